// Saving textures as image files. PNG, JPG and HDR are encoded by OpenImageIO into
// memory (through the image codec module); BMP, DIB, DDS and PFM are plain enough to
// write here.
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/Formats.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/gfx/ex9x/D3DX9Tex.h"
#include "platform/gfx/ex9x/detail/ImageCodec.h"
#include "utils/FileUtils.h"

namespace zarn::ex9 {

// D3DX9Image.cpp: the calling thread's reason for ImageLastError.
HRESULT SetImageLastError(HRESULT Result, const std::string& Reason);

namespace {

void Put16(std::string& Out, std::uint32_t V) {
    Out.push_back(char(V & 0xFF));
    Out.push_back(char((V >> 8) & 0xFF));
}
void Put32(std::string& Out, std::uint32_t V) {
    Put16(Out, V & 0xFFFF);
    Put16(Out, V >> 16);
}

// 24-bit (or 32-bit with Alpha) bottom-up BI_RGB with a 40-byte info header.
void WriteBmp(const std::uint32_t* Pixels, UINT Width, UINT Height, bool Alpha, std::string& Out) {
    const std::uint32_t bytes = Alpha ? 4 : 3;
    const std::uint32_t stride = (Width * bytes + 3) & ~3u;
    const std::uint32_t imageSize = stride * Height;
    Out.reserve(54 + imageSize);
    Out += "BM";
    Put32(Out, 54 + imageSize);
    Put32(Out, 0);
    Put32(Out, 54);
    Put32(Out, 40);
    Put32(Out, Width);
    Put32(Out, Height);
    Put16(Out, 1);
    Put16(Out, bytes * 8);
    Put32(Out, 0);  // BI_RGB
    Put32(Out, imageSize);
    Put32(Out, 2835);
    Put32(Out, 2835);
    Put32(Out, 0);
    Put32(Out, 0);
    std::string row(stride, '\0');
    for (UINT y = Height; y-- > 0;) {
        const std::uint32_t* in = Pixels + std::size_t(y) * Width;
        for (UINT x = 0; x < Width; ++x) std::memcpy(&row[std::size_t(x) * bytes], &in[x], bytes);  // B G R (A)
        Out += row;
    }
}

// One level of A8R8G8B8.
void WriteDds(const std::uint32_t* Pixels, UINT Width, UINT Height, std::string& Out) {
    Out += "DDS ";
    Put32(Out, 124);
    Put32(Out, 0x1 | 0x2 | 0x4 | 0x1000 | 0x8);  // caps, height, width, pixel format, pitch
    Put32(Out, Height);
    Put32(Out, Width);
    Put32(Out, Width * 4);
    Put32(Out, 0);
    Put32(Out, 1);
    for (int i = 0; i < 11; ++i) Put32(Out, 0);
    Put32(Out, 32);    // pixel format size
    Put32(Out, 0x41);  // RGB with alpha
    Put32(Out, 0);
    Put32(Out, 32);
    Put32(Out, 0x00FF0000);
    Put32(Out, 0x0000FF00);
    Put32(Out, 0x000000FF);
    Put32(Out, 0xFF000000);
    Put32(Out, 0x1000);  // texture
    for (int i = 0; i < 4; ++i) Put32(Out, 0);
    Out.append(reinterpret_cast<const char*>(Pixels), std::size_t(Width) * Height * 4);
}

// Frees a kept buffer that grew beyond what a frame-sized picture needs.
template <typename T>
void TrimKept(std::vector<T>& Buffer) {
    if (Buffer.capacity() * sizeof(T) > (std::size_t(64) << 20)) std::vector<T>().swap(Buffer);
}

float Channel(std::uint32_t Pixel, int Shift) { return float((Pixel >> Shift) & 0xFF) / 255.0f; }

// RGB floats, little-endian, bottom row first.
void WritePfm(const std::uint32_t* Pixels, UINT Width, UINT Height, std::string& Out) {
    Out += "PF\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n-1.0\n";
    for (UINT y = Height; y-- > 0;)
        for (UINT x = 0; x < Width; ++x) {
            const std::uint32_t p = Pixels[std::size_t(y) * Width + x];
            for (int shift : {16, 8, 0}) {
                const float v = Channel(p, shift);
                Out.append(reinterpret_cast<const char*>(&v), sizeof v);
            }
        }
}

HRESULT WriteWithLibrary(const char* Extension, const std::uint32_t* Pixels, UINT Width, UINT Height, bool Alpha,
                         std::string& Out) {
    const bool hdr = std::strcmp(Extension, "hdr") == 0;
    const int channels = Alpha && !hdr && std::strcmp(Extension, "jpg") != 0 ? 4 : 3;
    // Kept per thread: encoding every frame should not allocate and clear a picture each time.
    thread_local std::vector<unsigned char> bytes;
    thread_local std::vector<float> floats;
    const std::size_t count = std::size_t(Width) * Height;
    if (hdr) {
        floats.resize(count * 3);
        for (std::size_t i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c) floats[i * 3 + std::size_t(c)] = Channel(Pixels[i], 16 - 8 * c);
    } else {
        bytes.resize(count * std::size_t(channels));
        unsigned char* out = bytes.data();
        for (std::size_t i = 0; i < count; ++i, out += channels) {
            const std::uint32_t p = Pixels[i];
            out[0] = (unsigned char)(p >> 16);
            out[1] = (unsigned char)(p >> 8);
            out[2] = (unsigned char)p;
            if (channels == 4) out[3] = (unsigned char)(p >> 24);
        }
    }
    const std::string name = std::string("image.") + Extension;
    std::vector<unsigned char> file;
    std::string why;
    codec::IKImageCodec* imageCodec = codec::ImageCodec(why);
    if (!imageCodec) return SetImageLastError(E_FAIL, why);
    const void* pixels = hdr ? static_cast<const void*>(floats.data()) : static_cast<const void*>(bytes.data());
    switch (imageCodec->Encode(name, int(Width), int(Height), channels, hdr, 90, pixels, file, why)) {
        case codec::TKEncodeResult::NoEncoder:
            return SetImageLastError(E_FAIL, std::string("no encoder for ") + Extension);
        case codec::TKEncodeResult::Failed:
            return SetImageLastError(E_FAIL, "encoding failed: " + why);
        case codec::TKEncodeResult::Done:
            break;
    }
    Out.assign(reinterpret_cast<const char*>(file.data()), file.size());
    TrimKept(bytes);
    TrimKept(floats);
    return D3D_OK;
}

// Level 0 of Texture as 0xAARRGGBB pixels, top row first.
HRESULT ReadLevel0(IDirect3DBaseTexture9* Source, std::vector<std::uint32_t>& Pixels, UINT& Width, UINT& Height,
                   bool& Alpha) {
    if (!Source) return SetImageLastError(D3DERR_INVALIDCALL, "no texture");
    if (Source->GetType() != D3DRTYPE_TEXTURE)
        return SetImageLastError(D3DERR_INVALIDCALL, "only 2D textures can be saved");
    auto* texture = static_cast<IDirect3DTexture9*>(Source);
    D3DSURFACE_DESC desc{};
    if (FAILED(texture->GetLevelDesc(0, &desc))) return SetImageLastError(D3DERR_INVALIDCALL, "no level 0");
    const FormatInfo* info = FindFormat(desc.Format);
    if (!info || (info->Flags & fmfCompressed) || !(info->Flags & fmfColor))
        return SetImageLastError(D3DERR_INVALIDCALL, "the texture's format has no plain colours");
    ComPtr<IDirect3DTexture9> readable(texture);
    if (desc.Pool == D3DPOOL_DEFAULT && !(desc.Usage & D3DUSAGE_DYNAMIC)) {
        // A render target: copied into system memory first.
        ComPtr<IDirect3DDevice9> device;
        ComPtr<IDirect3DSurface9> from, to;
        if (!(desc.Usage & D3DUSAGE_RENDERTARGET) || FAILED(texture->GetDevice(device.ReleaseAndGetAddressOf())) ||
            FAILED(device->CreateTexture(desc.Width, desc.Height, 1, 0, desc.Format, D3DPOOL_SYSTEMMEM,
                                         readable.ReleaseAndGetAddressOf(), nullptr)) ||
            FAILED(texture->GetSurfaceLevel(0, from.ReleaseAndGetAddressOf())) ||
            FAILED(readable->GetSurfaceLevel(0, to.ReleaseAndGetAddressOf())) ||
            FAILED(device->GetRenderTargetData(from.Get(), to.Get())))
            return SetImageLastError(D3DERR_INVALIDCALL, "the texture cannot be read");
    }
    D3DLOCKED_RECT locked{};
    if (FAILED(readable->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
        return SetImageLastError(D3DERR_INVALIDCALL, "the texture cannot be locked");
    Width = desc.Width;
    Height = desc.Height;
    // Formats without alpha read alpha 0xFF from any bytes, those with alpha 0 from zeros.
    const BYTE zeros[16] = {};
    D3DCOLOR probe = 0xFFFFFFFFu;
    Alpha = UnpackColor(desc.Format, zeros, probe) && (probe >> 24) != 0xFF;
    Pixels.resize(std::size_t(Width) * Height);
    bool converted = true;
    const bool direct = desc.Format == D3DFMT_A8R8G8B8 || desc.Format == D3DFMT_X8R8G8B8;
    for (UINT y = 0; y < Height && converted; ++y) {
        const BYTE* row = static_cast<const BYTE*>(locked.pBits) + std::ptrdiff_t(y) * locked.Pitch;
        std::uint32_t* out = &Pixels[std::size_t(y) * Width];
        if (direct) {
            // Already 0xAARRGGBB (the padding of X8R8G8B8 reads as ones).
            std::memcpy(out, row, std::size_t(Width) * 4);
            if (desc.Format == D3DFMT_X8R8G8B8)
                for (UINT x = 0; x < Width; ++x) out[x] |= 0xFF000000u;
            continue;
        }
        for (UINT x = 0; x < Width && converted; ++x)
            converted = UnpackColor(desc.Format, row + std::size_t(x) * info->BytesPerBlock, out[x]);
    }
    readable->UnlockRect(0);
    return converted ? D3D_OK : SetImageLastError(D3DERR_INVALIDCALL, "the texture's format has no plain colours");
}

}  // namespace

HRESULT EncodeImageFile(D3DXIMAGE_FILEFORMAT Format, const std::uint32_t* Pixels, UINT Width, UINT Height, bool Alpha,
                        std::string& Out) {
    Out.clear();
    if (!Pixels || Width == 0 || Height == 0) return SetImageLastError(D3DERR_INVALIDCALL, "no pixels");
    switch (Format) {
        case D3DXIFF_BMP:
        case D3DXIFF_DIB: WriteBmp(Pixels, Width, Height, Alpha, Out); return D3D_OK;
        case D3DXIFF_DDS: WriteDds(Pixels, Width, Height, Out); return D3D_OK;
        case D3DXIFF_PFM: WritePfm(Pixels, Width, Height, Out); return D3D_OK;
        case D3DXIFF_PNG: return WriteWithLibrary("png", Pixels, Width, Height, Alpha, Out);
        case D3DXIFF_JPG: return WriteWithLibrary("jpg", Pixels, Width, Height, Alpha, Out);
        case D3DXIFF_HDR: return WriteWithLibrary("hdr", Pixels, Width, Height, Alpha, Out);
        default: return SetImageLastError(D3DERR_INVALIDCALL, "this file format cannot be written");
    }
}

HRESULT D3DXSaveTextureToFileInMemory(ID3DXBuffer** ppDestBuf, D3DXIMAGE_FILEFORMAT DestFormat,
                                      IDirect3DBaseTexture9* pSrcTexture, const PALETTEENTRY*) {
    if (!ppDestBuf) return SetImageLastError(D3DERR_INVALIDCALL, "no buffer");
    *ppDestBuf = nullptr;
    thread_local std::vector<std::uint32_t> pixels;
    UINT width = 0, height = 0;
    bool alpha = false;
    std::string file;
    HRESULT hr = ReadLevel0(pSrcTexture, pixels, width, height, alpha);
    if (SUCCEEDED(hr)) hr = EncodeImageFile(DestFormat, pixels.data(), width, height, alpha, file);
    TrimKept(pixels);
    if (FAILED(hr)) return hr;
    ComPtr<ID3DXBuffer> buffer;
    if (FAILED(D3DXCreateBuffer(DWORD(file.size()), buffer.ReleaseAndGetAddressOf())))
        return SetImageLastError(E_OUTOFMEMORY, "no memory for the file");
    std::memcpy(buffer->GetBufferPointer(), file.data(), file.size());
    *ppDestBuf = buffer.Detach();
    return SetImageLastError(D3D_OK, "");
}

HRESULT D3DXSaveTextureToFileA(const char* pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                               IDirect3DBaseTexture9* pSrcTexture, const PALETTEENTRY* pSrcPalette) {
    if (!pDestFile || !*pDestFile) return SetImageLastError(D3DERR_INVALIDCALL, "no file name");
    ComPtr<ID3DXBuffer> buffer;
    const HRESULT hr = D3DXSaveTextureToFileInMemory(buffer.ReleaseAndGetAddressOf(), DestFormat, pSrcTexture,
                                                     pSrcPalette);
    if (FAILED(hr)) return hr;
    try {
        ReplaceFileWithString(
            std::string_view(static_cast<const char*>(buffer->GetBufferPointer()), buffer->GetBufferSize()),
            pDestFile, ReplacedFileMode(pDestFile));
    } catch (const std::exception& e) {
        return SetImageLastError(E_FAIL, e.what());
    }
    return D3D_OK;
}

}  // namespace zarn::ex9
