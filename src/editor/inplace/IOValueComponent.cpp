#include "editor/inplace/IOValueComponent.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/input/GlobalInput.h"
#include "core/runtime/MainLoop.h"
#include "core/types/ValueSubType.h"
#include "utils/ColorUtils.h"
#include "utils/MathUtils.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

double ClampValue(double Value, double Minimum, double Maximum) {
    if (Value < Minimum) Value = Minimum;
    if (Value > Maximum) Value = Maximum;
    return Value;
}

// Fraction Part / Whole of a range, 0 when the range has no width.
double RangeFraction(double Part, double Whole) {
    if (!(Whole != 0) || !std::isfinite(Whole)) return 0;
    return Part / Whole;
}

int DesktopHeight() {
    if (IKGlobalInputSource* source = GetGlobalInputSource()) return source->VirtualDesktop().Height;
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->virtualGeometry().height();
    return 0;
}

QColor GreyLevel(double Level) {
    const double l = std::clamp(std::isfinite(Level) ? Level : 1.0, 0.0, 1.0);
    return QColor::fromRgbF(static_cast<float>(l), static_cast<float>(l), static_cast<float>(l));
}

}  // namespace

bool TKBooleanBuffer::Pop() {
    if (FItems.empty()) return false;
    const bool value = FItems.front();
    FItems.pop_front();
    return value;
}

TKIOValueComponent::TKIOValueComponent(bool AInFlowUnits, TKNode* ANode, QWidget* Parent)
    : TKIOComponent(AInFlowUnits, ANode, Parent) {
    SetSubType(nullptr);
    SetConnected(false);
    ResetRange();
    TextEdit = CreateTextEdit();
    SetSliceCount(1);
}

TKIOValueComponent::~TKIOValueComponent() {
    OnChangeX = nullptr;
    OnChangeY = nullptr;
    UnsubscribeClicks();
    if (FCursorHidden) QGuiApplication::restoreOverrideCursor();
    if (FDragging) {
        if (TKGlobalMouse* mouse = EditorGlobalMouse()) {
            mouse->EditorDrag = 0;
            mouse->InPlaceDrag = 0;
        }
    }
}

void TKIOValueComponent::UnsubscribeClicks() {
    if (ClickHandlerSubscribed && GMainloop) {
        GMainloop->OnTick.Unsubscribe(KMethod::Of<&TKIOValueComponent::PopClick>(this));
    }
    ClickHandlerSubscribed = 0;
}

void TKIOValueComponent::SetSubType(TKSubType* ASubType) {
    SubType = dynamic_cast<TKValueSubType*>(ASubType);
    if (!SubType) return;
    UpdateRange();
    StepSize = SubType->StepSize;
    Cyclic = (SubType->Flags & vfCyclic) ? 1 : 0;
}

void TKIOValueComponent::SetMinimum(double Value) {
    UserMinimum = Value;
    UpdateRange();
}

void TKIOValueComponent::SetMaximum(double Value) {
    UserMaximum = Value;
    UpdateRange();
}

void TKIOValueComponent::ResetRange() {
    UserMinimum = -1.7e308;
    UserMaximum = 1.7e308;
}

void TKIOValueComponent::UpdateRange() {
    if (!SubType) return;
    Minimum = std::max(SubType->Minimum, UserMinimum);
    Maximum = std::min(SubType->Maximum, UserMaximum);
    RangeWidth = std::fabs(Maximum - Minimum);
}

void TKIOValueComponent::ResetSliceFlags() {
    TKIOComponent::ResetSliceFlags();
    Values.resize(static_cast<std::size_t>(VisibleCount));
}

void TKIOValueComponent::PrepareRedraw() {
    TKIOComponent::PrepareRedraw();
    if (ShowConnections || SliderAlignment == saNone) FullRepaint = 1;
}

void TKIOValueComponent::SetSliceField(std::int32_t I, double TKValuePair::*Field, double Value) {
    if (HitSlice < 0) {
        HitSlice = 0;
        return;
    }
    if (I < 0 || I >= static_cast<std::int32_t>(Values.size())) return;
    double& stored = Values[static_cast<std::size_t>(I)].*Field;
    if (stored != Value) {
        MarkDirty(I);
        stored = Value;
    }
}

void TKIOValueComponent::SetSliceX(std::int32_t I, double X) { SetSliceField(I, &TKValuePair::X, X); }

void TKIOValueComponent::SetSliceY(std::int32_t I, double Y) { SetSliceField(I, &TKValuePair::Y, Y); }

double TKIOValueComponent::GetSliceX(std::int32_t I) const {
    return I >= 0 && I < static_cast<std::int32_t>(Values.size()) ? Values[static_cast<std::size_t>(I)].X : 0;
}

double TKIOValueComponent::GetSliceY(std::int32_t I) const {
    return I >= 0 && I < static_cast<std::int32_t>(Values.size()) ? Values[static_cast<std::size_t>(I)].Y : 0;
}

static QString ValueText(const TKValueSubType* SubType, double Value) {
    // 1.23456789012346E29 in fixed notation is 35 characters, of which a
    // box showed the last ten ("00000.0000"): past the digits a double
    // holds, the value shows as the patch file stores it.
    if (std::isfinite(Value) && std::fabs(Value) >= 1e15 && (!SubType || !SubType->IsInteger()) &&
        std::fabs(Value) != MaxFloatValue)
        return AnsiToQString(Format("%g", Value) + (SubType ? SubType->UnitName : std::string()));
    return AnsiToQString(SubType ? SubType->ValueToText(Value) : Format("%.4f", Value));
}

QString TKIOValueComponent::GetSliceXText(std::int32_t I) const {
    if (I == -1) return AnsiToQString(EmptySliceText);
    return ValueText(SubType, GetSliceX(I));
}

QString TKIOValueComponent::GetSliceYText(std::int32_t I) const {
    if (I == -1) return AnsiToQString(EmptySliceText);
    return ValueText(SubType, GetSliceY(I));
}

void TKIOValueComponent::SetSliderStyle(TKSliderStyle Style) {
    SliderStyle = Style;
    SetSliceOffset(0);
    switch (Style) {
        case ssNumberBox:
        case ssVSlider: {
            const bool slider = Style == ssVSlider;
            ShowValue = 1;
            ShowSlider = slider;
            ShowGrid = slider;
            ShowConnections = 0;
            ShowSliceIndex = 0;
            StickySlider = 1;
            SliderAlignment = saGrid;
            SliderConstraints = scX;
            SliderBehavior = slider ? sbSlider : sbEndless;
            break;
        }
        case ssToggle:
        case ssBang:
            ShowValue = Style == ssBang;
            ShowSlider = 1;
            ShowGrid = 0;
            ShowConnections = 0;
            ShowSliceIndex = 0;
            SliderBehavior = Style == ssBang ? sbBang : sbToggle;
            break;
        case ssHSlider:
            break;
    }
}

// --- geometry ----------------------------------------------------------------

int TKIOValueComponent::XToPixel(std::int32_t I) const {
    const int w = SliderAlignment == saGrid ? CellWidth : width();
    return RoundHalfUp(RangeFraction(GetSliceX(I) - Minimum, RangeWidth) * w);
}

int TKIOValueComponent::YToPixel(std::int32_t I) const {
    const int h = SliderAlignment == saGrid ? CellHeight : height();
    return h - RoundHalfUp(RangeFraction(GetSliceY(I) - Minimum, RangeWidth) * h);
}

double TKIOValueComponent::PixelToValueX(int X) const {
    const int w = std::max(1, SliderAlignment == saGrid ? CellWidth : width());
    return Minimum + RangeWidth * (static_cast<double>(X % w) / w);
}

double TKIOValueComponent::PixelToValueY(int Y) const {
    const int h = std::max(1, SliderAlignment == saGrid ? CellHeight : height());
    return Minimum + RangeWidth * (static_cast<double>(h - Y % h) / h);
}

void TKIOValueComponent::HitTest(int X, int Y) {
    if (SliderAlignment == saGrid) {
        HitSlice = CellAt(QPoint(X, Y), VisibleCount);
        return;
    }
    const std::int32_t n = std::min(VisibleCount, Rows * Columns);
    const double w = std::max(1, width());
    const double h = std::max(1, height());
    double best = 2147483647.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double dy = std::fabs(RangeFraction(GetSliceY(i) - Minimum, RangeWidth) - (h - Y) / h);
        const double dx = std::fabs(RangeFraction(GetSliceX(i) - Minimum, RangeWidth) - X / w);
        double distance = 0;
        switch (SliderConstraints) {
            case scX: distance = dy; break;
            case scY: distance = dx; break;
            case scNone: distance = std::hypot(dx, dy); break;
        }
        if (distance < best) {
            best = distance;
            HitSlice = i;
        }
    }
}

// --- changes -----------------------------------------------------------------

void TKIOValueComponent::ChangeSliceX(double X) {
    SetSliceX(HitSlice, SliderConstraints == scX ? (Minimum + Maximum) / 2 : X);
    if (SliderBehavior == sbToggle || SliderBehavior == sbBang) X = X <= Minimum + RangeWidth / 2 ? Minimum : Maximum;
    if (OnChangeX) OnChangeX(HitSlice < 0 ? 0 : HitSlice + SliceOffset, X);
}

void TKIOValueComponent::ChangeSliceY(double Y) {
    if (SliderBehavior == sbToggle || SliderBehavior == sbBang) Y = Y <= Minimum + RangeWidth / 2 ? Minimum : Maximum;
    SetSliceY(HitSlice, SliderConstraints == scY ? (Minimum + Maximum) / 2 : Y);
    if (!OnChangeY) return;
    if (IsSliceDirty(HitSlice)) {
        OnChangeY(HitSlice + SliceOffset, Y);
    } else {
        OnChangeY(-1, 0);
    }
}

void TKIOValueComponent::PopClick(void*, const TKVariant&) {
    const double v = Clicks.Pop() ? Maximum : Minimum;
    ChangeSliceX(v);
    ChangeSliceY(v);
    if (Clicks.IsEmpty()) UnsubscribeClicks();
}

// --- mouse -------------------------------------------------------------------

void TKIOValueComponent::RightPress(QMouseEvent* Event) {
    setFocus(Qt::MouseFocusReason);
    if (Connected || IsInputConnected()) return;
    const QPoint pos = Event->position().toPoint();
    HitTest(pos.x(), pos.y());
    PressCursorPos = Event->globalPosition().toPoint();
    LastDragY = PressCursorPos.y();
    if ((Event->modifiers() & Qt::AltModifier) && OnAltClick) {
        OnAltClick(HitSlice + SliceOffset);
        return;
    }
    if (HitSlice < 0) return;
    TKGlobalMouse* mouse = EditorGlobalMouse();
    if (SliderBehavior == sbEndless) {
        if (!FCursorHidden) QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        FCursorHidden = true;
        WrapCountY = mouse ? mouse->WrapCountY : 0;
    } else if (SliderBehavior == sbBang) {
        Clicks.Push(true);
        Clicks.Push(false);
        if (!ClickHandlerSubscribed && GMainloop) {
            GMainloop->OnTick.Subscribe(ZK_METHOD(this, TKIOValueComponent, PopClick));
            ClickHandlerSubscribed = 1;
        }
    }
    if (!Empty && AllowMouseOffset) {
        MouseOffsetX = GetSliceX(HitSlice) - PixelToValueX(pos.x());
        MouseOffsetY = GetSliceY(HitSlice) - PixelToValueY(pos.y());
    } else {
        MouseOffsetX = 0;
        MouseOffsetY = 0;
    }
    GrabEditorMouse(this);
    FDragging = true;
    if (mouse) {
        mouse->EditorDrag = 1;
        mouse->InPlaceDrag = IsInPlaceEditor;
    }
}

void TKIOValueComponent::RightRelease(QMouseEvent*) {
    if (Connected || IsInputConnected()) return;
    SetEditorCursorPos(PressCursorPos);
    if (SliderBehavior == sbToggle && HitSlice >= 0) {
        const double v = GetSliceY(HitSlice) != Minimum ? Minimum : Maximum;
        ChangeSliceX(v);
        ChangeSliceY(v);
    }
    EndDrag();
}

void TKIOValueComponent::EndDrag() {
    ReleaseEditorMouse(this);
    FDragging = false;
    if (TKGlobalMouse* mouse = EditorGlobalMouse()) {
        mouse->EditorDrag = 0;
        mouse->InPlaceDrag = 0;
    }
    if (FCursorHidden) QGuiApplication::restoreOverrideCursor();
    FCursorHidden = false;
    if (IsInPlaceEditor) PostToParentAt(QEvent::MouseButtonRelease, QPoint(0, 0), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
}

void TKIOValueComponent::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::RightButton) {
        RightPress(Event);
    } else if (Event->button() == Qt::LeftButton) {
        TKGlobalMouse* mouse = EditorGlobalMouse();
        if ((mouse && mouse->EditorDrag) || FDragging) {
            EndDrag();
            return;
        }
        PassLeftPress(Event);
    }
}

void TKIOValueComponent::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::RightButton) {
        RightPress(Event);
    } else if (Event->button() == Qt::LeftButton && !Connected) {
        EditInPlace(Event->position().toPoint());
    }
}

void TKIOValueComponent::mouseMoveEvent(QMouseEvent* Event) {
    TKIOComponent::mouseMoveEvent(Event);
    if (Connected || IsInputConnected() || MoveHandled) return;
    MoveHandled = 1;
    if (!(Event->buttons() & Qt::RightButton)) return;
    const QPoint pos = Event->position().toPoint();
    if (!StickySlider) {
        HitTest(std::clamp(pos.x(), 0, CellWidth * Columns), std::clamp(pos.y(), 0, CellHeight * Rows));
        if (HitSlice < 0) return;
    }
    if (HitSlice < 0) return;
    const Qt::KeyboardModifiers keys = Event->modifiers();
    switch (SliderBehavior) {
        case sbEndless: {
            double step = StepSize;
            const double factor = (keys & Qt::AltModifier) ? 10.0 : 0.1;
            if (keys & Qt::ShiftModifier) step *= factor;
            if (keys & Qt::ControlModifier) step *= factor;
            int y = Event->globalPosition().toPoint().y();
            if (TKGlobalMouse* mouse = EditorGlobalMouse()) {
                if (mouse->WrapCountY > WrapCountY) {
                    LastDragY = 1;
                    y = 1;
                } else if (mouse->WrapCountY < WrapCountY) {
                    y = DesktopHeight() - 2;
                    LastDragY = y;
                }
                WrapCountY = mouse->WrapCountY;
            }
            const int d = LastDragY - y;
            if (std::abs(d) < 5) return;
            double value = GetSliceY(HitSlice) + (d / 5) * step;
            value = Cyclic ? Wrap(value, Minimum, Maximum) : ClampValue(value, Minimum, Maximum);
            LastDragY = y;
            ChangeSliceY(value);
            break;
        }
        case sbSlider: {
            double fx = 0;
            double fy = 0;
            if (SliderAlignment == saGrid) {
                GetCellRect(HitSlice);
                fx = static_cast<double>(pos.x() - CellRect.left()) / std::max(1, CellWidth);
                fy = 1.0 - static_cast<double>(pos.y() - CellRect.top()) / std::max(1, CellHeight);
            } else {
                fx = static_cast<double>(pos.x()) / std::max(1, width());
                fy = static_cast<double>(height() - pos.y()) / std::max(1, height());
            }
            double x = fx * RangeWidth + MouseOffsetX + Minimum;
            double y = fy * RangeWidth + MouseOffsetY + Minimum;
            const std::int32_t last = static_cast<std::int32_t>(Values.size()) - 1;
            // Neighbour alignments keep the slices sorted along one axis.
            auto between = [&](double v, bool alongX) {
                auto at = [&](std::int32_t k) { return alongX ? GetSliceX(k) : GetSliceY(k); };
                if (HitSlice == 0) {
                    if (last > 0) v = std::min(v, at(1));
                } else if (HitSlice == last) {
                    v = std::max(v, at(HitSlice - 1));
                } else {
                    v = std::max(v, at(HitSlice - 1));
                    v = std::min(v, at(HitSlice + 1));
                }
                return v;
            };
            if (SliderAlignment == saNeighbourX) x = between(x, true);
            if (SliderAlignment == saNeighbourY) y = between(y, false);
            ChangeSliceX(ClampValue(x, Minimum, Maximum));
            ChangeSliceY(ClampValue(y, Minimum, Maximum));
            break;
        }
        case sbToggle:
        case sbBang:
            break;
    }
}

void TKIOValueComponent::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::RightButton) {
        RightRelease(Event);
    } else {
        TKIOComponent::mouseReleaseEvent(Event);
    }
}

void TKIOValueComponent::wheelEvent(QWheelEvent* Event) { WheelSliceOffset(Event); }

// --- typing ------------------------------------------------------------------

void TKIOValueComponent::EditInPlace(const QPoint& Pos) {
    HitTest(Pos.x(), Pos.y());
    if (HitSlice >= 0) {
        GetCellRect(HitSlice);
        TextEdit->setGeometry(CellRect.left() + 3, CellRect.top(), CellWidth - 3, CellHeight);
    } else {
        TextEdit->setGeometry(3, 0, width() - 3, height());
    }
    TextEdit->setFont(Font);
    TextEdit->setText(GetSliceYText(HitSlice));
    TextEdit->selectAll();
    TextEdit->show();
    TextEdit->setFocus(Qt::OtherFocusReason);
    PaintingEnabled = 0;
}

void TKIOValueComponent::CommitEdit() {
    if (TextEdit->isVisible()) CommitText();
}

void TKIOValueComponent::CommitText(bool Apply) {
    if (TextEdit->isHidden()) return;
    TextEdit->hide();
    setFocus(Qt::OtherFocusReason);
    PaintingEnabled = 1;
    FullRepaint = 1;
    if (Apply && !IsInputConnected()) {
        std::string text = QStringToAnsi(TextEdit->text());
        std::replace(text.begin(), text.end(), ',', '.');
        double value = 0;
        if (TryStrToFloat(text, value)) ChangeSliceY(value);
    }
    if (OnTextDone) OnTextDone();
}

bool TKIOValueComponent::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == TextEdit && TextEditEvent(Event, [](TKIOComponent* Self, bool Apply) {
            static_cast<TKIOValueComponent*>(Self)->CommitText(Apply);
        })) {
        return true;
    }
    return TKIOComponent::eventFilter(Watched, Event);
}

// --- painting ----------------------------------------------------------------

void TKIOValueComponent::PaintSlice(std::int32_t I) {
    GetCellRect(I);
    const QRect cell = CellRect;
    QPainter& canvas = *Canvas;
    if (ShowBackground) {
        QColor color;
        const double levelX = RangeFraction(XToPixel(I), CellWidth);
        const double levelY = RangeFraction(YToPixel(I), CellHeight);
        switch (SliderConstraints) {
            case scX: color = GreyLevel(levelY); break;
            case scY: color = GreyLevel(levelX); break;
            case scNone: {
                double r = 0, g = 0, b = 0;
                HSLToRGB(0.2, std::min(levelX, 1.0), std::min(levelY, 1.0), r, g, b);
                color = QColor::fromRgbF(static_cast<float>(std::clamp(r, 0.0, 1.0)),
                                         static_cast<float>(std::clamp(g, 0.0, 1.0)),
                                         static_cast<float>(std::clamp(b, 0.0, 1.0)));
                break;
            }
        }
        canvas.fillRect(cell, color);
    } else if (!FullRepaint) {
        canvas.fillRect(cell, BackColor);
    }
    canvas.setPen(TextColor);
    if (ShowSliceIndex) PaintSliceIndex(cell, I);
    if (ShowValue) {
        QString last;
        switch (SliderConstraints) {
            case scX: last = GetSliceYText(I); break;
            case scY: last = GetSliceXText(I); break;
            case scNone:
                DrawCellText(canvas, QRect(QPoint(cell.left() + 2, cell.top()), QPoint(cell.right() - 2, cell.bottom() - LineHeight)),
                             GetSliceXText(I), ctRight | ctBottom | ctSingleLine);
                last = GetSliceYText(I);
                break;
        }
        QRect area(QPoint(cell.left() + 2, cell.top()), QPoint(cell.right() - 2, cell.bottom()));
        if (SubType && SubType->IsInteger() && !SubType->IsBoolean() && AlignDecimals) {
            const int decimals = QFontMetrics(canvas.font()).horizontalAdvance(QStringLiteral(".0000"));
            area = QRect(QPoint(cell.left(), cell.top()), QPoint(cell.right() - decimals - 2, cell.bottom()));
        }
        DrawCellText(canvas, area, last, ctRight | ctBottom | ctSingleLine);
    }
    if (ShowGrid) FrameCell(cell, LineColor);
    if (ShowSlider) PaintSlider(I);
    if (ShowConnections) PaintConnections(I);
}

void TKIOValueComponent::PaintSlider(std::int32_t I) {
    QPainter& canvas = *Canvas;
    const QRect cell = CellRect;
    canvas.setPen(LineColor);
    if (SliderBehavior == sbToggle || SliderBehavior == sbBang) {
        const int l = cell.left() + CellWidth / 4;
        const int t = cell.top() + CellHeight / 4;
        const int r = cell.left() + CellWidth - CellWidth / 4;
        const int b = cell.top() + CellHeight - CellHeight / 4;
        const QRect square(l, t, r - l, b - t);
        if (GetSliceY(I) == Maximum) {
            canvas.fillRect(square, LineColor);
        } else {
            FrameCell(square, LineColor);
        }
        return;
    }
    const bool grid = SliderAlignment == saGrid;
    const int left = grid ? cell.left() : 0;
    const int top = grid ? cell.top() : 0;
    const int right = grid ? cell.left() + cell.width() : width();
    const int bottom = grid ? cell.top() + cell.height() : height();
    QRect handle;
    switch (SliderConstraints) {
        case scX: handle = QRect(left, top + YToPixel(I) - 2, right - left, 4); break;
        case scY: handle = QRect(left + XToPixel(I) - 2, top, 4, bottom - top); break;
        case scNone: handle = QRect(left + XToPixel(I) - 2, top + YToPixel(I) - 2, 4, 4); break;
    }
    canvas.fillRect(handle, LineColor);
}

void TKIOValueComponent::PaintConnections(std::int32_t I) {
    QPainter& canvas = *Canvas;
    canvas.setPen(clBlack);
    if (SliderAlignment == saGrid) {
        const QRect cell = CellRect;
        const QPoint own(cell.left() + XToPixel(I), cell.top() + YToPixel(I));
        const QPoint previous =
            I > 0 ? QPoint(cell.left() - CellWidth + XToPixel(I - 1), cell.top() + YToPixel(I - 1)) : own;
        const QPoint next = I + 1 < VisibleCount
                                ? QPoint(cell.left() + CellWidth + XToPixel(I + 1), cell.top() + YToPixel(I + 1))
                                : own;
        const QPoint points[3] = {previous, own, next};
        canvas.drawPolyline(points, 3);
        return;
    }
    const std::int32_t n = std::min(VisibleCount, Rows * Columns);
    if (I + 1 < n) canvas.drawLine(XToPixel(I), YToPixel(I), XToPixel(I + 1), YToPixel(I + 1));
}

}  // namespace zarn
