// TKKeptStorage: storage a cluster client let go, kept to be handed out
// again for the next thing of about its size: a large frame's block read
// beside the frame (TKBlockPool), a value's slices built beside it
// (the client commander's builds). Storage made afresh for each is a mapping
// of its own (the allocator maps blocks from 64 KB on, SetUpAllocatorForThreads):
// its pages are faulted in as it is written and given back to the system
// when it goes, and on a machine where a page fault is dear that was most of
// a client's work for a server that changes a spread every frame (2.8 ms to
// copy a frame of 350 KB into fresh storage, 7 us into kept storage; a
// client given little processor time read less than its server sent and was
// dropped). Keeps KeepBytes at most; storage beyond, or below a mapping's
// size, is left to its owner, which frees it as before. Any thread.
//
// C is a contiguous container (std::string, std::vector): what it keeps is
// its capacity, emptied.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace zarn {

template <typename C>
class TKKeptStorage {
public:
    // Storage of fewer bytes is not worth keeping: the allocator reuses it.
    static constexpr std::size_t KLeastBytes = std::size_t{64} << 10;
    explicit TKKeptStorage(std::size_t KeepBytes) : FKeepBytes(KeepBytes) {}

    // Storage for Count items at least and fewer than twice that, into Into
    // (left as it is, and false, when none is kept). Never more than twice:
    // storage far larger than what it holds would stay with its holder.
    bool Take(std::size_t Count, C& Into) {
        std::lock_guard<std::mutex> lock(FLock);
        for (std::size_t i = 0; i < FKept.size(); ++i) {
            const std::size_t capacity = FKept[i].capacity();
            if (capacity < Count || capacity / 2 >= Count) continue;
            Into.clear();
            Into.swap(FKept[i]);
            FKept[i].swap(FKept.back());
            FKept.pop_back();
            FKeptBytes -= capacity * sizeof(typename C::value_type);
            return true;
        }
        return false;
    }
    // Keeps From's storage, emptied, where it is worth it and the bound has
    // place for it; From is then empty storage. Otherwise From is untouched.
    void Give(C& From) {
        const std::size_t bytes = From.capacity() * sizeof(typename C::value_type);
        if (bytes < KLeastBytes) return;
        std::lock_guard<std::mutex> lock(FLock);
        if (FKeptBytes + bytes > FKeepBytes) return;
        From.clear();
        FKept.push_back(std::exchange(From, C()));
        FKeptBytes += bytes;
    }
    std::size_t KeptBytes() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FKeptBytes;
    }

private:
    const std::size_t FKeepBytes;
    mutable std::mutex FLock;
    std::vector<C> FKept;         // under FLock
    std::size_t FKeptBytes = 0;  // under FLock
};

}  // namespace zarn
