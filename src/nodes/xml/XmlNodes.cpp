#include "nodes/xml/XmlNodes.h"

#include <libxml/parser.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/xml/XmlSafety.h"
#include "utils/AnsiText.h"
#include "utils/Format.h"
#include "utils/StringUtils.h"

namespace zarn {

TKEnumSubType* GEnumWichDTD = nullptr;

namespace {

constexpr std::int32_t KWichDTDPin = 0;

// Texts in memory are Windows-1252; the parser reads UTF-8.
std::string ToParser(const std::string& Text) { return AnsiToUtf8(Text); }
std::string FromParser(const xmlChar* Text) {
    return Text ? Utf8ToAnsi(reinterpret_cast<const char*>(Text)) : std::string();
}

struct TKDocFree {
    void operator()(xmlDoc* Doc) const { xmlFreeDoc(Doc); }
};
using TKDocPtr = std::unique_ptr<xmlDoc, TKDocFree>;

// A parse of memory text; the error of a failed parse in Error.
struct TKParse {
    TKDocPtr Doc;
    TKXmlError Error;
};

TKParse Parse(const std::string& Text, int Options) {
    TKParse result;
    TKXmlErrorCapture capture;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        result.Error = {1, 0, 0, "out of memory"};
        return result;
    }
    const std::string utf8 = ToParser(Text);
    result.Doc.reset(xmlCtxtReadMemory(ctxt, utf8.data(),
                                       static_cast<int>(std::min<std::size_t>(utf8.size(), 0x7FFFFFFF)),
                                       nullptr, "UTF-8", Options | KXmlSafeOptions));
    const bool failed = !result.Doc || !ctxt->wellFormed || ((Options & XML_PARSE_DTDVALID) && !ctxt->valid);
    if (failed) {
        result.Error = capture.First();
        if (result.Error.Code == 0) result.Error = {1, 0, 0, "the document could not be read"};
        result.Doc.reset();
    } else if (std::string reason = CheckEntityText(result.Doc.get()); !reason.empty()) {
        // Every node reads the text the references stand for sooner or later.
        result.Error = {XML_ERR_ENTITY_LOOP, 0, 0, std::move(reason)};
        result.Doc.reset();
    }
    xmlFreeParserCtxt(ctxt);
    return result;
}

std::string ErrorText(const char* Prefix, const TKXmlError& Error) {
    return Format("%s%d on line %d:%d %s\r\n", Prefix, Error.Code, Error.Line, Error.Column, Error.Reason);
}

int ParseOptions(bool Validate, bool Resolve) {
    int options = 0;
    if (Validate) options |= XML_PARSE_DTDLOAD | XML_PARSE_DTDVALID;
    if (Resolve) options |= XML_PARSE_DTDLOAD;
    return options;
}

bool BooleanAt(const TKBasicValuePin* Pin, std::int32_t Slice) {
    return Pin->SliceCount > 0 && Pin->GetBoolean(Slice);
}

}  // namespace

std::string RemoveDefaultNamespace(const std::string& Text) {
    const std::size_t start = Text.find("xmlns=\"");
    if (start == std::string::npos) return Text;
    const std::size_t end = Text.find('"', start + 7);
    if (end == std::string::npos) return Text.substr(0, start);
    return Text.substr(0, start) + Text.substr(end + 1);
}

bool TKXmlInputNode::AnyInputChanged() const {
    for (std::int32_t i = 0; i < Inputs.Count(); ++i)
        if (Inputs.Get(i)->Changed) return true;
    return false;
}

// ---------------------------------------------------------------------------
// XSLT (XML)

void TKXSLTNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "XML-Transformations with XSLT-Stylesheets.");
}

TKXSLTNode::TKXSLTNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKXmlInputNode(Class, ParentPatch, NodeId) {
    TKStringSubType* xml = StringTypeLib()->XML;
    InputPin = TKStringPin::New(this, "XML Input", TKPinMethod(), cmpdInput, xml);
    StylesheetPin = TKStringPin::New(this, "XSLT Stylesheet", TKPinMethod(), cmpdInput, xml);
    ValidatePin = TKDiffValuePin::New(this, "Validate on Parse", TKPinMethod(), cmpdInput, GValueBoolean);
    ResolvePin = TKDiffValuePin::New(this, "Resolve Externals", TKPinMethod(), cmpdInput, GValueBoolean);
    const TKPinMethod output = ZK_PIN_METHOD(this, TKXSLTNode, EvaluateOutputs);
    OutputPin = TKStringPin::New(this, "Output", output, cmpdOutput, xml);
    MessagePin = TKStringPin::New(this, "Message", output, cmpdOutput, StringTypeLib()->Multiline);
}

void TKXSLTNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const bool changed = AnyInputChanged();
    if (changed) {
        const std::int32_t count = OutputPin->GetSliceCount();
        MessagePin->GetSliceCount();
        for (std::int32_t i = 0; i < count; ++i) {
            const bool resolve = BooleanAt(ResolvePin, i);
            const int options = ParseOptions(BooleanAt(ValidatePin, i), resolve);
            TKParse doc = Parse(RemoveDefaultNamespace(TrimBlanks(InputPin->GetString(i))), options);
            TKParse style = Parse(StylesheetPin->GetString(i), 0);
            if (!doc.Doc || !style.Doc) {
                OutputPin->SetString(i, std::string());
                MessagePin->SetString(
                    i, ErrorText("XML Error: ", doc.Error) + ErrorText("XSL Error: ", style.Error));
                continue;
            }
            std::string output, message;
            if (!XsltTransform(doc.Doc.get(), style.Doc.release(), resolve, output, message)) {
                OutputPin->SetString(i, std::string());
                MessagePin->SetString(i, message);
                continue;
            }
            OutputPin->SetString(i, Utf8ToAnsi(output));
            MessagePin->SetString(i, "Ok");
        }
    }
    OutputPin->CallRangeUpdated(From, To, changed);
    MessagePin->CallRangeUpdated(From, To, changed);
}

// ---------------------------------------------------------------------------
// XPath (XML)

void TKXPathGetNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns a Spread of matches to XPath Queries");
}

TKXPathGetNode::TKXPathGetNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKXmlInputNode(Class, ParentPatch, NodeId) {
    TKStringSubType* xml = StringTypeLib()->XML;
    InputPin = TKStringPin::New(this, "XML Input", TKPinMethod(), cmpdInput, xml, cmpsmSingle);
    QueryPin = TKStringPin::New(this, "XPath Query", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText,
                                cmpsmOwn);
    ValidatePin =
        TKDiffValuePin::New(this, "Validate on Parse", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    ResolvePin =
        TKDiffValuePin::New(this, "Resolve Externals", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    const TKPinMethod output = ZK_PIN_METHOD(this, TKXPathGetNode, EvaluateOutputs);
    OutputPin = TKStringPin::New(this, "Output", output, cmpdOutput, xml);
    FormerIndexPin = TKValuePin::New(this, "Former Index", output, cmpdOutput, GValueInteger);
    MessagePin = TKStringPin::New(this, "Message", output, cmpdOutput, StringTypeLib()->Multiline);
}

std::int32_t TKXPathGetNode::CalcSliceCount() {
    TKPin* const inputs[] = {InputPin, QueryPin, ValidatePin, ResolvePin};
    for (TKPin* pin : inputs) pin->Update(true);
    for (TKPin* pin : inputs)
        if (pin->SliceCount == 0) return 0;
    if (FRun && !AnyInputChanged()) return static_cast<std::int32_t>(Texts.size());
    FRun = true;
    std::int32_t count = Query();
    if (Message != "Ok") {
        // A failure keeps one slice, so that Message can tell it; it holds no
        // result (Former Index -1).
        Texts.assign(1, std::string());
        FormerIndices.assign(1, -1);
        count = 1;
    }
    return count;
}

std::int32_t TKXPathGetNode::Query() {
    Texts.clear();
    FormerIndices.clear();
    const bool resolve = BooleanAt(ResolvePin, 0);
    TKParse doc = Parse(RemoveDefaultNamespace(TrimBlanks(InputPin->GetString(0))),
                        ParseOptions(BooleanAt(ValidatePin, 0), resolve));
    if (!doc.Doc) {
        Message = ErrorText("Error: ", doc.Error);
        return 0;
    }
    Message = "Ok";
    if (!xmlDocGetRootElement(doc.Doc.get())) return 0;
    xmlXPathContextPtr ctxt = xmlXPathNewContext(doc.Doc.get());
    if (!ctxt) {
        Message = "Error: out of memory\r\n";
        return 0;
    }
    for (std::int32_t j = 0; j < QueryPin->SliceCount; ++j) {
        TKXmlErrorCapture capture;
        ctxt->opLimit = KXPathMaxSteps;
        ctxt->opCount = 0;
        const std::string query = ToParser(QueryPin->GetString(j));
        xmlXPathObjectPtr found =
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(query.c_str()), ctxt);
        if (!found) {
            // A failed query is reported, not taken for an empty answer.
            TKXmlError error = capture.First();
            if (error.Code == 0) error = {1, 0, 0, "invalid query"};
            if (ctxt->opCount >= ctxt->opLimit)
                error.Reason = Format("stopped: the query took more than %d steps", static_cast<int>(KXPathMaxSteps));
            Message = Format("Error in query %d: %d %s\r\n", j, error.Code, error.Reason);
            break;
        }
        if (found->type == XPATH_NODESET && found->nodesetval) {
            for (int k = 0; k < found->nodesetval->nodeNr; ++k) {
                xmlChar* text = xmlXPathCastNodeToString(found->nodesetval->nodeTab[k]);
                Texts.push_back(FromParser(text));
                FormerIndices.push_back(j);
                xmlFree(text);
            }
        } else if (found->type != XPATH_NODESET) {
            xmlChar* text = xmlXPathCastToString(found);
            Texts.push_back(FromParser(text));
            FormerIndices.push_back(j);
            xmlFree(text);
        }
        xmlXPathFreeObject(found);
    }
    xmlXPathFreeContext(ctxt);
    return static_cast<std::int32_t>(std::min<std::size_t>(Texts.size(), 0x7FFFFFFF));
}

void TKXPathGetNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t count =
        std::min<std::int32_t>(OutputPin->GetSliceCount(), static_cast<std::int32_t>(Texts.size()));
    FormerIndexPin->GetSliceCount();
    for (std::int32_t a = 0; a < count; ++a) {
        OutputPin->SetString(a, Texts[static_cast<std::size_t>(a)]);
        FormerIndexPin->SetValue(a, FormerIndices[static_cast<std::size_t>(a)]);
    }
    if (MessagePin->GetSliceCount() > 0) MessagePin->SetString(0, Message);
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// IsWellFormed (XML)

void TKIsWellFormedNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Checks whether XML is wellformed or not.");
}

TKIsWellFormedNode::TKIsWellFormedNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKXmlInputNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "XML Input", TKPinMethod(), cmpdInput, StringTypeLib()->XML);
    const TKPinMethod output = ZK_PIN_METHOD(this, TKIsWellFormedNode, EvaluateOutputs);
    ResultPin = TKValuePin::New(this, "Is well formed", output, cmpdOutput, GValueBoolean);
    MessagePin = TKStringPin::New(this, "Message", output, cmpdOutput, StringTypeLib()->Multiline);
}

void TKIsWellFormedNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t count = ResultPin->GetSliceCount();
    MessagePin->GetSliceCount();
    bool changed = false;
    for (std::int32_t i = 0; i < count; ++i) {
        if (!InputPin->IsSliceChanged(i) && !InputPin->SliceCountChanged) continue;
        changed = true;
        const TKParse doc = Parse(InputPin->GetString(i), 0);
        ResultPin->SetBoolean(i, doc.Doc != nullptr);
        MessagePin->SetString(i, doc.Doc ? std::string("Well formed")
                                         : Format("Error %d %s", doc.Error.Code, doc.Error.Reason));
    }
    ResultPin->CallRangeUpdated(From, To, changed);
    MessagePin->CallRangeUpdated(From, To, changed);
}

// ---------------------------------------------------------------------------
// IsValid (XML)

void TKIsValidNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Validates XML against a DTD and returns whether it is valid or not.");
}

TKIsValidNode::TKIsValidNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKXmlInputNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "XML Input", TKPinMethod(), cmpdInput, StringTypeLib()->XML);
    DTDPin = TKStringPin::New(this, "DTD", TKPinMethod(), cmpdInput, StringTypeLib()->DTDFile);
    ModePin = TKEnumPin::New(this, "Choose DTD", TKPinMethod(), cmpdInput, GEnumWichDTD, cmpsmSingle, 100);
    const TKPinMethod output = ZK_PIN_METHOD(this, TKIsValidNode, EvaluateOutputs);
    ResultPin = TKValuePin::New(this, "Is valid", output, cmpdOutput, GValueBoolean);
    MessagePin = TKStringPin::New(this, "Message", output, cmpdOutput, StringTypeLib()->Multiline);
}

void TKIsValidNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t count = ResultPin->GetSliceCount();
    MessagePin->GetSliceCount();
    const bool pinMode = ModePin->SliceCount > 0 && ModePin->GetOrd(0) == KWichDTDPin;
    const bool all = ModePin->Changed || InputPin->SliceCountChanged || DTDPin->SliceCountChanged;
    bool changed = false;
    for (std::int32_t i = 0; i < count; ++i) {
        if (!all && !InputPin->IsSliceChanged(i) && !DTDPin->IsSliceChanged(i)) continue;
        changed = true;
        TKXmlError error;
        if (pinMode) {
            // The document is read without its own DTD and checked against the
            // chosen one, parsed on its own.
            const TKParse doc = Parse(InputPin->GetString(i), 0);
            if (!doc.Doc)
                error = doc.Error;
            else
                error = ValidateAgainstDtdFile(doc.Doc.get(), DTDPin->GetString(i));
        } else {
            const TKParse doc = Parse(InputPin->GetString(i), XML_PARSE_DTDVALID);
            error = doc.Error;
        }
        ResultPin->SetBoolean(i, error.Code == 0);
        MessagePin->SetString(
            i, error.Code == 0 ? std::string("valid") : Format("Error %d %s", error.Code, error.Reason));
    }
    ResultPin->CallRangeUpdated(From, To, changed);
    MessagePin->CallRangeUpdated(From, To, changed);
}

}  // namespace zarn
