#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScriptedSerialDevice.h"
#include "platform/os/serial/ComPortMap.h"
#include "platform/os/serial/SerialPort.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;


// A scratch folder of the test's own, removed with it.
class SerialPortScratch {
public:
    SerialPortScratch() {
        char name[] = "/tmp/zarn-serial-XXXXXX";
        FPath = ::mkdtemp(name);
    }
    ~SerialPortScratch() { fs::remove_all(FPath); }
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

TEST(ComPortMapTest, EnvironmentOverridesTheDefaultDevice) {
    // No settings file of the user's: the map is read once, on first use.
    SerialPortScratch scratch;
    ::setenv("XDG_CONFIG_HOME", scratch.Path().c_str(), 1);
    ::unsetenv("ZARN_COM3");
    EXPECT_EQ(ComPortDevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(ComPortDevicePath(32), "/dev/ttyS31");
    EXPECT_EQ(ComPortDevicePath(0), "");
    EXPECT_EQ(ComPortDevicePath(33), "");
    {
        TKComPortMapping mapping(3, "/dev/ttyUSB0");
        EXPECT_EQ(ComPortDevicePath(3), "/dev/ttyUSB0");
        EXPECT_EQ(ComPortDevicePath(4), "/dev/ttyS3");
    }
    // An empty variable counts as unset.
    TKComPortMapping empty(3, "");
    EXPECT_EQ(ComPortDevicePath(3), "/dev/ttyS2");
}

TEST(ComPortMapTest, SettingsFileMapsOnlyTheSerialPortsGroup) {
    SerialPortScratch scratch;
    const fs::path file = scratch.Path() / "zarn.conf";
    std::ofstream(file) << "[Network]\nCOM1=/dev/wrong\n"
                           "[SerialPorts]\n"
                           "# a comment\n"
                           "  COM3 = /dev/ttyUSB0  \n"
                           "com12=/dev/ttyACM1\n"
                           "COM33=/dev/too-far\nCOM0=/dev/zero\nCOM03=/dev/padded\nCOM5=\nLPT1=/dev/lp0\n"
                           "[Other]\nCOM4=/dev/wrong\n";
    const auto map = ReadComPortConfig(file.string());
    EXPECT_EQ(map, (std::map<int, std::string>{{3, "/dev/ttyUSB0"}, {12, "/dev/ttyACM1"}}));
    EXPECT_TRUE(ReadComPortConfig((scratch.Path() / "missing.conf").string()).empty());
}

TEST(SerialPortTest, OpensATerminalOnceAndNothingElse) {
    TKScriptedSerialDevice device;
    TKSerialPort first;
    ASSERT_TRUE(first.Open(device.SlavePath()));
    EXPECT_EQ(first.Device(), device.SlavePath());
    // Held exclusively, also against root (whom TIOCEXCL lets through).
    TKSerialPort second;
    EXPECT_FALSE(second.Open(device.SlavePath()));
    EXPECT_FALSE(second.IsOpen());
    first.Close();
    EXPECT_TRUE(second.Open(device.SlavePath()));

    SerialPortScratch scratch;
    const fs::path file = scratch.Path() / "plain";
    std::ofstream(file) << "data";
    ASSERT_EQ(::mkfifo((scratch.Path() / "fifo").c_str(), 0600), 0);
    for (const fs::path& path : {file, scratch.Path() / "fifo", scratch.Path() / "missing", fs::path("/dev/null")}) {
        TKSerialPort port;
        EXPECT_FALSE(port.Open(path.string())) << path;
        EXPECT_FALSE(port.IsOpen()) << path;
    }
    std::string text;
    std::getline(std::ifstream(file), text);
    EXPECT_EQ(text, "data");
}

TEST(SerialPortTest, ClosedPortReadsAndWritesNothing) {
    TKSerialPort port;
    char buffer[4];
    EXPECT_EQ(port.Read(buffer, sizeof buffer, 0), 0u);
    EXPECT_FALSE(port.Write("x", 1));
    EXPECT_FALSE(port.Write("", 0));
    EXPECT_EQ(port.Send("x", 1), TKSerialPort::TKSendResult::srFailed);
    EXPECT_EQ(port.Send("", 0), TKSerialPort::TKSendResult::srFailed);
    EXPECT_FALSE(port.Flush());
    EXPECT_FALSE(port.Apply(TKSerialLineSettings()));
}

// A device that never takes what it is sent (in hardware: one that never
// raises CTS) once froze the frame loop in a write without end. The write
// now waits a bounded time for the line and reports the failure.
TEST(SerialPortTest, WriteToADeviceThatNeverReadsGivesUp) {
    TKScriptedSerialDevice device;
    device.StopReading();
    TKSerialPort port;
    ASSERT_TRUE(port.Open(device.SlavePath()));
    ASSERT_TRUE(port.Apply(TKSerialLineSettings()));
    port.WriteWaitMs = 50;
    const std::string block(1 << 20, 'x');
    EXPECT_FALSE(port.Write(block.data(), block.size()));
    // The port stays usable.
    EXPECT_TRUE(port.IsOpen());
}

// The frame thread's writes: a device that stops reading once held the frame
// loop for a second per write. Sends never wait; what the terminal does not
// take waits in the port's queue, and once that is full later sends are
// refused whole. The device, reading again, gets every accepted send whole
// and in order, and nothing of a refused one.
TEST(SerialPortTest, SendsToADeviceThatStopsReadingQueueThenRefuseWholeSends) {
    using TKResult = TKSerialPort::TKSendResult;
    TKScriptedSerialDevice device;
    TKSerialPort port;
    ASSERT_TRUE(port.Open(device.SlavePath()));
    ASSERT_TRUE(port.Apply(TKSerialLineSettings()));
    port.SendQueueLimit = 16 << 10;
    EXPECT_EQ(port.Send("", 0), TKResult::srSent);
    device.StopReading();
    // Numbered sends of 1000 bytes each, until one is refused.
    auto message = [](int Number) { return NumberedSend(Number, 1000); };
    std::string accepted;
    int number = 0;
    bool queued = false;
    for (; number < 100000; ++number) {
        const std::string text = message(number);
        const TKResult result = port.Send(text.data(), text.size());
        if (result == TKResult::srOverflow) break;
        ASSERT_NE(result, TKResult::srFailed);
        queued = queued || result == TKResult::srQueued;
        // Nothing is sent past bytes that wait: a send goes out at once only
        // when the terminal took every byte queued before it. The terminal
        // moves bytes between its buffers in the background, so on a busy
        // machine room can come back between two sends; the order the device
        // receives below proves that nothing overtook.
        if (result == TKResult::srSent) {
            EXPECT_EQ(port.PendingBytes(), 0u) << number;
        }
        accepted += text;
    }
    ASSERT_TRUE(queued);
    EXPECT_LE(port.PendingBytes(), port.SendQueueLimit);
    EXPECT_GT(port.PendingBytes() + 1000, port.SendQueueLimit);
    // Refused again and again while the device does not read.
    const std::string refused = message(number);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(port.Send(refused.data(), refused.size()), TKResult::srOverflow);

    device.ResumeReading();
    for (int round = 0; round < 100000 && port.PendingBytes() > 0; ++round) {
        ASSERT_TRUE(port.Flush());
        device.WaitReceived(accepted.size() - port.PendingBytes(), 10);
    }
    const std::string last = message(number + 1);
    EXPECT_EQ(port.Send(last.data(), last.size()), TKResult::srSent);
    accepted += last;
    ASSERT_TRUE(device.WaitReceived(accepted.size()));
    EXPECT_EQ(NumbersOfSends(device.Received()), NumbersOfSends(accepted));
    EXPECT_TRUE(device.Received() == accepted);
    EXPECT_EQ(port.PendingBytes(), 0u);
}

// One send larger than the queue's limit goes out whole to a device that
// reads, and reopening the port forgets what waited for the earlier device.
TEST(SerialPortTest, LargeSendReachesAReadingDeviceWholeAndReopenForgetsTheQueue) {
    TKScriptedSerialDevice device;
    TKSerialPort port;
    ASSERT_TRUE(port.Open(device.SlavePath()));
    ASSERT_TRUE(port.Apply(TKSerialLineSettings()));
    port.SendQueueLimit = 1024;
    std::string block(256 << 10, 0);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_NE(port.Send(block.data(), block.size()), TKSerialPort::TKSendResult::srOverflow);
    while (port.PendingBytes() > 0) {
        ASSERT_TRUE(port.Flush());
        device.WaitReceived(block.size() - port.PendingBytes(), 10);
    }
    ASSERT_TRUE(device.WaitReceived(block.size()));
    EXPECT_TRUE(device.Received() == block);

    device.StopReading();
    while (port.Send(block.data(), 1024) != TKSerialPort::TKSendResult::srOverflow) {}
    EXPECT_GT(port.PendingBytes(), 0u);
    ASSERT_TRUE(port.Open(device.SlavePath()));
    EXPECT_EQ(port.PendingBytes(), 0u);
}

}  // namespace
}  // namespace zarn::test
