// A frame that fills a hundred million slices used to keep the editor's
// windows from answering for seconds: no repaint, no answer to the window
// manager. Long loops now let the registered hook handle events every
// KAnswerInterval; these tests drive them with a clock that only moves when it
// is read, never with real seconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "../TypesFixture.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/KeepAnswering.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn::test {
namespace {

// Every read moves the clock on by Step seconds.
struct TKAnswerFakeClock {
    static inline double Time = 0;
    static inline double Step = 0.01;
    static inline int Reads = 0;
    static double Read() {
        ++Reads;
        Time += Step;
        return Time;
    }
};

// Records every call with what the frame looks like from inside it.
struct TKRecordingAnswerHook : IKAnswerHook {
    struct Call {
        double Time;
        bool Ticking;
        bool Answering;
    };
    std::vector<Call> Calls;
    std::function<void(TKRecordingAnswerHook&)> During;
    void AnswerEvents() override {
        Calls.push_back({TKAnswerFakeClock::Time, GMainloop->IsTicking(), IsAnswering()});
        if (During) During(*this);
    }
};

class KeepAnsweringTest : public TypesTest {
public:
    void SetUp() override {
        TypesTest::SetUp();
        TKAnswerFakeClock::Time = 0;
        TKAnswerFakeClock::Step = 0.01;
        TKAnswerFakeClock::Reads = 0;
        SetAnswerClock(&TKAnswerFakeClock::Read);
    }
    void TearDown() override {
        SetAnswerHook(nullptr);
        SetAnswerClock(nullptr);
        if (FWork) GMainloop->OnPrepareGraph.Unsubscribe(ZK_METHOD(this, KeepAnsweringTest, DoWork));
        TypesTest::TearDown();
    }
    // One frame whose prepare-graph phase runs Work.
    void FrameWith(void (*Work)(KeepAnsweringTest&)) {
        if (!FWork) GMainloop->OnPrepareGraph.Subscribe(ZK_METHOD(this, KeepAnsweringTest, DoWork));
        FWork = Work;
        FCounter.Advance(0.01);
        GMainloop->Tick();
    }
    void DoWork(void*, const TKVariant&) { FWork(*this); }

    void (*FWork)(KeepAnsweringTest&) = nullptr;
    TKRecordingAnswerHook Hook;
    TKValuePin* Output = nullptr;
    TKValuePin* Reader = nullptr;
};

// The output of a node grows from 100 to four million slices inside one
// frame. The hook runs many times while it grows, each time with the frame
// still going on; and an input reading the output in place sees the old
// slices whole at every call (its storage moved before the growth began).
TEST_F(KeepAnsweringTest, AGrowingPinLetsEventsThroughAtBoundedIntervals) {
    TKPinHostNode* node = Add();
    Output = TKValuePin::New(node, "Output", TKPinMethod(), cmpdOutput, GValueReal, cmpsmManual);
    Reader = TKValuePin::New(Add(), "Input", TKPinMethod(), cmpdInput, GValueReal);
    ASSERT_TRUE(LinkPins(Output, Reader));
    Output->SetManualSliceCount(100);
    for (std::int32_t i = 0; i < 100; ++i) Output->SetValue(i, i);
    SetAnswerHook(&Hook);
    double readSum = 0;
    Hook.During = [this, &readSum](TKRecordingAnswerHook&) {
        for (std::int32_t i = 0; i < Reader->ReadCount(); ++i) readSum += Reader->GetValue(i);
    };

    constexpr std::int32_t KSlices = 1 << 22;
    const int readsBefore = TKAnswerFakeClock::Reads;
    FrameWith([](KeepAnsweringTest& T) { T.Output->SetManualSliceCount(KSlices); });

    // Growth and the repeat of the old slices are counted slice by slice.
    const int reads = TKAnswerFakeClock::Reads - readsBefore;
    EXPECT_GE(reads, 2 * KSlices / KAnswerCheckWork);
    // 10 ms per read and 50 ms between calls: about one call in six reads.
    ASSERT_GE(Hook.Calls.size(), static_cast<std::size_t>(reads / 7));
    for (std::size_t k = 0; k < Hook.Calls.size(); ++k) {
        EXPECT_TRUE(Hook.Calls[k].Ticking) << k;
        EXPECT_TRUE(Hook.Calls[k].Answering) << k;
        if (k > 0) {
            EXPECT_LE(Hook.Calls[k].Time - Hook.Calls[k - 1].Time, KAnswerInterval + 0.035) << k;
        }
    }
    EXPECT_GT(readSum, 0);
    // The result is the one a frame without the hook computes.
    ASSERT_EQ(Reader->ReadCount(), KSlices);
    EXPECT_EQ(Reader->GetValue(KSlices - 1), (KSlices - 1) % 100);
    EXPECT_FALSE(IsAnswering());
}

// Outside a frame (an edit typed into the inspector resizes a pin from inside
// an event handler), inside the hook itself, and without a hook, long work
// lets no events through and does not even read the clock.
TEST_F(KeepAnsweringTest, OnlyAFrameInProgressAnswersAndNeverInsideTheHook) {
    SetAnswerHook(&Hook);
    for (int i = 0; i < 20; ++i) KeepAnswering(KAnswerCheckWork);
    EXPECT_TRUE(Hook.Calls.empty()) << "outside a frame";

    Hook.During = [](TKRecordingAnswerHook& Self) {
        const std::size_t before = Self.Calls.size();
        for (int i = 0; i < 20; ++i) KeepAnswering(KAnswerCheckWork);
        EXPECT_EQ(Self.Calls.size(), before) << "nested in the hook";
    };
    FrameWith([](KeepAnsweringTest&) {
        for (int i = 0; i < 20; ++i) KeepAnswering(KAnswerCheckWork);
    });
    EXPECT_GE(Hook.Calls.size(), 2u);

    SetAnswerHook(nullptr);
    const int reads = TKAnswerFakeClock::Reads;
    FrameWith([](KeepAnsweringTest&) {
        for (int i = 0; i < 20; ++i) KeepAnswering(KAnswerCheckWork);
    });
    EXPECT_EQ(TKAnswerFakeClock::Reads, reads) << "without a hook";
}

// The idle call that fires while the hook handles events would start a frame
// inside the running one: it is refused, and the next one after the frame
// runs as usual. The first wait of a frame counts from its start, not from
// the last answer of an earlier frame.
TEST_F(KeepAnsweringTest, NoFrameStartsWhileAFrameAnswersEvents) {
    struct TKFrameCounter {
        int Frames = 0;
        void Count(void*, const TKVariant&) { ++Frames; }
    } counter;
    GMainloop->OnTick.Subscribe(KMethod::Of<&TKFrameCounter::Count>(&counter));
    SetAnswerHook(&Hook);
    Hook.During = [](TKRecordingAnswerHook&) { GMainloop->Tick(); };
    FrameWith([](KeepAnsweringTest&) {
        for (int i = 0; i < 20; ++i) KeepAnswering(KAnswerCheckWork);
    });
    EXPECT_FALSE(Hook.Calls.empty());
    EXPECT_EQ(counter.Frames, 1);
    Hook.Calls.clear();

    // A frame that starts long after the last answer but works less than
    // one interval lets nothing through.
    TKAnswerFakeClock::Time += 100;
    FrameWith([](KeepAnsweringTest&) {
        for (int i = 0; i < 3; ++i) KeepAnswering(KAnswerCheckWork);
    });
    EXPECT_TRUE(Hook.Calls.empty());
    EXPECT_EQ(counter.Frames, 2);
    GMainloop->OnTick.Unsubscribe(KMethod::Of<&TKFrameCounter::Count>(&counter));
}

}  // namespace
}  // namespace zarn::test
