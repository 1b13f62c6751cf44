#include "nodes/spreads/Register.h"

#include "core/runtime/CoreSingletons.h"
#include "core/node/NodeFactory.h"
#include "nodes/spreads/SpreadGenerators.h"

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
}

void FinalizeSpreadNodes() {
    if (!GEnumSpreadAlignment) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(GEnumSpreadAlignment);
    delete GEnumSpreadAlignment;
    GEnumSpreadAlignment = nullptr;
}

}  // namespace zarn
