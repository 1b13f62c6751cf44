#include "platform/gfx/ex9x/D3DX9Mesh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/detail/VertexFormat.h"

namespace zarn::ex9 {

namespace {

bool IsEnd(const D3DVERTEXELEMENT9& e) { return e.Stream == 0xFF; }

bool SameElement(const D3DVERTEXELEMENT9& a, const D3DVERTEXELEMENT9& b) {
    return a.Stream == b.Stream && a.Offset == b.Offset && a.Type == b.Type && a.Method == b.Method &&
           a.Usage == b.Usage && a.UsageIndex == b.UsageIndex;
}

// Float components of a float declaration type; 0 for the other types.
UINT FloatComponents(BYTE type) { return type <= D3DDECLTYPE_FLOAT4 ? UINT(type) + 1 : 0; }

D3DPOOL BufferPool(DWORD options, DWORD systemMem, DWORD managed) {
    // The CPU copy stands in for system memory, so those buffers are kept by the layer.
    return options & (systemMem | managed) ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
}

DWORD BufferUsage(DWORD options, DWORD writeOnly, DWORD dynamic, DWORD software) {
    DWORD usage = 0;
    if (options & writeOnly) usage |= D3DUSAGE_WRITEONLY;
    if (options & dynamic) usage |= D3DUSAGE_DYNAMIC;
    if (options & software) usage |= D3DUSAGE_SOFTWAREPROCESSING;
    if (options & D3DXMESH_DONOTCLIP) usage |= D3DUSAGE_DONOTCLIP;
    if (options & D3DXMESH_POINTS) usage |= D3DUSAGE_POINTS;
    if (options & D3DXMESH_RTPATCHES) usage |= D3DUSAGE_RTPATCHES;
    if (options & D3DXMESH_NPATCHES) usage |= D3DUSAGE_NPATCHES;
    return usage;
}

class Mesh;
HRESULT CreateMesh(DWORD NumFaces, DWORD NumVertices, DWORD Options, const D3DVERTEXELEMENT9* pDeclaration,
                   IDirect3DDevice9* pD3DDevice, Mesh** ppMesh);

class Mesh final : public ID3DXMesh {
public:
    Mesh(IDirect3DDevice9* device, DWORD options, const std::vector<D3DVERTEXELEMENT9>& declaration, DWORD fvf,
         DWORD numFaces, DWORD numVertices)
        : FDevice(device), FOptions(options), FDecl(declaration), FFVF(fvf),
          FStride(D3DXGetDeclVertexSize(declaration.data(), 0)), FNumFaces(numFaces), FNumVertices(numVertices),
          FVertices(size_t(numVertices) * FStride), FIndices(size_t(numFaces) * 3 * IndexSize()),
          FAttributes(numFaces) {
        if (FDevice) FDevice->AddRef();
    }
    ~Mesh() override {
        FVertexBuffer = nullptr;
        FIndexBuffer = nullptr;
        FDeclaration = nullptr;
        if (FDevice) FDevice->Release();
    }

    // ---- IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
        if (!ppvObject) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ID3DXBaseMesh || riid == IID_ID3DXMesh) {
            *ppvObject = static_cast<ID3DXMesh*>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++FRefs; }
    ULONG Release() override {
        const ULONG left = --FRefs;
        if (left == 0) delete this;
        return left;
    }

    // ---- ID3DXBaseMesh
    HRESULT DrawSubset(DWORD AttribId) override;
    DWORD GetNumFaces() override { return FNumFaces; }
    DWORD GetNumVertices() override { return FNumVertices; }
    DWORD GetFVF() override { return FFVF; }
    HRESULT GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) override {
        if (!Declaration) return D3DERR_INVALIDCALL;
        std::copy(FDecl.begin(), FDecl.end(), Declaration);
        return D3D_OK;
    }
    DWORD GetNumBytesPerVertex() override { return FStride; }
    DWORD GetOptions() override { return FOptions; }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        if (!ppDevice) return D3DERR_INVALIDCALL;
        *ppDevice = FDevice;
        if (FDevice) FDevice->AddRef();
        return D3D_OK;
    }
    HRESULT CloneMeshFVF(DWORD Options, DWORD FVF, IDirect3DDevice9* pD3DDevice, ID3DXMesh** ppCloneMesh) override {
        D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
        if (FAILED(D3DXDeclaratorFromFVF(FVF, decl))) return D3DERR_INVALIDCALL;
        return CloneMesh(Options, decl, pD3DDevice, ppCloneMesh);
    }
    HRESULT CloneMesh(DWORD Options, const D3DVERTEXELEMENT9* pDeclaration, IDirect3DDevice9* pD3DDevice,
                      ID3DXMesh** ppCloneMesh) override;
    HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** ppVB) override {
        if (!ppVB) return D3DERR_INVALIDCALL;
        *ppVB = nullptr;
        const HRESULT hr = SyncBuffers();
        if (FAILED(hr)) return hr;
        *ppVB = FVertexBuffer.Get();
        (*ppVB)->AddRef();
        return D3D_OK;
    }
    HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** ppIB) override {
        if (!ppIB) return D3DERR_INVALIDCALL;
        *ppIB = nullptr;
        const HRESULT hr = SyncBuffers();
        if (FAILED(hr)) return hr;
        *ppIB = FIndexBuffer.Get();
        (*ppIB)->AddRef();
        return D3D_OK;
    }
    HRESULT LockVertexBuffer(DWORD Flags, void** ppData) override {
        return LockArray(FVertexLock, Flags, FVertices.data(), ppData);
    }
    HRESULT UnlockVertexBuffer() override { return UnlockArray(FVertexLock, FVertexDirty); }
    HRESULT LockIndexBuffer(DWORD Flags, void** ppData) override {
        return LockArray(FIndexLock, Flags, FIndices.data(), ppData);
    }
    HRESULT UnlockIndexBuffer() override { return UnlockArray(FIndexLock, FIndexDirty); }
    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) override {
        if (pAttribTable) std::copy(FTable.begin(), FTable.end(), pAttribTable);
        if (pAttribTableSize) *pAttribTableSize = DWORD(FTable.size());
        return D3D_OK;
    }
    HRESULT GenerateAdjacency(FLOAT Epsilon, DWORD* pAdjacency) override;
    HRESULT UpdateSemantics(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) override;

    // ---- ID3DXMesh
    HRESULT LockAttributeBuffer(DWORD Flags, DWORD** ppData) override {
        void* data = nullptr;
        const HRESULT hr = LockArray(FAttributeLock, Flags, FAttributes.data(), &data);
        if (ppData) *ppData = static_cast<DWORD*>(data);
        return hr;
    }
    HRESULT UnlockAttributeBuffer() override {
        bool unused = false;
        return UnlockArray(FAttributeLock, unused);
    }
    HRESULT Optimize(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                     ID3DXBuffer** ppVertexRemap, ID3DXMesh** ppOptMesh) override {
        if (!ppOptMesh || ppVertexRemap) return D3DERR_INVALIDCALL;
        *ppOptMesh = nullptr;
        ID3DXMesh* clone = nullptr;
        HRESULT hr = CloneMesh(FOptions, FDecl.data(), FDevice, &clone);
        if (FAILED(hr)) return hr;
        hr = clone->OptimizeInplace(Flags, pAdjacencyIn, pAdjacencyOut, pFaceRemap, nullptr);
        if (FAILED(hr)) {
            clone->Release();
            return hr;
        }
        *ppOptMesh = clone;
        return D3D_OK;
    }
    HRESULT OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                            ID3DXBuffer** ppVertexRemap) override;
    HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* pAttribTable, DWORD cAttribTableSize) override {
        if (!pAttribTable && cAttribTableSize) return D3DERR_INVALIDCALL;
        FTable.assign(pAttribTable, pAttribTable + cAttribTableSize);
        return D3D_OK;
    }

    UINT IndexSize() const { return FOptions & D3DXMESH_32BIT ? 4 : 2; }
    DWORD Index(size_t i) const {
        if (IndexSize() == 4) {
            DWORD v;
            std::memcpy(&v, FIndices.data() + i * 4, 4);
            return v;
        }
        WORD v;
        std::memcpy(&v, FIndices.data() + i * 2, 2);
        return v;
    }
    void SetIndex(std::vector<BYTE>& indices, size_t i, DWORD value) const {
        if (IndexSize() == 4) {
            std::memcpy(indices.data() + i * 4, &value, 4);
        } else {
            const WORD v = WORD(value);
            std::memcpy(indices.data() + i * 2, &v, 2);
        }
    }

    std::vector<BYTE>& Vertices() { return FVertices; }
    std::vector<DWORD>& Attributes() { return FAttributes; }
    std::vector<D3DXATTRIBUTERANGE>& Table() { return FTable; }

private:
    struct LockState {
        bool Locked = false;
        bool ReadOnly = false;
    };
    HRESULT LockArray(LockState& lock, DWORD flags, void* data, void** ppData) {
        if (!ppData) return D3DERR_INVALIDCALL;
        *ppData = nullptr;
        if (lock.Locked) return D3DERR_INVALIDCALL;
        lock.Locked = true;
        lock.ReadOnly = (flags & D3DLOCK_READONLY) != 0;
        *ppData = data;
        return D3D_OK;
    }
    static HRESULT UnlockArray(LockState& lock, bool& dirty) {
        if (!lock.Locked) return D3DERR_INVALIDCALL;
        lock.Locked = false;
        if (!lock.ReadOnly) dirty = true;
        return D3D_OK;
    }
    HRESULT SyncBuffers();
    HRESULT DrawFaces(DWORD faceStart, DWORD faceCount, DWORD vertexStart, DWORD vertexCount);

    std::atomic<ULONG> FRefs{1};
    IDirect3DDevice9* FDevice;
    DWORD FOptions;
    std::vector<D3DVERTEXELEMENT9> FDecl;  // with the end marker
    DWORD FFVF;
    DWORD FStride;
    DWORD FNumFaces;
    DWORD FNumVertices;
    std::vector<BYTE> FVertices;
    std::vector<BYTE> FIndices;
    std::vector<DWORD> FAttributes;
    std::vector<D3DXATTRIBUTERANGE> FTable;
    LockState FVertexLock, FIndexLock, FAttributeLock;
    // The device copies and whether the arrays changed since they were written.
    ComPtr<IDirect3DVertexBuffer9> FVertexBuffer;
    ComPtr<IDirect3DIndexBuffer9> FIndexBuffer;
    ComPtr<IDirect3DVertexDeclaration9> FDeclaration;
    bool FVertexDirty = true;
    bool FIndexDirty = true;

    friend HRESULT CreateMesh(DWORD, DWORD, DWORD, const D3DVERTEXELEMENT9*, IDirect3DDevice9*, Mesh**);
};

template <class TBuffer>
HRESULT WriteBuffer(TBuffer* buffer, const std::vector<BYTE>& data, DWORD usage) {
    if (data.empty()) return D3D_OK;
    void* p = nullptr;
    const HRESULT hr = buffer->Lock(0, 0, &p, usage & D3DUSAGE_DYNAMIC ? D3DLOCK_DISCARD : 0);
    if (FAILED(hr)) return hr;
    std::memcpy(p, data.data(), data.size());
    return buffer->Unlock();
}

HRESULT Mesh::SyncBuffers() {
    if (!FDevice) return D3DERR_INVALIDCALL;
    // A changed vertex count (an optimize) needs a buffer of another size.
    if (FVertexBuffer) {
        D3DVERTEXBUFFER_DESC desc{};
        FVertexBuffer->GetDesc(&desc);
        if (desc.Size != FVertices.size()) FVertexBuffer = nullptr;
    }
    if (FIndexBuffer) {
        D3DINDEXBUFFER_DESC desc{};
        FIndexBuffer->GetDesc(&desc);
        if (desc.Size != FIndices.size()) FIndexBuffer = nullptr;
    }
    const DWORD vbUsage =
        BufferUsage(FOptions, D3DXMESH_VB_WRITEONLY, D3DXMESH_VB_DYNAMIC, D3DXMESH_VB_SOFTWAREPROCESSING);
    const DWORD ibUsage =
        BufferUsage(FOptions, D3DXMESH_IB_WRITEONLY, D3DXMESH_IB_DYNAMIC, D3DXMESH_IB_SOFTWAREPROCESSING);
    if (!FVertexBuffer) {
        HRESULT hr = FDevice->CreateVertexBuffer(UINT(std::max<size_t>(FVertices.size(), 1)), vbUsage, FFVF,
                                                 BufferPool(FOptions, D3DXMESH_VB_SYSTEMMEM, D3DXMESH_VB_MANAGED),
                                                 FVertexBuffer.ReleaseAndGetAddressOf(), nullptr);
        if (FAILED(hr)) return hr;
        FVertexDirty = true;
    }
    if (!FIndexBuffer) {
        HRESULT hr = FDevice->CreateIndexBuffer(UINT(std::max<size_t>(FIndices.size(), 4)), ibUsage,
                                                IndexSize() == 4 ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                                BufferPool(FOptions, D3DXMESH_IB_SYSTEMMEM, D3DXMESH_IB_MANAGED),
                                                FIndexBuffer.ReleaseAndGetAddressOf(), nullptr);
        if (FAILED(hr)) return hr;
        FIndexDirty = true;
    }
    if (FVertexDirty) {
        const HRESULT hr = WriteBuffer(FVertexBuffer.Get(), FVertices, vbUsage);
        if (FAILED(hr)) return hr;
        FVertexDirty = false;
    }
    if (FIndexDirty) {
        const HRESULT hr = WriteBuffer(FIndexBuffer.Get(), FIndices, ibUsage);
        if (FAILED(hr)) return hr;
        FIndexDirty = false;
    }
    if (!FFVF && !FDeclaration) {
        const HRESULT hr = FDevice->CreateVertexDeclaration(FDecl.data(), FDeclaration.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
    }
    return D3D_OK;
}

HRESULT Mesh::DrawFaces(DWORD faceStart, DWORD faceCount, DWORD vertexStart, DWORD vertexCount) {
    if (faceCount == 0) return D3D_OK;
    return FDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, vertexStart, vertexCount, faceStart * 3, faceCount);
}

HRESULT Mesh::DrawSubset(DWORD AttribId) {
    HRESULT hr = SyncBuffers();
    if (FAILED(hr)) return hr;
    if (FFVF)
        hr = FDevice->SetFVF(FFVF);
    else
        hr = FDevice->SetVertexDeclaration(FDeclaration.Get());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = FDevice->SetStreamSource(0, FVertexBuffer.Get(), 0, FStride))) return hr;
    if (FAILED(hr = FDevice->SetIndices(FIndexBuffer.Get()))) return hr;
    if (!FTable.empty()) {
        for (const D3DXATTRIBUTERANGE& range : FTable) {
            if (range.AttribId != AttribId) continue;
            if (FAILED(hr = DrawFaces(range.FaceStart, range.FaceCount, range.VertexStart, range.VertexCount)))
                return hr;
        }
        return D3D_OK;
    }
    // Not sorted: every run of faces with that attribute, over all vertices.
    for (DWORD f = 0; f < FNumFaces;) {
        if (FAttributes[f] != AttribId) {
            ++f;
            continue;
        }
        DWORD end = f;
        while (end < FNumFaces && FAttributes[end] == AttribId) ++end;
        if (FAILED(hr = DrawFaces(f, end - f, 0, FNumVertices))) return hr;
        f = end;
    }
    return D3D_OK;
}

HRESULT Mesh::CloneMesh(DWORD Options, const D3DVERTEXELEMENT9* pDeclaration, IDirect3DDevice9* pD3DDevice,
                        ID3DXMesh** ppCloneMesh) {
    if (!ppCloneMesh) return D3DERR_INVALIDCALL;
    *ppCloneMesh = nullptr;
    Mesh* clone = nullptr;
    HRESULT hr = CreateMesh(FNumFaces, FNumVertices, Options, pDeclaration, pD3DDevice, &clone);
    if (FAILED(hr)) return hr;
    // Vertices: element by element, matched by usage and usage index.
    const UINT len = D3DXGetDeclLength(FDecl.data());
    for (const D3DVERTEXELEMENT9& to : clone->FDecl) {
        if (IsEnd(to)) break;
        const D3DVERTEXELEMENT9* from = nullptr;
        for (UINT i = 0; i < len; ++i)
            if (FDecl[i].Usage == to.Usage && FDecl[i].UsageIndex == to.UsageIndex && FDecl[i].Stream == to.Stream)
                from = &FDecl[i];
        if (!from) continue;  // new: stays zero
        const UINT fromFloats = FloatComponents(from->Type), toFloats = FloatComponents(to.Type);
        const bool same = from->Type == to.Type;
        if (!same && (fromFloats == 0 || toFloats == 0)) continue;
        const UINT bytes = same ? detail::DeclTypeSize(to.Type) : std::min(fromFloats, toFloats) * 4;
        for (DWORD v = 0; v < FNumVertices; ++v)
            std::memcpy(clone->FVertices.data() + size_t(v) * clone->FStride + to.Offset,
                        FVertices.data() + size_t(v) * FStride + from->Offset, bytes);
    }
    for (size_t i = 0; i < size_t(FNumFaces) * 3; ++i) clone->SetIndex(clone->FIndices, i, Index(i));
    clone->FAttributes = FAttributes;
    clone->FTable = FTable;
    *ppCloneMesh = clone;
    return D3D_OK;
}

HRESULT Mesh::GenerateAdjacency(FLOAT Epsilon, DWORD* pAdjacency) {
    if (!pAdjacency) return D3DERR_INVALIDCALL;
    // One representative per point: the first vertex (by x, then index) within Epsilon.
    const D3DVERTEXELEMENT9* position = nullptr;
    for (const D3DVERTEXELEMENT9& e : FDecl)
        if (!IsEnd(e) && (e.Usage == D3DDECLUSAGE_POSITION || e.Usage == D3DDECLUSAGE_POSITIONT) &&
            e.UsageIndex == 0 && FloatComponents(e.Type) >= 3) {
            position = &e;
            break;
        }
    std::vector<DWORD> rep(FNumVertices);
    std::iota(rep.begin(), rep.end(), 0u);
    if (position) {
        auto at = [&](DWORD v, int c) {
            float f;
            std::memcpy(&f, FVertices.data() + size_t(v) * FStride + position->Offset + c * 4, 4);
            return f;
        };
        std::vector<DWORD> order(FNumVertices);
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(), [&](DWORD a, DWORD b) { return at(a, 0) < at(b, 0); });
        const float eps = std::max(Epsilon, 0.0f);
        for (size_t i = 0; i < order.size(); ++i) {
            const DWORD v = order[i];
            if (rep[v] != v) continue;
            for (size_t j = i + 1; j < order.size() && at(order[j], 0) - at(v, 0) <= eps; ++j) {
                const DWORD w = order[j];
                if (rep[w] != w) continue;
                if (std::fabs(at(w, 1) - at(v, 1)) <= eps && std::fabs(at(w, 2) - at(v, 2)) <= eps) rep[w] = v;
            }
        }
    }
    std::fill(pAdjacency, pAdjacency + size_t(FNumFaces) * 3, D3DX_NO_NEIGHBOUR);
    // Edge slot (face * 3 + edge) runs from point ra to point rb. In face order, an edge
    // meets the earliest still open edge of another face running the other way; one that
    // meets none stays open. The edges leaving each point are listed by their end point
    // (then slot), so the search is a lookup in a short list: a hash map of open edges
    // took seconds and gigabytes for a mesh of millions of faces.
    const size_t slots = size_t(FNumFaces) * 3;
    auto from = [&](size_t slot) -> DWORD {
        const DWORD a = Index(slot);
        return a < FNumVertices ? rep[a] : D3DX_NO_NEIGHBOUR;
    };
    auto to = [&](size_t slot) -> DWORD { return from(slot - slot % 3 + (slot % 3 + 1) % 3); };
    auto used = [&](size_t slot) {
        const DWORD a = from(slot), b = to(slot);
        return a != D3DX_NO_NEIGHBOUR && b != D3DX_NO_NEIGHBOUR && a != b;
    };
    std::vector<DWORD> first(size_t(FNumVertices) + 1, 0);
    for (size_t slot = 0; slot < slots; ++slot)
        if (used(slot)) ++first[from(slot) + 1];
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::vector<DWORD> leaving(first.back());
    {
        std::vector<DWORD> fill(first.begin(), first.end() - 1);
        for (size_t slot = 0; slot < slots; ++slot)
            if (used(slot)) leaving[fill[from(slot)]++] = DWORD(slot);
    }
    for (DWORD v = 0; v < FNumVertices; ++v)
        std::sort(leaving.begin() + first[v], leaving.begin() + first[v + 1], [&](DWORD x, DWORD y) {
            const DWORD tx = to(x), ty = to(y);
            return tx != ty ? tx < ty : x < y;
        });
    for (size_t slot = 0; slot < slots; ++slot) {
        if (!used(slot)) continue;
        const DWORD ra = from(slot), rb = to(slot), face = DWORD(slot / 3);
        // The edges rb -> ra, earliest first; only those before this one were met yet.
        auto begin = leaving.begin() + first[rb], end = leaving.begin() + first[rb + 1];
        auto lo = std::partition_point(begin, end, [&](DWORD x) { return to(x) < ra; });
        for (auto it = lo; it != end && to(*it) == ra && *it < slot; ++it) {
            const DWORD other = *it;
            if (other / 3 == face || pAdjacency[other] != D3DX_NO_NEIGHBOUR) continue;
            pAdjacency[slot] = other / 3;
            pAdjacency[other] = face;
            break;
        }
    }
    return D3D_OK;
}

HRESULT Mesh::UpdateSemantics(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) {
    if (!Declaration) return D3DERR_INVALIDCALL;
    const UINT length = D3DXGetDeclLength(Declaration);
    if (length + 1 != FDecl.size()) return D3DERR_INVALIDCALL;
    for (UINT i = 0; i < length; ++i)
        if (Declaration[i].Stream != FDecl[i].Stream || Declaration[i].Offset != FDecl[i].Offset ||
            Declaration[i].Type != FDecl[i].Type)
            return D3DERR_INVALIDCALL;
    std::copy(Declaration, Declaration + length, FDecl.begin());
    if (FAILED(D3DXFVFFromDeclarator(FDecl.data(), &FFVF))) FFVF = 0;
    // The device declaration is made again from the new meanings at the next draw.
    FDeclaration = nullptr;
    return D3D_OK;
}

}  // namespace

MeshReorder PlanMeshReorder(DWORD NumVertices, const std::vector<DWORD>& Indices, const std::vector<DWORD>& Attributes,
                            bool Sort, bool Compact, bool Split, const std::vector<D3DXATTRIBUTERANGE>& Table) {
    const DWORD numFaces = DWORD(Attributes.size());
    // Faces: stable by attribute when sorting.
    std::vector<DWORD> faceOrder(numFaces);
    std::iota(faceOrder.begin(), faceOrder.end(), 0u);
    if (Sort)
        std::stable_sort(faceOrder.begin(), faceOrder.end(),
                         [&](DWORD a, DWORD b) { return Attributes[a] < Attributes[b]; });

    // Vertices: sorted meshes number them in the order the faces use them, per
    // attribute when Splitting; others keep their order.
    std::vector<DWORD> newIndex(size_t(numFaces) * 3);
    std::vector<DWORD> source;  // new vertex -> old vertex
    std::vector<DWORD> used(NumVertices, D3DX_NO_NEIGHBOUR);
    std::vector<D3DXATTRIBUTERANGE> table;
    if (!Sort) table = Table;
    if (Sort) {
        std::vector<DWORD> mapped(NumVertices, D3DX_NO_NEIGHBOUR);
        std::vector<DWORD> mappedIn(NumVertices, D3DX_NO_NEIGHBOUR);  // the run that mapped it
        for (DWORD n = 0; n < numFaces; ++n) {
            const DWORD f = faceOrder[n];
            if (table.empty() || table.back().AttribId != Attributes[f])
                table.push_back({Attributes[f], n, 0, DWORD(source.size()), 0});
            D3DXATTRIBUTERANGE& range = table.back();
            const DWORD run = DWORD(table.size() - 1);
            ++range.FaceCount;
            for (DWORD c = 0; c < 3; ++c) {
                const DWORD v = Indices[size_t(f) * 3 + c];
                if (mapped[v] == D3DX_NO_NEIGHBOUR || (Split && mappedIn[v] != run)) {
                    mapped[v] = DWORD(source.size());
                    mappedIn[v] = run;
                    source.push_back(v);
                }
                newIndex[size_t(n) * 3 + c] = mapped[v];
                used[v] = 0;
            }
        }
        if (Split) {
            for (size_t r = 0; r < table.size(); ++r)
                table[r].VertexCount =
                    DWORD((r + 1 < table.size() ? table[r + 1].VertexStart : source.size()) - table[r].VertexStart);
        }
        if (!Compact)
            for (DWORD v = 0; v < NumVertices; ++v)
                if (used[v] != 0) source.push_back(v);
    } else {
        for (size_t i = 0; i < size_t(numFaces) * 3; ++i) used[Indices[i]] = 0;
        std::vector<DWORD> mapped(NumVertices, D3DX_NO_NEIGHBOUR);
        for (DWORD v = 0; v < NumVertices; ++v) {
            if (Compact && used[v] != 0) continue;
            mapped[v] = DWORD(source.size());
            source.push_back(v);
        }
        for (size_t i = 0; i < newIndex.size(); ++i) newIndex[i] = mapped[Indices[i]];
    }
    if (!Split) {
        // Ranges may overlap: each spans its lowest to its highest vertex.
        for (D3DXATTRIBUTERANGE& range : table) {
            DWORD lo = D3DX_NO_NEIGHBOUR, hi = 0;
            for (DWORD n = range.FaceStart; n < range.FaceStart + range.FaceCount; ++n)
                for (DWORD c = 0; c < 3; ++c) {
                    lo = std::min(lo, newIndex[size_t(n) * 3 + c]);
                    hi = std::max(hi, newIndex[size_t(n) * 3 + c]);
                }
            range.VertexStart = range.FaceCount ? lo : 0;
            range.VertexCount = range.FaceCount ? hi - lo + 1 : 0;
        }
    }
    MeshReorder out;
    out.FaceOrder = std::move(faceOrder);
    out.Source = std::move(source);
    out.Indices = std::move(newIndex);
    out.Table = std::move(table);
    return out;
}

namespace {

HRESULT Mesh::OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut, DWORD* pFaceRemap,
                              ID3DXBuffer** ppVertexRemap) {
    if (ppVertexRemap) return D3DERR_INVALIDCALL;
    if (FVertexLock.Locked || FIndexLock.Locked || FAttributeLock.Locked) return D3DERR_INVALIDCALL;
    const bool sort = (Flags & D3DXMESHOPT_ATTRSORT) != 0;
    const bool compact = (Flags & D3DXMESHOPT_COMPACT) != 0;
    const bool split = sort && !(Flags & D3DXMESHOPT_DONOTSPLIT);
    for (size_t i = 0; i < size_t(FNumFaces) * 3; ++i)
        if (Index(i) >= FNumVertices) return D3DXERR_INVALIDMESH;

    std::vector<DWORD> oldIndices(size_t(FNumFaces) * 3);
    for (size_t i = 0; i < oldIndices.size(); ++i) oldIndices[i] = Index(i);
    MeshReorder plan = PlanMeshReorder(FNumVertices, oldIndices, FAttributes, sort, compact, split, FTable);
    oldIndices = std::vector<DWORD>();
    const std::vector<DWORD>& faceOrder = plan.FaceOrder;
    const std::vector<DWORD>& source = plan.Source;
    const std::vector<DWORD>& newIndex = plan.Indices;
    std::vector<D3DXATTRIBUTERANGE>& table = plan.Table;
    if (source.size() > 0xFFFF && IndexSize() == 2) return D3DXERR_CANNOTATTRSORT;

    std::vector<BYTE> vertices(source.size() * FStride);
    for (size_t v = 0; v < source.size(); ++v)
        std::memcpy(vertices.data() + v * FStride, FVertices.data() + size_t(source[v]) * FStride, FStride);
    std::vector<BYTE> indices(FIndices.size());
    for (size_t i = 0; i < newIndex.size(); ++i) SetIndex(indices, i, newIndex[i]);
    std::vector<DWORD> attributes(FNumFaces);
    std::vector<DWORD> oldToNew(FNumFaces);
    for (DWORD n = 0; n < FNumFaces; ++n) {
        attributes[n] = FAttributes[faceOrder[n]];
        oldToNew[faceOrder[n]] = n;
    }
    if (pAdjacencyOut) {
        std::vector<DWORD> adjacency(size_t(FNumFaces) * 3, D3DX_NO_NEIGHBOUR);
        if (pAdjacencyIn)
            for (DWORD n = 0; n < FNumFaces; ++n)
                for (DWORD e = 0; e < 3; ++e) {
                    const DWORD other = pAdjacencyIn[size_t(faceOrder[n]) * 3 + e];
                    adjacency[size_t(n) * 3 + e] = other < FNumFaces ? oldToNew[other] : D3DX_NO_NEIGHBOUR;
                }
        std::copy(adjacency.begin(), adjacency.end(), pAdjacencyOut);
    }
    if (pFaceRemap) std::copy(faceOrder.begin(), faceOrder.end(), pFaceRemap);

    FVertices = std::move(vertices);
    FIndices = std::move(indices);
    FAttributes = std::move(attributes);
    FNumVertices = DWORD(source.size());
    FTable = std::move(table);
    FVertexDirty = FIndexDirty = true;
    return D3D_OK;
}

HRESULT CreateMesh(DWORD NumFaces, DWORD NumVertices, DWORD Options, const D3DVERTEXELEMENT9* pDeclaration,
                   IDirect3DDevice9* pD3DDevice, Mesh** ppMesh) {
    *ppMesh = nullptr;
    if (!pDeclaration || !pD3DDevice || NumFaces == 0 || NumVertices == 0) return D3DERR_INVALIDCALL;
    if (NumVertices > 0xFFFF && !(Options & D3DXMESH_32BIT)) return D3DERR_INVALIDCALL;
    if (uint64_t(NumFaces) * 3 > 0xFFFFFFFFull / 4) return E_OUTOFMEMORY;
    const UINT length = D3DXGetDeclLength(pDeclaration);
    if (length + 1 > MAX_FVF_DECL_SIZE) return D3DERR_INVALIDCALL;
    std::vector<D3DVERTEXELEMENT9> decl(pDeclaration, pDeclaration + length + 1);
    for (UINT i = 0; i < length; ++i)
        if (decl[i].Stream != 0 || detail::DeclTypeSize(decl[i].Type) == 0) return D3DERR_INVALIDCALL;
    if (D3DXGetDeclVertexSize(decl.data(), 0) == 0) return D3DERR_INVALIDCALL;
    DWORD fvf = 0;
    if (FAILED(D3DXFVFFromDeclarator(decl.data(), &fvf))) fvf = 0;
    *ppMesh = new Mesh(pD3DDevice, Options, decl, fvf, NumFaces, NumVertices);
    return D3D_OK;
}

}  // namespace

UINT D3DXGetDeclLength(const D3DVERTEXELEMENT9* pDecl) {
    if (!pDecl) return 0;
    UINT n = 0;
    while (n < MAX_FVF_DECL_SIZE && !IsEnd(pDecl[n])) ++n;
    return n;
}

UINT D3DXGetDeclVertexSize(const D3DVERTEXELEMENT9* pDecl, DWORD Stream) {
    UINT size = 0;
    const UINT n = D3DXGetDeclLength(pDecl);
    for (UINT i = 0; i < n; ++i)
        if (pDecl[i].Stream == Stream) size = std::max(size, UINT(pDecl[i].Offset) + detail::DeclTypeSize(pDecl[i].Type));
    return size;
}

UINT D3DXGetFVFVertexSize(DWORD FVF) { return detail::FvfVertexSize(FVF); }

HRESULT D3DXDeclaratorFromFVF(DWORD FVF, D3DVERTEXELEMENT9 pDeclarator[MAX_FVF_DECL_SIZE]) {
    if (!pDeclarator) return D3DERR_INVALIDCALL;
    std::vector<D3DVERTEXELEMENT9> elements;
    if (!detail::FvfToElements(FVF, elements)) return D3DERR_INVALIDCALL;
    std::copy(elements.begin(), elements.end(), pDeclarator);
    pDeclarator[elements.size()] = D3DDECL_END();
    return D3D_OK;
}

HRESULT D3DXFVFFromDeclarator(const D3DVERTEXELEMENT9* pDeclarator, DWORD* pFVF) {
    if (!pDeclarator || !pFVF) return D3DERR_INVALIDCALL;
    // A candidate from the elements' meanings, taken only when it gives back exactly
    // these elements.
    DWORD fvf = 0;
    UINT weights = 0, sets = 0;
    bool indices = false;
    const UINT n = D3DXGetDeclLength(pDeclarator);
    for (UINT i = 0; i < n; ++i) {
        const D3DVERTEXELEMENT9& e = pDeclarator[i];
        switch (e.Usage) {
            case D3DDECLUSAGE_POSITION: fvf |= e.Type == D3DDECLTYPE_FLOAT4 ? D3DFVF_XYZW : D3DFVF_XYZ; break;
            case D3DDECLUSAGE_POSITIONT: fvf |= D3DFVF_XYZRHW; break;
            case D3DDECLUSAGE_BLENDWEIGHT: weights = FloatComponents(e.Type); break;
            case D3DDECLUSAGE_BLENDINDICES:
                indices = true;
                fvf |= e.Type == D3DDECLTYPE_UBYTE4 ? D3DFVF_LASTBETA_UBYTE4 : D3DFVF_LASTBETA_D3DCOLOR;
                break;
            case D3DDECLUSAGE_NORMAL: fvf |= D3DFVF_NORMAL; break;
            case D3DDECLUSAGE_PSIZE: fvf |= D3DFVF_PSIZE; break;
            case D3DDECLUSAGE_COLOR: fvf |= e.UsageIndex == 0 ? D3DFVF_DIFFUSE : D3DFVF_SPECULAR; break;
            case D3DDECLUSAGE_TEXCOORD: {
                if (e.UsageIndex >= 8) return D3DERR_INVALIDCALL;
                sets = std::max(sets, UINT(e.UsageIndex) + 1);
                static constexpr DWORD kFormat[4] = {D3DFVF_TEXTUREFORMAT1, D3DFVF_TEXTUREFORMAT2,
                                                     D3DFVF_TEXTUREFORMAT3, D3DFVF_TEXTUREFORMAT4};
                const UINT floats = FloatComponents(e.Type);
                if (floats == 0) return D3DERR_INVALIDCALL;
                fvf |= kFormat[floats - 1] << (e.UsageIndex * 2 + 16);
                break;
            }
            default: return D3DERR_INVALIDCALL;
        }
    }
    const UINT betas = weights + (indices ? 1 : 0);
    if (betas > 0) {
        if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || betas > 5) return D3DERR_INVALIDCALL;
        fvf = (fvf & ~D3DFVF_POSITION_MASK) | (D3DFVF_XYZRHW + 2 * betas);
    }
    fvf |= sets << D3DFVF_TEXCOUNT_SHIFT;
    std::vector<D3DVERTEXELEMENT9> check;
    if (!detail::FvfToElements(fvf, check) || check.size() != n) return D3DERR_INVALIDCALL;
    for (UINT i = 0; i < n; ++i)
        if (!SameElement(check[i], pDeclarator[i])) return D3DERR_INVALIDCALL;
    *pFVF = fvf;
    return D3D_OK;
}

HRESULT D3DXCreateMesh(DWORD NumFaces, DWORD NumVertices, DWORD Options, const D3DVERTEXELEMENT9* pDeclaration,
                       IDirect3DDevice9* pD3DDevice, ID3DXMesh** ppMesh) {
    if (!ppMesh) return D3DERR_INVALIDCALL;
    Mesh* mesh = nullptr;
    const HRESULT hr = CreateMesh(NumFaces, NumVertices, Options, pDeclaration, pD3DDevice, &mesh);
    *ppMesh = mesh;
    return hr;
}

HRESULT D3DXCreateMeshFVF(DWORD NumFaces, DWORD NumVertices, DWORD Options, DWORD FVF, IDirect3DDevice9* pD3DDevice,
                          ID3DXMesh** ppMesh) {
    if (!ppMesh) return D3DERR_INVALIDCALL;
    *ppMesh = nullptr;
    D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
    if (FAILED(D3DXDeclaratorFromFVF(FVF, decl))) return D3DERR_INVALIDCALL;
    return D3DXCreateMesh(NumFaces, NumVertices, Options, decl, pD3DDevice, ppMesh);
}

}  // namespace zarn::ex9

namespace zarn::ex9 {

HRESULT D3DXComputeBoundingBox(const D3DXVECTOR3* pFirstPosition, DWORD NumVertices, DWORD dwStride,
                               D3DXVECTOR3* pMin, D3DXVECTOR3* pMax) {
    if (!pFirstPosition || !pMin || !pMax) return D3DERR_INVALIDCALL;
    if (NumVertices == 0) return D3D_OK;
    const auto* at = reinterpret_cast<const BYTE*>(pFirstPosition);
    float lo[3], hi[3];
    for (DWORD i = 0; i < NumVertices; ++i, at += dwStride) {
        float p[3];
        std::memcpy(p, at, sizeof p);
        for (int c = 0; c < 3; ++c) {
            if (i == 0 || p[c] < lo[c]) lo[c] = p[c];
            if (i == 0 || p[c] > hi[c]) hi[c] = p[c];
        }
    }
    *pMin = D3DXVECTOR3(lo[0], lo[1], lo[2]);
    *pMax = D3DXVECTOR3(hi[0], hi[1], hi[2]);
    return D3D_OK;
}

namespace {

struct TRayHit {
    bool Hit = false;
    DWORD Count = 0, Face = 0;
    double Distance = 0, U = 0, V = 0;
};

// Moller-Trumbore from both sides over the faces (of attribute AttribId when
// Attributes is given); faces with an index beyond the vertices are skipped.
template <typename TIndex>
void CastRay(const TIndex* Indices, const BYTE* Positions, DWORD Stride, DWORD Vertices, DWORD Faces,
             const DWORD* Attributes, DWORD AttribId, const double* O, const double* D, TRayHit& Result) {
    for (DWORD f = 0; f < Faces; ++f) {
        if (Attributes && Attributes[f] != AttribId) continue;
        const DWORD i0 = Indices[3 * f], i1 = Indices[3 * f + 1], i2 = Indices[3 * f + 2];
        if (i0 >= Vertices || i1 >= Vertices || i2 >= Vertices) continue;
        // Positions are float-aligned (checked by the caller).
        const auto* p0 = reinterpret_cast<const float*>(Positions + std::size_t(i0) * Stride);
        const auto* p1 = reinterpret_cast<const float*>(Positions + std::size_t(i1) * Stride);
        const auto* p2 = reinterpret_cast<const float*>(Positions + std::size_t(i2) * Stride);
        const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const double q[3] = {D[1] * e2[2] - D[2] * e2[1], D[2] * e2[0] - D[0] * e2[2], D[0] * e2[1] - D[1] * e2[0]};
        const double det = e1[0] * q[0] + e1[1] * q[1] + e1[2] * q[2];
        if (!(std::abs(det) > 1e-12)) continue;
        const double s[3] = {O[0] - p0[0], O[1] - p0[1], O[2] - p0[2]};
        const double u = (s[0] * q[0] + s[1] * q[1] + s[2] * q[2]) / det;
        if (u < 0 || u > 1) continue;
        const double r[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
        const double v = (D[0] * r[0] + D[1] * r[1] + D[2] * r[2]) / det;
        if (v < 0 || u + v > 1) continue;
        const double t = (e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2]) / det;
        if (!(t >= 0)) continue;
        ++Result.Count;
        if (!Result.Hit || t < Result.Distance) {
            Result.Hit = true;
            Result.Distance = t;
            Result.Face = f;
            Result.U = u;
            Result.V = v;
        }
    }
}

// The ray against the faces whose attribute is AttribId (every face when Attributes is
// null).
HRESULT IntersectFaces(ID3DXBaseMesh* pMesh, const DWORD* Attributes, DWORD AttribId, const D3DXVECTOR3* pRayPos,
                       const D3DXVECTOR3* pRayDir, BOOL* pHit, DWORD* pFaceIndex, FLOAT* pU, FLOAT* pV,
                       FLOAT* pDist, ID3DXBuffer** ppAllHits, DWORD* pCountOfHits) {
    if (!pMesh || !pRayPos || !pRayDir || ppAllHits) return D3DERR_INVALIDCALL;
    D3DVERTEXELEMENT9 elements[MAX_FVF_DECL_SIZE];
    if (FAILED(pMesh->GetDeclaration(elements))) return D3DERR_INVALIDCALL;
    std::size_t position = 0;
    for (const D3DVERTEXELEMENT9* e = elements; e->Stream != 0xFF; ++e)
        if (e->Usage == D3DDECLUSAGE_POSITION) {
            position = e->Offset;
            break;
        }
    void* vb = nullptr;
    void* ib = nullptr;
    if (FAILED(pMesh->LockVertexBuffer(D3DLOCK_READONLY, &vb))) return D3DERR_INVALIDCALL;
    if (FAILED(pMesh->LockIndexBuffer(D3DLOCK_READONLY, &ib))) {
        pMesh->UnlockVertexBuffer();
        return D3DERR_INVALIDCALL;
    }
    const double o[3] = {pRayPos->x, pRayPos->y, pRayPos->z}, d[3] = {pRayDir->x, pRayDir->y, pRayDir->z};
    const auto* positions = static_cast<const BYTE*>(vb) + position;
    TRayHit result;
    const DWORD stride = pMesh->GetNumBytesPerVertex();
    if ((reinterpret_cast<std::uintptr_t>(positions) | stride) % alignof(float) != 0) {
        pMesh->UnlockIndexBuffer();
        pMesh->UnlockVertexBuffer();
        return D3DERR_INVALIDCALL;
    }
    if (pMesh->GetOptions() & D3DXMESH_32BIT)
        CastRay(static_cast<const DWORD*>(ib), positions, stride, pMesh->GetNumVertices(),
                pMesh->GetNumFaces(), Attributes, AttribId, o, d, result);
    else
        CastRay(static_cast<const WORD*>(ib), positions, stride, pMesh->GetNumVertices(),
                pMesh->GetNumFaces(), Attributes, AttribId, o, d, result);
    pMesh->UnlockIndexBuffer();
    pMesh->UnlockVertexBuffer();
    if (pHit) *pHit = result.Hit ? 1 : 0;
    if (pFaceIndex) *pFaceIndex = result.Face;
    if (pU) *pU = static_cast<float>(result.U);
    if (pV) *pV = static_cast<float>(result.V);
    if (pDist) *pDist = static_cast<float>(result.Distance);
    if (pCountOfHits) *pCountOfHits = result.Count;
    return D3D_OK;
}

}  // namespace

HRESULT D3DXIntersect(ID3DXBaseMesh* pMesh, const D3DXVECTOR3* pRayPos, const D3DXVECTOR3* pRayDir, BOOL* pHit,
                      DWORD* pFaceIndex, FLOAT* pU, FLOAT* pV, FLOAT* pDist, ID3DXBuffer** ppAllHits,
                      DWORD* pCountOfHits) {
    return IntersectFaces(pMesh, nullptr, 0, pRayPos, pRayDir, pHit, pFaceIndex, pU, pV, pDist, ppAllHits,
                          pCountOfHits);
}

HRESULT D3DXIntersectSubset(ID3DXMesh* pMesh, DWORD AttribId, const D3DXVECTOR3* pRayPos,
                            const D3DXVECTOR3* pRayDir, BOOL* pHit, DWORD* pFaceIndex, FLOAT* pU, FLOAT* pV,
                            FLOAT* pDist, ID3DXBuffer** ppAllHits, DWORD* pCountOfHits) {
    if (!pMesh) return D3DERR_INVALIDCALL;
    DWORD* attributes = nullptr;
    if (FAILED(pMesh->LockAttributeBuffer(D3DLOCK_READONLY, &attributes))) return D3DERR_INVALIDCALL;
    const HRESULT hr = IntersectFaces(pMesh, attributes, AttribId, pRayPos, pRayDir, pHit, pFaceIndex, pU, pV, pDist,
                                      ppAllHits, pCountOfHits);
    pMesh->UnlockAttributeBuffer();
    return hr;
}

}  // namespace zarn::ex9
