#include "core/patch/ChildIndex.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace zarn {

TKChildIndex::~TKChildIndex() {
    FNodeLinks.ForEach([](TNodeSlot& S) {
        if (S.Count > 2) delete S.More;
    });
}

std::uint32_t TKChildIndex::KeyHash(std::string_view Key) {
    const std::uint64_t h = std::hash<std::string_view>{}(Key);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

void TKChildIndex::AddKeyed(std::string_view Key, TKAction* Child) {
    // The order tells the children of one key apart; should it ever run out,
    // the caller drops the index and searches.
    if (FNextOrder == std::numeric_limits<std::uint32_t>::max()) throw std::length_error("child index order");
    const std::uint32_t hash = KeyHash(Key);
    TKeySlot& slot = FKeys.Add(hash);
    slot.KeyHash = hash;
    slot.Order = FNextOrder++;
    slot.Child = Child;
}

void TKChildIndex::RemoveKeyed(const std::string* Key, TKAction* Child) {
    TKeySlot* found = nullptr;
    if (Key != nullptr) {
        FKeys.Probe(KeyHash(*Key), [&](TKeySlot& S) {
            if (S.Child == Child) found = &S;
            return found == nullptr;
        });
    }
    // A child whose key changed since it was filed.
    if (found == nullptr) {
        FKeys.ForEach([&](TKeySlot& S) {
            if (S.Child == Child) found = &S;
        });
    }
    if (found != nullptr) FKeys.Remove(*found);
}

void TKChildIndex::CountEnd(bool Out, std::int32_t Id, std::string_view Pin, int Delta) {
    auto name = FPinNames.find(Pin);
    if (name == FPinNames.end()) {
        if (Delta <= 0) return;
        name = FPinNames.emplace(Pin).first;
    }
    const std::string* pin = &*name;
    auto& table = FEnds[Out ? 1 : 0];
    TEndSlot* found = nullptr;
    table.Probe(EndHash(Id, pin), [&](TEndSlot& S) {
        if (S.Id == Id && S.Pin == pin) found = &S;
        return found == nullptr;
    });
    if (found == nullptr) {
        if (Delta <= 0) return;
        TEndSlot& slot = table.Add(EndHash(Id, pin));
        slot.Id = Id;
        slot.Pin = pin;
        slot.Count = Delta;
        return;
    }
    found->Count += Delta;
    if (found->Count == 0) table.Remove(*found);
}

std::int32_t TKChildIndex::EndCount(bool Out, std::int32_t Id, std::string_view Pin) const {
    auto name = FPinNames.find(Pin);
    if (name == FPinNames.end()) return 0;
    const std::string* pin = &*name;
    std::int32_t count = 0;
    FEnds[Out ? 1 : 0].Probe(EndHash(Id, pin), [&](const TEndSlot& S) {
        if (S.Id != Id || S.Pin != pin) return true;
        count = S.Count;
        return false;
    });
    return count;
}

void TKChildIndex::FileLink(std::int32_t Id, TKAction* Link, int Delta) {
    TNodeSlot* found = nullptr;
    FNodeLinks.Probe(NodeHash(Id), [&](TNodeSlot& S) {
        if (S.Id == Id) found = &S;
        return found == nullptr;
    });
    if (Delta > 0) {
        if (found == nullptr) {
            TNodeSlot& slot = FNodeLinks.Add(NodeHash(Id));
            slot.Id = Id;
            slot.Count = 1;
            slot.Inline[0] = Link;
            slot.Inline[1] = nullptr;
        } else if (found->Count < 2) {
            found->Inline[found->Count++] = Link;
        } else if (found->Count == 2) {
            auto* more = new std::vector<TKAction*>{found->Inline[0], found->Inline[1], Link};
            found->More = more;
            found->Count = 3;
        } else {
            found->More->push_back(Link);
            ++found->Count;
        }
        return;
    }
    if (found == nullptr) return;
    if (found->Count <= 2) {
        TKAction** end = found->Inline + found->Count;
        TKAction** kept = std::remove(found->Inline, end, Link);
        found->Count = static_cast<std::uint32_t>(kept - found->Inline);
        std::fill(kept, end, nullptr);
        if (found->Count == 0) FNodeLinks.Remove(*found);
        return;
    }
    std::vector<TKAction*>* more = found->More;
    more->erase(std::remove(more->begin(), more->end(), Link), more->end());
    found->Count = static_cast<std::uint32_t>(more->size());
    if (found->Count <= 2) {
        found->Inline[0] = found->Count > 0 ? (*more)[0] : nullptr;
        found->Inline[1] = found->Count > 1 ? (*more)[1] : nullptr;
        delete more;
        if (found->Count == 0) FNodeLinks.Remove(*found);
    }
}

}  // namespace zarn
