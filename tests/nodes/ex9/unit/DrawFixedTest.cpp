// DrawFixed on the fake backend: which subsets it draws with which world matrices,
// the texture transform about the centre or the corner, and the states it leaves.
#include <gtest/gtest.h>

#include "../DrawFixedFixture.h"
#include "core/node/NodeFactory.h"

namespace zarn::test {
namespace {

using namespace ex9;

// One white texture per slice on "Texture Out".
class TKDrawFixedWhiteSource : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DrawFixedWhite"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKDrawFixedWhiteSource(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Out = TKex9TexturePin::New(this, "Texture Out", TKPinMethod(), cmpdOutput, GTextureOutSubType,
                                   [] { return std::make_unique<TKex9SmallWhiteTexture>(true); });
    }
    TKex9TexturePin* Out;
};

class DrawFixedTest : public DrawFixedTestBase {
protected:
    et::CallLog& Log() { return et::GetCallLog(Device()->Device.Get()); }
    bool Logged(const std::string& Text) {
        for (const et::CallEntry& e : Log().Entries())
            if (e.Text() == Text) return true;
        return false;
    }
    DWORD CachedRenderState(D3DRENDERSTATETYPE State) {
        DWORD v = 0;
        Device()->StatesManager->GetRenderState(State, v);
        return v;
    }
};

TEST_F(DrawFixedTest, TheNodeIsRegisteredWithItsPins) {
    ASSERT_NE(GNodeFactory->FindNodeClass("DrawFixed (EX9.Effect)"), nullptr);
    auto* draw = Add<TKex9DrawFixedNode>();
    for (const char* pin : {"Enabled", "Layer", "Render State", "Space", "Mesh", "Transform", "Texture",
                            "Texture Transform", "Sampler State", "Symmetric Texture Transform"})
        EXPECT_NE(draw->GetPinByName(pin), nullptr) << pin;
    EXPECT_EQ(draw->SymmetricPin->GetValue(0), 1);
}

TEST_F(DrawFixedTest, WithoutAMeshNothingIsDrawnAndNoStateIsTouched) {
    TKex9DrawFixedNode* draw = OpenDrawFixed(0);
    auto* fill = Add<TKex9FillNode>();
    fill->FillModePin->SetValuesText("WireFrame");
    ASSERT_TRUE(fill->OutPin->SetLink(draw->RenderStatePin, nullptr, true));
    Log().Clear();
    Frame();
    EXPECT_FALSE(draw->Ready);
    EXPECT_EQ(Log().Count("DrawIndexedPrimitive"), 0u);
    for (const std::string& call : Log().Calls("SetRenderState"))
        EXPECT_EQ(call.find("SetRenderState(8,"), std::string::npos);
    for (const std::string& call : Log().Calls("SetTransform"))
        EXPECT_EQ(call.find("SetTransform(256,"), std::string::npos);
}

TEST_F(DrawFixedTest, EachSliceDrawsItsSubsetWithItsWorldMatrixAndTheChainsAreUndoneAfter) {
    TKex9DrawFixedNode* draw = OpenDrawFixed(3);
    LinkTransform<TKMTTranslate>(draw->TransformPin, {{"X", "10, 20, 30"}});
    auto* fill = Add<TKex9FillNode>();
    fill->FillModePin->SetValuesText("WireFrame");
    ASSERT_TRUE(fill->OutPin->SetLink(draw->RenderStatePin, nullptr, true));
    auto* address = Add<TKex9AddressNode>();
    address->ModeUPin->SetValuesText("Clamp");
    ASSERT_TRUE(address->OutPin->SetLink(draw->SamplerStatePin, nullptr, true));
    DWORD addressBefore = 0;
    Device()->StatesManager->GetSamplerState(0, D3DSAMP_ADDRESSU, addressBefore);
    Log().Clear();
    Frame();
    ASSERT_TRUE(draw->Ready);
    EXPECT_EQ(draw->SliceCount, 3);
    // One draw per slice, subset k starting at index 6k, each after its world matrix.
    std::vector<std::string> sequence;
    for (const et::CallEntry& e : Log().Entries())
        if (e.Method == "DrawIndexedPrimitive" || (e.Method == "SetTransform" && e.Arguments.rfind("256,", 0) == 0))
            sequence.push_back(e.Method);
    ASSERT_GE(sequence.size(), 6u);
    sequence.erase(sequence.begin(), sequence.end() - 6);
    EXPECT_EQ(sequence, (std::vector<std::string>{"SetTransform", "DrawIndexedPrimitive", "SetTransform",
                                                  "DrawIndexedPrimitive", "SetTransform", "DrawIndexedPrimitive"}));
    const std::vector<std::string> draws = Log().Calls("DrawIndexedPrimitive");
    ASSERT_EQ(draws.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NE(draws[k].find(", " + std::to_string(6 * k) + ", 2)"), std::string::npos) << draws[k];
    // The fill mode was wire frame while drawing and is solid again.
    EXPECT_TRUE(Logged("SetRenderState(8, 2)"));
    EXPECT_EQ(CachedRenderState(D3DRS_FILLMODE), D3DFILL_SOLID);
    DWORD addressAfter = 0;
    Device()->StatesManager->GetSamplerState(0, D3DSAMP_ADDRESSU, addressAfter);
    EXPECT_EQ(addressAfter, addressBefore);
}

TEST_F(DrawFixedTest, ATextureGoesToStageZeroWithTwoComponentTransformsAndComesOffAfter) {
    TKex9DrawFixedNode* draw = OpenDrawFixed(1);
    auto* white = Add<TKDrawFixedWhiteSource>();
    ASSERT_TRUE(white->Out->SetLink(draw->TexturePin, nullptr, true));
    Log().Clear();
    Frame();
    EXPECT_TRUE(Logged("SetTextureStageState(0, 24, 2)"));
    EXPECT_TRUE(Logged("SetTexture(0, ptr)"));
    EXPECT_TRUE(Logged("SetTransform(16, ptr)"));
    DWORD flags = 1;
    Device()->StatesManager->GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, flags);
    EXPECT_EQ(flags, 0u);
    ComPtr<IDirect3DBaseTexture9> texture;
    Device()->StatesManager->GetTexture(0, texture);
    EXPECT_FALSE(texture);
}

// The centring matrices: a scale of 2 in u and v between them keeps the texture centre
// and moves (0.75, 0.25) to (1, 0); two-component coordinates are (u, v, 1, 0).
TEST(DrawFixedTextureMatrices, AScaleBetweenThemActsAboutTheTextureCentre) {
    D3DXMATRIX scale, m;
    D3DXMatrixScaling(&scale, 2, 2, 1);
    D3DXMatrixMultiply(&m, &TextureCentreMatrix, &scale);
    D3DXMatrixMultiply(&m, &m, &TextureCornerMatrix);
    auto texel = [&m](float U, float V) {
        return std::pair<float, float>(U * m._11 + V * m._21 + m._31, U * m._12 + V * m._22 + m._32);
    };
    EXPECT_EQ(texel(0.5f, 0.5f), std::make_pair(0.5f, 0.5f));
    EXPECT_EQ(texel(0.75f, 0.25f), std::make_pair(1.0f, 0.0f));
    EXPECT_EQ(texel(0, 1), std::make_pair(-0.5f, 1.5f));
}

}  // namespace
}  // namespace zarn::test
