// Text fields fed very long lines. A megabyte pasted as one line into a field
// that wraps at word boundaries held the program for many minutes: Qt's
// layout measured, for every line it made, the rest of the word that did not
// fit. A field holding a run without a break longer than a thousand
// characters wraps anywhere, which costs time in proportion to the text; it
// wraps at words again once no such run is left.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// A field goes back to wrapping at words once the event loop has turned.
void Settle() { QCoreApplication::sendPostedEvents(); }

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
        Settle();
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
        Settle();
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
        Settle();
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

// A long text set whole in place of another (a string box's memo opened a
// second time, the effect editor reloading its code): the field, emptied on
// the way, went back to wrapping at words, and Qt laid the new text out so
// before it told what was inserted (two minutes for a megabyte). It wraps
// anywhere all the way through, given the text by a plain setPlainText in
// place of a long one, or by SetFieldText in place of anything, however it
// wraps.
TEST(LongLines, ALongTextSetInPlaceOfAnotherIsNeverLaidOutAtWords) {
    QtTestApp();
    KeepEveryTextFieldLinear();
    const QString run(4 * KLongRun, QLatin1Char('a'));
    for (const bool wraps : {true, false})
        for (const bool helper : {false, true})
            for (const QString& held : {run, QStringLiteral("short")}) {
                // (A field given a long text in place of a short one is
                // SetFieldText's to prepare: Qt lays out before it tells.)
                if (!helper && held.size() < run.size()) continue;
                SCOPED_TRACE(std::string(wraps ? "wraps" : "no wrap") +
                             (helper ? ", SetFieldText" : ", setPlainText") + ", held " +
                             std::to_string(held.size()));
                QPlainTextEdit field;
                field.setLineWrapMode(wraps ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
                field.resize(120, 40);
                field.show();
                field.setPlainText(held);
                Settle();
                // What the field's layout would use at each step of the change.
                std::vector<std::pair<QTextOption::WrapMode, QPlainTextEdit::LineWrapMode>> seen;
                QObject::connect(field.document(), &QTextDocument::contentsChange,
                                 [&] { seen.emplace_back(WrapOf(field), field.lineWrapMode()); });
                if (helper)
                    SetFieldText(&field, run + QStringLiteral("b"));
                else
                    field.setPlainText(run + QStringLiteral("b"));
                ASSERT_FALSE(seen.empty());
                // (Emptied by SetFieldText before it holds anything, the field may wrap as it likes.)
                for (std::size_t i = helper ? seen.size() - 1 : 0; i < seen.size(); ++i) {
                    EXPECT_EQ(seen[i].first, QTextOption::WrapAnywhere) << i;
                    EXPECT_EQ(seen[i].second, QPlainTextEdit::WidgetWidth) << i;
                }
                Settle();
                EXPECT_EQ(WrapOf(field), QTextOption::WrapAnywhere);
                EXPECT_EQ(field.toPlainText(), run + QStringLiteral("b"));
            }
}

// What cells, captions and tips measure and paint of a text: all of a short
// one, the start of a long one with an ellipsis; a stored text is cut before
// it is converted, never inside what shows.
TEST(LongLines, ALongTextShowsItsStart) {
    EXPECT_EQ(ShownPart(QStringLiteral("short")), QStringLiteral("short"));
    const QString exact(KMostShownCharacters, QLatin1Char('a'));
    EXPECT_EQ(ShownPart(exact), exact);
    const QString longer = exact + QStringLiteral("b");
    EXPECT_EQ(ShownPart(longer), exact + QChar(0x2026));
    // A surrogate pair at the cut is left out whole.
    const QString pairs =
        QString(KMostShownCharacters - 1, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + "c";
    EXPECT_EQ(ShownPart(pairs), QString(KMostShownCharacters - 1, QLatin1Char('a')) + QChar(0x2026));
    const std::string stored(1 << 20, 'x');
    const std::string_view start = ShownBytes(stored);
    EXPECT_LT(start.size(), stored.size());
    EXPECT_EQ(ShownPart(QString::fromLatin1(start.data(), qsizetype(start.size()))),
              QString(KMostShownCharacters, QLatin1Char('x')) + QChar(0x2026));
    EXPECT_EQ(ShownBytes("short"), "short");
}

}  // namespace
}  // namespace zarn::test
