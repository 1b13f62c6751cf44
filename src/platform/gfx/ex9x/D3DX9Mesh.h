// ex9x meshes: vertex declarations and flexible vertex formats, and the mesh object.
//
// A mesh keeps its vertices, its indices (16 or 32 bits, three per triangle), one
// attribute id per face and its attribute table in CPU memory; that copy is the
// mesh. The ex9 vertex and index buffers it draws from are made on its device the
// first time they are needed and written again only after an unlock of the
// vertices or indices, so drawing a mesh whose content stays the same uploads
// nothing. DrawSubset is plain ex9 calls (stream, indices, FVF or declaration,
// DrawIndexedPrimitive), which the fake backend records like any other draw.
//
// Writes go through LockVertexBuffer, LockIndexBuffer and LockAttributeBuffer; the
// buffers GetVertexBuffer and GetIndexBuffer hand out are for drawing and reading.
//
// GUI thread (the device's), like every ex9 object; reference counting works from
// any thread.
#pragma once

#include <vector>

#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9x/D3DX9Math.h"

namespace zarn::ex9 {

// Mesh options.
constexpr DWORD D3DXMESH_32BIT = 0x001;
constexpr DWORD D3DXMESH_DONOTCLIP = 0x002;
constexpr DWORD D3DXMESH_POINTS = 0x004;
constexpr DWORD D3DXMESH_RTPATCHES = 0x008;
constexpr DWORD D3DXMESH_NPATCHES = 0x4000;
constexpr DWORD D3DXMESH_VB_SYSTEMMEM = 0x010;
constexpr DWORD D3DXMESH_VB_MANAGED = 0x020;
constexpr DWORD D3DXMESH_VB_WRITEONLY = 0x040;
constexpr DWORD D3DXMESH_VB_DYNAMIC = 0x080;
constexpr DWORD D3DXMESH_VB_SOFTWAREPROCESSING = 0x8000;
constexpr DWORD D3DXMESH_IB_SYSTEMMEM = 0x100;
constexpr DWORD D3DXMESH_IB_MANAGED = 0x200;
constexpr DWORD D3DXMESH_IB_WRITEONLY = 0x400;
constexpr DWORD D3DXMESH_IB_DYNAMIC = 0x800;
constexpr DWORD D3DXMESH_IB_SOFTWAREPROCESSING = 0x10000;
constexpr DWORD D3DXMESH_VB_SHARE = 0x1000;
constexpr DWORD D3DXMESH_USEHWONLY = 0x2000;
constexpr DWORD D3DXMESH_SYSTEMMEM = 0x110;
constexpr DWORD D3DXMESH_MANAGED = 0x220;
constexpr DWORD D3DXMESH_WRITEONLY = 0x440;
constexpr DWORD D3DXMESH_DYNAMIC = 0x880;
constexpr DWORD D3DXMESH_SOFTWAREPROCESSING = 0x18000;

// Optimize flags. The vertex-cache and strip orders are accepted and change nothing.
constexpr DWORD D3DXMESHOPT_DEVICEINDEPENDENT = 0x00400000;
constexpr DWORD D3DXMESHOPT_COMPACT = 0x01000000;
constexpr DWORD D3DXMESHOPT_ATTRSORT = 0x02000000;
constexpr DWORD D3DXMESHOPT_VERTEXCACHE = 0x04000000;
constexpr DWORD D3DXMESHOPT_STRIPREORDER = 0x08000000;
constexpr DWORD D3DXMESHOPT_IGNOREVERTS = 0x10000000;
constexpr DWORD D3DXMESHOPT_DONOTSPLIT = 0x20000000;

// Room for a declaration of any FVF, end marker included.
constexpr UINT MAX_FVF_DECL_SIZE = 65;
// No neighbour across that edge (adjacency arrays).
constexpr DWORD D3DX_NO_NEIGHBOUR = 0xFFFFFFFF;

struct D3DXATTRIBUTERANGE {
    DWORD AttribId;
    DWORD FaceStart;
    DWORD FaceCount;
    DWORD VertexStart;
    DWORD VertexCount;
};

// How an optimisation renumbers a mesh of faces Indices (three per face) with one of
// Attributes per face: Sort, faces stable by attribute, their vertices numbered in
// the order those faces use them (once per attribute run with Split), the unused
// ones after them unless Compact; without Sort, vertices keep their order (Compact
// drops the unused) and the ranges of Table stay. What OptimizeInplace does to a
// mesh, on plain arrays, so that a loader can do it beside the frame.
struct MeshReorder {
    std::vector<DWORD> FaceOrder;  // new face -> old face
    std::vector<DWORD> Source;     // new vertex -> old vertex
    std::vector<DWORD> Indices;    // the new indices, three per new face
    std::vector<D3DXATTRIBUTERANGE> Table;
};
MeshReorder PlanMeshReorder(DWORD NumVertices, const std::vector<DWORD>& Indices, const std::vector<DWORD>& Attributes,
                            bool Sort, bool Compact, bool Split, const std::vector<D3DXATTRIBUTERANGE>& Table);

inline constexpr IID IID_ID3DXBaseMesh = {0x5A9E0200, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0x02, 0x00}};
inline constexpr IID IID_ID3DXMesh = {0x5A9E0201, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0x02, 0x01}};

// The vertex remap of Optimize is not produced here: its out-parameter must be null.
class ID3DXBuffer;
class ID3DXMesh;

class ID3DXBaseMesh : public IUnknown {
public:
    // The faces of attribute AttribId: through the attribute table when there is one,
    // else every run of consecutive faces with that attribute.
    virtual HRESULT DrawSubset(DWORD AttribId) = 0;
    virtual DWORD GetNumFaces() = 0;
    virtual DWORD GetNumVertices() = 0;
    // 0 when the declaration has no FVF.
    virtual DWORD GetFVF() = 0;
    virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) = 0;
    virtual DWORD GetNumBytesPerVertex() = 0;
    virtual DWORD GetOptions() = 0;
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // A copy with another layout: elements of the same usage and index are carried over
    // (between float types component by component), new ones are zero.
    virtual HRESULT CloneMeshFVF(DWORD Options, DWORD FVF, IDirect3DDevice9* pD3DDevice, ID3DXMesh** ppCloneMesh) = 0;
    virtual HRESULT CloneMesh(DWORD Options, const D3DVERTEXELEMENT9* pDeclaration, IDirect3DDevice9* pD3DDevice,
                              ID3DXMesh** ppCloneMesh) = 0;
    // The device buffers, brought up to date with the mesh (new references).
    virtual HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** ppVB) = 0;
    virtual HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** ppIB) = 0;
    // The mesh's own arrays; an unlock without D3DLOCK_READONLY on the lock marks the
    // device copy for a new upload.
    virtual HRESULT LockVertexBuffer(DWORD Flags, void** ppData) = 0;
    virtual HRESULT UnlockVertexBuffer() = 0;
    virtual HRESULT LockIndexBuffer(DWORD Flags, void** ppData) = 0;
    virtual HRESULT UnlockIndexBuffer() = 0;
    // With pAttribTable null only the count.
    virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) = 0;
    // Three entries per face: the face across edge (v0, v1), (v1, v2), (v2, v0), or
    // D3DX_NO_NEIGHBOUR. Vertices whose positions lie within Epsilon of each other
    // count as one point.
    virtual HRESULT GenerateAdjacency(FLOAT Epsilon, DWORD* pAdjacency) = 0;
    // New meanings (usage and usage index) for the elements of the same layout: every
    // element keeps its stream, offset and type, else D3DERR_INVALIDCALL. The FVF
    // follows (0 when none describes the new declaration).
    virtual HRESULT UpdateSemantics(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) = 0;
};

class ID3DXMesh : public ID3DXBaseMesh {
public:
    virtual HRESULT LockAttributeBuffer(DWORD Flags, DWORD** ppData) = 0;
    virtual HRESULT UnlockAttributeBuffer() = 0;
    // A new mesh with the order OptimizeInplace gives.
    virtual HRESULT Optimize(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                             ID3DXBuffer** ppVertexRemap, ID3DXMesh** ppOptMesh) = 0;
    // ATTRSORT: faces sorted by attribute, keeping their order within an attribute;
    // vertices renumbered in the order the sorted faces use them, and a vertex that
    // faces of two attributes share is duplicated (unless DONOTSPLIT), so every
    // attribute's vertices form one range; the attribute table is rebuilt.
    // COMPACT: vertices no face uses are dropped. pFaceRemap[new] = old face,
    // pAdjacencyOut the adjacency in the new numbering.
    virtual HRESULT OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                                    ID3DXBuffer** ppVertexRemap) = 0;
    virtual HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* pAttribTable, DWORD cAttribTableSize) = 0;
};

// Elements up to the end marker.
UINT D3DXGetDeclLength(const D3DVERTEXELEMENT9* pDecl);
// The bytes of one vertex of Stream: the end of its furthest element.
UINT D3DXGetDeclVertexSize(const D3DVERTEXELEMENT9* pDecl, DWORD Stream);
UINT D3DXGetFVFVertexSize(DWORD FVF);
HRESULT D3DXDeclaratorFromFVF(DWORD FVF, D3DVERTEXELEMENT9 pDeclarator[MAX_FVF_DECL_SIZE]);
// D3DERR_INVALIDCALL for a declaration no FVF describes exactly.
HRESULT D3DXFVFFromDeclarator(const D3DVERTEXELEMENT9* pDeclarator, DWORD* pFVF);

// An empty mesh (vertices, indices and attributes zero). D3DERR_INVALIDCALL without
// faces or vertices, and for more than 65535 vertices without D3DXMESH_32BIT.
HRESULT D3DXCreateMeshFVF(DWORD NumFaces, DWORD NumVertices, DWORD Options, DWORD FVF, IDirect3DDevice9* pD3DDevice,
                          ID3DXMesh** ppMesh);
// The lowest and highest corner over NumVertices positions Stride bytes apart.
// D3DERR_INVALIDCALL without positions or corners; no vertices: both corners stay.
HRESULT D3DXComputeBoundingBox(const D3DXVECTOR3* pFirstPosition, DWORD NumVertices, DWORD dwStride,
                               D3DXVECTOR3* pMin, D3DXVECTOR3* pMax);

// The ray from pRayPos along pRayDir (not normalised; distances in its lengths, hits
// behind the start do not count) against every face, from both sides: pHit, the
// nearest face, its barycentric U and V (the weights of the face's vertices 1 and 2)
// and distance; pCountOfHits all hits. The all-hits buffer is not produced here
// (ppAllHits must be null). Any output may be null.
HRESULT D3DXIntersect(ID3DXBaseMesh* pMesh, const D3DXVECTOR3* pRayPos, const D3DXVECTOR3* pRayDir, BOOL* pHit,
                      DWORD* pFaceIndex, FLOAT* pU, FLOAT* pV, FLOAT* pDist, ID3DXBuffer** ppAllHits,
                      DWORD* pCountOfHits);

// The same over the faces of attribute AttribId only.
HRESULT D3DXIntersectSubset(ID3DXMesh* pMesh, DWORD AttribId, const D3DXVECTOR3* pRayPos,
                            const D3DXVECTOR3* pRayDir, BOOL* pHit, DWORD* pFaceIndex, FLOAT* pU, FLOAT* pV,
                            FLOAT* pDist, ID3DXBuffer** ppAllHits, DWORD* pCountOfHits);

HRESULT D3DXCreateMesh(DWORD NumFaces, DWORD NumVertices, DWORD Options, const D3DVERTEXELEMENT9* pDeclaration,
                       IDirect3DDevice9* pD3DDevice, ID3DXMesh** ppMesh);

}  // namespace zarn::ex9
