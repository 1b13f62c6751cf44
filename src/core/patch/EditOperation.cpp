// The central edit operation: TKPatchFactory::PerformAction and the steps of
// TKPatchClass::PerformAction. Children of an action are visited from the last
// to the first, so children appended during a pass are not visited by it and a
// child can be deleted without disturbing the pass.
#include "core/patch/EditOperation.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/runtime/KeepAnswering.h"
#include "core/runtime/Log.h"
#include "core/node/NodeFactory.h"
#include "core/patch/CloseQuestion.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchFactory.h"
#include "core/pins/Pin.h"
#include "utils/Format.h"

namespace zarn {

namespace {

// A LINK with the four ends of Link, marked "deleteme" (the one Action has
// already, or a new one).
void AddDeletion(TKPatchAction* Action, TKLinkAction* Link) {
    Action
        ->GetOrAddLink(Link->GetSrcNodeId(), Link->GetSrcPinName(), Link->GetDstNodeId(),
                       Link->GetDstPinName())
        ->SetDeleteMe();
}

// A pin has a free link slot when it has fewer links than slots, or when its
// one slot holds the link that is about to be replaced.
bool HasFreeSlot(const TKPin* Pin, std::int32_t Count) {
    return Pin->MaxLinks > Count || (Count == 1 && Pin->MaxLinks == 1);
}

IKEditSink* GEditSink = nullptr;

// An action that only asks for the patch to be saved: no children, and no
// attribute but its address and "saveme".
bool IsSaveOnly(const TKPatchAction* Action) {
    if (!Action->HasSaveMe() || Action->ChildNodeCount() > 0) return false;
    for (std::size_t i = 0; i < Action->AttributeCount(); ++i) {
        const std::string& name = Action->AttributeName(i);
        if (name != "saveme" && name != "nodename") return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The factory's entry

void TKPatchFactory::PerformAction(TKPatchAction* Action) {
    if (!Action) return;
    TKPatchClass* patchClass =
        Action->HasNodeName() ? GetOrCreatePatchClass(Action->GetNodeName()) : RootPatchClass;
    if (!patchClass) {
        if (!Action->ParentNode()) delete Action;
        return;
    }
    patchClass->PerformAction(Action, true, true);
}

// ---------------------------------------------------------------------------
// The class's operation

TKPatchAction* TKPatchClass::AdoptAction(TKPatchAction* Action) {
    if (Action->OwnerDocument() == Document->GetDomDocument()) return Action;
    TKPatchAction* copy = Document->NewPatchAction();
    copy->Import(Action);
    if (!Action->ParentNode()) delete Action;
    return copy;
}

void TKPatchClass::PerformAction(TKPatchAction* Action, bool Modified, bool Validate) {
    if (!Action) return;
    // The window events a long frame lets through (see KeepAnswering) must not
    // change the graph that frame is evaluating; the editor holds its own
    // edits until the frame is over, so one arriving here is refused.
    if (IsAnswering()) {
        ProgramLog().Warning("an edit arrived while a frame was still running; it was not applied");
        if (!Action->ParentNode()) delete Action;
        return;
    }
    // A patch that is being destroyed takes no edit: a field of its window or
    // of the inspector that writes what it held as the window goes would
    // make the patch's view anew after its nodes were freed.
    for (std::int32_t i = 0; i < InstanceCount(); ++i)
        if (GetInstance(i)->State == 2) {
            ProgramLog().Warning(Name + ": an edit arrived while the patch was closing; it was not applied");
            if (!Action->ParentNode()) delete Action;
            return;
        }
    Action = AdoptAction(Action);
    if (IsSaveOnly(Action)) {
        // A save changes nothing in the patch, so it is no step of the
        // history: the steps undone before it can still be redone, and the
        // first undo after it takes back an edit. (Recorded, it dropped the
        // undone steps as any new step does, and its undo showed nothing.)
        Save();
        // (The instances and their windows see it as before: the title
        // drops its mark at once.)
        ApplyToInstances(Action);
        OnActionPerformed.Call(this, ObjectVariant(Action));
        if (!Action->ParentNode()) delete Action;
        return;
    }
    FLosingValues.clear();
    VetoNodeDeletions(Action);
    if (Validate) {
        ValidateNodes(Action);
        if (InstanceCount() > 0) ValidateLinks(Action);
    }
    if (Modified) Document->MarkChange();
    if (Action->HasSaveMe()) Save();
    std::vector<std::pair<TKLinkAction*, TKPinAction*>> losingValues;
    losingValues.swap(FLosingValues);
    ApplyToInstances(Action);
    KeepValuesOfRefusedLinks(Action, losingValues);
    // A file loaded into a new class: the description will hold what the
    // first entry holds, and the two can share it.
    const bool shareable = Document->HistoryCount() == 0 && Document->GetPatchAction()->ChildCount() == 0 &&
                           GPatchLoading != 0 && InstanceCount() == 0;
    Document->MergeStep(Action);
    // The history keeps the action completed with the resulting node state
    // (undo gathers earlier values from it) and, beside it, the action as
    // merged, which is what a redo merges again. The first entry is never
    // undone and so never redone: it needs no copy (a loaded file's whole
    // description).
    TKPatchAction* performed = nullptr;
    if (TKPatch* instance = GetInstance(0)) {
        if (Document->GetHistoryPosition() > 0) performed = static_cast<TKPatchAction*>(Action->Duplicate());
        instance->FillPatchAction(Action, true);
    }
    Document->AddToHistory(Action, true, performed);
    OnActionPerformed.Call(this, ObjectVariant(Action));
    // (After the subscribers: sharing frees the entry as it was recorded. A
    // subscriber that performed a step of its own has ended the chance.)
    if (shareable) Document->ShareFirstEntry();
}

void TKPatchClass::PerformUnrecorded(TKPatchAction* Action, bool Modified) {
    if (!Action) return;
    Action = AdoptAction(Action);
    if (Modified) Document->MarkChange();
    ApplyToInstances(Action);
    Document->Merge(Action);
    OnActionPerformed.Call(this, ObjectVariant(Action));
    // Not recorded: the action is freed, and a change leaves the saved state
    // out of undo's reach.
    Document->AddToHistory(Action, false);
}

// An input drops its stored values for the link that is made into it; when
// the instances refused that link (a circle), the input keeps them.
void TKPatchClass::KeepValuesOfRefusedLinks(TKPatchAction* Action,
                                            const std::vector<std::pair<TKLinkAction*, TKPinAction*>>& Losing) {
    if (Losing.empty()) return;
    const std::vector<TKXmlNode*>& children = Action->ChildNodes();
    const std::unordered_set<TKXmlNode*> kept(children.begin(), children.end());
    for (const auto& [link, pin] : Losing)
        if (kept.count(link) == 0) pin->RemoveAttribute("valueslost");
}

void TKPatchClass::VetoNodeDeletions(TKPatchAction* Action) {
    // One close pass for all the nodes the step deletes: what several of
    // them share (a subpatch used twice, an effect's code) is asked about
    // when the last of them is asked, not never.
    TKClosePass pass;
    for (std::int32_t i = Action->ChildCount() - 1; i >= 0; --i) {
        TKNodeAction* node = AsNodeChild(Action->GetChild(i));
        if (!node || !node->IsDeleteMe() || node->IsDeleteMeDontAsk()) continue;
        if (!node->HasId()) {
            ProgramLog().Warning(Name + ": can't delete node without id. deleting action.");
            Action->DeleteChild(node);
            continue;
        }
        const std::int32_t id = node->GetId();
        if (!CanDeleteNode(id)) {
            ProgramLog().Warning(
                Format("%s: node with id %d doesn't want to be deleted. deleting action.", Name, id));
            Action->DeleteChild(node);
        }
    }
    // A shared thing's question refused at its last user keeps the users
    // asked before it too.
    for (std::int32_t i = Action->ChildCount() - 1; i >= 0; --i) {
        TKNodeAction* node = AsNodeChild(Action->GetChild(i));
        if (!node || !node->IsDeleteMe() || node->IsDeleteMeDontAsk() || !node->HasId()) continue;
        const std::int32_t id = node->GetId();
        for (std::int32_t k = 0; k < Instances.Count(); ++k) {
            TKNode* user = Instances.Get(k)->NodeById(id);
            if (user == nullptr || !SharedQuestionRefused(user)) continue;
            ProgramLog().Warning(
                Format("%s: node with id %d doesn't want to be deleted. deleting action.", Name, id));
            Action->DeleteChild(node);
            break;
        }
    }
}

// Deleted nodes take their links along; new nodes get their ids.
void TKPatchClass::ValidateNodes(TKPatchAction* Action) {
    TKPatchAction* description = Document->GetPatchAction();
    for (std::int32_t i = Action->ChildCount() - 1; i >= 0; --i) {
        TKNodeAction* node = AsNodeChild(Action->GetChild(i));
        if (!node) continue;
        if (node->IsDeleteMe()) {
            if (!node->HasId()) {
                ProgramLog().Warning(Name + ": can't delete node without id. deleting action.");
                Action->DeleteChild(node);
                continue;
            }
            const std::int32_t id = node->GetId();
            std::vector<TKLinkAction*> indexed;
            if (description->IndexedLinksOfNode(id, indexed)) {
                for (TKLinkAction* link : indexed) AddDeletion(Action, link);
                continue;
            }
            for (std::int32_t l = description->ChildCount() - 1; l >= 0; --l) {
                auto* link = dynamic_cast<TKLinkAction*>(description->GetChild(l));
                if (!link) continue;
                if (!link->IsComplete()) {
                    ProgramLog().Warning(
                        Name + ": invalid link in current patch description found. deleting action.");
                    Document->KeepForFirstEntry(link);
                    description->DeleteChild(link);
                    continue;
                }
                if (link->GetSrcNodeId() == id || link->GetDstNodeId() == id) AddDeletion(Action, link);
            }
        } else if (!node->HasId()) {
            AssignNewNodeId(Action, node);
        }
    }
}

// New links must find free slots in instance 0; an occupied single-link input
// or output gives up its old link in the same action.
void TKPatchClass::ValidateLinks(TKPatchAction* Action) {
    TKPatchAction* description = Document->GetPatchAction();
    TKPatch* instance = GetInstance(0);
    for (std::int32_t i = Action->ChildCount() - 1; i >= 0; --i) {
        auto* link = dynamic_cast<TKLinkAction*>(Action->GetChild(i));
        if (!link) continue;
        if (!link->IsComplete()) {
            ProgramLog().Warning("found an invalid (incomplete) link in current action. deleting action.");
            Action->DeleteChild(link);
            continue;
        }
        const std::int32_t srcId = link->GetSrcNodeId();
        const std::int32_t dstId = link->GetDstNodeId();
        const std::string srcPinName = link->GetSrcPinName();
        const std::string dstPinName = link->GetDstPinName();
        if (link->IsDeleteMe() || description->GetLink(srcId, srcPinName, dstId, dstPinName)) continue;
        TKNode* srcNode = instance->NodeById(srcId);
        TKNode* dstNode = instance->NodeById(dstId);
        TKPin* srcPin = srcNode ? srcNode->FindPin(srcPinName, cmpdOutput) : nullptr;
        TKPin* dstPin = dstNode ? dstNode->FindPin(dstPinName, cmpdInput) : nullptr;
        const std::int32_t inCount = description->CountInLinks(dstId, dstPinName);
        const std::int32_t outCount = description->CountOutLinks(srcId, srcPinName);
        std::string fullPin;
        if (dstPin && !HasFreeSlot(dstPin, inCount))
            fullPin = dstPin->GetQualifiedName(dstNode);
        else if (srcPin && !HasFreeSlot(srcPin, outCount))
            fullPin = srcPin->GetQualifiedName(srcNode);
        if (!fullPin.empty()) {
            ProgramLog().Warning(
                Format("you're trying to connect to a pin which has no free slots for new links (%s). "
                       "deleting action.",
                       fullPin));
            Action->DeleteChild(link);
            continue;
        }
        link->SetCreateMe();
        if (dstPin && inCount == 1 && dstPin->MaxLinks == 1) {
            if (TKLinkAction* old = description->GetInLink(dstId, dstPinName)) AddDeletion(Action, old);
        } else if (dstPin && inCount == 0) {
            TKPinAction* pin = Action->GetOrAddNode(dstId)->GetOrAddPin(dstPinName);
            if (!pin->IsValuesLost()) {
                pin->SetValuesLost();
                FLosingValues.emplace_back(link, pin);
            }
        }
        if (srcPin && outCount == 1 && srcPin->MaxLinks == 1)
            if (TKLinkAction* old = description->GetOutLink(srcId, srcPinName)) AddDeletion(Action, old);
    }
}

std::int32_t TKPatchClass::AssignNewNodeId(TKPatchAction* Action, TKNodeAction*& NodeAction) {
    if (NodeAction->IsDeleteMe()) {
        Action->DeleteChild(NodeAction);
        NodeAction = nullptr;
        return 0;
    }
    if (!NodeAction->HasNodeName()) {
        ProgramLog().Warning(Name + ": invalid node in current patch description found. deleting action.");
        Action->DeleteChild(NodeAction);
        NodeAction = nullptr;
        return 0;
    }
    NodeAction->SetCreateMe();
    std::int32_t id = GNodeFactory ? GNodeFactory->GetSingletonId(NodeAction->GetNodeName()) : -1;
    if (id == -1) id = NextNodeId++;
    NodeAction->SetId(id);
    return id;
}

std::int32_t TKPatchClass::FileNodeId(std::int32_t Id) const {
    const auto it = FileNodeIds.find(Id);
    return it == FileNodeIds.end() ? Id : it->second;
}

void TKPatchClass::RenumberNodes(TKPatchAction* Action) {
    // Old id to new id; the first pair for an old id wins. (Looked up, not
    // searched: a file of n nodes and links took n * n comparisons.)
    std::unordered_map<std::int32_t, std::int32_t> renamed;
    for (std::int32_t i = Action->ChildCount() - 1; i >= 0; --i) {
        TKNodeAction* node = AsNodeChild(Action->GetChild(i));
        if (!node) continue;
        const bool hadId = node->HasId();
        const std::int32_t old = hadId ? node->GetId() : 0;
        const std::int32_t id = AssignNewNodeId(Action, node);
        if (node && hadId) {
            renamed.try_emplace(old, id);
            FileNodeIds[id] = old;
        }
    }
    for (std::int32_t i = 0; i < Action->ChildCount(); ++i) {
        auto* link = dynamic_cast<TKLinkAction*>(Action->GetChild(i));
        if (!link) continue;
        for (const char* end : {"srcnodeid", "dstnodeid"}) {
            if (!link->HasAttribute(end)) continue;
            const double value = link->GetFloatAttr(end);
            if (!(value >= INT32_MIN && value <= INT32_MAX) || value != static_cast<std::int32_t>(value)) continue;
            if (auto found = renamed.find(static_cast<std::int32_t>(value)); found != renamed.end())
                link->ReplaceNumberAttr(end, found->first, found->second);
        }
    }
}

bool TKPatchClass::CanDeleteNode(std::int32_t Id) const {
    for (std::int32_t i = 0; i < Instances.Count(); ++i)
        if (!Instances.Get(i)->CanDeleteNode(Id)) return false;
    return true;
}

bool TKPatchClass::CanDeleteAllNodes() const {
    TKPatchAction* description = Document->GetPatchAction();
    for (std::int32_t i = 0; i < description->ChildCount(); ++i) {
        TKNodeAction* node = AsNodeChild(description->GetChild(i));
        if (node && node->HasId() && !CanDeleteNode(node->GetId())) return false;
    }
    return true;
}

void TKPatchClass::ApplyToInstances(TKPatchAction* Action) {
    for (std::int32_t i = 0; i < Instances.Count(); ++i) Instances.Get(i)->PerformAction(Action);
}

TKPatchAction* TKPatchClass::ClearNodesAndLinksAction() {
    TKPatchAction* description = Document->GetPatchAction();
    if (description->ChildCount() == 0) return nullptr;
    TKPatchAction* action = NewPatchAction();
    for (std::int32_t i = 0; i < description->ChildCount(); ++i) {
        TKAction* child = description->GetChild(i);
        if (TKNodeAction* node = AsNodeChild(child)) {
            if (node->HasId()) action->AddNode(node->GetId())->SetDeleteMe();
        } else if (auto* link = dynamic_cast<TKLinkAction*>(child)) {
            if (!link->IsComplete()) {
                ProgramLog().Warning(
                    "TKPatchClass.ClearNodesAndLinksAction: tried to set up delete action for invalid link. "
                    "link "
                    "is being ignored.");
                continue;
            }
            TKLinkAction* deletion = action->AddLink();
            deletion->CopyKey(link);
            deletion->SetDeleteMe();
        }
    }
    return action;
}

// ---------------------------------------------------------------------------

TKNodeAction* AsNodeChild(TKAction* Child) {
    if (dynamic_cast<TKPatchAction*>(Child)) return nullptr;
    return dynamic_cast<TKNodeAction*>(Child);
}

void MarkForDeletion(TKPatchAction* Action) {
    if (!Action) return;
    for (std::int32_t i = Action->ChildCount() - 1; i >= 0; --i) {
        TKAction* child = Action->GetChild(i);
        if (!child) continue;
        if (AsNodeChild(child) || dynamic_cast<TKLinkAction*>(child))
            child->SetDeleteMe();
        else
            Action->DeleteChild(child);
    }
}

// ---------------------------------------------------------------------------
// The edit sink

void SetEditSink(IKEditSink* Sink) { GEditSink = Sink; }
IKEditSink* GetEditSink() { return GEditSink; }

TKPatchAction* NewNodeEditAction(TKNode* Node, TKNodeAction*& NodeAction) {
    NodeAction = nullptr;
    return GEditSink ? GEditSink->NewNodeEditAction(Node, NodeAction) : nullptr;
}

void PerformEditAction(TKPatchAction* Action) {
    if (!Action) return;
    if (GEditSink) {
        GEditSink->PerformEditAction(Action);
        return;
    }
    if (!Action->ParentNode()) delete Action;
}

}  // namespace zarn
