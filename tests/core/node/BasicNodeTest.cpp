// The basic node: class-level names, pin lists and their order, per-slice
// states, observers, life cycle and debug timing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "../GraphFixture.h"
#include "../../support/ThreadAllocations.h"
#include "core/node/BasicNode.h"
#include "core/pins/SliceIndex.h"
#include "utils/Errors.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

class TKPlainNode : public TKBasicNode {
public:
    using TKBasicNode::TKBasicNode;
};

class TKVersionedNode : public TKBasicNode {
public:
    using TKBasicNode::TKBasicNode;
    static std::string GetNodeName(const TKNodeClass&) { return "Versioned"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
        TKBasicNode::GetNodeInfo(Self, Info);
        Info.Version = "Legacy";
        Info.Credits = "us";
    }
};

// Overrides only the name: the inherited GetNodeInfo must still reach it.
class TKRenamedNode : public TKVersionedNode {
public:
    using TKVersionedNode::TKVersionedNode;
    static std::string GetNodeName(const TKNodeClass&) { return "Renamed"; }
};

using BasicNodeTest = GraphTest;

TEST_F(BasicNodeTest, FullNamesComeFromTheClassDescription) {
    EXPECT_EQ(NodeClassOf<TKPlainNode>().GetClassFullName(), "Abstract (Other)");
    EXPECT_EQ(NodeClassOf<TKVersionedNode>().GetClassFullName(), "Versioned (Other Legacy)");
    EXPECT_EQ(NodeClassOf<TKRenamedNode>().GetClassFullName(), "Renamed (Other Legacy)");
    const TKNodeInfo info = NodeClassOf<TKVersionedNode>().GetNodeInfo();
    EXPECT_EQ(info.Help, "?");
    EXPECT_EQ(info.Credits, "us");
    EXPECT_EQ(NodeClassOf<TKPlainNode>().ClassName(), "TKPlainNode");
    EXPECT_FALSE(NodeClassOf<TKPlainNode>().IsSingleton());

    auto* node = Add<TKRenamedNode>();
    EXPECT_EQ(node->GetDescription(), "Renamed (Other Legacy)");
    EXPECT_EQ(node->GetFullName(), "Renamed (Other Legacy)");
    auto* add = Add<TKTestAddOneNode>();
    EXPECT_EQ(add->Input->GetDescription(), "AddOne (Test).Input");
    add->Input->SetEntryName(0, "Value");
    EXPECT_EQ(add->Input->GetDescription(), "AddOne (Test).Value");
    EXPECT_EQ(add->GetPinByName("Value"), add->Input);
    EXPECT_EQ(add->GetPinByName("value"), nullptr);  // names are case-sensitive
}

TEST_F(BasicNodeTest, TheFactoryCreatesThroughTheDescriptor) {
    const std::int32_t nodes = TKBasicNode::NodeCount;
    TKBasicNode* node = NodeClassOf<TKTestAddOneNode>().Create(nullptr, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(TKBasicNode::NodeCount, nodes + 1);
    EXPECT_EQ(&node->GetClass(), &NodeClassOf<TKTestAddOneNode>());
    EXPECT_EQ(node->SliceCount, 1);
    EXPECT_EQ(node->IsFresh, 1);
    node->Free();
    EXPECT_EQ(TKBasicNode::NodeCount, nodes);
}

class TKOrderNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Order"; }
    explicit TKOrderNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Out = TKTestValuePin::New(this, "Out", TKPinMethod(), cmpdOutput, cmpsmNode, 0);
        Late = TKTestValuePin::New(this, "Late", TKPinMethod(), cmpdInput, cmpsmNode, 5);
        Early = TKTestValuePin::New(this, "Early", TKPinMethod(), cmpdInput, cmpsmNode, 5);
        First = TKTestValuePin::New(this, "First", TKPinMethod(), cmpdInput, cmpsmNode, 1);
        Config = TKTestValuePin::New(this, "Config", TKPinMethod(), cmpdConfiguration, cmpsmSingle, 9);
    }
    std::vector<std::string> Names(const TKPinList& List) const {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < List.Count(); ++i) names.push_back(List.Get(i)->GetName());
        return names;
    }
    TKTestValuePin *Out, *Late, *Early, *First, *Config;
};

struct TKPinsChanged {
    std::vector<std::int64_t> Values;
    void Changed(void*, const TKVariant& Value) { Values.push_back(Value.AsInteger()); }
};

TEST_F(BasicNodeTest, PinsSortByDirectionThenOrderThenCreation) {
    auto* node = Add<TKOrderNode>();
    EXPECT_THAT(node->Names(node->Pins), ElementsAre("Config", "First", "Late", "Early", "Out"));
    EXPECT_THAT(node->Names(node->Inputs), ElementsAre("First", "Late", "Early"));
    EXPECT_THAT(node->Names(node->ConfigPins), ElementsAre("Config"));
    EXPECT_EQ(node->Late->CreationIndex, 2);

    TKPinsChanged changed;
    node->OnPinsChanged.Subscribe(KMethod::Of<&TKPinsChanged::Changed>(&changed));
    node->First->SetEntryOrder(0, 6);
    EXPECT_THAT(node->Names(node->Inputs), ElementsAre("Late", "Early", "First"));
    node->First->SetEntryVisibility(0, 0);
    EXPECT_THAT(changed.Values, ElementsAre(3, 5));
    EXPECT_EQ(node->FindPin("Out", cmpdInput), nullptr);
    EXPECT_EQ(node->FindPin("Out", cmpdOutput), node->Out);
    EXPECT_EQ(node->FindPinLike("Early", node->Late), node->Early);
    node->OnPinsChanged.Unsubscribe(KMethod::Of<&TKPinsChanged::Changed>(&changed));
}

TEST_F(BasicNodeTest, APinListedOnASecondNodeKeepsItsOwner) {
    auto* owner = Add<TKTestAddOneNode>();
    auto* host = Add<TKOrderNode>();
    owner->Input->AddToNode(host, "Borrowed", 0, 3, false);
    EXPECT_EQ(owner->Input->GetOwner(), owner);
    EXPECT_EQ(owner->Input->GetNodeCount(), 2);
    EXPECT_EQ(host->GetPinByName("Borrowed"), owner->Input);
    EXPECT_EQ(owner->Input->GetQualifiedName(host), "Order (Other).Borrowed");
    owner->Input->RemoveFromNode(host);
    EXPECT_EQ(host->GetPinByName("Borrowed"), nullptr);
    EXPECT_EQ(host->IndexOfPin(owner->Input), -1);
}

// Records the life of every state.
std::vector<std::string> GStateLog;

class TKLoggedState : public TKSuperNodeState {
public:
    void Init(TKBasicNode* ANode, std::int32_t ASlice) override {
        TKSuperNodeState::Init(ANode, ASlice);
        GStateLog.push_back("create " + std::to_string(ASlice));
    }
    ~TKLoggedState() override { GStateLog.push_back("free " + std::to_string(Slice)); }
};

class TKStatefulNode : public TKBasicNode {
public:
    using TKBasicNode::TKBasicNode;
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKLoggedState>(); }
};

TEST_F(BasicNodeTest, StatesFollowTheSliceCount) {
    GStateLog.clear();
    auto* node = Add<TKStatefulNode>();
    EXPECT_THAT(GStateLog, ElementsAre("create 0"));
    node->SetSliceCount(2);
    GStateLog.clear();
    node->SetSliceCount(4);
    EXPECT_THAT(GStateLog, ElementsAre("create 2", "create 3"));
    EXPECT_EQ(static_cast<TKSuperNodeState*>(node->GetState(7))->Slice, 3);
    EXPECT_EQ(static_cast<TKSuperNodeState*>(node->GetState(3))->Node, node);
    GStateLog.clear();
    node->SetSliceCount(1);
    EXPECT_THAT(GStateLog, ElementsAre("free 3", "free 2", "free 1"));
    GStateLog.clear();
    Remove(node);
    EXPECT_THAT(GStateLog, ElementsAre("free 0"));
}

// A state of a few numbers, as most nodes keep (a filter, an oscillator).
class TKSmallState : public TKNodeState {
public:
    double Value = 1;
    double Time = 2;
};
class TKSmallStateNode : public TKBasicNode {
public:
    using TKBasicNode::TKBasicNode;
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKSmallState>(); }
};

// A node's states lie side by side in a few blocks of its own: each state
// was an allocation of its own (sixteen million calls to the heap, a third
// more memory) and the list of them grew by a quarter at a time, each time
// copied and cleared. States made again after the count fell are new.
TEST_F(BasicNodeTest, StatesOfAManySliceCountTakeAFewBlocks) {
    if (!TKThreadAllocations::Available()) GTEST_SKIP() << "allocations are counted by the sanitizer's hooks";
    auto* node = Add<TKSmallStateNode>();
    constexpr std::int32_t count = 200000;
    {
        TKThreadAllocations grow;
        node->SetSliceCount(count);
        EXPECT_LT(grow.Blocks(), 64u);
        // The states and one place each in the list, and little more.
        EXPECT_LT(grow.Bytes(), std::uint64_t{count} * (sizeof(TKSmallState) + sizeof(void*)) * 5 / 4);
    }
    for (std::int32_t slice : {0, 1, 4095, 4096, count - 1}) {
        const auto* state = static_cast<const TKSmallState*>(node->GetState(slice));
        EXPECT_EQ(state->Value, 1);
        EXPECT_EQ(state->Time, 2);
    }
    static_cast<TKSmallState*>(node->GetState(7))->Value = 5;
    node->SetSliceCount(3);
    node->SetSliceCount(10);
    EXPECT_EQ(static_cast<const TKSmallState*>(node->GetState(2))->Value, 1);
    EXPECT_EQ(static_cast<const TKSmallState*>(node->GetState(7))->Value, 1);
    // Shrunk far, the list lets go of its places.
    EXPECT_LT(node->States.Capacity(), 1000);
    node->SetSliceCount(0);
    node->SetSliceCount(count);
    EXPECT_EQ(static_cast<const TKSmallState*>(node->GetState(count - 1))->Time, 2);
    Remove(node);
}

// A state whose making runs out of memory at the slice GFailAt.
std::int32_t GFailAt = -1;
std::int32_t GLiveStates = 0;
class TKFailingState : public TKNodeState {
public:
    TKFailingState() {
        if (GLiveStates == GFailAt) throw std::bad_alloc();
        ++GLiveStates;
    }
    ~TKFailingState() override { --GLiveStates; }
    double Value = 3;
};
class TKFailingStateNode : public TKBasicNode {
public:
    using TKBasicNode::TKBasicNode;
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKFailingState>(); }
};

// A growth that runs out of memory half way leaves the node without slices,
// and every state made on the way is ended with the rest (they were left
// behind the node's count, never freed); the next count is made anew.
TEST_F(BasicNodeTest, StatesMadeBeforeAGrowthFailedAreEnded) {
    GLiveStates = 0;
    GFailAt = -1;
    auto* node = Add<TKFailingStateNode>();
    node->SetSliceCount(3);
    GFailAt = 5000;
    node->SetSliceCount(10000);
    EXPECT_EQ(node->SliceCount, 0);
    EXPECT_EQ(GLiveStates, 0);
    EXPECT_EQ(node->States.Count(), 0);
    GFailAt = -1;
    node->SetSliceCount(6000);
    EXPECT_EQ(GLiveStates, 6000);
    EXPECT_EQ(static_cast<const TKFailingState*>(node->GetState(5999))->Value, 3);
    Remove(node);
    EXPECT_EQ(GLiveStates, 0);
}

// A node keeping its own storage for each slice (an index, a buffer).
class TKKeepingNode : public TKStatefulNode {
public:
    using TKStatefulNode::TKStatefulNode;
    std::size_t OwnBytesPerSlice() const override { return Own; }
    std::size_t Own = 0;
};

// A count is held against the storage limit with everything the node keeps
// per slice, summed, before any of it is allocated: each pin alone fitted
// where all of them did not, and the node built its first pins' storage
// (gigabytes) before the last one was refused. A refused node has no slices
// and says why; a count that fits is taken.
TEST_F(BasicNodeTest, ACountIsHeldAgainstAllTheNodeKeepsPerSliceBeforeAnyOfIt) {
    struct Case {
        int Outputs;
        std::size_t Own;
        std::int32_t Count;
        bool Fits;
    } cases[] = {
        {1, 0, 100000, true},     // 0.8 MB of values
        {2, 0, 100000, true},     // 1.6 MB
        {3, 0, 100000, false},    // 2.4 MB: each output alone fits
        {1, 16, 100000, false},   // the node's own 16 bytes a slice on top
        {1, 4, 70000, true},
        {0, 0, 100000, false},    // the states alone
    };
    const std::size_t state = StateClassOf<TKLoggedState>().Bytes;
    for (const Case& c : cases) {
        // The limit: 2 MB plus what the states of the count take.
        SetStorageLimit((std::uint64_t{2} << 20) + std::uint64_t(c.Count) * state * (c.Outputs > 0 ? 1 : 0));
        auto* node = Add<TKKeepingNode>();
        node->Own = c.Own;
        std::vector<TKTestValuePin*> outputs;
        for (int k = 0; k < c.Outputs; ++k)
            outputs.push_back(TKTestValuePin::New(node, "Out " + std::to_string(k), TKPinMethod(), cmpdOutput));
        node->SetSliceCount(1);
        FLog->Entries.clear();
        GStateLog.clear();
        node->SetSliceCount(c.Count);
        const std::string text = std::to_string(c.Count) + " slices need";
        bool warned = false;
        for (const auto& entry : FLog->Entries)
            warned = warned || (entry.first == cmlWarning && entry.second.find(text) != std::string::npos);
        SCOPED_TRACE(::testing::Message() << c.Outputs << " outputs, " << c.Own << " own bytes, " << c.Count);
        EXPECT_EQ(warned, !c.Fits);
        EXPECT_EQ(node->SliceCount, c.Fits ? c.Count : 0);
        for (TKTestValuePin* pin : outputs) EXPECT_EQ(pin->SliceCount, c.Fits ? c.Count : 0);
        // Refused: not one state was made for the count before.
        if (!c.Fits) {
            EXPECT_THAT(GStateLog, ::testing::Not(::testing::Contains("create 1")));
        }
        SetStorageLimit(0);
        Remove(node);
    }
}

TEST_F(BasicNodeTest, ANodeHoldsOneObserver) {
    auto* node = Add<TKTestAddOneNode>();
    auto* observer = new TKBasicNodeObserver(node);
    EXPECT_EQ(node->Observer, observer);
    try {
        TKBasicNodeObserver second(node);
        ADD_FAILURE() << "a second observer was accepted";
    } catch (const EKAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "node can currently hold only one observer");
    }
    delete observer;
    EXPECT_EQ(node->Observer, nullptr);
}

struct TKLifeLog {
    std::vector<std::string> Events;
    void PinGone(void* Sender, const TKVariant&) {
        Events.push_back("pin " + static_cast<TKPin*>(Sender)->GetName());
    }
    void NodeGone(void*, const TKVariant&) { Events.push_back("node"); }
};

TEST_F(BasicNodeTest, DestructionTellsPinsBeforeTheNodeAndLeavesTheMainLoop) {
    auto* node = Add<TKTestSinkNode>();
    auto* add = Add<TKTestAddOneNode>();
    TKLifeLog life;
    add->Input->OnDestroy.Subscribe(KMethod::Of<&TKLifeLog::PinGone>(&life));
    add->OnDestroy.Subscribe(KMethod::Of<&TKLifeLog::NodeGone>(&life));
    const std::int32_t prepare = GMainloop->OnPrepareGraph.GetCount();
    // Touched in this frame: both nodes and their pins wait for the reset phase.
    ASSERT_TRUE(Link(add->Output, node->Input));
    node->Input->Update(true);
    Remove(node);
    EXPECT_EQ(GMainloop->OnPrepareGraph.GetCount(), prepare - 1);
    Remove(add);
    // Once from the node, once from the pin itself as it is freed.
    EXPECT_THAT(life.Events, ElementsAre("pin Input", "node", "pin Input"));
    Frame();
}

// Spends a fixed number of counter ticks in every evaluation.
class TKSlowNode : public TKTestAddOneNode {
public:
    explicit TKSlowNode(const TKNodeClass& Class) : TKTestAddOneNode(Class) {
        Output->OnEvaluateMethod = ZK_PIN_METHOD(this, TKSlowNode, Evaluate);
    }
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) {
        TKTestAddOneNode::Evaluate(Sender, From, To, Count);
        Counter->AdvanceTicks(Cost);
    }
    TKSteppedCounter* Counter = nullptr;
    std::int64_t Cost = 0;
};

TEST_F(BasicNodeTest, DebugTimingChargesEachNodeItsOwnTime) {
    auto* upstream = Add<TKSlowNode>();
    auto* downstream = Add<TKSlowNode>();
    upstream->Counter = downstream->Counter = &FCounter;
    upstream->Cost = 1000;
    downstream->Cost = 10;
    ASSERT_TRUE(Link(upstream->Output, downstream->Input));
    upstream->SetDebug(true);
    downstream->SetDebug(true);
    downstream->SetDebug(true);  // a second switch-on subscribes no second reset
    EXPECT_EQ(downstream->Input->PrepareMethod, &TKPin::TimedPrepareSliceCount);
    downstream->Output->Update(true);
    EXPECT_EQ(upstream->EvaluationTicks, 1000);
    EXPECT_EQ(downstream->EvaluationTicks, 10);
    EXPECT_EQ(CurrentTimedNode, nullptr);

    downstream->LogWarning("slow");
    Frame();  // the debug phase resets the timing
    EXPECT_EQ(downstream->EvaluationTicks, 0);
    EXPECT_EQ(downstream->MaxLogSeverity, cmlNone);

    downstream->SetDebug(false);
    EXPECT_EQ(downstream->Output->UpdateMethod, &TKPin::UpdateRange);
    Remove(upstream);  // switched on, then freed: its reset leaves the debug phase
    Frame();
}

}  // namespace
}  // namespace zarn::test
