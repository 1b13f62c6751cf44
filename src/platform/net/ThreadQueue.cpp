#include "platform/net/ThreadQueue.h"

#include <cstdlib>
#include <string>

namespace zarn {

void* AllocQueueBlock(std::size_t Size) { return std::malloc(Size == 0 ? 1 : Size); }

void FreeQueueBlock(void* Block) { std::free(Block); }

TKThreadQueue::TKThreadQueue(std::int32_t Capacity)
    : FCapacity(Capacity < 1 ? 1 : Capacity), FEntries(static_cast<std::size_t>(FCapacity)) {}

TKThreadQueue::~TKThreadQueue() { Clear(); }

std::int32_t TKThreadQueue::Push(void* Buffer, std::int32_t Length, std::uint64_t From) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FCount == FCapacity) return KFull;
    if (!Buffer) return KNil;
    if (++FWriteIndex == FCapacity) FWriteIndex = 0;
    FEntries[static_cast<std::size_t>(FWriteIndex)] = Entry{Buffer, Length, From};
    ++FCount;
    return 0;
}

std::int32_t TKThreadQueue::Pop(void*& Buffer, std::int32_t& Length) {
    std::uint64_t from = 0;
    return Pop(Buffer, Length, from);
}

std::int32_t TKThreadQueue::Pop(void*& Buffer, std::int32_t& Length, std::uint64_t& From) {
    bool wasFull = false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FCount == 0) return KEmpty;
        wasFull = FCount == FCapacity;
        if (++FReadIndex == FCapacity) FReadIndex = 0;
        Entry& entry = FEntries[static_cast<std::size_t>(FReadIndex)];
        Buffer = entry.Buffer;
        Length = entry.Length;
        From = entry.From;
        entry = Entry{};
        --FCount;
    }
    if (wasFull && OnRoom) OnRoom();
    return Buffer ? 0 : KNil;
}

std::int32_t TKThreadQueue::GetCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCount;
}

void TKThreadQueue::Clear() {
    bool wasFull = false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        wasFull = FCount == FCapacity;
        while (FCount > 0) {
            if (++FReadIndex == FCapacity) FReadIndex = 0;
            Entry& entry = FEntries[static_cast<std::size_t>(FReadIndex)];
            FreeQueueBlock(entry.Buffer);
            entry = Entry{};
            --FCount;
        }
    }
    if (wasFull && OnRoom) OnRoom();
}

// Drains Queue into Text as the TCP and UDP classes' ReceiveText do.
std::int32_t DrainQueueText(TKThreadQueue& Queue, bool LastOnly, const std::string& Separator, std::string& Text) {
    const std::int32_t count = Queue.GetCount();
    Text.clear();
    void* block = nullptr;
    std::int32_t length = 0;
    while (Queue.Pop(block, length) == 0) {
        if (LastOnly) Text.clear();
        Text.append(static_cast<const char*>(block), static_cast<std::size_t>(length));
        Text += Separator;
        FreeQueueBlock(block);
    }
    return count;
}

// The pop of the client and UDP classes' PopReceived.
std::int32_t PopQueueChunk(TKThreadQueue& Queue, void*& Buffer, std::int32_t& Length, bool ClearRest,
                           std::uint64_t* From) {
    const std::int32_t count = Queue.GetCount();
    std::uint64_t from = 0;
    void* block = nullptr;
    std::int32_t length = 0;
    if (Queue.Pop(block, length, from) == 0) {
        Buffer = block;
        Length = length;
        if (From) *From = from;
    } else {
        Length = 0;
    }
    if (ClearRest) Queue.Clear();
    return count;
}

}  // namespace zarn
