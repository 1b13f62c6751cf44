// FileTexture's background loads as the frame loop sees them, on the ex9 device (OpenGL,
// Mesa's software renderer, headless): the longest frame while 20 PNG files of 2048 x 2048
// load in the background with their full mip chains, next to the longest frame while one
// loads. Decoding and mip building run on the loader; a frame carries at most the uploads
// of the loads that finished before it, so 20 loads should not make it much longer.
// One iteration each (a load takes the loader a while); the figures are counters.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../tests/nodes/ex9/ImageFileWriters.h"
#include "BigPictures.h"
#include "Ex9BenchSupport.h"
#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Base.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/Register.h"
#include "nodes/ex9/texture/FileTexture.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/gfx/ex9x/detail/ImageCodec.h"

namespace zarn::bench {
namespace {

using namespace ex9;

constexpr std::uint32_t KTextureSide = 2048;

// FileTexture nodes on a manual device, each loading in the background from a file name
// of its own (hard links of one picture: one library item and one load per node).
class TKTextureLoads {
public:
    explicit TKTextureLoads(int Count)
        : TKTextureLoads(Count, test::PngFile(test::QuadrantPicture(KTextureSide, KTextureSide)), "png") {}
    // Count loads of the file File (of the extension Extension), in the background
    // unless InFrame.
    TKTextureLoads(int Count, const std::vector<std::uint8_t>& File, const std::string& Extension,
                   bool InFrame = false) {
        EnsureEx9Units();
        Device = Gex9Base->AddManualDevice();
        if (!Device || !Device->Device) return;
        FFolder = std::filesystem::temp_directory_path() / ("zarn-texload-" + std::to_string(::getpid()));
        std::filesystem::create_directories(FFolder);
        FExtension = Extension;
        const std::string picture = (FFolder / ("picture." + Extension)).string();
        test::WriteTestFile(picture, File);
        for (int i = 0; i < Count; ++i) {
            const std::filesystem::path link = FFolder / ("texture" + std::to_string(i) + "." + Extension);
            std::filesystem::create_hard_link(picture, link);
            auto* node = TKBasicNode::New<TKex9FileTextureNode>(nullptr, i + 1);
            node->FilenamePin->SetString(0, link.string());
            node->LoadInBackgroundPin->SetValue(0, InFrame ? 0 : 1);
            node->AddDevice(Device);
            Nodes.push_back(node);
        }
        GMainloop->Tick();  // the first frame delivers the start-up log
        GLog->Flush();
    }
    ~TKTextureLoads() {
        for (auto it = Nodes.rbegin(); it != Nodes.rend(); ++it) (*it)->Free();
        if (Device) Gex9Base->RemoveLastManualDevice();
        std::error_code ec;
        if (!FFolder.empty()) std::filesystem::remove_all(FFolder, ec);
        GLog->Flush();
    }
    bool Ready() const { return !Nodes.empty(); }
    // The file the first node loads.
    std::string FirstFile() const { return (FFolder / ("texture0." + FExtension)).string(); }

    // Frames until every node is up and running: the frame start (where the finished
    // loads make their textures), the nodes' evaluation and a clear that draws with each
    // new texture once (which hands its levels to OpenGL). Answers the longest frame in
    // seconds, or a negative value when the loads did not end.
    double LongestFrame(int& Frames) {
        using Clock = std::chrono::steady_clock;
        std::vector<bool> drawn(Nodes.size(), false);
        double longest = 0;
        const Clock::time_point deadline = Clock::now() + std::chrono::minutes(5);
        for (Frames = 0; Clock::now() < deadline; ++Frames) {
            const Clock::time_point start = Clock::now();
            GMainloop->Tick();
            size_t up = 0;
            for (size_t i = 0; i < Nodes.size(); ++i) {
                TKex9FileTextureNode* node = Nodes[i];
                node->UpAndRunningPin->Update(true);
                if (node->UpAndRunningPin->GetValue(0) < 0.5) continue;
                ++up;
                if (drawn[i]) continue;
                drawn[i] = true;
                Device->Device->SetTexture(0, node->GetTexture(0, Device).Get());
                Device->Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
            }
            Device->Device->SetTexture(0, nullptr);
            Device->Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
            glFinish();
            longest = std::max(longest, std::chrono::duration<double>(Clock::now() - start).count());
            if (up == Nodes.size()) return longest;
            GLog->Flush();
        }
        return -1;
    }

    TKex9Device* Device = nullptr;
    std::vector<TKex9FileTextureNode*> Nodes;

private:
    std::filesystem::path FFolder;
    std::string FExtension;
};

void BM_FileTextureLongestFrameWhileLoading(benchmark::State& State) {
    for (auto _ : State) {
        State.PauseTiming();
        TKTextureLoads loads(int(State.range(0)));
        State.ResumeTiming();
        if (!loads.Ready()) {
            State.SkipWithError("no OpenGL device");
            return;
        }
        int frames = 0;
        const double longest = loads.LongestFrame(frames);
        if (longest < 0) {
            State.SkipWithError("the loads did not end");
            return;
        }
        State.counters["longest frame ms"] = longest * 1000.0;
        State.counters["frames"] = frames;
    }
}
// Big pictures (8,192 x 4,096) loading in the background with their full mip chains,
// as FileTexture loads them by default: the time until every one is up and running on
// the device, and the longest frame meanwhile, for 1 and 20 pictures of Kind; beside
// it, the plain decoding of the same file in the program (BM_BigPictureDecodePlain):
// one load should take about twice that, and 20 loads twenty times one.
void BM_FileTextureBigPictures(benchmark::State& State, TKBigPictureKind Kind) {
    const std::vector<std::uint8_t>& file = BigPicture(Kind, 8192, 4096);
    for (auto _ : State) {
        State.PauseTiming();
        TKTextureLoads loads(int(State.range(0)), file, BigPictureExtension(Kind));
        State.ResumeTiming();
        if (!loads.Ready()) {
            State.SkipWithError("no OpenGL device");
            return;
        }
        int frames = 0;
        const double longest = loads.LongestFrame(frames);
        if (longest < 0) {
            State.SkipWithError("the loads did not end");
            return;
        }
        State.counters["longest frame ms"] = longest * 1000.0;
        State.counters["frames"] = frames;
    }
}

void BM_BigPictureDecodePlain(benchmark::State& State, TKBigPictureKind Kind) {
    const std::vector<std::uint8_t>& file = BigPicture(Kind, 8192, 4096);
    std::string why;
    ex9::codec::IKImageCodec* decoder = ex9::codec::ImageCodec(why);
    if (!decoder) {
        State.SkipWithError(why.c_str());
        return;
    }
    const char* format = Kind == TKBigPictureKind::Png8 || Kind == TKBigPictureKind::Png16 ? "png" : "pnm";
    for (auto _ : State) {
        auto source = decoder->MemorySource(file.data(), file.size());
        auto reader = decoder->CreateReader(format);
        ex9::codec::TKImageLayout layout;
        ex9::codec::TKLevelPixels pixels;
        const std::uint64_t values = std::uint64_t(8192) * 4096 * 3;
        if (!reader || !reader->Open(source.get(), std::string("picture.") + format, layout) ||
            !reader->ReadLevelPixels(0, layout.Channels, values, pixels)) {
            State.SkipWithError("the picture does not decode");
            return;
        }
        benchmark::DoNotOptimize(pixels.Data);
    }
}

// The plain decodings of a PNG file in memory, each into one buffer of its
// values: libpng itself (its rows straight into the buffer), the image library
// in the program, and the decoder of plain PNG files the decoder process runs
// (in the program). Each answers its time in ms, or a negative value when it
// cannot decode the file.
double LibpngDecodeMs(const std::vector<std::uint8_t>& File) {
    struct Cursor {
        const std::uint8_t* At;
        std::size_t Left;
    } cursor{File.data(), File.size()};
    const auto start = std::chrono::steady_clock::now();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> values;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }
    png_set_read_fn(png, &cursor, [](png_structp P, png_bytep To, png_size_t N) {
        auto* c = static_cast<Cursor*>(png_get_io_ptr(P));
        if (N > c->Left) png_error(P, "the file is cut short");
        std::memcpy(To, c->At, N);
        c->At += N, c->Left -= N;
    });
    png_read_info(png, info);
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
    png_read_update_info(png, info);
    const std::size_t row = png_get_rowbytes(png, info), height = png_get_image_height(png, info);
    values.resize(row * height);
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y) rows[y] = values.data() + y * row;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(values.data());
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double CodecDecodeMs(ex9::codec::IKImageCodec* Codec, const char* Reader,
                     const std::vector<std::uint8_t>& File) {
    const auto start = std::chrono::steady_clock::now();
    auto source = Codec->MemorySource(File.data(), File.size());
    auto reader = Codec->CreateReader(Reader);
    ex9::codec::TKImageLayout layout;
    ex9::codec::TKLevelPixels pixels;
    if (!reader || !reader->Open(source.get(), "picture.png", layout)) return -1;
    const std::uint64_t values =
        std::uint64_t(layout.Width) * std::uint64_t(layout.Height) * std::uint64_t(layout.Channels);
    if (!reader->ReadLevelPixels(0, layout.Channels, values, pixels)) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The decoding of the file Path by the Python imaging library (python3-pil,
// the fastest plain decoding a user commonly has), timed inside Python: the
// file opened and its pixels loaded. Negative when Python or the library is
// not installed.
double PilDecodeMs(const std::string& Path) {
    const std::string command =
        "/usr/bin/python3 -c 'import sys, time\nfrom PIL import Image\nt = time.perf_counter()\n"
        "i = Image.open(sys.argv[1])\ni.load()\nprint((time.perf_counter() - t) * 1000)' '" +
        Path + "' 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return -1;
    double ms = -1;
    if (std::fscanf(out, "%lf", &ms) != 1) ms = -1;
    return ::pclose(out) == 0 ? ms : -1;
}

// The frame that loads a big picture (8,192 x 4,096 RGB, 8 bits) with "Load In
// Background" off, beside the fastest plain decoding of the same file in the
// same run: the frame should take at most three times that decoding. Counters,
// each of the same run: the frame ("frame ms": the node's whole path, the
// decoder process started before, as a FileTexture node starts it when it is
// made); the plain decodings ("libpng ms" libpng itself, "library ms" the image
// library, "own decoder ms" the decoder of plain PNG files, each in the
// program, "PIL ms" the Python imaging library where it is installed, and
// "decode ms" the fastest of them); and the path's parts one
// after the other: "helper decode ms" the decoding in the decoder process and
// the transfer of its values (a memfd, mapped); "prepare ms" that and the
// texture's levels, made as a load in the frame makes them; "upload ms" the
// levels into a texture of the device; "first draw ms" a draw with it, waited
// for. Files: Sub filters on every row (as BigPictures.h writes them), or
// Paeth on every row ("paeth"), as encoders choose for photographs.
//
// Sittings on a busy 8-core machine (load average 8 to 11), -O2, sub, the
// program before and after the levels that halve were made together, two runs
// of each in turn. Before: frame 4,226, 4,845, 4,098, 4,761 ms against the
// fastest decoding 1,117 to 1,410 (libpng, once the own decoder) and PIL 1,641
// to 1,957: 3.8, 4.0, 2.9, 3.9 x the fastest, 2.4 to 2.8 x PIL's; the levels
// and conversion (prepare less helper decode) 1,051, 2,167, 1,661, 2,155.
// After: frame 5,026, 2,534, 3,004, 4,182 against the fastest decoding 943 to
// 1,139 and PIL 1,135 to 1,635: 4.4, 2.3, 3.2, 3.7 x the fastest, 1.8 to 3.7 x
// PIL's; levels and conversion 369, 650, 1,402 (a disturbed run), 616; upload
// 722, 1,411, 4,392 (the same run), 1,310. Every level's bytes are those made
// before. What limits it now, beside the machine's load (one frame varies by
// 2 x between runs): the decoding in the decoder process (1.3 to 1.9 s here,
// above the in-program decoders), the upload of BGRA rows into RGBA8 storage
// (Mesa's conversion, and its clearing of the storage) and the clearing of
// the levels' bytes, as vectors of bytes are cleared.
void BM_FileTextureBigPictureInFrame(benchmark::State& State, bool Paeth) {
    const std::vector<std::uint8_t>& file = Paeth ? BigPicture(TKBigPictureKind::Png8Paeth, 8192, 4096)
                                                  : BigPicture(TKBigPictureKind::Png8, 8192, 4096);
    std::string why;
    ex9::codec::IKImageCodec* plain = ex9::codec::ImageCodec(why);
    if (!plain) {
        State.SkipWithError(why.c_str());
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::time_point Since) {
        return std::chrono::duration<double, std::milli>(Clock::now() - Since).count();
    };
    const std::uint64_t values = std::uint64_t(8192) * 4096 * 3;
    ex9::codec::PrestartImageDecoder();
    for (auto _ : State) {
        State.PauseTiming();
        TKTextureLoads loads(1, file, "png", true);
        // The decoder process up, as in a program whose node was made before
        // the frame: the description of a small picture waits for its start
        // (most of a second, beside the frames since the node was made).
        {
            const std::string small = loads.FirstFile() + ".small.png";
            test::WriteTestFile(small, test::PngFile(test::QuadrantPicture(16, 16)));
            D3DXIMAGE_INFO info;
            ex9::D3DXGetImageInfoFromFileA(small.c_str(), &info);
        }
        State.ResumeTiming();
        if (!loads.Ready()) {
            State.SkipWithError("no OpenGL device");
            return;
        }
        int frames = 0;
        const double frame = loads.LongestFrame(frames);
        if (frame < 0) {
            State.SkipWithError("the load did not end");
            return;
        }
        State.PauseTiming();
        const std::string picture = loads.FirstFile();
        const double libpng = LibpngDecodeMs(file), library = CodecDecodeMs(plain, "png", file),
                     own = CodecDecodeMs(plain, "pngrows", file);
        if (libpng < 0 || library < 0 || own < 0) {
            State.SkipWithError("the picture does not decode");
            return;
        }
        const double pil = PilDecodeMs(picture);
        const double decode = std::min({libpng, library, own, pil < 0 ? libpng : pil});
        Clock::time_point start = Clock::now();
        {
            auto source = ex9::codec::DecoderCodec()->FileSource(picture);
            auto reader = ex9::codec::DecoderCodec()->CreateReader("pngrows");
            ex9::codec::TKImageLayout layout;
            ex9::codec::TKLevelPixels pixels;
            if (!source || !reader || !reader->Open(source.get(), "picture.png", layout) ||
                !reader->ReadLevelPixels(0, layout.Channels, values, pixels)) {
                State.SkipWithError("the decoder process does not decode the picture");
                return;
            }
        }
        const double helper = ms(start);
        IDirect3DDevice9* device = loads.Device->Device.Get();
        D3DCAPS9 caps{};
        device->GetDeviceCaps(&caps);
        start = Clock::now();
        ex9::PreparedTexture prepared;
        const HRESULT hr = ex9::PrepareTextureFromFile(
            caps, picture,
            [](const D3DXIMAGE_INFO&, ex9::TextureRequest& Request) {
                Request.Width = Request.Height = D3DX_DEFAULT;
                Request.InFrame = true;
            },
            prepared);
        const double prepare = ms(start);
        if (FAILED(hr)) {
            State.SkipWithError("the picture does not prepare");
            return;
        }
        // As the node sends them in the frame: the texture takes the levels as they
        // are, and they are sent whole (by the device's filler thread where it has one).
        start = Clock::now();
        ComPtr<IDirect3DBaseTexture9> texture;
        if (FAILED(ex9::CreateTextureTakingPrepared(device, prepared, 0, D3DPOOL_MANAGED,
                                                    texture.ReleaseAndGetAddressOf()))) {
            State.SkipWithError("no texture of the prepared levels");
            return;
        }
        ex9::TextureSendCursor cursor;
        for (bool done = false; !done;) {
            std::size_t sent = 0;
            if (FAILED(ex9::SendTextureRows(texture.Get(), cursor, std::size_t(1) << 40, sent, done))) {
                State.SkipWithError("the levels were not sent");
                return;
            }
            if (!done && sent == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        glFinish();
        const double upload = ms(start);
        start = Clock::now();
        device->SetTexture(0, texture.Get());
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        device->SetTexture(0, nullptr);
        glFinish();
        const double draw = ms(start);
        State.ResumeTiming();
        State.counters["frame ms"] = frame * 1000.0;
        State.counters["libpng ms"] = libpng;
        State.counters["library ms"] = library;
        State.counters["own decoder ms"] = own;
        if (pil >= 0) State.counters["PIL ms"] = pil;
        State.counters["decode ms"] = decode;
        State.counters["helper decode ms"] = helper;
        State.counters["prepare ms"] = prepare;
        State.counters["upload ms"] = upload;
        State.counters["first draw ms"] = draw;
        State.counters["frame / decode"] = frame * 1000.0 / decode;
    }
}
BENCHMARK_CAPTURE(BM_FileTextureBigPictureInFrame, sub, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FileTextureBigPictureInFrame, paeth, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_CAPTURE(BM_BigPictureDecodePlain, png8, TKBigPictureKind::Png8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FileTextureBigPictures, png8, TKBigPictureKind::Png8)
    ->Arg(1)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BigPictureDecodePlain, png16, TKBigPictureKind::Png16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FileTextureBigPictures, png16, TKBigPictureKind::Png16)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BigPictureDecodePlain, pfm, TKBigPictureKind::Pfm)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FileTextureBigPictures, pfm, TKBigPictureKind::Pfm)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_FileTextureLongestFrameWhileLoading)
    ->Arg(1)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace zarn::bench
