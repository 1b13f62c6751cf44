#include "platform/net/ThreadQueue.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "utils/Format.h"
#include "utils/MemoryAccount.h"

namespace zarn {

void* AllocQueueBlock(std::size_t Size) {
    void* block = std::malloc(Size == 0 ? 1 : Size);
    // Its users copy into it at once: raised to the thread's guard, not written through null.
    if (!block) throw std::bad_alloc();
    return block;
}

void FreeQueueBlock(void* Block) { std::free(Block); }

TKThreadQueue::TKThreadQueue(std::int32_t Capacity, std::int64_t ByteLimit)
    : FCapacity(Capacity < 1 ? 1 : Capacity),
      FByteLimit(ByteLimit < 1 ? 1 : ByteLimit),
      FEntries(static_cast<std::size_t>(FCapacity)) {}

TKThreadQueue::~TKThreadQueue() { Clear(); }

std::int32_t TKThreadQueue::Push(void* Buffer, std::int32_t Length, std::uint64_t From) {
    std::lock_guard<std::mutex> lock(FLock);
    if (!Buffer) return KNil;
    const std::int64_t bytes = Length > 0 ? Length : 0;
    const bool full = FCount == FCapacity || FBytes + bytes > FByteLimit || (FPool && !FPool->Fits(bytes));
    if (full || !TKMemoryAccount::Program().Take(static_cast<std::uint64_t>(bytes))) {
        ++FDropped.Entries;
        FDropped.Bytes += bytes;
        if (!full) ++FDropped.NoAccountRoom;
        return KFull;
    }
    if (++FWriteIndex == FCapacity) FWriteIndex = 0;
    FEntries[static_cast<std::size_t>(FWriteIndex)] = Entry{Buffer, Length, From};
    ++FCount;
    FBytes += bytes;
    if (FPool) FPool->FBytes += bytes;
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
        wasFull = !RoomLocked();
        if (++FReadIndex == FCapacity) FReadIndex = 0;
        Entry& entry = FEntries[static_cast<std::size_t>(FReadIndex)];
        Buffer = entry.Buffer;
        Length = entry.Length;
        From = entry.From;
        entry = Entry{};
        --FCount;
        FBytes -= Length > 0 ? Length : 0;
        if (FPool) FPool->FBytes -= Length > 0 ? Length : 0;
        TKMemoryAccount::Program().Give(static_cast<std::uint64_t>(Length > 0 ? Length : 0));
        wasFull = wasFull && RoomLocked();
    }
    if (wasFull && OnRoom) OnRoom();
    return Buffer ? 0 : KNil;
}

std::int32_t TKThreadQueue::GetCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCount;
}

std::int64_t TKThreadQueue::GetBytes() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FBytes;
}

TKQueueAmount TKThreadQueue::TakeDropped() {
    std::lock_guard<std::mutex> lock(FLock);
    const TKQueueAmount dropped = FDropped;
    FDropped = TKQueueAmount{};
    return dropped;
}

TKQueueAmount TKThreadQueue::GetDropped() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FDropped;
}

void TKThreadQueue::SetPool(std::shared_ptr<TKQueuePool> Pool) {
    std::lock_guard<std::mutex> lock(FLock);
    FPool = std::move(Pool);
}

void TKThreadQueue::SetByteLimit(std::int64_t Limit, std::int64_t ReadSize) {
    std::lock_guard<std::mutex> lock(FLock);
    FByteLimit = Limit < 1 ? 1 : Limit;
    FReadSize = std::clamp<std::int64_t>(ReadSize, 1, FByteLimit);
}

bool TKThreadQueue::HasRoom() const {
    std::lock_guard<std::mutex> lock(FLock);
    return RoomLocked();
}

void TKThreadQueue::Clear() {
    bool wasFull = false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        wasFull = !RoomLocked();
        if (FPool) FPool->FBytes -= FBytes;
        TKMemoryAccount::Program().Give(static_cast<std::uint64_t>(FBytes));
        FBytes = 0;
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
std::int32_t DrainQueueText(TKThreadQueue& Queue, bool LastOnly, const std::string& Separator, std::string& Text,
                            std::int64_t Budget) {
    Text.clear();
    if (LastOnly) {
        // Every entry of the snapshot goes, only the newest is read.
        const std::int32_t count = Queue.GetCount();
        void* block = nullptr;
        std::int32_t length = 0;
        for (std::int32_t left = count; left > 0 && Queue.Pop(block, length) == 0; --left) {
            if (left == 1) {
                Text.assign(static_cast<const char*>(block), static_cast<std::size_t>(length > 0 ? length : 0));
                Text += Separator;
            }
            FreeQueueBlock(block);
        }
        return count;
    }
    // The separators count against the budget too: a long one after each of
    // thousands of tiny datagrams would make the text grow far past it.
    return DrainQueue(Queue, Budget, [&](const void* Block, std::int32_t Length, std::uint64_t) {
        Text.append(static_cast<const char*>(Block), static_cast<std::size_t>(Length > 0 ? Length : 0));
        Text += Separator;
        return static_cast<std::int64_t>(Text.size()) < Budget;
    });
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

TKDropBurst::TKChange TKDropBurst::Update(TKThreadQueue& Queue) {
    const TKQueueAmount dropped = Queue.TakeDropped();
    if (dropped.Entries == 0) {
        if (!FRunning) return TKChange::dcNone;
        FRunning = false;
        return TKChange::dcEnded;
    }
    FTotal.Entries += dropped.Entries;
    FTotal.Bytes += dropped.Bytes;
    FTotal.NoAccountRoom += dropped.NoAccountRoom;
    if (FRunning) {
        FDropped.Entries += dropped.Entries;
        FDropped.Bytes += dropped.Bytes;
        FDropped.NoAccountRoom += dropped.NoAccountRoom;
        return TKChange::dcNone;
    }
    FRunning = true;
    FDropped = dropped;
    return TKChange::dcStarted;
}

std::string DropBurstText(TKDropBurst::TKChange Change, const TKDropBurst& Burst, const TKThreadQueue& Queue,
                          const char* What) {
    switch (Change) {
    case TKDropBurst::TKChange::dcStarted:
        if (Burst.Dropped().NoAccountRoom > 0)
            return Format("receive queue refused: the program's memory account has no room left (%.0f MB held%s): "
                          "what arrives now is dropped",
                          static_cast<double>(TKMemoryAccount::Program().Held()) / (1024.0 * 1024.0), HoldersText());
        return Format("receive queue full (at most %d %s, %d bytes): what arrives now is dropped",
                      Queue.GetCapacity(), What, Queue.GetByteLimit());
    case TKDropBurst::TKChange::dcEnded:
        return Format("%d %s (%d bytes) dropped while the receive queue was full", Burst.Dropped().Entries, What,
                      Burst.Dropped().Bytes);
    case TKDropBurst::TKChange::dcNone:
        break;
    }
    return std::string();
}

}  // namespace zarn
