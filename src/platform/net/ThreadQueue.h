// TKThreadQueue: the hand-over point between socket threads and the GUI
// thread. A bounded first-in first-out ring of (block, length) pairs under a
// lock; nothing in it looks at the bytes. Any thread may call any operation,
// none blocks waiting for data or room.
//
// Blocks are heap blocks of AllocQueueBlock. A block Push accepts belongs to
// the queue until Pop hands it out; then the caller frees it with
// FreeQueueBlock. Clear and the destructor free what is still held. A block
// Push refuses stays the pusher's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zarn {

void* AllocQueueBlock(std::size_t Size);
void FreeQueueBlock(void* Block);

class TKThreadQueue {
public:
    static constexpr std::int32_t KFull = -8;
    static constexpr std::int32_t KNil = -1;
    static constexpr std::int32_t KEmpty = -9;

    explicit TKThreadQueue(std::int32_t Capacity);
    ~TKThreadQueue();
    TKThreadQueue(const TKThreadQueue&) = delete;
    TKThreadQueue& operator=(const TKThreadQueue&) = delete;

    // Stores the pair as the newest entry: 0; KFull when Capacity entries are
    // held, KNil for a null Buffer (nothing stored either way). From is a tag
    // kept with the entry (the UDP listener keeps the sender's address there).
    std::int32_t Push(void* Buffer, std::int32_t Length, std::uint64_t From = 0);
    // Takes the oldest pair out: 0; KEmpty on an empty queue, leaving the
    // outputs untouched.
    std::int32_t Pop(void*& Buffer, std::int32_t& Length);
    std::int32_t Pop(void*& Buffer, std::int32_t& Length, std::uint64_t& From);
    std::int32_t GetCount() const;
    std::int32_t GetCapacity() const { return FCapacity; }
    // Frees every entry; Count 0.
    void Clear();
    // Called, outside the lock, by the Pop or Clear that makes room in a full
    // queue: a socket thread that stopped reading on a full queue waits for
    // it instead of looking again and again. Set before other threads use
    // the queue.
    std::function<void()> OnRoom;

private:
    struct Entry {
        void* Buffer = nullptr;
        std::int32_t Length = 0;
        std::uint64_t From = 0;
    };
    mutable std::mutex FLock;
    const std::int32_t FCapacity;
    std::vector<Entry> FEntries;
    // Both indices are advanced before use and wrap at Capacity, so the first
    // entry ever pushed lands in slot 1.
    std::int32_t FWriteIndex = 0;
    std::int32_t FReadIndex = 0;
    std::int32_t FCount = 0;
};

// Drains Queue into Text: every chunk followed by Separator, or with LastOnly
// only the last chunk and its separator. Answers the count before draining.
std::int32_t DrainQueueText(TKThreadQueue& Queue, bool LastOnly, const std::string& Separator, std::string& Text);
// Pops one chunk (an empty queue gives Length 0 and leaves Buffer and From
// untouched); with ClearRest empties the queue afterwards. Answers the count
// before the pop.
std::int32_t PopQueueChunk(TKThreadQueue& Queue, void*& Buffer, std::int32_t& Length, bool ClearRest,
                           std::uint64_t* From = nullptr);

}  // namespace zarn
