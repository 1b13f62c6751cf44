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
    // Behind, a wait for a build ends nothing: the client goes on taking the
    // frames waiting together until at most one waits (on a loaded machine
    // builds came a frame late often, and each such wait put the client
    // back to one server frame a frame while its server's frames piled up).
    if (!FBehind) FWatching = false;
}

}  // namespace zarn
