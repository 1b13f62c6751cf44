// The program's memory account: one budget for everything that grows with
// what a patch or a peer gives (spreads and what nodes keep for their slices,
// the queues between network threads and the frame, HTTP bodies, texture data,
// the cluster's deferred payloads). Each holder takes its room before it
// grows and gives it back when it frees; a holder that finds no room refuses
// what it was asked for and the patch goes on. Every holder kept to a bound
// of its own, and a hundred of them, each under its bound, took what the
// machine had and ended the program under an address-space limit.
//
// The budget is the storage rule's figure: half of what the program may have
// (the machine's memory, or less under its address-space or data limit or its
// control group), at most 4 GB, and no more than was free when it was first
// asked; and never more than what is held and what the process may still map
// beyond it (free memory, its address-space and data limits less what it has
// mapped, its group's room), less a margin for what the account does not
// hold, as last looked at. Taking and giving are a few atomic operations:
// spreads take their room in the frame, and the kernel's figures are read
// again as the takes add up.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "utils/Errors.h"

namespace zarn {

// A request for storage that the machine cannot hold, or that finds no room
// left in the program's memory account.
class EKStorageTooLarge : public EKError {
public:
    using EKError::EKError;
};

// The memory this process may have at most: the machine's, or less where its
// address-space or data limit or its control group says so.
std::uint64_t ProcessMemory();
// The memory this process can have now without swapping nor passing its own
// limits or its control group's; 0 when the kernel does not say.
std::uint64_t AvailableMemory();
// Replaces where the free memory is read, in bytes, 0 for unknown (tests);
// null goes back to the kernel's figures. The account's next take reads it.
void SetAvailableMemoryReader(std::uint64_t (*Reader)());
// Half of ProcessMemory, at most 4 GB: what one spread may take, and what the
// whole program keeps to.
std::uint64_t StorageFigure();

class TKMemoryAccount {
public:
    // The program's one account.
    static TKMemoryAccount& Program();

    // Takes Bytes when they fit the budget with what is held: true; false
    // (nothing taken) when they do not. Takes of 1 MB or more under an
    // address-space or data limit (of 256 MB or more without) look at what
    // the process may map first, as do the takes that carry what is held past
    // an eighth of the room of the last look, and a refusal of that look
    // (at most every 10 ms).
    bool Take(std::uint64_t Bytes) noexcept;
    // Takes Bytes whatever the room: for the small blocks (a pin of a few
    // slices) that keep a patch working while a large holder is refused.
    void Force(std::uint64_t Bytes) noexcept { FHeld.fetch_add(Bytes, std::memory_order_relaxed); }
    // Gives back Bytes taken before.
    void Give(std::uint64_t Bytes) noexcept { FHeld.fetch_sub(Bytes, std::memory_order_relaxed); }

    std::uint64_t Held() const noexcept { return FHeld.load(std::memory_order_relaxed); }
    // The storage rule's figure (or the one set), held to what the process
    // may map as last looked at.
    std::uint64_t Budget() const noexcept;
    // What can still be taken (0 when forced blocks passed the budget).
    std::uint64_t Room() const noexcept;
    bool Fits(std::uint64_t Bytes) const noexcept { return Bytes <= Room(); }
    // Replaces the budget (tests, or a figure of a command line); 0 goes back
    // to the storage rule's figure.
    void SetBudget(std::uint64_t Bytes) noexcept { FSetBudget.store(Bytes, std::memory_order_relaxed); }
    // The next take looks at what the process may map, whatever it takes.
    void LookAgain() noexcept { FNextLook.store(0, std::memory_order_relaxed); }

private:
    // The storage rule's figure, no more than was free when first asked.
    static std::uint64_t Figure() noexcept;
    // Reads what the process may map beside Held, the bytes held now.
    void Look(std::uint64_t Held) noexcept;

    std::atomic<std::uint64_t> FHeld{0};
    std::atomic<std::uint64_t> FSetBudget{0};
    // What may be held, as the last look saw it: what was held then and what
    // the process could still map, less the margin.
    std::atomic<std::uint64_t> FMappable{UINT64_MAX};
    // What is held when the next take looks again.
    std::atomic<std::uint64_t> FNextLook{0};
    // When the last look was made (steady clock, milliseconds).
    std::atomic<std::int64_t> FLastLook{0};
    std::atomic_flag FLooking = ATOMIC_FLAG_INIT;
};

// Who holds the account's room, so that a refusal at its end can name the
// largest holders (a user whose patch is refused learns which nodes took the
// room). Work done for a holder (a node's evaluation and slice counts) runs
// inside a TKMemoryHolderScope; the grants that first take room and the large
// blocks (NoteHeldBlock) made inside count as that holder's until they are
// given back. Names are read only for those, so a scope costs two stores.
struct TKHolderTally;
namespace detail {
using TKHolderNameOf = std::string (*)(const void* Who);
extern thread_local constinit const void* tMemoryHolder;
extern thread_local constinit TKHolderNameOf tMemoryHolderName;
}  // namespace detail

class TKMemoryHolderScope {
public:
    // NameOf(Who) names the holder when something is taken for it.
    TKMemoryHolderScope(const void* Who, detail::TKHolderNameOf NameOf) noexcept
        : FWho(detail::tMemoryHolder), FNameOf(detail::tMemoryHolderName) {
        detail::tMemoryHolder = Who;
        detail::tMemoryHolderName = NameOf;
    }
    ~TKMemoryHolderScope() {
        detail::tMemoryHolder = FWho;
        detail::tMemoryHolderName = FNameOf;
    }
    TKMemoryHolderScope(const TKMemoryHolderScope&) = delete;
    TKMemoryHolderScope& operator=(const TKMemoryHolderScope&) = delete;

private:
    const void* FWho;
    detail::TKHolderNameOf FNameOf;
};

// A block of Bytes just made (and taken from the account) counts as the
// current holder's; ForgetHeldBlock when it is freed. No-ops outside a scope.
void NoteHeldBlock(const void* Block, std::uint64_t Bytes) noexcept;
void ForgetHeldBlock(const void* Block) noexcept;
// Who is gone (a node deleted): its tally leaves the holders followed once
// it counts nothing, and a holder made later at its address is another one.
void ForgetMemoryHolder(const void* Who) noexcept;
// The few largest holders, each by itself as its name function named it (two
// nodes of one kind are two holders): "; held most by A (M MB), B (N MB)",
// or "" when none is known.
std::string HoldersText();

// Room held in the program's account, given back when the grant goes: a
// holder keeps one beside what it holds and cannot forget to give it back.
// The room a grant first takes inside a TKMemoryHolderScope counts as that
// holder's.
class TKMemoryGrant {
public:
    TKMemoryGrant() = default;
    TKMemoryGrant(TKMemoryGrant&& Other) noexcept
        : FBytes(std::exchange(Other.FBytes, 0)), FHolder(std::exchange(Other.FHolder, nullptr)) {}
    TKMemoryGrant& operator=(TKMemoryGrant&& Other) noexcept {
        if (this != &Other) {
            Reset();
            FBytes = std::exchange(Other.FBytes, 0);
            FHolder = std::exchange(Other.FHolder, nullptr);
        }
        return *this;
    }
    TKMemoryGrant(const TKMemoryGrant&) = delete;
    TKMemoryGrant& operator=(const TKMemoryGrant&) = delete;
    ~TKMemoryGrant() { Reset(); }

    // Holds Bytes in all: grows when the account has the room (false, the
    // grant unchanged, when it has not), shrinks always.
    bool Resize(std::uint64_t Bytes) noexcept;
    // Takes Bytes more; false (nothing taken) without room.
    bool Grow(std::uint64_t Bytes) noexcept { return Resize(FBytes + Bytes); }
    // Gives back Bytes (at most what is held).
    void Shrink(std::uint64_t Bytes) noexcept { Resize(Bytes < FBytes ? FBytes - Bytes : 0); }
    // Holds Bytes in all whatever the room.
    void ForceResize(std::uint64_t Bytes) noexcept;
    void Reset() noexcept { Resize(0); }
    std::uint64_t Bytes() const noexcept { return FBytes; }

private:
    // Bytes is now held: the holder's count follows.
    void Held(std::uint64_t Bytes) noexcept;

    std::uint64_t FBytes = 0;
    TKHolderTally* FHolder = nullptr;
};

// Why a holder was refused Bytes: "M MB, more than the N MB left of the
// program's memory account of B MB; held most by ..." (HoldersText). The need
// is rounded up and the room down (whole megabytes from 10 on, tenths below),
// so that the figures never read alike.
std::string MemoryAccountRefusal(std::uint64_t Bytes);
// Bytes in megabytes as the refusals say them, rounded up or down.
std::string MegabytesText(std::uint64_t Bytes, bool Up);

}  // namespace zarn
