#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "DeviceNodeFixture.h"
#include "nodes/devices/BMCMemPIONode.h"

namespace zarn::test {
namespace {

// A card's control that records what it is told; the card's input lines are
// an image of three bytes.
class TKFakeMemPioControl : public IKMemPioControl {
public:
    void SetEvents(IKMemPioControlEvents* AEvents) override { Events = AEvents; }
    std::int32_t InstalledCards() override { return Cards; }
    void SetCardId(std::int32_t Id) override { CardId = Id; }
    void SetDirPort1(std::int32_t D) override { Direction("DirPort1", D); }
    void SetDirPort2(std::int32_t D) override { Direction("DirPort2", D); }
    void SetDirPort3L(std::int32_t D) override { Direction("DirPort3L", D); }
    void SetDirPort3H(std::int32_t D) override { Direction("DirPort3H", D); }
    bool Attached() override { return IsAttached; }
    void WritePort(std::int32_t Port, std::uint8_t Value) override {
        Calls.push_back("port" + std::to_string(Port) + "=" + std::to_string(Value));
    }
    void RefreshInputs() override {
        Calls.push_back("refresh");
        Latched = Lines;
    }
    std::int32_t ReadLine(std::int32_t Port, std::int32_t Line) override {
        return (Latched[Port - 1] >> (Line - 1)) & 1;
    }

    IKMemPioControlEvents* Events = nullptr;
    std::int32_t Cards = 1;
    std::int32_t CardId = 0;
    bool IsAttached = true;
    bool FailDirections = false;
    std::array<std::uint8_t, 3> Lines{};
    std::array<std::uint8_t, 3> Latched{};
    std::vector<std::string> Calls;

private:
    void Direction(const char* Name, std::int32_t D) {
        if (FailDirections) throw EKError("Device I/O error");
        Calls.push_back(std::string(Name) + "=" + std::to_string(D));
    }
};

TKFakeMemPioControl* GMemPioLastControl = nullptr;

std::unique_ptr<IKMemPioControl> MakeFakeMemPioControl() {
    auto control = std::make_unique<TKFakeMemPioControl>();
    GMemPioLastControl = control.get();
    return control;
}

class BMCMemPIONodeTest : public DeviceNodeTest {
protected:
    void SetUp() override {
        DeviceNodeTest::SetUp();
        SetMemPioControlFactory(&MakeFakeMemPioControl);
    }
    void TearDown() override {
        DeviceNodeTest::TearDown();
        SetMemPioControlFactory(nullptr);
        GMemPioLastControl = nullptr;
    }
    // A node on the fake, enabled, in Mode.
    TKBMCMemPioNode* AddCard(TKBMCMemPioMode Mode) {
        auto* node = Add<TKBMCMemPioNode>();
        Set(node->EnabledPin, 1);
        node->ModePin->SetOrdNotify(0, Mode);
        return node;
    }
    static std::vector<bool> Outputs(TKBMCMemPioNode* Node) {
        Node->OutputPin->Update(true);
        std::vector<bool> lines;
        for (std::int32_t i = 0; i < Node->OutputPin->SliceCount; ++i) lines.push_back(Node->OutputPin->GetBoolean(i));
        return lines;
    }
    static bool Connected(TKBMCMemPioNode* Node) { return Node->ConnectedPin->GetBoolean(0); }
};

TEST_F(BMCMemPIONodeTest, ModesWriteTheirDirectionsAndPorts) {
    // Output lines 8 and 11 of "12I12O" are bits 0 and 3 of port 3.
    TKBMCMemPioNode* node = AddCard(mpm12I12O);
    TKFakeMemPioControl& control = *GMemPioLastControl;
    Frame();
    EXPECT_EQ(control.CardId, 1);
    EXPECT_EQ(node->InputPin->SliceCount, 12);
    node->InputPin->SetValuesText("0,0,0,0,0,0,0,0,1,0,0,1");
    Frame();
    EXPECT_EQ(control.Calls, (std::vector<std::string>{"DirPort1=1", "DirPort2=0", "DirPort3H=1", "DirPort3L=0",
                                                       "port1=0", "port3=0", "port1=0", "port3=9"}));

    // Each mode's directions and the ports its frames write.
    struct TKModeCase {
        TKBMCMemPioMode Mode;
        const char* Directions;  // DirPort1, DirPort2, DirPort3H, DirPort3L
        std::vector<std::int32_t> Ports;
        std::int32_t Inputs, Outputs;
    };
    const TKModeCase cases[] = {
        {mpm24I, "0000", {}, 0, 24},
        {mpm16I8O, "1000", {1}, 8, 16},
        {mpm8I16O, "1011", {1, 3}, 16, 8},
        {mpm8I16OQuarndeloe, "0111", {2, 3}, 16, 8},
        {mpm24O, "1111", {1, 2, 3}, 24, 0},
    };
    for (const TKModeCase& c : cases) {
        SCOPED_TRACE(GEnumBMCMemPioMode->GetEntryName(c.Mode));
        TKBMCMemPioNode* card = AddCard(c.Mode);
        TKFakeMemPioControl& fake = *GMemPioLastControl;
        Frame();
        EXPECT_EQ(card->InputPin->SliceCount, c.Inputs);
        EXPECT_EQ(card->OutputPin->GetSliceCount(), c.Outputs);
        card->InputPin->SetValuesText("1");
        Frame();
        std::vector<std::string> expected;
        const char* names[] = {"DirPort1=", "DirPort2=", "DirPort3H=", "DirPort3L="};
        for (int i = 0; i < 4; ++i) expected.push_back(names[i] + std::string(1, c.Directions[i]));
        for (const char* value : {"0", "255"})
            for (std::int32_t port : c.Ports) expected.push_back("port" + std::to_string(port) + "=" + value);
        EXPECT_EQ(fake.Calls, expected);
        Remove(card);
    }
}

TEST_F(BMCMemPIONodeTest, InputLinesFollowTheModesTable) {
    struct TKLineCase {
        TKBMCMemPioMode Mode;
        std::array<std::uint8_t, 3> Lines;
        std::vector<std::int32_t> SetSlices;
    };
    const TKLineCase cases[] = {
        {mpm24I, {0x01, 0x80, 0x02}, {0, 15, 17}},
        {mpm16I8O, {0xFF, 0x01, 0x80}, {0, 15}},
        // Port 3's lines 5 to 8 are slices 8 to 11; its lower half is output.
        {mpm12I12O, {0x00, 0x02, 0x1F}, {1, 8}},
        {mpm8I16O, {0x01, 0x40, 0xFF}, {6}},
        {mpm8I16OQuarndeloe, {0x81, 0x00, 0xFF}, {0, 7}},
    };
    for (const TKLineCase& c : cases) {
        SCOPED_TRACE(GEnumBMCMemPioMode->GetEntryName(c.Mode));
        TKBMCMemPioNode* card = AddCard(c.Mode);
        GMemPioLastControl->Lines = c.Lines;
        Frame();
        const std::vector<bool> lines = Outputs(card);
        ASSERT_EQ(static_cast<std::int32_t>(lines.size()), MemPioInputCount(c.Mode));
        std::vector<std::int32_t> set;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i]) set.push_back(static_cast<std::int32_t>(i));
        EXPECT_EQ(set, c.SetSlices);
        // Read fresh: the control refreshed its inputs first.
        EXPECT_EQ(GMemPioLastControl->Calls.back(), "refresh");
        Remove(card);
    }
}

TEST_F(BMCMemPIONodeTest, DisconnectedWritesNothing) {
    // One card installed: "Device ID" 1 names none.
    TKBMCMemPioNode* node = AddCard(mpm24O);
    TKFakeMemPioControl& control = *GMemPioLastControl;
    Set(node->DeviceIdPin, 1);
    node->InputPin->SetValuesText("1");
    Frame();
    EXPECT_FALSE(Connected(node));
    EXPECT_TRUE(control.Calls.empty());
    // Nor does a negative id, nor a detached card, nor "Enabled" 0.
    Set(node->DeviceIdPin, -1);
    Frame();
    Set(node->DeviceIdPin, 0);
    control.IsAttached = false;
    Frame();
    control.IsAttached = true;
    Set(node->EnabledPin, 0);
    Frame();
    EXPECT_FALSE(Connected(node));
    EXPECT_TRUE(control.Calls.empty());

    Set(node->EnabledPin, 1);
    Frame();
    EXPECT_TRUE(Connected(node));
    EXPECT_EQ(control.CardId, 1);
}

TEST_F(BMCMemPIONodeTest, ReattachingOrAFailedModeChangeWritesTheDirectionsAgain) {
    TKBMCMemPioNode* node = AddCard(mpm24I);
    TKFakeMemPioControl& control = *GMemPioLastControl;
    Frame();
    Frame();
    EXPECT_EQ(control.Calls.size(), 4u);
    control.Events->DeviceAttached();
    Frame();
    EXPECT_EQ(control.Calls.size(), 8u);

    // The card fails while the directions change: tried again next frame.
    control.FailDirections = true;
    node->ModePin->SetOrdNotify(0, mpm24O);
    Frame();
    EXPECT_EQ(node->CurrentMode, mpmDisabled);
    control.FailDirections = false;
    control.Calls.clear();
    Frame();
    EXPECT_EQ(node->CurrentMode, mpm24O);
    EXPECT_EQ(control.Calls.front(), "DirPort1=1");

    // "Disabled" writes no directions and keeps the pins' counts.
    control.Calls.clear();
    node->ModePin->SetOrdNotify(0, mpmDisabled);
    Frame();
    EXPECT_TRUE(control.Calls.empty());
    EXPECT_EQ(node->InputPin->SliceCount, 24);
}

TEST_F(BMCMemPIONodeTest, TheDefaultControlHasNoCards) {
    SetMemPioControlFactory(nullptr);
    TKBMCMemPioNode* node = AddCard(mpm24O);
    Frame();
    EXPECT_FALSE(Connected(node));
    EXPECT_EQ(node->InputPin->SliceCount, 0);
    EXPECT_EQ(node->OutputPin->SliceCount, 0);
    const std::pair<std::int32_t, const char*> errors[] = {
        {1, "CardId out of range"}, {2, "Device I/O error"}, {3, "IPort number out of range"},
        {4, "Line number out of range"}, {5, "Channel number out of range"}, {0, "unknown error"}, {6, "unknown error"},
    };
    for (const auto& [code, text] : errors) EXPECT_EQ(MemPioErrorText(code), text) << code;
}

}  // namespace
}  // namespace zarn::test
