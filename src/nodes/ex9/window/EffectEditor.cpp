#include "nodes/ex9/window/EffectEditor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include "core/patch/PatchFactory.h"
#include "editor/FunctionList.h"
#include "editor/InfoTip.h"
#include "editor/MainMenu.h"
#include "editor/QtText.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/window/EffectCodeText.h"
#include "platform/ui/LongLines.h"
#include "platform/ui/ProgramFonts.h"
#include "utils/AnsiText.h"
#include "utils/Paths.h"

namespace zarn {

namespace {

const QColor KEditorSilver(0xC0, 0xC0, 0xC0);
const QColor KEditorLightGrey(0xE6, 0xE6, 0xE6);
const QColor KEditorMaroon(0x80, 0x00, 0x00);
constexpr int KMemberKindRole = Qt::UserRole, KMemberValidRole = Qt::UserRole + 1,
              KMemberIndexRole = Qt::UserRole + 2;
constexpr int KCompilePauseMs = 1000;
// Mouse travel (pixels, in x or in y) that hides the floating info.
constexpr int KInfoSlack = 5;

std::int32_t GEditorCounter = 0;

void FillBackground(QWidget* Widget, QColor Color) {
    Widget->setAutoFillBackground(true);
    QPalette p = Widget->palette();
    p.setColor(QPalette::Window, Color);
    p.setColor(QPalette::Base, Color);
    Widget->setPalette(p);
}

// Whether the editor's Shown text is Code: Qt's text widgets keep every
// line break as "\n" alone, so a file written with "\r\n" (or "\r") never
// read back as itself, and closing the untouched editor compiled it again,
// marked the effect modified and asked to save it.
bool ShowsCode(const std::string& Shown, const std::string& Code) {
    std::size_t i = 0;
    for (std::size_t j = 0; j < Code.size(); ++j, ++i) {
        char c = Code[j];
        if (c == '\r') {
            if (j + 1 < Code.size() && Code[j + 1] == '\n') ++j;
            c = '\n';
        }
        if (i >= Shown.size() || Shown[i] != c) return false;
    }
    return i == Shown.size();
}

std::string EffectFileOf(const TKex9EffectNode* Node, const TKex9Effect* Effect) {
    return Effect ? Effect->FileName : Node->FileName;
}

class TKGutter final : public QWidget {
public:
    explicit TKGutter(TKEffectCodeEdit* AEdit) : QWidget(AEdit), Edit(AEdit) {}
    QSize sizeHint() const override { return {Edit->GutterWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* Event) override { Edit->PaintGutter(Event); }

private:
    TKEffectCodeEdit* Edit;
};

}  // namespace

// --- timer ------------------------------------------------------------------------------

TKQtEditorTimer::TKQtEditorTimer() : FTimer(std::make_unique<QTimer>()) {
    FTimer->setSingleShot(true);
    FTimer->setInterval(KCompilePauseMs);
    QObject::connect(FTimer.get(), &QTimer::timeout, [this] {
        if (OnTimer) OnTimer();
    });
}

TKQtEditorTimer::~TKQtEditorTimer() = default;
void TKQtEditorTimer::Start() { FTimer->start(); }
void TKQtEditorTimer::Stop() { FTimer->stop(); }
bool TKQtEditorTimer::IsActive() const { return FTimer->isActive(); }

// --- colouring ----------------------------------------------------------------------------

TKHlslHighlighter::TKHlslHighlighter(QTextDocument* Document, std::set<std::u16string> AFunctions)
    : QSyntaxHighlighter(Document), FFunctions(std::move(AFunctions)) {}

void TKHlslHighlighter::highlightBlock(const QString& Text) {
    static const auto formats = [] {
        std::array<QTextCharFormat, 8> f;
        f[htkComment].setForeground(QColor(0x00, 0x80, 0x00));
        f[htkComment].setFontItalic(true);
        f[htkString].setForeground(QColor(0x80, 0x00, 0x80));
        f[htkNumber].setForeground(QColor(0x00, 0x00, 0xC0));
        f[htkKeyword].setForeground(QColor(0x00, 0x00, 0x80));
        f[htkKeyword].setFontWeight(QFont::Bold);
        f[htkType].setForeground(QColor(0x00, 0x60, 0xA0));
        f[htkFunction].setForeground(QColor(0x80, 0x40, 0x00));
        f[htkFunction].setFontWeight(QFont::Bold);
        f[htkPreprocessor].setForeground(QColor(0x80, 0x80, 0x00));
        return f;
    }();
    std::vector<TKHlslRun> runs;
    const std::u16string_view line(reinterpret_cast<const char16_t*>(Text.utf16()), size_t(Text.size()));
    const bool comment = HlslLineRuns(line, previousBlockState() == 1, FFunctions, runs);
    for (const TKHlslRun& r : runs) setFormat(r.Start, r.Length, formats[r.Kind]);
    setCurrentBlockState(comment ? 1 : 0);
}

// --- the code -------------------------------------------------------------------------------

TKEffectCodeEdit::TKEffectCodeEdit(QWidget* Parent) : QPlainTextEdit(Parent), FGutter(new TKGutter(this)) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setContextMenuPolicy(Qt::NoContextMenu);
    setTabChangesFocus(false);
    connect(this, &QPlainTextEdit::blockCountChanged, [this] { setViewportMargins(GutterWidth(), 0, 0, 0); });
    connect(this, &QPlainTextEdit::updateRequest, [this](const QRect& r, int dy) { UpdateGutter(r, dy); });
    setViewportMargins(GutterWidth(), 0, 0, 0);
}

std::int32_t TKEffectCodeEdit::GutterWidth() const {
    int digits = 2;
    for (int n = std::max(1, blockCount()); n >= 100; n /= 10) ++digits;
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

void TKEffectCodeEdit::UpdateGutter(const QRect& Rect, int Dy) {
    if (Dy)
        FGutter->scroll(0, Dy);
    else
        FGutter->update(0, Rect.y(), FGutter->width(), Rect.height());
}

void TKEffectCodeEdit::resizeEvent(QResizeEvent* Event) {
    QPlainTextEdit::resizeEvent(Event);
    const QRect r = contentsRect();
    FGutter->setGeometry(r.left(), r.top(), GutterWidth(), r.height());
}

void TKEffectCodeEdit::PaintGutter(QPaintEvent* Event) {
    QPainter painter(FGutter);
    painter.fillRect(Event->rect(), KEditorLightGrey);
    painter.setPen(Qt::gray);
    painter.setFont(font());
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    const int height = fontMetrics().height();
    while (block.isValid() && top <= Event->rect().bottom()) {
        const int bottom = top + qRound(blockBoundingRect(block).height());
        if (block.isVisible() && bottom >= Event->rect().top())
            painter.drawText(0, top, FGutter->width() - 4, height, Qt::AlignRight,
                             QString::number(block.blockNumber() + 1));
        block = block.next();
        top = bottom;
    }
}

std::int32_t TKEffectCodeEdit::TopLine() const { return verticalScrollBar()->value(); }

std::int32_t TKEffectCodeEdit::VisibleLines() const {
    return std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing()));
}

void TKEffectCodeEdit::SetTopLine(std::int32_t Line) { verticalScrollBar()->setValue(std::max(0, Line)); }

void TKEffectCodeEdit::keyPressEvent(QKeyEvent* Event) {
    const bool plain = (Event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (Event->key() == Qt::Key_Tab && plain) {
        // Tabs are typed as spaces up to the next tab stop.
        QTextCursor c = textCursor();
        const int column = c.positionInBlock();
        c.insertText(QString(KTabWidth - column % KTabWidth, QLatin1Char(' ')));
        return;
    }
    if ((Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) && plain) {
        QTextCursor c = textCursor();
        c.beginEditBlock();
        const QString before = c.block().text().left(c.positionInBlock());
        // The blanks before the caret go when nothing follows them on the line.
        int keep = int(before.size());
        while (keep > 0 && before[keep - 1].isSpace()) --keep;
        if (c.block().text().mid(c.positionInBlock()).trimmed().isEmpty() && keep < before.size()) {
            c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, int(before.size()) - keep);
            c.removeSelectedText();
        }
        int indent = 0;
        while (indent < before.size() &&
               (before[indent] == QLatin1Char(' ') || before[indent] == QLatin1Char('\t')))
            ++indent;
        c.insertText(QStringLiteral("\n") + before.left(std::min(indent, keep)));
        c.endEditBlock();
        setTextCursor(c);
        return;
    }
    QPlainTextEdit::keyPressEvent(Event);
}

// --- member list -------------------------------------------------------------------------------

void TKMemberListDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                                 const QModelIndex& Index) const {
    const auto kind = static_cast<TKEffectMemberKind>(Index.data(KMemberKindRole).toInt());
    const QString text = Index.data(Qt::DisplayRole).toString();
    const bool selected = (Option.state & QStyle::State_Selected) && kind != emkHeader;
    const bool chosen = QStringToUtf8(text) == SelectedMember;
    Painter->fillRect(Option.rect, selected || chosen ? KEditorLightGrey : KEditorSilver);
    const bool invalid = kind == emkTechnique && !Index.data(KMemberValidRole).toBool();
    Painter->setPen(invalid ? QColor(Qt::red) : QColor(Qt::black));
    const QRect r = Option.rect.adjusted(2, 0, -2, 0);
    Painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      Option.fontMetrics.elidedText(text, Qt::ElideRight, r.width()));
}

// --- the editor -----------------------------------------------------------------------------------

TKex9EffectEditor::TKex9EffectEditor(TKex9EffectNode* ANode, QWidget* Parent)
    : TKEditor(nullptr, ANode, Parent), EffectNode(ANode), Effect(ANode->Effect) {
    setObjectName(QString("MEditor_%1").arg(GEditorCounter++));
    FillBackground(this, KEditorSilver);

    TopPanel = new QWidget(this);
    AutoCompile = new QToolButton(TopPanel);
    AutoCompile->setCheckable(true);
    AutoCompile->setChecked(true);
    AutoCompile->setText("AutoCompile");
    FindEdit = new QLineEdit(TopPanel);
    FindEdit->setPlaceholderText("find...");
    Previous = new QToolButton(TopPanel);
    Previous->setText("<<");
    CountLabel = new QLabel("0/0", TopPanel);
    CountLabel->setMinimumWidth(40);
    CountLabel->setAlignment(Qt::AlignCenter);
    Next = new QToolButton(TopPanel);
    Next->setText(">>");

    Bars = new QSplitter(Qt::Vertical, this);
    Bars->setChildrenCollapsible(false);
    Bars->setHandleWidth(3);
    Side = new QSplitter(Qt::Horizontal);
    Side->setChildrenCollapsible(false);
    Side->setHandleWidth(3);
    MemberList = new QListWidget();
    MemberList->setFrameShape(QFrame::NoFrame);
    MemberDelegate = new TKMemberListDelegate(MemberList);
    MemberDelegate->SelectedMember = "_";
    MemberList->setItemDelegate(MemberDelegate);
    FillBackground(MemberList, KEditorSilver);
    SynEditor = new TKEffectCodeEdit(nullptr);
    QFont font = ProgramFont(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(13);
    SynEditor->setFont(font);
    SynEditor->setTabStopDistance(SynEditor->fontMetrics().horizontalAdvance(QLatin1Char(' ')) *
                                  TKEffectCodeEdit::KTabWidth);
    std::set<std::u16string> functions;
    for (const TKhlslMethod& m : GRightClickFunctionList()->Functions)
        functions.insert(Utf8ToQString(m.Name).toStdU16String());
    Highlighter = new TKHlslHighlighter(SynEditor->document(), std::move(functions));
    Side->addWidget(MemberList);
    Side->addWidget(SynEditor);
    Side->setStretchFactor(1, 1);
    Side->setSizes({105, 373});
    ErrorList = new QListWidget();
    ErrorList->setFrameShape(QFrame::NoFrame);
    FillBackground(ErrorList, KEditorLightGrey);
    Bars->addWidget(Side);
    Bars->addWidget(ErrorList);
    Bars->setStretchFactor(0, 1);
    Bars->setSizes({470, 34});
    FloatingInfo = new TKFloatingInfo(this);
    FloatingInfo->hide();

    SetCompileTimer(std::make_unique<TKQtEditorTimer>());
    QObject::connect(AutoCompile, &QToolButton::toggled, [this](bool Down) {
        AutoCompile->setText(Down ? "AutoCompile" : "Compile");
        if (Down) Compile();
    });
    QObject::connect(FindEdit, &QLineEdit::textChanged, [this] { SearchChanged(); });
    QObject::connect(Next, &QToolButton::clicked, [this] { NextMatch(); });
    QObject::connect(Previous, &QToolButton::clicked, [this] { PreviousMatch(); });
    QObject::connect(MemberList, &QListWidget::itemClicked,
                     [this](QListWidgetItem* Item) { MemberClicked(Item); });
    // Keys move the selection (the line is marked); a click also brings the line into view.
    QObject::connect(ErrorList, &QListWidget::currentRowChanged,
                     [this](int Row) { SelectError(Row, false); });
    QObject::connect(ErrorList, &QListWidget::itemClicked,
                     [this](QListWidgetItem* Item) { SelectError(ErrorList->row(Item), true); });
    QObject::connect(SynEditor, &QPlainTextEdit::textChanged, [this] { TextChanged(); });
    SynEditor->installEventFilter(this);
    SynEditor->viewport()->installEventFilter(this);
    SynEditor->viewport()->setMouseTracking(true);
    AddShortcuts();

    if (Effect) {
        Subscribe(true);
        SetText(Effect->GetCode());
        Modified = Effect->IsModified();
    }
    resize(478, 522);
    LayoutClient();
    RefreshCaption();
    ShowCompileResult();
}

TKex9EffectEditor::~TKex9EffectEditor() {
    if (Effect) Subscribe(false);
    if (FChooseSet) GRightClickFunctionList()->OnChoose = nullptr;
    FCompileTimer.reset();
}

void TKex9EffectEditor::Subscribe(bool On) {
    auto hook = [On](TKEvent& Event, const KMethod& Method) {
        if (On)
            Event.Subscribe(Method);
        else
            Event.Unsubscribe(Method);
    };
    hook(Effect->OnDescription, ZK_METHOD(this, TKex9EffectEditor, ReloadText));
    hook(Effect->OnFree, ZK_METHOD(this, TKex9EffectEditor, EffectFreed));
    hook(Effect->OnFileNameChanged, ZK_METHOD(this, TKex9EffectEditor, FileNameChanged));
    hook(Effect->OnCloseQuery, ZK_METHOD(this, TKex9EffectEditor, CloseQuery));
    hook(Effect->OnCompileEnded, ZK_METHOD(this, TKex9EffectEditor, CompileEnded));
}

void TKex9EffectEditor::EffectFreed(void*, const TKVariant&) {
    Subscribe(false);
    Effect = nullptr;
}

void TKex9EffectEditor::FileNameChanged(void*, const TKVariant&) { RefreshCaption(); }

void TKex9EffectEditor::CloseQuery(void*, const TKVariant&) { CompilePending(); }

void TKex9EffectEditor::LayoutClient() {
    const QRect client = ClientRect();
    const int top = std::max(22, AutoCompile->sizeHint().height());
    TopPanel->setGeometry(client.left(), client.top(), client.width(), top);
    const int buttons = Previous->sizeHint().width() + CountLabel->minimumWidth() + Next->sizeHint().width();
    const int autoWidth = AutoCompile->sizeHint().width();
    AutoCompile->setGeometry(0, 0, autoWidth, top);
    const int findWidth = std::max(40, client.width() - autoWidth - buttons - 8);
    FindEdit->setGeometry(autoWidth + 4, 0, findWidth, top);
    int x = autoWidth + 4 + findWidth + 2;
    Previous->setGeometry(x, 0, Previous->sizeHint().width(), top);
    x += Previous->sizeHint().width();
    CountLabel->setGeometry(x, 0, CountLabel->minimumWidth(), top);
    x += CountLabel->minimumWidth();
    Next->setGeometry(x, 0, Next->sizeHint().width(), top);
    Bars->setGeometry(client.left(), client.top() + top, client.width(), std::max(0, client.height() - top));
}

QWidget* TKex9EffectEditor::GetFocusControl() { return SynEditor; }

std::string TKex9EffectEditor::Text() const {
    return FAnsiText ? QStringToAnsi(SynEditor->toPlainText()) : QStringToUtf8(SynEditor->toPlainText());
}

void TKex9EffectEditor::SetText(const std::string& Text) {
    FLoading = true;
    // A file written in the old single-byte code page keeps its bytes through an edit.
    FAnsiText = !IsValidUtf8(Text);
    const int caret = SynEditor->textCursor().position();
    const int scroll = SynEditor->verticalScrollBar()->value();
    SetFieldText(SynEditor, FAnsiText ? AnsiToQString(Text) : Utf8ToQString(Text));
    QTextCursor c = SynEditor->textCursor();
    c.setPosition(std::min(caret, SynEditor->document()->characterCount() - 1));
    SynEditor->setTextCursor(c);
    SynEditor->verticalScrollBar()->setValue(scroll);
    FLoading = false;
}

void TKex9EffectEditor::TextChanged() {
    if (FLoading) return;
    if (AutoCompileDown()) FCompileTimer->Start();
    Modified = true;
    RefreshCaption();
}

void TKex9EffectEditor::SetCompileTimer(std::unique_ptr<IKEditorTimer> Timer) {
    if (FCompileTimer) FCompileTimer->Stop();
    FCompileTimer = std::move(Timer);
    FCompileTimer->OnTimer = [this] { CompileTimerFired(); };
}

void TKex9EffectEditor::CompileTimerFired() {
    FCompileTimer->Stop();
    Compile();
}

void TKex9EffectEditor::SetAutoCompile(bool Down) { AutoCompile->setChecked(Down); }
bool TKex9EffectEditor::AutoCompileDown() const { return AutoCompile->isChecked(); }

void TKex9EffectEditor::Compile() {
    if (!Effect) return;
    FCompileTimer->Stop();
    ++CompileCount;
    Compiling = true;
    Effect->SetCode(Text());
    Compiling = false;
    ShowCompileResult();
}

void TKex9EffectEditor::CompilePending() {
    if (Effect && !ShowsCode(Text(), Effect->GetCode())) Compile();
}

void TKex9EffectEditor::CompileEnded(void*, const TKVariant&) { ShowCompileResult(); }

void TKex9EffectEditor::ShowCompileResult() {
    if (!Effect) return;
    if (Effect->IsCompiling()) {
        ErrorList->clear();
        ErrorList->addItem("compiling");
        FillBackground(ErrorList, KEditorLightGrey);
        ErrorList->setStyleSheet(QString());
        return;
    }
    const std::string errors = Effect->GetErrorText();
    if (Effect->IsCompiled() || errors.empty()) {
        ErrorLine = -1;
        MarkErrorLine();
        ErrorList->clear();
        FillBackground(ErrorList, KEditorLightGrey);
        ErrorList->setStyleSheet(QString());
        FillMemberList();
        return;
    }
    ErrorList->clear();
    for (const std::string& entry : SplitErrorText(errors)) ErrorList->addItem(Utf8ToQString(entry));
    FillBackground(ErrorList, KEditorMaroon);
    QPalette p = ErrorList->palette();
    p.setColor(QPalette::Text, Qt::white);
    ErrorList->setPalette(p);
    // Entry 0 selected (its line marked) without scrolling.
    ErrorList->setCurrentRow(0);
}

void TKex9EffectEditor::ReloadText(void*, const TKVariant&) {
    if (Compiling || !Effect) return;
    if (!ShowsCode(Text(), Effect->GetCode())) SetText(Effect->GetCode());
    Modified = Effect->IsModified();
    RefreshCaption();
    ShowCompileResult();
}

void TKex9EffectEditor::RefreshCaption() {
    const std::string file = EffectFileOf(EffectNode, Effect);
    BaseCaption = ExtractFileName(file) + (Modified ? " *  " : "    ") + ExtractFilePath(file);
    UpdateCaption();
}

void TKex9EffectEditor::GetTabCaption(std::string& Text) {
    Text = FileNameWithoutExtension(ExtractFileName(EffectFileOf(EffectNode, Effect)));
    if (Modified) Text += " *";
}

void TKex9EffectEditor::Save() {
    CompilePending();
    if (!EffectNode->SaveEffect()) return;
    Modified = false;
    RefreshCaption();
}

void TKex9EffectEditor::SaveAs() {
    TextFocusOut();
    CompilePending();
    if (!EffectNode->SaveEffectAs()) return;
    Modified = false;
    RefreshCaption();
}

// --- members ----------------------------------------------------------------------------------

void TKex9EffectEditor::FillMemberList() {
    MemberList->clear();
    if (!Effect) return;
    for (const TKEffectMember& m : EffectMembers(Effect->CurrentDescription())) {
        auto* item = new QListWidgetItem(Utf8ToQString(m.Text), MemberList);
        item->setData(KMemberKindRole, int(m.Kind));
        item->setData(KMemberValidRole, m.Valid);
        item->setData(KMemberIndexRole, m.Index);
    }
}

void TKex9EffectEditor::MemberClicked(QListWidgetItem* Item) {
    if (!Item) return;
    const std::string name = QStringToUtf8(Item->text());
    GotoMember(name);
    if (Item->data(KMemberKindRole).toInt() == emkTechnique) {
        MemberDelegate->SelectedMember = name;
        // The choice shows on the pin; it is no edit of the patch.
        EffectNode->TechniquePin->SetOrd(0, Item->data(KMemberIndexRole).toInt());
        MemberList->viewport()->update();
    }
}

void TKex9EffectEditor::GotoMember(const std::string& Name) {
    std::vector<std::string> lines;
    for (QTextBlock b = SynEditor->document()->begin(); b.isValid(); b = b.next())
        lines.push_back(QStringToUtf8(b.text()));
    const std::int32_t line = FindMemberLine(lines, Name);
    if (line >= 0) SynEditor->SetTopLine(line);
}

// --- errors -------------------------------------------------------------------------------------

void TKex9EffectEditor::SelectError(std::int32_t Row, bool Scroll) {
    QListWidgetItem* item = ErrorList->item(Row);
    if (!item) return;
    const std::int32_t line = ErrorLineOfEntry(QStringToUtf8(item->text()));
    if (line < 0) return;
    ErrorLine = line;
    MarkErrorLine();
    if (!Scroll) return;
    const std::int32_t top = SynEditor->TopLine(), shown = SynEditor->VisibleLines();
    if (line - 1 < top || line - 1 >= top + shown) SynEditor->SetTopLine(std::max(0, line - 1 - shown / 2));
}

void TKex9EffectEditor::MarkErrorLine() {
    QList<QTextEdit::ExtraSelection> marks;
    const QTextBlock block = SynEditor->document()->findBlockByNumber(ErrorLine - 1);
    if (ErrorLine > 0 && block.isValid()) {
        QTextEdit::ExtraSelection mark;
        mark.format.setBackground(KEditorMaroon);
        mark.format.setForeground(Qt::white);
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.cursor = QTextCursor(block);
        marks.append(mark);
    }
    SynEditor->setExtraSelections(marks);
}

// --- search -------------------------------------------------------------------------------------

void TKex9EffectEditor::SearchChanged() {
    const QString word = FindEdit->text();
    MatchCount = 0;
    if (!word.isEmpty())
        for (QTextCursor c = SynEditor->document()->find(word); !c.isNull();
             c = SynEditor->document()->find(word, c))
            ++MatchCount;
    if (MatchCount == 0) {
        MatchIndex = -1;
        QTextCursor c = SynEditor->textCursor();
        c.movePosition(QTextCursor::Start);
        SynEditor->setTextCursor(c);
        CountLabel->setText("0/0");
        return;
    }
    SelectMatch(0);
}

void TKex9EffectEditor::SelectMatch(std::int32_t Index) {
    const QString word = FindEdit->text();
    QTextCursor c;
    std::int32_t n = 0, found = -1;
    for (QTextCursor at = SynEditor->document()->find(word); !at.isNull();
         at = SynEditor->document()->find(word, at)) {
        if (n == Index) {
            c = at;
            found = n;
        }
        ++n;
    }
    MatchCount = n;
    if (found < 0) {
        SearchChanged();
        return;
    }
    MatchIndex = found;
    SynEditor->setTextCursor(c);
    SynEditor->centerCursor();
    CountLabel->setText(QString("%1/%2").arg(MatchIndex + 1).arg(MatchCount));
}

void TKex9EffectEditor::NextMatch() {
    if (MatchCount > 0) SelectMatch((MatchIndex + 1) % MatchCount);
}

void TKex9EffectEditor::PreviousMatch() {
    if (MatchCount > 0) SelectMatch((MatchIndex - 1 + MatchCount) % MatchCount);
}

// --- mouse, keys, focus ---------------------------------------------------------------------------

void TKex9EffectEditor::InsertFunction(const QString& Name) {
    SynEditor->insertPlainText(Name);
    FFunctionInserted = true;
}

bool TKex9EffectEditor::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == SynEditor) {
        if (Event->type() == QEvent::FocusIn) {
            TextFocusIn();
            GRightClickFunctionList()->OnChoose = [this](const QString& Name) { InsertFunction(Name); };
            FChooseSet = true;
        } else if (Event->type() == QEvent::FocusOut) {
            TextFocusOut();
        } else if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Escape &&
                   GRightClickFunctionList()->ShownFor(this)) {
            // Escape takes the function list away, as every pop-up.
            GRightClickFunctionList()->ClosePopup();
            return true;
        }
        return TKEditor::eventFilter(Watched, Event);
    }
    if (Watched != SynEditor->viewport()) return TKEditor::eventFilter(Watched, Event);
    switch (Event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(Event);
            if (e->button() != Qt::LeftButton) break;
            SynEditor->setFocus();
            FMouseDown = e->pos();
            const QTextCursor c = SynEditor->cursorForPosition(e->pos());
            const QString line = c.block().text();
            const std::u16string_view word = WordAt(
                std::u16string_view(reinterpret_cast<const char16_t*>(line.utf16()), size_t(line.size())),
                c.positionInBlock());
            const std::string usage = GRightClickFunctionList()->GetUsageText(
                QStringToUtf8(QString::fromUtf16(word.data(), qsizetype(word.size()))));
            const QPoint global = e->globalPosition().toPoint();
            FloatingInfo->ShowText(usage, global.x(), 20, global.y());
            break;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(Event);
            if (FloatingInfo->isVisible() && (std::abs(e->pos().x() - FMouseDown.x()) > KInfoSlack ||
                                              std::abs(e->pos().y() - FMouseDown.y()) > KInfoSlack))
                FloatingInfo->HideText();
            BoxMouseMove(SynEditor->viewport(), e->modifiers(), e->pos().x(), e->pos().y());
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(Event);
            if (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ControlModifier)) {
                QTextCursor c = SynEditor->textCursor();
                c.select(QTextCursor::WordUnderCursor);
                if (!c.selectedText().isEmpty()) FindEdit->setText(c.selectedText());
            } else if (e->button() == Qt::RightButton) {
                if (FFunctionInserted) {
                    FFunctionInserted = false;
                    return true;
                }
                SynEditor->setTextCursor(SynEditor->cursorForPosition(e->pos()));
                // The list serves this editor's window and goes with it.
                FChooseSet = true;
                GRightClickFunctionList()->PopupFor(this, e->globalPosition().toPoint(),
                                                    [this](const QString& Name) { InsertFunction(Name); });
                return true;
            }
            break;
        }
        default:
            break;
    }
    return TKEditor::eventFilter(Watched, Event);
}

void TKex9EffectEditor::SetModeByUser(TKComponentMode Mode) {
    if (GComponentMode) GComponentMode->SetModeByUser(EffectNode, Mode);
}

void TKex9EffectEditor::OpenHelp() {
    if (!GMainMenuFrame) return;
    // The help patch beside the effect's file; the general one of the effects otherwise.
    const std::string file = ToNativePath(EffectFileOf(EffectNode, Effect));
    std::string help = ExtractFilePath(file) + FileNameWithoutExtension(ExtractFileName(file)) + " help.znp";
    std::error_code error;
    if (!std::filesystem::is_regular_file(FileSystemPath(help), error) && GPatchFactory)
        help = AddTrailingBackslash(GPatchFactory->ProgramFolder) + "help/Effects help.znp";
    GMainMenuFrame->OpenFile(help, nullptr, 0, 0);
}

void TKex9EffectEditor::AddShortcuts() {
    auto add = [this](QKeySequence Keys, std::function<void()> Action) {
        auto* shortcut = new QShortcut(Keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, std::move(Action));
    };
    add(QKeySequence(Qt::Key_F1), [this] { OpenHelp(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_F1), [this] {
        const QRect r = SynEditor->cursorRect();
        QMouseEvent press(QEvent::MouseButtonPress, r.center(),
                          SynEditor->viewport()->mapToGlobal(r.center()), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        eventFilter(SynEditor->viewport(), &press);
    });
    add(QKeySequence(Qt::ALT | Qt::Key_Return), [this] { SetModeByUser(cmFullScreen); });
    add(QKeySequence(Qt::ALT | Qt::Key_1), [this] { SetModeByUser(cmInAWindow); });
    add(QKeySequence(Qt::ALT | Qt::Key_2), [this] { SetModeByUser(cmInABox); });
    add(QKeySequence(Qt::ALT | Qt::Key_3), [this] { SetModeByUser(cmHidden); });
    add(QKeySequence(Qt::ALT | Qt::Key_F4), [this] {
        TextFocusOut();
        if (GMainMenuFrame) GMainMenuFrame->QuitExecute();
    });
    add(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { Save(); });
    add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { SaveAs(); });
}

// --- factory -------------------------------------------------------------------------------------

namespace {

IKNodeComponent* NewEx9EffectEditor(TKBigNode* Node, TKControlParent Parent) {
    auto* node = dynamic_cast<TKex9EffectNode*>(Node);
    if (!node) return nullptr;
    return new TKex9EffectEditor(node, static_cast<QWidget*>(Parent));
}

}  // namespace

void RegisterEx9EffectEditor() {
    RegisterComponentFactory(NodeClassOf<TKex9EffectNode>(), &NewEx9EffectEditor);
}

void UnregisterEx9EffectEditor() { RegisterComponentFactory(NodeClassOf<TKex9EffectNode>(), nullptr); }

}  // namespace zarn
