#include "platform/ui/FlowCoords.h"

#include <QGuiApplication>
#include <QWindow>
#include <QScreen>
#include <algorithm>
#include <climits>
#include <cmath>

#include "utils/ScreenInfo.h"

namespace zarn {

namespace {

// Nearest integer, ties to even (the default rounding mode), clamped to the
// 32-bit range so that far-away flow points do not overflow.
std::int32_t RoundEven(double Value) {
    if (!(Value == Value)) return 0;
    const double r = std::nearbyint(Value);
    if (r >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (r <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<std::int32_t>(r);
}

double PixelScale(std::int32_t Zoom) { return TwipsPerPixel * 100.0 / Zoom; }

}  // namespace

float PixelToFlowX(double Px, const TKFlowViewport* Canvas) {
    if (!Canvas) return static_cast<float>(Px * TwipsPerPixel);
    return static_cast<float>(Px * PixelScale(Canvas->xZoom) + Canvas->xScroll);
}

float PixelToFlowY(double Py, const TKFlowViewport* Canvas) {
    if (!Canvas) return static_cast<float>(Py * TwipsPerPixel);
    return static_cast<float>(Py * PixelScale(Canvas->yZoom) + Canvas->yScroll);
}

std::int32_t FlowToPixelX(const TKFlowViewport* Canvas, double X) {
    if (!Canvas) return RoundEven(X / TwipsPerPixel);
    return RoundEven((X - Canvas->xScroll) / PixelScale(Canvas->xZoom));
}

std::int32_t FlowToPixelY(const TKFlowViewport* Canvas, double Y) {
    if (!Canvas) return RoundEven(Y / TwipsPerPixel);
    return RoundEven((Y - Canvas->yScroll) / PixelScale(Canvas->yZoom));
}

void PixelRectToFlow(const TKPixelRect& Rect, const TKFlowViewport* Canvas, float& Left, float& Top, float& Width,
                     float& Height) {
    Left = PixelToFlowX(Rect.Left, Canvas);
    Top = PixelToFlowY(Rect.Top, Canvas);
    if (!Canvas) {
        Width = static_cast<float>(Rect.Width * TwipsPerPixel);
        Height = static_cast<float>(Rect.Height * TwipsPerPixel);
        return;
    }
    Width = static_cast<float>(Rect.Width * PixelScale(Canvas->xZoom));
    Height = static_cast<float>(Rect.Height * PixelScale(Canvas->yZoom));
}

void PixelRectToFlowRect(const TKPixelRect& Rect, const TKFlowViewport* Canvas, TKBounds& Bounds) {
    float left = 0, top = 0, width = 0, height = 0;
    PixelRectToFlow(Rect, Canvas, left, top, width, height);
    Bounds = MakeBounds(RoundEven(left), RoundEven(top), RoundEven(width), RoundEven(height));
}

void FlowToPixelRect(const TKFlowViewport* Canvas, TKPixelRect& Rect, double Left, double Top, double Width,
                     double Height) {
    Rect.Left = FlowToPixelX(Canvas, Left);
    Rect.Top = FlowToPixelY(Canvas, Top);
    if (!Canvas) {
        Rect.Width = RoundEven(Width / TwipsPerPixel);
        Rect.Height = RoundEven(Height / TwipsPerPixel);
        return;
    }
    Rect.Width = RoundEven(Width / PixelScale(Canvas->xZoom));
    Rect.Height = RoundEven(Height / PixelScale(Canvas->yZoom));
}

void FlowRectToPixelRect(const TKBounds& Bounds, const TKFlowViewport* Canvas, TKPixelRect& Rect) {
    FlowToPixelRect(Canvas, Rect, Bounds.Left, Bounds.Top, Bounds.Width, Bounds.Height);
}

// --- monitors ------------------------------------------------------------------------

TKPixelRect IKMonitorList::VirtualDesktop() const {
    const std::int32_t count = MonitorCount();
    if (count == 0) return {};
    TKPixelRect first = Monitor(0).Rect;
    std::int64_t left = first.Left, top = first.Top;
    std::int64_t right = left + first.Width, bottom = top + first.Height;
    for (std::int32_t i = 1; i < count; ++i) {
        const TKPixelRect r = Monitor(i).Rect;
        left = std::min<std::int64_t>(left, r.Left);
        top = std::min<std::int64_t>(top, r.Top);
        right = std::max<std::int64_t>(right, std::int64_t{r.Left} + r.Width);
        bottom = std::max<std::int64_t>(bottom, std::int64_t{r.Top} + r.Height);
    }
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
            static_cast<std::int32_t>(bottom - top)};
}

namespace {

// The screens of the running Qt application, in Qt's order (the primary
// screen first is not guaranteed; the order is the system's).
class TKQtMonitorList final : public IKMonitorList {
public:
    std::int32_t MonitorCount() const override {
        if (!qGuiApp) return 0;
        return static_cast<std::int32_t>(QGuiApplication::screens().size());
    }
    TKMonitorInfo Monitor(std::int32_t Index) const override {
        QScreen* screen = QGuiApplication::screens().value(Index);
        if (!screen) return {};
        const QRect g = screen->geometry();
        return {reinterpret_cast<TKMonitorHandle>(screen), {g.left(), g.top(), g.width(), g.height()}};
    }
};

TKQtMonitorList GQtMonitors;
IKMonitorList* GMonitorList = nullptr;

bool Inside(const TKPixelRect& R, std::int32_t X, std::int32_t Y) {
    return R.Left < X && X < std::int64_t{R.Left} + R.Width && R.Top < Y && Y < std::int64_t{R.Top} + R.Height;
}

}  // namespace

void SetMonitorList(IKMonitorList* List) { GMonitorList = List; }

IKMonitorList& GetMonitorList() { return GMonitorList ? *GMonitorList : GQtMonitors; }

std::int32_t MonitorIndexAt(std::int32_t X, std::int32_t Y) {
    const IKMonitorList& list = GetMonitorList();
    for (std::int32_t i = 0; i < list.MonitorCount(); ++i)
        if (Inside(list.Monitor(i).Rect, X, Y)) return i;
    return 0;
}

TKScreenRect GetMonitorRect(std::int32_t I) {
    const IKMonitorList& list = GetMonitorList();
    if (I < 0 || I >= list.MonitorCount()) return {};
    const TKPixelRect r = list.Monitor(I).Rect;
    return {r.Left, r.Top, r.Left + r.Width, r.Top + r.Height};
}

std::int32_t MonitorIndexOfHandle(TKMonitorHandle Handle) {
    const IKMonitorList& list = GetMonitorList();
    for (std::int32_t i = 0; i < list.MonitorCount(); ++i)
        if (list.Monitor(i).Handle == Handle) return i;
    return -1;
}

TKMonitorHandle MonitorFromPixelRect(const TKPixelRect& Rect) {
    const IKMonitorList& list = GetMonitorList();
    TKMonitorHandle best = -1;
    std::int64_t bestArea = 0;
    std::int64_t bestDistance = INT64_MAX;
    for (std::int32_t i = 0; i < list.MonitorCount(); ++i) {
        const TKMonitorInfo m = list.Monitor(i);
        const std::int64_t l = std::max<std::int64_t>(Rect.Left, m.Rect.Left);
        const std::int64_t t = std::max<std::int64_t>(Rect.Top, m.Rect.Top);
        const std::int64_t r = std::min<std::int64_t>(std::int64_t{Rect.Left} + Rect.Width,
                                                      std::int64_t{m.Rect.Left} + m.Rect.Width);
        const std::int64_t b = std::min<std::int64_t>(std::int64_t{Rect.Top} + Rect.Height,
                                                      std::int64_t{m.Rect.Top} + m.Rect.Height);
        const std::int64_t area = r > l && b > t ? (r - l) * (b - t) : 0;
        // Distance between the rectangles along each axis (0 when they overlap in it).
        const std::int64_t dx = std::max<std::int64_t>(0, l - r);
        const std::int64_t dy = std::max<std::int64_t>(0, t - b);
        const std::int64_t distance = dx * dx + dy * dy;
        if (area > bestArea || (bestArea == 0 && area == 0 && distance < bestDistance)) {
            best = m.Handle;
            bestArea = area;
            bestDistance = distance;
        }
    }
    return best;
}

TKMonitorHandle TKMonitorLocator::MonitorFromRect(std::int32_t Left, std::int32_t Top, std::int32_t Right,
                                                  std::int32_t Bottom) {
    return MonitorFromPixelRect({Left, Top, Right - Left, Bottom - Top});
}

TKFrameMargins ShownWindowFrame() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() || window->flags().testFlag(Qt::FramelessWindowHint) ||
            window->visibility() == QWindow::FullScreen)
            continue;
        const QMargins m = window->frameMargins();
        if (m.top() > 0) return {m.left(), m.top(), m.right(), m.bottom()};
    }
    return {};
}

TKPixelRect KeepWindowOnMonitor(TKPixelRect Client, const TKFrameMargins& Frame) {
    const std::int32_t index = MonitorIndexOfHandle(MonitorFromPixelRect(Client));
    if (index < 0) return Client;
    const TKPixelRect m = GetMonitorList().Monitor(index).Rect;
    const std::int32_t left = m.Left + Frame.Left, top = m.Top + Frame.Top;
    const std::int32_t width = m.Width - Frame.Left - Frame.Right, height = m.Height - Frame.Top - Frame.Bottom;
    if (width <= 0 || height <= 0) return Client;
    Client.Width = std::min(Client.Width, width);
    Client.Height = std::min(Client.Height, height);
    Client.Left = std::clamp(Client.Left, left, left + width - Client.Width);
    Client.Top = std::clamp(Client.Top, top, top + height - Client.Height);
    return Client;
}

}  // namespace zarn
