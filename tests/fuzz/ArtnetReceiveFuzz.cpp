// Fuzz target: the Art-Net receive step on one datagram, without sockets.
// Whatever arrives, nothing is read past the datagram or written past a row;
// the rows other than the one an ArtDmx names stay as they were.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "nodes/network/Artnet.h"
#include "FuzzCheck.h"

namespace {

using zarn::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace zarn;
    TKArtnetUniverses universes(1);
    universes.Receive(std::string_view(reinterpret_cast<const char*>(Data), Size));
    universes.Stamp(2);
    const int named = Size > 14 ? Data[14] : -1;
    std::vector<double> row(artnet::KChannels);
    for (int r = 0; r < 256; ++r) {
        double time = 0;
        universes.ReadRow(r, row.data(), time);
        if (r == named) continue;
        Check(time == 1, "a row nobody sent kept its time");
        for (double v : row) Check(v == 0, "a row nobody sent stayed zero");
    }
    return 0;
}
