// The patch view's commands, the in-place pin editors, node resets and
// creating nodes by typing, on the offscreen platform.
#include <fstream>

#include "ViewFixture.h"
#include "utils/MathUtils.h"
#include "utils/Paths.h"
#include "core/pins/StringPin.h"
#include "core/types/StringSubType.h"

namespace zarn::test {
namespace {

// "Add (Value)": typed as "+".
class TKAddNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Add"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    TKAddNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId) : TKNode(Class, ParentPatch, NodeId) {
        for (const char* name : {"Input 1", "Input 2"})
            TKValuePin::New(this, name, TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 1);
        TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKAddNode, Evaluate), cmpdOutput, GValueReal, cmpsmNode, 1);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) { OutputsRangeUpdated(From, To); }
};

// Nodes whose names begin like an operator's word or share one across
// categories: the names a typed "add" or "multiply" once picked in its place.
template <const char* Name, const char* Category>
class TKNamedNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return Name; }
    static std::string GetCategory(const TKNodeClass&) { return Category; }
    using TKNode::TKNode;
};
constexpr char KAdd[] = "Add", KAddress[] = "Address", KMultiply[] = "Multiply", KMultiToggle[] = "MultiToggle",
               KColor[] = "Color", KValue[] = "Value", KSamplerState[] = "EX9.SamplerState", KAnimation[] = "Animation";

// "IOBox (String)": the comment a text that names no node becomes.
class TKCommentNode : public TKBigNode, public IKIOBox {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IOBox"; }
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    TKCommentNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKBigNode(Class, ParentPatch, NodeId) {
        Input = TKStringPin::New(this, "Input String", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
        Output = TKStringPin::New(this, "Output String", ZK_PIN_METHOD(this, TKCommentNode, Evaluate), cmpdOutput,
                                  StringTypeLib()->DefaultText);
        TKValuePin::New(this, "Show Grid", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 1);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) { OutputsRangeUpdated(From, To); }
    TKPin* GetIOInputPin() override { return Input; }
    TKPin* GetIOOutputPin() override { return Output; }
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override {
        if (ProvideInterface<IKIOBox>(this, Id, Obj)) return true;
        return TKBigNode::QueryInterface(Id, Obj);
    }
    TKPin* Input;
    TKPin* Output;
};

// "IOBox (Value Advanced)": what a right double click on empty space makes.
class TKValueBoxNode : public TKBigNode, public IKIOBox {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IOBox"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value Advanced"; }
    TKValueBoxNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKBigNode(Class, ParentPatch, NodeId) {
        Input = TKValuePin::New(this, "Y Input Value", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 1);
    }
    TKBounds GetDefaultBoxBounds() override { return MakeBounds(0, 0, 795, 240); }
    TKPin* GetIOInputPin() override { return Input; }
    TKPin* GetIOOutputPin() override { return Input; }
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override {
        if (ProvideInterface<IKIOBox>(this, Id, Obj)) return true;
        return TKBigNode::QueryInterface(Id, Obj);
    }
    TKPin* Input;
};

class ViewEditTest : public ViewTest {
protected:
    void SetUp() override {
        ViewTest::SetUp();
        GNodeFactory->Register<TKAddNode>();
        GNodeFactory->Register<TKCommentNode>();
        GNodeFactory->Register<TKValueBoxNode>();
        GNodeFactory->Register<TKNamedNode<KAdd, KColor>>();
        GNodeFactory->Register<TKNamedNode<KAddress, KSamplerState>>();
        GNodeFactory->Register<TKNamedNode<KMultiply, KValue>>();
        GNodeFactory->Register<TKNamedNode<KMultiply, KColor>>();
        GNodeFactory->Register<TKNamedNode<KMultiToggle, KAnimation>>();
    }
    void TearDown() override {
        ViewMenuCommands() = TKViewMenuCommands();
        ViewTest::TearDown();
    }
    // A click and a double click of Button at a point of the canvas.
    void DoubleClick(TKViewPatch* View, QPoint At, Qt::MouseButton Button) {
        Mouse(View, QEvent::MouseMove, At, Qt::NoButton);
        Frame();
        Mouse(View, QEvent::MouseButtonPress, At, Button);
        Mouse(View, QEvent::MouseButtonRelease, At, Button);
        Mouse(View, QEvent::MouseButtonDblClick, At, Button);
        Mouse(View, QEvent::MouseButtonRelease, At, Button);
    }
    // The description's element of the Index-th view node (loading renumbers the ids).
    TKNodeAction* Described(TKViewPatch* View, std::int32_t Index) {
        return View->Patch->PatchClass->Document->GetPatchAction()->FindNode(View->GetViewNode(Index)->Node->NodeId);
    }
    std::vector<TKNodeAction*> DescribedNodes(TKViewPatch* View) {
        std::vector<TKNodeAction*> nodes;
        TKPatchAction* patch = View->Patch->PatchClass->Document->GetPatchAction();
        for (TKNodeAction* n = patch->FirstNode(); n; n = patch->NextNode()) nodes.push_back(n);
        return nodes;
    }
    static void Select(TKViewPatch* View, std::initializer_list<int> Indexes) {
        View->AddFlow->Model().DeselectAll();
        for (int i : Indexes) View->GetViewNode(i)->SetSelected(true);
    }
    // The mouse comes to a pin and a frame finds it.
    void Hover(TKViewPatch* View, const KFlowBox* Box) {
        Mouse(View, QEvent::MouseMove, CentreOf(View, Box), Qt::NoButton);
        Frame();
    }
    static void KeyClick(QWidget* Target, int Key, Qt::KeyboardModifiers Keys = Qt::NoModifier,
                         const QString& Text = QString()) {
        QKeyEvent press(QEvent::KeyPress, Key, Keys, Text);
        QCoreApplication::sendEvent(Target, &press);
        QKeyEvent release(QEvent::KeyRelease, Key, Keys, Text);
        QCoreApplication::sendEvent(Target, &release);
    }
    static void KeyClicks(QWidget* Target, const QString& Text) {
        for (QChar c : Text) KeyClick(Target, c.toUpper().unicode(), Qt::NoModifier, QString(c));
    }
    // A placeholder for typing at a canvas point.
    KFlowBox* CreatePlaceholderAt(TKViewPatch* View, QPoint At) {
        Mouse(View, QEvent::MouseMove, At, Qt::NoButton);
        return View->CreatePlaceholder(5);
    }
    // A mouse event the shared editor gets while it holds the mouse.
    static void EditorMouse(QWidget* Editor, QEvent::Type Type, QPoint Global, Qt::MouseButton Button,
                            Qt::MouseButtons Buttons) {
        QMouseEvent e(Type, QPointF(Editor->mapFromGlobal(Global)), QPointF(Global), Button, Buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(Editor, &e);
    }
};

TEST_F(ViewEditTest, AlignFollowsTheSmallerSpreadAndADiagonalAlignsLeftEdges) {
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500) + Node(2, "AddOne (PatchTest)", 4500, 4500) +
                             Node(3, "AddOne (PatchTest)", 9000, 1800));
    ASSERT_NE(view, nullptr);
    // Exactly diagonal: equal spreads; the left edges are aligned.
    Select(view, {0, 1});
    view->AlignSelection();
    EXPECT_EQ(view->GetViewNode(1)->Node->GetBounds(btNode).Left, 1500);
    EXPECT_EQ(view->GetViewNode(1)->Node->GetBounds(btNode).Top, 4500);
    // Along a row: the tops are aligned, the lefts stay.
    Select(view, {0, 2});
    view->AlignSelection();
    EXPECT_EQ(view->GetViewNode(2)->Node->GetBounds(btNode).Top, 1500);
    EXPECT_EQ(view->GetViewNode(2)->Node->GetBounds(btNode).Left, 9000);
    // Nothing selected: nothing sent.
    view->AddFlow->Model().DeselectAll();
    view->AlignSelection();
    EXPECT_EQ(view->PendingAction, nullptr);
}

TEST_F(ViewEditTest, LinkStylesCycleByTheFirstSelectedLinkAndSelectionsAreDeleted) {
    TKViewPatch* view =
        Open(Node(1, "Counter (PatchTest)", 1500, 1500) + Node(2, "AddOne (PatchTest)", 1500, 4500) +
             Node(3, "Three (ViewTest)", 6000, 4500) +
             "<LINK srcnodeid=\"1\" srcpinname=\"Output\" dstnodeid=\"2\" dstpinname=\"Input\" linkstyle=\"Bezier\"/>"
             "<LINK srcnodeid=\"1\" srcpinname=\"Output\" dstnodeid=\"3\" dstpinname=\"Input 1\"/>");
    ASSERT_NE(view, nullptr);
    std::vector<KFlowLink*> links;
    for (const auto& link : view->AddFlow->Model().Links())
        if (link->IsDrawn()) links.push_back(link.get());
    ASSERT_EQ(links.size(), 2u);
    KFlowLink* bezier = links[0]->LinkStyle == KLinkBezier ? links[0] : links[1];
    KFlowLink* polyline = bezier == links[0] ? links[1] : links[0];
    ASSERT_EQ(polyline->LinkStyle, KLinkPolyline);
    // The first selected link is a Bezier: every selected link becomes VHV.
    view->AddFlow->Model().DeselectAll();
    bezier->Selected = true;
    polyline->Selected = true;
    if (view->AddFlow->Model().SelectedLinks().front() != bezier) std::swap(bezier->Selected, polyline->Selected);
    view->CycleLinkStyle();
    view->FlushPendingAction();
    EXPECT_EQ(bezier->LinkStyle, KLinkVHV);
    EXPECT_EQ(polyline->LinkStyle, KLinkVHV);
    view->CycleLinkStyle();
    view->FlushPendingAction();
    EXPECT_EQ(polyline->LinkStyle, KLinkPolyline);

    // Hide on lock follows the first selected node; background one step darker.
    Select(view, {0, 1});
    view->ToggleHideOnLock();
    view->StepBackgroundGrey(true);
    view->FlushPendingAction();
    EXPECT_TRUE(Described(view, 0)->GetHiddenWhenLocked());
    EXPECT_TRUE(Described(view, 1)->GetHiddenWhenLocked());
    EXPECT_FALSE(Described(view, 2)->HasHiddenWhenLocked());
    const std::int32_t grey = view->Patch->PatchClass->Document->GetPatchAction()->GetBgColor();
    EXPECT_EQ(grey & 0xFF, (grey >> 8) & 0xFF);
    EXPECT_EQ(grey & 0xFF, 252);  // white 255 less 0.01 of the range, rounded

    // Deleting: the links at the selected link and the node.
    view->AddFlow->Model().DeselectAll();
    polyline->Selected = true;
    view->GetViewNode(2)->SetSelected(true);
    TKPin* input = view->GetViewNode(2)->FindInputPin("Input 1")->Pin;
    ASSERT_TRUE(input->IsConnected());
    const std::int32_t deleted = view->GetViewNode(2)->Node->NodeId;
    view->DeleteSelection(false);
    view->FlushPendingAction();
    EXPECT_EQ(view->ViewNodes.Count(), 2);
    EXPECT_EQ(view->Patch->PatchClass->Document->GetPatchAction()->FindNode(deleted), nullptr);
    // Undo brings the node and its link back.
    UndoPatchClass(view->Patch->PatchClass, 0);
    ASSERT_EQ(view->ViewNodes.Count(), 3);
    EXPECT_TRUE(view->GetViewNode(2)->FindInputPin("Input 1")->Pin->IsConnected());

    // Locking through the command.
    view->ToggleLock();
    view->FlushPendingAction();
    EXPECT_TRUE(view->Locked);
}

TEST_F(ViewEditTest, ARightPressOnAValueInputDragsItAndOnAConnectedInputOpensNothing) {
    TKViewPatch* view = Open(Node(1, "Counter (PatchTest)", 1500, 1500) + Node(2, "Three (ViewTest)", 1500, 4500) +
                             "<LINK srcnodeid=\"1\" srcpinname=\"Output\" dstnodeid=\"2\" dstpinname=\"Input 1\"/>");
    ASSERT_NE(view, nullptr);
    TKViewNode* three = view->GetViewNode(1);
    // Connected: no editor.
    Hover(view, three->FindInputPin("Input 1")->PinFlowNode);
    Mouse(view, QEvent::MouseButtonPress, CentreOf(view, three->FindInputPin("Input 1")->PinFlowNode), Qt::RightButton);
    EXPECT_EQ(view->OpenEditor, nullptr);
    EXPECT_NE(view->Mode, vmEditingValue);
    Mouse(view, QEvent::MouseButtonRelease, CentreOf(view, three->FindInputPin("Input 1")->PinFlowNode), Qt::RightButton);

    // Unconnected: the value editor starts its drag at once.
    TKViewPin* pin = three->FindInputPin("Input 2");
    Hover(view, pin->PinFlowNode);
    Mouse(view, QEvent::MouseButtonPress, CentreOf(view, pin->PinFlowNode), Qt::RightButton);
    TKIOValueComponent* editor = GTempValueComponent();
    ASSERT_EQ(view->OpenEditor, editor);
    EXPECT_EQ(view->Mode, vmEditingValue);
    EXPECT_EQ(editor->parentWidget(), view->AddFlow->viewport());
    QCoreApplication::sendPostedEvents(editor);
    // The editor holds the mouse while it drags: 10 pixels up are two steps.
    const QPoint start = editor->PressCursorPos;
    EditorMouse(editor, QEvent::MouseMove, start - QPoint(0, 10), Qt::NoButton, Qt::RightButton);
    Frame();
    EditorMouse(editor, QEvent::MouseButtonRelease, start - QPoint(0, 10), Qt::RightButton, Qt::NoButton);
    QCoreApplication::sendPostedEvents(view->AddFlow->viewport());
    const double step = GValueReal->StepSize;
    TKPinAction* values = Described(view, 1)->FindPin("Input 2");
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->GetSliceCount(), 1);
    EXPECT_DOUBLE_EQ(static_cast<TKValuePin*>(pin->Pin)->GetValue(0), 2 * step);
    // A drag that changed the value closes the editor on release.
    EXPECT_EQ(view->OpenEditor, nullptr);
    EXPECT_EQ(view->Mode, vmIdle);
    EXPECT_EQ(editor->BoxBounds.Left, TempComponentParking.Left);
}

// The frame finds the pin under the mouse; a press that came with its move
// before that frame acted on the pin the last frame had found (none), so a
// right click on an input opened nothing when the frames were late.
TEST_F(ViewEditTest, ARightPressThatComesWithItsMoveOpensThePinsEditor) {
    TKViewPatch* view = Open(Node(1, "Three (ViewTest)", 1500, 4500));
    ASSERT_NE(view, nullptr);
    TKViewPin* pin = view->GetViewNode(0)->FindInputPin("Input 2");
    Mouse(view, QEvent::MouseMove, CentreOf(view, pin->PinFlowNode), Qt::NoButton);
    Mouse(view, QEvent::MouseButtonPress, CentreOf(view, pin->PinFlowNode), Qt::RightButton);
    TKIOValueComponent* editor = GTempValueComponent();
    ASSERT_EQ(view->OpenEditor, editor);
    EXPECT_EQ(view->Mode, vmEditingValue);
    // A long press without a drag closes it again.
    QCoreApplication::sendPostedEvents(editor);
    for (int i = 0; i < 60; ++i) Frame();
    EditorMouse(editor, QEvent::MouseButtonRelease, editor->PressCursorPos, Qt::RightButton, Qt::NoButton);
    QCoreApplication::sendPostedEvents(view->AddFlow->viewport());
    EXPECT_EQ(view->OpenEditor, nullptr);
}

TEST_F(ViewEditTest, AClickOnAValuePinTypesAndALongPressCloses) {
    TKViewPatch* view = Open(Node(1, "Three (ViewTest)", 1500, 4500));
    ASSERT_NE(view, nullptr);
    TKViewPin* pin = view->GetViewNode(0)->FindInputPin("Input 3");
    TKIOValueComponent* editor = GTempValueComponent();
    // A long press without a drag closes the editor on release.
    Hover(view, pin->PinFlowNode);
    Mouse(view, QEvent::MouseButtonPress, CentreOf(view, pin->PinFlowNode), Qt::RightButton);
    QCoreApplication::sendPostedEvents(editor);
    for (int i = 0; i < 60; ++i) Frame();
    EditorMouse(editor, QEvent::MouseButtonRelease, editor->PressCursorPos, Qt::RightButton, Qt::NoButton);
    QCoreApplication::sendPostedEvents(view->AddFlow->viewport());
    EXPECT_EQ(view->OpenEditor, nullptr);
    EXPECT_EQ(Described(view, 0)->FindPin("Input 3"), nullptr);

    // A click: the editor moves to the pin and types.
    Hover(view, pin->PinFlowNode);
    Mouse(view, QEvent::MouseButtonPress, CentreOf(view, pin->PinFlowNode), Qt::RightButton);
    QCoreApplication::sendPostedEvents(editor);
    EditorMouse(editor, QEvent::MouseButtonRelease, editor->PressCursorPos, Qt::RightButton, Qt::NoButton);
    QCoreApplication::sendPostedEvents(view->AddFlow->viewport());
    QCoreApplication::sendPostedEvents(editor);
    ASSERT_EQ(view->OpenEditor, editor);
    EXPECT_TRUE(view->EditorTyping);
    EXPECT_EQ(editor->BoxBounds.Left, static_cast<std::int32_t>(pin->GetLeft()) + 60);
    ASSERT_NE(editor->TextEdit, nullptr);
    ASSERT_TRUE(editor->TextEdit->isVisible());
    Shot(view, "pin-editor-typing");
    editor->TextEdit->setText(QStringLiteral("7.5"));
    KeyClick(editor->TextEdit, Qt::Key_Return);
    TKPinAction* values = Described(view, 0)->FindPin("Input 3");
    ASSERT_NE(values, nullptr);
    EXPECT_DOUBLE_EQ(static_cast<TKValuePin*>(pin->Pin)->GetValue(0), 7.5);
    EXPECT_TRUE(values->HasSliceCount());
    EXPECT_GE(values->GetSliceCount(), view->GetViewNode(0)->FindInputPin("Input 3")->Pin->GetDistinctSliceCount());
    Frame();
    EXPECT_EQ(view->OpenEditor, nullptr);
    EXPECT_EQ(view->Mode, vmIdle);
}

TEST_F(ViewEditTest, AltWithARightPressResetsAPinOrTheWholeNode) {
    TKViewPatch* view = Open(
        "<NODE id=\"1\" nodename=\"Three (ViewTest)\"><BOUNDS type=\"Node\" left=\"1500\" top=\"4500\" width=\"1575\" "
        "height=\"270\"/><PIN pinname=\"Input 2\" slicecount=\"1\" values=\"5\"/><PIN pinname=\"Input 3\" "
        "slicecount=\"1\" values=\"9\"/></NODE>" +
        Node(2, "AddOne (PatchTest)", 1500, 9000) +
        "<LINK srcnodeid=\"1\" srcpinname=\"Output\" dstnodeid=\"2\" dstpinname=\"Input\"/>");
    ASSERT_NE(view, nullptr);
    TKViewPin* pin = view->GetViewNode(0)->FindInputPin("Input 2");
    Hover(view, pin->PinFlowNode);
    Mouse(view, QEvent::MouseButtonPress, CentreOf(view, pin->PinFlowNode), Qt::RightButton, Qt::AltModifier);
    QCoreApplication::sendPostedEvents(GTempValueComponent());
    EXPECT_EQ(static_cast<TKValuePin*>(pin->Pin)->GetValue(0), 0);
    Mouse(view, QEvent::MouseButtonRelease, CentreOf(view, pin->PinFlowNode), Qt::RightButton);
    Frame();
    EXPECT_EQ(view->OpenEditor, nullptr);

    // On the node's body: a fresh node of the class, links and place kept.
    const std::int32_t resetId = view->GetViewNode(0)->Node->NodeId;
    const QPoint body = CentreOf(view, view->GetViewNode(0)->FlowNode) + QPoint(0, 2);
    Mouse(view, QEvent::MouseMove, body, Qt::NoButton);
    Frame();
    ASSERT_EQ(view->Mode, vmOverNode);
    Mouse(view, QEvent::MouseButtonPress, body, Qt::RightButton, Qt::AltModifier);
    Mouse(view, QEvent::MouseButtonRelease, body, Qt::RightButton);
    ASSERT_EQ(view->ViewNodes.Count(), 2);
    TKViewNode* fresh = view->GetViewNode(1);
    EXPECT_NE(fresh->Node->NodeId, resetId);
    EXPECT_EQ(fresh->Node->GetBounds(btNode).Top, 4500);
    EXPECT_EQ(static_cast<TKValuePin*>(fresh->FindInputPin("Input 3")->Pin)->GetValue(0), 0);
    EXPECT_TRUE(view->GetViewNode(0)->FindInputPin("Input")->Pin->IsConnected());
}

TEST_F(ViewEditTest, TypingAPlusCreatesAddAndTwoWordsMakeAComment) {
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500));
    ASSERT_NE(view, nullptr);
    const QPoint empty(300, 250);
    Mouse(view, QEvent::MouseMove, empty, Qt::NoButton);
    Frame();
    Mouse(view, QEvent::MouseButtonPress, empty, Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, empty, Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonDblClick, empty, Qt::LeftButton);
    ASSERT_TRUE(view->NameMemoVisible());
    ASSERT_NE(view->EditTarget, nullptr);
    EXPECT_EQ(view->EditTarget->Key, "blank");
    const float left = view->EditTarget->Left, top = view->EditTarget->Top;
    EXPECT_FLOAT_EQ(left, PixelToFlowX(empty.x() - 10, view->AddFlow->View()));
    QWidget* memo = view->NameMemoControl();
    KeyClicks(memo, QStringLiteral("+"));
    EXPECT_TRUE(GFloatingListBox()->isVisible());
    EXPECT_EQ(GFloatingListBox()->GetSelectedText(), QStringLiteral("+ (Value)"));
    Shot(view, "typing-plus");
    KeyClick(memo, Qt::Key_Return);
    EXPECT_FALSE(view->NameMemoVisible());
    ASSERT_EQ(view->ViewNodes.Count(), 2);
    TKNodeAction* added = DescribedNodes(view).back();
    EXPECT_EQ(added->GetNodeName(), "Add (Value)");
    EXPECT_EQ(view->GetViewNode(1)->Node->GetBounds(btNode).Left, RoundHalfUp(left));
    EXPECT_EQ(view->GetViewNode(1)->Node->GetBounds(btNode).Top, RoundHalfUp(top));
    for (const auto& box : view->AddFlow->Model().Boxes()) EXPECT_NE(box->Key, "blank");

    // Two words: a comment holding them, made when the memo is left.
    const QPoint other(400, 380);
    Mouse(view, QEvent::MouseMove, other, Qt::NoButton);
    Frame();
    Mouse(view, QEvent::MouseButtonPress, other, Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, other, Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonDblClick, other, Qt::LeftButton);
    ASSERT_TRUE(view->NameMemoVisible());
    KeyClicks(memo, QStringLiteral("two words"));
    EXPECT_FALSE(GFloatingListBox()->isVisible());
    view->CommitNameMemo();
    ASSERT_EQ(view->ViewNodes.Count(), 3);
    TKNodeAction* comment = DescribedNodes(view).back();
    EXPECT_EQ(comment->GetNodeName(), "IOBox (String)");
    ASSERT_NE(comment->FindPin("Input String"), nullptr);
    EXPECT_EQ(static_cast<TKStringPin*>(view->GetViewNode(2)->Node->FindPin("Input String", cmpdInput))->GetString(0),
              "two words");
    EXPECT_EQ(comment->GetComponentMode(), cmInABox);
}

// The list shows the operator nodes by their symbols ("+ (Value)"), and the
// search took the first entry not below the typed text: "add" and Return
// made Address (EX9.SamplerState), "multiply" MultiToggle (Animation). A
// node's whole name typed, by word or symbol, picks that node (of category
// Value where several share it); a part of a name still picks the first
// entry beginning with it.
TEST_F(ViewEditTest, ATypedNameWordOrSymbolPicksThatNode) {
    struct TKCase {
        const char* Typed;
        const char* Selected;  // the list's selection
        const char* Made;      // the node Return makes
    };
    const TKCase cases[] = {
        {"add", "Add (Value)", "Add (Value)"},
        {"ADD", "Add (Value)", "Add (Value)"},
        {"+", "+ (Value)", "Add (Value)"},
        {"multiply", "Multiply (Value)", "Multiply (Value)"},
        {"*", "* (Value)", "Multiply (Value)"},
        {"addr", "Address (EX9.SamplerState)", "Address (EX9.SamplerState)"},
        {"multit", "MultiToggle (Animation)", "MultiToggle (Animation)"},
        {"multip", "Multiply (Color)", "Multiply (Color)"},
    };
    TKViewPatch* view = Open("");
    ASSERT_NE(view, nullptr);
    int made = 0;
    for (const TKCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        view->BeginNameEdit(CreatePlaceholderAt(view, QPoint(100 + 20 * made, 100)));
        QWidget* memo = view->NameMemoControl();
        KeyClicks(memo, QString::fromUtf8(c.Typed));
        ASSERT_TRUE(GFloatingListBox()->isVisible());
        EXPECT_EQ(GFloatingListBox()->GetSelectedText().toStdString(), c.Selected);
        KeyClick(memo, Qt::Key_Return);
        ASSERT_EQ(view->ViewNodes.Count(), ++made);
        EXPECT_EQ(view->GetViewNode(made - 1)->Node->GetClassFullName(), c.Made);
    }
    // Both forms of an operator are offered, in the order the search compares in.
    view->BeginNameEdit(CreatePlaceholderAt(view, QPoint(400, 400)));
    KeyClicks(view->NameMemoControl(), QStringLiteral("a"));
    const QStringList names = view->FillNameList();
    EXPECT_TRUE(names.contains(QStringLiteral("+ (Value)")));
    EXPECT_TRUE(names.contains(QStringLiteral("Add (Value)")));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const QString& A, const QString& B) {
        return A.compare(B, Qt::CaseInsensitive) < 0;
    }));
    KeyClick(view->NameMemoControl(), Qt::Key_Escape);
}

// A text that neither names nor begins a node's name only sorts next to an
// entry of the list: Return made that entry ("zq" a ZWriteEnable of
// EX9.RenderState) and the text was gone. It becomes a comment holding the
// text as typed; an entry the user moved to with the arrows is made.
TEST_F(ViewEditTest, ReturnOnATextThatPicksNoNodeMakesAComment) {
    struct TKCase {
        const char* Typed;
        int Key;  // moved to with it first (0: none)
        const char* Comment;  // "": a node, no comment
    };
    const std::string longText = "STARTaab" + std::string(300, 'c');
    const TKCase cases[] = {
        {"zq", 0, "zq"},
        {"STARTaabbccddeeffggh", 0, "STARTaabbccddeeffggh"},
        {"a(b", 0, "a(b"},
        {"zq", Qt::Key_Up, ""},
        // Longer than any file name may be: asking whether it names a file
        // threw, and nothing was made.
        {longText.c_str(), 0, longText.c_str()},
    };
    TKViewPatch* view = Open("");
    ASSERT_NE(view, nullptr);
    int made = 0;
    for (const TKCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        view->BeginNameEdit(CreatePlaceholderAt(view, QPoint(100 + 20 * made, 100)));
        QWidget* memo = view->NameMemoControl();
        KeyClicks(memo, QString::fromUtf8(c.Typed));
        ASSERT_TRUE(GFloatingListBox()->isVisible());
        const std::string selected = GFloatingListBox()->GetSelectedText().toStdString();
        if (c.Key) KeyClick(memo, c.Key);
        const std::string moved = GFloatingListBox()->GetSelectedText().toStdString();
        KeyClick(memo, Qt::Key_Return);
        ASSERT_EQ(view->ViewNodes.Count(), ++made);
        TKNode* node = view->GetViewNode(made - 1)->Node;
        if (*c.Comment) {
            EXPECT_EQ(node->GetClassFullName(), "IOBox (String)") << "the list showed " << selected;
            auto* text = static_cast<TKStringPin*>(node->FindPin("Input String", cmpdInput));
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->GetString(0), c.Comment);
        } else {
            EXPECT_EQ(node->GetClassFullName(), moved);
        }
    }
}

// Escape while typing did nothing: the text stayed, and a click elsewhere
// (leaving the memo) made it a comment. Escape now calls the typing off: on
// empty space nothing is made and the placeholder goes; on a node the node
// stays as it was, at its own size.
TEST_F(ViewEditTest, EscapeCallsTypingOff) {
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500));
    ASSERT_NE(view, nullptr);
    const QPoint empty(300, 250);
    DoubleClick(view, empty, Qt::LeftButton);
    ASSERT_TRUE(view->NameMemoVisible());
    QWidget* memo = view->NameMemoControl();
    KeyClicks(memo, QStringLiteral("lfo"));
    ASSERT_TRUE(GFloatingListBox()->isVisible());
    KeyClick(memo, Qt::Key_Escape);
    EXPECT_FALSE(view->NameMemoVisible());
    EXPECT_FALSE(GFloatingListBox()->isVisible());
    EXPECT_EQ(view->EditTarget, nullptr);
    for (const auto& box : view->AddFlow->Model().Boxes()) EXPECT_NE(box->Key, "blank");
    Shot(view, "typing-after-escape");
    // A click elsewhere afterwards: still nothing made.
    const QPoint other(400, 380);
    Mouse(view, QEvent::MouseMove, other, Qt::NoButton);
    Frame();
    Mouse(view, QEvent::MouseButtonPress, other, Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, other, Qt::LeftButton);
    Frame();
    EXPECT_EQ(view->ViewNodes.Count(), 1);
    EXPECT_EQ(DescribedNodes(view).size(), 1u);

    // On a node: typed over, then Escape; the node and its box are as before.
    TKViewNode* addOne = view->GetViewNode(0);
    const std::int32_t id = addOne->Node->NodeId;
    const float width = addOne->FlowNode->Width;
    const QPoint body = CentreOf(view, addOne->FlowNode) + QPoint(0, 2);
    DoubleClick(view, body, Qt::LeftButton);
    ASSERT_TRUE(view->NameMemoVisible());
    KeyClick(memo, Qt::Key_A, Qt::ControlModifier);
    KeyClicks(memo, QStringLiteral("a much longer text"));
    EXPECT_GT(addOne->FlowNode->Width, width);
    KeyClick(memo, Qt::Key_Escape);
    EXPECT_FALSE(view->NameMemoVisible());
    view->CommitNameMemo();
    Frame();
    ASSERT_EQ(view->ViewNodes.Count(), 1);
    EXPECT_EQ(view->GetViewNode(0)->Node->NodeId, id);
    EXPECT_EQ(view->GetViewNode(0)->Node->GetClassFullName(), "AddOne (PatchTest)");
    EXPECT_EQ(view->GetViewNode(0)->FlowNode->Width, width);
}

TEST_F(ViewEditTest, RetypingANodesNameReplacesItAndKeepsItsLinks) {
    TKViewPatch* view = Open(Node(1, "Counter (PatchTest)", 1500, 1500) + Node(2, "AddOne (PatchTest)", 1500, 4500) +
                             "<LINK srcnodeid=\"1\" srcpinname=\"Output\" dstnodeid=\"2\" dstpinname=\"Input\"/>");
    ASSERT_NE(view, nullptr);
    TKViewNode* addOne = view->GetViewNode(1);
    const QPoint body = CentreOf(view, addOne->FlowNode) + QPoint(0, 2);
    Mouse(view, QEvent::MouseMove, body, Qt::NoButton);
    Frame();
    Mouse(view, QEvent::MouseButtonPress, body, Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, body, Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonDblClick, body, Qt::LeftButton);
    ASSERT_TRUE(view->NameMemoVisible());
    EXPECT_EQ(view->EditTarget, addOne->FlowNode);
    // Leaving without a change changes nothing.
    const std::int32_t oldId = addOne->Node->NodeId;
    view->CommitNameMemo();
    EXPECT_EQ(view->GetViewNode(1)->Node->NodeId, oldId);

    Mouse(view, QEvent::MouseButtonPress, body, Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, body, Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonDblClick, body, Qt::LeftButton);
    ASSERT_TRUE(view->NameMemoVisible());
    QWidget* memo = view->NameMemoControl();
    KeyClick(memo, Qt::Key_A, Qt::ControlModifier);
    KeyClicks(memo, QStringLiteral("Sink"));
    KeyClick(memo, Qt::Key_Return);
    ASSERT_EQ(view->ViewNodes.Count(), 2);
    TKViewNode* sink = view->GetViewNode(1);
    EXPECT_EQ(sink->Node->GetClassFullName(), "Sink (PatchTest)");
    EXPECT_NE(sink->Node->NodeId, oldId);
    EXPECT_EQ(sink->Node->GetBounds(btNode).Left, 1500);
    EXPECT_TRUE(sink->FindInputPin("Input")->Pin->IsConnected());
    EXPECT_TRUE(sink->IsSelected());
}

TEST_F(ViewEditTest, ARightDoubleClickMakesAValueBoxAndAltDragDuplicatesFirst) {
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500));
    ASSERT_NE(view, nullptr);
    const QPoint empty(300, 300);
    DoubleClick(view, empty, Qt::RightButton);
    ASSERT_EQ(view->ViewNodes.Count(), 2);
    TKViewNode* box = view->GetViewNode(1);
    EXPECT_EQ(box->Node->GetClassFullName(), "IOBox (Value Advanced)");
    // 50 pixels left and 18 up of the mouse; in its box, with its default box size.
    EXPECT_EQ(box->Node->GetBounds(btNode).Left, RoundHalfUp(PixelToFlowX(empty.x() - 50, view->AddFlow->View())));
    EXPECT_EQ(box->Node->GetBounds(btNode).Top, RoundHalfUp(PixelToFlowY(empty.y() - 18, view->AddFlow->View())));
    EXPECT_EQ(static_cast<TKBigNode*>(box->Node)->ComponentMode, cmInABox);
    EXPECT_EQ(box->Node->GetBounds(btBox).Width, 795);
    for (const auto& flowBox : view->AddFlow->Model().Boxes()) EXPECT_NE(flowBox->Key, "blank");

    // Alt with a left press on a selected node runs the menu's Duplicate first.
    int duplicates = 0;
    ViewMenuCommands().Duplicate = [&](TKViewPatch* View) {
        EXPECT_EQ(View, view);
        ++duplicates;
    };
    TKViewNode* addOne = view->GetViewNode(0);
    const QPoint body = CentreOf(view, addOne->FlowNode) + QPoint(0, 2);
    Mouse(view, QEvent::MouseMove, body, Qt::NoButton);
    Frame();
    Mouse(view, QEvent::MouseButtonPress, body, Qt::LeftButton, Qt::AltModifier);
    Mouse(view, QEvent::MouseButtonRelease, body, Qt::LeftButton);
    EXPECT_EQ(duplicates, 0);  // not selected yet
    ASSERT_TRUE(addOne->IsSelected());
    Mouse(view, QEvent::MouseButtonPress, body, Qt::LeftButton, Qt::AltModifier);
    Mouse(view, QEvent::MouseButtonRelease, body, Qt::LeftButton);
    EXPECT_EQ(duplicates, 1);
}

TEST_F(ViewEditTest, ADotOffersThePatchFolderFilesButNotThePatchItself) {
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500));
    ASSERT_NE(view, nullptr);
    const std::string folder = ExtractFilePath(view->GetFileName());
    WritePatch("other.znp", "");
    for (const char* name : {"blur.fx", "plugin.dll", "notes.txt"}) std::ofstream(folder + name) << "x";
    std::filesystem::create_directories(folder + "sub");
    std::ofstream(folder + "sub/deep.znp") << "x";
    view->BeginNameEdit(CreatePlaceholderAt(view, QPoint(200, 200)));
    KeyClicks(view->NameMemoControl(), QStringLiteral("."));
    const QStringList names = view->FillNameList();
    EXPECT_TRUE(names.contains(QStringLiteral("other.znp")));
    EXPECT_TRUE(names.contains(QStringLiteral("blur.fx")));
    EXPECT_TRUE(names.contains(QStringLiteral("plugin.dll")));
    EXPECT_FALSE(names.contains(QStringLiteral("root.znp")));
    EXPECT_FALSE(names.contains(QStringLiteral("notes.txt")));
    EXPECT_FALSE(names.contains(QStringLiteral("deep.znp")));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                               [](const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) < 0; }));
    // An empty choice creates nothing and takes the placeholder away.
    view->NodeNameChosen("");
    EXPECT_EQ(view->ViewNodes.Count(), 1);
    for (const auto& box : view->AddFlow->Model().Boxes()) EXPECT_NE(box->Key, "blank");
}

}  // namespace
}  // namespace zarn::test
