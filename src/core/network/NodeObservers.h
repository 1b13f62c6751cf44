// What the core needs of the cluster layer's node observers before that layer
// exists: the observer base, the two manager kinds a patch can ask for in a
// NODE's "managers" text, and the questions the patch layer and the editor
// ask about mirrored nodes.
//
// The cluster layer gives the managers their behaviour (mirroring creation,
// links and values to the client machines) by registering creators of its own
// subclasses; until it does, the managers only mark the node.
#pragma once

#include "core/node/BasicNode.h"

namespace zarn {

class TKNode;

// A node observer of the cluster layer: becomes the node's only observer (a
// node that has one already fails the assertion "node can currently hold only
// one observer") and frees itself when the node is destroyed.
class TKNodeObserver : public TKBasicNodeObserver {
public:
    explicit TKNodeObserver(TKBasicNode* ANode);
    ~TKNodeObserver() noexcept(false) override;

private:
    void NodeDestroyed(void* Sender, const TKVariant& Value);
};

// Mirrors the node it watches to the client machines ("BoyGroup").
class TKBoygroupManager : public TKNodeObserver {
public:
    using TKNodeObserver::TKNodeObserver;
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
// IsBoygroupNode, or a patch whose Boygrouped flag is set.
bool IsBoygroupedPatch(TKBasicNode* Node);
// A patch containing mirrored nodes or patches at any depth.
bool HasBoygroupedChildren(TKBasicNode* Node);
// The object was created on a server's behalf: a client commander holds it in
// its object register. False while the cluster layer is off.
bool IsRemoteNode(const void* Object);

}  // namespace zarn
