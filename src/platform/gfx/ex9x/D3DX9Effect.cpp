#include "platform/gfx/ex9x/D3DX9Effect.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/Programs.h"
#include "platform/gfx/ex9x/detail/EffectBounds.h"
#include "platform/gfx/ex9x/detail/EffectParser.h"
#include "platform/gfx/ex9x/detail/EffectStates.h"
#include "platform/gfx/ex9x/detail/HlslCompiler.h"

namespace zarn::ex9 {

namespace {

const IID IID_ID3DXBuffer = {0x5A9E0200, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 2, 0x00}};
const IID IID_ID3DXEffect = {0x5A9E0201, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 2, 0x01}};

class Buffer : public ID3DXBuffer {
public:
    explicit Buffer(DWORD bytes) : FData(bytes) {}
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
        if (!ppvObject) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ID3DXBuffer) {
            AddRef();
            *ppvObject = static_cast<ID3DXBuffer*>(this);
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++FRefs; }
    ULONG Release() override {
        const ULONG r = --FRefs;
        if (r == 0) delete this;
        return r;
    }
    void* GetBufferPointer() override { return FData.data(); }
    DWORD GetBufferSize() override { return DWORD(FData.size()); }

private:
    std::vector<BYTE> FData;
    std::atomic<ULONG> FRefs{1};
};

ID3DXBuffer* TextBuffer(const std::string& text) {
    auto* b = new Buffer(DWORD(text.size() + 1));
    std::memcpy(b->GetBufferPointer(), text.c_str(), text.size() + 1);
    return b;
}

// Anything a handle may name.
struct Object {
    virtual ~Object() = default;
    std::string Name;
    std::vector<std::unique_ptr<struct Param>> Annotations;
};

struct Param : Object {
    fx::Parameter Decl;
    std::vector<BYTE> Value;  // numeric: 4 bytes per element in element order
    std::string String;
    ComPtr<IDirect3DBaseTexture9> Texture;
    int SamplerStage = -1;
    bool Numeric() const { return Decl.Class <= D3DXPC_MATRIX_COLUMNS; }
    bool IsFloat() const { return Decl.Type == D3DXPT_FLOAT; }
    UINT Count() const { return Decl.Rows * Decl.Columns * std::max<UINT>(1, Decl.Elements); }
};

struct PassImpl : Object {
    fx::Pass Decl;
    std::shared_ptr<const fx::CompiledStage> Stages[2];
    ComPtr<IEx9Program> Program;
    bool Valid = true;
};

struct TechniqueImpl : Object {
    std::vector<std::unique_ptr<PassImpl>> Passes;
};

struct FunctionImpl : Object {};

void FillParam(Param& p, const fx::Parameter& decl) {
    p.Decl = decl;
    p.Name = decl.Name;
    p.String = decl.String;
    if (p.Numeric()) {
        p.Value.assign(size_t(p.Count()) * 4, 0);
        if (decl.HasInitialValue)
            for (UINT i = 0; i < p.Count() && i < decl.Floats.size(); ++i) {
                if (p.IsFloat())
                    std::memcpy(&p.Value[i * 4], &decl.Floats[i], 4);
                else
                    std::memcpy(&p.Value[i * 4], &decl.Ints[i], 4);
            }
    }
    for (const fx::Parameter& a : decl.Annotations) {
        auto ap = std::make_unique<Param>();
        FillParam(*ap, a);
        p.Annotations.push_back(std::move(ap));
    }
}

template <class T>
void FillAnnotations(Object& o, const std::vector<T>& list) {
    for (const T& a : list) {
        auto ap = std::make_unique<Param>();
        FillParam(*ap, a);
        o.Annotations.push_back(std::move(ap));
    }
}

float ElementFloat(const Param& p, UINT i) {
    if (p.IsFloat()) {
        float f;
        std::memcpy(&f, &p.Value[i * 4], 4);
        return f;
    }
    int32_t n;
    std::memcpy(&n, &p.Value[i * 4], 4);
    return float(n);
}

void SetElementFloat(Param& p, UINT i, float f) {
    if (p.IsFloat()) {
        std::memcpy(&p.Value[i * 4], &f, 4);
        return;
    }
    const int32_t n = p.Decl.Type == D3DXPT_BOOL ? (f != 0.0f ? 1 : 0) : int32_t(f);
    std::memcpy(&p.Value[i * 4], &n, 4);
}

DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

bool IsFloatState(const fx::StateInfo& s) {
    if (s.Kind == fx::StateKind::Sampler) return s.Id == D3DSAMP_MIPMAPLODBIAS;
    if (s.Kind != fx::StateKind::Render) return false;
    switch (s.Id) {
        case D3DRS_FOGSTART:
        case D3DRS_FOGEND:
        case D3DRS_FOGDENSITY:
        case D3DRS_POINTSIZE:
        case D3DRS_DEPTHBIAS:
        case D3DRS_SLOPESCALEDEPTHBIAS:
            return true;
        default:
            return false;
    }
}

class EffectImpl : public ID3DXEffect {
public:
    explicit EffectImpl(IDirect3DDevice9* device) : FDevice(device) {}

    // Builds the effect from the parsed layer and compiles its passes; false with error
    // lines when anything does not compile.
    bool Build(const fx::Effect& fxEffect, std::vector<std::string>& errors) {
        FHlsl = fxEffect.Hlsl;
        int samplerStage = 0;
        for (const fx::Parameter& decl : fxEffect.Parameters) {
            if (decl.Type >= D3DXPT_TEXTURE1D && decl.Type <= D3DXPT_TEXTURECUBE) {
                errors.push_back(fx::ErrorLine(decl.At, "texture parameters use the plain 'texture' type"));
                continue;
            }
            auto p = std::make_unique<Param>();
            FillParam(*p, decl);
            if (decl.Type == D3DXPT_SAMPLER ||
                (decl.Type >= D3DXPT_SAMPLER1D && decl.Type <= D3DXPT_SAMPLERCUBE))
                p->SamplerStage = samplerStage++;
            Register(p.get());
            FParams.push_back(std::move(p));
        }
        std::set<std::string> seen;
        for (const fx::Function& f : fxEffect.Functions) {
            if (!seen.insert(f.Name).second) continue;
            auto fn = std::make_unique<FunctionImpl>();
            fn->Name = f.Name;
            Register(fn.get());
            FFunctions.push_back(std::move(fn));
        }
        // Entry points: compile arguments get a wrapper function appended to the text.
        std::map<std::string, std::string> wrappers;
        std::string appended;
        auto entryFor = [&](const fx::StateValue& v, const fx::Where& at, std::string& entry) -> bool {
            bool known = false;
            for (const fx::Function& f : fxEffect.Functions) known = known || f.Name == v.Text;
            if (!known) {
                errors.push_back(fx::ErrorLine(at, "'" + v.Text + "' is no function of the effect"));
                return false;
            }
            if (v.Arguments.empty()) {
                entry = v.Text;
                return true;
            }
            std::string key = v.Text;
            for (const std::string& a : v.Arguments) key += "," + a;
            auto it = wrappers.find(key);
            if (it != wrappers.end()) {
                entry = it->second;
                return true;
            }
            const fx::Function* f = nullptr;
            for (const fx::Function& candidate : fxEffect.Functions) {
                if (candidate.Name != v.Text) continue;
                size_t uniforms = 0;
                for (const auto& prm : candidate.Params) uniforms += prm.Uniform ? 1 : 0;
                if (uniforms >= v.Arguments.size()) {
                    f = &candidate;
                    break;
                }
            }
            if (!f) {
                errors.push_back(fx::ErrorLine(at, "'" + v.Text + "' has no uniform parameters for the " +
                                                       std::to_string(v.Arguments.size()) +
                                                       " compile arguments"));
                return false;
            }
            entry = "ex9_entry" + std::to_string(wrappers.size());
            std::string params, call;
            size_t next = 0;
            for (const auto& prm : f->Params) {
                if (!call.empty()) call += ", ";
                if (prm.Uniform && next < v.Arguments.size()) {
                    call += v.Arguments[next++];
                    continue;
                }
                if (prm.Uniform) {
                    call += prm.Name;  // a uniform left open reads the global of that name
                    continue;
                }
                if (!params.empty()) params += ", ";
                params += prm.Text;
                call += prm.Name;
            }
            appended += f->ReturnType + " " + entry + "(" + params + ")" +
                        (f->Semantic.empty() ? "" : " : " + f->Semantic) + " { " +
                        (f->ReturnType == "void" ? "" : "return ") + f->Name + "(" + call + "); }\n";
            wrappers.emplace(key, entry);
            return true;
        };
        struct Job {
            PassImpl* Pass;
            int Stage;
            std::string Entry;
            fx::Where At;
        };
        std::vector<Job> jobs;
        for (const fx::Technique& t : fxEffect.Techniques) {
            auto tech = std::make_unique<TechniqueImpl>();
            tech->Name = t.Name;
            FillAnnotations(*tech, t.Annotations);
            for (const fx::Pass& pdecl : t.Passes) {
                auto pass = std::make_unique<PassImpl>();
                pass->Name = pdecl.Name;
                pass->Decl = pdecl;
                FillAnnotations(*pass, pdecl.Annotations);
                for (const fx::StateAssignment& s : pdecl.States) {
                    if (s.Value.Type != fx::StateValue::Compile) continue;
                    const int stage = s.Value.Profile.compare(0, 3, "vs_") == 0 ? 0 : 1;
                    std::string entry;
                    if (entryFor(s.Value, s.At, entry)) jobs.push_back({pass.get(), stage, entry, s.At});
                }
                Register(pass.get());
                tech->Passes.push_back(std::move(pass));
            }
            Register(tech.get());
            FTechniques.push_back(std::move(tech));
        }
        if (!appended.empty()) FHlsl += "\n#line 1 \"memory\"\n" + appended;
        // One budget for the whole effect: the compiler reads the whole text for each
        // stage it compiles, counted before any compiles; the driver's work for each
        // program the passes make, counted before any is made.
        std::set<std::pair<int, std::string>> distinct;
        for (const Job& job : jobs)
            if (distinct.emplace(job.Stage, job.Entry).second &&
                distinct.size() * std::max<size_t>(FHlsl.size(), 1) > fx::KMaxEffectCompiledBytes) {
                errors.push_back(fx::ErrorLine(
                    job.At, "the effect's stages ask the shader compiler to read more than " +
                                std::to_string(fx::KMaxEffectCompiledBytes >> 20) + " MB of text together"));
                return false;
            }
        std::set<std::string> reported;
        for (const Job& job : jobs) {
            auto stage = fx::CompileStage(FHlsl, job.Entry, job.Stage == 0, job.At);
            job.Pass->Stages[job.Stage] = stage;
            for (const std::string& e : stage->Errors)
                if (reported.insert(e).second) errors.push_back(e);
        }
        std::set<std::pair<const fx::CompiledStage*, const fx::CompiledStage*>> programs;
        uint64_t work = 0;
        for (auto& tech : FTechniques)
            for (auto& pass : tech->Passes) {
                if (!errors.empty() || !programs.emplace(pass->Stages[0].get(), pass->Stages[1].get()).second)
                    continue;
                for (const auto& stage : pass->Stages) work += stage ? stage->Work : 0;
                if (work > fx::KMaxEffectWork)
                    errors.push_back(fx::ErrorLine(
                        pass->Decl.At, "the effect's passes ask the driver for more than " +
                                           std::to_string(fx::KMaxEffectWork) +
                                           " instructions together once their calls are inlined"));
            }
        for (auto& tech : FTechniques)
            for (auto& pass : tech->Passes)
                if (pass->Stages[1] && !pass->Stages[0])
                    errors.push_back(
                        fx::ErrorLine(pass->Decl.At, "a pass with a pixel shader needs a vertex shader"));
        if (!errors.empty()) return false;
        if (!FTechniques.empty()) FCurrent = FTechniques[0].get();
        return true;
    }

    // ---- IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
        if (!ppvObject) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ID3DXEffect) {
            AddRef();
            *ppvObject = static_cast<ID3DXEffect*>(this);
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++FRefs; }
    ULONG Release() override {
        const ULONG r = --FRefs;
        if (r == 0) delete this;
        return r;
    }

    // ---- descriptions
    HRESULT GetDesc(D3DXEFFECT_DESC* pDesc) override {
        if (!pDesc) return D3DERR_INVALIDCALL;
        *pDesc = {"ex9x effect compiler", UINT(FParams.size()), UINT(FTechniques.size()),
                  UINT(FFunctions.size())};
        return S_OK;
    }
    HRESULT GetParameterDesc(D3DXHANDLE h, D3DXPARAMETER_DESC* pDesc) override {
        Param* p = ParamOf(h);
        if (!p || !pDesc) return D3DERR_INVALIDCALL;
        const fx::Parameter& d = p->Decl;
        pDesc->Name = p->Name.c_str();
        pDesc->Semantic = d.Semantic.empty() ? nullptr : d.Semantic.c_str();
        pDesc->Class = d.Class;
        pDesc->Type = d.Type;
        pDesc->Rows = d.Rows;
        pDesc->Columns = d.Columns;
        pDesc->Elements = d.Elements;
        pDesc->Annotations = UINT(p->Annotations.size());
        pDesc->StructMembers = 0;
        pDesc->Flags = 0;
        pDesc->Bytes = p->Numeric() ? UINT(p->Value.size()) : 4;
        return S_OK;
    }
    HRESULT GetTechniqueDesc(D3DXHANDLE h, D3DXTECHNIQUE_DESC* pDesc) override {
        TechniqueImpl* t = TechniqueOf(h);
        if (!t || !pDesc) return D3DERR_INVALIDCALL;
        *pDesc = {t->Name.c_str(), UINT(t->Passes.size()), UINT(t->Annotations.size())};
        return S_OK;
    }
    HRESULT GetPassDesc(D3DXHANDLE h, D3DXPASS_DESC* pDesc) override {
        auto* p = Find<PassImpl>(h);
        if (!p || !pDesc) return D3DERR_INVALIDCALL;
        *pDesc = {p->Name.c_str(), UINT(p->Annotations.size()), nullptr, nullptr};
        return S_OK;
    }
    HRESULT GetFunctionDesc(D3DXHANDLE h, D3DXFUNCTION_DESC* pDesc) override {
        auto* f = Find<FunctionImpl>(h);
        if (!f || !pDesc) return D3DERR_INVALIDCALL;
        *pDesc = {f->Name.c_str(), 0};
        return S_OK;
    }

    // ---- handles
    D3DXHANDLE GetParameter(D3DXHANDLE hParent, UINT Index) override {
        if (hParent) return nullptr;
        return Index < FParams.size() ? HandleOf(FParams[Index].get()) : nullptr;
    }
    D3DXHANDLE GetParameterByName(D3DXHANDLE hParent, const char* pName) override {
        return hParent ? nullptr : HandleOf(Named(FParams, pName));
    }
    D3DXHANDLE GetParameterBySemantic(D3DXHANDLE hParent, const char* pSemantic) override {
        if (hParent || !pSemantic) return nullptr;
        for (auto& p : FParams)
            if (!p->Decl.Semantic.empty() && strcasecmp(p->Decl.Semantic.c_str(), pSemantic) == 0)
                return HandleOf(p.get());
        return nullptr;
    }
    D3DXHANDLE GetParameterElement(D3DXHANDLE, UINT) override { return nullptr; }
    D3DXHANDLE GetTechnique(UINT Index) override {
        return Index < FTechniques.size() ? HandleOf(FTechniques[Index].get()) : nullptr;
    }
    D3DXHANDLE GetTechniqueByName(const char* pName) override { return HandleOf(Named(FTechniques, pName)); }
    D3DXHANDLE GetPass(D3DXHANDLE hTechnique, UINT Index) override {
        TechniqueImpl* t = TechniqueOf(hTechnique);
        return t && Index < t->Passes.size() ? HandleOf(t->Passes[Index].get()) : nullptr;
    }
    D3DXHANDLE GetPassByName(D3DXHANDLE hTechnique, const char* pName) override {
        TechniqueImpl* t = TechniqueOf(hTechnique);
        return t ? HandleOf(Named(t->Passes, pName)) : nullptr;
    }
    D3DXHANDLE GetFunction(UINT Index) override {
        return Index < FFunctions.size() ? HandleOf(FFunctions[Index].get()) : nullptr;
    }
    D3DXHANDLE GetFunctionByName(const char* pName) override { return HandleOf(Named(FFunctions, pName)); }
    D3DXHANDLE GetAnnotation(D3DXHANDLE hObject, UINT Index) override {
        Object* o = ObjectOf(hObject);
        return o && Index < o->Annotations.size() ? HandleOf(o->Annotations[Index].get()) : nullptr;
    }
    D3DXHANDLE GetAnnotationByName(D3DXHANDLE hObject, const char* pName) override {
        Object* o = ObjectOf(hObject);
        if (!o || !pName) return nullptr;
        for (auto& a : o->Annotations)
            if (strcasecmp(a->Name.c_str(), pName) == 0) return HandleOf(a.get());
        return nullptr;
    }

    // ---- values
    HRESULT SetValue(D3DXHANDLE h, const void* pData, UINT Bytes) override {
        Param* p = ParamOf(h);
        if (!p || !pData) return D3DERR_INVALIDCALL;
        if (!p->Numeric()) return D3DERR_INVALIDCALL;
        std::memcpy(p->Value.data(), pData, std::min<size_t>(Bytes, p->Value.size()));
        FDirty = true;
        return S_OK;
    }
    HRESULT GetValue(D3DXHANDLE h, void* pData, UINT Bytes) override {
        Param* p = ParamOf(h);
        if (!p || !pData || !p->Numeric()) return D3DERR_INVALIDCALL;
        std::memcpy(pData, p->Value.data(), std::min<size_t>(Bytes, p->Value.size()));
        return S_OK;
    }
    HRESULT SetBool(D3DXHANDLE h, BOOL b) override { return SetFloat(h, b ? 1.0f : 0.0f); }
    HRESULT GetBool(D3DXHANDLE h, BOOL* pb) override {
        float f = 0;
        const HRESULT hr = GetFloat(h, &f);
        if (SUCCEEDED(hr) && pb) *pb = f != 0.0f;
        return hr;
    }
    HRESULT SetInt(D3DXHANDLE h, INT n) override {
        Param* p = ParamOf(h);
        if (!p || !p->Numeric()) return D3DERR_INVALIDCALL;
        if (p->IsFloat())
            SetElementFloat(*p, 0, float(n));
        else
            std::memcpy(p->Value.data(), &n, 4);
        FDirty = true;
        return S_OK;
    }
    HRESULT GetInt(D3DXHANDLE h, INT* pn) override {
        Param* p = ParamOf(h);
        if (!p || !pn || !p->Numeric()) return D3DERR_INVALIDCALL;
        if (p->IsFloat())
            *pn = INT(ElementFloat(*p, 0));
        else
            std::memcpy(pn, p->Value.data(), 4);
        return S_OK;
    }
    HRESULT SetFloat(D3DXHANDLE h, FLOAT f) override { return SetFloatArray(h, &f, 1); }
    HRESULT GetFloat(D3DXHANDLE h, FLOAT* pf) override { return GetFloatArray(h, pf, 1); }
    HRESULT SetFloatArray(D3DXHANDLE h, const FLOAT* pf, UINT Count) override {
        Param* p = ParamOf(h);
        if (!p || !pf || !p->Numeric()) return D3DERR_INVALIDCALL;
        for (UINT i = 0; i < Count && i < p->Count(); ++i) SetElementFloat(*p, i, pf[i]);
        FDirty = true;
        return S_OK;
    }
    HRESULT GetFloatArray(D3DXHANDLE h, FLOAT* pf, UINT Count) override {
        Param* p = ParamOf(h);
        if (!p || !pf || !p->Numeric()) return D3DERR_INVALIDCALL;
        for (UINT i = 0; i < Count; ++i) pf[i] = i < p->Count() ? ElementFloat(*p, i) : 0.0f;
        return S_OK;
    }
    HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override {
        if (!v) return D3DERR_INVALIDCALL;
        const float f[4] = {v->x, v->y, v->z, v->w};
        Param* p = ParamOf(h);
        if (!p || !p->Numeric()) return D3DERR_INVALIDCALL;
        return SetFloatArray(h, f, std::min<UINT>(4, p->Decl.Rows * p->Decl.Columns));
    }
    HRESULT GetVector(D3DXHANDLE h, D3DXVECTOR4* v) override {
        if (!v) return D3DERR_INVALIDCALL;
        float f[4] = {};
        Param* p = ParamOf(h);
        if (!p || !p->Numeric()) return D3DERR_INVALIDCALL;
        GetFloatArray(h, f, std::min<UINT>(4, p->Decl.Rows * p->Decl.Columns));
        *v = {f[0], f[1], f[2], f[3]};
        return S_OK;
    }
    HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override { return WriteMatrix(h, m, false); }
    HRESULT SetMatrixTranspose(D3DXHANDLE h, const D3DXMATRIX* m) override { return WriteMatrix(h, m, true); }
    HRESULT GetMatrix(D3DXHANDLE h, D3DXMATRIX* m) override {
        Param* p = ParamOf(h);
        if (!p || !m || !p->Numeric()) return D3DERR_INVALIDCALL;
        *m = D3DXMATRIX();
        for (UINT r = 0; r < p->Decl.Rows && r < 4; ++r)
            for (UINT c = 0; c < p->Decl.Columns && c < 4; ++c)
                m->m[r][c] = ElementFloat(*p, r * p->Decl.Columns + c);
        return S_OK;
    }
    HRESULT SetString(D3DXHANDLE h, const char* s) override {
        Param* p = ParamOf(h);
        if (!p || !s || p->Decl.Type != D3DXPT_STRING) return D3DERR_INVALIDCALL;
        p->String = s;
        return S_OK;
    }
    HRESULT GetString(D3DXHANDLE h, const char** ps) override {
        Param* p = ParamOf(h);
        if (!p || !ps || p->Decl.Type != D3DXPT_STRING) return D3DERR_INVALIDCALL;
        *ps = p->String.c_str();
        return S_OK;
    }
    HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* t) override {
        Param* p = ParamOf(h);
        if (!p || p->Decl.Type < D3DXPT_TEXTURE || p->Decl.Type > D3DXPT_TEXTURECUBE)
            return D3DERR_INVALIDCALL;
        p->Texture = ComPtr<IDirect3DBaseTexture9>(t);
        // Inside a pass, CommitChanges binds it: two users of one effect each draw
        // with their own texture.
        FDirty = FTexturesDirty = true;
        return S_OK;
    }
    HRESULT GetTexture(D3DXHANDLE h, IDirect3DBaseTexture9** pt) override {
        Param* p = ParamOf(h);
        if (!p || !pt || p->Decl.Type < D3DXPT_TEXTURE || p->Decl.Type > D3DXPT_TEXTURECUBE)
            return D3DERR_INVALIDCALL;
        *pt = p->Texture.Get();
        if (*pt) (*pt)->AddRef();
        return S_OK;
    }

    // ---- techniques and drawing
    HRESULT SetTechnique(D3DXHANDLE h) override {
        TechniqueImpl* t = TechniqueOf(h);
        if (!t) return D3DERR_INVALIDCALL;
        FCurrent = t;
        return S_OK;
    }
    D3DXHANDLE GetCurrentTechnique() override { return HandleOf(FCurrent); }
    HRESULT ValidateTechnique(D3DXHANDLE h) override {
        TechniqueImpl* t = TechniqueOf(h);
        if (!t) return D3DERR_INVALIDCALL;
        for (auto& p : t->Passes)
            if (!p->Valid) return E_FAIL;
        return S_OK;
    }
    HRESULT FindNextValidTechnique(D3DXHANDLE h, D3DXHANDLE* pNext) override {
        if (!pNext) return D3DERR_INVALIDCALL;
        size_t start = 0;
        if (TechniqueImpl* t = TechniqueOf(h))
            for (size_t i = 0; i < FTechniques.size(); ++i)
                if (FTechniques[i].get() == t) start = i + 1;
        for (size_t i = start; i < FTechniques.size(); ++i)
            if (ValidateTechnique(HandleOf(FTechniques[i].get())) == S_OK) {
                *pNext = HandleOf(FTechniques[i].get());
                return S_OK;
            }
        *pNext = nullptr;
        return S_FALSE;
    }
    HRESULT Begin(UINT* pPasses, DWORD Flags) override {
        if (!FCurrent || FInBegin) return D3DERR_INVALIDCALL;
        FInBegin = true;
        // Unless told not to, what the passes change is given back at End: a texture or
        // render state of the effect must not reach what is drawn after it.
        FSaving = !(Flags & D3DXFX_DONOTSAVESTATE) && FDevice && !FStateManager;
        if (pPasses) *pPasses = UINT(FCurrent->Passes.size());
        return S_OK;
    }
    HRESULT BeginPass(UINT Pass) override {
        if (!FInBegin || FPass || Pass >= FCurrent->Passes.size()) return D3DERR_INVALIDCALL;
        FPass = FCurrent->Passes[Pass].get();
        for (const fx::StateAssignment& s : FPass->Decl.States) ApplyState(s, -1);
        if (FDevice) Ex9SetProgram(FDevice.Get(), FPass->Program.Get());
        ApplySamplers();
        FTexturesDirty = false;
        FDirty = true;
        return CommitChanges();
    }
    HRESULT CommitChanges() override {
        if (!FPass) return D3DERR_INVALIDCALL;
        if (FTexturesDirty) {
            FTexturesDirty = false;
            for (const fx::StateAssignment& s : FPass->Decl.States)
                if (const fx::StateInfo* info = fx::FindState(s.Name);
                    info &&
                    (info->Kind == fx::StateKind::Texture || info->Kind == fx::StateKind::SamplerObject))
                    ApplyState(s, -1);
            ApplySamplers();
        }
        if (!FDirty || !FPass->Program) return S_OK;
        FDirty = false;
        for (int stage = 0; stage < 2; ++stage) {
            const fx::CompiledStage* s = FPass->Stages[stage].get();
            if (!s || s->BlockName.empty()) continue;
            FBlock.assign(s->BlockSize, 0);
            for (const fx::UniformMember& m : s->Members)
                if (Param* p = FindParam(m.Name)) WriteMember(*p, m);
            FPass->Program->SetBlockData(UINT(stage), FBlock.data(), UINT(FBlock.size()));
        }
        return S_OK;
    }
    HRESULT EndPass() override {
        if (!FPass) return D3DERR_INVALIDCALL;
        FPass = nullptr;
        return S_OK;
    }
    HRESULT End() override {
        if (!FInBegin) return D3DERR_INVALIDCALL;
        FInBegin = false;
        FPass = nullptr;
        if (FDevice) Ex9SetProgram(FDevice.Get(), nullptr);
        RestoreSavedState();
        return S_OK;
    }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        if (!ppDevice || !FDevice) return D3DERR_INVALIDCALL;
        *ppDevice = FDevice.Get();
        (*ppDevice)->AddRef();
        return S_OK;
    }
    HRESULT SetStateManager(ID3DXEffectStateManager* pManager) override {
        FStateManager = ComPtr<ID3DXEffectStateManager>(pManager);
        return S_OK;
    }
    HRESULT GetStateManager(ID3DXEffectStateManager** ppManager) override {
        if (!ppManager) return D3DERR_INVALIDCALL;
        *ppManager = FStateManager.Get();
        if (*ppManager) (*ppManager)->AddRef();
        return S_OK;
    }
    HRESULT OnLostDevice() override { return S_OK; }
    HRESULT OnResetDevice() override { return S_OK; }

private:
    ~EffectImpl() = default;

    void Register(Object* o) {
        FHandles.insert(o);
        for (auto& a : o->Annotations) Register(a.get());
    }
    static D3DXHANDLE HandleOf(const Object* o) { return reinterpret_cast<D3DXHANDLE>(o); }
    // The first object of List named Name (exactly), or null.
    template <class T>
    static T* Named(const std::vector<std::unique_ptr<T>>& list, const char* name) {
        if (!name) return nullptr;
        for (const auto& o : list)
            if (o->Name == name) return o.get();
        return nullptr;
    }
    Object* ObjectOf(D3DXHANDLE h) const {
        if (!h) return nullptr;
        auto it = FHandles.find(reinterpret_cast<const Object*>(h));
        if (it != FHandles.end()) return const_cast<Object*>(*it);
        // A name: a parameter first, then a technique.
        for (auto& p : FParams)
            if (p->Name == h) return p.get();
        for (auto& t : FTechniques)
            if (t->Name == h) return t.get();
        return nullptr;
    }
    template <class T>
    T* Find(D3DXHANDLE h) const {
        return dynamic_cast<T*>(ObjectOf(h));
    }
    Param* ParamOf(D3DXHANDLE h) const { return Find<Param>(h); }
    TechniqueImpl* TechniqueOf(D3DXHANDLE h) const { return Find<TechniqueImpl>(h); }
    Param* FindParam(const std::string& name) const { return Named(FParams, name.c_str()); }

    HRESULT WriteMatrix(D3DXHANDLE h, const D3DXMATRIX* m, bool transpose) {
        Param* p = ParamOf(h);
        if (!p || !m || !p->Numeric()) return D3DERR_INVALIDCALL;
        for (UINT r = 0; r < p->Decl.Rows && r < 4; ++r)
            for (UINT c = 0; c < p->Decl.Columns && c < 4; ++c)
                SetElementFloat(*p, r * p->Decl.Columns + c, transpose ? m->m[c][r] : m->m[r][c]);
        FDirty = true;
        return S_OK;
    }

    // One parameter's value into the uniform block at the reflected places.
    void WriteMember(const Param& p, const fx::UniformMember& m) {
        if (!p.Numeric()) return;
        const UINT rows = p.Decl.Rows, cols = p.Decl.Columns;
        const UINT elements = std::max<UINT>(
            1, std::min<UINT>(std::max<UINT>(1, p.Decl.Elements), m.Elements ? m.Elements : 1));
        for (UINT e = 0; e < elements; ++e) {
            const uint32_t base = m.Offset + e * m.ArrayStride;
            for (UINT r = 0; r < rows; ++r)
                for (UINT c = 0; c < cols; ++c) {
                    uint32_t at;
                    if (m.Vectors > 1)
                        at = base + (m.RowMajor ? c * m.MatrixStride + r * 4 : r * m.MatrixStride + c * 4);
                    else
                        at = base + (r * cols + c) * 4;
                    if (at + 4 > FBlock.size()) continue;
                    const UINT i = e * rows * cols + r * cols + c;
                    if (m.Integer == !p.IsFloat()) {
                        std::memcpy(&FBlock[at], &p.Value[i * 4], 4);
                    } else if (m.Integer) {
                        const int32_t n = int32_t(ElementFloat(p, i));
                        std::memcpy(&FBlock[at], &n, 4);
                    } else {
                        const float f = ElementFloat(p, i);
                        std::memcpy(&FBlock[at], &f, 4);
                    }
                }
        }
    }

    DWORD ValueOf(const fx::StateInfo& info, const fx::StateValue& v) const {
        if (v.Type == fx::StateValue::Parameter) {
            Param* p = FindParam(v.Text);
            if (!p || !p->Numeric()) return 0;
            const float f = ElementFloat(*p, 0);
            return IsFloatState(info) ? FloatBits(f) : DWORD(int64_t(f));
        }
        return IsFloatState(info) ? FloatBits(float(v.Number)) : DWORD(int64_t(v.Number));
    }

    void ApplyState(const fx::StateAssignment& s, int samplerOverride) {
        const fx::StateInfo* info = fx::FindState(s.Name);
        if (!info) return;
        const DWORD index = samplerOverride >= 0 ? DWORD(samplerOverride) : DWORD(s.Index);
        switch (info->Kind) {
            case fx::StateKind::Render:
                RenderState(D3DRENDERSTATETYPE(info->Id), ValueOf(*info, s.Value));
                break;
            case fx::StateKind::Sampler:
                SamplerState(index, D3DSAMPLERSTATETYPE(info->Id), ValueOf(*info, s.Value));
                break;
            case fx::StateKind::Stage:
                StageState(index, D3DTEXTURESTAGESTATETYPE(info->Id), ValueOf(*info, s.Value));
                break;
            case fx::StateKind::Texture:
                if (Param* t = FindParam(s.Value.Text)) BindTexture(index, t->Texture.Get());
                break;
            case fx::StateKind::SamplerObject:
                if (Param* sampler = FindParam(s.Value.Text)) ApplySampler(*sampler, index);
                break;
            case fx::StateKind::VertexShader:
            case fx::StateKind::PixelShader:
                break;
        }
    }
    // The samplers the pass's shaders read, each at its stage.
    void ApplySamplers() {
        for (int stage = 0; stage < 2; ++stage)
            if (FPass->Stages[stage])
                for (const std::string& name : FPass->Stages[stage]->Samplers) {
                    const bool both = stage == 1 && FPass->Stages[0] &&
                                      std::count(FPass->Stages[0]->Samplers.begin(),
                                                 FPass->Stages[0]->Samplers.end(), name) > 0;
                    if (Param* sampler = FindParam(name); sampler && !both)
                        ApplySampler(*sampler, DWORD(sampler->SamplerStage));
                }
    }
    // The device's value of a state before the effect first changes it (Kind: 0 render,
    // 1 sampler, 2 stage).
    void SaveState(int Kind, DWORD Stage, DWORD Type) {
        if (!FSaving) return;
        const uint64_t key = (uint64_t(Kind) << 48) | (uint64_t(Stage) << 32) | Type;
        if (FSavedStates.count(key)) return;
        DWORD value = 0;
        HRESULT hr = E_FAIL;
        if (Kind == 0) hr = FDevice->GetRenderState(D3DRENDERSTATETYPE(Type), &value);
        if (Kind == 1) hr = FDevice->GetSamplerState(Stage, D3DSAMPLERSTATETYPE(Type), &value);
        if (Kind == 2) hr = FDevice->GetTextureStageState(Stage, D3DTEXTURESTAGESTATETYPE(Type), &value);
        if (SUCCEEDED(hr)) FSavedStates.emplace(key, value);
    }
    void SaveTexture(DWORD Stage) {
        if (!FSaving || FSavedTextures.count(Stage)) return;
        IDirect3DBaseTexture9* texture = nullptr;
        if (SUCCEEDED(FDevice->GetTexture(Stage, &texture)))
            FSavedTextures.emplace(Stage, ComPtr<IDirect3DBaseTexture9>::Attach(texture));
    }
    void RestoreSavedState() {
        if (FDevice) {
            for (const auto& [key, value] : FSavedStates) {
                const int kind = int(key >> 48);
                const DWORD stage = DWORD((key >> 32) & 0xFFFF), type = DWORD(key & 0xFFFFFFFF);
                if (kind == 0) FDevice->SetRenderState(D3DRENDERSTATETYPE(type), value);
                if (kind == 1) FDevice->SetSamplerState(stage, D3DSAMPLERSTATETYPE(type), value);
                if (kind == 2) FDevice->SetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type), value);
            }
            for (const auto& [stage, texture] : FSavedTextures) FDevice->SetTexture(stage, texture.Get());
        }
        FSavedStates.clear();
        FSavedTextures.clear();
        FSaving = false;
    }
    void ApplySampler(const Param& sampler, DWORD stage) {
        if (stage >= 16) return;
        for (const fx::StateAssignment& s : sampler.Decl.SamplerStates) ApplyState(s, int(stage));
    }
    void RenderState(D3DRENDERSTATETYPE state, DWORD value) {
        SaveState(0, 0, DWORD(state));
        if (FStateManager)
            FStateManager->SetRenderState(state, value);
        else if (FDevice)
            FDevice->SetRenderState(state, value);
    }
    void SamplerState(DWORD stage, D3DSAMPLERSTATETYPE type, DWORD value) {
        SaveState(1, stage, DWORD(type));
        if (FStateManager)
            FStateManager->SetSamplerState(stage, type, value);
        else if (FDevice)
            FDevice->SetSamplerState(stage, type, value);
    }
    void StageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
        SaveState(2, stage, DWORD(type));
        if (FStateManager)
            FStateManager->SetTextureStageState(stage, type, value);
        else if (FDevice)
            FDevice->SetTextureStageState(stage, type, value);
    }
    void BindTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
        SaveTexture(stage);
        if (FStateManager)
            FStateManager->SetTexture(stage, texture);
        else if (FDevice)
            FDevice->SetTexture(stage, texture);
    }

public:
    bool HasDevice() const { return FDevice.Get() != nullptr; }
    // The device the effect draws on: its passes' programs are made there.
    void Attach(IDirect3DDevice9* device) {
        FDevice = ComPtr<IDirect3DDevice9>(device);
        MakePrograms();
    }

    // The program each pass with shaders makes (one per distinct pair, in pass order).
    std::vector<D3DXEffectProgram> Programs() const {
        std::vector<D3DXEffectProgram> out;
        std::set<std::pair<const fx::CompiledStage*, const fx::CompiledStage*>> seen;
        for (const auto& tech : FTechniques)
            for (const auto& pass : tech->Passes)
                if (pass->Stages[0] && seen.emplace(pass->Stages[0].get(), pass->Stages[1].get()).second)
                    out.push_back(ProgramOf(*pass));
        return out;
    }

    static D3DXEffectProgram ProgramOf(const PassImpl& pass) {
        const fx::CompiledStage* vs = pass.Stages[0].get();
        const fx::CompiledStage* ps = pass.Stages[1].get();
        return {vs->Glsl, ps ? ps->Glsl : PassThroughPixel(vs->Glsl), vs->BlockName, ps ? ps->BlockName : ""};
    }

private:
    void MakePrograms() {
        if (!FDevice) return;
        for (auto& tech : FTechniques)
            for (auto& pass : tech->Passes) {
                const fx::CompiledStage* vs = pass->Stages[0].get();
                const fx::CompiledStage* ps = pass->Stages[1].get();
                if (!vs) continue;  // neither stage: the fixed-function pipeline
                const D3DXEffectProgram sources = ProgramOf(*pass);
                EX9_PROGRAM_DESC desc{sources.VertexGlsl.c_str(), sources.PixelGlsl.c_str(),
                                      sources.VertexBlock.c_str(), sources.PixelBlock.c_str()};
                IEx9Program* program = nullptr;
                if (FAILED(Ex9CreateProgram(FDevice.Get(), &desc, &program)) || !program) {
                    pass->Valid = false;
                    continue;
                }
                pass->Program = ComPtr<IEx9Program>::Attach(program);
                pass->Valid = program->IsLinked() != 0;
                for (const fx::CompiledStage* s : {vs, ps})
                    if (s)
                        for (const std::string& name : s->Samplers)
                            if (Param* sampler = FindParam(name))
                                program->SetSamplerStage(name.c_str(),
                                                         UINT(std::max(sampler->SamplerStage, 0)));
            }
    }

    // A pass with only a vertex shader: pixels take its first colour, else white.
    static std::string PassThroughPixel(const std::string& vertexGlsl) {
        const bool color = vertexGlsl.find("out vec4 ex9_v_COLOR0;") != std::string::npos;
        return std::string("#version 330\n") + (color ? "in vec4 ex9_v_COLOR0;\n" : "") +
               "layout(location = 0) out vec4 ex9_o_0;\nvoid main()\n{\n    ex9_o_0 = " +
               (color ? "ex9_v_COLOR0" : "vec4(1.0)") + ";\n}\n";
    }

    std::atomic<ULONG> FRefs{1};
    ComPtr<IDirect3DDevice9> FDevice;
    ComPtr<ID3DXEffectStateManager> FStateManager;
    std::string FHlsl;
    std::vector<std::unique_ptr<Param>> FParams;
    std::vector<std::unique_ptr<TechniqueImpl>> FTechniques;
    std::vector<std::unique_ptr<FunctionImpl>> FFunctions;
    std::unordered_set<const Object*> FHandles;
    TechniqueImpl* FCurrent = nullptr;
    PassImpl* FPass = nullptr;
    bool FInBegin = false;
    bool FTexturesDirty = false;
    // State saved between Begin and End (see Begin).
    bool FSaving = false;
    std::map<uint64_t, DWORD> FSavedStates;
    std::map<DWORD, ComPtr<IDirect3DBaseTexture9>> FSavedTextures;
    bool FDirty = true;
    std::vector<BYTE> FBlock;
};

}  // namespace

HRESULT D3DXCreateBuffer(DWORD NumBytes, ID3DXBuffer** ppBuffer) {
    if (!ppBuffer) return D3DERR_INVALIDCALL;
    *ppBuffer = new Buffer(NumBytes);
    return S_OK;
}

HRESULT D3DXCreateEffectWithoutDevice(const void* pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines,
                                      ID3DXInclude* pInclude, ID3DXEffectPool* pPool, ID3DXEffect** ppEffect,
                                      ID3DXBuffer** ppCompilationErrors) {
    if (ppCompilationErrors) *ppCompilationErrors = nullptr;
    if (!ppEffect || (!pSrcData && SrcDataLen > 0)) return D3DERR_INVALIDCALL;
    *ppEffect = nullptr;
    auto fail = [&](const std::vector<std::string>& errors) {
        std::string text;
        for (const std::string& e : errors) text += e + "\n";
        if (ppCompilationErrors) *ppCompilationErrors = TextBuffer(text);
        return D3DXERR_INVALIDDATA;
    };
    if (pPool) return fail({"memory(1): error: effect pools are not supported"});
    std::string source(static_cast<const char*>(pSrcData), SrcDataLen);
    while (!source.empty() && source.back() == '\0') source.pop_back();
    std::vector<std::string> errors;
    std::string preprocessed;
    if (!fx::Preprocess(source, pDefines, pInclude, preprocessed, errors)) return fail(errors);
    const fx::Effect parsed = fx::ParseEffect(preprocessed, errors);
    if (!errors.empty()) return fail(errors);
    auto* effect = new EffectImpl(nullptr);
    if (!effect->Build(parsed, errors)) {
        effect->Release();
        return fail(errors);
    }
    *ppEffect = effect;
    return S_OK;
}

std::vector<D3DXEffectProgram> D3DXGetEffectPrograms(ID3DXEffect* pEffect) {
    auto* effect = dynamic_cast<EffectImpl*>(pEffect);
    return effect ? effect->Programs() : std::vector<D3DXEffectProgram>();
}

HRESULT D3DXAttachEffect(ID3DXEffect* pEffect, IDirect3DDevice9* pDevice) {
    auto* effect = dynamic_cast<EffectImpl*>(pEffect);
    if (!effect || !pDevice || effect->HasDevice()) return D3DERR_INVALIDCALL;
    effect->Attach(pDevice);
    return S_OK;
}

HRESULT D3DXCreateEffect(IDirect3DDevice9* pDevice, const void* pSrcData, UINT SrcDataLen,
                         const D3DXMACRO* pDefines, ID3DXInclude* pInclude, DWORD, ID3DXEffectPool* pPool,
                         ID3DXEffect** ppEffect, ID3DXBuffer** ppCompilationErrors) {
    const HRESULT hr = D3DXCreateEffectWithoutDevice(pSrcData, SrcDataLen, pDefines, pInclude, pPool,
                                                     ppEffect, ppCompilationErrors);
    if (SUCCEEDED(hr) && pDevice) D3DXAttachEffect(*ppEffect, pDevice);
    return hr;
}

}  // namespace zarn::ex9
