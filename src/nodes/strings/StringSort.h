// Sort (String): the input spread in the order of a numeric key, or
// alphabetically by the user's locale ignoring case; Former Index tells where
// each slice came from. The sort is the list quicksort of utils/QuickSort.h:
// not stable, and two slices with equal keys are exchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/LargeMemory.h"
#include "nodes/strings/StringSpreadUtils.h"

namespace zarn {

// The sort record: the slice's former index and its key.
struct TKSort {
    std::int32_t FormerIndex = 0;
    double Key = 0;
};

// A collator of the user's locale that ignores case (secondary strength) for
// Windows-1252 text. Falls back to a byte comparison of the ANSI upper case
// when no collator can be opened.
class TKLocaleCollator {
public:
    TKLocaleCollator();
    ~TKLocaleCollator();
    TKLocaleCollator(const TKLocaleCollator&) = delete;
    TKLocaleCollator& operator=(const TKLocaleCollator&) = delete;
    // Negative, 0 or positive.
    int Compare(const std::u16string& A, const std::u16string& B) const;
    // Bytes whose order is Compare's, so that a sort compares each text with
    // the collator once rather than at every step; nullopt without a collator.
    std::optional<std::string> SortKey(const std::u16string& Text) const;

private:
    void* FCollator = nullptr;
};

class TKStringSpreadSortNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Sort"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringSpreadSortNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // A sort record, a collation key (short texts' keys fit in it) and the
    // slice's key index.
    std::size_t OwnBytesPerSlice() const override {
        return sizeof(TKSort) + sizeof(std::string) + sizeof(std::int32_t);
    }

    TKStringPin* InputPin;
    TKValuePin* SortKeyPin;
    TKValuePin* AlphabeticPin;
    TKValuePin* ReversePin;
    TKStringPin* OutputPin;
    TKValuePin* FormerIndexPin;
    std::vector<TKSort, TKLargeAllocator<TKSort>> Items;

private:
    std::unique_ptr<TKLocaleCollator> FCollator;
    // Kept from frame to frame, as Items: sixteen million of them are half a
    // gigabyte of pages to fault in again.
    std::vector<std::string, TKLargeAllocator<std::string>> FKeys;
    std::vector<std::int32_t, TKLargeAllocator<std::int32_t>> FKeyOf;  // each input slice's key
};

}  // namespace zarn
