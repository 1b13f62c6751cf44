#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
}  // namespace zarn::test
