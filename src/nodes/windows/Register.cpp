#include "nodes/windows/Register.h"

#include "core/runtime/CoreSingletons.h"
#include "nodes/windows/KeyboardNodes.h"
#include "nodes/windows/MouseNodes.h"
#include "nodes/windows/StatisticsNodes.h"
#include "nodes/windows/WindowNodes.h"
#include "nodes/windows/ZarnNode.h"

namespace zarn {

void InitWindowsNodes() {
    EnsureCoreSingletons();
    InitKeyboardNodes();
    InitMouseNodes();
    InitStatisticsNodes();
    InitWindowNodes();
    InitZarnNode();
}

void FinalizeWindowsNodes() { FinalizeMouseNodes(); }

}  // namespace zarn
