#include "utils/Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace zarn {

namespace {

// A decimal view of a floating-point value: Value = 0.Digits x 10^Exponent.
// Digits holds no leading zeros; an empty Digits means zero.
struct TKFloatDigits {
    // At most 18 digits and one carried in front of them, held without an
    // allocation (a number text is made for every slice of a spread).
    struct TKDigitText {
        bool empty() const { return Length == 0; }
        std::size_t size() const { return Length; }
        char& operator[](std::size_t I) { return Bytes[I]; }
        char operator[](std::size_t I) const { return Bytes[I]; }
        char back() const { return Bytes[Length - 1]; }
        void pop_back() { --Length; }
        void shorten(std::size_t N) { Length = N; }
        void clear() { Length = 0; }
        void push_back(char C) { Bytes[Length++] = C; }
        void push_front(char C) {
            std::memmove(Bytes + 1, Bytes, Length);
            Bytes[0] = C;
            ++Length;
        }
        std::string_view view() const { return {Bytes, Length}; }
        char Bytes[24];
        std::size_t Length = 0;
    };
    bool Negative = false;
    TKDigitText Digits;
    int Exponent = 0;
};

// Texts the runtime has always written for the IEEE specials.
const char* SpecialText(long double v) {
    if (std::isnan(v)) return "NAN";
    return v < 0 ? "-INF" : "INF";
}

// The value with 18 significant digits (what an 80-bit Extended holds), rounded
// correctly from its binary value. Every format rounds this digit string once
// more, half away from zero, as the original number texts did (0.125 with two
// decimals gives 0.13).
TKFloatDigits ExtendedDigits(long double v) {
    TKFloatDigits r;
    r.Negative = std::signbit(v);
    if (v == 0) return r;
    char buf[64];
    // A value a double holds exactly (every number a pin carries) gets the
    // same digits from the double's conversion, many times faster than the
    // long double's, which goes through the C library's printf.
    const long double magnitude = std::fabs(v);
    const auto narrow = static_cast<double>(magnitude);
    if (narrow < 1e17 && static_cast<long double>(narrow) == magnitude && narrow == std::trunc(narrow)) {
        // A whole number of at most 17 digits is its own digit string.
        const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(narrow));
        const auto count = static_cast<int>(res.ptr - buf);
        for (int i = 0; i < count; ++i) r.Digits.push_back(buf[i]);
        while (r.Digits.back() == '0') r.Digits.pop_back();
        r.Exponent = count;
        return r;
    }
    const auto res = static_cast<long double>(narrow) == magnitude
                         ? std::to_chars(buf, buf + sizeof buf, narrow, std::chars_format::scientific, 17)
                         : std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 17);
    const char* p = buf;
    TKFloatDigits::TKDigitText& digits = r.Digits;
    while (p < res.ptr && *p != 'e') {
        if (*p != '.') digits.push_back(*p);
        ++p;
    }
    int exp10 = 0;
    if (p < res.ptr) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, exp10);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    r.Exponent = exp10 + 1;
    return r;
}

// Keeps the first Keep digits (Keep may be 0 or negative), rounding half up on
// the first dropped digit; trailing zeros are removed.
void RoundDigits(TKFloatDigits& d, int keep) {
    if (static_cast<int>(d.Digits.size()) <= keep) return;
    if (keep < 0) {
        d.Digits.clear();
        return;
    }
    const bool up = d.Digits[static_cast<std::size_t>(keep)] >= '5';
    d.Digits.shorten(static_cast<std::size_t>(keep));
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.Digits[static_cast<std::size_t>(i)] == '9') {
            d.Digits[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        if (i >= 0) {
            ++d.Digits[static_cast<std::size_t>(i)];
        } else {
            d.Digits.push_front('1');
            ++d.Exponent;
        }
    }
    while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
}

char DigitAt(const TKFloatDigits& d, int i) {
    return (i >= 0 && i < static_cast<int>(d.Digits.size())) ? d.Digits[static_cast<std::size_t>(i)] : '0';
}

std::string FixedText(long double v, int decimals, bool thousands) {
    if (!std::isfinite(v)) return SpecialText(v);
    TKFloatDigits d = ExtendedDigits(v);
    RoundDigits(d, d.Exponent + decimals);
    const bool minus = d.Negative && !d.Digits.empty();
    const int intDigits = d.Digits.empty() ? 1 : std::max(d.Exponent, 1);
    const int separators = thousands ? (intDigits - 1) / 3 : 0;
    // Made at its length and written through a pointer: no growth, no call a character.
    std::string out(static_cast<std::size_t>(minus + intDigits + separators + (decimals > 0 ? 1 + decimals : 0)),
                    '0');
    char* o = out.data();
    if (minus) *o++ = '-';
    for (int i = 0; i < intDigits; ++i) {
        // digit i of the integer part sits at index i - (intDigits - Exponent)
        *o++ = d.Digits.empty() ? '0' : DigitAt(d, i - (intDigits - d.Exponent));
        const int left = intDigits - 1 - i;
        if (thousands && left > 0 && left % 3 == 0) *o++ = ',';
    }
    if (decimals > 0) {
        *o++ = '.';
        for (int i = 0; i < decimals; ++i) *o++ = DigitAt(d, d.Exponent + i);
    }
    return out;
}

void AppendExponent(std::string& out, int e, bool forceSign, int minDigits) {
    out.push_back('E');
    if (e < 0)
        out.push_back('-');
    else if (forceSign)
        out.push_back('+');
    std::string num = std::to_string(e < 0 ? -e : e);
    if (static_cast<int>(num.size()) < minDigits)
        out.append(static_cast<std::size_t>(minDigits) - num.size(), '0');
    out += num;
}

std::string ScientificText(long double v, int precision) {
    if (!std::isfinite(v)) return SpecialText(v);
    precision = std::clamp(precision, 1, 18);
    TKFloatDigits d = ExtendedDigits(v);
    RoundDigits(d, precision);
    std::string out;
    if (d.Negative && !d.Digits.empty()) out.push_back('-');
    out.push_back(DigitAt(d, 0));
    if (precision > 1) {
        out.push_back('.');
        for (int i = 1; i < precision; ++i) out.push_back(DigitAt(d, i));
    }
    AppendExponent(out, d.Digits.empty() ? 0 : d.Exponent - 1, true, 3);
    return out;
}

std::string GeneralText(long double v, int precision) {
    if (!std::isfinite(v)) return SpecialText(v);
    precision = std::clamp(precision, 1, 18);
    TKFloatDigits d = ExtendedDigits(v);
    RoundDigits(d, precision);
    if (d.Digits.empty()) return "0";
    std::string out;
    if (d.Negative) out.push_back('-');
    const int n = static_cast<int>(d.Digits.size());
    // Fixed notation from 0.00001 up to Precision integer digits.
    if (d.Exponent > precision || d.Exponent < -4) {
        out.push_back(d.Digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(d.Digits.view().substr(1));
        }
        AppendExponent(out, d.Exponent - 1, false, 0);
    } else if (d.Exponent <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.Exponent), '0');
        out += d.Digits.view();
    } else {
        for (int i = 0; i < std::max(d.Exponent, n); ++i) {
            if (i == d.Exponent) out.push_back('.');
            out.push_back(DigitAt(d, i));
        }
    }
    return out;
}

std::string UnsignedText(std::uint64_t v, unsigned base) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v, static_cast<int>(base));
    std::string s(buf, res.ptr);
    if (base == 16)
        std::transform(s.begin(), s.end(), s.begin(),
                       [](char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 32) : c; });
    return s;
}

void PadZeros(std::string& digits, int precision) {
    if (static_cast<int>(digits.size()) < precision)
        digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
}

class TKFormatter {
public:
    TKFormatter(std::string_view fmt, TKFormatArgs args) : FFmt(fmt), FArgs(args) {}

    std::string Run() {
        std::string out;
        out.reserve(FFmt.size() + 16 * FArgs.size());
        std::size_t i = 0;
        while (i < FFmt.size()) {
            const char c = FFmt[i++];
            if (c != '%') {
                out.push_back(c);
                continue;
            }
            if (i < FFmt.size() && FFmt[i] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
            i = Directive(i, out);
        }
        return out;
    }

private:
    std::string_view FFmt;
    TKFormatArgs FArgs;
    std::size_t FNext = 0;

    [[noreturn]] void Invalid() const {
        throw EKFormatError("Format '" + std::string(FFmt) + "' invalid or incompatible with argument");
    }

    const TKFormatArg& NextArg() {
        if (FNext >= FArgs.size()) throw EKFormatError("No argument for format '" + std::string(FFmt) + "'");
        return FArgs[FNext++];
    }

    static bool IsInteger(const TKFormatArg& a) {
        return a.GetKind() == TKFormatArg::fakInteger || a.GetKind() == TKFormatArg::fakInt64 ||
               a.GetKind() == TKFormatArg::fakUInt64;
    }

    // Digits, or "*" taking an integer argument; -1 when absent.
    int Number(std::size_t& i) {
        if (i < FFmt.size() && FFmt[i] == '*') {
            ++i;
            const TKFormatArg& a = NextArg();
            if (!IsInteger(a)) Invalid();
            return static_cast<int>(std::clamp<std::int64_t>(a.AsInt64(), 0, 1 << 20));
        }
        if (i >= FFmt.size() || FFmt[i] < '0' || FFmt[i] > '9') return -1;
        int n = 0;
        while (i < FFmt.size() && FFmt[i] >= '0' && FFmt[i] <= '9') {
            n = std::min(n * 10 + (FFmt[i] - '0'), 1 << 20);
            ++i;
        }
        return n;
    }

    std::size_t Directive(std::size_t i, std::string& out) {
        // "%" [index ":"] ["-"] [width] ["." precision] type
        std::size_t j = i;
        const int first = (j < FFmt.size() && FFmt[j] == '*') ? -1 : Number(j);
        if (first >= 0 && j < FFmt.size() && FFmt[j] == ':') {
            FNext = static_cast<std::size_t>(first);
            i = j + 1;
        }
        bool leftAlign = false;
        if (i < FFmt.size() && FFmt[i] == '-') {
            leftAlign = true;
            ++i;
        }
        const int width = Number(i);
        int precision = -1;
        if (i < FFmt.size() && FFmt[i] == '.') {
            ++i;
            precision = std::max(Number(i), 0);
        }
        if (i >= FFmt.size()) Invalid();
        const char type = static_cast<char>(FFmt[i] | 0x20);  // lower case
        ++i;
        std::string text = Convert(type, precision);
        if (width > static_cast<int>(text.size())) {
            const std::size_t pad = static_cast<std::size_t>(width) - text.size();
            if (leftAlign)
                text.append(pad, ' ');
            else
                text.insert(0, pad, ' ');
        }
        out += text;
        return i;
    }

    std::string Convert(char type, int precision) {
        const TKFormatArg& a = NextArg();
        switch (type) {
            case 'd': {
                if (!IsInteger(a)) Invalid();
                std::string digits;
                bool negative = false;
                if (a.GetKind() == TKFormatArg::fakUInt64) {
                    digits = UnsignedText(static_cast<std::uint64_t>(a.AsInt64()), 10);
                } else {
                    const std::int64_t v = a.AsInt64();
                    negative = v < 0;
                    digits = UnsignedText(
                        negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v), 10);
                }
                PadZeros(digits, precision);
                return negative ? "-" + digits : digits;
            }
            case 'u':
            case 'x': {
                if (!IsInteger(a)) Invalid();
                std::uint64_t v = static_cast<std::uint64_t>(a.AsInt64());
                if (a.GetKind() == TKFormatArg::fakInteger) v &= 0xFFFFFFFFu;
                std::string digits = UnsignedText(v, type == 'x' ? 16 : 10);
                PadZeros(digits, precision);
                return digits;
            }
            case 'p': {
                if (a.GetKind() != TKFormatArg::fakPointer) Invalid();
                std::string digits = UnsignedText(reinterpret_cast<std::uintptr_t>(a.AsPointer()), 16);
                PadZeros(digits, static_cast<int>(2 * sizeof(void*)));
                return digits;
            }
            case 's': {
                if (a.GetKind() != TKFormatArg::fakString) Invalid();
                std::string_view s = a.AsString();
                if (precision >= 0 && static_cast<std::size_t>(precision) < s.size())
                    s = s.substr(0, static_cast<std::size_t>(precision));
                return std::string(s);
            }
            case 'e':
            case 'f':
            case 'g':
            case 'n': {
                long double v;
                if (a.GetKind() == TKFormatArg::fakExtended)
                    v = a.AsExtended();
                else if (a.GetKind() == TKFormatArg::fakUInt64)
                    v = static_cast<long double>(static_cast<std::uint64_t>(a.AsInt64()));
                else if (IsInteger(a))
                    v = static_cast<long double>(a.AsInt64());
                else
                    Invalid();
                switch (type) {
                    case 'e':
                        return ScientificText(v, precision < 0 ? 15 : precision);
                    case 'g':
                        return GeneralText(v, precision < 0 ? 15 : precision);
                    default:
                        return FixedText(v, precision < 0 ? 2 : std::min(precision, 18), type == 'n');
                }
            }
            default:
                Invalid();
        }
    }
};

}  // namespace

std::string FormatArgs(std::string_view fmt, TKFormatArgs args) { return TKFormatter(fmt, args).Run(); }

std::string FloatToStr(long double value) { return GeneralText(value, 15); }

std::string FixedNumberText(long double Value, int Decimals) {
    return FixedText(Value, Decimals < 0 ? 2 : std::min(Decimals, 18), false);
}

}  // namespace zarn
