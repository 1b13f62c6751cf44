// Automata: finite state machines written as programs of four-word rules
// "from event to action", one machine per slice. Event words become bang
// inputs and action words bang outputs; a number as event word is a timeout
// in seconds spent in the from-state. The first rule's from-state is the
// initial state; of several due rules the first written wins, and a machine
// makes at most one transition per frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Clock.h"

namespace zarn {

// Token texts in order of first appearance, compared ignoring case.
class TKAutomataTokenList {
public:
    std::int32_t IndexOf(const std::string& Text) const;
    // IndexOf, appending Text as written when it is new.
    std::int32_t Intern(const std::string& Text);
    void Clear() { FTokens.clear(); }
    std::int32_t Count() const { return static_cast<std::int32_t>(FTokens.size()); }
    const std::string& Get(std::int32_t Index) const { return FTokens[static_cast<std::size_t>(Index)]; }
    const std::vector<std::string>& Tokens() const { return FTokens; }

private:
    std::vector<std::string> FTokens;
};

struct TKAutomataRule {
    std::int32_t FromState = 0;
    std::uint8_t IsTimeout = 0;
    double Timeout = 0;  // seconds
    std::int32_t EventIndex = 0;
    std::int32_t ToState = 0;
    std::int32_t Action = 0;
};

class TKAutomata {
public:
    // Frees the rules and the tokens; CurrentAction := -1 (state and enter time stay).
    void Clear();
    // CurrentState := 0 only.
    void Reset() { CurrentState = 0; }
    // Status: "ok", "emty program", or one "syntax error in line %d (must be
    // four words)\n\r" per malformed line (the other lines still compile).
    void Compile(const std::string& Program);
    // Takes the first due rule of the current state: a timeout rule once its
    // time in the state has passed (by the clock), an event rule while its event is set.
    void Step(double Now);
    void SetEventFlag(std::int32_t Index, bool Value);
    bool GetEventFlag(std::int32_t Index) const;
    bool IsCurrentAction(std::int32_t Index) const { return Index == CurrentAction; }
    std::string GetStateName(std::int32_t Index) const;
    std::string GetEventName(std::int32_t Index) const;
    std::string GetActionName(std::int32_t Index) const;

    TKAutomataTokenList ActionTokens, EventTokens, StateTokens;
    std::vector<TKAutomataRule> Rules;
    std::int32_t CurrentState = 0;
    std::int32_t CurrentAction = -1;
    double StateEnterTime = 0;
    std::string Status;
    std::vector<std::uint8_t> EventFlags;
};

// The state of one slice: its own machine, compiled from the node's program.
class TKAutomataState : public TKSuperNodeState {
public:
    void Init(TKBasicNode* ANode, std::int32_t ASlice) override;
    TKAutomata Automata;
};

class TKAutomataNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Automata"; }
    static std::string GetCategory(const TKNodeClass&) { return "Animation"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKAutomataState>(); }
    TKAutomataNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    // The node default, but from 0: no event input, no slices.
    std::int32_t CalcSliceCount() override;
    void ProgramChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void Frame(void* Sender, const TKVariant& Value);
    std::string Program() const;

    TKStringPin* ProgramPin;
    TKNamedDynamicPinGroup* EventGroup = nullptr;
    TKStringPin* CurrentStatePin;
    TKStringPin* ErrorsPin;
    TKNamedDynamicPinGroup* ActionGroup = nullptr;
    // The machines step once per frame, however often the outputs are read.
    TKCache Stepped;
};

}  // namespace zarn
