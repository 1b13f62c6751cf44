// Image files into textures: the image layer (formats, fitting, colour key, filters, mip
// chains, hostile files), the shared-resource library, the texture node bases and the
// FileTexture node on the fake device.
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../FileTextureFixture.h"
#include "../ImageFileWriters.h"
#include "core/node/NodeFactory.h"
#include "core/pins/SliceIndex.h"
#include "core/runtime/MainLoop.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/SharedResources.h"
#include "nodes/ex9/texture/FileTexture.h"
#include "nodes/ex9/texture/TextureNodeBases.h"
#include "platform/gfx/ex9/Formats.h"
#include "platform/gfx/ex9/Testing.h"
#include "platform/gfx/ex9/detail/Core.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/gfx/ex9x/detail/ImageCodec.h"
#include "utils/ProgramModules.h"

namespace zarn::test {
namespace {

using namespace zarn::ex9;

// Texel (x, y) of a texture level as 0xAARRGGBB (through the layer's staging lock).
std::uint32_t FileTexTexel(IDirect3DTexture9* Texture, UINT Level, UINT x, UINT y) {
    ex9::detail::TextureCore* core = ex9::detail::AsTexture(Texture);
    const D3DSURFACE_DESC desc = core->LevelDesc(Level);
    D3DLOCKED_RECT locked{};
    if (FAILED(core->LockLevel(Level, &locked, nullptr, D3DLOCK_READONLY, true))) return 0xDEADBEEF;
    D3DCOLOR c = 0;
    UnpackColor(desc.Format, static_cast<BYTE*>(locked.pBits) + y * UINT(locked.Pitch) + x * 4, c);
    core->UnlockLevel(Level);
    return c;
}

// Cube faces and volume slices of A8R8G8B8 textures, read back level by level.
std::uint32_t FileTexBoxTexel(IDirect3DBaseTexture9* Texture, UINT Index, UINT x, UINT y, UINT z) {
    ex9::detail::TextureCore* core = ex9::detail::AsTexture(Texture);
    D3DLOCKED_BOX locked{};
    if (!core || FAILED(core->LockLevelBox(Index, &locked, nullptr, D3DLOCK_READONLY, true))) return 0xDEADBEEF;
    D3DCOLOR c = 0;
    UnpackColor(core->Format,
                static_cast<BYTE*>(locked.pBits) + z * UINT(locked.SlicePitch) + y * UINT(locked.RowPitch) + x * 4,
                c);
    core->UnlockLevel(Index);
    return c;
}

constexpr std::uint32_t kFileTexFaceColors[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu,
                                                 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};

// A volume whose slice z is red 0x20 * (z + 1) at level 0; level 1's slices are green z.
std::uint32_t FileTexSliceColor(std::uint32_t, std::uint32_t Level, std::uint32_t z) {
    return Level == 0 ? 0xFF0000FFu | ((0x20u * (z + 1)) << 16) : 0xFF00FF00u | z;
}

class FileTextureTest : public FileTextureFixture {};

// ---------------------------------------------------------------------------
// The image layer

// The decoder process loads its libraries for most of a second: started by
// the first picture's load, it held the frame that loaded a big picture that
// much longer. A FileTexture starts it when it is made.
TEST_F(FileTextureTest, AFileTextureStartsTheDecoderProcessWhenItIsMade) {
    if (ex9::codec::ImageDecoderServerPid() > 0) GTEST_SKIP() << "an earlier test of this process started it";
    TKNode* node = GNodeFactory->CreateNode("FileTexture (EX9.Texture)", nullptr, 1, "");
    ASSERT_NE(node, nullptr);
    EXPECT_GT(ex9::codec::ImageDecoderServerPid(), 0);
    node->Free();
}

TEST_F(FileTextureTest, EveryFormatLoadsTheQuadrantsAtTheirPlaces) {
    const TestPicture picture = QuadrantPicture(300, 200);
    struct Case {
        const char* Name;
        TestBytes Bytes;
        D3DXIMAGE_FILEFORMAT Kind;
    };
    const Case cases[] = {{"png", PngFile(picture), D3DXIFF_PNG},
                          {"tga", TgaFile(picture), D3DXIFF_TGA},
                          {"bmp", BmpFile(picture), D3DXIFF_BMP},
                          {"ppm", PpmFile(picture), D3DXIFF_PPM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        D3DXIMAGE_INFO info;
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(c.Bytes.data(), UINT(c.Bytes.size()), &info), D3D_OK)
            << ImageLastError();
        EXPECT_EQ(info.Width, 300u);
        EXPECT_EQ(info.Height, 200u);
        EXPECT_EQ(info.MipLevels, 1u);
        EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
        EXPECT_EQ(info.ImageFileFormat, c.Kind);
        ComPtr<IDirect3DTexture9> texture;
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(Device->Device.Get(), c.Bytes.data(), UINT(c.Bytes.size()),
                                                      D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                                      D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                      nullptr, nullptr, texture.ReleaseAndGetAddressOf()),
                  D3D_OK)
            << ImageLastError();
        EXPECT_EQ(FileTexTexel(texture.Get(), 0, 10, 10), 0xFFFF0000u);
        EXPECT_EQ(FileTexTexel(texture.Get(), 0, 290, 10), 0xFF00FF00u);
        EXPECT_EQ(FileTexTexel(texture.Get(), 0, 10, 190), 0xFF0000FFu);
        EXPECT_EQ(FileTexTexel(texture.Get(), 0, 290, 190), 0xFFFFFFFFu);
    }
}

// Texels with alpha load and save as they are: PNG and TGA once came in
// premultiplied (50% blue over white drew (127,127,191)) and PNG was written
// divided by alpha ((102,255,77,128) saved as (203,255,153,128)).
TEST_F(FileTextureTest, TexelsWithAlphaLoadAndSaveUnchanged) {
    constexpr std::uint32_t kTexel = 0x8066FF4Du;  // (102,255,77) at alpha 128
    const TestPicture picture{2, 2, std::vector<std::uint32_t>(4, kTexel)};
    const struct {
        const char* Name;
        TestBytes Bytes;
    } cases[] = {{"png", PngFile(picture)},
                 {"tga", TgaFile(picture)},
                 {"dds", DdsFile(2, 2, {kTexel})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ComPtr<IDirect3DTexture9> texture;
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(Device->Device.Get(), c.Bytes.data(), UINT(c.Bytes.size()),
                                                      D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                                      D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                      D3DX_DEFAULT, 0, nullptr, nullptr,
                                                      texture.ReleaseAndGetAddressOf()),
                  D3D_OK)
            << ImageLastError();
        EXPECT_EQ(FileTexTexel(texture.Get(), 0, 1, 1), kTexel);
        // Saved as PNG and loaded again: the same texel.
        ComPtr<ID3DXBuffer> saved;
        ASSERT_EQ(D3DXSaveTextureToFileInMemory(saved.ReleaseAndGetAddressOf(), D3DXIFF_PNG, texture.Get(), nullptr),
                  D3D_OK)
            << ImageLastError();
        ComPtr<IDirect3DTexture9> again;
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(Device->Device.Get(), saved->GetBufferPointer(),
                                                      saved->GetBufferSize(), D3DX_DEFAULT_NONPOW2,
                                                      D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                      D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                      again.ReleaseAndGetAddressOf()),
                  D3D_OK)
            << ImageLastError();
        EXPECT_EQ(FileTexTexel(again.Get(), 0, 1, 1), kTexel);
    }
}

TEST_F(FileTextureTest, DdsLevelsComeFromTheFileOrAreBuilt) {
    const TestBytes dds = DdsFile(8, 8, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu});
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(dds.data(), UINT(dds.size()), &info), D3D_OK) << ImageLastError();
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
    EXPECT_EQ(info.MipLevels, 4u);
    auto load = [&](UINT Levels) {
        ComPtr<IDirect3DTexture9> texture;
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(Device->Device.Get(), dds.data(), UINT(dds.size()), 0, 0,
                                                      Levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                      D3DX_DEFAULT, 0, nullptr, nullptr,
                                                      texture.ReleaseAndGetAddressOf()),
                  D3D_OK)
            << ImageLastError();
        return texture;
    };
    ComPtr<IDirect3DTexture9> fromFile = load(D3DX_FROM_FILE);
    ASSERT_TRUE(fromFile);
    ASSERT_EQ(fromFile->GetLevelCount(), 4u);
    EXPECT_EQ(FileTexTexel(fromFile.Get(), 1, 0, 0), 0xFF00FF00u);
    EXPECT_EQ(FileTexTexel(fromFile.Get(), 3, 0, 0), 0xFFFFFFFFu);
    ComPtr<IDirect3DTexture9> built = load(0);
    ASSERT_TRUE(built);
    ASSERT_EQ(built->GetLevelCount(), 4u);  // 8, 4, 2, 1: built from the top level
    EXPECT_EQ(FileTexTexel(built.Get(), 3, 0, 0), 0xFFFF0000u);
}

TEST_F(FileTextureTest, CubeMapsLoadFaceByFace) {
    const TestBytes dds = DdsLayeredFile(8, 8, 1, true, 4, [](std::uint32_t Face, std::uint32_t, std::uint32_t) {
        return kFileTexFaceColors[Face];
    });
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(dds.data(), UINT(dds.size()), &info), D3D_OK) << ImageLastError();
    EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
    EXPECT_EQ(info.Width, 8u);
    EXPECT_EQ(info.Height, 8u);
    EXPECT_EQ(info.MipLevels, 4u);
    struct Case {
        const char* Name;
        UINT Size, Levels;
        UINT WantSize, WantLevels;
    };
    const Case cases[] = {{"the file's levels", 0, D3DX_FROM_FILE, 8, 4},
                          {"a full chain", D3DX_DEFAULT_NONPOW2, 0, 8, 4},
                          {"resized, two levels", 4, 2, 4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ComPtr<IDirect3DCubeTexture9> cube;
        D3DXIMAGE_INFO read;
        ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(Device->Device.Get(), dds.data(), UINT(dds.size()), c.Size,
                                                          c.Levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                          D3DX_DEFAULT, D3DX_DEFAULT, 0, &read, nullptr,
                                                          cube.ReleaseAndGetAddressOf()),
                  D3D_OK)
            << ImageLastError();
        EXPECT_EQ(read.ResourceType, D3DRTYPE_CUBETEXTURE);
        ASSERT_EQ(cube->GetLevelCount(), c.WantLevels);
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(cube->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Width, c.WantSize);
        for (UINT face = 0; face < 6; ++face)
            for (UINT level = 0; level < c.WantLevels; ++level) {
                const UINT last = std::max(c.WantSize >> level, 1u) - 1;
                const UINT index = face * c.WantLevels + level;
                EXPECT_EQ(FileTexBoxTexel(cube.Get(), index, 0, 0, 0), kFileTexFaceColors[face])
                    << "face " << face << " level " << level;
                EXPECT_EQ(FileTexBoxTexel(cube.Get(), index, last, last, 0), kFileTexFaceColors[face])
                    << "face " << face << " level " << level;
            }
    }
    // The file form reads the same file from disk.
    const std::string file = File("cube.dds", dds);
    ComPtr<IDirect3DCubeTexture9> cube;
    ASSERT_EQ(D3DXCreateCubeTextureFromFileExA(Device->Device.Get(), file.c_str(), 0, D3DX_FROM_FILE, 0,
                                               D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                               nullptr, cube.ReleaseAndGetAddressOf()),
              D3D_OK)
        << ImageLastError();
    EXPECT_EQ(FileTexBoxTexel(cube.Get(), 5 * 4, 3, 3, 0), kFileTexFaceColors[5]);
    // As a flat texture the cube map gives its first face.
    ComPtr<IDirect3DTexture9> flat;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(Device->Device.Get(), dds.data(), UINT(dds.size()), 0, 0,
                                                  D3DX_FROM_FILE, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                  D3DX_DEFAULT, 0, nullptr, nullptr, flat.ReleaseAndGetAddressOf()),
              D3D_OK)
        << ImageLastError();
    ASSERT_EQ(flat->GetLevelCount(), 4u);
    for (UINT level = 0; level < 4; ++level) {
        const UINT last = std::max(8u >> level, 1u) - 1;
        EXPECT_EQ(FileTexTexel(flat.Get(), level, last, last), kFileTexFaceColors[0]) << "level " << level;
    }
}

TEST_F(FileTextureTest, VolumeTexturesLoadSliceBySlice) {
    const TestBytes dds = DdsLayeredFile(4, 4, 4, false, 3, FileTexSliceColor);
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(dds.data(), UINT(dds.size()), &info), D3D_OK) << ImageLastError();
    EXPECT_EQ(info.ResourceType, D3DRTYPE_VOLUMETEXTURE);
    EXPECT_EQ(info.Depth, 4u);
    EXPECT_EQ(info.MipLevels, 3u);
    auto load = [&](UINT Depth, UINT Levels, DWORD Filter) {
        ComPtr<IDirect3DVolumeTexture9> volume;
        EXPECT_EQ(D3DXCreateVolumeTextureFromFileInMemoryEx(
                      Device->Device.Get(), dds.data(), UINT(dds.size()), 0, 0, Depth, Levels, 0, D3DFMT_A8R8G8B8,
                      D3DPOOL_MANAGED, Filter, D3DX_FILTER_BOX, 0, nullptr, nullptr, volume.ReleaseAndGetAddressOf()),
                  D3D_OK)
            << ImageLastError();
        return volume;
    };
    struct Case {
        const char* Name;
        ComPtr<IDirect3DVolumeTexture9> Volume;
        std::vector<std::vector<std::uint32_t>> Slices;  // per level
    };
    const Case cases[] = {
        {"the file's levels", load(0, D3DX_FROM_FILE, D3DX_DEFAULT),
         {{0xFF2000FFu, 0xFF4000FFu, 0xFF6000FFu, 0xFF8000FFu}, {0xFF00FF00u, 0xFF00FF01u}, {0xFF00FF00u}}},
        {"levels built by halving the slices", load(0, 0, D3DX_DEFAULT),
         {{0xFF2000FFu, 0xFF4000FFu, 0xFF6000FFu, 0xFF8000FFu}, {0xFF3000FFu, 0xFF7000FFu}, {0xFF5000FFu}}},
        {"two slices by a box", load(2, 1, D3DX_FILTER_BOX), {{0xFF3000FFu, 0xFF7000FFu}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(c.Volume);
        ASSERT_EQ(c.Volume->GetLevelCount(), c.Slices.size());
        for (UINT level = 0; level < c.Slices.size(); ++level) {
            D3DVOLUME_DESC desc{};
            ASSERT_EQ(c.Volume->GetLevelDesc(level, &desc), D3D_OK);
            ASSERT_EQ(desc.Depth, c.Slices[level].size());
            for (UINT z = 0; z < desc.Depth; ++z) {
                EXPECT_EQ(FileTexBoxTexel(c.Volume.Get(), level, 0, 0, z), c.Slices[level][z])
                    << "level " << level << " slice " << z;
                EXPECT_EQ(FileTexBoxTexel(c.Volume.Get(), level, desc.Width - 1, desc.Height - 1, z),
                          c.Slices[level][z])
                    << "level " << level << " slice " << z;
            }
        }
    }
}

TEST_F(FileTextureTest, CubeAndVolumeLoadsRefuseOtherFiles) {
    const TestBytes flat = DdsFile(4, 4, {0xFFFF0000u});
    const TestBytes cube = DdsLayeredFile(4, 4, 1, true, 1, [](std::uint32_t, std::uint32_t, std::uint32_t) {
        return 0xFFFF0000u;
    });
    // A header that claims a volume far beyond the limits, with no body.
    const TestBytes huge = DdsLayeredFile(
        8192, 8192, 8192, false, 1, [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0u; }, false);
    const TestBytes cut = [] {
        TestBytes b = DdsLayeredFile(4, 4, 4, false, 1, FileTexSliceColor);
        b.resize(b.size() - 40);
        return b;
    }();
    struct Case {
        const char* Name;
        const TestBytes* Bytes;
        bool Cube;
        const char* Reason;
    };
    const Case cases[] = {{"a flat texture as a cube", &flat, true, "no cube map"},
                          {"a flat texture as a volume", &flat, false, "no volume texture"},
                          {"a cube as a volume", &cube, false, "no volume texture"},
                          {"a volume claiming 8192 cubed", &huge, false, "beyond"},
                          {"a volume cut short", &cut, false, "damaged or cut short"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        HRESULT hr;
        if (c.Cube) {
            ComPtr<IDirect3DCubeTexture9> texture;
            hr = D3DXCreateCubeTextureFromFileInMemoryEx(Device->Device.Get(), c.Bytes->data(), UINT(c.Bytes->size()),
                                                         0, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                         D3DX_DEFAULT, 0, nullptr, nullptr,
                                                         texture.ReleaseAndGetAddressOf());
            EXPECT_FALSE(texture);
        } else {
            ComPtr<IDirect3DVolumeTexture9> texture;
            hr = D3DXCreateVolumeTextureFromFileInMemoryEx(Device->Device.Get(), c.Bytes->data(),
                                                           UINT(c.Bytes->size()), 0, 0, 0, 1, 0, D3DFMT_UNKNOWN,
                                                           D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                                           nullptr, texture.ReleaseAndGetAddressOf());
            EXPECT_FALSE(texture);
        }
        EXPECT_TRUE(FAILED(hr));
        EXPECT_NE(ImageLastError().find(c.Reason), std::string::npos) << ImageLastError();
    }
    ComPtr<IDirect3DCubeTexture9> none;
    EXPECT_EQ(D3DXCreateCubeTextureFromFileExA(Device->Device.Get(), (Folder / "missing.dds").string().c_str(), 0, 1,
                                               0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                               nullptr, nullptr, none.ReleaseAndGetAddressOf()),
              D3DERR_NOTAVAILABLE);
}

TEST_F(FileTextureTest, ColorKeyFiltersAndSizesFollowTheRequest) {
    const TestBytes png = PngFile(QuadrantPicture(4, 2));
    auto load = [&](UINT W, UINT H, DWORD Filter, D3DCOLOR Key) {
        ComPtr<IDirect3DTexture9> texture;
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(Device->Device.Get(), png.data(), UINT(png.size()), W, H, 1, 0,
                                                      D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, Filter, D3DX_DEFAULT, Key,
                                                      nullptr, nullptr, texture.ReleaseAndGetAddressOf()),
                  D3D_OK)
            << ImageLastError();
        return texture;
    };
    // The colour key turns exactly that colour transparent black.
    ComPtr<IDirect3DTexture9> keyed = load(4, 2, D3DX_FILTER_NONE, 0xFFFF0000u);
    EXPECT_EQ(FileTexTexel(keyed.Get(), 0, 0, 0), 0u);
    EXPECT_EQ(FileTexTexel(keyed.Get(), 0, 3, 0), 0xFF00FF00u);
    // Box halves average 2 x 2 blocks; point keeps single texels; none crops.
    ComPtr<IDirect3DTexture9> box = load(2, 1, D3DX_FILTER_BOX, 0);
    EXPECT_EQ(FileTexTexel(box.Get(), 0, 0, 0), 0xFF800080u);  // red over blue
    ComPtr<IDirect3DTexture9> point = load(2, 1, D3DX_FILTER_POINT, 0);
    EXPECT_EQ(FileTexTexel(point.Get(), 0, 1, 0), 0xFFFFFFFFu);
    ComPtr<IDirect3DTexture9> none = load(2, 1, D3DX_FILTER_NONE, 0);
    EXPECT_EQ(FileTexTexel(none.Get(), 0, 1, 0), 0xFFFF0000u);
    // 0 and D3DX_DEFAULT round the file's size up to powers of two.
    ComPtr<IDirect3DTexture9> pow2;
    const TestBytes odd = PngFile(QuadrantPicture(5, 3));
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(Device->Device.Get(), odd.data(), UINT(odd.size()), 0, D3DX_DEFAULT,
                                                  1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                  nullptr, nullptr, pow2.ReleaseAndGetAddressOf()),
              D3D_OK);
    D3DSURFACE_DESC desc{};
    pow2->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 8u);
    EXPECT_EQ(desc.Height, 4u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
}

// Texel (x, y) of a 128-bit float level: r, g, b, a.
std::vector<float> FileTexFloatTexel(IDirect3DTexture9* Texture, UINT x, UINT y) {
    ex9::detail::TextureCore* core = ex9::detail::AsTexture(Texture);
    D3DLOCKED_RECT locked{};
    std::vector<float> v(4, -1.0f);
    if (FAILED(core->LockLevel(0, &locked, nullptr, D3DLOCK_READONLY, true))) return v;
    std::memcpy(v.data(), static_cast<BYTE*>(locked.pBits) + y * UINT(locked.Pitch) + x * 16, 16);
    core->UnlockLevel(0);
    return v;
}

TEST_F(FileTextureTest, FloatFilesKeepTheirRange) {
    // Left column (2, 0.5, 0.25), right column (0, 0, 4); two rows.
    const std::vector<float> rgb = {2, 0.5f, 0.25f, 0, 0, 4, 2, 0.5f, 0.25f, 0, 0, 4};
    struct Case {
        const char* Name;
        TestBytes Bytes;
        D3DXIMAGE_FILEFORMAT Kind;
        float Tolerance;
    };
    const Case cases[] = {{"pfm", PfmFile(2, 2, rgb), D3DXIFF_PFM, 0.0f}, {"hdr", HdrFile(2, 2, rgb), D3DXIFF_HDR, 0.02f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        D3DXIMAGE_INFO info;
        ComPtr<IDirect3DTexture9> texture;
        ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(Device->Device.Get(), c.Bytes.data(), UINT(c.Bytes.size()), 0, 0,
                                                      1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                      D3DX_DEFAULT, 0, &info, nullptr, texture.ReleaseAndGetAddressOf()),
                  D3D_OK)
            << ImageLastError();
        EXPECT_EQ(info.ImageFileFormat, c.Kind);
        EXPECT_EQ(info.Format, D3DFMT_A32B32G32R32F);
        const std::vector<float> left = FileTexFloatTexel(texture.Get(), 0, 1), right = FileTexFloatTexel(texture.Get(), 1, 0);
        EXPECT_NEAR(left[0], 2.0f, 2 * c.Tolerance);
        EXPECT_NEAR(left[1], 0.5f, c.Tolerance);
        EXPECT_NEAR(right[2], 4.0f, 4 * c.Tolerance);
        EXPECT_EQ(left[3], 1.0f);
    }
}

TEST_F(FileTextureTest, FilterFlagsChangeWhatIsWritten) {
    auto load = [&](const TestBytes& File, UINT W, UINT H, D3DFORMAT Format, DWORD Filter) {
        ComPtr<IDirect3DTexture9> texture;
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(Device->Device.Get(), File.data(), UINT(File.size()), W, H, 1, 0,
                                                      Format, D3DPOOL_MANAGED, Filter, D3DX_DEFAULT, 0, nullptr,
                                                      nullptr, texture.ReleaseAndGetAddressOf()),
                  D3D_OK)
            << ImageLastError();
        return texture;
    };
    // Red | blue, doubled with the linear filter: the edge wraps unless mirrored.
    TestPicture pair{2, 1, {0xFFFF0000u, 0xFF0000FFu}};
    const TestBytes two = PngFile(pair);
    EXPECT_EQ(FileTexTexel(load(two, 4, 1, D3DFMT_A8R8G8B8, D3DX_FILTER_LINEAR).Get(), 0, 0, 0), 0xFFBF0040u);
    EXPECT_EQ(FileTexTexel(load(two, 4, 1, D3DFMT_A8R8G8B8, D3DX_FILTER_LINEAR | D3DX_FILTER_MIRROR_U).Get(), 0, 0, 0),
              0xFFFF0000u);
    // sRGB in alone darkens mid grey; in and out together leave it as it was.
    TestPicture grey{1, 1, {0xFF808080u}};
    const TestBytes g = PngFile(grey);
    EXPECT_EQ(FileTexTexel(load(g, 1, 1, D3DFMT_A8R8G8B8, D3DX_FILTER_NONE | D3DX_FILTER_SRGB_IN).Get(), 0, 0, 0),
              0xFF373737u);
    EXPECT_EQ(FileTexTexel(load(g, 1, 1, D3DFMT_A8R8G8B8, D3DX_FILTER_NONE | D3DX_FILTER_SRGB).Get(), 0, 0, 0),
              0xFF808080u);
    // Dithering a flat grey into 5-6-5 spreads it over neighbouring levels.
    TestPicture flat{4, 4, std::vector<std::uint32_t>(16, 0xFF848484u)};
    const TestBytes f = PngFile(flat);
    auto distinct = [&](DWORD Filter) {
        ComPtr<IDirect3DTexture9> t = load(f, 4, 4, D3DFMT_R5G6B5, D3DX_FILTER_NONE | Filter);
        ex9::detail::TextureCore* core = ex9::detail::AsTexture(t.Get());
        D3DLOCKED_RECT locked{};
        core->LockLevel(0, &locked, nullptr, D3DLOCK_READONLY, true);
        std::vector<std::uint16_t> texels;
        for (UINT y = 0; y < 4; ++y)
            for (UINT x = 0; x < 4; ++x) {
                std::uint16_t v;
                std::memcpy(&v, static_cast<BYTE*>(locked.pBits) + y * UINT(locked.Pitch) + x * 2, 2);
                texels.push_back(v);
            }
        core->UnlockLevel(0);
        std::sort(texels.begin(), texels.end());
        return std::unique(texels.begin(), texels.end()) - texels.begin();
    };
    EXPECT_EQ(distinct(0), 1);
    EXPECT_GT(distinct(D3DX_FILTER_DITHER), 1);
}

TEST_F(FileTextureTest, SurfacesLoadIntoTheirRectangle) {
    const TestBytes png = PngFile(QuadrantPicture(4, 2));
    ComPtr<IDirect3DSurface9> surface;
    ASSERT_EQ(Device->Device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                          surface.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    const RECT to{0, 2, 4, 4}, from{2, 0, 4, 2};  // the right half, stretched over the lower half
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(surface.Get(), nullptr, &to, png.data(), UINT(png.size()), &from,
                                              D3DX_FILTER_POINT, 0, &info),
              D3D_OK)
        << ImageLastError();
    EXPECT_EQ(info.Width, 4u);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    auto texel = [&](UINT x, UINT y) {
        std::uint32_t c;
        std::memcpy(&c, static_cast<BYTE*>(locked.pBits) + y * UINT(locked.Pitch) + x * 4, 4);
        return c;
    };
    EXPECT_EQ(texel(0, 2), 0xFF00FF00u);
    EXPECT_EQ(texel(3, 3), 0xFFFFFFFFu);
    surface->UnlockRect();
    const RECT outside{0, 0, 5, 4};
    EXPECT_EQ(D3DXLoadSurfaceFromFileInMemory(surface.Get(), nullptr, &outside, png.data(), UINT(png.size()), nullptr,
                                              D3DX_DEFAULT, 0, nullptr),
              D3DERR_INVALIDCALL);
}

TEST_F(FileTextureTest, HostileFilesFailWithAReason) {
    const TestBytes png = PngFile(QuadrantPicture(64, 64));
    TestBytes tga = TgaFile(QuadrantPicture(16, 16));
    tga.resize(tga.size() / 2);
    const TestBytes huge = DdsFile(65536, 65536, {0xFF000000u}, false);
    struct Case {
        const char* Name;
        TestBytes Bytes;
    };
    const auto fromHex = [](const std::string& Hex) {
        TestBytes bytes;
        for (std::size_t i = 0; i + 1 < Hex.size(); i += 2) bytes.push_back(std::uint8_t(std::stoi(Hex.substr(i, 2), nullptr, 16)));
        return bytes;
    };
    // Two BMP headers found by the fuzzer, claiming 2.3 and 6.7 million rows: the
    // decoder unpacks such a file whole while opening it, so one threw out of the
    // library (and ended the program) and the other asked for 1.7 GB.
    const TestBytes bmpThrows = fromHex(
        "424d4e000000000010003600000028000000a7040000c4012300000018000100000000000000060000004f0000fd0000000040"
        "0000320000fffffffffffb0000ff2f0000ff00ff0000ff00");
    const TestBytes bmpHuge = fromHex(
        "424d4e00000000400000360000002800000004010000017a66002b00100001000000000400d9810200f0600000000000ff0000ff"
        "00280000000400");
    // Two DDS headers found the same way: an alpha-only picture without an
    // alpha mask spun the decoder for good, and a wide, flat picture marked as
    // a cube map asked for faces of 12,290 x 12,290.
    const TestBytes ddsNoAlphaMask = fromHex(
        "444453207c0000000f1002fc0100000002000000080000000000000002000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000200000004a00000000000000200000000000ff0000ff0000"
        "ff00000000000000feff0040100800000000000000000000000000000000ff00000000000000000000000000000000000000"
        "0000000000ffff");
    const TestBytes ddsFlatCube = fromHex(
        "444453207c0000000f1082003f0000000230000008000000fefffd00020000000000000000000100fffd0002000000000000"
        "000000000000000000000000000000000000000000000000000020000000410000000000000020000000ff00000000ff0000"
        "ff000000000000ff081040dd730200f0600000000000002d0000000000002800ff000000ff");
    // And two more: 8-bit run-length coding on 24-bit pixels made the BMP
    // decoder write outside its rows, and a DDS flagged as neither colour nor
    // luminance, with a blue mask of 0, spun the decoder as the first did.
    const TestBytes bmpRleOnWidePixels = fromHex(
        "424d4e0000000000f9003620000034000000040000002b00000001001800010000000000d4590100d06000000006000000ff"
        "0000003600000034000000040000002b0000000100180000000000ffffffffffffffff0036000000424242420e0000000000"
        "0000");
    const TestBytes ddsNoColourFlag = fromHex(
        "444453207c0000000f1002e402000000020000000801000000000000060000000152414449414e434545060100ded3290000"
        "000000000000000000002e000000020005000105000000000000200000000100403c00f80000200000000000ff0000ff00ff"
        "00000000000000ff3cf800002000000000081e00746172000000000400000000000000000000ff081e047461720000000000"
        "000000000000000000f9ffffffff040000000152414449414e4345002c000000002900a000");
    // A cube map whose header names none of its six faces, on 137 bytes: taken
    // for a cube of no faces, it needed no bytes, and the decoder then worked
    // for half a minute on faces of 2,057 x 2,057 it made up.
    const TestBytes ddsCubeOfNoFaces = fromHex(
        "444453207c0000000f1082003f0000000908000008000000fefffd000276736d0000000000000100000000004000000000000000"
        "00000000000000000000000000000000000000000000000020000000410076000000000020000000ff00000000ff0000ff000000"
        "000000ff081040dd730200f8600000000000002d0000000000002800ff000000ff");
    // Alpha beside the alpha-pixels flag, with colour masks of 0: read as
    // colour, it spun the decoder on the masks of 0.
    const TestBytes ddsAlphaReadAsColour = fromHex(
        "444453207c0000000f1002fc0100000002000000080000000000000007000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000020000000030000000000000020000000000000000000000002"
        "000000000000ff0810400000000000000000000000ff08000000000000000200000000ffff0000ffff0000ffff0000ffff00ff"
        "ff04ffefff00ffff");
    // A cube face of 2 x 1 whose header claims 1.5 billion mip levels: the
    // decoder walked them all before it read the face.
    const TestBytes ddsEndlessMipChain = fromHex(
        "444453207c0000000f1002fc010000000200000008000000000000000700005c5c3f5c000000000000000000000000000000"
        "0000ffffffffffffff0000000003000000000000000000000000200000004100000000000000200000000000ff0000ff0000"
        "ff000000000000ff0810401212120000430000000000000000ffffffffffffffff00000000000000000000000000fe000000"
        "000054fc0100000002000000080000000000000007000000000000000000009f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f"
        "9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f9f"
        "9f9f9f9f9f9f9f9f00ffff");
    // A BMP whose pixels start at offset -1: the decoder read before the file.
    const TestBytes bmpPixelsBeforeTheFile = fromHex(
        "424d4e00000000400000ffffffff2800000004010000010000005d0001001000014de56d46726565706567004e0000000000"
        "f500003a28000000040100010000000067004e00000000f0600000000000ff0074612c280000000400");
    const Case cases[] = {{"truncated png", TestBytes(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2))},
                          {"bmp run-length coded 24-bit pixels", bmpRleOnWidePixels},
                          {"dds without a colour flag", ddsNoColourFlag},
                          {"dds alpha without its mask", ddsNoAlphaMask},
                          {"dds cube of flat faces", ddsFlatCube},
                          {"dds cube naming none of its faces", ddsCubeOfNoFaces},
                          {"dds alpha read as colour without colour masks", ddsAlphaReadAsColour},
                          {"dds of 1.5 billion mip levels", ddsEndlessMipChain},
                          {"bmp whose rows throw", bmpThrows},
                          {"bmp with its pixels before the file", bmpPixelsBeforeTheFile},
                          {"bmp of 6.7 million rows", bmpHuge},
                          {"huge dds", huge},
                          {"short tga", tga},
                          {"empty hdr", TestBytes{'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E', '\n'}},
                          {"nothing", TestBytes{}},
                          {"text", TestBytes{'h', 'e', 'l', 'l', 'o'}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ComPtr<IDirect3DTexture9> texture;
        const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
            Device->Device.Get(), c.Bytes.empty() ? static_cast<const void*>("") : c.Bytes.data(), UINT(c.Bytes.size()), 0, 0, 0, 0,
            D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
            texture.ReleaseAndGetAddressOf());
        EXPECT_TRUE(FAILED(hr));
        EXPECT_FALSE(texture);
        EXPECT_FALSE(ImageLastError().empty());
        if (std::string(c.Name).starts_with("bmp of") || std::string(c.Name).starts_with("bmp whose")) {
            EXPECT_THAT(ImageLastError(), ::testing::HasSubstr("beyond what can be loaded"));
        }
    }
}

// ---------------------------------------------------------------------------
// Libraries

TEST_F(FileTextureTest, LibraryItemsCountSynchronousReferences) {
    TKLibraryItem item;
    int a = 0, b = 0;
    item.AddReference(&a, true);
    EXPECT_TRUE(item.AllAsync());
    item.AddReference(&b, false);
    EXPECT_FALSE(item.AllAsync());
    item.SetReferenceAsync(&b, true);
    item.SetReferenceAsync(&b, true);  // no change, no count
    EXPECT_EQ(item.SyncCount, 0);
    item.RemoveReference(&a);
    item.RemoveReference(&b);
    EXPECT_TRUE(item.IsUnused());
    EXPECT_EQ(item.SyncCount, 0);
}

// Every slice of a node that names one file (or none) refers to the same item:
// its references are found by owner without a search through all of them
// (65,536 slices of no file name took seconds a frame), and a removal moves the
// last reference into the place it leaves, so each owner is still found where
// it is. Libraries hold their references as null owners, several per item.
TEST_F(FileTextureTest, LibraryItemsFindEachOwnersReferenceAmongMany) {
    TKLibraryItem item;
    std::vector<int> owners(1000);
    for (std::size_t i = 0; i < owners.size(); ++i) item.AddReference(&owners[i], i % 2 == 0);
    item.AddReference(nullptr, false);
    item.AddReference(nullptr, false);
    EXPECT_EQ(item.SyncCount, 502);
    for (std::size_t i = 0; i < owners.size(); i += 3) item.RemoveReference(&owners[i]);
    item.RemoveReference(nullptr);
    item.RemoveReference(&owners[0]);  // no longer there
    std::int32_t sync = 0;
    for (std::size_t i = 0; i < owners.size(); ++i) {
        const std::int32_t index = item.IndexOfReference(&owners[i]);
        if (i % 3 == 0) {
            EXPECT_EQ(index, -1) << i;
            continue;
        }
        ASSERT_GE(index, 0) << i;
        EXPECT_EQ(item.References[static_cast<std::size_t>(index)].Owner, &owners[i]);
        sync += i % 2 != 0;
    }
    const std::int32_t library = item.IndexOfReference(nullptr);
    ASSERT_GE(library, 0);
    EXPECT_EQ(item.References[static_cast<std::size_t>(library)].Owner, nullptr);
    EXPECT_EQ(item.SyncCount, sync + 1);
    item.SetReferenceAsync(&owners[1], true);
    EXPECT_EQ(item.SyncCount, sync);
    item.SetReferenceAsync(&owners[1], false);
    EXPECT_EQ(item.SyncCount, sync + 1);
    for (std::size_t i = 0; i < owners.size(); ++i) item.RemoveReference(&owners[i]);
    EXPECT_FALSE(item.IsUnused());
    item.RemoveReference(nullptr);
    EXPECT_TRUE(item.IsUnused());
    EXPECT_EQ(item.SyncCount, 0);
}

TEST_F(FileTextureTest, LibraryKeysAreCaseSensitiveAndChildrenKeepTheirItems) {
    // File names that differ only in case name two files here.
    TKLibrary root("FileTex Root", nullptr);
    TKLibraryItem* lower = root.GetItem("/data/a.png");
    EXPECT_NE(lower, root.GetItem("/data/A.png"));
    EXPECT_EQ(lower, root.GetItem("/data/a.png"));
    // A child lists the parent's item and keeps it alive through the parent's purge.
    {
        TKLibrary child("FileTex Child", &root);
        EXPECT_EQ(child.GetItem("/data/a.png"), lower);
        root.Purge();
        EXPECT_EQ(root.Count(), 1);
        EXPECT_EQ(lower->SyncCount, 1);
    }
    root.Purge();
    EXPECT_EQ(root.Count(), 0);
}

// A purge frees the unused items and keeps the others in their order, and
// a library of many items still finds each of them after it.
TEST_F(FileTextureTest, APurgeKeepsTheUsedItemsInOrderAndFindable) {
    TKLibrary root("FileTex Purge", nullptr);
    std::vector<TKLibraryItem*> used;
    for (int i = 0; i < 3000; ++i) {
        TKLibraryItem* item = root.GetItem("/data/" + std::to_string(i) + ".png");
        if (i % 3 == 0) {
            item->AddReference(nullptr, false);
            used.push_back(item);
        }
    }
    root.Purge();
    ASSERT_EQ(root.Count(), 1000);
    for (int k = 0; k < 1000; ++k) {
        EXPECT_EQ(root.GetItemAt(k), used[static_cast<std::size_t>(k)]);
        EXPECT_EQ(root.GetItem("/data/" + std::to_string(3 * k) + ".png"), used[static_cast<std::size_t>(k)]);
    }
    EXPECT_EQ(root.Count(), 1000);
    TKLibraryItem* added = root.GetItem("/data/1.png");
    EXPECT_EQ(root.Count(), 1001);
    EXPECT_EQ(root.GetItemAt(1000), added);
    for (TKLibraryItem* item : used) item->RemoveReference(nullptr);
    root.Purge();
    EXPECT_EQ(root.Count(), 0);
}

// Each slice of a file texture holds a resource of its own settings, loaded
// from a file and asked for in every frame: its count is held to the storage
// rule as a file node's slices are, before any resource is made. Four million
// slices of distinct settings made as many resources and held a frame for
// minutes; here a storage limit of 64 MB allows 1,024 slices.
TEST_F(FileTextureTest, ACountOfTexturesIsHeldToTheStorageRuleOfFiles) {
    SetStorageLimit(std::uint64_t{64} << 20);
    TKex9FileTextureNode* node = Node((Folder / "missing.png").string());
    node->FilenamePin->ForceSliceCount(2000);
    Pull(node);
    EXPECT_EQ(node->UpAndRunningPin->SliceCount, 0);
    EXPECT_EQ(GTextureLibrary->Count(), 0);
    bool refused = false;
    for (const auto& [severity, text] : FLog->Entries)
        refused = refused || (severity == cmlWarning && text.find("2000 slices need") != std::string::npos);
    EXPECT_TRUE(refused);
    node->FilenamePin->ForceSliceCount(10);
    Pull(node);
    EXPECT_EQ(node->UpAndRunningPin->SliceCount, 10);
    SetStorageLimit(0);
}

TEST_F(FileTextureTest, TwoNodesShareOneTextureUntilTheirRequestsDiffer) {
    const std::string png = File("quadrants.png", PngFile(QuadrantPicture(300, 200)));
    TKex9FileTextureNode* a = Node(png);
    TKex9FileTextureNode* b = Node(png);
    Pull(a);
    Pull(b);
    TKSharedex9ResourceState* sa = a->GetSliceState(0);
    TKSharedex9ResourceState* sb = b->GetSliceState(0);
    ASSERT_TRUE(sa->Item);
    EXPECT_EQ(sa->Item, sb->Item);
    EXPECT_EQ(sa->Item->References.size(), 2u);
    EXPECT_EQ(GTextureLibrary->Count(), 1);
    EXPECT_EQ(a->UpAndRunningPin->GetValue(0), 1.0);
    EXPECT_EQ(a->OriginalWidthPin->GetValue(0), 300.0);
    EXPECT_EQ(a->OriginalHeightPin->GetValue(0), 200.0);
    EXPECT_EQ(a->OriginalMipMapCountPin->GetValue(0), 1.0);
    ComPtr<IDirect3DBaseTexture9> texture = a->GetTexture(0, Device);
    ASSERT_TRUE(texture);
    D3DSURFACE_DESC desc{};
    static_cast<IDirect3DTexture9*>(texture.Get())->GetLevelDesc(0, &desc);
    EXPECT_EQ(FileTexTexel(static_cast<IDirect3DTexture9*>(texture.Get()), 0, desc.Width / 4, desc.Height / 4),
              0xFFFF0000u);

    // One node waiting for the loader and one that does not: the load is synchronous.
    a->LoadInBackgroundPin->SetValue(0, 1);
    Pull(a);
    EXPECT_FALSE(sa->Resource->LoadAsync);

    // "Reload" reloads every device copy and marks the slice changed.
    const std::int32_t logged = CountLogged(cmlMessage, "destroying " + sa->Key);
    b->ReloadPin->SetValue(0, 1);
    b->TextureOutPin->ClearSlicesChanged();
    Pull(b);
    EXPECT_TRUE(b->TextureOutPin->IsSliceChanged(0));
    EXPECT_EQ(CountLogged(cmlMessage, "destroying " + sa->Key), logged + 1);
    b->ReloadPin->SetValue(0, 0);

    // Another width: another key, another item.
    b->WidthPin->SetValue(0, 128);
    Pull(b);
    EXPECT_NE(sb->Item, sa->Item);
    EXPECT_EQ(sa->Item->References.size(), 1u);
    EXPECT_EQ(GTextureLibrary->Count(), 2);

    // Both gone: the next reset-cache event frees what nobody uses.
    Remove(a);
    Remove(b);
    EXPECT_EQ(GTextureLibrary->Count(), 2);
    GMainloop->OnResetCache.Call(GMainloop);
    EXPECT_EQ(GTextureLibrary->Count(), 0);
}

// "EmptySpread": a value output that counts one slice until it is evaluated
// and then has none (as nodes whose evaluation sets their output's count).
class TKFileTexEmptySpread : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FileTexEmptySpread"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKFileTexEmptySpread(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Output = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKFileTexEmptySpread, Evaluate), cmpdOutput,
                                 GValueReal, cmpsmManual, 0);
        Output->SetManualSliceCount(1);
    }
    void Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) { Output->SetManualSliceCount(0); }
    TKValuePin* Output;
};

// A slice whose "Load In Background" is linked to an output without slices
// reads the pin's default (its settings once failed to read, and the slice
// had to hold no item), and the next reset-cache event frees no item the
// slice still points at; once the link is gone the slice loads as before.
TEST_F(FileTextureTest, ASliceWhoseSettingsFailHoldsNoItem) {
    TKex9FileTextureNode* a = Node(File("quadrants.png", PngFile(QuadrantPicture(8, 8))));
    auto* empty = Add<TKFileTexEmptySpread>();
    ASSERT_TRUE(empty->Output->SetLink(a->LoadInBackgroundPin, nullptr, true));
    Pull(a);
    ASSERT_GT(a->SliceCount, 0);
    GMainloop->OnResetCache.Call(GMainloop);
    Remove(empty);
    Pull(a);
    ASSERT_TRUE(a->GetSliceState(0)->Item);
    EXPECT_EQ(a->GetSliceState(0)->Item->References.size(), 1u);
    EXPECT_EQ(a->UpAndRunningPin->GetValue(0), 1.0);
}

TEST_F(FileTextureTest, FailuresWithoutRepairGiveTheirReasons) {
    const std::string png = File("flat.png", PngFile(QuadrantPicture(16, 16)));
    const std::string tif = File("picture.tif", PngFile(QuadrantPicture(16, 16)));
    struct Case {
        const char* Name;
        std::string FileName;
        std::int32_t TypeOrd;  // "Texture", "Cube Texture", "Volume Texture"
        std::string Reason;
    };
    const Case cases[] = {
        {"missing", (Folder / "missing.png").string(), 0, "FILE NOT FOUND. "},
        {"unknown extension", tif, 0, "Texture Format not supported. "},
        {"volume from a flat image", png, 2,
         "Wrong ResourceType. (you tried to create a Volume Texture, however in file is a Texture). "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TKex9FileTextureNode* node = Node(c.FileName);
        node->RepairPin->SetValue(0, 0);
        node->TypePin->SetOrd(0, c.TypeOrd);
        Pull(node);
        TKex9FileDeviceTexture* texture = DeviceTexture(node, Device);
        ASSERT_TRUE(texture);
        EXPECT_NE(texture->ErrorText.find(c.Reason), std::string::npos) << texture->ErrorText;
        EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 0.0);
        ComPtr<IDirect3DBaseTexture9> d3d = node->GetTexture(0, Device);
        EXPECT_FALSE(d3d);
        // The flat image is read: its size is reported, it just is no volume.
        EXPECT_EQ(node->OriginalWidthPin->GetValue(0), c.TypeOrd == 2 ? 16.0 : 0.0);
        EXPECT_EQ(node->OriginalMipMapCountPin->GetValue(0), c.TypeOrd == 2 ? 1.0 : 0.0);
        Remove(node);
    }
}

// A device of 8 MB of video memory (as the program's of 512 MB, smaller).
class FileTextureSmallDeviceTest : public FileTextureFixture {
protected:
    void SetUp() override {
        ex9::AdapterInfo adapter = ex9::StandardAdapter(0);
        adapter.VideoMemoryBudget = std::uint64_t{8} << 20;
        Adapters = std::make_shared<ex9::FixedAdapterProvider>(std::vector<ex9::AdapterInfo>{adapter});
        FileTextureFixture::SetUp();
    }
};

// Story: a float PFM of 8,192 x 4,096 loaded with "Mip Map Count" "1 mm" (512 MB,
// the device's whole video memory) was refused as not fitting "in what the
// device's other textures and buffers leave of its video memory", though it
// was alone on the device and never could fit. The same picture at an eighth
// of the scale on a device of 8 MB: a float picture of the whole memory can
// never fit on this device, one of half of it loads, and two of half do not
// both fit, the second saying what the first holds.
TEST_F(FileTextureSmallDeviceTest, AFloatPictureTooLargeForTheDeviceSaysItCanNeverFit) {
    auto pfm = [&](const std::string& Name, std::uint32_t Width, std::uint32_t Height) {
        return File(Name, PfmFile(Width, Height, std::vector<float>(std::size_t(Width) * Height * 3, 0.5f)));
    };
    struct Case {
        const char* Name;
        std::string FileName;
        const char* Said;  // empty: it loads
    };
    const std::string whole = pfm("whole.pfm", 1024, 512), half = pfm("half.pfm", 512, 512),
                      other = pfm("other.pfm", 512, 512);
    const Case cases[] = {
        {"the whole memory", whole, "can never fit on this device"},
        {"half of it", half, ""},
        {"another half beside it", other, "does not fit now: the device's other textures and buffers hold"},
    };
    std::vector<TKex9FileTextureNode*> loaded;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TKex9FileTextureNode* node = Node(c.FileName, false);
        node->MipMapCountPin->SetSliceText(0, "1 mm");
        Pull(node);
        TKex9FileDeviceTexture* texture = DeviceTexture(node, Device);
        ASSERT_TRUE(texture);
        if (*c.Said == 0) {
            EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 1.0) << texture->ErrorText;
        } else {
            EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 0.0);
            EXPECT_NE(texture->ErrorText.find(c.Said), std::string::npos) << texture->ErrorText;
            EXPECT_EQ(texture->ErrorText.find("other textures and buffers leave"), std::string::npos)
                << texture->ErrorText;
        }
        loaded.push_back(node);
    }
    for (TKex9FileTextureNode* node : loaded) Remove(node);
}

TEST_F(FileTextureTest, FileTexturesLoadCubeMapsAndVolumes) {
    const std::string cube = File("sky.dds", DdsLayeredFile(8, 8, 1, true, 1,
                                                            [](std::uint32_t Face, std::uint32_t, std::uint32_t) {
                                                                return kFileTexFaceColors[Face];
                                                            }));
    const std::string volume = File("fog.dds", DdsLayeredFile(4, 4, 4, false, 3, FileTexSliceColor));
    struct Case {
        const char* Name;
        std::string FileName;
        std::int32_t TypeOrd;  // "Texture", "Cube Texture", "Volume Texture"
        D3DRESOURCETYPE Want;
        double Depth;
        std::uint32_t FirstTexel, LastTexel;  // the origins of the first and the last level
    };
    const Case cases[] = {
        {"cube", cube, 1, D3DRTYPE_CUBETEXTURE, 1, kFileTexFaceColors[0], kFileTexFaceColors[5]},
        {"volume", volume, 2, D3DRTYPE_VOLUMETEXTURE, 4, 0xFF2000FFu, 0xFF00FF00u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TKex9FileTextureNode* node = Node(c.FileName);
        node->RepairPin->SetValue(0, 0);
        node->TypePin->SetOrd(0, c.TypeOrd);
        node->MipMapCountPin->SetOrd(0, 0);  // "From File"
        Pull(node);
        TKex9FileDeviceTexture* texture = DeviceTexture(node, Device);
        ASSERT_TRUE(texture);
        EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 1.0) << texture->ErrorText;
        ComPtr<IDirect3DBaseTexture9> d3d = node->GetTexture(0, Device);
        ASSERT_TRUE(d3d);
        EXPECT_EQ(d3d->GetType(), c.Want);
        EXPECT_EQ(node->OriginalDepthPin->GetValue(0), c.Depth);
        EXPECT_EQ(node->OriginalHeightPin->GetValue(0), c.Want == D3DRTYPE_CUBETEXTURE ? 8.0 : 4.0);
        EXPECT_EQ(FileTexBoxTexel(d3d.Get(), 0, 0, 0, 0), c.FirstTexel);
        const UINT count = UINT(ex9::detail::AsTexture(d3d.Get())->Levels.size());
        EXPECT_EQ(FileTexBoxTexel(d3d.Get(), count - 1, 0, 0, 0), c.LastTexel);
        Remove(node);
    }
}

TEST_F(FileTextureTest, AFileThatGoesAwayReadsAsNone) {
    const std::string png = File("gone.png", PngFile(QuadrantPicture(32, 16)));
    TKex9FileTextureNode* node = Node(png);
    Pull(node);
    EXPECT_EQ(node->OriginalWidthPin->GetValue(0), 32.0);
    std::filesystem::remove(png);
    node->ReloadPin->SetValue(0, 1);
    Pull(node);
    EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 0.0);
    EXPECT_EQ(node->OriginalWidthPin->GetValue(0), 0.0);
    EXPECT_EQ(node->OriginalHeightPin->GetValue(0), 0.0);
}

// Slices that name one file share its look-up, and the distinct names' look-ups
// are held to the storage limit (64 KB each) beside the slices (each may hold
// a resource of its own): every slice resolved its name for itself, listing its
// folder, so sixteen million slices of one name took minutes a frame, and a
// spread of distinct names was never counted.
TEST_F(FileTextureTest, SlicesOfOneNameShareItsLookUpAndEachDistinctNameIsCounted) {
    const std::string png = File("small.png", PngFile(QuadrantPicture(4, 4)));
    struct Case {
        const char* What;
        std::int32_t Slices;
        bool Distinct;
        bool Fits;
    };
    const Case cases[] = {
        {"one name in 500 slices", 500, false, true},
        {"2,000 distinct names: 125 MB of look-ups", 2000, true, false},
        {"one name in 100,000 slices, each of which may hold a resource of its own", 100000, false, false},
    };
    SetStorageLimit(std::uint64_t{64} << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TKex9FileTextureNode* node = Node(png);
        node->FilenamePin->ForceSliceCount(c.Slices);
        for (std::int32_t i = 0; i < c.Slices; ++i)
            node->FilenamePin->SetStringNotify(
                i, c.Distinct ? Folder.string() + "/missing" + std::to_string(i) + ".png" : png);
        FLog->Entries.clear();
        Pull(node);
        bool refused = false;
        for (const auto& [severity, text] : FLog->Entries)
            refused = refused || (severity == cmlWarning && text.find(" slices need ") != std::string::npos);
        EXPECT_EQ(refused, !c.Fits);
        std::int32_t up = 0;
        for (std::int32_t i = 0; i < node->UpAndRunningPin->SliceCount; ++i)
            up += node->UpAndRunningPin->GetValue(i) != 0;
        EXPECT_EQ(up, c.Fits ? c.Slices : 0);
        Remove(node);
    }
    SetStorageLimit(0);
}

// The image library and the some 260 libraries it needs were loaded with every
// program, which took about a second before the first frame. They later came
// with the first picture; now pictures are decoded in the image decoder process
// (a hostile file crashed the program inside the library), so the program never
// loads the library to decode: in a fresh process (the thread-safe death-test
// style runs this test alone in a new one) a FileTexture node reads its file in
// its first frame, and the library is still not in the program.
TEST_F(FileTextureTest, PicturesAreDecodedOutsideTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool before = SharedLibraryLoaded("libOpenImageIO.so");
            TKex9FileTextureNode* node = Node(File("first.png", PngFile(QuadrantPicture(32, 16))));
            Pull(node);
            const bool loaded = node->UpAndRunningPin->GetValue(0) == 1.0 &&
                                node->OriginalWidthPin->GetValue(0) == 32.0 &&
                                node->OriginalHeightPin->GetValue(0) == 16.0;
            const bool after = SharedLibraryLoaded("libOpenImageIO.so");
            std::fprintf(stderr, "before the picture %d, picture loaded %d, after it %d\n", before, loaded, after);
            ::_exit(!before && loaded && !after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "before the picture 0, picture loaded 1, after it 0");
}

TEST_F(FileTextureTest, BackgroundLoadsAreReadyOnlyAfterTheirFinish) {
    const std::string png = File("late.png", PngFile(QuadrantPicture(64, 32)));
    TKex9FileTextureNode* node = Add<TKex9FileTextureNode>();
    node->FilenamePin->SetString(0, png);
    node->LoadInBackgroundPin->SetValue(0, 1);
    node->AddDevice(Device);
    Pull(node);
    TKSharedex9ResourceState* state = node->GetSliceState(0);
    ASSERT_TRUE(state->Resource);
    EXPECT_TRUE(state->Resource->LoadAsync);
    EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 0.0);
    // The loader runs since the first frame; its finishing part waits for a frame start.
    ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(30.0));
    EXPECT_FALSE(state->Resource->AllReady());  // decoded, not yet uploaded
    GAsyncResourceManager->FrameStart();        // the finishing part, on this thread
    EXPECT_TRUE(state->Resource->AllReady());
    node->UpAndRunningPin->Update(true);
    Frame();
    Pull(node);
    EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 1.0);
    ComPtr<IDirect3DBaseTexture9> texture = node->GetTexture(0, Device);
    ASSERT_TRUE(texture);
    EXPECT_EQ(FileTexTexel(static_cast<IDirect3DTexture9*>(texture.Get()), 0, 63, 31), 0xFFFFFFFFu);
}

// Taking a finished background load in held a frame for as long as the whole
// picture took to reach the device (seconds for a big one). The picture now goes
// to the device within the loader's budget of each frame, a part a frame, and is
// on Texture Out only when whole. Counted in frames, not timed: 2048 x 1536 texels
// of 4 bytes with their mip levels (16 MB) take four frames of at most 4 MB; a
// small picture takes one.
TEST_F(FileTextureTest, ABigBackgroundLoadReachesTheDeviceAPartAFrame) {
    const struct {
        const char* Name;
        UINT Width, Height;
        int Frames;
    } cases[] = {{"small", 64, 32, 1}, {"big", 2048, 1536, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKex9FileTextureNode* node =
            Node(File(std::string(c.Name) + ".png", PngFile(QuadrantPicture(c.Width, c.Height))), true);
        Pull(node);
        TKSharedex9ResourceState* state = node->GetSliceState(0);
        ASSERT_TRUE(state->Resource);
        ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(60.0));
        // Each frame starts with the Finish parts; Texture Out has the texture
        // from the frame in which the last part went.
        int frames = 0;
        std::uint64_t sent = ex9::testing::GetCounters(Device->Device.Get()).TextureBytesSent;
        while (frames < 100) {
            Pull(node);  // one frame
            ++frames;
            const std::uint64_t now = ex9::testing::GetCounters(Device->Device.Get()).TextureBytesSent;
            EXPECT_LE(now - sent, KFinishBytesPerFrame) << "frame " << frames;
            sent = now;
            if (node->UpAndRunningPin->GetValue(0) == 1.0) break;
            EXPECT_FALSE(state->Resource->AllReady());
        }
        EXPECT_EQ(frames, c.Frames);
        EXPECT_TRUE(state->Resource->AllReady());
        ComPtr<IDirect3DBaseTexture9> texture = node->GetTexture(0, Device);
        ASSERT_TRUE(texture);
        auto* plain = static_cast<IDirect3DTexture9*>(texture.Get());
        EXPECT_EQ(FileTexTexel(plain, 0, 0, 0), 0xFFFF0000u);
        EXPECT_EQ(FileTexTexel(plain, 0, c.Width - 1, c.Height - 1), 0xFFFFFFFFu);
    }
}

// A picture loaded in the frame went to the device twice: its texture was
// made with zeroed levels, which were sent, and then filled through locks (a
// copy of every level) and sent again; an 8,192 x 4,096 picture's 170 MB of
// levels held the frame that much longer. The texture takes the levels as they
// are now, and they are sent once, in the frame that loads the picture.
TEST_F(FileTextureTest, APictureLoadedInTheFrameReachesTheDeviceOnceInThatFrame) {
    TKex9FileTextureNode* node = Node(File("once.png", PngFile(QuadrantPicture(256, 128))), false);
    const std::uint64_t before = ex9::testing::GetCounters(Device->Device.Get()).TextureBytesSent;
    Pull(node);
    EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 1.0);
    std::uint64_t levels = 0;
    for (UINT w = 256, h = 128;; w = std::max(w / 2, 1u), h = std::max(h / 2, 1u)) {
        levels += std::uint64_t(w) * h * 4;
        if (w == 1 && h == 1) break;
    }
    EXPECT_EQ(ex9::testing::GetCounters(Device->Device.Get()).TextureBytesSent - before, levels);
    ComPtr<IDirect3DBaseTexture9> texture = node->GetTexture(0, Device);
    ASSERT_TRUE(texture);
    auto* plain = static_cast<IDirect3DTexture9*>(texture.Get());
    EXPECT_EQ(plain->GetLevelCount(), 9u);
    EXPECT_EQ(FileTexTexel(plain, 0, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(FileTexTexel(plain, 0, 255, 127), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Texture node bases

class FileTexPlainSource : public TKex9DynamicTextureNodeBase {
public:
    FileTexPlainSource(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKex9DynamicTextureNodeBase(Class, ParentPatch, NodeId) {}
};

class FileTexFileSource : public TKex9FileBasedTextureNode {
public:
    FileTexFileSource(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKex9FileBasedTextureNode(Class, ParentPatch, NodeId) {}
};

TEST_F(FileTextureTest, BackgroundLoadsDecodeOnTheLoader) {
    // Once the loader is done the file may go: the finishing part on the GUI thread only
    // makes the texture from what the loader decoded, it reads nothing.
    const std::string png = File("early.png", PngFile(QuadrantPicture(32, 16)));
    TKex9FileTextureNode* node = Add<TKex9FileTextureNode>();
    node->FilenamePin->SetString(0, png);
    node->LoadInBackgroundPin->SetValue(0, 1);
    node->AddDevice(Device);
    Pull(node);
    TKSharedex9ResourceState* state = node->GetSliceState(0);
    ASSERT_TRUE(state->Resource);
    ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(30.0));
    std::filesystem::remove(png);
    GAsyncResourceManager->FrameStart();
    EXPECT_TRUE(state->Resource->AllReady());
    node->UpAndRunningPin->Update(true);
    Frame();
    Pull(node);
    EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 1.0);
    ComPtr<IDirect3DBaseTexture9> texture = node->GetTexture(0, Device);
    ASSERT_TRUE(texture);
    EXPECT_EQ(FileTexTexel(static_cast<IDirect3DTexture9*>(texture.Get()), 0, 31, 15), 0xFFFFFFFFu);
}

TEST_F(FileTextureTest, SourceBasesFillTheirSettings) {
    auto* plain = Add<FileTexPlainSource>();
    auto* file = Add<FileTexFileSource>();
    TKex9TextureSettings s;
    plain->FillSettings(0, s);
    EXPECT_EQ(s.ResourceType, 3);
    EXPECT_EQ(s.Width, 256);
    EXPECT_EQ(s.Height, 256);
    EXPECT_EQ(s.MipLevels, 1);
    EXPECT_EQ(s.Format, 21);  // "No Specific" on a dynamic node
    EXPECT_TRUE(s.Repair);
    EXPECT_EQ(s.Usage & D3DUSAGE_AUTOGENMIPMAP, 0u);

    plain->MipMapCountPin->SetOrd(0, 0);  // "All"
    plain->FillSettings(0, s);
    EXPECT_EQ(s.MipLevels, 0);
    EXPECT_NE(s.Usage & D3DUSAGE_AUTOGENMIPMAP, 0u);
    plain->TypePin->SetOrd(0, 2);  // a volume never carries a usage
    plain->FillSettings(0, s);
    EXPECT_EQ(s.ResourceType, 4);
    EXPECT_EQ(s.Usage, 0u);

    TKex9FileBasedTextureSettings f;
    file->FillSettings(0, f);
    EXPECT_EQ(f.Width, 0);
    EXPECT_EQ(f.MipLevels, 0);  // "All" is the default here
    EXPECT_EQ(f.Usage & D3DUSAGE_AUTOGENMIPMAP, 0u);
    EXPECT_EQ(f.Filter, DWORD(-1));  // the default entry, dither or not
    EXPECT_EQ(f.ColorKey, 0u);
    file->MipMapCountPin->SetOrd(0, 0);
    file->FilterPin->SetOrd(0, 4);
    file->DitherPin->SetValue(0, 0);
    file->FillSettings(0, f);
    EXPECT_EQ(f.MipLevels, -3);
    EXPECT_EQ(f.Filter, 4u);
    EXPECT_EQ(f.MipFilter, DWORD(-1));
}

class FileTexSink : public TKex9TextureSinkNodeBase {
public:
    FileTexSink(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKex9TextureSinkNodeBase(Class, ParentPatch, NodeId) {
        TextureIn = TKNodePin::New(this, "Texture", TKPinMethod(), ZK_METHOD(this, FileTexSink, ConnectTexture),
                                   ZK_METHOD(this, FileTexSink, DisconnectTexture), cmpdInput, GTextureInSubType);
    }
};

TEST_F(FileTextureTest, ASinkHoldsItsDeviceWhileLinked) {
    const std::string png = File("sink.png", PngFile(QuadrantPicture(8, 8)));
    auto* source = Add<TKex9FileTextureNode>();
    source->FilenamePin->SetString(0, png);
    auto* sink = Add<FileTexSink>();
    EXPECT_EQ(sink->Upstream, nullptr);
    ASSERT_TRUE(source->TextureOutPin->SetLink(sink->TextureIn, nullptr, true));
    ASSERT_TRUE(sink->Connected);
    ASSERT_EQ(sink->Upstream, static_cast<IKex9Texture*>(source));
    ASSERT_TRUE(sink->CurrentDevice);
    EXPECT_EQ(source->Devices.Count(), 1);
    Pull(source);
    EXPECT_EQ(source->UpAndRunningPin->GetValue(0), 1.0);
    source->TextureOutPin->SetLink(sink->TextureIn, nullptr, false);
    EXPECT_FALSE(sink->Connected);
    EXPECT_EQ(source->Devices.Count(), 0);
}

}  // namespace
}  // namespace zarn::test
