// patch-sweep: the standing guard against faults a patch can provoke.
//
//     patch-sweep --patch-run PATH --work FOLDER [--seed N] [--patches N] [--jobs N] [--timeout SECONDS]
//     patch-sweep --compare FIRST SECOND
//
// Generates patches from a fixed seed: each holds 20 to 100 node classes
// picked at random from every class the program registers headless, random
// links from outputs to inputs further down (so no circle), and edge values
// on random inputs (empty, "nan", "inf", +-1e308, 1e9, the int and int64
// limits, a long and a non-ASCII string). Each patch is run by patch-run for
// a few frames and saved, the saved file is run again and saved once more, and
// the two saves must be the same bytes. A patch fails when patch-run exits
// with anything but success, reports a sanitizer finding or an engine's
// internal error, runs past the timeout, or saves differently the second
// time; its files stay in FOLDER and the failure names them. Exit code: 0
// when every patch passed, 1 otherwise, 2 for a wrong command line.
//
// Patches run --jobs at a time (default 2), each patch-run in its own process,
// so that one crash names its patch and the others go on. At the end the
// slowest patches are listed with the seconds their two runs took.
//
// Two things a node does on purpose are not failures: a DeleteNode or
// CreateNode may delete the patch itself from the root patch (its defaults
// name the root patch and node 0), which patch-run reports as closed while it
// ran; and a node that overwrites a bad input with its default, one slice per
// run (an Expr's unparsable Term), saves that slice differently the second time.
// --compare applies the sweep's comparison of two saves to two files: exit
// code 0 when they count as the same, 1 otherwise.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "app/Units.h"
#include "core/node/Node.h"
#include "core/node/NodeFactory.h"
#include "core/pins/Pin.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "utils/CommaText.h"

extern char** environ;

namespace {

using namespace zarn;
namespace fs = std::filesystem;

struct TKOptions {
    std::string PatchRun;
    std::string Work;
    std::uint32_t Seed = 54;
    int Patches = 200;
    int Jobs = 2;
    int Timeout = 300;
};

// What a generated patch needs to know of a node class: its pins, by name,
// with the kind of data they carry (only pins of one kind are linked).
struct TKPinInfo {
    std::string Name;
    std::string Kind;  // the pin's class
};
struct TKClassInfo {
    std::string Name;
    std::vector<TKPinInfo> Inputs;
    std::vector<TKPinInfo> Outputs;
};

// Classes a sweep leaves out, each for a reason of its own: they end or
// hold the process on purpose.
bool LeftOut(const std::string& Name) {
    static const std::set<std::string> names = {
        "DoQuit (ZARN)",  // quits the program when banged
    };
    return names.contains(Name);
}

std::vector<TKClassInfo> LearnClasses() {
    std::vector<TKClassInfo> classes;
    EnsureCoreSingletons();
    InitUnits(usHeadless);
    for (std::int32_t e = 0; e < GNodeFactory->Count(); ++e) {
        const std::string name = GNodeFactory->GetEntry(e)->FullName;
        if (LeftOut(name)) continue;
        TKNode* node = nullptr;
        try {
            node = GNodeFactory->CreateNode(name, nullptr, 1, "");
        } catch (const std::exception&) {
            continue;
        }
        if (!node) continue;
        TKClassInfo info{name, {}, {}};
        const auto visible = [node](TKPin* Pin) { return Pin->GetEntryVisibility(Pin->IndexOfNode(node)) != 0; };
        for (std::int32_t i = 0; i < node->Inputs.Count(); ++i) {
            TKPin* pin = node->Inputs.Get(i);
            if (visible(pin)) info.Inputs.push_back({pin->GetName(), pin->GetTypeClass().name()});
        }
        for (std::int32_t i = 0; i < node->ConfigPins.Count(); ++i) {
            TKPin* pin = node->ConfigPins.Get(i);
            if (visible(pin)) info.Inputs.push_back({pin->GetName(), "config"});
        }
        for (std::int32_t i = 0; i < node->Outputs.Count(); ++i) {
            TKPin* pin = node->Outputs.Get(i);
            if (visible(pin)) info.Outputs.push_back({pin->GetName(), pin->GetTypeClass().name()});
        }
        GNodeFactory->ReleaseNode(node);
        classes.push_back(std::move(info));
    }
    FinalizeUnits();
    DestroyCoreSingletons();
    return classes;
}

std::string XmlEscaped(const std::string& Text) {
    std::string out;
    for (char c : Text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// The values a pin can be given: the edges of every kind of number, and
// texts that are long, odd or not ASCII (Windows-1252 bytes, as patches hold).
struct TKEdgeValue {
    std::string Text;
    int Slices;
};
const std::vector<TKEdgeValue>& EdgeValues() {
    static const std::vector<TKEdgeValue> values = {
        {"", 0},
        {"nan", 1},
        {"inf", 1},
        {"-inf", 1},
        {"1e308", 1},
        {"-1e308", 1},
        {"1e9", 1},
        {"-1e9", 1},
        {"2147483647", 1},
        {"-2147483648", 1},
        {"9223372036854775807", 1},
        {"-9223372036854775808", 1},
        {"0", 1},
        {"-1", 1},
        {"0.5,-3,1e9,nan", 4},
        {"|" + std::string(3000, 'x') + "|", 1},
        {"|Gr\xFC\xDF" "e \xE9t\xE9 \x80 <&>|", 1},
        {"|a|,||,|\xFF\xFE|", 3},
    };
    return values;
}

std::string GeneratePatch(const std::vector<TKClassInfo>& Classes, std::uint32_t Seed, const std::string& FileName) {
    std::mt19937 rng(Seed);
    const auto pick = [&rng](std::size_t N) { return std::uniform_int_distribution<std::size_t>(0, N - 1)(rng); };
    const int count = std::uniform_int_distribution<int>(20, 100)(rng);
    std::vector<const TKClassInfo*> nodes;
    for (int i = 0; i < count; ++i) nodes.push_back(&Classes[pick(Classes.size())]);

    std::ostringstream out;
    out << "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >\n";
    out << "   <PATCH nodename=\"" << FileName << "\">\n";
    std::vector<std::set<std::string>> linkedInputs(nodes.size());
    std::ostringstream links;
    // Links run from a node to one further down the list: no circles.
    for (std::size_t to = 1; to < nodes.size(); ++to) {
        for (const TKPinInfo& input : nodes[to]->Inputs) {
            if (input.Kind == "config" || pick(3) != 0) continue;
            for (int attempt = 0; attempt < 8; ++attempt) {
                const std::size_t from = pick(to);
                if (nodes[from]->Outputs.empty()) continue;
                const TKPinInfo& output = nodes[from]->Outputs[pick(nodes[from]->Outputs.size())];
                if (output.Kind != input.Kind) continue;
                links << "      <LINK srcnodeid=\"" << from << "\" srcpinname=\"" << XmlEscaped(output.Name)
                      << "\" dstnodeid=\"" << to << "\" dstpinname=\"" << XmlEscaped(input.Name) << "\"/>\n";
                linkedInputs[to].insert(input.Name);
                break;
            }
        }
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        out << "      <NODE id=\"" << i << "\" nodename=\"" << XmlEscaped(nodes[i]->Name) << "\">\n";
        out << "         <BOUNDS type=\"Node\" left=\"" << 300 + 600 * (i % 10) << "\" top=\"" << 300 + 600 * (i / 10)
            << "\" width=\"100\" height=\"100\"/>\n";
        for (const TKPinInfo& input : nodes[i]->Inputs) {
            if (linkedInputs[i].contains(input.Name) || pick(2) != 0) continue;
            const TKEdgeValue& value = EdgeValues()[pick(EdgeValues().size())];
            out << "         <PIN pinname=\"" << XmlEscaped(input.Name) << "\" slicecount=\"" << value.Slices
                << "\" values=\"" << XmlEscaped(value.Text) << "\"/>\n";
        }
        out << "      </NODE>\n";
    }
    out << links.str();
    out << "   </PATCH>\n";
    return out.str();
}

// One patch-run, its standard error in ErrorFile; false when it ran past the
// timeout (it is killed).
struct TKRun {
    pid_t Pid = -1;
    std::chrono::steady_clock::time_point Start;
};

TKRun StartRun(const std::vector<std::string>& Args, const std::string& ErrorFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    TKRun run;
    run.Start = std::chrono::steady_clock::now();
    if (posix_spawn(&run.Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) run.Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// The exit status of Run once it ended: nullopt while it runs, -1 when it
// ran past Timeout seconds (it is killed).
std::optional<int> RunEnded(const TKRun& Run, int Timeout) {
    if (Run.Pid < 0) return 127;
    int status = 0;
    const pid_t done = waitpid(Run.Pid, &status, WNOHANG);
    if (done == Run.Pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() - Run.Start > std::chrono::seconds(Timeout)) {
        kill(Run.Pid, SIGKILL);
        waitpid(Run.Pid, &status, 0);
        return -1;
    }
    return std::nullopt;
}

std::string ReadFile(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What in a patch-run's error output is a failure: a sanitizer's report, an
// engine's internal error, an assertion of ours.
bool ReportsFault(const std::string& Errors) {
    for (const char* mark : {"runtime error:", "Sanitizer", "INTERNAL ERROR", "Assertion", "Panic"})
        if (Errors.find(mark) != std::string::npos) return true;
    return false;
}

// Classes that may close the patch they are in: told to delete (or replace)
// node 0 of the root patch, the patch itself.
bool MayCloseItsPatch(const std::string& PatchText) {
    for (const char* name : {"nodename=\"DeleteNode (ZARN)\"", "nodename=\"CreateNode (ZARN)\""})
        if (PatchText.find(name) != std::string::npos) return true;
    return false;
}

// Inputs a node overwrites with a default when a slice is bad, stopping at
// the first bad slice of a frame: each run of the saved file mends one more.
struct TKRewrittenPin {
    const char* Node;
    const char* Pin;
    const char* Default;
};
constexpr TKRewrittenPin KRewrittenPins[] = {
    {"Expr (Value)", "Term", "0+0"},
};

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text between Name="..." in Line, or nullopt.
std::optional<std::string> Attribute(const std::string& Line, const std::string& Name) {
    const std::size_t start = Line.find(" " + Name + "=\"");
    if (start == std::string::npos) return std::nullopt;
    const std::size_t from = start + Name.size() + 3;
    const std::size_t end = Line.find('"', from);
    if (end == std::string::npos) return std::nullopt;
    return Line.substr(from, end - from);
}

// A PIN line of the second save that differs from the first only where a
// KRewrittenPins input took its default in place of a bad slice.
bool OnlyRewritten(const std::string& Node, const std::string& First, const std::string& Second) {
    const auto pin = Attribute(First, "pinname");
    if (!pin || Attribute(Second, "pinname") != pin || Attribute(First, "slicecount") != Attribute(Second, "slicecount"))
        return false;
    for (const TKRewrittenPin& rewritten : KRewrittenPins) {
        if (Node != XmlEscaped(rewritten.Node) || *pin != rewritten.Pin) continue;
        const std::vector<std::string> before = SplitCommaText(Attribute(First, "values").value_or(""));
        const std::vector<std::string> after = SplitCommaText(Attribute(Second, "values").value_or(""));
        if (before.size() != after.size()) return false;
        for (std::size_t i = 0; i < before.size(); ++i)
            if (after[i] != before[i] && after[i] != rewritten.Default) return false;
        return true;
    }
    return false;
}

// A saved patch names the file it was loaded from in its PATCH element; the
// two saves come from files in different folders, so that name is left out of
// the comparison.
std::string WithoutPatchFileName(std::string Text) {
    const std::size_t patch = Text.find("<PATCH nodename=\"");
    if (patch == std::string::npos) return Text;
    const std::size_t start = patch + 7;
    const std::size_t end = Text.find('"', start + 10);
    if (end != std::string::npos) Text.erase(start, end + 1 - start);
    return Text;
}

// The two saves hold the same nodes, pins and links: the same lines, but for
// the PATCH element's file name and inputs a node rewrites (KRewrittenPins).
// SetPatchMode (ZARN) places its patch's window from its inputs every frame,
// and those may follow the clock (the sun's elevation, say), so with one in
// the patch the window bounds of the two saves may differ.
bool WindowPlacedByANode(const std::string& Text, const std::string& First, const std::string& Second) {
    return Text.find("nodename=\"SetPatchMode (ZARN)\"") != std::string::npos &&
           First.find("<BOUNDS type=\"Window\"") != std::string::npos &&
           Second.find("<BOUNDS type=\"Window\"") != std::string::npos;
}

bool SameSaves(const std::string& First, const std::string& Second) {
    const std::vector<std::string> first = Lines(WithoutPatchFileName(First));
    const std::vector<std::string> second = Lines(WithoutPatchFileName(Second));
    if (first.size() != second.size()) return false;
    std::string node;  // the node name of the last NODE line
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i].find("<NODE ") != std::string::npos) node = Attribute(first[i], "nodename").value_or("");
        if (first[i] != second[i] && !OnlyRewritten(node, first[i], second[i]) &&
            !WindowPlacedByANode(First, first[i], second[i]))
            return false;
    }
    return true;
}

struct TKPatchJob {
    int Index = 0;
    std::string Name;
    int Stage = 0;  // 0 first run, 1 second run
    TKRun Run;
    double Seconds = 0;  // both runs
};

struct TKSweep {
    TKOptions Options;
    fs::path Work;
    std::vector<std::string> Failures;

    fs::path In(const TKPatchJob& J) const { return Work / "in" / J.Name; }
    fs::path First(const TKPatchJob& J) const { return Work / "first" / J.Name; }
    fs::path Second(const TKPatchJob& J) const { return Work / "second" / J.Name; }
    fs::path Errors(const TKPatchJob& J) const { return Work / "log" / (J.Name + std::to_string(J.Stage) + ".txt"); }

    void Start(TKPatchJob& J) {
        const fs::path source = J.Stage == 0 ? In(J) : First(J);
        const fs::path target = J.Stage == 0 ? Work / "first" : Work / "second";
        J.Run = StartRun({Options.PatchRun, "--frames", "3", "--memory-limit", "1024", "--save-to", target.string(),
                          source.string()},
                         Errors(J).string());
    }

    // Checks the run that ended: whether the patch runs a second time.
    bool Check(TKPatchJob& J, int Status) {
        const std::string errors = ReadFile(Errors(J));
        const std::string which = J.Stage == 0 ? "run" : "second run";
        if (Status == -1) return Fail(J, which + " took longer than " + std::to_string(Options.Timeout) + " s");
        if (ReportsFault(errors))
            return Fail(J, which + " ended with " + std::to_string(Status) + ": " + errors.substr(0, 4000));
        if (Status == 1 && J.Stage == 0 && errors.find(" was closed while it ran") != std::string::npos &&
            MayCloseItsPatch(ReadFile(In(J))))
            return false;  // the patch deleted itself: nothing to run again
        if (Status != 0)
            return Fail(J, which + " ended with " + std::to_string(Status) + ": " + errors.substr(0, 4000));
        if (J.Stage == 1 && !SameSaves(ReadFile(First(J)), ReadFile(Second(J))))
            return Fail(J, "saved differently after it was reloaded (compare " + First(J).string() + " with " +
                               Second(J).string() + ")");
        return J.Stage == 0;
    }
    bool Fail(const TKPatchJob& J, const std::string& What) {
        Failures.push_back(In(J).string() + ": " + What);
        std::fprintf(stderr, "FAILED %s: %s\n", In(J).c_str(), What.c_str());
        return false;
    }
};

bool ParseOptions(int Argc, char** Argv, TKOptions& Options) {
    for (int i = 1; i + 1 < Argc; i += 2) {
        const std::string arg = Argv[i], value = Argv[i + 1];
        try {
            if (arg == "--patch-run") Options.PatchRun = value;
            else if (arg == "--work") Options.Work = value;
            else if (arg == "--seed") Options.Seed = static_cast<std::uint32_t>(std::stoul(value));
            else if (arg == "--patches") Options.Patches = std::stoi(value);
            else if (arg == "--jobs") Options.Jobs = std::max(std::stoi(value), 1);
            else if (arg == "--timeout") Options.Timeout = std::stoi(value);
            else return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return Argc % 2 == 1 && !Options.PatchRun.empty() && !Options.Work.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--compare") return SameSaves(ReadFile(argv[2]), ReadFile(argv[3])) ? 0 : 1;
    TKSweep sweep;
    if (!ParseOptions(argc, argv, sweep.Options)) {
        std::fprintf(stderr,
                     "usage: patch-sweep --patch-run PATH --work FOLDER [--seed N] [--patches N] [--jobs N] "
                     "[--timeout SECONDS]\n       patch-sweep --compare FIRST SECOND\n");
        return 2;
    }
    sweep.Work = sweep.Options.Work;
    fs::remove_all(sweep.Work);
    for (const char* sub : {"in", "first", "second", "log"}) fs::create_directories(sweep.Work / sub);

    const std::vector<TKClassInfo> classes = LearnClasses();
    if (classes.size() < 10) {
        std::fprintf(stderr, "patch-sweep: only %zu node classes\n", classes.size());
        return 1;
    }
    std::vector<TKPatchJob> jobs;
    for (int i = 0; i < sweep.Options.Patches; ++i) {
        TKPatchJob job;
        job.Index = i;
        job.Name = "sweep" + std::to_string(i) + ".znp";
        std::ofstream(sweep.In(job), std::ios::binary)
            << GeneratePatch(classes, sweep.Options.Seed * 100003u + static_cast<std::uint32_t>(i), job.Name);
        jobs.push_back(job);
    }
    // Up to Jobs patch-runs at a time, a new one as soon as any ends; a
    // patch's second run follows its first.
    std::size_t next = 0;
    std::vector<TKPatchJob*> running;
    while (next < jobs.size() || !running.empty()) {
        while (running.size() < static_cast<std::size_t>(sweep.Options.Jobs) && next < jobs.size()) {
            sweep.Start(jobs[next]);
            running.push_back(&jobs[next++]);
        }
        bool ended = false;
        for (std::size_t r = 0; r < running.size();) {
            TKPatchJob* job = running[r];
            const std::optional<int> status = RunEnded(job->Run, sweep.Options.Timeout);
            if (!status) {
                ++r;
                continue;
            }
            ended = true;
            job->Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - job->Run.Start).count();
            if (sweep.Check(*job, *status)) {
                job->Stage = 1;
                sweep.Start(*job);
                ++r;
            } else {
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(r));
            }
        }
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<const TKPatchJob*> slowest;
    for (const TKPatchJob& job : jobs) slowest.push_back(&job);
    std::sort(slowest.begin(), slowest.end(), [](auto* A, auto* B) { return A->Seconds > B->Seconds; });
    slowest.resize(std::min<std::size_t>(slowest.size(), 5));
    std::printf("patch-sweep: the slowest patches:");
    for (const TKPatchJob* job : slowest) std::printf(" %s %.1f s;", job->Name.c_str(), job->Seconds);
    std::printf("\npatch-sweep: %d patches from seed %u, %zu failed\n", sweep.Options.Patches, sweep.Options.Seed,
                sweep.Failures.size());
    return sweep.Failures.empty() ? 0 : 1;
}
