#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DeviceNodeFixture.h"
#include "core/node/NodeFactory.h"
#include "nodes/devices/EloTouchNode.h"
#include "nodes/devices/GemtekSerialRadioNode.h"
#include "nodes/devices/MotionTrackerNodes.h"
#include "nodes/devices/PioneerDVDNode.h"
#include "nodes/devices/RS232Node.h"
#include "platform/os/serial/ComPortMap.h"

namespace zarn::test {
namespace {

// What a serial node's hooks saw; kept outside the node so that it outlives it.
struct TKSerialSpyCounts {
    int AfterOpen = 0;
    int BeforeClose = 0;
    bool OpenAtBeforeClose = false;
    std::string Received;
};

class TKSerialSpyNode : public TKSerialDeviceNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SerialSpy"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    using TKSerialDeviceNode::TKSerialDeviceNode;
    void AfterOpen() override { ++Counts->AfterOpen; }
    void BeforeClose() override {
        ++Counts->BeforeClose;
        Counts->OpenAtBeforeClose = IsPortOpen();
    }
    void ReceiveByte(std::uint8_t B) override { Counts->Received.push_back(static_cast<char>(B)); }
    TKSerialSpyCounts* Counts = nullptr;
};

class SerialNodesTest : public DeviceNodeTest {
protected:
    // An RS232 node switched on at COM(Port).
    TKRS232Node* EnabledRS232(int Port) {
        auto* node = Add<TKRS232Node>();
        SetPort(node, Port);
        Set(node->EnabledPin, 1);
        return node;
    }
    TKSerialSpyNode* AddSpy(int Port) {
        auto* node = Add<TKSerialSpyNode>();
        node->Counts = &Counts;
        SetPort(node, Port);
        return node;
    }
    TKSerialSpyCounts Counts;
};

// ---------------------------------------------------------------------------
// The node bases

TEST_F(SerialNodesTest, EnabledOpensAndClosesAroundTheDeviceHooks) {
    TKScriptedSerialDevice& device = Device(3);
    TKSerialSpyNode* node = AddSpy(3);
    Frame();
    EXPECT_FALSE(Connected(node));
    EXPECT_EQ(Counts.AfterOpen, 0);

    Set(node->EnabledPin, 1);
    Frame();
    EXPECT_TRUE(Connected(node));
    EXPECT_EQ(Counts.AfterOpen, 1);
    EXPECT_EQ(node->Driver->Port, pnCOM3);
    // Open: every frame polls and hands the bytes over one by one.
    device.Send("ab");
    ASSERT_TRUE(device.WaitQueued(2));
    Frame();
    Frame();
    EXPECT_EQ(Counts.AfterOpen, 1);
    EXPECT_EQ(Counts.Received, "ab");

    Set(node->EnabledPin, 0);
    Frame();
    EXPECT_EQ(Counts.BeforeClose, 1);
    EXPECT_TRUE(Counts.OpenAtBeforeClose);
    EXPECT_FALSE(Connected(node));
    EXPECT_FALSE(node->IsPortOpen());
    // Closed: nothing is read.
    device.Send("c");
    Frame();
    EXPECT_EQ(Counts.Received, "ab");
}

TEST_F(SerialNodesTest, PortChangeWhileEnabledReopensWithoutBeforeClose) {
    Device(3);
    TKScriptedSerialDevice& com4 = Device(4);
    TKSerialSpyNode* node = AddSpy(3);
    Set(node->EnabledPin, 1);
    Frame();
    ASSERT_TRUE(Connected(node));
    SetPort(node, 4);
    Frame();
    EXPECT_TRUE(Connected(node));
    EXPECT_EQ(node->Driver->Port, pnCOM4);
    EXPECT_EQ(Counts.BeforeClose, 0);
    EXPECT_EQ(Counts.AfterOpen, 2);
    ASSERT_TRUE(node->Driver->WriteString("on 4"));
    EXPECT_TRUE(com4.WaitReceived(4));
    // COM3 is free again.
    TKSerialPort port;
    EXPECT_TRUE(port.Open(ComPortDevicePath(3)));
}

TEST_F(SerialNodesTest, DeletingAnOpenNodeClosesItsPort) {
    TKScriptedSerialDevice& device = Device(3);
    TKSerialSpyNode* node = AddSpy(3);
    Set(node->EnabledPin, 1);
    Frame();
    ASSERT_TRUE(Connected(node));
    Remove(node);
    EXPECT_EQ(Counts.BeforeClose, 1);
    EXPECT_TRUE(Counts.OpenAtBeforeClose);
    TKSerialPort port;
    EXPECT_TRUE(port.Open(device.SlavePath()));
}

TEST_F(SerialNodesTest, NodeLoadedEnabledOpensInItsFirstFrame) {
    Device(3);
    auto* node = Add<TKSerialSpyNode>();
    node->Counts = &Counts;
    node->ComPortPin->SetOrd(0, pnCOM3);
    node->EnabledPin->SetValue(0, 1);
    Frame();
    EXPECT_TRUE(Connected(node));
    EXPECT_EQ(Counts.AfterOpen, 1);
}

TEST_F(SerialNodesTest, EmptyInputFreezesTheNode) {
    TKScriptedSerialDevice& device = Device(3);
    TKSerialSpyNode* node = AddSpy(3);
    // Enabled, but the spread is empty: nothing opens, nothing is shown.
    Set(node->EnabledPin, 1);
    node->EnabledPin->ForceSliceCount(0);
    node->IsConnectedPin->SetValue(0, 0.5);
    Frame();
    EXPECT_EQ(Counts.AfterOpen, 0);
    EXPECT_EQ(node->IsConnectedPin->GetValue(0), 0.5);

    node->EnabledPin->ForceSliceCount(1);
    Set(node->EnabledPin, 1);
    Frame();
    ASSERT_TRUE(Connected(node));
    // Open, with an empty "ComPort": no poll, no close.
    node->ComPortPin->ForceSliceCount(0);
    device.Send("x");
    ASSERT_TRUE(device.WaitQueued(1));
    Frame();
    EXPECT_EQ(Counts.Received, "");
    EXPECT_TRUE(node->IsPortOpen());
    EXPECT_EQ(Counts.BeforeClose, 0);
}

TEST_F(SerialNodesTest, PortThatCannotOpenIsNotRetried) {
    Map(5, "/nonexistent/serial-device");
    TKSerialSpyNode* node = AddSpy(5);
    Set(node->EnabledPin, 1);
    Frame();
    EXPECT_FALSE(Connected(node));
    EXPECT_EQ(Counts.AfterOpen, 0);
    EXPECT_FALSE(LoggedAny(cmlWarning));
    // The device turns up: still closed until an input changes.
    Device(5);
    Frame();
    Frame();
    EXPECT_FALSE(Connected(node));
    Set(node->EnabledPin, 0);
    Frame();
    Set(node->EnabledPin, 1);
    Frame();
    EXPECT_TRUE(Connected(node));
    EXPECT_EQ(Counts.BeforeClose, 0);
}

// ---------------------------------------------------------------------------
// RS232

TEST_F(SerialNodesTest, RS232OpensWithTheSettingsOfItsPins) {
    TKScriptedSerialDevice& device = Device(3);
    auto* node = Add<TKRS232Node>();
    SetPort(node, 3);
    EXPECT_EQ(node->Settings->BaudRatePin->GetOrd(0), br115200);
    Frame();
    // Changed while closed: applied when the port opens.
    node->Settings->BaudRatePin->SetOrdNotify(0, br57600);
    Frame();
    Set(node->EnabledPin, 1);
    Frame();
    ASSERT_TRUE(Connected(node));
    termios2 t = device.Attributes();
    EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t(B57600));
    // Changed while open: applied in the frame.
    node->Settings->ParityPin->SetOrdNotify(0, ptOdd);
    node->Settings->HardwareHandshakingPin->SetOrdNotify(0, hhRTSCTS);
    Frame();
    t = device.Attributes();
    EXPECT_EQ(t.c_cflag & (PARODD | CRTSCTS), tcflag_t(PARODD | CRTSCTS));
    EXPECT_EQ(node->Driver->SerialPort().RequestedControlFlags() & PARENB, tcflag_t(PARENB));
    EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t(B57600));
}

TEST_F(SerialNodesTest, RS232NewNodeOpensAtItsDefaultRate) {
    TKScriptedSerialDevice& device = Device(3);
    auto* node = Add<TKRS232Node>();
    SetPort(node, 3);
    Set(node->EnabledPin, 1);
    Frame();
    ASSERT_TRUE(Connected(node));
    EXPECT_EQ(device.Attributes().c_cflag & CBAUD, tcflag_t(B115200));
}

TEST_F(SerialNodesTest, RS232SendsAndShowsWhatCameBackPerFrame) {
    TKScriptedSerialDevice& device = Device(3);
    device.Expect("ping");
    device.Reply("po");
    device.Reply("ng");
    auto* node = Add<TKRS232Node>();
    SetPort(node, 3);
    Set(node->EnabledPin, 1);
    node->InputPin->SetStringNotify(0, "ping");
    Set(node->DoSendPin, 1);
    Frame();
    Set(node->DoSendPin, 0);
    ASSERT_TRUE(device.WaitScriptDone());
    ASSERT_TRUE(device.WaitQueued(4));
    Frame();
    EXPECT_EQ(node->OutputPin->GetString(0), "pong");
    EXPECT_EQ(node->OnDataPin->GetValue(0), 1);
    Frame();
    EXPECT_EQ(node->OnDataPin->GetValue(0), 0);
    EXPECT_EQ(node->OutputPin->GetString(0), "pong");
    EXPECT_EQ(device.Received(), "ping");

    // A NUL byte is a character like any other.
    device.Send(std::string("a\0b", 3));
    ASSERT_TRUE(device.WaitQueued(3));
    Frame();
    EXPECT_EQ(node->OutputPin->GetString(0), std::string("a\0b", 3));
}

TEST_F(SerialNodesTest, RS232SendsInEveryFrameWhileDoSendIsHeld) {
    TKScriptedSerialDevice& device = Device(3);
    auto* node = Add<TKRS232Node>();
    SetPort(node, 3);
    Set(node->EnabledPin, 1);
    Set(node->DoSendPin, 1);
    node->InputPin->SetStringNotify(0, "");
    Frame();
    Frame();
    // An empty "Input" writes nothing and keeps the port.
    EXPECT_TRUE(Connected(node));
    node->InputPin->SetStringNotify(0, "x");
    Frame();
    Frame();
    Frame();
    ASSERT_TRUE(device.WaitReceived(3));
    EXPECT_EQ(device.Received(), "xxx");
}

// A device that stopped reading (a terminal nobody reads) once held the frame
// loop in every frame that sent to it. The frames go on; the sends the port
// cannot keep are dropped whole with a warning naming the node and the port;
// once the device reads again it has every send before the drops, whole and
// in order, and every send after.
TEST_F(SerialNodesTest, RS232ToADeviceThatStopsReadingKeepsTheFramesGoing) {
    TKScriptedSerialDevice& device = Device(3);
    TKRS232Node* node = EnabledRS232(3);
    Set(node->DoSendPin, 1);
    int number = 0;
    auto sendFrame = [&] {
        node->InputPin->SetStringNotify(0, NumberedSend(number++, 4096));
        Frame();
    };
    sendFrame();
    ASSERT_TRUE(device.WaitReceived(4096));
    device.StopReading();
    const char* const dropped = "RS232: the device on serial port COM3";
    // The terminal's buffers and the port's queue hold a few dozen sends.
    for (int frame = 0; frame < 60 && CountLogged(dropped) == 0; ++frame) sendFrame();
    ASSERT_EQ(CountLogged(dropped), 1);
    EXPECT_EQ(CountLogged("does not read what is sent to it"), 1);
    // Later drops are not logged one by one.
    for (int frame = 0; frame < 20; ++frame) sendFrame();
    EXPECT_EQ(CountLogged(dropped), 1);
    EXPECT_TRUE(Connected(node));

    Set(node->DoSendPin, 0);
    device.ResumeReading();
    ASSERT_TRUE(FramesUntil([&] { return CountLogged("takes bytes again") == 1; }));
    Set(node->DoSendPin, 1);
    const int last = number;
    sendFrame();
    Set(node->DoSendPin, 0);
    ASSERT_TRUE(FramesUntil([&] { return device.Received().ends_with(NumberedSend(last, 4096)); }));
    const std::vector<int> numbers = NumbersOfSends(device.Received());
    ASSERT_GE(numbers.size(), 3u);
    // 0, 1, ... k without a gap, then the send after the device came back.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
    EXPECT_EQ(numbers.back(), last);
}

// Every node that writes on the frame thread, against a device whose line is
// full: the node's writes wait in its port's queue instead of holding the
// frame, and reach the device once it reads again.
TEST_F(SerialNodesTest, DeviceNodesWriteToAFullLineWithoutHoldingTheFrame) {
    struct TKCase {
        const char* Name;
        std::function<TKSerialDeviceNode*()> Make;
    };
    const std::vector<TKCase> cases = {
        {"RS232",
         [this] {
             auto* node = Add<TKRS232Node>();
             node->InputPin->SetStringNotify(0, "hello");
             Set(node->DoSendPin, 1);
             return node;
         }},
        {"PioneerDVD", [this] { return Add<TKPioneerDVDNode>(); }},
        {"FMRadio", [this] { return Add<TKGemtekSerialFMRadio>(); }},
        {"IsotrakII", [this] { return Add<TKIsotrakIINode>(); }},
        {"FlockOfBirds", [this] { return Add<TKFlockOfBirdsNode>(); }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        const int com = static_cast<int>(3 + i);
        TKScriptedSerialDevice& device = Device(com);
        const std::size_t filler = device.FillLine();
        ASSERT_GT(filler, 0u);
        TKSerialDeviceNode* node = cases[i].Make();
        SetPort(node, com);
        Set(node->EnabledPin, 1);
        for (int frame = 0; frame < 50; ++frame) Frame();
        ASSERT_TRUE(Connected(node));
        const std::size_t waiting = node->Driver->SerialPort().PendingBytes();
        EXPECT_GT(waiting, 0u);
        EXPECT_LE(waiting, TKSerialPort::KDefaultSendQueueLimit);
        device.ResumeReading();
        EXPECT_TRUE(FramesUntil([&] {
            return node->Driver->SerialPort().PendingBytes() == 0 && device.Received().size() >= filler + waiting;
        }));
        Set(node->EnabledPin, 0);
        Frame();
    }
}

// A device that reads gets every byte in order, also when a frame sends more
// than the terminal takes at once (the rest follows in later frames).
TEST_F(SerialNodesTest, RS232LargeSendsReachAReadingDeviceWholeAndInOrder) {
    TKScriptedSerialDevice& device = Device(3);
    TKRS232Node* node = EnabledRS232(3);
    std::string expected;
    for (int number = 0; number < 10; ++number) {
        std::string text = NumberedSend(number, 4096);
        text.append(60000, static_cast<char>('a' + number % 26));
        expected += text;
        node->InputPin->SetStringNotify(0, text);
        Set(node->DoSendPin, 1);
        Frame();
        Set(node->DoSendPin, 0);
        ASSERT_TRUE(FramesUntil([&] { return device.Received().size() >= expected.size(); })) << number;
    }
    EXPECT_TRUE(device.Received() == expected);
    EXPECT_EQ(CountLogged("does not read"), 0);
}

// ---------------------------------------------------------------------------
// FMRadio

TEST(FMRadioChannelTest, ChannelOfFrequency) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct TKCase {
        double Frequency;
        int Channel;  // -1: none
    } cases[] = {{101.4, 508}, {87.55, 231}, {87.5, 230}, {87.57, 231}, {87.549, 230}, {76, 0},
                 {108, 640},   {75.9, -1},   {75.99999, 0} /* truncated toward zero */, {108.05, -1}, {nan, -1}, {inf, -1}, {-inf, -1}};
    for (const TKCase& c : cases) {
        SCOPED_TRACE(c.Frequency);
        const auto channel = FMRadioChannel(c.Frequency);
        EXPECT_EQ(channel.value_or(-1), c.Channel);
    }
}

TEST_F(SerialNodesTest, FMRadioPowersTunesAndSwitchesOff) {
    TKScriptedSerialDevice& device = Device(3);
    TKModemLineSpy spy;
    auto* node = Add<TKGemtekSerialFMRadio>();
    SetPort(node, 3);
    Set(node->EnabledPin, 1);
    Frame();
    ASSERT_TRUE(Connected(node));
    const std::string on("\x1D\x23\x01\x23", 4);
    const std::string tune("\x1D\x23\x05\x23", 4);
    ASSERT_TRUE(device.WaitReceived(11));
    Frame();
    EXPECT_EQ(device.Received(), on + tune + "508");
    EXPECT_EQ(spy.Level(device.SlavePath(), mlDTR), 1);
    EXPECT_EQ(spy.Level(device.SlavePath(), mlRTS), 1);
    EXPECT_EQ(device.Attributes().c_cflag & CBAUD, tcflag_t(B9600));

    device.ClearReceived();
    // 87.55 lies just below itself as a double; it still tunes its channel.
    Set(node->FrequencyPin, 87.55);
    Frame();
    Set(node->FrequencyPin, 75.9);  // outside the band: nothing is sent
    Frame();
    Set(node->FrequencyPin, 100);
    Frame();
    ASSERT_TRUE(device.WaitReceived(14));
    EXPECT_EQ(device.Received(), tune + "231" + tune + "480");

    device.ClearReceived();
    Set(node->EnabledPin, 0);
    Frame();
    ASSERT_TRUE(device.WaitReceived(4));
    EXPECT_EQ(device.Received(), std::string("\x1D\x23\x02\x23", 4));
}

// ---------------------------------------------------------------------------
// Touchscreen

std::string TouchPacket(std::uint8_t Status, std::uint16_t X, std::uint16_t Y, std::uint8_t Z,
                        int ChecksumError = 0) {
    std::string p = {'U', 0x54, static_cast<char>(Status), static_cast<char>(X & 0xFF), static_cast<char>(X >> 8),
                     static_cast<char>(Y & 0xFF), static_cast<char>(Y >> 8), static_cast<char>(Z), 0};
    std::uint8_t sum = 0xAA;
    for (char c : p) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    p.push_back(static_cast<char>(sum + ChecksumError));
    return p;
}

TEST_F(SerialNodesTest, TouchPacketsDecode) {
    struct TKCase {
        const char* Name;
        std::string Bytes;
        int X, Y, Z;
        bool Down;
    };
    const std::string touch = TouchPacket(0x82, 0x0810, 0x0400, 0xFF);
    const std::string other = TouchPacket(0x82, 0x0123, 0x0456, 0x10);
    const std::vector<TKCase> cases = {
        {"a touch", touch, 0x0810, 0x0400, 0xFF, true},
        {"the packet as bytes",
         std::string("U\x54\x82\x10\x08\x00\x04\xFF\x00\xF0", 10), 0x0810, 0x0400, 0xFF, true},
        {"lifted: position kept from the packet", touch + TouchPacket(0x84, 0x0810, 0x0400, 0), 0x0810, 0x0400, 0,
         false},
        {"other status values leave Down", touch + TouchPacket(0x81, 1, 2, 3), 1, 2, 3, true},
        // A lead-in starts afresh: the cut-short packet no longer spoils the
        // checksum of the next one.
        {"cut short by a lead-in", touch.substr(0, 4) + other, 0x0123, 0x0456, 0x10, true},
        // A wrong checksum changes nothing, not even "Down".
        {"wrong checksum", touch + TouchPacket(0x84, 9, 9, 9, 1), 0x0810, 0x0400, 0xFF, true},
        // Past the tenth byte nothing is stored until the next lead-in.
        {"bytes after the tenth", touch + other.substr(1) + other.substr(1), 0x0810, 0x0400, 0xFF, true},
        {"and the next lead-in", touch + other.substr(1) + other, 0x0123, 0x0456, 0x10, true},
        {"noise before the first lead-in", std::string("\x01\x02\x03", 3) + other, 0x0123, 0x0456, 0x10, true},
        {"nothing", "", 0, 0, 0, false},
    };
    for (const TKCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* node = Add<TKEloTouchNode>();
        for (char b : c.Bytes) node->ReceiveByte(static_cast<std::uint8_t>(b));
        for (TKPin* pin : {static_cast<TKPin*>(node->XPin), static_cast<TKPin*>(node->YPin),
                           static_cast<TKPin*>(node->ZPin), static_cast<TKPin*>(node->DownPin)})
            pin->Update(true);
        EXPECT_EQ(node->XPin->GetValue(0), c.X / 4096.0);
        EXPECT_EQ(node->YPin->GetValue(0), c.Y / 4096.0);
        EXPECT_EQ(node->ZPin->GetValue(0), c.Z / 255.0);
        EXPECT_EQ(node->DownPin->GetValue(0), c.Down ? 1 : 0);
        Remove(node);
    }
}

TEST_F(SerialNodesTest, TouchscreenReadsItsPortWithHandshaking) {
    TKScriptedSerialDevice& device = Device(3);
    auto* node = Add<TKEloTouchNode>();
    SetPort(node, 3);
    Set(node->EnabledPin, 1);
    Frame();
    ASSERT_TRUE(Connected(node));
    EXPECT_EQ(device.Attributes().c_cflag & CRTSCTS, tcflag_t(CRTSCTS));
    // The halves of a packet in two frames.
    const std::string packet = TouchPacket(0x82, 2048, 1024, 255);
    device.Send(packet.substr(0, 5));
    ASSERT_TRUE(device.WaitQueued(5));
    Frame();
    device.Send(packet.substr(5));
    ASSERT_TRUE(device.WaitQueued(5));
    Frame();
    node->XPin->Update(true);
    EXPECT_EQ(node->XPin->GetValue(0), 0.5);
    EXPECT_EQ(node->DownPin->GetValue(0), 1);
}

// ---------------------------------------------------------------------------
// Every device node

TEST_F(SerialNodesTest, EveryDeviceNodeWithMissingPortsOpensNothingAndSurvivesOddInputs) {
    for (int n = 1; n <= 32; ++n) Map(n, "/nonexistent/COM" + std::to_string(n));
    const std::int32_t count = GNodeFactory->CountInCategory("Devices");
    EXPECT_GE(count, 3);
    for (std::int32_t i = 0; i < count; ++i) {
        std::string name;
        GNodeFactory->GetNameInCategory("Devices", i, name);
        SCOPED_TRACE(name);
        TKNode* created = GNodeFactory->CreateNode(name, nullptr, 1, "");
        ASSERT_NE(created, nullptr);
        auto* node = dynamic_cast<TKSerialPortNode*>(created);
        if (!node) {  // the MIDI nodes of the category are tested on their own
            GNodeFactory->ReleaseNode(created);
            continue;
        }
        const auto pull = [&] {
            for (std::int32_t o = 0; o < node->Outputs.Count(); ++o) node->Outputs.Get(o)->Update(true);
        };
        for (int port = 1; port <= 32; port += 7) {
            SetPort(node, port);
            Set(node->EnabledPin, 1);
            Frame();
            pull();
            EXPECT_FALSE(Connected(node));
        }
        for (double odd : {std::numeric_limits<double>::quiet_NaN(), 1e308, -1e308}) {
            for (std::int32_t p = 0; p < node->Inputs.Count(); ++p)
                if (auto* value = dynamic_cast<TKBasicValuePin*>(node->Inputs.Get(p))) value->SetValueNotify(0, odd);
            Frame();
            pull();
        }
        // Only the device's own inputs empty: the node has no slices, and the
        // outputs that show the device keep theirs (an OptimusMini with an
        // empty "Send Image 3" raised "Division by zero" in every frame).
        SetPort(node, 1);
        Set(node->EnabledPin, 1);
        for (std::int32_t p = 0; p < node->Inputs.Count(); ++p) {
            TKPin* pin = node->Inputs.Get(p);
            if (pin != node->DescriptiveNamePin && pin != node->EnabledPin && pin != node->ComPortPin)
                pin->ForceSliceCount(0);
        }
        FLog->Entries.clear();
        Frame();
        pull();
        for (const auto& entry : FLog->Entries) EXPECT_EQ(entry.second.find("Division by zero"), std::string::npos);
        EXPECT_EQ(node->IsConnectedPin->SliceCount, 1);
        for (std::int32_t p = 0; p < node->Inputs.Count(); ++p)
            if (node->Inputs.Get(p) != node->DescriptiveNamePin) node->Inputs.Get(p)->ForceSliceCount(0);
        Frame();
        pull();
        EXPECT_FALSE(node->IsPortOpen());
        GNodeFactory->ReleaseNode(created);
    }
}

}  // namespace
}  // namespace zarn::test
