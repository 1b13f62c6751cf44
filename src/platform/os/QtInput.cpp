#include "platform/os/QtInput.h"

#include "platform/os/X11KeyMap.h"

namespace zarn {

std::uint16_t QtKeyToVirtualKey(int QtKey, std::uint32_t NativeVirtualKey) {
    if (NativeVirtualKey != 0) {
        if (const std::uint16_t code = KeySymToVirtualKey(NativeVirtualKey)) return code;
    }
    if ((QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z) || (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9))
        return static_cast<std::uint16_t>(QtKey);
    return 0;
}

TKShiftState QtShiftState(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons, bool DoubleClick) {
    TKShiftState state = 0;
    if (Modifiers & Qt::ShiftModifier) state |= ssShift;
    if (Modifiers & Qt::AltModifier) state |= ssAlt;
    if (Modifiers & Qt::ControlModifier) state |= ssCtrl;
    if (Buttons & Qt::LeftButton) state |= ssLeft;
    if (Buttons & Qt::RightButton) state |= ssRight;
    if (Buttons & Qt::MiddleButton) state |= ssMiddle;
    if (DoubleClick) state |= ssDouble;
    return state;
}

}  // namespace zarn
