#include "nodes/ex9/Effects.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/node/NodeFactory.h"
#include "core/node/PinBatch.h"
#include "core/patch/Actions.h"
#include "core/patch/CloseQuestion.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchFactory.h"
#include "core/patch/PatchUIService.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/EffectParams.h"
#include "nodes/ex9/Ex9Base.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Renderer.h"
#include "nodes/ex9/geometry/VertexBuffers.h"
#include "platform/gfx/ex9x/detail/EffectBounds.h"
#include "nodes/ex9/geometry/XMeshes.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"
#include "platform/gfx/ex9/Programs.h"
#include "utils/FileUtils.h"
#include "utils/FreeBeside.h"
#include "utils/Format.h"
#include "utils/HelperAbandon.h"
#include "utils/MathUtils.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"
#include "utils/ThreadGuard.h"

namespace zarn {

using namespace ex9;

TKex9EffectFactory* GEffectFactory = nullptr;

namespace {

const char* const kMatrixNames[6] = {"WORLD",     "VIEW",           "PROJECTION",
                                     "WORLDVIEW", "VIEWPROJECTION", "WORLDVIEWPROJECTION"};
const char* const kMatrixSuffixes[4] = {"", "INVERSE", "TRANSPOSE", "INVERSETRANSPOSE"};
const char* const kClassNames[6] = {"Scalar",          "Vector", "Matrix(Rows)",
                                    "Matrix(Columns)", "Object", "Struct"};
const char* const kTypeNames[19] = {
    "Void",        "Bool",        "Int",          "Float",         "String",        "Texture",   "Texture1D",
    "Texture2D",   "Texture3D",   "TextureCube",  "Sampler",       "Sampler1D",     "Sampler2D", "Sampler3D",
    "SamplerCube", "PixelShader", "VertexShader", "PixelFragment", "VertexFragment"};

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

D3DXMATRIX Transposed(const D3DXMATRIX& m) {
    D3DXMATRIX t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t.m[r][c] = m.m[c][r];
    return t;
}

// The inverse (all zeros for a singular or non-finite matrix).
D3DXMATRIX Inverted(const D3DXMATRIX& a) {
    D3DXMATRIX out;  // left at zeros when there is no inverse
    D3DXMatrixInverse(&out, nullptr, &a);
    return out;
}

bool IsNameChar(char c) { return c == '/' || c == '\\'; }

}  // namespace

// ================================================================ code

namespace {
// Texts below this are freed where they are let go of.
constexpr std::size_t KReleasedBesideBytes = 64 * 1024;
}  // namespace

struct TKEffectCodeAccess {
    // A big text goes to be freed beside the frame: a text of megabytes given
    // back in the frame cost it the pages' unmapping (and, before the texts
    // were shared, a copy and a free of each of its many copies). The rest of
    // the code is small.
    static void Release(const TKEffectCode* Code) {
        if (Code->FText.capacity() >= KReleasedBesideBytes)
            TKFreeBeside::Program().Free(Code->FText.capacity(), Code->FText);
        delete Code;
    }
    static TKEffectCode* New() { return new TKEffectCode(); }
};

TKEffectCodeRef TKEffectCode::OfText(std::string Text) {
    TKEffectCode* code = TKEffectCodeAccess::New();
    code->FText = std::move(Text);
    code->FDone = true;
    return TKEffectCodeRef(code, &TKEffectCodeAccess::Release);
}

namespace {
// A file an effect reads (its own text, an include) is read to at most twice
// what an effect and its includes may hold together: the compile refuses a
// larger text with its own reason, and a file that tells no size (a kernel's
// file that reads on without end) is refused there instead of being read on
// to the whole-file bound beside the frame.
constexpr std::uint64_t KMostEffectFileBytes = 2 * std::uint64_t(ex9::fx::KMaxEffectSourceBytes);
}  // namespace

TKEffectCodeRef TKEffectCode::OfFile(std::string FileName) {
    TKEffectCode* code = TKEffectCodeAccess::New();
    code->FFileName = std::move(FileName);
    return TKEffectCodeRef(code, &TKEffectCodeAccess::Release);
}

const TKEffectCodeRef& TKEffectCode::Empty() {
    static const TKEffectCodeRef empty = OfText(std::string());
    return empty;
}

const std::string& TKEffectCode::Text() const {
    if (FDone.load(std::memory_order_acquire)) return FText;
    std::call_once(FRead, [this] {
        // Only a regular file is read: a FIFO would block the reader, a folder reads
        // as nothing. A file not there yet is a new, empty effect.
        std::error_code ec;
        const auto status = std::filesystem::status(FileSystemPath(FFileName), ec);
        if (!ec && status.type() != std::filesystem::file_type::regular) {
            FError = "\"" + FFileName + "\" is not a regular file";
        } else if (!ec) {
            try {
                FText = LoadFileToString(FFileName, KMostEffectFileBytes);
            } catch (const std::exception& e) {
                FText.clear();
                FError = e.what();
            }
        }
        FDone.store(true, std::memory_order_release);
    });
    return FText;
}

const std::string& TKEffectCode::ReadError() const {
    static const std::string none;
    return IsRead() ? FError : none;
}

bool TKEffectCode::Same(const TKEffectCode& A, const TKEffectCode& B) {
    if (&A == &B) return true;
    // A file not read yet may hold anything.
    if (!A.IsRead() || !B.IsRead()) return false;
    return A.FText == B.FText && A.FError == B.FError;
}

// ================================================================ settings

void TKex9EffectSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9ResourceSettings::Assign(Source);
    if (auto* s = dynamic_cast<const TKex9EffectSettings*>(&Source)) Code = s->Code, FileName = s->FileName;
}

bool TKex9EffectSettings::Equals(const TKex9ResourceSettings& Other) const {
    auto* s = dynamic_cast<const TKex9EffectSettings*>(&Other);
    return s && TKex9ResourceSettings::Equals(Other) && TKEffectCode::Same(*Code, *s->Code);
}

void TKex9EffectSettings::GetDescription(std::string& Name, std::string& Details) const {
    Name = "effect";
    Details = ExtractFileName(FileName) + ", ";
}

// ================================================================ description

TKex9EffectDescription::TKex9EffectDescription()
    : TechniqueEnum(std::make_unique<TKEnumSubType>("Set Technique")) {}
TKex9EffectDescription::~TKex9EffectDescription() = default;

std::int32_t TKex9EffectDescription::IndexOfParameter(const std::string& Name) const {
    const auto found = ParameterIndex.find(Name);
    return found != ParameterIndex.end() ? found->second : -1;
}

namespace {
// The handle of the parameter Name on a device effect: from the description of its
// effect (a look-up by name on the effect goes along all its parameters), or by
// name on the previous effect it still draws with.
D3DXHANDLE ParameterHandleOn(const TKex9DeviceEffect* DeviceEffect, const std::string& Name) {
    if (!DeviceEffect) return nullptr;
    if (DeviceEffect->Effect && DeviceEffect->Description) {
        const TKex9EffectDescription& d = *DeviceEffect->Description;
        const std::int32_t index = d.IndexOfParameter(Name);
        return index >= 0 && size_t(index) < d.ParameterHandles.size() ? d.ParameterHandles[size_t(index)]
                                                                       : nullptr;
    }
    ID3DXEffect* effect = DeviceEffect->GetEffect();
    return effect ? effect->GetParameterByName(nullptr, Name.c_str()) : nullptr;
}
}  // namespace

void TKex9EffectDescription::BindSemantic(std::string& Semantic, D3DXHANDLE Handle) {
    Semantic = Upper(Semantic);
    for (int g = 0; g < 6; ++g)
        for (int v = 0; v < 4; ++v)
            if (Semantic == std::string(kMatrixNames[g]) + kMatrixSuffixes[v]) {
                Matrices[g].Handles[v] = Handle;
                return;
            }
    if (Semantic == "CAMERAPOSITION")
        CameraPosition = Handle;
    else if (Semantic == "VIEWPORTCOUNT")
        ViewportCount = Handle;
    else if (Semantic == "VIEWPORTINDEX")
        ViewportIndex = Handle;
    else if (Semantic == "TEXTUREMATRIX")
        TextureMatrix = Handle;
}

void TKex9EffectDescription::Fill(ID3DXEffect* Effect) {
    FillParameters(Effect);
    FillTechniques(Effect);
}

void TKex9EffectDescription::FillTechniques(ID3DXEffect* Effect) {
    Effect->GetDesc(&EffectDesc);
    const UINT techniques = EffectDesc.Techniques;
    TechniqueNames.assign(techniques, "");
    TechniqueHandles.assign(techniques, nullptr);
    PassCounts.assign(techniques, 0);
    TechniqueValid.assign(techniques, false);
    Text = "Techniques:\r\n";
    TechniqueEnum->BeginUpdate(1);
    TechniqueEnum->Clear();
    for (UINT i = 0; i < techniques; ++i) {
        TechniqueHandles[i] = Effect->GetTechnique(i);
        D3DXTECHNIQUE_DESC t{};
        Effect->GetTechniqueDesc(TechniqueHandles[i], &t);
        TechniqueNames[i] = t.Name ? t.Name : "";
        PassCounts[i] = std::int32_t(t.Passes);
        std::string entry = " " + TechniqueNames[i];
        TechniqueEnum->AddEntry(entry, nullptr);
        TechniqueValid[i] = Effect->ValidateTechnique(TechniqueHandles[i]) == S_OK;
        Text += std::to_string(i) + " - Name: " + TechniqueNames[i] +
                ", Passes: " + std::to_string(t.Passes) +
                ", validated on current hardware: " + (TechniqueValid[i] ? "1" : "0") + "\r\n";
        TechniqueList.push_back({TechniqueNames[i], TechniqueValid[i], std::int32_t(i)});
    }
    TechniqueEnum->EndUpdate();
    TechniqueEnum->SetDefaultIndex(0);
    Text += "\r\nParameters: \r\n";
    Text += ParameterLines;
}

void TKex9EffectDescription::FillParameters(ID3DXEffect* Effect) {
    Effect->GetDesc(&EffectDesc);
    for (UINT i = 0; i < EffectDesc.Functions; ++i) {
        D3DXFUNCTION_DESC f{};
        if (SUCCEEDED(Effect->GetFunctionDesc(Effect->GetFunction(i), &f))) FunctionNames.push_back(f.Name);
    }
    Parameters.assign(EffectDesc.Parameters, TKex9ParameterDesc{});
    ParameterHandles.assign(EffectDesc.Parameters, nullptr);
    ParameterIndex.clear();
    ParameterIndex.reserve(EffectDesc.Parameters);
    ParameterLines.clear();
    for (UINT i = 0; i < EffectDesc.Parameters; ++i) {
        D3DXHANDLE h = Effect->GetParameter(nullptr, i);
        ParameterHandles[i] = h;
        D3DXPARAMETER_DESC d{};
        Effect->GetParameterDesc(h, &d);
        TKex9ParameterDesc& p = Parameters[i];
        p.Name = d.Name ? d.Name : "";
        p.Semantic = d.Semantic ? d.Semantic : "";
        p.Class = d.Class, p.Type = d.Type, p.Rows = d.Rows, p.Columns = d.Columns, p.Elements = d.Elements;
        p.Annotations = d.Annotations, p.Bytes = d.Bytes;
        for (UINT a = 0; a < d.Annotations; ++a) {
            D3DXHANDLE ah = Effect->GetAnnotation(h, a);
            D3DXPARAMETER_DESC ad{};
            Effect->GetParameterDesc(ah, &ad);
            TKex9ParameterDesc::Annotation an;
            an.Name = ad.Name ? ad.Name : "";
            an.Class = ad.Class, an.Type = ad.Type;
            if (ad.Type == D3DXPT_STRING) {
                const char* s = nullptr;
                if (SUCCEEDED(Effect->GetString(ah, &s)) && s) an.Text = s;
            } else if (ad.Type == D3DXPT_INT || ad.Type == D3DXPT_BOOL) {
                INT n = 0;
                Effect->GetInt(ah, &n);
                an.Number = float(n);
            } else if (ad.Type == D3DXPT_FLOAT) {
                Effect->GetFloat(ah, &an.Number);
            }
            p.AnnotationValues.push_back(std::move(an));
        }
        BindSemantic(p.Semantic, h);
        ParameterNames.push_back(p.Name);
        ParameterIndex.emplace(p.Name, std::int32_t(i));
        ParameterLines += std::to_string(i) + " - Name: " + p.Name + " Semantic:  " + p.Semantic + ", " +
                          kClassNames[std::min<UINT>(p.Class, 5)] + ", " +
                          kTypeNames[std::min<UINT>(p.Type, 18)] + "\r\n";
    }
}

bool IsBoundSemantic(std::string& Semantic) {
    Semantic = Upper(Semantic);
    for (const char* name : kMatrixNames)
        for (const char* suffix : kMatrixSuffixes)
            if (Semantic == std::string(name) + suffix) return true;
    for (const char* name :
         {"CAMERAPOSITION", "VIEWPORTINDEX", "VIEWPORTCOUNT", "COLOR0", "COLOR1", "COLOR2"})
        if (Semantic == name) return true;
    return false;
}

// ================================================================ includes

std::string TKIncludeHelper::Resolve(D3DXINCLUDE_TYPE IncludeType, const std::string& Name) const {
    if (Name.empty() || IsNameChar(Name[0]) || (Name.size() > 1 && Name[1] == ':')) return "";
    std::string relative = Name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    for (const auto& part : std::filesystem::path(relative))
        if (part == "..") return "";
    const std::string base =
        IncludeType == D3DXINC_SYSTEM
            ? AddTrailingBackslash(ExtractFilePath(ExecutablePath())) + "effects/includes/"
            : AddTrailingBackslash(Folder);
    std::error_code ec;
    const auto root = std::filesystem::weakly_canonical(base, ec);
    if (ec) return "";
    const auto file = std::filesystem::weakly_canonical(std::filesystem::path(base) / relative, ec);
    if (ec) return "";
    // Links may not lead out of the folder either.
    const std::string rootText = AddTrailingBackslash(root.string());
    if (file.string().compare(0, rootText.size(), rootText) != 0) return "";
    return file.string();
}

HRESULT TKIncludeHelper::Open(D3DXINCLUDE_TYPE IncludeType, const char* pFileName, const void*,
                              const void** ppData, UINT* pBytes) {
    if (!pFileName || !ppData || !pBytes) return E_FAIL;
    const std::string file = Resolve(IncludeType, pFileName);
    if (file.empty()) return E_FAIL;
    std::string text;
    try {
        // Refuses what is no regular file (a FIFO never blocks it).
        text = LoadFileToString(file, KMostEffectFileBytes);
    } catch (const EKFileError&) {
        return E_FAIL;
    }
    auto owned = std::make_unique<std::string>(std::move(text));
    const void* data = owned->data();
    *pBytes = UINT(owned->size());
    FOpen.emplace(data, std::move(*owned));
    *ppData = FOpen.find(data)->second.data();
    return S_OK;
}

HRESULT TKIncludeHelper::Close(const void* pData) {
    for (auto it = FOpen.begin(); it != FOpen.end(); ++it)
        if (it->second.data() == pData) {
            FOpen.erase(it);
            return S_OK;
        }
    return S_OK;
}

// ================================================================ compiles beside the frame

// One compile of an effect's code for one device: made on the GUI thread, run on the
// compile thread, taken in on the GUI thread once Done.
struct TKEffectCompile {
    TKEffectCodeRef Code;  // read here when it is a file's not read yet
    std::string Folder;
    std::shared_ptr<IEx9Linker> Linker;  // null: the programs link when the effect gets its device
    TKHelperAbandon Abandon;             // kills the helper of a compile called off
    std::atomic<bool> Cancelled{false}, Done{false};
    // Written by the compile before Done.
    ComPtr<ID3DXEffect> Effect;  // without a device
    bool Ok = false;
    std::string Errors;
    std::shared_ptr<IEx9LinkJob> Links;  // keeps the programs linked beside
    // Made on the GUI thread, its parameters filled by the compile (they need no device).
    std::unique_ptr<TKex9EffectDescription> Description;
};

namespace {

std::atomic<bool> GCompileBeside{false};
std::atomic<void (*)()> GCompileHook{nullptr};

// Everything of a compile that needs no device: on whichever thread runs it.
void RunCompile(TKEffectCompile& C) {
    if (C.Cancelled.load()) return;
    TKHelperAbandonScope scope(&C.Abandon);
    const std::string& code = C.Code->Text();
    // A file that could not be read is not compiled: its reason is the error.
    if (!C.Code->ReadError().empty()) {
        C.Ok = false;
        C.Errors = C.Code->ReadError();
        return;
    }
    TKIncludeHelper include(C.Folder);
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr = D3DXCreateEffectWithoutDevice(code.data(), UINT(code.size()), nullptr, &include,
                                                     nullptr, &effect, &errors);
    C.Effect = ComPtr<ID3DXEffect>::Attach(effect);
    C.Ok = SUCCEEDED(hr) && effect;
    if (errors) {
        C.Errors = static_cast<const char*>(errors->GetBufferPointer());
        errors->Release();
    }
    if (!C.Ok || C.Cancelled.load()) return;
    // What the effect offers, read here: the parameters of a big effect (thousands,
    // with their annotations) took their listing's time from the frame.
    if (C.Description) C.Description->FillParameters(effect);
    if (!C.Linker) return;
    const std::vector<D3DXEffectProgram> programs = D3DXGetEffectPrograms(effect);
    if (programs.empty()) return;
    C.Links = C.Linker->Link(programs);
    C.Links->Wait();
}

// The effect compile thread: one compile at a time, in order. A compile called off
// before it began never runs; one under way has its helper killed.
class TKEffectCompiler {
public:
    TKEffectCompiler() : FThread([this] { RunGuarded("effect compiler", [this] { Run(); }); }) {}
    ~TKEffectCompiler() {
        {
            std::lock_guard lock(FLock);
            FStop = true;
            for (auto& c : FQueue) c->Cancelled = true;
            if (FRunning) {
                FRunning->Cancelled = true;
                FRunning->Abandon.Abandon();
            }
        }
        FWake.notify_all();
        if (FThread.joinable()) FThread.join();
    }
    TKEffectCompiler(const TKEffectCompiler&) = delete;
    TKEffectCompiler& operator=(const TKEffectCompiler&) = delete;

    void Submit(std::shared_ptr<TKEffectCompile> C) {
        {
            std::lock_guard lock(FLock);
            FQueue.push_back(std::move(C));
        }
        FWake.notify_all();
    }
    void Cancel(const std::shared_ptr<TKEffectCompile>& C) {
        std::lock_guard lock(FLock);
        C->Cancelled = true;
        if (FRunning == C.get()) C->Abandon.Abandon();
    }
    // Blocks until every compile submitted so far ended.
    void WaitIdle() {
        std::unique_lock lock(FLock);
        FIdle.wait(lock, [&] { return FQueue.empty() && !FRunning; });
    }

private:
    void Run() {
        std::unique_lock lock(FLock);
        for (;;) {
            FWake.wait(lock, [&] { return FStop || !FQueue.empty(); });
            if (FStop) break;
            std::shared_ptr<TKEffectCompile> c = std::move(FQueue.front());
            FQueue.pop_front();
            FRunning = c.get();
            lock.unlock();
            if (auto hook = GCompileHook.load()) hook();
            // A compile's failure (its text's refusal, or no memory for it)
            // is the effect's error, not a line of the program's log.
            try {
                RunCompile(*c);
            } catch (...) {
                c->Ok = false;
                try {
                    c->Errors = std::string("memory(1): error: ") + CurrentFailureText();
                } catch (...) {
                }
            }
            c->Done = true;
            c.reset();  // a compile called off goes here, with what it made
            lock.lock();
            FRunning = nullptr;
            FIdle.notify_all();
        }
        for (auto& c : FQueue) c->Done = true;
        FQueue.clear();
        FRunning = nullptr;
        FIdle.notify_all();
    }

    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    std::deque<std::shared_ptr<TKEffectCompile>> FQueue;
    TKEffectCompile* FRunning = nullptr;
    bool FStop = false;
    std::thread FThread;  // last: it starts when the rest is ready
};

std::unique_ptr<TKEffectCompiler> GEffectCompiler;
// The device effects whose compile runs beside the frame (GUI thread).
std::vector<TKex9DeviceEffect*> GCompiling;
// The nodes whose parameter pins are still to come, in the order they asked (GUI thread).
std::vector<TKex9EffectNode*> GPinsComing;

// The frame start's share of the parameter pins still to come (all of them when All).
void MakeComingParameterPins(bool All) {
    std::int32_t budget = All ? INT32_MAX : KParameterPinsPerFrame;
    while (!GPinsComing.empty() && budget > 0) GPinsComing.front()->MakeComingPins(budget);
}

TKEffectCompiler& EffectCompiler() {
    if (!GEffectCompiler) GEffectCompiler = std::make_unique<TKEffectCompiler>();
    return *GEffectCompiler;
}

// The frame start's part: compiles that ended are taken in before the frame's work.
class TKTakeEndedCompiles {
public:
    void Tick(void*, const TKVariant&) { TakeEndedCompiles(false); }
};
TKTakeEndedCompiles GTakeEnded;

}  // namespace

void SetEffectCompilesBesideTheFrame(bool Beside) { GCompileBeside = Beside; }
bool EffectCompilesBesideTheFrame() { return GCompileBeside.load(); }
void SetEffectCompileHook(void (*Hook)()) { GCompileHook = Hook; }
bool EffectCompilesPending() { return !GCompiling.empty() || !GPinsComing.empty(); }

void WaitForEffectCompiles() {
    if (GEffectCompiler) GEffectCompiler->WaitIdle();
}

void TakeEndedCompiles(bool Wait) {
    if (!GCompiling.empty()) {
        if (Wait && GEffectCompiler) GEffectCompiler->WaitIdle();
        // Taking one in may start another (or end a device effect): a copy is walked, and
        // each is asked only while it is still listed.
        const std::vector<TKex9DeviceEffect*> compiling = GCompiling;
        for (TKex9DeviceEffect* de : compiling)
            if (std::find(GCompiling.begin(), GCompiling.end(), de) != GCompiling.end()) de->TakeCompile();
    }
    MakeComingParameterPins(Wait);
}

// ================================================================ device effects

TKex9DeviceEffect::TKex9DeviceEffect(TKex9Effect* AOwner, TKex9Device* ADevice,
                                     const TKex9ResourceSettings* Settings)
    : TKex9DeviceResource(AOwner, false, AOwner->Priority, ADevice, Settings), EffectOwner(AOwner) {}

TKex9DeviceEffect::~TKex9DeviceEffect() { CancelCompile(); }

bool TKex9DeviceEffect::CreateObject() {
    Description = std::make_unique<TKex9EffectDescription>();
    return Compile();
}

void TKex9DeviceEffect::ReleaseObject() { Effect = nullptr; }

void TKex9DeviceEffect::CancelCompile() {
    if (!FCompile) return;
    if (GEffectCompiler) GEffectCompiler->Cancel(FCompile);
    FCompile.reset();
    std::erase(GCompiling, this);
}

bool TKex9DeviceEffect::Compile() {
    const TKEffectCodeRef& code = static_cast<const TKex9EffectSettings&>(*ActiveSettings).Code;
    FRepeatedFailure = FFailed && FFailedCode && TKEffectCode::Same(*code, *FFailedCode);
    if (FRepeatedFailure) {
        CancelCompile();
        Effect = nullptr;
        Compiled = false;
        ErrorText = FFailedError;
        return false;
    }
    // The compile of this code under way serves this request too.
    if (FCompile && TKEffectCode::Same(*FCompile->Code, *code)) return true;
    CancelCompile();
    auto compile = std::make_shared<TKEffectCompile>();
    compile->Code = code;
    compile->Folder = ExtractFilePath(EffectOwner->FileName);
    compile->Description = std::make_unique<TKex9EffectDescription>();
    Effect = nullptr;
    Compiled = false;
    if (!EffectCompilesBesideTheFrame() || !D3DDevice) {
        RunCompile(*compile);
        return Finish(*compile);
    }
    compile->Linker = Ex9GetLinker(D3DDevice.Get());
    ErrorText.clear();
    FCompile = compile;
    GCompiling.push_back(this);
    EffectCompiler().Submit(std::move(compile));
    return true;
}

bool TKex9DeviceEffect::TakeCompile() {
    if (!FCompile || !FCompile->Done.load()) return false;
    std::shared_ptr<TKEffectCompile> compile = std::move(FCompile);
    std::erase(GCompiling, this);
    if (!Finish(*compile) && GLog)
        GLog->Warning(Format("%s couldn't be created because of the following reasons: \r\n",
                             TKex9DeviceResource::Description) +
                      ErrorText);
    compile.reset();  // what was linked beside and not taken goes
    EffectOwner->CompileEnded(this);
    return true;
}

bool TKex9DeviceEffect::Finish(TKEffectCompile& Done) {
    Effect = Done.Effect;
    Compiled = Done.Ok && Effect;
    ErrorText = Done.Errors;
    // Its programs, taken from those linked beside when there are.
    if (Compiled && D3DDevice) D3DXAttachEffect(Effect.Get(), D3DDevice.Get());
    Done.Links.reset();
    ID3DXEffect* effect = Effect.Get();
    // Compiled means a technique that can draw: an effect without one (an empty or
    // unreadable file, a file of functions only) is refused with the reason.
    if (Compiled) {
        D3DXEFFECT_DESC desc{};
        effect->GetDesc(&desc);
        bool drawable = false;
        for (UINT i = 0; i < desc.Techniques && !drawable; ++i)
            drawable = effect->ValidateTechnique(effect->GetTechnique(i)) == S_OK;
        if (!drawable) {
            Compiled = false;
            ErrorText = desc.Techniques == 0 ? "memory(1): error: the effect has no technique"
                                             : "memory(1): error: no technique of the effect can draw on this device";
        }
    }
    FFailed = !Compiled;
    if (!Compiled) {
        Effect = nullptr;
        FFailedCode = Done.Code;
        FFailedError = ErrorText;
        return false;
    }
    ErrorText.clear();
    // The parameters were read beside the frame (by the compile that ran here, too).
    Description = std::move(Done.Description);
    Description->FillTechniques(Effect.Get());
    FireCompiled();
    return true;
}

void TKex9DeviceEffect::FireCompiled() {
    EffectOwner->OnCompiled.Call(Description.get(), TKVariant(std::int64_t(0)));
}

void TKex9DeviceEffect::SetMatrixGroup(const TKex9MatrixHandles& Group, const D3DXMATRIX& M) {
    ID3DXEffect* effect = GetEffect();
    if (!effect) return;
    if (Group.Handles[0]) effect->SetMatrix(Group.Handles[0], &M);
    if (!Group.Handles[1] && !Group.Handles[2] && !Group.Handles[3]) return;
    const D3DXMATRIX inverse = Inverted(M);
    if (Group.Handles[1]) effect->SetMatrix(Group.Handles[1], &inverse);
    if (Group.Handles[2]) {
        const D3DXMATRIX t = Transposed(M);
        effect->SetMatrix(Group.Handles[2], &t);
    }
    if (Group.Handles[3]) {
        const D3DXMATRIX t = Transposed(inverse);
        effect->SetMatrix(Group.Handles[3], &t);
    }
}

void TKex9DeviceEffect::SetViewProjection() {
    ID3DXEffect* effect = GetEffect();
    const TKex9EffectDescription* d = EffectOwner->CurrentDescription();
    if (!effect || !d) return;
    if (Device && Device->StatesManager) {
        Device->StatesManager->GetTransform(D3DTS_VIEW, View);
        Device->StatesManager->GetTransform(D3DTS_PROJECTION, Projection);
    }
    D3DXMatrixMultiply(&ViewProjection, &View, &Projection);
    SetMatrixGroup(d->Matrices[msView], View);
    SetMatrixGroup(d->Matrices[msProjection], Projection);
    SetMatrixGroup(d->Matrices[msViewProjection], ViewProjection);
    if (d->CameraPosition) {
        const D3DXMATRIX inverse = Inverted(View);
        const float position[4] = {inverse._41, inverse._42, inverse._43, 1.0f};
        D3DXPARAMETER_DESC desc{};
        effect->GetParameterDesc(d->CameraPosition, &desc);
        effect->SetValue(d->CameraPosition, position, 4 * std::min<UINT>(desc.Columns, 4));
    }
}

void TKex9DeviceEffect::SetWorld(const D3DXMATRIX& World) {
    const TKex9EffectDescription* d = EffectOwner->CurrentDescription();
    if (!d) return;
    SetMatrixGroup(d->Matrices[msWorld], World);
    D3DXMATRIX m;
    SetMatrixGroup(d->Matrices[msWorldView], *D3DXMatrixMultiply(&m, &World, &View));
    SetMatrixGroup(d->Matrices[msWorldViewProjection], *D3DXMatrixMultiply(&m, &World, &ViewProjection));
}

void TKex9DeviceEffect::SetViewport() {
    ID3DXEffect* effect = GetEffect();
    const TKex9EffectDescription* d = EffectOwner->CurrentDescription();
    if (!effect || !d) return;
    const std::int32_t count = CurrentViewportCount, index = CurrentViewportIndex;
    if (d->ViewportCount) effect->SetValue(d->ViewportCount, &count, 4);
    if (d->ViewportIndex) effect->SetValue(d->ViewportIndex, &index, 4);
}

// ================================================================ effects

namespace {
TKex9EffectSettings MakeEffectPrototype() { return TKex9EffectSettings(); }
}  // namespace

TKex9Effect::TKex9Effect(const std::string& AFileName) : TKex9Resource(true, nullptr), FileName(AFileName) {
    const TKex9EffectSettings prototype = MakeEffectPrototype();
    CurrentSettings = prototype.Clone();
    NewSettings = prototype.Clone();
    Priority = -5.0;
    SetName("effect " + ExtractFileName(AFileName));
    // The file is read by its first compile (beside the frame where the program
    // compiles there), not here: an effect of megabytes held the frame that made
    // its node while it was read and copied.
    SavedCode = TKEffectCode::OfFile(AFileName);
    SetCodeRef(SavedCode);
}

TKex9Effect::~TKex9Effect() {
    OnFree.Call(this);
    PreviousEffect = nullptr;
    RemoveAllDevices();
}

std::unique_ptr<TKex9DeviceResource> TKex9Effect::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9DeviceEffect>(this, Device, CurrentSettings.get());
}

const TKEffectCodeRef& TKex9Effect::GetCodeRef() const {
    return static_cast<const TKex9EffectSettings&>(*CurrentSettings).Code;
}

const std::string& TKex9Effect::GetCode() const { return GetCodeRef()->Text(); }

bool TKex9Effect::IsModified() const {
    const TKEffectCodeRef& code = GetCodeRef();
    if (code == SavedCode) return false;
    return !SavedCode || code->Text() != SavedCode->Text();
}

TKex9DeviceEffect* TKex9Effect::GetDeviceEffectAt(std::int32_t Index) const {
    return static_cast<TKex9DeviceEffect*>(GetDeviceResourceAt(Index));
}

TKex9DeviceEffect* TKex9Effect::GetDeviceEffect(TKex9Device* Device) const {
    return static_cast<TKex9DeviceEffect*>(GetDeviceResource(Device));
}

bool TKex9Effect::IsCompiled() const {
    const TKex9DeviceEffect* first = GetDeviceEffectAt(0);
    return first && first->Compiled;
}

bool TKex9Effect::IsCompiling() const {
    const TKex9DeviceEffect* first = GetDeviceEffectAt(0);
    return first && first->Compiling();
}

void TKex9Effect::CompileEnded(TKex9DeviceEffect* DeviceEffect) {
    // Another device's compile bound its handles when it finished (FireCompiled).
    if (DeviceEffect != GetDeviceEffectAt(0)) return;
    if (IsCompiled())
        DiffParameters(nullptr);
    else
        OnCompiled.Call(this);
    OnCompileEnded.Call(this);
}

std::string TKex9Effect::GetErrorText() const {
    const TKex9DeviceEffect* first = GetDeviceEffectAt(0);
    return first ? first->ErrorText : std::string();
}

const TKex9EffectDescription* TKex9Effect::CurrentDescription() const {
    if (PreviousEffect) return OldDescription.get();
    const TKex9DeviceEffect* first = GetDeviceEffectAt(0);
    return first ? first->Description.get() : nullptr;
}

void TKex9Effect::SetCode(const std::string& Code) { SetCodeRef(TKEffectCode::OfText(Code)); }

void TKex9Effect::SetCodeRef(const TKEffectCodeRef& Code) {
    const bool devices = DeviceCount() > 0;
    if (devices && !PreviousEffect) {
        for (auto& r : DeviceResources) {
            auto* de = static_cast<TKex9DeviceEffect*>(r.get());
            de->PreviousEffect = de->Effect;
        }
        PreviousEffect = GetDeviceEffectAt(0)->Effect;
        if (PreviousEffect) {
            // The old description keeps the handles into PreviousEffect.
            OldDescription = std::make_unique<TKex9EffectDescription>();
            OldDescription->Fill(PreviousEffect.Get());
        }
    }
    auto& settings = static_cast<TKex9EffectSettings&>(*NewSettings);
    settings.Code = Code;
    settings.FileName = FileName;
    CommitSettings();
    MakeAllReady();
    if (!devices) return;
    OnDescription.Call(GetDeviceEffectAt(0)->Description.get());
    // A compile beside the frame tells the rest when it was taken in.
    if (!IsCompiling()) CompileEnded(GetDeviceEffectAt(0));
}

bool ParameterTypeChanged(const TKex9ParameterDesc& New, const TKex9ParameterDesc& Old) {
    if (New.Semantic != Old.Semantic || New.Class != Old.Class || New.Type != Old.Type ||
        New.Columns != Old.Columns || New.Rows != Old.Rows)
        return true;
    // UINAME: the last pair of UINAME annotations at the same index decides.
    bool changed = false;
    for (size_t i = 0; i < New.AnnotationValues.size() && i < Old.AnnotationValues.size(); ++i) {
        const auto& a = New.AnnotationValues[i];
        const auto& b = Old.AnnotationValues[i];
        if (Upper(a.Name) == "UINAME" && Upper(b.Name) == "UINAME") changed = a.Text != b.Text;
    }
    return changed;
}

bool ParameterRangeChanged(const TKex9ParameterDesc& New, const TKex9ParameterDesc& Old) {
    if (New.Class != D3DXPC_SCALAR || New.AnnotationValues.empty()) return false;
    float newMin = 0, newMax = 0, oldMin = 0, oldMax = 0;
    auto read = [](const TKex9ParameterDesc::Annotation& a, float& min, float& max) {
        if (a.Class != D3DXPC_SCALAR || (a.Type != D3DXPT_INT && a.Type != D3DXPT_FLOAT)) return;
        const std::string name = Upper(a.Name);
        if (name == "UIMIN") min = a.Number;
        if (name == "UIMAX") max = a.Number;
    };
    for (size_t i = 0; i < New.AnnotationValues.size(); ++i) {
        read(New.AnnotationValues[i], newMin, newMax);
        if (i < Old.AnnotationValues.size()) read(Old.AnnotationValues[i], oldMin, oldMax);
    }
    return newMin != oldMin || newMax != oldMax;
}

void TKex9Effect::DiffParameters(TKNode* Node) {
    if (PreviousEffect) {
        const TKex9EffectDescription* now = GetDeviceEffectAt(0)->Description.get();
        const TKex9EffectDescription* old = OldDescription.get();
        for (const TKex9ParameterDesc& p : now->Parameters) {
            const std::int32_t i = old ? old->IndexOfParameter(p.Name) : -1;
            if (i < 0) {
                OnParameterAdded.Call(nullptr, p.Name);
            } else if (ParameterTypeChanged(p, old->Parameters[size_t(i)])) {
                OnParameterRemoved.Call(nullptr, p.Name);
                OnParameterAdded.Call(nullptr, p.Name);
            } else if (ParameterRangeChanged(p, old->Parameters[size_t(i)])) {
                OnParameterRangeChanged.Call(nullptr, p.Name);
            }
        }
        if (old)
            for (const TKex9ParameterDesc& p : old->Parameters)
                if (now->IndexOfParameter(p.Name) < 0) OnParameterRemoved.Call(nullptr, p.Name);
        OldDescription.reset();
        PreviousEffect = nullptr;
        for (auto& r : DeviceResources) static_cast<TKex9DeviceEffect*>(r.get())->PreviousEffect = nullptr;
        OnCompiled.Call(nullptr);
        OnParametersChanged.Call(this);
        return;
    }
    if (!IsCompiled()) return;
    if (const TKex9EffectDescription* d = CurrentDescription())
        for (const TKex9ParameterDesc& p : d->Parameters) OnParameterAdded.Call(Node, p.Name);
    OnCompiled.Call(nullptr);
    OnParametersChanged.Call(this);
}

namespace {

// Whether the effect's own file holds something else than Saved, the text
// last read from it or written to it: another program wrote it since. Only a
// regular file is read (a FIFO would block); one that cannot be read holds
// nothing that a write would lose.
bool ChangedOnDisk(const std::string& Name, const TKEffectCodeRef& Saved) {
    if (!Saved || !Saved->IsRead()) return false;
    std::error_code ec;
    if (std::filesystem::status(FileSystemPath(Name), ec).type() != std::filesystem::file_type::regular)
        return false;
    try {
        return LoadFileToString(Name, KMostEffectFileBytes) != Saved->Text();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::int32_t TKex9Effect::SaveToFile(const std::string& Name) {
    SaveFailure.clear();
    SaveTarget = Name;
    struct stat st {};
    const bool exists = ::stat(Name.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        SaveFailure = std::strerror(EISDIR);
        return 4;
    }
    // Read-only: the user may not write it, or nobody may (root may write anything).
    if (exists && (::access(Name.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)) {
        SaveFailure = std::strerror(EACCES);
        return 0;
    }
    // Another program's change is not written over unasked (the quit's Save
    // did, and it was lost): the answer No saves nothing, as a Cancel.
    if (exists && Name == FileName && ChangedOnDisk(Name, SavedCode) &&
        !AskPatchUIYesNo("File changed", "\"" + Name +
                                             "\" was changed by another program after it was read.\n\n"
                                             "Write the code of the editor over it?"))
        return 5;
    try {
        const TKEffectCodeRef code = GetCodeRef();
        ReplaceFileWithString(code->Text(), Name, exists ? unsigned(st.st_mode & 07777) : NewFileMode());
        SavedCode = code;
        return 3;
    } catch (const std::exception& e) {
        SaveFailure = e.what();
        return 4;
    }
}

std::int32_t TKex9Effect::SaveAs() {
    std::string name = FileName;
    if (!GPatchUIService || !GPatchUIService->AskSaveFileName(ExtractFilePath(FileName), name) || name.empty())
        return 5;
    if (name == FileName) return Save();
    if (GEffectFactory->IsLoaded(name)) {
        SaveFailure.clear();
        SaveTarget = name;
        return 1;
    }
    // Only a write that succeeded moves the effect to the new file; a failed one keeps
    // the old name and leaves the effect modified, so nothing is lost on close.
    const std::int32_t result = SaveToFile(name);
    if (result == 3) {
        FileName = name;
        OnFileNameChanged.Call(this, name);
    }
    return result;
}

// ================================================================ factory

TKex9EffectFactory::TKex9EffectFactory() = default;
TKex9EffectFactory::~TKex9EffectFactory() = default;

TKex9Effect* TKex9EffectFactory::GetEffect(const std::string& FileName) {
    for (auto it = Effects.rbegin(); it != Effects.rend(); ++it)
        if ((*it)->FileName == FileName) return it->get();
    Effects.push_back(std::make_unique<TKex9Effect>(FileName));
    return Effects.back().get();
}

bool TKex9EffectFactory::IsLoaded(const std::string& FileName) const {
    for (const auto& e : Effects)
        if (e->FileName == FileName) return true;
    return false;
}

void TKex9EffectFactory::ReleaseEffect(TKex9Effect* Effect) {
    for (auto it = Effects.begin(); it != Effects.end(); ++it)
        if (it->get() == Effect) {
            Effects.erase(it);
            return;
        }
}

void TKex9EffectFactory::ScanEffects(void*, const TKVariant&) {
    ScanFolder(AddTrailingBackslash(ExtractFilePath(ExecutablePath())) + "effects");
}

void TKex9EffectFactory::ScanFolder(const std::string& Folder) {
    if (!GNodeFactory) return;
    const std::vector<std::string> files = ListFiles(Folder, "*.fx", lfoRecurse);
    const std::string category = TKex9EffectNode::GetCategory(NodeClassOf<TKex9EffectNode>());
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        std::string nodeFile = *it;
        ReplaceAll(nodeFile, Folder, ":EFFECTS:");
        // Stored names use "\" like every file name a patch keeps.
        std::replace(nodeFile.begin(), nodeFile.end(), '/', '\\');
        std::string name = ExtractFileName(*it);
        const std::string key = Upper(name);
        const size_t dot = key.find(".FX");
        if (dot != std::string::npos) name.erase(dot, 3);
        GNodeFactory->RegisterFile(NodeClassOf<TKex9EffectNode>(), name + " (" + category + ")", nodeFile,
                                   "");
    }
}

// ================================================================ the node class

namespace {
constexpr std::int32_t KSelectNextValidOrder = 100000, KTechniqueOrder = 99996, KTechniquePassOrder = 99997,
                       KEnabledOrder = 100000;
constexpr std::int32_t KPinOrderChanged = 3;
}  // namespace

void TKex9EffectNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Renders a mesh with the programmable rendering pipeline (pixel / vertex - shaders)",
                      "ex9");
}

bool TKex9EffectNode::AcceptsFile(const TKNodeClass&, const std::string& Query, const std::string&) {
    if (Query == "IsFileWrapper") return true;
    const size_t dot = Query.rfind('.');
    return dot != std::string::npos && Query.compare(dot + 1, std::string::npos, "fx") == 0;
}

TKex9EffectNode::TKex9EffectNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKBase(Class, ParentPatch, NodeId) {
    // "Enabled" is per slice here; the layer's single switch goes and stays on.
    EnabledPin->Free();
    EnabledPin = nullptr;
    SelectNextValidPin = TKValuePin::New(this, "Select Next Valid Technique", TKPinMethod(), cmpdConfiguration,
                                         GValueBooleanTrue, cmpsmSingle, KSelectNextValidOrder);
    MeshPin = TKNodePin::New(this, "Mesh", TKPinMethod(), ZK_METHOD(this, TKex9EffectNode, MeshConnected),
                             ZK_METHOD(this, TKex9EffectNode, MeshDisconnected), cmpdInput, GMeshInSubType);
    AllEnums();
    TechniquePin = TKEnumPin::New(this, "Technique", TKPinMethod(), cmpdInput, GEmptyEnum, cmpsmSingle, KTechniqueOrder);
    TechniquePassPin = TKValuePin::New(this, "Technique Pass", TKPinMethod(), cmpdInput, GValueIntegerDefMinus1,
                                       cmpsmOwn, KTechniquePassOrder);
    EnabledPin = TKValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmNode, KEnabledOrder);
    CompiledPin = TKValuePin::New(this, "Compiled", TKPinMethod(), cmpdOutput, GValueBoolean, cmpsmManual);
    CompiledPin->KeepsCountOfEmptyNode = 1;
    TechniqueValidPin = TKValuePin::New(this, "Technique Valid", TKPinMethod(), cmpdOutput, GValueBoolean, cmpsmManual);
    DescriptionPin =
        TKStringPin::New(this, "Description", TKPinMethod(), cmpdOutput, StringTypeLib()->Multiline, cmpsmManual);
}

TKex9EffectNode::~TKex9EffectNode() = default;

void TKex9EffectNode::Subscribe(bool On) {
    auto hook = [On](TKEvent& Event, const KMethod& Method) {
        if (On)
            Event.Subscribe(Method);
        else
            Event.Unsubscribe(Method);
    };
    hook(Effect->OnParameterAdded, ZK_METHOD(this, TKex9EffectNode, ParameterAdded));
    hook(Effect->OnParameterRemoved, ZK_METHOD(this, TKex9EffectNode, ParameterRemoved));
    hook(Effect->OnParameterRangeChanged, ZK_METHOD(this, TKex9EffectNode, ParameterRangeChanged));
    hook(Effect->OnCompiled, ZK_METHOD(this, TKex9EffectNode, EffectCompiled));
    hook(Effect->OnFileNameChanged, ZK_METHOD(this, TKex9EffectNode, FileNameChanged));
    hook(Effect->OnParametersChanged, ZK_METHOD(this, TKex9EffectNode, ParametersChanged));
    hook(Effect->OnDescription, ZK_METHOD(this, TKex9EffectNode, DescriptionChanged));
    hook(Effect->OnFree, ZK_METHOD(this, TKex9EffectNode, EffectFreed));
    hook(Effect->OnCompileEnded, ZK_METHOD(this, TKex9EffectNode, CompileEnded));
    if (Gex9Base) hook(Gex9Base->OnPrimaryDeviceChanged, ZK_METHOD(this, TKex9EffectNode, PrimaryDeviceChanged));
}

void TKex9EffectNode::Destroy() {
    if (Effect) Subscribe(false);
    SetPrimaryDevice(nullptr);
    TKBase::Destroy();
    // The pins went with the node; the parameters only forget them.
    for (auto& p : Parameters) p->Pin = nullptr;
    if (TransformParam) TransformParam->Pin = nullptr;
    ForgetComingPins();
    FParameterIndex.clear();
    Parameters.clear();
    TransformParam.reset();
    XMesh = nullptr;
    ZNMesh = nullptr;
    if (Effect && GEffectFactory && --Effect->NodeCount <= 0) GEffectFactory->ReleaseEffect(Effect);
    Effect = nullptr;
}

bool TKex9EffectNode::QueryInterface(TKInterfaceId Id, void*& Obj) {
    if (ProvideInterface<IKFileNode>(this, Id, Obj)) return true;
    return TKBase::QueryInterface(Id, Obj);
}

std::string TKex9EffectNode::GetCaption() {
    std::string name = ExtractFileName(Effect ? Effect->FileName : FileName);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

std::string TKex9EffectNode::GetFullName() const {
    return const_cast<TKex9EffectNode*>(this)->GetCaption() + " (" + GetCategory(NodeClassOf<TKex9EffectNode>()) +
           ")";
}

void TKex9EffectNode::LoadFile(const std::string& AFileName, const std::string&) {
    FileName = ToNativePath(AFileName);
    if (!GEffectFactory || Effect) return;
    Effect = GEffectFactory->GetEffect(FileName);
    ++Effect->NodeCount;
    SetPrimaryDevice(Gex9Base ? Gex9Base->GetAutoDevice(0) : nullptr);
    TKex9ParameterDesc transform;
    transform.Name = "Transform";
    transform.Semantic = "WORLD";
    transform.Class = D3DXPC_MATRIX_ROWS;
    transform.Type = D3DXPT_FLOAT;
    transform.Rows = transform.Columns = 4;
    transform.Elements = 1;
    transform.Bytes = 48;
    TransformParam = std::make_unique<TKex9TransformParam>(this, nullptr, transform);
    Subscribe(true);
    // Beside the frame the pins come at the next frame starts; what the patch gives
    // them waits until then.
    Effect->DiffParameters(this);
    const TKex9DeviceEffect* first = Effect->GetDeviceEffectAt(0);
    DescriptionChanged(first ? first->Description.get() : nullptr, TKVariant());
}

std::int32_t TKex9EffectNode::CalcSliceCount() {
    const std::int32_t count = TKBase::CalcSliceCount();
    LayerEnabled = count > 0;
    return count;
}

// --- the effect's events ------------------------------------------------------------

TKex9EffectParam* TKex9EffectNode::FindParameter(const std::string& Name) const {
    const auto found = FParameterIndex.find(Name);
    return found != FParameterIndex.end() ? found->second : nullptr;
}

bool TKex9EffectNode::PinMayCome(const std::string&, TKPinDirection Direction) const {
    if (Direction == cmpdOutput) return false;
    if (!FParametersToCome.empty()) return true;
    // Not compiled on any device: nothing will tell, as before.
    return Effect && Effect->DeviceCount() > 0 &&
           (Effect->IsCompiling() || (!Effect->IsCompiled() && !Effect->PreviousEffect));
}

void TKex9EffectNode::QueueParameter(const std::string& Name) {
    if (!FQueuedParameters.insert(Name).second) return;
    FParametersToCome.push_back(Name);
    FSettleWhenCome = true;
    if (std::find(GPinsComing.begin(), GPinsComing.end(), this) == GPinsComing.end())
        GPinsComing.push_back(this);
}

void TKex9EffectNode::ForgetComingPins() {
    FParametersToCome.clear();
    FQueuedParameters.clear();
    FSettleWhenCome = false;
    std::erase(GPinsComing, this);
}

void TKex9EffectNode::MakeComingPins(std::int32_t& Budget) {
    bool added = false;
    {
        // The node's lists are sorted once for all the pins of this share.
        const TKPinBatch batch(this);
        while (!FParametersToCome.empty() && Budget > 0) {
            const std::string name = std::move(FParametersToCome.front());
            FParametersToCome.pop_front();
            FQueuedParameters.erase(name);
            --Budget;
            if (Effect && !FindParameter(name)) added = MakeParameter(name) || added;
        }
    }
    if (added) OnPinsChanged.Call(this, TKVariant(std::int64_t(KPinOrderChanged)));
    if (!FParametersToCome.empty()) return;
    std::erase(GPinsComing, this);
    if (std::exchange(FSettleWhenCome, false)) PinsSettled();
}

void TKex9EffectNode::CompileEnded(void*, const TKVariant&) {
    const TKex9DeviceEffect* first = Effect->GetDeviceEffectAt(0);
    DescriptionChanged(first ? first->Description.get() : nullptr, TKVariant());
    if (!Effect->IsCompiled()) return;
    // A node made while the compile ran has none of the parameters yet. Beside the
    // frame they come at this and the next frame starts, and what the patch kept
    // for them is applied once they all came.
    if (EffectCompilesBesideTheFrame()) {
        if (const TKex9EffectDescription* d = Effect->CurrentDescription())
            for (const TKex9ParameterDesc& p : d->Parameters)
                if (!FindParameter(p.Name)) QueueParameter(p.Name);
        FSettleWhenCome = true;
        std::int32_t none = 0;
        MakeComingPins(none);
        return;
    }
    // Its lists are sorted once, not for each of thousands of pins.
    bool added = false;
    if (const TKex9EffectDescription* d = Effect->CurrentDescription()) {
        const TKPinBatch batch(this);
        for (const TKex9ParameterDesc& p : d->Parameters)
            if (!FindParameter(p.Name)) added = MakeParameter(p.Name) || added;
    }
    if (added) OnPinsChanged.Call(this, TKVariant(std::int64_t(KPinOrderChanged)));
    PinsSettled();
}

void TKex9EffectNode::ParameterAdded(void* Sender, const TKVariant& Value) {
    if (Sender && Sender != this) return;
    const std::string name = Value.AsString();
    if (FindParameter(name)) return;
    // Beside the frame the pins come within the frame starts' budget.
    if (EffectCompilesBesideTheFrame())
        QueueParameter(name);
    else
        MakeParameter(name);
}

bool TKex9EffectNode::MakeParameter(const std::string& Name) {
    TKex9DeviceEffect* first = Effect->GetDeviceEffectAt(0);
    ID3DXEffect* effect = first ? first->GetEffect() : nullptr;
    if (!effect || !first->Description) return false;
    const std::int32_t index = first->Description->IndexOfParameter(Name);
    if (index < 0) return false;
    const TKex9ParameterDesc& desc = first->Description->Parameters[size_t(index)];
    std::unique_ptr<TKex9EffectParam> param =
        NewEffectParam(this, effect, ParameterHandleOn(first, Name), desc);
    if (!param) return false;
    // The other devices' handles now, not at their next compile.
    for (std::int32_t i = 1; i < Effect->DeviceCount(); ++i)
        if (const TKex9DeviceEffect* other = Effect->GetDeviceEffectAt(i); other && other->GetEffect())
            param->SetHandle(ParameterHandleOn(other, Name), i);
    FParameterIndex.emplace(param->Name, param.get());
    Parameters.push_back(std::move(param));
    return true;
}

void TKex9EffectNode::ParameterRemoved(void*, const TKVariant& Value) {
    const std::string name = Value.AsString();
    if (name == "Transform") return;
    TKex9EffectParam* param = FindParameter(name);
    if (!param) return;
    FParameterIndex.erase(name);
    for (auto it = Parameters.begin(); it != Parameters.end(); ++it)
        if (it->get() == param) {
            Parameters.erase(it);
            return;
        }
}

void TKex9EffectNode::ParameterRangeChanged(void*, const TKVariant& Value) {
    const TKex9DeviceEffect* first = Effect->GetDeviceEffectAt(0);
    TKex9EffectParam* param = FindParameter(Value.AsString());
    if (!param || !first || !first->Description) return;
    const std::int32_t index = first->Description->IndexOfParameter(param->Name);
    if (index >= 0) param->UpdateRange(first->Description->Parameters[size_t(index)]);
}

void TKex9EffectNode::EffectCompiled(void* Sender, const TKVariant&) {
    for (std::int32_t i = 0; i < Effect->DeviceCount(); ++i) {
        // A device effect compiles while it is being added, before it is listed.
        const TKex9DeviceEffect* de = Effect->GetDeviceEffectAt(i);
        if (!de || !de->Description || Sender != de->Description.get()) continue;
        const TKex9EffectDescription& d = *de->Description;
        for (size_t k = 0; k < d.Parameters.size(); ++k)
            if (TKex9EffectParam* p = FindParameter(d.Parameters[k].Name)) p->SetHandle(d.ParameterHandles[k], i);
        break;
    }
    const TKex9EffectDescription* current = Effect->CurrentDescription();
    TechniquePin->SetEnumSubType(current ? current->TechniqueEnum.get() : nullptr);
}

void TKex9EffectNode::BindAllHandles() {
    for (std::int32_t i = 0; i < Effect->DeviceCount(); ++i) {
        const TKex9DeviceEffect* de = Effect->GetDeviceEffectAt(i);
        for (auto& p : Parameters) p->SetHandle(ParameterHandleOn(de, p->Name), i);
    }
}

void TKex9EffectNode::DescriptionChanged(void* Sender, const TKVariant&) {
    const auto* desc = static_cast<const TKex9EffectDescription*>(Sender);
    const bool compiled = Effect->IsCompiled();
    CompiledPin->SetManualSliceCount(1);
    CompiledPin->SetValue(0, compiled ? 1 : 0);
    if (Effect->IsCompiling()) {
        // The code set is not compiled yet, whatever the node still draws with.
        for (std::int32_t i = 0; i < TechniqueValidPin->SliceCount; ++i) TechniqueValidPin->SetValue(i, 0);
        DescriptionPin->SetManualSliceCount(1);
        DescriptionPin->SetString(0, "compiling");
    } else if (compiled && desc) {
        const auto techniques = static_cast<std::int32_t>(desc->TechniqueValid.size());
        TechniqueValidPin->SetManualSliceCount(techniques);
        for (std::int32_t i = 0; i < techniques; ++i) TechniqueValidPin->SetValue(i, desc->TechniqueValid[size_t(i)]);
        const TKex9EffectDescription* current = Effect->CurrentDescription();
        DescriptionPin->SetManualSliceCount(1);
        DescriptionPin->SetString(0, current ? current->Text : desc->Text);
    } else {
        for (std::int32_t i = 0; i < TechniqueValidPin->SliceCount; ++i) TechniqueValidPin->SetValue(i, 0);
        if (DescriptionPin->SliceCount > 0) DescriptionPin->SetString(0, std::string_view());
    }
    CompiledPin->MarkAllSlicesChanged();
    TechniqueValidPin->MarkAllSlicesChanged();
    DescriptionPin->MarkAllSlicesChanged();
}

void TKex9EffectNode::FileNameChanged(void*, const TKVariant& Value) {
    const std::string name = ToStoredPath(Value.AsString());
    for (std::int32_t i = 0; i < ParentPatchCount(); ++i) {
        auto* patch = dynamic_cast<TKPatch*>(GetParentPatch(i));
        TKPatchAction* action = patch && GPatchFactory ? patch->NewPatchAction() : nullptr;
        if (!action) continue;
        action->AddNode(NodeId)->SetNodeName(name);
        GPatchFactory->PerformAction(action);
    }
}

void TKex9EffectNode::ParametersChanged(void*, const TKVariant&) { OnPinsChanged.Call(this, TKVariant(std::int64_t(KPinOrderChanged))); }

void TKex9EffectNode::EffectFreed(void*, const TKVariant&) {
    Subscribe(false);
    // The effect takes its device copies along.
    if (PrimaryDevice) PrimaryDevice->RemoveParasite();
    PrimaryDevice = nullptr;
    for (auto& p : Parameters) p->Handles.clear();
    ForgetComingPins();
    Effect = nullptr;
}

void TKex9EffectNode::PrimaryDeviceChanged(void* Sender, const TKVariant&) {
    SetPrimaryDevice(static_cast<TKex9Device*>(Sender));
}

// --- devices --------------------------------------------------------------------------

void TKex9EffectNode::SetPrimaryDevice(TKex9Device* Device) {
    if (Device == PrimaryDevice || !Effect) {
        if (!Effect) PrimaryDevice = nullptr;
        return;
    }
    if (PrimaryDevice) {
        PrimaryDevice->RemoveParasite();
        Effect->RemoveDevice(PrimaryDevice);
    }
    PrimaryDevice = Device;
    if (PrimaryDevice) {
        Effect->AddDevice(PrimaryDevice);
        PrimaryDevice->AddParasite();
        Effect->MakeAllReady();
        if (TKex9DeviceEffect* de = Effect->GetDeviceEffect(PrimaryDevice)) {
            if (de->Compiled) de->FireCompiled();
        }
    }
    // Device positions may have moved.
    BindAllHandles();
}

void TKex9EffectNode::DeviceAdded(TKex9Device* Device) {
    TKBase::DeviceAdded(Device);
    if (Effect) {
        Effect->AddDevice(Device);
        Effect->MakeAllReady();
        BindAllHandles();
        if (TKex9DeviceEffect* de = Effect->GetDeviceEffect(Device); de && de->Compiled) de->FireCompiled();
    }
    OnDeviceAdded.Call(Device);
    if (XMesh) XMesh->AddDevice(Device);
    if (ZNMesh) ZNMesh->AddDevice(Device);
}

void TKex9EffectNode::DeviceRemoved(TKex9Device* Device, std::int32_t Index) {
    if (Effect) {
        Effect->RemoveDevice(Device);
        BindAllHandles();
    }
    OnDeviceRemoved.Call(Device);
    if (XMesh) XMesh->RemoveDevice(Device);
    if (ZNMesh) ZNMesh->RemoveDevice(Device);
    TKBase::DeviceRemoved(Device, Index);
}

void TKex9EffectNode::MeshConnected(void*, const TKVariant&) {
    void* obj = nullptr;
    XMesh = MeshPin->Supports(&IID_IKex9XMesh, obj) ? static_cast<IKex9XMesh*>(obj) : nullptr;
    ZNMesh = !XMesh && MeshPin->Supports(&IID_IKex9ZNMesh, obj) ? static_cast<IKex9ZNMesh*>(obj) : nullptr;
    if (XMesh) Devices.AddAllToResource(XMesh);
    if (ZNMesh) Devices.AddAllToResource(ZNMesh);
}

void TKex9EffectNode::MeshDisconnected(void*, const TKVariant&) {
    if (XMesh) Devices.RemoveAllFromResource(XMesh);
    if (ZNMesh) Devices.RemoveAllFromResource(ZNMesh);
    XMesh = nullptr;
    ZNMesh = nullptr;
}

void TKex9EffectNode::UpdateLayer(TKex9Device* Device) {
    if (!LayerEnabled || !Ready) return;
    OnUpdateDevice.Call(Device);
    if (XMesh) XMesh->UpdateForDevice(Device);
    if (ZNMesh) ZNMesh->UpdateForDevice(Device);
}

// --- drawing --------------------------------------------------------------------------

void TKex9EffectNode::EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) {
    TKBase::EvaluateLayerOutput(Pin, From, To, Count);
    Ready = (XMesh || ZNMesh) && Devices.Count() > 0;
    if (!LayerEnabled || !Ready) return;
    for (auto& p : Parameters) p->Evaluate();
    if (TransformParam) TransformParam->Evaluate();
    MeshPin->Update(true);
    TechniquePassPin->Update(true);
    TechniquePin->Update(true);
    EnabledPin->Update(true);
}

void TKex9EffectNode::ApplySpace() {
    TKBase::ApplySpace();
    Mask->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
}

bool TKex9EffectNode::SliceEnabled(std::int32_t Slice) const {
    return EnabledPin->SliceCount > 0 && EnabledPin->GetValue(Slice) >= 0.5;
}

std::int32_t TKex9EffectNode::ChooseTechnique(const TKex9EffectDescription& Desc) const {
    const auto count = static_cast<std::int32_t>(Desc.TechniqueValid.size());
    std::int32_t t = TechniquePin->SliceCount > 0 ? TechniquePin->GetOrd(0) : 0;
    if (t < 0 || t >= count) t = 0;
    if (t < count && Desc.TechniqueValid[size_t(t)]) return t;
    if (SelectNextValidPin->SliceCount == 0 || SelectNextValidPin->GetValue(0) < 0.5) return -1;
    for (std::int32_t i = 0; i < count; ++i)
        if (Desc.TechniqueValid[size_t(i)]) return i;
    return -1;
}

bool TKex9EffectNode::SetSlice(std::int32_t Slice, TKex9DeviceEffect* DE, ID3DXEffect* E, std::int32_t DeviceIndex) {
    ApplyRenderState(Slice);
    for (auto& p : Parameters) p->ApplyValue(Slice, E, DeviceIndex);
    D3DXMATRIX world;
    TransformParam->GetMatrix(Slice, world);
    DE->SetWorld(world);
    return true;
}

void TKex9EffectNode::DrawSlice(std::int32_t Slice, ID3DXMesh* Mesh) {
    if (Mesh) {
        CurrentDevice->BeforeDraw();
        Mesh->DrawSubset(static_cast<DWORD>(UpstreamSliceOfPin(MeshPin, Slice)));
        return;
    }
    IDirect3DDevice9* device = CurrentDevice->Device.Get();
    const ComPtr<IDirect3DVertexDeclaration9> decl = ZNMesh->GetVertexDeclaration(0, CurrentDevice);
    const ComPtr<IDirect3DVertexBuffer9> vb = ZNMesh->GetVertexBuffer(0, CurrentDevice);
    const ComPtr<IDirect3DIndexBuffer9> ib = ZNMesh->GetIndexBuffer(0, CurrentDevice);
    D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1];
    UINT count = 0;
    if (!decl || !vb || !ib || FAILED(decl->GetDeclaration(elements, &count))) return;
    device->SetStreamSource(0, vb.Get(), 0, D3DXGetDeclVertexSize(elements, 0));
    device->SetVertexDeclaration(decl.Get());
    device->SetIndices(ib.Get());
    CurrentDevice->BeforeDraw();
    ex9VertexBuffer::TKex9VertexBuffer* resource = ZNMesh->GetVertexBufferResource(Slice);
    const UINT vertices = resource ? static_cast<UINT>(static_cast<const TKex9VertexBufferSettings&>(*resource->CurrentSettings).VertexCount) : 0;
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertices, 0,
                                 static_cast<UINT>(std::max(0, ZNMesh->GetFaceCount(Slice))));
}

void TKex9EffectNode::RenderLayer() {
    if (!Ready || !CurrentDevice || !CurrentDevice->Device || !Effect || !TransformParam) return;
    bool any = false;
    for (std::int32_t s = 0; s < SliceCount && !any; ++s) any = SliceEnabled(s);
    if (!any) return;
    TKex9DeviceEffect* de = Effect->GetDeviceEffect(CurrentDevice);
    ID3DXEffect* e = de ? de->GetEffect() : nullptr;
    const TKex9EffectDescription* desc = Effect->CurrentDescription();
    if (!e || !desc) return;
    ComPtr<ID3DXMesh> mesh;
    if (XMesh) {
        mesh = XMesh->GetMesh(0, CurrentDevice);
        if (!mesh) return;
    } else if (!ZNMesh || !ZNMesh->GetVertexDeclaration(0, CurrentDevice) || !ZNMesh->GetVertexBuffer(0, CurrentDevice) ||
               !ZNMesh->GetIndexBuffer(0, CurrentDevice)) {
        return;
    }
    const std::int32_t t = ChooseTechnique(*desc);
    if (t < 0) return;
    const std::int32_t deviceIndex = Effect->Devices.IndexOf(CurrentDevice);
    Mask->CaptureValues();
    ApplySpace();
    de->SetViewProjection();
    de->SetViewport();
    e->SetTechnique(desc->TechniqueHandles[size_t(t)]);
    UINT passes = 0;
    if (FAILED(e->Begin(&passes, 0)) || passes == 0) {
        if (passes == 0) e->End();
        Mask->Apply();
        return;
    }
    const std::int32_t n = TechniquePassPin->SliceCount;
    const std::int32_t first = n > 0 ? TechniquePassPin->GetInteger(0) : -1;
    const auto passCount = static_cast<std::int32_t>(passes);
    // One pass for all slices: set and commit each slice inside it.
    const bool onePass = n == 1 && (first >= 0 || passCount == 1);
    if (onePass) {
        e->BeginPass(static_cast<UINT>(first >= 0 ? PositiveMod(first, passCount) : 0));
        for (std::int32_t s = 0; s < SliceCount; ++s) {
            if (!SliceEnabled(s)) continue;
            SetSlice(s, de, e, deviceIndex);
            e->CommitChanges();
            DrawSlice(s, mesh.Get());
        }
        e->EndPass();
    } else {
        for (std::int32_t s = 0; s < SliceCount; ++s) {
            if (!SliceEnabled(s)) continue;
            SetSlice(s, de, e, deviceIndex);
            const std::int32_t k_end = n > 1 ? n : passCount;
            for (std::int32_t k = 0; k < k_end; ++k) {
                const std::int32_t pass = n > 1 ? PositiveMod(TechniquePassPin->GetInteger(k), passCount) : k;
                e->BeginPass(static_cast<UINT>(pass));
                DrawSlice(s, mesh.Get());
                e->EndPass();
            }
        }
    }
    e->End();
    Mask->Apply();
}

// --- files ----------------------------------------------------------------------------

void TKex9EffectNode::ReportSaveResult(std::int32_t Result) {
    const char* text = nullptr;
    switch (Result) {
        case 0: text = "Cannot save to \"%s\". The file seems write protected!"; break;
        case 1: text = "Cannot save to \"%s\". The file is currently open!"; break;
        case 4: text = Effect->SaveFailure.empty() ? "Don't know why, but cannot save to \"%s\"." : "Cannot save to \"%s\"."; break;
        default: return;
    }
    const std::string& file = Effect->SaveTarget.empty() ? Effect->FileName : Effect->SaveTarget;
    std::string line = Format(text, file);
    if (Result == 4 && !Effect->SaveFailure.empty()) {
        line += " " + Effect->SaveFailure;
        if (line.back() != '.') line += '.';
    }
    const TKFormatArg args[] = {line};
    Log("%s", args, cmlError);
    // The user sees it where it happened: Ctrl+S in the editor, or the Save of
    // a quit's question, which stops the quit.
    if (GPatchUIService)
        GPatchUIService->ShowError("Saving failed", line + "\n\nThe code was not saved; it stays in its editor.");
}

bool TKex9EffectNode::SaveEffect() {
    if (!Effect) return false;
    const std::int32_t result = Effect->Save();
    ReportSaveResult(result);
    return result == 3;
}

bool TKex9EffectNode::SaveEffectAs() {
    if (!Effect) return false;
    const std::int32_t result = Effect->SaveAs();
    ReportSaveResult(result);
    return result == 3;
}

bool TKex9EffectNode::CanDelete() {
    if (Effect) Effect->OnCloseQuery.Call(this);
    if (!Effect) return true;
    // The code's question belongs to the last of the effect's nodes to go,
    // also when several go at once (a Delete of them all, a quit).
    return SharedUserMayGo(Effect, this, Effect->NodeCount, [this] {
        if (!Effect || !Effect->IsModified()) return true;
        const TKSaveAnswer answer =
            GPatchUIService ? GPatchUIService->AskSave(Effect->FileName, false) : taDontSave;
        switch (answer) {
            case taDontSave:
            case taSaveAll: return true;
            case taSave: return SaveEffect();
            case taSaveAs: return SaveEffectAs();
            default: return false;
        }
    });
}

void InitEffects() {
    if (GMainloop) GMainloop->OnTick.Subscribe(KMethod::Of<&TKTakeEndedCompiles::Tick>(&GTakeEnded));
    if (!GEffectFactory) GEffectFactory = new TKex9EffectFactory();
    GNodeFactory->Register<TKex9EffectNode>();
    GNodeFactory->OnRescan.Subscribe(ZK_METHOD(GEffectFactory, TKex9EffectFactory, ScanEffects));
    GEffectFactory->ScanEffects(nullptr, TKVariant());
}

void FinalizeEffects() {
    if (GMainloop) GMainloop->OnTick.Unsubscribe(KMethod::Of<&TKTakeEndedCompiles::Tick>(&GTakeEnded));
    if (!GEffectFactory) return;
    if (GNodeFactory)
        GNodeFactory->OnRescan.Unsubscribe(ZK_METHOD(GEffectFactory, TKex9EffectFactory, ScanEffects));
    delete GEffectFactory;
    GEffectFactory = nullptr;
    // Compiles still under way are called off; their results go with the thread.
    GEffectCompiler.reset();
}

}  // namespace zarn
