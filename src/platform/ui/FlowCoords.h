// Flow units and pixels. The flow-chart canvas works in flow units: twips
// (1/1440 inch) of the unscrolled, unzoomed drawing, the unit node bounds are
// stored in. Windows, the mouse and pop-ups work in pixels. Every editor
// piece converts through the routines here. A null viewport means no scroll
// and 100 percent zoom.
//
// Monitors: the screen's monitors as the editor needs them (full screen per
// monitor, keeping windows on the desktop), behind a small interface so that
// tests can give a monitor layout of their own.
#pragma once

#include <cstdint>

#include "core/node/Node.h"
#include "core/runtime/Object.h"

namespace zarn {

// What a canvas shows: the flow coordinate at its left and top edge, and its
// zoom in percent (at least 1).
struct TKFlowViewport {
    float xScroll = 0;
    float yScroll = 0;
    std::int32_t xZoom = 100;
    std::int32_t yZoom = 100;
};

float PixelToFlowX(double Px, const TKFlowViewport* Canvas);
float PixelToFlowY(double Py, const TKFlowViewport* Canvas);
// Rounded to the nearest pixel, ties to even.
std::int32_t FlowToPixelX(const TKFlowViewport* Canvas, double X);
std::int32_t FlowToPixelY(const TKFlowViewport* Canvas, double Y);

// A pixel rectangle: left, top, width and height.
struct TKPixelRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    bool operator==(const TKPixelRect&) const = default;
};

// Left and top as points (with scroll), width and height as distances.
void PixelRectToFlow(const TKPixelRect& Rect, const TKFlowViewport* Canvas, float& Left, float& Top, float& Width,
                     float& Height);
// The same, each value rounded to the nearest integer.
void PixelRectToFlowRect(const TKPixelRect& Rect, const TKFlowViewport* Canvas, TKBounds& Bounds);
void FlowToPixelRect(const TKFlowViewport* Canvas, TKPixelRect& Rect, double Left, double Top, double Width,
                     double Height);
void FlowRectToPixelRect(const TKBounds& Bounds, const TKFlowViewport* Canvas, TKPixelRect& Rect);

// --- monitors ------------------------------------------------------------------------

// A rectangle by its edges; Right and Bottom lie just outside.
struct TKScreenRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    bool operator==(const TKScreenRect&) const = default;
};

struct TKMonitorInfo {
    TKMonitorHandle Handle = -1;
    TKPixelRect Rect;
};

class IKMonitorList {
public:
    virtual ~IKMonitorList() = default;
    virtual std::int32_t MonitorCount() const = 0;
    // Monitor Index (0 <= Index < MonitorCount()).
    virtual TKMonitorInfo Monitor(std::int32_t Index) const = 0;
    // The rectangle around all monitors.
    virtual TKPixelRect VirtualDesktop() const;
};

// The registered list (not owned), or the screens of the Qt application.
void SetMonitorList(IKMonitorList* List);
IKMonitorList& GetMonitorList();

// The first monitor that contains the point strictly inside its edges; 0
// when none does.
std::int32_t MonitorIndexAt(std::int32_t X, std::int32_t Y);
// Monitor I's edges.
TKScreenRect GetMonitorRect(std::int32_t I);
// The index of the monitor with Handle; -1 when none has it.
std::int32_t MonitorIndexOfHandle(TKMonitorHandle Handle);
// The monitor a rectangle overlaps most, else the nearest one (the window
// system's rule for windows); -1 without monitors.
TKMonitorHandle MonitorFromPixelRect(const TKPixelRect& Rect);

// The window manager's frame around a window's client area, in pixels.
struct TKFrameMargins {
    std::int32_t Left = 6;
    std::int32_t Top = 30;
    std::int32_t Right = 6;
    std::int32_t Bottom = 6;
};
// The frame of a framed window on screen now (what the window manager really
// draws), else the guess above.
TKFrameMargins ShownWindowFrame();
// Client moved (and, when larger, cut) so that the window with Frame lies
// wholly on the monitor it overlaps most (else the nearest); unchanged
// without monitors.
TKPixelRect KeepWindowOnMonitor(TKPixelRect Client, const TKFrameMargins& Frame);

// The core's monitor locator on the current monitor list.
class TKMonitorLocator final : public IKMonitorLocator {
public:
    TKMonitorHandle MonitorFromRect(std::int32_t Left, std::int32_t Top, std::int32_t Right,
                                    std::int32_t Bottom) override;
};

}  // namespace zarn
