#include "editor/inplace/IOEnumComponent.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>

#include "core/types/EnumSubType.h"

namespace zarn {

TKIOEnumComponent::TKIOEnumComponent(bool AInFlowUnits, TKNode* ANode, QWidget* Parent)
    : TKIOComponent(AInFlowUnits, ANode, Parent) {
    SetConnected(false);
    PullDownList = new TKFloatingListBox(this);
    PullDownList->SetMaxRows(30);
    PullDownList->OnChoose = [this](const QString& Text) { ListChosen(Text); };
    AllEnums();
    SetSubType(GEmptyEnum);
    SetSliceCount(1);
}

TKIOEnumComponent::~TKIOEnumComponent() {
    OnChange = nullptr;
    Unsubscribe();
}

void TKIOEnumComponent::Unsubscribe() {
    if (!SubType) return;
    SubType->OnChange.Unsubscribe(ZK_METHOD(this, TKIOEnumComponent, MarkEntriesChanged));
    SubType->OnDestroy.Unsubscribe(ZK_METHOD(this, TKIOEnumComponent, SubTypeDestroyed));
}

void TKIOEnumComponent::SetConnected(bool Value) {
    TKIOComponent::SetConnected(Value);
    CellColor = Value ? clGray : clSilver;
    CellTextColor = Value ? clWhite : clBlack;
    CellLineColor = Value ? clSilver : clGray;
}

void TKIOEnumComponent::SetSubType(TKSubType* ASubType) {
    auto* subType = dynamic_cast<TKEnumSubType*>(ASubType);
    if (subType == SubType) return;
    Unsubscribe();
    SubType = subType;
    if (SubType) {
        SubType->OnChange.Subscribe(ZK_METHOD(this, TKIOEnumComponent, MarkEntriesChanged));
        SubType->OnDestroy.Subscribe(ZK_METHOD(this, TKIOEnumComponent, SubTypeDestroyed));
    }
    EntriesChanged = 1;
    FullRepaint = 1;
}

void TKIOEnumComponent::MarkEntriesChanged(void*, const TKVariant&) {
    EntriesChanged = 1;
    FullRepaint = 1;
}

void TKIOEnumComponent::SubTypeDestroyed(void*, const TKVariant&) {
    Unsubscribe();
    SubType = nullptr;
    MarkEntriesChanged(nullptr, TKVariant());
}

void TKIOEnumComponent::Invalidate() {
    TKIOComponent::Invalidate();
    EntriesChanged = 1;
    FullRepaint = 1;
}

void TKIOEnumComponent::ResetSliceFlags() {
    TKIOComponent::ResetSliceFlags();
    Ordinals.resize(static_cast<std::size_t>(VisibleCount));
}

std::int32_t TKIOEnumComponent::EntryCount() const { return SubType ? SubType->Count() : 0; }

void TKIOEnumComponent::SetSliceValue(std::int32_t I, const std::string& Name) {
    const std::int32_t index = SubType ? SubType->IndexOf(Name) : -1;
    if (HitSlice < 0) {
        HitSlice = 0;
        return;
    }
    if (I < 0 || I >= static_cast<std::int32_t>(Ordinals.size())) return;
    if (Ordinals[static_cast<std::size_t>(I)] != index) {
        Ordinals[static_cast<std::size_t>(I)] = index;
        MarkDirty(I);
    }
}

void TKIOEnumComponent::CommitEdit() {
    if (PullDownList->isVisible()) PullDownList->hide();
}

void TKIOEnumComponent::HitTest(int X, int Y) { HitSlice = CellAt(QPoint(X, Y), VisibleCount); }

void TKIOEnumComponent::HitEntry(int Y) {
    const int cellHeight = std::max(1, CellHeight);
    const int h = std::max(1, EntryCount() > 0 ? cellHeight / EntryCount() : cellHeight);
    HoverEntry = (Y % cellHeight) / h;
}

void TKIOEnumComponent::ChooseEntry(const std::string& Name) {
    SetSliceValue(HitSlice, Name);
    if (!OnChange) return;
    if (IsSliceDirty(HitSlice)) {
        const std::vector<std::string> texts{Name};
        OnChange(&texts, HitSlice + SliceOffset);
    } else {
        OnChange(nullptr, -1);
    }
}

void TKIOEnumComponent::ListChosen(const QString& Text) {
    PullDownList->hide();
    ChooseEntry(QStringToAnsi(Text));
}

void TKIOEnumComponent::RightPress(QMouseEvent* Event) {
    setFocus(Qt::MouseFocusReason);
    if (Connected || IsInputConnected()) return;
    const QPoint pos = Event->position().toPoint();
    if (!PullDownList->isVisible()) HitTest(pos.x(), pos.y());
    if ((Event->modifiers() & Qt::AltModifier) && OnAltClick) {
        OnAltClick(HitSlice + SliceOffset);
        return;
    }
    if (HitSlice < 0 || EnumStyle == esList) return;
    if (PullDownList->isVisible()) {
        PullDownList->hide();
        return;
    }
    if (EntriesChanged) {
        QStringList items;
        if (SubType) {
            const TKStringList entries = SubType->CopyEntries();
            for (std::int32_t k = 0; k < entries.Count(); ++k) items << AnsiToQString(entries[k]);
        }
        PullDownList->SetItemList(items);
        EntriesChanged = 0;
    }
    PullDownList->HoverIndex = Ordinals[static_cast<std::size_t>(HitSlice)];
    const int cellWidth = std::max(1, CellWidth);
    const int cellHeight = std::max(1, CellHeight);
    PullDownList->PopupFor(
        this, mapToGlobal(QPoint(cellWidth * (pos.x() / cellWidth) + 12, (pos.y() / cellHeight + 1) * cellHeight)),
        false);
}

void TKIOEnumComponent::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::RightButton) {
        RightPress(Event);
    } else if (Event->button() == Qt::LeftButton) {
        PassLeftPress(Event);
    }
}

void TKIOEnumComponent::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::RightButton) {
        TKIOComponent::mouseReleaseEvent(Event);
        return;
    }
    if (HitSlice < 0) return;
    // A connected editor changes nothing here either (as on the press).
    if (EnumStyle == esList && !Connected && !IsInputConnected() && SubType) {
        ChooseEntry(SubType->GetEntryName(HoverEntry));
    }
    if (IsInPlaceEditor) {
        PostToParent(QEvent::MouseButtonRelease, Event->position().toPoint(), Qt::RightButton, Event->buttons(),
                     Event->modifiers());
    }
}

void TKIOEnumComponent::mouseMoveEvent(QMouseEvent* Event) {
    TKIOComponent::mouseMoveEvent(Event);
    const QPoint pos = Event->position().toPoint();
    if (EnumStyle == esList) HitEntry(pos.y());
    if (!PullDownList->isVisible()) HitTest(pos.x(), pos.y());
}

void TKIOEnumComponent::wheelEvent(QWheelEvent* Event) {
    if (HitSlice < 0) return;
    const bool towardUser = Event->angleDelta().y() <= 0;
    if (PullDownList->isVisible()) {
        if (towardUser) {
            PullDownList->ScrollDown();
        } else {
            PullDownList->ScrollUp();
        }
        return;
    }
    // A connected editor changes nothing (as on the press).
    if (Connected || IsInputConnected() || !SubType || SubType->Count() == 0) return;
    const std::int32_t current = Ordinals[static_cast<std::size_t>(HitSlice)];
    const std::int32_t next =
        towardUser ? std::min(current + 1, SubType->Count() - 1) : std::max(current - 1, 0);
    ChooseEntry(SubType->GetEntryName(next));
}

void TKIOEnumComponent::focusOutEvent(QFocusEvent* Event) {
    PullDownList->hide();
    TKIOComponent::focusOutEvent(Event);
}

void TKIOEnumComponent::PaintSlice(std::int32_t I) {
    GetCellRect(I);
    const QRect cell = CellRect;
    QPainter& canvas = *Canvas;
    if (!FullRepaint) canvas.fillRect(cell, CellColor);
    canvas.setPen(CellTextColor);
    if (ShowSliceIndex) PaintSliceIndex(cell, I);
    const std::int32_t ordinal = Ordinals[static_cast<std::size_t>(I)];
    const int right = cell.left() + cell.width();
    const int bottom = cell.top() + cell.height();
    canvas.setBackgroundMode(Qt::OpaqueMode);
    if (EnumStyle == esPullDown) {
        const QPoint triangle[3] = {QPoint(cell.left() + 4, cell.top() + 4), QPoint(cell.left() + 10, cell.top() + 4),
                                    QPoint(cell.left() + 7, cell.top() + 8)};
        canvas.setPen(clGray);
        canvas.setBrush(clGray);
        canvas.drawPolygon(triangle, 3);
        canvas.setBrush(Qt::NoBrush);
        canvas.setPen(CellTextColor);
        canvas.setBackground(EntryColor);
        const std::string name = SubType ? SubType->GetEntryName(ordinal) : std::string("(nil)");
        DrawCellText(canvas, QRect(QPoint(cell.left() + 14, cell.top()), QPoint(right - 2 - 1, bottom - 1)),
                     AnsiToQString(name), ctRight | ctBottom | ctSingleLine);
    } else {
        const std::int32_t count = EntryCount();
        const int h = count > 0 ? CellHeight / count : CellHeight;
        for (std::int32_t k = 0; k < count && h > 0; ++k) {
            canvas.setBackground(k == ordinal ? CurrentEntryColor : EntryColor);
            DrawCellText(canvas,
                         QRect(QPoint(cell.left() + 2, cell.top() + k * h), QPoint(right - 2 - 1, cell.top() + (k + 1) * h - 1)),
                         AnsiToQString(SubType->GetEntryName(k)), ctRight | ctBottom | ctSingleLine);
        }
    }
    canvas.setBackgroundMode(Qt::TransparentMode);
    if (ShowGrid) FrameCell(cell, CellLineColor);
}

}  // namespace zarn
