#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/net/ThreadQueue.h"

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
        {"full by count", 3, 0, 3},
        {"full by bytes", 100, 10, 3},  // 12 bytes held: over the limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKThreadQueue queue(c.Capacity);
        queue.ByteLimit = c.ByteLimit;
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

}  // namespace
}  // namespace zarn
