// Effect files: one TKex9Effect per .fx file (shared by every node that uses it), one
// TKex9DeviceEffect per device it is compiled on, the description of what a compiled
// effect offers, and the effect factory that registers every file of the effects folder
// as a node class "Name (EX9.Effect)".
//
// A compile either runs beside the frame (the program: EffectCompilesBesideTheFrame)
// or the frame that needs it waits for it (tools and tests that count frames). Beside
// the frame, the text is preprocessed, parsed and translated on the effect compile
// thread and its programs are linked on the device's linking thread (Programs.h);
// the frame start after it ended takes the result in (TakeEndedCompiles), and until
// then the effect is "compiling": nodes draw with the previous effect, or nothing.
// Either way a recompile keeps the last effect that compiled (PreviousEffect) until
// a new one compiles, so nodes keep drawing through a broken edit; a successful
// compile is diffed against the last good one parameter by parameter (the
// OnParameter... events), so nodes rebuild only the pins that changed.
//
// Parameter events carry the parameter name as their value.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/node/Node.h"
#include "core/runtime/Events.h"
#include "core/types/EnumSubType.h"
#include "nodes/ex9/DeviceResources.h"
#include "nodes/ex9/RenderNodes.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"
#include "platform/gfx/ex9x/D3DX9Mesh.h"

namespace zarn {

class TKex9Effect;
class TKex9EffectParam;
class TKex9TransformParam;
class IKex9XMesh;
class IKex9ZNMesh;
class TKStringPin;
class TKValuePin;

// An effect's code: one text that never changes once made, shared by the effect,
// its settings and its compiles, so that handing it on copies a pointer, whatever
// its size (an effect may take 8 MB). The text of a file is read when it is first
// asked for: by the compile beside the frame, as a rule, so that the frame that
// makes an effect node reads nothing of its file. A big text is freed beside the
// frame too, whoever lets go of it last.
class TKEffectCode {
public:
    // Freed through ReleaseEffectCode (TKEffectCodeRef).
    static std::shared_ptr<const TKEffectCode> OfText(std::string Text);
    // The content of FileName, read at the first Text(): a file that is not there
    // is an empty text (a new effect); one that is no regular file (a FIFO would
    // block the reader) or cannot be read is an empty text with ReadError saying why.
    static std::shared_ptr<const TKEffectCode> OfFile(std::string FileName);
    // The shared empty text.
    static const std::shared_ptr<const TKEffectCode>& Empty();

    // Reads the file when nobody did yet (any thread; a second reader waits for the first).
    const std::string& Text() const;
    // Why the file could not be read ("" for a text, a file read or not read yet).
    const std::string& ReadError() const;
    // Whether Text() returns at once (a text, or a file already read).
    bool IsRead() const { return FDone.load(std::memory_order_acquire); }
    // The same text: one object, or two read ones of equal content.
    static bool Same(const TKEffectCode& A, const TKEffectCode& B);

private:
    friend struct TKEffectCodeAccess;
    TKEffectCode() = default;
    std::string FFileName;
    mutable std::once_flag FRead;
    mutable std::atomic<bool> FDone{false};
    mutable std::string FText, FError;
};
using TKEffectCodeRef = std::shared_ptr<const TKEffectCode>;

// What the effect's settings hold: the code to compile.
class TKex9EffectSettings : public TKex9ResourceSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9EffectSettings>(*this);
    }
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    void GetDescription(std::string& Name, std::string& Details) const override;

    TKEffectCodeRef Code = TKEffectCode::Empty();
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

    // FillParameters, then FillTechniques.
    void Fill(ex9::ID3DXEffect* Effect);
    // What needs no device, on any thread (the compile's): the effect's description,
    // its functions, its parameters with their annotations and bound semantics, and
    // their lines of the listing.
    void FillParameters(ex9::ID3DXEffect* Effect);
    // The GUI thread's part, once the effect has its device: the techniques (checked
    // on it), their enumeration, and the whole listing.
    void FillTechniques(ex9::ID3DXEffect* Effect);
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
    // Each name's first index in Parameters (an effect has up to 4,096).
    std::unordered_map<std::string, std::int32_t> ParameterIndex;
    std::string ParameterLines;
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

struct TKEffectCompile;

// Whether compiles run beside the frame (false: the frame that needs one waits for it).
void SetEffectCompilesBesideTheFrame(bool Beside);
bool EffectCompilesBesideTheFrame();
// For tests: called on the effect compile thread before each compile (null: nothing).
void SetEffectCompileHook(void (*Hook)());
// Takes in every compile beside the frame that ended (the GUI thread; each frame
// start does it). Blocks first until those under way ended when Wait is set.
void TakeEndedCompiles(bool Wait = false);
// Whether a compile beside the frame is under way or waits to be taken in, or
// parameter pins of a compile taken in are still to be made.
bool EffectCompilesPending();
// The parameter pins a frame start makes at most, all effect nodes together, while
// compiles run beside the frame: the rest come at the next frame starts (a node of
// 4,096 parameters took a third of a second of the frame that took its compile in).
// TakeEndedCompiles(true) makes them all.
constexpr std::int32_t KParameterPinsPerFrame = 128;
// Blocks until every compile beside the frame submitted so far ended, without
// taking any in (benchmarks and tests that time the taking in alone).
void WaitForEffectCompiles();

class TKex9DeviceEffect : public TKex9DeviceResource {
public:
    TKex9DeviceEffect(TKex9Effect* AOwner, TKex9Device* ADevice, const TKex9ResourceSettings* Settings);
    ~TKex9DeviceEffect() override;

    // The effect and its programs live through device resets (Programs.h): a reset
    // (a window resized) neither recompiles it nor leaves the node without it.
    bool IsDefaultPool() override { return false; }
    bool CreateObject() override;
    void ReleaseObject() override;

    // Compiles the settings' code, or starts its compile beside the frame (then true,
    // and Compiling until TakeCompile took it in).
    bool Compile();
    bool Compiling() const { return FCompile != nullptr; }
    // Takes in the compile beside the frame when it ended; true when it did.
    bool TakeCompile();
    // A compile that failed with the code of the last failed one: its reason was
    // logged then, and the effect is not compiled again for it.
    bool NothingToReport() const override { return FRepeatedFailure; }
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
    // What a compile made becomes the effect; true when it compiled.
    bool Finish(TKEffectCompile& Done);
    void CancelCompile();

    std::shared_ptr<TKEffectCompile> FCompile;

    // The code of the last failed compile and its reason: a refused effect is
    // preprocessed, compiled and logged once, however often the device resource is
    // made ready again; new code compiles anew.
    bool FFailed = false, FRepeatedFailure = false;
    TKEffectCodeRef FFailedCode;
    std::string FFailedError;
};

class TKex9Effect : public TKex9Resource {
public:
    explicit TKex9Effect(const std::string& AFileName);
    ~TKex9Effect() override;

    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;

    void SetCode(const std::string& Code);
    // The same with a shared text (no copy).
    void SetCodeRef(const TKEffectCodeRef& Code);
    void DiffParameters(TKNode* Node);
    // The code; the file's, read on the spot when the compile beside the frame has
    // not read it yet (the editor, a save).
    const std::string& GetCode() const;
    const TKEffectCodeRef& GetCodeRef() const;
    // The code differs from what was last loaded or saved (an effect whose file was
    // not read yet is not modified: nothing was typed into it).
    bool IsModified() const;
    bool IsCompiled() const;
    // A compile beside the frame is under way on the first device.
    bool IsCompiling() const;
    // A device effect's compile beside the frame was taken in.
    void CompileEnded(TKex9DeviceEffect* DeviceEffect);
    std::string GetErrorText() const;
    const TKex9EffectDescription* CurrentDescription() const;
    TKex9DeviceEffect* GetDeviceEffect(TKex9Device* Device) const;
    TKex9DeviceEffect* GetDeviceEffectAt(std::int32_t Index) const;

    // 0 read-only, 1 taken by another effect, 3 saved, 4 failed, 5 cancelled. Save As
    // asks for the name through the patch-UI service. A save into the effect's own
    // file that another program changed since it was read or saved asks first
    // (through the patch-UI service; nobody to ask is No) and is cancelled by No.
    std::int32_t Save() { return SaveToFile(FileName); }
    std::int32_t SaveToFile(const std::string& Name);
    std::int32_t SaveAs();
    // Why the last save failed, as the system said it (0 and 4); empty after
    // one that wrote, was cancelled or was refused for another effect's file.
    std::string SaveFailure;
    // The file the last save tried to write (Save As: the name chosen).
    std::string SaveTarget;

    std::string FileName;
    TKEvent OnDescription;
    // The code as last loaded or saved (the file's text; one object with the code
    // until it is edited). Why the file could not be read (not a regular file,
    // unreadable) is its ReadError: the effect then does not compile and says so.
    TKEffectCodeRef SavedCode;
    std::unique_ptr<TKex9EffectDescription> OldDescription;
    ex9::ComPtr<ex9::ID3DXEffect> PreviousEffect;
    TKEvent OnParameterRemoved, OnParameterAdded, OnParameterRangeChanged;
    TKEvent OnCompiled;
    // Fired once the first device's compile beside the frame was taken in.
    TKEvent OnCompileEnded;
    std::int32_t NodeCount = 0;
    TKEvent OnFileNameChanged;
    TKEvent OnParametersChanged;
    // Fired first by the destructor: nodes still using the effect (at shutdown, when
    // the effects go before the patches) let go of it.
    TKEvent OnFree;
    // Fired when a node of the effect is asked whether it may go: open editors hand
    // over the text typed but not compiled yet, so the save question covers it.
    TKEvent OnCloseQuery;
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
};

extern TKex9EffectFactory* GEffectFactory;

// The node behind every effect file, "Name (EX9.Effect)": a layer that draws the
// connected mesh once per slice with the file's effect, in the chosen technique and
// passes, with the world, view, projection, camera and viewport semantics bound and
// one input pin per other parameter (EffectParams.h). All nodes of one file share its
// TKex9Effect; the effect stays compiled on the primary device while no renderer
// shows the node, so its pins exist from the start.
//
// "Technique Pass": -1 draws every pass of the technique, other values pick a pass
// (wrapped into the pass count); a spread of several values draws each slice once per
// value. With one pass per frame the slices are set and committed inside the pass.
//
// Deleting the last node of a modified effect asks to save it (the patch-UI
// service); a save as moves the patch's reference to the new file through an edit,
// so undo and the saved patch follow it.
class TKex9EffectNode : public TKex9BigRenderStateNode, public IKFileNode {
public:
    using TKBase = TKex9BigRenderStateNode;
    static std::string GetNodeName(const TKNodeClass&) { return "Effect"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Effect"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static bool AcceptsFile(const TKNodeClass&, const std::string& Query, const std::string&);
    TKex9EffectNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    ~TKex9EffectNode() override;
    void Destroy() override;
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override;

    // IKFileNode
    void LoadFile(const std::string& AFileName, const std::string& Parameter) override;
    void GetFileName(std::string& Text) override { Text = Effect ? Effect->FileName : FileName; }
    void GetName(std::string& Text) override { Text = GetFullName(); }
    // The file name without folder and extension; + " (EX9.Effect)".
    std::string GetCaption() override;
    std::string GetFullName() const override;

    TKBounds GetDefaultBoxBounds() override { return MakeBounds(0, 0, 4000, 5000); }
    TKBounds GetDefaultWindowBounds() override { return MakeBounds(0, 0, 20000, 10500); }

    // Active: the slice count is above 0 ("Enabled" is per slice here).
    std::int32_t CalcSliceCount() override;
    // Every slice is drawn by itself.
    std::size_t OwnBytesPerSlice() const override { return KSliceDrawBytes; }
    bool CanDelete() override;
    // True when the file was written; failures are logged on the node.
    bool SaveEffect();
    bool SaveEffectAs();

    void EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void DeviceAdded(TKex9Device* Device) override;
    void DeviceRemoved(TKex9Device* Device, std::int32_t Index) override;
    void UpdateLayer(TKex9Device* Device) override;
    // Inherited, then Gouraud shading through the mask.
    void ApplySpace() override;
    void RenderLayer() override;

    // The device the effect stays compiled on (the primary device).
    void SetPrimaryDevice(TKex9Device* Device);
    // The parameter of that name, or null.
    TKex9EffectParam* FindParameter(const std::string& Name) const;
    // Parameter pins may still come while the effect has not told its parameters
    // (being compiled, or not compiled yet), or while they are being made.
    bool PinMayCome(const std::string& Name, TKPinDirection Direction) const override;
    // Makes up to Budget of the parameter pins still to come (each name taken counts);
    // once none is left, what the patch kept for them is applied.
    void MakeComingPins(std::int32_t& Budget);
    std::int32_t PinsStillToCome() const { return std::int32_t(FParametersToCome.size()); }

    std::string FileName;
    TKex9Effect* Effect = nullptr;
    std::vector<std::unique_ptr<TKex9EffectParam>> Parameters;
    std::unique_ptr<TKex9TransformParam> TransformParam;
    IKex9XMesh* XMesh = nullptr;
    IKex9ZNMesh* ZNMesh = nullptr;
    TKex9Device* PrimaryDevice = nullptr;
    bool Ready = false;
    // Sender: the device.
    TKEvent OnDeviceAdded, OnDeviceRemoved, OnUpdateDevice;

    TKValuePin* SelectNextValidPin;
    TKNodePin* MeshPin;
    TKEnumPin* TechniquePin;
    TKValuePin* TechniquePassPin;
    TKValuePin* CompiledPin;
    TKValuePin* TechniqueValidPin;
    TKStringPin* DescriptionPin;

private:
    void MeshConnected(void* Sender, const TKVariant& Value);
    void MeshDisconnected(void* Sender, const TKVariant& Value);
    void ParameterAdded(void* Sender, const TKVariant& Value);
    void ParameterRemoved(void* Sender, const TKVariant& Value);
    void ParameterRangeChanged(void* Sender, const TKVariant& Value);
    // Both kinds of OnCompiled: a device effect's (Sender its description) binds the
    // handles of that device; the effect's takes the technique list.
    void EffectCompiled(void* Sender, const TKVariant& Value);
    void DescriptionChanged(void* Sender, const TKVariant& Value);
    void FileNameChanged(void* Sender, const TKVariant& Value);
    void ParametersChanged(void* Sender, const TKVariant& Value);
    void PrimaryDeviceChanged(void* Sender, const TKVariant& Value);
    void EffectFreed(void* Sender, const TKVariant& Value);
    // The effect's compile beside the frame was taken in: outputs, missing
    // parameters, then what the patch kept for them.
    void CompileEnded(void* Sender, const TKVariant& Value);
    void Subscribe(bool On);
    // Every parameter's handle on every device effect, looked up by name.
    void BindAllHandles();
    // Parameters by name: a node of thousands of parameters looked each up along
    // the whole list as it was added.
    std::unordered_map<std::string, TKex9EffectParam*> FParameterIndex;
    // The parameter pins still to come, in the effect's order (while compiles run
    // beside the frame, the frame starts make them within KParameterPinsPerFrame).
    std::deque<std::string> FParametersToCome;
    std::unordered_set<std::string> FQueuedParameters;
    bool FSettleWhenCome = false;
    // The pin of the parameter Name of the effect's current description (none when
    // the effect has no such parameter any more, or binds it itself).
    bool MakeParameter(const std::string& Name);
    void QueueParameter(const std::string& Name);
    void ForgetComingPins();
    // The technique to draw, or -1.
    std::int32_t ChooseTechnique(const TKex9EffectDescription& Desc) const;
    bool SetSlice(std::int32_t Slice, TKex9DeviceEffect* DE, ex9::ID3DXEffect* E, std::int32_t DeviceIndex);
    void DrawSlice(std::int32_t Slice, ex9::ID3DXMesh* Mesh);
    bool SliceEnabled(std::int32_t Slice) const;
    // A save that failed is logged and shown to the user with the file and
    // the reason: the code stays unsaved in the editor, and a quit stops.
    void ReportSaveResult(std::int32_t Result);
};

// Creates GEffectFactory, registers the node class and scans at start-up and on every
// rescan; the reverse.
void InitEffects();
void FinalizeEffects();

}  // namespace zarn
