// The string operation nodes.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

#include "../../support/MemoryBudget.h"
#include "../values/ValueNodeFixture.h"
#include "core/pins/SliceIndex.h"
#include "core/pins/StringPin.h"
#include "nodes/strings/StringOperations.h"
#include "utils/MemoryAccount.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The string nodes recompute the slices whose inputs changed in the frame,
// so their outputs are pulled inside each frame (as a renderer pulls), before
// the frame's reset forgets the changes.
class StringNodeTest : public ValueNodeTest {
protected:
    void SetUp() override {
        ValueNodeTest::SetUp();
        GMainloop->OnPrepareGraph.Subscribe(KMethod::Of<&StringNodeTest::PullAll>(this));
    }
    void TearDown() override {
        GMainloop->OnPrepareGraph.Unsubscribe(KMethod::Of<&StringNodeTest::PullAll>(this));
        ValueNodeTest::TearDown();
    }
    void PullAll(void*, const TKVariant&) {
        for (TKNode* node : FNodes) node->UpdateAllOutputs();
    }
    static void SetStrings(TKNode* Node, const std::string& PinName, const std::vector<std::string>& Texts) {
        auto* pin = dynamic_cast<TKStringPin*>(Pin(Node, PinName));
        ASSERT_NE(pin, nullptr);
        pin->ForceSliceCount(static_cast<std::int32_t>(Texts.size()));
        for (std::size_t i = 0; i < Texts.size(); ++i) pin->SetStringNotify(static_cast<std::int32_t>(i), Texts[i]);
    }
    std::vector<std::string> Strings(TKNode* Node, const std::string& PinName) {
        Frame();
        return StringsNow(Node, PinName);
    }
    // A new frame, then the value slices as it left them.
    std::vector<double> Values(TKNode* Node, const std::string& PinName) {
        Frame();
        return ValuesNow(Node, PinName);
    }
    static std::vector<double> ValuesNow(TKNode* Node, const std::string& PinName) {
        std::vector<double> values;
        TKBasicValuePin* pin = ValuePin(Node, PinName);
        for (std::int32_t i = 0; pin && i < pin->SliceCount; ++i) values.push_back(pin->GetValue(i));
        return values;
    }
    // The slices as the last frame left them.
    static std::vector<std::string> StringsNow(TKNode* Node, const std::string& PinName) {
        auto* pin = dynamic_cast<TKStringPin*>(Pin(Node, PinName));
        std::vector<std::string> texts;
        if (!pin) return texts;
        for (std::int32_t i = 0; i < pin->SliceCount; ++i) texts.push_back(pin->GetString(i));
        return texts;
    }
};

TEST(SplitQuotedTest, SeparatorsQuotesAndEmptyItems) {
    struct Case {
        const char* Text;
        const char* Separator;
        const char* Opening;
        const char* Closing;
        bool Keep;
        std::vector<std::string> Items;
    };
    const Case cases[] = {
        {"a,'b,c',d", ",", "'", "'", false, {"a", "b,c", "d"}},
        {"a,'b,c',d", ",", "'", "'", true, {"a", "'b,c'", "d"}},
        {"a,,b", ",", "", "", false, {"a", "", "b"}},
        {"a,b,", ",", "", "", false, {"a", "b"}},
        {",a", ",", "", "", false, {"", "a"}},
        {"", ",", "", "", false, {""}},
        {"'it''s',x", ",", "'", "'", false, {"it's", "x"}},
        {"a b", "", "", "", false, {"a b"}},
        // Two-character separators split as substrings.
        {"a, b, c", ", ", "", "", false, {"a", "b", "c"}},
        {"a, 'b, c', d", ", ", "'", "'", false, {"a", "b, c", "d"}},
        {"a,(b,c),d", ",", "(", ")", false, {"a", "b,c", "d"}},
        {"x\r\ny\nz", "\r", "", "", false, {"x", "y", "z"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> items;
        SplitQuoted(c.Text, c.Separator, c.Opening, c.Closing, c.Keep, items);
        EXPECT_THAT(items, ElementsAreArray(c.Items)) << c.Text << " keep " << c.Keep;
    }
}

TEST_F(StringNodeTest, SeparateListsItemsWithTheirFormerIndex) {
    TKNode* sep = Create("Separate (String)");
    Set(sep, "Intersperse", "Comma");
    Set(sep, "Ignore between", "Single");
    SetStrings(sep, "Input", {"a,'b,c',d", "", "x,y"});
    EXPECT_THAT(Strings(sep, "Output"), ElementsAre("a", "b,c", "d", "", "x", "y"));
    EXPECT_THAT(ValuesNow(sep, "Former Index"), ElementsAre(0, 0, 0, 1, 2, 2));
    Set(sep, "Keep Quotes", "1");
    EXPECT_THAT(Strings(sep, "Output"), ElementsAre("a", "'b,c'", "d", "", "x", "y"));
}

// One text splits into as many items as it has separators: 4 MB of commas
// are four million items. They are held against the storage limit as they
// come, not only between two input slices, so the refusal names a growth step
// of the list, never the count of the whole split, and nothing of it is kept.
TEST_F(StringNodeTest, SeparateRefusesItemsAsOneTextSplits) {
    SetStorageLimit(std::uint64_t{8} << 20);
    const std::string commas(std::size_t{1} << 22, ',');
    for (const char* quotes : {"None", "Double"}) {
        SCOPED_TRACE(quotes);
        TKNode* sep = Create("Separate (String)");
        Set(sep, "Intersperse", "Comma");
        Set(sep, "Ignore between", quotes);
        SetStrings(sep, "Input", {commas});
        FLog->Entries.clear();
        EXPECT_TRUE(Strings(sep, "Output").empty());
        std::int64_t refused = 0;
        for (const auto& [severity, text] : FLog->Entries)
            if (severity == cmlWarning && text.find(" slices need ") != std::string::npos)
                refused = std::atoll(text.c_str());
        EXPECT_GT(refused, 0);
        EXPECT_LT(refused, std::int64_t{1} << 21);
        SetStrings(sep, "Input", {"a,b"});
        EXPECT_THAT(Strings(sep, "Output"), ElementsAre("a", "b"));
        Remove(sep);
    }
    SetStorageLimit(0);
}

// Each text a node builds is held to 256 MB, and all the texts of its slices
// together to the storage limit: a hundred slices of a megabyte each are
// refused here (8 MB) before the first is built, with "N slices need M MB",
// and built once they fit.
TEST_F(StringNodeTest, TheTextsOfAllSlicesTogetherAreHeldToTheStorageLimit) {
    struct Case {
        const char* Node;
        const char* Text;     // a string input, given "0123456789" for every slice
        const char* Count;    // its count input
        const char* Huge;     // a megabyte for each slice
        const char* Small;
        std::size_t Length;  // of a slice's text at Small
    };
    const Case cases[] = {
        {"Repeat (String)", "Text", "Count", "100000", "3", 30},
        {"Multiply (String)", "String", "Scalar", "100000", "3", 30},
        {"Pad (String)", "Input", "Size", "1000000", "30", 30},
    };
    SetStorageLimit(std::uint64_t{8} << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node);
        TKNode* node = Create(c.Node);
        SetStrings(node, c.Text, std::vector<std::string>(100, "0123456789"));
        Set(node, c.Count, c.Huge);
        FLog->Entries.clear();
        std::vector<std::string> texts = Strings(node, "Output");
        EXPECT_EQ(texts, std::vector<std::string>(100, ""));
        EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "100 slices need 95 MB"));
        Set(node, c.Count, c.Small);
        texts = Strings(node, "Output");
        ASSERT_EQ(texts.size(), 100u);
        for (const std::string& text : texts) EXPECT_EQ(text.size(), c.Length);
        Remove(node);
    }
    SetStorageLimit(0);
}

// A string slice is charged what it holds with a short text of its own (the
// text's shared block and its characters), not the slice's pointer alone: a
// count whose values fit the limit and whose texts do not is refused with the
// warning before a text is made, and computed once the limit holds them.
TEST_F(StringNodeTest, ACountIsChargedWhatItsTextsHold) {
    struct Case {
        const char* Node;
        const char* Input;
        bool Texts;  // the input is a string input
        const char* Output;
        std::int32_t Count;
    };
    // Under 32 MB: each input alone fits (300,000 values take 3 MB), but not
    // with the node's texts beside it.
    const Case cases[] = {
        {"AsString (Value)", "Input", false, "Output", 300000},
        {"TimeToString (String)", "Time", false, "String", 300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node);
        SetStorageLimit(std::uint64_t{32} << 20);
        TKNode* node = Create(c.Node);
        const auto n = static_cast<std::size_t>(c.Count);
        if (c.Texts)
            SetStrings(node, c.Input, std::vector<std::string>(n, "0.5000"));
        else
            SetValues(node, c.Input, std::vector<double>(n, 0.5));
        FLog->Entries.clear();
        EXPECT_TRUE(Strings(node, c.Output).empty());
        EXPECT_TRUE(FLog->HasPrefix(cmlWarning, std::to_string(c.Count) + " slices need "));
        SetStorageLimit(std::uint64_t{256} << 20);
        if (c.Texts)
            SetStrings(node, c.Input, std::vector<std::string>(n, "0.2500"));
        else
            SetValues(node, c.Input, std::vector<double>(n, 0.25));
        EXPECT_EQ(Strings(node, c.Output).size(), n);
        Remove(node);
    }
    SetStorageLimit(0);
}

// Story: an all-or-none text node refused its texts left every slice empty,
// though its last texts were whole: a write-mode Writer (File) behind Add
// (String) rewrote its file to 0 bytes at each refusal, Change (String) fired
// at each start and end of one, and Pad (String) refused kept an old slice
// and marked it new. Refused, each keeps the texts of its last whole frame,
// and nothing behind it sees a change.
TEST_F(StringNodeTest, ARefusedAllOrNoneNodeKeepsItsLastWholeTexts) {
    struct Case {
        const char* Node;
        const char* Text;   // a string input: "0123456789" in each of 100 slices
        const char* Count;  // its count input ...
        const char* Huge;   // ... asking a megabyte for each slice (100 MB: refused)
        const char* Small;
    };
    const Case cases[] = {
        {"Repeat (String)", "Text", "Count", "100000", "3"},
        {"Multiply (String)", "String", "Scalar", "100000", "3"},
        {"Pad (String)", "Input", "Size", "1000000", "30"},
        {"Add (String)", "Input 1", nullptr, nullptr, nullptr},
    };
    SetStorageLimit(std::uint64_t{8} << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node);
        TKNode* node = Create(c.Node);
        TKNode* change = Create("Change (String)");
        ASSERT_TRUE(Pin(node, "Output")->SetLink(Pin(change, "Input"), nullptr, true));
        SetStrings(node, c.Text, std::vector<std::string>(100, "0123456789"));
        if (c.Count) Set(node, c.Count, c.Small);
        const std::vector<std::string> whole = Strings(node, "Output");
        ASSERT_EQ(whole.size(), 100u);
        ASSERT_FALSE(whole[0].empty());
        Frame();
        FLog->Entries.clear();
        if (c.Count)
            Set(node, c.Count, c.Huge);
        else  // 100 texts of 100 KB
            SetStrings(node, c.Text, std::vector<std::string>(100, std::string(100000, 'x')));
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            EXPECT_EQ(Strings(node, "Output"), whole);
            EXPECT_EQ(ValuesNow(change, "OnChange"), std::vector<double>(100, 0));
        }
        EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "100 slices need "));
        if (c.Count) {
            Set(node, c.Count, c.Small);
            EXPECT_EQ(Strings(node, "Output"), whole);
        }
        Remove(change);
        Remove(node);
    }
    SetStorageLimit(0);
}

// Story: Add (String) ran out of memory in the middle of its loop and left
// the texts it had made beside those of the frame before (117 of 319 contents
// written out mixed). Here the account refuses its sixth new text: it keeps
// every text of its last whole frame, says so once, and makes them all once
// they fit.
TEST_F(StringNodeTest, AnAddRefusedInTheMiddleOfItsTextsKeepsNoneOfThem) {
    TKNode* add = Create("Add (String)");
    TKNode* change = Create("Change (String)");
    ASSERT_TRUE(Pin(add, "Output")->SetLink(Pin(change, "Input"), nullptr, true));
    std::vector<std::string> first, second;
    for (int i = 0; i < 10; ++i) {
        first.push_back(std::string(1000, 'a') + std::to_string(i));
        second.push_back(std::string(1000, 'b') + std::to_string(i));
    }
    SetStrings(add, "Input 1", first);
    SetStrings(add, "Input 2", {"!"});
    const std::vector<std::string> whole = Strings(add, "Output");
    ASSERT_EQ(whole[9], first[9] + "!");
    Frame();
    SetStrings(add, "Input 1", second);
    FLog->Entries.clear();
    {
        // Room for five new texts of a thousand bytes (the last frame's stay
        // held until the new ones are whole; Change shares them).
        const TKMemoryBudget room(5 * TKSharedString::TextBytes(1001) + 512);
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            EXPECT_EQ(Strings(add, "Output"), whole);
            EXPECT_EQ(ValuesNow(change, "OnChange"), std::vector<double>(10, 0));
        }
    }
    int said = 0;
    for (const auto& [severity, text] : FLog->Entries)
        if (text.find("a text of 1002 bytes needs") != std::string::npos) ++said;
    EXPECT_EQ(said, 1);
    const std::vector<std::string> after = Strings(add, "Output");
    ASSERT_EQ(after.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(after[i], second[i] + "!");
    EXPECT_EQ(ValuesNow(change, "OnChange"), std::vector<double>(10, 1));
}

TEST_F(StringNodeTest, JoinQuoteRepeatPadAndCase) {
    TKNode* add = Create("Add (String)");
    SetStrings(add, "Input 1", {"a"});
    SetStrings(add, "Input 2", {"b"});
    EXPECT_THAT(Strings(add, "Output"), ElementsAre("ab"));
    Set(add, "Intersperse", "CarriageReturnLineFeed");
    EXPECT_THAT(Strings(add, "Output"), ElementsAre("a\r\nb"));
    // A choice per slice.
    SetStrings(add, "Input 1", {"a", "c"});
    SetStrings(add, "Input 2", {"b", "d"});
    Set(add, "Intersperse", "Comma,Space");
    EXPECT_THAT(Strings(add, "Output"), ElementsAre("a,b", "c d"));

    TKNode* quote = Create("Quote (String)");
    SetStrings(quote, "Input", {"x"});
    Set(quote, "Quote Mode", "French");
    EXPECT_THAT(Strings(quote, "Output"), ElementsAre("\xABx\xBB"));

    TKNode* repeat = Create("Repeat (String)");
    SetStrings(repeat, "Text", {"ab"});
    Set(repeat, "Count", "3,-3");
    EXPECT_THAT(Strings(repeat, "Output"), ElementsAre("ababab", ""));

    TKNode* pad = Create("Pad (String)");
    SetStrings(pad, "Input", {"abc", "abcdef"});
    SetStrings(pad, "Padding", {""});
    Set(pad, "Size", "6,3");
    Set(pad, "Align", "Right");
    EXPECT_THAT(Strings(pad, "Output"), ElementsAre("   abc", "def"));

    TKNode* caps = Create("Caps (String)");
    SetStrings(caps, "Input", {"stra\xDF" "e ab\tcd"});
    Set(caps, "Caps Mode", "UpperCase");
    EXPECT_THAT(Strings(caps, "Output"), ElementsAre("STRASSE AB\tCD"));
    Set(caps, "Caps Mode", "FirstChar");
    EXPECT_THAT(Strings(caps, "Output"), ElementsAre("Stra\xDF" "e Ab\tCd"));

    TKNode* sub = Create("Subtract (String)");
    SetStrings(sub, "Operand 1", {"abcabc", "xyz"});
    SetStrings(sub, "Operand 2", {"bc", "q"});
    Set(sub, "Occurence Mode", "All");
    EXPECT_THAT(Strings(sub, "Result"), ElementsAre("aa", "xyz"));
}

TEST_F(StringNodeTest, BytesLengthsAndNormalForms) {
    TKNode* bytes = Create("Byte (String)");
    SetStrings(bytes, "Input", {"AB", ""});
    Set(bytes, "Byte Output Mode", "Decimal");
    EXPECT_THAT(Strings(bytes, "Output"), ElementsAre("65 66 ", ""));
    Set(bytes, "Byte Output Mode", "Hex");
    EXPECT_THAT(Strings(bytes, "Output"), ElementsAre("41 42 ", ""));

    TKNode* length = Create("Length (String)");
    SetStrings(length, "Input", {"\xF0\x9F\x98\x80", "caf\xC3\xA9"});
    EXPECT_THAT(Values(length, "Count"), ElementsAre(4, 5));
    Set(length, "Character Encoding", "UTF8");
    EXPECT_THAT(Values(length, "Count"), ElementsAre(2, 4));  // U+1F600 is a surrogate pair
    // A choice per slice.
    Set(length, "Character Encoding", "ANSI,UTF8");
    EXPECT_THAT(Values(length, "Count"), ElementsAre(4, 4));

    TKNode* norm = Create("Normalize (String)");
    SetStrings(norm, "Input", {"e\xCC\x81"});
    EXPECT_THAT(Strings(norm, "Output"), ElementsAre("\xC3\xA9"));
    Set(norm, "Normalization Form", "CanonicalDecomposition");
    SetStrings(norm, "Input", {"\xC3\xA9"});
    EXPECT_THAT(Strings(norm, "Output"), ElementsAre("e\xCC\x81"));
    EXPECT_EQ(NormalizeUTF8("\xEF\xAC\x81", cmnfCompatibilityComposition), "fi");  // the ligature U+FB01
    EXPECT_EQ(NormalizeUTF8("a\xFF", cmnfCanonicalComposition), "a\xEF\xBF\xBD");  // invalid byte: U+FFFD
}

TEST_F(StringNodeTest, ChangeDiffEqualCleanAndSubstitute) {
    TKNode* change = Create("Change (String)");
    TKNode* diff = Create("Diff (String)");
    SetStrings(change, "Input", {"a", "b"});
    SetStrings(diff, "Input", {"a"});
    EXPECT_THAT(Values(change, "OnChange"), ElementsAre(1, 1));
    EXPECT_THAT(StringsNow(diff, "Output"), ElementsAre("a"));
    EXPECT_THAT(Values(change, "OnChange"), ElementsAre(0, 0));
    EXPECT_THAT(StringsNow(diff, "Output"), ElementsAre(""));

    TKNode* eq = Create("EQ (String)");
    SetStrings(eq, "Input 1", {"Abc", "x"});
    SetStrings(eq, "Input 2", {"aBC"});
    EXPECT_THAT(Values(eq, "Output"), ElementsAre(0, 0));
    Set(eq, "Case Sensitive", "0");
    EXPECT_THAT(Values(eq, "Output"), ElementsAre(1, 0));
    EXPECT_THAT(ValuesNow(eq, "Inverse Output"), ElementsAre(0, 1));

    TKNode* clean = Create("Clean (String)");
    SetStrings(clean, "Input", {" \t a b \x7F\r\n", "  "});
    EXPECT_THAT(Strings(clean, "Output"), ElementsAre("a b", ""));

    // The To index runs on across the slices: k * n(From) + j.
    TKNode* subst = Create("Substitute (String)");
    SetStrings(subst, "Input", {"ab", "ab"});
    SetStrings(subst, "From", {"a", "b"});
    SetStrings(subst, "To", {"1", "2", "3"});
    EXPECT_THAT(Strings(subst, "Output"), ElementsAre("12", "31"));
    SetStrings(subst, "To", {});
    EXPECT_THAT(Strings(subst, "Output"), ElementsAre());
}

// Each input slice goes through every replacement: the searches of a frame
// are held to the storage rule, a short text's bytes each, before any is made.
TEST_F(StringNodeTest, SubstituteHoldsItsReplacementsToTheStorageLimit) {
    TKNode* subst = Create("Substitute (String)");
    SetStrings(subst, "Input", std::vector<std::string>(1000, "abc"));
    SetStrings(subst, "To", {"x"});
    SetStorageLimit(std::uint64_t{8} << 20);
    // 1,000 x 1,000 searches are 116 MB: refused, said, and no texts.
    SetStrings(subst, "From", std::vector<std::string>(1000, "b"));
    FLog->Entries.clear();
    EXPECT_EQ(Strings(subst, "Output"), std::vector<std::string>(1000, ""));
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "1000000 slices need "));
    // 1,000 x 10 fit.
    SetStrings(subst, "From", std::vector<std::string>(10, "b"));
    EXPECT_EQ(Strings(subst, "Output"), std::vector<std::string>(1000, "axc"));
    SetStorageLimit(0);
}

TEST_F(StringNodeTest, SpectralAddJoinsEachBin) {
    TKNode* add = Create("Add (String Spectral)");
    SetStrings(add, "Input", {"a", "b", "c"});
    Set(add, "Bin Size", "2");
    Set(add, "Intersperse", "Dash");
    EXPECT_THAT(Strings(add, "Output"), ElementsAre("a-b", "c-a"));
}

}  // namespace
}  // namespace zarn::test
