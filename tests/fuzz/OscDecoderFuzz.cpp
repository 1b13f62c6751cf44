// Fuzz target: the OSC decoder on received bytes. The first byte says how
// many of the following bytes form the address the decoder looks for; the
// rest is the received text. Whatever the bytes, the decode reads nothing
// outside them (the sanitizers watch), ends, and a match has one argument
// per type tag.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "nodes/network/OscCodec.h"
#include "FuzzCheck.h"

namespace {

using zarn::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace zarn;
    if (Size == 0) return 0;
    const std::size_t split = 1 + std::min<std::size_t>(Data[0] % 24, Size - 1);
    const std::string_view address(reinterpret_cast<const char*>(Data + 1), split - 1);
    const std::string_view input(reinterpret_cast<const char*>(Data + split), Size - split);
    static osc::TKOscDecoded decoded;
    osc::DecodePacket(input, address.empty() ? std::string_view("/a") : address, decoded);
    if (decoded.Matched) {
        Check(decoded.TypeTags.size() == decoded.Arguments.size(), "an argument per type tag");
        for (const auto& tag : decoded.TypeTags) Check(tag.size() == 1, "one character per type tag");
    }
    if (decoded.HasTimeTag) Check(decoded.TimeTag >= 0, "a time tag is never negative");
    return 0;
}
