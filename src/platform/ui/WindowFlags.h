#pragma once
// Window flags as a window chooses them.
#include <Qt>

namespace zarn {

// The flags a dock form or video window chooses itself. The toolkit adds
// hints of its own to the flags it is given (title, system menu, buttons), so
// flags compared whole always differed, and a window whose flags "changed"
// was unmapped and mapped again: compare these.
inline constexpr Qt::WindowFlags KChosenWindowFlags =
    Qt::WindowType_Mask | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowStaysOnBottomHint;
inline bool SameChosenWindowFlags(Qt::WindowFlags A, Qt::WindowFlags B) {
    return (A & KChosenWindowFlags) == (B & KChosenWindowFlags);
}

}  // namespace zarn
