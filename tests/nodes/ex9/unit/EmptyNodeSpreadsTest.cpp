// Node inputs linked to node outputs without slices, on the fake backend while a
// renderer draws. A node input that takes its node's count leaves the node none,
// whatever count the class computes (Line counted the largest of its inputs, kept
// one slice and drew the untransformed line, its Transform asserting every frame
// that it had no upstream slice to refer to); an empty spread of states applies
// none, silently (GlobalRenderState logged "Range check error" twice a frame).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../PrimitivesFixture.h"
#include "core/pins/VectorPins.h"
#include "nodes/ex9/GlobalRenderState.h"
#include "nodes/ex9/StateNodes.h"

namespace zarn::test {
namespace {

using namespace ex9;

class EmptyNodeSpreadsTest : public PrimitivesTestBase {
protected:
    // The log's warnings and errors from entry From on.
    std::vector<std::string> Complaints(std::size_t From) const {
        std::vector<std::string> found;
        for (std::size_t i = From; i < FLog->Entries.size(); ++i)
            if (FLog->Entries[i].first >= cmlWarning) found.push_back(FLog->Entries[i].second);
        return found;
    }
    // A transform of 0 slices (its "X" holds an empty spread) linked to Input.
    void LinkEmptyTransform(TKPin* Input) { LinkTransform<TKScaleMoveTransform>(Input, {{"X", ""}}); }
    // AlphaTest with an empty "Reference": a render state of 0 slices.
    TKex9AlphaTestNode* EmptyRenderState() {
        auto* state = Add<TKex9AlphaTestNode>();
        state->ReferencePin->SetValuesText("");
        return state;
    }
    // Address with an empty "Mode U": a sampler state of 0 slices.
    TKex9AddressNode* EmptySamplerState() {
        auto* state = Add<TKex9AddressNode>();
        state->ModeUPin->SetValuesText("");
        return state;
    }
};

TEST_F(EmptyNodeSpreadsTest, ALayerWhoseTransformOrRenderStateIsEmptyHasNoSlicesAndDrawsNothing) {
    struct Case {
        const char* Name;
        std::function<TKex9RenderNodeOf<TKLayerNode>*()> Open;
    };
    const auto line = [this] {
        auto* node = OpenPrimitive<TKex9LineNode>();
        node->Vertices->VectorPin->SetValuesText("0, 0, 0, 1, 1, 0");
        return node;
    };
    const Case cases[] = {
        {"Line, Transform",
         [&] {
             auto* node = line();
             LinkEmptyTransform(node->TransformPin);
             return node;
         }},
        {"Line, Render State",
         [&] {
             auto* node = line();
             EXPECT_TRUE(EmptyRenderState()->OutPin->SetLink(node->RenderStatePin, nullptr, true));
             return node;
         }},
        {"Quad, Transform",
         [this] {
             auto* node = OpenPrimitive<TKex9QuadNode>();
             LinkEmptyTransform(node->TransformPin);
             return node;
         }},
        {"Quad, Render State",
         [this] {
             auto* node = OpenPrimitive<TKex9QuadNode>();
             EXPECT_TRUE(EmptyRenderState()->OutPin->SetLink(node->RenderStatePin, nullptr, true));
             return node;
         }},
        {"Quad, Sampler State",
         [this] {
             auto* node = OpenPrimitive<TKex9QuadNode>();
             EXPECT_TRUE(EmptySamplerState()->OutPin->SetLink(node->SamplerStatePin, nullptr, true));
             return node;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TKex9RenderNodeOf<TKLayerNode>* node = c.Open();
        const std::size_t logged = FLog->Entries.size();
        const std::uint64_t drawn = DrawCalls(node);
        for (int frame = 0; frame < 3; ++frame) Frame();
        EXPECT_EQ(node->SliceCount, 0);
        EXPECT_EQ(DrawCalls(node), drawn);
        EXPECT_EQ(Complaints(logged), std::vector<std::string>());
        Remove(node);
    }
}

// While a renderer draws a layer, the global states are recorded every frame:
// a chain of 0 slices leaves the node none, and it applies none of its states,
// silently (the node logged "Range check error" twice a frame).
TEST_F(EmptyNodeSpreadsTest, GlobalRenderStateAppliesNoneOfAnEmptyChain) {
    auto* quad = OpenPrimitive<TKex9QuadNode>();
    TKex9Device* device = DeviceOf(quad);
    ASSERT_NE(device, nullptr);
    const auto state = [device](bool Sampler) {
        DWORD value = 0;
        if (Sampler)
            device->StatesManager->GetSamplerState(0, D3DSAMP_ADDRESSU, value);
        else
            device->StatesManager->GetRenderState(D3DRS_FILLMODE, value);
        return value;
    };
    const DWORD defaults[] = {state(false), state(true)};
    auto* global = Add<TKex9GlobalRenderStatesNode>();
    auto* fill = Add<TKex9FillNode>();
    ASSERT_TRUE(fill->OutPin->SetLink(global->RenderStatePin, nullptr, true));
    auto* address = Add<TKex9AddressNode>();
    ASSERT_TRUE(address->OutPin->SetLink(global->SamplerStatePin, nullptr, true));
    for (bool sampler : {false, true}) {
        SCOPED_TRACE(sampler ? "Sampler State" : "Render State");
        fill->FillModePin->SetValuesText("WireFrame");
        address->ModeUPin->SetValuesText("Clamp");
        Frame();
        ASSERT_EQ(state(false), DWORD(D3DFILL_WIREFRAME));
        ASSERT_EQ(state(true), DWORD(D3DTADDRESS_CLAMP));

        const std::size_t logged = FLog->Entries.size();
        const std::uint64_t drawn = DrawCalls(quad);
        (sampler ? static_cast<TKPin*>(address->ModeUPin) : fill->FillModePin)->SetValuesText("");
        for (int frame = 0; frame < 3; ++frame) Frame();
        EXPECT_EQ(global->SliceCount, 0);
        EXPECT_EQ(state(false), defaults[0]);
        EXPECT_EQ(state(true), defaults[1]);
        EXPECT_GT(DrawCalls(quad), drawn) << "the layer kept drawing";
        EXPECT_EQ(Complaints(logged), std::vector<std::string>());
    }
}

}  // namespace
}  // namespace zarn::test
