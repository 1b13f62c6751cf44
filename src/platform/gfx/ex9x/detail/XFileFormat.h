// The .x file layout both the writer and the reader of ex9x know: headers, binary
// tokens and the block frame of the compressed form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::ex9::detail::xfile {

constexpr std::size_t kHeaderSize = 16;
constexpr const char* kHeaderText = "xof 0303txt 0032";
constexpr const char* kHeaderBinary = "xof 0303bin 0032";
constexpr const char* kHeaderTextCompressed = "xof 0303tzip0032";
constexpr const char* kHeaderBinaryCompressed = "xof 0303bzip0032";

// Binary tokens (a 16-bit code each).
constexpr std::uint16_t kTokenName = 1;
constexpr std::uint16_t kTokenString = 2;
constexpr std::uint16_t kTokenInteger = 3;
constexpr std::uint16_t kTokenGuid = 5;
constexpr std::uint16_t kTokenIntegerList = 6;
constexpr std::uint16_t kTokenFloatList = 7;
constexpr std::uint16_t kTokenOpenBrace = 10;
constexpr std::uint16_t kTokenCloseBrace = 11;
constexpr std::uint16_t kTokenComma = 19;
constexpr std::uint16_t kTokenSemicolon = 20;
constexpr std::uint16_t kTokenTemplate = 31;

// Uncompressed bytes per block of the compressed form, and the bound of a block's
// stored size that readers accept.
constexpr std::size_t kCompressedBlock = 32768;
constexpr std::size_t kCompressedBlockLimit = 32786;

// Appends the compressed form of Body (the file after its header) to Out: the size
// of the whole uncompressed file, then the blocks. False when zlib fails.
bool Compress(const std::string& Body, std::string& Out);

}  // namespace zarn::ex9::detail::xfile
