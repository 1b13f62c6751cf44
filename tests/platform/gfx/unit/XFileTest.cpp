// ex9x .x files: meshes written as text, binary and compressed read back (through
// assimp) with their faces, subsets, winding, texture coordinates and materials; the
// file itself is replaced in one step; hostile files fail with a reason.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "../shared/Ex9Fixture.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"
#include "platform/gfx/ex9x/D3DX9Shapes.h"
#include "platform/gfx/ex9x/D3DX9XFile.h"
#include "platform/gfx/ex9x/detail/XFileFormat.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/HelperAbandon.h"

namespace zarn::ex9 {
namespace {

namespace fs = std::filesystem;

struct XFileTestVertex {
    float X, Y, Z, NX, NY, NZ, U, V;
};
constexpr DWORD kXFileTestFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

struct XFileFormatCase {
    DWORD Format;
    const char* Header;
};
const XFileFormatCase kXFileFormats[] = {
    {D3DXF_FILEFORMAT_TEXT, "xof 0303txt 0032"},
    {D3DXF_FILEFORMAT_BINARY, "xof 0303bin 0032"},
    {D3DXF_FILEFORMAT_COMPRESSED, "xof 0303bzip0032"},
    {D3DXF_FILEFORMAT_COMPRESSED | D3DXF_FILEFORMAT_TEXT, "xof 0303tzip0032"},
};

class XFileTest : public Ex9Test {
protected:
    void SetUp() override {
        Ex9Test::SetUp();
        Device = MakeDevice();
        Folder = fs::temp_directory_path() / ("zarn-xfile-" + std::to_string(::getpid()));
        fs::create_directories(Folder);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(Folder, fs::perms::owner_all, ec);
        fs::remove_all(Folder, ec);
    }
    // Three quads side by side in x (attributes 0, 1, 2), each facing -z, with texture
    // coordinates that tell its corners apart.
    ComPtr<ID3DXMesh> ThreeQuads() {
        ComPtr<ID3DXMesh> mesh;
        EXPECT_EQ(D3DXCreateMeshFVF(6, 12, D3DXMESH_MANAGED, kXFileTestFVF, Device.Get(), mesh.ReleaseAndGetAddressOf()),
                  D3D_OK);
        std::vector<XFileTestVertex> vertices;
        std::vector<WORD> indices;
        for (int q = 0; q < 3; ++q) {
            const float x = float(2 * q);
            const WORD b = WORD(4 * q);
            vertices.push_back({x, 0, 0, 0, 0, -1, 0.0f, 1.0f});
            vertices.push_back({x, 1, 0, 0, 0, -1, 0.0f, 0.25f});
            vertices.push_back({x + 1, 1, 0, 0, 0, -1, 0.75f, 0.25f});
            vertices.push_back({x + 1, 0, 0, 0, 0, -1, 0.75f, 1.0f});
            indices.insert(indices.end(), {b, WORD(b + 1), WORD(b + 2), b, WORD(b + 2), WORD(b + 3)});
        }
        void* data = nullptr;
        mesh->LockVertexBuffer(0, &data);
        std::memcpy(data, vertices.data(), vertices.size() * sizeof(XFileTestVertex));
        mesh->UnlockVertexBuffer();
        mesh->LockIndexBuffer(0, &data);
        std::memcpy(data, indices.data(), indices.size() * sizeof(WORD));
        mesh->UnlockIndexBuffer();
        DWORD* attributes = nullptr;
        mesh->LockAttributeBuffer(0, &attributes);
        for (DWORD f = 0; f < 6; ++f) attributes[f] = f / 2;
        mesh->UnlockAttributeBuffer();
        return mesh;
    }
    ComPtr<ID3DXMesh> Box() {
        ComPtr<ID3DXMesh> mesh;
        EXPECT_EQ(D3DXCreateBox(Device.Get(), 1, 1, 1, mesh.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
        return mesh;
    }
    static std::string Saved(ID3DXMesh* Mesh, DWORD Format, const D3DXMATERIAL* Materials = nullptr,
                             DWORD Count = 0) {
        std::string bytes;
        EXPECT_EQ(SaveMeshToXInMemory(Mesh, Materials, Count, Format, bytes), D3D_OK);
        return bytes;
    }
    static XFileGeometry Read(const std::string& Bytes) {
        XFileGeometry geometry;
        std::string reason;
        EXPECT_TRUE(ReadXFileGeometry(Bytes.data(), Bytes.size(), geometry, reason)) << reason;
        return geometry;
    }
    // Why a file fails (empty when it loads).
    static std::string Refusal(const std::string& Bytes) {
        XFileGeometry geometry;
        std::string reason;
        if (ReadXFileGeometry(Bytes.data(), Bytes.size(), geometry, reason)) return std::string();
        EXPECT_TRUE(geometry.Attributes.empty());
        return reason.empty() ? "(no reason)" : reason;
    }

    ComPtr<IDirect3DDevice9> Device;
    fs::path Folder;
};
EX9_INSTANTIATE(XFileTest);

TEST_P(XFileTest, ABoxReadsBackWithItsTwelveFacesInEveryFormat) {
    const ComPtr<ID3DXMesh> box = Box();
    for (const XFileFormatCase& c : kXFileFormats) {
        SCOPED_TRACE(c.Header);
        const std::string bytes = Saved(box.Get(), c.Format);
        EXPECT_EQ(bytes.substr(0, 16), c.Header);
        const XFileGeometry geometry = Read(bytes);
        EXPECT_EQ(geometry.Attributes.size(), 12u);
        ASSERT_FALSE(geometry.Positions.empty());
        float lo = 1e9f, hi = -1e9f;
        for (float p : geometry.Positions) lo = std::min(lo, p), hi = std::max(hi, p);
        EXPECT_FLOAT_EQ(lo, -0.5f);
        EXPECT_FLOAT_EQ(hi, 0.5f);
    }
}

TEST_P(XFileTest, SubsetsMaterialsWindingAndTextureCoordinatesSurvive) {
    const ComPtr<ID3DXMesh> quads = ThreeQuads();
    char first[] = "bricks.png", third[] = "t\xC3\xBCr.dds";
    D3DXMATERIAL materials[3]{};
    for (int m = 0; m < 3; ++m) {
        materials[m].MatD3D.Diffuse = {0.25f * float(m + 1), 0.5f, 0.0f, 1.0f};
        materials[m].MatD3D.Power = 8;
    }
    materials[0].pTextureFilename = first;
    materials[2].pTextureFilename = third;
    for (const XFileFormatCase& c : kXFileFormats) {
        SCOPED_TRACE(c.Header);
        const XFileGeometry g = Read(Saved(quads.Get(), c.Format, materials, 3));
        ASSERT_EQ(g.Attributes.size(), 6u);
        EXPECT_EQ(g.Materials.TextureFileNames, (std::vector<std::string>{"bricks.png", "", "t\xC3\xBCr.dds"}));
        ASSERT_EQ(g.Materials.Materials.size(), 3u);
        EXPECT_FLOAT_EQ(g.Materials.Materials[1].Diffuse.r, 0.5f);
        EXPECT_FLOAT_EQ(g.Materials.Materials[2].Power, 8.0f);
        for (std::size_t f = 0; f < 6; ++f) {
            const DWORD* i = &g.Indices[3 * f];
            const float* a = &g.Positions[3 * i[0]];
            const float* b = &g.Positions[3 * i[1]];
            const float* d = &g.Positions[3 * i[2]];
            // Each face stays in its quad, which keeps its attribute.
            EXPECT_EQ(DWORD(std::floor((a[0] + b[0] + d[0]) / 3 / 2)), g.Attributes[f]) << "face " << f;
            // Clockwise seen from -z, as written: the cross product of the edges points to -z.
            const float nz = (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]);
            EXPECT_LT(nz, 0) << "face " << f;
            for (int k = 0; k < 3; ++k) {
                const float* p = &g.Positions[3 * i[k]];
                const float* uv = &g.TexCoords[2 * i[k]];
                const float* n = &g.Normals[3 * i[k]];
                EXPECT_FLOAT_EQ(uv[0], p[0] - float(2 * g.Attributes[f]) < 0.5f ? 0.0f : 0.75f);
                EXPECT_FLOAT_EQ(uv[1], p[1] < 0.5f ? 1.0f : 0.25f);
                EXPECT_FLOAT_EQ(n[2], -1.0f);
            }
        }
    }
}

// A binary frame with a transform: its name token, "{" and the matrix object.
std::string XFileTestBinaryFrame(const float (&Matrix)[16]) {
    std::string out;
    const auto word = [&](std::uint16_t V) { out.append(reinterpret_cast<const char*>(&V), 2); };
    const auto dword = [&](std::uint32_t V) { out.append(reinterpret_cast<const char*>(&V), 4); };
    const auto name = [&](const std::string& N) {
        word(1);
        dword(std::uint32_t(N.size()));
        out += N;
    };
    name("Frame");
    word(10);
    name("FrameTransformMatrix");
    word(10);
    word(7);
    dword(16);
    out.append(reinterpret_cast<const char*>(Matrix), sizeof Matrix);
    word(11);
    return out;
}

TEST_P(XFileTest, FrameTransformsApplyAndEveryMeshJoinsTheOne) {
    // A box in a frame that doubles and moves it by 1 in x, and a plain box beside the frame.
    const ComPtr<ID3DXMesh> box = Box();
    const float matrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 0, 0, 1};
    const std::string textBox = Saved(box.Get(), D3DXF_FILEFORMAT_TEXT).substr(16);
    const std::string binaryBox = Saved(box.Get(), D3DXF_FILEFORMAT_BINARY).substr(16);
    const std::uint16_t close = 11;
    const std::string files[] = {
        std::string("xof 0303txt 0032\nFrame Moved {\n FrameTransformMatrix {\n") +
            "  2.0,0.0,0.0,0.0,0.0,2.0,0.0,0.0,0.0,0.0,2.0,0.0,1.0,0.0,0.0,1.0;;\n }\n" + textBox + "}\n" + textBox,
        "xof 0303bin 0032" + XFileTestBinaryFrame(matrix) + binaryBox +
            std::string(reinterpret_cast<const char*>(&close), 2) + binaryBox,
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file.substr(0, 16));
        const XFileGeometry g = Read(file);
        EXPECT_EQ(g.Attributes.size(), 24u);
        float lo = 1e9f, hi = -1e9f;
        for (std::size_t v = 0; v < g.Positions.size(); v += 3)
            lo = std::min(lo, g.Positions[v]), hi = std::max(hi, g.Positions[v]);
        EXPECT_FLOAT_EQ(lo, -0.5f);
        EXPECT_FLOAT_EQ(hi, 2.0f);
    }
}

TEST_P(XFileTest, AttributesWithoutMaterialsKeepTheirSubsets) {
    const XFileGeometry g = Read(Saved(ThreeQuads().Get(), D3DXF_FILEFORMAT_BINARY));
    EXPECT_EQ(g.Materials.Materials.size(), 3u);
    EXPECT_EQ(g.Materials.TextureFileNames, (std::vector<std::string>{"", "", ""}));
}

TEST_P(XFileTest, FurtherVertexElementsAndLongIndicesAreWrittenAndReadable) {
    // Colours and a second texture set go to DeclData; 32-bit indices read as any.
    ComPtr<ID3DXMesh> mesh;
    constexpr DWORD fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;
    ASSERT_EQ(D3DXCreateMeshFVF(1, 3, D3DXMESH_MANAGED | D3DXMESH_32BIT, fvf, Device.Get(),
                                mesh.ReleaseAndGetAddressOf()),
              D3D_OK);
    struct {
        float X, Y, Z;
        D3DCOLOR Color;
        float U0, V0, U1, V1;
    } vertices[3] = {{0, 0, 0, 0xFF102030u, 0, 0, 7, 8}, {0, 1, 0, 0xFF405060u, 0, 1, 7, 8}, {1, 1, 0, 0xFF708090u, 1, 1, 7, 8}};
    void* data = nullptr;
    mesh->LockVertexBuffer(0, &data);
    std::memcpy(data, vertices, sizeof vertices);
    mesh->UnlockVertexBuffer();
    mesh->LockIndexBuffer(0, &data);
    const DWORD indices[3] = {0, 1, 2};
    std::memcpy(data, indices, sizeof indices);
    mesh->UnlockIndexBuffer();
    const std::string text = Saved(mesh.Get(), D3DXF_FILEFORMAT_TEXT);
    EXPECT_NE(text.find("DeclData {\n  2;\n  4;0;10;0;,\n  1;0;5;1;;\n  9;\n  4279246896,"), std::string::npos) << text;
    for (const XFileFormatCase& c : kXFileFormats) {
        SCOPED_TRACE(c.Header);
        const XFileGeometry g = Read(Saved(mesh.Get(), c.Format));
        ASSERT_EQ(g.Attributes.size(), 1u);
        EXPECT_EQ(g.TexCoords[2 * g.Indices[2]], 1.0f);
    }
}

TEST_P(XFileTest, ALargeMeshSpansSeveralCompressedBlocks) {
    ComPtr<ID3DXMesh> sphere;
    ASSERT_EQ(D3DXCreateSphere(Device.Get(), 1, 60, 60, sphere.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    const std::string binary = Saved(sphere.Get(), D3DXF_FILEFORMAT_BINARY);
    const std::string packed = Saved(sphere.Get(), D3DXF_FILEFORMAT_COMPRESSED);
    ASSERT_GT(binary.size(), 3 * 32768u);
    EXPECT_LT(packed.size(), binary.size());
    EXPECT_EQ(Read(packed).Attributes.size(), sphere->GetNumFaces());
}

// The attribute sort of a loaded mesh runs where the file is decoded (beside the
// frame for a background load), on the arrays; the frame only copies them into the
// mesh. What it makes equals the mesh's own sort in place, for faces whose
// attributes interleave, vertices shared across attributes (split), an unused
// vertex (kept, last) and both index sizes; sorting twice changes nothing.
TEST_P(XFileTest, AGeometrySortedWhereItIsDecodedMakesTheMeshTheInPlaceSortMakes) {
    XFileGeometry geometry;
    const DWORD vertices = 8;
    for (DWORD v = 0; v < vertices; ++v) {
        geometry.Positions.insert(geometry.Positions.end(), {float(v), float(v % 3), float(v) * 0.5f});
        geometry.Normals.insert(geometry.Normals.end(), {0, 0, float(v) + 1});
        geometry.TexCoords.insert(geometry.TexCoords.end(), {float(v) / 8, 1 - float(v) / 8});
    }
    geometry.Indices = {0, 1, 2, 2, 1, 3, 3, 4, 5, 5, 4, 0, 1, 5, 6, 6, 2, 0};  // vertex 7 unused
    geometry.Attributes = {2, 0, 1, 0, 2, 1};
    struct Case {
        const char* Name;
        DWORD Options;
    } cases[] = {{"16-bit", D3DXMESH_MANAGED}, {"32-bit", D3DXMESH_MANAGED | D3DXMESH_32BIT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The mesh sorted in place, as loads made it before.
        ComPtr<ID3DXMesh> reference;
        ASSERT_EQ(D3DXCreateMeshFVF(6, vertices, c.Options, kXFileTestFVF, Device.Get(), reference.ReleaseAndGetAddressOf()),
                  D3D_OK);
        void* data = nullptr;
        ASSERT_EQ(reference->LockVertexBuffer(0, &data), D3D_OK);
        for (DWORD v = 0; v < vertices; ++v) {
            float* out = static_cast<float*>(data) + v * 8;
            std::copy_n(&geometry.Positions[v * 3], 3, out);
            std::copy_n(&geometry.Normals[v * 3], 3, out + 3);
            std::copy_n(&geometry.TexCoords[v * 2], 2, out + 6);
        }
        reference->UnlockVertexBuffer();
        ASSERT_EQ(reference->LockIndexBuffer(0, &data), D3D_OK);
        for (size_t i = 0; i < geometry.Indices.size(); ++i) {
            if (c.Options & D3DXMESH_32BIT)
                static_cast<DWORD*>(data)[i] = geometry.Indices[i];
            else
                static_cast<WORD*>(data)[i] = WORD(geometry.Indices[i]);
        }
        reference->UnlockIndexBuffer();
        DWORD* attributes = nullptr;
        ASSERT_EQ(reference->LockAttributeBuffer(0, &attributes), D3D_OK);
        std::copy(geometry.Attributes.begin(), geometry.Attributes.end(), attributes);
        reference->UnlockAttributeBuffer();
        ASSERT_EQ(reference->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), D3D_OK);

        XFileGeometry sorted = geometry;
        SortXFileGeometry(sorted);
        ASSERT_TRUE(sorted.Sorted);
        const XFileGeometry once = sorted;
        SortXFileGeometry(sorted);
        EXPECT_EQ(sorted.Indices, once.Indices);
        EXPECT_EQ(sorted.Positions, once.Positions);
        ComPtr<ID3DXMesh> mesh;
        ASSERT_EQ(CreateMeshFromXFileGeometry(sorted, c.Options, Device.Get(), mesh.ReleaseAndGetAddressOf()), D3D_OK);

        ASSERT_EQ(mesh->GetNumVertices(), reference->GetNumVertices());
        ASSERT_EQ(mesh->GetNumFaces(), reference->GetNumFaces());
        EXPECT_EQ(mesh->GetOptions() & D3DXMESH_32BIT, reference->GetOptions() & D3DXMESH_32BIT);
        auto bytes = [](ID3DXMesh* m, bool Vertices) {
            void* p = nullptr;
            const size_t size = Vertices ? size_t(m->GetNumVertices()) * m->GetNumBytesPerVertex()
                                         : size_t(m->GetNumFaces()) * 3 * ((m->GetOptions() & D3DXMESH_32BIT) ? 4 : 2);
            if (Vertices ? FAILED(m->LockVertexBuffer(D3DLOCK_READONLY, &p)) : FAILED(m->LockIndexBuffer(D3DLOCK_READONLY, &p)))
                return std::vector<BYTE>();
            std::vector<BYTE> copy(static_cast<BYTE*>(p), static_cast<BYTE*>(p) + size);
            if (Vertices)
                m->UnlockVertexBuffer();
            else
                m->UnlockIndexBuffer();
            return copy;
        };
        EXPECT_EQ(bytes(mesh.Get(), true), bytes(reference.Get(), true));
        EXPECT_EQ(bytes(mesh.Get(), false), bytes(reference.Get(), false));
        DWORD* a = nullptr;
        DWORD* b = nullptr;
        ASSERT_EQ(mesh->LockAttributeBuffer(D3DLOCK_READONLY, &a), D3D_OK);
        ASSERT_EQ(reference->LockAttributeBuffer(D3DLOCK_READONLY, &b), D3D_OK);
        EXPECT_TRUE(std::equal(a, a + 6, b));
        mesh->UnlockAttributeBuffer();
        reference->UnlockAttributeBuffer();
        DWORD n = 0, m = 0;
        mesh->GetAttributeTable(nullptr, &n);
        reference->GetAttributeTable(nullptr, &m);
        ASSERT_EQ(n, 3u);
        ASSERT_EQ(n, m);
        std::vector<D3DXATTRIBUTERANGE> ours(n), theirs(m);
        mesh->GetAttributeTable(ours.data(), &n);
        reference->GetAttributeTable(theirs.data(), &m);
        for (DWORD r = 0; r < n; ++r) {
            EXPECT_EQ(ours[r].AttribId, theirs[r].AttribId) << r;
            EXPECT_EQ(ours[r].FaceStart, theirs[r].FaceStart) << r;
            EXPECT_EQ(ours[r].FaceCount, theirs[r].FaceCount) << r;
            EXPECT_EQ(ours[r].VertexStart, theirs[r].VertexStart) << r;
            EXPECT_EQ(ours[r].VertexCount, theirs[r].VertexCount) << r;
        }
    }
}

TEST_P(XFileTest, SaveAndLoadThroughFiles) {
    const ComPtr<ID3DXMesh> quads = ThreeQuads();
    char texture[] = "wall.png";
    D3DXMATERIAL materials[3]{};
    materials[1].pTextureFilename = texture;
    // A name in memory's code page: the file on disk has its UTF-8 name.
    const std::string file = FileSystemName(Folder) + "/m\xF6" "bel.x";
    {
        std::ofstream old(FileSystemPath(file));
        old << "the file before";
    }
    ASSERT_EQ(D3DXSaveMeshToXA(file.c_str(), quads.Get(), nullptr, materials, nullptr, 3, D3DXF_FILEFORMAT_TEXT),
              D3D_OK);
    EXPECT_TRUE(fs::exists(Folder / "m\xC3\xB6" "bel.x"));
    ComPtr<ID3DXMesh> loaded;
    ComPtr<ID3DXBuffer> buffer;
    DWORD count = 0;
    ASSERT_EQ(D3DXLoadMeshFromXA(file.c_str(), D3DXMESH_MANAGED, Device.Get(), nullptr, buffer.ReleaseAndGetAddressOf(),
                                 nullptr, &count, loaded.ReleaseAndGetAddressOf()),
              D3D_OK)
        << XFileLastError();
    EXPECT_EQ(loaded->GetNumFaces(), 6u);
    EXPECT_EQ(count, 3u);
    const auto* entries = static_cast<const D3DXMATERIAL*>(buffer->GetBufferPointer());
    EXPECT_EQ(entries[0].pTextureFilename, nullptr);
    EXPECT_STREQ(entries[1].pTextureFilename, "wall.png");
    DWORD subsets = 0;
    loaded->GetAttributeTable(nullptr, &subsets);
    EXPECT_EQ(subsets, 3u);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 1);

    // A folder that does not exist, and a read-only one: the old file stays as it was.
    const std::string missing = (Folder / "none" / "m.x").string();
    EXPECT_EQ(D3DXSaveMeshToXA(missing.c_str(), quads.Get(), nullptr, nullptr, nullptr, 0, D3DXF_FILEFORMAT_TEXT),
              E_FAIL);
    if (::geteuid() != 0) {
        fs::permissions(Folder, fs::perms::owner_read | fs::perms::owner_exec);
        const std::size_t before = fs::file_size(FileSystemPath(file));
        EXPECT_EQ(D3DXSaveMeshToXA(file.c_str(), Box().Get(), nullptr, nullptr, nullptr, 0, D3DXF_FILEFORMAT_BINARY),
                  E_FAIL);
        EXPECT_EQ(fs::file_size(FileSystemPath(file)), before);
    }
    EXPECT_EQ(D3DXSaveMeshToXA(file.c_str(), nullptr, nullptr, nullptr, nullptr, 0, D3DXF_FILEFORMAT_TEXT),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXLoadMeshFromXA(missing.c_str(), 0, Device.Get(), nullptr, nullptr, nullptr, nullptr,
                                 loaded.ReleaseAndGetAddressOf()),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(loaded, nullptr);
}

TEST_P(XFileTest, HostileFilesFailWithAReason) {
    const ComPtr<ID3DXMesh> box = Box();
    const std::string binary = Saved(box.Get(), D3DXF_FILEFORMAT_BINARY);
    const std::string text = Saved(box.Get(), D3DXF_FILEFORMAT_TEXT);
    std::string badBlock = Saved(box.Get(), D3DXF_FILEFORMAT_COMPRESSED);
    // The first block's stored size: far beyond the file.
    const std::uint16_t huge = 0x7FF0;
    std::memcpy(&badBlock[22], &huge, 2);
    std::string shortBlock = Saved(box.Get(), D3DXF_FILEFORMAT_COMPRESSED);
    const std::uint16_t tiny = 3;
    std::memcpy(&shortBlock[22], &tiny, 2);
    // A text mesh claiming 10^9 faces after its vertices.
    std::string manyFaces = text;
    const std::size_t faces = manyFaces.find("\n 12;\n");
    ASSERT_NE(faces, std::string::npos);
    manyFaces.replace(faces, 6, "\n 1000000000;\n");
    std::string manyVertices = text;
    manyVertices.replace(manyVertices.find(" 24;"), 4, " 4000000000;");
    // A face whose fourth number reads as the next face's count of corners, 0:
    // the triangulation must never see a face without corners.
    const std::string cornerless = "xof 0303txt 0032\nMesh {\n 4;\n 0;0;0;,\n 1;0;0;,\n 1;1;0;,\n 0;1;0;;\n"
                                   " 3;\n 3;0,1,2,0;\n 3;0,2,3;;\n}\n";
    std::string deep = "xof 0303txt 0032\n";
    for (int i = 0; i < 10000; ++i) deep += "Frame {\n";
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Reason;  // a part of the reason
    } cases[] = {
        {"truncated binary", binary.substr(0, binary.size() / 2), "past the end"},
        {"truncated text", text.substr(0, 60), "shorter than its vertices need"},
        {"compressed block too long", badBlock, "bad length"},
        {"compressed block too short", shortBlock, "corrupt"},
        {"10^9 faces", manyFaces, "too many faces"},
        {"4*10^9 vertices", manyVertices, "too many vertices"},
        {"frames nested 10000 deep", deep, "too deep"},
        {"a face with more corners than it declares", cornerless, "has no corners"},
        {"no X file", "not an x file at all", "not an X file"},
        {"header only", "xof 0303bin 0032", "no mesh"},
        {"a mesh without its body", "xof 0303txt 0032 Mesh {", "a number is missing"},
        {"unknown format", "xof 0303abc 0032Mesh", "unknown format"},
    };
    for (const auto& c : cases) EXPECT_THAT(Refusal(c.Bytes), ::testing::HasSubstr(c.Reason)) << c.Name;
    EXPECT_EQ(Refusal(binary), "");
}

// assimp's time grows with a file's frames and objects, and with its meshes times its
// materials: a compressed file of 200,000 small frames (523 KB) loaded for a minute.
// The counts are checked before assimp sees the file; files within them still load.
TEST_P(XFileTest, FilesOfTooManyFramesObjectsOrMaterialMeshesAreRefusedBeforeTheyAreRead) {
    const auto packed = [](const std::string& Body) {
        std::string file = detail::xfile::kHeaderTextCompressed;
        EXPECT_TRUE(detail::xfile::Compress("\n" + Body, file));
        return file;
    };
    const std::string mesh = "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n";
    const std::string materialMesh =
        "Frame { Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; 0;; "
        "Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } } }\n";
    std::string frames, objects, materialMeshes, fewMaterialMeshes;
    for (int i = 0; i < 200000; ++i) frames += "Frame {}\n";
    frames += "Frame {" + mesh + "}\n";
    for (int i = 0; i < 50000; ++i) {
        objects += "Frame {";
        for (int k = 0; k < 21; ++k) objects += " X {}";
        objects += " }\n";
    }
    objects += mesh;
    for (int i = 0; i < 5000; ++i) materialMeshes += materialMesh;
    for (int i = 0; i < 1000; ++i) fewMaterialMeshes += materialMesh;
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Reason;
    } cases[] = {
        {"200,000 frames", packed(frames), "too many frames"},
        {"50,000 frames of 21 objects each", packed(objects), "too many objects"},
        {"5,000 meshes with a material each", packed(materialMeshes), "too many meshes with too many materials"},
    };
    for (const auto& c : cases) {
        EXPECT_LT(c.Bytes.size(), 1u << 20) << c.Name;
        EXPECT_THAT(Refusal(c.Bytes), ::testing::HasSubstr(c.Reason)) << c.Name;
    }
    EXPECT_EQ(Read(packed(fewMaterialMeshes)).Attributes.size(), 1000u);
}

// The program reads .x files in the mesh decoder helper: the geometry comes back
// as assimp made it there, a refused file with the reason the reader gave, and names
// that are no regular file are refused unread.
TEST_P(XFileTest, TheMeshDecoderHelperReadsFilesAsTheReaderDoes) {
    const ComPtr<ID3DXMesh> quads = ThreeQuads();
    char texture[] = "wall.png";
    D3DXMATERIAL materials[3]{};
    materials[2].pTextureFilename = texture;
    const auto put = [&](const std::string& Name, const std::string& Bytes) {
        const std::string path = (Folder / Name).string();
        std::ofstream(path, std::ios::binary) << Bytes;
        return path;
    };
    for (const XFileFormatCase& format : kXFileFormats) {
        SCOPED_TRACE(format.Header);
        const std::string bytes = Saved(quads.Get(), format.Format, materials, 3);
        const XFileGeometry expected = Read(bytes);
        XFileGeometry geometry;
        std::string reason;
        ASSERT_TRUE(DecodeXFile(put("quads.x", bytes), geometry, reason)) << reason;
        EXPECT_EQ(geometry.Positions, expected.Positions);
        EXPECT_EQ(geometry.Normals, expected.Normals);
        EXPECT_EQ(geometry.TexCoords, expected.TexCoords);
        EXPECT_EQ(geometry.Indices, expected.Indices);
        EXPECT_EQ(geometry.Attributes, expected.Attributes);
        EXPECT_EQ(geometry.Materials.TextureFileNames, expected.Materials.TextureFileNames);
        ASSERT_EQ(geometry.Materials.Materials.size(), 3u);
    }
    std::string frames;
    for (int i = 0; i < 200000; ++i) frames += "Frame {}\n";
    frames += "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n";
    std::string packed = detail::xfile::kHeaderTextCompressed;
    ASSERT_TRUE(detail::xfile::Compress("\n" + frames, packed));
    const std::string fifo = (Folder / "fifo.x").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string File;
        const char* Reason;
    } refused[] = {
        {put("frames.x", packed), "too many frames"},
        {put("text.x", "not an x file at all"), "not an X file"},
        {(Folder / "missing.x").string(), "the file does not exist"},
        {fifo, "it is not a regular file"},
        {Folder.string(), "it is not a regular file"},
    };
    for (const auto& c : refused) {
        XFileGeometry geometry;
        std::string reason;
        EXPECT_FALSE(DecodeXFile(c.File, geometry, reason)) << c.File;
        EXPECT_THAT(reason, ::testing::HasSubstr(c.Reason)) << c.File;
        EXPECT_TRUE(geometry.Attributes.empty());
    }
}

// A text mesh of 4,000 triangles whose every vertex lies at height Z (1 or
// 2): the two files are of one length, byte for byte alike but for the
// heights.
std::string FlatMesh(int Z) {
    constexpr int KTriangles = 4000;
    std::string text = "xof 0303txt 0032\nMesh {\n" + std::to_string(KTriangles * 3) + ";\n";
    for (int t = 0; t < KTriangles; ++t)
        for (int v = 0; v < 3; ++v) {
            char line[64];
            std::snprintf(line, sizeof line, "%d.000000;%d.000000;%d.000000;%s\n", t % 100, v, Z,
                          t == KTriangles - 1 && v == 2 ? ";" : ",");
            text += line;
        }
    text += std::to_string(KTriangles) + ";\n";
    for (int t = 0; t < KTriangles; ++t)
        text += "3;" + std::to_string(t * 3) + "," + std::to_string(t * 3 + 1) + "," + std::to_string(t * 3 + 2) +
                (t == KTriangles - 1 ? ";;\n" : ";,\n");
    return text + "}\n";
}

// The mesh decoder read the file once and never looked at it again: with the
// file saved over in pieces while meshes were read, some answers were meshes
// whose vertices came from both files. What the decoder runs on its
// descriptor, with the file changed after the first piece of the read: the
// new mesh whole (read anew), or the refusal when it changed again.
TEST_P(XFileTest, AMeshSavedOverWhileItIsReadIsOneMeshOrRefused) {
    const std::string one = FlatMesh(1), two = FlatMesh(2);
    ASSERT_EQ(one.size(), two.size());
    ASSERT_GT(one.size(), 3u * 65536);  // read in pieces
    const std::string path = (Folder / "changing.x").string();
    static std::function<void()> change;
    ::zarn::detail::GWholeReadStep.store([](int, std::uint64_t Offset) {
        if (change && Offset == 65536) change();
    });
    const auto saveOver = [&](const std::string& Bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(::write(fd, Bytes.data(), Bytes.size()), ssize_t(Bytes.size()));
        ::close(fd);
    };
    struct Case {
        const char* Name;
        int Changes;           // in how many reads the file changes after the first piece
        std::string After;     // what it is changed to
        float Z;               // of every vertex; 0: refused
        const char* Reason;    // of the refusal
    } cases[] = {
        {"unchanged", 0, two, 1, ""},
        {"saved over once", 1, two, 2, ""},
        {"saved over in every read", 9, two, 0, KFileChangedText},
        {"cut short once", 1, one.substr(0, 70000), 0, "a number is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        saveOver(one);
        int left = c.Changes;
        bool toTwo = true;
        change = [&] {
            if (left-- <= 0) return;
            saveOver(c.After.size() == two.size() ? (toTwo ? two : one) : c.After);
            toTwo = !toTwo;
        };
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        XFileGeometry geometry;
        std::string reason;
        const bool read = ReadXFileDescriptor(fd, geometry, reason);
        ::close(fd);
        change = nullptr;
        if (c.Z == 0) {
            EXPECT_FALSE(read);
            EXPECT_THAT(reason, ::testing::HasSubstr(c.Reason));
            EXPECT_TRUE(geometry.Positions.empty());
            continue;
        }
        ASSERT_TRUE(read) << reason;
        std::size_t other = 0;
        for (std::size_t v = 2; v < geometry.Positions.size(); v += 3) other += geometry.Positions[v] != c.Z;
        EXPECT_EQ(other, 0u) << "of " << geometry.Positions.size() / 3 << " vertices";
        EXPECT_EQ(geometry.Positions.size(), 3u * 300);  // the vertices that differ
    }
    ::zarn::detail::GWholeReadStep.store(nullptr);
}

// A read nobody wants any more (its mesh dropped while the read waited for the
// loader) gives up without asking the mesh decoder; one whose token is kept reads.
TEST_P(XFileTest, AnAbandonedReadGivesUpBeforeTheDecoderIsAsked) {
    const std::string file = (Folder / "box.x").string();
    std::ofstream(file, std::ios::binary) << Saved(Box().Get(), D3DXF_FILEFORMAT_TEXT);
    TKHelperAbandon abandoned;
    abandoned.Abandon();
    XFileGeometry geometry;
    std::string reason;
    EXPECT_FALSE(DecodeXFile(file, geometry, reason, &abandoned));
    EXPECT_EQ(reason, "the load was abandoned");
    EXPECT_TRUE(geometry.Attributes.empty());
    TKHelperAbandon kept;
    ASSERT_TRUE(DecodeXFile(file, geometry, reason, &kept)) << reason;
    EXPECT_EQ(geometry.Attributes.size(), 12u);
}

}  // namespace
}  // namespace zarn::ex9
