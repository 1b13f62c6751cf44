#include "platform/gfx/ex9x/detail/HlslCompiler.h"

#include <map>
#include <mutex>

#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9x/detail/EffectBounds.h"
#include "platform/gfx/ex9x/detail/EffectCompilerProtocol.h"
#include "platform/gfx/ex9x/detail/GlslangFrontEnd.h"
#include "platform/gfx/ex9x/detail/StageCompiler.h"
#include "utils/HelperAbandon.h"

namespace zarn::ex9 {

namespace {

std::mutex GCacheLock;
std::map<std::string, std::shared_ptr<const fx::CompiledStage>> GCache;
EffectCompileCounters GCounters;
constexpr size_t kCacheLimit = 512;
TKHelperLimits GLimits = fx::EffectCompilerDefaultLimits();  // under GCacheLock

TKHelperService& CompilerService() {
    static TKHelperService service(fx::KEffectCompilerName, "the effect compiler", true);
    return service;
}

// Compiles one stage in a worker of the effect compiler. Every failure of the worker
// (a limit it ran out of, a crash) is the stage's error with the reason; Lasting is
// false when the failure was not the text's own (no worker to be had, a worker that
// took too long on the clock or answered nothing readable), so that it is not kept
// in the cache. A failure in a worker that compiled earlier stages is tried again in
// a fresh one first: it may be theirs.
std::shared_ptr<fx::CompiledStage> CompileInHelper(const fx::TKStageRequest& Request, bool& Lasting) {
    auto result = std::make_shared<fx::CompiledStage>();
    TKHelperLimits limits;
    {
        std::lock_guard lock(GCacheLock);
        limits = GLimits;
    }
    std::string why;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<TKHelperSession> session = CompilerService().Open(limits, why, attempt > 0);
        if (!session) break;
        TKHelperMessage request, reply;
        if (!fx::WriteStageRequest(Request, request)) {
            why = "the effect is too large to pass to the effect compiler";
            break;
        }
        if (!session->Call(request, reply, why)) {
            if (session->Reused() && attempt == 0) continue;
            Lasting = !session->TimedOut() && session->EndStatus() != -1;
            result->Errors.push_back(fx::ErrorLine(Request.Fallback, why));
            return result;
        }
        if (!fx::ReadStageAnswer(reply, *result, why)) break;
        CompilerService().Release(std::move(session));
        return result;
    }
    Lasting = false;
    *result = fx::CompiledStage();
    result->Errors.push_back(fx::ErrorLine(Request.Fallback, why));
    return result;
}

// A vertex stage's GLSL with ex9's epilogue: the translated main becomes ex9_main,
// called by a main that feeds gl_Position and ends with the epilogue. False when the
// text has no main to rename.
bool FinishVertexStage(fx::CompiledStage& Stage) {
    const std::string entry = "void main()\n{";
    const size_t at = Stage.Glsl.find(entry);
    if (at == std::string::npos) return false;
    Stage.Glsl.replace(at, entry.size(), "void ex9_main()\n{");
    Stage.Glsl += kVertexEpilogueGlsl;
    Stage.Glsl += "void main()\n{\n    ex9_main();\n";
    if (Stage.WritesPosition) Stage.Glsl += "    gl_Position = ex9_v_POSITION0;\n";
    Stage.Glsl += "    ex9_Epilogue();\n}\n";
    return true;
}

}  // namespace

EffectCompileCounters GetEffectCompileCounters() {
    std::lock_guard lock(GCacheLock);
    return GCounters;
}

void ClearEffectCompileCache() {
    std::lock_guard lock(GCacheLock);
    GCache.clear();
}

namespace fx {

bool Preprocess(const std::string& Source, const D3DXMACRO* Defines, ID3DXInclude* Include, std::string& Out,
                std::vector<std::string>& Errors) {
    std::string preamble;
    for (const D3DXMACRO* d = Defines; d && d->Name; ++d)
        preamble += std::string("#define ") + d->Name + " " + (d->Definition ? d->Definition : "") + "\n";
    const Where start{"memory", 1};
    {
        std::lock_guard lock(GCacheLock);
        ++GCounters.Preprocessed;
    }
    if (Source.size() + preamble.size() > KMaxEffectSourceBytes) {
        Errors.push_back(ErrorLine(
            start, "the effect is larger than " + std::to_string(KMaxEffectSourceBytes) + " bytes"));
        return false;
    }
    for (const std::string& problem : {CheckNulBytes(Source, "memory"), CheckSourceNesting(Source, "memory")})
        if (!problem.empty()) {
            Errors.push_back(problem);
            return false;
        }
    struct Job {
        const std::string& Source;
        const std::string& Preamble;
        ID3DXInclude* Include;
        std::string& Out;
        std::string Log, Refused;
        Where RefusedAt;
        bool Ok = false;
    } job{Source, preamble, Include, Out, "", "", start, false};
    // The budget's walk and glslang's recursion both run on the deep stack.
    const bool ran = RunOnDeepStack(
        [](void* argument) {
            auto& j = *static_cast<Job*>(argument);
            TKMacroBudget budget;
            budget.Add("memory", j.Preamble);
            budget.Add("memory", j.Source);
            j.Refused = budget.Check(j.RefusedAt);
            if (!j.Refused.empty()) return;
            std::vector<std::string> shelf;
            const std::string source = ShelveLongStrings(j.Source, shelf);
            j.Ok = GlslangPreprocess(source, j.Preamble, j.Include, budget, shelf, j.Out, j.Log);
            if (j.Ok) RestoreLongStrings(j.Out, shelf);
        },
        &job);
    if (!ran) {
        Errors.push_back(ErrorLine(start, "no thread for the compiler"));
        return false;
    }
    if (!job.Refused.empty()) {
        Errors.push_back(ErrorLine(job.RefusedAt, job.Refused));
        return false;
    }
    if (!job.Ok) {
        CollectErrors(job.Log.c_str(), start, Errors);
        return false;
    }
    if (Out.size() > KMaxEffectPreprocessedBytes) {
        Out.clear();
        Errors.push_back(ErrorLine(start, "the preprocessed effect is larger than " +
                                              std::to_string(KMaxEffectPreprocessedBytes) + " bytes"));
        return false;
    }
    return true;
}

std::shared_ptr<const CompiledStage> CompileStage(const std::string& Hlsl, const std::string& Entry,
                                                  bool Vertex, const Where& Fallback) {
    std::string key;
    key.reserve(Hlsl.size() + Entry.size() + 3);
    key.append(Vertex ? "v" : "p").append(Entry).push_back('\0');
    key += Hlsl;
    {
        std::lock_guard lock(GCacheLock);
        auto it = GCache.find(key);
        if (it != GCache.end()) {
            ++GCounters.FromCache;
            return it->second;
        }
        ++GCounters.Compiled;
    }
    bool lasting = true;
    std::shared_ptr<CompiledStage> result = CompileInHelper({Hlsl, Entry, Vertex, Fallback}, lasting);
    if (result->Ok && Vertex && !FinishVertexStage(*result)) {
        result->Ok = false;
        result->Errors.push_back(ErrorLine(Fallback, "the translated vertex shader has no entry"));
    }
    // A compile called off (its worker killed) says nothing of the text.
    if (!lasting || ThreadWorkAbandoned()) return result;
    std::lock_guard lock(GCacheLock);
    if (GCache.size() >= kCacheLimit) GCache.clear();
    GCache.emplace(std::move(key), result);
    return result;
}

TKHelperLimits EffectCompilerDefaultLimits() {
    TKHelperLimits limits;
    limits.MemoryBytes = KEffectCompilerMemoryBytes;
    limits.CpuSeconds = KEffectCompilerCpuSeconds;
    limits.CallSeconds = KEffectCompilerCallSeconds;
    return limits;
}

void SetEffectCompilerLimits(const TKHelperLimits& Limits) {
    std::lock_guard lock(GCacheLock);
    GLimits = Limits;
}

}  // namespace fx
}  // namespace zarn::ex9
