// Fuzz target: the message a second start hands to the running instance.
//
// Whatever decodes must encode to the bytes it was read from, and every
// prefix of a message must read as incomplete, never as another message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/startup/HandOver.h"
#include "FuzzCheck.h"

namespace {

using zarn::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace zarn;
    const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
    TKHandOver message;
    std::size_t consumed = 0;
    if (DecodeHandOver(bytes, message, consumed) != TKHandOverDecode::hdComplete) return 0;
    Check(consumed <= Size, "consumed more than it was given");
    Check(EncodeHandOver(message) == bytes.substr(0, consumed), "the message does not encode to its bytes");
    TKHandOver part;
    std::size_t partConsumed = 0;
    Check(DecodeHandOver(bytes.substr(0, consumed / 2), part, partConsumed) == TKHandOverDecode::hdIncomplete,
          "half a message reads as something else");
    return 0;
}
