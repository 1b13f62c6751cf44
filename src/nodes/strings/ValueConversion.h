// Numbers to text and text to numbers: SpellValue (words, Roman numerals,
// characters, hexadecimal, column letters), FormatValue (fixed decimals,
// separators, padding), AsString (Value) (a value as its sub-type shows it),
// AsValue (a number read out of a text) and Ord (binary and hexadecimal
// numbers read out of a byte string).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "nodes/strings/StringSpreadUtils.h"

namespace zarn {

enum TKNumberToStringMode : std::uint8_t {
    ntsmEnglish, ntsmGerman, ntsmRoman, ntsmLowercaseRoman, ntsmAscii, ntsmUnicodeUTF8, ntsmHex, ntsmVisiCalc
};
enum TKCommaSeparator : std::uint8_t { csDot, csComma };
enum TKThousandsSeparator : std::uint8_t { tsNone, tsDot, tsComma, tsSpace };
enum TKBinaryNumberFormat : std::uint8_t {
    bnfUnsigned8Bit, bnfSigned8Bit, bnfUnsigned16Bit, bnfSigned16Bit, bnfUnsigned32Bit, bnfSigned32Bit,
    bnfSigned64Bit, bnfIEEESingle, bnfIEEEDouble, bnfIEEEExtended, bnfHex4Bit, bnfHexUnsigned8Bit,
    bnfHexSigned8Bit, bnfHexUnsigned16Bit, bnfHexSigned16Bit, bnfHexUnsigned32Bit, bnfHexSigned32Bit
};

// Registered locked by the string nodes' unit.
extern TKEnumSubType* GEnumNumberToStringMode;   // "Spell Value Mode"
extern TKEnumSubType* GEnumCommaSeparator;       // "Comma Symbol"
extern TKEnumSubType* GEnumThousandsSeparator;   // "Thousands Separator Symbol"
extern TKEnumSubType* GEnumBinaryNumberFormat;   // "Binary Number Format"
void InitConversionEnums();
void FinalizeConversionEnums();

// The text of N in the mode (the UnicodeUTF8 mode raises EKError for a surrogate code point).
std::string SpellValue(std::int32_t N, TKNumberToStringMode Mode);
// Value with Decimals decimals, the symbols and padded to the width (see FormatValue (String)); "E" on failure.
std::string FormatValueText(double Value, std::int32_t Before, std::int32_t Decimals, TKThousandsSeparator Thousands,
                            TKCommaSeparator Comma, bool LeadingZeroes);
// The same text written into Out (its storage is reused).
void FormatValueInto(std::string& Out, double Value, std::int32_t Before, std::int32_t Decimals,
                     TKThousandsSeparator Thousands, TKCommaSeparator Comma, bool LeadingZeroes);
// FormatValue's parameters prepared once for many values, and the usual
// values (up to 9 decimals, below 10^19, widths up to KShortText) written
// straight into a caller's buffer in one pass from the right.
class TKFixedFormat {
public:
    static constexpr std::size_t KShortText = 64;
    TKFixedFormat(std::int32_t Before, std::int32_t Decimals, TKThousandsSeparator Thousands,
                  TKCommaSeparator Comma, bool LeadingZeroes);
    // Value's text in the KShortText bytes before End, as FormatValueInto
    // writes it; empty for the values and widths FormatValueInto must write.
    std::string_view WriteShort(double Value, char* End) const;

private:
    double FLimit = 0;  // magnitudes from here on (and NaN) take the general routine
    std::uint64_t FPower = 1;
    std::int32_t FDecimals = 0;
    std::int32_t FWidth = 0;
    char FSeparator = 0;  // 0: none
    char FComma = '.';
    bool FLeadingZeroes = false;
};
// The number in Text at byte Offset in the format; 0 when the text is too short or empty.
double ReadBinaryNumber(const std::string& Text, std::int32_t Offset, TKBinaryNumberFormat Format);

class TKSpellValueNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SpellValue"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSpellValueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKEnumPin* ModePin;
    TKStringPin* OutputPin;
};

class TKFormatValueNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FormatValue"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFormatValueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* BeforePin;
    TKValuePin* AfterPin;
    TKEnumPin* ThousandsPin;
    TKEnumPin* CommaPin;
    TKValuePin* LeadingZeroesPin;
    TKStringPin* OutputPin;

private:
    std::string FText;  // the slice being formatted
};

class TKValueToStringNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AsString"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKValueToStringNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKEnumPin* SubTypePin;
    TKStringPin* OutputPin;
};

class TKStringToValueNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AsValue"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringToValueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKValuePin* DefaultPin;
    TKValuePin* OutputPin;

private:
    std::string FNumber;  // a slice's text trimmed to its number, reused slice after slice
};

class TKBinaryStringToValueNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Ord"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKBinaryStringToValueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKEnumPin* FormatPin;
    TKValuePin* OffsetPin;
    TKValuePin* OutputPin;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKNumberToStringMode, "ntsmEnglish", "ntsmGerman", "ntsmRoman", "ntsmLowercaseRoman", "ntsmAscii",
              "ntsmUnicodeUTF8", "ntsmHex", "ntsmVisiCalc");
ZK_ENUM_NAMES(zarn::TKCommaSeparator, "csDot", "csComma");
ZK_ENUM_NAMES(zarn::TKThousandsSeparator, "tsNone", "tsDot", "tsComma", "tsSpace");
ZK_ENUM_NAMES(zarn::TKBinaryNumberFormat, "bnfUnsigned8Bit", "bnfSigned8Bit", "bnfUnsigned16Bit", "bnfSigned16Bit",
              "bnfUnsigned32Bit", "bnfSigned32Bit", "bnfSigned64Bit", "bnfIEEESingle", "bnfIEEEDouble",
              "bnfIEEEExtended", "bnfHex4Bit", "bnfHexUnsigned8Bit", "bnfHexSigned8Bit", "bnfHexUnsigned16Bit",
              "bnfHexSigned16Bit", "bnfHexUnsigned32Bit", "bnfHexSigned32Bit");
