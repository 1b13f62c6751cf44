#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/Clock.h"
#include "core/runtime/Events.h"
#include "core/runtime/Log.h"

namespace zarn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct TKCounter {
    std::int32_t Count = 0;
    void Add100(void*, const TKVariant&) { Count += 100; }
    void Add10(void*, const TKVariant&) { Count += 10; }
    void Add1(void*, const TKVariant&) { Count += 1; }
};

// Records every call as a text, in order.
struct TKRecorder {
    std::vector<std::string> Calls;
};

// A subscriber that writes its name into a shared recorder.
struct TKNamed {
    TKNamed() = default;
    TKNamed(TKRecorder* ARecorder, std::string AName) : Recorder(ARecorder), Name(std::move(AName)) {}
    void Handle(void*, const TKVariant&) { Recorder->Calls.push_back(Name); }
    TKRecorder* Recorder = nullptr;
    std::string Name;
};

// Collects what GLog delivers.
class TKCollectingSink : public TKLogSink {
public:
    using TKLogSink::TKLogSink;
    void Write(const TKLogEntry& Entry) override { Lines.push_back(Entry.Text); }
    std::vector<std::string> Lines;
};

class EventsTest : public ::testing::Test {
protected:
    void TearDown() override {
        DestroyLog();
        DestroyGClock();
    }
};

TEST_F(EventsTest, SubscribeCallUnsubscribeClear) {
    TKEvent event;
    TKCounter a, b;
    const KMethod b100 = KMethod::Of<&TKCounter::Add100>(&b);
    const KMethod b10 = KMethod::Of<&TKCounter::Add10>(&b);
    event.Subscribe(b100);
    event.Subscribe(b10);
    event.Subscribe(b100);
    event.Subscribe(b100);
    event.Subscribe(KMethod::Of<&TKCounter::Add1>(&b));
    event.Subscribe(KMethod::Of<&TKCounter::Add100>(&a));
    EXPECT_EQ(event.GetCount(), 6);
    event.Call(nullptr);
    EXPECT_EQ(b.Count, 311);
    EXPECT_EQ(a.Count, 100);

    event.Unsubscribe(KMethod());
    event.Subscribe(KMethod());
    EXPECT_EQ(event.GetCount(), 6);

    // The same function on another receiver is another method.
    EXPECT_EQ(event.IndexOfMethod(KMethod::Of<&TKCounter::Add100>(&a)), 5);
    EXPECT_EQ(event.IndexOfMethod(b100), 3);  // the last one
    EXPECT_EQ(event.IndexOfMethod(KMethod()), -1);

    event.Unsubscribe(b10);
    EXPECT_EQ(event.GetCount(), 5);
    event.Unsubscribe(b100);
    EXPECT_EQ(event.GetCount(), 4);
    b.Count = 0;
    event.Call(nullptr);
    EXPECT_EQ(b.Count, 201);
    event.Unsubscribe(b10);
    EXPECT_EQ(event.GetCount(), 4);
    b.Count = 0;
    event.Call(nullptr);
    EXPECT_EQ(b.Count, 201);

    event.Clear();
    EXPECT_EQ(event.GetCount(), 0);
    a.Count = b.Count = 0;
    event.Call(nullptr);
    EXPECT_EQ(a.Count + b.Count, 0);

    // The same rules, as the program checks them while it starts.
    EXPECT_NO_THROW(CheckEvents());
}

TEST_F(EventsTest, SenderAndValueReachTheSubscriber) {
    struct TKProbe {
        void* Sender = nullptr;
        TKVariant Value;
        void Handle(void* ASender, const TKVariant& AValue) {
            Sender = ASender;
            Value = AValue;
        }
    } probe;
    TKEvent event;
    event.Subscribe(KMethod::Of<&TKProbe::Handle>(&probe));
    int sender = 0;
    event.Call(&sender, TKVariant(2.5));
    EXPECT_EQ(probe.Sender, &sender);
    EXPECT_TRUE(probe.Value.IsFloat());
    EXPECT_EQ(probe.Value.AsFloat(), 2.5);
    event.Call(nullptr, TKVariant("text"));
    EXPECT_EQ(probe.Value.AsString(), "text");
    event.Call(nullptr);
    EXPECT_TRUE(probe.Value.IsEmpty());
}

// A subscriber that unsubscribes itself; the one after it must still run.
struct TKSelfRemover {
    TKEvent* Event = nullptr;
    void Handle(void*, const TKVariant&) { Event->Unsubscribe(KMethod::Of<&TKSelfRemover::Handle>(this)); }
};

TEST_F(EventsTest, UnsubscribingDuringACallOnlyBlanksTheSlot) {
    TKEvent event;
    TKSelfRemover remover{&event};
    TKCounter b;
    event.Subscribe(KMethod::Of<&TKSelfRemover::Handle>(&remover));
    event.Subscribe(KMethod::Of<&TKCounter::Add100>(&b));
    event.Call(nullptr);
    EXPECT_EQ(b.Count, 100);
    EXPECT_EQ(event.GetCount(), 1);  // packed after the call
    event.Call(nullptr);
    EXPECT_EQ(b.Count, 200);
}

TEST_F(EventsTest, CallingFromInsideItsOwnSubscriberDoesNothing) {
    struct TKReenter {
        TKEvent* Event = nullptr;
        int Calls = 0;
        void Handle(void*, const TKVariant&) {
            ++Calls;
            Event->Call(nullptr);
        }
    };
    TKEvent event;
    TKReenter reenter{&event};
    event.Subscribe(KMethod::Of<&TKReenter::Handle>(&reenter));
    event.Call(nullptr);
    EXPECT_EQ(reenter.Calls, 1);
    EXPECT_FALSE(event.IsCalling());
    EXPECT_EQ(GLog, nullptr);  // nothing was logged
}

TEST_F(EventsTest, EntriesAddedDuringACallRunInThatCall) {
    struct TKAdder {
        TKEvent* Event = nullptr;
        TKCounter* Counter = nullptr;
        void Handle(void*, const TKVariant&) {
            Event->Unsubscribe(KMethod::Of<&TKAdder::Handle>(this));
            Event->Subscribe(KMethod::Of<&TKCounter::Add1>(Counter));
        }
    };
    TKEvent event;
    TKCounter counter;
    TKAdder adder{&event, &counter};
    event.Subscribe(KMethod::Of<&TKAdder::Handle>(&adder));
    event.Call(nullptr);
    EXPECT_EQ(counter.Count, 1);
    EXPECT_EQ(event.GetCount(), 1);
}

TEST_F(EventsTest, SortedEventCallsHigherPrioritiesFirstThenBySubscription) {
    TKRecorder recorder;
    TKNamed one(&recorder, "1.0"), fiveA(&recorder, "5.0 first"), fiveB(&recorder, "5.0 second");
    TKSortedEvent event;
    event.SubscribeAt(1.0, KMethod::Of<&TKNamed::Handle>(&one));
    event.SubscribeAt(5.0, KMethod::Of<&TKNamed::Handle>(&fiveA));
    event.SubscribeAt(5.0, KMethod::Of<&TKNamed::Handle>(&fiveB));
    event.Call(nullptr);
    EXPECT_THAT(recorder.Calls, ElementsAre("5.0 first", "5.0 second", "1.0"));
    EXPECT_FALSE(event.NeedsSort());
}

// The priorities the rendering layer gives its device events: the device
// update, the renderers, resource creation and the rest subscribe to one
// sorted event and must run strictly higher-first, ties in subscription order.
TEST_F(EventsTest, DevicePrioritiesRunHigherFirstAndSurviveChangesDuringACall) {
    TKRecorder recorder;
    const double priorities[] = {+1.0, 0.0, -4.0, -5.0, -2.0, +2.0, -1.0};
    std::vector<TKNamed> subscribers;
    subscribers.reserve(9);
    for (double p : priorities) subscribers.emplace_back(&recorder, Format("%g", p));
    subscribers.emplace_back(&recorder, "0 again");
    subscribers.emplace_back(&recorder, "-2 again");
    TKSortedEvent event;
    for (int i = 0; i < 7; ++i)
        event.SubscribeAt(priorities[i], KMethod::Of<&TKNamed::Handle>(&subscribers[i]));
    event.SubscribeAt(0.0, KMethod::Of<&TKNamed::Handle>(&subscribers[7]));
    event.SubscribeAt(-2.0, KMethod::Of<&TKNamed::Handle>(&subscribers[8]));
    event.Call(nullptr);
    EXPECT_THAT(recorder.Calls, ElementsAre("2", "1", "0", "0 again", "-1", "-2", "-2 again", "-4", "-5"));

    // A subscriber at 0.5 removes one that already ran (1) and one still to
    // come (-4), and fires the event again (which does nothing).
    struct TKMeddler {
        TKSortedEvent* Event;
        KMethod Ran, Pending;
        TKRecorder* Recorder;
        void Handle(void*, const TKVariant&) {
            Recorder->Calls.push_back("meddler");
            Event->Unsubscribe(Ran);
            Event->Unsubscribe(Pending);
            Event->Call(nullptr);
        }
    } meddler{&event, KMethod::Of<&TKNamed::Handle>(&subscribers[0]),
              KMethod::Of<&TKNamed::Handle>(&subscribers[2]), &recorder};
    event.SubscribeAt(0.5, KMethod::Of<&TKMeddler::Handle>(&meddler));
    recorder.Calls.clear();
    event.Call(nullptr);
    EXPECT_THAT(recorder.Calls,
                ElementsAre("2", "1", "meddler", "0", "0 again", "-1", "-2", "-2 again", "-5"));
    recorder.Calls.clear();
    event.Call(nullptr);
    EXPECT_THAT(recorder.Calls, ElementsAre("2", "meddler", "0", "0 again", "-1", "-2", "-2 again", "-5"));
    EXPECT_EQ(event.GetCount(), 8);
}

TEST_F(EventsTest, PriorityChangesAndReturningEntriesAreSortedAtTheNextCall) {
    TKRecorder recorder;
    TKNamed a(&recorder, "a"), b(&recorder, "b"), c(&recorder, "c");
    TKSortedEvent event;
    TKPriorityEventEntry ea(&event, 3.0, KMethod::Of<&TKNamed::Handle>(&a));
    TKPriorityEventEntry eb(&event, 2.0, KMethod::Of<&TKNamed::Handle>(&b));
    event.SubscribeAt(1.0, KMethod::Of<&TKNamed::Handle>(&c));
    event.Call(nullptr);
    EXPECT_THAT(recorder.Calls, ElementsAre("a", "b", "c"));

    ea.SetPriority(0.0);
    EXPECT_TRUE(event.NeedsSort());
    recorder.Calls.clear();
    event.Call(nullptr);
    EXPECT_THAT(recorder.Calls, ElementsAre("b", "c", "a"));

    // b leaves and comes back: it takes its place by priority again.
    eb.SetMethod(KMethod());
    EXPECT_EQ(event.GetCount(), 2);
    eb.SetMethod(KMethod::Of<&TKNamed::Handle>(&b));
    recorder.Calls.clear();
    event.Call(nullptr);
    EXPECT_THAT(recorder.Calls, ElementsAre("b", "c", "a"));

    // A NaN priority neither breaks the sort nor jumps ahead.
    eb.SetPriority(std::numeric_limits<double>::quiet_NaN());
    recorder.Calls.clear();
    event.Call(nullptr);
    EXPECT_THAT(recorder.Calls, ElementsAre("c", "a", "b"));
}

TEST_F(EventsTest, MultiPassEventRunsPassesInOrderWithBeginAndEnd) {
    TKRecorder recorder;
    struct TKPassProbe {
        TKRecorder* Recorder;
        std::string Kind;
        void Handle(void*, const TKVariant& Value) {
            Recorder->Calls.push_back(Kind + " " + std::to_string(Value.AsInteger()));
        }
    } begin{&recorder, "Begin"}, end{&recorder, "End"};
    TKNamed p2(&recorder, "pass 2"), p0a(&recorder, "pass 0 a"), p0b(&recorder, "pass 0 b"),
        p1(&recorder, "pass 1");
    TKMultiPassSortedEvent event;
    event.OnPassBegin.Subscribe(KMethod::Of<&TKPassProbe::Handle>(&begin));
    event.OnPassEnd.Subscribe(KMethod::Of<&TKPassProbe::Handle>(&end));
    event.Call(nullptr);
    EXPECT_TRUE(recorder.Calls.empty());  // no entries: no pass events

    event.SubscribeInPass(2, 0.0, KMethod::Of<&TKNamed::Handle>(&p2));
    event.SubscribeInPass(0, 0.0, KMethod::Of<&TKNamed::Handle>(&p0a));
    event.SubscribeInPass(0, 1.0, KMethod::Of<&TKNamed::Handle>(&p0b));
    event.SubscribeInPass(1, 0.0, KMethod::Of<&TKNamed::Handle>(&p1));
    event.Call(nullptr);
    EXPECT_THAT(recorder.Calls, ElementsAre("Begin 0", "pass 0 b", "pass 0 a", "End 0", "Begin 1", "pass 1",
                                            "End 1", "Begin 2", "pass 2", "End 2"));
    EXPECT_EQ(event.GetCurrentPass(), 2);
}

TEST_F(EventsTest, ClientEntriesSitInSeveralEventsAndSwitchMethods) {
    TKCounter counter;
    TKEvent first, second;
    {
        TKEventEntry entry(&first, KMethod());
        entry.AddToEvent(&second);
        EXPECT_EQ(first.GetCount(), 0);  // not while its method is unassigned
        entry.SetMethod(KMethod::Of<&TKCounter::Add1>(&counter));
        EXPECT_EQ(first.GetCount(), 1);
        EXPECT_EQ(second.GetCount(), 1);
        first.Call(nullptr);
        second.Call(nullptr);
        EXPECT_EQ(counter.Count, 2);

        // The alternative method is called while it is in use; membership stays.
        entry.SetAlternativeMethod(KMethod::Of<&TKCounter::Add100>(&counter));
        entry.UseAlternative(true);
        first.Call(nullptr);
        EXPECT_EQ(counter.Count, 102);
        entry.UseAlternative(false);
        first.Call(nullptr);
        EXPECT_EQ(counter.Count, 103);

        entry.RemoveFromEvent(&second);
        EXPECT_EQ(second.GetCount(), 0);
        EXPECT_EQ(first.GetCount(), 1);
    }
    // Destroying a client entry takes it out of its events.
    EXPECT_EQ(first.GetCount(), 0);
}

// A client entry keeps its events in the order it joined them, whichever of
// them it leaves first, and its method switches hold while it is out of them.
TEST_F(EventsTest, AClientEntryJoinsAndLeavesSeveralEventsInAnyOrder) {
    TKCounter counter;
    TKEvent first, second, third;
    TKEventEntry entry(&first, KMethod::Of<&TKCounter::Add1>(&counter));
    EXPECT_EQ(entry.Events().Count(), 1);
    entry.AddToEvent(&second);
    entry.AddToEvent(&third);
    ASSERT_EQ(entry.Events().Count(), 3);
    EXPECT_EQ(entry.Events().IndexOf(&third), 2);
    for (TKEvent* event : {&first, &second, &third}) event->Call(nullptr);
    EXPECT_EQ(counter.Count, 3);

    entry.RemoveFromEvent(&second);
    EXPECT_EQ(entry.Events().Count(), 2);
    EXPECT_EQ(entry.Events().Get(0), &first);
    EXPECT_EQ(entry.Events().Get(1), &third);
    EXPECT_EQ(entry.Events().IndexOf(&second), -1);
    EXPECT_EQ(second.GetCount(), 0);
    entry.RemoveFromEvent(&first);
    EXPECT_EQ(entry.Events().Count(), 1);
    EXPECT_EQ(entry.Events()[0], &third);
    EXPECT_EQ(first.GetCount(), 0);
    EXPECT_EQ(third.GetCount(), 1);
    entry.AddToEvent(&second);
    EXPECT_EQ(entry.Events().IndexOf(&second), 1);

    // Timed while out of its events: it comes back calling the alternative.
    entry.SetMethod(KMethod());
    EXPECT_EQ(third.GetCount() + second.GetCount(), 0);
    entry.SetAlternativeMethod(KMethod::Of<&TKCounter::Add100>(&counter));
    entry.UseAlternative(true);
    EXPECT_EQ(third.GetCount(), 0);
    entry.SetMethod(KMethod::Of<&TKCounter::Add10>(&counter));
    EXPECT_EQ(entry.GetNormalMethod(), KMethod::Of<&TKCounter::Add10>(&counter));
    EXPECT_EQ(entry.GetAlternativeMethod(), KMethod::Of<&TKCounter::Add100>(&counter));
    counter.Count = 0;
    third.Call(nullptr);
    second.Call(nullptr);
    EXPECT_EQ(counter.Count, 200);
    entry.UseAlternative(false);
    EXPECT_EQ(entry.GetMethod(), KMethod::Of<&TKCounter::Add10>(&counter));
    third.Call(nullptr);
    EXPECT_EQ(counter.Count, 210);
    entry.RemoveFromEvent(&third);
    entry.RemoveFromEvent(&second);
    EXPECT_EQ(entry.Events().Count(), 0);
    EXPECT_EQ(third.GetCount() + second.GetCount(), 0);
}

// The only subscriber of an event leaves during its call, and one that
// joins during the call still runs in it; a subscriber that clears the event
// ends the call. Events of one and of several subscribers alike.
TEST_F(EventsTest, TheOnlySubscriberLeavesOrOthersJoinDuringACall) {
    struct TKLeaver {
        TKEvent* Event = nullptr;
        TKCounter* Counter = nullptr;
        bool Clear = false;
        void Handle(void*, const TKVariant&) {
            if (Clear) {
                Event->Clear();
                return;
            }
            Event->Unsubscribe(KMethod::Of<&TKLeaver::Handle>(this));
            Event->Subscribe(KMethod::Of<&TKCounter::Add1>(Counter));
            Event->Subscribe(KMethod::Of<&TKCounter::Add10>(Counter));
        }
    };
    for (int before : {0, 1, 3}) {
        TKEvent event;
        TKCounter counter, early;
        for (int i = 0; i < before; ++i) event.Subscribe(KMethod::Of<&TKCounter::Add100>(&early));
        TKLeaver leaver{&event, &counter};
        event.Subscribe(KMethod::Of<&TKLeaver::Handle>(&leaver));
        event.Call(nullptr);
        EXPECT_EQ(counter.Count, 11) << before;
        EXPECT_EQ(early.Count, 100 * before) << before;
        EXPECT_EQ(event.GetCount(), before + 2) << before;
        EXPECT_EQ(event.IndexOfMethod(KMethod::Of<&TKLeaver::Handle>(&leaver)), -1);

        TKLeaver clearer{&event, &counter, true};
        event.Subscribe(KMethod::Of<&TKLeaver::Handle>(&clearer));
        event.Subscribe(KMethod::Of<&TKCounter::Add100>(&counter));
        event.Call(nullptr);
        EXPECT_EQ(counter.Count, 22) << before;  // the one after the clearer did not run
        EXPECT_EQ(event.GetCount(), 0) << before;
        EXPECT_FALSE(event.IsCalling());
        event.Subscribe(KMethod::Of<&TKCounter::Add1>(&counter));
        event.Call(nullptr);
        EXPECT_EQ(counter.Count, 23) << before;
    }
}

// A large event files its entries by receiver: unsubscribing still removes
// the last matching entry, also after client entries switched methods, and
// the remaining entries keep their order. Checked against a plain list for
// events on both sides of the size where filing starts.
TEST_F(EventsTest, LargeEventsUnsubscribeTheLastMatchLikeSmallOnes) {
    for (int receivers : {10, 150}) {
        TKRecorder recorder;
        std::vector<TKNamed> named;
        named.reserve(static_cast<std::size_t>(receivers));
        for (int i = 0; i < receivers; ++i) named.emplace_back(&recorder, std::to_string(i));
        auto method = [&](int I) {
            return KMethod::Of<&TKNamed::Handle>(&named[static_cast<std::size_t>(I)]);
        };
        TKEvent event;
        std::vector<int> model;  // receiver numbers in entry order
        std::mt19937 rng(static_cast<unsigned>(receivers));
        std::uniform_int_distribution<int> pick(0, receivers - 1);
        // Every receiver once, then some again (duplicates far from the
        // first entries, so that removing the wrong one shows in the order).
        for (int i = 0; i < receivers; ++i) {
            event.Subscribe(method(i));
            model.push_back(i);
        }
        for (int i = 0; i < receivers; i += 7) {
            event.Subscribe(method(i));
            model.push_back(i);
        }
        // A client entry that switches to a timed method and back while in
        // the event keeps its place.
        TKNamed timed(&recorder, "timed");
        TKEventEntry client(&event, method(3));
        client.SetAlternativeMethod(KMethod::Of<&TKNamed::Handle>(&timed));
        client.UseAlternative(true);
        client.UseAlternative(false);
        model.push_back(3);
        for (int step = 0; step < receivers; ++step) {
            const int r = pick(rng);
            event.Unsubscribe(method(r));
            for (auto it = model.rbegin(); it != model.rend(); ++it)
                if (*it == r) {
                    model.erase(std::next(it).base());
                    break;
                }
        }
        recorder.Calls.clear();
        event.Call(nullptr);
        std::vector<std::string> expected;
        for (int r : model) expected.push_back(std::to_string(r));
        EXPECT_EQ(recorder.Calls, expected) << receivers << " receivers";
        client.SetMethod(KMethod());
    }
}

TEST_F(EventsTest, ASortedEventRefusesEntriesWithoutPriority) {
    TKCounter counter;
    TKSortedEvent sorted;
    try {
        TKEventEntry entry(&sorted, KMethod::Of<&TKCounter::Add1>(&counter));
        FAIL() << "a plain entry joined a sorted event";
    } catch (const EKAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Event Entry must be a a descendant of TKPriorityEventEntry");
    }
    TKMultiPassSortedEvent multiPass;
    try {
        TKPriorityEventEntry entry(&multiPass, 1.0, KMethod::Of<&TKCounter::Add1>(&counter));
        FAIL() << "a priority entry joined a multi-pass event";
    } catch (const EKAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Event Entry must be a a descendant of TKMultiPassEventEntry");
    }
    EXPECT_EQ(sorted.GetCount(), 0);
    EXPECT_EQ(multiPass.GetCount(), 0);
}

// Sorted and multi-pass events keep their order, passes and ids when they are
// reached as plain events (an entry joining through the events it knows, a
// caller holding a TKEvent&), and an event whose call does more than calling
// its subscribers keeps doing it.
TEST_F(EventsTest, CustomEventsKeepTheirWaysWhenReachedAsPlainEvents) {
    TKRecorder recorder;
    TKNamed low(&recorder, "low"), high(&recorder, "high"), later(&recorder, "later");
    TKSortedEvent sorted;
    TKEvent& asPlain = sorted;
    asPlain.Subscribe(KMethod::Of<&TKNamed::Handle>(&low));
    sorted.SubscribeAt(5.0, KMethod::Of<&TKNamed::Handle>(&high));
    const std::int64_t id = NextEntryId();
    TKPriorityEventEntry client(nullptr, 1.0, KMethod::Of<&TKNamed::Handle>(&later));
    client.AddToEvent(&asPlain);
    EXPECT_EQ(client.GetId(), id);
    asPlain.Call(nullptr);
    EXPECT_THAT(recorder.Calls, ElementsAre("high", "later", "low"));

    recorder.Calls.clear();
    TKMultiPassSortedEvent passes;
    TKEvent& passesAsPlain = passes;
    TKNamed begin(&recorder, "begin"), end(&recorder, "end");
    passes.OnPassBegin.Subscribe(KMethod::Of<&TKNamed::Handle>(&begin));
    passes.OnPassEnd.Subscribe(KMethod::Of<&TKNamed::Handle>(&end));
    passes.SubscribeInPass(1, 0.0, KMethod::Of<&TKNamed::Handle>(&later));
    passesAsPlain.Subscribe(KMethod::Of<&TKNamed::Handle>(&low));  // pass 0
    passesAsPlain.Call(nullptr);
    EXPECT_THAT(recorder.Calls, ElementsAre("begin", "low", "end", "begin", "later", "end"));

    struct TKAfterEvent : TKCustomEvent {
        TKRecorder* Recorder = nullptr;
        void DoCall(void* Sender, const TKVariant& Value, const std::source_location& Caller) override {
            TKEvent::DoCall(Sender, Value, Caller);
            Recorder->Calls.push_back("after");
        }
    };
    recorder.Calls.clear();
    TKAfterEvent after;
    after.Recorder = &recorder;
    TKEvent& afterAsPlain = after;
    afterAsPlain.Subscribe(KMethod::Of<&TKNamed::Handle>(&low));
    afterAsPlain.Call(nullptr);
    EXPECT_THAT(recorder.Calls, ElementsAre("low", "after"));
    EXPECT_EQ(afterAsPlain.AsCustom(), &after);
    EXPECT_EQ(TKEvent().AsCustom(), nullptr);
}

// An entry class whose alternative is a method of its own answers it before
// any is set, switches to it and back, and can still be given another one
// or none.
TEST_F(EventsTest, AnEntrysOwnAlternativeIsUsedUntilAnotherIsSet) {
    struct TKTimedEntry : TKEventEntry {
        using TKEventEntry::TKEventEntry;
        TKCounter Timed;
        void TimedCall(void* Sender, const TKVariant& Value) {
            Timed.Count += 1000;
            const KMethod& normal = GetNormalMethod();
            normal.Code(normal.Data, Sender, Value);
        }
        KMethod DefaultAlternative() override { return KMethod::Of<&TKTimedEntry::TimedCall>(this); }
    };
    TKCounter counter;
    TKEvent first, second;
    TKTimedEntry entry(&first, KMethod::Of<&TKCounter::Add1>(&counter));
    const KMethod timed = KMethod::Of<&TKTimedEntry::TimedCall>(&entry);
    EXPECT_EQ(entry.GetAlternativeMethod(), timed);
    entry.UseAlternative(true);
    first.Call(nullptr);
    EXPECT_EQ(counter.Count, 1);
    EXPECT_EQ(entry.Timed.Count, 1000);
    EXPECT_EQ(entry.GetAlternativeMethod(), timed);
    entry.UseAlternative(false);
    first.Call(nullptr);
    EXPECT_EQ(counter.Count, 2);
    EXPECT_EQ(entry.Timed.Count, 1000);

    // Joining a second event keeps the alternative.
    TKTimedEntry joined(&first, KMethod::Of<&TKCounter::Add10>(&counter));
    joined.AddToEvent(&second);
    EXPECT_EQ(joined.GetAlternativeMethod(), KMethod::Of<&TKTimedEntry::TimedCall>(&joined));
    joined.UseAlternative(true);
    second.Call(nullptr);
    EXPECT_EQ(counter.Count, 12);
    EXPECT_EQ(joined.Timed.Count, 1000);

    // Another alternative, or none, replaces the entry's own.
    TKTimedEntry replaced(&first, KMethod::Of<&TKCounter::Add1>(&counter));
    replaced.SetAlternativeMethod(KMethod::Of<&TKCounter::Add100>(&counter));
    EXPECT_EQ(replaced.GetAlternativeMethod(), KMethod::Of<&TKCounter::Add100>(&counter));
    TKTimedEntry cleared(&first, KMethod::Of<&TKCounter::Add1>(&counter));
    cleared.SetAlternativeMethod(KMethod());
    EXPECT_FALSE(cleared.GetAlternativeMethod().Assigned());
    cleared.UseAlternative(true);  // an unassigned alternative is skipped, the entry stays
    EXPECT_EQ(first.IndexOfEntry(&cleared), first.GetCount() - 1);
}

class TKThrower {
public:
    virtual ~TKThrower() = default;
    void Handle(void*, const TKVariant&) { throw EKError("boom"); }
};
class TKDerivedThrower : public TKThrower {};

TEST_F(EventsTest, AThrowingSubscriberIsLoggedAndTheNextOneRuns) {
    EnsureLog();
    TKCollectingSink sink(GLog);
    GLog->Flush();
    sink.Lines.clear();

    TKDerivedThrower thrower;
    TKCounter counter;
    TKEvent event;
    event.Subscribe(KMethod::Of<&TKThrower::Handle, TKThrower>(&thrower));
    event.Subscribe(KMethod::Of<&TKCounter::Add1>(&counter));
    event.Call(nullptr);
    EXPECT_EQ(counter.Count, 1);
    // The receiver's own class, not the one the method was declared in.
    EXPECT_THAT(sink.Lines, ElementsAre("[event.call: error occured in TKDerivedThrower]: boom"));

    // With a label the failure names the calling routine and the method.
    sink.Lines.clear();
    TKEvent labelled;
    labelled.Subscribe(ZK_METHOD(&thrower, TKThrower, Handle));
    labelled.Subscribe(KMethod::Of<&TKCounter::Add1>(&counter));
    labelled.Call(nullptr);
    EXPECT_EQ(counter.Count, 2);
    ASSERT_EQ(sink.Lines.size(), 1u);
    EXPECT_THAT(sink.Lines[0], HasSubstr("TestBody: error occured in TKThrower.Handle]: boom"));
    EXPECT_EQ(sink.Lines[0].front(), '[');

    // A throwing subscriber in a pass does not end the passes.
    sink.Lines.clear();
    TKMultiPassSortedEvent passes;
    passes.SubscribeInPass(0, 0.0, KMethod::Of<&TKThrower::Handle, TKThrower>(&thrower));
    passes.SubscribeInPass(1, 0.0, KMethod::Of<&TKCounter::Add1>(&counter));
    passes.Call(nullptr);
    EXPECT_EQ(counter.Count, 3);
    EXPECT_EQ(sink.Lines.size(), 1u);
}

// Callers the compilers name differently: in a namespace without a name, of a
// class template, in a lambda, an operator.
struct TKCaller {
    void Fire(TKEvent& Event) { Event.Call(nullptr); }
    void FireInLambda(TKEvent& Event) {
        auto fire = [&] { Event.Call(nullptr); };
        fire();
    }
    bool operator<(TKEvent& Event) const {
        Event.Call(nullptr);
        return false;
    }
};
template <class T>
struct TKCallerOf {
    template <class U>
    void Fire(TKEvent& Event, U) {
        Event.Call(nullptr);
    }
};
void FireFreely(TKEvent& Event) { Event.Call(nullptr); }

TEST_F(EventsTest, AFailureNamesItsCallerAlikeWhicheverCompilerBuiltIt) {
    EnsureLog();
    TKCollectingSink sink(GLog);
    TKThrower thrower;
    TKEvent event;
    event.Subscribe(ZK_METHOD(&thrower, TKThrower, Handle));
    struct Case {
        const char* Caller;
        std::function<void()> Fire;
    } cases[] = {
        {"TKCaller.Fire", [&] { TKCaller().Fire(event); }},
        {"TKCaller.FireInLambda", [&] { TKCaller().FireInLambda(event); }},
        {"TKCaller.operator<", [&] { (void)(TKCaller() < event); }},
        {"TKCallerOf.Fire", [&] { TKCallerOf<std::vector<int>>().Fire(event, 1.0); }},
        {"FireFreely", [&] { FireFreely(event); }},
    };
    for (const Case& c : cases) {
        GLog->Flush();
        sink.Lines.clear();
        c.Fire();
        EXPECT_THAT(sink.Lines, ElementsAre(std::string("[") + c.Caller + ": error occured in TKThrower.Handle]: boom"))
            << c.Caller;
    }
}

}  // namespace
}  // namespace zarn
