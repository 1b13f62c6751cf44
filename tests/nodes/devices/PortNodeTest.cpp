#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "DeviceNodeFixture.h"
#include "nodes/devices/PortNode.h"

namespace zarn::test {
namespace {

// A port space in memory that records every access; a port may count its
// reads (as a status register that changes under the reader).
class TKFakePortSpace : public IKPortIo {
public:
    bool Acquire() override {
        ++Acquires;
        return Grant;
    }
    bool Release() override {
        ++Releases;
        return ReleaseWorks;
    }
    std::uint8_t PortIn(std::uint16_t Port) override {
        Accesses.push_back("in " + std::to_string(Port));
        if (Port == CountingPort) return ++Bytes[Port];
        return Bytes[Port];
    }
    void PortOut(std::uint16_t Port, std::uint8_t Value) override {
        Accesses.push_back("out " + std::to_string(Port) + " " + std::to_string(Value));
        Bytes[Port] = Value;
    }

    bool Grant = true;
    bool ReleaseWorks = true;
    int Acquires = 0;
    int Releases = 0;
    std::int32_t CountingPort = -1;
    std::array<std::uint8_t, 0x10000> Bytes{};
    std::vector<std::string> Accesses;
};

class PortNodeTest : public DeviceNodeTest {
protected:
    void SetUp() override {
        DeviceNodeTest::SetUp();
        SetPortIo(&Ports);
    }
    void TearDown() override {
        DeviceNodeTest::TearDown();
        SetPortIo(nullptr);
    }
    static void SetText(TKPin* Pin, const std::string& Values) { Pin->SetValuesText(Values); }
    static std::vector<double> Out(TKPortNode* Node) {
        std::vector<double> values;
        for (std::int32_t i = 0; i < Node->ValueOutPin->SliceCount; ++i) values.push_back(Node->ValueOutPin->GetValue(i));
        return values;
    }

    TKFakePortSpace Ports;
};

TEST_F(PortNodeTest, WritesTheLowByteOfEachValue) {
    TKPortNode* node = Add<TKPortNode>();
    SetText(node->PortAdressPin, "888,889,890,891");
    SetText(node->ValueInPin, "300,255,256,0");
    Set(node->DoWritePin, 1);
    Frame();
    EXPECT_EQ(Ports.Accesses, (std::vector<std::string>{"out 888 44", "out 889 255", "out 890 0", "out 891 0"}));
    // "Do Write" off: nothing more.
    Set(node->DoWritePin, 0);
    Frame();
    EXPECT_EQ(Ports.Accesses.size(), 4u);
}

TEST_F(PortNodeTest, SlicesRunInOrderWriteBeforeRead) {
    TKPortNode* node = Add<TKPortNode>();
    // Two slices of one address read the port twice in one frame.
    Ports.CountingPort = 0x379;
    SetText(node->PortAdressPin, "889,889");
    Set(node->DoReadPin, 1);
    Frame();
    EXPECT_EQ(Ports.Accesses, (std::vector<std::string>{"in 889", "in 889"}));
    EXPECT_EQ(Out(node), (std::vector<double>{1, 2}));

    // Write and read together read back what each slice just wrote.
    Ports.Accesses.clear();
    SetText(node->PortAdressPin, "888,888");
    SetText(node->ValueInPin, "7,9");
    Set(node->DoWritePin, 1);
    Frame();
    EXPECT_EQ(Ports.Accesses, (std::vector<std::string>{"out 888 7", "in 888", "out 888 9", "in 888"}));
    EXPECT_EQ(Out(node), (std::vector<double>{7, 9}));
}

TEST_F(PortNodeTest, WithoutPortAccessTheNodeDoesNothing) {
    SetPortIo(nullptr);
    TKPortNode* node = Add<TKPortNode>();
    EXPECT_EQ(CountLogged("Didn't find \"io.dll\" which is needed for Port (Devices) node."), 1);
    SetText(node->PortAdressPin, "888");
    Set(node->DoReadPin, 1);
    Set(node->DoWritePin, 1);
    Frame();
    EXPECT_EQ(Out(node), (std::vector<double>{0}));

    // Access that is refused: every node made meanwhile tries again, and the
    // first that obtains it makes the ports usable for all.
    Ports.Grant = false;
    SetPortIo(&Ports);
    Add<TKPortNode>();
    EXPECT_EQ(Ports.Acquires, 1);
    EXPECT_EQ(CountLogged("Didn't find \"io.dll\""), 2);
    Ports.Grant = true;
    Add<TKPortNode>();
    Add<TKPortNode>();
    EXPECT_EQ(Ports.Acquires, 2);
    EXPECT_TRUE(PortIoUsable());
    Frame();
    EXPECT_EQ(Ports.Accesses, (std::vector<std::string>{"out 888 0", "in 888"}));
}

TEST_F(PortNodeTest, FinalizationGivesTheAccessUpAndSaysWhenThatFails) {
    Add<TKPortNode>();
    ASSERT_TRUE(PortIoUsable());
    Ports.ReleaseWorks = false;
    FinalizePortNode();
    EXPECT_EQ(Ports.Releases, 1);
    EXPECT_FALSE(PortIoUsable());
    EXPECT_TRUE(Logged(cmlError, "io.dll could not b released"));
    // Not usable any more: nothing to give up.
    FinalizePortNode();
    EXPECT_EQ(Ports.Releases, 1);
}

}  // namespace
}  // namespace zarn::test
