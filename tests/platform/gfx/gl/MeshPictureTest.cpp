// A mesh of two subsets drawn on OpenGL through the fixed-function pipeline, subset by
// subset, and read back. The read-back is also written as a PNG (into ZARN_PICTURES,
// else the test's temporary folder; its path goes to the test log) to be looked at.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../shared/Ex9Fixture.h"
#include "platform/gfx/ex9x/D3DX9Mesh.h"

namespace zarn::ex9 {
namespace {

// A PNG of the picture (8-bit RGB, one zlib stream, no filters).
bool WriteMeshPicturePng(const et::Image& image, const std::string& path) {
    std::vector<unsigned char> raw;
    raw.reserve(size_t(image.Height) * (image.Width * 3 + 1));
    for (UINT y = 0; y < image.Height; ++y) {
        raw.push_back(0);
        for (UINT x = 0; x < image.Width; ++x) {
            const DWORD p = image.Pixel(x, y);
            raw.insert(raw.end(), {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p});
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9) != Z_OK) return false;
    packed.resize(packedSize);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    auto be32 = [](std::string& s, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char(v >> shift));
    };
    auto chunk = [&](const char* type, const unsigned char* data, size_t size) {
        be32(out, uint32_t(size));
        std::string body(type, 4);
        body.append(reinterpret_cast<const char*>(data), size);
        out += body;
        be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    std::string header;
    be32(header, image.Width);
    be32(header, image.Height);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    chunk("IHDR", reinterpret_cast<const unsigned char*>(header.data()), header.size());
    chunk("IDAT", packed.data(), packed.size());
    chunk("IEND", nullptr, 0);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

struct PictureVertex {
    float X, Y, Z;
    D3DCOLOR Color;
};

class MeshPictureTest : public Ex9Test {};
INSTANTIATE_TEST_SUITE_P(Backends, MeshPictureTest, ::testing::Values(Backend::Gl), BackendName);

TEST_P(MeshPictureTest, TwoSubsetsDrawInTheirOwnColours) {
    constexpr D3DCOLOR kClear = 0xFF202020;
    auto device = MakeDevice(64, 64);
    // Subset 0: a red quad on the left; subset 1: a green quad on the right. The faces
    // come interleaved (attributes 1, 0, 0, 1) so that the sort has work to do.
    const PictureVertex vertices[] = {
        {-0.9f, -0.5f, 0.5f, 0xFFFF0000}, {-0.9f, 0.5f, 0.5f, 0xFFFF0000}, {-0.1f, 0.5f, 0.5f, 0xFFFF0000},
        {-0.1f, -0.5f, 0.5f, 0xFFFF0000}, {0.1f, -0.5f, 0.5f, 0xFF00FF00},  {0.1f, 0.5f, 0.5f, 0xFF00FF00},
        {0.9f, 0.5f, 0.5f, 0xFF00FF00},   {0.9f, -0.5f, 0.5f, 0xFF00FF00}};
    const WORD indices[] = {4, 5, 6, 0, 1, 2, 0, 2, 3, 4, 6, 7};
    const DWORD attributes[] = {1, 0, 0, 1};
    ComPtr<ID3DXMesh> mesh;
    ASSERT_EQ(D3DXCreateMeshFVF(4, 8, D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_DIFFUSE, device.Get(),
                                mesh.ReleaseAndGetAddressOf()),
              D3D_OK);
    void* data = nullptr;
    mesh->LockVertexBuffer(0, &data);
    std::memcpy(data, vertices, sizeof vertices);
    mesh->UnlockVertexBuffer();
    mesh->LockIndexBuffer(0, &data);
    std::memcpy(data, indices, sizeof indices);
    mesh->UnlockIndexBuffer();
    DWORD* attr = nullptr;
    mesh->LockAttributeBuffer(0, &attr);
    std::memcpy(attr, attributes, sizeof attributes);
    mesh->UnlockAttributeBuffer();
    std::vector<DWORD> adjacency(12);
    mesh->GenerateAdjacency(0.0f, adjacency.data());
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, adjacency.data(), nullptr, nullptr, nullptr), D3D_OK);

    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(mesh->DrawSubset(0), D3D_OK);
    EXPECT_EQ(mesh->DrawSubset(1), D3D_OK);
    device->EndScene();

    ComPtr<IDirect3DSurface9> backBuffer;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf());
    const et::Image image = et::ReadBack(device.Get(), backBuffer.Get());
    ASSERT_EQ(image.Width, 64u);
    const char* dir = std::getenv("ZARN_PICTURES");
    const std::string path =
        (std::filesystem::absolute(dir ? dir : ::testing::TempDir()) / "mesh-two-subsets.png").lexically_normal().string();
    EXPECT_TRUE(WriteMeshPicturePng(image, path));
    std::printf("mesh picture: %s\n", path.c_str());
    RecordProperty("picture", path);

    EXPECT_EQ(image.Pixel(16, 32), 0xFFFF0000u) << "subset 0";
    EXPECT_EQ(image.Pixel(48, 32), 0xFF00FF00u) << "subset 1";
    EXPECT_EQ(image.Pixel(1, 1), kClear);
    EXPECT_EQ(image.Pixel(32, 32), kClear) << "the gap between the subsets";
}

}  // namespace
}  // namespace zarn::ex9
