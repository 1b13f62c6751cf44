// TreeView (String): a spread of backslash-separated paths listed depth first
// as a tree, one output slice per item with its name and depth.
// TreeView (String Advanced): also folds every branch that does not hold the
// input slice under the cursor and stops at a depth.
//
// The tree is built only while the inputs changed and lives in one flat
// arena (children by index), so deep paths need neither recursion nor
// per-node allocation; the flat list is kept between frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

// One tree level: its children's names in insertion order and the index of
// the input slice that created it (the root: 0).
struct TKTreeNode {
    std::int32_t Id = 0;
    std::vector<std::int32_t> Children;  // indices into the tree's arena
    std::string Name;
};

// The whole tree: node 0 is the root.
struct TKTree {
    std::vector<TKTreeNode> Nodes;
    TKTree() { Nodes.emplace_back(); }
    // Adds the path of input slice Id: parts split at every backslash (empty
    // parts between two backslashes kept, a trailing backslash adds none); a
    // part descends into the current node's last child when it has exactly
    // that name, otherwise a new child is appended.
    void AddPath(const std::string& Path, std::int32_t Id);
};

struct TKFlatListItem {
    std::string Name;
    std::int32_t Depth = 0;
    std::int32_t Id = 0;
};
using TKFlatList = std::vector<TKFlatListItem>;

// The path's parts as the tree takes them.
std::vector<std::string> SplitTreePath(const std::string& Path);

class TKTreeViewNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "TreeView"; }
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKTreeViewNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    std::int32_t CalcSliceCount() override;
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    // Hooks of the folded view; nothing in the plain one.
    virtual void Prune(TKTree&) {}
    virtual void Visit(const TKTreeNode&, const TKFlatList&) {}
    virtual bool InputsChanged() { return false; }
    virtual void WriteOutputs();

    TKStringPin* InputPin;
    TKStringPin* OutputPin;
    TKValuePin* DepthPin;
    TKFlatList FlatList;
    bool Rebuilt = false;

protected:
    // Pulls the inputs the count depends on; true when one changed.
    virtual bool PullCountInputs();
    // The tree listed depth first into FlatList, Visit called before every
    // node's children.
    void ListTree(const TKTree& Tree);

private:
    bool FBuilt = false;
};

class TKFoldedTreeViewNode : public TKTreeViewNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FoldedTreeView"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFoldedTreeViewNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void Prune(TKTree& Tree) override;
    void Visit(const TKTreeNode& Node, const TKFlatList& List) override;
    bool InputsChanged() override;
    void WriteOutputs() override;

    TKDiffValuePin* InputCursorPin;
    TKDiffValuePin* LevelsPin;
    TKValuePin* OutputCursorPin;
    TKValuePin* IndicesPin;
    // The cursor as an input slice index, and the output cursor value.
    std::int32_t Cursor = 0;
    std::int32_t OutputCursor = -1;

protected:
    bool PullCountInputs() override;
};

}  // namespace zarn
