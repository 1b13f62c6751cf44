// An ordinary texture file decoded through the image decoder process (where
// every picture from outside is decoded: ex9x/detail/ImageCodec.h) next to the
// same decoder in the program, for a 1024 x 1024 PNG and JPEG: the cost of the
// process (a fork of the warm server, the file passed as a descriptor, the
// pixels back through a memfd) beside the decoding itself. The whole texture
// preparation (decode, mip chain) follows for scale.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/gfx/ex9x/detail/ImageCodec.h"
#include "platform/gfx/ex9x/detail/ImageDecoderProtocol.h"
#include "utils/HelperProcess.h"

namespace zarn::bench {
namespace {

using namespace zarn::ex9;

constexpr int KSide = 1024;

// A picture with some detail (a smooth pattern and a little noise), as a file of Format.
const std::vector<unsigned char>& Picture(const std::string& Format) {
    static std::vector<unsigned char> png, jpeg;
    std::vector<unsigned char>& file = Format == "png" ? png : jpeg;
    if (!file.empty()) return file;
    std::vector<unsigned char> pixels(std::size_t(KSide) * KSide * 3);
    unsigned seed = 1;
    for (int y = 0; y < KSide; ++y)
        for (int x = 0; x < KSide; ++x) {
            seed = seed * 1103515245u + 12345u;
            unsigned char* p = &pixels[(std::size_t(y) * KSide + x) * 3];
            p[0] = (unsigned char)(127 + 120 * std::sin(x * 0.02));
            p[1] = (unsigned char)(127 + 120 * std::cos(y * 0.03));
            p[2] = (unsigned char)((x ^ y) + (seed >> 28));
        }
    std::string why;
    codec::IKImageCodec* encoder = codec::ImageCodec(why);
    if (!encoder) return file;
    encoder->Encode("picture." + std::string(Format == "png" ? "png" : "jpg"), KSide, KSide, 3, false, 90,
                    pixels.data(), file, why);
    return file;
}

void Decode(benchmark::State& State, codec::IKImageCodec* Codec, const std::string& Format) {
    const std::vector<unsigned char>& file = Picture(Format);
    std::vector<float> out(std::size_t(KSide) * KSide * 4);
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
    State.SetBytesProcessed(std::int64_t(State.iterations()) * KSide * KSide * 3);
}

void BM_ImageDecodeInProgram(benchmark::State& State, const std::string& Format) {
    std::string why;
    Decode(State, codec::ImageCodec(why), Format);
}
void BM_ImageDecodeInDecoderProcess(benchmark::State& State, const std::string& Format) {
    Decode(State, codec::DecoderCodec(), Format);
}

// What a picture's worker costs alone: the fork of the warm server, the
// worker's limits, its end.
void BM_ImageDecoderWorker(benchmark::State& State) {
    static TKHelperService service(codec::KImageDecoderName, "the image decoder");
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
    const std::vector<unsigned char>& file = Picture(Format);
    D3DCAPS9 caps{};
    caps.TextureCaps = D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_ALPHA;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 4096;
    for (auto _ : State) {
        PreparedTexture prepared;
        if (FAILED(PrepareTextureFromFileInMemory(caps, file.data(), UINT(file.size()), 0, 0, 0, 0, D3DFMT_UNKNOWN,
                                                  D3DX_DEFAULT, D3DX_DEFAULT, 0, prepared))) {
            State.SkipWithError(ImageLastError().c_str());
            return;
        }
        benchmark::DoNotOptimize(prepared.Levels.data());
    }
}

BENCHMARK_CAPTURE(BM_ImageDecodeInProgram, png, std::string("png"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImageDecodeInDecoderProcess, png, std::string("png"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImageDecodeInProgram, jpeg, std::string("jpeg"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImageDecodeInDecoderProcess, jpeg, std::string("jpeg"))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageDecoderWorker)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImagePrepareTexture, png, std::string("png"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImagePrepareTexture, jpeg, std::string("jpeg"))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn::bench
