// TKThreadQueue: the hand-over point between socket or device threads and the
// GUI thread. A bounded first-in first-out queue of (block, length) pairs;
// nothing in it looks at the bytes. One thread pushes (the socket loop, a
// device's thread), one thread takes (Pop, Clear and the drains: the GUI
// thread); any thread may read the counts. No operation takes a lock or
// waits: the pusher runs below the frame, and a lock it held while a busy
// machine stopped it made the frame wait until it ran again.
//
// The entries live in small segments made as they are needed and freed as
// they are taken: a queue that holds nothing costs one segment, however
// many entries it may hold (a ring made for all of them cost an idle
// connection 120 KB).
//
// The queue is bounded three times, at the push: by its capacity in entries,
// by ByteLimit in bytes, and by the room left in the program's memory account
// (utils/MemoryAccount.h), from which the bytes of every entry are taken at
// the push and to which they go back at the pop or the clear: a hundred
// queues, each under its limit, once held gigabytes together. What a queue
// refuses is counted (TakeDropped), so that its owner can say once per burst
// what was lost (TKDropBurst).
//
// The GUI thread takes entries through DrainQueue (or the helpers built on
// it), which takes at most what the queue held when the drain began and at
// most a byte budget: a thread that pushes as fast as the GUI thread pops
// can never keep a frame inside the drain, nor make what one frame takes
// grow without end.
//
// Blocks are heap blocks of AllocQueueBlock. A block Push accepts belongs to
// the queue until Pop hands it out; then the caller gives it back with
// FreeQueueBlock, which never waits (it is freed beside the frame, or kept
// for a later read of a stream's size). Clear
// and the destructor give back what is still held. A block
// Push refuses stays the pusher's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zarn {

// Raises std::bad_alloc when the heap has no room (a thread's guard,
// utils/ThreadGuard.h, makes that its owner's failure).
void* AllocQueueBlock(std::size_t Size);
// Gives Block back without waiting: it is freed soon on a thread beside the
// frame (never by the caller, who would wait for the lock of the heap arena
// of the thread that made it).
void FreeQueueBlock(void* Block);
// Waits until every block given back so far has been freed (tests).
void SettleQueueBlocks();
// How many blocks a read took from those given back before (tests).
std::uint64_t QueueBlocksReused();

// Entries and their bytes.
struct TKQueueAmount {
    std::int64_t Entries = 0;
    std::int64_t Bytes = 0;
    // Of Entries, those refused because the program's memory account had no
    // room left (the queue itself had).
    std::int64_t NoAccountRoom = 0;
};

// The bytes several queues hold together, bounded as one (the queues of a
// server's connections): a queue in a pool has room only while the pool has,
// so many connections together never hold more than the pool's limit, however
// many there are.
class TKQueuePool {
public:
    explicit TKQueuePool(std::int64_t Limit) : FLimit(Limit < 1 ? 1 : Limit) {}
    std::int64_t GetBytes() const { return FBytes.load(); }
    std::int64_t GetLimit() const { return FLimit; }

private:
    friend class TKThreadQueue;
    bool Fits(std::int64_t Bytes) const { return FBytes.load() + Bytes <= FLimit; }
    std::atomic<std::int64_t> FBytes{0};
    const std::int64_t FLimit;
    // A reader of one of its queues stopped for want of the pool's room.
    mutable std::atomic<bool> FWaiting{false};
};

class TKThreadQueue {
public:
    static constexpr std::int32_t KFull = -8;
    static constexpr std::int32_t KNil = -1;
    static constexpr std::int32_t KEmpty = -9;
    // The bytes a queue holds at most unless its owner sets another limit.
    static constexpr std::int64_t KDefaultByteLimit = 16 << 20;

    explicit TKThreadQueue(std::int32_t Capacity, std::int64_t ByteLimit = KDefaultByteLimit);
    ~TKThreadQueue();
    TKThreadQueue(const TKThreadQueue&) = delete;
    TKThreadQueue& operator=(const TKThreadQueue&) = delete;

    // Stores the pair as the newest entry: 0; KFull when Capacity entries are
    // held, its bytes would take the queue past ByteLimit or its pool past
    // the pool's limit, or the program's memory account has no room for them
    // (the entry is counted as dropped), KNil for a null Buffer (nothing stored either
    // way). From is a tag kept with the entry (the UDP listener keeps the
    // sender's address there).
    std::int32_t Push(void* Buffer, std::int32_t Length, std::uint64_t From = 0);
    // The taking thread: the oldest pair out: 0; KEmpty on an empty queue,
    // leaving the outputs untouched.
    std::int32_t Pop(void*& Buffer, std::int32_t& Length);
    std::int32_t Pop(void*& Buffer, std::int32_t& Length, std::uint64_t& From);
    // The taking thread: as Pop, but the room it makes is told (OnRoom,
    // OnEmptied) only by the TellTaken after it, so that a drain of many
    // entries wakes a waiting reader once. (Told at each pop, a reader that
    // refilled the queue between two pops was woken again, a system call on
    // the frame, for every entry a frame took.)
    std::int32_t PopUntold(void*& Buffer, std::int32_t& Length, std::uint64_t& From);
    // The taking thread, after PopUntold: OnRoom when a reader waits and has
    // room now, OnEmptied when the entries taken left the queue empty.
    void TellTaken();
    std::int32_t GetCount() const;
    std::int32_t GetCapacity() const { return FCapacity; }
    // The bytes (lengths) of the entries held.
    std::int64_t GetBytes() const;
    std::int64_t GetByteLimit() const { return FByteLimit; }
    // The entries and bytes refused since the last call, and from now on none.
    TKQueueAmount TakeDropped();
    // What TakeDropped would take now, left in place.
    TKQueueAmount GetDropped() const;
    // Room for a reader to take more: fewer than Capacity entries, and room
    // for ReadSize bytes more below ByteLimit. A stream's socket thread reads
    // (at most ReadSize bytes at once) only while this holds, so its pushes
    // are never refused and a peer that floods waits in the kernel's flow
    // control instead of in memory.
    bool HasRoom() const;
    // Set both before other threads use the queue. Limit at least 1.
    void SetByteLimit(std::int64_t Limit, std::int64_t ReadSize = 1);
    // The taking thread: frees every entry; Count 0 (unless the pusher
    // pushes meanwhile).
    void Clear();
    // Puts the queue into Pool (set before other threads use the queue): a
    // push that would take the pool past its limit is refused, and HasRoom
    // asks the pool too.
    void SetPool(std::shared_ptr<TKQueuePool> Pool);
    // Called, on the taking thread, by the Pop or Clear after which a reader
    // that found no room (HasRoom false, for this queue or for its pool) has
    // room again: a socket thread that stopped reading waits for it instead
    // of looking again and again. Set before other threads use the queue.
    std::function<void()> OnRoom;
    // Called, on the taking thread, by the Pop or Clear that takes the last
    // entry held. Set before other threads use the queue.
    std::function<void()> OnEmptied;

private:
    struct Entry {
        void* Buffer = nullptr;
        std::int32_t Length = 0;
        std::uint64_t From = 0;
    };
    static constexpr int KSegmentEntries = 32;
    struct TKSegment {
        Entry Entries[KSegmentEntries];
        std::atomic<TKSegment*> Next{nullptr};
    };
    bool Room(std::int64_t Bytes) const {
        return FCount.load() < FCapacity &&
               FBytes.load() + Bytes <= FByteLimit.load(std::memory_order_relaxed) &&
               (!FPool || FPool->Fits(Bytes));
    }
    bool RoomToRead() const { return Room(FReadSize.load(std::memory_order_relaxed)); }
    // Null without memory.
    static TKSegment* NewSegment() noexcept;
    static void GiveBack(TKSegment* Segment) noexcept;
    // The taking thread: the oldest entry out, false when there is none.
    bool Take(void*& Buffer, std::int32_t& Length, std::uint64_t& From);
    // The taking thread, after a take: OnRoom when a reader waits and there
    // is room for it now.
    void TellRoom();

    const std::int32_t FCapacity;
    std::atomic<std::int64_t> FByteLimit;
    std::atomic<std::int64_t> FReadSize{1};
    // The pusher's end: the segment it writes and the next entry in it.
    TKSegment* FTail;
    int FTailAt = 0;
    // The taker's end.
    TKSegment* FHead;
    int FHeadAt = 0;
    // Entries pushed and not taken: the push publishes an entry by counting it.
    std::atomic<std::int32_t> FCount{0};
    std::atomic<std::int64_t> FBytes{0};
    // The reader found no room (HasRoom false) and waits for OnRoom.
    mutable std::atomic<bool> FWaiting{false};
    // The taking thread: entries were taken and not told yet (PopUntold).
    bool FUntold = false;
    std::atomic<std::int64_t> FDroppedEntries{0};
    std::atomic<std::int64_t> FDroppedBytes{0};
    std::atomic<std::int64_t> FDroppedNoRoom{0};
    std::shared_ptr<TKQueuePool> FPool;
};

// What one frame takes out of a queue at most, unless its user says otherwise.
inline constexpr std::int64_t KDrainBudget = 1 << 20;

// Takes the entries the queue holds when it begins, oldest first, handing
// each to Take(Buffer, Length, From) and freeing it afterwards. Stops early
// once the bytes taken reach Budget (so at least one entry goes, whatever
// its size), or when Take answers false. Entries pushed meanwhile wait for
// the next drain. A reader waiting for room is told once, when the drain
// ends (also when Take raises). Answers the count before the drain.
template <typename TTake>
std::int32_t DrainQueue(TKThreadQueue& Queue, std::int64_t Budget, TTake&& Take) {
    const std::int32_t count = Queue.GetCount();
    std::int64_t taken = 0;
    void* block = nullptr;
    std::int32_t length = 0;
    std::uint64_t from = 0;
    try {
        for (std::int32_t left = count; left > 0 && taken < Budget; --left) {
            if (Queue.PopUntold(block, length, from) != 0) break;
            taken += length > 0 ? length : 0;
            bool more = false;
            try {
                more = Take(static_cast<const void*>(block), length, from);
            } catch (...) {
                FreeQueueBlock(block);
                throw;
            }
            FreeQueueBlock(block);
            if (!more) break;
        }
    } catch (...) {
        Queue.TellTaken();
        throw;
    }
    Queue.TellTaken();
    return count;
}

// Drains Queue into Text: every chunk followed by Separator, until Text
// holds Budget bytes (separators included) or more. With LastOnly only the newest chunk held when the drain
// began, and its separator, whatever the budget (the older ones go unread).
// Answers the count before draining.
std::int32_t DrainQueueText(TKThreadQueue& Queue, bool LastOnly, const std::string& Separator, std::string& Text,
                            std::int64_t Budget = KDrainBudget);
// Pops one chunk (an empty queue gives Length 0 and leaves Buffer and From
// untouched); with ClearRest empties the queue afterwards. Answers the count
// before the pop.
std::int32_t PopQueueChunk(TKThreadQueue& Queue, void*& Buffer, std::int32_t& Length, bool ClearRest,
                           std::uint64_t* From = nullptr);

// A queue's drops seen frame by frame, so that its owner logs them once per
// burst: Update takes the queue's drops; the first that finds some starts a
// burst, the first that finds none after it ends the burst.
class TKDropBurst {
public:
    enum class TKChange : std::uint8_t { dcNone, dcStarted, dcEnded };
    TKChange Update(TKThreadQueue& Queue);
    // What the burst running (or just ended) dropped so far.
    const TKQueueAmount& Dropped() const { return FDropped; }
    bool Running() const { return FRunning; }
    // Everything dropped since the queue's owner was made.
    const TKQueueAmount& Total() const { return FTotal; }

private:
    bool FRunning = false;
    TKQueueAmount FDropped;
    TKQueueAmount FTotal;
};

// The log text of a burst's change, empty for dcNone: What names the entries
// ("datagrams", "chunks"), Queue the queue whose limits it names.
std::string DropBurstText(TKDropBurst::TKChange Change, const TKDropBurst& Burst, const TKThreadQueue& Queue,
                          const char* What);

}  // namespace zarn
