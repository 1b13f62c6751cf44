// The message a second instance hands to the running one: its working folder
// and its whole argument list (the program path first), with no length limit
// beyond a sanity bound. The channel it travels on (a per-user local socket)
// lives in the platform layer; this is the wire format both ends share.
//
//   "ZKH1", count (uint32, little endian), then count texts, each a length
//   (uint32, little endian) and that many bytes. Text 0 is the working folder,
//   texts 1.. are the arguments.
//
// The running instance answers a complete, well-formed message with the one
// byte KHandOverAck once it has taken it; anything else is answered by closing.
// A message is sent once: after the last byte the sender only waits for the
// answer, since a busy instance still takes it later.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

struct TKHandOver {
    // Where the second instance was started; relative file names refer to it.
    std::string WorkingDirectory;
    // The second instance's arguments as its main() received them.
    std::vector<std::string> Arguments;

    bool operator==(const TKHandOver&) const = default;
};

constexpr char KHandOverAck = 0x06;
// A message larger than this, or with more texts, is refused.
constexpr std::size_t KHandOverMaxBytes = 1 << 20;
constexpr std::size_t KHandOverMaxTexts = 65536;

std::string EncodeHandOver(const TKHandOver& HandOver);
// The encoded size of HandOver.
std::size_t HandOverSize(const TKHandOver& HandOver);
// The running instance would take HandOver: at most KHandOverMaxBytes
// encoded and KHandOverMaxTexts texts. Checked before anything is sent.
bool HandOverFits(const TKHandOver& HandOver);

// How a second start's hand-over went.
enum class TKHandOverResult {
    horAcknowledged,  // the running instance took it
    horNotReached,    // no running instance could be reached: nothing was sent
    horRefused,       // the instance closed the connection without taking it
    horUnconfirmed,   // sent in full, but no answer in time: it may still be taken
    horTooLarge,      // larger than the instance takes (HandOverFits): not sent
};

enum class TKHandOverDecode {
    hdIncomplete,  // a prefix of a valid message: wait for more bytes
    hdComplete,    // Out holds the message; Consumed bytes were used
    hdInvalid,     // not a hand-over (wrong magic, too large): close the connection
};
TKHandOverDecode DecodeHandOver(std::string_view Data, TKHandOver& Out, std::size_t& Consumed);

}  // namespace zarn
