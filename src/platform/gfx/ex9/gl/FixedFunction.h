// The fixed-function pipeline of Direct3D 9 as generated GLSL: a key holds everything
// that changes the shader's code (vertex inputs, lighting, texture stages, fog, alpha
// test); the uniforms carry the values. One program per key, compiled once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/ex9/D3D9Types.h"
#include "platform/gfx/ex9/detail/StateStore.h"

namespace zarn::ex9::gl {

// Attribute locations by semantic: every layout and every program agree on them, so
// vertex arrays do not depend on the program.
int AttributeLocation(BYTE usage, BYTE usageIndex);
constexpr int kAttributeCount = 16;

constexpr int kMaxStages = 8;
constexpr int kMaxFixedLights = 8;

struct StageKey {
    uint8_t ColorOp = 0, ColorArg0 = 0, ColorArg1 = 0, ColorArg2 = 0;
    uint8_t AlphaOp = 0, AlphaArg0 = 0, AlphaArg1 = 0, AlphaArg2 = 0;
    uint8_t TexCoordSet = 0;
    uint8_t Transform = 0;  // TEXTURETRANSFORMFLAGS: count 0..4, 0x80 projected
    bool HasTexture = false;
    bool ResultTemp = false;
    uint8_t TextureKind = 0;  // 0 2D, 1 cube (sampled by direction), 2 volume
    bool operator==(const StageKey&) const = default;
};

struct FixedFunctionKey {
    // Vertex inputs.
    bool Transformed = false;  // POSITIONT: screen coordinates
    bool HasNormal = false, HasColor0 = false, HasColor1 = false, HasPointSize = false;
    uint8_t TexCoordSizes[8] = {};  // 0: set absent
    // Lighting.
    bool Lighting = false, Specular = false, LocalViewer = false, NormalizeNormals = false, ColorVertex = false;
    uint8_t DiffuseSource = 0, SpecularSource = 0, AmbientSource = 0, EmissiveSource = 0;
    uint8_t LightTypes[kMaxFixedLights] = {};  // 0: off
    // Pixels.
    uint8_t StageCount = 0;
    StageKey Stages[kMaxStages];
    uint8_t FogMode = 0;     // 0 none, else D3DFOG_* of the table or vertex mode, 4: fog from specular alpha
    bool RangeFog = false;
    uint8_t AlphaFunc = 0;   // 0: no alpha test
    bool operator==(const FixedFunctionKey&) const = default;
};

struct FixedFunctionKeyHash {
    size_t operator()(const FixedFunctionKey& key) const;
};

// The key of the current state; TextureBound[s]: a texture is bound on stage s;
// TextureKinds (null: all 2D) the StageKey::TextureKind of each stage.
FixedFunctionKey MakeFixedFunctionKey(const detail::StateStore& state, const std::vector<D3DVERTEXELEMENT9>& layout,
                                      const bool (&textureBound)[kMaxStages], const uint8_t* textureKinds = nullptr);

std::string FixedFunctionVertexSource(const FixedFunctionKey& key);
std::string FixedFunctionFragmentSource(const FixedFunctionKey& key);

}  // namespace zarn::ex9::gl
