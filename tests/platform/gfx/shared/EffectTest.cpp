// Effects of the ex9x layer: .fx texts compiled on a device, their descriptions,
// values, passes and programs, and their error texts. Runs on the fake backend and on
// OpenGL (where the translated GLSL really compiles and links).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "../../../support/HostileEffects.h"
#include "Ex9Fixture.h"
#include "platform/gfx/ex9/Programs.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"
#include "platform/gfx/ex9x/detail/HlslCompiler.h"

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
    r.Result = D3DXCreateEffect(device, text.data(), UINT(text.size()), nullptr, include, D3DXSHADER_DEBUG,
                                nullptr, &effect, &errors);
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
        listing += std::string(p.Name) + ":" + (p.Semantic ? p.Semantic : "") + ":" +
                   std::to_string(p.Class) + ":" + std::to_string(p.Type) + ":" + std::to_string(p.Rows) +
                   "x" + std::to_string(p.Columns) + ":" + std::to_string(p.Annotations) + "\n";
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

// Error texts name the line ("memory(N)" for the effect, "name line N" for includes);
// refused includes never show any of the file they named.
TEST_P(EffectTest, ErrorsNameFileAndLine) {
    auto device = MakeDevice();
    EffectTestIncludes includes;
    includes.Files["includes/common.fxh"] =
        "float4 Tint;\nfloat4 Shade(float4 c)\n{\n    return c * Tint\n}\n";
    const std::string shell =
        "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
        "float4 PS() : COLOR { return 1; }\n"
        "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    struct Case {
        const char* Name;
        std::string Text;
        const char* Expected;
    } cases[] = {
        {"syntax", EffectTestFile("Broken.fx"), "memory(6): error"},
        {"in include", "#include \"includes/common.fxh\"\n" + shell, "includes/common.fxh line 5: error"},
        {"missing include", "#include \"nothing.fxh\"\n" + shell, "memory(1): error"},
        {"asm", "float4 x;\nPixelShader p = asm { ps_1_1 };\n" + shell,
         "memory(2): error: asm blocks are not supported"},
        {"asm in a pass", "technique A { pass P { PixelShader = asm { ps_1_1 }; } }\n",
         "memory(1): error: asm blocks are not supported"},
        {"typed texture", "texture2D T;\n" + shell,
         "memory(1): error: texture parameters use the plain 'texture' type"},
        {"unknown state", "technique A { pass P {\n Bogus = 1; } }\n",
         "memory(2): error: unknown state 'Bogus'"},
        {"bad state value", "technique A { pass P { CullMode = Sideways; } }\n",
         "memory(1): error: 'Sideways' is no value"},
        {"compile argument",
         "float4 PS2(uniform float g) : COLOR { return g; }\n"
         "technique A { pass P { PixelShader = compile ps_2_0 PS2(sin(1)); } }\n",
         "memory(2): error: compile arguments are literals or parameter names"},
        {"unknown entry", shell + "technique U { pass P { VertexShader = compile vs_2_0 Nope(); } }\n",
         "memory(4): error: 'Nope' is no function of the effect"},
        {"unknown profile", shell + "technique U { pass P { VertexShader = compile vs_9_9 VS(); } }\n",
         "memory(4): error: 'vs_9_9' is not a profile for VertexShader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EffectTestResult r = CompileEffectText(device.Get(), c.Text, &includes);
        EXPECT_EQ(r.Result, D3DXERR_INVALIDDATA);
        EXPECT_EQ(r.Effect.Get(), nullptr);
        EXPECT_NE(r.Errors.find(c.Expected), std::string::npos) << r.Errors;
    }
    EXPECT_EQ(includes.Open_, 0) << "every opened include is closed again";
}

TEST_P(EffectTest, IncludesAreAskedForAsWrittenAndMacrosApply) {
    auto device = MakeDevice();
    EffectTestIncludes includes;
    includes.Files["includes/common.fxh"] = EffectTestFile("includes/common.fxh");
    includes.Files["sys.fxh"] = "#define GAIN 2\n";
    std::string text = "#include <sys.fxh>\n" + EffectTestFile("UsesInclude.fx");
    text.replace(text.find("Shade(1)"), 8, "Shade(GAIN * SCALE)");
    const D3DXMACRO macros[] = {{"SCALE", "0.5"}, {nullptr, nullptr}};
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    ASSERT_EQ(D3DXCreateEffect(device.Get(), text.data(), UINT(text.size()), macros, &includes, 0, nullptr,
                               &effect, &errors),
              S_OK);
    ComPtr<ID3DXEffect> owned = ComPtr<ID3DXEffect>::Attach(effect);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(includes.Asked, (std::vector<std::string>{"sys.fxh", "includes/common.fxh"}));
    // Parameters of included files are the effect's.
    EXPECT_NE(effect->GetParameterByName(nullptr, "Tint"), nullptr);
}

TEST_P(EffectTest, EffectPoolsAreRefused) {
    auto device = MakeDevice();
    const std::string text = EffectTestFile("Constant.fx");
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    auto* pool = reinterpret_cast<ID3DXEffectPool*>(device.Get());  // any non-null pool is refused unread
    EXPECT_EQ(D3DXCreateEffect(device.Get(), text.data(), UINT(text.size()), nullptr, nullptr, 0, pool,
                               &effect, &errors),
              D3DXERR_INVALIDDATA);
    ASSERT_NE(errors, nullptr);
    EXPECT_NE(std::string(static_cast<const char*>(errors->GetBufferPointer())).find("effect pools"),
              std::string::npos);
    errors->Release();
}

TEST_P(EffectTest, SameTextCompilesOnceThroughTheCache) {
    auto device = MakeDevice();
    ClearEffectCompileCache();
    const EffectCompileCounters before = GetEffectCompileCounters();
    EffectTestResult first = CompileEffectText(device.Get(), EffectTestFile("Phong.fx"));
    ASSERT_EQ(first.Result, S_OK) << first.Errors;
    const EffectCompileCounters middle = GetEffectCompileCounters();
    // TPhong: VS and PS; TFlat: VS again and PSFlat, twice.
    EXPECT_EQ(middle.Compiled - before.Compiled, 3u);
    EffectTestResult second = CompileEffectText(device.Get(), EffectTestFile("Phong.fx"));
    ASSERT_EQ(second.Result, S_OK);
    const EffectCompileCounters after = GetEffectCompileCounters();
    EXPECT_EQ(after.Compiled, middle.Compiled);
    EXPECT_GE(after.FromCache - middle.FromCache, 3u);
}

// Records what an effect hands its state manager.
class EffectTestStates : public ID3DXEffectStateManager {
public:
    std::vector<std::string> Calls;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return S_OK; }
    HRESULT SetMaterial(const D3DMATERIAL9*) override { return S_OK; }
    HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return S_OK; }
    HRESULT LightEnable(DWORD, BOOL) override { return S_OK; }
    HRESULT SetRenderState(D3DRENDERSTATETYPE s, DWORD v) override {
        Calls.push_back("RS " + std::to_string(s) + "=" + std::to_string(v));
        return S_OK;
    }
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* t) override {
        Calls.push_back("T " + std::to_string(stage) + (t ? "=tex" : "=null"));
        return S_OK;
    }
    HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return S_OK; }
    HRESULT SetSamplerState(DWORD stage, D3DSAMPLERSTATETYPE s, DWORD v) override {
        Calls.push_back("SS " + std::to_string(stage) + " " + std::to_string(s) + "=" + std::to_string(v));
        return S_OK;
    }
    HRESULT SetNPatchMode(FLOAT) override { return S_OK; }
    HRESULT SetFVF(DWORD) override { return S_OK; }
    HRESULT SetVertexShader(IDirect3DVertexShader9*) override { return S_OK; }
    HRESULT SetVertexShaderConstantF(UINT, const FLOAT*, UINT) override { return S_OK; }
    HRESULT SetVertexShaderConstantI(UINT, const INT*, UINT) override { return S_OK; }
    HRESULT SetVertexShaderConstantB(UINT, const BOOL*, UINT) override { return S_OK; }
    HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return S_OK; }
    HRESULT SetPixelShaderConstantF(UINT, const FLOAT*, UINT) override { return S_OK; }
    HRESULT SetPixelShaderConstantI(UINT, const INT*, UINT) override { return S_OK; }
    HRESULT SetPixelShaderConstantB(UINT, const BOOL*, UINT) override { return S_OK; }
};

TEST_P(EffectTest, PassesSetTheirStatesAndBindTheirPrograms) {
    auto device = MakeDevice();
    EffectTestResult r = CompileEffectText(device.Get(), EffectTestFile("Phong.fx"));
    ASSERT_EQ(r.Result, S_OK) << r.Errors;
    ID3DXEffect* e = r.Effect.Get();
    EffectTestStates states;
    e->SetStateManager(&states);
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                    texture.ReleaseAndGetAddressOf(), nullptr),
              S_OK);
    e->SetTexture("Tex", texture.Get());
    // TPhong samples Tex through Samp on stage 0 with its sampler_state.
    UINT passes = 0;
    ASSERT_EQ(e->Begin(&passes, 0), S_OK);
    EXPECT_EQ(passes, 1u);
    ASSERT_EQ(e->BeginPass(0), S_OK);
    EXPECT_EQ(states.Calls, (std::vector<std::string>{"T 0=tex", "SS 0 7=2", "SS 0 6=2", "SS 0 5=2"}));
    ComPtr<IEx9Program> bound;
    Ex9GetProgram(device.Get(), bound.ReleaseAndGetAddressOf());
    ASSERT_TRUE(bound);
    EXPECT_TRUE(bound->IsLinked()) << bound->GetLinkLog();
    EXPECT_EQ(e->BeginPass(0), D3DERR_INVALIDCALL) << "one pass at a time";
    EXPECT_EQ(e->EndPass(), S_OK);
    EXPECT_EQ(e->End(), S_OK);
    Ex9GetProgram(device.Get(), bound.ReleaseAndGetAddressOf());
    EXPECT_FALSE(bound) << "End returns to the fixed-function pipeline";
    // TFlat's second pass blends.
    states.Calls.clear();
    e->SetTechnique(e->GetTechniqueByName("TFlat"));
    e->Begin(&passes, 0);
    EXPECT_EQ(passes, 2u);
    e->BeginPass(1);
    EXPECT_EQ(states.Calls, (std::vector<std::string>{"RS 27=1", "RS 19=5", "RS 20=6"}));
    e->EndPass();
    e->End();
    e->SetStateManager(nullptr);
}

// One effect drawn by two users in one pass: each one's texture, set between draws and
// committed, is the one bound (a texture set after BeginPass was once kept until the
// next BeginPass, so two nodes of one effect file drew with each other's texture).
// End gives back the texture and states the passes replaced, so nothing drawn after
// the effect samples its texture.
TEST_P(EffectTest, CommittedTexturesBindAndEndRestoresWhatThePassesChanged) {
    auto device = MakeDevice();
    EffectTestResult r = CompileEffectText(device.Get(), EffectTestFile("Phong.fx"));
    ASSERT_EQ(r.Result, S_OK) << r.Errors;
    ID3DXEffect* e = r.Effect.Get();
    ComPtr<IDirect3DTexture9> first, second, before;
    for (ComPtr<IDirect3DTexture9>* t : {&first, &second, &before})
        ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                        t->ReleaseAndGetAddressOf(), nullptr),
                  S_OK);
    auto bound = [&] {
        ComPtr<IDirect3DBaseTexture9> t;
        device->GetTexture(0, t.ReleaseAndGetAddressOf());
        return static_cast<void*>(t.Get());
    };
    device->SetTexture(0, before.Get());
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    UINT passes = 0;
    ASSERT_EQ(e->Begin(&passes, 0), S_OK);
    e->SetTexture("Tex", first.Get());
    ASSERT_EQ(e->BeginPass(0), S_OK);
    EXPECT_EQ(bound(), static_cast<void*>(first.Get()));
    e->SetTexture("Tex", second.Get());
    EXPECT_EQ(e->CommitChanges(), S_OK);
    EXPECT_EQ(bound(), static_cast<void*>(second.Get())) << "the second user's texture, committed";
    e->SetTexture("Tex", first.Get());
    EXPECT_EQ(e->CommitChanges(), S_OK);
    EXPECT_EQ(bound(), static_cast<void*>(first.Get()));
    EXPECT_EQ(e->EndPass(), S_OK);
    EXPECT_EQ(e->End(), S_OK);
    EXPECT_EQ(bound(), static_cast<void*>(before.Get())) << "End gives the stage back";
    DWORD filter = 0;
    device->GetSamplerState(0, D3DSAMP_MINFILTER, &filter);
    EXPECT_EQ(filter, DWORD(D3DTEXF_POINT)) << "and the sampler state the pass set";
    // Asked not to save state, End leaves the effect's texture bound.
    ASSERT_EQ(e->Begin(&passes, D3DXFX_DONOTSAVESTATE), S_OK);
    ASSERT_EQ(e->BeginPass(0), S_OK);
    e->EndPass();
    e->End();
    EXPECT_EQ(bound(), static_cast<void*>(first.Get()));
}

TEST_P(EffectTest, CompileArgumentsAndFixedFunctionPasses) {
    auto device = MakeDevice();
    EffectTestResult r = CompileEffectText(device.Get(), EffectTestFile("Passes.fx"));
    ASSERT_EQ(r.Result, S_OK) << r.Errors;
    ID3DXEffect* e = r.Effect.Get();
    for (UINT t = 0; t < 3; ++t) EXPECT_EQ(e->ValidateTechnique(e->GetTechnique(t)), S_OK) << t;
    UINT passes = 0;
    e->SetTechnique("Fixed");
    e->Begin(&passes, 0);
    e->BeginPass(0);
    ComPtr<IEx9Program> bound;
    Ex9GetProgram(device.Get(), bound.ReleaseAndGetAddressOf());
    EXPECT_FALSE(bound) << "a pass without shaders draws with the fixed-function pipeline";
    e->EndPass();
    e->End();
}

// The technique whose pixel shader reads a varying the vertex shader never writes
// compiles but does not link: only it is invalid.
TEST_P(EffectTest, ALinkFailureMarksOnlyItsTechniqueInvalid) {
    auto device = MakeDevice();
    EffectTestResult r = CompileEffectText(device.Get(), EffectTestFile("NoLink.fx"));
    ASSERT_EQ(r.Result, S_OK) << r.Errors;
    ID3DXEffect* e = r.Effect.Get();
    EXPECT_EQ(e->ValidateTechnique("Good"), S_OK);
    EXPECT_EQ(e->ValidateTechnique("Bad"), E_FAIL);
    D3DXHANDLE next = nullptr;
    EXPECT_EQ(e->FindNextValidTechnique(nullptr, &next), S_OK);
    EXPECT_EQ(next, e->GetTechniqueByName("Good"));
}

TEST_P(EffectTest, ValuesKeepElementOrder) {
    auto device = MakeDevice();
    EffectTestResult r = CompileEffectText(device.Get(), EffectTestFile("Phong.fx"));
    ASSERT_EQ(r.Result, S_OK) << r.Errors;
    ID3DXEffect* e = r.Effect.Get();
    D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    ASSERT_EQ(e->SetMatrix("Rot", &m), S_OK);
    float rot[9] = {};
    ASSERT_EQ(e->GetValue("Rot", rot, sizeof rot), S_OK);
    EXPECT_EQ(std::vector<float>(rot, rot + 9), (std::vector<float>{1, 2, 3, 5, 6, 7, 9, 10, 11}));
    const int32_t index = 3;
    ASSERT_EQ(e->SetValue("ViewIndex", &index, 4), S_OK);
    INT back = 0;
    EXPECT_EQ(e->GetInt("ViewIndex", &back), S_OK);
    EXPECT_EQ(back, 3);
    EXPECT_EQ(e->SetFloat("Tex", 1.0f), D3DERR_INVALIDCALL);
    EXPECT_EQ(e->SetFloat("NoSuchParameter", 1.0f), D3DERR_INVALIDCALL);
}

// Programs are counted objects of their device: recorded, bound only where they were
// made, unbound (not lost) by a reset.
TEST_P(EffectTest, ProgramsBelongToTheirDevice) {
    auto device = MakeDevice();
    auto other = MakeDevice();
    EffectTestResult r = CompileEffectText(device.Get(), EffectTestFile("Constant.fx"));
    ASSERT_EQ(r.Result, S_OK) << r.Errors;
    r.Effect->Begin(nullptr, 0);
    r.Effect->BeginPass(0);
    ComPtr<IEx9Program> program;
    ASSERT_EQ(Ex9GetProgram(device.Get(), program.ReleaseAndGetAddressOf()), D3D_OK);
    ASSERT_TRUE(program);
    r.Effect->EndPass();
    r.Effect->End();
    ComPtr<IDirect3DDevice9> owner;
    program->GetDevice(owner.ReleaseAndGetAddressOf());
    EXPECT_EQ(owner.Get(), device.Get());
    EXPECT_EQ(Ex9SetProgram(other.Get(), program.Get()), D3DERR_INVALIDCALL);
    if (!IsGl()) {
        const et::CallLog& log = et::GetCallLog(device.Get());
        EXPECT_EQ(log.Count("CreateProgram"), 1u);
        EXPECT_EQ(log.Count("SetProgram"), 2u);  // the pass's program, then none
    }
    // A bound program does not keep the device from resetting.
    ASSERT_EQ(Ex9SetProgram(device.Get(), program.Get()), D3D_OK);
    D3DPRESENT_PARAMETERS pp = WindowedParameters(64, 64);
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
    ComPtr<IEx9Program> bound;
    Ex9GetProgram(device.Get(), bound.ReleaseAndGetAddressOf());
    EXPECT_FALSE(bound) << "a reset returns to the fixed-function pipeline";
    EXPECT_TRUE(program->IsLinked());
    EXPECT_EQ(program->SetBlockData(2, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(program->SetSamplerStage("Samp", 16), D3DERR_INVALIDCALL);
}

}  // namespace

// Texts that once crashed the program (the front end recursing past the stack), ran
// without end (includes and macros) or asked for gigabytes are refused with a
// line-numbered error, quickly and without touching their expansion.
TEST_P(EffectTest, HostileTextsAreRefusedWithALineNumberedError) {
    auto device = MakeDevice();
    const std::string tail = "technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n";
    auto repeat = [](const std::string& s, size_t n) {
        std::string out;
        out.reserve(s.size() * n);
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    auto localArray = [&](const std::string& size) {
        return "float4 VS(float4 p : POSITION) : POSITION\n{\n    float a[" + size +
               "];\n    a[0] = 1;\n"
               "    return p * a[0];\n}\n" +
               tail;
    };
    auto vertexShaderReturning = [&](const std::string& expression) {
        return "float4 VS(float4 p : POSITION) : POSITION\n{\n    return p * (" + expression + ");\n}\n" +
               tail;
    };
    struct Case {
        const char* Name;
        std::string Text;
        const char* Expected;
    } cases[] = {
        {"10,000 nested parentheses", vertexShaderReturning(repeat("(", 10000) + "1" + repeat(")", 10000)),
         "memory(3): error: brackets nest deeper than 256 levels"},
        {"200,000 nested braces",
         "static float4 A = " + repeat("{", 200000) + "1" + repeat("}", 200000) + ";\n",
         "memory(1): error: brackets nest deeper than 256 levels"},
        {"parentheses made by a macro",
         "#define OPEN (\n#define CLOSE )\n" +
             vertexShaderReturning(repeat("OPEN ", 5000) + "1" + repeat(" CLOSE", 5000)),
         "memory(5): error: brackets nest deeper than 256 levels"},
        {"100,000 unary operators", vertexShaderReturning(repeat("-", 100000) + "1"),
         "memory(3): error: more than 8192 operators in one statement"},
        {"100,000 chained assignments",
         "float4 VS(float4 p : POSITION) : POSITION\n{\n    float a;\n    " + repeat("a = ", 100000) +
             "1;\n"
             "    return p * a;\n}\n" +
             tail,
         "memory(4): error: more than 8192 operators in one statement"},
        {"a huge parameter array", "float4 Big[100000000];\n" + vertexShaderReturning("1"),
         "memory(1): error: arrays hold at most 65536 elements"},
        {"a huge two-dimensional array", "float4 Big[1000][1000];\n" + vertexShaderReturning("1"),
         "memory(1): error: arrays hold at most 65536 elements"},
        {"a huge local array",
         "float4 VS(float4 p : POSITION) : POSITION\n{\n    float a[1000000000];\n    return p;\n}\n" + tail,
         "memory(3): error: arrays hold at most 65536 elements"},
        // Sizes the compiler works out from expressions (once passed the bound, which
        // read only a number right after '[').
        {"a local array sized in brackets", localArray("(16777216)"),
         "memory(3): error: arrays hold at most 65536 elements"},
        {"a local array sized by a shift", localArray("1 << 24"),
         "memory(3): error: arrays hold at most 65536 elements"},
        {"a local array sized by constants",
         "static const int N = 2048;\nstatic const int M = N * 2 + 1;\n" + localArray("(N) * M"),
         "memory(5): error: arrays hold at most 65536 elements"},
        {"a local array of two dimensions", localArray("4096][4096"),
         "memory(3): error: arrays hold at most 65536 elements"},
        {"more techniques than the bound",
         "float4 VS(float4 p : POSITION) : POSITION { return p; }\n" +
             repeat("technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n", 1100),
         "memory(1026): error: more than 1024 techniques"},
        {"more parameters than the bound",
         [&] {
             std::string text;
             for (int i = 0; i < 4100; ++i) text += "float F" + std::to_string(i) + ";\n";
             return text + vertexShaderReturning("1");
         }(),
         "memory(4097): error: more than 4096 parameters"},
        {"nine levels of ten-fold macros", EffectTestFile("hostile/MacroBomb.fx"),
         "memory(7): error: the macro 'B5' expands to more than 1000000 tokens or 16 MB"},
        {"a macro naming its argument ten times, nested", EffectTestFile("hostile/ArgumentBomb.fx"),
         "memory(1): error: the effect expands to more than 1000000 tokens or 16 MB"},
        // Each level handed its argument on twice: two to the thirty tokens once held
        // the program past 2 GB (the argument was counted only where it was written).
        {"a doubling chain thirty deep", test::EffectMacroChain(30, "+1"),
         "memory(14): error: the macro 'D13' expands to more than 1000000 tokens or 16 MB"},
        {"a long name written 20,000 times",
         "#define N " + std::string(1000, 'n') + "\n" + vertexShaderReturning(repeat("N+", 20000) + "1"),
         "memory(1): error: the effect expands to more than 1000000 tokens or 16 MB"},
        // A later, smaller definition does not hide what the first one expands to.
        {"a macro redefined smaller after its use",
         "#define TEN(x) x x x x x x x x x x\n" +
             vertexShaderReturning(repeat("TEN(", 9) + "+1" + repeat(")", 9)) +
             "#undef TEN\n#define TEN(x) x\n",
         "memory(1): error: the effect expands to more than 1000000 tokens or 16 MB"},
        // Invocations that only the expansion itself would find.
        {"arguments that come after the expansion",
         "#define LP (\n#define D0(x) x x\n#define D1(x) D0 LP x) D0 LP x)\n" +
             vertexShaderReturning("D1(+1)"),
         "memory(3): error: the function-like macro 'D0' is named without its arguments inside a macro or an "
         "argument"},
        {"a pasted name of a function-like macro",
         "#define CAT(a, b) a##b\n#define D1(x) x x\n" + vertexShaderReturning("CAT(D, 1)(+1)"),
         "memory(1): error: a macro pastes ('##') what may name a function-like macro"},
        // The preprocessor ended the text at the byte and compiled what came before.
        {"a NUL byte in a comment",
         "float4 VS(float4 p : POSITION) : POSITION { return p; }\n// note" + std::string(1, '\0') +
             " more\n" + tail,
         "memory(2): error: the effect contains a NUL byte"},
        // Once held the program for minutes (fifteen deep) or for ever (sixteen deep).
        {"calls inlined into calls, sixteen deep", test::EffectCallChain(16),
         "memory(13): error: the function 'F12' expands to more than 4096 calls"},
        // Methods the effect's parser does not read: the compiler's helper counts the
        // calls of what it compiled.
        {"calls inlined into calls through methods",
         [] {
             std::string text = "struct S {\n    float F0(float x) { return x * 0.5 + 1.0; }\n";
             for (int i = 1; i <= 12; ++i)
                 text += "    float F" + std::to_string(i) + "(float x) { return F" + std::to_string(i - 1) +
                         "(x) + F" + std::to_string(i - 1) + "(x * 0.5); }\n";
             return text +
                    "};\nfloat4 VS(float4 p : POSITION) : POSITION { S s; return p * s.F12(p.x); }\n"
                    "technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n";
         }(),
         "memory(17): error: the function 'S::F12' expands to more than 4096 calls"},
        {"calls inlined into calls through a prototype and an overload",
         "float G(float x);\nfloat G(float2 x) { return x.x; }\nfloat H(float x) { return G(x) + G(x); }\n" +
             test::EffectCallChain(11) + "float G(float x) { return F11(x); }\n",
         "memory(3): error: the function 'H' expands to more than 4096 calls"},
        // Past what one instruction of the compiled code can hold (it once failed with
        // "SPIR-V not readable").
        {"an initialized array of 65,536 elements", test::EffectInitializedArray("static const float", 65536),
         "memory(1): error: arrays with an initial value hold at most 65532 elements in each dimension"},
        {"an initialized parameter array of 65,533 elements", test::EffectInitializedArray("float", 65533),
         "memory(1): error: arrays with an initial value hold at most 65532 elements in each dimension"},
        // Structures the parser does not size: counted on the compiled code.
        {"structures nesting 2^28 numbers",
         "struct S0 { float a[16384]; };\nstruct S1 { S0 b[128]; };\nstruct S2 { S1 c[128]; };\nS2 Big;\nint "
         "I;\n" +
             vertexShaderReturning("Big.c[I].b[I].a[I]"),
         "memory(10): error: arrays and structures hold at most 65536 elements"},
        // What the GL driver inlines: 32 statements called 600 times (within the calls'
        // bound) once held the program for seconds in the driver's link.
        {"a function of 32 statements called 600 times", test::EffectInlinedStatements(32, 600),
         "error: the shader asks the driver for more than 16384 instructions once its calls are inlined"},
        {"one function of 6,000 statements", test::EffectInlinedStatements(6000, 1),
         "error: the shader asks the driver for more than 16384 instructions once its calls are inlined"},
        {"eight passes near the bound each",
         test::EffectManyPasses(test::EffectInlinedStatements(3000, 1), 8),
         "error: the effect's passes ask the driver for more than 32768 instructions together"},
        // The compiler reads the whole text for every stage: 200 passes of a 100 KB text
        // once took it half a minute.
        {"200 passes of a 100 KB text",
         test::EffectManyPasses(test::EffectInitializedArray("static const float", 30000), 200),
         "error: the effect's stages ask the shader compiler to read more than 4 MB of text together"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EffectTestResult r = CompileEffectText(device.Get(), c.Text);
        EXPECT_EQ(r.Result, D3DXERR_INVALIDDATA);
        EXPECT_EQ(r.Effect.Get(), nullptr);
        EXPECT_NE(r.Errors.find(c.Expected), std::string::npos) << r.Errors.substr(0, 500);
    }
}

// Strings longer than the preprocessor's token (about 1,024 characters) once failed
// with "End of line in string"; in the effect and in its includes they keep every
// character.
TEST_P(EffectTest, LongStringAnnotationsKeepTheirText) {
    auto device = MakeDevice();
    const std::string longText(5000, 'w'), otherText = std::string(3000, 'v') + "end";
    EffectTestIncludes includes;
    includes.Files["long.fxh"] = "float Other <string Help = \"" + otherText + "\";> = 1;\n";
    const std::string text = "#include \"long.fxh\"\nfloat Gain <string Help = \"" + longText +
                             "\";> = 1;\nstring Note = \"" + longText +
                             "x\";\n"
                             "float4 VS(float4 p : POSITION) : POSITION { return p * Gain * Other; }\n"
                             "technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n";
    EffectTestResult r = CompileEffectText(device.Get(), text, &includes);
    ASSERT_EQ(r.Result, S_OK) << r.Errors;
    ID3DXEffect* e = r.Effect.Get();
    const struct {
        const char* Parameter;
        const char* Annotation;  // nullptr: the parameter's own string
        std::string Expected;
    } cases[] = {{"Gain", "Help", longText}, {"Other", "Help", otherText}, {"Note", nullptr, longText + "x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Parameter);
        D3DXHANDLE h = e->GetParameterByName(nullptr, c.Parameter);
        if (c.Annotation) h = e->GetAnnotationByName(h, c.Annotation);
        const char* value = nullptr;
        ASSERT_EQ(e->GetString(h, &value), S_OK);
        EXPECT_EQ(std::string(value), c.Expected);
    }
}

// Nesting up to the bound still compiles: the bound is the front end's, not a
// pattern real effects meet; nor does a long initializer list count as one statement.
TEST_P(EffectTest, NestingWithinTheBoundAndLongInitializersCompile) {
    auto device = MakeDevice();
    std::string table = "static const float Table[10000] = {";
    for (int i = 0; i < 10000; ++i) table += std::string(i ? ", -" : "-") + std::to_string(i);
    table += "};\n";
    const std::string tail = "technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n";
    const std::string texts[] = {
        "float4 VS(float4 p : POSITION) : POSITION\n{\n    return p * " + std::string(250, '(') + "1" +
            std::string(250, ')') + ";\n}\n" + tail,
        table + "float4 VS(float4 p : POSITION) : POSITION { return p * Table[7]; }\n" + tail,
    };
    for (const std::string& text : texts) {
        EffectTestResult r = CompileEffectText(device.Get(), text);
        EXPECT_EQ(r.Result, S_OK) << r.Errors.substr(0, 500);
    }
}

// An include already open is a cycle, named at the #include that closes it; so are
// includes nesting deeper than the bound and an include that brings a macro bomb.
// Files included twice side by side are no cycle.
TEST_P(EffectTest, IncludeCyclesDepthAndBombsAreRefused) {
    auto device = MakeDevice();
    EffectTestIncludes includes;
    includes.Files["SelfInclude.fx"] = EffectTestFile("hostile/SelfInclude.fx");
    includes.Files["CycleA.fxh"] = EffectTestFile("hostile/CycleA.fxh");
    includes.Files["CycleB.fxh"] = EffectTestFile("hostile/CycleB.fxh");
    includes.Files["bomb.fxh"] = EffectTestFile("hostile/MacroBomb.fx");
    for (int i = 0; i < 40; ++i)
        includes.Files["deep" + std::to_string(i) + ".fxh"] =
            "#include \"deep" + std::to_string(i + 1) + ".fxh\"\n";
    includes.Files["deep40.fxh"] = "\n";
    includes.Files["nul.fxh"] = std::string("float4 A;\n\nfloat4 B;") + '\0' + "\n";
    includes.Files["leaf.fxh"] = "#ifndef LEAF\n#define LEAF\nfloat4 Leaf;\n#endif\n";
    includes.Files["left.fxh"] = "#include \"leaf.fxh\"\n";
    includes.Files["right.fxh"] = "#include \"leaf.fxh\"\n";
    const std::string shell =
        "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
        "technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n";
    struct Case {
        const char* Name;
        std::string Text;
        const char* Expected;  // nullptr: compiles
    } cases[] = {
        {"self include", EffectTestFile("hostile/SelfInclude.fx"),
         "SelfInclude.fx line 2: error: '#include' : an include cycle: SelfInclude.fx -> SelfInclude.fx"},
        {"a cycle of two", "\n#include \"CycleA.fxh\"\n" + shell,
         "CycleB.fxh line 1: error: '#include' : an include cycle: CycleA.fxh -> CycleB.fxh -> CycleA.fxh"},
        {"too deep", "#include \"deep0.fxh\"\n" + shell, "includes nest deeper than 32 files"},
        {"a bomb in an include", "#include \"bomb.fxh\"\n" + shell,
         "memory(1): error: '#include' : the macro 'B5' expands to more than 1000000 tokens or 16 MB "
         "(bomb.fxh line 7)"},
        {"a NUL byte in an include", "#include \"nul.fxh\"\n" + shell,
         "'#include' : nul.fxh line 3: error: the include contains a NUL byte"},
        {"a diamond", "#include \"left.fxh\"\n#include \"right.fxh\"\n" + shell, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EffectTestResult r = CompileEffectText(device.Get(), c.Text, &includes);
        if (!c.Expected) {
            EXPECT_EQ(r.Result, S_OK) << r.Errors;
            continue;
        }
        EXPECT_EQ(r.Result, D3DXERR_INVALIDDATA);
        EXPECT_NE(r.Errors.find(c.Expected), std::string::npos) << r.Errors.substr(0, 500);
    }
    EXPECT_EQ(includes.Open_, 0) << "every opened include is closed again";
}

// Calls inlined into calls up to the bound, and arrays up to their bounds, compile.
TEST_P(EffectTest, CallChainsAndArraysWithinTheirBoundsCompile) {
    auto device = MakeDevice();
    const struct {
        const char* Name;
        std::string Text;
    } cases[] = {
        // (4,094 calls, within the calls' bound, ask the driver for more than a stage's work.)
        {"calls inlined 1,022 times", test::EffectCallChain(9)},
        {"a macro chain within the budget", test::EffectMacroChain(11, "+1")},
        {"a local array sized by constants",
         "static const int N = 16;\nint I;\nfloat4 VS(float4 p : POSITION) : POSITION\n{\n"
         "    float a[(N + 2) * 2];\n    a[I] = 1;\n    return p * a[I];\n}\n"
         "technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n"},
        {"an initialized array of 65,532 elements",
         test::EffectInitializedArray("static const float", 65532)},
        {"an initialized parameter array of 65,532 elements", test::EffectInitializedArray("float", 65532)},
        {"a parameter array of 65,536 elements",
         "float4 Big[65536];\nint I;\nfloat4 VS(float4 p : POSITION) : POSITION { return p * Big[I]; }\n"
         "technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EffectTestResult r = CompileEffectText(device.Get(), c.Text);
        EXPECT_EQ(r.Result, S_OK) << r.Errors.substr(0, 500);
    }
}

// Statements the driver would inline past a stage's bound are counted on the text,
// before the shader compiler reads it: a shader of 50,000 statements once took the
// compiler seconds and the driver's link tens of seconds. What the text does not show
// (methods, macros) the compiler's helper counts on the compiled code.
TEST_P(EffectTest, WhatTheDriverWouldInlineIsCountedBeforeTheShaderCompilerRuns) {
    auto device = MakeDevice();
    const struct {
        const char* Name;
        std::string Text;
        int Line;
    } cases[] = {
        {"one function of 50,000 statements", test::EffectInlinedStatements(50000, 1), 50012},
        {"32 statements called 4,030 times", test::EffectInlinedStatements(32, 4030), 4073},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const EffectCompileCounters before = GetEffectCompileCounters();
        EffectTestResult r = CompileEffectText(device.Get(), c.Text);
        EXPECT_EQ(r.Result, D3DXERR_INVALIDDATA);
        EXPECT_EQ(r.Errors,
                  "memory(" + std::to_string(c.Line) +
                      "): error: the shader asks the driver for more than 16384 instructions once its "
                      "calls are inlined\n");
        EXPECT_EQ(GetEffectCompileCounters().Compiled, before.Compiled);
    }
}

// The shader compiler runs in a helper process within limits: a stage that takes more
// than its processor time there is refused with the reason (the helper ends it, not the
// clock), and the stages after it compile.
TEST_P(EffectTest, TheShaderCompilerIsStoppedAtItsLimits) {
    // Sixteen tables of 65,532 numbers: seconds of the compiler's time.
    std::string heavy, sum = "0";
    for (int t = 0; t < 16; ++t) {
        heavy += "static const float T" + std::to_string(t) + "[65532] = {";
        for (int i = 0; i < 65532; ++i) heavy += (i ? "," : "") + std::to_string(i % 10);
        heavy += "};\n";
        sum += " + T" + std::to_string(t) + "[I]";
    }
    heavy += "int I;\nfloat4 VS(float4 p : POSITION) : POSITION { return p * (" + sum + "); }\n";
    TKHelperLimits limits = fx::EffectCompilerDefaultLimits();
    limits.CpuSeconds = 1;
    fx::SetEffectCompilerLimits(limits);
    auto stopped = fx::CompileStage(heavy, "VS", true, fx::Where{"memory", 7});
    fx::SetEffectCompilerLimits(fx::EffectCompilerDefaultLimits());
    EXPECT_FALSE(stopped->Ok);
    ASSERT_EQ(stopped->Errors.size(), 1u);
    EXPECT_EQ(stopped->Errors[0],
              "memory(7): error: the effect compiler took more than its 1 s of processor time");
    auto light = fx::CompileStage("float4 VS(float4 p : POSITION) : POSITION { return p * 3; }\n", "VS", true,
                                  fx::Where{"memory", 1});
    EXPECT_TRUE(light->Ok) << (light->Errors.empty() ? "" : light->Errors[0]);
}

INSTANTIATE_TEST_SUITE_P(Backends, EffectTest, ::testing::ValuesIn(TestedBackends()), BackendName);

}  // namespace zarn::ex9
