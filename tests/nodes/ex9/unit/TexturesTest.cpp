// Texture resources: settings fitted to the device's caps or refused with the reasons,
// equality and descriptions, clearing and copying pictures in, the shared white texture
// and the texture list.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Textures.h"
#include "core/types/SubType.h"
#include "platform/gfx/ex9/Formats.h"
#include "utils/Errors.h"

namespace zarn::test {
namespace {

using namespace zarn::ex9;

D3DCAPS9 TexturesTestCaps(DWORD TextureCaps) {
    D3DCAPS9 caps{};
    caps.TextureCaps = TextureCaps;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 4096;
    caps.MaxVolumeExtent = 256;
    return caps;
}

TEST(TexturesAdaptTest, SettingsAreFittedToTheCaps) {
    constexpr DWORD kPow2 = D3DPTEXTURECAPS_POW2, kAll = D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP |
                                                         D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_CUBEMAP;
    struct Case {
        const char* Name;
        DWORD Caps;
        TKex9TextureSettings In;
        std::int32_t Type, Width, Height, Depth, Format, MipLevels;
    };
    auto settings = [](std::int32_t Type, std::int32_t W, std::int32_t H, std::int32_t D, std::int32_t Format = 21,
                       std::int32_t Mips = 1) {
        TKex9TextureSettings s;
        s.ResourceType = Type, s.Width = W, s.Height = H, s.Depth = D, s.Format = Format, s.MipLevels = Mips;
        return s;
    };
    const Case cases[] = {
        {"powers of two", kAll | kPow2, settings(3, 300, 200, 0), 3, 512, 256, 0, 21, 1},
        {"conditional", kAll | kPow2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL, settings(3, 300, 200, 0), 3, 300, 200, 0, 21, 1},
        {"square", kAll | kPow2 | D3DPTEXTURECAPS_SQUAREONLY, settings(3, 300, 200, 0), 3, 512, 512, 0, 21, 1},
        {"type 0, flat", kAll, settings(0, 0, 0, 1), 3, 256, 256, 1, 21, 1},
        {"type 0, deep", kAll, settings(0, 0, 0, 4), 4, 8, 8, 4, 21, 1},
        {"volume", kAll | D3DPTEXTURECAPS_VOLUMEMAP_POW2, settings(4, 5, 6, 7), 4, 8, 8, 8, 21, 1},
        {"volume clamped", kAll, settings(4, 300, 2, 2), 4, 256, 2, 2, 21, 1},
        {"cube", kAll, settings(5, 0, 0, 0), 5, 64, 0, 0, 21, 1},
        {"cube without caps", D3DPTEXTURECAPS_ALPHA, settings(5, 32, 0, 0), 3, 32, 256, 0, 21, 1},
        {"alpha refused", D3DPTEXTURECAPS_MIPMAP, settings(3, 64, 64, 0, 21, 0), 3, 64, 64, 0, 22, 0},
        {"no format", kAll, settings(3, 64, 64, 0, 0), 3, 64, 64, 0, 22, 1},
        {"no mip maps", D3DPTEXTURECAPS_ALPHA, settings(3, 64, 64, 0, 21, 0), 3, 64, 64, 0, 21, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TKex9TextureSettings s = c.In;
        std::string errors;
        CheckTextureSettings(s, TexturesTestCaps(c.Caps), true, errors);
        EXPECT_EQ(errors, "");
        EXPECT_EQ(s.ResourceType, c.Type);
        EXPECT_EQ(s.Width, c.Width);
        EXPECT_EQ(s.Height, c.Height);
        EXPECT_EQ(s.Depth, c.Depth);
        EXPECT_EQ(s.Format, c.Format);
        EXPECT_EQ(s.MipLevels, c.MipLevels);
    }
}

TEST(TexturesAdaptTest, WithoutRepairTheReasonsAreListed) {
    TKex9TextureSettings s;
    s.Width = 300, s.Height = 200, s.MipLevels = 0;
    std::string errors;
    CheckTextureSettings(s, TexturesTestCaps(D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY), false, errors);
    EXPECT_EQ(errors,
              "Texture must be square width=height. "
              "You tried to create a texture with width 300 and height 200. However ..\r\n"
              "Texture's width and height must be powers of two. (.. 64, 128, 256, 512 ..) "
              "No mip map levels supported by device. You tried to create all mip map levels. "
              "Alpha in texture pixels is not supported. Your texture format (A8R8G8B8) has alpha. ");
    EXPECT_EQ(s.Width, 300);  // nothing changed
    s.ResourceType = 5;
    errors.clear();
    CheckTextureSettings(s, TexturesTestCaps(D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPCUBEMAP), false, errors);
    EXPECT_EQ(errors, "Can't create a Cube Texture on this device (in general). ");
}

TEST(TexturesSettingsTest, EqualityAndDescription) {
    TKex9TextureSettings a, b;
    a.ResourceType = b.ResourceType = 5;
    a.Height = 10, b.Height = 20;
    EXPECT_TRUE(a.Equals(b));  // a cube has no height
    a.ResourceType = b.ResourceType = 3;
    EXPECT_FALSE(a.Equals(b));
    TKex9FileBasedTextureSettings file;
    file.Width = 64, file.MipLevels = -3, file.Format = 0, file.ColorKey = 0xFF00FF00;
    EXPECT_FALSE(file.Equals(a));
    std::string name, details;
    file.GetDescription(name, details);
    EXPECT_EQ(name, "Texture ");
    EXPECT_EQ(details, "Width: 64, Mip Map Count: From File, ColorKey: FF00FF00, ");
    TKex9TextureSettings pooled;
    EXPECT_EQ(static_cast<TKex9TextureSettings&>(*pooled.CloneForClone()).Usage, D3DUSAGE_RENDERTARGET);
}

TEST(TexturesSettingsTest, ConversionsForTextureNodes) {
    EXPECT_EQ(MipMapIndexToLevels(0), -3);
    EXPECT_EQ(MipMapIndexToLevels(1), 0);
    EXPECT_EQ(MipMapIndexToLevels(5), 4);
    EXPECT_EQ(FilterIndexToD3DX(0, true), DWORD(-1));
    EXPECT_EQ(FilterIndexToD3DX(4, true), 0x80004u);
    EXPECT_EQ(FilterIndexToD3DX(2, false), 2u);
    EXPECT_THROW(FilterIndexToD3DX(6, false), EKAssertionFailed);
}

class TexturesTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Ex9NodeTest::SetUp();
        Device = Gex9Base->AddManualDevice();
        ASSERT_TRUE(Device->Device);
    }
    // A managed texture of Format on the device, ready.
    std::unique_ptr<TKex9Texture> Managed(std::int32_t W, std::int32_t H, std::int32_t Format = 21) {
        TKex9TextureSettings s;
        s.Width = W, s.Height = H, s.Format = Format, s.Pool = 1;
        auto texture = std::make_unique<TKex9Texture>(true, &s);
        texture->AddDevice(Device);
        texture->GetDeviceTexture(Device)->MakeReady();
        return texture;
    }
    std::vector<BYTE> Level0(TKex9DeviceTexture* t) {
        D3DSURFACE_DESC desc{};
        t->Texture->GetLevelDesc(0, &desc);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(t->Texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        const BYTE* bits = static_cast<const BYTE*>(locked.pBits);
        std::vector<BYTE> bytes(bits, bits + size_t(locked.Pitch) * desc.Height);
        t->Texture->UnlockRect(0);
        return bytes;
    }
    TKex9Device* Device = nullptr;
};

TEST_F(TexturesTest, ClearFillsUniformColoursOnly) {
    auto texture = Managed(8, 4);
    TKex9DeviceTexture* t = texture->GetDeviceTexture(Device);
    ASSERT_TRUE(t && t->IsReady());
    texture->ClearWhite();
    std::vector<BYTE> bytes = Level0(t);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), BYTE(0xFF)), 8 * 4 * 4);
    t->ClearToColor(0xFF102030);  // not one byte, not a render target
    EXPECT_EQ(Level0(t), bytes);
    t->ClearBlack(false);
    bytes = Level0(t);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), BYTE(0)), 8 * 4 * 4);
}

TEST_F(TexturesTest, PicturesAreClippedAndConverted) {
    auto texture = Managed(4, 4);
    TKex9DeviceTexture* t = texture->GetDeviceTexture(Device);
    // A 6 x 6 R5G6B5 picture: pure red everywhere, green in row 1.
    std::vector<WORD> picture(36, WORD(0xF800));
    for (int x = 0; x < 6; ++x) picture[6 + x] = 0x07E0;
    TKex9Picture p;
    p.Width = p.Height = 6, p.Pitch = 12, p.Format = D3DFMT_R5G6B5;
    p.Bits = reinterpret_cast<const std::uint8_t*>(picture.data());
    t->CopyFromBitmap(p, nullptr, nullptr);
    std::vector<BYTE> bytes = Level0(t);
    auto texel = [&](int x, int y) {
        DWORD c;
        std::memcpy(&c, bytes.data() + y * 16 + x * 4, 4);
        return c;
    };
    EXPECT_EQ(texel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(texel(3, 1), 0xFF00FF00u);  // the overlap only, in the texture's format
    EXPECT_EQ(texel(3, 3), 0xFFFF0000u);
    // A negative destination origin shifts the source along and stays inside the level.
    const RECT dest = {-2, -1, 3, 2};
    t->CopyFromBitmap(p, nullptr, &dest);
    bytes = Level0(t);
    EXPECT_EQ(texel(0, 0), 0xFF00FF00u);  // picture row 1 lands in row 0
    EXPECT_EQ(texel(2, 1), 0xFFFF0000u);
    EXPECT_EQ(texel(3, 0), 0u);  // outside the destination: cleared
    EXPECT_EQ(texel(0, 2), 0u);
}

TEST_F(TexturesTest, EveryDeviceHasTheWhiteTexture) {
    ASSERT_TRUE(GWhiteTexture);
    EXPECT_EQ(GWhiteTexture->Name, "White Rabbit Texture");
    TKex9DeviceTexture* white = GWhiteTexture->GetDeviceTexture(Device);
    ASSERT_TRUE(white);
    white->MakeReady();
    ASSERT_TRUE(white->Texture);
    D3DSURFACE_DESC desc{};
    white->Texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 1u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    TKex9Device* second = Gex9Base->AddManualDevice();
    EXPECT_TRUE(GWhiteTexture->GetDeviceTexture(second));
}

TEST_F(TexturesTest, ListsKeepOneClassAndFillDynamicTextures) {
    TKex9TextureList list([] { return std::make_unique<TKex9DynamicTexture>(false); });
    list.AddDevice(Device);
    std::vector<std::int32_t> filled;
    list.SetFillHandler([&](void*, TKex9Texture*, TKex9DynamicDeviceTexture*, std::int32_t Slice) {
        filled.push_back(Slice);
    }, nullptr);
    EXPECT_THROW(list.Add(std::make_unique<TKex9Texture>(false)), EKAssertionFailed);
    for (int i = 0; i < 2; ++i) list.Add(list.NewTexture());
    for (int i = 0; i < 2; ++i) list.GetTexture(i)->GetDeviceResourceAt(0)->MakeReady();
    list.UpdateDevice(Device);
    list.UpdateDevice(Device);  // filled once
    EXPECT_EQ(filled, (std::vector<std::int32_t>{0, 1}));
    static_cast<TKex9DynamicTexture*>(list.GetTexture(1))->Invalidate();
    list.UpdateDevice(Device);
    EXPECT_EQ(filled, (std::vector<std::int32_t>{0, 1, 1}));
    EXPECT_TRUE(list.GetD3DTexture(0, Device));
}

// A node that carries one texture pin and takes its slice count from the test.
class TexturesTestHost : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "TextureHost"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TexturesTestHost(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {}
    std::int32_t CalcSliceCount() override { return Count; }
    std::int32_t Count = 3;
};

// Records the order in which the pin frees its textures.
class TexturesTestRecorded : public TKex9Texture {
public:
    TexturesTestRecorded(std::vector<int>* ALog, int AIndex) : TKex9Texture(false), Log(ALog), Index(AIndex) {}
    ~TexturesTestRecorded() override { Log->push_back(Index); }
    std::vector<int>* Log;
    int Index;
};

TEST_F(TexturesTest, APinFreesTheTexturesOfRemovedSlicesLastFirst) {
    std::vector<int> freed;
    int made = 0;
    TKNodeSubType subType({}, {}, "Texture ->");
    auto* host = Add<TexturesTestHost>();
    TKex9TexturePin* pin = TKex9TexturePin::New(host, "Texture Out", TKPinMethod(), cmpdOutput, &subType, [&] {
        return std::make_unique<TexturesTestRecorded>(&freed, made++);
    });
    pin->Resize(3);
    ASSERT_EQ(pin->List.Count(), 3);
    EXPECT_EQ(pin->List.Name, "Texture Out");
    pin->List.AddDevice(Device);
    EXPECT_TRUE(pin->List.GetTexture(2)->GetDeviceTexture(Device));
    auto indexAt = [&](int Slice) { return static_cast<TexturesTestRecorded*>(pin->List.GetTexture(Slice))->Index; };
    const std::vector<int> expected = {indexAt(2), indexAt(1)};
    freed.clear();  // the list's class probe
    pin->Resize(1);
    EXPECT_EQ(pin->List.Count(), 1);
    EXPECT_EQ(freed, expected);
    Remove(host);  // the textures go with the pin, while the log still exists
    EXPECT_EQ(freed.size(), 3u);
}

TEST_F(TexturesTest, CubeAndVolumeSettingsMakeTheirKindOfTexture) {
    struct Case {
        std::int32_t Type, Width, Height, Depth;
        D3DRESOURCETYPE Expected;
    };
    for (const Case& c : {Case{5, 16, 0, 0, D3DRTYPE_CUBETEXTURE}, Case{4, 8, 4, 2, D3DRTYPE_VOLUMETEXTURE},
                          Case{3, 8, 4, 0, D3DRTYPE_TEXTURE}}) {
        SCOPED_TRACE(c.Type);
        TKex9TextureSettings s;
        s.ResourceType = c.Type, s.Width = c.Width, s.Height = c.Height, s.Depth = c.Depth, s.Pool = 1;
        TKex9Texture texture(true, &s);
        texture.AddDevice(Device);
        TKex9DeviceTexture* t = texture.GetDeviceTexture(Device);
        ASSERT_TRUE(t->MakeReady());
        ASSERT_TRUE(t->BaseTexture);
        EXPECT_EQ(t->BaseTexture->GetType(), c.Expected);
        EXPECT_EQ(bool(t->CubeTexture), c.Expected == D3DRTYPE_CUBETEXTURE);
        EXPECT_EQ(bool(t->VolumeTexture), c.Expected == D3DRTYPE_VOLUMETEXTURE);
        EXPECT_EQ(bool(t->Texture), c.Expected == D3DRTYPE_TEXTURE);
        if (t->VolumeTexture) {
            D3DVOLUME_DESC desc{};
            t->VolumeTexture->GetLevelDesc(0, &desc);
            EXPECT_EQ(desc.Depth, 2u);
        }
        t->ClearWhite();  // only 2D textures are cleared; the others stay as they are
        t->ReleaseAll();
        EXPECT_FALSE(t->BaseTexture || t->CubeTexture || t->VolumeTexture || t->Texture);
    }
}

// Story: a 12000 x 12000 A8R8G8B8 texture (549 MB), alone on a device of 512 MB
// of video memory, logged "the device's video memory is full (its other
// textures and buffers hold it)", which sent the user looking for textures to
// free. It says that it can never fit on this device.
class TexturesBigDeviceTest : public TexturesTest {
protected:
    void SetUp() override {
        ex9::AdapterInfo adapter = ex9::StandardAdapter(0);
        ex9::CapsLimits limits;
        limits.MaxTextureSize = 16384;
        adapter.CapsFromBackend = false;
        adapter.Caps = ex9::BuildCaps(limits, 0);
        Adapters = std::make_shared<ex9::FixedAdapterProvider>(std::vector<ex9::AdapterInfo>{adapter});
        TexturesTest::SetUp();
    }
};

TEST_F(TexturesBigDeviceTest, ATextureLargerThanTheDevicesMemorySaysItCanNeverFit) {
    TKex9TextureSettings s;
    s.Width = s.Height = 12000, s.Format = 21, s.Pool = 1, s.MipLevels = 1;
    TKex9Texture texture(true, &s);
    texture.AddDevice(Device);
    TKex9DeviceTexture* t = texture.GetDeviceTexture(Device);
    EXPECT_FALSE(t->MakeReady());
    EXPECT_FALSE(t->Texture);
    EXPECT_EQ(t->ErrorText.rfind(
                  "a 12000 x 12000 texture (550 MB) can never fit on this device: its 512 MB of video "
                  "memory hold at most ",
                  0),
              0u)
        << t->ErrorText;
}

TEST_F(TexturesTest, RenderTargetTexturesClearOnTheDeviceAndCopiesKeepTheirLevels) {
    TKex9TextureSettings s;
    s.Width = s.Height = 4, s.Usage = D3DUSAGE_RENDERTARGET, s.MipLevels = 1;
    TKex9Texture target(true, &s);
    target.AddDevice(Device);
    TKex9DeviceTexture* t = target.GetDeviceTexture(Device);
    ASSERT_TRUE(t->MakeReady());
    ComPtr<IDirect3DSurface9> before, after, depthAfter;
    ASSERT_EQ(Device->Device->GetRenderTarget(0, before.ReleaseAndGetAddressOf()), D3D_OK);
    t->ClearToColor(0xFF102030);
    ASSERT_EQ(Device->Device->GetRenderTarget(0, after.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(before.Get(), after.Get()) << "render target 0 restored";
    ComPtr<IDirect3DSurface9> level;
    ASSERT_EQ(t->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(et::ReadBack(Device->Device.Get(), level.Get()).Pixel(3, 3), 0xFF102030u);
    // A managed texture with a chain copies every level through locks.
    TKex9TextureSettings m;
    m.Width = m.Height = 8, m.MipLevels = 0, m.Pool = 1;
    TKex9Texture source(true, &m), copy(true, &m);
    for (TKex9Texture* x : {&source, &copy}) {
        x->AddDevice(Device);
        ASSERT_TRUE(x->GetDeviceTexture(Device)->MakeReady());
    }
    TKex9DeviceTexture* from = source.GetDeviceTexture(Device);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(from->Texture->LockRect(3, &locked, nullptr, 0), D3D_OK);
    *static_cast<DWORD*>(locked.pBits) = 0x89ABCDEF;
    from->Texture->UnlockRect(3);
    copy.GetDeviceTexture(Device)->CopyContentFrom(from);
    ASSERT_EQ(copy.GetDeviceTexture(Device)->Texture->LockRect(3, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(*static_cast<DWORD*>(locked.pBits), 0x89ABCDEFu);
    copy.GetDeviceTexture(Device)->Texture->UnlockRect(3);
}

TEST_F(TexturesTest, TexturePinsOfferTheirTexturesAsTheTextureInterface) {
    std::string name;
    ASSERT_TRUE(GetInterfaceRegister()->GetName(&IID_IKex9Texture, name));
    EXPECT_EQ(name, "Texture");
    ASSERT_TRUE(GTextureInSubType && GTextureOutSubType);
    EXPECT_EQ(GTextureInSubType->Name, "-> Texture");
    EXPECT_EQ(GTextureOutSubType->Name, "Texture ->");
    auto* host = Add<TexturesTestHost>();
    host->Count = 2;
    TKex9TexturePin* pin = TKex9TexturePin::New(host, "Texture Out", TKPinMethod(), cmpdOutput, GTextureOutSubType,
                                                [] { return std::make_unique<TKex9Texture>(false); });
    pin->Resize(2);
    void* obj = nullptr;
    ASSERT_TRUE(pin->Supports(&IID_IKex9Texture, obj));
    auto* textures = static_cast<IKex9Texture*>(obj);
    textures->AddDevice(Device);
    EXPECT_FALSE(textures->GetTexture(1, Device)) << "not made yet";
    textures->GetTextureResource(1)->GetDeviceTexture(Device)->MakeReady();
    EXPECT_EQ(textures->GetTexture(1, Device).Get(),
              textures->GetTextureResource(1)->GetDeviceTexture(Device)->BaseTexture.Get());
    textures->RemoveDevice(Device);
    EXPECT_EQ(pin->List.GetTexture(0)->DeviceCount(), 0);
}

// A texture loading in the background: the loader's job touches no device (every ex9
// call checks its thread), the texture is made in the job's finishing part at the next
// frame start, on this thread.
TEST_F(TexturesTest, ABackgroundTextureIsMadeInItsFinishingPartOnThisThread) {
    TKex9TextureSettings s;
    s.Width = s.Height = 16, s.Pool = 1;
    TKex9Texture texture(true, &s);
    texture.SetLoadAsync(true);
    texture.AddDevice(Device);
    TKex9DeviceTexture* t = texture.GetDeviceTexture(Device);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ErrorText, "waiting for async loader...");
    auto createCalls = [&] { return et::GetCallLog(Device->Device.Get()).Count("CreateTexture"); };
    const int before = createCalls();
    GAsyncResourceManager->ResumeThread();
    ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(10));
    EXPECT_FALSE(t->IsReady());
    EXPECT_FALSE(t->Texture);
    EXPECT_EQ(createCalls(), before);
    Frame();
    EXPECT_TRUE(t->IsReady());
    EXPECT_TRUE(t->Texture);
    EXPECT_EQ(createCalls(), before + 1);
    for (const auto& entry : FLog->Entries) EXPECT_NE(entry.first, cmlWarning) << entry.second;
}

}  // namespace
}  // namespace zarn::test
