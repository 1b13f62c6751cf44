// avi-bars FILE BITS: reads the frames of an uncompressed 32-bit AVI file that a
// patch drew its frame count into as bars, and prints what each frame shows.
//
// A frame's first BITS columns of texels are bit 0, 1, ... of the number it
// shows: a texel whose red is above half is a 1. The first line is "frames N
// step S" (the main header's frame count and microseconds a frame), then one
// line a video frame of the file in its order: the number it shows. The exit
// code is 1 for a file that is no such AVI.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::uint32_t Le32(const std::vector<unsigned char>& Data, std::size_t At) {
    return static_cast<std::uint32_t>(Data[At]) | (static_cast<std::uint32_t>(Data[At + 1]) << 8) |
           (static_cast<std::uint32_t>(Data[At + 2]) << 16) |
           (static_cast<std::uint32_t>(Data[At + 3]) << 24);
}

bool Is(const std::vector<unsigned char>& Data, std::size_t At, const char* Four) {
    return At + 4 <= Data.size() && std::memcmp(Data.data() + At, Four, 4) == 0;
}

int Fail(const char* Why) {
    std::fprintf(stderr, "avi-bars: %s\n", Why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: avi-bars FILE BITS");
    const int bits = std::atoi(argv[2]);
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    if (data.size() < 64 || !Is(data, 0, "RIFF") || !Is(data, 8, "AVI ") || !Is(data, 12, "LIST") ||
        !Is(data, 20, "hdrl") || !Is(data, 24, "avih"))
        return Fail("no AVI file");
    const std::uint32_t step = Le32(data, 32), frames = Le32(data, 48), width = Le32(data, 64);
    if (width < static_cast<std::uint32_t>(bits) || bits < 1 || bits > 31)
        return Fail("frames narrower than the bits");
    std::printf("frames %u step %u\n", frames, step);
    // The chunks of the "movi" list, in order ("00db" and "00dc" are frames).
    std::size_t movi = 12;
    while (movi + 12 <= data.size() && !(Is(data, movi, "LIST") && Is(data, movi + 8, "movi")))
        movi += 8 + ((Le32(data, movi + 4) + 1) & ~1u);
    if (movi + 12 > data.size()) return Fail("no movi list");
    const std::size_t end = std::min<std::size_t>(data.size(), movi + 8 + Le32(data, movi + 4));
    for (std::size_t at = movi + 12; at + 8 <= end;) {
        const std::uint32_t size = Le32(data, at + 4);
        if (at + 8 + size > data.size()) return Fail("a chunk runs past the file");
        if (Is(data, at, "00db") || Is(data, at, "00dc")) {
            if (size < width * 4u) return Fail("a frame shorter than a row");
            std::uint32_t number = 0;
            for (int b = 0; b < bits; ++b)
                if (data[at + 8 + 4 * static_cast<std::size_t>(b) + 2] > 127) number |= 1u << b;
            std::printf("%u\n", number);
        }
        at += 8 + ((size + 1) & ~1u);
    }
    return 0;
}
