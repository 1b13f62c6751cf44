// An ordinary texture file decoded through the image decoder process (where
// every picture from outside is decoded: ex9x/detail/ImageCodec.h) next to the
// same decoder in the program, for PNG and JPEG files of 256, 1024 and 2048
// pixels a side: the cost of the process (the worker of the last picture,
// which decoded it well, or a fresh one the warm server forked ahead; the
// file passed as a descriptor; the pixels back as bytes in a memfd the
// program maps) beside the decoding itself. BM_ImageDecoderWorker is what a
// fresh worker costs when pictures come faster than the server forks. The
// whole texture preparation (decode, mip chain) follows for scale.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "BigPictures.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/gfx/ex9x/detail/ImageCodec.h"
#include "platform/gfx/ex9x/detail/ImageDecoderProtocol.h"
#include "utils/HelperProcess.h"

namespace zarn::bench {
namespace {

using namespace zarn::ex9;

// A picture with some detail (a smooth pattern and a little noise), Side
// pixels a side, as a file of Format.
const std::vector<unsigned char>& Picture(const std::string& Format, int Side) {
    static std::map<std::pair<std::string, int>, std::vector<unsigned char>> files;
    std::vector<unsigned char>& file = files[{Format, Side}];
    if (!file.empty()) return file;
    std::vector<unsigned char> pixels(std::size_t(Side) * Side * 3);
    unsigned seed = 1;
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) {
            seed = seed * 1103515245u + 12345u;
            unsigned char* p = &pixels[(std::size_t(y) * Side + x) * 3];
            p[0] = (unsigned char)(127 + 120 * std::sin(x * 0.02));
            p[1] = (unsigned char)(127 + 120 * std::cos(y * 0.03));
            p[2] = (unsigned char)((x ^ y) + (seed >> 28));
        }
    std::string why;
    codec::IKImageCodec* encoder = codec::ImageCodec(why);
    if (!encoder) return file;
    encoder->Encode("picture." + std::string(Format == "png" ? "png" : "jpg"), Side, Side, 3, false, 90,
                    pixels.data(), file, why);
    return file;
}

void Decode(benchmark::State& State, codec::IKImageCodec* Codec, const std::string& Format) {
    const int side = int(State.range(0));
    const std::vector<unsigned char>& file = Picture(Format, side);
    std::vector<float> out(std::size_t(side) * side * 4);
    if (!Codec || file.empty()) {
        State.SkipWithError("no codec or no file");
        return;
    }
    for (auto _ : State) {
        auto source = Codec->MemorySource(file.data(), file.size());
        auto reader = Codec->CreateReader(Format.c_str());
        codec::TKImageLayout layout;
        if (!reader || !reader->Open(source.get(), "picture." + Format, layout) ||
            !reader->ReadLevel(0, layout.Channels, out.data())) {
            State.SkipWithError("the picture was not decoded");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * side * side * 3);
}

void BM_ImageDecodeInProgram(benchmark::State& State, const std::string& Format) {
    std::string why;
    Decode(State, codec::ImageCodec(why), Format);
}
void BM_ImageDecodeInDecoderProcess(benchmark::State& State, const std::string& Format) {
    Decode(State, codec::DecoderCodec(), Format);
}

// What a fresh worker costs alone, one after the other: the fork of the warm
// server, the worker's limits, its end.
void BM_ImageDecoderWorker(benchmark::State& State) {
    static TKHelperService service(codec::KImageDecoderName, "the image decoder", true);
    std::string why;
    for (auto _ : State) {
        std::unique_ptr<TKHelperSession> session = service.Open(codec::ImageDecoderDefaultLimits(), why);
        if (!session) {
            State.SkipWithError(why.c_str());
            return;
        }
    }
}

// The texture's whole preparation from the file (through the decoder process).
void BM_ImagePrepareTexture(benchmark::State& State, const std::string& Format) {
    const std::vector<unsigned char>& file = Picture(Format, int(State.range(0)));
    D3DCAPS9 caps{};
    caps.TextureCaps = D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_ALPHA;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 4096;
    for (auto _ : State) {
        PreparedTexture prepared;
        if (FAILED(PrepareTextureFromFileInMemory(caps, file.data(), UINT(file.size()), 0, 0, 0, 0,
                                                  D3DFMT_UNKNOWN, D3DX_DEFAULT, D3DX_DEFAULT, 0, prepared))) {
            State.SkipWithError(ImageLastError().c_str());
            return;
        }
        benchmark::DoNotOptimize(prepared.Levels.data());
    }
}

#define ZARN_SIDES ->Arg(256)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)
// The program's memory for the texture of a wide picture (16,384 x 2,048
// grey, a PNG of zeros): the peak of the process's resident memory while the
// texture is prepared, less what it held before (the decoder process's own is
// bounded by its limits and not counted here).
std::int64_t ResidentKB(const char* Field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long long kb = 0;
    const std::size_t n = std::strlen(Field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, Field, n) == 0 && std::sscanf(line + n, " %lld", &kb) == 1) break;
    std::fclose(status);
    return kb;
}

void BM_ImagePrepareWidePictureMemory(benchmark::State& State) {
    const std::uint32_t width = 16384, height = 2048;
    std::vector<unsigned char> raw(std::size_t(height) * (1 + width), 0);
    std::vector<unsigned char> pixels(std::size_t(width) * height, 0);
    std::vector<unsigned char> file;
    std::string why;
    codec::IKImageCodec* encoder = codec::ImageCodec(why);
    if (!encoder || encoder->Encode("wide.png", int(width), int(height), 1, false, 90, pixels.data(), file,
                                    why) != codec::TKEncodeResult::Done) {
        State.SkipWithError("no picture");
        return;
    }
    pixels = {};
    raw = {};
    D3DCAPS9 caps{};
    caps.TextureCaps = D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_ALPHA;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 16384;
    double peakMB = 0;
    for (auto _ : State) {
        // Resets the peak of the resident memory to what is resident now.
        if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const std::int64_t before = ResidentKB("VmRSS:");
        {
            PreparedTexture prepared;
            if (FAILED(PrepareTextureFromFileInMemory(caps, file.data(), UINT(file.size()), 0, 0, 1, 0,
                                                      D3DFMT_UNKNOWN, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                      prepared))) {
                State.SkipWithError(ImageLastError().c_str());
                return;
            }
            benchmark::DoNotOptimize(prepared.Levels.data());
        }
        peakMB = double(ResidentKB("VmHWM:") - before) / 1024.0;
    }
    State.counters["peak_MB"] = peakMB;
}

// ---------------------------------------------------------------------------
// Big pictures: the file to a texture's levels next to a plain decode

// The picture of a file of Kind, Width x Height (height: half the width), decoded
// by one plain call of the image library in the program into the file's own
// type: what a program that only wants the pixels pays.
void BM_PictureDecodePlain(benchmark::State& State, TKBigPictureKind Kind) {
    const std::uint32_t width = std::uint32_t(State.range(0)), height = width / 2;
    const std::vector<std::uint8_t>& file = BigPicture(Kind, width, height);
    std::string why;
    codec::IKImageCodec* decoder = codec::ImageCodec(why);
    if (!decoder) {
        State.SkipWithError(why.c_str());
        return;
    }
    const char* format = Kind == TKBigPictureKind::Hdr                                       ? "hdr"
                         : Kind == TKBigPictureKind::Png8 || Kind == TKBigPictureKind::Png16 ? "png"
                                                                                             : "pnm";
    for (auto _ : State) {
        auto source = decoder->MemorySource(file.data(), file.size());
        auto reader = decoder->CreateReader(format);
        codec::TKImageLayout layout;
        if (!reader || !reader->Open(source.get(), std::string("picture.") + format, layout)) {
            State.SkipWithError("the picture does not open");
            return;
        }
        const codec::TKPixelType type =
            Kind == TKBigPictureKind::Png16 || Kind == TKBigPictureKind::Ppm16 ? codec::TKPixelType::UInt16
            : Kind == TKBigPictureKind::Pfm || Kind == TKBigPictureKind::Hdr   ? codec::TKPixelType::Float
                                                                               : codec::TKPixelType::UInt8;
        const std::uint64_t bytes = codec::LevelBytes(layout, layout.Channels, type);
        std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[std::size_t(bytes)]);
        if (!reader->ReadLevelAs(0, layout.Channels, type, pixels.get(), bytes)) {
            State.SkipWithError("the picture does not decode");
            return;
        }
        benchmark::DoNotOptimize(pixels.get());
    }
    State.counters["texels"] = double(width) * height;
}

// The same file made into the levels of a texture as FileTexture makes them by
// default (the file's size and format, every mip level, on a device without
// size rules): its description read, then the picture decoded in the decoder
// process, converted into the texture's format and its mip chain built. The
// peak of the program's resident memory over the load is a counter.
void BM_PictureTexturePrepare(benchmark::State& State, TKBigPictureKind Kind) {
    const std::uint32_t width = std::uint32_t(State.range(0)), height = width / 2;
    const std::vector<std::uint8_t>& file = BigPicture(Kind, width, height);
    D3DCAPS9 caps{};
    caps.TextureCaps = D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_ALPHA;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 16384;
    double peakMB = 0;
    for (auto _ : State) {
        State.PauseTiming();
        if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const std::int64_t before = ResidentKB("VmRSS:");
        State.ResumeTiming();
        {
            D3DXIMAGE_INFO info;
            PreparedTexture prepared;
            if (FAILED(D3DXGetImageInfoFromFileInMemory(file.data(), UINT(file.size()), &info)) ||
                FAILED(PrepareTextureFromFileInMemory(caps, file.data(), UINT(file.size()), info.Width,
                                                      info.Height, 0, 0, info.Format, D3DX_DEFAULT,
                                                      D3DX_DEFAULT, 0, prepared))) {
                State.SkipWithError(ImageLastError().c_str());
                return;
            }
            benchmark::DoNotOptimize(prepared.Levels.data());
            State.PauseTiming();
        }
        peakMB = double(ResidentKB("VmHWM:") - before) / 1024.0;
        State.ResumeTiming();
    }
    State.counters["texels"] = double(width) * height;
    State.counters["peak_MB"] = peakMB;
}

#define ZARN_BIG ->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK_CAPTURE(BM_PictureDecodePlain, png8, TKBigPictureKind::Png8) ZARN_BIG;
BENCHMARK_CAPTURE(BM_PictureTexturePrepare, png8, TKBigPictureKind::Png8) ZARN_BIG;
BENCHMARK_CAPTURE(BM_PictureDecodePlain, png16, TKBigPictureKind::Png16) ZARN_BIG;
BENCHMARK_CAPTURE(BM_PictureTexturePrepare, png16, TKBigPictureKind::Png16) ZARN_BIG;
BENCHMARK_CAPTURE(BM_PictureDecodePlain, pfm, TKBigPictureKind::Pfm) ZARN_BIG;
BENCHMARK_CAPTURE(BM_PictureTexturePrepare, pfm, TKBigPictureKind::Pfm) ZARN_BIG;
BENCHMARK_CAPTURE(BM_PictureDecodePlain, ppmtext, TKBigPictureKind::PpmText) ZARN_BIG;
BENCHMARK_CAPTURE(BM_PictureTexturePrepare, ppmtext, TKBigPictureKind::PpmText) ZARN_BIG;
BENCHMARK_CAPTURE(BM_PictureDecodePlain, ppm16, TKBigPictureKind::Ppm16) ZARN_BIG;
BENCHMARK_CAPTURE(BM_PictureTexturePrepare, ppm16, TKBigPictureKind::Ppm16) ZARN_BIG;
BENCHMARK_CAPTURE(BM_PictureDecodePlain, hdr, TKBigPictureKind::Hdr) ZARN_BIG;
BENCHMARK_CAPTURE(BM_PictureTexturePrepare, hdr, TKBigPictureKind::Hdr) ZARN_BIG;
#undef ZARN_BIG

BENCHMARK_CAPTURE(BM_ImageDecodeInProgram, png, std::string("png")) ZARN_SIDES;
BENCHMARK_CAPTURE(BM_ImageDecodeInDecoderProcess, png, std::string("png")) ZARN_SIDES;
BENCHMARK_CAPTURE(BM_ImageDecodeInProgram, jpeg, std::string("jpeg")) ZARN_SIDES;
BENCHMARK_CAPTURE(BM_ImageDecodeInDecoderProcess, jpeg, std::string("jpeg")) ZARN_SIDES;
BENCHMARK(BM_ImageDecoderWorker)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImagePrepareTexture, png, std::string("png"))->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImagePrepareTexture, jpeg, std::string("jpeg"))
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImagePrepareWidePictureMemory)->Iterations(2)->Unit(benchmark::kMillisecond);
#undef ZARN_SIDES

}  // namespace
}  // namespace zarn::bench
