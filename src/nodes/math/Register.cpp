#include "nodes/math/Register.h"

#include "core/runtime/CoreSingletons.h"
#include "core/node/NodeFactory.h"
#include "nodes/math/LogicNodes.h"
#include "nodes/math/MathNodes.h"

namespace zarn {

void InitMathNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKAdditionNode>();
    GNodeFactory->Register<TKSubtractionNode>();
    GNodeFactory->Register<TKMultiplicationNode>();
    GNodeFactory->Register<TKDivisionNode>();
    GNodeFactory->Register<TKModuloNode>();
    GNodeFactory->Register<TKLogarithmNode>();
    GNodeFactory->Register<TKMinimumNode>();
    GNodeFactory->Register<TKMaximumNode>();
    GNodeFactory->Register<TKPowerNode>();
    GNodeFactory->Register<TKNOTNode>();
    GNodeFactory->Register<TKMultiBoolANDNode>();
    GNodeFactory->Register<TKMultiBoolORNode>();
    GNodeFactory->Register<TKMultiBoolXORNode>();
    GNodeFactory->Register<TKLesserNode>();
    GNodeFactory->Register<TKGreaterNode>();
    GNodeFactory->Register<TKLesserEqualNode>();
    GNodeFactory->Register<TKGreaterEqualNode>();
    GNodeFactory->Register<TKEqualNode>();
}

}  // namespace zarn
