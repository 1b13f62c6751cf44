#include "editor/inplace/IOColorComponent.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/input/GlobalInput.h"
#include "core/types/ColorSubType.h"
#include "utils/Format.h"
#include "utils/MathUtils.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

QColor ScreenColor(double R, double G, double B) {
    auto byte = [](double V) { return std::clamp(std::isnan(V) ? 0.0 : V, 0.0, 1.0); };
    return QColor::fromRgbF(static_cast<float>(byte(R)), static_cast<float>(byte(G)), static_cast<float>(byte(B)));
}

double Luminance(const QColor& Color) {
    return ColorRefLuminance(RGBToColorRef(Color.redF(), Color.greenF(), Color.blueF()));
}

}  // namespace

TKIOColorComponent::TKIOColorComponent(bool AInFlowUnits, TKNode* ANode, QWidget* Parent)
    : TKIOComponent(AInFlowUnits, ANode, Parent) {
    SetSubType(nullptr);
    SetConnected(false);
    TextEdit = CreateTextEdit();
    ShowValue = 1;
    HitCell = -1;
    ChooserStyle = csHSVAField;
    CellsPerSlice = 1;
    EditInHSV = 1;
    SetColumns(1);
    SetSliceCount(1);
    HitCell = 0;
}

TKIOColorComponent::~TKIOColorComponent() {
    OnChange = nullptr;
    if (FDragging) EndDrag();
}

void TKIOColorComponent::SetSubType(TKSubType* ASubType) { SubType = dynamic_cast<TKColorSubType*>(ASubType); }

void TKIOColorComponent::SetChooserStyle(TKColorChooserStyle Style) {
    if (Style == ChooserStyle) return;
    const std::int32_t n = Columns / CellsPerSlice;
    ChooserStyle = Style;
    CellsPerSlice = Style == csHSVAField ? 1 : 5;
    EditInHSV = Style != csRGBASlider;
    SetColumns(n);
    FullRepaint = 1;
}

void TKIOColorComponent::SetColumns(std::int32_t N) {
    Columns = std::max(1, N * CellsPerSlice);
    RecalcCellSize();
}

void TKIOColorComponent::SetSliceCount(std::int32_t Count) {
    ApplyVisibleCount(std::min(Count, (Columns / CellsPerSlice) * Rows));
}

std::int32_t TKIOColorComponent::GetCapacity() const { return (Columns / CellsPerSlice) * Rows * Pages; }

void TKIOColorComponent::ResetSliceFlags() {
    TKIOComponent::ResetSliceFlags();
    Colors.resize(static_cast<std::size_t>(VisibleCount));
}

void TKIOColorComponent::PrepareRedraw() {
    if (VisibleCount < (Columns / CellsPerSlice) * Rows) FullRepaint = 1;
}

TKColorRecord TKIOColorComponent::ColorToRecord(const TKColor& Color) const {
    TKColorRecord rec;
    rec.A = Color.A;
    if (EditInHSV) {
        RGBToHSVClamped(Color.R, Color.G, Color.B, rec.C1, rec.C2, rec.C3);
    } else {
        rec.C1 = Color.R;
        rec.C2 = Color.G;
        rec.C3 = Color.B;
    }
    return rec;
}

TKColor TKIOColorComponent::RecordToColor(const TKColorRecord& Rec) const {
    TKColor color;
    color.A = Rec.A;
    if (EditInHSV) {
        HSVToRGBClamped(Rec.C1, Rec.C2, Rec.C3, color.R, color.G, color.B);
    } else {
        color.R = Rec.C1;
        color.G = Rec.C2;
        color.B = Rec.C3;
    }
    return color;
}

void TKIOColorComponent::SetSliceColor(std::int32_t I, const TKColor& Color) { SetSliceRecord(I, ColorToRecord(Color)); }

void TKIOColorComponent::SetSliceRecord(std::int32_t I, const TKColorRecord& Rec) {
    if (I < 0 || I >= static_cast<std::int32_t>(Colors.size())) return;
    TKColorRecord& stored = Colors[static_cast<std::size_t>(I)];
    if (EditInHSV) {
        auto store = [&](double& Field, double Value, bool Allowed) {
            if (Allowed && Field != Value) {
                Field = Value;
                MarkDirty(I);
            }
        };
        store(stored.C1, Rec.C1, Rec.C2 != 0 && Rec.C3 != 0);
        store(stored.C2, Rec.C2, Rec.C3 != 0);
        store(stored.C3, Rec.C3, true);
        store(stored.A, Rec.A, true);
    } else if (stored.A != Rec.A || stored.C1 != Rec.C1 || stored.C2 != Rec.C2 || stored.C3 != Rec.C3) {
        stored = Rec;
        MarkDirty(I);
    }
}

void TKIOColorComponent::HitTest(int X, int Y) { HitCell = CellAt(QPoint(X, Y), VisibleCount * CellsPerSlice); }

void TKIOColorComponent::ApplyRecord(const TKColorRecord& Rec) {
    const std::int32_t s = HitCell / CellsPerSlice;
    SetSliceRecord(s, Rec);
    if (IsSliceDirty(s) && OnChange) OnChange(RecordToColor(Rec), s + SliceOffset);
}

double& TKIOColorComponent::Channel(TKColorRecord& Rec, std::int32_t Cell) const {
    switch ((Cell % 5) % 4) {
        case 1: return Rec.C1;
        case 2: return Rec.C2;
        case 3: return Rec.C3;
        default: return Rec.A;
    }
}

// --- mouse -------------------------------------------------------------------

void TKIOColorComponent::RightPress(QMouseEvent* Event) {
    setFocus(Qt::MouseFocusReason);
    if (Connected || IsInputConnected()) return;
    const QPoint pos = Event->position().toPoint();
    HitTest(pos.x(), pos.y());
    const QPointF cycle = EditorCyclePosition(Event->globalPosition().toPoint());
    LastMouseX = cycle.x();
    LastMouseY = cycle.y();
    PressCursorPos = Event->globalPosition().toPoint();
    if ((Event->modifiers() & Qt::AltModifier) && OnAltClick) {
        OnAltClick(HitCell + SliceOffset);
        return;
    }
    if (HitCell < 0) return;
    if (!FDragging) QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    FDragging = true;
    GrabEditorMouse(this);
    if (TKGlobalMouse* mouse = EditorGlobalMouse()) {
        mouse->EditorDrag = 1;
        mouse->InPlaceDrag = IsInPlaceEditor;
    }
}

void TKIOColorComponent::EndDrag() {
    SetEditorCursorPos(PressCursorPos);
    if (FDragging) QGuiApplication::restoreOverrideCursor();
    FDragging = false;
    ReleaseEditorMouse(this);
    if (TKGlobalMouse* mouse = EditorGlobalMouse()) {
        mouse->EditorDrag = 0;
        mouse->InPlaceDrag = 0;
    }
}

void TKIOColorComponent::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::RightButton) {
        RightPress(Event);
    } else if (Event->button() == Qt::LeftButton) {
        PassLeftPress(Event);
    }
}

void TKIOColorComponent::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::RightButton) {
        TKIOComponent::mouseReleaseEvent(Event);
        return;
    }
    if (Connected || IsInputConnected() || HitCell < 0) return;
    EndDrag();
}

void TKIOColorComponent::mouseMoveEvent(QMouseEvent* Event) {
    TKIOComponent::mouseMoveEvent(Event);
    if (Connected || IsInputConnected() || !(Event->buttons() & Qt::RightButton) || MoveHandled) return;
    MoveHandled = 1;
    const QPointF cycle = EditorCyclePosition(Event->globalPosition().toPoint());
    const double dX = cycle.x() - LastMouseX;
    const double dY = cycle.y() - LastMouseY;
    LastMouseX = cycle.x();
    LastMouseY = cycle.y();
    if (HitCell < 0) return;
    const std::int32_t slice = HitCell / CellsPerSlice;
    if (slice >= static_cast<std::int32_t>(Colors.size())) return;
    TKColorRecord rec = Colors[static_cast<std::size_t>(slice)];
    if (ChooserStyle == csHSVAField) {
        const Qt::KeyboardModifiers keys = Event->modifiers();
        if (keys & Qt::ControlModifier) {
            rec.C2 += dY;
        } else if (keys & Qt::ShiftModifier) {
            rec.A += dY;
        } else {
            rec.C1 += dX;
            rec.C3 += dY;
        }
        rec.C2 = Clamp(rec.C2, 0, 1);
        rec.C3 = Clamp(rec.C3, 0, 1);
        rec.A = Clamp(rec.A, 0, 1);
    } else {
        double& channel = Channel(rec, HitCell);
        channel += dY;
        const bool hue = ChooserStyle == csHSVASlider && HitCell % 5 == 1;
        if (!hue) channel = Clamp(channel, 0, 1);
    }
    ApplyRecord(rec);
}

void TKIOColorComponent::wheelEvent(QWheelEvent* Event) { WheelSliceOffset(Event); }

// --- typing ------------------------------------------------------------------

void TKIOColorComponent::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::RightButton) {
        RightPress(Event);
        return;
    }
    if (Event->button() != Qt::LeftButton || Connected || IsInputConnected() || ChooserStyle == csHSVAField) return;
    const QPoint pos = Event->position().toPoint();
    HitTest(pos.x(), pos.y());
    if (HitCell < 0 || HitCell % 5 == 0) return;
    const int column = HitCell % std::max(1, Columns);
    const int row = HitCell / std::max(1, Columns);
    TextEdit->setGeometry(column * CellWidth + 3, row * CellHeight, CellWidth - 3, CellHeight);
    TextEdit->setFont(Font);
    TextEdit->setText(FormatChannel(Colors[static_cast<std::size_t>(HitCell / CellsPerSlice)], HitCell, false));
    TextEdit->selectAll();
    TextEdit->show();
    TextEdit->setFocus(Qt::OtherFocusReason);
    PaintingEnabled = 0;
}

void TKIOColorComponent::CommitEdit() {
    if (TextEdit->isVisible()) CommitText();
}

void TKIOColorComponent::CommitText(bool Apply) {
    if (TextEdit->isHidden()) return;
    TextEdit->hide();
    setFocus(Qt::OtherFocusReason);
    PaintingEnabled = 1;
    FullRepaint = 1;
    double value = 0;
    if (!Apply || HitCell < 0 || !TryStrToFloat(QStringToAnsi(TextEdit->text()), value)) return;
    TKColorRecord rec = Colors[static_cast<std::size_t>(HitCell / CellsPerSlice)];
    Channel(rec, HitCell) = value;
    ApplyRecord(rec);
}

bool TKIOColorComponent::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == TextEdit && TextEditEvent(Event, [](TKIOComponent* Self, bool Apply) {
            static_cast<TKIOColorComponent*>(Self)->CommitText(Apply);
        })) {
        return true;
    }
    return TKIOComponent::eventFilter(Watched, Event);
}

// --- painting ----------------------------------------------------------------

QString TKIOColorComponent::FormatChannel(const TKColorRecord& Rec, std::int32_t Cell, bool WithLabel) const {
    if (ChooserStyle == csHSVAField) {
        return QString::fromStdString(Format("H:%1.2f  S:%1.2f  V:%1.2f  A:%1.2f", Rec.C1, Rec.C2, Rec.C3, Rec.A));
    }
    const std::int32_t c = Cell % 5;
    if (c == 0) return QString();
    static const char* const RGBLabels[] = {"R:", "G:", "B:", "A:"};
    static const char* const HSVLabels[] = {"H:", "S:", "V:", "A:"};
    const char* label = WithLabel ? (ChooserStyle == csRGBASlider ? RGBLabels : HSVLabels)[c - 1] : "";
    TKColorRecord rec = Rec;
    return QString::fromStdString(Format("%s%1.2f", label, Channel(rec, Cell)));
}

QColor TKIOColorComponent::CellColor(const TKColorRecord& Rec, std::int32_t Cell) const {
    auto grey = [](double V) { return ScreenColor(V, V, V); };
    auto hsv = [](double H, double S, double V) {
        double r = 0, g = 0, b = 0;
        HSVToRGBClamped(H, S, V, r, g, b);
        return ScreenColor(r, g, b);
    };
    const bool rgb = ChooserStyle == csRGBASlider;
    switch (Cell) {
        case 0: return rgb ? ScreenColor(Rec.C1, Rec.C2, Rec.C3) : hsv(Rec.C1, Rec.C2, Rec.C3);
        case 1: return rgb ? ScreenColor(Rec.C1, 0, 0) : hsv(Rec.C1, 1, 1);
        case 2: return rgb ? ScreenColor(0, Rec.C2, 0) : grey(Rec.C2);
        case 3: return rgb ? ScreenColor(0, 0, Rec.C3) : grey(Rec.C3);
        default: return grey(Rec.A);
    }
}

void TKIOColorComponent::PaintSlice(std::int32_t P) {
    QPainter& canvas = *Canvas;
    const TKColorRecord& rec = Colors[static_cast<std::size_t>(P)];
    const std::int32_t column = P % SlicesPerRow();
    const std::int32_t row = P / SlicesPerRow();
    const int top = row * CellHeight;
    QRect slice;
    if (ChooserStyle == csHSVAField) {
        const int left = column * CellWidth;
        slice = QRect(QPoint(left, top),
                      QPoint(std::min(width(), left + CellWidth + 1) - 1, std::min(height(), top + CellHeight + 1) - 1));
        const QColor color = CellColor(rec, 0);
        canvas.fillRect(slice, color);
        canvas.setPen(Luminance(color) > 0.5 ? clBlack : clWhite);
        if (ShowValue) {
            DrawCellText(canvas, QRect(QPoint(slice.left() + 2, slice.top()), QPoint(slice.right() - 2, slice.bottom())),
                         FormatChannel(rec, 0, true), ctRight | ctBottom | ctSingleLine | ctEndEllipsis);
        }
    } else {
        const int left = column * 5 * CellWidth;
        slice = QRect(left, top, 5 * CellWidth, CellHeight);
        for (std::int32_t i = 0; i < 5; ++i) {
            const QRect cell(left + i * CellWidth, top, CellWidth, CellHeight);
            const QColor color = CellColor(rec, i);
            canvas.fillRect(cell, color);
            bool black = false;
            if (ChooserStyle == csRGBASlider) {
                switch (i) {
                    case 0: black = Luminance(color) >= 0.5; break;
                    case 2: black = rec.C2 >= 0.82; break;
                    case 4: black = rec.A >= 0.5; break;
                    default: black = false; break;
                }
            } else {
                switch (i) {
                    case 0:
                    case 1: black = Luminance(color) >= 0.5; break;
                    case 2: black = rec.C2 >= 0.5; break;
                    case 3: black = rec.C3 >= 0.5; break;
                    default: black = rec.A >= 0.5; break;
                }
            }
            if (ShowValue && i > 0) {
                canvas.save();
                canvas.setClipRect(cell);
                canvas.setPen(black ? clBlack : clWhite);
                canvas.drawText(QRect(cell.left() + 3, cell.bottom() + 1 - 13, cell.width(), 13 + 20),
                                Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, FormatChannel(rec, i, true));
                canvas.restore();
            }
        }
    }
    if (ShowSliceIndex) {
        canvas.setPen(TextColor);
        PaintSliceIndex(slice, P);
    }
    if (ShowGrid) FrameCell(slice, LineColor);
}

}  // namespace zarn
