#include "platform/gfx/ex9x/D3DX9TangentFrame.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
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
    const float inverse = 1 / length;
    v = {v.x * inverse, v.y * inverse, v.z * inverse};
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
        if (e->Type > D3DDECLTYPE_FLOAT4 || e->Offset % alignof(float) != 0) return false;
        const UINT floats = UINT(e->Type) + 1;
        if (floats < MinFloats || floats > MaxFloats) return false;
        Found = {e, floats};
        return true;
    }
    return false;
}

// The vertex array seen as floats (every element type is a whole number of 4-byte
// words, and the caller checked the alignment): element e of vertex v.
struct TVertexArray {
    BYTE* Data;
    DWORD Stride;
    float* At(DWORD v, const D3DVERTEXELEMENT9* e) const {
        return reinterpret_cast<float*>(Data + std::size_t(v) * Stride + e->Offset);
    }
    TVec Get(DWORD v, const D3DVERTEXELEMENT9* e) const {
        const float* p = At(v, e);
        return {p[0], p[1], p[2]};
    }
    void Put(DWORD v, const D3DVERTEXELEMENT9* e, const TVec& value) const {
        float* p = At(v, e);
        p[0] = value.x;
        p[1] = value.y;
        p[2] = value.z;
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

// The partials of every face from its positions and texture coordinates, summed into
// the output elements of its vertices (zeroed first; null: that partial is not
// wanted). Faces pointing beyond the vertices take no part.
template <typename TIndex>
void SumPartials(const TIndex* Indices, DWORD Faces, DWORD Count, const TVertexArray& Vertices,
                 const D3DVERTEXELEMENT9* Position, const D3DVERTEXELEMENT9* Texture, const D3DVERTEXELEMENT9* UOut,
                 const D3DVERTEXELEMENT9* VOut) {
    for (DWORD i = 0; i < Count; ++i) {
        if (UOut) Vertices.Put(i, UOut, TVec{});
        if (VOut) Vertices.Put(i, VOut, TVec{});
    }
    for (DWORD f = 0; f < Faces; ++f) {
        const DWORD i0 = Indices[3 * f], i1 = Indices[3 * f + 1], i2 = Indices[3 * f + 2];
        if (i0 >= Count || i1 >= Count || i2 >= Count) continue;
        const float *p0 = Vertices.At(i0, Position), *p1 = Vertices.At(i1, Position), *p2 = Vertices.At(i2, Position);
        const float *t0 = Vertices.At(i0, Texture), *t1 = Vertices.At(i1, Texture), *t2 = Vertices.At(i2, Texture);
        const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const float du1 = t1[0] - t0[0], dv1 = t1[1] - t0[1], du2 = t2[0] - t0[0], dv2 = t2[1] - t0[1];
        const float det = du1 * dv2 - du2 * dv1;
        if (!(std::fabs(det) > 1e-20f)) continue;  // no texture area: no direction
        const float r = 1 / det;
        // The partial along one texture direction: (e1 A - e2 B) / det into Out.
        const auto add = [&](const D3DVERTEXELEMENT9* Out, float A, float B) {
            const float d[3] = {(e1[0] * A - e2[0] * B) * r, (e1[1] * A - e2[1] * B) * r,
                                (e1[2] * A - e2[2] * B) * r};
            for (const DWORD i : {i0, i1, i2}) {
                float* o = Vertices.At(i, Out);
                o[0] += d[0];
                o[1] += d[1];
                o[2] += d[2];
            }
        };
        if (UOut) add(UOut, dv2, dv1);
        if (VOut) add(VOut, -du2, -du1);
    }
}

// A unit vector for a partial that has no direction of its own: perpendicular to the
// normal n and to Other when given. Rare, so kept out of the per-vertex loop.
[[gnu::noinline]] TVec SubstitutePartial(const TVec& n, const TVec* Other) {
    TVec unit = n;
    Normalize(unit);
    TVec other = Other ? *Other : TVec{};
    return Other && Normalize(other) ? Cross(unit, other) : Perpendicular(unit);
}

// Makes the partial perpendicular to the normal n (of squared length nn > 0) and to
// Other when given, and of unit length, unless the options say otherwise.
[[gnu::always_inline]] inline void FinishPartial(TVec& p, const TVec& n, float nn, const TVec* Other,
                                                 DWORD Options) {
    if (!(Options & D3DXTANGENT_DONT_ORTHOGONALIZE)) {
        // Normals are mostly of unit length already (to rounding): no division for those.
        AddScaled(p, n, std::fabs(nn - 1) < 1e-5f ? -Dot(p, n) : -Dot(p, n) / nn);
        if (Other) {
            const float oo = Dot(*Other, *Other);
            if (oo > 0) AddScaled(p, *Other, -Dot(p, *Other) / oo);
        }
    }
    if (Options & D3DXTANGENT_DONT_NORMALIZE_PARTIALS) return;
    if (!Normalize(p)) p = SubstitutePartial(n, Other);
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
    const bool wide = (out->GetOptions() & D3DXMESH_32BIT) != 0;
    void* indexData = nullptr;
    if (FAILED(out->LockIndexBuffer(D3DLOCK_READONLY, &indexData))) return D3DERR_INVALIDCALL;
    void* data = nullptr;
    if (FAILED(out->LockVertexBuffer(0, &data))) {
        out->UnlockIndexBuffer();
        return D3DERR_INVALIDCALL;
    }
    const TVertexArray vertices{static_cast<BYTE*>(data), out->GetNumBytesPerVertex()};
    if ((reinterpret_cast<std::uintptr_t>(data) | vertices.Stride) % alignof(float) != 0) {
        out->UnlockVertexBuffer();
        out->UnlockIndexBuffer();
        return D3DERR_INVALIDCALL;
    }

    // The normals the partials are made perpendicular to: computed, or the mesh's own
    // (read as they are used), or computed without being written.
    std::vector<TVec> normals;
    TElement ownNormal;
    const bool readOwnNormals = !calculateNormals && FindElement(decl, D3DDECLUSAGE_NORMAL, 0, 3, 4, ownNormal);
    if (calculateNormals || ((wantU || wantV) && !readOwnNormals)) {
        // Faces that point beyond the vertices take no part (their corners go to
        // vertex 0 with no area, which adds nothing).
        std::vector<DWORD> indices(std::size_t(faceCount) * 3);
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = wide ? static_cast<const DWORD*>(indexData)[i] : static_cast<const WORD*>(indexData)[i];
        for (std::size_t f = 0; f < faceCount; ++f)
            if (indices[f * 3] >= vertexCount || indices[f * 3 + 1] >= vertexCount ||
                indices[f * 3 + 2] >= vertexCount)
                indices[f * 3] = indices[f * 3 + 1] = indices[f * 3 + 2] = 0;
        const TTangentFrame frame(out.Get(), vertices, indices, dwOptions);
        frame.ComputeNormals(position.Element, pdwAdjacency, fNormalEdgeThreshold, normals);
        if (calculateNormals)
            for (DWORD v = 0; v < vertexCount; ++v) {
                if (Dot(normals[v], normals[v]) == 0) normals[v] = vertices.Get(v, normalOut.Element);
                vertices.Put(v, normalOut.Element, normals[v]);
            }
    }
    if (wantU || wantV) {
        const D3DVERTEXELEMENT9* u = wantU ? uOut.Element : nullptr;
        const D3DVERTEXELEMENT9* v = wantV ? vOut.Element : nullptr;
        if (wide)
            SumPartials(static_cast<const DWORD*>(indexData), faceCount, vertexCount, vertices, position.Element,
                        texture.Element, u, v);
        else
            SumPartials(static_cast<const WORD*>(indexData), faceCount, vertexCount, vertices, position.Element,
                        texture.Element, u, v);
        // The partial finished first keeps closest to its own direction; the other is
        // also made perpendicular to it.
        const bool fromV = (dwOptions & D3DXTANGENT_ORTHOGONALIZE_FROM_V) != 0;
        const D3DVERTEXELEMENT9* first = fromV ? v : u;
        const D3DVERTEXELEMENT9* second = fromV ? u : v;
        if (!first) std::swap(first, second);
        for (DWORD i = 0; i < vertexCount; ++i) {
            TVec n = readOwnNormals ? vertices.Get(i, ownNormal.Element) : normals[i];
            float nn = Dot(n, n);
            if (!(nn > 1e-30f)) {
                n = {0, 0, 1};
                nn = 1;
            }
            TVec a = vertices.Get(i, first);
            FinishPartial(a, n, nn, nullptr, dwOptions);
            vertices.Put(i, first, a);
            if (!second) continue;
            TVec b = vertices.Get(i, second);
            FinishPartial(b, n, nn, &a, dwOptions);
            vertices.Put(i, second, b);
        }
    }
    out->UnlockVertexBuffer();
    out->UnlockIndexBuffer();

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
