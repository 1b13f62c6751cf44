// ex9x image files: reading BMP, DIB, JPG, PNG, PPM, PFM, TGA, DDS and HDR files (from a
// file or from memory) into textures and surfaces, as the helper library does: image
// information, fitting the size to the request and the device, colour key, the resize
// and mip filters (with the dither, mirror and sRGB bits) and mip chains.
//
// Decoding runs through OpenImageIO; BMP, PFM, binary and plain PNM files and plain PNG
// files through our own readers (detail/BmpFormat.h, detail/PngFormat.h).
// Before any decoder sees a file its header is read here: the picture's size is checked
// against kImageMaxDimension and kImageMaxBytes, and the file's length against the
// fewest bytes the pixels its header declares can take, so a file that claims a huge
// size, or a header without its pixels, fails with D3DXERR_INVALIDDATA at once instead
// of taking the memory and the time.
//
// A texture load comes in two halves so that background loaders can keep decoding off
// the GUI thread: PrepareTextureFromFileInMemory reads, decodes, keys, resizes and builds
// the mip chain on any thread (it touches no device, only the device's caps);
// CreateTextureFromPrepared makes the texture and uploads the levels on the device's
// thread. D3DXCreateTextureFromFileInMemoryEx runs both.
//
// Cube and volume textures load the same way from files that hold them (DDS cube maps
// and volume textures); a file of another kind fails with a reason.
//
// A failing call leaves a readable reason for the calling thread in ImageLastError.
//
// Pictures are decoded in the image decoder process (see detail/ImageCodec.h):
// whatever the image library does with a hostile file (a crash, a spin, a
// memory bomb) ends there, within its memory and processor-time limits, and the
// call fails with the reason ("the image decoder crashed (signal 11)"). The
// header checks here stay: they give the better message for the faults they
// know. The encoders are loaded into the program with the first picture saved,
// by the thread that first needs them, never on a thread of their own: a load
// still running while the process ends would meet the codec libraries' exit
// handlers half made.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9x/D3DX9Tex.h"

namespace zarn::ex9 {

constexpr UINT D3DX_DEFAULT_NONPOW2 = UINT(-2);

// Filter values: the kind in the low bits, the flags above.
constexpr DWORD D3DX_FILTER_NONE = 1;
constexpr DWORD D3DX_FILTER_POINT = 2;
constexpr DWORD D3DX_FILTER_LINEAR = 3;
constexpr DWORD D3DX_FILTER_TRIANGLE = 4;
constexpr DWORD D3DX_FILTER_BOX = 5;
constexpr DWORD D3DX_FILTER_MIRROR_U = 1u << 16;
constexpr DWORD D3DX_FILTER_MIRROR_V = 2u << 16;
constexpr DWORD D3DX_FILTER_MIRROR_W = 4u << 16;
constexpr DWORD D3DX_FILTER_MIRROR = 7u << 16;
constexpr DWORD D3DX_FILTER_DITHER = 1u << 19;
constexpr DWORD D3DX_FILTER_DITHER_DIFFUSION = 2u << 19;
constexpr DWORD D3DX_FILTER_SRGB_IN = 1u << 21;
constexpr DWORD D3DX_FILTER_SRGB_OUT = 2u << 21;
constexpr DWORD D3DX_FILTER_SRGB = 3u << 21;

enum D3DXIMAGE_FILEFORMAT : DWORD {
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
    D3DXIFF_PPM = 5,
    D3DXIFF_DIB = 6,
    D3DXIFF_HDR = 7,
    D3DXIFF_PFM = 8,
};

struct D3DXIMAGE_INFO {
    UINT Width = 0;
    UINT Height = 0;
    UINT Depth = 0;
    UINT MipLevels = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE ResourceType = 0;
    D3DXIMAGE_FILEFORMAT ImageFileFormat = D3DXIFF_BMP;
};

struct PALETTEENTRY {
    BYTE peRed, peGreen, peBlue, peFlags;
};

// Pictures larger than this on any side, or of more texels (every face and slice
// together), are refused before anything is allocated. A float picture's texture
// holds four floats a texel (as does the loader where it resizes, keys or converts a
// picture): kImageMaxTexels is what fits in kImageMaxBytes that way (32 megapixels:
// 8,192 x 4,096, 16,384 x 2,048). A picture taken at its own size is written into its
// texture from the decoder's values as they come.
constexpr UINT kImageMaxDimension = 16384;
constexpr std::uint64_t kImageMaxBytes = std::uint64_t(512) << 20;
constexpr std::uint64_t kImageMaxTexels = kImageMaxBytes / 16;
// Files larger than this are not read at all.
constexpr std::uint64_t kImageMaxFileBytes = std::uint64_t(512) << 20;

// The reason of the calling thread's last failing image call (empty after a success).
const std::string& ImageLastError();

// The file version reads only what the decoder needs for the header.
HRESULT D3DXGetImageInfoFromFileA(const char* pSrcFile, D3DXIMAGE_INFO* pSrcInfo);
HRESULT D3DXGetImageInfoFromFileInMemory(const void* pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo);

// Width, Height: 0 or D3DX_DEFAULT the file's size rounded up to powers of two,
// D3DX_DEFAULT_NONPOW2 the file's size; then fitted to the device. MipLevels: 0 or
// D3DX_DEFAULT a full chain, D3DX_FROM_FILE the file's levels. Format D3DFMT_UNKNOWN:
// the file's. Filter, MipFilter: D3DX_DEFAULT is triangle with dither and box.
// ColorKey: texels of exactly that colour (alpha included) become transparent black;
// 0 turns keying off.
HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* pDevice, const char* pSrcFile, UINT Width, UINT Height,
                                     UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                     DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                     D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                     IDirect3DTexture9** ppTexture);
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, const void* pSrcData, UINT SrcDataSize,
                                            UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                            D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                            D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                            PALETTEENTRY* pPalette, IDirect3DTexture9** ppTexture);

// The picture (pSrcRect of it, null: all) goes to pDestRect of the surface (null: all),
// resized with Filter and keyed with ColorKey. The surface must be lockable.
HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* pDestSurface, const PALETTEENTRY* pDestPalette,
                                        const RECT* pDestRect, const void* pSrcData, UINT SrcDataSize,
                                        const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey,
                                        D3DXIMAGE_INFO* pSrcInfo);

// The device-free half of a texture load: every level in the final format, tightly packed
// (a volume level's slices one after the other; a cube texture's chains face by face).
struct PreparedTexture {
    D3DXIMAGE_INFO Info;
    UINT Width = 0, Height = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    std::vector<std::vector<BYTE>> Levels;
    D3DRESOURCETYPE Type = D3DRTYPE_TEXTURE;
    UINT Depth = 1;
    UINT LevelCount() const { return UINT(Type == D3DRTYPE_CUBETEXTURE ? Levels.size() / 6 : Levels.size()); }
};

HRESULT PrepareTextureFromFileInMemory(const D3DCAPS9& Caps, const void* pSrcData, UINT SrcDataSize,
                                       UINT Width, UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                       DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                       PreparedTexture& Out);
HRESULT CreateTextureFromPrepared(IDirect3DDevice9* pDevice, const PreparedTexture& Prepared, DWORD Usage,
                                  D3DPOOL Pool, IDirect3DTexture9** ppTexture);

// The cube forms: Size is the edge (0 or D3DX_DEFAULT the file's rounded up to a power
// of two, D3DX_DEFAULT_NONPOW2 the file's); the faces keep Direct3D's order. The file
// must hold a cube map.
HRESULT D3DXCreateCubeTextureFromFileExA(IDirect3DDevice9* pDevice, const char* pSrcFile, UINT Size,
                                         UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                         DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                         D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                         IDirect3DCubeTexture9** ppCubeTexture);
HRESULT D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, const void* pSrcData,
                                                UINT SrcDataSize, UINT Size, UINT MipLevels, DWORD Usage,
                                                D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                                D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                PALETTEENTRY* pPalette,
                                                IDirect3DCubeTexture9** ppCubeTexture);
// The volume forms: Depth as Width and Height; the W mirror bit of the filters mirrors
// at the front and back slices. The file must hold a volume texture.
HRESULT D3DXCreateVolumeTextureFromFileExA(IDirect3DDevice9* pDevice, const char* pSrcFile, UINT Width,
                                           UINT Height, UINT Depth, UINT MipLevels, DWORD Usage,
                                           D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                           D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                           PALETTEENTRY* pPalette, IDirect3DVolumeTexture9** ppVolumeTexture);
HRESULT D3DXCreateVolumeTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, const void* pSrcData,
                                                  UINT SrcDataSize, UINT Width, UINT Height, UINT Depth,
                                                  UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                  DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                  D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                                  IDirect3DVolumeTexture9** ppVolumeTexture);

// The halves of the cube and volume loads, as for 2D textures above.
HRESULT PrepareCubeTextureFromFileInMemory(const D3DCAPS9& Caps, const void* pSrcData, UINT SrcDataSize,
                                           UINT Size, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                           DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                           PreparedTexture& Out);
HRESULT PrepareVolumeTextureFromFileInMemory(const D3DCAPS9& Caps, const void* pSrcData, UINT SrcDataSize,
                                             UINT Width, UINT Height, UINT Depth, UINT MipLevels, DWORD Usage,
                                             D3DFORMAT Format, DWORD Filter, DWORD MipFilter,
                                             D3DCOLOR ColorKey, PreparedTexture& Out);
HRESULT CreateCubeTextureFromPrepared(IDirect3DDevice9* pDevice, const PreparedTexture& Prepared, DWORD Usage,
                                      D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture);
HRESULT CreateVolumeTextureFromPrepared(IDirect3DDevice9* pDevice, const PreparedTexture& Prepared,
                                        DWORD Usage, D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture);

// What a texture load asks of a file: the arguments of the Prepare functions above,
// and the kind of texture (2D, cube or volume) that picks one of them.
struct TextureRequest {
    D3DRESOURCETYPE Type = D3DRTYPE_TEXTURE;
    UINT Width = 0, Height = 0, Depth = 0, MipLevels = 0;
    DWORD Usage = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    DWORD Filter = D3DX_DEFAULT, MipFilter = D3DX_DEFAULT;
    D3DCOLOR ColorKey = 0;
    // The frame waits for the load: the rows of a flat picture's levels are
    // made on up to InFrameLevelThreads() threads (the same texels). A load
    // beside the frame makes them on its own thread, leaving the other cores
    // to the frame.
    bool InFrame = false;
};
// The threads of a load the frame waits for: the machine's cores, at most 4.
unsigned InFrameLevelThreads();
// The file FileName prepared as the Prepare functions prepare a file's bytes, the
// decoder process reading the file itself (the program holds no copy of it) and
// opening it once: Request says what to make of it from its description (a load
// that takes its size or format from the file fits them there). A name that is no
// regular file, or a file above kImageMaxFileBytes, fails with D3DERR_NOTAVAILABLE.
HRESULT PrepareTextureFromFile(const D3DCAPS9& Caps, const std::string& FileName,
                               const std::function<void(const D3DXIMAGE_INFO&, TextureRequest&)>& Request,
                               PreparedTexture& Out);

// A prepared texture (of any type) taken in by a new texture in parts, so that no
// single call's work grows with the picture: CreateTextureTakingPrepared makes the
// texture with Prepared's levels as its own memory (nothing is copied; Prepared's
// levels are left empty) and sends none of them to the device; SendTextureRows then
// sends them a part at a time.
HRESULT CreateTextureTakingPrepared(IDirect3DDevice9* pDevice, PreparedTexture& Prepared, DWORD Usage,
                                    D3DPOOL Pool, IDirect3DBaseTexture9** ppTexture);
// Where the sending of a texture's levels stands: the level (face by face) and its
// next row (counted over the level's slices; a row of blocks for compressed formats).
struct TextureSendCursor {
    UINT Index = 0;
    UINT Row = 0;
};
// Sends rows of Texture's levels from Cursor on: whole rows of about Bytes in all,
// at least one; Sent is what went. A backend that fills such textures beside the
// frame is sent nothing: the call then tells whether it is done. Done: every level
// is on the device now. Fails when the device has no room for the texture.
HRESULT SendTextureRows(IDirect3DBaseTexture9* Texture, TextureSendCursor& Cursor, size_t Bytes, size_t& Sent,
                        bool& Done);

// The whole file, when it exists, is a regular file and is at most kImageMaxFileBytes long.
bool ReadImageFile(const std::string& FileName, std::vector<BYTE>& Data);

// ---------------------------------------------------------------------------
// Saving (D3DX9ImageSave.cpp)

class ID3DXBuffer;

// Level 0 of a 2D texture as an image file of DestFormat: BMP and DIB (24-bit, or
// 32-bit for formats with alpha, bottom-up), JPG (quality 90), PNG (RGBA, or RGB for
// formats without alpha), DDS (A8R8G8B8, one level), HDR (RGBE) and PFM (RGB floats,
// bottom-up). Default-pool render targets are read through a system-memory copy;
// other default-pool textures cannot be read (INVALIDCALL). Cube and volume textures
// are refused. pSrcPalette is ignored.
HRESULT D3DXSaveTextureToFileInMemory(ID3DXBuffer** ppDestBuf, D3DXIMAGE_FILEFORMAT DestFormat,
                                      IDirect3DBaseTexture9* pSrcTexture, const PALETTEENTRY* pSrcPalette);
// The same into a file: written beside it and renamed over it when complete, so a
// failing save leaves an existing file as it was.
HRESULT D3DXSaveTextureToFileA(const char* pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                               IDirect3DBaseTexture9* pSrcTexture, const PALETTEENTRY* pSrcPalette);
// The encoders on their own: Width x Height pixels 0xAARRGGBB, top row first; Alpha:
// the formats that can keep alpha keep it.
HRESULT EncodeImageFile(D3DXIMAGE_FILEFORMAT Format, const std::uint32_t* Pixels, UINT Width, UINT Height,
                        bool Alpha, std::string& Out);

}  // namespace zarn::ex9
