#include "cluster/ObjectRegister.h"

#include "core/network/NetworkSystem.h"
#include "core/node/Node.h"
#include "core/runtime/Log.h"
#include "utils/Errors.h"

namespace zarn {

namespace {

void RegisterLog(TKLogSeverity Severity, const std::string& Text) {
    if (!ClusterLogs(cmnllGraph)) return;
    EnsureLog();
    GLog->Add(Text, Severity);
}

}  // namespace

std::int32_t TKObjectRegister::NewHandle() {
    // At most one turn through the handle range: with every handle taken the
    // register is far beyond any cluster graph, and the last one is answered.
    for (std::int32_t tries = 0; tries < KMaxHandle; ++tries) {
        const std::int32_t handle = ++HandleCounter;
        if (handle > 9999 && handle % 16 == 0) RegisterLog(cmlWarning, "HandleCount low");
        if (handle >= KMaxHandle) {
            RegisterLog(cmlError, "HandleCount exceeded");
            HandleCounter = 0;
        }
        if (!HasHandle(handle)) return handle;
    }
    return HandleCounter;
}

void TKObjectRegister::Register(TKObject* Object, std::int32_t Handle) {
    FEntries.push_back(TKObjectRegisterEntry{Handle, Object});
    // An earlier entry with the same key stays the one lookups answer.
    ++FByHandle.try_emplace(Handle, TKFirstOf<TKObject*>{Object, 0}).first->second.Count;
    ++FByObject.try_emplace(Object, TKFirstOf<std::int32_t>{Handle, 0}).first->second.Count;
}

void TKObjectRegister::Unregister(std::int32_t Handle) {
    if (!HasHandle(Handle)) return;
    const std::int32_t index = IndexOfHandle(Handle);
    const TKObjectRegisterEntry entry = FEntries[static_cast<std::size_t>(index)];
    FEntries.erase(FEntries.begin() + index);
    Unindex(entry);
}

void TKObjectRegister::Unindex(const TKObjectRegisterEntry& Entry) {
    // A key on several entries is rare (nothing registers a handle or an
    // object twice on purpose): its new first entry is searched for.
    auto drop = [this](auto& Index, auto Key, auto KeyOf, auto OtherOf) {
        const auto found = Index.find(Key);
        if (--found->second.Count == 0) return void(Index.erase(found));
        for (const auto& other : FEntries)
            if (KeyOf(other) == Key) return void(found->second.First = OtherOf(other));
    };
    auto handleOf = [](const TKObjectRegisterEntry& E) { return E.Handle; };
    auto objectOf = [](const TKObjectRegisterEntry& E) { return E.Object; };
    drop(FByHandle, Entry.Handle, handleOf, objectOf);
    drop(FByObject, static_cast<const void*>(Entry.Object), objectOf, handleOf);
}

TKObject* TKObjectRegister::FindObject(std::int32_t Handle) const {
    const auto found = FByHandle.find(Handle);
    return found != FByHandle.end() ? found->second.First : nullptr;
}

std::int32_t TKObjectRegister::HandleOf(const void* Object) const {
    const auto found = FByObject.find(Object);
    return found != FByObject.end() ? found->second.First : KNoHandle;
}

TKNode* TKObjectRegister::NodeOf(std::int32_t Handle) const {
    TKObject* object = FindObject(Handle);
    if (auto* node = dynamic_cast<TKNode*>(object)) return node;
    if (ClusterLogs(cmnllGraph)) {
        EnsureLog();
        GLog->ErrorFmt("lookup retrieved non-node for id=%d o=%x", Handle,
                       static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(object)));
    }
    return nullptr;
}

std::int32_t TKObjectRegister::IndexOfHandle(std::int32_t Handle) const {
    for (std::size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Handle == Handle) return static_cast<std::int32_t>(i);
    return -1;
}

const TKObjectRegisterEntry& TKObjectRegister::GetEntry(std::int32_t Index) const {
    ZK_ASSERT(Index >= 0 && Index < GetCount(), "invalid index in ObjectRegister.GetHandle");
    return FEntries[static_cast<std::size_t>(Index)];
}

TKNode* TKObjectRegister::NodeAt(std::int32_t Index) const { return dynamic_cast<TKNode*>(ObjectAt(Index)); }

void TKObjectRegister::Clear() {
    FEntries.clear();
    FByHandle.clear();
    FByObject.clear();
    HandleCounter = 0;
}

}  // namespace zarn
