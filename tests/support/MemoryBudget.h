// TKMemoryBudget: the program's memory account with room for Room bytes more
// than it holds when the budget is made, for as long as the budget lives, so
// that a test meets the account's end at a size of its own, the same on every
// machine.
//
//     TKMemoryBudget budget(40 << 20);
//     ... holders grow until they are refused ...
//     EXPECT_LE(TKMemoryAccount::Program().Held(), budget.Limit());
#pragma once

#include <cstdint>

#include "utils/MemoryAccount.h"

namespace zarn::test {

class TKMemoryBudget {
public:
    explicit TKMemoryBudget(std::uint64_t Room)
        : FBase(TKMemoryAccount::Program().Held()), FLimit(FBase + Room) {
        TKMemoryAccount::Program().SetBudget(FLimit);
    }
    ~TKMemoryBudget() { TKMemoryAccount::Program().SetBudget(0); }
    TKMemoryBudget(const TKMemoryBudget&) = delete;
    TKMemoryBudget& operator=(const TKMemoryBudget&) = delete;
    // What the account held when the budget was made, and the budget.
    std::uint64_t Base() const { return FBase; }
    std::uint64_t Limit() const { return FLimit; }

private:
    const std::uint64_t FBase;
    const std::uint64_t FLimit;
};

}  // namespace zarn::test
