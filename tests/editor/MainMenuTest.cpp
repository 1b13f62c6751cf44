// The main menu on the offscreen platform: every command with its shortcut,
// the menu windows, copy, paste and duplicate with the learned paste step,
// shortcut suspension, component modes of a selection, and the file, patch
// and window commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMouseEvent>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <filesystem>

#include "../core/PatchFixture.h"
#include "../platform/ui/gui/QtTestApp.h"
#include "core/node/Globals.h"
#include "core/patch/CloseQuestion.h"
#include "core/patch/PatchUIService.h"
#include "core/patch/Undo.h"
#include "editor/MainMenu.h"
#include "editor/NodeBrowser.h"
#include "editor/Snapshots.h"
#include "editor/ViewPatch.h"
#include "editor/dialogs/QuestionDialogs.h"
#include "editor/inplace/FileChooser.h"
#include "editor/inplace/FloatingListBox.h"
#include "platform/ui/FlowCoords.h"
#include "utils/AnsiText.h"
#include "utils/ScreenInfo.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

// "ADSR (Animation)": a plain node with the name the help case asks for.
class TKADSRNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ADSR"; }
    static std::string GetCategory(const TKNodeClass&) { return "Animation"; }
    using TKNode::TKNode;
};

// Answers the file dialogs from a script.
class TKScriptedFiles : public IKFileChooser {
public:
    bool ChooseFolder(QWidget*, const QString&, QString&) override { return false; }
    bool ChooseFiles(QWidget*, const QString&, const QString&, const QString& Filter, QStringList& Files) override {
        Filters.push_back(Filter);
        Files = OpenAnswer;
        return !Files.isEmpty();
    }
    bool ChooseSaveFile(QWidget*, const QString& Title, const QString& Folder, const QString& FileName,
                        const QString&, const QString&, QString& File) override {
        Titles.push_back(Title);
        Proposals.push_back(Folder + "|" + FileName);
        File = SaveAnswer;
        return !File.isEmpty();
    }
    QStringList OpenAnswer;
    QString SaveAnswer;
    QStringList Filters, Titles, Proposals;
};

// Clicks the button with Caption of the next modal question (or closes it
// without a button when Caption is empty).
void AnswerNextDialog(const QString& Caption) {
    QTimer::singleShot(0, [Caption] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        if (Caption.isEmpty()) {
            dialog->reject();
            return;
        }
        for (auto* button : dialog->findChildren<QPushButton*>())
            if (QString(button->text()).remove('&').startsWith(Caption)) return button->click();
        ADD_FAILURE() << "no button " << Caption.toStdString();
        dialog->reject();
    });
}

class MainMenuTest : public PatchTest {
protected:
    void SetUp() override {
        QtTestApp();
        PatchTest::SetUp();
        EnsureGlobals();
        EnsureUndo();
        InitTwipsPerPixel(nullptr);
        InitComponentModes();
        RegisterEditorComponents();
        GNodeFactory->Register<TKADSRNode>();
        Menu = new TKMainMenuFrame();
        SetFileChooser(&Files);
        TKMainMenuFrame::ShowError = [this](const QString&, const QString& Text) { Errors.push_back(Text); };
        TKMainMenuFrame::SettingValue = [this](const QString& Key) { return Settings.value(Key); };
    }
    void TearDown() override {
        if (GPatchFactory && GPatchFactory->RootPatch) GPatchFactory->RootPatch->RequestComponentMode(cmHidden);
        GGlobals->ActiveDockForm = nullptr;
        GGlobals->ActivePatchWindow = nullptr;
        delete Menu;
        SetFileChooser(nullptr);
        UnregisterEditorComponents();
        PatchTest::TearDown();
        FinalizeComponentModes();
        DestroyUndo();
        DestroyGlobals();
    }
    // The root patch of Body in its view, the active window with the menu on it.
    TKViewPatch* Open(const std::string& Body, const std::string& Name = "root.znp") {
        TKPatch* root = OpenRoot(WritePatch(Name, Body));
        if (!root) return nullptr;
        root->SetBounds(btWindow, MakeBounds(0, 0, 800 * 15, 600 * 15));
        root->RequestComponentMode(cmInAWindow);
        auto* view = dynamic_cast<TKViewPatch*>(root->Component);
        if (view) Activate(view);
        return view;
    }
    void Activate(TKDockForm* Form) {
        GGlobals->ActiveDockForm = Form;
        if (dynamic_cast<TKViewPatch*>(Form)) GGlobals->ActivePatchWindow = Form;
        Menu->AttachTo(Form);
        Form->show();
        Form->activateWindow();
        QApplication::setActiveWindow(Form->window());
        Frame();
    }
    static std::string Node(int Id, const char* Name, int Left, int Top) {
        return "<NODE id=\"" + std::to_string(Id) + "\" nodename=\"" + Name + "\"><BOUNDS type=\"Node\" left=\"" +
               std::to_string(Left) + "\" top=\"" + std::to_string(Top) +
               "\" width=\"1575\" height=\"1200\"></BOUNDS></NODE>";
    }
    static std::string Link(int Src, const char* SrcPin, int Dst, const char* DstPin) {
        return "<LINK srcnodeid=\"" + std::to_string(Src) + "\" srcpinname=\"" + SrcPin + "\" dstnodeid=\"" +
               std::to_string(Dst) + "\" dstpinname=\"" + DstPin + "\"></LINK>";
    }
    void Mouse(TKViewPatch* View, QEvent::Type Type, QPoint At, Qt::MouseButton Button) {
        QWidget* port = View->AddFlow->viewport();
        const Qt::MouseButtons buttons = Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Button);
        QMouseEvent e(Type, QPointF(At), QPointF(port->mapToGlobal(At)), Button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(port, &e);
    }
    // A left click on the output pin Pin of the view's node at Index: the start of a link.
    void ClickOutput(TKViewPatch* View, std::int32_t Index, const char* Pin) {
        const KFlowBox* box = View->GetViewNode(Index)->FindOutputPin(Pin)->PinFlowNode;
        const QPoint at(FlowToPixelX(View->AddFlow->View(), box->Left + box->Width / 2),
                        FlowToPixelY(View->AddFlow->View(), box->Top + box->Height / 2));
        Mouse(View, QEvent::MouseMove, at, Qt::NoButton);
        Frame();
        Mouse(View, QEvent::MouseButtonPress, at, Qt::LeftButton);
        Mouse(View, QEvent::MouseButtonRelease, at, Qt::LeftButton);
    }
    // The key as the user types it into the view's canvas (shortcuts first).
    void Keys(TKViewPatch* View, int Key, Qt::KeyboardModifiers Modifiers) {
        QTest::keyClick(View->AddFlow, static_cast<Qt::Key>(Key), Modifiers);
    }
    static TKBounds BoundsOf(TKPatch* Patch, std::int32_t Id) {
        return Patch->NodeById(Id)->GetBounds(btNode);
    }

    TKMainMenuFrame* Menu = nullptr;
    TKScriptedFiles Files;
    QStringList Errors;
    QHash<QString, QString> Settings;
};

// Every command of the table exists with its caption and shortcut.
TEST_F(MainMenuTest, EveryCommandExistsWithItsShortcut) {
    const std::pair<const char*, const char*> table[] = {
        {"Undo", "Ctrl+Z"}, {"Redo", "Ctrl+Shift+Z"}, {"Cut", "Ctrl+X"}, {"Copy", "Ctrl+C"}, {"Paste", "Ctrl+V"},
        {"PasteValues", "Ctrl+Shift+V"}, {"Duplicate", "Ctrl+D"}, {"SelectAll", "Ctrl+A"},
        {"Deselect", "Ctrl+Shift+A"}, {"Delete", "Del"}, {"BackSpace", "Backspace"}, {"Align", "Ctrl+L"},
        {"LinkType", "Ctrl+Y"}, {"HideOnLock", "Ctrl+H"}, {"Boygroup", "Ctrl+B"}, {"Subpatch", "Alt+P"},
        {"Shake", "Alt+K"}, {"ScrollInView", ""}, {"MakeRelativePath", "Shift+Alt+P"}, {"Debug", "Ctrl+Shift+F9"},
        {"Open", "Ctrl+O"}, {"Open2", "Ctrl+Q"}, {"OpenInPatch", "Ctrl+Shift+O"}, {"OpenInPatch2", "Ctrl+Shift+Q"},
        {"Save", "Ctrl+S"}, {"SaveAs", "Ctrl+Shift+S"}, {"SaveAll", "Alt+S"}, {"RevertToSaved", "Ctrl+R"},
        {"Lock", "Ctrl+E"}, {"ZoomIn", "Ctrl+9"}, {"ZoomOut", "Ctrl+0"}, {"Lighten", "Ctrl+6"},
        {"Darken", "Ctrl+7"}, {"SetAsRoot", "Alt+T"}, {"SnapShotAsVectors", "Ctrl+Alt+2"},
        {"SnapShotAsVectorsAsk", "Ctrl+Shift+Alt+2"}, {"Patch", "Ctrl+P"}, {"Patch2", "Ctrl+N"},
        {"PatchInPatch", "Ctrl+Shift+P"}, {"PatchInPatch2", "Ctrl+Shift+N"}, {"Inspector", "Ctrl+I"},
        {"Help", "F1"}, {"OnlineHelp", "Alt+F1"}, {"FanClub", "Ctrl+F1"}, {"About", ""}, {"DeleteArgs", ""},
        {"ShowRoot1", "Alt+R"}, {"ToggleUpdateView", "Ctrl+U"}, {"Minimize", ""}, {"CreateStandalone", ""},
        {"Quit", "Alt+F4"}, {"RescanForExternals", "Alt+E"}, {"ToggleDebug", "Ctrl+F9"},
        {"SetNodeHidden", "Alt+3"}, {"SetNodeInABox", "Alt+2"}, {"SetNodeInAWindow", "Alt+1"},
        {"SetNodeFullScreen", "Alt+Return"}, {"SetNodeFullScreen2", "Ctrl+Alt+Return"}, {"Snapshot", "Ctrl+1"},
        {"SnapshotClient", "Ctrl+2"}, {"SnapshotAsk", "Ctrl+Shift+1"}, {"SnapshotClientAsk", "Ctrl+Shift+2"},
        {"SnapshotClientToWiki", "Ctrl+3"}, {"ToggleShape", "Ctrl+8"}, {"Close", "Ctrl+W"},
        {"CloseAll", "Ctrl+Shift+W"}, {"TabWindows", "Ctrl+Tab"}, {"TabWindows2", "Ctrl+Shift+Tab"},
        {"AlwaysOnTop", "Ctrl+T"},
    };
    ASSERT_EQ(std::size(table), 69u);
    ASSERT_EQ(Menu->Actions().size(), 69u);
    for (const auto& [name, keys] : table) {
        QAction* action = Menu->Action(name);
        ASSERT_NE(action, nullptr) << name;
        EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(keys))) << name;
    }
    EXPECT_EQ(Menu->Action("SetNodeInAWindow")->text(), "Windowed");
    EXPECT_EQ(Menu->Action("PasteValues")->text(), "Paste modified values");
    EXPECT_FALSE(Menu->Action("Subpatch")->isEnabled());
    EXPECT_FALSE(Menu->Action("CreateStandalone")->isEnabled());

    // The four windows: rows of 15 (separators 2), height + 17, the titles.
    Menu->BuildMenus();
    const int rows[4] = {9, 18, 14, 12};
    const int separators[4] = {1, 3, 1, 2};
    for (int m = 0; m < 4; ++m) {
        TKMenuWindow* window = Menu->MenuWindows[m];
        ASSERT_EQ(static_cast<int>(window->Rows.size()), rows[m]) << m;
        EXPECT_EQ(window->height(), (rows[m] - separators[m]) * 15 + separators[m] * 2 + 17) << m;
    }
    EXPECT_EQ(Menu->MenuWindows[1]->TitlePanel->text(), "Edit");
    // Started without "/server": the Edit menu's Boygroup row is disabled.
    EXPECT_FALSE(Menu->MenuWindows[1]->Rows[13]->isEnabled());
    EXPECT_TRUE(Menu->MenuWindows[1]->Rows[12 - 1]->isEnabled());
}

// A fake monitor at the origin: the pop-up keeps the widest and tallest window on it.
class TKOneMonitor : public IKMonitorList {
public:
    std::int32_t MonitorCount() const override { return 1; }
    TKMonitorInfo Monitor(std::int32_t) const override { return {1, {0, 0, 1024, 768}}; }
};

// After a middle click brought the main menu up, a left click on empty
// canvas or Escape left its four windows up: the view deselected on its own
// instead of as the menu's Deselect command, which closes the pop-up.
TEST_F(MainMenuTest, AClickOnEmptyCanvasOrEscapeTakesThePopupAway) {
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500));
    ASSERT_NE(view, nullptr);
    Menu->BuildMenus();
    QWidget* port = view->AddFlow->viewport();
    const QPoint empty(port->width() - 20, port->height() - 20);
    const auto anyShown = [this] {
        return std::any_of(std::begin(Menu->MenuWindows), std::end(Menu->MenuWindows),
                           [](TKMenuWindow* W) { return W && W->isVisible(); });
    };
    const std::function<void()> closers[] = {
        [&] {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(empty), QPointF(port->mapToGlobal(empty)),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(port, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(empty), QPointF(port->mapToGlobal(empty)),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(port, &release);
        },
        [&] {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(view->AddFlow, &escape);
        },
    };
    for (std::size_t i = 0; i < std::size(closers); ++i) {
        Menu->PopupAt(QPoint(300, 300));
        ASSERT_TRUE(anyShown()) << i;
        closers[i]();
        EXPECT_FALSE(anyShown()) << (i == 0 ? "left click on empty canvas" : "Escape");
    }
}

TEST_F(MainMenuTest, PopupMeetsAtTheMouseAndStaysOnTheMonitor) {
    TKOneMonitor monitor;
    SetMonitorList(&monitor);
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500));
    ASSERT_NE(view, nullptr);
    Menu->BuildMenus();
    Menu->PopupAt(QPoint(1020, 760));
    int w = 0, h = 0;
    for (TKMenuWindow* window : Menu->MenuWindows) {
        w = std::max(w, window->width());
        h = std::max(h, window->height());
    }
    // Near the corner every window stays on the monitor, 2 pixels off the point.
    const int x = 1024 - w - 2, y = 768 - h - 2;
    EXPECT_EQ(Menu->MenuWindows[0]->pos(), QPoint(x + 2, y - Menu->MenuWindows[0]->height() - 2));
    EXPECT_EQ(Menu->MenuWindows[1]->pos(), QPoint(x + 2, y + 2));
    EXPECT_EQ(Menu->MenuWindows[2]->pos(), QPoint(x - Menu->MenuWindows[2]->width() - 2, y + 2));
    for (TKMenuWindow* window : Menu->MenuWindows)
        EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(window->geometry())) << window->objectName().toStdString();
    EXPECT_TRUE(Menu->MenuWindows[1]->isVisible());
    Menu->RunAction("ZoomIn");
    EXPECT_FALSE(Menu->MenuWindows[0]->isVisible());
    EXPECT_EQ(view->AddFlow->Model().xZoom, 110);
    // On a window that is no patch view the Edit window stays hidden.
    Menu->AttachTo(nullptr);
    Menu->PopupAt(QPoint(100, 100));
    EXPECT_TRUE(Menu->MenuWindows[2]->isVisible());
    EXPECT_FALSE(Menu->MenuWindows[1]->isVisible());
    if (const char* folder = std::getenv("ZARN_SHOT_DIR")) {
        fs::create_directories(folder);
        for (TKMenuWindow* window : Menu->MenuWindows)
            window->grab().save(QString::fromLocal8Bit(folder) + "/menu-" + window->objectName() + ".png");
    }
    Menu->ClosePopup();
    SetMonitorList(nullptr);
}

// Ctrl+D copies the selection 20 pixels (300 twips at 96 dpi) away; moving
// the copy teaches the next Duplicate how far to go.
TEST_F(MainMenuTest, DuplicateLandsAtTheLearnedOffsetWithItsLink) {
    ASSERT_EQ(TwipsPerPixelInt, 15);
    TKViewPatch* view = Open(Node(1, "Counter (PatchTest)", 1500, 1500) + Node(2, "AddOne (PatchTest)", 1500, 4500) +
                             Link(1, "Output", 2, "Input"));
    ASSERT_NE(view, nullptr);
    TKPatch* patch = view->Patch;
    const std::int32_t a = patch->GetChild(0)->NodeId, b = patch->GetChild(1)->NodeId;
    Keys(view, Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(view->AddFlow->Model().SelectedBoxes().size(), 2u);
    Keys(view, Qt::Key_D, Qt::ControlModifier);
    ASSERT_EQ(patch->ChildCount(), 4);
    EXPECT_EQ(Menu->Duplicating, 1);
    const std::int32_t c = patch->GetChild(2)->NodeId, d = patch->GetChild(3)->NodeId;
    EXPECT_EQ(BoundsOf(patch, c).Left, BoundsOf(patch, a).Left + 300);
    EXPECT_EQ(BoundsOf(patch, c).Top, BoundsOf(patch, a).Top + 300);
    EXPECT_EQ(BoundsOf(patch, d).Top, BoundsOf(patch, b).Top + 300);
    // The copy's link joins the two new nodes.
    TKPatchAction* description = patch->PatchClass->Document->GetPatchAction();
    EXPECT_NE(description->GetInLink(d, "Input"), nullptr);
    ASSERT_NE(description->GetInLink(d, "Input"), nullptr);
    EXPECT_EQ(description->GetInLink(d, "Input")->GetSrcNodeId(), c);
    EXPECT_EQ(description->CountOutLinks(a, "Output"), 1);
    // The copies are the selection now; dragging them 30 pixels right...
    ASSERT_EQ(view->AddFlow->Model().SelectedBoxes().size(), 2u);
    TKViewNode* copy = view->GetViewNode(view->IndexOfNodeId(c));
    const QPoint at(FlowToPixelX(view->AddFlow->View(), copy->FlowNode->Left + 300),
                    FlowToPixelY(view->AddFlow->View(), copy->FlowNode->Top + 100));
    Mouse(view, QEvent::MouseMove, at, Qt::NoButton);
    Frame();
    ASSERT_EQ(view->Mode, vmOverNode);
    Mouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton);
    Mouse(view, QEvent::MouseMove, at + QPoint(30, 0), Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, at + QPoint(30, 0), Qt::LeftButton);
    EXPECT_EQ(BoundsOf(patch, c).Left, BoundsOf(patch, a).Left + 300 + 450);
    // ... and the next Duplicate repeats that step from the copy.
    Keys(view, Qt::Key_D, Qt::ControlModifier);
    ASSERT_EQ(patch->ChildCount(), 6);
    const std::int32_t e = patch->GetChild(4)->NodeId, f = patch->GetChild(5)->NodeId;
    EXPECT_EQ(BoundsOf(patch, e).Left, BoundsOf(patch, c).Left + 750);
    EXPECT_EQ(BoundsOf(patch, e).Top, BoundsOf(patch, c).Top + 300);
    EXPECT_EQ(BoundsOf(patch, f).Left, BoundsOf(patch, d).Left + 750);
    ASSERT_NE(description->GetInLink(f, "Input"), nullptr);
    EXPECT_EQ(description->GetInLink(f, "Input")->GetSrcNodeId(), e);
    Frame();
    if (const char* folder = std::getenv("ZARN_SHOT_DIR")) {
        fs::create_directories(folder);
        view->grab().save(QString::fromLocal8Bit(folder) + "/duplicate.png");
    }
    // A press on empty space ends duplicating: the next Copy starts at 20 pixels again.
    Mouse(view, QEvent::MouseMove, QPoint(600, 500), Qt::NoButton);
    Frame();
    Mouse(view, QEvent::MouseButtonPress, QPoint(600, 500), Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, QPoint(600, 500), Qt::LeftButton);
    EXPECT_EQ(Menu->Duplicating, 0);
    Menu->Copy();
    EXPECT_EQ(patch->PatchClass->WindowOffset, (TKPoint{300, 300}));
}

// While a link is drawn the shortcuts are off: Ctrl+Z does nothing.
TEST_F(MainMenuTest, ShortcutsAreSuspendedWhileLinking) {
    TKViewPatch* view = Open(Node(1, "Counter (PatchTest)", 1500, 1500) + Node(2, "AddOne (PatchTest)", 1500, 4500));
    ASSERT_NE(view, nullptr);
    // An undoable step first: a new patch node in the view.
    TKPatchAction* move = view->Patch->NewPatchAction();
    move->AddNode(view->Patch->GetChild(0)->NodeId)->AddBounds(btNode)->SetRect(MakeBounds(3000, 1500, 100, 100));
    Perform(move);
    ClickOutput(view, 0, "Output");
    ASSERT_EQ(view->Mode, vmLinking);
    EXPECT_EQ(Menu->ShortcutSuspendCount, 1);
    EXPECT_FALSE(Menu->Action("Undo")->isEnabled());
    Keys(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(BoundsOf(view->Patch, view->Patch->GetChild(0)->NodeId).Left, 3000);
    // A right click ends the link; the shortcuts come back, the disabled ones stay off.
    Mouse(view, QEvent::MouseButtonPress, QPoint(500, 400), Qt::RightButton);
    Mouse(view, QEvent::MouseButtonRelease, QPoint(500, 400), Qt::RightButton);
    ASSERT_NE(view->Mode, vmLinking);
    EXPECT_TRUE(Menu->Action("Undo")->isEnabled());
    EXPECT_FALSE(Menu->Action("Subpatch")->isEnabled());
    Keys(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(BoundsOf(view->Patch, view->Patch->GetChild(0)->NodeId).Left, 1500);
}

// A link left unfinished in one window of a patch kept every shortcut of the
// program off: undo, redo and save did nothing in the patch's other window.
// The link ends when the node it starts from goes (an undo or a delete from
// elsewhere) and when its window stops being the active one.
TEST_F(MainMenuTest, AnUnfinishedLinkEndsWithItsStartNodeAndWithItsWindowsActivation) {
    TKViewPatch* view = Open(Node(1, "Counter (PatchTest)", 1500, 1500) + Node(2, "AddOne (PatchTest)", 1500, 4500));
    ASSERT_NE(view, nullptr);
    const auto startLink = [&](std::int32_t Index) {
        ClickOutput(view, Index, "Output");
        // A click on empty space on the way adds a bend point; the link goes on.
        Mouse(view, QEvent::MouseMove, QPoint(500, 400), Qt::NoButton);
        Mouse(view, QEvent::MouseButtonPress, QPoint(500, 400), Qt::LeftButton);
        Mouse(view, QEvent::MouseButtonRelease, QPoint(500, 400), Qt::LeftButton);
    };
    const auto expectEnded = [&](const char* Route) {
        EXPECT_NE(view->Mode, vmLinking) << Route;
        EXPECT_EQ(Menu->ShortcutSuspendCount, 0) << Route;
        EXPECT_TRUE(Menu->Action("Undo")->isEnabled()) << Route;
        EXPECT_TRUE(Menu->Action("Save")->isEnabled()) << Route;
        EXPECT_TRUE(view->LinkDummy->InLinks.empty()) << Route;
    };
    // The start node deleted by a step that did not come from this view.
    startLink(0);
    ASSERT_EQ(view->Mode, vmLinking);
    ASSERT_EQ(Menu->ShortcutSuspendCount, 1);
    TKPatchAction* removal = view->Patch->NewPatchAction();
    removal->AddNode(view->Patch->GetChild(0)->NodeId)->SetDeleteMe();
    Perform(removal);
    ASSERT_EQ(view->Patch->ChildCount(), 1);
    expectEnded("start node deleted");
    // The window no longer the active one (another window was clicked).
    startLink(0);
    ASSERT_EQ(view->Mode, vmLinking);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    Frame();
    ASSERT_FALSE(view->isActiveWindow());
    expectEnded("window deactivated");
    // Undo works again: the deleted node comes back.
    Activate(view);
    Keys(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->Patch->ChildCount(), 2);
}

// Alt+1 on a selection sets the big nodes that are no IO boxes to a window.
TEST_F(MainMenuTest, ComponentModeGoesToTheSelectedBigNodesButNotIOBoxes) {
    WritePatch("sub.znp", "");
    TKViewPatch* view = Open(Node(1, "IOBox (PatchTest)", 1500, 1500) + Node(2, "sub.znp", 1500, 4500) +
                             Node(3, "AddOne (PatchTest)", 4500, 1500));
    ASSERT_NE(view, nullptr);
    Menu->SelectAll();
    Menu->RunAction("SetNodeInAWindow");
    TKPatchAction* description = view->Patch->PatchClass->Document->GetPatchAction();
    const auto modeOf = [&](int Index) {
        return description->FindNode(view->Patch->GetChild(Index)->NodeId)->GetStringAttrDef("componentmode", "");
    };
    EXPECT_EQ(modeOf(1), "InAWindow");
    EXPECT_EQ(modeOf(0), "");
    EXPECT_EQ(modeOf(2), "");
    auto* sub = dynamic_cast<TKBigNode*>(view->Patch->GetChild(1));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->ComponentMode, cmInAWindow);
    sub->RequestComponentMode(cmHidden);
    // Nothing selected: the active window's own node.
    Menu->Deselect();
    Menu->RunAction("SetNodeHidden");
    EXPECT_EQ(GPatchFactory->RootPatch->ComponentMode, cmHidden);
    EXPECT_EQ(GGlobals->ActivePatchWindow, nullptr);
    EXPECT_EQ(GGlobals->ActiveDockForm, nullptr);
}

// In a focused text box the editing shortcuts work on its text; on the
// canvas they work on the nodes.
TEST_F(MainMenuTest, EditingKeysGoToAFocusedTextBox) {
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500));
    ASSERT_NE(view, nullptr);
    auto* edit = new QLineEdit(QStringLiteral("typed text"), view);
    edit->show();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "typed text");
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(view->AddFlow->Model().SelectedBoxes().empty());
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(view->Patch->ChildCount(), 1);
    delete edit;
    view->AddFlow->setFocus();
    Keys(view, Qt::Key_A, Qt::ControlModifier);
    Keys(view, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(view->Patch->ChildCount(), 0);
}

// A node replaced by typing looked selected, but Delete did nothing until it
// was clicked: the keys went on to the hidden name memo. The key goes where
// the user's keyboard sends it, to the focused widget.
TEST_F(MainMenuTest, ANodeReplacedByTypingIsDeletedByTheNextDelete) {
    TKViewPatch* view = Open(Node(1, "Counter (PatchTest)", 1500, 1500) + Node(2, "AddOne (PatchTest)", 1500, 4500) +
                             Link(1, "Output", 2, "Input"));
    ASSERT_NE(view, nullptr);
    view->AddFlow->setFocus();
    view->AddFlow->Model().DeselectAll();
    view->BeginNameEdit(view->GetViewNode(1)->FlowNode);
    ASSERT_TRUE(view->NameMemoVisible());
    QWidget* memo = view->NameMemoControl();
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(memo, QStringLiteral("Sink"));
    QTest::keyClick(memo, Qt::Key_Return);
    Frame();
    ASSERT_EQ(view->ViewNodes.Count(), 2);
    ASSERT_EQ(view->GetViewNode(1)->Node->GetClassFullName(), "Sink (PatchTest)");
    ASSERT_TRUE(view->GetViewNode(1)->IsSelected());
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_Delete);
    Frame();
    ASSERT_EQ(view->Patch->ChildCount(), 1);
    EXPECT_EQ(view->GetViewNode(0)->Node->GetClassFullName(), "Counter (PatchTest)");
}

// --- files, patches, windows ---------------------------------------------------------------------

TEST_F(MainMenuTest, OpenedFilesCascadeAndDropsLandWhereTheyFell) {
    const std::string a = WritePatch("a.znp", ""), b = WritePatch("b.znp", ""), c = WritePatch("sub/c.znp", "");
    // No root yet: an empty one is made, the files land one below the other.
    Menu->OpenFile(a, nullptr, 0, 0);
    Menu->OpenFile(b, nullptr, 0, 0);
    TKPatch* root = GPatchFactory->RootPatch;
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->ChildCount(), 2);
    EXPECT_EQ(root->GetChild(0)->GetBounds(btNode).Left, 60);
    EXPECT_EQ(root->GetChild(1)->GetBounds(btNode).Top, root->GetChild(0)->GetBounds(btNode).Top + 25 * 15);

    // A drop at pixel (10, 20) on a canvas scrolled to (3000, 1500) twips.
    TKViewPatch* view = Open("", "main.znp");
    ASSERT_NE(view, nullptr);
    view->AddFlow->SetScroll(3000, 1500);
    Menu->OpenFile(c, view, 10, 20);
    ASSERT_EQ(view->Patch->ChildCount(), 1);
    TKNode* dropped = view->Patch->GetChild(0);
    EXPECT_EQ(dropped->GetBounds(btNode).Left, 3150);
    EXPECT_EQ(dropped->GetBounds(btNode).Top, 1800);
    // Stored relative to the patch's folder.
    EXPECT_EQ(view->Patch->PatchClass->Document->GetPatchAction()->FindNode(dropped->NodeId)->GetAttribute("nodename"),
              "sub\\c.znp");
    // At 200 percent the pixel is half as far in twips.
    view->AddFlow->SetZoom(200, 200);
    Menu->OpenFile(a, view, 10, 20);
    ASSERT_EQ(view->Patch->ChildCount(), 2);
    EXPECT_EQ(view->Patch->GetChild(1)->GetBounds(btNode).Left, 3075);
    // A file dropped onto the form: the point is taken over to the canvas.
    const QPoint canvasOrigin = view->AddFlow->viewport()->mapTo(view, QPoint(0, 0));
    view->AddFlow->SetZoom(100, 100);
    Menu->OpenDroppedFile(b, view, canvasOrigin + QPoint(10, 20));
    ASSERT_EQ(view->Patch->ChildCount(), 3);
    EXPECT_EQ(view->Patch->GetChild(2)->GetBounds(btNode).Left, 3150);
}

TEST_F(MainMenuTest, NewPatchesAreNumberedAndTheInspectorIsANodeOfTheRoot) {
    GPatchFactory->OpenRootPatch("");
    Menu->NewPatchNode(150, 300, true);
    Menu->NewPatchNode(150, 300, true);
    TKPatchAction* root = GPatchFactory->RootPatchClass->Document->GetPatchAction();
    TKNodeAction* first = root->FirstNode();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetAttribute("nodename"), "0.znp ////");
    TKNodeAction* second = root->NextNode();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetAttribute("nodename"), "1.znp ////");
    EXPECT_EQ(second->FindBounds(btNode)->GetTop(), 60 + 25 * 15);
    EXPECT_EQ(second->FindBounds(btBox)->GetWidth(), 4800);
    EXPECT_EQ(second->FindBounds(btWindow)->GetLeft(), 150);
    EXPECT_EQ(second->FindBounds(btWindow)->GetWidth(), 9000);
    EXPECT_EQ(second->GetAttribute("componentmode"), "InAWindow");
    // Its window and tab show its name ("////" marks it unsaved: no folders;
    // read as folders, a docked new patch's tab was blank).
    auto* patch = dynamic_cast<TKPatch*>(GPatchFactory->RootPatch->GetChild(0));
    ASSERT_NE(patch, nullptr);
    auto* newView = dynamic_cast<TKViewPatch*>(patch->Component);
    ASSERT_NE(newView, nullptr);
    std::string tab;
    newView->GetTabCaption(tab);
    EXPECT_EQ(tab, "0");
    EXPECT_EQ(newView->BaseCaption.rfind("0.znp", 0), 0u) << newView->BaseCaption;
    // Save As names it as its window does (the chooser read "0.znp ////").
    Files.SaveAnswer.clear();
    Menu->SavePatchAs(patch->PatchClass);
    EXPECT_EQ(Files.Titles.back(), QStringLiteral("SaveAs.. 0.znp"));
    // Without an active patch view a patch in a patch does nothing.
    Menu->NewPatchCommand(false);
    EXPECT_EQ(GPatchFactory->RootPatch->ChildCount(), 2);
}

// Save As into another folder writes the file, then asks whether to reload
// (its relative paths now start there); Cancel, or a question closed
// without a button, only leaves the reload out. (The question came before
// the write, and asked about a move that might then fail.)
TEST_F(MainMenuTest, SaveAsToAnotherFolderAsksAfterWriting) {
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500), "main.znp");
    ASSERT_NE(view, nullptr);
    TKPatchClass* c = view->Patch->PatchClass;
    fs::create_directories(PathOf("other"));
    for (const char* answer : {"Cancel", ""}) {
        SCOPED_TRACE(answer);
        fs::remove(PathOf("other/moved.znp"));
        Files.SaveAnswer = QString::fromStdString(PathOf("other/moved.znp"));
        bool writtenWhenAsked = false;
        QTimer::singleShot(0, [&] { writtenWhenAsked = fs::exists(PathOf("other/moved.znp")); });
        AnswerNextDialog(answer);
        EXPECT_TRUE(Menu->SavePatchAs(c));
        EXPECT_TRUE(writtenWhenAsked) << "asked before the file was written";
        EXPECT_EQ(c->FileName, PathOf("other/moved.znp"));
        EXPECT_FALSE(c->IsModified());
        c->Rename(PathOf("main.znp"));
    }
    EXPECT_EQ(Files.Titles.back(), QString::fromStdString("SaveAs.. " + PathOf("main.znp")));
    fs::remove(PathOf("other/moved.znp"));

    // Reload: written, renamed, loaded from the new place.
    AnswerNextDialog("Reload");
    EXPECT_TRUE(Menu->SavePatchAs(c));
    EXPECT_TRUE(fs::exists(PathOf("other/moved.znp")));
    EXPECT_EQ(view->Patch->PatchClass->FileName, PathOf("other/moved.znp"));
    EXPECT_FALSE(view->Patch->PatchClass->IsModified());
    // The same folder: no question.
    Files.SaveAnswer = QString::fromStdString(PathOf("other/again"));
    EXPECT_TRUE(Menu->SavePatchAs(view->Patch->PatchClass));
    EXPECT_TRUE(fs::exists(PathOf("other/again.znp")));
    // The view's Save As goes through the close question to the same dialog.
    Files.SaveAnswer.clear();
    view->SaveAs();
    EXPECT_EQ(Files.Titles.size(), 5);

    // A name with characters other systems refuse in file names (a patch
    // opened from the command line may have one) is a file like any other:
    // Save writes it in place, where it turned into Save As.
    const std::string odd = PathOf("other/odd?name|\"*<>:.znp");
    Files.SaveAnswer = QString::fromStdString(odd);
    EXPECT_TRUE(Menu->SavePatchAs(view->Patch->PatchClass));
    ASSERT_EQ(view->Patch->PatchClass->FileName, odd);
    TKPatchAction* move = view->Patch->NewPatchAction();
    move->AddNode(view->Patch->GetChild(0)->NodeId)->AddBounds(btNode)->SetRect(MakeBounds(3000, 1500, 100, 100));
    Perform(move);
    EXPECT_TRUE(Menu->SavePatch(view->Patch->PatchClass));
    EXPECT_EQ(Files.Titles.size(), 6) << "no Save As dialog";
    EXPECT_FALSE(view->Patch->PatchClass->IsModified());
    EXPECT_NE(LoadFileToString(odd).find("left=\"3000\""), std::string::npos);
}

// Save As to a place that cannot be written: the patch kept the new name (the
// next Save tried it again) and its parent counted as changed. It keeps its
// name and place, its parent is as it was, nothing asks about another folder,
// and the message names the file with the reason.
TEST_F(MainMenuTest, AFailedSaveAsKeepsTheNameAndPlace) {
    const std::string sub = WritePatch("sub.znp", Node(1, "AddOne (PatchTest)", 1500, 1500));
    TKViewPatch* view = Open("<NODE id=\"1\" nodename=\"sub.znp\"><BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" "
                             "width=\"1575\" height=\"1200\"></BOUNDS></NODE>",
                             "main.znp");
    ASSERT_NE(view, nullptr);
    auto* patch = dynamic_cast<TKPatch*>(view->Patch->GetChild(0));
    ASSERT_NE(patch, nullptr);
    TKPatchClass* c = patch->PatchClass;
    ASSERT_FALSE(view->Patch->PatchClass->IsModified());
    // A folder in place of the file, in another folder than the patch's.
    fs::create_directories(PathOf("other/c.znp"));
    Files.SaveAnswer = QString::fromStdString(PathOf("other/c.znp"));
    EXPECT_FALSE(Menu->SavePatchAs(c));
    EXPECT_EQ(c->FileName, sub);
    EXPECT_FALSE(c->IsModified());
    EXPECT_FALSE(view->Patch->PatchClass->IsModified()) << "the parent counts as changed";
    EXPECT_NE(view->Patch->PatchClass->SaveToString().find("nodename=\"sub.znp\""), std::string::npos);
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains(QString::fromStdString(PathOf("other/c.znp") + ": Is a directory"))) << Errors[0].toStdString();
}

// A save that cannot be written is an error the user sees, with the reason;
// the patch stays modified, so closing still asks for it.
TEST_F(MainMenuTest, AFailedSaveIsReportedAndKeepsThePatchModified) {
    fs::create_directories(PathOf("gone"));
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500), "gone/main.znp");
    ASSERT_NE(view, nullptr);
    TKPatchAction* move = view->Patch->NewPatchAction();
    move->AddNode(view->Patch->GetChild(0)->NodeId)->AddBounds(btNode)->SetRect(MakeBounds(3000, 1500, 100, 100));
    Perform(move);
    // The folder went away (an unplugged disk, a removed share).
    fs::remove_all(PathOf("gone"));
    EXPECT_FALSE(Menu->SavePatch(view->Patch->PatchClass));
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains(QString::fromStdString(PathOf("gone/main.znp") + ": No such file or directory")))
        << Errors[0].toStdString();
    EXPECT_TRUE(view->Patch->PatchClass->IsModified());
    EXPECT_TRUE(FLog->HasPrefix(cmlError, "error writing file: " + PathOf("gone/main.znp") + ": "));
    // Save All reports once, at its end; the view's Save the same way.
    Menu->SaveAll();
    EXPECT_EQ(Errors.size(), 2);
    view->Save();
    EXPECT_EQ(Errors.size(), 3);
    EXPECT_TRUE(view->Patch->PatchClass->IsModified());
    // The folder is back: saved, and no longer modified.
    fs::create_directories(PathOf("gone"));
    EXPECT_TRUE(Menu->SavePatch(view->Patch->PatchClass));
    EXPECT_FALSE(view->Patch->PatchClass->IsModified());
    EXPECT_TRUE(fs::exists(PathOf("gone/main.znp")));
}

// Save All stopped at the first patch whose save failed: the patches after it
// stayed modified without a word. Every other patch is saved, and the failure
// is reported once.
TEST_F(MainMenuTest, SaveAllSavesThePatchesAfterAFailureAndReportsIt) {
    fs::create_directories(PathOf("gone"));
    const std::string first = WritePatch("gone/first.znp", Node(1, "AddOne (PatchTest)", 1500, 1500));
    const std::string second = WritePatch("second.znp", Node(1, "AddOne (PatchTest)", 1500, 1500));
    GPatchFactory->OpenRootPatch("");
    Menu->OpenFile(first, nullptr, 0, 0);
    Menu->OpenFile(second, nullptr, 0, 0);
    ASSERT_EQ(GPatchFactory->RootPatch->ChildCount(), 2);
    std::vector<TKPatch*> patches;
    for (std::int32_t i = 0; i < 2; ++i) {
        auto* patch = dynamic_cast<TKPatch*>(GPatchFactory->RootPatch->GetChild(i));
        ASSERT_NE(patch, nullptr);
        TKPatchAction* move = patch->NewPatchAction();
        move->AddNode(patch->GetChild(0)->NodeId)->AddBounds(btNode)->SetRect(MakeBounds(3000, 1500, 100, 100));
        Perform(move);
        patches.push_back(patch);
    }
    fs::remove_all(PathOf("gone"));
    Menu->SaveAll();
    EXPECT_TRUE(patches[0]->PatchClass->IsModified());
    EXPECT_FALSE(patches[1]->PatchClass->IsModified());
    EXPECT_NE(LoadFileToString(second).find("3000"), std::string::npos);
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains(QString::fromStdString(first + ": No such file or directory")))
        << Errors[0].toStdString();
    EXPECT_FALSE(Errors[0].contains(QString::fromStdString(second)));
}

// Set as Root opens the view's patch as the root and names it in Args.txt.
TEST_F(MainMenuTest, SetAsRootRewritesArgsTxt) {
    const fs::path old = fs::current_path();
    fs::current_path(FFolder);
    SaveStringToFile("/r old.znp,/debug", "Args.txt");
    const std::string main = WritePatch("main.znp", Node(1, "AddOne (PatchTest)", 1500, 1500));
    GPatchFactory->OpenRootPatch("");
    Menu->OpenFile(main, nullptr, 0, 0);
    auto* sub = dynamic_cast<TKPatch*>(GPatchFactory->RootPatch->GetChild(0));
    ASSERT_NE(sub, nullptr);
    auto* view = dynamic_cast<TKViewPatch*>(sub->Component);
    ASSERT_NE(view, nullptr);
    Activate(view);
    Menu->RunAction("SetAsRoot");
    EXPECT_EQ(LoadFileToString("Args.txt"), "/r " + main + "\n#/r old.znp,/debug");
    ASSERT_NE(GPatchFactory->RootPatchClass, nullptr);
    EXPECT_EQ(GPatchFactory->RootPatchClass->FileName, main);

    // Delete Args.txt, twice.
    Menu->RunAction("DeleteArgs");
    EXPECT_FALSE(fs::exists("Args.txt"));
    Menu->RunAction("DeleteArgs");
    EXPECT_TRUE(Logged(cmlMessage, "Args.txt not found in application path"));
    fs::current_path(old);
}

TEST_F(MainMenuTest, HelpOpensTheHelpPatchOfTheSelectedNode) {
    TKViewPatch* view = Open(Node(1, "ADSR (Animation)", 1500, 1500), "main.znp");
    ASSERT_NE(view, nullptr);
    Menu->SelectAll();
    // No help folder yet.
    EXPECT_EQ(Menu->HelpFileOfSelection(), "");
    EXPECT_TRUE(Logged(cmlMessage, "Directory \"" + FFolder + "/program/help/\" not found"));
    const std::string help = WritePatch("program/help/ADSR (Animation) help.znp", "");
    EXPECT_EQ(Menu->HelpFileOfSelection(), help);
    Menu->RunAction("Help");
    ASSERT_EQ(GPatchFactory->RootPatch->ChildCount(), 2);
    // Online Help: the class name cannot change the address, and only http(s) is opened.
    Settings["OnlineHelp/Address"] = "https://help.example.org/wiki/";
    EXPECT_EQ(TKMainMenuFrame::OnlineHelpAddress("ADSR (Animation)"),
              "https://help.example.org/wiki/tiki-index.php?page=ADSR%20%28Animation%29");
    EXPECT_EQ(TKMainMenuFrame::OnlineHelpAddress("A&b=c#d?e"),
              "https://help.example.org/wiki/tiki-index.php?page=A%26b%3Dc%23d%3Fe");
    Settings["OnlineHelp/Address"] = "file:///etc/";
    EXPECT_EQ(TKMainMenuFrame::OnlineHelpAddress("ADSR (Animation)"), "");
    Menu->RunAction("OnlineHelp");
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "Online Help: no http(s) address"));
    // Boygroup without "/server" only warns.
    Menu->RunAction("Boygroup");
    EXPECT_TRUE(LoggedWarning("you only can boygroup if zarn is started in /server mode."));
    EXPECT_EQ(view->Patch->PatchClass->Document->GetPatchAction()->FirstNode()->GetStringAttrDef("managers", ""), "");
}

// Closing the window of a modified patch asks through the editor's save
// question: Cancel, or closing the question without a button, keeps it.
TEST_F(MainMenuTest, ClosingAModifiedPatchAsksAndADismissalKeepsIt) {
    const std::string sub = WritePatch("sub.znp", Node(1, "AddOne (PatchTest)", 1500, 1500));
    GPatchFactory->OpenRootPatch("");
    Menu->ShowRoot();
    ASSERT_NE(GPatchFactory->RootPatch->Component, nullptr);
    Menu->OpenFile(sub, nullptr, 0, 0);
    auto* patch = dynamic_cast<TKPatch*>(GPatchFactory->RootPatch->GetChild(0));
    ASSERT_NE(patch, nullptr);
    auto* view = dynamic_cast<TKViewPatch*>(patch->Component);
    ASSERT_NE(view, nullptr);
    Activate(view);
    TKPatchAction* move = patch->NewPatchAction();
    move->AddNode(patch->GetChild(0)->NodeId)->AddBounds(btNode)->SetRect(MakeBounds(3000, 1500, 100, 100));
    Perform(move);
    ASSERT_TRUE(patch->PatchClass->IsModified());
    for (const char* answer : {"Cancel", ""}) {
        AnswerNextDialog(answer);
        Menu->RunAction("Close");
        ASSERT_EQ(GPatchFactory->RootPatch->ChildCount(), 1) << answer;
    }
    AnswerNextDialog("Don't Save");
    Menu->RunAction("Close");
    EXPECT_EQ(GPatchFactory->RootPatch->ChildCount(), 0);
    EXPECT_EQ(LoadFileToString(sub).find("3000"), std::string::npos);
}

// Closing the last window asks what now; closing the question decides nothing.
TEST_F(MainMenuTest, ClosingTheLastWindowAsksAndADismissalDoesNotQuit) {
    TKViewPatch* view = Open("", "main.znp");
    ASSERT_NE(view, nullptr);
    AnswerNextDialog("");
    Menu->RunAction("Close");
    EXPECT_EQ(GMainloop->QuitCountdown, -1);
    ASSERT_NE(GPatchFactory->RootPatch, nullptr);
    EXPECT_EQ(GPatchFactory->RootPatchClass->Name, KNewRootPatchName);
}

// --- window pictures ----------------------------------------------------------------------------

TEST_F(MainMenuTest, SnapshotsGoToTheClipboardAndBesideThePatch) {
    const QDateTime at(QDate(2024, 1, 2), QTime(3, 4, 5));
    EXPECT_EQ(TKMainMenuFrame::SnapshotFileName("/p/main.jpg", ".jpg", at), "/p/main_2024.01.02-03.04.05.jpg");
    TKViewPatch* view = Open(Node(1, "Counter (PatchTest)", 1500, 1500) + Node(2, "AddOne (PatchTest)", 1500, 4500) +
                             Link(1, "Output", 2, "Input") + Node(3, "IOBox (PatchTest)", 4500, 1500),
                             "main.znp");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(TKMainMenuFrame::SnapshotBaseName(view, ".jpg"), PathOf("main.jpg"));
    // The window of a node named "a/b" in main.znp.
    auto* box = dynamic_cast<TKBigNode*>(view->Patch->GetChild(2));
    ASSERT_NE(box, nullptr);
    box->DescriptiveName = "a/b";
    {
        TKComponent other(nullptr, box, nullptr);
        EXPECT_EQ(TKMainMenuFrame::SnapshotBaseName(&other, ".jpg"), PathOf("main-a_b.jpg"));
        EXPECT_TRUE(TKMainMenuFrame::SnapshotFileName(PathOf("main-a_b.jpg"), ".jpg", at)
                        .starts_with(PathOf("main-a_b_2024.01.02-")));
    }

    std::string file;
    EXPECT_TRUE(Menu->TakeSnapshot(true, true, file));
    EXPECT_TRUE(file.starts_with(PathOf("main_"))) << file;
    EXPECT_TRUE(file.ends_with(".jpg"));
    QImage saved(QString::fromStdString(file));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), view->ClientRect().size());
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), saved.size());
    // Asked for a name ending in ".png": nothing is written.
    Files.SaveAnswer = QString::fromStdString(PathOf("shot.png"));
    EXPECT_FALSE(Menu->TakeSnapshot(false, false, file));
    EXPECT_FALSE(fs::exists(PathOf("shot.png")));
    // The dialog proposes the generated name without folder and extension.
    EXPECT_TRUE(Files.Proposals.back().startsWith(QString::fromStdString(FFolder + "/|main_"))) << Files.Proposals.back().toStdString();
    EXPECT_FALSE(Files.Proposals.back().endsWith(".jpg"));
    Files.SaveAnswer = QString::fromStdString(PathOf("shot.bmp"));
    EXPECT_TRUE(Menu->TakeSnapshot(false, false, file));
    EXPECT_TRUE(fs::exists(PathOf("shot.bmp")));
    // The vector picture.
    Menu->SaveVectorSnapshot(true);
    int svgs = 0;
    for (const auto& entry : fs::directory_iterator(FFolder))
        if (entry.path().extension() == ".svg") {
            ++svgs;
            EXPECT_NE(LoadFileToString(entry.path().string()).find("<svg"), std::string::npos);
        }
    EXPECT_EQ(svgs, 1);
    if (const char* folder = std::getenv("ZARN_SHOT_DIR")) {
        fs::create_directories(folder);
        fs::copy_file(file, std::string(folder) + "/snapshot.bmp", fs::copy_options::overwrite_existing);
        saved.save(QString::fromLocal8Bit(folder) + "/snapshot-client.png");
    }
}

// A patch named "Größe 日本.znp": its name in memory (Windows-1252, with
// references for what the code page lacks) went to the toolkit as if it were
// the file system's, and the snapshots were written as
// "Gr??e &#26085;&#26412;_..." (U+FFFD for each ?). They keep the characters, as the patch file does.
TEST_F(MainMenuTest, SnapshotsOfAPatchWithANonAsciiNameKeepItsCharacters) {
    const std::string name = "Gr\xC3\xB6\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC";  // Größe 日本, UTF-8
    TKViewPatch* view = Open(Node(1, "Counter (PatchTest)", 1500, 1500), Utf8ToAnsi(name + ".znp"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(fs::exists(fs::path(FFolder) / (name + ".znp")));
    std::string file;
    EXPECT_TRUE(Menu->TakeSnapshot(true, true, file));
    EXPECT_TRUE(fs::exists(FileSystemPath(file))) << file;
    Menu->SaveVectorSnapshot(true);
    // The snapshot asked for proposes the name as it reads.
    Files.SaveAnswer = QString();
    EXPECT_FALSE(Menu->TakeSnapshot(false, false, file));
    EXPECT_TRUE(Files.Proposals.back().contains(QString::fromUtf8(name + "_"))) << Files.Proposals.back().toStdString();
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(FFolder)) {
        const std::string n = entry.path().filename().string();
        if (n.ends_with(".jpg") || n.ends_with(".svg")) written.push_back(n);
    }
    ASSERT_EQ(written.size(), 2u);
    for (const std::string& n : written) EXPECT_TRUE(n.starts_with(name + "_")) << n;
}

// A gallery on 127.0.0.1 that records every request and answers with the
// next status of a script (200 when it runs out); the first answer sets a cookie.
class TKGalleryServer : public QTcpServer {
public:
    struct TKRequest {
        QByteArray Head, Body;
    };
    TKGalleryServer() {
        listen(QHostAddress(QHostAddress::LocalHost), 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    const QByteArray head = buffer->left(end);
                    qsizetype length = 0;
                    for (const QByteArray& line : head.split('\n'))
                        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
                    if (buffer->size() < end + 4 + length) return;
                    Requests.push_back({head, buffer->mid(end + 4, length)});
                    buffer->clear();
                    const int status = Statuses.empty() ? 200 : Statuses.front();
                    if (!Statuses.empty()) Statuses.erase(Statuses.begin());
                    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: 2\r\n";
                    if (Requests.size() == 1) answer += "Set-Cookie: session=abc; Path=/\r\n";
                    socket->write(answer + "Connection: close\r\n\r\nok");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    std::vector<TKRequest> Requests;
    std::vector<int> Statuses;
};

// "Post" in the next gallery form, with Password typed in.
void PostNextForm(const QString& Password) {
    QTimer::singleShot(0, [Password] {
        auto* form = dynamic_cast<TWikiSnapshotForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->Comments->toPlainText().startsWith("I am from "));
        EXPECT_EQ(GMainloop->Enabled, false);
        form->Password->setText(Password);
        form->PostButton->click();
    });
}

// The snapshot is posted to the configured gallery: the site, the login with
// the configured account, then the picture as a multipart form; an error
// status is a failure, and the password appears nowhere in the log.
TEST_F(MainMenuTest, SnapshotToWikiPostsToTheConfiguredGallery) {
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500), "main.znp");
    ASSERT_NE(view, nullptr);
    GMainloop->SetEnabled(true);
    TKGalleryServer server;
    ASSERT_TRUE(server.isListening());
    Settings["SnapshotGallery/Address"] = QStringLiteral("http://127.0.0.1:%1/gallery/").arg(server.serverPort());
    Settings["SnapshotGallery/User"] = "tester";
    PostNextForm("s&cret");
    Menu->RunAction("SnapshotClientToWiki");
    EXPECT_TRUE(GMainloop->Enabled);
    ASSERT_EQ(server.Requests.size(), 3u);
    EXPECT_TRUE(server.Requests[0].Head.startsWith("POST /gallery/ HTTP/1.1"));
    EXPECT_TRUE(server.Requests[1].Head.startsWith("POST /gallery/tiki-login.php HTTP/1.1"));
    EXPECT_EQ(server.Requests[1].Body, "user=tester&pass=s%26cret&login=login&stay_in_ssl_mode=");
    EXPECT_TRUE(server.Requests[1].Head.contains("session=abc"));
    const TKGalleryServer::TKRequest& upload = server.Requests[2];
    EXPECT_TRUE(upload.Head.startsWith("POST /gallery/tiki-upload_image.php HTTP/1.1"));
    EXPECT_TRUE(upload.Head.contains("session=abc"));
    EXPECT_TRUE(upload.Head.contains("multipart/form-data"));
    // The parts in their order.
    qsizetype at = 0;
    for (const char* part : {"name=\"name\"", "a snapshot called main_", "name=\"description\"", "I am from ",
                             "name=\"galleryId\"", "11", "name=\"url\"", "name=\"MAX_FILE_SIZE\"", "1000000000",
                             "image/jpeg", "name=\"userfile1\"; filename=\"main_", "\xFF\xD8", "name=\"upload\"",
                             "upload"}) {
        const qsizetype next = upload.Body.indexOf(part, at);
        ASSERT_GE(next, 0) << part;
        at = next;
    }
    EXPECT_TRUE(FLog->HasPrefix(cmlMessage, PathOf("main_")));

    // The gallery refuses the upload: not posted.
    server.Requests.clear();
    server.Statuses = {200, 200, 500};
    PostNextForm("s&cret");
    Menu->RunAction("SnapshotClientToWiki");
    EXPECT_EQ(server.Requests.size(), 3u);
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "didn't post " + PathOf("main_")));
    for (const auto& entry : FLog->Entries) EXPECT_EQ(entry.second.find("s&cret"), std::string::npos);

    // Plain http only to this machine: nothing is sent elsewhere.
    EXPECT_TRUE(IsAllowedGalleryAddress(QUrl("https://gallery.example.org/")));
    EXPECT_FALSE(IsAllowedGalleryAddress(QUrl("http://gallery.example.org/")));
    EXPECT_FALSE(IsAllowedGalleryAddress(QUrl("ftp://127.0.0.1/")));
    server.Requests.clear();
    Settings["SnapshotGallery/Address"] = "http://gallery.example.org/";
    PostNextForm("x");
    Menu->RunAction("SnapshotClientToWiki");
    EXPECT_TRUE(server.Requests.empty());
}

// --- pop-ups, the title's mark, undo and revert --------------------------------------------------

class MainMenuWindowStateTest : public MainMenuTest {
protected:
    void TearDown() override {
        FreeRightClickNodeList();
        FreeFloatingListBox();
        MainMenuTest::TearDown();
    }
    void SetUp() override {
        MainMenuTest::SetUp();
        // Every undo and redo takes one step (the test's steps follow one another at once).
        GUndo->UndoSpeed = GUndo->RedoSpeed = 0;
    }
    void DoubleClickEmptySpot(TKViewPatch* View, QPoint At = QPoint(300, 250)) {
        Mouse(View, QEvent::MouseMove, At, Qt::NoButton);
        Frame();
        Mouse(View, QEvent::MouseButtonPress, At, Qt::LeftButton);
        Mouse(View, QEvent::MouseButtonRelease, At, Qt::LeftButton);
        Mouse(View, QEvent::MouseButtonDblClick, At, Qt::LeftButton);
    }
    static void Type(QWidget* Target, const QString& Text) {
        for (QChar c : Text) {
            QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(Target, &press);
            QKeyEvent release(QEvent::KeyRelease, c.toUpper().unicode(), Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(Target, &release);
        }
    }
    // Two patch windows of files opened into a fresh root, as "/o a.znp b.znp" opens them.
    std::pair<TKViewPatch*, TKViewPatch*> OpenTwo() {
        const std::string a = WritePatch("a.znp", Node(1, "AddOne (PatchTest)", 1500, 1500));
        const std::string b = WritePatch("b.znp", Node(1, "AddOne (PatchTest)", 1500, 1500));
        Menu->OpenFile(a, nullptr, 0, 0);
        Menu->OpenFile(b, nullptr, 0, 0);
        TKPatch* root = GPatchFactory->RootPatch;
        if (!root || root->ChildCount() != 2) return {nullptr, nullptr};
        auto viewOf = [&](int I) {
            auto* patch = dynamic_cast<TKPatch*>(root->GetChild(I));
            return patch ? dynamic_cast<TKViewPatch*>(patch->Component) : nullptr;
        };
        return {viewOf(0), viewOf(1)};
    }
    static bool Marked(TKViewPatch* View) { return View->BaseCaption.find(" *") != std::string::npos; }
};

// While a name is typed in a patch window, the list of names (and the node
// browser of the memo's context menu) call back into that window. Closed by
// Ctrl+W, the window went but the list stayed on the screen, over the other
// windows; a click on a name then called into the freed window (a crash,
// and the other patch's unsaved change was lost with it). A pop-up goes when
// the window it serves goes or hides, and when another window becomes
// active; a choice through it afterwards makes nothing anywhere.
TEST_F(MainMenuWindowStateTest, PopUpsGoWithTheWindowTheyServe) {
    struct TKPopUp {
        const char* Name;
        // Opens it in the view, whose memo holds the typed text.
        std::function<void(TKViewPatch*)> Open;
        std::function<bool()> Shown;
        std::function<void()> Choose;
    };
    const TKPopUp popups[] = {
        {"the list of names", [](TKViewPatch*) {}, [] { return GFloatingListBox()->isVisible(); },
         [] {
             GFloatingListBox()->ChooseSelected();
             GFloatingListBox()->ChooseItemAtMouse();
         }},
        {"the node browser",
         [](TKViewPatch* V) {
             QWidget* memo = V->NameMemoControl();
             QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(2, 2), memo->mapToGlobal(QPoint(2, 2)));
             QCoreApplication::sendEvent(memo, &menu);
         },
         [] {
             const TKRightClickNodeList* browser = PeekRightClickNodeList();
             return browser && browser->Popped;
         },
         [] {
             if (TKRightClickNodeList* browser = PeekRightClickNodeList()) browser->NodeChosen("AddOne (PatchTest)");
         }},
    };
    struct TKLeaving {
        const char* Name;
        std::function<void(TKViewPatch* Typed, TKViewPatch* Other)> Leave;
        // The typed-in window is closed (else it stays, inactive or hidden).
        bool Closes;
        // Back in the window, the typing goes on (the memo was not left).
        bool Continues;
    };
    const TKLeaving leavings[] = {
        {"Ctrl+W", [this](TKViewPatch*, TKViewPatch*) { Menu->RunAction("Close"); }, true, false},
        {"the other window activated",
         [this](TKViewPatch*, TKViewPatch* Other) { Activate(Other); }, false, true},
        {"the window hidden", [](TKViewPatch* Typed, TKViewPatch*) { Typed->hide(); }, false, false},
    };
    for (const TKPopUp& popup : popups) {
        for (const TKLeaving& leaving : leavings) {
            SCOPED_TRACE(std::string(popup.Name) + ", " + leaving.Name);
            GPatchFactory->OpenRootPatch("");
            const auto [typed, other] = OpenTwo();
            ASSERT_TRUE(typed && other);
            // The other patch holds an unsaved change.
            TKPatch* otherPatch = other->Patch;
            TKPatchAction* move = otherPatch->NewPatchAction();
            move->AddNode(otherPatch->GetChild(0)->NodeId)->AddBounds(btNode)->SetRect(MakeBounds(3000, 1500, 100, 100));
            Perform(move);
            Activate(typed);
            DoubleClickEmptySpot(typed);
            ASSERT_TRUE(typed->NameMemoVisible());
            Type(typed->NameMemoControl(), QStringLiteral("addo"));
            ASSERT_TRUE(GFloatingListBox()->isVisible());
            popup.Open(typed);
            ASSERT_TRUE(popup.Shown());
            const std::int32_t typedNodes = typed->Patch->ChildCount();

            leaving.Leave(typed, other);
            Frame();
            EXPECT_FALSE(popup.Shown()) << "the pop-up stayed on the screen";
            EXPECT_FALSE(GFloatingListBox()->isVisible());
            ASSERT_EQ(GPatchFactory->RootPatch->ChildCount(), leaving.Closes ? 1 : 2);
            popup.Choose();
            Frame();
            EXPECT_EQ(otherPatch->ChildCount(), 1) << "a node was made in the other patch";
            EXPECT_TRUE(otherPatch->PatchClass->IsModified()) << "the other patch lost its change";
            if (leaving.Continues) {
                EXPECT_EQ(typed->Patch->ChildCount(), typedNodes) << "a choice after leaving made a node";
                // Back in the window the typing goes on, with its list.
                Activate(typed);
                Type(typed->NameMemoControl(), QStringLiteral("n"));
                EXPECT_TRUE(GFloatingListBox()->isVisible());
                typed->CancelNameEdit();
            }
            // The next pass begins with a new root, without questions.
            for (std::int32_t i = 0; i < GPatchFactory->RootPatch->ChildCount(); ++i)
                if (auto* patch = dynamic_cast<TKPatch*>(GPatchFactory->RootPatch->GetChild(i))) patch->PatchClass->Save();
            GPatchFactory->OpenRootPatch("");
        }
    }
}

// Save All after a change of a patch that "/o" opened into a fresh root: the
// root's own Save As came, then a second one, titled "SaveAs.. SUPERROOT",
// for the program's own patch above the root (answered, it wrote a file of
// one node). Only the patches in the root are saved.
TEST_F(MainMenuWindowStateTest, SaveAllSavesThePatchesInTheRootOnly) {
    GPatchFactory->OpenRootPatch("");
    const auto [a, b] = OpenTwo();
    ASSERT_TRUE(a && b);
    TKPatchAction* move = a->Patch->NewPatchAction();
    move->AddNode(a->Patch->GetChild(0)->NodeId)->AddBounds(btNode)->SetRect(MakeBounds(3000, 1500, 100, 100));
    Perform(move);
    Files.SaveAnswer.clear();  // the root's Save As is cancelled
    Menu->SaveAll();
    EXPECT_EQ(Files.Titles, QStringList{QStringLiteral("SaveAs.. root.znp")});
    EXPECT_FALSE(a->Patch->PatchClass->IsModified());
    EXPECT_NE(LoadFileToString(PathOf("a.znp")).find("3000"), std::string::npos);
    EXPECT_FALSE(b->Patch->PatchClass->IsModified());
}

// The title's " *" shows exactly while the patch differs from its file. Undo
// and redo showed the mark of the step before (the windows drew the title
// before the document knew its new position), so every step around a save
// showed the opposite of the truth, and Revert kept the mark.
TEST_F(MainMenuWindowStateTest, TheTitlesMarkShowsWhetherThePatchDiffersFromItsFile) {
    struct TKStep {
        const char* Command;
        bool Marked;
    };
    struct TKSequence {
        const char* Name;
        std::vector<TKStep> Steps;
    };
    // A save is no step: undo and redo go from edit to edit across it, and
    // the mark follows the saved position.
    const TKSequence sequences[] = {
        {"lock, save, unlock, undo thrice, redo thrice",
         {{"Lock", true}, {"Save", false}, {"Lock", true}, {"Undo", false}, {"Undo", true}, {"Undo", true},
          {"Redo", false}, {"Redo", true}, {"Redo", true}}},
        {"paste, save, paste, undo twice, redo twice",
         {{"Paste", true}, {"Save", false}, {"Paste", true}, {"Undo", false}, {"Undo", true}, {"Redo", false},
          {"Redo", true}}},
        {"lock, revert", {{"Lock", true}, {"RevertToSaved", false}, {"Undo", true}}},
        {"lock, unlock", {{"Lock", true}, {"Lock", true}, {"Undo", true}, {"Undo", false}}},
    };
    for (const TKSequence& sequence : sequences) {
        SCOPED_TRACE(sequence.Name);
        TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500), "main.znp");
        ASSERT_NE(view, nullptr);
        Menu->SelectAll();
        Menu->RunAction("Copy");
        Menu->Deselect();
        ASSERT_FALSE(Marked(view)) << view->BaseCaption;
        int n = 0;
        for (const TKStep& step : sequence.Steps) {
            SCOPED_TRACE(std::to_string(++n) + ": " + step.Command);
            Menu->RunAction(step.Command);
            // Right after the command, as the window shows it.
            EXPECT_EQ(Marked(view), step.Marked) << view->BaseCaption;
            EXPECT_EQ(view->Patch->PatchClass->IsModified(), step.Marked);
            Frame();
            EXPECT_EQ(Marked(view), step.Marked) << view->BaseCaption;
        }
        view->Patch->PatchClass->Save();  // the next sequence opens its patch without a question
    }
}

// Settings the file did not hold, taken back by undo right after they were
// made: the saved patch dropped them, but the window kept them (the title
// kept its "#" and typed nodes were refused, the stay-on-top mark stayed, a
// node window stayed open that would reopen hidden). Undo performs the
// reverse, so the screen follows the patch.
TEST_F(MainMenuWindowStateTest, UndoOfASettingTheFileDidNotHoldTakesItOffTheScreen) {
    WritePatch("sub.znp", "");
    struct TKSetting {
        const char* Name;
        // The sub.znp node, as the file holds it.
        const char* SubNode;
        std::function<void(TKBigNode* Sub)> Make;
        // Whether the window shows the setting.
        std::function<bool(TKViewPatch* Root, TKBigNode* Sub)> Shown;
        const char* Attribute;
    };
    const TKSetting settings[] = {
        {"Lock", "<NODE id=\"2\" nodename=\"sub.znp\"/>",
         [this](TKBigNode*) { Menu->RunAction("Lock"); },
         [](TKViewPatch* Root, TKBigNode*) { return Root->Locked || Root->BaseCaption.rfind("#", 0) == 0; },
         "locked"},
        {"Windowed", "<NODE id=\"2\" nodename=\"sub.znp\"/>",
         [this](TKBigNode*) {
             Menu->SelectAll();
             Menu->RunAction("SetNodeInAWindow");
             Menu->Deselect();
         },
         [](TKViewPatch*, TKBigNode* Sub) {
             auto* window = dynamic_cast<QWidget*>(Sub->Component);
             return Sub->ComponentMode != cmHidden || (window && window->isVisible());
         },
         "componentmode"},
        {"AlwaysOnTop", "<NODE id=\"2\" nodename=\"sub.znp\" componentmode=\"InAWindow\"/>",
         [](TKBigNode* Sub) {
             if (auto* window = dynamic_cast<TKComponent*>(Sub->Component)) window->ToggleStayOnTop();
         },
         [](TKViewPatch*, TKBigNode* Sub) {
             auto* window = dynamic_cast<TKComponent*>(Sub->Component);
             return window && (window->StayOnTop != 0 || window->GetCaption().rfind("\260 ", 0) == 0);
         },
         "stayontop"},
    };
    for (const TKSetting& setting : settings) {
        SCOPED_TRACE(setting.Name);
        TKViewPatch* root = Open(std::string(setting.SubNode), "main.znp");
        ASSERT_NE(root, nullptr);
        auto* sub = dynamic_cast<TKBigNode*>(root->Patch->GetChild(0));
        ASSERT_NE(sub, nullptr);
        setting.Make(sub);
        Activate(root);
        ASSERT_TRUE(setting.Shown(root, sub)) << "the setting was not made";
        Menu->RunAction("Undo");
        Frame();
        EXPECT_FALSE(setting.Shown(root, sub)) << "the window kept the setting";
        EXPECT_FALSE(root->Patch->PatchClass->IsModified());
        Menu->RunAction("Save");
        EXPECT_EQ(LoadFileToString(PathOf("main.znp")).find(setting.Attribute), std::string::npos);
        if (auto* window = dynamic_cast<QWidget*>(sub->Component)) window->hide();
    }
}

// Revert after an unsaved Lock left the patch locked and modified, and the
// next save wrote locked="1", which the file never held. Revert gives the
// patch what its file holds, on the screen as well.
TEST_F(MainMenuWindowStateTest, RevertGivesBackWhatTheFileHolds) {
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500), "main.znp");
    ASSERT_NE(view, nullptr);
    const std::string before = LoadFileToString(PathOf("main.znp"));
    Menu->RunAction("Lock");
    ASSERT_TRUE(view->Locked);
    Menu->RunAction("RevertToSaved");
    Frame();
    EXPECT_FALSE(view->Locked);
    EXPECT_NE(view->BaseCaption.rfind("#", 0), 0u) << view->BaseCaption;
    EXPECT_FALSE(view->Patch->PatchClass->IsModified());
    EXPECT_FALSE(view->Patch->PatchClass->Document->GetPatchAction()->HasLocked());
    ASSERT_EQ(view->Patch->ChildCount(), 1);
    // Typed nodes are taken again.
    DoubleClickEmptySpot(view);
    EXPECT_TRUE(view->NameMemoVisible());
    Menu->RunAction("Save");
    EXPECT_EQ(LoadFileToString(PathOf("main.znp")).find("locked"), std::string::npos);
}

}  // namespace
}  // namespace zarn::test
