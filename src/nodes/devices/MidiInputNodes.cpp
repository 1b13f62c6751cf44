#include "nodes/devices/MidiInputNodes.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "core/pins/PinChanges.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn {

namespace {

constexpr std::uint8_t KNoteOff = 0x80;
constexpr std::uint8_t KNoteOn = 0x90;
constexpr std::uint8_t KSongPosition = 0xF2;
constexpr std::uint8_t KTimingClock = 0xF8;
constexpr std::uint8_t KStart = 0xFA;
constexpr std::uint8_t KQuarterFrame = 0xF1;
constexpr std::uint8_t KSysex = 0xF0;

std::uint8_t Nibble(const TKMidiEvent& Event) { return Event.MidiMessage & 0xF0; }
std::int32_t ChannelOf(const TKMidiEvent& Event) { return Event.MidiMessage & 0x0F; }
// A pin value taken modulo M (M a power of two): always 0..M-1.
std::int32_t Wrapped(std::int32_t Value, std::int32_t M) { return ((Value % M) + M) % M; }
double Clamp01(double X) { return std::clamp(X, 0.0, 1.0); }

// The time code's rate code: 0 24, 1 25, 2 and 3 30 frames per second.
double FrameRate(std::uint32_t Code) {
    switch (Code) {
        case 0:
            return 24;
        case 2:
        case 3:
            return 30;
        default:
            return 25;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The subscription

void TKMidiSubscription::CreatePins(TKNode* Node, const KMethod& Handler) {
    FNode = Node;
    FHandler = Handler;
    EnabledPin = TKDiffValuePin::New(Node, "Enabled", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle,
                                     KListedLast);
    PortPin = TKEnumPin::New(Node, "Midi Input Port", TKPinMethod(), cmpdInput, GEnumMidiInputPorts, cmpsmSingle,
                             KListedLast);
}

void TKMidiSubscription::Unsubscribe() {
    if (!FSubscribed) return;
    if (GMidiInputPorts)
        if (TKEvent* event = GMidiInputPorts->GetEvent(FDeviceIndex)) event->Unsubscribe(FHandler);
    FSubscribed = false;
}

void TKMidiSubscription::Update() {
    EnabledPin->Update(true);
    PortPin->Update(true);
    if (!FirstSliceChanged(EnabledPin) && !FirstSliceChanged(PortPin)) return;
    Unsubscribe();
    FDeviceIndex = PortPin->SliceCount > 0 ? PortPin->GetValidOrd(0) : -1;
    const bool enabled = EnabledPin->SliceCount > 0 && EnabledPin->GetBoolean(0);
    if (enabled) {
        TKEvent* event = GMidiInputPorts ? GMidiInputPorts->GetEvent(FDeviceIndex) : nullptr;
        if (event) {
            event->Subscribe(FHandler);
            FSubscribed = true;
        } else {
            FNode->LogWarningFmt("there is no Midi Input Port %d to listen to (%d found at start-up)", FDeviceIndex,
                                 GMidiInputPorts ? GMidiInputPorts->Count : 0);
        }
    }
    if (GMidiInputPorts) GMidiInputPorts->UpdateOpenPorts();
}

void TKMidiSubscription::Release() {
    const bool was = FSubscribed;
    Unsubscribe();
    if (!was || !GMidiInputPorts) return;
    try {
        GMidiInputPorts->UpdateOpenPorts();
    } catch (const EKError& e) {
        FNode->LogWarning(e.what());
    }
}

// ---------------------------------------------------------------------------
// The device node base and its queues

void TKMidiInputDeviceNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Handles midi inputs");
}

TKMidiInputDeviceNode::TKMidiInputDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    SetPrepareGraphHandler(ZK_METHOD(this, TKMidiInputDeviceNode, PrepareGraph));
}

void TKMidiInputDeviceNode::Destroy() {
    Subscription.Release();
    TKNode::Destroy();
}

void TKMidiInputDeviceNode::CreateChannelPins() {
    ChannelPin = TKDiffValuePin::New(this, "Channel", TKPinMethod(), cmpdInput, GValueInteger0To15, cmpsmOwn);
    BufferLengthPin = TKDiffValuePin::New(this, "Buffer Length", TKPinMethod(), cmpdInput, GValueInteger0To127,
                                          cmpsmSingle, TKMidiSubscription::KListedLast);
    BufferLengthPin->SetValue(0, 10);
    Subscription.CreatePins(this, ZK_METHOD(this, TKMidiInputDeviceNode, Received));
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKMidiInputDeviceNode, Evaluate);
    OutputPin = TKValuePin::New(this, "Output", evaluate, cmpdOutput, GValueNormalized);
    OnDataPin = TKValuePin::New(this, "On Data", evaluate, cmpdOutput, GValueBang);
    BufferOverflowPin = TKValuePin::New(this, "Buffer Overflow", evaluate, cmpdOutput, GValueBoolean);
}

void TKMidiInputDeviceNode::PrepareGraph(void*, const TKVariant&) { Subscription.Update(); }

void TKMidiInputDeviceNode::Received(void* Sender, const TKVariant&) {
    HandleMidiEvent(*static_cast<const TKMidiEvent*>(Sender));
}

std::int32_t TKMidiInputDeviceNode::BufferLength() const {
    return BufferLengthPin && BufferLengthPin->SliceCount > 0 ? BufferLengthPin->GetIntegerMin0(0) : 0;
}

void TKMidiInputDeviceNode::Queue(std::int32_t Slice, std::initializer_list<double> Values) {
    if (Slice < 0 || static_cast<std::size_t>(Slice) >= Queues.size()) return;
    std::vector<double>& queue = Queues[static_cast<std::size_t>(Slice)];
    // Never shorter than the values (a "Buffer Length" of 0 still holds three).
    const std::size_t limit = static_cast<std::size_t>(BufferLength()) + 3;
    queue.resize(std::min(limit, queue.size() + Values.size()));
    std::copy(Values.begin(), Values.end(), queue.end() - static_cast<std::ptrdiff_t>(Values.size()));
}

std::int32_t TKMidiInputDeviceNode::QueueSliceCount(std::int64_t Count) {
    std::int32_t count = ClampedSliceCount(this, Count);
    // Checked before the resize: 2^31 - 1 empty queues alone asked for 48 GB,
    // which ended a sanitizer build and threw from every release frame.
    if (!NodeStorageFits(this, count, sizeof(std::vector<double>))) count = 0;
    if (count == 0)
        Queues.clear();
    else
        Queues.resize(static_cast<std::size_t>(count));
    return count;
}

void TKMidiInputDeviceNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::size_t overflowAt = static_cast<std::size_t>(BufferLength()) + 2;
    for (std::int32_t i = From; i <= To; ++i) {
        if (static_cast<std::size_t>(i) >= Queues.size()) break;
        std::vector<double>& queue = Queues[static_cast<std::size_t>(i)];
        BufferOverflowPin->SetBoolean(i, queue.size() > overflowAt);
        if (queue.empty()) {
            OnDataPin->SetValue(i, 0);
        } else {
            OutputPin->SetValue(i, queue.front());
            queue.erase(queue.begin());
            OnDataPin->SetValue(i, 1);
        }
    }
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// Channel and number

TKMidi3byteInputNode::TKMidi3byteInputNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMidiInputDeviceNode(Class, ParentPatch, NodeId) {
    CreateChannelPins();
    // Named after the message: "Controller" or "Note".
    NumberPin = TKDiffValuePin::New(this, Class.GetNodeName().substr(4), TKPinMethod(), cmpdInput,
                                    GValueInteger0To127, cmpsmOwn);
    FMap.fill(-1);
}

std::int32_t TKMidi3byteInputNode::CalcSliceCount() {
    ChannelPin->Update(true);
    NumberPin->Update(true);
    if (TKBasicNode::CalcSliceCount() == 0) return QueueSliceCount(0);
    const std::int32_t c = ChannelPin->SliceCount;
    const std::int32_t n = NumberPin->SliceCount;
    const std::int32_t count = QueueSliceCount(static_cast<std::int64_t>(c) * n);
    if (count > 0 && (ChannelPin->Changed || NumberPin->Changed || !FMapBuilt)) {
        FMap.fill(-1);
        for (std::int32_t i = 0; i < c; ++i)
            for (std::int32_t j = 0; j < n; ++j) {
                const std::int64_t slice = static_cast<std::int64_t>(i) * n + j;
                if (slice >= count) break;
                FMap[static_cast<std::size_t>(Wrapped(ChannelPin->GetInteger(i), 16) * 128 +
                                              Wrapped(NumberPin->GetInteger(j), 128))] =
                    static_cast<std::int32_t>(slice);
            }
        FMapBuilt = true;
    }
    return count;
}

void TKMidi3byteInputNode::HandleMidiEvent(const TKMidiEvent& Event) {
    if (Nibble(Event) != GetStatusNibble()) return;
    Queue(SliceOf(ChannelOf(Event), Event.Data1), Clamp01(Event.Data2 / 127.0));
}

void TKMidiNoteInputNode::HandleMidiEvent(const TKMidiEvent& Event) {
    double value = 0;
    if (Nibble(Event) == KNoteOn)
        value = Clamp01(Event.Data2 / 127.0);
    else if (Nibble(Event) != KNoteOff)
        return;
    Queue(SliceOf(ChannelOf(Event), Event.Data1), value);
}

void TKMidiControllerRelativeInputNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "For use with devices such as the Native Instruments 4Control or the Doepfer Pocket Dial "
                      "(Preset 85-88)",
                      "Relative");
}

void TKMidiControllerRelativeInputNode::HandleMidiEvent(const TKMidiEvent& Event) {
    if (Nibble(Event) != GetStatusNibble()) return;
    // The step for one frame, then 0.
    Queue(SliceOf(ChannelOf(Event), Event.Data1), {static_cast<double>(Event.Data2 & 127) - 64, 0});
}

// ---------------------------------------------------------------------------
// Channel only

TKMidi2byteInputNode::TKMidi2byteInputNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMidiInputDeviceNode(Class, ParentPatch, NodeId) {
    CreateChannelPins();
    FMap.fill(-1);
}

std::int32_t TKMidi2byteInputNode::CalcSliceCount() {
    ChannelPin->Update(true);
    if (TKBasicNode::CalcSliceCount() == 0) return QueueSliceCount(0);
    const std::int32_t count = QueueSliceCount(ChannelPin->SliceCount);
    if (count > 0 && (ChannelPin->Changed || !FMapBuilt)) {
        FMap.fill(-1);
        for (std::int32_t i = 0; i < count; ++i) FMap[static_cast<std::size_t>(Wrapped(ChannelPin->GetInteger(i), 16))] = i;
        FMapBuilt = true;
    }
    return count;
}

void TKMidiProgramChangeInputNode::HandleMidiEvent(const TKMidiEvent& Event) {
    if (Nibble(Event) != GetStatusNibble()) return;
    Queue(SliceOf(ChannelOf(Event)), Event.Data1 & 127);
}

void TKMidiPitchbendInputNode::HandleMidiEvent(const TKMidiEvent& Event) {
    if (Nibble(Event) != GetStatusNibble()) return;
    Queue(SliceOf(ChannelOf(Event)), ((Event.Data2 & 127) * 128 + (Event.Data1 & 127)) / 16384.0);
}

// ---------------------------------------------------------------------------
// System messages

TKMidiGlobalMessageInputNode::TKMidiGlobalMessageInputNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                           std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    SetPrepareGraphHandler(ZK_METHOD(this, TKMidiGlobalMessageInputNode, PrepareGraph));
}

void TKMidiGlobalMessageInputNode::Destroy() {
    Subscription.Release();
    TKNode::Destroy();
}

void TKMidiGlobalMessageInputNode::PrepareGraph(void*, const TKVariant&) { Subscription.Update(); }

void TKMidiGlobalMessageInputNode::Received(void* Sender, const TKVariant&) {
    HandleMidiEvent(*static_cast<const TKMidiEvent*>(Sender));
}

void TKMidiClockInputNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Handles midi clock input");
}

TKMidiClockInputNode::TKMidiClockInputNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMidiGlobalMessageInputNode(Class, ParentPatch, NodeId) {
    BeatsPerMeasurePin =
        TKValuePin::New(this, "Beats per Measure", TKPinMethod(), cmpdInput, GValueIntegerMin0Def4, cmpsmSingle);
    BeatTypePin = TKValuePin::New(this, "Beat Type", TKPinMethod(), cmpdInput, GValueIntegerMin0Def4, cmpsmSingle);
    Subscription.CreatePins(this, ZK_METHOD(this, TKMidiGlobalMessageInputNode, Received));
    PositionPin = TKValuePin::New(this, "Position in Measure", EvaluateMethod(), cmpdOutput, GValueNormalized);
    MeasurePin = TKValuePin::New(this, "Measure", EvaluateMethod(), cmpdOutput, GValueIntegerDef1);
}

void TKMidiClockInputNode::HandleMidiEvent(const TKMidiEvent& Event) {
    switch (Event.MidiMessage) {
        case KSongPosition:
            SongPosition = (Event.Data1 & 127) + (Event.Data2 & 127) * 128;
            CurrentPosition = SongPosition;
            ClockCount = 0;
            break;
        case KTimingClock:
            // Six clocks make a sixteenth.
            CurrentPosition = SongPosition + ClockCount / 6.0;
            ++ClockCount;
            break;
        case KStart:
            ClockCount = 0;
            break;
        default:
            break;
    }
}

void TKMidiClockInputNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    if (SliceCount == 0) return OutputsRangeUpdated(From, To);
    const long double beats = BeatsPerMeasurePin->GetValue(0);
    const long double m = static_cast<long double>(BeatTypePin->GetValue(0)) * CurrentPosition / (beats * 16);
    if (std::isfinite(m)) {
        const long double whole = std::floor(m);
        PositionPin->SetValue(0, static_cast<double>(m - whole));
        MeasurePin->SetValue(0, static_cast<double>(whole + 1));
    } else {
        PositionPin->SetValue(0, 0);
        MeasurePin->SetValue(0, 1);
    }
    OutputsRangeUpdated(From, To);
}

void TKMidiTimeCodeInputNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Handles midi time code input");
}

TKMidiTimeCodeInputNode::TKMidiTimeCodeInputNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                 std::int32_t NodeId)
    : TKMidiGlobalMessageInputNode(Class, ParentPatch, NodeId) {
    Subscription.CreatePins(this, ZK_METHOD(this, TKMidiGlobalMessageInputNode, Received));
    TimePin = TKValuePin::New(this, "Time", EvaluateMethod(), cmpdOutput, GValueTime);
}

void TKMidiTimeCodeInputNode::UpdateTime() { Time = Frames / Rate + Seconds + Minutes * 60.0 + Hours * 3600.0; }

void TKMidiTimeCodeInputNode::HandleMidiEvent(const TKMidiEvent& Event) {
    if (Event.MidiMessage == KQuarterFrame) {
        if (Event.Data1 & 0x80) return;
        const std::uint8_t d = Event.Data1 & 0x0F;
        switch ((Event.Data1 >> 4) & 7) {
            case 0:
                Frames = d;
                FramesSeen = 1;
                break;
            case 1:
                Frames |= static_cast<std::uint8_t>(d * 16);
                break;
            case 2:
                Seconds = d;
                break;
            case 3:
                Seconds |= static_cast<std::uint8_t>(d * 16);
                break;
            case 4:
                Minutes = d;
                break;
            case 5:
                Minutes |= static_cast<std::uint8_t>(d * 16);
                break;
            case 6:
                Hours = d;
                break;
            default:  // 7: the hours' top bit and the rate; the time is complete
                Hours |= static_cast<std::uint8_t>((d & 1) * 16);
                Rate = FrameRate(d >> 1);
                if (FramesSeen) UpdateTime();
                break;
        }
        return;
    }
    // Full frame: F0 7F <device> 01 01 hr mn sc fr F7.
    const std::vector<std::uint8_t>& s = Event.Sysex;
    if (Event.MidiMessage != KSysex || Event.SysexLength != 10 || s.size() != 10) return;
    if (s[1] != 0x7F || s[3] != 0x01 || s[4] != 0x01) return;
    Hours = s[5] & 0x1F;
    Rate = FrameRate((s[5] >> 5) & 3);
    Minutes = s[6];
    Seconds = s[7];
    Frames = s[8];
    UpdateTime();
}

void TKMidiTimeCodeInputNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    if (SliceCount > 0) TimePin->SetValue(0, Time);
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
