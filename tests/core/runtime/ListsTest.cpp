#include <gtest/gtest.h>

#include <vector>

#include "core/runtime/Lists.h"

namespace zarn {
namespace {

struct IKThing {
    virtual ~IKThing() = default;
    virtual int Id() const = 0;
};
struct TKThing : IKThing {
    explicit TKThing(int AId) : FId(AId) {}
    int Id() const override { return FId; }
    int FId;
};

template <typename L, typename Add>
std::vector<std::int32_t> CapacitySteps(L& List, Add AddOne, int Items) {
    std::vector<std::int32_t> steps;
    for (int i = 0; i < Items; ++i) {
        AddOne(List);
        if (steps.empty() || steps.back() != List.Capacity()) steps.push_back(List.Capacity());
    }
    return steps;
}

TEST(ListsTest, EveryFamilyGrowsByTheSameSteps) {
    const std::vector<std::int32_t> expected = {4, 8, 12, 28, 44, 60, 76, 95, 118};
    TKThing thing(1);

    TFastList pointers;
    EXPECT_EQ(CapacitySteps(
                  pointers, [&](TFastList& l) { l.Add(&thing); }, 100),
              expected);
    TKIntList ints;
    EXPECT_EQ(CapacitySteps(
                  ints, [](TKIntList& l) { l.Add(7); }, 100),
              expected);
    TFastInterfaceList<IKThing> interfaces;
    EXPECT_EQ(CapacitySteps(
                  interfaces, [&](TFastInterfaceList<IKThing>& l) { l.Add(&thing); }, 100),
              expected);
    TFastSortedInterfaceList<IKThing> sorted;
    EXPECT_EQ(CapacitySteps(
                  sorted, [&](TFastSortedInterfaceList<IKThing>& l) { l.Add(&thing); }, 100),
              expected);
}

// A list that frees its elements, as the log entry and pin lists do.
class TKOwningList : public TFastListOf<TKThing> {
public:
    explicit TKOwningList(std::vector<int>& Freed) : FFreed(Freed) {}
    ~TKOwningList() override { Clear(); }
    void Delete(std::int32_t Index) override {
        if (TKThing* thing = Get(Index)) {
            FFreed.push_back(thing->Id());
            delete thing;
        }
        TFastListOf<TKThing>::Delete(Index);
    }

private:
    std::vector<int>& FFreed;
};

TEST(ListsTest, DerivedDeleteFreesFromTheEnd) {
    std::vector<int> freed;
    {
        TKOwningList list(freed);
        for (int i = 0; i < 5; ++i) list.Add(new TKThing(i));
        // Every slot that goes is handed to Delete, last first. Freeing only
        // 4 and 3 would drop element 2 from the list without freeing it.
        list.SetCount(2);
        EXPECT_EQ(freed, (std::vector<int>{4, 3, 2}));
        EXPECT_EQ(list.Count(), 2);

        // Growing again gives empty slots, which Pack hands to Delete (from
        // the last down) and removes.
        list.SetCount(4);
        EXPECT_EQ(list.Get(2), nullptr);
        EXPECT_EQ(list.Get(3), nullptr);
        list.Pack();
        EXPECT_EQ(list.Count(), 2);

        // Remove goes through Delete; Extract does not.
        TKThing* one = list.Get(1);
        EXPECT_EQ(list.Extract(one), one);
        EXPECT_EQ(freed, (std::vector<int>{4, 3, 2}));
        delete one;
        EXPECT_EQ(list.Remove(list.Get(0)), 0);
        EXPECT_EQ(freed, (std::vector<int>{4, 3, 2, 0}));
        EXPECT_EQ(list.Remove(nullptr), -1);
        list.Add(new TKThing(9));
    }
    // The destructor's Clear reaches the derived Delete.
    EXPECT_EQ(freed, (std::vector<int>{4, 3, 2, 0, 9}));
}

TEST(ListsTest, InsertIndexOfAndRemoveAtKeepTheOrder) {
    TKThing a(1), b(2), c(3), d(4);
    TFastListOf<TKThing> list;
    list.Add(&a);
    list.Add(&c);
    list.Insert(1, &b);
    list.Insert(3, &d);
    list.Insert(0, &d);
    ASSERT_EQ(list.Count(), 5);
    EXPECT_EQ(list.First(), &d);
    EXPECT_EQ(list.Last(), &d);
    EXPECT_EQ(list.IndexOf(&d), 0);  // the first one
    EXPECT_EQ(list.IndexOf(&b), 2);
    list.RemoveAt(0);
    EXPECT_EQ(list.Get(0), &a);
    EXPECT_EQ(list.Get(1), &b);
    EXPECT_EQ(list.Get(2), &c);
    EXPECT_EQ(list.Get(3), &d);
    EXPECT_EQ(list.Extract(&a), &a);
    EXPECT_EQ(list.Extract(&a), nullptr);
    EXPECT_EQ(list.Count(), 3);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);
}

TEST(ListsTest, CapacityOutOfBoundsIsTheOnlyCheckedError) {
    TKThing thing(0);
    TFastList list;
    for (int i = 0; i < 3; ++i) list.Add(&thing);
    try {
        list.SetCapacity(2);
        FAIL() << "a capacity below Count was accepted";
    } catch (const EKListError& e) {
        EXPECT_STREQ(e.what(), "List capacity out of bounds (2)");
    }
    EXPECT_THROW(list.SetCapacity(KMaxListSize + 1), EKListError);
    EXPECT_EQ(list.Capacity(), 4);
    list.SetCapacity(3);  // shrinking to Count is fine
    EXPECT_EQ(list.Capacity(), 3);
    EXPECT_EQ(list.Get(2), &thing);

    TFastInterfaceList<IKThing> interfaces;
    interfaces.Add(&thing);
    try {
        interfaces.SetCapacity(0);
        FAIL() << "a capacity below Count was accepted";
    } catch (const EKListError& e) {
        EXPECT_STREQ(e.what(), "List capacity out of bounds (0)");
    }

    // The integer list drops what no longer fits; only impossible sizes raise.
    TKIntList ints;
    for (int i = 0; i < 5; ++i) ints.Add(i);
    ints.SetCapacity(2);
    EXPECT_EQ(ints.Count(), 2);
    EXPECT_EQ(ints.GetCommaText(), "0,1");
    EXPECT_THROW(ints.SetCapacity(-1), EKListError);
}

int CompareIds(void* A, void* B) { return static_cast<TKThing*>(A)->Id() - static_cast<TKThing*>(B)->Id(); }

TEST(ListsTest, SortOrdersByTheComparison) {
    std::vector<TKThing> things;
    const int ids[] = {5, 3, 9, 1, 3, 7, 0, 8, 2, 6, 4};
    for (int id : ids) things.emplace_back(id);
    TFastList list;
    list.Sort(&CompareIds);  // empty: nothing happens
    for (auto& t : things) list.Add(&t);
    list.Sort(&CompareIds);
    std::vector<int> sorted;
    for (int i = 0; i < list.Count(); ++i) sorted.push_back(static_cast<TKThing*>(list.Get(i))->Id());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ListsTest, SortedInterfaceListMovesKeysWithTheirItems) {
    TKThing a(1), b(2), c(3), d(4);
    TFastSortedInterfaceList<IKThing> list;
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    list.Add(&d);
    list.SetKey(0, 3.0);
    list.SetKey(1, -1.0);
    list.SetKey(2, 2.5);
    // d keeps the key 0 of a new slot.
    list.Sort();
    std::vector<int> order;
    std::vector<double> keys;
    for (int i = 0; i < list.Count(); ++i) {
        order.push_back(list.Get(i)->Id());
        keys.push_back(list.GetKey(i));
    }
    EXPECT_EQ(order, (std::vector<int>{2, 4, 3, 1}));
    EXPECT_EQ(keys, (std::vector<double>{-1.0, 0.0, 2.5, 3.0}));

    // Deleting moves the keys down with the items; a slot added later starts at 0.
    EXPECT_EQ(list.Remove(&b), 0);
    EXPECT_EQ(list.Get(0)->Id(), 4);
    EXPECT_EQ(list.GetKey(1), 2.5);
    EXPECT_EQ(list.GetKey(2), 3.0);
    list.Add(&b);
    EXPECT_EQ(list.GetKey(3), 0.0);
    list.SetCount(1);
    list.SetCount(3);
    EXPECT_EQ(list.Get(1), nullptr);
    EXPECT_EQ(list.GetKey(1), 0.0);
    EXPECT_EQ(list.GetKey(2), 0.0);
    EXPECT_EQ(list.IndexOf(&d), 0);
}

TEST(ListsTest, IntListCommaText) {
    TKIntList list;
    EXPECT_EQ(list.GetCommaText(), "");
    list.Add(3);
    list.Add(-1);
    list.Add(10);
    EXPECT_EQ(list.GetCommaText(), "3,-1,10");
    list.SetCount(5);  // new entries are 0
    EXPECT_EQ(list.GetCommaText(), "3,-1,10,0,0");
    list.Put(4, INT32_MIN);
    list.Delete(0);
    EXPECT_EQ(list.GetCommaText(), "-1,10,0,-2147483648");
    EXPECT_EQ(list.Last(), INT32_MIN);
    list.SetCount(1);
    list.SetCount(2);
    EXPECT_EQ(list.GetCommaText(), "-1,0");
    list.Clear();
    EXPECT_EQ(list.Capacity(), 0);
    EXPECT_EQ(list.GetCommaText(), "");
}

}  // namespace
}  // namespace zarn
