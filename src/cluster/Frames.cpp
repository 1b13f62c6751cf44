#include "cluster/Frames.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/network/NetworkSystem.h"
#include "core/runtime/Log.h"
#include "utils/MemoryAccount.h"

namespace zarn {

namespace {

void PutInt(std::string& Block, std::size_t Offset, std::int32_t Value) {
    const auto bits = static_cast<std::uint32_t>(Value);
    for (int i = 0; i < 4; ++i) Block[Offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// What an emptied tail may keep of its storage.
constexpr std::size_t KTailKeep = 256 * 1024;

// Gives Text storage for exactly Room bytes (a reserve on storage that held
// less may round up to twice that instead, past a frame's end).
void GrowTo(std::string& Text, std::size_t Room) {
    std::string grown;
    grown.reserve(Room);
    grown.append(Text);
    Text.swap(grown);
}

}  // namespace

TKFrameRoom::TKShare& TKFrameRoom::TKShare::operator=(TKShare&& Other) noexcept {
    if (this != &Other) {
        Set(0);
        FRoom = Other.FRoom;
        FHeld = std::exchange(Other.FHeld, 0);
    }
    return *this;
}

bool TKFrameRoom::TKShare::Grow(std::size_t Bytes) {
    if (!FRoom || Bytes <= FHeld) {
        Set(Bytes);
        return true;
    }
    const std::size_t more = Bytes - FHeld;
    std::size_t held = FRoom->FHeld.load(std::memory_order_relaxed);
    do {
        if (held + more > FRoom->Limit || held + more < held) return false;
    } while (!FRoom->FHeld.compare_exchange_weak(held, held + more, std::memory_order_relaxed));
    // The room's bytes are the program's too: its memory account has the last word.
    if (!TKMemoryAccount::Program().Take(more)) {
        FRoom->FHeld.fetch_sub(more, std::memory_order_relaxed);
        return false;
    }
    FHeld = Bytes;
    return true;
}

void TKFrameRoom::TKShare::Set(std::size_t Bytes) {
    if (FRoom) {
        if (Bytes >= FHeld) {
            FRoom->FHeld.fetch_add(Bytes - FHeld, std::memory_order_relaxed);
            TKMemoryAccount::Program().Force(Bytes - FHeld);
        } else {
            FRoom->FHeld.fetch_sub(FHeld - Bytes, std::memory_order_relaxed);
            TKMemoryAccount::Program().Give(FHeld - Bytes);
        }
    }
    FHeld = Bytes;
}

TKFrameRoom& ClusterFrameRoom() {
    static TKFrameRoom room(KFrameRoomLimit);
    return room;
}

std::size_t FrameRoomFor(std::size_t Capacity, std::size_t Needed, std::size_t Bound) {
    const std::size_t doubled = Capacity > SIZE_MAX / 4 ? SIZE_MAX / 2 : Capacity * 2;
    // Where the next doubling would pass the end anyway, the end at once.
    return std::max(Needed, doubled * 2 > Bound ? Bound : doubled);
}

void ReportFragment(std::int32_t Machine) {
    if (ClusterLogs(cmnllFull))
        ProgramLog().DebugFmt("Network detected fragmented TCP block from machine %d (no problem)", Machine);
}

std::size_t StringHeapBytes(const std::string& Text) {
    return Text.capacity() > std::string().capacity() ? Text.capacity() : 0;
}

std::string BuildFrame(std::int32_t MachineID, std::int32_t Sequence, std::int32_t Kind, const void* Payload,
                       std::int32_t Size) {
    std::string block;
    BuildFrameInto(block, MachineID, Sequence, Kind, Payload, Size);
    return block;
}

void BuildFrameInto(std::string& Block, std::int32_t MachineID, std::int32_t Sequence, std::int32_t Kind,
                    const void* Payload, std::int32_t Size) {
    Block.clear();
    AppendFrame(Block, MachineID, Sequence, Kind, Payload, Size);
}

void AppendFrame(std::string& Block, std::int32_t MachineID, std::int32_t Sequence, std::int32_t Kind,
                 const void* Payload, std::int32_t Size) {
    if (Size < 0 || !Payload) Size = 0;
    const std::size_t at = Block.size();
    Block.resize(at + static_cast<std::size_t>(Size) + KFrameOverhead, '\0');
    PutInt(Block, at, KFrameMagic);
    PutInt(Block, at + 4, MachineID);
    PutInt(Block, at + 8, Sequence);
    PutInt(Block, at + 12, Kind);
    PutInt(Block, at + 16, Size);
    if (Size > 0) std::memcpy(Block.data() + at + 20, Payload, static_cast<std::size_t>(Size));
}

TKFrameParse ParseFrameStream(IKFrameSink& Sink, std::int32_t Machine, const std::uint8_t* Data,
                              std::size_t Length, bool FirstFragmentLogged) {
    TKFrameParse result;
    while (Length - result.Consumed >= static_cast<std::size_t>(KFrameOverhead)) {
        const std::uint8_t* frame = Data + result.Consumed;
        const std::size_t remaining = Length - result.Consumed;
        if (ReadInt32LE(frame) != KFrameMagic) {
            if (ClusterLogs(cmnllConnection))
                ProgramLog().WarningFmt("Network detected corrupt data from machine %d (big problem)",
                                        Machine);
            result.Corrupt = true;
            return result;
        }
        const std::int32_t payloadLength = ReadInt32LE(frame + 16);
        // A negative length can never be completed, and one above the bound
        // would hold every byte that follows: the stream is as broken as
        // after a wrong magic number.
        if (payloadLength < 0) {
            if (ClusterLogs(cmnllConnection))
                ProgramLog().WarningFmt("Network detected corrupt data from machine %d (big problem)",
                                        Machine);
            result.Corrupt = true;
            return result;
        }
        if (payloadLength > KFrameMaxPayload) {
            if (ClusterLogs(cmnllConnection))
                ProgramLog().WarningFmt(
                    "Network detected a frame of %d bytes from machine %d, above the limit of "
                    "%d (connection closed)",
                    payloadLength, Machine, KFrameMaxPayload);
            result.Corrupt = true;
            return result;
        }
        // A frame is looked at only once it is whole: its machine id, its
        // admission and its warnings count once, however many pieces it
        // came in.
        const std::size_t frameSize = static_cast<std::size_t>(payloadLength) + KFrameOverhead;
        if (frameSize > remaining) {
            const bool logged = FirstFragmentLogged && result.Consumed == 0;
            if (!logged) ReportFragment(Machine);
            return result;
        }
        if (!Sink.FrameBudgetLeft()) return result;
        const std::int32_t kind = ReadInt32LE(frame + 12);
        if (!Sink.FrameAllowed(kind)) {
            result.Refused = true;
            return result;
        }
        const std::int32_t id = ReadInt32LE(frame + 4);
        if (id < KFrameAllMachines) {
            if (id <= KFrameMaxClientID)
                Sink.FrameMachineID(id);
            else if (ClusterLogs(cmnllConnection))
                ProgramLog().WarningFmt("Network received corrupt machine id %d", id);
        }
        const std::int32_t sequence = ReadInt32LE(frame + 8);
        Sink.FrameTaken(static_cast<std::int32_t>(frameSize), sequence);
        if (payloadLength > 0) {
            if (kind == KFrameData) {
                const std::uint8_t* payload = frame + 20;
                if (payloadLength >= 4) {
                    const std::int32_t command = ReadInt32LE(payload);
                    if (command == 7 && Sink.FrameCommandLogged(command))
                        ProgramLog().MessageFmt("Network received request dump message from machine %d",
                                                Machine);
                    if (command == 8 && Sink.FrameCommandLogged(command))
                        ProgramLog().Message("Network received clear graph message");
                }
                Sink.FrameData(Machine, payload, payloadLength);
            } else if (kind == KFrameKey && !Sink.FrameKey(frame + 20, payloadLength)) {
                result.Consumed += frameSize;
                result.Refused = true;
                return result;
            }
        } else if (kind == KFrameFlush) {
            if (ClusterLogs(cmnllFull))
                ProgramLog().MessageFmt("Network received flush message from machine %d", Machine);
            Sink.FrameFlush(Machine);
        } else if (kind == KFramePing) {
            if (ClusterLogs(cmnllFull))
                ProgramLog().MessageFmt("Network received ping message from machine %d", Machine);
        } else if (ClusterLogs(cmnllFull)) {
            ProgramLog().WarningFmt("Network detected unknown message from machine %d (no problem)", Machine);
        }
        result.Consumed += frameSize;
    }
    return result;
}

TKFrameParse ParseFrameChunk(IKFrameSink& Sink, std::int32_t Machine, std::string& Tail, const void* Chunk,
                             std::size_t Length, TKFrameRoom::TKShare* Share) {
    const auto* bytes = static_cast<const std::uint8_t*>(Chunk);
    TKFrameParse parse;
    // Storage for Needed bytes of the tail, grown with what came (up to the
    // end of the frame it begins with and a piece more), within the share.
    auto makeRoom = [&](std::size_t Needed, const std::uint8_t* Head, std::size_t HeadLength) {
        if (Needed <= Tail.capacity()) return true;
        std::size_t bound = Needed;
        if (HeadLength >= static_cast<std::size_t>(KFrameOverhead)) {
            const std::int32_t length = ReadInt32LE(Head + 16);
            if (length >= 0 && length <= KFrameMaxPayload)
                bound = static_cast<std::size_t>(length) + KFrameOverhead + KTailKeep;
        }
        const std::size_t room = FrameRoomFor(Tail.capacity(), Needed, std::max(bound, KTailKeep));
        if (Share && !Share->Grow(room)) return false;
        GrowTo(Tail, room);
        if (Share) Share->Set(StringHeapBytes(Tail));
        return true;
    };
    if (Tail.empty()) {
        // The usual case: whole frames, parsed where they lie.
        if (Length == 0) return parse;
        parse = ParseFrameStream(Sink, Machine, bytes, Length);
        if (!parse.Corrupt && !parse.Refused) {
            const std::size_t rest = Length - parse.Consumed;
            if (makeRoom(rest, bytes + parse.Consumed, rest))
                Tail.assign(reinterpret_cast<const char*>(bytes) + parse.Consumed, rest);
            else
                parse.Refused = parse.NoRoom = true;
        }
    } else {
        // A tail that holds a whole header held it at the last parse too: a
        // fragment at its start was reported then (a parse stops for its
        // budget only at a whole frame).
        const bool logged = Tail.size() >= static_cast<std::size_t>(KFrameOverhead);
        if (Length > 0) {
            if (makeRoom(Tail.size() + Length, reinterpret_cast<const std::uint8_t*>(Tail.data()),
                         Tail.size()))
                Tail.append(reinterpret_cast<const char*>(bytes), Length);
            else
                parse.Refused = parse.NoRoom = true;
        }
        if (!parse.NoRoom) {
            parse = ParseFrameStream(Sink, Machine, reinterpret_cast<const std::uint8_t*>(Tail.data()),
                                     Tail.size(), logged);
            if (!parse.Corrupt && !parse.Refused) Tail.erase(0, parse.Consumed);
        }
    }
    if (parse.Corrupt || parse.Refused) Tail.clear();
    // Pieces of a large frame grew the tail: its storage goes once it is empty.
    if (Tail.empty() && Tail.capacity() > KTailKeep) Sink.FrameRelease(std::exchange(Tail, std::string()));
    if (Share) Share->Set(StringHeapBytes(Tail));
    return parse;
}

std::size_t PendingFrameSize(const std::string& Tail) {
    if (Tail.size() < static_cast<std::size_t>(KFrameOverhead)) return 0;
    const std::int32_t length = ReadInt32LE(reinterpret_cast<const std::uint8_t*>(Tail.data()) + 16);
    return length < 0 ? 0 : static_cast<std::size_t>(length) + KFrameOverhead;
}

bool FrameSequenceAt(const void* Data, std::size_t Length, std::int32_t& Sequence) {
    if (Length < static_cast<std::size_t>(KFrameOverhead)) return false;
    Sequence = ReadInt32LE(static_cast<const std::uint8_t*>(Data) + 8);
    return true;
}

bool TKFrameAssembler::PendingSequence(std::int32_t& Sequence) const {
    return FSize != 0 && FrameSequenceAt(FPartial.data(), FPartial.size(), Sequence);
}

void TKFrameAssembler::Feed(const void* Data, std::size_t Length) {
    const char* bytes = static_cast<const char*>(Data);
    while (Length > 0 && !FCorrupt) {
        if (FSize == 0) {
            // The header first: the frame's size decides where it goes.
            const std::size_t take =
                std::min(Length, static_cast<std::size_t>(KFrameOverhead) - FPartial.size());
            FPartial.append(bytes, take);
            bytes += take;
            Length -= take;
            if (FPartial.size() < static_cast<std::size_t>(KFrameOverhead)) break;
            const auto* header = reinterpret_cast<const std::uint8_t*>(FPartial.data());
            const std::int32_t length = ReadInt32LE(header + 16);
            if (ReadInt32LE(header) != KFrameMagic || length < 0 || length > KFrameMaxPayload) {
                FRun += FPartial;
                FPartial.clear();
                FCorrupt = true;
                EndRun();
                return;
            }
            FSize = static_cast<std::size_t>(length) + KFrameOverhead;
            FWhole = FSize > FWholeAbove;
        }
        const std::size_t take = std::min(Length, FSize - FPartial.size());
        const std::size_t need = FPartial.size() + take;
        if (need > FPartial.capacity()) {
            // Room as the frame's bytes come: a header alone makes none
            // beyond KRoomAtOnce.
            const std::size_t room =
                FSize <= KRoomAtOnce ? FSize : FrameRoomFor(FPartial.capacity(), need, FSize);
            // Kept storage where the room has place for all of it (it may
            // be up to twice the frame), else storage of the frame's size.
            const bool pooled = FPool && FSize <= KRoomAtOnce;
            std::string kept = pooled ? FPool->Take(room) : std::string();
            // Storage made for the pool is of a whole number of its grains:
            // a frame a little larger than the one before takes it again
            // (made for each frame's exact size, the storage kept was too
            // small for the next frames of a spread whose text grew by a few
            // bytes, and every such frame made its own).
            const std::size_t grain = TKBlockPool::KGrain;
            const std::size_t made = pooled ? (room + grain - 1) / grain * grain : room;
            if (kept.capacity() >= room && FShare.Grow(kept.capacity())) {
                kept.append(FPartial);
                FPartial.swap(kept);
            } else if (FShare.Grow(made)) {
                GrowTo(FPartial, made);
            } else {
                FNoRoom = FCorrupt = true;
                std::string().swap(FPartial);
                CountPartial();
                EndRun();
                return;
            }
            CountPartial();
        }
        FPartial.append(bytes, take);
        bytes += take;
        Length -= take;
        if (FPartial.size() == FSize) Complete();
    }
    // What is left of the frame in progress comes in a later piece.
    if (!FPartial.empty()) FSpans = true;
}

void TKFrameAssembler::Complete() {
    const std::size_t fragments = FSpans && !FReported ? 1 : 0;
    if (FWhole) {
        // The runs before it go first.
        EndRun();
        Push(std::exchange(FPartial, std::string()), true, fragments);
        CountPartial();
    } else {
        if (!FRun.empty() && FRun.size() + FPartial.size() > KRunBytes) EndRun();
        FRun += FPartial;
        FRunFragments += fragments;
        FPartial.clear();
    }
    FSize = 0;
    FWhole = FSpans = FReported = false;
}

void TKFrameAssembler::EndRun() {
    if (FRun.empty()) return;
    Push(std::exchange(FRun, std::string()), false, std::exchange(FRunFragments, 0));
}

void TKFrameAssembler::Push(std::string&& Bytes, bool Whole, std::size_t Fragments) {
    BlockBytes += Bytes.size();
    auto block = Whole && FPool ? FPool->Share(std::move(Bytes)) : std::make_shared<const std::string>(std::move(Bytes));
    Blocks.push_back(TKBlock{std::move(block), Whole, Fragments});
}

std::string TKBlockPool::Take(std::size_t Size) {
    std::string taken;
    FKept.Take(Size, taken);
    return taken;
}

std::shared_ptr<const std::string> TKBlockPool::Share(std::string&& Bytes) {
    return std::shared_ptr<const std::string>(new std::string(std::move(Bytes)),
                                              [pool = shared_from_this()](const std::string* Block) {
                                                  auto* owned = const_cast<std::string*>(Block);
                                                  pool->FKept.Give(*owned);
                                                  delete owned;
                                              });
}

void TKFrameAssembler::Restart() {
    EndRun();
    // Its storage goes with the assembler's owner (a thread beside the frame).
    std::string().swap(FPartial);
    CountPartial();
    FSize = 0;
    FWhole = FSpans = FReported = false;
}

std::string TKFrameAssembler::TakeRest() {
    std::string rest = std::exchange(FPartial, std::string());
    Restart();
    return rest;
}

}  // namespace zarn
