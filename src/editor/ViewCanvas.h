// The patch view's canvas: the flow-chart canvas answering the in-place
// editors' questions (flow units to the pixels of its viewport, where the
// editors lie, and its background colour).
#pragma once

#include "editor/inplace/IOComponent.h"
#include "platform/ui/FlowCanvas.h"
#include "platform/ui/FlowCoords.h"

namespace zarn {

class TKViewCanvas : public KFlowCanvas, public IKInPlaceCanvas {
public:
    using KFlowCanvas::KFlowCanvas;
    int FlowToPixelX(int X) const override { return ::zarn::FlowToPixelX(View(), X); }
    int FlowToPixelY(int Y) const override { return ::zarn::FlowToPixelY(View(), Y); }
    QColor FlowBackgroundColor() const override { return QColor::fromRgb(Model().BackColor); }
    int FlowZoomPercent() const override { return Model().xZoom; }
};

}  // namespace zarn
