// ex9x text meshes in Liberation Sans: closed solids wound as ex9 culls, flat without
// extrusion, turned by the escapement, wider in bold, and the texts it refuses.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "../shared/Ex9Fixture.h"
#include "platform/gfx/ex9x/D3DX9Text.h"
#include "utils/Fonts.h"

namespace zarn::ex9 {
namespace {

struct TextMeshVertex {
    float x, y, z, nx, ny, nz;
};

struct TextMeshBox {
    float Lo[3] = {0, 0, 0}, Hi[3] = {0, 0, 0};
};

class TextMeshTest : public Ex9Test {
protected:
    void SetUp() override {
        Ex9Test::SetUp();
        Device = MakeDevice();
    }
    ComPtr<ID3DXMesh> Text(const std::string& text, float extrusion, LONG weight = FW_NORMAL, bool italic = false,
                           LONG escapement = 0) {
        ComPtr<ID3DXMesh> mesh;
        const D3DXTEXTFONT font{"Liberation Sans", weight, italic ? 1 : 0, escapement};
        EXPECT_EQ(D3DXCreateTextA(Device.Get(), font, text.c_str(), 0.001f, extrusion, mesh.ReleaseAndGetAddressOf(),
                                  nullptr, nullptr),
                  D3D_OK)
            << text;
        return mesh;
    }
    static std::vector<TextMeshVertex> TextVertices(ID3DXMesh* mesh) {
        EXPECT_EQ(mesh->GetFVF(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL));
        void* data = nullptr;
        mesh->LockVertexBuffer(D3DLOCK_READONLY, &data);
        std::vector<TextMeshVertex> result(mesh->GetNumVertices());
        std::memcpy(result.data(), data, result.size() * sizeof(TextMeshVertex));
        mesh->UnlockVertexBuffer();
        return result;
    }
    static std::vector<DWORD> TextIndices(ID3DXMesh* mesh) {
        void* data = nullptr;
        mesh->LockIndexBuffer(D3DLOCK_READONLY, &data);
        std::vector<DWORD> result(mesh->GetNumFaces() * 3);
        const bool wide = mesh->GetOptions() & D3DXMESH_32BIT;
        for (std::size_t i = 0; i < result.size(); ++i)
            result[i] = wide ? static_cast<DWORD*>(data)[i] : static_cast<WORD*>(data)[i];
        mesh->UnlockIndexBuffer();
        return result;
    }
    static TextMeshBox Bounds(ID3DXMesh* mesh) {
        TextMeshBox box;
        bool first = true;
        for (const TextMeshVertex& v : TextVertices(mesh)) {
            const float p[3] = {v.x, v.y, v.z};
            for (int k = 0; k < 3; ++k) {
                if (first || p[k] < box.Lo[k]) box.Lo[k] = p[k];
                if (first || p[k] > box.Hi[k]) box.Hi[k] = p[k];
            }
            first = false;
        }
        return box;
    }
    ComPtr<IDirect3DDevice9> Device;
};
EX9_INSTANTIATE(TextMeshTest);

TEST_P(TextMeshTest, ExtrudedTextIsAClosedSolidWoundAsItsNormals) {
    auto mesh = Text("#zarn", 0.2f);
    ASSERT_TRUE(mesh);
    const auto vertices = TextVertices(mesh.Get());
    const auto indices = TextIndices(mesh.Get());
    for (const TextMeshVertex& v : vertices) EXPECT_TRUE(v.z == 0 || v.z == 0.2f) << v.z;
    // Every face is a front face on the side its vertices' normals point to.
    for (std::size_t f = 0; f < indices.size(); f += 3) {
        const TextMeshVertex &a = vertices[indices[f]], &b = vertices[indices[f + 1]], &c = vertices[indices[f + 2]];
        const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        EXPECT_GE(n[0] * a.nx + n[1] * a.ny + n[2] * a.nz, 0) << "face " << f / 3;
    }
    // No open edge: the caps and the sides meet everywhere.
    std::vector<DWORD> adjacency(indices.size());
    ASSERT_EQ(mesh->GenerateAdjacency(1e-6f, adjacency.data()), D3D_OK);
    std::size_t open = 0;
    for (DWORD a : adjacency) open += a == D3DX_NO_NEIGHBOUR;
    EXPECT_EQ(open, 0u);
    // The em is one unit: the text stands about as high as a capital.
    const TextMeshBox box = Bounds(mesh.Get());
    EXPECT_GT(box.Hi[1] - box.Lo[1], 0.6f);
    EXPECT_LT(box.Hi[1] - box.Lo[1], 1.2f);
    EXPECT_GT(box.Lo[0], 0);
}

TEST_P(TextMeshTest, NoExtrusionGivesOneFlatTextSeenFromBothSides) {
    auto mesh = Text("zarn", 0);
    ASSERT_TRUE(mesh);
    std::size_t front = 0, back = 0;
    for (const TextMeshVertex& v : TextVertices(mesh.Get())) {
        EXPECT_EQ(v.z, 0);
        front += v.nz == -1;
        back += v.nz == 1;
    }
    EXPECT_GT(front, 0u);
    EXPECT_EQ(front, back);
}

TEST_P(TextMeshTest, EscapementWeightAndSlantChangeTheShape) {
    const TextMeshBox plain = Bounds(Text("Tl", 0.1f).Get());
    const TextMeshBox turned = Bounds(Text("Tl", 0.1f, FW_NORMAL, false, 900).Get());
    // A quarter turn counterclockwise: x becomes y, y becomes -x.
    EXPECT_NEAR(turned.Lo[1], plain.Lo[0], 1e-5);
    EXPECT_NEAR(turned.Hi[1], plain.Hi[0], 1e-5);
    EXPECT_NEAR(turned.Lo[0], -plain.Hi[1], 1e-5);
    EXPECT_NEAR(turned.Hi[0], -plain.Lo[1], 1e-5);
    const TextMeshBox bold = Bounds(Text("Tl", 0.1f, FW_BOLD).Get());
    const TextMeshBox italic = Bounds(Text("Tl", 0.1f, FW_NORMAL, true).Get());
    EXPECT_GT(bold.Hi[0] - bold.Lo[0], plain.Hi[0] - plain.Lo[0] + 0.01f);
    EXPECT_GT(italic.Hi[0], plain.Hi[0] + 0.05f);
}

TEST_P(TextMeshTest, CharactersOfTheCodePageAndThoseWithoutOutline) {
    // e acute in Windows-1252 has an outline of its own; blanks only move the pen.
    auto accent = Text("\xE9", 0.1f);
    ASSERT_TRUE(accent);
    EXPECT_GT(accent->GetNumFaces(), 0u);
    const TextMeshBox spaced = Bounds(Text("  l", 0.1f).Get());
    const TextMeshBox tight = Bounds(Text("l", 0.1f).Get());
    EXPECT_GT(spaced.Lo[0], tight.Lo[0] + 0.4f);
}

TEST_P(TextMeshTest, RefusesTextsWithoutOutlineAndWhatItCannotGive) {
    const D3DXTEXTFONT font{"Liberation Sans", FW_NORMAL, 0, 0};
    int metrics = 0;
    const struct {
        const char* Name;
        const char* Text;
        float Extrusion;
        void* Metrics;
    } cases[] = {
        {"empty", "", 0.1f, nullptr},
        {"blanks", "   ", 0.1f, nullptr},
        {"no text", nullptr, 0.1f, nullptr},
        {"NaN extrusion", "m", std::nanf(""), nullptr},
        {"glyph metrics", "m", 0.1f, &metrics},
    };
    for (const auto& c : cases) {
        ComPtr<ID3DXMesh> mesh;
        EXPECT_EQ(D3DXCreateTextA(Device.Get(), font, c.Text, 0.001f, c.Extrusion, mesh.ReleaseAndGetAddressOf(),
                                  nullptr, c.Metrics),
                  D3DERR_INVALIDCALL)
            << c.Name;
        EXPECT_FALSE(mesh) << c.Name;
    }
    // A text from a patch may be any length: past the vertex limit it is refused
    // instead of growing without end.
    {
        ComPtr<ID3DXMesh> mesh;
        EXPECT_EQ(D3DXCreateTextA(Device.Get(), font, std::string(20000, '@').c_str(), 0.001f, 0.1f,
                                  mesh.ReleaseAndGetAddressOf(), nullptr, nullptr),
                  E_OUTOFMEMORY);
        EXPECT_FALSE(mesh);
    }
    // Adjacency comes with the mesh when asked for.
    ComPtr<ID3DXMesh> mesh;
    ComPtr<ID3DXBuffer> adjacency;
    ASSERT_EQ(D3DXCreateTextA(Device.Get(), font, "o", 0.01f, 0.1f, mesh.ReleaseAndGetAddressOf(),
                              adjacency.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    EXPECT_EQ(adjacency->GetBufferSize(), mesh->GetNumFaces() * 3 * sizeof(DWORD));
}

// A font file that fontconfig lists but FreeType cannot read a glyph of (its
// glyph table overwritten), or whose glyph table was cut off: the text is
// refused with the reason, naming the file, where the node used to log
// "unknown error".
TEST_P(TextMeshTest, ADamagedFontIsRefusedWithTheReason) {
    std::string original;
    for (const char* path : {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
                             "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"})
        if (std::filesystem::exists(path)) original = path;
    if (original.empty()) GTEST_SKIP() << "Liberation Sans is not installed";
    std::string bytes;
    {
        std::ifstream in(original, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The table directory: tag, checksum, offset, length (big-endian) from byte 12 on.
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    const std::size_t tables = (std::size_t(std::uint8_t(bytes[4])) << 8) | std::uint8_t(bytes[5]);
    std::size_t glyf = 0, glyfLength = 0;
    for (std::size_t i = 0; i < tables; ++i)
        if (bytes.compare(12 + 16 * i, 4, "glyf") == 0) {
            glyf = u32(12 + 16 * i + 8);
            glyfLength = u32(12 + 16 * i + 12);
        }
    ASSERT_GT(glyf, 0u);
    std::string overwritten = bytes;
    std::fill(overwritten.begin() + std::ptrdiff_t(glyf), overwritten.begin() + std::ptrdiff_t(glyf + glyfLength), '\xFF');
    const std::string cut = bytes.substr(0, glyf + 100);

    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("zarn-damaged-font-" + std::to_string(::getpid()));
    struct Case {
        const char* Name;
        std::string Bytes;
        HRESULT Result;
        std::string Reason;
    } cases[] = {
        {"unreadable glyphs", overwritten, E_FAIL, "the glyph of U+0041 in the font file \""},
        {"a glyph table cut short", cut, D3DERR_INVALIDCALL, "the font file \""},
    };
    const char* const before = std::getenv("FONTCONFIG_FILE");
    const std::string previous = before ? before : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "fonts");
        const std::string file = (root / "fonts" / "Damaged.ttf").string();
        std::ofstream(file, std::ios::binary) << c.Bytes;
        std::ofstream(root / "fonts.conf") << "<?xml version=\"1.0\"?><fontconfig><dir>" << (root / "fonts").string()
                                           << "</dir><cachedir>" << (root / "cache").string()
                                           << "</cachedir></fontconfig>";
        ::setenv("FONTCONFIG_FILE", (root / "fonts.conf").c_str(), 1);
        ClearFontCache();
        ComPtr<ID3DXMesh> mesh;
        EXPECT_EQ(D3DXCreateTextA(Device.Get(), D3DXTEXTFONT{"Liberation Sans", FW_NORMAL, 0, 0}, "Az", 0.001f, 0.1f,
                                  mesh.ReleaseAndGetAddressOf(), nullptr, nullptr),
                  c.Result);
        EXPECT_FALSE(mesh);
        EXPECT_EQ(TextLastError().rfind(c.Reason, 0), 0u) << TextLastError();
        EXPECT_NE(TextLastError().find(file), std::string::npos) << TextLastError();
    }
    if (before)
        ::setenv("FONTCONFIG_FILE", previous.c_str(), 1);
    else
        ::unsetenv("FONTCONFIG_FILE");
    ClearFontCache();
    std::filesystem::remove_all(root);
    // A good text clears the reason.
    ASSERT_TRUE(Text("Az", 0.1f));
    EXPECT_EQ(TextLastError(), "");
}

}  // namespace
}  // namespace zarn::ex9
