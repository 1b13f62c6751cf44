#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../core/LogCapture.h"
#include "../../support/ThreadAllocations.h"
#include "cluster/Frames.h"
#include "core/network/NetworkSystem.h"

namespace zarn {
namespace {

std::string Bytes(std::initializer_list<int> Values) {
    std::string result;
    for (int value : Values) result.push_back(static_cast<char>(value));
    return result;
}

// Records what a parse reports.
class TKRecordingSink : public IKFrameSink {
public:
    void FrameMachineID(std::int32_t ID) override { IDs.push_back(ID); }
    void FrameTaken(std::int32_t Size, std::int32_t Sequence) override {
        Sizes.push_back(Size);
        Sequences.push_back(Sequence);
    }
    void FrameData(std::int32_t Machine, const std::uint8_t* Payload, std::int32_t Size) override {
        Machines.push_back(Machine);
        Events.emplace_back(reinterpret_cast<const char*>(Payload), static_cast<std::size_t>(Size));
    }
    void FrameFlush(std::int32_t) override { Events.emplace_back("<flush>"); }

    bool FrameBudgetLeft() override { return Budget < 0 || static_cast<std::int64_t>(Sizes.size()) < Budget; }

    std::vector<std::int32_t> IDs, Sizes, Sequences, Machines;
    std::vector<std::string> Events;
    std::int64_t Budget = -1;  // whole frames a parse may take; -1: any
};

TEST(FramesTest, FramesAreLaidOutByteForByte) {
    EXPECT_EQ(BuildFrame(KFrameAllMachines, 5, KFrameFlush, nullptr, 0),
              Bytes({0xD2, 0x02, 0x96, 0x49, 0x0F, 0x27, 0, 0, 0x05, 0, 0, 0, 0x23, 0x61, 0, 0,  //
                     0,    0,    0,    0,    0,    0,    0, 0}));
    const std::string requestDump = Bytes({7, 0, 0, 0});
    const std::string frame = BuildFrame(2, 0x01020304, KFrameData, requestDump.data(), 4);
    EXPECT_EQ(frame, Bytes({0xD2, 0x02, 0x96, 0x49, 2, 0, 0, 0, 4, 3, 2, 1, 0x23, 0x51, 0, 0,  //
                            4,    0,    0,    0,    7, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(FramesTest, NetworkSettingsStartAtTheirFirstEntries) {
    const TKNetworkSystem system;
    EXPECT_EQ(system.LogLevel, cmnllConnection);
    EXPECT_EQ(system.BroadcastMode, cmnllUDP);
    EXPECT_EQ(system.GraphRequestMode, cmnllOnEveryConnect);
}

class FrameParseTest : public testing::Test {
protected:
    void SetUp() override { EnsureNetworkSystem(); }
    void TearDown() override { GNetworkSystem->LogLevel = cmnllConnection; }

    TKLogCapture Log;
    TKRecordingSink Sink;
    std::string Tail;
};

TEST_F(FrameParseTest, StreamCutAtAnyByteDeliversEachPayloadOnce) {
    const std::string stream = BuildFrame(1, 0, KFrameData, "first", 5) +
                               BuildFrame(1, 1, KFrameData, "second!", 7) +
                               BuildFrame(9999, 2, KFrameFlush, nullptr, 0);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        TKRecordingSink sink;
        std::string tail;
        EXPECT_FALSE(ParseFrameChunk(sink, 1, tail, stream.data(), cut).Corrupt);
        EXPECT_FALSE(ParseFrameChunk(sink, 1, tail, stream.data() + cut, stream.size() - cut).Corrupt);
        EXPECT_EQ(sink.Events, (std::vector<std::string>{"first", "second!", "<flush>"}));
        EXPECT_EQ(sink.Sequences, (std::vector<std::int32_t>{0, 1, 2}));
        EXPECT_TRUE(tail.empty());
    }
}

TEST_F(FrameParseTest, Cases) {
    const std::string data = BuildFrame(3, 0, KFrameData, "abc", 3);
    struct {
        const char* Name;
        std::string Stream;
        std::vector<std::string> Events;
        std::size_t TailSize;
        bool Corrupt;
        std::string Warning;
    } cases[] = {
        {"23 bytes wait as the tail", data.substr(0, 23), {}, 23, false, ""},
        {"a fragment waits and is named",
         data + data.substr(0, 26),
         {"abc"},
         26,
         false,
         "Network detected fragmented TCP block from machine 7 (no problem)"},
        {"machine id 150 is processed and warned about",
         BuildFrame(150, 0, KFrameData, "x", 1),
         {"x"},
         0,
         false,
         "Network received corrupt machine id 150"},
        {"a wrong magic stops and drops the rest",
         data + "\x01\x02\x03\x04" + data.substr(4) + data,
         {"abc"},
         0,
         true,
         "Network detected corrupt data from machine 7 (big problem)"},
        {"a negative payload length is corrupt, not an endless loop",
         Bytes({0xD2, 0x02, 0x96, 0x49, 1,    0,    0,    0,    0, 0, 0, 0,
                0x23, 0x51, 0,    0,    0xE8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
         {},
         0,
         true,
         "Network detected corrupt data from machine 7 (big problem)"},
        {"a declared length of 2 GB is corrupt at once, not a tail that keeps every byte",
         data + Bytes({0xD2, 0x02, 0x96, 0x49, 1, 0, 0,    0,    0,    0,
                       0,    0,    0x23, 0x51, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}) +
             std::string(4000, 'p'),
         {"abc"},
         0,
         true,
         "Network detected a frame of 2147483647 bytes from machine 7, above the limit of 67108864 "
         "(connection "
         "closed)"},
        {"a payload of exactly the limit only waits",
         Bytes({0xD2, 0x02, 0x96, 0x49, 1, 0, 0, 0, 0, 0, 0, 0, 0x23, 0x51, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0}),
         {},
         24,
         false,
         "Network detected fragmented TCP block from machine 7 (no problem)"},
        {"data in frames of other kinds is skipped", BuildFrame(1, 0, KFramePing, "zz", 2), {}, 0, false, ""},
    };
    // A fragment is routine: a debug line of the full log level.
    GNetworkSystem->LogLevel = cmnllFull;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKRecordingSink sink;
        std::string tail;
        Log.Entries.clear();
        EXPECT_EQ(ParseFrameChunk(sink, 7, tail, c.Stream.data(), c.Stream.size()).Corrupt, c.Corrupt);
        EXPECT_EQ(sink.Events, c.Events);
        EXPECT_EQ(tail.size(), c.TailSize);
        if (!c.Warning.empty()) {
            const bool routine = c.Warning.find("fragmented") != std::string::npos;
            EXPECT_TRUE(Log.Has(routine ? cmlDebug : cmlWarning, c.Warning));
        } else {
            EXPECT_TRUE(Log.Entries.empty());
        }
    }
}

TEST_F(FrameParseTest, AFrameInManyPiecesIsReportedAsAFragmentOnce) {
    // A large frame in the pieces a socket reads, then a small one cut in two
    // (a new fragment, reported again), from pieces as small as a byte.
    const std::string large(1 << 20, 'v');
    const std::string stream =
        BuildFrame(1, 0, KFrameData, large.data(), static_cast<std::int32_t>(large.size())) +
        BuildFrame(1, 1, KFrameData, "the frame after it", 18);
    // Routine (a client met it with every frame of a server sending large
    // values, as a warning twice): a debug line of the full log level, none
    // below it.
    const std::string fragment = "Network detected fragmented TCP block from machine 7 (no problem)";
    for (const std::size_t piece : {std::size_t{1}, std::size_t{23}, std::size_t{24}, std::size_t{65536}}) {
        SCOPED_TRACE(piece);
        {
            GNetworkSystem->LogLevel = cmnllConnection;
            Log.Entries.clear();
            TKRecordingSink sink;
            std::string tail;
            for (std::size_t at = 0; at < stream.size(); at += piece)
                ParseFrameChunk(sink, 7, tail, stream.data() + at, std::min(piece, stream.size() - at));
            EXPECT_EQ(sink.Events.size(), 2u);
            EXPECT_TRUE(Log.Entries.empty());
        }
        GNetworkSystem->LogLevel = cmnllFull;
        Log.Entries.clear();
        TKRecordingSink sink;
        std::string tail;
        const std::size_t cut = stream.size() - 10;  // inside the second frame
        for (std::size_t at = 0; at < cut; at += piece)
            ParseFrameChunk(sink, 7, tail, stream.data() + at, std::min(piece, cut - at));
        ASSERT_EQ(sink.Events.size(), 1u);
        const auto fragments = std::count(Log.Entries.begin(), Log.Entries.end(),
                                          std::pair<TKLogSeverity, std::string>{cmlDebug, fragment});
        EXPECT_EQ(fragments, 2);
        ParseFrameChunk(sink, 7, tail, stream.data() + cut, 10);
        EXPECT_EQ(sink.Events.back(), "the frame after it");
        EXPECT_TRUE(tail.empty());
        // The storage a large frame needed is not kept by an empty tail.
        EXPECT_LT(tail.capacity(), std::size_t{1} << 20);
    }
}

TEST_F(FrameParseTest, ASpentBudgetLeavesWholeFramesForTheNextParse) {
    std::string stream;
    for (std::int32_t i = 0; i < 10; ++i) stream += BuildFrame(1, i, KFrameData, "p", 1);
    stream += BuildFrame(1, 10, KFrameData, "the last frame", 14).substr(0, 30);  // a whole header
    Sink.Budget = 4;
    ParseFrameChunk(Sink, 7, Tail, stream.data(), stream.size());
    EXPECT_EQ(Sink.Sequences, (std::vector<std::int32_t>{0, 1, 2, 3}));
    // An empty chunk goes on with what the tail holds.
    Sink.Budget = 8;
    ParseFrameChunk(Sink, 7, Tail, nullptr, 0);
    EXPECT_EQ(Sink.Sequences.size(), 8u);
    Sink.Budget = -1;
    Log.Entries.clear();
    GNetworkSystem->LogLevel = cmnllFull;
    ParseFrameChunk(Sink, 7, Tail, nullptr, 0);
    EXPECT_EQ(Sink.Sequences.size(), 10u);
    EXPECT_EQ(Tail.size(), 30u);
    EXPECT_TRUE(Log.Has(cmlDebug, "Network detected fragmented TCP block from machine 7 (no problem)"));
}

TEST_F(FrameParseTest, RequestMessagesAreLoggedAsTheSinkAllows) {
    // A sink that logs each message once per parse.
    struct TKOnce : TKRecordingSink {
        bool FrameCommandLogged(std::int32_t Command) override { return Seen.insert(Command).second; }
        std::set<std::int32_t> Seen;
    } sink;
    const std::string requestDump = Bytes({7, 0, 0, 0});
    std::string stream;
    for (std::int32_t i = 0; i < 1000; ++i) stream += BuildFrame(1, i, KFrameData, requestDump.data(), 4);
    ParseFrameChunk(sink, 2, Tail, stream.data(), stream.size());
    EXPECT_EQ(sink.Events.size(), 1000u);
    EXPECT_EQ(Log.Entries, (std::vector<std::pair<TKLogSeverity, std::string>>{
                               {cmlMessage, "Network received request dump message from machine 2"}}));
}

TEST_F(FrameParseTest, LearnsIdsFromFramesToOneMachine) {
    const std::string stream =
        BuildFrame(9999, 0, KFrameFlush, nullptr, 0) + BuildFrame(4, 1, KFramePing, nullptr, 0) +
        BuildFrame(0, 2, KFramePing, nullptr, 0) + BuildFrame(150, 3, KFramePing, nullptr, 0);
    ParseFrameChunk(Sink, 1, Tail, stream.data(), stream.size());
    EXPECT_EQ(Sink.IDs, (std::vector<std::int32_t>{4, 0}));
}

TEST_F(FrameParseTest, LogLevelGatesTheLinesThatNeedOne) {
    const std::string requestDump = Bytes({7, 0, 0, 0});
    const std::string clearGraph = Bytes({8, 0, 0, 0});
    const std::string stream =
        BuildFrame(150, 0, KFrameData, requestDump.data(), 4) +
        BuildFrame(1, 1, KFrameData, clearGraph.data(), 4) + BuildFrame(9999, 2, KFrameFlush, nullptr, 0) +
        BuildFrame(9999, 3, KFramePing, nullptr, 0) + BuildFrame(9999, 4, 0x4444, nullptr, 0) +
        "\x01\x02\x03\x04" + std::string(20, '\0');
    const std::vector<std::pair<TKLogSeverity, std::string>> always = {
        {cmlMessage, "Network received request dump message from machine 2"},
        {cmlMessage, "Network received clear graph message"}};
    const std::pair<TKLogSeverity, std::string> id = {cmlWarning, "Network received corrupt machine id 150"};
    const std::pair<TKLogSeverity, std::string> corrupt = {
        cmlWarning, "Network detected corrupt data from machine 2 (big problem)"};
    const std::vector<std::pair<TKLogSeverity, std::string>> full = {
        {cmlMessage, "Network received flush message from machine 2"},
        {cmlMessage, "Network received ping message from machine 2"},
        {cmlWarning, "Network detected unknown message from machine 2 (no problem)"}};
    struct {
        TKNetworkLogLevel Level;
        std::vector<std::pair<TKLogSeverity, std::string>> Expected;
    } cases[] = {
        {cmnllNone, always},
        {cmnllConnection, {id, always[0], always[1], corrupt}},
        {cmnllFull, {id, always[0], always[1], full[0], full[1], full[2], corrupt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Level));
        GNetworkSystem->LogLevel = c.Level;
        Log.Entries.clear();
        TKRecordingSink sink;
        std::string tail;
        ParseFrameChunk(sink, 2, tail, stream.data(), stream.size());
        EXPECT_EQ(Log.Entries, c.Expected);
    }
}

// A stream of small frames, two larger than the bound and a run longer than
// a run's size, ending with the start of a small frame; fed in pieces of
// every kind of size.
TEST(FrameAssemblerTest, CutsAStreamIntoRunsOfWholeFramesAndABlockForEachLargeOne) {
    constexpr std::size_t KBound = 64 * 1024;
    std::vector<std::string> frames;
    frames.push_back(BuildFrame(1, 0, KFrameData, "a", 1));
    frames.push_back(BuildFrame(1, 1, KFrameFlush, nullptr, 0));
    const std::string large1(100 * 1024, 'L'), large2(200 * 1024 + 3, 'M'),
        edge(KBound - KFrameOverhead, 'E');
    frames.push_back(BuildFrame(1, 2, KFrameData, large1.data(), static_cast<std::int32_t>(large1.size())));
    frames.push_back(
        BuildFrame(1, 3, KFrameData, edge.data(), static_cast<std::int32_t>(edge.size())));  // at the bound
    for (std::int32_t i = 0; i < 3; ++i) frames.push_back(BuildFrame(1, 4 + i, KFrameData, "small", 5));
    frames.push_back(BuildFrame(1, 7, KFrameData, large2.data(), static_cast<std::int32_t>(large2.size())));
    const std::string kilo(1024, 'k');
    for (std::int32_t i = 0; i < 300; ++i)
        frames.push_back(BuildFrame(1, 8 + i, KFrameData, kilo.data(), 1024));
    std::string whole;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // each frame's first and last byte
    for (const std::string& frame : frames) {
        spans.emplace_back(whole.size(), whole.size() + frame.size() - 1);
        whole += frame;
    }
    const std::string partial = BuildFrame(1, 999, KFrameData, "not yet whole", 13).substr(0, 30);
    const std::string stream = whole + partial;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{24}, std::size_t{4096},
                                    std::size_t{65536}, stream.size()}) {
        SCOPED_TRACE(piece);
        TKFrameAssembler assembler(KBound);
        for (std::size_t at = 0; at < stream.size(); at += piece)
            assembler.Feed(stream.data() + at, std::min(piece, stream.size() - at));
        EXPECT_TRUE(assembler.InWhole() == false && !assembler.Corrupt());
        assembler.EndRun();
        std::string joined;
        std::size_t fragments = 0, bytes = 0;
        std::vector<std::string> wholeBlocks;
        for (const auto& block : assembler.Blocks) {
            joined += *block.Bytes;
            fragments += block.Fragments;
            bytes += block.Bytes->size();
            if (block.Whole) {
                wholeBlocks.push_back(*block.Bytes);
                // Made once to its size.
                EXPECT_LT(block.Bytes->capacity(), block.Bytes->size() + 64);
            } else {
                EXPECT_LE(block.Bytes->size(), TKFrameAssembler::KRunBytes + KBound);
            }
        }
        EXPECT_TRUE(joined == whole);
        EXPECT_EQ(bytes, assembler.BlockBytes);
        EXPECT_TRUE(wholeBlocks == (std::vector<std::string>{frames[2], frames[7]}));
        EXPECT_GE(assembler.Blocks.size(), 5u);  // runs before, between and after, the long run cut
        std::size_t spanning = 0;
        for (const auto& [first, last] : spans) spanning += first / piece != last / piece ? 1 : 0;
        EXPECT_EQ(fragments, spanning);
        EXPECT_EQ(assembler.TakeRest(), partial);
        // What the blocks hold parses as the whole stream does.
        TKRecordingSink fromBlocks, fromStream;
        for (const auto& block : assembler.Blocks) {
            const TKFrameParse parse =
                ParseFrameStream(fromBlocks, 1, reinterpret_cast<const std::uint8_t*>(block.Bytes->data()),
                                 block.Bytes->size());
            EXPECT_EQ(parse.Consumed, block.Bytes->size());
        }
        ParseFrameStream(fromStream, 1, reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size());
        EXPECT_EQ(fromBlocks.Sequences, fromStream.Sequences);
    }
}

// A 20-byte header that declared 64 MiB made a block of that size at once,
// in the assembler (a fuzz run of short inputs spent most of its time in page
// faults for such blocks) and, once a share of the frame came, in a tail (a
// server whose 40 clients each sent all but the last byte of one held 2.5
// GB). Room follows the bytes now: what a header alone declares allocates
// nothing large, and a frame fed in pieces allocates about twice its size in
// all (a frame of up to 1 MiB its size, once), its block ending exactly at
// its size.
TEST(FrameRoomTest, RoomIsMadeAsAFramesBytesComeNotWhenItsHeaderDeclaresThem) {
    using test::TKThreadAllocations;
    if (!TKThreadAllocations::Available()) GTEST_SKIP() << "no allocation hooks in this build";
    const std::string declared = BuildFrame(1, 0, KFrameData, nullptr, 0).substr(0, 16) +
                                 Bytes({0, 0, 0, 4}) + std::string(300 * 1024, 'p');
    {
        SCOPED_TRACE("a header of 64 MiB and 300 KiB of it");
        TKThreadAllocations fed;
        TKFrameAssembler assembler(64 * 1024);
        std::string tail;
        TKRecordingSink sink;
        for (std::size_t at = 0; at < declared.size(); at += 4096) {
            const std::size_t piece = std::min<std::size_t>(4096, declared.size() - at);
            assembler.Feed(declared.data() + at, piece);
            ParseFrameChunk(sink, 1, tail, declared.data() + at, piece);
        }
        EXPECT_TRUE(assembler.InWhole());
        EXPECT_LT(fed.Largest(), std::size_t{1} << 20);
        EXPECT_LT(fed.Bytes(), std::size_t{4} << 20);
    }
    // A frame fed in pieces: one of 8 MiB grows to its size, one of a few
    // hundred KB (a 20,000-slice spread) is made at once once its header
    // came (grown by doubling, it was copied three times and freed as many
    // blocks, most of the reader's work, and a client given little
    // processor time read less than its server sent).
    const struct {
        std::size_t Payload;
        std::size_t MostAllocated;  // beyond the frame's size
        bool Doubles;
    } cases[] = {{std::size_t{8} << 20, std::size_t{1} << 20, true}, {std::size_t{400} << 10, 16 << 10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Payload);
        const std::string payload(c.Payload, 'p');
        const std::string frame =
            BuildFrame(1, 0, KFrameData, payload.data(), static_cast<std::int32_t>(payload.size()));
        TKFrameAssembler assembler(64 * 1024);
        TKThreadAllocations fed;
        for (std::size_t at = 0; at < frame.size(); at += 65536)
            assembler.Feed(frame.data() + at, std::min<std::size_t>(65536, frame.size() - at));
        EXPECT_LT(fed.Bytes(), (c.Doubles ? 2 : 1) * frame.size() + c.MostAllocated);
        ASSERT_EQ(assembler.Blocks.size(), 1u);
        EXPECT_TRUE(*assembler.Blocks.front().Bytes == frame);
        EXPECT_EQ(assembler.Blocks.front().Bytes->capacity(), frame.size());
        EXPECT_EQ(assembler.Blocks.front().Fragments, 1u);
    }
}

// The storage of a large frame's block comes back to its pool once every
// holder let go, and the next large frames of about its size take it: a
// client's reader made a mapping of its own for each frame of a 20,000-slice
// spread and faulted its pages in (2.8 ms a frame of 350 KB where the copy
// into kept storage takes 7 us, most of the reader's work, and a client given
// little processor time read less than its server sent). What the pool keeps
// is bounded, and a block still held is never handed out again.
TEST(FrameAssemblerTest, LargeFramesReuseTheStorageOfTheBlocksLetGo) {
    using test::TKThreadAllocations;
    if (!TKThreadAllocations::Available()) GTEST_SKIP() << "no allocation hooks in this build";
    auto frameOf = [](std::size_t Size, char Fill) {
        const std::string payload(Size, Fill);
        return BuildFrame(1, 0, KFrameData, payload.data(), static_cast<std::int32_t>(payload.size()));
    };
    auto pool = std::make_shared<TKBlockPool>();
    TKFrameAssembler assembler(64 * 1024, nullptr, pool);
    auto feed = [&](const std::string& Frame) {
        for (std::size_t at = 0; at < Frame.size(); at += 65536)
            assembler.Feed(Frame.data() + at, std::min<std::size_t>(65536, Frame.size() - at));
        EXPECT_EQ(assembler.Blocks.size(), 1u);
        auto block = assembler.Blocks.front().Bytes;
        assembler.Blocks.clear();
        EXPECT_TRUE(*block == Frame);
        return block;
    };
    const std::string first = frameOf(350 << 10, 'a');
    const std::string second = frameOf(340 << 10, 'b');
    {
        TKThreadAllocations fed;
        for (int i = 0; i < 100; ++i) feed(i % 2 ? first : second);
        // Two blocks' storage at most, not a hundred.
        EXPECT_LT(fed.Bytes(), 3 * first.size());
    }
    // A block still held keeps its storage; the next frame gets other storage.
    auto held = feed(first);
    auto next = feed(first);
    EXPECT_NE(held->data(), next->data());
    EXPECT_TRUE(*held == first);
    // Many let go at once: the pool keeps no more than its bound.
    std::vector<std::shared_ptr<const std::string>> many;
    for (int i = 0; i < 100; ++i) many.push_back(feed(first));
    many.clear();
    EXPECT_GT(pool->KeptBytes(), 0u);
    EXPECT_LE(pool->KeptBytes(), TKBlockPool::KKeepBytes);
    // Storage far larger than a frame is not handed out for it.
    const std::string small = frameOf(100 << 10, 'c');
    const std::size_t kept = pool->KeptBytes();
    auto smallBlock = feed(small);
    EXPECT_LT(smallBlock->capacity(), 2 * small.size());
    EXPECT_EQ(pool->KeptBytes(), kept);
}

// Frames of a spread whose text grows by a few bytes from frame to frame,
// several held at once (a client behind its server holds the frames it has
// not applied): each takes the storage of one let go before, though that
// one held a slightly shorter frame. Story: storage made for each frame's
// exact size was too small for every later, longer frame, which made its
// own; what came back filled the pool's bound and the rest was unmapped,
// most of what a client behind its server did beside the frame.
TEST(FrameAssemblerTest, FramesALittleLongerThanTheOnesLetGoTakeTheirStorage) {
    using test::TKThreadAllocations;
    if (!TKThreadAllocations::Available()) GTEST_SKIP() << "no allocation hooks in this build";
    auto pool = std::make_shared<TKBlockPool>();
    TKFrameAssembler assembler(64 * 1024, nullptr, pool);
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::string payload((340 << 10) + i * 4000, static_cast<char>('a' + i));
        frames.push_back(BuildFrame(1, 0, KFrameData, payload.data(), static_cast<std::int32_t>(payload.size())));
    }
    std::deque<std::shared_ptr<const std::string>> held;
    auto feed = [&](const std::string& Frame) {
        for (std::size_t at = 0; at < Frame.size(); at += 65536)
            assembler.Feed(Frame.data() + at, std::min<std::size_t>(65536, Frame.size() - at));
        ASSERT_EQ(assembler.Blocks.size(), 1u);
        held.push_back(assembler.Blocks.front().Bytes);
        assembler.Blocks.clear();
        EXPECT_TRUE(*held.back() == Frame);
        // Nine held: the one let go held the frame before this one's size.
        if (held.size() > 9) held.pop_front();
    };
    for (std::size_t i = 0; i < 20; ++i) ASSERT_NO_FATAL_FAILURE(feed(frames[i % frames.size()]));
    TKThreadAllocations fed;
    for (std::size_t i = 0; i < 100; ++i) ASSERT_NO_FATAL_FAILURE(feed(frames[i % frames.size()]));
    // Not one block's storage made afresh.
    EXPECT_LT(fed.Bytes(), frames.front().size()) << "frames made storage of their own";
}

// Streams that share a room hold no more than its limit together, whatever
// they declare: the one whose growth would pass it is refused (NoRoom), its
// tail or frame in progress dropped and its share given back; the others go
// on, and a frame that completes gives its room back.
TEST(FrameRoomTest, StreamsThatShareARoomHoldNoMoreThanItsLimit) {
    TKLogCapture log;
    const std::size_t limit = std::size_t{3} << 20;
    const std::string payload(std::size_t{2} << 20, 'p');
    const std::string frame =
        BuildFrame(1, 0, KFrameData, payload.data(), static_cast<std::int32_t>(payload.size()));
    const std::size_t most = frame.size() - 1;
    for (const bool assembled : {false, true}) {
        SCOPED_TRACE(assembled ? "assembler" : "tail");
        TKFrameRoom room(limit);
        struct TKStream {
            std::unique_ptr<TKFrameAssembler> Assembler;
            std::string Tail;
            std::unique_ptr<TKFrameRoom::TKShare> Share;
            TKRecordingSink Sink;
            bool Refused = false;
        };
        std::vector<TKStream> streams(3);
        for (TKStream& stream : streams) {
            stream.Assembler = std::make_unique<TKFrameAssembler>(64 * 1024, &room);
            stream.Share = std::make_unique<TKFrameRoom::TKShare>(&room);
        }
        auto feed = [&](TKStream& Stream, const char* Data, std::size_t Length) {
            if (Stream.Refused) return;
            if (assembled) {
                Stream.Assembler->Feed(Data, Length);
                Stream.Refused = Stream.Assembler->NoRoom();
            } else {
                const TKFrameParse parse =
                    ParseFrameChunk(Stream.Sink, 1, Stream.Tail, Data, Length, Stream.Share.get());
                Stream.Refused = parse.NoRoom;
                if (parse.NoRoom) {
                    EXPECT_TRUE(parse.Refused);
                }
            }
        };
        // Taking turns, 64 KiB each, all but the last byte.
        for (std::size_t at = 0; at < most; at += 65536)
            for (TKStream& stream : streams) {
                feed(stream, frame.data() + at, std::min<std::size_t>(65536, most - at));
                EXPECT_LE(room.Held(), limit);
            }
        std::size_t refused = 0;
        for (const TKStream& stream : streams) refused += stream.Refused ? 1 : 0;
        EXPECT_EQ(refused, 2u);
        // The one left completes its frame and gives its room back.
        for (TKStream& stream : streams) {
            if (stream.Refused) {
                EXPECT_TRUE(assembled ? stream.Assembler->RoomHeld() == 0 : stream.Tail.empty());
                continue;
            }
            feed(stream, frame.data() + most, 1);
            if (assembled) {
                ASSERT_EQ(stream.Assembler->Blocks.size(), 1u);
                EXPECT_TRUE(*stream.Assembler->Blocks.front().Bytes == frame);
                EXPECT_EQ(stream.Assembler->RoomHeld(), 0u);
            } else {
                ASSERT_EQ(stream.Sink.Events.size(), 1u);
                EXPECT_TRUE(stream.Sink.Events.front() == payload);
                EXPECT_LE(stream.Share->Held(), std::size_t{256} << 10);
            }
        }
        streams.clear();
        EXPECT_EQ(room.Held(), 0u);
    }
}

// A stream that turns corrupt ends with the bad header in its last run, where
// the frame's parse reports it; nothing after it is taken. A new connection
// drops the frame in progress.
TEST(FrameAssemblerTest, ACorruptStreamEndsWhereTheParseReportsItAndARestartDropsTheFrameInProgress) {
    const std::string good = BuildFrame(1, 0, KFrameData, "good", 4);
    const struct {
        const char* Name;
        std::string Header;
    } cases[] = {
        {"a wrong magic number", std::string(24, 'x')},
        {"a negative length", Bytes({0xD2, 0x02, 0x96, 0x49, 1,    0,    0,    0,    0, 0, 0, 0,
                                     0x23, 0x51, 0,    0,    0xE8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})},
        {"a length above the limit", Bytes({0xD2, 0x02, 0x96, 0x49, 1,    0, 0, 0,    0, 0, 0, 0,
                                            0x23, 0x51, 0,    0,    0x01, 0, 0, 0x04, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string stream = good + c.Header + good;
        TKFrameAssembler assembler(64 * 1024);
        for (std::size_t at = 0; at < stream.size(); at += 5)
            assembler.Feed(stream.data() + at, std::min<std::size_t>(5, stream.size() - at));
        assembler.Feed(good.data(), good.size());
        ASSERT_TRUE(assembler.Corrupt());
        std::string joined;
        for (const auto& block : assembler.Blocks) joined += *block.Bytes;
        EXPECT_EQ(joined, good + c.Header);
        TKRecordingSink sink;
        const TKFrameParse parse =
            ParseFrameStream(sink, 1, reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size());
        EXPECT_TRUE(parse.Corrupt);
        EXPECT_EQ(sink.Events, std::vector<std::string>{"good"});
    }
    const std::string large(100 * 1024, 'L');
    const std::string frame =
        BuildFrame(1, 0, KFrameData, large.data(), static_cast<std::int32_t>(large.size()));
    TKFrameAssembler assembler(64 * 1024);
    assembler.Feed(frame.data(), frame.size() / 2);
    EXPECT_TRUE(assembler.InWhole());
    assembler.Restart();
    assembler.Feed(good.data(), good.size());
    assembler.EndRun();
    ASSERT_EQ(assembler.Blocks.size(), 1u);
    EXPECT_EQ(*assembler.Blocks.front().Bytes, good);
    EXPECT_FALSE(assembler.InWhole());
}

}  // namespace
}  // namespace zarn
