// The lookup index of an element with many children (a patch description):
// its children by merge key, how many LINK children end at each node pin, and
// the LINK children with an end at each node.
//
// A description of 100,000 nodes keeps one of these for as long as it is
// edited, so it is built lean: open-addressing tables of small slots. A key
// is filed by its hash only; a lookup confirms each candidate through the
// caller, which makes the candidate's key anew. Children of one key are told
// apart by the order they were filed in, which is child order: an index is
// built by walking the children and later only follows children appended
// at the end or removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/patch/XmlTree.h"

namespace zarn {

class TKAction;

namespace detail {

// Linear probing with deletion by backward shift. Slot: a default-constructed
// slot is empty; Used() tells a filled one; Hash() gives the hash it was filed
// under. Slots are moved with plain assignment.
template <typename Slot>
class TKProbeTable {
public:
    std::size_t Count() const { return FCount; }
    std::size_t Capacity() const { return FSlots.size(); }

    // Visits the filled slots of Hash's probe run until Visit answers false
    // or the run ends.
    template <typename F>
    void Probe(std::size_t Hash, F Visit) {
        if (FSlots.empty()) return;
        for (std::size_t i = Home(Hash);; i = (i + 1) & Mask()) {
            if (!FSlots[i].Used() || !Visit(FSlots[i])) return;
        }
    }
    template <typename F>
    void Probe(std::size_t Hash, F Visit) const {
        const_cast<TKProbeTable*>(this)->Probe(Hash, [&](const Slot& S) { return Visit(S); });
    }
    template <typename F>
    void ForEach(F Visit) {
        for (Slot& s : FSlots)
            if (s.Used()) Visit(s);
    }

    // An empty slot in Hash's probe run, to be filled by the caller with a
    // slot of that hash before any other call.
    Slot& Add(std::size_t Hash) {
        if ((FCount + 1) * 10 > FSlots.size() * 7) Rehash(FSlots.empty() ? 16 : FSlots.size() * 2);
        std::size_t i = Home(Hash);
        while (FSlots[i].Used()) i = (i + 1) & Mask();
        ++FCount;
        return FSlots[i];
    }

    // Empties S (a filled slot of this table), keeping every probe run whole.
    void Remove(Slot& S) {
        std::size_t hole = static_cast<std::size_t>(&S - FSlots.data());
        for (std::size_t j = (hole + 1) & Mask(); FSlots[j].Used(); j = (j + 1) & Mask()) {
            const std::size_t home = Home(FSlots[j].Hash());
            // The slot at j stays when its home lies cyclically in (hole, j].
            const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (stays) continue;
            FSlots[hole] = FSlots[j];
            hole = j;
        }
        FSlots[hole] = Slot();
        --FCount;
    }

private:
    std::size_t Mask() const { return FSlots.size() - 1; }
    std::size_t Home(std::size_t Hash) const {
        std::uint64_t h = Hash;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return static_cast<std::size_t>(h) & Mask();
    }
    void Rehash(std::size_t Size) {
        std::vector<Slot> old(Size);
        old.swap(FSlots);
        for (const Slot& s : old) {
            if (!s.Used()) continue;
            std::size_t i = Home(s.Hash());
            while (FSlots[i].Used()) i = (i + 1) & Mask();
            FSlots[i] = s;
        }
    }

    std::vector<Slot> FSlots;
    std::size_t FCount = 0;
};

}  // namespace detail

class TKChildIndex : public TKXmlNodeExtra {
public:
    TKChildIndex() = default;
    ~TKChildIndex() override;
    TKChildIndex(const TKChildIndex&) = delete;
    TKChildIndex& operator=(const TKChildIndex&) = delete;

    // The child stamp of the element when the index last agreed with it.
    std::uint32_t Stamp = 0;
    // A LINK lacks an end: the walks over the links delete it, so they run.
    bool BrokenLinks = false;

    // --- Children by merge key ---------------------------------------------
    // The first / last child filed under Key; Matches(Child) tells whether a
    // candidate's key is Key.
    template <typename F>
    TKAction* First(std::string_view Key, F Matches) const {
        return Find(Key, Matches, false);
    }
    template <typename F>
    TKAction* Last(std::string_view Key, F Matches) const {
        return Find(Key, Matches, true);
    }
    // Files Child (appended after every child filed so far) under Key.
    void AddKeyed(std::string_view Key, TKAction* Child);
    // Takes Child out, looking under Key first (nullptr: its key cannot be
    // made now) and then everywhere.
    void RemoveKeyed(const std::string* Key, TKAction* Child);

    // --- LINK ends ----------------------------------------------------------
    void CountEnd(bool Out, std::int32_t Id, std::string_view Pin, int Delta);
    std::int32_t EndCount(bool Out, std::int32_t Id, std::string_view Pin) const;

    // --- LINK children by node ------------------------------------------------
    void FileLink(std::int32_t Id, TKAction* Link, int Delta);
    // The LINK children with an end at node Id, in child order.
    template <typename F>
    void ForLinksOfNode(std::int32_t Id, F Visit) const {
        FNodeLinks.Probe(NodeHash(Id), [&](const TNodeSlot& S) {
            if (S.Id != Id) return true;
            if (S.Count <= 2)
                for (std::uint32_t i = 0; i < S.Count; ++i) Visit(S.Inline[i]);
            else
                for (TKAction* link : *S.More) Visit(link);
            return false;
        });
    }

private:
    struct TKeySlot {
        std::uint32_t KeyHash = 0;
        std::uint32_t Order = 0;
        TKAction* Child = nullptr;
        bool Used() const { return Child != nullptr; }
        std::size_t Hash() const { return KeyHash; }
    };
    struct TEndSlot {
        std::int32_t Id = 0;
        std::int32_t Count = 0;
        const std::string* Pin = nullptr;
        bool Used() const { return Pin != nullptr; }
        std::size_t Hash() const { return EndHash(Id, Pin); }
    };
    // Up to two links inline, more in a list of their own.
    struct TNodeSlot {
        std::int32_t Id = 0;
        std::uint32_t Count = 0;
        union {
            TKAction* Inline[2] = {nullptr, nullptr};
            std::vector<TKAction*>* More;
        };
        bool Used() const { return Count != 0; }
        std::size_t Hash() const { return NodeHash(Id); }
    };
    struct TNameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view S) const { return std::hash<std::string_view>{}(S); }
    };

    static std::uint32_t KeyHash(std::string_view Key);
    static std::size_t EndHash(std::int32_t Id, const std::string* Pin) {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(Id)) * 0x9E3779B97F4A7C15ull ^
               reinterpret_cast<std::uintptr_t>(Pin);
    }
    static std::size_t NodeHash(std::int32_t Id) { return static_cast<std::uint32_t>(Id); }

    template <typename F>
    TKAction* Find(std::string_view Key, F& Matches, bool Last) const {
        TKAction* found = nullptr;
        std::uint32_t order = 0;
        const std::uint32_t hash = KeyHash(Key);
        FKeys.Probe(hash, [&](const TKeySlot& S) {
            if (S.KeyHash == hash && (found == nullptr || (Last ? S.Order > order : S.Order < order)) &&
                Matches(S.Child)) {
                found = S.Child;
                order = S.Order;
            }
            return true;
        });
        return found;
    }

    detail::TKProbeTable<TKeySlot> FKeys;
    std::uint32_t FNextOrder = 0;
    detail::TKProbeTable<TEndSlot> FEnds[2];
    // The pin names of the link ends counted, each once.
    std::unordered_set<std::string, TNameHash, std::equal_to<>> FPinNames;
    detail::TKProbeTable<TNodeSlot> FNodeLinks;
};

}  // namespace zarn
