#include "cluster/ValueBuilder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <typeinfo>
#include <unordered_map>

#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/Pin.h"
#include "core/types/EnumSubType.h"
#include "utils/CommaText.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

constexpr auto KMostSlices = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// Makes room in Vector for Count elements, the room Room holds for them given
// back to the account first (the allocator takes it again).
template <typename V>
void ReserveCounted(V& Vector, std::size_t Count, TKMemoryGrant* Room) {
    Vector.clear();
    if (Room) Room->Shrink(static_cast<std::uint64_t>(Count) * sizeof(typename V::value_type));
    Vector.reserve(Count);
}

// A hash of a short text: its first and last eight bytes and its length.
std::size_t ShortHash(std::string_view Text) {
    std::uint64_t head = 0, tail = 0;
    const std::size_t n = Text.size();
    std::memcpy(&head, Text.data(), std::min<std::size_t>(n, 8));
    if (n > 8) std::memcpy(&tail, Text.data() + n - std::min<std::size_t>(n - 8, 8), std::min<std::size_t>(n - 8, 8));
    std::uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ n) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// The texts of a string value: each new text in a block of many that its
// slices share (one allocation for thousands of short texts), a text met a
// little earlier shared again.
class TKTextMaker {
public:
    explicit TKTextMaker(std::vector<TKSharedString, TKLargeAllocator<TKSharedString>>& Strings)
        : FStrings(Strings) {
        FRecent.fill(0);
    }
    void Add(std::string_view Item) {
        if (!FStrings.empty() && Same(FStrings.back(), Item)) {
            FStrings.push_back(FStrings.back());
            return;
        }
        // Two texts by turns: the text of the run before.
        const std::size_t before = FRunBefore;
        FRunBefore = FStrings.size();
        if (before != 0 && Same(FStrings[before - 1], Item)) {
            FStrings.push_back(FStrings[before - 1]);
            return;
        }
        if (Item.empty()) {
            FStrings.emplace_back();
            return;
        }
        const bool isShort = Item.size() <= KShortText;
        std::uint32_t* recent = isShort ? &FRecent[ShortHash(Item) & (FRecent.size() - 1)] : nullptr;
        if (recent && *recent != 0 && Same(FStrings[*recent - 1], Item)) {
            FStrings.push_back(FStrings[*recent - 1]);
            return;
        }
        if (FUsed == KBlockTexts) {
            FBlock = std::make_shared<TKTextBlock>();
            FUsed = 0;
        }
        TKSharedString::TKTextBuffer& text = FBlock->Texts[FUsed++];
        text.Text.assign(Item);
        FStrings.push_back(TKSharedString::Adopt(std::shared_ptr<TKSharedString::TKTextBuffer>(FBlock, &text)));
        if (recent && FStrings.size() < std::numeric_limits<std::uint32_t>::max())
            *recent = static_cast<std::uint32_t>(FStrings.size());
    }

private:
    // What a string holds without a block of its own.
    static constexpr std::size_t KShortText = 15;
    static constexpr std::size_t KBlockTexts = 2048;
    struct TKTextBlock {
        TKSharedString::TKTextBuffer Texts[KBlockTexts];
    };
    static bool Same(const TKSharedString& Slice, std::string_view Item) {
        const std::string& now = Slice.Str();
        return now.size() == Item.size() && (Item.empty() || std::memcmp(now.data(), Item.data(), Item.size()) == 0);
    }
    std::vector<TKSharedString, TKLargeAllocator<TKSharedString>>& FStrings;
    std::shared_ptr<TKTextBlock> FBlock;
    std::size_t FUsed = KBlockTexts;
    // The last slice of the run before the last one, + 1 (0: none).
    std::size_t FRunBefore = 0;
    // Short texts met lately: a slice's position + 1 by the text's hash.
    std::array<std::uint32_t, 4096> FRecent;
};

// A short run of digits (a bang, an index, a count: the usual item of a long
// list) is its integer, exactly as the full reader reads it.
double ValueOfItem(std::string_view Item, double Default) {
    std::uint32_t integer = 0;
    bool digits = !Item.empty() && Item.size() <= 9;
    for (std::size_t i = 0; digits && i < Item.size(); ++i) {
        const auto digit = static_cast<std::uint32_t>(static_cast<unsigned char>(Item[i]) - '0');
        digits = digit <= 9;
        integer = integer * 10 + digit;
    }
    return digits ? static_cast<double>(integer) : TKBasicValuePin::ValueOfText(Item, Default);
}

// A colour's text as TKColorPin::ColorOfText reads it. The usual one, three
// or four numbers joined by commas (what a colour pin writes), is read here
// part by part; anything else by the pin's own reader.
TKColor ColorOfItem(std::string_view Item, const TKColor& Default) {
    double parts[4] = {0, 0, 0, 0};
    std::size_t n = 0, start = 0;
    bool plain = !Item.empty();
    for (std::size_t i = 0; plain && i <= Item.size(); ++i) {
        if (i < Item.size() && Item[i] != ',') {
            const char c = Item[i];
            plain = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
            continue;
        }
        plain = i > start && n < 4 && TryStrToFloat(Item.substr(start, i - start), parts[n]);
        ++n;
        start = i + 1;
    }
    if (!plain || n < 3) return TKColorPin::ColorOfText(std::string(Item), Default);
    return TKColor{parts[0], parts[1], parts[2], n == 4 ? parts[3] : Default.A};
}

struct TKTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view Text) const { return std::hash<std::string_view>()(Text); }
};

}  // namespace

bool BuildKindOf(const TKPin* Pin, TKBuiltSlices::TKKind& Kind) {
    if (!Pin) return false;
    // Every value pin reads its text alike; of the other kinds only the
    // classes themselves are known (a class derived from one may read its
    // texts its own way).
    const std::type_info& type = typeid(*Pin);
    if (type == typeid(TKStringPin))
        Kind = TKBuiltSlices::bkStrings;
    else if (dynamic_cast<const TKBasicValuePin*>(Pin))
        Kind = TKBuiltSlices::bkValues;
    else if (type == typeid(TKColorPin))
        Kind = TKBuiltSlices::bkColors;
    else if (type == typeid(TKEnumPin))
        Kind = TKBuiltSlices::bkOrdinals;
    else if (dynamic_cast<const TKBasicNodePin*>(Pin))
        Kind = TKBuiltSlices::bkCount;
    else
        return false;
    return true;
}

bool PlanBuild(TKPin* Pin, TKBuildPlan& Plan) {
    Plan = TKBuildPlan();
    if (!BuildKindOf(Pin, Plan.Kind)) return false;
    if (Plan.Kind == TKBuiltSlices::bkValues) {
        Plan.DefaultValue = static_cast<TKBasicValuePin*>(Pin)->EmptySliceValue();
    } else if (Plan.Kind == TKBuiltSlices::bkColors) {
        Plan.DefaultColor = static_cast<TKColorPin*>(Pin)->GetDefaultColor();
    } else if (Plan.Kind == TKBuiltSlices::bkOrdinals) {
        if (const TKEnumSubType* e = static_cast<TKEnumPin*>(Pin)->GetEnumSubType()) {
            Plan.CaseSensitive = e->Entries.GetCaseSensitive();
            Plan.Entries.reserve(static_cast<std::size_t>(e->Count()));
            for (std::int32_t i = 0; i < e->Count(); ++i) Plan.Entries.push_back(e->Entries.Get(i));
        }
    }
    return true;
}

void BuildSlices(std::string_view Text, const TKBuildPlan& Plan, TKBuiltSlices& Built, std::size_t Items,
                 TKMemoryGrant* Room) {
    Built.Kind = Plan.Kind;
    if (Items == static_cast<std::size_t>(-1)) Items = CountCommaItems(Text);
    const std::size_t count = std::min(Items, KMostSlices);
    Built.Flags.clear();
    if (Plan.Kind == TKBuiltSlices::bkCount) {
        Built.Slices = count;
        return;
    }
    TKCommaTextReader reader(Text);
    std::string scratch;
    std::string_view item;
    std::size_t read = 0;
    auto next = [&] { return read < count && reader.NextView(item, scratch) && (++read, true); };
    switch (Plan.Kind) {
        case TKBuiltSlices::bkStrings: {
            ReserveCounted(Built.Strings, count, Room);
            TKTextMaker maker(Built.Strings);
            while (next()) maker.Add(item);
            break;
        }
        case TKBuiltSlices::bkValues: {
            auto& values = Built.Values;
            ReserveCounted(values, count, Room);
            while (next()) values.push_back(ValueOfItem(item, Plan.DefaultValue));
            break;
        }
        case TKBuiltSlices::bkColors: {
            auto& colors = Built.Colors;
            ReserveCounted(colors, count, Room);
            // Runs of one text, and texts met lately, are read once.
            struct TKRecent {
                std::string Text;
                TKColor Color;
                bool Set = false;
            };
            std::vector<TKRecent> recent(1024);
            std::string last;
            while (next()) {
                if (!colors.empty() && item == last) {
                    colors.push_back(colors.back());
                    continue;
                }
                TKRecent& r = recent[std::hash<std::string_view>()(item) & (recent.size() - 1)];
                if (!r.Set || r.Text != item) {
                    r.Text.assign(item);
                    r.Color = ColorOfItem(item, Plan.DefaultColor);
                    r.Set = true;
                }
                colors.push_back(r.Color);
                last.assign(item);
            }
            break;
        }
        case TKBuiltSlices::bkOrdinals: {
            // Each distinct text once: its index in Names.
            auto& ordinals = Built.Ordinals;
            ReserveCounted(ordinals, count, Room);
            Built.Names.clear();
            std::unordered_map<std::string, std::int32_t, TKTextHash, std::equal_to<>> distinct;
            std::int32_t index = -1;
            while (next()) {
                if (index < 0 || Built.Names[static_cast<std::size_t>(index)] != item) {
                    auto found = distinct.find(item);
                    if (found == distinct.end()) {
                        found = distinct.emplace(std::string(item), static_cast<std::int32_t>(Built.Names.size())).first;
                        Built.Names.emplace_back(item);
                    }
                    index = found->second;
                }
                ordinals.push_back(index);
            }
            // Each name's entry as the enumeration stood: when every name is
            // one of its entries, the slices take their entries here.
            const auto keyOf = [&Plan](std::string_view Name) {
                return Plan.CaseSensitive ? std::string(Name) : AnsiUpperCase(Name);
            };
            std::unordered_map<std::string, std::int32_t, TKTextHash, std::equal_to<>> entries;
            for (std::size_t i = 0; i < Plan.Entries.size(); ++i)
                entries.try_emplace(keyOf(Plan.Entries[i]), static_cast<std::int32_t>(i));
            auto& entryOf = Built.Entries;
            entryOf.assign(Built.Names.size(), -1);
            Built.Resolved = true;
            for (std::size_t k = 0; k < Built.Names.size() && Built.Resolved; ++k) {
                const auto found = entries.find(keyOf(Built.Names[k]));
                Built.Resolved = found != entries.end();
                if (Built.Resolved) entryOf[k] = found->second;
            }
            if (Built.Resolved)
                for (auto& ordinal : ordinals) ordinal = entryOf[static_cast<std::size_t>(ordinal)];
            else
                entryOf.clear();
            break;
        }
        default: break;
    }
    Built.Flags.assign(Built.Count(), 1);
}

}  // namespace zarn
