#include "platform/ui/LongLines.h"

#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QVariant>
#include <algorithm>

#include "platform/ui/TextField.h"

namespace zarn {

namespace {

// The document's own wrap mode while it wraps anywhere for a long run.
constexpr const char* KOwnWrapMode = "zarnOwnWrapMode";
constexpr const char* KKeptLinear = "zarnKeptLinear";

bool BlocksHoldLongRun(QTextBlock From, const QTextBlock& To) {
    for (; From.isValid(); From = From.next()) {
        if (HasLongRun(From.text())) return true;
        if (From == To) break;
    }
    return false;
}

void SetWrapMode(QTextDocument* Document, QTextOption::WrapMode Mode) {
    QTextOption option = Document->defaultTextOption();
    if (option.wrapMode() == Mode) return;
    option.setWrapMode(Mode);
    Document->setDefaultTextOption(option);
}

// Going back to wrapping at words waits until the event loop turns: a text
// replaced in one call (setPlainText: the old text cleared, the new one
// inserted) passed through an empty document, which went back to words, and
// Qt laid the new text out at words before it told what was inserted (a
// second open of a string box holding a megabyte took two minutes). The
// check then looks at what the field holds by that time.
constexpr const char* KRestorePending = "zarnRestorePending";

template <typename TObject, typename TRestore>
void RestoreLater(TObject* Object, TRestore Restore) {
    if (Object->property(KRestorePending).toBool()) return;
    Object->setProperty(KRestorePending, true);
    QMetaObject::invokeMethod(
        Object,
        [Object, Restore] {
            Object->setProperty(KRestorePending, QVariant());
            Restore();
        },
        Qt::QueuedConnection);
}

// Looks at the blocks from Position to Position + Length (a change about to
// be laid out, or the whole text).
void Check(QTextDocument* Document, int Position, int Length) {
    const QVariant own = Document->property(KOwnWrapMode);
    if (!own.isValid()) {
        const QTextOption::WrapMode mode = Document->defaultTextOption().wrapMode();
        if (mode == QTextOption::WrapAnywhere || mode == QTextOption::NoWrap ||
            mode == QTextOption::ManualWrap)
            return;
        if (!BlocksHoldLongRun(Document->findBlock(Position), Document->findBlock(Position + Length))) return;
        Document->setProperty(KOwnWrapMode, static_cast<int>(mode));
        SetWrapMode(Document, QTextOption::WrapAnywhere);
        return;
    }
    // Wrapping anywhere: back to the document's own mode once no long run is
    // left. (Its field may have handed it another mode meanwhile.)
    if (BlocksHoldLongRun(Document->firstBlock(), Document->lastBlock())) {
        const QTextOption::WrapMode mode = Document->defaultTextOption().wrapMode();
        if (mode != QTextOption::NoWrap && mode != QTextOption::ManualWrap)
            SetWrapMode(Document, QTextOption::WrapAnywhere);
        return;
    }
    RestoreLater(Document, [Document] {
        const QVariant mode = Document->property(KOwnWrapMode);
        if (!mode.isValid() || BlocksHoldLongRun(Document->firstBlock(), Document->lastBlock())) return;
        Document->setProperty(KOwnWrapMode, QVariant());
        SetWrapMode(Document, static_cast<QTextOption::WrapMode>(mode.toInt()));
    });
}

// A field that does not wrap draws the whole of a long line at every paint
// (a blinking cursor repaints twice a second, a megabyte took a third of a
// second each time): while it holds a long run it wraps at its width,
// anywhere, and only the lines in view are drawn. (Its document does not wrap
// while the field does not, so the document's own check leaves it alone.)
constexpr const char* KOwnWordWrap = "zarnOwnWordWrap";

// The field starts to wrap anywhere at its width (its own word wrap kept).
template <typename TEdit>
void WrapAnywhere(TEdit* Edit) {
    if (!Edit->property(KOwnWordWrap).isValid())
        Edit->setProperty(KOwnWordWrap, static_cast<int>(Edit->wordWrapMode()));
    // Anywhere first: the field hands its word wrap to the document as it
    // starts to wrap, and the layout that follows is linear.
    Edit->setWordWrapMode(QTextOption::WrapAnywhere);
    Edit->setLineWrapMode(TEdit::WidgetWidth);
}

template <typename TEdit>
void FollowDocument(TEdit* Edit) {
    QTextDocument* document = Edit->document();
    auto follow = [Edit, document](int Position, int Added) {
        if (Edit->lineWrapMode() == TEdit::NoWrap &&
            BlocksHoldLongRun(document->findBlock(Position), document->findBlock(Position + Added))) {
            WrapAnywhere(Edit);
            return;
        }
        if (!Edit->property(KOwnWordWrap).isValid()) return;
        RestoreLater(Edit, [Edit] {
            const QVariant own = Edit->property(KOwnWordWrap);
            QTextDocument* now = Edit->document();
            if (!own.isValid() || BlocksHoldLongRun(now->firstBlock(), now->lastBlock())) return;
            Edit->setProperty(KOwnWordWrap, QVariant());
            if (Edit->lineWrapMode() == TEdit::WidgetWidth) Edit->setLineWrapMode(TEdit::NoWrap);
            Edit->setWordWrapMode(static_cast<QTextOption::WrapMode>(own.toInt()));
        });
    };
    QObject::connect(document, &QTextDocument::contentsChange, Edit,
                     [follow](int Position, int, int Added) { follow(Position, Added); });
    follow(0, document->characterCount());
}

// Text handed to a field as a whole: the field is emptied first (what it held
// is laid out no more), takes the way it wraps the new text, and only then
// gets it, laid out once. (Qt lays out a text set whole before it tells what
// was inserted.)
template <typename TEdit>
void SetWholeText(TEdit* Edit, const QString& Text) {
    Edit->clear();
    if (HasLongRun(Text)) {
        KeepLayoutLinear(Edit->document());
        QTextDocument* document = Edit->document();
        if (Edit->lineWrapMode() == TEdit::NoWrap) {
            const QTextOption::WrapMode words = Edit->wordWrapMode();
            // A field whose document never wraps is left as it is.
            if (words != QTextOption::NoWrap && words != QTextOption::ManualWrap) WrapAnywhere(Edit);
        } else {
            const QTextOption::WrapMode mode = document->defaultTextOption().wrapMode();
            if (mode != QTextOption::WrapAnywhere && mode != QTextOption::NoWrap &&
                mode != QTextOption::ManualWrap) {
                if (!document->property(KOwnWrapMode).isValid())
                    document->setProperty(KOwnWrapMode, static_cast<int>(mode));
                SetWrapMode(document, QTextOption::WrapAnywhere);
            }
        }
    }
    Edit->setPlainText(Text);
}

class TKTextFieldWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::Polish) {
            if (auto* plain = qobject_cast<QPlainTextEdit*>(Watched); plain && !Watched->property(KKeptLinear).toBool()) {
                Watched->setProperty(KKeptLinear, true);
                KeepLayoutLinear(plain->document());
                FollowDocument(plain);
            } else if (auto* rich = qobject_cast<QTextEdit*>(Watched); rich && !Watched->property(KKeptLinear).toBool()) {
                Watched->setProperty(KKeptLinear, true);
                KeepLayoutLinear(rich->document());
                FollowDocument(rich);
            }
        }
        return false;
    }
};

}  // namespace

bool HasLongRun(QStringView Text, qsizetype Limit) {
    qsizetype run = 0;
    for (const QChar c : Text) {
        if (c.isSpace())
            run = 0;
        else if (++run > Limit)
            return true;
    }
    return false;
}

void KeepLayoutLinear(QTextDocument* Document) {
    if (Document == nullptr || Document->property(KKeptLinear).toBool()) return;
    Document->setProperty(KKeptLinear, true);
    // (Qt sends the change before its layout takes it in.)
    QObject::connect(Document, &QTextDocument::contentsChange, Document,
                     [Document](int Position, int, int Added) { Check(Document, Position, Added); });
    Check(Document, 0, Document->characterCount());
}

void KeepEveryTextFieldLinear() {
    static TKTextFieldWatch* watch = nullptr;
    if (watch != nullptr || qApp == nullptr) return;
    watch = new TKTextFieldWatch(qApp);
    qApp->installEventFilter(watch);
}

int WordWrapFlag(QStringView Text) { return HasLongRun(Text) ? Qt::TextWrapAnywhere : Qt::TextWordWrap; }

QString ShownPart(const QString& Text) {
    if (Text.size() <= KMostShownCharacters) return Text;
    qsizetype end = KMostShownCharacters;
    if (Text.at(end - 1).isHighSurrogate()) --end;
    return Text.left(end) + QChar(0x2026);
}

std::string_view ShownBytes(std::string_view Stored) {
    // A character takes at most ten bytes (a character reference, "&#1114111;").
    constexpr std::size_t most = 10 * static_cast<std::size_t>(KMostShownCharacters) + 16;
    return Stored.substr(0, std::min(Stored.size(), most));
}

void SetFieldText(QPlainTextEdit* Edit, const QString& Text) {
    NoteLineBreaks(Edit, Text);
    SetWholeText(Edit, Text);
}
void SetFieldText(QTextEdit* Edit, const QString& Text) { SetWholeText(Edit, Text); }

}  // namespace zarn
