// TKRenderer: the window of a renderer node. It paints the picture a renderer
// presents into it, scaled to its client area, and forwards the mouse, the wheel and
// the keys to the node and to the application-wide render-window mouse and keyboard
// (GGlobals). It is an ex9 present target (Handle() is the window handle swap chains
// present into) and the node's component (IKNodeComponent): hidden, in a box (a child
// of the patch view's canvas), in a window or full screen.
//
// In a window it opens wholly on a screen, with the window manager's frame,
// and what the user does to it (moves it, sizes it) is written into the
// patch once the window keeps still, as patch windows do, so it comes back
// where it was left.
//
// Windows are named "Renderer0", "Renderer1", ... in the order they are made.
//
// Pictures arrive late by design (TakesLatePictures): presenting never waits for the
// read-back, and the newest finished frame is shown, copied once into the window's
// picture.
//
// GUI thread only.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/runtime/Events.h"
#include "nodes/rendering/RendererNode.h"
#include "platform/gfx/ex9/Present.h"

class QTimer;

namespace zarn {

class TKRenderer : public QWidget, public IKNodeComponent, public IKRendererWindow, public ex9::PresentTarget {
public:
    // KindCaption: the renderer kind shown in the caption ("DirectX").
    TKRenderer(TKRendererNode* ANode, QWidget* Parent, std::string KindCaption);
    ~TKRenderer() override;

    ex9::HWND Handle() const { return FHandle; }
    const QImage& Picture() const { return FPicture; }
    // The number of windows made so far in this run.
    static std::int32_t WindowCount();

    // IKNodeComponent
    bool IsForm() const override { return true; }
    void SetParentControl(TKControlParent Parent) override;
    void SetComponentMode(TKComponentMode Mode) override;
    TKComponentMode GetComponentMode() const override { return FMode; }
    void SetNodeBounds(const TKBounds& Rect) override;
    // The screen the window overlaps most (-1 without screens): the screen
    // it claims for full screen.
    TKMonitorHandle GetMonitor() const override;

    // IKRendererWindow
    void GetClientSize(std::int32_t& Width, std::int32_t& Height) const override;
    std::string GetKindCaption() const override { return FKindCaption; }
    void SetCaption(const std::string& Caption) override;
    void SetResizeHandler(const KMethod& Handler) override { FOnResized = Handler; }

    // ex9::PresentTarget
    void GetClientSize(ex9::UINT& Width, ex9::UINT& Height) const override;
    void PresentImage(const ex9::ImageView& Image, const ex9::RECT* DestRect) override;
    bool TakesLatePictures() const override { return true; }

    // The wheel in notches (120 units each) to the render-window mouse.
    void ForwardWheel(std::int32_t Delta);
    // The user's move or resize has come to rest: the window's place goes
    // into the patch. Run by a short timer after the last geometry change;
    // tests call it instead of waiting.
    void GeometrySettled();

    TKRendererNode* const Node;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void keyReleaseEvent(QKeyEvent* Event) override;

private:
    // -1..1 across the client area, left to right and bottom to top.
    void MapToNode(double X, double Y, double& NodeX, double& NodeY) const;

    std::string FKindCaption;
    ex9::HWND FHandle;
    QImage FPicture;
    QRect FDestRect;  // empty: the whole client area
    TKComponentMode FMode = cmHidden;
    // A geometry change that is not one of our placements (the window system
    // reports those again later, too) starts the quiet timer.
    void GeometryChanged();

    TKBounds FBounds{};
    KMethod FOnResized;
    QTimer* FQuietTimer;
    // Where the window was last placed by the node or stored.
    QRect FPlaced;
    bool FPlacing = false;
    // The next window placement is an opening: it is kept on the screen.
    bool FOpening = true;
};

}  // namespace zarn
