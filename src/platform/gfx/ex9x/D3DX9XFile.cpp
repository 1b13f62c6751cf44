#include "platform/gfx/ex9x/D3DX9XFile.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/detail/VertexFormat.h"
#include "platform/gfx/ex9x/detail/XFileFormat.h"
#include "utils/FileUtils.h"

namespace zarn::ex9 {

namespace {

using namespace detail::xfile;

// One data object's members as text or as binary tokens. The text form follows the
// file format's separators: members end with ';', array elements are separated by ','
// and a structure member ends with its own ';' after its fields' ones.
class XOutput {
public:
    explicit XOutput(bool Text) : FText(Text) {}

    void Begin(const char* Name) {
        if (FText) {
            Indent();
            FOut += Name;
            FOut += " {\n";
        } else {
            Token(kTokenName);
            Dword(DWORD(std::strlen(Name)));
            FOut += Name;
            Token(kTokenOpenBrace);
        }
        ++FDepth;
    }
    void End() {
        --FDepth;
        if (FText) {
            Indent();
            FOut += "}\n";
        } else {
            Token(kTokenCloseBrace);
        }
    }
    // A DWORD member.
    void Count(DWORD Value) { Ints(&Value, 1, 1); }
    // An array of Count structures of Fields DWORDs (Fields 1: an array of DWORDs).
    void Ints(const DWORD* Values, std::size_t Count, std::size_t Fields) {
        if (!FText) {
            IntList(Values, Count * Fields);
            return;
        }
        Indent();
        if (Count == 0) FOut += ";";
        for (std::size_t i = 0; i < Count; ++i) {
            for (std::size_t f = 0; f < Fields; ++f) {
                AppendInt(Values[i * Fields + f]);
                if (Fields > 1) FOut += ';';
            }
            FOut += i + 1 < Count ? ",\n" : ";\n";
            if (i + 1 < Count) Indent();
        }
        if (Count == 0) FOut += "\n";
    }
    // An array of Count structures of Fields floats; a single structure (Count 1 and
    // Array false) is a structure member.
    void Floats(const float* Values, std::size_t Count, std::size_t Fields, bool Array = true) {
        if (!FText) {
            Token(kTokenFloatList);
            Dword(DWORD(Count * Fields));
            for (std::size_t i = 0; i < Count * Fields; ++i) Float(Values[i]);
            return;
        }
        Indent();
        if (Count == 0) FOut += ";\n";
        for (std::size_t i = 0; i < Count; ++i) {
            for (std::size_t f = 0; f < Fields; ++f) {
                AppendFloat(Values[i * Fields + f]);
                FOut += ';';
            }
            if (!Array || (Fields == 1 && Count == 1)) {
                FOut += Fields > 1 ? ";\n" : "\n";
            } else {
                FOut += i + 1 < Count ? ",\n" : ";\n";
                if (i + 1 < Count) Indent();
            }
        }
    }
    // Faces of three indices each: "3;a,b,c;".
    void Faces(const std::vector<DWORD>& Indices) {
        const std::size_t faces = Indices.size() / 3;
        if (!FText) {
            std::vector<DWORD> list;
            list.reserve(faces * 4);
            for (std::size_t f = 0; f < faces; ++f)
                list.insert(list.end(), {3, Indices[3 * f], Indices[3 * f + 1], Indices[3 * f + 2]});
            IntList(list.data(), list.size());
            return;
        }
        Indent();
        if (faces == 0) FOut += ";\n";
        for (std::size_t f = 0; f < faces; ++f) {
            FOut += "3;";
            for (int k = 0; k < 3; ++k) {
                AppendInt(Indices[3 * f + k]);
                FOut += k < 2 ? ',' : ';';
            }
            FOut += f + 1 < faces ? ",\n" : ";\n";
            if (f + 1 < faces) Indent();
        }
    }
    void String(const std::string& Value) {
        if (FText) {
            Indent();
            FOut += '"';
            // The text form has no escapes: a quote would end the string early.
            for (char c : Value) FOut += c == '"' ? '\'' : c;
            FOut += "\";\n";
        } else {
            Token(kTokenString);
            Dword(DWORD(Value.size()));
            FOut += Value;
            Token(kTokenSemicolon);
        }
    }

    std::string& Bytes() { return FOut; }

private:
    void Indent() { FOut.append(std::size_t(FDepth), ' '); }
    void Token(WORD T) { FOut.append(reinterpret_cast<const char*>(&T), 2); }
    void Dword(DWORD V) { FOut.append(reinterpret_cast<const char*>(&V), 4); }
    void Float(float V) { FOut.append(reinterpret_cast<const char*>(&V), 4); }
    void IntList(const DWORD* Values, std::size_t Count) {
        Token(kTokenIntegerList);
        Dword(DWORD(Count));
        FOut.append(reinterpret_cast<const char*>(Values), Count * 4);
    }
    void AppendInt(DWORD V) {
        char buffer[16];
        FOut.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, V).ptr);
    }
    // The shortest text that reads back as the same float, always with a decimal point
    // or an exponent: some readers take "2,0" in a list for the number 2.0.
    void AppendFloat(float V) {
        char buffer[48];
        char* end = std::to_chars(buffer, buffer + sizeof buffer, V).ptr;
        FOut.append(buffer, std::size_t(end - buffer));
        if (std::isfinite(V) && std::find_if(buffer, end, [](char c) { return c == '.' || c == 'e'; }) == end)
            FOut += ".0";
    }

    const bool FText;
    int FDepth = 0;
    std::string FOut;
};

// The mesh's arrays, read under their locks.
struct MeshArrays {
    std::vector<D3DVERTEXELEMENT9> Elements;
    DWORD Stride = 0;
    std::vector<BYTE> Vertices;
    std::vector<DWORD> Indices;
    std::vector<DWORD> Attributes;
};

bool ReadMeshArrays(ID3DXMesh* Mesh, MeshArrays& Out) {
    D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
    if (FAILED(Mesh->GetDeclaration(declaration))) return false;
    for (const D3DVERTEXELEMENT9* e = declaration; e->Stream != 0xFF; ++e)
        if (e->Stream == 0) Out.Elements.push_back(*e);
    Out.Stride = Mesh->GetNumBytesPerVertex();
    const DWORD vertices = Mesh->GetNumVertices(), faces = Mesh->GetNumFaces();
    void* data = nullptr;
    if (FAILED(Mesh->LockVertexBuffer(D3DLOCK_READONLY, &data))) return false;
    Out.Vertices.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + std::size_t(vertices) * Out.Stride);
    Mesh->UnlockVertexBuffer();
    if (FAILED(Mesh->LockIndexBuffer(D3DLOCK_READONLY, &data))) return false;
    Out.Indices.resize(std::size_t(faces) * 3);
    if (Mesh->GetOptions() & D3DXMESH_32BIT)
        std::memcpy(Out.Indices.data(), data, Out.Indices.size() * 4);
    else
        std::copy_n(static_cast<const WORD*>(data), Out.Indices.size(), Out.Indices.begin());
    Mesh->UnlockIndexBuffer();
    DWORD* attributes = nullptr;
    if (FAILED(Mesh->LockAttributeBuffer(D3DLOCK_READONLY, &attributes))) return false;
    Out.Attributes.assign(attributes, attributes + faces);
    Mesh->UnlockAttributeBuffer();
    return true;
}

const D3DVERTEXELEMENT9* FindElement(const MeshArrays& Mesh, BYTE Usage, BYTE Index) {
    for (const D3DVERTEXELEMENT9& e : Mesh.Elements)
        if (e.Usage == Usage && e.UsageIndex == Index) return &e;
    return nullptr;
}

// Components (up to Components) of a float element of every vertex; absent or
// non-float elements give no values.
std::vector<float> ElementFloats(const MeshArrays& Mesh, const D3DVERTEXELEMENT9* E, std::size_t Components) {
    std::vector<float> out;
    if (!E || E->Type > D3DDECLTYPE_FLOAT4 || std::size_t(E->Type) + 1 < Components) return out;
    const std::size_t count = Mesh.Stride ? Mesh.Vertices.size() / Mesh.Stride : 0;
    out.resize(count * Components);
    for (std::size_t v = 0; v < count; ++v)
        std::memcpy(&out[v * Components], &Mesh.Vertices[v * Mesh.Stride + E->Offset], Components * 4);
    return out;
}

void WriteMaterial(XOutput& Out, const D3DMATERIAL9& M, const char* Texture) {
    Out.Begin("Material");
    const float face[4] = {M.Diffuse.r, M.Diffuse.g, M.Diffuse.b, M.Diffuse.a};
    const float specular[3] = {M.Specular.r, M.Specular.g, M.Specular.b};
    const float emissive[3] = {M.Emissive.r, M.Emissive.g, M.Emissive.b};
    Out.Floats(face, 1, 4, false);
    Out.Floats(&M.Power, 1, 1, false);
    Out.Floats(specular, 1, 3, false);
    Out.Floats(emissive, 1, 3, false);
    if (Texture && *Texture) {
        Out.Begin("TextureFilename");
        Out.String(Texture);
        Out.End();
    }
    Out.End();
}

std::string MeshBody(const MeshArrays& Mesh, const D3DXMATERIAL* Materials, DWORD NumMaterials, bool Text) {
    XOutput out(Text);
    const DWORD vertices = Mesh.Stride ? DWORD(Mesh.Vertices.size() / Mesh.Stride) : 0;
    const D3DVERTEXELEMENT9* position = FindElement(Mesh, D3DDECLUSAGE_POSITION, 0);
    const D3DVERTEXELEMENT9* normal = FindElement(Mesh, D3DDECLUSAGE_NORMAL, 0);
    const D3DVERTEXELEMENT9* texture = FindElement(Mesh, D3DDECLUSAGE_TEXCOORD, 0);
    std::vector<float> positions = ElementFloats(Mesh, position, 3);
    if (positions.empty()) positions.assign(std::size_t(vertices) * 3, 0.0f);
    out.Begin("Mesh");
    out.Count(vertices);
    out.Floats(positions.data(), vertices, 3);
    out.Count(DWORD(Mesh.Indices.size() / 3));
    out.Faces(Mesh.Indices);
    const std::vector<float> normals = ElementFloats(Mesh, normal, 3);
    if (!normals.empty()) {
        out.Begin("MeshNormals");
        out.Count(vertices);
        out.Floats(normals.data(), vertices, 3);
        out.Count(DWORD(Mesh.Indices.size() / 3));
        out.Faces(Mesh.Indices);
        out.End();
    }
    const std::vector<float> uvs = ElementFloats(Mesh, texture, 2);
    if (!uvs.empty()) {
        out.Begin("MeshTextureCoords");
        out.Count(vertices);
        out.Floats(uvs.data(), vertices, 2);
        out.End();
    }
    const DWORD highest = Mesh.Attributes.empty() ? 0 : *std::max_element(Mesh.Attributes.begin(), Mesh.Attributes.end());
    if (NumMaterials > 0 || highest > 0) {
        // Every attribute keeps its subset: attributes beyond the given materials get a
        // plain white one.
        const DWORD count = std::max<DWORD>(NumMaterials, highest + 1);
        out.Begin("MeshMaterialList");
        out.Count(count);
        out.Count(DWORD(Mesh.Attributes.size()));
        out.Ints(Mesh.Attributes.data(), Mesh.Attributes.size(), 1);
        D3DMATERIAL9 white{};
        white.Diffuse = {1, 1, 1, 1};
        for (DWORD m = 0; m < count; ++m) {
            if (m < NumMaterials && Materials)
                WriteMaterial(out, Materials[m].MatD3D, Materials[m].pTextureFilename);
            else
                WriteMaterial(out, white, nullptr);
        }
        out.End();
    }
    // The elements the objects above do not carry, DWORD by DWORD per vertex.
    std::vector<DWORD> declared;
    std::size_t dwordsPerVertex = 0;
    std::vector<const D3DVERTEXELEMENT9*> further;
    for (const D3DVERTEXELEMENT9& e : Mesh.Elements) {
        if (&e == position || &e == normal || &e == texture) continue;
        const UINT size = detail::DeclTypeSize(e.Type);
        if (size == 0) continue;
        further.push_back(&e);
        declared.insert(declared.end(), {DWORD(e.Type), DWORD(e.Method), DWORD(e.Usage), DWORD(e.UsageIndex)});
        dwordsPerVertex += (size + 3) / 4;
    }
    if (!further.empty()) {
        std::vector<DWORD> data(dwordsPerVertex * vertices, 0);
        std::size_t at = 0;
        for (DWORD v = 0; v < vertices; ++v)
            for (const D3DVERTEXELEMENT9* e : further) {
                std::memcpy(&data[at], &Mesh.Vertices[std::size_t(v) * Mesh.Stride + e->Offset],
                            detail::DeclTypeSize(e->Type));
                at += (detail::DeclTypeSize(e->Type) + 3) / 4;
            }
        out.Begin("DeclData");
        out.Count(DWORD(further.size()));
        out.Ints(declared.data(), further.size(), 4);
        out.Count(DWORD(data.size()));
        out.Ints(data.data(), data.size(), 1);
        out.End();
    }
    out.End();
    return std::move(out.Bytes());
}

}  // namespace

// The compressed form: the size of the whole uncompressed file, then blocks of at most
// kCompressedBlock bytes, each its uncompressed size, its stored size (the "CK" mark
// included), "CK" and the block deflated on its own.
bool detail::xfile::Compress(const std::string& Body, std::string& Out) {
    const auto word = [&](std::uint16_t V) { Out.append(reinterpret_cast<const char*>(&V), 2); };
    const std::uint32_t total = std::uint32_t(Body.size() + kHeaderSize);
    Out.append(reinterpret_cast<const char*>(&total), 4);
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    std::vector<Bytef> block;
    bool ok = true;
    for (std::size_t at = 0; ok && at < Body.size(); at += kCompressedBlock) {
        const std::size_t size = std::min(kCompressedBlock, Body.size() - at);
        block.resize(deflateBound(&stream, uLong(size)));
        deflateReset(&stream);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Body.data() + at));
        stream.avail_in = uInt(size);
        stream.next_out = block.data();
        stream.avail_out = uInt(block.size());
        ok = deflate(&stream, Z_FINISH) == Z_STREAM_END;
        const std::size_t stored = block.size() - stream.avail_out + 2;
        ok = ok && stored < kCompressedBlockLimit;
        if (!ok) break;
        word(std::uint16_t(size));
        word(std::uint16_t(stored));
        Out += "CK";
        Out.append(reinterpret_cast<const char*>(block.data()), stored - 2);
    }
    deflateEnd(&stream);
    return ok;
}

HRESULT SaveMeshToXInMemory(ID3DXMesh* pMesh, const D3DXMATERIAL* pMaterials, DWORD NumMaterials, DWORD Format,
                            std::string& Out) {
    Out.clear();
    if (!pMesh || Format > (D3DXF_FILEFORMAT_TEXT | D3DXF_FILEFORMAT_COMPRESSED)) return D3DERR_INVALIDCALL;
    try {
        MeshArrays mesh;
        if (!ReadMeshArrays(pMesh, mesh)) return E_FAIL;
        const bool text = Format & D3DXF_FILEFORMAT_TEXT, compressed = Format & D3DXF_FILEFORMAT_COMPRESSED;
        Out = compressed ? (text ? kHeaderTextCompressed : kHeaderBinaryCompressed) : (text ? kHeaderText : kHeaderBinary);
        const std::string body = (text ? "\n" : "") + MeshBody(mesh, pMaterials, NumMaterials, text);
        if (!compressed) {
            Out += body;
        } else if (!Compress(body, Out)) {
            Out.clear();
            return E_FAIL;
        }
        return D3D_OK;
    } catch (const std::bad_alloc&) {
        Out.clear();
        return E_OUTOFMEMORY;
    }
}

HRESULT D3DXSaveMeshToXA(const char* pFilename, ID3DXMesh* pMesh, const DWORD*, const D3DXMATERIAL* pMaterials,
                         const D3DXEFFECTINSTANCE*, DWORD NumMaterials, DWORD Format) {
    if (!pFilename || !*pFilename) return D3DERR_INVALIDCALL;
    std::string bytes;
    const HRESULT hr = SaveMeshToXInMemory(pMesh, pMaterials, NumMaterials, Format, bytes);
    if (FAILED(hr)) return hr;
    try {
        ReplaceFileWithString(bytes, pFilename, ReplacedFileMode(pFilename));
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return D3D_OK;
}

}  // namespace zarn::ex9
