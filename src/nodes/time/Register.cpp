#include "nodes/time/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/time/TimeNodes.h"

namespace zarn {

void InitTimeNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKTimeNode>();
    GNodeFactory->Register<TKGregorianNode>();
    GNodeFactory->Register<TKGregorianJoinNode>();
    GNodeFactory->Register<TKMoonNode>();
    GNodeFactory->Register<TKSunNode>();
    GNodeFactory->Register<TKTimeToStringNode>();
}

}  // namespace zarn
