// The main window with a patch view on the offscreen platform: the command
// line opens the root patch and its files, the info tip and dot follow the
// hovered pin and node, and the inspector shows and edits the selected
// nodes' pins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QWindow>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>

#include "MainWindowFixture.h"
#include "../core/PatchFixture.h"
#include "../platform/ui/gui/QtTestApp.h"
#include "core/node/Globals.h"
#include "core/patch/Undo.h"
#include "core/pins/StringPin.h"
#include "core/types/StringSubType.h"
#include "core/startup/CommandLine.h"
#include "editor/InfoTip.h"
#include "editor/Component.h"
#include "editor/Inspektor.h"
#include "editor/MainForm.h"
#include "editor/MainMenu.h"
#include "editor/ViewPatch.h"
#include "editor/inplace/IOStringComponent.h"
#include "editor/inplace/IOValueComponent.h"
#include "editor/dialogs/WindowListForm.h"
#include "nodes/rendering/window/RendererWindow.h"
#include "platform/ui/FlowCoords.h"
#include "utils/ScreenInfo.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

// --- the command line ---------------------------------------------------------------------------

TEST_F(MainWindowTest, TheCommandLineOpensTheRootAndItsFilesAndShowsTheRoot) {
    const std::string a = WritePatch("a.znp", Node(0, "Three (MainWindowTest)", 300, 300));
    const std::string b = WritePatch("b.znp", Node(0, "Pair (MainWindowTest)", 300, 300));
    const std::string c = WritePatch("c.znp", "");
    EnsureCommandLine();
    GCommandLine->Parse("zarn /r \"" + a + "\" /o \"" + b + "\" \"" + c + "\"", false);
    Form->ProcessCommandLine();
    TKPatch* root = GPatchFactory->RootPatch;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->PatchClass->FileName, a);
    // The root's own node, then b and c as nodes, in order, each in its window.
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < root->ChildCount(); ++i) {
        std::string name = root->GetChild(i)->GetClassFullName();
        if (IKFileNode* file = QueryAs<IKFileNode>(root->GetChild(i))) file->GetFileName(name);
        names.push_back(name);
    }
    EXPECT_THAT(names, ElementsAre("Three (MainWindowTest)", b, c));
    auto* bNode = dynamic_cast<TKPatch*>(root->GetChild(1));
    ASSERT_NE(bNode, nullptr);
    EXPECT_NE(dynamic_cast<TKViewPatch*>(bNode->Component), nullptr);
    // The root's window waits: windows are open.
    EXPECT_EQ(root->Component, nullptr);
}

TEST_F(MainWindowTest, ARootAloneIsShown) {
    const std::string c = WritePatch("c.znp", Node(0, "Three (MainWindowTest)", 300, 300));
    EnsureCommandLine();
    GCommandLine->Parse("zarn /r \"" + c + "\"", false);
    Form->ProcessCommandLine();
    ASSERT_NE(GPatchFactory->RootPatch, nullptr);
    EXPECT_EQ(GPatchFactory->RootPatch->PatchClass->FileName, c);
    EXPECT_NE(dynamic_cast<TKViewPatch*>(GPatchFactory->RootPatch->Component), nullptr);
    // Showing it is no change: it showed as modified at once, and the close
    // asked to save a patch nobody changed.
    EXPECT_FALSE(GPatchFactory->RootPatch->PatchClass->IsModified());
}

TEST_F(MainWindowTest, WithoutARootANewPatchOpensAndTheMainMenuServesTheWindows) {
    EnsureCommandLine();
    GCommandLine->Parse("zarn", false);
    Form->ProcessCommandLine();
    ASSERT_NE(GPatchFactory->RootPatch, nullptr);
    // The default root gets a new patch, shown in its window.
    ASSERT_EQ(GGlobals->PatchWindows.Count(), 1);
    auto* view = dynamic_cast<TKViewPatch*>(GGlobals->PatchWindows.Get(0));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->Patch->IsInPatch(GPatchFactory->RootPatch));
    EXPECT_TRUE(Form->IsPatchWindow(view));
    EXPECT_EQ(GetEditorHooks(), Form.get());
    EXPECT_EQ(GetDockFormHost(), Form.get());
    // The main menu's commands reach the active window.
    ASSERT_NE(Form->MainMenuFrame, nullptr);
    EXPECT_EQ(GMainMenuFrame, Form->MainMenuFrame);
    GGlobals->SetActiveDockForm(view);
    Form->AttachMainMenu(view);
    EXPECT_EQ(Form->MainMenuFrame->AttachedForm(), view);
    Form->FormDestroying(view);
    EXPECT_EQ(Form->MainMenuFrame->AttachedForm(), nullptr);
    EXPECT_TRUE(IsSwallowedCloseKey(Qt::Key_F4, Qt::AltModifier));
    EXPECT_FALSE(IsSwallowedCloseKey(Qt::Key_F4, Qt::AltModifier | Qt::ControlModifier));
    EXPECT_FALSE(IsSwallowedCloseKey(Qt::Key_F3, Qt::AltModifier));
}

// --- closing windows ----------------------------------------------------------------------------

// Answers the next modal questions in order: a button by the start of its
// caption, or "" to close the question without one.
void AnswerDialogs(QStringList Captions, int Tries = 50) {
    if (Captions.isEmpty() || Tries == 0) return;
    QTimer::singleShot(0, [Captions, Tries]() mutable {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return AnswerDialogs(Captions, Tries - 1);  // not shown yet
        const QString caption = Captions.takeFirst();
        AnswerDialogs(Captions);
        if (caption.isEmpty()) return dialog->reject();
        for (auto* button : dialog->findChildren<QPushButton*>())
            if (QString(button->text()).remove('&').startsWith(caption)) return button->click();
        ADD_FAILURE() << "no button " << caption.toStdString();
        dialog->reject();
    });
}

// The window manager's close button (and Alt+F4 under a window manager)
// only hid a modified patch window: no question, the program running on
// with no window. Every close of a node window goes the Close command's way.
TEST_F(MainWindowTest, AWindowClosedByTheWindowManagerAsksAsCloseDoes) {
    TKViewPatch* view = Open(Node(0, "Three (MainWindowTest)", 300, 300));
    ASSERT_NE(view, nullptr);
    TKPatch* root = GPatchFactory->RootPatch;
    const std::string file = root->PatchClass->FileName;
    TKPatchAction* move = root->NewPatchAction();
    move->AddNode(root->GetChild(0)->NodeId)->AddBounds(btNode)->SetRect(MakeBounds(3000, 1500, 100, 100));
    Perform(move);
    ASSERT_TRUE(root->PatchClass->IsModified());

    // Cancel keeps the window and the change.
    view->close();
    AnswerDialogs({"Cancel"});
    QApplication::processEvents();
    QApplication::processEvents();
    ASSERT_EQ(GPatchFactory->RootPatch, root);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(root->PatchClass->IsModified());

    // Don't Save closes it; with no window left the program asks what now,
    // and Show Root brings a window back.
    view->close();
    AnswerDialogs({"Don't Save", "Show Root"});
    QApplication::processEvents();
    QApplication::processEvents();
    ASSERT_NE(GPatchFactory->RootPatch, nullptr);
    // Another root (a new one may take the freed one's memory: compared by its file).
    EXPECT_NE(GPatchFactory->RootPatch->PatchClass->FileName, file);
    EXPECT_TRUE(NodeWindowShown());
    EXPECT_EQ(GMainloop->QuitCountdown, -1);
    EXPECT_EQ(LoadFileToString(file).find("3000"), std::string::npos);
}

// --- tips and the info dot ---------------------------------------------------------------------------

TEST(InfoTipLines, AreTrimmedEscapedAndCut) {
    std::string twelve;
    for (int i = 1; i <= 12; ++i) twelve += "line " + std::to_string(i) + "\r\n";
    const std::vector<std::string> cut = InfoTipLines(twelve);
    ASSERT_EQ(cut.size(), 10u);
    EXPECT_EQ(cut[8], "line 9");
    EXPECT_EQ(cut[9], "....");
    EXPECT_THAT(InfoTipLines("a\nb\n"), ElementsAre("a", "b"));
    EXPECT_THAT(InfoTipLines("  one  "), ElementsAre("one"));
    // A tab escapes every control character and blank of the text.
    EXPECT_THAT(InfoTipLines("a\tb c"), ElementsAre("a#9b#32c"));
    std::string nine;
    for (int i = 1; i <= 9; ++i) nine += "x\n";
    EXPECT_EQ(InfoTipLines(nine).size(), 9u);
    EXPECT_EQ(InfoTipLines(nine).back(), "x");
}

TEST_F(MainWindowTest, TheTipShowsPinValuesAndTheNodeAfterItsTimer) {
    TKViewPatch* view = Open(Node(1, "Three (MainWindowTest)", 1500, 1500) + Node(2, "Pair (MainWindowTest)", 1500, 4500));
    ASSERT_NE(view, nullptr);
    TKViewNode* three = view->GetViewNode(0);
    TKViewNode* pair = view->GetViewNode(1);
    // One value line goes on the title's row.
    GInfoTip->ShowPinTip(three->Pins.Get(0));
    Frame();
    EXPECT_TRUE(GInfoTip->isVisible());
    EXPECT_EQ(GInfoTip->LastText, "Input 1: \r\n0");
    EXPECT_EQ(GInfoTip->height(), GInfoTip->LineHeight + 2);

    // Twelve lines: nine and "....".
    std::string text;
    for (int i = 1; i <= 12; ++i) text += "row " + std::to_string(i) + "\n";
    auto* pairNode = static_cast<TKPairNode*>(pair->Node);
    pairNode->Text->SetString(0, text);
    TKViewPin* textPin = pair->FindInputPin("Text");
    ASSERT_NE(textPin, nullptr);
    GInfoTip->ShowPinTip(textPin);
    Frame();
    EXPECT_EQ(GInfoTip->Lines.size(), 10u);
    EXPECT_EQ(GInfoTip->Lines.back(), "....");
    EXPECT_EQ(GInfoTip->height(), GInfoTip->LineHeight * 11 + 2);

    // A node tip waits for its timer; a pin tip replaces it.
    GInfoTip->HideTip();
    EXPECT_FALSE(GInfoTip->isVisible());
    GInfoTip->ShowNodeTip(three);
    Frame();
    EXPECT_FALSE(GInfoTip->isVisible());
    GInfoTip->HoverTimerTick();
    Frame();
    EXPECT_TRUE(GInfoTip->isVisible());
    EXPECT_EQ(GInfoTip->LastText, "Three (MainWindowTest) [id 1]");
    GInfoTip->ShowNodeTip(nullptr);
    GInfoTip->ShowPinTip(three->Pins.Get(1));
    Frame();
    EXPECT_EQ(GInfoTip->LastText, "Input 2: \r\n0");
}

TEST_F(MainWindowTest, TheDotMarksOnlyPinsThatCanTakeALink) {
    TKViewPatch* view = Open(Node(1, "Three (MainWindowTest)", 1500, 1500) + Node(2, "Three (MainWindowTest)", 1500, 4500) +
                             "<LINK srcnodeid=\"1\" srcpinname=\"Output\" dstnodeid=\"2\" dstpinname=\"Input 1\"></LINK>");
    ASSERT_NE(view, nullptr);
    TKViewPin* free = view->GetViewNode(1)->FindInputPin("Input 2");
    TKViewPin* connected = view->GetViewNode(1)->FindInputPin("Input 1");
    ASSERT_TRUE(free && connected && connected->Pin->IsConnected());
    GInfoDot->ShowAtPin(free, false);
    EXPECT_FALSE(GInfoDot->isVisible()) << "the dot shows in the next frame";
    Frame();
    EXPECT_TRUE(GInfoDot->isVisible());
    EXPECT_EQ(GInfoDot->size(), QSize(4, 4));
    // A connected input shows its values in the tip, but no dot.
    GInfoDot->ShowAtPin(connected, false);
    GInfoTip->ShowPinTip(connected);
    Frame();
    EXPECT_FALSE(GInfoDot->isVisible());
    EXPECT_TRUE(GInfoTip->isVisible());
    // Deleting the node takes the tip away with its pin view.
    TKPatchAction* action = view->Patch->NewPatchAction();
    action->AddNode(2)->SetDeleteMe();
    Perform(action);
    EXPECT_EQ(GInfoTip->Pin, nullptr);
    EXPECT_EQ(GInfoDot->Pin, nullptr);
}

// The tip and the dot stay beside what they name: they go when the mouse
// leaves the view and when the node moves (dragged, moved by a key, zoomed).
TEST_F(MainWindowTest, TipAndDotGoWhenTheMouseLeavesOrTheNodeMoves) {
    TKViewPatch* view = Open(Node(1, "Three (MainWindowTest)", 1500, 1500));
    ASSERT_NE(view, nullptr);
    TKViewNode* three = view->GetViewNode(0);
    QWidget* port = view->AddFlow->viewport();
    const auto mouse = [port](QEvent::Type Type, QPoint At, Qt::MouseButton Button) {
        const Qt::MouseButtons buttons = Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Button);
        QMouseEvent e(Type, QPointF(At), QPointF(port->mapToGlobal(At)), Button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(port, &e);
    };
    const auto centre = [view](const KFlowBox* Box) {
        return QPoint(FlowToPixelX(view->AddFlow->View(), Box->Left + Box->Width / 2),
                      FlowToPixelY(view->AddFlow->View(), Box->Top + Box->Height / 2));
    };
    // The node's tip, the way the mouse brings it.
    const auto hoverNode = [&] {
        mouse(QEvent::MouseMove, centre(three->FlowNode) + QPoint(5, 0), Qt::NoButton);
        Frame();
        GInfoTip->HoverTimerTick();
        Frame();
        return GInfoTip->isVisible() && GInfoTip->Node == three;
    };
    const auto hoverPin = [&](TKViewPin* Pin) {
        mouse(QEvent::MouseMove, centre(Pin->PinFlowNode), Qt::NoButton);
        Frame();
        Frame();
        return GInfoTip->isVisible() && GInfoTip->Pin == Pin && GInfoDot->isVisible();
    };

    ASSERT_TRUE(hoverNode());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(port, &leave);
    EXPECT_FALSE(GInfoTip->isVisible()) << "the mouse left the view";

    // Dragged: the tip goes with the drag and comes back beside the node.
    ASSERT_TRUE(hoverNode());
    const QPoint grab = centre(three->FlowNode) + QPoint(5, 0);
    mouse(QEvent::MouseButtonPress, grab, Qt::LeftButton);
    mouse(QEvent::MouseMove, grab + QPoint(40, 30), Qt::LeftButton);
    Frame();
    EXPECT_FALSE(GInfoTip->isVisible()) << "the node was dragged";
    mouse(QEvent::MouseButtonRelease, grab + QPoint(40, 30), Qt::LeftButton);
    Frame();
    EXPECT_FALSE(GInfoTip->isVisible());
    ASSERT_EQ(three->Node->GetBounds(btNode).Left, 1500 + 40 * 15);
    ASSERT_TRUE(hoverNode());
    EXPECT_EQ(GInfoTip->AnchorX, port->mapToGlobal(QPoint(FlowToPixelX(view->AddFlow->View(), 2100), 0)).x());

    // Moved by a key.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
    QCoreApplication::sendEvent(view->AddFlow, &right);
    Frame();
    EXPECT_FALSE(GInfoTip->isVisible()) << "the node was moved by a key";

    // A pin's tip and dot, and the view zoomed under them.
    TKViewPin* input = three->FindInputPin("Input 2");
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(hoverPin(input));
    view->Zoom(true);
    Frame();
    EXPECT_FALSE(GInfoTip->isVisible()) << "the view was zoomed";
    EXPECT_FALSE(GInfoDot->isVisible());
    EXPECT_TRUE(hoverPin(input)) << "the mouse brings them back";
}

// A patch closed after a tip was shown in it left the hidden tip naming the
// destroyed canvas; the next window to close (an effect editor going with
// its patch, or any window at quit) asked whether it held that canvas and
// read a freed widget. The tip and the dot forget a canvas that is gone.
TEST_F(MainWindowTest, TipAndDotForgetTheCanvasOfAClosedPatch) {
    TKViewPatch* view = Open(Node(1, "Three (MainWindowTest)", 1500, 1500));
    ASSERT_NE(view, nullptr);
    TKViewNode* three = view->GetViewNode(0);
    GInfoTip->ShowNodeTip(three);
    GInfoTip->HoverTimerTick();
    GInfoDot->ShowAtPin(three->FindInputPin("Input 1"), false);
    Frame();
    ASSERT_TRUE(GInfoTip->isVisible());
    ASSERT_EQ(GInfoTip->Canvas, view->AddFlow);
    ASSERT_EQ(GInfoDot->Canvas, view->AddFlow);
    HideInfoWindows();

    TKPatch* root = view->Patch;
    root->RequestComponentMode(cmHidden);
    ASSERT_EQ(root->Component, nullptr) << "the patch window is gone";
    EXPECT_EQ(GInfoTip->Canvas, nullptr);
    EXPECT_EQ(GInfoDot->Canvas, nullptr);

    // Another window closing now finds no tip to hide.
    TKViewPatch* again = Show(root);
    ASSERT_NE(again, nullptr);
    Form->FormDestroying(again);
    Frame();
    EXPECT_FALSE(GInfoTip->isVisible());
}

// --- renderer windows ------------------------------------------------------------------------

class TKMainWindowRenderer : public TKRendererNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Renderer"; }
    static std::string GetCategory(const TKNodeClass&) { return "MainWindowTest"; }
    using TKRendererNode::TKRendererNode;
};

IKNodeComponent* MakeMainWindowRendererWindow(TKBigNode* Node, TKControlParent Parent) {
    return new TKRenderer(static_cast<TKRendererNode*>(Node), static_cast<QWidget*>(Parent), "Test");
}

// The main window's ground with a renderer class whose window is the
// renderer window every kind shares.
class RendererWindowInPatchTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        GNodeFactory->Register<TKMainWindowRenderer>();
        RegisterComponentFactory(NodeClassOf<TKMainWindowRenderer>(), &MakeMainWindowRendererWindow);
    }
    void TearDown() override {
        RegisterComponentFactory(NodeClassOf<TKMainWindowRenderer>(), nullptr);
        MainWindowTest::TearDown();
    }
};

std::string RendererAt(int Left, int Top, int Width, int Height) {
    return "<NODE id=\"1\" nodename=\"Renderer (MainWindowTest)\" componentmode=\"InAWindow\">"
           "<BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"></BOUNDS>"
           "<BOUNDS type=\"Window\" left=\"" + std::to_string(Left * 15) + "\" top=\"" + std::to_string(Top * 15) +
           "\" width=\"" + std::to_string(Width * 15) + "\" height=\"" + std::to_string(Height * 15) +
           "\"></BOUNDS></NODE>";
}

// A renderer window opened where the file put it even with its title bar and
// close button off the screen, and never wrote back where the user moved or
// sized it: saved, the file kept its first bounds, and reopened, the window
// was back at 400 x 300.
TEST_F(RendererWindowInPatchTest, ARendererWindowOpensOnScreenAndIsSavedWhereTheUserLeftIt) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const std::string file = WritePatch("renderer.znp", RendererAt(screen.right() - 195, screen.bottom() - 234, 400, 300));
    TKPatch* root = OpenRoot(file);
    ASSERT_NE(root, nullptr);
    auto* node = dynamic_cast<TKMainWindowRenderer*>(root->GetChild(0));
    ASSERT_NE(node, nullptr);
    Frame();
    auto* window = dynamic_cast<TKRenderer*>(node->Component);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    const QRect opened = window->geometry();
    const TKFrameMargins frame = ShownWindowFrame();
    EXPECT_EQ(opened.size(), QSize(400, 300));
    EXPECT_GE(opened.left() - frame.Left, screen.left());
    EXPECT_GE(opened.top() - frame.Top, screen.top());
    EXPECT_LE(opened.right() + frame.Right, screen.right());
    EXPECT_LE(opened.bottom() + frame.Bottom, screen.bottom());
    EXPECT_FALSE(root->PatchClass->IsModified()) << "opening is no change";
    // Where the window system puts it before it is on the screen (a window
    // manager's placement) is no user's move either.
    ASSERT_FALSE(window->windowHandle()->isExposed());
    window->setGeometry(opened.translated(7, 9));
    window->EndSizeMove();
    EXPECT_FALSE(root->PatchClass->IsModified()) << "placing is no change";

    // The user sizes and moves it once it is on the screen (before, it is the
    // window system placing it); once it keeps still its place is stored
    // (undoable).
    for (int i = 0; i < 100 && !window->windowHandle()->isExposed(); ++i) QApplication::processEvents();
    ASSERT_TRUE(window->windowHandle()->isExposed());
    window->setGeometry(40, 50, 640, 480);
    window->EndSizeMove();
    EXPECT_EQ(node->GetBounds(btWindow), MakeBounds(40 * 15, 50 * 15, 640 * 15, 480 * 15));
    EXPECT_TRUE(root->PatchClass->IsModified());
    ASSERT_TRUE(root->PatchClass->Save());
    const std::string saved = LoadFileToString(file);
    EXPECT_NE(saved.find("width=\"9600\" height=\"7200\""), std::string::npos) << saved;
}

// "Fullscreen" did nothing on every renderer but one kind: the others' windows
// named no screen, so none could claim one. With two renderers asking, the
// first gets the screen and the second says in the log why it did not.
TEST_F(RendererWindowInPatchTest, ARendererCoversItsScreenWhenAskedAndComesBack) {
    std::string second = RendererAt(200, 150, 300, 200);
    second.replace(second.find("id=\"1\""), 6, "id=\"2\"");
    TKPatch* root = OpenRoot(WritePatch("renderers.znp", RendererAt(100, 100, 400, 300) + second));
    ASSERT_NE(root, nullptr);
    Frame();
    auto* first = dynamic_cast<TKMainWindowRenderer*>(root->GetChild(0));
    auto* other = dynamic_cast<TKMainWindowRenderer*>(root->GetChild(1));
    ASSERT_TRUE(first && other);
    auto* window = dynamic_cast<TKRenderer*>(first->Component);
    auto* otherWindow = dynamic_cast<TKRenderer*>(other->Component);
    ASSERT_TRUE(window && otherWindow);
    const QRect placed = window->geometry();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Full screen waits for the window to be on the screen.
    for (int i = 0; i < 100 && !(window->windowHandle()->isExposed() && otherWindow->windowHandle()->isExposed()); ++i)
        QApplication::processEvents();
    const auto ask = [this](TKMainWindowRenderer* Node, const char* Value) {
        Node->FullscreenPin->SetSliceFromText(0, Value);
        Frame();
        QApplication::processEvents();
    };

    ask(first, "1");
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_EQ(window->geometry(), screen);
    EXPECT_EQ(first->IsFullscreenPin->GetValue(0), 1.0);

    ask(other, "1");
    EXPECT_FALSE(otherWindow->isFullScreen());
    EXPECT_EQ(other->IsFullscreenPin->GetValue(0), 0.0);
    EXPECT_TRUE(LoggedWarning("cannot go full screen: screen 1 is held by " + first->GetDescription() + " (id 1)"));

    ask(first, "0");
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_EQ(window->geometry(), placed);
    EXPECT_EQ(first->IsFullscreenPin->GetValue(0), 0.0);
    EXPECT_FALSE(root->PatchClass->IsModified()) << "going full screen and back is no change of the patch";
}

// Renderer windows were no editor windows: activated, they carried none of
// the main menu's shortcuts (Alt+Enter, Alt+1, Alt+3 and Ctrl+S did nothing
// in them), Ctrl+Tab's list left them out, and Delete typed into one went to
// the patch's selection. Activated, a renderer window is the active editor
// window, and the commands act on its own node and save its patch.
TEST_F(RendererWindowInPatchTest, AnActiveRendererWindowTakesTheMainMenusCommandsForItsNode) {
    const std::string file = WritePatch("renderer.znp", RendererAt(100, 100, 400, 300));
    TKPatch* root = OpenRoot(file);
    ASSERT_NE(root, nullptr);
    TKViewPatch* view = Show(root);
    ASSERT_NE(view, nullptr);
    auto* node = dynamic_cast<TKMainWindowRenderer*>(root->GetChild(0));
    ASSERT_NE(node, nullptr);
    auto* window = dynamic_cast<TKRenderer*>(node->Component);
    ASSERT_NE(window, nullptr);
    TKMainMenuFrame* menu = Form->MainMenuFrame;
    ASSERT_NE(menu, nullptr);
    for (int i = 0; i < 100 && !window->windowHandle()->isExposed(); ++i) QApplication::processEvents();

    TKWindowListForm list;
    list.ShowList();
    ASSERT_EQ(list.List->count(), 3);
    EXPECT_EQ(list.List->item(1)->text(), QString());
    EXPECT_EQ(list.List->item(2)->text(), window->windowTitle());
    list.hide();

    window->Activated();
    EXPECT_EQ(GGlobals->ActiveDockForm, window);
    EXPECT_EQ(GGlobals->ActiveRenderer, window);
    EXPECT_EQ(menu->AttachedForm(), window);
    EXPECT_TRUE(window->actions().contains(menu->Action("SetNodeFullScreen")));

    // Delete and Backspace stay the renderer's keys.
    for (int key : {int(Qt::Key_Delete), int(Qt::Key_Backspace)}) {
        QKeyEvent over(QEvent::ShortcutOverride, key, Qt::NoModifier);
        QApplication::sendEvent(window, &over);
        EXPECT_TRUE(over.isAccepted()) << key;
    }

    // Alt+Enter: the renderer's own full screen, and again: back in its window.
    ASSERT_TRUE(menu->RunAction("SetNodeFullScreen"));
    EXPECT_EQ(node->ComponentMode, cmFullScreen);
    EXPECT_TRUE(window->FullScreen);
    ASSERT_TRUE(menu->RunAction("SetNodeFullScreen"));
    EXPECT_EQ(node->ComponentMode, cmInAWindow);
    EXPECT_EQ(node->Component, static_cast<IKNodeComponent*>(window));
    EXPECT_FALSE(window->FullScreen);

    // Stay on top marks the caption; Ctrl+S saves the renderer's patch.
    ASSERT_TRUE(menu->RunAction("AlwaysOnTop"));
    EXPECT_EQ(window->GetCaption(), "\xB0 Test Renderer");
    EXPECT_TRUE(root->PatchClass->IsModified());
    ASSERT_TRUE(menu->RunAction("Save"));
    EXPECT_FALSE(root->PatchClass->IsModified());
    EXPECT_NE(LoadFileToString(file).find("stayontop=\"1\""), std::string::npos) << LoadFileToString(file);

    // Alt+3: the node stays, its window goes.
    ASSERT_TRUE(menu->RunAction("SetNodeHidden"));
    EXPECT_EQ(node->ComponentMode, cmHidden);
    EXPECT_EQ(node->Component, nullptr);
    EXPECT_EQ(root->ChildCount(), 1);
}

TEST(FloatingInfo, WrapsAt200PixelsAndStaysOnTheMonitor) {
    QtTestApp();
    TKFloatingInfo info;
    std::string words;
    for (int i = 0; i < 60; ++i) words += "word ";
    info.ShowText(words, 10, 0, 10);
    EXPECT_TRUE(info.isVisible());
    EXPECT_LE(info.TextRect.width(), 200 + 1);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    info.ShowText("help text that is long enough to wrap into a few lines of the box", screen.right() - 5, 0,
                  screen.bottom() - 5);
    EXPECT_LE(info.geometry().right(), screen.right() + 1);
    EXPECT_LE(info.geometry().bottom(), screen.bottom() + 1);
    info.ShowText("", 0, 0, 0);
    EXPECT_FALSE(info.isVisible());
}

// --- the inspector ---------------------------------------------------------------------------------------

TEST_F(MainWindowTest, OneNodeGivesOneRowPerVisiblePinAndTwoOnlyTheSharedOnes) {
    TKViewPatch* view = Open(Node(1, "Three (MainWindowTest)", 1500, 1500) + Node(2, "Pair (MainWindowTest)", 1500, 4500));
    ASSERT_NE(view, nullptr);
    TKInspektor* inspector = OpenInspector(view->Patch);
    ASSERT_NE(inspector, nullptr);
    GGlobals->SetActiveDockForm(view);
    EXPECT_EQ(inspector->RowsUsed, 0);
    EXPECT_FALSE(inspector->AttachButton->isEnabled());

    Select(view, {0});
    Frame();
    EXPECT_THAT(RowNames(inspector), ElementsAre("Descriptive Name", "Input 1", "Input 2", "Input 3", "Output"));
    EXPECT_EQ(inspector->ConfigCount, 1);
    EXPECT_EQ(inspector->InputCount, 3);
    EXPECT_EQ(inspector->OutputCount, 1);
    EXPECT_EQ(inspector->BaseCaption, "Three (MainWindowTest)");
    EXPECT_TRUE(inspector->AttachButton->isEnabled());

    // Two nodes of different classes: "Input 2" differs in kind, "Input 3"
    // and "Text" are on one of them only.
    Select(view, {0, 1});
    inspector->SelectionChanged(view, TKVariant("disconnect"));
    Frame();
    EXPECT_THAT(RowNames(inspector), ElementsAre("Descriptive Name", "Input 1", "Output"));
    EXPECT_EQ(inspector->BaseCaption, "Multinodural selection");
    EXPECT_THAT(inspector->NodeIds,
                ElementsAre(view->GetViewNode(0)->Node->NodeId, view->GetViewNode(1)->Node->NodeId));

    // Typing 5 into a row writes 5 into both nodes, in one undoable action.
    TKMultiControl* row = Row(inspector, "Input 1");
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->Editor, row->ValueEditor);
    const std::int32_t history = view->Patch->PatchClass->Document->HistoryCount();
    Type(row->ValueEditor, "5");
    EXPECT_EQ(view->Patch->PatchClass->Document->HistoryCount(), history + 1);
    TKNode* three = view->GetViewNode(0)->Node;
    TKNode* pair = view->GetViewNode(1)->Node;
    EXPECT_EQ(ValueOf(three, "Input 1"), 5);
    EXPECT_EQ(ValueOf(pair, "Input 1"), 5);
    Frame();
    EXPECT_EQ(row->ValueEditor->GetSliceY(0), 5);
}

// A long text typed into a one-line string row (a 71-character file name)
// showed only the memo's horizontal scroll bar, which took the whole row:
// the text being typed could not be read. The row scrolls with the cursor
// and shows no scroll bar.
TEST_F(MainWindowTest, ALongTextTypedIntoAStringRowStaysReadable) {
    TKViewPatch* view = Open(Node(2, "Pair (MainWindowTest)", 1500, 4500));
    ASSERT_NE(view, nullptr);
    TKInspektor* inspector = InspectSelection(view, {0});
    ASSERT_NE(inspector, nullptr);
    TKMultiControl* row = Row(inspector, "Input 2");
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->Editor, row->StringEditor);
    TKIOStringComponent* editor = row->StringEditor;
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(20, 7), QPointF(editor->mapToGlobal(QPoint(20, 7))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor, &click);
    ASSERT_TRUE(editor->Memo->isVisible());
    const QString name = QStringLiteral("../../textures/a-rather-long-folder-name/and-a-long-file-name-0123.png");
    editor->Memo->setPlainText(name);
    editor->Memo->moveCursor(QTextCursor::End);
    QApplication::processEvents();
    EXPECT_FALSE(editor->Memo->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(editor->Memo->verticalScrollBar()->isVisible());
    EXPECT_GE(editor->Memo->viewport()->height(), QFontMetrics(editor->Memo->font()).height())
        << "a whole line of the text shows";
    // The end being typed is in view.
    EXPECT_TRUE(editor->Memo->viewport()->rect().contains(editor->Memo->cursorRect()));
    if (const char* dir = std::getenv("ZARN_PICTURES"))
        inspector->grab().save(QString::fromUtf8(dir) + "/inspector-long-text.png");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor->Memo, &enter);
    EXPECT_EQ(static_cast<TKStringPin*>(view->GetViewNode(0)->Node->GetPinByName("Input 2"))->GetString(0),
              QStringToAnsi(name));
}

// The view of the patch's Pair node; null when it has none.
TKViewNode* PairView(TKViewPatch* View) {
    for (std::int32_t i = 0; i < View->ViewNodes.Count(); ++i)
        if (dynamic_cast<TKPairNode*>(View->GetViewNode(i)->Node)) return View->GetViewNode(i);
    return nullptr;
}

// A row typing for a node that goes let go of it last, as the view node's
// destructor ended, and the hidden field then wrote what it held into the
// node that was going (the closing patch's view was made anew after its nodes
// were freed). The inspector now hears of the node's end first (NodeEnds),
// drops what the row held, and keeps nothing of the node: the node's undo
// brings back its own value, not the typed one.
TEST_F(MainWindowTest, ARowTypingForANodeThatGoesDropsItsText) {
    TKViewPatch* view = Open(Node(2, "Pair (MainWindowTest)", 1500, 4500));
    ASSERT_NE(view, nullptr);
    TKInspektor* inspector = InspectSelection(view, {0});
    ASSERT_NE(inspector, nullptr);
    TKMultiControl* row = Row(inspector, "Input 2");
    ASSERT_NE(row, nullptr);
    const std::string before = static_cast<TKStringPin*>(view->GetViewNode(0)->Node->GetPinByName("Input 2"))->GetString(0);
    TKIOStringComponent* editor = row->StringEditor;
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(20, 7), QPointF(editor->mapToGlobal(QPoint(20, 7))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor, &click);
    ASSERT_TRUE(editor->Memo->isVisible());
    editor->Memo->setPlainText(QStringLiteral("NEWNAME"));

    TKNode* pair = view->GetViewNode(0)->Node;
    TKPatchAction* action = view->Patch->NewPatchAction();
    action->AddNode(pair->NodeId)->SetDeleteMe();
    Perform(action);
    QApplication::processEvents();
    EXPECT_EQ(PairView(view), nullptr);
    EXPECT_EQ(inspector->RowsUsed, 0);
    EXPECT_EQ(inspector->InspectedNode, nullptr);
    EXPECT_FALSE(editor->Memo->isVisible());
    EXPECT_EQ(row->Pin, nullptr);

    UndoPatchClass(view->Patch->PatchClass, 0);
    Frame();
    TKViewNode* back = PairView(view);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(static_cast<TKStringPin*>(back->Node->GetPinByName("Input 2"))->GetString(0), before);
}

TEST_F(MainWindowTest, TheSliceViewEditsOneSliceAndAttachingKeepsTheNodeUntilItIsDeleted) {
    TKViewPatch* view = Open(Node(1, "Three (MainWindowTest)", 1500, 1500) + Node(2, "Pair (MainWindowTest)", 1500, 4500));
    ASSERT_NE(view, nullptr);
    TKInspektor* inspector = InspectSelection(view, {0});
    ASSERT_NE(inspector, nullptr);
    TKNode* three = view->GetViewNode(0)->Node;
    auto* input = static_cast<TKValuePin*>(three->GetPinByName("Input 2"));
    // Three slices, all set by a row's edit.
    TKPatchAction* action = view->Patch->NewPatchAction();
    action->AddNode(1)->AddPin("Input 2")->SetSliceCount(3);
    Perform(action);
    TKMultiControl* row = Row(inspector, "Input 2");
    ASSERT_NE(row, nullptr);
    Frame();
    EXPECT_EQ(row->SliceCountLabel->Text, ">>");
    Type(row->ValueEditor, "5");
    EXPECT_EQ(input->GetSliceCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(input->GetValue(i), 5) << i;

    // The slice view changes only the edited slice.
    row->ToggleSliceView();
    ASSERT_EQ(inspector->SliceViewPin, input);
    EXPECT_TRUE(inspector->SliceView->isVisibleTo(inspector));
    Frame();
    inspector->SliceView->SendValues({"7"}, 1);
    EXPECT_EQ(input->GetValue(0), 5);
    EXPECT_EQ(input->GetValue(1), 7);
    EXPECT_EQ(input->GetValue(2), 5);
    row->ToggleSliceView();
    EXPECT_EQ(inspector->SliceViewPin, nullptr);

    // Attached: another selection keeps the rows; deleting the node clears them.
    inspector->AttachButton->click();
    EXPECT_TRUE(inspector->Attached);
    EXPECT_EQ(inspector->AttachButton->text(), "Attached");
    Select(view, {1});
    Frame();
    EXPECT_EQ(inspector->InspectedNode, view->GetViewNode(0));
    action = view->Patch->NewPatchAction();
    action->AddNode(1)->SetDeleteMe();
    Perform(action);
    EXPECT_EQ(inspector->RowsUsed, 0);
    EXPECT_EQ(inspector->InspectedNode, nullptr);
    EXPECT_FALSE(inspector->Attached);
    EXPECT_FALSE(inspector->AttachButton->isChecked());
    EXPECT_EQ(inspector->BaseCaption, "Herr Inspektor");
}

// For a look: the editor with a patch, an inspector and a tip.
TEST_F(MainWindowTest, APictureOfTheEditor) {
    TKViewPatch* view = Open(Node(1, "Three (MainWindowTest)", 1500, 1500) + Node(2, "Pair (MainWindowTest)", 1500, 4500) +
                             "<LINK srcnodeid=\"1\" srcpinname=\"Output\" dstnodeid=\"2\" dstpinname=\"Input 1\"></LINK>");
    ASSERT_NE(view, nullptr);
    TKInspektor* inspector = OpenInspector(view->Patch);
    ASSERT_NE(inspector, nullptr);
    GGlobals->SetActiveDockForm(view);
    Select(view, {0});
    Frame();
    QApplication::processEvents();
    GInfoTip->ShowPinTip(view->GetViewNode(1)->FindInputPin("Text"));
    GInfoDot->ShowAtPin(view->GetViewNode(1)->FindInputPin("Text"), false);
    Frame();
    ASSERT_TRUE(GInfoTip->isVisible());
    const char* folder = std::getenv("ZARN_SHOT_DIR");
    if (!folder) return;
    // The three windows as they lie on the screen.
    QImage picture(1000, 520, QImage::Format_RGB32);
    picture.fill(QColor(40, 40, 40));
    QPainter painter(&picture);
    for (QWidget* window : std::initializer_list<QWidget*>{view, inspector, GInfoTip, GInfoDot})
        painter.drawPixmap(window->geometry().topLeft(), window->grab());
    painter.end();
    picture.save(QString::fromStdString(std::string(folder) + "/editor.png"));
    view->grab().save(QString::fromStdString(std::string(folder) + "/view.png"));
    view->AddFlow->Picture(QSize(640, 480)).save(QString::fromStdString(std::string(folder) + "/flow.png"));
}

}  // namespace
}  // namespace zarn::test
