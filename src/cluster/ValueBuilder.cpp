#include "cluster/ValueBuilder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "utils/CommaText.h"

namespace zarn {

namespace {

// Whether Now holds Text (the short texts of a long list compared inline).
bool SameText(const std::string& Now, std::string_view Text) {
    const std::size_t n = Text.size();
    if (Now.size() != n) return false;
    if (n == 0) return true;
    if (Now[0] != Text[0]) return false;
    return n == 1 || std::memcmp(Now.data() + 1, Text.data() + 1, n - 1) == 0;
}

}  // namespace

void BuildSlices(std::string_view Text, TKBuiltSlices::TKKind Kind, double Default, TKBuiltSlices& Built,
                 std::size_t Items) {
    Built.Kind = Kind;
    if (Kind == TKBuiltSlices::bkTexts) {
        SplitCommaText(Text, Built.Texts);
        constexpr auto most = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
        if (Built.Texts.size() > most) Built.Texts.resize(most);
        return;
    }
    if (Items == static_cast<std::size_t>(-1)) Items = CountCommaItems(Text);
    const std::size_t count = std::min<std::size_t>(Items, std::numeric_limits<std::int32_t>::max());
    TKCommaTextReader reader(Text);
    std::string scratch;
    std::string_view item;
    if (Kind == TKBuiltSlices::bkStrings) {
        auto& strings = Built.Strings;
        strings.clear();
        strings.reserve(count);
        while (strings.size() < count && reader.NextView(item, scratch)) {
            if (!strings.empty() && SameText(strings.back().Str(), item))
                strings.push_back(strings.back());
            else
                strings.emplace_back(item);
        }
    } else {
        auto& values = Built.Values;
        values.clear();
        values.reserve(count);
        while (values.size() < count && reader.NextView(item, scratch)) {
            // A short run of digits (a bang, an index, a count: the usual
            // item of a long list) is its integer, exactly as the full reader
            // reads it.
            std::uint32_t integer = 0;
            bool digits = !item.empty() && item.size() <= 9;
            for (std::size_t i = 0; digits && i < item.size(); ++i) {
                const auto digit = static_cast<std::uint32_t>(static_cast<unsigned char>(item[i]) - '0');
                digits = digit <= 9;
                integer = integer * 10 + digit;
            }
            values.push_back(digits ? static_cast<double>(integer) : TKBasicValuePin::ValueOfText(item, Default));
        }
    }
    Built.Flags.assign(Built.Count(), 1);
}

}  // namespace zarn
