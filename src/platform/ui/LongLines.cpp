#include "platform/ui/LongLines.h"

#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QVariant>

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
    Document->setProperty(KOwnWrapMode, QVariant());
    SetWrapMode(Document, static_cast<QTextOption::WrapMode>(own.toInt()));
}

// A field that does not wrap draws the whole of a long line at every paint
// (a blinking cursor repaints twice a second, a megabyte took a third of a
// second each time): while it holds a long run it wraps at its width,
// anywhere, and only the lines in view are drawn. (Its document does not wrap
// while the field does not, so the document's own check leaves it alone.)
constexpr const char* KOwnWordWrap = "zarnOwnWordWrap";

template <typename TEdit>
void FollowDocument(TEdit* Edit) {
    QTextDocument* document = Edit->document();
    auto follow = [Edit, document](int Position, int Added) {
        const QVariant own = Edit->property(KOwnWordWrap);
        if (Edit->lineWrapMode() == TEdit::NoWrap &&
            BlocksHoldLongRun(document->findBlock(Position), document->findBlock(Position + Added))) {
            if (!own.isValid()) Edit->setProperty(KOwnWordWrap, static_cast<int>(Edit->wordWrapMode()));
            // Anywhere first: the field hands its word wrap to the document
            // as it starts to wrap, and the layout that follows is linear.
            Edit->setWordWrapMode(QTextOption::WrapAnywhere);
            Edit->setLineWrapMode(TEdit::WidgetWidth);
            return;
        }
        if (!own.isValid() || BlocksHoldLongRun(document->firstBlock(), document->lastBlock())) return;
        Edit->setProperty(KOwnWordWrap, QVariant());
        if (Edit->lineWrapMode() == TEdit::WidgetWidth) Edit->setLineWrapMode(TEdit::NoWrap);
        Edit->setWordWrapMode(static_cast<QTextOption::WrapMode>(own.toInt()));
    };
    QObject::connect(document, &QTextDocument::contentsChange, Edit,
                     [follow](int Position, int, int Added) { follow(Position, Added); });
    follow(0, document->characterCount());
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

}  // namespace zarn
