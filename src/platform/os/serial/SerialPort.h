// One serial port on termios: opened exclusively and non-blocking (an open
// never waits for carrier detect), configured raw with the line settings
// below, read after a short wait for input. Two ways to write: Write waits a
// bounded time for the line (for worker threads of their own); Send never
// waits and keeps what the line does not take in a bounded queue that Flush
// writes later (for the frame thread). Not thread-safe: its owner serialises
// its calls.
//
// The modem lines DTR and RTS are set through TIOCMBIS and TIOCMBIC; where the
// device has no modem lines (a pseudo-terminal) that fails quietly, and the
// modem-line hook is how tests see what was asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn {

enum TKSerialParity : std::uint8_t { spNone, spOdd, spEven, spMark, spSpace };

struct TKSerialLineSettings {
    std::uint32_t BaudRate = 9600;  // any rate; those without a B constant go through termios2
    std::uint8_t DataBits = 8;      // 5 to 8
    std::uint8_t StopBits = 1;      // 1 or 2
    TKSerialParity Parity = spNone;
    bool RtsCtsFlow = false;  // hardware output flow control (CRTSCTS)
    bool XonXoff = false;     // software flow control both ways, DC1 / DC3
    bool Dtr = true;          // the level DTR is set to
    bool Rts = false;         // the level RTS is set to
};

enum TKModemLine : std::uint8_t { mlDTR, mlRTS };

// Told of every modem-line level a port sets (Device: the port's device path).
// Called on the thread that applies the settings.
class IKModemLineHook {
public:
    virtual void ModemLineSet(const std::string& Device, TKModemLine Line, bool On) = 0;

protected:
    ~IKModemLineHook() = default;
};
// The process-wide hook (not owned); null: none.
void SetModemLineHook(IKModemLineHook* Hook);

class TKSerialPort {
public:
    TKSerialPort() = default;
    TKSerialPort(const TKSerialPort&) = delete;
    TKSerialPort& operator=(const TKSerialPort&) = delete;
    ~TKSerialPort() { Close(); }

    // Opens Device for reading and writing, non-blocking, as no controlling
    // terminal, and takes it exclusively (TIOCEXCL and an advisory lock, which
    // also holds against a second open by root). False, and closed, when the
    // device is missing, held by another port or not a terminal.
    bool Open(const std::string& Device);
    // Lets the device go (exclusive use ends); nothing when closed.
    void Close();
    bool IsOpen() const { return FHandle >= 0; }
    const std::string& Device() const { return FDevice; }

    // Raw mode with Settings; the modem lines follow. False when the terminal
    // refused the settings (or the port is closed); the modem lines are set
    // either way.
    bool Apply(const TKSerialLineSettings& Settings);
    // Waits up to WaitMs for input, then reads once, at most Size bytes. The
    // number of bytes read; 0 when nothing came, the read failed or the port
    // is closed.
    std::size_t Read(void* Buffer, std::size_t Size, int WaitMs);
    // Writes all Size bytes (a write of 0 bytes when Size is 0). Whenever the
    // line takes nothing more it waits up to WriteWaitMs for room; if none
    // comes (flow control holds the line, the device never reads) the write
    // gives up and answers false, with the bytes before that sent.
    bool Write(const void* Data, std::size_t Size);

    int WriteWaitMs = 1000;

    enum class TKSendResult : std::uint8_t { srSent, srQueued, srOverflow, srFailed };
    // Never waits. Whatever waits from earlier sends goes first (Flush); then
    // as much of Data as the line takes now, the rest queued to follow in
    // order. A send is taken whole or not at all: srOverflow (nothing of it
    // written) when bytes already wait and these would take the queue beyond
    // SendQueueLimit; srFailed when the port is closed or the device failed.
    // A send of 0 bytes is a write of 0 bytes.
    TKSendResult Send(const void* Data, std::size_t Size);
    // Writes what the line takes of the queue now, without waiting. False when
    // the device failed (the queue is then dropped).
    bool Flush();
    std::size_t PendingBytes() const { return FPending.size() - FPendingOffset; }

    // The most bytes Send keeps for a device that does not read (one send
    // larger than that is still taken whole when nothing waits).
    static constexpr std::size_t KDefaultSendQueueLimit = 64u << 10;
    std::size_t SendQueueLimit = KDefaultSendQueueLimit;

    // The control flags (c_cflag) Apply last asked the terminal for: a
    // pseudo-terminal keeps 8 data bits without parity whatever it is asked,
    // so that is where tests see character size and parity.
    std::uint32_t RequestedControlFlags() const { return FRequestedControlFlags; }

private:
    int FHandle = -1;
    std::uint32_t FRequestedControlFlags = 0;
    std::string FDevice;
    std::string FPending;  // FPending[FPendingOffset..] still to be written
    std::size_t FPendingOffset = 0;
};

}  // namespace zarn
