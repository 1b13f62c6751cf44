// The cluster's frames. Every integer is 32-bit little-endian:
//   Magic 1234567890 | MachineID | Sequence | Kind | PayloadLength | Payload | zero trailer
// so a frame is PayloadLength + 24 bytes. MachineID 9999 addresses every
// machine, 1..100 one machine; a client's frames carry its own id. Frames
// follow each other directly in a TCP stream; a UDP datagram holds one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace zarn {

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
};

// Splits Data into frames for Sink: stops at fewer than 24 bytes, at a wrong
// magic number or a declared payload length outside 0..KFrameMaxPayload (both
// Corrupt), at a frame not yet complete, when the sink's budget is spent, or
// at a frame the sink refuses (Refused). Writes the cluster's log lines
// (warnings from cmnllConnection, flush and ping from cmnllFull, the request
// dump and clear graph messages always, as the sink allows). Machine names
// the sender in them. FirstFragmentLogged: the frame at the start of Data was
// already reported as a fragment (it is not reported again).
TKFrameParse ParseFrameStream(IKFrameSink& Sink, std::int32_t Machine, const std::uint8_t* Data, std::size_t Length,
                              bool FirstFragmentLogged = false);

// One chunk of a byte stream: appended to Tail (what earlier chunks left
// unparsed), the whole parsed, the unparsed rest kept as the new tail; an
// empty chunk parses what the tail holds. A frame that arrives in many pieces
// is reported as a fragment once, not once a piece. After a wrong magic
// number or a refused frame the tail is dropped: that stream cannot be
// resynchronised. A tail emptied after a large frame gives its storage back.
TKFrameParse ParseFrameChunk(IKFrameSink& Sink, std::int32_t Machine, std::string& Tail, const void* Chunk,
                             std::size_t Length);

// The size of the frame Tail begins with once its header is there (24
// bytes), header and trailer included; 0 before.
std::size_t PendingFrameSize(const std::string& Tail);

// Cuts a byte stream into whole frames for a reader beside the frame, so that
// the frame that parses them never copies a large frame nor grows storage
// for it: a frame of more than WholeAbove bytes becomes a block of its own,
// its storage made once to its size when its header is there and filled as
// its pieces come; smaller frames are gathered, in stream order, into runs of
// about KRunBytes. A wrong magic number or a declared length outside
// 0..KFrameMaxPayload ends the stream: the last run ends with the bad header,
// so that the parse of that run reports it as ParseFrameStream does, and
// nothing more is taken.
class TKFrameAssembler {
public:
    struct TKBlock {
        std::shared_ptr<const std::string> Bytes;
        bool Whole = false;         // one frame of more than WholeAbove bytes
        std::size_t Fragments = 0;  // its frames that came in more than one piece
    };
    static constexpr std::size_t KRunBytes = 256 * 1024;

    explicit TKFrameAssembler(std::size_t WholeAbove) : FWholeAbove(WholeAbove) {}
    // The next piece of the stream.
    void Feed(const void* Data, std::size_t Length);
    // The frame in progress was already reported as a fragment: it does not
    // count in its block's Fragments.
    void MarkReported() { FReported = true; }
    // Ends the open run: its frames become a block.
    void EndRun();
    // A new stream (a new connection): the frame in progress is dropped; the
    // blocks made stay.
    void Restart();
    // The blocks made so far, in stream order, and their bytes.
    std::deque<TKBlock> Blocks;
    std::size_t BlockBytes = 0;
    bool Corrupt() const { return FCorrupt; }
    // A frame of more than WholeAbove bytes is in progress.
    bool InWhole() const { return FWhole; }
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
};

}  // namespace zarn
