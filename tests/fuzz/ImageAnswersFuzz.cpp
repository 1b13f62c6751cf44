// Fuzz target: the image decoder process's answers as the program reads them
// (ex9x/detail/ImageDecoderProtocol.h). The decoder process runs the image
// library on hostile files, so a decoder a file took over may answer anything:
// the framing of a datagram, an open answer's levels and a pixel answer with its
// blob are read with bounds, and what passes is within the program's limits.
//
// Input: one byte choosing the answer (its lowest bit: pixels, else open; the
// rest: the values the program expects, in steps of 64; its second bit: the
// blob is sealed, as the decoder seals it); for pixels, a byte
// giving the datagram's length, the datagram, and the blob's bytes; for open,
// the datagram alone. A datagram is the answer as it comes off the socket (its
// first byte is the kind).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/gfx/ex9x/detail/ImageCodec.h"
#include "platform/gfx/ex9x/detail/ImageDecoderProtocol.h"
#include "utils/HelperProcess.h"

using zarn::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace zarn;
    using namespace zarn::ex9::codec;
    if (Size < 2 || Size > (1u << 20)) return 0;
    const bool pixels = Data[0] & 1;
    const std::uint8_t* body = pixels ? Data + 2 : Data + 1;
    const std::size_t left = Size - std::size_t(body - Data);
    const std::size_t datagram = pixels ? std::min<std::size_t>(Data[1], left) : left;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    TKHelperFd from(pair[0]), to(pair[1]);
    TKHelperFd blob;
    if (pixels) {
        blob.Reset(::memfd_create("fuzz-blob", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        const std::size_t rest = left - datagram;
        if (rest && ::write(blob.Get(), body + datagram, rest) != ssize_t(rest)) return 0;
        if (Data[0] & 2) ::fcntl(blob.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    }
    // The datagram as the decoder sent it (its first byte is the kind).
    if (datagram > 0) {
        const std::string raw(reinterpret_cast<const char*>(body), datagram);
        if (!helper::Send(to.Get(), raw[0], raw.substr(1), blob.Get())) return 0;
    } else if (::send(to.Get(), "", 0, 0) < 0) {
        return 0;
    }
    to.Reset();
    char kind = 0;
    TKHelperMessage reply;
    const int got = helper::Receive(from.Get(), kind, reply);
    if (got != 1) return 0;
    Check(reply.Text.size() <= KHelperMaxText, "a text longer than a message may be");
    std::string error;
    if (!pixels) {
        std::vector<TKImageLayout> levels;
        if (!ReadOpenAnswer(reply.Text, levels, error)) {
            Check(levels.empty(), "levels of a refused answer");
            return 0;
        }
        Check(!levels.empty() && levels.size() <= KMostLevels, "a level count out of bounds");
        for (const TKImageLayout& l : levels)
            Check(l.Width >= 0 && l.Height >= 0 && l.Channels >= 0 && l.Channels <= 64, "a layout out of bounds");
        return 0;
    }
    // The values the program expects for a small level; the answer's claims
    // and the blob's real size must both agree for the pixels to be taken, and
    // only a blob that cannot shrink is mapped.
    std::vector<float> out(64 * 64 * 4);
    const std::uint64_t values = std::uint64_t(Data[0] >> 1) * 64;
    if (ReadPixelsAnswer(reply, values, out.data(), error))
        Check(reply.Fd.Valid() && ::lseek(reply.Fd.Get(), 0, SEEK_END) >= off_t(values) &&
                  (::fcntl(reply.Fd.Get(), F_GET_SEALS) & F_SEAL_SHRINK),
              "pixels beyond the blob, or from a blob that may shrink");
    return 0;
}
