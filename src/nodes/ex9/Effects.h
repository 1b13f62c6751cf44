// Effect files: one TKex9Effect per .fx file (shared by every node that uses it), one
// TKex9DeviceEffect per device it is compiled on, the description of what a compiled
// effect offers, and the effect factory that registers every file of the effects folder
// as a node class "Name (EX9.Effect)".
//
// Compiles run on the GUI thread. A recompile keeps the last effect that compiled
// (PreviousEffect) until a new one compiles, so nodes keep drawing through a broken
// edit; a successful compile is diffed against the last good one parameter by
// parameter (the OnParameter... events), so nodes rebuild only the pins that changed.
//
// Parameter events carry the parameter name as their value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/runtime/Events.h"
#include "core/types/EnumSubType.h"
#include "nodes/ex9/DeviceResources.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"

namespace zarn {

class TKex9Effect;

// What the effect's settings hold: the code to compile.
class TKex9EffectSettings : public TKex9ResourceSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9EffectSettings>(*this);
    }
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    void GetDescription(std::string& Name, std::string& Details) const override;

    std::string Code;
    std::string FileName;  // for texts only
};

// A parameter description that owns its texts (the effect's may go first).
struct TKex9ParameterDesc {
    std::string Name;
    std::string Semantic;  // upper-cased once bound
    ex9::D3DXPARAMETER_CLASS Class = ex9::D3DXPC_SCALAR;
    ex9::D3DXPARAMETER_TYPE Type = ex9::D3DXPT_VOID;
    ex9::UINT Rows = 0, Columns = 0, Elements = 0, Annotations = 0, Bytes = 0;
    // Annotations read at fill time: name, type, class, value as float and string.
    struct Annotation {
        std::string Name;
        ex9::D3DXPARAMETER_CLASS Class = ex9::D3DXPC_SCALAR;
        ex9::D3DXPARAMETER_TYPE Type = ex9::D3DXPT_VOID;
        float Number = 0;
        std::string Text;
    };
    std::vector<Annotation> AnnotationValues;
};

struct TKex9TechniqueDescGui {
    std::string Name;
    bool Valid = false;
    std::int32_t Index = 0;
};

// The handles of one matrix semantic: plain, INVERSE, TRANSPOSE, INVERSETRANSPOSE.
struct TKex9MatrixHandles {
    ex9::D3DXHANDLE Handles[4] = {};
};

enum TKex9MatrixSemantic {
    msWorld,
    msView,
    msProjection,
    msWorldView,
    msViewProjection,
    msWorldViewProjection
};

class TKex9EffectDescription {
public:
    TKex9EffectDescription();
    ~TKex9EffectDescription();
    TKex9EffectDescription(const TKex9EffectDescription&) = delete;
    TKex9EffectDescription& operator=(const TKex9EffectDescription&) = delete;

    void Fill(ex9::ID3DXEffect* Effect);
    // Upper-cases Semantic and stores Handle in the slot it names (the first match wins).
    void BindSemantic(std::string& Semantic, ex9::D3DXHANDLE Handle);
    std::int32_t IndexOfParameter(const std::string& Name) const;

    ex9::D3DXEFFECT_DESC EffectDesc{};
    std::vector<TKex9ParameterDesc> Parameters;
    std::vector<ex9::D3DXHANDLE> ParameterHandles;
    std::vector<std::string> TechniqueNames;
    std::vector<ex9::D3DXHANDLE> TechniqueHandles;
    std::vector<std::int32_t> PassCounts;
    std::vector<bool> TechniqueValid;
    std::vector<TKex9TechniqueDescGui> TechniqueList;
    TKex9MatrixHandles Matrices[6];
    ex9::D3DXHANDLE CameraPosition = nullptr, ViewportIndex = nullptr, ViewportCount = nullptr,
                    TextureMatrix = nullptr;
    std::vector<std::string> FunctionNames;
    std::vector<std::string> ParameterNames;
    std::string Text;
    std::unique_ptr<TKEnumSubType> TechniqueEnum;
};

// True for the semantics the effect node sets itself (no pin); upper-cases Semantic.
bool IsBoundSemantic(std::string& Semantic);

// Opens the includes of one effect: quoted names below the effect's folder, angle
// brackets below the program's effects/includes folder. Absolute names and names that
// climb out of those folders ("..", links) are refused, as is anything unreadable.
class TKIncludeHelper : public ex9::ID3DXInclude {
public:
    explicit TKIncludeHelper(std::string AFolder) : Folder(std::move(AFolder)) {}
    ex9::HRESULT Open(ex9::D3DXINCLUDE_TYPE IncludeType, const char* pFileName, const void* pParentData,
                      const void** ppData, ex9::UINT* pBytes) override;
    ex9::HRESULT Close(const void* pData) override;
    // The file an include names, or "" when it is refused.
    std::string Resolve(ex9::D3DXINCLUDE_TYPE IncludeType, const std::string& Name) const;

    std::string Folder;

private:
    std::map<const void*, std::string> FOpen;
};

class TKex9DeviceEffect : public TKex9DeviceResource {
public:
    TKex9DeviceEffect(TKex9Effect* AOwner, TKex9Device* ADevice, const TKex9ResourceSettings* Settings);
    ~TKex9DeviceEffect() override;

    bool IsDefaultPool() override { return true; }
    bool CreateObject() override;
    void ReleaseObject() override;

    bool Compile();
    // Effect, or PreviousEffect while a recompile has not compiled.
    ex9::ID3DXEffect* GetEffect() const { return Effect ? Effect.Get() : PreviousEffect.Get(); }
    void SetViewProjection();
    void SetWorld(const ex9::D3DXMATRIX& World);
    void SetViewport();
    void FireCompiled();

    TKex9Effect* const EffectOwner;
    ex9::ComPtr<ex9::ID3DXEffect> Effect;
    ex9::ComPtr<ex9::ID3DXEffect> PreviousEffect;
    std::unique_ptr<TKex9EffectDescription> Description;
    bool Compiled = false;
    ex9::D3DXMATRIX View, Projection, ViewProjection;

private:
    void SetMatrixGroup(const TKex9MatrixHandles& Group, const ex9::D3DXMATRIX& M);
};

// Asks where an effect is saved under a new name (the editor registers a file dialog).
class IKEffectSaveDialog {
public:
    virtual ~IKEffectSaveDialog() = default;
    // False when cancelled.
    virtual bool Execute(const std::string& Folder, std::string& FileName) = 0;
};

class TKex9Effect : public TKex9Resource {
public:
    explicit TKex9Effect(const std::string& AFileName);
    ~TKex9Effect() override;

    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;

    void SetCode(const std::string& Code);
    void DiffParameters(TKNode* Node);
    const std::string& GetCode() const;
    bool IsModified() const { return GetCode() != SavedCode; }
    bool IsCompiled() const;
    std::string GetErrorText() const;
    const TKex9EffectDescription* CurrentDescription() const;
    TKex9DeviceEffect* GetDeviceEffect(TKex9Device* Device) const;
    TKex9DeviceEffect* GetDeviceEffectAt(std::int32_t Index) const;

    // 0 read-only, 1 taken by another effect, 3 saved, 4 failed, 5 cancelled.
    std::int32_t Save() { return SaveToFile(FileName); }
    std::int32_t SaveToFile(const std::string& Name);
    std::int32_t SaveAs();

    std::string FileName;
    TKEvent OnDescription;
    std::string Lines;
    std::string SavedCode;
    std::unique_ptr<TKex9EffectDescription> OldDescription;
    ex9::ComPtr<ex9::ID3DXEffect> PreviousEffect;
    TKEvent OnParameterRemoved, OnParameterAdded, OnParameterRangeChanged;
    TKEvent OnCompiled;
    std::int32_t NodeCount = 0;
    TKEvent OnFileNameChanged;
    TKEvent OnParametersChanged;
};

// Whether two descriptions of one parameter differ so that its pin must be rebuilt.
bool ParameterTypeChanged(const TKex9ParameterDesc& New, const TKex9ParameterDesc& Old);
// Whether the UIMIN / UIMAX annotations of a scalar parameter differ.
bool ParameterRangeChanged(const TKex9ParameterDesc& New, const TKex9ParameterDesc& Old);

class TKex9EffectFactory {
public:
    TKex9EffectFactory();
    ~TKex9EffectFactory();

    TKex9Effect* GetEffect(const std::string& FileName);
    bool IsLoaded(const std::string& FileName) const;
    void ReleaseEffect(TKex9Effect* Effect);
    // Registers every .fx file of the program's effects folder and its subfolders.
    void ScanEffects(void* Sender, const TKVariant& Value);
    // The same for another folder (tests).
    void ScanFolder(const std::string& Folder);

    std::vector<std::unique_ptr<TKex9Effect>> Effects;
    IKEffectSaveDialog* SaveDialog = nullptr;
};

extern TKex9EffectFactory* GEffectFactory;

// The node class every effect file is registered with. It wraps effect files; the
// pins of the effect's parameters come with the effect node itself.
class TKex9EffectNode : public TKNode, public IKFileNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Effect"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Effect"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static bool AcceptsFile(const TKNodeClass&, const std::string& Query, const std::string&);
    TKex9EffectNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override;

    void LoadFile(const std::string& AFileName, const std::string& Parameter) override;
    void GetFileName(std::string& Text) override { Text = FileName; }
    void GetName(std::string& Text) override;

    std::string FileName;
    TKex9Effect* Effect = nullptr;
};

// Creates GEffectFactory, registers the node class and scans at start-up and on every
// rescan; the reverse.
void InitEffects();
void FinalizeEffects();

}  // namespace zarn
