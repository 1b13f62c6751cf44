#include "platform/gfx/ex9/gl/GlBackend.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/gfx/ex9/Formats.h"
#include "platform/gfx/ex9/detail/Core.h"
#include "platform/gfx/ex9/gl/Egl.h"
#include "platform/gfx/ex9/gl/FixedFunction.h"
#include "platform/gfx/ex9x/D3DX9Math.h"
#include "utils/ThreadGuard.h"

namespace zarn::ex9::gl {

namespace {

using detail::DeviceCore;
using detail::RootCore;
using detail::StateStore;
using detail::SurfaceCore;
using detail::SurfaceSpec;

// ---------------------------------------------------------------- formats
// How texture memory in Direct3D's layout reaches GL: as it is, as compressed blocks, or
// converted on the CPU first (to BGRA bytes, or to floats for the signed bump formats).
enum class GlUpload { Direct, Compressed, ToBgra, ToSigned, Yuv };

struct GlFormat {
    D3DFORMAT Format;
    GLenum Internal;
    GLenum PixelFormat;  // for uploads and read-backs in Direct3D's memory layout
    GLenum PixelType;
    const char* Swizzle;  // what textures sample, per r, g, b, a: "r g b a 0 1"; null = as stored
    GlUpload Upload;
};

constexpr GlFormat kGlFormats[] = {
    {D3DFMT_A8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr, GlUpload::Direct},
    {D3DFMT_X8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, "rgb1", GlUpload::Direct},
    {D3DFMT_A8B8G8R8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, GlUpload::Direct},
    {D3DFMT_X8B8G8R8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, "rgb1", GlUpload::Direct},
    {D3DFMT_R8G8B8, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, nullptr, GlUpload::Direct},
    {D3DFMT_R5G6B5, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, nullptr, GlUpload::Direct},
    {D3DFMT_X1R5G5B5, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, "rgb1", GlUpload::Direct},
    {D3DFMT_A1R5G5B5, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, nullptr, GlUpload::Direct},
    {D3DFMT_A4R4G4B4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, nullptr, GlUpload::Direct},
    {D3DFMT_X4R4G4B4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, "rgb1", GlUpload::Direct},
    {D3DFMT_A2R10G10B10, GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, nullptr, GlUpload::Direct},
    {D3DFMT_A2B10G10R10, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, nullptr, GlUpload::Direct},
    {D3DFMT_G16R16, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, nullptr, GlUpload::Direct},
    {D3DFMT_A16B16G16R16, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, nullptr, GlUpload::Direct},
    {D3DFMT_A8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, "000r", GlUpload::Direct},
    {D3DFMT_L8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, "rrr1", GlUpload::Direct},
    {D3DFMT_A8L8, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, "rrrg", GlUpload::Direct},
    {D3DFMT_L16, GL_R16, GL_RED, GL_UNSIGNED_SHORT, "rrr1", GlUpload::Direct},
    {D3DFMT_V8U8, GL_RG8_SNORM, GL_RG, GL_BYTE, nullptr, GlUpload::Direct},
    {D3DFMT_Q8W8V8U8, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, nullptr, GlUpload::Direct},
    {D3DFMT_V16U16, GL_RG16_SNORM, GL_RG, GL_SHORT, nullptr, GlUpload::Direct},
    {D3DFMT_Q16W16V16U16, GL_RGBA16_SNORM, GL_RGBA, GL_SHORT, nullptr, GlUpload::Direct},
    {D3DFMT_R16F, GL_R16F, GL_RED, GL_HALF_FLOAT, nullptr, GlUpload::Direct},
    {D3DFMT_G16R16F, GL_RG16F, GL_RG, GL_HALF_FLOAT, nullptr, GlUpload::Direct},
    {D3DFMT_A16B16G16R16F, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, nullptr, GlUpload::Direct},
    {D3DFMT_R32F, GL_R32F, GL_RED, GL_FLOAT, nullptr, GlUpload::Direct},
    {D3DFMT_G32R32F, GL_RG32F, GL_RG, GL_FLOAT, nullptr, GlUpload::Direct},
    {D3DFMT_A32B32G32R32F, GL_RGBA32F, GL_RGBA, GL_FLOAT, nullptr, GlUpload::Direct},
    {D3DFMT_D16_LOCKABLE, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, nullptr, GlUpload::Direct},
    {D3DFMT_D16, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, nullptr, GlUpload::Direct},
    {D3DFMT_D24X8, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr, GlUpload::Direct},
    {D3DFMT_D32, GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr, GlUpload::Direct},
    {D3DFMT_D32F_LOCKABLE, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr, GlUpload::Direct},
    {D3DFMT_D24S8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, nullptr, GlUpload::Direct},
    {D3DFMT_D24X4S4, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, nullptr, GlUpload::Direct},
    {D3DFMT_D15S1, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, nullptr, GlUpload::Direct},
    {D3DFMT_D24FS8, GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, nullptr, GlUpload::Direct},
    {D3DFMT_R3G3B2, GL_R3_G3_B2, GL_RGB, GL_UNSIGNED_BYTE_3_3_2, nullptr, GlUpload::Direct},
    {D3DFMT_A8R3G3B2, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr, GlUpload::ToBgra},
    {D3DFMT_A4L4, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr, GlUpload::ToBgra},
    {D3DFMT_L6V5U5, GL_RGBA16F, GL_RGBA, GL_FLOAT, nullptr, GlUpload::ToSigned},
    {D3DFMT_X8L8V8U8, GL_RGBA16F, GL_RGBA, GL_FLOAT, nullptr, GlUpload::ToSigned},
    {D3DFMT_A2W10V10U10, GL_RGBA16F, GL_RGBA, GL_FLOAT, nullptr, GlUpload::ToSigned},
    {D3DFMT_CxV8U8, GL_RGBA16F, GL_RGBA, GL_FLOAT, nullptr, GlUpload::ToSigned},
    {D3DFMT_YUY2, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr, GlUpload::Yuv},
    {D3DFMT_UYVY, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr, GlUpload::Yuv},
    {D3DFMT_DXT1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, nullptr, GlUpload::Compressed},
    {D3DFMT_DXT2, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, nullptr, GlUpload::Compressed},
    {D3DFMT_DXT3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, nullptr, GlUpload::Compressed},
    {D3DFMT_DXT4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, nullptr, GlUpload::Compressed},
    {D3DFMT_DXT5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, nullptr, GlUpload::Compressed},
};

const GlFormat* FindGlFormat(D3DFORMAT format) {
    for (const GlFormat& f : kGlFormats)
        if (f.Format == format) return &f;
    return nullptr;
}

// Sets the swizzle of the texture bound to Target from the format's letters.
void ApplySwizzle(GLenum target, const GlFormat& f) {
    if (!f.Swizzle) return;
    GLint swizzle[4];
    for (int i = 0; i < 4; ++i) switch (f.Swizzle[i]) {
            case 'r': swizzle[i] = GL_RED; break;
            case 'g': swizzle[i] = GL_GREEN; break;
            case 'b': swizzle[i] = GL_BLUE; break;
            case 'a': swizzle[i] = GL_ALPHA; break;
            case '0': swizzle[i] = GL_ZERO; break;
            default: swizzle[i] = GL_ONE; break;
        }
    glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
}

// The OpenGL target of a texture kind, and the target one level of it is written
// through (a cube face's own target).
GLenum TextureTarget(D3DRESOURCETYPE type) {
    return type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP : type == D3DRTYPE_VOLUMETEXTURE ? GL_TEXTURE_3D
                                                                                               : GL_TEXTURE_2D;
}
// Texture: a detail::TextureCore, or a fill job's own copy of one's shape and levels.
template <typename Texture>
GLenum LevelTarget(const Texture& texture, UINT face) {
    return texture.Type == D3DRTYPE_CUBETEXTURE ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face)
                                                : TextureTarget(texture.Type);
}

// The sRGB twin of the 8-bit formats Direct3D may sample with sRGB decoding; 0 for others.
GLenum SrgbInternal(GLenum internal) {
    return internal == GL_RGBA8 ? GL_SRGB8_ALPHA8 : internal == GL_RGB8 ? GL_SRGB8 : 0;
}

BYTE ClampByte(int v) { return BYTE(std::clamp(v, 0, 255)); }

// One YUV pair (Y0, U, Y1, V) as two BGRA pixels (BT.601, studio range).
void YuvPairToBgra(int y0, int u, int y1, int v, BYTE* out) {
    const int d = u - 128, e = v - 128;
    for (int y : {y0, y1}) {
        const int c = 298 * (y - 16);
        out[0] = ClampByte((c + 516 * d + 128) >> 8);
        out[1] = ClampByte((c - 100 * d - 208 * e + 128) >> 8);
        out[2] = ClampByte((c + 409 * e + 128) >> 8);
        out[3] = 0xFF;
        out += 4;
    }
}

float SignedChannel(uint32_t bits, int shift, int width) {
    const int32_t raw = int32_t(bits << (32 - shift - width)) >> (32 - width);
    return std::max(float(raw) / float((1 << (width - 1)) - 1), -1.0f);
}

// Converts Count pixels of a format GL cannot sample as stored.
void ConvertRow(D3DFORMAT format, GlUpload upload, const BYTE* in, size_t count, BYTE* out) {
    if (upload == GlUpload::Yuv) {
        for (size_t x = 0; x + 1 < count; x += 2, in += 4, out += 8)
            if (format == D3DFMT_YUY2)
                YuvPairToBgra(in[0], in[1], in[2], in[3], out);
            else
                YuvPairToBgra(in[1], in[0], in[3], in[2], out);
        return;
    }
    if (upload == GlUpload::ToBgra) {
        for (size_t x = 0; x < count; ++x, out += 4) {
            D3DCOLOR c = 0;
            UnpackColor(format, in + x * FindFormat(format)->BytesPerBlock, c);
            std::memcpy(out, &c, 4);
        }
        return;
    }
    // Signed bump formats: U, V (and W or luminance) as floats in r, g, b.
    for (size_t x = 0; x < count; ++x, out += 16) {
        float px[4] = {0, 0, 1, 1};
        uint32_t v = 0;
        switch (format) {
            case D3DFMT_L6V5U5:
                std::memcpy(&v, in + 2 * x, 2);
                px[0] = SignedChannel(v, 0, 5), px[1] = SignedChannel(v, 5, 5), px[2] = float(v >> 10) / 63.0f;
                break;
            case D3DFMT_X8L8V8U8:
                std::memcpy(&v, in + 4 * x, 4);
                px[0] = SignedChannel(v, 0, 8), px[1] = SignedChannel(v, 8, 8), px[2] = float((v >> 16) & 0xFF) / 255.0f;
                break;
            case D3DFMT_A2W10V10U10:
                std::memcpy(&v, in + 4 * x, 4);
                px[0] = SignedChannel(v, 0, 10), px[1] = SignedChannel(v, 10, 10), px[2] = SignedChannel(v, 20, 10);
                px[3] = float(v >> 30) / 3.0f;
                break;
            default:  // CxV8U8: the third channel is sqrt(1 - u^2 - v^2)
                std::memcpy(&v, in + 2 * x, 2);
                px[0] = SignedChannel(v, 0, 8), px[1] = SignedChannel(v, 8, 8);
                px[2] = std::sqrt(std::max(0.0f, 1 - px[0] * px[0] - px[1] * px[1]));
                break;
        }
        std::memcpy(out, px, 16);
    }
}

GLenum CompareFunction(DWORD cmp) {
    static const GLenum kFunctions[] = {GL_NEVER,   GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                        GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return cmp <= 8 ? kFunctions[cmp] : GL_ALWAYS;
}

GLenum StencilOperation(DWORD op) {
    static const GLenum kOperations[] = {GL_KEEP, GL_KEEP,   GL_ZERO, GL_REPLACE, GL_INCR,
                                         GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    return op <= 8 ? kOperations[op] : GL_KEEP;
}

GLenum BlendFactor(DWORD blend) {
    switch (blend) {
        case D3DBLEND_ZERO: return GL_ZERO;
        case D3DBLEND_ONE: return GL_ONE;
        case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
        case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
        case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
        case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
        case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
        case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
        case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
        case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
        default: return GL_ONE;
    }
}

// BOTHSRCALPHA and BOTHINVSRCALPHA set both factors from the source one.
void BlendPair(DWORD source, DWORD dest, GLenum& glSource, GLenum& glDest) {
    if (source == D3DBLEND_BOTHSRCALPHA) {
        glSource = GL_SRC_ALPHA, glDest = GL_ONE_MINUS_SRC_ALPHA;
    } else if (source == D3DBLEND_BOTHINVSRCALPHA) {
        glSource = GL_ONE_MINUS_SRC_ALPHA, glDest = GL_SRC_ALPHA;
    } else {
        glSource = BlendFactor(source), glDest = BlendFactor(dest);
    }
}

GLenum BlendEquation(DWORD op) {
    switch (op) {
        case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
        case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
        case D3DBLENDOP_MIN: return GL_MIN;
        case D3DBLENDOP_MAX: return GL_MAX;
        default: return GL_FUNC_ADD;
    }
}

void SetEnabled(GLenum capability, bool enabled) {
    if (enabled)
        glEnable(capability);
    else
        glDisable(capability);
}

// ---------------------------------------------------------------- texture storage and uploads
// The levels a texture keeps in OpenGL: a texture that generates its mip levels keeps
// the whole chain.
template <typename Texture>
GLint GlLevelCount(const Texture& texture) {
    const detail::TextureLevel& top = texture.Levels[0];
    GLint levels = GLint(texture.LevelCount());
    if (texture.Usage & D3DUSAGE_AUTOGENMIPMAP)
        for (UINT size = std::max(top.Width, top.Height); size > 1; size >>= 1) ++levels;
    return levels;
}

// Sets aside the storage of the texture bound to Target: immutable (what a view can
// reinterpret) or level by level. Compressed levels of mutable storage take their
// contents with them unless those are still to come.
template <typename Texture>
void MakeTextureStorage(const Texture& texture, const GlFormat& f, GLenum target, bool immutable) {
    const bool volume = texture.Type == D3DRTYPE_VOLUMETEXTURE;
    const detail::TextureLevel& top = texture.Levels[0];
    const GLint levels = GlLevelCount(texture);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);
    ApplySwizzle(target, f);
    if (immutable) {
        if (volume)
            glTexStorage3D(target, levels, f.Internal, GLsizei(top.Width), GLsizei(top.Height), GLsizei(top.Depth));
        else
            glTexStorage2D(target, levels, f.Internal, GLsizei(top.Width), GLsizei(top.Height));
        return;
    }
    for (UINT face = 0; face < texture.Faces; ++face)
        for (GLint i = 0; i < levels; ++i) {
            const GLsizei w = std::max<GLsizei>(GLsizei(top.Width) >> i, 1);
            const GLsizei h = std::max<GLsizei>(GLsizei(top.Height) >> i, 1);
            const GLsizei d = std::max<GLsizei>(GLsizei(top.Depth) >> i, 1);
            const GLenum levelTarget = LevelTarget(texture, face);
            if (f.Upload == GlUpload::Compressed) {
                const detail::TextureLevel& level = texture.Levels[texture.Index(face, UINT(i))];
                const void* data = texture.ContentsToCome ? nullptr : level.Memory.data();
                if (volume)
                    glCompressedTexImage3D(target, i, f.Internal, w, h, d, 0, GLsizei(level.Memory.size()), data);
                else
                    glCompressedTexImage2D(levelTarget, i, f.Internal, w, h, 0, GLsizei(level.Memory.size()), data);
            } else if (volume) {
                glTexImage3D(target, i, GLint(f.Internal), w, h, d, 0, f.PixelFormat, f.PixelType, nullptr);
            } else {
                glTexImage2D(levelTarget, i, GLint(f.Internal), w, h, 0, f.PixelFormat, f.PixelType, nullptr);
            }
        }
}

// Sends box B of level Index to the bound texture, converting where GL cannot read
// Direct3D's layout (into Converted). Compressed boxes go as whole block rows of the
// level's width.
template <typename Texture>
void UploadTextureBox(const Texture& texture, const GlFormat& f, UINT index, D3DBOX b,
                      std::vector<BYTE>& converted) {
    const detail::TextureLevel& level = texture.Levels[index];
    const GLint mip = GLint(level.Level);
    const GLenum target = LevelTarget(texture, level.Face);
    const bool volume = texture.Type == D3DRTYPE_VOLUMETEXTURE;
    if (f.Upload == GlUpload::Compressed) {
        b.Top &= ~3u;
        b.Bottom = std::min((b.Bottom + 3) & ~3u, level.Height);
        if (b.Bottom <= b.Top) return;
        const GLsizei w = GLsizei(level.Width), h = GLsizei(b.Bottom - b.Top);
        const size_t rows = FormatRows(texture.Format, b.Bottom - b.Top);
        for (UINT z = b.Front; z < b.Back; ++z) {
            const BYTE* first = level.Memory.data() + size_t(z) * level.SlicePitch + size_t(b.Top / 4) * level.Pitch;
            const GLsizei bytes = GLsizei(rows * level.Pitch);
            if (volume)
                glCompressedTexSubImage3D(target, mip, 0, GLint(b.Top), GLint(z), w, h, 1, f.Internal, bytes, first);
            else
                glCompressedTexSubImage2D(target, mip, 0, GLint(b.Top), w, h, f.Internal, bytes, first);
        }
        return;
    }
    const UINT bytes = FindFormat(texture.Format)->BytesPerBlock;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (f.Upload == GlUpload::Direct) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(level.Pitch / bytes));
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, GLint(level.Height));
        const BYTE* first = level.Memory.data() + size_t(b.Front) * level.SlicePitch + size_t(b.Top) * level.Pitch +
                            size_t(b.Left) * bytes;
        const GLsizei w = GLsizei(b.Right - b.Left), h = GLsizei(b.Bottom - b.Top);
        if (volume)
            glTexSubImage3D(target, mip, GLint(b.Left), GLint(b.Top), GLint(b.Front), w, h, GLsizei(b.Back - b.Front),
                            f.PixelFormat, f.PixelType, first);
        else
            glTexSubImage2D(target, mip, GLint(b.Left), GLint(b.Top), w, h, f.PixelFormat, f.PixelType, first);
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    } else {
        if (f.Upload == GlUpload::Yuv) b.Left &= ~1u, b.Right += b.Right & 1;  // whole pixel pairs
        const size_t w = size_t(b.Right - b.Left), h = size_t(b.Bottom - b.Top);
        const size_t out = f.Upload == GlUpload::ToSigned ? 16 : 4;
        for (UINT z = b.Front; z < b.Back; ++z) {
            converted.resize(w * h * 16);
            for (size_t y = 0; y < h; ++y) {
                const BYTE* row = level.Memory.data() + size_t(z) * level.SlicePitch + (size_t(b.Top) + y) * level.Pitch +
                                  size_t(b.Left) * bytes;
                ConvertRow(texture.Format, f.Upload, row, w, converted.data() + y * w * out);
            }
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            if (volume)
                glTexSubImage3D(target, mip, GLint(b.Left), GLint(b.Top), GLint(z), GLsizei(w), GLsizei(h), 1,
                                f.PixelFormat, f.PixelType, converted.data());
            else
                glTexSubImage2D(target, mip, GLint(b.Left), GLint(b.Top), GLsizei(w), GLsizei(h), f.PixelFormat,
                                f.PixelType, converted.data());
        }
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// ---------------------------------------------------------------- filling textures beside the frame
// A texture whose contents come later (a background load hands its decoded levels
// over) is made by the device's filler: a thread with a context of its own that
// shares the device's objects. It sets the storage aside (the driver may take
// seconds for hundreds of megabytes, clearing them: immutable storage, which the
// device's draws do not wait for, see BackendNewTexture) and sends the levels in
// bands, so that the driver's locks are never held long, then waits until the commands
// are complete and unbinds the texture. The device's thread polls the job and
// binds the texture only after that (see DeviceCore::TextureFill).
//
// The job owns what the filler reads: a copy of the texture's shape and its
// levels, whose memory the texture hands over as the job is made and takes back
// when the device takes the filled texture in. So a texture that goes while it
// is filled (a FileTexture given another file) never waits for the filler: the
// job is dropped, the filler stops after its band and deletes what it made.
struct GlFillJob {
    GlFillJob(detail::TextureCore& texture, const GlFormat& format, GLenum target, bool immutable)
        : Type(texture.Type),
          Faces(texture.Faces),
          Usage(texture.Usage),
          Format(texture.Format),
          Count(texture.LevelCount()),
          Levels(texture.Levels.size()),
          GlFormatOf(format),
          Target(target),
          Immutable(immutable) {
        for (size_t i = 0; i < Levels.size(); ++i) {
            detail::TextureLevel& from = texture.Levels[i];
            detail::TextureLevel& to = Levels[i];
            to.Width = from.Width, to.Height = from.Height, to.Depth = from.Depth;
            to.Pitch = from.Pitch, to.SlicePitch = from.SlicePitch;
            to.Face = from.Face, to.Level = from.Level;
            to.Memory = std::move(from.Memory);
        }
    }
    // The levels' memory back to Texture (the device's thread, once the job is done).
    void GiveBack(detail::TextureCore& texture) {
        for (size_t i = 0; i < Levels.size() && i < texture.Levels.size(); ++i)
            texture.Levels[i].Memory = std::move(Levels[i].Memory);
    }
    // What the storage and upload helpers read of a texture.
    UINT LevelCount() const { return Count; }
    UINT Index(UINT face, UINT level) const { return face * Count + level; }
    static constexpr bool ContentsToCome = true;
    const D3DRESOURCETYPE Type;
    const UINT Faces;
    const DWORD Usage;
    const D3DFORMAT Format;
    const UINT Count;
    std::vector<detail::TextureLevel> Levels;

    const GlFormat& GlFormatOf;
    const GLenum Target;
    const bool Immutable;
    // Written by the filler before Done.
    GLuint Name = 0;
    bool OutOfMemory = false;
    bool NoContext = false;  // the filler has no context: the device makes the texture
    std::atomic<bool> Done{false};
    std::atomic<bool> Cancelled{false};
};

// The bytes of one band the filler sends at a time.
constexpr size_t kFillBandBytes = size_t(4) << 20;

// Called before each band and before the storage is set aside (tests: SetFillBandHook,
// SetFillStorageHook).
std::atomic<void (*)()> gFillBandHook{nullptr};
std::atomic<void (*)()> gFillStorageHook{nullptr};

class GlTextureFiller {
public:
    // The thread makes its context (sharing Share's objects) itself: that takes the
    // driver a while, which no frame waits for.
    GlTextureFiller(std::shared_ptr<EglDisplay> display, EGLContext share)
        : FDisplay(std::move(display)), FShare(share), FThread([this] { RunGuarded("texture upload", [this] { Run(); }); }) {}
    // The job under way stops after its band (what it made is deleted); the
    // jobs not begun never run.
    ~GlTextureFiller() {
        {
            std::lock_guard lock(FLock);
            FStop = true;
            for (const std::shared_ptr<GlFillJob>& job : FQueue) job->Cancelled = true;
            FQueue.clear();
            if (FRunning) FRunning->Cancelled = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) FThread.join();
    }
    GlTextureFiller(const GlTextureFiller&) = delete;
    GlTextureFiller& operator=(const GlTextureFiller&) = delete;

    void Submit(std::shared_ptr<GlFillJob> job) {
        {
            std::lock_guard lock(FLock);
            FQueue.push_back(std::move(job));
        }
        FWake.notify_all();
    }
    // Drops Job without waiting for it: one not begun never runs, a running one
    // stops after its band and the filler deletes the texture it made. Returns
    // the name of a texture the job finished (the caller's to delete), else 0.
    GLuint Cancel(const std::shared_ptr<GlFillJob>& job) {
        std::lock_guard lock(FLock);
        job->Cancelled = true;
        std::erase(FQueue, job);
        if (FRunning == job.get() || !job->Done.load()) return 0;
        return std::exchange(job->Name, 0);
    }
    // Blocks until every job submitted so far is done (for the tests).
    void WaitIdle() {
        std::unique_lock lock(FLock);
        FIdle.wait(lock, [&] { return FQueue.empty() && !FRunning; });
    }

private:
    void Run() {
        auto context = std::make_unique<EglContext>(FDisplay, FShare);
        const bool current = context->Valid() && context->MakeCurrent();
        std::unique_lock lock(FLock);
        for (;;) {
            FWake.wait(lock, [&] { return FStop || !FQueue.empty(); });
            if (FStop) break;
            std::shared_ptr<GlFillJob> job = std::move(FQueue.front());
            FQueue.pop_front();
            FRunning = job.get();
            lock.unlock();
            if (current)
                // A fill that fails on the way (no memory to convert a band)
                // fails its texture's creation as the driver's refusal does.
                RunGuarded("texture upload", [&] { Fill(*job); }, [&](const char*) { job->OutOfMemory = true; });
            else
                job->NoContext = true;
            lock.lock();
            FRunning = nullptr;
            // A job dropped meanwhile: nobody takes its texture in.
            const GLuint orphan = job->Cancelled.load() ? std::exchange(job->Name, 0) : 0;
            job->Done = true;
            FIdle.notify_all();
            if (orphan) {
                lock.unlock();
                glDeleteTextures(1, &orphan);
                glFlush();
                job.reset();  // its levels' memory goes here, not under the lock
                lock.lock();
            }
        }
        lock.unlock();
        context.reset();
    }

    void Fill(GlFillJob& job) {
        glGenTextures(1, &job.Name);
        glBindTexture(job.Target, job.Name);
        while (glGetError() != GL_NO_ERROR) {
        }
        if (!job.Cancelled.load()) {
            if (auto hook = gFillStorageHook.load()) hook();
            MakeTextureStorage(job, job.GlFormatOf, job.Target, job.Immutable);
        }
        job.OutOfMemory = glGetError() == GL_OUT_OF_MEMORY;
        UINT index = 0, row = 0;
        bool whole = job.OutOfMemory;
        while (!whole && !job.Cancelled.load())
            detail::SendTextureBands(
                job.Format, job.Levels, index, row, kFillBandBytes,
                [&](UINT at, const D3DBOX& box) {
                    if (auto hook = gFillBandHook.load()) hook();
                    UploadTextureBox(job, job.GlFormatOf, at, box, FConverted);
                },
                whole);
        if (whole && !job.Cancelled.load() && (job.Usage & D3DUSAGE_AUTOGENMIPMAP))
            glGenerateMipmap(job.Target);
        job.OutOfMemory = job.OutOfMemory || glGetError() == GL_OUT_OF_MEMORY;
        // Unbound here, the texture goes with the last name the device deletes.
        glBindTexture(job.Target, 0);
        if (!job.Cancelled.load()) glFinish();
        FConverted = std::vector<BYTE>();
    }

    const std::shared_ptr<EglDisplay> FDisplay;
    const EGLContext FShare;
    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    std::deque<std::shared_ptr<GlFillJob>> FQueue;
    GlFillJob* FRunning = nullptr;
    bool FStop = false;
    std::vector<BYTE> FConverted;
    std::thread FThread;  // last: it starts when the rest is ready
};

class GlDevice;

// What a texture unit has bound, as the device last set it.
constexpr GLuint kUnknownName = ~0u;
struct UnitBinding {
    GLuint Name = 0;
    GLenum Target = GL_TEXTURE_2D;
};

// ---------------------------------------------------------------- resources and drawing
class GlBufferStorage : public detail::BackendStorage {
public:
    GlBufferStorage(GlDevice* device, GLuint name) : Device(device), Name(name) {}
    ~GlBufferStorage() override;
    GlDevice* Device;
    GLuint Name;
};

class GlTextureStorage : public detail::BackendStorage {
public:
    GlTextureStorage(GlDevice* device, GLuint name, GLenum target) : Device(device), Name(name), Target(target) {}
    ~GlTextureStorage() override;
    GlDevice* Device;
    GLuint Name;
    GLenum Target;
    // Immutable storage of an 8-bit colour format can be viewed as sRGB: Direct3D's
    // D3DSAMP_SRGBTEXTURE samples that view (made on first use).
    bool Immutable = false;
    GLuint SrgbView = 0;
    // While the filler makes the texture (Name is 0 until the device takes it).
    std::shared_ptr<GlFillJob> Fill;
};

// A program of the device: the linked GL program, one uniform buffer per stage and
// the serials of what was last sent to them.
// Programs of the same sources share one linked GL program (a recompile of an
// unchanged effect, the same effect on several nodes), released with its last user.
struct GlLinkedProgram {
    GLuint Program = 0;
    std::string Log;
    GLint HalfPixel = -1;
    GLint BlockIndex[2] = {-1, -1};
    GLint BlockSize[2] = {0, 0};
    const void* LastUser = nullptr;  // whose sampler stages the program holds
    ~GlLinkedProgram() {
        if (Program) glDeleteProgram(Program);
    }
};

class GlProgramStorage : public detail::BackendStorage {
public:
    explicit GlProgramStorage(GlDevice* device) : Device(device) {}
    ~GlProgramStorage() override;
    GlDevice* Device;
    std::shared_ptr<GlLinkedProgram> Linked;
    GLuint Buffers[2] = {0, 0};
    uint64_t Uploaded[2] = {0, 0};
    uint64_t SamplersSent = ~0ull;
};

// Compiles a stage of a program; 0 with the log appended to Log.
GLuint CompileGlStage(GLenum type, const std::string& source, std::string& log) {
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    char message[2048] = {};
    glGetShaderInfoLog(shader, sizeof message, nullptr, message);
    log += message;
    glDeleteShader(shader);
    return 0;
}

// Links one program from its sources in the current context.
std::shared_ptr<GlLinkedProgram> LinkGlProgram(const std::string (&glsl)[2], const std::string (&blocks)[2]) {
    auto linked = std::make_shared<GlLinkedProgram>();
    const GLuint vs = CompileGlStage(GL_VERTEX_SHADER, glsl[0], linked->Log);
    const GLuint fs = CompileGlStage(GL_FRAGMENT_SHADER, glsl[1], linked->Log);
    if (vs && fs) {
        const GLuint p = glCreateProgram();
        glAttachShader(p, vs);
        glAttachShader(p, fs);
        glLinkProgram(p);
        GLint ok = 0;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        if (ok) {
            linked->Program = p;
        } else {
            char message[2048] = {};
            glGetProgramInfoLog(p, sizeof message, nullptr, message);
            linked->Log += message;
            glDeleteProgram(p);
        }
    }
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    if (!linked->Program) return linked;
    linked->HalfPixel = glGetUniformLocation(linked->Program, "ex9_HalfPixel");
    for (GLuint stage = 0; stage < 2; ++stage) {
        if (blocks[stage].empty()) continue;
        const GLuint index = glGetUniformBlockIndex(linked->Program, blocks[stage].c_str());
        if (index == GL_INVALID_INDEX) continue;  // the stage reads none of its globals
        glUniformBlockBinding(linked->Program, index, stage);
        glGetActiveUniformBlockiv(linked->Program, index, GL_UNIFORM_BLOCK_DATA_SIZE,
                                  &linked->BlockSize[stage]);
        linked->BlockIndex[stage] = GLint(index);
    }
    return linked;
}

// The key of a program's sources in the device's cache of linked programs.
std::string ProgramKey(const std::string (&glsl)[2], const std::string (&blocks)[2]) {
    std::string key = glsl[0];
    for (const std::string* part : {&glsl[1], &blocks[0], &blocks[1]}) key.append(1, '\0').append(*part);
    return key;
}

// Called before each program the linker links (tests: Ex9SetLinkHook).
std::atomic<void (*)()> gLinkHook{nullptr};

class GlProgramLinker;

// What one Ex9LinkBeside asked for: the keys it holds in the linker.
class GlLinkJob final : public IEx9LinkJob {
public:
    GlLinkJob(std::weak_ptr<GlProgramLinker> linker, std::vector<std::string> keys)
        : Linker(std::move(linker)), Keys(std::move(keys)) {}
    ~GlLinkJob() override;
    void Wait() override {
        std::unique_lock lock(FLock);
        FDoneChanged.wait(lock, [&] { return FDone; });
    }
    void MarkDone() {
        {
            std::lock_guard lock(FLock);
            FDone = true;
        }
        FDoneChanged.notify_all();
    }
    const std::weak_ptr<GlProgramLinker> Linker;
    const std::vector<std::string> Keys;

private:
    std::mutex FLock;
    std::condition_variable FDoneChanged;
    bool FDone = false;
};

// The device's thread for linking beside the frame, with a context of its own that
// shares the device's objects (made by the thread: that takes the driver a while).
// It keeps what it linked, by key, for as long as a job holds the key; the device
// takes a program from it (Take) when it makes one with those sources. What it
// drops, it drops on its own thread, in its context: the last holder of a linked
// program deletes it there, or on the device's thread when the device took it.
class GlProgramLinker final : public IEx9Linker, public std::enable_shared_from_this<GlProgramLinker> {
public:
    GlProgramLinker(std::shared_ptr<EglDisplay> display, EGLContext share)
        : FDisplay(std::move(display)), FShare(share) {}
    ~GlProgramLinker() override { Stop(); }
    GlProgramLinker(const GlProgramLinker&) = delete;
    GlProgramLinker& operator=(const GlProgramLinker&) = delete;

    void Start() {
        FThread = std::thread([this] { RunGuarded("shader linker", [this] { Run(); }); });
    }
    bool Stopped() {
        std::lock_guard lock(FLock);
        return FStop;
    }
    // The job under way ends after its program; the jobs not begun end with nothing.
    void Stop() {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) FThread.join();
    }

    std::shared_ptr<IEx9LinkJob> Link(const std::vector<Ex9ProgramSources>& programs) override {
        std::vector<std::string> keys;
        std::vector<Request> requests;
        for (const Ex9ProgramSources& p : programs) {
            Request r{{p.VertexGlsl, p.PixelGlsl}, {p.VertexBlock, p.PixelBlock}, {}};
            r.Key = ProgramKey(r.Glsl, r.Blocks);
            keys.push_back(r.Key);
            requests.push_back(std::move(r));
        }
        auto job = std::make_shared<GlLinkJob>(weak_from_this(), keys);
        {
            std::lock_guard lock(FLock);
            for (Request& r : requests) ++FHeld[r.Key].Jobs;
            if (!FStop) FQueue.push_back({job, std::move(requests)});
        }
        if (Stopped()) job->MarkDone();  // the device went: nothing is linked beside it
        FWake.notify_all();
        return job;
    }
    // A program a job linked for those sources, or null.
    std::shared_ptr<GlLinkedProgram> Take(const std::string& key) {
        std::lock_guard lock(FLock);
        auto it = FHeld.find(key);
        return it == FHeld.end() ? nullptr : it->second.Linked;
    }
    // A job went: the programs nobody holds any more are dropped on the thread.
    void Release(const std::vector<std::string>& keys) {
        {
            std::lock_guard lock(FLock);
            for (const std::string& key : keys) {
                auto it = FHeld.find(key);
                if (it == FHeld.end() || --it->second.Jobs > 0) continue;
                if (it->second.Linked) FDrop.push_back(std::move(it->second.Linked));
                FHeld.erase(it);
            }
        }
        FWake.notify_all();
    }

private:
    struct Request {
        std::string Glsl[2];
        std::string Blocks[2];
        std::string Key;
    };
    struct Queued {
        std::weak_ptr<GlLinkJob> Job;
        std::vector<Request> Requests;
    };
    struct Held {
        int Jobs = 0;
        std::shared_ptr<GlLinkedProgram> Linked;
    };

    void Run() {
        auto context = std::make_unique<EglContext>(FDisplay, FShare);
        const bool current = context->Valid() && context->MakeCurrent();
        std::unique_lock lock(FLock);
        for (;;) {
            FWake.wait(lock, [&] { return FStop || !FQueue.empty() || !FDrop.empty(); });
            std::vector<std::shared_ptr<GlLinkedProgram>> drop;
            drop.swap(FDrop);
            if (!drop.empty()) {
                lock.unlock();
                drop.clear();  // deletes what nobody else holds, in this context
                lock.lock();
                continue;
            }
            if (FStop) break;
            Queued next = std::move(FQueue.front());
            FQueue.pop_front();
            for (const Request& r : next.Requests) {
                if (FStop || next.Job.expired()) break;
                auto it = FHeld.find(r.Key);
                if (it == FHeld.end() || it->second.Linked) continue;  // gone, or linked for another job
                lock.unlock();
                std::shared_ptr<GlLinkedProgram> linked;
                if (current) {
                    if (auto hook = gLinkHook.load()) hook();
                    // Failing on the way, the program is linked in the frame that needs it.
                    RunGuarded("shader link", [&] { linked = LinkGlProgram(r.Glsl, r.Blocks); });
                    // Whole before another context uses it.
                    glFinish();
                }
                lock.lock();
                // A program the driver refused is kept too: the device takes its log
                // instead of linking it again in a frame.
                it = FHeld.find(r.Key);
                if (it != FHeld.end() && linked)
                    it->second.Linked = std::move(linked);
                else if (linked)
                    FDrop.push_back(std::move(linked));
            }
            if (auto job = next.Job.lock()) {
                lock.unlock();
                job->MarkDone();
                job.reset();
                lock.lock();
            }
        }
        // Ending: every job still waiting ends with nothing linked.
        std::deque<Queued> left;
        left.swap(FQueue);
        std::map<std::string, Held> held;
        held.swap(FHeld);
        std::vector<std::shared_ptr<GlLinkedProgram>> drop;
        drop.swap(FDrop);
        lock.unlock();
        for (Queued& q : left)
            if (auto job = q.Job.lock()) job->MarkDone();
        held.clear();
        drop.clear();
        context.reset();
    }

    const std::shared_ptr<EglDisplay> FDisplay;
    const EGLContext FShare;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<Queued> FQueue;
    std::map<std::string, Held> FHeld;
    std::vector<std::shared_ptr<GlLinkedProgram>> FDrop;
    bool FStop = false;
    std::thread FThread;
};

GlLinkJob::~GlLinkJob() {
    if (auto linker = Linker.lock()) linker->Release(Keys);
}

// Bound buffers are always the device's own (the device checks), of one class each.
GLuint BufferName(IDirect3DVertexBuffer9* buffer) {
    auto* storage = buffer ? static_cast<GlBufferStorage*>(static_cast<detail::VertexBufferCore*>(buffer)->Storage.get())
                           : nullptr;
    return storage ? storage->Name : 0;
}
GLuint BufferName(IDirect3DIndexBuffer9* buffer) {
    auto* storage = buffer ? static_cast<GlBufferStorage*>(static_cast<detail::IndexBufferCore*>(buffer)->Storage.get())
                           : nullptr;
    return storage ? storage->Name : 0;
}

GLenum PrimitiveMode(D3DPRIMITIVETYPE type) {
    switch (type) {
        case D3DPT_POINTLIST: return GL_POINTS;
        case D3DPT_LINELIST: return GL_LINES;
        case D3DPT_LINESTRIP: return GL_LINE_STRIP;
        case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
        case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
        default: return GL_TRIANGLES;
    }
}

// Points attribute Location at Pointer (an offset into the bound array buffer).
void AttributePointer(GLuint location, BYTE type, GLsizei stride, const void* pointer) {
    switch (type) {
        case D3DDECLTYPE_FLOAT1:
        case D3DDECLTYPE_FLOAT2:
        case D3DDECLTYPE_FLOAT3:
        case D3DDECLTYPE_FLOAT4:
            glVertexAttribPointer(location, GLint(type - D3DDECLTYPE_FLOAT1 + 1), GL_FLOAT, GL_FALSE, stride, pointer);
            break;
        case D3DDECLTYPE_D3DCOLOR: glVertexAttribPointer(location, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, pointer); break;
        case D3DDECLTYPE_UBYTE4: glVertexAttribPointer(location, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, pointer); break;
        case D3DDECLTYPE_UBYTE4N: glVertexAttribPointer(location, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, pointer); break;
        case D3DDECLTYPE_SHORT2: glVertexAttribPointer(location, 2, GL_SHORT, GL_FALSE, stride, pointer); break;
        case D3DDECLTYPE_SHORT4: glVertexAttribPointer(location, 4, GL_SHORT, GL_FALSE, stride, pointer); break;
        case D3DDECLTYPE_SHORT2N: glVertexAttribPointer(location, 2, GL_SHORT, GL_TRUE, stride, pointer); break;
        case D3DDECLTYPE_SHORT4N: glVertexAttribPointer(location, 4, GL_SHORT, GL_TRUE, stride, pointer); break;
        case D3DDECLTYPE_USHORT2N: glVertexAttribPointer(location, 2, GL_UNSIGNED_SHORT, GL_TRUE, stride, pointer); break;
        case D3DDECLTYPE_USHORT4N: glVertexAttribPointer(location, 4, GL_UNSIGNED_SHORT, GL_TRUE, stride, pointer); break;
        case D3DDECLTYPE_UDEC3:
            glVertexAttribPointer(location, 4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, stride, pointer);
            break;
        case D3DDECLTYPE_DEC3N: glVertexAttribPointer(location, 4, GL_INT_2_10_10_10_REV, GL_TRUE, stride, pointer); break;
        case D3DDECLTYPE_FLOAT16_2: glVertexAttribPointer(location, 2, GL_HALF_FLOAT, GL_FALSE, stride, pointer); break;
        case D3DDECLTYPE_FLOAT16_4: glVertexAttribPointer(location, 4, GL_HALF_FLOAT, GL_FALSE, stride, pointer); break;
        default: return;
    }
    glEnableVertexAttribArray(location);
}

// The vertex arrays of one layout on one set of streams.
struct VaoKey {
    uint64_t Layout = 0;
    struct Stream {
        GLuint Buffer = 0;
        UINT Offset = 0, Stride = 0, Divisor = 0;
        bool operator==(const Stream&) const = default;
    } Streams[detail::kStreamCount];
    bool operator==(const VaoKey&) const = default;
};

struct VaoKeyHash {
    size_t operator()(const VaoKey& key) const {
        std::string_view bytes(reinterpret_cast<const char*>(&key), sizeof key);
        return std::hash<std::string_view>()(bytes);
    }
};

// A fixed-function program and where its uniforms are.
struct FixedProgram {
    GLuint Program = 0;
    GLint WorldView = -1, Projection = -1, NormalMatrix = -1, Viewport = -1, PointSize = -1, TexMatrix = -1;
    GLint MaterialDiffuse = -1, MaterialAmbient = -1, MaterialSpecular = -1, MaterialEmissive = -1, MaterialPower = -1;
    GLint Ambient = -1, LightDiffuse = -1, LightSpecular = -1, LightAmbient = -1, LightPosition = -1,
          LightDirection = -1, LightAttenuation = -1, LightSpot = -1, Fog = -1;
    GLint TextureFactor = -1, StageConstant = -1, FogColor = -1, AlphaRef = -1, HalfPixel = -1;
    uint64_t Uploaded[3] = {~0ull, ~0ull, ~0ull};  // the serials of the groups last sent
    bool Lighting = false;
    bool TexTransforms = false;
};

// ---------------------------------------------------------------- surfaces
class GlSurface : public SurfaceCore {
public:
    GlSurface(GlDevice* device, const D3DSURFACE_DESC& desc, const SurfaceSpec& spec);
    HRESULT Allocate();
    // Makes the surface stand for one level of a texture's storage (owned by the texture).
    void BorrowLevel(GLuint texture, GLenum target, GLint level, const GlFormat* format) {
        FBorrowed = texture, FLevelTarget = target, FLevel = level, FFormat = format, FCpu = false;
    }

    bool OnGpu() const { return !FCpu; }
    GLuint Texture() const { return FTexture; }
    GLuint Renderbuffer() const { return FRenderbuffer; }
    GLsizei Samples() const { return FSamples; }
    const GlFormat* Format() const { return FFormat; }
    bool HasStencil() const { return FFormat && FFormat->PixelFormat == GL_DEPTH_STENCIL; }
    // Attaches the storage to the bound framebuffer of Target at Attachment.
    void Attach(GLenum target, GLenum attachment) const;

protected:
    ~GlSurface() override;
    bool CpuStorage() const override { return FCpu; }
    HRESULT FillStaging() override;
    void FlushStaging(const RECT& rect) override;

private:
    GlDevice* FGlDevice;
    bool FCpu;
    const GlFormat* FFormat = nullptr;
    GLuint FTexture = 0;
    GLuint FRenderbuffer = 0;
    GLsizei FSamples = 0;
    GLuint FBorrowed = 0;
    GLenum FLevelTarget = GL_TEXTURE_2D;
    GLint FLevel = 0;
};

// ---------------------------------------------------------------- device
class GlDevice : public DeviceCore {
public:
    GlDevice(RootCore* root, std::shared_ptr<EglDisplay> display, UINT adapter, D3DDEVTYPE type, HWND focus,
             DWORD flags, GLsizei maxSamples)
        : DeviceCore(root, adapter, type, focus, flags), FDisplay(std::move(display)), FMaxSamples(maxSamples) {}

    void MakeCurrent() {
        CheckThread();
        FContext->MakeCurrent();
    }
    // MakeCurrent for paths that must not raise: false off the device's thread.
    bool TryMakeCurrent() { return OnOwnerThread() && FContext && FContext->MakeCurrent(); }
    GLsizei MaxSamples() const { return FMaxSamples; }
    // Binds a scratch framebuffer with Surface as its only attachment.
    void BindScratch(GLenum target, GLuint fbo, const GlSurface* surface) {
        Unbind(target, fbo);
        const GLenum attachment = !surface->IsDepth()    ? GL_COLOR_ATTACHMENT0
                                  : surface->HasStencil() ? GL_DEPTH_STENCIL_ATTACHMENT
                                                          : GL_DEPTH_ATTACHMENT;
        surface->Attach(target, attachment);
    }
    // Binds a scratch framebuffer with nothing attached.
    void Unbind(GLenum target, GLuint fbo) {
        glBindFramebuffer(target, fbo);
        glFramebufferRenderbuffer(target, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
        glFramebufferRenderbuffer(target, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        FDrawFboBound = false;
    }
    // A surface is going away: the draw framebuffer must not take it for attached.
    // Current: whether the context is current, so that OpenGL objects can go.
    void ForgetSurface(const GlSurface* surface, bool current) {
        for (const GlSurface*& a : FAttached)
            if (a == surface) a = nullptr, FAttachedValid = false;
        for (auto it = FRings.begin(); it != FRings.end(); ++it)
            if (it->BackBuffer == surface) {
                if (current) DeleteRing(*it);
                FRings.erase(it);
                break;
            }
    }
    GLuint ReadFbo() const { return FReadFbo; }

protected:
    ~GlDevice() override = default;

    HRESULT BackendInitialize() override {
        if (!FDisplay) return D3DERR_NOTAVAILABLE;
        FContext = std::make_unique<EglContext>(FDisplay);
        if (!FContext->Valid() || !FContext->MakeCurrent()) return D3DERR_NOTAVAILABLE;
        if (epoxy_has_gl_extension("GL_ARB_clip_control") || epoxy_gl_version() >= 45)
            glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        glGenFramebuffers(1, &FDrawFbo);
        glGenFramebuffers(1, &FReadFbo);
        glGenFramebuffers(1, &FWriteFbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glEnable(GL_PROGRAM_POINT_SIZE);
        return D3D_OK;
    }

    HRESULT BackendNewSurface(const D3DSURFACE_DESC& desc, const SurfaceSpec& spec, SurfaceCore** surface) override {
        auto* s = new GlSurface(this, desc, spec);
        HRESULT hr;
        try {
            hr = s->Allocate();
        } catch (...) {
            s->Release();
            throw;
        }
        if (FAILED(hr)) {
            s->Release();
            return hr;
        }
        *surface = s;
        return D3D_OK;
    }

    void BackendFlushState() override;

    void BackendClear(const RECT* rects, UINT count, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override {
        MakeCurrent();
        FlushState();
        BindDrawFbo();
        if (!FDrawComplete) return;
        glEnable(GL_SCISSOR_TEST);
        const float rgba[4] = {((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
                               (color & 0xFF) / 255.0f, (color >> 24) / 255.0f};
        if (flags & D3DCLEAR_TARGET)
            for (GLuint i = 0; i < 4; ++i) glColorMaski(i, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (flags & D3DCLEAR_ZBUFFER) glDepthMask(GL_TRUE);
        if (flags & D3DCLEAR_STENCIL) glStencilMask(0xFFFFFFFF);
        const auto* depth = static_cast<const GlSurface*>(DepthSurface());
        const GLint s = GLint(stencil);
        for (UINT r = 0; r < count; ++r) {
            glScissor(rects[r].left, rects[r].top, rects[r].right - rects[r].left, rects[r].bottom - rects[r].top);
            if (flags & D3DCLEAR_TARGET)
                for (GLint i = 0; i < 4; ++i)
                    if (Target(UINT(i))) glClearBufferfv(GL_COLOR, i, rgba);
            const bool clearDepth = flags & D3DCLEAR_ZBUFFER, clearStencil = flags & D3DCLEAR_STENCIL;
            if (clearDepth && clearStencil && depth->HasStencil())
                glClearBufferfi(GL_DEPTH_STENCIL, 0, z, s);
            else if (clearDepth)
                glClearBufferfv(GL_DEPTH, 0, &z);
            else if (clearStencil)
                glClearBufferiv(GL_STENCIL, 0, &s);
        }
        FState.Dirty |= detail::dgScissor | detail::dgColorMask | detail::dgDepth | detail::dgStencil;
    }

    HRESULT BackendReadSurface(SurfaceCore* source, SurfaceCore* dest) override {
        MakeCurrent();
        auto* s = static_cast<GlSurface*>(source);
        const GlFormat* f = s->Format();
        const FormatInfo* info = FindFormat(dest->Desc().Format);
        if (!f || !info || info->BytesPerBlock == 0) return D3DERR_INVALIDCALL;
        BindScratch(GL_READ_FRAMEBUFFER, FReadFbo, s);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glPixelStorei(GL_PACK_ROW_LENGTH, GLint(dest->Pitch / info->BytesPerBlock));
        glReadPixels(0, 0, GLsizei(dest->Desc().Width), GLsizei(dest->Desc().Height), f->PixelFormat, f->PixelType,
                     dest->Memory.data());
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        return D3D_OK;
    }

    HRESULT BackendStretch(SurfaceCore* source, const RECT& sr, SurfaceCore* dest, const RECT& dr,
                           D3DTEXTUREFILTERTYPE filter) override {
        MakeCurrent();
        auto* s = static_cast<GlSurface*>(source);
        auto* d = static_cast<GlSurface*>(dest);
        if (d->Samples() > 0) return D3DERR_INVALIDCALL;  // OpenGL 3.3 cannot blit into multisampled storage
        GLbitfield mask = GL_COLOR_BUFFER_BIT;
        if (s->IsDepth()) mask = GL_DEPTH_BUFFER_BIT | (s->HasStencil() ? GL_STENCIL_BUFFER_BIT : 0);
        const GLenum glFilter = filter == D3DTEXF_LINEAR && !s->IsDepth() ? GL_LINEAR : GL_NEAREST;
        const bool sameSize = sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top;
        BindScratch(GL_DRAW_FRAMEBUFFER, FWriteFbo, d);
        if (s->Samples() > 0 && !sameSize) {
            // Multisampled sources resolve at their own size first.
            ResolveInto(s);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, FResolveFbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, FWriteFbo);
        } else {
            BindScratch(GL_READ_FRAMEBUFFER, FReadFbo, s);
        }
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom, mask, glFilter);
        FState.Dirty |= detail::dgScissor;
        Unbind(GL_DRAW_FRAMEBUFFER, FWriteFbo);
        FDrawFboBound = false;
        return D3D_OK;
    }

    void BackendPresent(SurfaceCore* backBuffer, const RECT& source, PresentTarget& target,
                        const RECT* destRect) override {
        MakeCurrent();
        auto* bb = static_cast<GlSurface*>(backBuffer);
        if (bb->Samples() > 0) {
            ResolveInto(bb);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, FResolveFbo);
        } else {
            BindScratch(GL_READ_FRAMEBUFFER, FReadFbo, bb);
        }
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        const UINT width = UINT(source.right - source.left), height = UINT(source.bottom - source.top);
        if (!target.TakesLatePictures()) {
            FPresentPixels.resize(size_t(width) * height);
            glReadPixels(source.left, source.top, GLsizei(width), GLsizei(height), GL_BGRA,
                         GL_UNSIGNED_INT_8_8_8_8_REV, FPresentPixels.data());
            target.PresentImage({width, height, INT(width * 4), FPresentPixels.data()}, destRect);
            return;
        }
        PresentLate(bb, source, target, destRect);
    }

    // The asynchronous read-back: the picture goes into the next pixel buffer of the
    // back buffer's ring with a fence behind it, and the newest buffer whose fence has
    // passed is shown. The frame loop never waits for the renderer to finish drawing.
    void PresentLate(const GlSurface* backBuffer, const RECT& source, PresentTarget& target, const RECT* destRect) {
        ReadbackRing& ring = RingOf(backBuffer);
        const UINT width = UINT(source.right - source.left), height = UINT(source.bottom - source.top);
        ReadbackSlot& slot = ring.Slots[ring.Next];
        ring.Next = (ring.Next + 1) % kRingSize;
        if (slot.Fence) glDeleteSync(slot.Fence), slot.Fence = nullptr;
        if (!slot.Buffer) glGenBuffers(1, &slot.Buffer);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.Buffer);
        const GLsizeiptr bytes = GLsizeiptr(width) * GLsizeiptr(height) * 4;
        if (slot.Bytes != bytes) {
            glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
            slot.Bytes = bytes;
        }
        glReadPixels(source.left, source.top, GLsizei(width), GLsizei(height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     nullptr);
        slot.Fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        slot.Width = width, slot.Height = height;
        slot.Frame = ++ring.Frames;
        glFlush();
        // The newest finished picture; older finished ones are dropped unseen.
        ReadbackSlot* newest = nullptr;
        for (ReadbackSlot& s : ring.Slots) {
            if (!s.Fence) continue;
            const GLenum state = glClientWaitSync(s.Fence, 0, 0);
            if (state != GL_ALREADY_SIGNALED && state != GL_CONDITION_SATISFIED) continue;
            glDeleteSync(s.Fence);
            s.Fence = nullptr;
            if (s.Frame > ring.Shown && (!newest || s.Frame > newest->Frame)) newest = &s;
        }
        if (newest) {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, newest->Buffer);
            if (const void* bits = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, newest->Bytes, GL_MAP_READ_BIT)) {
                ring.Shown = newest->Frame;
                target.PresentImage({newest->Width, newest->Height, INT(newest->Width * 4), bits}, destRect);
                glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            }
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }

    void BackendShutdown() override {
        if (!FContext) return;
        if (FContext->Valid() && FContext->MakeCurrent()) {
            for (ReadbackRing& ring : FRings) DeleteRing(ring);
            ShutDownDrawing();
            const GLuint fbos[] = {FDrawFbo, FReadFbo, FWriteFbo, FResolveFbo};
            glDeleteFramebuffers(4, fbos);
            if (FResolveTexture) glDeleteTextures(1, &FResolveTexture);
        }
        FFiller.reset();
        if (FLinker) FLinker->Stop();
        FLinker.reset();
        FContext.reset();
    }

private:
    void BindDrawFbo();
    // Resolves a multisampled colour surface into FResolveTexture (same size), bound to
    // FResolveFbo.
    void ResolveInto(const GlSurface* source) {
        const UINT w = source->Desc().Width, h = source->Desc().Height;
        if (!FResolveTexture || FResolveWidth != w || FResolveHeight != h) {
            if (!FResolveTexture) glGenTextures(1, &FResolveTexture);
            if (!FResolveFbo) glGenFramebuffers(1, &FResolveFbo);
            glBindTexture(GL_TEXTURE_2D, FResolveTexture);
            TextureBindingsChanged();
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
            glBindTexture(GL_TEXTURE_2D, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, FResolveFbo);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FResolveTexture, 0);
            FResolveWidth = w, FResolveHeight = h;
        }
        BindScratch(GL_READ_FRAMEBUFFER, FReadFbo, source);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, FResolveFbo);
        glDisable(GL_SCISSOR_TEST);
        const GLint gw = GLint(w), gh = GLint(h);
        glBlitFramebuffer(0, 0, gw, gh, 0, 0, gw, gh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        FState.Dirty |= detail::dgScissor;
        FDrawFboBound = false;
    }

    std::shared_ptr<EglDisplay> FDisplay;
    std::unique_ptr<EglContext> FContext;
    std::unique_ptr<GlTextureFiller> FFiller;  // goes before the context it shares
    std::shared_ptr<GlProgramLinker> FLinker;  // so does this
    GLsizei FMaxSamples;
    GLuint FDrawFbo = 0, FReadFbo = 0, FWriteFbo = 0, FResolveFbo = 0, FResolveTexture = 0;
    std::vector<BYTE> FConverted;  // texture rows converted for upload
    UINT FResolveWidth = 0, FResolveHeight = 0;
    bool FDrawFboBound = false;
    bool FDrawComplete = false;
    const GlSurface* FAttached[5] = {};  // colour 0..3, depth
    bool FAttachedValid = false;
    std::vector<DWORD> FPresentPixels;

public:
    // A texture was bound outside the stages' bindings; that always happens on unit 0,
    // whose record is then unknown.
    void TextureBindingsChanged() {
        FState.Dirty |= detail::dgTextures;
        FUnits[0].Name = kUnknownName;
    }
    // A texture name is going away: no unit may take it for bound.
    void ForgetTexture(GLuint name) {
        for (UnitBinding& unit : FUnits)
            if (unit.Name == name) unit = {0, unit.Target};
    }
    // A buffer is going away: the vertex arrays that read it go too.
    void ForgetBuffer(GLuint name) {
        for (auto it = FVaos.begin(); it != FVaos.end();) {
            bool uses = false;
            for (const VaoKey::Stream& s : it->first.Streams) uses = uses || s.Buffer == name;
            if (!uses) {
                ++it;
                continue;
            }
            if (it->second == FBoundVao) FBoundVao = 0, FVaoDirty = true;
            glDeleteVertexArrays(1, &it->second);
            it = FVaos.erase(it);
        }
    }

protected:
    HRESULT BackendNewBuffer(detail::BufferCore& buffer) override {
        MakeCurrent();
        GLuint name = 0;
        glGenBuffers(1, &name);
        glBindBuffer(GL_COPY_WRITE_BUFFER, name);
        while (glGetError() != GL_NO_ERROR) {
        }
        glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(buffer.Length), buffer.Memory.data(), UsageOf(buffer));
        const bool outOfMemory = glGetError() == GL_OUT_OF_MEMORY;
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        buffer.Storage = std::make_unique<GlBufferStorage>(this, name);
        return outOfMemory ? D3DERR_OUTOFVIDEOMEMORY : D3D_OK;
    }

    void BackendUploadBuffer(detail::BufferCore& buffer, UINT begin, UINT end, bool discard) override {
        MakeCurrent();
        glBindBuffer(GL_COPY_WRITE_BUFFER, static_cast<GlBufferStorage*>(buffer.Storage.get())->Name);
        // A discarding lock orphans the storage, so queued draws keep reading the old.
        if (discard) glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(buffer.Length), nullptr, UsageOf(buffer));
        glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(begin), GLsizeiptr(end - begin), buffer.Memory.data() + begin);
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    }

    HRESULT BackendNewTexture(detail::TextureCore& texture) override {
        const GlFormat* f = FindGlFormat(texture.Format);
        if (!f) return D3DERR_NOTAVAILABLE;
        MakeCurrent();
        const GLenum target = TextureTarget(texture.Type);
        // Formats that may be sampled as sRGB get immutable storage, which a view can
        // reinterpret; the others keep the plain allocation.
        const bool immutable = SrgbInternal(f->Internal) != 0 && TextureViews();
        // Contents still to come: the filler makes the texture beside the frame, in
        // immutable storage wherever the driver has it. A level set aside by
        // glTexImage holds the driver's texture lock, which every context sharing
        // the texture takes to validate its next draw, for as long as the driver
        // takes to clear it (seconds for the hundreds of megabytes of a big 16-bit
        // picture): every draw of the frame that changes state would wait for it.
        if (texture.ContentsToCome) {
            if (!FFiller) FFiller = std::make_unique<GlTextureFiller>(FDisplay, FContext->Handle());
            auto storage = std::make_unique<GlTextureStorage>(this, 0, target);
            storage->Immutable = immutable || TextureStorage();
            storage->Fill = std::make_shared<GlFillJob>(texture, *f, target, storage->Immutable);
            FFiller->Submit(storage->Fill);
            texture.Storage = std::move(storage);
            return D3D_OK;
        }
        return MakeStorageHere(texture, *f, target, immutable);
    }

    // The storage made on the device's thread (contents still to come are sent by
    // their creator, in parts).
    HRESULT MakeStorageHere(detail::TextureCore& texture, const GlFormat& f, GLenum target, bool immutable) {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(target, name);
        TextureBindingsChanged();
        while (glGetError() != GL_NO_ERROR) {
        }
        MakeTextureStorage(texture, f, target, immutable);
        for (const detail::TextureLevel& level : texture.Levels) Counters().TextureBytesAllocated += level.Memory.size();
        const bool outOfMemory = glGetError() == GL_OUT_OF_MEMORY;
        auto storage = std::make_unique<GlTextureStorage>(this, name, target);
        storage->Immutable = immutable;
        texture.Storage = std::move(storage);
        // Contents still to come are sent by their creator, in parts.
        if (!texture.ContentsToCome && (f.Upload != GlUpload::Compressed || immutable))
            for (UINT i = 0; i < texture.Levels.size(); ++i) {
                const detail::TextureLevel& level = texture.Levels[i];
                UploadLevel(texture, f, i, D3DBOX{0, 0, level.Width, level.Height, 0, level.Depth});
            }
        if (texture.Usage & D3DUSAGE_AUTOGENMIPMAP) glGenerateMipmap(target);
        return outOfMemory ? D3DERR_OUTOFVIDEOMEMORY : D3D_OK;
    }

    FillState BackendTextureFill(detail::TextureCore& texture) override {
        auto* storage = static_cast<GlTextureStorage*>(texture.Storage.get());
        if (!storage || !storage->Fill) return FillState::NotFilling;
        if (!storage->Fill->Done.load()) return FillState::Filling;
        const std::shared_ptr<GlFillJob> job = std::move(storage->Fill);
        job->GiveBack(texture);
        if (job->NoContext) {
            // No context to fill it beside the frame: made here, sent by the caller.
            texture.Storage.reset();
            if (FAILED(MakeStorageHere(texture, job->GlFormatOf, job->Target, job->Immutable)))
                return FillState::Failed;
            return FillState::NotFilling;
        }
        storage->Name = std::exchange(job->Name, 0);
        return job->OutOfMemory ? FillState::Failed : FillState::Filled;
    }

    void BackendUploadTexture(detail::TextureCore& texture, UINT index, const D3DBOX& box) override {
        MakeCurrent();
        auto* storage = static_cast<GlTextureStorage*>(texture.Storage.get());
        glBindTexture(storage->Target, storage->Name);
        TextureBindingsChanged();
        const GlFormat& f = *FindGlFormat(texture.Format);
        UploadLevel(texture, f, index, box);
        if (texture.Levels[index].Level == 0 && (texture.Usage & D3DUSAGE_AUTOGENMIPMAP))
            glGenerateMipmap(storage->Target);
    }

    HRESULT BackendNewLevelSurface(detail::TextureCore& texture, const D3DSURFACE_DESC& desc, const SurfaceSpec& spec,
                                   SurfaceCore** surface) override {
        const detail::TextureLevel& level = texture.Levels[spec.LevelIndex];
        auto* s = new GlSurface(this, desc, spec);
        s->BorrowLevel(static_cast<GlTextureStorage*>(texture.Storage.get())->Name, LevelTarget(texture, level.Face),
                       GLint(level.Level), FindGlFormat(texture.Format));
        *surface = s;
        return D3D_OK;
    }

    void UploadLevel(const detail::TextureCore& texture, const GlFormat& f, UINT index, const D3DBOX& b) {
        UploadTextureBox(texture, f, index, b, FConverted);
    }

public:
    // A texture being filled goes, without waiting for the filler: the name of
    // a texture the job finished (the caller's to delete), else 0.
    GLuint CancelFill(const std::shared_ptr<GlFillJob>& job) {
        if (FFiller) return FFiller->Cancel(job);
        return job->Done.load() ? std::exchange(job->Name, 0) : 0;
    }
    void WaitForTextureFills() override {
        if (FFiller) FFiller->WaitIdle();
    }

protected:
    // Whether immutable storage can be had (OpenGL 4.2 or its extension).
    bool TextureStorage() {
        if (FTextureStorage < 0)
            FTextureStorage =
                epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_texture_storage") ? 1 : 0;
        return FTextureStorage == 1;
    }

    // Whether storage can be viewed in another format (OpenGL 4.3 or its extension).
    bool TextureViews() {
        if (FTextureViews < 0)
            FTextureViews = (epoxy_gl_version() >= 43 || (epoxy_has_gl_extension("GL_ARB_texture_view") &&
                                                          epoxy_has_gl_extension("GL_ARB_texture_storage")))
                                ? 1
                                : 0;
        return FTextureViews == 1;
    }

    // The name to sample for a texture: its sRGB view when the sampler decodes sRGB and
    // the storage allows one, else the texture itself.
    GLuint SampledName(const detail::TextureCore& texture, bool srgb) {
        auto* storage = static_cast<GlTextureStorage*>(texture.Storage.get());
        if (srgb && !storage->Immutable && SrgbInternal(FindGlFormat(texture.Format)->Internal) && !FSrgbMissingTold) {
            FSrgbMissingTold = true;
            detail::DebugLine("This renderer has no texture views: sRGB textures are sampled without decoding.");
        }
        const GlFormat& f = *FindGlFormat(texture.Format);
        if (!srgb || !storage->Immutable || !SrgbInternal(f.Internal)) return storage->Name;
        if (!storage->SrgbView) {
            GLint levels = 0;
            glBindTexture(storage->Target, storage->Name);
            glGetTexParameteriv(storage->Target, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
            glGenTextures(1, &storage->SrgbView);
            glTextureView(storage->SrgbView, storage->Target, storage->Name, SrgbInternal(f.Internal), 0,
                          GLuint(levels), 0, texture.Faces);
            glBindTexture(storage->Target, storage->SrgbView);
            ApplySwizzle(storage->Target, f);
            glTexParameteri(storage->Target, GL_TEXTURE_MAX_LEVEL, levels - 1);
            glBindTexture(storage->Target, 0);
            TextureBindingsChanged();
        }
        return storage->SrgbView;
    }

    void BackendDraw(const detail::DrawCall& call) override {
        MakeCurrent();
        if (call.LayoutId != FLayoutId) {
            FLayoutId = call.LayoutId;
            FKeyDirty = FVaoDirty = true;
        }
        FlushState();
        BindDrawFbo();
        if (!FDrawComplete) return;
        if (detail::ProgramCore* custom = BoundProgram()) {
            if (!UseProgram(*custom)) return;
        } else {
            FixedProgram* program = ProgramFor(call);
            if (!program || !program->Program) return;
            UploadUniforms(*program);
        }
        BindVertexArrays(call);
        const GLenum mode = PrimitiveMode(call.Type);
        if (!call.Indexed) {
            glDrawArrays(mode, GLint(call.StartVertex), GLsizei(call.Count));
            return;
        }
        const UINT size =
            call.UserIndices ? call.UserIndexSize : static_cast<detail::IndexBufferCore*>(FState.Indices)->IndexSize();
        const GLenum type = size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        const auto offset = reinterpret_cast<const void*>(uintptr_t(call.StartIndex) * size);
        glDrawElementsBaseVertex(mode, GLsizei(call.Count), type, offset, call.BaseVertex);
    }

private:
    static GLenum UsageOf(const detail::BufferCore& buffer) {
        return buffer.Usage & D3DUSAGE_DYNAMIC ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW;
    }

    GLuint Compile(GLenum type, const std::string& source) {
        std::string log;
        const GLuint shader = CompileStage(type, source, log);
        if (!shader) detail::DebugLine("fixed-function shader did not compile: " + log);
        return shader;
    }

    static GLuint CompileStage(GLenum type, const std::string& source, std::string& log) {
        return CompileGlStage(type, source, log);
    }

    std::shared_ptr<IEx9Linker> BackendLinker() override {
        if (!FContext || !FContext->Valid()) return nullptr;
        if (!FLinker) {
            FLinker = std::make_shared<GlProgramLinker>(FDisplay, FContext->Handle());
            FLinker->Start();
        }
        return FLinker;
    }

    void BackendNewProgram(detail::ProgramCore& program) override {
        MakeCurrent();
        const std::string key = ProgramKey(program.Glsl, program.BlockName);
        std::shared_ptr<GlLinkedProgram> linked = FLinked[key].lock();
        if (!linked) {
            // Linked beside the frame already, or linked here.
            if (FLinker) linked = FLinker->Take(key);
            if (!linked) linked = LinkGlProgram(program.Glsl, program.BlockName);
            FLinked[key] = linked;
            for (auto it = FLinked.begin(); it != FLinked.end();) it = it->second.expired() ? FLinked.erase(it) : std::next(it);
        }
        auto storage = std::make_unique<GlProgramStorage>(this);
        storage->Linked = linked;
        program.Log = linked->Log;
        program.Linked = linked->Program ? 1 : 0;
        for (int stage = 0; stage < 2; ++stage)
            if (linked->BlockIndex[stage] >= 0) glGenBuffers(1, &storage->Buffers[stage]);
        program.Storage = std::move(storage);
    }

    // Binds a program for a draw with its blocks and samplers; false when it did not link.
    bool UseProgram(detail::ProgramCore& program) {
        auto* storage = static_cast<GlProgramStorage*>(program.Storage.get());
        GlLinkedProgram* linked = storage ? storage->Linked.get() : nullptr;
        if (!linked || !linked->Program) return false;
        glUseProgram(linked->Program);
        FProgram = nullptr;  // the next fixed-function draw binds its own again
        FKeyDirty = true;
        if (storage->SamplersSent != program.SamplerSerial || linked->LastUser != storage) {
            storage->SamplersSent = program.SamplerSerial;
            linked->LastUser = storage;
            for (const auto& [name, stage] : program.SamplerStages) {
                const GLint at = glGetUniformLocation(linked->Program, name.c_str());
                if (at >= 0) glUniform1i(at, GLint(stage));
            }
        }
        const D3DVIEWPORT9& v = FState.Viewport;
        glUniform2f(linked->HalfPixel, 1.0f / float(std::max<DWORD>(v.Width, 1)),
                    1.0f / float(std::max<DWORD>(v.Height, 1)));
        for (GLuint stage = 0; stage < 2; ++stage) {
            if (!storage->Buffers[stage]) continue;
            glBindBuffer(GL_UNIFORM_BUFFER, storage->Buffers[stage]);
            if (storage->Uploaded[stage] != program.BlockSerial[stage] || storage->Uploaded[stage] == 0) {
                storage->Uploaded[stage] = program.BlockSerial[stage];
                std::vector<BYTE>& bytes = program.Block[stage];
                if (bytes.size() < size_t(linked->BlockSize[stage])) bytes.resize(size_t(linked->BlockSize[stage]), 0);
                glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(bytes.size()), bytes.data(), GL_DYNAMIC_DRAW);
            }
            glBindBufferBase(GL_UNIFORM_BUFFER, stage, storage->Buffers[stage]);
        }
        return true;
    }

    FixedProgram* ProgramFor(const detail::DrawCall& call) {
        if (!FKeyDirty && FProgram) return FProgram;
        FKeyDirty = false;
        bool bound[kMaxStages];
        uint8_t kinds[kMaxStages] = {};
        for (int s = 0; s < kMaxStages; ++s) {
            const detail::TextureCore* t = detail::AsTexture(FState.Textures[s]);
            bound[s] = t != nullptr;
            kinds[s] = !t ? 0 : t->Type == D3DRTYPE_CUBETEXTURE ? 1 : t->Type == D3DRTYPE_VOLUMETEXTURE ? 2 : 0;
        }
        const FixedFunctionKey key = MakeFixedFunctionKey(FState, *call.Elements, bound, kinds);
        auto it = FPrograms.find(key);
        if (it == FPrograms.end()) it = FPrograms.emplace(key, Link(key)).first;
        FixedProgram* program = it->second.get();
        if (program != FProgram) {
            glUseProgram(program->Program);
            FProgram = program;
        }
        return program;
    }

    std::unique_ptr<FixedProgram> Link(const FixedFunctionKey& key) {
        auto p = std::make_unique<FixedProgram>();
        ++Counters().ProgramsCompiled;
        const GLuint vs = Compile(GL_VERTEX_SHADER, FixedFunctionVertexSource(key));
        const GLuint fs = Compile(GL_FRAGMENT_SHADER, FixedFunctionFragmentSource(key));
        if (!vs || !fs) {
            if (vs) glDeleteShader(vs);
            if (fs) glDeleteShader(fs);
            return p;
        }
        const GLuint program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[2048];
            glGetProgramInfoLog(program, sizeof log, nullptr, log);
            detail::DebugLine(std::string("fixed-function program did not link: ") + log);
            glDeleteProgram(program);
            return p;
        }
        p->Program = program;
        p->Lighting = key.Lighting;
        for (int st = 0; st < key.StageCount; ++st) p->TexTransforms = p->TexTransforms || key.Stages[st].Transform != 0;
        auto at = [program](const char* name) { return glGetUniformLocation(program, name); };
        p->WorldView = at("u_WorldView"), p->Projection = at("u_Projection"), p->NormalMatrix = at("u_NormalMatrix");
        p->Viewport = at("u_Viewport"), p->PointSize = at("u_PointSize"), p->TexMatrix = at("u_TexMatrix");
        p->MaterialDiffuse = at("u_MaterialDiffuse"), p->MaterialAmbient = at("u_MaterialAmbient");
        p->MaterialSpecular = at("u_MaterialSpecular"), p->MaterialEmissive = at("u_MaterialEmissive");
        p->MaterialPower = at("u_MaterialPower"), p->Ambient = at("u_Ambient");
        p->LightDiffuse = at("u_LightDiffuse"), p->LightSpecular = at("u_LightSpecular");
        p->LightAmbient = at("u_LightAmbient"), p->LightPosition = at("u_LightPosition");
        p->LightDirection = at("u_LightDirection"), p->LightAttenuation = at("u_LightAttenuation");
        p->LightSpot = at("u_LightSpot"), p->Fog = at("u_Fog"), p->TextureFactor = at("u_TextureFactor");
        p->StageConstant = at("u_StageConstant"), p->FogColor = at("u_FogColor"), p->AlphaRef = at("u_AlphaRef");
        p->HalfPixel = at("ex9_HalfPixel");
        const GLuint previous = FProgram ? FProgram->Program : 0;
        glUseProgram(program);
        for (int s = 0; s < kMaxStages; ++s) {
            const GLint sampler = at(("u_Texture" + std::to_string(s)).c_str());
            if (sampler >= 0) glUniform1i(sampler, s);
        }
        glUseProgram(previous);
        return p;
    }

    static void Color4(GLint location, D3DCOLOR c) {
        glUniform4f(location, float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                    float(c & 0xFF) / 255.0f, float(c >> 24) / 255.0f);
    }
    static void Color4(GLint location, const D3DCOLORVALUE& c) { glUniform4f(location, c.r, c.g, c.b, c.a); }

    void UploadUniforms(FixedProgram& p) {
        const detail::StateStore& s = FState;
        const DWORD* rs = s.RenderStates;
        if (p.Uploaded[0] != FSerial[0]) {
            p.Uploaded[0] = FSerial[0];
            D3DXMATRIX worldView;
            D3DXMatrixMultiply(&worldView, &s.Transforms[D3DTS_WORLD], &s.Transforms[D3DTS_VIEW]);
            glUniformMatrix4fv(p.WorldView, 1, GL_FALSE, &worldView._11);
            glUniformMatrix4fv(p.Projection, 1, GL_FALSE, &s.Transforms[D3DTS_PROJECTION]._11);
            if (p.TexTransforms) glUniformMatrix4fv(p.TexMatrix, 8, GL_FALSE, &s.Transforms[D3DTS_TEXTURE0]._11);
            if (p.Lighting) {
                // Normals go through the inverse transpose of the upper 3 x 3 of world * view.
                const float (&m)[4][4] = worldView.m;
                const float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1], c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2],
                            c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
                const float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
                const float k = det != 0.0f ? 1.0f / det : 0.0f;
                // The cofactors over the determinant are the inverse transposed, row by row.
                const float normal[9] = {
                    c00 * k, c01 * k, c02 * k,
                    (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k,
                    (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k,
                    (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k, (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k,
                    (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k};
                glUniformMatrix3fv(p.NormalMatrix, 1, GL_FALSE, normal);
            }
        }
        if (p.Lighting && p.Uploaded[1] != FSerial[1]) {
            p.Uploaded[1] = FSerial[1];
            const D3DMATERIAL9& material = s.Material;
            Color4(p.MaterialDiffuse, material.Diffuse);
            Color4(p.MaterialAmbient, material.Ambient);
            Color4(p.MaterialSpecular, material.Specular);
            Color4(p.MaterialEmissive, material.Emissive);
            glUniform1f(p.MaterialPower, material.Power);
            Color4(p.Ambient, rs[D3DRS_AMBIENT]);
            const D3DMATRIX& view = s.Transforms[D3DTS_VIEW];
            float diffuse[32] = {}, specular[32] = {}, ambient[32] = {}, position[24] = {}, direction[24] = {},
                  attenuation[32] = {}, spot[24] = {};
            int n = 0;
            for (size_t i = 0; i < s.Lights.size() && n < kMaxFixedLights; ++i) {
                if (!s.LightSet[i] || !s.Lights[i].Enabled) continue;
                const D3DLIGHT9& l = s.Lights[i].Light;
                std::memcpy(diffuse + 4 * n, &l.Diffuse, 16);
                std::memcpy(specular + 4 * n, &l.Specular, 16);
                std::memcpy(ambient + 4 * n, &l.Ambient, 16);
                for (int j = 0; j < 3; ++j) {
                    position[3 * n + j] = l.Position.x * view.m[0][j] + l.Position.y * view.m[1][j] +
                                          l.Position.z * view.m[2][j] + view.m[3][j];
                    direction[3 * n + j] =
                        l.Direction.x * view.m[0][j] + l.Direction.y * view.m[1][j] + l.Direction.z * view.m[2][j];
                }
                attenuation[4 * n] = l.Attenuation0, attenuation[4 * n + 1] = l.Attenuation1;
                attenuation[4 * n + 2] = l.Attenuation2, attenuation[4 * n + 3] = l.Range;
                spot[3 * n] = std::cos(l.Theta / 2), spot[3 * n + 1] = std::cos(l.Phi / 2), spot[3 * n + 2] = l.Falloff;
                ++n;
            }
            if (n > 0) {
                glUniform4fv(p.LightDiffuse, n, diffuse);
                glUniform4fv(p.LightSpecular, n, specular);
                glUniform4fv(p.LightAmbient, n, ambient);
                glUniform3fv(p.LightPosition, n, position);
                glUniform3fv(p.LightDirection, n, direction);
                glUniform4fv(p.LightAttenuation, n, attenuation);
                glUniform3fv(p.LightSpot, n, spot);
            }
        }
        if (p.Uploaded[2] != FSerial[2]) {
            p.Uploaded[2] = FSerial[2];
            const D3DVIEWPORT9& v = s.Viewport;
            glUniform4f(p.Viewport, float(v.X), float(v.Y), float(v.Width), float(v.Height));
            glUniform2f(p.HalfPixel, 1.0f / float(std::max<DWORD>(v.Width, 1)), 1.0f / float(std::max<DWORD>(v.Height, 1)));
            glUniform1f(p.PointSize, detail::DwordToFloat(rs[D3DRS_POINTSIZE]));
            glUniform3f(p.Fog, detail::DwordToFloat(rs[D3DRS_FOGSTART]), detail::DwordToFloat(rs[D3DRS_FOGEND]),
                        detail::DwordToFloat(rs[D3DRS_FOGDENSITY]));
            Color4(p.FogColor, rs[D3DRS_FOGCOLOR]);
            Color4(p.TextureFactor, rs[D3DRS_TEXTUREFACTOR]);
            glUniform1f(p.AlphaRef, float(rs[D3DRS_ALPHAREF] & 0xFF));
            float constants[32];
            for (int st = 0; st < kMaxStages; ++st) {
                const D3DCOLOR c = s.StageStates[st][D3DTSS_CONSTANT];
                constants[4 * st] = float((c >> 16) & 0xFF) / 255.0f, constants[4 * st + 1] = float((c >> 8) & 0xFF) / 255.0f;
                constants[4 * st + 2] = float(c & 0xFF) / 255.0f, constants[4 * st + 3] = float(c >> 24) / 255.0f;
            }
            glUniform4fv(p.StageConstant, kMaxStages, constants);
        }
    }

    void BindVertexArrays(const detail::DrawCall& call) {
        if (call.UserVertices) {
            if (!FUserVao) {
                glGenVertexArrays(1, &FUserVao);
                glGenBuffers(1, &FUserVertices);
                glGenBuffers(1, &FUserIndices);
            }
            glBindVertexArray(FUserVao);
            FBoundVao = FUserVao;
            FVaoDirty = true;  // the next buffer draw binds its own arrays again
            glBindBuffer(GL_ARRAY_BUFFER, FUserVertices);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(call.UserVertexBytes), call.UserVertices, GL_STREAM_DRAW);
            for (GLuint location = 0; location < kAttributeCount; ++location) glDisableVertexAttribArray(location);
            for (const D3DVERTEXELEMENT9& e : *call.Elements) {
                const int location = AttributeLocation(e.Usage, e.UsageIndex);
                if (location >= 0)
                    AttributePointer(GLuint(location), e.Type, GLsizei(call.UserStride),
                                     reinterpret_cast<const void*>(uintptr_t(e.Offset)));
            }
            if (call.UserIndices) {
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, FUserIndices);
                glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(call.Count) * call.UserIndexSize, call.UserIndices,
                             GL_STREAM_DRAW);
            }
            return;
        }
        if (!FVaoDirty) return;
        FVaoDirty = false;
        VaoKey key;
        key.Layout = call.LayoutId;
        for (const D3DVERTEXELEMENT9& e : *call.Elements) {
            const detail::StreamSlot& slot = FState.Streams[e.Stream];
            key.Streams[e.Stream] = {BufferName(slot.Buffer), slot.Offset, slot.Stride, 0};
        }
        auto it = FVaos.find(key);
        if (it == FVaos.end()) {
            if (FVaos.size() >= 512) {
                for (auto& entry : FVaos) glDeleteVertexArrays(1, &entry.second);
                FVaos.clear();
            }
            GLuint vao = 0;
            glGenVertexArrays(1, &vao);
            glBindVertexArray(vao);
            for (const D3DVERTEXELEMENT9& e : *call.Elements) {
                const int location = AttributeLocation(e.Usage, e.UsageIndex);
                if (location < 0) continue;
                const VaoKey::Stream& stream = key.Streams[e.Stream];
                glBindBuffer(GL_ARRAY_BUFFER, stream.Buffer);
                AttributePointer(GLuint(location), e.Type, GLsizei(stream.Stride),
                                 reinterpret_cast<const void*>(uintptr_t(stream.Offset) + e.Offset));
            }
            it = FVaos.emplace(key, vao).first;
        }
        glBindVertexArray(it->second);
        FBoundVao = it->second;
        if (call.Indexed) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, BufferName(FState.Indices));
    }

    GLuint SamplerFor(const DWORD* ss) {
        const std::array<DWORD, 10> key = {ss[D3DSAMP_ADDRESSU], ss[D3DSAMP_ADDRESSV],   ss[D3DSAMP_ADDRESSW],
                                           ss[D3DSAMP_BORDERCOLOR], ss[D3DSAMP_MAGFILTER], ss[D3DSAMP_MINFILTER],
                                           ss[D3DSAMP_MIPFILTER], ss[D3DSAMP_MIPMAPLODBIAS], ss[D3DSAMP_MAXMIPLEVEL],
                                           ss[D3DSAMP_MAXANISOTROPY]};
        auto it = FSamplers.find(key);
        if (it != FSamplers.end()) return it->second;
        GLuint sampler = 0;
        glGenSamplers(1, &sampler);
        auto address = [](DWORD mode) -> GLint {
            switch (mode) {
                case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
                case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
                case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
                case D3DTADDRESS_MIRRORONCE:
                    return epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge") ? GL_MIRROR_CLAMP_TO_EDGE
                                                                                        : GL_MIRRORED_REPEAT;
                default: return GL_REPEAT;
            }
        };
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, address(key[0]));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, address(key[1]));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, address(key[2]));
        const D3DCOLOR b = key[3];
        const float border[4] = {float((b >> 16) & 0xFF) / 255.0f, float((b >> 8) & 0xFF) / 255.0f,
                                 float(b & 0xFF) / 255.0f, float(b >> 24) / 255.0f};
        glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
        // 4 and 5 are the cubic filters of Direct3D 8 (flat and Gaussian); patches still
        // ask for them, and they are sampled as linear filtering.
        const auto smooth = [](DWORD filter) { return filter == D3DTEXF_LINEAR || filter == 4 || filter == 5; };
        const bool magLinear = smooth(key[4]) || key[4] == D3DTEXF_ANISOTROPIC;
        const bool minLinear = smooth(key[5]) || key[5] == D3DTEXF_ANISOTROPIC;
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
        GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
        if (key[6] == D3DTEXF_POINT) minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        if (smooth(key[6])) minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minFilter);
        glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, detail::DwordToFloat(key[7]));
        glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, float(key[8]));
        FSamplers.emplace(key, sampler);
        return sampler;
    }

    void BindTexturesAndSamplers(uint32_t dirty) {
        // Each unit keeps one texture on the target of its kind; a unit whose kind
        // changes lets go of the old target, so shaders of any sampler type see only it.
        // Names first: making an sRGB view binds on unit 0.
        UnitBinding wanted[kMaxStages];
        for (int s = 0; s < kMaxStages; ++s) {
            detail::TextureCore* t = detail::AsTexture(FState.Textures[s]);
            if (!t || !t->Storage) continue;
            wanted[s] = {SampledName(*t, FState.SamplerStates[s][D3DSAMP_SRGBTEXTURE] != 0),
                         static_cast<GlTextureStorage*>(t->Storage.get())->Target};
        }
        for (int s = 0; s < kMaxStages; ++s) {
            UnitBinding& unit = FUnits[s];
            if (unit.Name == wanted[s].Name && unit.Target == wanted[s].Target) continue;
            glActiveTexture(GLenum(GL_TEXTURE0 + s));
            if (unit.Name == kUnknownName)
                for (GLenum target : {GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_3D}) glBindTexture(target, 0);
            else if (unit.Target != wanted[s].Target)
                glBindTexture(unit.Target, 0);
            glBindTexture(wanted[s].Target, wanted[s].Name);
            unit = wanted[s];
        }
        glActiveTexture(GL_TEXTURE0);
        if (dirty & detail::dgSamplers)
            for (int s = 0; s < kMaxStages; ++s) glBindSampler(GLuint(s), SamplerFor(FState.SamplerStates[s]));
    }

    void ShutDownDrawing() {
        for (auto& entry : FPrograms)
            if (entry.second->Program) glDeleteProgram(entry.second->Program);
        for (auto& entry : FVaos) glDeleteVertexArrays(1, &entry.second);
        for (auto& entry : FSamplers) glDeleteSamplers(1, &entry.second);
        if (FUserVao) {
            glDeleteVertexArrays(1, &FUserVao);
            glDeleteBuffers(1, &FUserVertices);
            glDeleteBuffers(1, &FUserIndices);
        }
        FPrograms.clear();
        FVaos.clear();
        FSamplers.clear();
    }

    std::unordered_map<FixedFunctionKey, std::unique_ptr<FixedProgram>, FixedFunctionKeyHash> FPrograms;
    std::unordered_map<std::string, std::weak_ptr<GlLinkedProgram>> FLinked;
    FixedProgram* FProgram = nullptr;
    bool FKeyDirty = true;
    uint64_t FLayoutId = 0;
    // Serials of the uniform groups: transforms, material and lights, the other values.
    uint64_t FSerial[3] = {1, 1, 1};
    std::unordered_map<VaoKey, GLuint, VaoKeyHash> FVaos;
    GLuint FBoundVao = 0;
    bool FVaoDirty = true;
    GLuint FUserVao = 0, FUserVertices = 0, FUserIndices = 0;
    std::map<std::array<DWORD, 10>, GLuint> FSamplers;
    UnitBinding FUnits[kMaxStages];
    int FTextureViews = -1;
    int FTextureStorage = -1;
    bool FSrgbMissingTold = false;

private:
    static constexpr int kRingSize = 3;
    struct ReadbackSlot {
        GLuint Buffer = 0;
        GLsizeiptr Bytes = 0;
        GLsync Fence = nullptr;
        UINT Width = 0, Height = 0;
        uint64_t Frame = 0;
    };
    struct ReadbackRing {
        const GlSurface* BackBuffer = nullptr;
        ReadbackSlot Slots[kRingSize];
        int Next = 0;
        uint64_t Frames = 0, Shown = 0;
    };
    ReadbackRing& RingOf(const GlSurface* backBuffer) {
        for (ReadbackRing& ring : FRings)
            if (ring.BackBuffer == backBuffer) return ring;
        FRings.emplace_back();
        FRings.back().BackBuffer = backBuffer;
        return FRings.back();
    }
    // With the context current.
    static void DeleteRing(ReadbackRing& ring) {
        for (ReadbackSlot& slot : ring.Slots) {
            if (slot.Fence) glDeleteSync(slot.Fence);
            if (slot.Buffer) glDeleteBuffers(1, &slot.Buffer);
            slot = {};
        }
    }
    std::vector<ReadbackRing> FRings;
};

GlSurface::GlSurface(GlDevice* device, const D3DSURFACE_DESC& desc, const SurfaceSpec& spec)
    : SurfaceCore(device, desc, spec), FGlDevice(device),
      FCpu(desc.Pool == D3DPOOL_SYSTEMMEM || desc.Pool == D3DPOOL_SCRATCH) {}

HRESULT GlSurface::Allocate() {
    const D3DSURFACE_DESC& d = Desc();
    if (FCpu) {
        Memory.assign(size_t(FormatBytes(d.Format, d.Width, d.Height)), 0);
        return D3D_OK;
    }
    FFormat = FindGlFormat(d.Format);
    if (!FFormat) return D3DERR_NOTAVAILABLE;
    FGlDevice->MakeCurrent();
    if (d.MultiSampleType != D3DMULTISAMPLE_NONE)
        FSamples = std::min<GLsizei>(GLsizei(2) << d.MultiSampleQuality, std::max<GLsizei>(FGlDevice->MaxSamples(), 2));
    while (glGetError() != GL_NO_ERROR) {
    }
    if (IsDepth() || FSamples > 0) {
        glGenRenderbuffers(1, &FRenderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, FRenderbuffer);
        if (FSamples > 0)
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, FSamples, FFormat->Internal, GLsizei(d.Width),
                                             GLsizei(d.Height));
        else
            glRenderbufferStorage(GL_RENDERBUFFER, FFormat->Internal, GLsizei(d.Width), GLsizei(d.Height));
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    } else {
        glGenTextures(1, &FTexture);
        glBindTexture(GL_TEXTURE_2D, FTexture);
        FGlDevice->TextureBindingsChanged();
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(FFormat->Internal), GLsizei(d.Width), GLsizei(d.Height), 0,
                     FFormat->PixelFormat, FFormat->PixelType, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    return glGetError() == GL_OUT_OF_MEMORY ? D3DERR_OUTOFVIDEOMEMORY : D3D_OK;
}

GlSurface::~GlSurface() {
    // Never raises: a surface whose last reference goes on another thread leaves its
    // OpenGL storage behind rather than touch the context from there.
    const bool current = FGlDevice->TryMakeCurrent();
    FGlDevice->ForgetSurface(this, current);
    if (!current) {
        if (FTexture || FRenderbuffer)
            detail::DebugLine("An ex9 surface was released outside its device's thread; its storage is leaked.");
        return;
    }
    if (FTexture) glDeleteTextures(1, &FTexture);
    if (FRenderbuffer) glDeleteRenderbuffers(1, &FRenderbuffer);
}

GlBufferStorage::~GlBufferStorage() {
    if (!Device->TryMakeCurrent()) {
        detail::DebugLine("An ex9 buffer was released outside its device's thread; its storage is leaked.");
        return;
    }
    Device->ForgetBuffer(Name);
    glDeleteBuffers(1, &Name);
}

GlProgramStorage::~GlProgramStorage() {
    if (!Device->TryMakeCurrent()) {
        detail::DebugLine("An ex9 program was released outside its device's thread; its storage is leaked.");
        return;
    }
    for (GLuint b : Buffers)
        if (b) glDeleteBuffers(1, &b);
    Linked.reset();
}

GlTextureStorage::~GlTextureStorage() {
    if (Fill) {
        Name = Device->CancelFill(Fill);
        Fill.reset();
    }
    if (!Device->TryMakeCurrent()) {
        detail::DebugLine("An ex9 texture was released outside its device's thread; its storage is leaked.");
        return;
    }
    Device->ForgetTexture(Name);
    if (SrgbView) Device->ForgetTexture(SrgbView), glDeleteTextures(1, &SrgbView);
    glDeleteTextures(1, &Name);
    Device->TextureBindingsChanged();
}

void GlSurface::Attach(GLenum target, GLenum attachment) const {
    if (FBorrowed)
        glFramebufferTexture2D(target, attachment, FLevelTarget, FBorrowed, FLevel);
    else if (FRenderbuffer)
        glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, FRenderbuffer);
    else
        glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, FTexture, 0);
}

HRESULT GlSurface::FillStaging() {
    FGlDevice->MakeCurrent();
    const D3DSURFACE_DESC& d = Desc();
    FGlDevice->BindScratch(GL_READ_FRAMEBUFFER, FGlDevice->ReadFbo(), this);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, GLsizei(d.Width), GLsizei(d.Height), FFormat->PixelFormat, FFormat->PixelType, Memory.data());
    return D3D_OK;
}

void GlSurface::FlushStaging(const RECT& r) {
    FGlDevice->MakeCurrent();
    const FormatInfo* info = FindFormat(Desc().Format);
    glBindTexture(GL_TEXTURE_2D, FTexture);
    FGlDevice->TextureBindingsChanged();
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(Desc().Width));
    const BYTE* first = Memory.data() + size_t(r.top) * Pitch + size_t(r.left) * info->BytesPerBlock;
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.left, r.top, r.right - r.left, r.bottom - r.top, FFormat->PixelFormat,
                    FFormat->PixelType, first);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GlDevice::BindDrawFbo() {
    if (!FDrawFboBound) {
        glBindFramebuffer(GL_FRAMEBUFFER, FDrawFbo);
        FDrawFboBound = true;
    }
    const GlSurface* wanted[5] = {static_cast<const GlSurface*>(Target(0)), static_cast<const GlSurface*>(Target(1)),
                                  static_cast<const GlSurface*>(Target(2)), static_cast<const GlSurface*>(Target(3)),
                                  static_cast<const GlSurface*>(DepthSurface())};
    if (FAttachedValid && std::equal(wanted, wanted + 5, FAttached)) return;
    GLenum buffers[4];
    for (int i = 0; i < 4; ++i) {
        const GLenum attachment = GL_COLOR_ATTACHMENT0 + GLenum(i);
        if (wanted[i])
            wanted[i]->Attach(GL_FRAMEBUFFER, attachment);
        else
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, 0);
        buffers[i] = wanted[i] ? attachment : GL_NONE;
    }
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (wanted[4]) wanted[4]->Attach(GL_FRAMEBUFFER, wanted[4]->HasStencil() ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT);
    glDrawBuffers(4, buffers);
    std::copy(wanted, wanted + 5, FAttached);
    FAttachedValid = true;
    FDrawComplete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void GlDevice::BackendFlushState() {
    using namespace detail;
    MakeCurrent();
    const StateStore& s = FState;
    const DWORD* rs = s.RenderStates;
    const uint32_t dirty = s.Dirty;
    if (dirty & (dgFixedFunction | dgStages | dgTextures | dgVertexInput | dgShaders | dgMaterialLights))
        FKeyDirty = true;
    if (dirty & dgVertexInput) FVaoDirty = true;
    if (dirty & dgTransforms) ++FSerial[0], ++FSerial[1];  // lights are sent in view space
    if (dirty & (dgMaterialLights | dgFixedFunction)) ++FSerial[1];
    if (dirty & (dgFixedFunction | dgStages | dgViewport)) ++FSerial[2];
    if (dirty & (dgTextures | dgSamplers)) BindTexturesAndSamplers(dirty);
    if (dirty & dgTargets) BindDrawFbo();
    if (dirty & dgViewport) {
        const D3DVIEWPORT9& v = s.Viewport;
        glViewport(GLint(v.X), GLint(v.Y), GLsizei(v.Width), GLsizei(v.Height));
        glDepthRange(v.MinZ, v.MaxZ);
    }
    if (dirty & dgScissor) {
        SetEnabled(GL_SCISSOR_TEST, rs[D3DRS_SCISSORTESTENABLE] != 0);
        const RECT& r = s.ScissorRect;
        glScissor(r.left, r.top, std::max<LONG>(r.right - r.left, 0), std::max<LONG>(r.bottom - r.top, 0));
    }
    if (dirty & dgDepth) {
        SetEnabled(GL_DEPTH_TEST, rs[D3DRS_ZENABLE] != D3DZB_FALSE && DepthSurface());
        glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
        glDepthFunc(CompareFunction(rs[D3DRS_ZFUNC]));
    }
    if (dirty & dgFill) {
        const DWORD fill = rs[D3DRS_FILLMODE];
        glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
    }
    if (dirty & dgCull) {
        // The y-flip mirrors windings: Direct3D's clockwise is OpenGL's counter-clockwise.
        const DWORD cull = rs[D3DRS_CULLMODE];
        SetEnabled(GL_CULL_FACE, cull == D3DCULL_CW || cull == D3DCULL_CCW);
        glFrontFace(cull == D3DCULL_CW ? GL_CW : GL_CCW);
        glCullFace(GL_BACK);
    }
    if (dirty & dgBlend) {
        SetEnabled(GL_BLEND, rs[D3DRS_ALPHABLENDENABLE] != 0);
        GLenum src, dst, srcAlpha, dstAlpha;
        BlendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], src, dst);
        GLenum equation = BlendEquation(rs[D3DRS_BLENDOP]), equationAlpha = equation;
        if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
            BlendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], srcAlpha, dstAlpha);
            equationAlpha = BlendEquation(rs[D3DRS_BLENDOPALPHA]);
        } else {
            srcAlpha = src, dstAlpha = dst;
        }
        glBlendFuncSeparate(src, dst, srcAlpha, dstAlpha);
        glBlendEquationSeparate(equation, equationAlpha);
        const DWORD f = rs[D3DRS_BLENDFACTOR];
        glBlendColor(((f >> 16) & 0xFF) / 255.0f, ((f >> 8) & 0xFF) / 255.0f, (f & 0xFF) / 255.0f, (f >> 24) / 255.0f);
    }
    if (dirty & dgStencil) {
        SetEnabled(GL_STENCIL_TEST, rs[D3DRS_STENCILENABLE] != 0);
        // Direct3D's clockwise faces are OpenGL's front faces unless CULLMODE chose
        // glFrontFace(GL_CW) above.
        const GLenum cwFace = rs[D3DRS_CULLMODE] == D3DCULL_CW ? GL_BACK : GL_FRONT;
        const GLenum ccwFace = cwFace == GL_FRONT ? GL_BACK : GL_FRONT;
        const bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
        const GLint ref = GLint(rs[D3DRS_STENCILREF]);
        const GLuint mask = rs[D3DRS_STENCILMASK];
        glStencilFuncSeparate(cwFace, CompareFunction(rs[D3DRS_STENCILFUNC]), ref, mask);
        glStencilOpSeparate(cwFace, StencilOperation(rs[D3DRS_STENCILFAIL]), StencilOperation(rs[D3DRS_STENCILZFAIL]),
                            StencilOperation(rs[D3DRS_STENCILPASS]));
        const D3DRENDERSTATETYPE fn = twoSided ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC;
        const D3DRENDERSTATETYPE fail = twoSided ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL;
        const D3DRENDERSTATETYPE zfail = twoSided ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL;
        const D3DRENDERSTATETYPE pass = twoSided ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS;
        glStencilFuncSeparate(ccwFace, CompareFunction(rs[fn]), ref, mask);
        glStencilOpSeparate(ccwFace, StencilOperation(rs[fail]), StencilOperation(rs[zfail]), StencilOperation(rs[pass]));
        glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
    }
    if (dirty & dgColorMask) {
        const D3DRENDERSTATETYPE masks[4] = {D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2,
                                             D3DRS_COLORWRITEENABLE3};
        for (GLuint i = 0; i < 4; ++i) {
            const DWORD m = rs[masks[i]];
            glColorMaski(i, (m & D3DCOLORWRITEENABLE_RED) != 0, (m & D3DCOLORWRITEENABLE_GREEN) != 0,
                         (m & D3DCOLORWRITEENABLE_BLUE) != 0, (m & D3DCOLORWRITEENABLE_ALPHA) != 0);
        }
    }
    if (dirty & dgDepthBias) {
        const float bias = DwordToFloat(rs[D3DRS_DEPTHBIAS]);
        const float slope = DwordToFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
        const bool on = bias != 0.0f || slope != 0.0f;
        SetEnabled(GL_POLYGON_OFFSET_FILL, on);
        SetEnabled(GL_POLYGON_OFFSET_LINE, on);
        SetEnabled(GL_POLYGON_OFFSET_POINT, on);
        // Direct3D's bias is a fraction of the depth range; OpenGL's units are steps of
        // the depth buffer's resolution.
        const FormatInfo* depth = DepthSurface() ? FindFormat(DepthSurface()->Desc().Format) : nullptr;
        const int bits = depth ? depth->DepthBits : 24;
        glPolygonOffset(slope, bias * float(1u << std::min(bits, 24)));
    }
    if (dirty & dgRaster) {
        SetEnabled(GL_MULTISAMPLE, rs[D3DRS_MULTISAMPLEANTIALIAS] != 0);
        SetEnabled(GL_LINE_SMOOTH, rs[D3DRS_ANTIALIASEDLINEENABLE] != 0);
        SetEnabled(GL_FRAMEBUFFER_SRGB, rs[D3DRS_SRGBWRITEENABLE] != 0);
    }
}

// ---------------------------------------------------------------- root
bool ReadLimits(const std::shared_ptr<EglDisplay>& display, CapsLimits& limits);

// The EGL display and the limits it reports are made on first use (capabilities
// asked or a device made), so that a program without a renderer never starts the
// graphics stack. Without OpenGL 3.3 the capabilities are the defaults and no
// device can be made.
class GlRoot : public RootCore {
public:
    explicit GlRoot(std::shared_ptr<AdapterProvider> adapters) : RootCore(std::move(adapters)) {}

protected:
    HRESULT BackendStart() override {
        Start();
        return FDisplay ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    CapsLimits BackendLimits() override {
        Start();
        return FLimits;
    }
    DeviceCore* NewDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags) override {
        Start();
        return new GlDevice(this, FDisplay, adapter, type, focus, flags, GLsizei(FLimits.MaxSamples));
    }

private:
    void Start() {
        std::call_once(FStarted, [this] {
            std::shared_ptr<EglDisplay> display = EglDisplay::Acquire();
            CapsLimits limits;
            if (display && ReadLimits(display, limits)) {
                FDisplay = std::move(display);
                FLimits = limits;
            }
        });
    }

    std::once_flag FStarted;
    std::shared_ptr<EglDisplay> FDisplay;  // null until started, and when OpenGL 3.3 is missing
    CapsLimits FLimits;
};

// Reads what the renderer can do on a short-lived context; false when no OpenGL 3.3
// core context can be made.
bool ReadLimits(const std::shared_ptr<EglDisplay>& display, CapsLimits& limits) {
    EglContext context(display);
    if (!context.Valid() || !context.MakeCurrent()) return false;
    if (epoxy_gl_version() < 33) return false;
    GLint value = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    limits.MaxTextureSize = DWORD(value);
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &value);
    limits.MaxVolumeExtent = DWORD(value);
    glGetIntegerv(GL_MAX_SAMPLES, &value);
    limits.MaxSamples = DWORD(value);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &value);
    limits.MaxRenderTargets = DWORD(std::min(value, 4));
    limits.MaxAnisotropy = 1;
    if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
        epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic")) {
        GLfloat anisotropy = 1;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
        limits.MaxAnisotropy = DWORD(anisotropy);
    }
    limits.MirrorOnce = epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge") ||
                        epoxy_has_gl_extension("GL_EXT_texture_mirror_clamp");
    context.ReleaseCurrent();
    return true;
}

}  // namespace

void SetFillBandHook(void (*hook)()) { gFillBandHook = hook; }
void SetFillStorageHook(void (*hook)()) { gFillStorageHook = hook; }

}  // namespace zarn::ex9::gl

namespace zarn::ex9 {
void Ex9SetLinkHook(void (*Hook)()) { gl::gLinkHook = Hook; }
}  // namespace zarn::ex9

namespace zarn::ex9::gl {

IDirect3D9* CreateGlDirect3D(std::shared_ptr<AdapterProvider> adapters) {
    if (!adapters) {
        adapters = std::make_shared<FixedAdapterProvider>(
            std::vector<AdapterInfo>{StandardAdapter(0)});
    }
    return new GlRoot(std::move(adapters));
}

}  // namespace zarn::ex9::gl
