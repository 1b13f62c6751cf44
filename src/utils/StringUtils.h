// The program's text functions.
//
// Strings are byte strings in the ANSI code page, which is Windows-1252 wherever
// case is mapped or text is converted; a character is one byte. Positions that
// these functions take or answer are 1-based, as stored texts and callers count
// them.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/AnsiText.h"  // the code page and its conversions
#include "utils/Errors.h"

namespace zarn {

// Raised by StrToFloat for a text that is not a number.
class EKConvertError : public EKError {
public:
    explicit EKConvertError(const std::string& message) : EKError(message) {}
};

enum TKOccurenceMode { cmocFirst, cmocLast, cmocAll };

// A set of byte characters (the argument of TrimLeftChars, TrimRightChars, RemoveChars).
class TKCharSet {
public:
    TKCharSet() = default;
    explicit TKCharSet(std::string_view members) {
        for (char c : members) FBits.set(static_cast<unsigned char>(c));
    }
    bool Contains(char c) const { return FBits.test(static_cast<unsigned char>(c)); }
    void Include(char c) { FBits.set(static_cast<unsigned char>(c)); }

private:
    std::bitset<256> FBits;
};

// --- Windows-1252 case mapping -------------------------------------------------

char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
// Comparison ignoring case; < 0, 0 or > 0.
int AnsiCompareText(std::string_view a, std::string_view b);
// Case-sensitive comparison in the order of the system's sorted lists: letters
// compare ignoring case first, and of two texts that differ only in case the
// lower-case one comes first.
int AnsiCompareStr(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);

// --- Splitting, copying, padding ----------------------------------------------

// Text cut at every occurrence of Separator; an empty Text gives no items, an
// empty Separator gives Text as the only item; empty items are kept.
std::vector<std::string> SplitString(std::string_view separator, std::string_view text);
// The first N characters; a negative N means Length(S) + N.
std::string CopyLeft(std::string_view s, int n);
// The last N characters (all of S when N >= Length); a negative N means Length(S) + N.
std::string CopyRight(std::string_view s, int n);
std::string PadLeft(std::string_view s, int width, char ch);
std::string PadRight(std::string_view s, int width, char ch);
// SpacesPerChar x (Width - Length(S)) blanks (none when not positive), after S
// when PadAfter, else before it.
std::string PadSpaces(std::string_view s, int width, int spacesPerChar, bool padAfter);
// A string of Count bytes copied from Buffer (none when Count <= 0).
std::string BufferToString(const void* buffer, int count);
// The text before the first occurrence of Separator, all of S when it does not occur.
std::string CopyBefore(std::string_view s, std::string_view separator);
// The text after the first occurrence of Separator; see the source for the
// answer when Separator does not occur.
std::string CopyAfter(std::string_view s, std::string_view separator);

// Shorter S: PadRight / PadLeft to Width; otherwise CopyLeft / CopyRight with Width.
std::string AlignLeft(std::string_view s, int width, char ch);
std::string AlignRight(std::string_view s, int width, char ch);
// Shorter S: centred between Ch (the odd one goes to the right); otherwise the
// middle Width characters.
std::string AlignCenter(std::string_view s, int width, char ch);

// --- Replacing and removing ---------------------------------------------------

void ReplaceChar(std::string& s, char oldCh, char newCh);
// Every occurrence of OldText, left to right, case-sensitive; replaced text is
// not scanned again. An empty OldText changes nothing.
void ReplaceSubstring(std::string& s, std::string_view oldText, std::string_view newText);
void ReplaceAll(std::string& s, std::string_view oldText, std::string_view newText);
std::string RemoveTextIgnoreCase(std::string_view pattern, std::string_view s);
std::string RemoveOccurrence(std::string_view s, std::string_view pattern, TKOccurenceMode mode,
                             bool ignoreCase);
std::string RemoveChars(std::string_view s, const TKCharSet& set);

// --- Blanks and trimming ------------------------------------------------------

// Code 32 or less, or 127.
inline bool IsBlankChar(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c <= 32 || c == 127;
}
// A string made only of blanks comes back unchanged from all three.
std::string TrimLeftBlanks(std::string_view s);
std::string TrimRightBlanks(std::string_view s);
std::string TrimBlanks(std::string_view s);
// A string made only of Set characters gives the empty string.
std::string TrimLeftChars(std::string_view s, const TKCharSet& set);
// A string made only of Set characters comes back unchanged.
std::string TrimRightChars(std::string_view s, const TKCharSet& set);
// Strips leading and trailing characters other than "+,-." and digits, then
// turns every "," into ".".
std::string TrimToNumber(std::string_view s);
// The same into Out, whose buffer is reused (for per-slice work).
void TrimToNumberInto(std::string& Out, std::string_view s);
// Codes 0..32 and 127 become "#" and the decimal code.
std::string EscapeControlChars(std::string_view s);
// The same for codes 0..31 and 127 only, blanks stay: outside text (file
// names, arguments) put into a log line can then never start a line of its own.
std::string EscapeLineBreaks(std::string_view s);
// What a log line quotes of outside text (a peer's packet or line, a device's
// reply, a received name): the first MaxBytes bytes with line breaks escaped
// as EscapeLineBreaks does, and for a longer text "..." and its whole length
// ("/abc... (61234 bytes)"). However much a peer sends, a log line carries
// only this much of it.
inline constexpr std::size_t KLogExcerptBytes = 64;
std::string LogExcerpt(std::string_view s, std::size_t MaxBytes = KLogExcerptBytes);

// --- Numbers and times as text ------------------------------------------------

// Only digits and at most one "."; no sign. "" and "." count as numbers.
bool IsDecimalNumber(std::string_view s);
// The runtime's text-to-number conversion: optional blanks, sign, digits with
// "." as decimal separator, optional exponent, optional blanks; at least one
// digit before the exponent. No locale is consulted.
bool TryStrToFloat(std::string_view s, double& value);
// The same; raises EKConvertError "'<S>' is not a valid floating point value".
double StrToFloat(std::string_view s);
double StrToFloatDefault(std::string_view s, double defaultValue);
// "yyyy.mm.dd-hh.nn.ss" of the local time now.
std::string TimestampText();
// "hh:mm:ss", with "1 day " or "N days " in front from one day on.
std::string FormatDuration(double seconds);

// Pins pass each slice's text through these on the way out and in; they leave
// the text as it is.
inline const std::string& EncodeValueText(const std::string& s) { return s; }
inline const std::string& DecodeValueText(const std::string& s) { return s; }

// --- Case and comparison ------------------------------------------------------

// Upper case in Windows-1252, with the sharp s (223) becoming "SS".
std::string UpperCaseExpandSharpS(std::string_view s);
// Non-overlapping occurrences, left to right, case-sensitive; 0 for an empty Sub.
int CountOccurrences(std::string_view s, std::string_view sub);
inline void AssignString(std::string& dest, const std::string& source) { dest = source; }
inline bool SameString(std::string_view a, std::string_view b) { return a == b; }
bool SameStringCase(std::string_view a, std::string_view b, bool caseSensitive);
// 1-based position of the first occurrence of Sub starting at position
// Offset + 1 or later; 0 when none (or Sub is empty). Ignoring case, "*" and
// "?" in Sub each match any one character.
int FindStringFrom(int offset, std::string_view s, std::string_view sub, bool caseSensitive);

// Strings[Index] when Index lies within, else "function selectstring failed.".
std::string SelectString(std::span<const std::string> strings, int index);
std::string SelectString(std::initializer_list<std::string_view> strings, int index);
// Index 0 for false, 1 for true: SelectStringByBool({"disconnect", "connect"}, b).
std::string SelectStringByBool(std::initializer_list<std::string_view> strings, bool b);

// --- UTF-8 --------------------------------------------------------------------

// UTF-8 to UTF-16. A leading byte-order mark is skipped; every invalid byte or
// sequence becomes one U+FFFD (the bytes read up to and including the offending
// byte are consumed).
std::u16string UTF8ToWide(std::string_view s);
// UTF-16 to UTF-8. A leading U+FEFF is skipped; surrogate pairs become one
// four-byte sequence. An unpaired surrogate raises EKError ("WideToUTF8:
// unpaired surrogate at position %d", 0-based): the text cannot be written.
std::string WideToUTF8(std::u16string_view s);

}  // namespace zarn
