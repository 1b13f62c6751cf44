#include "cluster/CatchUp.h"

namespace zarn {

void TKCatchUp::Look(std::size_t Waiting, double Now) {
    if (Waiting <= 1) {
        FWatching = false;
        FBehind = false;
        return;
    }
    if (FBehind) return;
    // Fewer than when the watch began: the client gains on its server.
    if (!FWatching || Waiting < FLeast) {
        FWatching = true;
        FSince = Now;
        FLeast = Waiting;
        return;
    }
    FBehind = Now - FSince >= KBehindAfter;
}

void TKCatchUp::Waited() {
    FWatching = false;
    FBehind = false;
}

}  // namespace zarn
