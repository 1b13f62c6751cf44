#include "nodes/windows/Register.h"

#include "core/runtime/CoreSingletons.h"
#include "nodes/windows/KeyboardNodes.h"
#include "nodes/windows/StatisticsNodes.h"

namespace zarn {

void InitWindowsNodes() {
    EnsureCoreSingletons();
    InitKeyboardNodes();
    InitStatisticsNodes();
}

void FinalizeWindowsNodes() {}

}  // namespace zarn
