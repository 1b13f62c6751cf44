#include "editor/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <exception>

#include "core/network/NetworkSystem.h"
#include "core/node/Globals.h"
#include "core/patch/Clipboard.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchFactory.h"
#include "core/patch/Undo.h"
#include "core/runtime/KeepAnswering.h"
#include "core/runtime/MainLoop.h"
#include "editor/Component.h"
#include "editor/QtText.h"
#include "editor/ScrollingMenu.h"
#include "editor/ViewPatch.h"
#include "editor/dialogs/WindowListForm.h"
#include "platform/ui/FlowCoords.h"
#include "platform/ui/PopupOwner.h"
#include "platform/ui/ProgramFonts.h"
#include "utils/ScreenInfo.h"

namespace zarn {

TKMainMenuFrame* GMainMenuFrame = nullptr;

std::function<void(const QString&, const QString&)> TKMainMenuFrame::ShowError = [](const QString& Title,
                                                                                    const QString& Text) {
    QMessageBox::warning(nullptr, Title, Text);
};

TKViewPatch* ActivePatchView() {
    return GGlobals ? dynamic_cast<TKViewPatch*>(GGlobals->ActivePatchWindow) : nullptr;
}

std::vector<TKViewNode*> SelectedViewNodes(TKViewPatch* View) {
    std::vector<TKViewNode*> result;
    if (!View || View->Locked) return result;
    for (KFlowBox* box : View->AddFlow->Model().SelectedBoxes())
        if (TKViewPatch::IsNodeBox(box))
            if (TKViewNode* node = View->ViewNodeOfBox(box)) result.push_back(node);
    return result;
}

namespace {

using TKRun = void (*)(TKMainMenuFrame&);

// cfTakesFields: the command writes patches or asks about them (a save, a
// quit, a close of all): what an open typing field holds is taken first, as
// closing the field would, so that the file and every question see it.
enum : std::uint8_t { cfKeepPopup = 1, cfDisabled = 2, cfTakesFields = 4 };

struct TKCommand {
    const char* Name;
    const char* Category;
    const char* Caption;
    const char* Shortcut;
    TKRun Run;
    std::uint8_t Flags = 0;
};


// A view command followed by handing its pending action over.
template <typename F>
void OnView(F Command) {
    TKViewPatch* view = ActivePatchView();
    if (!view) return;
    Command(*view);
    view->FlushPendingAction();
}

bool ActiveViewIsActiveWindow() {
    TKViewPatch* view = ActivePatchView();
    return view && GGlobals->ActiveDockForm == view;
}

std::vector<std::int32_t> SelectedIds(TKViewPatch* View) {
    std::vector<std::int32_t> ids;
    for (TKViewNode* node : SelectedViewNodes(View)) ids.push_back(node->Node->NodeId);
    return ids;
}

// The view's cached selection follows the canvas's.
void SelectionChanged(TKViewPatch* View) {
    View->SelectedNodes = View->AddFlow->Model().SelectedBoxes();
    View->SelectedLinks = View->AddFlow->Model().SelectedLinks();
    View->NotifyInspector = true;
    View->RepaintNodes();
    View->UpdateLinkStyles();
}

// The focused text edit box (an in-place editor or a memo), or null.
QWidget* FocusedTextEditor() {
    QWidget* focus = QApplication::focusWidget();
    // An editor the user cannot see takes no command: the keys are meant for
    // the window (the patch view's hidden name memo once took Delete).
    if (!focus || !focus->isVisible()) return nullptr;
    if (auto* line = qobject_cast<QLineEdit*>(focus)) return line->isReadOnly() ? nullptr : line;
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return plain->isReadOnly() ? nullptr : plain;
    if (auto* rich = qobject_cast<QTextEdit*>(focus)) return rich->isReadOnly() ? nullptr : rich;
    return nullptr;
}

// Runs Slot of the text editor Editor ("undo", "copy", ...).
void TextCommand(QWidget* Editor, const char* Slot) { QMetaObject::invokeMethod(Editor, Slot); }

void SendKey(QWidget* Editor, int Key) {
    QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier);
    QApplication::sendEvent(Editor, &press);
    QKeyEvent release(QEvent::KeyRelease, Key, Qt::NoModifier);
    QApplication::sendEvent(Editor, &release);
}

TKComponent* ActiveComponent() {
    return GGlobals ? dynamic_cast<TKComponent*>(GGlobals->ActiveDockForm) : nullptr;
}

void Undo(TKMainMenuFrame& M);
void Redo(TKMainMenuFrame&) {
    if (TKViewPatch* view = ActivePatchView()) RedoPatchClass(view->Patch->PatchClass, 0);
}
void Cut(TKMainMenuFrame& M);
void DeleteCommand(TKMainMenuFrame& M, int Key);

// clang-format off
const TKCommand KCommands[] = {
    {"Undo", "Edit", "Undo", "Ctrl+Z", &Undo},
    {"Redo", "Edit", "Redo", "Ctrl+Shift+Z", &Redo},
    {"Cut", "Edit", "Cut", "Ctrl+X", &Cut},
    {"Copy", "Edit", "Copy", "Ctrl+C", [](TKMainMenuFrame& M) { M.Copy(); }},
    {"Paste", "Edit", "Paste", "Ctrl+V", [](TKMainMenuFrame& M) { M.Paste(); }},
    {"PasteValues", "Edit", "Paste modified values", "Ctrl+Shift+V", [](TKMainMenuFrame&) {
         if (!ActiveViewIsActiveWindow()) return;
         TKViewPatch* view = ActivePatchView();
         const std::vector<std::int32_t> ids = SelectedIds(view);
         PasteValues(view->Patch->PatchClass, ids, false);
     }},
    {"Duplicate", "Edit", "Duplicate", "Ctrl+D", [](TKMainMenuFrame& M) { M.Duplicate(); }},
    {"SelectAll", "Edit", "Select All", "Ctrl+A", [](TKMainMenuFrame& M) { M.SelectAll(); }},
    {"Deselect", "Edit", "Deselect", "Ctrl+Shift+A", [](TKMainMenuFrame& M) { M.Deselect(); }},
    {"Delete", "Edit", "Delete", "Delete", [](TKMainMenuFrame& M) { DeleteCommand(M, Qt::Key_Delete); }},
    {"BackSpace", "Edit", "BackSpace", "Backspace", [](TKMainMenuFrame& M) { DeleteCommand(M, Qt::Key_Backspace); }},
    {"Align", "Edit", "Align", "Ctrl+L", [](TKMainMenuFrame&) { OnView([](TKViewPatch& V) { V.AlignSelection(); }); }},
    {"LinkType", "Edit", "Alter Link Type", "Ctrl+Y", [](TKMainMenuFrame&) { OnView([](TKViewPatch& V) { V.CycleLinkStyle(); }); }},
    {"HideOnLock", "Edit", "Toggle hide on lock", "Ctrl+H", [](TKMainMenuFrame&) { OnView([](TKViewPatch& V) { V.ToggleHideOnLock(); }); }},
    {"Boygroup", "Edit", "Boygroup", "Ctrl+B", [](TKMainMenuFrame& M) { M.Boygroup(); }},
    {"Subpatch", "Edit", "Subpatch", "Alt+P", nullptr, cfDisabled | cfKeepPopup},
    {"Shake", "Edit", "Shake", "Alt+K", nullptr, cfDisabled},
    {"ScrollInView", "Edit", "ScrollInView", "", [](TKMainMenuFrame&) {
         if (TKViewPatch* view = ActivePatchView()) view->ScrollSelectionIntoView();
     }},
    {"MakeRelativePath", "Edit", "Make Relative", "Shift+Alt+P", [](TKMainMenuFrame& M) { M.MakeRelative(); }},
    {"Debug", "Edit", "Debug", "Ctrl+Shift+F9", [](TKMainMenuFrame& M) { M.DebugSelection(); }},
    {"Open", "Patch", "Open", "Ctrl+O", [](TKMainMenuFrame& M) { M.OpenFiles(false); }},
    {"Open2", "Patch", "Open2", "Ctrl+Q", [](TKMainMenuFrame& M) { M.OpenFiles(false); }},
    {"OpenInPatch", "Patch", "OpenInPatch", "Ctrl+Shift+O", [](TKMainMenuFrame& M) { M.OpenFiles(true); }},
    {"OpenInPatch2", "Patch", "OpenInPatch2", "Ctrl+Shift+Q", [](TKMainMenuFrame& M) { M.OpenFiles(true); }},
    {"Save", "Patch", "Save", "Ctrl+S", [](TKMainMenuFrame& M) { M.SaveActiveWindow(false); }, cfTakesFields},
    {"SaveAs", "Patch", "Save As...", "Ctrl+Shift+S", [](TKMainMenuFrame& M) { M.SaveActiveWindow(true); }, cfTakesFields},
    {"SaveAll", "Patch", "Save all", "Alt+S", [](TKMainMenuFrame& M) { M.SaveAll(); }, cfTakesFields},
    {"RevertToSaved", "Patch", "Revert to saved", "Ctrl+R", [](TKMainMenuFrame& M) { M.RevertToSaved(); }},
    {"Lock", "Patch", "Lock ON | OFF", "Ctrl+E", [](TKMainMenuFrame&) { OnView([](TKViewPatch& V) { V.ToggleLock(); }); }},
    {"ZoomIn", "Patch", "ZoomIn", "Ctrl+9", [](TKMainMenuFrame&) { if (TKViewPatch* v = ActivePatchView()) v->Zoom(true); }},
    {"ZoomOut", "Patch", "ZoomOut", "Ctrl+0", [](TKMainMenuFrame&) { if (TKViewPatch* v = ActivePatchView()) v->Zoom(false); }},
    {"Lighten", "Patch", "Lighten", "Ctrl+6", [](TKMainMenuFrame&) { OnView([](TKViewPatch& V) { V.StepBackgroundGrey(true); }); }, cfKeepPopup},
    {"Darken", "Patch", "Darken", "Ctrl+7", [](TKMainMenuFrame&) { OnView([](TKViewPatch& V) { V.StepBackgroundGrey(false); }); }, cfKeepPopup},
    {"SetAsRoot", "Patch", "Set as Root", "Alt+T", [](TKMainMenuFrame& M) { M.SetAsRoot(); }, cfTakesFields},
    {"SnapShotAsVectors", "Patch", "SnapShotAsVectors", "Ctrl+Alt+2", [](TKMainMenuFrame& M) { M.SaveVectorSnapshot(true); }, cfKeepPopup},
    {"SnapShotAsVectorsAsk", "Patch", "SnapShotAsVectorsAsk", "Ctrl+Shift+Alt+2", [](TKMainMenuFrame& M) { M.SaveVectorSnapshot(false); }, cfKeepPopup},
    {"Patch", "Main", "Patch", "Ctrl+P", [](TKMainMenuFrame& M) { M.NewPatchCommand(true); }},
    {"Patch2", "Main", "Patch2", "Ctrl+N", [](TKMainMenuFrame& M) { M.NewPatchCommand(true); }},
    {"PatchInPatch", "Main", "PatchInPatch", "Ctrl+Shift+P", [](TKMainMenuFrame& M) { M.NewPatchCommand(false); }},
    {"PatchInPatch2", "Main", "PatchInPatch2", "Ctrl+Shift+N", [](TKMainMenuFrame& M) { M.NewPatchCommand(false); }},
    {"Inspector", "Main", "Inspector", "Ctrl+I", [](TKMainMenuFrame& M) { M.NewInspector(); }},
    {"Help", "Main", "Help", "F1", [](TKMainMenuFrame& M) { M.Help(); }},
    {"OnlineHelp", "Main", "Online Help", "Alt+F1", [](TKMainMenuFrame& M) { M.OnlineHelp(); }},
    {"FanClub", "Main", "Fanclub", "Ctrl+F1", [](TKMainMenuFrame& M) { M.OpenHelpPatch("Fanclub.znp"); }},
    {"About", "Main", "About", "", [](TKMainMenuFrame& M) { M.OpenHelpPatch("About (ZARN) help.znp"); }},
    {"DeleteArgs", "Main", "Delete Args.txt", "", [](TKMainMenuFrame& M) { M.DeleteArgs(); }},
    {"ShowRoot1", "Main", "Show Root", "Alt+R", [](TKMainMenuFrame& M) { M.ShowRoot(); }},
    {"ToggleUpdateView", "Main", "UpdateView ON | OFF", "Ctrl+U", [](TKMainMenuFrame&) {
         if (GMainloop) GMainloop->UpdateViews = GMainloop->UpdateViews ? 0 : 1;
     }},
    {"Minimize", "Main", "Minimize", "", [](TKMainMenuFrame&) {
         for (QWidget* window : QApplication::topLevelWidgets())
             if (window->isVisible() && dynamic_cast<TKDockForm*>(window)) window->showMinimized();
     }},
    {"CreateStandalone", "Main", "Create Standalone", "", nullptr, cfDisabled},
    {"Quit", "Main", "Quit", "Alt+F4", [](TKMainMenuFrame& M) { M.QuitExecute(); }, cfTakesFields},
    {"RescanForExternals", "Main", "Rescan for Externals", "Alt+E", [](TKMainMenuFrame&) {
         if (GGlobals) GGlobals->RescanExternals();
     }},
    {"ToggleDebug", "Main", "Debug ON | OFF", "Ctrl+F9", [](TKMainMenuFrame&) {
         if (GPatchFactory && GPatchFactory->SuperRoot) GPatchFactory->SuperRoot->SetDebug(!GPatchFactory->SuperRoot->Debug);
     }},
    {"SetNodeHidden", "Window", "SetNodeHidden", "Alt+3", [](TKMainMenuFrame& M) { M.SetSelectionComponentMode(cmHidden); }},
    {"SetNodeInABox", "Window", "SetNodeInABox", "Alt+2", [](TKMainMenuFrame& M) { M.SetSelectionComponentMode(cmInABox); }},
    {"SetNodeInAWindow", "Window", "Windowed", "Alt+1", [](TKMainMenuFrame& M) { M.SetSelectionComponentMode(cmInAWindow); }},
    {"SetNodeFullScreen", "Window", "SetNodeFullScreen", "Alt+Return", [](TKMainMenuFrame& M) { M.SetSelectionComponentMode(cmFullScreen); }},
    {"SetNodeFullScreen2", "Window", "SetNodeFullScreen2", "Ctrl+Alt+Return", [](TKMainMenuFrame& M) { M.SetSelectionComponentMode(cmFullScreen); }},
    {"Snapshot", "Window", "Snapshot", "Ctrl+1", [](TKMainMenuFrame& M) { std::string f; M.TakeSnapshot(false, true, f); }},
    {"SnapshotClient", "Window", "Snapshot Client", "Ctrl+2", [](TKMainMenuFrame& M) { std::string f; M.TakeSnapshot(true, true, f); }},
    {"SnapshotAsk", "Window", "SnapshotAsk", "Ctrl+Shift+1", [](TKMainMenuFrame& M) { std::string f; M.TakeSnapshot(false, false, f); }, cfKeepPopup},
    {"SnapshotClientAsk", "Window", "SnapshotClientAsk", "Ctrl+Shift+2", [](TKMainMenuFrame& M) { std::string f; M.TakeSnapshot(true, false, f); }, cfKeepPopup},
    {"SnapshotClientToWiki", "Window", "Snapshot to Wiki", "Ctrl+3", [](TKMainMenuFrame& M) { M.SnapshotToWiki(); }},
    {"ToggleShape", "Window", "Toggle Shape", "Ctrl+8", [](TKMainMenuFrame&) {
         if (GGlobals && GGlobals->ActiveDockForm) GGlobals->ActiveDockForm->ToggleBorder();
     }},
    {"Close", "Window", "Close", "Ctrl+W", [](TKMainMenuFrame& M) { M.Close(); }},
    {"CloseAll", "Window", "Close all", "Ctrl+Shift+W", [](TKMainMenuFrame& M) { M.CloseAll(); }, cfTakesFields},
    {"TabWindows", "Window", "TabWindows", "Ctrl+Tab", [](TKMainMenuFrame& M) { if (M.WindowList) M.WindowList->SelectNext(); }},
    {"TabWindows2", "Window", "TabWindows2", "Ctrl+Shift+Tab", [](TKMainMenuFrame& M) { if (M.WindowList) M.WindowList->SelectPrevious(); }},
    {"AlwaysOnTop", "Window", "AlwaysOnTop", "Ctrl+T", [](TKMainMenuFrame&) {
         if (TKComponent* component = ActiveComponent()) component->ToggleStayOnTop();
     }, cfKeepPopup},
};
// clang-format on

// The items of the four menus: an action name and the caption shown there
// (null: the action's own); a null name is a separator. "Snapshot to Wiki"
// of the Window menu only shows its shortcut.
struct TKMenuItem {
    const char* Action;
    const char* Caption = nullptr;
};
const std::vector<TKMenuItem> KMenus[4] = {
    {{"Open"}, {"OpenInPatch", "Open in Patch"}, {"Save"}, {"SaveAs"}, {"RevertToSaved"}, {"SaveAll"}, {nullptr},
     {"Lock"}, {"SetAsRoot"}},
    {{"Undo"}, {"Redo"}, {nullptr}, {"Cut"}, {"Copy"}, {"Paste"}, {"PasteValues"}, {"Duplicate"}, {nullptr},
     {"Align"}, {"SelectAll"}, {"Deselect"}, {nullptr}, {"Boygroup"}, {"HideOnLock", "Hide on Lock ON|OFF"},
     {"Debug", "Debug ON | OFF"}, {"LinkType", "Alter linktype"}, {"MakeRelativePath", "Make Path relative"}},
    {{"Patch", "New Patch"}, {"Inspector", "New Inspector"}, {"Help"}, {"OnlineHelp"}, {"FanClub"}, {"About"},
     {"ShowRoot1"}, {"DeleteArgs"}, {"RescanForExternals"}, {nullptr}, {"ToggleUpdateView"}, {"Minimize"},
     {"SaveAll"}, {"Quit"}},
    {{"Snapshot"}, {"SnapshotClient"}, {"", "Snapshot to Wiki"}, {nullptr}, {"SetNodeInAWindow"},
     {"SetNodeInABox", "In a Box"}, {"SetNodeHidden", "Hide"}, {"SetNodeFullScreen", "FullScreen"}, {nullptr},
     {"AlwaysOnTop"}, {"Close"}, {"CloseAll"}},
};
const char* const KMenuTitles[4] = {"Patch", "Edit", "Main", "Window"};

void Undo(TKMainMenuFrame&) {
    if (QWidget* editor = FocusedTextEditor()) return TextCommand(editor, "undo");
    if (TKViewPatch* view = ActivePatchView()) UndoPatchClass(view->Patch->PatchClass, 0);
}

}  // namespace

// --- TKMenuWindow ----------------------------------------------------------------------------

namespace {

// A menu item row that runs its command when clicked.
class TKMenuRow : public TKMenuItemFrame {
public:
    TKMenuRow(const QString& Caption, const QString& Keys, QWidget* Parent, std::function<void()> Run)
        : TKMenuItemFrame(Caption, Keys, Parent), FRun(std::move(Run)) {
        Shortcut->setFixedWidth(Shortcut->fontMetrics().horizontalAdvance(Keys) + 2);
        Name->setMinimumWidth(Name->fontMetrics().horizontalAdvance(Caption) + 2);
    }
    int TextWidth() const { return Name->minimumWidth() + Shortcut->width(); }
    // Disabled rows show grey text and no hover.
    void SetRowEnabled(bool Enabled) {
        setEnabled(Enabled);
        for (QLabel* label : {Name, Shortcut}) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
            label->setPalette(palette);
        }
    }

protected:
    void enterEvent(QEnterEvent* Event) override {
        if (isEnabled()) TKMenuItemFrame::enterEvent(Event);
    }
    void mousePressEvent(QMouseEvent* Event) override {
        if (Event->button() == Qt::LeftButton && isEnabled() && FRun) FRun();
    }

private:
    std::function<void()> FRun;
};

}  // namespace

TKMenuWindow::TKMenuWindow(const QString& Title, bool TitleAtTop) : FTitleAtTop(TitleAtTop) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    FPanel = new QFrame(this);
    FPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    FPanel->setLineWidth(1);
    FPanel->setAutoFillBackground(true);
    TitlePanel = new QLabel(Title, FPanel);
    QFont small = ProgramFont(QStringLiteral("Small Fonts"));
    small.setPixelSize(9);
    TitlePanel->setFont(small);
    TitlePanel->setAutoFillBackground(true);
    QPalette grey = TitlePanel->palette();
    grey.setColor(QPalette::Window, QColor(0xA0, 0xA0, 0xA0));
    TitlePanel->setPalette(grey);
    TitlePanel->setFixedHeight(15);
    TitlePanel->setContentsMargins(4, 0, 0, 0);
}

void TKMenuWindow::AddRow(const QString& Caption, const QString& Shortcut, bool Checked, bool Enabled,
                          std::function<void()> Run) {
    const QString keys = Shortcut.isEmpty() ? QString() : Shortcut + QStringLiteral("    ");
    auto* row = new TKMenuRow(Caption, keys, FPanel, std::move(Run));
    row->setObjectName(QStringLiteral("Item%1").arg(Rows.size()));
    if (Checked) {
        auto* mark = new QLabel(QStringLiteral("X"), row->Panel1);
        mark->setFont(row->Name->font());
    }
    row->SetRowEnabled(Enabled);
    FWidest = std::max(FWidest, row->TextWidth());
    Rows.push_back(row);
}

void TKMenuWindow::AddSeparator() {
    auto* row = new TKSeperatorFrame(FPanel);
    row->setObjectName(QStringLiteral("Item%1").arg(Rows.size()));
    row->setFixedHeight(2);
    Rows.push_back(row);
}

void TKMenuWindow::Finish() {
    int rowsHeight = 0;
    for (QWidget* row : Rows) rowsHeight += row->height();
    const int width = FWidest + 50;
    const int height = rowsHeight + 17;
    resize(width, height);
    FPanel->setGeometry(0, 0, width, height);
    int y = 1;
    if (FTitleAtTop) {
        TitlePanel->setGeometry(1, y, width - 2, 15);
        y += 15;
    }
    for (QWidget* row : Rows) {
        row->setGeometry(1, y, width - 2, row->height());
        y += row->height();
    }
    if (!FTitleAtTop) TitlePanel->setGeometry(1, y, width - 2, 15);
}

// --- TKMainMenuFrame -------------------------------------------------------------------------

TKMainMenuFrame::TKMainMenuFrame(QWidget* Owner) : QWidget(Owner) {
    hide();
    AddActions();
    SetShortcutControl(this);
    ViewMenuCommands().Duplicate = [this](TKViewPatch* View) { DuplicateIn(View); };
    ViewMenuCommands().ClearDuplicating = [this] { Duplicating = 0; };
    FPatchUI = std::make_unique<TKEditorPatchUI>(this);
    if (!GMainMenuFrame) GMainMenuFrame = this;
}

TKMainMenuFrame::~TKMainMenuFrame() {
    if (GetShortcutControl() == this) SetShortcutControl(nullptr);
    ViewMenuCommands() = TKViewMenuCommands();
    FPatchUI.reset();
    for (TKMenuWindow*& window : MenuWindows) {
        delete window;
        window = nullptr;
    }
    delete WindowList;
    if (GMainMenuFrame == this) GMainMenuFrame = nullptr;
}

void TKMainMenuFrame::AddActions() {
    for (std::size_t i = 0; i < std::size(KCommands); ++i) {
        const TKCommand& c = KCommands[i];
        auto* action = new QAction(QString::fromLatin1(c.Caption), this);
        action->setObjectName(QString::fromLatin1(c.Name));
        action->setProperty("category", QString::fromLatin1(c.Category));
        if (*c.Shortcut) action->setShortcut(QKeySequence(QString::fromLatin1(c.Shortcut)));
        action->setShortcutContext(Qt::WindowShortcut);
        action->setEnabled(!(c.Flags & cfDisabled));
        QObject::connect(action, &QAction::triggered, this, [this, i] { Execute(i); });
        FActions.push_back(action);
    }
    addActions(QList<QAction*>(FActions.begin(), FActions.end()));
}

namespace {

// What every open typing field holds is taken, as closing the field would:
// the fields of the pop-ups and in-place editors, and a name or comment
// being typed on a canvas (a close of its window or a switch leaves that one
// open: it ends when it is left).
void TakeOpenFields() {
    CloseAllPopups();
    if (!GGlobals) return;
    std::vector<QPointer<TKViewPatch>> views;
    for (std::int32_t i = 0; i < GGlobals->PatchWindows.Count(); ++i)
        if (auto* view = dynamic_cast<TKViewPatch*>(GGlobals->PatchWindows.Get(i))) views.emplace_back(view);
    for (const QPointer<TKViewPatch>& view : views)
        if (view && view->NameMemoVisible()) view->CommitNameMemo();
}

}  // namespace

void TKMainMenuFrame::Execute(std::size_t Index) {
    const TKCommand& c = KCommands[Index];
    if (!(c.Flags & cfKeepPopup)) ClosePopup();
    if (c.Flags & cfTakesFields) TakeOpenFields();
    if (!c.Run) return;
    // Failures end the command and are logged; they never reach Qt's event dispatch.
    try {
        c.Run(*this);
    } catch (const std::exception& e) {
        if (GApplication) GApplication->AppException(this, "TKMainMenuFrame", e);
    }
}

QAction* TKMainMenuFrame::Action(std::string_view Name) const {
    for (QAction* action : FActions)
        if (action->objectName() == QLatin1String(Name.data(), static_cast<qsizetype>(Name.size()))) return action;
    return nullptr;
}

bool TKMainMenuFrame::RunAction(std::string_view Name) {
    for (std::size_t i = 0; i < FActions.size(); ++i)
        if (FActions[i]->objectName() == QLatin1String(Name.data(), static_cast<qsizetype>(Name.size()))) {
            if (FActions[i]->isEnabled() || ShortcutSuspendCount > 0) Execute(i);
            return true;
        }
    return false;
}

void TKMainMenuFrame::AttachTo(TKDockForm* Form) {
    QWidget* target = Form ? static_cast<QWidget*>(Form) : this;
    QWidget* previous = FAttached ? static_cast<QWidget*>(FAttached) : this;
    if (target == previous) return;
    for (QAction* action : FActions) previous->removeAction(action);
    target->addActions(QList<QAction*>(FActions.begin(), FActions.end()));
    if (FAttached) QObject::disconnect(FAttached, &QObject::destroyed, this, nullptr);
    FAttached = Form;
    if (Form)
        QObject::connect(Form, &QObject::destroyed, this, [this] {
            FAttached = nullptr;
            addActions(QList<QAction*>(FActions.begin(), FActions.end()));
        });
}

void TKMainMenuFrame::SuspendShortcuts() {
    if (ShortcutSuspendCount++ > 0) return;
    FEnabledBeforeSuspension.clear();
    for (QAction* action : FActions) {
        FEnabledBeforeSuspension.push_back(action->isEnabled());
        action->setEnabled(false);
    }
}

void TKMainMenuFrame::ResumeShortcuts() {
    if (--ShortcutSuspendCount > 0) return;
    ShortcutSuspendCount = 0;
    for (std::size_t i = 0; i < FActions.size() && i < FEnabledBeforeSuspension.size(); ++i)
        FActions[i]->setEnabled(FEnabledBeforeSuspension[i]);
    FEnabledBeforeSuspension.clear();
}

// --- menus -----------------------------------------------------------------------------------

void TKMainMenuFrame::BuildMenus() {
    ShortcutSuspendCount = 0;
    if (!WindowList) {
        WindowList = new TKWindowListForm();
        if (!TKWindowListForm::CaptionOf)
            TKWindowListForm::CaptionOf = [](TKDockForm* Form) { return AnsiToQString(Form->GetCaption()); };
    }
    const bool server = GNetworkSystem && GNetworkSystem->IsServer();
    for (int m = 0; m < 4; ++m) {
        delete MenuWindows[m];
        auto* window = new TKMenuWindow(QString::fromLatin1(KMenuTitles[m]), m == 1 || m == 2);
        window->setObjectName(QString::fromLatin1(KMenuTitles[m]));
        for (const TKMenuItem& item : KMenus[m]) {
            if (!item.Action) {
                window->AddSeparator();
                continue;
            }
            QAction* action = *item.Action ? Action(item.Action) : Action("SnapshotClientToWiki");
            const QString caption = item.Caption ? QString::fromLatin1(item.Caption) : action->text();
            bool enabled = action->isEnabled() || ShortcutSuspendCount > 0;
            if (m == 1 && caption.compare(QStringLiteral("BoyGroup"), Qt::CaseInsensitive) == 0 && !server)
                enabled = false;
            std::function<void()> run;
            if (*item.Action) {
                const std::string name = item.Action;
                run = [this, name] { RunAction(name); };
            }
            window->AddRow(caption, action->shortcut().toString(QKeySequence::NativeText), action->isChecked(),
                           enabled, std::move(run));
        }
        window->Finish();
        MenuWindows[m] = window;
    }
}

bool TKMainMenuFrame::FrameOnPatchView() const {
    if (dynamic_cast<TKViewPatch*>(FAttached)) return true;
    if (FAttached && FAttached->DockList && FAttached->DockList->Count() > 0)
        return dynamic_cast<TKViewPatch*>(FAttached->DockList->Get(0)) != nullptr;
    return false;
}

void TKMainMenuFrame::PopupAt(QPoint P) {
    if (!MenuWindows[0]) BuildMenus();
    std::int32_t monitor = MonitorIndexAt(P.x(), P.y());
    const TKScreenRect r = GetMonitorRect(monitor);
    int w = 0, h = 0;
    for (TKMenuWindow* window : MenuWindows) {
        w = std::max(w, window->width());
        h = std::max(h, window->height());
    }
    // The windows lie 2 pixels off the point: the room for that gap is kept
    // on every side (the Edit window ended 2 pixels below the screen).
    const int x = std::max(std::min(P.x(), r.Right - w - 2), r.Left + w + 2);
    const int y = std::max(std::min(P.y(), r.Bottom - h - 2), r.Top + h + 2);
    TKMenuWindow* patch = MenuWindows[0];
    TKMenuWindow* edit = MenuWindows[1];
    TKMenuWindow* main = MenuWindows[2];
    TKMenuWindow* window = MenuWindows[3];
    patch->move(x + 2, y - patch->height() - 2);
    edit->move(x + 2, y + 2);
    main->move(x - main->width() - 2, y + 2);
    window->move(x - window->width() - 2, y - window->height() - 2);
    patch->show();
    main->show();
    window->show();
    edit->setVisible(FrameOnPatchView());
    for (TKMenuWindow* shown : MenuWindows) shown->raise();
    PopupShown = 1;
}

void TKMainMenuFrame::ClosePopup() {
    if (!PopupShown) return;
    for (TKMenuWindow* window : MenuWindows)
        if (window) window->hide();
    PopupShown = 0;
}

// --- text editing --------------------------------------------------------------------------

QWidget* TKMainMenuFrame::TextEditor() const { return FocusedTextEditor(); }

bool TKMainMenuFrame::IsTextEditing() const { return TextEditor() != nullptr; }

namespace {

void Cut(TKMainMenuFrame& M) {
    if (QWidget* editor = FocusedTextEditor()) return TextCommand(editor, "cut");
    M.Copy();
    DeleteCommand(M, Qt::Key_Delete);
}

void DeleteCommand(TKMainMenuFrame&, int Key) {
    if (QWidget* editor = FocusedTextEditor()) return SendKey(editor, Key);
    OnView([](TKViewPatch& V) { V.DeleteSelection(false); });
}

}  // namespace

// --- copy and paste ------------------------------------------------------------------------

void TKMainMenuFrame::Copy() {
    if (QWidget* editor = TextEditor()) return TextCommand(editor, "copy");
    CopyFrom(ActivePatchView());
}

void TKMainMenuFrame::CopyFrom(TKViewPatch* View) {
    if (GPatchFactory)
        for (std::int32_t i = 0; i < GPatchFactory->PatchClassCount(); ++i) {
            TKPatchClass* c = GPatchFactory->GetPatchClass(i);
            if (!c) continue;
            c->PasteOffset = c->LastPasteOffset = TKPoint{};
            if (!Duplicating) c->WindowOffset = TKPoint{20 * TwipsPerPixelInt, 20 * TwipsPerPixelInt};
        }
    if (View) {
        const std::vector<std::int32_t> ids = SelectedIds(View);
        CopyToClipboard(View->Patch->PatchClass, ids, 1);
    }
}

void TKMainMenuFrame::Paste() {
    if (QWidget* editor = TextEditor()) return TextCommand(editor, "paste");
    PasteInto(ActivePatchView());
}

void TKMainMenuFrame::PasteInto(TKViewPatch* view) {
    if (!view || !view->Patch->PatchClass) return;
    view->AddFlow->Model().DeselectAll();
    SelectionChanged(view);
    TKPatchClass* c = view->Patch->PatchClass;
    c->LastPasteOffset = c->PasteOffset;
    c->PasteOffset = TKPoint{c->PasteOffset.X + c->WindowOffset.X, c->PasteOffset.Y + c->WindowOffset.Y};
    // Views select the nodes that appear while the flag is up.
    c->ChangingManagers = 1;
    try {
        PasteFromClipboard(c);
    } catch (...) {
        c->ChangingManagers = 0;
        throw;
    }
    c->ChangingManagers = 0;
    SelectionChanged(view);
}

void TKMainMenuFrame::Duplicate() {
    if (TextEditor()) return;
    DuplicateIn(ActivePatchView());
}

void TKMainMenuFrame::DuplicateIn(TKViewPatch* View) {
    CopyFrom(View);
    PasteInto(View);
    Duplicating = 1;
}

void TKMainMenuFrame::SelectAll() {
    if (QWidget* editor = TextEditor()) return TextCommand(editor, "selectAll");
    TKViewPatch* view = ActivePatchView();
    if (!view) return;
    view->AddFlow->Model().SelectAll();
    SelectionChanged(view);
}

void TKMainMenuFrame::Deselect() {
    TKViewPatch* view = ActivePatchView();
    if (!view) return;
    view->AddFlow->Model().DeselectAll();
    SelectionChanged(view);
}

// --- component modes -----------------------------------------------------------------------

void TKMainMenuFrame::SetSelectionComponentMode(TKComponentMode Mode) {
    if (!GComponentMode || !GGlobals) return;
    if (ActiveViewIsActiveWindow()) {
        const std::vector<TKViewNode*> selected = SelectedViewNodes(ActivePatchView());
        if (!selected.empty()) {
            for (TKViewNode* view : selected) {
                auto* node = dynamic_cast<TKBigNode*>(view->Node);
                if (node && !view->IsIOBox()) GComponentMode->SetModeByUser(node, Mode);
            }
            return;
        }
    }
    if (TKComponent* component = ActiveComponent()) GComponentMode->SetModeByUser(component->Node, Mode);
}

void TKMainMenuFrame::QuitExecute() {
    ClosePopup();
    RequestProgramQuit(this);
    if (GMainloop) WatchRefusedQuit();
}

void TKMainMenuFrame::WatchRefusedQuit() {
    // The main loop carries the quit out a few frames later. When a patch
    // refuses (Cancel in the save question) after the last window closed, the
    // program would run on with nothing on screen: the root comes back.
    QTimer::singleShot(50, this, [this] {
        if (!GMainloop || !GGlobals) return;
        if (GMainloop->QuitCountdown >= 0 || GGlobals->Quitting != 0 || IsAnswering())
            return WatchRefusedQuit();
        ShowRootWhenNoWindow();
    });
}

}  // namespace zarn
