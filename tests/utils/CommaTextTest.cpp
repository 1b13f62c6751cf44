#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "utils/CommaText.h"
#include "utils/StringLists.h"

namespace zarn {
namespace {

using Items = std::vector<std::string>;

std::string Join(const Items& items) { return JoinCommaText(items); }

// The items as the reader's views give them (unquoted ones read in place).
Items ReadViews(std::string_view text) {
    TKCommaTextReader reader(text);
    std::string scratch;
    std::string_view item;
    Items items;
    while (reader.NextView(item, scratch)) items.emplace_back(item);
    return items;
}

TEST(CommaText, Writing) {
    const struct {
        Items List;
        std::string Text;
    } cases[] = {
        {{}, ""},
        {{""}, "||"},
        {{"", ""}, ","},
        {{"", "", ""}, ",,"},
        {{"1", "2.5", "-3"}, "1,2.5,-3"},
        {{"hello world", "a|b"}, "|hello world|,|a||b|"},
        {{"A", "", "B"}, "A,,B"},
        {{"a", ""}, "a,"},
        {{"x"}, "x"},
        {{"tab\there"}, "|tab\there|"},
        {{"line\nbreak"}, "|line\nbreak|"},
        {{" leading"}, "| leading|"},
        {{"\""}, "\""},  // a double quote alone needs no quoting
        {{"a,b"}, "|a,b|"},
        {{"\xD8\xFF\x7F"}, "\xD8\xFF\x7F"},  // bytes above 127 and DEL as they are
        {{"|"}, "||||"},
        {{std::string("nul\0byte", 8)}, std::string("|nul\0byte|", 10)},
        {{"0.00000, 1.00000, 0.50000, 1.00000"}, "|0.00000, 1.00000, 0.50000, 1.00000|"},
    };
    for (const auto& c : cases) EXPECT_EQ(Join(c.List), c.Text);
}

TEST(CommaText, Reading) {
    const struct {
        std::string Text;
        Items List;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"||", {""}},
        {",", {"", ""}},
        {" 1 , 2 , 3", {"1", "2", "3"}},
        {"1,2,", {"1", "2", ""}},
        {"1,2, ", {"1", "2"}},      // a trailing blank: no empty item at the end
        {"|a||b|c", {"a|b", "c"}},  // text right after a closing quote starts a new item
        {"a b", {"a", "b"}},        // unquoted items end at blanks too
        {"A,,B", {"A", "", "B"}},
        {"a,\t\r\nb", {"a", "b"}},
        {"|x y|,|z|", {"x y", "z"}},
        {"\"q r\"", {"\"q", "r\""}},  // double quotes mean nothing here
        {"|abc", {"ab"}},             // unclosed: the rest less its last character
        {"|a||bc", {"a|b"}},
        {"|", {""}},
        {"|abc,", {"abc", ""}},
        {std::string("a\0b", 3), {"a", "b"}},  // byte 0 outside quotes is a blank
        {std::string("|a\0b|", 5), {std::string("a\0b", 3)}},
        {"ab,cd,ef", {"ab", "cd", "ef"}},
        {"a,b ,c, d", {"a", "b", "c", "d"}},
        {"a,|b|,c", {"a", "b", "c"}},
        {"a|b,c|,d", {"a|b", "c|", "d"}},  // a quote character inside an unquoted item is text
        {"x,,y,|", {"x", "", "y", ""}},
        {"x,y,", {"x", "y", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitCommaText(c.Text), c.List) << "text: " << c.Text;
        EXPECT_EQ(ReadViews(c.Text), c.List) << "text: " << c.Text;
        // Counting reads the same items without making them.
        EXPECT_EQ(CountCommaItems(c.Text), c.List.size()) << "text: " << c.Text;
    }
}

// Every list written reads back as the same list, whatever bytes its items hold.
TEST(CommaText, RandomRoundTripOverEveryByte) {
    std::mt19937 random(20240611);
    // Items biased toward the bytes that matter to the format.
    const std::string specials = std::string(",| \t\r\n\"\x7F\xFF") + std::string(1, '\0');
    auto randomItem = [&]() {
        std::string item;
        const int length = static_cast<int>(random() % 9);  // 0..8, so empty items are common
        for (int k = 0; k < length; ++k) {
            if (random() % 3 == 0)
                item.push_back(specials[random() % specials.size()]);
            else
                item.push_back(static_cast<char>(random() % 256));
        }
        return item;
    };
    std::vector<bool> seen(256, false);
    for (int list = 0; list < 10000; ++list) {
        Items items(random() % 6);
        for (auto& item : items) {
            item = randomItem();
            for (char c : item) seen[static_cast<unsigned char>(c)] = true;
        }
        const std::string text = Join(items);
        ASSERT_EQ(SplitCommaText(text), items) << "list " << list << ", text: " << text;
        ASSERT_EQ(ReadViews(text), items) << "list " << list << ", text: " << text;
        ASSERT_EQ(CountCommaItems(text), items.size()) << "list " << list << ", text: " << text;
    }
    for (int b = 0; b < 256; ++b)
        EXPECT_TRUE(seen[static_cast<std::size_t>(b)]) << "byte " << b << " never tried";
}

TEST(CommaText, StandardQuoteCharacter) {
    EXPECT_EQ(JoinCommaText(Items{"a b", "say \"hi\"", "c|d"}, StandardQuoteChar),
              "\"a b\",\"say \"\"hi\"\"\",c|d");
    EXPECT_EQ(SplitCommaText("\"a b\",\"say \"\"hi\"\"\",c|d", StandardQuoteChar),
              (Items{"a b", "say \"hi\"", "c|d"}));
    EXPECT_EQ(JoinCommaText(Items{""}, StandardQuoteChar), "\"\"");
}

TEST(CommaText, WriterBuildsTheSameTextAsJoin) {
    TKCommaTextWriter writer;
    writer.Add("");
    EXPECT_EQ(writer.Finish(), "||");
    writer.Add("a b");
    writer.Add("");
    EXPECT_EQ(writer.Finish(), "|a b|,");  // the writer starts over after Finish
    EXPECT_EQ(writer.Finish(), "");
}

TEST(StringLists, ZarnListUsesTheSpreadCommaText) {
    TKzarnStringList list;
    list.SetCommaText("|a b|,c");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0], "a b");
    TKStringList& base = list;  // through the base, as lists are passed around
    EXPECT_EQ(base.GetCommaText(), "|a b|,c");
    TKStringList plain;
    plain.SetCommaText("\"a b\",c");
    EXPECT_EQ(plain.Strings(), (Items{"a b", "c"}));
    EXPECT_EQ(plain.GetCommaText(), "\"a b\",c");
}

TEST(StringLists, SortedListsIgnoreCaseAndDuplicates) {
    TKStringList list;
    list.SetSorted(true);
    EXPECT_EQ(list.Add("beta"), 0);
    EXPECT_EQ(list.Add("Alpha"), 0);
    EXPECT_EQ(list.Add("gamma"), 2);
    EXPECT_EQ(list.Add("ALPHA"), 0);  // duplicates ignored by default, answered with the index held
    EXPECT_EQ(list.Strings(), (Items{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(list.IndexOf("GAMMA"), 2);
    EXPECT_EQ(list.IndexOf("delta"), -1);
    EXPECT_THROW(list.Insert(0, "x"), EKStringListError);
    list.SetDuplicates(dupError);
    EXPECT_THROW(list.Add("beta"), EKStringListError);
    list.SetDuplicates(dupAccept);
    list.Add("Beta");
    EXPECT_EQ(list.Count(), 4);

    TKStringList unsorted;
    unsorted.Add("b");
    unsorted.Add("a");
    int dummy = 0;
    unsorted.AddObject("c", &dummy);
    EXPECT_EQ(unsorted.IndexOf("B"), 0);
    EXPECT_EQ(unsorted.IndexOfObject(&dummy), 2);
    unsorted.SetCaseSensitive(true);
    EXPECT_EQ(unsorted.IndexOf("B"), -1);
    unsorted.SetSorted(true);
    EXPECT_EQ(unsorted.Strings(), (Items{"a", "b", "c"}));
    EXPECT_EQ(unsorted.GetObject(2), &dummy);  // objects travel with their strings
    try {
        unsorted.Get(3);
        FAIL() << "no error raised";
    } catch (const EKStringListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (3)");
    }
}

TEST(StringLists, TextLines) {
    TKStringList list;
    list.SetText("one\r\ntwo\nthree\r\n\r\nfive");
    EXPECT_EQ(list.Strings(), (Items{"one", "two", "three", "", "five"}));
    EXPECT_EQ(list.GetText(), "one\r\ntwo\r\nthree\r\n\r\nfive\r\n");
}

TEST(StringLists, ParseDelimited) {
    const struct {
        std::string Text;
        Items List;
    } cases[] = {
        {"", {}},
        {"\\", {""}},
        {"a\\b", {"a", "b"}},
        {"a\\\\b", {"a", "", "b"}},
        {"a\\b\\", {"a", "b"}},
        {"\\a", {"", "a"}},
        {" a \\ b ", {" a ", " b "}},
    };
    TKStringListParser parser;
    parser.Add("left over");
    for (const auto& c : cases) {
        parser.ParseDelimited(c.Text, '\\');
        EXPECT_EQ(parser.Strings(), c.List) << "text: " << c.Text;
    }
}

}  // namespace
}  // namespace zarn
