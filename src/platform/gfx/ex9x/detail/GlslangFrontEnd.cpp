// The glslang part of the effect compiler, apart because Debian builds glslang without
// RTTI: this file is compiled the same way and hands out plain data only.
#include "platform/gfx/ex9x/detail/GlslangFrontEnd.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <list>
#include <mutex>

#include "platform/gfx/ex9x/detail/EffectBounds.h"

namespace zarn::ex9::fx {

namespace {

void InitializeGlslang() {
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

const EShMessages kMessages = EShMessages(EShMsgReadHlsl | EShMsgHlslDX9Compatible | EShMsgSpvRules);

// Hands glslang's include requests to the effect's include handler, and holds every
// included file to the effect's bounds.
class IncludeBridge : public glslang::TShader::Includer {
public:
    IncludeBridge(ID3DXInclude* include, TKMacroBudget* budget, std::vector<std::string>* shelf,
                  std::size_t sourceBytes)
        : FInclude(include), FBudget(budget), FShelf(shelf), FBytes(sourceBytes) {}

    IncludeResult* includeLocal(const char* headerName, const char*, size_t depth) override {
        return Open(D3DXINC_LOCAL, headerName, depth);
    }
    IncludeResult* includeSystem(const char* headerName, const char*, size_t depth) override {
        // glslang asks the system folder after a refused local include: the refusal stands.
        if (!FRefusedName.empty() && FRefusedName == headerName) return Refuse(FMessages.back());
        return Open(D3DXINC_SYSTEM, headerName, depth);
    }
    void releaseInclude(IncludeResult* result) override {
        if (!result) return;
        if (!result->headerName.empty() && !FOpenNames.empty()) FOpenNames.pop_back();
        if (FInclude && result->userData) FInclude->Close(result->userData);
        delete result;
    }

private:
    // A failed include whose error text glslang reports at the #include line.
    IncludeResult* Refuse(std::string message) {
        FMessages.push_back(std::move(message));
        const std::string& kept = FMessages.back();
        return new IncludeResult("", kept.data(), kept.size(), nullptr);
    }
    IncludeResult* Open(D3DXINCLUDE_TYPE type, const char* name, size_t depth) {
        if (!FInclude) return nullptr;
        FRefusedName.clear();
        auto refuse = [&](std::string message) {
            FRefusedName = name;
            return Refuse(std::move(message));
        };
        if (depth > KMaxEffectIncludeDepth)
            return refuse("includes nest deeper than " + std::to_string(KMaxEffectIncludeDepth) + " files");
        for (const std::string& open : FOpenNames)
            if (open == name) {
                std::string cycle;
                bool inCycle = false;
                for (const std::string& n : FOpenNames)
                    if (inCycle || n == name) inCycle = true, cycle += n + " -> ";
                return refuse("an include cycle: " + cycle + name);
            }
        const void* data = nullptr;
        UINT bytes = 0;
        if (FAILED(FInclude->Open(type, name, nullptr, &data, &bytes)) || !data) return nullptr;
        std::string problem;
        const std::string text(static_cast<const char*>(data), bytes);
        FBytes += bytes;
        if (FBytes > KMaxEffectSourceBytes)
            problem = "the effect and its includes are larger than " + std::to_string(KMaxEffectSourceBytes) +
                      " bytes";
        if (problem.empty()) problem = CheckNulBytes(text, name);
        if (problem.empty()) problem = CheckSourceNesting(text, name);
        if (problem.empty() && FBudget) {
            FBudget->Add(name, text);
            Where at;
            problem = FBudget->Check(at);
            if (!problem.empty()) problem += " (" + at.File + " line " + std::to_string(at.Line) + ")";
        }
        if (!problem.empty()) {
            FInclude->Close(data);
            return refuse(problem);
        }
        FOpenNames.push_back(name);
        if (FShelf) {
            const size_t shelved = FShelf->size();
            std::string kept = ShelveLongStrings(text, *FShelf);
            if (FShelf->size() != shelved) {
                FTexts.push_back(std::move(kept));
                return new IncludeResult(name, FTexts.back().data(), FTexts.back().size(),
                                         const_cast<void*>(data));
            }
        }
        return new IncludeResult(name, static_cast<const char*>(data), bytes, const_cast<void*>(data));
    }
    ID3DXInclude* FInclude;
    TKMacroBudget* FBudget;
    std::vector<std::string>* FShelf;
    std::size_t FBytes;
    std::list<std::string> FTexts;        // included texts with their long strings shelved
    std::vector<std::string> FOpenNames;  // the includes open now, outermost first
    std::list<std::string> FMessages;     // kept until glslang is done with them
    std::string FRefusedName;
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
                       TKMacroBudget& Budget, std::vector<std::string>& Shelf, std::string& Out,
                       std::string& Log) {
    InitializeGlslang();
    const char* text = Source.c_str();
    const char* names[] = {"memory"};
    glslang::TShader shader(EShLangVertex);
    SetupShader(shader, EShLangVertex, &text, names);
    if (!Preamble.empty()) shader.setPreamble(Preamble.c_str());
    IncludeBridge includer(Include, &Budget, &Shelf, Source.size() + Preamble.size());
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
    IncludeBridge noIncludes(nullptr, nullptr, nullptr, 0);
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
