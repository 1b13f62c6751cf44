#include "editor/inplace/FloatingListBox.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>

#include "editor/inplace/IOComponent.h"
#include "platform/ui/PopupOwner.h"
#include "platform/ui/ProgramFonts.h"

namespace zarn {

std::function<QRect(const QPoint&)> TKFloatingListBox::MonitorRectAt = [](const QPoint& P) {
    QScreen* screen = QGuiApplication::screenAt(P);
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
};

namespace {
const QColor SelectionColor(0xE1, 0xE1, 0xE1);
const QString OperatorStarts = QStringLiteral("+-/\\*<>=");
}  // namespace

TKFloatingListBox::TKFloatingListBox(QWidget* Owner)
    : QWidget(Owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setWindowTitle(QStringLiteral("zarn: FloatingListBox"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(ProgramFont(QStringLiteral("Small Fonts"), 7));
    setMouseTracking(true);
    ScrollBar = new QScrollBar(Qt::Vertical, this);
    ScrollBar->hide();
    resize(100, ItemHeight);
    QObject::connect(ScrollBar, &QScrollBar::valueChanged, this, [this](int Value) {
        if (Value != FTopIndex) SetTopIndex(Value);
    });
    hide();
}

TKFloatingListBox::~TKFloatingListBox() { UnbindPopup(this); }

void TKFloatingListBox::SetItemList(const QStringList& List) {
    Items = List;
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& item : Items) widest = std::max(widest, metrics.horizontalAdvance(item));
    const int room = MaxHeight > 0 ? MaxHeight : height();
    const int bar = Items.size() * ItemHeight > room ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    resize(widest + 10 + bar, height());
    SetTopIndex(FTopIndex);
    update();
}

void TKFloatingListBox::PopupAt(const QPoint& P) {
    // The height the items need (at most MaxHeight) decides where the list
    // fits: it always lies wholly inside the monitor, shortened to whole rows
    // when the monitor is lower than the list.
    const QRect r = MonitorRectAt(P);
    const int rightEdge = r.left() + r.width();
    const int bottomEdge = r.top() + r.height();
    int newHeight = static_cast<int>(Items.size()) * ItemHeight;
    if (MaxHeight > 0) newHeight = std::min(newHeight, MaxHeight);
    if (newHeight > r.height()) newHeight = (r.height() / ItemHeight) * ItemHeight;
    int left = std::min(P.x(), rightEdge - width() - 2);
    left = std::max(left, r.left());
    int top = std::min(P.y(), bottomEdge - newHeight);
    top = std::max(top, r.top());
    setGeometry(left, top, width(), newHeight);
    SetTopIndex(HoverIndex);
    show();
    raise();
}

void TKFloatingListBox::PopupFor(QWidget* Owner, const QPoint& ScreenPoint, bool ForgetChoice) {
    PopupAt(ScreenPoint);
    BindPopup(this, Owner, [this, ForgetChoice] {
        if (ForgetChoice) OnChoose = nullptr;
        hide();
    });
}

void TKFloatingListBox::SetTopIndex(int I) {
    const int last = std::max(0, static_cast<int>(Items.size()) - VisibleRows());
    FTopIndex = std::clamp(I, 0, last);
    UpdateScrollBar();
    update();
}

void TKFloatingListBox::UpdateScrollBar() {
    const bool shown = ScrollBarShown();
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    ScrollBar->setGeometry(width() - extent, 0, extent, height());
    ScrollBar->setRange(0, std::max(0, static_cast<int>(Items.size()) - VisibleRows()));
    ScrollBar->setPageStep(std::max(1, VisibleRows()));
    ScrollBar->setValue(FTopIndex);
    ScrollBar->setVisible(shown);
}

int TKFloatingListBox::ItemAt(const QPoint& Pos) const {
    if (Pos.x() < 0 || Pos.y() < 0 || Pos.x() >= width() || Pos.y() >= height()) return -1;
    const int index = FTopIndex + Pos.y() / ItemHeight;
    return index < Items.size() ? index : -1;
}

int TKFloatingListBox::SelectionUnderMouse() const { return ItemAt(mapFromGlobal(QCursor::pos())); }

void TKFloatingListBox::SelectText(const QString& Text) {
    int low = 0;
    int high = static_cast<int>(Items.size()) - 1;
    int found = -1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int c = QString::compare(Items[middle], Text, Qt::CaseInsensitive);
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (c == 0) found = middle;
        }
    }
    SelectIndex(found >= 0 ? found : low);
}

void TKFloatingListBox::SelectIndex(int I) {
    Selection = I;
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    if (mouse.y() < 0) {
        SetTopIndex(Selection);
    } else {
        const int under = FTopIndex + std::max(0, mouse.y()) / ItemHeight;
        SetTopIndex(Selection + FTopIndex - under);
    }
    update();
}

void TKFloatingListBox::SelectNext() {
    SetSelection(std::min(Selection + 1, static_cast<int>(Items.size()) - 1));
}

void TKFloatingListBox::SelectPrevious() { SetSelection(std::max(Selection - 1, 0)); }

void TKFloatingListBox::SetSelection(int I) {
    Selection = I;
    update();
}

QString TKFloatingListBox::GetSelectedText() const {
    if (Selection >= 0 && Selection < Items.size()) return Items[Selection];
    if (HoverIndex >= 0 && HoverIndex < Items.size()) return Items[HoverIndex];
    return QString();
}

void TKFloatingListBox::ChooseSelected() {
    if (OnChoose) OnChoose(GetSelectedText());
}

void TKFloatingListBox::ChooseItemAtMouse() {
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    if (rect().contains(mouse)) HoverIndex = ItemAt(mouse);
    if (OnChoose && HoverIndex >= 0 && HoverIndex < Items.size()) OnChoose(Items[HoverIndex]);
    update();
}

void TKFloatingListBox::ScrollUp() {
    SetTopIndex(FTopIndex - 1);
    Selection = SelectionUnderMouse();
    update();
}

void TKFloatingListBox::ScrollDown() {
    SetTopIndex(FTopIndex + 1);
    Selection = SelectionUnderMouse();
    update();
}

void TKFloatingListBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool bar = ScrollBarShown();
    const int listWidth = bar ? width() - ScrollBar->width() : width();
    painter.fillRect(rect(), clSilver);
    const QFont small = font();
    const QFont verdana = ProgramFont(QStringLiteral("Verdana"), small.pointSize());
    for (int row = 0; row * ItemHeight < height(); ++row) {
        const int index = FTopIndex + row;
        if (index >= Items.size()) break;
        const QRect r(0, row * ItemHeight, listWidth, ItemHeight);
        const QColor back = index == HoverIndex ? clGray : index == Selection ? SelectionColor : clSilver;
        painter.fillRect(r, back);
        const QRect clip(QPoint(r.left() + 1, std::max(r.top(), 1)),
                         QPoint(r.right() - 1, std::min(r.bottom(), height() - 1)));
        painter.save();
        painter.setClipRect(clip);
        painter.setPen(clBlack);
        const QString& text = Items[index];
        int x = r.left() + 4;
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        if (!text.isEmpty() && OperatorStarts.contains(text[0])) {
            const qsizetype blank = text.indexOf(QLatin1Char(' '));
            const QString head = blank < 0 ? text : text.left(blank);
            painter.setFont(verdana);
            painter.drawText(QRect(x, r.top(), r.width(), r.height()), flags, head);
            x += QFontMetrics(verdana).horizontalAdvance(head);
            painter.setFont(small);
            painter.drawText(QRect(x, r.top(), r.width(), r.height()), flags, text.mid(head.size()));
        } else {
            painter.setFont(small);
            painter.drawText(QRect(x, r.top(), r.width(), r.height()), flags, text);
        }
        painter.restore();
    }
    // A one-pixel frame: light on the left and top, dark on the right and bottom.
    if (!bar) {
        painter.setPen(clWhite);
        painter.drawLine(0, 0, width() - 1, 0);
        painter.drawLine(0, 0, 0, height() - 1);
        painter.setPen(clGray);
        painter.drawLine(width() - 1, 0, width() - 1, height() - 1);
    }
    painter.setPen(clGray);
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
}

void TKFloatingListBox::mousePressEvent(QMouseEvent*) {
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) grabMouse();
}

void TKFloatingListBox::mouseReleaseEvent(QMouseEvent*) {
    if (QWidget::mouseGrabber() == this) releaseMouse();
    ChooseItemAtMouse();
}

void TKFloatingListBox::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint global = Event->globalPosition().toPoint();
    if (global == FLastMovePos) return;
    FLastMovePos = global;
    Selection = ItemAt(Event->position().toPoint());
    update();
}

void TKFloatingListBox::leaveEvent(QEvent*) {
    Selection = -1;
    update();
}

void TKFloatingListBox::hideEvent(QHideEvent* Event) {
    QWidget::hideEvent(Event);
    if (QWidget::mouseGrabber() == this) releaseMouse();
    UnbindPopup(this);
}

void TKFloatingListBox::wheelEvent(QWheelEvent* Event) {
    if (Event->angleDelta().y() <= 0) {
        ScrollDown();
    } else {
        ScrollUp();
    }
}

void TKFloatingListBox::resizeEvent(QResizeEvent*) { UpdateScrollBar(); }

namespace {
TKFloatingListBox* GNameList = nullptr;
}  // namespace

TKFloatingListBox* GFloatingListBox() {
    if (!GNameList) GNameList = new TKFloatingListBox(nullptr);
    return GNameList;
}

void FreeFloatingListBox() {
    delete GNameList;
    GNameList = nullptr;
}

}  // namespace zarn
