#include "nodes/xml/XmlSafety.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/StringUtils.h"

namespace zarn {

const int KXmlSafeOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

namespace {

thread_local TKXmlErrorCapture* GCapture = nullptr;
thread_local std::vector<TKXmlError>* GErrors = nullptr;
// The folder below which the entity loader reads files (empty: none).
thread_local std::string GAllowedFolder;

void StructuredError(void*, xmlErrorPtr Error) {
    if (!GErrors || !Error) return;
    TKXmlError e;
    e.Code = Error->code;
    e.Line = Error->line;
    e.Column = Error->int2;
    e.Reason = Error->message ? TrimBlanks(Utf8ToAnsi(Error->message)) : std::string();
    GErrors->push_back(std::move(e));
}

void GenericError(void*, const char* Format, ...) {
    if (!GErrors) return;
    char buffer[1024];
    va_list args;
    va_start(args, Format);
    std::vsnprintf(buffer, sizeof buffer, Format, args);
    va_end(args);
    const std::string text = TrimBlanks(Utf8ToAnsi(buffer));
    if (text.empty()) return;
    if (!GErrors->empty() && GErrors->back().Code == -1)
        GErrors->back().Reason += " " + text;
    else
        GErrors->push_back({-1, 0, 0, text});
}

bool IsUnder(const std::filesystem::path& Path, const std::string& Folder) {
    const std::string p = Path.string();
    return !Folder.empty() && p.size() > Folder.size() && p.compare(0, Folder.size(), Folder) == 0 &&
           p[Folder.size()] == '/';
}

// The input of a file the loader took: its bytes read whole through one
// descriptor (ReadWholeFile), named as the file so that what it refers to
// is found beside it. Handed its name, the library opened the file again
// itself: a FIFO that took the name after the look at it held that open,
// and the frame with it, for good.
xmlParserInputPtr InputFromFile(xmlParserCtxtPtr Ctxt, const std::string& Canonical) {
    std::string content, reason;
    // Canonical is spelled as the file system spells it; the read takes a name in memory.
    if (ReadWholeFile(FileSystemName(std::filesystem::path(Canonical)), content, reason) !=
        TKFileReadOutcome::froRead) {
        if (GErrors) GErrors->push_back({XML_IO_LOAD_ERROR, 0, 0, Format("cannot read \"%s\": %s", Canonical, reason)});
        return nullptr;
    }
    xmlParserInputBufferPtr buffer =
        xmlParserInputBufferCreateMem(content.data(), int(content.size()), XML_CHAR_ENCODING_NONE);
    if (!buffer) return nullptr;
    xmlParserInputPtr input = xmlNewIOInputStream(Ctxt, buffer, XML_CHAR_ENCODING_NONE);
    if (!input) {
        xmlFreeParserInputBuffer(buffer);
        return nullptr;
    }
    input->filename = reinterpret_cast<char*>(xmlCanonicPath(reinterpret_cast<const xmlChar*>(Canonical.c_str())));
    char* directory = xmlParserGetDirectory(Canonical.c_str());
    input->directory = directory;
    if (Ctxt && !Ctxt->directory && directory)
        Ctxt->directory = reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(directory)));
    return input;
}

// Reads local files below the allowed folder; refuses every address and
// everything else.
xmlParserInputPtr EntityLoader(const char* URL, const char*, xmlParserCtxtPtr Ctxt) {
    std::string canonical;
    if (URL && !GAllowedFolder.empty() && AcceptDtdPath(URL, canonical) && IsUnder(canonical, GAllowedFolder))
        return InputFromFile(Ctxt, canonical);
    if (GErrors) GErrors->push_back({XML_IO_LOAD_ERROR, 0, 0, Format("refused to load \"%s\"", URL ? URL : "")});
    return nullptr;
}

std::vector<std::vector<TKXmlError>*> GErrorStack;

}  // namespace

TKXmlErrorCapture::TKXmlErrorCapture() : FOuter(GCapture) {
    GCapture = this;
    GErrorStack.push_back(GErrors);
    GErrors = new std::vector<TKXmlError>();
}

TKXmlErrorCapture::~TKXmlErrorCapture() {
    delete GErrors;
    GErrors = GErrorStack.back();
    GErrorStack.pop_back();
    GCapture = FOuter;
}

TKXmlError TKXmlErrorCapture::First() const {
    if (GErrors)
        for (const TKXmlError& e : *GErrors)
            if (e.Code != 0) return e.Code == -1 ? TKXmlError{1, e.Line, e.Column, e.Reason} : e;
    return {};
}

std::string TKXmlErrorCapture::All() const {
    std::string text;
    if (GErrors)
        for (const TKXmlError& e : *GErrors) text += e.Reason + "\r\n";
    return text;
}

void InstallXmlSafety() {
    xmlInitParser();
    xmlSetExternalEntityLoader(&EntityLoader);
    xmlSetStructuredErrorFunc(nullptr, &StructuredError);
    xmlSetGenericErrorFunc(nullptr, &GenericError);
    xsltSetGenericErrorFunc(nullptr, &GenericError);
}

bool AcceptDtdPath(const std::string& Path, std::string& Canonical) {
    if (Path.empty()) return false;
    // An address: a scheme before "://" or "file:".
    const std::size_t colon = Path.find(':');
    if (colon != std::string::npos && colon > 1) return false;
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::weakly_canonical(FileSystemPath(Path), ec);
    if (ec) return false;
    for (const char* tree : {"/dev", "/proc", "/sys"})
        if (IsUnder(path, tree) || path == tree) return false;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    Canonical = path.string();
    return true;
}

TKXmlError ValidateAgainstDtdFile(xmlDoc* Doc, const std::string& Path) {
    TKXmlErrorCapture capture;
    std::string canonical;
    if (!AcceptDtdPath(Path, canonical)) return {XML_IO_LOAD_ERROR, 0, 0, Format("cannot use the DTD \"%s\"", Path)};
    const std::string saved = GAllowedFolder;
    GAllowedFolder = std::filesystem::path(canonical).parent_path().string();
    xmlDtdPtr dtd = xmlParseDTD(nullptr, reinterpret_cast<const xmlChar*>(canonical.c_str()));
    GAllowedFolder = saved;
    if (!dtd) {
        TKXmlError error = capture.First();
        if (error.Code == 0) error = {XML_IO_LOAD_ERROR, 0, 0, "the DTD could not be read"};
        return error;
    }
    xmlValidCtxtPtr vctxt = xmlNewValidCtxt();
    vctxt->error = nullptr;
    vctxt->warning = nullptr;
    const int valid = xmlValidateDtd(vctxt, Doc, dtd);
    xmlFreeValidCtxt(vctxt);
    xmlFreeDtd(dtd);
    if (valid) return {};
    TKXmlError error = capture.First();
    if (error.Code == 0) error = {XML_DTD_UNKNOWN_ELEM, 0, 0, "the document is not valid"};
    return error;
}

namespace {

// Counts the text below Node (and its siblings after it when Siblings), with
// the entities met on the way expanded once each and remembered.
class TKEntityCounter {
public:
    explicit TKEntityCounter(std::size_t Cap) : FCap(Cap) {}
    std::size_t Count(xmlNode* Node, bool InEntity) {
        std::size_t total = 0;
        for (xmlNode* n = Node; n && total <= FCap; n = n->next) {
            switch (n->type) {
                case XML_TEXT_NODE:
                case XML_CDATA_SECTION_NODE:
                    if (InEntity && n->content) total += xmlStrlen(n->content);
                    break;
                case XML_ENTITY_REF_NODE:
                    total += Entity(reinterpret_cast<xmlEntity*>(n->children));
                    break;
                case XML_ELEMENT_NODE:
                    total += Count(reinterpret_cast<xmlNode*>(n->properties), InEntity);
                    total += Count(n->children, InEntity);
                    break;
                case XML_ATTRIBUTE_NODE:
                    total += Count(n->children, InEntity);
                    break;
                default:
                    break;
            }
        }
        return total;
    }

private:
    std::size_t Entity(xmlEntity* Ent) {
        if (!Ent || Ent->type != XML_ENTITY_DECL) return 0;
        const auto found = FSizes.find(Ent);
        if (found != FSizes.end()) return found->second;
        // A reference loop counts as the cap (the parser refuses those anyway).
        FSizes[Ent] = FCap + 1;
        const std::size_t size = Count(Ent->children, true);
        FSizes[Ent] = size;
        return size;
    }

    std::size_t FCap;
    std::unordered_map<xmlEntity*, std::size_t> FSizes;
};

}  // namespace

std::size_t EntityTextSize(xmlDoc* Doc, std::size_t Cap) {
    if (!Doc) return 0;
    TKEntityCounter counter(Cap);
    return counter.Count(Doc->children, false);
}

std::string CheckEntityText(xmlDoc* Doc) {
    if (EntityTextSize(Doc, KMaxEntityText) <= KMaxEntityText) return std::string();
    return Format("stopped: the document's entities expand to more than %d MB of text",
                  static_cast<int>(KMaxEntityText >> 20));
}

namespace {

// Why a transformation stopped early, or empty.
std::string StopReason(xsltTransformContextPtr Ctxt, const std::string& Errors) {
    if (Ctxt->opLimit != 0 && Ctxt->opCount >= Ctxt->opLimit)
        return Format("stopped: the transformation took more than %d steps", static_cast<int>(KXsltMaxSteps));
    if (Ctxt->xpathCtxt && Ctxt->xpathCtxt->opLimit != 0 && Ctxt->xpathCtxt->opCount >= Ctxt->xpathCtxt->opLimit)
        return Format("stopped: the expressions of the transformation took more than %d steps",
                      static_cast<int>(KXPathMaxSteps));
    if (Errors.find("infinite template recursion") != std::string::npos)
        return Format("stopped: templates nested more than %d deep", KXsltMaxDepth);
    if (Errors.find("variables") != std::string::npos && Errors.find("recursion") != std::string::npos)
        return Format("stopped: more than %d variables at once", KXsltMaxVariables);
    return std::string();
}

}  // namespace

void TKXsltSheet::Free::operator()(xsltStylesheet* Sheet) const { xsltFreeStylesheet(Sheet); }

TKXsltSheet::TKXsltSheet(xmlDoc* Style) {
    TKXmlErrorCapture capture;
    FSheet.reset(xsltParseStylesheetDoc(Style));
    // What the library said while compiling: the whole failure, or warnings
    // that a failed transformation reports before its own errors.
    FCompileText = capture.All();
    if (!FSheet) xmlFreeDoc(Style);
}

bool TKXsltSheet::Transform(xmlDoc* Doc, bool ReadFiles, std::string& Output, std::string& Message) const {
    if (!FSheet) {
        Message = "XSL Error: " + FCompileText;
        return false;
    }
    xsltStylesheet* const sheet = FSheet.get();
    TKXmlErrorCapture capture;
    xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    if (!ReadFiles) xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_FILE, xsltSecurityForbid);
    xsltTransformContextPtr tctxt = xsltNewTransformContext(sheet, Doc);
    bool ok = false;
    if (tctxt) {
        xsltSetCtxtSecurityPrefs(prefs, tctxt);
        tctxt->maxTemplateDepth = KXsltMaxDepth;
        tctxt->maxTemplateVars = KXsltMaxVariables;
        tctxt->opLimit = KXsltMaxSteps;
        if (tctxt->xpathCtxt) {
            tctxt->xpathCtxt->opLimit = KXPathMaxSteps;
            tctxt->xpathCtxt->opCount = 0;
        }
        xmlDocPtr result = xsltApplyStylesheetUser(sheet, Doc, nullptr, nullptr, nullptr, tctxt);
        if (result && tctxt->state == XSLT_STATE_OK) {
            xmlChar* text = nullptr;
            int length = 0;
            if (xsltSaveResultToString(&text, &length, result, sheet) == 0) {
                Output.assign(text ? reinterpret_cast<const char*>(text) : "", text ? static_cast<std::size_t>(length) : 0);
                ok = true;
            }
            xmlFree(text);
        }
        if (result) xmlFreeDoc(result);
        if (!ok) {
            const std::string reason = StopReason(tctxt, capture.All());
            if (!reason.empty()) Message = reason + "\r\n";
        }
        xsltFreeTransformContext(tctxt);
    }
    xsltFreeSecurityPrefs(prefs);
    if (!ok) Message += "XSL Error: " + FCompileText + capture.All();
    return ok;
}

}  // namespace zarn
