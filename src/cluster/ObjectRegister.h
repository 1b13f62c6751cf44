// TKObjectRegister: the handles by which commander packets name nodes.
// Packets never carry addresses; the server issues a handle when it announces
// a node and the client keeps the node it built under the same handle. Each
// commander owns one register. The entries keep their registration order;
// lookups by handle and by object go through two indexes, since a dump looks
// up every node of the graph several times (with linear scans a 10,000-node
// dump spent most of its time in them).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zarn {

class TKNode;
class TKObject;

struct TKObjectRegisterEntry {
    std::int32_t Handle = -1;
    TKObject* Object = nullptr;  // not owned
};

class TKObjectRegister {
public:
    static constexpr std::int32_t KNoHandle = -1;
    static constexpr std::int32_t KMaxHandle = 1000000;

    // The next handle: 1, 2, ... 1000000, then 1 again. A handle still
    // registered is skipped, so a register that lives past the wrap never
    // holds one handle twice. "HandleCount low" (every 16th handle above
    // 9999) and "HandleCount exceeded" (at the wrap) need cmnllGraph.
    // Registers nothing.
    std::int32_t NewHandle();
    // Appends an entry; no check for duplicates (lookups answer the first).
    void Register(TKObject* Object, std::int32_t Handle);
    // Removes the first entry with Handle (the object stays); nothing when none.
    void Unregister(std::int32_t Handle);
    // The object of the first entry with Handle, null when none.
    TKObject* FindObject(std::int32_t Handle) const;
    // The handle of Object's first entry; -1 when Object is not registered.
    std::int32_t HandleOf(const void* Object) const;
    bool HasHandle(std::int32_t Handle) const { return FByHandle.contains(Handle); }
    bool Contains(const void* Object) const { return FByObject.contains(Object); }
    // The object when it is a node; otherwise null and, from cmnllGraph on,
    // the error "lookup retrieved non-node for id=%d o=%x".
    TKNode* NodeOf(std::int32_t Handle) const;
    std::int32_t IndexOfHandle(std::int32_t Handle) const;

    std::int32_t GetCount() const { return static_cast<std::int32_t>(FEntries.size()); }
    // Positions outside 0..Count-1 fail the assertion "invalid index in
    // ObjectRegister.GetHandle".
    const TKObjectRegisterEntry& GetEntry(std::int32_t Index) const;
    std::int32_t HandleAt(std::int32_t Index) const { return GetEntry(Index).Handle; }
    TKObject* ObjectAt(std::int32_t Index) const { return GetEntry(Index).Object; }
    // Null when the object is not a node.
    TKNode* NodeAt(std::int32_t Index) const;
    // Every entry goes (not the objects) and the handles start at 1 again.
    void Clear();

    std::int32_t HandleCounter = 0;

private:
    // What an index keeps per key: the other half of the key's first entry
    // and how many entries have the key.
    template <typename T>
    struct TKFirstOf {
        T First;
        std::int32_t Count;
    };
    // Entry has left FEntries: its keys' counts go down, and a key that other
    // entries still have gets its first one again.
    void Unindex(const TKObjectRegisterEntry& Entry);

    std::vector<TKObjectRegisterEntry> FEntries;
    std::unordered_map<std::int32_t, TKFirstOf<TKObject*>> FByHandle;
    std::unordered_map<const void*, TKFirstOf<std::int32_t>> FByObject;
};

}  // namespace zarn
