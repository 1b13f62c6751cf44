// Tangents of a 100,000-face mesh through ex9x's tangent frame (what Normals runs
// for "Compute Tangents"), next to the plain baseline of one loop computing the same
// per-face tangents from positions and texture coordinates and summing them per
// vertex over the same vertex array. The frame also makes them perpendicular to the
// normals and of unit length; with normals computed too (smoothed across the
// adjacency) it does more again, shown beside without a target.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9/Testing.h"
#include "platform/gfx/ex9x/D3DX9TangentFrame.h"

namespace zarn::ex9 {
namespace {

constexpr DWORD KTangentBenchNone = 0xFFFFFFFF;

// Position, normal, texture coordinate (u, v) and tangent: 44 bytes.
struct TangentBenchVertex {
    float X, Y, Z, NX, NY, NZ, U, V, TX, TY, TZ;
};

const D3DVERTEXELEMENT9 KTangentBenchDeclaration[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
    D3DDECL_END()};

// A 250 x 200 grid of quads on a wave: 50,451 vertices, 100,000 faces.
struct TangentBenchMesh {
    static constexpr int kColumns = 250, kRows = 200;
    ComPtr<IDirect3D9> Root;
    ComPtr<IDirect3DDevice9> Device;
    ComPtr<ID3DXMesh> Mesh;
    std::vector<DWORD> Adjacency;

    TangentBenchMesh() {
        Root = ComPtr<IDirect3D9>::Attach(testing::CreateDirect3D(Backend::Fake));
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = 64;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = 1;
        Root->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                           Device.ReleaseAndGetAddressOf());
        const DWORD vertices = (kColumns + 1) * (kRows + 1), faces = 2 * kColumns * kRows;
        D3DXCreateMesh(faces, vertices, D3DXMESH_MANAGED, KTangentBenchDeclaration, Device.Get(),
                       Mesh.ReleaseAndGetAddressOf());
        void* data = nullptr;
        Mesh->LockVertexBuffer(0, &data);
        auto* v = static_cast<TangentBenchVertex*>(data);
        for (int y = 0; y <= kRows; ++y)
            for (int x = 0; x <= kColumns; ++x) {
                const float u = float(x) / kColumns, w = float(y) / kRows;
                *v++ = {u, w, 0.1f * std::sin(u * 20) * std::cos(w * 15), 0, 0, -1, u * 4, w * 4, 0, 0, 0};
            }
        Mesh->UnlockVertexBuffer();
        Mesh->LockIndexBuffer(0, &data);
        auto* narrow = static_cast<WORD*>(data);
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kColumns; ++x) {
                const WORD a = WORD(y * (kColumns + 1) + x), b = WORD(a + 1), c = WORD(a + kColumns + 1),
                           d = WORD(c + 1);
                const WORD quad[6] = {a, c, d, a, d, b};
                std::memcpy(narrow, quad, sizeof quad);
                narrow += 6;
            }
        Mesh->UnlockIndexBuffer();
        Adjacency.resize(std::size_t(faces) * 3);
        Mesh->GenerateAdjacency(0.0001f, Adjacency.data());
    }
};

void BM_TangentFrameTangents100kFaces(benchmark::State& state) {
    TangentBenchMesh bench;
    for (auto _ : state) {
        ComPtr<ID3DXMesh> out;
        D3DXComputeTangentFrameEx(bench.Mesh.Get(), D3DDECLUSAGE_TEXCOORD, 0, D3DDECLUSAGE_TANGENT, 0,
                                  KTangentBenchNone, 0, KTangentBenchNone, 0, D3DXTANGENT_GENERATE_IN_PLACE,
                                  bench.Adjacency.data(), -1.01f, -0.01f, 1, out.ReleaseAndGetAddressOf(), nullptr);
        benchmark::DoNotOptimize(out.Get());
    }
    state.SetItemsProcessed(state.iterations() * bench.Mesh->GetNumFaces());
}
BENCHMARK(BM_TangentFrameTangents100kFaces)->Unit(benchmark::kMillisecond);

// The same tangents as one plain loop: per face from the edges and the texture
// differences, summed into the three vertices' tangent fields.
void BM_TangentFramePlainLoop100kFaces(benchmark::State& state) {
    TangentBenchMesh bench;
    const DWORD faces = bench.Mesh->GetNumFaces(), count = bench.Mesh->GetNumVertices();
    for (auto _ : state) {
        void* vb = nullptr;
        void* ib = nullptr;
        bench.Mesh->LockVertexBuffer(0, &vb);
        bench.Mesh->LockIndexBuffer(D3DLOCK_READONLY, &ib);
        auto* v = static_cast<TangentBenchVertex*>(vb);
        const auto* index = static_cast<const WORD*>(ib);
        for (DWORD i = 0; i < count; ++i) v[i].TX = v[i].TY = v[i].TZ = 0;
        for (DWORD f = 0; f < faces; ++f) {
            TangentBenchVertex &a = v[index[3 * f]], &b = v[index[3 * f + 1]], &c = v[index[3 * f + 2]];
            const float e1[3] = {b.X - a.X, b.Y - a.Y, b.Z - a.Z}, e2[3] = {c.X - a.X, c.Y - a.Y, c.Z - a.Z};
            const float du1 = b.U - a.U, dv1 = b.V - a.V, du2 = c.U - a.U, dv2 = c.V - a.V;
            const float det = du1 * dv2 - du2 * dv1;
            if (!(std::fabs(det) > 1e-20f)) continue;
            const float r = 1 / det;
            const float t[3] = {(e1[0] * dv2 - e2[0] * dv1) * r, (e1[1] * dv2 - e2[1] * dv1) * r,
                                (e1[2] * dv2 - e2[2] * dv1) * r};
            for (TangentBenchVertex* p : {&a, &b, &c}) {
                p->TX += t[0];
                p->TY += t[1];
                p->TZ += t[2];
            }
        }
        bench.Mesh->UnlockIndexBuffer();
        bench.Mesh->UnlockVertexBuffer();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * faces);
}
BENCHMARK(BM_TangentFramePlainLoop100kFaces)->Unit(benchmark::kMillisecond);

void BM_TangentFrameNormalsAndTangents100kFaces(benchmark::State& state) {
    TangentBenchMesh bench;
    for (auto _ : state) {
        ComPtr<ID3DXMesh> out;
        D3DXComputeTangentFrameEx(bench.Mesh.Get(), D3DDECLUSAGE_TEXCOORD, 0, D3DDECLUSAGE_TANGENT, 0,
                                  KTangentBenchNone, 0, D3DDECLUSAGE_NORMAL, 0,
                                  D3DXTANGENT_CALCULATE_NORMALS | D3DXTANGENT_GENERATE_IN_PLACE,
                                  bench.Adjacency.data(), -1.01f, -0.01f, 0.5f, out.ReleaseAndGetAddressOf(),
                                  nullptr);
        benchmark::DoNotOptimize(out.Get());
    }
    state.SetItemsProcessed(state.iterations() * bench.Mesh->GetNumFaces());
}
BENCHMARK(BM_TangentFrameNormalsAndTangents100kFaces)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn::ex9
