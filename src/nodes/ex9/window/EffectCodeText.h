// What the effect code editor reads out of texts, without widgets: the line an entry
// of the compiler's error list names, the line a member of the effect is declared on,
// the entries of the member list, and the colouring runs of one line of shader code.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

class TKex9EffectDescription;

// The line number between the entry's first "(" and the next ")" ("memory(12): ..."
// gives 12); -1 when there is none or the text there is no number ("(12,5)").
std::int32_t ErrorLineOfEntry(std::string_view Entry);

// One entry per line of an error text (LF or CR LF); blank lines are dropped.
std::vector<std::string> SplitErrorText(std::string_view Text);

// The index of the first line, from the top, where Name occurs at column 5 or later,
// right after a blank, and before any "//" and any "<" of that line; -1 when none.
std::int32_t FindMemberLine(const std::vector<std::string>& Lines, std::string_view Name);

enum TKEffectMemberKind : std::uint8_t { emkHeader, emkParameter, emkFunction, emkTechnique };

struct TKEffectMember {
    std::string Text;
    TKEffectMemberKind Kind = emkHeader;
    bool Valid = true;        // techniques: validated on the device
    std::int32_t Index = -1;  // techniques: their index in the effect
};

// "__Parameters", the parameter names, "__Functions", the function names,
// "__Techniques", the technique names; only the headers without a description.
std::vector<TKEffectMember> EffectMembers(const TKex9EffectDescription* Description);

enum TKHlslTokenKind : std::uint8_t {
    htkPlain,
    htkComment,
    htkString,
    htkNumber,
    htkKeyword,
    htkType,
    htkFunction,
    htkPreprocessor
};

struct TKHlslRun {
    std::int32_t Start = 0;
    std::int32_t Length = 0;
    TKHlslTokenKind Kind = htkPlain;
    bool operator==(const TKHlslRun&) const = default;
};

// The coloured runs of one line (plain text gets none). InComment: the line starts
// inside a block comment; the answer says whether the next one does. Functions: the
// built-in function names (case-sensitive, as the language is).
bool HlslLineRuns(std::u16string_view Line, bool InComment, const std::set<std::u16string>& Functions,
                  std::vector<TKHlslRun>& Runs);

// The word (letters, digits, "_") around Position of Line; empty when none.
std::u16string_view WordAt(std::u16string_view Line, std::int32_t Position);

}  // namespace zarn
