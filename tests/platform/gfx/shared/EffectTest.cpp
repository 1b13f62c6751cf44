// Effects of the ex9x layer: .fx texts compiled on a device, their descriptions,
// values, passes and programs, and their error texts. Runs on the fake backend and on
// OpenGL (where the translated GLSL really compiles and links).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/gfx/ex9/Programs.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"
#include "Ex9Fixture.h"

namespace zarn::ex9 {
namespace {

std::string EffectTestFile(const std::string& name) {
    std::ifstream in(std::string(ZARN_TEST_DATA) + "/effects/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Includes from a table of texts, recording what was asked.
class EffectTestIncludes : public ID3DXInclude {
public:
    std::map<std::string, std::string> Files;
    std::vector<std::string> Asked;
    int Open_ = 0;
    HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, UINT* bytes) override {
        Asked.push_back(name);
        auto it = Files.find(name);
        if (it == Files.end()) return E_FAIL;
        *data = it->second.data();
        *bytes = UINT(it->second.size());
        ++Open_;
        return S_OK;
    }
    HRESULT Close(const void*) override {
        --Open_;
        return S_OK;
    }
};

struct EffectTestResult {
    ComPtr<ID3DXEffect> Effect;
    std::string Errors;
    HRESULT Result = S_OK;
};

EffectTestResult CompileEffectText(IDirect3DDevice9* device, const std::string& text,
                                   ID3DXInclude* include = nullptr) {
    EffectTestResult r;
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    r.Result = D3DXCreateEffect(device, text.data(), UINT(text.size()), nullptr, include, D3DXSHADER_DEBUG, nullptr,
                                &effect, &errors);
    r.Effect = ComPtr<ID3DXEffect>::Attach(effect);
    if (errors) {
        r.Errors = static_cast<const char*>(errors->GetBufferPointer());
        errors->Release();
    }
    return r;
}

class EffectTest : public Ex9Test {};

TEST_P(EffectTest, PhongDescribesItsParametersTechniquesAndValues) {
    auto device = MakeDevice();
    EffectTestResult r = CompileEffectText(device.Get(), EffectTestFile("Phong.fx"));
    ASSERT_EQ(r.Result, S_OK) << r.Errors;
    ID3DXEffect* e = r.Effect.Get();
    D3DXEFFECT_DESC desc{};
    ASSERT_EQ(e->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.Techniques, 2u);
    std::string listing;
    for (UINT i = 0; i < desc.Parameters; ++i) {
        D3DXPARAMETER_DESC p{};
        ASSERT_EQ(e->GetParameterDesc(e->GetParameter(nullptr, i), &p), S_OK);
        listing += std::string(p.Name) + ":" + (p.Semantic ? p.Semantic : "") + ":" + std::to_string(p.Class) + ":" +
                   std::to_string(p.Type) + ":" + std::to_string(p.Rows) + "x" + std::to_string(p.Columns) + ":" +
                   std::to_string(p.Annotations) + "\n";
    }
    EXPECT_EQ(listing,
              "tW:WORLD:3:3:4x4:0\n"
              "tWVP:worldViewProjection:3:3:4x4:0\n"
              "tWIT:WORLDINVERSETRANSPOSE:3:3:4x4:0\n"
              "CamPos:CAMERAPOSITION:1:3:1x3:0\n"
              "ViewIndex:VIEWPORTINDEX:0:2:1x1:0\n"
              "LightDir::1:3:1x3:1\n"
              "Diffuse:COLOR:1:3:1x4:1\n"
              "Power::0:3:1x1:3\n"
              "Rot::2:3:3x3:0\n"
              "Tex::4:5:0x0:1\n"
              "Samp::4:10:0x0:0\n");
    // Annotations and initial values.
    D3DXHANDLE power = e->GetParameterByName(nullptr, "Power");
    float value = 0;
    EXPECT_EQ(e->GetFloat(power, &value), S_OK);
    EXPECT_EQ(value, 25.0f);
    D3DXHANDLE uiMax = e->GetAnnotationByName(power, "uimax");
    ASSERT_NE(uiMax, nullptr);
    EXPECT_EQ(e->GetFloat(uiMax, &value), S_OK);
    EXPECT_EQ(value, 64.0f);
    const char* uiName = nullptr;
    EXPECT_EQ(e->GetString(e->GetAnnotation(power, 0), &uiName), S_OK);
    EXPECT_STREQ(uiName, "Power");
    D3DXVECTOR4 diffuse{};
    EXPECT_EQ(e->GetVector("Diffuse", &diffuse), S_OK);  // a name works as a handle
    EXPECT_FLOAT_EQ(diffuse.y, 0.4f);
    // Techniques, passes, validation.
    D3DXTECHNIQUE_DESC t{};
    ASSERT_EQ(e->GetTechniqueDesc(e->GetTechnique(1), &t), S_OK);
    EXPECT_STREQ(t.Name, "TFlat");
    EXPECT_EQ(t.Passes, 2u);
    EXPECT_EQ(e->ValidateTechnique(e->GetTechnique(0)), S_OK);
    EXPECT_EQ(e->ValidateTechnique(e->GetTechnique(1)), S_OK);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Backends, EffectTest, ::testing::ValuesIn(TestedBackends()), BackendName);

}  // namespace zarn::ex9
