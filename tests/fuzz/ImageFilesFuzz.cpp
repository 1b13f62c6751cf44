// Fuzz target: image files from outside (texture files, and later strings and HTTP
// bodies that carry pictures) through the image layer's information and decoding.
//
// Whatever loads must report a picture within the layer's limits and hand back every
// level it promised, each as large as its size and format say. The pictures are
// decoded in the image decoder process, here with limits short enough that a
// decoder a file stalls is stopped well inside the fuzzer's time for one input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzCheck.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/gfx/ex9x/detail/ImageCodec.h"

namespace {

using zarn::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace zarn::ex9;
    static const bool limited = [] {
        zarn::TKHelperLimits limits = codec::ImageDecoderDefaultLimits();
        limits.CpuSeconds = 1;
        limits.CallSeconds = 3;
        codec::SetImageDecoderLimits(limits);
        return true;
    }();
    (void)limited;
    if (Size > (1u << 20)) return 0;
    D3DXIMAGE_INFO info;
    if (FAILED(D3DXGetImageInfoFromFileInMemory(Data, UINT(Size), &info))) return 0;
    Check(info.Width >= 1 && info.Width <= kImageMaxDimension, "width out of bounds");
    Check(info.Height >= 1 && info.Height <= kImageMaxDimension, "height out of bounds");
    Check(info.MipLevels >= 1, "no levels");
    D3DCAPS9 caps{};
    caps.TextureCaps = D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_ALPHA;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 1024;
    PreparedTexture prepared;
    // Cube maps and volumes also through their own loads.
    if (info.ResourceType == D3DRTYPE_CUBETEXTURE || info.ResourceType == D3DRTYPE_VOLUMETEXTURE) {
        D3DCAPS9 layered = caps;
        layered.TextureCaps |= D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPCUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP |
                               D3DPTEXTURECAPS_MIPVOLUMEMAP;
        layered.MaxVolumeExtent = 256;
        const bool cube = info.ResourceType == D3DRTYPE_CUBETEXTURE;
        const HRESULT hr =
            cube ? PrepareCubeTextureFromFileInMemory(layered, Data, UINT(Size), 16, D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN,
                                                      D3DX_DEFAULT, D3DX_DEFAULT, 0, prepared)
                 : PrepareVolumeTextureFromFileInMemory(layered, Data, UINT(Size), 16, 16, 8, D3DX_FROM_FILE, 0,
                                                        D3DFMT_UNKNOWN, D3DX_DEFAULT, D3DX_DEFAULT, 0, prepared);
        if (SUCCEEDED(hr)) {
            Check(prepared.LevelCount() >= 1 && prepared.Levels.size() == prepared.LevelCount() * (cube ? 6u : 1u),
                  "a cube or volume without its levels");
            for (std::size_t i = 0; i < prepared.Levels.size(); ++i) {
                const UINT l = UINT(i % prepared.LevelCount());
                const UINT w = prepared.Width >> l ? prepared.Width >> l : 1;
                const UINT h = prepared.Height >> l ? prepared.Height >> l : 1;
                const UINT d = prepared.Depth >> l ? prepared.Depth >> l : 1;
                Check(prepared.Levels[i].size() % (std::size_t(w) * h * d) == 0, "a level's bytes do not fit its size");
            }
        }
    }
    // Small sizes keep each run short; the file's own levels where it has them.
    if (FAILED(PrepareTextureFromFileInMemory(caps, Data, UINT(Size), 64, 64, D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN,
                                              D3DX_DEFAULT, D3DX_DEFAULT, 0xFF000000u, prepared)))
        return 0;
    Check(!prepared.Levels.empty(), "no level prepared");
    for (std::size_t i = 0; i < prepared.Levels.size(); ++i) {
        const UINT w = prepared.Width >> i ? prepared.Width >> i : 1, h = prepared.Height >> i ? prepared.Height >> i : 1;
        Check(prepared.Levels[i].size() % (std::size_t(w) * h) == 0, "a level's bytes do not fit its size");
    }
    return 0;
}
