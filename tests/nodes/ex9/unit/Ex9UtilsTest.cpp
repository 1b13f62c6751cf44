// The shared Direct3D 9 texts, tables and routines.
#include "nodes/ex9/Ex9Utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/types/EnumSubType.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/Testing.h"

namespace zarn {
namespace {

using namespace ex9;

TEST(Ex9Texts, FormatNamesAndBack) {
    EXPECT_EQ(D3DFormatToName(0), "UNKNOWN");
    EXPECT_EQ(D3DFormatToName(12345), "Unknown Format");
    EXPECT_EQ(D3DFormatToName(D3DFMT_R8G8_B8G8), "Unknown Format");  // a code outside the list
    EXPECT_EQ(D3DFormatToName(D3DFMT_X8R8G8B8), "X8R8G8B8");
    EXPECT_EQ(D3DFormatToName(D3DFMT_DXT3), "DXT3");
    EXPECT_EQ(D3DFormatToName(D3DFMT_D32F_LOCKABLE), "D32F_LOCKABLE");
    EXPECT_EQ(D3DFormatFromName("NONE"), 0u);
    EXPECT_EQ(D3DFormatFromName("UNKNOWN"), 0u);
    EXPECT_EQ(D3DFormatFromName("No Specific"), 0u);
    EXPECT_EQ(D3DFormatFromName("A16B16G16R16F"), D3DFMT_A16B16G16R16F);
    EXPECT_EQ(D3DFormatFromName("YUY2"), D3DFMT_YUY2);
}

TEST(Ex9Texts, CodeTexts) {
    EXPECT_EQ(SwapEffectToText(1), "discard");
    EXPECT_EQ(SwapEffectToText(3), "copy");
    EXPECT_EQ(SwapEffectToText(0), "unknown swap effect");
    const std::pair<DWORD, const char*> intervals[] = {
        {0, "default"},          {1, "wait for frame"},    {2, "wait for 2 frames"},
        {4, "wait for 3 frames"}, {8, "wait for 4 frames"}, {0x80000000, "immediately"},
        {3, "unknown presentation interval"}};
    for (const auto& [interval, text] : intervals) EXPECT_EQ(PresentIntervalToText(interval), text) << interval;
    EXPECT_EQ(DeviceTypeToText(1), "HAL");
    EXPECT_EQ(DeviceTypeToText(3), "SOFTWARE");
    EXPECT_EQ(DeviceTypeToText(4), "Unknown devType");
    EXPECT_EQ(MultiSampleTypeToText(0), "NONE");
    EXPECT_EQ(MultiSampleTypeToText(1), "Use Quality Level");
    EXPECT_EQ(MultiSampleTypeToText(2), "2 Samples");
    EXPECT_EQ(MultiSampleTypeToText(16), "16 Samples");
    EXPECT_EQ(MultiSampleTypeToText(17), "Unknown Multisample Type");
    EXPECT_EQ(D3DResourceTypeToString(5), "Cube Texture");
    EXPECT_EQ(D3DResourceTypeToString(7, "before"), "Index Buffer");
    EXPECT_EQ(D3DResourceTypeToString(9, "before"), "before");
}

TEST(Ex9Texts, FlagLists) {
    EXPECT_EQ(BehaviorFlagsToText(0x56), "FPU Preserve, Hardware Vertex Processing, Multithreaded, Pure Device");
    EXPECT_EQ(BehaviorFlagsToText(0x26), "FPU Preserve, Multithreaded, Software Vertexprocessing");
    EXPECT_EQ(BehaviorFlagsToText(0xB00), "AdapterGroup, Disable Driver Management, No Windowchanges");
    EXPECT_EQ(BehaviorFlagsToText(0x1000), "");
    EXPECT_EQ(PresentFlagsToText(0x15), "Lockable Backbuffer, Device Clip, Video");
    EXPECT_EQ(PresentFlagsToText(0), "");
    EXPECT_EQ(TextureCapsToText(D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_VOLUMEMAP_POW2),
              "D3DPTEXTURECAPS_ALPHAD3DPTEXTURECAPS_POW2D3DPTEXTURECAPS_VOLUMEMAP_POW2");
    EXPECT_EQ(TextureCapsToText(0x100000), "");

    const std::pair<DWORD, const char*> filters[] = {
        {1, "None"},
        {3 | 0x10000, "Linear, Mirror X"},
        {5 | 0x70000 | 0x80000, "Box, Mirror XYZ, Dither"},
        {4 | 0x60000 | 0x400000, "Triangle, Mirror Y, Mirror Z, Srgb Out"},
        {2 | 0x600000, "Point, Srgb"},
        {0x200000, ", Srgb In"},
        {6, ""},
    };
    for (const auto& [flags, text] : filters) EXPECT_EQ(FilterFlagsToText(flags), text) << std::hex << flags;
}

TEST(Ex9Tables, BytesChannelsAndAlpha) {
    struct Case {
        D3DFORMAT Format;
        int Bytes;
        int A, R, G, B;
        bool Alpha;
    };
    const Case cases[] = {
        {D3DFMT_UNKNOWN, 0, 8, 8, 8, 8, false},     {D3DFMT_R8G8B8, 3, 0, 8, 8, 8, false},
        {D3DFMT_X8R8G8B8, 4, 8, 8, 8, 8, false},    {D3DFMT_A8R8G8B8, 4, 8, 8, 8, 8, true},
        {D3DFMT_R5G6B5, 2, 0, 5, 6, 5, false},      {D3DFMT_X1R5G5B5, 2, 1, 5, 5, 5, false},
        {D3DFMT_A2R10G10B10, 4, 2, 10, 10, 10, true}, {D3DFMT_G16R16, 4, 0, 16, 16, 0, false},
        {D3DFMT_L6V5U5, 2, 6, 5, 5, 0, false},      {D3DFMT_G16R16F, 4, 16, 16, 0, 0, false},
        {D3DFMT_A32B32G32R32F, 16, 32, 32, 32, 32, true}, {D3DFMT_DXT1, 4, 0, 0, 0, 0, false},
        {D3DFMT_YUY2, 4, 8, 8, 8, 0, false},        {D3DFMT_UYVY, 4, 8, 8, 8, 8, false},
        {D3DFMT_A4L4, 1, 4, 4, 0, 0, true},         {D3DFMT_MULTI2_ARGB8, 4, 8, 8, 8, 8, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(D3DFormatBytesPerPixel(c.Format, -1), c.Bytes) << c.Format;
        int a = -1, r = -1, g = -1, b = -1;
        D3DFormatChannelBits(c.Format, a, r, g, b);
        EXPECT_EQ((std::vector<int>{a, r, g, b}), (std::vector<int>{c.A, c.R, c.G, c.B})) << c.Format;
        EXPECT_EQ(D3DFormatHasAlpha(c.Format), c.Alpha) << c.Format;
    }
    // Depth and buffer formats have sizes but leave the channel outputs alone.
    EXPECT_EQ(D3DFormatBytesPerPixel(D3DFMT_D24S8, -1), 4);
    EXPECT_EQ(D3DFormatBytesPerPixel(D3DFMT_INDEX16, -1), 2);
    EXPECT_EQ(D3DFormatBytesPerPixel(D3DFMT_VERTEXDATA, -1), 0);
    EXPECT_EQ(D3DFormatBytesPerPixel(12345, 7), 7);
    int a = 1, r = 2, g = 3, b = 4;
    D3DFormatChannelBits(D3DFMT_D16, a, r, g, b);
    D3DFormatChannelBits(12345, a, r, g, b);
    EXPECT_EQ((std::vector<int>{a, r, g, b}), (std::vector<int>{1, 2, 3, 4}));
}

TEST(Ex9Tables, Descriptions) {
    EXPECT_EQ(D3DFormatToDescription(D3DFMT_R8G8B8), "R8G8B8 : 24-bit RGB pixel format with 8 bits per channel.");
    EXPECT_EQ(D3DFormatToDescription(D3DFMT_A8), "A8 : 8-bit alpha only.");
    EXPECT_EQ(D3DFormatToDescription(D3DFMT_DXT5), "DXT5 compression texture format.");
    EXPECT_EQ(D3DFormatToDescription(D3DFMT_UYVY), "UYVY format (PC98 compliance)");
    EXPECT_EQ(D3DFormatToDescription(0), "No description available!");
    EXPECT_EQ(D3DFormatToDescription(12345), "No description available!");
    for (D3DFORMAT colour : {D3DFMT_X8R8G8B8, D3DFMT_L16, D3DFMT_A32B32G32R32F}) {
        const std::string name = D3DFormatToName(colour);
        EXPECT_EQ(D3DFormatToDescription(colour).rfind(name + " : ", 0), 0u) << name;
    }
}

TEST(Ex9Tables, FileTests) {
    EXPECT_TRUE(IsD3DXImageFile("pictures/sky.jpg"));
    EXPECT_FALSE(IsD3DXImageFile("pictures/sky.jpeg"));
    EXPECT_TRUE(IsD3DXImageFile("C:\\textures\\Normal.DdS"));
    EXPECT_TRUE(IsD3DXImageFile("light.hdr"));
    EXPECT_FALSE(IsD3DXImageFile("mesh.x"));
    EXPECT_FALSE(IsD3DXImageFile("png"));
    EXPECT_TRUE(IsXFile("models/teapot.X"));
    EXPECT_FALSE(IsXFile("models.x/teapot"));
    EXPECT_FALSE(IsXFile("teapot.xx"));
}

class CollectingSink : public TKLogSink {
public:
    using TKLogSink::TKLogSink;
    void Write(const TKLogEntry& Entry) override { Entries.emplace_back(Entry.Text, Entry.Severity); }
    std::vector<std::pair<std::string, TKLogSeverity>> Entries;
};

class Ex9EnumsTest : public ::testing::Test {
protected:
    void TearDown() override {
        FinalizeEx9Utils();
        FreeAllEnums();
        DestroyCoreSingletons();
    }
};

TEST_F(Ex9EnumsTest, FormatEnumerationsAreRegisteredLocked) {
    InitEx9Utils();
    InitEx9Utils();  // a second call changes nothing
    ASSERT_NE(GEnumD3DFormat, nullptr);
    EXPECT_EQ(GEnumD3DFormat->Count(), 58);
    EXPECT_EQ(GEnumTextureFormat->Count(), 46);
    EXPECT_EQ(AllEnums()->FindEnum("D3D Format"), GEnumD3DFormat);
    EXPECT_EQ(AllEnums()->FindEnum("Texture Format"), GEnumTextureFormat);
    for (TKEnumSubType* e : {GEnumD3DFormat, GEnumTextureFormat}) {
        EXPECT_EQ(e->GetEntryName(0), "No Specific");
        EXPECT_EQ(e->DefaultIndex, 0);
        EXPECT_EQ(e->LockLevel, 2);
        EXPECT_EQ(FormatOfEnumEntry(e, 0), 0u);
        EXPECT_EQ(FormatOfEnumEntry(e, 1), D3DFMT_R8G8B8);
        EXPECT_EQ(FormatOfEnumEntry(e, e->Count() - 1), D3DFMT_CxV8U8);
        EXPECT_EQ(FormatOfEnumEntry(e, e->Count()), 0u);
    }
    // Entry names and carried codes agree with the name routines.
    for (int i = 1; i < GEnumD3DFormat->Count(); ++i)
        EXPECT_EQ(D3DFormatFromName(GEnumD3DFormat->GetEntryName(i)), FormatOfEnumEntry(GEnumD3DFormat, i));
    EXPECT_GE(GEnumD3DFormat->IndexOf("D24S8"), 0);
    EXPECT_LT(GEnumTextureFormat->IndexOf("D24S8"), 0);
    EXPECT_LT(GEnumTextureFormat->IndexOf("INDEX16"), 0);
    EXPECT_GE(GEnumTextureFormat->IndexOf("L16"), 0);

    FinalizeEx9Utils();
    EXPECT_EQ(GEnumD3DFormat, nullptr);
    EXPECT_EQ(AllEnums()->FindEnum("Texture Format"), nullptr);
}


TEST_F(Ex9EnumsTest, TheDeviceLayersDiagnosticsReachTheLog) {
    InitEx9Utils();
    CollectingSink sink(GLog);
    GLog->Flush();
    sink.Entries.clear();
    ComPtr<IDirect3D9> root = ComPtr<IDirect3D9>::Attach(testing::CreateDirect3D(Backend::Fake));
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = 1;
    ComPtr<IDirect3DDevice9> device;
    ASSERT_EQ(root->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                 device.ReleaseAndGetAddressOf()),
              D3D_OK);
    ComPtr<IDirect3DSurface9> target;
    device->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, target.ReleaseAndGetAddressOf(),
                               nullptr);
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    ASSERT_EQ(sink.Entries.size(), 1u);
    EXPECT_EQ(sink.Entries[0].first,
              "Reset refused: a default-pool object is still referenced: render target 16x16 X8R8G8B8");
    EXPECT_EQ(sink.Entries[0].second, cmlDebug);
}

TEST(Ex9Routines, LogHResult) {
    EnsureLog();
    {
        CollectingSink sink(GLog);
        GLog->Flush();
        sink.Entries.clear();
        EXPECT_EQ(LogHResult(S_OK, cmlError), S_OK);
        EXPECT_EQ(LogHResult(S_FALSE, cmlError), S_FALSE);
        EXPECT_EQ(LogHResult(MakeHResult(0x0004022D), cmlError), MakeHResult(0x0004022D));
        EXPECT_TRUE(sink.Entries.empty());
        EXPECT_EQ(LogHResult(E_NOINTERFACE, cmlWarning), E_NOINTERFACE);
        LogHResult(E_INVALIDARG, cmlError);
        LogHResult(MakeHResult(0x80040217), cmlError);
        LogHResult(MakeHResult(0x8004FFFF), cmlDebug);
        const std::vector<std::pair<std::string, TKLogSeverity>> expected = {
            {"No interface.", cmlWarning},
            {"One of the parameters is invalid.", cmlError},
            {"No combination of filters connects the two pins.", cmlError},
            {"unknown error", cmlDebug},
        };
        EXPECT_EQ(sink.Entries, expected);
    }
    EXPECT_EQ(HResultText(E_OUTOFMEMORY), "Insufficient memory to complete the task.");
    EXPECT_EQ(HResultText(MakeHResult(0x80040154)),
              "A specified class is not registered in the registration database.");
    DestroyLog();
}

TEST(Ex9Routines, ProcessWideMatrices) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(IdentityMatrix.m[i][j], i == j ? 1.0f : 0.0f);
    const float expected[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.5f, 0}, {0, 0, 0.5f, 1}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(DefaultOrthoProjection.m[i][j], expected[i][j]);
    // z of -1 .. 1 lands in 0 .. 1 (row vector times matrix).
    for (float z : {-1.0f, 0.0f, 1.0f}) {
        const float mapped = z * DefaultOrthoProjection._33 + DefaultOrthoProjection._43;
        EXPECT_FLOAT_EQ(mapped, (z + 1) / 2);
    }
}

TEST(Ex9Routines, ReduceMatrices) {
    D3DXMATRIX a;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) a.m[i][j] = float(10 * (i + 1) + j + 1);  // a11 = 11 ... a44 = 44
    TKMatrix4x3 r43;
    ReduceMatrixTo4x3(a, r43);
    const float e43[4][3] = {{11, 12, 14}, {21, 22, 24}, {31, 32, 34}, {41, 42, 44}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(r43.m[i][j], e43[i][j]);
    TKMatrix3x3 r33;
    ReduceMatrixTo3x3(a, r33);
    const float e33[3][3] = {{11, 12, 14}, {21, 22, 24}, {41, 42, 44}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(r33.m[i][j], e33[i][j]);
}

TEST(Ex9Routines, VertexElements) {
    D3DVERTEXELEMENT9 elements[6] = {};
    D3DVERTEXELEMENT9* cursor = elements;
    WORD offset = 0;
    AddVertexElement(cursor, 0, offset, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0);
    AddVertexElement(cursor, 0, offset, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0);
    AddVertexElement(cursor, 0, offset, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0);
    AddVertexElement(cursor, 0, offset, D3DDECLTYPE_FLOAT16_4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 2);
    EndVertexElements(cursor);
    EXPECT_EQ(cursor, elements + 5);
    EXPECT_EQ(offset, 36);
    EXPECT_EQ(elements[1].Offset, 12);
    EXPECT_EQ(elements[2].Offset, 24);
    EXPECT_EQ(elements[3].Offset, 28);
    EXPECT_EQ(elements[3].UsageIndex, 2);
    EXPECT_EQ(elements[4].Stream, 0xFF);
    EXPECT_EQ(elements[4].Type, D3DDECLTYPE_UNUSED);
    const int sizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8, 0, 0};
    for (int type = 0; type < 19; ++type) EXPECT_EQ(DeclTypeSize(BYTE(type)), sizes[type]) << type;
}

void ExpectQuaternion(const D3DXQUATERNION& q, float x, float y, float z, float w) {
    EXPECT_NEAR(q.x, x, 1e-5f);
    EXPECT_NEAR(q.y, y, 1e-5f);
    EXPECT_NEAR(q.z, z, 1e-5f);
    EXPECT_NEAR(q.w, w, 1e-5f);
}

TEST(Ex9Routines, SlerpQuaternion) {
    const D3DXQUATERNION q1 = {0.0f, 0.6f, 0.0f, 0.8f};
    const D3DXQUATERNION minus = {-q1.x, -q1.y, -q1.z, -q1.w};
    D3DXQUATERNION q;
    for (float t : {0.0f, 0.3f, 1.0f}) {
        SlerpQuaternion(q1, q1, slmShorterArc, q, t);
        ExpectQuaternion(q, q1.x, q1.y, q1.z, q1.w);
        // The opposite quaternion is the same rotation: the shorter arc stays put.
        SlerpQuaternion(q1, minus, slmShorterArc, q, t);
        ExpectQuaternion(q, q1.x, q1.y, q1.z, q1.w);
    }
    // Halfway from the identity to a quarter turn about z is an eighth turn.
    const float h = std::sqrt(0.5f);
    const D3DXQUATERNION identity = {0, 0, 0, 1}, quarter = {0, 0, h, h};
    SlerpQuaternion(identity, quarter, slmShorterArc, q, 0.5f);
    ExpectQuaternion(q, 0, 0, std::sin(float(M_PI) / 8), std::cos(float(M_PI) / 8));
    // slmFirst never negates: towards -quarter it travels the long way round.
    const D3DXQUATERNION minusQuarter = {0, 0, -h, -h};
    SlerpQuaternion(identity, minusQuarter, slmFirst, q, 0.5f);
    ExpectQuaternion(q, 0, 0, -std::sin(3 * float(M_PI) / 8), std::cos(3 * float(M_PI) / 8));
    // slmSecond always negates; slmLongerArc negates only a positive dot product.
    SlerpQuaternion(identity, quarter, slmSecond, q, 1.0f);
    ExpectQuaternion(q, 0, 0, -h, -h);
    SlerpQuaternion(identity, minusQuarter, slmLongerArc, q, 1.0f);
    ExpectQuaternion(q, 0, 0, -h, -h);
    SlerpQuaternion(identity, quarter, slmLongerArc, q, 1.0f);
    ExpectQuaternion(q, 0, 0, -h, -h);

    SlerpQuaternionNormalized({0, 0, 0, 2}, {0, 0, 3, 3}, slmShorterArc, q, 0.5f);
    ExpectQuaternion(q, 0, 0, std::sin(float(M_PI) / 8), std::cos(float(M_PI) / 8));
}

}  // namespace
}  // namespace zarn
