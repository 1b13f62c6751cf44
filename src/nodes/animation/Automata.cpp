#include "nodes/animation/Automata.h"

#include <algorithm>

#include "core/runtime/Clock.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/CommaText.h"
#include "utils/Format.h"
#include "utils/StringUtils.h"

namespace zarn {

// --- tokens and the machine -----------------------------------------------------------------

std::int32_t TKAutomataTokenList::IndexOf(const std::string& Text) const {
    const std::string upper = AnsiUpperCase(Text);
    for (std::size_t i = 0; i < FTokens.size(); ++i)
        if (AnsiUpperCase(FTokens[i]) == upper) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t TKAutomataTokenList::Intern(const std::string& Text) {
    const std::int32_t i = IndexOf(Text);
    if (i >= 0) return i;
    FTokens.push_back(Text);
    return Count() - 1;
}

void TKAutomata::Clear() {
    Rules.clear();
    ActionTokens.Clear();
    EventTokens.Clear();
    StateTokens.Clear();
    CurrentAction = -1;
}

void TKAutomata::Compile(const std::string& Program) {
    Clear();
    Status.clear();
    if (Program.empty()) {
        Status = "emty program";
        return;
    }
    std::int32_t lineNumber = 0;
    std::size_t start = 0;
    while (start <= Program.size()) {
        std::size_t end = Program.find_first_of("\r\n", start);
        if (end == std::string::npos) end = Program.size();
        const std::string line = Program.substr(start, end - start);
        ++lineNumber;
        // "\r\n" ends one line.
        start = end + ((end < Program.size() && Program[end] == '\r' && end + 1 < Program.size() &&
                        Program[end + 1] == '\n')
                           ? 2
                           : 1);
        if (line.empty() || line[0] == '$' || line[0] == '%' || line[0] == '-' || line[0] == '/') continue;
        const std::vector<std::string> words = SplitCommaText(line, StandardQuoteChar);
        if (words.empty()) continue;
        if (words.size() != 4) {
            Status += Format("syntax error in line %d (must be four words)\n\r", lineNumber);
            continue;
        }
        TKAutomataRule rule;
        double timeout = 0;
        if (IsDecimalNumber(words[1])) {
            if (!TryStrToFloat(words[1], timeout)) {
                // A word of only "." passes the test but is no number.
                Status += Format("syntax error in line %d (no valid timeout)\n\r", lineNumber);
                continue;
            }
            rule.IsTimeout = 1;
            rule.Timeout = timeout;
        } else {
            rule.EventIndex = EventTokens.Intern(words[1]);
        }
        rule.FromState = StateTokens.Intern(words[0]);
        rule.ToState = StateTokens.Intern(words[2]);
        rule.Action = ActionTokens.Intern(words[3]);
        Rules.push_back(rule);
    }
    if (Status.empty()) Status = "ok";
    EventFlags.assign(static_cast<std::size_t>(EventTokens.Count()), 0);
}

void TKAutomata::Step(double Now) {
    CurrentAction = -1;
    for (const TKAutomataRule& rule : Rules) {
        if (rule.FromState != CurrentState) continue;
        const bool due = rule.IsTimeout ? rule.Timeout + StateEnterTime < Now : GetEventFlag(rule.EventIndex);
        if (!due) continue;
        StateEnterTime = Now;
        CurrentState = rule.ToState;
        CurrentAction = rule.Action;
        return;
    }
}

void TKAutomata::SetEventFlag(std::int32_t Index, bool Value) {
    if (Index >= 0 && static_cast<std::size_t>(Index) < EventFlags.size())
        EventFlags[static_cast<std::size_t>(Index)] = Value ? 1 : 0;
}

bool TKAutomata::GetEventFlag(std::int32_t Index) const {
    return Index >= 0 && static_cast<std::size_t>(Index) < EventFlags.size() &&
           EventFlags[static_cast<std::size_t>(Index)];
}

namespace {
std::string TokenName(const TKAutomataTokenList& List, std::int32_t Index) {
    if (List.Count() == 0) return "(nil)";
    return Index >= 0 && Index < List.Count() ? List.Get(Index) : std::string();
}
}  // namespace

std::string TKAutomata::GetStateName(std::int32_t Index) const { return TokenName(StateTokens, Index); }
std::string TKAutomata::GetEventName(std::int32_t Index) const { return TokenName(EventTokens, Index); }
std::string TKAutomata::GetActionName(std::int32_t Index) const { return TokenName(ActionTokens, Index); }

void TKAutomataState::Init(TKBasicNode* ANode, std::int32_t ASlice) {
    TKSuperNodeState::Init(ANode, ASlice);
    if (auto* node = dynamic_cast<TKAutomataNode*>(ANode)) Automata.Compile(node->Program());
    Automata.Reset();
}

// --- the node -------------------------------------------------------------------------------

void TKAutomataNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "Write a program in a kind of programming language to control complex if-then-else structures.");
}

TKAutomataNode::TKAutomataNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKAutomataNode, EvaluateOutput);
    ProgramPin = TKStringPin::New(this, "Quadrupels (from, event, to, action)",
                                  ZK_PIN_METHOD(this, TKAutomataNode, ProgramChanged), cmpdConfiguration,
                                  StringTypeLib()->Code, cmpsmSingle, -100000);
    TKDiffValuePin* eventTemplate =
        TKDiffValuePin::New(this, "Event", TKPinMethod(), cmpdInput, GValueBang, cmpsmNode);
    EventGroup = new TKNamedDynamicPinGroup(eventTemplate, TKPinNamer());
    CurrentStatePin = TKStringPin::New(this, "Current state", evaluate, cmpdOutput,
                                       StringTypeLib()->Multiline, cmpsmNode, -100000);
    ErrorsPin = TKStringPin::New(this, "Error messages", evaluate, cmpdOutput, StringTypeLib()->Multiline,
                                 cmpsmNode, 100000);
    TKValuePin* actionTemplate = TKValuePin::New(this, "Action", evaluate, cmpdOutput, GValueBang);
    ActionGroup = new TKNamedDynamicPinGroup(actionTemplate, TKPinNamer());
    SetPrepareGraphHandler(ZK_METHOD(this, TKAutomataNode, Frame));
    ProgramChanged(ProgramPin, 0, 0, 1);
}

void TKAutomataNode::Destroy() {
    delete EventGroup;
    EventGroup = nullptr;
    delete ActionGroup;
    ActionGroup = nullptr;
    TKNode::Destroy();
}

std::string TKAutomataNode::Program() const {
    return ProgramPin->SliceCount > 0 ? ProgramPin->GetString(0) : "";
}

void TKAutomataNode::Frame(void*, const TKVariant&) { UpdateAllOutputs(); }

std::int32_t TKAutomataNode::CalcSliceCount() {
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < Inputs.Count(); ++i) {
        TKPin* pin = Inputs.Get(i);
        if (pin->GetEntryVisibility(0) == 0) continue;  // the hidden template
        count = std::max(count, pin->RequestedSliceCount);
        if (pin->RequestedSliceCount == 0 || count == 0) return 0;
    }
    return count;
}

void TKAutomataNode::ProgramChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    TKAutomata probe;
    probe.Compile(Program());
    probe.Reset();
    EventGroup->SetPinNames(probe.EventTokens.Tokens());
    ActionGroup->SetPinNames(probe.ActionTokens.Tokens());
    // New action pins come without method: every output evaluates the machines.
    for (std::int32_t k = 0; k < ActionGroup->GetPinCount(); ++k)
        ActionGroup->GetPin(k)->OnEvaluateMethod = ZK_PIN_METHOD(this, TKAutomataNode, EvaluateOutput);
    for (std::int32_t s = 0; s < States.Count(); ++s) {
        auto* state = static_cast<TKAutomataState*>(States.Get(s));
        state->Automata.Compile(Program());
        state->Automata.Reset();
    }
    const TKFormatArg args[] = {probe.Status, probe.EventTokens.Count(), probe.ActionTokens.Count(),
                                probe.StateTokens.Count()};
    Log("automata program changed - parsing: %s  (%d events, %d actions, %d states)", args, cmlDebug);
}

void TKAutomataNode::EvaluateOutput(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    const std::int32_t n = GetSliceCount();
    UpdateAllInputs();
    const double now = GClock ? GClock->GetTime() : 0.0;
    const bool step = !Stepped.IsValid();
    Stepped.Validate();
    const std::int32_t events = EventGroup->GetPinCount();
    const std::int32_t actions = ActionGroup->GetPinCount();
    for (std::int32_t k = 0; k < actions; ++k) ActionGroup->GetPin(k)->GetSliceCount();
    CurrentStatePin->GetSliceCount();
    ErrorsPin->GetSliceCount();
    for (std::int32_t s = 0; s < n && s < States.Count(); ++s) {
        TKAutomata& machine = static_cast<TKAutomataState*>(States.Get(s))->Automata;
        if (step) {
            for (std::int32_t i = 0; i < events; ++i)
                machine.SetEventFlag(i, static_cast<TKBasicValuePin*>(EventGroup->GetPin(i))->GetBoolean(s));
            machine.Step(now);
        }
        for (std::int32_t k = 0; k < actions; ++k)
            static_cast<TKBasicValuePin*>(ActionGroup->GetPin(k))
                ->SetValue(s, machine.IsCurrentAction(k) ? 1.0 : 0.0);
        CurrentStatePin->SetString(s, machine.GetStateName(machine.CurrentState));
        ErrorsPin->SetString(s, machine.Status);
    }
    CurrentStatePin->SetEvaluated(true);
    ErrorsPin->SetEvaluated(true);
    for (std::int32_t k = 0; k < actions; ++k) ActionGroup->GetPin(k)->SetEvaluated(true);
}

}  // namespace zarn
