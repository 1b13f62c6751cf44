// The flow-chart canvas's object model: what it shows (scroll and zoom) and,
// drawn on it, boxes and links. Lives without a window; KFlowCanvas
// (FlowCanvas.h) paints it and turns the mouse into its operations.
#pragma once

#include "platform/ui/FlowCoords.h"

namespace zarn {

class KFlowModel : public TKFlowViewport {
public:
    KFlowModel() = default;
    KFlowModel(const KFlowModel&) = delete;
    KFlowModel& operator=(const KFlowModel&) = delete;
    virtual ~KFlowModel() = default;
};

}  // namespace zarn
