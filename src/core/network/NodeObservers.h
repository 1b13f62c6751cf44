// What the core needs of the cluster layer's node observers before that layer
// exists: the observer base, the two manager kinds a patch can ask for in a
// NODE's "managers" text, and the questions the patch layer and the editor
// ask about mirrored nodes.
//
// The cluster layer gives the managers their behaviour (mirroring creation,
// links and values to the client machines) by registering creators of its own
// subclasses; until it does, the managers only mark the node.
#pragma once

#include <string>
#include <vector>

#include "core/node/BasicNode.h"

namespace zarn {

class TKNode;

class TKPin;

// A node observer of the cluster layer: becomes the node's only observer (a
// node that has one already fails the assertion "node can currently hold only
// one observer"), follows the node's pins (added and removed ones too) and
// frees itself when the node is destroyed. The managers are made through
// CreateBoygroupManager / CreateActorManager, which call NodeCreated once the
// manager is whole.
//
// The base operations allow every connection and log what happens ("network
// -> ..."), which is all an actor node's manager does.
class TKNodeObserver : public TKBasicNodeObserver {
public:
    explicit TKNodeObserver(TKBasicNode* ANode);
    ~TKNodeObserver() noexcept(false) override;

    // Asked when a link between Pin and Other is requested; false refuses it.
    virtual bool AllowConnect(TKPin* Pin, TKPin* Other);
    // Pin's effective source changed (OnConnect / OnDisconnect).
    virtual void PinConnected(TKPin* Pin, TKPin* Source);
    virtual void PinDisconnected(TKPin* Pin, TKPin* Source);
    // An edit action wrote Pin's values.
    virtual void PinValuesChanged(TKPin* Pin, const std::string& Text);
    virtual void NodeCreated(TKBasicNode* ANode);
    virtual void NodeDestroyed(TKBasicNode* ANode);
    // A link as drawn in a patch was made or removed.
    virtual void PinLinked(TKPin* Pin, TKPin* Other);
    virtual void PinUnlinked(TKPin* Pin, TKPin* Other);
    // Pin leaves the node (also while the node goes).
    virtual void PinRemoving(TKPin* Pin);

    // Pin is being destroyed (its own or its node's end): the unlinks that
    // follow are part of that end, not edits.
    bool IsDying(const TKPin* Pin) const;

private:
    void HandlePinAdded(void* Sender, const TKVariant& Value);
    void HandlePinRemoved(void* Sender, const TKVariant& Value);
    void HandleNodeDestroying(void* Sender, const TKVariant& Value);
    void HandleConnect(void* Sender, const TKVariant& Value);
    void HandleDisconnect(void* Sender, const TKVariant& Value);
    void HandleLink(void* Sender, const TKVariant& Value);
    void HandleUnlink(void* Sender, const TKVariant& Value);
    void HandleConnectRequest(void* Sender, const TKVariant& Value);
    void HandleValuesSet(void* Sender, const TKVariant& Value);
    void HandlePinDestroy(void* Sender, const TKVariant& Value);
    void Follow(TKPin* Pin, bool Subscribe);
    void LeaveAll();

    std::vector<TKPin*> FPins;
    std::vector<const TKPin*> FDying;
    bool FLeft = false;
};

// Mirrors the node it watches to the client machines ("BoyGroup"). Without
// the cluster layer it only refuses the links a mirrored node cannot have.
class TKBoygroupManager : public TKNodeObserver {
public:
    using TKNodeObserver::TKNodeObserver;
    // Refuses a link into a boygroup node's node pin from a local node's node
    // pin, and any link from an actor node's output.
    bool AllowConnect(TKPin* Pin, TKPin* Other) override;
    void PinConnected(TKPin* Pin, TKPin* Source) override;
    void PinDisconnected(TKPin* Pin, TKPin* Source) override;
    void PinValuesChanged(TKPin* Pin, const std::string& Text) override;
    void NodeCreated(TKBasicNode* ANode) override;
    void NodeDestroyed(TKBasicNode* ANode) override;
    void PinLinked(TKPin* Pin, TKPin* Other) override;
    void PinUnlinked(TKPin* Pin, TKPin* Other) override;
};

// An observer with no behaviour of its own beyond the observer base ("Actor").
class TKActorManager : public TKNodeObserver {
public:
    using TKNodeObserver::TKNodeObserver;
};

// Creates a manager for Node; the cluster layer registers creators of its
// subclasses. Null restores the plain managers above.
using TKNodeManagerCreator = TKNodeObserver* (*)(TKBasicNode* Node);
void SetNodeManagerCreators(TKNodeManagerCreator Boygroup, TKNodeManagerCreator Actor);
TKNodeObserver* CreateBoygroupManager(TKBasicNode* Node);
TKNodeObserver* CreateActorManager(TKBasicNode* Node);

// What the patch layer answers about its patch nodes.
class IKBoygroupPatchQueries {
public:
    virtual ~IKBoygroupPatchQueries() = default;
    // Node is a patch whose Boygrouped flag is set.
    virtual bool IsBoygroupedPatchNode(TKBasicNode* Node) = 0;
    // Node is a patch containing mirrored nodes or patches at any depth.
    virtual bool ContainsBoygroupedNodes(TKBasicNode* Node) = 0;
};
// Registered by the patch layer (not owned); none: no node is a patch.
void SetBoygroupPatchQueries(IKBoygroupPatchQueries* Queries);

// The node's observer is a boygroup manager; false without observer.
bool IsBoygroupNode(TKBasicNode* Node);
// The node's observer is an actor manager.
bool IsActorNode(TKBasicNode* Node);
// The same for the pin's owner node; a local pin is neither.
bool IsBoygroupPin(const TKPin* Pin);
bool IsActorPin(const TKPin* Pin);
bool IsLocalPin(const TKPin* Pin);
// A values text as a log may show it: "***" for a pin whose string sub-type
// is secret.
std::string LoggedValues(const TKPin* Pin, const std::string& Text);
// IsBoygroupNode, or a patch whose Boygrouped flag is set.
bool IsBoygroupedPatch(TKBasicNode* Node);
// A patch containing mirrored nodes or patches at any depth.
bool HasBoygroupedChildren(TKBasicNode* Node);
// The object was created on a server's behalf: a client commander holds it in
// its object register. False while the cluster layer is off.
bool IsRemoteNode(const void* Object);

}  // namespace zarn
