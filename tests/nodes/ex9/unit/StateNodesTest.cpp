// Render-, texture- and sampler-state nodes on the fake backend: what chains write and
// in which order, the capability checks, the range errors, fog that no longer leaks
// past its layer, and the unit's enumerations and node classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../Ex9StatesFixture.h"
#include "core/node/NodeFactory.h"
#include "nodes/ex9/GroupNodes.h"

namespace zarn::test {
namespace {

using namespace ex9;

class StateNodesTest : public Ex9StatesTest {
public:
    // Add, for the cases' chain builders.
    template <typename T>
    T* Node() {
        return Add<T>();
    }
};

// Each case builds a chain on the probe's "Render State" input; the probe draws one
// slice and records the state calls the chain made, in order.
struct TKChainCase {
    const char* Name;
    std::function<void(StateNodesTest&, TKPin*)> Build;
    std::vector<std::string> Calls;
};

TEST_F(StateNodesTest, ChainsWriteTheirOwnStatesFirstAndThenTheUpstreamOnes) {
    const DWORD red = 0x00FF0000;
    const std::vector<TKChainCase> cases = {
        {"Cull -> Fill: the downstream node's state first",
         [](StateNodesTest& t, TKPin* in) {
             auto* cull = t.template Node<TKex9CullNode>();
             auto* fill = t.template Node<TKex9FillNode>();
             cull->CullingPin->SetValuesText("Clockwise");
             fill->FillModePin->SetValuesText("WireFrame");
             LinkChain({cull, fill}, in);
         },
         {RS(8, 2), RS(22, 2)}},
        {"Cull(None) -> Cull(Clockwise): the upstream node decides",
         [](StateNodesTest& t, TKPin* in) {
             auto* upstream = t.template Node<TKex9CullNode>();
             auto* downstream = t.template Node<TKex9CullNode>();
             upstream->CullingPin->SetValuesText("None");
             downstream->CullingPin->SetValuesText("Clockwise");
             LinkChain({upstream, downstream}, in);
         },
         {RS(22, 2), RS(22, 1)}},
        {"Blend Multiply leaves alpha blending alone",
         [](StateNodesTest& t, TKPin* in) {
             auto* blend = t.template Node<TKex9BlendNode>();
             blend->DrawModePin->SetValuesText("Multiply");
             LinkChain({blend}, in);
         },
         {RS(19, 9), RS(20, 1)}},
        {"Blend Advanced",
         [](StateNodesTest& t, TKPin* in) {
             auto* blend = t.template Node<TKex9BlendAdvancedNode>();
             blend->AlphaBlendingPin->SetValuesText("0");
             blend->SourceBlendPin->SetValuesText("One");
             blend->DestinationBlendPin->SetValuesText("InvDestColor");
             LinkChain({blend}, in);
         },
         {RS(27, 0), RS(19, 2), RS(20, 10)}},
        {"Fog with Enable 0: only the switches",
         [](StateNodesTest& t, TKPin* in) {
             auto* fog = t.template Node<TKex9FogNode>();
             fog->EnablePin->SetValuesText("0");
             LinkChain({fog}, in);
         },
         {RS(28, 0), RS(48, 1)}},
        {"Fog, linear vertex fog: colour without alpha, modes, range",
         [](StateNodesTest& t, TKPin* in) {
             auto* fog = t.template Node<TKex9FogNode>();
             fog->FogColorPin->SetValuesText("|1,0,0,0.5|");
             fog->PixelFogModePin->SetValuesText("Exp2");
             fog->VertexFogModePin->SetValuesText("Linear");
             fog->RangeFromPin->SetValuesText("2");
             fog->RangeToPin->SetValuesText("10");
             fog->RangeFogPin->SetValuesText("0");
             LinkChain({fog}, in);
         },
         {RS(28, 1), RS(34, red), RS(35, 2), RS(140, 3), RS(36, Bits(2)), RS(37, Bits(10)), RS(48, 0)}},
        {"Fog, exponential: the density",
         [](StateNodesTest& t, TKPin* in) { LinkChain({t.template Node<TKex9FogNode>()}, in); },
         {RS(28, 1), RS(34, 0), RS(35, 1), RS(140, 1), RS(38, Bits(0.5f)), RS(48, 1)}},
        {"AlphaTest: the reference 0.5 is 128, rounded half up",
         [](StateNodesTest& t, TKPin* in) {
             auto* test = t.template Node<TKex9AlphaTestNode>();
             test->ReferencePin->SetValuesText("0.5");
             test->CompareFunctionPin->SetValuesText("Greater");
             LinkChain({test}, in);
         },
         {RS(15, 1), RS(25, 5), RS(24, 128)}},
        {"ZWriteEnable",
         [](StateNodesTest& t, TKPin* in) {
             auto* z = t.template Node<TKex9ZWriteEnableNode>();
             z->ZWriteEnablePin->SetValuesText("0");
             z->CompareFunctionPin->SetValuesText("LessEqual");
             z->DepthBiasPin->SetValuesText("0.25");
             LinkChain({z}, in);
         },
         {RS(14, 0), RS(23, 4), RS(195, Bits(0.25f))}},
        {"ColorChannel without green; Clip; Shade",
         [](StateNodesTest& t, TKPin* in) {
             auto* channels = t.template Node<TKex9ColorChannelNode>();
             auto* clip = t.template Node<TKex9ClipNode>();
             auto* shade = t.template Node<TKex9ShadeNode>();
             channels->GreenPin->SetValuesText("False");
             clip->ClippingPin->SetValuesText("True");
             shade->ShadingPin->SetValuesText("Phong");
             LinkChain({shade, clip, channels}, in);
         },
         {RS(168, 13), RS(136, 1), RS(9, 3)}},
    };
    for (const TKChainCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKStateProbeLayer* probe = nullptr;
        OpenStateProbe(probe);
        probe->Sentinel = true;
        c.Build(*this, probe->RenderStatePin);
        Frame();
        EXPECT_EQ(probe->Calls, c.Calls);
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
    }
}

TEST_F(StateNodesTest, FogRecordedWhileOffLeavesNoStateChangedAfterItsLayerOnceItIsOn) {
    // Before, a layer recorded its mask with fog off held only FOGENABLE and
    // RANGEFOGENABLE; switching fog on later (a pin change, which records nothing)
    // set colour, modes and range in every frame and never put them back, so every
    // layer drawn after it was fogged.
    TKStateProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenStateProbe(probe);
    auto* fog = Add<TKex9FogNode>();
    fog->EnablePin->SetValuesText("0");
    LinkChain({fog}, probe->RenderStatePin);
    Frame();
    ASSERT_EQ(probe->Records, 1);
    TKex9DeviceStatesManager* cache = renderer->CurrentDevice->StatesManager.get();
    const std::vector<DWORD> fogStates = {D3DRS_FOGENABLE, D3DRS_FOGCOLOR, D3DRS_FOGTABLEMODE, D3DRS_FOGVERTEXMODE,
                                          D3DRS_FOGSTART,  D3DRS_FOGEND,   D3DRS_FOGDENSITY,   D3DRS_RANGEFOGENABLE};
    std::vector<DWORD> before;
    for (DWORD s : fogStates) before.push_back(cache->RenderStates[s]);

    fog->EnablePin->SetValuesText("1");
    fog->FogColorPin->SetValuesText("|0,1,0,1|");
    fog->PixelFogModePin->SetValuesText("Linear");
    fog->VertexFogModePin->SetValuesText("Linear");
    fog->RangeFromPin->SetValuesText("3");
    probe->Draw = [&](TKStateProbeLayer*, std::int32_t) {
        EXPECT_EQ(cache->RenderStates[D3DRS_FOGENABLE], 1u);
        EXPECT_EQ(cache->RenderStates[D3DRS_FOGCOLOR], 0x0000FF00u);
    };
    Frame();
    EXPECT_EQ(probe->Records, 1);  // a pin change records nothing
    EXPECT_EQ(probe->Renders, 2);
    for (std::size_t i = 0; i < fogStates.size(); ++i)
        EXPECT_EQ(cache->RenderStates[fogStates[i]], before[i]) << "render state " << fogStates[i];
}

TEST_F(StateNodesTest, ARangeErrorFailsItsLayerAloneAndTheNextLayerDraws) {
    auto* renderer = Add<TKex9RendererNode>();
    auto* group = Add<TKex9GroupNode>();
    ASSERT_TRUE(group->LayerPin->SetLink(renderer->LayersPin, nullptr, true));
    auto* first = Add<TKStateProbeLayer>();
    auto* second = Add<TKStateProbeLayer>();
    ASSERT_TRUE(first->LayerPin->SetLink(group->LayerPins->GetPin(0), nullptr, true));
    ASSERT_TRUE(second->LayerPin->SetLink(group->LayerPins->GetPin(1), nullptr, true));
    renderer->RequestComponentMode(cmInAWindow);
    auto* test = Add<TKex9AlphaTestNode>();
    LinkChain({test}, second->RenderStatePin);
    test->ReferencePin->SetValuesText("-1");  // -255 for an unsigned state
    Frame();
    EXPECT_EQ(first->Renders, 1);
    EXPECT_EQ(second->Renders, 1);
    EXPECT_TRUE(FLog->Has(cmlWarning, "error in layer " + group->GetDescription()) ||
                FLog->Has(cmlError, "error in layer " + group->GetDescription()));
    // Only the failing layer's frame is lost: a valid reference draws again.
    test->ReferencePin->SetValuesText("1");
    second->Sentinel = true;
    Frame();
    EXPECT_EQ(second->Calls, (std::vector<std::string>{RS(15, 1), RS(25, 8), RS(24, 255)}));
}

// Sampler and texture states straight into a live mask, on adapters whose caps each
// case sets.
class SamplerStatesTest : public StateNodesTest {
protected:
    void Start(std::function<void(D3DCAPS9&)> Edit) {
        AdapterInfo adapter = StandardAdapter(0);
        adapter.CapsFromBackend = false;
        adapter.Caps = BuildCaps(CapsLimits(), 0);
        Edit(adapter.Caps);
        Adapters = std::make_shared<FixedAdapterProvider>(std::vector{adapter});
        StateNodesTest::SetUp();
        Device = Gex9Base->AddManualDevice();
        ASSERT_TRUE(Device->StatesManager);
        Mask.SetDevice(Device);
    }
    void SetUp() override {}
    // The state calls of Apply(Sampler) on every cache value marked first.
    std::vector<std::string> CallsOf(const std::function<void()>& Apply) {
        TKStateProbeLayer::MarkCache(*Device->StatesManager);
        et::CallLog& log = et::GetCallLog(Device->Device.Get());
        log.Clear();
        Apply();
        std::vector<std::string> calls;
        for (const et::CallEntry& e : log.Entries()) calls.push_back(e.Text());
        return calls;
    }
    static std::string SS(DWORD Sampler, DWORD Type, DWORD Value) {
        return "SetSamplerState(" + std::to_string(Sampler) + ", " + std::to_string(Type) + ", " +
               std::to_string(Value) + ")";
    }
    static std::string TSS(DWORD Stage, DWORD Type, DWORD Value) {
        return "SetTextureStageState(" + std::to_string(Stage) + ", " + std::to_string(Type) + ", " +
               std::to_string(Value) + ")";
    }
    TKex9Device* Device = nullptr;
    TKex9StatesMask Mask{KMethod()};
};

TEST_F(SamplerStatesTest, AddressWithoutIndependentUVUsesTheUModeForBothAndWrapsOnlySamplers0To7) {
    Start([](D3DCAPS9& caps) { caps.TextureAddressCaps &= ~D3DPTADDRESSCAPS_INDEPENDENTUV; });
    auto* address = Add<TKex9AddressNode>();
    address->ModeUPin->SetValuesText("Clamp");
    address->ModeVPin->SetValuesText("Mirror");
    address->CycleUPin->SetValuesText("1");
    address->BorderColorPin->SetValuesText("|1,0,0,0.5|");
    address->OutPin->Update(true);
    const DWORD border = 0x80FF0000;
    EXPECT_EQ(CallsOf([&] { address->ApplySamplerStates(&Mask, 0, 3); }),
              (std::vector<std::string>{SS(3, 1, 3), SS(3, 2, 3), RS(131, 1), SS(3, 4, border)}));
    EXPECT_TRUE(Logged(cmlMessage,
                       "independent u-, v texture addressing modes are not supported by your graphics card.\n"
                       "trying to set both to your selected texture address mode U.."));
    EXPECT_EQ(CallsOf([&] { address->ApplySamplerStates(&Mask, 0, 9); }),
              (std::vector<std::string>{SS(9, 1, 3), SS(9, 2, 3), SS(9, 4, border)}));
}

TEST_F(SamplerStatesTest, FilterChecksEachFilterButMipFilterNoneAndKeepsTheCubicNumbers) {
    // Point and linear filtering only, no mip filtering at all, no LOD bias.
    Start([](D3DCAPS9& caps) {
        caps.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                                 D3DPTFILTERCAPS_MAGFLINEAR;
        caps.RasterCaps &= ~D3DPRASTERCAPS_MIPMAPLODBIAS;
    });
    auto* filter = Add<TKex9FilterNode>();
    filter->MipFilterPin->SetValuesText("None");
    filter->OutPin->Update(true);
    EXPECT_EQ(CallsOf([&] { filter->ApplySamplerStates(&Mask, 0, 0); }),
              (std::vector<std::string>{SS(0, 5, 2), SS(0, 6, 2), SS(0, 7, 0)}));
    EXPECT_TRUE(Logged(cmlMessage, "level of detail (LOD) bias adjustments are not supported by your graphics card."));
    // A mip filter the card lacks, and FlatCubic, which no card here offers.
    filter->MagFilterPin->SetValuesText("FlatCubic");
    filter->MipFilterPin->SetValuesText("Point");
    filter->OutPin->Update(true);
    EXPECT_EQ(CallsOf([&] { filter->ApplySamplerStates(&Mask, 0, 0); }), (std::vector<std::string>{SS(0, 6, 2)}));
    EXPECT_TRUE(Logged(cmlMessage, "this magnification filter is not supported by your graphics card."));
    EXPECT_TRUE(Logged(cmlMessage, "this mipmap filter is not supported by your graphics card."));
}

TEST_F(SamplerStatesTest, FilterSetsTheCubicFiltersAsNumbers4And5WhereTheCapsOfferThem) {
    Start([](D3DCAPS9& caps) { caps.TextureFilterCaps |= 0x08000000 | 0x00001000 | 0x00080000; });
    auto* filter = Add<TKex9FilterNode>();
    filter->MagFilterPin->SetValuesText("FlatCubic");
    filter->MinFilterPin->SetValuesText("GaussianBicubic");
    filter->MipFilterPin->SetValuesText("FlatCubic");
    filter->LodBiasPin->SetValuesText("0.5");
    filter->OutPin->Update(true);
    EXPECT_EQ(CallsOf([&] { filter->ApplySamplerStates(&Mask, 0, 2); }),
              (std::vector<std::string>{SS(2, 5, 4), SS(2, 6, 5), SS(2, 7, 4), SS(2, 8, Bits(0.5f))}));
}

TEST_F(SamplerStatesTest, TexCoordsServesSamplers0To7AsTheirStagesAndPassesTheStageUpstream) {
    Start([](D3DCAPS9&) {});
    auto* upstream = Add<TKex9TexCoordsNode>();
    auto* coords = Add<TKex9TexCoordsNode>();
    ASSERT_TRUE(upstream->OutPin->SetLink(coords->InPin, nullptr, true));
    coords->SourcePin->SetValuesText("|Reflection in View Space|");
    coords->VectorSizePin->SetValuesText("7");
    coords->ProjectedPin->SetValuesText("1");
    coords->OutPin->Update(true);
    EXPECT_EQ(CallsOf([&] { coords->ApplySamplerStates(&Mask, 0, 2); }),
              (std::vector<std::string>{TSS(2, 11, 2 + 3 * 65536), TSS(2, 24, 4 + 256), TSS(2, 11, 2), TSS(2, 24, 2)}));
    EXPECT_TRUE(CallsOf([&] { coords->ApplySamplerStates(&Mask, 0, 9); }).empty());
}

TEST_F(StateNodesTest, TheUnitsEnumerationsHaveTheirEntriesAndDefaults) {
    struct TKEnumCase {
        const char* Name;
        std::vector<std::string> Entries;
        const char* Default;
    };
    const std::vector<TKEnumCase> cases = {
        {"CompareFunction",
         {"Never", "Less", "Equal", "LessEqual", "Greater", "NotEqual", "GreaterEqual", "Always"},
         "Always"},
        {"DrawMode", {"Add", "Blend", "ColorAsAlphaAdd", "ColorAsAlphaBlend", "Multiply"}, "Blend"},
        {"BlendMode",
         {"Zero", "One", "SrcColor", "InvSrcColor", "SrcAlpha", "InvSrcAlpha", "DestAlpha", "InvDestAlpha",
          "DestColor", "InvDestColor", "SrcAlphaSat"},
         "SrcAlpha"},
        {"FillMode", {"Point", "WireFrame", "Solid"}, "Solid"},
        {"CullMode", {"None", "Clockwise", "Counterclockwise"}, "None"},
        {"ShadeMode", {"Flat", "Gouraud", "Phong"}, "Gouraud"},
        {"FogMode", {"None", "Exp", "Exp2", "Linear"}, "Exp"},
        {"TexAddressMode", {"Wrap", "Mirror", "Clamp", "Border", "MirrorOnce"}, "Wrap"},
        {"TexMipMapFilterMode", {"None", "Point", "Linear", "Anisotropic", "FlatCubic", "GaussianBicubic"}, "Linear"},
        {"TexFilterMode", {"Point", "Linear", "Anisotropic", "FlatCubic", "GaussianBicubic"}, "Linear"},
        {"TexCoordSource",
         {"Texture Coordinate", "Normal in View Space", "Position in View Space", "Reflection in View Space",
          "Texture Coordinate for Sphere Map"},
         "Texture Coordinate"},
        {"Spaces", {"World", "View", "Projection"}, "World"},
    };
    for (const TKEnumCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* e = static_cast<TKEnumSubType*>(AllEnums()->GetObjectByName(c.Name));
        ASSERT_NE(e, nullptr);
        std::vector<std::string> entries;
        for (std::int32_t i = 0; i < e->Count(); ++i) entries.push_back(e->GetEntryName(i));
        EXPECT_EQ(entries, c.Entries);
        EXPECT_EQ(e->DefaultName, c.Default);
        EXPECT_EQ(e->LockLevel, 2);
    }
}

TEST_F(StateNodesTest, TheStateNodesAndGroupsAreRegisteredInOrderWithTheirChainPins) {
    const std::vector<std::string> names = {
        "Clip (EX9.RenderState)",   "Fill (EX9.RenderState)",      "Blend (EX9.RenderState)",
        "Blend (EX9.RenderState Advanced)", "Fog (EX9.RenderState)", "ColorChannel (EX9.RenderState)",
        "Cull (EX9.RenderState)",   "Shade (EX9.RenderState)",     "Address (EX9.SamplerState)",
        "Filter (EX9.SamplerState)", "AlphaTest (EX9.RenderState)", "ZWriteEnable (EX9.RenderState)",
        "TexCoords (EX9.TextureState)", "Group (EX9)",             "Group (EX9 Priority)"};
    std::vector<std::string> registered;
    for (std::int32_t i = 0; i < GNodeFactory->Count(); ++i) registered.push_back(GNodeFactory->GetEntry(i)->FullName);
    auto first = std::find(registered.begin(), registered.end(), names.front());
    ASSERT_NE(first, registered.end());
    ASSERT_GE(registered.end() - first, static_cast<long>(names.size()));
    EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(names.size())), names);

    auto* fog = Add<TKex9FogNode>();
    EXPECT_EQ(fog->InPin->GetName(), "Render State In");
    EXPECT_EQ(fog->OutPin->GetNodeSubType(), GRenderStateOutSubType);
    auto* coords = Add<TKex9TexCoordsNode>();
    EXPECT_EQ(coords->OutPin->GetNodeSubType(), GTextureSamplerStateOutSubType);
    auto* filter = Add<TKex9FilterNode>();
    EXPECT_EQ(filter->InPin->GetName(), "Sampler State In");
    // A texture-state output feeds a sampler-state input; a render-state output does not.
    EXPECT_TRUE(coords->OutPin->SetLink(filter->InPin, nullptr, true));
    auto* address = Add<TKex9AddressNode>();
    EXPECT_FALSE(fog->OutPin->SetLink(address->InPin, nullptr, true));
}

}  // namespace
}  // namespace zarn::test
