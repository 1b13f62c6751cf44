#include "cluster/ServerLag.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/runtime/Log.h"

namespace zarn {

double TKServerLag::Clock() const {
    return Now ? Now()
               : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void TKServerLag::Applied(double Arrived) {
    if (!std::isfinite(Arrived)) return;
    const double lag = std::max(0.0, Clock() - Arrived);
    FLast = lag;
    if (!FBehind) {
        if (lag <= KBehind) return;
        FBehind = true;
        FMost = lag;
        ProgramLog().WarningFmt("boygroup client is %.1f s behind its server", lag);
        return;
    }
    FMost = std::max(FMost, lag);
    if (lag > KCaughtUp) return;
    FBehind = false;
    ProgramLog().MessageFmt("boygroup client caught up with its server (it was up to %.1f s behind)", FMost);
}

void TKServerLag::Lost(double Oldest) {
    double lag = FBehind ? FLast : 0;
    if (std::isfinite(Oldest)) lag = std::max(lag, Clock() - Oldest);
    if (FBehind || lag > KBehind)
        ProgramLog().WarningFmt("boygroup client lost its connection while %.1f s behind", lag);
    FBehind = false;
    FMost = 0;
    FLast = 0;
}

}  // namespace zarn
