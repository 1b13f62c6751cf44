// The patch view's editing commands (called by the main menu on the active
// view), the node reset, and the in-place editors on unconnected input pins.
// Everything is written into the pending action; nothing changes the patch
// directly.
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "core/network/NodeObservers.h"
#include "core/patch/Actions.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchFactory.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Log.h"
#include "core/types/EnumSubType.h"
#include "core/types/ValueSubType.h"
#include "editor/InfoTip.h"
#include "editor/ViewPatch.h"
#include "editor/inplace/TempComponents.h"
#include "platform/ui/PopupOwner.h"
#include "utils/ColorUtils.h"
#include "utils/MathUtils.h"
#include "utils/ScreenInfo.h"

namespace zarn {

namespace {

double ClockNow() { return GClock ? GClock->CurrentTime() : 0; }

std::vector<KFlowLink*> DrawnSelectedLinks(const KFlowModel& Model) {
    std::vector<KFlowLink*> links = Model.SelectedLinks();
    std::erase_if(links, [](const KFlowLink* Link) { return !Link->IsDrawn(); });
    return links;
}

}  // namespace

// --- commands ---------------------------------------------------------------------------------

void TKViewPatch::DeleteSelection(bool LinksOnly) {
    KFlowModel& model = AddFlow->Model();
    const std::vector<KFlowLink*> links = DrawnSelectedLinks(model);
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        KFlowLink* link = *it;
        if (link->Dst == LinkDummy) continue;
        TKLinkAction* action = LinkActionOf(link);
        if (!action) continue;
        action->SetDeleteMe();
        for (const KFlowBox* end : {link->Org, link->Dst}) {
            TKViewNode* view = ViewNodeOfBox(end);
            if (view && end->Tag >= 0 && end->Tag < view->Pins.Count())
                EnsurePendingAction()
                    ->GetOrAddNode(view->Node->NodeId)
                    ->GetOrAddPin(view->Pins.Get(end->Tag)->GetName())
                    ->SetVisibility(3);
        }
    }
    RememberedLink = nullptr;
    if (LinksOnly) return;
    const std::vector<KFlowBox*> boxes = model.SelectedBoxes();
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
        TKViewNode* view = IsNodeBox(*it) ? ViewNodeOfBox(*it) : nullptr;
        if (!view) continue;
        if (IsRemoteNode(view->Node)) {
            GLog->Warning("Can't delete your node because it is sort of remote controlled.");
            continue;
        }
        EnsurePendingAction()->GetOrAddNode(view->Node->NodeId)->SetDeleteMe();
    }
}

void TKViewPatch::CycleLinkStyle() {
    const std::vector<KFlowLink*> links = DrawnSelectedLinks(AddFlow->Model());
    if (links.empty()) return;
    const std::int32_t first = links.front()->LinkStyle;
    const TKLinkStyle style = first == KLinkPolyline ? lsBezier : (first == KLinkBezier ? lsVHV : lsPolyLine);
    for (const KFlowLink* link : links)
        if (TKLinkAction* action = LinkActionOf(link)) action->SetLinkStyle(style);
}

void TKViewPatch::ToggleHideOnLock() {
    std::vector<TKViewNode*> nodes;
    for (KFlowBox* box : AddFlow->Model().SelectedBoxes())
        if (TKViewNode* view = IsNodeBox(box) ? ViewNodeOfBox(box) : nullptr) nodes.push_back(view);
    if (!nodes.empty()) {
        const bool hide = !nodes.front()->HiddenWhenLocked;
        for (TKViewNode* view : nodes) EnsurePendingAction()->GetOrAddNode(view->Node->NodeId)->SetHiddenWhenLocked(hide);
    }
    const std::vector<KFlowLink*> links = DrawnSelectedLinks(AddFlow->Model());
    if (!links.empty()) {
        const bool hide = links.front()->HiddenWhenLocked == 0;
        for (const KFlowLink* link : links)
            if (TKLinkAction* action = LinkActionOf(link)) action->SetHiddenWhenLocked(hide);
    }
}

void TKViewPatch::ToggleLock() {
    ClearHover();
    EnsurePendingAction()->SetLocked(!Locked);
}

void TKViewPatch::AlignSelection() {
    std::vector<std::pair<TKViewNode*, KFlowBox*>> nodes;
    for (KFlowBox* box : AddFlow->Model().SelectedBoxes())
        if (TKViewNode* view = IsNodeBox(box) ? ViewNodeOfBox(box) : nullptr) nodes.emplace_back(view, box);
    if (nodes.empty()) return;
    const KFlowBox* first = nodes.front().second;
    double rows = 0, columns = 0;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        rows += std::fabs(nodes[i].second->Top - first->Top);
        columns += std::fabs(nodes[i].second->Left - first->Left);
    }
    // Spread less in y than in x: the nodes lie along a row.
    const bool alongRow = rows < columns;
    for (const auto& [view, box] : nodes) {
        const std::int32_t left = RoundHalfUp(alongRow ? box->Left : first->Left);
        const std::int32_t top = RoundHalfUp(alongRow ? first->Top : box->Top);
        TKNodeAction* node = EnsurePendingAction()->GetOrAddNode(view->Node->NodeId);
        for (TKBoundsType type : {btNode, btBox}) {
            if (type == btBox && !view->IsBigNode()) continue;
            TKBoundsAction* bounds = node->GetOrAddBounds(type);
            bounds->SetLeft(left);
            bounds->SetTop(top);
        }
    }
    FlushPendingAction();
}

void TKViewPatch::StepBackgroundGrey(bool Down) {
    double r = qRed(AddFlow->Model().BackColor) / 255.0;
    r = Down ? std::max(0.0, r - 0.01) : std::min(1.0, r + 0.01);
    const std::int32_t level = RoundHalfUp(r * 255);
    // A Windows colour: red in the low byte.
    EnsurePendingAction()->SetBgColor(level | (level << 8) | (level << 16));
}

void TKViewPatch::ScrollSelectionIntoView() {
    for (KFlowBox* box : AddFlow->Model().SelectedBoxes())
        if (IsNodeBox(box)) AddFlow->EnsureVisible(box);
}

void TKViewPatch::ResetNode(TKViewNode* ViewNode) {
    TKPatchClass* patchClass = Patch->PatchClass;
    const std::int32_t id = ViewNode->Node->NodeId;
    TKPatchAction* description = patchClass ? patchClass->Document->GetPatchAction() : nullptr;
    if (!description || !description->FindNode(id)) {
        GLog->ErrorFmt("can't reset node with id %d. node not found.", id);
        delete PendingAction;
        PendingAction = nullptr;
        return;
    }
    EnsurePendingAction()->GetOrAddNode(id)->SetDeleteMe();
    // Links, bounds and attributes come back; the pin values do not.
    TKPatchAction* copy = nullptr;
    const std::int32_t ids[] = {id};
    description->Copy(copy, 2, 2, TKNameList{"PIN"}, ids);
    ClearHover();
    FlushPendingAction();
    if (!copy) return;
    patchClass->RenumberNodes(copy);
    copy->SetNodeName(patchClass->Name);
    try {
        GPatchFactory->PerformAction(copy);
    } catch (const std::exception& e) {
        GLog->ErrorFmt("%s: %s", GetFileName(), e.what());
    }
}

// --- in-place pin editors --------------------------------------------------------------------

void TKViewPatch::SetEditedPin(TKViewPin* Pin) {
    if (EditedPin == Pin) return;
    if (EditedPin) EditedPin->OnChange.Unsubscribe(KMethod::Of<&TKViewPatch::EditedPinGone>(this));
    EditedPin = Pin;
    if (EditedPin) EditedPin->OnChange.Subscribe(KMethod::Of<&TKViewPatch::EditedPinGone>(this));
}

void TKViewPatch::EditedPinGone(void*, const TKVariant&) {
    // The pin view goes (its node was deleted or the pin hidden): the editor
    // has nothing left to write to.
    EditedPin = nullptr;
    if (OpenEditor) CloseEditorNextFrame = true;
}

void TKViewPatch::OpenPinEditor(TKViewPin* Pin, Qt::KeyboardModifiers Shift) {
    if (NameMemoVisible() || !Pin || !Pin->Pin || Pin->Pin->IsConnected() || Pin->Pin->IsNodePin()) return;
    TKPin* pin = Pin->Pin;
    SetEditedPin(Pin);
    pin->Update(false);
    const std::int32_t t = TwipsPerPixelInt;
    const std::int32_t x = RoundHalfUp(Pin->GetLeft()) + 60;
    const std::int32_t y = RoundHalfUp(Pin->GetTop());
    const bool hasSlices = pin->GetSliceCount() > 0;
    const bool alt = (Shift & Qt::AltModifier) != 0;
    // The shared editors lie on the active view's canvas.
    if (GTempValueComponent() && GTempValueComponent()->parentWidget() != AddFlow->viewport())
        AttachTempComponents(AddFlow->viewport(), Patch);
    TKIOComponent* editor = nullptr;
    // The press the editor starts with; the editors read Alt as the live key state.
    Qt::KeyboardModifiers keys = Shift & Qt::AltModifier;
    if (auto* valuePin = dynamic_cast<TKBasicValuePin*>(pin)) {
        TKIOValueComponent* value = GTempValueComponent();
        if (!value) return;
        value->SetSubType(pin->GetSubType());
        value->ResetRange();
        const auto* subType = valuePin->GetValueSubType();
        const bool trigger = subType && (subType->Flags & vfTrigger);
        value->SetSliderStyle(trigger ? ssBang : ssNumberBox);
        if (!trigger && !alt) EditorOpenTime = ClockNow();
        if (hasSlices) {
            value->HitSlice = 0;
            value->SetSliceY(0, valuePin->GetValue(0));
        }
        value->OnChangeY = [this](std::int32_t I, double V) { ValueEdited(I, V); };
        // "nan" or "abc" typed at the pin changes nothing, and left the editor
        // and the pin's tip on screen with the view still in the edit: later
        // double-clicks and pin edits did nothing. Every end of typing closes.
        value->OnTextDone = [this] {
            if (EditorTyping) CloseEditorNextFrame = true;
        };
        editor = value;
    } else if (auto* stringPin = dynamic_cast<TKBasicStringPin*>(pin)) {
        TKIOStringComponent* text = GTempStringComponent();
        if (!text) return;
        ClearHover();
        text->SetBoxBounds(MakeBounds(x, y - 15 * t, 3000, 18 * t));
        text->SetSubType(pin->GetSubType());
        text->SetSliceCount(std::max<std::int32_t>(1, pin->GetSliceCount()));
        if (hasSlices) {
            text->HitSlice = 0;
            text->SetSliceText(0, stringPin->GetString(0));
        }
        text->OnChange = [this](const std::vector<std::string>* Texts, std::int32_t I) { TextEdited(Texts, I); };
        keys |= Shift & (Qt::ControlModifier | Qt::ShiftModifier);
        editor = text;
    } else if (auto* enumPin = dynamic_cast<TKBasicEnumPin*>(pin)) {
        TKIOEnumComponent* entries = GTempEnumComponent();
        if (!entries) return;
        HideInfoWindows();
        entries->SetBoxBounds(MakeBounds(x - 10 * t, y - 15 * t, 1500, 10 * t));
        entries->SetSubType(pin->GetSubType());
        if (hasSlices) {
            entries->HitSlice = 0;
            entries->SetSliceValue(0, enumPin->GetSliceAsText(0));
        }
        entries->OnChange = [this](const std::vector<std::string>* Texts, std::int32_t I) { TextEdited(Texts, I); };
        editor = entries;
    } else if (auto* colorPin = dynamic_cast<TKBasicColorPin*>(pin)) {
        TKIOColorComponent* color = GTempColorComponent();
        if (!color) return;
        HideInfoWindows();
        color->SetBoxBounds(MakeBounds(x - 60 * t, y - 30 * t, 160 * t, 30 * t));
        color->SetSubType(pin->GetSubType());
        color->ShowGrid = 1;
        if (hasSlices) color->SetSliceColor(0, colorPin->GetColor(0));
        color->OnChange = [this](const TKColor& C, std::int32_t) { ColorEdited(C); };
        editor = color;
    } else {
        return;
    }
    if (alt)
        CloseEditorNextFrame = true;
    else
        SetMode(vmEditingValue);
    editor->show();
    editor->raise();
    // The editor's own right press begins its drag (or its dialog, list or
    // text entry) at once; the press happened at the mouse.
    QCoreApplication::postEvent(editor, new QMouseEvent(QEvent::MouseButtonPress, QPointF(0, 5), QPointF(QCursor::pos()),
                                                        Qt::RightButton, Qt::RightButton, keys));
    OpenEditor = editor;
    editor->OnAltClick = [this](std::int32_t I) { ResetEditedPin(I); };
    // The editor serves this window: the user's close, a change of its mode
    // or a quit writes what was typed and ends the edit; otherwise the
    // editor is taken off the window first, so that nothing reports back.
    BindPopup(
        &OpenEditor, this,
        [this] {
            ReleaseTempComponents(AddFlow->viewport());
            CloseValueEditor();
        },
        false,
        [this] {
            if (OpenEditor) OpenEditor->CommitEdit();
            CloseValueEditor();
        });
}

TKPinAction* TKViewPatch::EditedPinAction() {
    if (!EditedPin) return nullptr;
    return EnsurePendingAction()->GetOrAddNode(EditedPin->Node->NodeId)->GetOrAddPin(EditedPin->GetName());
}

void TKViewPatch::AddEditedValues(const std::vector<std::string>& Values) {
    if (ValuesWrittenThisFrame || !EditedPin) return;
    ValuesWrittenThisFrame = true;
    TKPin* pin = EditedPin->Pin;
    TKPinAction* action = EditedPinAction();
    action->SetSourcePin(pin, pin->GetValueCoding());
    action->SetSliceCount(std::max(static_cast<std::int32_t>(Values.size()), pin->GetDistinctSliceCount()));
    action->ClearValues();
    action->ClearSliceIndices();
    for (const std::string& value : Values) action->AddValue(value);
    if (Values.size() > 1) action->AddSliceIndex(0);
}

void TKViewPatch::ValueEdited(std::int32_t SliceIndex, double Value) {
    if (EditorTyping) CloseEditorNextFrame = true;
    if (SliceIndex == -1) return;
    AddEditedValues({SafeFloatToStr(Value)});
    // Long ago: a release after a drag that changed the value closes.
    EditorOpenTime = -1e9;
    FlushPendingAction();
}

void TKViewPatch::TextEdited(const std::vector<std::string>* Strings, std::int32_t SliceIndex) {
    CloseEditorNextFrame = true;
    if (SliceIndex == -1 || !Strings) return;
    AddEditedValues(*Strings);
    FlushPendingAction();
}

void TKViewPatch::ColorEdited(const TKColor& Color) {
    AddEditedValues({ColorToText(Color)});
    FlushPendingAction();
}

void TKViewPatch::ResetEditedPin(std::int32_t) {
    TKPinAction* action = EditedPinAction();
    if (!action) return;
    action->SetDefaultsFromSubType(EditedPin->Pin->GetSubType(), true, -1);
    FlushPendingAction();
}

void TKViewPatch::CloseValueEditor() {
    UnbindPopup(&OpenEditor);
    if (OpenEditor) {
        if (OpenEditor == GTempEnumComponent() && GTempEnumComponent()->PullDownList)
            GTempEnumComponent()->PullDownList->hide();
        ParkTempComponent(OpenEditor);
    }
    OpenEditor = nullptr;
    EditorTyping = false;
    SetMode(vmIdle);
    AddFlow->Model().SelectMode = true;
    PressKind = 0;
    AddFlow->viewport()->unsetCursor();
    CloseEditorNextFrame = false;
}

void TKViewPatch::changeEvent(QEvent* Event) {
    TKComponent::changeEvent(Event);
    // Leaving the window closes the pin editor (not while one of its own
    // dialogs holds the input).
    if (Event->type() == QEvent::ActivationChange && !isActiveWindow() && OpenEditor &&
        !QApplication::activeModalWidget())
        CloseValueEditor();
    // So does a link being drawn: the shortcuts it holds off are the whole
    // program's, and the window left behind kept them off while the user
    // worked (undo, redo, save) in another one.
    if (Event->type() == QEvent::ActivationChange && !isActiveWindow() && Mode == vmLinking &&
        !QApplication::activeModalWidget())
        EndLinking();
}

}  // namespace zarn
