// HLSL to GLSL 330 through glslang (preprocessor and HLSL front end, DX9-compatible
// mode) and SPIRV-Cross, with what the effect runtime needs to know of the result. The
// preprocessor runs in the program (it asks the effect's include handler for files);
// the shader compiler runs in the helper process zarn-effectcompiler
// (EffectCompilerProtocol.h) within limits of its own, so that a text that makes it
// take without end (time or memory) is refused with the reason instead.
//
// Interface names of the GLSL: vertex inputs keep Direct3D's semantics through ex9's
// attribute locations; varyings are called ex9_v_<SEMANTIC> in both stages so that
// they meet by semantic; the vertex shader's POSITION output feeds gl_Position and the
// shared epilogue of ex9 runs last; the globals of each stage sit in one uniform block
// (ex9_VsGlobals, ex9_PsGlobals) with the offsets reflected here; samplers keep their
// HLSL names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/ex9x/D3DX9Effect.h"
#include "platform/gfx/ex9x/detail/EffectParser.h"
#include "utils/HelperProcess.h"

namespace zarn::ex9::fx {

// Expands #include and macros. The result keeps lines through #line directives naming
// the effect's text "memory" and included files as their #include wrote them.
bool Preprocess(const std::string& Source, const D3DXMACRO* Defines, ID3DXInclude* Include, std::string& Out,
                std::vector<std::string>& Errors);

struct UniformMember {
    std::string Name;
    uint32_t Offset = 0;
    uint32_t ArrayStride = 0;   // 0: no array
    uint32_t MatrixStride = 0;  // 0: no matrix
    bool RowMajor = false;      // SPIR-V's decoration (an HLSL column_major matrix)
    uint32_t Vectors = 1;       // SPIR-V columns (an HLSL matrix's rows)
    uint32_t Components = 1;    // per vector
    uint32_t Elements = 0;
    bool Integer = false;  // int, uint or bool (4 bytes each)
};

struct CompiledStage {
    bool Ok = false;
    std::vector<std::string> Errors;
    std::string Glsl;
    std::string BlockName;  // empty: the stage reads no globals
    uint32_t BlockSize = 0;
    std::vector<UniformMember> Members;
    std::vector<std::string> Samplers;
    bool WritesPosition = false;  // a vertex stage that writes POSITION
    // What the stage asks of the GL driver: its instructions with every call inlined.
    uint64_t Work = 0;
};

// Compiles Entry of the plain HLSL text for one stage in the effect compiler's helper;
// answers from the cache when the same (text, entry, stage) compiled before. Errors
// without a line of their own, and the helper's reasons (a limit it ran out of, no
// helper to be had), are placed at Fallback.
std::shared_ptr<const CompiledStage> CompileStage(const std::string& Hlsl, const std::string& Entry,
                                                  bool Vertex, const Where& Fallback);

// The limits of one stage's compile (EffectCompilerProtocol.h has the defaults); tests
// lower them.
TKHelperLimits EffectCompilerDefaultLimits();
void SetEffectCompilerLimits(const TKHelperLimits& Limits);

}  // namespace zarn::ex9::fx
