// TKGDIRenderer: the window of Renderer (GDI). The renderer window with "GDI" in its
// caption and no mouse cursor over it; it shows the node's bitmap, 1:1 when the sizes
// agree, else stretched to the client area (the window paints opaque: no erase between
// frames).
//
// GUI thread only.
#pragma once

#include "nodes/gdi/GDIRenderer.h"
#include "nodes/rendering/window/RendererWindow.h"

namespace zarn {

class TKGDIRenderer : public TKRenderer, public IKGDIRendererWindow {
public:
    TKGDIRenderer(TKGDIRendererNode* ANode, QWidget* Parent);

    void SetBitmap(const gdi::Canvas* ABitmap) override { Bitmap = ABitmap; }
    void PaintBitmap() override;

    const gdi::Canvas* Bitmap = nullptr;
};

// The component factory of Renderer (GDI): registered by the program and the tools that
// show renderers; unregistered before the units finalize.
void RegisterGDIRendererWindow();
void UnregisterGDIRendererWindow();

}  // namespace zarn
