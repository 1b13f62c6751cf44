// The flow-chart canvas: a scroll area painting its KFlowModel. Box-mode
// windows and in-place editors lie on its viewport, at pixels computed from
// the model's flow units (FlowCoords.h).
#pragma once

#include <QAbstractScrollArea>

#include "platform/ui/FlowModel.h"

namespace zarn {

class KFlowCanvas : public QAbstractScrollArea {
public:
    explicit KFlowCanvas(QWidget* Parent = nullptr);
    ~KFlowCanvas() override;

    KFlowModel& Model() { return FModel; }
    const KFlowModel& Model() const { return FModel; }
    // The scroll and zoom the conversions need.
    const TKFlowViewport* View() const { return &FModel; }

private:
    KFlowModel FModel;
};

}  // namespace zarn
