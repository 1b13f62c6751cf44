// A regular file and a FIFO swapped under one name without pause, for the
// tests of readers that must open a name once: a reader that looks at the
// name and then opens it again (or hands it to a library that does) meets
// the FIFO in its second open, and waited there for a writer for good.
//
// The swap never holds the test: it keeps opening the FIFO's other end
// without waiting (which succeeds only while a reader has the FIFO open),
// writes Bait into it and closes it, so a reader that waited in open() goes
// on, and reads Bait. A reader that opens the name once, without blocking,
// never reads from the FIFO: Bait in one of its answers shows a second open.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zarn::test {

class TKFifoSwap {
public:
    // Name holds a regular file; Spare (in the same folder, not there yet)
    // becomes the FIFO that takes Name's place every other step.
    TKFifoSwap(std::string AName, std::string ASpare, std::string ABait)
        : FName(std::move(AName)), FSpare(std::move(ASpare)), FBait(std::move(ABait)) {
        FMade = ::mkfifo(FSpare.c_str(), 0600) == 0;
        if (FMade) FThread = std::thread([this] { Run(); });
    }
    ~TKFifoSwap() { Stop(); }
    TKFifoSwap(const TKFifoSwap&) = delete;
    TKFifoSwap& operator=(const TKFifoSwap&) = delete;

    bool Made() const { return FMade; }
    // Ends the swapping; Name is the regular file again, Spare is gone.
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        struct stat info {};
        if (::lstat(FName.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
            ::renameat2(AT_FDCWD, FName.c_str(), AT_FDCWD, FSpare.c_str(), RENAME_EXCHANGE);
        ::unlink(FSpare.c_str());
    }
    std::uint64_t Swaps() const { return FSwaps.load(); }
    // How often a reader had the FIFO open and was given Bait.
    std::uint64_t BaitsTaken() const { return FBaits.load(); }

private:
    void Run() {
        // A reader that closed the FIFO first makes the write fail with EPIPE, not end the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!FStop.load()) {
            if (::renameat2(AT_FDCWD, FName.c_str(), AT_FDCWD, FSpare.c_str(), RENAME_EXCHANGE) == 0) ++FSwaps;
            for (const std::string* name : {&FName, &FSpare}) {
                const int fd = ::open(name->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) continue;
                struct stat info {};
                if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
                    if (::write(fd, FBait.data(), FBait.size()) > 0) ++FBaits;
                }
                ::close(fd);
            }
        }
    }

    std::string FName, FSpare, FBait;
    bool FMade = false;
    std::atomic<bool> FStop{false};
    std::atomic<std::uint64_t> FSwaps{0}, FBaits{0};
    std::thread FThread;
};

}  // namespace zarn::test
