// The renderless video renderer: what its presenter is told and given, the
// end of delivery once it is unadvised, the colour controls and modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaTestEnvironment.h"
#include "platform/media/VideoRenderer.h"
#include "../../../support/Patience.h"

namespace zarn::media {
namespace {

// Records the calls in order ("init WxH", "frame WxH") and the last centre pixel.
class RendererTestPresenter : public IVMRSurfaceAllocator9, public IVMRImagePresenter9 {
public:
    HRESULT InitializeDevice(std::uintptr_t, VMR9AllocationInfo& Info, std::uint32_t&) override {
        Add("init " + std::to_string(Info.NativeWidth) + "x" + std::to_string(Info.NativeHeight));
        return S_OK;
    }
    HRESULT TerminateDevice(std::uintptr_t) override { return S_OK; }
    HRESULT AdviseNotify(IVMRSurfaceAllocatorNotify9*) override { return S_OK; }
    HRESULT StartPresenting(std::uintptr_t) override { return S_OK; }
    HRESULT StopPresenting(std::uintptr_t) override { return S_OK; }
    HRESULT PresentImage(std::uintptr_t, const VMR9PresentationInfo* Info) override {
        const TKVideoFrame& f = *Info->Frame;
        const std::uint8_t* centre = f.Data + (f.Height / 2) * f.Stride + (f.Width / 2) * 4;
        {
            std::lock_guard<std::mutex> lock(Lock);
            Centre = {centre[0], centre[1], centre[2], centre[3]};
        }
        Add("frame " + std::to_string(f.Width) + "x" + std::to_string(f.Height));
        return S_OK;
    }
    void Add(const std::string& Call) {
        std::lock_guard<std::mutex> lock(Lock);
        Calls.push_back(Call);
        Changed.notify_all();
    }
    bool WaitFor(std::size_t Count) {
        std::unique_lock<std::mutex> lock(Lock);
        return Changed.wait_for(lock, test::KTestPatience, [&] { return Calls.size() >= Count; });
    }
    std::vector<std::string> Snapshot() {
        std::lock_guard<std::mutex> lock(Lock);
        return Calls;
    }
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::string> Calls;
    std::vector<int> Centre;  // the last frame's centre pixel, in memory order
};

class VideoRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::StartMediaForTests());
        ASSERT_EQ(CreateInstance(CLSID_FilterGraph, Graph.Put()), S_OK);
        IBaseFilter* filter = nullptr;
        ASSERT_EQ(CreateInstance(CLSID_VideoMixingRenderer9, &filter), S_OK);
        Filter.Attach(filter);
        Renderer = TKVideoMixingRenderer9::From(filter);
        ASSERT_NE(Renderer, nullptr);
        Presenter.Attach(new RendererTestPresenter());
    }
    void TearDown() override {
        if (Graph) Graph->Stop();
    }
    // A blue test picture of Width x Height into the renderer.
    void Build(int Width, int Height, int Frames) {
        ASSERT_EQ(CreateElementFilter(CLSID_VideoCaptureSource,
                                      "videotestsrc pattern=blue num-buffers=" + std::to_string(Frames) +
                                          " ! capsfilter caps=video/x-raw,format=I420,width=" + std::to_string(Width) +
                                          ",height=" + std::to_string(Height),
                                      "", "Capture", Source.Put()),
                  S_OK);
        ASSERT_EQ(Graph->AddFilter(Source.Get(), "Source"), S_OK);
        ASSERT_EQ(Graph->AddFilter(Filter.Get(), "Video Mixing Renderer 9"), S_OK);
        ASSERT_EQ(Graph->Connect(Source->Pins()[0], Filter->Pins()[0]), S_OK);
        ASSERT_EQ(Graph->SetSyncSource(nullptr), S_OK);
    }

    ComPtr<FilterGraph> Graph;
    ComPtr<IBaseFilter> Source;
    ComPtr<IBaseFilter> Filter;
    TKVideoMixingRenderer9* Renderer = nullptr;
    ComPtr<RendererTestPresenter> Presenter;
};

TEST_F(VideoRendererTest, ThePresenterLearnsTheSizeBeforeItsFirstBgraFrame) {
    Build(64, 48, 3);
    ASSERT_EQ(Renderer->SetRenderingMode(VMR9Mode_Renderless), S_OK);
    ASSERT_EQ(Renderer->AdviseSurfaceAllocator(0, Presenter.Get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(Graph->Run()));
    ASSERT_TRUE(Presenter->WaitFor(3));
    const std::vector<std::string> calls = Presenter->Snapshot();
    EXPECT_EQ(calls[0], "init 64x48");
    EXPECT_EQ(calls[1], "frame 64x48");
    // Blue in memory order B, G, R, A.
    const std::vector<int> centre = [&] {
        std::lock_guard<std::mutex> lock(Presenter->Lock);
        return Presenter->Centre;
    }();
    ASSERT_EQ(centre.size(), 4u);
    EXPECT_GT(centre[0], 0xF0);
    EXPECT_LT(centre[1], 0x10);
    EXPECT_LT(centre[2], 0x10);
    EXPECT_EQ(centre[3], 0xFF);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "init 64x48"), 1);
    EXPECT_GE(Renderer->GetStatistics().FramesDrawn, 2);  // the two frames seen so far
}

TEST_F(VideoRendererTest, OutsideRenderlessModeOrOnceUnadvisedNothingReachesThePresenter) {
    Build(32, 32, -1);  // endless
    ASSERT_EQ(Renderer->AdviseSurfaceAllocator(0, Presenter.Get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(Graph->Run()));
    // Windowed (the default): frames are counted, the presenter is left alone.
    while (Renderer->GetStatistics().FramesDrawn < 2) std::this_thread::yield();
    EXPECT_TRUE(Presenter->Snapshot().empty());
    ASSERT_EQ(Renderer->SetRenderingMode(VMR9Mode_Renderless), S_OK);
    ASSERT_TRUE(Presenter->WaitFor(2));
    ASSERT_EQ(Renderer->AdviseSurfaceAllocator(0, nullptr), S_OK);
    const std::size_t seen = Presenter->Snapshot().size();
    const std::int32_t drawn = Renderer->GetStatistics().FramesDrawn;
    while (Renderer->GetStatistics().FramesDrawn < drawn + 3) std::this_thread::yield();
    EXPECT_EQ(Presenter->Snapshot().size(), seen);
    EXPECT_EQ(Renderer->SetRenderingMode(3), E_INVALIDARG);
}

TEST_F(VideoRendererTest, ColourControlsClampToTheirRangesAndModesAreTheirOwn) {
    VMR9ProcAmpControl set;
    set.dwFlags = ProcAmpControl9_Brightness | ProcAmpControl9_Saturation;
    set.Brightness = 5;        // beyond the range
    set.Saturation = 0.25f;
    set.Contrast = 0;          // not flagged: left as it is
    ASSERT_EQ(Renderer->SetProcAmpControl(0, set), S_OK);
    VMR9ProcAmpControl got;
    ASSERT_EQ(Renderer->GetProcAmpControl(0, got), S_OK);
    EXPECT_FLOAT_EQ(got.Brightness, 1.0f);
    EXPECT_FLOAT_EQ(got.Saturation, 0.25f);
    EXPECT_FLOAT_EQ(got.Contrast, 1.0f);
    VMR9ProcAmpControlRange range;
    range.dwProperty = 3;  // two flags at once
    EXPECT_EQ(Renderer->GetProcAmpControlRange(0, range), E_INVALIDARG);
    EXPECT_EQ(Renderer->GetProcAmpControl(1, got), E_INVALIDARG);  // one stream

    std::uint32_t count = 0;
    ASSERT_EQ(Renderer->GetNumberOfDeinterlaceModes(VMR9VideoDesc{}, count, nullptr), S_OK);
    ASSERT_GT(count, 0u);
    std::vector<GUID> modes(count);
    ASSERT_EQ(Renderer->GetNumberOfDeinterlaceModes(VMR9VideoDesc{}, count, modes.data()), S_OK);
    for (const GUID& mode : modes) {
        VMR9DeinterlaceCaps caps;
        EXPECT_EQ(Renderer->GetDeinterlaceModeCaps(mode, VMR9VideoDesc{}, caps), S_OK);
        EXPECT_NE(caps.DeinterlaceTechnology, 0u);
        EXPECT_EQ(Renderer->SetDeinterlaceMode(0, mode), S_OK);
    }
    GUID unknown;
    unknown.Data1 = 42;
    EXPECT_EQ(Renderer->SetDeinterlaceMode(0, unknown), E_INVALIDARG);
    EXPECT_EQ(Renderer->SetDeinterlaceMode(0, GUID_NULL), S_OK);
    GUID current;
    Renderer->GetDeinterlaceMode(0, current);
    EXPECT_TRUE(current.IsNull());
}

}  // namespace
}  // namespace zarn::media
