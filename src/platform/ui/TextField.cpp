#include "platform/ui/TextField.h"

#include <QMimeData>
#include <QVariant>

namespace zarn {

namespace {

constexpr char KCrLf[] = "zarnLineBreaksCrLf";

}  // namespace

void TKTextField::insertFromMimeData(const QMimeData* Source) {
    // Once a pasted text breaks its lines with CR LF, so does the field's.
    if (Source && Source->hasText() && Source->text().contains(QLatin1String("\r\n"))) setProperty(KCrLf, true);
    QPlainTextEdit::insertFromMimeData(Source);
}

void NoteLineBreaks(QPlainTextEdit* Edit, const QString& Text) {
    if (Edit) Edit->setProperty(KCrLf, Text.contains(QLatin1String("\r\n")));
}

QString FieldText(const QPlainTextEdit* Edit) {
    if (!Edit) return QString();
    QString text = Edit->toPlainText();
    if (Edit->property(KCrLf).toBool()) text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

}  // namespace zarn
