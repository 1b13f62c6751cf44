// zarn-tidy: runs libtidy for the Tidy (XML) node in a helper process (see
// TidyProtocol.h and utils/HelperProcess.h): each run of the node is a
// session of a worker with its memory and processor time limited, so that a
// runaway input ends there, not in the program.
#include <unistd.h>

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "nodes/xml/TidyProtocol.h"
#include "utils/HelperProcess.h"

namespace zarn {
namespace {

enum : std::int32_t { KOutHTML = 0, KOutXHTML = 1, KOutXML = 2, KOutXMLNoHeader = 3 };

const char* const KLevelNames[] = {"Info",  "Warning",      "Configuration", "Accessibility",
                                   "Error", "Bad Document", "Fatal"};

Bool TIDY_CALL ReportFilter(TidyDoc Doc, TidyReportLevel Level, uint Line, uint Column, ctmbstr Message) {
    auto* report = static_cast<std::string*>(tidyGetAppData(Doc));
    const auto level = static_cast<std::size_t>(Level) - static_cast<std::size_t>(TidyInfo);
    if (report) {
        char position[32];
        std::snprintf(position, sizeof position, "%u:%u", Line, Column);
        *report += position;
        *report += level < 7 ? KLevelNames[level] : "";
        *report += Message ? Message : "";
        *report += "\r\n";
    }
    return no;  // nothing printed
}

std::string TrimBlanks(const std::string& Text) {
    std::size_t from = 0, to = Text.size();
    while (from < to && static_cast<unsigned char>(Text[from]) <= ' ') ++from;
    while (to > from && static_cast<unsigned char>(Text[to - 1]) <= ' ') --to;
    return Text.substr(from, to - from);
}

TKTidyResult Clean(const TKTidyRequest& R) {
    TKTidyResult result;
    TidyDoc doc = tidyCreate();
    tidySetAppData(doc, &result.Report);
    tidyOptSetBool(doc, TidyMark, no);
    tidyOptSetBool(doc, TidyForceOutput, yes);
    tidyOptSetBool(doc, TidyNumEntities, yes);
    tidySetReportFilter(doc, &ReportFilter);
    switch (R.OutputAs) {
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
    tidyOptSetValue(doc, TidyDoctype, doctypes[TidyClamped(R.Doctype, 4, 0)]);
    tidyOptSetValue(doc, TidyInCharEncoding, TidyLibEncoding(R.InputEncoding));
    tidyOptSetValue(doc, TidyOutCharEncoding, TidyLibEncoding(R.OutputEncoding));
    tidyOptSetBool(doc, TidyMakeClean, R.CleanUp ? yes : no);
    if (R.Pretty) {
        tidyOptSetInt(doc, TidyWrapLen, 0);
        tidyOptSetInt(doc, TidyIndentContent, TidyYesState);
        tidyOptSetInt(doc, TidyIndentSpaces, 5);
        tidyOptSetBool(doc, TidyIndentCdata, yes);
    }

    // The declaration names the encoding the output is written in.
    const std::string name = TidyEncodingName(R.OutputEncoding);
    std::string text = R.Html;
    const std::size_t decl = text.find("<?xml");
    if (decl != std::string::npos) {
        const std::size_t attribute = text.find("encoding=\"", decl);
        if (attribute != std::string::npos && !name.empty()) {
            const std::size_t start = attribute + 10;
            const std::size_t end = text.find('"', start);
            text.replace(start, end == std::string::npos ? std::string::npos : end - start, name);
        }
    } else if (R.OutputAs == KOutXHTML && !name.empty()) {
        text = "<?xml version=\"1.0\" encoding=\"" + name + "\"?>\r\n" + text;
    }

    std::string& out = result.Output;
    if (tidyParseString(doc, text.c_str()) >= 0) {
        tidyCleanAndRepair(doc);
        TidyBuffer buffer;
        tidyBufInit(&buffer);
        if (tidySaveBuffer(doc, &buffer) >= 0 && buffer.bp)
            out.assign(reinterpret_cast<const char*>(buffer.bp), buffer.size);
        tidyBufFree(&buffer);
    }
    tidyRelease(doc);
    if (out.size() <= 2 && !out.empty() && (out[0] == '\r' || out[0] == '\n')) out.clear();
    if (R.OutputAs == KOutXMLNoHeader) {
        const std::size_t header = out.find("<?xml");
        if (header != std::string::npos) {
            const std::size_t end = out.find("?>", header);
            out.erase(0, end == std::string::npos ? std::string::npos : end + 2);
        }
        const std::size_t doctype = out.find("<!DOCTYPE");
        if (doctype != std::string::npos) {
            const std::size_t end = out.find('>', doctype);
            out.erase(0, end == std::string::npos ? std::string::npos : end + 1);
        }
        out = TrimBlanks(out);
    }
    return result;
}

[[noreturn]] void Unreadable() {
    std::fprintf(stderr, "zarn-tidy: the request could not be read\n");
    std::fflush(stderr);
    ::_exit(3);
}

void Handle(TKHelperMessage& Request, TKHelperMessage& Reply) {
    TKHelperReader r(Request.Text);
    const std::uint32_t op = r.U32();
    TKHelperWriter w;
    if (op == KTidyErrorOutput) {
        // libtidy's own messages (its panic exit's among them) go where the
        // program reads them after the worker ended.
        if (!r.AtEnd() || !Request.Fd.Valid() || ::dup2(Request.Fd.Get(), STDERR_FILENO) < 0) Unreadable();
        w.U32(1);
    } else if (op == KTidyClean) {
        std::string encoded;
        std::vector<TKTidyRequest> requests;
        if (!TakeHelperText(r, Request.Fd, KTidyMostText, encoded) || !r.AtEnd() ||
            !DecodeTidyRequests(encoded, requests) || requests.size() != 1)
            Unreadable();
        encoded.clear();
        w.U32(1);
        if (!PutHelperText(w, Reply.Fd, EncodeTidyResult(Clean(requests.front())))) throw std::bad_alloc();
    } else {
        Unreadable();
    }
    Reply.Text = std::move(w.Text);
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
    return zarn::RunHelperServer(
        argc, argv,
        [] {
            // libtidy builds its tables on its first document: once, in the server.
            TidyDoc doc = tidyCreate();
            tidyRelease(doc);
        },
        zarn::Handle);
}
