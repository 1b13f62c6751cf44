#include "core/patch/PatchFactory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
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

std::string ShownPatchName(std::string_view Name) {
    return std::string(Name.ends_with(KNoFileSuffix) ? Name.substr(0, Name.size() - KNoFileSuffix.size()) : Name);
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
namespace {
// While a subpatch opens (the outermost CreatePatchNode), the keys and resolved
// names found so far: every instance of a file asked the file system (a folder
// listed, links read) for the same answers again.
thread_local std::unordered_map<std::string, std::string>* GKeyMemo = nullptr;
thread_local std::unordered_map<std::string, std::string>* GResolveMemo = nullptr;
}  // namespace

namespace {
std::string UnmemoisedPatchFileKey(std::string_view Name);
}  // namespace

std::string PatchFileKey(std::string_view Name) {
    if (!GKeyMemo) return UnmemoisedPatchFileKey(Name);
    std::string name(Name);
    if (auto found = GKeyMemo->find(name); found != GKeyMemo->end()) return found->second;
    std::string key = UnmemoisedPatchFileKey(Name);
    GKeyMemo->emplace(std::move(name), key);
    return key;
}

namespace {
std::string UnmemoisedPatchFileKey(std::string_view Name) {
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
}  // namespace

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

// The counts and the module folders one opening of a subpatch has
// gathered; it lives while the outermost CreatePatchNode runs, so files
// changed on disk between two openings are read again.
struct TKPatchFactory::TKExpansion {
    // PatchFileKey's and ResolvePatchName's answers (GKeyMemo, GResolveMemo).
    std::unordered_map<std::string, std::string> Keys, Resolved;
    // Expanded node counts by file key (PatchFileKey), for files whose count
    // met no cycle.
    std::unordered_map<std::string, std::int64_t> Counts;
    // Keys of the files being counted and of the ancestors of the parent:
    // an instance of one of them would be refused.
    std::unordered_set<std::string> Open;
    std::vector<std::string> ModuleFolders;
    bool HaveModuleFolders = false;
};

std::string TKPatchFactory::ResolvePatchName(const std::string& FileName, const std::string& ParentFile) {
    if (!GResolveMemo) return UnmemoisedResolvePatchName(FileName, ParentFile);
    std::string both = FileName + '\0' + ParentFile;
    if (auto found = GResolveMemo->find(both); found != GResolveMemo->end()) return found->second;
    std::string resolved = UnmemoisedResolvePatchName(FileName, ParentFile);
    GResolveMemo->emplace(std::move(both), resolved);
    return resolved;
}

std::string TKPatchFactory::UnmemoisedResolvePatchName(const std::string& FileName, const std::string& ParentFile) {
    std::string name = FileName;
    if (!IsPatchFilePath(name)) return name;
    ExpandModulesMacro(name);
    name = ToNativePath(name);
    if (IsAbsolutePath(name)) {
        name = NormalPath(name);
        const std::string found = FindPatchFile(name);
        return found.empty() ? name : found;
    }
    // Never through the current folder: the candidates are joined.
    const std::string parentFolder = IsPatchFilePath(ParentFile) ? ExtractFilePath(ParentFile) : std::string();
    std::vector<std::string> moduleFolders;
    std::vector<std::string>* folders = &moduleFolders;
    // While a subpatch opens the module folders are listed once, not once
    // for every instance of every subpatch.
    if (FExpansion) folders = &FExpansion->ModuleFolders;
    if (!FExpansion || !FExpansion->HaveModuleFolders) {
        folders->push_back(ModulesFolder());
        CollectFiles(*folders, ModulesFolder(), "*", lfoFoldersOnly | lfoRecurse);
        if (FExpansion) FExpansion->HaveModuleFolders = true;
    }
    std::string found;
    for (const std::string& folder : *folders) {
        found = FindPatchFile(NormalPath(ResolveRelativePath(folder, name)));
        if (!found.empty()) return found;
    }
    if (!parentFolder.empty()) found = FindPatchFile(NormalPath(ResolveRelativePath(parentFolder, name)));
    if (!found.empty()) return found;
    return NormalPath(ResolveRelativePath(parentFolder.empty() ? ProgramFolder : parentFolder, name));
}

bool TKPatchFactory::CanInsertPatch(const std::string& FileName, TKPatchClass* ParentClass,
                                    std::string& Resolved) {
    Resolved = ResolvePatchName(FileName, ParentClass ? ParentClass->FileName : std::string());
    if (!HasPatchExtension(Resolved)) return false;
    return ParentClass && !ParentClass->ContainsFile(Resolved);
}

std::int64_t TKPatchFactory::CountExpansion(const std::string& Resolved, std::int64_t Most, bool& Cut) {
    const std::string key = PatchFileKey(Resolved);
    if (auto found = FExpansion->Counts.find(key); found != FExpansion->Counts.end()) return found->second;
    // A file inside itself is refused when built: it adds no nodes.
    if (FExpansion->Open.count(key) != 0) {
        Cut = true;
        return 0;
    }
    // The description an instance would perform: an open class's own, else
    // the file's (a file that cannot be read makes no nodes; opening it says why).
    TKPatchDocument document;
    TKPatchAction* read = nullptr;
    const TKPatchAction* description = nullptr;
    std::string file = Resolved;
    if (TKPatchClass* open = FindPatchClass(Resolved)) {
        description = open->Document->GetPatchAction();
        file = open->FileName;
    } else {
        try {
            if (!IsPatchFilePath(Resolved) || !CheckPatchFileToLoad(ExpandPatchFileName(Resolved))) return 0;
            read = document.LoadNodesFromString(LoadPatchFileText(ExpandPatchFileName(Resolved)));
        } catch (const std::exception&) {
            return 0;
        }
        description = read;
        file = ExpandPatchFileName(Resolved);
    }
    FExpansion->Open.insert(key);
    const std::string folder = IsPatchFilePath(file) ? ExtractFilePath(file) : std::string();
    std::int64_t nodes = 0;
    bool cut = false;
    for (std::int32_t i = 0; i < description->ChildCount() && nodes <= Most; ++i) {
        const auto* child = dynamic_cast<const TKNodeAction*>(description->GetChild(i));
        if (!child) continue;
        ++nodes;  // as DescribedNodeCount counts
        if (dynamic_cast<const TKPatchAction*>(child) || !child->HasId() || child->IsDeleteMe()) continue;
        const std::string name = child->GetNodeName();
        if (!IsPatchFilePath(name)) continue;
        // Patch.cpp's CreateNodes decides the same way: a node class first.
        std::string path = name;
        if (IsAbsolutePath(name)) {
            path = ToNativePath(name);
        } else if (!folder.empty()) {
            const std::string resolved = ResolveRelativePath(folder, name);
            std::error_code error;
            if (std::filesystem::exists(FileSystemPath(resolved), error)) path = resolved;
        }
        if (GNodeFactory && GNodeFactory->CanCreate(path)) continue;
        const std::string sub = ResolvePatchName(name, file);
        if (!HasPatchExtension(sub)) continue;
        nodes += CountExpansion(sub, Most - nodes, cut);
    }
    FExpansion->Open.erase(key);
    delete read;
    // A count that met a cycle holds for this place only; one past Most is
    // not the whole count.
    if (cut)
        Cut = true;
    else if (nodes <= Most)
        FExpansion->Counts.emplace(key, nodes);
    return nodes;
}

std::int64_t TKPatchFactory::ExpandedNodeCount(const std::string& Resolved, TKPatchClass* ParentClass,
                                               std::int64_t Most) {
    TKExpansion expansion;
    const bool outermost = FExpansion == nullptr;
    if (outermost) FExpansion = &expansion;
    struct TKEnd {
        TKPatchFactory* Self;
        bool Outermost;
        ~TKEnd() {
            if (Outermost) Self->FExpansion = nullptr;
        }
    } end{this, outermost};
    // The parent and its ancestors: their files inside the new one are refused.
    std::unordered_set<std::string> ancestors;
    std::vector<const TKPatchClass*> pending;
    if (ParentClass) pending.push_back(ParentClass);
    std::unordered_set<const TKPatchClass*> seen(pending.begin(), pending.end());
    while (!pending.empty()) {
        const TKPatchClass* patchClass = pending.back();
        pending.pop_back();
        if (!patchClass->FileNameKey.empty()) ancestors.insert(patchClass->FileNameKey);
        for (const auto& [parent, count] : patchClass->ParentClasses)
            if (seen.insert(parent).second) pending.push_back(parent);
    }
    std::unordered_set<std::string> before;
    before.swap(FExpansion->Open);
    FExpansion->Open = ancestors;
    bool cut = false;
    const std::int64_t nodes = CountExpansion(Resolved, Most, cut);
    FExpansion->Open.swap(before);
    return nodes;
}

TKPatch* TKPatchFactory::CreatePatchNode(const std::string& FileName, TKNode* Parent, std::int32_t Id,
                                         const std::string& Managers) {
    auto* parentPatch = dynamic_cast<TKPatch*>(Parent);
    // Every level of nesting is a level of recursion while the patch opens,
    // runs and closes: a chain of thousands of files would end the program.
    if (parentPatch && parentPatch->Depth + 1 > KMaxPatchDepth)
        throw EKPatchFactoryError(Format("%s: patches nested deeper than %d levels are not opened.", FileName,
                                         KMaxPatchDepth));
    // The counts, names and module folders gathered here serve the subpatches
    // this one opens in turn.
    TKExpansion expansion;
    const bool outermost = FExpansion == nullptr;
    if (outermost) {
        FExpansion = &expansion;
        GKeyMemo = &expansion.Keys;
        GResolveMemo = &expansion.Resolved;
    }
    struct TKEnd {
        TKPatchFactory* Self;
        bool Outermost;
        ~TKEnd() {
            if (!Outermost) return;
            Self->FExpansion = nullptr;
            GKeyMemo = nullptr;
            GResolveMemo = nullptr;
        }
    } end{this, outermost};
    std::string resolved;
    if (!CanInsertPatch(FileName, parentPatch ? parentPatch->PatchClass : nullptr, resolved))
        throw EKPatchFactoryError(Format("inserting Patch %s into %s would lead to anarchie.", FileName,
                                         Parent ? Parent->GetClassFullName() : std::string()));
    // The whole subpatch is counted before any of it is built.
    const std::int64_t open = OpenNodeCount();
    const std::int64_t room = std::max<std::int64_t>(NodeLimit - open, 0);
    const std::int64_t expanded = ExpandedNodeCount(resolved, parentPatch ? parentPatch->PatchClass : nullptr, room);
    if (expanded > room) {
        if (open == 0)
            throw EKPatchFactoryError(Format("%s: with its subpatches it holds more than %d nodes, the most the "
                                             "open patches may hold; it is not opened.",
                                             FileName, NodeLimit));
        throw EKPatchFactoryError(Format("%s: with its subpatches it holds more than the %d nodes left of the %d "
                                         "the open patches may hold; it is not opened.",
                                         FileName, room, NodeLimit));
    }
    TKPatchClass* patchClass = GetOrCreatePatchClass(resolved);
    const std::int32_t nodes = patchClass->DescribedNodeCount();
    if (open + nodes > NodeLimit)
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
    bool CloseQuestionOpen() override { return GClosePassDepth > 0; }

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
