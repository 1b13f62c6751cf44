// The layer's one table of surface formats: sizes, kinds and what each format can be
// used for. Both backends and the root's format checks answer from it.
#pragma once

#include <span>

#include "platform/gfx/ex9/D3D9Types.h"

namespace zarn::ex9 {

// Usage bits of CheckDeviceFormat queries.
constexpr DWORD D3DUSAGE_QUERY_LEGACYBUMPMAP = 0x00008000;
constexpr DWORD D3DUSAGE_QUERY_SRGBREAD = 0x00010000;
constexpr DWORD D3DUSAGE_QUERY_FILTER = 0x00020000;
constexpr DWORD D3DUSAGE_QUERY_SRGBWRITE = 0x00040000;
constexpr DWORD D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING = 0x00080000;
constexpr DWORD D3DUSAGE_QUERY_VERTEXTEXTURE = 0x00100000;
constexpr DWORD D3DUSAGE_QUERY_WRAPANDMIP = 0x00200000;

enum FormatFlag : DWORD {
    fmfColor = 0x0001,         // a colour (or bump, luminance, alpha) format
    fmfDepth = 0x0002,         // a depth(-stencil) format
    fmfDisplay = 0x0004,       // a display-mode format
    fmfBackBuffer = 0x0008,    // allowed as back-buffer format
    fmfRenderTarget = 0x0010,  // can be rendered to
    fmfTexture = 0x0020,       // 2D and cube textures
    fmfVolume = 0x0040,        // volume textures
    fmfLockable = 0x0080,      // depth formats that can be locked
    fmfCompressed = 0x0100,    // 4 x 4 blocks
    fmfPadding = 0x0200,       // X formats: padding bits read back as ones
    fmfAutoGen = 0x0400,       // mip levels can be generated
    fmfSrgb = 0x0800,          // 8 bits per colour channel
    fmfBuffer = 0x1000,        // vertex and index data
};

struct FormatInfo {
    D3DFORMAT Format;
    const char* Name;
    BYTE BytesPerBlock;  // bytes of one pixel, or of one 4 x 4 block when compressed
    BYTE DepthBits;
    BYTE StencilBits;
    DWORD Flags;
};

// Every format the layer knows, in table order.
std::span<const FormatInfo> AllFormats();
// The entry of a format, or null for codes the layer does not know.
const FormatInfo* FindFormat(D3DFORMAT format);
bool HasFormatFlag(D3DFORMAT format, DWORD flag);

// Bytes per row and per picture of a tightly packed surface (compressed formats count
// rows of blocks).
UINT FormatPitch(D3DFORMAT format, UINT width);
UINT FormatRows(D3DFORMAT format, UINT height);
uint64_t FormatBytes(D3DFORMAT format, UINT width, UINT height);

// Writes Color converted to Format into one pixel at pDest; false for formats without
// a plain colour encoding (compressed, YUV, bump, depth).
bool PackColor(D3DFORMAT format, D3DCOLOR color, void* pDest);
// Reads one pixel of Format as a colour (padding and missing alpha read as 0xFF).
bool UnpackColor(D3DFORMAT format, const void* pSource, D3DCOLOR& color);
// Sets the padding bits of X formats to ones in a block of rows.
void FillPaddingBits(D3DFORMAT format, void* pBits, INT pitch, UINT width, UINT height);

// Is AdapterFormat a display-mode format; can BackBufferFormat be presented on it.
bool IsDisplayFormat(D3DFORMAT format);
bool BackBufferMatchesDisplay(D3DFORMAT displayFormat, D3DFORMAT backBufferFormat);

}  // namespace zarn::ex9
