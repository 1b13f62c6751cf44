// The effect layer of a preprocessed .fx text: what the parser reads out of it and the
// plain HLSL left for the shader compiler. The rewrite blanks the effect-only parts
// (technique blocks, annotations, sampler_state initialisers, texture and string
// declarations, "shared") character by character, so every line and column of what
// remains stays where it was and the compiler's error lines are the file's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/ex9x/D3DX9Effect.h"

namespace zarn::ex9::fx {

// Where a construct starts: the file as #line named it ("memory" for the effect's own
// text) and the line in it.
struct Where {
    std::string File;
    int Line = 1;
};

// "memory(12): error: text" for the effect's own text, "inc.fxh line 12: error: text"
// for included files.
std::string ErrorLine(const Where& where, const std::string& text);

struct StateValue {
    enum Kind { Literal, Parameter, Compile, Null };
    Kind Type = Literal;
    double Number = 0;                   // Literal
    std::string Text;                    // Parameter: its name; Compile: the entry function
    std::string Profile;                 // Compile: vs_2_0, ps_3_0 ...
    std::vector<std::string> Arguments;  // Compile: literals or parameter names
};

struct StateAssignment {
    std::string Name;  // as written
    int Index = 0;     // Name[Index]
    StateValue Value;
    Where At;
};

struct Parameter {
    std::string Name;
    std::string Semantic;  // as written
    D3DXPARAMETER_CLASS Class = D3DXPC_SCALAR;
    D3DXPARAMETER_TYPE Type = D3DXPT_FLOAT;
    UINT Rows = 1, Columns = 1, Elements = 0;
    std::vector<Parameter> Annotations;
    // The initial value in element order (4 bytes per element: float, int or BOOL).
    std::vector<float> Floats;
    std::vector<int32_t> Ints;
    bool HasInitialValue = false;
    std::string String;
    std::vector<StateAssignment> SamplerStates;
    Where At;
};

struct Pass {
    std::string Name;
    std::vector<Parameter> Annotations;
    std::vector<StateAssignment> States;
    Where At;
};

struct Technique {
    std::string Name;
    std::vector<Parameter> Annotations;
    std::vector<Pass> Passes;
    Where At;
};

// A function of the HLSL part, with what a compile wrapper needs.
struct Function {
    std::string Name;
    std::string ReturnType;
    std::string Semantic;  // of the return value
    struct Param {
        std::string Text;  // the whole declaration
        std::string Name;
        bool Uniform = false;
    };
    std::vector<Param> Params;
};

struct Effect {
    std::vector<Parameter> Parameters;
    std::vector<Technique> Techniques;
    std::vector<Function> Functions;
    // Plain HLSL for the shader compiler (the preprocessed text with the effect layer
    // blanked; #line directives kept).
    std::string Hlsl;
};

// Parses Text (preprocessed, with #line directives). Errors are appended as error
// lines; an effect with errors must not be used.
Effect ParseEffect(const std::string& Text, std::vector<std::string>& Errors);

}  // namespace zarn::ex9::fx
