// Effect texts made at run time that ask the shader compiler for more than it can
// give: the effect tests of the device layer and of the effect nodes share them.
#pragma once

#include <string>

namespace zarn::test {

// An effect of Depth + 1 functions, each calling the one before it twice: a couple of
// kilobytes whose calls, inlined, number two to the power of Depth (F<k> on line k + 1).
inline std::string EffectCallChain(int Depth) {
    std::string text = "float F0(float x) { return x * 0.5 + 1.0; }\n";
    for (int i = 1; i <= Depth; ++i)
        text += "float F" + std::to_string(i) + "(float x) { return F" + std::to_string(i - 1) + "(x) + F" +
                std::to_string(i - 1) + "(x * 0.5); }\n";
    return text + "float4 VS(float4 p : POSITION) : POSITION { return p * F" + std::to_string(Depth) +
           "(p.x); }\ntechnique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n";
}

// An effect whose vertex shader reads an array of Size numbers given as its initial
// value, declared on line 1 as Declaration ("static const float", "float").
inline std::string EffectInitializedArray(const char* Declaration, int Size) {
    std::string text = std::string(Declaration) + " Table[" + std::to_string(Size) + "] = {";
    for (int i = 0; i < Size; ++i) text += (i ? "," : "") + std::to_string(i % 10);
    return text +
           "};\nfloat4 VS(float4 p : POSITION) : POSITION { return p * Table[7]; }\n"
           "technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n";
}

// An effect whose macro D<k> hands its argument to D<k-1> twice, Depth deep (D<k>
// defined on line k + 1), and whose vertex shader uses D<Depth>(Argument): two to
// the power of Depth copies of the argument once expanded.
inline std::string EffectMacroChain(int Depth, const std::string& Argument) {
    std::string text = "#define D0(x) x\n";
    for (int k = 1; k <= Depth; ++k)
        text += "#define D" + std::to_string(k) + "(x) D" + std::to_string(k - 1) + "(x) D" +
                std::to_string(k - 1) + "(x)\n";
    return text + "float4 VS(float4 p : POSITION) : POSITION { return p * (0 D" + std::to_string(Depth) +
           "(" + Argument + ")); }\ntechnique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n";
}

// An effect whose vertex shader calls a function of Statements dependent statements
// Calls times (the compile on line Statements + Calls + 11).
inline std::string EffectInlinedStatements(int Statements, int Calls) {
    std::string text = "float G(float x)\n{\n    float a = x;\n";
    for (int i = 0; i < Statements; ++i) text += "    a = a * 1.0001 + " + std::to_string(i % 7) + ".0;\n";
    text += "    return a;\n}\nfloat4 VS(float4 p : POSITION) : POSITION\n{\n    float s = p.x;\n";
    for (int c = 0; c < Calls; ++c) text += "    s = G(s);\n";
    return text + "    return p * s;\n}\ntechnique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n";
}

// Effect (one of the above, whose vertex shader is VS) with a technique of Passes more
// passes, each compiling VS (times its pass number) through an entry of its own.
inline std::string EffectManyPasses(const std::string& Effect, int Passes) {
    std::string text = Effect;
    text.insert(text.find("technique T"),
                "float4 VSk(float4 p : POSITION, uniform float k) : POSITION { return VS(p) * k; }\n");
    text += "technique Many\n{\n";
    for (int i = 0; i < Passes; ++i)
        text += "    pass P" + std::to_string(i) + " { VertexShader = compile vs_2_0 VSk(" +
                std::to_string(i + 1) + "); }\n";
    return text + "}\n";
}

}  // namespace zarn::test
