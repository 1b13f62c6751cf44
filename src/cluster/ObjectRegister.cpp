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
}

void TKObjectRegister::Unregister(std::int32_t Handle) {
    const std::int32_t index = IndexOfHandle(Handle);
    if (index >= 0) FEntries.erase(FEntries.begin() + index);
}

TKObject* TKObjectRegister::FindObject(std::int32_t Handle) const {
    const std::int32_t index = IndexOfHandle(Handle);
    return index >= 0 ? FEntries[static_cast<std::size_t>(index)].Object : nullptr;
}

std::int32_t TKObjectRegister::HandleOf(const void* Object) const {
    for (const auto& entry : FEntries)
        if (entry.Object == Object) return entry.Handle;
    return KNoHandle;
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
    HandleCounter = 0;
}

}  // namespace zarn
