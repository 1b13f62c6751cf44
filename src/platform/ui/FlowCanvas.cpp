#include "platform/ui/FlowCanvas.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSvgGenerator>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "platform/ui/ImageFiles.h"
#include "platform/ui/LongLines.h"
#include "platform/ui/ProgramFonts.h"
#include "platform/ui/QtText.h"
#include "utils/ScreenInfo.h"

namespace zarn {

namespace {

// Pixels a link may be missed by and still be hit.
constexpr double KLinkTolerancePx = 3;
constexpr int KHandleSizePx = 6;
// Captions smaller than this many pixels are not drawn.
constexpr int KMinTextPixels = 5;

}  // namespace

KFlowCanvas::KFlowCanvas(QWidget* Parent) : QAbstractScrollArea(Parent) {
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
    UpdateScrollBars();
}

KFlowCanvas::~KFlowCanvas() = default;

float KFlowCanvas::HitTolerance() const { return static_cast<float>(KLinkTolerancePx * TwipsPerPixel * 100 / FModel.xZoom); }

void KFlowCanvas::SetScroll(float X, float Y) {
    if (X == FModel.xScroll && Y == FModel.yScroll) return;
    FModel.SetScroll(X, Y);
    UpdateScrollBars();
    viewport()->update();
    if (FEvents) FEvents->FlowViewChanged();
}

bool KFlowCanvas::SetZoom(std::int32_t X, std::int32_t Y) {
    if (!FModel.SetZoom(X, Y)) return false;
    UpdateScrollBars();
    viewport()->update();
    if (FEvents) FEvents->FlowViewChanged();
    return true;
}

void KFlowCanvas::EnsureVisible(const KFlowBox* Box) {
    if (!Box) return;
    const float right = FlowX(viewport()->width()), bottom = FlowY(viewport()->height());
    float x = FModel.xScroll, y = FModel.yScroll;
    if (Box->Left < x || Box->Left + Box->Width > right) x = Box->Left - (right - FModel.xScroll - Box->Width) / 2;
    if (Box->Top < y || Box->Top + Box->Height > bottom) y = Box->Top - (bottom - FModel.yScroll - Box->Height) / 2;
    SetScroll(x, y);
}

void KFlowCanvas::Refresh() {
    if (FModel.Generation == FPaintedGeneration) return;
    // The extent is measured once per change, however often the owner asks
    // before the next paint.
    if (FModel.Generation != FBarsGeneration) {
        FBarsGeneration = FModel.Generation;
        UpdateScrollBars();
    }
    viewport()->update();
}

// The scroll bars cover the drawing's extent and the part on screen, in
// pixels at the current zoom; their value is the scroll position.
void KFlowCanvas::UpdateScrollBars() {
    float left, top, right, bottom;
    FModel.Extent(left, top, right, bottom);
    const double sx = TwipsPerPixel * 100.0 / FModel.xZoom, sy = TwipsPerPixel * 100.0 / FModel.yZoom;
    const auto px = [](double v) { return static_cast<int>(std::clamp(std::floor(v), -1e9, 1e9)); };
    const int curX = px(FModel.xScroll / sx), curY = px(FModel.yScroll / sy);
    const int w = viewport()->width(), h = viewport()->height();
    FSyncingBars = true;
    horizontalScrollBar()->setRange(std::min(px(left / sx), curX), std::max(px(right / sx) - w, curX));
    horizontalScrollBar()->setPageStep(std::max(1, w));
    horizontalScrollBar()->setValue(curX);
    verticalScrollBar()->setRange(std::min(px(top / sy), curY), std::max(px(bottom / sy) - h, curY));
    verticalScrollBar()->setPageStep(std::max(1, h));
    verticalScrollBar()->setValue(curY);
    FSyncingBars = false;
}

void KFlowCanvas::scrollContentsBy(int, int) {
    if (FSyncingBars) return;
    const double sx = TwipsPerPixel * 100.0 / FModel.xZoom, sy = TwipsPerPixel * 100.0 / FModel.yZoom;
    FModel.SetScroll(static_cast<float>(horizontalScrollBar()->value() * sx),
                     static_cast<float>(verticalScrollBar()->value() * sy));
    viewport()->update();
    if (FEvents) {
        FEvents->FlowScroll();
        FEvents->FlowViewChanged();
    }
}

void KFlowCanvas::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    UpdateScrollBars();
}

// --- painting --------------------------------------------------------------------------

void KFlowCanvas::PaintModel(QPainter& Painter, QSize Size) {
    const KFlowModel& m = FModel;
    Painter.fillRect(QRect(QPoint(0, 0), Size), QColor(m.BackColor));
    // The flow rectangle on screen, a little larger so that lines leaving it are drawn.
    const float margin = static_cast<float>(20 * TwipsPerPixel * 100 / m.xZoom);
    const float vl = m.xScroll - margin, vt = m.yScroll - margin;
    const float vr = FlowX(Size.width()) + margin, vb = FlowY(Size.height()) + margin;
    const auto toPixel = [&](KFlowPoint p) {
        return QPointF((p.X - m.xScroll) * m.xZoom / (TwipsPerPixel * 100), (p.Y - m.yScroll) * m.yZoom / (TwipsPerPixel * 100));
    };

    // Links below the boxes. Straight segments are drawn without
    // antialiasing (thin lines, and many of them); curves with it.
    std::vector<QPointF> line;
    QPen pen;
    pen.setCosmetic(true);
    for (const auto& link : m.Links()) {
        if (link->Hidden || !link->IsDrawn() || link->Points.size() < 2) continue;
        float l = link->Points[0].X, r = l, t = link->Points[0].Y, b = t;
        for (const KFlowPoint& p : link->Points) {
            l = std::min(l, p.X);
            r = std::max(r, p.X);
            t = std::min(t, p.Y);
            b = std::max(b, p.Y);
        }
        if (r < vl || l > vr || b < vt || t > vb) continue;
        pen.setColor(QColor(link->ForeColor));
        // Width 0 is the one-pixel line of the fast path.
        pen.setWidth(link->DrawWidth <= 1 ? 0 : link->DrawWidth);
        Painter.setPen(pen);
        Painter.setBrush(Qt::NoBrush);
        const std::vector<KFlowPoint>& pts = link->Points;
        line.clear();
        if (link->LinkStyle == KLinkVHV) {
            const QPointF a = toPixel(pts.front()), z = toPixel(pts.back());
            const double midY = (a.y() + z.y()) / 2;
            line = {a, QPointF(a.x(), midY), QPointF(z.x(), midY), z};
        } else if (link->LinkStyle == KLinkBezier && pts.size() > 2) {
            // A smooth curve through the bend points: each segment bends
            // towards the next point's midpoints.
            QPainterPath path(toPixel(pts.front()));
            for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
                const QPointF c = toPixel(pts[i]);
                const QPointF next = i + 2 < pts.size() ? (c + toPixel(pts[i + 1])) / 2 : toPixel(pts[i + 1]);
                path.quadTo(c, next);
            }
            Painter.setRenderHint(QPainter::Antialiasing, true);
            Painter.drawPath(path);
            Painter.setRenderHint(QPainter::Antialiasing, false);
        } else {
            for (const KFlowPoint& p : pts) line.push_back(toPixel(p));
        }
        if (!line.empty()) Painter.drawPolyline(line.data(), static_cast<int>(line.size()));
        if (link->Selected && m.DisplayHandles) {
            Painter.setPen(QColor(0, 0, 0));
            Painter.setBrush(QColor(255, 255, 255));
            for (const KFlowPoint& p : pts) {
                const QPointF c = toPixel(p);
                Painter.drawRect(QRectF(c.x() - KHandleSizePx / 2.0, c.y() - KHandleSizePx / 2.0, KHandleSizePx, KHandleSizePx));
            }
        }
    }

    // Boxes in their order: pins lie above the nodes they belong to.
    QFont font;
    std::string fontName;
    std::int32_t fontSize = -1;
    for (const auto& box : m.Boxes()) {
        if (box->Hidden) continue;
        if (box->Left > vr || box->Left + box->Width < vl || box->Top > vb || box->Top + box->Height < vt) continue;
        const QPointF tl = toPixel({box->Left, box->Top});
        const QPointF br = toPixel({box->Left + box->Width, box->Top + box->Height});
        const QRect r(QPoint(static_cast<int>(std::lround(tl.x())), static_cast<int>(std::lround(tl.y()))),
                      QPoint(static_cast<int>(std::lround(br.x())) - 1, static_cast<int>(std::lround(br.y())) - 1));
        if (!box->Transparent && !box->Picture.isNull()) {
            if (r.size() == box->Picture.size()) {
                Painter.drawImage(r.topLeft(), box->Picture);
            } else if (r.width() <= 2 || r.height() <= 2) {
                // A speck: its middle colour.
                Painter.fillRect(r, QColor(box->Picture.pixel(box->Picture.width() / 2, box->Picture.height() / 2)));
            } else {
                // Scaled once per size and picture, not on every paint.
                if (box->ScaledFrom != box->Picture.cacheKey() || box->ScaledPicture.size() != r.size()) {
                    box->ScaledPicture = box->Picture.scaled(r.size());
                    box->ScaledFrom = box->Picture.cacheKey();
                }
                Painter.drawImage(r.topLeft(), box->ScaledPicture);
            }
        }
        if (box->OutlineStyle != KOutlineNone) {
            Painter.setPen(QColor(0, 0, 0));
            Painter.setBrush(Qt::NoBrush);
            Painter.drawRect(r);
        }
        if (!box->Text.empty()) {
            // Point sizes at 96 dpi, following the zoom; text too small to
            // read is left out.
            const int pixels = static_cast<int>(std::lround(box->FontSize * 96.0 / 72.0 * m.yZoom / 100.0));
            if (pixels < KMinTextPixels) continue;
            if (box->FontName != fontName || box->FontSize != fontSize) {
                fontName = box->FontName;
                fontSize = box->FontSize;
                font = ProgramFont(AnsiToQString(fontName));
                font.setStyleHint(QFont::SansSerif);
                font.setPixelSize(pixels);
                Painter.setFont(font);
            }
            Painter.setPen(QColor(0, 0, 0));
            // A caption of megabytes (a node's descriptive name, a comment)
            // shows its start: the whole was shaped at every paint.
            Painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             ShownPart(AnsiToQString(ShownBytes(box->Text))));
        }
    }

    float l, t, r, b;
    if (m.RubberBand(l, t, r, b)) {
        QPen pen(QColor(0, 0, 0));
        pen.setStyle(Qt::DotLine);
        Painter.setPen(pen);
        Painter.setBrush(Qt::NoBrush);
        Painter.drawRect(QRectF(toPixel({l, t}), toPixel({r, b})));
    }
}

void KFlowCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    PaintModel(painter, viewport()->size());
    FPaintedGeneration = FModel.Generation;
}

QImage KFlowCanvas::Picture(QSize Size) {
    QImage image(Size, QImage::Format_RGB32);
    QPainter painter(&image);
    PaintModel(painter, Size);
    return image;
}

bool KFlowCanvas::SavePicture(const std::string& FileName) {
    const QString name = AnsiToQString(FileName);
    const QString ext = QFileInfo(name).suffix().toLower();
    const QSize size = viewport()->size();
    // Drawn in memory, then the file replaced whole (a full disk keeps the old one).
    if (ext == "svg") {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        QPainter painter;
        if (!painter.begin(&svg)) return false;
        PaintModel(painter, size);
        if (!painter.end()) return false;
        return WriteBytesReplacing(bytes, FileName);
    }
    const QByteArray format = ext.toLatin1();
    return !format.isEmpty() && SaveImageReplacing(Picture(size), FileName, format.constData());
}

// --- input ------------------------------------------------------------------------------

void KFlowCanvas::mousePressEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    if (FEvents) FEvents->FlowMouseDown(Event->button(), Event->modifiers(), p.x(), p.y());
    FModel.MouseDown(Event->button(), Event->modifiers(), FlowX(p.x()), FlowY(p.y()), HitTolerance());
    viewport()->update();
}

void KFlowCanvas::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    const float x = FlowX(p.x()), y = FlowY(p.y());
    FModel.MouseMove(x, y);
    if (!FModel.IsDragging()) FModel.Point(x, y, HitTolerance());
    Refresh();
    if (FEvents) FEvents->FlowMouseMove(Event->buttons(), Event->modifiers(), p.x(), p.y());
}

void KFlowCanvas::mouseReleaseEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    FModel.MouseUp(Event->button(), FlowX(p.x()), FlowY(p.y()));
    FModel.Point(FlowX(p.x()), FlowY(p.y()), HitTolerance());
    Refresh();
    if (FEvents) FEvents->FlowMouseUp(Event->button(), Event->modifiers(), p.x(), p.y());
}

bool KFlowCanvas::viewportEvent(QEvent* Event) {
    if (Event->type() == QEvent::Leave && FEvents) FEvents->FlowMouseLeave();
    return QAbstractScrollArea::viewportEvent(Event);
}

void KFlowCanvas::mouseDoubleClickEvent(QMouseEvent* Event) {
    // The press of a double click is a press too.
    mousePressEvent(Event);
    if (FEvents) FEvents->FlowDblClick();
}

void KFlowCanvas::keyPressEvent(QKeyEvent* Event) {
    bool handled = false;
    if (FEvents) FEvents->FlowKeyDown(Event->key(), Event->modifiers(), handled);
    if (!handled) QAbstractScrollArea::keyPressEvent(Event);
}

void KFlowCanvas::wheelEvent(QWheelEvent* Event) {
    if (FEvents) {
        FEvents->FlowWheel(Event->angleDelta().y() != 0 ? Event->angleDelta().y() : Event->angleDelta().x(),
                           Event->modifiers());
        Event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(Event);
}

void KFlowCanvas::focusInEvent(QFocusEvent* Event) {
    QAbstractScrollArea::focusInEvent(Event);
    if (FEvents) FEvents->FlowGotFocus();
}

}  // namespace zarn
