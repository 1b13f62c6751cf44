// ex9x .x mesh files: writing a mesh as text, binary or compressed binary, and loading
// one back (through assimp) as a mesh with its materials.
//
// Written files hold one top-level Mesh: positions and faces, MeshNormals (normal 0),
// MeshTextureCoords (the first two components of texture set 0), a MeshMaterialList
// when there are materials or more than one attribute, and a DeclData with every
// further vertex element. Compressed files are the binary form cut in 32 KiB blocks,
// each deflated on its own ("CK" blocks).
//
// Loading merges every mesh of the file into one mesh whose attribute is the
// material index; faces are triangulated and vertices re-indexed, so vertex counts
// differ from what was written while faces, subsets and bounds stay.
//
// Any thread: no device call is made except creating the loaded mesh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9x/D3DX9Mesh.h"

namespace zarn {
class TKHelperAbandon;
}

namespace zarn::ex9 {

// File formats; COMPRESSED may be combined with TEXT (the compressed text form).
constexpr DWORD D3DXF_FILEFORMAT_BINARY = 0;
constexpr DWORD D3DXF_FILEFORMAT_TEXT = 1;
constexpr DWORD D3DXF_FILEFORMAT_COMPRESSED = 2;

struct D3DXMATERIAL {
    D3DMATERIAL9 MatD3D;
    char* pTextureFilename;  // null: no texture
};

// Effect instances are not written or read here; the parameter is kept for callers.
struct D3DXEFFECTINSTANCE;

// The file's bytes. D3DERR_INVALIDCALL without a mesh, E_FAIL when it cannot be read.
HRESULT SaveMeshToXInMemory(ID3DXMesh* pMesh, const D3DXMATERIAL* pMaterials, DWORD NumMaterials, DWORD Format,
                            std::string& Out);
// Writes the file in one step (a new file beside it takes the name on success, so a
// failed write leaves an existing file whole). Adjacency and effect instances are
// ignored. E_FAIL when the file cannot be written.
HRESULT D3DXSaveMeshToXA(const char* pFilename, ID3DXMesh* pMesh, const DWORD* pAdjacency,
                         const D3DXMATERIAL* pMaterials, const D3DXEFFECTINSTANCE* pEffectInstances,
                         DWORD NumMaterials, DWORD Format);

// The most faces and vertices a loaded file may hold; larger files are refused before
// anything of their size is allocated.
constexpr std::size_t kXFileMaxFaces = 4u << 20;
constexpr std::size_t kXFileMaxVertices = 4u << 20;
// The largest file (after decompression) that is read.
constexpr std::size_t kXFileMaxBytes = 256u << 20;

// What a load gives besides the mesh: one entry per material (its texture file name,
// empty without one), in the order of the file.
struct XFileMaterials {
    std::vector<D3DMATERIAL9> Materials;
    std::vector<std::string> TextureFileNames;
};

// A mesh in CPU arrays, as the loader builds it before any device is involved:
// positions, normals and one texture coordinate set per vertex, three indices and one
// attribute (material index) per face.
struct XFileGeometry {
    std::vector<float> Positions;  // 3 per vertex
    std::vector<float> Normals;    // 3 per vertex
    std::vector<float> TexCoords;  // 2 per vertex
    std::vector<DWORD> Indices;    // 3 per face
    std::vector<DWORD> Attributes;
    XFileMaterials Materials;
    // Sorted by attribute (SortXFileGeometry): Table holds each attribute's faces and vertices.
    bool Sorted = false;
    std::vector<D3DXATTRIBUTERANGE> Table;
};
// Orders the faces by attribute and numbers the vertices in the order those faces use
// them (a vertex used under several attributes once for each), with the ranges in
// Table: what the mesh's attribute sort would do, here on the arrays, so that it runs
// wherever the geometry is decoded (beside the frame for background loads).
void SortXFileGeometry(XFileGeometry& Geometry);

// Reads a .x file's bytes into Geometry. False with Reason on any failure (a file
// that is not .x, truncated, corrupt, above the limits, or without faces).
bool ReadXFileGeometry(const void* Data, std::size_t Size, XFileGeometry& Geometry, std::string& Reason);
// The same for the whole regular file open at Fd, read through that
// descriptor alone (ReadWholeDescriptor: a file that changed while it was
// read is read anew once, then refused with "the file changed while it was
// read"). What the mesh decoder helper runs on the descriptor it is given.
bool ReadXFileDescriptor(int Fd, XFileGeometry& Geometry, std::string& Reason);
// Reads the .x file FileName into Geometry in the mesh decoder helper
// (zarn-meshdecoder beside the program): assimp runs there, within
// KMeshDecoderLimits, so a file that crashes it, spins or takes all memory is
// refused with the reason ("the mesh decoder crashed (signal 11)") and the
// program goes on. Refused at once, unread: a missing file, no regular file,
// one above kXFileMaxBytes. False with Reason on any failure. Any thread.
// Abandon (may be null): another thread may end the decoding with it (the call
// then fails at once, and the helper is not asked when it was abandoned before).
bool DecodeXFile(const std::string& FileName, XFileGeometry& Geometry, std::string& Reason,
                 TKHelperAbandon* Abandon = nullptr);
// For tests: Hook runs on the decoding thread as each file's decoding starts,
// before the file is opened and the mesh decoder asked (empty: none).
void SetXFileDecodeHook(std::function<void()> Hook);
// What one file may cost the mesh decoder: address space beyond the helper's own,
// processor seconds, and the seconds the caller waits.
constexpr std::uint64_t kMeshDecoderMemoryBytes = std::uint64_t(2) << 30;
constexpr std::uint32_t kMeshDecoderCpuSeconds = 60;
constexpr std::uint32_t kMeshDecoderCallSeconds = 120;
// The text of the last failure of D3DXLoadMeshFromXA on this thread.
std::string XFileLastError();

// Loads a file: the mesh (FVF XYZ | NORMAL | TEX1, 32-bit indices when needed) with its
// attribute table, and the materials. Adjacency and effect instances are not produced
// (their out-parameters must be null); ppMaterials receives an ID3DXBuffer of
// D3DXMATERIAL whose texture names point into the same buffer.
HRESULT D3DXLoadMeshFromXA(const char* pFilename, DWORD Options, IDirect3DDevice9* pD3DDevice,
                           ID3DXBuffer** ppAdjacency, ID3DXBuffer** ppMaterials, ID3DXBuffer** ppEffectInstances,
                           DWORD* pNumMaterials, ID3DXMesh** ppMesh);
// The mesh of Geometry on a device (what the loader's last step does): copies of the
// arrays and the attribute table, the geometry sorted first unless it is.
HRESULT CreateMeshFromXFileGeometry(const XFileGeometry& Geometry, DWORD Options, IDirect3DDevice9* pD3DDevice,
                                    ID3DXMesh** ppMesh);

}  // namespace zarn::ex9
