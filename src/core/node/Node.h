// TKNode: the class every node class of the program derives from, directly or
// through TKBigNode. On top of the basic node it carries what a node needs to
// live in patches: its id within a patch, the patches it belongs to (a
// singleton belongs to several), its three stored rectangles, its "Descriptive
// Name" pin, jumpers, a multipass event entry, and its part of edit actions
// (the NODE element with its PIN and BOUNDS children).
//
// TKBigNode adds a window or box control (a component) shown in one of four
// component modes. The core creates no window itself: a big node asks the
// component factory registered for its class (the editor registers them) and
// the component mode manager (the editor's) grants modes. Headless, every mode
// is granted and no component is ever created.
//
// Defining a node class:
//
//     class TKMyNode : public TKNode {
//     public:
//         static std::string GetNodeName(const TKNodeClass&) { return "My"; }
//         static std::string GetCategory(const TKNodeClass&) { return "Value"; }
//         static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
//             DescribeNodeClass(Self, Info, "what it does");  // TKNode's info with the help text
//         }
//         // static bool IsSingleton(const TKNodeClass&) { return true; }  // one shared instance
//         TKMyNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
//             : TKNode(Class, ParentPatch, NodeId) {
//             ... create the pins, in creation order ...
//         }
//         void Destroy() override { ... ; TKNode::Destroy(); }
//     };
//
// Nodes are created through the node factory (NodeFactory.h) or, in tests,
// with NodeClassOf<TKMyNode>().Create(ParentPatch, NodeId); freed with Free()
// or the factory's ReleaseNode. Construction runs the C++ constructors, then
// AfterConstruction(), where the steps that call virtual operations of the
// final class happen.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/node/BasicNode.h"
#include "core/node/Jumper.h"
#include "core/runtime/Events.h"
#include "core/runtime/Lists.h"
#include "core/runtime/Object.h"

namespace zarn {

class TKNode;
class TKBigNode;
class TKNodeAction;
class TKPinAction;
class TKStringPin;

// The node's entry in multipass events (the patch factory's and those of its
// patches). Its alternative method charges the call to the node (debug timing).
class TKNodeMultiPassEventEntry : public TKMultiPassEventEntry {
public:
    // Pass 0, priority 0, no method yet; placed in Event when it is not null
    // (the entry joins it once a method is set).
    TKNodeMultiPassEventEntry(TKNode* ANode, TKEvent* Event);
    void TimedCall(void* Sender, const TKVariant& Value);
    KMethod DefaultAlternative() override { return ZK_METHOD(this, TKNodeMultiPassEventEntry, TimedCall); }
    TKNode* Node;
};

// The patch factory's multipass event, on which every node places its entry.
// The patch layer registers it (nullptr unregisters); none registered: nodes
// place their entry nowhere until they join a patch.
void SetFactoryMultiPassEvent(TKMultiPassSortedEvent* Event);

// For a node whose output slices something outside the patch counts
// (connections, datagrams, rows, devices and their lines, events): every
// single and manual output of Node keeps the count its node gives it when the
// node has no slices. An empty spread on an input then only means nothing to
// send or set, never that those slices go: without it a node with an empty
// input (its own output fed back through a frame delay, the usual way to
// answer) had no slices, and such outputs followed it to none, hiding every
// peer, device and byte it took. Called once the node's pins are made.
void KeepOutputCountsOfEmptyNode(TKNode& Node);
// The same for one single or manual output (a pin that stands for such a
// thing by its kind, whatever node it is on: a stream of the media graph).
void KeepOutputCountOfEmptyNode(TKPin& Output);
TKMultiPassSortedEvent* GetFactoryMultiPassEvent();

// Nodes that wrap a file (patches, effects, plug-ins). The node factory calls
// LoadFile once, right after creating such a node, with the file name (macros
// expanded) and the text after "|" in the node name.
class IKFileNode {
public:
    static constexpr KIID IID{"IKFileNode", "{F1BBFA50-E6CA-4838-8426-9828CD3AB1A9}"};
    virtual ~IKFileNode() = default;
    virtual void LoadFile(const std::string& FileName, const std::string& Parameter) = 0;
    virtual void GetFileName(std::string& Text) = 0;
    // The name the node is registered under.
    virtual void GetName(std::string& Text) = 0;
};

class TKNode : public TKBasicNode {
public:
    // The basic node; the multipass entry; the configuration string pin
    // "Descriptive Name" (order 0, single slice); AddParentPatch(ParentPatch);
    // NodeId. Node classes call it first, then create their own pins.
    TKNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    // The basic node's steps, then the node takes its first parent patch's
    // debug flag (SetDebug reaches the final class here).
    void AfterConstruction() override;
    // Multipass entry out of every event; jumpers deleted (last first); the
    // basic node's destruction; the node leaves every parent patch (last first).
    void Destroy() override;

    // --- class level --------------------------------------------------------------
    // False: a class answering true has one instance shared by every patch.
    static bool IsSingleton(const TKNodeClass&) { return false; }
    // False. The query "IsFileWrapper" asks whether the class wraps files; any
    // other query is a file name (with its parameter) the class may handle.
    static bool AcceptsFile(const TKNodeClass&, const std::string&, const std::string&) { return false; }

    // --- parent patches -----------------------------------------------------------
    // Nil is ignored. Patch->AddChild(this); appended; the multipass entry joins
    // the multipass events of the patch and its ancestors.
    void AddParentPatch(TKNode* Patch);
    void RemoveParentPatch(TKNode* Patch);
    // Hooks called on a patch node when a node joins or leaves it; empty here.
    virtual void AddChild(TKNode* Node);
    virtual void RemoveChild(TKNode* Node);
    // On a patch node: Entry joins (or leaves) the multipass events of this
    // patch and of every ancestor patch. Empty here; the patch node implements it.
    virtual void SubscribeToPatchMultiPass(TKNodeMultiPassEventEntry* Entry, bool Subscribe);
    TKNode* GetParentPatch(std::int32_t Index) const { return ParentPatches.Get(Index); }
    std::int32_t ParentPatchCount() const { return ParentPatches.Count(); }
    // The first patch the node sits in; null for a node in none.
    TKNode* FirstParentPatch() const { return ParentPatches.Count() > 0 ? ParentPatches.Get(0) : nullptr; }
    bool IsInPatch(const TKNode* Patch) const { return ParentPatches.IndexOf(Patch) >= 0; }

    // --- names --------------------------------------------------------------------
    // When different: stores it and fires OnDescriptiveNameChanged (sender this
    // node as TKNode*, value the text).
    virtual void SetDescriptiveName(const std::string& Text);
    // The text on the node's box: the class's name with an operator word
    // replaced by its symbol.
    virtual std::string GetCaption();
    // Its description, with " (id N)" where another node of its first parent
    // patch has the same description.
    std::string GetLogName() const override;

    // --- per-node queries ------------------------------------------------------------
    // Asked before an edit deletes the node; false keeps it.
    virtual bool CanDelete() { return true; }
    // A node this one depends on without a link (a receive node's send node).
    virtual TKNode* GetImplicitSource() { return nullptr; }

    // --- logging and debug ------------------------------------------------------------
    // The node's log, then every parent patch raises its maximum severity to this one.
    void Log(std::string_view Msg, TKFormatArgs Args, TKLogSeverity Severity) override;
    // The basic node's switch, and the multipass entry's timed method.
    void SetDebug(bool Value) override;

    // --- jumpers ---------------------------------------------------------------------
    // A new enabled jumper; its index.
    std::int32_t AddJumper(TKPin* InputPin, TKPin* OutputPin);
    // Frees jumper Index (which disables it) and removes it.
    void DeleteJumper(std::int32_t Index);
    std::int32_t JumperCount() const override { return Jumpers.Count(); }
    TKJumper* GetJumper(std::int32_t Index) const override { return Jumpers.Get(Index); }

    // --- bounds (twips) --------------------------------------------------------------
    void GetBounds(TKBoundsType Type, TKBounds& Rect) const { Rect = Bounds[Type]; }
    const TKBounds& GetBounds(TKBoundsType Type) const { return Bounds[Type]; }
    // Stores it and fires OnBoundsChanged (sender this node, value the type's ordinal).
    void SetBounds(TKBoundsType Type, const TKBounds& Rect);
    // Copies whichever of the four values the BOUNDS child of that type
    // carries (the others keep theirs); true and OnBoundsChanged when any was read.
    virtual bool ReadBoundsFromAction(TKNodeAction* NodeAction, TKBoundsType Type);
    // Writes Bounds[Type] into the BOUNDS child of that type (added when missing).
    void WriteBoundsToAction(TKNodeAction* NodeAction, TKBoundsType Type);

    // --- edit actions ----------------------------------------------------------------
    // Called by the patch when a NODE action reaches the node: "nodename" (the
    // description), "debug", the node's BOUNDS, then the PIN children of
    // configuration pins before those of inputs and outputs, whatever their order.
    virtual void PerformAction(TKNodeAction* NodeAction);
    // Applies every PIN child addressing a pin whose being a configuration pin
    // equals ConfigPass. A PIN naming no pin of the node is skipped silently;
    // failures are logged as warnings and the next child is handled.
    void PerformPinActions(TKNodeAction* NodeAction, bool ConfigPass);
    // Writes the node's state into its NODE action. A creating action (with
    // Recording): bounds, component mode and every pin in full; any other:
    // the parts of the PIN children it carries (see Node.cpp).
    void fillNodeAction(TKNodeAction* NodeAction, bool Recording);
    // The PIN child's pin: by name and "pintype" when it carries one, else by name.
    TKPin* FindActionPin(TKPinAction* PinAction) const;

    // --- pins still to come ------------------------------------------------------------
    // Whether a pin of that name and direction may still come: a node whose pins come
    // from work that has not ended (an effect being compiled) answers true until then.
    // Edits keep what they hold for such a pin (its values and links, in the patch's
    // description, which a save writes as it is) instead of dropping it, and the node
    // calls PinsSettled once its pins came. False here.
    virtual bool PinMayCome(const std::string& Name, TKPinDirection Direction) const;
    // Each parent patch applies the values it keeps for the pins that came since (the
    // names in PinsToCome) and makes the links it keeps for the node's pins; a link to
    // a pin that did not come and no longer may is dropped, as an edit drops it.
    void PinsSettled();
    // On a patch node: what PinsSettled asks of each parent patch. Empty here.
    virtual void ChildPinsSettled(TKNode* Child, const std::set<std::string>& Names);
    // The pins an edit found missing that PinMayCome said may still come.
    std::set<std::string> PinsToCome;

    // --- fields ----------------------------------------------------------------------
    std::int32_t NodeId = 0;
    TKStringPin* DescriptiveNamePin = nullptr;
    TKEvent OnDescriptiveNameChanged;
    TKEvent OnBoundsChanged;
    TFastListOf<TKNode> ParentPatches;
    TFastListOf<TKJumper> Jumpers;
    TKNodeMultiPassEventEntry* MultiPassEntry = nullptr;
    std::string DescriptiveName;
    TKBounds Bounds[3]{};

private:
    void DescriptiveNameChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
};

// ---------------------------------------------------------------------------
// Big nodes and their components

// A monitor as the window system names it; -1 for none.
using TKMonitorHandle = std::intptr_t;
// A control that can hold a box component (the canvas of a patch view);
// opaque to the core.
using TKControlParent = void*;

// The window (a dockable form) or box editor a big node owns, as the core
// drives it. The editor's component classes implement it; the node frees it
// with delete.
class IKNodeComponent {
public:
    virtual ~IKNodeComponent() = default;
    // A dockable form (window modes, monitors, actions) or an in-place box editor.
    virtual bool IsForm() const = 0;
    // The new parent control: a box container, or null for a top-level window.
    virtual void SetParentControl(TKControlParent Parent) = 0;
    virtual void SetComponentMode(TKComponentMode Mode) = 0;
    // The mode the component took (a form may refuse full screen).
    virtual TKComponentMode GetComponentMode() const = 0;
    // The rectangle for the current mode, in twips (a form's node bounds, a box
    // editor's box bounds).
    virtual void SetNodeBounds(const TKBounds& Rect) = 0;
    // Forms: the NODE action that reached the node, and its "stayontop".
    virtual void PerformAction(TKNodeAction*) {}
    virtual void SetStayOnTop(std::int32_t) {}
    // Forms: the monitor the form is on.
    virtual TKMonitorHandle GetMonitor() const { return -1; }
    // Patch views: the control box components of its nodes go into; null otherwise.
    virtual TKControlParent GetBoxContainer() { return nullptr; }
};

// Creates the component of a big node of one class (Parent: a box container,
// or null for a top-level window). May answer null.
using TKComponentFactory = IKNodeComponent* (*)(TKBigNode* Node, TKControlParent Parent);
// The editor registers one per node class (null unregisters). Headless none is
// registered and big nodes create no component.
void RegisterComponentFactory(const TKNodeClass& Class, TKComponentFactory Factory);
TKComponentFactory FindComponentFactory(const TKNodeClass& Class);

// The component mode manager: grants a requested mode, may change it (full
// screen goes to one node per monitor) or refuse it.
class IKComponentModeManager {
public:
    virtual ~IKComponentModeManager() = default;
    virtual bool GrantComponentMode(TKBigNode* Node, TKComponentMode& Mode) = 0;
};
// The usual body of a node class's GetNodeInfo: the info of TBase (the class
// it derives from) with the class's help text and version.
template <typename TBase = TKNode>
void DescribeNodeClass(const TKNodeClass& Self, TKNodeInfo& Info, const char* Help,
                       const char* Version = "") {
    TBase::GetNodeInfo(Self, Info);
    Info.Help = Help;
    Info.Version = Version;
}

// The registered manager, not owned; none: every mode is granted unchanged.
void SetComponentModeManager(IKComponentModeManager* Manager);
IKComponentModeManager* GetComponentModeManager();

// Which monitor a rectangle (pixels; right and bottom exclusive) is nearest to.
class IKMonitorLocator {
public:
    virtual ~IKMonitorLocator() = default;
    virtual TKMonitorHandle MonitorFromRect(std::int32_t Left, std::int32_t Top, std::int32_t Right,
                                            std::int32_t Bottom) = 0;
};
// The registered locator, not owned; none: every rectangle is on monitor 0.
void SetMonitorLocator(IKMonitorLocator* Locator);

class TKBigNode : public TKNode {
public:
    TKBigNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    // The node's steps, then the box and window rectangles take their defaults
    // (the final class's) and the monitor is found.
    void AfterConstruction() override;
    // Hidden, component freed, then the node's destruction.
    void Destroy() override;

    // The only way to a mode: when Mode differs, or a visible mode has no
    // component yet, the component mode manager is asked and, when it grants,
    // SetComponentMode with the granted mode. Then a pending layout is pushed.
    void RequestComponentMode(TKComponentMode Mode);
    // Stores the mode, marks the layout pending, Show or Hide.
    virtual void SetComponentMode(TKComponentMode Mode);
    // Box mode: into the box container of the first parent patch that has one
    // (without one the node is hidden instead); window modes: no parent.
    virtual void Show();
    // Hidden big nodes keep no control.
    virtual void Hide();
    virtual void SetComponentParent(TKControlParent Parent);
    // Asks the component factory registered for the node's class.
    virtual void CreateComponent(TKControlParent Parent);
    // Component := null, Hide (a hook), the component freed; a failure is
    // logged as the error "couldn't destroy view on node %s.".
    virtual void DestroyComponent();
    // Hands mode and rectangle to the component, reads the mode back from a
    // form; updates the monitor unless full screen.
    void PushLayout();
    // The first parent patch whose component answers a box container.
    TKControlParent FindBoxContainer() const;
    // 0, 0, 1575, 1200 twips and 0, 0, 3150, 2400 twips; node classes override.
    virtual TKBounds GetDefaultBoxBounds() { return MakeBounds(0, 0, 1575, 1200); }
    virtual TKBounds GetDefaultWindowBounds() { return MakeBounds(0, 0, 3150, 2400); }
    // A form's monitor; -1 for a box editor; without component the monitor
    // nearest to the window rectangle (15 twips per pixel). Stored and answered.
    virtual TKMonitorHandle UpdateMonitor();
    // Empty hook for classes that build pins late (inspector, renderers).
    virtual void CreatePins() {}

    // The action's "componentmode" (else the current mode), the box and window
    // rectangles, the mode requested, the form's part, then the node's part.
    void PerformAction(TKNodeAction* NodeAction) override;
    // The node's, then the monitor when anything was read.
    bool ReadBoundsFromAction(TKNodeAction* NodeAction, TKBoundsType Type) override;

    std::uint8_t LayoutPending = 0;
    IKNodeComponent* Component = nullptr;
    std::uint8_t ComponentMode = cmHidden;  // a TKComponentMode
    TKMonitorHandle Monitor = -1;
};

}  // namespace zarn
