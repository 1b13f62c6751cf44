#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "nodes/devices/PortNode.h"
#include "tools/NodeProbe.h"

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
    TKNodeProbeSession session;
    for (const std::string& name : names) {
        std::ostringstream out, err;
        EXPECT_EQ(session.Run({name, "--frames", "2"}, out, err), 0) << name << ": " << err.str();
        EXPECT_THAT(err.str(), ::testing::Not(HasSubstr("unknown node"))) << name;
    }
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

}  // namespace
}  // namespace zarn
