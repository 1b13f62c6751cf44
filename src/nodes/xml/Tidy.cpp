#include "nodes/xml/Tidy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/Format.h"
#include "utils/StringUtils.h"
#include "utils/WinUtils.h"

extern char** environ;

namespace zarn {

TKEnumSubType* GEnumOutputAs = nullptr;
TKEnumSubType* GEnumDoctype = nullptr;
TKEnumSubType* GEnumEncoding = nullptr;

namespace {

constexpr std::int32_t KOutXHTML = 1;

std::int32_t OrdAt(const TKEnumPin* Pin, std::int32_t Slice, std::int32_t Default) {
    return Pin->SliceCount > 0 ? Pin->GetOrd(Slice) : Default;
}

// Closes a descriptor once.
struct TKFd {
    int Fd = -1;
    TKFd() = default;
    TKFd(const TKFd&) = delete;
    TKFd& operator=(const TKFd&) = delete;
    ~TKFd() { Close(); }
    void Close() {
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
    }
};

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

std::string EndText(int Status, bool TimedOut, const std::string& Errors) {
    std::string text;
    if (TimedOut)
        text = Format("it took longer than %d s", KTidyHelperMilliseconds / 1000);
    else if (WIFSIGNALED(Status))
        text = Format("the helper ended with signal %d (the input may be nested too deeply)", WTERMSIG(Status));
    else if (WIFEXITED(Status))
        text = Format("the helper ended with exit code %d", WEXITSTATUS(Status));
    else
        text = "the helper ended";
    const std::string line = ErrorLines(Errors);
    return line.empty() ? text : line + " (" + text + ")";
}

TKHelperRun RunHelper(const std::string& Path, const std::string& Input, std::size_t Expected) {
    TKHelperRun run;
    TKFd in[2], out[2], err[2];
    int pair[2];
    // The input travels on a socket: a helper that ends early then makes
    // send fail instead of raising SIGPIPE in the program.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        run.Failure = Format("no socket for the helper (%s)", std::generic_category().message(errno));
        return run;
    }
    in[0].Fd = pair[0];
    in[1].Fd = pair[1];
    if (::pipe2(pair, O_CLOEXEC) != 0) {
        run.Failure = "no pipe for the helper";
        return run;
    }
    out[0].Fd = pair[0];
    out[1].Fd = pair[1];
    if (::pipe2(pair, O_CLOEXEC) != 0) {
        run.Failure = "no pipe for the helper";
        return run;
    }
    err[0].Fd = pair[0];
    err[1].Fd = pair[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[1].Fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1].Fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1].Fd, STDERR_FILENO);
    std::string program = Path;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, Path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    in[1].Close();
    out[1].Close();
    err[1].Close();
    if (spawned != 0) {
        run.Failure = Format("TidyLib is not available: the helper \"%s\" could not be started (%s)", Path,
                             std::generic_category().message(spawned));
        return run;
    }
    for (TKFd* fd : {&in[0], &out[0], &err[0]}) ::fcntl(fd->Fd, F_SETFL, ::fcntl(fd->Fd, F_GETFL) | O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(KTidyHelperMilliseconds);
    std::size_t written = 0;
    std::string output, errors;
    std::size_t used = 0;
    bool timedOut = false;
    char buffer[65536];
    while (out[0].Fd >= 0 || err[0].Fd >= 0) {
        pollfd fds[3];
        nfds_t count = 0;
        if (in[0].Fd >= 0) fds[count++] = {in[0].Fd, POLLOUT, 0};
        if (out[0].Fd >= 0) fds[count++] = {out[0].Fd, POLLIN, 0};
        if (err[0].Fd >= 0) fds[count++] = {err[0].Fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        if (::poll(fds, count, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in[0].Fd) {
                const ssize_t n = ::send(in[0].Fd, Input.data() + written, Input.size() - written, MSG_NOSIGNAL);
                if (n > 0) written += static_cast<std::size_t>(n);
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == Input.size()) in[0].Close();
                continue;
            }
            TKFd& fd = fds[i].fd == out[0].Fd ? out[0] : err[0];
            const ssize_t n = ::read(fd.Fd, buffer, sizeof buffer);
            if (n > 0) {
                std::string& target = &fd == &out[0] ? output : errors;
                // The error text is only read for its first line.
                if (&fd == &out[0] || errors.size() < 4096) target.append(buffer, static_cast<std::size_t>(n));
                if (&fd == &out[0]) {
                    used += DecodeTidyResults(std::string_view(output).substr(used), run.Results);
                    if (used > (1u << 20)) {
                        output.erase(0, used);
                        used = 0;
                    }
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                fd.Close();
            }
        }
    }
    in[0].Close();
    int status = 0;
    // A helper that closed its output and goes on gets no more than the rest
    // of its time: the wait for its end once had no limit.
    if (!WaitChildUntil(pid, status, timedOut ? std::chrono::steady_clock::now() : deadline)) timedOut = true;
    if (run.Results.size() < Expected) run.Failure = EndText(status, timedOut, errors);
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
        TKHelperRun run = RunHelper(HelperPath, EncodeTidyRequests(rest), rest.size());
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
        std::vector<TKTidyRequest> requests(static_cast<std::size_t>(std::max(count, 0)));
        for (std::int32_t i = 0; i < count; ++i) {
            TKTidyRequest& r = requests[static_cast<std::size_t>(i)];
            r.Html = InputPin->GetString(i);
            r.OutputAs = OrdAt(OutputTypePin, i, KOutXHTML);
            r.Doctype = OrdAt(DoctypePin, i, 0);
            r.InputEncoding = OrdAt(InputEncodingPin, i, 1);
            r.OutputEncoding = OrdAt(OutputEncodingPin, i, 1);
            r.CleanUp = CleanPin->SliceCount > 0 && CleanPin->GetBoolean(i);
            r.Pretty = PrettyPin->SliceCount > 0 && PrettyPin->GetBoolean(i);
        }
        const std::vector<TKTidyResult> results = RunTidy(requests);
        for (std::int32_t i = 0; i < count; ++i) {
            const TKTidyResult& r = results[static_cast<std::size_t>(i)];
            OutputPin->SetString(i, r.Output);
            MessagePin->SetString(i, r.Report);
            if (r.Report.starts_with("Tidy stopped: ")) LogWarning(TrimBlanks(r.Report));
        }
    }
    OutputPin->CallRangeUpdated(From, To, changed);
    MessagePin->CallRangeUpdated(From, To, changed);
}

}  // namespace zarn
