// Pin lists: a node's lists keep a plain array; a pin's links and
// connections keep their only pin in place of storage and move to a block
// with the second one. Whatever their form, they must answer like a plain
// array of pins.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../GraphFixture.h"
#include "core/pins/PinList.h"

namespace zarn::test {
namespace {

// The list's pins, read through Items and through Get.
template <typename TList>
std::vector<TKPin*> Contents(const TList& List) {
    std::vector<TKPin*> items(List.Items(), List.Items() + List.Count());
    for (std::int32_t i = 0; i < List.Count(); ++i) EXPECT_EQ(List.Get(i), items[static_cast<std::size_t>(i)]);
    return items;
}

class PinListTest : public GraphTest {
protected:
    // Count pins of one node, which owns them.
    std::vector<TKPin*> MakePins(int Count) {
        auto* host = Add<TKTestSourceNode>();
        std::vector<TKPin*> pins;
        for (int i = 0; i < Count; ++i)
            pins.push_back(TKTestValuePin::New(host, "P" + std::to_string(i), TKPinMethod(), cmpdInput));
        return pins;
    }
};

// Random additions, insertions and removals take a list from empty to many
// pins and back to empty, checked against a vector after every step.
template <typename TList>
void GrowToManyAndBack(const std::vector<TKPin*>& pins) {
    std::mt19937 random(7);
    for (int round = 0; round < 4; ++round) {
        TList list;
        std::vector<TKPin*> model;
        auto pick = [&](std::size_t Size) { return static_cast<std::int32_t>(random() % Size); };
        for (int step = 0; step < 300; ++step) {
            // Growing for the first half, shrinking for the second.
            const bool grow = step < 150 ? random() % 4 != 0 : random() % 4 == 0;
            TKPin* pin = pins[static_cast<std::size_t>(pick(pins.size()))];
            if (grow || model.empty()) {
                if (random() % 2 == 0 || model.empty()) {
                    EXPECT_EQ(list.Add(pin), static_cast<std::int32_t>(model.size()));
                    model.push_back(pin);
                } else {
                    const std::int32_t at = pick(model.size() + 1);
                    list.Insert(at, pin);
                    model.insert(model.begin() + at, pin);
                }
            } else {
                switch (random() % 4) {
                    case 0: {
                        const std::int32_t at = pick(model.size());
                        list.RemoveAt(at);
                        model.erase(model.begin() + at);
                        break;
                    }
                    case 1: {
                        TKPin* present = model[static_cast<std::size_t>(pick(model.size()))];
                        EXPECT_EQ(list.Extract(present), present);
                        model.erase(std::find(model.begin(), model.end(), present));
                        break;
                    }
                    case 2: {
                        TKPin* present = model[static_cast<std::size_t>(pick(model.size()))];
                        list.Drop(present);
                        model.erase(std::find(model.rbegin(), model.rend(), present).base() - 1);
                        break;
                    }
                    default:
                        // A non-owning list only drops the reference.
                        list.Delete(list.Count() - 1);
                        model.pop_back();
                }
            }
            ASSERT_EQ(Contents(list), model) << "round " << round << " step " << step;
            ASSERT_GE(list.Capacity(), list.Count());
            EXPECT_EQ(list.First(), model.empty() ? nullptr : model.front());
            const auto first = std::find(model.begin(), model.end(), pin);
            EXPECT_EQ(list.IndexOf(pin), first == model.end() ? -1 : first - model.begin());
            const auto last = std::find(model.rbegin(), model.rend(), pin);
            EXPECT_EQ(list.LastIndexOf(pin), last == model.rend() ? -1 : model.rend() - last - 1);
        }
        while (!model.empty()) {
            list.RemoveAt(0);
            model.erase(model.begin());
            ASSERT_EQ(Contents(list), model);
        }
        EXPECT_EQ(list.First(), nullptr);
        list.Clear();
        EXPECT_EQ(list.Capacity(), 0);
    }
}

TEST_F(PinListTest, GrowsToManyAndBackLikeAnArray) {
    const std::vector<TKPin*> pins = MakePins(40);
    GrowToManyAndBack<TKPinList>(pins);
    GrowToManyAndBack<TKPinLinkList>(pins);
    for (TKPin* pin : pins) EXPECT_EQ(pin->GetOwner(), FNodes.back());
}

// A node's list starts with room for two pins; a pin's link list holds its
// only pin in place (a capacity of 1) and then grows like the node's, and
// asking for a capacity of 1 brings the only pin back. Null slots (from Put,
// SetCount) are held like pins, and Pack removes them.
TEST_F(PinListTest, CapacitiesAndNullSlots) {
    const std::vector<TKPin*> pins = MakePins(30);
    auto steps = [&](auto& List) {
        std::vector<std::int32_t> capacities;
        for (TKPin* pin : pins) {
            List.Add(pin);
            if (capacities.empty() || capacities.back() != List.Capacity()) capacities.push_back(List.Capacity());
        }
        return capacities;
    };
    TKPinList nodeList;
    EXPECT_EQ(steps(nodeList), (std::vector<std::int32_t>{2, 4, 8, 12, 28, 44}));
    EXPECT_THROW(nodeList.SetCapacity(29), EKListError);
    TKPinLinkList list;
    EXPECT_EQ(steps(list), (std::vector<std::int32_t>{1, 2, 4, 8, 12, 28, 44}));
    EXPECT_THROW(list.SetCapacity(29), EKListError);
    list.SetCount(1);
    list.SetCapacity(1);
    EXPECT_EQ(Contents(list), std::vector<TKPin*>{pins[0]});
    EXPECT_EQ(list.Capacity(), 1);
    try {
        list.SetCapacity(0);
        FAIL() << "a capacity below the count was taken";
    } catch (const EKListError& e) {
        EXPECT_STREQ(e.what(), "List capacity out of bounds (0)");
    }

    // A null only slot is a slot, not an empty list.
    list.Put(0, nullptr);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.First(), nullptr);
    list.SetCount(3);
    list.Put(1, pins[1]);
    EXPECT_EQ(Contents(list), (std::vector<TKPin*>{nullptr, pins[1], nullptr}));
    list.Pack();
    EXPECT_EQ(Contents(list), std::vector<TKPin*>{pins[1]});
    list.SetCapacity(1);
    EXPECT_EQ(Contents(list), std::vector<TKPin*>{pins[1]});

    TKPinLinkList nulls;
    nulls.Add(nullptr);
    EXPECT_EQ(nulls.Count(), 1);
    nulls.SetCapacity(1);
    EXPECT_EQ(nulls.Count(), 1);
    nulls.Pack();
    EXPECT_EQ(nulls.Count(), 0);
}

// An owning list frees the pin of a deleted slot, also its first and only
// pin, and frees what it still holds when it goes.
TEST_F(PinListTest, AnOwningListFreesItsPins) {
    const std::vector<TKPin*> pins = MakePins(3);
    auto* host = static_cast<TKBasicNode*>(pins[0]->GetOwner());
    const std::int32_t before = TKPin::PinCount;
    {
        TKPinList owning(true);
        EXPECT_TRUE(owning.OwnsPins());
        owning.Add(pins[0]);
        owning.Delete(0);
        EXPECT_EQ(TKPin::PinCount, before - 1);
        EXPECT_EQ(owning.Count(), 0);
        EXPECT_EQ(host->Pins.IndexOf(pins[0]), -1);
        owning.Add(pins[1]);
        owning.Add(pins[2]);
        EXPECT_EQ(owning.Remove(pins[1]), 0);
        EXPECT_EQ(TKPin::PinCount, before - 2);
        EXPECT_TRUE(owning.OwnsPins());
    }
    EXPECT_EQ(TKPin::PinCount, before - 3);
    EXPECT_EQ(host->Pins.Count(), 1);  // the source node's own output
}

}  // namespace
}  // namespace zarn::test
