// Safe use of libxml2 and libxslt: parse options without network access and
// without entity substitution, an entity loader that reads only local files
// below a folder allowed for the current call, DTD validation against a DTD
// parsed on its own, XSLT under security preferences, and the first error of
// a call collected instead of printed.
#pragma once

#include <libxml/tree.h>
#include <libxslt/xsltInternals.h>

#include <cstddef>
#include <memory>
#include <string>

namespace zarn {

// Added to every parse: no network, no error printing.
extern const int KXmlSafeOptions;

// What one call may cost. A transformation stops after KXsltMaxSteps
// instructions, KXPathMaxSteps XPath steps, templates nested KXsltMaxDepth
// deep or KXsltMaxVariables live variables; a query stops after
// KXPathMaxSteps steps; a document whose entity references bring in more than
// KMaxEntityText bytes of text is refused (nested entities that each repeat
// the last grow exponentially while the document stays small).
constexpr unsigned long KXsltMaxSteps = 100000;
constexpr unsigned long KXPathMaxSteps = 1000000;
constexpr int KXsltMaxDepth = 1000;
constexpr int KXsltMaxVariables = 10000;
constexpr std::size_t KMaxEntityText = 8u << 20;

// The bytes of text the entity references in Doc expand to (each reference
// counted, nested ones expanded), counted up to a little beyond Cap.
std::size_t EntityTextSize(xmlDoc* Doc, std::size_t Cap);
// Empty when Doc is within KMaxEntityText, else the "stopped: ..." reason.
std::string CheckEntityText(xmlDoc* Doc);

struct TKXmlError {
    int Code = 0;
    int Line = 0;
    int Column = 0;
    std::string Reason;
};

// Collects the errors libxml2 and libxslt report while it lives (nested
// captures stack).
class TKXmlErrorCapture {
public:
    TKXmlErrorCapture();
    ~TKXmlErrorCapture();
    TKXmlErrorCapture(const TKXmlErrorCapture&) = delete;
    TKXmlErrorCapture& operator=(const TKXmlErrorCapture&) = delete;
    // The first error reported (Code 0: none).
    TKXmlError First() const;
    std::string All() const;

private:
    TKXmlErrorCapture* FOuter;
};

// Installs the entity loader and silences the libraries' own error printing.
void InstallXmlSafety();

// Whether Path may be read as a DTD: no address (a scheme such as "http:" or
// "file:"), no device or process tree. Canonical is the canonical local path.
bool AcceptDtdPath(const std::string& Path, std::string& Canonical);

// Validates Doc against the DTD in the file Path (text in memory's code page);
// the DTD may read further local files from its own folder only.
TKXmlError ValidateAgainstDtdFile(xmlDoc* Doc, const std::string& Path);

// A stylesheet compiled from its document, for any number of transformations.
// Stylesheets never write files, create folders or use the network; they read
// files only when ReadFiles. The work of a transformation is bounded
// (KXsltMaxSteps ...); one cut off there fails with a Message starting
// "stopped: ".
class TKXsltSheet {
public:
    // Compiles Style (taken over); a stylesheet that does not compile fails
    // every Transform with "XSL Error: " and the library's errors.
    explicit TKXsltSheet(xmlDoc* Style);
    // Transforms Doc into Output; false with Message on failure.
    bool Transform(xmlDoc* Doc, bool ReadFiles, std::string& Output, std::string& Message) const;

private:
    struct Free {
        void operator()(xsltStylesheet* Sheet) const;
    };
    std::unique_ptr<xsltStylesheet, Free> FSheet;
    std::string FCompileText;
};

}  // namespace zarn
