// Windows-1252 text in memory, UTF-8 or UTF-16 outside: the code page and the
// conversions at the edges (patch files, file names, fonts, the toolkit).
//
// Text inside the program is in the ANSI code page, Windows-1252. Files and
// file names on Linux are UTF-8. A character that Windows-1252 lacks ("日",
// "ł") is held in memory as its decimal character reference ("&#26085;"), so
// that opening and saving a file never loses it: the reference goes out as the
// character again. Only references to characters outside the code page are
// read that way; "&#233;" in memory is just that text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarn {

// The code point of a Windows-1252 byte (the five bytes the code page leaves
// free, 0x81, 0x8D, 0x8F, 0x90, 0x9D, are the control characters of the same number).
std::uint32_t AnsiToCode(unsigned char Byte);
// Whether Windows-1252 holds the code point, and its byte.
bool CodeToAnsi(std::uint32_t Code, char& Byte);
// Appends the code point in memory's form: its byte, or "&#N;" when the code
// page lacks it.
void AppendAnsiCode(std::string& Out, std::uint32_t Code);
// Length of the character reference ("&#N;" or "&#xH;") at the start of Text
// when it names a character outside Windows-1252 (then its code point is in
// Code), else 0.
std::size_t ForeignReferenceAt(std::string_view Text, std::uint32_t& Code);

// Memory to UTF-8: every byte as its character, every reference to a
// character outside the code page as that character.
std::string AnsiToUtf8(std::string_view Text);
// UTF-8 to memory: characters outside the code page become references; a
// byte that is not part of a valid UTF-8 sequence is kept as it is.
std::string Utf8ToAnsi(std::string_view Text);
// UTF-16 at the toolkit boundary. Each byte to its character, the five
// unassigned bytes to the control characters of the same code (references are
// not read).
std::u16string AnsiToWide(std::string_view Text);
// Each character to its byte; a character the code page lacks (or an unpaired
// surrogate) becomes "?", a pair of surrogates one "?".
std::string WideToAnsi(std::u16string_view Text);

// Whether Text is valid UTF-8 throughout.
bool IsValidUtf8(std::string_view Text);

// The code points of a text in memory's form: a byte's character, a reference
// to a character outside the code page as that character.
std::u32string AnsiCodePoints(std::string_view Text);
// The code points of a UTF-8 text; each byte that starts no valid sequence
// stands for itself as U+FFFD.
std::u32string Utf8CodePoints(std::string_view Text);

// The file system's path for a file name in memory.
std::filesystem::path FileSystemPath(std::string_view Name);
// Whether a file or folder of that name in memory exists (false for no name).
bool FileOrFolderExists(std::string_view Name);
// A file system path as a name in memory. A name that is no valid UTF-8 (written
// by a program that used another code page) comes through byte for byte; it
// cannot be reached again through FileSystemPath (IsValidUtf8 tells).
std::string FileSystemName(const std::filesystem::path& Path);

}  // namespace zarn
