// Integers as words and symbols: English and German words, Roman numerals
// and spreadsheet column letters. Windows-1252 text.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

// "null" for 0, "minus " before negative numbers, "huuuge" from a magnitude of
// 1000000000 on. Tens without units and hundreds, thousands and millions
// without a rest keep their trailing blank ("twenty ", "one hundred ").
std::string SpellEnglish(std::int64_t N);
// "null", "eins", "einundzwanzig", "einhundertein", "einemillion", "zweimillionen".
std::string SpellGerman(std::int64_t N);
// |N| in Roman numerals; "E" from 3999 on; "" for 0.
std::string SpellRoman(std::int64_t N);
// Spreadsheet column letters of |N| (bijective base 26): 1 "A", 26 "Z",
// 27 "AA", 53 "BA"; "" for 0.
std::string SpellColumnLetters(std::int64_t N);

}  // namespace zarn
