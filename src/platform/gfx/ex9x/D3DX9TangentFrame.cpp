#include "platform/gfx/ex9x/D3DX9TangentFrame.h"

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/gfx/ex9/ComPtr.h"

namespace zarn::ex9 {

namespace {

constexpr DWORD KTangentNoSemantic = 0xFFFFFFFF;

struct TVec {
    float x = 0, y = 0, z = 0;
};

inline TVec Sub(const TVec& a, const TVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline TVec Cross(const TVec& a, const TVec& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Dot(const TVec& a, const TVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline void AddScaled(TVec& to, const TVec& v, float s) {
    to.x += v.x * s;
    to.y += v.y * s;
    to.z += v.z * s;
}
// Unit length; false (and v unchanged) for a vector too short to have a direction.
inline bool Normalize(TVec& v) {
    const float length = std::sqrt(Dot(v, v));
    if (!(length > 1e-20f)) return false;
    v = {v.x / length, v.y / length, v.z / length};
    return true;
}
// Any unit vector perpendicular to the unit vector n.
TVec Perpendicular(const TVec& n) {
    const TVec axis = std::fabs(n.x) < 0.9f ? TVec{1, 0, 0} : TVec{0, 1, 0};
    TVec p = Cross(n, axis);
    Normalize(p);
    return p;
}

// An element of the mesh's declaration found by meaning, with its float count.
struct TElement {
    const D3DVERTEXELEMENT9* Element = nullptr;
    UINT Floats = 0;
};

bool FindElement(const D3DVERTEXELEMENT9* Decl, DWORD Usage, DWORD Index, UINT MinFloats, UINT MaxFloats,
                 TElement& Found) {
    for (const D3DVERTEXELEMENT9* e = Decl; e->Stream != 0xFF; ++e) {
        if (e->Usage != Usage || e->UsageIndex != Index) continue;
        if (e->Type > D3DDECLTYPE_FLOAT4) return false;
        const UINT floats = UINT(e->Type) + 1;
        if (floats < MinFloats || floats > MaxFloats) return false;
        Found = {e, floats};
        return true;
    }
    return false;
}

// The vertex array seen as floats: element Offset of vertex v.
struct TVertexArray {
    BYTE* Data;
    DWORD Stride;
    TVec Get(DWORD v, const D3DVERTEXELEMENT9* e) const {
        TVec r;
        std::memcpy(&r, Data + std::size_t(v) * Stride + e->Offset, sizeof r);
        return r;
    }
    void Get2(DWORD v, const D3DVERTEXELEMENT9* e, float& a, float& b) const {
        float uv[2];
        std::memcpy(uv, Data + std::size_t(v) * Stride + e->Offset, sizeof uv);
        a = uv[0];
        b = uv[1];
    }
    void Put(DWORD v, const D3DVERTEXELEMENT9* e, const TVec& value) const {
        std::memcpy(Data + std::size_t(v) * Stride + e->Offset, &value, sizeof value);
    }
};

// Union-find over vertices: vertices of neighbouring faces that meet on an edge are
// one point.
DWORD FindRoot(std::vector<DWORD>& Parent, DWORD v) {
    while (Parent[v] != v) {
        Parent[v] = Parent[Parent[v]];
        v = Parent[v];
    }
    return v;
}

void JoinPoints(std::vector<DWORD>& Parent, DWORD a, DWORD b) {
    a = FindRoot(Parent, a);
    b = FindRoot(Parent, b);
    if (a != b) Parent[std::max(a, b)] = std::min(a, b);
}

// The angle of the face at corner p0 between the edges to p1 and p2.
float CornerAngle(const TVec& p0, const TVec& p1, const TVec& p2) {
    TVec a = Sub(p1, p0), b = Sub(p2, p0);
    if (!Normalize(a) || !Normalize(b)) return 0;
    return std::acos(std::fmax(-1.0f, std::fmin(1.0f, Dot(a, b))));
}

class TTangentFrame {
public:
    TTangentFrame(ID3DXMesh* Mesh, const TVertexArray& Vertices, const std::vector<DWORD>& Indices, DWORD Options)
        : FVertices(Vertices), FIndices(Indices), FOptions(Options), FCount(Mesh->GetNumVertices()),
          FFaces(DWORD(Indices.size() / 3)) {}

    // Normals summed per point as the header describes.
    void ComputeNormals(const D3DVERTEXELEMENT9* Position, const DWORD* Adjacency, float Threshold,
                        std::vector<TVec>& Normals) const;
    // Both partials summed per vertex (not yet perpendicular or normalised).
    void SumPartials(const D3DVERTEXELEMENT9* Position, const D3DVERTEXELEMENT9* Texture, std::vector<TVec>& U,
                     std::vector<TVec>& V) const;

private:
    TVec FaceNormal(DWORD f, const D3DVERTEXELEMENT9* Position) const {
        const TVec p0 = FVertices.Get(FIndices[f * 3], Position), p1 = FVertices.Get(FIndices[f * 3 + 1], Position),
                   p2 = FVertices.Get(FIndices[f * 3 + 2], Position);
        TVec n = Cross(Sub(p1, p0), Sub(p2, p0));
        if (FOptions & D3DXTANGENT_WIND_CW) n = {-n.x, -n.y, -n.z};
        return n;
    }
    // The weight of face f at its corner c (n: the face's normal before normalising).
    float CornerWeight(DWORD f, DWORD c, const D3DVERTEXELEMENT9* Position, const TVec& n) const {
        if (FOptions & D3DXTANGENT_WEIGHT_EQUAL) return 1;
        if (FOptions & D3DXTANGENT_WEIGHT_BY_AREA) return 0.5f * std::sqrt(Dot(n, n));
        const TVec p0 = FVertices.Get(FIndices[f * 3 + c], Position),
                   p1 = FVertices.Get(FIndices[f * 3 + (c + 1) % 3], Position),
                   p2 = FVertices.Get(FIndices[f * 3 + (c + 2) % 3], Position);
        return CornerAngle(p0, p1, p2);
    }

    const TVertexArray& FVertices;
    const std::vector<DWORD>& FIndices;
    DWORD FOptions;
    DWORD FCount;
    DWORD FFaces;
};

void TTangentFrame::ComputeNormals(const D3DVERTEXELEMENT9* Position, const DWORD* Adjacency, float Threshold,
                                   std::vector<TVec>& Normals) const {
    // Unit face normals and every vertex's own weighted sum.
    std::vector<TVec> faceNormals(FFaces);
    std::vector<TVec> own(FCount);
    std::vector<float> weights(std::size_t(FFaces) * 3);
    for (DWORD f = 0; f < FFaces; ++f) {
        TVec n = FaceNormal(f, Position);
        for (DWORD c = 0; c < 3; ++c) weights[f * 3 + c] = CornerWeight(f, c, Position, n);
        Normalize(n);
        faceNormals[f] = n;
        for (DWORD c = 0; c < 3; ++c) AddScaled(own[FIndices[f * 3 + c]], n, weights[f * 3 + c]);
    }
    // Points: vertices joined across the adjacency's edges.
    std::vector<DWORD> parent(FCount);
    std::iota(parent.begin(), parent.end(), 0u);
    if (Adjacency)
        for (DWORD f = 0; f < FFaces; ++f)
            for (DWORD e = 0; e < 3; ++e) {
                const DWORD g = Adjacency[f * 3 + e];
                if (g >= FFaces || g == f) continue;
                for (DWORD k = 0; k < 3; ++k) {
                    if (Adjacency[g * 3 + k] != f) continue;
                    // f's edge (a, b) runs the other way in g: (b, a).
                    JoinPoints(parent, FIndices[f * 3 + e], FIndices[g * 3 + (k + 1) % 3]);
                    JoinPoints(parent, FIndices[f * 3 + (e + 1) % 3], FIndices[g * 3 + k]);
                    break;
                }
            }
    // The corners around every point: (face, corner) lists by point.
    std::vector<DWORD> start(std::size_t(FCount) + 1, 0);
    for (std::size_t i = 0; i < FIndices.size(); ++i) ++start[FindRoot(parent, FIndices[i]) + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<DWORD> corners(FIndices.size());
    std::vector<DWORD> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < FIndices.size(); ++i) corners[fill[FindRoot(parent, FIndices[i])]++] = DWORD(i);

    Normals.assign(FCount, TVec{});
    for (DWORD v = 0; v < FCount; ++v) {
        TVec mine = own[v];
        if (!Normalize(mine)) continue;  // no faces: the vertex keeps its normal
        TVec sum = own[v];
        const DWORD point = FindRoot(parent, v);
        for (DWORD i = start[point]; i < start[point + 1]; ++i) {
            const DWORD corner = corners[i];
            if (FIndices[corner] == v) continue;  // counted in own
            const TVec& n = faceNormals[corner / 3];
            if (Dot(n, mine) >= Threshold) AddScaled(sum, n, weights[corner]);
        }
        if (!Normalize(sum)) sum = mine;
        Normals[v] = sum;
    }
}

void TTangentFrame::SumPartials(const D3DVERTEXELEMENT9* Position, const D3DVERTEXELEMENT9* Texture,
                                std::vector<TVec>& U, std::vector<TVec>& V) const {
    U.assign(FCount, TVec{});
    V.assign(FCount, TVec{});
    for (DWORD f = 0; f < FFaces; ++f) {
        const DWORD i0 = FIndices[f * 3], i1 = FIndices[f * 3 + 1], i2 = FIndices[f * 3 + 2];
        const TVec p0 = FVertices.Get(i0, Position);
        const TVec e1 = Sub(FVertices.Get(i1, Position), p0), e2 = Sub(FVertices.Get(i2, Position), p0);
        float u0, v0, u1, v1, u2, v2;
        FVertices.Get2(i0, Texture, u0, v0);
        FVertices.Get2(i1, Texture, u1, v1);
        FVertices.Get2(i2, Texture, u2, v2);
        const float du1 = u1 - u0, dv1 = v1 - v0, du2 = u2 - u0, dv2 = v2 - v0;
        const float det = du1 * dv2 - du2 * dv1;
        if (!(std::fabs(det) > 1e-20f)) continue;  // no texture area: no direction
        const float r = 1 / det;
        const TVec t{(e1.x * dv2 - e2.x * dv1) * r, (e1.y * dv2 - e2.y * dv1) * r, (e1.z * dv2 - e2.z * dv1) * r};
        const TVec b{(e2.x * du1 - e1.x * du2) * r, (e2.y * du1 - e1.y * du2) * r, (e2.z * du1 - e1.z * du2) * r};
        for (const DWORD i : {i0, i1, i2}) {
            AddScaled(U[i], t, 1);
            AddScaled(V[i], b, 1);
        }
    }
}

// Makes the partial perpendicular to the unit normal n (and to the unit vector
// Other when given) and of unit length, unless the options say otherwise.
void FinishPartial(TVec& p, const TVec& n, const TVec* Other, DWORD Options) {
    if (!(Options & D3DXTANGENT_DONT_ORTHOGONALIZE)) {
        AddScaled(p, n, -Dot(p, n));
        if (Other) AddScaled(p, *Other, -Dot(p, *Other));
    }
    if (Options & D3DXTANGENT_DONT_NORMALIZE_PARTIALS) return;
    if (!Normalize(p)) p = Other ? Cross(n, *Other) : Perpendicular(n);
}

}  // namespace

HRESULT D3DXComputeTangentFrameEx(ID3DXMesh* pMesh, DWORD dwTextureInSemantic, DWORD dwTextureInIndex,
                                  DWORD dwUPartialOutSemantic, DWORD dwUPartialOutIndex,
                                  DWORD dwVPartialOutSemantic, DWORD dwVPartialOutIndex,
                                  DWORD dwNormalOutSemantic, DWORD dwNormalOutIndex, DWORD dwOptions,
                                  const DWORD* pdwAdjacency, FLOAT, FLOAT, FLOAT fNormalEdgeThreshold,
                                  ID3DXMesh** ppMeshOut, ID3DXBuffer** ppVertexMapping) {
    if (!pMesh || !ppMeshOut) return D3DERR_INVALIDCALL;
    *ppMeshOut = nullptr;
    if (ppVertexMapping) *ppVertexMapping = nullptr;
    D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
    if (FAILED(pMesh->GetDeclaration(decl))) return D3DERR_INVALIDCALL;
    TElement position, texture, uOut, vOut, normalOut;
    if (!FindElement(decl, D3DDECLUSAGE_POSITION, 0, 3, 4, position)) return D3DERR_INVALIDCALL;
    const bool hasTexture = dwTextureInSemantic <= D3DDECLUSAGE_SAMPLE;
    if (hasTexture && !FindElement(decl, dwTextureInSemantic, dwTextureInIndex, 2, 4, texture))
        return D3DERR_INVALIDCALL;
    const bool wantU = dwUPartialOutSemantic != KTangentNoSemantic;
    const bool wantV = dwVPartialOutSemantic != KTangentNoSemantic;
    const bool wantNormal = dwNormalOutSemantic != KTangentNoSemantic;
    if ((wantU || wantV) && !hasTexture) return D3DERR_INVALIDCALL;
    if ((wantU && !FindElement(decl, dwUPartialOutSemantic, dwUPartialOutIndex, 3, 4, uOut)) ||
        (wantV && !FindElement(decl, dwVPartialOutSemantic, dwVPartialOutIndex, 3, 4, vOut)) ||
        (wantNormal && !FindElement(decl, dwNormalOutSemantic, dwNormalOutIndex, 3, 4, normalOut)))
        return D3DERR_INVALIDCALL;
    const bool calculateNormals = (dwOptions & D3DXTANGENT_CALCULATE_NORMALS) != 0;
    if (calculateNormals && !wantNormal) return D3DERR_INVALIDCALL;

    // The result: the mesh itself or a copy of it.
    ComPtr<ID3DXMesh> out;
    if (dwOptions & D3DXTANGENT_GENERATE_IN_PLACE) {
        out = ComPtr<ID3DXMesh>(pMesh);
    } else {
        ComPtr<IDirect3DDevice9> device;
        pMesh->GetDevice(device.ReleaseAndGetAddressOf());
        const HRESULT hr = pMesh->CloneMesh(pMesh->GetOptions(), decl, device.Get(), out.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
    }
    const DWORD vertexCount = out->GetNumVertices(), faceCount = out->GetNumFaces();
    std::vector<DWORD> indices(std::size_t(faceCount) * 3);
    {
        void* data = nullptr;
        if (FAILED(out->LockIndexBuffer(D3DLOCK_READONLY, &data))) return D3DERR_INVALIDCALL;
        const bool wide = (out->GetOptions() & D3DXMESH_32BIT) != 0;
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = wide ? static_cast<const DWORD*>(data)[i] : static_cast<const WORD*>(data)[i];
        out->UnlockIndexBuffer();
    }
    // Faces that point beyond the vertices take no part (their corners go to vertex 0
    // with no area, which adds nothing).
    for (std::size_t f = 0; f < faceCount; ++f)
        if (indices[f * 3] >= vertexCount || indices[f * 3 + 1] >= vertexCount || indices[f * 3 + 2] >= vertexCount)
            indices[f * 3] = indices[f * 3 + 1] = indices[f * 3 + 2] = 0;

    void* data = nullptr;
    if (FAILED(out->LockVertexBuffer(0, &data))) return D3DERR_INVALIDCALL;
    const TVertexArray vertices{static_cast<BYTE*>(data), out->GetNumBytesPerVertex()};
    const TTangentFrame frame(out.Get(), vertices, indices, dwOptions);

    // The normals the partials are made perpendicular to: computed, or the mesh's own.
    std::vector<TVec> normals;
    if (calculateNormals) {
        frame.ComputeNormals(position.Element, pdwAdjacency, fNormalEdgeThreshold, normals);
        for (DWORD v = 0; v < vertexCount; ++v) {
            if (Dot(normals[v], normals[v]) == 0) normals[v] = vertices.Get(v, normalOut.Element);
            vertices.Put(v, normalOut.Element, normals[v]);
        }
    } else if (wantU || wantV) {
        TElement own;
        normals.assign(vertexCount, TVec{});
        if (FindElement(decl, D3DDECLUSAGE_NORMAL, 0, 3, 4, own))
            for (DWORD v = 0; v < vertexCount; ++v) normals[v] = vertices.Get(v, own.Element);
        else
            frame.ComputeNormals(position.Element, pdwAdjacency, fNormalEdgeThreshold, normals);
    }
    if (wantU || wantV) {
        std::vector<TVec> u, v;
        frame.SumPartials(position.Element, texture.Element, u, v);
        const bool fromV = (dwOptions & D3DXTANGENT_ORTHOGONALIZE_FROM_V) != 0;
        for (DWORD i = 0; i < vertexCount; ++i) {
            TVec n = normals[i];
            if (!Normalize(n)) n = {0, 0, 1};
            // The partial orthogonalised first is kept closest to its own direction.
            if (fromV) {
                FinishPartial(v[i], n, nullptr, dwOptions);
                FinishPartial(u[i], n, &v[i], dwOptions);
            } else {
                FinishPartial(u[i], n, nullptr, dwOptions);
                FinishPartial(v[i], n, &u[i], dwOptions);
            }
            if (wantU) vertices.Put(i, uOut.Element, u[i]);
            if (wantV) vertices.Put(i, vOut.Element, v[i]);
        }
    }
    out->UnlockVertexBuffer();

    if (ppVertexMapping) {
        HRESULT hr = D3DXCreateBuffer(vertexCount * sizeof(DWORD), ppVertexMapping);
        if (FAILED(hr)) return hr;
        auto* map = static_cast<DWORD*>((*ppVertexMapping)->GetBufferPointer());
        std::iota(map, map + vertexCount, 0u);
    }
    *ppMeshOut = out.Detach();
    return D3D_OK;
}

}  // namespace zarn::ex9
