// TKComPortDriver: one serial port COM1 .. COM32 with its line settings,
// written when its owner writes and read when its owner polls it. It has no
// thread and no lock: the device nodes poll it once per frame on the GUI
// thread, device threads poll it from their own thread and guard it
// themselves.
//
// Writes wait up to a second for the line, which only a thread of the
// device's own can afford. An owner on the frame thread calls UseSendQueue:
// its writes never wait, what the line does not take at once follows at the
// next writes and polls, and a device that stops reading (held by flow
// control, a terminal nobody reads) has further writes dropped whole, with a
// warning, until it has taken what waits.
//
// The port numbers name device files through the map of ComPortMap.h.
#pragma once

#include <cstdint>
#include <string>

#include "core/types/PredefinedEnums.h"
#include "platform/os/serial/SerialPort.h"
#include "utils/TypeUtils.h"

namespace zarn {

// clang-format off
enum TComPortBaudRate : std::uint8_t {
    br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200, br38400, br56000, br57600,
    br115200, br1000000,
};
// clang-format on
enum TComPortDataBits : std::uint8_t { db5Bits, db6Bits, db7Bits, db8Bits };
enum TComPortStopBits : std::uint8_t { sb1Bits, sb1HalfBits, sb2Bits };
enum TComPortParity : std::uint8_t { ptNone, ptOdd, ptEven, ptMark, ptSpace };
// DTR is always on. RTS: off for hhNone and hhLow, on for hhHigh and
// hhSupplyPower (with DTR it powers a device from the modem lines), raised
// and then driven by the handshake for hhRTSCTS, which also holds output
// while CTS is low.
enum TComPortHwHandshaking : std::uint8_t { hhNone, hhLow, hhHigh, hhRTSCTS, hhSupplyPower };
enum TComPortSwHandshaking : std::uint8_t { shNone, shXonXoff };

// Bits per second of a rate entry.
std::uint32_t BaudRateValue(TComPortBaudRate Rate);

class TKComPortDriver;
// The bytes of one read, valid only during the call.
using TKComPortReceiveEvent = void (*)(void* Receiver, TKComPortDriver* Sender, const std::uint8_t* Buffer,
                                       std::int32_t Count);

class TKComPortDriver {
public:
    TKComPortDriver();
    ~TKComPortDriver();
    TKComPortDriver(const TKComPortDriver&) = delete;
    TKComPortDriver& operator=(const TKComPortDriver&) = delete;

    // True at once when open. Otherwise opens the device of COM(Port + 1) and
    // applies the line settings; false (and closed) when it cannot be opened.
    bool Open();
    void Close();
    bool IsOpen() const { return FPort.IsOpen(); }
    // Opens when closed and Value is true, closes when open and Value is false.
    void SetActive(bool Value);
    // An open port is closed and the new one opened (closed when that fails);
    // a closed one only takes the number.
    void SetPort(TComPortNumber Value);
    // Each stores the value and, when open, applies all settings at once.
    void SetBaudRate(TComPortBaudRate Value);
    void SetDataBits(TComPortDataBits Value);
    void SetStopBits(TComPortStopBits Value);
    void SetParity(TComPortParity Value);
    void SetHwHandshaking(TComPortHwHandshaking Value);
    void SetSwHandshaking(TComPortSwHandshaking Value);
    // Writes the line settings to the open port; nothing when closed.
    void ApplySettings();

    // One write of all Count bytes; false when closed, on failure or when the
    // line takes nothing for a second (a device that never raises CTS). With
    // the send queue: true when the bytes were written or queued, false when
    // closed, on failure or when they were dropped.
    bool WriteBuffer(const void* Buffer, std::int32_t Count);
    bool WriteString(const std::string& S) { return WriteBuffer(S.data(), static_cast<std::int32_t>(S.size())); }
    bool WriteByte(std::uint8_t B) { return WriteBuffer(&B, 1); }
    // Waits at most 1 ms for input, then one read of up to InputBufferSize
    // bytes; hands them to OnReceive when any came. Nothing when closed. With
    // the send queue it first writes what the line takes of what waits.
    void Poll();
    // Writes never wait from now on (see above); Owner names the writer in
    // the warnings ("RS232").
    void UseSendQueue(const std::string& Owner);
    void SetOnReceive(TKComPortReceiveEvent Handler, void* Receiver) {
        OnReceive = Handler;
        OnReceiveReceiver = Receiver;
    }

    // The termios form of the current settings.
    TKSerialLineSettings LineSettings() const;
    // The port layer, for the write wait of tests.
    TKSerialPort& SerialPort() { return FPort; }

    TComPortNumber Port = pnCOM1;
    TComPortBaudRate BaudRate = br9600;
    TComPortDataBits DataBits = db8Bits;
    TComPortStopBits StopBits = sb1Bits;
    TComPortParity Parity = ptNone;
    TComPortHwHandshaking HwHandshaking = hhNone;
    TComPortSwHandshaking SwHandshaking = shNone;
    // Queue sizes: Linux keeps its own queues; InputBufferSize bounds one read.
    const std::uint16_t InputBufferSize = 2048;
    const std::uint16_t OutputBufferSize = 2048;
    TKComPortReceiveEvent OnReceive = nullptr;
    void* OnReceiveReceiver = nullptr;

private:
    TKSerialPort FPort;
    std::uint8_t* ReceiveBuffer;
    // 1.5 stop bits have no Linux form: two are used, and this driver says so once.
    bool FToldHalfStopBits = false;
    bool FQueued = false;
    std::string FOwner;
    // Bytes dropped since the device stopped taking them; reported when it
    // has taken what waited.
    std::uint64_t FDroppedBytes = 0;
    bool FDropping = false;
    void FlushQueue();
    std::string PortText() const;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TComPortBaudRate, "br110", "br300", "br600", "br1200", "br2400", "br4800", "br9600",
              "br14400", "br19200", "br38400", "br56000", "br57600", "br115200", "br1000000");
ZK_ENUM_NAMES(zarn::TComPortDataBits, "db5Bits", "db6Bits", "db7Bits", "db8Bits");
ZK_ENUM_NAMES(zarn::TComPortStopBits, "sb1Bits", "sb1HalfBits", "sb2Bits");
ZK_ENUM_NAMES(zarn::TComPortParity, "ptNone", "ptOdd", "ptEven", "ptMark", "ptSpace");
ZK_ENUM_NAMES(zarn::TComPortHwHandshaking, "hhNone", "hhLow", "hhHigh", "hhRTSCTS", "hhSupplyPower");
ZK_ENUM_NAMES(zarn::TComPortSwHandshaking, "shNone", "shXonXoff");
