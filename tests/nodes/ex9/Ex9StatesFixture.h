// Render-state chains on a renderer: a probe layer on the render-state layer base that
// records, per drawn slice, the state calls its chain made on the device and the view
// and projection it drew with, and helpers that link chains.
#pragma once

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "Ex9RendererFixture.h"
#include "nodes/ex9/RenderNodes.h"
#include "nodes/ex9/StateNodes.h"

namespace zarn::test {

// Draws nothing itself: per slice it applies the chain and calls Draw when set.
// Sentinel: before the chain runs the cache's render, stage and sampler values become
// a value no node writes, so every state the chain writes reaches the device and shows
// in Calls (Mask->Apply restores what the chain touched; other states keep the
// sentinel in the cache only).
class TKStateProbeLayer : public ex9AbstractRenderNodes::TKex9RenderStateNode {
public:
    using TKBase = ex9AbstractRenderNodes::TKex9RenderStateNode;
    static std::string GetNodeName(const TKNodeClass&) { return "StateProbe"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKStateProbeLayer(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKBase(Class, ParentPatch, NodeId) {}

    void RenderLayer() override {
        ++Renders;
        TKex9DeviceStatesManager* cache = CurrentDevice->StatesManager.get();
        Mask->CaptureValues();
        ApplySpace();
        et::CallLog& log = et::GetCallLog(CurrentDevice->Device.Get());
        for (std::int32_t s = 0; s < SliceCount; ++s) {
            if (Sentinel) MarkCache(*cache);
            log.Clear();
            ApplyRenderState(s);
            for (const et::CallEntry& e : log.Entries())
                if (e.Method != "SetTransform") Calls.push_back(e.Text());
            ex9::D3DMATRIX m;
            cache->GetTransform(ex9::D3DTS_VIEW, m);
            Views.push_back(m);
            cache->GetTransform(ex9::D3DTS_PROJECTION, m);
            Projections.push_back(m);
            if (Draw) Draw(this, s);
        }
        Mask->Apply();
    }
    void RecordStates() override {
        ++Records;
        TKBase::RecordStates();
    }
    void DeviceAdded(TKex9Device*) override { ++Added; }
    void DeviceRemoved(TKex9Device* Device, std::int32_t Index) override {
        ++Removed;
        TKBase::DeviceRemoved(Device, Index);
    }

    static constexpr ex9::DWORD KSentinel = 0xBAD0BAD0;
    static void MarkCache(TKex9DeviceStatesManager& Cache) {
        for (auto& v : Cache.RenderStates) v = KSentinel;
        for (auto& stage : Cache.StageStates)
            for (auto& v : stage) v = KSentinel;
        for (auto& sampler : Cache.SamplerStates)
            for (auto& v : sampler) v = KSentinel;
    }

    bool Sentinel = false;
    std::function<void(TKStateProbeLayer*, std::int32_t)> Draw;
    int Renders = 0;
    int Records = 0;
    int Added = 0;
    int Removed = 0;
    std::vector<std::string> Calls;
    std::vector<ex9::D3DMATRIX> Views, Projections;
};

class Ex9StatesTest : public Ex9RendererTest {
protected:
    // A renderer in a window with a state probe linked to it.
    TKex9RendererNode* OpenStateProbe(TKStateProbeLayer*& Probe) {
        auto* renderer = Add<TKex9RendererNode>();
        Probe = Add<TKStateProbeLayer>();
        EXPECT_TRUE(Probe->LayerPin->SetLink(renderer->LayersPin, nullptr, true));
        renderer->RequestComponentMode(cmInAWindow);
        return renderer;
    }
    // Links the nodes' chain pins in the order given (the first is the most upstream)
    // and the last one to Input.
    static void LinkChain(std::initializer_list<TKex9StatesNode*> Nodes, TKPin* Input) {
        TKex9StatesNode* previous = nullptr;
        for (TKex9StatesNode* node : Nodes) {
            if (previous) {
                EXPECT_TRUE(previous->OutPin->SetLink(node->InPin, nullptr, true));
            }
            previous = node;
        }
        if (previous && Input) {
            EXPECT_TRUE(previous->OutPin->SetLink(Input, nullptr, true));
        }
    }
    static ex9::DWORD Bits(float Value) { return std::bit_cast<ex9::DWORD>(Value); }
    static std::string RS(ex9::DWORD State, ex9::DWORD Value) {
        return "SetRenderState(" + std::to_string(State) + ", " + std::to_string(Value) + ")";
    }
};

}  // namespace zarn::test
