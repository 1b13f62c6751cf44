// TKCatchUp: when a cluster client applies server frames that set the same
// large values together. A client shows its patch every state its server
// held for a frame: a server frame that sets a pin an earlier one set in the
// same frame, or changes the graph, waits for the next frame, and a
// one-frame pulse is never lost. A client whose frames are slower than its
// server's falls behind that way without end, and once what it read reaches
// its read-ahead bound it reads no more, until the server drops it for not
// reading. Behind, it applies the server frames it has read together, in
// order, within the frame's budget, where they overwrite only large values
// (what the patch sees of such a pin is its latest value), and reads on; a
// small value set in a frame is never set again in it (TKServerFrames).
//
// Behind means the client's own pace is short, not that it waits for a
// value built beside the frame: the whole server frames waiting did not fall
// below what they were for KBehindAfter seconds of its clock while every
// frame could apply the next one. A frame that waited for a build starts the
// watch again (the frames that came meanwhile drain at one a frame when the
// client is faster than its server); a count of server frames waiting (256
// before) was never reached by frames of hundreds of KB, the read-ahead
// bound holding forty of them. Behind, it stays so until at most one server
// frame waits, a wait for a build included.
#pragma once

#include <cstddef>

namespace zarn {

class TKCatchUp {
public:
    static constexpr double KBehindAfter = 0.5;
    // Once a frame, before it applies: Waiting whole server frames wait, at
    // Now (seconds).
    void Look(std::size_t Waiting, double Now);
    // The next server frame waited for a value built beside the frame: the
    // watch starts again, unless the client is behind already.
    void Waited();
    bool Behind() const { return FBehind; }

private:
    bool FWatching = false;
    double FSince = 0;
    std::size_t FLeast = 0;
    bool FBehind = false;
};

}  // namespace zarn
