// Casting 1,000 rays per frame against a mesh of 100,000 faces through ex9x's
// D3DXIntersect (what Intersect (3d Mesh Ray) does per slice), next to the plain
// baseline of a loop running the same two-sided triangle test over the same position
// and index arrays. Reported per ray.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9/Testing.h"
#include "platform/gfx/ex9x/D3DX9Mesh.h"

namespace zarn::ex9 {
namespace {

constexpr int KRayColumns = 250, KRayRows = 200, KRays = 1000;

// A 250 x 200 grid of quads in z = 0 (100,000 faces) and rays along +z spread over it.
struct MeshRayGrid {
    std::vector<float> Positions;
    std::vector<DWORD> Indices;
    std::vector<D3DXVECTOR3> Starts;
    MeshRayGrid() {
        for (int y = 0; y <= KRayRows; ++y)
            for (int x = 0; x <= KRayColumns; ++x)
                Positions.insert(Positions.end(), {float(x) / KRayColumns - 0.5f, float(y) / KRayRows - 0.5f, 0});
        for (int y = 0; y < KRayRows; ++y)
            for (int x = 0; x < KRayColumns; ++x) {
                const DWORD a = DWORD(y * (KRayColumns + 1) + x), b = a + 1, c = a + KRayColumns + 1, d = c + 1;
                Indices.insert(Indices.end(), {a, c, d, a, d, b});
            }
        for (int r = 0; r < KRays; ++r)
            Starts.emplace_back(float(r % 40) / 40 - 0.49f, float(r / 40) / 25 - 0.49f, -1.0f);
    }
};

void MeshRayReport(benchmark::State& state) {
    state.counters["per ray"] =
        benchmark::Counter(double(state.iterations()) * KRays, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MeshRayIntersect100kFaces(benchmark::State& state) {
    ComPtr<IDirect3D9> root = ComPtr<IDirect3D9>::Attach(testing::CreateDirect3D(Backend::Fake));
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = 1;
    ComPtr<IDirect3DDevice9> device;
    root->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                       device.ReleaseAndGetAddressOf());
    const MeshRayGrid grid;
    ComPtr<ID3DXMesh> mesh;
    D3DXCreateMeshFVF(DWORD(grid.Indices.size() / 3), DWORD(grid.Positions.size() / 3),
                      D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DFVF_XYZ, device.Get(), mesh.ReleaseAndGetAddressOf());
    if (!mesh) {
        state.SkipWithError("no mesh");
        return;
    }
    void* data = nullptr;
    mesh->LockVertexBuffer(0, &data);
    std::memcpy(data, grid.Positions.data(), grid.Positions.size() * sizeof(float));
    mesh->UnlockVertexBuffer();
    mesh->LockIndexBuffer(0, &data);
    std::memcpy(data, grid.Indices.data(), grid.Indices.size() * sizeof(DWORD));
    mesh->UnlockIndexBuffer();
    const D3DXVECTOR3 direction(0, 0, 1);
    for (auto _ : state) {
        DWORD hits = 0;
        for (const D3DXVECTOR3& start : grid.Starts) {
            BOOL hit = 0;
            float distance = 0;
            D3DXIntersect(mesh.Get(), &start, &direction, &hit, nullptr, nullptr, nullptr, &distance, nullptr, nullptr);
            hits += DWORD(hit);
        }
        benchmark::DoNotOptimize(hits);
    }
    MeshRayReport(state);
}
BENCHMARK(BM_MeshRayIntersect100kFaces)->Unit(benchmark::kMillisecond);

// The same test over the same arrays: Moller-Trumbore, both sides, the nearest hit.
void BM_MeshRayBaseline100kFaces(benchmark::State& state) {
    const MeshRayGrid grid;
    const double d[3] = {0, 0, 1};
    for (auto _ : state) {
        DWORD hits = 0;
        for (const D3DXVECTOR3& start : grid.Starts) {
            const double o[3] = {start.x, start.y, start.z};
            bool hit = false;
            double nearest = 0;
            for (std::size_t f = 0; f < grid.Indices.size(); f += 3) {
                const float* p0 = &grid.Positions[grid.Indices[f] * 3];
                const float* p1 = &grid.Positions[grid.Indices[f + 1] * 3];
                const float* p2 = &grid.Positions[grid.Indices[f + 2] * 3];
                const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
                const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
                const double q[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2],
                                     d[0] * e2[1] - d[1] * e2[0]};
                const double det = e1[0] * q[0] + e1[1] * q[1] + e1[2] * q[2];
                if (!(std::abs(det) > 1e-12)) continue;
                const double s[3] = {o[0] - p0[0], o[1] - p0[1], o[2] - p0[2]};
                const double u = (s[0] * q[0] + s[1] * q[1] + s[2] * q[2]) / det;
                if (u < 0 || u > 1) continue;
                const double r[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2],
                                     s[0] * e1[1] - s[1] * e1[0]};
                const double v = (d[0] * r[0] + d[1] * r[1] + d[2] * r[2]) / det;
                if (v < 0 || u + v > 1) continue;
                const double t = (e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2]) / det;
                if (!(t >= 0)) continue;
                if (!hit || t < nearest) nearest = t;
                hit = true;
            }
            hits += DWORD(hit);
        }
        benchmark::DoNotOptimize(hits);
    }
    MeshRayReport(state);
}
BENCHMARK(BM_MeshRayBaseline100kFaces)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn::ex9
