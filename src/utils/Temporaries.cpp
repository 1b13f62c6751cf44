#include "utils/Temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zarn {

// Inside a namespace of their own: unity builds join this file with others.
namespace temporaries {

// ---------------------------------------------------------------------------
// In memory: slots in blocks that are never freed, so that a signal handler
// can walk them while other threads add and release slots. A slot's path and
// file are written before its state says it is live (release order), and
// rewritten only while it is free.

constexpr std::size_t KBlockSlots = 64;

struct TKSlot {
    std::atomic<int> Live{0};
    dev_t Device = 0;
    ino_t Inode = 0;
    // The birth time, where the file system keeps one: an inode number is
    // given again to the next file once the file is gone.
    bool Born = false;
    statx_timestamp BornAt{};
    char Path[PATH_MAX] = {};
};

struct TKBlock {
    TKSlot Slots[KBlockSlots];
    std::atomic<TKBlock*> Next{nullptr};
};

std::atomic<TKBlock*> GFirstBlock{nullptr};
std::atomic<int> GInFlight{0};
std::atomic<bool> GQuitting{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<TKBlock*>::is_always_lock_free,
              "a signal handler reads these atomics");

// Guards adding and releasing slots and the journal.
std::mutex GLock;
std::size_t GLiveCount = 0;
std::string GFolderOverride;

// ---------------------------------------------------------------------------
// On disk: the run's journal, one record per slot at the slot's index.

constexpr char KMagic[4] = {'Z', 'T', 'M', 'P'};
struct TKRecordHead {
    char Magic[4];
    std::uint32_t Live;
    std::uint64_t Device;
    std::uint64_t Inode;
    std::uint32_t Length;
    std::uint32_t Born;  // whether the file system told the birth time below
    std::int64_t BornSeconds;
    std::uint32_t BornNanoseconds;
    std::uint32_t Reserved;
};
constexpr std::size_t KRecordBytes = sizeof(TKRecordHead) + PATH_MAX;
// A journal longer than this is no journal of ours (it is not read).
constexpr off_t KMaxJournalBytes = off_t(KRecordBytes) * 65536;
constexpr const char* KJournalPrefix = "run-";
constexpr const char* KPendingPrefix = "pending-";
constexpr const char* KTemporaryPrefix = ".~zarn-";

int GJournal = -1;           // the run's journal, locked while the run lives
std::string GJournalPath;    // its name
bool GJournalTried = false;  // made once; a run without one registers in memory only

std::string TemporaryErrorText(int Error) { return std::strerror(Error); }

bool NameStartsWith(const std::string& Text, const char* Prefix) { return Text.rfind(Prefix, 0) == 0; }

// Makes Folder and the folders above it that are missing, each for the user alone.
bool MakeFolders(const std::string& Folder) {
    struct stat info {};
    if (::stat(Folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const std::size_t slash = Folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(Folder.substr(0, slash))) return false;
    return ::mkdir(Folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteJournalAt(int Fd, const void* Data, std::size_t Size, off_t Offset) {
    const char* p = static_cast<const char*>(Data);
    while (Size > 0) {
        const ssize_t n = ::pwrite(Fd, p, Size, Offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        Size -= static_cast<std::size_t>(n);
        Offset += n;
    }
    return true;
}

void WriteRecord(std::size_t Index, const TKSlot& Slot, bool Live) {
    if (GJournal < 0) return;
    const off_t at = static_cast<off_t>(Index * KRecordBytes);
    if (!Live) {
        const std::uint32_t none = 0;
        WriteJournalAt(GJournal, &none, sizeof none, at + static_cast<off_t>(offsetof(TKRecordHead, Live)));
        return;
    }
    TKRecordHead head{};
    std::memcpy(head.Magic, KMagic, sizeof KMagic);
    head.Live = 1;
    head.Device = Slot.Device;
    head.Inode = Slot.Inode;
    head.Length = static_cast<std::uint32_t>(std::strlen(Slot.Path));
    head.Born = Slot.Born ? 1 : 0;
    head.BornSeconds = Slot.BornAt.tv_sec;
    head.BornNanoseconds = Slot.BornAt.tv_nsec;
    char record[KRecordBytes];
    std::memcpy(record, &head, sizeof head);
    std::memcpy(record + sizeof head, Slot.Path, head.Length);
    // A journal the disk has no room for only costs the next start its knowledge of the file.
    WriteJournalAt(GJournal, record, sizeof head + head.Length, at);
}

// Removes Path when it is still the file Device and Inode. Async-signal-safe.
bool RemoveIfSame(const char* Path, dev_t Device, ino_t Inode) {
    struct stat info {};
    if (::lstat(Path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != Device || info.st_ino != Inode)
        return false;
    return ::unlink(Path) == 0;
}

void RemoveJournalAtExit();
// The folder of the journals; GLock held.
std::string LockedJournalFolder();

// The run's journal: made as "pending-PID-XXXXXX", locked, and only then
// named "run-PID-XXXXXX", so a start that sweeps never takes a journal that
// is being made for one that ended (a pending one it can lock is empty).
void OpenJournal() {
    GJournalTried = true;
    const std::string folder = LockedJournalFolder();
    if (folder.empty() || !MakeFolders(folder)) return;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string pending = folder + "/" + KPendingPrefix + std::to_string(::getpid()) + "-XXXXXX";
        const int fd = ::mkostemp(pending.data(), O_CLOEXEC);
        if (fd < 0) return;
        const std::string name = folder + "/" + KJournalPrefix + pending.substr(folder.size() + 1 + 8);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::rename(pending.c_str(), name.c_str()) == 0) {
            GJournal = fd;
            GJournalPath = name;
            std::atexit(&RemoveJournalAtExit);
            return;
        }
        ::unlink(pending.c_str());
        ::close(fd);
    }
}

// A process ending normally: the files still registered are its own (a
// write whose owner never finished it), and the journal goes with them.
void RemoveJournalAtExit() {
    std::lock_guard lock(GLock);
    for (TKBlock* block = GFirstBlock.load(); block; block = block->Next.load())
        for (TKSlot& slot : block->Slots)
            if (slot.Live.exchange(0) == 1) RemoveIfSame(slot.Path, slot.Device, slot.Inode);
    GLiveCount = 0;
    if (GJournal >= 0) {
        ::unlink(GJournalPath.c_str());
        ::close(GJournal);
        GJournal = -1;
    }
}

// A child made by fork is another run: it starts with an empty register and
// a journal of its own (the parent's stays locked by the parent).
void ForkPrepare() { GLock.lock(); }
void ForkParent() { GLock.unlock(); }
void ForkChild() {
    for (TKBlock* block = GFirstBlock.load(); block; block = block->Next.load())
        for (TKSlot& slot : block->Slots) slot.Live.store(0);
    GLiveCount = 0;
    if (GJournal >= 0) ::close(GJournal);
    GJournal = -1;
    GJournalPath.clear();
    GJournalTried = false;
    GQuitting.store(false);
    GInFlight.store(0);
    GLock.unlock();
}

void InstallForkHandlers() {
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(&ForkPrepare, &ForkParent, &ForkChild); });
}

}  // namespace temporaries

TKTemporaryCreation::TKTemporaryCreation() {
    using namespace temporaries;
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    FMasked = ::pthread_sigmask(SIG_BLOCK, &held, &FOldMask) == 0;
    GInFlight.fetch_add(1);
    FRefused = GQuitting.load();
}

TKTemporaryCreation::~TKTemporaryCreation() {
    using namespace temporaries;
    GInFlight.fetch_sub(1);
    if (FMasked) ::pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
}

void RegisterTemporary(const std::string& Path, int Fd) {
    using namespace temporaries;
    if (Path.empty() || Path.size() >= PATH_MAX || Path[0] != '/') return;
    struct statx info {};
    if (::statx(Fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0) return;
    InstallForkHandlers();
    std::lock_guard lock(GLock);
    if (!GJournalTried) OpenJournal();
    std::size_t index = 0;
    TKSlot* free = nullptr;
    TKBlock* last = nullptr;
    for (TKBlock* block = GFirstBlock.load(); block && !free; block = block->Next.load()) {
        last = block;
        for (TKSlot& slot : block->Slots) {
            if (slot.Live.load() == 0) {
                free = &slot;
                break;
            }
            ++index;
        }
    }
    if (!free) {
        auto* block = new TKBlock;
        if (last)
            last->Next.store(block);
        else
            GFirstBlock.store(block);
        free = &block->Slots[0];
    }
    free->Device = makedev(info.stx_dev_major, info.stx_dev_minor);
    free->Inode = info.stx_ino;
    free->Born = (info.stx_mask & STATX_BTIME) != 0;
    free->BornAt = info.stx_btime;
    std::memcpy(free->Path, Path.c_str(), Path.size() + 1);
    free->Live.store(1, std::memory_order_release);
    ++GLiveCount;
    WriteRecord(index, *free, true);
}

void ForgetTemporary(const std::string& Path) {
    using namespace temporaries;
    std::lock_guard lock(GLock);
    std::size_t index = 0;
    for (TKBlock* block = GFirstBlock.load(); block; block = block->Next.load())
        for (TKSlot& slot : block->Slots) {
            if (slot.Live.load() == 1 && Path == slot.Path) {
                slot.Live.store(0);
                --GLiveCount;
                WriteRecord(index, slot, false);
                return;
            }
            ++index;
        }
}

std::size_t RegisteredTemporaryCount() {
    using namespace temporaries;
    std::lock_guard lock(GLock);
    return GLiveCount;
}

void RemoveTemporariesNow() noexcept {
    using namespace temporaries;
    const int savedErrno = errno;
    GQuitting.store(true);
    // A file being made on another thread is registered within moments
    // (the thread that makes one holds the quit signals off meanwhile).
    for (int wait = 0; wait < 200 && GInFlight.load() > 0; ++wait) {
        timespec step{0, 1000000};
        ::nanosleep(&step, nullptr);
    }
    for (TKBlock* block = GFirstBlock.load(std::memory_order_acquire); block;
         block = block->Next.load(std::memory_order_acquire))
        for (TKSlot& slot : block->Slots)
            if (slot.Live.load(std::memory_order_acquire) == 1)
                RemoveIfSame(slot.Path, slot.Device, slot.Inode);
    errno = savedErrno;
}

std::string TemporariesJournalFolder() {
    using namespace temporaries;
    std::lock_guard lock(GLock);
    return LockedJournalFolder();
}

namespace temporaries {

std::string LockedJournalFolder() {
    if (!GFolderOverride.empty()) return GFolderOverride;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/zarn/temporaries";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/zarn/temporaries";
    return {};
}

}  // namespace temporaries

void SetTemporariesJournalFolder(const std::string& Folder) {
    using namespace temporaries;
    std::lock_guard lock(GLock);
    GFolderOverride = Folder;
}

namespace temporaries {

// The records of a journal that are still live.
std::vector<std::pair<TKRecordHead, std::string>> LiveRecords(int Fd) {
    std::vector<std::pair<TKRecordHead, std::string>> live;
    struct stat info {};
    if (::fstat(Fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > KMaxJournalBytes) return live;
    std::vector<char> record(KRecordBytes);
    for (off_t at = 0; at + static_cast<off_t>(sizeof(TKRecordHead)) <= info.st_size;
         at += static_cast<off_t>(KRecordBytes)) {
        const ssize_t n = ::pread(Fd, record.data(), KRecordBytes, at);
        if (n < static_cast<ssize_t>(sizeof(TKRecordHead))) break;
        TKRecordHead head{};
        std::memcpy(&head, record.data(), sizeof head);
        if (std::memcmp(head.Magic, KMagic, sizeof KMagic) != 0 || head.Live != 1) continue;
        if (head.Length == 0 || head.Length >= PATH_MAX ||
            sizeof head + head.Length > static_cast<std::size_t>(n))
            continue;
        live.emplace_back(head, std::string(record.data() + sizeof head, head.Length));
    }
    return live;
}

// Whether Path is a name CreateFileBeside gives: absolute, ".~zarn-" and six characters.
bool IsTemporaryName(const std::string& Path) {
    const std::size_t slash = Path.find_last_of('/');
    if (Path.empty() || Path[0] != '/' || slash == std::string::npos) return false;
    const std::string name = Path.substr(slash + 1);
    return name.size() == std::strlen(KTemporaryPrefix) + 6 && NameStartsWith(name, KTemporaryPrefix) &&
           Path.find("/../") == std::string::npos && Path.find("/./") == std::string::npos;
}

}  // namespace temporaries

std::vector<TKLeftoverTemporary> RemoveLeftoverTemporaries() {
    using namespace temporaries;
    std::vector<TKLeftoverTemporary> found;
    const std::string folder = TemporariesJournalFolder();
    if (folder.empty()) return found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return found;
    std::vector<std::string> journals;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (NameStartsWith(name, KJournalPrefix) || NameStartsWith(name, KPendingPrefix))
            journals.push_back(name);
    }
    ::closedir(dir);
    std::string own;
    {
        std::lock_guard lock(GLock);
        own = GJournalPath;
    }
    for (const std::string& name : journals) {
        const std::string path = folder + "/" + name;
        if (path == own) continue;
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        // Locked: the run that writes it still lives, and so do its files.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        // The name may have been taken over meanwhile (removed by another start).
        struct stat opened {
        }, named{};
        if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        for (const auto& [head, file] : LiveRecords(fd)) {
            if (!IsTemporaryName(file)) continue;
            struct statx info {};
            if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW,
                        STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME, &info) != 0 ||
                !S_ISREG(info.stx_mode) || makedev(info.stx_dev_major, info.stx_dev_minor) != head.Device ||
                info.stx_ino != head.Inode)
                continue;
            if (head.Born && (info.stx_mask & STATX_BTIME) &&
                (info.stx_btime.tv_sec != head.BornSeconds || info.stx_btime.tv_nsec != head.BornNanoseconds))
                continue;
            TKLeftoverTemporary leftover;
            leftover.Path = file;
            leftover.Bytes = info.stx_size;
            if (::unlink(file.c_str()) != 0) leftover.Error = TemporaryErrorText(errno);
            found.push_back(std::move(leftover));
        }
        ::unlink(path.c_str());
        ::close(fd);
    }
    return found;
}

std::string LeftoverTemporaryText(const TKLeftoverTemporary& Leftover) {
    const std::string file =
        "the temporary file \"" + Leftover.Path + "\" (" + std::to_string(Leftover.Bytes) + " bytes)";
    if (Leftover.Error.empty())
        return "Removed " + file + ": a run that was ended before its write was done left it behind.";
    return "T" + file.substr(1) +
           " was left behind by a run that was ended before its write was done; it "
           "could not be removed: " +
           Leftover.Error + ".";
}

}  // namespace zarn
