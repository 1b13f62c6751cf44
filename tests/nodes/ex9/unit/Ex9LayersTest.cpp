// The Direct3D 9 unit's interface ids and node sub-types.
#include <gtest/gtest.h>

#include "../Ex9NodeFixture.h"
#include "nodes/ex9/Ex9Layers.h"
#include "nodes/rendering/LayerNode.h"

namespace zarn::test {
namespace {

class Ex9LayersTest : public Ex9NodeTest {};

TEST_F(Ex9LayersTest, InterfacesAndSubTypesAreRegisteredOnceInOrder) {
    std::vector<std::string> names;
    for (const auto& entry : GetInterfaceRegister()->Entries()) names.push_back(entry.Name);
    const std::vector<std::string> ours = {"ex9 Renderer", "State", "Render State", "Texture State", "Sampler State",
                                           "ex9 Layer"};
    auto first = std::find(names.begin(), names.end(), "ex9 Renderer");
    ASSERT_NE(first, names.end());
    EXPECT_EQ(std::vector<std::string>(first, std::min(first + 6, names.end())), ours);
    InitEx9Layers();  // a second start changes nothing
    EXPECT_EQ(GetInterfaceRegister()->Entries().size(), names.size());

    EXPECT_EQ(GEx9LayerInSubType->Name, "-> ex9 Layer");
    EXPECT_EQ(GEx9LayerOutSubType->Name, "ex9 Layer ->");
    EXPECT_EQ(GSamplerStateOutSubType->Name, "Sampler State->");
    EXPECT_TRUE(GTextureSamplerStateOutSubType->IsCompatible(GTextureStateInSubType));
    EXPECT_TRUE(GTextureSamplerStateOutSubType->IsCompatible(GSamplerStateInSubType));
    EXPECT_TRUE(GEx9RendererOutSubType->IsCompatible(GEx9RendererInSubType));
}

TEST_F(Ex9LayersTest, LayerKindsDoNotLinkAcross) {
    TKNodeSubType gdiIn({}, {&IID_IKGDILayer}, "-> GDI Layer");
    EXPECT_FALSE(GEx9LayerOutSubType->IsCompatible(&gdiIn));
    EXPECT_FALSE(GEx9LayerOutSubType->IsCompatible(GLayerInSubType));
    EXPECT_TRUE(GEx9LayerOutSubType->IsCompatible(GEx9LayerInSubType));
    // The format enumerations the inspector shows.
    ASSERT_TRUE(GEnumD3DFormat);
    EXPECT_EQ(GEnumD3DFormat->Name, "D3D Format");
}

}  // namespace
}  // namespace zarn::test
