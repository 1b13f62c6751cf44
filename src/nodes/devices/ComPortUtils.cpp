#include "nodes/devices/ComPortUtils.h"

#include "core/runtime/Log.h"
#include "platform/os/serial/ComPortMap.h"

namespace zarn {

std::uint32_t BaudRateValue(TComPortBaudRate Rate) {
    static constexpr std::uint32_t KRates[] = {110,   300,   600,   1200,  2400,  4800,   9600,
                                               14400, 19200, 38400, 56000, 57600, 115200, 1000000};
    return Rate < std::size(KRates) ? KRates[Rate] : 9600;
}

TKComPortDriver::TKComPortDriver() : ReceiveBuffer(new std::uint8_t[InputBufferSize]) {}

TKComPortDriver::~TKComPortDriver() {
    Close();
    delete[] ReceiveBuffer;
}

bool TKComPortDriver::Open() {
    if (IsOpen()) return true;
    if (!FPort.Open(ComPortDevicePath(Port + 1))) return false;
    ApplySettings();
    return true;
}

void TKComPortDriver::Close() {
    FPort.Close();
    FDropping = false;
    FDroppedBytes = 0;
}

void TKComPortDriver::SetActive(bool Value) {
    if (IsOpen() && !Value)
        Close();
    else if (!IsOpen() && Value)
        Open();
}

void TKComPortDriver::SetPort(TComPortNumber Value) {
    const bool wasOpen = IsOpen();
    SetActive(false);
    Port = Value;
    SetActive(wasOpen);
}

void TKComPortDriver::SetBaudRate(TComPortBaudRate Value) {
    BaudRate = Value;
    ApplySettings();
}

void TKComPortDriver::SetDataBits(TComPortDataBits Value) {
    DataBits = Value;
    ApplySettings();
}

void TKComPortDriver::SetStopBits(TComPortStopBits Value) {
    StopBits = Value;
    ApplySettings();
}

void TKComPortDriver::SetParity(TComPortParity Value) {
    Parity = Value;
    ApplySettings();
}

void TKComPortDriver::SetHwHandshaking(TComPortHwHandshaking Value) {
    HwHandshaking = Value;
    ApplySettings();
}

void TKComPortDriver::SetSwHandshaking(TComPortSwHandshaking Value) {
    SwHandshaking = Value;
    ApplySettings();
}

TKSerialLineSettings TKComPortDriver::LineSettings() const {
    TKSerialLineSettings result;
    result.BaudRate = BaudRateValue(BaudRate);
    result.DataBits = static_cast<std::uint8_t>(DataBits <= db8Bits ? DataBits + 5 : 8);
    result.StopBits = StopBits == sb1Bits ? 1 : 2;
    result.Parity = Parity <= ptSpace ? static_cast<TKSerialParity>(Parity) : spNone;
    result.RtsCtsFlow = HwHandshaking == hhRTSCTS;
    result.XonXoff = SwHandshaking == shXonXoff;
    result.Dtr = true;
    result.Rts = HwHandshaking == hhHigh || HwHandshaking == hhSupplyPower || HwHandshaking == hhRTSCTS;
    return result;
}

// Failures of the terminal settings are not reported: the port stays open as
// it is, as with a device that ignores a setting.
void TKComPortDriver::ApplySettings() {
    if (!IsOpen()) return;
    if (StopBits == sb1HalfBits && !FToldHalfStopBits) {
        FToldHalfStopBits = true;
        if (GLog) GLog->Warning("serial port " + FPort.Device() + ": 1.5 stop bits are not available, 2 are used");
    }
    (void)FPort.Apply(LineSettings());
}

void TKComPortDriver::UseSendQueue(const std::string& Owner) {
    FQueued = true;
    FOwner = Owner;
}

std::string TKComPortDriver::PortText() const {
    return "serial port COM" + std::to_string(Port + 1) + " (" + FPort.Device() + ")";
}

// Writes what the line takes; once all that waited is gone after writes were
// dropped, says so (the warning of the drops comes first).
void TKComPortDriver::FlushQueue() {
    // A failed device (unplugged) loses what waited; the port stays open as
    // after any failed write.
    (void)FPort.Flush();
    if (FDropping && FPort.PendingBytes() == 0) {
        FDropping = false;
        ProgramLog().MessageFmt("%s: the device on %s takes bytes again; %d bytes sent to it were dropped", FOwner,
                                PortText(), static_cast<std::int64_t>(FDroppedBytes));
        FDroppedBytes = 0;
    }
}

bool TKComPortDriver::WriteBuffer(const void* Buffer, std::int32_t Count) {
    if (Count < 0) return false;
    if (!FQueued) return FPort.Write(Buffer, static_cast<std::size_t>(Count));
    if (!IsOpen()) return false;
    FlushQueue();
    switch (FPort.Send(Buffer, static_cast<std::size_t>(Count))) {
        case TKSerialPort::TKSendResult::srSent:
        case TKSerialPort::TKSendResult::srQueued:
            return true;
        case TKSerialPort::TKSendResult::srOverflow:
            if (!FDropping) {
                FDropping = true;
                ProgramLog().WarningFmt(
                    "%s: the device on %s does not read what is sent to it; writes are dropped until it has taken "
                    "the %d bytes waiting",
                    FOwner, PortText(), static_cast<std::int64_t>(FPort.PendingBytes()));
            }
            FDroppedBytes += static_cast<std::uint64_t>(Count);
            return false;
        case TKSerialPort::TKSendResult::srFailed:
            break;
    }
    return false;
}

void TKComPortDriver::Poll() {
    if (FQueued && IsOpen()) FlushQueue();
    const std::size_t count = FPort.Read(ReceiveBuffer, InputBufferSize, 1);
    if (count > 0 && OnReceive) OnReceive(OnReceiveReceiver, this, ReceiveBuffer, static_cast<std::int32_t>(count));
}

}  // namespace zarn
