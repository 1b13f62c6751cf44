#include "core/generic/IONode.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/patch/EditOperation.h"
#include "core/pins/StringPin.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn {

TKEnumSubType* GSliceCountModeSubType = nullptr;

TKIONode::TKIONode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKBigNode(Class, ParentPatch, NodeId) {}

void TKIONode::CreateIOPins() {
    const TKPinMethod apply = ZK_PIN_METHOD(this, TKIONode, ApplyViewSettings);
    SliceCountModePin =
        TKEnumPin::New(this, "SliceCount Mode", apply, cmpdConfiguration, GSliceCountModeSubType, cmpsmSingle);
    ColumnsPin = TKDiffValuePin::New(this, "Columns", apply, cmpdConfiguration, GValueIntegerMin1, cmpsmSingle);
    RowsPin = TKDiffValuePin::New(this, "Rows", apply, cmpdConfiguration, GValueIntegerMin1, cmpsmSingle);
    PagesPin = TKDiffValuePin::New(this, "Pages", apply, cmpdConfiguration, GValueIntegerMin1, cmpsmSingle);
    SliceOffsetPin = TKDiffValuePin::New(this, "SliceOffset", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
    SliceOffsetPin->SetEntryVisibility(SliceOffsetPin->IndexOfNode(this), 2);
    ShowSliceIndexPin =
        TKDiffValuePin::New(this, "Show SliceIndex", apply, cmpdConfiguration, GValueBoolean, cmpsmSingle);
    FontPin = TKEnumPin::New(this, "Font", apply, cmpdConfiguration, GEnumSystemFonts, cmpsmSingle);
    SizePin = TKDiffValuePin::New(this, "Size", apply, cmpdConfiguration, GValueFontSize, cmpsmSingle);
    ShowGridPin = TKDiffValuePin::New(this, "Show Grid", apply, cmpdConfiguration, GValueBoolean, cmpsmSingle);
}

void TKIONode::InitPins() {
    if (FontPin) FontPin->SetSliceFromText(0, std::string(DefaultFontName));
    if (SizePin) SizePin->SetValue(0, DefaultFontSize);
    if (!InputPin || !OutputPin) return;
    InputPin->SubTypeMode = 2;
    OutputPin->SubTypeMode = 2;
    InputPin->OnSubTypeChange.Subscribe(ZK_METHOD(this, TKIONode, InputSubTypeChanged));
    OutputPin->OnSubTypeChange.Subscribe(ZK_METHOD(this, TKIONode, OutputSubTypeChanged));
}

void TKIONode::FinishCreate() {
    InitPins();
    SetUpdateViewHandler(ZK_METHOD(this, TKIONode, UpdateView));
    RequestComponentMode(cmInABox);
    AddJumper(InputPin, OutputPin);
}

void TKIONode::Destroy() {
    // The pins are freed one after the other below, and a freed pin drops its
    // sub-type: the box must not hear of it, or it would pass the change on to
    // the pin already freed.
    if (InputPin && OutputPin) {
        InputPin->OnSubTypeChange.Unsubscribe(ZK_METHOD(this, TKIONode, InputSubTypeChanged));
        OutputPin->OnSubTypeChange.Unsubscribe(ZK_METHOD(this, TKIONode, OutputSubTypeChanged));
    }
    if (JumperCount() > 0) DeleteJumper(0);
    TKBigNode::Destroy();
}

bool TKIONode::QueryInterface(TKInterfaceId Id, void*& Obj) {
    if (ProvideInterface<IKIOBox>(this, Id, Obj)) return true;
    return TKBigNode::QueryInterface(Id, Obj);
}

void TKIONode::InputSubTypeChanged(void*, const TKVariant&) { SetSubType(InputPin->SubType); }
// Linked only downstream, the box takes its consumer's sub-type, but not an
// enumeration that lacks an entry the box holds: following it would rewrite
// the user's choice into another enumeration's entry (with two consumers of
// different enumerations, into whichever was linked last). The output keeps
// the box's sub-type then. A slice that names no entry of the box's own
// enumeration (a new box's "(nil)") is no choice: it kept a new box from
// ever taking its consumer's entries.
void TKIONode::OutputSubTypeChanged(void*, const TKVariant&) {
    auto* offered = dynamic_cast<TKEnumSubType*>(OutputPin->SubType);
    auto* own = dynamic_cast<TKEnumSubType*>(SubType);
    if (offered != nullptr && own != nullptr && !InSubTypeUpdate && !InputPin->IsConnected())
        for (std::int32_t i = 0; i < InputPin->SliceCount; ++i)
            if (const std::string name = InputPin->GetSliceAsText(i);
                own->IndexOf(name) >= 0 && offered->IndexOf(name) < 0) {
                InSubTypeUpdate = 1;
                OutputPin->SetSubType(SubType);
                InSubTypeUpdate = 0;
                return;
            }
    SetSubType(OutputPin->SubType);
}

void TKIONode::SetSubType(TKSubType* Value) {
    if (Value == SubType || InSubTypeUpdate) return;
    InSubTypeUpdate = 1;
    SubType = Value;
    // Linked upstream, the box passes the upstream type on; linked only
    // downstream, it takes its consumer's.
    if (!InputPin->IsConnected()) OutputPin->SetSubType(Value);
    InputPin->SetSubType(Value);
    if (IKIOEditor* editor = Editor()) editor->SetSubType(Value);
    InSubTypeUpdate = 0;
}

std::int32_t TKIONode::CountForMode(std::int32_t Mode, std::int32_t Requested, bool Connected) {
    switch (Mode) {
        case scmInput: return Requested;
        case scmColsRowsPages: return Connected && Requested == 0 ? 0 : GridCapacity;
        case scmMaximum: return CombineSliceCounts(Requested, GridCapacity);
        default: return 0;
    }
}

std::int32_t TKIONode::CalcSliceCount() {
    SliceCountModePin->Update(true);
    const bool hasMode = SliceCountModePin->SliceCount > 0;
    const std::int32_t mode = hasMode ? SliceCountModePin->GetOrd(0) : -1;
    GetJumper(0)->SetEnabled(hasMode && mode == scmInput);
    const std::int32_t result = CountForMode(mode, InputPin->RequestedSliceCount, InputPin->IsConnected());
    if (mode == scmColsRowsPages || mode == scmMaximum) InputPin->SetRequestedSliceCount(result);
    if (IKIOEditor* editor = Editor()) editor->SetSliceCount(result);
    return result;
}

std::int32_t TKIONode::ClampedCount(std::int64_t Count) {
    if (Count <= std::numeric_limits<std::int32_t>::max()) return static_cast<std::int32_t>(Count);
    LogWarningFmt("slice count %d exceeds the largest possible count; clamped", Count);
    return std::numeric_limits<std::int32_t>::max();
}

std::int32_t TKIONode::GridOfPins() {
    if (!ColumnsPin) return 1;
    return ClampedCount(static_cast<std::int64_t>(ColumnsPin->GetIntegerMin1(0)) * RowsPin->GetIntegerMin1(0) *
                        PagesPin->GetIntegerMin1(0));
}

IKIOEditor* TKIONode::Editor() const { return dynamic_cast<IKIOEditor*>(Component); }

void TKIONode::ApplyViewSettings(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    GridCapacity = GridOfPins();
    IKIOEditor* editor = Editor();
    if (!editor || !ColumnsPin) return;
    editor->SetFont(FontPin->GetSliceAsText(0), RoundHalfUp(SizeInRange()));
    if (Slice0Changed(ColumnsPin)) editor->SetColumns(ColumnsPin->GetIntegerMin1(0));
    if (Slice0Changed(RowsPin)) editor->SetRows(RowsPin->GetIntegerMin1(0));
    if (Slice0Changed(PagesPin)) editor->SetPages(PagesPin->GetIntegerMin1(0));
    editor->SetShowGrid(ShowGridPin->GetValue(0) >= 0.5);
    editor->SetShowSliceIndex(ShowSliceIndexPin->GetValue(0) >= 0.5);
    editor->RequestRepaint();
}

double TKIONode::SizeInRange() {
    const double size = SizePin->GetValue(0);
    const TKValueSubType* range = SizePin->GetValueSubType();
    if (!range) return size;
    // Only the drawing is kept in range (a size of 0 or 5000 drew nothing):
    // the pin keeps what the file or the user gave it, and a save writes
    // that (written in range, a file the user never changed was rewritten).
    return std::isnan(size) ? range->Default : std::clamp(size, range->Minimum, range->Maximum);
}

void TKIONode::UpdateView(void*, const TKVariant&) {
    if (!Editor()) return;
    UpdateAllOutputs();
    UpdateComponentValues();
}

bool TKIONode::VisibleRange(std::int32_t Count, std::int32_t PageSlices, std::int32_t& First, std::int32_t& Last) {
    IKIOEditor* editor = Editor();
    if (Count <= 0) {
        editor->SetEmpty(true);
        return false;
    }
    editor->SetEmpty(false);
    SliceOffsetPin->Update(true);
    const std::int32_t offset = SliceOffsetPin->SliceCount > 0 ? SliceOffsetPin->GetIntegerMin0(0) : 0;
    First = std::max(std::min(offset, Count - PageSlices), 0);
    if (Slice0Changed(SliceOffsetPin)) editor->SetSliceOffset(First);
    Last = std::min(First + editor->VisibleSlices() - 1, Count - 1);
    return true;
}

void TKIONode::ResetToDefaults(std::int32_t) {
    TKNodeAction* nodeAction = nullptr;
    TKPatchAction* action = NewNodeEditAction(this, nodeAction);
    if (!action) return;
    nodeAction->AddPin(InputPin->GetName())->SetDefaultsFromSubType(InputPin->SubType, true, -1);
    PerformEditAction(action);
}

void TKIONode::EditValues(TKPin* Pin, std::int32_t FirstSlice, const std::vector<std::string>& Strings) {
    if (FirstSlice == -1 || !Pin) return;
    const std::int64_t end = static_cast<std::int64_t>(FirstSlice) + static_cast<std::int64_t>(Strings.size());
    if (end > std::numeric_limits<std::int32_t>::max()) {
        LogWarningFmt("slice %d is beyond the largest possible count; edit ignored.", FirstSlice);
        return;
    }
    TKNodeAction* nodeAction = nullptr;
    TKPatchAction* action = NewNodeEditAction(this, nodeAction);
    if (!action) return;
    TKPinAction* pinAction = nodeAction->AddPin(Pin->GetName());
    pinAction->SetSliceCount(static_cast<std::int32_t>(std::max<std::int64_t>(Pin->SliceCount, end)));
    pinAction->AddSliceIndex(FirstSlice);
    for (const std::string& text : Strings) pinAction->AddValue(text);
    PerformEditAction(action);
}

void TKIONode::SetDescriptiveName(const std::string& Text) {
    if (IKIOEditor* editor = Editor(); editor && Text != DescriptiveName) editor->SetUserName(Text);
    TKBigNode::SetDescriptiveName(Text);
}

void TKIONode::CreateComponent(TKControlParent Parent) {
    TKBigNode::CreateComponent(Parent);
    IKIOEditor* editor = Editor();
    if (!editor) return;
    editor->SetIONode(this);
    editor->SetSubType(InputPin->SubType);
    if (DescriptiveNamePin && DescriptiveNamePin->SliceCount > 0)
        editor->SetUserName(DescriptiveNamePin->GetString(0));
    ApplyViewSettings(nullptr, 0, 0, 0);
}

}  // namespace zarn
