#include "nodes/strings/StringSort.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/types/PredefinedValueTypes.h"
#include "utils/Errors.h"
#include "utils/QuickSort.h"
#include "utils/StringUtils.h"

namespace zarn {

TKLocaleCollator::TKLocaleCollator() {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open("", &status);
    if (U_FAILURE(status) || !collator) {
        if (collator) ucol_close(collator);
        return;
    }
    ucol_setStrength(collator, UCOL_SECONDARY);
    FCollator = collator;
}

TKLocaleCollator::~TKLocaleCollator() {
    if (FCollator) ucol_close(static_cast<UCollator*>(FCollator));
}

int TKLocaleCollator::Compare(const std::u16string& A, const std::u16string& B) const {
    if (!FCollator) return AnsiCompareText(WideToAnsi(A), WideToAnsi(B));
    const UCollationResult r =
        ucol_strcoll(static_cast<const UCollator*>(FCollator), reinterpret_cast<const UChar*>(A.data()),
                     static_cast<int32_t>(A.size()), reinterpret_cast<const UChar*>(B.data()),
                     static_cast<int32_t>(B.size()));
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

std::optional<std::string> TKLocaleCollator::SortKey(const std::u16string& Text) const {
    if (!FCollator) return std::nullopt;
    const auto* collator = static_cast<const UCollator*>(FCollator);
    const auto* text = reinterpret_cast<const UChar*>(Text.data());
    const auto length = static_cast<int32_t>(Text.size());
    // Most keys fit here, and a short one is kept without an allocation.
    std::uint8_t first[64];
    // The length it needs, its closing zero included.
    const int32_t needed = ucol_getSortKey(collator, text, length, first, static_cast<int32_t>(sizeof first));
    if (needed <= 0) return std::nullopt;
    if (static_cast<std::size_t>(needed) <= sizeof first)
        return std::string(reinterpret_cast<const char*>(first), static_cast<std::size_t>(needed - 1));
    std::string key(static_cast<std::size_t>(needed), '\0');
    if (ucol_getSortKey(collator, text, length, reinterpret_cast<std::uint8_t*>(key.data()), needed) != needed)
        return std::nullopt;
    key.pop_back();
    return key;
}

void TKStringSpreadSortNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Sort the input spread by the given key");
}

TKStringSpreadSortNode::TKStringSpreadSortNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                               std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKStringSpreadSortNode, EvaluateOutput);
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    SortKeyPin = TKValuePin::New(this, "Sort Key", TKPinMethod(), cmpdInput, GValueReal);
    AlphabeticPin =
        TKValuePin::New(this, "Alphabetic Sorting", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    ReversePin =
        TKValuePin::New(this, "Reverse Sorting", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    OutputPin = TKStringPin::New(this, "Output", evaluate, cmpdOutput, StringTypeLib()->DefaultText);
    FormerIndexPin = TKValuePin::New(this, "Former Index", evaluate, cmpdOutput, GValueIntegerMin0);
}

void TKStringSpreadSortNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t Count) {
    ZK_ASSERT(From == 0 && To == Count - 1,
              "TKStringSpreadSortNode only implemented for full range evalutation");
    UpdateInputs(From, To);
    FormerIndexPin->GetSliceCount();
    const std::int32_t n = Count;
    Items.resize(static_cast<std::size_t>(std::max(n, 0)));
    // What the node keeps for a count that fell far gives the rest back, as a pin does.
    GiveBackSpare(Items);
    for (std::int32_t i = 0; i < n; ++i) Items[static_cast<std::size_t>(i)] = {i, SortKeyPin->GetValue(i)};
    if (n > 1) {
        if (AlphabeticPin->GetBoolean(0)) {
            if (!FCollator) FCollator = std::make_unique<TKLocaleCollator>();
            const TKLocaleCollator& collator = *FCollator;
            // Each text's key once: the collator at every comparison of a
            // sort of sixteen million slices held the frame for minutes. A
            // slice sharing the text of the slice before takes its key, and
            // each slice is sorted by its text's rank among the keys: the
            // sort compares numbers (the order of any two is that of their
            // keys), and a spread of one text builds one key.
            const std::int32_t m = InputPin->SliceCount;
            auto& keys = FKeys;
            keys.clear();
            if (keys.capacity() > 4 * static_cast<std::size_t>(m) + 1024) keys.shrink_to_fit();
            FKeyOf.resize(static_cast<std::size_t>(std::max(m, 0)));
            GiveBackSpare(FKeyOf);
            bool made = true;
            for (std::int32_t i = 0; i < m && made; ++i) {
                const TKSharedString& text = InputPin->GetSharedString(i);
                if (i > 0 && text.SameStamp(InputPin->GetSharedString(i - 1))) {
                    FKeyOf[static_cast<std::size_t>(i)] = FKeyOf[static_cast<std::size_t>(i) - 1];
                    continue;
                }
                std::optional<std::string> key = collator.SortKey(AnsiToWide(text.Str()));
                made = key.has_value();
                if (made) {
                    FKeyOf[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(keys.size());
                    keys.push_back(std::move(*key));
                }
            }
            if (made && m > 0) {
                std::vector<std::int32_t> order(keys.size());
                for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::int32_t>(k);
                std::sort(order.begin(), order.end(), [&](std::int32_t A, std::int32_t B) {
                    return keys[static_cast<std::size_t>(A)] < keys[static_cast<std::size_t>(B)];
                });
                // Equal keys (texts equal but for case) take one rank.
                std::vector<double> rank(keys.size());
                for (std::size_t k = 0; k < order.size(); ++k) {
                    const auto key = static_cast<std::size_t>(order[k]);
                    const auto before = k > 0 ? static_cast<std::size_t>(order[k - 1]) : key;
                    rank[key] = k > 0 && keys[key] == keys[before] ? rank[before] : static_cast<double>(k);
                }
                for (std::int32_t i = 0; i < n; ++i)
                    Items[static_cast<std::size_t>(i)].Key =
                        rank[static_cast<std::size_t>(FKeyOf[SliceIndex(i, m)])];
                QuickSortItems(Items.data(), 0, n - 1, [](const TKSort& A, const TKSort& B) {
                    return A.Key > B.Key ? 1 : (A.Key < B.Key ? -1 : 0);
                });
            } else {
                keys = {};  // a collator that made no key makes none
                FKeyOf = {};
                std::vector<std::u16string> texts(static_cast<std::size_t>(n));
                for (std::int32_t i = 0; i < n; ++i)
                    texts[static_cast<std::size_t>(i)] = AnsiToWide(InputPin->GetString(i));
                QuickSortItems(Items.data(), 0, n - 1, [&](const TKSort& A, const TKSort& B) {
                    return collator.Compare(texts[static_cast<std::size_t>(A.FormerIndex)],
                                            texts[static_cast<std::size_t>(B.FormerIndex)]);
                });
            }
        } else {
            // Sign(A - B): a NaN difference counts as equal.
            QuickSortItems(Items.data(), 0, n - 1, [](const TKSort& A, const TKSort& B) {
                const double d = A.Key - B.Key;
                return d > 0 ? 1 : (d < 0 ? -1 : 0);
            });
        }
    }
    const bool reverse = ReversePin->GetBoolean(0);
    double* former = FormerIndexPin->WriteData();
    for (std::int32_t j = 0; j < n; ++j) {
        const std::int32_t k = reverse ? n - 1 - j : j;
        const std::int32_t f = Items[static_cast<std::size_t>(j)].FormerIndex;
        OutputPin->SetString(k, InputPin->GetSharedString(f));
        former[k] = f;
    }
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
