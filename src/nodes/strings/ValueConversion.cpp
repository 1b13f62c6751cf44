#include "nodes/strings/ValueConversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "core/pins/SliceIndex.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/ValueSubType.h"
#include "utils/Errors.h"
#include "utils/MathUtils.h"
#include "utils/NumberSpelling.h"
#include "utils/StringUtils.h"

namespace zarn {

TKEnumSubType* GEnumNumberToStringMode = nullptr;
TKEnumSubType* GEnumCommaSeparator = nullptr;
TKEnumSubType* GEnumThousandsSeparator = nullptr;
TKEnumSubType* GEnumBinaryNumberFormat = nullptr;

void InitConversionEnums() {
    if (GEnumNumberToStringMode) return;
    GEnumNumberToStringMode = TKEnumSubType::CreateFromTypeInfo<TKNumberToStringMode>("Spell Value Mode", 0);
    GEnumCommaSeparator = TKEnumSubType::CreateFromTypeInfo<TKCommaSeparator>("Comma Symbol", 0);
    GEnumThousandsSeparator =
        TKEnumSubType::CreateFromTypeInfo<TKThousandsSeparator>("Thousands Separator Symbol", 0);
    GEnumBinaryNumberFormat =
        TKEnumSubType::CreateFromTypeInfo<TKBinaryNumberFormat>("Binary Number Format", 0);
}

void FinalizeConversionEnums() {
    FreeRegisteredEnum(GEnumBinaryNumberFormat);
    FreeRegisteredEnum(GEnumThousandsSeparator);
    FreeRegisteredEnum(GEnumCommaSeparator);
    FreeRegisteredEnum(GEnumNumberToStringMode);
}

namespace {

// The same value to the bit (0 and -0 differ, a NaN equals itself): a slice
// repeating the slice before shares its text instead of making it again: a
// spread of sixteen million slices of one value makes one text.
bool SameBits(double A, double B) {
    return std::bit_cast<std::uint64_t>(A) == std::bit_cast<std::uint64_t>(B);
}

std::string HexText(std::uint32_t N) {
    char buffer[16];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, N, 16);
    return AnsiUpperCase(std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));
}

std::uint64_t ReadLittleEndian(const std::string& Text, std::size_t Offset, std::size_t Size) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < Size; ++k)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(Text[Offset + k])) << (8 * k);
    return v;
}

// An 80-bit x87 extended real: 64-bit mantissa with explicit integer bit,
// 15-bit exponent, sign.
long double DecodeExtended(std::uint64_t Mantissa, std::uint16_t SignExponent) {
    const bool negative = (SignExponent & 0x8000) != 0;
    const int exponent = SignExponent & 0x7FFF;
    long double value;
    if (exponent == 0x7FFF) {
        value = (Mantissa << 1) == 0 ? HUGE_VALL : std::nanl("");
    } else if (exponent == 0) {
        value = std::ldexp(static_cast<long double>(Mantissa), -16382 - 63);
    } else {
        value = std::ldexp(static_cast<long double>(Mantissa), exponent - 16383 - 63);
    }
    return negative ? -value : value;
}

constexpr std::uint64_t KDecimalPowers[] = {1,      10,      100,      1000,      10000,
                                             100000, 1000000, 10000000, 100000000, 1000000000};

// Magnitude * 10^Decimals rounded as std::to_chars rounds the fixed form (the
// exact binary value, ties to even), for a finite Magnitude whose result is
// below 10^19 and Power = 10^Decimals up to 10^9: exact integer arithmetic on
// the value's bits, in 64 bits up to three decimals.
[[gnu::always_inline]] inline std::uint64_t ScaledExact(double Magnitude, std::uint64_t Power) {
    // Magnitude = mantissa / 2^shift exactly, from the bits of the double.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &Magnitude, sizeof bits);
    const auto biased = static_cast<int>(bits >> 52);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int shift = 1074;  // subnormal (and zero)
    if (biased != 0) {
        mantissa |= std::uint64_t{1} << 52;
        shift = 1075 - biased;
    }
    if (Power <= 1000) {
        // The product stays below 2^63: for shift 64 on, below half a unit.
        const std::uint64_t product = mantissa * Power;
        if (shift <= 0) return product << -shift;  // a whole number, below 10^19 as checked
        if (shift >= 64) return 0;
        std::uint64_t quotient = product >> shift;
        const std::uint64_t rest = product & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (quotient & 1))) ++quotient;
        return quotient;
    }
    const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * Power;
    if (shift <= 0) return static_cast<std::uint64_t>(product << -shift);
    // (From 128 on the product, below 2^83, is far below half a unit.)
    if (shift >= 128) return 0;
    const unsigned __int128 one = 1;
    auto quotient = static_cast<std::uint64_t>(product >> shift);
    const unsigned __int128 rest = product & ((one << shift) - 1);
    const unsigned __int128 half = one << (shift - 1);
    if (rest > half || (rest == half && (quotient & 1))) ++quotient;
    return quotient;
}

// The largest magnitude (exclusive) ScaledExact takes with Decimals decimals.
double ScaledLimit(std::int32_t Decimals) { return 1e19 / static_cast<double>(KDecimalPowers[Decimals]); }

// The digits of the fixed form with Decimals decimals as std::to_chars writes
// them for the usual case: |Value| * 10^Decimals rounded, for Decimals 0 to 9
// and results below 10^19; nullopt otherwise (NaN too).
// Widths up to this many characters cost no more than a slice's usual text.
constexpr std::int64_t KWideText = 512;
// FormatValue's text width: the places before the comma, then the comma and
// the decimals when there are any (in 64 bits: both may be the int maximum).
std::int64_t FormatWidth(std::int32_t Before, std::int32_t Decimals) {
    std::int64_t w = std::max(Before, 0);
    if (Decimals > 0) w += std::int64_t{Decimals} + 1;
    return w;
}
// The thousands separator (0: none) and the comma FormatValue writes.
char SeparatorChar(TKThousandsSeparator Thousands) {
    return Thousands == tsNone ? 0 : (Thousands == tsDot ? '.' : (Thousands == tsComma ? ',' : ' '));
}
char CommaChar(TKCommaSeparator Comma) { return Comma == csComma ? ',' : '.'; }

std::optional<std::uint64_t> ScaledDecimals(double Value, std::int32_t Decimals) {
    if (Decimals < 0 || Decimals > 9) return std::nullopt;
    const double magnitude = std::fabs(Value);
    if (!(magnitude < ScaledLimit(Decimals))) return std::nullopt;  // also NaN
    return ScaledExact(magnitude, KDecimalPowers[Decimals]);
}

// "000" to "999" in the last three bytes of a word: three digits by one store.
struct TKDigitTriples {
    std::uint32_t Words[1000];
    constexpr TKDigitTriples() : Words() {
        for (std::uint32_t n = 0; n < 1000; ++n)  // bytes in memory order: unused, hundreds, tens, ones
            Words[n] = (('0' + n / 100) << 8) | (('0' + n / 10 % 10) << 16) | (('0' + n % 10) << 24);
    }
};
constexpr TKDigitTriples KDigitTriples;
static_assert(std::endian::native == std::endian::little, "the digit words are laid out for little-endian stores");

// The last Count digits of N (below 1000) written to end at End; answers their
// start. Four bytes are stored: the bytes before the start are written over
// next (the text is written from the right, with room before it).
char* PutDigits(char* End, std::uint32_t N, std::size_t Count) {
    std::memcpy(End - 4, &KDigitTriples.Words[N], 4);
    return End - Count;
}

// Scaled split into its whole part and its Decimals decimal digits (division
// by a constant per case: a multiplication, not a division).
template <std::int32_t D>
void SplitScaled(std::uint64_t Scaled, std::uint64_t& Whole, std::uint32_t& Fraction) {
    constexpr std::uint64_t power = KDecimalPowers[D];
    Whole = Scaled / power;
    Fraction = static_cast<std::uint32_t>(Scaled % power);
}

// FormatValue's text from the digits of the whole part and of the decimals:
// the whole part grouped by Separator (none: 0), Comma and the decimals when
// HasComma, padded to Width.
void AssembleFixed(std::string& Out, std::string_view Whole, std::string_view Fraction, bool HasComma,
                   bool Negative, std::size_t Width, char Separator, char Comma, bool LeadingZeroes) {
    const std::size_t separators = Separator != 0 && !Whole.empty() ? (Whole.size() - 1) / 3 : 0;
    const std::size_t body = Whole.size() + separators + (HasComma ? 1 + Fraction.size() : 0);
    const std::size_t sign = Negative ? 1 : 0;
    // Spaces pad the signed text; zeroes go between the sign and the digits.
    const std::size_t pad = Width > sign + body ? Width - sign - body : 0;
    Out.resize(sign + pad + body);
    char* o = Out.data();
    if (LeadingZeroes) {
        if (Negative) *o++ = '-';
        o = std::fill_n(o, pad, '0');
    } else {
        o = std::fill_n(o, pad, ' ');
        if (Negative) *o++ = '-';
    }
    if (separators == 0) {
        o = std::copy(Whole.begin(), Whole.end(), o);
    } else {
        // Digits left before the next separator: the first group may be short.
        std::size_t group = Whole.size() % 3 == 0 ? 3 : Whole.size() % 3;
        for (std::size_t i = 0; i < Whole.size(); ++i, --group) {
            if (group == 0) {
                *o++ = Separator;
                group = 3;
            }
            *o++ = Whole[i];
        }
    }
    if (HasComma) {
        *o++ = Comma;
        std::copy(Fraction.begin(), Fraction.end(), o);
    }
}

}  // namespace

std::string SpellValue(std::int32_t N, TKNumberToStringMode Mode) {
    switch (Mode) {
        case ntsmEnglish:
            return SpellEnglish(N);
        case ntsmGerman:
            return SpellGerman(N);
        case ntsmRoman:
            return SpellRoman(N);
        case ntsmLowercaseRoman:
            return AnsiLowerCase(SpellRoman(N));
        case ntsmAscii:
            return std::string(1, static_cast<char>(PositiveMod(N, 256)));
        case ntsmUnicodeUTF8:
            return WideToUTF8(std::u16string(1, static_cast<char16_t>(PositiveMod(N, 65536))));
        case ntsmHex:
            return HexText(static_cast<std::uint32_t>(N));
        case ntsmVisiCalc:
            return SpellColumnLetters(N);
        default:
            return "";
    }
}

TKFixedFormat::TKFixedFormat(std::int32_t Before, std::int32_t Decimals, TKThousandsSeparator Thousands,
                             TKCommaSeparator Comma, bool LeadingZeroes)
    : FSeparator(SeparatorChar(Thousands)), FComma(CommaChar(Comma)), FLeadingZeroes(LeadingZeroes) {
    const std::int32_t d = std::max(Decimals, 0);
    const std::int64_t w = FormatWidth(Before, d);
    // Otherwise FLimit stays 0 and every value takes the general routine.
    if (d > 9 || w > static_cast<std::int64_t>(KShortText)) return;
    FDecimals = d;
    FWidth = static_cast<std::int32_t>(w);
    FPower = KDecimalPowers[d];
    FLimit = ScaledLimit(d);
}

std::string_view TKFixedFormat::WriteShort(double Value, char* End) const {
    const double magnitude = std::fabs(Value);
    if (!(magnitude < FLimit)) return {};  // also NaN and the infinities
    const std::uint64_t scaled = ScaledExact(magnitude, FPower);
    std::uint64_t whole = scaled;
    std::uint32_t fraction = 0;
    switch (FDecimals) {
        case 1: SplitScaled<1>(scaled, whole, fraction); break;
        case 2: SplitScaled<2>(scaled, whole, fraction); break;
        case 3: SplitScaled<3>(scaled, whole, fraction); break;
        case 4: SplitScaled<4>(scaled, whole, fraction); break;
        case 5: SplitScaled<5>(scaled, whole, fraction); break;
        case 6: SplitScaled<6>(scaled, whole, fraction); break;
        case 7: SplitScaled<7>(scaled, whole, fraction); break;
        case 8: SplitScaled<8>(scaled, whole, fraction); break;
        case 9: SplitScaled<9>(scaled, whole, fraction); break;
        default: break;
    }
    // From the right: decimals, comma, whole part in groups of three, then the sign and the padding
    // (spaces pad the signed text; zeroes go between the sign and the digits).
    char* o = End;
    if (FDecimals > 0) {
        std::int32_t left = FDecimals;
        for (; left >= 3; left -= 3) {
            o = PutDigits(o, fraction % 1000, 3);
            fraction /= 1000;
        }
        if (left > 0) o = PutDigits(o, fraction, static_cast<std::size_t>(left));
        *--o = FComma;
    }
    for (; whole > 0xFFFFFFFF; whole /= 1000) {
        o = PutDigits(o, static_cast<std::uint32_t>(whole % 1000), 3);
        if (FSeparator != 0) *--o = FSeparator;
    }
    // (In 32 bits from here on: cheaper divisions.)
    auto small = static_cast<std::uint32_t>(whole);
    for (; small >= 1000; small /= 1000) {
        o = PutDigits(o, small % 1000, 3);
        if (FSeparator != 0) *--o = FSeparator;
    }
    o = PutDigits(o, small, small >= 100 ? 3 : (small >= 10 ? 2 : 1));
    const bool negative = std::signbit(Value);
    const std::int64_t length = (End - o) + (negative ? 1 : 0);
    const std::size_t pad = FWidth > length ? static_cast<std::size_t>(FWidth - length) : 0;
    if (FLeadingZeroes) {
        o -= pad;
        std::fill_n(o, pad, '0');
        if (negative) *--o = '-';
    } else {
        if (negative) *--o = '-';
        o -= pad;
        std::fill_n(o, pad, ' ');
    }
    return {o, static_cast<std::size_t>(End - o)};
}

void FormatValueInto(std::string& Out, double Value, std::int32_t Before, std::int32_t Decimals,
                     TKThousandsSeparator Thousands, TKCommaSeparator Comma, bool LeadingZeroes) {
    {
        char text[TKFixedFormat::KShortText];
        const std::string_view shortText =
            TKFixedFormat(Before, Decimals, Thousands, Comma, LeadingZeroes).WriteShort(Value, text + sizeof text);
        if (!shortText.empty()) {
            Out.assign(shortText);
            return;
        }
    }
    const std::int32_t d = std::max(Decimals, 0);
    // A width this machine cannot hold as a text is "E", like a value that
    // cannot be written.
    const std::int64_t w = FormatWidth(Before, d);
    // 512 characters: values whose fixed form is longer (huge values with
    // many decimals) are "E" too. A width within that needs no memory check.
    char buffer[512];
    if (!std::isfinite(Value) || d > 300 || w > std::numeric_limits<int>::max() ||
        (w > static_cast<std::int64_t>(sizeof buffer) && !StorageFits(w, 1))) {
        Out.assign(1, 'E');
        return;
    }
    const char separator = SeparatorChar(Thousands);
    const char comma = CommaChar(Comma);
    const auto width = static_cast<std::size_t>(w);
    if (const std::optional<std::uint64_t> scaled = ScaledDecimals(Value, d)) {
        const std::uint64_t power = KDecimalPowers[d];
        char* wholeEnd = std::to_chars(buffer, buffer + 20, *scaled / power).ptr;
        std::uint64_t rest = *scaled % power;
        for (std::int32_t i = d - 1; i >= 0; --i) {
            wholeEnd[i] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        AssembleFixed(Out, std::string_view(buffer, static_cast<std::size_t>(wholeEnd - buffer)),
                      std::string_view(wholeEnd, static_cast<std::size_t>(d)), d > 0, std::signbit(Value), width,
                      separator, comma, LeadingZeroes);
        return;
    }
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, Value, std::chars_format::fixed, d);
    if (r.ec != std::errc()) {
        Out.assign(1, 'E');
        return;
    }
    const char* whole = buffer;
    const bool negative = whole < r.ptr && *whole == '-';
    if (negative) ++whole;
    const char* point = std::find(whole, static_cast<const char*>(r.ptr), '.');
    const std::string_view fraction =
        point == r.ptr ? std::string_view() : std::string_view(point + 1, static_cast<std::size_t>(r.ptr - point - 1));
    AssembleFixed(Out, std::string_view(whole, static_cast<std::size_t>(point - whole)), fraction, d > 0, negative,
                  width, separator, comma, LeadingZeroes);
}

std::string FormatValueText(double Value, std::int32_t Before, std::int32_t Decimals,
                            TKThousandsSeparator Thousands, TKCommaSeparator Comma, bool LeadingZeroes) {
    std::string text;
    FormatValueInto(text, Value, Before, Decimals, Thousands, Comma, LeadingZeroes);
    return text;
}

double ReadBinaryNumber(const std::string& Text, std::int32_t Offset, TKBinaryNumberFormat Format) {
    static constexpr std::size_t KSizes[] = {1, 1, 2, 2, 4, 4, 8, 4, 8, 10};
    if (Format <= bnfIEEEExtended) {
        const std::size_t size = KSizes[Format];
        if (Offset < 0 || static_cast<std::size_t>(Offset) + size > Text.size()) return 0;
        const std::size_t o = static_cast<std::size_t>(Offset);
        const std::uint64_t v = ReadLittleEndian(Text, o, std::min<std::size_t>(size, 8));
        switch (Format) {
            case bnfUnsigned8Bit:
                return static_cast<std::uint8_t>(v);
            case bnfSigned8Bit:
                return static_cast<std::int8_t>(v);
            case bnfUnsigned16Bit:
                return static_cast<std::uint16_t>(v);
            case bnfSigned16Bit:
                return static_cast<std::int16_t>(v);
            case bnfUnsigned32Bit:
                return static_cast<std::uint32_t>(v);
            case bnfSigned32Bit:
                return static_cast<std::int32_t>(v);
            case bnfSigned64Bit:
                return static_cast<double>(static_cast<std::int64_t>(v));
            case bnfIEEESingle: {
                const auto bits = static_cast<std::uint32_t>(v);
                float f;
                std::memcpy(&f, &bits, sizeof f);
                return f;
            }
            case bnfIEEEDouble: {
                double f;
                std::memcpy(&f, &v, sizeof f);
                return f;
            }
            default:
                return static_cast<double>(
                    DecodeExtended(v, static_cast<std::uint16_t>(ReadLittleEndian(Text, o + 8, 2))));
        }
    }
    std::string digits;
    for (char c : AnsiUpperCase(Text))
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) digits += c;
    if (digits.empty()) return 0;
    int k = 8;
    switch (Format) {
        case bnfHex4Bit:
            k = 1;
            break;
        case bnfHexUnsigned8Bit:
        case bnfHexSigned8Bit:
            k = 2;
            break;
        case bnfHexUnsigned16Bit:
        case bnfHexSigned16Bit:
            k = 4;
            break;
        default:
            k = 8;
            break;
    }
    if (static_cast<int>(digits.size()) < k)
        digits = PadLeft(digits, k, '0');
    else
        digits = Offset >= 0 && static_cast<std::size_t>(Offset) < digits.size()
                     ? digits.substr(static_cast<std::size_t>(Offset), static_cast<std::size_t>(k))
                     : std::string();
    if (digits.empty()) return 0;
    std::uint32_t v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
    const int bits = 4 * static_cast<int>(digits.size());
    switch (Format) {
        case bnfHexSigned8Bit:
        case bnfHexSigned16Bit:
        case bnfHexSigned32Bit:
            // Two's complement of the width read.
            if (bits < 32 && (v & (1u << (bits - 1))))
                return static_cast<double>(static_cast<std::int64_t>(v) - (std::int64_t{1} << bits));
            if (bits == 32) return static_cast<std::int32_t>(v);
            return v;
        default:
            return v;
    }
}

// --- SpellValue -----------------------------------------------------------------------------

void TKSpellValueNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "spells out an integer value with some classic semantics");
    // VisiCalc mode writes bijective column letters: 26 is Z, 27 is AA.
    Info.Bugs = "";
}

TKSpellValueNode::TKSpellValueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueInteger);
    ModePin = TKEnumPin::New(this, "Mode", TKPinMethod(), cmpdInput, GEnumNumberToStringMode);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKSpellValueNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->DefaultText);
}

void TKSpellValueNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    std::int32_t previous = 0, previousMode = -1;
    for (std::int32_t i = From; i <= To; ++i) {
        const std::int32_t number = InputPin->GetInteger(i), mode = ModePin->GetValidOrd(i);
        if (i > From && number == previous && mode == previousMode) {
            OutputPin->SetString(i, OutputPin->GetSharedString(i - 1));
            continue;
        }
        previous = number;
        previousMode = mode;
        std::string text;
        try {
            text = SpellValue(number, static_cast<TKNumberToStringMode>(mode));
        } catch (const EKError& e) {
            const TKFormatArg message[] = {e.what()};
            Log("%s", message, cmlError);
        }
        OutputPin->SetString(i, text);
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- FormatValue ----------------------------------------------------------------------------

void TKFormatValueNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "converts a value to a string");
}

TKFormatValueNode::TKFormatValueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
    BeforePin = TKValuePin::New(this, "Characters before Comma", TKPinMethod(), cmpdInput, GValueIntegerMin1);
    AfterPin = TKValuePin::New(this, "Characters after Comma", TKPinMethod(), cmpdInput, GValueIntegerMin0);
    ThousandsPin =
        TKEnumPin::New(this, "Thousands Symbol", TKPinMethod(), cmpdInput, GEnumThousandsSeparator);
    CommaPin = TKEnumPin::New(this, "Comma Symbol", TKPinMethod(), cmpdInput, GEnumCommaSeparator);
    LeadingZeroesPin = TKValuePin::New(this, "Leading Zeroes", TKPinMethod(), cmpdInput, GValueBoolean);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKFormatValueNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->Multiline);
}

// (Flattened: the per-slice writer is inlined into the loop.)
[[gnu::flatten]] void TKFormatValueNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    // Parameters with one slice are read once for the whole range.
    const bool beforeOnce = BeforePin->ReadCount() == 1;
    const bool afterOnce = AfterPin->ReadCount() == 1;
    const bool thousandsOnce = ThousandsPin->SliceCount == 1;
    const bool commaOnce = CommaPin->SliceCount == 1;
    const bool zeroesOnce = LeadingZeroesPin->ReadCount() == 1;
    const bool formatOnce = beforeOnce && afterOnce && thousandsOnce && commaOnce && zeroesOnce;
    std::int32_t before = beforeOnce ? BeforePin->GetIntegerMin0(0) : 0;
    std::int32_t after = afterOnce ? AfterPin->GetIntegerMin0(0) : 0;
    std::int32_t thousands = thousandsOnce ? ThousandsPin->GetValidOrd(0) : 0;
    std::int32_t comma = commaOnce ? CommaPin->GetValidOrd(0) : 0;
    bool zeroes = zeroesOnce && LeadingZeroesPin->GetBoolean(0);
    TKFixedFormat format(before, after, static_cast<TKThousandsSeparator>(thousands),
                         static_cast<TKCommaSeparator>(comma), zeroes);
    // A width asks for a text of at least that many characters in its slice:
    // the texts of all slices are held to the storage rule together before
    // any is written (each slice was held alone, and slices asking for a
    // billion characters each wrote a gigabyte apiece). Beyond the rule the
    // node's frame is refused: its slices keep the texts of its last whole
    // frame.
    const std::int32_t count = OutputPin->SliceCount;
    std::int64_t wide = 0;
    if (beforeOnce && afterOnce) {
        if (const std::int64_t w = FormatWidth(before, after); w > KWideText) wide = w * count;
    } else {
        for (std::int32_t i = 0; i < count; ++i)
            if (const std::int64_t w = FormatWidth(BeforePin->GetIntegerMin0(i), AfterPin->GetIntegerMin0(i));
                w > KWideText)
                wide += w;
    }
    // (The texts of the last frame hold their room already.)
    if (wide > 0 &&
        !NodeStorageFits(this, count, static_cast<std::size_t>((wide + count - 1) / count), OutputPin->TextLength()))
        throw EKFrameRefused();
    const double* input = InputPin->ReadData();
    const std::int32_t inputCount = InputPin->ReadCount();
    // The usual text is written here and compared with (or copied over) the slice's own.
    char text[TKFixedFormat::KShortText];
    for (std::int32_t i = From; i <= To; ++i) {
        if (!formatOnce) {
            if (!beforeOnce) before = BeforePin->GetIntegerMin0(i);
            if (!afterOnce) after = AfterPin->GetIntegerMin0(i);
            if (!thousandsOnce) thousands = ThousandsPin->GetValidOrd(i);
            if (!commaOnce) comma = CommaPin->GetValidOrd(i);
            if (!zeroesOnce) zeroes = LeadingZeroesPin->GetBoolean(i);
            format = TKFixedFormat(before, after, static_cast<TKThousandsSeparator>(thousands),
                                   static_cast<TKCommaSeparator>(comma), zeroes);
        }
        const double value = input[SliceIndex(i, inputCount)];
        if (formatOnce && i > From && SameBits(value, input[SliceIndex(i - 1, inputCount)])) {
            OutputPin->SetString(i, OutputPin->GetSharedString(i - 1));
            continue;
        }
        std::string_view written = format.WriteShort(value, text + sizeof text);
        if (written.empty()) {
            FormatValueInto(FText, value, before, after, static_cast<TKThousandsSeparator>(thousands),
                            static_cast<TKCommaSeparator>(comma), zeroes);
            written = FText;
        }
        OutputPin->SetString(i, written);
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- AsString (Value) -----------------------------------------------------------------------

void TKValueToStringNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Converts a value with a given valuesubtype to a string");
}

TKValueToStringNode::TKValueToStringNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
    SubTypePin = TKEnumPin::New(this, "SubType", TKPinMethod(), cmpdInput, AllValueSubtypes());
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKValueToStringNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->DefaultText);
}

void TKValueToStringNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const TKValueSubType* previousType = nullptr;
    double previous = 0;
    for (std::int32_t i = From; i <= To; ++i) {
        const auto* subType = static_cast<const TKValueSubType*>(SubTypePin->GetSliceObject(i));
        const double value = InputPin->GetValue(i);
        if (i > From && subType == previousType && SameBits(value, previous))
            OutputPin->SetString(i, OutputPin->GetSharedString(i - 1));
        else
            OutputPin->SetString(i, subType ? subType->ValueToText(value) : std::string());
        previousType = subType;
        previous = value;
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- AsValue (String) -----------------------------------------------------------------------

void TKStringToValueNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "Converts a string to a numerical value. In case the string is no valid number, the default will be "
        "used. The node will strip all non-numeric characters from the beginning and the end of the string");
}

TKStringToValueNode::TKStringToValueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline);
    DefaultPin = TKValuePin::New(this, "Default", TKPinMethod(), cmpdInput, GValueReal);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKStringToValueNode, EvaluateOutput),
                                cmpdOutput, GValueReal);
}

namespace {

// 10^0 .. 10^15, exact doubles.
constexpr double KExactPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The characters the trimming keeps at the ends of a number: digits, signs, points and commas.
constexpr auto KNumberTextChars = [] {
    std::array<bool, 256> table{};
    for (const char c : std::string_view("0123456789+-.,")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool IsNumberTextChar(char c) { return KNumberTextChars[static_cast<unsigned char>(c)]; }

// Appends the digits from S[I] on to Mantissa, counting them in Digits; false
// past 15 digits in all.
bool ReadDigits(std::string_view S, std::size_t& I, std::size_t N, std::uint64_t& Mantissa, int& Digits) {
    for (; I < N; ++I) {
        const auto d = static_cast<unsigned>(S[I] - '0');
        if (d > 9) break;
        if (++Digits > 15) return false;
        Mantissa = Mantissa * 10 + d;
    }
    return true;
}

// The value of S as AsValue reads it (TrimToNumberInto, then TryStrToFloat)
// for the common texts, without a copy: an optional sign, digits, and
// optionally a point or comma followed by digits, at most 15 digits in all,
// with anything but those characters around it. The digits make an integer M
// below 2^53 and the decimals a power of ten P up to 10^15, both exact
// doubles, so M / P is the correctly rounded value, the one the full reader
// gives. Empty for every other text (the full reader decides those).
std::optional<double> ReadPlainDecimal(std::string_view S) {
    std::size_t i = 0;
    std::size_t n = S.size();
    while (i < n && !IsNumberTextChar(S[i])) ++i;
    while (n > i && !IsNumberTextChar(S[n - 1])) --n;
    if (i == n) return std::nullopt;
    const bool negative = S[i] == '-';
    if (negative || S[i] == '+') ++i;
    std::uint64_t mantissa = 0;
    int digits = 0;
    if (!ReadDigits(S, i, n, mantissa, digits) || digits == 0) return std::nullopt;
    int decimals = 0;
    if (i < n && (S[i] == '.' || S[i] == ',')) {
        const int whole = digits;
        ++i;
        if (!ReadDigits(S, i, n, mantissa, digits)) return std::nullopt;
        decimals = digits - whole;
        if (decimals == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    const double value = static_cast<double>(mantissa) / KExactPowersOfTen[decimals];
    return negative ? -value : value;
}

}  // namespace

void TKStringToValueNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* out = OutputPin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) {
        const std::string& text = InputPin->GetString(i);
        if (const std::optional<double> plain = ReadPlainDecimal(text)) {
            out[i] = *plain;
            continue;
        }
        double v = 0;
        TrimToNumberInto(FNumber, text);
        out[i] = TryStrToFloat(FNumber, v) ? v : DefaultPin->GetValue(i);
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Ord (String) ---------------------------------------------------------------------------

void TKBinaryStringToValueNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "Converts a string to a numerical value by using the given binary number format for interpreting the "
        "string. returns 0 for empty strings");
}

TKBinaryStringToValueNode::TKBinaryStringToValueNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                     std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline);
    FormatPin = TKEnumPin::New(this, "Format", TKPinMethod(), cmpdInput, GEnumBinaryNumberFormat);
    OffsetPin = TKValuePin::New(this, "Offset", TKPinMethod(), cmpdInput, GValueIntegerMin0);
    OutputPin =
        TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKBinaryStringToValueNode, EvaluateOutput),
                        cmpdOutput, GValueReal);
}

void TKBinaryStringToValueNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* out = OutputPin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) {
        const std::int32_t ord = FormatPin->GetValidOrd(i);
        out[i] = ord < 0 ? 0
                         : ReadBinaryNumber(InputPin->GetString(i), OffsetPin->GetIntegerMin0(i),
                                            static_cast<TKBinaryNumberFormat>(ord));
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
