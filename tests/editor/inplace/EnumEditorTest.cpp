// The enumeration editor and the floating list box, offscreen.
#include <QCursor>

#include "EditorFixture.h"
#include "editor/inplace/IOEnumComponent.h"
#include "platform/ui/PopupOwner.h"

namespace zarn::test {
namespace {

struct TKEnumReport {
    std::string Name;
    std::int32_t Slice;
};

class EnumEditorTest : public EditorTest {
protected:
    void TearDown() override {
        TKFloatingListBox::MonitorRectAt = SavedMonitor;
        Enum.reset();
        EditorTest::TearDown();
    }
    TKEnumSubType* MakeEnum(const std::vector<std::string>& Names) {
        Enum = std::make_unique<TKEnumSubType>("Test Enum");
        Enum->SetStrings(Names);
        return Enum.get();
    }
    TKIOEnumComponent* MakeEditor(int W = 100, int H = 15) {
        auto* editor = new TKIOEnumComponent(false, nullptr, Host.get());
        editor->SetSubType(Enum.get());
        editor->SetBoxBounds({10, 10, W, H});
        editor->SetComponentMode(cmInABox);
        editor->OnChange = [this](const std::vector<std::string>* Texts, std::int32_t Slice) {
            Reports.push_back({Texts ? Texts->front() : std::string("<none>"), Slice});
        };
        return editor;
    }
    std::unique_ptr<TKEnumSubType> Enum;
    std::vector<TKEnumReport> Reports;
    std::function<QRect(const QPoint&)> SavedMonitor = TKFloatingListBox::MonitorRectAt;
};

TEST_F(EnumEditorTest, ARightPressPullsDownTheEntriesAndAChoiceIsReported) {
    MakeEnum({"Red", "Green", "Blue"});
    TKIOEnumComponent* editor = MakeEditor();
    editor->SetSliceValue(0, "Green");
    RightPress(editor, QPoint(50, 8));
    TKFloatingListBox* list = editor->PullDownList;
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->Items, QStringList({"Red", "Green", "Blue"}));
    EXPECT_EQ(list->HoverIndex, 1);
    // Just under the clicked cell, 12 px in.
    EXPECT_EQ(list->pos(), editor->mapToGlobal(QPoint(12, 15)));
    EXPECT_EQ(list->height(), 3 * 13);
    list->OnChoose("Blue");
    EXPECT_FALSE(list->isVisible());
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].Name, "Blue");
    EXPECT_EQ(Reports[0].Slice, 0);
    // Choosing the current entry again reports no change.
    editor->Redraw();
    RightPress(editor, QPoint(50, 8));
    list->OnChoose("Blue");
    EXPECT_EQ(Reports.back().Name, "<none>");
    EXPECT_EQ(Reports.back().Slice, -1);
}

// The pull-down serves the window its editor lies in: it goes when that
// window goes or hides, and when another window becomes active, not while
// its own window is the active one. (A list left on the screen reported a
// choice into an editor of a window that was gone.)
TEST_F(EnumEditorTest, ThePullDownGoesWithTheWindowItServes) {
    MakeEnum({"Red", "Green", "Blue"});
    TKIOEnumComponent* editor = MakeEditor();
    TKFloatingListBox* list = editor->PullDownList;
    QWidget other;
    const struct {
        const char* Moment;
        std::function<void()> Happen;
        bool Stays;
    } moments[] = {
        {"its window goes or hides", [this] { ClosePopupsOf(Host.get()); }, false},
        {"another window becomes active", [&other] { ClosePopupsOutside(&other); }, false},
        {"its own window becomes active", [this] { ClosePopupsOutside(Host.get()); }, true},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.Moment);
        list->hide();
        RightPress(editor, QPoint(50, 8));
        ASSERT_TRUE(list->isVisible());
        moment.Happen();
        EXPECT_EQ(list->isVisible(), moment.Stays);
    }
    // Closed, it still reports a choice to its own editor the next time.
    list->hide();
    RightPress(editor, QPoint(50, 8));
    list->OnChoose("Blue");
    ASSERT_FALSE(Reports.empty());
    EXPECT_EQ(Reports.back().Name, "Blue");
}

TEST_F(EnumEditorTest, RenamedEntriesShowAfterTheNextRepaintAndInTheNextPopup) {
    MakeEnum({"One", "Two"});
    TKIOEnumComponent* editor = MakeEditor();
    editor->SetSliceValue(0, "Two");
    editor->Redraw();
    RightPress(editor, QPoint(50, 8));
    RightPress(editor, QPoint(50, 8));  // a second press hides the list
    EXPECT_FALSE(editor->PullDownList->isVisible());
    Enum->SetStrings({"One", "Zwei"});
    EXPECT_EQ(editor->EntriesChanged, 1);
    EXPECT_EQ(editor->FullRepaint, 1);
    RightPress(editor, QPoint(50, 8));
    EXPECT_EQ(editor->PullDownList->Items, QStringList({"One", "Zwei"}));
    // A name the enumeration lacks shows as "(nil)".
    editor->SetSliceValue(0, "Three");
    EXPECT_EQ(editor->Ordinals[0], -1);
    EXPECT_EQ(Enum->GetEntryName(editor->Ordinals[0]), "(nil)");
}

TEST_F(EnumEditorTest, TheWheelStepsThroughTheEntriesAndStopsAtTheEnds) {
    MakeEnum({"A", "B", "C"});
    TKIOEnumComponent* editor = MakeEditor();
    editor->SetSliceValue(0, "B");
    Wheel(editor, QPoint(50, 8), -120);
    EXPECT_EQ(Reports.back().Name, "C");
    editor->Redraw();
    Wheel(editor, QPoint(50, 8), -120);  // at the last entry
    EXPECT_EQ(Reports.back().Slice, -1);
    Wheel(editor, QPoint(50, 8), 120);
    EXPECT_EQ(Reports.back().Name, "B");
    // A connected editor changes nothing with the wheel.
    Reports.clear();
    editor->SetConnected(true);
    Wheel(editor, QPoint(50, 8), 120);
    EXPECT_TRUE(Reports.empty());
}

TEST_F(EnumEditorTest, TheListStyleGivesEveryEntryARowAndAReleaseChoosesIt) {
    MakeEnum({"N", "E", "S", "W"});
    TKIOEnumComponent* editor = MakeEditor(60, 40);
    editor->EnumStyle = esList;
    editor->SetSliceValue(0, "E");
    editor->Redraw();
    // Entry rows of 10 px; the slice's entry on grey.
    auto greyIn = [&](int Top) {
        int n = 0;
        for (int y = Top; y < Top + 10; ++y)
            for (int x = 30; x < 58; ++x)
                if (editor->BackBuffer.pixel(x, y) == clGray.rgb()) ++n;
        return n;
    };
    EXPECT_GT(greyIn(10), greyIn(0) + 10);
    EXPECT_GT(greyIn(10), greyIn(20) + 10);
    Mouse(editor, QEvent::MouseMove, QPoint(30, 33), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(editor->HoverEntry, 3);
    RightPress(editor, QPoint(30, 33));
    EXPECT_FALSE(editor->PullDownList->isVisible());
    RightRelease(editor, QPoint(30, 33));
    EXPECT_EQ(Reports.back().Name, "W");
    Shot(Host.get(), "enum-list");
}

TEST_F(EnumEditorTest, APopupNearTheMonitorsEdgesStaysInsideIt) {
    TKFloatingListBox::MonitorRectAt = [](const QPoint&) { return QRect(0, 0, 800, 600); };
    QStringList items;
    for (int i = 0; i < 50; ++i) items << QString("Entry %1").arg(i, 2, 10, QLatin1Char('0'));
    TKFloatingListBox list(Host.get());
    list.SetMaxRows(30);
    list.SetItemList(items);
    list.PopupAt(QPoint(790, 590));
    EXPECT_EQ(list.height(), 30 * 13);
    EXPECT_LE(list.geometry().right(), 799);
    EXPECT_LE(list.geometry().bottom(), 599);
    EXPECT_GE(list.x(), 0);
    EXPECT_GE(list.y(), 0);
    EXPECT_TRUE(list.ScrollBar->isVisible());
    // A monitor lower than the list: whole rows that fit.
    TKFloatingListBox::MonitorRectAt = [](const QPoint&) { return QRect(0, 0, 800, 200); };
    list.PopupAt(QPoint(10, 10));
    EXPECT_EQ(list.height(), (200 / 13) * 13);
}

TEST_F(EnumEditorTest, TheFloatingListShowsFortyEntriesInThirteenPixelRowsAndScrollsWithTheWheel) {
    QStringList items;
    for (int i = 0; i < 40; ++i) items << QString("Entry %1").arg(i, 2, 10, QLatin1Char('0'));
    TKFloatingListBox list(Host.get());
    list.SetMaxRows(10);
    list.SetItemList(items);
    list.HoverIndex = 3;
    list.PopupAt(Host->mapToGlobal(QPoint(20, 20)));
    EXPECT_EQ(list.height(), 130);
    EXPECT_EQ(list.VisibleRows(), 10);
    EXPECT_EQ(list.TopIndex(), 3);
    Wheel(&list, QPoint(10, 10), -120);
    EXPECT_EQ(list.TopIndex(), 4);
    Wheel(&list, QPoint(10, 10), 120);
    Wheel(&list, QPoint(10, 10), 120);
    EXPECT_EQ(list.TopIndex(), 2);
    list.SetTopIndex(100);
    EXPECT_EQ(list.TopIndex(), 30);
    EXPECT_EQ(list.ItemAt(QPoint(5, 13 * 2 + 1)), 32);
    list.grab().save("/dev/null");
    Shot(&list, "floating-list");
}

TEST_F(EnumEditorTest, AReleaseBelowTheItemsChoosesNothingAndOutsideChoosesTheCurrentAgain) {
    TKFloatingListBox list(Host.get());
    list.SetItemList({"alpha", "beta"});
    std::vector<std::string> chosen;
    list.OnChoose = [&](const QString& Text) { chosen.push_back(Text.toStdString()); };
    list.HoverIndex = 0;
    list.PopupAt(Host->mapToGlobal(QPoint(20, 20)));
    list.resize(list.width(), 60);  // room below the two items
    QCursor::setPos(list.mapToGlobal(QPoint(5, 40)));
    list.ChooseItemAtMouse();
    EXPECT_TRUE(chosen.empty());
    list.HoverIndex = 1;
    QCursor::setPos(list.mapToGlobal(QPoint(5, 200)));
    list.ChooseItemAtMouse();
    EXPECT_EQ(chosen, std::vector<std::string>{"beta"});
    QCursor::setPos(list.mapToGlobal(QPoint(5, 3)));
    list.ChooseItemAtMouse();
    EXPECT_EQ(chosen.back(), "alpha");
    EXPECT_EQ(list.HoverIndex, 0);
}

TEST_F(EnumEditorTest, SelectTextBetweenTwoItemsSelectsTheFollowingOne) {
    TKFloatingListBox list(Host.get());
    list.SetItemList({"Add", "Divide", "Multiply", "Subtract"});
    list.PopupAt(Host->mapToGlobal(QPoint(20, 20)));
    list.SelectText("C");
    EXPECT_EQ(list.Selection, 1);
    list.SelectText("multiply");
    EXPECT_EQ(list.Selection, 2);
    list.SelectText("Zz");
    EXPECT_EQ(list.Selection, 4);
    EXPECT_EQ(list.GetSelectedText(), "");  // past the end, and no current item
    list.SetSelection(0);
    list.SelectNext();
    list.SelectNext();
    EXPECT_EQ(list.GetSelectedText(), "Multiply");
}

}  // namespace
}  // namespace zarn::test
