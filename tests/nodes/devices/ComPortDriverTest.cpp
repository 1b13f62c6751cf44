#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceNodeFixture.h"
#include "nodes/devices/ComPortUtils.h"

namespace zarn::test {
namespace {

// The rate a terminal holds, whether it was set by B constant or as BOTHER.
std::uint32_t DriverTestRate(const termios2& T) {
    switch (T.c_cflag & CBAUD) {
        case BOTHER: return T.c_ospeed;
        case B110: return 110;
        case B300: return 300;
        case B600: return 600;
        case B1200: return 1200;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        default: return 0;
    }
}

struct TKDriverReceipt {
    std::vector<std::string> Chunks;
    static void Receive(void* Receiver, TKComPortDriver*, const std::uint8_t* Buffer, std::int32_t Count) {
        static_cast<TKDriverReceipt*>(Receiver)->Chunks.emplace_back(reinterpret_cast<const char*>(Buffer),
                                                                     static_cast<std::size_t>(Count));
    }
};

using ComPortDriverTest = DeviceNodeTest;

TEST_F(ComPortDriverTest, LineSettingsReachTheTerminal) {
    struct TKCase {
        const char* Name;
        TComPortBaudRate Rate = br9600;
        TComPortDataBits Data = db8Bits;
        TComPortStopBits Stop = sb1Bits;
        TComPortParity Parity = ptNone;
        TComPortHwHandshaking Hw = hhNone;
        TComPortSwHandshaking Sw = shNone;
        std::uint32_t ExpectRate = 9600;
        tcflag_t ExpectSize = CS8;
        tcflag_t ExpectCflags = 0;  // of CSTOPB, PARENB, PARODD, CMSPAR, CRTSCTS
        bool ExpectXonXoff = false;
        int ExpectRts = 0;
    };
    const std::vector<TKCase> cases = {
        {"default 9600 8N1"},
        {"57600", br57600, db8Bits, sb1Bits, ptNone, hhNone, shNone, 57600},
        {"14400 exactly", br14400, db8Bits, sb1Bits, ptNone, hhNone, shNone, 14400},
        {"56000 exactly", br56000, db8Bits, sb1Bits, ptNone, hhNone, shNone, 56000},
        {"1000000", br1000000, db8Bits, sb1Bits, ptNone, hhNone, shNone, 1000000},
        {"110", br110, db8Bits, sb1Bits, ptNone, hhNone, shNone, 110},
        {"7E2", br9600, db7Bits, sb2Bits, ptEven, hhNone, shNone, 9600, CS7, CSTOPB | PARENB},
        {"5 bits odd", br9600, db5Bits, sb1Bits, ptOdd, hhNone, shNone, 9600, CS5, PARENB | PARODD},
        {"6 bits mark", br9600, db6Bits, sb1Bits, ptMark, hhNone, shNone, 9600, CS6, PARENB | PARODD | CMSPAR},
        {"space", br9600, db8Bits, sb1Bits, ptSpace, hhNone, shNone, 9600, CS8, PARENB | CMSPAR},
        {"1.5 stop bits as two", br9600, db8Bits, sb1HalfBits, ptNone, hhNone, shNone, 9600, CS8, CSTOPB},
        {"RTS low", br9600, db8Bits, sb1Bits, ptNone, hhLow},
        {"RTS high", br9600, db8Bits, sb1Bits, ptNone, hhHigh, shNone, 9600, CS8, 0, false, 1},
        {"RTS/CTS", br9600, db8Bits, sb1Bits, ptNone, hhRTSCTS, shNone, 9600, CS8, CRTSCTS, false, 1},
        {"supply power", br9600, db8Bits, sb1Bits, ptNone, hhSupplyPower, shNone, 9600, CS8, 0, false, 1},
        {"XON/XOFF", br9600, db8Bits, sb1Bits, ptNone, hhNone, shXonXoff, 9600, CS8, 0, true},
    };
    TKScriptedSerialDevice& device = Device(3);
    TKModemLineSpy spy;
    for (const TKCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKComPortDriver driver;
        driver.Port = pnCOM3;
        driver.BaudRate = c.Rate;
        driver.DataBits = c.Data;
        driver.StopBits = c.Stop;
        driver.Parity = c.Parity;
        driver.HwHandshaking = c.Hw;
        driver.SwHandshaking = c.Sw;
        ASSERT_TRUE(driver.Open());
        const termios2 t = device.Attributes();
        EXPECT_EQ(DriverTestRate(t), c.ExpectRate);
        // A pseudo-terminal keeps CS8 and clears PARENB: those two are seen
        // in what the port asked for, the other flags on the terminal.
        const std::uint32_t asked = driver.SerialPort().RequestedControlFlags();
        EXPECT_EQ(asked & CSIZE, c.ExpectSize);
        EXPECT_EQ(asked & PARENB, c.ExpectCflags & PARENB);
        EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD | CMSPAR | CRTSCTS), c.ExpectCflags & ~tcflag_t(PARENB));
        EXPECT_EQ(asked & (CSTOPB | PARODD | CMSPAR | CRTSCTS), c.ExpectCflags & ~tcflag_t(PARENB));
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.ExpectXonXoff ? tcflag_t(IXON | IXOFF) : 0u);
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        // Raw: no line editing, echo, signals or output processing.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(spy.Level(device.SlavePath(), mlDTR), 1);
        EXPECT_EQ(spy.Level(device.SlavePath(), mlRTS), c.ExpectRts);
    }
    // 1.5 stop bits were said once, for the one driver that asked for them.
    EXPECT_EQ(CountLogged("1.5 stop bits"), 1);
}

TEST_F(ComPortDriverTest, SettingsChangeAtOnceWhenOpenAndAtTheNextOpenWhenClosed) {
    TKScriptedSerialDevice& device = Device(3);
    TKComPortDriver driver;
    driver.SetPort(pnCOM3);
    driver.SetBaudRate(br57600);  // closed: stored only
    EXPECT_FALSE(driver.IsOpen());
    ASSERT_TRUE(driver.Open());
    EXPECT_EQ(DriverTestRate(device.Attributes()), 57600u);
    driver.SetBaudRate(br115200);
    EXPECT_EQ(DriverTestRate(device.Attributes()), 115200u);
    driver.SetParity(ptEven);
    EXPECT_EQ(driver.SerialPort().RequestedControlFlags() & (PARENB | PARODD), tcflag_t(PARENB));
    // A second 1.5 stop bits request on the same driver is not said again.
    driver.SetStopBits(sb1HalfBits);
    driver.SetStopBits(sb1HalfBits);
    EXPECT_EQ(CountLogged("1.5 stop bits"), 1);
}

TEST_F(ComPortDriverTest, OpeningAndPortChanges) {
    TKScriptedSerialDevice& com3 = Device(3);
    TKScriptedSerialDevice& com4 = Device(4);
    Map(5, "/nonexistent/serial-device");
    TKModemLineSpy spy;

    TKComPortDriver driver;
    driver.SetPort(pnCOM3);
    ASSERT_TRUE(driver.Open());
    // Held: a second driver cannot open the same port.
    TKComPortDriver other;
    other.SetPort(pnCOM3);
    EXPECT_FALSE(other.Open());
    EXPECT_FALSE(other.IsOpen());
    // Open on an open driver answers true and neither reopens nor reapplies.
    const std::size_t applied = spy.Count();
    EXPECT_GT(applied, 0u);
    EXPECT_TRUE(driver.Open());
    EXPECT_EQ(spy.Count(), applied);
    EXPECT_EQ(spy.Level(com3.SlavePath(), mlDTR), 1);

    // On an open driver a new port closes the old one and opens the new one.
    driver.SetPort(pnCOM4);
    EXPECT_TRUE(driver.IsOpen());
    EXPECT_TRUE(other.Open());  // COM3 is free again
    ASSERT_TRUE(driver.WriteString("4"));
    ASSERT_TRUE(com4.WaitReceived(1));
    EXPECT_EQ(com4.Received(), "4");
    EXPECT_EQ(com3.Received(), "");
    // A port that cannot be opened leaves the driver closed.
    driver.SetPort(pnCOM5);
    EXPECT_FALSE(driver.IsOpen());
    // On a closed driver the port is only stored.
    driver.SetPort(pnCOM4);
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(driver.Port, pnCOM4);
    driver.SetActive(true);
    EXPECT_TRUE(driver.IsOpen());
    driver.SetActive(false);
    EXPECT_FALSE(driver.IsOpen());
}

TEST_F(ComPortDriverTest, PollDeliversWaitingBytesInOrderAtMost2048AtATime) {
    TKScriptedSerialDevice& device = Device(3);
    TKDriverReceipt receipt;
    TKComPortDriver driver;
    driver.SetPort(pnCOM3);
    driver.SetOnReceive(&TKDriverReceipt::Receive, &receipt);
    // Closed, or open with nothing waiting: nothing is called.
    driver.Poll();
    ASSERT_TRUE(driver.Open());
    driver.Poll();
    EXPECT_TRUE(receipt.Chunks.empty());

    std::string sent;
    for (int i = 0; i < 5000; ++i) sent.push_back(static_cast<char>(i * 7 % 256));
    device.Send(sent);
    // The terminal passes bytes on asynchronously and holds 4096 on the
    // port's side: the first poll takes the most one read may.
    ASSERT_TRUE(device.WaitQueued(2048));
    driver.Poll();
    ASSERT_EQ(receipt.Chunks.size(), 1u);
    EXPECT_EQ(receipt.Chunks[0].size(), 2048u);
    std::string got = receipt.Chunks[0];
    for (int polls = 0; got.size() < sent.size() && polls < 10000; ++polls) {
        device.WaitQueued(1, 100);
        const std::size_t before = receipt.Chunks.size();
        driver.Poll();
        if (receipt.Chunks.size() > before) got += receipt.Chunks.back();
    }
    EXPECT_EQ(got, sent);
    EXPECT_GE(receipt.Chunks.size(), 3u);
    for (const std::string& chunk : receipt.Chunks) {
        EXPECT_GT(chunk.size(), 0u);
        EXPECT_LE(chunk.size(), 2048u);
    }
}

TEST_F(ComPortDriverTest, Writes) {
    TKScriptedSerialDevice& device = Device(3);
    TKComPortDriver driver;
    driver.SetPort(pnCOM3);
    EXPECT_FALSE(driver.WriteString(""));
    EXPECT_FALSE(driver.WriteByte(1));
    ASSERT_TRUE(driver.Open());
    EXPECT_TRUE(driver.WriteString(""));
    EXPECT_TRUE(driver.WriteString(std::string("a\0b", 3)));
    EXPECT_TRUE(driver.WriteByte(0xFF));
    EXPECT_FALSE(driver.WriteBuffer("x", -1));
    ASSERT_TRUE(device.WaitReceived(4));
    EXPECT_EQ(device.Received(), std::string("a\0b\xFF", 4));

    // A device that never takes its bytes (in hardware: one that never
    // raises CTS) once held the frame loop in a write without end; the
    // write now gives up after a second of waiting for the line.
    device.StopReading();
    EXPECT_EQ(driver.SerialPort().WriteWaitMs, 1000);
    const std::string block(1 << 20, 'x');
    EXPECT_FALSE(driver.WriteString(block));
    EXPECT_TRUE(driver.IsOpen());
}

}  // namespace
}  // namespace zarn::test
