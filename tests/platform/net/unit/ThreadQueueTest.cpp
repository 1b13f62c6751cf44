#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../../../support/MemoryBudget.h"
#include "../../../support/ThreadAllocations.h"
#include "platform/net/ThreadQueue.h"

#include <string>

namespace zarn {
namespace {

void* Block(std::int32_t Value) {
    void* block = AllocQueueBlock(sizeof Value);
    std::memcpy(block, &Value, sizeof Value);
    return block;
}

std::int32_t ValueOf(void* Block) {
    std::int32_t value = 0;
    std::memcpy(&value, Block, sizeof value);
    return value;
}

// Pops everything, checks each result and frees the blocks.
std::vector<std::int32_t> Drain(TKThreadQueue& Queue) {
    std::vector<std::int32_t> values;
    void* block = nullptr;
    std::int32_t length = 0;
    while (Queue.Pop(block, length) == 0) {
        EXPECT_EQ(length, 4);
        values.push_back(ValueOf(block));
        FreeQueueBlock(block);
    }
    return values;
}

std::vector<std::int32_t> Range(std::int32_t From, std::int32_t Count) {
    std::vector<std::int32_t> values;
    for (std::int32_t i = 0; i < Count; ++i) values.push_back(From + i);
    return values;
}

struct TKQueueCase {
    const char* Name;
    std::function<void(TKThreadQueue&)> Check;
};

TEST(ThreadQueueTest, Operations) {
    static constexpr std::int32_t capacity = 7;
    const TKQueueCase cases[] = {
        {"full queue refuses and keeps the first chunks in order",
         [](TKThreadQueue& queue) {
             for (std::int32_t i = 0; i < capacity; ++i) EXPECT_EQ(queue.Push(Block(i), 4), 0);
             void* extra = Block(99);
             EXPECT_EQ(queue.Push(extra, 4), TKThreadQueue::KFull);
             FreeQueueBlock(extra);  // a refused block stays the pusher's
             EXPECT_EQ(queue.GetCount(), capacity);
             EXPECT_EQ(Drain(queue), Range(0, capacity));
         }},
        {"order survives 100 wraps of the ring",
         [](TKThreadQueue& queue) {
             std::vector<std::int32_t> popped;
             std::int32_t next = 0;
             for (std::int32_t round = 0; round < 100; ++round) {
                 // Uneven batches, so the indices wrap at every position.
                 const std::int32_t batch = 1 + round % capacity;
                 for (std::int32_t i = 0; i < batch; ++i) ASSERT_EQ(queue.Push(Block(next++), 4), 0);
                 for (std::int32_t value : Drain(queue)) popped.push_back(value);
             }
             EXPECT_EQ(popped, Range(0, next));
         }},
        {"a nil buffer is refused and leaves the count",
         [](TKThreadQueue& queue) {
             ASSERT_EQ(queue.Push(Block(1), 4), 0);
             EXPECT_EQ(queue.Push(nullptr, 4), TKThreadQueue::KNil);
             EXPECT_EQ(queue.GetCount(), 1);
             EXPECT_EQ(Drain(queue), Range(1, 1));
         }},
        {"pop on an empty queue leaves the caller's variables",
         [](TKThreadQueue& queue) {
             int marker = 0;
             void* block = &marker;
             std::int32_t length = 1234;
             EXPECT_EQ(queue.Pop(block, length), TKThreadQueue::KEmpty);
             EXPECT_EQ(block, &marker);
             EXPECT_EQ(length, 1234);
         }},
        {"clear frees the entries, then a push works",
         [](TKThreadQueue& queue) {
             for (std::int32_t i = 0; i < 5; ++i) ASSERT_EQ(queue.Push(Block(i), 4), 0);
             queue.Clear();
             EXPECT_EQ(queue.GetCount(), 0);
             EXPECT_EQ(queue.Push(Block(42), 4), 0);
             EXPECT_EQ(Drain(queue), Range(42, 1));
         }},
    };
    for (const TKQueueCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKThreadQueue queue(capacity);
        c.Check(queue);
    }
}

// A socket thread reads only while its queue has room and sleeps until the
// pop that gives it room back reports it: by count (the capacity) or by the
// bytes held (ByteLimit). A report missed leaves the reader asleep for good;
// a report too many only wakes it for nothing.
TEST(ThreadQueueTest, RoomComesBackWithTheReportThatWakesTheReader) {
    struct {
        const char* Name;
        std::int32_t Capacity;
        std::int64_t ByteLimit;
        std::int32_t Pushed;  // chunks of 4 bytes
    } const cases[] = {
        {"full by count", 3, 1000, 3},
        {"full by bytes", 100, 14, 3},  // 12 bytes held: no room for a read of 4 more
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKThreadQueue queue(c.Capacity);
        queue.SetByteLimit(c.ByteLimit, 4);
        std::int32_t reports = 0;
        queue.OnRoom = [&] { ++reports; };
        for (std::int32_t i = 0; i < c.Pushed; ++i) ASSERT_EQ(queue.Push(Block(i), 4), 0);
        EXPECT_FALSE(queue.HasRoom());
        EXPECT_EQ(queue.GetBytes(), 4 * c.Pushed);
        void* block = nullptr;
        std::int32_t length = 0;
        ASSERT_EQ(queue.Pop(block, length), 0);
        FreeQueueBlock(block);
        EXPECT_TRUE(queue.HasRoom());
        EXPECT_EQ(reports, 1);
        ASSERT_EQ(queue.Pop(block, length), 0);  // had room before: no report
        FreeQueueBlock(block);
        EXPECT_EQ(reports, 1);
        for (std::int32_t i = 0; i < c.Pushed - 1; ++i) ASSERT_EQ(queue.Push(Block(i), 4), 0);
        EXPECT_FALSE(queue.HasRoom());
        queue.Clear();
        EXPECT_EQ(reports, 2);
        EXPECT_EQ(queue.GetBytes(), 0);
    }
}

// A frame's drain told a waiting reader of room at every entry it took
// whenever the reader had filled the queue again in between (the socket loop
// reading on another core): a wake of the loop, a system call on the frame,
// for each entry of each node. The reader is told once, when a drain ends.
TEST(ThreadQueueTest, ADrainTellsAWaitingReaderOfRoomOnce) {
    const TKQueueCase drains[] = {
        {"entries", [](TKThreadQueue& Queue) { DrainQueue(Queue, KDrainBudget, [](auto...) { return true; }); }},
        {"text", [](TKThreadQueue& Queue) {
             std::string text;
             DrainQueueText(Queue, false, "", text);
         }},
        {"newest only", [](TKThreadQueue& Queue) {
             std::string text;
             DrainQueueText(Queue, true, "", text);
         }},
    };
    for (const TKQueueCase& drain : drains) {
        SCOPED_TRACE(drain.Name);
        constexpr std::int32_t KCapacity = 8;
        TKThreadQueue queue(KCapacity);
        queue.SetByteLimit(1000, 4);
        // The reader, told of room, reads until the queue is full again and
        // waits for the next report.
        std::int32_t reports = 0, next = 0;
        queue.OnRoom = [&] {
            ++reports;
            while (queue.HasRoom()) ASSERT_EQ(queue.Push(Block(next++), 4), 0);
        };
        while (queue.HasRoom()) ASSERT_EQ(queue.Push(Block(next++), 4), 0);
        drain.Check(queue);
        EXPECT_EQ(reports, 1);
        EXPECT_EQ(queue.GetCount(), KCapacity);
        EXPECT_EQ(next, 2 * KCapacity);
        queue.OnRoom = nullptr;
    }
}

// Story: the UDP node's drain popped until the queue was empty while the
// listener thread pushed as fast as it popped, so under a datagram flood the
// frame never left the drain and its text grew without end. A drain takes
// what the queue held when it began, and at most its byte budget.
TEST(ThreadQueueTest, ADrainTakesWhatWasQueuedWhenItBeganAndAtMostItsBudget) {
    struct {
        const char* Name;
        std::int32_t Held;
        std::int64_t Budget;
        std::int32_t Taken;  // entries of 4 bytes
    } const cases[] = {
        {"everything held, not what arrives meanwhile", 5, KDrainBudget, 5},
        {"stops at the budget", 5, 8, 2},
        {"one entry even when it alone passes the budget", 5, 1, 1},
        {"empty", 0, KDrainBudget, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKThreadQueue queue(1000);
        for (std::int32_t i = 0; i < c.Held; ++i) ASSERT_EQ(queue.Push(Block(i), 4), 0);
        std::vector<std::int32_t> taken;
        std::int32_t next = 100;
        // Every entry taken brings a new one, as a flooding peer does.
        const std::int32_t before = DrainQueue(queue, c.Budget, [&](const void* B, std::int32_t, std::uint64_t) {
            taken.push_back(ValueOf(const_cast<void*>(B)));
            EXPECT_EQ(queue.Push(Block(next++), 4), 0);
            return true;
        });
        EXPECT_EQ(before, c.Held);
        EXPECT_EQ(taken, Range(0, c.Taken));
        EXPECT_EQ(queue.GetCount(), c.Held);
        EXPECT_EQ(Drain(queue), [&] {
            std::vector<std::int32_t> rest = Range(c.Taken, c.Held - c.Taken);
            for (std::int32_t v : Range(100, c.Taken)) rest.push_back(v);
            return rest;
        }());
    }
    // The text drain: the budget in Concatenate; the newest entry of the
    // snapshot with LastOnly.
    TKThreadQueue queue(1000);
    for (const char* text : {"aa", "bb", "cc"}) {
        void* block = AllocQueueBlock(2);
        std::memcpy(block, text, 2);
        ASSERT_EQ(queue.Push(block, 2), 0);
    }
    std::string text;
    EXPECT_EQ(DrainQueueText(queue, false, ",", text, 4), 3);
    EXPECT_EQ(text, "aa,bb,");
    EXPECT_EQ(DrainQueueText(queue, true, ",", text, 1), 1);
    EXPECT_EQ(text, "cc,");
    EXPECT_EQ(queue.GetCount(), 0);

    // The separators count: a long one after each of a thousand one-byte
    // entries made a text of 64 MB from 1,000 bytes under a 1 MiB budget.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(queue.Push(AllocQueueBlock(1), 1), 0);
    const std::string separator(64 << 10, '|');
    DrainQueueText(queue, false, separator, text, KDrainBudget);
    EXPECT_GE(text.size(), static_cast<std::size_t>(KDrainBudget));
    EXPECT_LE(text.size(), static_cast<std::size_t>(KDrainBudget) + separator.size() + 1);
    EXPECT_EQ(queue.GetCount(), 1000 - static_cast<std::int32_t>(text.size() / (separator.size() + 1)));
}

// The queue is bounded in bytes at the push, not only by a hint to its
// reader; what it refuses is counted, and its owner hears of a burst of
// drops once when it begins and once when it ends.
TEST(ThreadQueueTest, AFullQueueRefusesCountsAndReportsOncePerBurst) {
    TKThreadQueue queue(100, 10);
    ASSERT_EQ(queue.Push(Block(1), 4), 0);
    ASSERT_EQ(queue.Push(Block(2), 4), 0);
    void* refused = Block(3);
    EXPECT_EQ(queue.Push(refused, 4), TKThreadQueue::KFull);  // 12 bytes would pass 10
    EXPECT_EQ(queue.Push(refused, 4), TKThreadQueue::KFull);
    FreeQueueBlock(refused);
    EXPECT_EQ(queue.GetBytes(), 8);

    TKDropBurst burst;
    using TKChange = TKDropBurst::TKChange;
    EXPECT_EQ(burst.Update(queue), TKChange::dcStarted);
    EXPECT_EQ(burst.Dropped().Entries, 2);
    EXPECT_EQ(burst.Dropped().Bytes, 8);
    EXPECT_NE(DropBurstText(TKChange::dcStarted, burst, queue, "datagrams").find("10 bytes"), std::string::npos);
    // Still dropping: no new report, the count grows.
    refused = Block(4);
    EXPECT_EQ(queue.Push(refused, 4), TKThreadQueue::KFull);
    FreeQueueBlock(refused);
    EXPECT_EQ(burst.Update(queue), TKChange::dcNone);
    EXPECT_EQ(burst.Dropped().Entries, 3);
    // A frame without drops ends the burst, with its count.
    EXPECT_EQ(burst.Update(queue), TKChange::dcEnded);
    EXPECT_EQ(DropBurstText(TKChange::dcEnded, burst, queue, "datagrams"),
              "3 datagrams (12 bytes) dropped while the receive queue was full");
    EXPECT_EQ(burst.Update(queue), TKChange::dcNone);
    EXPECT_EQ(burst.Total().Entries, 3);
    EXPECT_EQ(Drain(queue), (std::vector<std::int32_t>{1, 2}));
}

// Story: 100 UDP servers under a flood held 1.8 GB, 50 TCP servers whose
// peers never stopped sending more and more: each queue kept to its own
// limit, nothing to all of them. Every queue takes its bytes from the
// program's account at the push and gives them back at the pop or the
// clear: a flood across many queues stops at the account, the refusals are
// counted and reported as the account's, and once drained the account is
// where it began.
TEST(ThreadQueueTest, AFloodAcrossManyQueuesStopsAtTheProgramsAccount) {
    TKMemoryAccount& account = TKMemoryAccount::Program();
    const test::TKMemoryBudget room(256 * 1024);
    const std::uint64_t base = room.Base(), budget = room.Limit();
    constexpr std::int32_t KChunk = 1000;
    std::vector<std::unique_ptr<TKThreadQueue>> queues;
    for (int i = 0; i < 16; ++i) queues.push_back(std::make_unique<TKThreadQueue>(1000, 64 * 1024));
    // Each queue alone would take 64 chunks; together they take the budget's 262.
    std::int64_t accepted = 0;
    for (int round = 0; round < 100; ++round)
        for (auto& queue : queues) {
            void* block = AllocQueueBlock(KChunk);
            std::memset(block, round, KChunk);
            if (queue->Push(block, KChunk) == 0)
                ++accepted;
            else
                FreeQueueBlock(block);
            ASSERT_LE(account.Held(), budget);
        }
    EXPECT_EQ(accepted, 256 * 1024 / KChunk);
    TKDropBurst burst;
    EXPECT_EQ(burst.Update(*queues[0]), TKDropBurst::TKChange::dcStarted);
    EXPECT_GT(burst.Dropped().NoAccountRoom, 0);
    EXPECT_NE(DropBurstText(TKDropBurst::TKChange::dcStarted, burst, *queues[0], "datagrams")
                  .find("the program's memory account has no room left"),
              std::string::npos);
    // One queue popped, one cleared, the rest gone with their owners: all given back.
    void* block = nullptr;
    std::int32_t length = 0;
    while (queues[0]->Pop(block, length) == 0) FreeQueueBlock(block);
    EXPECT_LT(account.Held(), budget);
    queues[1]->Clear();
    queues.clear();
    EXPECT_EQ(account.Held(), base);
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

// Story: under a flood of datagrams the frame waited on the heap's lock while
// it freed the datagrams it had taken: each block was made in the socket
// loop's arena, and freeing it takes that arena's lock, which the loop,
// below the frame and stopped by a busy machine, held while it made the next.
// The taking thread now frees nothing: the blocks it gives back are freed on
// a thread beside it.
TEST(ThreadQueueTest, TheTakingThreadGivesBlocksBackWithoutFreeingThem) {
    if (!test::TKThreadAllocations::Available()) GTEST_SKIP() << "frees are counted in the sanitizer build";
    constexpr std::int32_t KBlocks = 64, KBytes = 60000;
    TKThreadQueue queue(KBlocks, std::int64_t{KBlocks} * KBytes);
    std::thread pusher([&] {
        for (std::int32_t i = 0; i < KBlocks; ++i) {
            void* block = AllocQueueBlock(KBytes);
            std::memset(block, 'd', KBytes);
            ASSERT_EQ(queue.Push(block, KBytes), 0);
        }
    });
    pusher.join();
    std::int32_t taken = 0;
    {
        test::TKThreadAllocations frame;
        DrainQueue(queue, std::int64_t{KBlocks} * KBytes, [&](const void*, std::int32_t Length, std::uint64_t) {
            taken += Length == KBytes ? 1 : 0;
            return true;
        });
        void* last = AllocQueueBlock(KBytes);
        FreeQueueBlock(last);
        EXPECT_EQ(frame.LargestFreed(), 0u) << "the taking thread freed a block itself";
    }
    EXPECT_EQ(taken, KBlocks);
    // And they are freed beside it.
    SettleQueueBlocks();
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

// Story: a cluster client on a busy core read a third of what its server
// sent and was dropped for not reading. Its socket thread spent most of its
// little time on fresh blocks: every read of a stream made a new one, whose
// pages the kernel had to find and clear (the heap gave each freed block
// back to the system), and copied into it. Blocks of a stream read's size
// that the taking side gives back are kept for the reads after: a thread
// that reads a thousand blocks makes about as many as are ever in flight,
// the rest are warm ones handed out again; a block of another size is made
// for its own size as before.
TEST(ThreadQueueTest, AStreamsReadsTakeTheBlocksGivenBackAgain) {
    if (!test::TKThreadAllocations::Available()) GTEST_SKIP() << "allocations are counted in the sanitizer build";
    constexpr std::int32_t KInFlight = 16, KReads = 1000;
    struct TKRead {
        std::size_t Size;
        bool Reused;
    };
    // A stream's full read and one about half as large go to kept blocks;
    // a short read and one with a mapping of its own do not.
    for (const TKRead read : {TKRead{61440, true}, TKRead{40000, true}, TKRead{1000, false}, TKRead{200000, false}}) {
        SCOPED_TRACE(read.Size);
        TKThreadQueue queue(KInFlight, std::int64_t{KInFlight} * 200000);
        const std::uint64_t reusedBefore = QueueBlocksReused();
        std::atomic<bool> done{false};
        std::uint64_t made = 0;
        std::thread reader([&] {
            test::TKThreadAllocations socket;
            for (std::int32_t i = 0; i < KReads; ++i) {
                while (!queue.HasRoom()) std::this_thread::yield();
                void* block = AllocQueueBlock(read.Size);
                std::memset(block, 'r', read.Size);
                ASSERT_EQ(queue.Push(block, static_cast<std::int32_t>(read.Size)), 0);
            }
            made = socket.Blocks();
            done = true;
        });
        std::int32_t taken = 0;
        while (!done || queue.GetCount() > 0)
            taken += DrainQueue(queue, std::int64_t{KInFlight} * 200000, [&](const void* Block, std::int32_t Length,
                                                                            std::uint64_t) {
                EXPECT_EQ(static_cast<const char*>(Block)[Length - 1], 'r');
                return true;
            });
        reader.join();
        EXPECT_EQ(taken, KReads);
        const std::uint64_t reused = QueueBlocksReused() - reusedBefore;
        if (read.Reused) {
            EXPECT_LE(made, std::uint64_t{4} * KInFlight) << "the reads made a fresh block each";
            EXPECT_GE(reused, std::uint64_t{KReads} - 4 * KInFlight);
        } else {
            EXPECT_GE(made, std::uint64_t{KReads});
            EXPECT_EQ(reused, 0u);
        }
    }
    SettleQueueBlocks();
}

}  // namespace
}  // namespace zarn
