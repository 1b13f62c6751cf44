// The file work a frame does in the frame, for all file nodes and all their
// slices together: bytes read and folder entries looked at. A node asks
// before it reads or lists in the frame; what does not fit goes beside the
// frame, where it ends in its own time and shows in the first frame after,
// as a large read or listing does. Without it, 2,000 slices of files just
// under the in-frame size, or 100 folders just under the in-frame count,
// each fit and together held the frame for seconds.
#pragma once

#include <cstdint>

namespace zarn {

class TKFileFrameBudget {
public:
    // What a frame may read and list in the frame.
    static constexpr std::uint64_t KFrameBytes = std::uint64_t{256} << 10;
    // What one folder entry looked at counts for: a frame looks at 8,192
    // (a folder of 4,096 entries counted, then listed).
    static constexpr std::uint64_t KEntryBytes = KFrameBytes / 8192;
    // What opening one file counts for, besides its bytes: a frame opens at
    // most 512 small files.
    static constexpr std::uint64_t KOpenBytes = KFrameBytes / 512;

    // What is left of this frame's budget.
    static std::uint64_t Left();
    // Takes Bytes from this frame's budget when they fit; false (and nothing
    // taken) when they do not.
    static bool Take(std::uint64_t Bytes);
    // Takes Bytes whether or not they fit: work already done in the frame.
    static void Spend(std::uint64_t Bytes);
    // The frame's budget whole again (tests; a new frame does it by itself).
    static void Reset();
};

}  // namespace zarn
