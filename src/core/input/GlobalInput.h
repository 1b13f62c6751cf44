// Keyboard and mouse anywhere on the desktop: TKGlobalKeyboard and
// TKGlobalMouse, held by GGlobals, read by the global keyboard and mouse nodes.
//
// The events come from an IKGlobalInputSource that the program registers (on
// X11: a RECORD client on a thread of this process, delivering on the GUI
// thread). Nothing crosses a process boundary: no shared memory, no messages
// another program could post. Without a registered source the hooks do not
// start; a source that cannot run (no X display, no RECORD extension) is
// reported once and that hook kind stays off for the run.
//
// The source delivers what the hooks always delivered: a key's virtual-key
// code with its keystroke data (negative when the key went up), and mouse
// messages with the window-message identifiers below and the cursor position
// packed into LParam (x low word, y high word).
#pragma once

#include <cstdint>
#include <string>

#include "core/input/KeyboardUtils.h"

namespace zarn {

class TKGlobalKeyboard;
class TKGlobalMouse;

// Mouse message identifiers.
enum : std::uint32_t {
    WM_MOUSEMOVE = 512,
    WM_LBUTTONDOWN = 513,
    WM_LBUTTONUP = 514,
    WM_LBUTTONDBLCLK = 515,
    WM_RBUTTONDOWN = 516,
    WM_RBUTTONUP = 517,
    WM_RBUTTONDBLCLK = 518,
    WM_MBUTTONDOWN = 519,
    WM_MBUTTONUP = 520,
    WM_MBUTTONDBLCLK = 521,
    WM_MOUSEWHEEL = 522,
};

struct TKMouseHookMessage {
    std::uint32_t Message = WM_MOUSEMOVE;
    // Screen pixels: x in the low 16 bits, y in the high 16 bits.
    std::uint32_t LParam = 0;
};

inline std::uint32_t MakeMousePosition(std::uint32_t X, std::uint32_t Y) { return (X & 0xFFFF) | ((Y & 0xFFFF) << 16); }

// The whole desktop over all monitors: Left and Top are the smallest edges of
// any monitor, Width and Height the size of the union.
struct TKVirtualDesktop {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};

// Where desktop-wide keyboard and mouse events come from. All calls on the
// GUI thread; events are delivered there too.
class IKGlobalInputSource {
public:
    virtual ~IKGlobalInputSource() = default;
    // Makes the source ready. False with Reason set when it cannot run at all
    // (this is final for the run).
    virtual bool Open(std::string& Reason) = 0;
    // Starts delivering key events to Keyboard->HandleHookMessage, mouse
    // events to Mouse->HandleHookMessage. EKError when it cannot start now
    // (a later call may succeed).
    virtual void HookKeyboard(TKGlobalKeyboard* Keyboard) = 0;
    virtual void UnhookKeyboard() = 0;
    virtual void HookMouse(TKGlobalMouse* Mouse) = 0;
    virtual void UnhookMouse() = 0;
    // Moves the cursor to the screen position.
    virtual void SetCursorPos(std::int32_t X, std::int32_t Y) = 0;
    virtual TKVirtualDesktop VirtualDesktop() = 0;
    // Presses (Down) or releases a key for the whole desktop, by virtual-key
    // code. False when the source cannot type that key (or types nothing).
    virtual bool SendKey(std::uint16_t /*VirtualKey*/, bool /*Down*/) { return false; }
    // Presses or releases a mouse button where the cursor is: 0 left, 1 right,
    // 2 middle. False when the source cannot.
    virtual bool SendMouseButton(std::uint8_t /*Button*/, bool /*Down*/) { return false; }
    // Moves the cursor's display counter by one, as the system's counter does:
    // the cursor shows while the counter is 0 or more. Answers the new count.
    virtual std::int32_t ShowCursor(bool /*Show*/) { return 0; }
    // The cursor's screen position; false when unknown.
    virtual bool GetCursorPos(std::int32_t& /*X*/, std::int32_t& /*Y*/) { return false; }
    // The monitor holding the screen position (the first monitor when none
    // does), as a rectangle in screen pixels. The whole desktop by default.
    virtual TKVirtualDesktop MonitorAt(std::int32_t /*X*/, std::int32_t /*Y*/) { return VirtualDesktop(); }
};

// The registered source (not owned), or null.
IKGlobalInputSource* GetGlobalInputSource();
void SetGlobalInputSource(IKGlobalInputSource* Source);

class TKGlobalKeyboard {
public:
    TKGlobalKeyboard() = default;
    ~TKGlobalKeyboard();
    TKGlobalKeyboard(const TKGlobalKeyboard&) = delete;
    TKGlobalKeyboard& operator=(const TKGlobalKeyboard&) = delete;

    // Reference-counted: the hook runs while at least one global keyboard
    // node exists. Nothing while HookUnavailable is set or no source is
    // registered. The first start opens the source: when it cannot run, the
    // error is logged once and HookUnavailable set; an EKError of the source
    // leaves HookCount unchanged, so the next call tries again.
    void StartHook();
    // HookCount drops by 1 (not below 0); from 1 to 0 the pressed keys are
    // cleared, LastKey := 0 and the source stops.
    void StopHook();
    // KeyData < 0: the key went up (removed from the pressed keys, LastKey 0);
    // else it went down (added once, LastKey := VirtualKey). Only while hooked.
    void HandleHookMessage(std::uint16_t VirtualKey, std::int32_t KeyData);
    std::string GetPressedKeys() const { return PressedKeys.GetKeys(); }

    std::uint16_t LastKey = 0;
    std::int32_t HookCount = 0;
    bool HookUnavailable = false;
    TKKeyboardStringSet PressedKeys;

private:
    IKGlobalInputSource* FSource = nullptr;  // the source the hook runs on
};

// The previous mouse message moved the cursor: the message that move causes
// is not wrapped again.
extern bool GJustWarped;

class TKGlobalMouse {
public:
    TKGlobalMouse() = default;
    ~TKGlobalMouse();
    TKGlobalMouse(const TKGlobalMouse&) = delete;
    TKGlobalMouse& operator=(const TKGlobalMouse&) = delete;

    // As the keyboard's. The mouse hook runs while the main window exists
    // and while global mouse nodes exist.
    void StartHook();
    void StopHook();
    // RawX, RawY from the message; in cycle mode (or while an editor drags)
    // a cursor at the desktop's edge wraps to the other side, counting the
    // wraps and rewriting the message's position; X, Y normalized over the
    // virtual desktop; CycleX, CycleY add the wraps; the buttons follow the
    // message; a wrap moves the cursor.
    void HandleHookMessage(TKMouseHookMessage& Message);
    // When On differs from CycleMode: store it and set both wrap counts to 0.
    void SetCycleMode(bool On);

    std::int32_t RawX = 0;
    std::int32_t RawY = 0;
    std::int32_t HookCount = 0;
    // 0 up, 1 down, 2 double-clicked.
    std::int32_t LeftButton = 0;
    std::int32_t MiddleButton = 0;
    std::int32_t RightButton = 0;
    bool HookUnavailable = false;
    std::uint8_t CycleMode = 0;
    std::int32_t WrapCountX = 0;
    std::int32_t WrapCountY = 0;
    double X = 0.0;
    double Y = 0.0;
    // Set by the value and colour editors while they drag with the mouse.
    std::uint8_t EditorDrag = 0;
    // Set with EditorDrag when the dragging editor is a shared in-place editor.
    std::uint8_t InPlaceDrag = 0;
    double CycleX = 0.0;
    double CycleY = 0.0;

private:
    IKGlobalInputSource* FSource = nullptr;
};

}  // namespace zarn
