// Pictures of GL tests: written to the folder ZARN_PICTURES names (when set), and
// compared with a committed PNG.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ImageFileWriters.h"
#include "platform/gfx/ex9/Testing.h"
#include "platform/gfx/ex9x/D3DX9Image.h"

namespace zarn::test {

// Picture as Name.png in the ZARN_PICTURES folder; nothing when it is not set.
inline void KeepTestPicture(const ex9::testing::Image& Picture, const std::string& Name) {
    const char* folder = std::getenv("ZARN_PICTURES");
    if (!folder) return;
    TestPicture p{Picture.Width, Picture.Height, {}};
    p.Texels.assign(Picture.Pixels.begin(), Picture.Pixels.end());
    const TestBytes png = PngFile(p);
    std::ofstream(std::string(folder) + "/" + Name + ".png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// Pixels of Shot whose red, green or blue differ by more than 8 from the PNG at Path
// (software rasterisers may differ by a step here and there along edges); every pixel
// when the file cannot be read or has another size.
inline int PixelsDifferingFromFile(const ex9::testing::Image& Shot, const std::string& Path,
                                   const ex9::D3DCAPS9& Caps) {
    std::ifstream in(Path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ex9::PreparedTexture golden;
    if (file.empty() ||
        ex9::PrepareTextureFromFileInMemory(Caps, file.data(), ex9::UINT(file.size()), ex9::D3DX_DEFAULT_NONPOW2,
                                            ex9::D3DX_DEFAULT_NONPOW2, 1, 0, ex9::D3DFMT_A8R8G8B8,
                                            ex9::D3DX_FILTER_NONE, ex9::D3DX_FILTER_NONE, 0, golden) != ex9::D3D_OK ||
        golden.Width != Shot.Width || golden.Height != Shot.Height)
        return int(Shot.Width * Shot.Height);
    const auto* texels = reinterpret_cast<const ex9::DWORD*>(golden.Levels[0].data());
    int differing = 0;
    for (ex9::UINT y = 0; y < Shot.Height; ++y)
        for (ex9::UINT x = 0; x < Shot.Width; ++x) {
            const ex9::DWORD a = Shot.Pixel(x, y), b = texels[y * Shot.Width + x];
            for (int shift : {0, 8, 16})
                if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 8) {
                    ++differing;
                    break;
                }
        }
    return differing;
}

}  // namespace zarn::test
