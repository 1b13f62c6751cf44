#include "core/generic/IONodes.h"

#include <algorithm>

#include "core/generic/Register.h"
#include "core/node/NodeFactory.h"
#include "core/patch/EditOperation.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GSliderAlignmentSubType = nullptr;
TKEnumSubType* GSliderConstraintsSubType = nullptr;
TKEnumSubType* GSliderBehaviorSubType = nullptr;
TKEnumSubType* GEnumStyleSubType = nullptr;
TKEnumSubType* GColorChooserStyleSubType = nullptr;

namespace {

void SetHelp(const TKNodeClass& Self, TKNodeInfo& Info, const char* Help) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = Help;
}

bool Flag(const TKBasicValuePin* Pin) { return Pin->SliceCount > 0 && Pin->GetValue(0) >= 0.5; }

}  // namespace

// ---------------------------------------------------------------------------
// Value box

void TKValueNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    SetHelp(Self, Info, "Interface element to change values");
    Info.Version = "Advanced";
}

TKValueNode::TKValueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKIONode(Class, ParentPatch, NodeId) {
    CreateIOPins();
    InputPin = YInputPin;
    OutputPin = YOutputPin;
    FinishCreate();
}

void TKValueNode::CreateIOPins() {
    TKIONode::CreateIOPins();
    const TKPinMethod apply = ZK_PIN_METHOD(this, TKIONode, ApplyViewSettings);
    auto flag = [&](const char* Name, TKValueSubType* Type) {
        return TKDiffValuePin::New(this, Name, apply, cmpdConfiguration, Type, cmpsmSingle);
    };
    ShowValuePin = flag("Show Value", GValueBooleanTrue);
    ShowSliderPin = flag("Show Slider", GValueBooleanTrue);
    ShowConnectionsPin = flag("Show Connections", GValueBoolean);
    ShowBackgroundPin = flag("Show Background", GValueBoolean);
    StickySliderPin = flag("Sticky Slider", GValueBooleanTrue);
    AllowMouseOffsetPin = flag("Allow MouseOffset", GValueBooleanTrue);
    MinimumPin = flag("Minimum", GValueMin);
    MaximumPin = flag("Maximum", GValueMax);
    SliderAlignmentPin =
        TKEnumPin::New(this, "Slider Alignment", apply, cmpdConfiguration, GSliderAlignmentSubType, cmpsmSingle);
    SliderConstraintsPin =
        TKEnumPin::New(this, "Slider Constraints", apply, cmpdConfiguration, GSliderConstraintsSubType, cmpsmSingle);
    SliderBehaviorPin =
        TKEnumPin::New(this, "Slider Behavior", apply, cmpdConfiguration, GSliderBehaviorSubType, cmpsmSingle);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKValueNode, EvaluateOutputs);
    XInputPin = TKValuePin::New(this, "X Input Value", TKPinMethod(), cmpdInput, GValueReal);
    YInputPin = TKValuePin::New(this, "Y Input Value", TKPinMethod(), cmpdInput, GValueReal);
    XOutputPin = TKValuePin::New(this, "X Output Value", evaluate, cmpdOutput, GValueReal);
    YOutputPin = TKValuePin::New(this, "Y Output Value", evaluate, cmpdOutput, GValueReal);
    // The creation values, written without notification; a loaded patch
    // overwrites them.
    ShowValuePin->SetValue(0, 1);
    ShowSliderPin->SetValue(0, 0);
    StickySliderPin->SetValue(0, 1);
    AllowMouseOffsetPin->SetValue(0, 1);
    MinimumPin->SetValue(0, -1000);
    MaximumPin->SetValue(0, 1000);
    ShowGridPin->SetValue(0, 0);
    ShowSliceIndexPin->SetValue(0, 0);
    SliceOffsetPin->SetValue(0, 0);
    // A new box shows its Y pair only.
    XInputPin->SetEntryVisibility(XInputPin->IndexOfNode(this), 2);
    XOutputPin->SetEntryVisibility(XOutputPin->IndexOfNode(this), 2);
    SetSliceCount(1);
}

std::int32_t TKValueNode::CalcSliceCount() {
    SliceCountModePin->Update(true);
    const bool hasMode = SliceCountModePin->SliceCount > 0;
    const std::int32_t mode = hasMode ? SliceCountModePin->GetOrd(0) : -1;
    GetJumper(0)->SetEnabled(hasMode && mode == scmInput);
    const std::int32_t x = XInputPin->RequestedSliceCount;
    const std::int32_t y = YInputPin->RequestedSliceCount;
    std::int32_t result = 0;
    switch (mode) {
        case scmInput: result = CombineSliceCounts(x, y); break;
        case scmColsRowsPages:
            result = (YInputPin->IsConnected() && y == 0) || (XInputPin->IsConnected() && x == 0) ? 0 : GridCapacity;
            break;
        case scmMaximum: result = CombineSliceCounts(CombineSliceCounts(x, y), GridCapacity); break;
        default: break;
    }
    if (mode == scmColsRowsPages || mode == scmMaximum) {
        XInputPin->SetRequestedSliceCount(result);
        YInputPin->SetRequestedSliceCount(result);
    }
    if (IKIOEditor* editor = Editor()) editor->SetSliceCount(result);
    return result;
}

void TKValueNode::SetSubType(TKSubType* Value) {
    if (Value == SubType || InSubTypeUpdate) return;
    InSubTypeUpdate = 1;
    SubType = Value;
    for (TKPin* pin : {static_cast<TKPin*>(XInputPin), static_cast<TKPin*>(YInputPin),
                       static_cast<TKPin*>(XOutputPin), static_cast<TKPin*>(YOutputPin)})
        pin->SetSubType(Value);
    if (IKIOEditor* editor = Editor()) editor->SetSubType(Value);
    InSubTypeUpdate = 0;
}

void TKValueNode::ResetToDefaults(std::int32_t) {
    TKNodeAction* nodeAction = nullptr;
    TKPatchAction* action = NewNodeEditAction(this, nodeAction);
    if (!action) return;
    for (TKValuePin* pin : {YInputPin, XInputPin})
        nodeAction->AddPin(pin->GetName())->SetDefaultsFromSubType(pin->SubType, true, -1);
    PerformEditAction(action);
}

void TKValueNode::ApplyViewSettings(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) {
    TKIONode::ApplyViewSettings(Sender, From, To, Count);
    IKIOEditor* editor = Editor();
    if (!editor) return;
    TKIOValueSettings settings;
    settings.ShowValue = Flag(ShowValuePin);
    settings.ShowSlider = Flag(ShowSliderPin);
    settings.ShowConnections = Flag(ShowConnectionsPin);
    settings.ShowBackground = Flag(ShowBackgroundPin);
    settings.StickySlider = Flag(StickySliderPin);
    settings.AllowMouseOffset = Flag(AllowMouseOffsetPin);
    settings.SliderAlignment = SliderAlignmentPin->GetOrd(0);
    settings.SliderConstraints = SliderConstraintsPin->GetOrd(0);
    settings.SliderBehavior = SliderBehaviorPin->GetOrd(0);
    editor->SetValueSettings(settings);
    if (Slice0Changed(MinimumPin)) editor->SetMinimum(MinimumPin->GetValue(0));
    if (Slice0Changed(MaximumPin)) editor->SetMaximum(MaximumPin->GetValue(0));
}

void TKValueNode::CreateComponent(TKControlParent Parent) {
    TKIONode::CreateComponent(Parent);
    if (IKIOEditor* editor = Editor()) {
        editor->SetMinimum(MinimumPin->GetValue(0));
        editor->SetMaximum(MaximumPin->GetValue(0));
    }
}

void TKValueNode::UpdateComponentValues() {
    IKIOEditor* editor = Editor();
    std::int32_t first = 0, last = -1;
    if (VisibleRange(SliceCount, editor->PageSlices(), first, last)) {
        for (std::int32_t h = first; h <= last; ++h) {
            editor->SetSliceX(h - first, XInputPin->GetValue(h));
            editor->SetSliceY(h - first, YInputPin->GetValue(h));
        }
    }
    editor->Redraw();
}

void TKValueNode::EditX(std::int32_t Slice, double Value) { EditValues(XInputPin, Slice, {SafeFloatToStr(Value)}); }
void TKValueNode::EditY(std::int32_t Slice, double Value) { EditValues(YInputPin, Slice, {SafeFloatToStr(Value)}); }

void TKValueNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    XOutputPin->CopySlicesFrom(XInputPin, From, To);
    YOutputPin->CopySlicesFrom(YInputPin, From, To);
    XOutputPin->CallRangeUpdated(From, To, true);
    YOutputPin->CallRangeUpdated(From, To, true);
}

// ---------------------------------------------------------------------------
// String box

void TKStringNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    SetHelp(Self, Info, "Interface element to change strings");
}

TKStringNode::TKStringNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKIONode(Class, ParentPatch, NodeId) {
    CreateIOPins();
    InputPin = InputStringPin;
    OutputPin = OutputStringPin;
    FinishCreate();
    SetSubType(StringTypeLib()->Multiline);
}

void TKStringNode::CreateIOPins() {
    TKIONode::CreateIOPins();
    const TKPinMethod apply = ZK_PIN_METHOD(this, TKIONode, ApplyViewSettings);
    InputStringPin = TKStringPin::New(this, "Input String", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline);
    CharacterEncodingPin =
        TKEnumPin::New(this, "Character Encoding", apply, cmpdConfiguration, GEnumCharEncoding, cmpsmSingle);
    ShowCharactersPin = TKDiffValuePin::New(this, "Show Characters [#0..#32,#127]", apply, cmpdConfiguration,
                                            GValueBoolean, cmpsmSingle);
    OutputStringPin = TKStringPin::New(this, "Output String", ZK_PIN_METHOD(this, TKStringNode, EvaluateOutput),
                                       cmpdOutput, StringTypeLib()->Multiline);
    SetSliceCount(1);
}

void TKStringNode::ApplyViewSettings(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) {
    TKIONode::ApplyViewSettings(Sender, From, To, Count);
    IKIOEditor* editor = Editor();
    if (!editor) return;
    if (Slice0Changed(CharacterEncodingPin)) editor->SetCharacterEncoding(CharacterEncodingPin->GetValidOrd(0));
    editor->SetShowCharacters(Flag(ShowCharactersPin));
}

void TKStringNode::UpdateComponentValues() {
    IKIOEditor* editor = Editor();
    std::int32_t first = 0, last = -1;
    if (VisibleRange(SliceCount, editor->PageSlices(), first, last))
        for (std::int32_t h = first; h <= last; ++h) editor->SetSliceText(h - first, InputStringPin->GetString(h));
    editor->Redraw();
}

void TKStringNode::EditStrings(const std::vector<std::string>& Strings, std::int32_t FirstSlice) {
    EditValues(InputStringPin, FirstSlice, Strings);
}

void TKStringNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    OutputStringPin->CopySlicesFrom(InputStringPin, From, To);
    OutputStringPin->CallRangeUpdated(From, To, true);
}

// ---------------------------------------------------------------------------
// Enumeration box

void TKEnumNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    SetHelp(Self, Info, "Interface element to change enums");
}

TKEnumNode::TKEnumNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKIONode(Class, ParentPatch, NodeId), OwnEnum(std::make_unique<TKEnumSubType>(GEmptyEnum->Name)) {
    CreateIOPins();
    InputPin = InputEnumPin;
    OutputPin = OutputEnumPin;
    FinishCreate();
    SetSubType(OwnEnum.get());
}

void TKEnumNode::CreateIOPins() {
    TKIONode::CreateIOPins();
    StylePin = TKEnumPin::New(this, "Style", ZK_PIN_METHOD(this, TKIONode, ApplyViewSettings), cmpdConfiguration,
                              GEnumStyleSubType, cmpsmSingle);
    InputEnumPin = TKEnumPin::New(this, "Input Enum", TKPinMethod(), cmpdInput, OwnEnum.get());
    OutputEnumPin = TKEnumPin::New(this, "Output Enum", ZK_PIN_METHOD(this, TKEnumNode, EvaluateOutput), cmpdOutput,
                                   OwnEnum.get());
    SetSliceCount(1);
}

void TKEnumNode::ApplyViewSettings(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) {
    TKIONode::ApplyViewSettings(Sender, From, To, Count);
    if (IKIOEditor* editor = Editor()) editor->SetEnumStyle(StylePin->GetOrd(0));
}

void TKEnumNode::UpdateComponentValues() {
    IKIOEditor* editor = Editor();
    std::int32_t first = 0, last = -1;
    if (VisibleRange(SliceCount, editor->PageSlices(), first, last))
        for (std::int32_t h = first; h <= last; ++h) editor->SetSliceValue(h - first, InputEnumPin->GetSliceAsText(h));
    editor->Redraw();
}

void TKEnumNode::EditEntries(const std::vector<std::string>& Strings, std::int32_t FirstSlice) {
    EditValues(InputEnumPin, FirstSlice, Strings);
}

void TKEnumNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) OutputEnumPin->SetOrd(i, InputEnumPin->GetOrd(i));
    OutputEnumPin->CallRangeUpdated(From, To, true);
}

// ---------------------------------------------------------------------------
// Colour box

void TKColorNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    SetHelp(Self, Info, "Interface element to change colors");
}

TKColorNode::TKColorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKIONode(Class, ParentPatch, NodeId) {
    CreateIOPins();
    InputPin = ColorInputPin;
    OutputPin = ColorOutputPin;
    FinishCreate();
    SetSubType(GColorGreenAlpha);
}

void TKColorNode::CreateIOPins() {
    TKIONode::CreateIOPins();
    const TKPinMethod apply = ZK_PIN_METHOD(this, TKIONode, ApplyViewSettings);
    ShowValuePin = TKValuePin::New(this, "Show Value", apply, cmpdConfiguration, GValueBooleanTrue, cmpsmSingle);
    ChooserStylePin =
        TKEnumPin::New(this, "Chooser Style", apply, cmpdConfiguration, GColorChooserStyleSubType, cmpsmSingle);
    ColorInputPin = TKColorPin::New(this, "Color Input", TKPinMethod(), cmpdInput, GColorGreen);
    ColorOutputPin =
        TKColorPin::New(this, "Color Output", ZK_PIN_METHOD(this, TKColorNode, EvaluateOutput), cmpdOutput, GColorGreen);
    SetSliceCount(1);
}

void TKColorNode::ApplyViewSettings(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) {
    TKIONode::ApplyViewSettings(Sender, From, To, Count);
    IKIOEditor* editor = Editor();
    if (!editor) return;
    editor->SetColorShowValue(Flag(ShowValuePin));
    editor->SetChooserStyle(ChooserStylePin->GetOrd(0));
}

void TKColorNode::UpdateComponentValues() {
    IKIOEditor* editor = Editor();
    std::int32_t first = 0, last = -1;
    if (VisibleRange(SliceCount, editor->PageSlices(), first, last))
        for (std::int32_t h = first; h <= last; ++h) editor->SetSliceColor(h - first, ColorInputPin->GetColor(h));
    editor->Redraw();
}

void TKColorNode::EditColor(const TKColor& Color, std::int32_t Slice) {
    EditValues(ColorInputPin, Slice, {ColorToText(Color)});
}

void TKColorNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    ColorOutputPin->CopySlicesFrom(ColorInputPin, From, To);
    ColorOutputPin->CallRangeUpdated(From, To, true);
}

// ---------------------------------------------------------------------------
// Node box

void TKNodeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    SetHelp(Self, Info, "Interface element to connect nodes");
}

TKNodeNode::TKNodeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKIONode(Class, ParentPatch, NodeId) {
    CreateIOPins();
    InputPin = InputNodePin;
    OutputPin = OutputNodePin;
    SliceMapper = TKUpstreamSliceMethod::Of<&TKNodeNode::BinOf>(this);
    FinishCreate();
    Mapper.Attach<&TKNodeNode::MapSlice>(this, OutputNodePin);
}

void TKNodeNode::CreateIOPins() {
    InputNodePin = TKTrickyNodePin::New(this, "Input Node", TKPinMethod(), KMethod(), KMethod(), cmpdInput);
    BinSizePin = TKValuePin::New(this, "Bin Size", TKPinMethod(), cmpdInput, GValueIntegerDef1, cmpsmSingle, 100000);
    OutputNodePin = TKTrickyNodePin::New(this, "Output Node", ZK_PIN_METHOD(this, TKNodeNode, EvaluateOutput),
                                         KMethod(), KMethod(), cmpdOutput);
    InputNodePin->JoinPin(OutputNodePin);
    SetSliceCount(1);
}

std::int32_t TKNodeNode::CalcSliceCount() {
    BinSizePin->Update(true);
    BinSize = BinSizePin->SliceCount > 0 ? BinSizePin->GetIntegerMin1(0) : 1;
    SliceMapper = InputNodePin->GetLinkCount() > 0 ? InputNodePin->GetUpstreamSliceMethod()
                                                   : TKUpstreamSliceMethod::Of<&TKNodeNode::BinOf>(this);
    const std::int64_t result = static_cast<std::int64_t>(InputNodePin->RequestedSliceCount) * BinSize;
    const std::int32_t count = ClampedCount(result);
    if (IKIOEditor* editor = Editor()) editor->SetSliceCount(count);
    return count;
}

std::int32_t TKNodeNode::MapSlice(std::int32_t Slice) {
    const std::int32_t count = OutputNodePin->GetSliceCount();
    if (count <= 0) return -1;
    return SliceMapper(PositiveMod(Slice, count) / BinSize);
}

void TKNodeNode::UpdateComponentValues() {
    IKIOEditor* editor = Editor();
    if (SliceCount <= 0) {
        editor->SetEmpty(true);
    } else {
        editor->SetEmpty(false);
        const std::string hint = InputNodePin->GetHintText();
        const std::int32_t cells = std::min(editor->VisibleSlices(), SliceCount);
        for (std::int32_t cell = 0; cell < cells; ++cell) editor->SetSliceText(cell, hint);
    }
    editor->Redraw();
}

void TKNodeNode::CreateComponent(TKControlParent Parent) {
    TKBigNode::CreateComponent(Parent);
    if (IKIOEditor* editor = Editor()) {
        editor->SetIONode(this);
        editor->SetUserName(DescriptiveName);
    }
}

void TKNodeNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    OutputNodePin->CallRangeUpdated(From, To, true);
}

// ---------------------------------------------------------------------------
// The unit

namespace {

TKEnumSubType* MakeEnum(const char* Name, const std::vector<std::string>& Entries) {
    auto* result = new TKEnumSubType(Name);
    result->AddStrings(Entries);
    result->SetDefaultIndex(0);
    return result;
}

void FreeEnum(TKEnumSubType*& Enum) {
    delete Enum;
    Enum = nullptr;
}

}  // namespace

void InitIONodes() {
    if (!GSliceCountModeSubType) {
        GSliceCountModeSubType = MakeEnum("SliceCountMode", {"Input", "ColsRowsPages", "Maximum"});
        GSliderAlignmentSubType = MakeEnum("SliderAlignment", {"Grid", "NeighbourX", "NeighbourY", "None"});
        GSliderConstraintsSubType = MakeEnum("SliderConstraints", {"X", "Y", "None"});
        GSliderBehaviorSubType = MakeEnum("SliderBehavior", {"Endless", "Slider", "Toggle", "Bang"});
        GEnumStyleSubType = MakeEnum("EnumStyle", {"PullDown", "List"});
        GColorChooserStyleSubType = MakeEnum("ColorChooserStyle", {"HSVAField", "RGBASlider", "HSVASlider"});
    }
    EnsureNodeFactory();
    GNodeFactory->Register<TKValueNode>();
    GNodeFactory->Register<TKStringNode>();
    GNodeFactory->Register<TKEnumNode>();
    GNodeFactory->Register<TKColorNode>();
    GNodeFactory->Register<TKNodeNode>();
}

void FinalizeIONodes() {
    FreeEnum(GColorChooserStyleSubType);
    FreeEnum(GEnumStyleSubType);
    FreeEnum(GSliderBehaviorSubType);
    FreeEnum(GSliderConstraintsSubType);
    FreeEnum(GSliderAlignmentSubType);
    FreeEnum(GSliceCountModeSubType);
}

}  // namespace zarn
