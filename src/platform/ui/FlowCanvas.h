// The flow-chart canvas: a scroll area that paints its KFlowModel and turns
// the mouse into the model's own behaviour (selection, dragging, stretching,
// rubber band) and into events for its owner (the patch view). Box-mode
// windows and in-place editors lie on its viewport, at pixels computed from
// the model's flow units (FlowCoords.h).
//
// Only what is on screen is drawn: boxes and links outside the viewport are
// skipped, so a patch of thousands of nodes pans and zooms smoothly.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QPoint>
#include <string>

#include "platform/ui/FlowModel.h"

namespace zarn {

// What the canvas tells its owner. Pixel positions are the viewport's.
class IKFlowCanvasEvents {
public:
    virtual ~IKFlowCanvasEvents() = default;
    // Before the canvas's own press handling.
    virtual void FlowMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, std::int32_t, std::int32_t) {}
    // After the canvas's own move and release handling.
    virtual void FlowMouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, std::int32_t, std::int32_t) {}
    virtual void FlowMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, std::int32_t, std::int32_t) {}
    virtual void FlowDblClick() {}
    // The mouse left the canvas (not for a window lying on it).
    virtual void FlowMouseLeave() {}
    // Keys; Handled stops the canvas's own handling.
    virtual void FlowKeyDown(int, Qt::KeyboardModifiers, bool&) {}
    virtual void FlowWheel(int, Qt::KeyboardModifiers) {}
    // The scroll bars moved the drawing.
    virtual void FlowScroll() {}
    virtual void FlowGotFocus() {}
    // Scroll or zoom changed: windows lying on the canvas follow.
    virtual void FlowViewChanged() {}
};

class KFlowCanvas : public QAbstractScrollArea {
public:
    explicit KFlowCanvas(QWidget* Parent = nullptr);
    ~KFlowCanvas() override;

    KFlowModel& Model() { return FModel; }
    const KFlowModel& Model() const { return FModel; }
    // The scroll and zoom the conversions need.
    const TKFlowViewport* View() const { return &FModel; }
    void SetEvents(IKFlowCanvasEvents* Events) { FEvents = Events; }

    // Scroll and zoom, with the scroll bars and the owner told.
    void SetScroll(float X, float Y);
    bool SetZoom(std::int32_t X, std::int32_t Y);
    // Scrolls so that Box is on screen.
    void EnsureVisible(const KFlowBox* Box);
    // Repaints when the model changed since the last paint.
    void Refresh();
    // How near (flow units) the mouse must come to a link to hit it.
    float HitTolerance() const;

    // The drawing of the viewport's area as a picture.
    QImage Picture(QSize Size);
    // Saves the picture; the extension picks the format: "svg" vector,
    // "png", "bmp", "jpg" raster. False on failure.
    bool SavePicture(const std::string& FileName);
    // Paints the visible part of the model onto Painter (Size: pixels).
    void PaintModel(QPainter& Painter, QSize Size);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    bool viewportEvent(QEvent* Event) override;

private:
    void UpdateScrollBars();
    float FlowX(double Px) const { return PixelToFlowX(Px, &FModel); }
    float FlowY(double Py) const { return PixelToFlowY(Py, &FModel); }

    KFlowModel FModel;
    IKFlowCanvasEvents* FEvents = nullptr;
    std::uint64_t FPaintedGeneration = ~std::uint64_t{0};
    std::uint64_t FBarsGeneration = ~std::uint64_t{0};
    bool FSyncingBars = false;
};

}  // namespace zarn
