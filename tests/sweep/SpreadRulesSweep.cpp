// spread-sweep: every registered node class against the spread rules, in one
// process with the program's headless units (as node-probe runs a node).
//
//     spread-sweep [--part K/N] [--runs empty,nodes,edges,texts,refused,kept] [--text-bytes N]
//                  [--only "FULL NODE NAME"]
//
// For each class (those of part K of N, in the factory's order):
// - empty: every input of data (value, text, colour, enumeration) linked to
//   an output of its kind that has no slices, one at a time and then all
//   together;
// - nodes: every node input linked to a node output that has no slices (and
//   offers no interface), one at a time and then all together;
// - edges: every value input linked to a single slice of nan, inf, -inf,
//   -0, 1e308 and 1e-308, one value at a time for all inputs together;
// - texts: every text input linked to one text of --text-bytes bytes
//   (default 1 MB), and the same at a sixteenth of that size;
// - refused: every input of data linked to a spread of 100,000 slices of
//   "100000" (so that counts, frame counts and sizes ask for as many), with
//   the program's memory account left 256 KB of room once the sources hold
//   their slices: every output that grows to the inputs' count meets a
//   refusal. A Queue (Spreads) refused its growth moved its history as if
//   its output had grown, and the program ended;
// - kept: every value input linked to three slices of the frame's number (1,
//   2, 3 ...), every output pulled in each frame; after three whole frames,
//   a frame whose work (the node's frame work and every evaluation) runs
//   whole and is then refused: every output declared an event holds nothing
//   (0, the empty text), and every other output of numbers, texts, colours
//   or entries holds what it held when the frame began, count and slices. A
//   frame after it runs whole. The sweep says how many classes had written
//   something new in the refused frame.
// Each case runs a few frames, with every output pulled and read after each.
// A class fails on:
// - any entry of the guards that catch a failed evaluation, event or phase
//   ("error occured in", "unexpected error"), any assertion of the slice-count
//   machinery ("lead to recursion", "not set."), any "Division by zero";
// - in the empty cases, an error the class did not log with its defaults; in
//   the node cases, any warning or error it did not log with its defaults;
// - in the node cases, a node with slices while a linked node input takes
//   its count: the input's slices would refer to upstream slices that do not
//   exist (Line kept a slice and asserted every frame);
// - a slice count the rules do not allow: below 0, an output that follows
//   its node holding another count than the node, or an output with slices
//   where its node has none (but one that keeps its count on purpose);
// - a log line of more than 16 KB (a node that writes a whole input into it);
// - refused: an entry of the slice-count machinery or of a phase's guard
//   ("unexpected error"; an evaluation's own error, the refusal among them,
//   is the node's word on inputs of 100000), and the account holding more
//   once the node and its sources are freed than before they were made;
// - texts: the frames at the full size taking more than 40 times the processor
//   time of those at a sixteenth, plus a second: work that grows with the text
//   grows 16 times, work that grows with its square 256 times. Processor time,
//   not the clock on the wall: a loaded machine slows both sizes alike.
// What a class logs with its defaults, and in the edge cases what it logs with
// every value input 1 (a bang that dials a missing modem), is its own and no
// failure of the case. Node inputs take no values: only the node cases link
// them. One spread may take 1 GB, the same on every machine.
// A failure names the class and the case. Exit code 0 when every class passed,
// 1 otherwise, 2 for a wrong command line.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "SweepSourceNode.h"
#include "app/Units.h"
#include "core/node/Node.h"
#include "core/node/NodeFactory.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/SliceIndex.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/pins/VectorPins.h"
#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "platform/media/MediaProbe.h"
#include "utils/CommaText.h"
#include "utils/MemoryAccount.h"

namespace zarn {
namespace {

using test::TKSweepSourceNode;

// What the log delivers while a class is swept.
class TKLogRecorder {
public:
    TKLogRecorder() {
        GLog->Flush();
        GLog->OnEntry.Subscribe(KMethod::Of<&TKLogRecorder::HandleEntry>(this));
    }
    ~TKLogRecorder() { GLog->OnEntry.Unsubscribe(KMethod::Of<&TKLogRecorder::HandleEntry>(this)); }
    void HandleEntry(void* Sender, const TKVariant&) {
        const auto* entry = static_cast<const TKLogEntry*>(Sender);
        Entries.emplace_back(entry->Severity, entry->Text);
    }
    std::vector<std::pair<TKLogSeverity, std::string>> Entries;
};

// A text a guard or the slice-count machinery logs when a node failed.
bool GuardText(const std::string& Text) {
    static const char* const marks[] = {"error occured in", "unexpected error", "lead to recursion",
                                        "not set.", "Division by zero"};
    for (const char* mark : marks)
        if (Text.find(mark) != std::string::npos) return true;
    return false;
}

// The log lines longer than this name a whole input.
constexpr std::size_t KLongestLogLine = 16 * 1024;

// Classes left out: they end or hold the process on purpose.
bool LeftOut(const std::string& Name) { return Name == "DoQuit (ZARN)"; }

double ProcessorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct TKOptions {
    int Part = 1, Parts = 1;
    std::set<std::string> Runs = {"empty", "nodes", "edges", "texts", "refused", "kept"};
    std::size_t TextBytes = 1 << 20;
    std::string Only;
};

class TKSweep {
public:
    TKSweep(TKSteppedCounter& ACounter, const TKOptions& AOptions) : FCounter(ACounter), FOptions(AOptions) {}

    // Sweeps one class; its failures go to Failures.
    void SweepClass(const std::string& Name) {
        FName = Name;
        const TKNodeClass* nodeClass = GNodeFactory->FindNodeClass(Name);
        FId = nodeClass && nodeClass->IsSingleton() ? GNodeFactory->GetSingletonId(Name) : 1;
        // With its defaults: the errors a class logs anyway (no network,
        // no device, no file, 0 raised to the power of 0) are not the
        // spreads' of the cases.
        FUsual.clear();
        FUsualWarnings.clear();
        FJudgingDefaults = true;
        Run("defaults", {}, 0, "", [&](const TKLogRecorder& Log) {
            for (const auto& [severity, text] : Log.Entries) {
                if (severity == cmlError || GuardText(text)) FUsual.insert(text);
                if (severity >= cmlWarning) FUsualWarnings.insert(text);
            }
        });
        FJudgingDefaults = false;
        const std::set<std::string>& usual = FUsual;
        const std::vector<std::string> inputs = InputNames();
        const auto newErrors = [&usual](const TKLogRecorder& Log, std::string& Found) {
            for (const auto& [severity, text] : Log.Entries)
                if (severity == cmlError && !usual.contains(text) && !GuardText(text))
                    Found += "logged the error \"" + text.substr(0, 300) + "\"; ";
        };
        if (FOptions.Runs.contains("empty")) {
            for (const std::string& input : inputs)
                Run("\"" + input + "\" linked to an empty spread", {input}, 0, "",
                    [&](const TKLogRecorder& Log) { newErrors(Log, FFound); });
            if (inputs.size() > 1)
                Run("every input linked to an empty spread", inputs, 0, "",
                    [&](const TKLogRecorder& Log) { newErrors(Log, FFound); });
        }
        if (FOptions.Runs.contains("nodes")) {
            // Nothing logged: an empty spread of objects is no fault of the patch.
            const auto newComplaints = [this](const TKLogRecorder& Log) {
                for (const auto& [severity, text] : Log.Entries)
                    if (severity >= cmlWarning && !FUsualWarnings.contains(text) && !GuardText(text))
                        FFound += "logged \"" + text.substr(0, 300) + "\"; ";
            };
            const std::vector<std::string> nodeInputs = InputNames(nullptr, true);
            for (const std::string& input : nodeInputs)
                Run("\"" + input + "\" linked to an empty node output", {input}, 0, "", newComplaints);
            if (nodeInputs.size() > 1)
                Run("every node input linked to an empty node output", nodeInputs, 0, "", newComplaints);
        }
        if (FOptions.Runs.contains("edges")) {
            std::vector<std::string> values =
                InputNames([](TKPin* P) { return dynamic_cast<TKBasicValuePin*>(P); });
            // What the class logs with every value input 1 (a bang that dials,
            // a switch that opens a missing device) is its own, not the edges'.
            if (!values.empty())
                Run("every value input 1", values, 1, "1", [this](const TKLogRecorder& Log) {
                    for (const auto& entry : Log.Entries) FUsual.insert(entry.second);
                });
            if (!values.empty())
                for (const char* edge : {"nan", "inf", "-inf", "-0", "1e308", "1e-308"})
                    Run(std::string("every value input ") + edge, values, 1, edge, nullptr);
        }
        if (FOptions.Runs.contains("texts")) {
            std::vector<std::string> texts =
                InputNames([](TKPin* P) { return dynamic_cast<TKBasicStringPin*>(P) != nullptr; });
            if (!texts.empty()) {
                const std::string big(FOptions.TextBytes, 'y'), small(FOptions.TextBytes / 16, 'y');
                const double smallTime =
                    Run("every text input a text of " + std::to_string(small.size()) + " bytes", texts, 1,
                        small, nullptr);
                const double bigTime =
                    Run("every text input a text of " + std::to_string(big.size()) + " bytes", texts, 1, big,
                        nullptr);
                if (bigTime > 40 * smallTime + 1.0)
                    Fail("every text input a text of " + std::to_string(big.size()) + " bytes",
                         "its frames took " + std::to_string(bigTime) + " s of processor time, " +
                             std::to_string(smallTime) + " s at a sixteenth of the size");
            }
        }
        if (FOptions.Runs.contains("kept")) RunKept();
        if (FOptions.Runs.contains("refused") && !inputs.empty()) {
            FRoom = KRefusedRoom;
            Run("every input 100,000 slices, the memory account refusing", inputs, KRefusedSlices, "100000",
                nullptr);
            FRoom = 0;
        }
    }

    std::vector<std::string> Failures;

private:
    // The refused case: its sources' slices, and the room left beside them.
    static constexpr std::int32_t KRefusedSlices = 100000;
    static constexpr std::uint64_t KRefusedRoom = 256 << 10;

    // Whether a guard's entry is an evaluation's own error, not the machinery's.
    static bool EvaluationError(const std::string& Text) {
        return Text.find("error occured in") != std::string::npos &&
               Text.find("lead to recursion") == std::string::npos &&
               Text.find("not set.") == std::string::npos &&
               Text.find("Division by zero") == std::string::npos;
    }

    TKNode* Create() {
        TKNode* node = GNodeFactory->CreateNode(FName, nullptr, FId, "");
        return node;
    }

    // The names of the visible inputs of data that Keep accepts (all by
    // default), or with Nodes those of the node inputs: what reaches these is
    // an object of an upstream node, no spread of values.
    std::vector<std::string> InputNames(const std::function<bool(TKPin*)>& Keep = nullptr,
                                        bool Nodes = false) {
        std::vector<std::string> names;
        TKNode* node = Create();
        if (!node) return names;
        for (std::int32_t i = 0; i < node->Inputs.Count(); ++i) {
            TKPin* pin = node->Inputs.Get(i);
            if (pin->GetEntryVisibility(0) == 0 || pin->IsNodePin() != Nodes || (Keep && !Keep(pin)))
                continue;
            names.push_back(pin->GetName());
        }
        GNodeFactory->ReleaseNode(node);
        return names;
    }

    void Fail(const std::string& Case, const std::string& What) {
        Failures.push_back(FName + ", " + Case + ": " + What);
        std::fprintf(stderr, "FAILED %s, %s: %s\n", FName.c_str(), Case.c_str(), What.c_str());
    }

    // How many slices a pin takes for one of its node's slices: a vector
    // pin's Dimension, 1 for any other.
    static std::int32_t SlicesPerNodeSlice(TKPin* Pin) {
        if (auto* vector = dynamic_cast<TKVectorPinOf<TKValuePin>*>(Pin)) return vector->Dimension;
        if (auto* vector = dynamic_cast<TKVectorPinOf<TKDiffValuePin>*>(Pin)) return vector->Dimension;
        return 1;
    }

    // The slice counts of Node against the rules.
    static void CheckCounts(TKNode* Node, std::string& Found) {
        if (Node->SliceCount < 0) Found += "the node has " + std::to_string(Node->SliceCount) + " slices; ";
        for (std::int32_t i = 0; i < Node->Pins.Count(); ++i) {
            TKPin* pin = Node->Pins.Get(i);
            if (pin->SliceCount < 0)
                Found += "\"" + pin->GetName() + "\" has " + std::to_string(pin->SliceCount) + " slices; ";
            else if (pin->IsOutput() && Node->SliceCount == 0 && pin->SliceCount != 0 && !pin->IsNodePin() &&
                     !pin->KeepsCountOfEmptyNode)
                Found += "\"" + pin->GetName() + "\" has " + std::to_string(pin->SliceCount) +
                         " slices where the node has none; ";
            else if (pin->IsOutput() && pin->FollowsNode &&
                     pin->SliceCount != std::int64_t{Node->SliceCount} * SlicesPerNodeSlice(pin))
                Found += "\"" + pin->GetName() + "\" follows the node's " + std::to_string(Node->SliceCount) +
                         " slices and has " + std::to_string(pin->SliceCount) + "; ";
        }
    }

    // A node input linked to an output without slices that takes the node's
    // count leaves the node none. The count as a frame computes it (a node
    // without outputs, a writer, may not have been asked this frame).
    static void CheckEmptyNodeInputs(TKNode* Node, const std::vector<std::string>& Linked,
                                     std::string& Found) {
        for (const std::string& name : Linked) {
            TKPin* input = Node->GetPinByName(name);
            if (input && input->IsNodePin() && input->FollowsNode && Node->GetSliceCount() != 0) {
                const std::string found = "\"" + name +
                                          "\" takes the node's count and is empty, the node has " +
                                          std::to_string(Node->SliceCount) + " slices; ";
                if (Found.find(found) == std::string::npos) Found += found;
                return;
            }
        }
    }

    // One case: a fresh node, the inputs Linked each linked to a source of
    // Count slices holding Text, a few frames. Answers the processor time of
    // the frames.
    double Run(const std::string& Case, const std::vector<std::string>& Linked, std::int32_t Count,
               const std::string& Text, const std::function<void(const TKLogRecorder&)>& Judge) {
        FFound.clear();
        TKLogRecorder log;
        double seconds = 0;
        TKNode* node = nullptr;
        std::vector<TKSweepSourceNode*> sources;
        TKMemoryAccount& account = TKMemoryAccount::Program();
        const std::uint64_t held = account.Held();
        try {
            node = Create();
            if (!node) {
                Fail(Case, "the factory made no node");
                return 0;
            }
            for (const std::string& name : Linked) {
                TKPin* input = node->GetPinByName(name);
                if (!input) continue;
                auto* source = static_cast<TKSweepSourceNode*>(NodeClassOf<TKSweepSourceNode>().Create(
                    nullptr, FId + 1 + static_cast<int>(sources.size())));
                source->Count = Count;
                source->Text = Text;
                sources.push_back(source);
                if (!source->Feed(input)) Fail(Case, "\"" + name + "\" could not be linked");
            }
            // The sources take their slices first; the node finds FRoom left beside them.
            if (FRoom) {
                for (TKSweepSourceNode* source : sources) source->Output->Update(true);
                account.SetBudget(account.Held() + FRoom);
            }
            const double start = ProcessorSeconds();
            for (int frame = 0; frame < 3; ++frame) {
                FCounter.Advance(1.0 / 60);
                GMainloop->Tick();
                media::WaitForMediaWork(60);
                for (std::int32_t i = 0; i < node->Outputs.Count(); ++i) {
                    TKPin* output = node->Outputs.Get(i);
                    output->Update(true);
                    const std::int32_t shown = std::min<std::int32_t>(output->SliceCount, 64);
                    for (std::int32_t s = 0; s < shown; ++s) (void)output->GetSliceText(s);
                }
                CheckCounts(node, FFound);
                if (Count == 0) CheckEmptyNodeInputs(node, Linked, FFound);
            }
            seconds = ProcessorSeconds() - start;
        } catch (const std::exception& E) {
            FFound += std::string("raised \"") + E.what() + "\"; ";
        }
        account.SetBudget(0);
        for (TKSweepSourceNode* source : sources) source->Free();
        if (node) GNodeFactory->ReleaseNode(node);
        GLog->Flush();
        if (FRoom && account.Held() > held)
            FFound += "the account holds " + std::to_string(account.Held() - held) +
                      " bytes more once the node and its sources are freed; ";
        for (const auto& [severity, text] : log.Entries) {
            if (GuardText(text) && !FJudgingDefaults && !FUsual.contains(text) &&
                Case != "every value input 1" && !(FRoom && EvaluationError(text)))
                FFound += "logged \"" + text.substr(0, 300) + "\"; ";
            if (text.size() > KLongestLogLine)
                FFound += "logged a line of " + std::to_string(text.size()) + " bytes; ";
        }
        if (Judge) Judge(log);
        if (!FFound.empty()) Fail(Case, FFound);
        return seconds;
    }

    // What an output shows: its count and its first 64 slices as texts.
    static std::string Shown(TKPin* Output) {
        std::string shown = std::to_string(Output->SliceCount) + ":";
        const std::int32_t count = std::min<std::int32_t>(Output->SliceCount, 64);
        for (std::int32_t s = 0; s < count; ++s) shown += " [" + Output->GetSliceAsText(s) + "]";
        return shown;
    }
    // Whether the refusal path keeps the output's slices: outputs of numbers,
    // texts, colours and entries (node and media outputs stand for objects
    // their nodes hold).
    static bool Kept(TKPin* Output) {
        return dynamic_cast<TKBasicValuePin*>(Output) || dynamic_cast<TKBasicStringPin*>(Output) ||
               dynamic_cast<TKBasicColorPin*>(Output) || dynamic_cast<TKBasicEnumPin*>(Output);
    }
    // Whether an event output holds nothing.
    static bool Nothing(TKPin* Output) {
        for (std::int32_t s = 0; s < Output->SliceCount; ++s) {
            if (auto* value = dynamic_cast<TKBasicValuePin*>(Output)) {
                if (value->GetValue(s) != 0) return false;
            } else if (auto* text = dynamic_cast<TKBasicStringPin*>(Output)) {
                if (!text->GetString(s).empty()) return false;
            }
        }
        return true;
    }

    // The kept case (see the top): the refused frame's work runs whole
    // between KeepOutputs, before any of the node's work, and RefuseFrame.
    void RunKept() {
        const std::string kase = "a frame refused after its work";
        FFound.clear();
        TKLogRecorder log;
        TKNode* node = nullptr;
        std::vector<TKSweepSourceNode*> sources;
        FKeptNode = nullptr;
        // Before the node's own frame work, which joins the event when it is made.
        GMainloop->OnPrepareGraph.Subscribe(KMethod::Of<&TKSweep::KeepBeforeWork>(this));
        try {
            node = Create();
            if (!node) {
                GMainloop->OnPrepareGraph.Unsubscribe(KMethod::Of<&TKSweep::KeepBeforeWork>(this));
                Fail(kase, "the factory made no node");
                return;
            }
            // After the node's own frame work.
            GMainloop->OnPrepareGraph.Subscribe(KMethod::Of<&TKSweep::AfterWork>(this));
            for (const std::string& name :
                 InputNames([](TKPin* P) { return dynamic_cast<TKBasicValuePin*>(P) != nullptr; })) {
                auto* source = static_cast<TKSweepSourceNode*>(NodeClassOf<TKSweepSourceNode>().Create(
                    nullptr, FId + 1 + static_cast<int>(sources.size())));
                source->Count = 3;
                sources.push_back(source);
                if (TKPin* input = node->GetPinByName(name); !input || !source->Feed(input))
                    Fail(kase, "\"" + name + "\" could not be linked");
            }
            FLastWhole.assign(static_cast<std::size_t>(node->Outputs.Count()), std::string());
            for (int frame = 1; frame <= 5; ++frame) {
                for (TKSweepSourceNode* source : sources) source->Text = std::to_string(frame);
                FKeptNode = node;
                FRefusing = frame == 4;
                FCounter.Advance(1.0 / 60);
                GMainloop->Tick();
                media::WaitForMediaWork(60);
            }
        } catch (const std::exception& E) {
            FFound += std::string("raised \"") + E.what() + "\"; ";
        }
        FKeptNode = nullptr;
        GMainloop->OnPrepareGraph.Unsubscribe(KMethod::Of<&TKSweep::KeepBeforeWork>(this));
        GMainloop->OnPrepareGraph.Unsubscribe(KMethod::Of<&TKSweep::AfterWork>(this));
        for (TKSweepSourceNode* source : sources) source->Free();
        if (node) GNodeFactory->ReleaseNode(node);
        GLog->Flush();
        for (const auto& [severity, text] : log.Entries)
            if (GuardText(text) && !FUsual.contains(text) && !EvaluationError(text))
                FFound += "logged \"" + text.substr(0, 300) + "\"; ";
        if (!FFound.empty()) Fail(kase, FFound);
    }
    // The refused frame of the kept case: its outputs kept before any of the
    // node's work, then (once its frame work ran) every output pulled, whole,
    // and the frame refused.
    void KeepBeforeWork(void*, const TKVariant&) {
        if (!FKeptNode || !FRefusing) return;
        // What the frames before left, their late work (a FrameDelay's copy
        // at a frame's end) included.
        for (std::int32_t i = 0; i < FKeptNode->Outputs.Count() && i < static_cast<std::int32_t>(FLastWhole.size());
             ++i)
            FLastWhole[static_cast<std::size_t>(i)] = Shown(FKeptNode->Outputs.Get(i));
        FKeptNode->KeepOutputs();
    }
    // Every output pulled in the frame, as a consumer would; a whole frame's
    // outputs are what the refused one must leave.
    void AfterWork(void*, const TKVariant&) {
        if (!FKeptNode) return;
        try {
            FKeptNode->UpdateAllOutputs();
        } catch (const std::exception&) {
        }
        if (!FRefusing) {
            for (std::int32_t i = 0; i < FKeptNode->Outputs.Count() && i < static_cast<std::int32_t>(FLastWhole.size());
                 ++i)
                FLastWhole[static_cast<std::size_t>(i)] = Shown(FKeptNode->Outputs.Get(i));
            return;
        }
        // Whether the refused work made anything new: the classes where the
        // case has something to put back.
        for (std::int32_t i = 0; i < FKeptNode->Outputs.Count() && i < static_cast<std::int32_t>(FLastWhole.size());
             ++i) {
            if (Kept(FKeptNode->Outputs.Get(i)) &&
                Shown(FKeptNode->Outputs.Get(i)) != FLastWhole[static_cast<std::size_t>(i)]) {
                ++KeptChanged;
                break;
            }
        }
        FKeptNode->RefuseFrame();
        // As what reads the node later in the frame finds it.
        for (std::int32_t i = 0; i < FKeptNode->Outputs.Count() && i < static_cast<std::int32_t>(FLastWhole.size());
             ++i) {
            TKPin* output = FKeptNode->Outputs.Get(i);
            if (!Kept(output)) continue;
            if (output->IsEvent()) {
                if (!Nothing(output)) FFound += "the event \"" + output->GetName() + "\" holds " + Shown(output) + "; ";
            } else if (const std::string& before = FLastWhole[static_cast<std::size_t>(i)]; Shown(output) != before) {
                FFound += "\"" + output->GetName() + "\" holds " + Shown(output).substr(0, 200) +
                          " where its last whole frame left " + before.substr(0, 200) + "; ";
            }
        }
    }
    std::vector<std::string> FLastWhole;

public:
    // The classes whose refused frame had written something new.
    int KeptChanged = 0;

private:

    TKNode* FKeptNode = nullptr;
    bool FRefusing = false;
    TKSteppedCounter& FCounter;
    const TKOptions& FOptions;
    std::string FName;
    std::int32_t FId = 1;
    std::string FFound;
    // What the class logged with its defaults, and whether that run is on.
    std::set<std::string> FUsual;
    // Every warning and error it logged with its defaults.
    std::set<std::string> FUsualWarnings;
    bool FJudgingDefaults = false;
    // The room the account leaves beside the sources in the refused case, 0 in the others.
    std::uint64_t FRoom = 0;
};

bool ParseOptions(int Argc, char** Argv, TKOptions& Options) {
    for (int i = 1; i + 1 < Argc; i += 2) {
        const std::string arg = Argv[i], value = Argv[i + 1];
        try {
            if (arg == "--part") {
                const std::size_t slash = value.find('/');
                if (slash == std::string::npos) return false;
                Options.Part = std::stoi(value.substr(0, slash));
                Options.Parts = std::stoi(value.substr(slash + 1));
                if (Options.Parts < 1 || Options.Part < 1 || Options.Part > Options.Parts) return false;
            } else if (arg == "--runs") {
                Options.Runs.clear();
                for (const std::string& run : SplitCommaText(value)) {
                    if (run != "empty" && run != "nodes" && run != "edges" && run != "texts" &&
                        run != "refused" && run != "kept")
                        return false;
                    Options.Runs.insert(run);
                }
            } else if (arg == "--text-bytes") {
                Options.TextBytes = static_cast<std::size_t>(std::max(std::stol(value), 16L));
            } else if (arg == "--only") {
                Options.Only = value;
            } else {
                return false;
            }
        } catch (const std::exception&) {
            return false;
        }
    }
    return Argc % 2 == 1;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
    using namespace zarn;
    TKOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: spread-sweep [--part K/N] [--runs empty,nodes,edges,texts,refused,kept] "
                     "[--text-bytes N] [--only \"FULL NODE NAME\"]\n");
        return 2;
    }
    TKSteppedCounter counter;
    DestroyCoreSingletons();
    CreateGClock(&counter);
    EnsureCoreSingletons();
    InitUnits(usHeadless);
    // One spread may take 1 GB, the same on every machine (as patch-sweep's
    // runs): what a class refuses by the storage rule does not depend on
    // the machine the sweep runs on.
    SetStorageLimit(std::uint64_t{1} << 30);
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < GNodeFactory->Count(); ++i)
        if (GNodeFactory->GetNodeClass(i) != nullptr) names.push_back(GNodeFactory->GetEntry(i)->FullName);
    std::sort(names.begin(), names.end());
    int failed = 0, swept = 0;
    {
        TKSweep sweep(counter, options);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (LeftOut(names[i])) continue;
            if (!options.Only.empty()
                    ? names[i] != options.Only
                    : static_cast<int>(i % static_cast<std::size_t>(options.Parts)) != options.Part - 1)
                continue;
            const double start = ProcessorSeconds();
            sweep.SweepClass(names[i]);
            ++swept;
            std::printf("spread-sweep: %s: %.2f s\n", names[i].c_str(), ProcessorSeconds() - start);
            std::fflush(stdout);
        }
        failed = static_cast<int>(sweep.Failures.size());
        if (options.Runs.contains("kept"))
            std::printf("spread-sweep: %d classes put back what a refused frame had written\n", sweep.KeptChanged);
        std::printf("spread-sweep: %d classes of %zu, %d failures\n", swept, names.size(), failed);
        for (const std::string& failure : sweep.Failures) std::printf("FAILED %s\n", failure.c_str());
    }
    FinalizeUnits();
    DestroyCoreSingletons();
    if (swept == 0) return 1;
    return failed == 0 ? 0 : 1;
}
