// A serial device for tests: the far end of a pseudo-terminal. The port under
// test opens the terminal's slave (point a COMn at SlavePath()); the device
// sits on the master, records every byte the port sends and plays a script
// of expect and reply steps on a thread of its own.
//
// The device keeps a handle of the slave open itself, so that the terminal
// lives on while the port closes and reopens, and so that a test can read
// back the line settings the port gave the terminal and see how many bytes
// wait on the port's side.
#pragma once

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/serial/SerialPort.h"
#include "../../../support/Patience.h"

namespace zarn::test {

class TKScriptedSerialDevice {
public:
    TKScriptedSerialDevice() {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0)
            throw std::runtime_error("no pseudo-terminal");
        char name[128] = {};
        if (::ptsname_r(FMaster, name, sizeof name) != 0) throw std::runtime_error("no slave name");
        FSlavePath = name;
        FSlave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (FSlave < 0) throw std::runtime_error("slave does not open");
        // Raw from the start: no echo back to the device before the port
        // under test configures the line.
        termios2 t{};
        ::ioctl(FSlave, TCGETS2, &t);
        t.c_iflag = 0;
        t.c_oflag = 0;
        t.c_lflag = 0;
        ::ioctl(FSlave, TCSETS2, &t);
        FThread = std::thread([this] { Run(); });
    }
    ~TKScriptedSerialDevice() {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FThread.join();
        ::close(FSlave);
        ::close(FMaster);
    }
    TKScriptedSerialDevice(const TKScriptedSerialDevice&) = delete;
    TKScriptedSerialDevice& operator=(const TKScriptedSerialDevice&) = delete;

    const std::string& SlavePath() const { return FSlavePath; }

    // Script steps, played in order once added: wait until Bytes came (after
    // what earlier steps waited for), at most TimeoutMs, else the script
    // fails and stops; send Bytes.
    void Expect(const std::string& Bytes, int TimeoutMs = test::KTestPatienceMs) { AddStep({true, Bytes, TimeoutMs}); }
    void Reply(const std::string& Bytes) { AddStep({false, Bytes, 0}); }
    // Every step played (false when one timed out or TimeoutMs passed).
    bool WaitScriptDone(int TimeoutMs = test::KTestPatienceMs) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                                 [this] { return FFailed || FNextStep == FSteps.size(); }) &&
               !FFailed;
    }

    // Sends Bytes now, from the calling thread.
    void Send(const std::string& Bytes) {
        std::size_t done = 0;
        while (done < Bytes.size()) {
            const ssize_t n = ::write(FMaster, Bytes.data() + done, Bytes.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN) throw std::runtime_error("master write failed");
        }
    }
    // Every byte the device received so far.
    std::string Received() {
        std::lock_guard lock(FLock);
        return FReceived;
    }
    // Waits until at least Count bytes were received.
    bool WaitReceived(std::size_t Count, int TimeoutMs = test::KTestPatienceMs) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                                 [&] { return FReceived.size() >= Count; });
    }
    // Forgets what was received (the script's position stays).
    void ClearReceived() {
        std::lock_guard lock(FLock);
        FReceived.clear();
        FMatched = 0;
    }
    // Waits until at least Count bytes sent by the device wait on the port's
    // side, unread (they pass through the terminal asynchronously).
    bool WaitQueued(std::size_t Count, int TimeoutMs = test::KTestPatienceMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (Queued() < Count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::size_t Queued() const {
        int count = 0;
        ::ioctl(FSlave, FIONREAD, &count);
        return static_cast<std::size_t>(count);
    }
    // The line settings the terminal holds now.
    termios2 Attributes() const {
        termios2 t{};
        ::ioctl(FSlave, TCGETS2, &t);
        return t;
    }
    // Stops reading: what the port writes then fills the terminal's buffers.
    void StopReading() {
        std::lock_guard lock(FLock);
        FReading = false;
    }
    // Stops reading and fills the terminal's buffers with bytes of its own
    // (Filler each), so that the port's next write finds no room. Resumed,
    // the device receives them before what the port sent.
    std::size_t FillLine(char Filler = '~') {
        StopReading();
        const std::string block(4096, Filler);
        std::size_t filled = 0;
        // The terminal moves bytes between its buffers in the background and
        // so makes room again after a refused write: full is when no room
        // comes for a while.
        for (;;) {
            const ssize_t n = ::write(FSlave, block.data(), block.size());
            if (n > 0) {
                filled += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            pollfd wait{FSlave, POLLOUT, 0};
            if (::poll(&wait, 1, 200) <= 0) break;
        }
        return filled;
    }
    // Takes what waits, and all that follows, again.
    void ResumeReading() {
        std::lock_guard lock(FLock);
        FReading = true;
    }

private:
    struct TKStep {
        bool IsExpect;
        std::string Bytes;
        int TimeoutMs;
    };
    void AddStep(TKStep Step) {
        std::lock_guard lock(FLock);
        FSteps.push_back(std::move(Step));
        FStepStart = std::chrono::steady_clock::now();
    }
    void Run() {
        std::uint8_t buffer[4096];
        for (;;) {
            bool reading;
            {
                std::lock_guard lock(FLock);
                if (FStop) return;
                reading = FReading;
                PlaySteps();
            }
            if (!reading) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            pollfd wait{FMaster, POLLIN, 0};
            if (::poll(&wait, 1, 2) <= 0 || !(wait.revents & POLLIN)) continue;
            const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
            if (n <= 0) continue;
            std::lock_guard lock(FLock);
            FReceived.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
            FChanged.notify_all();
        }
    }
    // Under FLock.
    void PlaySteps() {
        while (!FFailed && FNextStep < FSteps.size()) {
            const TKStep& step = FSteps[FNextStep];
            if (step.IsExpect) {
                const std::size_t at = FReceived.find(step.Bytes, FMatched);
                if (at == std::string::npos) {
                    if (std::chrono::steady_clock::now() - FStepStart > std::chrono::milliseconds(step.TimeoutMs)) {
                        FFailed = true;
                        FChanged.notify_all();
                    }
                    return;
                }
                FMatched = at + step.Bytes.size();
            } else {
                Send(step.Bytes);
            }
            ++FNextStep;
            FStepStart = std::chrono::steady_clock::now();
            FChanged.notify_all();
        }
    }

    int FMaster = -1;
    int FSlave = -1;
    std::string FSlavePath;
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FStop = false;
    bool FReading = true;
    bool FFailed = false;
    std::string FReceived;
    std::size_t FMatched = 0;
    std::vector<TKStep> FSteps;
    std::size_t FNextStep = 0;
    std::chrono::steady_clock::time_point FStepStart = std::chrono::steady_clock::now();
};

// A numbered send of Size bytes, "<n:....>", for tests that must tell whole
// sends in what a device received.
inline std::string NumberedSend(int Number, std::size_t Size) {
    std::string text = "<" + std::to_string(Number) + ":";
    text.resize(Size - 1, '.');
    return text + ">";
}
// The numbers of the numbered sends in Bytes, in order; -1 for a piece that
// is no whole send (one cut short or mixed with another).
inline std::vector<int> NumbersOfSends(const std::string& Bytes) {
    std::vector<int> numbers;
    for (std::size_t at = 0; at < Bytes.size();) {
        const std::size_t end = Bytes.find('>', at);
        if (Bytes[at] != '<' || end == std::string::npos) {
            numbers.push_back(-1);
            break;
        }
        numbers.push_back(std::atoi(Bytes.c_str() + at + 1));
        at = end + 1;
    }
    return numbers;
}

// Points COMn at a device path for the life of the object.
class TKComPortMapping {
public:
    TKComPortMapping(int Number, const std::string& Path) : FName("ZARN_COM" + std::to_string(Number)) {
        ::setenv(FName.c_str(), Path.c_str(), 1);
    }
    ~TKComPortMapping() { ::unsetenv(FName.c_str()); }
    TKComPortMapping(const TKComPortMapping&) = delete;
    TKComPortMapping& operator=(const TKComPortMapping&) = delete;

private:
    std::string FName;
};

// Records the modem-line levels every port sets, while it lives.
class TKModemLineSpy : public IKModemLineHook {
public:
    struct TKEntry {
        std::string Device;
        TKModemLine Line;
        bool On;
    };
    TKModemLineSpy() { SetModemLineHook(this); }
    ~TKModemLineSpy() { SetModemLineHook(nullptr); }
    TKModemLineSpy(const TKModemLineSpy&) = delete;
    TKModemLineSpy& operator=(const TKModemLineSpy&) = delete;
    void ModemLineSet(const std::string& Device, TKModemLine Line, bool On) override {
        std::lock_guard lock(FLock);
        FEntries.push_back({Device, Line, On});
    }
    // How many levels were set, on any port.
    std::size_t Count() {
        std::lock_guard lock(FLock);
        return FEntries.size();
    }
    // The last level set on Line of Device: 1 on, 0 off, -1 never set.
    int Level(const std::string& Device, TKModemLine Line) {
        std::lock_guard lock(FLock);
        for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it)
            if (it->Device == Device && it->Line == Line) return it->On ? 1 : 0;
        return -1;
    }

private:
    std::mutex FLock;
    std::vector<TKEntry> FEntries;
};

}  // namespace zarn::test
