// Hostile image files a patch may name, made at run time: each is decoded in
// the image decoder process, so the program survives whatever the image
// library does with it; with background loading the frame thread reads nothing
// of a file, and a texture dropped while it loads never waits for the load.
#include <jpeglib.h>
#include <sys/stat.h>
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
    // A picture the decoder gave goes to the device a part a frame (some frames
    // for the 4096 x 1000 one).
    for (int frame = 0; frame < 40 && hostile->UpAndRunningPin->GetValue(0) != 1.0 &&
                        DeviceTexture(hostile, Device)->ErrorText == "waiting for async loader...";
         ++frame)
        Pull(hostile);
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

// Counts the image decodes that start (the decoder process asked) while it lives.
class TCountedImageDecodes {
public:
    TCountedImageDecodes() : FCount(std::make_shared<std::atomic<int>>(0)) {
        codec::SetImageDecodeHook([count = FCount] { ++*count; });
    }
    ~TCountedImageDecodes() { codec::SetImageDecodeHook(nullptr); }
    int Count() const { return FCount->load(); }

private:
    std::shared_ptr<std::atomic<int>> FCount;
};

// Text, then Bytes bytes of 7.
TestBytes TextBytes(const std::string& Text, std::size_t Bytes = 0) {
    TestBytes out(Text.begin(), Text.end());
    out.resize(out.size() + Bytes, 7);
    return out;
}

// A TGA of Width x Height 32-bit pixels, run-length coded in packets of 128
// equal pixels (the fewest bytes such a file can have).
TestBytes TgaRunLength(std::uint32_t Width, std::uint32_t Height, std::uint32_t Packets) {
    TestBytes f = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutLE(f, Width, 2);
    PutLE(f, Height, 2);
    f.insert(f.end(), {32, 0x28});
    for (std::uint32_t i = 0; i < Packets; ++i) f.insert(f.end(), {0xFF, 0x10, 0x20, 0x30, 0xFF});
    return f;
}

// An HDR file of Lines scan lines of Length pixels, each run-length coded in
// runs of 127 (the fewest bytes such a line can have).
TestBytes HdrRunLength(std::uint32_t Lines, std::uint32_t Length, std::uint32_t LinesStored) {
    TestBytes f = TextBytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(Lines) + " +X " +
                            std::to_string(Length) + "\n");
    for (std::uint32_t y = 0; y < LinesStored; ++y) {
        f.insert(f.end(), {2, 2, std::uint8_t(Length >> 8), std::uint8_t(Length)});
        for (const std::uint8_t value : {std::uint8_t(128), std::uint8_t(64), std::uint8_t(32), std::uint8_t(129)})
            for (std::uint32_t left = Length; left > 0;) {
                const std::uint32_t run = std::min(left, 127u);
                f.insert(f.end(), {std::uint8_t(128 + run), value});
                left -= run;
            }
    }
    return f;
}

// Files whose size alone shows that the pixels their header declares are
// missing (a 19-byte PFM header declaring 16,384 x 2,048 held the frame 22 s
// and took 637 MB before the decoder said it was cut short; a PNG cannot
// deflate to less than a 1,032nd of its rows) are refused from their header,
// before any decoder starts, in memory and from a file; and files of exactly
// the fewest bytes their header allows still load.
TEST_F(HostileImageFilesTest, FilesTooShortForWhatTheyDeclareAreRefusedBeforeDecoding) {
    TestBmp bmp;
    bmp.Width = 8192, bmp.Height = 4096;
    TestBytes ddsShort = DdsFile(64, 64, {0xFF102030u, 0xFF405060u});
    ddsShort.resize(ddsShort.size() - 4);
    const struct {
        const char* Name;
        TestBytes File;
    } shortFiles[] = {
        {"pfm", TextBytes("PF\n16384 2048\n-1.0\n")},
        {"bmp", bmp.Bytes()},
        {"ppm", TextBytes("P6\n# a comment\n4000 4000\n255\n\x01\x02\x03")},
        {"pgm of 16-bit values", TextBytes("P5 1000 1000 65535\n", 1000 * 1000)},
        {"plain pgm", TextBytes("P2\n3 2\n9\n1 2 3 4 5")},
        {"tga", TestBytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0x0F, 0xA0, 0x0F, 32, 0x28}},
        {"run-length coded tga", TgaRunLength(4000, 4000, 2)},
        {"dds", DdsFile(4096, 4096, {0xFF102030u}, false)},
        {"dds without the last byte of its last level", ddsShort},
        {"hdr", HdrRunLength(2048, 2048, 1)},
        {"png", PngOfStream(16384, 2048, 8, 6, {})},
    };
    TCountedImageDecodes decodes;
    for (const auto& c : shortFiles) {
        SCOPED_TRACE(c.Name);
        D3DXIMAGE_INFO info;
        EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(c.File.data(), UINT(c.File.size()), &info), D3DXERR_INVALIDDATA);
        EXPECT_THAT(ImageLastError(), ::testing::HasSubstr("its header declares"));
        const std::string file = File("short", c.File);
        EXPECT_EQ(D3DXGetImageInfoFromFileA(file.c_str(), &info), D3DXERR_INVALIDDATA);
        EXPECT_THAT(ImageLastError(), ::testing::HasSubstr("its header declares"));
    }
    EXPECT_EQ(decodes.Count(), 0);
    const TestBytes exactPfm = PfmFile(3, 2, std::vector<float>(18, 0.5f));
    const struct {
        const char* Name;
        TestBytes File;
        UINT Width, Height;
    } exactFiles[] = {
        {"pfm", exactPfm, 3, 2},
        {"plain pgm", TextBytes("P2\n3 2\n9\n1 2 3 4 5 6"), 3, 2},
        {"plain pbm", TextBytes("P1\n4 2\n0 1 0 1 1 0 1 0"), 4, 2},
        {"run-length coded tga", TgaRunLength(16, 16, 2), 16, 16},
        {"hdr", HdrRunLength(3, 254, 3), 254, 3},
        // Zeros deflate about as tightly as deflate can.
        {"png of zeros", PngOfZeros(2048, 256), 2048, 256},
    };
    for (const auto& c : exactFiles) {
        SCOPED_TRACE(c.Name);
        ComPtr<IDirect3DTexture9> texture;
        D3DXIMAGE_INFO info;
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(Device->Device.Get(), c.File.data(), UINT(c.File.size()),
                                                      D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                                      D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                      &info, nullptr, texture.ReleaseAndGetAddressOf()),
                  D3D_OK)
            << ImageLastError();
        EXPECT_EQ(info.Width, c.Width);
        EXPECT_EQ(info.Height, c.Height);
    }
    // And every format the program writes loads back (run-length coded HDR included).
    std::vector<std::uint32_t> texels(300 * 7, 0xFF336699u);
    texels[5] = 0xFFFFFFFFu;
    for (D3DXIMAGE_FILEFORMAT format : {D3DXIFF_BMP, D3DXIFF_PNG, D3DXIFF_JPG, D3DXIFF_DDS, D3DXIFF_HDR, D3DXIFF_PFM}) {
        SCOPED_TRACE(int(format));
        std::string written;
        ASSERT_EQ(EncodeImageFile(format, texels.data(), 300, 7, false, written), D3D_OK) << ImageLastError();
        D3DXIMAGE_INFO info;
        EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(written.data(), UINT(written.size()), &info), D3D_OK)
            << ImageLastError();
        EXPECT_EQ(info.Width, 300u);
    }
}

// Messages that named the wrong thing: a FIFO or a device was "FILE NOT
// FOUND.", and a DDS volume too deep to load named only its width and height.
TEST_F(HostileImageFilesTest, RefusalsNameWhatIsWrong) {
    const std::string fifo = (Folder / "pipe.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string FileName;
        const char* Reason;
    } files[] = {{fifo, "It is a FIFO, not a regular file. "}, {"/dev/zero", "It is a device, not a regular file. "}};
    for (const auto& f : files)
        for (bool repair : {true, false}) {
            SCOPED_TRACE(f.FileName + (repair ? " with Repair" : " without Repair"));
            TKex9FileTextureNode* node = Node(f.FileName, false);
            node->RepairPin->SetValue(0, repair ? 1 : 0);
            Pull(node);
            const std::string reasons = DeviceTexture(node, Device)->ErrorText;
            EXPECT_THAT(reasons, ::testing::HasSubstr(f.Reason));
            EXPECT_THAT(reasons, ::testing::Not(::testing::HasSubstr("FILE NOT FOUND")));
            EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 0.0);
            Remove(node);
        }
    D3DXIMAGE_INFO info;
    EXPECT_EQ(D3DXGetImageInfoFromFileA(fifo.c_str(), &info), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(ImageLastError(), "it is a FIFO, not a regular file");
    std::vector<BYTE> data;
    EXPECT_FALSE(ReadImageFile("/dev/zero", data));
    EXPECT_EQ(ImageLastError(), "it is a device, not a regular file");
    EXPECT_FALSE(ReadImageFile((Folder / "missing.png").string(), data));
    EXPECT_EQ(ImageLastError(), "the file does not exist");

    const TestBytes deep = DdsLayeredFile(4, 4, 65535, false, 1, [](std::uint32_t, std::uint32_t, std::uint32_t) {
        return 0xFF000000u;
    }, false);
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(deep.data(), UINT(deep.size()), &info), D3DXERR_INVALIDDATA);
    EXPECT_THAT(ImageLastError(), ::testing::HasSubstr("(4 x 4 x 65535) is beyond what can be loaded"));
}

}  // namespace
}  // namespace zarn::test
