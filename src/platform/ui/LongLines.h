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
#include <string_view>

class QPlainTextEdit;
class QString;
class QTextDocument;
class QTextEdit;

namespace zarn {

// Runs without white space longer than this wrap anywhere.
inline constexpr qsizetype KLongRun = 1000;

// Whether Text holds a run of more than Limit characters without white space.
bool HasLongRun(QStringView Text, qsizetype Limit = KLongRun);

// From now on Document (a text field's) wraps anywhere while one of its
// paragraphs holds a long run, and as it was set otherwise. Every change is
// looked at before it is laid out (the blocks it touched; the whole text only
// while it wraps anywhere, to tell when it may wrap at words again: once the
// event loop turns after the change). Calling it again for the same document
// does nothing.
void KeepLayoutLinear(QTextDocument* Document);

// Gives Edit Text as a whole (setPlainText) without laying out a long run at
// word boundaries: the field is emptied, takes the way it wraps the text, and
// gets it. Qt lays out a text set whole before it tells what was inserted, so
// every text the program hands a field whole goes through here. A plain text
// field notes the text's line breaks (see TextField.h).
void SetFieldText(QPlainTextEdit* Edit, const QString& Text);
void SetFieldText(QTextEdit* Edit, const QString& Text);

// Installs, once for the application, a watch that does KeepLayoutLinear for
// every QPlainTextEdit and QTextEdit when it is polished, before it is first
// shown (Qt lays out a hidden field's text only once it shows), so that text
// fields made anywhere in the program are kept linear.
void KeepEveryTextFieldLinear();

// The most characters of one text that are measured or painted where a line
// or a box of it shows (a cell, a node's caption, a tip, a typed name): no
// screen shows more, and Qt measured and shaped the whole of a megabyte at
// every paint. The text itself stays whole where it is kept; a longer one
// shows its start and an ellipsis.
inline constexpr qsizetype KMostShownCharacters = 4096;

// Text as it is measured and painted: itself, or its first
// KMostShownCharacters characters (a surrogate pair is not split) and "\u2026".
QString ShownPart(const QString& Text);
// The start of a stored text (Windows-1252 with character references, or
// UTF-8) that holds at least its first KMostShownCharacters characters: what
// to convert before ShownPart, so that a megabyte is not converted at every
// paint.
std::string_view ShownBytes(std::string_view Stored);

// The flag of QPainter::drawText and QFontMetrics::boundingRect for a text
// that wraps: Qt::TextWordWrap, or Qt::TextWrapAnywhere for a text with a
// long run.
int WordWrapFlag(QStringView Text);

}  // namespace zarn
