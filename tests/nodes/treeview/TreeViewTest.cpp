#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../core/NodeFixture.h"
#include "core/node/NodeFactory.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/treeview/Register.h"
#include "nodes/treeview/TreeView.h"

namespace zarn::test {
namespace {

class TreeViewTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        InitTreeViewNodes();
    }

    TKNode* Create(const std::string& FullName) {
        TKNode* node = GNodeFactory->CreateNode(FullName, nullptr, ++FNextId, "");
        EXPECT_NE(node, nullptr) << FullName;
        FNodes.push_back(node);
        return node;
    }
    static void SetPaths(TKNode* Node, const std::vector<std::string>& Paths) {
        auto* pin = static_cast<TKStringPin*>(Node->GetPinByName("Input"));
        pin->ForceSliceCount(static_cast<std::int32_t>(Paths.size()));
        for (std::size_t i = 0; i < Paths.size(); ++i) pin->SetStringNotify(static_cast<std::int32_t>(i), Paths[i]);
    }
    static void SetValue(TKNode* Node, const std::string& Name, double Value) {
        static_cast<TKBasicValuePin*>(Node->GetPinByName(Name))->SetValueNotify(0, Value);
    }
    // Items as "name:depth".
    static std::vector<std::string> Items(TKNode* Node) {
        auto* out = static_cast<TKStringPin*>(Node->GetPinByName("Output"));
        auto* depth = static_cast<TKValuePin*>(Node->GetPinByName("Depth"));
        out->Update(true);
        depth->Update(true);
        std::vector<std::string> items;
        for (std::int32_t i = 0; i < out->SliceCount; ++i)
            items.push_back(out->GetString(i) + ":" + std::to_string(depth->GetInteger(i)));
        return items;
    }
    // Pulled as a sink would in a frame; the frame's end then consumes the changes.
    std::vector<std::string> Run(TKNode* Node) {
        std::vector<std::string> items = Items(Node);
        Frame();
        return items;
    }
    static std::vector<std::int32_t> Integers(TKNode* Node, const std::string& Name) {
        auto* pin = static_cast<TKBasicValuePin*>(Node->GetPinByName(Name));
        pin->Update(true);
        std::vector<std::int32_t> values;
        for (std::int32_t i = 0; i < pin->SliceCount; ++i) values.push_back(pin->GetInteger(i));
        return values;
    }

    std::int32_t FNextId = 0;
};

using Strings = std::vector<std::string>;

TEST_F(TreeViewTest, ListsPathsDepthFirstMergingOnlyWithTheLastChild) {
    TKNode* node = Create("TreeView (String)");
    SetPaths(node, {"C:\\a\\x", "C:\\a\\y", "C:\\b"});
    EXPECT_EQ(Run(node), (Strings{"C::0", "a:1", "x:2", "y:2", "b:1"}));

    SetPaths(node, {"C:\\a\\x", "C:\\b", "C:\\a\\y"});
    EXPECT_EQ(Run(node), (Strings{"C::0", "a:1", "x:2", "b:1", "a:1", "y:2"}));

    // Empty parts between separators stay, a trailing separator adds nothing,
    // an empty path is a single blank.
    SetPaths(node, {"d\\\\e\\", "", "\xC3\xA4\\\xC3\xB6"});
    EXPECT_EQ(Run(node), (Strings{"d:0", ":1", "e:2", " :0", "\xC3\xA4:0", "\xC3\xB6:1"}));

    // Unchanged inputs keep the list over frames.
    EXPECT_EQ(Run(node).size(), 6u);
}

TEST_F(TreeViewTest, DeepPathsNeedNoRecursion) {
    TKNode* node = Create("TreeView (String)");
    std::string path = "r";
    for (int i = 0; i < 200000; ++i) path += "\\p";
    SetPaths(node, {path});
    const Strings items = Run(node);
    ASSERT_EQ(items.size(), 200001u);
    EXPECT_EQ(items.back(), "p:200000");
}

TEST_F(TreeViewTest, AdvancedFoldsBranchesAwayFromTheCursor) {
    struct Case {
        Strings Paths;
        int Cursor;
        int Levels;
        Strings Items;
        std::vector<std::int32_t> Indices;
        std::int32_t OutputCursor;
    };
    const Case cases[] = {
        {{"C:\\a\\x", "C:\\a\\y", "C:\\b"}, 1, 5, {"C::0", "a:1", "x:2", "y:2", "b:1"}, {0, 0, 0, 1, 2}, 4},
        {{"C:\\a\\x", "C:\\b\\z"}, 0, 5, {"C::0", "a:1", "x:2", "b:1"}, {0, 0, 0, 1}, 3},
        {{"C:\\a\\x", "C:\\b\\z"}, 0, 0, {"C::0"}, {0}, 1},
        // The cursor wraps around the input count.
        {{"C:\\a\\x", "C:\\b\\z"}, 3, 5, {"C::0", "a:1", "b:1", "z:2"}, {0, 0, 1, 1}, 4},
    };
    for (const Case& c : cases) {
        TKNode* node = Create("TreeView (String Advanced)");
        SetPaths(node, c.Paths);
        SetValue(node, "Input Cursor Index", c.Cursor);
        SetValue(node, "Levels", c.Levels);
        EXPECT_EQ(Items(node), c.Items) << c.Cursor << "/" << c.Levels;
        EXPECT_EQ(Integers(node, "Indices"), c.Indices);
        EXPECT_EQ(Integers(node, "Output Cursor Index"), std::vector<std::int32_t>{c.OutputCursor});
    }
}

TEST_F(TreeViewTest, AdvancedRebuildsWhenOnlyTheCursorMoves) {
    TKNode* node = Create("TreeView (String Advanced)");
    SetPaths(node, {"C:\\a\\x", "C:\\b\\z"});
    SetValue(node, "Levels", 5);
    EXPECT_EQ(Run(node), (Strings{"C::0", "a:1", "x:2", "b:1"}));
    SetValue(node, "Input Cursor Index", 1);
    EXPECT_EQ(Run(node), (Strings{"C::0", "a:1", "b:1", "z:2"}));
}

}  // namespace
}  // namespace zarn::test
