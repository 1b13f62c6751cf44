#include "core/generic/Register.h"

#include "core/generic/EnumNodes.h"
#include "core/generic/NodeNodes.h"
#include "core/node/NodeFactory.h"

namespace zarn {

void InitStringEnumNodes() {
    if (!GEnumAllowDuplicates) {
        GEnumAllowDuplicates = new TKEnumSubType("AllowDuplicates");
        GEnumAllowDuplicates->AddStrings(
            {"No", "ChangeExistingObject", "ChangeExistingObjectIfNIL", "GenerateUniqueName", "Yes"});
        GEnumAllowDuplicates->SetDefaultIndex(0);
        AllEnums()->RegisterEnum(GEnumAllowDuplicates, true);
    }
    EnsureNodeFactory();
    GNodeFactory->Register<TKStringToEnumNode>();
    GNodeFactory->Register<TKEnumNULLNode>();
}

void FinalizeStringEnumNodes() {
    if (!GEnumAllowDuplicates) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(GEnumAllowDuplicates);
    delete GEnumAllowDuplicates;
    GEnumAllowDuplicates = nullptr;
}

void InitValueEnumNodes() {
    EnsureNodeFactory();
    GNodeFactory->Register<TKEnum2OrdNode>();
    GNodeFactory->Register<TKOrd2EnumNode>();
}

void InitNodeNodes() {
    EnsureNodeFactory();
    GNodeFactory->Register<TKNodeSwitchNode>();
    GNodeFactory->Register<TKNodePermutate>();
}

}  // namespace zarn
