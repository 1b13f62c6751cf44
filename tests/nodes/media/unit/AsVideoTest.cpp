// AsVideo on the fake device: a texture of four coloured quarters, held as a
// render target or as a managed texture, becomes BMP images and video frames;
// the device the texture is read on follows "Device" and leaves a device that
// goes away; a new texture size makes the filter and the chain below it anew,
// once; on the graph's clock every frame reaches a clocked sink and a
// recording through a codec.
#include <glib.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "../../ex9/Ex9NodeFixture.h"
#include "MediaNodeFixture.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Textures.h"
#include "nodes/media/AsVideo.h"
#include "nodes/media/VideoWriter.h"
#include "platform/gfx/ex9x/D3DX9Tex.h"
#include "platform/media/StreamFilters.h"
#include "platform/media/VideoRenderer.h"

namespace zarn::test {
namespace {

// Top left red, top right green, bottom left blue, bottom right white.
ex9::D3DCOLOR AsVideoQuarter(ex9::UINT X, ex9::UINT Y, ex9::UINT Size) {
    static const ex9::D3DCOLOR colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    return colours[(Y >= Size / 2 ? 2 : 0) + (X >= Size / 2 ? 1 : 0)];
}

// A texture output of one slice whose picture is the four quarters, made on
// each device that asks, as a render target or as a managed texture.
class AsVideoPicture : public TKNode, public IKex9Texture {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AsVideoPicture"; }
    AsVideoPicture(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKNode(AClass, ParentPatch, ANodeId) {
        Out = TKNodePin::New(this, "Texture Out", TKPinMethod(), KMethod(), KMethod(), cmpdOutput,
                             GTextureOutSubType, cmpsmSingle);
    }
    bool Supports(TKInterfaceId Id, void*& Obj) override {
        if (Id == &IID_IKex9Texture) {
            Obj = static_cast<IKex9Texture*>(this);
            return true;
        }
        return TKNode::Supports(Id, Obj);
    }
    void AddDevice(TKex9Device* Device) override { Events.push_back({true, Device}); }
    void RemoveDevice(TKex9Device* Device) override { Events.push_back({false, Device}); }
    void UpdateForDevice(TKex9Device*) override {}
    ex9::ComPtr<ex9::IDirect3DBaseTexture9> GetTexture(std::int32_t, TKex9Device* Device) override {
        ex9::D3DSURFACE_DESC desc{};
        if (!Texture || Device != PaintedOn || (Texture->GetLevelDesc(0, &desc), desc.Width != Size)) {
            PaintedOn = Device;
            Paint(Device->Device.Get());
        }
        return ex9::ComPtr<ex9::IDirect3DBaseTexture9>(Texture.Get());
    }
    TKex9Texture* GetTextureResource(std::int32_t) override { return nullptr; }

    void Paint(ex9::IDirect3DDevice9* Device) {
        Texture.Reset();
        const ex9::D3DPOOL pool = RenderTarget ? ex9::D3DPOOL_DEFAULT : ex9::D3DPOOL_MANAGED;
        ASSERT_EQ(Device->CreateTexture(Size, Size, 1, RenderTarget ? ex9::D3DUSAGE_RENDERTARGET : 0, Format, pool,
                                        Texture.ReleaseAndGetAddressOf(), nullptr),
                  ex9::D3D_OK);
        if (RenderTarget) {
            ex9::ComPtr<ex9::IDirect3DSurface9> target, previous;
            Texture->GetSurfaceLevel(0, target.ReleaseAndGetAddressOf());
            Device->GetRenderTarget(0, previous.ReleaseAndGetAddressOf());
            ASSERT_EQ(Device->SetRenderTarget(0, target.Get()), ex9::D3D_OK);
            for (ex9::UINT q = 0; q < 4; ++q) {
                const ex9::UINT x = (q % 2) * Size / 2, y = (q / 2) * Size / 2;
                const ex9::D3DRECT rect{ex9::LONG(x), ex9::LONG(y), ex9::LONG(x + Size / 2), ex9::LONG(y + Size / 2)};
                Device->Clear(1, &rect, ex9::D3DCLEAR_TARGET, AsVideoQuarter(x, y, Size), 1.0f, 0);
            }
            if (previous) Device->SetRenderTarget(0, previous.Get());
            return;
        }
        if (DefaultPool) {
            // Filled through the layer's staging copy: a default-pool texture
            // cannot be locked, as a texture file loaded on the device is.
            ASSERT_EQ(Device->CreateTexture(Size, Size, 1, 0, Format, ex9::D3DPOOL_DEFAULT,
                                            Texture.ReleaseAndGetAddressOf(), nullptr),
                      ex9::D3D_OK);
            ASSERT_EQ(ex9::D3DXFillTexture(
                          Texture.Get(),
                          [](ex9::D3DXVECTOR4* Out, const ex9::D3DXVECTOR2* At, const ex9::D3DXVECTOR2*, void*) {
                              const bool right = At->x >= 0.5f, bottom = At->y >= 0.5f;
                              const bool white = right && bottom;
                              *Out = ex9::D3DXVECTOR4(white || (!right && !bottom) ? 1.0f : 0.0f,
                                                      white || (right && !bottom) ? 1.0f : 0.0f,
                                                      white || (!right && bottom) ? 1.0f : 0.0f, 1.0f);
                          },
                          nullptr),
                      ex9::D3D_OK);
            return;
        }
        PaintLocked(Texture.Get());
    }
    void PaintLocked(ex9::IDirect3DTexture9* Into) {
        ex9::D3DLOCKED_RECT locked{};
        ASSERT_EQ(Into->LockRect(0, &locked, nullptr, 0), ex9::D3D_OK);
        for (ex9::UINT y = 0; y < Size; ++y) {
            auto* row = reinterpret_cast<ex9::DWORD*>(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch);
            for (ex9::UINT x = 0; x < Size; ++x) row[x] = AsVideoQuarter(x, y, Size);
        }
        Into->UnlockRect(0);
    }

    struct TKDeviceEvent {
        bool Added;
        TKex9Device* Device;
        bool operator==(const TKDeviceEvent&) const = default;
    };
    TKNodePin* Out;
    bool RenderTarget = false;
    bool DefaultPool = false;  // not a render target: a default-pool texture filled from system memory
    ex9::D3DFORMAT Format = ex9::D3DFMT_X8R8G8B8;
    ex9::UINT Size = 64;
    ex9::ComPtr<ex9::IDirect3DTexture9> Texture;
    TKex9Device* PaintedOn = nullptr;
    std::vector<TKDeviceEvent> Events;
};

// A clocked video sink node: the renderer without a window, counting the
// frames it draws (it draws each at its time on the graph's clock).
class AsVideoClockedSink : public TKDirectShowDownstreamNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AsVideoClockedSink"; }
    AsVideoClockedSink(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId) {
        Input = TKDirectShowNodePin::New(this, "Video", TKPinMethod(), media::MEDIATYPE_Video, cmpdInput);
        IBaseFilter* filter = nullptr;
        media::CreateInstance(media::CLSID_VideoMixingRenderer9, &filter);
        Filter.Attach(filter);
        if (auto* renderer = media::TKVideoMixingRenderer9::From(filter))
            renderer->SetRenderingMode(media::VMR9Mode_Renderless);
    }
    void UpdatePins() override {
        TKDirectShowDownstreamNode9::UpdatePins();
        Input->SetFilterPin(GetFilterPin(Filter.Get(), 0, 0));
    }
    std::int32_t Drawn() const {
        auto* renderer = media::TKVideoMixingRenderer9::From(Filter.Get());
        return renderer ? renderer->GetStatistics().FramesDrawn : 0;
    }
};

// The buffers that pass a filter's pin.
struct AsVideoPadCounter {
    static GstPadProbeReturn Count(GstPad*, GstPadProbeInfo*, gpointer Self) {
        ++static_cast<AsVideoPadCounter*>(Self)->Buffers;
        return GST_PAD_PROBE_OK;
    }
    void Watch(IPin* Pin) {
        ASSERT_TRUE(Pin && Pin->Pad());
        gst_pad_add_probe(Pin->Pad(), GST_PAD_PROBE_TYPE_BUFFER, &Count, this, nullptr);
    }
    std::atomic<int> Buffers{0};
};

class AsVideoTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Ex9NodeTest::SetUp();
        ASSERT_TRUE(FMedia.Start());
        // A recording's stop waits for its frames as long as a busy machine needs.
        media::SetRecordingDrainLimit(KTestPatience);
    }
    void TearDown() override {
        media::SetRecordingDrainLimit(std::chrono::seconds(5));
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FMedia.Stop();
        Ex9NodeTest::TearDown();
    }
    // Picture --> AsVideo --> Sink, all linked before the first frame.
    void Chain() {
        Picture = Add<AsVideoPicture>();
        Video = Add<TKTextureSource9>();
        Sink = Add<TKFileStreamTestSink>();
        ASSERT_TRUE(Video->VideoPin->SetLink(Sink->Input, nullptr, true));
        ASSERT_TRUE(Picture->Out->SetLink(Video->TexturePin, nullptr, true));
    }
    // Frames until the sink's newest buffer has Bytes bytes (a generous limit
    // only guards a hang).
    bool FramesUntilBufferOf(std::size_t Bytes) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < KTestPatience) {
            Frame();
            if (Sink->Times->LastBuffer().size() == Bytes) return true;
            g_usleep(1000);
        }
        return false;
    }
    // Polls Done, rendering a frame first each time when Render (a generous
    // limit only guards a hang).
    template <typename F>
    bool Until(F Done, bool Render) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < KTestPatience) {
            if (Render) Frame();
            if (Done()) return true;
            g_usleep(1000);
        }
        return false;
    }
    std::uint64_t Given() const {
        auto* source = dynamic_cast<media::TKTextureSourceFilter*>(Video->Filter.Get());
        return source ? source->FrameCount() : 0;
    }
    std::vector<std::uint8_t> Bmp() const {
        ex9::ID3DXBuffer* b = Video->GetFrameBuffer();
        if (!b || !b->GetBufferSize()) return {};
        const auto* p = static_cast<const std::uint8_t*>(b->GetBufferPointer());
        return {p, p + b->GetBufferSize()};
    }
    void SetDevice(const char* Text) { Video->DevicePin->SetSliceFromText(0, Text); }

    AsVideoPicture* Picture = nullptr;
    TKTextureSource9* Video = nullptr;
    TKFileStreamTestSink* Sink = nullptr;
    MediaNodeUnit FMedia;
};

// A default-pool texture that is no render target (a texture file loaded on
// the device) gave no image at all, so AsVideo of a FileTexture sent nothing.
TEST_F(AsVideoTest, EveryKindOfTextureGivesTheSameBmpAndTheFrameCarriesIt) {
    for (const ex9::D3DFORMAT format : {ex9::D3DFMT_X8R8G8B8, ex9::D3DFMT_A8R8G8B8}) {
        SCOPED_TRACE(format);
        std::vector<std::uint8_t> images[3];
        for (const int kind : {0, 1, 2}) {
            SCOPED_TRACE(kind == 0 ? "managed" : kind == 1 ? "render target" : "default pool");
            const bool renderTarget = kind == 1;
            Chain();
            Picture->RenderTarget = renderTarget;
            Picture->DefaultPool = kind == 2;
            Picture->Format = format;
            ASSERT_TRUE(FramesUntilBufferOf(64 * 64 * 4));
            images[kind] = Bmp();
            ASSERT_GT(images[kind].size(), 54u);
            // The frame is the BMP image's pixels, top row first.
            std::vector<std::uint8_t> pixels;
            std::int32_t w = 0, h = 0;
            ASSERT_TRUE(
                media::TKTextureSourceFilter::DecodeBmp(images[kind].data(), images[kind].size(), pixels, w, h));
            EXPECT_EQ(Sink->Times->LastBuffer(), pixels);
            EXPECT_EQ(pixels[0 + 2], 0xFF);                         // red at the top left
            EXPECT_EQ(pixels[(63 * 64 + 0) * 4 + 0], 0xFF);         // blue at the bottom left
            EXPECT_EQ(pixels[(0 * 64 + 63) * 4 + 1], 0xFF);         // green at the top right
            EXPECT_EQ(Video->GetGraphState(), 2);
            // Without a texture the graph stops and nothing more is sent.
            ASSERT_TRUE(Picture->Out->SetLink(Video->TexturePin, nullptr, false));
            EXPECT_EQ(Video->GetGraphState(), 0);
            const std::size_t sent = Sink->Times->Snapshot().size();
            for (int i = 0; i < 5; ++i) Frame();
            EXPECT_EQ(Sink->Times->Snapshot().size(), sent);
            for (TKNode* node : {static_cast<TKNode*>(Sink), static_cast<TKNode*>(Video),
                                 static_cast<TKNode*>(Picture)})
                Remove(node);
        }
        EXPECT_EQ(images[0], images[1]);
        EXPECT_EQ(images[0], images[2]);
    }
}

TEST_F(AsVideoTest, DeviceFollowsTheManualIndexAndMovesToThePrimaryDeviceAtMinusOne) {
    TKex9Device* manual0 = Gex9Base->AddManualDevice();
    TKex9Device* manual1 = Gex9Base->AddManualDevice();
    ASSERT_TRUE(manual0 && manual1);
    Chain();
    TKex9Device* primary = Gex9Base->GetAutoDevice(0);
    ASSERT_TRUE(primary);
    EXPECT_EQ(Video->GetDevice(), primary);
    EXPECT_EQ(primary->ParasiteCount, 1);
    Picture->Events.clear();

    SetDevice("3");  // 3 mod 2
    EXPECT_EQ(Video->GetDevice(), manual1);
    SetDevice("0");
    EXPECT_EQ(Video->GetDevice(), manual0);
    // Back to -1: the texture moves to the primary device at once, before any
    // frame pulls it.
    SetDevice("-1");
    EXPECT_EQ(Video->GetDevice(), primary);
    using E = AsVideoPicture::TKDeviceEvent;
    const std::vector<E> expected = {{false, primary}, {true, manual1}, {false, manual1},
                                     {true, manual0},  {false, manual0}, {true, primary}};
    EXPECT_EQ(Picture->Events, expected);
    EXPECT_EQ(primary->ParasiteCount, 1);
    EXPECT_EQ(manual0->ParasiteCount + manual1->ParasiteCount, 0);
    EXPECT_TRUE(FramesUntilBufferOf(64 * 64 * 4));

    // Unlinked, the node reads on no device; linked again it takes -1's.
    ASSERT_TRUE(Picture->Out->SetLink(Video->TexturePin, nullptr, false));
    EXPECT_EQ(Video->GetDevice(), nullptr);
    EXPECT_EQ(primary->ParasiteCount, 0);
    ASSERT_TRUE(Picture->Out->SetLink(Video->TexturePin, nullptr, true));
    EXPECT_EQ(Video->GetDevice(), primary);

    // A manual device that goes away is left first; the frames after it skip.
    SetDevice("1");
    ASSERT_EQ(Video->GetDevice(), manual1);
    Picture->Texture.Reset();
    Picture->PaintedOn = nullptr;
    Gex9Base->RemoveLastManualDevice();
    EXPECT_EQ(Video->GetDevice(), nullptr);
    EXPECT_EQ(Picture->Events.back(), (AsVideoPicture::TKDeviceEvent{false, manual1}));
    for (int i = 0; i < 3; ++i) Frame();
}

TEST_F(AsVideoTest, ANewTextureSizeMakesTheFilterAndTheChainBelowAnewOnce) {
    Chain();
    Picture->Size = 256;
    ASSERT_TRUE(FramesUntilBufferOf(256 * 256 * 4));
    EXPECT_EQ(Video->FilterCount(), 1);
    const std::int32_t rebuilds = Sink->Rebuilds;

    Picture->Size = 512;
    ASSERT_TRUE(FramesUntilBufferOf(512 * 512 * 4));
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(Video->FilterCount(), 2);
    EXPECT_EQ(Sink->Rebuilds, rebuilds + 1);
    EXPECT_EQ(Video->Width, 512);
    EXPECT_EQ(Video->GetGraphState(), 2);
}

// On the graph's own clock a live texture stream once reached a clocked sink
// as 2 or 3 frames in 60 (the rest came too late), and an encoder refused its
// pixel format ("Failed connecting Pins"), so a recording stayed empty: every
// frame given is drawn, and every frame given while recording is in the file.
TEST_F(AsVideoTest, OnTheGraphsClockEveryFrameGivenIsDrawnAndRecordedThroughACodec) {
    Picture = Add<AsVideoPicture>();
    Video = Add<TKTextureSource9>();
    auto* sink = Add<AsVideoClockedSink>();
    ASSERT_TRUE(Video->VideoPin->SetLink(sink->Input, nullptr, true));
    ASSERT_TRUE(Picture->Out->SetLink(Video->TexturePin, nullptr, true));
    ASSERT_TRUE(Until([&] { return sink->Drawn() > 0; }, true));
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        const std::uint64_t given = Given();
        const std::int32_t drawn = sink->Drawn();
        Frame();
        ASSERT_EQ(Given(), given + 1);
        ASSERT_TRUE(Until([&] { return sink->Drawn() > drawn; }, false));
    }
    Remove(sink);

    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("zarn-asvideo-" + std::to_string(::getpid()) + ".avi");
    auto* compress = Add<TKCompress9>();
    compress->VideoCodecPin->SetSliceFromText(0, "jpegenc");
    Frame();
    auto* writer = Add<TKFileWrite9>();
    ASSERT_TRUE(Video->VideoPin->SetLink(compress->Input, nullptr, true));
    ASSERT_TRUE(compress->Output->SetLink(writer->Input, nullptr, true));
    writer->FilenamePin->SetSliceFromText(0, file.string());
    Frame();
    writer->RecordPin->SetSliceFromText(0, "1");
    Frame();
    ASSERT_TRUE(writer->InGraph);
    AsVideoPadCounter muxed;
    muxed.Watch(GetFilterPin(writer->Mux.Get(), 0, 0));
    ASSERT_TRUE(Until([&] { return muxed.Buffers > 0; }, true));
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const int before = muxed.Buffers;
        Frame();
        ASSERT_TRUE(Until([&] { return muxed.Buffers > before; }, false));
    }
    const int before = muxed.Buffers;
    writer->RecordPin->SetSliceFromText(0, "0");
    Frame();
    // A frame on its way while the recording stops may reach the multiplexer
    // and the file or not (on a loaded machine it did either way): the file
    // holds every frame that reached the multiplexer before the stop, and no
    // frame more than reached it at all.
    const int recorded = muxed.Buffers;
    for (const auto& e : FLog->Entries) EXPECT_NE(e.first, cmlError) << e.second;
    // Read back: one JPEG image per frame that reached the multiplexer.
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        ("filesrc location=\"" + file.string() + "\" ! avidemux ! image/jpeg ! fakesink name=out").c_str(),
        &error);
    ASSERT_TRUE(pipeline && !error);
    AsVideoPadCounter read;
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstPad* pad = gst_element_get_static_pad(out, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &AsVideoPadCounter::Count, &read, nullptr);
    gst_object_unref(pad);
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(
        bus, GstClockTime(KTestPatience.count()) * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_TRUE(end);
    EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
    gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    EXPECT_GE(read.Buffers, before);
    EXPECT_LE(read.Buffers, recorded);
    std::filesystem::remove(file);
}

// Holds the next frame that leaves the texture source on its way through the
// source's pad for a while, as a busy machine's scheduler may: the source's
// queue is empty then, and the frame has not reached the filter below.
struct AsVideoFrameHolder {
    static GstPadProbeReturn Hold(GstPad*, GstPadProbeInfo* Info, gpointer Data) {
        auto* self = static_cast<AsVideoFrameHolder*>(Data);
        if (Info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            // The graph started again: the frames counted are of this start.
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(Info)) == GST_EVENT_STREAM_START) self->Passed = 0;
            return GST_PAD_PROBE_OK;
        }
        if (self->Next.exchange(false)) g_usleep(G_USEC_PER_SEC / 2);
        ++self->Passed;
        return GST_PAD_PROBE_OK;
    }
    void Watch(IBaseFilter* Source) {
        GstElement* appsrc = gst_bin_get_by_name(GST_BIN(Source->Bin()), "source");
        ASSERT_TRUE(appsrc);
        Pad = gst_element_get_static_pad(appsrc, "src");
        gst_object_unref(appsrc);
        ASSERT_TRUE(Pad);
        Probe = gst_pad_add_probe(
            Pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), &Hold,
            this, nullptr);
    }
    ~AsVideoFrameHolder() {
        if (!Pad) return;
        gst_pad_remove_probe(Pad, Probe);
        gst_object_unref(Pad);
    }
    std::atomic<bool> Next{false};
    // Frames that left since the graph last started.
    std::atomic<std::uint64_t> Passed{0};
    GstPad* Pad = nullptr;
    gulong Probe = 0;
};

// AsVideo stamped a fixed 30 frames a second and let go of frames the writer
// could not take at once: a recording lasted its frame count / 30 s whatever
// the patch's rate (a patch at 60 frames a second recorded at half speed),
// and a headless run on a fixed step kept 764 frames of 2,000. A recording
// holds every frame given while it recorded, at the patch's rate, so that it
// lasts as long as the patch's clock ran (frames given as fast as the frame
// loop runs, which is faster than an encoder takes them). The last frame was
// lost on a busy machine when the stop came while it was between the
// source's queue and the filter below (the held case). A recording on from
// a patch's first frame took its rate from that frame alone, the one that
// loaded the patch: 100 frames a second were recorded as one a second. On a
// busy machine the first three frames can all be slow, and the first one was
// counted twice (the filter is made and fed in that frame): the median of the
// first eight durations was a load's, and 100 frames a second were recorded
// at 20, losing four frames of five. Each frame then went into a slot of the
// stream's rate by its time: a frame whose slot was taken was dropped and an
// empty slot repeated the frame before, so a patch whose frames came unevenly
// lost some and doubled others (and the frame after a slow load stood for the
// load's whole time). Every frame given while recording is in the file once,
// in order, at the patch's rate.
TEST_F(AsVideoTest, ARecordingKeepsEveryFrameGivenOnceAtThePatchsRate) {
    const struct {
        int Fps;
        const char* Codec;  // null: raw
        ex9::UINT Size;
        int Frames;  // with "Record" on
        bool HoldLast;
        // Seconds each of the patch's first LoadFrames frames took (the load
        // before the first, the first, which starts the device, and more on a
        // busy machine), with "Record" on from the first (0: "Record" goes on
        // after 20 frames).
        double Load = 0;
        int LoadFrames = 2;
        // The patch's frames take 0.3, 1.7, 0.3, ... times 1 / Fps (a rate
        // that swings, as on a busy machine), with a stall of 0.5 s in the middle.
        bool Uneven = false;
    } cases[] = {{100, nullptr, 64, 300, false, 0, 2, true},
                 {30, "jpegenc", 64, 90, false, 0, 2, true},
                 {15, nullptr, 64, 45, false},
                 {100, nullptr, 64, 300, false},
                 {100, "jpegenc", 256, 400, false},
                 {15, nullptr, 64, 30, true},
                 {100, nullptr, 64, 300, false, 3.0},
                 {60, "jpegenc", 64, 120, false, 0.5},
                 {100, nullptr, 64, 300, false, 0.05, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Fps) + " fps, " + (c.Codec ? c.Codec : "raw") +
                     (c.HoldLast ? ", last frame held" : "") + (c.Uneven ? ", uneven frames" : "") +
                     (c.Load > 0 ? ", recording from the first of " + std::to_string(c.LoadFrames) +
                                       " frames of " + std::to_string(c.Load) + " s"
                                 : ""));
        FLog->Entries.clear();
        Picture = Add<AsVideoPicture>();
        Picture->Size = c.Size;
        Video = Add<TKTextureSource9>();
        auto* writer = Add<TKFileWrite9>();
        TKDirectShowNodePin* out = Video->VideoPin;
        TKCompress9* compress = nullptr;
        if (c.Codec) {
            compress = Add<TKCompress9>();
            compress->VideoCodecPin->SetSliceFromText(0, c.Codec);
            ASSERT_TRUE(out->SetLink(compress->Input, nullptr, true));
            out = compress->Output;
        }
        ASSERT_TRUE(out->SetLink(writer->Input, nullptr, true));
        ASSERT_TRUE(Picture->Out->SetLink(Video->TexturePin, nullptr, true));
        const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                           ("zarn-asvideo-rate-" + std::to_string(::getpid()) + ".avi");
        writer->FilenamePin->SetSliceFromText(0, file.string());
        // The patch's frames, each 1 / Fps s after the one before.
        int stepped = 0;
        auto step = [&] {
            double seconds = 1.0 / c.Fps;
            if (c.Uneven) seconds *= ++stepped % 2 ? 0.3 : 1.7;
            if (c.Uneven && stepped == c.Frames / 2) seconds = 0.5;
            FCounter.Advance(seconds);
            GMainloop->Tick();
        };
        int recorded = 0;
        if (c.Load > 0) {
            writer->RecordPin->SetSliceFromText(0, "1");
            for (; recorded < c.LoadFrames; ++recorded) {
                FCounter.Advance(c.Load);
                GMainloop->Tick();
            }
        } else {
            for (int i = 0; i < 20; ++i) step();
        }
        auto* source = dynamic_cast<media::TKTextureSourceFilter*>(Video->Filter.Get());
        ASSERT_TRUE(source);
        AsVideoFrameHolder holder;
        if (c.HoldLast) holder.Watch(source);
        writer->RecordPin->SetSliceFromText(0, "1");
        for (int i = recorded; i < c.Frames; ++i) {
            if (c.HoldLast && i == c.Frames - 1) {
                // Every frame given before the last one has left the source:
                // the one held is the last.
                ASSERT_TRUE(Until([&] { return holder.Passed.load() >= source->StreamFrames(); }, false));
                holder.Next = true;
            }
            step();
        }
        writer->RecordPin->SetSliceFromText(0, "0");
        step();
        ASSERT_EQ(source, dynamic_cast<media::TKTextureSourceFilter*>(Video->Filter.Get()));
        EXPECT_EQ(source->Dropped(), 0u);
        // The slow frames of a load are one frame each.
        const int frames = c.Frames;
        EXPECT_EQ(media::AviFrameCount(file.string()), frames);
        // At the patch's rate (uneven frames give the median of their durations).
        if (!c.Uneven) {
            const std::string caps = DiscoveredVideoCaps(file.string());
            EXPECT_NE(caps.find("framerate=(fraction)" + std::to_string(c.Fps) + "/1"), std::string::npos)
                << caps;
            EXPECT_EQ(DiscoveredDuration(file.string()), GstClockTime(frames) * GST_SECOND / c.Fps);
        }
        for (const auto& e : FLog->Entries) EXPECT_NE(e.first, cmlError) << e.second;
        for (TKNode* node : {static_cast<TKNode*>(writer), static_cast<TKNode*>(compress),
                             static_cast<TKNode*>(Video), static_cast<TKNode*>(Picture)})
            if (node) Remove(node);
        std::filesystem::remove(file);
    }
}

// An AsVideo has no filter until its first texture frame, so every patch
// with AsVideo -> Writer logged "Cannot connect AsVideo (EX9.Texture).Video
// ... has no filter to connect" as it loaded, although the link was made at
// the first frame: no warning, and the link is made.
TEST_F(AsVideoTest, ALinkMadeBeforeTheFirstFrameIsNoFailure) {
    Video = Add<TKTextureSource9>();
    auto* writer = Add<TKFileWrite9>();
    ASSERT_TRUE(Video->VideoPin->SetLink(writer->Input, nullptr, true));
    Picture = Add<AsVideoPicture>();
    ASSERT_TRUE(Picture->Out->SetLink(Video->TexturePin, nullptr, true));
    for (int i = 0; i < 3; ++i) Frame();
    for (const auto& e : FLog->Entries) EXPECT_LT(e.first, cmlWarning) << e.second;
    ASSERT_TRUE(Video->Filter);
    media::ComPtr<IPin> peer;
    EXPECT_TRUE(media::SUCCEEDED(GetFilterPin(Video->Filter.Get(), 1, 0)->ConnectedTo(peer.Put())))
        << "AsVideo's stream reaches the writer";
}

}  // namespace
}  // namespace zarn::test
