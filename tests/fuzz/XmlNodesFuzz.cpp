// Fuzz target: the XML nodes with outside text. The first byte picks the node
// (IsWellFormed, XPath, XSLT, Tidy with its options); the rest is its input,
// a NUL byte separating the document from the query or stylesheet. No input
// may crash, hang or grow without bound: XSLT and XPath stop at their work
// limits, and libtidy runs in its helper process (zarn-tidy beside this
// binary), whose end becomes a Message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/node/NodeFactory.h"
#include "core/pins/StringPin.h"
#include "core/runtime/CoreSingletons.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/xml/Register.h"
#include "FuzzCheck.h"

namespace {

using namespace zarn;

using zarn::fuzz::Check;

void SetString(TKNode* Node, const char* Pin, std::string_view Text) {
    auto* pin = static_cast<TKStringPin*>(Node->GetPinByName(Pin));
    pin->ForceSliceCount(1);
    pin->SetStringNotify(0, std::string(Text));
}

std::string Message(TKNode* Node) {
    auto* pin = static_cast<TKStringPin*>(Node->GetPinByName("Message"));
    pin->Update(true);
    Node->GetPinByName("Output")->Update(true);
    return pin->SliceCount > 0 ? pin->GetString(0) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static const bool ready = [] {
        EnsureCoreSingletons();
        InitValueTypes();
        InitBasicEnums();
        InitXmlNodes();
        return true;
    }();
    (void)ready;
    if (Size < 2) return 0;
    const std::string_view text(reinterpret_cast<const char*>(Data) + 2, Size - 2);
    const std::size_t nul = text.find('\0');
    const std::string_view first = text.substr(0, nul);
    const std::string_view second = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
    static const char* const nodes[] = {"IsWellFormed (XML)", "XPath (XML)", "XSLT (XML)", "Tidy (XML)"};
    static std::int32_t id = 0;
    TKNode* node = GNodeFactory->CreateNode(nodes[Data[0] % 4], nullptr, ++id, "");
    Check(node != nullptr, "the node could not be created");
    const std::uint8_t options = Data[1];
    switch (Data[0] % 4) {
        case 0:
            SetString(node, "XML Input", text);
            break;
        case 1:
            SetString(node, "XML Input", first);
            SetString(node, "XPath Query", second);
            break;
        case 2:
            SetString(node, "XML Input", first);
            SetString(node, "XSLT Stylesheet", second);
            break;
        default: {
            static const char* const types[] = {"HTML", "XHTML", "XML", "XMLNoHeader"};
            SetString(node, "HTML Input", text);
            node->GetPinByName("Output Type")->SetValuesText(types[options % 4]);
            node->GetPinByName("Clean up")->SetValuesText(options & 4 ? "1" : "0");
            node->GetPinByName("Pretty Print")->SetValuesText(options & 8 ? "1" : "0");
            node->GetPinByName("Output Encoding Type")->SetValuesText(options & 16 ? "UTF8" : "ASCII");
            break;
        }
    }
    if (Data[0] % 4 != 0) Message(node);
    node->Free();
    return 0;
}
