// Sift (String): finds keywords in strings or compares whole strings with
// filters. Hits counts per input slice; Input Index, Filter Index and Found
// At Position list every hit (positions 1-based). Without Case Sensitive the
// search ignores case and "*" and "?" in a filter match any one character;
// the whole-string comparison has no wildcards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/types/EnumSubType.h"
#include "nodes/strings/StringSpreadUtils.h"

namespace zarn {

enum TKSSComparisonMode : std::uint8_t {
    sscmMatches,
    sscmContains,
    sscmMatchesAny,
    sscmContainsAny,
    sscmContainsAll,
};

// "StringSift Comparison Mode", registered locked by the string nodes' unit.
extern TKEnumSubType* GEnumSSComparisonMode;

class TKStringSiftNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Sift"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringSiftNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // All the work: the hits, and the counts of the outputs.
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKStringPin* FilterPin;
    TKEnumPin* ComparisonPin;
    TKValuePin* CaseSensitivePin;
    TKValuePin* HitsPin;
    TKValuePin* InputIndexPin;
    TKValuePin* FilterIndexPin;
    TKValuePin* PositionPin;

private:
    struct THit {
        std::int32_t Input, Filter, Position;
    };
    // Every occurrence of Filter[j] in Input[i] while Room has room for
    // them; their number.
    std::int32_t FindAll(std::int32_t i, std::int32_t j, bool CaseSensitive, TKListRoom& Room);
    std::vector<THit> FHits;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKSSComparisonMode, "sscmMatches", "sscmContains", "sscmMatchesAny", "sscmContainsAny",
              "sscmContainsAll");
