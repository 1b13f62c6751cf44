#include "core/CoreSingletons.h"

#include "core/Clock.h"
#include "core/Globals.h"
#include "core/Log.h"
#include "core/MainLoop.h"
#include "core/NodeFactory.h"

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
