// Outputs whose slices something outside the patch counts (connections,
// datagrams, messages from a server): an empty spread on an input only means
// nothing to send, never that those slices go. Without this a node with an
// empty input (its own Output fed back through a frame delay, the usual way
// to answer) has no slices, and its single and manual outputs follow it to
// none: every peer and every byte it took was hidden from the patch.
#pragma once

#include <cstdint>

#include "core/node/Node.h"

namespace zarn {

// Every single and manual output of Node keeps the count its node gives it
// when the node has no slices. Called once its pins are made.
inline void KeepOutputCountsOfEmptyNode(TKNode& Node) {
    for (std::int32_t i = 0; i < Node.Outputs.Count(); ++i) {
        TKPin* pin = Node.Outputs.Get(i);
        if (pin->SliceMode == cmpsmSingle || pin->SliceMode == cmpsmManual) pin->KeepsCountOfEmptyNode = 1;
    }
}

}  // namespace zarn
