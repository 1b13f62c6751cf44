// Compiling an effect on Mesa's software renderer: Phong.fx's lighting technique cold
// (parse, rewrite, glslang, SPIRV-Cross, GL link) next to the plain baseline of glslang,
// SPIRV-Cross and the GL link run on the same two entry points of the same HLSL, and
// again with its stages answered by the compile cache (what compile-as-you-type pays).
#include <benchmark/benchmark.h>
#include <spirv_cross_c.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9/Programs.h"
#include "platform/gfx/ex9/Testing.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"
#include "platform/gfx/ex9x/detail/GlslangFrontEnd.h"

namespace zarn::ex9 {
namespace {

// Phong.fx with only its lighting technique: one vertex and one pixel shader.
std::string PhongOneTechnique() {
    std::ifstream in(std::string(ZARN_BENCH_DATA) + "/effects/Phong.fx", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    return text.substr(0, text.find("technique TFlat"));
}

// The same functions as plain HLSL, for the baseline.
const char* const kPlainPhong = R"(
float4x4 tW; float4x4 tWVP; float4x4 tWIT; float3 CamPos; int ViewIndex;
float3 LightDir; float4 Diffuse; float Power; sampler Samp;
struct vs2ps { float4 Pos : SV_POSITION; float2 TexCd : TEXCOORD0; float3 NormW : TEXCOORD1; float3 ViewW : TEXCOORD2; };
vs2ps VS(float4 Pos : POSITION, float3 Norm : NORMAL, float2 TexCd : TEXCOORD0)
{
    vs2ps Out;
    Out.Pos = mul(Pos, tWVP);
    Out.TexCd = TexCd;
    Out.NormW = normalize(mul(Norm, (float3x3)tWIT));
    Out.ViewW = CamPos - mul(Pos, tW).xyz;
    return Out;
}
float4 PS(vs2ps In) : COLOR
{
    float3 L = normalize(-LightDir);
    float3 N = normalize(In.NormW);
    float3 H = normalize(L + normalize(In.ViewW));
    float d = saturate(dot(N, L));
    float s = pow(saturate(dot(N, H)), Power);
    return tex2D(Samp, In.TexCd) * Diffuse * d + s + ViewIndex * 0;
}
)";

ComPtr<IDirect3DDevice9> EffectBenchDevice(ComPtr<IDirect3D9>& root) {
    unsetenv("DISPLAY");
    root = ComPtr<IDirect3D9>::Attach(testing::CreateDirect3D(Backend::Gl));
    if (!root) return {};
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = 1;
    ComPtr<IDirect3DDevice9> device;
    root->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                       device.ReleaseAndGetAddressOf());
    return device;
}

std::string PlainGlsl(const std::vector<unsigned>& spirv) {
    spvc_context context = nullptr;
    spvc_context_create(&context);
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    spvc_compiler_options options = nullptr;
    spvc_context_parse_spirv(context, spirv.data(), spirv.size(), &ir);
    spvc_context_create_compiler(context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler);
    spvc_compiler_create_compiler_options(compiler, &options);
    spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 330);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
    spvc_compiler_install_compiler_options(compiler, options);
    const char* glsl = nullptr;
    spvc_compiler_compile(compiler, &glsl);
    std::string result = glsl ? glsl : "";
    spvc_context_destroy(context);
    return result;
}

void BM_EffectPlainBaseline(benchmark::State& state) {
    ComPtr<IDirect3D9> root;
    ComPtr<IDirect3DDevice9> device = EffectBenchDevice(root);
    if (!device) return state.SkipWithError("no OpenGL device");
    for (auto _ : state) {
        std::vector<unsigned> vs, ps;
        std::string log;
        fx::GlslangToSpirv(kPlainPhong, "VS", true, vs, log);
        fx::GlslangToSpirv(kPlainPhong, "PS", false, ps, log);
        const std::string vsGlsl = PlainGlsl(vs), psGlsl = PlainGlsl(ps);
        EX9_PROGRAM_DESC desc{vsGlsl.c_str(), psGlsl.c_str(), "", ""};
        IEx9Program* program = nullptr;
        Ex9CreateProgram(device.Get(), &desc, &program);
        if (!program || !program->IsLinked()) state.SkipWithError("the baseline did not link");
        if (program) program->Release();
    }
}
BENCHMARK(BM_EffectPlainBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void CompilePhong(benchmark::State& state, bool cold) {
    ComPtr<IDirect3D9> root;
    ComPtr<IDirect3DDevice9> device = EffectBenchDevice(root);
    if (!device) return state.SkipWithError("no OpenGL device");
    const std::string text = PhongOneTechnique();
    ClearEffectCompileCache();
    // Typing keeps the last effect drawing while the next one compiles; a cold compile
    // starts from nothing.
    ComPtr<ID3DXEffect> previous;
    for (auto _ : state) {
        if (cold) ClearEffectCompileCache();
        ID3DXEffect* effect = nullptr;
        if (FAILED(D3DXCreateEffect(device.Get(), text.data(), UINT(text.size()), nullptr, nullptr, 0,
                                    nullptr, &effect, nullptr)))
            state.SkipWithError("Phong.fx did not compile");
        previous = ComPtr<ID3DXEffect>::Attach(cold ? nullptr : effect);
        if (cold && effect) effect->Release();
    }
}

void BM_EffectPhongCold(benchmark::State& state) { CompilePhong(state, true); }
BENCHMARK(BM_EffectPhongCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EffectPhongFromCache(benchmark::State& state) { CompilePhong(state, false); }
BENCHMARK(BM_EffectPhongFromCache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zarn::ex9
