// Info (EX9.Texture) reports size, level count, pixel format and resource type of every
// slice of a linked texture; Pipet (EX9.Texture) reads pixel colours at normalized
// positions, one pixel or the average of a box around it. Both read the texture on the
// device their "Device" input chooses, after asking it to bring itself up to date.
//
// Pipet reads textures the CPU can lock (managed, system-memory and dynamic textures)
// directly and render targets through a system-memory copy; other default-pool textures
// (a FileTexture's, for example) give no colour. Pixels are addressed in bytes, so 8-,
// 16-, 24-, 32- and 64-bit formats all read the right column.
//
// GUI thread only.
#pragma once

#include <cstdint>

#include "nodes/ex9/texture/TextureNodeBases.h"
#include "platform/gfx/ex9/D3D9.h"
#include "utils/ColorUtils.h"

namespace zarn {

class TKStringPin;

class TKex9TextureInfoNode : public TKex9TextureSinkNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Info"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9TextureInfoNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void InfoEvaluate(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDiffValuePin* LevelPin;
    TKValuePin* WidthPin;
    TKValuePin* HeightPin;
    TKValuePin* DepthPin;
    TKValuePin* LevelsPin;
    TKStringPin* FormatPin;
    TKStringPin* TypePin;

private:
    void ReadSlice(std::int32_t Slice, ex9::IDirect3DBaseTexture9* Texture);
};

// The colour of the pixel at (X, Y) (0..1 across the picture, Y = 1 the bottom row) of a
// locked picture; with HalfWidth or HalfHeight above 0 the average over the box of
// (2 HalfWidth + 1) x (2 HalfHeight + 1) pixels around it, counting only pixels inside.
// Channels follow the format's bit counts (padding bits read as alpha); a format
// without alpha reads alpha 1.
TKColor ReadPixelColor(const ex9::D3DLOCKED_RECT& Locked, ex9::D3DFORMAT Format, std::int32_t Width,
                       std::int32_t Height, double X, double Y, std::int32_t HalfWidth, std::int32_t HalfHeight);

class TKex9PipetNode : public TKex9TextureSinkNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Pipet"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9PipetNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    // Points (the larger slice count of "X" and "Y", 0 when either has none) times the
    // texture's slices.
    std::int32_t CalcSliceCount() override;
    void PipetEvaluate(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* XPin;
    TKValuePin* YPin;
    TKValuePin* WidthPin;
    TKValuePin* HeightPin;
    TKValuePin* ForceRefreshPin;
    TKColorPin* ColorPin;
    std::int32_t PointCount = 0;

private:
    // Level 0 of Texture readable by the CPU: Texture itself or a system-memory copy of
    // a render target; null when it cannot be read.
    ex9::ComPtr<ex9::IDirect3DTexture9> Readable(ex9::IDirect3DTexture9* Texture, const ex9::D3DSURFACE_DESC& Desc);
    void ReadPixels(ex9::IDirect3DTexture9* Texture, const ex9::D3DSURFACE_DESC& Desc, std::int32_t FirstSlice);
};

}  // namespace zarn
