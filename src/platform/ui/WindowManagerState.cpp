#include "platform/ui/WindowManagerState.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace zarn {

namespace {

xcb_connection_t* Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* C, const char* Name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(C, 0, static_cast<uint16_t>(std::strlen(Name)), Name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(C, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The atoms, interned once per connection.
struct TKAtoms {
    xcb_connection_t* For = nullptr;
    xcb_atom_t State = XCB_ATOM_NONE;
    xcb_atom_t FullScreen = XCB_ATOM_NONE;
};

const TKAtoms* Atoms() {
    static TKAtoms atoms;
    xcb_connection_t* c = Connection();
    if (!c) return nullptr;
    if (atoms.For != c) {
        atoms.State = InternAtom(c, "_NET_WM_STATE");
        atoms.FullScreen = InternAtom(c, "_NET_WM_STATE_FULLSCREEN");
        atoms.For = c;
    }
    if (atoms.State == XCB_ATOM_NONE || atoms.FullScreen == XCB_ATOM_NONE) return nullptr;
    return &atoms;
}

// The native window, only once there is one (asking for the id would create it).
xcb_window_t NativeWindow(const QWindow* Window) {
    if (!Window || !Window->handle()) return XCB_WINDOW_NONE;
    return static_cast<xcb_window_t>(Window->winId());
}

class TKStateFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
        if (Type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(Message);
        // Only the window manager sends a configure notification (a real one
        // comes from the server): its word on where a window is.
        if ((event->response_type & ~0x80) == XCB_CONFIGURE_NOTIFY && (event->response_type & 0x80) && Placed) {
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            Placed(static_cast<WId>(configure->window),
                   QRect(configure->x, configure->y, configure->width, configure->height));
        }
        if (!Changed) return false;
        xcb_window_t window = XCB_WINDOW_NONE;
        switch (event->response_type & ~0x80) {
            case XCB_PROPERTY_NOTIFY: {
                const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                const TKAtoms* atoms = Atoms();
                if (atoms && property->atom == atoms->State) window = property->window;
                break;
            }
            case XCB_MAP_NOTIFY:
                window = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
                break;
        }
        if (window != XCB_WINDOW_NONE) Changed(static_cast<WId>(window));
        // The toolkit handles the event as ever.
        return false;
    }
    std::function<void(WId)> Changed;
    std::function<void(WId, QRect)> Placed;
};

}  // namespace

std::optional<bool> WindowManagerFullScreen(const QWindow* Window) {
    xcb_connection_t* c = Connection();
    const TKAtoms* atoms = Atoms();
    const xcb_window_t window = NativeWindow(Window);
    if (!c || !atoms || window == XCB_WINDOW_NONE) return std::nullopt;
    const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, window, atoms->State, XCB_ATOM_ATOM, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return std::nullopt;
    bool full = false;
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* states = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < count; ++i) full = full || states[i] == atoms->FullScreen;
    }
    std::free(reply);
    return full;
}

bool AskWindowManagerFullScreen(const QWindow* Window, bool On) {
    xcb_connection_t* c = Connection();
    const TKAtoms* atoms = Atoms();
    const xcb_window_t window = NativeWindow(Window);
    if (!c || !atoms || window == XCB_WINDOW_NONE) return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem) return false;
    // The window manager's protocol for a mapped window: a client message to
    // the root window (action 1 adds, 0 removes; source 1, an application).
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atoms->State;
    event.data.data32[0] = On ? 1 : 0;
    event.data.data32[1] = atoms->FullScreen;
    event.data.data32[2] = 0;
    event.data.data32[3] = 1;
    xcb_send_event(c, 0, screens.data->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    return true;
}

bool AskWindowManagerForPlace(const QWindow* Window) {
    xcb_connection_t* c = Connection();
    const xcb_window_t window = NativeWindow(Window);
    if (!c || window == XCB_WINDOW_NONE) return false;
    // A request that changes nothing (the border is none already): the window
    // manager answers it with the window's geometry, as it must any request.
    const uint32_t border = 0;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_BORDER_WIDTH, &border);
    xcb_flush(c);
    return true;
}

namespace {

// The program's filter, installed on the application there is now (tests
// make more than one); null without X11.
TKStateFilter* InstalledFilter() {
    static TKStateFilter filter;
    static QCoreApplication* installedOn = nullptr;
    if (!qGuiApp || !Connection()) return nullptr;
    if (installedOn != qGuiApp) {
        qGuiApp->installNativeEventFilter(&filter);
        installedOn = qGuiApp;
        QObject::connect(qGuiApp, &QObject::destroyed, [] { installedOn = nullptr; });
    }
    return &filter;
}

}  // namespace

void WatchWindowManagerState(std::function<void(WId)> Changed) {
    if (TKStateFilter* filter = InstalledFilter()) filter->Changed = std::move(Changed);
}

void WatchWindowManagerPlacement(std::function<void(WId, QRect)> Placed) {
    if (TKStateFilter* filter = InstalledFilter()) filter->Placed = std::move(Placed);
}

}  // namespace zarn
