#include "utils/TypeUtils.h"

#include "utils/StringUtils.h"

namespace zarn {

namespace {

std::string_view ShortName(std::string_view Name) {
    std::size_t i = 0;
    while (i < Name.size() && static_cast<unsigned char>(Name[i]) > 96) ++i;
    return Name.size() - i <= 1 ? Name : Name.substr(i);
}

template <typename T>
std::string ShortNameOf(std::span<const T> Names, int Value) {
    if (Value < 0 || static_cast<std::size_t>(Value) >= Names.size()) return "unknown";
    return std::string(ShortName(Names[static_cast<std::size_t>(Value)]));
}

template <typename T>
int ValueFromName(std::span<const T> Names, std::string_view Name) {
    std::string wanted;
    for (char c : Name)
        if (c != ' ') wanted += c;
    wanted = AnsiUpperCase(wanted);
    for (std::size_t i = 0; i < Names.size(); ++i) {
        const std::string_view name = Names[i];
        if (AnsiUpperCase(ShortName(name)) == wanted || AnsiUpperCase(name) == wanted)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

std::string GetEnumShortName(std::span<const std::string_view> Names, int Value) {
    return ShortNameOf(Names, Value);
}
std::string GetEnumShortName(std::span<const char* const> Names, int Value) {
    return ShortNameOf(Names, Value);
}

int GetEnumValueFromName(std::span<const std::string_view> Names, std::string_view Name) {
    return ValueFromName(Names, Name);
}
int GetEnumValueFromName(std::span<const char* const> Names, std::string_view Name) {
    return ValueFromName(Names, Name);
}

}  // namespace zarn
