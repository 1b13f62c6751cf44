// The state names an effect pass or sampler_state may assign, and the named values
// each accepts (D3DX's enumerations, matched without regard to case).
#pragma once

#include <string>

#include "platform/gfx/ex9/D3D9Types.h"

namespace zarn::ex9::fx {

enum class StateKind {
    Render,   // SetRenderState(Id)
    Sampler,  // SetSamplerState(index, Id)
    Stage,    // SetTextureStageState(index, Id)
    VertexShader,
    PixelShader,
    Texture,        // Texture[index] = <texture parameter>
    SamplerObject,  // Sampler[index] = <sampler parameter>
};

// Which named values a state takes.
enum class ValueSet {
    Number,
    Bool,
    ZBuffer,
    Fill,
    Shade,
    Cull,
    Compare,
    Blend,
    BlendOp,
    StencilOp,
    Fog,
    Filter,
    Address,
    TextureOp,
    TextureArg,
    None
};

struct StateInfo {
    const char* Name;
    StateKind Kind;
    DWORD Id;
    ValueSet Values;
};

// The state named Name (case-insensitive), or null.
const StateInfo* FindState(const std::string& Name);
// The value of a named constant for that set (TRUE, SRCALPHA, LINEAR ...); false when
// the name is not one of the set's.
bool FindStateValue(ValueSet Set, const std::string& Name, DWORD& Value);

}  // namespace zarn::ex9::fx
