#include "utils/MemoryAccount.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/Format.h"

namespace zarn {

namespace {
// The kernel's small files are read into a buffer on the stack, with no
// allocation: the account looks at them from the frame, in the middle of a
// node's growth.
template <std::size_t N>
std::string_view ReadKernelFile(const char* Path, char (&Buffer)[N]) {
    const int fd = ::open(Path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::size_t length = 0;
    while (length < N) {
        const ssize_t got = ::read(fd, Buffer + length, N - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return {Buffer, length};
}

// The number after Name at the start of a line of Text (spaces and tabs
// between), or nullopt.
std::optional<std::uint64_t> FieldOf(std::string_view Text, std::string_view Name) {
    for (std::size_t at = 0; at < Text.size();) {
        const std::size_t end = std::min(Text.find('\n', at), Text.size());
        const std::string_view line = Text.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, Name.size()) != Name) continue;
        std::size_t from = Name.size();
        if (from < line.size() && line[from] != ' ' && line[from] != '\t') continue;
        while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
        std::uint64_t value = 0;
        const auto [next, error] = std::from_chars(line.data() + from, line.data() + line.size(), value);
        if (error != std::errc() || next == line.data() + from) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// A number from a file of the kernel's ("max" or absent: nullopt).
std::optional<std::uint64_t> ReadBytesFile(const char* Path) {
    char buffer[64];
    const std::string_view text = ReadKernelFile(Path, buffer);
    std::uint64_t bytes = 0;
    const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (error != std::errc() || next == text.data()) return std::nullopt;
    return bytes;
}

// A field of a memory.stat file of the kernel's, or 0.
std::uint64_t ReadStatField(const char* Path, std::string_view Field) {
    char buffer[16384];
    return FieldOf(ReadKernelFile(Path, buffer), Field).value_or(0);
}

// The memory limit of this process's control group and of every group above
// it, and the room the tightest of them has left: its limit less what it
// holds, less the file cache it would drop first. Both hierarchies: the unified
// one (memory.max) and the memory controller's own (memory.limit_in_bytes).
struct TKGroupMemory {
    std::optional<std::uint64_t> Limit;
    std::uint64_t Room = 0;
};

// The files of one group of the chain, from this process's own up.
struct TKGroupFiles {
    std::string Limit, Held, Stat;
    std::string_view CacheField;
};

// The chain of groups is read once: a process stays in its group.
const std::vector<TKGroupFiles>& GroupFiles() {
    static const std::vector<TKGroupFiles> files = [] {
        struct TKLayout {
            const char* Prefix;  // how the line of /proc/self/cgroup starts
            const char* Root;
            const char* LimitFile;
            const char* HeldFile;
            std::string_view CacheField;
        };
        static constexpr TKLayout layouts[] = {
            {"0::", "/sys/fs/cgroup", "/memory.max", "/memory.current", "file"},
            {":memory:", "/sys/fs/cgroup/memory", "/memory.limit_in_bytes", "/memory.usage_in_bytes", "total_cache"},
        };
        std::vector<TKGroupFiles> chain;
        std::ifstream in("/proc/self/cgroup");
        std::string lines[2];
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(layouts[0].Prefix, 0) == 0) lines[0] = line.substr(3);
            const std::size_t at = line.find(layouts[1].Prefix);
            if (at != std::string::npos && line.find(':') == at) lines[1] = line.substr(at + 8);
        }
        for (int k = 0; k < 2; ++k) {
            std::string group = lines[k];
            if (group.empty() || group[0] != '/') continue;
            for (;;) {
                const std::string folder = layouts[k].Root + (group == "/" ? std::string() : group);
                chain.push_back({folder + layouts[k].LimitFile, folder + layouts[k].HeldFile,
                                 folder + "/memory.stat", layouts[k].CacheField});
                if (group == "/") break;
                const std::size_t slash = group.rfind('/');
                group = slash == 0 ? "/" : group.substr(0, slash);
            }
        }
        return chain;
    }();
    return files;
}

TKGroupMemory ReadGroupMemory() {
    TKGroupMemory result;
    for (const TKGroupFiles& files : GroupFiles()) {
        const std::optional<std::uint64_t> limit = ReadBytesFile(files.Limit.c_str());
        // The memory controller's own hierarchy says "no limit" with a
        // number near 2^63.
        if (!limit || *limit >= (std::uint64_t{1} << 62)) continue;
        std::uint64_t held = ReadBytesFile(files.Held.c_str()).value_or(0);
        const std::uint64_t cache = ReadStatField(files.Stat.c_str(), files.CacheField);
        held = cache < held ? held - cache : 0;
        const std::uint64_t room = held < *limit ? *limit - held : 0;
        result.Room = result.Limit ? std::min(result.Room, room) : room;
        result.Limit = result.Limit ? std::min(*result.Limit, *limit) : *limit;
    }
    return result;
}

// What this process may still map under its address-space and data limits
// (ulimit -v, ulimit -d), or nullopt when neither is set.
std::optional<std::uint64_t> RoomUnderProcessLimits() {
    rlimit space{}, data{};
    const bool spaceSet = getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY;
    const bool dataSet = getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY;
    if (!spaceSet && !dataSet) return std::nullopt;
    char buffer[8192];
    const std::string_view status = ReadKernelFile("/proc/self/status", buffer);
    const std::uint64_t mapped = FieldOf(status, "VmSize:").value_or(0) * 1024,
                        dataMapped = FieldOf(status, "VmData:").value_or(0) * 1024;
    std::uint64_t room = UINT64_MAX;
    if (spaceSet) room = std::min<std::uint64_t>(room, mapped < space.rlim_cur ? space.rlim_cur - mapped : 0);
    if (dataSet) room = std::min<std::uint64_t>(room, dataMapped < data.rlim_cur ? data.rlim_cur - dataMapped : 0);
    return room;
}

// The memory this process can have now without swapping (MemAvailable), nor
// passing its own limits or its control group's; 0 when the kernel does not say.
std::uint64_t ReadAvailableMemory() {
    char buffer[8192];
    const std::uint64_t available =
        FieldOf(ReadKernelFile("/proc/meminfo", buffer), "MemAvailable:").value_or(0) * 1024;
    std::uint64_t room = UINT64_MAX;
    if (const std::optional<std::uint64_t> process = RoomUnderProcessLimits()) room = *process;
    const TKGroupMemory group = ReadGroupMemory();
    if (group.Limit) room = std::min(room, group.Room);
    if (room == UINT64_MAX) return available;
    // No room at all is still an answer: 0 would read as "unknown".
    return std::max<std::uint64_t>(available ? std::min(available, room) : room, 1);
}

std::atomic<std::uint64_t (*)()> GAvailableMemoryReader{nullptr};

// However much memory the machine has, one spread (or one node's slices)
// takes at most 4 GB: the pages of a request are touched as it is filled,
// some 5 s a gigabyte where page faults are slow (a virtual machine), and a
// node asked for 2^31 node references on a machine of 24 GB filled 10 GB,
// and its neighbour as much again, in a first frame of almost two minutes.
// Sixteen million slices of any one pin fit (a transform's 129 bytes make 2 GB).
constexpr std::uint64_t KMostStorage = std::uint64_t{4} << 30;


}  // namespace

// Under an address-space, data or group limit a
// count that half the machine would allow ran out of memory frame after frame
// instead of being refused.
std::uint64_t ProcessMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // Unknown: as much as a 64-bit address space could hold.
    std::uint64_t bytes = pages > 0 && size > 0
                              ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size)
                              : std::uint64_t{1} << 47;
    rlimit limit{};
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA})
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            bytes = std::min<std::uint64_t>(bytes, limit.rlim_cur);
    if (const std::optional<std::uint64_t> group = ReadGroupMemory().Limit) bytes = std::min(bytes, *group);
    return bytes;
}

std::uint64_t AvailableMemory() {
    std::uint64_t (*reader)() = GAvailableMemoryReader.load(std::memory_order_relaxed);
    return reader ? reader() : ReadAvailableMemory();
}

void SetAvailableMemoryReader(std::uint64_t (*Reader)()) {
    GAvailableMemoryReader.store(Reader, std::memory_order_relaxed);
    TKMemoryAccount::Program().LookAgain();
}

std::uint64_t StorageFigure() {
    // One spread may take half: the program, its other pins and the copies
    // that links and nodes make of it need the rest.
    static const std::uint64_t bytes = std::min(ProcessMemory() / 2, KMostStorage);
    return bytes;
}

// ---------------------------------------------------------------------------

TKMemoryAccount& TKMemoryAccount::Program() {
    // Leaked: holders in static objects give back during the process's exit.
    static auto* account = new TKMemoryAccount;
    return *account;
}

std::uint64_t TKMemoryAccount::Figure() noexcept {
    // No more than was free when first asked (the program holds next to
    // nothing then): a machine whose other programs hold most of it gives
    // this one what they leave, not half of what it has.
    static const std::uint64_t figure = []() noexcept {
        try {
            const std::uint64_t free = ReadAvailableMemory();
            return free ? std::min(StorageFigure(), free) : StorageFigure();
        } catch (...) {
            // Asked first without memory to read the kernel's figures.
            return KMostStorage / 4;
        }
    }();
    return figure;
}

std::uint64_t TKMemoryAccount::Budget() const noexcept {
    if (const std::uint64_t set = FSetBudget.load(std::memory_order_relaxed)) return set;
    return std::min(Figure(), FMappable.load(std::memory_order_relaxed));
}

std::uint64_t TKMemoryAccount::Room() const noexcept {
    const std::uint64_t budget = Budget(), held = Held();
    // A sum of Gives that overtook their Takes reads as a huge number for a moment.
    return held < budget ? budget - held : 0;
}

namespace {
// Takes from this size on (a body's doubling, a spread's block) look at
// what the process can have now under its own limits before they are
// granted; without limits, from the second on (the kernel's figures are read
// only where they can say no: a frame without limits reads no file for its
// blocks).
constexpr std::uint64_t KLookLimitedFrom = std::uint64_t{1} << 20;
constexpr std::uint64_t KLookFreeFrom = std::uint64_t{256} << 20;
// A refusal that the last look made looks again at most this often (a node
// refused its texts meets the refusal slice after slice, frame after frame).
constexpr std::chrono::milliseconds KRefusalLookEvery{10};

bool ProcessLimited() noexcept {
    rlimit space{}, data{};
    return (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) ||
           (getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY);
}

std::int64_t SteadyNow() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void TKMemoryAccount::Look(std::uint64_t Held) noexcept {
    // One thread looks at a time; the others go on with the last look.
    if (FLooking.test_and_set(std::memory_order_acquire)) return;
    try {
        // Kept free for everything the account does not hold (thread stacks,
        // the allocator's arenas, libraries): under an address-space limit
        // of 2 GB, 48 HTTP request threads with their stacks and arenas left
        // less than the budget's half, and bodies the budget allowed ran out
        // of memory.
        static const std::uint64_t margin = std::min(ProcessMemory() / 16, std::uint64_t{256} << 20);
        const std::uint64_t available = AvailableMemory();
        if (available == 0) {
            FMappable.store(UINT64_MAX, std::memory_order_relaxed);
            FNextLook.store(UINT64_MAX, std::memory_order_relaxed);
        } else {
            const std::uint64_t room = available > margin ? available - margin : 0;
            FMappable.store(Held + room, std::memory_order_relaxed);
            // Looked at again once an eighth of that room is taken: what
            // the account does not hold changes meanwhile (threads come and
            // go), and the margin is for that.
            FNextLook.store(Held + std::clamp(room / 8, KLookLimitedFrom, KLookFreeFrom), std::memory_order_relaxed);
        }
    } catch (...) {
        // Without memory to read the kernel's figures, there is none to give either.
        FMappable.store(Held, std::memory_order_relaxed);
    }
    FLastLook.store(SteadyNow(), std::memory_order_relaxed);
    FLooking.clear(std::memory_order_release);
}

bool TKMemoryAccount::Take(std::uint64_t Bytes) noexcept {
    // A budget set by hand (tests) is the only bound, the same on every machine.
    if (FSetBudget.load(std::memory_order_relaxed) == 0) {
        // What the process may still map is not what it could map when the
        // account was first asked: libraries, threads and arenas map more
        // later, and the heap's freed blocks stay mapped. The account is
        // held to what was held at the last look and what the process could
        // map then beyond it; small takes come to a look as they add up, as
        // large ones do each: texts of 60,000 bytes, never looked at, filled
        // an address-space limit and ended in std::bad_alloc with half the
        // account free.
        const std::uint64_t held = Held();
        if (Bytes >= KLookFreeFrom || (Bytes >= KLookLimitedFrom && ProcessLimited()) ||
            held + Bytes >= FNextLook.load(std::memory_order_relaxed) ||
            (held + Bytes > FMappable.load(std::memory_order_relaxed) &&
             SteadyNow() - FLastLook.load(std::memory_order_relaxed) >= KRefusalLookEvery.count()))
            Look(held);
    }
    const std::uint64_t budget = Budget();
    std::uint64_t held = FHeld.load(std::memory_order_relaxed);
    do {
        if (held > budget || Bytes > budget - held) return false;
    } while (!FHeld.compare_exchange_weak(held, held + Bytes, std::memory_order_relaxed));
    return true;
}

// ---------------------------------------------------------------------------
// Holders

namespace detail {
thread_local constinit const void* tMemoryHolder = nullptr;
thread_local constinit TKHolderNameOf tMemoryHolderName = nullptr;
}  // namespace detail

struct TKHolderTally {
    std::string Name;
    std::atomic<std::uint64_t> Bytes{0};
};

namespace {
// Holders followed at most (a patch's nodes, each by itself; further ones are
// not counted).
constexpr std::size_t KMostHolders = 8192;

struct TKHolders {
    std::mutex Lock;
    // One tally for each holder, so that two nodes of one kind are named one
    // by one (three LinearSpreads were summed as one holder of 534 MB).
    std::unordered_map<const void*, std::unique_ptr<TKHolderTally>> ByHolder;
    // The tallies of holders gone that still count some room (a block freed
    // later); dropped once they count none.
    std::vector<std::unique_ptr<TKHolderTally>> Gone;
    std::unordered_map<const void*, std::pair<TKHolderTally*, std::uint64_t>> Blocks;
};

TKHolders& Holders() {
    // Leaked as the account is: blocks are freed during the process's exit.
    static auto* holders = new TKHolders;
    return *holders;
}

// The tally of the holder the calling thread works for; null outside a scope.
// Its name is read once, when it is first counted (a node's name may look
// through its patch: a text made every frame would look each time); a holder
// gone leaves through ForgetMemoryHolder, so one made later at its address
// is named afresh.
// Changes whenever a holder leaves (ForgetMemoryHolder): a tally a thread
// remembers is its holder's only while it is the same.
std::atomic<std::uint64_t> GHoldersLeft{0};

// The tally of Who, looked up (and named the first time).
TKHolderTally* FindHolder(const void* who) noexcept;

TKHolderTally* CurrentHolder() noexcept {
    const void* who = detail::tMemoryHolder;
    if (!who || !detail::tMemoryHolderName) return nullptr;
    // Each thread remembers the holder it last counted for: the short texts
    // a node writes slice by slice are counted as its own at the cost of a
    // comparison, not of the holders' lock each.
    struct TKRemembered {
        const void* Who = nullptr;
        std::uint64_t Left = 0;
        TKHolderTally* Tally = nullptr;
    };
    thread_local constinit TKRemembered remembered;
    const std::uint64_t left = GHoldersLeft.load(std::memory_order_acquire);
    if (remembered.Who == who && remembered.Left == left && remembered.Tally) return remembered.Tally;
    TKHolderTally* tally = FindHolder(who);
    remembered = {who, left, tally};
    return tally;
}

TKHolderTally* FindHolder(const void* who) noexcept {
    try {
        TKHolders& holders = Holders();
        {
            std::lock_guard<std::mutex> lock(holders.Lock);
            const auto found = holders.ByHolder.find(who);
            if (found != holders.ByHolder.end()) return found->second.get();
            if (holders.ByHolder.size() >= KMostHolders) return nullptr;
        }
        // Named outside the lock: a node's name may look through its patch.
        std::string name = detail::tMemoryHolderName(who);
        if (name.empty()) return nullptr;
        std::lock_guard<std::mutex> lock(holders.Lock);
        std::unique_ptr<TKHolderTally>& tally = holders.ByHolder[who];
        if (!tally) {
            tally = std::make_unique<TKHolderTally>();
            tally->Name = std::move(name);
        }
        return tally.get();
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

void NoteHeldBlock(const void* Block, std::uint64_t Bytes) noexcept {
    if (!Block || !detail::tMemoryHolder) return;
    TKHolderTally* holder = CurrentHolder();
    if (!holder) return;
    TKHolders& holders = Holders();
    try {
        std::lock_guard<std::mutex> lock(holders.Lock);
        holders.Blocks[Block] = {holder, Bytes};
        holder->Bytes.fetch_add(Bytes, std::memory_order_relaxed);
    } catch (...) {
    }
}

void ForgetHeldBlock(const void* Block) noexcept {
    TKHolders& holders = Holders();
    std::lock_guard<std::mutex> lock(holders.Lock);
    const auto found = holders.Blocks.find(Block);
    if (found == holders.Blocks.end()) return;
    found->second.first->Bytes.fetch_sub(found->second.second, std::memory_order_relaxed);
    holders.Blocks.erase(found);
}

void ForgetMemoryHolder(const void* Who) noexcept {
    TKHolders& holders = Holders();
    std::lock_guard<std::mutex> lock(holders.Lock);
    std::erase_if(holders.Gone, [](const auto& Tally) { return Tally->Bytes.load(std::memory_order_relaxed) == 0; });
    const auto found = holders.ByHolder.find(Who);
    if (found == holders.ByHolder.end()) return;
    GHoldersLeft.fetch_add(1, std::memory_order_acq_rel);
    try {
        if (found->second->Bytes.load(std::memory_order_relaxed) > 0) holders.Gone.push_back(std::move(found->second));
    } catch (...) {
        // Without room to keep it, its tally stays under a holder that is gone.
        return;
    }
    holders.ByHolder.erase(found);
}

std::string HoldersText() {
    std::vector<std::pair<std::uint64_t, std::string>> largest;
    {
        TKHolders& holders = Holders();
        std::lock_guard<std::mutex> lock(holders.Lock);
        const auto add = [&](const TKHolderTally& Tally) {
            if (const std::uint64_t bytes = Tally.Bytes.load(std::memory_order_relaxed); bytes > 0)
                largest.emplace_back(bytes, Tally.Name);
        };
        for (const auto& [who, tally] : holders.ByHolder) add(*tally);
        for (const auto& tally : holders.Gone) add(*tally);
    }
    constexpr std::size_t KNamed = 3;
    const std::size_t named = std::min(largest.size(), KNamed);
    // Largest first; alike, by name, so that the text reads the same each time.
    std::partial_sort(largest.begin(), largest.begin() + static_cast<std::ptrdiff_t>(named), largest.end(),
                      [](const auto& A, const auto& B) { return A.first != B.first ? A.first > B.first : A.second < B.second; });
    std::string text;
    for (std::size_t i = 0; i < named; ++i)
        text += (i ? ", " : "; held most by ") + largest[i].second + " (" + MegabytesText(largest[i].first, false) + ")";
    return text;
}

void TKMemoryGrant::Held(std::uint64_t Bytes) noexcept {
    if (!FHolder && FBytes == 0 && Bytes > 0) FHolder = CurrentHolder();
    if (FHolder) {
        if (Bytes > FBytes)
            FHolder->Bytes.fetch_add(Bytes - FBytes, std::memory_order_relaxed);
        else
            FHolder->Bytes.fetch_sub(FBytes - Bytes, std::memory_order_relaxed);
    }
    FBytes = Bytes;
    // Holding nothing, it no longer counts as anyone's (a tally that counts
    // nothing may go with its holder); what it takes next is whoever's then.
    if (Bytes == 0) FHolder = nullptr;
}

bool TKMemoryGrant::Resize(std::uint64_t Bytes) noexcept {
    if (Bytes > FBytes) {
        if (!TKMemoryAccount::Program().Take(Bytes - FBytes)) return false;
    } else if (Bytes < FBytes) {
        TKMemoryAccount::Program().Give(FBytes - Bytes);
    }
    Held(Bytes);
    return true;
}

void TKMemoryGrant::ForceResize(std::uint64_t Bytes) noexcept {
    if (Bytes > FBytes)
        TKMemoryAccount::Program().Force(Bytes - FBytes);
    else
        TKMemoryAccount::Program().Give(FBytes - Bytes);
    Held(Bytes);
}

std::string MegabytesText(std::uint64_t Bytes, bool Up) {
    const double megabytes = static_cast<double>(Bytes) / (1024.0 * 1024.0);
    // Whole megabytes from 10 on, tenths below; rounded the way asked, so
    // that a need rounded up and a room rounded down never read alike.
    const double scale = megabytes >= 10 ? 1.0 : 10.0;
    const double rounded = (Up ? std::ceil(megabytes * scale) : std::floor(megabytes * scale)) / scale;
    return Format(rounded == std::floor(rounded) ? "%.0f MB" : "%.1f MB", rounded);
}

std::string MemoryAccountRefusal(std::uint64_t Bytes) {
    const TKMemoryAccount& account = TKMemoryAccount::Program();
    const std::uint64_t room = account.Room();
    const std::string need = MegabytesText(Bytes, true), left = MegabytesText(room, false),
                      budget = MegabytesText(account.Budget(), false);
    std::string text =
        Bytes > room
            ? Format("%s, more than the %s left of the program's memory account of %s", need, left, budget)
            // The account had the room; what the process may still map did not.
            : Format("%s, more than the program can have now beside what it holds (%s left of its memory "
                     "account of %s)",
                     need, left, budget);
    return text + HoldersText();
}

}  // namespace zarn
