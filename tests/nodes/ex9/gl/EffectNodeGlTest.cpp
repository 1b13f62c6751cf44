// The effect node on OpenGL (Mesa's software renderer, no display): which techniques
// and passes it draws (read back from an additive effect where every pass adds 0.25
// red and a green of its own), per-slice parameters inside one pass, the white
// texture of an unlinked texture pin, and the Phong teapot against its committed
// picture. With ZARN_PICTURES set to a folder the pictures are written there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "../DrawFixedFixture.h"
#include "../HeldGate.h"
#include "../ImageFileWriters.h"
#include "../PictureFiles.h"
#include "core/pins/StringPin.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "platform/gfx/ex9/Programs.h"
#include "platform/gfx/ex9x/D3DX9Image.h"

namespace zarn::test {
namespace {

using namespace ex9;

std::string EffectNodeGlData(const std::string& Name) { return std::string(ZARN_TEST_DATA) + "/" + Name; }

class EffectNodeGlTest : public DrawFixedTestBase {
protected:
    void SetUp() override {
        SetUpOnOpenGl();
    }
    // Renderer (black) <- effect of File <- Mesh (a 2 x 2 grid unless given).
    TKex9EffectNode* Open(const std::string& File, TKex9BuiltInXMeshNode* Mesh = nullptr) {
        Renderer = Add<TKex9RendererNode>();
        SetColor(Renderer, "0,0,0,1");
        Effect = Add<TKex9EffectNode>();
        Effect->LoadFile(File, "");
        EXPECT_TRUE(Effect->Effect->IsCompiled()) << Effect->Effect->GetErrorText();
        if (!Mesh) Mesh = Add<TKex9GridXNode>();
        EXPECT_TRUE(Mesh->MeshOut->SetLink(Effect->MeshPin, nullptr, true));
        EXPECT_TRUE(Effect->LayerPin->SetLink(Renderer->LayersPin, nullptr, true));
        Renderer->RequestComponentMode(cmInAWindow);
        return Effect;
    }
    // Red, green, blue of a pixel in quarters (0.25 = 1), rounded.
    static std::array<int, 3> Quarters(const et::Image& Picture, UINT X, UINT Y) {
        const DWORD p = Picture.Pixel(X, Y);
        auto q = [](DWORD c) { return static_cast<int>((static_cast<double>(c & 0xFF) / 255.0) * 4 + 0.5); };
        return {q(p >> 16), q(p >> 8), q(p)};
    }
    TKex9EffectNode* Effect = nullptr;
};

// Off the quad's diagonal, inside it.
constexpr UINT KX = 168, KY = 120;

TEST_F(EffectNodeGlTest, TechniquePassChoosesThePassesEachSliceIsDrawnWith) {
    Open(EffectNodeGlData("effect-node/AddPasses.fx"));
    const struct {
        const char* Name;
        int Technique;
        const char* Passes;
        std::array<int, 3> Quarters;  // red: passes drawn; green: 0, 1 or 2 per pass 0, 1, 2
    } cases[] = {
        {"all of two passes", 1, "-1", {2, 1, 0}},
        {"5 of three passes is pass 2", 2, "5", {1, 2, 0}},
        {"pass 0 twice", 1, "0, 0", {2, 0, 0}},
        {"the one pass of one", 0, "-1", {1, 0, 0}},
        {"pass -2 of three wraps to 1", 2, "-2, 2", {2, 3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Effect->TechniquePin->SetOrdNotify(0, c.Technique);
        Effect->TechniquePassPin->SetValuesText(c.Passes);
        const et::Image& picture = Shoot("effect-passes");
        EXPECT_EQ(Quarters(picture, KX, KY), c.Quarters);
        EXPECT_EQ(Quarters(picture, 10, 10), (std::array<int, 3>{0, 0, 0}));
    }
}

TEST_F(EffectNodeGlTest, SlicesInOnePassAreCommittedOneByOneAndDisabledSlicesAreSkipped) {
    Open(EffectNodeGlData("effect-node/AddPasses.fx"));
    // Two slices side by side, the right one blue.
    Effect->GetPinByName("OffsetX")->SetValuesText("-0.5, 0.5");
    Effect->GetPinByName("Blue")->SetValuesText("0, 1");
    const et::Image& both = Shoot("effect-slices");
    EXPECT_EQ(Quarters(both, 88, KY), (std::array<int, 3>{1, 0, 0}));
    EXPECT_EQ(Quarters(both, 248, KY), (std::array<int, 3>{1, 0, 4}));
    Effect->EnabledPin->SetValuesText("0, 1");
    const et::Image& right = Shoot("effect-slices-right");
    EXPECT_EQ(Quarters(right, 88, KY), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(Quarters(right, 248, KY), (std::array<int, 3>{1, 0, 4}));
    // None enabled: the background, and the shade mode the effect sets is not touched.
    Effect->EnabledPin->SetValuesText("0, 0");
    TKex9Device* device = Effect->Devices.GetDevice(0);
    device->StatesManager->RenderStates[D3DRS_SHADEMODE] = D3DSHADE_FLAT;
    const et::Image& none = Shoot("effect-slices-none");
    EXPECT_EQ(Quarters(none, 88, KY), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(Quarters(none, 248, KY), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(device->StatesManager->RenderStates[D3DRS_SHADEMODE], DWORD(D3DSHADE_FLAT));
}

TEST_F(EffectNodeGlTest, AnInvalidTechniqueIsSkippedOrReplacedByTheFirstValidOne) {
    Open(EffectNodeGlData("effect-node/AddPasses.fx"));
    Effect->TechniquePin->SetOrdNotify(0, 2);
    // Technique 2 fails validation on this device; 1 passes.
    TKex9EffectDescription* desc = Effect->Effect->GetDeviceEffectAt(0)->Description.get();
    ASSERT_EQ(Effect->Effect->CurrentDescription(), desc);
    desc->TechniqueValid = {false, true, false};
    Effect->SelectNextValidPin->SetValuesText("0");
    EXPECT_EQ(Quarters(Shoot("effect-invalid"), KX, KY), (std::array<int, 3>{0, 0, 0}));
    // The first valid one, even before the selected index.
    Effect->SelectNextValidPin->SetValuesText("1");
    EXPECT_EQ(Quarters(Shoot("effect-next-valid"), KX, KY), (std::array<int, 3>{2, 1, 0}));
}

TEST_F(EffectNodeGlTest, AnUnlinkedTexturePinSamplesWhite) {
    Open(EffectNodeGlData("effect-node/White.fx"));
    EXPECT_EQ(Shoot("effect-white").Pixel(KX, KY), 0xFFFFFFFFu);
}

// The teapot at the identity transforms sticks out of the view's unit square.
TEST_F(EffectNodeGlTest, PhongTeapotMatchesTheCommittedPicture) {
    auto* teapot = Add<TKex9TeapotXNode>();
    Open(EffectNodeGlData("../../effects/Phong.fx"), teapot);
    SetColor(Renderer, "0.2,0.2,0.3,1");
    const et::Image& shot = Shoot("phong-teapot");
    EXPECT_LT(PixelsDifferingFromFile(shot, EffectNodeGlData("pictures/phong-teapot.png"),
                                      Effect->Devices.GetDevice(0)->Caps),
              100)
        << "ZARN_PICTURES=<folder> writes the picture there";
}

TEST_F(EffectNodeGlTest, ANewEffectLinksBesideTheFrameWhileTheNodeDrawsThePreviousOne) {
    Open(EffectNodeGlData("effect-node/AddPasses.fx"));
    EXPECT_EQ(Quarters(Shoot("effect-before"), KX, KY), (std::array<int, 3>{1, 0, 0}));
    struct Beside {
        Beside() {
            SetEffectCompilesBesideTheFrame(true);
            Ex9SetLinkHook(&TKHeldGate::Hook);
            TKHeldGate::Close();
        }
        ~Beside() {
            TKHeldGate::Open();
            while (EffectCompilesPending()) TakeEndedCompiles(true);
            Ex9SetLinkHook(nullptr);
            SetEffectCompilesBesideTheFrame(false);
        }
    } beside;
    Effect->Effect->SetCode(
        "float4 VS(float4 Pos : POSITION) : POSITION { return float4(Pos.x * 0.5, Pos.y, 0.5, 1); }\n"
        "float4 PS() : COLOR { return float4(0, 0.5, 0, 1); }\n"
        "technique T { pass P { ZEnable = false; CullMode = None;\n"
        "    VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n");
    // The driver's link of the new program is under way on the device's own thread:
    // frames go on with the previous effect.
    TKHeldGate::WaitArrived(1);
    EXPECT_TRUE(Effect->Effect->IsCompiling());
    EXPECT_EQ(Quarters(Shoot("effect-while-linking"), KX, KY), (std::array<int, 3>{1, 0, 0}));
    EXPECT_EQ(Effect->DescriptionPin->GetString(0), "compiling");
    TKHeldGate::Open();
    while (EffectCompilesPending()) TakeEndedCompiles(true);
    ASSERT_TRUE(Effect->Effect->IsCompiled()) << Effect->Effect->GetErrorText();
    EXPECT_EQ(Quarters(Shoot("effect-after"), KX, KY), (std::array<int, 3>{0, 2, 0}));
}

}  // namespace
}  // namespace zarn::test
