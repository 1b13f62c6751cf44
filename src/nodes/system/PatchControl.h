// Patch control nodes: a running patch looks at and edits patches through the
// same edit actions the editor uses, so undo, the views and cluster mirroring
// follow every change. CreateNode and DeleteNode add, replace and remove nodes
// by id; GetPatch hands out a patch's XML and SetPatch applies XML actions to
// it; PatchAlias offers an ancestor patch on a node pin; Self tells facts about
// its own patch; GetPatchMode and SetPatchMode read and set the window mode
// and bounds of the patch that holds them.
//
// CreateNode and SetPatch hand whoever feeds their inputs the power to edit
// the program; their warning texts say so.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/node/Node.h"
#include "core/patch/Patch.h"
#include "core/pins/EnumPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

class TKPatchAction;
class TKPatchClass;

// "ComponentMode" (Hidden, InABox, InAWindow, FullScreen; default InAWindow),
// locked in "All Enums". Made by the system nodes' unit.
extern TKEnumSubType* GEnumComponentMode;
void InitPatchControlTypes();
void FinalizePatchControlTypes();

// 1 while a GetPatch node writes a patch into text: the actions that writing
// performs are no change of the patch.
extern std::uint8_t GPatchSerializing;

// What CreateNode and DeleteNode share: the patch class a "Parent Patch" text names.
class TKPatchEditNodeBase : public TKNode {
public:
    using TKNode::TKNode;
    // "root": the root patch's class; "self": the class of the node's own
    // patch; anything else a patch file, relative to the node's patch file.
    // Null when no open patch has it (logged once per text).
    // Slices that name the same patch look it up once an evaluation (see
    // ForgetTargets).
    TKPatchClass* FindTargetClass(TKStringPin* Pin, std::int32_t Slice);
    // Every slice may ask for an edit: the edit, the node it makes or deletes
    // and the lookups of its names, counted as 16 KB.
    std::size_t OwnBytesPerSlice() const override { return 16384; }
    void Destroy() override;
    // Performs and empties the edits the evaluation collected, in order.
    static void PerformPending(std::vector<TKPatchAction*>& Actions);

    std::vector<TKPatchAction*> Pending;

protected:
    // Called as an evaluation starts: the patches found by the last one may
    // have closed or opened since.
    void ForgetTargets() { FTargets.clear(); }

private:
    std::set<std::string> FMissingLogged;
    // The patch each text of this evaluation named: a lookup matches the
    // name's case against the folders on the way, and a one-slice "Parent
    // Patch" under sixteen million slices read them sixteen million times.
    std::unordered_map<std::string, TKPatchClass*> FTargets;
};

// CreateNode: creates nodes, or replaces the node of an id keeping its id,
// bounds, pin values and links.
class TKCreateNode : public TKPatchEditNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "CreateNode"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCreateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // "+ (Value)" -> "Add (Value)": the category suffix (from the first "(")
    // split off, the rest trimmed and turned from operator symbol to name.
    static std::string NodeNameFromText(const std::string& Text);

    TKStringPin* NodeNamePin;
    TKStringPin* ParentPatchPin;
    TKValuePin* NodeIdPin;
    TKValuePin* QuerySavePin;
    TKValuePin* CreatePin;
    TKValuePin* CanCreatePin;

private:
    void Replace(TKPatchClass* Class, std::int32_t Id, const std::string& Name, bool QuerySave);
};

// DeleteNode: deletes nodes by id, asking first when "Query Save" is on.
class TKDeleteNode : public TKPatchEditNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DeleteNode"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDeleteNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* ParentPatchPin;
    TKValuePin* NodeIdPin;
    TKValuePin* QuerySavePin;
    TKValuePin* DeletePin;
    TKValuePin* DeletedPin;
};

// GetPatch: the XML of the connected patch, rebuilt only after it changed.
class TKGetPatchNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GetPatch"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGetPatchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void ActionPerformed(void* Sender, const TKVariant& Value);
    void Watch(TKPatchClass* Class);

    TKNodePin* PatchPin;
    TKStringPin* DescriptionPin;
    TKValuePin* HasChangedPin;
    TKPatchClass* Watched = nullptr;
    std::uint8_t Changed = 0;
};

// SetPatch: applies each changed slice of "XML Input" to the connected patch.
class TKSetPatchNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SetPatch"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSetPatchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKNodePin* PatchPin;
    TKStringPin* XmlPin;
};

// PatchAlias: the patch "Parent Level" levels above its own, never above the
// root patch (and, for other top-level patches, never above themselves).
class TKAliasNode : public TKNode, public IKPatch {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "PatchAlias"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAliasNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override;
    TKPatch* GetPatch(std::int32_t Slice) override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* LevelPin;
    TKNodePin* PatchPin;
};

// Self: facts about the patch that holds the node.
class TKSelfNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Self"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSelfNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void IOPinsChanged(void* Sender, const TKVariant& Value);

    TKPatch* Patch = nullptr;
    TKStringPin* FilenamePin;
    TKStringPin* CaptionPin;
    TKValuePin* InstanceCountPin;
    TKValuePin* InstanceIndexPin;
    TKValuePin* NodeCountPin;
    TKValuePin* IsChangedPin;
    TKStringPin* InletsPin;
    TKStringPin* OutletsPin;
};

// Four pins "<prefix>X", "Y", "Width", "Height" in screen pixels; the patch
// model keeps twips.
class TKBoundsPinGroup {
public:
    TKBoundsPinGroup(TKNode* Node, const std::string& Prefix, TKPinDirection Direction, TKPinSliceMode SliceMode,
                     const TKPinMethod& Method);
    bool AnyChanged(std::int32_t Slice) const;
    void RangeUpdated(std::int32_t From, std::int32_t To);
    TKBounds GetRect(std::int32_t Slice) const;
    void SetRect(std::int32_t Slice, const TKBounds& Rect);
    TKBounds GetTwipsRect(std::int32_t Slice) const;
    void SetTwipsRect(std::int32_t Slice, const TKBounds& Rect);

    TKDiffValuePin* Pins[4];
};

class TKGetPatchComponentModeNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GetPatchMode"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGetPatchComponentModeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKEnumPin* ModePin;
    std::unique_ptr<TKBoundsPinGroup> Groups[3];  // node, box, window
};

class TKSetPatchComponentModeNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SetPatchMode"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSetPatchComponentModeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKEnumPin* ModePin;
    std::unique_ptr<TKBoundsPinGroup> Groups[3];
};

}  // namespace zarn
