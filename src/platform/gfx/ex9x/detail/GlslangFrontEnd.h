// glslang's preprocessor and HLSL front end (DX9-compatible mode), behind plain types.
#pragma once

#include <string>
#include <vector>

#include "platform/gfx/ex9x/D3DX9Effect.h"

namespace zarn::ex9::fx {

// Expands includes (through Include) and macros; Log holds glslang's messages on failure.
bool GlslangPreprocess(const std::string& Source, const std::string& Preamble, ID3DXInclude* Include,
                       std::string& Out, std::string& Log);
// Compiles Entry of the text for one stage to SPIR-V.
bool GlslangToSpirv(const std::string& Hlsl, const std::string& Entry, bool Vertex,
                    std::vector<unsigned>& Spirv, std::string& Log);

}  // namespace zarn::ex9::fx
