// Format: the program's printf, with the rules its texts were written for.
//
// Directives: "%" [index ":"] ["-"] [width] ["." precision] type, with
//   d  signed decimal; precision = minimum digit count, zero padded ("%2.2d" of 5 is "05")
//   u  unsigned decimal (a negative 32-bit argument is read as its 32-bit pattern)
//   x  hexadecimal, upper case; precision as for d
//   e  scientific "-d.ddd...E+ddd"; precision = total significant digits (default 15)
//   f  fixed "-ddd.ddd"; precision = digits after the point (default 2)
//   g  general: the shorter of fixed and scientific, at most precision significant digits
//      (default 15), trailing zeros removed
//   n  like f, with "," between thousands
//   p  pointer, as upper-case hexadecimal of pointer width
//   s  string; precision = maximum character count
// Width pads with blanks on the left ("-": on the right). "*" for width or precision takes
// the next argument, which must be an integer. "%%" writes one "%".
// The decimal separator is "." whatever the locale; the locale is never consulted.
// A directive whose argument is missing or of the wrong kind raises EKFormatError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/Errors.h"

namespace zarn {

class EKFormatError : public EKError {
public:
    explicit EKFormatError(const std::string& message) : EKError(message) {}
};

// One argument of Format. Holds references to string data: build it only for
// the duration of one Format call (as the variadic Format does).
class TKFormatArg {
public:
    enum Kind : std::uint8_t { fakInteger, fakInt64, fakUInt64, fakExtended, fakString, fakPointer };

    // Integers: 32-bit signed and smaller stay "Integer" (so %x and %u of a
    // negative value show 32 bits); wider or unsigned 32-bit values are 64-bit.
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>)
        TKFormatArg(T v) {  // NOLINT(google-explicit-constructor)
        if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) {
            FKind = fakInteger;
            FInt = static_cast<std::int64_t>(v);
        } else if constexpr (std::is_unsigned_v<T> && sizeof(T) <= 4) {
            FKind = fakInt64;
            FInt = static_cast<std::int64_t>(v);
        } else if constexpr (std::is_signed_v<T>) {
            FKind = fakInt64;
            FInt = static_cast<std::int64_t>(v);
        } else {
            FKind = fakUInt64;
            FInt = static_cast<std::int64_t>(static_cast<std::uint64_t>(v));
        }
    }
    // Enumerations format as their ordinal numbers.
    template <typename T>
    requires std::is_enum_v<T> TKFormatArg(T v)
        : TKFormatArg(static_cast<std::underlying_type_t<T>>(v)) {}  // NOLINT
    TKFormatArg(bool v) : FKind(fakInteger), FInt(v ? 1 : 0) {}      // NOLINT
    // A single character formats as a one-character string.
    TKFormatArg(const char& c) : FKind(fakString), FStr(&c, 1) {}     // NOLINT
    TKFormatArg(float v) : FKind(fakExtended), FExt(v) {}             // NOLINT
    TKFormatArg(double v) : FKind(fakExtended), FExt(v) {}            // NOLINT
    TKFormatArg(long double v) : FKind(fakExtended), FExt(v) {}       // NOLINT
    TKFormatArg(const std::string& s) : FKind(fakString), FStr(s) {}  // NOLINT
    TKFormatArg(std::string_view s) : FKind(fakString), FStr(s) {}    // NOLINT
    TKFormatArg(const char* s)
        : FKind(fakString), FStr(s ? std::string_view(s) : std::string_view()) {}  // NOLINT
    TKFormatArg(char* s) : TKFormatArg(static_cast<const char*>(s)) {}             // NOLINT
    TKFormatArg(std::nullptr_t) : FKind(fakPointer), FPtr(nullptr) {}              // NOLINT
    template <typename T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char>) TKFormatArg(T* p)
        : FKind(fakPointer), FPtr(static_cast<const volatile void*>(p)) {}  // NOLINT

    Kind GetKind() const { return FKind; }
    std::int64_t AsInt64() const { return FInt; }
    long double AsExtended() const { return FExt; }
    std::string_view AsString() const { return FStr; }
    const volatile void* AsPointer() const { return FPtr; }

private:
    Kind FKind;
    std::int64_t FInt = 0;
    long double FExt = 0;
    std::string_view FStr;
    const volatile void* FPtr = nullptr;
};

// The argument list as the design passes it around (Log(Msg, Args, Severity)).
using TKFormatArgs = std::span<const TKFormatArg>;

// Formats Fmt with the given arguments.
std::string FormatArgs(std::string_view fmt, TKFormatArgs args);
inline std::string FormatArgs(std::string_view fmt, std::initializer_list<TKFormatArg> args) {
    return FormatArgs(fmt, TKFormatArgs(args.begin(), args.size()));
}

// The general number text: at most 15 significant digits, trailing zeros
// removed, fixed notation from 0.00001 up to 15 integer digits, otherwise
// scientific ("1E20", "1.5E-6"). The same text as Format("%g", Value).
std::string FloatToStr(long double value);
// The text of Format("%.*f") with Decimals decimals, without reading a format
// (a text for every slice of a spread).
std::string FixedNumberText(long double Value, int Decimals);

// Format("%s has %d pins", name, count)
template <typename... Args>
std::string Format(std::string_view fmt, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatArgs(fmt, TKFormatArgs());
    } else {
        const TKFormatArg list[] = {TKFormatArg(args)...};
        return FormatArgs(fmt, TKFormatArgs(list, sizeof...(Args)));
    }
}

}  // namespace zarn
