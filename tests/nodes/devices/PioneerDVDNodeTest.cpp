#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "DeviceNodeFixture.h"
#include "nodes/devices/PioneerDVDNode.h"

namespace zarn::test {
namespace {

TEST(PioneerSeekTest, SeekCommands) {
    EXPECT_EQ(PioneerSeekCommand(true, 10.99), "FR0000274SE\r");
    EXPECT_EQ(PioneerSeekCommand(true, 0), "FR0000001SE\r");
    EXPECT_EQ(PioneerSeekCommand(false, 83.5), "BK012337SE\r");
    EXPECT_EQ(PioneerSeekCommand(true, -5), "FR0000001SE\r");
    EXPECT_EQ(PioneerSeekCommand(true, std::nan("")), "FR0000001SE\r");
}

class PioneerDVDTest : public DeviceNodeTest {
protected:
    // The node, open on COM3.
    TKPioneerDVDNode* OpenPlayer() {
        auto* node = Add<TKPioneerDVDNode>();
        SetPort(node, 3);
        Set(node->EnabledPin, 1);
        Frame();
        EXPECT_TRUE(Connected(node));
        return node;
    }
    // Frames for Seconds of frame time.
    void FramesFor(double Seconds) {
        for (double t = 0; t < Seconds; t += 0.01) Frame();
    }
};

TEST_F(PioneerDVDTest, DetectsTheMedia) {
    TKScriptedSerialDevice& device = Device(3);
    auto* node = OpenPlayer();
    Set(node->DoSeekPin, 1);  // no seek right after the detection
    EXPECT_EQ(SentSoFar(device, node), "?Y\r");
    Feed(node, "R\r");
    EXPECT_EQ(node->MediaTypePin->GetString(0), "DVD");
    EXPECT_TRUE(node->Ready);
    EXPECT_EQ(SentSoFar(device, node), "ST\r");

    // Error answers: "?K", then CD or unknown.
    for (const char* answer : {"R\r", "E04\r"}) {
        node->State = 3;
        Feed(node, "E01\r");
        EXPECT_EQ(SentSoFar(device, node), "?K\r");
        Feed(node, answer);
        EXPECT_EQ(node->MediaTypePin->GetString(0), answer[0] == 'R' ? "CD" : "Unknown");
        EXPECT_EQ(node->State, 0);
        SentSoFar(device, node);
    }
}

TEST_F(PioneerDVDTest, PlaysOnceAndAsksForTheTime) {
    TKScriptedSerialDevice& device = Device(3);
    auto* node = OpenPlayer();
    Set(node->DoSeekPin, 1);
    Feed(node, "R\r");
    SentSoFar(device, node);
    Set(node->PlayPin, 1);
    Frame();
    Frame();
    EXPECT_EQ(SentSoFar(device, node), "PL\r");
    Feed(node, "R\r");
    EXPECT_TRUE(node->Playing);
    // No time request within 4 s of the command.
    FramesFor(3.9);
    EXPECT_EQ(SentSoFar(device, node), "");
    FramesFor(0.2);
    EXPECT_EQ(SentSoFar(device, node), "?T\r");
    Feed(node, "00123\r");  // 1 minute 23 seconds
    EXPECT_EQ(node->TimePin->GetValue(0), 83);
    FramesFor(0.5);
    EXPECT_EQ(SentSoFar(device, node), "");
    FramesFor(0.6);
    EXPECT_EQ(SentSoFar(device, node), "?T\r");
    // A reply that is no time is an error reply; the next parses cleanly.
    Feed(node, "00A2B\r");
    EXPECT_EQ(node->MediaTypePin->GetString(0), "Unknown");
    EXPECT_EQ(SentSoFar(device, node), "?Y\r");
    EXPECT_EQ(node->ReplyBuffer, "");
    Feed(node, "R\r");
    node->State = 2;
    Feed(node, "00200\r");
    EXPECT_EQ(node->TimePin->GetValue(0), 120);
}

// The reply buffer took every digit a device sent until a terminator came:
// a line that sent digits without end grew it by a byte per byte. Now it
// keeps at most the longest reply, and an overlong one ends as an error reply.
TEST_F(PioneerDVDTest, AnEndlessReplyKeepsItsBufferSmall) {
    TKScriptedSerialDevice& device = Device(3);
    auto* node = OpenPlayer();
    Set(node->DoSeekPin, 1);
    Feed(node, "R\r");
    EXPECT_EQ(node->MediaTypePin->GetString(0), "DVD");
    SentSoFar(device, node);
    node->State = 2;
    Feed(node, std::string(1 << 20, '0'));
    EXPECT_LE(node->ReplyBuffer.capacity(), 64u);
    Feed(node, "\r");
    // The time check failed: the media is forgotten and asked for again.
    EXPECT_EQ(node->MediaTypePin->GetString(0), "Unknown");
    EXPECT_EQ(SentSoFar(device, node), "?Y\r");
    EXPECT_EQ(node->ReplyBuffer, "");
    // A reply of the longest length still counts.
    Feed(node, "R\r");
    node->State = 2;
    Feed(node, std::string(TKPioneerDVDNode::KMaxReplyBytes - 5, '0') + "00200\r");
    EXPECT_EQ(node->MediaTypePin->GetString(0), "DVD");
}

TEST_F(PioneerDVDTest, SilenceForgetsTheMediaAndKeepsAsking) {
    TKScriptedSerialDevice& device = Device(3);
    auto* node = OpenPlayer();
    Set(node->DoSeekPin, 1);
    Feed(node, "R\r");
    SentSoFar(device, node);
    FramesFor(10.1);
    EXPECT_EQ(node->MediaTypePin->GetString(0), "Unknown");
    FramesFor(3);
    const std::string sent = SentSoFar(device, node);
    EXPECT_GE(sent.size(), 6u);
    EXPECT_EQ(sent.find_first_not_of("?T\r"), std::string::npos) << sent;
}

TEST_F(PioneerDVDTest, SeeksWhenDoSeekFalls) {
    TKScriptedSerialDevice& device = Device(3);
    auto* node = OpenPlayer();
    Set(node->DoSeekPin, 1);
    Feed(node, "R\r");
    SentSoFar(device, node);
    Set(node->SeekTimePin, 10.99);
    Frame();
    Set(node->DoSeekPin, 0);
    Frame();
    EXPECT_EQ(SentSoFar(device, node), "FR0000274SE\r");
    Feed(node, "R\r");
    EXPECT_EQ(SentSoFar(device, node), "ST\r");
    Frame();
    EXPECT_EQ(SentSoFar(device, node), "");
}

}  // namespace
}  // namespace zarn::test
