#include "utils/TypeUtils.h"

#include "utils/StringUtils.h"

namespace zarn {

namespace {

std::string_view ShortName(std::string_view Name) {
    std::size_t i = 0;
    while (i < Name.size() && static_cast<unsigned char>(Name[i]) > 96) ++i;
    return Name.size() - i <= 1 ? Name : Name.substr(i);
}

}  // namespace

std::string GetEnumShortName(std::span<const std::string_view> Names, int Value) {
    if (Value < 0 || static_cast<std::size_t>(Value) >= Names.size()) return "unknown";
    return std::string(ShortName(Names[static_cast<std::size_t>(Value)]));
}

int GetEnumValueFromName(std::span<const std::string_view> Names, std::string_view Name) {
    std::string wanted;
    for (char c : Name)
        if (c != ' ') wanted += c;
    wanted = AnsiUpperCase(wanted);
    for (std::size_t i = 0; i < Names.size(); ++i) {
        if (AnsiUpperCase(ShortName(Names[i])) == wanted || AnsiUpperCase(Names[i]) == wanted)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace zarn
