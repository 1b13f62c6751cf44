#include "nodes/xml/Tidy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/xml/SliceGroups.h"
#include "utils/Format.h"
#include "utils/HelperProcess.h"
#include "utils/StringUtils.h"

namespace zarn {

TKEnumSubType* GEnumOutputAs = nullptr;
TKEnumSubType* GEnumDoctype = nullptr;
TKEnumSubType* GEnumEncoding = nullptr;

namespace {

constexpr std::int32_t KOutXHTML = 1;

std::int32_t OrdAt(const TKEnumPin* Pin, std::int32_t Slice, std::int32_t Default) {
    return Pin->SliceCount > 0 ? Pin->GetOrd(Slice) : Default;
}

// One run of the helper: the results it finished, and why it ended early.
struct TKHelperRun {
    std::vector<TKTidyResult> Results;
    std::string Failure;
};

// The first lines of the helper's error text, joined (at most 200 bytes).
std::string ErrorLines(const std::string& Text) {
    std::string joined;
    std::size_t from = 0;
    while (from < Text.size() && joined.size() < 200) {
        std::size_t end = Text.find('\n', from);
        if (end == std::string::npos) end = Text.size();
        const std::string line = TrimBlanks(Text.substr(from, end - from));
        if (!line.empty()) joined += (joined.empty() ? "" : " ") + line;
        from = end + 1;
    }
    return joined.substr(0, 200);
}

// Why a session's worker stopped: how it ended, after the first lines of
// what it wrote on its standard error (Errors, a memfd).
std::string EndText(const TKHelperSession& Session, const TKHelperFd& Errors) {
    std::string text;
    const int status = Session.EndStatus();
    if (Session.TimedOut())
        text = Format("it took longer than %d s", KTidyHelperMilliseconds / 1000);
    else if (status < 0)
        text = "the helper ended";
    else if (WIFSIGNALED(status))
        text = Format("the helper ended with signal %d (the input may be nested too deeply)", WTERMSIG(status));
    else if (WIFEXITED(status))
        text = Format("the helper ended with exit code %d", WEXITSTATUS(status));
    else
        text = "the helper ended";
    // The error text is only read for its first lines.
    std::string errors(4096, '\0');
    const ssize_t n = Errors.Valid() ? ::pread(Errors.Get(), errors.data(), errors.size(), 0) : -1;
    errors.resize(n > 0 ? std::size_t(n) : 0);
    const std::string line = ErrorLines(errors);
    return line.empty() ? text : line + " (" + text + ")";
}

// The helper's server for each helper path (tests name their own), kept for
// the program's life.
TKHelperService& TidyService(const std::string& Path) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<TKHelperService>> services;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<TKHelperService>& service = services[Path];
    if (!service) service = std::make_unique<TKHelperService>(Path, "the Tidy helper");
    return *service;
}

// What one run of the helper may cost: the memory and processor time its
// process always had, and the wall time of one input.
TKHelperLimits TidyLimits() {
    TKHelperLimits limits;
    limits.MemoryBytes = std::uint64_t(1) << 30;
    limits.CpuSeconds = 20;
    limits.CallSeconds = std::uint32_t(KTidyHelperMilliseconds / 1000);
    return limits;
}

// Runs Requests in one worker, in order, until the first it does not finish.
TKHelperRun RunHelper(const std::string& Path, const std::vector<TKTidyRequest>& Requests) {
    TKHelperRun run;
    // A helper that is not there is named as such (the server would only say
    // that it did not start).
    if (::access(Path.c_str(), X_OK) != 0) {
        run.Failure = Format("TidyLib is not available: the helper \"%s\" could not be started (%s)", Path,
                             std::generic_category().message(errno));
        return run;
    }
    std::string why;
    std::unique_ptr<TKHelperSession> session = TidyService(Path).Open(TidyLimits(), why);
    if (!session) {
        run.Failure = "TidyLib is not available: " + why;
        return run;
    }
    // libtidy's own error text (its panic exit's) is read from here once the worker ended.
    TKHelperFd errors(::memfd_create("zarn-tidy-errors", MFD_CLOEXEC));
    {
        TKHelperWriter w;
        w.U32(KTidyErrorOutput);
        TKHelperMessage request, reply;
        request.Text = std::move(w.Text);
        request.Fd.Reset(errors.Valid() ? ::fcntl(errors.Get(), F_DUPFD_CLOEXEC, 0) : -1);
        if (!request.Fd.Valid()) {
            run.Failure = Format("no memory for the helper's messages (%s)", std::generic_category().message(errno));
            return run;
        }
        if (!session->Call(request, reply, why)) {
            run.Failure = EndText(*session, errors);
            return run;
        }
    }
    for (const TKTidyRequest& r : Requests) {
        TKHelperWriter w;
        w.U32(KTidyClean);
        TKHelperMessage request, reply;
        // An input longer than a message goes in a memfd of its own.
        if (!PutHelperText(w, request.Fd, EncodeTidyRequests({r}))) {
            run.Failure = "no memory for the input";
            return run;
        }
        request.Text = std::move(w.Text);
        if (!session->Call(request, reply, why)) {
            run.Failure = EndText(*session, errors);
            return run;
        }
        TKHelperReader answer(reply.Text);
        std::string encoded;
        std::vector<TKTidyResult> results;
        if (answer.U32() != 1 || !TakeHelperText(answer, reply.Fd, KTidyMostText, encoded) || !answer.AtEnd() ||
            DecodeTidyResults(encoded, results) != encoded.size() || results.size() != 1) {
            run.Failure = "the helper answered something unreadable";
            return run;
        }
        run.Results.push_back(std::move(results.front()));
    }
    return run;
}

bool IsNameChar(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' || C == ':' ||
           C == '_' || C == '.';
}

// Elements that never hold others, and those whose end tag may be left out.
bool OpensNoLevel(const std::string& Name) {
    static const char* const names[] = {"area",     "base",   "br",     "col",   "embed", "hr",    "img",
                                        "input",    "link",   "meta",   "param", "source", "track", "wbr",
                                        "p",        "li",     "dt",     "dd",    "tr",    "td",    "th",
                                        "option",   "optgroup", "thead", "tbody", "tfoot", "colgroup", "rt",
                                        "rp",       "html",   "head",   "body",  "basefont", "frame", "isindex",
                                        "keygen",   "command"};
    for (const char* n : names)
        if (Name == n) return true;
    return false;
}

}  // namespace

std::int32_t HtmlNestingDepth(std::string_view Html) {
    std::int32_t depth = 0, deepest = 0;
    std::size_t i = 0;
    while ((i = Html.find('<', i)) != std::string_view::npos) {
        ++i;
        const bool closing = i < Html.size() && Html[i] == '/';
        if (closing) ++i;
        const std::size_t start = i;
        while (i < Html.size() && IsNameChar(Html[i])) ++i;
        if (i == start) continue;  // "<!--", "<?", "< " and the like
        const std::string name = AnsiLowerCase(std::string(Html.substr(start, i - start)));
        if (closing) {
            if (!OpensNoLevel(name) && depth > 0) --depth;
            continue;
        }
        const std::size_t end = Html.find('>', i);
        const bool empty = end != std::string_view::npos && end > i && Html[end - 1] == '/';
        if (!empty && !OpensNoLevel(name)) deepest = std::max(deepest, ++depth);
    }
    return deepest;
}

std::string TidyHelperPath() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(KTidyHelperName) : (exe.parent_path() / KTidyHelperName).string();
}

std::vector<TKTidyResult> RunTidy(const std::vector<TKTidyRequest>& Requests, const std::string& HelperPath) {
    std::vector<TKTidyResult> results(Requests.size());
    std::vector<std::size_t> pending;  // the requests for the helper, by index
    std::vector<TKTidyRequest> rest;
    for (std::size_t i = 0; i < Requests.size(); ++i) {
        const std::int32_t depth = HtmlNestingDepth(Requests[i].Html);
        if (depth > KTidyMaxDepth) {
            results[i].Report =
                Format("Tidy refused: the input is nested %d deep, more than the %d levels it takes\r\n", depth,
                       KTidyMaxDepth);
            continue;
        }
        pending.push_back(i);
        rest.push_back(Requests[i]);
    }
    std::size_t done = 0;
    while (done < pending.size()) {
        TKHelperRun run = RunHelper(HelperPath, rest);
        for (TKTidyResult& r : run.Results) results[pending[done++]] = std::move(r);
        if (done >= pending.size()) break;
        // The request the helper was working on when it ended gets the
        // reason; the rest go to a new helper, unless there is none.
        results[pending[done++]].Report = "Tidy stopped: " + run.Failure + "\r\n";
        const bool missing = run.Results.empty() && run.Failure.starts_with("TidyLib is not available");
        for (; missing && done < pending.size(); ++done)
            results[pending[done]].Report = "Tidy stopped: " + run.Failure + "\r\n";
        rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(run.Results.size() + 1));
    }
    return results;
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

void TKHTMLTidyNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    bool changed = false;
    for (std::int32_t i = 0; i < Inputs.Count(); ++i) changed = changed || Inputs.Get(i)->Changed;
    if (changed) {
        const std::int32_t count = OutputPin->GetSliceCount();
        MessagePin->GetSliceCount();
        const auto settingsAt = [&](std::int32_t i) {
            return std::array<std::int32_t, 6>{OrdAt(OutputTypePin, i, KOutXHTML),
                                               OrdAt(DoctypePin, i, 0),
                                               OrdAt(InputEncodingPin, i, 1),
                                               OrdAt(OutputEncodingPin, i, 1),
                                               CleanPin->SliceCount > 0 && CleanPin->GetBoolean(i),
                                               PrettyPin->SliceCount > 0 && PrettyPin->GetBoolean(i)};
        };
        // The helper cleans each distinct input with its settings once.
        TKSliceGroups groups = GroupSlices(count, [&](std::int32_t i) -> std::optional<TKSliceKey> {
            TKSliceKey key;
            key.Texts[0] = &InputPin->GetString(i);
            key.Values = settingsAt(i);
            return key;
        });
        std::vector<TKSharedString> outputs, messages;
        if (!groups.Fit(this, KTidyRequestBytes)) {
            outputs.emplace_back();
            messages.emplace_back(groups.Refusal);
        } else {
            std::vector<TKTidyRequest> requests(static_cast<std::size_t>(groups.Count()));
            for (std::int32_t g = 0; g < groups.Count(); ++g) {
                const std::int32_t i = groups.First[static_cast<std::size_t>(g)];
                const std::array<std::int32_t, 6> settings = settingsAt(i);
                TKTidyRequest& r = requests[static_cast<std::size_t>(g)];
                r.Html = InputPin->GetString(i);
                r.OutputAs = settings[0];
                r.Doctype = settings[1];
                r.InputEncoding = settings[2];
                r.OutputEncoding = settings[3];
                r.CleanUp = settings[4] != 0;
                r.Pretty = settings[5] != 0;
            }
            std::vector<TKTidyResult> results = RunTidy(requests);
            for (TKTidyResult& r : results) {
                if (r.Report.starts_with("Tidy stopped: ")) LogWarning(TrimBlanks(r.Report));
                outputs.push_back(TKSharedString::Adopt(std::move(r.Output)));
                messages.push_back(TKSharedString::Adopt(std::move(r.Report)));
            }
        }
        WriteGroupResults(OutputPin, groups, outputs);
        WriteGroupResults(MessagePin, groups, messages);
    }
    OutputPin->CallRangeUpdated(From, To, changed);
    MessagePin->CallRangeUpdated(From, To, changed);
}

}  // namespace zarn
