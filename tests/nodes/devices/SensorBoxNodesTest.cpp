#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "DeviceNodeFixture.h"
#include "core/node/NodeFactory.h"
#include "nodes/devices/SensorBoxNodes.h"
#include "platform/os/serial/ComPortMap.h"
#include "../../support/Patience.h"

namespace zarn::test {
namespace {

// Feeds Text to a driver's line assembler as the box would send it.
void SensorBoxFeed(TKSensorBoxDriver& Driver, const std::string& Text) {
    for (char c : Text) Driver.ReceiveChar(c);
}

struct SensorBoxVariantCase {
    const char* Name;
    const TKSensorBoxVariant* Variant;
    const char* Poll;
};

const SensorBoxVariantCase KSensorBoxVariants[] = {
    {"Zazodiv", &KZazodivBox, "J3R\rVBR\rKDR\r"},
    {"Dial", &KDialBox, "J3R\rKDR\r"},
    {"IO", &KCinetixBox, "KDR\r"},
};

TEST(SensorBoxDriverTest, PollCommandsOfTheThreeBoxes) {
    for (const auto& c : KSensorBoxVariants) {
        TKSensorBoxDriver driver(*c.Variant);
        EXPECT_EQ(driver.PollCommand(), c.Poll) << c.Name;
    }
}

TEST(SensorBoxDriverTest, CounterWrapCountsTurns) {
    struct Step {
        const char* Line;
        std::int32_t Turns;
        std::int32_t Counter;
    };
    const Step steps[] = {
        {"J3=65530\r", -1, 65530},  // from 0: a step of -65530 wraps backwards
        {"J3=5\r", 0, 5},           // 65530 -> 5 wraps forwards
        {"J3=65530\r", -1, 65530},  // 5 -> 65530 wraps backwards
        {"J3=45531\r", -1, 45531},  // a step of 19999 is a plain move
        {"J3=65530\r", -1, 65530},
        {"J3=x12\r", -1, 65530},  // not a number: nothing changes
        {"J3=-1\r", -1, 65530},
        {"J3=\r", -1, 65530},
    };
    TKSensorBoxDriver driver(KDialBox);
    for (const auto& s : steps) {
        SensorBoxFeed(driver, s.Line);
        const TKSensorBoxState state = driver.GetState();
        EXPECT_EQ(state.Turns, s.Turns) << s.Line;
        EXPECT_EQ(state.Counter, s.Counter) << s.Line;
    }
    EXPECT_EQ(SensorBoxDialPosition(driver.GetState()), -65536 + 65530);
}

TEST(SensorBoxDriverTest, DialPositionWrapsAt32Bits) {
    TKSensorBoxState state;
    state.Turns = 32767;
    state.Counter = 65535;
    EXPECT_EQ(SensorBoxDialPosition(state), 2147483647);
    state.Turns = 32768;
    state.Counter = 0;
    EXPECT_EQ(SensorBoxDialPosition(state), -2147483647 - 1);
    state.Turns = -32769;
    EXPECT_EQ(SensorBoxDialPosition(state), 2147418112);
}

TEST(SensorBoxDriverTest, DigitalLinesNeedFifteenCharacters) {
    for (const auto& c : KSensorBoxVariants) {
        TKSensorBoxDriver driver(*c.Variant);
        const bool zeroActive = c.Variant->ZeroIsActive;
        // 14 and 16 characters: ignored.
        SensorBoxFeed(driver, "KD=00000000000\r");
        SensorBoxFeed(driver, "KD=0000000000000\r");
        for (bool d : driver.GetState().Digital) EXPECT_FALSE(d) << c.Name;
        SensorBoxFeed(driver, "KD=000000000001\r");
        const TKSensorBoxState state = driver.GetState();
        EXPECT_EQ(state.Digital[0], !zeroActive) << c.Name;
        for (int i = 1; i < 12; ++i) EXPECT_EQ(state.Digital[i], zeroActive) << c.Name << " input " << i;
    }
}

TEST(SensorBoxDriverTest, AnalogLines) {
    TKSensorBoxDriver panel(KZazodivBox);
    TKSensorBoxDriver io(KCinetixBox);
    for (TKSensorBoxDriver* d : {&panel, &io}) {
        SensorBoxFeed(*d, "V3=0\r");
        SensorBoxFeed(*d, "V1=256>");
        SensorBoxFeed(*d, "V8=100\r");   // no input 8
        SensorBoxFeed(*d, "V2=1.5\r");   // not an integer
        SensorBoxFeed(*d, "V2=abc\r");
    }
    const TKSensorBoxState p = panel.GetState();
    const TKSensorBoxState i = io.GetState();
    EXPECT_EQ(p.Analog[3], 1);
    EXPECT_EQ(i.Analog[3], 0);
    EXPECT_EQ(p.Analog[1], 0.75);
    EXPECT_EQ(i.Analog[1], 0.25);
    EXPECT_EQ(p.Analog[2], 0);
    EXPECT_EQ(i.Analog[2], 0);
    for (double a : p.Analog) EXPECT_TRUE(a == 0 || a == 1 || a == 0.75);
}

TEST(SensorBoxDriverTest, ShortLinesAreDropped) {
    TKSensorBoxDriver driver(KDialBox);
    // "J3" alone is dropped and does not glue onto the next line.
    SensorBoxFeed(driver, "J3\rJ3=7\r");
    EXPECT_EQ(driver.GetState().Counter, 7);
    SensorBoxFeed(driver, "V>J\rJ3=9>");
    EXPECT_EQ(driver.GetState().Counter, 9);
}

class SensorBoxNodeTest : public DeviceNodeTest {
protected:
    template <typename T>
    T* AddBox(int Port, bool Enabled) {
        auto* node = Add<T>();
        SetPort(node, Port);
        Set(node->EnabledPin, Enabled ? 1 : 0);
        return node;
    }
};

TEST_F(SensorBoxNodeTest, EachBoxPollsItsCommands) {
    for (const auto& c : KSensorBoxVariants) {
        TKScriptedSerialDevice& device = Device(3);
        TKSensorBoxNode* node = nullptr;
        if (c.Variant == &KZazodivBox) node = AddBox<TKZazodivInterfaceNode>(3, true);
        if (c.Variant == &KDialBox) node = AddBox<TKIAA03InterfaceNode>(3, true);
        if (c.Variant == &KCinetixBox) node = AddBox<TKCinetixInterfaceNode>(3, true);
        Frame();
        ASSERT_TRUE(Connected(node)) << c.Name;
        const std::string poll = c.Poll;
        ASSERT_TRUE(device.WaitReceived(2 * poll.size())) << c.Name;
        EXPECT_EQ(device.Received().substr(0, 2 * poll.size()), poll + poll) << c.Name;
        EXPECT_EQ(device.Received().find("K0"), std::string::npos) << c.Name;
        Remove(node);
    }
}

TEST_F(SensorBoxNodeTest, ZazodivShowsTheBox) {
    TKScriptedSerialDevice& device = Device(3);
    auto* node = AddBox<TKZazodivInterfaceNode>(3, true);
    Frame();
    ASSERT_TRUE(Connected(node));
    // Inputs 5 and 8 and 2 active ("0"), the dial wrapped once forwards.
    device.Send("J3=15000\rJ3=30000\rJ3=45000\rJ3=60000\rJ3=65530\rJ3=5\rV0=256\rV3=0\rKD=111011011011\r");
    ASSERT_TRUE(FramesUntil([&] { return node->DialPin->GetValue(0) == 65536 + 5; }));
    ASSERT_TRUE(FramesUntil([&] { return node->PowerPin->GetValue(0) == 1; }));
    EXPECT_EQ(node->SelectionPin->GetValue(0), 3);
    EXPECT_EQ(node->VolumePin->GetValue(0), 0.75);
    EXPECT_EQ(node->BackPin->GetValue(0), 1);
    EXPECT_EQ(node->ChoicePin->GetValue(0), 0);
    device.Send("KD=111111111111\r");
    ASSERT_TRUE(FramesUntil([&] { return node->SelectionPin->GetValue(0) == 5; }));
}

TEST_F(SensorBoxNodeTest, ZazodivSendsTheDisplayLampOnlyOnChanges) {
    TKScriptedSerialDevice& device = Device(3);
    auto* node = AddBox<TKZazodivInterfaceNode>(3, true);
    Frame();
    ASSERT_TRUE(Connected(node));
    Set(node->DisplayPin, 1);
    Frame();
    device.Expect("K0P");
    ASSERT_TRUE(device.WaitScriptDone());
    Set(node->DisplayPin, 0);
    Frame();
    device.Expect("K0L");
    ASSERT_TRUE(device.WaitScriptDone());
    // Many more poll cycles with the lamp unchanged: nothing more is sent.
    const std::size_t polls = device.Received().size() + 20 * 12;
    ASSERT_TRUE(device.WaitReceived(polls));
    const std::string received = device.Received();
    EXPECT_EQ(received.find("K0P"), received.rfind("K0P"));
    EXPECT_EQ(received.find("K0L"), received.rfind("K0L"));
}

TEST_F(SensorBoxNodeTest, IOShowsTwelveInputs) {
    TKScriptedSerialDevice& device = Device(3);
    auto* node = AddBox<TKCinetixInterfaceNode>(3, true);
    EXPECT_EQ(node->OutputPin->SliceCount, 12);
    Frame();
    ASSERT_TRUE(Connected(node));
    device.Send("KD=000000000101\r");
    ASSERT_TRUE(FramesUntil([&] { return node->OutputPin->GetValue(0) == 1; }));
    EXPECT_EQ(node->OutputPin->GetValue(1), 0);
    EXPECT_EQ(node->OutputPin->GetValue(2), 1);
    EXPECT_EQ(node->OutputPin->GetValue(11), 0);
}

TEST_F(SensorBoxNodeTest, DisabledNodeNeverTouchesItsPort) {
    TKScriptedSerialDevice& device = Device(3);
    auto* node = AddBox<TKIAA03InterfaceNode>(3, false);
    for (int i = 0; i < 20; ++i) Frame();
    // Well past many poll cycles of an open driver.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(Connected(node));
    EXPECT_EQ(device.Received(), "");
    Set(node->EnabledPin, 1);
    Frame();
    EXPECT_TRUE(Connected(node));
    EXPECT_TRUE(device.WaitReceived(8));
    Set(node->EnabledPin, 0);
    Frame();
    EXPECT_FALSE(Connected(node));
}

// A box that stops reading: the worker's write then blocks (for up to a
// second a cycle), and once the frame waited for the port lock the worker held
// through it (about one frame in eighty took a second). The worker is held
// inside its write phase here while the frames run: every one completes, and
// the box still shows as connected. A frame that waited for the worker would
// stall until the watchdog let the worker go, and count no frames.
TEST_F(SensorBoxNodeTest, FramesRunWhileTheWorkerWritesToABoxThatStoppedReading) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    Map(3, ::ptsname(master));  // never read
    auto* node = AddBox<TKCinetixInterfaceNode>(3, false);
    std::mutex lock;
    std::condition_variable changed;
    bool parked = false;
    bool released = false;
    std::atomic<int> frames{0};
    int framesWhileParked = -1;
    node->Driver->OnWritePhase = [&] {
        std::unique_lock hold(lock);
        if (released) return;
        parked = true;
        changed.notify_all();
        // The watchdog only ends a test whose frames wait for the worker.
        changed.wait_for(hold, test::KTestPatience, [&] { return released; });
        framesWhileParked = frames.load();
        released = true;
    };
    Set(node->EnabledPin, 1);
    Frame();
    ASSERT_TRUE(Connected(node));
    {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return parked; });
    }
    for (int f = 0; f < 100; ++f) {
        Frame();
        ++frames;
        ASSERT_TRUE(Connected(node));
    }
    {
        std::lock_guard hold(lock);
        if (!released) framesWhileParked = frames.load();
        released = true;
    }
    changed.notify_all();
    EXPECT_EQ(framesWhileParked, 100);
    Remove(node);
    ::close(master);
}

TEST_F(SensorBoxNodeTest, DeletingRunningNodesJoinsTheirThreads) {
    Device(3);
    TKScriptedSerialDevice& com4 = Device(4);
    for (int i = 0; i < 5; ++i) {
        auto* open = AddBox<TKZazodivInterfaceNode>(3, true);
        auto* closed = AddBox<TKCinetixInterfaceNode>(4, false);
        Frame();
        Remove(open);
        Remove(closed);
    }
    // COM3 is free again.
    TKSerialPort port;
    EXPECT_TRUE(port.Open(ComPortDevicePath(3)));
    EXPECT_EQ(com4.Received(), "");
}

}  // namespace
}  // namespace zarn::test
