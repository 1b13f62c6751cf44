#include "nodes/spreads/Register.h"

#include "core/runtime/CoreSingletons.h"
#include "core/node/NodeFactory.h"
#include "nodes/spreads/SpreadGenerators.h"
#include "nodes/spreads/CrossNodes.h"
#include "nodes/spreads/IntervalNodes.h"
#include "nodes/spreads/SpreadCounts.h"

namespace zarn {

void InitSpreadNodes() {
    EnsureCoreSingletons();
    if (!GEnumSpreadAlignment)
        GEnumSpreadAlignment = TKEnumSubType::CreateFromTypeInfo<TKSpreadAlignment>("SpreadAlignment", salCentered);
    GNodeFactory->Register<TKLinearSpreadNode>();
    GNodeFactory->Register<TKCircularSpreadNode>();
    GNodeFactory->Register<TKRandomSpreadNode>();
    GNodeFactory->Register<TKGaussianSpreadNode>();
    GNodeFactory->Register<TKPeakSpreadNode>();
    GNodeFactory->Register<TKBarSpreadNode>();
    GNodeFactory->Register<TKIntegerSpreadNode>();
    GNodeFactory->Register<TKValueSpreadCountNode>();
    GNodeFactory->Register<TKStringSpreadCountNode>();
    GNodeFactory->Register<TKNodeSpreadCountNode>();
    GNodeFactory->Register<TKColorSpreadCountNode>();
    GNodeFactory->Register<TKEnumSpreadCountNode>();
    GNodeFactory->Register<TKSelectValueNode>();
    GNodeFactory->Register<TKSelectColorNode>();
    GNodeFactory->Register<TKSelectStringNode>();
    GNodeFactory->Register<TKCountIndicesNode>();
    GNodeFactory->Register<TKCrossNode>();
    GNodeFactory->Register<TKCross3dNode>();
    GNodeFactory->Register<TKIntervalMapNode>();
    GNodeFactory->Register<TKIntegralNode>();
    GNodeFactory->Register<TKDifferentiallNode>();
    GNodeFactory->Register<TKIntervalRangeNode>();
    GNodeFactory->Register<TKSwapDimensionsNode>();
}

void FinalizeSpreadNodes() {
    if (!GEnumSpreadAlignment) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(GEnumSpreadAlignment);
    delete GEnumSpreadAlignment;
    GEnumSpreadAlignment = nullptr;
}

}  // namespace zarn
