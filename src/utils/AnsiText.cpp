#include "utils/AnsiText.h"

#include <charconv>

namespace zarn {

namespace {

// Code points of the bytes 0x80 to 0x9F.
constexpr std::uint16_t KAnsiHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                         0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& Out, std::uint32_t Code) {
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Code >> 18));
        Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

bool IsAscii(std::string_view Text) {
    for (char ch : Text)
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    return true;
}

// Length of the valid UTF-8 sequence at the start of Text (0 when there is
// none) and its code point.
std::size_t DecodeUtf8(std::string_view Text, std::uint32_t& Code) {
    const auto b0 = static_cast<unsigned char>(Text[0]);
    std::size_t len;
    std::uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        len = 2, Code = b0 & 0x1F, min = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        len = 3, Code = b0 & 0x0F, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        len = 4, Code = b0 & 0x07, min = 0x10000;
    else
        return 0;
    if (Text.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(Text[i]);
        if ((b & 0xC0) != 0x80) return 0;
        Code = (Code << 6) | (b & 0x3F);
    }
    if (Code < min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::uint32_t AnsiToCode(unsigned char Byte) {
    return Byte >= 0x80 && Byte < 0xA0 ? KAnsiHigh[Byte - 0x80] : Byte;
}

bool CodeToAnsi(std::uint32_t Code, char& Byte) {
    if (Code < 0x80 || (Code >= 0xA0 && Code <= 0xFF)) {
        Byte = static_cast<char>(Code);
        return true;
    }
    for (int i = 0; i < 32; ++i)
        if (KAnsiHigh[i] == Code) {
            Byte = static_cast<char>(0x80 + i);
            return true;
        }
    return false;
}

void AppendAnsiCode(std::string& Out, std::uint32_t Code) {
    char byte = 0;
    if (CodeToAnsi(Code, byte)) {
        Out += byte;
        return;
    }
    char digits[16];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, Code);
    (void)error;
    Out += "&#";
    Out.append(digits, end);
    Out += ';';
}

std::size_t ForeignReferenceAt(std::string_view Text, std::uint32_t& Code) {
    if (Text.size() < 4 || Text[0] != '&' || Text[1] != '#') return 0;
    std::size_t pos = 2;
    int base = 10;
    if (Text[pos] == 'x' || Text[pos] == 'X') {
        base = 16;
        ++pos;
    }
    const std::size_t semi = Text.find(';', pos);
    if (semi == std::string_view::npos || semi == pos || semi - pos > 8) return 0;
    std::uint32_t code = 0;
    auto [end, error] = std::from_chars(Text.data() + pos, Text.data() + semi, code, base);
    if (error != std::errc() || end != Text.data() + semi) return 0;
    char byte = 0;
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || CodeToAnsi(code, byte))
        return 0;
    Code = code;
    return semi + 1;
}

std::string AnsiToUtf8(std::string_view Text) {
    if (IsAscii(Text) && Text.find("&#") == std::string_view::npos) return std::string(Text);
    std::string out;
    out.reserve(Text.size() + Text.size() / 4);
    for (std::size_t i = 0; i < Text.size();) {
        std::uint32_t code = 0;
        if (Text[i] == '&') {
            if (const std::size_t len = ForeignReferenceAt(Text.substr(i), code)) {
                AppendUtf8(out, code);
                i += len;
                continue;
            }
        }
        AppendUtf8(out, AnsiToCode(static_cast<unsigned char>(Text[i])));
        ++i;
    }
    return out;
}

std::string Utf8ToAnsi(std::string_view Text) {
    if (IsAscii(Text)) return std::string(Text);
    std::string out;
    out.reserve(Text.size());
    while (!Text.empty()) {
        if (static_cast<unsigned char>(Text[0]) < 0x80) {
            out += Text[0];
            Text.remove_prefix(1);
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t len = DecodeUtf8(Text, code);
        if (len == 0) {
            out += Text[0];
            Text.remove_prefix(1);
        } else {
            AppendAnsiCode(out, code);
            Text.remove_prefix(len);
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view Text) {
    while (!Text.empty()) {
        if (static_cast<unsigned char>(Text[0]) < 0x80) {
            Text.remove_prefix(1);
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t len = DecodeUtf8(Text, code);
        if (len == 0) return false;
        Text.remove_prefix(len);
    }
    return true;
}

std::u16string AnsiToWide(std::string_view Text) {
    std::u16string out;
    out.reserve(Text.size());
    for (char ch : Text) out.push_back(static_cast<char16_t>(AnsiToCode(static_cast<unsigned char>(ch))));
    return out;
}

std::string WideToAnsi(std::u16string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i];
        // A character beyond the first plane is one "?", not two.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
            Text[i + 1] <= 0xDFFF)
            ++i;
        char byte = '?';
        CodeToAnsi(c, byte);
        out.push_back(byte);
    }
    return out;
}

std::u32string AnsiCodePoints(std::string_view Text) {
    std::u32string codes;
    codes.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size();) {
        std::uint32_t code = 0;
        if (Text[i] == '&') {
            if (const std::size_t len = ForeignReferenceAt(Text.substr(i), code)) {
                codes.push_back(code);
                i += len;
                continue;
            }
        }
        codes.push_back(AnsiToCode(static_cast<unsigned char>(Text[i])));
        ++i;
    }
    return codes;
}

std::u32string Utf8CodePoints(std::string_view Text) {
    std::u32string codes;
    codes.reserve(Text.size());
    while (!Text.empty()) {
        std::uint32_t code = static_cast<unsigned char>(Text[0]);
        std::size_t len = code < 0x80 ? 1 : DecodeUtf8(Text, code);
        if (len == 0) {
            code = 0xFFFD;
            len = 1;
        }
        codes.push_back(code);
        Text.remove_prefix(len);
    }
    return codes;
}

std::filesystem::path FileSystemPath(std::string_view Name) {
    return std::filesystem::path(AnsiToUtf8(Name));
}

std::string FileSystemName(const std::filesystem::path& Path) { return Utf8ToAnsi(Path.native()); }

bool FileOrFolderExists(std::string_view Name) {
    std::error_code error;
    return !Name.empty() && std::filesystem::exists(FileSystemPath(Name), error);
}

}  // namespace zarn
