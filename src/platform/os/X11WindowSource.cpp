#include "platform/os/X11WindowSource.h"

// Qt before Xlib: Xlib defines macros (Bool, Status) that Qt's headers name.
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QWidget>
#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <cmath>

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
        const std::vector<long> pid =
            ReadProperty<long>(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL);
        info.OwnProcess = !pid.empty() && pid[0] == static_cast<long>(getpid());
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

TKWindowRect TKX11WindowSource::PrimaryScreen() {
    if (!Connect()) return {};
    Display* display = AsDisplay(FDisplay);
    TKWindowRect rect{0, 0, DisplayWidth(display, DefaultScreen(display)),
                      DisplayHeight(display, DefaultScreen(display))};
    int event = 0, error = 0, count = 0;
    if (!XRRQueryExtension(display, &event, &error)) return rect;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (!monitors) return rect;
    for (int i = 0; i < count; ++i)
        if (monitors[i].primary || i == 0) rect = {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
    XRRFreeMonitors(monitors);
    return rect;
}

bool TKX11WindowSource::GetWindowRect(TKWindowHandle Handle, TKWindowRect& Rect) {
    if (!Connect() || Handle == 0) return false;
    Display* display = AsDisplay(FDisplay);
    TKIgnoreXErrors ignore(display);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, Handle, &a)) return false;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, Handle, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    Rect = {x, y, a.width, a.height};
    return true;
}

bool TKX11WindowSource::MoveWindow(TKWindowHandle Handle, const TKWindowRect& Rect, bool Repaint) {
    if (!Connect() || Handle == 0) return false;
    Display* display = AsDisplay(FDisplay);
    TKIgnoreXErrors ignore(display);
    XMoveResizeWindow(display, Handle, Rect.Left, Rect.Top, static_cast<unsigned int>(std::max(Rect.Width, 1)),
                      static_cast<unsigned int>(std::max(Rect.Height, 1)));
    if (Repaint) XClearArea(display, Handle, 0, 0, 0, 0, True);
    return true;
}

bool TKX11WindowSource::SetWindowOpacity(TKWindowHandle Handle, double Alpha) {
    if (!Connect() || Handle == 0) return false;
    Display* display = AsDisplay(FDisplay);
    TKIgnoreXErrors ignore(display);
    const double a = std::isnan(Alpha) ? 1.0 : std::clamp(Alpha, 0.0, 1.0);
    const unsigned long opacity = static_cast<unsigned long>(a * 4294967295.0);
    XChangeProperty(display, Handle, XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&opacity), 1);
    return true;
}

bool TKX11WindowSource::RepaintWindow(TKWindowHandle Handle) {
    if (!Connect() || Handle == 0) return false;
    Display* display = AsDisplay(FDisplay);
    TKIgnoreXErrors ignore(display);
    XClearArea(display, Handle, 0, 0, 0, 0, True);
    return true;
}

namespace {

// A message to the window manager about Handle (EWMH: sent to the root window).
void SendToWindowManager(Display* D, Window Handle, const char* Type, long A0, long A1 = 0, long A2 = 0) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Handle;
    e.xclient.message_type = XInternAtom(D, Type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = A0;
    e.xclient.data.l[1] = A1;
    e.xclient.data.l[2] = A2;
    XSendEvent(D, DefaultRootWindow(D), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void SetMaximized(Display* D, Window Handle, bool On) {
    SendToWindowManager(D, Handle, "_NET_WM_STATE", On ? 1 : 0, static_cast<long>(XInternAtom(D, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                        static_cast<long>(XInternAtom(D, "_NET_WM_STATE_MAXIMIZED_HORZ", False)));
}

}  // namespace

bool TKX11WindowSource::ShowWindow(TKWindowHandle Handle, TKShowCommand Command) {
    if (!Connect() || Handle == 0) return false;
    Display* display = AsDisplay(FDisplay);
    TKIgnoreXErrors ignore(display);
    switch (Command) {
        case TKShowCommand::Show:
            XMapRaised(display, Handle);
            break;
        case TKShowCommand::Hide:
            XUnmapWindow(display, Handle);
            break;
        case TKShowCommand::Minimize:
            XIconifyWindow(display, Handle, DefaultScreen(display));
            break;
        case TKShowCommand::Maximize:
            SetMaximized(display, Handle, true);
            XMapRaised(display, Handle);
            break;
        case TKShowCommand::Normalize:
            SetMaximized(display, Handle, false);
            XMapRaised(display, Handle);
            break;
        case TKShowCommand::BringToTop:
            XRaiseWindow(display, Handle);
            SendToWindowManager(display, Handle, "_NET_ACTIVE_WINDOW", 2);
            break;
    }
    return true;
}

bool TKX11WindowSource::CloseWindow(TKWindowHandle Handle) {
    if (!Connect() || Handle == 0) return false;
    Display* display = AsDisplay(FDisplay);
    TKIgnoreXErrors ignore(display);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Handle;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, Handle, False, NoEventMask, &e);
    return true;
}

bool TKX11WindowSource::SetSkipTaskbar(TKWindowHandle Handle, bool Skip) {
    if (!Connect() || Handle == 0) return false;
    Display* display = AsDisplay(FDisplay);
    TKIgnoreXErrors ignore(display);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom skip = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, Handle, &attributes)) return false;
    if (attributes.map_state != IsUnmapped) {
        // A mapped window's state belongs to the window manager.
        SendToWindowManager(display, Handle, "_NET_WM_STATE", Skip ? 1 : 0, static_cast<long>(skip));
    } else {
        std::vector<long> atoms = ReadProperty<long>(display, Handle, state, XA_ATOM);
        std::erase(atoms, static_cast<long>(skip));
        if (Skip) atoms.push_back(static_cast<long>(skip));
        XChangeProperty(display, Handle, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    }
    XFlush(display);
    return true;
}

TKWindowHandle TKX11WindowSource::ForegroundWindow() {
    if (!Connect()) return 0;
    Display* display = AsDisplay(FDisplay);
    TKIgnoreXErrors ignore(display);
    const std::vector<long> active = ReadProperty<long>(
        display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
    if (!active.empty() && active[0] != 0) return static_cast<TKWindowHandle>(active[0]);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus > PointerRoot ? static_cast<TKWindowHandle>(focus) : 0;
}

std::string TKX11WindowSource::ApplicationTitle() {
    if (!FTitle.empty()) return FTitle;
    return QCoreApplication::applicationName().toStdString();
}

}  // namespace zarn

// ---------------------------------------------------------------------------
// Pictures

namespace zarn {

namespace {

// The number of the lowest set bit and the width of a colour mask.
void MaskShift(unsigned long Mask, int& Shift, int& Bits) {
    Shift = 0;
    Bits = 0;
    if (Mask == 0) return;
    while (!(Mask & 1)) Mask >>= 1, ++Shift;
    while (Mask & 1) Mask >>= 1, ++Bits;
}

// One channel scaled to 8 bits.
std::uint32_t Channel8(unsigned long Pixel, int Shift, int Bits) {
    if (Bits == 0) return 0;
    const unsigned long v = (Pixel >> Shift) & ((1ul << Bits) - 1);
    return Bits >= 8 ? static_cast<std::uint32_t>(v >> (Bits - 8))
                     : static_cast<std::uint32_t>(v * 255 / ((1ul << Bits) - 1));
}

// Image into Picture at (X, Y).
void CopyImage(XImage* Image, TKScreenPicture& Picture, int X, int Y) {
    const bool direct = Image->bits_per_pixel == 32 && Image->red_mask == 0xFF0000 && Image->green_mask == 0xFF00 &&
                        Image->blue_mask == 0xFF && Image->byte_order == LSBFirst;
    int rs, rb, gs, gb, bs, bb;
    MaskShift(Image->red_mask, rs, rb);
    MaskShift(Image->green_mask, gs, gb);
    MaskShift(Image->blue_mask, bs, bb);
    for (int y = 0; y < Image->height; ++y) {
        std::uint32_t* row = Picture.Pixels.data() + static_cast<std::size_t>(Y + y) * Picture.Width + X;
        if (direct) {
            const auto* source = reinterpret_cast<const std::uint32_t*>(Image->data + static_cast<std::size_t>(y) * Image->bytes_per_line);
            for (int x = 0; x < Image->width; ++x) row[x] = source[x] | 0xFF000000u;
            continue;
        }
        for (int x = 0; x < Image->width; ++x) {
            const unsigned long p = XGetPixel(Image, x, y);
            row[x] = 0xFF000000u | Channel8(p, rs, rb) << 16 | Channel8(p, gs, gb) << 8 | Channel8(p, bs, bb);
        }
    }
}

}  // namespace

bool TKX11WindowSource::GetClientRect(TKWindowHandle Handle, TKWindowRect& Rect) {
    return GetWindowRect(Handle, Rect);
}

bool TKX11WindowSource::GetFrameRect(TKWindowHandle Handle, TKWindowRect& Rect) {
    if (!GetWindowRect(Handle, Rect)) return false;
    Display* display = AsDisplay(FDisplay);
    TKIgnoreXErrors ignore(display);
    const std::vector<long> extents =
        ReadProperty<long>(display, Handle, XInternAtom(display, "_NET_FRAME_EXTENTS", False), XA_CARDINAL);
    if (extents.size() == 4) {  // left, right, top, bottom
        Rect.Left -= static_cast<std::int32_t>(extents[0]);
        Rect.Top -= static_cast<std::int32_t>(extents[2]);
        Rect.Width += static_cast<std::int32_t>(extents[0] + extents[1]);
        Rect.Height += static_cast<std::int32_t>(extents[2] + extents[3]);
    }
    return true;
}

bool TKX11WindowSource::CaptureScreen(const TKWindowRect& Area, TKScreenPicture& Picture) {
    if (!Connect() || Area.Width <= 0 || Area.Height <= 0) return false;
    Display* display = AsDisplay(FDisplay);
    const Window root = DefaultRootWindow(display);
    const int screenW = DisplayWidth(display, DefaultScreen(display));
    const int screenH = DisplayHeight(display, DefaultScreen(display));
    Picture.Width = Area.Width;
    Picture.Height = Area.Height;
    // XGetImage refuses rectangles that leave the root window: take the part on it.
    const int left = std::max(Area.Left, 0), top = std::max(Area.Top, 0);
    const int right = std::min<long>(static_cast<long>(Area.Left) + Area.Width, screenW);
    const int bottom = std::min<long>(static_cast<long>(Area.Top) + Area.Height, screenH);
    const std::size_t count = static_cast<std::size_t>(Area.Width) * static_cast<std::size_t>(Area.Height);
    if (left == Area.Left && top == Area.Top && right - left == Area.Width && bottom - top == Area.Height)
        Picture.Pixels.resize(count);  // all of it comes from the screen
    else
        Picture.Pixels.assign(count, 0xFF000000u);
    if (right <= left || bottom <= top) return true;
    TKIgnoreXErrors ignore(display);
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    if (DefaultDepth(display, screen) == 24 && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
        visual->blue_mask == 0xFF) {
        // The server's pixels straight into the picture (no image of Xlib's own to copy
        // from), then the padding byte made opaque.
        XImage* into = XCreateImage(display, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(Picture.Pixels.data()),
                                    static_cast<unsigned>(Area.Width), static_cast<unsigned>(Area.Height), 32,
                                    Area.Width * 4);
        if (into && into->bits_per_pixel == 32 && into->byte_order == LSBFirst) {
            const bool taken = XGetSubImage(display, root, left, top, static_cast<unsigned>(right - left),
                                            static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap, into,
                                            left - Area.Left, top - Area.Top) != nullptr;
            into->data = nullptr;  // the picture's memory is not Xlib's to free
            XDestroyImage(into);
            if (!taken) return false;
            for (std::uint32_t& p : Picture.Pixels) p |= 0xFF000000u;
            return true;
        }
        if (into) {
            into->data = nullptr;
            XDestroyImage(into);
        }
    }
    XImage* image = XGetImage(display, root, left, top, static_cast<unsigned>(right - left),
                              static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (!image) return false;
    CopyImage(image, Picture, left - Area.Left, top - Area.Top);
    XDestroyImage(image);
    return true;
}

bool TKX11WindowSource::CaptureWindow(TKWindowHandle Handle, TKCaptureKind Kind, TKScreenPicture& Picture) {
    TKWindowRect client, frame;
    if (!GetClientRect(Handle, client) || !GetFrameRect(Handle, frame)) return false;
    const bool withFrame = Kind == TKCaptureKind::WindowArea || Kind == TKCaptureKind::PrintWindow;
    const TKWindowRect& area = withFrame ? frame : client;
    // Only a program with widgets has windows of its own to ask.
    const bool print = Kind == TKCaptureKind::PrintWindow || Kind == TKCaptureKind::PrintClient;
    QWidget* own = print && qobject_cast<QApplication*>(QCoreApplication::instance())
                       ? QWidget::find(static_cast<WId>(Handle))
                       : nullptr;
    if (!own) return CaptureScreen(area, Picture);
    // Our own window draws itself; a frame it cannot draw stays black.
    const QImage image = own->grab().toImage().convertToFormat(QImage::Format_RGB32);
    Picture.Width = area.Width;
    Picture.Height = area.Height;
    Picture.Pixels.assign(static_cast<std::size_t>(area.Width) * static_cast<std::size_t>(area.Height), 0xFF000000u);
    const int dx = client.Left - area.Left, dy = client.Top - area.Top;
    for (int y = 0; y < image.height() && y + dy < area.Height; ++y) {
        if (y + dy < 0) continue;
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width() && x + dx < area.Width; ++x)
            if (x + dx >= 0) Picture.Pixels[static_cast<std::size_t>(y + dy) * area.Width + x + dx] = row[x] | 0xFF000000u;
    }
    return true;
}

bool TKX11WindowSource::GetCursorPicture(TKCursorPicture& Cursor) {
    if (!Connect()) return false;
    Display* display = AsDisplay(FDisplay);
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) return false;
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image) return false;
    Cursor.X = image->x;
    Cursor.Y = image->y;
    Cursor.HotX = image->xhot;
    Cursor.HotY = image->yhot;
    Cursor.Picture.Width = image->width;
    Cursor.Picture.Height = image->height;
    // XFixes hands 32-bit ARGB pixels in longs.
    Cursor.Picture.Pixels.resize(static_cast<std::size_t>(image->width) * image->height);
    for (std::size_t i = 0; i < Cursor.Picture.Pixels.size(); ++i)
        Cursor.Picture.Pixels[i] = static_cast<std::uint32_t>(image->pixels[i]);
    XFree(image);
    return true;
}

}  // namespace zarn
