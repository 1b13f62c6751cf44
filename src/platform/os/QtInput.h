// Qt's key and mouse events in the numbers of the renderer-window keyboard
// and mouse (core/RenderWindowInput.h), for the windows that feed them.
#pragma once

#include <Qt>
#include <cstdint>

#include "core/input/RenderWindowInput.h"

namespace zarn {

// The virtual-key code of a key event: from its native key symbol where the
// platform gives one (X11 and Wayland give X key symbols), else Qt's key for
// letters and digits, whose numbers are the virtual keys'; 0 otherwise.
std::uint16_t QtKeyToVirtualKey(int QtKey, std::uint32_t NativeVirtualKey);

// The shift state of an event: Shift, Alt, Ctrl, the three buttons, double-click.
TKShiftState QtShiftState(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons, bool DoubleClick);

}  // namespace zarn
