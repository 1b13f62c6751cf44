// The main window tests' ground: the patch layer, globals and undo, the
// editor unit with a main form (info tip and dot, the shared in-place
// editors), two small node classes, and helpers that open a patch in its
// view, open an inspector beside it and select nodes.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "../core/PatchFixture.h"
#include "../platform/ui/gui/QtTestApp.h"
#include "core/node/Globals.h"
#include "core/patch/Undo.h"
#include "core/pins/StringPin.h"
#include "core/startup/CommandLine.h"
#include "core/types/StringSubType.h"
#include "editor/Inspektor.h"
#include "editor/MainForm.h"
#include "editor/ViewPatch.h"
#include "editor/inplace/IOValueComponent.h"

namespace zarn::test {

// "Three (MainWindowTest)": three value inputs and an output.
class TKMainWindowThreeNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Three"; }
    static std::string GetCategory(const TKNodeClass&) { return "MainWindowTest"; }
    TKMainWindowThreeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId) : TKNode(Class, ParentPatch, NodeId) {
        for (const char* name : {"Input 1", "Input 2", "Input 3"})
            TKValuePin::New(this, name, TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 1);
        TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKMainWindowThreeNode, Evaluate), cmpdOutput, GValueReal, cmpsmNode, 1);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) { OutputsRangeUpdated(From, To); }
};

// "Pair (MainWindowTest)": another class sharing "Input 1" and "Output" with
// Three; its "Input 2" is a string pin (same name, other kind), "Text" has
// many lines.
class TKPairNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Pair"; }
    static std::string GetCategory(const TKNodeClass&) { return "MainWindowTest"; }
    TKPairNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId) : TKNode(Class, ParentPatch, NodeId) {
        TKValuePin::New(this, "Input 1", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 1);
        TKStringPin::New(this, "Input 2", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmNode, 2);
        Text = TKStringPin::New(this, "Text", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmNode, 3);
        TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKPairNode, Evaluate), cmpdOutput, GValueReal, cmpsmNode, 1);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) { OutputsRangeUpdated(From, To); }
    TKStringPin* Text;
};

class MainWindowTest : public PatchTest {
protected:
    void SetUp() override {
        QtTestApp();
        PatchTest::SetUp();
        EnsureGlobals();
        EnsureUndo();
        GNodeFactory->Register<TKMainWindowThreeNode>();
        GNodeFactory->Register<TKPairNode>();
        InitEditorUnit();
        Form = std::make_unique<TKMainForm>();
    }
    void TearDown() override {
        if (GPatchFactory && GPatchFactory->RootPatch) GPatchFactory->RootPatch->RequestComponentMode(cmHidden);
        Form.reset();
        FinalizeEditorUnit();
        PatchTest::TearDown();
        DestroyUndo();
        DestroyGlobals();
        DestroyCommandLine();
    }
    TKViewPatch* Open(const std::string& Body) {
        TKPatch* root = OpenRoot(WritePatch("root.znp", Body));
        if (!root) return nullptr;
        return Show(root);
    }
    TKViewPatch* Show(TKPatch* Root) {
        Root->SetBounds(btWindow, MakeBounds(0, 0, 640 * 15, 480 * 15));
        Root->RequestComponentMode(cmInAWindow);
        auto* view = dynamic_cast<TKViewPatch*>(Root->Component);
        if (view) {
            GGlobals->SetActiveDockForm(view);
            Frame();
        }
        return view;
    }
    static std::string Node(int Id, const char* Name, int Left, int Top) {
        return "<NODE id=\"" + std::to_string(Id) + "\" nodename=\"" + Name + "\"><BOUNDS type=\"Node\" left=\"" +
               std::to_string(Left) + "\" top=\"" + std::to_string(Top) +
               "\" width=\"1575\" height=\"270\"></BOUNDS></NODE>";
    }
    // The inspector node's window, shown beside the patch.
    TKInspektor* OpenInspector(TKPatch* Root) {
        TKPatchAction* action = Root->NewPatchAction();
        TKNodeAction* node = action->AddNode(9);
        node->SetNodeName("Inspektor (ZARN)");
        node->AddBounds(btWindow)->SetRect(MakeBounds(660 * 15, 0, 320 * 15, 480 * 15));
        node->SetComponentMode(cmInAWindow);
        Perform(action);
        auto* big = dynamic_cast<TKBigNode*>(GLastCreatedNode);
        return big ? dynamic_cast<TKInspektor*>(big->Component) : nullptr;
    }
    // The inspector beside View, showing the view nodes at Indices.
    TKInspektor* InspectSelection(TKViewPatch* View, std::initializer_list<std::int32_t> Indices) {
        TKInspektor* inspector = OpenInspector(View->Patch);
        if (!inspector) return nullptr;
        GGlobals->SetActiveDockForm(View);
        Select(View, Indices);
        Frame();
        return inspector;
    }
    static void Select(TKViewPatch* View, std::initializer_list<std::int32_t> Indices) {
        View->AddFlow->Model().DeselectAll();
        for (std::int32_t i : Indices) View->GetViewNode(i)->SetSelected(true);
        View->SelectedNodes = View->AddFlow->Model().SelectedBoxes();
        View->NotifyInspector = true;
        View->RepaintPending = true;
    }
    static std::vector<std::string> RowNames(const TKInspektor* Inspector) {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < Inspector->RowsUsed; ++i) names.push_back(Inspector->Rows[i]->PinName);
        return names;
    }
    static TKMultiControl* Row(TKInspektor* Inspector, const std::string& Name) {
        for (std::int32_t i = 0; i < Inspector->RowsUsed; ++i)
            if (Inspector->Rows[i]->PinName == Name) return Inspector->Rows[i].get();
        return nullptr;
    }
    static void Type(TKIOValueComponent* Editor, const QString& Text) {
        QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(20, 7), QPointF(Editor->mapToGlobal(QPoint(20, 7))),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Editor, &click);
        ASSERT_TRUE(Editor->TextEdit && Editor->TextEdit->isVisible());
        Editor->TextEdit->setText(Text);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(Editor->TextEdit, &enter);
    }
    static double ValueOf(TKNode* Node, const std::string& Pin) {
        return static_cast<TKValuePin*>(Node->GetPinByName(Pin))->GetValue(0);
    }
    std::unique_ptr<TKMainForm> Form;
};

}  // namespace zarn::test
