#include "nodes/tty/window/TTYConsoleWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "core/runtime/FrameDebugLog.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "platform/ui/ProgramFonts.h"
#include "utils/AnsiText.h"

namespace zarn {

namespace {

QColor FromColorRef(std::uint32_t Color) {
    return QColor(int(Color & 0xFF), int((Color >> 8) & 0xFF), int((Color >> 16) & 0xFF));
}

QString FromAnsi(const std::string& Text) { return QString::fromUtf8(AnsiToUtf8(Text)); }

// The text control wraps a line at word boundaries and breaks a word longer than the
// view anywhere; but to find that a word does not fit it measures the word to its end
// again for every row, so one 200,000-character word took seconds a frame. Beyond its
// first KLongWord characters (wider than any view) a word gets a zero-width space
// before each further character: each row then ends where it ended before, found
// without the walk. The control's text carries these marks; what is read or copied
// from the console leaves them out.
constexpr qsizetype KLongWord = 4096;
constexpr char16_t KBreakMark = 0x200B;

QString WithBreakMarks(const QString& Line) {
    if (Line.size() <= KLongWord) return Line;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, Line);
    QString out;
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end - start <= KLongWord) {
            out += QStringView(Line).mid(start, end - start);
        } else {
            out.reserve(out.size() + 2 * (end - start));
            out += QStringView(Line).mid(start, KLongWord);
            for (qsizetype i = start + KLongWord; i < end; ++i) out += QChar(KBreakMark), out += Line[i];
        }
        start = end;
        if (end >= Line.size()) break;
    }
    return out;
}

// The console's text control: a copied selection without the break marks.
class TKConsoleText : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    QMimeData* createMimeDataFromSelection() const override {
        QMimeData* data = QPlainTextEdit::createMimeDataFromSelection();
        if (data) data->setText(data->text().remove(QChar(KBreakMark)));
        return data;
    }
};

QFont ConsoleFont() {
    // Without the face, DejaVu Sans Mono by name: "monospace" was whatever the
    // desktop preferred (Noto Sans Mono where fonts-noto-mono is installed).
    QFont font = ProgramFont(QStringLiteral("Lucida Console"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(11);
    return font;
}

}  // namespace

// ---------------------------------------------------------------------------- cell console window

TKCellConsoleWindow::TKCellConsoleWindow(CellConsole* ACells) : QWidget(nullptr), Cells(ACells) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    setWindowTitle("Console / TTY");
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TKCellConsoleWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    QFont font = ConsoleFont();
    font.setPixelSize(std::max(height() / 50, 8));
    painter.setFont(font);
    painter.setPen(QColor(0xC0, 0xC0, 0xC0));
    const QFontMetrics metrics(font);
    const int rows = std::max(height() / std::max(metrics.height(), 1), 1);
    // The rows up to the cursor's, the cursor's row last on screen when they do not fit.
    const int first = std::max(Cells->CursorY() + 1 - rows, 0);
    for (int y = first; y < Cells->Height() && y - first < rows; ++y)
        painter.drawText(0, (y - first) * metrics.height() + metrics.ascent(),
                         QString::fromUtf8(OemToUtf8(Cells->Row(y))));
}

void TKCellConsoleWindow::keyPressEvent(QKeyEvent* Event) {
    // Alt+Enter leaves full screen: the buffer takes the size of a window.
    if ((Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) && (Event->modifiers() & Qt::AltModifier)) {
        Cells->Resize(80, 25);
        return;
    }
    QWidget::keyPressEvent(Event);
}

void TKCellConsoleWindow::closeEvent(QCloseEvent* Event) {
    // Closed from outside: the console leaves full screen; the renderer closes it.
    Event->ignore();
    Cells->Resize(80, 25);
}

// ---------------------------------------------------------------------------- console

TKConsole::TKConsole(TKTTYRendererNode* ANode, QWidget* Parent) : TKRenderer(ANode, Parent, "TTY") {
    FText = new TKConsoleText(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FText);
    FText->setFrameShape(QFrame::NoFrame);
    FText->setMaximumBlockCount(KLineLimit);
    // A console keeps no undo history (10,000 echoed entries a frame would fill it).
    FText->setUndoRedoEnabled(false);
    FText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FText->setFont(ConsoleFont());
    FText->setFocusPolicy(Qt::StrongFocus);
    FText->installEventFilter(this);
    FText->viewport()->installEventFilter(this);
    SetConsoleBackground(0x000000);
    SetTextColor(0xC0C0C0);
    SetLogEcho(true);
}

TKConsole::~TKConsole() {
    SetLogEcho(false);
    SetCellConsole(false);
}

bool TKConsole::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched != FText && Watched != FText->viewport()) return TKRenderer::eventFilter(Watched, Event);
    switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(Event);
            const QPointF at = static_cast<QWidget*>(Watched)->mapTo(this, mouse->position());
            QMouseEvent mapped(mouse->type(), at, mouse->globalPosition(), mouse->button(), mouse->buttons(),
                               mouse->modifiers());
            if (Event->type() == QEvent::MouseButtonPress) mousePressEvent(&mapped);
            else if (Event->type() == QEvent::MouseButtonRelease) mouseReleaseEvent(&mapped);
            else mouseMoveEvent(&mapped);
            break;
        }
        case QEvent::KeyPress:
            if (Watched == FText) keyPressEvent(static_cast<QKeyEvent*>(Event));
            break;
        case QEvent::KeyRelease:
            if (Watched == FText) keyReleaseEvent(static_cast<QKeyEvent*>(Event));
            break;
        default: break;
    }
    return false;
}

void TKConsole::ScheduleScroll() {
    // Once per burst of writes: the control lays its text out for the scroll.
    if (FScrollPending) return;
    FScrollPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FScrollPending = false;
            ScrollToEnd();
        },
        Qt::QueuedConnection);
}

void TKConsole::ScrollToEnd() {
    QTextCursor cursor = FText->textCursor();
    cursor.movePosition(QTextCursor::End);
    FText->setTextCursor(cursor);
    FText->ensureCursorVisible();
}

void TKConsole::Write(const std::string& Text) {
    if (Text.empty()) return;
    const std::vector<std::string> lines = SplitConsoleLines(Text);
    QTextCursor cursor(FText->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) cursor.insertBlock();
        const QString piece = FromAnsi(lines[i]);
        if (cursor.block().length() - 1 + piece.size() <= KLongWord) {
            cursor.insertText(piece);
            continue;
        }
        // A word may run on from the line's text before: the line is marked anew.
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(WithBreakMarks(cursor.selectedText().remove(QChar(KBreakMark)) + piece));
    }
    cursor.endEditBlock();
    ScheduleScroll();
    if (FCells) FCells->Write(Text);
}

void TKConsole::AddLine(const std::string& Text) {
    // A new line below the last (the control's one empty line at the start is filled
    // instead); the oldest lines beyond the limit go.
    FText->appendPlainText(WithBreakMarks(FromAnsi(Text)));
    ScheduleScroll();
    if (FCells) FCells->Write(Text + "\r\n");
}

void TKConsole::WritePage(const std::string& Text) {
    if (FCells) {
        FCells->WritePage(Text);
        if (FCellWindow) FCellWindow->update();
        return;
    }
    if (Text.empty()) {
        FText->clear();
        return;
    }
    QStringList lines;
    for (const std::string& line : SplitConsoleLines(Text)) lines << WithBreakMarks(FromAnsi(line));
    FText->setPlainText(lines.join('\n'));
    ScheduleScroll();
}

void TKConsole::SetLogEcho(bool On) {
    if (On == FLogEcho) return;
    FLogEcho = On;
    const KMethod handler = ZK_METHOD(this, TKConsole, LogEntryHandler);
    if (On) {
        if (GLog) GLog->OnEntry.Subscribe(handler);
        FrameDebugLog().OnEntry.Subscribe(handler);
    } else {
        if (GLog) GLog->OnEntry.Unsubscribe(handler);
        FrameDebugLog().OnEntry.Unsubscribe(handler);
    }
}

void TKConsole::LogEntryHandler(void* Sender, const TKVariant&) {
    if (auto* entry = static_cast<TKLogEntry*>(Sender)) AddLine(entry->GetLine());
}

void TKConsole::SetTextColor(std::uint32_t Color) {
    QPalette palette = FText->palette();
    palette.setColor(QPalette::Text, FromColorRef(Color));
    FText->setPalette(palette);
}

void TKConsole::SetConsoleBackground(std::uint32_t Color) {
    QPalette palette = FText->palette();
    palette.setColor(QPalette::Base, FromColorRef(Color));
    FText->setPalette(palette);
}

QImage TKConsole::GrabText() { return FText->grab().toImage(); }

QString TKConsole::PlainText() const { return FText->toPlainText().remove(QChar(KBreakMark)); }

void TKConsole::SetComponentMode(TKComponentMode Mode) {
    if (Mode == cmFullScreen) {
        hide();
        SetCellConsole(true);
        return;
    }
    SetCellConsole(false);
    TKRenderer::SetComponentMode(Mode);
}

TKComponentMode TKConsole::GetComponentMode() const {
    return FFullScreenOn ? cmFullScreen : TKRenderer::GetComponentMode();
}

void TKConsole::SetCellConsole(bool On) {
    if (On == FFullScreenOn) return;
    FFullScreenOn = On;
    const KMethod poll = ZK_METHOD(this, TKConsole, PollSystemConsole);
    if (On) {
        FCells = std::make_unique<CellConsole>();
        FCells->CursorVisible = false;
        FCellWindow = std::make_unique<TKCellConsoleWindow>(FCells.get());
        FCellWindow->showFullScreen();
        if (GMainloop) GMainloop->OnPrepareGraph.Subscribe(poll);
    } else {
        if (GMainloop) GMainloop->OnPrepareGraph.Unsubscribe(poll);
        FCellWindow.reset();
        FCells.reset();
    }
}

void TKConsole::PollSystemConsole(void*, const TKVariant&) {
    if (!FCells) return;
    for (const CellConsole::Record& record : FCells->ReadRecords())
        if (record.Kind == CellConsole::RecordKind::BufferSize) {
            // Leaving full screen in the cell console is the user's toggle
            // of full screen: the node goes back to the mode it had (its
            // window), as after Alt+Enter in any renderer. Closing only the
            // cell console left the node full screen with its window hidden.
            if (GComponentMode && Node->ComponentMode == cmFullScreen) GComponentMode->SetModeByUser(Node, cmFullScreen);
            SetCellConsole(false);
            return;
        }
    if (FCellWindow) FCellWindow->update();
}

namespace {

IKNodeComponent* NewTTYRendererWindow(TKBigNode* Node, TKControlParent Parent) {
    auto* node = dynamic_cast<TKTTYRendererNode*>(Node);
    if (!node) return nullptr;
    return new TKConsole(node, static_cast<QWidget*>(Parent));
}

}  // namespace

void RegisterTTYRendererWindow() {
    RegisterComponentFactory(NodeClassOf<TKTTYRendererNode>(), &NewTTYRendererWindow);
}

void UnregisterTTYRendererWindow() { RegisterComponentFactory(NodeClassOf<TKTTYRendererNode>(), nullptr); }

}  // namespace zarn
