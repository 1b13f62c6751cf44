#include "core/patch/PatchFactory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/patch/Actions.h"
#include "core/patch/CloseQuestion.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/patch/EditOperation.h"
#include "core/node/Globals.h"
#include "core/runtime/MainLoop.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchDocument.h"
#include "core/startup/StartupLog.h"
#include "core/network/NodeObservers.h"
#include "core/types/SubType.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {

TKNodeSubType* GPatchInSubType = nullptr;
TKNodeSubType* GPatchOutSubType = nullptr;
TKPatchFactory* GPatchFactory = nullptr;

namespace {

std::string ExecutableFolder() { return AddTrailingBackslash(ExtractFilePath(ExecutablePath())); }

std::string ProgramFolder() { return GPatchFactory ? GPatchFactory->ProgramFolder : ExecutableFolder(); }

std::string NormalPath(const std::string& Path) {
    return std::filesystem::path(Path).lexically_normal().string();
}

// FindFileIgnoringCase, with a warning for every file whose name is no UTF-8.
std::string FindPatchFile(const std::string& Path) {
    std::vector<std::string> unreadable;
    std::string found = FindFileIgnoringCase(Path, &unreadable);
    for (const std::string& name : unreadable) {
        EnsureLog();
        GLog->Warning(Format("%s: the file name is no UTF-8 and cannot be opened by its name.", name));
    }
    return found;
}

}  // namespace

// ---------------------------------------------------------------------------
// Patch names

bool IsPatchFilePath(std::string_view Name) {
    if (Name.empty() || Name == KClientPatchName || Name.ends_with(KNoFileSuffix)) return false;
    // Any name the file system can hold: "a?b.znp" is a file here too.
    return !ExtractFileName(Name).empty();
}

bool HasPatchExtension(std::string_view Name) {
    if (Name == KClientPatchName) return true;
    const std::string upper = AnsiUpperCase(Name);
    return upper.ends_with(".ZNP") || upper.ends_with(".ZNP ////") || upper.ends_with(".XML");
}

void ExpandModulesMacro(std::string& FileName) {
    ReplaceAll(FileName, ":MODULES:", ProgramFolder() + "modules");
}

std::string ExpandPatchFileName(std::string_view Name) {
    std::string name(Name);
    ExpandModulesMacro(name);
    if (!IsPatchFilePath(name)) return name;
    return NormalPath(MakeAbsolutePath(ToNativePath(name), ""));
}

// Names are compared without regard to case, as where patches come from, and
// a name is first taken to the file it opens (the file of exactly that name,
// else one whose name differs only in case). Only where a folder holds files
// whose names differ only in case does case count: each is a class of its own.
std::string PatchFileKey(std::string_view Name) {
    if (!IsPatchFilePath(Name)) return AnsiUpperCase(Name);
    std::string path = ExpandPatchFileName(Name);
    const std::string found = FindPatchFile(path);
    if (!found.empty()) path = found;
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(FileSystemPath(path), error);
    if (!error) path = FileSystemName(canonical);
    if (!found.empty()) {
        int count = 0;
        FindEntryIgnoringCase(ExtractFilePath(path), ExtractFileName(path), count);
        // Exact keys start with a byte no upper-cased path holds.
        if (count > 1) return "\x01" + path;
    }
    return AnsiUpperCase(path);
}

bool SamePatchFile(std::string_view A, std::string_view B) { return PatchFileKey(A) == PatchFileKey(B); }

// ---------------------------------------------------------------------------
// The factory

TKPatchFactory::TKPatchFactory() : Clipboard(new TKPatchDocument()), ProgramFolder(ExecutableFolder()) {}

TKPatchFactory::~TKPatchFactory() {
    delete Clipboard;
    Clipboard = nullptr;
    if (TKPatch* superRoot = SuperRoot) {
        SuperRoot = nullptr;
        superRoot->Free();
    }
    // Classes opened by an action without ever getting an instance.
    while (PatchClassCount() > 0) delete GetPatchClass(PatchClassCount() - 1);
}

void TKPatchFactory::CreateSuperRoot() {
    if (SuperRoot) return;
    SuperRootClass = new TKPatchClass(std::string(KSuperRootName));
    // The invisible top has no file, whatever the current folder holds.
    SuperRootClass->FileName = KSuperRootName;
    SuperRootClass->FileNameKey = KSuperRootName;
    SuperRoot = TKPatch::New(nullptr, SuperRootClass, 0);
    SuperRoot->Depth = -1;
}

TKPatchClass* TKPatchFactory::GetPatchClass(std::int32_t Index) const {
    if (Index < 0 || Index >= Entries.Count()) return nullptr;
    return static_cast<TKPatchClass*>(Entries.Get(Index));
}

std::int32_t TKPatchFactory::IndexOfPatchClass(const std::string& Name) const {
    const std::string key = PatchFileKey(Name);
    for (std::int32_t i = 0; i < PatchClassCount(); ++i)
        if (GetPatchClass(i)->NameKey == key) return i;
    return -1;
}

TKPatchClass* TKPatchFactory::FindPatchClass(const std::string& Name) const {
    return GetPatchClass(IndexOfPatchClass(Name));
}

TKPatchClass* TKPatchFactory::PatchClassOrRoot(const std::string& Name) const {
    return Name.empty() ? RootPatchClass : FindPatchClass(Name);
}

TKPatchClass* TKPatchFactory::GetOrCreatePatchClass(const std::string& Name) {
    if (TKPatchClass* found = FindPatchClass(Name)) return found;
    return TKPatchClass::Create(Name);
}

TKPatchAction* TKPatchFactory::NewPatchAction(const std::string& Name) {
    TKPatchClass* patchClass = PatchClassOrRoot(Name);
    return patchClass ? patchClass->NewPatchAction() : nullptr;
}

// ---------------------------------------------------------------------------
// Subpatches

bool TKPatchFactory::CanInsertPatch(const std::string& FileName, TKPatchClass* ParentClass) {
    std::string resolved;
    return CanInsertPatch(FileName, ParentClass, resolved);
}

bool TKPatchFactory::CanInsertPatch(const std::string& FileName, TKPatchClass* ParentClass,
                                    std::string& Resolved) {
    std::string name = FileName;
    if (IsPatchFilePath(name)) {
        ExpandModulesMacro(name);
        name = ToNativePath(name);
        if (IsAbsolutePath(name)) {
            name = NormalPath(name);
            const std::string found = FindPatchFile(name);
            if (!found.empty()) name = found;
        } else {
            // Never through the current folder: the candidates are joined.
            const std::string parentFolder = ParentClass && IsPatchFilePath(ParentClass->FileName)
                                                 ? ExtractFilePath(ParentClass->FileName)
                                                 : std::string();
            std::vector<std::string> folders{ModulesFolder()};
            CollectFiles(folders, ModulesFolder(), "*", lfoFoldersOnly | lfoRecurse);
            if (!parentFolder.empty()) folders.push_back(parentFolder);
            std::string found;
            for (const std::string& folder : folders) {
                found = FindPatchFile(NormalPath(ResolveRelativePath(folder, name)));
                if (!found.empty()) break;
            }
            if (found.empty())
                found = NormalPath(
                    ResolveRelativePath(parentFolder.empty() ? ProgramFolder : parentFolder, name));
            name = found;
        }
    }
    Resolved = name;
    if (!HasPatchExtension(name)) return false;
    return ParentClass && !ParentClass->ContainsFile(name);
}

TKPatch* TKPatchFactory::CreatePatchNode(const std::string& FileName, TKNode* Parent, std::int32_t Id,
                                         const std::string& Managers) {
    auto* parentPatch = dynamic_cast<TKPatch*>(Parent);
    // Every level of nesting is a level of recursion while the patch opens,
    // runs and closes: a chain of thousands of files would end the program.
    if (parentPatch && parentPatch->Depth + 1 > KMaxPatchDepth)
        throw EKPatchFactoryError(Format("%s: patches nested deeper than %d levels are not opened.", FileName,
                                         KMaxPatchDepth));
    std::string resolved;
    if (!CanInsertPatch(FileName, parentPatch ? parentPatch->PatchClass : nullptr, resolved))
        throw EKPatchFactoryError(Format("inserting Patch %s into %s would lead to anarchie.", FileName,
                                         Parent ? Parent->GetClassFullName() : std::string()));
    TKPatchClass* patchClass = GetOrCreatePatchClass(resolved);
    const std::int32_t nodes = patchClass->DescribedNodeCount();
    if (OpenNodeCount() + nodes > NodeLimit)
        throw EKPatchFactoryError(Format("%s: its %d nodes would make the open patches hold more than %d nodes; "
                                         "it is not opened.",
                                         FileName, nodes, NodeLimit));
    patchClass->NodesPerInstance = nodes;
    return patchClass->CreateInstance(Parent, Id, Managers);
}

std::int64_t TKPatchFactory::OpenNodeCount() const {
    std::int64_t nodes = 0;
    for (std::int32_t i = 0; i < PatchClassCount(); ++i) {
        const TKPatchClass* patchClass = GetPatchClass(i);
        nodes += std::int64_t{patchClass->InstanceCount()} * patchClass->NodesPerInstance;
    }
    return nodes;
}

// ---------------------------------------------------------------------------
// Top-level patches

bool TKPatchFactory::OpenRootPatch(const std::string& FileName) {
    struct TKLoadingRoot {
        TKLoadingRoot() {
            if (GGlobals) GGlobals->LoadingRoot = 1;
        }
        ~TKLoadingRoot() {
            if (GGlobals) GGlobals->LoadingRoot = 0;
        }
    } loadingRoot;
    if (!CloseAllPatches()) return false;
    std::string name = FileName;
    if (IsPatchFilePath(name)) {
        ExpandModulesMacro(name);
        name = NormalPath(MakeAbsolutePath(ToNativePath(name), ProgramFolder));
    }
    if (name.empty()) name = KNewRootPatchName;
    TKPatchAction* action = SuperRootClass->NewPatchAction();
    action->AddNode()->SetNodeName(name);
    SuperRootClass->PerformAction(action, true, true);
    RootPatchClass = FindPatchClass(name);
    RootPatch = RootPatchClass ? RootPatchClass->GetInstance(0) : nullptr;
    return true;
}

bool TKPatchFactory::CloseAllPatches() {
    // One close pass for all top-level patches, so that "Save All" answered at
    // the first question carries over to the others.
    TKClosePass pass;
    if (SuperRootClass)
        if (TKPatchAction* clear = SuperRootClass->ClearNodesAndLinksAction())
            SuperRootClass->PerformAction(clear, true, true);
    return RootPatchClass == nullptr;
}

// ---------------------------------------------------------------------------
// Modules

std::string TKPatchFactory::ModulesFolder() const { return ProgramFolder + "modules"; }

void TKPatchFactory::RegisterModulePatches(void*, const TKVariant&) {
    if (!GNodeFactory) return;
    const std::string modules = ModulesFolder();
    const std::string legacy = AnsiUpperCase(modules + "/legacy/");
    std::vector<std::string> files;
    CollectFiles(files, modules, "*.znp", lfoRecurse);
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        const std::string& file = *it;
        if (AnsiUpperCase(file).find(legacy) != std::string::npos) continue;
        const std::string name = ExtractFileName(file);
        if (AnsiUpperCase(name).find(" HELP.ZNP") != std::string::npos) continue;
        GNodeFactory->RegisterFile(NodeClassOf<TKPatch>(), name,
                                   ToStoredPath(":MODULES:" + file.substr(modules.size())), "");
    }
}

// ---------------------------------------------------------------------------
// The one factory and the patch layer's seams

namespace {

// What the main loop, the globals, the cluster layer and the nodes ask of the
// patch layer. Each answer goes to GPatchFactory when it exists: the quit
// frees it before the units finalize.
class TKPatchLayerSeams final : public IKQuitTarget,
                                public IKRootPatchService,
                                public IKBoygroupPatchQueries,
                                public IKEditSink {
public:
    // A refused patch must keep the program running, the root patch or not:
    // quitting with any top-level patch left would free it unsaved.
    bool CloseAllPatches() override {
        if (!GPatchFactory) return true;
        const bool rootClosed = GPatchFactory->CloseAllPatches();
        return rootClosed && (!GPatchFactory->SuperRoot || GPatchFactory->SuperRoot->ChildCount() == 0);
    }
    void FreePatchLayer() override { DestroyPatchFactory(); }

    bool HasRootPatch() override { return GPatchFactory && GPatchFactory->RootPatch; }
    void OpenRootPatch() override {
        if (GPatchFactory) GPatchFactory->OpenRootPatch("");
    }

    bool IsBoygroupedPatchNode(TKBasicNode* Node) override {
        auto* patch = dynamic_cast<TKPatch*>(Node);
        return patch && patch->Boygrouped;
    }
    bool ContainsBoygroupedNodes(TKBasicNode* Node) override {
        auto* patch = dynamic_cast<TKPatch*>(Node);
        return patch && patch->ContainsBoygroupedNodes();
    }

    TKPatchAction* NewNodeEditAction(TKNode* Node, TKNodeAction*& NodeAction) override {
        NodeAction = nullptr;
        auto* patch =
            Node && Node->ParentPatchCount() > 0 ? dynamic_cast<TKPatch*>(Node->GetParentPatch(0)) : nullptr;
        if (!patch) return nullptr;
        TKPatchAction* action = patch->NewPatchAction();
        NodeAction = action->AddNode(Node->NodeId);
        return action;
    }
    void PerformEditAction(TKPatchAction* Action) override {
        if (GPatchFactory)
            GPatchFactory->PerformAction(Action);
        else if (Action && !Action->ParentNode())
            delete Action;
    }

    void Rescanned(void*, const TKVariant&) {
        if (GPatchFactory) GPatchFactory->RegisterModulePatches();
    }
};

TKPatchLayerSeams GSeams;

}  // namespace

void EnsurePatchFactory() {
    if (GPatchFactory) return;
    StartupLogAdd("creating GPatchFactory");
    GPatchFactory = new TKPatchFactory();
    SetFactoryMultiPassEvent(&GPatchFactory->MultiPassEvent);
    GPatchFactory->CreateSuperRoot();
}

void DestroyPatchFactory() {
    if (!GPatchFactory) return;
    delete GPatchFactory;
    GPatchFactory = nullptr;
    SetFactoryMultiPassEvent(nullptr);
    GLastCreatedNode = nullptr;
}

void InitPatchFactory() {
    EnsureCoreSingletons();
    InitNodeTypes();
    std::string known;
    if (!GetInterfaceRegister()->GetName(&IKPatch::IID, known))
        GetInterfaceRegister()->Register(&IKPatch::IID, "Patch");
    if (!GPatchInSubType) {
        GPatchInSubType = new TKNodeSubType({}, {&IKPatch::IID}, "-> Patch");
        GPatchOutSubType = new TKNodeSubType({&IKPatch::IID}, {}, "Patch ->");
    }
    EnsurePatchFactory();
    GNodeFactory->OnRescan.Subscribe(ZK_METHOD(&GSeams, TKPatchLayerSeams, Rescanned));
    GMainloop->SetQuitTarget(&GSeams);
    SetRootPatchService(&GSeams);
    SetBoygroupPatchQueries(&GSeams);
    SetEditSink(&GSeams);
}

void FinalizePatchFactory() {
    if (GetEditSink() == &GSeams) SetEditSink(nullptr);
    SetBoygroupPatchQueries(nullptr);
    SetRootPatchService(nullptr);
    if (GMainloop) GMainloop->SetQuitTarget(nullptr);
    if (GNodeFactory) GNodeFactory->OnRescan.Unsubscribe(ZK_METHOD(&GSeams, TKPatchLayerSeams, Rescanned));
    DestroyPatchFactory();
    delete GPatchOutSubType;
    GPatchOutSubType = nullptr;
    delete GPatchInSubType;
    GPatchInSubType = nullptr;
}

}  // namespace zarn
