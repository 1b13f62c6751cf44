// Undo and redo of patch edits.
//
// Undo performs the reverse of the newest step in effect (assembled from the
// history, ActionsReverse.cpp); redo performs the next undone step again.
// Steps recorded in quick succession (a node dragged across the patch gives
// one step per mouse move) are undone and redone as a group: the first step at
// once, the following ones replayed by the main loop's tick, faster than they
// were made, until a gap of at least GroupWindow is met.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/runtime/Events.h"
#include "core/node/Node.h"

namespace zarn {

class TKAction;
class TKMainLoop;
class TKPatchClass;

// The global undo settings.
class TKUndo {
public:
    // Subscribes Tick to the main loop's tick ("dotimer").
    TKUndo();
    ~TKUndo();
    TKUndo(const TKUndo&) = delete;
    TKUndo& operator=(const TKUndo&) = delete;

    // Every open patch class's UndoRedoTick.
    void Tick(void* Sender, const TKVariant& Value);

    // Consecutive steps whose time stamps differ by less than this (seconds)
    // belong to one group.
    double GroupWindow = 0.5;
    // Replay speed factors of grouped steps: the wait between two replayed
    // steps is their recorded distance divided by it; 0 switches grouping off.
    double UndoSpeed = 10;
    double RedoSpeed = 10;
    // Set once at creation (both speeds start above 0) and never changed.
    std::uint8_t UndoGrouping = 0;
    std::uint8_t RedoGrouping = 0;

private:
    TKMainLoop* FLoop = nullptr;
};

// Created by EnsureUndo ("creating GUndo" in the start-up log); DestroyUndo frees it.
extern TKUndo* GUndo;
void EnsureUndo();
void DestroyUndo();

// Undo of Class's newest step in effect: any running group replay stops; the
// reverse is performed on every instance (no validation, not recorded, no
// OnActionPerformed) and merged into the description. When the step before
// it lies within GroupWindow, the next undo is due Lateness-corrected after
// the recorded gap divided by UndoSpeed. Afterwards the document counts as
// modified unless the step reached the history position of the saved file
// (TKPatchDocument::GetSavedPosition). Nothing happens when there is no
// undoable step.
void UndoPatchClass(TKPatchClass* Class, double Lateness);
// The same forward: the next undone step performed again.
void RedoPatchClass(TKPatchClass* Class, double Lateness);
// A due grouped step of Class (StepState 1 undo, 2 redo), late by the time
// since it was due.
void UndoRedoTick(TKPatchClass* Class);

class TKValuePin;

// "Undo (ZARN)": lets a patch set the undo settings, every frame, from the
// absolute values of its pins. Removing it restores both speeds to 10; the
// group window keeps its last value.
class TKUndoNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Undo"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKUndoNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void PrepareGraph(void* Sender, const TKVariant& Value);

    TKValuePin* UndoSpeedPin;
    TKValuePin* RedoSpeedPin;
    TKValuePin* GroupWindowPin;
};

// GUndo, and the Undo node registered with the node factory (the undo unit's
// start-up).
void InitUndo();

// Ends a reverse built from an incomplete history: a PIN whose earlier values
// were found for some slices only keeps those values, in the order of their
// slice indices (value i for slice index i); one with none found carries no
// values, so performing the reverse never writes made-up values.
void FinishReverseValues(TKAction* Reverse);

// The value an attribute means when an element of that tag does not hold it
// (what a patch, node or link takes then: unlocked, hidden, not on top ...);
// nullptr for attributes without such a meaning.
const char* AbsentAttributeValue(std::string_view ElementTag, std::string_view Attribute);
// Ends a reverse whose search went back to the first entry: an attribute the
// step set (Later) that no earlier entry held was absent before the step;
// the reverse gives it the value its absence means, so that performing it
// takes the setting back on the screen as well (a lock, a window mode).
void FillAbsentAttributes(TKAction* Reverse, TKAction* Later);

}  // namespace zarn
