#include "nodes/animation/DelayNodes.h"

#include <algorithm>

#include "core/pins/SliceIndex.h"
#include "core/runtime/Clock.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/Format.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumDelayInterpolationMode = nullptr;

// --- FrameDelay -----------------------------------------------------------------------------------

TKBasicFrameDelayNode::TKBasicFrameDelayNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                             std::int32_t NodeId)
    : TKAnimationNode(Class, ParentPatch, NodeId) {
    CountPin = TKValuePin::New(this, "Count", ZK_PIN_METHOD(this, TKBasicFrameDelayNode, CountChanged),
                               cmpdConfiguration, GValueIntegerMin1, cmpsmSingle, 100000);
    SetPrepareGraphHandler(ZK_METHOD(this, TKBasicFrameDelayNode, Frame));
}

void TKBasicFrameDelayNode::CreateGroups(TKPin* InputTemplate, TKPin* OutputTemplate) {
    InputGroup = new TKDynamicPinGroup(1, InputTemplate, TKPinNamer(), false);
    OutputGroup = new TKDynamicPinGroup(1, OutputTemplate, TKPinNamer(), false);
    SetDelayCount(1);
}

void TKBasicFrameDelayNode::Destroy() {
    delete InputGroup;
    InputGroup = nullptr;
    delete OutputGroup;
    OutputGroup = nullptr;
    TKAnimationNode::Destroy();
}

bool TKBasicFrameDelayNode::DependsOn(TKPin*, TKPin*) { return false; }

// The groups may make fewer pins than asked for (they stop at their limit):
// the buffers follow the pins made.
void TKBasicFrameDelayNode::SetDelayCount(std::int32_t Count) {
    InputGroup->SetPinCount(std::max(Count, 1));
    OutputGroup->SetPinCount(InputGroup->GetPinCount());
    DelayCount = std::min(InputGroup->GetPinCount(), OutputGroup->GetPinCount());
    ResizeBuffers(DelayCount);
}

void TKBasicFrameDelayNode::CountChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    SetDelayCount(CountPin->GetInteger(0));
}

void TKBasicFrameDelayNode::Frame(void*, const TKVariant&) {
    for (std::int32_t k = 0; k < DelayCount; ++k) {
        TKPin* input = InputGroup->GetPin(k);
        input->Update(true);
        Capture(k);
        // What it hands over carries what it took: a pulse delayed is a
        // pulse of the next frame, which a refusal does not keep.
        const TKPin* source = input->GetConnectionCount() > 0 ? input->GetConnection(0) : nullptr;
        OutputGroup->GetPin(k)->CarriesEvent = source && source->IsEvent() ? 1 : 0;
    }
}

// Pair K holds three spreads of the input's count: the input's slices, the
// copy taken of them and the output they are handed to. A copy the machine
// cannot hold beside the other two is refused with a warning: that output has
// no slices in the next frame.
bool TKBasicFrameDelayNode::BufferFits(std::int32_t K, std::int32_t Count, std::size_t ItemBytes) {
    const std::size_t pins = InputGroup->GetPin(K)->BytesPerSlice() + OutputGroup->GetPin(K)->BytesPerSlice();
    return NodeStorageFits(this, Count, pins + ItemBytes);
}

void TKBasicFrameDelayNode::ResetCache(void* Sender, const TKVariant& Value) {
    TKAnimationNode::ResetCache(Sender, Value);
    for (std::int32_t k = 0; k < DelayCount; ++k) {
        // The copy fitted when it was taken; the output may still find the
        // program's memory account taken by then. It keeps the slices it
        // has, and the other pairs and the frame's reset go on.
        try {
            HandOver(k);
        } catch (const EKStorageTooLarge& E) {
            LogRefusal(this, E.what());
            // A delayed event is not handed over twice.
            if (TKPin* output = OutputGroup->GetPin(k); output->IsEvent()) output->ClearToNothing();
        }
    }
    MarkOutputsChanged();
}

void TKFrameDelayNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKBasicFrameDelayNode>(Self, Info, "Delays the input value one calculation frame");
}

TKFrameDelayNode::TKFrameDelayNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKBasicFrameDelayNode(Class, ParentPatch, NodeId) {
    CreateGroups(TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueNormalized, cmpsmOwn),
                 TKValuePin::New(this, "Output", TKPinMethod(), cmpdOutput, GValueNormalized, cmpsmManual));
}

void TKFrameDelayNode::Capture(std::int32_t K) {
    const auto* in = static_cast<const TKBasicValuePin*>(InputGroup->GetPin(K));
    if (BufferFits(K, in->ReadCount(), sizeof(double)))
        FBuffers[K].assign(in->ReadData(), in->ReadData() + in->ReadCount());
    else
        FBuffers[K].clear();
    // A copy that needs far less than it holds gives the rest back, as a pin does.
    GiveBackSpare(FBuffers[K]);
}

void TKFrameDelayNode::HandOver(std::int32_t K) {
    auto* out = static_cast<TKBasicValuePin*>(OutputGroup->GetPin(K));
    const auto n = static_cast<std::int32_t>(FBuffers[K].size());
    out->SetManualSliceCount(n);
    out->Resize(n);
    std::copy_n(FBuffers[K].begin(), std::min(n, out->SliceCount), out->WriteData());
}

void TKStringFrameDelayNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKBasicFrameDelayNode>(Self, Info, "Delays the input strings one calculation frame");
}

TKStringFrameDelayNode::TKStringFrameDelayNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                               std::int32_t NodeId)
    : TKBasicFrameDelayNode(Class, ParentPatch, NodeId) {
    TKStringSubType* text = StringTypeLib()->Multiline;
    CreateGroups(TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, text, cmpsmOwn),
                 TKStringPin::New(this, "Output", TKPinMethod(), cmpdOutput, text, cmpsmManual));
}

void TKStringFrameDelayNode::Capture(std::int32_t K) {
    const auto* in = static_cast<const TKStringPin*>(InputGroup->GetPin(K));
    // The copy shares the input's texts; the output keeps those of the frame
    // before, which the input no longer shares once they changed.
    if (BufferFits(K, in->SliceCount, sizeof(TKSharedString)))
        FBuffers[K].assign(in->Strings.begin(), in->Strings.begin() + in->SliceCount);
    else
        FBuffers[K].clear();
    GiveBackSpare(FBuffers[K]);
}

void TKStringFrameDelayNode::HandOver(std::int32_t K) {
    auto* out = static_cast<TKStringPin*>(OutputGroup->GetPin(K));
    const auto n = static_cast<std::int32_t>(FBuffers[K].size());
    out->SetManualSliceCount(n);
    out->Resize(n);
    for (std::int32_t i = 0; i < std::min(n, out->SliceCount); ++i) out->SetString(i, FBuffers[K][i]);
}

// --- Delay ----------------------------------------------------------------------------------------

void TKDelayLine::EnsureRing(double Now) {
    if (!Samples.empty()) return;
    Samples.assign(KCapacity, TKSample{Now, ResetValue});
    WritePos = 0;
}

void TKDelayLine::Insert(double Now, double Value) {
    Latest = WritePos;
    Samples[WritePos] = {Now, Value};
    WritePos = (WritePos + 1) % KCapacity;
}

double TKDelayLine::Read(double T, TKDelayInterpolationMode Mode) {
    std::int32_t lo = ReadPos;
    std::int32_t hi = (lo + 1) % KCapacity;
    Steps = 0;
    if (!(T > Samples[WritePos].Time)) {
        ReadPos = WritePos;
        return Samples[WritePos].Value;
    }
    if (T >= Samples[Latest].Time) {
        ReadPos = Latest;
        return Samples[Latest].Value;
    }
    // A clock that went backwards leaves the ring unordered: the search never
    // goes round more than once.
    while (T < Samples[lo].Time && Steps > -KCapacity) {
        hi = lo;
        lo = (lo + KCapacity - 1) % KCapacity;
        --Steps;
    }
    while (T > Samples[hi].Time && Steps < KCapacity) {
        lo = hi;
        hi = (hi + 1) % KCapacity;
        ++Steps;
    }
    ReadPos = lo;
    if (Mode == cmdimPoint) return Samples[lo].Value;
    return MapRange(T, Samples[lo].Value, Samples[hi].Value, Samples[lo].Time, Samples[hi].Time);
}

void TKDelayNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKAnimationNode::GetNodeInfo(Self, Info);
    Info.Help = "Delays incoming values for a certain time";
    Info.Bugs = "Stores only the values of the last 1024 frames";
}

TKDelayNode::TKDelayNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKAnimationNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueNormalized);
    TimePin = TKValuePin::New(this, "Time", TKPinMethod(), cmpdInput, GValueTimeDef1);
    InsertPin = TKValuePin::New(this, "Insert", TKPinMethod(), cmpdInput, GValueBooleanTrue);
    ModePin = TKEnumPin::New(this, "Mode", TKPinMethod(), cmpdInput, GEnumDelayInterpolationMode);
    ResetPin = TKValuePin::New(this, "Reset", TKPinMethod(), cmpdInput, GValueBoolean);
    ResetValuePin = TKValuePin::New(this, "Reset Value", TKPinMethod(), cmpdInput, GValueNormalized);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKDelayNode, Evaluate);
    OutputPin = TKValuePin::New(this, "Output", evaluate, cmpdOutput, GValueNormalized);
    DebugPin = TKStringPin::New(this, "Debug", evaluate, cmpdOutput, StringTypeLib()->Multiline);
    PullOutputsEveryFrame();
}

void TKDelayNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const double now = GClock->Time;
    // The debug text is built only for someone who reads it.
    const bool debug = DebugPin->GetLinkCount() > 0;
    double* out = OutputPin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) {
        TKDelayLine& line = static_cast<TKDelayState&>(*States.Get(i)).Line;
        if (ResetPin->GetBoolean(i)) line = TKDelayLine();
        line.ResetValue = ResetValuePin->GetValue(i);
        line.EnsureRing(now);
        if (InsertPin->GetBoolean(i)) line.Insert(now, InputPin->GetValue(i));
        const auto mode = ModePin->GetValidOrd(i) == cmdimPoint ? cmdimPoint : cmdimLinear;
        out[i] = line.Read(now - TimePin->GetValue(i), mode);
        if (debug)
            DebugPin->SetString(i, Format("%d: psn %d; steps %d; time %f", i, line.ReadPos, line.Steps,
                                          TimePin->GetValue(i)));
    }
    OutputsRangeUpdated(From, To);
}

// --- Sequencer ------------------------------------------------------------------------------------

void TKSimpleSequencer::SetRecording(bool On, double Now) {
    if (On) {
        if (Samples.empty()) Samples.resize(KCapacity);
        State = ssRecording;
        Count = 0;
        StartTime = Now;
        return;
    }
    State = ssRecorded;
    Length = Count > 0 ? Samples[Count - 1].Time : 0;
    if (DiscardShort && Length < 0.2) State = ssEmpty;
}

void TKSimpleSequencer::Play(double Now) {
    if (State == ssEmpty) return;
    State = ssPlaying;
    StartTime = Now;
    PlayTime = 0;
    PlayIndex = 0;
    LastIndex = -1;
}

void TKSimpleSequencer::Push(double X, double Now) {
    Value = X;
    if (State != ssRecording) return;
    Samples[Count++] = {Now - StartTime, X};
    if (Count >= KCapacity) SetRecording(false, Now);
}

bool TKSimpleSequencer::Playback(double Now) {
    const double t = FloatMod(Now - StartTime, Length + 0.001);
    if (t < PlayTime) PlayIndex = 0;  // a new loop
    PlayTime = t;
    for (std::int32_t steps = 0; PlayIndex < Count && Samples[PlayIndex].Time < t && steps <= Count; ++steps)
        ++PlayIndex;
    const bool passed = PlayIndex != LastIndex;
    // Before the first sample the first recorded value is played.
    if (passed) Value = Samples[PlayIndex > 0 ? PlayIndex - 1 : 0].Value;
    LastIndex = PlayIndex;
    return passed;
}

void TKPellmarSequencerNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKAnimationNode::GetNodeInfo(Self, Info);
    Info.Name = "Sequencer";
    Info.Help = "Records values and plays them back";
}

TKPellmarSequencerNode::TKPellmarSequencerNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                               std::int32_t NodeId)
    : TKAnimationNode(Class, ParentPatch, NodeId) {
    InputPin = TKDiffValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueNormalized);
    RecordPin = TKDiffValuePin::New(this, "Record", TKPinMethod(), cmpdInput, GValueBoolean);
    OutputPin = TKValuePin::New(this, "Output", TKPinMethod(), cmpdOutput, GValueNormalized);
    RunningPin = TKValuePin::New(this, "Running", TKPinMethod(), cmpdOutput, GValueBoolean);
    SetPrepareGraphHandler(ZK_METHOD(this, TKPellmarSequencerNode, Frame));
}

void TKPellmarSequencerNode::Frame(void*, const TKVariant&) {
    InputPin->Update(true);
    RecordPin->Update(true);
    const std::int32_t count = GetSliceCount();
    OutputPin->GetSliceCount();
    RunningPin->GetSliceCount();
    const double now = GClock->Time;
    double* out = OutputPin->WriteData();
    double* running = RunningPin->WriteData();
    for (std::int32_t i = 0; i < count; ++i) {
        TKSimpleSequencer& seq = static_cast<TKPellmarSequencerState&>(*States.Get(i)).Sequencer;
        const bool record = RecordPin->GetBoolean(i);
        if (record && seq.State != TKSimpleSequencer::ssRecording) {
            seq.State = TKSimpleSequencer::ssRecorded;
            seq.SetRecording(true, now);
        } else if (!record && seq.State == TKSimpleSequencer::ssRecording) {
            seq.SetRecording(false, now);
            seq.Play(now);
        }
        const double x = InputPin->GetValue(i);
        seq.Push(x, now);
        const bool playing = seq.State == TKSimpleSequencer::ssPlaying;
        if (InputPin->IsSliceChanged(i) || !playing)
            out[i] = x;
        else if (seq.Playback(now))
            out[i] = seq.Value;
        running[i] = playing ? 1 : 0;
    }
    // The outputs are reported, so that consumers following changes see the new values.
    if (count > 0) {
        OutputPin->CallRangeUpdated(0, count - 1, true);
        RunningPin->CallRangeUpdated(0, count - 1, true);
    }
}

}  // namespace zarn
