// What is given to be freed beside the frame is freed on the freer's thread,
// never the giver's; what waits is bounded (the giver frees the rest in
// place); the freer's own thread frees in place; and the program's freer
// takes what static destructors let go of during the process's exit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "utils/FreeBeside.h"

namespace zarn::test {
namespace {

// Notes the thread that destroys it (when it holds something).
struct TKWitness {
    TKWitness() = default;
    explicit TKWitness(std::atomic<int>* Count) : Destroyed(Count) {}
    TKWitness(TKWitness&& Other) noexcept : Destroyed(std::exchange(Other.Destroyed, nullptr)) {}
    TKWitness& operator=(TKWitness&&) = delete;
    ~TKWitness() {
        if (!Destroyed) return;
        if (std::this_thread::get_id() == Giver || !TKFreeBeside::OnFreeingThread()) ++OnGiver;
        ++*Destroyed;
    }
    std::atomic<int>* Destroyed = nullptr;
    static inline std::thread::id Giver;
    static inline std::atomic<int> OnGiver{0};
};

class FreeBesideTest : public ::testing::Test {
protected:
    void SetUp() override {
        TKWitness::Giver = std::this_thread::get_id();
        TKWitness::OnGiver = 0;
    }
};

TEST_F(FreeBesideTest, GivenValuesAreFreedOnTheFreersThreadOnly) {
    TKFreeBeside freer;
    std::atomic<int> destroyed{0};
    std::string text(1 << 20, 'x');
    for (int i = 0; i < 3; ++i) {
        TKWitness witness(&destroyed);
        EXPECT_TRUE(freer.Free(100, witness, text));
        EXPECT_EQ(witness.Destroyed, nullptr) << "moved from";
    }
    EXPECT_TRUE(text.empty()) << "the text went with the first give";
    freer.Settle();
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(TKWitness::OnGiver, 0);
    EXPECT_EQ(freer.Given(), 3u);
    EXPECT_EQ(freer.Freed(), 3u);
    EXPECT_EQ(freer.WaitingBytes(), 0u);
    EXPECT_FALSE(TKFreeBeside::OnFreeingThread());
}

// A giver that outruns the freer (here: a freer held) frees in place once
// what waits would pass the bound; what it was refused is left with it.
TEST_F(FreeBesideTest, BeyondTheBoundTheGiverFreesInPlace) {
    TKFreeBeside freer(100);
    std::atomic<int> destroyed{0};
    freer.Pause();
    struct Give {
        std::uint64_t Bytes;
        bool Taken;
        std::uint64_t Waiting;
    } gives[] = {
        {60, true, 60}, {60, false, 60}, {40, true, 100}, {1, false, 100}, {0, true, 100}, {500, false, 100},
    };
    for (const Give& give : gives) {
        TKWitness witness(&destroyed);
        EXPECT_EQ(freer.Free(give.Bytes, witness), give.Taken) << give.Bytes;
        EXPECT_EQ(witness.Destroyed != nullptr, !give.Taken) << "a value refused is left as it was";
        EXPECT_EQ(freer.WaitingBytes(), give.Waiting);
    }
    EXPECT_EQ(destroyed, 3) << "the refused ones, by the giver";
    EXPECT_EQ(TKWitness::OnGiver, 3);
    EXPECT_EQ(freer.Declined(), 3u);
    EXPECT_EQ(freer.Freed(), 0u) << "held";
    freer.Resume();
    freer.Settle();
    EXPECT_EQ(destroyed, 6);
    EXPECT_EQ(TKWitness::OnGiver, 3);
    EXPECT_EQ(freer.WaitingBytes(), 0u);
    // Room again once freed.
    TKWitness witness(&destroyed);
    EXPECT_TRUE(freer.Free(100, witness));
    // A pause right after a resume holds the thread again (one that waited
    // for the first to end held nothing, and the second pause never
    // returned).
    for (int i = 0; i < 200; ++i) {
        freer.Pause();
        freer.Resume();
    }
    freer.Settle();
    EXPECT_EQ(destroyed, 7);
}

// Blocks of the C library's allocator go without a holder of their own,
// counted against the bound as the rest.
TEST_F(FreeBesideTest, BlocksAreFreedOnTheThreadWithoutAHolder) {
    TKFreeBeside freer(1000);
    freer.Pause();
    std::vector<void*> blocks;
    for (const std::size_t size : {TKFreeBeside::KLeastBlock, std::size_t{600}, std::size_t{500}})
        blocks.push_back(std::malloc(size));
    EXPECT_TRUE(freer.FreeBlock(blocks[0], 24));
    EXPECT_TRUE(freer.FreeBlock(blocks[1], 600));
    EXPECT_FALSE(freer.FreeBlock(blocks[2], 500)) << "past the bound";
    EXPECT_FALSE(freer.FreeBlock(nullptr, 1));
    std::free(blocks[2]);
    EXPECT_EQ(freer.WaitingBytes(), 624u);
    freer.Resume();
    freer.Settle();
    EXPECT_EQ(freer.Freed(), 2u);
    EXPECT_EQ(freer.WaitingBytes(), 0u);
}

// What the freer's thread lets go of while it frees (a value holding others
// to give) is freed right there, not queued behind itself.
TEST_F(FreeBesideTest, TheFreersOwnThreadFreesInPlace) {
    TKFreeBeside freer;
    struct TKNested {
        TKNested(TKFreeBeside* Owner, std::atomic<int>* Declined) : Freer(Owner), Refused(Declined) {}
        TKNested(TKNested&& Other) noexcept
            : Freer(std::exchange(Other.Freer, nullptr)), Refused(Other.Refused) {}
        ~TKNested() {
            if (!Freer) return;
            std::string inner(1 << 16, 'y');
            if (!Freer->Free(inner.capacity(), inner)) ++*Refused;
        }
        TKFreeBeside* Freer;
        std::atomic<int>* Refused;
    };
    std::atomic<int> refused{0};
    TKNested nested(&freer, &refused);
    ASSERT_TRUE(freer.Free(1, nested));
    freer.Settle();
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(freer.Given(), 1u);
}

// Long texts let go of by static destructors during the exit reach the
// program's freer (started before, or first then) and the process ends well.
TEST_F(FreeBesideTest, TheProgramsFreerTakesWhatIsLetGoOfAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct TKKeptAtExit {
        ~TKKeptAtExit() {
            for (std::string& text : Texts)
                if (!TKFreeBeside::Program().Free(text.capacity(), text)) std::_Exit(3);
        }
        std::vector<std::string> Texts;
    };
    for (const bool startedBefore : {false, true}) {
        EXPECT_EXIT(
            {
                if (startedBefore) {
                    std::string early(1 << 20, 'e');
                    if (!TKFreeBeside::Program().Free(early.capacity(), early)) std::_Exit(2);
                    TKFreeBeside::Program().Settle();
                }
                static TKKeptAtExit kept;
                for (int i = 0; i < 8; ++i) kept.Texts.emplace_back(std::size_t{1} << 20, 'k');
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << (startedBefore ? "started before" : "started at exit");
    }
}

}  // namespace
}  // namespace zarn::test
