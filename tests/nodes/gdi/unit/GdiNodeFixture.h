// Renderer (GDI) tests' fixture: the GDI unit on the ex9 fake backend, a renderer
// window of the tests' own (no Qt widgets: a client size, the bitmap it was handed and a
// count of paints) and a GDI layer that paints one pixel or fails.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <utility>

#include "../../ex9/Ex9NodeFixture.h"
#include "core/types/ColorSubType.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Textures.h"
#include "nodes/gdi/GDIDrawing.h"
#include "nodes/gdi/Register.h"
#include "platform/gfx/ex9/Formats.h"

namespace zarn::test {

class TKGdiTestWindow : public IKNodeComponent, public IKRendererWindow, public IKGDIRendererWindow {
public:
    bool IsForm() const override { return true; }
    void SetParentControl(TKControlParent) override {}
    void SetComponentMode(TKComponentMode Mode) override { FMode = Mode; }
    TKComponentMode GetComponentMode() const override { return FMode; }
    void SetNodeBounds(const TKBounds&) override {}
    void GetClientSize(std::int32_t& W, std::int32_t& H) const override { W = ClientWidth, H = ClientHeight; }
    std::string GetKindCaption() const override { return "GDI"; }
    void SetCaption(const std::string&) override {}
    void SetResizeHandler(const KMethod&) override {}
    void SetBitmap(const gdi::Canvas* ABitmap) override { Bitmap = ABitmap; }
    void PaintBitmap() override { ++Paints; }
    const gdi::Canvas* Bitmap = nullptr;
    int Paints = 0;
    std::int32_t ClientWidth = 400;
    std::int32_t ClientHeight = 200;

private:
    TKComponentMode FMode = cmHidden;
};

// A GDI layer that fails, or paints one pixel.
class TKGdiProbeLayer : public TKGDIRenderNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GdiProbe"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    using TKGDIRenderNode::TKGDIRenderNode;
    void Draw(TKGDIDevice* Device) override {
        ++Draws;
        if (Fail) throw std::runtime_error("fails");
        if (gdi::Canvas* c = DrawCanvas(Device)) c->SetPixel(X, 0, 0xFFFFFF);
    }
    bool Fail = false;
    int X = 0;
    int Draws = 0;
};

class GdiNodesTest : public Ex9NodeTest {
protected:
    static IKNodeComponent* MakeGdiWindow(TKBigNode*, TKControlParent) { return new TKGdiTestWindow(); }
    void SetUp() override {
        Ex9NodeTest::SetUp();
        InitColorTypes();
        InitSystemEnums();
        InitGDINodes();
        RegisterComponentFactory(NodeClassOf<TKGDIRendererNode>(), &MakeGdiWindow);
    }
    void TearDown() override {
        RegisterComponentFactory(NodeClassOf<TKGDIRendererNode>(), nullptr);
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FinalizeGDINodes();
        FinalizeColorTypes();
        Ex9NodeTest::TearDown();
    }
    TKGDIRendererNode* Open() {
        auto* r = Add<TKGDIRendererNode>();
        r->RequestComponentMode(cmInAWindow);
        return r;
    }
    // A renderer (window open or closed) in Background with a white pixel at (5, 0) from
    // a layer linked straight to it, one frame drawn.
    TKGDIRendererNode* ProbedRenderer(bool WindowOpen, const TKColor& Background) {
        auto* r = WindowOpen ? Open() : Add<TKGDIRendererNode>();
        r->BackgroundColorPin->SetColorNotify(0, Background);
        auto* probe = Add<TKGdiProbeLayer>();
        probe->X = 5;
        EXPECT_TRUE(probe->LayerPin->SetLink(r->LayersPin, nullptr, true));
        Frame();
        return r;
    }
    // Layer linked straight to the renderer, one frame drawn.
    void DrawOne(TKGDIRendererNode* R, TKLayerNode* Layer) {
        ASSERT_TRUE(Layer->LayerPin->SetLink(R->LayersPin, nullptr, true));
        Frame();
    }
    static std::set<std::pair<int, int>> Lit(const gdi::Canvas& C) {
        std::set<std::pair<int, int>> out;
        for (int y = 0; y < C.Height(); ++y)
            for (int x = 0; x < C.Width(); ++x)
                if (C.GetPixel(x, y) != 0) out.insert({x, y});
        return out;
    }
};

// What the renderer logs when it cannot draw into a texture.
inline constexpr const char* KGdiTextureFailed =
    "Failed to render to GDI-Texture. Try opening the connected Renderer or a different Texture Format.";

// A managed W x H texture of Format on Device, ready.
inline std::unique_ptr<TKex9Texture> GdiManagedTexture(TKex9Device* Device, std::int32_t W, std::int32_t H,
                                                       ex9::D3DFORMAT Format) {
    TKex9TextureSettings s;
    s.Width = W, s.Height = H, s.Format = std::int32_t(Format), s.Pool = 1;
    auto texture = std::make_unique<TKex9Texture>(true, &s);
    texture->AddDevice(Device);
    texture->GetDeviceTexture(Device)->MakeReady();
    return texture;
}

// Level 0 of T as A8R8G8B8 texels, row by row.
inline std::vector<ex9::D3DCOLOR> GdiTexels(TKex9DeviceTexture* T) {
    ex9::D3DSURFACE_DESC desc{};
    T->Texture->GetLevelDesc(0, &desc);
    const ex9::UINT bytes = ex9::FindFormat(desc.Format)->BytesPerBlock;
    ex9::D3DLOCKED_RECT locked{};
    EXPECT_EQ(T->Texture->LockRect(0, &locked, nullptr, ex9::D3DLOCK_READONLY), ex9::D3D_OK);
    std::vector<ex9::D3DCOLOR> out(std::size_t(desc.Width) * desc.Height);
    for (ex9::UINT y = 0; y < desc.Height; ++y)
        for (ex9::UINT x = 0; x < desc.Width; ++x)
            ex9::UnpackColor(desc.Format, static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * bytes,
                             out[std::size_t(y) * desc.Width + x]);
    T->Texture->UnlockRect(0);
    return out;
}

}  // namespace zarn::test
