#include "nodes/ex9/SharedResources.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/patch/Patch.h"
#include "core/patch/PatchFactory.h"
#include "core/pins/SliceIndex.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/MainLoop.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/Errors.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"

namespace zarn {

TKEnumTypeList* GAllLibraries = nullptr;

namespace {

void LibraryAssert(bool Condition, const std::string& Message) {
    if (!Condition) throw EKAssertionFailed(Message, "Libraries", 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Items

void TKLibraryItem::AddReference(const void* Owner, bool Async) {
    ++FPlaces.try_emplace(Owner, TKPlace{References.size(), 0}).first->second.Count;
    References.push_back({Owner, Async});
    if (!Async) ++SyncCount;
}

std::int32_t TKLibraryItem::IndexOfReference(const void* Owner) const {
    const auto place = FPlaces.find(Owner);
    return place == FPlaces.end() ? -1 : static_cast<std::int32_t>(place->second.Index);
}

void TKLibraryItem::RemoveReference(const void* Owner) {
    const auto place = FPlaces.find(Owner);
    if (place == FPlaces.end()) return;
    const std::size_t index = place->second.Index;
    if (!References[index].Async) --SyncCount;
    // The last reference takes the place of the one removed.
    const std::size_t last = References.size() - 1;
    if (index != last) {
        References[index] = References[last];
        if (const auto moved = FPlaces.find(References[index].Owner);
            moved != FPlaces.end() && moved->second.Index == last)
            moved->second.Index = index;
    }
    References.pop_back();
    if (--place->second.Count == 0) {
        FPlaces.erase(place);
        return;
    }
    // A further reference of the same owner (the libraries' own, all null).
    for (std::size_t i = 0; i < References.size(); ++i)
        if (References[i].Owner == Owner) {
            place->second.Index = i;
            break;
        }
}

void TKLibraryItem::SetReferenceAsync(const void* Owner, bool Async) {
    const std::int32_t index = IndexOfReference(Owner);
    if (index < 0) return;
    TKAsyncReference& reference = References[static_cast<std::size_t>(index)];
    if (reference.Async == Async) return;
    reference.Async = Async;
    SyncCount += Async ? -1 : 1;
}

// ---------------------------------------------------------------------------
// Libraries

TKLibrary::TKLibrary(const std::string& AName, TKLibrary* AParent) : TKEnumSubType(AName), Parent(AParent) {
    Entries.SetCaseSensitive(true);
    Snapshot.SetCaseSensitive(true);
    DuplicatesPolicy = adChangeExistingObject;
    if (GMainloop) GMainloop->OnResetCache.Subscribe(ZK_METHOD(this, TKLibrary, PurgeEvent));
}

TKLibrary::~TKLibrary() {
    if (GMainloop) GMainloop->OnResetCache.Unsubscribe(ZK_METHOD(this, TKLibrary, PurgeEvent));
    if (Parent) {
        // The parent owns the items; what only this library kept goes at its next purge.
        for (std::int32_t i = 0; i < Entries.Count(); ++i)
            if (TKLibraryItem* item = GetItemAt(i)) item->RemoveReference(nullptr);
        return;
    }
    for (std::int32_t i = Entries.Count() - 1; i >= 0; --i) delete GetItemAt(i);
}

TKLibraryItem* TKLibrary::GetItem(const std::string& Key) {
    // Every slice of a resource node asks here in each frame: through the
    // name map, not along the list (a library of a hundred thousand items,
    // one per slice, was compared a hundred thousand times for each slice).
    const std::int32_t index = IndexOfForAdding(Key);
    if (index >= 0 && GetItemAt(index)) return GetItemAt(index);
    TKLibraryItem* item = Parent ? Parent->GetItem(Key) : new TKLibraryItem();
    if (!BeginUpdate(2)) {
        if (!Parent) delete item;
        return nullptr;
    }
    std::string name = Key;
    AddOrReplaceEntry(index, name, item);
    EndUpdate();
    return item;
}

void TKLibrary::Purge() {
    if (!BeginUpdate(2)) return;
    // The unused items go (the last first), and the list keeps the others in
    // one pass: deleted entry by entry, a list of a hundred thousand unused
    // items moved the rest of the list for each of them.
    const std::int32_t count = Entries.Count();
    std::vector<std::uint8_t> keep(static_cast<std::size_t>(count), 1);
    std::int32_t kept = count;
    for (std::int32_t i = count - 1; i >= 0; --i) {
        TKLibraryItem* item = GetItemAt(i);
        if (item && !item->IsUnused()) continue;
        if (!Parent) delete item;
        keep[static_cast<std::size_t>(i)] = 0;
        --kept;
    }
    if (kept < count) {
        TKStringList entries = Entries;
        entries.Clear();
        for (std::int32_t i = 0; i < count; ++i)
            if (keep[static_cast<std::size_t>(i)]) entries.AddObject(Entries.Get(i), Entries.GetObject(i));
        Entries = entries;
        ForgetNameLookups();
        Modified = 1;
    }
    EndUpdate();
}

void TKLibrary::PurgeEvent(void*, const TKVariant&) { Purge(); }

void TKLibrary::BeforeNotify() {
    TKEnumSubType::BeforeNotify();
    if (!Parent) return;
    for (std::int32_t i = 0; i < Snapshot.Count(); ++i)
        if (auto* item = static_cast<TKLibraryItem*>(Snapshot.GetObject(i))) item->RemoveReference(nullptr);
    for (std::int32_t i = 0; i < Entries.Count(); ++i)
        if (TKLibraryItem* item = GetItemAt(i)) item->AddReference(nullptr, false);
    Parent->Purge();
}

TKLibrary* TKLibraryContainer::GetLibrary(const std::string& Name) {
    const std::int32_t index = IndexOf(Name);
    auto* library = index >= 0 ? dynamic_cast<TKLibrary*>(GetEnum(index)) : nullptr;
    return library ? library : DefaultLibrary;
}

void InitLibraries() {
    if (GAllLibraries) return;
    GAllLibraries = new TKEnumTypeList("All Libraries");
    AllEnums()->RegisterEnum(GAllLibraries, false);
}

void FinalizeLibraries() {
    if (!GAllLibraries) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(GAllLibraries);
    delete GAllLibraries;
    GAllLibraries = nullptr;
}

// ---------------------------------------------------------------------------
// The node base

TKSharedex9ResourceNode::TKSharedex9ResourceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                                 TNewResource ANewResource, TNewSettings ANewSettings,
                                                 TKLibrary* ALibrary)
    : TKNode(Class, ParentPatch, NodeId), Library(ALibrary), FNewResource(std::move(ANewResource)),
      FNewSettings(std::move(ANewSettings)) {
    FilenamePin = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, StringTypeLib()->Filename);
    LoadInBackgroundPin = TKValuePin::New(this, "Load In Background", TKPinMethod(), cmpdInput, GValueBoolean);
    ReloadPin = TKValuePin::New(this, "Reload", TKPinMethod(), cmpdInput, GValueBang);
    UpAndRunningPin = TKValuePin::New(this, "Up And Running",
                                      ZK_PIN_METHOD(this, TKSharedex9ResourceNode, EvaluateUpAndRunning), cmpdOutput,
                                      GValueBoolean, cmpsmNode, 1);
}

void TKSharedex9ResourceNode::Destroy() {
    for (std::int32_t i = 0; i < States.Count(); ++i) ReleaseSlice(*static_cast<TKSharedex9ResourceState*>(States.Get(i)));
    TKNode::Destroy();
}

bool TKSharedex9ResourceNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9Resource) {
        Obj = static_cast<IKex9Resource*>(this);
        return true;
    }
    return TKNode::Supports(Id, Obj);
}

void TKSharedex9ResourceNode::CreateState(std::int32_t Slice) {
    TKNode::CreateState(Slice);
    auto* state = static_cast<TKSharedex9ResourceState*>(States.Get(States.Count() - 1));
    state->Requested = FNewSettings();
    state->Current = FNewSettings();
}

void TKSharedex9ResourceNode::FreeState(std::int32_t Slice) {
    ReleaseSlice(*static_cast<TKSharedex9ResourceState*>(States.Get(Slice)));
    TKNode::FreeState(Slice);
}

void TKSharedex9ResourceNode::ReleaseSlice(TKSharedex9ResourceState& State) {
    if (State.Resource) Devices.RemoveAllFrom(State.Resource);
    if (State.Item) State.Item->RemoveReference(&State);
    State.Item = nullptr;
    State.Resource = nullptr;
    State.Key.clear();
}

void TKSharedex9ResourceNode::AddDevice(TKex9Device* Device) {
    if (Devices.AddDevice(Device)) AddDeviceToAll(Device);
}

void TKSharedex9ResourceNode::RemoveDevice(TKex9Device* Device) {
    if (Devices.IndexOf(Device) < 0) return;
    if (Devices.Remove(Device) >= 0) RemoveDeviceFromAll(Device);
}

void TKSharedex9ResourceNode::AddDeviceToAll(TKex9Device* Device) {
    for (std::int32_t i = 0; i < States.Count(); ++i)
        if (TKex9Resource* resource = static_cast<TKSharedex9ResourceState*>(States.Get(i))->Resource)
            resource->AddDevice(Device);
}

void TKSharedex9ResourceNode::RemoveDeviceFromAll(TKex9Device* Device) {
    for (std::int32_t i = 0; i < States.Count(); ++i)
        if (TKex9Resource* resource = static_cast<TKSharedex9ResourceState*>(States.Get(i))->Resource)
            resource->RemoveDevice(Device);
}

TKex9DeviceResource* TKSharedex9ResourceNode::GetDeviceResource(std::int32_t Slice, TKex9Device* Device) const {
    TKSharedex9ResourceState* state = GetSliceState(Slice);
    if (!state || !state->Resource || !Device || state->Resource->Devices.IndexOf(Device) < 0) return nullptr;
    return state->Resource->GetDeviceResource(Device);
}

std::string TKSharedex9ResourceNode::ResolvedFileName(std::int32_t Slice) const {
    if (FResolving && FilenamePin->SliceCount > 0)
        return FResolved[static_cast<std::size_t>(
            FResolvedOf[SliceIndex(Slice, FilenamePin->SliceCount)])];
    return ResolveFileName(Slice);
}

std::string TKSharedex9ResourceNode::ResolveFileName(std::int32_t Slice) const {
    TKNode* parent = ParentPatchCount() > 0 ? GetParentPatch(0) : nullptr;
    if (auto* patch = dynamic_cast<TKPatch*>(parent)) return FilenamePin->GetPath(Slice, patch);
    const std::string text = ResolveShortcut(FilenamePin->GetString(Slice));
    if (text.empty()) return text;
    const std::string base = GPatchFactory ? GPatchFactory->ProgramFolder : ExtractFilePath(ExecutablePath());
    return IsAbsolutePath(text) ? ToNativePath(text) : ResolveRelativePath(base, text);
}

void TKSharedex9ResourceNode::EvaluateUpAndRunning(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    const std::int32_t n = SliceCount;
    UpdateInputs(0, std::max(n - 1, 0));
    if (n > 0) UpdateSlices(0, n - 1);
    OutputsRangeUpdated(0, std::max(n - 1, 0));
}

bool TKSharedex9ResourceNode::ResolveFileNames() {
    FResolved.clear();
    FResolvedOf.clear();
    // The pin's slices the node's slices read: all of them, or its first
    // SliceCount when it has more.
    const std::int32_t used = std::min(FilenamePin->SliceCount, SliceCount);
    if (used <= 0) return true;
    FResolvedOf.resize(static_cast<std::size_t>(used));
    std::vector<std::int32_t> first;  // per distinct text, its first pin slice
    std::unordered_map<std::string_view, std::int32_t> seen;
    for (std::int32_t p = 0; p < used; ++p) {
        const std::string& text = FilenamePin->GetString(p);
        // A text like the one before it (the usual run of repeats) needs no look-up.
        if (p > 0 && text == FilenamePin->GetString(p - 1)) {
            FResolvedOf[static_cast<std::size_t>(p)] = FResolvedOf[static_cast<std::size_t>(p - 1)];
            continue;
        }
        const auto [it, added] = seen.try_emplace(std::string_view(text), static_cast<std::int32_t>(first.size()));
        if (added) first.push_back(p);
        FResolvedOf[static_cast<std::size_t>(p)] = it->second;
    }
    if (!NodeStorageFits(this, static_cast<std::int64_t>(first.size()), KSliceFileBytes)) return false;
    FResolved.reserve(first.size());
    for (const std::int32_t p : first) FResolved.push_back(ResolveFileName(p));
    return true;
}

void TKSharedex9ResourceNode::UpdateSlices(std::int32_t From, std::int32_t To) {
    double* running = UpAndRunningPin->WriteData();
    if (!ResolveFileNames()) {
        // Refused: no slice holds a resource, none is ready.
        for (std::int32_t s = From; s <= To; ++s) {
            TKSharedex9ResourceState& state = *GetSliceState(s);
            if (state.Item) {
                ReleaseSlice(state);
                ResourceChanged(s);
            }
            running[s] = 0.0;
        }
        return;
    }
    FResolving = true;
    struct TKResolvingScope {
        TKSharedex9ResourceNode* Node;
        ~TKResolvingScope() { Node->FResolving = false; }
    } scope{this};
    // A resource that many slices share is reloaded once for all of them.
    std::unordered_set<TKex9Resource*> reloaded;
    for (std::int32_t s = From; s <= To; ++s) {
        TKSharedex9ResourceState& state = *GetSliceState(s);
        FillSettings(s, *state.Requested);
        if (state.Item && state.Requested->Equals(*state.Current)) {
            state.Item->SetReferenceAsync(&state, LoadInBackgroundPin->GetBoolean(s));
            if (state.Resource) state.Resource->SetLoadAsync(state.Item->AllAsync());
            if (ReloadPin->GetBoolean(s) && state.Resource) {
                if (reloaded.insert(state.Resource).second) state.Resource->ReloadAll();
                ResourceChanged(s);
            }
        } else {
            AcquireResource(s);
            ResourceChanged(s);
        }
        running[s] = state.Resource && state.Resource->AllReady() ? 1.0 : 0.0;
    }
}

void TKSharedex9ResourceNode::AcquireResource(std::int32_t Slice) {
    TKSharedex9ResourceState& state = *GetSliceState(Slice);
    const std::string key = state.Requested->GetDescriptionText();
    if (state.Item && key == state.Key) {
        // The same resource: only the settings that the key leaves out changed.
        state.Current->Assign(*state.Requested);
        return;
    }
    // Read before anything changes: an empty spread throws here, and a slice
    // must never point at an item it holds no reference to (the next purge
    // would free it under the slice).
    const bool async = LoadInBackgroundPin->GetBoolean(Slice);
    if (state.Item) {
        LibraryAssert(state.Resource != nullptr, " whats going on");
        ReleaseSlice(state);
    }
    state.Key = key;
    state.Current->Assign(*state.Requested);
    TKLibraryItem* item = Library->GetItem(key);
    LibraryAssert(item != nullptr, " whats going on?!");
    item->AddReference(&state, async);
    state.Item = item;
    if (state.Item->Resource) {
        state.Resource = state.Item->Resource.get();
        state.Resource->SetLoadAsync(state.Item->AllAsync());
    } else {
        state.Item->Resource = FNewResource();
        state.Resource = state.Item->Resource.get();
        state.Resource->SetName(key);
        state.Resource->SetLoadAsync(state.Item->AllAsync());
        state.Resource->NewSettings->Assign(*state.Requested);
        state.Resource->CommitSettings();
    }
    LibraryAssert(state.Resource != nullptr, " whats going on?!");
    Devices.AddAllTo(state.Resource);
}

}  // namespace zarn
