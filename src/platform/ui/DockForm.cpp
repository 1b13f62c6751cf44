#include "platform/ui/DockForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QRubberBand>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <cmath>
#include <numeric>

#include "core/node/Globals.h"
#include "platform/ui/FlowCoords.h"
#include "platform/ui/LongLines.h"
#include "platform/ui/NodeWindowBounds.h"
#include "platform/ui/PopupOwner.h"
#include "platform/ui/QtText.h"
#include "platform/ui/WindowFlags.h"
#include "platform/ui/WindowManagerState.h"
#include "utils/Format.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

IKDockFormHost* GDockFormHost = nullptr;
bool GClosingAllWindows = false;

constexpr std::int32_t KTabStripHeight = 20;
// A size/move session ends after this long without a move or resize.
constexpr int KSizeMoveQuietMs = 400;

// Round half to even.
double RoundToEvenDouble(double X) { return std::nearbyint(X); }

}  // namespace

void SetClosingAllWindows(bool Value) { GClosingAllWindows = Value; }
bool ClosingAllWindows() { return GClosingAllWindows; }

void SetDockFormHost(IKDockFormHost* Host) { GDockFormHost = Host; }
IKDockFormHost* GetDockFormHost() { return GDockFormHost; }

// --- TKDockFormList -------------------------------------------------------------------

TKDockFormList::TKDockFormList() = default;

TKDockFormList::~TKDockFormList() {
    for (std::int32_t i = Count() - 1; i >= 0; --i) Delete(i);
}

void TKDockFormList::Delete(std::int32_t Index) {
    TKDockForm* form = Get(Index);
    // Out of the stack first, so that the form's destruction does not come
    // back to this list.
    if (form && form->DockList == this) SetDockFormList(form, nullptr);
    RemoveAt(Index);
    delete form;
}

void TKDockFormList::AddForm(TKDockForm* Form) {
    if (ActiveIndex == -1)
        Add(Form);
    else
        Insert(ActiveIndex + 1, Form);
    if (Count() > 1) {
        const QRect r = Get(0)->geometry();
        Form->SetBounds(r.left(), r.top(), r.width(), r.height());
    }
    SetDockFormList(Form, this);
    OnChange.Call(nullptr, "list");
    SetActiveIndex(ActiveIndex + 1);
}

void TKDockFormList::RemoveForm(TKDockForm* Form) {
    const std::int32_t removed = IndexOf(Form);
    if (removed < 0) return;
    SetDockFormList(Form, nullptr);
    Extract(Form);
    OnChange.Call(nullptr, "list");
    if (Count() == 1) {
        TKDockForm* last = Get(0);
        SetDockFormList(last, nullptr);
        last->show();
        Extract(last);
        OnChange.Call(nullptr, "list");
        Form->raise();
        delete this;
        return;
    }
    // The shown form keeps being shown: the index steps back only when the
    // removed form stood at or before it.
    if (removed <= ActiveIndex) ActiveIndex = std::max(0, ActiveIndex - 1);
    OnChange.Call(nullptr, "index");
    if (ActiveIndex < Count()) Get(ActiveIndex)->show();
    Form->raise();
}

void TKDockFormList::SetActiveIndex(std::int32_t I) {
    if (I < 0 || I >= Count()) return;
    TKDockForm* form = Get(I);
    if (I == ActiveIndex) {
        form->raise();
        return;
    }
    TKDockForm* previous = ActiveIndex >= 0 && ActiveIndex < Count() ? Get(ActiveIndex) : nullptr;
    if (previous) {
        const QRect r = previous->geometry();
        form->SetBounds(r.left(), r.top(), r.width(), r.height());
    }
    form->show();
    form->raise();
    if (previous && previous != form) previous->hide();
    ActiveIndex = I;
    OnChange.Call(nullptr, "index");
}

void TKDockFormList::SetDockFormList(TKDockForm* Form, TKDockFormList* List) {
    if (Form->DockList) {
        const QSignalBlocker block(Form->TabStrip);
        while (Form->TabStrip->count() > 0) Form->TabStrip->removeTab(0);
        Form->DockList->OnChange.Unsubscribe(KMethod::Of<&TKDockForm::DockListChanged>(Form));
    }
    Form->DockList = List;
    if (List) {
        Form->SetTabHeight(KTabStripHeight);
        List->OnChange.Subscribe(KMethod::Of<&TKDockForm::DockListChanged>(Form));
    } else {
        Form->SetTabHeight(0);
    }
    Form->OnDockChange.Call(Form, "");
}

// --- TKDockForm -----------------------------------------------------------------------

TKDockForm::TKDockForm(QWidget* Owner) : QWidget(nullptr) {
    // The owner of the design is no Qt parent: a dock form is a window of its own.
    (void)Owner;
    setWindowFlags(TopLevelFlags());
    setAcceptDrops(true);
    setAttribute(Qt::WA_DeleteOnClose, false);
    TabStrip = new QTabBar(this);
    TabStrip->setDrawBase(false);
    TabStrip->setExpanding(false);
    TabStrip->setDocumentMode(true);
    TabStrip->setFocusPolicy(Qt::NoFocus);
    TabStrip->hide();
    QObject::connect(TabStrip, &QTabBar::currentChanged, this, [this](int Index) { TabChange(Index); });
    FQuietTimer = new QTimer(this);
    FQuietTimer->setSingleShot(true);
    FQuietTimer->setInterval(KSizeMoveQuietMs);
    QObject::connect(FQuietTimer, &QTimer::timeout, this, [this] { EndSizeMove(); });
    if (GGlobals) GGlobals->AddDockForm(this);
    WatchWindowManagerState([](WId Id) {
        if (TKDockForm* form = FormOfNativeWindow(Id))
            QTimer::singleShot(0, form, [form] { form->KeepFullScreenState(); });
    });
    WatchWindowManagerPlacement([](WId Id, QRect Native) {
        if (TKDockForm* form = FormOfNativeWindow(Id)) form->WindowManagerPlaced(Native);
    });
}

// The form whose window is the native window Id (null: none of the program's forms).
TKDockForm* TKDockForm::FormOfNativeWindow(WId Id) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* form = dynamic_cast<TKDockForm*>(window);
        const QWindow* handle = form ? form->windowHandle() : nullptr;
        if (handle && handle->handle() && handle->winId() == Id) return form;
    }
    return nullptr;
}

TKDockForm::~TKDockForm() {
    // What pops up for the window goes with it (it would call into it).
    DropPopupsOf(this);
    if (SizeMoving) qApp->removeEventFilter(this);
    if (FDockDragging) releaseMouse();
    if (GDockFormHost) GDockFormHost->FormDestroying(this);
    if (GGlobals) GGlobals->RemoveDockForm(this);
    Undock();
    delete FDockOverlay;
}

void TKDockForm::DoCanResize(bool&) {}

Qt::WindowFlags TKDockForm::TopLevelFlags() const {
    // Editor windows are ordinary windows to the window manager. As tool
    // windows they were transients of the program's hidden main window, which
    // a window manager keeps above the program's other windows (a renderer
    // window lay under every patch window and could not be raised), and it
    // refuses full screen to them.
    //
    // Full screen is a state the window manager gives (no frame, over the
    // panels while the window has the focus), not flags: changing the flags
    // unmaps and maps the window again, and a full-screen request sent while
    // the window manager had not taken the new window yet was lost. Nor does
    // full screen keep the window above the others: a window the user brings
    // up (Ctrl+Tab, a click) comes over it.
    Qt::WindowFlags flags = Qt::Window;
    if (!FBorder) flags |= Qt::FramelessWindowHint;
    if (StayOnTop == 1) flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

void TKDockForm::ApplyWindowFlags(Qt::WindowFlags Flags) {
    // Changing the flags unmaps the window and maps it again. Compared whole
    // with the toolkit's (which adds hints of its own) they always differed,
    // and every change of mode did that, right after asking the window manager
    // to leave full screen: it drops a request for a window being unmapped,
    // and the window came back over the whole screen.
    if (SameChosenWindowFlags(windowFlags(), Flags)) return;
    const bool visible = isVisible();
    setWindowFlags(Flags);
    if (visible) show();
}

void TKDockForm::SetFullScreen(bool Value) {
    if (static_cast<bool>(FullScreen) == Value) return;
    // The window moves and covers the screen: what popped up for it stayed
    // where it was, behind the full-screen window or in front of it.
    DropPopupsOf(this);
    if (Value) FFullScreenAsked = true;
    FStateAsks = 0;
    // Entering and leaving full screen are no user size/move.
    FPlacing = true;
    if (Value) {
        FullScreen = 1;
        ShowFullScreenWhenMapped();
    } else {
        FullScreen = 0;
        FFullScreenPending = false;
        showNormal();
        update();
        if (parentWidget()) parentWidget()->setFocus();
    }
    FPlacing = false;
    FPlaced = geometry();
    // The toolkit sends nothing when its idea of the state already is the one
    // asked for, right or wrong: the window manager's own state is looked at.
    QTimer::singleShot(0, this, [this] { KeepFullScreenState(); });
}

void TKDockForm::KeepFullScreenState() {
    // Forms that never asked for full screen are left to the window manager
    // (its own full-screen command works on them); a full screen still waiting
    // for its window to be on the screen is asked for when it is.
    if (!FFullScreenAsked || !isWindow() || !isVisible() || FFullScreenPending) return;
    const bool wanted = FullScreen != 0;
    const std::optional<bool> managed = WindowManagerFullScreen(windowHandle());
    const bool now = managed ? *managed : static_cast<bool>(windowState() & Qt::WindowFullScreen);
    if (now == wanted) {
        FStateAsks = 0;
        return;
    }
    // Asks come only with a change of the window manager's state (or of the
    // form's), never from a timer, so one that refuses is not asked again; the
    // bound is for one that keeps undoing what it gave. It is no small one: a
    // window unmapped and mapped again while the window manager was busy saw
    // six changes or more before the window manager came to its request, and
    // with five asks spent on them the late full screen was never left.
    constexpr int KMaxStateAsks = 50;
    if (FStateAsks >= KMaxStateAsks) return;
    ++FStateAsks;
    if (AskWindowManagerFullScreen(windowHandle(), wanted)) return;
    // Without a window manager to ask directly, through the toolkit.
    FPlacing = true;
    if (wanted)
        showFullScreen();
    else
        showNormal();
    FPlacing = false;
}

void TKDockForm::ShowFullScreenWhenMapped() {
    // A form in a box covers the screen as a window of its own.
    if (!isWindow()) setWindowFlags(TopLevelFlags());
    if (!isVisible()) show();
    QWindow* window = isWindow() ? windowHandle() : nullptr;
    // The window manager answers a full-screen request only for a window it
    // has taken on: one shown a moment ago (a patch opened with its renderer
    // full screen) may not be on the screen yet, and the request got lost
    // under load. It goes out once the window is exposed.
    if (window && !window->isExposed()) {
        FFullScreenPending = true;
        window->installEventFilter(this);
        return;
    }
    FFullScreenPending = false;
    showFullScreen();
    raise();
    activateWindow();
}

void TKDockForm::SetBorder(bool Value) {
    FBorder = Value;
    if (isWindow()) ApplyWindowFlags(TopLevelFlags());
}

void TKDockForm::SetStayOnTop(std::int32_t Value) {
    if (Value != StayOnTop) {
        const std::int32_t old = StayOnTop;
        StayOnTop = Value;
        // Only 0 and 1 change whether the window is topmost.
        if ((Value == 0 || Value == 1) && isWindow() && (old == 1) != (Value == 1))
            ApplyWindowFlags(TopLevelFlags());
    }
    UpdateCaption();
}

// A title from a pin (a renderer's) may hold megabytes: the title bar, the
// tab and the window manager get its start.
void TKDockForm::SetCaption(const std::string& Text) {
    setWindowTitle(ShownPart(AnsiToQString(ShownBytes(Text))));
}

std::string TKDockForm::GetCaption() const { return QStringToAnsi(windowTitle()); }

void TKDockForm::UpdateCaption() {
    SetCaption(StayOnTop >= 1 ? "\xB0 " + BaseCaption : BaseCaption);
    NotifyDockListChanged();
}

void TKDockForm::NotifyDockListChanged() {
    if (!DockList) return;
    DockList->OnChange.Call(nullptr, "list");
    DockList->OnChange.Call(nullptr, "index");
}

void TKDockForm::GetTabCaption(std::string& Text) { Text = GetCaption(); }

void TKDockForm::DockListChanged(void*, const TKVariant& Value) {
    if (!DockList) return;
    const QSignalBlocker block(TabStrip);
    if (Value.AsString() == "list") {
        while (TabStrip->count() > 0) TabStrip->removeTab(0);
        for (std::int32_t i = 0; i < DockList->Count(); ++i) {
            std::string text;
            DockList->Get(i)->GetTabCaption(text);
            TabStrip->addTab(AnsiToQString(text));
        }
    } else if (Value.AsString() == "index") {
        TabStrip->setCurrentIndex(DockList->ActiveIndex);
    }
}

void TKDockForm::TabChange(int Index) {
    if (DockList) DockList->SetActiveIndex(Index);
}

void TKDockForm::SetTabHeight(std::int32_t Height) {
    FTabHeight = Height;
    TabStrip->setGeometry(0, 0, width(), Height);
    TabStrip->setVisible(Height > 0);
    LayoutClient();
}

std::int32_t TKDockForm::GetTabHeight() const { return FTabHeight; }

QRect TKDockForm::ClientRect() const { return QRect(0, FTabHeight, width(), std::max(0, height() - FTabHeight)); }

void TKDockForm::DockForm(TKDockForm* Other) {
    if (!DockList) (new TKDockFormList())->AddForm(this);
    DockList->AddForm(Other);
}

void TKDockForm::Undock() {
    if (DockList) DockList->RemoveForm(this);
}

TKDockForm* TKDockForm::HostForm() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* form = dynamic_cast<TKDockForm*>(w)) return form;
    return nullptr;
}

void TKDockForm::ShowForm() {
    if (parentWidget()) {
        if (TKDockForm* host = HostForm()) host->ShowForm();
        return;
    }
    if (DockList) {
        DockList->SetActiveIndex(DockList->IndexOf(this));
    } else {
        show();
        raise();
    }
    // The keys go where the user looks: Ctrl+Tab raised the chosen window
    // while typing still went to the one before.
    if (isVisible()) activateWindow();
}

void TKDockForm::DockToTwin() {
    if (DockList || !GGlobals) return;
    const QRect mine = geometry();
    for (std::int32_t i = 0; i < GGlobals->DockForms.Count(); ++i) {
        TKDockForm* other = GGlobals->DockForms.Get(i);
        if (other == this || !other->isVisible() || other->parentWidget()) continue;
        if (other->geometry() == mine) {
            other->DockForm(this);
            return;
        }
    }
}

void TKDockForm::SetBounds(std::int32_t Left, std::int32_t Top, std::int32_t Width, std::int32_t Height) {
    const QRect r(Left, Top, std::max(0, Width), std::max(0, Height));
    FPlaced = r;
    FPlacing = true;
    setGeometry(r);
    FPlacing = false;
}

// --- activation ---------------------------------------------------------------------

void TKDockForm::Activated() {
    QWidget* focus = focusWidget();
    if (focus && focus != this && dynamic_cast<TKDockForm*>(focus))
        if (QWidget* control = GetFocusControl()) control->setFocus();
    if (GGlobals) GGlobals->SetActiveDockForm(this);
    ClosePopupsOutside(this);
    AttachMainMenu();
    if (GDockFormHost) GDockFormHost->FormActivated(this);
}

void TKDockForm::AttachMainMenu() {
    if (GDockFormHost) GDockFormHost->AttachMainMenu(this);
}

void TKDockForm::Activate() {
    // Asking again for the window that is becoming active (its focus comes
    // from that) would start another activation, for ever while a modal
    // dialog keeps taking it back.
    if (isWindow() && !isActiveWindow()) activateWindow();
    // A form in a box is part of the patch view's window: it has no
    // activation of its own.
    if (!isWindow() || !isActiveWindow()) Activated();
}

void TKDockForm::changeEvent(QEvent* Event) {
    QWidget::changeEvent(Event);
    if (Event->type() == QEvent::ActivationChange && isWindow() && isActiveWindow()) Activated();
    // The window manager answers a state request when it gets to it: a late
    // answer (to a full-screen request, after the request to leave it) put the
    // window over the whole screen while its node was in a window, and every
    // later Alt+1 found the node where it was asked to be. The form's own
    // state is the one that holds.
    if (Event->type() == QEvent::WindowStateChange && isWindow()) {
        // Minimised, maximised or put in full screen (also by the window
        // manager's own command): what pops up for the window ends as on a
        // switch, from the loop (a change of state may come in the middle of
        // the program's own work).
        constexpr Qt::WindowStates moving = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
        if ((windowState() & moving) != (static_cast<QWindowStateChangeEvent*>(Event)->oldState() & moving))
            QTimer::singleShot(0, this, [this] { ClosePopupsOf(this); });
        QTimer::singleShot(0, this, [this] { KeepFullScreenState(); });
    }
}

// Each time the window is shown the window manager places it, and it may tell
// the window where much later: after the program's other windows were mapped,
// when nothing told its word from a user's move (an untouched patch then
// asked to be saved). Right behind the map request the window asks it where
// the window is. It takes requests in order, so its answer comes before any
// move of the window a user makes once it is on the screen (unless the
// program stalls between the two requests), and what it reports until that
// answer is its placement.
void TKDockForm::setVisible(bool Visible) {
    const bool wasShown = isWindow() && isVisible();
    // Hidden in the middle of whatever hides it (a node deleted, a patch
    // closing): the pop-ups go without writing into it. A user's hiding
    // ended them as a switch does before (TKComponentModeManager).
    if (!Visible) DropPopupsOf(this);
    QWidget::setVisible(Visible);
    if (!isWindow() || !Visible || wasShown || !isVisible()) {
        if (!Visible) FAwaitingPlace = false;
        return;
    }
    // The map request has gone out (the toolkit waits for the server after it).
    FAwaitingPlace = AskWindowManagerForPlace(windowHandle());
}

void TKDockForm::WindowManagerPlaced(const QRect& Native) {
    if (!FAwaitingPlace) return;
    FAwaitingPlace = false;
    if (SizeMoving || FullScreen || !windowHandle()) return;
    const qreal ratio = windowHandle()->devicePixelRatio() > 0 ? windowHandle()->devicePixelRatio() : 1.0;
    FPlaced = QRect(qRound(Native.x() / ratio), qRound(Native.y() / ratio), qRound(Native.width() / ratio),
                    qRound(Native.height() / ratio));
}

void TKDockForm::closeEvent(QCloseEvent* Event) {
    // A close that only hid the window left a modified patch running with no
    // window and no question: the host closes it as its Close command does.
    if (isWindow() && !GClosingAllWindows && GDockFormHost && GDockFormHost->CloseRequested(this)) {
        Event->ignore();
        return;
    }
    QWidget::closeEvent(Event);
}

// --- size and move ----------------------------------------------------------------------

void TKDockForm::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    TabStrip->setGeometry(0, 0, width(), FTabHeight);
    LayoutClient();
    UserGeometryChanged(true);
}

void TKDockForm::moveEvent(QMoveEvent* Event) {
    QWidget::moveEvent(Event);
    UserGeometryChanged(false);
}

void TKDockForm::UserGeometryChanged(bool Resized) {
    // Only windows the user can move; placements of our own (also when the
    // window system reports them later) are no user session.
    if (FPlacing || FInGeometryEvent || !isWindow() || !isVisible() || FullScreen) return;
    // The window manager's placement, taken for a user's move, was written
    // into the patch, which then asked to be saved and held a quit on a
    // question nobody had reason to expect.
    if (FAwaitingPlace || !UserCanPlace(this)) {
        if (!SizeMoving) FPlaced = geometry();
        return;
    }
    if (geometry() == FPlaced && !SizeMoving) return;
    if (Resized && SizeMoving == 0) {
        bool allow = true;
        DoCanResize(allow);
        if (!allow) {
            FInGeometryEvent = true;
            resize(FPlaced.size());
            FInGeometryEvent = false;
            return;
        }
    }
    if (!SizeMoving) EnterSizeMove();
    FQuietTimer->start();
    if (Resized) {
        if (!SavedCaption.empty()) ShowSizeInCaption();
    } else {
        ShowMovingCaption();
    }
}

void TKDockForm::EnterSizeMove() {
    SizeMoving = 1;
    SavedCaption = GetCaption();
    // A session ends with the next mouse release anywhere in the program.
    qApp->installEventFilter(this);
    ShowSizeInCaption();
}

void TKDockForm::ExitSizeMove() {
    FQuietTimer->stop();
    qApp->removeEventFilter(this);
    SetCaption(SavedCaption);
    SavedCaption.clear();
    FPlaced = geometry();
    if (DockList) {
        const QRect r = geometry();
        // A copy: a member's write-back may change the stack.
        std::vector<TKDockForm*> members(DockList->Items(), DockList->Items() + DockList->Count());
        for (TKDockForm* member : members) {
            if (member != this) member->SetBounds(r.left(), r.top(), r.width(), r.height());
            member->BoundsChanged();
        }
    } else {
        BoundsChanged();
    }
    SizeMoving = 0;
}

void TKDockForm::EndSizeMove() {
    if (SizeMoving) ExitSizeMove();
}

bool TKDockForm::eventFilter(QObject* Watched, QEvent* Event) {
    if (SizeMoving && Event->type() == QEvent::MouseButtonRelease) QTimer::singleShot(0, this, [this] { EndSizeMove(); });
    if (FFullScreenPending && Event->type() == QEvent::Expose && Watched == windowHandle())
        QTimer::singleShot(0, this, [this] {
            if (FFullScreenPending && FullScreen) ShowFullScreenWhenMapped();
        });
    return QWidget::eventFilter(Watched, Event);
}

void TKDockForm::ShowMovingCaption() {
    const QRect r = geometry();
    std::string text = Format("l:%d   t:%d   r:%d   b:%d", r.left(), r.top(), r.left() + r.width(),
                              r.top() + r.height());
    if (GetMonitorList().MonitorCount() >= 2) {
        const std::int32_t index = MonitorIndexAt(r.center().x(), r.center().y());
        const TKPixelRect m = GetMonitorList().Monitor(index).Rect;
        text += Format("            monitor:%d   l:%d   t:%d   w:%d   h:%d", index, m.Left, m.Top, m.Width, m.Height);
    }
    SetCaption(text);
}

std::string TKDockForm::SizeCaptionText(std::int32_t W, std::int32_t H) {
    const std::int32_t h = std::max(1, H);
    const std::int32_t w = W;
    const std::int32_t g = std::max(1, std::gcd(w, h));
    const double r = static_cast<double>(w) / h;
    constexpr double KWeights[9] = {5.0, 4.0, 4.0, 0.5, 0.5, 0.1, 0.1, 0.1, 3.0};
    double best = 1.0;
    std::int32_t bestQ = 0;
    std::int64_t bestP = 0;
    for (std::int32_t q = 9; q >= 1; --q) {
        const double p = RoundToEvenDouble(q * r);
        const double f = p / (q * r);
        const double e = std::min(std::fabs(f - 1), std::fabs(1 / f - 1));
        const double score = e / KWeights[q - 1];
        if (score <= best) {
            best = score;
            bestQ = q;
            bestP = static_cast<std::int64_t>(p);
        }
    }
    std::int64_t p = 0, q = 0;
    if (bestQ != 0 && (bestP <= 100 || KWeights[bestQ - 1] >= 4.0)) {
        const std::int64_t d = std::max<std::int64_t>(1, std::gcd(bestP, std::int64_t{bestQ}));
        p = bestP / d;
        q = bestQ / d;
    } else {
        p = w / g;
        q = h / g;
    }
    std::string text = "cw:" + PadSpaces(std::to_string(w), 4, 2, true) + "  ch:" +
                       PadSpaces(std::to_string(h), 4, 2, true);
    if (p * g == w)
        text += "        ";
    else if (static_cast<double>(p) >= q * r)
        text += "      <";
    else
        text += "      >";
    text += PadSpaces(std::to_string(p) + ":" + std::to_string(q), 4, 2, true);
    const double d = r * 100 - RoundToEvenDouble(r * 100);
    if (std::fabs(d) < 0.000001)
        text += "        ";
    else if (d > 0)
        text += "      >";
    else
        text += "      <";
    text += "1:" + Format("%.2f", r);
    return text;
}

void TKDockForm::ShowSizeInCaption() { SetCaption(SizeCaptionText(width(), height() - FTabHeight)); }

// --- docking by dragging ----------------------------------------------------------------------

void TKDockForm::DoMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers, QPoint Global) {
    if (Button != Qt::LeftButton || !(Modifiers & Qt::AltModifier) || parentWidget() || FullScreen) return;
    if (DockList) DockList->GroupMove = (Modifiers & Qt::ShiftModifier) ? 1 : 0;
    FDockDragging = true;
    FDragOffset = Global - geometry().topLeft();
    FDockTarget = nullptr;
    grabMouse();
}

TKDockForm* TKDockForm::DockTargetAt(QPoint Global) const {
    if (!GGlobals) return nullptr;
    // The last created form wins where windows overlap.
    for (std::int32_t i = GGlobals->DockForms.Count() - 1; i >= 0; --i) {
        TKDockForm* form = GGlobals->DockForms.Get(i);
        if (form == this || !form->isVisible() || form->parentWidget()) continue;
        if (DockList && DockList->IndexOf(form) >= 0) continue;
        if (form->geometry().contains(Global)) return form;
    }
    return nullptr;
}

void TKDockForm::DoDockOver(TKDockForm* Source, std::int32_t, std::int32_t, bool& Accept) {
    Accept = Source != nullptr;
}

QRect TKDockForm::DockOverRect() const {
    if (!FDockOverlay || !FDockOverlay->isVisible()) return {};
    return FDockOverlay->geometry();
}

void TKDockForm::DockDragMove(QPoint Global) {
    if (!FDockDragging) return;
    FDockTarget = nullptr;
    TKDockForm* target = DockTargetAt(Global);
    if (target) {
        bool accept = false;
        const QPoint local = Global - target->geometry().topLeft();
        target->DoDockOver(this, local.x(), local.y(), accept);
        if (accept) FDockTarget = target;
    }
    if (!FDockTarget) {
        if (FDockOverlay) FDockOverlay->hide();
        return;
    }
    // The middle of the target's client area, a fifth in from every side.
    const std::int32_t cw = FDockTarget->width(), ch = FDockTarget->height();
    const QPoint origin = FDockTarget->geometry().topLeft();
    const QRect drop(origin + QPoint(cw / 5, ch / 5), origin + QPoint(cw / 5 * 4, ch / 5 * 4));
    if (!FDockOverlay) FDockOverlay = new QRubberBand(QRubberBand::Rectangle);
    FDockOverlay->setGeometry(drop.normalized());
    FDockOverlay->show();
    FDockOverlay->raise();
}

void TKDockForm::DockDragEnd(QPoint Global) {
    if (!FDockDragging) return;
    DockDragMove(Global);
    FDockDragging = false;
    releaseMouse();
    if (FDockOverlay) FDockOverlay->hide();
    TKDockForm* target = FDockTarget;
    FDockTarget = nullptr;
    if (target) {
        target->DockClient(this);
    } else {
        // Dropped on no dock form: the form (or, with a group move, its stack)
        // goes where it was dropped.
        const QPoint topLeft = Global - FDragOffset;
        if (DockList && DockList->GroupMove) {
            for (std::int32_t i = 0; i < DockList->Count(); ++i)
                DockList->Get(i)->SetBounds(topLeft.x(), topLeft.y(), width(), height());
        } else {
            SetBounds(topLeft.x(), topLeft.y(), width(), height());
        }
    }
    DoEndDock(target);
}

void TKDockForm::DoEndDock(TKDockForm* Target) {
    if (!Target && DockList && !DockList->GroupMove) Undock();
    if (DockList) DockList->GroupMove = 0;
}

void TKDockForm::DockClient(TKDockForm* Dropped) {
    if (!Dropped || Dropped == this) return;
    TKDockFormList* old = Dropped->DockList;
    if (!old) {
        DockForm(Dropped);
    } else if (old->GroupMove) {
        std::vector<TKDockForm*> members(old->Items(), old->Items() + old->Count());
        for (TKDockForm* member : members) {
            TKDockFormList::SetDockFormList(member, nullptr);
            old->Extract(member);
            DockForm(member);
        }
        delete old;
    } else {
        old->RemoveForm(Dropped);
        DockForm(Dropped);
    }
}

void TKDockForm::mousePressEvent(QMouseEvent* Event) {
    DoMouseDown(Event->button(), Event->modifiers(), Event->globalPosition().toPoint());
    QWidget::mousePressEvent(Event);
}

void TKDockForm::mouseMoveEvent(QMouseEvent* Event) {
    if (FDockDragging) DockDragMove(Event->globalPosition().toPoint());
    QWidget::mouseMoveEvent(Event);
}

void TKDockForm::mouseReleaseEvent(QMouseEvent* Event) {
    if (FDockDragging && Event->button() == Qt::LeftButton) DockDragEnd(Event->globalPosition().toPoint());
    QWidget::mouseReleaseEvent(Event);
}

// --- dropped files ---------------------------------------------------------------------

void TKDockForm::dragEnterEvent(QDragEnterEvent* Event) {
    if (Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

void TKDockForm::dropEvent(QDropEvent* Event) {
    const bool ctrl = QGuiApplication::keyboardModifiers() & Qt::ControlModifier;
    const QPoint point = Event->position().toPoint();
    for (const QUrl& url : Event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        // The program holds file names as the file dialog gives them (code
        // page text with character references, as patches store them): the
        // file system's own bytes made "Größe.znp" a file nobody could find.
        const std::string file = QStringToAnsi(url.toLocalFile());
        if (GDockFormHost) GDockFormHost->OpenFile(file, ctrl ? nullptr : this, point);
    }
    Event->acceptProposedAction();
}

}  // namespace zarn
