#include "nodes/xml/Tidy.h"

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/Format.h"
#include "utils/StringUtils.h"

namespace zarn {

TKEnumSubType* GEnumOutputAs = nullptr;
TKEnumSubType* GEnumDoctype = nullptr;
TKEnumSubType* GEnumEncoding = nullptr;

namespace {

enum : std::int32_t { KOutHTML = 0, KOutXHTML = 1, KOutXML = 2, KOutXMLNoHeader = 3 };

const char* const KTidyEncodings[] = {"raw",     "ascii", "latin0",  "latin1",  "utf8",
                                      "iso2022", "mac",   "win1252", "ibm858",  "utf16le",
                                      "utf16be", "utf16", "big5",    "shiftjis"};
// The names XML declarations use; ISO2022 writes the name of the encoding
// libtidy really produces.
const char* const KEncodingNames[] = {
    "",         "us-ascii", "iso-8859-15", "iso-8859-1", "utf-8", "iso-2022-jp", "macintosh", "windows-1252",
    "ibm00858", "utf-16le", "utf-16be",    "utf-16",     "big5",  "shift_jis"};
constexpr std::int32_t KEncodingCount = 14;
const char* const KLevelNames[] = {"Info",  "Warning",      "Configuration", "Accessibility",
                                   "Error", "Bad Document", "Fatal"};

Bool TIDY_CALL ReportFilter(TidyDoc Doc, TidyReportLevel Level, uint Line, uint Column, ctmbstr Message) {
    auto* report = static_cast<std::string*>(tidyGetAppData(Doc));
    const auto level = static_cast<std::size_t>(Level) - static_cast<std::size_t>(TidyInfo);
    if (report)
        *report += Format("%u:%u%s%s\r\n", Line, Column, level < 7 ? KLevelNames[level] : "",
                          Message ? Message : "");
    return no;  // nothing printed
}

std::int32_t Clamped(std::int32_t Value, std::int32_t Count, std::int32_t Default) {
    return Value >= 0 && Value < Count ? Value : Default;
}

std::int32_t OrdAt(const TKEnumPin* Pin, std::int32_t Slice, std::int32_t Default) {
    return Pin->SliceCount > 0 ? Pin->GetOrd(Slice) : Default;
}

}  // namespace

std::string TidyEncodingName(std::int32_t Encoding) {
    return KEncodingNames[Clamped(Encoding, KEncodingCount, 1)];
}

void TKHTMLTidyNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Tidies loose HTML to proper (X)HTML or XML");
}

TKHTMLTidyNode::TKHTMLTidyNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "HTML Input", TKPinMethod(), cmpdInput, StringTypeLib()->HTML);
    OutputTypePin = TKEnumPin::New(this, "Output Type", TKPinMethod(), cmpdInput, GEnumOutputAs);
    DoctypePin = TKEnumPin::New(this, "Doctype Mode", TKPinMethod(), cmpdInput, GEnumDoctype);
    InputEncodingPin = TKEnumPin::New(this, "Input Encoding Type", TKPinMethod(), cmpdInput, GEnumEncoding);
    OutputEncodingPin = TKEnumPin::New(this, "Output Encoding Type", TKPinMethod(), cmpdInput, GEnumEncoding);
    CleanPin = TKDiffValuePin::New(this, "Clean up", TKPinMethod(), cmpdInput, GValueBoolean);
    PrettyPin = TKDiffValuePin::New(this, "Pretty Print", TKPinMethod(), cmpdInput, GValueBoolean);
    const TKPinMethod output = ZK_PIN_METHOD(this, TKHTMLTidyNode, EvaluateOutputs);
    OutputPin = TKStringPin::New(this, "Output", output, cmpdOutput, StringTypeLib()->HTML);
    MessagePin = TKStringPin::New(this, "Message", output, cmpdOutput, StringTypeLib()->Multiline);
}

std::string TKHTMLTidyNode::Clean(const std::string& Html, std::int32_t OutputAs, std::int32_t Doctype,
                                  std::int32_t InputEncoding, std::int32_t OutputEncoding, bool CleanUp,
                                  bool Pretty, std::string& Report) {
    Report.clear();
    TidyDoc doc = tidyCreate();
    tidySetAppData(doc, &Report);
    tidyOptSetBool(doc, TidyMark, no);
    tidyOptSetBool(doc, TidyForceOutput, yes);
    tidyOptSetBool(doc, TidyNumEntities, yes);
    tidySetReportFilter(doc, &ReportFilter);
    switch (OutputAs) {
        case KOutHTML:
            tidyOptSetBool(doc, TidyHtmlOut, yes);
            break;
        case KOutXML:
            tidyOptSetBool(doc, TidyXmlDecl, yes);
            tidyOptSetBool(doc, TidyXmlOut, yes);
            tidyOptSetBool(doc, TidyXmlTags, yes);
            break;
        case KOutXMLNoHeader:
            tidyOptSetBool(doc, TidyXmlOut, yes);
            tidyOptSetBool(doc, TidyXmlTags, yes);
            break;
        default:
            tidyOptSetBool(doc, TidyXmlDecl, yes);
            tidyOptSetBool(doc, TidyXhtmlOut, yes);
            break;
    }
    static const char* const doctypes[] = {"auto", "omit", "strict", "loose"};
    tidyOptSetValue(doc, TidyDoctype, doctypes[Clamped(Doctype, 4, 0)]);
    tidyOptSetValue(doc, TidyInCharEncoding, KTidyEncodings[Clamped(InputEncoding, KEncodingCount, 1)]);
    tidyOptSetValue(doc, TidyOutCharEncoding, KTidyEncodings[Clamped(OutputEncoding, KEncodingCount, 1)]);
    tidyOptSetBool(doc, TidyMakeClean, CleanUp ? yes : no);
    if (Pretty) {
        tidyOptSetInt(doc, TidyWrapLen, 0);
        tidyOptSetInt(doc, TidyIndentContent, TidyYesState);
        tidyOptSetInt(doc, TidyIndentSpaces, 5);
        tidyOptSetBool(doc, TidyIndentCdata, yes);
    }

    // The declaration names the encoding the output is written in.
    const std::string name = TidyEncodingName(OutputEncoding);
    std::string text = Html;
    const std::size_t decl = text.find("<?xml");
    if (decl != std::string::npos) {
        const std::size_t attribute = text.find("encoding=\"", decl);
        if (attribute != std::string::npos && !name.empty()) {
            const std::size_t start = attribute + 10;
            const std::size_t end = text.find('"', start);
            text.replace(start, end == std::string::npos ? std::string::npos : end - start, name);
        }
    } else if (OutputAs == KOutXHTML && !name.empty()) {
        text = "<?xml version=\"1.0\" encoding=\"" + name + "\"?>\r\n" + text;
    }

    std::string result;
    if (tidyParseString(doc, text.c_str()) >= 0) {
        tidyCleanAndRepair(doc);
        TidyBuffer buffer;
        tidyBufInit(&buffer);
        if (tidySaveBuffer(doc, &buffer) >= 0 && buffer.bp)
            result.assign(reinterpret_cast<const char*>(buffer.bp), buffer.size);
        tidyBufFree(&buffer);
    }
    tidyRelease(doc);
    if (result.size() <= 2 && !result.empty() && (result[0] == '\r' || result[0] == '\n')) result.clear();
    if (OutputAs == KOutXMLNoHeader) {
        const std::size_t header = result.find("<?xml");
        if (header != std::string::npos) {
            const std::size_t end = result.find("?>", header);
            result.erase(0, end == std::string::npos ? std::string::npos : end + 2);
        }
        const std::size_t doctype = result.find("<!DOCTYPE");
        if (doctype != std::string::npos) {
            const std::size_t end = result.find('>', doctype);
            result.erase(0, end == std::string::npos ? std::string::npos : end + 1);
        }
        result = TrimBlanks(result);
    }
    return result;
}

void TKHTMLTidyNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    bool changed = false;
    for (std::int32_t i = 0; i < Inputs.Count(); ++i) changed = changed || Inputs.Get(i)->Changed;
    if (changed) {
        const std::int32_t count = OutputPin->GetSliceCount();
        MessagePin->GetSliceCount();
        for (std::int32_t i = 0; i < count; ++i) {
            std::string report;
            const std::string output =
                Clean(InputPin->GetString(i), OrdAt(OutputTypePin, i, KOutXHTML), OrdAt(DoctypePin, i, 0),
                      OrdAt(InputEncodingPin, i, 1), OrdAt(OutputEncodingPin, i, 1),
                      CleanPin->SliceCount > 0 && CleanPin->GetBoolean(i),
                      PrettyPin->SliceCount > 0 && PrettyPin->GetBoolean(i), report);
            OutputPin->SetString(i, output);
            MessagePin->SetString(i, report);
        }
    }
    OutputPin->CallRangeUpdated(From, To, changed);
    MessagePin->CallRangeUpdated(From, To, changed);
}

}  // namespace zarn
