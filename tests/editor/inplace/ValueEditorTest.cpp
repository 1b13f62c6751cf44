// The editor base (cells, incremental painting, bounds, colours) and the value
// editor (drag steps, toggles, bangs, typing, sliders), offscreen.
#include "EditorFixture.h"
#include "editor/inplace/IOValueComponent.h"
#include "platform/ui/QtText.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/input/GlobalInput.h"
#include "utils/ScreenInfo.h"

namespace zarn::test {
namespace {

struct TKChange {
    std::int32_t Slice;
    double Value;
};

class ValueEditorTest : public EditorTest {
protected:
    // A value editor in the host at (10, 10), W x H pixels, with one sub-type.
    TKIOValueComponent* MakeEditor(TKValueSubType* SubType, int W = 60, int H = 20) {
        auto* editor = new TKIOValueComponent(false, nullptr, Host.get());
        editor->SetSubType(SubType);
        editor->SetBoxBounds({10, 10, W, H});
        editor->SetSliderStyle(ssNumberBox);
        editor->SetComponentMode(cmInABox);
        editor->OnChangeY = [this](std::int32_t Slice, double Value) { ChangesY.push_back({Slice, Value}); };
        editor->OnChangeX = [this](std::int32_t Slice, double Value) { ChangesX.push_back({Slice, Value}); };
        return editor;
    }
    std::unique_ptr<TKValueSubType> SubType(std::uint16_t Flags, double Minimum, double Maximum, double Step) {
        return std::make_unique<TKValueSubType>(Flags, Minimum, Minimum, Maximum, Step, 0, "", "Test");
    }

    std::vector<TKChange> ChangesY;
    std::vector<TKChange> ChangesX;
};

// --- the base ------------------------------------------------------------------

TEST_F(ValueEditorTest, AnEmptySpreadShowsOnlyTheMarkBottomRight) {
    auto real = SubType(0, -100, 100, 0.01);
    TKIOValueComponent* editor = MakeEditor(real.get(), 60, 20);
    editor->SetEmpty(true);
    editor->GetCellRect(0);
    EXPECT_EQ(editor->CellRect, QRect(0, 0, 60, 20));
    editor->Redraw();
    EXPECT_EQ(editor->LastPaintedCells, 0);
    const QImage& picture = editor->BackBuffer;
    // Something dark near the bottom right corner, nothing at the top left.
    bool markBottomRight = false;
    for (int y = 10; y < 20; ++y)
        for (int x = 45; x < 60; ++x)
            if (qGray(picture.pixel(x, y)) < 100) markBottomRight = true;
    EXPECT_TRUE(markBottomRight);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(picture.pixel(x, y), clSilver.rgb()) << x << "," << y;
    Shot(Host.get(), "empty");
}

TEST_F(ValueEditorTest, AGridWithFewerSlicesRepaintsFullyAndAFullGridOnlyChangedCells) {
    auto real = SubType(0, -100, 100, 0.01);
    TKIOValueComponent* editor = MakeEditor(real.get(), 90, 40);
    editor->SetColumns(3);
    editor->SetRows(2);
    editor->SetSliceCount(4);
    EXPECT_EQ(editor->VisibleCount, 4);
    editor->Redraw();
    EXPECT_EQ(editor->LastPaintedCells, 4);
    editor->Redraw();  // 4 of 6 cells: every redraw clears the two free cells
    EXPECT_EQ(editor->LastPaintedCells, 4);

    editor->SetSliceCount(6);
    editor->Redraw();
    EXPECT_EQ(editor->LastPaintedCells, 6);
    editor->Redraw();
    EXPECT_EQ(editor->LastPaintedCells, 0);
    editor->SetSliceY(4, 7);
    editor->SetSliceY(2, 0);  // unchanged: not dirty
    editor->Redraw();
    EXPECT_EQ(editor->LastPaintedCells, 1);
}

TEST_F(ValueEditorTest, GridSizesAndOffsetsStayInRange) {
    auto real = SubType(0, -100, 100, 0.01);
    TKIOValueComponent* editor = MakeEditor(real.get());
    editor->SetColumns(0);
    EXPECT_EQ(editor->Columns, 1);
    editor->SetColumns(-3);
    EXPECT_EQ(editor->Columns, 1);
    editor->SetRows(0);
    editor->SetPages(-1);
    EXPECT_EQ(editor->GetCapacity(), 1);
    editor->SetSliceOffset(-5);
    EXPECT_EQ(editor->SliceOffset, 0);
    // Neighbouring cells share their frame line.
    editor->SetBoxBounds({10, 10, 60, 40});
    editor->SetRows(2);
    editor->SetSliceCount(2);
    editor->GetCellRect(0);
    EXPECT_EQ(editor->CellRect, QRect(0, 0, 60, 21));
    editor->GetCellRect(1);
    EXPECT_EQ(editor->CellRect, QRect(0, 20, 60, 20));
}

TEST_F(ValueEditorTest, ABoxInFlowUnitsGrowsToItsMinimumAndSitsBelowItsTop) {
    auto* canvas = new TKFakeCanvas(Host.get());
    canvas->setGeometry(0, 0, 600, 400);
    canvas->Offset = QPoint(7, 3);
    canvas->show();
    auto* editor = new TKIOValueComponent(true, nullptr, canvas);
    editor->SetComponentMode(cmInABox);
    editor->SetBoxBounds({1500, 600, 5 * 15, 5 * 15});
    EXPECT_EQ(editor->BoxBounds.Width, 20 * TwipsPerPixelInt);
    EXPECT_EQ(editor->BoxBounds.Height, 13 * TwipsPerPixelInt);
    EXPECT_EQ(editor->geometry(), QRect(100 + 7, 40 + 3 + 2, 20, 13 - 4));
    EXPECT_TRUE(editor->isVisible());

    // Taken off the canvas and put back: shown again at its place.
    editor->SetParent(nullptr);
    EXPECT_FALSE(editor->isVisible());
    editor->SetParent(canvas);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->geometry(), QRect(107, 45, 20, 9));
    editor->SetComponentMode(cmHidden);
    EXPECT_EQ(editor->parentWidget(), nullptr);
    EXPECT_FALSE(editor->isVisible());
    delete editor;
}

TEST_F(ValueEditorTest, ConnectingTurnsTheColoursAndTheEditorRefusesToEdit) {
    auto real = SubType(0, -100, 100, 0.01);
    TKIOValueComponent* editor = MakeEditor(real.get());
    editor->Redraw();
    EXPECT_EQ(editor->BackBuffer.pixel(2, 2), clSilver.rgb());
    editor->SetConnected(true);
    EXPECT_EQ(editor->BackColor, clGray);
    EXPECT_EQ(editor->TextColor, clWhite);
    EXPECT_EQ(editor->LineColor, clSilver);
    editor->Invalidate();
    editor->Redraw();
    EXPECT_EQ(editor->BackBuffer.pixel(2, 2), clGray.rgb());

    RightPress(editor, QPoint(20, 10), Qt::NoModifier, QPoint(100, 500));
    RightMove(editor, QPoint(20, 0), Qt::NoModifier, QPoint(100, 470));
    RightRelease(editor, QPoint(20, 0));
    EXPECT_TRUE(ChangesY.empty());
}

TEST_F(ValueEditorTest, MovesArePassedToTheParentAtParentCoordinates) {
    auto real = SubType(0, -100, 100, 0.01);
    TKIOValueComponent* editor = MakeEditor(real.get());
    Mouse(editor, QEvent::MouseMove, QPoint(5, 6), Qt::NoButton, Qt::NoButton);
    Mouse(editor, QEvent::MouseButtonPress, QPoint(7, 8), Qt::LeftButton, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(Host->Entries.size(), 2u);
    EXPECT_EQ(Host->Entries[0].Type, QEvent::MouseMove);
    EXPECT_EQ(Host->Entries[0].Pos, QPoint(15, 16));
    EXPECT_EQ(Host->Entries[1].Type, QEvent::MouseButtonPress);
    EXPECT_EQ(Host->Entries[1].Pos, QPoint(17, 18));
    EXPECT_EQ(Host->Entries[1].Button, Qt::LeftButton);
}

TEST_F(ValueEditorTest, TheUserNameSitsUnderTheBox) {
    auto real = SubType(0, -100, 100, 0.01);
    TKIOValueComponent* editor = MakeEditor(real.get());
    editor->SetUserName("Speed");
    ASSERT_NE(editor->UserNameLabel, nullptr);
    EXPECT_TRUE(editor->UserNameLabel->isVisible());
    EXPECT_EQ(editor->UserNameLabel->pos(), QPoint(10, 10 + 20 + 2));
    editor->SetUserName("");
    EXPECT_EQ(editor->UserNameLabel, nullptr);
}

// --- stepping --------------------------------------------------------------------

struct TKStepCase {
    int Pixels;  // up is positive
    Qt::KeyboardModifiers Keys;
    double Change;
};

TEST_F(ValueEditorTest, EndlessDragStepsByFivePixelsWithTheModifierFactors) {
    auto real = SubType(0, -100, 100, 0.01);
    const TKStepCase cases[] = {
        {12, Qt::NoModifier, 0.02},
        {4, Qt::NoModifier, 0},
        {-12, Qt::NoModifier, -0.02},
        {12, Qt::ShiftModifier, 0.002},
        {12, Qt::ControlModifier, 0.002},
        {12, Qt::ShiftModifier | Qt::ControlModifier, 0.0002},
        {12, Qt::AltModifier | Qt::ShiftModifier, 0.2},
        {12, Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier, 2},
        {12, Qt::AltModifier, 0.02},
    };
    for (const TKStepCase& c : cases) {
        ChangesY.clear();
        TKIOValueComponent* editor = MakeEditor(real.get());
        editor->SetSliceY(0, 0.5);
        RightPress(editor, QPoint(20, 10), Qt::NoModifier, QPoint(300, 500));
        RightMove(editor, QPoint(20, 10), c.Keys, QPoint(300, 500 - c.Pixels));
        EXPECT_NEAR(editor->GetSliceY(0), 0.5 + c.Change, 1e-12) << c.Pixels << " px, keys " << c.Keys.toInt();
        if (c.Change != 0) {
            ASSERT_EQ(ChangesY.size(), 1u);
            EXPECT_EQ(ChangesY[0].Slice, 0);
        } else {
            EXPECT_TRUE(ChangesY.empty());
        }
        RightRelease(editor, QPoint(20, 10));
        delete editor;
    }
}

TEST_F(ValueEditorTest, SmallMovesAddUpAndOneStepIsTakenPerRepaint) {
    auto real = SubType(0, -100, 100, 0.01);
    TKIOValueComponent* editor = MakeEditor(real.get());
    RightPress(editor, QPoint(20, 10), Qt::NoModifier, QPoint(300, 500));
    RightMove(editor, QPoint(20, 10), Qt::NoModifier, QPoint(300, 497));
    editor->Redraw();
    RightMove(editor, QPoint(20, 10), Qt::NoModifier, QPoint(300, 494));  // 6 px from the press
    EXPECT_NEAR(editor->GetSliceY(0), 0.01, 1e-12);
    // Without a repaint between them, a further move does nothing.
    RightMove(editor, QPoint(20, 10), Qt::NoModifier, QPoint(300, 400));
    EXPECT_NEAR(editor->GetSliceY(0), 0.01, 1e-12);
    editor->Redraw();
    RightMove(editor, QPoint(20, 10), Qt::NoModifier, QPoint(300, 400));
    EXPECT_NEAR(editor->GetSliceY(0), 0.01 + 0.18, 1e-12);
    RightRelease(editor, QPoint(20, 10));
}

TEST_F(ValueEditorTest, ACyclicRangeWrapsAndAnOtherOneStopsAtItsEnd) {
    auto cyclic = SubType(vfCyclic, 0, 1, 0.01);
    auto plain = SubType(0, 0, 1, 0.01);
    for (auto* type : {cyclic.get(), plain.get()}) {
        TKIOValueComponent* editor = MakeEditor(type);
        editor->SetSliceY(0, 0.99);
        RightPress(editor, QPoint(20, 10), Qt::NoModifier, QPoint(300, 500));
        RightMove(editor, QPoint(20, 10), Qt::NoModifier, QPoint(300, 490));
        EXPECT_NEAR(editor->GetSliceY(0), type == cyclic.get() ? 0.01 : 1.0, 1e-12);
        RightRelease(editor, QPoint(20, 10));
        delete editor;
    }
}

TEST_F(ValueEditorTest, ADragWrappedAtTheDesktopBottomGoesOnFromTheTopWithoutAJump) {
    auto real = SubType(0, -100, 100, 0.01);
    TKIOValueComponent* editor = MakeEditor(real.get());
    TKGlobalMouse* mouse = GGlobals->GlobalMouse;
    RightPress(editor, QPoint(20, 10), Qt::NoModifier, QPoint(300, 1070));
    EXPECT_EQ(mouse->EditorDrag, 1);
    RightMove(editor, QPoint(20, 10), Qt::NoModifier, QPoint(300, 1079));  // 9 px down
    EXPECT_NEAR(editor->GetSliceY(0), -0.01, 1e-12);
    editor->Redraw();
    // The hook wrapped the cursor to the top: the first move there takes no step.
    ++mouse->WrapCountY;
    RightMove(editor, QPoint(20, 10), Qt::NoModifier, QPoint(300, 1));
    EXPECT_NEAR(editor->GetSliceY(0), -0.01, 1e-12);
    editor->Redraw();
    RightMove(editor, QPoint(20, 10), Qt::NoModifier, QPoint(300, 11));
    EXPECT_NEAR(editor->GetSliceY(0), -0.03, 1e-12);
    RightRelease(editor, QPoint(20, 10));
    EXPECT_EQ(mouse->EditorDrag, 0);
}

// --- toggles, bangs, Alt -----------------------------------------------------------

TEST_F(ValueEditorTest, AToggleFlipsBetweenMinimumAndMaximum) {
    auto boolean = SubType(vfBoolean, 0, 1, 1);
    TKIOValueComponent* editor = MakeEditor(boolean.get(), 20, 20);
    editor->SetSliderStyle(ssToggle);
    RightClick(editor, QPoint(10, 10));
    EXPECT_EQ(editor->GetSliceY(0), 1);
    ASSERT_FALSE(ChangesY.empty());
    EXPECT_EQ(ChangesY.back().Slice, 0);
    EXPECT_EQ(ChangesY.back().Value, 1);
    editor->Redraw();
    RightClick(editor, QPoint(10, 10));
    EXPECT_EQ(editor->GetSliceY(0), 0);
    EXPECT_EQ(ChangesY.back().Value, 0);
    // Any value but the minimum flips to the minimum.
    editor->SetSliceY(0, 0.3);
    editor->Redraw();
    RightClick(editor, QPoint(10, 10));
    EXPECT_EQ(ChangesY.back().Value, 0);
}

TEST_F(ValueEditorTest, ABangReportsTheMaximumForOneFrameThenTheMinimum) {
    auto bang = SubType(vfTrigger, 0, 1, 1);
    TKIOValueComponent* editor = MakeEditor(bang.get(), 20, 20);
    editor->SetSliderStyle(ssBang);
    editor->SliceOffset = 3;
    RightClick(editor, QPoint(10, 10));
    EXPECT_TRUE(ChangesY.empty());
    EXPECT_EQ(editor->ClickHandlerSubscribed, 1);
    Frame();
    ASSERT_EQ(ChangesY.size(), 1u);
    EXPECT_EQ(ChangesY[0].Slice, 3);
    EXPECT_EQ(ChangesY[0].Value, 1);
    editor->Redraw();
    Frame();
    ASSERT_EQ(ChangesY.size(), 2u);
    EXPECT_EQ(ChangesY[1].Value, 0);
    EXPECT_EQ(editor->ClickHandlerSubscribed, 0);
    Frame();
    EXPECT_EQ(ChangesY.size(), 2u);
}

TEST_F(ValueEditorTest, AnEditorDestroyedWithABangPendingIsNeverCalledAgain) {
    auto bang = SubType(vfTrigger, 0, 1, 1);
    TKIOValueComponent* editor = MakeEditor(bang.get(), 20, 20);
    editor->SetSliderStyle(ssBang);
    RightClick(editor, QPoint(10, 10));
    RightClick(editor, QPoint(10, 10));
    delete editor;  // four values still queued
    Frame();
    Frame();
    EXPECT_TRUE(ChangesY.empty());
}

TEST_F(ValueEditorTest, AltWithARightPressResetsThroughTheOwnerAndStartsNoDrag) {
    auto real = SubType(0, -100, 100, 0.01);
    TKIOValueComponent* editor = MakeEditor(real.get());
    std::vector<std::int32_t> resets;
    editor->OnAltClick = [&](std::int32_t Slice) { resets.push_back(Slice); };
    editor->SliceOffset = 2;
    RightPress(editor, QPoint(20, 10), Qt::AltModifier);
    EXPECT_THAT(resets, ::testing::ElementsAre(2));
    EXPECT_EQ(GGlobals->GlobalMouse->EditorDrag, 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// --- typing and the wheel ------------------------------------------------------------

TEST_F(ValueEditorTest, TypingTakesACommaAsDecimalSeparatorAndIsNotClamped) {
    auto unit = SubType(0, 0, 1, 0.01);
    TKIOValueComponent* editor = MakeEditor(unit.get());
    LeftDoubleClick(editor, QPoint(20, 10));
    ASSERT_TRUE(editor->TextEdit->isVisible());
    EXPECT_EQ(editor->TextEdit->text().toStdString(), "0.0000");
    EXPECT_EQ(editor->PaintingEnabled, 0);
    editor->TextEdit->setText("1,5");
    Key(editor->TextEdit, Qt::Key_Return);
    EXPECT_FALSE(editor->TextEdit->isVisible());
    EXPECT_EQ(editor->PaintingEnabled, 1);
    EXPECT_EQ(editor->GetSliceY(0), 1.5);
    ASSERT_EQ(ChangesY.size(), 1u);
    EXPECT_EQ(ChangesY[0].Value, 1.5);

    // A text that is no number changes nothing, but the end of the typing is
    // told all the same (the patch view closes its pin editor on it).
    int done = 0;
    editor->OnTextDone = [&done] { ++done; };
    for (const char* text : {"abc", "nan", ""}) {
        LeftDoubleClick(editor, QPoint(20, 10));
        editor->TextEdit->setText(text);
        Key(editor->TextEdit, Qt::Key_Return);
        EXPECT_FALSE(editor->TextEdit->isVisible()) << text;
    }
    EXPECT_EQ(editor->GetSliceY(0), 1.5);
    EXPECT_EQ(ChangesY.size(), 1u);
    EXPECT_EQ(done, 3);

    // Escape closes the field and keeps the value (the field stayed open,
    // and the next double click selected a word in it).
    LeftDoubleClick(editor, QPoint(20, 10));
    editor->TextEdit->setText("7");
    Key(editor->TextEdit, Qt::Key_Escape);
    EXPECT_FALSE(editor->TextEdit->isVisible());
    EXPECT_EQ(editor->PaintingEnabled, 1);
    EXPECT_EQ(editor->GetSliceY(0), 1.5);
    EXPECT_EQ(ChangesY.size(), 1u);
    EXPECT_EQ(done, 4);
}

// A double-click on an IO box or an inspector row never opened its typing:
// the first press goes on to the canvas, after which Qt makes no double-click
// of the second. Two left presses in the system's time open the typing once
// (Qt's own double-click after them is not a second one), and the second
// press is not passed on; presses further apart are two clicks.
TEST_F(ValueEditorTest, TwoQuickLeftPressesOpenTheTypingOnce) {
    auto unit = SubType(0, 0, 1, 0.01);
    TKEventRecorder canvas(Host.get());
    canvas.resize(200, 100);
    canvas.show();
    auto* editor = new TKIOValueComponent(false, nullptr, &canvas);
    editor->SetSubType(unit.get());
    editor->SetBoxBounds({10, 10, 60, 20});
    editor->SetSliderStyle(ssNumberBox);
    editor->SetComponentMode(cmInABox);
    const auto click = [&](bool Double) {
        Mouse(editor, QEvent::MouseButtonPress, QPoint(20, 10), Qt::LeftButton, Qt::LeftButton);
        Mouse(editor, QEvent::MouseButtonRelease, QPoint(20, 10), Qt::LeftButton, Qt::NoButton);
        if (Double) LeftDoubleClick(editor, QPoint(20, 10));
    };
    click(false);
    click(true);
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(editor->TextEdit->isVisible());
    const auto presses = std::count_if(canvas.Entries.begin(), canvas.Entries.end(), [](const auto& E) {
        return E.Type == QEvent::MouseButtonPress;
    });
    EXPECT_EQ(presses, 1);
    editor->TextEdit->setText("0.5");
    Key(editor->TextEdit, Qt::Key_Return);
    EXPECT_EQ(editor->GetSliceY(0), 0.5);
    EXPECT_FALSE(editor->TextEdit->isVisible());

    // A third press right after is a click of its own.
    click(false);
    EXPECT_FALSE(editor->TextEdit->isVisible());
    delete editor;
}

// 123456789012345678901234567890 showed as "00000.0000" (the end of its 35
// fixed digits): past the digits a double holds, values show as the patch
// file stores them; typed characters beyond Windows-1252 are kept.
TEST_F(ValueEditorTest, HugeValuesShowInFullAndTypedTextKeepsEveryCharacter) {
    auto real = SubType(0, -1e300, 1e300, 0.01);
    TKIOValueComponent* editor = MakeEditor(real.get());
    const struct {
        double Value;
        const char* Shown;
    } cases[] = {{1.23456789012345678e29, "1.23456789012346E29"},
                 {-4.5e20, "-4.5E20"},
                 {123456.5, "123456.5000"},
                 {999999999999999.0, "999999999999999.0000"}};
    for (const auto& c : cases) {
        editor->SetSliceY(0, c.Value);
        EXPECT_EQ(editor->GetSliceYText(0).toStdString(), c.Shown) << c.Value;
    }
    const QString typed = QString::fromUtf8("\xE6\x97\xA5 caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(QStringToAnsi(typed), "&#26085; caf\xE9 \x80");
    EXPECT_EQ(AnsiToQString(QStringToAnsi(typed)), typed);
}

TEST_F(ValueEditorTest, TheWheelMovesTheSliceOffsetOutsideFlowUnitsOnly) {
    auto real = SubType(0, -100, 100, 0.01);
    TKIOValueComponent* editor = MakeEditor(real.get());
    Wheel(editor, QPoint(10, 10), -120);
    Wheel(editor, QPoint(10, 10), -120);
    EXPECT_EQ(editor->SliceOffset, 2);
    Wheel(editor, QPoint(10, 10), 120);
    Wheel(editor, QPoint(10, 10), 120);
    Wheel(editor, QPoint(10, 10), 120);
    EXPECT_EQ(editor->SliceOffset, 0);
    editor->InFlowUnits = 1;
    Wheel(editor, QPoint(10, 10), -120);
    EXPECT_EQ(editor->SliceOffset, 0);
}

// --- sliders ---------------------------------------------------------------------------

TEST_F(ValueEditorTest, NeighbourAlignmentKeepsTheSlicesSortedAlongX) {
    auto unit = SubType(0, 0, 1, 0.01);
    TKIOValueComponent* editor = MakeEditor(unit.get(), 100, 100);
    editor->SetSliderStyle(ssVSlider);
    editor->SliderAlignment = saNeighbourX;
    editor->SliderConstraints = scNone;
    editor->SetColumns(3);
    editor->SetSliceCount(3);
    const double xs[] = {0.2, 0.5, 0.8};
    for (int i = 0; i < 3; ++i) {
        editor->SetSliceX(i, xs[i]);
        editor->SetSliceY(i, 0.5);
    }
    RightPress(editor, QPoint(50, 50));
    EXPECT_EQ(editor->HitSlice, 1);
    RightMove(editor, QPoint(90, 50));
    EXPECT_DOUBLE_EQ(editor->GetSliceX(1), 0.8);
    ASSERT_FALSE(ChangesX.empty());
    EXPECT_EQ(ChangesX.back().Slice, 1);
    EXPECT_DOUBLE_EQ(ChangesX.back().Value, 0.8);
    RightRelease(editor, QPoint(90, 50));
}

TEST_F(ValueEditorTest, AVerticalSliderHoldsXAtTheMiddleWhileYFollowsThePointer) {
    auto range = SubType(0, 0, 10, 0.1);
    TKIOValueComponent* editor = MakeEditor(range.get(), 40, 100);
    editor->SetSliderStyle(ssVSlider);
    RightPress(editor, QPoint(20, 50));
    RightMove(editor, QPoint(30, 25));
    EXPECT_DOUBLE_EQ(editor->GetSliceX(0), 5);
    EXPECT_NEAR(editor->GetSliceY(0), 7.5, 1e-12);
    editor->Redraw();
    RightMove(editor, QPoint(3, 90));
    EXPECT_DOUBLE_EQ(editor->GetSliceX(0), 5);
    EXPECT_NEAR(editor->GetSliceY(0), 1.0, 1e-12);
    RightRelease(editor, QPoint(3, 90));
}

TEST_F(ValueEditorTest, ABackgroundFromTheValuesIsBlackAtTheMaximumAndWhiteAtTheMinimum) {
    auto unit = SubType(0, 0, 1, 0.01);
    TKIOValueComponent* editor = MakeEditor(unit.get(), 80, 20);
    editor->SetColumns(2);
    editor->SetSliceCount(2);
    editor->ShowBackground = 1;
    editor->ShowValue = 0;
    editor->SetSliceY(0, 1);
    editor->SetSliceY(1, 0);
    editor->Redraw();
    EXPECT_EQ(editor->BackBuffer.pixel(10, 10), QColor(Qt::black).rgb());
    EXPECT_EQ(editor->BackBuffer.pixel(60, 10), QColor(Qt::white).rgb());
}

TEST_F(ValueEditorTest, TheStylesLookRight) {
    auto unit = SubType(0, 0, 1, 0.01);
    auto boolean = SubType(vfBoolean, 0, 1, 1);
    TKIOValueComponent* box = MakeEditor(unit.get(), 120, 60);
    box->SetColumns(2);
    box->SetRows(2);
    box->SetSliceCount(3);
    box->ShowGrid = 1;
    box->ShowSliceIndex = 1;
    box->SetSliceY(0, 0.25);
    box->SetSliceY(1, 0.5);
    box->SetSliceY(2, 1);
    TKIOValueComponent* slider = MakeEditor(unit.get(), 120, 60);
    slider->SetBoxBounds({140, 10, 120, 60});
    slider->SetSliderStyle(ssVSlider);
    slider->SetColumns(4);
    slider->SetSliceCount(4);
    slider->ShowConnections = 1;
    for (int i = 0; i < 4; ++i) slider->SetSliceY(i, 0.2 * i + 0.1);
    TKIOValueComponent* toggle = MakeEditor(boolean.get(), 60, 20);
    toggle->SetBoxBounds({280, 10, 60, 20});
    toggle->SetSliderStyle(ssToggle);
    toggle->SetColumns(3);
    toggle->SetSliceCount(3);
    toggle->ShowGrid = 1;
    toggle->SetSliceY(1, 1);
    TKIOValueComponent* connected = MakeEditor(unit.get(), 60, 20);
    connected->SetBoxBounds({280, 40, 60, 20});
    connected->SetConnected(true);
    connected->SetSliceY(0, 0.75);
    for (auto* editor : {box, slider, toggle, connected}) editor->Redraw();
    // The slider handles sit at their values (bottom at 0).
    EXPECT_EQ(slider->BackBuffer.pixel(15, 60 - 6), clGray.rgb());
    // The toggle's second square is filled, the first only outlined.
    EXPECT_EQ(toggle->BackBuffer.pixel(30, 10), clGray.rgb());
    EXPECT_EQ(toggle->BackBuffer.pixel(10, 10), clSilver.rgb());
    Shot(Host.get(), "value-styles");
}

}  // namespace
}  // namespace zarn::test
