// Fuzz target: the cluster's frame parser on a TCP byte stream.
//
// The bytes are parsed once as one chunk, once cut in two at a place the
// input chooses, and once so cut into blocks of whole frames by the frame
// assembler; all must report the same frames and payloads in the same order
// (a frame split across chunks is taken exactly once, after its last byte),
// never consume more than they were given, and drop the tail after a corrupt
// or refused frame. The recorder refuses ping frames and key frames
// whose first byte is odd, as a side that waits for a peer's proof does. An
// assembler within a small room gives the same frames up to the one it had
// no room for, and never holds more.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "cluster/Frames.h"
#include "core/runtime/Log.h"

namespace {

using zarn::fuzz::Check;

class TKRecorder : public zarn::IKFrameSink {
public:
    // Ids are left out: the id of a frame whose payload is still missing is
    // taken again when the frame is complete.
    void FrameMachineID(std::int32_t) override {}
    void FrameTaken(std::int32_t Size, std::int32_t Sequence) override {
        Check(Size >= zarn::KFrameOverhead, "a frame shorter than its header");
        Events.push_back("frame " + std::to_string(Size) + " " + std::to_string(Sequence));
    }
    void FrameData(std::int32_t, const std::uint8_t* Payload, std::int32_t Size) override {
        Check(Size > 0, "an empty data payload");
        Events.push_back("data " +
                         std::string(reinterpret_cast<const char*>(Payload), static_cast<std::size_t>(Size)));
    }
    void FrameFlush(std::int32_t) override { Events.push_back("flush"); }
    bool FrameAllowed(std::int32_t Kind) override { return Kind != zarn::KFramePing; }
    bool FrameKey(const std::uint8_t* Payload, std::int32_t Size) override {
        Check(Size > 0, "an empty key payload");
        Events.push_back("key " +
                         std::string(reinterpret_cast<const char*>(Payload), static_cast<std::size_t>(Size)));
        return Payload[0] % 2 == 0;
    }

    std::vector<std::string> Events;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace zarn;
    static const bool logReady = [] {
        EnsureLog();
        GLog->Flush();  // delivered at once from here on, not queued without end
        return true;
    }();
    (void)logReady;

    TKRecorder whole;
    std::string wholeTail;
    const TKFrameParse parse = ParseFrameChunk(whole, 1, wholeTail, Data, Size);
    Check(parse.Consumed <= Size, "consumed more than it was given");
    const bool broken = parse.Corrupt || parse.Refused;
    Check(!broken || wholeTail.empty(), "a corrupt or refused stream kept its tail");
    Check(broken || parse.Consumed + wholeTail.size() == Size, "bytes lost between frames and tail");

    const std::size_t cut = Size == 0 ? 0 : (static_cast<std::size_t>(Data[0]) * 31 + Size / 3) % (Size + 1);
    TKRecorder split;
    std::string splitTail;
    const TKFrameParse first = ParseFrameChunk(split, 1, splitTail, Data, cut);
    if (!first.Corrupt && !first.Refused) ParseFrameChunk(split, 1, splitTail, Data + cut, Size - cut);
    Check(split.Events == whole.Events, "a cut changed the frames");
    Check(splitTail == wholeTail, "a cut changed the tail");

    // Read beside the frame: the same pieces cut into blocks of whole frames
    // (a low bound gives every frame above 64 bytes a block of its own),
    // parsed block by block, give the same frames, stop where the stream
    // breaks and keep the same tail.
    TKFrameAssembler assembler(64);
    assembler.Feed(Data, cut);
    assembler.Feed(Data + cut, Size - cut);
    assembler.EndRun();
    TKRecorder beside;
    bool stopped = false;
    for (const auto& block : assembler.Blocks) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.Bytes->data());
        const TKFrameParse part = ParseFrameStream(beside, 1, bytes, block.Bytes->size());
        if (part.Corrupt || part.Refused) {
            stopped = true;
            break;
        }
        Check(part.Consumed == block.Bytes->size(), "a block held part of a frame");
        Check(!block.Whole || block.Bytes->size() > 64, "a small frame in a block of its own");
    }
    Check(beside.Events == whole.Events, "reading beside changed the frames");
    Check(stopped == broken, "reading beside changed where the stream breaks");
    if (!broken) Check(assembler.TakeRest() == wholeTail, "reading beside changed the tail");

    // Within a room of 2 KiB for the frame in progress: the same frames up to
    // the one that found no room, never more held than the room, and all of
    // it given back.
    TKFrameRoom room(2048);
    {
        TKFrameAssembler bounded(64, &room);
        bounded.Feed(Data, cut);
        Check(room.Held() <= room.Limit, "a frame in progress held more than its room");
        bounded.Feed(Data + cut, Size - cut);
        Check(room.Held() <= room.Limit, "a frame in progress held more than its room");
        bounded.EndRun();
        TKRecorder within;
        for (const auto& block : bounded.Blocks) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.Bytes->data());
            const TKFrameParse part = ParseFrameStream(within, 1, bytes, block.Bytes->size());
            if (part.Corrupt || part.Refused) break;
        }
        if (bounded.NoRoom()) {
            Check(within.Events.size() <= whole.Events.size() &&
                      std::equal(within.Events.begin(), within.Events.end(), whole.Events.begin()),
                  "a frame without room changed the frames before it");
        } else {
            Check(within.Events == whole.Events, "a room that sufficed changed the frames");
        }
    }
    Check(room.Held() == 0, "an assembler kept its room");
    return 0;
}
