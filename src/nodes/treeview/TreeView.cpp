#include "nodes/treeview/TreeView.h"

#include <algorithm>
#include <utility>

#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/MathUtils.h"

namespace zarn {

namespace {

bool FirstSliceChanged(const TKDiffValuePin* Pin) { return Pin->SliceCount > 0 && Pin->IsSliceChanged(0); }

}  // namespace

std::vector<std::string> SplitTreePath(const std::string& Path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < Path.size()) {
        const std::size_t sep = Path.find('\\', start);
        if (sep == std::string::npos) {
            parts.push_back(Path.substr(start));
            break;
        }
        parts.push_back(Path.substr(start, sep - start));
        start = sep + 1;
    }
    return parts;
}

void TKTree::AddPath(const std::string& Path, std::int32_t Id) {
    std::int32_t current = 0;
    for (std::string& part : SplitTreePath(Path)) {
        const std::vector<std::int32_t>& children = Nodes[static_cast<std::size_t>(current)].Children;
        if (!children.empty() && Nodes[static_cast<std::size_t>(children.back())].Name == part) {
            current = children.back();
            continue;
        }
        const auto index = static_cast<std::int32_t>(Nodes.size());
        TKTreeNode child;
        child.Id = Id;
        child.Name = std::move(part);
        Nodes.push_back(std::move(child));
        Nodes[static_cast<std::size_t>(current)].Children.push_back(index);
        current = index;
    }
}

// ---------------------------------------------------------------------------
// TreeView (String)

void TKTreeViewNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help =
        "Tree View takes a input directory and creates a string of directories and files, where each item "
        "recieves a \"Depth\", that states how far it is from the root directory.";
    Info.Bugs = "FPathSep not implemented - always \\";
}

TKTreeViewNode::TKTreeViewNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringSubType* text = StringTypeLib()->DefaultText;
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, text, cmpsmOwn);
    const TKPinMethod output = ZK_PIN_METHOD(this, TKTreeViewNode, EvaluateOutputs);
    OutputPin = TKStringPin::New(this, "Output", output, cmpdOutput, StringTypeLib()->SingleLine);
    DepthPin = TKValuePin::New(this, "Depth", output, cmpdOutput, GValueIntegerMin0);
}

bool TKTreeViewNode::PullCountInputs() {
    InputPin->Update(true);
    return InputPin->Changed != 0;
}

std::int32_t TKTreeViewNode::CalcSliceCount() {
    const bool changed = PullCountInputs();
    // Any input without slices, not only Input: an empty Levels or Input
    // Cursor Index left the advanced node one item ("text", depth 0).
    if (InputPin->SliceCount == 0 || HasEmptyInput()) {
        FlatList.clear();
        FBuilt = false;
        return 0;
    }
    const bool inputsChanged = InputsChanged();
    if (FBuilt && !changed && !inputsChanged) return static_cast<std::int32_t>(FlatList.size());

    TKTree tree;
    for (std::int32_t i = 0; i < InputPin->SliceCount; ++i) {
        const std::string& path = InputPin->GetString(i);
        // An empty path stands for a single blank.
        tree.AddPath(path.empty() ? std::string(" ") : path, i);
    }
    Prune(tree);
    ListTree(tree);
    Rebuilt = true;
    FBuilt = true;
    return static_cast<std::int32_t>(std::min<std::size_t>(FlatList.size(), 0x7FFFFFFF));
}

void TKTreeViewNode::ListTree(const TKTree& Tree) {
    FlatList.clear();
    struct Level {
        std::int32_t Node;
        std::size_t Next;
    };
    std::vector<Level> stack;
    Visit(Tree.Nodes[0], FlatList);
    stack.push_back({0, 0});
    while (!stack.empty()) {
        Level& top = stack.back();
        const TKTreeNode& node = Tree.Nodes[static_cast<std::size_t>(top.Node)];
        if (top.Next >= node.Children.size()) {
            stack.pop_back();
            continue;
        }
        const std::int32_t childIndex = node.Children[top.Next++];
        const TKTreeNode& child = Tree.Nodes[static_cast<std::size_t>(childIndex)];
        const auto depth = static_cast<std::int32_t>(stack.size()) - 1;
        FlatList.push_back({child.Name, depth, child.Id});
        Visit(child, FlatList);
        stack.push_back({childIndex, 0});
    }
}

void TKTreeViewNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const bool rebuilt = Rebuilt;
    if (rebuilt) {
        WriteOutputs();
        Rebuilt = false;
    }
    for (std::int32_t i = 0; i < Outputs.Count(); ++i) Outputs.Get(i)->CallRangeUpdated(From, To, rebuilt);
}

void TKTreeViewNode::WriteOutputs() {
    const std::int32_t count = std::min<std::int32_t>(OutputPin->GetSliceCount(), static_cast<std::int32_t>(FlatList.size()));
    DepthPin->GetSliceCount();
    for (std::int32_t i = 0; i < count; ++i) {
        const TKFlatListItem& item = FlatList[static_cast<std::size_t>(i)];
        OutputPin->SetString(i, item.Name);
        DepthPin->SetValue(i, item.Depth);
    }
}

// ---------------------------------------------------------------------------
// TreeView (String Advanced)

void TKFoldedTreeViewNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Name = "TreeView";
    Info.Version = "Advanced";
    Info.Help =
        "takes a input directory and creates a string of directories and files, each item recieves a "
        "\"Depth\" and it offers the possibility to collapse the branches of the tree and to highlight "
        "certain files/folders.";
}

TKFoldedTreeViewNode::TKFoldedTreeViewNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKTreeViewNode(Class, ParentPatch, NodeId) {
    InputCursorPin = TKDiffValuePin::New(this, "Input Cursor Index", TKPinMethod(), cmpdInput, GValueIntegerMin0,
                                     cmpsmSingle);
    LevelsPin = TKDiffValuePin::New(this, "Levels", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
    const TKPinMethod output = ZK_PIN_METHOD(this, TKTreeViewNode, EvaluateOutputs);
    OutputCursorPin = TKValuePin::New(this, "Output Cursor Index", output, cmpdOutput, GValueIntegerMin0,
                                      cmpsmSingle);
    IndicesPin = TKValuePin::New(this, "Indices", output, cmpdOutput, GValueIntegerMin0);
}

bool TKFoldedTreeViewNode::PullCountInputs() {
    const bool changed = TKTreeViewNode::PullCountInputs();
    InputCursorPin->Update(true);
    LevelsPin->Update(true);
    if (InputPin->SliceCount > 0 && InputCursorPin->SliceCount > 0)
        Cursor = PositiveMod(InputCursorPin->GetInteger(0), InputPin->SliceCount);
    return changed;
}

bool TKFoldedTreeViewNode::InputsChanged() { return FirstSliceChanged(InputCursorPin) || FirstSliceChanged(LevelsPin); }

void TKFoldedTreeViewNode::Prune(TKTree& Tree) {
    const std::int32_t levels = LevelsPin->SliceCount > 0 ? LevelsPin->GetIntegerMin0(0) : 0;
    struct Pending {
        std::int32_t Node;
        std::int32_t Bound;
        std::int32_t Depth;
    };
    std::vector<Pending> stack{{0, InputPin->SliceCount, 0}};
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        std::vector<std::int32_t>& children = Tree.Nodes[static_cast<std::size_t>(p.Node)].Children;
        if (children.empty()) continue;
        const std::int32_t firstId = Tree.Nodes[static_cast<std::size_t>(children.front())].Id;
        // Only the branch holding the cursor stays open, down to the chosen depth.
        if (Cursor < firstId || Cursor >= p.Bound || levels < p.Depth) {
            children.clear();
            continue;
        }
        for (std::size_t k = 0; k < children.size(); ++k) {
            const std::int32_t bound =
                k + 1 < children.size() ? Tree.Nodes[static_cast<std::size_t>(children[k + 1])].Id : p.Bound;
            stack.push_back({children[k], bound, p.Depth + 1});
        }
    }
}

void TKFoldedTreeViewNode::Visit(const TKTreeNode& Node, const TKFlatList& List) {
    if (Cursor >= Node.Id) OutputCursor = static_cast<std::int32_t>(List.size());
}

void TKFoldedTreeViewNode::WriteOutputs() {
    TKTreeViewNode::WriteOutputs();
    const std::int32_t count = std::min<std::int32_t>(IndicesPin->GetSliceCount(), static_cast<std::int32_t>(FlatList.size()));
    for (std::int32_t i = 0; i < count; ++i) IndicesPin->SetValue(i, FlatList[static_cast<std::size_t>(i)].Id);
    if (OutputCursorPin->GetSliceCount() > 0) OutputCursorPin->SetValue(0, OutputCursor);
}

}  // namespace zarn
