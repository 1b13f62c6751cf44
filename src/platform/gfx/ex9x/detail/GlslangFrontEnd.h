// glslang's preprocessor and HLSL front end (DX9-compatible mode), behind plain types.
#pragma once

#include <string>
#include <vector>

#include "platform/gfx/ex9x/D3DX9Effect.h"

namespace zarn::ex9::fx {

class TKMacroBudget;

// Expands includes (through Include) and macros; Log holds glslang's messages on failure.
// Every included file joins Budget (which already holds the source) and is refused, as
// the #include's error, when it is already open (a cycle), nests too deep, makes the
// sources too large, nests brackets too deep or makes the macros expand too far; its
// long strings join Shelf (see ShelveLongStrings).
bool GlslangPreprocess(const std::string& Source, const std::string& Preamble, ID3DXInclude* Include,
                       TKMacroBudget& Budget, std::vector<std::string>& Shelf, std::string& Out,
                       std::string& Log);
// Compiles Entry of the text for one stage to SPIR-V.
bool GlslangToSpirv(const std::string& Hlsl, const std::string& Entry, bool Vertex,
                    std::vector<unsigned>& Spirv, std::string& Log);

}  // namespace zarn::ex9::fx
