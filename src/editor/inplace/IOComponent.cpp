#include "editor/inplace/IOComponent.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleHints>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>

#include "core/input/GlobalInput.h"
#include "core/node/Globals.h"
#include "core/node/Node.h"
#include "core/patch/Patch.h"
#include "core/pins/Pin.h"
#include "platform/ui/LongLines.h"
#include "platform/ui/PopupOwner.h"
#include "platform/ui/ProgramFonts.h"
#include "utils/ScreenInfo.h"

namespace zarn {

namespace {
// An IO box is at most this many pixels wide and high, whatever the zoom (its
// back buffer is as big as the box).
constexpr std::int64_t KMaxBoxPixels = 4096;
}  // namespace

QFont DefaultEditorFont() {
    return ProgramFont(QString::fromLatin1(DefaultFontName.data(), static_cast<qsizetype>(DefaultFontName.size())),
                       DefaultFontSize);
}

IKInPlaceCanvas* FindInPlaceCanvas(QWidget* Widget) {
    if (!Widget) return nullptr;
    if (auto* canvas = dynamic_cast<IKInPlaceCanvas*>(Widget)) return canvas;
    return dynamic_cast<IKInPlaceCanvas*>(Widget->parentWidget());
}

TKGlobalMouse* EditorGlobalMouse() { return GGlobals ? GGlobals->GlobalMouse : nullptr; }

static bool PlatformGrabsMouse() { return QGuiApplication::platformName() != QLatin1String("offscreen"); }

void GrabEditorMouse(QWidget* Editor) {
    if (Editor->isVisible() && PlatformGrabsMouse()) Editor->grabMouse();
}

void ReleaseEditorMouse(QWidget* Editor) {
    if (QWidget::mouseGrabber() == Editor) Editor->releaseMouse();
}

QPointF EditorCyclePosition(const QPoint& Global) {
    TKGlobalMouse* mouse = EditorGlobalMouse();
    if (mouse && mouse->HookCount > 0 && !mouse->HookUnavailable) return QPointF(mouse->CycleX, mouse->CycleY);
    QRect desktop;
    if (IKGlobalInputSource* source = GetGlobalInputSource()) {
        const TKVirtualDesktop d = source->VirtualDesktop();
        desktop = QRect(d.Left, d.Top, d.Width, d.Height);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        desktop = screen->virtualGeometry();
    }
    const double w = std::max(2, desktop.width()) - 1;
    const double h = std::max(2, desktop.height()) - 1;
    return QPointF(2.0 * (Global.x() - desktop.left()) / w - 1.0, 1.0 - 2.0 * (Global.y() - desktop.top()) / h);
}

void SetEditorCursorPos(const QPoint& Pos) {
    if (IKGlobalInputSource* source = GetGlobalInputSource()) {
        source->SetCursorPos(Pos.x(), Pos.y());
    } else {
        QCursor::setPos(Pos);
    }
}

// --- TKUserNameControl -------------------------------------------------------

TKUserNameControl::TKUserNameControl(TKIOComponent* AEditor)
    : QWidget(AEditor->parentWidget()), Editor(AEditor) {
    setEnabled(false);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(DefaultEditorFont());
    hide();
}

void TKUserNameControl::SetText(const QString& AText) {
    Text = AText;
    const QFontMetrics metrics(font());
    TextRect = QRect(2, 0, metrics.horizontalAdvance(Text), metrics.height());
    if (Text.isEmpty()) {
        hide();
        return;
    }
    Repaint();
    if (parentWidget()) {
        show();
        raise();
    }
}

void TKUserNameControl::Repaint() {
    setGeometry(Editor->x(), Editor->y() + Editor->height() + 2, TextRect.right() + 1 + 2, TextRect.bottom() + 1);
    update();
}

void TKUserNameControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x3D, 0x3D, 0x3D));
    painter.setPen(clWhite);
    painter.drawText(TextRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Text);
}

// --- TKIOComponent -----------------------------------------------------------

TKIOComponent::TKIOComponent(bool AInFlowUnits, TKNode* ANode, QWidget* Parent)
    : QWidget(Parent), InFlowUnits(AInFlowUnits ? 1 : 0), Node(ANode) {
    hide();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    SetFont(DefaultEditorFont().family(), DefaultFontSize);
    BackBuffer = QImage(1, 1, QImage::Format_RGB32);
}

TKIOComponent::~TKIOComponent() {
    delete UserNameLabel;
    UserNameLabel = nullptr;
}

void TKIOComponent::SetComponentMode(TKComponentMode Mode) {
    ComponentMode = Mode;
    switch (Mode) {
        case cmInABox:
            UpdateBounds();
            // Without a parent it would be a window of its own: it shows with
            // its next parent.
            if (parentWidget()) {
                show();
            } else {
                FWasShownBeforeDetach = true;
            }
            break;
        case cmHidden:
        case cmInAWindow:
            SetParent(nullptr);
            break;
        case cmFullScreen:
            break;
    }
}

void TKIOComponent::UpdateBounds() {
    if (InFlowUnits) {
        BoxBounds.Width = std::max(BoxBounds.Width, 20 * TwipsPerPixelInt);
        BoxBounds.Height = std::max(BoxBounds.Height, 13 * TwipsPerPixelInt);
        IKInPlaceCanvas* canvas = FindInPlaceCanvas(parentWidget());
        if (ComponentMode == cmInABox && canvas) {
            // An IO box covers its box at every zoom, its text scaled with it;
            // the shared pin editors keep their size, to stay readable.
            const int zoom = Node ? std::clamp(canvas->FlowZoomPercent(), 1, 100000) : 100;
            const auto pixels = [zoom](std::int32_t Twips) {
                const std::int64_t scaled = static_cast<std::int64_t>(Twips) * zoom / (TwipsPerPixelInt * 100);
                return static_cast<int>(std::min<std::int64_t>(scaled, KMaxBoxPixels));
            };
            setGeometry(canvas->FlowToPixelX(BoxBounds.Left), canvas->FlowToPixelY(BoxBounds.Top) + 2,
                        std::max(1, pixels(BoxBounds.Width)), std::max(1, pixels(BoxBounds.Height) - 4));
            ApplyFontZoom(zoom);
        }
    } else {
        setGeometry(BoxBounds.Left, BoxBounds.Top, BoxBounds.Width, BoxBounds.Height);
    }
    if (BackBuffer.size() != size()) BackBuffer = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    FullRepaint = 1;
    RecalcCellSize();
    if (UserNameLabel) UserNameLabel->Repaint();
}

void TKIOComponent::RecalcCellSize() {
    CellWidth = width() / std::max(1, Columns);
    CellHeight = height() / std::max(1, Rows);
}

void TKIOComponent::SetSliceCount(std::int32_t Count) { ApplyVisibleCount(std::min(Count, Rows * Columns)); }

void TKIOComponent::ApplyVisibleCount(std::int32_t Visible) {
    const std::int32_t visible = std::max(0, Visible);
    if (visible == VisibleCount) return;
    RecalcCellSize();
    VisibleCount = visible;
    FullRepaint = 1;
    ResetSliceFlags();
}

void TKIOComponent::SetConnected(bool Value) {
    Connected = Value ? 1 : 0;
    if (Value) {
        BackColor = clGray;
        LineColor = clSilver;
        TextColor = clWhite;
    } else {
        BackColor = clSilver;
        LineColor = clGray;
        TextColor = clBlack;
    }
}

void TKIOComponent::SetColumns(std::int32_t Count) {
    Columns = std::max(1, Count);
    RecalcCellSize();
}

void TKIOComponent::SetRows(std::int32_t Count) {
    Rows = std::max(1, Count);
    RecalcCellSize();
}

void TKIOComponent::SetPages(std::int32_t Count) {
    Pages = std::max(1, Count);
    RecalcCellSize();
}

std::int32_t TKIOComponent::GetCapacity() const { return Rows * Columns * Pages; }

void TKIOComponent::ResetSliceFlags() { SliceDirty.assign(static_cast<std::size_t>(VisibleCount), 1); }

void TKIOComponent::PrepareRedraw() {
    if (VisibleCount < Rows * Columns) FullRepaint = 1;
}

void TKIOComponent::SetBoxBounds(const TKBounds& Bounds) {
    BoxBounds = Bounds;
    UpdateBounds();
}

void TKIOComponent::SetSliceOffset(std::int32_t I) {
    SliceOffset = std::max(0, I);
    FullRepaint = 1;
}

void TKIOComponent::SetEmpty(bool B) {
    if ((B ? 1 : 0) == Empty) return;
    Empty = B ? 1 : 0;
    FullRepaint = 1;
}

void TKIOComponent::SetTransparent(bool B) {
    Transparent = B ? 1 : 0;
    FullRepaint = 1;
}

void TKIOComponent::SetUserName(const std::string& Name) {
    UserName = Name;
    if (Name.empty()) {
        delete UserNameLabel;
        UserNameLabel = nullptr;
        return;
    }
    if (!UserNameLabel) UserNameLabel = new TKUserNameControl(this);
    UserNameLabel->SetText(AnsiToQString(Name));
    ScaleUserNameFont();
}

void TKIOComponent::SetFont(const QString& FontName, int Size) {
    FFontName = FontName;
    FFontSize = Size;
    const int zoom = FFontZoom;
    FFontZoom = 0;
    ApplyFontZoom(zoom);
}

void TKIOComponent::ApplyFontZoom(int Zoom) {
    if (Zoom == FFontZoom) return;
    FFontZoom = Zoom;
    Font = ProgramFont(FFontName, FFontSize);
    if (Zoom != 100) Font.setPointSizeF(std::max(0.5, FFontSize * Zoom / 100.0));
    QWidget::setFont(Font);
    LineHeight = QFontMetrics(Font).boundingRect(QStringLiteral("?g")).height();
    ScaleUserNameFont();
    FullRepaint = 1;
}

void TKIOComponent::ScaleUserNameFont() {
    if (!UserNameLabel) return;
    QFont font = DefaultEditorFont();
    if (FFontZoom != 100) font.setPointSizeF(std::max(0.5, DefaultFontSize * FFontZoom / 100.0));
    if (font == UserNameLabel->font()) return;
    UserNameLabel->setFont(font);
    UserNameLabel->SetText(UserNameLabel->Text);
}

void TKIOComponent::GetCellRect(std::int32_t I) {
    if (Empty) {
        CellRect = QRect(0, 0, CellWidth * Columns, CellHeight * Rows);
        return;
    }
    const std::int32_t columns = std::max(1, Columns);
    const int left = (I % columns) * CellWidth;
    const int top = (I / columns) * CellHeight;
    const int right = std::min(width(), left + CellWidth + 1);
    const int bottom = std::min(height(), top + CellHeight + 1);
    CellRect = QRect(left, top, right - left, bottom - top);
}

bool TKIOComponent::IsInputConnected() const {
    if (!Node) return false;
    IKIOBox* box = QueryAs<IKIOBox>(Node);
    TKPin* input = box ? box->GetIOInputPin() : nullptr;
    return input && input->IsConnected();
}

void TKIOComponent::SetParent(QWidget* Parent) {
    const bool shown = ComponentMode == cmInABox && !isHidden();
    const bool wanted = shown || (ComponentMode == cmInABox && FWasShownBeforeDetach);
    if (Parent != parentWidget()) {
        QWidget::setParent(Parent);
        if (UserNameLabel) {
            UserNameLabel->setParent(Parent);
            if (Parent && !UserNameLabel->Text.isEmpty()) UserNameLabel->show();
        }
    }
    FWasShownBeforeDetach = wanted;
    if (Parent) {
        UpdateBounds();
        if (wanted) show();
    }
}

void TKIOComponent::Redraw() {
    MoveHandled = 0;
    if (!PaintingEnabled || !isVisible()) return;
    PrepareRedraw();
    const QRect changed = PaintBuffer();
    if (!changed.isEmpty()) update(changed);
    FullRepaint = 0;
}

QRect TKIOComponent::PaintBuffer() {
    LastPaintedCells = 0;
    if (BackBuffer.size() != size()) {
        BackBuffer = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
        FullRepaint = 1;
    }
    QPainter painter(&BackBuffer);
    painter.setFont(Font);
    Canvas = &painter;
    QRect changed;
    if (FullRepaint) {
        painter.fillRect(BackBuffer.rect(), GetBackgroundColor());
        if (UserNameLabel) UserNameLabel->Repaint();
        changed = BackBuffer.rect();
    }
    if (!Empty) {
        for (std::int32_t i = 0; i < VisibleCount; ++i) {
            if (!FullRepaint && !IsSliceDirty(i)) continue;
            painter.save();
            PaintSlice(i);
            painter.restore();
            ++LastPaintedCells;
            SliceDirty[static_cast<std::size_t>(i)] = 0;
            GetCellRect(i);
            changed |= CellRect;
        }
    } else if (FullRepaint) {
        PaintEmptyMark();
    }
    Canvas = nullptr;
    return changed;
}

void TKIOComponent::PaintEmptyMark() {
    GetCellRect(0);
    Canvas->setPen(TextColor);
    DrawCellText(*Canvas, CellRect, QString(QChar(0xD8)), ctRight | ctBottom | ctSingleLine);
}

void TKIOComponent::FrameCell(const QRect& R, const QColor& Color) {
    if (R.width() <= 0 || R.height() <= 0) return;
    Canvas->setPen(Color);
    Canvas->setBrush(Qt::NoBrush);
    Canvas->drawRect(R.adjusted(0, 0, -1, -1));
}

int TKIOComponent::PaintSliceIndex(const QRect& R, std::int32_t I) {
    const QString text = QString::number(SliceOffset + I) + QStringLiteral("| ");
    return DrawCellText(*Canvas, QRect(R.left() + 3, R.top(), R.width() - 3, R.height()), text,
                        ctBottom | ctSingleLine);
}

std::int32_t TKIOComponent::CellAt(const QPoint& P, std::int32_t Limit) const {
    const int cw = std::max(1, CellWidth);
    const int ch = std::max(1, CellHeight);
    const std::int32_t cell = ((P.y() - 1) / ch) * Columns + (P.x() - 1) / cw;
    return std::min(cell, Limit - 1);
}

void TKIOComponent::PostToParent(QEvent::Type Type, const QPoint& Pos, Qt::MouseButton Button,
                                 Qt::MouseButtons Buttons, Qt::KeyboardModifiers Modifiers) {
    PostToParentAt(Type, Pos + geometry().topLeft(), Button, Buttons, Modifiers);
}

void TKIOComponent::PostToParentAt(QEvent::Type Type, const QPoint& ParentPos, Qt::MouseButton Button,
                                   Qt::MouseButtons Buttons, Qt::KeyboardModifiers Modifiers) {
    QWidget* parent = parentWidget();
    if (!parent) return;
    const QPoint at = ParentPos;
    QCoreApplication::postEvent(parent, new QMouseEvent(Type, QPointF(at), QPointF(at), QPointF(parent->mapToGlobal(at)),
                                                        Button, Buttons, Modifiers));
}

QLineEdit* TKIOComponent::CreateTextEdit() {
    auto* edit = new QLineEdit(this);
    edit->setFrame(false);
    edit->setStyleSheet(QStringLiteral("background: white; color: black"));
    edit->hide();
    edit->installEventFilter(this);
    return edit;
}

bool TKIOComponent::eventFilter(QObject* Watched, QEvent* Event) {
    auto* edit = qobject_cast<QWidget*>(Watched);
    if (edit && edit->parentWidget() == this) {
        if (Event->type() == QEvent::Show)
            BindPopup(edit, this, nullptr, false, [this] { CommitEdit(); });
        else if (Event->type() == QEvent::Hide && edit->isHidden())
            UnbindPopup(edit);
    }
    return QWidget::eventFilter(Watched, Event);
}

bool TKIOComponent::TextEditEvent(QEvent* Event, void (*Commit)(TKIOComponent*, bool)) {
    if (Event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(Event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            // Escape closes the field as the user expects: left open, the
            // field took the next double click for a word of its own.
            Commit(this, key != Qt::Key_Escape);
            if (parentWidget()) parentWidget()->setFocus(Qt::OtherFocusReason);
            return true;
        }
    } else if (Event->type() == QEvent::FocusOut) {
        Commit(this, true);
    }
    return false;
}

void TKIOComponent::PassLeftPress(QMouseEvent* Event) {
    // Qt makes no double-click of two presses here: the press passed on to
    // the parent counts as the pointer's last press, so a double-click on an
    // IO box or an inspector row never opened its typing. The editor tells
    // its double-clicks itself, by the system's time and distance.
    const QStyleHints* hints = QGuiApplication::styleHints();
    const QPoint at = Event->globalPosition().toPoint();
    FDoubleClickDone = false;
    if (FLastLeftPress.isValid() && FLastLeftPress.elapsed() <= hints->mouseDoubleClickInterval() &&
        (at - FLastLeftAt).manhattanLength() <= hints->mouseDoubleClickDistance()) {
        FLastLeftPress.invalidate();
        FDoubleClickDone = true;
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, Event->position(), Event->globalPosition(), Qt::LeftButton,
                                Event->buttons(), Event->modifiers());
        mouseDoubleClickEvent(&doubleClick);
        return;
    }
    FLastLeftPress.start();
    FLastLeftAt = at;
    setFocus(Qt::MouseFocusReason);
    raise();
    PostToParent(QEvent::MouseButtonPress, Event->position().toPoint(), Qt::LeftButton, Event->buttons(),
                 Event->modifiers());
}

void TKIOComponent::WheelSliceOffset(QWheelEvent* Event) {
    if (InFlowUnits) return;
    const int delta = Event->angleDelta().y();
    SetSliceOffset(delta <= 0 ? SliceOffset + 1 : SliceOffset - 1);
}

void TKIOComponent::paintEvent(QPaintEvent* Event) {
    if (BackBuffer.size() != size() || FNeedsFullPaint) {
        FNeedsFullPaint = false;
        FullRepaint = 1;
        if (PaintingEnabled) {
            PrepareRedraw();
            PaintBuffer();
            FullRepaint = 0;
        }
    }
    QPainter painter(this);
    painter.drawImage(Event->rect(), BackBuffer, Event->rect());
}

void TKIOComponent::mouseMoveEvent(QMouseEvent* Event) {
    PostToParent(QEvent::MouseMove, Event->position().toPoint(), Qt::NoButton, Event->buttons(), Event->modifiers());
}

void TKIOComponent::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) {
        PostToParent(QEvent::MouseButtonRelease, Event->position().toPoint(), Qt::LeftButton, Event->buttons(),
                     Event->modifiers());
    }
}

void TKIOComponent::enterEvent(QEnterEvent*) { setCursor(Qt::ArrowCursor); }

bool TKIOComponent::event(QEvent* Event) {
    // Qt's own double-click after a second press that was one here already.
    if (Event->type() == QEvent::MouseButtonDblClick && FDoubleClickDone &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        FDoubleClickDone = false;
        return true;
    }
    return QWidget::event(Event);
}

void TKIOComponent::resizeEvent(QResizeEvent*) {
    RecalcCellSize();
    FNeedsFullPaint = true;
}

void TKIOComponent::moveEvent(QMoveEvent*) {
    if (UserNameLabel) UserNameLabel->Repaint();
}

void TKIOComponent::showEvent(QShowEvent*) { FNeedsFullPaint = true; }

// --- cell texts --------------------------------------------------------------

QString PathEllipsis(const QString& Path, const QFontMetrics& Metrics, int Width) {
    if (Metrics.horizontalAdvance(Path) <= Width) return Path;
    const QString dots = QStringLiteral("...");
    qsizetype split = -1;
    for (qsizetype i = Path.size() - 1; i >= 0; --i) {
        if (Path[i] == QLatin1Char('/') || Path[i] == QLatin1Char('\\')) {
            split = i;
            break;
        }
    }
    const QString tail = split >= 0 ? Path.mid(split) : Path;
    const QString head = split >= 0 ? Path.left(split) : QString();
    if (Metrics.horizontalAdvance(dots + tail) > Width) {
        return Metrics.elidedText(dots + tail, Qt::ElideRight, Width);
    }
    // The longest start of the head that fits with the dots and the tail,
    // found by halving (one character at a time, a long path cost the
    // square of its length).
    qsizetype fits = 0, fails = head.size();
    while (fails - fits > 1) {
        const qsizetype middle = fits + (fails - fits) / 2;
        if (Metrics.horizontalAdvance(head.left(middle) + dots + tail) > Width)
            fails = middle;
        else
            fits = middle;
    }
    return head.left(fits) + dots + tail;
}

int DrawCellText(QPainter& Painter, const QRect& R, const QString& WholeText, std::uint32_t Flags) {
    // No cell shows more than the start of a long text (a megabyte was
    // measured and shaped whole at every paint).
    const QString Text = ShownPart(WholeText);
    const QFontMetrics metrics(Painter.font());
    const Qt::Alignment horizontal = (Flags & ctRight) ? Qt::AlignRight : Qt::AlignLeft;
    const bool singleLine = (Flags & (ctSingleLine | ctPathEllipsis)) || !(Flags & ctWordBreak);
    if (R.width() <= 0 || R.height() <= 0) return 0;
    Painter.save();
    Painter.setClipRect(R, Qt::IntersectClip);
    int used = 0;
    if (singleLine) {
        QString text = Text;
        text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (Flags & ctPathEllipsis) {
            text = PathEllipsis(text, metrics, R.width());
        } else if (Flags & ctEndEllipsis) {
            text = metrics.elidedText(text, Qt::ElideRight, R.width());
        }
        const Qt::Alignment vertical = (Flags & ctBottom) ? Qt::AlignBottom : Qt::AlignTop;
        int qtFlags = static_cast<int>(horizontal | vertical) | Qt::TextSingleLine;
        if (Flags & ctExpandTabs) qtFlags |= Qt::TextExpandTabs;
        Painter.drawText(R, qtFlags, text);
        used = metrics.horizontalAdvance(text);
    } else {
        QString text = Text;
        text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
        text.replace(QLatin1Char('\n'), QChar::LineSeparator).replace(QLatin1Char('\r'), QChar::LineSeparator);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setAlignment(horizontal);
        if (Flags & ctExpandTabs) option.setTabStopDistance(12.0 * metrics.averageCharWidth());
        QTextLayout layout(text, Painter.font());
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        std::vector<QTextLine> lines;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(R.width());
            if (!lines.empty() && y + line.height() > R.height()) break;
            line.setPosition(QPointF(0, y));
            y += line.height();
            lines.push_back(line);
        }
        layout.endLayout();
        const bool cut = !lines.empty() &&
                         lines.back().textStart() + lines.back().textLength() < static_cast<int>(text.size());
        qreal top = R.top();
        if (lines.size() == 1 && !cut && (Flags & ctBottom)) top = R.bottom() + 1 - y;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const bool last = k + 1 == lines.size();
            if (last && cut && (Flags & ctEndEllipsis)) {
                const QString rest = text.mid(lines[k].textStart()).replace(QChar::LineSeparator, QLatin1Char(' '));
                const QString elided = metrics.elidedText(rest, Qt::ElideRight, R.width());
                Painter.drawText(QRect(R.left(), static_cast<int>(top + lines[k].y()), R.width(),
                                       static_cast<int>(lines[k].height())),
                                 static_cast<int>(horizontal | Qt::AlignTop) | Qt::TextSingleLine, elided);
            } else {
                lines[k].draw(&Painter, QPointF(R.left(), top));
            }
            used = std::max(used, static_cast<int>(lines[k].naturalTextWidth()));
        }
    }
    Painter.restore();
    return used;
}

}  // namespace zarn
