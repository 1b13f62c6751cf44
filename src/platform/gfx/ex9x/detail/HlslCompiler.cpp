#include "platform/gfx/ex9x/detail/HlslCompiler.h"

#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/gfx/ex9/gl/FixedFunction.h"
#include "platform/gfx/ex9x/detail/EffectBounds.h"
#include "platform/gfx/ex9x/detail/GlslangFrontEnd.h"

namespace zarn::ex9 {

namespace {

std::mutex GCacheLock;
std::map<std::string, std::shared_ptr<const fx::CompiledStage>> GCache;
EffectCompileCounters GCounters;
constexpr size_t kCacheLimit = 512;

std::string Trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// glslang's log ("ERROR: file:line: text") as our error lines.
void CollectErrors(const char* log, const fx::Where& fallback, std::vector<std::string>& errors) {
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
                fx::Where at{rest.substr(0, c1), std::atoi(number.c_str())};
                errors.push_back(fx::ErrorLine(at, Trim(rest.substr(c2 + 1))));
                located = true;
            }
        }
        if (!located) errors.push_back(fx::ErrorLine(fallback, Trim(rest)));
    }
    if (errors.empty()) errors.push_back(fx::ErrorLine(fallback, "the shader did not compile"));
}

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

std::shared_ptr<fx::CompiledStage> Translate(const std::vector<unsigned>& spirv, bool vertex,
                                             const fx::Where& fallback) {
    auto out = std::make_shared<fx::CompiledStage>();
    CrossContext cross;
    spvc_context_create(&cross.Context);
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    spvc_compiler_options options = nullptr;
    auto fail = [&](const char* what) {
        out->Errors.push_back(fx::ErrorLine(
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
        out->Errors.push_back(fx::ErrorLine(fallback, "constant buffers are not supported"));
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
            fx::UniformMember u;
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
            fx::ErrorLine(fallback, "textures are sampled through samplers (tex2D and the like)"));
        return out;
    }

    const char* glsl = nullptr;
    if (spvc_compiler_compile(compiler, &glsl) != SPVC_SUCCESS) return fail("no GLSL for this shader");
    out->Glsl = glsl;
    if (vertex) {
        const std::string entry = "void main()\n{";
        const size_t at = out->Glsl.find(entry);
        if (at == std::string::npos) {
            out->Errors.push_back(fx::ErrorLine(fallback, "the translated vertex shader has no entry"));
            return out;
        }
        out->Glsl.replace(at, entry.size(), "void ex9_main()\n{");
        out->Glsl += kVertexEpilogueGlsl;
        out->Glsl += "void main()\n{\n    ex9_main();\n";
        if (writesPosition) out->Glsl += "    gl_Position = ex9_v_POSITION0;\n";
        out->Glsl += "    ex9_Epilogue();\n}\n";
    }
    out->Ok = true;
    return out;
}

}  // namespace

EffectCompileCounters GetEffectCompileCounters() {
    std::lock_guard lock(GCacheLock);
    return GCounters;
}

void ClearEffectCompileCache() {
    std::lock_guard lock(GCacheLock);
    GCache.clear();
}

namespace fx {

bool Preprocess(const std::string& Source, const D3DXMACRO* Defines, ID3DXInclude* Include, std::string& Out,
                std::vector<std::string>& Errors) {
    std::string preamble;
    for (const D3DXMACRO* d = Defines; d && d->Name; ++d)
        preamble += std::string("#define ") + d->Name + " " + (d->Definition ? d->Definition : "") + "\n";
    const Where start{"memory", 1};
    if (Source.size() + preamble.size() > KMaxEffectSourceBytes) {
        Errors.push_back(ErrorLine(start, "the effect is larger than " + std::to_string(KMaxEffectSourceBytes) +
                                              " bytes"));
        return false;
    }
    const std::string nesting = CheckSourceNesting(Source, "memory");
    if (!nesting.empty()) {
        Errors.push_back(nesting);
        return false;
    }
    struct Job {
        const std::string& Source;
        const std::string& Preamble;
        ID3DXInclude* Include;
        std::string& Out;
        std::string Log, Refused;
        Where RefusedAt;
        bool Ok = false;
    } job{Source, preamble, Include, Out, "", "", start, false};
    // The budget's walk and glslang's recursion both run on the deep stack.
    const bool ran = RunOnDeepStack(
        [](void* argument) {
            auto& j = *static_cast<Job*>(argument);
            TKMacroBudget budget;
            budget.Add("memory", j.Preamble);
            budget.Add("memory", j.Source);
            j.Refused = budget.Check(j.RefusedAt);
            if (!j.Refused.empty()) return;
            std::vector<std::string> shelf;
            const std::string source = ShelveLongStrings(j.Source, shelf);
            j.Ok = GlslangPreprocess(source, j.Preamble, j.Include, budget, shelf, j.Out, j.Log);
            if (j.Ok) RestoreLongStrings(j.Out, shelf);
        },
        &job);
    if (!ran) {
        Errors.push_back(ErrorLine(start, "no thread for the compiler"));
        return false;
    }
    if (!job.Refused.empty()) {
        Errors.push_back(ErrorLine(job.RefusedAt, job.Refused));
        return false;
    }
    if (!job.Ok) {
        CollectErrors(job.Log.c_str(), start, Errors);
        return false;
    }
    if (Out.size() > KMaxEffectPreprocessedBytes) {
        Out.clear();
        Errors.push_back(ErrorLine(start, "the preprocessed effect is larger than " +
                                              std::to_string(KMaxEffectPreprocessedBytes) + " bytes"));
        return false;
    }
    return true;
}

std::shared_ptr<const CompiledStage> CompileStage(const std::string& Hlsl, const std::string& Entry,
                                                  bool Vertex, const Where& Fallback) {
    std::string key;
    key.reserve(Hlsl.size() + Entry.size() + 3);
    key.append(Vertex ? "v" : "p").append(Entry).push_back('\0');
    key += Hlsl;
    {
        std::lock_guard lock(GCacheLock);
        auto it = GCache.find(key);
        if (it != GCache.end()) {
            ++GCounters.FromCache;
            return it->second;
        }
        ++GCounters.Compiled;
    }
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
                j.Result = Translate(spirv, j.Vertex, j.Fallback);
            } else {
                j.Result = std::make_shared<CompiledStage>();
                CollectErrors(log.c_str(), j.Fallback, j.Result->Errors);
            }
        },
        &job);
    std::shared_ptr<CompiledStage> result = job.Result;
    if (!result) {
        result = std::make_shared<CompiledStage>();
        result->Errors.push_back(ErrorLine(Fallback, "no thread for the compiler"));
    }
    std::lock_guard lock(GCacheLock);
    if (GCache.size() >= kCacheLimit) GCache.clear();
    GCache.emplace(std::move(key), result);
    return result;
}

}  // namespace fx
}  // namespace zarn::ex9
