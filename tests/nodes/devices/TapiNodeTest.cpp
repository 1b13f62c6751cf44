#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DeviceNodeFixture.h"
#include "nodes/devices/TAPIutils.h"
#include "nodes/devices/TapiNodes.h"

namespace zarn::test {
namespace {

// The user's settings file, in a folder of the test's own, while the device
// unit starts (it lists the modems then).
class TapiNodeTest : public DeviceNodeTest {
protected:
    virtual std::string ModemConfig() const {
        return "[Modems]\nOld Modem = COM9\nNo Port = /dev/ttyS0\nVoice Modem = com4\n";
    }
    void SetUp() override {
        char dir[] = "/tmp/zarn-tapi-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        FConfigDir = dir;
        std::filesystem::create_directories(FConfigDir / "zarn");
        std::ofstream(FConfigDir / "zarn" / "zarn.conf") << ModemConfig();
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) FOldConfigHome = old;
        ::setenv("XDG_CONFIG_HOME", FConfigDir.c_str(), 1);
        DeviceNodeTest::SetUp();
    }
    void TearDown() override {
        DeviceNodeTest::TearDown();
        if (FOldConfigHome.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", FOldConfigHome.c_str(), 1);
        std::filesystem::remove_all(FConfigDir);
    }
    TKTapiNode* AddBell(const std::string& Number) {
        auto* node = Add<TKTapiNode>();
        node->PhoneNumberPin->SetStringNotify(0, Number);
        return node;
    }
    static std::string Status(TKTapiNode* Node) {
        Node->StatusPin->Update(true);
        return Node->StatusPin->GetString(0);
    }
    static bool CallConnected(TKTapiNode* Node) {
        Node->ConnectedPin->Update(true);
        return Node->ConnectedPin->GetBoolean(0);
    }
    // Frames until "Status" reads Text (the modem's answers pass through the
    // terminal on their own time).
    bool StatusBecomes(TKTapiNode* Node, const std::string& Text) {
        return FramesUntil([&] { return Status(Node) == Text; });
    }

    std::filesystem::path FConfigDir;
    std::string FOldConfigHome;
};

TEST_F(TapiNodeTest, ModemsComeFromTheSettingsFileLastIsDefault) {
    ASSERT_NE(GEnumTapiDevices, nullptr);
    ASSERT_EQ(GEnumTapiDevices->Count(), 2);
    EXPECT_EQ(GEnumTapiDevices->GetEntryName(0), "Old Modem");
    EXPECT_EQ(GEnumTapiDevices->GetEntryName(1), "Voice Modem");
    EXPECT_EQ(GEnumTapiDevices->DefaultIndex, 1);
    const std::vector<TKModem> modems = ReadModemConfig((FConfigDir / "zarn" / "zarn.conf").string());
    ASSERT_EQ(modems.size(), 2u);
    EXPECT_EQ(modems[1].ComPort, 4);
}

TEST_F(TapiNodeTest, DialsAndFollowsTheModemsResultCodes) {
    TKScriptedSerialDevice& modem = Device(4);
    TKTapiNode* node = AddBell("0123");
    EXPECT_EQ(Status(node), "Idle");
    modem.Expect("ATDT0123;\r");
    Set(node->DoDialPin, 1);
    Frame();
    ASSERT_TRUE(modem.WaitScriptDone());
    EXPECT_EQ(modem.Received(), "ATDT0123;\r");
    EXPECT_EQ(Status(node), "Dialing");

    // The echo of the command changes nothing; each result code its state.
    const std::pair<const char*, const char*> answers[] = {
        {"ATDT0123;\r\r\nOK\r\n", "Ringback"},  {"CONNECT 9600\r\n", "Connected"},
        {"\r\nNO CARRIER\r\n", "Disconnected"}, {"BUSY\r", "Busy"},
        {"NO DIALTONE\r\n", "Disconnected"},     {"\nRING\r\nCONNECT\r\n", "Connected"},
    };
    for (const auto& [answer, status] : answers) {
        modem.Send(answer);
        EXPECT_TRUE(StatusBecomes(node, status)) << answer;
        EXPECT_EQ(CallConnected(node), std::string(status) == "Connected") << answer;
    }
}

TEST_F(TapiNodeTest, DialAndDropInOneFrameHangUpAtOnce) {
    TKScriptedSerialDevice& modem = Device(4);
    TKTapiNode* node = AddBell(" 0123 ");
    modem.Expect("ATDT 0123 ;\rATH\r");
    Set(node->DoDialPin, 1);
    Set(node->DoDropPin, 1);
    Frame();
    ASSERT_TRUE(modem.WaitScriptDone());
    EXPECT_EQ(Status(node), "Idle");
    EXPECT_FALSE(CallConnected(node));
    // Dropping without a call sends nothing; a second dial hangs up the first.
    Set(node->DoDialPin, 0);
    Frame();
    modem.ClearReceived();
    modem.Expect("ATDT0456;\r");
    modem.Expect("ATH\rATDT0456;\r");
    node->PhoneNumberPin->SetStringNotify(0, "0456");
    Set(node->DoDialPin, 1);
    Set(node->DoDropPin, 0);
    Frame();
    Set(node->DoDialPin, 0);
    Frame();
    Set(node->DoDialPin, 1);
    Frame();
    ASSERT_TRUE(modem.WaitScriptDone());
    EXPECT_EQ(modem.Received(), "ATDT0456;\rATH\rATDT0456;\r");
    // Deleting the node hangs up the call it placed.
    modem.Expect("ATH\r");
    Remove(node);
    ASSERT_TRUE(modem.WaitScriptDone());
}

TEST_F(TapiNodeTest, NumbersThatCouldCarryCommandsAreRefused) {
    TKScriptedSerialDevice& modem = Device(4);
    for (const char* number : {"0123\r+++ATZ", "0123;ATH", "0123\nATZ", "12a", "(030) 123", "", "   "}) {
        SCOPED_TRACE(number);
        const std::int32_t errors = CountLogged("TAPI error: ");
        TKTapiNode* node = AddBell(number);
        Set(node->DoDialPin, 1);
        Frame();
        EXPECT_EQ(CountLogged("TAPI error: "), errors + 1);
        EXPECT_EQ(Status(node), "Idle");
        Remove(node);
    }
    // Nothing reached the modem: the first bytes it sees are a good dial's.
    modem.Expect("ATDT*31#0123,,W5P T;\r");
    TKTapiNode* node = AddBell("*31#0123,,W5P T");
    Set(node->DoDialPin, 1);
    Frame();
    ASSERT_TRUE(modem.WaitScriptDone());
    EXPECT_EQ(modem.Received(), "ATDT*31#0123,,W5P T;\r");
}

// Story: "Do Dial" held on with a number the node refuses logged the
// refusal at every frame, as the frame's failure naming a class. It is the
// node's refusal now: said once naming the node, counted while it comes
// again, and said with its count once it stopped.
TEST_F(TapiNodeTest, ARefusalMetEveryFrameIsSaidOnceThenCounted) {
    TKTapiNode* node = AddBell("0123;ATH");
    Set(node->DoDialPin, 1);
    for (int frame = 0; frame < 20; ++frame) Frame();
    EXPECT_EQ(CountLogged("TAPI error: "), 1);
    EXPECT_EQ(CountLogged("in Bell (Devices TAPI)"), 1);
    EXPECT_EQ(CountLogged("error occured in"), 0);
    Set(node->DoDialPin, 0);
    for (int frame = 0; frame < 40; ++frame) Frame();
    EXPECT_EQ(CountLogged("(said 20 times; no more since)"), 1);
}

TEST_F(TapiNodeTest, AModemWhosePortDoesNotOpenFails) {
    Map(9, (FConfigDir / "no-such-tty").string());
    TKTapiNode* node = AddBell("0123");
    node->ModemPin->SetOrdNotify(0, 0);
    Set(node->DoDialPin, 1);
    Frame();
    EXPECT_EQ(CountLogged("TAPI error: " + TapiErrorText(KTapiOperationFailed)), 1);
    EXPECT_EQ(Status(node), "Idle");
    EXPECT_FALSE(node->Tapi->Call);
}

TEST_F(TapiNodeTest, TextsOfStatesAndErrors) {
    const std::pair<std::uint32_t, const char*> states[] = {
        {0, "Idle"},         {1, "Idle"},          {16, "Dialing"},          {32, "Ringback"},
        {64, "Busy"},        {256, "Connected"},   {8192, "OnHoldPendTransfer"}, {16384, "Disconnected"},
        {32768, "Unknown"},  {65536, "Unknown (65536)"}, {3, "Unknown (3)"},
    };
    for (const auto& [state, text] : states) EXPECT_EQ(CallStateText(state), text) << state;
    EXPECT_EQ(TapiErrorText(static_cast<std::int32_t>(0x80000001u)), "Unknown TAPI error 80000001");
    try {
        CheckTapi(KTapiBadDeviceId);
        ADD_FAILURE() << "no exception";
    } catch (const ETapiError& e) {
        EXPECT_EQ(e.ErrorCode, KTapiBadDeviceId);
        EXPECT_EQ(std::string(e.what()), "TAPI error: " + TapiErrorText(KTapiBadDeviceId));
    }
    EXPECT_NO_THROW(CheckTapi(0));
}

class TapiWithoutModemsTest : public TapiNodeTest {
protected:
    std::string ModemConfig() const override { return "[Modems]\n"; }
};

TEST_F(TapiWithoutModemsTest, DevicesAreEmptyAndDialingFails) {
    EXPECT_EQ(GEnumTapiDevices->Count(), 0);
    TKTapiNode* node = AddBell("0123");
    Set(node->DoDialPin, 1);
    Frame();
    EXPECT_EQ(CountLogged("TAPI error: " + TapiErrorText(KTapiBadDeviceId)), 1);
    EXPECT_EQ(Status(node), "Idle");
}

}  // namespace
}  // namespace zarn::test
