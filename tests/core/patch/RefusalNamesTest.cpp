// A refusal named its node by its class alone ("Add.Input 1" for an Add
// (String) and an Add (Value) alike, "in Queue (Spreads)" for any of three
// queues), or not at all ("10000 slices need 572 MB, ..." from each of ten
// Pad (String) nodes, every frame). Refusals name their node as a user finds
// it in the patch, its id added where two nodes there share a name, and are
// said once however often they come.
#include <gtest/gtest.h>

#include <string>

#include "../PatchFixture.h"
#include "core/node/BasicNode.h"
#include "core/pins/SliceIndex.h"
#include "utils/MemoryAccount.h"

namespace zarn::test {
namespace {

class RefusalNamesTest : public PatchTest {};

TEST_F(RefusalNamesTest, ARefusalNamesItsNodeWithItsIdWhereTwoShareAName) {
    TKPatch* patch = OpenRoot(WritePatch("names.znp", "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>"
                                                      "<NODE id=\"1\" nodename=\"Counter (PatchTest)\"/>"
                                                      "<NODE id=\"2\" nodename=\"AddOne (PatchTest)\"/>"));
    ASSERT_NE(patch, nullptr);
    ASSERT_EQ(patch->ChildCount(), 3);
    TKNode* counters[2] = {};
    TKNode* addOne = nullptr;
    for (std::int32_t i = 0, c = 0; i < patch->ChildCount(); ++i) {
        TKNode* node = patch->GetChild(i);
        if (node->GetDescription() == "AddOne (PatchTest)")
            addOne = node;
        else if (c < 2)
            counters[c++] = node;
    }
    ASSERT_NE(counters[1], nullptr);
    ASSERT_NE(addOne, nullptr);
    ASSERT_NE(counters[0]->NodeId, counters[1]->NodeId);
    for (TKNode* counter : counters)
        EXPECT_EQ(NodeLogName(*counter), "Counter (PatchTest) (id " + std::to_string(counter->NodeId) + ")");
    EXPECT_EQ(NodeLogName(*addOne), "AddOne (PatchTest)");

    // Asked every frame for storage the rule refuses: each node says it
    // once, by its name, a pin's refusal by its node's.
    SetStorageLimit(1 << 20);
    FLog->Entries.clear();
    for (int frame = 0; frame < 100; ++frame) {
        for (TKNode* counter : counters) EXPECT_FALSE(NodeStorageFits(counter, 1000000, 8));
        EXPECT_FALSE(NodeStorageFits(addOne->Pins.Get(0), 2000000, 8));
        Frame();
    }
    SetStorageLimit(0);
    std::vector<std::string> lines;
    for (const auto& [severity, text] : FLog->Entries)
        if (text.find("slices need") != std::string::npos) lines.push_back(text);
    const std::string tail = ", more memory than this machine can give one spread, in ";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "1000000 slices need 8 MB" + tail + NodeLogName(*counters[0]),
                         "1000000 slices need 8 MB" + tail + NodeLogName(*counters[1]),
                         "2000000 slices need 15 MB" + tail + "AddOne (PatchTest)",
                     }));
}

// Story: three LinearSpreads holding 229, 229 and 76 MB were named as one
// holder, "held most by LinearSpread (Spreads) (534 MB)". Each node is a
// holder of its own, named as the log names it, so that a user finds the
// one that holds the room; a node deleted leaves the holders.
TEST_F(RefusalNamesTest, TheAccountsHoldersAreNamedNodeByNode) {
    constexpr std::uint64_t MB = 1 << 20;
    TKPatch* patch = OpenRoot(WritePatch("holders.znp", "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>"
                                                        "<NODE id=\"1\" nodename=\"Counter (PatchTest)\"/>"
                                                        "<NODE id=\"2\" nodename=\"Counter (PatchTest)\"/>"
                                                        "<NODE id=\"3\" nodename=\"AddOne (PatchTest)\"/>"));
    ASSERT_NE(patch, nullptr);
    ASSERT_EQ(patch->ChildCount(), 4);
    TKMemoryAccount::Program().SetBudget(1024 * MB);
    // The counters hold 3, 3 and 1 MB, the other node 2 MB.
    const std::uint64_t sizes[] = {3 * MB, 3 * MB, MB};
    std::vector<TKMemoryGrant> grants(4);
    std::vector<std::string> counters;
    for (std::int32_t i = 0; i < 4; ++i) {
        TKNode* node = patch->GetChild(i);
        const bool counter = node->GetDescription() == "Counter (PatchTest)";
        const TKMemoryHolderScope holder(node, &NodeHolderName);
        ASSERT_TRUE(grants[static_cast<std::size_t>(i)].Resize(counter ? sizes[counters.size()] : 2 * MB));
        if (counter) counters.push_back(NodeLogName(*node));
    }
    ASSERT_EQ(counters.size(), 3u);
    std::string first = counters[0], second = counters[1];
    if (second < first) std::swap(first, second);
    EXPECT_EQ(HoldersText(), "; held most by " + first + " (3 MB), " + second + " (3 MB), AddOne (PatchTest) (2 MB)");
    EXPECT_NE(first, second);
    for (TKMemoryGrant& grant : grants) grant.Reset();
    TKMemoryAccount::Program().SetBudget(0);
    EXPECT_EQ(HoldersText(), "");
}

}  // namespace
}  // namespace zarn::test
