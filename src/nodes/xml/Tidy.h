// Tidy (XML): loose HTML cleaned into HTML, XHTML or XML with libtidy (linked
// at build time).
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKEnumSubType;
extern TKEnumSubType* GEnumOutputAs;  // HTML, XHTML, XML, XMLNoHeader
extern TKEnumSubType* GEnumDoctype;   // Auto, None, Strict, Transitional
extern TKEnumSubType* GEnumEncoding;  // Raw, ASCII, ... Shiftjis

// The name an XML declaration gives for an output encoding (empty for Raw).
std::string TidyEncodingName(std::int32_t Encoding);

class TKHTMLTidyNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Tidy"; }
    static std::string GetCategory(const TKNodeClass&) { return "XML"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHTMLTidyNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    // Cleans one text; the report lines in Report.
    static std::string Clean(const std::string& Html, std::int32_t OutputAs, std::int32_t Doctype,
                             std::int32_t InputEncoding, std::int32_t OutputEncoding, bool CleanUp, bool Pretty,
                             std::string& Report);

    TKStringPin* InputPin;
    TKEnumPin* OutputTypePin;
    TKEnumPin* DoctypePin;
    TKEnumPin* InputEncodingPin;
    TKEnumPin* OutputEncodingPin;
    TKDiffValuePin* CleanPin;
    TKDiffValuePin* PrettyPin;
    TKStringPin* OutputPin;
    TKStringPin* MessagePin;
};

}  // namespace zarn
