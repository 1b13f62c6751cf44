#include "core/CoreSingletons.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/MainLoop.h"

namespace zarn {

void EnsureCoreSingletons() {
    EnsureGClock();
    EnsureMainLoop();
    EnsureLog();
}

void DestroyCoreSingletons() {
    DestroyLog();
    DestroyMainLoop();
    DestroyGClock();
}

}  // namespace zarn
