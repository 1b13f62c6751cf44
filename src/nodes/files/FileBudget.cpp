#include "nodes/files/FileBudget.h"

#include <algorithm>

#include "core/runtime/Clock.h"

namespace zarn {

namespace {

// The frame the spent bytes belong to; a new frame starts with a whole
// budget. File nodes work on the frame thread only.
std::int64_t GFrame = -1;
std::uint64_t GSpent = 0;

void Roll() {
    // Without the frame clock there are no frames to hold: every ask is whole.
    const std::int64_t frame = GClock ? GClock->FrameCount : -1;
    if (frame != GFrame || frame < 0) {
        GFrame = frame;
        GSpent = 0;
    }
}

}  // namespace

std::uint64_t TKFileFrameBudget::Left() {
    Roll();
    return GSpent >= KFrameBytes ? 0 : KFrameBytes - GSpent;
}

bool TKFileFrameBudget::Take(std::uint64_t Bytes) {
    if (Bytes > Left()) return false;
    GSpent += Bytes;
    return true;
}

void TKFileFrameBudget::Spend(std::uint64_t Bytes) {
    Roll();
    GSpent = std::min(KFrameBytes, GSpent + Bytes);
}

void TKFileFrameBudget::Reset() {
    GFrame = -1;
    GSpent = 0;
}

}  // namespace zarn
