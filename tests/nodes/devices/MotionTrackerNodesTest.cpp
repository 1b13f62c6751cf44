#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceNodeFixture.h"
#include "nodes/devices/MotionTrackerNodes.h"

namespace zarn::test {
namespace {

// The waits of the start-up, taken instead of slept, with the RTS level
// each wait began with.
struct TrackerSleepLog {
    std::vector<std::int32_t> Waits;
    std::vector<int> RtsLevels;
    TKModemLineSpy* Spy = nullptr;
    std::string Device;
};
TrackerSleepLog* GTrackerSleepLog = nullptr;

void TrackerRecordSleep(std::int32_t Milliseconds) {
    GTrackerSleepLog->Waits.push_back(Milliseconds);
    GTrackerSleepLog->RtsLevels.push_back(GTrackerSleepLog->Spy->Level(GTrackerSleepLog->Device, mlRTS));
}

std::string TrackerBytes(std::initializer_list<int> Bytes) {
    std::string s;
    for (int b : Bytes) s.push_back(static_cast<char>(b));
    return s;
}

class MotionTrackerTest : public DeviceNodeTest {
protected:
    void SetUp() override {
        DeviceNodeTest::SetUp();
        Sleeps.Spy = &Spy;
        GTrackerSleepLog = &Sleeps;
        SetTrackerSleep(TrackerRecordSleep);
    }
    void TearDown() override {
        DeviceNodeTest::TearDown();
        SetTrackerSleep(nullptr);
        GTrackerSleepLog = nullptr;
    }
    // An open flock of Birds birds on COM3; its first frame done.
    TKFlockOfBirdsNode* OpenFlock(TKScriptedSerialDevice& Device, int Birds) {
        Sleeps.Device = Device.SlavePath();
        auto* node = Add<TKFlockOfBirdsNode>();
        SetPort(node, 3);
        Set(node->BirdCountPin, Birds);
        Set(node->EnabledPin, 1);
        Frame();
        EXPECT_TRUE(Connected(node));
        return node;
    }
    static std::vector<float> Vector(TKVectorXPinGroup* Group, int Index) {
        float v[3];
        Group->GetVector3(Index, v);
        return {v[0], v[1], v[2]};
    }

    TKModemLineSpy Spy;
    TrackerSleepLog Sleeps;
};

// The settings every first frame sends after the start-up, as the pins
// report their initial values as changed.
const std::string KFlockFirstSettings =
    TrackerBytes({0x50, 0x14, 50}) + TrackerBytes({0x50, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
    TrackerBytes({0x50, 0x0D, 128, 0, 128, 0, 128, 0, 128, 0, 128, 0, 128, 0, 128, 0}) +
    TrackerBytes({0x50, 0x04, 0, 4}) +
    TrackerBytes({0x50, 0x0C, 0, 2, 0, 4, 0, 8, 0, 32, 0, 64, 1, 0, 2, 0, 0x50, 0x04, 0, 4}) +
    TrackerBytes({0x50, 0x16, 0, 0});

TEST_F(MotionTrackerTest, FlockStartsWithAnRtsPulseAndItsBirds) {
    struct Case {
        int Birds;
        std::string Init;
        std::vector<std::int32_t> Waits;
    };
    const Case cases[] = {
        {1, TrackerBytes({0x59, 0x40}), {100, 2000}},
        {2, TrackerBytes({0x50, 0x32, 2, 0x50, 0x23, 0x01, 0xF1, 0x59, 0xF2, 0x59, 0x40}), {100, 2000, 600, 600}},
    };
    for (const auto& c : cases) {
        TKScriptedSerialDevice& device = Device(3);
        Sleeps.Waits.clear();
        Sleeps.RtsLevels.clear();
        TKFlockOfBirdsNode* node = OpenFlock(device, c.Birds);
        EXPECT_EQ(SentSoFar(device, node), c.Init + KFlockFirstSettings) << c.Birds;
        EXPECT_EQ(Sleeps.Waits, c.Waits) << c.Birds;
        // RTS on for the 100 ms, off afterwards.
        ASSERT_GE(Sleeps.RtsLevels.size(), 2u);
        EXPECT_EQ(Sleeps.RtsLevels[0], 1);
        EXPECT_EQ(Sleeps.RtsLevels[1], 0);
        EXPECT_EQ(node->PositionGroup->VectorCount(), c.Birds);
        EXPECT_EQ(node->AlphaMaxPin->GetValue(0), 1);
        EXPECT_TRUE(Logged(cmlMessage, "Flock of Birds initialized"));
        EXPECT_EQ(node->Driver->BaudRate, br115200);
        Remove(node);
    }
}

TEST_F(MotionTrackerTest, FlockRecordsDecode) {
    auto* node = Add<TKFlockOfBirdsNode>();
    const float s = static_cast<float>(KFlockOfBirdsScale);
    // A zero record, then word 0 of 0x7F 0x7F (-4) and word 3 of 0x00 0x40
    // (0x40 * 512 = 32768, read as -32768).
    Feed(node, TrackerBytes({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    Feed(node, TrackerBytes({0xFF, 0x7F, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0}));
    EXPECT_EQ(Vector(node->PositionGroup, 0), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(Vector(node->RotationGroup, 0), (std::vector<float>{0, 0, 0}));
    Feed(node, TrackerBytes({0x80}));
    const std::vector<float> position = Vector(node->PositionGroup, 0);
    EXPECT_FLOAT_EQ(position[2], 4 * s);
    EXPECT_FLOAT_EQ(KFlockOfBirdsScale, 36.0 / 32767 * 0.0255);
    EXPECT_EQ(position[0], 0);
    EXPECT_FLOAT_EQ(Vector(node->RotationGroup, 0)[1], static_cast<float>(-32768 * 0.5 / 32767));
    // Bytes past the record's fourteenth overwrite its last place.
    Feed(node, std::string(40, '\x01'));
}

TEST_F(MotionTrackerTest, TwoBirdsTakeRecordsInTurn) {
    auto* node = Add<TKFlockOfBirdsNode>();
    node->Birds = 2;
    node->PositionGroup->SetSliceCount(2);
    node->RotationGroup->SetSliceCount(2);
    // Word 0 = 1, 2, 3 in three records (bytes 0x81 0x00 ... give 4 counts each).
    auto record = [](int Counts) { return TrackerBytes({0x80 | Counts, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); };
    Feed(node, record(1) + record(2) + record(3) + TrackerBytes({0x80}));
    const float s = static_cast<float>(KFlockOfBirdsScale);
    const float z0 = Vector(node->PositionGroup, 0)[2];
    const float z1 = Vector(node->PositionGroup, 1)[2];
    // Records 1 and 3 went to one bird, record 2 to the other.
    EXPECT_TRUE((z0 == -12 * s && z1 == -8 * s) || (z1 == -12 * s && z0 == -8 * s)) << z0 << " " << z1;
}

TEST_F(MotionTrackerTest, FlockSendsChangedSettings) {
    TKScriptedSerialDevice& device = Device(3);
    TKFlockOfBirdsNode* node = OpenFlock(device, 1);
    SentSoFar(device, node);

    Set(node->AlphaMaxPin, 0.5);
    Frame();
    EXPECT_EQ(SentSoFar(device, node),
              TrackerBytes({0x50, 0x0D, 64, 0, 64, 0, 64, 0, 64, 0, 64, 0, 64, 0, 64, 0}));
    // A minimum above the maximum is pulled below it and not sent.
    Set(node->AlphaMinPin, 0.9);
    Frame();
    EXPECT_EQ(SentSoFar(device, node), "");
    EXPECT_DOUBLE_EQ(node->AlphaMinPin->GetValue(0), 0.49);

    node->ACFilterPin->SetOrdNotify(0, cmfaNarrow);
    Frame();
    EXPECT_EQ(SentSoFar(device, node), TrackerBytes({0x50, 0x04, 0x00, 0x02}));
    EXPECT_EQ(node->Pending, 5);
    node->HemispherePin->SetOrdNotify(0, cmhLower);
    Frame();
    EXPECT_EQ(SentSoFar(device, node), TrackerBytes({0x50, 0x16, 0x0C, 0x00}));
    // The flock's answer to a setting is dropped, then records count again.
    Feed(node, TrackerBytes({0x80}));
    EXPECT_EQ(node->Pending, 0);
    EXPECT_EQ(node->RecordCount, 0);
    node->DCFilterPin->SetOrdNotify(0, cmfdOff);
    Frame();
    EXPECT_EQ(SentSoFar(device, node), TrackerBytes({0x50, 0x04, 0x00, 0x03}));
}

TEST_F(MotionTrackerTest, IsotrakStreamsLines) {
    TKScriptedSerialDevice& device = Device(3);
    auto* node = Add<TKIsotrakIINode>();
    SetPort(node, 3);
    Set(node->EnabledPin, 1);
    Frame();
    ASSERT_TRUE(Connected(node));
    EXPECT_EQ(node->Driver->BaudRate, br57600);
    EXPECT_TRUE(Logged(cmlMessage, "IsotrackII driver initialized"));
    device.Expect("uC");
    ASSERT_TRUE(device.WaitScriptDone());

    device.Send("01   12.50  -3.00  45.00 90.000  0.000 180.00\r\n");
    ASSERT_TRUE(device.WaitQueued(47));
    Frame();
    auto read = [&] {
        for (TKValuePin* p : {node->XPin, node->YPin, node->ZPin, node->YawPin, node->PitchPin, node->RollPin})
            p->Update(true);
    };
    read();
    EXPECT_DOUBLE_EQ(node->XPin->GetValue(0), 0.125);
    EXPECT_DOUBLE_EQ(node->YPin->GetValue(0), -3.0f / 100.0);
    EXPECT_DOUBLE_EQ(node->ZPin->GetValue(0), 0.45);
    EXPECT_DOUBLE_EQ(node->YawPin->GetValue(0), 0.25);
    EXPECT_DOUBLE_EQ(node->RollPin->GetValue(0), 0.5);

    // Letters in the third field keep Z; a backspace takes back a character;
    // lines not starting with "0" are ignored.
    Feed(node, "01   20.00X\b   1.00  abcde 90.000  0.000 180.00\r");
    Feed(node, "11   99.00  99.00  99.00 90.000  0.000 180.00\r");
    Frame();
    read();
    EXPECT_DOUBLE_EQ(node->XPin->GetValue(0), 0.2);
    EXPECT_DOUBLE_EQ(node->YPin->GetValue(0), 0.01);
    EXPECT_DOUBLE_EQ(node->ZPin->GetValue(0), 0.45);

    // A line without end was kept whole until its carriage return: its
    // buffer grew with every byte. Only the length of a record line is kept
    // now, and a longer line is dropped unparsed.
    Feed(node, "01   77.00  77.00" + std::string(1 << 20, ' ') + "\r");
    EXPECT_LE(node->LineBuffer.capacity(), 2 * TKIsotrakIINode::KMaxLineBytes);
    Feed(node, "01   30.00   1.00  45.00 90.000  0.000 180.00\r");
    Frame();
    read();
    EXPECT_DOUBLE_EQ(node->XPin->GetValue(0), 0.3);

    device.ClearReceived();
    Set(node->EnabledPin, 0);
    Frame();
    device.Expect("c");
    EXPECT_TRUE(device.WaitScriptDone());
}

}  // namespace
}  // namespace zarn::test
