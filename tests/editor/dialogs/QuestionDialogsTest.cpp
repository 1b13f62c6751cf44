// The question dialogs: their answers by button and key, their widths.
#include <QTimer>

#include "EditorFixture.h"
#include "editor/dialogs/QuestionDialogs.h"

namespace zarn::test {
namespace {

using QuestionDialogsTest = EditorTest;

// Runs Action on the modal dialog as soon as it shows.
template <typename F>
void WhenShown(F Action) {
    QTimer::singleShot(0, [Action] {
        auto* dialog = dynamic_cast<TKQuestionDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        Action(dialog);
    });
}

TEST_F(QuestionDialogsTest, EnterAnswersDontSaveAndEscapeCancel) {
    TKSaveOptionsDialog dialog;
    WhenShown([](TKQuestionDialog* Shown) { EditorTest::Key(Shown, Qt::Key_Return); });
    EXPECT_EQ(dialog.Execute("a.znp", true), QDialog::Rejected);
    EXPECT_TRUE(dialog.Answered);
    EXPECT_EQ(dialog.Choice, TKSaveOptionsDialog::DontSave);
    WhenShown([](TKQuestionDialog* Shown) { EditorTest::Key(Shown, Qt::Key_Escape); });
    dialog.Execute("a.znp", true);
    EXPECT_EQ(dialog.Choice, TKSaveOptionsDialog::Cancel);
    WhenShown([&](TKQuestionDialog*) { dialog.SaveAllButton->click(); });
    dialog.Execute("a.znp", true);
    EXPECT_EQ(dialog.Choice, TKSaveOptionsDialog::SaveAll);
    // Closed without a button: no answer.
    WhenShown([](TKQuestionDialog* Shown) { Shown->close(); });
    dialog.Execute("a.znp", true);
    EXPECT_FALSE(dialog.Answered);
    EXPECT_EQ(dialog.Choice, 0);
}

TEST_F(QuestionDialogsTest, TheSaveDialogWidensForALongNameUpTo800Pixels) {
    TKSaveOptionsDialog dialog;
    dialog.Filename->setText("a.znp");
    dialog.SetClosing(true);
    EXPECT_EQ(dialog.width(), 500);
    EXPECT_EQ(dialog.SaveButton->text().toStdString(), "&Save && Close");
    dialog.SetClosing(false);
    EXPECT_EQ(dialog.DontSaveButton->text().toStdString(), "&Don't Save");
    dialog.Filename->setText(QString(200, QLatin1Char('x')) + ".znp");
    dialog.SetClosing(true);
    EXPECT_EQ(dialog.width(), 800);
    dialog.SetSaveAllDisabled(true);
    EXPECT_FALSE(dialog.SaveAllButton->isEnabled());
}

TEST_F(QuestionDialogsTest, AFreshRootHidesNewRootAndNarrowsByThatButton) {
    TKQuitOptionsDialog dialog;
    // As wide as the buttons, unless a text needs more.
    const int text = std::max(dialog.Question->width(), dialog.RootName->width()) + 24;
    dialog.SetNewRootVisible(true);
    EXPECT_EQ(dialog.width(), std::max(300, text));
    EXPECT_TRUE(dialog.NewRootButton->isVisibleTo(&dialog));
    dialog.SetNewRootVisible(false);
    EXPECT_EQ(dialog.width(), std::max(200, text));
    EXPECT_FALSE(dialog.NewRootButton->isVisibleTo(&dialog));
    WhenShown([](TKQuestionDialog* Shown) { EditorTest::Key(Shown, Qt::Key_Return); });
    dialog.Execute("root.znp", false);
    EXPECT_EQ(dialog.RootName->text().toStdString(), "Current Root: root.znp");
    EXPECT_EQ(dialog.Choice, TKQuitOptionsDialog::Quit);
    EXPECT_TRUE(dialog.Answered);
    Shot(&dialog, "quit-dialog");
}

TEST_F(QuestionDialogsTest, TheReloadDialogRecommendsReloading) {
    TKSaveAsReloadOptionsDialog dialog;
    EXPECT_FALSE(dialog.CopyAllMediaButton->isEnabled());
    WhenShown([](TKQuestionDialog* Shown) { EditorTest::Key(Shown, Qt::Key_Return); });
    dialog.Execute();
    EXPECT_EQ(dialog.Choice, TKSaveAsReloadOptionsDialog::Reload);
    WhenShown([&](TKQuestionDialog*) { dialog.KeepitButton->click(); });
    dialog.Execute();
    EXPECT_EQ(dialog.Choice, TKSaveAsReloadOptionsDialog::SaveIt);
    Shot(&dialog, "reload-dialog");
}

}  // namespace
}  // namespace zarn::test
