// DynamicTexture (Value, Color, String), Info and Pipet on OpenGL (Mesa's software
// renderer, no display): textures filled from pins, decoded from bytes, described and
// read back pixel by pixel on one manual device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "../Ex9NodeFixture.h"
#include "../ImageFileWriters.h"
#include "core/pins/StringPin.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/texture/DynamicTextures.h"
#include "nodes/ex9/texture/FileTexture.h"
#include "nodes/ex9/texture/TextureBuffers.h"
#include "nodes/ex9/texture/TextureInspection.h"

namespace zarn::test {
namespace {

using namespace ex9;

class TextureNodesGlTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Backend = ex9::Backend::Gl;
        Adapters = nullptr;
        Ex9NodeTest::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
        Device = Gex9Base->AddManualDevice();
        ASSERT_TRUE(Device->Ready);
    }

    // A Value texture of Width x Height whose red channel is Red (a spread), green and
    // blue 0, alpha 1, in Format ("No Specific": A8R8G8B8).
    TKex9ValueTextureNode* ValueTexture(int Width, int Height, const std::string& Red,
                                        const std::string& Format = "No Specific") {
        auto* node = Add<TKex9ValueTextureNode>();
        node->WidthPin->SetValuesText(std::to_string(Width));
        node->HeightPin->SetValuesText(std::to_string(Height));
        node->FormatPin->SetValuesText(Format);
        node->MipMapCountPin->SetSliceText(0, "1 mm");
        node->RedPin->SetValuesText(Red);
        node->GreenPin->SetValuesText("0");
        node->BluePin->SetValuesText("0");
        node->AlphaPin->SetValuesText("1");
        return node;
    }
    // A Pipet on manual device 0 reading Source at the points (X, Y).
    TKex9PipetNode* PipetOn(TKPin* Source, const std::string& X, const std::string& Y) {
        auto* pipet = Add<TKex9PipetNode>();
        pipet->DevicePin->SetValuesText("0");
        EXPECT_TRUE(Source->SetLink(pipet->TextureIn, nullptr, true));
        pipet->XPin->SetValuesText(X);
        pipet->YPin->SetValuesText(Y);
        return pipet;
    }
    // An Info node on manual device 0 reading Source.
    TKex9TextureInfoNode* InfoOn(TKPin* Source) {
        auto* info = Add<TKex9TextureInfoNode>();
        info->DevicePin->SetValuesText("0");
        EXPECT_TRUE(Source->SetLink(info->TextureIn, nullptr, true));
        return info;
    }
    // After a frame: "W x H type" of the texture Info reads; Change runs at the
    // start of the frame, as a change coming in through a link would.
    std::string Described(TKex9TextureInfoNode* Info, const std::function<void()>& Change = nullptr) {
        Frame();
        if (Change) Change();
        Info->WidthPin->Update(true);
        return std::to_string(Info->WidthPin->GetInteger(0)) + "x" + std::to_string(Info->HeightPin->GetInteger(0)) +
               " " + Info->TypePin->GetString(0);
    }
    // One frame's colours; Change runs at the start of the frame, as a change coming
    // in through a link would.
    std::vector<TKColor> Colors(TKex9PipetNode* Pipet, const std::function<void()>& Change = nullptr) {
        Frame();
        if (Change) Change();
        Pipet->ColorPin->Update(true);
        std::vector<TKColor> colors;
        for (std::int32_t i = 0; i < Pipet->ColorPin->SliceCount; ++i) colors.push_back(Pipet->ColorPin->GetColor(i));
        return colors;
    }
    // A Color texture of 4 x 4 pixels and one level.
    TKex9ColorTextureNode* SmallColourTexture() {
        auto* colour = Add<TKex9ColorTextureNode>();
        colour->WidthPin->SetValuesText("4");
        colour->HeightPin->SetValuesText("4");
        colour->MipMapCountPin->SetSliceText(0, "1 mm");
        return colour;
    }
    // A Queue of 3 frames linked to Source, inserting in every frame.
    TKex9QueueTextureNode* QueueOf(TKPin* Source) {
        auto* queue = Add<TKex9QueueTextureNode>();
        EXPECT_TRUE(Source->SetLink(queue->TextureIn, nullptr, true));
        queue->FrameCountPin->SetValuesText("3");
        queue->InsertPin->SetValuesText("1");
        return queue;
    }
    TKex9Device* Device = nullptr;
};

void ExpectColorNear(const TKColor& Actual, const TKColor& Expected, double Tolerance = 0.01) {
    EXPECT_NEAR(Actual.R, Expected.R, Tolerance);
    EXPECT_NEAR(Actual.G, Expected.G, Tolerance);
    EXPECT_NEAR(Actual.B, Expected.B, Tolerance);
    EXPECT_NEAR(Actual.A, Expected.A, Tolerance);
}

const TKColor KTexNodesRed{1, 0, 0, 1}, KTexNodesBlack{0, 0, 0, 1};

// A Pipet's count is its points times its textures: 70,000 of each overflowed
// the 32-bit product (undefined behaviour, a negative count). It is clamped with
// a warning, as every product of counts is.
TEST_F(TextureNodesGlTest, PipetsPointsTimesTexturesIsClampedNotOverflowed) {
    auto* pipet = Add<TKex9PipetNode>();
    pipet->XPin->ForceSliceCount(70000);
    pipet->YPin->ForceSliceCount(1);
    pipet->TextureIn->Resize(70000);  // as linked to 70,000 textures (unlinked, it keeps one)
    EXPECT_EQ(pipet->CalcSliceCount(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(pipet->PointCount, 70000);
    bool logged = false;
    for (const auto& [severity, text] : FLog->Entries)
        logged = logged || (severity == cmlWarning && text.find("slice count 4900000000 exceeds") != std::string::npos);
    EXPECT_TRUE(logged);
}

TEST_F(TextureNodesGlTest, ValueTexturePaintsTexelsInOrderAndApplyOffKeepsThem) {
    auto* value = ValueTexture(4, 4, "1,0");
    auto* pipet = PipetOn(value->TextureOutPin, "0,0.3333,0.6667,1,0", "0,0,0,0,1");
    std::vector<TKColor> colors = Colors(pipet);
    ASSERT_EQ(colors.size(), 5u);
    for (int i = 0; i < 4; ++i) ExpectColorNear(colors[i], i % 2 == 0 ? KTexNodesRed : KTexNodesBlack);
    ExpectColorNear(colors[4], KTexNodesRed);  // the bottom row starts again with red

    // "Apply" off: new values do not reach the texture.
    value->ApplyPin->SetValuesText("0");
    value->RedPin->SetValuesText("0,1");
    colors = Colors(pipet);
    ExpectColorNear(colors[0], KTexNodesRed);
    ExpectColorNear(colors[1], KTexNodesBlack);
    // On again: repainted.
    value->ApplyPin->SetValuesText("1");
    colors = Colors(pipet);
    ExpectColorNear(colors[0], KTexNodesBlack);
    ExpectColorNear(colors[1], KTexNodesRed);
}

TEST_F(TextureNodesGlTest, ColorTexturePaintsEveryLevelAndRepaintsTheSameTexture) {
    auto* color = Add<TKex9ColorTextureNode>();
    color->WidthPin->SetValuesText("8");
    color->HeightPin->SetValuesText("8");
    color->MipMapCountPin->SetSliceText(0, "4 mm");
    color->ColorPin->SetColorNotify(0, TKColor{0, 0, 1, 1});
    auto* pipet = PipetOn(color->TextureOutPin, "0.5", "0.5");
    ExpectColorNear(Colors(pipet)[0], TKColor{0, 0, 1, 1});

    ComPtr<IDirect3DBaseTexture9> first = color->TextureOutPin->GetTexture(0, Device);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->GetLevelCount(), 4u);
    // The smallest level holds the colour too.
    auto* texture = static_cast<IDirect3DTexture9*>(first.Get());
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(3, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(*static_cast<const std::uint32_t*>(locked.pBits), 0xFF0000FFu);
    texture->UnlockRect(3);

    ExpectColorNear(Colors(pipet, [&] { color->ColorPin->SetColorNotify(0, TKColor{0, 1, 0, 1}); })[0],
                    TKColor{0, 1, 0, 1});
    EXPECT_EQ(color->TextureOutPin->GetTexture(0, Device).Get(), first.Get()) << "repainted, not made again";

    // A new size is a new texture, painted as well.
    color->WidthPin->SetValuesText("16");
    ExpectColorNear(Colors(pipet)[0], TKColor{0, 1, 0, 1});
    ComPtr<IDirect3DBaseTexture9> second = color->TextureOutPin->GetTexture(0, Device);
    ASSERT_TRUE(second);
    D3DSURFACE_DESC desc{};
    static_cast<IDirect3DTexture9*>(second.Get())->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 16u);
}

TEST_F(TextureNodesGlTest, StringTextureDecodesImageBytesAndRefusesOthers) {
    auto* node = Add<TKex9StringTextureNode>();
    auto* info = InfoOn(node->TextureOutPin);
    const auto describe = [&] { return Described(info); };
    const TestBytes pngBytes = PngFile(QuadrantPicture(30, 20));
    const std::string png(pngBytes.begin(), pngBytes.end());
    std::string corrupt = png;
    for (std::size_t i = 40; i < corrupt.size(); i += 7) corrupt[i] = char(corrupt[i] ^ 0x5A);
    struct Case {
        const char* Name;
        std::string Data;
        bool Repair;
        std::string Expected;
        const char* Reason;  // part of the load-failure text, or null
    };
    const Case cases[] = {
        {"empty, Repair off", "", false, "0x0 nil", "Can't transform a trivial string into a nice texture."},
        {"png", png, true, "30x20 Texture", nullptr},
        {"corrupted png", corrupt, true, "0x0 nil", nullptr},
        {"no image at all", std::string("hello, texture"), true, "0x0 nil", nullptr},
        {"png again", png, true, "30x20 Texture", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FLog->Entries.clear();
        node->RepairPin->SetValuesText(c.Repair ? "1" : "0");
        node->DataPin->SetString(0, c.Data);
        node->DataPin->MarkAllSlicesChanged();
        EXPECT_EQ(describe(), c.Expected);
        if (c.Reason) {
            bool found = false;
            for (const auto& e : FLog->Entries) found = found || e.second.find(c.Reason) != std::string::npos;
            EXPECT_TRUE(found) << "no reason logged";
        }
    }
}

// A String texture waits quietly for its data: an empty "Data" before
// anything came (no link yet, a Reader that has not read) logged "the file is
// empty" in the first frame, even when a good PNG followed. Data delivered
// empty says why, with the trivial-string reason.
TEST_F(TextureNodesGlTest, StringTextureWaitsQuietlyForItsData) {
    auto* node = Add<TKex9StringTextureNode>();
    auto* info = InfoOn(node->TextureOutPin);
    const auto complaints = [&] {
        int n = 0;
        for (const auto& e : FLog->Entries) n += e.first >= cmlWarning && e.second.find("couldn't be created") != std::string::npos;
        return n;
    };
    FLog->Entries.clear();
    EXPECT_EQ(Described(info), "0x0 nil");
    EXPECT_EQ(Described(info), "0x0 nil");
    EXPECT_EQ(complaints(), 0) << "an empty input before any data came is no failure";

    const TestBytes pngBytes = PngFile(QuadrantPicture(30, 20));
    EXPECT_EQ(Described(info, [&] { node->DataPin->SetStringNotify(0, std::string(pngBytes.begin(), pngBytes.end())); }),
              "30x20 Texture");
    EXPECT_EQ(complaints(), 0);

    EXPECT_EQ(Described(info, [&] { node->DataPin->SetStringNotify(0, ""); }), "0x0 nil");
    bool said = false;
    for (const auto& e : FLog->Entries)
        said = said || e.second.find("Can't transform a trivial string into a nice texture.") != std::string::npos;
    EXPECT_TRUE(said) << "data delivered empty is reported";
}

TEST_F(TextureNodesGlTest, InfoDescribesTheLevelAskedForAndNilWithoutTexture) {
    auto* info = Add<TKex9TextureInfoNode>();
    info->DevicePin->SetValuesText("0");
    const auto read = [&] {
        Frame();
        info->WidthPin->Update(true);
        return std::vector<std::string>{
            std::to_string(info->WidthPin->GetInteger(0)),  std::to_string(info->HeightPin->GetInteger(0)),
            std::to_string(info->DepthPin->GetInteger(0)),  std::to_string(info->LevelsPin->GetInteger(0)),
            info->FormatPin->GetString(0).substr(0, 8),     info->TypePin->GetString(0)};
    };
    EXPECT_EQ(read(), (std::vector<std::string>{"0", "0", "0", "0", "nil", "nil"}));

    auto* value = ValueTexture(256, 128, "1");
    value->MipMapCountPin->SetSliceText(0, "9 mm");
    info->LevelPin->SetValuesText("1");
    ASSERT_TRUE(value->TextureOutPin->SetLink(info->TextureIn, nullptr, true));
    EXPECT_EQ(read(), (std::vector<std::string>{"128", "64", "0", "9", "A8R8G8B8", "Texture"}));
}

TEST_F(TextureNodesGlTest, PipetAddressesEveryPixelFormatByBytes) {
    // Texel k has red k / 15: pixel (x, y) reads (4y + x) / 15 where the format keeps
    // the steps apart; the columns of one row must differ.
    const std::string ramp = "0,0.0667,0.1333,0.2,0.2667,0.3333,0.4,0.4667,0.5333,0.6,0.6667,0.7333,0.8,0.8667,0.9333,1";
    struct Case {
        const char* Format;
        double Tolerance;
        double Alpha;
    };
    int checked = 0;
    for (const Case& c : {Case{"A8R8G8B8", 0.01, 1}, Case{"X8R8G8B8", 0.01, 1}, Case{"R5G6B5", 0.04, 1},
                          Case{"R8G8B8", 0.01, 1}, Case{"A8", 0.01, 1}}) {
        SCOPED_TRACE(c.Format);
        auto* value = ValueTexture(4, 4, ramp, c.Format);
        auto* info = InfoOn(value->TextureOutPin);
        auto* pipet = PipetOn(value->TextureOutPin, "0,0.3333,0.6667,1,0", "0,0,0,0,1");
        const std::vector<TKColor> colors = Colors(pipet);
        info->FormatPin->Update(true);
        if (info->FormatPin->GetString(0).rfind(c.Format, 0) != 0) {
            // The device made the texture in another format; nothing to read here.
            Remove(pipet), Remove(info), Remove(value);
            continue;
        }
        ASSERT_EQ(colors.size(), 5u);
        ++checked;
        if (std::string(c.Format) == "A8") {
            // No colour bits: the masks read 255 and alpha is the byte (1 everywhere).
            for (const TKColor& color : colors) EXPECT_NEAR(color.A, 1, c.Tolerance);
        } else {
            for (int x = 0; x < 4; ++x) ExpectColorNear(colors[x], TKColor{x / 15.0, 0, 0, c.Alpha}, c.Tolerance);
            ExpectColorNear(colors[4], TKColor{12 / 15.0, 0, 0, c.Alpha}, c.Tolerance);  // bottom-left
        }
        Remove(pipet), Remove(info), Remove(value);
    }
    EXPECT_GE(checked, 3) << "most formats were made in another one";
}

TEST_F(TextureNodesGlTest, PipetBoxAveragesOnlyPixelsInsideTheTexture) {
    const std::string ramp = "0,0.0667,0.1333,0.2,0.2667,0.3333,0.4,0.4667,0.5333,0.6,0.6667,0.7333,0.8,0.8667,0.9333,1";
    auto* value = ValueTexture(4, 4, ramp);
    auto* pipet = PipetOn(value->TextureOutPin, "0,1", "0,1");
    pipet->WidthPin->SetValuesText("1");
    pipet->HeightPin->SetValuesText("1");
    const std::vector<TKColor> colors = Colors(pipet);
    ASSERT_EQ(colors.size(), 2u);
    ExpectColorNear(colors[0], TKColor{(0 + 1 + 4 + 5) / 4.0 / 15, 0, 0, 1});     // top-left corner
    ExpectColorNear(colors[1], TKColor{(10 + 11 + 14 + 15) / 4.0 / 15, 0, 0, 1});  // bottom-right corner
}

TEST_F(TextureNodesGlTest, PipetGivesNoColourForADefaultPoolFileTexture) {
    auto* file = Add<TKex9FileTextureNode>();
    file->FilenamePin->SetString(0, std::string(ZARN_TEST_DATA) + "/pictures/quadrants.png");
    auto* pipet = PipetOn(file->TextureOutPin, "0", "0");
    std::vector<TKColor> colors;
    for (int i = 0; i < 3; ++i) colors = Colors(pipet);
    ASSERT_TRUE(file->GetTexture(0, Device)) << "the file texture did not load";
    ASSERT_EQ(colors.size(), 1u);
    // Nothing read: not the red of the picture's top-left quarter.
    EXPECT_EQ(colors[0].R, 0);
    EXPECT_EQ(colors[0].G, 0);
}

TEST_F(TextureNodesGlTest, QueueShowsTheNewestCopyFirstAndBufferWritesAtItsIndex) {
    auto* colour = SmallColourTexture();
    auto* queue = QueueOf(colour->TextureOutPin);
    auto* pipet = PipetOn(queue->TextureOut, "0.5", "0.5");
    const TKColor a{1, 0, 0, 1}, b{0, 1, 0, 1}, c{0, 0, 1, 1};
    for (const TKColor& shown : {a, b, c}) Colors(pipet, [&] { colour->ColorPin->SetColorNotify(0, shown); });
    std::vector<TKColor> colors = Colors(pipet, [&] { queue->InsertPin->SetValuesText("0"); });
    ASSERT_EQ(colors.size(), 3u);
    ExpectColorNear(colors[0], c);
    ExpectColorNear(colors[1], b);
    ExpectColorNear(colors[2], a);
    // The copies keep their pictures while the source goes on changing.
    colors = Colors(pipet, [&] { colour->ColorPin->SetColorNotify(0, TKColor{1, 1, 1, 1}); });
    ExpectColorNear(colors[0], c);

    auto* buffer = Add<TKex9RandomAccessBufferTextureNode>();
    ASSERT_TRUE(colour->TextureOutPin->SetLink(buffer->TextureIn, nullptr, true));
    buffer->FrameCountPin->SetValuesText("4");
    buffer->IndexPin->SetValuesText("6");
    buffer->InsertPin->SetValuesText("1");
    buffer->AddDevice(Device);
    Frame();
    buffer->TextureOut->Update(true);
    EXPECT_EQ(buffer->WritePosition, 2);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(bool(buffer->GetTexture(slot, Device)), slot == 2) << "slot " << slot;
    buffer->RemoveDevice(Device);
}

TEST_F(TextureNodesGlTest, QueueWithoutTextureOrFramesKeepsOneEmptyRing) {
    auto* queue = Add<TKex9QueueTextureNode>();
    queue->InsertPin->SetValuesText("1");
    queue->FrameCountPin->SetValuesText("3");
    queue->AddDevice(Device);
    Frame();
    queue->TextureOut->Update(true);
    EXPECT_EQ(queue->WritePosition, 0) << "nothing inserted";
    for (int slot = 0; slot < 3; ++slot) EXPECT_FALSE(queue->GetTexture(slot, Device));

    auto* colour = Add<TKex9ColorTextureNode>();
    ASSERT_TRUE(colour->TextureOutPin->SetLink(queue->TextureIn, nullptr, true));
    queue->FrameCountPin->SetValuesText("0");
    Frame();
    queue->TextureOut->Update(true);
    EXPECT_EQ(queue->Textures.Count(), 1);
    EXPECT_EQ(queue->SliceCount, 1);
    EXPECT_TRUE(queue->GetTexture(0, Device));
    queue->RemoveDevice(Device);
}

// A copy made every frame is no load. Queue logged "  -  :  loaded in 0.000
// seconds." every frame while its input changed (its copy made as a new
// resource with an empty description): 10.7 MB of log an hour. A load that is
// logged names what it loaded.
TEST_F(TextureNodesGlTest, AQueueCopyingEveryFrameLogsNoLoad) {
    auto* colour = SmallColourTexture();
    auto* queue = QueueOf(colour->TextureOutPin);
    auto* pipet = PipetOn(queue->TextureOut, "0.5", "0.5");
    Colors(pipet);
    const auto loads = [this] {
        std::vector<std::string> found;
        for (const auto& [severity, text] : FLog->Entries)
            if (text.find("loaded in") != std::string::npos) found.push_back(text);
        return found;
    };
    for (const std::string& load : loads())
        EXPECT_NE(load.rfind(" loaded in", 0), 0u) << "a load names nothing";
    const std::size_t before = loads().size();
    for (int frame = 0; frame < 8; ++frame) {
        const TKColor shown{frame % 2 == 0 ? 1.0 : 0.0, 0, 1, 1};
        const std::vector<TKColor> colors =
            Colors(pipet, [&] { colour->ColorPin->SetColorNotify(0, shown); });
        ASSERT_EQ(colors.size(), 3u);
    }
    // The copies are there, and none of them was logged.
    EXPECT_EQ(queue->Textures.Count(), 3);
    EXPECT_EQ(loads().size(), before);
    for (const std::string& load : loads())
        EXPECT_NE(load.rfind(" loaded in", 0), 0u) << "a load names nothing";
}

}  // namespace
}  // namespace zarn::test
