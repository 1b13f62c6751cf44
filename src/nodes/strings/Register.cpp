#include "nodes/strings/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "core/types/EnumSubType.h"
#include "nodes/strings/StringSift.h"
#include "nodes/strings/StringSort.h"
#include "nodes/strings/StringSpreadUtils.h"
#include "nodes/strings/StringFlowNodes.h"
#include "nodes/strings/ValueConversion.h"
#include "nodes/strings/RegExprNodes.h"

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
    GNodeFactory->Register<TKStringInputSwitchNode>();
    GNodeFactory->Register<TKStringOutputSwitchNode>();
    GNodeFactory->Register<TKStringSampleAndHoldNode>();
    GNodeFactory->Register<TKStringQueueSpreadNode>();
    GNodeFactory->Register<TKStringRingBufferSpreadNode>();
    GNodeFactory->Register<TKStringScrollNode>();
    GNodeFactory->Register<TKValueScrollNode>();
    GNodeFactory->Register<TKWordCountNode>();
    InitConversionEnums();
    GNodeFactory->Register<TKSpellValueNode>();
    GNodeFactory->Register<TKFormatValueNode>();
    GNodeFactory->Register<TKValueToStringNode>();
    GNodeFactory->Register<TKStringToValueNode>();
    GNodeFactory->Register<TKBinaryStringToValueNode>();
    InitTokenizerEnums();
    GNodeFactory->Register<TKRegExpNode>();
    GNodeFactory->Register<TKTokenizerNode>();
}

void FinalizeStringNodes() {
    FinalizeTokenizerEnums();
    FinalizeConversionEnums();
    FreeRegisteredEnum(GEnumSSComparisonMode);
}

}  // namespace zarn
