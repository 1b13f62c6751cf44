#include "nodes/strings/StringSift.h"

#include <algorithm>

#include "core/types/PredefinedValueTypes.h"
#include "utils/StringUtils.h"

namespace zarn {

TKEnumSubType* GEnumSSComparisonMode = nullptr;

void TKStringSiftNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help =
        "find one or more keywords in the inputstring or compare whole input string with filterstring. in "
        "case-insensitive match mode, the a ? can be used to match any char";
    Info.Bugs = "use case insensitive mode for optimal performance";
}

TKStringSiftNode::TKStringSiftNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKStringSiftNode, EvaluateOutput);
    TKStringSubType* text = StringTypeLib()->DefaultText;
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, text, cmpsmOwn);
    FilterPin = TKStringPin::New(this, "Filter", TKPinMethod(), cmpdInput, text, cmpsmOwn);
    ComparisonPin = TKEnumPin::New(this, "Comparison", TKPinMethod(), cmpdInput, GEnumSSComparisonMode, cmpsmSingle);
    CaseSensitivePin = TKValuePin::New(this, "Case Sensitive", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmOwn);
    HitsPin = TKValuePin::New(this, "Hits", evaluate, cmpdOutput, GValueIntegerMin0, cmpsmManual);
    InputIndexPin = TKValuePin::New(this, "Input Index", evaluate, cmpdOutput, GValueIntegerMin0, cmpsmManual);
    FilterIndexPin = TKValuePin::New(this, "Filter Index", evaluate, cmpdOutput, GValueIntegerMin0, cmpsmManual);
    PositionPin = TKValuePin::New(this, "Found At Position", evaluate, cmpdOutput, GValueIntegerMin0, cmpsmManual);
}

std::int32_t TKStringSiftNode::FindAll(std::int32_t i, std::int32_t j, bool CaseSensitive, TKListRoom& Room) {
    const std::string& text = InputPin->GetString(i);
    const std::string& filter = FilterPin->GetString(j);
    std::int32_t found = 0;
    // Each further search starts after the last occurrence's first character.
    for (int p = FindStringFrom(0, text, filter, CaseSensitive); p > 0; p = FindStringFrom(p, text, filter, CaseSensitive)) {
        if (!Room.Fits(FHits.size() + 1)) break;
        FHits.push_back({i, j, p});
        ++found;
    }
    return found;
}

std::int32_t TKStringSiftNode::CalcSliceCount() {
    InputPin->Update(true);
    FilterPin->Update(true);
    ComparisonPin->Update(true);
    CaseSensitivePin->Update(true);
    FHits.clear();
    const std::int32_t inputs = InputPin->SliceCount;
    const std::int32_t filters = FilterPin->SliceCount;
    const std::int32_t cases = CaseSensitivePin->ReadCount();
    if (inputs <= 0 || filters <= 0 || cases <= 0 || ComparisonPin->SliceCount <= 0) {
        HitsPin->SetManualSliceCount(0);
        InputIndexPin->SetManualSliceCount(0);
        FilterIndexPin->SetManualSliceCount(0);
        PositionPin->SetManualSliceCount(0);
        return 0;
    }
    const std::int32_t f = CombineSliceCounts(filters, cases);
    const std::int32_t mode = ComparisonPin->GetValidOrd(0);
    const bool pairwise = mode == sscmMatches || mode == sscmContains;
    const std::int32_t count = pairwise ? CombineSliceCounts(inputs, f) : inputs;
    // Each input slice of the modes of any or all filters is compared with
    // every filter: the work of the frame is held to the storage rule as if
    // each slice held every filter. The hits come from the texts (a long
    // text holds a keyword of one letter at every character) and are held
    // to the rule as they grow, each with its three output slices.
    if (!pairwise && !NodeStorageFits(this, count, static_cast<std::size_t>(f) * sizeof(std::string))) {
        HitsPin->SetManualSliceCount(0);
        InputIndexPin->SetManualSliceCount(0);
        FilterIndexPin->SetManualSliceCount(0);
        PositionPin->SetManualSliceCount(0);
        return 0;
    }
    TKListRoom room(this, sizeof(THit) + InputIndexPin->BytesPerNodeSlice() +
                              FilterIndexPin->BytesPerNodeSlice() + PositionPin->BytesPerNodeSlice());
    HitsPin->SetManualSliceCount(count);
    double* hits = HitsPin->WriteData();
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t n = 0;
        switch (mode) {
            case sscmMatches:
                if (SameStringCase(InputPin->GetString(i), FilterPin->GetString(i), CaseSensitivePin->GetBoolean(i))) {
                    FHits.push_back({i, i, 0});
                    n = 1;
                }
                break;
            case sscmContains:
                n = FindAll(i, i, CaseSensitivePin->GetBoolean(i), room);
                break;
            case sscmMatchesAny:
                for (std::int32_t j = 0; j < f; ++j)
                    if (SameStringCase(InputPin->GetString(i), FilterPin->GetString(j),
                                       CaseSensitivePin->GetBoolean(j)) &&
                        room.Fits(FHits.size() + 1)) {
                        FHits.push_back({i, j, 0});
                        ++n;
                    }
                break;
            case sscmContainsAny:
                for (std::int32_t j = 0; j < f; ++j)
                    n += FindAll(i, j, CaseSensitivePin->GetBoolean(j), room);
                break;
            case sscmContainsAll: {
                const std::size_t first = FHits.size();
                for (std::int32_t j = 0; j < f; ++j) {
                    const std::int32_t found = FindAll(i, j, CaseSensitivePin->GetBoolean(j), room);
                    if (found == 0) {
                        FHits.resize(first);
                        n = 0;
                        break;
                    }
                    n += found;
                }
                break;
            }
            default:
                break;
        }
        hits[i] = n;
        if (room.Refused()) {
            // Refused and logged: no hits at all rather than some.
            FHits = std::vector<THit>();
            HitsPin->SetManualSliceCount(0);
            InputIndexPin->SetManualSliceCount(0);
            FilterIndexPin->SetManualSliceCount(0);
            PositionPin->SetManualSliceCount(0);
            return 0;
        }
    }
    const auto h = static_cast<std::int32_t>(FHits.size());
    InputIndexPin->SetManualSliceCount(h);
    FilterIndexPin->SetManualSliceCount(h);
    PositionPin->SetManualSliceCount(h);
    double* in = InputIndexPin->WriteData();
    double* fi = FilterIndexPin->WriteData();
    double* pos = PositionPin->WriteData();
    for (std::int32_t k = 0; k < h; ++k) {
        in[k] = FHits[static_cast<std::size_t>(k)].Input;
        fi[k] = FHits[static_cast<std::size_t>(k)].Filter;
        pos[k] = FHits[static_cast<std::size_t>(k)].Position;
    }
    FHits.clear();
    return count;
}

void TKStringSiftNode::EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t) {
    GetSliceCount();
    Sender->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
