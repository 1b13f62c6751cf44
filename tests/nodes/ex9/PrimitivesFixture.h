// Primitive layers on a renderer: a node of a primitive class linked to a renderer in
// a window, a texture source with a chosen number of white textures, and read-back of
// what the node wrote into its vertex and index buffers (their system copies).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DrawFixedFixture.h"
#include "nodes/ex9/primitives/LineNode.h"
#include "nodes/ex9/primitives/PrimitiveNodes.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"

namespace zarn::test {

// "Texture Out": Count white textures (one slice each).
class TKPrimitivesTextureSource : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "PrimitivesTextures"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKPrimitivesTextureSource(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Out = TKex9TexturePin::New(this, "Texture Out", TKPinMethod(), cmpdOutput, GTextureOutSubType,
                                   [] { return std::make_unique<TKex9SmallWhiteTexture>(true); });
    }
    std::int32_t CalcSliceCount() override { return Count; }
    void SetCount(std::int32_t ACount) { Count = ACount; }
    TKex9TexturePin* Out;
    std::int32_t Count = 1;
};

// One vertex as the buffer holds it, with or without the texture coordinate.
struct TKPrimitivesVertex {
    float X, Y, Z;
    ex9::D3DCOLOR Color;
    float U = 0, V = 0, W = 0;
};

// Renderer and LinkTransform come from the DrawFixed fixture.
class PrimitivesTestBase : public DrawFixedTestBase {
protected:
    // A renderer in a window with a node of class T linked; one frame run.
    template <typename T>
    T* OpenPrimitive() {
        Renderer = Add<TKex9RendererNode>();
        auto* node = Add<T>();
        EXPECT_TRUE(node->LayerPin->SetLink(Renderer->LayersPin, nullptr, true));
        Renderer->RequestComponentMode(cmInAWindow);
        Frame();
        return node;
    }
    // A node of class T on the renderer in place of Old (which loses its device).
    template <typename T>
    T* Relink(TKLayerNode* Old) {
        EXPECT_TRUE(Old->LayerPin->Unlink(Renderer->LayersPin));
        auto* node = Add<T>();
        EXPECT_TRUE(node->LayerPin->SetLink(Renderer->LayersPin, nullptr, true));
        return node;
    }
    TKex9Device* DeviceOf(TKex9RenderNodeOf<TKLayerNode>* Node) const { return Node->Devices.GetDevice(0); }
    et::CallLog& CallsOf(TKex9RenderNodeOf<TKLayerNode>* Node) {
        return et::GetCallLog(DeviceOf(Node)->Device.Get());
    }
    std::uint64_t DrawCalls(TKex9RenderNodeOf<TKLayerNode>* Node) {
        return et::GetCounters(DeviceOf(Node)->Device.Get()).DrawCalls;
    }
    // The vertices of the first device's buffer.
    static std::vector<TKPrimitivesVertex> VerticesOf(const TKex9ParticleNode* Node) {
        std::vector<TKPrimitivesVertex> result;
        if (Node->VertexBuffers.empty()) return result;
        const TKex9IndexedVertexBuffer* buffer = Node->VertexBuffers[0].get();
        const std::uint8_t* memory = buffer->SystemMemory();
        if (!memory) return result;
        for (std::int32_t k = 0; k < buffer->Count; ++k) {
            TKPrimitivesVertex v{};
            std::memcpy(&v, memory + std::size_t(k) * std::size_t(buffer->Stride),
                        std::min<std::size_t>(sizeof v, std::size_t(buffer->Stride)));
            result.push_back(v);
        }
        return result;
    }
    static std::vector<std::uint16_t> IndicesOf(const TKex9ParticleNode* Node) {
        std::vector<std::uint16_t> result;
        if (Node->VertexBuffers.empty()) return result;
        const TKex9IndexBuffer* indices = Node->VertexBuffers[0]->GetIndexBuffer();
        const std::uint8_t* memory = indices->SystemMemory();
        if (!memory) return result;
        result.resize(std::size_t(indices->Count));
        std::memcpy(result.data(), memory, result.size() * 2);
        return result;
    }
};

}  // namespace zarn::test
