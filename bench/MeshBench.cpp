// Drawing a mesh of 100,000 faces through ex9x's DrawSubset every frame, next to the
// plain OpenGL baseline of one glDrawElements over the same vertices and indices. The
// mesh's device buffers are written once; "buffers made" counts device buffers created
// inside the loop (0: nothing is made or written again while the mesh stays the same).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "GlProgram.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9/Testing.h"
#include "platform/gfx/ex9x/D3DX9Mesh.h"

namespace zarn::ex9 {
namespace {

// A 250 x 200 grid of quads over the view: 50,451 vertices, 100,000 faces.
struct MeshBenchGrid {
    struct Vertex {
        float X, Y, Z;
        D3DCOLOR Color;
    };
    static constexpr int kColumns = 250, kRows = 200;
    std::vector<Vertex> Vertices;
    std::vector<WORD> Indices;
    MeshBenchGrid() {
        for (int y = 0; y <= kRows; ++y)
            for (int x = 0; x <= kColumns; ++x)
                Vertices.push_back({float(x) / kColumns * 1.8f - 0.9f, float(y) / kRows * 1.8f - 0.9f, 0.5f,
                                    0xFF000000u | DWORD((x * 255 / kColumns) << 16) | DWORD(y * 255 / kRows)});
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kColumns; ++x) {
                const WORD a = WORD(y * (kColumns + 1) + x), b = WORD(a + 1), c = WORD(a + kColumns + 1),
                           d = WORD(c + 1);
                Indices.insert(Indices.end(), {a, c, d, a, d, b});
            }
    }
    DWORD Faces() const { return DWORD(Indices.size() / 3); }
};

ComPtr<IDirect3DDevice9> MeshBenchDevice(ComPtr<IDirect3D9>& root) {
    unsetenv("DISPLAY");
    root = ComPtr<IDirect3D9>::Attach(testing::CreateDirect3D(Backend::Gl));
    if (!root) return {};
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 256;
    pp.BackBufferHeight = 256;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = 1;
    ComPtr<IDirect3DDevice9> device;
    root->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, &pp,
                       device.ReleaseAndGetAddressOf());
    return device;
}

void BM_Ex9MeshDrawSubset100kFaces(benchmark::State& state) {
    ComPtr<IDirect3D9> root;
    ComPtr<IDirect3DDevice9> device = MeshBenchDevice(root);
    if (!device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const MeshBenchGrid grid;
    ComPtr<ID3DXMesh> mesh;
    D3DXCreateMeshFVF(grid.Faces(), DWORD(grid.Vertices.size()), D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_DIFFUSE,
                      device.Get(), mesh.ReleaseAndGetAddressOf());
    void* data = nullptr;
    mesh->LockVertexBuffer(0, &data);
    std::memcpy(data, grid.Vertices.data(), grid.Vertices.size() * sizeof(MeshBenchGrid::Vertex));
    mesh->UnlockVertexBuffer();
    mesh->LockIndexBuffer(0, &data);
    std::memcpy(data, grid.Indices.data(), grid.Indices.size() * sizeof(WORD));
    mesh->UnlockIndexBuffer();
    mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr);
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // The first draw makes and writes the device buffers.
    device->BeginScene();
    mesh->DrawSubset(0);
    device->EndScene();
    glFinish();
    testing::CallLog& log = testing::GetCallLog(device.Get());
    log.Clear();
    for (auto _ : state) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        device->BeginScene();
        mesh->DrawSubset(0);
        device->EndScene();
        glFinish();
    }
    state.counters["buffers made"] = double(log.Count("CreateVertexBuffer") + log.Count("CreateIndexBuffer"));
}
BENCHMARK(BM_Ex9MeshDrawSubset100kFaces)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the same buffers in plain OpenGL on the device's own context, one
// program passing the colour through, one glDrawElements a frame.
void BM_GlDrawElements100kFaces(benchmark::State& state) {
    ComPtr<IDirect3D9> root;
    ComPtr<IDirect3DDevice9> device = MeshBenchDevice(root);
    if (!device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);  // makes the device's context current
    const MeshBenchGrid grid;
    const char* vs =
        "#version 330 core\nlayout(location = 0) in vec3 p;\nlayout(location = 1) in vec4 c;\nout vec4 color;\n"
        "void main() { gl_Position = vec4(p, 1.0); color = c.bgra; }\n";
    const char* fs = "#version 330 core\nin vec4 color;\nout vec4 result;\nvoid main() { result = color; }\n";
    GLuint program = zarn::bench::LinkGlProgram(vs, fs);
    glUseProgram(program);
    GLuint vao = 0, buffers[2] = {};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(grid.Vertices.size() * sizeof(MeshBenchGrid::Vertex)),
                 grid.Vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(grid.Indices.size() * sizeof(WORD)), grid.Indices.data(),
                 GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 16, nullptr);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 16, reinterpret_cast<void*>(12));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    const zarn::bench::GlTarget256 target;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, GLsizei(grid.Indices.size()), GL_UNSIGNED_SHORT, nullptr);
        glFinish();
    }
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
}
BENCHMARK(BM_GlDrawElements100kFaces)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zarn::ex9
