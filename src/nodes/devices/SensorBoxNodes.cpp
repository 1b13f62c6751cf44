#include "nodes/devices/SensorBoxNodes.h"

#include <chrono>
#include <cstdlib>
#include <limits>

#include "core/types/PredefinedValueTypes.h"
#include "utils/ThreadGuard.h"

namespace zarn {

const TKSensorBoxVariant KZazodivBox{true, true, true, true, true};
const TKSensorBoxVariant KDialBox{true, false, true, true, false};
const TKSensorBoxVariant KCinetixBox{false, false, true, false, false};

namespace {

using namespace std::chrono_literals;

constexpr std::int32_t KTurnStep = 20000;

// The decimal integer of the whole of Text (an optional sign, then digits),
// -1 when it is none or does not fit: the box's replies never hold -1.
std::int64_t SensorBoxNumber(const std::string& Text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) negative = Text[i++] == '-';
    if (i == Text.size()) return -1;
    std::int64_t value = 0;
    for (; i < Text.size(); ++i) {
        if (Text[i] < '0' || Text[i] > '9') return -1;
        value = value * 10 + (Text[i] - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) return -1;
    }
    return negative ? -value : value;
}

std::int32_t WrapInt32(std::uint32_t Value) { return static_cast<std::int32_t>(Value); }

}  // namespace

std::int32_t SensorBoxDialPosition(const TKSensorBoxState& State) {
    return WrapInt32(static_cast<std::uint32_t>(State.Turns) * 65536u + static_cast<std::uint32_t>(State.Counter));
}

// ---------------------------------------------------------------------------
// TKSensorBoxDriver

TKSensorBoxDriver::TKSensorBoxDriver(const TKSensorBoxVariant& Variant) : FVariant(Variant) {
    FPort.Port = pnCOM3;
    FPort.BaudRate = br115200;
    FPort.DataBits = db8Bits;
    FPort.StopBits = sb1Bits;
    FPort.Parity = ptNone;
    FPort.HwHandshaking = hhNone;
    FPort.SwHandshaking = shNone;
    FPort.SetOnReceive(
        [](void* Receiver, TKComPortDriver*, const std::uint8_t* Buffer, std::int32_t Count) {
            auto* driver = static_cast<TKSensorBoxDriver*>(Receiver);
            for (std::int32_t i = 0; i < Count; ++i) driver->ReceiveChar(static_cast<char>(Buffer[i]));
        },
        this);
    FThread = std::thread([this] { RunGuarded("sensor box", [this] { Execute(); }); });
}

TKSensorBoxDriver::~TKSensorBoxDriver() {
    {
        std::lock_guard lock(FWakeLock);
        FTerminated = true;
    }
    FWake.notify_all();
    FThread.join();
    std::lock_guard lock(FPortLock);
    FPort.Close();
}

std::unique_lock<std::mutex> TKSensorBoxDriver::LockIdlePort() {
    std::unique_lock lock(FPortLock);
    FIdle.wait(lock, [this] { return !FBusy; });
    return lock;
}

void TKSensorBoxDriver::SetPortNumber(std::int32_t Port) {
    std::unique_lock lock = LockIdlePort();
    FPort.SetPort(static_cast<TComPortNumber>(Port < pnCOM1 || Port > pnCOM32 ? pnCOM1 : Port));
    FOpen = FPort.IsOpen();
}

void TKSensorBoxDriver::SetActive(bool Value) {
    {
        std::unique_lock lock = LockIdlePort();
        FPort.SetActive(Value);
        FOpen = FPort.IsOpen();
    }
    FWake.notify_all();
}

bool TKSensorBoxDriver::IsActive() { return FOpen.load(); }

bool TKSensorBoxDriver::BeginPortUse() {
    std::lock_guard lock(FPortLock);
    if (!FPort.IsOpen()) return false;
    FBusy = true;
    return true;
}

void TKSensorBoxDriver::EndPortUse() {
    {
        std::lock_guard lock(FPortLock);
        FBusy = false;
    }
    FIdle.notify_all();
}

TKSensorBoxState TKSensorBoxDriver::GetState() {
    std::lock_guard lock(FStateLock);
    return FState;
}

std::string TKSensorBoxDriver::PollCommand() const {
    std::string command;
    if (FVariant.PollCounter) command += "J3R\r";
    if (FVariant.PollAnalog) command += "VBR\r";
    if (FVariant.PollDigital) command += "KDR\r";
    return command;
}

void TKSensorBoxDriver::Execute() {
    const std::string command = PollCommand();
    for (;;) {
        bool active;
        {
            std::unique_lock wake(FWakeLock);
            if (FTerminated) return;
            active = IsActive();
            if (!active) {
                FWake.wait_for(wake, 50ms);
                continue;
            }
        }
        if (BeginPortUse()) {
            if (OnWritePhase) OnWritePhase();
            if (!command.empty()) FPort.WriteString(command);
            if (FVariant.HasDisplay) {
                const bool on = DisplayOn.load();
                if (on != FDisplaySent) {
                    FDisplaySent = on;
                    FPort.WriteString(on ? "K0P" : "K0L");
                }
            }
            EndPortUse();
        }
        std::this_thread::sleep_for(2ms);
        if (BeginPortUse()) {
            // The replies reach ReceiveChar on this thread.
            FPort.Poll();
            EndPortUse();
        }
        std::this_thread::sleep_for(2ms);
    }
}

void TKSensorBoxDriver::ReceiveChar(char C) {
    if (C != '\r' && C != '>') {
        FLineBuffer.push_back(C);
        return;
    }
    std::string line;
    line.swap(FLineBuffer);
    if (line.size() < 3) return;
    ParseLine(line);
}

void TKSensorBoxDriver::ParseLine(const std::string& Line) {
    switch (Line[0]) {
        case 'J': {
            const std::int64_t v = SensorBoxNumber(Line.substr(3));
            if (v == -1) return;
            std::lock_guard lock(FStateLock);
            const std::int64_t step = std::int64_t{FState.Counter} - v;
            FState.Counter = static_cast<std::int32_t>(v);
            // A large jump is the counter wrapping round.
            if (step <= -KTurnStep) FState.Turns = WrapInt32(static_cast<std::uint32_t>(FState.Turns) - 1u);
            if (step >= KTurnStep) FState.Turns = WrapInt32(static_cast<std::uint32_t>(FState.Turns) + 1u);
            return;
        }
        case 'K': {
            if (Line.size() != 15 || Line[1] != 'D') return;
            std::lock_guard lock(FStateLock);
            // The last character is input 0.
            for (int i = 0; i < 12; ++i) FState.Digital[11 - i] = (Line[3 + i] == '0') == FVariant.ZeroIsActive;
            return;
        }
        case 'V': {
            if (Line[1] < '0' || Line[1] > '7') return;
            const std::int64_t r = SensorBoxNumber(Line.substr(3));
            if (r == -1) return;
            const double value = static_cast<double>(r) / 1024;
            std::lock_guard lock(FStateLock);
            FState.Analog[Line[1] - '0'] = FVariant.ZeroIsActive ? 1 - value : value;
            return;
        }
        default:
            return;
    }
}

// ---------------------------------------------------------------------------
// TKSensorBoxNode

TKSensorBoxNode::TKSensorBoxNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                 const TKSensorBoxVariant& Variant)
    : TKSerialPortNode(Class, ParentPatch, NodeId), Driver(new TKSensorBoxDriver(Variant)) {}

void TKSensorBoxNode::Destroy() {
    TKSerialPortNode::Destroy();
    delete Driver;
    Driver = nullptr;
}

void TKSensorBoxNode::OpenPort(std::int32_t Port) {
    Driver->SetPortNumber(Port);
    Driver->SetActive(true);
}

void TKSensorBoxNode::ClosePort() { Driver->SetActive(false); }

bool TKSensorBoxNode::IsPortOpen() { return Driver && Driver->IsActive(); }

void TKSensorBoxNode::PollPort() { ShowState(Driver->GetState()); }

namespace {

void ShowSensorValue(TKValuePin* Pin, double Value) {
    const bool changed = Pin->GetValue(0) != Value;
    Pin->SetValue(0, Value);
    Pin->SetEvaluated(changed);
}

}  // namespace

// ---------------------------------------------------------------------------
// Zazodiv

void TKZazodivInterfaceNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Reads the control panel of a stereo installation from a serial sensor box");
}

TKZazodivInterfaceNode::TKZazodivInterfaceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSensorBoxNode(Class, ParentPatch, NodeId, KZazodivBox) {
    TKZazodivInterfaceNode::CreateDevicePins();
}

void TKZazodivInterfaceNode::CreateDevicePins() {
    // Pin names are Windows-1252 bytes, as everywhere: a patch file links
    // these by their bytes.
    auto output = [this](const char* Name, TKValueSubType* Type) {
        return TKValuePin::New(this, Name, TKPinMethod(), cmpdOutput, Type, cmpsmSingle);
    };
    DisplayPin = TKDiffValuePin::New(this, "Anzeige", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    PowerPin = output("Ein/Aus", GValueBoolean);
    VolumePin = output("Lautst\xE4rke", GValueNormalized);
    BalancePin = output("Balance", GValueNormalized);
    BassPin = output("Tiefen", GValueNormalized);
    TreblePin = output("H\xF6hen", GValueNormalized);
    SelectionPin = output("Auswahl", GValueInteger);
    DialPin = output("Rollen", GValueInteger);
    BackPin = output("Zur\xFC" "ck", GValueBoolean);
    ChoicePin = output("Wahl", GValueBoolean);
    ShufflePin = output("Zufall", GValueBoolean);
}

void TKZazodivInterfaceNode::ShowState(const TKSensorBoxState& State) {
    // The selector: the highest active of inputs 5 to 9, 5 when none is.
    int selection = 5;
    for (int k = 9; k >= 5; --k)
        if (State.Digital[k]) {
            selection = k - 5;
            break;
        }
    ShowSensorValue(PowerPin, State.Digital[2] ? 1 : 0);
    ShowSensorValue(VolumePin, State.Analog[0]);
    ShowSensorValue(BalancePin, State.Analog[1]);
    ShowSensorValue(BassPin, State.Analog[5]);
    ShowSensorValue(TreblePin, State.Analog[4]);
    ShowSensorValue(SelectionPin, selection);
    ShowSensorValue(DialPin, SensorBoxDialPosition(State));
    ShowSensorValue(BackPin, State.Analog[3] > 0.5 ? 1 : 0);
    ShowSensorValue(ChoicePin, State.Analog[2] > 0.5 ? 1 : 0);
    ShowSensorValue(ShufflePin, State.Analog[6] > 0.5 ? 1 : 0);
}

void TKZazodivInterfaceNode::ProcessFrame() {
    DisplayPin->Update(true);
    if (DisplayPin->SliceCount > 0) Driver->DisplayOn = DisplayPin->GetValue(0) >= 0.5;
}

// ---------------------------------------------------------------------------
// Dial

void TKIAA03InterfaceNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "used for VUZ 2003 Ivuredodo with an increment dial connected to a Cinetix Sensorbox at port 3",
                      "Custom");
    Info.Credits = "written for an exhibition installation";
}

TKIAA03InterfaceNode::TKIAA03InterfaceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSensorBoxNode(Class, ParentPatch, NodeId, KDialBox) {
    TKIAA03InterfaceNode::CreateDevicePins();
}

void TKIAA03InterfaceNode::CreateDevicePins() {
    IncrementPin = TKValuePin::New(this, "Increment", TKPinMethod(), cmpdOutput, GValueInteger, cmpsmSingle);
    ContactPin = TKValuePin::New(this, "Contact", TKPinMethod(), cmpdOutput, GValueBoolean, cmpsmSingle);
}

void TKIAA03InterfaceNode::ShowState(const TKSensorBoxState& State) {
    ShowSensorValue(IncrementPin, SensorBoxDialPosition(State));
    ShowSensorValue(ContactPin, State.Digital[1] ? 1 : 0);
}

// ---------------------------------------------------------------------------
// IO

void TKCinetixInterfaceNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Encapsulates a Cinetix Sensorbox interface ", "Cinetix Sensorbox");
    Info.Bugs = "only inputs are implemented now";
    Info.Credits = "written for exhibition installations";
}

TKCinetixInterfaceNode::TKCinetixInterfaceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSensorBoxNode(Class, ParentPatch, NodeId, KCinetixBox) {
    TKCinetixInterfaceNode::CreateDevicePins();
}

void TKCinetixInterfaceNode::CreateDevicePins() {
    OutputPin = TKValuePin::New(this, "Output", TKPinMethod(), cmpdOutput, GValueBoolean, cmpsmManual);
    OutputPin->SetSliceCount(12);
}

void TKCinetixInterfaceNode::ShowState(const TKSensorBoxState& State) {
    bool changed = false;
    for (int i = 0; i < 12; ++i) {
        const double value = State.Digital[i] ? 1 : 0;
        changed = changed || OutputPin->GetValue(i) != value;
        OutputPin->SetValue(i, value);
    }
    OutputPin->SetEvaluated(changed);
}

}  // namespace zarn
