#include "editor/ViewPatch.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "core/node/Globals.h"
#include "core/node/NodeFactory.h"
#include "core/patch/Actions.h"
#include "core/patch/CloseQuestion.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchFactory.h"
#include "core/pins/Pin.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "editor/InfoTip.h"
#include "editor/MainForm.h"
#include "editor/MainMenu.h"
#include "editor/NodeEnds.h"
#include "editor/ViewCanvas.h"
#include "editor/inplace/IOBoxEditors.h"
#include "editor/inplace/TempComponents.h"
#include "platform/ui/PopupOwner.h"
#include "utils/MathUtils.h"
#include "utils/Paths.h"
#include "utils/ScreenInfo.h"

namespace zarn {

namespace {

// The canvas's link styles for the patch's.
constexpr std::int32_t KCanvasLinkStyles[] = {KLinkPolyline, KLinkBezier, KLinkVHV};

}  // namespace

TKViewPatch::TKViewPatch(QWidget* Owner, TKPatch* APatch, QWidget* Parent)
    : TKComponent(Owner, APatch, nullptr), Patch(APatch) {
    AddFlow = new TKViewCanvas(this);
    AddFlow->SetEvents(this);
    KFlowModel& model = AddFlow->Model();
    LinkDummy = model.AddBox(0, 0, 10, 10);
    LinkDummy->Key = "linkdummy";
    LinkDummy->Flags = 0;
    LinkDummy->Hidden = true;
    LinkDummy->Selectable = false;
    model.SelectMode = true;
    model.LogicalOnly = true;
    const float offset = static_cast<float>(GGlobals ? GGlobals->GetWindowOffset() : 0);
    model.SetScroll(offset, offset);
    RestScrollX = RestScrollY = offset;
    // A boygrouped patch is told apart by its background.
    if (Patch->Boygrouped) model.BackColor = qRgb(0x9D, 0xA9, 0xB7);
    setAcceptDrops(true);
    if (GGlobals && GGlobals->PatchWindows.IndexOf(this) < 0) GGlobals->PatchWindows.Add(this);
    if (GMainloop) GMainloop->OnUpdateView.Subscribe(KMethod::Of<&TKViewPatch::UpdateView>(this));
    SetDebugMode(Patch->Debug != 0);
    BoxResize(this);
    SetParent(Parent);
}

TKViewPatch::~TKViewPatch() {
    // A patch that goes takes every node inside with it: whatever holds one
    // lets go first, while they are whole.
    if (Patch && Patch->State == 2) TellNodeEnds(Patch);
    // The pop-ups serving this window (the list of names, the node browser,
    // an in-place editor's list or text window) go first: they call into it.
    // So do the shared in-place editors on its canvas, before one of them
    // hides and its typing, losing the focus, reports into a view that goes.
    DropPopupsOf(this);
    ReleaseTempComponents(AddFlow->viewport());
    if (OpenEditor) CloseValueEditor();
    if (Mode == vmLinking)
        if (IKShortcutControl* control = GetShortcutControl()) control->ResumeShortcuts();
    SetDebugMode(false);
    if (GMainloop) GMainloop->OnUpdateView.Unsubscribe(KMethod::Of<&TKViewPatch::UpdateView>(this));
    if (GGlobals) GGlobals->PatchWindows.Remove(this);
    delete PendingAction;
    PendingAction = nullptr;
    SetEditedPin(nullptr);
    // Box windows of child nodes lie on the canvas: they belong to their
    // nodes, not to the canvas, and leave it before Qt frees its children.
    for (QObject* child : AddFlow->viewport()->children())
        if (auto* form = dynamic_cast<TKComponent*>(child)) form->SetParent(nullptr);
    AddFlow->Model().HoldDeletes();
    ViewNodes.Clear();
    AddFlow->Model().ReleaseDeletes();
}

// --- the window -----------------------------------------------------------------------------

void TKViewPatch::DoCanResize(bool& Resize) {
    if (Locked && SizeMoving) Resize = false;
}

std::string TKViewPatch::GetFileName() const { return Patch->PatchClass ? Patch->PatchClass->FileName : ""; }

void TKViewPatch::GetTabCaption(std::string& Text) {
    Text = FileNameWithoutExtension(ShownPatchName(GetFileName()));
    if (Patch->PatchClass && Patch->PatchClass->IsModified()) Text += " *";
}

void TKViewPatch::BoxResize(QWidget*) {
    if (!AddFlow) return;
    // The canvas is larger than the window so that its own scroll bars lie outside.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QRect client = ClientRect();
    AddFlow->setGeometry(client.left(), client.top(), client.width() + bar + 400, client.height() + bar + 400);
}

void TKViewPatch::Activated() {
    TKComponent::Activated();
    NotifyInspector = true;
    BoxResize(this);
    if (GInfoTip && GInfoTip->isVisible()) GInfoTip->raise();
    if (GInfoDot && GInfoDot->isVisible()) GInfoDot->raise();
}

std::int32_t TKViewPatch::WindowPixels(std::int32_t Twips) const { return RoundHalfUp(Twips / 15.0); }

// Both go through the close question, which saves once without asking
// (through the main menu's SavePatch or SavePatchAs when an editor is there).
void TKViewPatch::Save() {
    if (!Patch->PatchClass) return;
    GClosePassMode = 0;
    Patch->PatchClass->CloseQuery();
}

void TKViewPatch::SaveAs() {
    if (!Patch->PatchClass) return;
    GClosePassMode = 1;
    Patch->PatchClass->CloseQuery();
}

// --- queries --------------------------------------------------------------------------------

std::int32_t TKViewPatch::IndexOfNodeId(std::int32_t Id) const {
    // The index by id answers at once (nodes keep their ids); an entry that
    // no longer fits would fall back to the search.
    const auto it = FIndexOfId.find(Id);
    if (it == FIndexOfId.end()) return -1;
    const std::int32_t i = it->second;
    if (i >= 0 && i < ViewNodes.Count() && ViewNodes.Get(i)->Node->NodeId == Id) return i;
    for (std::int32_t i = 0; i < ViewNodes.Count(); ++i)
        if (ViewNodes.Get(i)->Node->NodeId == Id) return i;
    return -1;
}

bool TKViewPatch::IsNodeBox(const KFlowBox* Box) { return Box && Box->Key.starts_with("node"); }

std::int32_t TKViewPatch::GetSelectedLastIndex() const {
    return static_cast<std::int32_t>(AddFlow->Model().SelectedBoxes().size()) - 1;
}

TKViewNode* TKViewPatch::GetSelectedViewNode(std::int32_t I) const {
    if (I < 0 || Locked) return nullptr;
    const std::vector<KFlowBox*> selected = AddFlow->Model().SelectedBoxes();
    if (I >= static_cast<std::int32_t>(selected.size())) return nullptr;
    const KFlowBox* box = selected[static_cast<std::size_t>(I)];
    if (!box || box->Tag < 0 || box->Tag >= ViewNodes.Count()) return nullptr;
    return ViewNodes.Get(box->Tag);
}

TKViewNode* TKViewPatch::ViewNodeOfBox(const KFlowBox* Box) const {
    if (!Box) return nullptr;
    if (IsNodeBox(Box)) return Box->Tag >= 0 && Box->Tag < ViewNodes.Count() ? ViewNodes.Get(Box->Tag) : nullptr;
    if (!IsPinBox(Box)) return nullptr;
    // A pin box is joined to its node's box by links that are not drawn.
    for (const std::vector<KFlowLink*>* links : {&Box->InLinks, &Box->OutLinks})
        for (const KFlowLink* link : *links)
            if (!link->IsDrawn() && IsNodeBox(link->Other(Box))) return ViewNodeOfBox(link->Other(Box));
    return nullptr;
}

// --- applying performed actions --------------------------------------------------------------

void TKViewPatch::PerformAction(TKNodeAction* Action) {
    TKComponent::PerformAction(Action);
    auto* patch = dynamic_cast<TKPatchAction*>(Action);
    if (!patch || patch->NodeName() != "PATCH") return;
    for (TKNodeAction* node = patch->FirstChildOfClass<TKNodeAction>(); node;
         node = patch->NextChildOfClass<TKNodeAction>()) {
        if (node->IsDeleteMe()) continue;
        if (!node->HasId()) {
            GLog->Error("viewpatch.create node: Received NodeAction without ID");
            continue;
        }
        std::int32_t index = IndexOfNodeId(node->GetId());
        if (index < 0) {
            AddViewNode(node);
            index = IndexOfNodeId(node->GetId());
        }
        if (index >= 0) ViewNodes.Get(index)->PerformAction(node);
    }
    for (TKLinkAction* link = patch->FirstChildOfClass<TKLinkAction>(); link;
         link = patch->NextChildOfClass<TKLinkAction>())
        ApplyLinkAction(link);
    for (TKNodeAction* node = patch->FirstChildOfClass<TKNodeAction>(); node;
         node = patch->NextChildOfClass<TKNodeAction>()) {
        if (!node->IsDeleteMe()) continue;
        if (!node->HasId()) {
            GLog->Error("viewpatch.delete node: Received NodeAction without ID");
            continue;
        }
        RemoveViewNode(node->GetId());
    }
    KFlowModel& model = AddFlow->Model();
    if (patch->HasLocked()) {
        Locked = patch->GetLocked();
        model.SelectMode = model.CanMoveNode = !Locked;
        UpdateLinkStyles();
        RepaintNodes();
        RelayoutPins();
    }
    if (!Patch->Boygrouped && patch->HasBgColor()) {
        // The stored colour is a Windows colour: red in the low byte.
        const std::uint32_t c = static_cast<std::uint32_t>(patch->GetBgColor());
        model.BackColor = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    }
    UpdateWindowCaption();
    AddFlow->Refresh();
}

void TKViewPatch::UpdateWindowCaption() {
    const std::string file = ShownPatchName(GetFileName());
    std::string text;
    if (Locked) text += "#   ";
    if (GPatchFactory && GPatchFactory->RootPatch == Patch) text += "ROOT   ";
    text += ExtractFileName(file);
    FCaptionModified = Patch->PatchClass && Patch->PatchClass->IsModified();
    text += FCaptionModified ? " *  " : "    ";
    text += ExtractFilePath(file);
    BaseCaption = text;
    UpdateCaption();
}

void TKViewPatch::AddViewNode(TKNodeAction* NodeElement) {
    const std::int32_t id = NodeElement->GetId();
    TKNode* node = Patch->NodeById(id);
    if (!node) {
        GLog->ErrorFmt("No corresponding ModelNode to ID %d in Patch %s", id, GetFileName());
        return;
    }
    KFlowBox* box = AddFlow->Model().AddBox(0, 0, 0, 0);
    auto* view = new TKViewNode(AddFlow, ViewNodes.Count(), node, box, this);
    FIndexOfId[id] = ViewNodes.Count();
    ViewNodes.Add(view);
    for (std::int32_t i = 0; i < view->Pins.Count(); ++i) view->Pins.Get(i)->RefreshPinIndex();
    if (Patch->PatchClass && Patch->PatchClass->ChangingManagers) {
        view->SetSelected(true);
        view->PaintBox(pmNormal);
    }
    view->SetDebugMode(DebugMode);
}

void TKViewPatch::RemoveViewNode(std::int32_t Id) {
    ClearHover();
    const std::int32_t index = IndexOfNodeId(Id);
    if (index < 0) {
        GLog->ErrorFmt("Cannot delete: Missing ViewNode with ID: %d", Id);
        return;
    }
    TKViewNode* view = ViewNodes.Get(index);
    // The node goes: whatever holds it lets go first.
    TellNodeEnds(view->Node);
    if (PressedNode == view) PressedNode = nullptr;
    // A link drawn from the node that goes ends with it (an undo or a delete
    // in the patch's other window): the view stayed linking from no pin,
    // with every shortcut of the program off.
    if (LinkStartPin && LinkStartPin->Node == view->Node) {
        EndLinking();
        LinkStartPin = nullptr;
    }
    if (EditTarget == view->FlowNode) EditTarget = nullptr;
    FIndexOfId.erase(Id);
    ViewNodes.Delete(index);
    RememberedLink = nullptr;
    SelectedLinks.clear();
    SelectedNodes.clear();
    for (std::int32_t i = 0; i < ViewNodes.Count(); ++i) {
        ViewNodes.Get(i)->SetIndex(i);
        if (i >= index) FIndexOfId[ViewNodes.Get(i)->Node->NodeId] = i;
    }
}

void TKViewPatch::ApplyLinkAction(TKLinkAction* Link) {
    const std::int32_t src = IndexOfNodeId(Link->GetSrcNodeId());
    const std::int32_t dst = IndexOfNodeId(Link->GetDstNodeId());
    if (src < 0 || dst < 0) {
        GLog->ErrorFmt("Corrupt link-message in Patch %s. ViewNodes not found!", GetFileName());
        return;
    }
    TKViewPin* srcPin = ViewNodes.Get(src)->FindOutputPin(Link->GetSrcPinName());
    TKViewPin* dstPin = ViewNodes.Get(dst)->FindInputPin(Link->GetDstPinName());
    if (!srcPin || !dstPin) {
        GLog->ErrorFmt("Corrupt link-message in Patch %s. srcViewPin or dstViewPin is nil!", GetFileName());
        return;
    }
    KFlowModel& model = AddFlow->Model();
    KFlowLink* canvasLink = nullptr;
    for (KFlowLink* l : dstPin->PinFlowNode->InLinks)
        if (l->Org == srcPin->PinFlowNode) {
            canvasLink = l;
            break;
        }
    if (Link->IsDeleteMe()) {
        if (canvasLink) RemoveCanvasLink(canvasLink);
        return;
    }
    if (!canvasLink) {
        canvasLink = model.AddLink(srcPin->PinFlowNode, dstPin->PinFlowNode);
        if (!canvasLink) {
            GLog->ErrorFmt("Seems I couldn't create a link in Patch %s!", GetFileName());
            return;
        }
        canvasLink->DrawStyle = 1;
    }
    if (Link->HasHiddenWhenLocked()) {
        canvasLink->HiddenWhenLocked = Link->GetHiddenWhenLocked() ? 1 : 0;
        srcPin->UpdateLinkStyles(GetSelectedLastIndex() < 0);
    }
    if (Link->HasLinkStyle()) {
        const auto style = static_cast<std::size_t>(Link->GetLinkStyle());
        canvasLink->LinkStyle = style < 3 ? KCanvasLinkStyles[style] : KLinkPolyline;
    }
    if (canvasLink->LinkStyle != KLinkVHV && (Link->HasLinkPoints() || Link->ReplacePoints)) {
        const KFlowPoint first = canvasLink->Points.front(), last = canvasLink->Points.back();
        canvasLink->Points = {first};
        for (TKLinkPointAction* p = Link->FirstChildOfClass<TKLinkPointAction>(); p;
             p = Link->NextChildOfClass<TKLinkPointAction>())
            canvasLink->Points.push_back({static_cast<float>(p->GetX()), static_cast<float>(p->GetY())});
        canvasLink->Points.push_back(last);
    }
    // The ends sit at the pins.
    srcPin->SetTop(srcPin->GetTop());
    dstPin->SetTop(dstPin->GetTop());
    srcPin->SafePaint();
    dstPin->SafePaint();
    model.Changed();
}

void TKViewPatch::RemoveCanvasLink(KFlowLink* Link) {
    if (RememberedLink == Link) RememberedLink = nullptr;
    std::erase(SelectedLinks, Link);
    AddFlow->Model().RemoveLink(Link);
}

void TKViewPatch::KeepDescribedLinksInto(std::int32_t NodeId, const std::string& PinName) {
    const std::int32_t index = IndexOfNodeId(NodeId);
    if (index < 0 || !Patch->PatchClass) return;
    TKViewPin* input = ViewNodes.Get(index)->FindInputPin(PinName);
    if (!input) return;
    TKPatchAction* description = Patch->PatchClass->Document->GetPatchAction();
    std::vector<KFlowLink*> stray;
    std::vector<const KFlowBox*> origins;
    for (KFlowLink* link : input->PinFlowNode->InLinks) {
        if (!link->IsDrawn() || !IsPinBox(link->Org)) continue;
        const TKViewNode* src = ViewNodeOfBox(link->Org);
        const std::int32_t tag = link->Org->Tag;
        const bool described = src && tag >= 0 && tag < src->Pins.Count() &&
                               description->GetLink(src->Node->NodeId, src->Pins.Get(tag)->GetName(), NodeId,
                                                    PinName) != nullptr;
        if (!described || std::find(origins.begin(), origins.end(), link->Org) != origins.end())
            stray.push_back(link);
        else
            origins.push_back(link->Org);
    }
    for (KFlowLink* link : stray) RemoveCanvasLink(link);
    if (!stray.empty()) input->SafePaint();
}

// --- deferred work --------------------------------------------------------------------------

void TKViewPatch::RepaintNodes() {
    for (std::int32_t i = 0; i < ViewNodes.Count(); ++i) ViewNodes.Get(i)->PaintBox(pmNormal);
    RepaintPending = false;
}

void TKViewPatch::RelayoutPins() {
    for (std::int32_t i = 0; i < ViewNodes.Count(); ++i) ViewNodes.Get(i)->LayoutPins();
    RelayoutPending = false;
}

void TKViewPatch::UpdateLinkStyles() {
    const bool none = AddFlow->Model().SelectedBoxes().empty();
    for (std::int32_t i = 0; i < ViewNodes.Count(); ++i) ViewNodes.Get(i)->UpdateLinkStyles(none);
    LinkStylesPending = false;
}

void TKViewPatch::SetDebugMode(bool On) {
    if (DebugMode == On) return;
    DebugMode = On;
    for (std::int32_t i = 0; i < ViewNodes.Count(); ++i) ViewNodes.Get(i)->SetDebugMode(On);
}

TKPatchAction* TKViewPatch::EnsurePendingAction() {
    if (!PendingAction) PendingAction = Patch->NewPatchAction();
    return PendingAction;
}

void TKViewPatch::FlushPendingAction() {
    TKPatchAction* action = PendingAction;
    PendingAction = nullptr;
    if (!action) return;
    try {
        GPatchFactory->PerformAction(action);
    } catch (const std::exception& e) {
        GLog->ErrorFmt("%s: %s", GetFileName(), e.what());
    }
    // The line of a link completed on the canvas stays only as the patch's
    // link: linking a pair again left a second line that no undo took away
    // and whose end, one of two at the input, no longer followed the pin.
    if (MadeLinkInput) {
        const auto [id, pin] = *MadeLinkInput;
        MadeLinkInput.reset();
        KeepDescribedLinksInto(id, pin);
    }
}

bool TKViewPatch::SaveVectorImage(const std::string& FileName) { return AddFlow->SavePicture(FileName); }

// --- edits from the canvas ----------------------------------------------------------------

TKLinkAction* TKViewPatch::LinkActionOf(const KFlowLink* Link) {
    TKViewNode* src = ViewNodeOfBox(Link->Org);
    TKViewNode* dst = ViewNodeOfBox(Link->Dst);
    if (!src || !dst || Link->Org->Tag < 0 || Link->Dst->Tag < 0 || Link->Org->Tag >= src->Pins.Count() ||
        Link->Dst->Tag >= dst->Pins.Count())
        return nullptr;
    return EnsurePendingAction()->GetOrAddLink(src->Node->NodeId, src->Pins.Get(Link->Org->Tag)->GetName(),
                                               dst->Node->NodeId, dst->Pins.Get(Link->Dst->Tag)->GetName());
}

void TKViewPatch::AddSelectedNodePositions() {
    for (KFlowBox* box : AddFlow->Model().SelectedBoxes()) {
        if (!IsNodeBox(box)) continue;
        TKViewNode* view = ViewNodeOfBox(box);
        if (!view) continue;
        TKNodeAction* node = EnsurePendingAction()->GetOrAddNode(view->Node->NodeId);
        TKBoundsAction* bounds = node->GetOrAddBounds(btNode);
        bounds->SetLeft(RoundHalfUp(box->Left));
        bounds->SetTop(RoundHalfUp(box->Top));
        if (view->IsBigNode()) {
            TKBoundsAction* boxBounds = node->GetOrAddBounds(btBox);
            boxBounds->SetLeft(RoundHalfUp(box->Left));
            boxBounds->SetTop(RoundHalfUp(box->Top));
        }
    }
}

void TKViewPatch::AddSelectedLinkPoints(bool Replace) {
    for (KFlowLink* link : AddFlow->Model().SelectedLinks()) {
        if (!link->IsDrawn()) continue;
        TKLinkAction* action = LinkActionOf(link);
        if (!action) continue;
        action->DeleteLinkPoints();
        for (std::size_t i = 1; i + 1 < link->Points.size(); ++i)
            action->AddLinkPoint(RoundHalfUp(link->Points[i].X), RoundHalfUp(link->Points[i].Y));
        if (link->Points.size() <= 2) action->ReplacePoints = Replace ? 1 : 0;
    }
}

void TKViewPatch::LearnPasteStep(std::int32_t Dx, std::int32_t Dy) {
    TKPatchClass* c = Patch->PatchClass;
    if (!c) return;
    c->PasteOffset.X += Dx;
    c->PasteOffset.Y += Dy;
    // The next paste goes as far as the pasted nodes now lie from where the
    // last paste started.
    c->WindowOffset = TKPoint{c->PasteOffset.X - c->LastPasteOffset.X, c->PasteOffset.Y - c->LastPasteOffset.Y};
}

void TKViewPatch::Zoom(bool In) {
    const std::int32_t zoom = AddFlow->Model().xZoom + (In ? 10 : -10);
    AddFlow->SetZoom(zoom, zoom);
}

void TKViewPatch::SetMode(TKViewMode AMode) {
    if (AMode == Mode) return;
    IKShortcutControl* control = GetShortcutControl();
    if (AMode == vmLinking && control) control->SuspendShortcuts();
    if (Mode == vmLinking && control) control->ResumeShortcuts();
    Mode = AMode;
}

void TKViewPatch::Deselect() {
    // As the main menu's Deselect command: its pop-up goes too (a click on
    // empty canvas left the four menu windows up).
    if (GMainMenuFrame) GMainMenuFrame->ClosePopup();
    AddFlow->Model().DeselectAll();
    UpdateLinkStyles();
    RepaintPending = true;
}

void TKViewPatch::ClearHover() {
    HideInfoWindows();
    HoverPin = HoverInputPin = HoverOutputPin = nullptr;
    HoverNode = nullptr;
}

void TKViewPatch::FlowMouseLeave() {
    // The pin's or node's tip stayed on screen after the mouse left the view
    // (also straight from a node).
    if ((Mode == vmIdle || Mode == vmOverNode) && QApplication::mouseButtons() == Qt::NoButton) {
        ClearHover();
        SetMode(vmIdle);
    }
}

void TKViewPatch::FollowHover() {
    const bool buttonHeld = QApplication::mouseButtons() != Qt::NoButton;
    switch (Mode) {
        case vmIdle:
            FollowNodeInfo(nullptr);
            if (!buttonHeld) FollowPinInfo(HoverPin, false);
            break;
        case vmLinking:
            FollowPinInfo(HoverPin, true);
            break;
        case vmOverNode:
            if (buttonHeld) break;
            FollowPinInfo(HoverPin, false);
            FollowNodeInfo(HoverNode);
            break;
        default:
            break;
    }
}

void TKViewPatch::HighlightLinkTargets(bool On) {
    for (std::int32_t i = 0; i < ViewNodes.Count(); ++i) {
        TKViewNode* view = ViewNodes.Get(i);
        for (std::int32_t k = 0; k < view->Pins.Count(); ++k) {
            TKViewPin* pin = view->Pins.Get(k);
            bool highlight = false;
            if (On && LinkStartPin && pin != LinkStartPin) {
                if (LinkStartPin->IsOutput())
                    highlight = pin->IsInput() && pin->Pin->CanConnect(LinkStartPin->Pin, true) == cmcrOK;
                else
                    highlight = pin->IsOutput() && pin->Pin->CanConnect(LinkStartPin->Pin, true) == cmcrOK;
            }
            pin->SetHighlighted(highlight);
        }
    }
}

// --- per frame --------------------------------------------------------------------------------

void TKViewPatch::UpdateView(void*, const TKVariant&) {
    ResizedThisFrame = false;
    ValuesWrittenThisFrame = false;
    // The document's state may change without an action reaching the view
    // (a save of the patch through another window, a failed save).
    if (Patch->PatchClass && Patch->PatchClass->IsModified() != FCaptionModified) UpdateWindowCaption();
    if (LinkStylesPending) UpdateLinkStyles();
    if (RepaintPending) RepaintNodes();
    if (RelayoutPending) RelayoutPins();
    if (MouseMoved) {
        HitTestPins(FMousePx.x(), FMousePx.y());
        FollowHover();
        MouseMoved = false;
    }
    KFlowModel& model = AddFlow->Model();
    if (Mode == vmPanning) {
        const float x = (PixelToFlowX(PanPressX - FMousePx.x(), &model) + RestScrollX) / 2;
        const float y = (PixelToFlowY(PanPressY - FMousePx.y(), &model) + RestScrollY) / 2;
        AddFlow->SetScroll(x, y);
    }
    if (NotifyInspector && GMainForm)
        GMainForm->OnInspect.Call(this, TKVariant(SelectedNodes.empty() ? "disconnect" : "nil"));
    NotifyInspector = false;
    if (Mode == vmLinking && LinkDummy) {
        LinkDummy->Left = MouseFlowX;
        LinkDummy->Top = MouseFlowY;
        for (KFlowLink* link : LinkDummy->InLinks)
            if (!link->Points.empty()) link->Points.back() = {MouseFlowX, MouseFlowY};
        model.Changed();
    }
    if (CloseEditorNextFrame) CloseValueEditor();
    if (OpenEditor) OpenEditor->Redraw();
    AddFlow->Refresh();
}

void TKViewPatch::HitTestPins(std::int32_t X, std::int32_t Y) {
    const float fx = PixelToFlowX(X, AddFlow->View()), fy = PixelToFlowY(Y, AddFlow->View());
    constexpr float KReach = 90;
    float best = KReach;
    TKViewPin* candidate = nullptr;
    for (std::int32_t i = 0; i < ViewNodes.Count(); ++i) {
        const KFlowBox* box = ViewNodes.Get(i)->FlowNode;
        if (box->Hidden) continue;
        if (!(box->Left - KReach < fx && fx < box->Left + box->Width + KReach && box->Top - KReach < fy &&
              fy < box->Top + box->Height + KReach))
            continue;
        TKViewNode* view = ViewNodes.Get(i);
        for (std::int32_t k = 0; k < view->Pins.Count(); ++k) {
            const KFlowBox* pin = view->Pins.Get(k)->PinFlowNode;
            const float d = std::fabs(pin->Left + pin->Width / 2 - fx) + std::fabs(pin->Top + pin->Height / 2 - fy);
            if (d < best) {
                best = d;
                candidate = view->Pins.Get(k);
            }
        }
    }
    HoverPin = candidate;
    HoverInputPin = candidate && candidate->IsInput() ? candidate : nullptr;
    HoverOutputPin = candidate && candidate->IsOutput() ? candidate : nullptr;
}

// --- mouse and keys ---------------------------------------------------------------------------

void TKViewPatch::FlowMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, std::int32_t X, std::int32_t Y) {
    if (Locked) return;
    FMousePx = QPoint(X, Y);
    // A press that comes with a move before the next frame took the move in (a
    // late frame, a quick hand) acts on the pin under the mouse, not on the
    // pin the last frame found: a right click on an input then opened nothing,
    // and what was typed next went to the patch.
    if (MouseMoved) HitTestPins(X, Y);
    KFlowModel& model = AddFlow->Model();
    const float fx = PixelToFlowX(X, &model), fy = PixelToFlowY(Y, &model);
    model.Point(fx, fy, AddFlow->HitTolerance());
    const KFlowArea area = model.PointedArea();
    if ((area == KFlowArea::Link || area == KFlowArea::LinkHandle) && Mode != vmLinking && Button != Qt::RightButton &&
        model.SelectedBoxes().empty()) {
        model.DisplayHandles = true;
        RememberedLink = model.PointedLink();
    } else {
        model.DisplayHandles = false;
        RememberedLink = nullptr;
    }
    LastButton = Button;
    PressPoint = {RoundHalfUp(fx), RoundHalfUp(fy)};
    switch (Mode) {
        case vmIdle:
            if (NameMemoVisible()) CommitNameMemo();
            PressedNode = nullptr;
            PressedOutsideNode = true;
            if (ViewMenuCommands().ClearDuplicating) ViewMenuCommands().ClearDuplicating();
            if (HoverPin) {
                PinPress(Button, Shift, false);
            } else {
                if (Button == Qt::RightButton) {
                    SetMode(vmPanning);
                    model.SelectMode = model.CanMoveNode = false;
                    PanPressX = X;
                    PanPressY = Y;
                } else if (!RememberedLink) {
                    Deselect();
                }
                BoxMouseDown(AddFlow->viewport(), Button, Shift, X, Y);
            }
            break;
        case vmLinking:
            if (Button == Qt::RightButton) {
                EndLinking();
            } else if (!CompleteLink() && LinkStartPin) {
                const bool shiftOnly = (Shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) ==
                                           Qt::ShiftModifier &&
                                       Button == Qt::LeftButton;
                LinkStartPin->AddLinkPoint(shiftOnly, LinkDummy, MouseFlowX, MouseFlowY);
            }
            break;
        case vmOverNode: {
            PressedOutsideNode = false;
            PressedNode = HoverNode;
            if (!PressedNode) break;
            auto* big = dynamic_cast<TKBigNode*>(PressedNode->Node);
            if (Button == Qt::RightButton && !HoverInputPin && (Shift & Qt::AltModifier)) {
                ResetNode(PressedNode);
                break;
            }
            if (Button == Qt::RightButton && !HoverInputPin && big && !PressedNode->IsIOBox()) {
                ToggleNodeWindow(PressedNode);
                break;
            }
            // Alt-drag copies the selection and drags the copy.
            if (Button == Qt::LeftButton && (Shift & Qt::AltModifier) && PressedNode->IsSelected() &&
                ViewMenuCommands().Duplicate)
                ViewMenuCommands().Duplicate(this);
            PressedNodeLeft = static_cast<std::int32_t>(PressedNode->FlowNode->Left);
            PressedNodeTop = static_cast<std::int32_t>(PressedNode->FlowNode->Top);
            std::int32_t hitArea = 0;
            TKViewPin* hitPin = nullptr;
            const bool pinHit = PressedNode->HitTest(hitArea, hitPin, X, Y);
            PressKind = hitArea == KAreaResize ? KAreaResize : 0;
            PinPress(Button, Shift, pinHit);
            if (PressKind == KAreaResize) {
                SetMode(vmResizing);
                model.CanMoveNode = false;
            }
            break;
        }
        case vmEditingValue:
            if (OpenEditor && (OpenEditor == GTempColorComponent() || OpenEditor == GTempEnumComponent()))
                CloseValueEditor();
            break;
        case vmPanning:
        case vmResizing:
            break;
    }
    FlushPendingAction();
}

void TKViewPatch::ToggleNodeWindow(TKViewNode* ViewNode) {
    auto* big = static_cast<TKBigNode*>(ViewNode->Node);
    Deselect();
    ViewNode->SetSelected(true);
    if (big->ComponentMode != cmHidden) {
        auto* form = dynamic_cast<TKDockForm*>(big->Component);
        if (form && form->DockList)
            form->ShowForm();
        else if (GComponentMode)
            GComponentMode->SetModeByUser(big, cmHidden);
    } else if (GComponentMode) {
        GComponentMode->SetModeByUser(big, cmInAWindow);
    }
}

void TKViewPatch::PinPress(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, bool PinHit) {
    if (HoverPin && (PinHit || Mode == vmIdle)) {
        std::int32_t area = 0;
        HoverPin->GetHit(area, LinkStartPin);
        PressKind = area;
    }
    if (Button == Qt::RightButton) {
        // A right press on an input edits its value in place; on an output
        // it starts a chain of links.
        if (PressKind != KAreaOutput) {
            if (HoverInputPin) OpenPinEditor(HoverInputPin, Shift);
            return;
        }
        ChainLinking = true;
    }
    if ((PressKind == KAreaOutput || PressKind == KAreaInput) && LinkStartPin) {
        LinkDummy->Left = MouseFlowX;
        LinkDummy->Top = MouseFlowY;
        HighlightLinkTargets(true);
        AddFlow->Model().SelectMode = false;
        SetMode(vmLinking);
        LinkStartPin->StartLinkDrag(LinkDummy);
        if (!LinkDummy->InLinks.empty()) LinkDummy->InLinks.back()->Points.back() = {MouseFlowX, MouseFlowY};
    }
}

void TKViewPatch::EndLinking() {
    if (Mode != vmLinking) return;
    if (LinkStartPin) LinkStartPin->FollowDummy(false, LinkStartPin, LinkDummy);
    ChainLinking = false;
    HighlightLinkTargets(false);
    SetMode(vmIdle);
    PressKind = 0;
}

bool TKViewPatch::CompleteLink() {
    TKViewPin* start = LinkStartPin;
    if (!start) return false;
    TKViewPin* end = start->IsOutput() ? HoverInputPin : HoverOutputPin;
    if (!end || !end->Highlighted) return false;
    TKViewPin* input = start->IsInput() ? start : end;
    TKViewPin* output = input == start ? end : start;
    if (input->Pin->CanConnect(output->Pin, true) != cmcrOK) return false;
    KFlowLink* link = LinkDummy->InLinks.empty() ? nullptr : LinkDummy->InLinks.front();
    end->FollowDummy(true, start, LinkDummy);
    MadeLinkInput.emplace(input->Node->NodeId, input->GetName());
    if (link) {
        if (TKLinkAction* action = LinkActionOf(link)) {
            action->DeleteLinkPoints();
            for (std::size_t i = 1; i + 1 < link->Points.size(); ++i)
                action->AddLinkPoint(RoundHalfUp(link->Points[i].X), RoundHalfUp(link->Points[i].Y));
        }
    }
    for (TKViewPin* pin : {start, end})
        EnsurePendingAction()->GetOrAddNode(pin->Node->NodeId)->GetOrAddPin(pin->GetName())->SetVisibility(3);
    if (ChainLinking) {
        start->StartLinkDrag(LinkDummy);
        if (!LinkDummy->InLinks.empty()) LinkDummy->InLinks.back()->Points.back() = {MouseFlowX, MouseFlowY};
        PressKind = KAreaOutput;
    } else {
        HighlightLinkTargets(false);
        PressKind = 0;
        AddFlow->Model().CanMoveNode = true;
        EndLinkOnRelease = true;
    }
    return true;
}

void TKViewPatch::FlowMouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, std::int32_t X, std::int32_t Y) {
    if (Locked) return;
    FMousePx = QPoint(X, Y);
    MouseMoved = true;
    KFlowModel& model = AddFlow->Model();
    if (Mode == vmIdle || Mode == vmOverNode) {
        const KFlowArea area = model.PointedArea();
        if (area == KFlowArea::Node)
            SetMode(vmOverNode);
        else if (area == KFlowArea::Nothing || area == KFlowArea::Link)
            SetMode(vmIdle);
    }
    const float fx = PixelToFlowX(X, &model), fy = PixelToFlowY(Y, &model);
    switch (Mode) {
        case vmIdle:
            MouseFlowX = fx;
            MouseFlowY = fy;
            if (HoverNode) AddFlow->viewport()->setCursor(Qt::ArrowCursor);
            HoverNode = nullptr;
            break;
        case vmPanning:
            AddFlow->viewport()->setCursor(Qt::ClosedHandCursor);
            break;
        case vmResizing:
            MouseFlowX = fx;
            MouseFlowY = fy;
            ResizeSelection(Shift);
            break;
        case vmLinking: {
            float x = fx, y = fy;
            KFlowLink* link = LinkDummy->InLinks.empty() ? nullptr : LinkDummy->InLinks.front();
            if ((Shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == Qt::ShiftModifier && link &&
                link->Points.size() >= 2) {
                const KFlowPoint p = link->Points[link->Points.size() - 2];
                const double dx = fx - p.X, dy = fy - p.Y, r = std::sqrt(dx * dx + dy * dy);
                if (r > 0) {
                    const double a = std::fabs(std::asin(dx / r));
                    if (a < 0.52) {
                        x = p.X;
                    } else if (a > 1.05) {
                        y = p.Y;
                    } else {
                        const double d = std::sqrt(r * r / 2);
                        x = static_cast<float>(p.X + (dx < 0 ? -d : d));
                        y = static_cast<float>(p.Y + (dy < 0 ? -d : d));
                    }
                }
            }
            MouseFlowX = x;
            MouseFlowY = y;
            break;
        }
        case vmOverNode: {
            MouseFlowX = fx;
            MouseFlowY = fy;
            if (Buttons != Qt::NoButton) break;
            const KFlowBox* box = model.PointedBox();
            if (box && box->Tag != -1) {
                HoverNode = ViewNodeOfBox(box);
                if (HoverPin)
                    AddFlow->viewport()->setCursor(Qt::ArrowCursor);
                else if (HoverNode)
                    HoverNode->UpdateCursor(0, X, Y);
            }
            break;
        }
        case vmEditingValue:
            break;
    }
    FlushPendingAction();
}

void TKViewPatch::ResizeSelection(Qt::KeyboardModifiers Shift) {
    if (ResizedThisFrame || !PressedNode) return;
    ResizedThisFrame = true;
    const KFlowBox* grabbed = PressedNode->FlowNode;
    const std::int32_t right = RoundHalfUp(MouseFlowX + PressedNode->ResizeOffsetX);
    const std::int32_t bottom = RoundHalfUp(MouseFlowY + PressedNode->ResizeOffsetY);
    const bool onlyWidth = (Shift & Qt::ControlModifier) && PressedNode->ResizeX;
    const bool onlyHeight = (Shift & Qt::ControlModifier) && PressedNode->ResizeY && !PressedNode->ResizeX;
    const std::int32_t dw = onlyHeight ? 0 : right - static_cast<std::int32_t>(grabbed->Left + grabbed->Width);
    const std::int32_t dh = onlyWidth ? 0 : bottom - static_cast<std::int32_t>(grabbed->Top + grabbed->Height);
    for (KFlowBox* box : AddFlow->Model().SelectedBoxes()) {
        TKViewNode* view = IsNodeBox(box) ? ViewNodeOfBox(box) : nullptr;
        if (!view) continue;
        const std::int32_t width =
            std::max(view->MinWidth() * TwipsPerPixelInt, static_cast<std::int32_t>(box->Width) + dw);
        const std::int32_t height =
            std::max(view->MinHeight() * TwipsPerPixelInt, static_cast<std::int32_t>(box->Height) + dh);
        TKNodeAction* node = EnsurePendingAction()->GetOrAddNode(view->Node->NodeId);
        if (view->IsBigNode() && view->ComponentMode == cmInABox) {
            TKBoundsAction* bounds = node->GetOrAddBounds(btBox);
            bounds->SetWidth(width);
            bounds->SetHeight(height);
        } else {
            node->GetOrAddBounds(btNode)->SetWidth(width);
        }
    }
}

void TKViewPatch::FlowMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, std::int32_t X, std::int32_t Y) {
    if (Locked) {
        BoxMouseUp(AddFlow->viewport(), Button, Shift, X, Y);
        return;
    }
    FMousePx = QPoint(X, Y);
    KFlowModel& model = AddFlow->Model();
    model.SelectMode = true;
    const TKViewMode mode = Mode;
    if (PressedNode && mode == vmOverNode)
        LearnPasteStep(static_cast<std::int32_t>(PressedNode->FlowNode->Left) - PressedNodeLeft,
                       static_cast<std::int32_t>(PressedNode->FlowNode->Top) - PressedNodeTop);
    if (Button == Qt::RightButton && mode != vmEditingValue) {
        const KFlowLink* link = model.LinkAt(PixelToFlowX(X, &model), PixelToFlowY(Y, &model), AddFlow->HitTolerance());
        if (link && (link->Flags & KLinkSelectable) && link->Selected) DeleteSelection(true);
    }
    if (model.LastUserAction() == KFlowUserAction::LinkStretched && RememberedLink) {
        RememberedLink->Selected = true;
        AddSelectedLinkPoints(true);
        LinkStylesPending = true;
    }
    if (EndLinkOnRelease) {
        SetMode(vmIdle);
        EndLinkOnRelease = false;
    }
    switch (Mode) {
        case vmPanning:
            SetMode(vmIdle);
            model.SelectMode = model.CanMoveNode = true;
            AddFlow->viewport()->setCursor(Qt::ArrowCursor);
            RestScrollX = model.xScroll;
            RestScrollY = model.yScroll;
            break;
        case vmResizing:
            PressKind = 0;
            SetMode(vmIdle);
            model.CanMoveNode = true;
            break;
        case vmEditingValue:
            if (OpenEditor && OpenEditor == GTempValueComponent() && !EditorTyping) {
                if ((GClock ? GClock->CurrentTime() : 0) - EditorOpenTime >= 0.5 || !EditedPin) {
                    CloseValueEditor();
                } else {
                    // A click rather than a drag: the value is typed at the pin.
                    const std::int32_t t = TwipsPerPixelInt;
                    OpenEditor->SetBoxBounds(MakeBounds(RoundHalfUp(EditedPin->GetLeft()) + 60,
                                                        RoundHalfUp(EditedPin->GetTop()) - 15 * t, 800,
                                                        18 * t));
                    QCoreApplication::postEvent(
                        OpenEditor, new QMouseEvent(QEvent::MouseButtonDblClick, QPointF(0, 5), QPointF(QCursor::pos()),
                                                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
                    EditorTyping = true;
                }
            }
            break;
        default:
            break;
    }
    if (model.LastUserAction() == KFlowUserAction::NodesMoved) {
        AddSelectedNodePositions();
        AddSelectedLinkPoints(false);
    }
    const std::vector<KFlowBox*> nodes = model.SelectedBoxes();
    if (nodes != SelectedNodes) {
        NotifyInspector = true;
        RepaintPending = true;
        SelectedNodes = nodes;
    }
    const std::vector<KFlowLink*> links = model.SelectedLinks();
    if (links != SelectedLinks) {
        LinkStylesPending = true;
        SelectedLinks = links;
    }
    if (mode != vmLinking && mode != vmResizing) BoxMouseUp(AddFlow->viewport(), Button, Shift, X, Y);
    FlushPendingAction();
}

void TKViewPatch::FlowKeyDown(int Key, Qt::KeyboardModifiers Shift, bool& Handled) {
    // Escape takes the main menu's pop-up away.
    if (Key == Qt::Key_Escape && GMainMenuFrame && GMainMenuFrame->PopupShown) {
        GMainMenuFrame->ClosePopup();
        Handled = true;
        return;
    }
    if (Key != Qt::Key_Left && Key != Qt::Key_Right && Key != Qt::Key_Up && Key != Qt::Key_Down) return;
    Handled = true;
    const KFlowModel& model = AddFlow->Model();
    const bool horizontal = Key == Qt::Key_Left || Key == Qt::Key_Right;
    std::int32_t step = RoundHalfUp((horizontal ? model.xGrid : model.yGrid) / 10.0);
    if (Shift & Qt::ShiftModifier) step *= 10;
    const std::int32_t dx = Key == Qt::Key_Left ? -step : (Key == Qt::Key_Right ? step : 0);
    const std::int32_t dy = Key == Qt::Key_Up ? -step : (Key == Qt::Key_Down ? step : 0);
    if (!Locked) {
        for (KFlowBox* box : model.SelectedBoxes())
            if (TKViewNode* view = IsNodeBox(box) ? ViewNodeOfBox(box) : nullptr) view->MoveBy(dx, dy);
        AddSelectedNodePositions();
        AddSelectedLinkPoints(false);
    }
    LearnPasteStep(dx, dy);
    FlushPendingAction();
}

void TKViewPatch::FlowWheel(int Delta, Qt::KeyboardModifiers Shift) {
    float distance = static_cast<float>(Delta) * 3;
    if (Shift & Qt::ControlModifier) distance *= 15;
    KFlowModel& model = AddFlow->Model();
    if (Shift & Qt::AltModifier)
        AddFlow->SetScroll(RestScrollX - distance, model.yScroll);
    else
        AddFlow->SetScroll(model.xScroll, RestScrollY - distance);
    RestScrollX = model.xScroll;
    RestScrollY = model.yScroll;
}

void TKViewPatch::FlowScroll() {
    if (Mode == vmPanning) return;
    RestScrollX = AddFlow->Model().xScroll;
    RestScrollY = AddFlow->Model().yScroll;
}

void TKViewPatch::FlowGotFocus() { Activate(); }

void TKViewPatch::FlowViewChanged() {
    // Box windows of child nodes follow scroll and zoom.
    for (QObject* child : AddFlow->viewport()->children()) {
        if (auto* form = dynamic_cast<TKComponent*>(child))
            form->ApplyNodeBounds();
        else if (auto* editor = dynamic_cast<TKIOComponent*>(child))
            editor->UpdateBounds();
    }
}

// --- menu commands ---------------------------------------------------------------------------

TKViewMenuCommands& ViewMenuCommands() {
    static TKViewMenuCommands commands;
    return commands;
}

// --- registration ----------------------------------------------------------------------------

namespace {

IKNodeComponent* NewPatchView(TKBigNode* Node, TKControlParent Parent) {
    auto* patch = dynamic_cast<TKPatch*>(Node);
    if (!patch) return nullptr;
    return new TKViewPatch(nullptr, patch, static_cast<QWidget*>(Parent));
}

}  // namespace

void RegisterEditorComponents() {
    RegisterComponentFactory(NodeClassOf<TKPatch>(), &NewPatchView);
    RegisterIOBoxEditors();
}

void UnregisterEditorComponents() {
    RegisterComponentFactory(NodeClassOf<TKPatch>(), nullptr);
    UnregisterIOBoxEditors();
}

}  // namespace zarn
