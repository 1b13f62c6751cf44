#include "nodes/gdi/GDIRenderer.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/types/SubType.h"
#include "nodes/ex9/Textures.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn {

using namespace ex9;

TKNodeSubType* GGDIInSubType = nullptr;
TKNodeSubType* GGDIOutSubType = nullptr;
TKNodeSubType* GGDILayerInSubType = nullptr;
TKNodeSubType* GGDILayerOutSubType = nullptr;

namespace {

constexpr std::int32_t KViewportTransformOrder = 100000;
constexpr double KFarPixel = 1073741824.0;  // 2^30
constexpr const char* KTextureFailed =
    "Failed to render to GDI-Texture. Try opening the connected Renderer or a different Texture Format.";

void RegisterInterfaceOnce(TKInterfaceId Id, const char* Name) {
    std::string known;
    if (!GetInterfaceRegister()->GetName(Id, known)) GetInterfaceRegister()->Register(Id, Name);
}

void FreeSubType(TKNodeSubType*& SubType) {
    delete SubType;
    SubType = nullptr;
}

std::int32_t RoundPixel(double V) {
    if (std::isnan(V)) return -std::int32_t(KFarPixel);
    return std::int32_t(std::floor(std::clamp(V, -KFarPixel, KFarPixel) + 0.5));
}

bool GivesDeviceContext(std::int32_t Format) {
    return Format == D3DFMT_R8G8B8 || Format == D3DFMT_X8R8G8B8 || Format == D3DFMT_R5G6B5 ||
           Format == D3DFMT_X1R5G5B5;
}

QImage::Format CanvasFormat(D3DFORMAT Format) {
    switch (Format) {
        case D3DFMT_X8R8G8B8: return QImage::Format_RGB32;
        case D3DFMT_R5G6B5: return QImage::Format_RGB16;
        case D3DFMT_X1R5G5B5: return QImage::Format_RGB555;
        case D3DFMT_R8G8B8: return QImage::Format_BGR888;
        default: return QImage::Format_Invalid;
    }
}

}  // namespace

void InitGDIRenderer() {
    if (GGDIInSubType) return;
    RegisterInterfaceOnce(&IID_IKGDI, "GDI");
    GGDIInSubType = new TKNodeSubType({}, {&IID_IKGDI}, "-> GDI");
    GGDIOutSubType = new TKNodeSubType({&IID_IKGDI}, {}, "GDI ->");
    RegisterInterfaceOnce(&IID_IKGDILayer, "GDI Layer");
    GGDILayerInSubType = new TKNodeSubType({}, {&IID_IKGDILayer}, "-> GDI Layer");
    GGDILayerOutSubType = new TKNodeSubType({&IID_IKGDILayer}, {}, "GDI Layer ->");
}

void FinalizeGDIRenderer() {
    FreeSubType(GGDILayerOutSubType);
    FreeSubType(GGDILayerInSubType);
    FreeSubType(GGDIOutSubType);
    FreeSubType(GGDIInSubType);
}

bool DrawIntoTextureDC(TKex9DeviceTexture* Texture, const std::function<void(gdi::Canvas&)>& Draw,
                       bool& Released) {
    Released = true;
    if (!Texture || !Texture->Texture) return false;
    ComPtr<IDirect3DSurface9> level;
    if (FAILED(Texture->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()))) return false;
    HDC dc = nullptr;
    if (FAILED(level->GetDC(&dc)) || !dc) return false;
    const SurfaceDC* memory = SurfaceDCOf(dc);
    try {
        // The canvas writes 16- and 24-bit pixels back when it goes, before the release.
        gdi::Canvas canvas(memory->Bits, std::int32_t(memory->Width), std::int32_t(memory->Height), memory->Pitch,
                           CanvasFormat(memory->Format));
        Draw(canvas);
    } catch (...) {
        Released = SUCCEEDED(level->ReleaseDC(dc));
        throw;
    }
    Released = SUCCEEDED(level->ReleaseDC(dc));
    return true;
}

// ---------------------------------------------------------------------------- device

TKGDIDevice::TKGDIDevice() {
    D3DXMatrixIdentity(&Transform);
    SetSize(256, 256);
}

void TKGDIDevice::SetSize(std::int32_t AWidth, std::int32_t AHeight) {
    Width = AWidth;
    Height = AHeight;
    const double hw = (Width - 1) / 2.0, hh = (Height - 1) / 2.0;
    const double v[4][4] = {{hw, 0, 0, 0}, {0, -hh, 0, 0}, {0, 0, 1, 0}, {hw, hh, 0, 1}};
    std::copy(&v[0][0], &v[0][0] + 16, &FViewport[0][0]);
    Combine();
}

void TKGDIDevice::SetTransform(const D3DXMATRIX& Matrix) {
    Transform = Matrix;
    Combine();
}

void TKGDIDevice::Combine() {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += double(Transform.m[r][k]) * FViewport[k][c];
            FCombined[r][c] = sum;
        }
}

void TKGDIDevice::Clear(std::uint32_t Color) {
    if (!Canvas) return;
    Canvas->FillRect({0, 0, Width, Height}, Color);
}

void TKGDIDevice::ProjectXY(double X, double Y, std::int32_t& PixelX, std::int32_t& PixelY) const {
    const auto& c = FCombined;
    const double w = X * c[0][3] + Y * c[1][3] + c[3][3];
    PixelX = RoundPixel((X * c[0][0] + Y * c[1][0] + c[3][0]) / w);
    PixelY = RoundPixel((X * c[0][1] + Y * c[1][1] + c[3][1]) / w);
}

gdi::Point TKGDIDevice::ProjectPoint(double X, double Y) const {
    gdi::Point p;
    ProjectXY(X, Y, p.X, p.Y);
    return p;
}

// ---------------------------------------------------------------------------- renderer

void TKGDIRendererNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKRendererNode>(Self, Info, "Graphic Device Interface Window");
}

TKGDIRendererNode::TKGDIRendererNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKRendererNode(Class, ParentPatch, NodeId, GGDILayerInSubType) {
    Device.Canvas = &Bitmap;
    Device.SetSize(Bitmap.Width(), Bitmap.Height());
    ViewportTransformPin =
        TKNodePin::New(this, "Viewport Matrix Transformation", TKPinMethod(), KMethod(), KMethod(), cmpdInput,
                       GMatrixTransformInSubType, cmpsmSingle, KViewportTransformOrder);
    GDIOutPin = TKNodePin::New(this, "GDI Out", ZK_PIN_METHOD(this, TKGDIRendererNode, EvaluateGDIOut), KMethod(),
                               KMethod(), cmpdOutput, GGDIOutSubType, cmpsmSingle);
    ViewportManager = std::make_unique<TKTransformManager>(ViewportTransformPin);
}

void TKGDIRendererNode::Destroy() {
    if (IKGDIRendererWindow* window = GetGDIWindow()) window->SetBitmap(nullptr);
    ViewportManager.reset();
    TKRendererNode::Destroy();
}

bool TKGDIRendererNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKNGDITextureNode) {
        Obj = static_cast<IKNGDITextureNode*>(this);
        return true;
    }
    return TKRendererNode::Supports(Id, Obj);
}

void TKGDIRendererNode::EvaluateGDIOut(TKPin* Pin, std::int32_t, std::int32_t, std::int32_t) {
    Pin->SetEvaluated(true);
}

IKGDIRendererWindow* TKGDIRendererNode::GetGDIWindow() const {
    return dynamic_cast<IKGDIRendererWindow*>(Component);
}

void TKGDIRendererNode::CreateComponent(TKControlParent Parent) {
    TKRendererNode::CreateComponent(Parent);
    if (IKGDIRendererWindow* window = GetGDIWindow()) window->SetBitmap(&Bitmap);
}

void TKGDIRendererNode::EvaluateRenderer(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    if (!RenderEnabled || !ViewportManager) return;
    ViewportManager->Prepare(TKTransformManager::LinkedTransform(ViewportTransformPin), 0, 1, true);
    D3DXMATRIX m;
    ViewportManager->GetMatrix(0, m);
    Device.SetTransform(m);
    ViewportManager->Finish();
}

void TKGDIRendererNode::Render() {
    Device.SetSize(GetBackbufferWidth(), GetBackbufferHeight());
    DrawLayers(Device, false);
}

void TKGDIRendererNode::Present() {
    if (IKGDIRendererWindow* window = GetGDIWindow()) window->PaintBitmap();
}

void TKGDIRendererNode::SetBackbufferSize(std::int32_t AWidth, std::int32_t AHeight) {
    Bitmap.Resize(AWidth, AHeight);
    if (IKGDIRendererWindow* window = GetGDIWindow()) window->SetBitmap(&Bitmap);
}

void TKGDIRendererNode::DrawLayers(TKGDIDevice& ADevice, bool UseNodeTransform) {
    if (ClearEnabled) ADevice.Clear(BackgroundColor);
    if (UseNodeTransform) ADevice.SetTransform(Device.Transform);
    for (void* entry : Layers) {
        auto* layer = static_cast<IKGDILayer*>(entry);
        if (!layer) continue;
        try {
            layer->Draw(&ADevice);
        } catch (...) {
            std::string name;
            layer->GetName(name);
            LogErrorFmt("error in layer %s", name);
        }
    }
}

void TKGDIRendererNode::RenderToTexture(TKex9DeviceTexture* Texture) {
    if (!Texture) return;
    const TKex9TextureSettings& settings = Texture->Settings();
    const std::int32_t tw = settings.Width, th = settings.Height;
    if (!GivesDeviceContext(settings.Format) && GetWindow()) {
        // Copy path: last frame's bitmap into the texture's centre, converted.
        const QImage& image = Bitmap.Image();
        TKex9Picture picture;
        picture.Width = image.width();
        picture.Height = image.height();
        picture.Pitch = std::int32_t(image.bytesPerLine());
        picture.Format = D3DFMT_X8R8G8B8;
        picture.Bits = image.constBits();
        const RECT from{std::max<LONG>((picture.Width - tw) / 2, 0), std::max<LONG>((picture.Height - th) / 2, 0), -1,
                        -1};
        const RECT to{std::max<LONG>((tw - picture.Width) / 2, 0), std::max<LONG>((th - picture.Height) / 2, 0), -1,
                      -1};
        Texture->CopyFromBitmap(picture, &from, &to);
        return;
    }
    gdi::Canvas* own = Device.Canvas;
    bool released = true;
    bool drawn = false;
    try {
        drawn = DrawIntoTextureDC(
            Texture,
            [&](gdi::Canvas& Canvas) {
                Device.SetSize(tw, th);
                Device.Canvas = &Canvas;
                DrawLayers(Device, true);
            },
            released);
    } catch (...) {
        Device.Canvas = own;
        throw;
    }
    Device.Canvas = own;
    if (!drawn || !released) LogErrorFmt("%s", std::string(KTextureFailed));
}

}  // namespace zarn
