#include "utils/NumberSpelling.h"

#include <cstdlib>

namespace zarn {

namespace {

const char* const KEnglishOnes[] = {"",        "one",     "two",       "three",    "four",     "five",    "six",
                                    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
                                    "fourteen", "fifteen", "sixteen",   "seventeen", "eighteen", "nineteen"};
const char* const KEnglishTens[] = {"", "ten", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
const char* const KGermanOnes[] = {"",     "ein",   "zwei",  "drei",       "vier",      "f\xFCnf",
                                   "sechs", "sieben", "acht", "neun",      "zehn",      "elf",
                                   "zw\xF6lf", "dreizehn", "vierzehn", "f\xFCnfzehn", "sechzehn", "siebzehn"};
const char* const KGermanTens[] = {"",        "zehn",     "zwanzig", "dreissig", "vierzig",
                                   "f\xFCnfzig", "sechzig", "siebzig", "achtzig",  "neunzig"};
constexpr char KRomanSymbols[] = "IVXLCDM";

std::string EnglishWords(std::int64_t n) {
    if (n <= 0) return "";
    if (n < 20) return KEnglishOnes[n];
    if (n < 100) return std::string(KEnglishTens[n / 10]) + " " + EnglishWords(n % 10);
    if (n < 1000) return EnglishWords(n / 100) + " hundred " + EnglishWords(n % 100);
    if (n < 1000000) return EnglishWords(n / 1000) + " thousand " + EnglishWords(n % 1000);
    return EnglishWords(n / 1000000) + " million " + EnglishWords(n % 1000000);
}

std::string GermanWords(std::int64_t n) {
    if (n <= 0) return "";
    if (n < 18) return KGermanOnes[n];
    if (n < 20) return std::string(KGermanOnes[n % 10]) + "zehn";
    if (n < 100)
        return n % 10 == 0 ? std::string(KGermanTens[n / 10])
                           : std::string(KGermanOnes[n % 10]) + "und" + KGermanTens[n / 10];
    if (n < 1000) return GermanWords(n / 100) + "hundert" + GermanWords(n % 100);
    if (n < 1000000) return GermanWords(n / 1000) + "tausend" + GermanWords(n % 1000);
    const std::int64_t m = n / 1000000;
    return (m == 1 ? std::string("eine") : GermanWords(m)) + "million" + (m > 1 ? "en" : "") +
           GermanWords(n % 1000000);
}

}  // namespace

std::string SpellEnglish(std::int64_t N) {
    if (N >= 1000000000 || N <= -1000000000) return "huuuge";
    if (N == 0) return "null";
    if (N < 0) return "minus " + EnglishWords(-N);
    return EnglishWords(N);
}

std::string SpellGerman(std::int64_t N) {
    if (N < 0) return "minus " + GermanWords(-N);
    if (N == 0) return "null";
    if (N == 1) return "eins";
    return GermanWords(N);
}

std::string SpellRoman(std::int64_t N) {
    std::int64_t n = N < 0 ? -N : N;
    if (n >= 3999) return "E";
    std::string result;
    const std::int64_t places[] = {1000, 100, 10, 1};
    for (int k = 0; k < 4; ++k) {
        const int digit = static_cast<int>(n / places[k] % 10);
        const int base = 2 * (3 - k);  // index of the place's one
        const char one = KRomanSymbols[base];
        const char five = base + 1 < 7 ? KRomanSymbols[base + 1] : '?';
        const char ten = base + 2 < 7 ? KRomanSymbols[base + 2] : '?';
        switch (digit) {
            case 1: result += one; break;
            case 2: result.append(2, one); break;
            case 3: result.append(3, one); break;
            case 4: result += one; result += five; break;
            case 5: result += five; break;
            case 6: result += five; result += one; break;
            case 7: result += five; result.append(2, one); break;
            case 8: result += five; result.append(3, one); break;
            case 9: result += one; result += ten; break;
            default: break;
        }
    }
    return result;
}

std::string SpellColumnLetters(std::int64_t N) {
    std::int64_t n = N < 0 ? -N : N;
    std::string result;
    while (n > 0) {
        --n;
        result.insert(result.begin(), static_cast<char>('A' + n % 26));
        n /= 26;
    }
    return result;
}

}  // namespace zarn
