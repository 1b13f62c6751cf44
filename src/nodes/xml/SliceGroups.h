// Slices that ask for the same piece of work share one: the XML nodes parse,
// transform, validate or tidy each distinct combination of their inputs once
// a frame and hand its result to every slice that asks for it. A spread of
// sixteen million slices of one document is one parse; only the distinct
// ones cost work, and only they are held against the storage limit
// (KSliceDocumentBytes each).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/node/BasicNode.h"
#include "core/pins/StringPin.h"

namespace zarn {

// What one distinct document's work (a parse with what follows it: a
// transformation, a validation, a query) counts for against the storage
// limit, as a file's does: the memory a parsed document of a few kilobytes
// takes, and a bound on the parses of a frame.
inline constexpr std::size_t KSliceDocumentBytes = KSliceFileBytes;

// The inputs of one slice's work: up to two texts and a few numbers (flags,
// enumerations). Texts up to KContentBytes long are compared by content, longer
// ones by their buffer: pins share a long text's buffer between the slices
// that repeat it, so equal buffers find the repeats without reading the text.
struct TKSliceKey {
    struct THash {
        std::size_t operator()(const TKSliceKey& Key) const { return Key.Hash(); }
    };
    static constexpr std::size_t KContentBytes = 1024;
    std::array<const std::string*, 2> Texts{};
    std::array<std::int32_t, 6> Values{};

    bool operator==(const TKSliceKey& Other) const;
    std::size_t Hash() const;
};

// The slices 0..Count-1 grouped by their keys.
struct TKSliceGroups {
    std::vector<std::int32_t> GroupOf;  // per slice, the index of its group; -1: no work this frame
    std::vector<std::int32_t> First;    // per group, its first slice
    std::int32_t Count() const { return static_cast<std::int32_t>(First.size()); }
    // Whether the work of every group fits the storage limit (Bytes each);
    // when it does not, the refusal is logged against Node and its text kept
    // in Refusal: the node does none of the work and every slice's message
    // says why.
    bool Fit(TKObject* Node, std::size_t Bytes = KSliceDocumentBytes);
    std::string Refusal;
};

// Groups slices 0..Count-1 by KeyOf(Slice) -> std::optional<TKSliceKey>; a
// slice without a key needs no work. A slice like the one before it (the
// usual run of repeats) takes its group without a look-up.
template <typename F>
TKSliceGroups GroupSlices(std::int32_t Count, const F& KeyOf) {
    TKSliceGroups groups;
    if (Count <= 0) return groups;
    groups.GroupOf.resize(static_cast<std::size_t>(Count));
    std::unordered_map<TKSliceKey, std::int32_t, TKSliceKey::THash> seen;
    std::optional<TKSliceKey> previous;
    std::int32_t previousGroup = -1;
    for (std::int32_t i = 0; i < Count; ++i) {
        std::optional<TKSliceKey> key = KeyOf(i);
        if (i == 0 || key.has_value() != previous.has_value() || (key && !(*key == *previous))) {
            previousGroup = -1;
            if (key) {
                const auto [it, added] = seen.try_emplace(*key, groups.Count());
                if (added) groups.First.push_back(i);
                previousGroup = it->second;
            }
            previous = std::move(key);
        }
        groups.GroupOf[static_cast<std::size_t>(i)] = previousGroup;
    }
    return groups;
}

// Writes slice i of Pin (0..GroupOf's size - 1) from Results[its group],
// sharing each result's buffer; a single result goes to every slice with work.
void WriteGroupResults(TKBasicStringPin* Pin, const TKSliceGroups& Groups, const std::vector<TKSharedString>& Results);

}  // namespace zarn
