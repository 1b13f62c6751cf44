// Keyboard and mouse state of the program's own renderer and node windows.
// The windows call the objects from their key and mouse handlers; the
// keyboard and mouse nodes read the state and subscribe to the events. One
// of each is held by GGlobals.
#pragma once

#include <cstdint>

#include "core/runtime/Events.h"

namespace zarn {

// The shift state of a key or mouse event, as a bit set.
enum : std::uint8_t {
    ssShift = 1 << 0,
    ssAlt = 1 << 1,
    ssCtrl = 1 << 2,
    ssLeft = 1 << 3,
    ssRight = 1 << 4,
    ssMiddle = 1 << 5,
    ssDouble = 1 << 6,
};
using TKShiftState = std::uint8_t;

class TKRenderWindowKeyBoard {
public:
    // Store Key and Shift, then fire OnKeyDown / OnKeyUp (sender: this object).
    void KeyDown(std::uint16_t AKey, TKShiftState AShift);
    void KeyUp(std::uint16_t AKey, TKShiftState AShift);

    // The virtual-key code of the last key event and its shift state.
    std::uint16_t Key = 0;
    TKShiftState Shift = 0;
    TKEvent OnKeyDown;
    TKEvent OnKeyUp;
};

class TKRenderWindowMouse {
public:
    // X := 2 X / (Width - 1) - 1, Y := 1 - 2 Y / (Height - 1) from client
    // pixel coordinates and the client size; fire OnMouseMove.
    void MouseMove(double AX, double AY, double Width, double Height);
    // The same coordinates, Button := AButton, fire OnMouseDown / OnMouseUp.
    void MouseDown(std::uint8_t AButton, double AX, double AY, double Width, double Height);
    void MouseUp(std::uint8_t AButton, double AX, double AY, double Width, double Height);
    // Wheel += Delta (120 per notch); fire OnMouseWheel.
    void MouseWheel(std::int32_t Delta);

    // 0 left, 1 right, 2 middle.
    std::uint8_t Button = 0;
    // -1..1 across the client area, Y up.
    double X = 0.0;
    double Y = 0.0;
    // The sum of all wheel deltas since start.
    std::int32_t Wheel = 0;
    TKEvent OnMouseDown;
    TKEvent OnMouseUp;
    TKEvent OnMouseMove;
    TKEvent OnMouseWheel;

private:
    void SetPosition(double AX, double AY, double Width, double Height);
};

}  // namespace zarn
