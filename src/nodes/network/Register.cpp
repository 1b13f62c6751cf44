#include "nodes/network/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/network/OscNodes.h"

namespace zarn {

void InitNetworkNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKOSCEncoderNode>();
    GNodeFactory->Register<TKOSCDecoderNode>();
}

void FinalizeNetworkNodes() {}

}  // namespace zarn
