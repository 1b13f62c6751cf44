// What the program and the effect compiler helper (zarn-effectcompiler, beside the
// executable) exchange for one shader stage. The program preprocesses and parses an
// effect itself (includes are its files, and both are bounded, EffectBounds.h); the
// shader compiler (StageCompiler.h), whose time and memory grow with what a text asks
// of it beyond any bound a parser can see (calls inlined into calls), runs in the
// helper with a memory and processor-time limit of its own.
//
// A session compiles one stage:
//   request: U32 vertex (0 or 1), Str entry, Str fallback file, I32 fallback line,
//            and the plain HLSL (PutHelperText: a sealed memfd when it is long).
//   answer:  U32 1 and the compiled stage (PutHelperText) in WriteCompiledStage's
//            layout; or U32 0, Str the reason the request was refused.
// The program reads every field with bounds: an answer is never trusted to be what it
// says.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gfx/ex9x/detail/HlslCompiler.h"
#include "utils/HelperProcess.h"

namespace zarn::ex9::fx {

inline constexpr const char* KEffectCompilerName = "zarn-effectcompiler";
// What compiling one stage may cost: the largest effect within the parser's bounds
// compiles in a fraction of these.
inline constexpr std::uint64_t KEffectCompilerMemoryBytes = std::uint64_t(1) << 30;
inline constexpr std::uint32_t KEffectCompilerCpuSeconds = 10;
inline constexpr std::uint32_t KEffectCompilerCallSeconds = 30;
// The most an answer's stage may take (its GLSL and reflection).
inline constexpr std::size_t KEffectCompilerMostAnswerBytes = std::size_t(256) << 20;

struct TKStageRequest {
    std::string Hlsl;
    std::string Entry;
    bool Vertex = true;
    Where Fallback;
};

// False when the text could not be put in the message (no memfd to be had).
bool WriteStageRequest(const TKStageRequest& Request, TKHelperMessage& Out);
bool ReadStageRequest(const TKHelperMessage& In, TKStageRequest& Out);

bool WriteStageAnswer(const CompiledStage& Stage, TKHelperMessage& Out);
// False with Why for a refusal (the helper's reason) or a malformed answer.
bool ReadStageAnswer(const TKHelperMessage& In, CompiledStage& Stage, std::string& Why);

}  // namespace zarn::ex9::fx
