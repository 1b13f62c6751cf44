#include "core/runtime/CoreSingletons.h"

#include "core/runtime/Clock.h"
#include "core/node/Globals.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/node/NodeFactory.h"

namespace zarn {

void EnsureCoreSingletons() {
    EnsureGClock();
    EnsureMainLoop();
    EnsureLog();
    EnsureNodeFactory();
    EnsureGlobals();
}

void DestroyCoreSingletons() {
    DestroyGlobals();
    DestroyNodeFactory();
    DestroyLog();
    DestroyMainLoop();
    DestroyGClock();
}

}  // namespace zarn
