#include "platform/net/ThreadQueue.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/net/Socket.h"
#include "platform/net/ThreadPriority.h"
#include "utils/Format.h"
#include "utils/FreeBeside.h"
#include "utils/MemoryAccount.h"

namespace zarn {

namespace {

// A block given back, its first bytes the link to the next.
struct TKGivenBlock {
    TKGivenBlock* Next;
};

// A block given back goes to the program's freer beside the frame
// (TKFreeBeside), never freed by the giver: a block was made by the thread
// that pushed it (the socket loop, a device's thread), in that thread's heap
// arena, and freeing it takes the arena's lock: a frame that freed the
// datagrams it had taken waited for the lock while the socket loop, below the
// frame and stopped by a busy machine, held it to make the next datagram's
// block. Giving never waits. Only while the freer holds its bound of what
// waits (a giver far faster than the freeing) is a block freed in place.
void GiveToFreer(void* Block) noexcept {
    // The freer's thread runs below the frame wherever queues are used.
    static const bool setUp = (TKFreeBeside::SetThreadSetUp(&RunBesideTheFrame), true);
    (void)setUp;
    if (!TKFreeBeside::Program().FreeBlock(Block, ::malloc_usable_size(Block))) std::free(Block);
}

// Blocks of a stream read's size, given back, kept for the next reads. A
// socket thread reading a stream takes a block of about KKeptBlockBytes a
// read, by the hundred a second; made fresh each time, every one was pages
// the kernel had to find and clear (the thread's heap gives a freed top back
// to the system), and on a busy machine that, with the copy into the fresh
// pages, was most of what a socket thread given little processor time
// spent: a cluster client's socket thread read a third of what its server
// sent and was dropped. Kept blocks are warm. Giving one back never waits:
// a block goes onto a list without a lock; a thread that takes one takes the
// whole list for itself when its own runs dry (no two threads ever take from
// one list, so no block is handed out twice). At most KKeptBlocksMost are
// kept, in the list and in the threads' own lists together; the rest go to
// the freer.
class TKKeptBlocks {
public:
    static constexpr std::size_t KKeptBlockBytes = static_cast<std::size_t>(KOwnMappingFrom) - 4096;
    static constexpr std::int64_t KKeptBlocksMost = 256;

    static TKKeptBlocks& Shared() {
        // Leaked, as the freer: blocks come and go during the exit too.
        static auto* kept = new TKKeptBlocks;
        return *kept;
    }

    // Whether Block is one a read of about KKeptBlockBytes can use: at
    // least that large, and in the heap (a mapping of its own is not kept).
    static bool Fits(void* Block) noexcept {
        const std::size_t usable = ::malloc_usable_size(Block);
        return usable >= KKeptBlockBytes && usable < static_cast<std::size_t>(KOwnMappingFrom);
    }

    bool Keep(void* Block) noexcept {
        if (FCount.fetch_add(1, std::memory_order_relaxed) >= KKeptBlocksMost) {
            FCount.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        auto* block = static_cast<TKGivenBlock*>(Block);
        TKGivenBlock* head = FHead.load(std::memory_order_relaxed);
        do {
            block->Next = head;
        } while (!FHead.compare_exchange_weak(head, block, std::memory_order_release, std::memory_order_relaxed));
        return true;
    }

    // A kept block, or null when none is.
    void* Take() noexcept {
        TKOwn& own = Own();
        if (!own.Head) own.Head = FHead.exchange(nullptr, std::memory_order_acquire);
        TKGivenBlock* block = own.Head;
        if (!block) return nullptr;
        own.Head = block->Next;
        FCount.fetch_sub(1, std::memory_order_relaxed);
        FReused.fetch_add(1, std::memory_order_relaxed);
        return block;
    }

    std::uint64_t Reused() const noexcept { return FReused.load(std::memory_order_relaxed); }

private:
    // A thread's own list: what it took and has not handed out yet; given
    // back when the thread ends.
    struct TKOwn {
        TKGivenBlock* Head = nullptr;
        ~TKOwn() {
            while (Head) {
                TKGivenBlock* next = Head->Next;
                Shared().FCount.fetch_sub(1, std::memory_order_relaxed);
                GiveToFreer(Head);
                Head = next;
            }
        }
    };
    static TKOwn& Own() noexcept {
        thread_local TKOwn own;
        return own;
    }

    std::atomic<TKGivenBlock*> FHead{nullptr};
    std::atomic<std::int64_t> FCount{0};
    std::atomic<std::uint64_t> FReused{0};
};

}  // namespace

void* AllocQueueBlock(std::size_t Size) {
    // A read of about a stream read's size takes a kept block (or makes one
    // that can be kept); a smaller one, one of its own size: a queue counts
    // the bytes its entries hold, not what their blocks could.
    const bool kept = Size > TKKeptBlocks::KKeptBlockBytes / 2 && Size <= TKKeptBlocks::KKeptBlockBytes;
    if (kept)
        if (void* block = TKKeptBlocks::Shared().Take()) return block;
    // Room for the freer's link of a block given back.
    void* block = std::malloc(kept ? TKKeptBlocks::KKeptBlockBytes : std::max(Size, TKFreeBeside::KLeastBlock));
    // Its users copy into it at once: raised to the thread's guard, not written through null.
    if (!block) throw std::bad_alloc();
    return block;
}

void FreeQueueBlock(void* Block) {
    if (!Block || (TKKeptBlocks::Fits(Block) && TKKeptBlocks::Shared().Keep(Block))) return;
    GiveToFreer(Block);
}

std::uint64_t QueueBlocksReused() { return TKKeptBlocks::Shared().Reused(); }

void SettleQueueBlocks() { TKFreeBeside::Program().Settle(); }

// A segment is a block of the pushing thread's, given back as a queue
// block is: the taking thread frees nothing.
TKThreadQueue::TKSegment* TKThreadQueue::NewSegment() noexcept {
    void* block = std::malloc(sizeof(TKSegment));
    return block ? new (block) TKSegment : nullptr;
}

void TKThreadQueue::GiveBack(TKSegment* Segment) noexcept {
    static_assert(std::is_trivially_destructible_v<TKSegment>);
    FreeQueueBlock(Segment);
}

TKThreadQueue::TKThreadQueue(std::int32_t Capacity, std::int64_t ByteLimit)
    : FCapacity(Capacity < 1 ? 1 : Capacity), FByteLimit(ByteLimit < 1 ? 1 : ByteLimit), FTail(NewSegment()),
      FHead(FTail) {
    if (!FTail) throw std::bad_alloc();
}

TKThreadQueue::~TKThreadQueue() {
    Clear();
    while (FHead) GiveBack(std::exchange(FHead, FHead->Next.load()));
}

std::int32_t TKThreadQueue::Push(void* Buffer, std::int32_t Length, std::uint64_t From) {
    if (!Buffer) return KNil;
    const std::int64_t bytes = Length > 0 ? Length : 0;
    const bool full = !Room(bytes);
    if (full || !TKMemoryAccount::Program().Take(static_cast<std::uint64_t>(bytes))) {
        FDroppedEntries.fetch_add(1, std::memory_order_relaxed);
        FDroppedBytes.fetch_add(bytes, std::memory_order_relaxed);
        if (!full) FDroppedNoRoom.fetch_add(1, std::memory_order_relaxed);
        return KFull;
    }
    if (FTailAt == KSegmentEntries) {
        TKSegment* next = NewSegment();
        if (!next) {
            TKMemoryAccount::Program().Give(static_cast<std::uint64_t>(bytes));
            throw std::bad_alloc();
        }
        FTail->Next.store(next, std::memory_order_release);
        FTail = next;
        FTailAt = 0;
    }
    FTail->Entries[FTailAt++] = Entry{Buffer, Length, From};
    FBytes.fetch_add(bytes);
    if (FPool) FPool->FBytes.fetch_add(bytes);
    // Counted last: from here on the taker may take it.
    FCount.fetch_add(1);
    return 0;
}

std::int32_t TKThreadQueue::Pop(void*& Buffer, std::int32_t& Length) {
    std::uint64_t from = 0;
    return Pop(Buffer, Length, from);
}

std::int32_t TKThreadQueue::Pop(void*& Buffer, std::int32_t& Length, std::uint64_t& From) {
    const std::int32_t result = PopUntold(Buffer, Length, From);
    TellTaken();
    return result;
}

std::int32_t TKThreadQueue::PopUntold(void*& Buffer, std::int32_t& Length, std::uint64_t& From) {
    if (!Take(Buffer, Length, From)) return KEmpty;
    FUntold = true;
    return Buffer ? 0 : KNil;
}

void TKThreadQueue::TellTaken() {
    if (!std::exchange(FUntold, false)) return;
    TellRoom();
    if (OnEmptied && GetCount() == 0) OnEmptied();
}

bool TKThreadQueue::Take(void*& Buffer, std::int32_t& Length, std::uint64_t& From) {
    if (FCount.load() == 0) return false;
    if (FHeadAt == KSegmentEntries) {
        // The pusher has gone on to the next segment: it published an entry there.
        TKSegment* next = FHead->Next.load(std::memory_order_acquire);
        GiveBack(FHead);
        FHead = next;
        FHeadAt = 0;
    }
    Entry& entry = FHead->Entries[FHeadAt++];
    Buffer = entry.Buffer;
    Length = entry.Length;
    From = entry.From;
    entry = Entry{};
    const std::int64_t bytes = Length > 0 ? Length : 0;
    FBytes.fetch_sub(bytes);
    if (FPool) FPool->FBytes.fetch_sub(bytes);
    FCount.fetch_sub(1);
    TKMemoryAccount::Program().Give(static_cast<std::uint64_t>(bytes));
    return true;
}

std::int32_t TKThreadQueue::GetCount() const { return FCount.load(); }

std::int64_t TKThreadQueue::GetBytes() const { return FBytes.load(std::memory_order_acquire); }

TKQueueAmount TKThreadQueue::TakeDropped() {
    TKQueueAmount dropped;
    dropped.Entries = FDroppedEntries.exchange(0, std::memory_order_relaxed);
    dropped.Bytes = FDroppedBytes.exchange(0, std::memory_order_relaxed);
    dropped.NoAccountRoom = FDroppedNoRoom.exchange(0, std::memory_order_relaxed);
    return dropped;
}

TKQueueAmount TKThreadQueue::GetDropped() const {
    TKQueueAmount dropped;
    dropped.Entries = FDroppedEntries.load(std::memory_order_relaxed);
    dropped.Bytes = FDroppedBytes.load(std::memory_order_relaxed);
    dropped.NoAccountRoom = FDroppedNoRoom.load(std::memory_order_relaxed);
    return dropped;
}

void TKThreadQueue::SetPool(std::shared_ptr<TKQueuePool> Pool) { FPool = std::move(Pool); }

void TKThreadQueue::SetByteLimit(std::int64_t Limit, std::int64_t ReadSize) {
    const std::int64_t limit = Limit < 1 ? 1 : Limit;
    FByteLimit.store(limit, std::memory_order_relaxed);
    FReadSize.store(std::clamp<std::int64_t>(ReadSize, 1, limit), std::memory_order_relaxed);
}

// The reader says it waits before it looks, and the taker looks whether a
// reader waits after it took: whichever comes second sees the other's part,
// so a reader that stopped for want of room is always called back.
bool TKThreadQueue::HasRoom() const {
    FWaiting.store(true);
    if (FPool && !FPool->Fits(FReadSize.load(std::memory_order_relaxed))) FPool->FWaiting.store(true);
    if (!RoomToRead()) return false;
    FWaiting.store(false);
    return true;
}

void TKThreadQueue::TellRoom() {
    if (!OnRoom || !(FWaiting.load() || (FPool && FPool->FWaiting.load())) || !RoomToRead()) return;
    const bool mine = FWaiting.exchange(false);
    const bool pools = FPool && FPool->FWaiting.exchange(false);
    if (mine || pools) OnRoom();
}

void TKThreadQueue::Clear() {
    void* block = nullptr;
    std::int32_t length = 0;
    std::uint64_t from = 0;
    bool took = false;
    for (std::int32_t left = GetCount(); left > 0 && Take(block, length, from); --left) {
        FreeQueueBlock(block);
        took = true;
    }
    TellRoom();
    if (took && OnEmptied && GetCount() == 0) OnEmptied();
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
        std::uint64_t from = 0;
        try {
            for (std::int32_t left = count; left > 0 && Queue.PopUntold(block, length, from) == 0; --left) {
                const std::unique_ptr<void, void (*)(void*)> held(block, FreeQueueBlock);
                if (left == 1) {
                    Text.assign(static_cast<const char*>(block), static_cast<std::size_t>(length > 0 ? length : 0));
                    Text += Separator;
                }
            }
        } catch (...) {
            Queue.TellTaken();
            throw;
        }
        Queue.TellTaken();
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
