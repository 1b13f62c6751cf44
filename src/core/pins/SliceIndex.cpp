#include "core/pins/SliceIndex.h"

#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "utils/Errors.h"
#include "utils/Format.h"

namespace zarn {

void RaiseEmptySpread() { throw EKError("Division by zero"); }

namespace {
std::atomic<std::uint64_t> GStorageLimit{0};

std::uint64_t HalfTheMachine() {
    static const std::uint64_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        // Unknown: as much as a 64-bit address space could hold.
        const std::uint64_t machine = pages > 0 && size > 0
                                          ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size)
                                          : std::uint64_t{1} << 47;
        // One spread may take half: the program, its other pins and the copies
        // that links and nodes make of it need the rest.
        return machine / 2;
    }();
    return bytes;
}

// The memory the machine can give now without swapping (MemAvailable), or 0
// when the kernel does not say.
std::uint64_t ReadAvailableMemory() {
    std::ifstream in("/proc/meminfo");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("MemAvailable:", 0) == 0) {
            std::uint64_t kilobytes = 0;
            if (std::sscanf(line.c_str() + 13, "%" SCNu64, &kilobytes) == 1) return kilobytes * 1024;
        }
    return 0;
}

std::atomic<std::uint64_t (*)()> GAvailableMemoryReader{nullptr};

std::uint64_t AvailableMemory() {
    std::uint64_t (*reader)() = GAvailableMemoryReader.load(std::memory_order_relaxed);
    return reader ? reader() : ReadAvailableMemory();
}

// Requests from this size on are also held against the memory available now.
constexpr std::uint64_t KAskAvailableFrom = std::uint64_t{256} << 20;
}  // namespace

std::uint64_t StorageLimit() {
    const std::uint64_t set = GStorageLimit.load(std::memory_order_relaxed);
    return set ? set : HalfTheMachine();
}

void SetStorageLimit(std::uint64_t Bytes) { GStorageLimit.store(Bytes, std::memory_order_relaxed); }

void SetAvailableMemoryReader(std::uint64_t (*Reader)()) {
    GAvailableMemoryReader.store(Reader, std::memory_order_relaxed);
}

namespace {
// Bytes of Count items, or nullopt beyond 64 bits.
std::optional<std::uint64_t> StorageBytes(std::int64_t Count, std::size_t ItemBytes) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(Count), static_cast<std::uint64_t>(ItemBytes), &bytes))
        return std::nullopt;
    return bytes;
}

// A large request that fits the limit but not the memory free now (the other
// spreads already hold the rest) would swap the machine to a halt or end the
// program. A limit set by hand (tests) is the only bound, so that they behave
// alike on every machine.
bool FitsAvailableMemory(std::uint64_t Bytes) {
    if (Bytes < KAskAvailableFrom || GStorageLimit.load(std::memory_order_relaxed) != 0) return true;
    const std::uint64_t available = AvailableMemory();
    return available == 0 || Bytes <= available;
}
}  // namespace

bool StorageFits(std::int64_t Count, std::size_t ItemBytes) {
    if (Count <= 0) return true;
    const std::optional<std::uint64_t> bytes = StorageBytes(Count, ItemBytes);
    return bytes && *bytes <= StorageLimit() && FitsAvailableMemory(*bytes);
}

std::string StorageTooLargeText(std::int64_t Count, std::size_t ItemBytes) {
    const double megabytes = static_cast<double>(Count) * static_cast<double>(ItemBytes) / (1024.0 * 1024.0);
    const std::optional<std::uint64_t> bytes = StorageBytes(Count, ItemBytes);
    return Format(bytes && *bytes <= StorageLimit()
                      ? "%d slices need %.0f MB, more memory than this machine has free now"
                      : "%d slices need %.0f MB, more memory than this machine can give one spread",
                  Count, megabytes);
}

void RaiseStorageTooLarge(std::int64_t Count, std::size_t ItemBytes) {
    throw EKStorageTooLarge(StorageTooLargeText(Count, ItemBytes));
}

}  // namespace zarn
