// The colour editor: records that keep the hue, drags on the desktop-wide
// mouse's unbounded position, channel typing, styles and text colours.
#include "EditorFixture.h"
#include "core/input/GlobalInput.h"
#include "editor/inplace/IOColorComponent.h"

namespace zarn::test {
namespace {

struct TKColorReport {
    TKColor Color;
    std::int32_t Slice;
};

class ColorEditorTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        // The hook delivers the unbounded position; the cases set it.
        GGlobals->GlobalMouse->HookCount = 1;
    }
    void TearDown() override {
        GGlobals->GlobalMouse->HookCount = 0;
        EditorTest::TearDown();
    }
    TKIOColorComponent* MakeEditor(int W = 120, int H = 20) {
        auto* editor = new TKIOColorComponent(false, nullptr, Host.get());
        editor->SetBoxBounds({10, 10, W, H});
        editor->SetComponentMode(cmInABox);
        editor->OnChange = [this](const TKColor& Color, std::int32_t Slice) { Reports.push_back({Color, Slice}); };
        return editor;
    }
    // A move to the unbounded position (X, Y) with the right button held.
    void DragTo(TKIOColorComponent* Editor, double X, double Y, Qt::KeyboardModifiers Keys = Qt::NoModifier) {
        GGlobals->GlobalMouse->CycleX = X;
        GGlobals->GlobalMouse->CycleY = Y;
        RightMove(Editor, QPoint(10, 10), Keys);
        Editor->Redraw();
    }
    std::vector<TKColorReport> Reports;
};

TEST_F(ColorEditorTest, WritingBlackIntoARedSliceKeepsItsHueAndSaturation) {
    TKIOColorComponent* editor = MakeEditor();
    editor->SetSliceColor(0, MakeColorRGBA(1, 0, 0, 1));
    editor->SetSliceColor(0, MakeColorRGBA(0, 0, 0, 1));
    EXPECT_EQ(editor->Colors[0].C1, 0);
    EXPECT_EQ(editor->Colors[0].C2, 1);
    EXPECT_EQ(editor->Colors[0].C3, 0);
    // A grey keeps the hue too but takes its saturation.
    editor->SetSliceColor(0, MakeColorRGBA(0.5, 0.5, 0.5, 1));
    EXPECT_EQ(editor->Colors[0].C2, 0);
    // Lifting V brings red back.
    editor->SetSliceColor(0, MakeColorRGBA(0, 0, 0, 1));
    editor->SetSliceColor(0, MakeColorRGBA(1, 0, 0, 1));
    EXPECT_EQ(editor->Colors[0].C2, 1);
    // In RGB all four channels are stored.
    editor->SetChooserStyle(csRGBASlider);
    editor->SetSliceColor(0, MakeColorRGBA(0, 0, 0, 0.5));
    EXPECT_EQ(editor->Colors[0].C1, 0);
    EXPECT_EQ(editor->Colors[0].A, 0.5);
}

TEST_F(ColorEditorTest, DraggingAQuarterOfTheDesktopUpBringsValueToAHalf) {
    TKIOColorComponent* editor = MakeEditor();
    editor->SetSliceColor(0, MakeColorRGBA(0, 0, 0, 1));  // black, hue 0
    GGlobals->GlobalMouse->CycleX = 0;
    GGlobals->GlobalMouse->CycleY = 0;
    RightPress(editor, QPoint(10, 10));
    EXPECT_EQ(GGlobals->GlobalMouse->EditorDrag, 1);
    DragTo(editor, 0, 0.5);
    EXPECT_DOUBLE_EQ(editor->Colors[0].C3, 0.5);
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].Slice, 0);
    EXPECT_DOUBLE_EQ(Reports[0].Color.R, 0.5);
    DragTo(editor, 0, 2);  // clamped at 1
    EXPECT_DOUBLE_EQ(editor->Colors[0].C3, 1);
    // Ctrl drags saturation, Shift alpha.
    DragTo(editor, 0, 2.5, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(editor->Colors[0].C2, 0.5);
    DragTo(editor, 0, 2.25, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(editor->Colors[0].A, 0.75);
    // The hue goes on without a limit.
    DragTo(editor, 1.25, 2.25);
    DragTo(editor, 2.5, 2.25);
    EXPECT_DOUBLE_EQ(editor->Colors[0].C1, 2.5);
    RightRelease(editor, QPoint(10, 10));
    EXPECT_EQ(GGlobals->GlobalMouse->EditorDrag, 0);
    // Unchanged moves report nothing, and nothing moves without the button.
    const std::size_t reports = Reports.size();
    Mouse(editor, QEvent::MouseMove, QPoint(10, 10), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Reports.size(), reports);
}

TEST_F(ColorEditorTest, SliderCellsDragTheirChannelAndTheColourAndAlphaCellsDragAlpha) {
    TKIOColorComponent* editor = MakeEditor(250, 20);
    editor->SetChooserStyle(csRGBASlider);
    editor->SetSliceColor(0, MakeColorRGBA(0.2, 0.2, 0.2, 0.2));
    struct Case {
        int Cell;
        double TKColorRecord::*Channel;
    } cases[] = {{0, &TKColorRecord::A}, {1, &TKColorRecord::C1}, {2, &TKColorRecord::C2},
                 {3, &TKColorRecord::C3}, {4, &TKColorRecord::A}};
    for (const Case& c : cases) {
        const double before = editor->Colors[0].*c.Channel;
        GGlobals->GlobalMouse->CycleY = 0;
        RightPress(editor, QPoint(c.Cell * 50 + 10, 10));
        EXPECT_EQ(editor->HitCell, c.Cell);
        DragTo(editor, 0, 0.1);
        EXPECT_NEAR(editor->Colors[0].*c.Channel, before + 0.1, 1e-12) << "cell " << c.Cell;
        RightRelease(editor, QPoint(10, 10));
    }
}

TEST_F(ColorEditorTest, TypingAChannelIsNotClampedAndTheColourCellTakesNoTyping) {
    TKIOColorComponent* editor = MakeEditor(250, 20);
    editor->SetChooserStyle(csRGBASlider);
    editor->SetSliceColor(0, MakeColorRGBA(0.1, 0.5, 0.1, 1));
    LeftDoubleClick(editor, QPoint(110, 10));  // the G cell
    ASSERT_TRUE(editor->TextEdit->isVisible());
    EXPECT_EQ(editor->TextEdit->text().toStdString(), "0.50");
    editor->TextEdit->setText("1.5");
    Key(editor->TextEdit, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(editor->Colors[0].C2, 1.5);
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_DOUBLE_EQ(Reports[0].Color.G, 1.5);
    LeftDoubleClick(editor, QPoint(10, 10));  // the colour cell
    EXPECT_FALSE(editor->TextEdit->isVisible());
    LeftDoubleClick(editor, QPoint(160, 10));
    editor->TextEdit->setText("abc");
    editor->CommitEdit();
    EXPECT_EQ(Reports.size(), 1u);
}

TEST_F(ColorEditorTest, ASliderStyleTurnsThreeColumnsIntoFifteenCells) {
    TKIOColorComponent* editor = MakeEditor(300, 20);
    editor->SetColumns(3);
    editor->SetSliceCount(3);
    EXPECT_EQ(editor->VisibleCount, 3);
    editor->SetChooserStyle(csRGBASlider);
    EXPECT_EQ(editor->Columns, 15);
    EXPECT_EQ(editor->CellsPerSlice, 5);
    EXPECT_EQ(editor->GetCapacity(), 3);
    editor->SetChooserStyle(csHSVAField);
    EXPECT_EQ(editor->Columns, 3);
}

TEST_F(ColorEditorTest, AGreyGreenCellShowsBlackTextFromPoint82) {
    TKIOColorComponent* bright = MakeEditor(250, 20);
    bright->SetChooserStyle(csRGBASlider);
    bright->SetSliceColor(0, MakeColorRGBA(0, 0.9, 0, 1));
    TKIOColorComponent* dark = MakeEditor(250, 20);
    dark->SetBoxBounds({10, 40, 250, 20});
    dark->SetChooserStyle(csRGBASlider);
    dark->SetSliceColor(0, MakeColorRGBA(0, 0.8, 0, 1));
    TKIOColorComponent* field = MakeEditor(250, 20);
    field->SetBoxBounds({10, 70, 250, 20});
    field->SetSliceColor(0, MakeColorRGBA(1, 0.5, 0, 0.5));
    TKIOColorComponent* hsv = MakeEditor(250, 20);
    hsv->SetBoxBounds({10, 100, 250, 20});
    hsv->SetChooserStyle(csHSVASlider);
    hsv->SetSliceColor(0, MakeColorRGBA(0.2, 0.4, 1, 1));
    for (auto* editor : {bright, dark, field, hsv}) editor->Redraw();
    // Text pixels on the green cell: dark ones for black text, ones with
    // much red (the cell has none) for white text.
    auto count = [](const QImage& Image, auto Test) {
        int n = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 100; x < 150; ++x)
                if (Test(QColor(Image.pixel(x, y)))) ++n;
        return n;
    };
    auto blackish = [](const QColor& C) { return C.green() < 100; };
    auto whitish = [](const QColor& C) { return C.red() > 150; };
    EXPECT_GT(count(bright->BackBuffer, blackish), 5);
    EXPECT_EQ(count(bright->BackBuffer, whitish), 0);
    EXPECT_GT(count(dark->BackBuffer, whitish), 5);
    EXPECT_EQ(count(dark->BackBuffer, blackish), 0);
    Shot(Host.get(), "colors");
}

}  // namespace
}  // namespace zarn::test
