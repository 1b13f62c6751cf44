// The effects the program ships (effects/*.fx), on OpenGL (Mesa's software renderer, no
// display): each compiles, draws a box in colours other than the background, and has
// its help patch beside it. With ZARN_PICTURES set to a folder the pictures go there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../DrawFixedFixture.h"
#include "../ImageFileWriters.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"

namespace zarn::test {
namespace {

class ShippedEffectsGlTest : public DrawFixedTestBase {
protected:
    void SetUp() override { SetUpOnOpenGl(); }
};

TEST_F(ShippedEffectsGlTest, EveryShippedEffectCompilesAndDrawsABox) {
    const std::filesystem::path folder = std::filesystem::path(ZARN_TEST_DATA) / ".." / ".." / "effects";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".fx") files.push_back(entry.path());
    ASSERT_GE(files.size(), 4u);
    for (const std::filesystem::path& file : files) {
        const std::string name = file.stem().string();
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / (name + " help.znp"))) << "no help patch";
        Renderer = Add<TKex9RendererNode>();
        SetColor(Renderer, "0,0,0,1");
        auto* effect = Add<TKex9EffectNode>();
        effect->LoadFile(file.string(), "");
        ASSERT_TRUE(effect->Effect->IsCompiled()) << effect->Effect->GetErrorText();
        auto* box = Add<TKex9BoxXNode>();
        ASSERT_TRUE(box->MeshOut->SetLink(effect->MeshPin, nullptr, true));
        ASSERT_TRUE(effect->LayerPin->SetLink(Renderer->LayersPin, nullptr, true));
        Renderer->RequestComponentMode(cmInAWindow);
        const et::Image& picture = Shoot("shipped-" + name);
        int drawn = 0;
        for (const ex9::DWORD pixel : picture.Pixels) drawn += (pixel & 0xFFFFFFu) != 0;
        // The box's front face covers a quarter of the view.
        EXPECT_GT(drawn, int(picture.Pixels.size() / 8));
        EXPECT_EQ(picture.Pixel(2, 2) & 0xFFFFFFu, 0u) << "the background around the box";
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
    }
}

}  // namespace
}  // namespace zarn::test
