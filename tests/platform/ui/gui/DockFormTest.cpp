// Dock forms on Qt's offscreen platform: stacks and their tab strips, docking
// by Alt-drag, the size readout, stay on top and size/move sessions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>
#include <QWindow>

#include "QtTestApp.h"
#include "core/node/Globals.h"
#include "platform/ui/DockForm.h"

namespace zarn::test {
namespace {

class TKCountingForm : public TKDockForm {
public:
    explicit TKCountingForm(const std::string& Caption) {
        BaseCaption = Caption;
        UpdateCaption();
    }
    void BoundsChanged() override { ++BoundsChangedCount; }
    int BoundsChangedCount = 0;
};

class DockFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        QtTestApp();
        EnsureGlobals();
    }
    void TearDown() override {
        for (TKCountingForm* form : FForms) delete form;
        DestroyGlobals();
    }
    TKCountingForm* NewForm(const std::string& Caption, QRect Bounds = QRect(100, 100, 300, 200)) {
        auto* form = new TKCountingForm(Caption);
        // Borderless: the offscreen platform gives bordered windows a frame
        // that moves their client area.
        form->SetBorder(false);
        form->SetBounds(Bounds.left(), Bounds.top(), Bounds.width(), Bounds.height());
        form->show();
        FForms.push_back(form);
        return form;
    }
    static std::vector<std::string> Tabs(TKDockForm* Form) {
        std::vector<std::string> tabs;
        for (int i = 0; i < Form->GetTabStrip()->count(); ++i)
            tabs.push_back(Form->GetTabStrip()->tabText(i).toStdString());
        return tabs;
    }
    static std::vector<TKDockForm*> Members(TKDockForm* Form) {
        std::vector<TKDockForm*> members;
        if (Form->DockList)
            for (std::int32_t i = 0; i < Form->DockList->Count(); ++i) members.push_back(Form->DockList->Get(i));
        return members;
    }
    std::vector<TKCountingForm*> FForms;
};

TEST_F(DockFormTest, DockingBOntoAStacksThemAndUndockingDissolvesTheStack) {
    TKCountingForm* a = NewForm("A");
    TKCountingForm* b = NewForm("B", QRect(500, 300, 200, 100));
    a->DockForm(b);
    EXPECT_EQ(Members(a), (std::vector<TKDockForm*>{a, b}));
    EXPECT_EQ(a->DockList, b->DockList);
    EXPECT_EQ(a->DockList->ActiveIndex, 1);
    EXPECT_TRUE(b->isVisible());
    EXPECT_FALSE(a->isVisible());
    EXPECT_EQ(b->geometry(), a->geometry());
    EXPECT_EQ(a->GetTabHeight(), 20);
    EXPECT_EQ(b->GetTabHeight(), 20);
    EXPECT_EQ(Tabs(a), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Tabs(b), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(b->GetTabStrip()->currentIndex(), 1);

    // A click on the first tab shows A in B's place.
    b->GetTabStrip()->setCurrentIndex(0);
    EXPECT_TRUE(a->isVisible());
    EXPECT_FALSE(b->isVisible());
    EXPECT_EQ(a->GetTabStrip()->currentIndex(), 0);

    b->Undock();
    EXPECT_EQ(a->DockList, nullptr);
    EXPECT_EQ(b->DockList, nullptr);
    EXPECT_EQ(a->GetTabHeight(), 0);
    EXPECT_EQ(b->GetTabHeight(), 0);
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(a->GetTabStrip()->count(), 0);
}

TEST_F(DockFormTest, RemovingFromAStackOfThreeKeepsTheRightFormShown) {
    struct Case {
        int Removed;        // index into A, B, C
        int Active;         // the active one before
        const char* Shown;  // the form shown afterwards
    };
    const Case cases[] = {{0, 2, "C"}, {2, 2, "B"}, {1, 2, "C"}, {2, 1, "B"}, {0, 0, "B"}};
    for (const Case& c : cases) {
        TKCountingForm* a = NewForm("A");
        TKCountingForm* b = NewForm("B");
        TKCountingForm* forms[] = {a, b, NewForm("C")};
        a->DockForm(b);
        b->DockForm(forms[2]);
        ASSERT_EQ(Members(a).size(), 3u);
        a->DockList->SetActiveIndex(c.Active);
        TKDockFormList* list = a->DockList;
        list->RemoveForm(forms[c.Removed]);
        ASSERT_EQ(list->Count(), 2);
        EXPECT_EQ(list->Get(list->ActiveIndex)->BaseCaption, c.Shown) << c.Removed << " " << c.Active;
        for (std::int32_t i = 0; i < list->Count(); ++i)
            EXPECT_EQ(list->Get(i)->isVisible(), i == list->ActiveIndex) << c.Removed << " " << c.Active;
        EXPECT_EQ(forms[c.Removed]->GetTabHeight(), 0);
        EXPECT_EQ(Tabs(list->Get(0)).size(), 2u);
        list->Get(0)->Undock();
    }
}

TEST_F(DockFormTest, AltDragDocksAndAltShiftDragMovesTheWholeStack) {
    TKCountingForm* a = NewForm("A", QRect(0, 0, 300, 200));
    TKCountingForm* b = NewForm("B", QRect(0, 0, 300, 200));
    TKCountingForm* d = NewForm("D", QRect(1000, 500, 500, 400));
    a->DockForm(b);
    ASSERT_TRUE(b->isVisible());

    // Without Alt no drag starts.
    b->DoMouseDown(Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_FALSE(b->IsDockDragging());

    b->DoMouseDown(Qt::LeftButton, Qt::AltModifier | Qt::ShiftModifier, QPoint(10, 10));
    ASSERT_TRUE(b->IsDockDragging());
    EXPECT_EQ(a->DockList->GroupMove, 1);
    b->DockDragMove(QPoint(1200, 700));
    // The drop rectangle: the middle of D, a fifth in from each side.
    EXPECT_EQ(b->DockOverRect(), QRect(QPoint(1100, 580), QPoint(1400, 820)));
    b->DockDragEnd(QPoint(1200, 700));
    EXPECT_FALSE(b->IsDockDragging());
    EXPECT_EQ(Members(d), (std::vector<TKDockForm*>{d, a, b}));
    EXPECT_EQ(d->DockList->ActiveIndex, 2);
    EXPECT_TRUE(b->isVisible());
    EXPECT_EQ(b->geometry(), d->geometry());
    EXPECT_EQ(Tabs(d), (std::vector<std::string>{"D", "A", "B"}));
}

TEST_F(DockFormTest, AltDragOntoEmptySpaceUndocksUnlessShiftIsHeld) {
    TKCountingForm* a = NewForm("A", QRect(0, 0, 300, 200));
    TKCountingForm* b = NewForm("B", QRect(0, 0, 300, 200));
    a->DockForm(b);

    b->DoMouseDown(Qt::LeftButton, Qt::AltModifier | Qt::ShiftModifier, QPoint(10, 10));
    b->DockDragEnd(QPoint(2010, 1010));
    EXPECT_EQ(Members(a), (std::vector<TKDockForm*>{a, b}));
    EXPECT_EQ(a->geometry().topLeft(), QPoint(2000, 1000));
    EXPECT_EQ(b->geometry().topLeft(), QPoint(2000, 1000));

    b->DoMouseDown(Qt::LeftButton, Qt::AltModifier, QPoint(2010, 1010));
    EXPECT_EQ(b->DockOverRect(), QRect());
    b->DockDragEnd(QPoint(3010, 1010));
    EXPECT_EQ(a->DockList, nullptr);
    EXPECT_EQ(b->DockList, nullptr);
    EXPECT_EQ(b->geometry().topLeft(), QPoint(3000, 1000));
    EXPECT_EQ(a->geometry().topLeft(), QPoint(2000, 1000));
}

TEST_F(DockFormTest, SizeReadoutShowsTheNearestSimpleRatio) {
    // "cw:", 640 and two blanks, "  ch:", 480 and two blanks, the mark of an
    // exact ratio, 4:3 and two blanks, the mark of 133.33, "1:1.33".
    EXPECT_EQ(TKDockForm::SizeCaptionText(640, 480), "cw:640    ch:480          4:3        >1:1.33");
    EXPECT_EQ(TKDockForm::SizeCaptionText(1920, 1080), "cw:1920  ch:1080        16:9      <1:1.78");
    // Near 1:1 but not exactly: both marks point up.
    EXPECT_EQ(TKDockForm::SizeCaptionText(1000, 999), "cw:1000  ch:999        >1:1        >1:1.00");
    EXPECT_EQ(TKDockForm::SizeCaptionText(300, 300), "cw:300    ch:300          1:1          1:1.00");
}

TEST_F(DockFormTest, StayOnTopMarksTheCaptionAndOnlyOneMakesTheWindowTopmost) {
    TKCountingForm* a = NewForm("Patch");
    a->SetStayOnTop(2);
    EXPECT_EQ(a->GetCaption(), "\xB0 Patch");
    EXPECT_FALSE(a->windowFlags() & Qt::WindowStaysOnTopHint);
    a->SetStayOnTop(1);
    EXPECT_TRUE(a->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(a->isVisible());
    a->SetStayOnTop(0);
    EXPECT_EQ(a->GetCaption(), "Patch");
    EXPECT_FALSE(a->windowFlags() & Qt::WindowStaysOnTopHint);
}

// Every change of a renderer's mode set its window's flags again, and the
// toolkit's flags (it adds hints of its own) never equalled the ones asked
// for: the window was unmapped and mapped again each time, also right after
// asking the window manager to leave full screen, which dropped that request
// for a window being unmapped and left the renderer over the whole screen.
// Flags that do not change leave the window mapped; a change still applies.
TEST_F(DockFormTest, FlagsThatDoNotChangeLeaveTheWindowMapped) {
    struct TKHideCounter : QObject {
        bool eventFilter(QObject*, QEvent* Event) override {
            if (Event->type() == QEvent::Hide) ++Hides;
            return false;
        }
        int Hides = 0;
    } counter;
    TKCountingForm* a = NewForm("Patch");
    a->installEventFilter(&counter);
    a->SetBorder(false);
    a->SetStayOnTop(2);
    a->SetStayOnTop(0);
    EXPECT_EQ(counter.Hides, 0) << "flags set again unchanged hid the window";
    a->SetBorder(true);
    a->SetBorder(true);
    EXPECT_EQ(counter.Hides, 1);
    EXPECT_FALSE(a->windowFlags() & Qt::FramelessWindowHint);
    a->SetStayOnTop(1);
    EXPECT_EQ(counter.Hides, 2);
    EXPECT_TRUE(a->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(a->isVisible());
    a->removeEventFilter(&counter);
}

TEST_F(DockFormTest, AUserMoveShowsThePositionAndReportsTheBoundsOnceWhenItEnds) {
    TKCountingForm* a = NewForm("Patch", QRect(100, 100, 640, 480));
    TKCountingForm* b = NewForm("Other", QRect(100, 100, 640, 480));
    a->DockForm(b);
    QApplication::processEvents();
    b->move(110, 100);
    QApplication::processEvents();
    ASSERT_EQ(b->SizeMoving, 1);
    EXPECT_EQ(b->GetCaption(), "l:110   t:100   r:750   b:580");
    b->resize(640, 500);
    QApplication::processEvents();
    EXPECT_EQ(b->GetCaption(), "cw:640    ch:480          4:3        >1:1.33");
    b->EndSizeMove();
    EXPECT_EQ(b->SizeMoving, 0);
    EXPECT_EQ(b->GetCaption(), "Other");
    // Every member of the stack takes the bounds and reports them.
    EXPECT_EQ(a->geometry(), QRect(110, 100, 640, 500));
    EXPECT_EQ(a->BoundsChangedCount, 1);
    EXPECT_EQ(b->BoundsChangedCount, 1);
    // Placements of the program's own are no user move.
    b->SetBounds(200, 200, 300, 300);
    QApplication::processEvents();
    EXPECT_EQ(b->SizeMoving, 0);
}

// The window manager moved a window as it first showed it (its placement, a
// frame put around it): taken for a user's move, the place was written into
// the patch, which then asked to be saved. Nobody moves a window that is not
// on the screen yet.
TEST_F(DockFormTest, AMoveBeforeTheWindowIsOnTheScreenIsNoUserMove) {
    TKCountingForm* form = NewForm("Patch", QRect(100, 100, 640, 480));
    ASSERT_FALSE(form->windowHandle()->isExposed());
    form->move(130, 140);
    QApplication::processEvents();
    EXPECT_EQ(form->SizeMoving, 0);
    EXPECT_EQ(form->GetCaption(), "Patch");
    EXPECT_EQ(form->BoundsChangedCount, 0);
    // On the screen, a move is the user's; the place it opened at is the one
    // a move is measured from.
    ASSERT_TRUE(form->windowHandle()->isExposed());
    form->move(130, 140);
    EXPECT_EQ(form->SizeMoving, 0);
    form->move(150, 140);
    EXPECT_EQ(form->SizeMoving, 1);
    form->EndSizeMove();
    EXPECT_EQ(form->BoundsChangedCount, 1);
}

TEST_F(DockFormTest, ATwinPlacedExactlyOnAnotherFormJoinsItAsATab) {
    TKCountingForm* a = NewForm("A", QRect(50, 60, 300, 200));
    TKCountingForm* b = NewForm("B", QRect(50, 60, 300, 200));
    TKCountingForm* c = NewForm("C", QRect(51, 60, 300, 200));
    c->DockToTwin();
    EXPECT_EQ(c->DockList, nullptr);
    b->DockToTwin();
    EXPECT_EQ(Members(a), (std::vector<TKDockForm*>{a, b}));
}

// Ctrl+Tab's choice raised the window while the keys still went to the one
// before: a window brought to the user takes the keyboard too, in its stack
// as well as on its own.
TEST_F(DockFormTest, AFormBroughtToTheUserTakesTheKeyboard) {
    TKCountingForm* a = NewForm("A", QRect(50, 60, 300, 200));
    TKCountingForm* b = NewForm("B", QRect(400, 60, 300, 200));
    TKCountingForm* c = NewForm("C", QRect(50, 400, 300, 200));
    TKCountingForm* d = NewForm("D", QRect(400, 400, 300, 200));
    c->DockForm(d);
    const struct {
        TKDockForm* Before;
        TKDockForm* Chosen;
    } cases[] = {{a, b}, {b, a}, {a, d}, {b, c}};
    for (const auto& step : cases) {
        step.Before->ShowForm();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::activeWindow(), step.Before) << step.Before->GetCaption();
        step.Chosen->ShowForm();
        QApplication::processEvents();
        EXPECT_EQ(QApplication::activeWindow(), step.Chosen) << step.Chosen->GetCaption();
    }
}

}  // namespace
}  // namespace zarn::test
