// The one way a file is read (FileUtils.h): stamps, the whole-file read and
// reads in parts through one descriptor. A file of its own, without the rest
// of the file functions, so that every helper process reads its descriptor
// the same way (zarn_helper_executable builds it into each).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "utils/FileUtils.h"

namespace zarn {

namespace {

TKFileStamp StampOf(const struct stat& Info) {
    TKFileStamp stamp;
    stamp.Device = static_cast<std::uint64_t>(Info.st_dev);
    stamp.Inode = static_cast<std::uint64_t>(Info.st_ino);
    stamp.Size = static_cast<std::int64_t>(Info.st_size);
    stamp.ModifiedSeconds = Info.st_mtim.tv_sec;
    stamp.ModifiedNanoseconds = Info.st_mtim.tv_nsec;
    stamp.ChangedSeconds = Info.st_ctim.tv_sec;
    stamp.ChangedNanoseconds = Info.st_ctim.tv_nsec;
    return stamp;
}

// Whether the time the stamp's last change bears is before Now.
bool ChangedBefore(const TKFileStamp& Stamp, const timespec& Now) {
    return Stamp.ChangedSeconds < Now.tv_sec ||
           (Stamp.ChangedSeconds == Now.tv_sec && Stamp.ChangedNanoseconds < Now.tv_nsec);
}

// One attempt of ReadWholeDescriptor: the bytes from the file's start to its end.
TKFileReadOutcome ReadOnce(int Fd, std::string& Content, std::string& Reason, std::uint64_t MaxBytes,
                           const TKFileStamp& Stamp) {
    Content.clear();
    const bool sized = Stamp.Size > 0;
    if (!sized) MaxBytes = std::min(MaxBytes, KMaxUnsizedFileBytes);
    const auto tooLarge = [&] {
        Content.clear();
        Reason = "It holds more than " + std::to_string(MaxBytes) + " bytes, the most a whole-file read takes.";
        return TKFileReadOutcome::froTooLarge;
    };
    if (sized && static_cast<std::uint64_t>(Stamp.Size) > MaxBytes) return tooLarge();
    // From the start, also for a descriptor read before: the kernel's files
    // without size are read with read(), which not all of them take as pread().
    if (::lseek(Fd, 0, SEEK_SET) < 0) {
        Reason = std::strerror(errno);
        return TKFileReadOutcome::froFailed;
    }
    if (sized) Content.reserve(static_cast<std::size_t>(Stamp.Size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(Fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            Reason = std::strerror(errno);
            Content.clear();
            return TKFileReadOutcome::froFailed;
        }
        if (n == 0) break;
        // The bound holds for a file that grows while it is read.
        if (Content.size() + static_cast<std::uint64_t>(n) > MaxBytes) return tooLarge();
        Content.append(buffer, static_cast<std::size_t>(n));
        if (const detail::TKWholeReadStep step = detail::GWholeReadStep.load()) step(Fd, Content.size());
    }
    return TKFileReadOutcome::froRead;
}

}  // namespace

bool StampFile(int Fd, TKFileStamp& Out) {
    // The kernel stamps a change with the time of its clock tick (on kernels
    // before 6.13, and on file systems without finer stamps): a file changed
    // in the tick now running can change again within it and keep its times.
    // So the look that counts is one taken once that tick is over. A file
    // that still changes after a few ticks (a save that goes on, a program
    // writing it without pause) gets a stamp that no later look matches: a
    // read of it is a read of a file that changed. A file last changed more
    // than a second ahead of this clock (a network file system's own clock)
    // is taken as it is.
    constexpr int KLooks = 8;
    for (int look = 1;; ++look) {
        struct stat info {};
        if (::fstat(Fd, &info) != 0) return false;
        Out = StampOf(info);
        timespec now {};
        if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 || ChangedBefore(Out, now)) return true;
        const timespec skew{now.tv_sec + 1, now.tv_nsec};
        if (!ChangedBefore(Out, skew)) return true;
        if (look == KLooks) {
            Out.Unsettled = true;
            return true;
        }
        timespec tick {};
        ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
        if (tick.tv_sec != 0 || tick.tv_nsec <= 0 || tick.tv_nsec > 20'000'000) tick = {0, 4'000'000};
        ::nanosleep(&tick, nullptr);
    }
}

bool FileChangedSince(int Fd, const TKFileStamp& Before) {
    struct stat info {};
    return Before.Unsettled || ::fstat(Fd, &info) != 0 || StampOf(info) != Before;
}

TKFileReadOutcome ReadWholeDescriptor(int Fd, std::string& Content, std::string& Reason, std::uint64_t MaxBytes,
                                      TKFileStamp* Stamp) {
    Reason.clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
        TKFileStamp before;
        if (!StampFile(Fd, before)) {
            Reason = std::strerror(errno);
            Content.clear();
            return TKFileReadOutcome::froFailed;
        }
        const TKFileReadOutcome outcome = ReadOnce(Fd, Content, Reason, MaxBytes, before);
        if (outcome == TKFileReadOutcome::froFailed) return outcome;
        // Too large is an answer only about a file that stayed what it was.
        if (!FileChangedSince(Fd, before)) {
            if (Stamp) *Stamp = before;
            return outcome;
        }
    }
    Content.clear();
    Reason = KFileChangedText;
    return TKFileReadOutcome::froChanged;
}

std::int64_t TKFileParts::Read(std::uint64_t From, void* Out, std::uint64_t Count) const {
    std::uint64_t done = 0;
    while (done < Count) {
        const ssize_t n =
            ::pread(FFd, static_cast<char*>(Out) + done, std::size_t(Count - done), off_t(From + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += std::uint64_t(n);
        if (const detail::TKWholeReadStep step = detail::GWholeReadStep.load()) step(FFd, From + done);
    }
    return std::int64_t(done);
}

}  // namespace zarn
