#include "platform/os/X11WindowSource.h"

// Qt before Xlib: Xlib defines macros (Bool, Status) that Qt's headers name.
#include <QCoreApplication>
#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace zarn {

namespace {

Display* AsDisplay(void* D) { return static_cast<Display*>(D); }

// Windows may vanish while they are looked at: their errors are ignored
// while the list is read, instead of ending the process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

class TKIgnoreXErrors {
public:
    explicit TKIgnoreXErrors(Display* D) : FDisplay(D), FPrevious(XSetErrorHandler(&IgnoreXError)) {}
    ~TKIgnoreXErrors() {
        XSync(FDisplay, False);
        XSetErrorHandler(FPrevious);
    }
    TKIgnoreXErrors(const TKIgnoreXErrors&) = delete;
    TKIgnoreXErrors& operator=(const TKIgnoreXErrors&) = delete;

private:
    Display* FDisplay;
    XErrorHandler FPrevious;
};

// The raw items of a property of the given type and format; empty when missing.
template <typename T>
std::vector<T> ReadProperty(Display* D, Window W, Atom Name, Atom Type) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<T> items;
    if (XGetWindowProperty(D, W, Name, 0, 1 << 20, False, Type, &actualType, &actualFormat, &count, &after,
                           &data) == Success &&
        data) {
        if (actualType == Type && actualFormat != 0) {
            const auto* typed = reinterpret_cast<const T*>(data);
            items.assign(typed, typed + count);
        }
        XFree(data);
    }
    return items;
}

std::string TitleOf(Display* D, Window W) {
    const Atom netName = XInternAtom(D, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(D, "UTF8_STRING", False);
    const std::vector<char> name = ReadProperty<char>(D, W, netName, utf8);
    if (!name.empty()) return std::string(name.begin(), name.end());
    char* plain = nullptr;
    std::string title;
    if (XFetchName(D, W, &plain) && plain) {
        title = plain;
        XFree(plain);
    }
    return title;
}

std::string ClassOf(Display* D, Window W) {
    XClassHint hint{};
    std::string name;
    if (XGetClassHint(D, W, &hint)) {
        if (hint.res_class) name = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return name;
}

bool IsMinimized(Display* D, Window W) {
    const Atom wmState = XInternAtom(D, "WM_STATE", False);
    const std::vector<long> state = ReadProperty<long>(D, W, wmState, wmState);
    if (!state.empty() && state[0] == IconicState) return true;
    const Atom netState = XInternAtom(D, "_NET_WM_STATE", False);
    const Atom hidden = XInternAtom(D, "_NET_WM_STATE_HIDDEN", False);
    for (long atom : ReadProperty<long>(D, W, netState, XA_ATOM))
        if (static_cast<Atom>(atom) == hidden) return true;
    return false;
}

}  // namespace

TKX11WindowSource::TKX11WindowSource(std::string DisplayName) : FDisplayName(std::move(DisplayName)) {}

TKX11WindowSource::~TKX11WindowSource() {
    if (FDisplay) XCloseDisplay(AsDisplay(FDisplay));
}

bool TKX11WindowSource::Connect() {
    if (!FTried) {
        FTried = true;
        FDisplay = XOpenDisplay(FDisplayName.empty() ? nullptr : FDisplayName.c_str());
    }
    return FDisplay != nullptr;
}

std::vector<TKWindowInfo> TKX11WindowSource::TopLevelWindows() {
    std::vector<TKWindowInfo> windows;
    if (!Connect()) return windows;
    Display* display = AsDisplay(FDisplay);
    TKIgnoreXErrors ignore(display);
    const Window root = DefaultRootWindow(display);

    // Bottom first in both lists; the desktop enumerates top first.
    std::vector<Window> list;
    const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    for (long w : ReadProperty<long>(display, root, stacking, XA_WINDOW)) list.push_back(static_cast<Window>(w));
    if (list.empty()) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children) {
            list.assign(children, children + count);
            XFree(children);
        }
    }
    std::reverse(list.begin(), list.end());

    for (Window w : list) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, w, &attributes)) continue;
        TKWindowInfo info;
        info.Handle = static_cast<TKWindowHandle>(w);
        info.Title = TitleOf(display, w);
        info.ClassName = ClassOf(display, w);
        info.Minimized = IsMinimized(display, w);
        info.Visible = attributes.map_state == IsViewable || info.Minimized;
        windows.push_back(std::move(info));
    }
    return windows;
}

TKCursorHandle TKX11WindowSource::CursorUnderMouse() {
    if (!Connect()) return 0;
    Display* display = AsDisplay(FDisplay);
    int eventBase = 0;
    int errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) return 0;
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image) return 0;
    const TKCursorHandle serial = image->cursor_serial;
    XFree(image);
    return serial;
}

std::string TKX11WindowSource::ApplicationTitle() {
    if (!FTitle.empty()) return FTitle;
    return QCoreApplication::applicationName().toStdString();
}

}  // namespace zarn
