// The one vocabulary of key names, used by the keyboard state objects and by
// the keyboard nodes that type keys. Keys are numbered with the virtual-key
// codes patches store ("<SHIFT>" is 16, "A" is 65); the platform layer turns
// its own key numbers into these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// A digit (48..57) or capital letter (65..90) is named by that character; a
// code of the table by its name ("<SHIFT>", "<F1>", "<NUMPAD0>"); any other
// code is "<KEY" + its decimal value + ">".
std::string VirtualKeyToName(std::uint16_t Code);

// The reverse: a name starting with a digit or a capital letter gives that
// character's code (the rest is ignored); else the code of the table entry
// with exactly that name; else the number between "<KEY" and ">" (the fifth
// character up to the one before the last). EKConvertError when that is no
// number, and for an empty name.
std::uint16_t NameToVirtualKey(std::string_view Name);

// A list of key names, unsorted, in the order the keys went down.
class TKKeyboardStringSet {
public:
    // Adds VirtualKeyToName(Code) unless the list holds it (key repeat adds nothing).
    void AddKey(std::uint16_t Code);
    // Deletes every entry equal to that name.
    void RemoveKey(std::uint16_t Code);
    // All entries without separator: Shift then A gives "<SHIFT>A".
    std::string GetKeys() const;
    // Refills the list from a key text, left to right: "<" opens a bracketed
    // name running to the next ">" (kept, in upper case); outside brackets
    // CR, LF, blank, "," and ";" separate, and every other character is a
    // one-character name in upper case. Duplicates stay; an unclosed "<"
    // swallows the rest: "a, b;<shift>" gives A, B, <SHIFT>.
    void ParseKeys(std::string_view Text);
    // Some entry equals Name exactly; false for "".
    bool ContainsKey(std::string_view Name) const;
    // Deletes entry Index (unchecked).
    void Delete(std::int32_t Index) { FNames.erase(FNames.begin() + Index); }

    void Clear() { FNames.clear(); }
    std::int32_t Count() const { return static_cast<std::int32_t>(FNames.size()); }
    const std::string& Get(std::int32_t Index) const { return FNames[Index]; }

private:
    std::vector<std::string> FNames;
};

}  // namespace zarn
