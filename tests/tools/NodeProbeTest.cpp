#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/media/unit/MediaTestEnvironment.h"
#include "nodes/devices/PortNode.h"
#include "nodes/values/UnitEnums.h"
#include "tools/NodeProbe.h"
#include "utils/AnsiText.h"

namespace zarn {
namespace {

using ::testing::HasSubstr;

struct TKProbeRun {
    int Code;
    std::string Out;
    std::string Err;
};

TKProbeRun Probe(const std::vector<std::string>& Args) {
    std::ostringstream out, err;
    const int code = RunNodeProbe(Args, out, err);
    return {code, out.str(), err.str()};
}

TEST(NodeProbeTest, PrintsEveryOutputAfterTheLastFrame) {
    TKProbeRun run = Probe({"LinearSpread (Spreads)", "--pin", "Spread Count=4"});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, "Output: -0.375,-0.125,0.125,0.375\n");

    // Pins are set in the order given: the count pin makes "Input 3" first.
    run = Probe({"Add (Value)", "--pin", "Input Count=3", "--pin", "Input 1=1,2", "--pin", "Input 3=10", "--frames",
                 "3", "--frame-time", "0.5"});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, "Output: 11,12\n");

    run = Probe({"EQ (Value)", "--pin", "Input 2=1"});
    EXPECT_EQ(run.Out, "Output: 0\nInverse Output: 1\n");
    // An empty comma text: no slices.
    run = Probe({"Multiply (Value)", "--pin", "Input 2="});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, "Output: \n");
}

// An enumeration pin takes a registered enumeration as if linked to a pin of
// it; enumeration outputs show their stored indices too.
TEST(NodeProbeTest, EnumerationPinsTakeANamedEnumeration) {
    TKProbeRun run = Probe({"Ord2Enum (Enumerations)", "--enum", "Enum=Boolean", "--pin", "Ord Value=-2,0.5,1.5,7"});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, "Enum: False,False,(nil),(nil)\nEnum (ordinals): 0,0,2,2\n");
    run = Probe({"Enum2Ord (Enumerations)", "--enum", "Enum=Boolean", "--pin", "Enum=True,False,True"});
    EXPECT_EQ(run.Out, "Ord Value: 1,0,1\nEnum Count: 2\n");

    run = Probe({"Ord2Enum (Enumerations)", "--enum", "Enum=No Such Enumeration"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_THAT(run.Err, HasSubstr("no enumeration \"No Such Enumeration\""));
    run = Probe({"Ord2Enum (Enumerations)", "--enum", "Ord Value=Boolean"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_THAT(run.Err, HasSubstr("has no enumeration pin \"Ord Value\""));
}

TEST(NodeProbeTest, UnknownNamesAndBadArgumentsFail) {
    TKProbeRun run = Probe({"Nonsense (Value)"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_THAT(run.Err, HasSubstr("unknown node \"Nonsense (Value)\""));
    EXPECT_TRUE(run.Out.empty());

    run = Probe({"Add (Value)", "--pin", "Input 9=1"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_THAT(run.Err, HasSubstr("node \"Add (Value)\" has no pin \"Input 9\""));

    run = Probe({"Add (Value)", "--pin", "Output=1"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_THAT(run.Err, HasSubstr("is an output"));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"Add (Value)", "--frames", "0"}, {"Add (Value)", "--frames", "x"},
          {"Add (Value)", "--pin", "novalue"}, {"Add (Value)", "--enum", "Enum="}, {"Add (Value)", "--frame-time"}, {"Add (Value)", "Extra"}}) {
        run = Probe(args);
        EXPECT_EQ(run.Code, 2) << (args.empty() ? "" : args.back());
        EXPECT_THAT(run.Err, HasSubstr("node-probe: "));
    }
}

// Names are Windows-1252 inside: --list printed "Bézier" as its byte 0xE9,
// which a terminal shows as garbage and a UTF-8 script passes back as no name
// the probe knows. It prints UTF-8 and takes either form.
TEST(NodeProbeTest, ListsNamesInUtf8AndTakesThemInEitherEncoding) {
    const TKProbeRun list = Probe({"--list"});
    ASSERT_EQ(list.Code, 0) << list.Err;
    EXPECT_THAT(list.Out, HasSubstr("B\xC3\xA9zierSpread (Spreads)\n"));
    EXPECT_THAT(list.Out, ::testing::Not(HasSubstr("B\xE9zier")));
    for (const char* name : {"B\xC3\xA9zierSpread (Spreads)", "B\xE9zierSpread (Spreads)"}) {
        const TKProbeRun run = Probe({name});
        EXPECT_EQ(run.Code, 0) << run.Err;
        EXPECT_THAT(run.Out, HasSubstr("Output X: "));
    }
}

// Values given with --pin are no names: they reach the pin byte for byte, as a
// PIN action's values do, and print as the pin holds them, so a string node
// that reads its input as UTF-8 answers what it answers in a patch. Names (of
// classes, pins) print in UTF-8 everywhere and are taken in UTF-8 or in
// Windows-1252. The story: the texts of --pin were converted to Windows-1252
// with the names (é reached Length as one byte, a ligature as the text
// "&#64257;"), while the outputs and --pins printed the pin names of a node in
// Windows-1252 beside the UTF-8 of --list.
TEST(NodeProbeTest, HandsValuesOnByteForByteAndPrintsNamesInUtf8) {
    struct Case {
        std::vector<std::string> Args;
        int Code;
        std::string Out;                  // the whole standard output, unless OutHas is given
        std::vector<std::string> OutHas;  // parts of the standard output
        std::string ErrHas;
    };
    const std::string volumeUtf8 = "Lautst\xC3\xA4rke", volumeAnsi = "Lautst\xE4rke";
    const Case cases[] = {
        // "ANSI: number of bytes": é is the two bytes C3 A9.
        {{"Length (String)", "--pin", "Character Encoding=ANSI", "--pin", "Input=abc,\xC3\xA9"},
         0,
         "Count: 3,2\n",
         {},
         ""},
        // UTF-16 code units of the decoded text.
        {{"Length (String)", "--pin", "Character Encoding=UTF8", "--pin", "Input=\xC3\xA9,\xF0\x9F\x98\x80"},
         0,
         "Count: 1,2\n",
         {},
         ""},
        // A byte that is no UTF-8 reaches the pin as it is too.
        {{"Length (String)", "--pin", "Character Encoding=ANSI", "--pin", "Input=\xE9"},
         0,
         "Count: 1\n",
         {},
         ""},
        // NFKD.
        {{"Normalize (String)", "--pin", "Normalization Form=CompatibilityDecomposition", "--pin",
          "Input=\xC3\xA9,\xEF\xAC\x81"},
         0,
         "Output: e\xCC\x81,fi\n",
         {},
         ""},
        {{"Split (String)", "--pin", "Character Encoding=UTF8", "--pin", "Count=2", "--pin",
          "Input=h\xC3\xA9llo"},
         0,
         "",
         {"Output: h\xC3\xA9,ll,o\n"},
         ""},
        // Pin names in UTF-8 on every output line and in --pins.
        {{"Zazodiv (Devices)"},
         0,
         "",
         {volumeUtf8 + ": ", "H\xC3\xB6hen: ",
          "Zur\xC3\xBC"
          "ck: "},
         ""},
        {{"--pins", "Zazodiv (Devices)"}, 0, "", {"\t" + volumeUtf8 + "\t", "\tH\xC3\xB6hen\t"}, ""},
        // Taken in either encoding, named in UTF-8 in the errors.
        {{"Zazodiv (Devices)", "--pin", volumeUtf8 + "=1"}, 1, "", {}, "pin \"" + volumeUtf8 + "\" of node"},
        {{"Zazodiv (Devices)", "--pin", volumeAnsi + "=1"}, 1, "", {}, "pin \"" + volumeUtf8 + "\" of node"},
        {{"Zazodiv (Devices)", "--pin", "H\xF6he=1"}, 1, "", {}, "has no pin \"H\xC3\xB6he\""},
        {{"B\xE9zierSpread (Nowhere)"}, 1, "", {}, "unknown node \"B\xC3\xA9zierSpread (Nowhere)\""},
        {{"--pins", "B\xC3\xA9zierSpread (Nowhere)"},
         1,
         "",
         {},
         "unknown node \"B\xC3\xA9zierSpread (Nowhere)\""},
        {{"Zazodiv (Devices)", "--pin", "H\xF6he"}, 2, "", {}, "--pin \"H\xC3\xB6he\" is not"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& arg : c.Args) trace += "[" + arg + "] ";
        SCOPED_TRACE(trace);
        const TKProbeRun run = Probe(c.Args);
        EXPECT_EQ(run.Code, c.Code) << run.Err;
        if (c.OutHas.empty() && c.Code == 0) EXPECT_EQ(run.Out, c.Out);
        for (const std::string& part : c.OutHas) EXPECT_THAT(run.Out, HasSubstr(part));
        if (!c.ErrHas.empty()) EXPECT_THAT(run.Err, HasSubstr(c.ErrHas));
        // Nothing printed is Windows-1252 (every name is valid UTF-8 in it).
        EXPECT_TRUE(IsValidUtf8(run.Err)) << run.Err;
        if (c.Args.front() == "Zazodiv (Devices)" || c.Args.front() == "--pins")
            EXPECT_TRUE(IsValidUtf8(run.Out));
    }
}

// The entries of an enumeration are names: printed in UTF-8, taken in UTF-8 or
// Windows-1252.
TEST(NodeProbeTest, EnumerationEntriesAreNames) {
    TKNodeProbeSession session;
    TKEnumSubType* heights = PublishNamedEnum("Probe Heights", {"Tiefe", "H\xF6he"});
    for (const char* entry : {"H\xC3\xB6he", "H\xF6he"}) {
        std::ostringstream out, err;
        EXPECT_EQ(session.Run({"Enum2Ord (Enumerations)", "--enum", "Enum=Probe Heights", "--pin",
                               std::string("Enum=") + entry + ",Tiefe"},
                              out, err),
                  0)
            << err.str();
        EXPECT_EQ(out.str(), "Ord Value: 1,0\nEnum Count: 2\n");
    }
    std::ostringstream out, err;
    EXPECT_EQ(
        session.Run({"Ord2Enum (Enumerations)", "--enum", "Enum=Probe Heights", "--pin", "Ord Value=1,0"},
                    out, err),
        0)
        << err.str();
    EXPECT_EQ(out.str(), "Enum: H\xC3\xB6he,Tiefe\nEnum (ordinals): 1,0\n");
    FreeUnitEnum(heights);
}

// The probe runs the program's own unit table (less what needs the program's
// start or a display): every class it lists can be probed by its full name,
// including families beyond math and spreads.
TEST(NodeProbeTest, ListsAndRunsEveryHeadlessNodeClass) {
    const TKProbeRun list = Probe({"--list"});
    ASSERT_EQ(list.Code, 0) << list.Err;
    std::vector<std::string> names;
    std::istringstream lines(list.Out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    EXPECT_THAT(names, ::testing::IsSupersetOf({"Add (Value)", "LinearSpread (Spreads)", "Finally (ZARN)"}));
    // One session for the walk: the units start once, not once per class.
    // Every output is read through a linked input: an output whose count held
    // over both frames must reach it with that count (outputs a node sized
    // itself once came through as one slice).
    TKNodeProbeSession session;
    for (const std::string& name : names) {
        std::ostringstream out, err;
        EXPECT_EQ(session.Run({name, "--frames", "2"}, out, err), 0) << name << ": " << err.str();
        EXPECT_THAT(err.str(), ::testing::Not(HasSubstr("unknown node"))) << name;
        EXPECT_THAT(err.str(), ::testing::Not(HasSubstr("a linked input read"))) << name;
        // Pin names are Windows-1252 bytes, as patch files link them, and
        // print in UTF-8: a UTF-8 sequence in one inside (a lead byte and its
        // continuation) is a name no patch file links.
        std::ostringstream pins, pinErr;
        ASSERT_EQ(session.Run({"--pins", name}, pins, pinErr), 0) << name << ": " << pinErr.str();
        std::istringstream lines(pins.str());
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            for (std::size_t at = 0; at != std::string::npos;) {
                const std::size_t tab = line.find('\t', at);
                fields.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
                at = tab == std::string::npos ? tab : tab + 1;
            }
            if (fields.size() < 3) continue;  // a default text's next line
            EXPECT_TRUE(IsValidUtf8(fields[1]) && IsValidUtf8(fields[2])) << name << ": " << line;
            const std::string inside = Utf8ToAnsi(fields[2]);
            for (std::size_t k = 0; k + 1 < inside.size(); ++k) {
                const auto lead = static_cast<unsigned char>(inside[k]);
                const auto next = static_cast<unsigned char>(inside[k + 1]);
                EXPECT_FALSE(lead >= 0xC2 && lead <= 0xF4 && next >= 0x80 && next <= 0xBF) << name << ": " << line;
            }
        }
    }
}

// What a patch reads through a link: outputs their nodes size themselves keep
// every slice once a frame has pulled them (a sensor box's twelve inputs, one
// result per command, all three channels of a gamma ramp), over several frames.
TEST(NodeProbeTest, OutputsKeepTheirSlicesThroughALink) {
    struct Case {
        std::vector<std::string> Args;
        std::string Output;
        std::string Expected;  // the line's text, or "N slices"
    };
    const Case cases[] = {
        {{"IO (Devices Cinetix Sensorbox)"}, "Output", "0,0,0,0,0,0,0,0,0,0,0,0"},
        {{"GetGammaRamp (Windows)"}, "Red", "256 slices"},
        {{"GetGammaRamp (Windows)"}, "Green", "256 slices"},
        {{"GetGammaRamp (Windows)"}, "Blue", "256 slices"},
        {{"ShellExecute (Windows)", "--pin", "File=/bin/true,/nonexistent,/bin/false", "--pin",
          "Block until finished=1", "--pin", "Do Execute=1"},
         "Result",
         "OK,|The specified file was not found|,|Return Code 1|"},
    };
    for (const Case& c : cases) {
        for (const char* frames : {"1", "3"}) {
            std::vector<std::string> args = c.Args;
            args.insert(args.end(), {"--frames", frames});
            const TKProbeRun run = Probe(args);
            SCOPED_TRACE(c.Args.front() + " " + c.Output + ", frames " + frames);
            ASSERT_EQ(run.Code, 0) << run.Err;
            EXPECT_THAT(run.Err, ::testing::Not(HasSubstr("a linked input read")));
            std::string text;
            std::istringstream lines(run.Out);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(c.Output + ": ", 0) == 0) text = line.substr(c.Output.size() + 2);
            if (c.Expected.ends_with(" slices"))
                EXPECT_EQ(std::to_string(std::count(text.begin(), text.end(), ',') + 1) + " slices", c.Expected);
            else
                EXPECT_EQ(text, c.Expected);
        }
    }
}

// "--pins" lists every pin as made, with its direction, kind and default;
// "--pin" takes pin names that hold "=" (it splits at the last "=" that
// leaves a pin name, so a text may hold "=" too).
TEST(NodeProbeTest, ListsPinsAndSetsPinsWhoseNamesHoldEquals) {
    TKProbeRun run = Probe({"--pins", "LinearSpread (Spreads)"});
    ASSERT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out,
              "configuration\tstring\tDescriptive Name\t||\n"
              "input\tvalue (Real)\tInput\t0\n"
              "input\tvalue (Real)\tWidth\t1\n"
              "input\tenumeration (SpreadAlignment)\tAlignment\tCentered\n"
              "input\tvalue (Cyclic Normalized Real)\tPhase\t0\n"
              "input\tvalue (Integer)\tSpread Count\t1\n"
              "output\tvalue (Real)\tOutput\t0\n");
    // A render texture takes its renderer's size while Width and Height are 0.
    run = Probe({"--pins", "DX9Texture (EX9.Texture)"});
    EXPECT_THAT(run.Out, HasSubstr("input\tvalue (Texture Size)\tWidth\t0\n"));
    EXPECT_THAT(run.Out, HasSubstr("input\tvalue (Texture Size)\tHeight\t0\n"));
    // A pin group's template is hidden, and the outputs leave it out.
    run = Probe({"--pins", "Select (MySQL)"});
    EXPECT_THAT(run.Out, HasSubstr("hidden output\tstring\tField\t"));
    run = Probe({"Select (MySQL)"});
    EXPECT_THAT(run.Out, ::testing::Not(HasSubstr("Field:")));
    EXPECT_THAT(run.Out, HasSubstr("Select (MySQL): "));

    run = Probe({"DVDPlayer (Devices Pioneer)", "--pin", "Play (0=pause, 1=play)=1", "--pin", "Tray (0=in 1=out)=1"});
    EXPECT_EQ(run.Code, 0) << run.Err;
    run = Probe({"Add (String)", "--pin", "Input 1=a=b", "--pin", "Input 2==c"});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, "Output: a=b=c\n");
    run = Probe({"Add (String)", "--pin", "Input 7=a=b"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_THAT(run.Err, HasSubstr("has no pin \"Input 7\""));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--pins"}, {"--pins", "A", "B"}}) {
        run = Probe(args);
        EXPECT_EQ(run.Code, 2);
    }
    run = Probe({"--pins", "Nonsense (Value)"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_THAT(run.Err, HasSubstr("unknown node"));
}

// The machine's I/O ports are the program's alone: a tool's session registers
// no port access, so a Port node reads and writes nothing.
TEST(NodeProbeTest, RegistersNoMachinePortAccess) {
    {
        TKNodeProbeSession session;
        EXPECT_EQ(PortIo(), nullptr);
    }
    const TKProbeRun run =
        Probe({"Port (Devices)", "--pin", "PortAdress=128", "--pin", "Value In=1", "--pin", "Do Write=1", "--pin",
               "Do Read=1"});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, "Value Out: 0\n");
    EXPECT_FALSE(PortIoUsable());
}

// A media file is read beside the frames; the tool lets each read end before the
// next frame, so what it prints after two frames does not depend on the machine's
// speed.
TEST(NodeProbeTest, AMediaFileReadInOneFrameIsThereInTheNext) {
    ASSERT_TRUE(media::testing::StartMediaForTests());
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("zarn-node-probe-" + std::to_string(::getpid()) + ".avi");
    ASSERT_TRUE(media::testing::RunPipelineToEnd(
        "videotestsrc num-buffers=25 ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! avimux ! "
        "filesink location=\"" + file.string() + "\""));
    const TKProbeRun run = Probe({"AviParser (EX9.Texture)", "--pin", "Filename=" + file.string(), "--frames", "2"});
    std::filesystem::remove(file);
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_THAT(run.Out, HasSubstr("Stream Count: 1\n"));
    EXPECT_THAT(run.Out, HasSubstr("Video Width: 64\n"));
}

}  // namespace
}  // namespace zarn
