#include "nodes/ex9/window/EffectCodeText.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "nodes/ex9/Effects.h"

namespace zarn {

std::int32_t ErrorLineOfEntry(std::string_view Entry) {
    const size_t open = Entry.find('(');
    if (open == std::string_view::npos) return -1;
    const size_t close = Entry.find(')', open + 1);
    if (close == std::string_view::npos) return -1;
    const std::string_view digits = Entry.substr(open + 1, close - open - 1);
    if (digits.empty() || digits.size() > 9) return -1;
    std::int32_t line = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
        line = line * 10 + (c - '0');
    }
    return line;
}

std::vector<std::string> SplitErrorText(std::string_view Text) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= Text.size()) {
        size_t end = Text.find('\n', start);
        if (end == std::string_view::npos) end = Text.size();
        std::string_view line = Text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") != std::string_view::npos) entries.emplace_back(line);
        start = end + 1;
    }
    return entries;
}

std::int32_t FindMemberLine(const std::vector<std::string>& Lines, std::string_view Name) {
    if (Name.empty()) return -1;
    for (size_t i = 0; i < Lines.size(); ++i) {
        const std::string& line = Lines[i];
        const size_t limit = std::min(line.find("//"), line.find('<'));
        // Column 5 (counted from 1) or later, right after a blank.
        for (size_t at = line.find(Name, 4); at != std::string::npos && at < limit;
             at = line.find(Name, at + 1))
            if (line[at - 1] == ' ' || line[at - 1] == '\t') return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::vector<TKEffectMember> EffectMembers(const TKex9EffectDescription* Description) {
    std::vector<TKEffectMember> members;
    members.push_back({"__Parameters", emkHeader});
    if (Description)
        for (const TKex9ParameterDesc& p : Description->Parameters) members.push_back({p.Name, emkParameter});
    members.push_back({"__Functions", emkHeader});
    if (Description)
        for (const std::string& f : Description->FunctionNames) members.push_back({f, emkFunction});
    members.push_back({"__Techniques", emkHeader});
    if (Description)
        for (const TKex9TechniqueDescGui& t : Description->TechniqueList)
            members.push_back({t.Name, emkTechnique, t.Valid, t.Index});
    return members;
}

namespace {

bool IsWordChar(char16_t C) { return C == u'_' || (C < 128 && std::isalnum(static_cast<unsigned char>(C))); }

// clang-format off
constexpr std::u16string_view KHlslKeywords[] = {
    u"break", u"case", u"cbuffer", u"column_major", u"compile", u"compile_fragment", u"const",
    u"continue", u"default", u"discard", u"do", u"else", u"extern", u"false", u"for", u"if",
    u"in", u"inline", u"inout", u"nointerpolation", u"NULL", u"out", u"packoffset", u"pass",
    u"register", u"return", u"row_major", u"sampler_state", u"shared", u"stateblock",
    u"stateblock_state", u"static", u"struct", u"switch", u"tbuffer", u"technique",
    u"technique10", u"true", u"typedef", u"uniform", u"volatile", u"while"};

constexpr std::u16string_view KHlslTypes[] = {
    u"void", u"string", u"texture", u"texture1D", u"texture2D", u"texture3D", u"textureCUBE",
    u"sampler", u"sampler1D", u"sampler2D", u"sampler3D", u"samplerCUBE", u"vector", u"matrix",
    u"dword", u"PixelShader", u"VertexShader", u"pixelshader", u"vertexshader"};
// clang-format on

// bool, int, uint, half, float, double and their vector (float3) and matrix (float4x4) forms.
bool IsNumericType(std::u16string_view Word) {
    for (const std::u16string_view base :
         {u"bool", u"int", u"uint", u"half", u"float", u"double", u"min16float"}) {
        if (Word.substr(0, base.size()) != base) continue;
        const std::u16string_view rest = Word.substr(base.size());
        auto dim = [](char16_t c) { return c >= u'1' && c <= u'4'; };
        if (rest.empty() || (rest.size() == 1 && dim(rest[0])) ||
            (rest.size() == 3 && dim(rest[0]) && rest[1] == u'x' && dim(rest[2])))
            return true;
    }
    return false;
}

TKHlslTokenKind WordKind(std::u16string_view Word, const std::set<std::u16string>& Functions) {
    if (std::find(std::begin(KHlslKeywords), std::end(KHlslKeywords), Word) != std::end(KHlslKeywords))
        return htkKeyword;
    if (IsNumericType(Word) ||
        std::find(std::begin(KHlslTypes), std::end(KHlslTypes), Word) != std::end(KHlslTypes))
        return htkType;
    if (Functions.count(std::u16string(Word))) return htkFunction;
    return htkPlain;
}

}  // namespace

bool HlslLineRuns(std::u16string_view Line, bool InComment, const std::set<std::u16string>& Functions,
                  std::vector<TKHlslRun>& Runs) {
    Runs.clear();
    const auto n = static_cast<std::int32_t>(Line.size());
    auto add = [&](std::int32_t Start, std::int32_t End, TKHlslTokenKind Kind) {
        if (End > Start && Kind != htkPlain) Runs.push_back({Start, End - Start, Kind});
    };
    std::int32_t i = 0;
    if (InComment) {
        const size_t end = Line.find(u"*/");
        if (end == std::u16string_view::npos) {
            add(0, n, htkComment);
            return true;
        }
        i = static_cast<std::int32_t>(end) + 2;
        add(0, i, htkComment);
    }
    // A line whose first non-blank is "#" is a preprocessor line up to any comment.
    const size_t first = Line.find_first_not_of(u" \t");
    if (!InComment && first != std::u16string_view::npos && Line[first] == u'#') {
        const size_t comment = Line.find(u"//", first);
        const auto end = comment == std::u16string_view::npos ? n : static_cast<std::int32_t>(comment);
        add(static_cast<std::int32_t>(first), end, htkPreprocessor);
        i = end;
    }
    while (i < n) {
        const char16_t c = Line[size_t(i)];
        const char16_t next = i + 1 < n ? Line[size_t(i) + 1] : u'\0';
        if (c == u'/' && next == u'/') {
            add(i, n, htkComment);
            return false;
        }
        if (c == u'/' && next == u'*') {
            const size_t end = Line.find(u"*/", size_t(i) + 2);
            if (end == std::u16string_view::npos) {
                add(i, n, htkComment);
                return true;
            }
            add(i, static_cast<std::int32_t>(end) + 2, htkComment);
            i = static_cast<std::int32_t>(end) + 2;
        } else if (c == u'"') {
            std::int32_t j = i + 1;
            while (j < n && Line[size_t(j)] != u'"') j += Line[size_t(j)] == u'\\' ? 2 : 1;
            j = std::min(j + 1, n);
            add(i, j, htkString);
            i = j;
        } else if ((c >= u'0' && c <= u'9') || (c == u'.' && next >= u'0' && next <= u'9')) {
            std::int32_t j = i + 1;
            while (j < n && (IsWordChar(Line[size_t(j)]) || Line[size_t(j)] == u'.')) ++j;
            add(i, j, htkNumber);
            i = j;
        } else if (IsWordChar(c)) {
            std::int32_t j = i + 1;
            while (j < n && IsWordChar(Line[size_t(j)])) ++j;
            add(i, j, WordKind(Line.substr(size_t(i), size_t(j - i)), Functions));
            i = j;
        } else {
            ++i;
        }
    }
    return false;
}

std::u16string_view WordAt(std::u16string_view Line, std::int32_t Position) {
    const auto n = static_cast<std::int32_t>(Line.size());
    if (Position < 0 || Position > n) return {};
    std::int32_t start = Position, end = Position;
    while (start > 0 && IsWordChar(Line[size_t(start) - 1])) --start;
    while (end < n && IsWordChar(Line[size_t(end)])) ++end;
    return Line.substr(size_t(start), size_t(end - start));
}

}  // namespace zarn
