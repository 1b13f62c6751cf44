#include "nodes/devices/GameDeviceNode.h"

#include "core/pins/PinChanges.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn {

namespace {

constexpr std::int32_t KListedLast = 100000;
constexpr double KAxisRange = 65536;

// The buttons of the pad, in pin order.
constexpr std::array<std::pair<const char*, std::int32_t>, 10> KFreeStyleProButtons{{
    {"Start Button", 8},
    {"Arrow Button", 9},
    {"A Button", 0},
    {"B Button", 1},
    {"C Button", 2},
    {"X Button", 3},
    {"Y Button", 4},
    {"Z Button", 5},
    {"Left Button", 6},
    {"Right Button", 7},
}};

}  // namespace

// ---------------------------------------------------------------------------
// TKGameDeviceNode

TKGameDeviceNode::TKGameDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    EnabledPin = TKDiffValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle, KListedLast);
    GameDevicePin =
        TKEnumPin::New(this, "Game Device", TKPinMethod(), cmpdInput, GEnumGameDevices, cmpsmSingle, KListedLast);
    SetPrepareGraphHandler(ZK_METHOD(this, TKGameDeviceNode, PrepareGraph));
}

void TKGameDeviceNode::AfterConstruction() {
    TKNode::AfterConstruction();
    KeepOutputCountsOfEmptyNode(*this);
}

void TKGameDeviceNode::Destroy() {
    SetActive(false);
    Device.reset();
    TKNode::Destroy();
}

TKValuePin* TKGameDeviceNode::AddOutput(const char* Name, TKPinSliceMode Mode, std::int32_t Slices) {
    TKValuePin* pin = TKValuePin::New(this, Name, TKPinMethod(), cmpdOutput, GValueReal, Mode);
    if (Mode == cmpsmManual) pin->SetManualSliceCount(Slices);
    return pin;
}

void TKGameDeviceNode::ShowButtons(TKValuePin* Pin, const DIJOYSTATE2& State, std::int32_t First,
                                   std::int32_t Count) {
    for (std::int32_t i = 0; i < Count; ++i) Pin->SetValue(i, Pressed(State, First + i) ? 1 : 0);
}

void TKGameDeviceNode::SetActive(bool Value) {
    if (Value == Active) return;
    if (Value) {
        // A device whose opening failed goes before a new one is made.
        Device = std::make_unique<TKGameDevice>();
        std::string name;
        if (GameDevicePin->SliceCount > 0) {
            const std::int32_t ord = GameDevicePin->GetValidOrd(0);
            TKEnumSubType* e = GameDevicePin->GetEnumSubType();
            if (e && ord >= 0 && ord < e->Count()) name = e->GetEntryName(ord);
        }
        Device->Open(name);
        Active = Device->IsReady();
    } else {
        // The frame's device events may have taken the entry away before the
        // node polled: a controller pulled out is still reported, once.
        if (Device && Device->IsReady()) Device->Poll();
        if (Device) Device->Open("");
        Device.reset();
        Active = false;
    }
}

void TKGameDeviceNode::PrepareGraph(void*, const TKVariant&) {
    UpdateAllInputs();
    if (FirstSliceChanged(EnabledPin) || FirstSliceChanged(GameDevicePin)) {
        SetActive(false);
        SetActive(EnabledPin->SliceCount > 0 && EnabledPin->GetBoolean(0));
    }
    if (Device && Device->IsReady() && Device->Poll()) {
        ApplyState(Device->State);
        MarkOutputsChanged();
    }
}

// ---------------------------------------------------------------------------
// The three layouts

void TKAnalogGamePortNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Encapsulates for example some custom electronics connected to the game port",
                      "Analog");
}

TKAnalogGamePortNode::TKAnalogGamePortNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKGameDeviceNode(Class, ParentPatch, NodeId) {
    TKAnalogGamePortNode::CreateControllerPins();
}

void TKAnalogGamePortNode::CreateControllerPins() {
    AXPin = AddOutput("AX");
    AYPin = AddOutput("AY");
    BXPin = AddOutput("BX");
    BYPin = AddOutput("BY");
    ButtonsPin = AddOutput("Buttons", cmpsmManual, 4);
}

void TKAnalogGamePortNode::ApplyState(const DIJOYSTATE2& State) {
    AXPin->SetValue(0, State.lX / KAxisRange);
    AYPin->SetValue(0, State.lY / KAxisRange);
    BXPin->SetValue(0, State.lRz / KAxisRange);
    BYPin->SetValue(0, State.rglSlider[0] / KAxisRange);
    ShowButtons(ButtonsPin, State, 0, 4);
}

void TKFreeStyleProNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Encapsulates for example an MS Free Style Pro game controller connected to the game port",
                      "MSFreeStylePro");
}

TKFreeStyleProNode::TKFreeStyleProNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKGameDeviceNode(Class, ParentPatch, NodeId) {
    TKFreeStyleProNode::CreateControllerPins();
}

void TKFreeStyleProNode::CreateControllerPins() {
    XPin = AddOutput("X");
    YPin = AddOutput("Y");
    WheelPin = AddOutput("Wheel");
    HatPin = AddOutput("Coolie Hat");
    for (std::size_t i = 0; i < KFreeStyleProButtons.size(); ++i) ButtonPins[i] = AddOutput(KFreeStyleProButtons[i].first);
}

void TKFreeStyleProNode::ApplyState(const DIJOYSTATE2& State) {
    XPin->SetValue(0, State.lX / KAxisRange);
    YPin->SetValue(0, State.lY / KAxisRange);
    WheelPin->SetValue(0, State.rglSlider[0] / KAxisRange);
    // A centred hat reads above a full turn and leaves the last direction.
    if (State.rgdwPOV[0] <= 36000) HatPin->SetValue(0, State.rgdwPOV[0] / 36000.0);
    for (std::size_t i = 0; i < KFreeStyleProButtons.size(); ++i)
        ButtonPins[i]->SetValue(0, Pressed(State, KFreeStyleProButtons[i].second) ? 1 : 0);
}

void TKJoyWarriorGamePortNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Encapsulates a 3-axis 8-buttons joystick", "JoyWarrior");
}

TKJoyWarriorGamePortNode::TKJoyWarriorGamePortNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                   std::int32_t NodeId)
    : TKGameDeviceNode(Class, ParentPatch, NodeId) {
    TKJoyWarriorGamePortNode::CreateControllerPins();
}

void TKJoyWarriorGamePortNode::CreateControllerPins() {
    PotentiometersPin = AddOutput("Potentiometers", cmpsmManual, 3);
    ButtonsPin = AddOutput("Buttons", cmpsmManual, 8);
}

void TKJoyWarriorGamePortNode::ApplyState(const DIJOYSTATE2& State) {
    PotentiometersPin->SetValue(0, State.lX / KAxisRange);
    PotentiometersPin->SetValue(1, State.lY / KAxisRange);
    PotentiometersPin->SetValue(2, State.lZ / KAxisRange);
    ShowButtons(ButtonsPin, State, 0, 8);
}

}  // namespace zarn
