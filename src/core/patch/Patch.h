// TKPatch: one instance of a patch class (PatchClass.h). A big node that lives
// inside its parent patch (a top-level patch inside the invisible SUPERROOT
// patch) and holds the nodes of the patch as its children. It carries out
// PATCH actions on them: creates and deletes nodes, makes and removes links,
// hands each node its NODE action and writes the nodes' state back into
// actions. The IO boxes inside it become its own pins, so a subpatch shows its
// inlets and outlets in the parent. Its window is the patch view, which the
// editor supplies through the component factory registered for TKPatch
// (RegisterComponentFactory(NodeClassOf<TKPatch>(), ...)); headless there is
// none.
//
// Patches are made by their class (TKPatchClass::CreateInstance), never by
// the node factory, and deleted like any node.
#pragma once

#include <vector>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/runtime/Events.h"
#include "core/runtime/Lists.h"
#include "core/node/Node.h"

namespace zarn {

class TKLinkAction;
class TKNodePin;
class TKPatch;
class TKPatchClass;
class TKPatchAction;

// Reaching a patch through a node pin ("Patch ->").
class IKPatch {
public:
    static constexpr KIID IID{"IKPatch", "{6E0B4C61-7B3A-4D0E-9A5C-2F4E1D8B3C27}"};
    virtual ~IKPatch() = default;
    virtual TKPatch* GetPatch(std::int32_t Slice) = 0;
};

// What a patch needs of an IO box: its main input and output pin. The IO box
// nodes implement it (QueryInterface); a patch publishes the two pins as its
// own when the box has a descriptive name and the pin no link in the patch.
class IKIOBox {
public:
    static constexpr KIID IID{"IKIOBox", "{0F57D2A3-9C1E-4B86-8E2D-5A7C3B19E640}"};
    virtual ~IKIOBox() = default;
    virtual TKPin* GetIOInputPin() = 0;
    virtual TKPin* GetIOOutputPin() = 0;
};

// The node created by the last NODE child that the last applied PATCH action
// handled; null when that child created none (an existing node, a failure).
extern TKNode* GLastCreatedNode;

class TKPatch : public TKBigNode, public IKPatch, public IKFileNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Patch"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    // Only the query "IsFileWrapper": the factory's module patch entries are
    // patches, while no file is ever opened as a patch through the node factory.
    static bool AcceptsFile(const TKNodeClass&, const std::string& Query, const std::string&) {
        return Query == "IsFileWrapper";
    }

    // Joins Parent (may be null: the SUPERROOT patch) with Id, becomes an
    // instance of Class and takes its name as description; the "Patch" pin.
    // Depth: the parent patch's + 1, 0 under a parent that is no patch, -1
    // without parent.
    TKPatch(const TKNodeClass& AClass, TKNode* Parent, TKPatchClass* Class, std::int32_t Id);
    // Both construction phases.
    static TKPatch* New(TKNode* Parent, TKPatchClass* Class, std::int32_t Id);
    // State 2; the window goes; every child is deleted (last first); the big
    // node's destruction; the class forgets the instance and is freed when it
    // has none left; the factory forgets it as root patch.
    void Destroy() override;

    bool QueryInterface(TKInterfaceId Id, void*& Obj) override;
    // IKPatch: this patch whatever the slice.
    TKPatch* GetPatch(std::int32_t) override { return this; }
    // IKFileNode: the class's file; the class's name; a patch loads through
    // its class, so LoadFile does nothing.
    void LoadFile(const std::string&, const std::string&) override {}
    void GetFileName(std::string& Text) override;
    void GetName(std::string& Text) override;

    // --- children --------------------------------------------------------------------
    TKNode* GetChild(std::int32_t Index) const;  // null outside
    std::int32_t ChildCount() const { return Children.Count(); }
    std::int32_t IndexOfNodeId(std::int32_t Id) const;  // -1 when none
    TKNode* NodeById(std::int32_t Id) const;            // null when none
    void DeleteChild(std::int32_t Index);
    // The child's CanDelete; true when there is no such child.
    bool CanDeleteNode(std::int32_t Id) const;
    void AddChild(TKNode* Node) override;
    void RemoveChild(TKNode* Node) override;
    // Applies the values this patch's description keeps for Child's pins named Names
    // and makes the links it keeps for Child's pins (TKNode::PinsSettled).
    void ChildPinsSettled(TKNode* Child, const std::set<std::string>& Names) override;
    // Entry joins (leaves) the multipass event of this patch and of every
    // ancestor patch.
    void SubscribeToPatchMultiPass(TKNodeMultiPassEventEntry* Entry, bool Subscribe) override;

    // --- the class ---------------------------------------------------------------------
    // FileName equals this class's file (the patch file rule: ignoring case,
    // normalised), or HasAncestorFile holds for a parent patch.
    bool HasAncestorFile(const std::string& FileName) const;
    // The same for a name already turned into its key (PatchFileKey).
    bool HasAncestorFileKey(const std::string& Key) const;
    // The class's new PATCH action: the usual start of an edit.
    TKPatchAction* NewPatchAction();

    // --- edit actions ------------------------------------------------------------------
    // A PATCH action (for this patch's class): links marked "deleteme" are
    // removed, nodes created, the other links made, the big node's own part
    // (the PATCH's component mode, rectangles, attributes) performed, nodes
    // marked "deleteme" deleted. That order lets a link move from a node being
    // deleted to one being created in the same action. Any other NODE
    // (addressed to this patch as a node of its parent): the class adopts the
    // view state it carries, then the big node's part.
    void PerformAction(TKNodeAction* NodeAction) override;
    // PerformAction for Copy, a PATCH action made for this call alone and
    // freed after it: each NODE child's own children (its pins and bounds)
    // are freed as soon as its node performed them, so that the nodes made
    // next reuse that memory instead of adding to it.
    void PerformTransientAction(TKPatchAction* Copy);
    // Every NODE child whose node exists here writes its state into it
    // (fillNodeAction); Recording adds "locked" = 0 to a creating action.
    void FillPatchAction(TKPatchAction* Action, bool Recording);
    void CreateNodes(TKPatchAction* Action);
    // The warning for a subpatch Name that is not created because it would
    // contain itself: Chain holds the files from the one it names down to
    // this patch's (PatchClass::FileChain; nothing is logged when empty).
    void LogIncludeCycle(const std::string& Name, std::int32_t ShownId, const std::vector<std::string>& Chain);
    void DeleteNodes(TKPatchAction* Action);
    // Connect true: every LINK without "deleteme" is made; false: every LINK
    // with it is removed (instance 0 then records the input's values in the
    // action). Links that cannot be made are deleted from the action.
    void ConnectLinks(TKPatchAction* Action, bool Connect);
    // The LINK children of Action to connect, in the order they are made:
    // the last child first, or, for a large batch whose order cannot change
    // the outcome, sources before the nodes they feed.
    std::vector<TKLinkAction*> LinksInConnectOrder(TKPatchAction* Action);
    // The node leaves this patch and goes back to the node factory (a
    // singleton lives on while other patches hold it).
    void DeleteNode(TKNode* Node);

    // --- IO boxes as pins ---------------------------------------------------------------
    // Publishes both pins of the box, then fires OnIOPinsChanged (sender the box node).
    void UpdateIOPins(TKNode* IOBox);
    void PublishIOPin(TKNode* IOBox, TKPin* Pin);

    // --- queries ------------------------------------------------------------------------
    // A child mirrored by a boygroup manager, or a child patch that is
    // Boygrouped or contains such nodes, at any depth.
    bool ContainsBoygroupedNodes() const;
    // Over all nodes below that are no patches (patches are entered): true as
    // soon as nodes with debug on and off were both seen.
    bool HasMixedDebugStates() const;

    // --- node operations ------------------------------------------------------------------
    bool CanDelete() override;
    // The class name's file name without extension ("Blur (Texture)" keeps
    // only "Blur"), prefixed with "||||" and two no-break spaces when the
    // class's file can be named relative to the folder of the first parent
    // patch's file.
    std::string GetCaption() override;
    // Subscribes SumChildTimes to the main loop's debug phase (priority
    // Depth + 10) or unsubscribes it, then the node's switch, then every child's.
    void SetDebug(bool Value) override;
    // The patch view from the registered component factory; children in box
    // mode request it again so their boxes appear in the view; a live patch
    // hands the view its class's description.
    void CreateComponent(TKControlParent Parent) override;
    // Children in box mode hide their components, then the patch its own.
    void Hide() override;
    TKBounds GetDefaultBoxBounds() override { return MakeBounds(0, 0, 4800, 3600); }
    TKBounds GetDefaultWindowBounds() override { return MakeBounds(0, 0, 9000, 6000); }

    // The debug-phase subscriber: every child's evaluation ticks are added to
    // the patch's own.
    void SumChildTimes(void* Sender, const TKVariant& Value);

    // --- fields ------------------------------------------------------------------------
    TFastListOf<TKNode> Children;
    TKPatchClass* PatchClass = nullptr;
    TKMultiPassSortedEvent MultiPassEvent;
    std::uint8_t State = 0;  // 0 being created, 1 alive, 2 being destroyed
    // Nodes created in this patch get the managers "boygroup".
    std::uint8_t Boygrouped = 0;
    std::int32_t Depth = -1;
    // Fired with the IO box (a TKNode*) as sender when the pins it publishes here change.
    TKEvent OnIOPinsChanged;
    // The output node pin "Patch" ("Patch ->", one slice, visibility 1):
    // other nodes reach this patch through it (IKPatch).
    TKNodePin* PatchPin = nullptr;

private:
    // The class of the parent patch this instance was made in (null for
    // none): its class counts its instances by it.
    TKPatchClass* FParentClass = nullptr;
    void IONodeNameChanged(void* Sender, const TKVariant& Value);
    void IONodeBoundsChanged(void* Sender, const TKVariant& Value);
    void IOPinLinked(void* Sender, const TKVariant& Value);
    void IOPinUnlinked(void* Sender, const TKVariant& Value);
    void WatchIOBox(TKNode* Node, IKIOBox* Box, bool Watch);
    void EvaluatePatchPin(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void CountDebugStates(std::int32_t& On, std::int32_t& Off) const;

    // Children by id (a singleton keeps its fixed id everywhere).
    std::unordered_map<std::int32_t, TKNode*> FById;
    // Children whose id another child holds in FById (a broken patch).
    std::int32_t FSharedIds = 0;
    // Within PerformTransientAction.
    bool FReleasePerformed = false;
};

}  // namespace zarn
