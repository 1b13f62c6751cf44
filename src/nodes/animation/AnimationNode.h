// The base of the animation nodes whose state advances with the frame clock:
// category "Animation", and a prepare-graph handler that pulls every output
// once a frame, so that their time-based state moves on whether or not
// anything reads them.
#pragma once

#include <string>

#include "core/node/Node.h"

namespace zarn {

class TKAnimationNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Animation"; }
    using TKNode::TKNode;

protected:
    // Installs PullOutputs as the node's prepare-graph handler.
    void PullOutputsEveryFrame() { SetPrepareGraphHandler(ZK_METHOD(this, TKAnimationNode, PullOutputs)); }
    void PullOutputs(void*, const TKVariant&) { UpdateAllOutputs(); }
};

}  // namespace zarn
