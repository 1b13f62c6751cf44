#include "nodes/xml/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "core/types/EnumSubType.h"
#include "nodes/xml/XmlNodes.h"
#include "nodes/xml/XmlSafety.h"

namespace zarn {

void InitXmlNodes() {
    EnsureCoreSingletons();
    InstallXmlSafety();
    if (!GEnumWichDTD) {
        GEnumWichDTD = new TKEnumSubType("WichDTDMode");
        GEnumWichDTD->AddStrings({"Pin", "InternalURI"});
        GEnumWichDTD->SetDefaultIndex(1);
        AllEnums()->RegisterEnum(GEnumWichDTD, true);
    }
    GNodeFactory->Register<TKXSLTNode>();
    GNodeFactory->Register<TKXPathGetNode>();
    GNodeFactory->Register<TKIsWellFormedNode>();
    GNodeFactory->Register<TKIsValidNode>();
}

void FinalizeXmlNodes() {
    if (!GEnumWichDTD) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(GEnumWichDTD);
    delete GEnumWichDTD;
    GEnumWichDTD = nullptr;
}

}  // namespace zarn
