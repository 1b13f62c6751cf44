// The child index of large descriptions against a plain model, through many
// random additions and removals (table growth, removal inside probe runs,
// many children of one key, a node with many links).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/patch/ChildIndex.h"

namespace zarn {
namespace {

// Stand-ins for children: the index never looks into them.
TKAction* Child(std::size_t N) { return reinterpret_cast<TKAction*>((N + 1) * 16); }

TEST(ChildIndexTest, AnswersAsAPlainModel) {
    std::mt19937 rng(7);
    TKChildIndex index;
    // Model: children in filing order with their keys; end counts; links by node.
    std::vector<std::pair<TKAction*, std::string>> keyed;
    std::map<std::pair<std::int32_t, std::string>, std::int32_t> ends[2];
    std::map<std::int32_t, std::vector<TKAction*>> nodeLinks;
    std::map<TKAction*, std::string> keyOf;
    std::size_t next = 0;

    auto randomKey = [&] {
        // Mostly distinct keys, a few shared by many children.
        const int k = std::uniform_int_distribution<int>(0, 9)(rng) == 0
                          ? std::uniform_int_distribution<int>(0, 3)(rng)
                          : std::uniform_int_distribution<int>(0, 5000)(rng);
        return "4:NODE" + std::to_string(k);
    };
    auto randomNode = [&] {
        // Node 0 has many links (a fan), the others few.
        return std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 0
                                                                   : std::uniform_int_distribution<int>(1, 3000)(rng);
    };
    auto check = [&](const std::string& Key) {
        auto matches = [&](TKAction* C) { return keyOf.at(C) == Key; };
        TKAction* first = nullptr;
        TKAction* last = nullptr;
        for (const auto& [c, k] : keyed)
            if (k == Key) {
                if (first == nullptr) first = c;
                last = c;
            }
        ASSERT_EQ(index.First(Key, matches), first) << Key;
        ASSERT_EQ(index.Last(Key, matches), last) << Key;
    };

    for (int step = 0; step < 30000; ++step) {
        const bool add = keyed.empty() || std::uniform_int_distribution<int>(0, 99)(rng) < 60;
        if (add) {
            TKAction* c = Child(next++);
            std::string key = randomKey();
            index.AddKeyed(key, c);
            keyed.emplace_back(c, key);
            keyOf[c] = key;
            const std::int32_t src = randomNode(), dst = randomNode();
            const std::string pin = step % 3 ? "Input 1" : "Output";
            index.CountEnd(false, dst, pin, +1);
            index.CountEnd(true, src, pin, +1);
            ++ends[0][{dst, pin}];
            ++ends[1][{src, pin}];
            index.FileLink(src, c, +1);
            nodeLinks[src].push_back(c);
            if (dst != src) {
                index.FileLink(dst, c, +1);
                nodeLinks[dst].push_back(c);
            }
            check(key);
        } else {
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, keyed.size() - 1)(rng);
            auto [c, key] = keyed[at];
            // Sometimes the key cannot be made any more: the index looks everywhere.
            index.RemoveKeyed(step % 7 ? &key : nullptr, c);
            keyed.erase(keyed.begin() + static_cast<std::ptrdiff_t>(at));
            check(key);
        }
        if (step % 97 == 0) {
            for (int k = 0; k < 4; ++k) check("4:NODE" + std::to_string(k));
            check("4:NODE" + std::to_string(step % 5000));
        }
    }
    // Unfile the links of a random half, then compare counts and lists.
    for (auto& [id, links] : nodeLinks) {
        std::vector<TKAction*> kept;
        for (TKAction* l : links) {
            if (std::uniform_int_distribution<int>(0, 1)(rng) == 0)
                index.FileLink(id, l, -1);
            else
                kept.push_back(l);
        }
        links = kept;
    }
    for (const auto& [id, links] : nodeLinks) {
        std::vector<TKAction*> got;
        index.ForLinksOfNode(id, [&](TKAction* L) { got.push_back(L); });
        ASSERT_EQ(got, links) << "node " << id;
    }
    for (int out = 0; out < 2; ++out) {
        for (auto& [end, count] : ends[out]) {
            ASSERT_EQ(index.EndCount(out != 0, end.first, end.second), count);
            index.CountEnd(out != 0, end.first, end.second, -count);
            ASSERT_EQ(index.EndCount(out != 0, end.first, end.second), 0);
        }
    }
    EXPECT_EQ(index.EndCount(false, 1, "No Such Pin"), 0);
}

}  // namespace
}  // namespace zarn
