// Very long lines in the editor's text fields and painted texts.
//
// Qt lays out a paragraph that wraps at word boundaries by measuring, for
// every line it makes, the rest of a word that does not fit: a line of n
// characters without a blank costs n * n / width. A megabyte pasted as one
// line into a field that wraps held the program for many minutes. Wrapping
// anywhere costs n, so a text that holds a run longer than KLongRun without a
// break wraps anywhere; other texts wrap at word boundaries as before.
#pragma once

#include <QStringView>

class QTextDocument;

namespace zarn {

// Runs without white space longer than this wrap anywhere.
inline constexpr qsizetype KLongRun = 1000;

// Whether Text holds a run of more than Limit characters without white space.
bool HasLongRun(QStringView Text, qsizetype Limit = KLongRun);

// From now on Document (a text field's) wraps anywhere while one of its
// paragraphs holds a long run, and as it was set otherwise. Every change is
// looked at before it is laid out (the blocks it touched; the whole text only
// while it wraps anywhere, to tell when it may wrap at words again). Calling
// it again for the same document does nothing.
void KeepLayoutLinear(QTextDocument* Document);

// Installs, once for the application, a watch that does KeepLayoutLinear for
// every QPlainTextEdit and QTextEdit when it is polished, before it is first
// shown (Qt lays out a hidden field's text only once it shows), so that text
// fields made anywhere in the program are kept linear.
void KeepEveryTextFieldLinear();

// The flag of QPainter::drawText and QFontMetrics::boundingRect for a text
// that wraps: Qt::TextWordWrap, or Qt::TextWrapAnywhere for a text with a
// long run.
int WordWrapFlag(QStringView Text);

}  // namespace zarn
