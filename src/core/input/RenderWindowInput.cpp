#include "core/input/RenderWindowInput.h"

namespace zarn {

void TKRenderWindowKeyBoard::KeyDown(std::uint16_t AKey, TKShiftState AShift) {
    Key = AKey;
    Shift = AShift;
    OnKeyDown.Call(this);
}

void TKRenderWindowKeyBoard::KeyUp(std::uint16_t AKey, TKShiftState AShift) {
    Key = AKey;
    Shift = AShift;
    OnKeyUp.Call(this);
}

void TKRenderWindowMouse::SetPosition(double AX, double AY, double Width, double Height) {
    X = 2.0 * AX / (Width - 1.0) - 1.0;
    Y = 1.0 - 2.0 * AY / (Height - 1.0);
}

void TKRenderWindowMouse::MouseMove(double AX, double AY, double Width, double Height) {
    SetPosition(AX, AY, Width, Height);
    OnMouseMove.Call(this);
}

void TKRenderWindowMouse::MouseDown(std::uint8_t AButton, double AX, double AY, double Width, double Height) {
    SetPosition(AX, AY, Width, Height);
    Button = AButton;
    OnMouseDown.Call(this);
}

void TKRenderWindowMouse::MouseUp(std::uint8_t AButton, double AX, double AY, double Width, double Height) {
    SetPosition(AX, AY, Width, Height);
    Button = AButton;
    OnMouseUp.Call(this);
}

void TKRenderWindowMouse::MouseWheel(std::int32_t Delta) {
    Wheel += Delta;
    OnMouseWheel.Call(this);
}

}  // namespace zarn
