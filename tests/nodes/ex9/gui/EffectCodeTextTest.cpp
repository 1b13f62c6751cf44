// What the effect code editor reads out of texts, without widgets: error lines, the
// declaration line of a member, the member list entries and the colouring runs.
#include <gtest/gtest.h>

#include "../../../core/NodeFixture.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/window/EffectCodeText.h"

namespace zarn::test {
namespace {

TEST(EffectCodeTextTest, AnErrorEntryNamesALineOnlyWithANumberInItsFirstBrackets) {
    const struct {
        const char* Entry;
        std::int32_t Line;
    } cases[] = {
        {"memory(12): error: unexpected token", 12},
        {"memory(1): error: effect pools are not supported", 1},
        {"C:\\fx\\a.fx(12,5): error X3000", -1},  // line and column: no line
        {"inc.fxh line 12: error: text", -1},     // an include's: nothing bracketed
        {"memory(): error", -1},
        {"memory(12: error", -1},
        {"f(x) memory(7)", -1},  // only the first brackets count
        {"memory(99999999999): error", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorLineOfEntry(c.Entry), c.Line) << c.Entry;
}

TEST(EffectCodeTextTest, ErrorTextsSplitIntoOneEntryPerNonBlankLine) {
    EXPECT_EQ(SplitErrorText("memory(3): error: a\r\nmemory(4): error: b\n\n  \nlast"),
              (std::vector<std::string>{"memory(3): error: a", "memory(4): error: b", "last"}));
    EXPECT_TRUE(SplitErrorText("").empty());
}

TEST(EffectCodeTextTest, AMemberIsFoundWhereItIsDeclared) {
    const std::vector<std::string> lines = {
        "// tWVP is the world view projection",  // in a comment
        "tWVP",                                  // before column 5
        "float4x4 mytWVP : WORLD;",              // not after a blank
        "float4 Color <string UIName = \"tWVP\";>;",
        "float4x4 tWVP : WORLDVIEWPROJECTION; // tWVP",
        "float4 PS(vs2ps In) : COLOR",
        "    PixelShader = compile ps_2_0 PS();",
    };
    const struct {
        const char* Name;
        std::int32_t Line;
    } cases[] = {{"tWVP", 4}, {"PS", 5}, {"Color", 3}, {"vs2ps", -1}, {"In", 5}, {"Missing", -1}, {"", -1}};
    for (const auto& c : cases) EXPECT_EQ(FindMemberLine(lines, c.Name), c.Line) << c.Name;
}

// A description needs the core (its technique enumeration is a sub-type).
class EffectMembersTest : public NodeTest {};

TEST_F(EffectMembersTest, TheMemberListHasItsThreeHeadersWithTheEffectsMembers) {
    TKex9EffectDescription desc;
    desc.Parameters.resize(2);
    desc.Parameters[0].Name = "Color";
    desc.Parameters[1].Name = "Tex";
    desc.FunctionNames = {"VS", "PS"};
    desc.TechniqueList = {{"TPlain", true, 0}, {"TFancy", false, 1}};
    const std::vector<TKEffectMember> members = EffectMembers(&desc);
    std::vector<std::string> texts;
    for (const auto& m : members) texts.push_back(m.Text);
    EXPECT_EQ(texts, (std::vector<std::string>{"__Parameters", "Color", "Tex", "__Functions", "VS", "PS",
                                               "__Techniques", "TPlain", "TFancy"}));
    EXPECT_EQ(members[8].Kind, emkTechnique);
    EXPECT_FALSE(members[8].Valid);
    EXPECT_EQ(members[8].Index, 1);
    EXPECT_EQ(EffectMembers(nullptr).size(), 3u);
}

TEST(EffectCodeTextTest, ShaderLinesAreColouredByKindAndBlockCommentsCarryOver) {
    const std::set<std::u16string> functions = {u"mul", u"tex2D"};
    using R = TKHlslRun;
    const struct {
        const char16_t* Line;
        bool InComment, OutComment;
        std::vector<TKHlslRun> Runs;
    } cases[] = {
        {u"float4x4 tWVP : WORLDVIEWPROJECTION;", false, false, {R{0, 8, htkType}}},
        {u"return mul(Pos, 2.5f); // done",
         false,
         false,
         {R{0, 6, htkKeyword}, R{7, 3, htkFunction}, R{16, 4, htkNumber}, R{23, 7, htkComment}}},
        {u"#include <light.fxh> // lights", false, false, {R{0, 21, htkPreprocessor}, R{21, 9, htkComment}}},
        {u"a /* open", false, true, {R{2, 7, htkComment}}},
        {u"still inside", true, true, {R{0, 12, htkComment}}},
        {u"end */ technique T", true, false, {R{0, 6, htkComment}, R{7, 9, htkKeyword}}},
        {u"string s = \"a \\\" b\";", false, false, {R{0, 6, htkType}, R{11, 8, htkString}}},
        {u"float3x5 floaty myfunc", false, false, {}},  // not types, not listed
        {u"", false, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<TKHlslRun> runs;
        EXPECT_EQ(HlslLineRuns(c.Line, c.InComment, functions, runs), c.OutComment);
        EXPECT_EQ(runs, c.Runs) << std::string(c.Line, c.Line + std::char_traits<char16_t>::length(c.Line));
    }
}

TEST(EffectCodeTextTest, TheWordAtAPositionSpansLettersDigitsAndUnderscores) {
    EXPECT_EQ(WordAt(u"x = tex2D(Samp);", 6), u"tex2D");
    EXPECT_EQ(WordAt(u"x = tex2D(Samp);", 9), u"tex2D");  // right after it
    EXPECT_EQ(WordAt(u"a + b", 2), u"");
    EXPECT_EQ(WordAt(u"my_var", 0), u"my_var");
    EXPECT_EQ(WordAt(u"ab", 7), u"");
}

}  // namespace
}  // namespace zarn::test
