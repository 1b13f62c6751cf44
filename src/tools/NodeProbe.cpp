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
#include "core/pins/EnumPin.h"
#include "core/patch/XmlTree.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "core/types/SubType.h"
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
    void HandleEntry(void* Sender, const TKVariant&) {
        FStream << static_cast<const TKLogEntry*>(Sender)->GetLine() << '\n';
    }

private:
    std::ostream& FStream;
};

// Pulls every output once a frame, after the node's own per-frame work, and
// keeps their texts.
class TKOutputReader {
public:
    explicit TKOutputReader(TKNode* ANode) : FNode(ANode) {
        GMainloop->OnPrepareGraph.Subscribe(KMethod::Of<&TKOutputReader::Read>(this));
    }
    ~TKOutputReader() { GMainloop->OnPrepareGraph.Unsubscribe(KMethod::Of<&TKOutputReader::Read>(this)); }
    TKOutputReader(const TKOutputReader&) = delete;
    TKOutputReader& operator=(const TKOutputReader&) = delete;
    void Read(void*, const TKVariant&) {
        Lines.clear();
        for (std::int32_t i = 0; i < FNode->Outputs.Count(); ++i) {
            TKPin* pin = FNode->Outputs.Get(i);
            Lines.push_back(pin->GetName() + ": " + pin->GetValuesText());
            // The stored indices too: an index past the entries reads "(nil)".
            if (auto* choices = dynamic_cast<TKEnumPin*>(pin)) {
                std::string ordinals;
                for (std::int32_t s = 0; s < choices->SliceCount; ++s)
                    ordinals += (s > 0 ? "," : "") + std::to_string(choices->GetOrd(s));
                Lines.push_back(pin->GetName() + " (ordinals): " + ordinals);
            }
        }
    }
    std::vector<std::string> Lines;

private:
    TKNode* FNode;
};

struct TKProbeArgs {
    bool List = false;
    std::string NodeName;
    std::vector<std::pair<std::string, std::string>> Pins;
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

// An error text for a malformed command line, or nothing.
std::optional<std::string> ParseArgs(const std::vector<std::string>& Args, TKProbeArgs& Result) {
    const std::string usage =
        "usage: node-probe \"FULL NODE NAME\" [--pin \"PIN NAME=COMMA TEXT\"]... "
        "[--enum \"PIN NAME=ENUMERATION\"]... [--frames N] [--frame-time SECONDS]\n       node-probe --list";
    if (Args.size() == 1 && Args[0] == "--list") {
        Result.List = true;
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
            if (eq == std::string::npos || eq == 0) return "--pin \"" + spec + "\" is not \"PIN NAME=COMMA TEXT\"";
            Result.Pins.emplace_back(spec.substr(0, eq), spec.substr(eq + 1));
        } else if (arg == "--enum") {
            if (!hasValue) return "--enum needs \"PIN NAME=ENUMERATION\"\n" + usage;
            const std::string& spec = Args[++i];
            const std::size_t eq = spec.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size())
                return "--enum \"" + spec + "\" is not \"PIN NAME=ENUMERATION\"";
            Result.Enums.emplace_back(spec.substr(0, eq), spec.substr(eq + 1));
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
            return "unexpected argument \"" + arg + "\"\n" + usage;
        } else {
            Result.NodeName = arg;
            haveName = true;
        }
    }
    if (!haveName) return usage;
    return std::nullopt;
}

// One PIN action on the node: as many slices as the text has items.
void ApplyPinText(TKNode* Node, const std::string& PinName, const std::string& Text) {
    TKXmlDocument doc;
    auto* action = new TKNodeAction(&doc, Node->NodeId);
    doc.AppendChild(action);
    TKPinAction* pin = action->AddPin(PinName);
    const std::vector<std::string> items = SplitCommaText(Text);
    pin->SetSliceCount(static_cast<std::int32_t>(items.size()));
    for (const std::string& item : items) pin->AddValue(item);
    Node->PerformAction(action);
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
        Err << "node-probe: " << *error << '\n';
        return 2;
    }
    try {
        TKSteppedCounter& counter = FState->Counter;
        TKLogToStream log(Err);
        if (args.List) {
            for (const std::string& name : NodeClassNames()) Out << name << '\n';
            return 0;
        }
        if (!GNodeFactory->CanCreate(args.NodeName)) {
            Err << "node-probe: unknown node \"" << args.NodeName << "\"\n";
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
                Err << "node-probe: node \"" << args.NodeName << "\" has no enumeration pin \"" << name << "\"\n";
                return 1;
            }
            TKEnumSubType* enumeration = AllEnums()->Contains(enumName) ? AllEnums()->FindEnum(enumName) : nullptr;
            if (!enumeration) {
                Err << "node-probe: no enumeration \"" << enumName << "\"\n";
                return 1;
            }
            pin->SetSubType(enumeration);
        }
        for (const auto& [name, text] : args.Pins) {
            TKPin* pin = node->GetPinByName(name);
            if (!pin) {
                Err << "node-probe: node \"" << args.NodeName << "\" has no pin \"" << name << "\"\n";
                return 1;
            }
            if (pin->IsOutput()) {
                Err << "node-probe: pin \"" << name << "\" of node \"" << args.NodeName
                    << "\" is an output; only inputs and configuration pins can be set\n";
                return 1;
            }
            ApplyPinText(node, name, text);
        }
        {
            TKOutputReader reader(node);
            for (std::int64_t f = 0; f < args.Frames; ++f) {
                counter.Advance(args.FrameTime);
                GMainloop->Tick();
            }
            for (const std::string& line : reader.Lines) Out << line << '\n';
        }
        owner.reset();
        GLog->Flush();
        return 0;
    } catch (const std::exception& E) {
        Err << "node-probe: " << E.what() << '\n';
        return 1;
    }
}


int RunNodeProbe(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    {
        TKProbeArgs args;
        if (std::optional<std::string> error = ParseArgs(Args, args)) {
            Err << "node-probe: " << *error << '\n';
            return 2;
        }
    }
    try {
        TKNodeProbeSession session;
        return session.Run(Args, Out, Err);
    } catch (const std::exception& E) {
        Err << "node-probe: " << E.what() << '\n';
        return 1;
    }
}

}  // namespace zarn
