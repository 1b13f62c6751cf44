// patch-sweep: the standing guard against faults a patch can provoke.
//
//     patch-sweep --patch-run PATH --work FOLDER [--seed N] [--patches N] [--first N] [--jobs N]
//                 [--values usual|extreme] [--edge-part K/N] [--edges int,1e9,16m,slices,slices16m,texts16m]
//                 [--cpu-limit SECONDS]
//                 [--memory-bound MB] [--hang-limit SECONDS] [--run-memory-limit MB] [--classes FILE]
//                 [--only FILE]
//     patch-sweep [--classes FILE] --compare FIRST SECOND
//     patch-sweep --learn FILE
//
// Two kinds of patches, both generated when the sweep starts:
//
// Random patches (--patches N, numbered from --first, default 0): each holds
// 20 to 100 node classes picked from a fixed seed among every class the
// program registers headless, random links from outputs to inputs further
// down (so no circle), and edge values on random inputs (empty, "nan", "inf",
// +-1e308, 1e9, the int and int64 limits, a long and a non-ASCII string; with
// --values extreme also 16,777,216, a text of a megabyte, files that never
// end or are no files, and slice counts of 16,777,216 and of 2^31 - 1).
//
// Edge patches (--edge-part K/N: part K of N, counted from 1): every class,
// a few to a patch, with every count-like input (a value input whose name
// says it counts or sizes something) at 2147483647, at 1e9 or at 16777216 in
// a patch each, every value input asking for 2147483647 or for 16,777,216
// slices in two more, and every output pulled by a FrameDelay of its kind, so
// that each node computes every frame; texts16m asks 16,777,216 slices of
// every text, colour and enumeration input instead. Each edge patch runs once (no reload).
// --edges picks the kinds by the end of their names (default: int, 1e9 and
// slices). --only FILE (a full class name a line) makes edge patches of
// those classes only, one class to a patch: what each class costs alone.
// Each run lets one spread take 1 GB (patch-run's --memory-limit 1024), the
// same on every machine; --run-memory-limit MB replaces that, 0 leaving the
// machine's own limit (half its memory, at most 4 GB), which is what a user's program has.
// The counts of int, 1e9 and slices are beyond the storage rule of
// the runs: a run of them must stay within 60 s of CPU time and 2048 MB, and
// their nodes must say when they refuse. The patches of int and 1e9 hold each
// class twice, given the count and with its defaults, and patch-run reports
// each node (--node-report): a node given the count that logged nothing and
// has no slices on an output where its twin has some fails the patch.
//
// Each patch is run by patch-run for a few frames and saved, the saved file is
// run again and saved once more, and the two saves must be the same bytes. A
// patch fails when patch-run exits with anything but success, reports a
// sanitizer finding or an engine's internal error, uses more than
// --cpu-limit seconds of CPU time (default 300: a node that spins; a busy
// machine slows a run but adds no CPU time to it) or more than --memory-bound
// MB of resident memory at its peak (default 4096: patch-run lets one spread
// take 1 GB, and a count the storage rule refuses is never allocated), or saves differently the second time;
// its files stay in FOLDER and the failure names them. Nothing is judged by
// the clock on the wall but a hang: a run that has not ended after
// --hang-limit seconds (default 1800, far beyond any run's need on a loaded
// machine) is killed and fails, so that a run blocked for good (a sanitizer
// that hung in its own report while the program ended) cannot hold the sweep. Exit code: 0 when every patch
// passed, 1 otherwise, 2 for a wrong command line.
//
// Patches run --jobs at a time (default 2), each patch-run in its own process
// group that dies with the sweep, its output in files of FOLDER, so that one
// crash names its patch and the others go on. At the end the patches that took
// the most CPU time are listed.
//
// Three things a node does on purpose are not failures: a DeleteNode or
// CreateNode may delete the patch itself from the root patch (its defaults
// name the root patch and node 0), which patch-run reports as closed while it
// ran; a node that overwrites a bad input with its default, one slice per
// run (an Expr's unparsable Term), saves that slice differently the second
// time; and an input its node writes itself (TKPin::WrittenByNode) may save
// other values each time.
// --compare applies the sweep's comparison of two saves to two files: exit
// code 0 when they count as the same, 1 otherwise.
//
// The classes come from starting the program's units and creating a node of
// each, seconds of CPU time. --learn FILE does that once and writes them to
// FILE; a sweep or comparison given --classes FILE takes them from there when
// this same binary wrote it, and learns them itself otherwise.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

namespace {

using namespace zarn;
namespace fs = std::filesystem;

struct TKOptions {
    std::string PatchRun;
    std::string Work;
    std::string ClassesFile;  // --classes: the classes learnt once (--learn)
    std::uint32_t Seed = 54;
    int Patches = 0;
    int First = 0;
    int Jobs = 2;
    int EdgePart = 0;  // 1 .. EdgeParts; 0: no edge patches
    int EdgeParts = 0;
    int CpuLimit = 300;
    int HangLimit = 1800;  // seconds on the wall clock: a guard, no verdict on speed
    int MemoryBoundMB = 4096;
    int RunMemoryLimitMB = 1024;  // patch-run's --memory-limit; 0: the machine's
    std::set<std::string> Edges = {"int", "1e9", "slices"};  // by suffix (--edges)
    bool ExtremeValues = false;  // --values extreme
    std::string OnlyFile;        // --only: edge patches of these classes alone
};

// What a generated patch needs to know of a node class: its pins, by name,
// with the kind of data they carry (only pins of one kind are linked).
struct TKPinInfo {
    std::string Name;
    std::string Kind;  // the pin's class
    bool WrittenByNode = false;  // an input whose slices its node writes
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
            if (visible(pin))
                info.Inputs.push_back({pin->GetName(), pin->GetTypeClass().name(), pin->WrittenByNode != 0});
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

// The classes learnt once for many sweeps (--learn FILE, --classes FILE): the
// parts of one test run each start the units for the same answer otherwise,
// seconds of CPU time each. The file names the binary that learnt them (its
// size and change time); another binary learns them again.
std::string BinaryStamp() {
    struct stat info {};
    if (stat("/proc/self/exe", &info) != 0) return "unknown";
    return std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}
constexpr const char* KClassesHeader = "patch-sweep classes 1 ";

// One field a line part: names and kinds hold neither tabs nor line breaks
// (a class with such a name is not written, and a sweep that reads the file
// without it learns the classes again).
bool Storable(const std::string& Text) { return Text.find_first_of("\t\n\r") == std::string::npos; }

bool WriteClasses(const std::vector<TKClassInfo>& Classes, const fs::path& File) {
    std::ostringstream out;
    out << KClassesHeader << BinaryStamp() << '\n';
    for (const TKClassInfo& info : Classes) {
        if (!Storable(info.Name)) return false;
        out << "class\t" << info.Name << '\n';
        for (const TKPinInfo& pin : info.Inputs) {
            if (!Storable(pin.Name) || !Storable(pin.Kind)) return false;
            out << "in\t" << pin.Name << '\t' << pin.Kind << '\t' << (pin.WrittenByNode ? 1 : 0) << '\n';
        }
        for (const TKPinInfo& pin : info.Outputs) {
            if (!Storable(pin.Name) || !Storable(pin.Kind)) return false;
            out << "out\t" << pin.Name << '\t' << pin.Kind << '\n';
        }
    }
    out << "end\n";
    // Whole or not at all: parts that start while it is written find no file.
    const fs::path temporary = File.string() + ".part" + std::to_string(getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) return false;
    }
    std::error_code error;
    fs::rename(temporary, File, error);
    return !error;
}

// The classes of File when this binary wrote it whole, nullopt otherwise.
std::optional<std::vector<TKClassInfo>> ReadClasses(const fs::path& File) {
    std::ifstream in(File, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != KClassesHeader + BinaryStamp()) return std::nullopt;
    std::vector<TKClassInfo> classes;
    while (std::getline(in, line)) {
        if (line == "end") return classes;
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const std::size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        if (fields[0] == "class" && fields.size() == 2)
            classes.push_back({fields[1], {}, {}});
        else if (classes.empty())
            return std::nullopt;
        else if (fields[0] == "in" && fields.size() == 4)
            classes.back().Inputs.push_back({fields[1], fields[2], fields[3] == "1"});
        else if (fields[0] == "out" && fields.size() == 3)
            classes.back().Outputs.push_back({fields[1], fields[2]});
        else
            return std::nullopt;
    }
    return std::nullopt;  // cut short
}

// The classes from File (--classes) when it holds this binary's, learnt otherwise.
std::vector<TKClassInfo> Classes(const std::string& File) {
    if (!File.empty()) {
        if (std::optional<std::vector<TKClassInfo>> known = ReadClasses(File)) return std::move(*known);
        std::fprintf(stderr, "patch-sweep: %s holds no classes of this binary: learning them\n", File.c_str());
    }
    return LearnClasses();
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
// With --values extreme, these as well: counts within the limits that cost
// (the most slices a file may ask for, at most one pin of them a patch, for a
// patch-run's time), a count the load refuses, files that never end or are
// no files, and a text of a megabyte.
constexpr int KMostFileSlices = 16777216;
const std::vector<TKEdgeValue>& ExtremeValues() {
    static const std::vector<TKEdgeValue> values = [] {
        std::vector<TKEdgeValue> all = EdgeValues();
        all.insert(all.end(), {
                                  {"16777216", 1},
                                  {"1", KMostFileSlices},
                                  {"1", 2147483647},
                                  {"|/dev/zero|", 1},
                                  {"|/dev/urandom|", 1},
                                  {"|/proc/self/mem|", 1},
                                  {"|" + std::string(1 << 20, 'y') + "|", 1},
                              });
        return all;
    }();
    return values;
}

std::string GeneratePatch(const std::vector<TKClassInfo>& Classes, std::uint32_t Seed, const std::string& FileName,
                          const std::vector<TKEdgeValue>& Values) {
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
    bool mostSlicesGiven = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        out << "      <NODE id=\"" << i << "\" nodename=\"" << XmlEscaped(nodes[i]->Name) << "\">\n";
        out << "         <BOUNDS type=\"Node\" left=\"" << 300 + 600 * (i % 10) << "\" top=\"" << 300 + 600 * (i / 10)
            << "\" width=\"100\" height=\"100\"/>\n";
        for (const TKPinInfo& input : nodes[i]->Inputs) {
            if (linkedInputs[i].contains(input.Name) || pick(2) != 0) continue;
            const TKEdgeValue* value = &Values[pick(Values.size())];
            while (value->Slices == KMostFileSlices && mostSlicesGiven) value = &Values[pick(Values.size())];
            mostSlicesGiven = mostSlicesGiven || value->Slices == KMostFileSlices;
            out << "         <PIN pinname=\"" << XmlEscaped(input.Name) << "\" slicecount=\"" << value->Slices
                << "\" values=\"" << XmlEscaped(value->Text) << "\"/>\n";
        }
        out << "      </NODE>\n";
    }
    out << links.str();
    out << "   </PATCH>\n";
    return out.str();
}

// An input that counts or sizes something, by its name: the inputs a node
// may loop over, allocate by or multiply (a count of 2^31 - 1 bins, a grid
// of 10^9 cells, a texture 2147483647 pixels wide).
bool CountLike(const std::string& Name) {
    std::string lower;
    for (char c : Name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const words[] = {
        "count", "size",  "number", "resolution", "slice",  "bin",     "length", "frame",  "point",
        "segment", "degree", "iteration", "depth", "row",    "column",  "sample", "step",   "level",
        "width", "height", "capacity", "buffer", "max",   "limit",   "order",  "vert",   "face",
        "division", "repeat", "digit", "precision", "spread", "index",  "octave", "detail", "taps",
    };
    for (const char* word : words)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

bool IsValueKind(const std::string& Kind) { return Kind == "config" || Kind.find("ValuePin") != std::string::npos; }

// The FrameDelay classes by the kind of pin they delay: each pulls what it is
// linked to every frame.
std::map<std::string, const TKClassInfo*> Consumers(const std::vector<TKClassInfo>& Classes) {
    std::map<std::string, const TKClassInfo*> consumers;
    for (const TKClassInfo& info : Classes) {
        if (info.Name.rfind("FrameDelay (", 0) != 0) continue;
        for (const TKPinInfo& input : info.Inputs)
            if (input.Name == "Input 1") consumers.emplace(input.Kind, &info);
    }
    return consumers;
}

// What an edge patch gives its nodes: every count-like value input the value
// Count, or, with Count empty, every value input Slices slices.
struct TKEdge {
    std::string Count;
    std::string Slices;
    std::string Suffix;  // of the patch's file name
    bool Save = true;    // a file of millions of written values takes minutes to save
    bool Refused = false;  // beyond the storage rule of the runs (one spread: 1 GB)
    bool Texts = false;    // Slices asked of the text, colour and enumeration inputs instead
};
// 2^31 - 1 and 10^9 pass every storage limit; 16,777,216, the most slices a
// patch file may ask for, is within a spread's limit and makes the nodes
// work through it (the storage a node keeps for its slices bounds that work).
const std::vector<TKEdge>& Edges() {
    static const std::vector<TKEdge> edges = {
        {"2147483647", "", "int", true, true},
        {"1e9", "", "1e9", true, true},
        {"16777216", "", "16m"},
        {"", "2147483647", "slices", true, true},
        {"", "16777216", "slices16m", false},
        {"", "16777216", "texts16m", false, false, true},
    };
    return edges;
}
// A count beyond the storage rule is refused before the node allocates or
// works by it: a run of such a patch takes what the program takes to start
// and run its nodes at their usual counts (some 5 s of processor time in the
// sanitizer build, half a gigabyte), far below these bounds.
constexpr int KRefusedCpuLimit = 60;
constexpr int KRefusedMemoryBoundMB = 2048;

// Whether an edge patch holds a twin of each class: the class again with its
// defaults, after the group's classes (node ids from the group's size on).
// A node whose count was refused has no slices, and says so: a node that
// ends a frame without slices where its twin has them, and logged nothing,
// dropped the count without a word.
bool HasTwins(const TKEdge& Edge) { return Edge.Refused && !Edge.Count.empty(); }

// A value of an input of Kind that is a text, a colour or an enumeration (the
// enumeration's first entry), as a patch file writes it; null for the others.
const char* TextKindValue(const std::string& Kind) {
    if (Kind.find("StringPin") != std::string::npos) return "|1|";
    if (Kind.find("ColorPin") != std::string::npos) return "|0.50000,0.50000,0.50000,1.00000|";
    if (Kind.find("EnumPin") != std::string::npos) return "";
    return nullptr;
}

// A patch of the classes Group (indices into Classes) with Edge's values;
// every output of a kind some FrameDelay takes is linked to one.
std::string GenerateEdgePatch(const std::vector<TKClassInfo>& Classes, const std::vector<std::size_t>& Group,
                              const TKEdge& Edge, const std::string& FileName) {
    const std::map<std::string, const TKClassInfo*> consumers = Consumers(Classes);
    std::map<std::string, std::vector<std::pair<std::size_t, std::string>>> pulled;  // kind: (node, output)
    std::ostringstream out;
    out << "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >\n";
    out << "   <PATCH nodename=\"" << FileName << "\">\n";
    const auto bounds = [&out](std::size_t Id) {
        out << "         <BOUNDS type=\"Node\" left=\"" << 300 + 600 * (Id % 10) << "\" top=\"" << 300 + 600 * (Id / 10)
            << "\" width=\"100\" height=\"100\"/>\n";
    };
    for (std::size_t i = 0; i < Group.size(); ++i) {
        const TKClassInfo& info = Classes[Group[i]];
        out << "      <NODE id=\"" << i << "\" nodename=\"" << XmlEscaped(info.Name) << "\">\n";
        bounds(i);
        if (HasTwins(Edge)) out << "         <PIN pinname=\"Descriptive Name\" slicecount=\"1\" values=\"|edge " << i << "|\"/>\n";
        for (const TKPinInfo& input : info.Inputs) {
            if (Edge.Texts) {
                if (const char* value = TextKindValue(input.Kind))
                    out << "         <PIN pinname=\"" << XmlEscaped(input.Name) << "\" slicecount=\"" << Edge.Slices
                        << "\" values=\"" << value << "\"/>\n";
                continue;
            }
            if (!IsValueKind(input.Kind)) continue;
            if (!Edge.Count.empty() && CountLike(input.Name))
                out << "         <PIN pinname=\"" << XmlEscaped(input.Name) << "\" slicecount=\"1\" values=\""
                    << Edge.Count << "\"/>\n";
            else if (Edge.Count.empty() && input.Kind != "config")
                out << "         <PIN pinname=\"" << XmlEscaped(input.Name) << "\" slicecount=\"" << Edge.Slices
                    << "\" values=\"1\"/>\n";
        }
        out << "      </NODE>\n";
        for (const TKPinInfo& output : info.Outputs)
            if (consumers.contains(output.Kind)) pulled[output.Kind].emplace_back(i, output.Name);
    }
    const std::size_t twins = HasTwins(Edge) ? Group.size() : 0;
    for (std::size_t i = 0; i < twins; ++i) {
        const TKClassInfo& info = Classes[Group[i]];
        out << "      <NODE id=\"" << Group.size() + i << "\" nodename=\"" << XmlEscaped(info.Name) << "\">\n";
        bounds(Group.size() + i);
        out << "         <PIN pinname=\"Descriptive Name\" slicecount=\"1\" values=\"|twin " << i << "|\"/>\n";
        out << "      </NODE>\n";
        for (const TKPinInfo& output : info.Outputs)
            if (consumers.contains(output.Kind)) pulled[output.Kind].emplace_back(Group.size() + i, output.Name);
    }
    std::ostringstream links;
    std::size_t id = Group.size() + twins;
    for (const auto& [kind, outputs] : pulled) {
        out << "      <NODE id=\"" << id << "\" nodename=\"" << XmlEscaped(consumers.at(kind)->Name) << "\">\n";
        bounds(id);
        out << "         <PIN pinname=\"Count\" slicecount=\"1\" values=\"" << outputs.size() << "\"/>\n";
        out << "      </NODE>\n";
        for (std::size_t k = 0; k < outputs.size(); ++k)
            links << "      <LINK srcnodeid=\"" << outputs[k].first << "\" srcpinname=\"" << XmlEscaped(outputs[k].second)
                  << "\" dstnodeid=\"" << id << "\" dstpinname=\"Input " << k + 1 << "\"/>\n";
        ++id;
    }
    out << links.str();
    out << "   </PATCH>\n";
    return out.str();
}

// What the pins of a patch file hold of their own beyond the usual bound: each
// spread is within the storage limit, and a pin asking for 16,777,216 slices
// holds them from the load on (a value takes 8 bytes and a change flag, and
// the sanitizer's shadow an eighth more). A count refused by the storage
// rule is never allocated and is no part of this.
int PinValuesMB(const std::string& PatchText) {
    const std::string pin = "slicecount=\"16777216\"";
    int pins = 0;
    for (std::size_t at = PatchText.find(pin); at != std::string::npos; at = PatchText.find(pin, at + 1)) ++pins;
    return pins * 16777216 / (1 << 20) * 11;
}

// The groups of classes the edge patches hold: a few classes to a patch, each
// group taking every G-th class of the order the program registers them in, so
// that classes registered side by side (alike, and alike in cost) go to
// different patches; a class that may delete its own patch gets a patch of
// its own, so that it takes no other class with it.
std::vector<std::vector<std::size_t>> EdgeGroups(const std::vector<TKClassInfo>& Classes) {
    // Eight: a sanitizer build's patch-run takes about 0.4 s of CPU only to
    // start, and four to a patch made some 450 runs (three minutes of it).
    constexpr std::size_t KClassesPerPatch = 8;
    std::vector<std::size_t> shared;
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t c = 0; c < Classes.size(); ++c) {
        if (Classes[c].Name == "DeleteNode (ZARN)" || Classes[c].Name == "CreateNode (ZARN)")
            groups.push_back({c});
        else
            shared.push_back(c);
    }
    const std::size_t count = (shared.size() + KClassesPerPatch - 1) / KClassesPerPatch;
    const std::size_t first = groups.size();
    groups.resize(first + count);
    for (std::size_t k = 0; k < shared.size(); ++k) groups[first + k % count].push_back(shared[k]);
    return groups;
}

// The classes named in File (a full name a line), each a group of its own; a
// name no class has is reported, and the sweep does not start.
bool ClassesAlone(const std::vector<TKClassInfo>& Classes, const std::string& File,
                  std::vector<std::vector<std::size_t>>& Groups) {
    std::ifstream in(File, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "patch-sweep: cannot read %s\n", File.c_str());
        return false;
    }
    bool known = true;
    for (std::string name; std::getline(in, name);) {
        if (!name.empty() && name.back() == '\r') name.pop_back();
        if (name.empty()) continue;
        const auto found = std::find_if(Classes.begin(), Classes.end(), [&](const TKClassInfo& C) { return C.Name == name; });
        if (found == Classes.end()) {
            std::fprintf(stderr, "patch-sweep: no class \"%s\"\n", name.c_str());
            known = false;
        } else {
            Groups.push_back({static_cast<std::size_t>(found - Classes.begin())});
        }
    }
    return known;
}

// One patch-run: its own process group, killed with SIGKILL when the sweep
// dies (PR_SET_PDEATHSIG) or when it passes the CPU limit (RLIMIT_CPU); its
// standard output goes to OutputFile, its standard error to ErrorFile.
struct TKRun {
    pid_t Pid = -1;
    std::chrono::steady_clock::time_point Started;
    double CpuSeconds = 0;  // once it ended
    long PeakMB = 0;        // once it ended
};

TKRun StartRun(const std::vector<std::string>& Args, const std::string& OutputFile, const std::string& ErrorFile,
               int CpuLimit) {
    std::vector<char*> argv;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    TKRun run;
    run.Started = std::chrono::steady_clock::now();
    run.Pid = fork();
    if (run.Pid == 0) {
        // Only calls that are safe between fork and exec.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        const rlimit cpu{static_cast<rlim_t>(CpuLimit), static_cast<rlim_t>(CpuLimit)};
        setrlimit(RLIMIT_CPU, &cpu);
        const int out = open(OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return run;
}

// Resident memory of a process in MB (VmRSS), 0 when unknown.
long ResidentMB(pid_t Pid) {
    std::ifstream in("/proc/" + std::to_string(Pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
    return 0;
}

// What ended a run.
enum class TKEnd { Exited, CpuLimit, MemoryBound, Hung };
struct TKEnded {
    TKEnd How = TKEnd::Exited;
    int Status = 0;  // the exit code, 128 + signal
};

// The end of Run once it ended, nullopt while it runs. A run past the memory
// bound or the hang limit is killed; one past the CPU limit is killed by the
// kernel (SIGXCPU).
std::optional<TKEnded> RunEnded(TKRun& Run, int CpuLimit, int MemoryBoundMB, int HangLimit) {
    if (Run.Pid < 0) return TKEnded{TKEnd::Exited, 127};
    int status = 0;
    rusage usage{};
    pid_t done = wait4(Run.Pid, &status, WNOHANG, &usage);
    bool overMemory = false, hung = false;
    if (done == 0 && ResidentMB(Run.Pid) > MemoryBoundMB) {
        overMemory = true;
        kill(-Run.Pid, SIGKILL);
        done = wait4(Run.Pid, &status, 0, &usage);
    } else if (done == 0 && std::chrono::steady_clock::now() - Run.Started > std::chrono::seconds(HangLimit)) {
        hung = true;
        kill(-Run.Pid, SIGKILL);
        done = wait4(Run.Pid, &status, 0, &usage);
    }
    if (done != Run.Pid) return std::nullopt;
    kill(-Run.Pid, SIGKILL);  // anything the run left in its group
    Run.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    Run.PeakMB = usage.ru_maxrss / 1024;
    TKEnded ended;
    ended.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The peak, which a poll between two frames misses: a frame that
    // allocated gigabytes and freed them again before the next poll.
    if (overMemory || usage.ru_maxrss / 1024 > MemoryBoundMB)
        ended.How = TKEnd::MemoryBound;
    else if (hung)
        ended.How = TKEnd::Hung;
    else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL) &&
             Run.CpuSeconds >= CpuLimit - 1)
        ended.How = TKEnd::CpuLimit;
    return ended;
}

std::string ReadFile(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What in a patch-run's error output is a failure: a sanitizer's report, an
// engine's internal error, an assertion of ours.
constexpr const char* KFaultMarks[] = {"runtime error:", "Sanitizer", "INTERNAL ERROR", "Assertion", "Panic"};
bool ReportsFault(const std::string& Errors) {
    for (const char* mark : KFaultMarks)
        if (Errors.find(mark) != std::string::npos) return true;
    return false;
}

// The part of a run's error output a failure quotes: 4000 bytes from a little
// before the first fault mark (a report after a long run of warnings was cut
// off before it began), or from the start.
std::string FaultExcerpt(const std::string& Errors) {
    std::size_t first = std::string::npos;
    for (const char* mark : KFaultMarks) first = std::min(first, Errors.find(mark));
    std::size_t from = 0;
    if (first != std::string::npos && first > 400) {
        const std::size_t line = Errors.rfind('\n', first - 400);
        if (line != std::string::npos) from = line + 1;
    }
    return Errors.substr(from, 4000);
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

// The inputs each class writes itself (TKPin::WrittenByNode), as (node name,
// pin name) the way a save spells them.
using TKWrittenPins = std::set<std::pair<std::string, std::string>>;
TKWrittenPins WrittenPins(const std::vector<TKClassInfo>& Classes) {
    TKWrittenPins written;
    for (const TKClassInfo& info : Classes)
        for (const TKPinInfo& input : info.Inputs)
            if (input.WrittenByNode) written.emplace(XmlEscaped(info.Name), XmlEscaped(input.Name));
    return written;
}

// A PIN line of the second save that differs from the first only where a
// KRewrittenPins input took its default in place of a bad slice, or in the
// values of an input its node writes itself (Oscillator (Animation Advanced)
// shows in Damping what FilterTime asks for: linked to the clock, every save
// holds other values).
bool OnlyRewritten(const TKWrittenPins& Written, const std::string& Node, const std::string& First,
                   const std::string& Second) {
    const auto pin = Attribute(First, "pinname");
    if (!pin || Attribute(Second, "pinname") != pin || Attribute(First, "slicecount") != Attribute(Second, "slicecount"))
        return false;
    if (Written.contains({Node, *pin})) return true;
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
// the PATCH element's file name and inputs a node rewrites (KRewrittenPins,
// Written).
// SetPatchMode (ZARN) places its patch's window from its inputs every frame,
// and those may follow the clock (the sun's elevation, say), so with one in
// the patch the window bounds of the two saves may differ.
bool WindowPlacedByANode(const std::string& Text, const std::string& First, const std::string& Second) {
    return Text.find("nodename=\"SetPatchMode (ZARN)\"") != std::string::npos &&
           First.find("<BOUNDS type=\"Window\"") != std::string::npos &&
           Second.find("<BOUNDS type=\"Window\"") != std::string::npos;
}

bool SameSaves(const TKWrittenPins& Written, const std::string& First, const std::string& Second) {
    const std::vector<std::string> first = Lines(WithoutPatchFileName(First));
    const std::vector<std::string> second = Lines(WithoutPatchFileName(Second));
    if (first.size() != second.size()) return false;
    std::string node;  // the node name of the last NODE line
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i].find("<NODE ") != std::string::npos) node = Attribute(first[i], "nodename").value_or("");
        if (first[i] != second[i] && !OnlyRewritten(Written, node, first[i], second[i]) &&
            !WindowPlacedByANode(First, first[i], second[i]))
            return false;
    }
    return true;
}

// A node of patch-run's node report: whether anything was logged against it,
// and its outputs' slice counts by name.
struct TKNodeReport {
    std::string Class;
    bool Warned = false;
    std::vector<std::pair<std::string, long>> Outputs;
};
// By the nodes' descriptive names (a patch's node ids are not those of its file).
std::map<std::string, TKNodeReport> ParseNodeReport(const std::string& Text) {
    std::map<std::string, TKNodeReport> nodes;
    for (const std::string& line : Lines(Text)) {
        int id = 0, end = 0;
        if (std::sscanf(line.c_str(), "node %d %n", &id, &end) != 1) continue;
        const std::size_t colon = line.find("\": warned, outputs ") != std::string::npos
                                      ? line.find("\": warned, outputs ")
                                      : line.find("\": quiet, outputs ");
        const std::size_t open = colon == std::string::npos ? colon : line.rfind(" \"", colon);
        if (open == std::string::npos || open < static_cast<std::size_t>(end)) continue;
        TKNodeReport& node = nodes[line.substr(open + 2, colon - open - 2)];
        node.Class = line.substr(static_cast<std::size_t>(end), open - static_cast<std::size_t>(end));
        node.Warned = line.compare(colon, 10, "\": warned,") == 0;
        std::string outputs = line.substr(line.find(", outputs ", colon) + 10);
        for (std::size_t from = 0; from < outputs.size();) {
            std::size_t next = outputs.find("; ", from);
            if (next == std::string::npos) next = outputs.size();
            const std::string output = outputs.substr(from, next - from);
            const std::size_t equals = output.rfind('=');
            if (equals != std::string::npos)
                node.Outputs.emplace_back(output.substr(0, equals), std::atol(output.c_str() + equals + 1));
            from = next + 2;
        }
    }
    return nodes;
}

// Classes whose count is a divisor of their input, not a request for storage:
// a vector size beyond the input's slices leaves no whole vector, and the
// output is rightly empty without a warning.
bool CountDividesTheInput(const std::string& ClassName) {
    static const char* const classes[] = {"Attractor (Value)"};
    return std::find(std::begin(classes), std::end(classes), ClassName) != std::end(classes);
}

// What in a node report of an edge patch with twins tells of a count dropped
// without a word: a node given Count ("edge K") that logged nothing and ended
// with an output empty that its twin ("twin K") filled. Empty when nothing does.
std::string DroppedCountsQuietly(const std::vector<const TKClassInfo*>& Twinned, const std::string& Count,
                                 const std::string& ReportText) {
    const std::map<std::string, TKNodeReport> nodes = ParseNodeReport(ReportText);
    std::string found;
    bool compared = false;
    for (std::size_t i = 0; i < Twinned.size(); ++i) {
        if (!Twinned[i] || CountDividesTheInput(Twinned[i]->Name)) continue;
        const auto node = nodes.find("edge " + std::to_string(i));
        const auto twin = nodes.find("twin " + std::to_string(i));
        if (node == nodes.end() || twin == nodes.end()) {
            // Gone from the patch (a node that deleted itself) or never made.
            continue;
        }
        compared = true;
        if (node->second.Warned || node->second.Outputs.size() != twin->second.Outputs.size()) continue;
        for (std::size_t k = 0; k < node->second.Outputs.size(); ++k)
            if (node->second.Outputs[k].second == 0 && twin->second.Outputs[k].second > 0)
                found += (found.empty() ? "" : "; ") + Twinned[i]->Name + " has no slices on " +
                         node->second.Outputs[k].first + " with its counts at " + Count +
                         " (with its defaults " + std::to_string(twin->second.Outputs[k].second) +
                         ") and logged nothing";
    }
    if (!compared && std::any_of(Twinned.begin(), Twinned.end(), [](const TKClassInfo* C) { return C && !CountDividesTheInput(C->Name); }))
        return "patch-run's node report names none of the nodes given " + Count;
    return found;
}

struct TKPatchJob {
    int Index = 0;
    std::string Name;
    int Stage = 0;  // 0 first run, 1 second run
    bool Once = false;  // an edge patch: one run, no reload
    bool Save = true;   // saved after its run (not compared when Once)
    int MemoryBoundMB = 0;  // the bound of its runs
    int CpuLimit = 0;       // seconds of processor time a run may take
    // An edge patch with twins (HasTwins): the group's classes by node id,
    // null where the class has no input that the edge count was given to.
    std::vector<const TKClassInfo*> Twinned;
    std::string EdgeCount;
    TKRun Run;
    double CpuSeconds = 0;  // both runs
};

struct TKSweep {
    TKOptions Options;
    fs::path Work;
    TKWrittenPins Written;
    std::vector<std::string> Failures;

    fs::path In(const TKPatchJob& J) const { return Work / "in" / J.Name; }
    fs::path First(const TKPatchJob& J) const { return Work / "first" / J.Name; }
    fs::path Second(const TKPatchJob& J) const { return Work / "second" / J.Name; }
    fs::path Errors(const TKPatchJob& J) const { return Work / "log" / (J.Name + std::to_string(J.Stage) + ".txt"); }
    fs::path Report(const TKPatchJob& J) const { return Work / "log" / (J.Name + ".nodes.txt"); }

    void Start(TKPatchJob& J) {
        const fs::path source = J.Stage == 0 ? In(J) : First(J);
        const fs::path target = J.Stage == 0 ? Work / "first" : Work / "second";
        std::vector<std::string> args = {Options.PatchRun, "--frames", "3"};
        if (Options.RunMemoryLimitMB > 0)
            args.insert(args.end(), {"--memory-limit", std::to_string(Options.RunMemoryLimitMB)});
        if (J.Save) args.insert(args.end(), {"--save-to", target.string()});
        if (!J.Twinned.empty()) args.push_back("--node-report");
        args.push_back(source.string());
        J.Run = StartRun(args, J.Twinned.empty() ? "/dev/null" : Report(J).string(), Errors(J).string(), J.CpuLimit);
    }

    // Checks the run that ended: whether the patch runs a second time.
    bool Check(TKPatchJob& J, const TKEnded& Ended) {
        const std::string errors = ReadFile(Errors(J));
        const std::string which = J.Stage == 0 ? "run" : "second run";
        const int Status = Ended.Status;
        if (Ended.How == TKEnd::CpuLimit)
            return Fail(J, which + " used more than " + std::to_string(J.CpuLimit) + " s of CPU time");
        if (Ended.How == TKEnd::MemoryBound)
            return Fail(J, which + " held more than " + std::to_string(J.MemoryBoundMB) +
                               " MB of memory: " + FaultExcerpt(errors));
        if (Ended.How == TKEnd::Hung)
            return Fail(J, which + " had not ended after " + std::to_string(Options.HangLimit) +
                               " s and was killed: " + FaultExcerpt(errors));
        if (ReportsFault(errors))
            return Fail(J, which + " ended with " + std::to_string(Status) + ": " + FaultExcerpt(errors));
        if (Status == 1 && J.Stage == 0 && errors.find(" was closed while it ran") != std::string::npos &&
            MayCloseItsPatch(ReadFile(In(J))))
            return false;  // the patch deleted itself: nothing to run again
        if (Status != 0)
            return Fail(J, which + " ended with " + std::to_string(Status) + ": " + errors.substr(0, 4000));
        if (!J.Twinned.empty()) {
            const std::string quiet = DroppedCountsQuietly(J.Twinned, J.EdgeCount, ReadFile(Report(J)));
            if (!quiet.empty()) return Fail(J, quiet);
        }
        if (J.Stage == 1 && !SameSaves(Written, ReadFile(First(J)), ReadFile(Second(J))))
            return Fail(J, "saved differently after it was reloaded (compare " + First(J).string() + " with " +
                               Second(J).string() + ")");
        return J.Stage == 0 && !J.Once;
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
            else if (arg == "--classes") Options.ClassesFile = value;
            else if (arg == "--seed") Options.Seed = static_cast<std::uint32_t>(std::stoul(value));
            else if (arg == "--patches") Options.Patches = std::max(std::stoi(value), 0);
            else if (arg == "--first") Options.First = std::max(std::stoi(value), 0);
            else if (arg == "--jobs") Options.Jobs = std::max(std::stoi(value), 1);
            else if (arg == "--cpu-limit") Options.CpuLimit = std::max(std::stoi(value), 1);
            else if (arg == "--hang-limit") Options.HangLimit = std::max(std::stoi(value), 1);
            else if (arg == "--memory-bound") Options.MemoryBoundMB = std::max(std::stoi(value), 1);
            else if (arg == "--run-memory-limit") Options.RunMemoryLimitMB = std::max(std::stoi(value), 0);
            else if (arg == "--only") Options.OnlyFile = value;
            else if (arg == "--values") {
                if (value != "usual" && value != "extreme") return false;
                Options.ExtremeValues = value == "extreme";
            } else if (arg == "--edges") {
                Options.Edges.clear();
                for (const std::string& edge : SplitCommaText(value)) Options.Edges.insert(edge);
            }
            else if (arg == "--edge-part") {
                const std::size_t slash = value.find('/');
                if (slash == std::string::npos) return false;
                Options.EdgePart = std::stoi(value.substr(0, slash));
                Options.EdgeParts = std::stoi(value.substr(slash + 1));
                if (Options.EdgeParts < 1 || Options.EdgePart < 1 || Options.EdgePart > Options.EdgeParts)
                    return false;
            } else return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return Argc % 2 == 1 && !Options.PatchRun.empty() && !Options.Work.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--learn") {
        const std::vector<TKClassInfo> classes = LearnClasses();
        if (classes.size() < 10 || !WriteClasses(classes, argv[2])) {
            std::fprintf(stderr, "patch-sweep: could not write the %zu classes to %s\n", classes.size(), argv[2]);
            return 1;
        }
        std::printf("patch-sweep: %zu classes in %s\n", classes.size(), argv[2]);
        return 0;
    }
    const bool givenClasses = argc == 6 && std::string(argv[1]) == "--classes";
    if ((argc == 4 || givenClasses) && std::string(argv[argc - 3]) == "--compare") {
        // The classes are needed (the units started) only for saves that differ.
        const std::string first = ReadFile(argv[argc - 2]), second = ReadFile(argv[argc - 1]);
        return SameSaves({}, first, second) ||
                       SameSaves(WrittenPins(Classes(givenClasses ? argv[2] : "")), first, second)
                   ? 0
                   : 1;
    }
    TKSweep sweep;
    if (!ParseOptions(argc, argv, sweep.Options)) {
        std::fprintf(stderr,
                     "usage: patch-sweep --patch-run PATH --work FOLDER [--seed N] [--patches N] [--first N] "
                     "[--jobs N] [--values usual|extreme] [--edge-part K/N] [--edges KINDS] [--cpu-limit SECONDS] "
                     "[--memory-bound MB] [--hang-limit SECONDS] [--run-memory-limit MB] [--classes FILE] "
                     "[--only FILE]\n"
                     "       patch-sweep [--classes FILE] --compare FIRST SECOND\n"
                     "       patch-sweep --learn FILE\n");
        return 2;
    }
    sweep.Work = sweep.Options.Work;
    fs::remove_all(sweep.Work);
    for (const char* sub : {"in", "first", "second", "log"}) fs::create_directories(sweep.Work / sub);

    const std::vector<TKClassInfo> classes = Classes(sweep.Options.ClassesFile);
    if (classes.size() < 10) {
        std::fprintf(stderr, "patch-sweep: only %zu node classes\n", classes.size());
        return 1;
    }
    sweep.Written = WrittenPins(classes);
    std::vector<TKPatchJob> jobs;
    for (int i = sweep.Options.First; i < sweep.Options.First + sweep.Options.Patches; ++i) {
        TKPatchJob job;
        job.Index = i;
        job.Name = "sweep" + std::to_string(i) + ".znp";
        const std::string text =
            GeneratePatch(classes, sweep.Options.Seed * 100003u + static_cast<std::uint32_t>(i), job.Name,
                          sweep.Options.ExtremeValues ? ExtremeValues() : EdgeValues());
        job.MemoryBoundMB = sweep.Options.MemoryBoundMB + PinValuesMB(text);
        job.CpuLimit = sweep.Options.CpuLimit;
        std::ofstream(sweep.In(job), std::ios::binary) << text;
        jobs.push_back(job);
    }
    if (sweep.Options.EdgeParts > 0) {
        std::vector<std::vector<std::size_t>> groups;
        if (sweep.Options.OnlyFile.empty()) {
            groups = EdgeGroups(classes);
        } else if (!ClassesAlone(classes, sweep.Options.OnlyFile, groups)) {
            return 2;
        }
        // Patch p of them all goes to part p mod N: the patches of one group,
        // which cost alike, go to different parts.
        std::size_t patch = 0;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (groups[g].empty()) continue;
            for (const TKEdge& edge : Edges()) {
                if (!sweep.Options.Edges.contains(edge.Suffix)) continue;
                if (static_cast<int>(patch++ % static_cast<std::size_t>(sweep.Options.EdgeParts)) !=
                    sweep.Options.EdgePart - 1)
                    continue;
                TKPatchJob job;
                job.Index = static_cast<int>(g);
                job.Once = true;
                job.Save = edge.Save;
                job.Name = "edge" + std::to_string(g) + "-" + edge.Suffix + ".znp";
                const std::string text = GenerateEdgePatch(classes, groups[g], edge, job.Name);
                job.MemoryBoundMB = sweep.Options.MemoryBoundMB + PinValuesMB(text);
                job.CpuLimit = sweep.Options.CpuLimit;
                if (edge.Refused) {
                    job.MemoryBoundMB = std::min(job.MemoryBoundMB, KRefusedMemoryBoundMB);
                    job.CpuLimit = std::min(job.CpuLimit, KRefusedCpuLimit);
                }
                if (HasTwins(edge)) {
                    job.EdgeCount = edge.Count;
                    for (const std::size_t c : groups[g]) {
                        const auto& inputs = classes[c].Inputs;
                        const bool given = std::any_of(inputs.begin(), inputs.end(), [](const TKPinInfo& Input) {
                            return IsValueKind(Input.Kind) && CountLike(Input.Name);
                        });
                        job.Twinned.push_back(given ? &classes[c] : nullptr);
                    }
                }
                std::ofstream(sweep.In(job), std::ios::binary) << text;
                jobs.push_back(job);
            }
        }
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
            const std::optional<TKEnded> end = RunEnded(job->Run, job->CpuLimit, job->MemoryBoundMB,
                                                               sweep.Options.HangLimit);
            if (!end) {
                ++r;
                continue;
            }
            ended = true;
            job->CpuSeconds += job->Run.CpuSeconds;
            // One line a run, as it ends: a long sweep shows where it is and what each patch cost.
            std::printf("patch-sweep: %s (run %d): %.1f s of CPU time, %ld MB at the peak\n", job->Name.c_str(),
                        job->Stage + 1, job->Run.CpuSeconds, job->Run.PeakMB);
            std::fflush(stdout);
            if (sweep.Check(*job, *end)) {
                job->Stage = 1;
                sweep.Start(*job);
                ++r;
            } else {
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(r));
            }
        }
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<const TKPatchJob*> busiest;
    for (const TKPatchJob& job : jobs) busiest.push_back(&job);
    std::sort(busiest.begin(), busiest.end(), [](auto* A, auto* B) { return A->CpuSeconds > B->CpuSeconds; });
    busiest.resize(std::min<std::size_t>(busiest.size(), 5));
    std::printf("patch-sweep: the patches that took the most CPU time:");
    for (const TKPatchJob* job : busiest) std::printf(" %s %.1f s;", job->Name.c_str(), job->CpuSeconds);
    std::printf("\npatch-sweep: %zu patches (seed %u), %zu failed\n", jobs.size(), sweep.Options.Seed,
                sweep.Failures.size());
    return sweep.Failures.empty() ? 0 : 1;
}
