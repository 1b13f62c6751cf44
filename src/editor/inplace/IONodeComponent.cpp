#include "editor/inplace/IONodeComponent.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include "core/types/SubType.h"
#include "utils/Errors.h"

namespace zarn {

TKIONodeComponent::TKIONodeComponent(bool AInFlowUnits, TKNode* ANode, QWidget* Parent)
    : TKIOComponent(AInFlowUnits, ANode, Parent) {
    SetSubType(nullptr);
    SetConnected(false);
    SetSliceCount(1);
}

void TKIONodeComponent::SetConnected(bool Value) {
    TKIOComponent::SetConnected(Value);
    NodeTextColor = Value ? clWhite : clBlack;
    FrameColor = Value ? clSilver : clGray;
}

void TKIONodeComponent::SetSubType(TKSubType* ASubType) {
    if (!ASubType) {
        SubType = nullptr;
        return;
    }
    auto* subType = dynamic_cast<TKNodeSubType*>(ASubType);
    if (!subType) throw EKError("Invalid class typecast: a node editor takes node sub-types only");
    SubType = subType;
}

void TKIONodeComponent::ResetSliceFlags() {
    TKIOComponent::ResetSliceFlags();
    Texts.resize(static_cast<std::size_t>(VisibleCount));
}

void TKIONodeComponent::SetSliceText(std::int32_t I, const std::string& Text) {
    if (I < 0 || I >= static_cast<std::int32_t>(Texts.size())) return;
    if (Texts[static_cast<std::size_t>(I)] == Text) return;
    Texts[static_cast<std::size_t>(I)] = Text;
    MarkDirty(I);
}

std::string TKIONodeComponent::GetSliceText(std::int32_t I) const {
    return I >= 0 && I < static_cast<std::int32_t>(Texts.size()) ? Texts[static_cast<std::size_t>(I)] : std::string();
}

void TKIONodeComponent::PaintSlice(std::int32_t I) {
    GetCellRect(I);
    const QRect cell = CellRect;
    QPainter& canvas = *Canvas;
    if (!FullRepaint) canvas.fillRect(cell, GetBackgroundColor());
    canvas.setPen(NodeTextColor);
    DrawCellText(canvas, QRect(QPoint(cell.left() + 2, cell.top()), QPoint(cell.right() - 2, cell.bottom())),
                 AnsiToQString(Texts[static_cast<std::size_t>(I)]), ctWordBreak | ctBottom | ctRight);
    if (ShowGrid) FrameCell(cell, FrameColor);
}

void TKIONodeComponent::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) return;  // taken here: nothing reaches the view
    setFocus(Qt::MouseFocusReason);
    raise();
    PostToParent(QEvent::MouseButtonPress, Event->position().toPoint(), Qt::LeftButton, Qt::LeftButton,
                 Qt::NoModifier);
}

void TKIONodeComponent::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) TKIOComponent::mouseReleaseEvent(Event);
}

void TKIONodeComponent::mouseDoubleClickEvent(QMouseEvent*) {}

void TKIONodeComponent::wheelEvent(QWheelEvent*) {}

}  // namespace zarn
