// The pool behind nodes and pins: blocks on cache lines, handed out in order,
// reused by size class, and objects of pooled classes freed with their own size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "core/runtime/ObjectPool.h"

namespace zarn {
namespace {

std::uintptr_t Address(const void* P) { return reinterpret_cast<std::uintptr_t>(P); }

TEST(ObjectPoolTest, BlocksLieInOrderOnCacheLinesAndAreReusedBySizeClass) {
    TKObjectPool pool;
    // Sizes and the line-rounded distance to the next block.
    const std::size_t sizes[] = {1, 64, 65, 816, 4096};
    std::vector<void*> blocks;
    for (std::size_t size : sizes) blocks.push_back(pool.Allocate(size));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(Address(blocks[i]) % TKObjectPool::KLine, 0U) << sizes[i];
        std::memset(blocks[i], 0xAB, sizes[i]);  // the whole block is usable
        if (i + 1 < blocks.size()) {
            const std::size_t lines = (sizes[i] + TKObjectPool::KLine - 1) / TKObjectPool::KLine;
            EXPECT_EQ(Address(blocks[i + 1]) - Address(blocks[i]), lines * TKObjectPool::KLine) << sizes[i];
        }
    }
    // A freed block comes back for the next request of its class (last freed
    // first), never for another class.
    pool.Free(blocks[3], 816);
    pool.Free(blocks[2], 65);
    EXPECT_NE(pool.Allocate(700), blocks[2]);  // another class: 11 lines
    EXPECT_EQ(pool.Allocate(128), blocks[2]);  // 65 and 128 bytes: two lines
    EXPECT_EQ(pool.Allocate(800), blocks[3]);
    EXPECT_EQ(pool.RegionCount(), 1U);
}

TEST(ObjectPoolTest, AFullRegionIsFollowedByANewAlignedOne) {
    TKObjectPool pool;
    std::set<void*> seen;
    const std::size_t perRegion = TKObjectPool::KRegionSize / TKObjectPool::KLargestBlock;
    for (std::size_t i = 0; i <= perRegion; ++i) {
        void* block = pool.Allocate(TKObjectPool::KLargestBlock);
        EXPECT_TRUE(seen.insert(block).second);
        if (i == 0 || i == perRegion) {
            EXPECT_EQ(Address(block) % TKObjectPool::KRegionSize, 0U) << i;
        }
    }
    EXPECT_EQ(pool.RegionCount(), 2U);
}

// A pooled class and a larger subclass deleted through the base: the delete
// passes the subclass's size (sanitizer builds check it against the
// allocation), and blocks beyond the classes come from the general heap.
class TKPooledBase {
public:
    ZK_POOLED_CLASS
    virtual ~TKPooledBase() = default;
    std::int64_t Value = 1;
};
class TKPooledLarge : public TKPooledBase {
public:
    char Payload[5000] = {};
};
class TKPooledMiddle : public TKPooledBase {
public:
    char Payload[300] = {};
};

TEST(ObjectPoolTest, PooledClassesAreFreedWithTheirOwnSize) {
    std::vector<TKPooledBase*> objects;
    for (int i = 0; i < 100; ++i) {
        objects.push_back(new TKPooledBase());
        objects.push_back(new TKPooledMiddle());
        objects.push_back(new TKPooledLarge());
    }
    for (TKPooledBase* object : objects) {
        EXPECT_EQ(object->Value, 1);
        delete object;
    }
    // Reused after the deletes: the same objects fit again.
    TKPooledBase* again = new TKPooledMiddle();
    EXPECT_EQ(again->Value, 1);
    delete again;
}

}  // namespace
}  // namespace zarn
