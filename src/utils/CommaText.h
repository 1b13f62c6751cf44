// Comma text: a list of strings as one line of text.
//
// The spread comma text (quote character "|") is how every pin writes its slices
// into patch files, edit actions and cluster packets; the standard comma text
// (quote character '"') is the one of the platform string list. Both follow the
// same rules with a different quote character:
//
// Writing: no items give ""; exactly one empty item gives two quote characters;
// otherwise the items are joined by ",". An item holding a byte from 0 to 32,
// a "," or the quote character is written between quote characters with every
// inner quote character doubled; every other item (empty ones too) as it is.
//   1 / 2.5 / -3            ->  1,2.5,-3
//   "hello world" / "a|b"   ->  |hello world|,|a||b|
//   "A" / "" / "B"          ->  A,,B
//   "" / ""                 ->  ,
//
// Reading: blanks (bytes 0 to 32) before an item are skipped. A quoted item runs
// to the next quote character that is not doubled; an unquoted one up to the
// first blank or ",". After an item, blanks, then one "," and the blanks after
// it, are skipped. A text whose last byte is "," gets one more, empty, item.
// So "a b" reads as two items, text right after a closing quote starts a new
// item, and every list written reads back as the same list.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

inline constexpr char SpreadQuoteChar = '|';
inline constexpr char StandardQuoteChar = '"';

// True when Item must be written between quote characters.
bool CommaTextItemNeedsQuotes(std::string_view item, char quote = SpreadQuoteChar);

// Builds a comma text item by item, for callers that keep their strings in
// storage of their own (pins). JoinCommaText is this writer over a span.
class TKCommaTextWriter {
public:
    explicit TKCommaTextWriter(char quote = SpreadQuoteChar) : FQuote(quote) { FText.reserve(256); }
    void Add(std::string_view item);
    // The finished text; the writer is empty afterwards.
    std::string Finish();

private:
    char FQuote;
    int FCount = 0;
    bool FOnlyItemEmpty = false;
    std::string FText;
};

std::string JoinCommaText(std::span<const std::string> items, char quote = SpreadQuoteChar);

// Reads a comma text one item at a time, for texts too large to hold as a
// list of strings at once: Next gives the items SplitCommaText would, in
// order. The text must outlive the reader.
class TKCommaTextReader {
public:
    explicit TKCommaTextReader(std::string_view text, char quote = SpreadQuoteChar) : FText(text), FQuote(quote) {}
    // The next item into Item; false (Item untouched) after the last one.
    bool Next(std::string& item);
    // Goes past the next item without making it; false after the last one.
    bool Skip() {
        std::size_t start = 0, length = 0;
        return Plain(start, length) || Advance(nullptr);
    }
    // The next item as a view: into the text when it is unquoted (nothing is
    // copied), into Scratch when it is quoted; valid until the next call.
    bool NextView(std::string_view& item, std::string& scratch) {
        std::size_t start = 0, length = 0;
        if (Plain(start, length)) {
            item = std::string_view(FText.data() + start, length);
            return true;
        }
        return Advance(&scratch, &item);
    }

private:
    // The usual item of a long list, read inline: unquoted and followed by a
    // "," with no blank after it (so neither the text's end nor blanks need
    // the general reader). False, and nothing read, for every other item.
    bool Plain(std::size_t& start, std::size_t& length) {
        const std::size_t n = FText.size();
        const char* text = FText.data();
        const std::size_t i = FPos;
        if (!FStarted || i >= n || EndsItem(text[i]) || text[i] == FQuote) return false;
        std::size_t end = i + 1;
        while (end < n && !EndsItem(text[end])) ++end;
        if (end + 1 >= n || text[end] != ',' || EndsItem(text[end + 1])) return false;
        start = i;
        length = end - i;
        FPos = end + 1;
        return true;
    }
    // A blank (bytes 0 to 32) or ",".
    static bool EndsItem(char c) { return static_cast<unsigned char>(c) <= 32 || c == ','; }
    bool Advance(std::string* item, std::string_view* view = nullptr);
    std::string_view FText;
    char FQuote;
    std::size_t FPos = 0;
    bool FStarted = false;
    bool FDone = false;
};

// How many items Text holds (without making them).
std::size_t CountCommaItems(std::string_view text, char quote = SpreadQuoteChar);

// Clears Items and fills it from Text.
void SplitCommaText(std::string_view text, std::vector<std::string>& items, char quote = SpreadQuoteChar);
inline std::vector<std::string> SplitCommaText(std::string_view text, char quote = SpreadQuoteChar) {
    std::vector<std::string> items;
    SplitCommaText(text, items, quote);
    return items;
}

}  // namespace zarn
