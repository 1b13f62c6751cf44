#include "core/pins/SliceIndex.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "utils/Errors.h"
#include "utils/Format.h"
#include "utils/MemoryAccount.h"

namespace zarn {

void RaiseEmptySpread() { throw EKError("Division by zero"); }

namespace {
std::atomic<std::uint64_t> GStorageLimit{0};

// Requests from this size on are also held against the memory available now.
constexpr std::uint64_t KAskAvailableFrom = std::uint64_t{256} << 20;
}  // namespace

std::uint64_t StorageLimit() {
    const std::uint64_t set = GStorageLimit.load(std::memory_order_relaxed);
    return set ? set : StorageFigure();
}

void SetStorageLimit(std::uint64_t Bytes) { GStorageLimit.store(Bytes, std::memory_order_relaxed); }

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

bool StorageWithinLimits(std::uint64_t Bytes) { return Bytes <= StorageLimit() && FitsAvailableMemory(Bytes); }

namespace {
// What of Bytes the account has to give: the part not held already.
std::uint64_t StillNeeded(std::uint64_t Bytes, std::uint64_t Held) { return Bytes > Held ? Bytes - Held : 0; }
}  // namespace

bool StorageFits(std::int64_t Count, std::size_t ItemBytes, std::uint64_t Held) {
    if (Count <= 0) return true;
    const std::optional<std::uint64_t> bytes = StorageBytes(Count, ItemBytes);
    // The program's account last: a request the limit allows may still find
    // the room taken by the other holders together.
    return bytes && StorageWithinLimits(*bytes) && TKMemoryAccount::Program().Fits(StillNeeded(*bytes, Held));
}

std::string StorageTooLargeText(std::int64_t Count, std::size_t ItemBytes, std::uint64_t Held) {
    const double megabytes = static_cast<double>(Count) * static_cast<double>(ItemBytes) / (1024.0 * 1024.0);
    const std::optional<std::uint64_t> bytes = StorageBytes(Count, ItemBytes);
    if (!bytes || *bytes > StorageLimit())
        return Format("%d slices need %.0f MB, more memory than this machine can give one spread", Count, megabytes);
    if (!FitsAvailableMemory(*bytes))
        return Format("%d slices need %.0f MB, more memory than this machine has free now", Count, megabytes);
    return Format("%d slices need %s", Count, MemoryAccountRefusal(StillNeeded(*bytes, Held)));
}

void RaiseStorageTooLarge(std::int64_t Count, std::size_t ItemBytes) {
    throw EKStorageTooLarge(StorageTooLargeText(Count, ItemBytes));
}

}  // namespace zarn
