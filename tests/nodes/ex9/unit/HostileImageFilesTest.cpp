// Hostile image files a patch may name, made at run time: each is decoded in
// the image decoder process, so the program survives whatever the image
// library does with it; with background loading the frame thread reads nothing
// of a file, and a texture dropped while it loads never waits for the load.
#include <jpeglib.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "../FileTextureFixture.h"
#include "../ImageFileWriters.h"
#include "nodes/ex9/AsyncResources.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/SharedResources.h"
#include "nodes/ex9/texture/FileTexture.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/gfx/ex9x/detail/ImageCodec.h"

namespace zarn::test {
namespace {

using namespace zarn::ex9;

// A colour-mapped TGA (16-bit indices into a palette of two entries) whose
// indices all point far past the palette: the image library's TGA decoder read
// outside the palette and crashed the program (8 KB at 64 x 64).
TestBytes TgaIndicesPastPalette(std::uint32_t Width, std::uint32_t Height) {
    TestBytes f = {0, 1, 1, 0, 0};  // no id, a colour map, colour-mapped pixels, map from entry 0
    PutLE(f, 2, 2);                 // two entries
    f.push_back(24);                // of 24 bits
    PutLE(f, 0, 2);
    PutLE(f, 0, 2);
    PutLE(f, Width, 2);
    PutLE(f, Height, 2);
    f.insert(f.end(), {16, 0x20});  // 16-bit indices, top row first
    f.insert(f.end(), {0, 0, 255, 0, 255, 0});
    for (std::size_t i = 0; i < std::size_t(Width) * Height; ++i) PutLE(f, 0xFFF7u - std::uint32_t(i % 64) * 0x100, 2);
    return f;
}

// A grey progressive JPEG of Side x Side whose first AC scan is repeated
// Repeats times: the image library decodes every scan while it merely opens
// the file (9 to 11 s a frame for 1,000 scans at 4,096 x 4,096).
TestBytes JpegOfRepeatedScan(unsigned Side, int Repeats) {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = Side;
    c.image_height = Side;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(Side, 128);
    JSAMPROW rows[1] = {row.data()};
    while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, rows, 1);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const TestBytes file(out, out + size);
    std::free(out);
    // The scans: each from its SOS marker to the next marker that is no
    // restart marker and no stuffed 0xFF.
    std::vector<std::pair<std::size_t, std::size_t>> scans;
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const std::uint8_t marker = file[at + 1];
        if (marker == 0xD9) break;
        const std::size_t length = (std::size_t(file[at + 2]) << 8) | file[at + 3];
        std::size_t next = at + 2 + length;
        if (marker == 0xDA) {
            while (next + 1 < file.size() &&
                   !(file[next] == 0xFF && file[next + 1] != 0 && (file[next + 1] < 0xD0 || file[next + 1] > 0xD7)))
                ++next;
            scans.emplace_back(at, next);
        }
        at = next;
    }
    if (scans.size() < 2) return file;
    const auto [from, to] = scans[1];
    TestBytes hostile(file.begin(), file.begin() + std::ptrdiff_t(to));
    for (int i = 0; i < Repeats; ++i) hostile.insert(hostile.end(), file.begin() + std::ptrdiff_t(from), file.begin() + std::ptrdiff_t(to));
    hostile.insert(hostile.end(), file.begin() + std::ptrdiff_t(to), file.end());
    return hostile;
}

// A grey PNG of zeros, Width x Height, compressed (130 KB at 16,384 x 2,048).
TestBytes PngOfZeros(std::uint32_t Width, std::uint32_t Height) {
    const std::vector<unsigned char> raw(std::size_t(Height) * (1 + Width), 0);
    uLongf packed = compressBound(uLong(raw.size()));
    TestBytes z(packed);
    compress2(z.data(), &packed, raw.data(), uLong(raw.size()), 9);
    z.resize(packed);
    return PngOfStream(Width, Height, 8, 0, z);
}

// Holds every image decode at its start until Release, or until a generous
// guard opens it, so a wait that should not happen fails the test instead of
// hanging it. The state is shared with the hook, which may still run (a later
// load's decode) after the test body ended: once open, the gate stays open.
class THeldImageDecodes {
public:
    THeldImageDecodes() : FGate(std::make_shared<TGate>()) {
        codec::SetImageDecodeHook([gate = FGate] {
            std::unique_lock<std::mutex> held(gate->Lock);
            gate->Threads.push_back(std::this_thread::get_id());
            gate->Entered = true;
            gate->Changed.notify_all();
            gate->Changed.wait(held, [&] { return gate->Open; });
        });
        FGuard = std::thread([gate = FGate] {
            std::unique_lock<std::mutex> held(gate->Lock);
            gate->Changed.wait_for(held, std::chrono::seconds(120), [&] { return gate->Open; });
            gate->Open = true;
            gate->Changed.notify_all();
        });
    }
    ~THeldImageDecodes() {
        Release();
        FGuard.join();
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> held(FGate->Lock);
        return FGate->Changed.wait_for(held, std::chrono::seconds(120), [&] { return FGate->Entered; });
    }
    // Opens the gate; whether the decode was still held (the guard had not opened it).
    bool Release() {
        bool wasHeld;
        {
            std::lock_guard<std::mutex> held(FGate->Lock);
            wasHeld = !FGate->Open;
            FGate->Open = true;
        }
        FGate->Changed.notify_all();
        return wasHeld;
    }
    // The threads the decodes ran on.
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> held(FGate->Lock);
        return FGate->Threads;
    }

private:
    struct TGate {
        std::mutex Lock;
        std::condition_variable Changed;
        bool Entered = false, Open = false;
        std::vector<std::thread::id> Threads;
    };
    std::shared_ptr<TGate> FGate;
    std::thread FGuard;
};

class HostileImageFilesTest : public FileTextureFixture {
protected:
    void TearDown() override {
        codec::SetImageDecodeHook(nullptr);
        codec::SetImageDecoderLimits(codec::ImageDecoderDefaultLimits());
        FileTextureFixture::TearDown();
    }
    // Short limits: a hostile file is stopped soon, whatever the machine.
    static void ShortLimits() {
        TKHelperLimits limits = codec::ImageDecoderDefaultLimits();
        limits.CpuSeconds = 2;
        codec::SetImageDecoderLimits(limits);
    }

};

// The TGA crashed the program in the image library; the crash now ends the
// decoder's worker, and the file is refused with the reason (or loads, should
// the library read garbage without crashing): the program runs on either way.
TEST_F(HostileImageFilesTest, AFileThatCrashesTheDecoderIsARefusalNotACrash) {
    const std::string tga = File("past-palette.tga", TgaIndicesPastPalette(64, 64));
    D3DXIMAGE_INFO info;
    const HRESULT hr = D3DXGetImageInfoFromFileA(tga.c_str(), &info);
    if (FAILED(hr)) {
        EXPECT_FALSE(ImageLastError().empty());
    }
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "in the background" : "in the frame");
        TKex9FileTextureNode* node = Node(tga, background);
        Pull(node);
        ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(120.0));
        GAsyncResourceManager->FrameStart();
        Pull(node);
        TKex9FileDeviceTexture* texture = DeviceTexture(node, Device);
        ASSERT_TRUE(texture);
        if (node->UpAndRunningPin->GetValue(0) != 1.0) {
            EXPECT_THAT(texture->ErrorText, ::testing::HasSubstr("the image")) << texture->ErrorText;
        }
        Remove(node);
    }
    // And the decoder serves the next file.
    TKex9FileTextureNode* next = Node(File("next.png", PngFile(QuadrantPicture(16, 8))), false);
    Pull(next);
    EXPECT_EQ(next->UpAndRunningPin->GetValue(0), 1.0) << DeviceTexture(next, Device)->ErrorText;
}

// With "Load In Background" the frame thread decoded the progressive JPEG's
// every scan to read its description, then the loader did it again: now no
// picture is decoded on the frame thread (the decoder counts where it runs),
// the loader's decode is bounded by the decoder's limits, and the refusal is
// logged with its reason.
TEST_F(HostileImageFilesTest, BackgroundLoadsReadNothingOfTheFileOnTheFrameThread) {
    ShortLimits();
    // Shared with the hook, which may run after this body ended.
    struct TSeen {
        std::mutex Lock;
        std::vector<std::thread::id> Threads;
    };
    auto seen = std::make_shared<TSeen>();
    std::mutex& lock = seen->Lock;
    std::vector<std::thread::id>& decoders = seen->Threads;
    codec::SetImageDecodeHook([seen] {
        std::lock_guard<std::mutex> guard(seen->Lock);
        seen->Threads.push_back(std::this_thread::get_id());
    });
    const std::string jpeg = File("scans.jpg", JpegOfRepeatedScan(4096, 1000));
    const std::string png = File("plain.png", PngFile(QuadrantPicture(64, 32)));
    TKex9FileTextureNode* hostile = Node(jpeg, true);
    TKex9FileTextureNode* plain = Node(png, true);
    for (int frame = 0; frame < 3; ++frame) {
        Pull(hostile);
        Pull(plain);
    }
    ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(300.0));
    GAsyncResourceManager->FrameStart();
    Pull(hostile);
    Pull(plain);
    EXPECT_EQ(plain->UpAndRunningPin->GetValue(0), 1.0) << DeviceTexture(plain, Device)->ErrorText;
    EXPECT_EQ(plain->OriginalWidthPin->GetValue(0), 64.0);
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_GE(decoders.size(), 2u);
        for (const std::thread::id& id : decoders) EXPECT_NE(id, std::this_thread::get_id());
    }
    // Refused within the limits, or loaded: either way with what the file holds.
    if (hostile->UpAndRunningPin->GetValue(0) != 1.0) {
        const std::string reasons = DeviceTexture(hostile, Device)->ErrorText;
        EXPECT_THAT(reasons, ::testing::HasSubstr("the image decoder")) << reasons;
        bool logged = false;
        for (const auto& e : FLog->Entries)
            logged = logged || (e.second.find(jpeg) != std::string::npos &&
                                e.second.find("couldn't be created because of the following reasons") != std::string::npos);
        EXPECT_TRUE(logged);
    } else {
        EXPECT_EQ(hostile->OriginalWidthPin->GetValue(0), 4096.0);
    }
}

// The renderer's device change dropped a file texture whose background load
// ran, and the texture's destructor waited for the lock the loader held for
// the whole decode: the frame stood for seconds. The decode is held here (the
// decoder hook waits on a gate): dropping the texture and pausing the loader
// both return while it is held, and the load's result is thrown away.
TEST_F(HostileImageFilesTest, ATextureDroppedWhileItLoadsNeverWaitsForTheLoad) {
    THeldImageDecodes held;
    const std::string png = File("zeros.png", PngOfZeros(2048, 2048));
    TKex9FileTextureNode* node = Node(png, true);
    Pull(node);
    ASSERT_TRUE(held.WaitEntered());
    GAsyncResourceManager->Suspend();
    GAsyncResourceManager->Resume();
    node->RemoveDevice(Device);  // the texture on the device goes
    EXPECT_TRUE(held.Release()) << "the drop waited for the load";
    ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(300.0));
    GAsyncResourceManager->FrameStart();
    EXPECT_EQ(node->GetDeviceResource(0, Device), nullptr);
}

// A background load whose file name changed while it decoded was finished
// by decoding the new file on the frame thread: the loader decodes it, and the
// frame only ever takes finished results.
TEST_F(HostileImageFilesTest, ALoadForAnOldFileNameHasTheLoaderDecodeTheNewOne) {
    THeldImageDecodes held;
    const std::string first = File("first.png", PngFile(QuadrantPicture(64, 32)));
    const std::string second = File("second.png", PngFile(QuadrantPicture(48, 16)));
    // The resource itself (nodes share one per file name: a node's new name
    // is a new resource): its settings change while its load runs.
    TKex9FileTexture resource(true);
    auto settings = [&](const std::string& Name) {
        auto& s = static_cast<TKex9FileTextureSettings&>(*resource.NewSettings);
        s.FileName = Name;
        s.Repair = true;
        resource.CommitSettings();
    };
    settings(first);
    resource.SetLoadAsync(true);
    resource.AddDevice(Device);
    Frame();
    ASSERT_TRUE(held.WaitEntered());
    settings(second);
    held.Release();
    for (int round = 0; round < 4 && !resource.AllReady(); ++round) {
        ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(300.0));
        GAsyncResourceManager->FrameStart();
    }
    ASSERT_TRUE(resource.AllReady());
    auto* texture = static_cast<TKex9FileDeviceTexture*>(resource.GetDeviceResource(Device));
    EXPECT_TRUE(texture->ImageInfoValid);
    EXPECT_EQ(texture->ImageInfo.Width, 48u);
    resource.RemoveAllDevices();
    const std::vector<std::thread::id> threads = held.Threads();
    EXPECT_GE(threads.size(), 2u);
    for (const std::thread::id& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

// A missing file with Repair (the default) logged that the texture
// "couldn't be created because of unknown reasons": it is named as missing.
TEST_F(HostileImageFilesTest, AMissingFileIsNamedAsMissing) {
    const std::string missing = (Folder / "missing.png").string();
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "in the background" : "in the frame");
        FLog->Entries.clear();
        TKex9FileTextureNode* node = Node(missing, background);
        Pull(node);
        ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(60.0));
        GAsyncResourceManager->FrameStart();
        Pull(node);
        EXPECT_THAT(DeviceTexture(node, Device)->ErrorText, ::testing::HasSubstr("FILE NOT FOUND. "));
        bool named = false;
        for (const auto& e : FLog->Entries) {
            EXPECT_EQ(e.second.find("unknown reasons"), std::string::npos) << e.second;
            named = named || (e.second.find(missing) != std::string::npos && e.second.find("FILE NOT FOUND") != std::string::npos);
        }
        EXPECT_TRUE(named);
        Remove(node);
    }
}

// A background load's refusal was logged nowhere (the loader's path logs
// nothing): the file and its reason are logged when the refusal comes in.
TEST_F(HostileImageFilesTest, ABackgroundRefusalIsLoggedWithItsReason) {
    TestBytes png = PngFile(QuadrantPicture(64, 64));
    png.resize(png.size() / 2);
    const std::string cut = File("cut.png", png);
    TKex9FileTextureNode* node = Node(cut, true);
    Pull(node);
    ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(60.0));
    GAsyncResourceManager->FrameStart();
    Pull(node);
    EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 0.0);
    bool logged = false;
    for (const auto& e : FLog->Entries)
        logged = logged || (e.first == cmlWarning && e.second.find(cut) != std::string::npos &&
                            e.second.find("the image is damaged or cut short") != std::string::npos);
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace zarn::test
