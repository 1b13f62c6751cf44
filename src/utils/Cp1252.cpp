#include "utils/Cp1252.h"

namespace zarn {

namespace {
// 0x80 .. 0x9F.
constexpr char16_t KHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
}  // namespace

char16_t AnsiCharToWide(unsigned char Ch) {
    return (Ch >= 0x80 && Ch < 0xA0) ? KHighControls[Ch - 0x80] : static_cast<char16_t>(Ch);
}

std::u16string AnsiToWide(std::string_view Text) {
    std::u16string result(Text.size(), u'\0');
    for (std::size_t i = 0; i < Text.size(); ++i) result[i] = AnsiCharToWide(static_cast<unsigned char>(Text[i]));
    return result;
}

char WideCharToAnsi(char16_t Ch) {
    if (Ch < 0x80 || (Ch >= 0xA0 && Ch <= 0xFF)) return static_cast<char>(Ch);
    for (int i = 0; i < 32; ++i)
        if (KHighControls[i] == Ch) return static_cast<char>(0x80 + i);
    return '?';
}

std::string WideToAnsi(std::u16string_view Text) {
    std::string result(Text.size(), '\0');
    for (std::size_t i = 0; i < Text.size(); ++i) result[i] = WideCharToAnsi(Text[i]);
    return result;
}

}  // namespace zarn
