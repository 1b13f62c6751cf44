#include "platform/gfx/ex9/gl/FixedFunction.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/gfx/ex9/D3D9.h"

namespace zarn::ex9::gl {

size_t FixedFunctionKeyHash::operator()(const FixedFunctionKey& key) const {
    // The key is plain bytes with no padding holes that matter: it is built from a zeroed
    // object every time.
    std::string_view bytes(reinterpret_cast<const char*>(&key), sizeof key);
    return std::hash<std::string_view>()(bytes);
}

FixedFunctionKey MakeFixedFunctionKey(const detail::StateStore& state, const std::vector<D3DVERTEXELEMENT9>& layout,
                                      const bool (&textureBound)[kMaxStages], const uint8_t* textureKinds) {
    FixedFunctionKey key;
    std::memset(static_cast<void*>(&key), 0, sizeof key);
    for (const D3DVERTEXELEMENT9& e : layout) {
        switch (e.Usage) {
            case D3DDECLUSAGE_POSITIONT: key.Transformed = e.UsageIndex == 0 || key.Transformed; break;
            case D3DDECLUSAGE_NORMAL: key.HasNormal = key.HasNormal || e.UsageIndex == 0; break;
            case D3DDECLUSAGE_COLOR:
                if (e.UsageIndex == 0) key.HasColor0 = true;
                if (e.UsageIndex == 1) key.HasColor1 = true;
                break;
            case D3DDECLUSAGE_PSIZE: key.HasPointSize = true; break;
            case D3DDECLUSAGE_TEXCOORD:
                if (e.UsageIndex < 8) key.TexCoordSizes[e.UsageIndex] = 1;
                break;
            default: break;
        }
    }
    const DWORD* rs = state.RenderStates;
    key.Lighting = rs[D3DRS_LIGHTING] != 0 && !key.Transformed;
    key.Specular = rs[D3DRS_SPECULARENABLE] != 0;
    if (key.Lighting) {
        key.LocalViewer = rs[D3DRS_LOCALVIEWER] != 0;
        key.NormalizeNormals = rs[D3DRS_NORMALIZENORMALS] != 0;
        key.ColorVertex = rs[D3DRS_COLORVERTEX] != 0;
        key.DiffuseSource = uint8_t(rs[D3DRS_DIFFUSEMATERIALSOURCE] & 3);
        key.SpecularSource = uint8_t(rs[D3DRS_SPECULARMATERIALSOURCE] & 3);
        key.AmbientSource = uint8_t(rs[D3DRS_AMBIENTMATERIALSOURCE] & 3);
        key.EmissiveSource = uint8_t(rs[D3DRS_EMISSIVEMATERIALSOURCE] & 3);
        int n = 0;
        for (size_t i = 0; i < state.Lights.size() && n < kMaxFixedLights; ++i)
            if (state.LightSet[i] && state.Lights[i].Enabled) key.LightTypes[n++] = uint8_t(state.Lights[i].Light.Type);
    }
    for (int s = 0; s < kMaxStages; ++s) {
        const DWORD* ts = state.StageStates[s];
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE || ts[D3DTSS_COLOROP] > D3DTOP_LERP) break;
        StageKey& stage = key.Stages[s];
        stage.ColorOp = uint8_t(ts[D3DTSS_COLOROP]);
        stage.ColorArg0 = uint8_t(ts[D3DTSS_COLORARG0]);
        stage.ColorArg1 = uint8_t(ts[D3DTSS_COLORARG1]);
        stage.ColorArg2 = uint8_t(ts[D3DTSS_COLORARG2]);
        stage.AlphaOp = uint8_t(ts[D3DTSS_ALPHAOP]);
        stage.AlphaArg0 = uint8_t(ts[D3DTSS_ALPHAARG0]);
        stage.AlphaArg1 = uint8_t(ts[D3DTSS_ALPHAARG1]);
        stage.AlphaArg2 = uint8_t(ts[D3DTSS_ALPHAARG2]);
        stage.TexCoordSet = uint8_t(ts[D3DTSS_TEXCOORDINDEX] & 7);
        const DWORD flags = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
        stage.Transform = uint8_t((flags & 7) | (flags & 256 ? 0x80 : 0));
        stage.HasTexture = textureBound[s];
        stage.TextureKind = stage.HasTexture && textureKinds ? textureKinds[s] : 0;
        stage.ResultTemp = (ts[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP;
        key.StageCount = uint8_t(s + 1);
    }
    if (rs[D3DRS_FOGENABLE]) {
        if (rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE)
            key.FogMode = uint8_t(rs[D3DRS_FOGTABLEMODE] & 3);
        else if (rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE && !key.Transformed)
            key.FogMode = uint8_t(rs[D3DRS_FOGVERTEXMODE] & 3);
        else
            key.FogMode = 4;
        key.RangeFog = rs[D3DRS_RANGEFOGENABLE] != 0;
    }
    if (rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS)
        key.AlphaFunc = uint8_t(std::clamp<DWORD>(rs[D3DRS_ALPHAFUNC], D3DCMP_NEVER, D3DCMP_ALWAYS));
    return key;
}

namespace {

std::string N(int i) { return std::to_string(i); }

// A material colour by its source: 0 the material, 1 the vertex diffuse, 2 the vertex
// specular (the material again where the vertex has no such colour).
std::string MaterialColor(const FixedFunctionKey& key, uint8_t source, const char* material) {
    if (key.ColorVertex && source == 1 && key.HasColor0) return "diffuseIn";
    if (key.ColorVertex && source == 2 && key.HasColor1) return "specularIn";
    return material;
}

}  // namespace

std::string FixedFunctionVertexSource(const FixedFunctionKey& key) {
    std::string s = "#version 330 core\n";
    s += "layout(location = 0) in vec4 a_Position;\n";
    if (key.HasNormal) s += "layout(location = 1) in vec3 a_Normal;\n";
    if (key.HasColor0) s += "layout(location = 2) in vec4 a_Color0;\n";
    if (key.HasColor1) s += "layout(location = 3) in vec4 a_Color1;\n";
    if (key.HasPointSize) s += "layout(location = 12) in float a_PointSize;\n";
    for (int i = 0; i < 8; ++i)
        if (key.TexCoordSizes[i]) s += "layout(location = " + N(4 + i) + ") in vec4 a_Tex" + N(i) + ";\n";
    s += "uniform mat4 u_WorldView;\nuniform mat4 u_Projection;\nuniform mat3 u_NormalMatrix;\n"
         "uniform vec4 u_Viewport;\nuniform float u_PointSize;\nuniform mat4 u_TexMatrix[8];\n"
         "uniform vec4 u_MaterialDiffuse;\nuniform vec4 u_MaterialAmbient;\nuniform vec4 u_MaterialSpecular;\n"
         "uniform vec4 u_MaterialEmissive;\nuniform float u_MaterialPower;\nuniform vec4 u_Ambient;\n"
         "uniform vec4 u_LightDiffuse[8];\nuniform vec4 u_LightSpecular[8];\nuniform vec4 u_LightAmbient[8];\n"
         "uniform vec3 u_LightPosition[8];\nuniform vec3 u_LightDirection[8];\nuniform vec4 u_LightAttenuation[8];\n"
         "uniform vec3 u_LightSpot[8];\nuniform vec3 u_Fog;\n";
    s += "out vec4 v_Diffuse;\nout vec4 v_Specular;\nout float v_Fog;\n";
    for (int st = 0; st < key.StageCount; ++st)
        if (key.Stages[st].HasTexture) s += "out vec4 v_TexStage" + N(st) + ";\n";
    s += kVertexEpilogueGlsl;
    s += "void main() {\n";
    s += std::string("    vec4 diffuseIn = ") + (key.HasColor0 ? "a_Color0" : "vec4(1.0)") + ";\n";
    s += std::string("    vec4 specularIn = ") + (key.HasColor1 ? "a_Color1" : "vec4(0.0)") + ";\n";
    if (key.Transformed) {
        s += "    float w = a_Position.w != 0.0 ? 1.0 / a_Position.w : 1.0;\n"
             "    vec2 ndc = vec2((a_Position.x - u_Viewport.x) / u_Viewport.z * 2.0 - 1.0,\n"
             "                    1.0 - (a_Position.y - u_Viewport.y) / u_Viewport.w * 2.0);\n"
             "    gl_Position = vec4(ndc * w, a_Position.z * w, w);\n"
             "    vec4 eye = vec4(0.0, 0.0, w, 1.0);\n";
    } else {
        s += "    vec4 eye = u_WorldView * a_Position;\n    gl_Position = u_Projection * eye;\n";
    }
    if (key.Lighting) {
        s += std::string("    vec3 n = ") + (key.HasNormal ? "u_NormalMatrix * a_Normal" : "vec3(0.0)") + ";\n";
        if (key.NormalizeNormals) s += "    n = length(n) > 0.0 ? normalize(n) : n;\n";
        s += "    vec4 md = " + MaterialColor(key, key.DiffuseSource, "u_MaterialDiffuse") + ";\n";
        s += "    vec4 ma = " + MaterialColor(key, key.AmbientSource, "u_MaterialAmbient") + ";\n";
        s += "    vec4 ms = " + MaterialColor(key, key.SpecularSource, "u_MaterialSpecular") + ";\n";
        s += "    vec4 me = " + MaterialColor(key, key.EmissiveSource, "u_MaterialEmissive") + ";\n";
        s += "    vec3 ambient = u_Ambient.rgb, diffuse = vec3(0.0), specular = vec3(0.0);\n";
        s += std::string("    vec3 toEye = ") + (key.LocalViewer ? "normalize(-eye.xyz)" : "vec3(0.0, 0.0, -1.0)") +
             ";\n";
        for (int i = 0; i < kMaxFixedLights; ++i) {
            const uint8_t type = key.LightTypes[i];
            if (type == 0) break;
            const std::string li = "[" + N(i) + "]";
            s += "    {\n        vec3 l; float att = 1.0;\n";
            if (type == D3DLIGHT_DIRECTIONAL) {
                s += "        l = -normalize(u_LightDirection" + li + ");\n";
            } else {
                s += "        vec3 d = u_LightPosition" + li + " - eye.xyz; float dist = length(d);\n"
                     "        l = dist > 0.0 ? d / dist : vec3(0.0, 0.0, 1.0);\n"
                     "        vec4 a = u_LightAttenuation" + li + ";\n"
                     "        att = dist > a.w ? 0.0 : 1.0 / max(a.x + a.y * dist + a.z * dist * dist, 1e-6);\n";
                if (type == D3DLIGHT_SPOT)
                    s += "        vec3 sp = u_LightSpot" + li + ";\n"
                         "        float rho = dot(normalize(u_LightDirection" + li + "), -l);\n"
                         "        att *= rho > sp.x ? 1.0 : rho <= sp.y ? 0.0 : pow((rho - sp.y) / max(sp.x - sp.y, 1e-6), sp.z);\n";
            }
            s += "        ambient += att * u_LightAmbient" + li + ".rgb;\n"
                 "        float nl = max(dot(n, l), 0.0);\n"
                 "        diffuse += att * nl * u_LightDiffuse" + li + ".rgb;\n";
            if (key.Specular)
                s += "        if (nl > 0.0) specular += att * pow(max(dot(n, normalize(toEye + l)), 0.0), "
                     "u_MaterialPower) * u_LightSpecular" + li + ".rgb;\n";
            s += "    }\n";
        }
        s += "    v_Diffuse = clamp(vec4(me.rgb + ma.rgb * ambient + md.rgb * diffuse, md.a), 0.0, 1.0);\n"
             "    v_Specular = clamp(vec4(ms.rgb * specular, specularIn.a), 0.0, 1.0);\n";
    } else {
        s += "    v_Diffuse = diffuseIn;\n    v_Specular = specularIn;\n";
    }
    for (int st = 0; st < key.StageCount; ++st) {
        const StageKey& stage = key.Stages[st];
        if (!stage.HasTexture) continue;
        const std::string out = "v_TexStage" + N(st);
        if (!key.TexCoordSizes[stage.TexCoordSet]) {
            s += "    " + out + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
            continue;
        }
        const std::string in = "a_Tex" + N(stage.TexCoordSet);
        const int count = stage.Transform & 7;
        if (count == 0) {
            s += "    " + out + " = " + in + ";\n";
        } else {
            // Two coordinates enter the texture matrix as (u, v, 1, 0), so a translation sits in
            // its third row, as in Direct3D; three (cube and volume textures) as (u, v, w, 1).
            s += "    " + out + " = u_TexMatrix[" + N(st) + "] * " +
                 (stage.TextureKind ? "vec4(" + in + ".xyz, 1.0);\n" : "vec4(" + in + ".xy, 1.0, 0.0);\n");
        }
    }
    switch (key.FogMode) {
        case 0: s += "    v_Fog = 1.0;\n"; break;
        case 4: s += "    v_Fog = specularIn.a;\n"; break;
        default: {
            s += std::string("    float depth = ") + (key.RangeFog ? "length(eye.xyz)" : "abs(eye.z)") + ";\n";
            if (key.FogMode == D3DFOG_LINEAR)
                s += "    v_Fog = clamp((u_Fog.y - depth) / max(u_Fog.y - u_Fog.x, 1e-6), 0.0, 1.0);\n";
            else if (key.FogMode == D3DFOG_EXP)
                s += "    v_Fog = clamp(exp(-depth * u_Fog.z), 0.0, 1.0);\n";
            else
                s += "    v_Fog = clamp(exp(-(depth * u_Fog.z) * (depth * u_Fog.z)), 0.0, 1.0);\n";
        }
    }
    s += std::string("    gl_PointSize = ") + (key.HasPointSize ? "a_PointSize" : "u_PointSize") + ";\n";
    s += "    ex9_Epilogue();\n}\n";
    return s;
}

namespace {

// The value of a texture argument in stage St.
std::string Argument(uint8_t code, int st) {
    std::string v;
    switch (code & D3DTA_SELECTMASK) {
        case D3DTA_DIFFUSE: v = "v_Diffuse"; break;
        case D3DTA_CURRENT: v = st == 0 ? "v_Diffuse" : "current"; break;
        case D3DTA_TEXTURE: v = "tex"; break;
        case D3DTA_TFACTOR: v = "u_TextureFactor"; break;
        case D3DTA_SPECULAR: v = "v_Specular"; break;
        case D3DTA_TEMP: v = "temp"; break;
        case D3DTA_CONSTANT: v = "u_StageConstant[" + N(st) + "]"; break;
        default: v = "vec4(1.0)"; break;
    }
    if (code & D3DTA_ALPHAREPLICATE) v = "(" + v + ").aaaa";
    if (code & D3DTA_COMPLEMENT) v = "(vec4(1.0) - " + v + ")";
    return v;
}

// One operation on channel C (".rgb" or ".a") of arguments A0..A2; Before: the current
// value before the stage (for BLENDCURRENTALPHA).
std::string Operation(uint8_t op, const std::string& c, const std::string& a0, const std::string& a1,
                      const std::string& a2, const std::string& before) {
    const std::string x1 = a1 + c, x2 = a2 + c, x0 = a0 + c;
    const bool alpha = c == ".a";
    switch (op) {
        case D3DTOP_SELECTARG2: return x2;
        case D3DTOP_MODULATE: return x1 + " * " + x2;
        case D3DTOP_MODULATE2X: return "2.0 * " + x1 + " * " + x2;
        case D3DTOP_MODULATE4X: return "4.0 * " + x1 + " * " + x2;
        case D3DTOP_ADD: return x1 + " + " + x2;
        case D3DTOP_ADDSIGNED: return x1 + " + " + x2 + " - 0.5";
        case D3DTOP_ADDSIGNED2X: return "2.0 * (" + x1 + " + " + x2 + " - 0.5)";
        case D3DTOP_SUBTRACT: return x1 + " - " + x2;
        case D3DTOP_ADDSMOOTH: return x1 + " + " + x2 + " - " + x1 + " * " + x2;
        case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + x2 + ", " + x1 + ", v_Diffuse.a)";
        case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + x2 + ", " + x1 + ", tex.a)";
        case D3DTOP_BLENDFACTORALPHA: return "mix(" + x2 + ", " + x1 + ", u_TextureFactor.a)";
        case D3DTOP_BLENDTEXTUREALPHAPM: return x1 + " + " + x2 + " * (1.0 - tex.a)";
        case D3DTOP_BLENDCURRENTALPHA: return "mix(" + x2 + ", " + x1 + ", " + before + ".a)";
        case D3DTOP_MODULATEALPHA_ADDCOLOR:
            return alpha ? x1 : a1 + ".rgb + " + a1 + ".a * " + a2 + ".rgb";
        case D3DTOP_MODULATECOLOR_ADDALPHA:
            return alpha ? x1 : a1 + ".rgb * " + a2 + ".rgb + " + a1 + ".a";
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
            return alpha ? x1 : "(1.0 - " + a1 + ".a) * " + a2 + ".rgb + " + a1 + ".rgb";
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
            return alpha ? x1 : "(vec3(1.0) - " + a1 + ".rgb) * " + a2 + ".rgb + " + a1 + ".a";
        case D3DTOP_DOTPRODUCT3: {
            const std::string dot = "4.0 * dot(" + a1 + ".rgb - 0.5, " + a2 + ".rgb - 0.5)";
            return alpha ? dot : "vec3(" + dot + ")";
        }
        case D3DTOP_MULTIPLYADD: return x0 + " + " + x1 + " * " + x2;
        case D3DTOP_LERP: return "mix(" + x2 + ", " + x1 + ", " + x0 + ")";
        default: return x1;  // SELECTARG1 and the operations kept as it (bump mapping, premodulate)
    }
}

const char* Comparison(uint8_t func) {
    switch (func) {
        case D3DCMP_NEVER: return "false";
        case D3DCMP_LESS: return "a < r";
        case D3DCMP_EQUAL: return "a == r";
        case D3DCMP_LESSEQUAL: return "a <= r";
        case D3DCMP_GREATER: return "a > r";
        case D3DCMP_NOTEQUAL: return "a != r";
        case D3DCMP_GREATEREQUAL: return "a >= r";
        default: return "true";
    }
}

}  // namespace

std::string FixedFunctionFragmentSource(const FixedFunctionKey& key) {
    std::string s = "#version 330 core\n";
    s += "in vec4 v_Diffuse;\nin vec4 v_Specular;\nin float v_Fog;\n";
    for (int st = 0; st < key.StageCount; ++st)
        if (key.Stages[st].HasTexture) {
            static const char* kSamplers[3] = {"sampler2D", "samplerCube", "sampler3D"};
            s += "in vec4 v_TexStage" + N(st) + ";\nuniform " + kSamplers[std::min<int>(key.Stages[st].TextureKind, 2)] +
                 " u_Texture" + N(st) + ";\n";
        }
    s += "uniform vec4 u_TextureFactor;\nuniform vec4 u_StageConstant[8];\nuniform vec4 u_FogColor;\n"
         "uniform float u_AlphaRef;\nout vec4 o_Color;\n";
    s += "void main() {\n    vec4 current = v_Diffuse;\n    vec4 temp = vec4(0.0);\n    vec4 tex;\n";
    for (int st = 0; st < key.StageCount; ++st) {
        const StageKey& stage = key.Stages[st];
        if (stage.HasTexture) {
            const std::string coord = "v_TexStage" + N(st);
            // Cube and volume textures read three coordinates, 2D textures two.
            const std::string used = coord + (stage.TextureKind ? ".xyz" : ".xy");
            if (stage.Transform & 0x80) {
                const int last = std::clamp(stage.Transform & 7, stage.TextureKind ? 3 : 2, 4) - 1;
                static const char* kComponents[4] = {"x", "y", "z", "w"};
                s += "    tex = texture(u_Texture" + N(st) + ", " + used + " / " + coord + "." + kComponents[last] +
                     ");\n";
            } else {
                s += "    tex = texture(u_Texture" + N(st) + ", " + used + ");\n";
            }
        } else {
            s += "    tex = vec4(1.0);\n";  // no texture reads as white
        }
        const std::string c0 = Argument(stage.ColorArg0, st), c1 = Argument(stage.ColorArg1, st),
                          c2 = Argument(stage.ColorArg2, st);
        const std::string before = st == 0 ? "v_Diffuse" : "current";
        s += "    {\n        vec4 c0 = " + c0 + ", c1 = " + c1 + ", c2 = " + c2 + ";\n";
        s += "        vec3 rgb = " + Operation(stage.ColorOp, ".rgb", "c0", "c1", "c2", before) + ";\n";
        if (stage.AlphaOp == D3DTOP_DISABLE || stage.AlphaOp > D3DTOP_LERP) {
            s += "        float alpha = " + before + ".a;\n";
        } else {
            s += "        vec4 d0 = " + Argument(stage.AlphaArg0, st) + ", d1 = " + Argument(stage.AlphaArg1, st) +
                 ", d2 = " + Argument(stage.AlphaArg2, st) + ";\n";
            s += "        float alpha = " + Operation(stage.AlphaOp, ".a", "d0", "d1", "d2", before) + ";\n";
        }
        s += std::string("        ") + (stage.ResultTemp ? "temp" : "current") +
             " = clamp(vec4(rgb, alpha), 0.0, 1.0);\n    }\n";
    }
    if (key.Specular) s += "    current.rgb = clamp(current.rgb + v_Specular.rgb, 0.0, 1.0);\n";
    if (key.FogMode) s += "    current.rgb = mix(u_FogColor.rgb, current.rgb, v_Fog);\n";
    if (key.AlphaFunc)
        s += std::string("    {\n        float a = floor(current.a * 255.0 + 0.5), r = u_AlphaRef;\n        if (!(") +
             Comparison(key.AlphaFunc) + ")) discard;\n    }\n";
    s += "    o_Color = current;\n}\n";
    return s;
}

}  // namespace zarn::ex9::gl
