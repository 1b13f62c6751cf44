#include "platform/gfx/ex9x/D3DX9Shapes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gfx/ex9/ComPtr.h"

namespace zarn::ex9 {

namespace {

struct TKShapeVec {
    float X = 0, Y = 0, Z = 0;
};

TKShapeVec operator-(const TKShapeVec& A, const TKShapeVec& B) { return {A.X - B.X, A.Y - B.Y, A.Z - B.Z}; }
TKShapeVec operator+(const TKShapeVec& A, const TKShapeVec& B) { return {A.X + B.X, A.Y + B.Y, A.Z + B.Z}; }
TKShapeVec operator*(const TKShapeVec& A, float S) { return {A.X * S, A.Y * S, A.Z * S}; }
TKShapeVec Cross(const TKShapeVec& A, const TKShapeVec& B) {
    return {A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X};
}
float Dot(const TKShapeVec& A, const TKShapeVec& B) { return A.X * B.X + A.Y * B.Y + A.Z * B.Z; }
TKShapeVec Normalized(const TKShapeVec& A) {
    const float l = std::sqrt(Dot(A, A));
    return l > 0 ? A * (1.0f / l) : A;
}

constexpr float KShapePi = 3.14159265358979f;

// Vertices and triangles of one shape; Make turns them into a mesh.
class TKShapeBuilder {
public:
    DWORD Vertex(const TKShapeVec& Position, const TKShapeVec& Normal) {
        Positions.push_back(Position);
        Normals.push_back(Normal);
        return static_cast<DWORD>(Positions.size() - 1);
    }
    // Wound so that its front faces the side its vertex normals point to.
    void Triangle(DWORD A, DWORD B, DWORD C) {
        const TKShapeVec facing = Cross(Positions[B] - Positions[A], Positions[C] - Positions[A]);
        const TKShapeVec normals = Normals[A] + Normals[B] + Normals[C];
        if (Dot(facing, normals) < 0) std::swap(B, C);
        Indices.insert(Indices.end(), {A, B, C});
    }
    // A triangle with two corners at one point is left out.
    void TriangleUnlessDegenerate(DWORD A, DWORD B, DWORD C) {
        const auto same = [this](DWORD P, DWORD Q) {
            const TKShapeVec d = Positions[P] - Positions[Q];
            return Dot(d, d) < 1e-12f;
        };
        if (same(A, B) || same(B, C) || same(C, A)) return;
        Triangle(A, B, C);
    }

    HRESULT Make(IDirect3DDevice9* Device, ID3DXMesh** ppMesh, ID3DXBuffer** ppAdjacency) const {
        const DWORD vertices = static_cast<DWORD>(Positions.size());
        const DWORD faces = static_cast<DWORD>(Indices.size() / 3);
        const bool wide = vertices > 0xFFFF;
        ComPtr<ID3DXMesh> mesh;
        HRESULT hr = D3DXCreateMeshFVF(faces, vertices, D3DXMESH_MANAGED | (wide ? D3DXMESH_32BIT : 0),
                                       D3DFVF_XYZ | D3DFVF_NORMAL, Device, mesh.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
        float* v = nullptr;
        if (FAILED(hr = mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v)))) return hr;
        for (DWORD i = 0; i < vertices; ++i, v += 6) {
            const TKShapeVec& p = Positions[i];
            const TKShapeVec& n = Normals[i];
            const float vertex[6] = {p.X, p.Y, p.Z, n.X, n.Y, n.Z};
            std::memcpy(v, vertex, sizeof vertex);
        }
        mesh->UnlockVertexBuffer();
        void* indices = nullptr;
        if (FAILED(hr = mesh->LockIndexBuffer(0, &indices))) return hr;
        if (wide) {
            std::memcpy(indices, Indices.data(), Indices.size() * sizeof(DWORD));
        } else {
            auto* narrow = static_cast<WORD*>(indices);
            for (std::size_t i = 0; i < Indices.size(); ++i) narrow[i] = static_cast<WORD>(Indices[i]);
        }
        mesh->UnlockIndexBuffer();
        if (ppAdjacency) {
            ComPtr<ID3DXBuffer> adjacency;
            if (FAILED(hr = D3DXCreateBuffer(faces * 3 * sizeof(DWORD), adjacency.ReleaseAndGetAddressOf())))
                return hr;
            mesh->GenerateAdjacency(0.0f, static_cast<DWORD*>(adjacency->GetBufferPointer()));
            *ppAdjacency = adjacency.Detach();
        }
        *ppMesh = mesh.Detach();
        return D3D_OK;
    }

    std::vector<TKShapeVec> Positions;
    std::vector<TKShapeVec> Normals;
    std::vector<DWORD> Indices;
};

// The most vertices a shape may have (a sphere or torus of a few thousand squared
// would not fit in memory, and its counts would overflow).
constexpr std::uint64_t KMaxShapeVertices = 1u << 24;

HRESULT CheckShapeOutputs(IDirect3DDevice9* Device, ID3DXMesh** ppMesh, ID3DXBuffer** ppAdjacency) {
    if (ppMesh) *ppMesh = nullptr;
    if (ppAdjacency) *ppAdjacency = nullptr;
    return Device && ppMesh ? D3D_OK : D3DERR_INVALIDCALL;
}

// The 306 control points of the Utah teapot (public domain), z up.
constexpr float KTeapotPoints[306][3] = {
    {1.4, 0, 2.4}, {1.4, -0.784, 2.4}, {0.784, -1.4, 2.4}, {0, -1.4, 2.4}, {1.3375, 0, 2.53125},
    {1.3375, -0.749, 2.53125}, {0.749, -1.3375, 2.53125}, {0, -1.3375, 2.53125}, {1.4375, 0, 2.53125},
    {1.4375, -0.805, 2.53125}, {0.805, -1.4375, 2.53125}, {0, -1.4375, 2.53125}, {1.5, 0, 2.4}, {1.5, -0.84, 2.4},
    {0.84, -1.5, 2.4}, {0, -1.5, 2.4}, {-0.784, -1.4, 2.4}, {-1.4, -0.784, 2.4}, {-1.4, 0, 2.4},
    {-0.749, -1.3375, 2.53125}, {-1.3375, -0.749, 2.53125}, {-1.3375, 0, 2.53125}, {-0.805, -1.4375, 2.53125},
    {-1.4375, -0.805, 2.53125}, {-1.4375, 0, 2.53125}, {-0.84, -1.5, 2.4}, {-1.5, -0.84, 2.4}, {-1.5, 0, 2.4},
    {-1.4, 0.784, 2.4}, {-0.784, 1.4, 2.4}, {0, 1.4, 2.4}, {-1.3375, 0.749, 2.53125}, {-0.749, 1.3375, 2.53125},
    {0, 1.3375, 2.53125}, {-1.4375, 0.805, 2.53125}, {-0.805, 1.4375, 2.53125}, {0, 1.4375, 2.53125},
    {-1.5, 0.84, 2.4}, {-0.84, 1.5, 2.4}, {0, 1.5, 2.4}, {0.784, 1.4, 2.4}, {1.4, 0.784, 2.4},
    {0.749, 1.3375, 2.53125}, {1.3375, 0.749, 2.53125}, {0.805, 1.4375, 2.53125}, {1.4375, 0.805, 2.53125},
    {0.84, 1.5, 2.4}, {1.5, 0.84, 2.4}, {1.75, 0, 1.875}, {1.75, -0.98, 1.875}, {0.98, -1.75, 1.875},
    {0, -1.75, 1.875}, {2, 0, 1.35}, {2, -1.12, 1.35}, {1.12, -2, 1.35}, {0, -2, 1.35}, {2, 0, 0.9},
    {2, -1.12, 0.9}, {1.12, -2, 0.9}, {0, -2, 0.9}, {-0.98, -1.75, 1.875}, {-1.75, -0.98, 1.875}, {-1.75, 0, 1.875},
    {-1.12, -2, 1.35}, {-2, -1.12, 1.35}, {-2, 0, 1.35}, {-1.12, -2, 0.9}, {-2, -1.12, 0.9}, {-2, 0, 0.9},
    {-1.75, 0.98, 1.875}, {-0.98, 1.75, 1.875}, {0, 1.75, 1.875}, {-2, 1.12, 1.35}, {-1.12, 2, 1.35}, {0, 2, 1.35},
    {-2, 1.12, 0.9}, {-1.12, 2, 0.9}, {0, 2, 0.9}, {0.98, 1.75, 1.875}, {1.75, 0.98, 1.875}, {1.12, 2, 1.35},
    {2, 1.12, 1.35}, {1.12, 2, 0.9}, {2, 1.12, 0.9}, {2, 0, 0.45}, {2, -1.12, 0.45}, {1.12, -2, 0.45},
    {0, -2, 0.45}, {1.5, 0, 0.225}, {1.5, -0.84, 0.225}, {0.84, -1.5, 0.225}, {0, -1.5, 0.225}, {1.5, 0, 0.15},
    {1.5, -0.84, 0.15}, {0.84, -1.5, 0.15}, {0, -1.5, 0.15}, {-1.12, -2, 0.45}, {-2, -1.12, 0.45}, {-2, 0, 0.45},
    {-0.84, -1.5, 0.225}, {-1.5, -0.84, 0.225}, {-1.5, 0, 0.225}, {-0.84, -1.5, 0.15}, {-1.5, -0.84, 0.15},
    {-1.5, 0, 0.15}, {-2, 1.12, 0.45}, {-1.12, 2, 0.45}, {0, 2, 0.45}, {-1.5, 0.84, 0.225}, {-0.84, 1.5, 0.225},
    {0, 1.5, 0.225}, {-1.5, 0.84, 0.15}, {-0.84, 1.5, 0.15}, {0, 1.5, 0.15}, {1.12, 2, 0.45}, {2, 1.12, 0.45},
    {0.84, 1.5, 0.225}, {1.5, 0.84, 0.225}, {0.84, 1.5, 0.15}, {1.5, 0.84, 0.15}, {-1.6, 0, 2.025},
    {-1.6, -0.3, 2.025}, {-1.5, -0.3, 2.25}, {-1.5, 0, 2.25}, {-2.3, 0, 2.025}, {-2.3, -0.3, 2.025},
    {-2.5, -0.3, 2.25}, {-2.5, 0, 2.25}, {-2.7, 0, 2.025}, {-2.7, -0.3, 2.025}, {-3, -0.3, 2.25}, {-3, 0, 2.25},
    {-2.7, 0, 1.8}, {-2.7, -0.3, 1.8}, {-3, -0.3, 1.8}, {-3, 0, 1.8}, {-1.5, 0.3, 2.25}, {-1.6, 0.3, 2.025},
    {-2.5, 0.3, 2.25}, {-2.3, 0.3, 2.025}, {-3, 0.3, 2.25}, {-2.7, 0.3, 2.025}, {-3, 0.3, 1.8}, {-2.7, 0.3, 1.8},
    {-2.7, 0, 1.575}, {-2.7, -0.3, 1.575}, {-3, -0.3, 1.35}, {-3, 0, 1.35}, {-2.5, 0, 1.125}, {-2.5, -0.3, 1.125},
    {-2.65, -0.3, 0.9375}, {-2.65, 0, 0.9375}, {-2, -0.3, 0.9}, {-1.9, -0.3, 0.6}, {-1.9, 0, 0.6}, {-3, 0.3, 1.35},
    {-2.7, 0.3, 1.575}, {-2.65, 0.3, 0.9375}, {-2.5, 0.3, 1.125}, {-1.9, 0.3, 0.6}, {-2, 0.3, 0.9}, {1.7, 0, 1.425},
    {1.7, -0.66, 1.425}, {1.7, -0.66, 0.6}, {1.7, 0, 0.6}, {2.6, 0, 1.425}, {2.6, -0.66, 1.425},
    {3.1, -0.66, 0.825}, {3.1, 0, 0.825}, {2.3, 0, 2.1}, {2.3, -0.25, 2.1}, {2.4, -0.25, 2.025}, {2.4, 0, 2.025},
    {2.7, 0, 2.4}, {2.7, -0.25, 2.4}, {3.3, -0.25, 2.4}, {3.3, 0, 2.4}, {1.7, 0.66, 0.6}, {1.7, 0.66, 1.425},
    {3.1, 0.66, 0.825}, {2.6, 0.66, 1.425}, {2.4, 0.25, 2.025}, {2.3, 0.25, 2.1}, {3.3, 0.25, 2.4},
    {2.7, 0.25, 2.4}, {2.8, 0, 2.475}, {2.8, -0.25, 2.475}, {3.525, -0.25, 2.49375}, {3.525, 0, 2.49375},
    {2.9, 0, 2.475}, {2.9, -0.15, 2.475}, {3.45, -0.15, 2.5125}, {3.45, 0, 2.5125}, {2.8, 0, 2.4},
    {2.8, -0.15, 2.4}, {3.2, -0.15, 2.4}, {3.2, 0, 2.4}, {3.525, 0.25, 2.49375}, {2.8, 0.25, 2.475},
    {3.45, 0.15, 2.5125}, {2.9, 0.15, 2.475}, {3.2, 0.15, 2.4}, {2.8, 0.15, 2.4}, {0, 0, 3.15}, {0, -0.002, 3.15},
    {0.002, 0, 3.15}, {0.8, 0, 3.15}, {0.8, -0.45, 3.15}, {0.45, -0.8, 3.15}, {0, -0.8, 3.15}, {0, 0, 2.85},
    {0.2, 0, 2.7}, {0.2, -0.112, 2.7}, {0.112, -0.2, 2.7}, {0, -0.2, 2.7}, {-0.002, 0, 3.15}, {-0.45, -0.8, 3.15},
    {-0.8, -0.45, 3.15}, {-0.8, 0, 3.15}, {-0.112, -0.2, 2.7}, {-0.2, -0.112, 2.7}, {-0.2, 0, 2.7},
    {0, 0.002, 3.15}, {-0.8, 0.45, 3.15}, {-0.45, 0.8, 3.15}, {0, 0.8, 3.15}, {-0.2, 0.112, 2.7},
    {-0.112, 0.2, 2.7}, {0, 0.2, 2.7}, {0.45, 0.8, 3.15}, {0.8, 0.45, 3.15}, {0.112, 0.2, 2.7}, {0.2, 0.112, 2.7},
    {0.4, 0, 2.55}, {0.4, -0.224, 2.55}, {0.224, -0.4, 2.55}, {0, -0.4, 2.55}, {1.3, 0, 2.55}, {1.3, -0.728, 2.55},
    {0.728, -1.3, 2.55}, {0, -1.3, 2.55}, {1.3, 0, 2.4}, {1.3, -0.728, 2.4}, {0.728, -1.3, 2.4}, {0, -1.3, 2.4},
    {-0.224, -0.4, 2.55}, {-0.4, -0.224, 2.55}, {-0.4, 0, 2.55}, {-0.728, -1.3, 2.55}, {-1.3, -0.728, 2.55},
    {-1.3, 0, 2.55}, {-0.728, -1.3, 2.4}, {-1.3, -0.728, 2.4}, {-1.3, 0, 2.4}, {-0.4, 0.224, 2.55},
    {-0.224, 0.4, 2.55}, {0, 0.4, 2.55}, {-1.3, 0.728, 2.55}, {-0.728, 1.3, 2.55}, {0, 1.3, 2.55},
    {-1.3, 0.728, 2.4}, {-0.728, 1.3, 2.4}, {0, 1.3, 2.4}, {0.224, 0.4, 2.55}, {0.4, 0.224, 2.55},
    {0.728, 1.3, 2.55}, {1.3, 0.728, 2.55}, {0.728, 1.3, 2.4}, {1.3, 0.728, 2.4}, {0, 0, 0}, {1.5, 0, 0.15},
    {1.5, 0.84, 0.15}, {0.84, 1.5, 0.15}, {0, 1.5, 0.15}, {1.5, 0, 0.075}, {1.5, 0.84, 0.075}, {0.84, 1.5, 0.075},
    {0, 1.5, 0.075}, {1.425, 0, 0}, {1.425, 0.798, 0}, {0.798, 1.425, 0}, {0, 1.425, 0}, {-0.84, 1.5, 0.15},
    {-1.5, 0.84, 0.15}, {-1.5, 0, 0.15}, {-0.84, 1.5, 0.075}, {-1.5, 0.84, 0.075}, {-1.5, 0, 0.075},
    {-0.798, 1.425, 0}, {-1.425, 0.798, 0}, {-1.425, 0, 0}, {-1.5, -0.84, 0.15}, {-0.84, -1.5, 0.15},
    {0, -1.5, 0.15}, {-1.5, -0.84, 0.075}, {-0.84, -1.5, 0.075}, {0, -1.5, 0.075}, {-1.425, -0.798, 0},
    {-0.798, -1.425, 0}, {0, -1.425, 0}, {0.84, -1.5, 0.15}, {1.5, -0.84, 0.15}, {0.84, -1.5, 0.075},
    {1.5, -0.84, 0.075}, {0.798, -1.425, 0}, {1.425, -0.798, 0},
};
// Its 32 bicubic patches: 4 x 4 control points each, 1-based.
constexpr std::uint16_t KTeapotPatches[32][16] = {
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
    {4, 17, 18, 19, 8, 20, 21, 22, 12, 23, 24, 25, 16, 26, 27, 28},
    {19, 29, 30, 31, 22, 32, 33, 34, 25, 35, 36, 37, 28, 38, 39, 40},
    {31, 41, 42, 1, 34, 43, 44, 5, 37, 45, 46, 9, 40, 47, 48, 13},
    {13, 14, 15, 16, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60},
    {16, 26, 27, 28, 52, 61, 62, 63, 56, 64, 65, 66, 60, 67, 68, 69},
    {28, 38, 39, 40, 63, 70, 71, 72, 66, 73, 74, 75, 69, 76, 77, 78},
    {40, 47, 48, 13, 72, 79, 80, 49, 75, 81, 82, 53, 78, 83, 84, 57},
    {57, 58, 59, 60, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96},
    {60, 67, 68, 69, 88, 97, 98, 99, 92, 100, 101, 102, 96, 103, 104, 105},
    {69, 76, 77, 78, 99, 106, 107, 108, 102, 109, 110, 111, 105, 112, 113, 114},
    {78, 83, 84, 57, 108, 115, 116, 85, 111, 117, 118, 89, 114, 119, 120, 93},
    {121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136},
    {124, 137, 138, 121, 128, 139, 140, 125, 132, 141, 142, 129, 136, 143, 144, 133},
    {133, 134, 135, 136, 145, 146, 147, 148, 149, 150, 151, 152, 69, 153, 154, 155},
    {136, 143, 144, 133, 148, 156, 157, 145, 152, 158, 159, 149, 155, 160, 161, 69},
    {162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177},
    {165, 178, 179, 162, 169, 180, 181, 166, 173, 182, 183, 170, 177, 184, 185, 174},
    {174, 175, 176, 177, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197},
    {177, 184, 185, 174, 189, 198, 199, 186, 193, 200, 201, 190, 197, 202, 203, 194},
    {204, 204, 204, 204, 207, 208, 209, 210, 211, 211, 211, 211, 212, 213, 214, 215},
    {204, 204, 204, 204, 210, 217, 218, 219, 211, 211, 211, 211, 215, 220, 221, 222},
    {204, 204, 204, 204, 219, 224, 225, 226, 211, 211, 211, 211, 222, 227, 228, 229},
    {204, 204, 204, 204, 226, 230, 231, 207, 211, 211, 211, 211, 229, 232, 233, 212},
    {212, 213, 214, 215, 234, 235, 236, 237, 238, 239, 240, 241, 242, 243, 244, 245},
    {215, 220, 221, 222, 237, 246, 247, 248, 241, 249, 250, 251, 245, 252, 253, 254},
    {222, 227, 228, 229, 248, 255, 256, 257, 251, 258, 259, 260, 254, 261, 262, 263},
    {229, 232, 233, 212, 257, 264, 265, 234, 260, 266, 267, 238, 263, 268, 269, 242},
    {270, 270, 270, 270, 279, 280, 281, 282, 275, 276, 277, 278, 271, 272, 273, 274},
    {270, 270, 270, 270, 282, 289, 290, 291, 278, 286, 287, 288, 274, 283, 284, 285},
    {270, 270, 270, 270, 291, 298, 299, 300, 288, 295, 296, 297, 285, 292, 293, 294},
    {270, 270, 270, 270, 300, 305, 306, 279, 297, 303, 304, 275, 294, 301, 302, 271},
};

float Bernstein(int I, float T) {
    const float m = 1 - T;
    switch (I) {
        case 0: return m * m * m;
        case 1: return 3 * T * m * m;
        case 2: return 3 * T * T * m;
        default: return T * T * T;
    }
}

float BernsteinSlope(int I, float T) {
    const float m = 1 - T;
    switch (I) {
        case 0: return -3 * m * m;
        case 1: return 3 * m * m - 6 * T * m;
        case 2: return 6 * T * m - 3 * T * T;
        default: return 3 * T * T;
    }
}

// A point of the teapot in its own frame (z up) and the derivatives along U and V.
void TeapotPatchPoint(int Patch, float U, float V, TKShapeVec& P, TKShapeVec& DU, TKShapeVec& DV) {
    P = DU = DV = TKShapeVec();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const float* c = KTeapotPoints[KTeapotPatches[Patch][i * 4 + j] - 1];
            const TKShapeVec cp{c[0], c[1], c[2]};
            P = P + cp * (Bernstein(i, V) * Bernstein(j, U));
            DU = DU + cp * (Bernstein(i, V) * BernsteinSlope(j, U));
            DV = DV + cp * (BernsteinSlope(i, V) * Bernstein(j, U));
        }
}

// The teapot's frame turned to y up; its height (0 .. 3.15) centred and halved.
TKShapeVec TeapotToShape(const TKShapeVec& A, bool Direction) {
    const TKShapeVec r{A.X, A.Z, -A.Y};
    return Direction ? r : TKShapeVec{r.X * 0.5f, (r.Y - 1.575f) * 0.5f, r.Z * 0.5f};
}

// Steps per patch side.
constexpr int KTeapotSteps = 6;

}  // namespace

HRESULT D3DXCreateBox(IDirect3DDevice9* pDevice, FLOAT Width, FLOAT Height, FLOAT Depth, ID3DXMesh** ppMesh,
                      ID3DXBuffer** ppAdjacency) {
    if (FAILED(CheckShapeOutputs(pDevice, ppMesh, ppAdjacency)) || !(Width >= 0 && Height >= 0 && Depth >= 0))
        return D3DERR_INVALIDCALL;
    // Per side: the outward normal, and the directions right and down as seen from
    // outside; the corner of texture position (u, v) lies at right (u - 0.5) +
    // down (v - 0.5) from the side's centre, with (u, v) walked in the order below.
    struct Side {
        TKShapeVec Normal, Right, Down;
        float UV[4][2];
    };
    const Side sides[6] = {
        {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}, {{1, 1}, {0, 1}, {0, 0}, {1, 0}}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
        {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
        {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
        {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {{1, 1}, {0, 1}, {0, 0}, {1, 0}}},
        {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {{0, 1}, {0, 0}, {1, 0}, {1, 1}}},
    };
    const TKShapeVec half{Width / 2, Height / 2, Depth / 2};
    const auto scaled = [&half](const TKShapeVec& A) { return TKShapeVec{A.X * half.X, A.Y * half.Y, A.Z * half.Z}; };
    TKShapeBuilder shape;
    for (const Side& side : sides) {
        DWORD corner[4];
        for (int k = 0; k < 4; ++k) {
            const TKShapeVec local = side.Normal + side.Right * (2 * side.UV[k][0] - 1) +
                                     side.Down * (2 * side.UV[k][1] - 1);
            corner[k] = shape.Vertex(scaled(local), side.Normal);
        }
        shape.Triangle(corner[0], corner[1], corner[2]);
        shape.Triangle(corner[0], corner[2], corner[3]);
    }
    return shape.Make(pDevice, ppMesh, ppAdjacency);
}

HRESULT D3DXCreateSphere(IDirect3DDevice9* pDevice, FLOAT Radius, UINT Slices, UINT Stacks, ID3DXMesh** ppMesh,
                         ID3DXBuffer** ppAdjacency) {
    if (FAILED(CheckShapeOutputs(pDevice, ppMesh, ppAdjacency)) || !(Radius >= 0) || Slices < 2 || Stacks < 2 ||
        std::uint64_t(Slices) * Stacks > KMaxShapeVertices)
        return D3DERR_INVALIDCALL;
    TKShapeBuilder shape;
    const DWORD top = shape.Vertex({0, 0, Radius}, {0, 0, 1});
    for (UINT i = 1; i < Stacks; ++i) {
        const float theta = KShapePi * float(i) / float(Stacks);
        for (UINT j = 0; j < Slices; ++j) {
            const float phi = 2 * KShapePi * float(j) / float(Slices);
            const TKShapeVec n{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
            shape.Vertex(n * Radius, n);
        }
    }
    const DWORD bottom = shape.Vertex({0, 0, -Radius}, {0, 0, -1});
    const auto at = [Slices](UINT Ring, UINT Slice) { return 1 + (Ring - 1) * Slices + Slice % Slices; };
    for (UINT j = 0; j < Slices; ++j) shape.Triangle(top, at(1, j), at(1, j + 1));
    for (UINT i = 1; i + 1 < Stacks; ++i)
        for (UINT j = 0; j < Slices; ++j) {
            shape.Triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            shape.Triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    for (UINT j = 0; j < Slices; ++j) shape.Triangle(bottom, at(Stacks - 1, j + 1), at(Stacks - 1, j));
    return shape.Make(pDevice, ppMesh, ppAdjacency);
}

HRESULT D3DXCreateTorus(IDirect3DDevice9* pDevice, FLOAT InnerRadius, FLOAT OuterRadius, UINT Sides, UINT Rings,
                        ID3DXMesh** ppMesh, ID3DXBuffer** ppAdjacency) {
    if (FAILED(CheckShapeOutputs(pDevice, ppMesh, ppAdjacency)) || !(InnerRadius >= 0) || !(OuterRadius >= 0) ||
        Sides < 3 || Rings < 3 || std::uint64_t(Sides) * Rings > KMaxShapeVertices)
        return D3DERR_INVALIDCALL;
    TKShapeBuilder shape;
    for (UINT i = 0; i < Rings; ++i) {
        const float theta = 2 * KShapePi * float(i) / float(Rings);
        const TKShapeVec radial{std::cos(theta), std::sin(theta), 0};
        for (UINT j = 0; j < Sides; ++j) {
            const float phi = 2 * KShapePi * float(j) / float(Sides);
            const TKShapeVec n = radial * std::cos(phi) + TKShapeVec{0, 0, std::sin(phi)};
            shape.Vertex(radial * OuterRadius + n * InnerRadius, n);
        }
    }
    const auto at = [Sides, Rings](UINT Ring, UINT Side) { return (Ring % Rings) * Sides + Side % Sides; };
    for (UINT i = 0; i < Rings; ++i)
        for (UINT j = 0; j < Sides; ++j) {
            shape.Triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            shape.Triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    return shape.Make(pDevice, ppMesh, ppAdjacency);
}

HRESULT D3DXCreateTeapot(IDirect3DDevice9* pDevice, ID3DXMesh** ppMesh, ID3DXBuffer** ppAdjacency) {
    if (FAILED(CheckShapeOutputs(pDevice, ppMesh, ppAdjacency))) return D3DERR_INVALIDCALL;
    TKShapeBuilder shape;
    constexpr int n = KTeapotSteps;
    for (int patch = 0; patch < 32; ++patch) {
        const DWORD first = static_cast<DWORD>(shape.Positions.size());
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) {
                const float u = float(j) / n, v = float(i) / n;
                TKShapeVec p, du, dv;
                TeapotPatchPoint(patch, u, v, p, du, dv);
                TKShapeVec normal = Cross(du, dv);
                if (Dot(normal, normal) < 1e-12f) {
                    // A collapsed edge (the lid's and the bottom's centre): the
                    // normal just inside the patch.
                    TKShapeVec q;
                    TeapotPatchPoint(patch, u + (u < 0.5f ? 1e-3f : -1e-3f), v + (v < 0.5f ? 1e-3f : -1e-3f), q,
                                     du, dv);
                    normal = Cross(du, dv);
                }
                shape.Vertex(TeapotToShape(p, false), Normalized(TeapotToShape(normal, true)));
            }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const DWORD a = first + DWORD(i * (n + 1) + j), b = a + 1, c = a + DWORD(n + 1) + 1,
                            d = a + DWORD(n + 1);
                shape.TriangleUnlessDegenerate(a, b, c);
                shape.TriangleUnlessDegenerate(a, c, d);
            }
    }
    return shape.Make(pDevice, ppMesh, ppAdjacency);
}

}  // namespace zarn::ex9
