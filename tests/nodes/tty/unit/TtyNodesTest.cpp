// Renderer (TTY) with its layers and groups: what reaches the console, in which order
// and when; the renderer's pins and its window settings.
#include <gtest/gtest.h>

#include "TtyNodeFixture.h"
#include "nodes/gdi/GDITexture.h"

namespace zarn::test {
namespace {

using TtyCalls = std::vector<std::string>;

TEST_F(TtyNodesTest, LayersWriteTheirTriggeredSlicesInOrderEveryFrame) {
    struct Case {
        const char* Name;
        const char* Texts;
        const char* DoWrite;
        TtyCalls Expected;
    };
    const Case cases[] = {
        {"three lines in slice order", "one,two,three", "1", {"L:one", "L:two", "L:three"}},
        {"only slices with DoWrite on", "one,two,three", "1,0,1", {"L:one", "L:three"}},
        {"DoWrite wraps over the texts", "one", "1,1", {"L:one", "L:one"}},
        {"nothing without DoWrite", "one,two", "0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* r = OpenTty();
        auto* layer = TtyLayer<TKTTYWriteLnNode>(c.Texts, c.DoWrite);
        ASSERT_TRUE(layer->LayerPin->SetLink(r->LayersPin, nullptr, true));
        Frame();
        EXPECT_EQ(WindowOf(r)->Calls, c.Expected);
        Remove(layer);
        Remove(r);
    }
}

TEST_F(TtyNodesTest, AGroupRunsItsLayersInOrderWithTheirOwnConsoleOperations) {
    auto* r = OpenTty();
    auto* group = Add<TKTTYGroupNode>();
    ASSERT_TRUE(group->LayerPin->SetLink(r->LayersPin, nullptr, true));
    auto* page = TtyLayer<TKTTYWritePageNode>("");
    auto* line = TtyLayer<TKTTYWriteLnNode>("line");
    ASSERT_TRUE(page->LayerPin->SetLink(group->LayerPins->GetPin(0), nullptr, true));
    ASSERT_TRUE(line->LayerPin->SetLink(group->LayerPins->GetPin(1), nullptr, true));
    Frame();
    EXPECT_EQ(WindowOf(r)->Calls, (TtyCalls{"P:", "L:line"}));
    Frame();
    EXPECT_EQ(WindowOf(r)->Calls, (TtyCalls{"P:", "L:line", "P:", "L:line"}));
}

TEST_F(TtyNodesTest, ABangWritesOnceWhileHeldOnWritesEveryFrame) {
    auto* r = OpenTty();
    auto* layer = TtyLayer<TKTTYWriteLnNode>("x", "0");
    ASSERT_TRUE(layer->LayerPin->SetLink(r->LayersPin, nullptr, true));
    Frame();
    layer->DoWritePin->SetValuesText("1");
    Frame();
    layer->DoWritePin->SetValuesText("0");
    Frame();
    Frame();
    EXPECT_EQ(WindowOf(r)->Calls, (TtyCalls{"L:x"}));
    layer->DoWritePin->SetValuesText("1");
    Frame();
    Frame();
    Frame();
    EXPECT_EQ(WindowOf(r)->Calls, (TtyCalls{"L:x", "L:x", "L:x", "L:x"}));
}

TEST_F(TtyNodesTest, DisabledLayersAndGroupsWriteNothing) {
    for (const bool disableGroup : {false, true}) {
        SCOPED_TRACE(disableGroup ? "group disabled" : "layer disabled");
        auto* r = OpenTty();
        auto* group = Add<TKTTYPrioGroupNode>();
        ASSERT_TRUE(group->LayerPin->SetLink(r->LayersPin, nullptr, true));
        auto* layer = TtyLayer<TKTTYWriteNode>("x");
        ASSERT_TRUE(layer->LayerPin->SetLink(group->LayerPins->GetPin(0), nullptr, true));
        (disableGroup ? group->EnabledPin : layer->EnabledPin)->SetValuesText("0");
        Frame();
        EXPECT_TRUE(WindowOf(r)->Calls.empty());
        // Enabled again, it writes.
        (disableGroup ? group->EnabledPin : layer->EnabledPin)->SetValuesText("1");
        Frame();
        EXPECT_EQ(WindowOf(r)->Calls, (TtyCalls{"W:x"}));
        Remove(layer);
        Remove(group);
        Remove(r);
    }
}

TEST_F(TtyNodesTest, AFailingLayerIsLoggedAndTheNextOneStillWrites) {
    auto* r = OpenTty();
    auto* group = Add<TKTTYGroupNode>();
    ASSERT_TRUE(group->LayerPin->SetLink(r->LayersPin, nullptr, true));
    auto* bad = TtyLayer<TKTtyFailingLayer>("x");
    ASSERT_TRUE(bad->LayerPin->SetLink(group->LayerPins->GetPin(0), nullptr, true));
    Frame();
    EXPECT_EQ(CountLogged(cmlError, "error in layer " + group->GetDescription()), 1);
    // The failure stays inside its frame: the next frame runs again.
    Frame();
    EXPECT_EQ(CountLogged(cmlError, "error in layer " + group->GetDescription()), 2);
}

TEST_F(TtyNodesTest, WithoutAWindowNothingIsWrittenAndNothingFails) {
    auto* r = Add<TKTTYRendererNode>();
    auto* layer = TtyLayer<TKTTYWriteLnNode>("x");
    ASSERT_TRUE(layer->LayerPin->SetLink(r->LayersPin, nullptr, true));
    Frame();
    EXPECT_EQ(r->Component, nullptr);
    EXPECT_FALSE(LoggedAny(cmlError));
}

TEST_F(TtyNodesTest, TheRendererHandsItsPinsToTheWindow) {
    auto* r = OpenTty();
    Frame();
    TKTtyTestWindow* window = WindowOf(r);
    EXPECT_TRUE(window->LogEcho);
    ASSERT_FALSE(window->TextColors.empty());
    EXPECT_EQ(window->TextColors.back(), 0xFFFFFFu);
    r->LogMessagesPin->SetValuesText("0");
    r->ForegroundColorPin->SetColorNotify(0, TKColor{1, 0, 0, 1});
    r->BackgroundColorPin->SetColorNotify(0, TKColor{0, 0, 1, 1});
    Frame();
    EXPECT_FALSE(window->LogEcho);
    EXPECT_EQ(window->TextColors.back(), 0x0000FFu);
    EXPECT_EQ(window->Background, 0xFF0000u);
}

TEST_F(TtyNodesTest, BackgroundColorFollowsForegroundColorAmongTheInputs) {
    auto* r = Add<TKTTYRendererNode>();
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < r->Inputs.Count(); ++i) names.push_back(r->Inputs.Get(i)->GetName());
    const auto at = [&](const std::string& Name) { return std::find(names.begin(), names.end(), Name) - names.begin(); };
    EXPECT_EQ(at("Background Color"), at("Foreground Color") + 1);
    EXPECT_LT(at("Log Messages"), at("Foreground Color"));
    EXPECT_EQ(r->LayersPin->SubType->GetName(), "-> TTY Layer");
}

TEST_F(TtyNodesTest, TextureFormatsTheConsoleCanHandOverStayOthersBecomeR8G8B8) {
    using namespace ex9;
    const std::pair<D3DFORMAT, D3DFORMAT> cases[] = {
        {D3DFMT_R8G8B8, D3DFMT_R8G8B8},     {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8}, {D3DFMT_R5G6B5, D3DFMT_R5G6B5},
        {D3DFMT_X1R5G5B5, D3DFMT_X1R5G5B5}, {D3DFMT_R3G3B2, D3DFMT_R3G3B2},     {D3DFMT_X4R4G4B4, D3DFMT_X4R4G4B4},
        {D3DFMT_X8B8G8R8, D3DFMT_X8B8G8R8}, {D3DFMT_A8R8G8B8, D3DFMT_R8G8B8},   {D3DFMT_DXT1, D3DFMT_R8G8B8},
    };
    auto* r = Add<TKTTYRendererNode>();
    for (const auto& [given, kept] : cases) {
        D3DFORMAT format = given;
        r->CheckTextureFormat(format);
        EXPECT_EQ(format, kept) << int(given);
    }
}

TEST_F(TtyNodesTest, GdiOutCopiesTheConsolePictureIntoTheTexture) {
    auto* r = OpenTty();
    Frame();
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 0));
    picture.setPixel(2, 1, qRgb(255, 255, 255));
    WindowOf(r)->Picture = picture;
    TKex9Device* device = Gex9Base->AddManualDevice();
    ASSERT_TRUE(device && device->Device);
    auto texture = GdiManagedTexture(device, 8, 4, ex9::D3DFMT_X8R8G8B8);
    void* obj = nullptr;  // what a node linked to "GDI Out" asks the renderer for
    ASSERT_TRUE(r->Supports(&IID_IKNGDITextureNode, obj));
    static_cast<IKNGDITextureNode*>(obj)->RenderToTexture(texture->GetDeviceTexture(device));
    const std::vector<ex9::D3DCOLOR> texels = GdiTexels(texture->GetDeviceTexture(device));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(texels[std::size_t(y) * 8 + x] & 0xFFFFFF, (x == 2 && y == 1) ? 0xFFFFFFu : 0u) << x << "," << y;
}

// Through GDITexture the console's format rule reaches the texture: with Repair on,
// A8R8G8B8 becomes R8G8B8 (a GDI renderer keeps it, GDITextureTest); with Repair off
// the asked format stands.
TEST_F(TtyNodesTest, GdiTextureTakesTheConsolesFormatOnlyWithRepair) {
    auto* r = OpenTty();
    auto* node = Add<TKex9GDITextureNode>(nullptr, 2);
    ASSERT_TRUE(r->GDIOutPin->SetLink(node->SourcePin, nullptr, true));
    node->FormatPin->SetValuesText("A8R8G8B8");
    for (const auto& [repair, format] : {std::pair{"1", ex9::D3DFMT_R8G8B8}, std::pair{"0", ex9::D3DFMT_A8R8G8B8}}) {
        node->RepairPin->SetValuesText(repair);
        Frame();
        node->TextureOut->Update(true);
        const auto& settings = static_cast<const TKex9TextureSettings&>(*node->TextureOut->List.GetTexture(0)->CurrentSettings);
        EXPECT_EQ(settings.Format, std::int32_t(format)) << "Repair " << repair;
        EXPECT_EQ(settings.Width, 40);
        EXPECT_EQ(settings.Height, 20);
    }
}

}  // namespace
}  // namespace zarn::test
