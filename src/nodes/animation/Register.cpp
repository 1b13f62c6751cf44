#include "nodes/animation/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/animation/Automata.h"

namespace zarn {

void InitAnimationNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKAutomataNode>();
}

}  // namespace zarn
