// Cube and volume textures, texture levels as surfaces and render-target textures, on
// both backends: what a lock writes into any face, slice or level reads back unchanged,
// level surfaces share their texture's life, and clears of render-target textures reach
// the pixels read back.
#include <cmath>
#include <cstring>
#include <functional>

#include "Ex9Fixture.h"
#include "platform/gfx/ex9/Adapters.h"
#include "platform/gfx/ex9/Formats.h"
#include "platform/gfx/ex9x/D3DX9Tex.h"

namespace zarn::ex9 {
namespace {

class TextureKindsTest : public Ex9Test {};
EX9_INSTANTIATE(TextureKindsTest);

// One kind of texture seen through its own lock calls: each part (face and level, or
// level) locks as a box of Rows rows of RowBytes bytes in Slices slices.
struct TextureKindsPart {
    UINT RowBytes, Rows, Slices;
};
struct TextureKindsSubject {
    const char* Kind;
    DWORD FormatFlag;
    std::function<HRESULT(IDirect3DDevice9*, D3DFORMAT)> Create;
    std::function<std::vector<TextureKindsPart>(D3DFORMAT)> Parts;
    std::function<HRESULT(UINT part, DWORD flags, D3DLOCKED_BOX&)> Lock;
    std::function<HRESULT(UINT part)> Unlock;
    std::function<void()> Release;
};

BYTE TextureKindsPattern(UINT part, UINT z, UINT y, UINT x) {
    return BYTE(x * 7 + y * 13 + z * 29 + part * 3 + 1);
}

TEST_P(TextureKindsTest, EveryFaceSliceAndLevelKeepsWhatALockWrote) {
    auto device = MakeDevice(16, 16);
    // 8 x 8 (x 4) with the whole chain: compressed levels below 4 x 4 still hold a block.
    ComPtr<IDirect3DCubeTexture9> cube;
    ComPtr<IDirect3DVolumeTexture9> volume;
    ComPtr<IDirect3DTexture9> flat;
    auto levelParts = [](D3DFORMAT format, UINT faces, UINT levels, UINT depth) {
        std::vector<TextureKindsPart> parts;
        for (UINT face = 0; face < faces; ++face)
            for (UINT level = 0; level < levels; ++level) {
                const UINT size = std::max(8u >> level, 1u);
                parts.push_back(
                    {FormatPitch(format, size), FormatRows(format, size), std::max(depth >> level, 1u)});
            }
        return parts;
    };
    auto boxOf = [](const D3DLOCKED_RECT& r) { return D3DLOCKED_BOX{r.Pitch, 0, r.pBits}; };
    const TextureKindsSubject subjects[] = {
        {"texture", fmfTexture,
         [&](IDirect3DDevice9* d, D3DFORMAT f) {
             return d->CreateTexture(8, 8, 0, 0, f, D3DPOOL_MANAGED, flat.ReleaseAndGetAddressOf(), nullptr);
         },
         [&](D3DFORMAT f) { return levelParts(f, 1, flat->GetLevelCount(), 1); },
         [&](UINT part, DWORD flags, D3DLOCKED_BOX& box) {
             D3DLOCKED_RECT r{};
             HRESULT hr = flat->LockRect(part, &r, nullptr, flags);
             box = boxOf(r);
             return hr;
         },
         [&](UINT part) { return flat->UnlockRect(part); }, [&] { flat.Reset(); }},
        {"cube texture", fmfTexture,
         [&](IDirect3DDevice9* d, D3DFORMAT f) {
             return d->CreateCubeTexture(8, 0, 0, f, D3DPOOL_MANAGED, cube.ReleaseAndGetAddressOf(), nullptr);
         },
         [&](D3DFORMAT f) { return levelParts(f, 6, cube->GetLevelCount(), 1); },
         [&](UINT part, DWORD flags, D3DLOCKED_BOX& box) {
             const UINT levels = cube->GetLevelCount();
             D3DLOCKED_RECT r{};
             HRESULT hr = cube->LockRect(part / levels, part % levels, &r, nullptr, flags);
             box = boxOf(r);
             return hr;
         },
         [&](UINT part) {
             return cube->UnlockRect(part / cube->GetLevelCount(), part % cube->GetLevelCount());
         },
         [&] { cube.Reset(); }},
        {"volume texture", fmfVolume,
         [&](IDirect3DDevice9* d, D3DFORMAT f) {
             return d->CreateVolumeTexture(8, 8, 4, 0, 0, f, D3DPOOL_MANAGED, volume.ReleaseAndGetAddressOf(),
                                           nullptr);
         },
         [&](D3DFORMAT f) { return levelParts(f, 1, volume->GetLevelCount(), 4); },
         [&](UINT part, DWORD flags, D3DLOCKED_BOX& box) {
             return volume->LockBox(part, &box, nullptr, flags);
         },
         [&](UINT part) { return volume->UnlockBox(part); }, [&] { volume.Reset(); }},
    };
    for (const TextureKindsSubject& subject : subjects) {
        int tested = 0;
        for (const FormatInfo& f : AllFormats()) {
            if (!(f.Flags & subject.FormatFlag)) continue;
            SCOPED_TRACE(std::string(subject.Kind) + " " + f.Name);
            ++tested;
            ASSERT_EQ(subject.Create(device.Get(), f.Format), D3D_OK);
            const std::vector<TextureKindsPart> parts = subject.Parts(f.Format);
            for (UINT p = 0; p < parts.size(); ++p) {
                D3DLOCKED_BOX box{};
                ASSERT_EQ(subject.Lock(p, 0, box), D3D_OK);
                ASSERT_GE(UINT(box.RowPitch), parts[p].RowBytes);
                for (UINT z = 0; z < parts[p].Slices; ++z)
                    for (UINT y = 0; y < parts[p].Rows; ++y)
                        for (UINT x = 0; x < parts[p].RowBytes; ++x)
                            static_cast<BYTE*>(box.pBits)[z * box.SlicePitch + y * box.RowPitch + x] =
                                TextureKindsPattern(p, z, y, x);
                ASSERT_EQ(subject.Unlock(p), D3D_OK);
            }
            for (UINT p = 0; p < parts.size(); ++p) {
                D3DLOCKED_BOX box{};
                ASSERT_EQ(subject.Lock(p, D3DLOCK_READONLY, box), D3D_OK);
                int wrong = 0;
                for (UINT z = 0; z < parts[p].Slices; ++z)
                    for (UINT y = 0; y < parts[p].Rows; ++y)
                        for (UINT x = 0; x < parts[p].RowBytes; ++x)
                            wrong +=
                                static_cast<BYTE*>(box.pBits)[z * box.SlicePitch + y * box.RowPitch + x] !=
                                TextureKindsPattern(p, z, y, x);
                EXPECT_EQ(wrong, 0) << "part " << p;
                subject.Unlock(p);
            }
            subject.Release();
        }
        EXPECT_GT(tested, 30) << subject.Kind;
    }
}

TEST_P(TextureKindsTest, CubeAndVolumeCreationAndLockRules) {
    auto device = MakeDevice(16, 16);
    ComPtr<IDirect3DCubeTexture9> cube;
    ComPtr<IDirect3DVolumeTexture9> volume;
    // Volumes neither render nor generate their levels; depth formats are 2D only.
    EXPECT_EQ(device->CreateVolumeTexture(8, 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                          volume.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateVolumeTexture(8, 8, 8, 1, 0, D3DFMT_YUY2, D3DPOOL_MANAGED,
                                          volume.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateCubeTexture(8, 1, 0, D3DFMT_D16_LOCKABLE, D3DPOOL_MANAGED,
                                        cube.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateVolumeTexture(8, 8, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                          volume.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_INVALIDCALL);
    // The chain follows the largest edge, depth included.
    ASSERT_EQ(device->CreateVolumeTexture(4, 2, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                          volume.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    EXPECT_EQ(volume->GetLevelCount(), 5u);
    D3DVOLUME_DESC desc{};
    ASSERT_EQ(volume->GetLevelDesc(4, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 1u);
    EXPECT_EQ(desc.Depth, 1u);
    EXPECT_EQ(volume->GetType(), D3DRTYPE_VOLUMETEXTURE);
    // A box inside one slice range; DXT boxes start on blocks.
    ASSERT_EQ(device->CreateVolumeTexture(8, 8, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED,
                                          volume.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    D3DLOCKED_BOX whole{}, part{};
    ASSERT_EQ(volume->LockBox(0, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(whole.RowPitch, 2 * 8);
    EXPECT_EQ(whole.SlicePitch, 2 * 2 * 8);
    volume->UnlockBox(0);
    const D3DBOX offBlock = {2, 0, 8, 8, 0, 1}, tooDeep = {0, 0, 4, 4, 3, 5}, inner = {4, 4, 8, 8, 2, 3};
    EXPECT_EQ(volume->LockBox(0, &part, &offBlock, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(volume->LockBox(0, &part, &tooDeep, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(volume->LockBox(0, &part, &inner, 0), D3D_OK);
    EXPECT_EQ(static_cast<BYTE*>(part.pBits) - static_cast<BYTE*>(whole.pBits), 2 * 32 + 16 + 8);
    EXPECT_EQ(volume->LockBox(0, &part, nullptr, 0), D3DERR_INVALIDCALL) << "locked twice";
    volume->UnlockBox(0);
    // Faces beyond the sixth and default-pool locks are refused.
    ASSERT_EQ(device->CreateCubeTexture(8, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                        cube.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    EXPECT_EQ(cube->GetLevelCount(), 4u);
    EXPECT_EQ(cube->GetType(), D3DRTYPE_CUBETEXTURE);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    ComPtr<IDirect3DSurface9> face;
    EXPECT_EQ(cube->GetCubeMapSurface(6, 0, face.ReleaseAndGetAddressOf()), D3DERR_INVALIDCALL);
    EXPECT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_Y, 4, face.ReleaseAndGetAddressOf()),
              D3DERR_INVALIDCALL);
    // Sizes within the caps whose CPU copies would outgrow the adapter's memory are
    // refused before anything is allocated (a 2048^3 volume of 16-byte texels is 128 GB).
    D3DCAPS9 caps{};
    device->GetDeviceCaps(&caps);
    const UINT extent = caps.MaxVolumeExtent;
    ASSERT_GE(extent, 512u);
    EXPECT_EQ(device->CreateVolumeTexture(extent, extent, extent, 1, 0, D3DFMT_A32B32G32R32F, D3DPOOL_MANAGED,
                                          volume.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(device->CreateCubeTexture(4096, 0, 0, D3DFMT_A32B32G32R32F, D3DPOOL_MANAGED,
                                        cube.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    // A device without cube and volume caps refuses both.
    AdapterInfo adapter = StandardAdapter(7, 1280, 1024);
    adapter.CapsFromBackend = false;
    adapter.Caps.TextureCaps &= ~(D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP);
    cube.Reset();
    volume.Reset();
    face.Reset();
    device.Reset();
    UseAdapters(std::make_shared<FixedAdapterProvider>(std::vector<AdapterInfo>{adapter}));
    auto plain = MakeDevice(16, 16);
    EXPECT_EQ(plain->CreateCubeTexture(8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                       cube.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateVolumeTexture(plain.Get(), 8, 8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                      volume.ReleaseAndGetAddressOf()),
              D3DERR_NOTAVAILABLE);
}

TEST_P(TextureKindsTest, LevelSurfacesShareTheTexturesLifeAndMemory) {
    auto device = MakeDevice(16, 16);
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(device->CreateTexture(8, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                    texture.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ComPtr<IDirect3DSurface9> level1, again;
    ASSERT_EQ(texture->GetSurfaceLevel(1, level1.ReleaseAndGetAddressOf()), D3D_OK);
    ASSERT_EQ(texture->GetSurfaceLevel(1, again.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(level1.Get(), again.Get()) << "one surface per level";
    EXPECT_EQ(texture->GetSurfaceLevel(2, again.ReleaseAndGetAddressOf()), D3DERR_INVALIDCALL);
    D3DSURFACE_DESC desc{};
    level1->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(desc.Height, 2u);
    ComPtr<IDirect3DTexture9> container;
    ASSERT_EQ(level1->GetContainer(IID_IDirect3DTexture9,
                                   reinterpret_cast<void**>(container.ReleaseAndGetAddressOf())),
              D3D_OK);
    EXPECT_EQ(container.Get(), texture.Get());
    container.Reset();
    // A lock of the surface is a lock of the level.
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(level1->LockRect(&locked, nullptr, 0), D3D_OK);
    static_cast<DWORD*>(locked.pBits)[5] = 0x12345678;
    EXPECT_EQ(texture->LockRect(1, &locked, nullptr, 0), D3DERR_INVALIDCALL) << "the level is locked";
    ASSERT_EQ(level1->UnlockRect(), D3D_OK);
    ASSERT_EQ(texture->LockRect(1, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<DWORD*>(locked.pBits)[5], 0x12345678u);
    texture->UnlockRect(1);
    // Holding only the surface keeps the texture.
    again.Reset();
    texture.Reset();
    EXPECT_EQ(level1->GetDesc(&desc), D3D_OK);
    ASSERT_EQ(level1->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<DWORD*>(locked.pBits)[5], 0x12345678u);
    level1->UnlockRect();
}

TEST_P(TextureKindsTest, RenderTargetTexturesAreClearedAndCopiedOnTheDevice) {
    auto device = MakeDevice(16, 16);
    ComPtr<IDirect3DTexture9> texture, copy;
    ComPtr<IDirect3DCubeTexture9> cube;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                    texture.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                    copy.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateCubeTexture(8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                        cube.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ComPtr<IDirect3DSurface9> level, copyLevel, face, saved, plain;
    ASSERT_EQ(texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()), D3D_OK);
    ASSERT_EQ(copy->GetSurfaceLevel(0, copyLevel.ReleaseAndGetAddressOf()), D3D_OK);
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 0, face.ReleaseAndGetAddressOf()), D3D_OK);
    ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                  plain.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(device->GetRenderTarget(0, saved.ReleaseAndGetAddressOf()), D3D_OK);
    auto clearAndRead = [&](IDirect3DSurface9* target, D3DCOLOR colour) {
        EXPECT_EQ(device->SetRenderTarget(0, target), D3D_OK);
        EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
    };
    auto pixel = [&](IDirect3DSurface9* source, int x, int y) {
        EXPECT_EQ(device->GetRenderTargetData(source, plain.Get()), D3D_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(plain->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        const DWORD value = static_cast<const DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x];
        plain->UnlockRect();
        return value;
    };
    clearAndRead(level.Get(), 0xFF102030);
    clearAndRead(face.Get(), 0x80FF0000);
    EXPECT_EQ(device->SetRenderTarget(0, saved.Get()), D3D_OK);
    EXPECT_EQ(pixel(level.Get(), 7, 7), 0xFF102030u);
    EXPECT_EQ(pixel(face.Get(), 0, 3), 0x80FF0000u);
    // Copies between render-target textures go through the device.
    EXPECT_EQ(device->StretchRect(level.Get(), nullptr, copyLevel.Get(), nullptr, D3DTEXF_NONE), D3D_OK);
    EXPECT_EQ(pixel(copyLevel.Get(), 3, 5), 0xFF102030u);
    // A system-memory texture's level receives a read-back in the level; a texture
    // level that is no render target receives no device copy.
    ComPtr<IDirect3DTexture9> system, dynamic;
    ComPtr<IDirect3DSurface9> systemLevel, dynamicLevel;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                    system.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                    dynamic.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(system->GetSurfaceLevel(0, systemLevel.ReleaseAndGetAddressOf()), D3D_OK);
    ASSERT_EQ(dynamic->GetSurfaceLevel(0, dynamicLevel.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(device->GetRenderTargetData(face.Get(), systemLevel.Get()), D3D_OK);
    D3DLOCKED_RECT systemBits{};
    ASSERT_EQ(system->LockRect(0, &systemBits, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<const DWORD*>(systemBits.pBits)[9], 0x80FF0000u);
    system->UnlockRect(0);
    EXPECT_EQ(device->StretchRect(level.Get(), nullptr, dynamicLevel.Get(), nullptr, D3DTEXF_NONE),
              D3DERR_INVALIDCALL);
    system.Reset();
    dynamic.Reset();
    systemLevel.Reset();
    dynamicLevel.Reset();
    // Reset is refused while a level surface is held from outside.
    D3DPRESENT_PARAMETERS pp = WindowedParameters(16, 16);
    texture.Reset();
    copy.Reset();
    cube.Reset();
    copyLevel.Reset();
    face.Reset();
    saved.Reset();
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    level.Reset();
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
}

void TextureKindsFillDirection(D3DXVECTOR4* out, const D3DXVECTOR3* coord, const D3DXVECTOR3*, void*) {
    *out = {coord->x * 0.5f + 0.5f, coord->y * 0.5f + 0.5f, coord->z * 0.5f + 0.5f, 1};
}

TEST_P(TextureKindsTest, HelperCubeAndVolumeTexturesFitTheCapsAndFill) {
    AdapterInfo adapter = StandardAdapter(7, 1280, 1024);
    adapter.CapsFromBackend = false;
    adapter.Caps.TextureCaps |= D3DPTEXTURECAPS_CUBEMAP_POW2 | D3DPTEXTURECAPS_VOLUMEMAP_POW2;
    adapter.Caps.TextureCaps &= ~D3DPTEXTURECAPS_MIPCUBEMAP;
    adapter.Caps.MaxVolumeExtent = 16;
    UseAdapters(std::make_shared<FixedAdapterProvider>(std::vector<AdapterInfo>{adapter}));
    auto device = MakeDevice(16, 16);
    ComPtr<IDirect3DCubeTexture9> cube;
    ASSERT_EQ(D3DXCreateCubeTexture(device.Get(), 5, 0, 0, D3DFMT_P8, D3DPOOL_MANAGED,
                                    cube.ReleaseAndGetAddressOf()),
              D3D_OK);
    D3DSURFACE_DESC desc{};
    cube->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 8u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(cube->GetLevelCount(), 1u) << "no cube mip maps on this device";
    ComPtr<IDirect3DVolumeTexture9> volume;
    ASSERT_EQ(D3DXCreateVolumeTexture(device.Get(), 5, 6, 70, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                      volume.ReleaseAndGetAddressOf()),
              D3D_OK);
    D3DVOLUME_DESC volumeDesc{};
    volume->GetLevelDesc(0, &volumeDesc);
    EXPECT_EQ(volumeDesc.Width, 8u);
    EXPECT_EQ(volumeDesc.Height, 8u);
    EXPECT_EQ(volumeDesc.Depth, 16u);
    EXPECT_EQ(volume->GetLevelCount(), 5u);
    // Every face is filled with its own directions; the default-pool volume through staging.
    ASSERT_EQ(D3DXFillCubeTexture(cube.Get(), TextureKindsFillDirection, nullptr), D3D_OK);
    ASSERT_EQ(D3DXFillVolumeTexture(volume.Get(), TextureKindsFillDirection, nullptr), D3D_OK);
    EXPECT_EQ(D3DXFillCubeTexture(nullptr, TextureKindsFillDirection, nullptr), D3DERR_INVALIDCALL);
    struct FaceCase {
        D3DCUBEMAP_FACES Face;
        int Channel;  // 16 red (x), 8 green (y), 0 blue (z)
        bool High;
    };
    const FaceCase faces[] = {{D3DCUBEMAP_FACE_POSITIVE_X, 16, true}, {D3DCUBEMAP_FACE_NEGATIVE_X, 16, false},
                              {D3DCUBEMAP_FACE_POSITIVE_Y, 8, true},  {D3DCUBEMAP_FACE_NEGATIVE_Y, 8, false},
                              {D3DCUBEMAP_FACE_POSITIVE_Z, 0, true},  {D3DCUBEMAP_FACE_NEGATIVE_Z, 0, false}};
    for (const FaceCase& c : faces) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(cube->LockRect(c.Face, 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        // The centre texels of each face point along the face's axis; the top row of
        // the side faces points up (+y).
        const DWORD centre = static_cast<const DWORD*>(locked.pBits)[3 * locked.Pitch / 4 + 3];
        const int value = int((centre >> c.Channel) & 0xFF);
        EXPECT_EQ(value > 200, c.High) << "face " << c.Face << " " << std::hex << centre;
        EXPECT_EQ(value < 55, !c.High) << "face " << c.Face << " " << std::hex << centre;
        if (c.Channel == 0 || c.Channel == 16) {
            const DWORD top = static_cast<const DWORD*>(locked.pBits)[3];
            EXPECT_GT(int((top >> 8) & 0xFF), 160) << "face " << c.Face;
        }
        cube->UnlockRect(c.Face, 0);
    }
}

}  // namespace
}  // namespace zarn::ex9
