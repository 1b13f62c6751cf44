#include "tools/NodeProbe.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/patch/Actions.h"
#include "app/Units.h"
#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/node/Node.h"
#include "core/node/NodeFactory.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/patch/XmlTree.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "core/types/SubType.h"
#include "platform/media/MediaProbe.h"
#include "utils/AnsiText.h"
#include "utils/CommaText.h"

namespace zarn {

namespace {

// The clock on the probe's counter and the core singletons first; then the
// program's own units, less those that need the program's start or a display
// (so every headless node class the program knows is here), finalized in
// reverse order, also when one fails.
class TKProbeUnits {
public:
    explicit TKProbeUnits(ICounterSource* Counter) {
        DestroyCoreSingletons();
        CreateGClock(Counter);
        EnsureCoreSingletons();
        try {
            InitUnits(usHeadless);
        } catch (...) {
            DestroyCoreSingletons();
            throw;
        }
    }
    ~TKProbeUnits() {
        FinalizeUnits();
        DestroyCoreSingletons();
    }
    TKProbeUnits(const TKProbeUnits&) = delete;
    TKProbeUnits& operator=(const TKProbeUnits&) = delete;
};

// Log entries go to the error stream as they are delivered.
class TKLogToStream {
public:
    explicit TKLogToStream(std::ostream& AStream) : FStream(AStream) {
        GLog->Flush();
        GLog->OnEntry.Subscribe(KMethod::Of<&TKLogToStream::HandleEntry>(this));
    }
    ~TKLogToStream() { GLog->OnEntry.Unsubscribe(KMethod::Of<&TKLogToStream::HandleEntry>(this)); }
    TKLogToStream(const TKLogToStream&) = delete;
    TKLogToStream& operator=(const TKLogToStream&) = delete;
    // In UTF-8, as patch-run prints the log: its lines name nodes and pins.
    void HandleEntry(void* Sender, const TKVariant&) {
        FStream << AnsiToUtf8(static_cast<const TKLogEntry*>(Sender)->GetLine()) << '\n';
    }

private:
    std::ostream& FStream;
};

// The values of Pin as printed: as the pin holds them, but the entries of
// an enumeration, which are names, in UTF-8.
std::string ShownValues(TKPin* Pin, const std::string& Values) {
    return dynamic_cast<TKEnumPin*>(Pin) ? AnsiToUtf8(Values) : Values;
}

// The node's outputs as a patch sees them. Each output an input can take is
// linked to an input of its kind on this node (in cmpsmOwn: the input takes
// its source's count), and once a frame, after the probed node's own
// per-frame work, the inputs are pulled and read; an output no input here can
// take (textures, meshes, ...) is read directly. Reading through a link is
// what shows a count the frame's preparation throws away (an output read
// directly holds what its node just wrote into it).
class TKProbeReaderNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Reader"; }
    static std::string GetCategory(const TKNodeClass&) { return "node-probe"; }
    TKProbeReaderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {}

    void Attach(TKNode* Probed) {
        for (std::int32_t i = 0; i < Probed->Outputs.Count(); ++i) {
            TKPin* output = Probed->Outputs.Get(i);
            // The hidden template of a pin group is listed nowhere, so a
            // patch never sees it (a query node's "Field").
            if (output->GetEntryVisibility(0) == 0) continue;
            FReads.push_back({output, LinkedInput(output), -1});
        }
        GMainloop->OnPrepareGraph.Subscribe(KMethod::Of<&TKProbeReaderNode::Read>(this));
    }
    void Destroy() override {
        GMainloop->OnPrepareGraph.Unsubscribe(KMethod::Of<&TKProbeReaderNode::Read>(this));
        TKNode::Destroy();
    }

    void Read(void*, const TKVariant&) {
        Lines.clear();
        Mismatches.clear();
        for (TKRead& read : FReads) {
            TKPin* pin = read.Input ? read.Input : read.Output;
            const std::string name = AnsiToUtf8(read.Output->GetName());
            Lines.push_back(name + ": " + ShownValues(pin, pin->GetValuesText()));
            // The stored indices too: an index past the entries reads "(nil)".
            if (auto* choices = dynamic_cast<TKEnumPin*>(pin)) {
                std::string ordinals;
                const std::int32_t count = choices->GetDistinctSliceCount();
                for (std::int32_t s = 0; s < count; ++s)
                    ordinals += (s > 0 ? "," : "") + std::to_string(choices->GetOrd(s));
                Lines.push_back(name + " (ordinals): " + ordinals);
            }
            // A count that changes from frame to frame reaches a linked input
            // a frame later; one that held over two frames must arrive.
            const std::int32_t held = read.Output->SliceCount;
            if (read.Input) {
                const std::int32_t seen = read.Input->GetDistinctSliceCount();
                if (held == read.LastHeld && seen != held)
                    Mismatches.push_back("output \"" + read.Output->GetName() + "\" holds " + std::to_string(held) +
                                         " slices, a linked input read " + std::to_string(seen));
            }
            read.LastHeld = held;
        }
    }

    // "Pin Name: values", the name in UTF-8, the values as the pins hold them.
    std::vector<std::string> Lines;
    // Outputs whose linked input read another count than the output held
    // (in memory's code page).
    std::vector<std::string> Mismatches;

private:
    struct TKRead {
        TKPin* Output;
        TKPin* Input;  // null: read directly
        std::int32_t LastHeld;  // the output's count when last read; -1 before
    };
    // An input of the output's kind and sub-type, linked to it; null when
    // this node has no input for it.
    TKPin* LinkedInput(TKPin* Output) {
        const std::string name = Output->GetName();
        TKPin* input = nullptr;
        if (auto* value = dynamic_cast<TKBasicValuePin*>(Output))
            input = TKValuePin::New(this, name, TKPinMethod(), cmpdInput, value->GetValueSubType(), cmpsmOwn);
        else if (auto* text = dynamic_cast<TKStringPin*>(Output))
            input = TKStringPin::New(this, name, TKPinMethod(), cmpdInput, text->GetStringSubType(), cmpsmOwn);
        else if (auto* color = dynamic_cast<TKColorPin*>(Output))
            input = TKColorPin::New(this, name, TKPinMethod(), cmpdInput, color->GetColorSubType(), cmpsmOwn);
        else if (auto* choice = dynamic_cast<TKEnumPin*>(Output))
            input = TKEnumPin::New(this, name, TKPinMethod(), cmpdInput, choice->GetEnumSubType(), cmpsmOwn);
        if (!input) return nullptr;
        if (input->CanConnect(Output, false) != cmcrOK || Output->CanConnect(input, false) != cmcrOK ||
            !Output->SetLink(input, nullptr, true))
            return nullptr;
        return input;
    }

    std::vector<TKRead> FReads;
};

struct TKProbeArgs {
    bool List = false;
    bool ListPins = false;
    std::string NodeName;
    // "PIN NAME=COMMA TEXT" as given: where it splits depends on the node's pin
    // names (SplitPinSetting).
    std::vector<std::string> Pins;
    // Enumeration pins and the registered enumeration each one takes.
    std::vector<std::pair<std::string, std::string>> Enums;
    std::int64_t Frames = 1;
    double FrameTime = 1.0 / 120;
};

template <typename T>
bool ParseNumber(std::string_view Text, T& Value) {
    const char* end = Text.data() + Text.size();
    auto [ptr, ec] = std::from_chars(Text.data(), end, Value);
    return ec == std::errc() && ptr == end;
}

// An error text for a malformed command line (in memory's code page), or
// nothing. Names (of the
// node, of pins, of enumerations) come as UTF-8, as the probe prints them, or
// as Windows-1252 bytes; inside they are Windows-1252 (Utf8ToAnsi keeps bytes
// that are no UTF-8). The values of "--pin" are no names: they reach the pin
// byte for byte, as the values of a PIN action do, so a string node that
// reads its input as UTF-8 answers here what it answers in a patch (they were
// converted with the names, and é reached Length as one byte instead of two).
// The parts of a "--pin" are told apart once the node's pin names are known
// (SplitPinSetting).
std::optional<std::string> ParseArgs(const std::vector<std::string>& Args, TKProbeArgs& Result) {
    const std::string usage =
        "usage: node-probe \"FULL NODE NAME\" [--pin \"PIN NAME=COMMA TEXT\"]... "
        "[--enum \"PIN NAME=ENUMERATION\"]... [--frames N] [--frame-time SECONDS]\n       node-probe --list\n"
        "       node-probe --pins \"FULL NODE NAME\"";
    if (Args.size() == 1 && Args[0] == "--list") {
        Result.List = true;
        return std::nullopt;
    }
    if (!Args.empty() && Args[0] == "--pins") {
        if (Args.size() != 2) return usage;
        Result.ListPins = true;
        Result.NodeName = Utf8ToAnsi(Args[1]);
        return std::nullopt;
    }
    bool haveName = false;
    for (std::size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        const bool hasValue = i + 1 < Args.size();
        if (arg == "--pin") {
            if (!hasValue) return "--pin needs \"PIN NAME=COMMA TEXT\"\n" + usage;
            const std::string& spec = Args[++i];
            const std::size_t eq = spec.find('=');
            if (eq == std::string::npos || eq == 0)
                return "--pin \"" + Utf8ToAnsi(spec) + "\" is not \"PIN NAME=COMMA TEXT\"";
            Result.Pins.push_back(spec);
        } else if (arg == "--enum") {
            if (!hasValue) return "--enum needs \"PIN NAME=ENUMERATION\"\n" + usage;
            const std::string& spec = Args[++i];
            const std::size_t eq = spec.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size())
                return "--enum \"" + Utf8ToAnsi(spec) + "\" is not \"PIN NAME=ENUMERATION\"";
            Result.Enums.emplace_back(Utf8ToAnsi(spec.substr(0, eq)), Utf8ToAnsi(spec.substr(eq + 1)));
        } else if (arg == "--frames") {
            if (!hasValue || !ParseNumber(Args[i + 1], Result.Frames) || Result.Frames < 1)
                return "--frames needs a whole number of at least 1";
            ++i;
        } else if (arg == "--frame-time") {
            if (!hasValue || !ParseNumber(Args[i + 1], Result.FrameTime) || !std::isfinite(Result.FrameTime) ||
                Result.FrameTime < 0)
                return "--frame-time needs a number of seconds, 0 or more";
            ++i;
        } else if (arg.rfind("--", 0) == 0 || haveName) {
            return "unexpected argument \"" + Utf8ToAnsi(arg) + "\"\n" + usage;
        } else {
            Result.NodeName = Utf8ToAnsi(arg);
            haveName = true;
        }
    }
    if (!haveName) return usage;
    return std::nullopt;
}

// One PIN action on the node: as many slices as the text has items, byte
// for byte, but for the entries of an enumeration, which are names.
void ApplyPinText(TKNode* Node, const std::string& PinName, const std::string& Text) {
    TKXmlDocument doc;
    auto* action = new TKNodeAction(&doc, Node->NodeId);
    doc.AppendChild(action);
    TKPinAction* pin = action->AddPin(PinName);
    const bool names = dynamic_cast<TKEnumPin*>(Node->GetPinByName(PinName)) != nullptr;
    const std::vector<std::string> items = SplitCommaText(names ? Utf8ToAnsi(Text) : Text);
    pin->SetSliceCount(static_cast<std::int32_t>(items.size()));
    for (const std::string& item : items) pin->AddValue(item);
    Node->PerformAction(action);
}

// Splits "PIN NAME=COMMA TEXT" at the last "=" whose left part names a pin of
// Node: names may hold "=" themselves ("Play (0=pause, 1=play)"), and so may
// the text. The name comes back in memory's code page, the text as given.
// Nothing when no left part names a pin.
std::optional<std::pair<std::string, std::string>> SplitPinSetting(TKNode* Node, const std::string& Spec) {
    for (std::size_t eq = Spec.rfind('='); eq != std::string::npos && eq > 0; eq = Spec.rfind('=', eq - 1))
        if (std::string name = Utf8ToAnsi(Spec.substr(0, eq)); Node->GetPinByName(name))
            return std::make_pair(std::move(name), Spec.substr(eq + 1));
    return std::nullopt;
}

// What a pin carries: its kind, with the sub-type's name where it has one.
std::string PinKind(TKPin* Pin) {
    std::string kind = dynamic_cast<TKBasicValuePin*>(Pin) ? "value"
                       : dynamic_cast<TKStringPin*>(Pin) ? "string"
                       : dynamic_cast<TKColorPin*>(Pin)  ? "color"
                       : dynamic_cast<TKEnumPin*>(Pin)   ? "enumeration"
                                                         : "node";
    if (Pin->GetSubType() && !Pin->GetSubType()->GetName().empty()) kind += " (" + Pin->GetSubType()->GetName() + ")";
    return kind;
}

// Every pin of Node, in pin order, as created (before any frame):
// "DIRECTION<tab>KIND<tab>NAME<tab>COMMA TEXT", the kind and the name in
// UTF-8, the values as the pin holds them.
void ListPins(TKNode* Node, std::ostream& Out) {
    for (std::int32_t i = 0; i < Node->Pins.Count(); ++i) {
        TKPin* pin = Node->Pins.Get(i);
        std::string direction = pin->IsConfig() ? "configuration" : pin->IsInput() ? "input" : "output";
        // The hidden templates of pin groups, which no patch sees.
        if (pin->GetEntryVisibility(0) == 0) direction = "hidden " + direction;
        // The slices as they are: reading them pulls nothing.
        TKCommaTextWriter values;
        for (std::int32_t s = 0; s < pin->SliceCount; ++s) values.Add(pin->GetSliceText(s));
        Out << direction << '\t' << AnsiToUtf8(PinKind(pin)) << '\t' << AnsiToUtf8(pin->GetName()) << '\t'
            << ShownValues(pin, values.Finish()) << '\n';
    }
}

// A message of the probe on the error stream, in UTF-8 as everything it
// prints: Message is in memory's code page.
void Report(std::ostream& Err, const std::string& Message) {
    Err << "node-probe: " << AnsiToUtf8(Message) << '\n';
}

// The full names of every node class in the factory, sorted (patch files and
// other file entries are not node classes).
std::vector<std::string> NodeClassNames() {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < GNodeFactory->Count(); ++i)
        if (GNodeFactory->GetNodeClass(i) != nullptr) names.push_back(GNodeFactory->GetEntry(i)->FullName);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

struct TKNodeProbeSession::TKState {
    TKSteppedCounter Counter;
    std::optional<TKProbeUnits> Units;
};

TKNodeProbeSession::TKNodeProbeSession() : FState(std::make_unique<TKState>()) {
    FState->Units.emplace(&FState->Counter);
}

TKNodeProbeSession::~TKNodeProbeSession() = default;

int TKNodeProbeSession::Run(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    TKProbeArgs args;
    if (std::optional<std::string> error = ParseArgs(Args, args)) {
        Report(Err, *error);
        return 2;
    }
    try {
        TKSteppedCounter& counter = FState->Counter;
        TKLogToStream log(Err);
        if (args.List) {
            // The names are Windows-1252 inside ("Bézier"); a terminal and the
            // scripts that pass them back take UTF-8.
            for (const std::string& name : NodeClassNames()) Out << AnsiToUtf8(name) << '\n';
            return 0;
        }
        if (!GNodeFactory->CanCreate(args.NodeName)) {
            Report(Err, "unknown node \"" + args.NodeName + "\"");
            return 1;
        }
        // A singleton class takes the id the factory hands out for it.
        const TKNodeClass* nodeClass = GNodeFactory->FindNodeClass(args.NodeName);
        const std::int32_t id =
            nodeClass && nodeClass->IsSingleton() ? GNodeFactory->GetSingletonId(args.NodeName) : 1;
        TKNode* node = GNodeFactory->CreateNode(args.NodeName, nullptr, id, "");
        std::unique_ptr<TKNode, void (*)(TKNode*)> owner(node, [](TKNode* N) { GNodeFactory->ReleaseNode(N); });
        // As if linked to a pin of that enumeration; before the values, which
        // name its entries.
        for (const auto& [name, enumName] : args.Enums) {
            auto* pin = dynamic_cast<TKEnumPin*>(node->GetPinByName(name));
            if (!pin) {
                Report(Err, "node \"" + args.NodeName + "\" has no enumeration pin \"" + name + "\"");
                return 1;
            }
            TKEnumSubType* enumeration = AllEnums()->Contains(enumName) ? AllEnums()->FindEnum(enumName) : nullptr;
            if (!enumeration) {
                Report(Err, "no enumeration \"" + enumName + "\"");
                return 1;
            }
            pin->SetSubType(enumeration);
        }
        if (args.ListPins) {
            ListPins(node, Out);
            owner.reset();
            GLog->Flush();
            return 0;
        }
        for (const std::string& spec : args.Pins) {
            const auto setting = SplitPinSetting(node, spec);
            if (!setting) {
                Report(Err, "node \"" + args.NodeName + "\" has no pin \"" +
                                Utf8ToAnsi(spec.substr(0, spec.find('='))) + "\"");
                return 1;
            }
            const auto& [name, text] = *setting;
            if (node->GetPinByName(name)->IsOutput()) {
                Report(Err, "pin \"" + name + "\" of node \"" + args.NodeName +
                                "\" is an output; only inputs and configuration pins can be set");
                return 1;
            }
            ApplyPinText(node, name, text);
        }
        {
            // Freed before the node: its inputs unlink from the node's outputs.
            std::unique_ptr<TKProbeReaderNode, void (*)(TKProbeReaderNode*)> reader(
                static_cast<TKProbeReaderNode*>(NodeClassOf<TKProbeReaderNode>().Create(nullptr, id + 1)),
                [](TKProbeReaderNode* R) { R->Free(); });
            reader->Attach(node);
            for (std::int64_t f = 0; f < args.Frames; ++f) {
                counter.Advance(args.FrameTime);
                GMainloop->Tick();
                // Media reads (a file's probe, a poster frame) run beside the frames:
                // each ends before the next frame, so the output does not depend on
                // the machine's speed.
                media::WaitForMediaWork(60);
            }
            for (const std::string& line : reader->Lines) Out << line << '\n';
            for (const std::string& line : reader->Mismatches) Report(Err, line);
        }
        owner.reset();
        GLog->Flush();
        return 0;
    } catch (const std::exception& E) {
        Report(Err, E.what());
        return 1;
    }
}


int RunNodeProbe(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    {
        TKProbeArgs args;
        if (std::optional<std::string> error = ParseArgs(Args, args)) {
            Report(Err, *error);
            return 2;
        }
    }
    try {
        TKNodeProbeSession session;
        return session.Run(Args, Out, Err);
    } catch (const std::exception& E) {
        Report(Err, E.what());
        return 1;
    }
}

}  // namespace zarn
