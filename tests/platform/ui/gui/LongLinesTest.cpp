// Text fields fed very long lines. A megabyte pasted as one line into a field
// that wraps at word boundaries held the program for many minutes: Qt's
// layout measured, for every line it made, the rest of the word that did not
// fit. A field holding a run without a break longer than a thousand
// characters wraps anywhere, which costs time in proportion to the text; it
// wraps at words again once no such run is left.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTextOption>
#include <memory>

#include "QtTestApp.h"
#include "platform/ui/LongLines.h"

namespace zarn::test {
namespace {

TEST(LongLines, ARunWithoutABreakIsLongPastTheLimit) {
    const struct {
        QString Text;
        bool Long;
    } cases[] = {
        {QString(), false},
        {QString(KLongRun, QLatin1Char('a')), false},
        {QString(KLongRun + 1, QLatin1Char('a')), true},
        {QString(KLongRun, QLatin1Char('a')) + QLatin1Char(' ') + QString(KLongRun, QLatin1Char('b')), false},
        {QString(KLongRun, QLatin1Char('a')) + QLatin1Char('\n') + QString(KLongRun + 1, QLatin1Char('b')), true},
        {QString(KLongRun / 2, QLatin1Char('x')) + QString(KLongRun, QLatin1Char('y')), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasLongRun(c.Text), c.Long) << c.Text.size();
        EXPECT_EQ(WordWrapFlag(c.Text), c.Long ? int(Qt::TextWrapAnywhere) : int(Qt::TextWordWrap));
    }
}

template <typename TEdit>
QTextOption::WrapMode WrapOf(TEdit& Edit) {
    return Edit.document()->defaultTextOption().wrapMode();
}

// Every plain and rich text field the program makes, given a megabyte as one
// line before it shows (a string box's memo), by a paste into it while it
// shows, or by typing that makes the run long: it wraps anywhere, and at word
// boundaries again when the run is gone.
TEST(LongLines, EveryTextFieldWrapsAnywhereWhileItHoldsALongRun) {
    QtTestApp();
    KeepEveryTextFieldLinear();
    const QString megabyte(1 << 20, QLatin1Char('a'));
    {
        QPlainTextEdit before;
        before.resize(120, 40);
        before.setPlainText(megabyte);
        before.show();
        EXPECT_EQ(WrapOf(before), QTextOption::WrapAnywhere);
        before.setPlainText(QStringLiteral("a few words that wrap at their ends"));
        EXPECT_EQ(WrapOf(before), QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    {
        QTextEdit rich;
        rich.resize(120, 40);
        rich.show();
        ASSERT_EQ(WrapOf(rich), QTextOption::WrapAtWordBoundaryOrAnywhere);
        rich.insertPlainText(QStringLiteral("start ") + megabyte);
        EXPECT_EQ(WrapOf(rich), QTextOption::WrapAnywhere);
    }
    {
        QPlainTextEdit typed;
        typed.resize(120, 40);
        typed.show();
        typed.setPlainText(QString(KLongRun, QLatin1Char('a')));
        EXPECT_EQ(WrapOf(typed), QTextOption::WrapAtWordBoundaryOrAnywhere);
        typed.moveCursor(QTextCursor::End);
        typed.insertPlainText(QStringLiteral("b"));
        EXPECT_EQ(WrapOf(typed), QTextOption::WrapAnywhere);
        typed.moveCursor(QTextCursor::Start);
        typed.moveCursor(QTextCursor::Right);
        typed.insertPlainText(QStringLiteral(" "));
        EXPECT_EQ(WrapOf(typed), QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    {
        // A field that does not wrap drew the whole line at every paint: it
        // wraps at its width while the run is there.
        QPlainTextEdit code;
        code.setLineWrapMode(QPlainTextEdit::NoWrap);
        code.show();
        code.setPlainText(megabyte);
        EXPECT_EQ(code.lineWrapMode(), QPlainTextEdit::WidgetWidth);
        EXPECT_EQ(WrapOf(code), QTextOption::WrapAnywhere);
        code.setPlainText(QStringLiteral("short"));
        EXPECT_EQ(code.lineWrapMode(), QPlainTextEdit::NoWrap);
    }
    {
        QPlainTextEdit words;
        words.setWordWrapMode(QTextOption::NoWrap);
        words.show();
        words.setPlainText(megabyte);
        EXPECT_EQ(WrapOf(words), QTextOption::NoWrap) << "a document that never wraps is left as it is";
    }
}

}  // namespace
}  // namespace zarn::test
