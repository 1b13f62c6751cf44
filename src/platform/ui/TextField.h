// The editor's typing fields and the line breaks of their texts. Qt keeps a
// field's lines without their breaks and gives every one back as "\n": a
// comment set or pasted with CR LF came back, and was saved, one character
// short per line. A field remembers whether the text it was last given
// (SetFieldText) or a paste into it broke its lines with CR LF, and FieldText
// gives the text back with those breaks.
#pragma once

#include <QPlainTextEdit>
#include <QString>

namespace zarn {

// A plain text field that notes the line breaks of what is pasted into it.
class TKTextField : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void insertFromMimeData(const QMimeData* Source) override;
};

// Edit's text breaks its lines as Text does (SetFieldText calls it; a paste
// into a TKTextField that holds CR LF makes it CR LF).
void NoteLineBreaks(QPlainTextEdit* Edit, const QString& Text);
// Edit's text, each line break "\r\n" where the field's text came with CR LF,
// "\n" otherwise.
QString FieldText(const QPlainTextEdit* Edit);

}  // namespace zarn
