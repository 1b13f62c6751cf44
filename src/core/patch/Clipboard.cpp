#include "core/patch/Clipboard.h"

#include <utility>
#include <vector>

#include "core/patch/Actions.h"
#include "core/patch/EditOperation.h"
#include "core/node/Globals.h"
#include "core/runtime/Log.h"
#include "core/node/Node.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchFactory.h"
#include "core/patch/PatchUIService.h"
#include "core/pins/NodePin.h"

namespace zarn {

namespace {

TKPatchDocument* ClipboardDocument() {
    EnsurePatchFactory();
    return GPatchFactory->Clipboard;
}

}  // namespace

void CopyToClipboard(TKPatchClass* Class, std::span<const std::int32_t> Ids, int LinkMode) {
    TKPatchAction* copy = nullptr;
    Class->CurrentPatchAction()->CopyNodes(copy, LinkMode, Ids);
    if (copy == nullptr) return;
    // The copy lives in the class's document; the clipboard keeps its own.
    TKPatchDocument* clipboard = ClipboardDocument();
    TKPatchAction* held = clipboard->NewPatchAction();
    held->Import(copy);
    delete copy;
    clipboard->ReplacePatchAction(held);
}

void PasteFromClipboard(TKPatchClass* Class) {
    TKPatchAction* action = Class->NewPatchAction();
    action->Import(ClipboardDocument()->GetPatchAction());
    action->SetNodeName(Class->Name);
    for (TKNodeAction* node = action->FirstNode(); node != nullptr; node = action->NextNode())
        for (std::int32_t i = 0; i < node->ChildCount(); ++i)
            if (auto* bounds = dynamic_cast<TKBoundsAction*>(node->GetChild(i)))
                bounds->OffsetPosition(Class->PasteOffset.X, Class->PasteOffset.Y);
    Class->RenumberNodes(action);
    GPatchFactory->PerformAction(action);
}

TKPatchAction* BuildPasteValuesAction(TKPatchClass* Class, TKPatchAction* Source,
                                      std::span<const std::int32_t> Ids, bool WithLinks) {
    if (Ids.empty() || Source == nullptr) return nullptr;
    std::vector<TKNodeAction*> sources;
    for (std::int32_t i = 0; i < Source->ChildCount(); ++i)
        if (auto* node = dynamic_cast<TKNodeAction*>(Source->GetChild(i));
            node != nullptr && node->TagName() == "NODE")
            sources.push_back(node);
    if (sources.empty()) return nullptr;
    TKPatchAction* action = Class->NewPatchAction();
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;  // (source id, target id)
    for (std::size_t k = 0; k < Ids.size(); ++k) {
        TKNodeAction* from = sources[k % sources.size()];
        TKNodeAction* target = action->AddNode(Ids[k]);
        for (std::int32_t i = 0; i < from->ChildCount(); ++i)
            if (auto* pin = dynamic_cast<TKPinAction*>(from->GetChild(i))) target->ImportChild(pin);
        if (from->HasId()) pairs.emplace_back(from->GetId(), Ids[k]);
    }
    if (WithLinks && !pairs.empty()) {
        for (std::int32_t i = 0; i < Source->ChildCount(); ++i) {
            auto* link = dynamic_cast<TKLinkAction*>(Source->GetChild(i));
            if (link == nullptr) continue;
            auto* copy = static_cast<TKLinkAction*>(action->ImportChild(link));
            for (const char* end : {"srcnodeid", "dstnodeid"}) {
                if (!copy->HasAttribute(end)) continue;
                const double id = copy->GetFloatAttr(end);
                for (const auto& [from, to] : pairs)
                    if (from == id) {
                        copy->ReplaceNumberAttr(end, from, to);
                        break;
                    }
            }
        }
    }
    return action;
}

void PasteValues(TKPatchClass* Class, std::span<const std::int32_t> Ids, bool WithLinks) {
    if (TKPatchAction* action =
            BuildPasteValuesAction(Class, ClipboardDocument()->GetPatchAction(), Ids, WithLinks))
        GPatchFactory->PerformAction(action);
}

void ChangeManagers(TKPatchClass* Class, std::span<const std::int32_t> Ids, const std::string& Managers) {
    EnsureLog();
    if (Ids.empty()) {
        GLog->Error("couldn't change mangers. no nodes selected.");
        return;
    }
    TKPatchAction* deletion = nullptr;
    Class->CurrentPatchAction()->Copy(deletion, 2, 2, TKNameList{"PIN", "BOUNDS"}, Ids);
    TKPatchAction* creation = nullptr;
    Class->Document->GetPatchAction()->CopyNodes(creation, 2, Ids);
    if (deletion == nullptr || creation == nullptr) {
        delete deletion;
        delete creation;
        GLog->Error("couldn't change mangers; nodes not found.");
        return;
    }
    MarkForDeletion(deletion);
    deletion->SetNodeName(Class->Name);
    GPatchFactory->PerformAction(deletion);
    Class->ChangingManagers = 1;
    try {
        for (TKNodeAction* node = creation->FirstNode(); node != nullptr; node = creation->NextNode())
            node->SetManagers(Managers);
        Class->RenumberNodes(creation);
        creation->SetNodeName(Class->Name);
        GPatchFactory->PerformAction(creation);
    } catch (...) {
        Class->ChangingManagers = 0;
        throw;
    }
    Class->ChangingManagers = 0;
}

bool CollectDependentNodes(TKPatchClass* Class, TKNode* Node, std::vector<TKNode*>& Result,
                           std::unordered_set<TKNode*>& Visited) {
    // Depth first without recursion (chains of node pins may be long): the
    // neighbours of a node are pushed in reverse, so they are taken in order.
    std::vector<TKNode*> pending{Node};
    std::vector<TKNode*> next;
    while (!pending.empty()) {
        TKNode* node = pending.back();
        pending.pop_back();
        if (node == nullptr || !Visited.insert(node).second) continue;
        TKPatchClass* elsewhere = nullptr;
        for (std::int32_t i = 0; i < node->ParentPatchCount() && elsewhere == nullptr; ++i)
            if (auto* parent = dynamic_cast<TKPatch*>(node->GetParentPatch(i));
                parent != nullptr && parent->PatchClass != Class)
                elsewhere = parent->PatchClass;
        if (elsewhere != nullptr) {
            if (Class->ContainsFile(elsewhere->Name)) return false;
            continue;
        }
        Result.push_back(node);
        next.clear();
        if (TKNode* source = node->GetImplicitSource()) next.push_back(source);
        for (std::int32_t p = 0; p < node->Pins.Count(); ++p) {
            TKPin* pin = node->Pins.Get(p);
            if (!IsNodePin(pin)) continue;
            for (std::int32_t l = 0; l < pin->GetLinkCount(); ++l) {
                TKPin* linked = pin->GetLink(l);
                for (std::int32_t n = 0; n < linked->GetNodeCount(); ++n)
                    if (auto* listed = dynamic_cast<TKNode*>(linked->GetNode(n))) next.push_back(listed);
            }
        }
        pending.insert(pending.end(), next.rbegin(), next.rend());
    }
    return true;
}

}  // namespace zarn
