#include "editor/Component.h"

#include <QApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "core/node/Globals.h"
#include "core/input/RenderWindowInput.h"
#include "core/patch/Actions.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchFactory.h"
#include "platform/ui/FlowCanvas.h"
#include "platform/ui/FlowCoords.h"
#include "platform/ui/NodeWindowBounds.h"
#include "platform/ui/PopupOwner.h"
#include "utils/ScreenInfo.h"

namespace zarn {

namespace {

std::int32_t RoundEven(double X) { return static_cast<std::int32_t>(std::nearbyint(X)); }

// Each parent patch of Node, in order.
template <typename F>
void ForEachParentPatch(TKBigNode* Node, F&& Do) {
    for (std::int32_t i = 0; i < Node->ParentPatchCount(); ++i)
        if (auto* patch = dynamic_cast<TKPatch*>(Node->GetParentPatch(i))) Do(patch);
}

// A PATCH action of Patch with a NODE child for Node, handed to Fill, then performed.
template <typename F>
void PerformNodeAction(TKPatch* Patch, TKBigNode* Node, F&& Fill) {
    TKPatchAction* action = Patch->NewPatchAction();
    if (!action) return;
    Fill(action->AddNode(Node->NodeId));
    GPatchFactory->PerformAction(action);
}

}  // namespace

// --- TKComponent ---------------------------------------------------------------------------

TKComponent::TKComponent(QWidget* Owner, TKBigNode* ANode, QWidget* Parent) : TKDockForm(Owner), Node(ANode) {
    SetParent(Parent);
}

TKComponent::~TKComponent() {
    // Freed by someone other than its node (a parent widget going away): the
    // node must not keep the pointer.
    if (Node && Node->Component == static_cast<IKNodeComponent*>(this)) Node->Component = nullptr;
}

KFlowCanvas* TKComponent::ParentCanvas() const { return dynamic_cast<KFlowCanvas*>(FBoxContainer); }

void TKComponent::SetParentControl(TKControlParent Parent) { SetParent(static_cast<QWidget*>(Parent)); }

void TKComponent::SetParent(QWidget* Parent) {
    FBoxContainer = Parent;
    if (!Parent) {
        if (parentWidget()) {
            const bool visible = isVisible();
            setParent(nullptr, TopLevelFlags());
            if (visible) show();
        }
        return;
    }
    // Boxes lie on the canvas's viewport, where the canvas draws.
    QWidget* host = Parent;
    if (auto* canvas = dynamic_cast<KFlowCanvas*>(Parent)) host = canvas->viewport();
    // A box that was full screen is a window of its own until it lies on the canvas again.
    if (parentWidget() != host || isWindow()) setParent(host, Qt::Widget);
    ApplyNodeBounds();
}

bool NodeWindowShown() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && dynamic_cast<IKNodeComponent*>(window)) return true;
    return false;
}

void TKComponent::SetComponentMode(TKComponentMode Mode) {
    if (Mode == ComponentMode) return;
    // Into a box, a window, full screen or hidden: the form moves away from
    // what pops up for it.
    DropPopupsOf(this);
    if (DockList) {
        const QRect r = geometry();
        SetBounds(r.left() + 1, r.top(), r.width(), r.height());
        Undock();
    }
    if (ComponentMode == cmFullScreen) SetFullScreen(false);
    TKComponentMode result = Mode;
    switch (Mode) {
        case cmInABox:
            SetBorder(false);
            break;
        case cmInAWindow:
            SetBorder(true);
            break;
        case cmFullScreen:
            SetFullScreen(true);
            if (!FullScreen) result = ComponentMode;
            break;
        case cmHidden:
            break;
    }
    ComponentMode = result;
}

void TKComponent::SetNodeBounds(const TKBounds& Rect) {
    NodeBounds = Rect;
    ApplyNodeBounds();
}

void TKComponent::ApplyNodeBounds() {
    if (ComponentMode == cmInABox) {
        if (KFlowCanvas* canvas = ParentCanvas()) {
            // Width and height do not follow the zoom.
            SetBounds(FlowToPixelX(canvas->View(), NodeBounds.Left) + 1,
                      FlowToPixelY(canvas->View(), NodeBounds.Top) + 5,
                      NodeBounds.Width / TwipsPerPixelInt - 2, NodeBounds.Height / TwipsPerPixelInt - 10);
        }
    } else if (ComponentMode == cmInAWindow) {
        SetBounds(WindowPixels(NodeBounds.Left), WindowPixels(NodeBounds.Top), WindowPixels(NodeBounds.Width),
                  WindowPixels(NodeBounds.Height));
    }
    // Placing never docks: two windows stored at one spot (or kept on the
    // screen into one spot) silently became one tabbed window. Windows dock
    // when the user drags one onto another.
    if (!DockList) show();
}

std::int32_t TKComponent::WindowPixels(std::int32_t Twips) const { return RoundEven(Twips / double(KWindowTwips)); }

void TKComponent::SetBounds(std::int32_t Left, std::int32_t Top, std::int32_t Width, std::int32_t Height) {
    if (ComponentMode == cmInAWindow && !isVisible()) {
        // A window opens wholly on a screen: new patch windows at the mouse
        // ran past the bottom edge, and a window stored at (0, 0) had its
        // title bar above the screen. Once shown, the user may place it
        // anywhere.
        const TKPixelRect r = KeepWindowOnMonitor({Left, Top, Width, Height}, ShownWindowFrame());
        Left = r.Left;
        Top = r.Top;
        Width = r.Width;
        Height = r.Height;
    } else if (ComponentMode == cmInAWindow) {
        const TKPixelRect desk = GetMonitorList().VirtualDesktop();
        const std::int64_t right = std::int64_t{desk.Left} + desk.Width;
        const std::int64_t bottom = std::int64_t{desk.Top} + desk.Height;
        if (Left > right)
            Left = static_cast<std::int32_t>(right - 100);
        else if (std::int64_t{Left} + Width < desk.Left)
            Left = desk.Left + 100 - Width;
        if (Top > bottom)
            Top = static_cast<std::int32_t>(bottom - 100);
        else if (std::int64_t{Top} + Height < desk.Top)
            Top = desk.Top + 100 - Height;
    }
    TKDockForm::SetBounds(Left, Top, Width, Height);
}

void TKComponent::SetStayOnTop(std::int32_t Value) { TKDockForm::SetStayOnTop(Value); }

TKMonitorHandle TKComponent::GetMonitor() const {
    const QRect r = geometry();
    return MonitorFromPixelRect({r.left(), r.top(), r.width(), r.height()});
}

void TKComponent::StoreWindowBounds() {
    const QRect r = geometry();
    StoreNodeWindowBounds(Node, r.left(), r.top(), r.width(), r.height());
}

void TKComponent::ToggleStayOnTop() {
    if (!Node || !GPatchFactory) return;
    const std::int32_t value = 1 - StayOnTop;
    ForEachParentPatch(Node, [&](TKPatch* patch) {
        PerformNodeAction(patch, Node, [&](TKNodeAction* node) { node->SetStayOnTop(value); });
    });
}

// Docking: only between windows.
void TKComponent::DoDockOver(TKDockForm* Source, std::int32_t X, std::int32_t Y, bool& Accept) {
    Accept = false;
    if (ComponentMode != cmInAWindow) return;
    if (auto* source = dynamic_cast<TKComponent*>(Source); source && source->ComponentMode != cmInAWindow) return;
    TKDockForm::DoDockOver(Source, X, Y, Accept);
}

void TKComponent::DockClient(TKDockForm* Dropped) {
    if (ComponentMode != cmInAWindow) return;
    if (auto* dropped = dynamic_cast<TKComponent*>(Dropped); dropped && dropped->ComponentMode != cmInAWindow) return;
    TKDockForm::DockClient(Dropped);
}

void TKComponent::DockToTwin() {
    if (ComponentMode == cmInAWindow) TKDockForm::DockToTwin();
}

// --- box-mode input -----------------------------------------------------------------------

void TKComponent::BoxMouseDown(QWidget* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, std::int32_t X,
                               std::int32_t Y) {
    const QPoint local = Sender && Sender != this ? Sender->mapTo(this, QPoint(X, Y)) : QPoint(X, Y);
    QWidget* host = parentWidget();
    if (ComponentMode == cmInABox && Button == Qt::LeftButton && host) {
        // The canvas under the box sees the click as if the box were not there.
        const QPointF at = QPointF(local + pos());
        const QPointF global = QPointF(host->mapToGlobal(at.toPoint()));
        const Qt::KeyboardModifiers keys = Shift & (Qt::ShiftModifier | Qt::ControlModifier);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, keys);
        QCoreApplication::sendEvent(host, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(host, &release);
        Activate();
    }
    if (!GGlobals || GGlobals->ActiveDockForm != this) setFocus();
    DoMouseDown(Button, Shift, mapToGlobal(local));
}

void TKComponent::BoxMouseMove(QWidget* Sender, Qt::KeyboardModifiers, std::int32_t X, std::int32_t Y) {
    QWidget* host = parentWidget();
    if (ComponentMode != cmInABox || !host) return;
    const QPoint local = Sender && Sender != this ? Sender->mapTo(this, QPoint(X, Y)) : QPoint(X, Y);
    const QPointF at = QPointF(local + pos());
    QCoreApplication::postEvent(host, new QMouseEvent(QEvent::MouseMove, at, QPointF(host->mapToGlobal(at.toPoint())),
                                                      Qt::NoButton, Qt::NoButton, Qt::NoModifier));
}

void TKComponent::BoxMouseUp(QWidget* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers, std::int32_t X,
                             std::int32_t Y) {
    IKDockFormHost* host = GetDockFormHost();
    if (!host) return;
    if (Button == Qt::MiddleButton || (Button == Qt::RightButton && host->IsSpaceDown() && !IsRendererWindow())) {
        const QPoint local = Sender && Sender != this ? Sender->mapTo(this, QPoint(X, Y)) : QPoint(X, Y);
        host->PopupMainMenu(mapToGlobal(local));
    }
}

void TKComponent::BoxKeyDown(QWidget*, std::uint16_t& Key, TKShiftState Shift) {
    if (GGlobals && GGlobals->RenderWindowKeyboard) GGlobals->RenderWindowKeyboard->KeyDown(Key, Shift);
}

void TKComponent::BoxKeyUp(QWidget*, std::uint16_t& Key, TKShiftState Shift) {
    if (GGlobals && GGlobals->RenderWindowKeyboard) GGlobals->RenderWindowKeyboard->KeyUp(Key, Shift);
}

void TKComponent::resizeEvent(QResizeEvent* Event) {
    TKDockForm::resizeEvent(Event);
    BoxResize(this);
}

void TKComponent::showEvent(QShowEvent* Event) {
    TKDockForm::showEvent(Event);
    if (Event->spontaneous() || !isWindow() || FShownOnce) return;
    FShownOnce = true;
    // A patch opens its nodes' windows before its own: every help patch
    // opened with its renderer wholly under the patch window. Once the
    // opening is done (and the patch window brought up), they come over it.
    if (dynamic_cast<TKPatch*>(Node)) QTimer::singleShot(0, this, [this] { RaiseNodeWindows(); });
}

void TKComponent::RaiseNodeWindows() {
    auto* patch = dynamic_cast<TKPatch*>(Node);
    if (!patch) return;
    for (std::int32_t i = 0; i < patch->ChildCount(); ++i) {
        auto* node = dynamic_cast<TKBigNode*>(patch->GetChild(i));
        auto* window = node ? dynamic_cast<QWidget*>(node->Component) : nullptr;
        if (window && window != this && window->isWindow() && window->isVisible()) window->raise();
    }
}

void TKComponent::mousePressEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    BoxMouseDown(this, Event->button(), Event->modifiers(), p.x(), p.y());
    QWidget::mousePressEvent(Event);
}

// --- TKEditor -------------------------------------------------------------------------------

TKEditor::~TKEditor() { TextFocusOut(); }

void TKEditor::TextFocusIn() {
    if (FShortcutsSuspended) return;
    if (IKShortcutControl* control = GetShortcutControl()) {
        control->SuspendShortcuts();
        FShortcutsSuspended = true;
    }
}

void TKEditor::TextFocusOut() {
    if (!FShortcutsSuspended) return;
    FShortcutsSuspended = false;
    if (IKShortcutControl* control = GetShortcutControl()) control->ResumeShortcuts();
}

// --- TKComponentModeManager -------------------------------------------------------------

TKComponentModeManager* GComponentMode = nullptr;

TKComponentModeManager::TKComponentModeManager() {
    if (GApplication) GApplication->OnActivate.Subscribe(KMethod::Of<&TKComponentModeManager::RefreshMonitors>(this));
    RefreshMonitors();
}

TKComponentModeManager::~TKComponentModeManager() {
    if (GApplication)
        GApplication->OnActivate.Unsubscribe(KMethod::Of<&TKComponentModeManager::RefreshMonitors>(this));
}

void TKComponentModeManager::RefreshMonitors(void*, const TKVariant&) {
    SetMonitorCount(GetMonitorList().MonitorCount());
}

void TKComponentModeManager::SetMonitorCount(std::int32_t ACount) {
    if (ACount == Count()) return;
    const std::int32_t old = Count();
    Claims.resize(static_cast<std::size_t>(std::max(0, ACount)));
    const IKMonitorList& monitors = GetMonitorList();
    for (std::int32_t i = old; i < ACount; ++i) {
        TKMonitorClaim& claim = Claims[static_cast<std::size_t>(i)];
        claim.Monitor = i < monitors.MonitorCount() ? monitors.Monitor(i).Handle : -1;
        claim.ReturnMode = cmInAWindow;
        claim.Node = nullptr;
    }
}

std::int32_t TKComponentModeManager::IndexOfMonitor(TKMonitorHandle Handle) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Claims[static_cast<std::size_t>(i)].Monitor == Handle) return i;
    return -1;
}

bool TKComponentModeManager::RequestMode(TKBigNode* Node, bool Toggle, TKComponentMode& Mode, bool Commit,
                                         bool Apply) {
    bool result = false;
    const bool fullNow = Node->ComponentMode == cmFullScreen;
    if (Mode != cmFullScreen) {
        result = true;
        if (Commit)
            for (TKMonitorClaim& claim : Claims)
                if (claim.Node == Node) {
                    claim.Node = nullptr;
                    break;
                }
    } else if (!fullNow) {
        const std::int32_t index = IndexOfMonitor(Node->UpdateMonitor());
        if (index >= 0 && !Claims[static_cast<std::size_t>(index)].Node) {
            result = true;
            if (Commit) {
                TKMonitorClaim& claim = Claims[static_cast<std::size_t>(index)];
                claim.Node = Node;
                // A node that goes full screen from hidden (a patch saved with
                // it full screen, opened again) is first put in its window:
                // that is where it returns. Returning to hidden made the
                // window vanish, and the next save wrote it hidden.
                const auto current = static_cast<TKComponentMode>(Node->ComponentMode);
                claim.ReturnMode = current == cmHidden ? cmInAWindow : current;
            }
        } else if (Commit) {
            // One node per screen: the second one asking stays as it is,
            // and the log says why.
            const TKBigNode* holder = index >= 0 ? Claims[static_cast<std::size_t>(index)].Node : nullptr;
            if (holder)
                Node->LogWarningFmt("cannot go full screen: screen %d is held by %s (id %d)", index + 1,
                                    holder->GetDescription(), holder->NodeId);
            else
                Node->LogWarning("cannot go full screen: its window is on no screen");
        }
    } else if (Toggle) {
        Mode = cmInAWindow;
        for (const TKMonitorClaim& claim : Claims)
            if (claim.Node == Node) {
                Mode = claim.ReturnMode;
                break;
            }
        result = Mode != cmFullScreen;
    }
    if (result && Apply) Node->RequestComponentMode(Mode);
    return result;
}

bool TKComponentModeManager::GrantComponentMode(TKBigNode* Node, TKComponentMode& Mode) {
    return RequestMode(Node, false, Mode, true, false);
}

void TKComponentModeManager::SetModeByUser(TKBigNode* Node, TKComponentMode Mode) {
    if (!RequestMode(Node, true, Mode, false, false) || !GPatchFactory) return;
    // What the user typed or holds open in the window is written before it
    // changes mode, as a switch to another window writes it.
    if (auto* form = dynamic_cast<QWidget*>(Node->Component)) ClosePopupsOf(form);
    ForEachParentPatch(Node, [&](TKPatch* patch) {
        PerformNodeAction(patch, Node, [&](TKNodeAction* node) { node->SetComponentMode(Mode); });
    });
}

void InitComponentModes() {
    if (GComponentMode) return;
    GComponentMode = new TKComponentModeManager();
    SetComponentModeManager(GComponentMode);
}

void FinalizeComponentModes() {
    if (GetComponentModeManager() == GComponentMode) SetComponentModeManager(nullptr);
    delete GComponentMode;
    GComponentMode = nullptr;
}

}  // namespace zarn
