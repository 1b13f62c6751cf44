#include "utils/StringUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "utils/Errors.h"
#include "utils/Format.h"
#include "utils/MathUtils.h"

namespace zarn {

namespace {

std::size_t Len(int n) { return n <= 0 ? 0 : static_cast<std::size_t>(n); }

bool CharEqualIgnoreCase(char a, char b) { return AnsiUpperChar(a) == AnsiUpperChar(b); }

// Position (0-based) of the first occurrence of Sub in S at From or later,
// ignoring case; npos when none.
std::size_t FindIgnoreCase(std::string_view s, std::string_view sub, std::size_t from) {
    if (sub.empty() || sub.size() > s.size()) return std::string_view::npos;
    for (std::size_t i = from; i + sub.size() <= s.size(); ++i) {
        std::size_t k = 0;
        while (k < sub.size() && CharEqualIgnoreCase(s[i + k], sub[k])) ++k;
        if (k == sub.size()) return i;
    }
    return std::string_view::npos;
}

std::size_t FindLast(std::string_view s, std::string_view sub, bool ignoreCase) {
    if (sub.empty() || sub.size() > s.size()) return std::string_view::npos;
    for (std::size_t i = s.size() - sub.size() + 1; i-- > 0;) {
        std::size_t k = 0;
        while (k < sub.size() && (ignoreCase ? CharEqualIgnoreCase(s[i + k], sub[k]) : s[i + k] == sub[k]))
            ++k;
        if (k == sub.size()) return i;
    }
    return std::string_view::npos;
}

std::size_t Find(std::string_view s, std::string_view sub, std::size_t from, bool ignoreCase) {
    if (sub.empty()) return std::string_view::npos;
    return ignoreCase ? FindIgnoreCase(s, sub, from) : s.find(sub, from);
}

// Every occurrence removed, left to right, not overlapping.
std::string RemoveAll(std::string_view s, std::string_view pattern, bool ignoreCase) {
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = Find(s, pattern, from, ignoreCase);
        if (at == std::string_view::npos) break;
        out.append(s.substr(from, at - from));
        from = at + pattern.size();
    }
    out.append(s.substr(from));
    return out;
}

}  // namespace

// --- Windows-1252 case mapping -------------------------------------------------

char AnsiUpperChar(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char>(c - 0x20);
    switch (c) {
        case 0x9A:
            return static_cast<char>(0x8A);  // s caron
        case 0x9C:
            return static_cast<char>(0x8C);  // oe
        case 0x9E:
            return static_cast<char>(0x8E);  // z caron
        case 0xFF:
            return static_cast<char>(0x9F);  // y diaeresis
        default:
            return ch;
    }
}

char AnsiLowerChar(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char>(c + 0x20);
    switch (c) {
        case 0x8A:
            return static_cast<char>(0x9A);
        case 0x8C:
            return static_cast<char>(0x9C);
        case 0x8E:
            return static_cast<char>(0x9E);
        case 0x9F:
            return static_cast<char>(0xFF);
        default:
            return ch;
    }
}

std::string AnsiUpperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AnsiUpperChar(c);
    return out;
}

std::string AnsiLowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AnsiLowerChar(c);
    return out;
}

int AnsiCompareText(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(AnsiUpperChar(a[i]));
        const auto y = static_cast<unsigned char>(AnsiUpperChar(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int AnsiCompareStr(std::string_view a, std::string_view b) {
    const int r = AnsiCompareText(a, b);
    if (r != 0) return r;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return AnsiLowerChar(a[i]) == a[i] ? -1 : 1;
    return 0;
}

bool AnsiSameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

// --- Splitting, copying, padding ----------------------------------------------

std::vector<std::string> SplitString(std::string_view separator, std::string_view text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    if (separator.empty()) {
        items.emplace_back(text);
        return items;
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        if (at == std::string_view::npos) break;
        items.emplace_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    items.emplace_back(text.substr(from));
    return items;
}

std::string CopyLeft(std::string_view s, int n) {
    if (n < 0) n += static_cast<int>(s.size());
    return std::string(s.substr(0, Len(n)));
}

std::string CopyRight(std::string_view s, int n) {
    if (n < 0) n += static_cast<int>(s.size());
    const std::size_t count = std::min(Len(n), s.size());
    return std::string(s.substr(s.size() - count));
}

std::string PadLeft(std::string_view s, int width, char ch) {
    std::string out;
    if (Len(width) > s.size()) out.assign(Len(width) - s.size(), ch);
    out.append(s);
    return out;
}

std::string PadRight(std::string_view s, int width, char ch) {
    std::string out(s);
    if (Len(width) > s.size()) out.append(Len(width) - s.size(), ch);
    return out;
}

std::string PadSpaces(std::string_view s, int width, int spacesPerChar, bool padAfter) {
    const std::int64_t count =
        static_cast<std::int64_t>(spacesPerChar) * (width - static_cast<std::int64_t>(s.size()));
    const std::string blanks(count > 0 ? static_cast<std::size_t>(count) : 0, ' ');
    return padAfter ? std::string(s) + blanks : blanks + std::string(s);
}

std::string BufferToString(const void* buffer, int count) {
    if (count <= 0 || buffer == nullptr) return std::string();
    return std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
}

std::string CopyBefore(std::string_view s, std::string_view separator) {
    const std::size_t at = separator.empty() ? std::string_view::npos : s.find(separator);
    return std::string(at == std::string_view::npos ? s : s.substr(0, at));
}

std::string CopyAfter(std::string_view s, std::string_view separator) {
    const std::size_t at = separator.empty() ? std::string_view::npos : s.find(separator);
    if (at != std::string_view::npos) return std::string(s.substr(at + separator.size()));
    // Kept as it always was (callers and stored texts may depend on it): without
    // the separator the answer starts at the 1-based position Length(Separator),
    // so a one-character separator gives all of S and a longer one drops
    // Length(Separator) - 1 leading characters.
    const std::size_t from = separator.empty() ? 0 : separator.size() - 1;
    return from >= s.size() ? std::string() : std::string(s.substr(from));
}

std::string AlignLeft(std::string_view s, int width, char ch) {
    return static_cast<int>(s.size()) < width ? PadRight(s, width, ch) : CopyLeft(s, width);
}

std::string AlignRight(std::string_view s, int width, char ch) {
    return static_cast<int>(s.size()) < width ? PadLeft(s, width, ch) : CopyRight(s, width);
}

std::string AlignCenter(std::string_view s, int width, char ch) {
    const int length = static_cast<int>(s.size());
    if (length < width) {
        const std::size_t side = Len((width - length) / 2);
        std::string out(side, ch);
        out.append(s);
        out.append(side, ch);
        if (static_cast<int>(out.size()) < width) out.push_back(ch);
        return out;
    }
    if (width <= 0) return std::string();
    const std::size_t from = static_cast<std::size_t>((length - width + 1) / 2);
    return std::string(s.substr(from, Len(width)));
}

// --- Replacing and removing ---------------------------------------------------

void ReplaceChar(std::string& s, char oldCh, char newCh) { std::replace(s.begin(), s.end(), oldCh, newCh); }

void ReplaceSubstring(std::string& s, std::string_view oldText, std::string_view newText) {
    if (oldText.empty()) return;
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = s.find(oldText, from);
        if (at == std::string::npos) break;
        out.append(s, from, at - from);
        out.append(newText);
        from = at + oldText.size();
    }
    if (from == 0) return;
    out.append(s, from);
    s = std::move(out);
}

void ReplaceAll(std::string& s, std::string_view oldText, std::string_view newText) {
    ReplaceSubstring(s, oldText, newText);
}

std::string RemoveTextIgnoreCase(std::string_view pattern, std::string_view s) {
    return RemoveAll(s, pattern, true);
}

std::string RemoveOccurrence(std::string_view s, std::string_view pattern, TKOccurenceMode mode,
                             bool ignoreCase) {
    if (mode == cmocAll) return RemoveAll(s, pattern, ignoreCase);
    const std::size_t at =
        mode == cmocLast ? FindLast(s, pattern, ignoreCase) : Find(s, pattern, 0, ignoreCase);
    if (at == std::string_view::npos) return std::string(s);
    std::string out(s.substr(0, at));
    out.append(s.substr(at + pattern.size()));
    return out;
}

std::string RemoveChars(std::string_view s, const TKCharSet& set) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (!set.Contains(c)) out.push_back(c);
    return out;
}

// --- Blanks and trimming ------------------------------------------------------

// The trimming functions below keep two answers as they have always been (stored
// texts and callers rely on them): a text made only of blanks comes back
// unchanged from the blank trimmers, and TrimRightChars gives back a text made
// only of set characters unchanged (while TrimLeftChars empties it).

std::string TrimLeftBlanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && IsBlankChar(s[i])) ++i;
    if (i == s.size()) return std::string(s);  // all blanks: unchanged, on purpose
    return std::string(s.substr(i));
}

std::string TrimRightBlanks(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && IsBlankChar(s[n - 1])) --n;
    if (n == 0) return std::string(s);  // all blanks: unchanged, on purpose
    return std::string(s.substr(0, n));
}

std::string TrimBlanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && IsBlankChar(s[i])) ++i;
    if (i == s.size()) return std::string(s);  // all blanks: unchanged, on purpose
    std::size_t n = s.size();
    while (n > i && IsBlankChar(s[n - 1])) --n;
    return std::string(s.substr(i, n - i));
}

std::string TrimLeftChars(std::string_view s, const TKCharSet& set) {
    std::size_t i = 0;
    while (i < s.size() && set.Contains(s[i])) ++i;
    return std::string(s.substr(i));
}

std::string TrimRightChars(std::string_view s, const TKCharSet& set) {
    std::size_t n = s.size();
    while (n > 0 && set.Contains(s[n - 1])) --n;
    if (n == 0) return std::string(s);  // only set characters: unchanged, on purpose
    return std::string(s.substr(0, n));
}

void TrimToNumberInto(std::string& Out, std::string_view s) {
    const auto numberChar = [](char c) {
        return (c >= '0' && c <= '9') || c == '+' || c == ',' || c == '-' || c == '.';
    };
    std::size_t i = 0;
    while (i < s.size() && !numberChar(s[i])) ++i;
    std::size_t n = s.size();
    while (n > i && !numberChar(s[n - 1])) --n;
    Out.assign(s.substr(i, n - i));
    ReplaceChar(Out, ',', '.');
}

std::string TrimToNumber(std::string_view s) {
    std::string out;
    TrimToNumberInto(out, s);
    return out;
}

namespace {

// Every code up to Last and 127 as "#" and the decimal code.
std::string EscapeCodesUpTo(std::string_view s, unsigned char Last) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= Last || c == 127) {
            out.push_back('#');
            out += std::to_string(c);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace

std::string EscapeControlChars(std::string_view s) { return EscapeCodesUpTo(s, 32); }

std::string EscapeLineBreaks(std::string_view s) { return EscapeCodesUpTo(s, 31); }

std::string LogExcerpt(std::string_view s, std::size_t MaxBytes) {
    if (s.size() <= MaxBytes) return EscapeLineBreaks(s);
    return EscapeLineBreaks(s.substr(0, MaxBytes)) + "... (" + std::to_string(s.size()) + " bytes)";
}

// --- Numbers and times as text ------------------------------------------------

bool IsDecimalNumber(std::string_view s) {
    int points = 0;
    for (char c : s) {
        if (c == '.') {
            if (++points > 1) return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

namespace {
// The largest double, 1.7976931348623157e308, rounded up at the 15th
// significant digit.
constexpr long double KLargestDoubleAt15Digits = 1.79769313486232e308L;
}  // namespace

bool TryStrToFloat(std::string_view s, double& value) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n && s[i] == ' ') ++i;
    // The number is read in place, from its sign ("-" only: from_chars takes
    // no "+") to its last digit.
    std::size_t start = i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
        if (!negative) start = i;
    }
    // The digits as one integer and how many of them follow the point, while
    // there are at most 15 of them (below 2^53: exact as a double).
    int digits = 0;
    int fraction = 0;
    std::uint64_t mantissa = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[i] - '0');
        ++i;
        ++digits;
    }
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[i] - '0');
            ++i;
            ++digits;
            ++fraction;
        }
    }
    if (digits == 0) return false;
    // A plain number of few digits (what patches and peers mostly hold) is
    // the integer over a power of ten, both exact, so the one division rounds
    // it as the full reader would: done here, at a fraction of its cost.
    if (digits <= 15 && (i == n || s[i] == ' ')) {
        std::size_t rest = i;
        while (rest < n && s[rest] == ' ') ++rest;
        if (rest != n) return false;
        static constexpr double KPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const double magnitude = static_cast<double>(mantissa) / KPowersOfTen[fraction];
        value = negative ? -magnitude : magnitude;
        return true;
    }
    bool negativeExponent = false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            negativeExponent = s[i] == '-';
            ++i;
        }
        int expDigits = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0) return false;
    }
    const std::size_t end = i;
    while (i < n && s[i] == ' ') ++i;
    if (i != n) return false;

    const char* first = s.data() + start;
    const char* last = s.data() + end;
    double v = 0;
    const auto res = std::from_chars(first, last, v);
    if (res.ec == std::errc()) {
        value = v;
        return true;
    }
    if (res.ec != std::errc::result_out_of_range) return false;
    // Too small for a double reads as (signed) zero or a denormal, too large
    // fails, but for the largest double as 15 significant digits write it
    // ("1.79769313486232E308", a little above it): that text reads back as the
    // largest double, so a saved DBL_MAX is DBL_MAX again (it read as 0).
    long double wide = 0;
    const auto wideRes = std::from_chars(first, last, wide);
    if (wideRes.ec == std::errc()) {
        if (std::fabs(wide) >= 1) {
            if (std::fabs(wide) > KLargestDoubleAt15Digits) return false;
            value = wide < 0 ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
            return true;
        }
        value = static_cast<double>(wide);
        return true;
    }
    if (!negativeExponent) return false;
    value = negative ? -0.0 : 0.0;
    return true;
}

double StrToFloat(std::string_view s) {
    double v = 0;
    if (!TryStrToFloat(s, v)) throw EKConvertError(Format("'%s' is not a valid floating point value", s));
    return v;
}

double StrToFloatDefault(std::string_view s, double defaultValue) {
    double v = 0;
    return TryStrToFloat(s, v) ? v : defaultValue;
}

std::string TimestampText() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return Format("%4.4d.%2.2d.%2.2d-%2.2d.%2.2d.%2.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
}

std::string FormatDuration(double seconds) {
    const std::string clock = Format("%2.2d:%2.2d:%2.2d", FloorToInt(seconds / 3600) % 24,
                                     FloorToInt(seconds / 60) % 60, FloorToInt(seconds) % 60);
    const int days = FloorToInt(seconds / 86400);
    if (days == 1) return Format("%d day %s", 1, clock);
    if (days >= 2) return Format("%d days %s", days, clock);
    return clock;
}

// --- Case and comparison ------------------------------------------------------

std::string UpperCaseExpandSharpS(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (static_cast<unsigned char>(c) == 223)
            out += "SS";
        else
            out.push_back(AnsiUpperChar(c));
    }
    return out;
}

int CountOccurrences(std::string_view s, std::string_view sub) {
    if (sub.empty()) return 0;
    int count = 0;
    for (std::size_t at = s.find(sub); at != std::string_view::npos; at = s.find(sub, at + sub.size()))
        ++count;
    return count;
}

bool SameStringCase(std::string_view a, std::string_view b, bool caseSensitive) {
    return caseSensitive ? a == b : AnsiSameText(a, b);
}

int FindStringFrom(int offset, std::string_view s, std::string_view sub, bool caseSensitive) {
    if (sub.empty()) return 0;
    const std::size_t from = Len(offset);
    if (from >= s.size()) return 0;
    if (caseSensitive) {
        const std::size_t at = s.find(sub, from);
        return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
    }
    for (std::size_t i = from; i + sub.size() <= s.size(); ++i) {
        std::size_t k = 0;
        while (k < sub.size() && (sub[k] == '*' || sub[k] == '?' || CharEqualIgnoreCase(s[i + k], sub[k])))
            ++k;
        if (k == sub.size()) return static_cast<int>(i) + 1;
    }
    return 0;
}

std::string SelectString(std::span<const std::string> strings, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= strings.size())
        return "function selectstring failed.";
    return strings[static_cast<std::size_t>(index)];
}

std::string SelectString(std::initializer_list<std::string_view> strings, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= strings.size())
        return "function selectstring failed.";
    return std::string(strings.begin()[index]);
}

std::string SelectStringByBool(std::initializer_list<std::string_view> strings, bool b) {
    return SelectString(strings, b ? 1 : 0);
}

// --- UTF-8 --------------------------------------------------------------------

std::u16string UTF8ToWide(std::string_view s) {
    constexpr char16_t Replacement = 0xFFFD;
    static constexpr std::uint32_t MinOfLength[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (n >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        if (lead < 0xC0 || lead >= 0xFE) {  // continuation byte as lead, or more than 6 bytes
            out.push_back(Replacement);
            ++i;
            continue;
        }
        const int length = lead >= 0xFC ? 6 : lead >= 0xF8 ? 5 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        std::uint32_t cp = lead & (0x7Fu >> length);
        bool valid = true;
        std::size_t j = i + 1;
        for (int k = 1; k < length; ++k) {
            if (j >= n) {
                valid = false;
                break;
            }
            const auto c = static_cast<unsigned char>(s[j++]);  // consumed even when it is the offending byte
            if (c < 0x80 || c > 0xBF) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3Fu);
        }
        i = j;
        if (!valid || cp < MinOfLength[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
            cp == 0xFFFF || cp > 0x10FFFF) {
            out.push_back(Replacement);
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string WideToUTF8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = (!s.empty() && s[0] == 0xFEFF) ? 1 : 0;
    for (; i < s.size(); ++i) {
        std::uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            const bool paired = cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF;
            if (!paired)
                throw EKError(Format("WideToUTF8: unpaired surrogate at position %d", static_cast<int>(i)));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace zarn
