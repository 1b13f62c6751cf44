#include "core/pins/SliceIndex.h"

#include <unistd.h>

#include <atomic>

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
}  // namespace

std::uint64_t StorageLimit() {
    const std::uint64_t set = GStorageLimit.load(std::memory_order_relaxed);
    return set ? set : HalfTheMachine();
}

void SetStorageLimit(std::uint64_t Bytes) { GStorageLimit.store(Bytes, std::memory_order_relaxed); }

bool StorageFits(std::int64_t Count, std::size_t ItemBytes) {
    if (Count <= 0) return true;
    std::uint64_t bytes = 0;
    return !__builtin_mul_overflow(static_cast<std::uint64_t>(Count), static_cast<std::uint64_t>(ItemBytes), &bytes) &&
           bytes <= StorageLimit();
}

void RaiseStorageTooLarge(std::int64_t Count, std::size_t ItemBytes) {
    const double megabytes = static_cast<double>(Count) * static_cast<double>(ItemBytes) / (1024.0 * 1024.0);
    throw EKStorageTooLarge(Format("%d slices need %.0f MB, more memory than this machine can give one spread", Count, megabytes));
}

}  // namespace zarn
