// Open Sound Control 1.0 on byte strings: the encoded forms (padded strings,
// big-endian int32 and float32, bundles), address-pattern matching, and the
// decoder that finds the newest matching message in a received text (several
// datagrams of one frame may arrive concatenated) or decodes the newest bundle.
//
// Every read of the decoder is bounds-checked: a packet whose counts or
// strings run past its end ends the decode with a warning and never reads
// outside the input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::osc {

// The text's bytes and 1 to 4 zero bytes, up to a multiple of 4.
void AppendPadded(std::string& Out, std::string_view Text);
void AppendInt32(std::string& Out, std::int32_t Value);
// The IEEE single nearest to Value, most significant byte first.
void AppendFloat32(std::string& Out, double Value);
std::int32_t ReadInt32(const char* Bytes);
std::uint32_t ReadUInt32(const char* Bytes);

// The runtime's integer text: optional blanks, sign, decimal digits (or "$"
// or "0x" and hexadecimal digits), in the 32-bit range.
bool TryTextToInt32(std::string_view Text, std::int32_t& Value);
// A number text with "." (the runtime's rule), as a value a float32 can take
// (finite doubles beyond its range become infinities, as the conversion does).
bool TryTextToFloat(std::string_view Text, double& Value);

// The start of a bundle: "#bundle", a zero byte and the time tag 1 ("immediately").
std::string BundleHeader();

enum TKOscMatch : std::uint8_t { omMatch, omNoMatch, omError };
// Matches the received address Pattern against the plain Text: "?" one
// character, "*" any run, "[...]" one character of a set (ranges "a-z",
// negated by a leading "!"; the opening bracket, or the "!", counts as a
// member too), "{a,b}" one of the words, anything else itself. A pattern error
// ("]" or "}" outside a set, an unterminated "[" or "{") answers omError with
// the warning's format in Error ("%s" stands for the message).
TKOscMatch MatchAddressPattern(std::string_view Pattern, std::string_view Text, std::string& Error);

// What one decode found.
struct TKOscDecoded {
    bool Matched = false;        // a message matched: the two lists hold it
    std::vector<std::string> TypeTags;  // one per tag character
    std::vector<std::string> Arguments;
    bool HasTimeTag = false;     // a bundle was decoded
    double TimeTag = 0;          // seconds + fraction / 2^32, both unsigned
    // In the order they arose; each quotes at most an excerpt of the input.
    std::vector<std::string> Warnings;
    // What each warning says is wrong, without the quote: equal kinds are the
    // same fault (a peer sending the same broken packet again and again).
    std::vector<std::string> WarningKinds;
    // Where a message is decoded before it replaces the lists (a message
    // found malformed half-way leaves them as they were).
    std::vector<std::string> ScratchTypeTags, ScratchArguments;
};

// Decodes Input for Address (both non-empty). Out's lists are overwritten
// (their storage is reused).
void DecodePacket(std::string_view Input, std::string_view Address, TKOscDecoded& Out);

}  // namespace zarn::osc
