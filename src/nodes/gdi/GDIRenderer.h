// Renderer (GDI): draws two-dimensional GDI layers into an off-screen bitmap once per
// frame and shows it in its window. Layers draw through TKGDIDevice, which maps the
// renderer's square -1 .. 1 (y up) to pixels; "GDI Out" hands the renderer to texture
// nodes, which ask it (IKNGDITextureNode) to draw its layers into a Direct3D 9 texture.
//
// The bitmap is a gdi::Canvas (32-bit pixels, colours quantised to 5-6-5 as a 16-bit
// bitmap keeps them). The window (nodes/gdi/window) implements IKGDIRendererWindow.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nodes/ex9/transformations/Transforms.h"
#include "nodes/rendering/LayerNode.h"
#include "nodes/rendering/RendererNode.h"
#include "platform/gdi/Canvas.h"
#include "platform/gfx/ex9x/D3DX9Math.h"

namespace zarn {

class TKex9DeviceTexture;

inline constexpr KIID IID_IKGDI{"IKGDI", "{A32792E0-C4E7-4CD4-AB29-9958E9CE1E50}"};
inline constexpr KIID IID_IKNGDITextureNode{"IKNGDITextureNode", "{8BD170EB-064C-43F6-95CF-B98D89324C9A}"};

// "-> GDI", "GDI ->", "-> GDI Layer", "GDI Layer ->" (made by InitGDIRenderer).
extern TKNodeSubType* GGDIInSubType;
extern TKNodeSubType* GGDIOutSubType;
extern TKNodeSubType* GGDILayerInSubType;
extern TKNodeSubType* GGDILayerOutSubType;

// What a texture node asks of a renderer linked through "GDI Out".
class IKNGDITextureNode {
public:
    // The consumer proposes a texture format; the renderer may replace it.
    virtual void CheckTextureFormat(ex9::D3DFORMAT& Format) = 0;
    // The renderer's current content into level 0 of Texture.
    virtual void RenderToTexture(TKex9DeviceTexture* Texture) = 0;

protected:
    ~IKNGDITextureNode() = default;
};

// What the renderer needs of its window beside IKRendererWindow.
class IKGDIRendererWindow {
public:
    // The bitmap to show (not owned; null: none).
    virtual void SetBitmap(const gdi::Canvas* Bitmap) = 0;
    // Shows the bitmap: 1:1 when its size is the client size, else stretched.
    virtual void PaintBitmap() = 0;

protected:
    ~IKGDIRendererWindow() = default;
};

// Draws with Draw on level 0 of Texture through the level's device context and
// converts to the texture's format (R5G6B5, X1R5G5B5, R8G8B8 or X8R8G8B8). False, with
// nothing drawn, when the level gives no device context; Released is false when the
// context could not be given back.
bool DrawIntoTextureDC(TKex9DeviceTexture* Texture, const std::function<void(gdi::Canvas&)>& Draw,
                       bool& Released);

class TKGDIDevice {
public:
    TKGDIDevice();

    void SetSize(std::int32_t AWidth, std::int32_t AHeight);
    // Row-vector matrix (x, y, z, 1) * M.
    void SetTransform(const ex9::D3DXMATRIX& Matrix);
    // The whole canvas in Color (COLORREF), no outline.
    void Clear(std::uint32_t Color);
    // Rounding half up; NaN and values beyond +-2^30 pixels end at +-2^30 (off the canvas).
    void ProjectXY(double X, double Y, std::int32_t& PixelX, std::int32_t& PixelY) const;
    gdi::Point ProjectPoint(double X, double Y) const;

    gdi::Canvas* Canvas = nullptr;
    std::int32_t Width = 256;
    std::int32_t Height = 256;
    ex9::D3DXMATRIX Transform;

private:
    void Combine();
    double FViewport[4][4]{};
    double FCombined[4][4]{};
};

class TKGDIRendererNode : public TKRendererNode, public IKNGDITextureNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Renderer"; }
    static std::string GetCategory(const TKNodeClass&) { return "GDI"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);

    TKGDIRendererNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool Supports(TKInterfaceId Id, void*& Obj) override;
    bool DependsOn(TKPin*, TKPin*) override { return false; }

    void CreateComponent(TKControlParent Parent) override;
    void EvaluateRenderer(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void Render() override;
    void Present() override;
    void SetBackbufferSize(std::int32_t AWidth, std::int32_t AHeight) override;
    TKInterfaceId LayerInterface() const override { return &IID_IKGDILayer; }

    IKGDIRendererWindow* GetGDIWindow() const;
    // Clear (when "Clear" is on), the node's own transform when UseNodeTransform, then
    // every layer in list order; a failing layer is logged and the next one drawn.
    void DrawLayers(TKGDIDevice& ADevice, bool UseNodeTransform);

    // IKNGDITextureNode
    void CheckTextureFormat(ex9::D3DFORMAT&) override {}
    void RenderToTexture(TKex9DeviceTexture* Texture) override;

    gdi::Canvas Bitmap{256, 256};
    TKGDIDevice Device;
    std::unique_ptr<TKTransformManager> ViewportManager;
    TKNodePin* ViewportTransformPin = nullptr;
    TKNodePin* GDIOutPin = nullptr;

private:
    void EvaluateGDIOut(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
};

// The interface ids and sub-types (before the node classes that use them).
void InitGDIRenderer();
void FinalizeGDIRenderer();

}  // namespace zarn
