// zarn-tidy: runs libtidy for the Tidy (XML) node in a process of its own
// (see TidyProtocol.h). Reads every request from the standard input, answers
// each on the standard output as soon as it is done, and exits. Its memory
// and processor time are limited, so that a runaway input ends here, not in
// the program.
#include <sys/resource.h>
#include <unistd.h>

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "nodes/xml/TidyProtocol.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZARN_TIDY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARN_TIDY_ASAN 1
#endif
#endif

#if defined(ZARN_TIDY_ASAN)
// The address space limit below would stop the sanitizer's own mappings;
// under it, the resident size is bounded instead.
extern "C" const char* __asan_default_options() { return "hard_rss_limit_mb=1024"; }
#endif

namespace zarn {
namespace {

constexpr rlim_t KAddressSpace = rlim_t(1) << 30;
constexpr rlim_t KCpuSeconds = 20;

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

bool WriteAll(const std::string& Data) {
    std::size_t done = 0;
    while (done < Data.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, Data.data() + done, Data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void Limit(int Resource, rlim_t Value) {
    rlimit limit{Value, Value};
    setrlimit(Resource, &limit);
}

}  // namespace
}  // namespace zarn

int main() {
    using namespace zarn;
#if !defined(ZARN_TIDY_ASAN)
    Limit(RLIMIT_AS, KAddressSpace);
#endif
    Limit(RLIMIT_CPU, KCpuSeconds);
    Limit(RLIMIT_CORE, 0);

    std::string input;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        input.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<TKTidyRequest> requests;
    if (!DecodeTidyRequests(input, requests)) {
        std::fprintf(stderr, "zarn-tidy: the request could not be read\n");
        return 3;
    }
    input.clear();
    for (const TKTidyRequest& request : requests)
        if (!WriteAll(EncodeTidyResult(Clean(request)))) return 4;
    return 0;
}
