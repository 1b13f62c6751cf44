#include "editor/inplace/IOStringComponent.h"

#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>
#include <algorithm>

#include "core/node/Node.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchFactory.h"
#include "core/runtime/MainLoop.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "editor/inplace/FileChooser.h"
#include "platform/ui/LongLines.h"
#include "platform/ui/TextField.h"
#include "platform/ui/PopupOwner.h"
#include "platform/ui/ProgramFonts.h"
#include "utils/MathUtils.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {

// --- TKMultilineWindow -------------------------------------------------------

TKMultilineWindow::TKMultilineWindow(QWidget* Owner) : QDialog(Owner, Qt::Tool) {
    setObjectName(QStringLiteral("MMultilineWindow"));
    // The window system tells it from the program's other windows by its role.
    setWindowRole(QStringLiteral("multiline-text"));
    setWindowTitle(QString());
    resize(355, 246);
    Memo = new TKTextField(this);
    Memo->setFrameShape(QFrame::NoFrame);
    Panel1 = new QWidget(this);
    Pinfo = new QLabel(QStringLiteral("Viewing Slice:"), Panel1);
    Pinfo->setFont(ProgramFont(QStringLiteral("Small Fonts"), 7));
    Pinfo->adjustSize();
    Pinfo->move(4, 3);
    OfLabel = new QLabel(QStringLiteral("of:"), Panel1);
    Panel2 = new QWidget(this);
    SetButton = new QPushButton(QStringLiteral("Set"), Panel2);
    SetAndCloseButton = new QPushButton(QStringLiteral("Set  && Close"), Panel2);
    CloseButton = new QPushButton(QStringLiteral("Close"), Panel2);
    for (QPushButton* button : {SetButton, SetAndCloseButton, CloseButton}) {
        button->setFlat(true);
        button->setAutoDefault(false);
    }
    // The doubled ampersand shows as one.
    SetAndCloseButton->setText(QStringLiteral("Set  & Close").replace(QLatin1Char('&'), QStringLiteral("&&")));
    QObject::connect(SetButton, &QPushButton::clicked, this, [this] { SetButtonClick(); });
    QObject::connect(SetAndCloseButton, &QPushButton::clicked, this, [this] { SetAndCloseButtonClick(); });
    QObject::connect(CloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });

    SliceBox = new TKIOValueComponent(false, nullptr, Panel1);
    SliceBox->SetSubType(GValueIntegerMin0);
    SliceBox->SetSliderStyle(ssNumberBox);
    SliceBox->SetBoxBounds({Pinfo->x() + Pinfo->width() + 4, 3, 30, 20 - 5});
    SliceBox->OnChangeY = [this](std::int32_t Index, double X) { SliceBoxChanged(Index, X); };
    SliceBox->show();
    OfLabel->adjustSize();
    OfLabel->move(SliceBox->x() + 34, 3);
    if (GMainloop) GMainloop->OnUpdateView.Subscribe(ZK_METHOD(this, TKMultilineWindow, RedrawSliceBox));
}

TKMultilineWindow::~TKMultilineWindow() {
    UnbindPopup(this);
    if (GMainloop) GMainloop->OnUpdateView.Unsubscribe(ZK_METHOD(this, TKMultilineWindow, RedrawSliceBox));
}

void TKMultilineWindow::RedrawSliceBox(void*, const TKVariant&) { SliceBox->Redraw(); }

void TKMultilineWindow::ShowAt(const QPoint& Point, std::int32_t Count, std::int32_t Index) {
    move(Point.x() - 15, Point.y() - 50);
    OfLabel->setText(QStringLiteral("of: ") + QString::number(Count));
    OfLabel->adjustSize();
    if (SliceBox->SubType) SliceBox->SetMaximum(Count - 1);
    SliceBox->SetSliceY(0, Index);
}

void TKMultilineWindow::SetText(const QString& Text) {
    OpeningText = Text;
    SetFieldText(Memo, Text);
}

void TKMultilineWindow::SliceBoxChanged(std::int32_t, double X) {
    if (!OnSliceChange) return;
    OnSliceChange(RoundHalfUp(X));
    SliceBox->SetSliceY(0, X);
}

void TKMultilineWindow::SetButtonClick() {
    if (OnSet) OnSet(FieldText(Memo));
    if (CloseOnSet) done(QDialog::Rejected);
}

void TKMultilineWindow::SetAndCloseButtonClick() {
    if (OnSet) OnSet(FieldText(Memo));
    done(QDialog::Rejected);
}

void TKMultilineWindow::CloseButtonClick() {
    if (CloseOnSet) {
        if (OnSet) OnSet(OpeningText);
        done(QDialog::Rejected);
    } else {
        done(-1);
    }
}

void TKMultilineWindow::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Escape) {
        CloseButtonClick();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TKMultilineWindow::wheelEvent(QWheelEvent* Event) { Event->accept(); }

void TKMultilineWindow::resizeEvent(QResizeEvent*) {
    Panel1->setGeometry(0, 0, width(), 20);
    Panel2->setGeometry(0, height() - 19, width(), 19);
    Memo->setGeometry(0, 20, width(), height() - 20 - 19);
    Panel2Resize();
}

void TKMultilineWindow::Panel2Resize() {
    const int third = Panel2->width() / 3;
    const int h = Panel2->height();
    SetButton->setGeometry(0, 0, third, h);
    SetAndCloseButton->setGeometry(third, 0, third, h);
    CloseButton->setGeometry(2 * third, 0, Panel2->width() - 2 * third, h);
}

// --- TKIOStringComponent -----------------------------------------------------

TKIOStringComponent::TKIOStringComponent(bool AInFlowUnits, TKNode* ANode, QWidget* Parent)
    : TKIOComponent(AInFlowUnits, ANode, Parent) {
    SetSubType(nullptr);
    SetConnected(false);
    Memo = new TKTextField(this);
    Memo->setFrameShape(QFrame::NoFrame);
    // The memo lies over one cell: a scroll bar there took the whole cell
    // once a text was longer than it, and the text being typed could not be
    // read. The memo scrolls with the cursor instead.
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo->setTabChangesFocus(false);
    Memo->setContextMenuPolicy(Qt::PreventContextMenu);
    Memo->hide();
    Memo->installEventFilter(this);
    QObject::connect(Memo, &QPlainTextEdit::textChanged, Memo, [this] {
        if (!SubType || SubType->MaxLength < 0) return;
        const QString text = Memo->toPlainText();
        if (text.size() > SubType->MaxLength) Memo->setPlainText(text.left(SubType->MaxLength));
    });
    ShowCharacters = 0;
    SetSliceCount(1);
}

TKIOStringComponent::~TKIOStringComponent() { OnChange = nullptr; }

bool TKIOStringComponent::HasFlag(std::uint16_t Flags) const { return SubType && (SubType->Flags & Flags) != 0; }

bool TKIOStringComponent::IsSecret() const { return IsSecretSubType(SubType); }

void TKIOStringComponent::SetConnected(bool Value) {
    TKIOComponent::SetConnected(Value);
    setAcceptDrops(!Value);
}

void TKIOStringComponent::SetSubType(TKSubType* ASubType) { SubType = dynamic_cast<TKStringSubType*>(ASubType); }

void TKIOStringComponent::ResetSliceFlags() {
    TKIOComponent::ResetSliceFlags();
    Texts.resize(static_cast<std::size_t>(VisibleCount));
}

void TKIOStringComponent::SetSliceText(std::int32_t I, const std::string& Text) {
    if (HitSlice < 0) {
        HitSlice = 0;
        return;
    }
    if (I < 0 || I >= static_cast<std::int32_t>(Texts.size())) return;
    if (Texts[static_cast<std::size_t>(I)] != Text) {
        Texts[static_cast<std::size_t>(I)] = Text;
        MarkDirty(I);
    }
}

std::string TKIOStringComponent::GetSliceText(std::int32_t I) const {
    if (I < 0 || I >= static_cast<std::int32_t>(Texts.size())) return std::string(EmptySliceText);
    return Texts[static_cast<std::size_t>(I)];
}

QColor TKIOStringComponent::GetBackgroundColor() const {
    if (Transparent && InFlowUnits) {
        if (IKInPlaceCanvas* canvas = FindInPlaceCanvas(parentWidget())) return canvas->FlowBackgroundColor();
    }
    return BackColor;
}

QString TKIOStringComponent::SliceToQString(const std::string& Text) const {
    return CharacterEncoding == cmstUTF8 ? Utf8ToQString(Text) : AnsiToQString(Text);
}

std::string TKIOStringComponent::QStringToSlice(const QString& Text) const {
    return CharacterEncoding == cmstUTF8 ? QStringToUtf8(Text) : QStringToAnsi(Text);
}

void TKIOStringComponent::HitTest(int X, int Y) { HitSlice = CellAt(QPoint(X, Y), VisibleCount); }

std::string TKIOStringComponent::GetPatchDirectory() const {
    TKPatch* patch = nullptr;
    if (IsInPlaceEditor || !InFlowUnits) {
        patch = Patch;
    } else if (Node) {
        patch = dynamic_cast<TKPatch*>(Node->GetParentPatch(0));
    }
    if (patch && patch->PatchClass && IsAbsolutePath(patch->PatchClass->FileName)) {
        return ExtractFilePath(patch->PatchClass->FileName);
    }
    if (GPatchFactory && !GPatchFactory->ProgramFolder.empty()) return GPatchFactory->ProgramFolder;
    return ExtractFilePath(ExecutablePath());
}

std::string TKIOStringComponent::MakeRelative(const QString& FileName) const {
    const QDir base(AnsiToQString(GetPatchDirectory()));
    return QStringToSlice(base.relativeFilePath(FileName));
}

void TKIOStringComponent::SetValues(const std::vector<std::string>& Values) {
    for (std::size_t k = 0; k < Values.size() && HitSlice + static_cast<std::int32_t>(k) < VisibleCount; ++k) {
        SetSliceText(HitSlice + static_cast<std::int32_t>(k), Values[k]);
    }
    if (!OnChange) return;
    if (IsSliceDirty(HitSlice)) {
        OnChange(&Values, HitSlice + SliceOffset);
    } else {
        OnChange(nullptr, -1);
    }
}

void TKIOStringComponent::ChooseFolder() {
    const std::string text = GetSliceText(HitSlice);
    const QString start =
        SliceToQString(MakeAbsolutePath(ToNativePath(text), GetPatchDirectory()));
    QString folder;
    if (GetFileChooser()->ChooseFolder(this, start, folder)) {
        SetValues({MakeRelative(folder)});
    } else {
        SetValues({text});
    }
}

void TKIOStringComponent::ChooseFiles() {
    const std::string text = GetSliceText(HitSlice);
    const std::string path = MakeAbsolutePath(ToNativePath(text), GetPatchDirectory());
    QString filter;
    if (SubType) {
        const QString all = QStringLiteral("All Files (*.*)|*.*");
        filter = SubType->Mask.empty() ? all : AnsiToQString(SubType->Mask) + QLatin1Char('|') + all;
    }
    QStringList files;
    if (GetFileChooser()->ChooseFiles(this, SliceToQString(ExtractFilePath(path)), SliceToQString(ExtractFileName(path)),
                                      filter, files)) {
        std::vector<std::string> names;
        for (const QString& file : files) names.push_back(MakeRelative(file));
        SetValues(names);
    } else {
        SetValues({text});
    }
}

void TKIOStringComponent::OpenMultilineWindow(const QPoint& ScreenPos) {
    // The window keeps the rest of the program out (it is modal) but runs no
    // loop of its own: the frames, a quit and its questions go on while it
    // is open, and one of them may free this editor (the node deleted, the
    // program quitting). Such a loop returned into the freed editor's mouse
    // press. The window is the editor's child, freed with it, and its pop-up:
    // it goes, without setting its text, when the editor's window goes.
    auto* window = new TKMultilineWindow(this);
    window->ShowAt(ScreenPos, VisibleCount, HitSlice);
    window->OnSliceChange = [this, window](std::int32_t I) {
        if (I < 0 || I >= VisibleCount) return;
        HitSlice = I;
        window->SetText(SliceToQString(GetSliceText(I)));
    };
    window->OnSet = [this](const QString& Text) { SetValues({QStringToSlice(Text)}); };
    window->SetText(SliceToQString(GetSliceText(HitSlice)));
    window->CloseOnSet = IsInPlaceEditor;
    QObject::connect(window, &QDialog::finished, window, [window] {
        UnbindPopup(window);
        window->OnSet = nullptr;
        window->OnSliceChange = nullptr;
        window->deleteLater();
    });
    const QPointer<TKMultilineWindow> open(window);
    BindPopup(
        window, this,
        [open] {
            if (open && open->isVisible()) open->reject();
        },
        false);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
}

QRect TKIOStringComponent::TypingRect() const {
    if (HitSlice < 0) return QRect(3, 0, width() - 3, std::max(height(), LineHeight));
    const int column = HitSlice % std::max(1, Columns);
    const int row = HitSlice / std::max(1, Columns);
    return QRect(column * CellWidth, row * CellHeight, CellWidth, std::max(CellHeight, LineHeight));
}

void TKIOStringComponent::EditInPlace() {
    if (IsSecret()) return EditSecret();
    // The memo is empty while it takes its place, mode and font, and shows
    // before it gets the text: a text of megabytes is laid out once, at the
    // memo's own width. (It kept the last text it held, every setting here
    // laid that out again, and a second open of a megabyte held the program
    // for minutes.)
    Memo->clear();
    Memo->setGeometry(TypingRect());
    Memo->setLineWrapMode(HasFlag(sfLineBreaks) ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    Memo->setFont(Font);
    Memo->show();
    SetFieldText(Memo, SliceToQString(GetSliceText(HitSlice)));
    MemoOpenedWith = FieldText(Memo);
    Memo->selectAll();
    Memo->setFocus(Qt::OtherFocusReason);
    PaintingEnabled = 0;
}

void TKIOStringComponent::CommitEdit() {
    if (Memo->isVisible()) CommitMemo();
    if (SecretEdit && SecretEdit->isVisible()) CommitSecret(true);
}

void TKIOStringComponent::EditSecret() {
    if (!SecretEdit) {
        SecretEdit = CreateTextEdit();
        SecretEdit->setEchoMode(QLineEdit::Password);
        SecretEdit->setContextMenuPolicy(Qt::PreventContextMenu);
    }
    SecretEdit->setGeometry(TypingRect());
    SecretEdit->setMaxLength(SubType && SubType->MaxLength >= 0 ? SubType->MaxLength : 32767);
    SecretEdit->setFont(Font);
    SecretEdit->clear();
    SecretEdit->show();
    SecretEdit->setFocus(Qt::OtherFocusReason);
    PaintingEnabled = 0;
}

void TKIOStringComponent::CommitSecret(bool Apply) {
    if (!SecretEdit || SecretEdit->isHidden()) return;
    const QString text = SecretEdit->text();
    SecretEdit->hide();
    // What was typed does not stay behind in the hidden edit.
    SecretEdit->clear();
    setFocus(Qt::OtherFocusReason);
    PaintingEnabled = 1;
    FullRepaint = 1;
    if (IsInputConnected()) return;
    if (Apply && !text.isEmpty())
        SetValues({QStringToSlice(text)});
    else if (OnChange)
        OnChange(nullptr, -1);
}

void TKIOStringComponent::CommitMemo(bool Apply) {
    if (Memo->isHidden()) return;
    Memo->hide();
    setFocus(Qt::OtherFocusReason);
    PaintingEnabled = 1;
    FullRepaint = 1;
    if (IsInputConnected()) return;
    // Untouched, the slice keeps its own text: read back from the memo, its
    // line breaks would all have become "\n".
    const QString text = Apply ? FieldText(Memo) : MemoOpenedWith;
    // The hidden memo holds nothing (a megabyte would stay in memory, laid out).
    Memo->clear();
    if (text != MemoOpenedWith) {
        SetValues({QStringToSlice(text)});
    } else if (OnChange) {
        OnChange(nullptr, -1);  // the edit ended without a change
    }
}

bool TKIOStringComponent::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == SecretEdit && SecretEdit) {
        if (TextEditEvent(Event, [](TKIOComponent* Self, bool Apply) {
                static_cast<TKIOStringComponent*>(Self)->CommitSecret(Apply);
            }))
            return true;
    }
    if (Watched == Memo) {
        switch (Event->type()) {
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(Event)->key();
                if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !HasFlag(sfLineBreaks)) {
                    CommitMemo();
                    return true;
                }
                // A single-line field takes no tab: Tab (Shift+Tab) sets the
                // text and moves on, as in any form. (A node's name, typed
                // in the inspector, held the tab.)
                if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !HasFlag(sfLineBreaks)) {
                    CommitMemo();
                    focusNextPrevChild(key == Qt::Key_Tab);
                    return true;
                }
                // Escape closes the field and the slice keeps its text. (The
                // memo stayed open, looking left; the next double click fell
                // into it and selected one word of the text, which the next
                // key replaced.)
                if (key == Qt::Key_Escape) {
                    CommitMemo(false);
                    return true;
                }
                break;
            }
            case QEvent::FocusOut: CommitMemo(); break;
            case QEvent::ContextMenu: CommitMemo(); return true;
            default: break;
        }
    }
    return TKIOComponent::eventFilter(Watched, Event);
}

void TKIOStringComponent::RightPress(QMouseEvent* Event) {
    setFocus(Qt::MouseFocusReason);
    if (Connected || IsInputConnected()) return;
    const QPoint pos = Event->position().toPoint();
    HitTest(pos.x(), pos.y());
    const Qt::KeyboardModifiers keys = Event->modifiers();
    if ((keys & Qt::AltModifier) && OnAltClick) {
        OnAltClick(HitSlice + SliceOffset);
        return;
    }
    if (HitSlice < 0) return;
    if (IsSecret()) {
        EditSecret();
    } else if (HasFlag(sfDirectory) || (keys & Qt::ShiftModifier)) {
        ChooseFolder();
    } else if (HasFlag(sfFileName | 0x1000) || (keys & Qt::ControlModifier)) {
        ChooseFiles();
    } else if (HasFlag(sfLineBreaks)) {
        OpenMultilineWindow(Event->globalPosition().toPoint());
    } else {
        EditInPlace();
    }
}

void TKIOStringComponent::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::RightButton) {
        RightPress(Event);
    } else if (Event->button() == Qt::LeftButton) {
        PassLeftPress(Event);
    }
}

void TKIOStringComponent::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::RightButton) {
        TKIOComponent::mouseReleaseEvent(Event);
    } else if (IsInPlaceEditor) {
        PostToParent(QEvent::MouseButtonRelease, Event->position().toPoint(), Qt::RightButton, Event->buttons(),
                     Event->modifiers());
    }
}

void TKIOStringComponent::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton || Connected) return;
    const QPoint pos = Event->position().toPoint();
    HitTest(pos.x(), pos.y());
    EditInPlace();
}

void TKIOStringComponent::wheelEvent(QWheelEvent* Event) { WheelSliceOffset(Event); }

void TKIOStringComponent::dragEnterEvent(QDragEnterEvent* Event) {
    if (!Connected && parentWidget() && Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

void TKIOStringComponent::dropEvent(QDropEvent* Event) {
    QStringList files;
    for (const QUrl& url : Event->mimeData()->urls()) {
        if (url.isLocalFile()) files << url.toLocalFile();
    }
    DropFiles(Event->position().toPoint(), files);
    Event->acceptProposedAction();
}

void TKIOStringComponent::DropFiles(const QPoint& Pos, const QStringList& Files) {
    if (Connected || !parentWidget() || Files.isEmpty()) return;
    std::vector<std::string> names;
    for (const QString& file : Files) names.push_back(QStringToSlice(QDir::toNativeSeparators(file)));
    HitTest(Pos.x(), Pos.y());
    SetValues(names);
}

QString TKIOStringComponent::ShownText(std::int32_t I) const {
    // What a cell can show of it: a slice of megabytes is not copied and
    // converted whole at every paint.
    std::string text(I >= 0 && I < static_cast<std::int32_t>(Texts.size())
                         ? ShownBytes(Texts[static_cast<std::size_t>(I)])
                         : std::string_view(EmptySliceText));
    if (IsSecret()) return text.empty() ? QString() : QString::fromLatin1(KSecretMask);
    if (ShowCharacters) {
        text = EscapeControlChars(text);
    } else if (CharacterEncoding == cmstANSI) {
        std::erase(text, '\0');
    }
    return ShownPart(SliceToQString(text));
}

void TKIOStringComponent::PaintSlice(std::int32_t I) {
    GetCellRect(I);
    const QRect cell = CellRect;
    QPainter& canvas = *Canvas;
    if (!FullRepaint) canvas.fillRect(cell, GetBackgroundColor());
    canvas.setPen(TextColor);
    const int right = cell.left() + cell.width();
    int textLeft = cell.left() + 3;
    if (ShowSliceIndex) textLeft += PaintSliceIndex(cell, I);
    const QRect area(QPoint(textLeft, cell.top()), QPoint(right - 2 - 1, cell.bottom()));
    // A secret's flag shares its bit with a path kind; the mask is no path.
    const std::uint32_t flags = HasFlag(StringPathKinds) && !IsSecret() ? (ctPathEllipsis | ctWordBreak)
                                                                        : (ctEndEllipsis | ctWordBreak | ctExpandTabs);
    DrawCellText(canvas, area, ShownText(I), flags);
    if (ShowGrid) FrameCell(cell, LineColor);
}

}  // namespace zarn
