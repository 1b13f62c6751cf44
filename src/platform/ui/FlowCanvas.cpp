#include "platform/ui/FlowCanvas.h"

namespace zarn {

KFlowCanvas::KFlowCanvas(QWidget* Parent) : QAbstractScrollArea(Parent) {}

KFlowCanvas::~KFlowCanvas() = default;

}  // namespace zarn
