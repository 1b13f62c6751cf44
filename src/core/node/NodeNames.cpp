#include "core/node/NodeNames.h"

#include <array>
#include <utility>

#include "utils/StringUtils.h"

namespace zarn {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> KOperators{{
    {"Add", "+"},
    {"Multiply", "*"},
    {"Subtract", "-"},
    {"Divide", "/"},
    {"EQ", "="},
    {"LT", "<"},
    {"GT", ">"},
    {"LE", "<="},
    {"GE", ">="},
}};

}  // namespace

std::string OperatorNameToSymbol(std::string_view Name) {
    for (const auto& [word, symbol] : KOperators)
        if (Name == word) return std::string(symbol);
    return std::string(Name);
}

std::string SymbolToOperatorName(std::string_view Symbol) {
    for (const auto& [word, symbol] : KOperators)
        if (Symbol == symbol) return std::string(word);
    return std::string(Symbol);
}

std::string NodeInfoToText(const TKNodeInfo& Info) {
    std::string text = Info.Name + " (" + Info.Category;
    if (!Info.Version.empty()) text += " " + Info.Version;
    return text + ")";
}

std::string NodeInfoToDisplayText(const TKNodeInfo& Info) {
    TKNodeInfo shown = Info;
    shown.Name = OperatorNameToSymbol(Info.Name);
    return NodeInfoToText(shown);
}

void ParseNodeInfoText(std::string_view Text, TKNodeInfo& Info) {
    const std::size_t open = Text.find('(');
    if (open == std::string_view::npos || Text.find(')') == std::string_view::npos ||
        Text.find(',') != std::string_view::npos)
        return;
    Info.Name = TrimBlanks(Text.substr(0, open));
    const std::string_view rest = Text.substr(open + 1);
    const std::size_t blank = rest.find(' ');
    if (blank != std::string_view::npos) {
        Info.Category = std::string(rest.substr(0, blank));
        const std::string_view afterBlank = rest.substr(blank + 1);
        Info.Version = std::string(afterBlank.substr(0, afterBlank.find(')')));
    } else {
        Info.Category = std::string(rest.substr(0, rest.find(')')));
    }
}

}  // namespace zarn
