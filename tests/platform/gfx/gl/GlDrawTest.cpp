// Drawing on OpenGL, read back: the fixed-function pipeline, culling with Direct3D's
// winding, vertex layouts across streams, the row-vector convention and textures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../shared/Ex9Fixture.h"
#include "platform/gfx/ex9/Formats.h"
#include "platform/gfx/ex9x/D3DX9Tex.h"

namespace zarn::ex9 {
namespace {

constexpr D3DCOLOR kClear = 0xFF202020;

struct ColorVertex {
    float X, Y, Z;
    D3DCOLOR Color;
};

class GlDrawTest : public Ex9Test {
protected:
    // A 64 x 64 target cleared grey, identity transforms, no culling, no lighting.
    ComPtr<IDirect3DDevice9> Start() {
        auto device = MakeDevice(64, 64);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_LIGHTING, 0);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
        return device;
    }
    // Reads the back buffer; with ZARN_PICTURES set, also writes it there as a PPM file
    // named after the test, to be looked at.
    et::Image Picture(IDirect3DDevice9* device) {
        ComPtr<IDirect3DSurface9> backBuffer;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf());
        et::Image image = et::ReadBack(device, backBuffer.Get());
        if (const char* dir = std::getenv("ZARN_PICTURES")) {
            std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            for (char& c : test) c = c == '/' ? '_' : c;
            const std::string name = std::string(dir) + "/" + test + "-" + std::to_string(++FPictures) + ".ppm";
            std::string bytes = "P6\n" + std::to_string(image.Width) + " " + std::to_string(image.Height) + "\n255\n";
            for (DWORD p : image.Pixels) bytes += {char(p >> 16), char(p >> 8), char(p)};
            if (FILE* f = std::fopen(name.c_str(), "wb")) {
                std::fwrite(bytes.data(), 1, bytes.size(), f);
                std::fclose(f);
            }
        }
        return image;
    }
    int FPictures = 0;
    void DrawUP(IDirect3DDevice9* device, const ColorVertex* vertices, UINT triangles) {
        device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, triangles, vertices, sizeof(ColorVertex)), D3D_OK);
        device->EndScene();
    }
};
INSTANTIATE_TEST_SUITE_P(Backends, GlDrawTest, ::testing::Values(Backend::Gl), BackendName);

// Clockwise on screen in Direct3D terms: bottom left, top, bottom right.
const ColorVertex kClockwise[3] = {{-0.5f, -0.5f, 0.5f, 0xFF00FF00}, {0.0f, 0.5f, 0.5f, 0xFF00FF00},
                                   {0.5f, -0.5f, 0.5f, 0xFF00FF00}};
const ColorVertex kCounterClockwise[3] = {kClockwise[0], kClockwise[2], kClockwise[1]};

TEST_P(GlDrawTest, AGreenTriangleThroughTheFixedFunctionPipeline) {
    auto device = Start();
    // Stage 0 modulates an absent texture (white) with the vertex colour.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    DrawUP(device.Get(), kClockwise, 1);
    const et::Image image = Picture(device.Get());
    ASSERT_EQ(image.Width, 64u);
    EXPECT_EQ(image.Pixel(32, 32), 0xFF00FF00u);
    EXPECT_EQ(image.Pixel(0, 0), kClear);
    EXPECT_EQ(image.Pixel(63, 63), kClear);
    // Direct3D's top (y = +0.5) is near the picture's top row.
    EXPECT_EQ(image.Pixel(32, 18), 0xFF00FF00u);
    EXPECT_EQ(image.Pixel(32, 12), kClear);
}

TEST_P(GlDrawTest, CullModesFollowDirect3DsWinding) {
    struct Row {
        DWORD Cull;
        bool Clockwise;
        bool Drawn;
    };
    const Row rows[] = {{D3DCULL_NONE, true, true}, {D3DCULL_NONE, false, true}, {D3DCULL_CW, true, false},
                        {D3DCULL_CW, false, true},  {D3DCULL_CCW, true, true},   {D3DCULL_CCW, false, false}};
    for (const Row& row : rows) {
        auto device = Start();
        device->SetRenderState(D3DRS_CULLMODE, row.Cull);
        DrawUP(device.Get(), row.Clockwise ? kClockwise : kCounterClockwise, 1);
        EXPECT_EQ(Picture(device.Get()).Pixel(32, 32) == 0xFF00FF00u, row.Drawn)
            << "cull " << row.Cull << (row.Clockwise ? " clockwise" : " counter-clockwise");
    }
}

TEST_P(GlDrawTest, TwoStreamsThroughADeclarationDrawAsTheInterleavedFormat) {
    auto interleaved = Start();
    const ColorVertex mixed[3] = {{-0.8f, -0.6f, 0.5f, 0xFFFF0000}, {0.1f, 0.9f, 0.5f, 0xFF00FF00},
                                  {0.7f, -0.9f, 0.5f, 0xFF0000FF}};
    DrawUP(interleaved.Get(), mixed, 1);
    const et::Image expected = Picture(interleaved.Get());

    auto device = Start();
    ComPtr<IDirect3DVertexBuffer9> positions, colors;
    ASSERT_EQ(device->CreateVertexBuffer(36, 0, 0, D3DPOOL_MANAGED, positions.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(12, 0, 0, D3DPOOL_MANAGED, colors.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(positions->Lock(0, 0, &data, 0), D3D_OK);
    for (int i = 0; i < 3; ++i) std::memcpy(static_cast<float*>(data) + 3 * i, &mixed[i].X, 12);
    positions->Unlock();
    ASSERT_EQ(colors->Lock(0, 0, &data, 0), D3D_OK);
    for (int i = 0; i < 3; ++i) static_cast<D3DCOLOR*>(data)[i] = mixed[i].Color;
    colors->Unlock();
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    ComPtr<IDirect3DVertexDeclaration9> declaration;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, declaration.ReleaseAndGetAddressOf()), D3D_OK);
    device->SetVertexDeclaration(declaration.Get());
    device->SetStreamSource(0, positions.Get(), 0, 12);
    device->SetStreamSource(1, colors.Get(), 0, 4);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    device->EndScene();
    const et::Image image = Picture(device.Get());
    EXPECT_EQ(image.Pixels, expected.Pixels);
    EXPECT_NE(image.Pixel(30, 40), kClear);
}

// The horizontal centre of the green pixels.
double GreenCentre(const et::Image& image) {
    double sum = 0;
    int count = 0;
    for (UINT y = 0; y < image.Height; ++y)
        for (UINT x = 0; x < image.Width; ++x)
            if (image.Pixel(x, y) == 0xFF00FF00u) sum += x, ++count;
    return count ? sum / count : -1;
}

TEST_P(GlDrawTest, ATranslationInRowFourOfTheWorldMovesRightInPixels) {
    auto device = Start();
    DrawUP(device.Get(), kClockwise, 1);
    const double before = GreenCentre(Picture(device.Get()));
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
    D3DMATRIX world{};
    world._11 = world._22 = world._33 = world._44 = 1.0f;
    world._41 = 0.25f;  // row 4: an eighth of the width
    device->SetTransform(D3DTS_WORLD, &world);
    DrawUP(device.Get(), kClockwise, 1);
    const double after = GreenCentre(Picture(device.Get()));
    EXPECT_NEAR(after - before, 8.0, 0.5);
}

TEST_P(GlDrawTest, IndexedDrawsWithABaseVertexAndATexture) {
    auto device = Start();
    struct TexturedVertex {
        float X, Y, Z, U, V;
    };
    // Two unused vertices first: the base vertex skips them.
    const TexturedVertex quad[6] = {{0, 0, 0, 0, 0},         {0, 0, 0, 0, 0},          {-1, 1, 0.5f, 0, 0},
                                    {1, 1, 0.5f, 1, 0},       {-1, -1, 0.5f, 0, 1},     {1, -1, 0.5f, 1, 1}};
    ComPtr<IDirect3DVertexBuffer9> vertices;
    ASSERT_EQ(device->CreateVertexBuffer(sizeof quad, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                         vertices.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(vertices->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
    std::memcpy(data, quad, sizeof quad);
    vertices->Unlock();
    ComPtr<IDirect3DIndexBuffer9> indices;
    ASSERT_EQ(device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, indices.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(indices->Lock(0, 0, &data, 0), D3D_OK);
    const WORD list[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(data, list, sizeof list);
    indices->Unlock();
    // A 2 x 2 texture: red, green / blue, white, point sampled.
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, texture.ReleaseAndGetAddressOf(),
                                    nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    auto* row0 = static_cast<DWORD*>(locked.pBits);
    auto* row1 = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + locked.Pitch);
    row0[0] = 0x00FF0000, row0[1] = 0x0000FF00, row1[0] = 0x000000FF, row1[1] = 0x00FFFFFF;
    texture->UnlockRect(0);
    device->SetTexture(0, texture.Get());
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device->SetStreamSource(0, vertices.Get(), 0, sizeof(TexturedVertex));
    device->SetIndices(indices.Get());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 0, 2), D3D_OK);
    device->EndScene();
    const et::Image image = Picture(device.Get());
    EXPECT_EQ(image.Pixel(10, 10), 0xFFFF0000u);  // texel (0, 0) at the top left
    EXPECT_EQ(image.Pixel(54, 10), 0xFF00FF00u);
    EXPECT_EQ(image.Pixel(10, 54), 0xFF0000FFu);
    EXPECT_EQ(image.Pixel(54, 54), 0xFFFFFFFFu);
}

TEST_P(GlDrawTest, ADirectionalLightLightsTheMaterialByTheNormal) {
    auto device = Start();
    struct LitVertex {
        float X, Y, Z, NX, NY, NZ;
    };
    // Facing the viewer (-z in a left-handed view) on the left, turned away on the right.
    const LitVertex quads[12] = {
        {-1, 1, 0.5f, 0, 0, -1}, {0, 1, 0.5f, 0, 0, -1}, {-1, -1, 0.5f, 0, 0, -1},
        {-1, -1, 0.5f, 0, 0, -1}, {0, 1, 0.5f, 0, 0, -1}, {0, -1, 0.5f, 0, 0, -1},
        {0, 1, 0.5f, 0, 0, 1}, {1, 1, 0.5f, 0, 0, 1}, {0, -1, 0.5f, 0, 0, 1},
        {0, -1, 0.5f, 0, 0, 1}, {1, 1, 0.5f, 0, 0, 1}, {1, -1, 0.5f, 0, 0, 1}};
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Direction = {0, 0, 1};  // shining into the screen
    device->SetLight(0, &light);
    device->LightEnable(0, 1);
    D3DMATERIAL9 material{};
    material.Diffuse = {1, 0, 0, 1};
    material.Ambient = {0, 0, 0, 0};
    device->SetMaterial(&material);
    device->SetRenderState(D3DRS_LIGHTING, 1);
    device->SetRenderState(D3DRS_AMBIENT, 0xFF000040);  // a little blue everywhere
    device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    material.Ambient = {1, 1, 1, 1};
    device->SetMaterial(&material);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 4, quads, sizeof(LitVertex)), D3D_OK);
    device->EndScene();
    const et::Image image = Picture(device.Get());
    EXPECT_EQ(image.Pixel(16, 32), 0xFFFF0040u);
    EXPECT_EQ(image.Pixel(48, 32), 0xFF000040u);
}

TEST_P(GlDrawTest, ProgramsAreCompiledOncePerState) {
    auto device = Start();
    for (int i = 0; i < 5; ++i) DrawUP(device.Get(), kClockwise, 1);
    EXPECT_EQ(et::GetCounters(device.Get()).ProgramsCompiled, 1u);
    device->SetRenderState(D3DRS_FOGENABLE, 1);
    DrawUP(device.Get(), kClockwise, 1);
    device->SetRenderState(D3DRS_FOGENABLE, 0);
    DrawUP(device.Get(), kClockwise, 1);
    EXPECT_EQ(et::GetCounters(device.Get()).ProgramsCompiled, 2u);
}

// Writes an 8 x 8 texture whose 4 x 4 quadrants are red, green / blue, white, each texel
// in the format's own encoding (compressed: one solid block per quadrant; YUV: pairs).
void GlDrawTestWriteQuadrants(D3DFORMAT format, BYTE* bits, INT pitch, const D3DCOLOR colours[4]) {
    const FormatInfo& f = *FindFormat(format);
    for (int q = 0; q < 4; ++q) {
        const D3DCOLOR c = colours[q];
        const int left = (q % 2) * 4, top = (q / 2) * 4;
        if (f.Flags & fmfCompressed) {
            BYTE* block = bits + (top / 4) * pitch + (left / 4) * f.BytesPerBlock;
            const WORD c565 = WORD(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F));
            BYTE* colour = block;
            if (f.BytesPerBlock == 16) {
                std::memset(block, 0xFF, 8);  // opaque explicit alpha
                if (format == D3DFMT_DXT4 || format == D3DFMT_DXT5) std::memset(block + 2, 0, 6);
                colour = block + 8;
            }
            std::memcpy(colour, &c565, 2), std::memcpy(colour + 2, &c565, 2), std::memset(colour + 4, 0, 4);
            continue;
        }
        for (int y = top; y < top + 4; ++y) {
            BYTE* row = bits + y * pitch;
            if (format == D3DFMT_YUY2 || format == D3DFMT_UYVY) {
                // BT.601 studio-range codes (Y, U, V) of the four colours.
                static const BYTE kYuv[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
                const BYTE* yuv = kYuv[q];
                for (int x = left; x < left + 4; x += 2) {
                    const BYTE yuy2[4] = {yuv[0], yuv[1], yuv[0], yuv[2]}, uyvy[4] = {yuv[1], yuv[0], yuv[2], yuv[0]};
                    std::memcpy(row + 2 * x, format == D3DFMT_YUY2 ? yuy2 : uyvy, 4);
                }
                continue;
            }
            for (int x = left; x < left + 4; ++x) PackColor(format, c, row + x * f.BytesPerBlock);
        }
    }
}

TEST_P(GlDrawTest, EveryColourFormatSamplesItsTexelsInTheirQuadrants) {
    const D3DCOLOR colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    auto device = Start();
    struct TexturedVertex {
        float X, Y, Z, U, V;
    };
    const TexturedVertex quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    int drawn = 0;
    for (const FormatInfo& f : AllFormats()) {
        if (!(f.Flags & fmfTexture)) continue;
        const bool yuv = f.Format == D3DFMT_YUY2 || f.Format == D3DFMT_UYVY;
        const bool compressed = (f.Flags & fmfCompressed) != 0;
        BYTE probe[16] = {};
        D3DCOLOR dummy = 0;
        if (!yuv && !compressed && !(PackColor(f.Format, 0, probe) && UnpackColor(f.Format, probe, dummy))) continue;
        SCOPED_TRACE(f.Name);
        ++drawn;
        ComPtr<IDirect3DTexture9> texture;
        ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, f.Format, D3DPOOL_MANAGED, texture.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        GlDrawTestWriteQuadrants(f.Format, static_cast<BYTE*>(locked.pBits), locked.Pitch, colours);
        texture->UnlockRect(0);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
        device->SetTexture(0, texture.Get());
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TexturedVertex)), D3D_OK);
        device->EndScene();
        device->SetTexture(0, nullptr);
        const et::Image image = Picture(device.Get());
        for (int q = 0; q < 4; ++q) {
            D3DCOLOR expected = colours[q];
            if (!yuv && !compressed) {
                BYTE texel[16] = {};
                PackColor(f.Format, colours[q], texel);
                UnpackColor(f.Format, texel, expected);
            }
            const D3DCOLOR seen = image.Pixel(16 + 32 * (q % 2), 16 + 32 * (q / 2));
            for (int shift : {0, 8, 16}) {
                const int want = int((expected >> shift) & 0xFF), got = int((seen >> shift) & 0xFF);
                EXPECT_NEAR(got, want, 3) << "quadrant " << q << " seen " << std::hex << seen;
            }
        }
    }
    EXPECT_GT(drawn, 20);
}

}  // namespace
}  // namespace zarn::ex9

namespace zarn::ex9 {
namespace {

struct GlDrawTestScreenVertex {
    float X, Y, Z, Rhw, U, V;
};

// A screen-aligned quad over the whole 64 x 64 target in Direct3D's pixel coordinates
// (edges half a pixel outside the pixel centres), texture stage 0 selecting the texel.
void GlDrawTestDrawScreenQuad(IDirect3DDevice9* device, IDirect3DBaseTexture9* texture) {
    const GlDrawTestScreenVertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0},
                                            {63.5f, -0.5f, 0.5f, 1, 1, 0},
                                            {-0.5f, 63.5f, 0.5f, 1, 0, 1},
                                            {63.5f, 63.5f, 0.5f, 1, 1, 1}};
    device->SetTexture(0, texture);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(GlDrawTestScreenVertex)), D3D_OK);
    device->EndScene();
    device->SetTexture(0, nullptr);
}

// Orientation and pixel centres in one picture: texel (0, 0) lands at the top left, and
// every pixel, the last row and column included, shows the texel of its quadrant (a
// half-pixel error would leave a column or row of the clear colour, or shift a boundary).
TEST_P(GlDrawTest, A2x2TextureFillsItsQuadrantsPixelForPixel) {
    auto device = Start();
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.ReleaseAndGetAddressOf(),
                                    nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    const DWORD texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    for (int i = 0; i < 4; ++i)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + (i / 2) * locked.Pitch)[i % 2] = texels[i];
    texture->UnlockRect(0);
    GlDrawTestDrawScreenQuad(device.Get(), texture.Get());
    const et::Image image = Picture(device.Get());
    int wrong = 0;
    for (UINT y = 0; y < 64; ++y)
        for (UINT x = 0; x < 64; ++x) {
            const DWORD want = texels[(y / 32) * 2 + x / 32];
            if (image.Pixel(x, y) != want && ++wrong < 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << image.Pixel(x, y);
        }
    EXPECT_EQ(wrong, 0);
}

// D3DSAMP_SRGBTEXTURE decodes 8-bit colour as sRGB (0x80 reads as about 0x37); without
// it the same texture reads as stored. A render-target texture samples what was cleared
// into it.
TEST_P(GlDrawTest, SrgbSamplingAndRenderTargetTexturesReachThePicture) {
    auto device = Start();
    ComPtr<IDirect3DTexture9> grey;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, grey.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(grey->LockRect(0, &locked, nullptr, 0), D3D_OK);
    std::memset(locked.pBits, 0x80, size_t(locked.Pitch) * 4);
    grey->UnlockRect(0);
    struct Case {
        DWORD Srgb;
        int Expected;
    };
    for (const Case& c : {Case{1, 0x37}, Case{0, 0x80}, Case{1, 0x37}}) {
        device->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, c.Srgb);
        GlDrawTestDrawScreenQuad(device.Get(), grey.Get());
        const DWORD seen = Picture(device.Get()).Pixel(20, 40);
        EXPECT_NEAR(int(seen & 0xFF), c.Expected, 2) << "sRGB " << c.Srgb << " " << std::hex << seen;
    }
    device->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, 0);
    ComPtr<IDirect3DTexture9> target;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                    target.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ComPtr<IDirect3DSurface9> level, backBuffer;
    ASSERT_EQ(target->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()), D3D_OK);
    ASSERT_EQ(device->GetRenderTarget(0, backBuffer.ReleaseAndGetAddressOf()), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, level.Get()), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, backBuffer.Get()), D3D_OK);
    GlDrawTestDrawScreenQuad(device.Get(), target.Get());
    EXPECT_EQ(Picture(device.Get()).Pixel(63, 63), 0xFF102030u);
}

void GlDrawTestFaceColour(D3DXVECTOR4* out, const D3DXVECTOR3* d, const D3DXVECTOR3*, void*) {
    // The face's axis in red (x), green (y) or blue (z); negative faces at half strength.
    const float ax = std::fabs(d->x), ay = std::fabs(d->y), az = std::fabs(d->z);
    const float m = std::max({ax, ay, az});
    const float x = ax == m ? (d->x > 0 ? 1.0f : 0.5f) : 0.0f, y = ay == m && ax != m ? (d->y > 0 ? 1.0f : 0.5f) : 0.0f;
    const float z = az == m && ax != m && ay != m ? (d->z > 0 ? 1.0f : 0.5f) : 0.0f;
    *out = {x, y, z, 1};
}

// The fixed-function stages sample cube textures by direction and volume textures by
// three coordinates, through the faces and slices the layer's locks and fills wrote.
TEST_P(GlDrawTest, CubeAndVolumeTexturesSampleInTheFixedFunctionStages) {
    auto device = Start();
    ComPtr<IDirect3DCubeTexture9> cube;
    ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, cube.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(D3DXFillCubeTexture(cube.Get(), GlDrawTestFaceColour, nullptr), D3D_OK);
    ComPtr<IDirect3DVolumeTexture9> volume;
    ASSERT_EQ(device->CreateVolumeTexture(2, 2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                          volume.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    D3DLOCKED_BOX box{};
    ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), D3D_OK);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(box.pBits) + z * box.SlicePitch + y * box.RowPitch)[x] =
                    z == 0 ? 0xFFFF0000 : 0xFF0000FF;
    volume->UnlockBox(0);
    // Orientation inside the faces: +X holds red in its top rows and blue below, +Z
    // green in its left columns and white on the right, written through locks.
    ComPtr<IDirect3DCubeTexture9> halves;
    ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, halves.ReleaseAndGetAddressOf(),
                                        nullptr),
              D3D_OK);
    for (D3DCUBEMAP_FACES face : {D3DCUBEMAP_FACE_POSITIVE_X, D3DCUBEMAP_FACE_POSITIVE_Z}) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(halves->LockRect(face, 0, &locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] =
                    face == D3DCUBEMAP_FACE_POSITIVE_X ? (y < 2 ? 0xFFFF0000 : 0xFF0000FF)
                                                       : (x < 2 ? 0xFF00FF00 : 0xFFFFFFFF);
        halves->UnlockRect(face, 0);
    }
    struct Vertex {
        float X, Y, Z, Rhw, U, V, W;
    };
    struct Case {
        IDirect3DBaseTexture9* Texture;
        float U, V, W;
        DWORD Expected;
    };
    const Case cases[] = {
        {cube.Get(), 1, 0.1f, 0.2f, 0xFFFF0000},  {cube.Get(), -1, 0.1f, 0.2f, 0xFF800000},
        {cube.Get(), 0.1f, 1, 0.2f, 0xFF00FF00},  {cube.Get(), 0.1f, -1, 0.2f, 0xFF008000},
        {cube.Get(), 0.1f, 0.2f, 1, 0xFF0000FF},  {cube.Get(), 0.1f, 0.2f, -1, 0xFF000080},
        {volume.Get(), 0.5f, 0.5f, 0.25f, 0xFFFF0000}, {volume.Get(), 0.5f, 0.5f, 0.75f, 0xFF0000FF},
        // Up is the top of a side face; on +Z (looking along +z, left-handed) -x is left.
        {halves.Get(), 1, 0.5f, 0.1f, 0xFFFF0000},     {halves.Get(), 1, -0.5f, 0.1f, 0xFF0000FF},
        {halves.Get(), -0.5f, 0.1f, 1, 0xFF00FF00},    {halves.Get(), 0.5f, 0.1f, 1, 0xFFFFFFFF},
    };
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    for (const Case& c : cases) {
        const Vertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, c.U, c.V, c.W},
                                {63.5f, -0.5f, 0.5f, 1, c.U, c.V, c.W},
                                {-0.5f, 63.5f, 0.5f, 1, c.U, c.V, c.W},
                                {63.5f, 63.5f, 0.5f, 1, c.U, c.V, c.W}};
        device->SetTexture(0, c.Texture);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
        device->EndScene();
        const DWORD seen = Picture(device.Get()).Pixel(32, 32);
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int((seen >> shift) & 0xFF), int((c.Expected >> shift) & 0xFF), 2)
                << c.U << ", " << c.V << ", " << c.W << ": " << std::hex << seen;
    }
    device->SetTexture(0, nullptr);
}

}  // namespace
}  // namespace zarn::ex9
