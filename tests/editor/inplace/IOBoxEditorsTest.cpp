// The IO boxes in a patch view: each box shows its spread in its own editor
// on the canvas, the editor's edits and its Alt+right-click reset come back
// as undoable PIN actions, and the boxes follow the canvas's zoom.
#include <gtest/gtest.h>

#include "../ViewFixture.h"
#include "core/generic/IONodes.h"
#include "core/generic/Register.h"
#include "core/pins/EnumPin.h"
#include "core/types/ColorSubType.h"
#include "editor/inplace/IOBoxEditors.h"

namespace zarn::test {
namespace {

class IOBoxEditorsTest : public IOBoxViewTest {
protected:
    static std::string Box(int Id, const char* Name, int Left, int Top, const std::string& Pins) {
        const std::string left = std::to_string(Left), top = std::to_string(Top);
        return "<NODE id=\"" + std::to_string(Id) + "\" nodename=\"" + Name + "\"><BOUNDS type=\"Node\" left=\"" +
               left + "\" top=\"" + top + "\" width=\"100\" height=\"100\"/><BOUNDS type=\"Box\" left=\"" + left +
               "\" top=\"" + top + "\" width=\"1500\" height=\"480\"/>" + Pins + "</NODE>";
    }
    template <typename T>
    static T* ChildBox(TKPatch* Patch, std::int32_t Index) {
        return dynamic_cast<T*>(Patch->GetChild(Index));
    }
};

TEST_F(IOBoxEditorsTest, EveryBoxShowsItsSpreadAndEditsThroughActions) {
    TKViewPatch* view = Open(
        Box(1, "IOBox (Value Advanced)", 300, 300,
            "<PIN pinname=\"SliceCount Mode\" slicecount=\"1\" values=\"ColsRowsPages\"/>"
            "<PIN pinname=\"Rows\" slicecount=\"1\" values=\"2\"/>"
            "<PIN pinname=\"Y Input Value\" slicecount=\"2\" values=\"1,2\"/>") +
        Box(2, "IOBox (String)", 300, 1200, "<PIN pinname=\"Input String\" slicecount=\"1\" values=\"|abc|\"/>") +
        Box(3, "IOBox (Color)", 300, 2100, "") + Box(4, "IOBox (Enumerations)", 2400, 300, "") +
        Box(5, "IOBox (Node)", 2400, 1200, ""));
    ASSERT_NE(view, nullptr);
    TKPatch* root = GPatchFactory->RootPatch;
    auto* value = ChildBox<TKValueNode>(root, 0);
    auto* text = ChildBox<TKStringNode>(root, 1);
    auto* color = ChildBox<TKColorNode>(root, 2);
    ASSERT_TRUE(value && text && color);
    Frame();

    auto* valueEditor = dynamic_cast<TKIOValueBoxEditor*>(value->Component);
    ASSERT_NE(valueEditor, nullptr);
    EXPECT_EQ(valueEditor->parentWidget(), view->AddFlow->viewport());
    EXPECT_EQ(valueEditor->VisibleCount, 2);
    EXPECT_EQ(valueEditor->GetSliceY(1), 2);
    EXPECT_NE(dynamic_cast<TKIOStringBoxEditor*>(text->Component), nullptr);
    EXPECT_NE(dynamic_cast<TKIOColorBoxEditor*>(color->Component), nullptr);
    EXPECT_NE(dynamic_cast<TKIOEnumBoxEditor*>(dynamic_cast<TKBigNode*>(root->GetChild(3))->Component), nullptr);
    EXPECT_NE(dynamic_cast<TKIONodeBoxEditor*>(dynamic_cast<TKBigNode*>(root->GetChild(4))->Component), nullptr);
    Shot(view, "io-boxes");

    // The editor's edit is a PIN action: the box, its editor and undo follow.
    valueEditor->OnChangeY(1, 7);
    EXPECT_EQ(value->YInputPin->GetValue(1), 7);
    Frame();
    EXPECT_EQ(valueEditor->GetSliceY(1), 7);
    UndoPatchClass(root->PatchClass, 0);
    EXPECT_EQ(value->YInputPin->GetValue(1), 2);

    auto* textEditor = dynamic_cast<TKIOStringBoxEditor*>(text->Component);
    const std::vector<std::string> typed{"x", "y"};
    textEditor->OnChange(&typed, 1);
    EXPECT_EQ(text->InputStringPin->SliceCount, 3);
    EXPECT_EQ(text->InputStringPin->GetString(2), "y");

    auto* colorEditor = dynamic_cast<TKIOColorBoxEditor*>(color->Component);
    colorEditor->OnChange(TKColor{0, 0, 1, 1}, 0);
    EXPECT_EQ(color->ColorInputPin->GetColor(0).B, 1);

    // Alt with a right press: the box's defaults.
    valueEditor->OnAltClick(0);
    EXPECT_EQ(value->YInputPin->SliceCount, 1);
}

TEST_F(IOBoxEditorsTest, BoxesFollowTheZoom) {
    TKViewPatch* view = Open(Box(1, "IOBox (Value Advanced)", 1500, 1500, ""));
    ASSERT_NE(view, nullptr);
    auto* box = ChildBox<TKValueNode>(GPatchFactory->RootPatch, 0);
    ASSERT_NE(box, nullptr);
    auto* editor = dynamic_cast<TKIOValueBoxEditor*>(box->Component);
    ASSERT_NE(editor, nullptr);
    const QRect normal = editor->geometry();
    const qreal points = editor->Font.pointSizeF();
    // The box covers its box at every zoom, its text scaled with it.
    for (const int zoom : {200, 50, 300, 10}) {
        view->AddFlow->SetZoom(zoom, zoom);
        const TKBounds bounds = box->GetBounds(btBox);
        SCOPED_TRACE(zoom);
        EXPECT_EQ(editor->x(), FlowToPixelX(view->AddFlow->View(), bounds.Left));
        EXPECT_EQ(editor->y(), FlowToPixelY(view->AddFlow->View(), bounds.Top) + 2);
        EXPECT_EQ(editor->width(), std::max(1, bounds.Width * zoom / 1500));
        EXPECT_EQ(editor->height(), std::max(1, bounds.Height * zoom / 1500 - 4));
        EXPECT_DOUBLE_EQ(editor->Font.pointSizeF(), std::max(0.5, points * zoom / 100));
        EXPECT_EQ(editor->font(), editor->Font);
    }
    view->AddFlow->SetZoom(100, 100);
    EXPECT_EQ(editor->geometry(), normal);
    EXPECT_DOUBLE_EQ(editor->Font.pointSizeF(), points);
    // A font chosen while zoomed is drawn at the zoom too.
    view->AddFlow->SetZoom(200, 200);
    editor->SetFont("Arial", 12);
    EXPECT_DOUBLE_EQ(editor->Font.pointSizeF(), 24);
}

// A node reading a five-entry enumeration of its own.
class TKShapedNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Shaped"; }
    static std::string GetCategory(const TKNodeClass&) { return "IOBoxEditorsTest"; }
    TKShapedNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        TKEnumPin::New(this, "Shape", TKPinMethod(), cmpdInput, Shapes);
    }
    // Set by the test that uses the node.
    static inline TKEnumSubType* Shapes = nullptr;
};

// An enumeration box linked only to a node's enumeration input showed that
// input's default but offered it alone in its pull-down; a new box in
// another patch afterwards showed it too, where it shows "(nil)".
TEST_F(IOBoxEditorsTest, AnEnumerationBoxOffersItsConsumersEntries) {
    TKEnumSubType shapes("IOBoxEditorsTest Shapes");
    shapes.AddStrings({"Linear", "Square", "Cube", "Sine", "Step"});
    shapes.SetLocked(true);
    TKShapedNode::Shapes = &shapes;
    GNodeFactory->Register<TKShapedNode>();
    const std::string link =
        "<LINK srcnodeid=\"1\" srcpinname=\"Output Enum\" dstnodeid=\"2\" dstpinname=\"Shape\"/>";
    TKViewPatch* view = Open(Box(1, "IOBox (Enumerations)", 300, 300, "") +
                             Node(2, "Shaped (IOBoxEditorsTest)", 300, 1500) + link);
    ASSERT_NE(view, nullptr);
    auto* box = ChildBox<TKEnumNode>(GPatchFactory->RootPatch, 0);
    ASSERT_NE(box, nullptr);
    Frame();
    auto* editor = dynamic_cast<TKIOEnumBoxEditor*>(box->Component);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->SubType, &shapes);
    EXPECT_EQ(box->InputEnumPin->SubType, &shapes);  // what the inspector's pull-down offers
    EXPECT_EQ(box->InputEnumPin->GetSliceAsText(0), "Linear");

    TKViewPatch* other = Open(Box(1, "IOBox (Enumerations)", 300, 300, ""));
    ASSERT_NE(other, nullptr);
    auto* fresh = ChildBox<TKEnumNode>(GPatchFactory->RootPatch, 0);
    ASSERT_NE(fresh, nullptr);
    Frame();
    auto* freshEditor = dynamic_cast<TKIOEnumBoxEditor*>(fresh->Component);
    ASSERT_NE(freshEditor, nullptr);
    ASSERT_NE(freshEditor->SubType, nullptr);
    EXPECT_EQ(freshEditor->SubType->Count(), 0);
    EXPECT_EQ(fresh->InputEnumPin->GetSliceAsText(0), "(nil)");

    // The box's choice comes back from its file.
    TKViewPatch* saved = Open(Box(1, "IOBox (Enumerations)", 300, 300,
                                  "<PIN pinname=\"Input Enum\" slicecount=\"1\" values=\"Cube\"/>") +
                              Node(2, "Shaped (IOBoxEditorsTest)", 300, 1500) + link);
    ASSERT_NE(saved, nullptr);
    auto* reloaded = ChildBox<TKEnumNode>(GPatchFactory->RootPatch, 0);
    ASSERT_NE(reloaded, nullptr);
    Frame();
    EXPECT_EQ(dynamic_cast<TKIOEnumBoxEditor*>(reloaded->Component)->SubType, &shapes);
    EXPECT_EQ(reloaded->InputEnumPin->GetSliceAsText(0), "Cube");
    GPatchFactory->RootPatch->RequestComponentMode(cmHidden);
    OpenRoot("");
}

}  // namespace
}  // namespace zarn::test
