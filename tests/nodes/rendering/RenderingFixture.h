// The node fixture with the node and colour sub-types the renderer and layer pins use,
// and a renderer node class of the tests' own that records its calls.
#pragma once

#include <string>
#include <vector>

#include "../../core/NodeFixture.h"
#include "core/types/ColorSubType.h"
#include "core/types/SubType.h"
#include "nodes/rendering/LayerNode.h"
#include "nodes/rendering/RendererNode.h"

namespace zarn::test {

class TKTestRenderer : public TKRendererNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "TestRenderer"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    using TKRendererNode::TKRendererNode;

    void Render() override { Calls.push_back("render"); }
    void Present() override { Calls.push_back("present"); }
    void SetBackbufferSize(std::int32_t Width, std::int32_t Height) override {
        Calls.push_back("size " + std::to_string(Width) + "x" + std::to_string(Height));
    }
    void SetBackgroundColor(std::uint32_t Color) override {
        TKRendererNode::SetBackgroundColor(Color);
        Calls.push_back("color " + std::to_string(Color));
    }
    int Count(const std::string& Call) const {
        int n = 0;
        for (const std::string& c : Calls) n += c == Call;
        return n;
    }

    std::vector<std::string> Calls;
};

class TKTestLayer : public TKLayerNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "TestLayer"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKTestLayer(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKLayerNode(Class, ParentPatch, NodeId) {
        Input = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
    }
    TKValuePin* Input;
};

class RenderingTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        InitNodeTypes();
        InitColorTypes();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FinalizeColorTypes();
        FinalizeNodeTypes();
        NodeTest::TearDown();
    }
};

}  // namespace zarn::test
