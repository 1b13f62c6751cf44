#include "platform/os/X11KeyMap.h"

#include <X11/keysym.h>

namespace zarn {

namespace {

struct TKKeySymCode {
    unsigned long KeySym;
    std::uint16_t Code;
};

constexpr TKKeySymCode KKeySyms[] = {
    {XK_BackSpace, 8},
    {XK_Tab, 9},
    {XK_ISO_Left_Tab, 9},
    {XK_Clear, 12},
    {XK_Return, 13},
    {XK_KP_Enter, 13},
    {XK_Shift_L, 16},
    {XK_Shift_R, 16},
    {XK_Control_L, 17},
    {XK_Control_R, 17},
    {XK_Alt_L, 18},
    {XK_Alt_R, 18},
    {XK_Meta_L, 18},
    {XK_Meta_R, 18},
    {XK_ISO_Level3_Shift, 18},
    {XK_Pause, 19},
    {XK_Caps_Lock, 20},
    {XK_Escape, 27},
    {XK_space, 32},
    {XK_KP_Space, 32},
    {XK_Prior, 33},
    {XK_Next, 34},
    {XK_End, 35},
    {XK_Home, 36},
    {XK_Left, 37},
    {XK_Up, 38},
    {XK_Right, 39},
    {XK_Down, 40},
    {XK_Select, 41},
    {XK_Print, 44},
    {XK_Execute, 43},
    {XK_Insert, 45},
    {XK_Delete, 46},
    {XK_Help, 47},
    {XK_Super_L, 91},
    {XK_Super_R, 92},
    {XK_Menu, 93},
    // The keypad with Num Lock off reports the navigation keys.
    {XK_KP_Prior, 33},
    {XK_KP_Next, 34},
    {XK_KP_End, 35},
    {XK_KP_Home, 36},
    {XK_KP_Left, 37},
    {XK_KP_Up, 38},
    {XK_KP_Right, 39},
    {XK_KP_Down, 40},
    {XK_KP_Begin, 12},
    {XK_KP_Insert, 45},
    {XK_KP_Delete, 46},
    {XK_KP_Multiply, 106},
    {XK_KP_Add, 107},
    {XK_KP_Separator, 108},
    {XK_KP_Subtract, 109},
    {XK_KP_Decimal, 110},
    {XK_KP_Divide, 111},
    {XK_Num_Lock, 144},
    {XK_Scroll_Lock, 145},
    // OEM keys, named by what they carry on a US keyboard.
    {XK_semicolon, 186},
    {XK_equal, 187},
    {XK_plus, 187},
    {XK_comma, 188},
    {XK_minus, 189},
    {XK_period, 190},
    {XK_slash, 191},
    {XK_grave, 192},
    {XK_dead_grave, 192},
    {XK_bracketleft, 219},
    {XK_backslash, 220},
    {XK_bracketright, 221},
    {XK_apostrophe, 222},
    {XK_less, 226},
    // The same keys on common European layouts.
    {XK_udiaeresis, 186},
    {XK_numbersign, 191},
    {XK_odiaeresis, 192},
    {XK_ssharp, 219},
    {XK_dead_circumflex, 220},
    {XK_dead_acute, 221},
    {XK_adiaeresis, 222},
};

}  // namespace

std::uint16_t KeySymToVirtualKey(unsigned long KeySym) {
    if (KeySym >= XK_a && KeySym <= XK_z) return static_cast<std::uint16_t>('A' + (KeySym - XK_a));
    if (KeySym >= XK_A && KeySym <= XK_Z) return static_cast<std::uint16_t>(KeySym);
    if (KeySym >= XK_0 && KeySym <= XK_9) return static_cast<std::uint16_t>(KeySym);
    if (KeySym >= XK_KP_0 && KeySym <= XK_KP_9) return static_cast<std::uint16_t>(96 + (KeySym - XK_KP_0));
    if (KeySym >= XK_F1 && KeySym <= XK_F24) return static_cast<std::uint16_t>(112 + (KeySym - XK_F1));
    for (const TKKeySymCode& entry : KKeySyms)
        if (entry.KeySym == KeySym) return entry.Code;
    return 0;
}

}  // namespace zarn
