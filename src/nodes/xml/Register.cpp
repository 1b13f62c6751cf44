#include "nodes/xml/Register.h"

#include <string>
#include <vector>

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "core/types/EnumSubType.h"
#include "nodes/xml/Tidy.h"
#include "nodes/xml/XmlNodes.h"
#include "nodes/xml/XmlSafety.h"

namespace zarn {

namespace {

void CreateEnum(TKEnumSubType*& Enum, const char* Name, std::vector<std::string> Entries, std::int32_t Default) {
    if (Enum) return;
    Enum = new TKEnumSubType(Name);
    Enum->AddStrings(Entries);
    Enum->SetDefaultIndex(Default);
    AllEnums()->RegisterEnum(Enum, true);
}

void FreeEnum(TKEnumSubType*& Enum) {
    if (!Enum) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(Enum);
    delete Enum;
    Enum = nullptr;
}

}  // namespace

void InitXmlNodes() {
    EnsureCoreSingletons();
    InstallXmlSafety();
    CreateEnum(GEnumWichDTD, "WichDTDMode", {"Pin", "InternalURI"}, 1);
    CreateEnum(GEnumOutputAs, "OutputAsMode", {"HTML", "XHTML", "XML", "XMLNoHeader"}, 1);
    CreateEnum(GEnumDoctype, "DoctypeMode", {"Auto", "None", "Strict", "Transitional"}, 0);
    CreateEnum(GEnumEncoding, "EncodingMode",
               {"Raw", "ASCII", "Latin0", "Latin1", "UTF8", "ISO2022", "MAC", "WIN1252", "IBM858", "UTF16le",
                "UTF16be", "UTF16", "BIG5", "Shiftjis"},
               1);
    GNodeFactory->Register<TKXSLTNode>();
    GNodeFactory->Register<TKXPathGetNode>();
    GNodeFactory->Register<TKIsWellFormedNode>();
    GNodeFactory->Register<TKIsValidNode>();
    GNodeFactory->Register<TKHTMLTidyNode>();
}

void FinalizeXmlNodes() {
    FreeEnum(GEnumEncoding);
    FreeEnum(GEnumDoctype);
    FreeEnum(GEnumOutputAs);
    FreeEnum(GEnumWichDTD);
}

}  // namespace zarn
