// Group (EX9) and Group (EX9 Priority) on the fake backend: their pins, drawing and
// update order, disabled groups, devices passed on once, and a layer unlinked between
// the evaluation and the drawing of a frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Ex9RendererFixture.h"
#include "nodes/ex9/GroupNodes.h"

namespace zarn::test {
namespace {

// Writes its name into a shared list whenever it is drawn or updated.
class TKOrderProbe : public TKProbeLayer {
public:
    using TKProbeLayer::TKProbeLayer;
    void Render(TKex9Device* Device) override {
        if (Drawn) Drawn->push_back(Name);
        TKProbeLayer::Render(Device);
    }
    void Update(TKex9Device* Device) override {
        if (Updated) Updated->push_back(Name);
        TKProbeLayer::Update(Device);
    }
    std::string Name;
    std::vector<std::string>* Drawn = nullptr;
    std::vector<std::string>* Updated = nullptr;
};

class GroupNodesTest : public Ex9RendererTest {
protected:
    // A renderer in a window with Group linked to it and Count order probes on its
    // first layer pins, named 1, 2, ...
    template <typename TGroup>
    TGroup* OpenGroup(std::int32_t Count, TKex9RendererNode** Renderer = nullptr) {
        auto* renderer = Add<TKex9RendererNode>();
        auto* group = Add<TGroup>();
        EXPECT_TRUE(group->LayerPin->SetLink(renderer->LayersPin, nullptr, true));
        group->LayerPins->CountPin->SetValuesText(std::to_string(std::max(Count, 2)));
        for (std::int32_t i = 0; i < Count; ++i) Probes.push_back(Probe(group, i));
        renderer->RequestComponentMode(cmInAWindow);
        if (Renderer) *Renderer = renderer;
        return group;
    }
    TKOrderProbe* Probe(TKGroupNode* Group, std::int32_t Pin) {
        auto* probe = Add<TKOrderProbe>();
        probe->Name = std::to_string(Pin + 1);
        probe->Drawn = &Drawn;
        probe->Updated = &Updated;
        EXPECT_TRUE(probe->LayerPin->SetLink(Group->LayerPins->GetPin(Pin), nullptr, true));
        return probe;
    }
    void ClearOrder() {
        Drawn.clear();
        Updated.clear();
    }
    std::vector<TKOrderProbe*> Probes;
    std::vector<std::string> Drawn, Updated;
};

using TNameList = std::vector<std::string>;

TEST_F(GroupNodesTest, LayerAndPriorityPinsFollowTheCountAndAlternate) {
    auto* plain = Add<TKex9GroupNode>();
    EXPECT_EQ(plain->GetClassFullName(), "Group (EX9)");
    EXPECT_EQ(static_cast<TKBasicNode*>(plain)->GetNodeInfo().Help, "group layers to be rendered one after another");
    EXPECT_EQ(plain->LayerPinCount(), 2);
    EXPECT_FALSE(plain->HasPriority());
    EXPECT_EQ(plain->LayerPins->CountPin->GetName(), "Layer Template Count");
    EXPECT_EQ(plain->LayerPins->GetPin(1)->GetName(), "Layer 2");
    EXPECT_EQ(static_cast<TKNodePin*>(plain->LayerPins->GetPin(1))->GetNodeSubType(), GEx9LayerInSubType);
    EXPECT_EQ(plain->LayerPin->GetNodeSubType(), GEx9LayerOutSubType);

    auto* group = Add<TKex9PrioGroupNode>();
    EXPECT_EQ(group->GetClassFullName(), "Group (EX9 Priority)");
    group->LayerPins->CountPin->SetValuesText("5");
    ASSERT_EQ(group->LayerPinCount(), 5);
    ASSERT_EQ(group->PriorityPins->GetPinCount(), 5);
    EXPECT_EQ(group->Layers.size(), 5u);
    for (std::int32_t i = 0; i < 5; ++i) {
        auto* priority = static_cast<TKValuePin*>(group->PriorityPins->GetPin(i));
        EXPECT_EQ(priority->GetName(), "Priority " + std::to_string(i + 1));
        EXPECT_EQ(priority->GetValue(0), i + 1);
        EXPECT_EQ(group->LayerPins->GetPin(i)->GetEntryOrder(0), 2 * i);
        EXPECT_EQ(priority->GetEntryOrder(0), 2 * i + 1);
    }
    // Fewer again: the pins at the end go, the minimum stays.
    group->LayerPins->CountPin->SetValuesText("1");
    EXPECT_EQ(group->LayerPinCount(), 2);
    EXPECT_EQ(group->PriorityPins->GetPinCount(), 2);
    EXPECT_EQ(group->Layers.size(), 2u);
}

TEST_F(GroupNodesTest, PrioritiesDecideTheDrawingOrderAndUpdatesKeepPinOrder) {
    auto* group = OpenGroup<TKex9PrioGroupNode>(3);
    struct TKOrderCase {
        TNameList Priorities;
        TNameList Drawn;
    };
    const TKOrderCase cases[] = {
        {{"3", "1", "2"}, {"2", "3", "1"}},
        {{"1", "2", "3"}, {"1", "2", "3"}},
        {{"5", "5", "1"}, {"3", "1", "2"}},  // equal priorities keep their pin order
        {{"2", "2", "2"}, {"1", "2", "3"}},
        {{"-1", "0.5", "0"}, {"1", "3", "2"}},
    };
    for (const TKOrderCase& c : cases) {
        SCOPED_TRACE(c.Priorities[0] + "," + c.Priorities[1] + "," + c.Priorities[2]);
        for (std::int32_t i = 0; i < 3; ++i) group->PriorityPins->GetPin(i)->SetValuesText(c.Priorities[i]);
        Frame();
        ClearOrder();
        Frame();
        EXPECT_EQ(Drawn, c.Drawn);
        EXPECT_EQ(Updated, (TNameList{"1", "2", "3"}));
    }
}

TEST_F(GroupNodesTest, AGroupDrawsInPinOrderSkipsUnlinkedPinsAndDisabledDrawsNothing) {
    auto* group = OpenGroup<TKex9GroupNode>(4);
    Probes[1]->LayerPin->Unlink(group->LayerPins->GetPin(1));
    Frame();
    ClearOrder();
    Frame();
    EXPECT_EQ(Drawn, (TNameList{"1", "3", "4"}));
    EXPECT_EQ(group->SliceCount, 1);

    group->EnabledPin->SetValuesText("0");
    ClearOrder();
    Frame();
    EXPECT_EQ(group->SliceCount, 0);
    EXPECT_TRUE(Drawn.empty());
    EXPECT_TRUE(Updated.empty());
}

TEST_F(GroupNodesTest, GroupsNest) {
    auto* outer = OpenGroup<TKex9GroupNode>(1);
    auto* inner = Add<TKex9PrioGroupNode>();
    ASSERT_TRUE(inner->LayerPin->SetLink(outer->LayerPins->GetPin(1), nullptr, true));
    Probe(inner, 0)->Name = "inner 1";
    Probe(inner, 1)->Name = "inner 2";
    inner->PriorityPins->GetPin(0)->SetValuesText("9");
    Frame();
    ClearOrder();
    Frame();
    EXPECT_EQ(Drawn, (TNameList{"1", "inner 2", "inner 1"}));
}

TEST_F(GroupNodesTest, AGroupReachedFromTwoRenderersOnOneDevicePassesItOnOnce) {
    TKex9RendererNode* first = nullptr;
    auto* group = OpenGroup<TKex9GroupNode>(1, &first);
    auto* second = Add<TKex9RendererNode>();
    ASSERT_TRUE(group->LayerPin->SetLink(second->LayersPin, nullptr, true));
    second->RequestComponentMode(cmInAWindow);
    Frame();
    ASSERT_NE(first->CurrentDevice, nullptr);
    ASSERT_EQ(first->CurrentDevice, second->CurrentDevice);
    TKex9Device* device = first->CurrentDevice;
    ASSERT_EQ(group->Devices.Count(), 1);
    EXPECT_EQ(group->Devices.GetRefCount(0), 2);
    EXPECT_EQ(Probes[0]->Attached, std::vector<TKex9Device*>{device});
    // A layer linked later gets the device; one unlinked loses it.
    auto* late = Probe(group, 1);
    EXPECT_EQ(late->Attached, std::vector<TKex9Device*>{device});
    ASSERT_TRUE(late->LayerPin->Unlink(group->LayerPins->GetPin(1)));
    EXPECT_TRUE(late->Attached.empty());
    ASSERT_TRUE(late->LayerPin->SetLink(group->LayerPins->GetPin(1), nullptr, true));
    // One renderer gone: the device stays; both gone: the layers lose it.
    ASSERT_TRUE(group->LayerPin->Unlink(second->LayersPin));
    EXPECT_EQ(Probes[0]->Attached.size(), 1u);
    ASSERT_TRUE(group->LayerPin->Unlink(first->LayersPin));
    EXPECT_TRUE(Probes[0]->Attached.empty());
    EXPECT_TRUE(late->Attached.empty());
}

TEST_F(GroupNodesTest, ALayerUnlinkedBetweenEvaluationAndDrawingIsSkippedSafely) {
    // The priority order is emptied when a layer pin loses its link and rebuilt only
    // in the next evaluation, while drawing walks every layer pin. Before, drawing read
    // the emptied list by the pin index, past its end.
    TKex9RendererNode* renderer = nullptr;
    auto* group = OpenGroup<TKex9PrioGroupNode>(3, &renderer);
    Frame();
    TKex9Device* device = renderer->CurrentDevice;
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(Probes[2]->LayerPin->Unlink(group->LayerPins->GetPin(2)));
    Remove(Probes[2]);
    ClearOrder();
    group->Render(device);
    EXPECT_TRUE(Drawn.empty());
    // Fewer pins, likewise.
    Frame();
    group->LayerPins->CountPin->SetValuesText("2");
    Frame();
    ClearOrder();
    Frame();
    EXPECT_EQ(Drawn, (TNameList{"1", "2"}));
}

}  // namespace
}  // namespace zarn::test
