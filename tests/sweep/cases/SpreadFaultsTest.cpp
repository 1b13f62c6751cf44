// Single nodes against the spread rules, each a row of one table: an input
// linked to an empty spread, values at the edges, long texts. Each row is a
// fault that was found: the story is in the row's comment. The program's
// headless units, in this binary's network namespace (CPULoad and the
// renderers start what they start).
#include <gtest/gtest.h>
#include <time.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../../support/MemoryBudget.h"
#include "../SweepSourceNode.h"
#include "app/Units.h"
#include "core/node/Node.h"
#include "core/node/NodeFactory.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "platform/media/MediaProbe.h"
#include "platform/net/ThreadQueue.h"
#include "utils/CommaText.h"
#include "utils/MemoryAccount.h"

namespace zarn::test {
namespace {

class SpreadFaultsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DestroyCoreSingletons();
        CreateGClock(&GCounter);
        EnsureCoreSingletons();
        InitUnits(usHeadless);
    }
    static void TearDownTestSuite() {
        FinalizeUnits();
        DestroyCoreSingletons();
    }
    void SetUp() override {
        GLog->Flush();
        GLog->OnEntry.Subscribe(KMethod::Of<&SpreadFaultsTest::HandleEntry>(this));
    }
    void TearDown() override {
        Release();
        GLog->Flush();
        GLog->OnEntry.Unsubscribe(KMethod::Of<&SpreadFaultsTest::HandleEntry>(this));
    }
    void HandleEntry(void* Sender, const TKVariant&) {
        FEntries.push_back(static_cast<const TKLogEntry*>(Sender)->Text);
    }

    TKNode* Create(const std::string& Name) {
        // A singleton class takes the id the factory hands out for it.
        const TKNodeClass* nodeClass = GNodeFactory->FindNodeClass(Name);
        const std::int32_t id =
            nodeClass && nodeClass->IsSingleton() ? GNodeFactory->GetSingletonId(Name) : 1;
        TKNode* node = GNodeFactory->CreateNode(Name, nullptr, id, "");
        if (node) FNodes.push_back(node);
        return node;
    }
    // Frees the nodes and sources made so far.
    void Release() {
        for (TKNode* source : FSources) source->Free();
        FSources.clear();
        for (TKNode* node : FNodes) GNodeFactory->ReleaseNode(node);
        FNodes.clear();
    }
    // Input Pin of Node linked to a source of Count slices of Text.
    void Link(TKNode* Node, const std::string& Pin, std::int32_t Count, const std::string& Text = "") {
        TKPin* input = Node->GetPinByName(Pin);
        ASSERT_NE(input, nullptr) << Pin;
        auto* source = static_cast<TKSweepSourceNode*>(NodeClassOf<TKSweepSourceNode>().Create(
            nullptr, 100 + static_cast<std::int32_t>(FSources.size())));
        FSources.push_back(source);
        source->Count = Count;
        source->Text = Text;
        ASSERT_TRUE(source->Feed(input)) << Pin;
    }
    static void Set(TKNode* Node, const std::string& Pin, const std::string& Text) {
        TKPin* pin = Node->GetPinByName(Pin);
        ASSERT_NE(pin, nullptr) << Pin;
        pin->SetValuesText(Text);
    }
    void Frames(int Count) {
        for (int f = 0; f < Count; ++f) {
            GCounter.Advance(1.0 / 60);
            GMainloop->Tick();
            media::WaitForMediaWork(60);
        }
    }
    static std::string Read(TKNode* Node, const std::string& Pin) {
        TKPin* pin = Node->GetPinByName(Pin);
        if (!pin) return "(no pin " + Pin + ")";
        pin->Update(true);
        return pin->GetValuesText();
    }
    // The log lines of a failed evaluation, event or slice count.
    std::vector<std::string> Guards() const {
        std::vector<std::string> found;
        for (const std::string& text : FEntries)
            for (const char* mark :
                 {"error occured in", "unexpected error", "lead to recursion", "Division by zero"})
                if (text.find(mark) != std::string::npos) found.push_back(text.substr(0, 200));
        return found;
    }
    static double ProcessorSeconds() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }

    static TKSteppedCounter GCounter;
    std::vector<std::string> FEntries;
    std::vector<TKNode*> FNodes;
    std::vector<TKNode*> FSources;
};
TKSteppedCounter SpreadFaultsTest::GCounter;

// An input linked to an empty spread: the node's outputs as expected and no
// guard in the log. Before, every read of the empty input raised "Division
// by zero" and the rest of the evaluation was skipped.
TEST_F(SpreadFaultsTest, AnInputLinkedToAnEmptySpreadReadsItsDefault) {
    struct Row {
        const char* Node;
        std::vector<std::pair<const char*, const char*>> Values;  // set on unlinked pins
        const char* Empty;                                        // linked to no slices
        const char* Output;
        const char* Expected;  // the output's comma text; null: only no guard
    } rows[] = {
        // SetSlice: the first slice came, then the read of Input failed: 1,0,0,0.
        {"SetSlice (Spreads)", {{"Spread", "1,2,3,4"}, {"Slice Index", "1"}}, "Input", "Output", "1,0,3,4"},
        {"SetSlice (String)", {{"Spread", "a,b,c"}, {"Slice Index", "1"}}, "Input", "Output", "a,b,c"},
        // The renderers read every input at slice 0; one empty input skipped
        // the rest, and the backbuffer read 0 where it reads 256 without a window.
        {"Renderer (TTY)", {}, "Backbuffer Width", "Actual Backbuffer Width", "256"},
        {"Renderer (TTY)", {}, "Foreground Color", "Actual Backbuffer Height", "256"},
        {"Renderer (GDI)", {}, "Backbuffer Height", "Actual Backbuffer Width", "256"},
        {"Renderer (GDI)", {}, "Background Color", "Actual Backbuffer Height", "256"},
        {"Renderer (EX9)", {}, "Backbuffer Width", "Actual Backbuffer Width", "256"},
        {"Renderer (HTML String)", {}, "Backbuffer Width", "Actual Backbuffer Width", "256"},
        {"Renderer (HTML URL)", {}, "Backbuffer Width", "Actual Backbuffer Width", "256"},
        {"Renderer (Flash)", {}, "Backbuffer Width", "Actual Backbuffer Width", "256"},
        // FFT and ScopeSpread read "Spread Count" while counting their
        // slices: the failed read left the count half done, and every later
        // pull reported a recursion.
        {"FFT (DShow9)", {}, "Spread Count", "FFT L", ""},
        {"ScopeSpread (DShow9)", {}, "Spread Count", "Output L", ""},
        {"CPULoad (Debug)", {}, "Do Check", "CPU Load", nullptr},
        // TreeView kept one item ("text", depth 0): an empty input gives no slices.
        {"TreeView (String Advanced)", {}, "Levels", "Output", ""},
        {"TreeView (String Advanced)", {}, "Input Cursor Index", "Depth", ""},
        {"TreeView (String Advanced)", {}, "Input", "Output", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Node) + ", " + row.Empty + " empty");
        FEntries.clear();
        TKNode* node = Create(row.Node);
        ASSERT_NE(node, nullptr);
        for (const auto& [pin, text] : row.Values) Set(node, pin, text);
        Link(node, row.Empty, 0);
        Frames(3);
        const std::string output = Read(node, row.Output);
        if (row.Expected) EXPECT_EQ(output, row.Expected);
        EXPECT_EQ(Guards(), std::vector<std::string>());
    }
}

// Every input linked to an empty spread, one at a time: the nodes that read
// one at slice 0 every frame ("Division by zero" in every frame).
TEST_F(SpreadFaultsTest, NodesReadingEveryFrameTakeEachEmptyInput) {
    for (const char* name : {"UDP (Network Server)", "ZARN (ZARN)", "Boygroup (ZARN Client)",
                             "XFile (EX9.Geometry Load)", "CPULoad (Debug)", "ScopeSpread (DShow9)"}) {
        std::vector<std::string> inputs;
        {
            TKNode* probe = Create(name);
            ASSERT_NE(probe, nullptr) << name;
            for (std::int32_t i = 0; i < probe->Inputs.Count(); ++i)
                if (!probe->Inputs.Get(i)->IsNodePin() && probe->Inputs.Get(i)->GetEntryVisibility(0) != 0)
                    inputs.push_back(probe->Inputs.Get(i)->GetName());
            Release();
        }
        for (const std::string& input : inputs) {
            SCOPED_TRACE(std::string(name) + ", " + input + " empty");
            FEntries.clear();
            TKNode* node = Create(name);
            Link(node, input, 0);
            Frames(2);
            for (std::int32_t i = 0; i < node->Outputs.Count(); ++i) (void)node->Outputs.Get(i)->Update(true);
            Frames(1);
            EXPECT_EQ(Guards(), std::vector<std::string>());
            Release();
        }
    }
}

// The control of the first row: a non-empty Input replaces the slice.
TEST_F(SpreadFaultsTest, SetSliceReplacesTheSliceWithALinkedInput) {
    TKNode* node = Create("SetSlice (Spreads)");
    Set(node, "Spread", "1,2,3,4");
    Set(node, "Slice Index", "1");
    Link(node, "Input", 1, "9");
    Frames(2);
    EXPECT_EQ(Read(node, "Output"), "1,9,3,4");
}

// Single nodes with values the spread rules allow, each a fault of its own.
TEST_F(SpreadFaultsTest, NodesGiveEachSliceItsOwnResult) {
    struct Row {
        const char* What;
        const char* Node;
        std::vector<std::pair<const char*, const char*>> Values;
        int Frames;
        const char* Output;
        std::vector<std::string> Expected;  // the output's slices, in any order when Unordered
        bool Unordered;
    } rows[] = {
        // An unclosed quote lost its last character (x, abcde; ab).
        {"an unclosed quote keeps its last character",
         "WordCount (String)",
         {{"Input String", "|x \"abcdef|"}, {"Add Words", "1"}},
         1,
         "Words",
         {"x", "abcdef"},
         true},
        {"a lone unclosed quote",
         "WordCount (String)",
         {{"Input String", "|\"abc|"}, {"Add Words", "1"}},
         1,
         "Words",
         {"abc"},
         true},
        // (Blanks become commas first, also inside quotes.)
        {"a closed quote",
         "WordCount (String)",
         {{"Input String", "|\"a b\" c|"}, {"Add Words", "1"}},
         1,
         "Words",
         {"a,b", "c"},
         true},
        // A point at infinity or at 1e308 made the enclosing triangle overflow:
        // no triangle at all. It is left out, as a NaN point is.
        {"an infinite point",
         "Delaunay (2d)",
         {{"X", "inf,0,1,0"}, {"Y", "0,0,0,1"}},
         1,
         "Indices",
         {"1", "2", "3"},
         true},
        {"a point at 1e308",
         "Delaunay (2d)",
         {{"X", "1e308,0,1,0"}, {"Y", "0,0,0,1"}},
         1,
         "Indices",
         {"1", "2", "3"},
         true},
        {"a NaN point",
         "Delaunay (2d)",
         {{"X", "nan,0,1,0"}, {"Y", "0,0,0,1"}},
         1,
         "Indices",
         {"1", "2", "3"},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Node) + ": " + row.What);
        TKNode* node = Create(row.Node);
        ASSERT_NE(node, nullptr);
        for (const auto& [pin, text] : row.Values) Set(node, pin, text);
        Frames(row.Frames);
        std::vector<std::string> slices = SplitCommaText(Read(node, row.Output));
        std::vector<std::string> expected = row.Expected;
        if (row.Unordered) {
            std::sort(slices.begin(), slices.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(slices, expected);
    }
}

// An invalid date in one slice: the slices after it kept values of frames
// before (Month 1, 13, 1 gave 36526, 46372.99, 46372.99).
TEST_F(SpreadFaultsTest, GregorianEncodesTheSlicesAfterAnInvalidDate) {
    TKNode* node = Create("Gregorian (Astronomy Join)");
    Set(node, "Year", "2000");
    Set(node, "Day", "1");
    Set(node, "Month", "1,13,2");
    Frames(1);
    const std::vector<std::string> slices = SplitCommaText(Read(node, "Time"));
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[0], "36526");
    EXPECT_EQ(slices[2], "36557");  // 1 February 2000
    EXPECT_EQ(std::count(FEntries.begin(), FEntries.end(), std::string("Invalid argument to date encode")),
              1);
}

// Work that grows with the square of a text: OSCEncoder copied the whole
// Arguments text for every type tag (37 s for a megabyte of each). The
// processor time at 256 KB against that at 16 KB, never the clock on the
// wall: linear work takes 16 times as long, the square 256 times.
TEST_F(SpreadFaultsTest, OscEncoderWorksInLinearTimeOfItsTexts) {
    const auto encode = [this](std::size_t Bytes, char Tag) {
        TKNode* node = Create("OSCEncoder (Network)");
        Link(node, "Type Tags", 1, "|" + std::string(Bytes, Tag) + "|");
        Link(node, "Arguments", 1, "|" + std::string(Bytes, '7') + "|");
        Set(node, "Spread as Bundle", "0");
        const double start = ProcessorSeconds();
        Frames(1);
        (void)Read(node, "OSCMessage");
        return ProcessorSeconds() - start;
    };
    for (const char tag : {'f', 'i', 'x'}) {
        SCOPED_TRACE(tag);
        const double small = encode(16 << 10, tag), large = encode(256 << 10, tag);
        EXPECT_LT(large, 40 * small + 0.5) << small;
    }
    // "s" copies its argument for every tag: a message beyond the text rule
    // (256 MB) is refused, never built.
    TKNode* node = Create("OSCEncoder (Network)");
    Link(node, "Type Tags", 1, "|" + std::string(2048, 's') + "|");
    Link(node, "Arguments", 1, "|" + std::string(256 << 10, 'a') + "|");
    Set(node, "Spread as Bundle", "0");
    Frames(1);
    EXPECT_EQ(Read(node, "OSCMessage"), "||");
    EXPECT_EQ(Guards(), std::vector<std::string>());
}

// A long input named in a log line: Dir wrote a folder name of a megabyte into
// one warning, once a frame. A line keeps its first 8 KB.
TEST_F(SpreadFaultsTest, ALogLineNamesALongInputInPart) {
    TKNode* node = Create("Dir (File)");
    Link(node, "Directory", 1, "|/" + std::string(1 << 20, 'd') + "|");
    for (int f = 0; f < 2; ++f) {
        Frames(1);
        (void)Read(node, "Filenames");
    }
    ASSERT_FALSE(FEntries.empty());
    for (const std::string& text : FEntries) EXPECT_LE(text.size(), 8192u + 64) << text.substr(0, 100);
}

// TypoSpread kept and worked through the outline of every glyph of its text:
// a text of 64 KB took 1.4 GB and minutes of one frame. Its characters are
// held to the storage rule first.
TEST_F(SpreadFaultsTest, TypoSpreadHoldsItsTextToTheStorageRule) {
    TKNode* node = Create("TypoSpread (Spreads)");
    Link(node, "Text", 1, std::string(1 << 20, 'W'));
    Frames(1);
    EXPECT_EQ(SplitCommaText(Read(node, "Output X")).size(), 1u);
    GLog->Flush();
    bool refused = false;
    for (const std::string& text : FEntries)
        refused = refused || text.find("1048576 slices need") != std::string::npos;
    EXPECT_TRUE(refused) << ::testing::PrintToString(FEntries).substr(0, 600);
    EXPECT_EQ(Guards(), std::vector<std::string>());
}

// Every holder of memory kept to a bound of its own and nothing added them
// up: a hundred HTTP bodies, each under the body limit, aborted the program
// under an address-space limit. Holders of different kinds (a network node's
// receive queue, a spread) take from the program's one account: what one
// holds is room the other is refused, the frames go on, and all of it comes
// back when they free.
TEST_F(SpreadFaultsTest, HoldersOfEveryKindTakeFromTheProgramsOneAccount) {
    TKMemoryAccount& account = TKMemoryAccount::Program();
    const TKMemoryBudget room(std::uint64_t{24} << 20);
    const std::uint64_t base = room.Base();
    // A receive queue holds 20 MB of datagrams, well within its own bound.
    TKThreadQueue queue(100000, std::int64_t{64} << 20);
    std::int64_t queued = 0;
    while (queued < (std::int64_t{20} << 20)) {
        void* block = AllocQueueBlock(65000);
        ASSERT_EQ(queue.Push(block, 65000), 0) << queued;
        queued += 65000;
    }
    EXPECT_GE(account.Held(), base + static_cast<std::uint64_t>(queued));
    // A spread of 8 MB, which the account alone would hold, is refused beside it.
    TKNode* spread = Create("LinearSpread (Spreads)");
    ASSERT_NE(spread, nullptr);
    Set(spread, "Spread Count", "1000000");
    Frames(1);
    TKPin* output = spread->GetPinByName("Output");
    output->Update(true);
    EXPECT_EQ(output->SliceCount, 0);
    EXPECT_TRUE(std::any_of(FEntries.begin(), FEntries.end(), [](const std::string& Text) {
        return Text.find("left of the program's memory account") != std::string::npos;
    }));
    EXPECT_LE(account.Held(), room.Limit());
    // The queue drained, the spread takes its room in the next frame.
    queue.Clear();
    Frames(1);
    output->Update(true);
    EXPECT_EQ(output->SliceCount, 1000000);
    EXPECT_GE(account.Held(), base + 8000000);
    Release();
    EXPECT_EQ(account.Held(), base);
}

// Nodes whose output slices something outside the patch counts: devices and
// their lines, MIDI and HID controllers, connections and datagrams, database
// answers, the cluster's machines, windows, the program's arguments, the
// entries of folders, the streams of the media graph and the files, devices
// and sound card lines behind them. Each data input linked to an empty spread, one at a
// time, leaves those outputs the count and texts they have with every input
// at its default: an empty spread only means nothing to send or set. Without
// the hardware, what a node shows with nothing attached is its count. Before,
// the node had no slices and those outputs followed it to none (a device's
// lines, a fader box's faders, the listing of Dir while "doRescan" was empty).
TEST_F(SpreadFaultsTest, AnEmptyInputLeavesTheOutputsThatOutsideCounts) {
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("outside-counts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "sub");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(folder / name) << name;
    struct Row {
        const char* Node;
        std::vector<const char*> Outputs;  // counted outside the patch
        // Inputs that say what is counted (the folders to list): left out.
        std::vector<const char*> Counting = {};
        std::vector<std::pair<const char*, std::string>> Values = {};
        // The outputs hold the same texts as with the defaults.
        bool SameTexts = true;
        // Outputs of one slice per slice of the node: an empty input leaves
        // none (a wave player's voices).
        std::vector<const char*> Emptied = {};
    } rows[] = {
        // At fault before: every row down to the network servers.
        {"GameController (Devices Analog)", {"AX", "AY", "BX", "BY", "Buttons"}},
        {"GameController (Devices JoyWarrior)", {"Potentiometers", "Buttons"}},
        {"GameController (Devices MSFreeStylePro)", {"X", "Y", "Wheel", "Coolie Hat", "A Button"}},
        {"IO (Devices IOWarrior40)", {"Out", "Serial Number", "connected", "bytes written", "bytes read"}},
        {"IO (Devices Wiesemann+Theis Digital-EA)", {"Output", "Connected"}},
        {"IO (Devices BMC meM-PIO)", {"Output", "Connected"}},
        {"DMX (Devices SoundLight USBDMX)", {"Status", "Connected"}},
        {"Bell (Devices TAPI)", {"Status", "Connected"}},
        {"FaderBox (Devices Peavey FaderMaster)", {"Fader0", "Fader7"}},
        {"FaderBox (Devices CM MotorMix)", {"Fader0", "Fader7"}},
        {"Mouse (System Global)", {"X", "Y", "Left Button", "Middle Button", "Right Button"}},
        {"Boygroup (ZARN Server)", {"Connected"}},
        {"Boygroup (ZARN Client)", {"ClientID"}},
        {"Insert (MySQL)", {"MySQLStatus"}},
        {"Delete (MySQL)", {"MySQLStatus"}},
        {"Update (MySQL)", {"MySQLStatus"}},
        {"ExecBatch (MySQL)", {"MySQLStatus"}},
        {"UDP (Network Client)", {"DebugInfo"}},
        {"Args (ZARN)", {"Exename", "Arguments"}},
        {"WindowLists (Windows)",
         {"TopLevel Windows", "TopMost Window", "ZARN Windows", "TopMost ZARN Window"}},
        {"Dir (File)",
         {"Filenames", "Short Filenames"},
         {"Mask", "Directory", "Include Subdirectories", "Include Hidden"},
         {{"Directory", folder.string()}}},
        {"SubDir (File)", {"SubDirectories"}, {"Directory"}, {{"Directory", folder.string()}}},
        // The media graph: a stream of the graph (what a DirectShow output
        // stands for) and the facts of the file, device or line behind a
        // node. An empty setting went down the chain: an effect's empty Gain
        // left its renderer no slices, which then never opened its device.
        {"FileStream (DShow9)",
         {"Audio", "Midi", "Video", "Duration", "Position", "Seeking Capabilities", "Bytes to Read"}},
        {"VideoIn (DShow9)", {"Video", "Preview", "Stream Capabilities", "Actual StreamFormat"}},
        {"AudioIn (DShow9)", {"Audio"}},
        // One stream, whatever the count of voices: an empty spread plays none.
        {"WavePlayer (DShow9)", {"Audio Output"}, {}, {}, true, {"Position"}},
        {"Distortion (DShow9)", {"Audio Output"}},
        {"Reverb (DShow9 Waves)", {"Audio Output"}},
        {"Reverb (DShow9 I3DL2)", {"Audio Output"}},
        {"Reverb (DShow9 Preset)", {"Audio Output"}},
        {"ParametricEQ (DShow9)", {"Audio Output"}},
        {"Cheater (DShow9)", {"Video Output", "Stream Time", "Sample Start Time"}},
        {"DScaler (DShow9)", {"Video Output"}},
        {"Compress (DShow9)", {"Video Output"}},
        {"AudioMixer (System)", {"IsStereo"}},
        {"Database (MySQL Network)", {"MySQLDataBase", "MySQLStatus", "Connected"}},
        // The program's frame and the machine's memory (read anew each
        // time); the memory's layer follows its slices.
        {"MainLoop (ZARN)", {"Current Frame"}, {}, {}, false},
        {"Memory (Debug)",
         {"Available Physical Memory", "Total Physical Memory", "Available Virtual Memory", "Total Virtual Memory",
          "Available Page File Memory", "Total Page File Memory"},
         {},
         {},
         false,
         {"Layer"}},
        // Right before: the network servers and their peers, the listener
        // for HTTP requests (its count is its own), the Art-Net receiver (no
        // data inputs), the graphics devices and the processors (counted by
        // what there is, whatever the inputs hold).
        {"TCP (Network Server)", {"Output", "Remote Host"}},
        {"UDP (Network Server)", {"Output", "Queue Count"}},
        // With "Connect" empty the first frame takes the empty nickname as a
        // change and says so on "Error".
        {"IRC (Network Open)", {"Speaker", "Output", "Buddylist", "Connected", "Error"}, {}, {}, false},
        {"Select (MySQL)", {"MySQLStatus", "Field", "OnData"}},
        {"HTTP (Network Receiver)", {"RequestedUrl", "On Data"}},
        {"DMX (Network Artnet Receiver)", {"Input", "TimeOut"}},
        {"Device (EX9 Auto)", {"Status"}},
        {"CPULoad (Debug)", {"CPU Load"}},
    };
    // An input and an output may share a name ("Serial Number").
    const auto output = [](TKNode* Node, const std::string& Name) -> TKPin* {
        for (std::int32_t i = 0; i < Node->Outputs.Count(); ++i)
            if (Node->Outputs.Get(i)->GetName() == Name) return Node->Outputs.Get(i);
        return nullptr;
    };
    for (const Row& row : rows) {
        std::vector<std::string> inputs;
        std::vector<std::int32_t> counts;
        std::vector<std::string> values;
        {
            SCOPED_TRACE(std::string(row.Node) + " with its defaults");
            TKNode* probe = Create(row.Node);
            ASSERT_NE(probe, nullptr);
            for (const auto& [pin, text] : row.Values) Set(probe, pin, text);
            Frames(3);
            for (const char* name : row.Outputs) {
                TKPin* pin = output(probe, name);
                ASSERT_NE(pin, nullptr) << name;
                pin->Update(true);
                counts.push_back(pin->SliceCount);
                values.push_back(pin->GetValuesText());
            }
            for (std::int32_t i = 0; i < probe->Inputs.Count(); ++i) {
                TKPin* pin = probe->Inputs.Get(i);
                if (pin->IsNodePin() || pin->GetEntryVisibility(0) == 0 ||
                    std::count(row.Counting.begin(), row.Counting.end(), pin->GetName()) > 0)
                    continue;
                inputs.push_back(pin->GetName());
            }
            Release();
        }
        for (const std::string& input : inputs) {
            SCOPED_TRACE(std::string(row.Node) + ", \"" + input + "\" empty");
            TKNode* node = Create(row.Node);
            for (const auto& [pin, text] : row.Values) Set(node, pin, text);
            Link(node, input, 0);
            Frames(3);
            for (std::size_t k = 0; k < row.Outputs.size(); ++k) {
                TKPin* pin = output(node, row.Outputs[k]);
                pin->Update(true);
                EXPECT_EQ(pin->SliceCount, counts[k]) << row.Outputs[k];
                if (row.SameTexts) EXPECT_EQ(pin->GetValuesText(), values[k]) << row.Outputs[k];
            }
            for (const char* name : row.Emptied) {
                TKPin* pin = output(node, name);
                ASSERT_NE(pin, nullptr) << name;
                pin->Update(true);
                EXPECT_EQ(pin->SliceCount, 0) << name;
            }
            Release();
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zarn::test
