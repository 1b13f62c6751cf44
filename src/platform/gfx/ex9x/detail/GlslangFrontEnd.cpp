// The glslang part of the effect compiler, apart because Debian builds glslang without
// RTTI: this file is compiled the same way and hands out plain data only.
#include "platform/gfx/ex9x/detail/GlslangFrontEnd.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>

namespace zarn::ex9::fx {

namespace {

void InitializeGlslang() {
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

const EShMessages kMessages = EShMessages(EShMsgReadHlsl | EShMsgHlslDX9Compatible | EShMsgSpvRules);

// Hands glslang's include requests to the effect's include handler.
class IncludeBridge : public glslang::TShader::Includer {
public:
    explicit IncludeBridge(ID3DXInclude* include) : FInclude(include) {}

    IncludeResult* includeLocal(const char* headerName, const char*, size_t) override {
        return Open(D3DXINC_LOCAL, headerName);
    }
    IncludeResult* includeSystem(const char* headerName, const char*, size_t) override {
        return Open(D3DXINC_SYSTEM, headerName);
    }
    void releaseInclude(IncludeResult* result) override {
        if (!result) return;
        if (FInclude && result->userData) FInclude->Close(result->userData);
        delete result;
    }

private:
    IncludeResult* Open(D3DXINCLUDE_TYPE type, const char* name) {
        if (!FInclude) return nullptr;
        const void* data = nullptr;
        UINT bytes = 0;
        if (FAILED(FInclude->Open(type, name, nullptr, &data, &bytes)) || !data) return nullptr;
        return new IncludeResult(name, static_cast<const char*>(data), bytes, const_cast<void*>(data));
    }
    ID3DXInclude* FInclude;
};

void SetupShader(glslang::TShader& shader, EShLanguage stage, const char* const* text,
                 const char* const* names) {
    shader.setStringsWithLengthsAndNames(text, nullptr, names, 1);
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientOpenGL, 100);
    shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();
    shader.setAutoMapLocations(true);
    shader.setAutoMapBindings(true);
}

}  // namespace

bool GlslangPreprocess(const std::string& Source, const std::string& Preamble, ID3DXInclude* Include,
                       std::string& Out, std::string& Log) {
    InitializeGlslang();
    const char* text = Source.c_str();
    const char* names[] = {"memory"};
    glslang::TShader shader(EShLangVertex);
    SetupShader(shader, EShLangVertex, &text, names);
    if (!Preamble.empty()) shader.setPreamble(Preamble.c_str());
    IncludeBridge includer(Include);
    const bool ok =
        shader.preprocess(GetDefaultResources(), 100, ENoProfile, false, false, kMessages, &Out, includer);
    if (!ok) Log = shader.getInfoLog();
    return ok;
}

bool GlslangToSpirv(const std::string& Hlsl, const std::string& Entry, bool Vertex,
                    std::vector<unsigned>& Spirv, std::string& Log) {
    InitializeGlslang();
    const EShLanguage stage = Vertex ? EShLangVertex : EShLangFragment;
    const char* text = Hlsl.c_str();
    const char* names[] = {"memory"};
    glslang::TShader shader(stage);
    SetupShader(shader, stage, &text, names);
    shader.setEntryPoint(Entry.c_str());
    IncludeBridge noIncludes(nullptr);
    if (!shader.parse(GetDefaultResources(), 100, false, kMessages, noIncludes)) {
        Log = shader.getInfoLog();
        return false;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(kMessages)) {
        Log = program.getInfoLog();
        return false;
    }
    glslang::SpvOptions options;
    options.validate = false;
    glslang::GlslangToSpv(*program.getIntermediate(stage), Spirv, &options);
    return true;
}

}  // namespace zarn::ex9::fx
