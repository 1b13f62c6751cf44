#include "nodes/math/LogicStateNodes.h"

#include "core/runtime/Clock.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/ExtendedMath.h"
#include "utils/Format.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumCounterMode = nullptr;

namespace {

double Now() { return GClock ? GClock->Time : 0; }

template <typename TState>
TState& StateOf(TKBasicNode* Node, std::int32_t Slice) {
    return *static_cast<TState*>(Node->GetState(Slice));
}

}  // namespace

TKMonoFlopState::TKMonoFlopState() : StartTime(Now()) {}
TKTimerState::TKTimerState() : StartTime(Now()) {}

// --- the base -----------------------------------------------------------------------------

TKLogicNode::TKLogicNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {}

void TKLogicNode::EvaluateInEveryFrame() {
    SetPrepareGraphHandler(ZK_METHOD(this, TKLogicNode, EvaluateEveryFrame));
}

void TKLogicNode::EvaluateEveryFrame(void*, const TKVariant&) {
    UpdateAllOutputs();
    IsFirstFrame = false;
}

// --- FlipFlop -----------------------------------------------------------------------------

void TKFlipFlopNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKLogicNode>(
        Self, Info,
        "Sets the output to 1 if a flank on the set input appears. Sets the output to 0 if a flank on the "
        "reset "
        "input appears. ");
}

TKFlipFlopNode::TKFlipFlopNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLogicNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKFlipFlopNode, EvaluateOutput);
    SetPin = TKDiffValuePin::New(this, "Set", TKPinMethod(), cmpdInput, GValueBang);
    ResetPin = TKDiffValuePin::New(this, "Reset", TKPinMethod(), cmpdInput, GValueBang);
    OutputPin = TKValuePin::New(this, "Output", evaluate, cmpdOutput, GValueBoolean);
    InverseOutputPin = TKValuePin::New(this, "Inverse Output", evaluate, cmpdOutput, GValueBoolean);
    EvaluateInEveryFrame();
}

void TKFlipFlopNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        bool& state = StateOf<TKBoolState>(this, i).State;
        const bool set = SetPin->GetBoolean(i);
        if (set) state = true;
        if (ResetPin->GetBoolean(i)) state = set;
        OutputPin->SetBoolean(i, state);
        InverseOutputPin->SetBoolean(i, !state);
    }
    OutputsRangeUpdated(From, To);
}

// --- Toggle -------------------------------------------------------------------------------

void TKToggleNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKLogicNode>(Self, Info, "Toggles the output each time a flank on the input appears");
}

TKToggleNode::TKToggleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLogicNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKToggleNode, EvaluateOutput);
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueBang);
    ResetPin = TKValuePin::New(this, "Reset", TKPinMethod(), cmpdInput, GValueBang);
    OutputPin = TKValuePin::New(this, "Output", evaluate, cmpdOutput, GValueBoolean);
    InverseOutputPin = TKValuePin::New(this, "Inverse Output", evaluate, cmpdOutput, GValueBooleanTrue);
    EvaluateInEveryFrame();
}

void TKToggleNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        bool& state = StateOf<TKBoolState>(this, i).State;
        if (InputPin->GetBoolean(i)) state = !state;
        if (ResetPin->GetBoolean(i)) state = false;
        OutputPin->SetBoolean(i, state);
        InverseOutputPin->SetBoolean(i, !state);
    }
    OutputsRangeUpdated(From, To);
}

// --- MonoFlop -----------------------------------------------------------------------------

void TKMonoFlopNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKLogicNode>(Self, Info, "Sets the output to 1 for a predefined time.");
}

TKMonoFlopNode::TKMonoFlopNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLogicNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKMonoFlopNode, EvaluateOutput);
    SetPin = TKDiffValuePin::New(this, "Set", TKPinMethod(), cmpdInput, GValueBang);
    ResetPin = TKDiffValuePin::New(this, "Reset", TKPinMethod(), cmpdInput, GValueBang);
    TimePin = TKValuePin::New(this, "Time", TKPinMethod(), cmpdInput, GValueTimeMin001Def1);
    RetriggerablePin = TKValuePin::New(this, "Retriggerable", TKPinMethod(), cmpdInput, GValueBooleanTrue);
    OutputPin = TKValuePin::New(this, "Output", evaluate, cmpdOutput, GValueBoolean);
    InverseOutputPin = TKValuePin::New(this, "Inverse Output", evaluate, cmpdOutput, GValueBoolean);
    EvaluateInEveryFrame();
}

void TKMonoFlopNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const double now = Now();
    for (std::int32_t i = From; i <= To; ++i) {
        TKMonoFlopState& s = StateOf<TKMonoFlopState>(this, i);
        if (SetPin->GetBoolean(i) && (RetriggerablePin->GetBoolean(i) || !s.Active)) {
            s.Active = true;
            s.StartTime = now;
        }
        if (ResetPin->GetBoolean(i) || (s.Active && !(TimePin->GetValue(i) + s.StartTime >= now))) {
            s.Active = false;
            s.StartTime = NeverTime();
        }
        OutputPin->SetBoolean(i, s.Active);
        InverseOutputPin->SetBoolean(i, !s.Active);
    }
    OutputsRangeUpdated(From, To);
}

// --- MultiToggle --------------------------------------------------------------------------

void TKMultiToggleNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKLogicNode>(Self, Info,
                                   "counts the input flanks by selecting always one of the outputs");
}

TKMultiToggleNode::TKMultiToggleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLogicNode(Class, ParentPatch, NodeId) {
    InputPin = TKDiffValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueBang);
    InversePin = TKValuePin::New(this, "Inverse", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    OutputGroup = new TKDynamicPinGroup(
        2,
        TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKMultiToggleNode, EvaluateOutput), cmpdOutput,
                        GValueBoolean),
        TKPinNamer(), true);
    EvaluateInEveryFrame();
}

void TKMultiToggleNode::Destroy() {
    delete OutputGroup;
    OutputGroup = nullptr;
    TKLogicNode::Destroy();
}

void TKMultiToggleNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t n = OutputGroup->GetPinCount();
    if (n <= 0) return;
    const bool inverse = InversePin->SliceCount > 0 && InversePin->GetBoolean(0);
    for (std::int32_t i = From; i <= To; ++i) {
        std::int32_t& index = StateOf<TKMultiToggleState>(this, i).Index;
        if (InputPin->GetBoolean(i)) index = PositiveMod(index + 1 - 2 * inverse, n);
        for (std::int32_t k = 0; k < n; ++k)
            static_cast<TKBasicValuePin*>(OutputGroup->GetPin(k))->SetBoolean(i, k == index);
    }
    OutputGroup->PinsRangeUpdated(From, To);
}

// --- TogEdge ------------------------------------------------------------------------------

void TKTogEdgeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKLogicNode>(Self, Info, "Detects upwards and downwards flanks in the input");
}

TKTogEdgeNode::TKTogEdgeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLogicNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKTogEdgeNode, EvaluateOutput);
    InputPin = TKDiffValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueBoolean);
    UpEdgePin = EventPin(TKValuePin::New(this, "Up Edge", evaluate, cmpdOutput, GValueBoolean));
    DownEdgePin = EventPin(TKValuePin::New(this, "Down Edge", evaluate, cmpdOutput, GValueBoolean));
    EvaluateInEveryFrame();
}

void TKTogEdgeNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        const bool changed = InputPin->IsSliceChanged(i);
        const bool value = InputPin->GetBoolean(i);
        UpEdgePin->SetBoolean(i, changed && value);
        DownEdgePin->SetBoolean(i, changed && !value);
    }
    OutputsRangeUpdated(From, To);
}

// --- Counter ------------------------------------------------------------------------------

TKCounterStep CountStep(double Value, bool Up, bool Down, bool Reset, double Min, double Max,
                        double Increment, double Default, std::int32_t Mode) {
    double v = Value;
    if (Up) v += Increment;
    if (Down) v -= Increment;
    if (Reset) v = Default;
    const double half = Increment * 0.5;
    const bool over = v > Max + half;
    const bool under = v < Min - half;
    TKCounterStep r{v, under, over};
    const auto outOfRange = [&](long double WrapDivisor, double WrapShift, double Bound) {
        switch (Mode) {
            case cmcmWrap:
                r.Value = static_cast<double>(
                    FloatModExt(static_cast<long double>(r.Value) - Min, WrapDivisor) + Min + WrapShift);
                break;
            case cmcmUnlimited:
                r.Underflow = Down;
                r.Overflow = Up;
                break;
            case cmcmClamp:
                r.Value = Bound;
                break;
            default:
                break;
        }
    };
    if (under) outOfRange(static_cast<long double>(Max) - Min, Increment, Min);
    if (over) outOfRange(static_cast<long double>(Max) - Min + 1, 0, Max);
    if (Max == Min) r = {0, true, true};
    return r;
}

void TKCounterNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKLogicNode::GetNodeInfo(Self, Info);
    Info.Help = "counts upwards and downwards";
    Info.Bugs = "overflow/underflow in clamp mode might not work as expected";
}

TKCounterNode::TKCounterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLogicNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKCounterNode, EvaluateOutput);
    UpPin = TKDiffValuePin::New(this, "Up", TKPinMethod(), cmpdInput, GValueBang);
    DownPin = TKDiffValuePin::New(this, "Down", TKPinMethod(), cmpdInput, GValueBang);
    MinimumPin = TKValuePin::New(this, "Minimum", TKPinMethod(), cmpdInput, GValueInteger);
    MaximumPin = TKValuePin::New(this, "Maximum", TKPinMethod(), cmpdInput, GValueIntegerMin0Def15);
    IncrementPin = TKValuePin::New(this, "Increment", TKPinMethod(), cmpdInput, GValueIntegerMin1);
    DefaultPin = TKValuePin::New(this, "Default", TKPinMethod(), cmpdInput, GValueIntegerMin0);
    ResetPin = TKDiffValuePin::New(this, "Reset", TKPinMethod(), cmpdInput, GValueBang);
    ModePin = TKEnumPin::New(this, "Mode", TKPinMethod(), cmpdInput, GEnumCounterMode);
    OutputPin = TKValuePin::New(this, "Output", evaluate, cmpdOutput, GValueInteger);
    UnderflowPin = TKValuePin::New(this, "Underflow", evaluate, cmpdOutput, GValueBang);
    OverflowPin = TKValuePin::New(this, "Overflow", evaluate, cmpdOutput, GValueBang);
    EvaluateInEveryFrame();
}

void TKCounterNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        double& value = StateOf<TKCounterState>(this, i).Value;
        const TKCounterStep r = CountStep(value, UpPin->GetBoolean(i), DownPin->GetBoolean(i),
                                          ResetPin->GetBoolean(i) || IsFirstFrame, MinimumPin->GetValue(i),
                                          MaximumPin->GetValue(i), IncrementPin->GetValue(i),
                                          DefaultPin->GetValue(i), ModePin->GetOrd(i));
        value = r.Value;
        OutputPin->SetValue(i, r.Value);
        UnderflowPin->SetBoolean(i, r.Underflow);
        OverflowPin->SetBoolean(i, r.Overflow);
    }
    OutputsRangeUpdated(From, To);
}

// --- Hysteresis ---------------------------------------------------------------------------

void TKHysteresisNode1::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKLogicNode>(
        Self, Info,
        "Switches to 1 as the input gets higher than the HighValue, but switches to 0 only as soon as the "
        "input "
        "gets lower than the LowValue");
}

TKHysteresisNode1::TKHysteresisNode1(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLogicNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKHysteresisNode1, EvaluateOutput);
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
    LowLevelPin = TKValuePin::New(this, "Low Level", TKPinMethod(), cmpdInput, GValueRealDef05);
    HighLevelPin = TKValuePin::New(this, "High Level", TKPinMethod(), cmpdInput, GValueRealDef05);
    OutputPin = TKValuePin::New(this, "Output", evaluate, cmpdOutput, GValueBoolean);
    InverseOutputPin = TKValuePin::New(this, "Inverse Output", evaluate, cmpdOutput, GValueBoolean);
    InitializePin = TKValuePin::New(this, "Initialize", TKPinMethod(), cmpdInput, GValueBang);
    InitializeValuePin =
        TKValuePin::New(this, "Initialize with Value", TKPinMethod(), cmpdInput, GValueBoolean);
    EvaluateInEveryFrame();
}

void TKHysteresisNode1::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        bool& state = StateOf<TKBoolState>(this, i).State;
        bool b = InitializePin->GetBoolean(i) ? InitializeValuePin->GetBoolean(i) : state;
        const double x = InputPin->GetValue(i);
        if (!b && x > HighLevelPin->GetValue(i)) b = true;
        if (b && LowLevelPin->GetValue(i) > x) b = false;
        OutputPin->SetBoolean(i, b);
        InverseOutputPin->SetBoolean(i, !b);
        state = b;
    }
    // Marked evaluated, so that the node computes once a frame however often
    // its outputs are pulled.
    OutputsRangeUpdated(From, To);
}

// --- Stopwatch ----------------------------------------------------------------------------

void TKTimerNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKLogicNode>(Self, Info, "timer, measure time");
}

TKTimerNode::TKTimerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLogicNode(Class, ParentPatch, NodeId) {
    RunPin = TKDiffValuePin::New(this, "Run", TKPinMethod(), cmpdInput, GValueBoolean);
    ResetPin = TKDiffValuePin::New(this, "Reset", TKPinMethod(), cmpdInput, GValueBang);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKTimerNode, EvaluateOutput), cmpdOutput,
                                GValueTimeMin001Def1);
    EvaluateInEveryFrame();
}

void TKTimerNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const double now = Now();
    for (std::int32_t i = From; i <= To; ++i) {
        TKTimerState& s = StateOf<TKTimerState>(this, i);
        if (ResetPin->GetBoolean(i)) {
            s.StartTime = now;
            s.Accumulated = 0;
        }
        const bool run = RunPin->GetBoolean(i);
        if (run != s.WasRunning) {
            if (run)
                s.StartTime = now;
            else
                s.Accumulated = now - s.StartTime + s.Accumulated;
            s.WasRunning = run;
        }
        OutputPin->SetValue(i, run ? now - s.StartTime + s.Accumulated : s.Accumulated);
    }
    OutputsRangeUpdated(From, To);
}

// --- MultiFlipFlop ------------------------------------------------------------------------

void TKMultiFlipFlopNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKLogicNode>(
        Self, Info,
        "returns the index of the first pin which is TRUE, and keeps the value if no input pin is TRUE. ");
}

TKMultiFlipFlopNode::TKMultiFlipFlopNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLogicNode(Class, ParentPatch, NodeId) {
    SetGroup =
        new TKDynamicPinGroup(2, TKDiffValuePin::New(this, "Set", TKPinMethod(), cmpdInput, GValueBang),
                              TKPinNamer::Of<&TKMultiFlipFlopNode::NameSetPin>(this), true);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKMultiFlipFlopNode, EvaluateOutput),
                                cmpdOutput, GValueInteger);
    EvaluateInEveryFrame();
}

void TKMultiFlipFlopNode::Destroy() {
    delete SetGroup;
    SetGroup = nullptr;
    TKLogicNode::Destroy();
}

void TKMultiFlipFlopNode::NameSetPin(TKDynamicPinGroup*, TKPin* Pin, const std::string& BaseName,
                                     std::int32_t Index) {
    Pin->SetEntryName(0, Format("%s %d", BaseName, Index));
}

void TKMultiFlipFlopNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    SetGroup->UpdatePins();
    const std::int32_t n = SetGroup->GetPinCount();
    for (std::int32_t i = From; i <= To; ++i) {
        for (std::int32_t k = 0; k < n; ++k) {
            const auto* pin = static_cast<const TKBasicValuePin*>(SetGroup->GetPin(k));
            if (pin->ReadCount() > 0 && pin->GetBoolean(i)) {
                OutputPin->SetValue(i, k);
                break;
            }
        }
    }
    OutputsRangeUpdated(From, To);
}

// --- S+H ----------------------------------------------------------------------------------

const char* const SampleAndHoldHelp =
    "Sample and Hold - if set is 1 just passes the input through, but take a sample and hold it, as long as "
    "set "
    "is 0";

TKSampleAndHoldBase::TKSampleAndHoldBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLogicNode(Class, ParentPatch, NodeId) {}

std::int32_t TKSampleAndHoldBase::CalcSliceCount() {
    const std::int32_t s = SetPin->RequestedSliceCount;
    const std::int32_t input = InputPinBase->RequestedSliceCount;
    if (s > 1) return CombineSliceCounts(input, s);
    if (s == 1) SetPin->Update(true);
    if (IsFirstFrame || (s == 1 && SetPin->SliceCount > 0 && SetPin->GetBoolean(0))) {
        HeldSliceCount = input;
        return input;
    }
    // Frozen: the output keeps its values and its count in this frame.
    OutputPinBase->SetEvaluated(true);
    return HeldSliceCount;
}

void TKSampleAndHoldBase::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    InputPinBase->CallUpdate(From, To, true);
    SetPin->CallUpdate(From, To, true);
    const bool haveSet = SetPin->SliceCount > 0;
    const bool haveInput = InputPinBase->SliceCount > 0;
    for (std::int32_t i = From; i <= To; ++i)
        if (haveInput && (IsFirstFrame || (haveSet && SetPin->GetBoolean(i)))) CopySlice(i);
    OutputPinBase->CallRangeUpdated(From, To, true);
}

void TKSampleAndHoldNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKSampleAndHoldBase::GetNodeInfo(Self, Info);
    Info.Help = SampleAndHoldHelp;
}

TKSampleAndHoldNode::TKSampleAndHoldNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSampleAndHoldBase(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    SetPin = TKValuePin::New(this, "Set", TKPinMethod(), cmpdInput, GValueBang, cmpsmOwn);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKSampleAndHoldBase, EvaluateOutput),
                                cmpdOutput, GValueReal);
    InputPinBase = InputPin;
    OutputPinBase = OutputPin;
    EvaluateInEveryFrame();
}

void TKColorSampleAndHoldNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKSampleAndHoldBase::GetNodeInfo(Self, Info);
    Info.Help = SampleAndHoldHelp;
}

TKColorSampleAndHoldNode::TKColorSampleAndHoldNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                   std::int32_t NodeId)
    : TKSampleAndHoldBase(Class, ParentPatch, NodeId) {
    InputPin = TKColorPin::New(this, "Input", TKPinMethod(), cmpdInput, GColorWhite, cmpsmOwn);
    SetPin = TKValuePin::New(this, "Set", TKPinMethod(), cmpdInput, GValueBang, cmpsmOwn);
    OutputPin = TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKSampleAndHoldBase, EvaluateOutput),
                                cmpdOutput, GColorWhite);
    InputPinBase = InputPin;
    OutputPinBase = OutputPin;
    EvaluateInEveryFrame();
}

}  // namespace zarn
