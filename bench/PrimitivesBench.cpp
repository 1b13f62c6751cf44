// Primitive layers on Mesa's software renderer, headless: 10,000 quads of one Quad node
// a frame in one draw call, next to a plain OpenGL loop drawing the same quads from one
// buffer with one draw; and the same node textured and drawn slice by slice (one world
// matrix and one draw per quad), next to BM_GlTexturedQuads of Ex9Bench.cpp. The nodes
// are evaluated once (their vertices stay written); a frame is the layer's update and
// render on a manual device, into a 256 x 256 target like the plain loops'.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GlProgram.h"
#include "../tests/nodes/ex9/TestTransforms.h"
#include "Ex9BenchSupport.h"
#include "core/runtime/Log.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Textures.h"
#include "nodes/ex9/primitives/PrimitiveNodes.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn {
namespace {

using namespace ex9;

// One small white texture on "Texture Out".
class TKBenchWhiteTexture : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "BenchWhiteTexture"; }
    static std::string GetCategory(const TKNodeClass&) { return "Bench"; }
    TKBenchWhiteTexture(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Out = TKex9TexturePin::New(this, "Texture Out", TKPinMethod(), cmpdOutput, GTextureOutSubType,
                                   [] { return std::make_unique<TKex9SmallWhiteTexture>(true); });
    }
    TKex9TexturePin* Out;
};

// A Quad node of 10,000 slices, 0.02 wide, on a 100 x 100 raster over the view.
void RunQuadNode(benchmark::State& state, bool Slicewise) {
    bench::EnsureEx9Units();
    TKex9Device* device = Gex9Base ? Gex9Base->AddManualDevice() : nullptr;
    if (!device || !device->Device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    auto* quad = TKBasicNode::New<TKex9QuadNode>(nullptr, 1);
    auto* moves = TKBasicNode::New<test::TKScaleMoveTransform>(nullptr, 2);
    TKBenchWhiteTexture* texture = Slicewise ? TKBasicNode::New<TKBenchWhiteTexture>(nullptr, 3) : nullptr;
    std::string xs, ys;
    for (int i = 0; i < 10000; ++i) {
        xs += std::to_string(float(i % 100) / 50.0f - 1.0f) + ",";
        ys += std::to_string(float(i / 100) / 50.0f - 1.0f) + ",";
    }
    moves->X->SetValuesText(xs.substr(0, xs.size() - 1));
    moves->Y->SetValuesText(ys.substr(0, ys.size() - 1));
    moves->Scale->SetValuesText("0.02");
    moves->TransformOutPin->SetLink(quad->TransformPin, nullptr, true);
    if (texture) texture->Out->SetLink(quad->TexturePin, nullptr, true);
    quad->DrawSlicewisePin->SetValuesText(Slicewise ? "1" : "0");
    quad->AttachDevice(device);
    quad->LayerPin->Update(true);
    GLog->Flush();
    if (!quad->Ready || quad->SliceCount != 10000 || quad->SlicewiseActive != Slicewise) {
        state.SkipWithError("the quad node is not ready");
    } else {
        // The manual device's own back buffer is 1 x 1: the quads go to a 256 x 256
        // target as in the plain loops.
        ComPtr<IDirect3DSurface9> original, target;
        device->Device->GetRenderTarget(0, original.ReleaseAndGetAddressOf());
        device->Device->CreateRenderTarget(256, 256, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                           target.ReleaseAndGetAddressOf(), nullptr);
        device->Device->SetRenderTarget(0, target.Get());
        device->Device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        for (auto _ : state) {
            device->Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
            quad->Update(device);
            device->Device->BeginScene();
            quad->Render(device);
            device->Device->EndScene();
            glFinish();
        }
        device->Device->SetRenderTarget(0, original.Get());
    }
    quad->DetachDevice(device);
    quad->Free();
    moves->Free();
    if (texture) texture->Free();
    Gex9Base->RemoveLastManualDevice();
    GLog->Flush();
}

void BM_Ex9QuadNode10000(benchmark::State& state) { RunQuadNode(state, false); }
BENCHMARK(BM_Ex9QuadNode10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ... the plain loop: the same 40,000 coloured vertices and 60,000 16-bit indices in
// one buffer each, one draw a frame, on the device's own context.
void BM_GlQuadsOneBuffer(benchmark::State& state) {
    bench::EnsureEx9Units();
    TKex9Device* device = Gex9Base ? Gex9Base->AddManualDevice() : nullptr;
    if (!device || !device->Device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    device->Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);  // makes the device's context current
    const char* vs =
        "#version 330 core\nlayout(location = 0) in vec3 p;\nlayout(location = 1) in vec4 c;\n"
        "out vec4 colour;\nvoid main() { gl_Position = vec4(p, 1.0); colour = c; }\n";
    const char* fs = "#version 330 core\nin vec4 colour;\nout vec4 o;\nvoid main() { o = colour; }\n";
    GLuint program = zarn::bench::LinkGlProgram(vs, fs);
    struct Vertex {
        float X, Y, Z;
        std::uint32_t Colour;
    };
    std::vector<Vertex> vertices;
    std::vector<std::uint16_t> indices;
    for (int i = 0; i < 10000; ++i) {
        const float x = float(i % 100) / 50.0f - 1.0f, y = float(i / 100) / 50.0f - 1.0f;
        const auto base = static_cast<std::uint16_t>(vertices.size());
        for (float dx : {-0.01f, 0.01f})
            for (float dy : {-0.01f, 0.01f}) vertices.push_back({x + dx, y + dy, 0.5f, 0xFFFFFFFFu});
        for (int k : {0, 1, 2, 2, 1, 3}) indices.push_back(static_cast<std::uint16_t>(base + k));
    }
    GLuint vao = 0, buffers[2] = {};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(12));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    const zarn::bench::GlTarget256 target;
    glUseProgram(program);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_SHORT, nullptr);
        glFinish();
    }
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    Gex9Base->RemoveLastManualDevice();
}
BENCHMARK(BM_GlQuadsOneBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same node textured and drawn slice by slice: next to BM_GlTexturedQuads.
void BM_Ex9QuadNodeSlicewise10000(benchmark::State& state) { RunQuadNode(state, true); }
BENCHMARK(BM_Ex9QuadNodeSlicewise10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zarn
