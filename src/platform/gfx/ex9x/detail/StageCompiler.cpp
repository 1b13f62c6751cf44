// The shader compiler itself: glslang's HLSL front end to SPIR-V, SPIRV-Cross from
// there to GLSL 330 with the reflection the effect runtime needs. It runs in the
// effect compiler's helper process (EffectCompilerProtocol.h), never in the program.
#include "platform/gfx/ex9x/detail/StageCompiler.h"

#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <sstream>
#include <unordered_map>

#include "platform/gfx/ex9/gl/FixedFunction.h"
#include "platform/gfx/ex9x/detail/EffectBounds.h"
#include "platform/gfx/ex9x/detail/GlslangFrontEnd.h"

namespace zarn::ex9::fx {

namespace {

std::string Trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

}  // namespace

void CollectErrors(const char* log, const Where& fallback, std::vector<std::string>& errors) {
    std::istringstream in(log ? log : "");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 7, "ERROR: ") != 0) continue;
        std::string rest = line.substr(7);
        if (rest.find("compilation errors") != std::string::npos) continue;
        if (rest.find("compilation terminated") != std::string::npos) continue;
        // file:line: text, where the file itself may hold no ':'
        const size_t c1 = rest.find(':');
        const size_t c2 = c1 == std::string::npos ? c1 : rest.find(':', c1 + 1);
        bool located = false;
        if (c2 != std::string::npos && c2 > c1 + 1) {
            const std::string number = rest.substr(c1 + 1, c2 - c1 - 1);
            if (std::all_of(number.begin(), number.end(),
                            [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); })) {
                Where at{rest.substr(0, c1), std::atoi(number.c_str())};
                errors.push_back(ErrorLine(at, Trim(rest.substr(c2 + 1))));
                located = true;
            }
        }
        if (!located) errors.push_back(ErrorLine(fallback, Trim(rest)));
    }
    if (errors.empty()) errors.push_back(ErrorLine(fallback, "the shader did not compile"));
}

namespace {

// "TEXCOORD1" -> ("TEXCOORD", 1); "COLOR" -> ("COLOR", 0).
void SplitSemantic(const std::string& semantic, std::string& name, int& index) {
    size_t end = semantic.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(semantic[end - 1]))) --end;
    name = semantic.substr(0, end);
    for (char& ch : name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    index = end < semantic.size() ? std::atoi(semantic.c_str() + end) : 0;
}

int UsageOf(const std::string& name) {
    static const char* const usages[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL",     "PSIZE",
                                         "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR", "POSITIONT",
                                         "COLOR",    "FOG",         "DEPTH",        "SAMPLE"};
    for (int i = 0; i < int(std::size(usages)); ++i)
        if (name == usages[i]) return i;
    return -1;
}

bool IsPosition(const std::string& name) { return name == "POSITION" || name == "SV_POSITION"; }

struct CrossContext {
    spvc_context Context = nullptr;
    ~CrossContext() {
        if (Context) spvc_context_destroy(Context);
    }
};

std::shared_ptr<CompiledStage> Translate(const std::vector<unsigned>& spirv, bool vertex,
                                         const Where& fallback) {
    auto out = std::make_shared<CompiledStage>();
    CrossContext cross;
    spvc_context_create(&cross.Context);
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    spvc_compiler_options options = nullptr;
    auto fail = [&](const char* what) {
        out->Errors.push_back(ErrorLine(
            fallback, std::string(what) + ": " + spvc_context_get_last_error_string(cross.Context)));
        return out;
    };
    if (spvc_context_parse_spirv(cross.Context, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS)
        return fail("SPIR-V not readable");
    if (spvc_context_create_compiler(cross.Context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                     &compiler) != SPVC_SUCCESS)
        return fail("no GLSL translator");
    spvc_compiler_create_compiler_options(compiler, &options);
    spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 330);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
    spvc_compiler_install_compiler_options(compiler, options);

    // Only what the entry point uses: glslang keeps every global sampler in both stages.
    spvc_set active = nullptr;
    spvc_resources resources = nullptr;
    spvc_compiler_get_active_interface_variables(compiler, &active);
    spvc_compiler_create_shader_resources_for_active_variables(compiler, &resources, active);
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;

    bool writesPosition = false;
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_STAGE_INPUT, &list, &count);
    // The semantic glslang kept on an interface variable, split into name and index.
    auto semanticOf = [compiler](spvc_variable_id id, std::string& name, int& index) {
        const char* semantic = spvc_compiler_get_decoration_string(compiler, id, SpvDecorationUserSemantic);
        SplitSemantic(semantic ? semantic : "", name, index);
    };
    for (size_t i = 0; i < count; ++i) {
        std::string name;
        int index = 0;
        semanticOf(list[i].id, name, index);
        if (vertex) {
            const int usage = UsageOf(name);
            const int location = usage < 0 ? -1 : gl::AttributeLocation(BYTE(usage), BYTE(index));
            if (location >= 0)
                spvc_compiler_set_decoration(compiler, list[i].id, SpvDecorationLocation, unsigned(location));
            else
                spvc_compiler_unset_decoration(compiler, list[i].id, SpvDecorationLocation);
            spvc_compiler_set_name(compiler, list[i].id, ("ex9_a_" + name + std::to_string(index)).c_str());
        } else {
            spvc_compiler_unset_decoration(compiler, list[i].id, SpvDecorationLocation);
            spvc_compiler_set_name(compiler, list[i].id, ("ex9_v_" + name + std::to_string(index)).c_str());
        }
    }
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_STAGE_OUTPUT, &list, &count);
    for (size_t i = 0; i < count; ++i) {
        std::string name;
        int index = 0;
        semanticOf(list[i].id, name, index);
        if (vertex) {
            if (IsPosition(name)) writesPosition = true, name = "POSITION";
            spvc_compiler_unset_decoration(compiler, list[i].id, SpvDecorationLocation);
            spvc_compiler_set_name(compiler, list[i].id, ("ex9_v_" + name + std::to_string(index)).c_str());
        } else {
            spvc_compiler_set_decoration(compiler, list[i].id, SpvDecorationLocation, unsigned(index));
            spvc_compiler_set_name(compiler, list[i].id, ("ex9_o_" + std::to_string(index)).c_str());
        }
    }
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &count);
    if (count > 1) {
        out->Errors.push_back(ErrorLine(fallback, "constant buffers are not supported"));
        return out;
    }
    if (count == 1) {
        out->BlockName = vertex ? "ex9_VsGlobals" : "ex9_PsGlobals";
        spvc_compiler_set_name(compiler, list[0].base_type_id, out->BlockName.c_str());
        spvc_compiler_set_name(compiler, list[0].id, vertex ? "ex9_vs" : "ex9_ps");
        spvc_compiler_unset_decoration(compiler, list[0].id, SpvDecorationBinding);
        spvc_type block = spvc_compiler_get_type_handle(compiler, list[0].base_type_id);
        size_t size = 0;
        spvc_compiler_get_declared_struct_size(compiler, block, &size);
        out->BlockSize = uint32_t(size);
        const unsigned members = spvc_type_get_num_member_types(block);
        for (unsigned m = 0; m < members; ++m) {
            UniformMember u;
            u.Name = spvc_compiler_get_member_name(compiler, list[0].base_type_id, m);
            spvc_compiler_type_struct_member_offset(compiler, block, m, &u.Offset);
            const spvc_type_id memberId = spvc_type_get_member_type(block, m);
            spvc_type member = spvc_compiler_get_type_handle(compiler, memberId);
            u.Vectors = spvc_type_get_columns(member);
            u.Components = spvc_type_get_vector_size(member);
            const spvc_basetype base = spvc_type_get_basetype(member);
            u.Integer = base != SPVC_BASETYPE_FP32;
            if (spvc_type_get_num_array_dimensions(member) > 0) {
                u.Elements = unsigned(spvc_type_get_array_dimension(member, 0));
                spvc_compiler_type_struct_member_array_stride(compiler, block, m, &u.ArrayStride);
            }
            if (u.Vectors > 1) {
                spvc_compiler_type_struct_member_matrix_stride(compiler, block, m, &u.MatrixStride);
                u.RowMajor = spvc_compiler_has_member_decoration(compiler, list[0].base_type_id, m,
                                                                 SpvDecorationRowMajor);
            }
            out->Members.push_back(std::move(u));
        }
    }
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, &list, &count);
    for (size_t i = 0; i < count; ++i) {
        spvc_compiler_unset_decoration(compiler, list[i].id, SpvDecorationBinding);
        out->Samplers.push_back(spvc_compiler_get_name(compiler, list[i].id));
    }
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, &list, &count);
    if (count > 0) {
        out->Errors.push_back(
            ErrorLine(fallback, "textures are sampled through samplers (tex2D and the like)"));
        return out;
    }

    const char* glsl = nullptr;
    if (spvc_compiler_compile(compiler, &glsl) != SPVC_SUCCESS) return fail("no GLSL for this shader");
    out->Glsl = glsl;
    out->WritesPosition = vertex && writesPosition;
    out->Ok = true;
    return out;
}

// The reason to refuse compiled code, or "", counted on the SPIR-V itself (whichever
// way the text got there: methods, overloads, macros, constant expressions, nested
// structures), with Work: the instructions the GL driver meets once it has inlined
// every call into the entry point (what its compile and link take time and memory
// for). Refused are a function whose calls, inlined, expand past the bound, an array
// or structure of more elements than arrays hold (the block of the globals aside: its
// members are counted each), and more work than one stage may ask of the driver.
std::string CheckCompiledCode(const std::vector<unsigned>& spirv, std::uint64_t& Work) {
    constexpr unsigned KOpName = 5, KOpEntryPoint = 15, KOpTypeArray = 28, KOpTypeStruct = 30,
                       KOpConstant = 43, KOpDecorate = 71, KOpFunction = 54, KOpFunctionEnd = 56,
                       KOpFunctionCall = 57;
    constexpr unsigned KDecorationBlock = 2;
    constexpr std::size_t KNone = std::size_t(-1);
    constexpr std::uint64_t KOver = KMaxEffectArrayElements + 1;
    Work = 0;
    std::unordered_map<unsigned, std::string> names;
    std::unordered_map<unsigned, std::size_t> functions;              // result id -> index
    std::unordered_map<unsigned, std::uint64_t> constants, elements;  // id -> value, type id -> elements
    std::unordered_map<unsigned, bool> blocks;
    std::vector<unsigned> ids;
    std::vector<std::vector<unsigned>> callees;  // per function, the ids it calls
    std::vector<std::uint64_t> own;              // per function, its instructions
    unsigned entry = 0;
    bool tooLarge = false;
    std::vector<std::pair<unsigned, std::uint64_t>> structs;  // checked once the blocks are known
    auto elementsOf = [&](unsigned type) {
        auto it = elements.find(type);
        return it == elements.end() ? std::uint64_t(1) : it->second;
    };
    std::size_t current = KNone;
    for (std::size_t at = 5; at < spirv.size();) {
        const std::size_t words = spirv[at] >> 16;
        const unsigned op = spirv[at] & 0xFFFFu;
        if (words == 0 || words > spirv.size() - at) break;
        if (current != KNone) ++own[current];
        if (op == KOpName && words >= 3) {
            const char* text = reinterpret_cast<const char*>(&spirv[at + 2]);
            names[spirv[at + 1]] = std::string(text, strnlen(text, (words - 2) * sizeof(unsigned)));
        } else if (op == KOpEntryPoint && words >= 3) {
            entry = spirv[at + 2];
        } else if (op == KOpConstant && words >= 4) {
            constants[spirv[at + 2]] = spirv[at + 3];
        } else if (op == KOpDecorate && words >= 3 && spirv[at + 2] == KDecorationBlock) {
            blocks[spirv[at + 1]] = true;
        } else if (op == KOpTypeArray && words >= 4) {
            auto length = constants.find(spirv[at + 3]);
            const std::uint64_t n = length == constants.end() ? KOver : length->second;
            const std::uint64_t total = std::min(KOver, n * elementsOf(spirv[at + 2]));
            elements[spirv[at + 1]] = total;
            tooLarge = tooLarge || total > KMaxEffectArrayElements;
        } else if (op == KOpTypeStruct && words >= 2) {
            std::uint64_t total = 0;
            for (std::size_t m = at + 2; m < at + words; ++m)
                total = std::min(KOver, total + elementsOf(spirv[m]));
            elements[spirv[at + 1]] = total;
            structs.emplace_back(spirv[at + 1], total);
        } else if (op == KOpFunction && words >= 5) {
            current = ids.size();
            functions[spirv[at + 2]] = current;
            ids.push_back(spirv[at + 2]);
            callees.emplace_back();
            own.push_back(1);
        } else if (op == KOpFunctionEnd) {
            current = KNone;
        } else if (op == KOpFunctionCall && words >= 4 && current != KNone) {
            callees[current].push_back(spirv[at + 3]);
        }
        at += words;
    }
    for (const auto& [id, total] : structs)
        tooLarge = tooLarge || (total > KMaxEffectArrayElements && !blocks.count(id));
    if (tooLarge)
        return "arrays and structures hold at most " + std::to_string(KMaxEffectArrayElements) +
               " elements (their arrays' dimensions multiplied)";
    TKCallGraph graph(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (unsigned id : callees[i]) {
            auto it = functions.find(id);
            graph[i].push_back({it == functions.end() ? KNone : it->second});
        }
    const std::size_t past =
        FunctionPastLimit(graph, ExpandedCalls(graph, KMaxEffectExpandedCalls), KMaxEffectExpandedCalls);
    if (past != ids.size()) {
        // glslang's names: "F12(f1;", a method's "S::F12(f1;", the entry's body "@VS(vf4;".
        std::string name = names[ids[past]];
        name = name.substr(0, name.find('('));
        if (!name.empty() && name[0] == '@') name.erase(0, 1);
        return ExpandedCallsError(name);
    }
    // Every function's instructions with its calls inlined (no recursion is left: the
    // call count above is bounded, and a recursive call counts as its own instructions).
    constexpr std::uint64_t KWorkOver = KMaxEffectStageWork + 1;
    std::vector<std::uint64_t> inlined(ids.size(), 0);
    std::vector<std::uint8_t> state(ids.size(), 0);  // 0 not seen, 1 being counted, 2 counted
    std::function<std::uint64_t(std::size_t)> count = [&](std::size_t f) -> std::uint64_t {
        if (state[f] == 2) return inlined[f];
        if (state[f] == 1) return own[f];
        state[f] = 1;
        std::uint64_t total = own[f];
        for (unsigned id : callees[f]) {
            auto it = functions.find(id);
            if (it != functions.end()) total = std::min(KWorkOver, total + count(it->second));
        }
        state[f] = 2;
        return inlined[f] = total;
    };
    auto main = functions.find(entry);
    Work = main == functions.end() ? 0 : count(main->second);
    if (Work > KMaxEffectStageWork) return StageWorkError();
    return "";
}

}  // namespace

std::shared_ptr<CompiledStage> CompileStageHere(const std::string& Hlsl, const std::string& Entry,
                                                bool Vertex, const Where& Fallback) {
    struct Job {
        const std::string& Hlsl;
        const std::string& Entry;
        bool Vertex;
        const Where& Fallback;
        std::shared_ptr<CompiledStage> Result;
    } job{Hlsl, Entry, Vertex, Fallback, nullptr};
    // glslang recurses along the text's expressions, SPIRV-Cross along its blocks.
    RunOnDeepStack(
        [](void* argument) {
            auto& j = *static_cast<Job*>(argument);
            std::vector<unsigned> spirv;
            std::string log;
            if (GlslangToSpirv(j.Hlsl, j.Entry, j.Vertex, spirv, log)) {
                std::uint64_t work = 0;
                const std::string refused = CheckCompiledCode(spirv, work);
                if (refused.empty()) {
                    j.Result = Translate(spirv, j.Vertex, j.Fallback);
                    j.Result->Work = work;
                } else {
                    j.Result = std::make_shared<CompiledStage>();
                    j.Result->Errors.push_back(ErrorLine(j.Fallback, refused));
                }
            } else {
                j.Result = std::make_shared<CompiledStage>();
                CollectErrors(log.c_str(), j.Fallback, j.Result->Errors);
            }
        },
        &job);
    if (!job.Result) {
        job.Result = std::make_shared<CompiledStage>();
        job.Result->Errors.push_back(ErrorLine(Fallback, "no thread for the compiler"));
    }
    return job.Result;
}

}  // namespace zarn::ex9::fx
