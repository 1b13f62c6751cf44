// What the value, spread and string nodes rely on from the core, pinned down
// in one place: class-level answers before any instance exists, slice counts,
// per-slice states, the pull protocol (ranges, once per frame), value pin
// reads, the prepare-graph phase, the frame clock and the log. Each test
// drives the core the way a node unit does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../TypesFixture.h"
#include "core/node/NodeFactory.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

// Member names as a node unit declares them for an enumeration sub-type.
enum TKServicesTestShape : std::uint8_t { cmwinBox, cmwin3dLight, cmwinSphere };

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKServicesTestShape, "cmwinBox", "cmwin3dLight", "cmwinSphere");

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

// Counts its live instances: states are made and freed with the slice count.
struct TKCountedState : TKSuperNodeState {
    TKCountedState() { ++Live; }
    ~TKCountedState() override { --Live; }
    static inline int Live = 0;
};

// A node of the shape value nodes have: inputs in node mode, one own-mode
// input, two outputs filled by one evaluate routine, per-slice states.
class TKServiceNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Service"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
        TKNode::GetNodeInfo(Self, Info);
        Info.Version = "Counted";
        Info.Help = "a node for the services test";
    }
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKCountedState>(); }

    TKServiceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKServiceNode, Evaluate);
        A = TKValuePin::New(this, "A", TKPinMethod(), cmpdInput, GValueReal);
        B = TKValuePin::New(this, "B", TKPinMethod(), cmpdInput, GValueRealDef1);
        Own = TKValuePin::New(this, "Own", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
        Sum = TKValuePin::New(this, "Sum", evaluate, cmpdOutput, GValueReal);
        Product = TKValuePin::New(this, "Product", evaluate, cmpdOutput, GValueReal);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        ++Evaluations;
        UpdateInputs(From, To);
        for (std::int32_t i = From; i <= To; ++i) {
            Sum->SetValue(i, A->GetValue(i) + B->GetValue(i));
            Product->SetValue(i, A->GetValue(i) * B->GetValue(i));
        }
        if (PartialOnly) {
            OutputsRangeUpdated(From, To - 1);
            return;
        }
        OutputsRangeUpdated(From, To);
    }
    void PrepareGraph(void*, const TKVariant&) {
        Order->push_back("node");
        Times.push_back(GClock->Time);
        Sum->Update(true);
    }

    TKValuePin *A, *B, *Own, *Sum, *Product;
    int Evaluations = 0;
    bool PartialOnly = false;
    std::vector<std::string>* Order = nullptr;
    std::vector<double> Times;
};

class NodeServicesTest : public TypesTest {
protected:
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        DestroyNodeFactory();
        TypesTest::TearDown();
    }
    TKServiceNode* AddService() {
        auto* node = static_cast<TKServiceNode*>(NodeClassOf<TKServiceNode>().Create(nullptr, 1));
        FNodes.push_back(node);
        return node;
    }
};

TEST_F(NodeServicesTest, ClassesAnswerBeforeAnyInstanceExists) {
    const std::int32_t nodes = TKBasicNode::NodeCount;
    const TKNodeClass& cls = NodeClassOf<TKServiceNode>();
    EXPECT_EQ(cls.GetClassFullName(), "Service (Test Counted)");
    EXPECT_EQ(cls.GetNodeInfo().Help, "a node for the services test");
    EXPECT_EQ(cls.GetStateClass().Type, &typeid(TKCountedState));
    EXPECT_FALSE(cls.IsSingleton());
    GNodeFactory->Register<TKServiceNode>();
    EXPECT_EQ(TKBasicNode::NodeCount, nodes);
    EXPECT_TRUE(GNodeFactory->CanCreate("service (test counted)"));
    try {
        GNodeFactory->Register<TKServiceNode>();
        FAIL() << "a taken name registered twice";
    } catch (const EKNodeFactoryError& E) {
        EXPECT_STREQ(E.what(), "node Service (Test Counted) can not be registered - name is already taken");
    }
    // A class without version: "%s (%s)"; the defaults of the root class.
    EXPECT_EQ(NodeClassOf<TKPinHostNode>().GetClassFullName(), "PinHost (Test)");
    TKNodeInfo info;
    TKBasicNode::GetNodeInfo(NodeClassOf<TKPinHostNode>(), info);
    EXPECT_EQ(info.Help, "?");
}

TEST_F(NodeServicesTest, SliceCountIsTheLargestNodeModeInputAndZeroForAnEmptyOne) {
    TKServiceNode* node = AddService();
    node->A->SetValuesText("1,2,3");
    node->B->SetValuesText("10,20");
    node->Own->SetValuesText("1,2,3,4,5,6,7");  // own mode: does not drive the node
    EXPECT_EQ(node->GetSliceCount(), 3);
    node->Sum->Update(true);
    EXPECT_EQ(node->Sum->SliceCount, 3);
    // Reads wrap modulo each input's own count.
    EXPECT_THAT(std::vector<double>(node->Sum->ReadData(), node->Sum->ReadData() + 3), ElementsAre(11, 22, 13));
    Frame();
    node->B->ForceSliceCount(0);
    EXPECT_TRUE(node->HasEmptyInput());
    EXPECT_EQ(node->GetSliceCount(), 0);
    node->Sum->Update(true);
    EXPECT_EQ(node->Sum->SliceCount, 0);
    EXPECT_EQ(node->Evaluations, 1);  // an empty output is not evaluated
    EXPECT_EQ(TKBasicNode::CombineSliceCounts(0, 5), 0);
    EXPECT_EQ(TKBasicNode::CombineSliceCounts(3, 5), 5);
}

TEST_F(NodeServicesTest, StatesAreMadeAndFreedWithTheSliceCount) {
    TKCountedState::Live = 0;
    TKServiceNode* node = AddService();
    EXPECT_EQ(TKCountedState::Live, 1);
    node->A->SetValuesText("1,2,3,4");
    node->GetSliceCount();
    EXPECT_EQ(TKCountedState::Live, 4);
    auto* state = static_cast<TKCountedState*>(node->GetState(6));  // slice 6 mod 4
    EXPECT_EQ(state->Slice, 2);
    EXPECT_EQ(state->Node, node);
    Frame();
    node->A->SetValuesText("1,2");
    node->GetSliceCount();
    EXPECT_EQ(TKCountedState::Live, 2);
    Remove(node);
    EXPECT_EQ(TKCountedState::Live, 0);
}

TEST_F(NodeServicesTest, OutputsEvaluateOncePerFrameAndOnlyAFullRangeCounts) {
    TKServiceNode* node = AddService();
    node->A->SetValuesText("2,3");
    node->Sum->Update(true);
    EXPECT_TRUE(node->Product->IsEvaluated());  // filled by the same call
    node->Product->Update(true);
    node->Sum->Update(true);
    EXPECT_EQ(node->Evaluations, 1);
    EXPECT_THAT(std::vector<double>(node->Product->ReadData(), node->Product->ReadData() + 2), ElementsAre(2, 3));
    Frame();
    node->Sum->Update(true);
    EXPECT_EQ(node->Evaluations, 2);
    // A range short of the spread marks nothing: the next pull evaluates again.
    Frame();
    node->PartialOnly = true;
    node->Sum->Update(true);
    EXPECT_FALSE(node->Sum->IsEvaluated());
    node->Sum->Update(true);
    EXPECT_EQ(node->Evaluations, 4);
}

TEST_F(NodeServicesTest, ValuePinReadsRoundHalfUpAndTruthStartsAtAHalf) {
    TKPinHostNode* host = Add();
    TKValuePin* pin = TKValuePin::New(host, "V", TKPinMethod(), cmpdInput, GValueReal);
    struct Row {
        double Value;
        std::int32_t Integer, Min1;
        bool Boolean;
    };
    const Row rows[] = {
        {2.5, 3, 3, true},
        {-2.5, -2, 1, false},
        {0.49999999999999994, 0, 1, false},
        {0.5, 1, 1, true},
        {-0.5, 0, 1, false},
        {3e9, std::numeric_limits<std::int32_t>::min(), 1, true},
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<std::int32_t>::min(), 1, false},
    };
    for (const Row& row : rows) {
        pin->SetValue(0, row.Value);
        EXPECT_EQ(pin->GetInteger(0), row.Integer) << row.Value;
        EXPECT_EQ(pin->GetIntegerMin1(0), row.Min1) << row.Value;
        EXPECT_EQ(pin->GetBoolean(0), row.Boolean) << row.Value;
    }
    pin->SetValuesText("1,2,3");
    EXPECT_EQ(pin->GetValue(4), 2);
    EXPECT_EQ(pin->GetValue(-1), 3);
}

TEST_F(NodeServicesTest, ChangeFlagsFollowTheSubType) {
    TKPinHostNode* host = Add();
    auto* integer = TKDiffValuePin::New(host, "I", TKPinMethod(), cmpdConfiguration, GValueInteger, cmpsmSingle);
    auto* boolean = TKDiffValuePin::New(host, "B", TKPinMethod(), cmpdConfiguration, GValueBoolean, cmpsmSingle);
    auto* real = TKDiffValuePin::New(host, "R", TKPinMethod(), cmpdConfiguration, GValueReal, cmpsmSingle);
    EXPECT_TRUE(real->IsSliceChanged(0));  // a new slice counts as changed
    for (TKDiffValuePin* pin : {integer, boolean, real}) pin->ClearSlicesChanged();
    integer->SetValueNotify(0, 0.4);  // still rounds to 0
    boolean->SetValueNotify(0, 0.3);  // still false
    real->SetValueNotify(0, 1e-60);   // within the epsilon of "Real"
    EXPECT_FALSE(integer->IsSliceChanged(0));
    EXPECT_FALSE(boolean->IsSliceChanged(0));
    EXPECT_FALSE(real->IsSliceChanged(0));
    integer->SetValueNotify(0, 0.6);
    boolean->SetValueNotify(0, 0.5);
    real->SetValueNotify(0, 1e-3);
    EXPECT_TRUE(integer->IsSliceChanged(0));
    EXPECT_TRUE(boolean->IsSliceChanged(0));
    EXPECT_TRUE(real->IsSliceChanged(0));
}

TEST_F(NodeServicesTest, PrepareGraphHandlersRunOncePerFrameInSubscriptionOrderOnOneTime) {
    std::vector<std::string> order;
    struct TKEarly {
        std::vector<std::string>* Order;
        void Run(void*, const TKVariant&) { Order->push_back("unit"); }
    } early{&order};
    // A handler of a unit, subscribed before any node exists, runs first.
    GMainloop->OnPrepareGraph.Subscribe(KMethod::Of<&TKEarly::Run>(&early));
    TKServiceNode* first = AddService();
    TKServiceNode* second = AddService();
    for (TKServiceNode* node : {first, second}) {
        node->Order = &order;
        node->SetPrepareGraphHandler(ZK_METHOD(node, TKServiceNode, PrepareGraph));
    }
    Frame();
    Frame();
    EXPECT_THAT(order, ElementsAre("unit", "node", "node", "unit", "node", "node"));
    // Every node of a frame sees the same time; the next frame a later one.
    EXPECT_EQ(first->Times, second->Times);
    EXPECT_LT(first->Times[0], first->Times[1]);
    EXPECT_EQ(first->Evaluations, 2);
    first->SetPrepareGraphHandler(KMethod());
    Frame();
    EXPECT_EQ(first->Times.size(), 2u);
    GMainloop->OnPrepareGraph.Unsubscribe(KMethod::Of<&TKEarly::Run>(&early));
}

TEST_F(NodeServicesTest, FrameClockAndNeverTime) {
    FCounter.Advance(0.25);
    GMainloop->Tick();
    EXPECT_DOUBLE_EQ(GClock->FrameDuration, 0.25);
    FCounter.Advance(1000);
    GMainloop->Tick();
    EXPECT_EQ(GClock->FrameDuration, 360);  // clamped
    EXPECT_EQ(NeverTime(), 1.7e308);
    const double time = GClock->Time;
    EXPECT_GE(GClock->CurrentTime(), time);
}

TEST_F(NodeServicesTest, NodesLogWithSeverityAndAFailingEvaluationKeepsItsValues) {
    TKServiceNode* node = AddService();
    node->LogWarning("watch out");
    EXPECT_TRUE(Logged(cmlWarning, "watch out"));
    EXPECT_EQ(node->MaxLogSeverity, cmlWarning);
    EXPECT_TRUE(GLog->LogIf(true, "said"));
    EXPECT_FALSE(GLog->LogIf(false, "not said"));
    EXPECT_TRUE(Logged(cmlNone, "said"));
    EXPECT_FALSE(Logged(cmlNone, "not said"));

    node->A->SetValuesText("4");
    node->Sum->Update(true);
    Frame();
    struct TKThrower {
        void Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) { throw EKError("no data"); }
    } thrower;
    node->Sum->OnEvaluateMethod = TKPinMethod::Of<&TKThrower::Evaluate>(&thrower, "TKThrower.Evaluate");
    node->Sum->Update(true);
    EXPECT_TRUE(
        Logged(cmlWarning, "[validatevalue: error occured in TKThrower.Evaluate]: no data, in " + node->GetDescription()));
    EXPECT_EQ(node->Sum->GetValue(0), 5);
}

TEST_F(NodeServicesTest, EnumerationsFromTypeInfoDropTheLowerCasePrefix) {
    TKEnumSubType* shapes = TKEnumSubType::CreateFromTypeInfo<TKServicesTestShape>("Services Shapes", 1);
    EXPECT_THAT(shapes->CopyEntries().Strings(), ElementsAre("Box", "3dLight", "Sphere"));
    EXPECT_EQ(shapes->DefaultName, "3dLight");
    EXPECT_EQ(AllEnums()->FindEnum("Services Shapes"), shapes);
    // Locked: an unknown name reads as the default and adds nothing.
    EXPECT_EQ(shapes->IndexOfName("Cone"), 1);
    EXPECT_EQ(shapes->Count(), 3);
    AllEnums()->UnregisterEnum(shapes);
    delete shapes;
}

}  // namespace
}  // namespace zarn::test
