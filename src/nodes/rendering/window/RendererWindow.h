// TKRenderer: the window of a renderer node. It paints the picture a renderer
// presents into it, scaled to its client area, and forwards the mouse, the wheel and
// the keys to the node and to the application-wide render-window mouse and keyboard
// (GGlobals). It is an ex9 present target (Handle() is the window handle swap chains
// present into) and the node's component: an editor window like the others (a
// TKComponent, so a dock form), hidden, in a box (a child of the patch view's
// canvas), in a window or full screen.
//
// As every editor window it becomes the active one when activated and carries
// the main menu's shortcuts then: Alt+1/2/3 and Alt+Enter set its own mode,
// Ctrl+S saves the active patch, Ctrl+Tab lists it. Delete and Backspace stay
// keys of the renderer (they reach the render-window keyboard, never the
// patch's selection). Full screen, Escape brings it back as Alt+Enter does.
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
#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/runtime/Events.h"
#include "editor/Component.h"
#include "nodes/rendering/RendererNode.h"
#include "platform/gfx/ex9/Present.h"

namespace zarn {

class TKRenderer : public TKComponent, public IKRendererWindow, public ex9::PresentTarget {
public:
    // KindCaption: the renderer kind shown in the caption ("DirectX").
    TKRenderer(TKRendererNode* ANode, QWidget* Parent, std::string KindCaption);
    ~TKRenderer() override;

    ex9::HWND Handle() const { return FHandle; }
    const QImage& Picture() const { return FPicture; }
    // The number of windows made so far in this run.
    static std::int32_t WindowCount();

    // The screen the window overlaps most (-1 without screens): the screen
    // it claims for full screen.
    TKMonitorHandle GetMonitor() const override;
    bool IsRendererWindow() const override { return true; }

    // IKRendererWindow
    void GetClientSize(std::int32_t& Width, std::int32_t& Height) const override;
    std::string GetKindCaption() const override { return FKindCaption; }
    // The base caption (the stay-on-top mark goes before it).
    void SetCaption(const std::string& Caption) override;
    void SetResizeHandler(const KMethod& Handler) override { FOnResized = Handler; }

    // ex9::PresentTarget
    void GetClientSize(ex9::UINT& Width, ex9::UINT& Height) const override;
    void PresentImage(const ex9::ImageView& Image, const ex9::RECT* DestRect) override;
    bool TakesLatePictures() const override { return true; }

    // The wheel in notches (120 units each) to the render-window mouse.
    void ForwardWheel(std::int32_t Delta);

    TKRendererNode* const Renderer;

protected:
    bool event(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void keyReleaseEvent(QKeyEvent* Event) override;

private:
    // -1..1 across the client area, left to right and bottom to top.
    void MapToNode(QPointF At, double& NodeX, double& NodeY) const;

    std::string FKindCaption;
    ex9::HWND FHandle;
    QImage FPicture;
    QRect FDestRect;  // empty: the whole client area
    KMethod FOnResized;
};

}  // namespace zarn
