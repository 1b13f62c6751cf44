// big-picture FILE WIDTH HEIGHT BITS: writes an RGBA PNG of 8 or 16 bits a channel,
// deflated, so that a picture of hundreds of megabytes of texels is a small file
// made at run time. Four quadrants: red top left, green top right, blue bottom
// left, white bottom right, all opaque (what the texture tests read back).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void PutBE(std::vector<unsigned char>& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

bool WriteChunk(std::FILE* f, const char* type, const std::vector<unsigned char>& data) {
    std::vector<unsigned char> head;
    PutBE(head, static_cast<std::uint32_t>(data.size()));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    std::vector<unsigned char> tail;
    PutBE(tail, static_cast<std::uint32_t>(crc));
    return std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
           (data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size()) &&
           std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: big-picture FILE WIDTH HEIGHT BITS(8|16)\n");
        return 2;
    }
    const std::uint32_t width = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::uint32_t height = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const int bits = std::atoi(argv[4]);
    if (width == 0 || height == 0 || width > 65536 || height > 65536 || (bits != 8 && bits != 16)) {
        std::fprintf(stderr, "big-picture: bad size or depth\n");
        return 2;
    }
    const std::size_t channel = bits / 8, texel = 4 * channel;
    auto rowOf = [&](bool bottom) {
        std::vector<unsigned char> row(1 + std::size_t(width) * texel, 0);
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool right = x >= width / 2;
            const int rgb[3] = {!bottom && !right ? 255 : (bottom && right ? 255 : 0),
                                !bottom && right ? 255 : (bottom && right ? 255 : 0), bottom ? 255 : 0};
            unsigned char* t = &row[1 + std::size_t(x) * texel];
            for (int c = 0; c < 4; ++c)
                for (std::size_t b = 0; b < channel; ++b) t[std::size_t(c) * channel + b] = c == 3 ? 255 : rgb[c];
        }
        return row;
    };
    const std::vector<unsigned char> top = rowOf(false), bottom = rowOf(true);

    std::vector<unsigned char> idat;
    z_stream z{};
    if (deflateInit(&z, 6) != Z_OK) return 1;
    std::vector<unsigned char> out(1 << 20);
    auto pump = [&](const unsigned char* data, std::size_t size, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        int result;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            result = deflate(&z, flush);
            idat.insert(idat.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::vector<unsigned char>& row = y < height / 2 ? top : bottom;
        pump(row.data(), row.size(), y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
    }
    deflateEnd(&z);

    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    PutBE(header, width);
    PutBE(header, height);
    header.insert(header.end(), {static_cast<unsigned char>(bits), 6, 0, 0, 0});
    const bool written = std::fwrite(signature, 1, sizeof signature, f) == sizeof signature &&
                         WriteChunk(f, "IHDR", header) && WriteChunk(f, "IDAT", idat) && WriteChunk(f, "IEND", {});
    if (std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "big-picture: %s was not written\n", argv[1]);
        return 1;
    }
    return 0;
}
