// The cluster's frames. Every integer is 32-bit little-endian:
//   Magic 1234567890 | MachineID | Sequence | Kind | PayloadLength | Payload | zero trailer
// so a frame is PayloadLength + 24 bytes. MachineID 9999 addresses every
// machine, 1..100 one machine; a client's frames carry its own id. Frames
// follow each other directly in a TCP stream; a UDP datagram holds one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "cluster/KeptStorage.h"

namespace zarn {

// A little-endian 32-bit integer at Data (frames and the packets they carry).
inline std::int32_t ReadInt32LE(const void* Data) {
    const auto* bytes = static_cast<const std::uint8_t*>(Data);
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
}

constexpr std::int32_t KFrameMagic = 1234567890;
constexpr std::int32_t KFrameData = 0x5123;
constexpr std::int32_t KFrameFlush = 0x6123;
constexpr std::int32_t KFramePing = 0x7123;
// The shared key's challenge (see KeyProof.h); only peers with a key send it.
constexpr std::int32_t KFrameKey = 0x8123;
constexpr std::int32_t KFrameOverhead = 24;  // header and trailer
constexpr std::int32_t KFrameAllMachines = 9999;
constexpr std::int32_t KFrameMaxClientID = 100;
constexpr std::int32_t KFrameMaxDatagram = 1400;  // larger frames never go by UDP
// The largest payload a frame may declare. A header is read before its
// payload arrives, so without a bound a peer that declares 2 GB makes the
// receiver keep every byte that follows; such a stream is treated as corrupt
// and its connection closed. Senders never build larger frames.
constexpr std::int32_t KFrameMaxPayload = 64 * 1024 * 1024;

// What the connections of one side of the cluster set aside, together, for
// frames still arriving. Room for a frame is made as its bytes come, never
// when its header declares it (a 24-byte header may declare 64 MiB), and a
// growth that would take the total past the limit is refused: the stream
// that asked for it is dropped. So peers that each send all but the last
// byte of a large frame cannot, together, take more than the limit.
class TKFrameRoom {
public:
    explicit TKFrameRoom(std::size_t ALimit) : Limit(ALimit) {}
    TKFrameRoom(const TKFrameRoom&) = delete;
    TKFrameRoom& operator=(const TKFrameRoom&) = delete;
    const std::size_t Limit;
    // What all shares hold now.
    std::size_t Held() const { return FHeld.load(std::memory_order_relaxed); }

    // One stream's part of the room (used by one thread at a time; the room
    // itself is shared by threads). No room: no bound, nothing counted.
    class TKShare {
    public:
        explicit TKShare(TKFrameRoom* ARoom = nullptr) : FRoom(ARoom) {}
        ~TKShare() { Set(0); }
        TKShare(const TKShare&) = delete;
        TKShare& operator=(const TKShare&) = delete;
        TKShare(TKShare&& Other) noexcept : FRoom(Other.FRoom), FHeld(Other.FHeld) { Other.FHeld = 0; }
        TKShare& operator=(TKShare&& Other) noexcept;
        // This share holds Bytes from now on, unless that grows the room's
        // total past its limit: false then, and nothing changes.
        bool Grow(std::size_t Bytes);
        // This share holds Bytes, whatever the limit (storage given back, or
        // made already).
        void Set(std::size_t Bytes);
        std::size_t Held() const { return FHeld; }
        TKFrameRoom* Room() const { return FRoom; }

    private:
        TKFrameRoom* FRoom;
        std::size_t FHeld = 0;
    };

private:
    std::atomic<std::size_t> FHeld{0};
};

// What a cluster server's connections (or a client's stream) set aside for
// frames still arriving, together: room for two of the largest frames and
// some over, so that one peer sending a frame of the largest size is never
// refused for another's.
constexpr std::size_t KFrameRoomLimit = std::size_t{160} << 20;
// The room of this process's cluster side, of KFrameRoomLimit.
TKFrameRoom& ClusterFrameRoom();

// The storage a stream holding Capacity bytes for a frame in progress grows to
// for Needed bytes: twice what it had (so a growing frame allocates about
// twice its size in all, and holds at most twice what came), the frame's end
// (Bound) once the doubling after would pass it, and at least Needed.
std::size_t FrameRoomFor(std::size_t Capacity, std::size_t Needed, std::size_t Bound);
// The heap storage Text holds (none for a short text kept inside it).
std::size_t StringHeapBytes(const std::string& Text);

// A frame from Machine came in more than one piece: routine on a stream,
// so a debug line at the full log level only (a client of a server sending
// large values met it with every server frame).
void ReportFragment(std::int32_t Machine);

// One frame in one block.
std::string BuildFrame(std::int32_t MachineID, std::int32_t Sequence, std::int32_t Kind, const void* Payload,
                       std::int32_t Size);
// Appends one frame to Block.
void AppendFrame(std::string& Block, std::int32_t MachineID, std::int32_t Sequence, std::int32_t Kind,
                 const void* Payload, std::int32_t Size);
// The same into Block, whose storage is reused from frame to frame.
void BuildFrameInto(std::string& Block, std::int32_t MachineID, std::int32_t Sequence, std::int32_t Kind,
                    const void* Payload, std::int32_t Size);

// What a frame parse reports, in stream order.
class IKFrameSink {
public:
    virtual ~IKFrameSink() = default;
    // A frame whose MachineID is 100 or below (how a client learns its id).
    virtual void FrameMachineID(std::int32_t ID) = 0;
    // A whole frame of Size bytes was taken, with its Sequence.
    virtual void FrameTaken(std::int32_t Size, std::int32_t Sequence) = 0;
    // The payload of a data frame (only valid during the call).
    virtual void FrameData(std::int32_t Machine, const std::uint8_t* Payload, std::int32_t Size) = 0;
    virtual void FrameFlush(std::int32_t Machine) = 0;
    // Asked for every frame before anything else of it is used: false
    // refuses the frame and the rest of the stream (the sink says why).
    virtual bool FrameAllowed(std::int32_t /*Kind*/) { return true; }
    // The payload of a key frame; false refuses the stream as above.
    virtual bool FrameKey(const std::uint8_t* /*Payload*/, std::int32_t /*Size*/) { return true; }
    // Asked before each whole frame is taken: false ends the parse there,
    // the frame and the rest left for a later one (the sink's work budget).
    virtual bool FrameBudgetLeft() { return true; }
    // Whether the message naming a request dump (7) or a clear graph (8) is
    // logged for this payload; a sink logs each once per poll of a peer.
    virtual bool FrameCommandLogged(std::int32_t /*Command*/) { return true; }
    // Takes the storage of a tail that grew for a large frame and is empty
    // again; the default frees it at once.
    virtual void FrameRelease(std::string&& /*Storage*/) {}
};

struct TKFrameParse {
    std::size_t Consumed = 0;  // bytes of whole frames taken from the front
    bool Corrupt = false;      // parsing stopped at a wrong magic number
    bool Refused = false;      // the sink refused a frame
    bool NoRoom = false;       // the frame in progress found no room (Refused too)
};

// Splits Data into frames for Sink: stops at fewer than 24 bytes, at a wrong
// magic number or a declared payload length outside 0..KFrameMaxPayload (both
// Corrupt), at a frame not yet complete, when the sink's budget is spent, or
// at a frame the sink refuses (Refused). Writes the cluster's log lines
// (warnings from cmnllConnection, flush and ping from cmnllFull, the request
// dump and clear graph messages always, as the sink allows). Machine names
// the sender in them. FirstFragmentLogged: the frame at the start of Data was
// already reported as a fragment (it is not reported again).
TKFrameParse ParseFrameStream(IKFrameSink& Sink, std::int32_t Machine, const std::uint8_t* Data,
                              std::size_t Length, bool FirstFragmentLogged = false);

// One chunk of a byte stream: appended to Tail (what earlier chunks left
// unparsed), the whole parsed, the unparsed rest kept as the new tail; an
// empty chunk parses what the tail holds. A frame that arrives in many pieces
// is reported as a fragment once, not once a piece. After a wrong magic
// number or a refused frame the tail is dropped: that stream cannot be
// resynchronised. A tail emptied after a large frame gives its storage back.
// The tail's storage grows with what came (FrameRoomFor), counted in Share
// when there is one: a growth the share's room refuses ends the stream as a
// refused frame does (NoRoom), and the tail is dropped.
TKFrameParse ParseFrameChunk(IKFrameSink& Sink, std::int32_t Machine, std::string& Tail, const void* Chunk,
                             std::size_t Length, TKFrameRoom::TKShare* Share = nullptr);

// The size of the frame Tail begins with once its header is there (24
// bytes), header and trailer included; 0 before.
std::size_t PendingFrameSize(const std::string& Tail);
// The sequence of the frame Data begins with, when its header is there.
bool FrameSequenceAt(const void* Data, std::size_t Length, std::int32_t& Sequence);
// Whether sequence A was built before B (the counter wraps).
inline bool SequenceBefore(std::int32_t A, std::int32_t B) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(A) - static_cast<std::uint32_t>(B)) < 0;
}

// The blocks of large frames made from kept storage (TKKeptStorage), given
// back to it once their last holder lets them go: a client's reader copies
// each frame of a spread its server changes every frame into storage whose
// pages are there already. Any thread.
class TKBlockPool : public std::enable_shared_from_this<TKBlockPool> {
public:
    static constexpr std::size_t KKeepBytes = std::size_t{16} << 20;
    // The storage made for its blocks is a multiple of this.
    static constexpr std::size_t KGrain = std::size_t{64} << 10;
    // Empty storage for Size bytes at least and less than twice that: kept
    // storage where some fits, else none (the caller makes its own).
    std::string Take(std::size_t Size);
    // A block holding Bytes whose storage comes back here once its last
    // holder lets it go.
    std::shared_ptr<const std::string> Share(std::string&& Bytes);
    // The storage kept now (tests).
    std::size_t KeptBytes() const { return FKept.KeptBytes(); }

private:
    TKKeptStorage<std::string> FKept{KKeepBytes};
};

// Cuts a byte stream into whole frames for a reader beside the frame, so that
// the frame that parses them never copies a large frame nor grows storage
// for it: a frame of more than WholeAbove bytes becomes a block of its own,
// its storage made at once for a frame of up to KRoomAtOnce bytes, else
// growing with its pieces (FrameRoomFor, up to its size), counted in the
// room given; smaller frames are gathered, in stream order, into runs
// of about KRunBytes. A wrong magic number or a declared length outside
// 0..KFrameMaxPayload ends the stream: the last run ends with the bad header,
// so that the parse of that run reports it as ParseFrameStream does, and
// nothing more is taken. A growth the room refuses ends the stream as well
// (NoRoom): the blocks made before stay, the frame in progress goes.
class TKFrameAssembler {
public:
    // A frame of up to this size gets its storage once its header came:
    // storage grown by doubling copied a frame of a few hundred KB three
    // times and freed as many blocks, most of the reader's work (a client
    // given little processor time then read less than its server sent,
    // and was dropped). What a header alone can make it hold is this much.
    static constexpr std::size_t KRoomAtOnce = std::size_t{1} << 20;
    struct TKBlock {
        std::shared_ptr<const std::string> Bytes;
        bool Whole = false;         // one frame of more than WholeAbove bytes
        std::size_t Fragments = 0;  // its frames that came in more than one piece
        // The connection whose stream it was cut from (its reader's tag; a
        // block never holds frames of two connections).
        std::uint64_t Connection = 0;
    };
    static constexpr std::size_t KRunBytes = 256 * 1024;

    // Pool: where the storage of large frames comes from and goes back to
    // (null: made and freed for each).
    explicit TKFrameAssembler(std::size_t WholeAbove, TKFrameRoom* Room = nullptr,
                              std::shared_ptr<TKBlockPool> Pool = nullptr)
        : FWholeAbove(WholeAbove), FShare(Room), FPool(std::move(Pool)) {}
    // The next piece of the stream.
    void Feed(const void* Data, std::size_t Length);
    // The frame in progress was already reported as a fragment: it does not
    // count in its block's Fragments.
    void MarkReported() { FReported = true; }
    // Ends the open run: its frames become a block.
    void EndRun();
    // A new stream (a new connection): the frame in progress is dropped; the
    // open run ends, so that no block holds frames of both; the blocks made
    // stay.
    void Restart();
    // The blocks made so far, in stream order, and their bytes.
    std::deque<TKBlock> Blocks;
    std::size_t BlockBytes = 0;
    bool Corrupt() const { return FCorrupt; }
    bool NoRoom() const { return FNoRoom; }
    // The room the frame in progress holds.
    std::size_t RoomHeld() const { return FShare.Held(); }
    // A frame of more than WholeAbove bytes is in progress.
    bool InWhole() const { return FWhole; }
    // The sequence of the frame in progress, once its header is there.
    bool PendingSequence(std::int32_t& Sequence) const;
    // The bytes of the frame in progress (of WholeAbove bytes at most, not
    // yet whole), taken out.
    std::string TakeRest();

private:
    void Complete();
    void Push(std::string&& Bytes, bool Whole, std::size_t Fragments);
    const std::size_t FWholeAbove;
    std::string FPartial;   // the frame in progress
    std::size_t FSize = 0;  // its size once its header is there
    bool FWhole = false;
    bool FSpans = false;  // it began in an earlier piece
    bool FReported = false;
    std::string FRun;
    std::size_t FRunFragments = 0;
    bool FCorrupt = false;
    bool FNoRoom = false;
    TKFrameRoom::TKShare FShare;
    std::shared_ptr<TKBlockPool> FPool;
    // Counts FPartial's storage in the share.
    void CountPartial() { FShare.Set(StringHeapBytes(FPartial)); }
};

}  // namespace zarn
