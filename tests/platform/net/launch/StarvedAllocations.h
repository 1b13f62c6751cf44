// A thread of the HTTP launcher tests that finds no memory: from
// StarveThisThread(true) on, every allocation of the calling thread through
// new raises std::bad_alloc (StarvedAllocations.cpp replaces the allocation
// functions of this binary).
#pragma once

namespace zarn::test {
void StarveThisThread(bool Starved) noexcept;
}  // namespace zarn::test
