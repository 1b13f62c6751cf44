// Slice counts and pull evaluation: how spreads size themselves, when nodes
// evaluate, what a frame leaves behind, and what inconsistent node classes hit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>

#include <string>
#include <vector>

#include "../GraphFixture.h"
#include "core/runtime/StackGuard.h"
#include "core/pins/ValuePin.h"
#include "utils/Errors.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Two copying inputs A and B, an output following the node and one with a manual count.
class TKTestSpreadNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Spread"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKTestSpreadNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        A = TKTestCopyPin::New(this, "A", TKPinMethod(), cmpdInput, cmpsmNode, 1);
        B = TKTestCopyPin::New(this, "B", TKPinMethod(), cmpdInput, cmpsmNode, 2);
        Out = TKTestValuePin::New(this, "Out", ZK_PIN_METHOD(this, TKTestSpreadNode, Evaluate), cmpdOutput);
        ManualOut = TKTestValuePin::New(this, "Manual Out", TKPinMethod(), cmpdOutput, cmpsmManual);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        ++Evaluations;
        UpdateInputs(From, To);
        OutputsRangeUpdated(From, To);
    }
    std::vector<double> AValues() {
        std::vector<double> values;
        for (std::int32_t i = 0; i < A->SliceCount; ++i) values.push_back(A->GetValue(i));
        return values;
    }
    TKTestCopyPin* A;
    TKTestCopyPin* B;
    TKTestValuePin* Out;
    TKTestValuePin* ManualOut;
    int Evaluations = 0;
};

class EvaluationTest : public GraphTest {
protected:
    TKTestSourceNode* Source(std::int32_t Count, double Base = 0) {
        auto* source = Add<TKTestSourceNode>();
        source->Count = Count;
        source->Base = Base;
        return source;
    }
};

TEST_F(EvaluationTest, TheNodeCountIsTheLargestRequestOrZero) {
    struct Case {
        const char* What;
        TKPinSliceMode ModeA;
        std::int32_t SourceA;  // -1: unlinked
        std::int32_t SourceB;
        std::int32_t Node;
        std::int32_t RequestedA;
        std::int32_t CountA;
    } cases[] = {
        {"largest of 3 and 5", cmpsmNode, 3, 5, 5, 3, 5},
        {"an empty node input", cmpsmNode, 0, 5, 0, 0, 0},
        {"an empty own input", cmpsmOwn, 0, 5, 0, 0, 0},
        {"an own input does not drive", cmpsmOwn, 7, 2, 2, 7, 7},
        {"an empty single input", cmpsmSingle, 0, 5, 0, 0, 0},
        {"a linked single input asks its own count", cmpsmSingle, 5, 2, 2, 1, 1},
        {"an unlinked node input asks 1", cmpsmNode, -1, 4, 4, 1, 1},
    };
    for (const Case& c : cases) {
        auto* node = Add<TKTestSpreadNode>();
        node->A->SetSliceMode(c.ModeA);
        if (c.SourceA >= 0) {
            ASSERT_TRUE(Link(Source(c.SourceA, 10)->Output, node->A));
        }
        ASSERT_TRUE(Link(Source(c.SourceB)->Output, node->B));
        EXPECT_EQ(node->GetSliceCount(), c.Node) << c.What;
        node->Out->Update(true);
        EXPECT_EQ(node->A->RequestedSliceCount, c.RequestedA) << c.What;
        EXPECT_EQ(node->A->SliceCount, c.CountA) << c.What;
        EXPECT_EQ(node->Out->SliceCount, c.Node) << c.What;
    }
}

TEST_F(EvaluationTest, AShorterInputRepeatsItsSlices) {
    auto* node = Add<TKTestSpreadNode>();
    ASSERT_TRUE(Link(Source(3, 10)->Output, node->A));
    ASSERT_TRUE(Link(Source(5)->Output, node->B));
    node->Out->Update(true);
    EXPECT_THAT(node->AValues(), ElementsAre(10, 11, 12, 10, 11));
    EXPECT_EQ(node->A->GetDistinctSliceCount(), 3);
    EXPECT_EQ(node->Out->GetDistinctSliceCount(), 5);
}

TEST_F(EvaluationTest, ManualCountsAndTheirLimits) {
    auto* node = Add<TKTestSpreadNode>();
    auto* source = Source(2);
    node->A->SetSliceMode(cmpsmManual);
    node->A->SetManualSliceCount(4);
    ASSERT_TRUE(Link(source->Output, node->A));
    node->ManualOut->SetManualSliceCount(3);
    node->Out->Update(true);
    EXPECT_EQ(node->A->RequestedSliceCount, 4);
    EXPECT_EQ(node->ManualOut->GetSliceCount(), 3);

    GMainloop->OnResetCache.Call(GMainloop);
    source->Count = 0;
    node->Out->Update(true);
    EXPECT_EQ(node->A->RequestedSliceCount, 0);
    EXPECT_EQ(node->SliceCount, 0);
    EXPECT_EQ(node->ManualOut->SliceCount, 0);  // a manual output of an empty node is empty

    node->B->SetManualSliceCount(2);
    EXPECT_TRUE(Logged(cmlMessage, "Spread (Test).Bslicecount can only be set on pins set to manual!"));
}

// A node that sizes its manual output itself, one of the ways a node may:
// when made, or in every evaluation.
class TKTestSelfSizingNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SelfSizing"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    enum TKWay { wSetSliceCount, wForceSliceCount, wResize, wSetManualSliceCount };
    explicit TKTestSelfSizingNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        // The output depends on an input, as outputs of real nodes do: its
        // count is prepared every frame.
        In = TKTestValuePin::New(this, "In", TKPinMethod(), cmpdInput);
        Out = TKTestValuePin::New(this, "Out", ZK_PIN_METHOD(this, TKTestSelfSizingNode, Evaluate), cmpdOutput,
                                  cmpsmManual);
    }
    std::int32_t CalcSliceCount() override { return NodeCount; }
    void Size(TKWay Way, std::int32_t Count) {
        switch (Way) {
            case wSetSliceCount: Out->SetSliceCount(Count); break;
            case wForceSliceCount: Out->ForceSliceCount(Count); break;
            case wResize: Out->Resize(Count); break;
            case wSetManualSliceCount: Out->SetManualSliceCount(Count); break;
        }
    }
    void Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
        if (InEvaluation) Size(Way, 5);
        Out->SetEvaluated(true);
    }
    TKTestValuePin* In;
    TKTestValuePin* Out;
    TKWay Way = wSetSliceCount;
    bool InEvaluation = false;
    std::int32_t NodeCount = 1;
};

// What the node gives its manual output is what a linked node reads, frame
// after frame, however the node sized it; an empty node empties it, and it
// comes back with the node's count once the node has slices again. Once the
// frame's preparation cut every count set other than by SetManualSliceCount
// back to the one slice the pin was made with, before the linked node read it.
TEST_F(EvaluationTest, AManualOutputKeepsTheCountItsNodeGaveIt) {
    using W = TKTestSelfSizingNode;
    struct Case {
        const char* What;
        W::TKWay Way;
        bool InEvaluation;
        bool KeepsCountOfEmptyNode = false;
    };
    const Case cases[] = {
        {"SetSliceCount when made", W::wSetSliceCount, false},
        {"ForceSliceCount when made", W::wForceSliceCount, false},
        {"Resize when made", W::wResize, false},
        {"SetManualSliceCount when made", W::wSetManualSliceCount, false},
        {"SetSliceCount in evaluation", W::wSetSliceCount, true},
        {"ForceSliceCount in evaluation", W::wForceSliceCount, true},
        {"Resize in evaluation", W::wResize, true},
        {"SetManualSliceCount in evaluation", W::wSetManualSliceCount, true},
        // An output that says its node's state whatever the node's slices (an
        // effect's "Compiled") keeps its count through the empty frame too: it
        // went empty while a per-slice input had no slices.
        {"SetManualSliceCount, kept for an empty node", W::wSetManualSliceCount, false, true},
        {"SetSliceCount in evaluation, kept for an empty node", W::wSetSliceCount, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto* node = Add<TKTestSelfSizingNode>();
        node->Way = c.Way;
        node->InEvaluation = c.InEvaluation;
        node->Out->KeepsCountOfEmptyNode = c.KeepsCountOfEmptyNode;
        if (!c.InEvaluation) node->Size(c.Way, 5);
        auto* sink = Add<TKTestSinkNode>();
        ASSERT_TRUE(Link(node->Out, sink->Input));
        // A count set in an evaluation reaches the linked node from the next frame.
        Frame();
        for (int frame = 2; frame <= 4; ++frame) {
            Frame();
            EXPECT_EQ(sink->Input->SliceCount, 5) << "frame " << frame;
        }
        node->NodeCount = 0;
        Frame();
        EXPECT_EQ(sink->Input->SliceCount, c.KeepsCountOfEmptyNode ? 5 : 0);
        node->NodeCount = 1;
        Frame();
        Frame();
        EXPECT_EQ(sink->Input->SliceCount, 5) << "after the empty frame";
        Remove(sink);
        Remove(node);
    }
}

TEST_F(EvaluationTest, SetSliceCountTakesTheAbsoluteValue) {
    auto* node = Add<TKTestSpreadNode>();
    node->SetSliceCount(-4);
    EXPECT_EQ(node->SliceCount, 4);
    EXPECT_EQ(node->Out->SliceCount, 4);
    EXPECT_EQ(TKBasicNode::CombineSliceCounts(3, 0), 0);
    EXPECT_EQ(TKBasicNode::CombineSliceCounts(3, 8), 8);
}

TEST_F(EvaluationTest, GrowingFeedsUnlinkedInputsIntoNewSlices) {
    auto* node = Add<TKTestSpreadNode>();
    auto* source = Source(1);
    ASSERT_TRUE(Link(source->Output, node->B));
    Frame();
    node->A->Changed = 0;
    source->Count = 3;
    node->Out->Update(true);
    EXPECT_EQ(node->SliceCount, 3);
    EXPECT_EQ(node->A->Changed, 1);
    EXPECT_TRUE(node->A->IsSliceChanged(0));
}

TEST_F(EvaluationTest, AnOutputEvaluatesOncePerFrameOnlyWhenMarked) {
    for (bool marks : {true, false}) {
        auto* counter = Add<TKTestCounterNode>();
        auto* node = Add<TKTestAddOneNode>();
        node->MarkOutputs = marks;
        ASSERT_TRUE(Link(counter->Output, node->Input));
        node->Output->Update(true);
        node->Output->Update(true);
        EXPECT_EQ(node->Evaluations, marks ? 1 : 2);
        EXPECT_EQ(counter->Value, 1);  // the counter marks its output
        GMainloop->OnResetCache.Call(GMainloop);
        node->Output->Update(false);
        EXPECT_EQ(node->Evaluations, marks ? 2 : 3);
        EXPECT_EQ(node->Output->GetValue(0), 3);
    }
}

TEST_F(EvaluationTest, OnlyPinsWhoseChangesWereConsumedAreCleared) {
    auto* source = Source(2, 1);
    auto* peek = Add<TKTestSpreadNode>();     // pulled for display only
    auto* consume = Add<TKTestSpreadNode>();  // pulled by a node
    ASSERT_TRUE(Link(source->Output, peek->A));
    ASSERT_TRUE(Link(source->Output, consume->A));
    peek->A->Update(false);
    consume->A->Update(false);
    consume->A->Update(true);
    EXPECT_EQ(peek->A->Evaluated, cmesEvaluated);
    EXPECT_EQ(consume->A->Evaluated, cmesChanged);  // False, then True: changed
    EXPECT_EQ(peek->A->Changed, 1);
    EXPECT_EQ(consume->A->Changed, 1);

    Frame();
    EXPECT_EQ(consume->A->Changed, 0);
    EXPECT_EQ(consume->A->ClearCount, 1);
    EXPECT_FALSE(consume->A->IsSliceChanged(1));
    EXPECT_EQ(peek->A->Changed, 1);  // left for the node that will consume it
    EXPECT_EQ(peek->A->ClearCount, 0);
    EXPECT_TRUE(peek->A->IsSliceChanged(1));
    for (TKTestCopyPin* pin : {peek->A, consume->A}) {
        EXPECT_EQ(pin->Evaluated, cmesNone);
        EXPECT_EQ(pin->SliceCountState, cmscsNone);
    }
    EXPECT_EQ(peek->SliceCountState, cmscsNone);
}

TEST_F(EvaluationTest, TheMainLoopPullsEveryFrameAndResetsAfterwards) {
    auto* counter = Add<TKTestCounterNode>();
    auto* add = Add<TKTestAddOneNode>();
    auto* sink = Add<TKTestSinkNode>();
    ASSERT_TRUE(Link(counter->Output, add->Input));
    ASSERT_TRUE(Link(add->Output, sink->Input));
    EXPECT_EQ(add->IsFresh, 1);
    for (int frame = 1; frame <= 3; ++frame) {
        Frame();
        EXPECT_EQ(sink->Last, frame + 1);
        EXPECT_EQ(add->Evaluations, frame);
        EXPECT_EQ(add->Output->Evaluated, cmesNone);
        EXPECT_EQ(add->SliceCountState, cmscsNone);
    }
    EXPECT_EQ(add->IsFresh, 0);
}

// A node class with its own reset: it records its input's state when its
// reset runs, then resets as every node does.
class TKTestResettingNode : public TKTestAddOneNode {
public:
    using TKTestAddOneNode::TKTestAddOneNode;
    void ResetCache(void* Sender, const TKVariant& Value) override {
        InputStates.push_back(Input->Evaluated);
        TKTestAddOneNode::ResetCache(Sender, Value);
    }
    std::vector<int> InputStates;
};

// The reset phase undoes exactly what the frame did, whoever resets what:
// a node class with its own reset sees this frame's pin states in it, timed
// nodes are reset through their timed entries, switching timing off in the
// middle of a frame loses no reset, a node freed after it was touched leaves
// nothing behind, and firing OnResetCache outside a frame resets as well.
TEST_F(EvaluationTest, TheResetPhaseResetsWhatTheFrameTouched) {
    auto* counter = Add<TKTestCounterNode>();
    auto* own = Add<TKTestResettingNode>();
    auto* timed = Add<TKTestAddOneNode>();
    auto* doomed = Add<TKTestAddOneNode>();
    auto* idle = Add<TKTestAddOneNode>();  // never pulled
    auto* sink = Add<TKTestSinkNode>();
    ASSERT_TRUE(Link(counter->Output, own->Input));
    ASSERT_TRUE(Link(own->Output, timed->Input));
    ASSERT_TRUE(Link(timed->Output, doomed->Input));
    ASSERT_TRUE(Link(timed->Output, sink->Input));
    own->InputStates.clear();  // construction resets once
    timed->SetDebug(true);

    doomed->Output->Update(true);
    Remove(doomed);
    Frame();
    EXPECT_THAT(own->InputStates, ElementsAre(cmesChanged));
    EXPECT_EQ(idle->IsFresh, 0);
    for (TKBasicNode* node : std::vector<TKBasicNode*>{counter, own, timed, idle, sink}) {
        EXPECT_EQ(node->SliceCountState, cmscsNone) << node->GetDescription();
        for (std::int32_t i = 0; i < node->Pins.Count(); ++i) {
            EXPECT_EQ(node->Pins.Get(i)->Evaluated, cmesNone) << node->Pins.Get(i)->GetDescription();
            EXPECT_EQ(node->Pins.Get(i)->SliceCountState, cmscsNone) << node->Pins.Get(i)->GetDescription();
        }
    }

    // Timing switched off after the pull: the node is reset all the same.
    sink->Input->Update(true);
    timed->SetDebug(false);
    GMainloop->OnResetCache.Call(GMainloop);
    EXPECT_EQ(timed->SliceCountState, cmscsNone);
    EXPECT_EQ(timed->Output->Evaluated, cmesNone);
    Frame();
    EXPECT_EQ(sink->Last, counter->Value + 2);
}

// Node classes whose slice-count code is inconsistent, one per assertion.
class TKTestLoopNode : public TKTestAddOneNode {  // claims independence, yet follows the node
public:
    using TKTestAddOneNode::TKTestAddOneNode;
    bool DependsOn(TKPin*, TKPin*) override { return false; }
};
class TKTestForgetfulNode : public TKTestAddOneNode {  // never sets its count
public:
    using TKTestAddOneNode::TKTestAddOneNode;
    void UpdateSliceCount() override {}
};
class TKTestCuriousNode : public TKTestAddOneNode {  // asks its own count while computing it
public:
    using TKTestAddOneNode::TKTestAddOneNode;
    void BeforeSliceCount() override { GetSliceCount(); }
};
// Subscribes a method of a test's own object to a pin's event while the object
// lives: the fixture frees the nodes after the test's body has returned, and a
// pin reports its last count change as it goes.
class TKScopedSubscription {
public:
    TKScopedSubscription(TKEvent& Event, const KMethod& Method) : FEvent(Event), FMethod(Method) {
        FEvent.Subscribe(FMethod);
    }
    ~TKScopedSubscription() { FEvent.Unsubscribe(FMethod); }
    TKScopedSubscription(const TKScopedSubscription&) = delete;
    TKScopedSubscription& operator=(const TKScopedSubscription&) = delete;

private:
    TKEvent& FEvent;
    KMethod FMethod;
};

struct TKCountWatcher {  // resizes the node again while one of its pins is being resized
    void Changed(void* Sender, const TKVariant&) {
        static_cast<TKPin*>(Sender)->GetOwner()->SetSliceCount(5);
    }
};

TEST_F(EvaluationTest, InconsistentNodeClassesFailTheirAssertions) {
    auto expectAssertion = [](auto&& Pull, const std::string& Message, const char* Source) {
        try {
            Pull();
            ADD_FAILURE() << "no assertion: " << Message;
        } catch (const EKAssertionFailed& e) {
            EXPECT_EQ(e.Message(), Message);
            EXPECT_EQ(e.SourceName(), Source);
            EXPECT_GT(e.Line(), 0);
        }
    };
    auto* a = Add<TKTestAddOneNode>();
    auto* loop = Add<TKTestLoopNode>();
    ASSERT_TRUE(Link(a->Output, loop->Input));
    ASSERT_TRUE(Link(loop->Output, a->Input));  // allowed: the loop node says it does not depend
    expectAssertion([&] { a->Output->GetSliceCount(); },
                    "preparing slicecount of node AddOne (Test) lead to recursion.", "BasicNode.cpp");
    GMainloop->OnResetCache.Call(GMainloop);
    expectAssertion([&] { a->Input->GetSliceCount(); },
                    "preparing slicecount of pin AddOne (Test).Input lead to recursion.",
                    "PinEvaluation.cpp");

    auto* forgetful = Add<TKTestForgetfulNode>();
    expectAssertion([&] { forgetful->GetSliceCount(); }, "slicecount of node AddOne (Test) not set.",
                    "BasicNode.cpp");
    auto* curious = Add<TKTestCuriousNode>();
    expectAssertion([&] { curious->GetSliceCount(); },
                    "calculating slicecount of node AddOne (Test) lead to recursion.", "BasicNode.cpp");
    auto* watched = Add<TKTestSpreadNode>();
    TKCountWatcher watcher;
    const TKScopedSubscription watching(watched->Out->OnSliceCountChange,
                                        KMethod::Of<&TKCountWatcher::Changed>(&watcher));
    watched->B->ForceSliceCount(3);
    watched->Out->GetSliceCount();  // the event reports its subscriber's failure
    EXPECT_TRUE(Log().HasPrefix(cmlWarning,
                                "[event.call: error occured in TKCountWatcher]: resizing slicecount of pin "
                                "Spread (Test).Out lead to recursion. (PinEvaluation.cpp, line "));
}

// A node whose count fails (it read an empty input and divided by its
// count) reported "calculating slicecount ... lead to recursion" at every
// later pull of the frame: the count stayed half computed. Each pull meets
// the count's own failure; once it passes, the count is there.
class TKTestFailingCountNode : public TKTestAddOneNode {
public:
    using TKTestAddOneNode::TKTestAddOneNode;
    std::int32_t CalcSliceCount() override {
        if (Failures-- > 0) throw EKError("the count failed");
        return 2;
    }
    int Failures = 2;
};

TEST_F(EvaluationTest, AFailedCountIsComputedAgainNotReportedAsARecursion) {
    auto* node = Add<TKTestFailingCountNode>();
    for (int pull = 0; pull < 2; ++pull) {
        try {
            node->Output->GetSliceCount();
            ADD_FAILURE() << "no failure at pull " << pull;
        } catch (const EKAssertionFailed& e) {
            ADD_FAILURE() << e.Message();
        } catch (const EKError& e) {
            EXPECT_STREQ(e.what(), "the count failed");
        }
    }
    EXPECT_EQ(node->Output->GetSliceCount(), 2);
}

TEST_F(EvaluationTest, AFailingPhaseSubscriberDoesNotStopTheFrame) {
    auto* a = Add<TKTestAddOneNode>();
    auto* loop = Add<TKTestLoopNode>();
    auto* sink = Add<TKTestSinkNode>();
    ASSERT_TRUE(Link(a->Output, loop->Input));
    ASSERT_TRUE(Link(loop->Output, a->Input));
    ASSERT_TRUE(Link(a->Output, sink->Input));
    Frame();
    Frame();
    EXPECT_TRUE(Log().HasPrefix(cmlWarning,
                                "[TKMainLoop.Tick: error occured in TKTestSinkNode.PrepareGraph]: preparing "
                                "slicecount of node AddOne (Test) lead to recursion. (BasicNode.cpp, line "));
    EXPECT_EQ(sink->SliceCountState, cmscsNone);  // the reset still ran
}

class TKTestThrowingNode : public TKTestAddOneNode {
public:
    explicit TKTestThrowingNode(const TKNodeClass& Class) : TKTestAddOneNode(Class) {
        Output->OnEvaluateMethod = Labelled ? ZK_PIN_METHOD(this, TKTestThrowingNode, Fail)
                                            : TKPinMethod::Of<&TKTestThrowingNode::Fail>(this);
    }
    void Fail(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
        ++Evaluations;
        if (Heap) throw std::bad_alloc();
        throw EKError("no values today");
    }
    static inline bool Labelled = true;
    static inline bool Heap = false;
};

TEST_F(EvaluationTest, EvaluateFailuresAreLoggedAndTheOutputStaysUnmarked) {
    auto* failing = Add<TKTestThrowingNode>();
    auto* after = Add<TKTestAddOneNode>();
    ASSERT_TRUE(Link(failing->Output, after->Input));
    after->Output->Update(true);
    // The failure names its node.
    EXPECT_TRUE(Logged(cmlWarning, "[validatevalue: error occured in TKTestThrowingNode.Fail]: no values today, in " +
                                       failing->GetDescription()));
    EXPECT_EQ(after->Evaluations, 1);  // the rest goes on
    EXPECT_EQ(failing->Output->Evaluated, cmesNone);
    EXPECT_EQ(failing->MaxLogSeverity, cmlWarning);

    TKTestThrowingNode::Labelled = false;
    auto* unnamed = Add<TKTestThrowingNode>();
    TKTestThrowingNode::Labelled = true;
    unnamed->Output->Update(true);
    EXPECT_TRUE(Logged(cmlWarning, "[validatevalue: error occured in TKTestThrowingNode]: no values today, in " +
                                       unnamed->GetDescription()));

    // The heap's refusal says what it is, not the library's name for it
    // ("std::bad_alloc, in Add (String)").
    TKTestThrowingNode::Heap = true;
    auto* starved = Add<TKTestThrowingNode>();
    starved->Output->Update(true);
    TKTestThrowingNode::Heap = false;
    EXPECT_TRUE(Logged(cmlWarning, "[validatevalue: error occured in TKTestThrowingNode.Fail]: out of memory, in " +
                                       starved->GetDescription()));
}

// Evaluation calls the per-frame members of a pin or node class directly when
// the class keeps them as the base has them. These classes override them, so
// every override must still be reached, with the base's results.
std::vector<std::string>* GOverrideCalls = nullptr;

class TKWatchedPin : public TKTestValuePin {
public:
    using TKTestValuePin::TKTestValuePin;
    static TKWatchedPin* New(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                             TKPinDirection Direction) {
        return Make<TKWatchedPin>(Owner, Name, Method, Direction);
    }
    void RangeUpdated(std::int32_t From, std::int32_t To, bool AChanged) override {
        Note("RangeUpdated");
        TKTestValuePin::RangeUpdated(From, To, AChanged);
    }
    void ValidateValue(std::int32_t From, std::int32_t To) override {
        Note("ValidateValue");
        TKTestValuePin::ValidateValue(From, To);
    }
    void ContributeSliceCount(std::int32_t& Count) override {
        Note("ContributeSliceCount");
        TKTestValuePin::ContributeSliceCount(Count);
    }
    void SetSliceCount(std::int32_t Count) override {
        Note("SetSliceCount");
        TKTestValuePin::SetSliceCount(Count);
    }
    void ClearSlicesChanged() override {
        Note("ClearSlicesChanged");
        TKTestValuePin::ClearSlicesChanged();
    }

private:
    void Note(const char* Member) { GOverrideCalls->push_back(GetName() + "." + Member); }
};

// A value pin of the program's own family that copies after all.
class TKCopyingValuePin : public TKValuePin {
public:
    using TKValuePin::TKValuePin;
    void CopyAllUpstreamValues(std::int32_t From, std::int32_t To) override {
        GOverrideCalls->push_back("CopyAllUpstreamValues");
        TKValuePin::CopyAllUpstreamValues(From, To);
    }
};

class TKWatchedNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Watched"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKWatchedNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Input = TKWatchedPin::New(this, "Input", TKPinMethod(), cmpdInput);
        Output = TKWatchedPin::New(this, "Output", ZK_PIN_METHOD(this, TKWatchedNode, Evaluate), cmpdOutput);
        Copying =
            TKPin::Make<TKCopyingValuePin>(this, "Copying", TKPinMethod(), cmpdInput, nullptr, cmpsmNode, 1);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        UpdateInputs(From, To);
        for (std::int32_t i = From; i <= To; ++i) Output->SetValue(i, Input->GetValue(i) * 2);
        OutputsRangeUpdated(From, To);
    }
    void BeforeSliceCount() override { GOverrideCalls->push_back("BeforeSliceCount"); }

    TKWatchedPin* Input;
    TKWatchedPin* Output;
    TKCopyingValuePin* Copying;
};

// One slice of the program's value pins, for the copying input.
class TKValueSourceNode : public TKBasicNode {
public:
    explicit TKValueSourceNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Output = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKValueSourceNode, Evaluate), cmpdOutput,
                                 nullptr);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) { OutputsRangeUpdated(From, To); }
    TKValuePin* Output;
};

// Counts 3 slices whatever its inputs say.
class TKThreeSliceNode : public TKTestAddOneNode {
public:
    using TKTestAddOneNode::TKTestAddOneNode;
    std::int32_t CalcSliceCount() override { return 3; }
};

TEST_F(EvaluationTest, OverriddenPerFrameMembersAreCalled) {
    std::vector<std::string> calls;
    GOverrideCalls = &calls;
    auto* source = Source(2, 10);
    auto* watched = Add<TKWatchedNode>();
    auto* copySource = Add<TKValueSourceNode>();
    auto* sink = Add<TKTestSinkNode>();
    ASSERT_TRUE(Link(source->Output, watched->Input));
    ASSERT_TRUE(Link(copySource->Output, watched->Copying));
    ASSERT_TRUE(Link(watched->Output, sink->Input));
    Frame();
    calls.clear();
    source->Count = 3;  // a new count reaches the output through SetSliceCount
    Frame();
    EXPECT_EQ(sink->Last, 20);
    EXPECT_EQ(watched->Output->SliceCount, 3);
    for (const char* member :
         {"Input.ContributeSliceCount", "BeforeSliceCount", "Output.SetSliceCount", "Input.RangeUpdated",
          "Output.ValidateValue", "Output.RangeUpdated", "CopyAllUpstreamValues", "Input.ClearSlicesChanged",
          "Output.ClearSlicesChanged"})
        EXPECT_THAT(calls, ::testing::Contains(member));
    GOverrideCalls = nullptr;

    // A node whose class descriptor is not its own class's counts by its own override.
    auto* three = new TKThreeSliceNode(NodeClassOf<TKTestAddOneNode>());
    three->AfterConstruction();
    FNodes.push_back(three);
    EXPECT_EQ(three->GetSliceCount(), 3);
    EXPECT_EQ(three->Output->SliceCount, 3);
}

// An input nobody links (a parameter) is pulled by its node every frame: the
// pull marks it as it marks a linked input, whoever pulls it, and the reset
// clears what a consuming pull consumed.
TEST_F(EvaluationTest, AnUnlinkedInputIsMarkedByItsPullAndResetAfterTheFrame) {
    struct Case {
        const char* What;
        std::vector<bool> Pulls;  // Force of each pull, in order
        int State;                // Evaluated after the pulls
    } cases[] = {
        {"shown only", {false}, cmesEvaluated},
        {"shown twice", {false, false}, cmesEvaluated},
        {"consumed", {true}, cmesChanged},
        {"shown, then consumed", {false, true}, cmesChanged},
        {"consumed, then shown", {true, false}, cmesChanged},
    };
    for (const Case& c : cases) {
        auto* node = Add<TKTestSpreadNode>();
        node->A->MarkAllSlicesChanged();
        for (bool force : c.Pulls) node->A->Update(force);
        EXPECT_EQ(node->A->Evaluated, c.State) << c.What;
        EXPECT_EQ(node->A->SliceCountState, cmscsDone) << c.What;
        Frame();
        const bool consumed = c.State == cmesChanged;
        EXPECT_EQ(node->A->Evaluated, cmesNone) << c.What;
        EXPECT_EQ(node->A->SliceCountState, cmscsNone) << c.What;
        EXPECT_EQ(node->A->Changed, consumed ? 0 : 1) << c.What;
        EXPECT_EQ(node->A->ClearCount, consumed ? 1 : 0) << c.What;
        EXPECT_EQ(node->A->IsSliceChanged(0), !consumed) << c.What;
    }

    // Pulled by its node's evaluation: consumed, also where the output was
    // only shown.
    auto* node = Add<TKTestSpreadNode>();
    node->Out->Update(false);
    EXPECT_EQ(node->A->Evaluated, cmesChanged);
    EXPECT_EQ(node->B->Evaluated, cmesChanged);
    EXPECT_EQ(node->Out->Evaluated, cmesChanged);

    // A pin class with its own RangeUpdated is marked through it.
    std::vector<std::string> calls;
    GOverrideCalls = &calls;
    auto* watched = Add<TKWatchedNode>();
    watched->Output->Update(true);
    EXPECT_THAT(calls, ::testing::Contains("Input.RangeUpdated"));
    EXPECT_EQ(watched->Input->Evaluated, cmesChanged);
    Frame();
    EXPECT_EQ(watched->Input->Evaluated, cmesNone);
    GOverrideCalls = nullptr;
}

struct TKCountEvents {
    void Changed(void*, const TKVariant&) { ++Events; }
    int Events = 0;
};

// Frame by frame, a spread node read by two consumers that pull in some frames
// and skip others, while its source and its links change between frames: the
// node is evaluated once in a frame whoever pulls it, never in a skipped frame;
// a skipped frame leaves counts and change flags as they were, and the next
// pull catches up at once; every frame ends with the per-frame state reset
// and exactly the consumed changes cleared.
TEST_F(EvaluationTest, FramesOfPullsSkipsAndGraphChanges) {
    auto* source = Source(2, 10);
    auto* wide = Source(5, 100);
    auto* spread = Add<TKTestSpreadNode>();
    auto* first = Add<TKTestSinkNode>();
    auto* second = Add<TKTestSinkNode>();
    first->Pulling = second->Pulling = false;
    ASSERT_TRUE(Link(source->Output, spread->A));
    ASSERT_TRUE(Link(spread->Out, first->Input));
    ASSERT_TRUE(Link(spread->Out, second->Input));
    TKCountEvents events;
    const TKScopedSubscription counting(spread->Out->OnSliceCountChange,
                                        KMethod::Of<&TKCountEvents::Changed>(&events));

    struct Row {
        const char* What;
        bool First, Second;   // which consumers pull
        std::int32_t Count;   // the source's count and first value, set before the frame
        double Base;
        bool WideB;           // B linked to the five-slice source
        int Evaluations;      // of the spread node in the frame
        std::int32_t OutCount;
        int CountEvents;      // on the node's output in the frame
        double ALast;         // the last slice the node's input A holds
        int Clears;           // A's per-slice clears, in total
    } rows[] = {
        {"both pull: one evaluation", true, true, 2, 10, false, 1, 2, 1, 11, 1},
        {"a skipped frame", false, false, 2, 10, false, 0, 2, 0, 11, 1},
        {"the source changes while skipped", false, false, 3, 20, false, 0, 2, 0, 11, 1},
        {"the next pull catches up", true, false, 3, 20, false, 1, 3, 1, 22, 2},
        // A repeats its three slices over the five of B.
        {"B linked between frames", false, true, 3, 20, true, 1, 5, 1, 21, 3},
        {"both pull again", true, true, 3, 20, true, 1, 5, 0, 21, 4},
        // Unlinked, B keeps the five slices it last read.
        {"B unlinked between frames", true, false, 3, 30, false, 1, 5, 0, 31, 5},
    };
    for (const Row& r : rows) {
        source->Count = r.Count;
        source->Base = r.Base;
        const bool linked = spread->B->IsConnected();
        if (r.WideB && !linked) {
            ASSERT_TRUE(Link(wide->Output, spread->B));
        }
        if (!r.WideB && linked) {
            ASSERT_TRUE(wide->Output->Unlink(spread->B));
        }
        first->Pulling = r.First;
        second->Pulling = r.Second;
        const int evaluations = spread->Evaluations;
        const int countEvents = events.Events;
        Frame();
        EXPECT_EQ(spread->Evaluations - evaluations, r.Evaluations) << r.What;
        EXPECT_EQ(spread->Out->SliceCount, r.OutCount) << r.What;
        EXPECT_EQ(events.Events - countEvents, r.CountEvents) << r.What;
        EXPECT_EQ(spread->AValues().back(), r.ALast) << r.What;
        for (TKTestSinkNode* sink : {first, second}) {
            if (sink->Pulling) {
                EXPECT_EQ(sink->Count, r.OutCount) << r.What;
            }
        }
        EXPECT_EQ(spread->A->ClearCount, r.Clears) << r.What;
        // A pulled input's changes were consumed; a skipped one keeps what it had.
        EXPECT_EQ(spread->A->Changed, 0) << r.What;
        for (TKBasicNode* node : std::vector<TKBasicNode*>{source, spread, first, second}) {
            EXPECT_EQ(node->SliceCountState, cmscsNone) << r.What;
            for (std::int32_t i = 0; i < node->Pins.Count(); ++i) {
                EXPECT_EQ(node->Pins.Get(i)->Evaluated, cmesNone) << r.What;
                EXPECT_EQ(node->Pins.Get(i)->SliceCountState, cmscsNone) << r.What;
            }
        }
    }

    // Values shown between frames (a pull without Force) stay changed until a
    // frame consumes them; a skipped frame does not consume them.
    source->Base = 40;
    spread->A->Update(false);
    EXPECT_EQ(spread->A->Changed, 1);
    first->Pulling = second->Pulling = false;
    Frame();
    EXPECT_EQ(spread->A->Changed, 1);
    EXPECT_TRUE(spread->A->IsSliceChanged(0));
    first->Pulling = true;
    Frame();
    EXPECT_EQ(spread->A->Changed, 0);
    EXPECT_FALSE(spread->A->IsSliceChanged(0));
    EXPECT_EQ(spread->AValues().back(), 41);
}

// A node that marks its output is evaluated once in a frame however many
// consumers pull it; one that does not is evaluated by each pull, in the
// order the consumers pull.
TEST_F(EvaluationTest, EveryConsumerOfAnUnmarkedOutputEvaluatesItAgain) {
    for (bool marks : {true, false}) {
        auto* counter = Add<TKTestCounterNode>();
        auto* node = Add<TKTestAddOneNode>();
        node->MarkOutputs = marks;
        std::vector<TKBasicNode*> trace;
        node->Trace = &trace;
        auto* first = Add<TKTestSinkNode>();
        auto* second = Add<TKTestSinkNode>();
        ASSERT_TRUE(Link(counter->Output, node->Input));
        ASSERT_TRUE(Link(node->Output, first->Input));
        ASSERT_TRUE(Link(node->Output, second->Input));
        for (int frame = 1; frame <= 3; ++frame) {
            Frame();
            EXPECT_EQ(node->Evaluations, frame * (marks ? 1 : 2)) << marks;
            // The counter marks its output: one count a frame, whoever asks.
            EXPECT_EQ(counter->Value, frame) << marks;
            EXPECT_EQ(first->Last, frame + 1) << marks;
            EXPECT_EQ(second->Last, frame + 1) << marks;
            EXPECT_EQ(node->Output->Evaluated, cmesNone) << marks;
        }
        EXPECT_EQ(trace.size(), static_cast<std::size_t>(marks ? 3 : 6));
        node->Trace = nullptr;
        first->Pulling = second->Pulling = false;
    }
}

TEST_F(EvaluationTest, AChainOfTenThousandNodesPullsInUpstreamOrder) {
    constexpr int KLength = 10000;
    auto* counter = Add<TKTestCounterNode>();
    std::vector<TKBasicNode*> trace;
    std::vector<TKBasicNode*> chain;
    TKPin* upstream = counter->Output;
    for (int i = 0; i < KLength; ++i) {
        auto* node = Add<TKTestAddOneNode>();
        node->Trace = &trace;
        ASSERT_TRUE(Link(upstream, node->Input));
        upstream = node->Output;
        chain.push_back(node);
    }
    auto* sink = Add<TKTestSinkNode>();
    ASSERT_TRUE(Link(upstream, sink->Input));
    for (int frame = 1; frame <= 2; ++frame) {
        trace.clear();
        Frame();
        EXPECT_EQ(sink->Last, frame + KLength);
        ASSERT_EQ(trace.size(), chain.size());
        // Evaluations end from the top of the chain down, as the plain recursion ends them.
        EXPECT_TRUE(trace == chain);
    }

    // An assertion raised at the far end comes back up the whole chain.
    auto* loop = Add<TKTestLoopNode>();
    auto* head = static_cast<TKTestAddOneNode*>(chain.front());
    ASSERT_TRUE(counter->Output->Unlink(head->Input));
    ASSERT_TRUE(Link(loop->Output, head->Input));
    ASSERT_TRUE(Link(chain.back()->Outputs.Get(0), loop->Input));
    GMainloop->OnResetCache.Call(GMainloop);
    EXPECT_THROW(sink->Input->GetSliceCount(), EKAssertionFailed);
}

// Each level uses about 4 KB of stack, so a million levels need 4 GB: far more
// than the thread has and more than one segment holds.
int Recurse(int Depth, volatile char* Sink) {
    volatile char buffer[4000];
    buffer[0] = static_cast<char>(Depth);
    if (Sink) *Sink = buffer[0];
    if (Depth == 0) return 0;
    int result = 0;
    WithStackRoom([&] { result = Recurse(Depth - 1, buffer) + 1; });
    return result;
}

void Throwing(int Depth) {
    volatile char buffer[4000];
    buffer[0] = 1;
    (void)buffer[0];
    if (Depth == 0) throw EKError("from the bottom");
    WithStackRoom([&] { Throwing(Depth - 1); });
}

TEST(StackGuardTest, DeepRecursionMovesToFreshSegmentsAndReusesThem) {
    EXPECT_EQ(Recurse(20000, nullptr), 20000);
    const int segments = StackSegmentCount();
    EXPECT_GE(segments, 2);
    EXPECT_EQ(Recurse(20000, nullptr), 20000);
    EXPECT_EQ(StackSegmentCount(), segments);  // steady state: no new segments
    EXPECT_THROW(Throwing(20000), EKError);
    EXPECT_EQ(Recurse(100, nullptr), 100);
}

}  // namespace
}  // namespace zarn::test
