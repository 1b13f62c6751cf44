#include "core/input/GlobalInput.h"

#include <algorithm>
#include <cstdlib>

#include "core/runtime/Log.h"

namespace zarn {

bool GJustWarped = false;

namespace {

IKGlobalInputSource* GSource = nullptr;

// Opens the source for a first hook; false (logged once, by the caller's
// flag) when it cannot run.
bool OpenSource(IKGlobalInputSource& Source, bool& Unavailable) {
    std::string reason;
    if (Source.Open(reason)) return true;
    EnsureLog();
    GLog->Error("global keyboard and mouse hooks not available: " + reason);
    Unavailable = true;
    return false;
}

}  // namespace

IKGlobalInputSource* GetGlobalInputSource() { return GSource; }
void SetGlobalInputSource(IKGlobalInputSource* Source) { GSource = Source; }

// ---------------------------------------------------------------------------
// TKGlobalKeyboard

TKGlobalKeyboard::~TKGlobalKeyboard() {
    if (HookCount > 0 && FSource) FSource->UnhookKeyboard();
}

void TKGlobalKeyboard::StartHook() {
    if (HookUnavailable || !GSource) return;
    if (HookCount >= 1) {
        ++HookCount;
        return;
    }
    if (!OpenSource(*GSource, HookUnavailable)) return;
    GSource->HookKeyboard(this);
    FSource = GSource;
    ++HookCount;
}

void TKGlobalKeyboard::StopHook() {
    if (HookUnavailable || HookCount <= 0) return;
    if (--HookCount > 0) return;
    PressedKeys.Clear();
    LastKey = 0;
    if (FSource) FSource->UnhookKeyboard();
    FSource = nullptr;
}

void TKGlobalKeyboard::HandleHookMessage(std::uint16_t VirtualKey, std::int32_t KeyData) {
    if (HookCount == 0) return;
    if (KeyData < 0) {
        PressedKeys.RemoveKey(VirtualKey);
        LastKey = 0;
    } else {
        PressedKeys.AddKey(VirtualKey);
        LastKey = VirtualKey;
    }
}

// ---------------------------------------------------------------------------
// TKGlobalMouse

TKGlobalMouse::~TKGlobalMouse() {
    if (HookCount > 0 && FSource) FSource->UnhookMouse();
}

void TKGlobalMouse::StartHook() {
    if (HookUnavailable || !GSource) return;
    if (HookCount >= 1) {
        ++HookCount;
        return;
    }
    if (!OpenSource(*GSource, HookUnavailable)) return;
    GSource->HookMouse(this);
    FSource = GSource;
    ++HookCount;
}

void TKGlobalMouse::StopHook() {
    if (HookUnavailable || HookCount <= 0) return;
    if (--HookCount > 0) return;
    if (FSource) FSource->UnhookMouse();
    FSource = nullptr;
}

void TKGlobalMouse::SetCycleMode(bool On) {
    const std::uint8_t mode = On ? 1 : 0;
    if (mode == CycleMode) return;
    CycleMode = mode;
    WrapCountX = 0;
    WrapCountY = 0;
}

void TKGlobalMouse::HandleHookMessage(TKMouseHookMessage& Message) {
    RawX = static_cast<std::int32_t>(Message.LParam & 0xFFFF);
    RawY = static_cast<std::int32_t>((Message.LParam >> 16) & 0xFFFF);
    IKGlobalInputSource* source = FSource ? FSource : GSource;
    const TKVirtualDesktop desktop = source ? source->VirtualDesktop() : TKVirtualDesktop();
    const std::int32_t width = desktop.Width;
    const std::int32_t height = desktop.Height;

    bool wrapped = false;
    if ((CycleMode || EditorDrag) && !GJustWarped) {
        if (RawY >= height - 1) {
            ++WrapCountY;
            RawY = 1;
            wrapped = true;
        } else if (RawY <= 0) {
            --WrapCountY;
            RawY = height - 2;
            wrapped = true;
        }
        if (RawX >= width - 1) {
            ++WrapCountX;
            RawX = 1;
            wrapped = true;
        } else if (RawX <= 0) {
            --WrapCountX;
            RawX = width - 2;
            wrapped = true;
        }
        Message.LParam = MakeMousePosition(static_cast<std::uint32_t>(RawX), static_cast<std::uint32_t>(RawY));
    }

    // Positions left of or above the primary monitor arrive as 16-bit
    // two's complement.
    const std::int32_t x = RawX > width ? RawX - 65536 : RawX;
    const std::int32_t y = RawY > height ? RawY - 65536 : RawY;
    const std::int32_t left = std::min(desktop.Left, 1);
    const std::int32_t top = std::min(desktop.Top, 1);
    X = 2.0 * (x + std::abs(left)) / (width - 1) - 1.0;
    Y = 1.0 - 2.0 * (y + std::abs(top)) / (height - 1);
    CycleX = X + 2.0 * WrapCountX;
    CycleY = Y - 2.0 * WrapCountY;

    switch (Message.Message) {
        case WM_LBUTTONDOWN: LeftButton = 1; break;
        case WM_LBUTTONUP: LeftButton = 0; break;
        case WM_LBUTTONDBLCLK: LeftButton = 2; break;
        case WM_RBUTTONDOWN: RightButton = 1; break;
        case WM_RBUTTONUP: RightButton = 0; break;
        case WM_RBUTTONDBLCLK: RightButton = 2; break;
        case WM_MBUTTONDOWN: MiddleButton = 1; break;
        case WM_MBUTTONUP: MiddleButton = 0; break;
        case WM_MBUTTONDBLCLK: MiddleButton = 2; break;
        default: break;
    }

    if (wrapped && source) source->SetCursorPos(RawX, RawY);
    GJustWarped = wrapped;
}

}  // namespace zarn
