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
#include "nodes/strings/StringOperations.h"
#include "nodes/values/UnitEnums.h"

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
    CreateUnitEnum<TKIntersperseMode>(GEnumIntersperseMode, "Intersperse Mode", cmimNone);
    CreateUnitEnum<TKSIntersperseMode>(GEnumSIntersperseMode, "Separate Intersperse Mode", cmsimNone);
    CreateUnitEnum<TKQuoteMode>(GEnumQuoteMode, "Quote Mode", cmqmDouble);
    CreateUnitEnum<TKSQuoteMode>(GEnumSQuoteMode, "Separate Quote Mode", cmsqmDouble);
    CreateUnitEnum<TKNormFormMode>(GEnumNormFormMode, "NormFormMode", cmnfCanonicalComposition);
    CreateUnitEnum<TKCapsMode>(GEnumCapsMode, "Caps Mode", cmcmNone);
    CreateUnitEnum<TKByteMode>(GEnumByteMode, "Byte Mode", cmbmHex);
    CreateUnitEnum<TKOccurenceMode>(GEnumOccurenceMode, "Occurence Mode", cmocFirst);
    GNodeFactory->Register<TKStringAddNode>();
    GNodeFactory->Register<TKStringSeparateNode>();
    GNodeFactory->Register<TKStringSubtractNode>();
    GNodeFactory->Register<TKStringQuoteNode>();
    GNodeFactory->Register<TKStringRepeatNode>();
    GNodeFactory->Register<TKStringMultiplyNode>();
    GNodeFactory->Register<TKStringPadNode>();
    GNodeFactory->Register<TKSpectralStringAddNode>();
    GNodeFactory->Register<TKStringCapsNode>();
    GNodeFactory->Register<TKStringNormalizeNode>();
    GNodeFactory->Register<TKStringByteNode>();
    GNodeFactory->Register<TKStringDiffNode>();
    GNodeFactory->Register<TKStringChangeNode>();
    GNodeFactory->Register<TKStringLengthNode>();
    GNodeFactory->Register<TKStringEqualNode>();
    GNodeFactory->Register<TKStringCleanNode>();
    GNodeFactory->Register<TKStringSubstituteNode>();
}

void FinalizeStringNodes() {
    FreeUnitEnum(GEnumOccurenceMode);
    FreeUnitEnum(GEnumByteMode);
    FreeUnitEnum(GEnumCapsMode);
    FreeUnitEnum(GEnumNormFormMode);
    FreeUnitEnum(GEnumSQuoteMode);
    FreeUnitEnum(GEnumQuoteMode);
    FreeUnitEnum(GEnumSIntersperseMode);
    FreeUnitEnum(GEnumIntersperseMode);
    FinalizeTokenizerEnums();
    FinalizeConversionEnums();
    FreeRegisteredEnum(GEnumSSComparisonMode);
}

}  // namespace zarn
