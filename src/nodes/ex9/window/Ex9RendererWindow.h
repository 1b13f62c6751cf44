// TKex9Renderer: the window of Renderer (EX9). The renderer window of every renderer
// (it paints what the swap chain presents into its handle) with "DirectX" in its
// caption and no mouse cursor over it; it tells the node when it goes into or out of
// full screen and after every change of its component mode.
//
// Its monitor is the handle of the screen it overlaps most, the handle the program's
// adapter table (ScreenAdapters.h) and the full-screen manager use, so the renderer
// finds the automatic device of that screen's adapter and may claim its full screen.
//
// GUI thread only.
#pragma once

#include "nodes/ex9/Ex9Renderer.h"
#include "nodes/rendering/window/RendererWindow.h"

namespace zarn {

class TKex9Renderer : public TKRenderer, public IKex9RendererWindow {
public:
    TKex9Renderer(TKex9RendererNode* ANode, QWidget* Parent);

    // The inherited mode change, then OnFullScreen when full screen was entered or
    // left, then OnModeChanged.
    void SetComponentMode(TKComponentMode Mode) override;
    // The handle of the screen the window overlaps most (-1 without screens).
    TKMonitorHandle GetMonitor() const override;

    // IKex9RendererWindow
    ex9::HWND GetWindowHandle() const override { return Handle(); }
    void SetFullScreenHandler(const KMethod& Handler) override { OnFullScreen = Handler; }
    void SetModeChangedHandler(const KMethod& Handler) override { OnModeChanged = Handler; }

    KMethod OnFullScreen;
    KMethod OnModeChanged;
};

// The component factory of Renderer (EX9): registered by the program and the tools
// that show renderers; unregistered before the units finalize.
void RegisterEx9RendererWindow();
void UnregisterEx9RendererWindow();

}  // namespace zarn
