#include "editor/ScrollingMenu.h"

#include <QAction>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QWheelEvent>
#include <algorithm>

#include "editor/InfoTip.h"
#include "editor/MainMenu.h"
#include "editor/Greys.h"
#include "editor/QtText.h"
#include "editor/inplace/FloatingListBox.h"
#include "platform/ui/ProgramFonts.h"

namespace zarn {

namespace {

constexpr int KMemoWidth = 246;
constexpr int KMaxScrollHeight = 416;
constexpr int KWheelStep = 130;
// Margins of the document, from twips at 15 per pixel.
constexpr int KHeadingIndent = 2;
constexpr int KEntryIndent = 13;
constexpr int KEntryRightIndent = 7;
constexpr int KHeadingState = 1;

int ScrollBarWidth(const QWidget* W) { return W->style()->pixelMetric(QStyle::PM_ScrollBarExtent); }

bool IsBreak(QChar C) { return C == QLatin1Char(' ') || C == QChar(0x2029) || C == QLatin1Char('\n'); }

}  // namespace

std::function<QRect(const QPoint&)> GWorkAreaAt = [](const QPoint& P) {
    QScreen* screen = QGuiApplication::screenAt(P);
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
};

TKScreenArea ScreenAreaAt(const QPoint& Point) {
    TKScreenArea area;
    area.Monitor = TKFloatingListBox::MonitorRectAt(Point);
    const QRect work = GWorkAreaAt(Point);
    area.TaskBar = std::max(0, (area.Monitor.top() + area.Monitor.height()) - (work.top() + work.height()));
    return area;
}

TKScrollingMenu::TKScrollingMenu(QWidget* Owner)
    : QWidget(Owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // The name the window system knows it by (it has no title bar).
    setWindowTitle(QStringLiteral("zarn: ScrollingMenu"));
    setFont(ProgramFont(QStringLiteral("MS Sans Serif")));
    Panel1 = new QFrame(this);
    ScrollBox = new QScrollArea(Panel1);
    ScrollBox->setFrameShape(QFrame::NoFrame);
    ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox->setWidgetResizable(false);
    Memo = new QTextEdit;
    Memo->setReadOnly(true);
    Memo->setFrameShape(QFrame::NoFrame);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo->setTextInteractionFlags(Qt::NoTextInteraction);
    Memo->setContextMenuPolicy(Qt::NoContextMenu);
    QPalette palette = Memo->palette();
    palette.setColor(QPalette::Base, KSilver);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, KGray);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::Highlight, KGray);
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::white);
    Memo->setPalette(palette);
    QFont small = ProgramFont(QStringLiteral("Small Fonts"));
    small.setPixelSize(9);
    Memo->setFont(small);
    Memo->document()->setDocumentMargin(0);
    // Built by the program, never edited: no undo steps kept for the build.
    Memo->document()->setUndoRedoEnabled(false);
    for (TKRunStyle style : {rsPlain, rsSymbol, rsGrey}) FFormats[style] = MakeRunFormat(style);
    Memo->viewport()->setCursor(Qt::ArrowCursor);
    Memo->viewport()->setMouseTracking(true);
    Memo->viewport()->installEventFilter(this);
    Memo->installEventFilter(this);
    Memo->setFixedWidth(KMemoWidth);
    ScrollBox->setWidget(Memo);
    Panel2 = new QFrame(Panel1);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Timer.setInterval(250);
    Timer.setSingleShot(false);
    QObject::connect(&Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    Info = new TKFloatingInfo(this);
    Relayout();
}

TKScrollingMenu::~TKScrollingMenu() {
    Timer.stop();
}

// --- the document ----------------------------------------------------------------------------

void TKScrollingMenu::Clear() {
    EndBuild();
    Memo->document()->clear();
    Sections.clear();
    HoverWord.clear();
    ChosenText.clear();
    FInEntries = false;
}

// The whole build is one edit of the document: laid out once, when it ends.
// Laying the document out again after every inserted run took most of the
// program's start (the node browser's lists hold thousands of runs).
QTextCursor& TKScrollingMenu::BuildCursor() {
    if (!FBuilding) {
        FBuild = QTextCursor(Memo->document());
        FBuild.movePosition(QTextCursor::End);
        FBuild.beginEditBlock();
        FBuilding = true;
    }
    return FBuild;
}

void TKScrollingMenu::EndBuild() {
    if (!FBuilding) return;
    FBuilding = false;
    FBuild.endEditBlock();
    FBuild = QTextCursor();
}

const QTextCharFormat& TKScrollingMenu::RunFormat(TKRunStyle Style) const { return FFormats[Style]; }

QTextCharFormat TKScrollingMenu::MakeRunFormat(TKRunStyle Style) {
    QTextCharFormat format;
    QFont font = ProgramFont(Style == rsSymbol ? QStringLiteral("Verdana") : QStringLiteral("Small Fonts"));
    font.setPointSize(7);
    format.setFont(font);
    format.setForeground(Style == rsGrey ? KGray : QColor(Qt::black));
    return format;
}

void TKScrollingMenu::AddHeading(const QString& Name) {
    QTextCursor& cursor = BuildCursor();
    const bool empty = Memo->document()->isEmpty();
    QTextBlockFormat block;
    block.setLeftMargin(KHeadingIndent);
    if (empty)
        cursor.setBlockFormat(block);
    else
        cursor.insertBlock(block);
    cursor.block().setUserState(KHeadingState);
    QTextCharFormat bold = RunFormat(rsPlain);
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(Name, bold);
    QTextBlockFormat entries;
    entries.setLeftMargin(KEntryIndent);
    entries.setRightMargin(KEntryRightIndent);
    cursor.insertBlock(entries, RunFormat(rsPlain));
    cursor.block().setUserState(0);
    FInEntries = true;
    AddSection(Name);
}

void TKScrollingMenu::AddRun(const QString& Text, TKRunStyle Style) { BuildCursor().insertText(Text, RunFormat(Style)); }

void TKScrollingMenu::FinishDocument() {
    EndBuild();
    Relayout();
}

QString TKScrollingMenu::PlainText() const { return Memo->document()->toPlainText(); }

QRect TKScrollingMenu::CharacterRect(const QString& Text) const {
    const QTextCursor found = Memo->document()->find(Text);
    if (found.isNull()) return {};
    QTextCursor at(Memo->document());
    at.setPosition(found.selectionStart());
    const QRect left = Memo->cursorRect(at);
    at.setPosition(found.selectionStart() + 1);
    const QRect right = Memo->cursorRect(at);
    return QRect(left.topLeft(), QPoint(std::max(right.left(), left.left() + 1), left.bottom()));
}

// --- layout and showing -----------------------------------------------------------------------

void TKScrollingMenu::Relayout() {
    QTextDocument* document = Memo->document();
    document->setTextWidth(KMemoWidth);
    const int memoHeight = static_cast<int>(document->size().height()) + 10;
    Memo->setFixedHeight(memoHeight);
    const int boxHeight = std::min(memoHeight, KMaxScrollHeight);
    const int bar = ScrollBarShown ? ScrollBarWidth(this) : 0;
    ScrollBox->setVerticalScrollBarPolicy(ScrollBarShown ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    ScrollBox->setGeometry(1, 1, KMemoWidth + bar, boxHeight);
    // The bevel beside the list lies at the memo's right edge, where the
    // form ends.
    Panel2->setGeometry(1 + KMemoWidth + bar, 1, 32, boxHeight);
    const int width = Panel2->x() + 1;
    Panel1->setGeometry(0, 0, width, boxHeight + 2);
    resize(width, boxHeight + 2);
}

void TKScrollingMenu::ToggleScrollBar() {
    ScrollBarShown = !ScrollBarShown;
    Relayout();
}

void TKScrollingMenu::PopupAt(const QPoint& Point) {
    // Every mouse here has a wheel: the bar is shown only when forced.
    const bool wanted = ScrollBarForced;
    if (wanted != ScrollBarShown) ToggleScrollBar();
    move(Point);
    show();
    raise();
    // The main menu's shortcuts keep working while the menu has the focus.
    if (GMainMenuFrame)
        for (QAction* action : GMainMenuFrame->Actions())
            if (!actions().contains(action)) addAction(action);
}

void TKScrollingMenu::ShowHelpText(const std::string& Text) {
    QTextCursor at(Memo->document());
    at.setPosition(std::clamp(SelStartOfEntry, 0, std::max(0, Memo->document()->characterCount() - 1)));
    const QPoint line = Memo->viewport()->mapToGlobal(Memo->cursorRect(at).topLeft());
    CaretTop = line.y();
    HelpText = Text;
    Info->ShowText(Text, line.x(), 20, line.y());
}

void TKScrollingMenu::HideHelpText() {
    HelpText.clear();
    Info->HideText();
}

void TKScrollingMenu::hideEvent(QHideEvent* Event) {
    HideHelpText();
    QWidget::hideEvent(Event);
}

// --- mouse and keys ---------------------------------------------------------------------------

QString TKScrollingMenu::HeadingAbove(int Position) const {
    for (QTextBlock block = Memo->document()->findBlock(Position).previous(); block.isValid(); block = block.previous())
        if (block.userState() == KHeadingState) return block.text();
    return {};
}

void TKScrollingMenu::MemoMouseMove(const QPoint& Pos) {
    if (Pos == LastMouse) return;
    LastMouse = Pos;
    if (isVisible() && !Memo->hasFocus()) Memo->setFocus(Qt::MouseFocusReason);
    const QTextCursor at = Memo->cursorForPosition(Pos);
    const QTextBlock block = at.block();
    if (!block.isValid() || block.userState() == KHeadingState) return;
    const QString text = block.text();
    const int i = at.position() - block.position();
    int start = std::min<int>(i, text.size());
    while (start > 0 && !IsBreak(text[start - 1])) --start;
    int end = std::min<int>(i, text.size());
    while (end < text.size() && !IsBreak(text[end])) ++end;
    const QString entry = text.mid(start, end - start).trimmed();
    if (entry.isEmpty() || entry == HoverWord || std::find(Sections.begin(), Sections.end(), entry) != Sections.end())
        return;
    Timer.stop();
    HideHelpText();
    HoverWord = entry;
    // The entry shows highlighted, with the blanks on both sides.
    const int selStart = start > 0 && text[start - 1] == QLatin1Char(' ') ? start - 1 : start;
    const int selEnd = end < text.size() && text[end] == QLatin1Char(' ') ? end + 1 : end;
    QTextCursor selection(Memo->document());
    selection.setPosition(block.position() + selStart);
    selection.setPosition(block.position() + selEnd, QTextCursor::KeepAnchor);
    Memo->setTextCursor(selection);
    SelStartOfEntry = block.position() + start;
    QString chosen = entry;
    chosen.replace(QChar(KNbsp), QLatin1Char(' '));
    if (IsCategoryMenu) {
        const QString heading = HeadingAbove(block.position());
        const int bracket = chosen.indexOf(QLatin1Char('('));
        if (bracket < 0) {
            const bool module = chosen.contains(QStringLiteral(".znp"));
            if (module) chosen.remove(QStringLiteral(".znp"));
            chosen += QStringLiteral(" (") + heading + QLatin1Char(')');
            if (module) chosen += QStringLiteral(".znp");
        } else {
            chosen.insert(bracket + 1, heading + QLatin1Char(' '));
        }
    }
    ChosenText = chosen;
    Timer.start();
}

void TKScrollingMenu::TimerTimer() {
    Timer.stop();
    if (isVisible() && OnHover) OnHover(ChosenText, this);
}

void TKScrollingMenu::MemoMouseDown(Qt::MouseButton Button) {
    if (Button == Qt::RightButton) ChosenText.clear();
    // Copied: the handler may rebuild or hide the menu.
    const QString chosen = ChosenText;
    if (OnChoose) OnChoose(chosen);
    HideHelpText();
}

void TKScrollingMenu::MemoMouseWheel(int Delta) {
    QScrollBar* bar = ScrollBox->verticalScrollBar();
    if (Delta < 0)
        bar->setValue(std::min(bar->maximum(), bar->value() + KWheelStep));
    else if (Delta > 0)
        bar->setValue(std::max(0, bar->value() - KWheelStep));
}

void TKScrollingMenu::MemoKeyDown(int Key) {
    if (Key != Qt::Key_Space) return;
    ScrollBarForced = !ScrollBarForced;
    ToggleScrollBar();
}

bool TKScrollingMenu::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == Memo->viewport()) {
        switch (Event->type()) {
            case QEvent::MouseMove:
                MemoMouseMove(static_cast<QMouseEvent*>(Event)->position().toPoint());
                return true;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                MemoMouseDown(static_cast<QMouseEvent*>(Event)->button());
                return true;
            case QEvent::MouseButtonRelease:
                return true;
            case QEvent::Wheel:
                MemoMouseWheel(static_cast<QWheelEvent*>(Event)->angleDelta().y());
                return true;
            default:
                break;
        }
    } else if (Watched == Memo && Event->type() == QEvent::KeyPress) {
        MemoKeyDown(static_cast<QKeyEvent*>(Event)->key());
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}

// --- the main menu's pop-up look ---------------------------------------------------------------

TKMenuForm::TKMenuForm(QWidget* Owner)
    : QWidget(Owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("zarn: MainMenu"));
}

TKMenuItemFrame::TKMenuItemFrame(const QString& AName, const QString& AShortcut, QWidget* Parent) : QFrame(Parent) {
    setFixedHeight(15);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Panel1 = new QFrame(this);
    Panel1->setFixedWidth(10);
    Panel1->setAutoFillBackground(true);
    QFont small = ProgramFont(QStringLiteral("Small Fonts"));
    small.setPixelSize(9);
    Name = new QLabel(AName, this);
    Shortcut = new QLabel(AShortcut, this);
    Shortcut->setFixedWidth(36);
    for (QLabel* label : {Name, Shortcut}) {
        label->setFont(small);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setAutoFillBackground(true);
    }
    layout->addWidget(Panel1);
    layout->addWidget(Name, 1);
    layout->addWidget(Shortcut);
    SetHighlighted(false);
}

void TKMenuItemFrame::SetHighlighted(bool On) {
    const QColor back = On ? KGray : KSilver;
    for (QWidget* part : std::initializer_list<QWidget*>{this, Panel1, Name, Shortcut}) {
        QPalette palette = part->palette();
        palette.setColor(QPalette::Window, back);
        part->setPalette(palette);
    }
    QPalette name = Name->palette();
    name.setColor(QPalette::WindowText, On ? QColor(Qt::white) : QColor(Qt::black));
    Name->setPalette(name);
    QPalette shortcut = Shortcut->palette();
    shortcut.setColor(QPalette::WindowText, On ? KSilver : QColor(Qt::black));
    Shortcut->setPalette(shortcut);
}

void TKMenuItemFrame::enterEvent(QEnterEvent* Event) {
    SetHighlighted(true);
    QFrame::enterEvent(Event);
}

void TKMenuItemFrame::leaveEvent(QEvent* Event) {
    SetHighlighted(false);
    QFrame::leaveEvent(Event);
}

TKSeperatorFrame::TKSeperatorFrame(QWidget* Parent) : QFrame(Parent) {
    setFixedHeight(16);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, KSilver);
    setPalette(palette);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* left = new QFrame(this);
    left->setFixedWidth(17);
    auto* line = new QFrame(this);
    line->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    line->setFixedHeight(2);
    auto* right = new QFrame(this);
    right->setFixedWidth(17);
    layout->addWidget(left);
    layout->addWidget(line, 1, Qt::AlignVCenter);
    layout->addWidget(right);
}

}  // namespace zarn
