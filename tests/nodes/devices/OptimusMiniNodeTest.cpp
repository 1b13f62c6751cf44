#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "DeviceNodeFixture.h"
#include "core/types/ColorSubType.h"
#include "nodes/devices/OptimusMiniNode.h"
#include "nodes/devices/ToneOutput.h"

namespace zarn::test {
namespace {

// Answers every packet the keypad device received with the pair (0, 0). While
// Holding (from the start when Hold is true) it answers nothing from the first
// image row on: a keypad that takes its time, which keeps the node's worker
// sending that image.
class OptimusMiniResponder {
public:
    explicit OptimusMiniResponder(TKScriptedSerialDevice& Device, bool Hold = false)
        : Holding(Hold), FThread([this, &Device] {
              std::size_t answered = 0;
              while (!FStop) {
                  const std::string bytes = Device.Received();
                  for (; answered < bytes.size() / 197; ++answered) {
                      if (Holding && bytes[answered * 197] == omImageData) {
                          Held = true;
                          break;
                      }
                      Device.Send(std::string(2, '\0'));
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    ~OptimusMiniResponder() {
        FStop = true;
        FThread.join();
    }
    std::atomic<bool> Holding;
    std::atomic<bool> Held{false};  // an image row waits for its answer

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Every whole packet of Bytes, poll packets too.
std::vector<TKOptimusMiniPacket> AllOptimusMiniPackets(const std::string& Bytes) {
    std::vector<TKOptimusMiniPacket> packets;
    for (std::size_t at = 0; at + 197 <= Bytes.size(); at += 197) {
        TKOptimusMiniPacket& p = packets.emplace_back();
        std::copy_n(reinterpret_cast<const std::uint8_t*>(Bytes.data()) + at, 197, p.begin());
    }
    return packets;
}

// The packets of Bytes (whole packets only), poll packets left out.
std::vector<TKOptimusMiniPacket> OptimusMiniPackets(const std::string& Bytes) {
    std::vector<TKOptimusMiniPacket> packets;
    for (std::size_t at = 0; at + 197 <= Bytes.size(); at += 197) {
        TKOptimusMiniPacket p;
        std::copy_n(reinterpret_cast<const std::uint8_t*>(Bytes.data()) + at, 197, p.begin());
        if (p[0] != omPoll) packets.push_back(p);
    }
    return packets;
}

class OptimusMiniTest : public DeviceNodeTest {
protected:
    void SetUp() override {
        DeviceNodeTest::SetUp();
        InitColorTypes();
    }
    void TearDown() override {
        DeviceNodeTest::TearDown();
        SetToneOutput(nullptr);
        FinalizeColorTypes();
    }
    TKRecordingToneOutput Tones;
    TKOptimusMiniNode* OpenKeypad() {
        auto* node = Add<TKOptimusMiniNode>();
        SetPort(node, 3);
        Set(node->EnabledPin, 1);
        Frame();
        EXPECT_TRUE(Connected(node));
        return node;
    }
};

TEST(OptimusMiniPacketTest, PixelsAndChecksums) {
    EXPECT_EQ(OptimusMiniPacket(omPoll, 0)[196], 0);
    EXPECT_EQ(OptimusMiniPacket(omInitialise, 0)[196], 2);
    EXPECT_EQ(OptimusMiniPacket(omBrightness, 60)[196], 69);
    EXPECT_EQ(OptimusMiniPacket(omShowImage, 3)[196], 7);
    struct Case {
        TKColor Color;
        std::uint16_t Pixel;
    };
    const Case cases[] = {
        {{0.5, 0.5, 0.5, 1}, 16 * 2048 + 32 * 32 + 16},  // 15.5, 31.5, 15.5 round half to even
        {{2, 1.5, 7, 1}, 0xFFFF},
        {{-1, -0.5, -3, 1}, 0},
        {{1, 0, 0, 1}, 0xF800},
        {{std::nan(""), 0, 1, 1}, 0x001F},
    };
    for (const auto& c : cases) EXPECT_EQ(OptimusMiniPixel(c.Color), c.Pixel) << c.Color.R;
}

TEST_F(OptimusMiniTest, ImagesFromColourSpreads) {
    auto* node = Add<TKOptimusMiniNode>();
    // One black slice fills the key: row 0 of key 1 sums to 1 + 1.
    node->ColorPins[0]->SetColor(0, TKColor{0, 0, 0, 1});
    node->BuildImage(1);
    EXPECT_EQ(node->ImagePackets[0][196], 2);
    for (const auto& packet : node->ImagePackets)
        for (int i = 4; i < 196; ++i) ASSERT_EQ(packet[i], 0);
    // 96 slices: vertical stripes, the same on every row; offsets big-endian.
    node->ColorPins[1]->SetSliceCount(96);
    for (int c = 0; c < 96; ++c) node->ColorPins[1]->SetColor(c, TKColor{c / 95.0, 0, 1 - c / 95.0, 1});
    node->BuildImage(2);
    for (int r = 0; r < 96; ++r) {
        const TKOptimusMiniPacket& p = node->ImagePackets[r];
        EXPECT_EQ(p[0], omImageData);
        EXPECT_EQ(p[1], 2);
        EXPECT_EQ(p[2] * 256 + p[3], r * 192);
        EXPECT_EQ(p[4], 0x00);
        EXPECT_EQ(p[5], 0x1F);  // column 0 blue
        EXPECT_EQ(p[4 + 2 * 95], 0xF8);  // column 95 red
        EXPECT_TRUE(std::equal(p.begin() + 4, p.end() - 1, node->ImagePackets[0].begin() + 4));
        std::uint32_t sum = 0;
        for (int i = 0; i < 196; ++i) sum += p[i];
        EXPECT_EQ(p[196], sum & 0xFF);
    }
}

TEST_F(OptimusMiniTest, SendsImagesThenShowsThemInKeyOrder) {
    TKScriptedSerialDevice& device = Device(3);
    OptimusMiniResponder responder(device);
    auto* node = OpenKeypad();
    node->ColorPins[0]->SetColor(0, TKColor{1, 1, 1, 1});
    Set(node->SendImagePins[0], 1);
    Set(node->SendImagePins[2], 1);
    Frame();
    Set(node->SendImagePins[0], 0);
    Set(node->SendImagePins[2], 0);
    Frame();
    // 96 rows each, two show packets.
    ASSERT_TRUE(FramesUntil([&] {
        const auto packets = OptimusMiniPackets(device.Received());
        return packets.size() >= 194;
    }));
    const auto packets = OptimusMiniPackets(device.Received());
    for (int r = 0; r < 96; ++r) {
        EXPECT_EQ(packets[r][0], omImageData);
        EXPECT_EQ(packets[r][1], 1);
        EXPECT_EQ(packets[r][4], 0xFF);
        EXPECT_EQ(packets[96 + r][1], 3);
        EXPECT_EQ(packets[96 + r][4], 0x00);  // the default blue
        EXPECT_EQ(packets[96 + r][5], 0x1F);
    }
    EXPECT_EQ(packets[192], OptimusMiniPacket(omShowImage, 1));
    EXPECT_EQ(packets[193], OptimusMiniPacket(omShowImage, 3));
}

// A request that comes while the worker sends the image of that key is served
// in a round of its own, with the colours it came with: the worker took the
// request flag down only after the show packet, and so also took down the one
// given meanwhile, and the keypad kept the image before.
TEST_F(OptimusMiniTest, AnImageAskedForWhileTheKeyIsBeingSentIsSentAgain) {
    TKScriptedSerialDevice& device = Device(3);
    OptimusMiniResponder responder(device, true);
    auto* node = OpenKeypad();
    node->ColorPins[0]->SetColor(0, TKColor{1, 1, 1, 1});
    Set(node->SendImagePins[0], 1);
    Frame();
    Set(node->SendImagePins[0], 0);
    Frame();
    // The worker is inside the rows of the white image: it waits for each answer.
    ASSERT_TRUE(FramesUntil([&] { return responder.Held.load(); }));
    node->ColorPins[0]->SetColor(0, TKColor{1, 0, 0, 1});
    Set(node->SendImagePins[0], 1);
    Frame();
    Set(node->SendImagePins[0], 0);
    Frame();
    responder.Holding = false;
    // After the first show packet: a round of rows (a lost request never sends
    // one; polls are no sign of it, since a keypad slow to answer is polled
    // again every 2 ms).
    const TKOptimusMiniPacket show = OptimusMiniPacket(omShowImage, 1);
    auto afterShow = [&] {
        std::vector<TKOptimusMiniPacket> packets = AllOptimusMiniPackets(device.Received());
        auto it = std::find(packets.begin(), packets.end(), show);
        return it == packets.end() ? std::vector<TKOptimusMiniPacket>()
                                   : std::vector<TKOptimusMiniPacket>(it + 1, packets.end());
    };
    ASSERT_TRUE(FramesUntil([&] {
        const std::vector<TKOptimusMiniPacket> after = afterShow();
        return std::any_of(after.begin(), after.end(), [](const auto& P) { return P[0] == omImageData; });
    }));
    std::vector<TKOptimusMiniPacket> after = afterShow();
    std::erase_if(after, [](const TKOptimusMiniPacket& P) { return P[0] == omPoll; });
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0][0], omImageData);
    EXPECT_EQ(after[0][1], 1);
    EXPECT_EQ(after[0][4], 0xF8);  // red
    // The second round ends with its own show packet.
    ASSERT_TRUE(FramesUntil([&] { return OptimusMiniPackets(device.Received()).size() >= 2 * 97; }));
    EXPECT_EQ(OptimusMiniPackets(device.Received())[2 * 97 - 1], show);
}

TEST_F(OptimusMiniTest, SendEnableInitialisesTheKeypad) {
    TKScriptedSerialDevice& device = Device(3);
    OptimusMiniResponder responder(device);
    auto* node = OpenKeypad();
    EXPECT_EQ(node->Driver->BaudRate, br1000000);
    Set(node->SendEnablePin, 1);
    Frame();
    Set(node->SendEnablePin, 0);
    Frame();
    ASSERT_TRUE(FramesUntil([&] { return OptimusMiniPackets(device.Received()).size() >= 2; }));
    const auto packets = OptimusMiniPackets(device.Received());
    EXPECT_EQ(packets[0], OptimusMiniPacket(omInitialise, 0));
    EXPECT_EQ(packets[1], OptimusMiniPacket(omBrightness, 60));
}

TEST_F(OptimusMiniTest, KeyPressShowsForOneFrame) {
    TKScriptedSerialDevice& device = Device(3);
    SetToneOutput(&Tones);
    auto* node = OpenKeypad();
    Set(node->DebugSoundPin, 1);
    device.Send(std::string("\x01\x02", 2));
    ASSERT_TRUE(FramesUntil([&] { return node->ButtonPins[1]->GetValue(0) == 1; }));
    EXPECT_EQ(node->ButtonPins[0]->GetValue(0), 0);
    Frame();
    EXPECT_EQ(node->ButtonPins[1]->GetValue(0), 0);
    ASSERT_TRUE(FramesUntil([&] { return !Tones.Tones().empty(); }));
    EXPECT_EQ(Tones.Tones()[0].Frequency, 200);
    EXPECT_EQ(Tones.Tones()[0].Milliseconds, 1);
}

}  // namespace
}  // namespace zarn::test
