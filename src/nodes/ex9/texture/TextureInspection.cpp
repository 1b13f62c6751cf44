#include "nodes/ex9/texture/TextureInspection.h"

#include <algorithm>
#include <cstring>

#include "core/pins/StringPin.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9x/D3DX9Tex.h"
#include "utils/MathUtils.h"

namespace zarn {

using namespace ex9;

// ---------------------------------------------------------------------------
// Info

void TKex9TextureInfoNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Get dimensions and format of a texture");
}

TKex9TextureInfoNode::TKex9TextureInfoNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9TextureSinkNodeBase(Class, ParentPatch, NodeId) {
    TextureIn = NewTextureIn(cmpsmNode);
    LevelPin = TKDiffValuePin::New(this, "Level", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmNode);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKex9TextureInfoNode, InfoEvaluate);
    WidthPin = TKValuePin::New(this, "Width", evaluate, cmpdOutput, GValueInteger, cmpsmNode);
    HeightPin = TKValuePin::New(this, "Height", evaluate, cmpdOutput, GValueInteger, cmpsmNode);
    DepthPin = TKValuePin::New(this, "Depth", evaluate, cmpdOutput, GValueInteger, cmpsmNode);
    LevelsPin = TKValuePin::New(this, "Levels", evaluate, cmpdOutput, GValueInteger, cmpsmNode);
    FormatPin = TKStringPin::New(this, "Format", evaluate, cmpdOutput, StringTypeLib()->SingleLine, cmpsmNode);
    TypePin = TKStringPin::New(this, "Type", evaluate, cmpdOutput, StringTypeLib()->SingleLine, cmpsmNode);
}

void TKex9TextureInfoNode::InfoEvaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    // The device first: the inputs then evaluate with it attached.
    UpdateDevicePin();
    UpdateAllInputs();
    if (!Upstream) {
        for (std::int32_t i = 0; i < SliceCount; ++i) {
            for (TKValuePin* pin : {WidthPin, HeightPin, DepthPin, LevelsPin}) pin->SetValue(i, 0);
            FormatPin->SetString(i, "nil");
            TypePin->SetString(i, "nil");
        }
    } else {
        if (CurrentDevice) Upstream->UpdateForDevice(CurrentDevice);
        for (std::int32_t i = 0; i < SliceCount; ++i) {
            if (!TextureIn->IsSliceChanged(i)) continue;
            ReadSlice(i, UpstreamTexture(i).Get());
        }
    }
    OutputsRangeUpdated(From, To);
    for (TKPin* pin : std::initializer_list<TKPin*>{WidthPin, HeightPin, DepthPin, LevelsPin, FormatPin, TypePin})
        pin->MarkAllSlicesChanged();
}

void TKex9TextureInfoNode::ReadSlice(std::int32_t Slice, IDirect3DBaseTexture9* Texture) {
    const auto write = [&](UINT Width, UINT Height, UINT Depth, UINT Levels, D3DFORMAT Format, const char* Type) {
        WidthPin->SetValue(Slice, Width);
        HeightPin->SetValue(Slice, Height);
        DepthPin->SetValue(Slice, Depth);
        LevelsPin->SetValue(Slice, Levels);
        FormatPin->SetString(Slice, Format == D3DFMT_UNKNOWN ? std::string("nil") : D3DFormatToDescription(Format));
        TypePin->SetString(Slice, Type);
    };
    if (!Texture) {
        write(0, 0, 0, 0, D3DFMT_UNKNOWN, "nil");
        return;
    }
    const UINT level = UINT(std::max(LevelPin->GetInteger(Slice), 0));
    switch (Texture->GetType()) {
        case D3DRTYPE_TEXTURE: {
            D3DSURFACE_DESC desc{};
            if (SUCCEEDED(static_cast<IDirect3DTexture9*>(Texture)->GetLevelDesc(level, &desc)))
                write(desc.Width, desc.Height, 0, Texture->GetLevelCount(), desc.Format, "Texture");
            break;
        }
        case D3DRTYPE_VOLUMETEXTURE: {
            D3DVOLUME_DESC desc{};
            if (SUCCEEDED(static_cast<IDirect3DVolumeTexture9*>(Texture)->GetLevelDesc(level, &desc)))
                write(desc.Width, desc.Height, desc.Depth, Texture->GetLevelCount(), desc.Format, "Volume Texture");
            break;
        }
        case D3DRTYPE_CUBETEXTURE: {
            D3DSURFACE_DESC desc{};
            if (SUCCEEDED(static_cast<IDirect3DCubeTexture9*>(Texture)->GetLevelDesc(level, &desc)))
                write(desc.Width, desc.Height, 0, Texture->GetLevelCount(), desc.Format, "Cube Texture");
            break;
        }
        default: break;
    }
}

// ---------------------------------------------------------------------------
// Pipet

TKColor ReadPixelColor(const D3DLOCKED_RECT& Locked, D3DFORMAT Format, std::int32_t Width, std::int32_t Height,
                       double X, double Y, std::int32_t HalfWidth, std::int32_t HalfHeight) {
    int bits[4] = {0, 0, 0, 0};  // alpha, red, green, blue
    D3DFormatChannelBits(Format, bits[0], bits[1], bits[2], bits[3]);
    const int bytes = std::clamp(D3DFormatBytesPerPixel(Format, 4), 1, 8);
    std::uint64_t masks[4];
    for (int c = 0; c < 4; ++c)
        masks[c] = bits[c] <= 0 ? 255 : bits[c] >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits[c]) - 1;
    const bool hasAlpha = bits[0] > 0;
    const int shifts[4] = {bits[1] + bits[2] + bits[3], bits[2] + bits[3], bits[3], 0};
    const auto pixel = [&](std::int32_t Px, std::int32_t Py, double* Sums) {
        std::uint64_t word = 0;
        std::memcpy(&word, static_cast<const BYTE*>(Locked.pBits) + std::ptrdiff_t(Py) * Locked.Pitch +
                               std::ptrdiff_t(Px) * bytes,
                    std::size_t(bytes));
        for (int c = 0; c < 4; ++c) Sums[c] += double(shifts[c] < 64 ? (word >> shifts[c]) & masks[c] : 0);
    };
    const auto coordinate = [](double V, std::int32_t Size) {
        const double v = std::isnan(V) ? 0.0 : std::clamp(V, 0.0, 1.0);
        return std::clamp(RoundHalfUp(v * (Size - 1)), 0, Size - 1);
    };
    const std::int32_t x = coordinate(X, Width), y = coordinate(Y, Height);
    double sums[4] = {0, 0, 0, 0};
    double count = 0;
    const std::int64_t w = std::max(HalfWidth, 0), h = std::max(HalfHeight, 0);
    for (std::int64_t py = std::max<std::int64_t>(y - h, 0); py <= std::min<std::int64_t>(y + h, Height - 1); ++py)
        for (std::int64_t px = std::max<std::int64_t>(x - w, 0); px <= std::min<std::int64_t>(x + w, Width - 1); ++px) {
            pixel(std::int32_t(px), std::int32_t(py), sums);
            ++count;
        }
    if (count == 0) return TKColor{0, 0, 0, 1};
    const auto channel = [&](int C) { return sums[C] / double(masks[C]) / count; };
    return TKColor{channel(1), channel(2), channel(3), hasAlpha ? channel(0) : 1.0};
}

void TKex9PipetNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Get the color of the specified pixel");
}

TKex9PipetNode::TKex9PipetNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9TextureSinkNodeBase(Class, ParentPatch, NodeId) {
    TextureIn = NewTextureIn(cmpsmOwn);
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueNormalized, cmpsmOwn);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueNormalized, cmpsmOwn);
    WidthPin = TKValuePin::New(this, "Width", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
    HeightPin = TKValuePin::New(this, "Height", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
    ForceRefreshPin = TKValuePin::New(this, "Force Refresh", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    ForceRefreshPin->SetEntryVisibility(0, 2);
    ColorPin = TKColorPin::New(this, "Color", ZK_PIN_METHOD(this, TKex9PipetNode, PipetEvaluate), cmpdOutput,
                               GColorBlackAlpha, cmpsmNode);
}

std::int32_t TKex9PipetNode::CalcSliceCount() {
    const std::int32_t x = XPin->SliceCount, y = YPin->SliceCount;
    PointCount = x == 0 || y == 0 ? 0 : std::max(x, y);
    // A product of two counts passes 32 bits (70,000 points of 70,000 textures).
    return ClampedSliceCount(this, std::int64_t{PointCount} * TextureIn->SliceCount);
}

void TKex9PipetNode::PipetEvaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    UpdateDevicePin();
    UpdateAllInputs();
    if (!Upstream || !CurrentDevice) return;
    Upstream->UpdateForDevice(CurrentDevice);
    // A clamped count ends with the last texture whose first point it holds.
    for (std::int32_t t = 0; t < TextureIn->SliceCount && std::int64_t{t} * PointCount < SliceCount; ++t) {
        if (!TextureIn->IsSliceChanged(t) && !ForceRefreshPin->GetBoolean(t)) continue;
        const ComPtr<IDirect3DBaseTexture9> base = UpstreamTexture(t);
        if (!base || base->GetType() != D3DRTYPE_TEXTURE) return;
        auto* texture = static_cast<IDirect3DTexture9*>(base.Get());
        D3DSURFACE_DESC desc{};
        if (FAILED(texture->GetLevelDesc(0, &desc))) break;
        const ComPtr<IDirect3DTexture9> readable = Readable(texture, desc);
        if (!readable) break;
        ReadPixels(readable.Get(), desc, static_cast<std::int32_t>(std::int64_t{t} * PointCount));
    }
    OutputsRangeUpdated(0, std::max(SliceCount - 1, 0));
}

ComPtr<IDirect3DTexture9> TKex9PipetNode::Readable(IDirect3DTexture9* Texture, const D3DSURFACE_DESC& Desc) {
    if (Desc.Pool != D3DPOOL_DEFAULT || (Desc.Usage & D3DUSAGE_DYNAMIC)) return ComPtr<IDirect3DTexture9>(Texture);
    ComPtr<IDirect3DDevice9> device;
    ComPtr<IDirect3DTexture9> copy;
    ComPtr<IDirect3DSurface9> from, to;
    if (FAILED(Texture->GetDevice(device.ReleaseAndGetAddressOf())) ||
        FAILED(D3DXCreateTexture(device.Get(), Desc.Width, Desc.Height, 1, 0, Desc.Format, D3DPOOL_SYSTEMMEM,
                                 copy.ReleaseAndGetAddressOf())) ||
        FAILED(Texture->GetSurfaceLevel(0, from.ReleaseAndGetAddressOf())) ||
        FAILED(copy->GetSurfaceLevel(0, to.ReleaseAndGetAddressOf())) ||
        FAILED(device->GetRenderTargetData(from.Get(), to.Get())))
        return nullptr;
    return copy;
}

void TKex9PipetNode::ReadPixels(IDirect3DTexture9* Texture, const D3DSURFACE_DESC& Desc, std::int32_t FirstSlice) {
    D3DLOCKED_RECT locked{};
    if (FAILED(Texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return;
    const std::int32_t halfWidth = WidthPin->GetInteger(0), halfHeight = HeightPin->GetInteger(0);
    const std::int32_t points = static_cast<std::int32_t>(std::min<std::int64_t>(PointCount, std::int64_t{SliceCount} - FirstSlice));
    for (std::int32_t k = 0; k < points; ++k)
        ColorPin->SetColor(FirstSlice + k, ReadPixelColor(locked, Desc.Format, std::int32_t(Desc.Width),
                                                          std::int32_t(Desc.Height), XPin->GetValue(k),
                                                          YPin->GetValue(k), halfWidth, halfHeight));
    Texture->UnlockRect(0);
}

}  // namespace zarn
