// The Direct3D 9 layer bases on the fake backend: device counting, spaces, recording
// the mask when the chain changes, disabled layers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../Ex9StatesFixture.h"

namespace zarn::test {
namespace {

using namespace ex9;

class RenderNodesTest : public Ex9StatesTest {};

bool SameMatrix(const D3DMATRIX& A, const D3DMATRIX& B) { return std::memcmp(&A, &B, sizeof A) == 0; }

TEST_F(RenderNodesTest, ALayerCountsItsDevicesAndForgetsTheCurrentOneWithTheLastReference) {
    auto* layer = Add<TKStateProbeLayer>();
    EXPECT_EQ(layer->GetClassFullName(), "StateProbe (Test)");
    EXPECT_EQ(layer->LayerPin->GetNodeSubType(), GEx9LayerOutSubType);
    TKex9Device* device = Gex9Base->AddManualDevice();
    layer->AttachDevice(device);
    layer->AttachDevice(device);
    EXPECT_EQ(layer->Added, 1);
    layer->LayerEnabled = true;
    layer->Render(device);
    EXPECT_EQ(layer->CurrentDevice, device);
    EXPECT_EQ(layer->Mask->Device, device);
    layer->DetachDevice(device);
    EXPECT_EQ(layer->Removed, 0);
    EXPECT_EQ(layer->CurrentDevice, device);
    layer->DetachDevice(device);
    EXPECT_EQ(layer->Removed, 1);
    EXPECT_EQ(layer->CurrentDevice, nullptr);
    EXPECT_EQ(layer->Mask->Device, nullptr);
    // A layer freed while counted lets its devices go.
    layer->AttachDevice(device);
    Remove(layer);
}

TEST_F(RenderNodesTest, TheSpaceDecidesViewAndProjectionAndBothComeBackAfterTheLayer) {
    TKStateProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenStateProbe(probe);
    auto* view = Add<TKScaleMoveTransform>();
    view->X->SetValuesText("3");
    ASSERT_TRUE(view->TransformOutPin->SetLink(renderer->ViewTransformPin, nullptr, true));
    Frame();
    D3DXMATRIX rendererView, rendererProjection;
    renderer->GetView(rendererView);
    renderer->GetProjection(rendererProjection);
    ASSERT_FLOAT_EQ(rendererView._41, 3);
    struct TKSpaceCase {
        const char* Space;
        const D3DMATRIX& View;
        const D3DMATRIX& Projection;
    };
    const TKSpaceCase cases[] = {{"World", rendererView, rendererProjection},
                                 {"View", IdentityMatrix, rendererProjection},
                                 {"Projection", IdentityMatrix, DefaultOrthoProjection}};
    for (const TKSpaceCase& c : cases) {
        SCOPED_TRACE(c.Space);
        probe->SpacePin->SetValuesText(c.Space);
        probe->Views.clear();
        probe->Projections.clear();
        Frame();
        ASSERT_EQ(probe->Views.size(), 1u);
        EXPECT_TRUE(SameMatrix(probe->Views[0], c.View));
        EXPECT_TRUE(SameMatrix(probe->Projections[0], c.Projection));
        TKex9DeviceStatesManager* cache = renderer->CurrentDevice->StatesManager.get();
        EXPECT_TRUE(SameMatrix(cache->Transforms[D3DTS_VIEW], rendererView));
        EXPECT_TRUE(SameMatrix(cache->Transforms[D3DTS_PROJECTION], rendererProjection));
    }
    // The mask holds view and projection whatever the space was when it recorded.
    EXPECT_EQ(probe->Records, 1);
    EXPECT_EQ(probe->Mask->Transforms.size(), 2u);
}

TEST_F(RenderNodesTest, ANewChainOrALinkFurtherUpRecordsTheMaskAgainBeforeTheNextDraw) {
    TKStateProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenStateProbe(probe);
    Frame();
    EXPECT_EQ(probe->Records, 1);
    EXPECT_EQ(probe->Mask->RenderStates.size(), 0u);
    auto* fill = Add<TKex9FillNode>();
    fill->FillModePin->SetValuesText("Point");
    LinkChain({fill}, probe->RenderStatePin);
    Frame();
    EXPECT_EQ(probe->Records, 2);
    ASSERT_EQ(probe->Mask->RenderStates.size(), 1u);
    EXPECT_EQ(probe->Calls, std::vector<std::string>{RS(D3DRS_FILLMODE, 1)});
    TKex9DeviceStatesManager* cache = renderer->CurrentDevice->StatesManager.get();
    EXPECT_EQ(cache->RenderStates[D3DRS_FILLMODE], 3u);  // restored after the layer
    // Values alone record nothing; a node linked further up does.
    fill->FillModePin->SetValuesText("WireFrame");
    Frame();
    EXPECT_EQ(probe->Records, 2);
    auto* cull = Add<TKex9CullNode>();
    ASSERT_TRUE(cull->OutPin->SetLink(fill->InPin, nullptr, true));
    Frame();
    EXPECT_EQ(probe->Records, 3);
    EXPECT_EQ(probe->Mask->RenderStates.size(), 2u);
    // Unlinking records again, without the chain.
    ASSERT_TRUE(fill->OutPin->Unlink(probe->RenderStatePin));
    Frame();
    EXPECT_EQ(probe->Records, 4);
    EXPECT_EQ(probe->Mask->RenderStates.size(), 0u);
}

TEST_F(RenderNodesTest, ADisabledLayerNeitherDrawsNorRecordsUntilItIsEnabled) {
    TKStateProbeLayer* probe = nullptr;
    OpenStateProbe(probe);
    probe->EnabledPin->SetValuesText("0");
    LinkChain({Add<TKex9CullNode>()}, probe->RenderStatePin);
    Frame();
    Frame();
    EXPECT_EQ(probe->Renders, 0);
    EXPECT_EQ(probe->Records, 0);
    EXPECT_TRUE(probe->Mask->NeedsRecord);
    probe->EnabledPin->SetValuesText("1");
    Frame();
    EXPECT_EQ(probe->Records, 1);
    EXPECT_EQ(probe->Renders, 1);
}

}  // namespace
}  // namespace zarn::test
