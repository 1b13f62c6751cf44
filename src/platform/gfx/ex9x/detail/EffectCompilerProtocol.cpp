#include "platform/gfx/ex9x/detail/EffectCompilerProtocol.h"

#include "platform/gfx/ex9x/detail/EffectBounds.h"

namespace zarn::ex9::fx {

namespace {

// Bounds of an answer's lists (far above what a stage within the parser's bounds has).
constexpr std::uint32_t KMostErrors = 100000;
constexpr std::uint32_t KMostMembers = 1u << 20;
constexpr std::uint32_t KMostSamplers = 1u << 16;
constexpr std::uint32_t KMostBlockBytes = 256u << 20;

constexpr const char* KMalformed = "the effect compiler answered something unreadable";

}  // namespace

bool WriteStageRequest(const TKStageRequest& Request, TKHelperMessage& Out) {
    TKHelperWriter w;
    w.U32(Request.Vertex ? 1 : 0).Str(Request.Entry).Str(Request.Fallback.File).I32(Request.Fallback.Line);
    Out = TKHelperMessage();
    if (!PutHelperText(w, Out.Fd, Request.Hlsl)) return false;
    Out.Text = std::move(w.Text);
    return true;
}

bool ReadStageRequest(const TKHelperMessage& In, TKStageRequest& Out) {
    TKHelperReader r(In.Text);
    const std::uint32_t vertex = r.U32();
    Out.Entry = r.Str();
    Out.Fallback.File = r.Str();
    Out.Fallback.Line = r.I32();
    Out.Vertex = vertex == 1;
    // The program's own bound on what it sends, with room for the entry wrappers.
    return vertex <= 1 && TakeHelperText(r, In.Fd, 2 * KMaxEffectPreprocessedBytes, Out.Hlsl) && r.AtEnd();
}

bool WriteStageAnswer(const CompiledStage& S, TKHelperMessage& Out) {
    TKHelperWriter stage;
    stage.U32(S.Ok ? 1 : 0).U32(std::uint32_t(S.Errors.size()));
    for (const std::string& e : S.Errors) stage.Str(e);
    stage.Str(S.Glsl).U32(S.WritesPosition ? 1 : 0).Str(S.BlockName).U32(S.BlockSize);
    stage.U32(std::uint32_t(S.Members.size()));
    for (const UniformMember& m : S.Members)
        stage.Str(m.Name)
            .U32(m.Offset)
            .U32(m.ArrayStride)
            .U32(m.MatrixStride)
            .U32(m.RowMajor ? 1 : 0)
            .U32(m.Vectors)
            .U32(m.Components)
            .U32(m.Elements)
            .U32(m.Integer ? 1 : 0);
    stage.U32(std::uint32_t(S.Samplers.size()));
    for (const std::string& s : S.Samplers) stage.Str(s);
    stage.U64(S.Work);
    TKHelperWriter w;
    w.U32(1);
    Out = TKHelperMessage();
    if (!PutHelperText(w, Out.Fd, stage.Text)) return false;
    Out.Text = std::move(w.Text);
    return true;
}

bool ReadStageAnswer(const TKHelperMessage& In, CompiledStage& S, std::string& Why) {
    S = CompiledStage();
    TKHelperReader r(In.Text);
    const std::uint32_t answered = r.U32();
    if (answered == 0) {
        Why = r.Str();
        if (!r.AtEnd() || Why.empty()) Why = KMalformed;
        return false;
    }
    std::string text;
    if (answered != 1 || !TakeHelperText(r, In.Fd, KEffectCompilerMostAnswerBytes, text) || !r.AtEnd()) {
        Why = KMalformed;
        return false;
    }
    TKHelperReader stage(text);
    auto flag = [&](bool& Out) {
        const std::uint32_t v = stage.U32();
        Out = v == 1;
        return v <= 1;
    };
    bool sound = flag(S.Ok);
    const std::uint32_t errors = stage.U32();
    sound = sound && stage.Ok() && errors <= KMostErrors;
    for (std::uint32_t i = 0; sound && i < errors && stage.Ok(); ++i) S.Errors.push_back(stage.Str());
    S.Glsl = stage.Str();
    sound = flag(S.WritesPosition) && sound;
    S.BlockName = stage.Str();
    S.BlockSize = stage.U32();
    sound = sound && S.BlockSize <= KMostBlockBytes;
    const std::uint32_t members = stage.U32();
    sound = sound && stage.Ok() && members <= KMostMembers;
    for (std::uint32_t i = 0; sound && i < members && stage.Ok(); ++i) {
        UniformMember m;
        m.Name = stage.Str();
        m.Offset = stage.U32();
        m.ArrayStride = stage.U32();
        m.MatrixStride = stage.U32();
        sound = flag(m.RowMajor);
        m.Vectors = stage.U32();
        m.Components = stage.U32();
        m.Elements = stage.U32();
        sound = flag(m.Integer) && sound;
        // What the effect runtime indexes with: vectors and components of a matrix at
        // most 4 x 4, every element within the block.
        sound = sound && m.Vectors >= 1 && m.Vectors <= 4 && m.Components >= 1 && m.Components <= 4 &&
                m.MatrixStride <= 64 && m.Elements <= KMaxEffectArrayElements &&
                std::uint64_t(m.Offset) + std::uint64_t(m.Elements) * m.ArrayStride <= S.BlockSize;
        S.Members.push_back(std::move(m));
    }
    const std::uint32_t samplers = stage.U32();
    sound = sound && stage.Ok() && samplers <= KMostSamplers;
    for (std::uint32_t i = 0; sound && i < samplers && stage.Ok(); ++i) S.Samplers.push_back(stage.Str());
    S.Work = stage.U64();
    sound = sound && S.Work <= KMaxEffectStageWork;
    // A stage that compiled has GLSL; one that did not has a reason.
    sound = sound && stage.AtEnd() && (S.Ok ? !S.Glsl.empty() : !S.Errors.empty());
    if (!sound) {
        S = CompiledStage();
        Why = KMalformed;
        return false;
    }
    return true;
}

}  // namespace zarn::ex9::fx
