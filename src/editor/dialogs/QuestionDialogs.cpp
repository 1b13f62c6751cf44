#include "editor/dialogs/QuestionDialogs.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>

#include "platform/ui/ProgramFonts.h"

namespace zarn {

namespace {
constexpr int ButtonWidth = 100;
constexpr int ButtonHeight = 25;
}  // namespace

// --- TKQuestionDialog --------------------------------------------------------

TKQuestionDialog::TKQuestionDialog(QWidget* Parent)
    : QDialog(Parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    ButtonPanel = new QWidget(this);
}

QPushButton* TKQuestionDialog::AddButton(const QString& Caption, int Value) {
    auto* button = new QPushButton(Caption, ButtonPanel);
    button->setFont(ProgramFont(QStringLiteral("Small Fonts"), 7));
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, this, [this, Value] {
        Choice = Value;
        Answered = true;
        done(QDialog::Rejected);
    });
    Buttons.push_back(button);
    return button;
}

int TKQuestionDialog::LayoutButtons() {
    int x = 0;
    int height = ButtonHeight;
    for (QPushButton* button : Buttons) height = std::max(height, button->sizeHint().height());
    for (QPushButton* button : Buttons) {
        if (button->isHidden() && button->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
        button->setGeometry(x, 0, ButtonWidth, height);
        x += ButtonWidth;
    }
    ButtonPanel->resize(x, height);
    return x;
}

int TKQuestionDialog::Execute() {
    const QPoint mouse = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(mouse);
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
    if (screen) {
        const QRect monitor = screen->geometry();
        move(monitor.left() + monitor.width() / 2 - width() / 2, monitor.top() + monitor.height() / 2 - height() / 2);
    }
    Choice = 0;
    Answered = false;
    exec();
    return QDialog::Rejected;
}

void TKQuestionDialog::keyPressEvent(QKeyEvent* Event) {
    const int key = Event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && DefaultButton) {
        DefaultButton->click();
        return;
    }
    if (key == Qt::Key_Escape && EscapeButton) {
        EscapeButton->click();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TKQuestionDialog::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    raise();
    if (DefaultButton) DefaultButton->setFocus(Qt::OtherFocusReason);
}

// --- TKQuitOptionsDialog -----------------------------------------------------

TKQuitOptionsDialog::TKQuitOptionsDialog(QWidget* Parent) : TKQuestionDialog(Parent) {
    setWindowTitle(QStringLiteral("zarn"));
    // Both questions share the title; the role tells them apart (window
    // managers and tests).
    setWindowRole(QStringLiteral("quit-options"));
    Question = new QLabel(QStringLiteral("You closed the last window. Now what?"), this);
    Question->move(12, 8);
    Question->adjustSize();
    RootName = new QLabel(QStringLiteral("Current root:"), this);
    RootName->move(12, Question->y() + Question->height() + 6);
    RootName->adjustSize();
    QuitButton = AddButton(QStringLiteral("&Quit"), Quit);
    ShowRootButton = AddButton(QStringLiteral("&Show Root"), ShowRoot);
    NewRootButton = AddButton(QStringLiteral("&New Root"), NewRoot);
    DefaultButton = QuitButton;
    SetNewRootVisible(true);
}

void TKQuitOptionsDialog::SetNewRootVisible(bool Show) {
    NewRootButton->setVisible(Show);
    const int panel = LayoutButtons();
    const int top = RootName->y() + RootName->height() + 10;
    ButtonPanel->move(0, top);
    // The question itself is never cut either.
    const int text = std::max(RootName->width(), Question->width()) + 24;
    setFixedSize(std::max(panel, text), top + ButtonPanel->height());
}

int TKQuitOptionsDialog::Execute(const QString& Name, bool ShowNewRoot) {
    RootName->setText(QStringLiteral("Current Root: ") + Name);
    RootName->adjustSize();
    SetNewRootVisible(ShowNewRoot);
    return TKQuestionDialog::Execute();
}

// --- TKSaveOptionsDialog -----------------------------------------------------

TKSaveOptionsDialog::TKSaveOptionsDialog(QWidget* Parent) : TKQuestionDialog(Parent) {
    setWindowTitle(QStringLiteral("zarn"));
    setWindowRole(QStringLiteral("save-question"));
    Filename = new QLabel(this);
    QFont font = ProgramFont(QStringLiteral("MS Sans Serif"), 16);
    font.setBold(true);
    Filename->setFont(font);
    Filename->setWordWrap(true);
    Filename->move(12, 12);
    SaveAllButton = AddButton(QString(), SaveAll);
    SaveButton = AddButton(QString(), Save);
    SaveAsButton = AddButton(QString(), SaveAs);
    DontSaveButton = AddButton(QString(), DontSave);
    CancelButton = AddButton(QStringLiteral("&Cancel"), Cancel);
    DefaultButton = DontSaveButton;
    EscapeButton = CancelButton;
    SetClosing(true);
}

void TKSaveOptionsDialog::SetClosing(bool Closing) {
    const QString close = Closing ? QStringLiteral(" && Close") : QString();
    SaveButton->setText(QStringLiteral("&Save") + close);
    SaveAsButton->setText(QStringLiteral("Save &As") + close);
    SaveAllButton->setText(QStringLiteral("Save A&ll") + close);
    DontSaveButton->setText(QStringLiteral("&Don't Save") + close);
    const int panel = LayoutButtons();
    // The name takes the width the buttons leave it, up to 800 pixels in all.
    const int nameWidth = QFontMetrics(Filename->font()).horizontalAdvance(Filename->text());
    const int width = std::min(800, std::max(panel, nameWidth + 24));
    Filename->setFixedWidth(width - 24);
    Filename->adjustSize();
    const int top = Filename->height() + 2 * Filename->y();
    ButtonPanel->move(0, top);
    setFixedSize(width, top + ButtonPanel->height());
}

void TKSaveOptionsDialog::SetSaveAllDisabled(bool Disabled) { SaveAllButton->setEnabled(!Disabled); }

int TKSaveOptionsDialog::Execute(const QString& FileName, bool Closing) {
    Filename->setText(FileName);
    SetClosing(Closing);
    return TKQuestionDialog::Execute();
}

// --- TKSaveAsReloadOptionsDialog ---------------------------------------------

TKSaveAsReloadOptionsDialog::TKSaveAsReloadOptionsDialog(QWidget* Parent) : TKQuestionDialog(Parent) {
    setWindowTitle(QStringLiteral("zarn"));
    setWindowRole(QStringLiteral("save-as-reload"));
    Memo = new QPlainTextEdit(this);
    Memo->setReadOnly(true);
    Memo->setFrameShape(QFrame::NoFrame);
    Memo->setPlainText(QStringLiteral(
        "You have saved the patch to a different path. If you are using relative paths in your \n"
        "patch (for subpatches, textures,..) they may no longer be valid the next time you open \n"
        "this patch!\n\n"));
    ReloadButton = AddButton(QStringLiteral("&Reload\nNow\n(Recommended)"), Reload);
    KeepitButton = AddButton(QStringLiteral("&Save It\n(I know what\nI am doing)"), SaveIt);
    CopyAllMediaButton = AddButton(QStringLiteral("Copy All Media\nAccordingly"), CopyAllMedia);
    CopyAllMediaButton->setEnabled(false);
    CancelButton = AddButton(QStringLiteral("&Cancel"), Cancel);
    DefaultButton = ReloadButton;
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int panel = LayoutButtons();
    const QFontMetrics metrics(Memo->font());
    int widest = 0;
    for (const QString& line : Memo->toPlainText().split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    const int memoHeight = 5 * metrics.lineSpacing() + 12;
    const int width = std::max(panel, widest + 24);
    Memo->setGeometry(0, 0, width, memoHeight);
    ButtonPanel->move(0, memoHeight);
    setFixedSize(width, memoHeight + ButtonPanel->height());
}

}  // namespace zarn
