// FileTexture's background loads as the frame loop sees them, on the ex9 device (OpenGL,
// Mesa's software renderer, headless): the longest frame while 20 PNG files of 2048 x 2048
// load in the background with their full mip chains, next to the longest frame while one
// loads. Decoding and mip building run on the loader; a frame carries at most the uploads
// of the loads that finished before it, so 20 loads should not make it much longer.
// One iteration each (a load takes the loader a while); the figures are counters.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

// The frame that loads a big picture (8,192 x 4,096 RGB, 8 bits) with "Load In
// Background" off, beside the plain decoding of the same file in the program: the
// frame should take about twice the decoding. Counters, each of the same run: the
// frame ("frame ms": the node's whole path, the decoder process started before, as
// a FileTexture node starts it when it is made), and the path's parts one after the
// other: "decode ms" the plain decoding in the program; "helper decode ms" the
// decoding in the decoder process and the transfer of its values (a memfd,
// mapped); "prepare ms" that and the texture's levels, made as a load in the frame
// makes them; "upload ms" the levels into a texture of the device; "first draw ms"
// a draw with it, waited for.
void BM_FileTextureBigPictureInFrame(benchmark::State& State) {
    const std::vector<std::uint8_t>& file = BigPicture(TKBigPictureKind::Png8, 8192, 4096);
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
        Clock::time_point start = Clock::now();
        {
            auto source = plain->MemorySource(file.data(), file.size());
            auto reader = plain->CreateReader("png");
            ex9::codec::TKImageLayout layout;
            ex9::codec::TKLevelPixels pixels;
            if (!reader || !reader->Open(source.get(), "picture.png", layout) ||
                !reader->ReadLevelPixels(0, layout.Channels, values, pixels)) {
                State.SkipWithError("the picture does not decode");
                return;
            }
        }
        const double decode = ms(start);
        start = Clock::now();
        {
            auto source = ex9::codec::DecoderCodec()->FileSource(picture);
            auto reader = ex9::codec::DecoderCodec()->CreateReader("png");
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
        State.counters["decode ms"] = decode;
        State.counters["helper decode ms"] = helper;
        State.counters["prepare ms"] = prepare;
        State.counters["upload ms"] = upload;
        State.counters["first draw ms"] = draw;
        State.counters["frame / decode"] = frame * 1000.0 / decode;
    }
}
BENCHMARK(BM_FileTextureBigPictureInFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
