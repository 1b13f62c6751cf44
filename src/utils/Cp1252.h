// Windows-1252, the code page of the program's 8-bit text, to and from
// Unicode (UTF-16 code units).
#pragma once

#include <string>
#include <string_view>

namespace zarn {

// The Unicode character of a Windows-1252 byte. The five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of
// the same number, as the platform's conversion did.
char16_t AnsiCharToWide(unsigned char Ch);
std::u16string AnsiToWide(std::string_view Text);
// The Windows-1252 byte of a Unicode character; '?' when the code page has none.
char WideCharToAnsi(char16_t Ch);
std::string WideToAnsi(std::u16string_view Text);

}  // namespace zarn
