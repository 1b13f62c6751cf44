#include "platform/gfx/ex9x/D3DX9Line.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/Programs.h"
#include "platform/gfx/ex9/detail/Core.h"
#include "platform/gfx/ex9/detail/StateStore.h"

namespace zarn::ex9 {

namespace {

constexpr float KMinPatternScale = 1.0f / 64;

const char* const KLineVertexGlsl =
    "#version 330\n"
    "layout(location = 0) in vec4 a_Position;\n"
    "layout(location = 2) in vec4 a_Color0;\n"
    "layout(location = 4) in vec4 a_Tex0;\n"
    "out vec4 v_LineColor;\n"
    "out vec2 v_LinePlace;\n";

const char* const KLineVertexMain =
    "void main() {\n"
    "    gl_Position = vec4(a_Position.xyz, 1.0);\n"
    "    v_LineColor = a_Color0;\n"
    "    v_LinePlace = a_Tex0.xy;\n"
    "    ex9_Epilogue();\n"
    "}\n";

// v_LinePlace: pixels along the line, pixels across it from its middle.
const char* const KLinePixelGlsl =
    "#version 330\n"
    "in vec4 v_LineColor;\n"
    "in vec2 v_LinePlace;\n"
    "layout(std140) uniform ex9LineParams {\n"
    "    uint u_Pattern;\n"
    "    float u_PatternScale;\n"
    "    float u_HalfWidth;\n"
    "    float u_Antialias;\n"
    "};\n"
    "layout(location = 0) out vec4 o_Color;\n"
    "void main() {\n"
    "    uint step = uint(mod(floor(v_LinePlace.x / u_PatternScale), 32.0));\n"
    "    if (((u_Pattern >> step) & 1u) == 0u) discard;\n"
    "    float alpha = v_LineColor.a;\n"
    "    if (u_Antialias > 0.5) alpha *= clamp(u_HalfWidth + 0.5 - abs(v_LinePlace.y), 0.0, 1.0);\n"
    "    o_Color = vec4(v_LineColor.rgb, alpha);\n"
    "}\n";

struct LineParams {
    std::uint32_t Pattern;
    float PatternScale;
    float HalfWidth;
    float Antialias;
};

struct LineVertex {
    float X, Y, Z;
    D3DCOLOR Color;
    float Along, Across;
};
constexpr DWORD KLineFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE2(0);

// A vertex on the viewport: pixels (y down) and depth; Valid false ends the run.
struct ScreenPoint {
    float X, Y, Z;
    bool Valid;
};

class Line final : public ID3DXLine {
public:
    explicit Line(IDirect3DDevice9* device) : FDevice(device) {
        if (FDevice) FDevice->AddRef();
    }
    ~Line() override {
        FProgram = nullptr;
        if (FDevice) FDevice->Release();
    }

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
        if (!ppvObject) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ID3DXLine) {
            *ppvObject = static_cast<ID3DXLine*>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++FRefs; }
    ULONG Release() override {
        const ULONG left = --FRefs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        if (!ppDevice) return D3DERR_INVALIDCALL;
        *ppDevice = FDevice;
        if (FDevice) FDevice->AddRef();
        return D3D_OK;
    }

    HRESULT Begin() override {
        if (FInBegin) return D3DERR_INVALIDCALL;
        if (!FDevice) return D3DERR_INVALIDCALL;
        if (!FProgram) {
            const std::string vertex = std::string(KLineVertexGlsl) + kVertexEpilogueGlsl + KLineVertexMain;
            const EX9_PROGRAM_DESC desc{vertex.c_str(), KLinePixelGlsl, "", "ex9LineParams"};
            IEx9Program* program = nullptr;
            const HRESULT hr = Ex9CreateProgram(FDevice, &desc, &program);
            if (FAILED(hr)) return hr;
            FProgram = ComPtr<IEx9Program>::Attach(program);
        }
        FDevice->GetFVF(&FSavedFVF);
        FDevice->GetVertexDeclaration(FSavedDeclaration.ReleaseAndGetAddressOf());
        Ex9GetProgram(FDevice, FSavedProgram.ReleaseAndGetAddressOf());
        // Saved as a state block would: from the device's own record, which a pure device
        // keeps too but does not answer through GetRenderState.
        detail::DeviceCore* core = detail::AsDevice(FDevice);
        if (!core) return D3DERR_INVALIDCALL;
        for (std::size_t i = 0; i < std::size(KSavedStates); ++i)
            FSaved[i] = core->State().RenderStates[KSavedStates[i]];
        FDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        FDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FAntialias ? BOOL(1) : FSaved[1]);
        if (FAntialias) {
            FDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            FDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        }
        Ex9SetProgram(FDevice, FProgram.Get());
        FInBegin = true;
        return D3D_OK;
    }

    HRESULT End() override {
        if (!FInBegin) return D3DERR_INVALIDCALL;
        FInBegin = false;
        Ex9SetProgram(FDevice, FSavedProgram.Get());
        for (std::size_t i = 0; i < std::size(KSavedStates); ++i)
            FDevice->SetRenderState(KSavedStates[i], FSaved[i]);
        if (FSavedDeclaration)
            FDevice->SetVertexDeclaration(FSavedDeclaration.Get());
        else
            FDevice->SetFVF(FSavedFVF);
        FSavedProgram = nullptr;
        FSavedDeclaration = nullptr;
        return D3D_OK;
    }

    HRESULT Draw(const D3DXVECTOR2* pVertexList, DWORD dwVertexListCount, D3DCOLOR Color) override {
        if (!pVertexList && dwVertexListCount > 0) return D3DERR_INVALIDCALL;
        FPoints.clear();
        for (DWORD i = 0; i < dwVertexListCount; ++i)
            FPoints.push_back({pVertexList[i].x, pVertexList[i].y, 0, true});
        return DrawPoints(Color);
    }

    HRESULT DrawTransform(const D3DXVECTOR3* pVertexList, DWORD dwVertexListCount,
                          const D3DXMATRIX* pTransform, D3DCOLOR Color) override {
        if ((!pVertexList && dwVertexListCount > 0) || !pTransform || !FDevice) return D3DERR_INVALIDCALL;
        D3DVIEWPORT9 viewport{};
        if (FAILED(FDevice->GetViewport(&viewport)) || viewport.Width == 0 || viewport.Height == 0)
            return D3DERR_INVALIDCALL;
        const float w = float(viewport.Width), h = float(viewport.Height);
        const D3DMATRIX& m = *pTransform;
        FPoints.clear();
        for (DWORD i = 0; i < dwVertexListCount; ++i) {
            const D3DXVECTOR3& v = pVertexList[i];
            const float cx = v.x * m._11 + v.y * m._21 + v.z * m._31 + m._41;
            const float cy = v.x * m._12 + v.y * m._22 + v.z * m._32 + m._42;
            const float cz = v.x * m._13 + v.y * m._23 + v.z * m._33 + m._43;
            const float cw = v.x * m._14 + v.y * m._24 + v.z * m._34 + m._44;
            if (!(cw > 0) || !std::isfinite(cx / cw) || !std::isfinite(cy / cw)) {
                FPoints.push_back({0, 0, 0, false});
                continue;
            }
            FPoints.push_back({(cx / cw + 1) / 2 * w, (1 - cy / cw) / 2 * h, cz / cw, true});
        }
        return DrawPoints(Color);
    }

    HRESULT SetPattern(DWORD dwPattern) override {
        FPattern = dwPattern;
        return D3D_OK;
    }
    DWORD GetPattern() override { return FPattern; }
    HRESULT SetPatternScale(float fPatternScale) override {
        FPatternScale = std::isfinite(fPatternScale) ? std::max(fPatternScale, KMinPatternScale) : 1.0f;
        return D3D_OK;
    }
    float GetPatternScale() override { return FPatternScale; }
    HRESULT SetWidth(float fWidth) override {
        FWidth = std::isfinite(fWidth) ? std::max(fWidth, 0.0f) : 1.0f;
        return D3D_OK;
    }
    float GetWidth() override { return FWidth; }
    HRESULT SetAntialias(BOOL bAntialias) override {
        FAntialias = bAntialias != 0;
        return D3D_OK;
    }
    BOOL GetAntialias() override { return FAntialias ? 1 : 0; }
    HRESULT OnLostDevice() override { return D3D_OK; }
    HRESULT OnResetDevice() override { return D3D_OK; }

private:
    static constexpr D3DRENDERSTATETYPE KSavedStates[] = {D3DRS_CULLMODE, D3DRS_ALPHABLENDENABLE,
                                                          D3DRS_SRCBLEND, D3DRS_DESTBLEND};

    // FPoints (viewport pixels) as quads, drawn in one call.
    HRESULT DrawPoints(D3DCOLOR Color) {
        if (!FDevice) return D3DERR_INVALIDCALL;
        D3DVIEWPORT9 viewport{};
        if (FAILED(FDevice->GetViewport(&viewport)) || viewport.Width == 0 || viewport.Height == 0)
            return D3DERR_INVALIDCALL;
        const float w = float(viewport.Width), h = float(viewport.Height);
        const float half = FWidth / 2;
        const float reach = half + (FAntialias ? 1.0f : 0.0f);
        auto toVertex = [&](float x, float y, float z, float along, float across) {
            return LineVertex{x / w * 2 - 1, 1 - y / h * 2, z, Color, along, across};
        };
        FVertices.clear();
        float along = 0;
        for (std::size_t i = 1; i < FPoints.size(); ++i) {
            const ScreenPoint& a = FPoints[i - 1];
            const ScreenPoint& b = FPoints[i];
            if (!a.Valid || !b.Valid) continue;
            const float dx = b.X - a.X, dy = b.Y - a.Y;
            const float length = std::sqrt(dx * dx + dy * dy);
            if (!(length > 0) || !std::isfinite(length)) continue;
            const float nx = -dy / length * reach, ny = dx / length * reach;
            const LineVertex a0 = toVertex(a.X + nx, a.Y + ny, a.Z, along, reach);
            const LineVertex a1 = toVertex(a.X - nx, a.Y - ny, a.Z, along, -reach);
            const LineVertex b0 = toVertex(b.X + nx, b.Y + ny, b.Z, along + length, reach);
            const LineVertex b1 = toVertex(b.X - nx, b.Y - ny, b.Z, along + length, -reach);
            FVertices.insert(FVertices.end(), {a0, a1, b0, b0, a1, b1});
            along += length;
        }
        if (FVertices.empty()) return D3D_OK;
        const bool bracket = !FInBegin;
        if (bracket) {
            const HRESULT hr = Begin();
            if (FAILED(hr)) return hr;
        }
        const LineParams params{FPattern, FPatternScale, half, FAntialias ? 1.0f : 0.0f};
        HRESULT hr = FProgram->SetBlockData(1, &params, sizeof params);
        if (SUCCEEDED(hr)) hr = FDevice->SetFVF(KLineFVF);
        if (SUCCEEDED(hr))
            hr = FDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(FVertices.size() / 3), FVertices.data(),
                                          sizeof(LineVertex));
        if (bracket) End();
        return hr;
    }

    std::atomic<ULONG> FRefs{1};
    IDirect3DDevice9* FDevice;
    ComPtr<IEx9Program> FProgram;
    DWORD FPattern = 0xFFFFFFFF;
    float FPatternScale = 1;
    float FWidth = 1;
    bool FAntialias = false;
    bool FInBegin = false;
    DWORD FSavedFVF = 0;
    ComPtr<IDirect3DVertexDeclaration9> FSavedDeclaration;
    ComPtr<IEx9Program> FSavedProgram;
    DWORD FSaved[4] = {};
    std::vector<ScreenPoint> FPoints;
    std::vector<LineVertex> FVertices;
};

}  // namespace

HRESULT D3DXCreateLine(IDirect3DDevice9* pDevice, ID3DXLine** ppLine) {
    if (!pDevice || !ppLine) return D3DERR_INVALIDCALL;
    *ppLine = new Line(pDevice);
    return D3D_OK;
}

}  // namespace zarn::ex9
