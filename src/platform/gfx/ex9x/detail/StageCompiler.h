// The shader compiler of one effect stage, as the effect compiler's helper process
// runs it (the program asks it through fx::CompileStage, HlslCompiler.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/ex9x/detail/HlslCompiler.h"

namespace zarn::ex9::fx {

// Compiles Entry of the plain HLSL text for one stage on a deep stack of its own. The
// GLSL of a vertex stage is left without ex9's epilogue (FinishVertexStage adds it).
std::shared_ptr<CompiledStage> CompileStageHere(const std::string& Hlsl, const std::string& Entry, bool Vertex,
                                                const Where& Fallback);

// glslang's log ("ERROR: file:line: text") as error lines, each placed at its own
// line or at Fallback; one general error when the log names none.
void CollectErrors(const char* Log, const Where& Fallback, std::vector<std::string>& Errors);

}  // namespace zarn::ex9::fx
