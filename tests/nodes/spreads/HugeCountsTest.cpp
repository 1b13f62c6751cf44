// Counts a patch can hold (a count pin typed 1e9, a bin size of -1e9) asked
// pins for more storage than the machine has: the sanitizer build aborted, a
// release build threw std::bad_alloc somewhere in the frame or was killed
// when the pages were touched. A count whose storage does not fit one spread
// is refused at once: the node logs it and has no slices, the frame goes on,
// and the same node computes again once the count is back in range.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "../../support/MemoryBudget.h"
#include "../values/ValueNodeFixture.h"
#include "core/pins/SliceIndex.h"
#include "utils/MemoryAccount.h"
#include "nodes/spreads/SpreadCounts.h"
#include "nodes/strings/RegExprNodes.h"
#include "nodes/strings/StringFlowNodes.h"
#include "nodes/strings/StringSpreadUtils.h"

namespace zarn::test {
namespace {

class HugeCountsTest : public ValueNodeTest {
protected:
    void SetUp() override {
        ValueNodeTest::SetUp();
        // The same refusal on every machine: one spread may take 64 MB here.
        SetStorageLimit(64 << 20);
    }
    void TearDown() override {
        SetStorageLimit(0);
        ValueNodeTest::TearDown();
    }
    bool LoggedPart(TKLogSeverity Severity, const std::string& Part) const {
        for (const auto& [severity, text] : FLog->Entries)
            if (severity == Severity && text.find(Part) != std::string::npos) return true;
        return false;
    }
};

// Story: 24 LinearSpread nodes of 30,000,000 slices, each under what one
// spread may take, together took what an address-space limit allowed: no
// refusal, only "out of memory" and std::bad_alloc in every frame for
// minutes. The spreads of all nodes take their storage from one account, and
// a count that finds no room left is refused as one spread too large is; the
// patch goes on, and the room comes back when the nodes go.
TEST_F(HugeCountsTest, SpreadsEachUnderTheirLimitTogetherKeepToTheProgramsAccount) {
    TKMemoryAccount& account = TKMemoryAccount::Program();
    // Room for about four spreads of 8 MB values (and their change flags).
    const TKMemoryBudget room(std::uint64_t{40} << 20);
    const std::uint64_t base = room.Base(), budget = room.Limit();
    std::vector<TKNode*> nodes;
    std::int32_t filled = 0, refused = 0;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        TKNode* node = Create("LinearSpread (Spreads)");
        nodes.push_back(node);
        FLog->Entries.clear();
        Set(node, "Spread Count", "1000000");
        Frame();
        TKPin* output = Pin(node, "Output");
        output->Update(true);
        EXPECT_LE(account.Held(), budget);
        if (output->SliceCount == 1000000) {
            ++filled;
            EXPECT_EQ(refused, 0) << "a spread was taken after one was refused";
        } else {
            ++refused;
            EXPECT_EQ(output->SliceCount, 0);
            EXPECT_TRUE(LoggedPart(cmlWarning, "1000000 slices need"));
            EXPECT_TRUE(LoggedPart(cmlWarning, "left of the program's memory account"));
            // It names who holds the room: the spreads that took it.
            EXPECT_TRUE(LoggedPart(cmlWarning, "; held most by " + nodes.front()->GetDescription() + " ("));
        }
    }
    EXPECT_GE(filled, 2);
    EXPECT_GE(refused, 2);
    // The frames go on; one node given back its room computes again.
    Remove(nodes.front());
    nodes.erase(nodes.begin());
    Frame();
    TKPin* last = Pin(nodes.back(), "Output");
    last->Update(true);
    EXPECT_EQ(last->SliceCount, 1000000);
    for (TKNode* node : nodes) Remove(node);
    EXPECT_EQ(account.Held(), base);
}

TEST_F(HugeCountsTest, ACountBeyondTheMemoryOfOneSpreadIsRefusedAndLogged) {
    struct Case {
        const char* Node;
        const char* CountPin;
        const char* Output;
        const char* Huge = "1e9";
        const char* Small = "3";
        std::int32_t SmallSlices = 3;
    };
    const Case cases[] = {
        {"LinearSpread (Spreads)", "Spread Count", "Output"},
        {"GetSpread (Color)", "Count", "Output"},
        {"Varnelle (Color)", "Spread Count", "Output"},
        {"Select (Value)", "Select", "Output"},
        {"Scroll (Spreads)", "Spread Count", "Output"},
        {"Bounds (Spectral)", "Bin Size", "Center", "-1e9", "-3", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node);
        TKNode* node = Create(c.Node);
        ASSERT_NE(Pin(node, c.CountPin), nullptr);
        FLog->Entries.clear();
        Set(node, c.CountPin, c.Huge);
        Frame();
        TKPin* output = Pin(node, c.Output);
        ASSERT_NE(output, nullptr);
        output->Update(true);
        EXPECT_EQ(output->SliceCount, 0);
        EXPECT_TRUE(LoggedPart(cmlWarning, "more memory than this machine can give one spread"));
        // Back in range, the node computes again.
        Set(node, c.CountPin, c.Small);
        Frame();
        output->Update(true);
        EXPECT_EQ(output->SliceCount, c.SmallSlices);
        Remove(node);
    }
}

// Story: a spread too large for the account logged its refusal every frame,
// about 100 lines a second (140,367 of 141,822 lines of a 40-minute run), and
// a Bounds (Spectral) refused said "[validatevalue: error occured in
// TKSpectralNode.EvaluateBins]: ... slices need 1519 MB, ..." without its
// node. A refusal met frame after frame (here a count moved between two
// values too large) is said once, naming its node, and once more with its
// count when it stops.
TEST_F(HugeCountsTest, ARefusalMetEveryFrameIsSaidOnceByItsNodeAndCountedWhenItStops) {
    struct Case {
        const char* Node;
        const char* CountPin;
        const char* Output;
        const char* Huge[2];
        const char* Small;
    };
    const Case cases[] = {
        {"LinearSpread (Spreads)", "Spread Count", "Output", {"1e9", "2e9"}, "3"},
        {"Bounds (Spectral)", "Bin Size", "Center", {"-1e9", "-2e9"}, "-3"},
    };
    const auto refusals = [this](const std::string& Part) {
        int n = 0;
        for (const auto& [severity, text] : FLog->Entries)
            if (severity == cmlWarning && text.find("slices need") != std::string::npos &&
                text.find(Part) != std::string::npos)
                ++n;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node);
        TKNode* node = Create(c.Node);
        TKPin* output = Pin(node, c.Output);
        FLog->Entries.clear();
        for (int frame = 0; frame < 50; ++frame) {
            Set(node, c.CountPin, c.Huge[frame % 2]);
            Frame();
            output->Update(true);
            ASSERT_EQ(output->SliceCount, 0);
        }
        EXPECT_EQ(refusals(""), 1);
        EXPECT_EQ(refusals(", in " + node->GetDescription()), 1);
        Set(node, c.CountPin, c.Small);
        for (std::uint64_t frame = 0; frame <= TKLogQueue::KRepeatEndFrames + 1; ++frame) {
            Frame();
            output->Update(true);
        }
        EXPECT_EQ(refusals("(said 50 times; no more since)"), 1);
        EXPECT_EQ(refusals(""), 2);
        Remove(node);
    }
}

// The product of Cross (3d)'s three counts passes 64 bits: three spreads of
// 2^21 slices each ask for 2^63 triplets, and the product overflowed (a
// sanitizer build aborts on it) before it was compared with the most.
TEST_F(HugeCountsTest, Cross3dCountsItsTripletsWithoutOverflow) {
    TKNode* node = Create("Cross (3d)");
    for (const char* input : {"X In", "Y In", "Z In"}) Pin(node, input)->ForceSliceCount(1 << 21);
    FLog->Entries.clear();
    Frame();
    TKPin* output = Pin(node, "X Out");
    output->Update(true);
    EXPECT_TRUE(LoggedPart(cmlWarning, "triplets and more asked for"));
    EXPECT_EQ(output->SliceCount, 0);  // 2^31 - 1 of them, beyond the storage limit
}

// Select builds an index entry for every output slice: the count is held
// against the index and the outputs together before the first entry, where
// it once built an index of 10^9 entries (4 GB) only to have its outputs
// refused. Here 10^7 entries fit the limit alone, the outputs with them do not.
TEST_F(HugeCountsTest, SelectRefusesItsCountBeforeItBuildsTheIndex) {
    for (const char* name : {"Select (Value)", "Select (Color)", "Select (String)"}) {
        SCOPED_TRACE(name);
        TKNode* node = Create(name);
        auto* select = dynamic_cast<TKSelectNode*>(node);
        ASSERT_NE(select, nullptr);
        FLog->Entries.clear();
        Set(node, "Select", "1e7");
        Frame();
        TKPin* output = Pin(node, "Former Slice");
        output->Update(true);
        EXPECT_EQ(output->SliceCount, 0);
        EXPECT_TRUE(LoggedPart(cmlWarning, "10000000 slices need"));
        EXPECT_EQ(select->SourceIndices.capacity(), 0u);
        Set(node, "Select", "2");
        Frame();
        output->Update(true);
        EXPECT_EQ(output->SliceCount, 2);
        Remove(node);
    }
}

// Every output slice of an attractor node works through every attractor:
// the work of a frame is the count times the attractors' records, and it is
// held against the storage limit as such. 20,000 points among 20,000
// attractors read 16 GB of records in a frame; each spread alone is small.
TEST_F(HugeCountsTest, AttractorsRefuseWorkBeyondTheLimit) {
    struct Case {
        const char* Node;
        std::vector<const char*> Spreads;  // each given 20,000 slices
        const char* Output;
    };
    const Case cases[] = {
        {"Attractor (Value)", {"Input", "Attractor"}, "Output"},
        {"Attractor (2d)", {"X", "Y", "Attractor X", "Attractor Y"}, "Output X"},
        {"Attractor (Value Self)", {"Input"}, "Output"},
    };
    const std::vector<double> many(20000, 0.25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node);
        TKNode* node = Create(c.Node);
        ASSERT_NE(node, nullptr);
        FLog->Entries.clear();
        for (const char* spread : c.Spreads) SetValues(node, spread, many);
        ReadInFrame(node, c.Output);
        EXPECT_TRUE(LoggedPart(cmlWarning, "20000 slices need"));
        for (const char* spread : c.Spreads) SetValues(node, spread, {0.5, 0.75});
        FLog->Entries.clear();
        EXPECT_EQ(ReadInFrame(node, c.Output).size(), 2u);
        EXPECT_FALSE(LoggedPart(cmlWarning, "slices need"));
        Remove(node);
    }
}

// Some nodes take their count from the content of a text, not from a pin: a
// text of three megabytes cut into pieces of one character, matched by an
// expression of one character, searched for a keyword of one letter or
// separated at its commas makes millions of entries. Those lists are held to the storage rule before they are
// built: the node logs the refusal and has no slices, and its list was never
// grown (Split and RegExpr built a million entries only to have their outputs
// refuse them; Sift's hits passed as three small outputs).
std::chrono::steady_clock::time_point HugeCountsStillClock() { return {}; }

TEST_F(HugeCountsTest, ListsBuiltFromTheContentOfATextAreHeldToTheRule) {
    // The matches of a frame end at a time budget: here the clock stands still.
    SetRegExprClock(&HugeCountsStillClock);
    struct Case {
        const char* Node;
        const char* Output;
        std::vector<std::pair<const char*, const char*>> Settings;
        std::int32_t ShortSlices;  // of the text "x,x,x"
    };
    const Case cases[] = {
        {"Split (String)", "Former Index", {{"Count", "1"}}, 5},
        {"RegExpr (String)", "Match 1", {{"Regular Expression", "(x)"}}, 3},
        {"Sift (String)", "Input Index", {{"Filter", "x"}, {"Comparison", "Contains"}}, 3},
        {"Separate (String)", "Former Index", {{"Intersperse", "Comma"}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node);
        TKNode* node = Create(c.Node);
        ASSERT_NE(node, nullptr);
        for (const auto& [pin, value] : c.Settings) {
            ASSERT_NE(Pin(node, pin), nullptr) << pin;
            Set(node, pin, value);
        }
        FLog->Entries.clear();
        std::string text;
        for (int i = 0; i < 1 << 20; ++i) text += "xx,";
        SetTexts(node, "Input", {text});
        TKPin* output = Pin(node, c.Output);
        ASSERT_NE(output, nullptr);
        FrameThatPulls(output);
        EXPECT_EQ(output->SliceCount, 0);
        EXPECT_TRUE(LoggedPart(cmlWarning, "more memory than this machine can give one spread"));
        if (auto* split = dynamic_cast<TKStringSpreadNode*>(node)) EXPECT_EQ(split->Pieces.capacity(), 0u);
        if (auto* expression = dynamic_cast<TKRegExpNode*>(node))
            EXPECT_EQ(expression->Matches.capacity(), 0u);
        // A short text again: the node computes.
        FLog->Entries.clear();
        SetTexts(node, "Input", {"x,x,x"});
        FrameThatPulls(output);
        EXPECT_EQ(output->SliceCount, c.ShortSlices);
        EXPECT_FALSE(LoggedPart(cmlWarning, "slices need"));
        Remove(node);
    }
    SetRegExprClock(nullptr);
}

// WordCount keeps every distinct word it was given: they grow under the
// storage rule with their index and output slices. Refused, the node keeps no
// words; it counts again when the words fit.
TEST_F(HugeCountsTest, WordCountHoldsItsWordsToTheRule) {
    auto* node = dynamic_cast<TKWordCountNode*>(Create("WordCount (String)"));
    ASSERT_NE(node, nullptr);
    std::string text;
    for (int i = 0; i < 600000; ++i) text += "w" + std::to_string(i) + ",";
    SetTexts(node, "Input String", {text});
    Set(node, "Add Words", "1");
    FLog->Entries.clear();
    Frame();  // the node pulls itself in every frame
    EXPECT_TRUE(LoggedPart(cmlWarning, "more memory than this machine can give one spread"));
    EXPECT_EQ(node->Words.capacity(), 0u);
    SetTexts(node, "Input String", {"a b a"});
    Frame();
    ASSERT_EQ(node->Words.size(), 2u);
    EXPECT_EQ(node->Words[0].Text, "a");
}

// An output switch gives each of its outputs the node's count: each output
// alone was held to the rule when it resized, all of them together were not
// (a hundred outputs of sixteen million slices passed one by one). Here a
// hundred outputs of 100,000 slices pass 64 MB together, not alone.
TEST_F(HugeCountsTest, AnOutputSwitchHoldsAllItsOutputsTogetherToTheRule) {
    for (const char* name : {"Switch (Value Output)", "Switch (String Output)", "Switch (Color Output)"}) {
        SCOPED_TRACE(name);
        TKNode* node = Create(name);
        ASSERT_NE(node, nullptr);
        Set(node, "Output Count", "100");
        Frame();
        Set(node, "Switch", "0,1");
        Pin(node, "Input")->ForceSliceCount(100000);
        FLog->Entries.clear();
        TKPin* output = Pin(node, "Output 2");
        ASSERT_NE(output, nullptr);
        FrameThatPulls(output);
        EXPECT_EQ(output->SliceCount, 0);
        EXPECT_TRUE(LoggedPart(cmlWarning, "100000 slices need"));
        Pin(node, "Input")->ForceSliceCount(1000);
        FrameThatPulls(output);
        EXPECT_EQ(output->SliceCount, 1000);
        Remove(node);
    }
}

// Resample fills a list of as many samples as a bin's size says, whatever
// its input holds: a bin size of 2147483647 filled 16 GB before anything was
// held to the rule. The samples of all bins are held to it with the count.
TEST_F(HugeCountsTest, ResampleHoldsTheSamplesOfItsBinsToTheRule) {
    TKNode* node = Create("Resample (Spreads)");
    SetValues(node, "Input", {1, 2, 3});
    Set(node, "Spread Count", "4");
    Set(node, "BinSize", "2147483647");
    FLog->Entries.clear();
    TKPin* output = Pin(node, "Output");
    FrameThatPulls(output);
    EXPECT_EQ(output->SliceCount, 0);
    EXPECT_TRUE(LoggedPart(cmlWarning, "2147483650 slices need"));
    Set(node, "BinSize", "3");
    FrameThatPulls(output);
    EXPECT_EQ(output->SliceCount, 4);
}

// A width asks FormatValue for a text of that many characters in its slice:
// each slice was held to the rule alone, and slices asking for a billion
// characters each wrote a gigabyte apiece. The texts of all slices are held
// to it together: eight of ten million characters pass 64 MB, one does not.
TEST_F(HugeCountsTest, FormatValueHoldsTheWidthsOfAllItsSlicesTogether) {
    TKNode* node = Create("FormatValue (String)");
    SetValues(node, "Input", {1, 2, 3, 4, 5, 6, 7, 8});
    Set(node, "Characters before Comma", "1e7");
    FLog->Entries.clear();
    std::vector<std::string> texts = TextsInFrame(node, "Output");
    ASSERT_EQ(texts.size(), 8u);
    for (const std::string& text : texts) EXPECT_EQ(text, "");
    EXPECT_TRUE(LoggedPart(cmlWarning, "8 slices need"));
    SetValues(node, "Input", {1});
    texts = TextsInFrame(node, "Output");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].size(), 10000000u);
    SetValues(node, "Input", {1, 2, 3, 4, 5, 6, 7, 8});
    Set(node, "Characters before Comma", "3");
    texts = TextsInFrame(node, "Output");
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_LE(texts[7].size(), 3u);
    EXPECT_NE(texts[7].find('8'), std::string::npos);
}

// A queue's table of frame sizes is refused before it grows: no frames, so
// nothing is inserted, until the count is back in range.
TEST_F(HugeCountsTest, AQueueRefusesAFrameCountItCannotHold) {
    TKNode* node = Create("Queue (Spreads)");
    Set(node, "do Insert", "1");
    Set(node, "Frame Count", "1e9");
    SetValues(node, "Input", {5});
    EXPECT_TRUE(Read(node, "Output").empty());
    EXPECT_TRUE(LoggedPart(cmlWarning, "1000000000 slices need 12398 MB, more memory than this machine can give"));
    Set(node, "Frame Count", "3");
    SetValues(node, "Input", {6});
    EXPECT_EQ(Read(node, "Output"), std::vector<double>{6});
}

// Per-slice states are storage too: a Delay keeps a ring of 1024 frames
// (16 KB) for every slice, and 100,000 slices held 2.7 GB with no check at all.
// A count of states whose storage does not fit is refused as a pin's slices
// are; back in range, the node computes again.
TEST_F(HugeCountsTest, ACountOfStatesBeyondTheLimitIsRefusedAndLogged) {
    struct Case {
        const char* Node;
        const char* Input;
        const char* Output;
        std::int32_t Huge;
        const char* Logged;
    };
    const Case cases[] = {
        {"Delay (Animation)", "Input", "Output", 100000, "100000 slices need 1"},
        {"Sequencer (Animation)", "Input", "Output", 100000, "100000 slices need 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node);
        TKNode* node = Create(c.Node);
        FLog->Entries.clear();
        SetValues(node, c.Input, std::vector<double>(static_cast<std::size_t>(c.Huge), 0.5));
        EXPECT_TRUE(ReadInFrame(node, c.Output).empty());
        EXPECT_EQ(node->SliceCount, 0);
        EXPECT_TRUE(LoggedPart(cmlWarning, c.Logged));
        EXPECT_TRUE(LoggedPart(cmlWarning, "more memory than this machine can give one spread"));
        SetValues(node, c.Input, {0.25, 0.5, 0.75});
        EXPECT_EQ(ReadInFrame(node, c.Output).size(), 3u);
        Remove(node);
    }
}

// A count is held to the storage rule by what each slice of a node holds: its
// state (a filter's movement, an envelope's phase), its outputs, the
// components of a vector. A count beyond the rule is refused with the warning
// before any state is made or slice computed; a count within it runs.
struct TKHeldCountCase {
    const char* Node;
    const char* Input;   // given the counts
    const char* Output;
    std::int32_t Huge;   // beyond 64 MB by what the node holds, not by the input alone
    std::int32_t HeldOutputSlices = 1000;  // of a count of 1000
};

class HeldCountsTest : public HugeCountsTest {
protected:
    void ExpectRefusedThenRuns(const TKHeldCountCase& C) {
        SCOPED_TRACE(C.Node);
        TKNode* node = Create(C.Node);
        ASSERT_NE(node, nullptr);
        TKPin* input = Pin(node, C.Input);
        TKPin* output = Pin(node, C.Output);
        ASSERT_NE(input, nullptr);
        ASSERT_NE(output, nullptr);
        FLog->Entries.clear();
        input->ForceSliceCount(C.Huge);
        Frame();
        output->Update(true);
        EXPECT_EQ(output->SliceCount, 0);
        EXPECT_TRUE(LoggedPart(cmlWarning, std::to_string(C.Huge) + " slices need"));
        EXPECT_TRUE(LoggedPart(cmlWarning, "more memory than this machine can give one spread"));
        FLog->Entries.clear();
        input->ForceSliceCount(1000);
        Frame();
        output->Update(true);
        EXPECT_EQ(output->SliceCount, C.HeldOutputSlices);
        // Refused no more (the line counting the refusals that ended aside).
        for (const auto& [severity, text] : FLog->Entries)
            EXPECT_TRUE(text.find("slices need") == std::string::npos || text.ends_with("; no more since)")) << text;
        Remove(node);
    }
};

TEST_F(HeldCountsTest, AnimationNodesHoldTheirCountToWhatTheirStatesTake) {
    // Four million slices of one input take 36 MB; the states beside them do not fit.
    const TKHeldCountCase cases[] = {
        {"LinearFilter (Animation)", "Go To Position", "Position Out", 4000000},
        {"LinearFilter (Animation Advanced)", "Go To Position", "Position Out", 4000000},
        {"Oscillator (Animation)", "Go To Position", "Position Out", 4000000},
        {"Oscillator (Animation Advanced)", "Go To Position", "Position Out", 4000000},
        {"Damper (Animation)", "Go To Position", "Position Out", 4000000},
        {"Ostrik (Animation)", "Go To Position", "Position Out", 4000000},
        {"Newton (Animation)", "Go To Position", "Position Out", 4000000},
        {"ADSR (Animation)", "Input", "Output", 4000000},
        {"Decay (Animation)", "Input", "Output", 4000000},
        {"LFO (Animation)", "Period", "Output", 4000000},
        {"Integrate (Differential)", "Position In", "Position Out", 6000000},
    };
    for (const TKHeldCountCase& c : cases) ExpectRefusedThenRuns(c);
}

// The position of the sun or the moon is a series of some hundred sines and
// cosines for each slice: the work of a frame is held to the rule as a
// draw's is. Sixteen million slices of the moon held a frame for twenty
// seconds; here 20,000 slices pass 64 MB by that work, not by their values.
TEST_F(HeldCountsTest, EphemeridesHoldTheirCountToTheirWork) {
    const TKHeldCountCase cases[] = {
        {"Moon (Astronomy)", "Time", "Moon Phase", 20000},
        {"Moon (Astronomy)", "Latitude", "Elevation", 20000},
        {"Sun (Astronomy)", "Time", "Azimuth", 20000},
    };
    for (const TKHeldCountCase& c : cases) ExpectRefusedThenRuns(c);
}

TEST_F(HeldCountsTest, VectorNodesHoldTheirCountToAllTheirComponents) {
    // Three million slices of one input fit; three or more values of each of them do not.
    const TKHeldCountCase cases[] = {
        {"Vector (3d Join)", "X", "XYZ", 3000000, 3000},
        {"Points2Vector (2d)", "X1", "Length", 3000000},
        {"Vector2Points (2d)", "X", "Y2", 3000000},
        {"Euler (Quaternion Set)", "Pitch", "Quaternion XYZW", 3000000, 4000},
        {"Join (Quaternion)", "Quaternion In X", "Quaternion Out XYZW", 3000000, 4000},
    };
    for (const TKHeldCountCase& c : cases) ExpectRefusedThenRuns(c);
}

// A request that fits one spread but not the memory the machine has free now
// (other spreads hold the rest) is refused too, before it swaps the machine to
// a halt; a limit set by hand is the only bound.
std::uint64_t HugeCountsHalfAGigabyteFree() { return std::uint64_t{512} << 20; }

TEST_F(HugeCountsTest, ALargeRequestMustAlsoFitTheMemoryFreeNow) {
    SetStorageLimit(0);
    SetAvailableMemoryReader(&HugeCountsHalfAGigabyteFree);
    EXPECT_TRUE(StorageFits(std::int64_t{60} << 20, 8));   // 480 MB
    EXPECT_FALSE(StorageFits(std::int64_t{80} << 20, 8));  // 640 MB
    TKNode* node = Create("LinearSpread (Spreads)");
    Set(node, "Spread Count", "1e8");
    Frame();
    TKPin* output = Pin(node, "Output");
    output->Update(true);
    EXPECT_EQ(output->SliceCount, 0);
    EXPECT_TRUE(LoggedPart(cmlWarning, "100000000 slices need 763 MB, more memory than this machine has free now"));
    SetStorageLimit(std::uint64_t{1} << 30);
    EXPECT_TRUE(StorageFits(std::int64_t{80} << 20, 8));
    SetAvailableMemoryReader(nullptr);
    Remove(node);
}

// A node of a thousand inputs reads each of them for every slice: its count
// is held to the rule as if each input were a spread of it. An OR of 10,000
// inputs under sixteen million slices passed as one output's storage and
// worked through 1.6e11 values a frame. A node of a few inputs is held to its
// own pins as before, and held again when its group grows under the same
// count.
TEST_F(HugeCountsTest, ANodeOfManyInputsHoldsItsCountAsIfEachWereASpreadOfIt) {
    for (const char* name : {"OR (Boolean)", "Add (Value)"}) {
        SCOPED_TRACE(name);
        TKNode* node = Create(name);
        Set(node, "Input Count", "1000");
        Frame();
        FLog->Entries.clear();
        Pin(node, "Input 1")->ForceSliceCount(100000);  // 100,000 x 1,000 inputs x 8 bytes: 763 MB
        Frame();
        TKPin* output = Pin(node, "Output");
        output->Update(true);
        EXPECT_EQ(output->SliceCount, 0);
        EXPECT_TRUE(LoggedPart(cmlWarning, "100000 slices need"));
        Set(node, "Input Count", "2");
        Frame();
        output->Update(true);
        EXPECT_EQ(output->SliceCount, 100000);
        // The group grows back while the count stays: held to the rule
        // again, refused, and the node keeps its last outputs without
        // evaluating. Refused again so soon, the refusal is the one followed
        // since it began: counted, and said with its count when it ends.
        FLog->Entries.clear();
        Set(node, "Input Count", "1000");
        Frame();
        output->Update(true);
        EXPECT_EQ(output->SliceCount, 100000);
        EXPECT_TRUE(node->KeepsLastOutputs());
        EXPECT_FALSE(LoggedPart(cmlWarning, "100000 slices need"));
        Set(node, "Input Count", "2");
        Frame();
        output->Update(true);
        EXPECT_EQ(output->SliceCount, 100000);
        EXPECT_FALSE(node->KeepsLastOutputs());
        EXPECT_TRUE(LoggedPart(cmlWarning, ", in " + node->GetDescription() + " (said 2 times; no more since)"));
        Remove(node);
    }
}

// Under an address-space limit (ulimit -v) the room left below it is what is
// free: half the machine would allow a count the process cannot map, and it
// ran out of memory frame after frame instead of refusing it.
TEST_F(HugeCountsTest, AnAddressSpaceLimitBoundsTheMemoryFreeNow) {
    SetStorageLimit(0);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    std::uint64_t mapped = 0;
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) mapped = std::stoull(line.substr(7)) * 1024;
    }
    ASSERT_GT(mapped, 0u);
    rlimit capped = before;
    capped.rlim_cur = mapped + (std::uint64_t{1} << 30);
    if (before.rlim_cur != RLIM_INFINITY && before.rlim_cur < capped.rlim_cur) GTEST_SKIP() << "already capped";
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    const bool fitsAQuarter = StorageFits(std::int64_t{32} << 20, 8);  // 256 MB
    const bool fitsTwice = StorageFits(std::int64_t{256} << 20, 8);    // 2 GB
    ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
    EXPECT_TRUE(fitsAQuarter);
    EXPECT_FALSE(fitsTwice);
}

TEST_F(HugeCountsTest, TheLimitComesFromTheMachineUnlessATestSetsIt) {
    EXPECT_EQ(StorageLimit(), std::uint64_t{64} << 20);
    EXPECT_TRUE(StorageFits(8 << 20, 8));
    EXPECT_FALSE(StorageFits((8 << 20) + 1, 8));
    // Products past 64 bits do not wrap into a small size.
    EXPECT_FALSE(StorageFits(std::int64_t{1} << 62, 16));
    SetStorageLimit(0);
    EXPECT_GT(StorageLimit(), std::uint64_t{64} << 20);
    EXPECT_TRUE(StorageFits(0, 1 << 30));
    // However large the machine: an IOBox (Node) of bin size 2^31 - 1 asks
    // for as many node references of 5 bytes each.
    EXPECT_LE(StorageLimit(), std::uint64_t{4} << 30);
    EXPECT_FALSE(StorageFits(2147483647, 5));
}

}  // namespace
}  // namespace zarn::test
