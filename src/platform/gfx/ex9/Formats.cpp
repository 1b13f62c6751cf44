#include "platform/gfx/ex9/Formats.h"

#include <cstring>

namespace zarn::ex9 {

namespace {

constexpr DWORD kPlainTexture = fmfColor | fmfTexture | fmfVolume;
constexpr DWORD kTarget = kPlainTexture | fmfRenderTarget | fmfAutoGen;

constexpr FormatInfo kFormats[] = {
    {D3DFMT_R8G8B8, "R8G8B8", 3, 0, 0, kPlainTexture | fmfAutoGen | fmfSrgb},
    {D3DFMT_A8R8G8B8, "A8R8G8B8", 4, 0, 0, kTarget | fmfBackBuffer | fmfSrgb},
    {D3DFMT_X8R8G8B8, "X8R8G8B8", 4, 0, 0, kTarget | fmfBackBuffer | fmfDisplay | fmfPadding | fmfSrgb},
    {D3DFMT_R5G6B5, "R5G6B5", 2, 0, 0, kTarget | fmfBackBuffer | fmfDisplay},
    {D3DFMT_X1R5G5B5, "X1R5G5B5", 2, 0, 0, kTarget | fmfBackBuffer | fmfDisplay | fmfPadding},
    {D3DFMT_A1R5G5B5, "A1R5G5B5", 2, 0, 0, kTarget | fmfBackBuffer},
    {D3DFMT_A4R4G4B4, "A4R4G4B4", 2, 0, 0, kTarget},
    {D3DFMT_R3G3B2, "R3G3B2", 1, 0, 0, kPlainTexture},
    {D3DFMT_A8, "A8", 1, 0, 0, kPlainTexture},
    {D3DFMT_A8R3G3B2, "A8R3G3B2", 2, 0, 0, kPlainTexture},
    {D3DFMT_X4R4G4B4, "X4R4G4B4", 2, 0, 0, kTarget | fmfPadding},
    {D3DFMT_A2B10G10R10, "A2B10G10R10", 4, 0, 0, kTarget},
    {D3DFMT_A8B8G8R8, "A8B8G8R8", 4, 0, 0, kTarget | fmfSrgb},
    {D3DFMT_X8B8G8R8, "X8B8G8R8", 4, 0, 0, kTarget | fmfPadding | fmfSrgb},
    {D3DFMT_G16R16, "G16R16", 4, 0, 0, kTarget},
    {D3DFMT_A2R10G10B10, "A2R10G10B10", 4, 0, 0, kTarget | fmfBackBuffer | fmfDisplay},
    {D3DFMT_A16B16G16R16, "A16B16G16R16", 8, 0, 0, kTarget},
    {D3DFMT_A8P8, "A8P8", 2, 0, 0, fmfColor},
    {D3DFMT_P8, "P8", 1, 0, 0, fmfColor},
    {D3DFMT_L8, "L8", 1, 0, 0, kPlainTexture},
    {D3DFMT_A8L8, "A8L8", 2, 0, 0, kPlainTexture},
    {D3DFMT_A4L4, "A4L4", 1, 0, 0, kPlainTexture},
    {D3DFMT_V8U8, "V8U8", 2, 0, 0, kPlainTexture},
    {D3DFMT_L6V5U5, "L6V5U5", 2, 0, 0, kPlainTexture},
    {D3DFMT_X8L8V8U8, "X8L8V8U8", 4, 0, 0, kPlainTexture},
    {D3DFMT_Q8W8V8U8, "Q8W8V8U8", 4, 0, 0, kPlainTexture},
    {D3DFMT_V16U16, "V16U16", 4, 0, 0, kPlainTexture},
    {D3DFMT_A2W10V10U10, "A2W10V10U10", 4, 0, 0, kPlainTexture},
    {D3DFMT_UYVY, "UYVY", 2, 0, 0, fmfColor | fmfTexture},
    {D3DFMT_R8G8_B8G8, "R8G8_B8G8", 2, 0, 0, fmfColor},
    {D3DFMT_YUY2, "YUY2", 2, 0, 0, fmfColor | fmfTexture},
    {D3DFMT_G8R8_G8B8, "G8R8_G8B8", 2, 0, 0, fmfColor},
    {D3DFMT_DXT1, "DXT1", 8, 0, 0, kPlainTexture | fmfCompressed},
    {D3DFMT_DXT2, "DXT2", 16, 0, 0, kPlainTexture | fmfCompressed},
    {D3DFMT_DXT3, "DXT3", 16, 0, 0, kPlainTexture | fmfCompressed},
    {D3DFMT_DXT4, "DXT4", 16, 0, 0, kPlainTexture | fmfCompressed},
    {D3DFMT_DXT5, "DXT5", 16, 0, 0, kPlainTexture | fmfCompressed},
    {D3DFMT_D16_LOCKABLE, "D16_LOCKABLE", 2, 16, 0, fmfDepth | fmfLockable},
    {D3DFMT_D32, "D32", 4, 32, 0, fmfDepth},
    {D3DFMT_D15S1, "D15S1", 2, 15, 1, fmfDepth},
    {D3DFMT_D24S8, "D24S8", 4, 24, 8, fmfDepth},
    {D3DFMT_D24X8, "D24X8", 4, 24, 0, fmfDepth},
    {D3DFMT_D24X4S4, "D24X4S4", 4, 24, 4, fmfDepth},
    {D3DFMT_D16, "D16", 2, 16, 0, fmfDepth},
    {D3DFMT_D32F_LOCKABLE, "D32F_LOCKABLE", 4, 32, 0, fmfDepth | fmfLockable},
    {D3DFMT_D24FS8, "D24FS8", 4, 24, 8, fmfDepth},
    {D3DFMT_L16, "L16", 2, 0, 0, kPlainTexture},
    {D3DFMT_VERTEXDATA, "VERTEXDATA", 0, 0, 0, fmfBuffer},
    {D3DFMT_INDEX16, "INDEX16", 2, 0, 0, fmfBuffer},
    {D3DFMT_INDEX32, "INDEX32", 4, 0, 0, fmfBuffer},
    {D3DFMT_Q16W16V16U16, "Q16W16V16U16", 8, 0, 0, kPlainTexture},
    {D3DFMT_MULTI2_ARGB8, "MULTI2_ARGB8", 4, 0, 0, fmfColor},
    {D3DFMT_R16F, "R16F", 2, 0, 0, kTarget},
    {D3DFMT_G16R16F, "G16R16F", 4, 0, 0, kTarget},
    {D3DFMT_A16B16G16R16F, "A16B16G16R16F", 8, 0, 0, kTarget},
    {D3DFMT_R32F, "R32F", 4, 0, 0, kTarget},
    {D3DFMT_G32R32F, "G32R32F", 8, 0, 0, kTarget},
    {D3DFMT_A32B32G32R32F, "A32B32G32R32F", 16, 0, 0, kTarget},
    {D3DFMT_CxV8U8, "CxV8U8", 2, 0, 0, kPlainTexture},
};

DWORD Expand(DWORD value, int bits) {
    // Scales a bits-wide channel to 8 bits by repeating its high bits.
    if (bits >= 8) return value >> (bits - 8);
    DWORD v = value << (8 - bits);
    for (int shift = bits; shift < 8; shift += bits) v |= v >> shift;
    return v & 0xFF;
}

DWORD Channel(D3DCOLOR c, int shift, int bits) {
    DWORD v8 = (c >> shift) & 0xFF;
    return bits >= 8 ? v8 : (v8 >> (8 - bits));
}

uint16_t FloatToHalf(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    uint32_t sign = (x >> 16) & 0x8000;
    int exponent = int((x >> 23) & 0xFF) - 127 + 15;
    uint32_t mantissa = x & 0x7FFFFF;
    if (exponent <= 0) return uint16_t(sign);  // values in 0..1 never need denormals here
    if (exponent >= 31) return uint16_t(sign | 0x7C00);
    return uint16_t(sign | (uint32_t(exponent) << 10) | (mantissa >> 13));
}

float HalfToFloat(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exponent = (h >> 10) & 0x1F;
    uint32_t mantissa = h & 0x3FF;
    uint32_t x;
    if (exponent == 0)
        x = sign;
    else if (exponent == 31)
        x = sign | 0x7F800000 | (mantissa << 13);
    else
        x = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
    float f;
    std::memcpy(&f, &x, 4);
    return f;
}

DWORD FloatToByte(float f) {
    if (!(f > 0)) return 0;
    if (f >= 1) return 255;
    return DWORD(f * 255.0f + 0.5f);
}

}  // namespace

std::span<const FormatInfo> AllFormats() { return kFormats; }

const FormatInfo* FindFormat(D3DFORMAT format) {
    for (const FormatInfo& f : kFormats)
        if (f.Format == format) return &f;
    return nullptr;
}

bool HasFormatFlag(D3DFORMAT format, DWORD flag) {
    const FormatInfo* f = FindFormat(format);
    return f && (f->Flags & flag) != 0;
}

UINT FormatPitch(D3DFORMAT format, UINT width) {
    const FormatInfo* f = FindFormat(format);
    if (!f) return 0;
    if (f->Flags & fmfCompressed) return ((width + 3) / 4) * f->BytesPerBlock;
    return width * f->BytesPerBlock;
}

UINT FormatRows(D3DFORMAT format, UINT height) {
    return HasFormatFlag(format, fmfCompressed) ? (height + 3) / 4 : height;
}

uint64_t FormatBytes(D3DFORMAT format, UINT width, UINT height) {
    return uint64_t(FormatPitch(format, width)) * FormatRows(format, height);
}

bool PackColor(D3DFORMAT format, D3DCOLOR c, void* pDest) {
    const DWORD a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    auto put16 = [&](DWORD v) { uint16_t w = uint16_t(v); std::memcpy(pDest, &w, 2); };
    auto put32 = [&](DWORD v) { std::memcpy(pDest, &v, 4); };
    auto put16x = [&](DWORD v0, DWORD v1, DWORD v2, DWORD v3, int count) {
        uint16_t w[4] = {uint16_t(v0 * 257), uint16_t(v1 * 257), uint16_t(v2 * 257), uint16_t(v3 * 257)};
        std::memcpy(pDest, w, 2 * count);
    };
    auto putHalf = [&](int count) {
        uint16_t w[4] = {FloatToHalf(r / 255.0f), FloatToHalf(g / 255.0f), FloatToHalf(b / 255.0f),
                         FloatToHalf(a / 255.0f)};
        std::memcpy(pDest, w, 2 * count);
    };
    auto putFloat = [&](int count) {
        float f[4] = {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
        std::memcpy(pDest, f, 4 * count);
    };
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8: put32(c); return true;
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8: put32((a << 24) | (b << 16) | (g << 8) | r); return true;
        case D3DFMT_R8G8B8: {
            BYTE* p = static_cast<BYTE*>(pDest);
            p[0] = BYTE(b), p[1] = BYTE(g), p[2] = BYTE(r);
            return true;
        }
        case D3DFMT_R5G6B5: put16((Channel(c, 16, 5) << 11) | (Channel(c, 8, 6) << 5) | Channel(c, 0, 5)); return true;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
            put16((Channel(c, 24, 1) << 15) | (Channel(c, 16, 5) << 10) | (Channel(c, 8, 5) << 5) | Channel(c, 0, 5));
            return true;
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4:
            put16((Channel(c, 24, 4) << 12) | (Channel(c, 16, 4) << 8) | (Channel(c, 8, 4) << 4) | Channel(c, 0, 4));
            return true;
        case D3DFMT_R3G3B2: *static_cast<BYTE*>(pDest) = BYTE((Channel(c, 16, 3) << 5) | (Channel(c, 8, 3) << 2) | Channel(c, 0, 2)); return true;
        case D3DFMT_A8R3G3B2: put16((a << 8) | (Channel(c, 16, 3) << 5) | (Channel(c, 8, 3) << 2) | Channel(c, 0, 2)); return true;
        case D3DFMT_A8: *static_cast<BYTE*>(pDest) = BYTE(a); return true;
        case D3DFMT_A4L4: *static_cast<BYTE*>(pDest) = BYTE((Channel(c, 24, 4) << 4) | Channel(c, 16, 4)); return true;
        case D3DFMT_L8: *static_cast<BYTE*>(pDest) = BYTE(r); return true;
        case D3DFMT_A8L8: put16((a << 8) | r); return true;
        case D3DFMT_L16: put16(r * 257); return true;
        case D3DFMT_A2R10G10B10: put32(((a >> 6) << 30) | ((r * 1023 / 255) << 20) | ((g * 1023 / 255) << 10) | (b * 1023 / 255)); return true;
        case D3DFMT_A2B10G10R10: put32(((a >> 6) << 30) | ((b * 1023 / 255) << 20) | ((g * 1023 / 255) << 10) | (r * 1023 / 255)); return true;
        case D3DFMT_G16R16: put16x(r, g, 0, 0, 2); return true;
        case D3DFMT_A16B16G16R16: put16x(r, g, b, a, 4); return true;
        case D3DFMT_R16F: putHalf(1); return true;
        case D3DFMT_G16R16F: putHalf(2); return true;
        case D3DFMT_A16B16G16R16F: putHalf(4); return true;
        case D3DFMT_R32F: putFloat(1); return true;
        case D3DFMT_G32R32F: putFloat(2); return true;
        case D3DFMT_A32B32G32R32F: putFloat(4); return true;
        default: return false;
    }
}

bool UnpackColor(D3DFORMAT format, const void* pSource, D3DCOLOR& color) {
    const BYTE* p = static_cast<const BYTE*>(pSource);
    uint16_t w = 0;
    uint32_t d = 0;
    auto argb = [&](DWORD a, DWORD r, DWORD g, DWORD b) { color = D3DCOLOR_ARGB(a, r, g, b); };
    switch (format) {
        case D3DFMT_A8R8G8B8: std::memcpy(&color, p, 4); return true;
        case D3DFMT_X8R8G8B8: std::memcpy(&color, p, 4); color |= 0xFF000000u; return true;
        case D3DFMT_A8B8G8R8: argb(p[3], p[0], p[1], p[2]); return true;
        case D3DFMT_X8B8G8R8: argb(0xFF, p[0], p[1], p[2]); return true;
        case D3DFMT_R8G8B8: argb(0xFF, p[2], p[1], p[0]); return true;
        case D3DFMT_R5G6B5:
            std::memcpy(&w, p, 2);
            argb(0xFF, Expand((w >> 11) & 31, 5), Expand((w >> 5) & 63, 6), Expand(w & 31, 5));
            return true;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
            std::memcpy(&w, p, 2);
            argb(format == D3DFMT_X1R5G5B5 || (w & 0x8000) ? 0xFF : 0, Expand((w >> 10) & 31, 5),
                 Expand((w >> 5) & 31, 5), Expand(w & 31, 5));
            return true;
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4:
            std::memcpy(&w, p, 2);
            argb(format == D3DFMT_X4R4G4B4 ? 0xFF : Expand(w >> 12, 4), Expand((w >> 8) & 15, 4),
                 Expand((w >> 4) & 15, 4), Expand(w & 15, 4));
            return true;
        case D3DFMT_A8: argb(p[0], 0, 0, 0); return true;
        case D3DFMT_R3G3B2: argb(0xFF, Expand(p[0] >> 5, 3), Expand((p[0] >> 2) & 7, 3), Expand(p[0] & 3, 2)); return true;
        case D3DFMT_A8R3G3B2:
            argb(p[1], Expand(p[0] >> 5, 3), Expand((p[0] >> 2) & 7, 3), Expand(p[0] & 3, 2));
            return true;
        case D3DFMT_A4L4: argb(Expand(p[0] >> 4, 4), Expand(p[0] & 15, 4), Expand(p[0] & 15, 4), Expand(p[0] & 15, 4)); return true;
        case D3DFMT_L8: argb(0xFF, p[0], p[0], p[0]); return true;
        case D3DFMT_A8L8: argb(p[1], p[0], p[0], p[0]); return true;
        case D3DFMT_A2R10G10B10:
            std::memcpy(&d, p, 4);
            argb(Expand(d >> 30, 2), (d >> 22) & 0xFF, (d >> 12) & 0xFF, (d >> 2) & 0xFF);
            return true;
        case D3DFMT_A2B10G10R10:
            std::memcpy(&d, p, 4);
            argb(Expand(d >> 30, 2), (d >> 2) & 0xFF, (d >> 12) & 0xFF, (d >> 22) & 0xFF);
            return true;
        case D3DFMT_A16B16G16R16: {
            uint16_t v[4];
            std::memcpy(v, p, 8);
            argb(v[3] >> 8, v[0] >> 8, v[1] >> 8, v[2] >> 8);
            return true;
        }
        case D3DFMT_A16B16G16R16F: {
            uint16_t v[4];
            std::memcpy(v, p, 8);
            argb(FloatToByte(HalfToFloat(v[3])), FloatToByte(HalfToFloat(v[0])), FloatToByte(HalfToFloat(v[1])),
                 FloatToByte(HalfToFloat(v[2])));
            return true;
        }
        case D3DFMT_A32B32G32R32F: {
            float v[4];
            std::memcpy(v, p, 16);
            argb(FloatToByte(v[3]), FloatToByte(v[0]), FloatToByte(v[1]), FloatToByte(v[2]));
            return true;
        }
        default: return false;
    }
}

void FillPaddingBits(D3DFORMAT format, void* pBits, INT pitch, UINT width, UINT height) {
    BYTE* row = static_cast<BYTE*>(pBits);
    for (UINT y = 0; y < height; ++y, row += pitch) {
        switch (format) {
            case D3DFMT_X8R8G8B8:
            case D3DFMT_X8B8G8R8:
                for (UINT x = 0; x < width; ++x) row[4 * x + 3] = 0xFF;
                break;
            case D3DFMT_X1R5G5B5:
                for (UINT x = 0; x < width; ++x) row[2 * x + 1] |= 0x80;
                break;
            case D3DFMT_X4R4G4B4:
                for (UINT x = 0; x < width; ++x) row[2 * x + 1] |= 0xF0;
                break;
            default: return;
        }
    }
}

bool IsDisplayFormat(D3DFORMAT format) { return HasFormatFlag(format, fmfDisplay); }

bool BackBufferMatchesDisplay(D3DFORMAT display, D3DFORMAT backBuffer) {
    switch (display) {
        case D3DFMT_X8R8G8B8: return backBuffer == D3DFMT_X8R8G8B8 || backBuffer == D3DFMT_A8R8G8B8;
        case D3DFMT_X1R5G5B5: return backBuffer == D3DFMT_X1R5G5B5 || backBuffer == D3DFMT_A1R5G5B5;
        case D3DFMT_R5G6B5: return backBuffer == D3DFMT_R5G6B5;
        case D3DFMT_A2R10G10B10: return backBuffer == D3DFMT_A2R10G10B10;
        default: return false;
    }
}

}  // namespace zarn::ex9
