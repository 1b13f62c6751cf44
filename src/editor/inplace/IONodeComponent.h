// TKIONodeComponent: the editor of node-handle spreads (the node IO box, the
// inspector rows of node pins). Handles cannot be typed or dragged: it shows
// one text per slice, passes the left button on to the patch view and never
// reports a change.
#pragma once

#include "editor/inplace/IOComponent.h"

namespace zarn {

class TKNodeSubType;

class TKIONodeComponent : public TKIOComponent {
public:
    TKIONodeComponent(bool AInFlowUnits, TKNode* ANode, QWidget* Parent);

    void SetConnected(bool Value) override;
    // A node sub-type or null; any other sub-type raises EKError.
    void SetSubType(TKSubType* ASubType) override;
    void ResetSliceFlags() override;
    void PaintSlice(std::int32_t I) override;
    void CommitEdit() override {}

    // Ignored beyond the visible slices.
    void SetSliceText(std::int32_t I, const std::string& Text);
    std::string GetSliceText(std::int32_t I) const;

    std::vector<std::string> Texts;
    TKNodeSubType* SubType = nullptr;
    QColor NodeTextColor = clBlack;
    QColor FrameColor = clGray;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
};

}  // namespace zarn
