#include "core/input/KeyboardUtils.h"

#include <algorithm>
#include <charconv>

#include "utils/StringUtils.h"

namespace zarn {

namespace {

struct TKKeyName {
    std::uint16_t Code;
    const char* Name;
};

// The named keys. Digits and capital letters are named by their character;
// everything else not listed here is "<KEYn>".
constexpr TKKeyName KKeyNames[] = {
    {1, "<LBUTTON>"},     {2, "<RBUTTON>"},     {3, "<CANCEL>"},     {4, "<MBUTTON>"},
    {8, "<BACK>"},        {9, "<TAB>"},         {12, "<CLEAR>"},     {13, "<RETURN>"},
    {16, "<SHIFT>"},      {17, "<CONTROL>"},    {18, "<ALT>"},       {19, "<PAUSE>"},
    {20, "<CAPITAL>"},    {21, "<HANGULKANA>"}, {23, "<JUNJA>"},     {24, "<FINAL>"},
    {25, "<KANJIHANJA>"}, {27, "<ESCAPE>"},     {28, "<CONVERT>"},   {29, "<NONCONVERT>"},
    {30, "<ACCEPT>"},     {31, "<MODECHANGE>"}, {32, "<SPACE>"},     {33, "<PRIOR>"},
    {34, "<NEXT>"},       {35, "<END>"},        {36, "<HOME>"},      {37, "<LEFT>"},
    {38, "<UP>"},         {39, "<RIGHT>"},      {40, "<DOWN>"},      {41, "<SELECT>"},
    {42, "<PRINT>"},      {43, "<EXECUTE>"},    {44, "<SNAPSHOT>"},  {45, "<INSERT>"},
    {46, "<DELETE>"},     {47, "<HELP>"},       {91, "<LWIN>"},      {92, "<RWIN>"},
    {93, "<APPS>"},       {96, "<NUMPAD0>"},    {97, "<NUMPAD1>"},   {98, "<NUMPAD2>"},
    {99, "<NUMPAD3>"},    {100, "<NUMPAD4>"},   {101, "<NUMPAD5>"},  {102, "<NUMPAD6>"},
    {103, "<NUMPAD7>"},   {104, "<NUMPAD8>"},   {105, "<NUMPAD9>"},  {106, "<MULTIPLY>"},
    {107, "<ADD>"},       {108, "<SEPARATOR>"}, {109, "<SUBTRACT>"}, {110, "<DECIMAL>"},
    {111, "<DIVIDE>"},    {112, "<F1>"},        {113, "<F2>"},       {114, "<F3>"},
    {115, "<F4>"},        {116, "<F5>"},        {117, "<F6>"},       {118, "<F7>"},
    {119, "<F8>"},        {120, "<F9>"},        {121, "<F10>"},      {122, "<F11>"},
    {123, "<F12>"},       {124, "<F13>"},       {125, "<F14>"},      {126, "<F15>"},
    {127, "<F16>"},       {128, "<F17>"},       {129, "<F18>"},      {130, "<F19>"},
    {131, "<F20>"},       {132, "<F21>"},       {133, "<F22>"},      {134, "<F23>"},
    {135, "<F24>"},       {144, "<NUMLOCK>"},   {145, "<SCROLL>"},   {160, "<LSHIFT>"},
    {161, "<RSHIFT>"},    {162, "<LCONTROL>"},  {163, "<RCONTROL>"}, {164, "<LMENU>"},
    {165, "<RMENU>"},     {229, "<PROCESSKEY>"}, {246, "<ATTN>"},    {247, "<CRSEL>"},
    {248, "<EXSEL>"},     {249, "<EREOF>"},     {250, "<PLAY>"},     {251, "<ZOOM>"},
    {252, "<NONAME>"},    {253, "<PA1>"},       {254, "<OEM_CLEAR>"},
};

bool IsDigitOrCapital(char C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z'); }

}  // namespace

std::string VirtualKeyToName(std::uint16_t Code) {
    if (Code < 128 && IsDigitOrCapital(static_cast<char>(Code))) return std::string(1, static_cast<char>(Code));
    for (const TKKeyName& key : KKeyNames)
        if (key.Code == Code) return key.Name;
    return "<KEY" + std::to_string(Code) + ">";
}

std::uint16_t NameToVirtualKey(std::string_view Name) {
    if (!Name.empty() && IsDigitOrCapital(Name[0])) return static_cast<std::uint16_t>(Name[0]);
    for (const TKKeyName& key : KKeyNames)
        if (Name == key.Name) return key.Code;
    // "<KEY123>": the text from the fifth character to the one before the last.
    const std::string_view digits = Name.size() > 5 ? Name.substr(4, Name.size() - 5) : std::string_view();
    std::uint16_t code = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        throw EKConvertError("'" + std::string(digits) + "' is not a valid integer value");
    return code;
}

void TKKeyboardStringSet::AddKey(std::uint16_t Code) {
    std::string name = VirtualKeyToName(Code);
    if (std::find(FNames.begin(), FNames.end(), name) == FNames.end()) FNames.push_back(std::move(name));
}

void TKKeyboardStringSet::RemoveKey(std::uint16_t Code) {
    const std::string name = VirtualKeyToName(Code);
    FNames.erase(std::remove(FNames.begin(), FNames.end(), name), FNames.end());
}

std::string TKKeyboardStringSet::GetKeys() const {
    std::string keys;
    for (const std::string& name : FNames) keys += name;
    return keys;
}

void TKKeyboardStringSet::ParseKeys(std::string_view Text) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    FNames.clear();
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '<') {
            const std::size_t close = Text.find('>', i);
            if (close == std::string_view::npos) break;
            std::string name;
            for (std::size_t k = i; k <= close; ++k) name += upper(Text[k]);
            FNames.push_back(std::move(name));
            i = close;
        } else if (c != '\r' && c != '\n' && c != ' ' && c != ',' && c != ';') {
            FNames.emplace_back(1, upper(c));
        }
    }
}

bool TKKeyboardStringSet::ContainsKey(std::string_view Name) const {
    return !Name.empty() && std::find(FNames.begin(), FNames.end(), Name) != FNames.end();
}

}  // namespace zarn
