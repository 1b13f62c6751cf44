// The patch view tests' ground: the patch layer of PatchTest, globals, undo,
// component modes, the patch view registered as the window of patches and
// the shared in-place editors; a patch opened in its view, mouse events on
// the canvas in its pixels.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "../core/PatchFixture.h"
#include "../platform/ui/gui/QtTestApp.h"
#include "core/generic/Register.h"
#include "core/node/Globals.h"
#include "core/patch/Undo.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/SubType.h"
#include "editor/NodeBrowser.h"
#include "editor/ViewPatch.h"
#include "editor/inplace/FloatingListBox.h"
#include "editor/inplace/TempComponents.h"
#include "utils/ScreenInfo.h"

namespace zarn::test {

// "Three (ViewTest)": three inputs and an output.
class TKThreeNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Three"; }
    static std::string GetCategory(const TKNodeClass&) { return "ViewTest"; }
    TKThreeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId) : TKNode(Class, ParentPatch, NodeId) {
        for (const char* name : {"Input 1", "Input 2", "Input 3"})
            TKValuePin::New(this, name, TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 1);
        Output = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKThreeNode, Evaluate), cmpdOutput, GValueReal,
                                 cmpsmNode, 1);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) { OutputsRangeUpdated(From, To); }
    TKValuePin* Output;
};

class ViewTest : public PatchTest {
protected:
    void SetUp() override {
        QtTestApp();
        PatchTest::SetUp();
        EnsureGlobals();
        EnsureUndo();
        InitTwipsPerPixel(nullptr);
        InitComponentModes();
        RegisterEditorComponents();
        GNodeFactory->Register<TKThreeNode>();
        CreateTempComponents();
    }
    void TearDown() override {
        FreeRightClickNodeList();
        FreeFloatingListBox();
        FreeTempComponents();
        if (GPatchFactory && GPatchFactory->RootPatch) GPatchFactory->RootPatch->RequestComponentMode(cmHidden);
        UnregisterEditorComponents();
        PatchTest::TearDown();
        FinalizeComponentModes();
        DestroyUndo();
        DestroyGlobals();
    }
    // The root patch of Body in its view.
    TKViewPatch* Open(const std::string& Body) {
        TKPatch* root = OpenRoot(WritePatch("root.znp", Body));
        if (!root) return nullptr;
        root->SetBounds(btWindow, MakeBounds(0, 0, 800 * 15, 600 * 15));
        root->RequestComponentMode(cmInAWindow);
        auto* view = dynamic_cast<TKViewPatch*>(root->Component);
        if (view) Frame();
        return view;
    }
    static std::string Node(int Id, const char* Name, int Left, int Top, int Width = 1575) {
        return "<NODE id=\"" + std::to_string(Id) + "\" nodename=\"" + Name + "\"><BOUNDS type=\"Node\" left=\"" +
               std::to_string(Left) + "\" top=\"" + std::to_string(Top) + "\" width=\"" + std::to_string(Width) +
               "\" height=\"1200\"></BOUNDS></NODE>";
    }
    // Mouse events on the canvas, in its pixels.
    void Mouse(TKViewPatch* View, QEvent::Type Type, QPoint At, Qt::MouseButton Button,
               Qt::KeyboardModifiers Keys = Qt::NoModifier) {
        QWidget* port = View->AddFlow->viewport();
        const Qt::MouseButtons buttons = Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Button);
        QMouseEvent e(Type, QPointF(At), QPointF(port->mapToGlobal(At)), Button, buttons, Keys);
        QCoreApplication::sendEvent(port, &e);
    }
    // A click: the mouse comes there, a frame finds what it hovers, then press and release.
    void Click(TKViewPatch* View, QPoint At, Qt::MouseButton Button = Qt::LeftButton,
               Qt::KeyboardModifiers Keys = Qt::NoModifier) {
        Mouse(View, QEvent::MouseMove, At, Qt::NoButton, Keys);
        Frame();
        Mouse(View, QEvent::MouseButtonPress, At, Button, Keys);
        Mouse(View, QEvent::MouseButtonRelease, At, Button, Keys);
        Frame();
    }
    static QPoint CentreOf(TKViewPatch* View, const KFlowBox* Box) {
        return QPoint(FlowToPixelX(View->AddFlow->View(), Box->Left + Box->Width / 2),
                      FlowToPixelY(View->AddFlow->View(), Box->Top + Box->Height / 2));
    }
    // Saves Widget's picture as <Name>.png under $ZARN_SHOT_DIR, when set (for a look).
    static void Shot(QWidget* Widget, const std::string& Name) {
        const char* folder = std::getenv("ZARN_SHOT_DIR");
        if (!folder) return;
        std::filesystem::create_directories(folder);
        Widget->grab().save(QString::fromStdString(std::string(folder) + "/" + Name + ".png"));
    }
    static TKLinkAction* DescribedLink(TKPatch* Patch) {
        return Patch->PatchClass->Document->GetPatchAction()->FirstChildOfClass<TKLinkAction>();
    }
};

// A view with the IO boxes and the sub-types they offer registered.
class IOBoxViewTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        InitNodeTypes();
        InitColorTypes();
        InitSystemEnums();
        InitIONodes();
    }
    void TearDown() override {
        ViewTest::TearDown();
        FinalizeIONodes();
        FinalizeColorTypes();
    }
};

}  // namespace zarn::test
