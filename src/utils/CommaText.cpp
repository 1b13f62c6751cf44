#include "utils/CommaText.h"

namespace zarn {

namespace {

// Byte 0 counts as a blank, both when deciding to quote and when skipping: the
// texts used to be scanned as zero-terminated, so an item holding byte 0 was
// written unquoted and cut short (or lost the rest of the list) when read back.
// Now such an item is quoted and its byte 0 survives the round trip.
inline bool IsCommaBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

void AppendItem(std::string& out, std::string_view item, char quote) {
    if (!CommaTextItemNeedsQuotes(item, quote)) {
        out.append(item);
        return;
    }
    out.push_back(quote);
    for (char c : item) {
        if (c == quote) out.push_back(quote);
        out.push_back(c);
    }
    out.push_back(quote);
}

// Reads the quoted item that starts at Text[Pos] (the opening quote) into
// Item (null: only skips it); Pos moves past the closing quote.
void ReadQuoted(std::string_view text, std::size_t& pos, char quote, std::string* item) {
    std::size_t i = pos + 1;
    const std::size_t n = text.size();
    for (;;) {
        if (i >= n) {
            // Kept as it always was: without a closing quote the item is the
            // rest of the text less its last character.
            if (item && !item->empty()) item->pop_back();
            break;
        }
        const char c = text[i];
        if (c == quote) {
            if (i + 1 < n && text[i + 1] == quote) {
                if (item) item->push_back(quote);
                i += 2;
                continue;
            }
            ++i;  // the closing quote
            break;
        }
        if (item) item->push_back(c);
        ++i;
    }
    pos = i;
}

}  // namespace

bool CommaTextItemNeedsQuotes(std::string_view item, char quote) {
    for (char c : item)
        if (IsCommaBlank(c) || c == ',' || c == quote) return true;
    return false;
}

void TKCommaTextWriter::Add(std::string_view item) {
    if (FCount > 0) FText.push_back(',');
    if (FCount == 0) FOnlyItemEmpty = item.empty();
    ++FCount;
    AppendItem(FText, item, FQuote);
}

std::string TKCommaTextWriter::Finish() {
    std::string out;
    if (FCount == 1 && FOnlyItemEmpty)
        out.assign(2, FQuote);
    else
        out.swap(FText);
    FText.clear();
    FCount = 0;
    FOnlyItemEmpty = false;
    return out;
}

std::string JoinCommaText(std::span<const std::string> items, char quote) {
    TKCommaTextWriter writer(quote);
    for (const std::string& item : items) writer.Add(item);
    return writer.Finish();
}

bool TKCommaTextReader::Advance(std::string* item, std::string_view* view) {
    if (FDone) return false;
    const std::size_t n = FText.size();
    std::size_t i = FPos;
    if (!FStarted) {
        FStarted = true;
        while (i < n && IsCommaBlank(FText[i])) ++i;
    }
    if (i >= n) {
        // A text whose last byte is "," has one more, empty, item.
        FDone = true;
        if (n == 0 || FText[n - 1] != ',') return false;
        if (item) item->clear();
        if (view) *view = std::string_view();
        return true;
    }
    if (item) item->clear();
    if (FText[i] == FQuote) {
        ReadQuoted(FText, i, FQuote, item);
        if (view) *view = *item;
    } else {
        const std::size_t start = i;
        while (i < n && !IsCommaBlank(FText[i]) && FText[i] != ',') ++i;
        if (view)
            *view = FText.substr(start, i - start);
        else if (item)
            item->assign(FText.substr(start, i - start));
    }
    while (i < n && IsCommaBlank(FText[i])) ++i;
    if (i < n && FText[i] == ',') {
        ++i;
        while (i < n && IsCommaBlank(FText[i])) ++i;
    }
    FPos = i;
    return true;
}

bool TKCommaTextReader::Next(std::string& item) { return Advance(&item); }

std::size_t CountCommaItems(std::string_view text, char quote) {
    TKCommaTextReader reader(text, quote);
    std::size_t count = 0;
    while (reader.Skip()) ++count;
    return count;
}

void SplitCommaText(std::string_view text, std::vector<std::string>& items, char quote) {
    items.clear();
    TKCommaTextReader reader(text, quote);
    std::string item;
    while (reader.Next(item)) items.push_back(std::move(item));
}

}  // namespace zarn
