// The central edit operation as the rest of the program reaches it.
//
// Every change to a patch is a PATCH action handed to
// TKPatchFactory::PerformAction (PatchFactory.h), which finds the patch class
// its "nodename" addresses and runs TKPatchClass::PerformAction
// (PatchClass.h): deletion veto, validation (new node ids, links that go with
// deleted nodes, link slots, dropped input values), save when asked, apply to
// every instance, merge into the description, fill with the resulting state,
// record in the history, announce. The steps themselves live in
// EditOperation.cpp.
//
// Nodes that turn their own edits into edit actions (IO boxes typing values
// or resetting them) go through the edit sink below, so they need neither the
// patch factory nor the patch node: the patch layer registers the sink at
// start-up, a test may register its own.
//
//     TKNodeAction* nodeAction = nullptr;
//     if (TKPatchAction* action = NewNodeEditAction(this, nodeAction)) {
//         nodeAction->GetOrAddPin("Y Input Value")->...;
//         PerformEditAction(action);
//     }
#pragma once

#include "core/patch/Actions.h"

namespace zarn {

class TKNode;

// Child as a NODE element; null for anything else (a PATCH is a node action
// too, but never a child that addresses a node).
TKNodeAction* AsNodeChild(TKAction* Child);

// Keeps only the NODE and LINK children of Action, marking each "deleteme";
// every other child is deleted. Nothing for null.
void MarkForDeletion(TKPatchAction* Action);

// Where nodes hand the edit actions they make.
class IKEditSink {
public:
    virtual ~IKEditSink() = default;
    // A new PATCH action addressed to the patch Node lives in (its first
    // parent patch's class) with one NODE child carrying Node's id, returned
    // in NodeAction. Null (and NodeAction null) when Node is in no patch.
    virtual TKPatchAction* NewNodeEditAction(TKNode* Node, TKNodeAction*& NodeAction) = 0;
    // Hands Action to the central edit operation; the action is not the
    // caller's any more.
    virtual void PerformEditAction(TKPatchAction* Action) = 0;
};

// The registered sink, not owned (null unregisters).
void SetEditSink(IKEditSink* Sink);
IKEditSink* GetEditSink();

// Through the registered sink. Without one there is no patch to edit: the
// first answers null, the second frees the action.
TKPatchAction* NewNodeEditAction(TKNode* Node, TKNodeAction*& NodeAction);
void PerformEditAction(TKPatchAction* Action);

}  // namespace zarn
