#include "platform/os/X11GlobalInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>

#include "platform/os/X11KeyMap.h"
#include "utils/Errors.h"
#include "utils/ThreadGuard.h"

namespace zarn {

namespace {

Display* AsDisplay(void* D) { return static_cast<Display*>(D); }

// Windows' defaults: a second press within 500 ms and 2 pixels is a double-click.
constexpr std::uint32_t KDoubleClickTime = 500;
constexpr std::int32_t KDoubleClickDistance = 2;

void Intercept(XPointer Closure, XRecordInterceptData* Data) {
    auto* self = reinterpret_cast<TKX11GlobalInput*>(Closure);
    if (Data->category == XRecordStartOfData) self->RecordingState(true);
    if (Data->category == XRecordFromServer && Data->data_len * 4 >= sizeof(xEvent)) {
        const auto* event = reinterpret_cast<const xEvent*>(Data->data);
        TKX11GlobalInput::TKRecordedEvent recorded;
        recorded.Type = event->u.u.type & 0x7F;
        recorded.Detail = event->u.u.detail;
        recorded.State = event->u.keyButtonPointer.state;
        recorded.RootX = event->u.keyButtonPointer.rootX;
        recorded.RootY = event->u.keyButtonPointer.rootY;
        recorded.Time = event->u.keyButtonPointer.time;
        self->Post(recorded);
    }
    XRecordFreeData(Data);
}

bool IsKeypadDigit(KeySym Sym) {
    return (Sym >= XK_KP_0 && Sym <= XK_KP_9) || Sym == XK_KP_Decimal || Sym == XK_KP_Separator;
}

}  // namespace

TKX11GlobalInput::TKX11GlobalInput(std::string DisplayName) : FDisplayName(std::move(DisplayName)) {}

TKX11GlobalInput::~TKX11GlobalInput() {
    StopRecording();
    if (FData) XCloseDisplay(AsDisplay(FData));
    if (FControl) XCloseDisplay(AsDisplay(FControl));
}

bool TKX11GlobalInput::Open(std::string& Reason) {
    if (FControl) return true;
    const char* name = FDisplayName.empty() ? nullptr : FDisplayName.c_str();
    Display* control = XOpenDisplay(name);
    if (!control) {
        Reason = "no X display";
        return false;
    }
    int major = 0;
    int minor = 0;
    if (!XRecordQueryVersion(control, &major, &minor)) {
        XCloseDisplay(control);
        Reason = "the X server has no RECORD extension";
        return false;
    }
    Display* data = XOpenDisplay(name);
    if (!data) {
        XCloseDisplay(control);
        Reason = "no X display";
        return false;
    }
    FControl = control;
    FData = data;
    FNumLockMask = XkbKeysymToModifiers(control, XK_Num_Lock);
    return true;
}

void TKX11GlobalInput::HookKeyboard(TKGlobalKeyboard* Keyboard) {
    FKeyboard = Keyboard;
    try {
        UpdateRecording();
    } catch (...) {
        FKeyboard = nullptr;
        throw;
    }
}

void TKX11GlobalInput::UnhookKeyboard() {
    FKeyboard = nullptr;
    std::fill(std::begin(FKeysDown), std::end(FKeysDown), false);
    UpdateRecording();
}

void TKX11GlobalInput::HookMouse(TKGlobalMouse* Mouse) {
    FMouse = Mouse;
    try {
        UpdateRecording();
    } catch (...) {
        FMouse = nullptr;
        throw;
    }
}

void TKX11GlobalInput::UnhookMouse() {
    FMouse = nullptr;
    UpdateRecording();
}

void TKX11GlobalInput::UpdateRecording() {
    const bool needed = FKeyboard || FMouse;
    if (needed && !FContext) StartRecording();
    if (!needed && FContext) StopRecording();
}

void TKX11GlobalInput::StartRecording() {
    if (!FControl) throw EKError("the X display is not open");
    XRecordRange* range = XRecordAllocRange();
    if (!range) throw EKError("cannot record X device events");
    range->device_events.first = KeyPress;
    range->device_events.last = MotionNotify;
    XRecordClientSpec clients = XRecordAllClients;
    const XRecordContext context = XRecordCreateContext(AsDisplay(FControl), 0, &clients, 1, &range, 1);
    XFree(range);
    if (!context) throw EKError("cannot record X device events");
    XSync(AsDisplay(FControl), False);
    FContext = context;
    FStarted.reset();
    FThread = std::thread([this, context] {
        RunGuarded("global input", [&] {
            XRecordEnableContext(AsDisplay(FData), context, &Intercept, reinterpret_cast<XPointer>(this));
        });
        RecordingState(false);
    });
    // Events before the server starts recording would be lost: a hook counts
    // as started only once the server said so.
    std::unique_lock<std::mutex> lock(FStateLock);
    const bool answered = FStateChanged.wait_for(lock, std::chrono::seconds(5), [this] { return FStarted.has_value(); });
    const bool started = answered && *FStarted;
    lock.unlock();
    if (!started) {
        StopRecording();
        throw EKError("cannot record X device events");
    }
}

void TKX11GlobalInput::RecordingState(bool Started) {
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        FStarted = Started;
    }
    FStateChanged.notify_all();
}

void TKX11GlobalInput::StopRecording() {
    if (!FContext) return;
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        ended = FStarted.has_value() && !*FStarted;
    }
    if (!ended) {
        XRecordDisableContext(AsDisplay(FControl), FContext);
        XSync(AsDisplay(FControl), False);
    }
    if (FThread.joinable()) FThread.join();
    XRecordFreeContext(AsDisplay(FControl), FContext);
    XSync(AsDisplay(FControl), False);
    FContext = 0;
}

void TKX11GlobalInput::Post(const TKRecordedEvent& Event) {
    QMetaObject::invokeMethod(&FReceiver, [this, Event] { Deliver(Event); }, Qt::QueuedConnection);
}

void TKX11GlobalInput::Deliver(const TKRecordedEvent& Event) {
    switch (Event.Type) {
        case KeyPress:
        case KeyRelease: DeliverKey(Event); break;
        case ButtonPress:
        case ButtonRelease:
        case MotionNotify: DeliverMouse(Event); break;
        default: break;
    }
}

void TKX11GlobalInput::DeliverKey(const TKRecordedEvent& Event) {
    if (!FKeyboard) return;
    Display* display = AsDisplay(FControl);
    const KeyCode code = Event.Detail;
    KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
    if (FNumLockMask && (Event.State & FNumLockMask)) {
        const KeySym shifted = XkbKeycodeToKeysym(display, code, 0, 1);
        if (IsKeypadDigit(shifted)) sym = shifted;
    }
    const std::uint16_t virtualKey = KeySymToVirtualKey(sym);
    if (virtualKey == 0) return;

    // Keystroke data: repeat count 1, the scan code, bit 30 "was down", bit
    // 31 "goes up".
    const bool release = Event.Type == KeyRelease;
    std::uint32_t data = 1u | (static_cast<std::uint32_t>(code > 8 ? code - 8 : 0) & 0xFF) << 16;
    if (FKeysDown[code] || release) data |= 1u << 30;
    if (release) data |= 1u << 31;
    FKeysDown[code] = !release;
    FKeyboard->HandleHookMessage(virtualKey, static_cast<std::int32_t>(data));
}

void TKX11GlobalInput::DeliverMouse(const TKRecordedEvent& Event) {
    if (!FMouse) return;
    TKMouseHookMessage message;
    message.LParam = MakeMousePosition(static_cast<std::uint16_t>(Event.RootX), static_cast<std::uint16_t>(Event.RootY));
    if (Event.Type == MotionNotify) {
        message.Message = WM_MOUSEMOVE;
    } else if (Event.Detail >= 4 && Event.Detail <= 7) {
        if (Event.Type == ButtonRelease) return;  // a wheel notch is one press
        message.Message = WM_MOUSEWHEEL;
    } else {
        // X buttons 1, 2, 3: left, middle, right.
        std::uint32_t down = 0;
        if (Event.Detail == 1) down = WM_LBUTTONDOWN;
        if (Event.Detail == 2) down = WM_MBUTTONDOWN;
        if (Event.Detail == 3) down = WM_RBUTTONDOWN;
        if (down == 0) {
            message.Message = WM_MOUSEMOVE;
        } else if (Event.Type == ButtonRelease) {
            message.Message = down + 1;
        } else {
            const bool twice = Event.Detail == FLastButton && Event.Time - FLastPressTime <= KDoubleClickTime &&
                               std::abs(Event.RootX - FLastPressX) <= KDoubleClickDistance &&
                               std::abs(Event.RootY - FLastPressY) <= KDoubleClickDistance;
            message.Message = twice ? down + 2 : down;
            // A third press starts over.
            FLastButton = twice ? 0 : Event.Detail;
            FLastPressTime = Event.Time;
            FLastPressX = Event.RootX;
            FLastPressY = Event.RootY;
        }
    }
    FMouse->HandleHookMessage(message);
}

bool TKX11GlobalInput::SendKey(std::uint16_t VirtualKey, bool Down) {
    if (!FControl || VirtualKey == 0) return false;
    Display* display = AsDisplay(FControl);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) return false;
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    for (int code = first; code <= last; ++code) {
        if (KeySymToVirtualKey(XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0)) != VirtualKey)
            continue;
        XTestFakeKeyEvent(display, static_cast<unsigned int>(code), Down ? True : False, CurrentTime);
        XSync(display, False);
        return true;
    }
    return false;
}

bool TKX11GlobalInput::SendMouseButton(std::uint8_t Button, bool Down) {
    static constexpr unsigned int KButtons[] = {1, 3, 2};
    if (!FControl || Button > 2) return false;
    Display* display = AsDisplay(FControl);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) return false;
    XTestFakeButtonEvent(display, KButtons[Button], Down ? True : False, CurrentTime);
    XSync(display, False);
    return true;
}

std::int32_t TKX11GlobalInput::ShowCursor(bool Show) {
    const std::int32_t before = FCursorCount;
    FCursorCount += Show ? 1 : -1;
    if (!FControl) return FCursorCount;
    Display* display = AsDisplay(FControl);
    int event = 0, error = 0;
    if (!XFixesQueryExtension(display, &event, &error)) return FCursorCount;
    if (before >= 0 && FCursorCount < 0) XFixesHideCursor(display, DefaultRootWindow(display));
    if (before < 0 && FCursorCount >= 0) XFixesShowCursor(display, DefaultRootWindow(display));
    XFlush(display);
    return FCursorCount;
}

bool TKX11GlobalInput::GetCursorPos(std::int32_t& X, std::int32_t& Y) {
    if (!FControl) return false;
    Display* display = AsDisplay(FControl);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
        return false;
    X = rootX, Y = rootY;
    return true;
}

TKVirtualDesktop TKX11GlobalInput::MonitorAt(std::int32_t X, std::int32_t Y) {
    TKVirtualDesktop result = VirtualDesktop();
    if (!FControl) return result;
    Display* display = AsDisplay(FControl);
    int event = 0, error = 0;
    if (!XRRQueryExtension(display, &event, &error)) return result;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (!monitors) return result;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        const bool inside = X >= m.x && X < m.x + m.width && Y >= m.y && Y < m.y + m.height;
        if (inside || i == 0) result = {m.x, m.y, m.width, m.height};
        if (inside) break;
    }
    XRRFreeMonitors(monitors);
    return result;
}

void TKX11GlobalInput::SetCursorPos(std::int32_t X, std::int32_t Y) {
    if (!FControl) return;
    Display* display = AsDisplay(FControl);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, X, Y);
    XSync(display, False);
    // The server records no event for a warp, where the hooks reported the
    // move it causes; that move is delivered here, after the current one, so
    // the mouse sees the jump as it always did.
    TKRecordedEvent moved;
    moved.Type = MotionNotify;
    moved.RootX = static_cast<std::int16_t>(X);
    moved.RootY = static_cast<std::int16_t>(Y);
    QMetaObject::invokeMethod(&FReceiver, [this, moved] { Deliver(moved); }, Qt::QueuedConnection);
}

TKVirtualDesktop TKX11GlobalInput::VirtualDesktop() {
    TKVirtualDesktop desktop;
    if (!FControl) return desktop;
    Display* display = AsDisplay(FControl);
    desktop.Width = DisplayWidth(display, DefaultScreen(display));
    desktop.Height = DisplayHeight(display, DefaultScreen(display));
    return desktop;
}

}  // namespace zarn
