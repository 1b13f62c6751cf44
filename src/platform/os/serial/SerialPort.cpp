#include "platform/os/serial/SerialPort.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "platform/os/serial/SerialSpeed.h"

namespace zarn {

namespace {

std::atomic<IKModemLineHook*> GModemLineHook{nullptr};

// The rates termios names; any other goes through termios2.
speed_t StandardSpeed(std::uint32_t Rate) {
    switch (Rate) {
        case 110: return B110;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B0;
    }
}

tcflag_t CharacterSize(std::uint8_t DataBits) {
    switch (DataBits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        default: return CS8;
    }
}

tcflag_t ParityFlags(TKSerialParity Parity) {
    switch (Parity) {
        case spOdd: return PARENB | PARODD;
        case spEven: return PARENB;
        case spMark: return PARENB | PARODD | CMSPAR;
        case spSpace: return PARENB | CMSPAR;
        default: return 0;
    }
}

void SetModemLine(int Handle, const std::string& Device, TKModemLine Line, bool On) {
    int bits = Line == mlDTR ? TIOCM_DTR : TIOCM_RTS;
    // A device without modem lines (a pseudo-terminal) refuses this: ignored.
    (void)::ioctl(Handle, On ? TIOCMBIS : TIOCMBIC, &bits);
    if (IKModemLineHook* hook = GModemLineHook.load()) hook->ModemLineSet(Device, Line, On);
}

}  // namespace

void SetModemLineHook(IKModemLineHook* Hook) { GModemLineHook.store(Hook); }

bool TKSerialPort::Open(const std::string& Device) {
    Close();
    const int handle = ::open(Device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) return false;
    struct stat info{};
    // Only terminals: a path mapped to a plain file or a pipe is no port (and
    // writes would change the file).
    if (::fstat(handle, &info) != 0 || !S_ISCHR(info.st_mode) || !::isatty(handle) ||
        ::ioctl(handle, TIOCEXCL) != 0 || ::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        ::close(handle);
        return false;
    }
    FHandle = handle;
    FDevice = Device;
    return true;
}

void TKSerialPort::Close() {
    std::string().swap(FPending);
    FPendingOffset = 0;
    if (FHandle < 0) return;
    // The exclusive mark belongs to the terminal, not to this handle: it would
    // outlive the close while anyone else holds the device open.
    (void)::ioctl(FHandle, TIOCNXCL);
    ::close(FHandle);
    FHandle = -1;
    FDevice.clear();
}

bool TKSerialPort::Apply(const TKSerialLineSettings& Settings) {
    if (FHandle < 0) return false;
    bool applied = false;
    termios t{};
    if (::tcgetattr(FHandle, &t) == 0) {
        ::cfmakeraw(&t);
        t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
        t.c_cflag |= CLOCAL | CREAD | CharacterSize(Settings.DataBits) | ParityFlags(Settings.Parity);
        if (Settings.StopBits >= 2) t.c_cflag |= CSTOPB;
        if (Settings.RtsCtsFlow) t.c_cflag |= CRTSCTS;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        if (Settings.XonXoff) t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = 0x11;  // DC1
        t.c_cc[VSTOP] = 0x13;   // DC3
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        const speed_t standard = StandardSpeed(Settings.BaudRate);
        ::cfsetspeed(&t, standard == B0 ? B9600 : standard);
        FRequestedControlFlags = t.c_cflag;
        applied = ::tcsetattr(FHandle, TCSANOW, &t) == 0;
        if (applied && standard == B0) applied = serial_detail::SetCustomSpeed(FHandle, Settings.BaudRate);
    }
    SetModemLine(FHandle, FDevice, mlDTR, Settings.Dtr);
    SetModemLine(FHandle, FDevice, mlRTS, Settings.Rts);
    return applied;
}

std::size_t TKSerialPort::Read(void* Buffer, std::size_t Size, int WaitMs) {
    if (FHandle < 0 || Size == 0) return 0;
    pollfd wait{FHandle, POLLIN, 0};
    if (::poll(&wait, 1, WaitMs) <= 0 || !(wait.revents & POLLIN)) return 0;
    const ssize_t count = ::read(FHandle, Buffer, Size);
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

namespace {

// Writes what the terminal takes without waiting: the bytes written, or -1
// when the device failed.
ssize_t WriteSome(int Handle, const std::uint8_t* Data, std::size_t Size) {
    std::size_t done = 0;
    while (done < Size) {
        const ssize_t count = ::write(Handle, Data + done, Size - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (count == 0) break;
        return -1;
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

bool TKSerialPort::Write(const void* Data, std::size_t Size) {
    if (FHandle < 0) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(Data);
    if (Size == 0) return ::write(FHandle, bytes, 0) >= 0;
    std::size_t done = 0;
    for (;;) {
        const ssize_t count = WriteSome(FHandle, bytes + done, Size - done);
        if (count < 0) return false;
        done += static_cast<std::size_t>(count);
        if (done == Size) return true;
        pollfd wait{FHandle, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&wait, 1, WriteWaitMs);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0 || (wait.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    }
}


bool TKSerialPort::Flush() {
    if (FHandle < 0) return false;
    if (PendingBytes() == 0) return true;
    const ssize_t count = WriteSome(FHandle, reinterpret_cast<const std::uint8_t*>(FPending.data()) + FPendingOffset,
                                    PendingBytes());
    if (count < 0) {
        std::string().swap(FPending);
        FPendingOffset = 0;
        return false;
    }
    FPendingOffset += static_cast<std::size_t>(count);
    // Written bytes leave the front only once most of the buffer is written,
    // so a slow device costs no copy per flush.
    if (FPendingOffset == FPending.size()) {
        FPending.clear();
        FPendingOffset = 0;
    } else if (FPendingOffset * 2 > FPending.size()) {
        FPending.erase(0, FPendingOffset);
        FPendingOffset = 0;
    }
    return true;
}

TKSerialPort::TKSendResult TKSerialPort::Send(const void* Data, std::size_t Size) {
    if (FHandle < 0) return TKSendResult::srFailed;
    const auto* bytes = static_cast<const std::uint8_t*>(Data);
    if (Size == 0) return ::write(FHandle, bytes, 0) >= 0 ? TKSendResult::srSent : TKSendResult::srFailed;
    if (!Flush()) return TKSendResult::srFailed;
    if (PendingBytes() > 0) {
        if (PendingBytes() + Size > SendQueueLimit) return TKSendResult::srOverflow;
        FPending.append(reinterpret_cast<const char*>(bytes), Size);
        return TKSendResult::srQueued;
    }
    const ssize_t count = WriteSome(FHandle, bytes, Size);
    if (count < 0) return TKSendResult::srFailed;
    const auto done = static_cast<std::size_t>(count);
    if (done == Size) return TKSendResult::srSent;
    FPending.assign(reinterpret_cast<const char*>(bytes) + done, Size - done);
    FPendingOffset = 0;
    return TKSendResult::srQueued;
}

}  // namespace zarn
