#include "core/patch/PatchClass.h"

#include <malloc.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/patch/Actions.h"
#include "core/patch/CloseQuestion.h"
#include "core/patch/EditOperation.h"
#include "core/runtime/Log.h"
#include "core/node/NodeFactory.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchFactory.h"
#include "core/patch/Undo.h"
#include "utils/AnsiText.h"
#include "utils/Paths.h"
#include "utils/ScreenInfo.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

// GPatchLoading is 1 exactly while a file or string is performed in mode 0,
// also when performing it fails.
class TKPatchLoadingScope {
public:
    explicit TKPatchLoadingScope(bool Active) : FActive(Active) {
        if (FActive) GPatchLoading = 1;
    }
    ~TKPatchLoadingScope() {
        if (FActive) GPatchLoading = 0;
    }
    TKPatchLoadingScope(const TKPatchLoadingScope&) = delete;
    TKPatchLoadingScope& operator=(const TKPatchLoadingScope&) = delete;

private:
    bool FActive;
};

// Files of the program's own effects, plug-in and module folders are named by
// their macros and never made relative.
bool IsInProgramFolder(const std::string& FileName) {
    const std::string programFolder = GPatchFactory ? GPatchFactory->ProgramFolder
                                                    : AddTrailingBackslash(ExtractFilePath(ExecutablePath()));
    const std::string path = AnsiUpperCase(FileName);
    const std::string folder = AnsiUpperCase(programFolder);
    for (const char* sub : {"EFFECTS", "FREEFRAME", "MODULES"})
        if (path.find(folder + sub) != std::string::npos) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

TKPatchClass::TKPatchClass(const std::string& AName) {
    WindowOffset = TKPoint{20 * TwipsPerPixelInt, 20 * TwipsPerPixelInt};
    if (GPatchFactory) GPatchFactory->AddPatchClass(this);
    Document = new TKPatchDocument();
    Name = AName;
    NameKey = PatchFileKey(AName);
}

TKPatchClass* TKPatchClass::Create(const std::string& AName) {
    auto* patchClass = new TKPatchClass(AName);
    try {
        patchClass->LoadFromFile(AName, 0, false, true);
    } catch (...) {
        delete patchClass;
        throw;
    }
    patchClass->Name = AName;
    patchClass->NameKey = PatchFileKey(AName);
    return patchClass;
}

TKPatchClass::~TKPatchClass() {
    FDestroying = true;
    for (std::int32_t i = Instances.Count() - 1; i >= 0; --i)
        if (i < Instances.Count()) Instances.Get(i)->Free();
    delete Document;
    Document = nullptr;
    if (GPatchFactory) {
        GPatchFactory->RemovePatchClass(this);
        if (GPatchFactory->RootPatchClass == this) GPatchFactory->RootPatchClass = nullptr;
        if (GPatchFactory->SuperRootClass == this) GPatchFactory->SuperRootClass = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Names

void TKPatchClass::SetName(const std::string& AName, bool Modified) {
    if (AName == Name) return;
    Name = AName;
    NameKey = PatchFileKey(AName);
    SetFileName(AName);
    // A rename is no step of the history, as a save is none: undo and redo
    // go on from edit to edit across it, and steps undone before it can still
    // be redone. (Save As recorded an empty step here, which dropped the
    // undone steps, and one in every parent.)
    PerformUnrecorded(NewPatchAction(), Modified);
    Document->RenameThroughHistory(-1, AName);
    // The parents name their subpatch by its file: they follow, changed
    // (their files name the old one) but with no step to undo.
    std::vector<TKPatch*> instances(Instances.Items(), Instances.Items() + Instances.Count());
    for (TKPatch* instance : instances) {
        for (std::int32_t i = 0; i < instance->ParentPatchCount(); ++i) {
            auto* parent = dynamic_cast<TKPatch*>(instance->GetParentPatch(i));
            if (!parent) continue;
            TKPatchAction* action = parent->NewPatchAction();
            action->AddNode(instance->NodeId)->SetNodeName(AName);
            parent->PatchClass->PerformUnrecorded(action, true);
            parent->PatchClass->Document->RenameThroughHistory(instance->NodeId, AName);
        }
    }
}

bool TKPatchClass::RenameForWrite(const std::string& AName, const std::function<bool()>& Write) {
    // The renames are no steps: what each document's saved state was is
    // kept, to be put back with the old names.
    std::vector<std::pair<TKPatchClass*, std::int32_t>> saved{{this, Document->GetSavedPosition()}};
    for (TKPatch* instance : std::vector<TKPatch*>(Instances.Items(), Instances.Items() + Instances.Count()))
        for (std::int32_t i = 0; i < instance->ParentPatchCount(); ++i)
            if (auto* parent = dynamic_cast<TKPatch*>(instance->GetParentPatch(i)))
                saved.emplace_back(parent->PatchClass, parent->PatchClass->Document->GetSavedPosition());
    const std::string old = Name;
    Rename(AName);
    if (Write()) return true;
    Rename(old);
    for (auto& [patchClass, position] : saved) {
        patchClass->Document->RestoreSavedPosition(position);
        // The windows show the state put back.
        patchClass->PerformUnrecorded(patchClass->NewPatchAction(), false);
    }
    return false;
}

void TKPatchClass::SetFileName(const std::string& AName) {
    FileName = IsPatchFilePath(AName) ? ExpandPatchFileName(AName) : AName;
    FileNameKey = PatchFileKey(FileName);
}

// ---------------------------------------------------------------------------
// Loading and saving

void TKPatchClass::PerformLoaded(TKPatchAction* Action, std::int32_t Mode, bool Modified) {
    TKPatchLoadingScope loading(Mode == 0);
    const TKDescriptionReading reading;
    PerformAction(Action, Modified, true);
    // What could not be read is not what a save writes.
    if (reading.Unread()) Document->RestoreSavedPosition(-1);
}

void TKPatchClass::LoadFromFile(const std::string& AFileName, std::int32_t Mode, bool Modified,
                                bool ARename) {
    if (ARename) {
        if (Mode == 0) {
            Name = AFileName;
            NameKey = PatchFileKey(AFileName);
            SetFileName(AFileName);
        } else {
            SetName(AFileName, Modified);
        }
    }
    if (Mode == 1)
        if (TKPatchAction* clear = ClearNodesAndLinksAction()) PerformAction(clear, Modified, true);
    const std::string file = IsPatchFilePath(AFileName) ? ExpandPatchFileName(AFileName) : std::string();
    // Nothing there: a new patch. A name that points to something no patch
    // can be read from is refused with what it is.
    if (file.empty() || !CheckPatchFileToLoad(file)) return;
    bool converted = false;
    TKPatchAction* action = Document->LoadFromFile(file, converted);
    RenumberNodes(action);
    // Reloaded over the patch as it stands (a revert): the patch's own
    // settings that the file does not hold (a lock made since) go back to what
    // their absence means on the screen, and leave the description.
    std::vector<std::string> absent;
    if (Mode == 1) {
        const TKPatchAction* description = Document->GetPatchAction();
        for (std::size_t i = 0; i < description->AttributeCount(); ++i) {
            const std::string& name = description->AttributeName(i);
            if (TKAction::IsTransientName(name) || action->HasAttribute(name)) continue;
            if (const char* value = AbsentAttributeValue(description->NodeName(), name)) {
                action->SetRawAttribute(name, value);
                absent.push_back(name);
            }
        }
        // The patch holds what its file holds once the load is recorded.
        if (!Modified && !converted) Document->ExpectFileState();
        // Each window a parent placed stays where that parent's node puts
        // it: the file's own window rectangle moved every instance there
        // (a subpatch used twice, both windows on top of each other).
        if (WindowsPlacedByParents())
            if (TKBoundsAction* window = action->FindBounds(btWindow)) action->DeleteChild(window);
    }
    PerformLoaded(action, Mode, Modified || converted);
    for (const std::string& name : absent) Document->GetPatchAction()->RemoveAttribute(name);
}

bool TKPatchClass::WindowsPlacedByParents() const {
    if (Instances.Count() == 0) return false;
    for (std::int32_t i = 0; i < Instances.Count(); ++i) {
        const TKPatch* instance = Instances.Get(i);
        bool placed = false;
        for (std::int32_t p = 0; p < instance->ParentPatchCount() && !placed; ++p)
            placed = GPatchFactory == nullptr || instance->GetParentPatch(p) != GPatchFactory->SuperRoot;
        if (!placed) return false;
    }
    return true;
}

void TKPatchClass::ApplyAgainToInstances(TKPatchAction* Action) {
    TKBoundsAction* window = WindowsPlacedByParents() ? Action->FindBounds(btWindow) : nullptr;
    if (!window) {
        ApplyToInstances(Action);
        return;
    }
    const std::size_t at = Action->IndexOfChild(window);
    Action->RemoveChild(window);
    // Performing may drop children the instances refused: the rectangle goes
    // back where it was, or at the end.
    struct TKPutBack {
        TKPatchAction* Action;
        TKBoundsAction* Window;
        std::size_t At;
        ~TKPutBack() { Action->InsertChild(std::min(At, Action->ChildNodeCount()), Window); }
    } putBack{Action, window, at};
    ApplyToInstances(Action);
}

void TKPatchClass::LoadFromString(const std::string& Text, std::int32_t Mode, bool Modified) {
    if (Mode == 1)
        if (TKPatchAction* clear = ClearNodesAndLinksAction()) PerformAction(clear, Modified, true);
    if (Text.empty()) return;
    PerformLoaded(Document->LoadFromString(Text), Mode, Modified);
}

bool TKPatchClass::Save() {
    if (!IsPatchFilePath(FileName)) {
        EnsureLog();
        GLog->ErrorFmt("%s: can't save a patch without a file name.", Name);
        SaveFailed = 1;
        SaveFailure = "a patch without a file name";
        return false;
    }
    MakeFileNodePathsRelative(FileName);
    CurrentPatchAction();
    const bool saved = Document->SaveToFile(FileName);
    SaveFailed = saved ? 0 : 1;
    SaveFailure = saved ? std::string() : Document->SaveFailure();
    return saved;
}

std::string TKPatchClass::SaveToString() {
    MakeFileNodePathsRelative(FileName);
    CurrentPatchAction();
    return Document->SaveToString();
}

TKPatchAction* TKPatchClass::CurrentPatchAction() {
    TKPatchAction* description = Document->GetPatchAction();
    TKPatch* instance = GetInstance(0);
    if (!instance) return description;
    // Filling writes the pins' present values into the nodes' PIN elements.
    // A node element shared with the first history entry is copied first;
    // the entry keeps the copy when the fill changed the element.
    std::vector<std::pair<TKAction*, TKAction*>> before;
    if (Document->SharedWithFirstEntry() > 0)
        for (TKXmlNode* node : description->ChildNodes())
            if (TKNodeAction* child = AsNodeChild(dynamic_cast<TKAction*>(node));
                child && child->SharedWithFirstEntry != 0 && child->HasChildOfClass<TKPinAction>())
                before.emplace_back(child, child->Duplicate());
    instance->FillPatchAction(description, false);
    for (auto& [child, copy] : before) {
        if (child->SameAs(copy))
            delete copy;
        else
            Document->KeepForFirstEntry(child, copy);
    }
    return description;
}

bool TKPatchClass::IsModified() const { return Document->Modified != 0; }

void TKPatchClass::MakeFileNodePathsRelative(const std::string& AFileName) {
    TKPatch* instance = GetInstance(0);
    if (!instance || !IsPatchFilePath(AFileName)) return;
    const std::filesystem::path folder(ExtractFilePath(ExpandPatchFileName(AFileName)));
    // The actions below rename, they neither create nor delete children; the
    // ids are taken first all the same.
    std::vector<std::int32_t> ids;
    for (std::int32_t i = 0; i < instance->ChildCount(); ++i) ids.push_back(instance->GetChild(i)->NodeId);
    for (std::int32_t id : ids) {
        TKNode* child = instance->NodeById(id);
        IKFileNode* fileNode = child ? QueryAs<IKFileNode>(child) : nullptr;
        if (!fileNode) continue;
        std::string file;
        fileNode->GetFileName(file);
        if (file.empty() || IsInProgramFolder(file)) continue;
        const std::string relative =
            std::filesystem::path(ToNativePath(file)).lexically_normal().lexically_relative(folder).string();
        if (relative.empty()) continue;
        const std::string stored = ToStoredPath(relative);
        TKNodeAction* described = Document->GetPatchAction()->FindNode(id);
        if (described && described->HasNodeName() && described->GetNodeName() == stored) continue;
        TKPatchAction* action = NewPatchAction();
        action->AddNode(id)->SetNodeName(stored);
        GPatchFactory->PerformAction(action);
    }
}

TKPatchAction* TKPatchClass::NewPatchAction() {
    TKPatchAction* action = Document->NewPatchAction();
    action->SetNodeName(Name);
    return action;
}

// ---------------------------------------------------------------------------
// Instances

namespace {
// Children of a description from which its instance copy counts as large.
constexpr std::int32_t KTrimAfterChildren = 4096;
}  // namespace

std::int32_t TKPatchClass::DescribedNodeCount() const {
    const TKPatchAction* description = Document->GetPatchAction();
    std::int32_t nodes = 0;
    for (std::int32_t i = 0; i < description->ChildCount(); ++i)
        if (dynamic_cast<const TKNodeAction*>(description->GetChild(i))) ++nodes;
    return nodes;
}

TKPatch* TKPatchClass::CreateInstance(TKNode* Parent, std::int32_t Id, const std::string& Managers) {
    TKPatch* patch = TKPatch::New(Parent, this, Id);
    auto* parentPatch = dynamic_cast<TKPatch*>(Parent);
    patch->Boygrouped =
        TKNodeFactory::HasBoygroupManager(Managers) || (parentPatch && parentPatch->Boygrouped) ? 1 : 0;
    // The instance works on a copy: a node it cannot create (its class is
    // missing on this machine) is dropped from what it performs, never from
    // the description, so saving keeps it with its links.
    TKPatchAction* description = Document->GetPatchAction();
    TKPatchAction* copy = Document->NewPatchAction();
    try {
        copy->Import(description);
        std::vector<std::pair<TKXmlNode*, TKAction*>> links;
        if (InstanceCount() == 1)
            for (std::int32_t i = 0; i < copy->ChildCount(); ++i)
                if (dynamic_cast<TKLinkAction*>(copy->GetChild(i)))
                    links.emplace_back(copy->GetChild(i), description->GetChild(i));
        {
            const TKDescriptionReading reading;
            patch->PerformTransientAction(copy);
            // What could not be read is not what a save writes.
            if (reading.Unread()) Document->RestoreSavedPosition(-1);
        }
        DropRefusedLinks(patch, copy, links);
    } catch (...) {
        delete copy;
        patch->Free();
        throw;
    }
    const bool large = copy->ChildCount() >= KTrimAfterChildren;
    delete copy;
    // The copy of a large description leaves free memory all over the heap
    // that the program may not ask for again soon: the system gets its pages back.
    if (large) malloc_trim(0);
    return patch;
}

// A link that the first instance refused between two nodes it holds (a
// circle, a pin that is not there) leaves the description as it leaves any
// performed action: kept, it would be saved and counted by later link checks.
// Links is the pairs (the copy's LINK, the description's) before performing.
void TKPatchClass::DropRefusedLinks(TKPatch* Instance, TKPatchAction* Performed,
                                    const std::vector<std::pair<TKXmlNode*, TKAction*>>& Links) {
    if (Links.empty()) return;
    const std::vector<TKXmlNode*>& kept = Performed->ChildNodes();
    const std::unordered_set<TKXmlNode*> remaining(kept.begin(), kept.end());
    TKPatchAction* description = Document->GetPatchAction();
    for (const auto& [performed, described] : Links) {
        if (remaining.count(performed) != 0) continue;
        auto* link = static_cast<TKLinkAction*>(described);
        try {
            if (!Instance->NodeById(link->GetSrcNodeId()) || !Instance->NodeById(link->GetDstNodeId())) continue;
        } catch (const std::exception&) {
            // An incomplete link: nothing an instance could ever make.
        }
        Document->KeepForFirstEntry(link);
        description->DeleteChild(link);
    }
}

void TKPatchClass::FreeInstance(std::int32_t Index) {
    if (TKPatch* patch = GetInstance(Index)) patch->Free();
}

TKPatch* TKPatchClass::GetInstance(std::int32_t Index) const {
    if (Index < 0 || Index >= Instances.Count()) return nullptr;
    return Instances.Get(Index);
}

void TKPatchClass::AddInstance(TKPatch* Patch, TKPatchClass* ParentClass) {
    Instances.Add(Patch);
    if (ParentClass) ++ParentClasses[ParentClass];
}

void TKPatchClass::RemoveInstance(TKPatch* Patch, TKPatchClass* ParentClass) {
    // Closing frees the instances last first: searched from the end.
    const std::int32_t index = Instances.LastIndexOf(Patch);
    if (index >= 0) Instances.Delete(index);
    if (!ParentClass) return;
    auto found = ParentClasses.find(ParentClass);
    if (found != ParentClasses.end() && --found->second <= 0) ParentClasses.erase(found);
}

bool TKPatchClass::ContainsFile(const std::string& AFileName) const { return !FileChain(AFileName).empty(); }

std::vector<std::string> TKPatchClass::FileChain(const std::string& AFileName) const {
    const std::string key = PatchFileKey(AFileName);
    // Every class above an instance of this one, each visited once, with the
    // class below it through which it was reached.
    std::vector<const TKPatchClass*> pending{this};
    std::unordered_map<const TKPatchClass*, const TKPatchClass*> below{{this, nullptr}};
    while (!pending.empty()) {
        const TKPatchClass* patchClass = pending.back();
        pending.pop_back();
        if (patchClass->FileNameKey == key) {
            std::vector<std::string> chain;
            for (const TKPatchClass* c = patchClass; c; c = below[c]) chain.push_back(c->FileName);
            return chain;
        }
        for (const auto& [parent, count] : patchClass->ParentClasses)
            if (below.emplace(parent, patchClass).second) pending.push_back(parent);
    }
    return {};
}

bool TKPatchClass::CloseQuery() { return PatchClassCloseQuery(this); }

// The window and scroll state of a patch live in its own file: a NODE
// addressing the patch in its parent hands them over.
void TKPatchClass::AdoptViewState(TKNodeAction* NodeAction) {
    if (NodeAction->HasScroll()) {
        TKPatchAction* action = NewPatchAction();
        action->SetScrollX(NodeAction->GetScrollX());
        action->SetScrollY(NodeAction->GetScrollY());
        Document->MergeStep(action);
        Document->AddToHistory(action, true);
    }
    TKBoundsAction* window = NodeAction->FindBounds(btWindow);
    if (window && window->HasAnyCoordinate()) {
        TKPatchAction* action = NewPatchAction();
        action->AddBounds(btWindow)->CopyCoordinates(window);
        Document->MergeStep(action);
        Document->AddToHistory(action, true);
    }
}

}  // namespace zarn
