#include "nodes/strings/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "core/types/EnumSubType.h"
#include "nodes/strings/StringSift.h"
#include "nodes/strings/StringSort.h"
#include "nodes/strings/StringSpreadUtils.h"

namespace zarn {

void InitStringNodes() {
    EnsureCoreSingletons();
    if (!GEnumSSComparisonMode)
        GEnumSSComparisonMode =
            TKEnumSubType::CreateFromTypeInfo<TKSSComparisonMode>("StringSift Comparison Mode", sscmMatches);
    GNodeFactory->Register<TKStringSpreadNode>();
    GNodeFactory->Register<TKStringSetSliceNode>();
    GNodeFactory->Register<TKStringShiftNode>();
    GNodeFactory->Register<TKStringConsNode>();
    GNodeFactory->Register<TKStringCARNode>();
    GNodeFactory->Register<TKStringReverseNode>();
    GNodeFactory->Register<TKStringSpreadSortNode>();
    GNodeFactory->Register<TKStringSiftNode>();
}

void FinalizeStringNodes() { FreeRegisteredEnum(GEnumSSComparisonMode); }

}  // namespace zarn
