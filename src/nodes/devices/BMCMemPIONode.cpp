#include "nodes/devices/BMCMemPIONode.h"

#include "core/types/PredefinedValueTypes.h"
#include "nodes/values/UnitEnums.h"
#include "utils/Errors.h"

namespace zarn {

TKEnumSubType* GEnumBMCMemPioMode = nullptr;

namespace {

// A control without cards: what the node sees on a system without the
// card's driver.
class TKAbsentMemPioControl final : public IKMemPioControl {
public:
    void SetEvents(IKMemPioControlEvents*) override {}
    std::int32_t InstalledCards() override { return 0; }
    void SetCardId(std::int32_t) override {}
    void SetDirPort1(std::int32_t) override {}
    void SetDirPort2(std::int32_t) override {}
    void SetDirPort3L(std::int32_t) override {}
    void SetDirPort3H(std::int32_t) override {}
    bool Attached() override { return false; }
    void WritePort(std::int32_t, std::uint8_t) override {}
    void RefreshInputs() override {}
    std::int32_t ReadLine(std::int32_t, std::int32_t) override { return 0; }
};

TKMemPioControlFactory GMemPioControlFactory = nullptr;

struct TKMemPioModeRow {
    // DirPort1, DirPort2, DirPort3H, DirPort3L; -1: not written.
    std::int8_t Directions[4];
    std::int32_t Outputs;
    std::int32_t Inputs;
};

// clang-format off
constexpr TKMemPioModeRow KMemPioModes[] = {
    {{-1, -1, -1, -1},  0,  0},  // Disabled
    {{ 0,  0,  0,  0},  0, 24},  // 24I
    {{ 1,  0,  0,  0},  8, 16},  // 16I8O
    {{ 1,  0,  1,  0}, 12, 12},  // 12I12O
    {{ 1,  0,  1,  1}, 16,  8},  // 8I16O
    {{ 0,  1,  1,  1}, 16,  8},  // 8I16OQuarndeloe
    {{ 1,  1,  1,  1}, 24,  0},  // 24O
};
// clang-format on

}  // namespace

void SetMemPioControlFactory(TKMemPioControlFactory Factory) { GMemPioControlFactory = Factory; }

std::unique_ptr<IKMemPioControl> CreateMemPioControl() {
    if (GMemPioControlFactory) return GMemPioControlFactory();
    return std::make_unique<TKAbsentMemPioControl>();
}

std::string MemPioErrorText(std::int32_t Code) {
    switch (Code) {
        case 1: return "CardId out of range";
        case 2: return "Device I/O error";
        case 3: return "IPort number out of range";
        case 4: return "Line number out of range";
        case 5: return "Channel number out of range";
        default: return "unknown error";
    }
}

void InitBMCMemPioEnums() {
    if (GEnumBMCMemPioMode) return;
    GEnumBMCMemPioMode = PublishNamedEnum(
        "BMC meM-PIO inteface mode", {"Disabled", "24I", "16I8O", "12I12O", "8I16O", "8I16OQuarndeloe", "24O"},
        mpm24O);
}

void FinalizeBMCMemPioEnums() { FreeUnitEnum(GEnumBMCMemPioMode); }

std::int32_t MemPioOutputCount(TKBMCMemPioMode Mode) { return KMemPioModes[Mode].Outputs; }
std::int32_t MemPioInputCount(TKBMCMemPioMode Mode) { return KMemPioModes[Mode].Inputs; }

TKMemPioLine MemPioOutputLine(TKBMCMemPioMode Mode, std::int32_t I) {
    switch (Mode) {
        case mpm16I8O: return {1, I};
        case mpm12I12O:
        case mpm8I16O: return I < 8 ? TKMemPioLine{1, I} : TKMemPioLine{3, I - 8};
        case mpm8I16OQuarndeloe: return I < 8 ? TKMemPioLine{2, I} : TKMemPioLine{3, I - 8};
        case mpm24O: return {I / 8 + 1, I % 8};
        default: return {0, 0};
    }
}

TKMemPioLine MemPioInputLine(TKBMCMemPioMode Mode, std::int32_t I) {
    switch (Mode) {
        case mpm24I: return {I / 8 + 1, I % 8};
        case mpm16I8O: return {I / 8 + 2, I % 8};
        // The upper half of port 3: lines 5 to 8.
        case mpm12I12O: return I < 8 ? TKMemPioLine{2, I} : TKMemPioLine{3, I - 4};
        case mpm8I16O: return {2, I};
        case mpm8I16OQuarndeloe: return {1, I};
        default: return {0, 0};
    }
}

void TKBMCMemPioNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Encapsulates a BMC meM-PIO Digital-EA interface connected to the USB port",
                      "BMC meM-PIO");
}

TKBMCMemPioNode::TKBMCMemPioNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmManual);
    EnabledPin = TKValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    DeviceIdPin = TKValuePin::New(this, "Device ID", TKPinMethod(), cmpdInput, GValueInteger, cmpsmSingle);
    ModePin = TKEnumPin::New(this, "Mode", TKPinMethod(), cmpdInput, GEnumBMCMemPioMode, cmpsmSingle);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKBMCMemPioNode, EvaluateOutput), cmpdOutput,
                                GValueBoolean, cmpsmManual);
    ConnectedPin = TKValuePin::New(this, "Connected", TKPinMethod(), cmpdOutput, GValueBoolean, cmpsmSingle);
    InputPin->SetManualSliceCount(0);
    OutputPin->SetManualSliceCount(0);
    Control = CreateMemPioControl();
    Control->SetEvents(this);
    SetPrepareGraphHandler(ZK_METHOD(this, TKBMCMemPioNode, Frame));
    KeepOutputCountsOfEmptyNode(*this);
}

void TKBMCMemPioNode::Destroy() {
    if (Control) Control->SetEvents(nullptr);
    Control.reset();
    TKNode::Destroy();
}

std::int32_t TKBMCMemPioNode::CalcSliceCount() {
    EnabledPin->Update(true);
    DeviceIdPin->Update(true);
    ModePin->Update(true);
    if (EnabledPin->SliceCount == 0 || DeviceIdPin->SliceCount == 0 || ModePin->SliceCount == 0) {
        Connected = false;
        ShowConnected();
        return 0;
    }
    const std::int32_t id = DeviceIdPin->GetInteger(0);
    // A negative id names no card either.
    Valid = id >= 0 && Control->InstalledCards() - 1 >= id;
    if (Valid) Control->SetCardId(id + 1);
    Connected = Control->Attached() && Valid && EnabledPin->GetBoolean(0);
    ShowConnected();
    if (Connected) {
        const std::int32_t ord = ModePin->GetValidOrd(0);
        ApplyMode(ord < 0 ? mpm24O : static_cast<TKBMCMemPioMode>(ord));
    }
    return 1;
}

void TKBMCMemPioNode::ShowConnected() {
    ConnectedPin->SetBoolean(0, Connected);
    ConnectedPin->SetEvaluated(true);
}

void TKBMCMemPioNode::ApplyMode(TKBMCMemPioMode Mode) {
    if (Mode == CurrentMode) return;
    CurrentMode = Mode;
    const TKMemPioModeRow& row = KMemPioModes[Mode];
    try {
        if (row.Directions[0] >= 0) {
            Control->SetDirPort1(row.Directions[0]);
            Control->SetDirPort2(row.Directions[1]);
            Control->SetDirPort3H(row.Directions[2]);
            Control->SetDirPort3L(row.Directions[3]);
        }
    } catch (const EKError& e) {
        // Written again at the next check: said once while it fails again, then counted.
        CurrentMode = mpmDisabled;
        const TKRepeatedLines repeated(this, &NodeHolderName);
        LogError(e.what());
        return;
    }
    if (Mode == mpmDisabled) return;
    InputPin->SetManualSliceCount(row.Outputs);
    OutputPin->SetManualSliceCount(row.Inputs);
}

void TKBMCMemPioNode::Frame(void*, const TKVariant&) {
    GetSliceCount();
    if (!Connected) return;
    InputPin->Update(true);
    // "Input" has a slice per output line; a shorter spread repeats.
    const std::int32_t count = InputPin->ReadCount() > 0 ? MemPioOutputCount(CurrentMode) : 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const TKMemPioLine line = MemPioOutputLine(CurrentMode, i);
        std::uint8_t& image = PortImages[line.Port - 1];
        const auto bit = static_cast<std::uint8_t>(1u << line.Bit);
        image = InputPin->GetBoolean(i) ? image | bit : image & ~bit;
    }
    auto write = [this](std::int32_t Port) { Control->WritePort(Port, PortImages[Port - 1]); };
    switch (CurrentMode) {
        case mpm16I8O: write(1); break;
        case mpm12I12O:
        case mpm8I16O: write(1), write(3); break;
        case mpm8I16OQuarndeloe: write(2), write(3); break;
        case mpm24O: write(1), write(2), write(3); break;
        default: break;
    }
}

void TKBMCMemPioNode::EvaluateOutput(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    GetSliceCount();
    if (Connected) {
        Control->RefreshInputs();
        const std::int32_t count = std::min(MemPioInputCount(CurrentMode), OutputPin->SliceCount);
        for (std::int32_t i = 0; i < count; ++i) {
            const TKMemPioLine line = MemPioInputLine(CurrentMode, i);
            OutputPin->SetBoolean(i, Control->ReadLine(line.Port, line.Bit + 1) > 0);
        }
    }
    OutputPin->SetEvaluated(true);
}

void TKBMCMemPioNode::DeviceAttached() { CurrentMode = mpmDisabled; }

void TKBMCMemPioNode::ControlError(std::int32_t Code) {
    // The control reports and recovers on its own; the node only notes it.
    if (Debug) LogWarning(MemPioErrorText(Code));
}

}  // namespace zarn
