// Type names: between the values of the program's enumerations and the names
// their members were declared with ("cmpdInput", "lsBezier").
//
// An enumeration takes part by giving its member names, in value order from 0,
// next to its declaration:
//
//     namespace zarn { enum TKLinkStyle { lsPolyLine, lsBezier, lsVHV }; }
//     ZK_ENUM_NAMES(zarn::TKLinkStyle, "lsPolyLine", "lsBezier", "lsVHV");
//
// (at global scope, outside every namespace), or, for a name table that
// already exists,
//
//     ZK_ENUM_NAME_TABLE(zarn::TKLinkStyle, zarn::LinkStyleNames);
//
// Then
//
//     GetEnumShortName<TKLinkStyle>(1)           -> "Bezier"
//     GetEnumShortName(lsVHV)                    -> "VHV"
//     GetEnumValueFromName<TKLinkStyle>("vhv")   -> 2
//
// The table is a compile-time trait: nothing registers at start-up, so there is
// no order to get wrong. The members must run from 0 without gaps.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace zarn {

// Specialised by ZK_ENUM_NAMES; Names lists the members in value order from 0.
template <typename E>
struct TKEnumTraits;

// The member name without its leading run of lower-case characters (codes
// above 96): "cmpdInput" gives "Input". When no more than the last character
// would be left, the whole name. "unknown" when Value lies outside Names.
std::string GetEnumShortName(std::span<const std::string_view> Names, int Value);
std::string GetEnumShortName(std::span<const char* const> Names, int Value);
// Name without its blanks, upper-cased, compared with each member's upper-cased
// short name and then its upper-cased full name, from the lowest value to the
// highest; the first match, -1 when none.
int GetEnumValueFromName(std::span<const std::string_view> Names, std::string_view Name);
int GetEnumValueFromName(std::span<const char* const> Names, std::string_view Name);

template <typename E>
std::string GetEnumShortName(int Value) {
    return GetEnumShortName(std::span(TKEnumTraits<E>::Names), Value);
}
template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
std::string GetEnumShortName(E Value) {
    return GetEnumShortName<E>(static_cast<int>(Value));
}
template <typename E>
int GetEnumValueFromName(std::string_view Name) {
    return GetEnumValueFromName(std::span(TKEnumTraits<E>::Names), Name);
}
// The number of members.
template <typename E>
constexpr int EnumMemberCount() {
    return static_cast<int>(std::size(TKEnumTraits<E>::Names));
}

}  // namespace zarn

// ZK_ENUM_NAMES(zarn::TKPinDirection, "cmpdConfiguration", "cmpdInput", "cmpdOutput");
// at global scope.
#define ZK_ENUM_NAMES(Enum, ...)                                   \
    template <>                                                    \
    struct zarn::TKEnumTraits<Enum> {                              \
        static constexpr std::string_view Names[] = {__VA_ARGS__}; \
    }

// ZK_ENUM_NAME_TABLE(zarn::TKLinkStyle, zarn::LinkStyleNames); at global scope:
// Table is an array of member names (const char* or std::string_view) in value order.
#define ZK_ENUM_NAME_TABLE(Enum, Table)             \
    template <>                                     \
    struct zarn::TKEnumTraits<Enum> {               \
        static constexpr const auto& Names = Table; \
    }
