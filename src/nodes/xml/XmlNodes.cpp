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
#include <optional>
#include <unordered_map>

#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/xml/SliceGroups.h"
#include "nodes/xml/XmlSafety.h"
#include "utils/AnsiText.h"
#include "utils/Format.h"
#include "utils/StringUtils.h"

namespace zarn {

TKEnumSubType* GEnumWichDTD = nullptr;

namespace {

constexpr std::int32_t KWichDTDPin = 0;

// What one distinct transformation counts for against the storage limit: two
// documents parsed, a result built and written out, some five times the time
// of a parse alone.
constexpr std::size_t KSliceTransformBytes = 4 * KSliceDocumentBytes;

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
        TKSliceGroups groups = GroupSlices(count, [&](std::int32_t i) -> std::optional<TKSliceKey> {
            TKSliceKey key;
            key.Texts = {&InputPin->GetString(i), &StylesheetPin->GetString(i)};
            key.Values = {BooleanAt(ValidatePin, i), BooleanAt(ResolvePin, i)};
            return key;
        });
        std::vector<TKSharedString> outputs, messages;
        const bool fits = groups.Fit(this, KSliceTransformBytes);
        if (!fits) {
            outputs.emplace_back();
            messages.emplace_back(groups.Refusal);
        }
        // Each stylesheet is parsed and compiled once, for all the documents
        // it transforms.
        struct TKStyle {
            TKParse Parse;  // its document goes to Sheet when a transformation first needs it
            bool Parsed = false;
            std::unique_ptr<TKXsltSheet> Sheet;
        };
        std::unordered_map<TKSliceKey, TKStyle, TKSliceKey::THash> styles;
        for (std::int32_t g = 0; g < groups.Count() && fits; ++g) {
            const std::int32_t i = groups.First[static_cast<std::size_t>(g)];
            const bool resolve = BooleanAt(ResolvePin, i);
            const int options = ParseOptions(BooleanAt(ValidatePin, i), resolve);
            TKParse doc = Parse(RemoveDefaultNamespace(TrimBlanks(InputPin->GetString(i))), options);
            TKSliceKey styleKey;
            styleKey.Texts[0] = &StylesheetPin->GetString(i);
            auto [found, added] = styles.try_emplace(styleKey);
            TKStyle& style = found->second;
            if (added) {
                style.Parse = Parse(StylesheetPin->GetString(i), 0);
                style.Parsed = style.Parse.Doc != nullptr;
            }
            std::string output, message;
            if (!doc.Doc || !style.Parsed) {
                message = ErrorText("XML Error: ", doc.Error) + ErrorText("XSL Error: ", style.Parse.Error);
            } else {
                if (!style.Sheet) style.Sheet = std::make_unique<TKXsltSheet>(style.Parse.Doc.release());
                if (style.Sheet->Transform(doc.Doc.get(), resolve, output, message)) {
                    output = Utf8ToAnsi(output);
                    message = "Ok";
                } else {
                    output.clear();
                }
            }
            outputs.push_back(TKSharedString::Adopt(std::move(output)));
            messages.push_back(TKSharedString::Adopt(std::move(message)));
        }
        WriteGroupResults(OutputPin, groups, outputs);
        WriteGroupResults(MessagePin, groups, messages);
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
    if (FRun && !AnyInputChanged()) return FCount;
    FRun = true;
    FCount = Query();
    if (Message != "Ok") {
        // A failure keeps one slice, so that Message can tell it; it holds no
        // result (Former Index -1).
        FAnswers.clear();
        FQueryGroups.clear();
        FCount = 1;
    }
    return FCount;
}

std::int32_t TKXPathGetNode::Query() {
    FAnswers.clear();
    FQueryGroups.clear();
    const bool resolve = BooleanAt(ResolvePin, 0);
    TKParse doc = Parse(RemoveDefaultNamespace(TrimBlanks(InputPin->GetString(0))),
                        ParseOptions(BooleanAt(ValidatePin, 0), resolve));
    if (!doc.Doc) {
        Message = ErrorText("Error: ", doc.Error);
        return 0;
    }
    Message = "Ok";
    if (!xmlDocGetRootElement(doc.Doc.get())) return 0;
    // Each distinct query runs once; the slices that repeat it repeat its answers.
    TKSliceGroups groups = GroupSlices(QueryPin->SliceCount, [&](std::int32_t j) -> std::optional<TKSliceKey> {
        TKSliceKey key;
        key.Texts[0] = &QueryPin->GetString(j);
        return key;
    });
    if (!groups.Fit(this)) {
        Message = groups.Refusal;
        return 0;
    }
    xmlXPathContextPtr ctxt = xmlXPathNewContext(doc.Doc.get());
    if (!ctxt) {
        Message = "Error: out of memory\r\n";
        return 0;
    }
    std::vector<std::int32_t> failed;  // per group, the query that failed, or -1
    std::vector<std::string> errors;
    // The answers come from the document: a node set of millions of nodes
    // made as many texts before the count of the outputs was held to the
    // storage rule. They are held to it as they are made, each with its text
    // and the output slices it becomes.
    TKListRoom room(this, TKSharedString::KHeldBytes + SliceBytes());
    std::size_t built = 0;
    const auto refused = [&] {
        FAnswers = std::vector<std::vector<TKSharedString>>();
        xmlXPathFreeContext(ctxt);
        Message = StorageTooLargeText(static_cast<std::int64_t>(2 * built),
                                      TKSharedString::KHeldBytes + SliceBytes());
        return 0;
    };
    for (std::int32_t g = 0; g < groups.Count(); ++g) {
        const std::int32_t j = groups.First[static_cast<std::size_t>(g)];
        TKXmlErrorCapture capture;
        ctxt->opLimit = KXPathMaxSteps;
        ctxt->opCount = 0;
        const std::string query = ToParser(QueryPin->GetString(j));
        xmlXPathObjectPtr found =
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(query.c_str()), ctxt);
        std::vector<TKSharedString>& answers = FAnswers.emplace_back();
        if (!found) {
            // A failed query is reported, not taken for an empty answer.
            TKXmlError error = capture.First();
            if (error.Code == 0) error = {1, 0, 0, "invalid query"};
            if (ctxt->opCount >= ctxt->opLimit)
                error.Reason = Format("stopped: the query took more than %d steps", static_cast<int>(KXPathMaxSteps));
            errors.push_back(Format("%d %s", error.Code, error.Reason));
            continue;
        }
        errors.emplace_back();
        if (found->type == XPATH_NODESET && found->nodesetval) {
            for (int k = 0; k < found->nodesetval->nodeNr; ++k) {
                if (!room.Fits(++built)) {
                    xmlXPathFreeObject(found);
                    return refused();
                }
                xmlChar* text = xmlXPathCastNodeToString(found->nodesetval->nodeTab[k]);
                answers.push_back(TKSharedString::Adopt(FromParser(text)));
                xmlFree(text);
            }
        } else if (found->type != XPATH_NODESET) {
            xmlChar* text = xmlXPathCastToString(found);
            answers.push_back(TKSharedString::Adopt(FromParser(text)));
            xmlFree(text);
        }
        xmlXPathFreeObject(found);
    }
    xmlXPathFreeContext(ctxt);
    // The answers of every query slice in order, up to the first that failed.
    std::int64_t total = 0;
    for (std::int32_t j = 0; j < QueryPin->SliceCount; ++j) {
        const auto g = static_cast<std::size_t>(groups.GroupOf[static_cast<std::size_t>(j)]);
        if (!errors[g].empty()) {
            Message = Format("Error in query %d: %s\r\n", j, errors[g]);
            break;
        }
        FQueryGroups.push_back(static_cast<std::int32_t>(g));
        total += static_cast<std::int64_t>(FAnswers[g].size());
    }
    if (total > 0xFFFF && !NodeStorageFits(this, total, SliceBytes())) {
        Message = StorageTooLargeText(total, SliceBytes());
        return 0;
    }
    return ClampedSliceCount(this, total);
}

void TKXPathGetNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t count = OutputPin->GetSliceCount();
    FormerIndexPin->GetSliceCount();
    std::int32_t a = 0;
    for (std::size_t j = 0; j < FQueryGroups.size() && a < count; ++j)
        for (const TKSharedString& answer : FAnswers[static_cast<std::size_t>(FQueryGroups[j])]) {
            if (a >= count) break;
            OutputPin->SetString(a, answer);
            FormerIndexPin->SetValue(a, static_cast<double>(j));
            ++a;
        }
    if (FQueryGroups.empty() && count > 0) {
        // A failure's slice.
        OutputPin->SetString(0, std::string_view());
        FormerIndexPin->SetValue(0, -1);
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

namespace {

// Runs Check(Slice, Message) -> verdict for the first slice of every group
// of a check (IsWellFormed, IsValid) and writes each slice with work its
// group's verdict and message, or the refusal when the work does not fit.
// Whether any slice was written.
template <typename F>
bool RunChecks(TKObject* Node, TKSliceGroups& Groups, TKValuePin* Result, TKStringPin* Message, const F& Check) {
    std::vector<std::uint8_t> verdicts;
    std::vector<TKSharedString> messages;
    const bool fits = Groups.Fit(Node);
    if (!fits) {
        verdicts.push_back(0);
        messages.emplace_back(Groups.Refusal);
    }
    for (std::int32_t g = 0; g < Groups.Count() && fits; ++g) {
        std::string message;
        verdicts.push_back(Check(Groups.First[static_cast<std::size_t>(g)], message));
        messages.push_back(TKSharedString::Adopt(std::move(message)));
    }
    const auto count = static_cast<std::int32_t>(Groups.GroupOf.size());
    for (std::int32_t i = 0; i < count; ++i)
        if (const std::int32_t group = Groups.GroupOf[static_cast<std::size_t>(i)]; group >= 0)
            Result->SetBoolean(i, verdicts.size() == 1 ? verdicts.front() : verdicts[static_cast<std::size_t>(group)]);
    WriteGroupResults(Message, Groups, messages);
    return Groups.Count() > 0;
}

}  // namespace

void TKIsWellFormedNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t count = ResultPin->GetSliceCount();
    MessagePin->GetSliceCount();
    // Only the slices whose text changed are read again.
    TKSliceGroups groups = GroupSlices(count, [&](std::int32_t i) -> std::optional<TKSliceKey> {
        if (!InputPin->IsSliceChanged(i) && !InputPin->SliceCountChanged) return std::nullopt;
        TKSliceKey key;
        key.Texts[0] = &InputPin->GetString(i);
        return key;
    });
    const bool changed = RunChecks(this, groups, ResultPin, MessagePin, [&](std::int32_t i, std::string& Message) {
        const TKParse doc = Parse(InputPin->GetString(i), 0);
        Message = doc.Doc ? std::string("Well formed") : Format("Error %d %s", doc.Error.Code, doc.Error.Reason);
        return doc.Doc != nullptr;
    });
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
    TKSliceGroups groups = GroupSlices(count, [&](std::int32_t i) -> std::optional<TKSliceKey> {
        if (!all && !InputPin->IsSliceChanged(i) && !DTDPin->IsSliceChanged(i)) return std::nullopt;
        TKSliceKey key;
        key.Texts = {&InputPin->GetString(i), pinMode ? &DTDPin->GetString(i) : nullptr};
        return key;
    });
    const bool changed = RunChecks(this, groups, ResultPin, MessagePin, [&](std::int32_t i, std::string& Message) {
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
        Message = error.Code == 0 ? std::string("valid") : Format("Error %d %s", error.Code, error.Reason);
        return error.Code == 0;
    });
    ResultPin->CallRangeUpdated(From, To, changed);
    MessagePin->CallRangeUpdated(From, To, changed);
}

}  // namespace zarn
