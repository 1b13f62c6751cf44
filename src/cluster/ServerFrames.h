// TKServerFrames: a cluster client's store of its server's payloads, from
// the moment the transport parsed them to the frame that hands them to the
// commander. A payload is held until the server's flush for its frame
// arrives; flushed payloads are applied in arrival order, a server frame at a
// time and each whole in one frame of its own: what the server set in one
// frame reaches the client's patch in one frame, its large values with its
// small ones (a large value after a change of the graph in its own server
// frame is not built beside the frame: it is set from its text with the rest
// of that frame). A small value (a pulse, a tick: any value under the
// large-value size) is seen for one frame at least: a frame applies the next
// server frames too while its budget lasts, unless one would set a pin whose
// small value an earlier one set in this frame, or change the graph, however
// far behind the client is. A large value of an earlier one gives way only
// while the client is behind (TKCatchUp). A client whose server sets a small
// value every frame thus applies one server frame a frame; slower than its
// server, it falls behind and is dropped by its server at the bound of what
// it leaves unread, and connects again: whole frames win over pace.
//
// A value the commander builds beside the frame (OnPrepare, a large value)
// holds its server frame and everything after it until it is built;
// meanwhile the transport reads on, up to a backlog of KReadAheadLimit, and
// the values of every server frame that came are built too (AskAhead), so
// that a client faster than its server applies one server frame of large
// values a frame, not one in two.
//
// A client with more waiting than a frame applies (by its bytes, or behind
// by TKCatchUp's measure) merges what it reads: a later large value of a pin
// takes the place of the earlier large values of that pin waiting (those
// built beside the frame), so it reads on holding the latest of each, not
// every frame, and is not dropped for reading nothing. The server frames
// from the merged value's to the one that took its place are joined
// (JoinsNext) and applied together in one frame: alone, the first would show
// its small values beside the large values of the frames before it, a state
// the server never held. Nothing merges across a small value or a change of
// the graph (nothing after them takes the place of what came before, so a
// joined group sets each small value once), nor out of the next server frame
// to apply.
//
// Work, not bytes alone: every payload applied counts a fixed amount beside
// its bytes (a server sends one small frame per changed pin).
//
// Everything runs on the GUI thread; what is let go that may be large goes
// with the side worker given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cluster/CatchUp.h"
#include "cluster/Network.h"
#include "cluster/SideWorker.h"

namespace zarn {

class TKServerFrames {
public:
    // The payload bytes one frame applies at most: once it applied a server
    // frame, the further ones it takes (the first is applied whole, whatever
    // its size).
    static constexpr std::size_t KApplyBudget = std::size_t{4} << 20;
    // The flushed payload bytes not applied yet from which a client reads no
    // more of its stream: what the server sends after a large value waits
    // for the value's build behind little more than this (and what the
    // socket and the receive queue hold), not behind many more large values.
    static constexpr std::size_t KReadAheadLimit = 2 * KApplyBudget;
    // The work a payload counts beside its bytes (a server sends one small
    // frame per changed pin).
    static constexpr std::size_t KClientFrameWork = 256;

    // Network: whose OnTarget, OnPrepare, OnReceive and ServerLag it uses
    // (as they are when called); Worker frees what may be large.
    TKServerFrames(TKNetwork& Network, TKSideWorker& Worker) : FNetwork(Network), FWorker(Worker) {}
    TKServerFrames(const TKServerFrames&) = delete;
    TKServerFrames& operator=(const TKServerFrames&) = delete;

    // A payload that waits for a flush; Adopt: the block it lies in, taken
    // over instead of copied (null: copied into the store). False, and
    // nothing held, when the payloads waiting and their bookkeeping would
    // pass Limit bytes.
    bool Add(const std::uint8_t* Payload, std::int32_t Size, const std::shared_ptr<const std::string>& Adopt,
             std::size_t Limit);
    // The server's flush: every payload held so far ends a server frame;
    // applied as the frame's rules allow.
    void Flush(std::int32_t Machine);
    // Once a frame, before the stream is read: the frame's account starts
    // afresh and the server frames waiting are applied as its rules allow.
    void BeginFrame(std::int32_t Machine);
    // Drops the payloads that wait for a flush.
    void DropUnflushed();
    // Drops every payload not taken to be applied yet, flushed or not.
    void DropStored();

    // Payloads waiting for a flush; flushed payloads waiting for their frame.
    std::size_t DeferredCount() const { return FDeferred.size() - FFlushed; }
    std::size_t ReadyCount() const { return FReadyItems.size() - FReadyNext + FFlushed; }
    // What the client holds of its server's flushed payloads not yet handed
    // out (those waiting for a flush are bounded by Add's limit), merged ones
    // not counted.
    std::size_t Backlog() const { return FReadyLeft + FFlushedBytes; }
    // The bytes its stores of payloads hold (both stores, and the blocks of
    // their own of those not handed out yet).
    std::size_t HeldBytes() const;
    // When the flush of the oldest server frame waiting arrived (ServerLag's
    // clock); NaN when none waits.
    double OldestArrival() const;
    // The flushed payload being handed out: what holds its bytes, and what
    // was built for it.
    std::shared_ptr<const void> HoldReceived() const { return FHandingOut ? FHeld : nullptr; }
    std::shared_ptr<TKNetwork::TKPrepared> PreparedReceived() const {
        return FHandingOut ? FPreparedOut : nullptr;
    }

private:
    TKNetwork& FNetwork;
    TKSideWorker& FWorker;
    // Payloads waiting for a flush, and flushed ones not taken yet: one byte
    // store and the place of each payload in it.
    struct TKDeferred {
        std::size_t Offset;
        std::int32_t Size;
        // A large frame's block the payload lies in (Offset into it), taken
        // over instead of copied into the store; null: in the store.
        std::shared_ptr<const std::string> Own;
        // The last payload before a flush: it ends its server frame.
        bool EndsFrame = false;
        // Asked once its server frame is the next: what it sets, and what
        // the commander builds for it (null: nothing).
        bool Asked = false;
        TKNetwork::TKPayloadTarget Target{};
        std::shared_ptr<TKNetwork::TKPrepared> Prepared{};
        // When it ends its server frame: the client's clock (ServerLag) when
        // the frame's flush arrived.
        double Arrived = 0;
        // Its place in the stream: later payloads have larger numbers.
        std::uint64_t Serial = 0;
        // Target holds what it sets: asked of OnTarget once it was flushed,
        // for merging (no build is started for it then), and again when it
        // is Asked, in the graph it meets then.
        bool Known = false;
        // A later value of its pin, read while the client was behind, took
        // its place: it is not handed out, and its bytes are let go.
        bool Merged = false;
        // When it ends its server frame: a value of this frame or of one
        // before it that is joined to it was merged into a later frame's, so
        // the next server frame is applied in the same frame as this one.
        bool JoinsNext = false;
    };
    std::vector<TKDeferred> FDeferred;
    std::uint64_t FNextSerial = 0;
    std::vector<std::uint8_t> FDeferredBytes;
    // The bytes of FDeferredBytes no payload uses any more: merged away, or
    // copied into a block of their own to be built.
    std::size_t FDeferredDeadBytes = 0;
    // The large values (those built beside the frame) not handed out yet of
    // every pin set since the last change of the graph or small value that
    // was flushed, by Serial (older ones may have been handed out already).
    // A change of the graph or a small value ends the run: what comes after
    // it never takes the place of what came before.
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> FValuesOfPin;
    // Called as a server frame's flush arrives (Behind: the catch-up's
    // verdict, or the backlog is more than a frame can apply): notes the
    // large values its payloads set and, Behind, merges them with the
    // flushed payloads waiting: the earlier large values of each pin they
    // set go (a small value never does, nor one of the next server frame,
    // nor one a small value or a change of the graph came after).
    void MergeFlushed(std::size_t From, bool Behind);
    // The flushed payload not handed out yet numbered Serial, unless it is
    // one of the next server frame's (null: none).
    TKDeferred* WaitingItem(std::uint64_t Serial, bool& InReady);
    // Drops a waiting payload a later one took the place of.
    void Merge(TKDeferred& Item, bool InReady);
    // Joins every server frame waiting from Merged's on to the next, up to
    // the one being flushed: they are applied in one frame.
    void JoinFrom(const TKDeferred& Merged, bool InReady);
    // Moves the payloads of the store together once dead bytes hold more
    // than half of it.
    void CompactDeferred();
    std::size_t FDeferredOwnBytes = 0;  // the payloads of FDeferred held in blocks of their own
    // Empties Items; the blocks they held go with the side worker.
    void ReleaseDeferred(std::vector<TKDeferred>& Items);
    // The first FFlushed of FDeferred came before a flush.
    std::size_t FFlushed = 0;
    // Flushed payloads taken out of FDeferred, applied from FReadyNext on.
    std::vector<TKDeferred> FReadyItems;
    // Shared with a receiver that holds a payload it took over (HoldReceived):
    // replaced, never changed, while it does.
    std::shared_ptr<std::vector<std::uint8_t>> FReady = std::make_shared<std::vector<std::uint8_t>>();
    std::size_t FReadyNext = 0;
    std::size_t FAppliedThisFrame = 0;  // payload work, since the frame's poll began
    // Since the frame's poll began: the server frames applied, the pins they
    // set (true: by a small value, which a later server frame of this frame
    // may not set again) and whether they changed the graph.
    std::size_t FFramesThisFrame = 0;
    std::unordered_map<std::uint64_t, bool> FSetThisFrame;
    bool FGraphThisFrame = false;
    // The last server frame applied is joined to the next (JoinsNext).
    bool FJoining = false;
    // Visits every payload not merged of the next server frame and of those
    // joined to it, in order, with whether a change of the graph came before
    // it in its server frame, while Visit answers true; answers whether it
    // visited all.
    template <typename TKVisit>
    bool ForGroup(TKVisit&& Visit);
    // Whether the next server frame and those joined to it are asked and
    // built, all of them.
    bool GroupReady();
    // Whether they may be applied in this frame after those applied in it:
    // none changes the graph, nor sets a pin whose small value one applied
    // in this frame set, nor, unless the client is behind, a pin of a large
    // value one applied set.
    bool GroupFitsThisFrame();
    // The next server frame waits for a later frame: it is not looked at
    // again in this one (a frame may parse thousands of flushes).
    bool FWaitsThisFrame = false;
    bool FInDelivery = false;
    bool FHandingOut = false;  // OnReceive has a payload of FHeld
    std::shared_ptr<const void> FHeld;
    std::shared_ptr<TKNetwork::TKPrepared> FPreparedOut;
    // Applies flushed server frames while the frame's rules allow.
    void ApplyFlushed(std::int32_t Machine);
    void ApplyServerFrames(std::int32_t Machine);
    // Asks what the flushed server frames not applied yet set and starts
    // the builds for them, in order, up to the first payload that changes
    // the graph (what comes after it meets the graph it leaves, and is asked
    // once it was applied): a server frame's large values are built while
    // the frames before it wait or are applied, not once it is the next (a
    // frame then applied at most one server frame of large values in two).
    void AskAhead();
    // FReadyItems from FAskReady on, and FDeferred from FAskDeferred on,
    // were not looked at by AskAhead.
    std::size_t FAskReady = 0;
    std::size_t FAskDeferred = 0;
    // Asks OnTarget once what Item sets, and OnPrepare to build it where it
    // is one to build (Holder keeps its bytes; null: they are copied).
    // Answers whether it sets a value (not the graph).
    bool Ask(TKDeferred& Item, const std::uint8_t* Bytes, std::shared_ptr<const void> Holder);
    // An item of FReadyItems: its bytes, and what holds them.
    const std::uint8_t* ReadyBytes(const TKDeferred& Item) const;
    std::shared_ptr<const void> ReadyHolder(const TKDeferred& Item) const;
    // The flushed server frames not applied whole yet.
    std::size_t FFramesWaiting = 0;
    // Whether server frames that overlap are applied together.
    TKCatchUp FCatchUp;
    // Hands a payload to OnReceive; Holder keeps its bytes (null: none).
    void HandOut(std::int32_t Machine, const std::uint8_t* Payload, std::int32_t Size,
                 std::shared_ptr<const void> Holder, std::shared_ptr<TKNetwork::TKPrepared> Prepared);
    // The payload bytes of FReadyItems not handed out yet.
    std::size_t FReadyLeft = 0;
    // The payload bytes of FDeferred not handed out yet, and of its flushed part.
    std::size_t FDeferredLeft = 0;
    std::size_t FFlushedBytes = 0;
    // Counts every payload deferred so far as flushed.
    void MarkFlushed();
    // Moves the flushed payloads of FDeferred into the empty FReady.
    void TakeFlushed();
};

}  // namespace zarn
