// Newsfeed: the items of a feed text as spreads of titles, links and
// descriptions, found by their tags.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "../../platform/net/NetTestSupport.h"
#include "NetworkNodeFixture.h"
#include "core/pins/SliceIndex.h"
#include "nodes/network/Newsfeed.h"
#include "nodes/strings/RegExprNodes.h"

namespace zarn::test {
namespace {

using NewsfeedTexts = std::vector<std::string>;

class NewsfeedTest : public NetworkNodeTest {
protected:
    // A node that has read Text (frames until a long text is read).
    TKNode* MakeFeed(const std::string& Text, const char* Format = "RSS") {
        TKNode* node = Create("Newsfeed (Network)");
        SetBytes(node, "Input Text", {Text});
        Set(node, "Format Output as", Format);
        Frame();
        auto* feed = dynamic_cast<TKNewsfeedNode*>(node);
        EXPECT_TRUE(nettest::WaitUntil([&] { return !feed->Reader.Busy(); }, [&] { Frame(); }));
        Frame();
        return node;
    }
    int LoggedTitles() const {
        int n = 0;
        for (const auto& e : FLog->Entries) n += e.first == cmlDebug;
        return n;
    }
};

struct NewsfeedCase {
    const char* Name;
    std::string Feed;
    NewsfeedTexts Titles, Links, Descriptions;
};

// The items come from the text, not from a count: a text of 13-byte empty
// items makes millions. The reading stops past the most the storage rule
// allows and keeps none; the node logs the refusal and has no slices.
TEST_F(NewsfeedTest, TheItemsOfAFeedAreHeldToTheStorageRule) {
    SetStorageLimit(std::uint64_t{1000} * TKNewsItems::KItemBytes);
    std::string text;
    for (int i = 0; i < 1500; ++i) text += "<item></item>";
    static const std::atomic<bool> never{false};
    const TKNewsItems refused = ReadNewsItems(text, never);
    EXPECT_EQ(refused.Refused, 1001);
    EXPECT_TRUE(refused.Titles.empty());
    EXPECT_EQ(ReadNewsItems(text.substr(0, 900 * 13), never).Titles.size(), 900u);
    FLog->Entries.clear();
    TKNode* node = MakeFeed(text);
    EXPECT_TRUE(Texts(node, "news title").empty());
    bool logged = false;
    for (const auto& [severity, line] : FLog->Entries)
        logged = logged || (severity == cmlWarning && line.find("1001 slices need") != std::string::npos);
    EXPECT_TRUE(logged);
    SetStorageLimit(0);
}

TEST_F(NewsfeedTest, SpreadsOutTheItemsOfAFeed) {
    const NewsfeedCase cases[] = {
        {"three items in document order",
         "<rss><channel><title>Channel</title>"
         "<item><title>One</title><link>http://a/1</link><description>first</description></item>"
         "<item><title>Two</title><link>http://a/2</link><description>second</description></item>"
         "<item><title>Three</title><link>http://a/3</link><description>third</description></item>"
         "</channel></rss>",
         {"One", "Two", "Three"},
         {"http://a/1", "http://a/2", "http://a/3"},
         {"first", "second", "third"}},
        {"no item gives one empty slice each",
         "<rss><channel><title>Only a channel</title></channel></rss>",
         {""},
         {""},
         {""}},
        {"an item without a description",
         "<item><title>A</title><link>l</link><description>d</description></item>"
         "<item><title>B</title><link>m</link></item>",
         {"A", "B"},
         {"l", "m"},
         {"d", ""}},
        {"items spanning lines",
         "<item>\r\n  <title>Multi\nline</title>\n  <link>x</link>\n  "
         "<description>a\n\nb</description>\n</item>\n"
         "<item>\n<title>Second</title>\n</item>",
         {"Multi\nline", "Second"},
         {"x", ""},
         {"a\n\nb", ""}},
        {"tags match literally: attributes and other cases do not",
         "<item><title>T</title><link rel=\"x\">no</link><DESCRIPTION>no</DESCRIPTION></item>",
         {"T"},
         {""},
         {""}},
        {"entities, CDATA and markup inside come through as they stand",
         "<item><title>A &amp; B</title><description><![CDATA[<b>bold</b>]]></description></item>",
         {"A &amp; B"},
         {""},
         {"<![CDATA[<b>bold</b>]]>"}},
        {"a nested element of the same name ends at the first closing tag",
         "<item><title>outer<item>inner</item></title></item>",
         {""},
         {""},
         {""}},
        {"Windows-1252 bytes pass untouched",
         "<item><title>Caf\xE9 \x80</title></item>",
         {"Caf\xE9 \x80"},
         {""},
         {""}},
    };
    for (const NewsfeedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKNode* node = MakeFeed(c.Feed);
        EXPECT_EQ(Texts(node, "news title"), c.Titles);
        EXPECT_EQ(Texts(node, "link"), c.Links);
        EXPECT_EQ(Texts(node, "description"), c.Descriptions);
    }
}

TEST_F(NewsfeedTest, FormatNoneEmptiesTheOutputsAndEveryTitleIsLogged) {
    const std::string feed = "<item><title>One</title><link>1</link></item><item><title>Two</title></item>";
    TKNode* node = MakeFeed(feed, "None");
    EXPECT_EQ(Texts(node, "news title"), NewsfeedTexts{""});
    EXPECT_EQ(LoggedTitles(), 0);

    Set(node, "Format Output as", "RSS");
    Frame();
    EXPECT_EQ(Texts(node, "news title"), (NewsfeedTexts{"One", "Two"}));
    EXPECT_TRUE(Logged(cmlDebug, "One"));
    EXPECT_TRUE(Logged(cmlDebug, "Two"));

    Set(node, "Format Output as", "None");
    Frame();
    for (const char* pin : {"news title", "link", "description"})
        EXPECT_EQ(Texts(node, pin), NewsfeedTexts{""}) << pin;
}

TEST_F(NewsfeedTest, OutputsChangeOnlyInFramesWhereInputOrFormatChanged) {
    TKNode* node = MakeFeed("<item><title>One</title></item>");
    const int logged = LoggedTitles();
    ASSERT_EQ(logged, 1);
    // A mark left on the output survives frames in which nothing changed.
    auto* title = dynamic_cast<TKStringPin*>(Pin(node, "news title"));
    title->SetString(0, "mark");
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(Texts(node, "news title"), NewsfeedTexts{"mark"});
    EXPECT_EQ(LoggedTitles(), logged);
    // The same text again is no change either.
    SetBytes(node, "Input Text", {"<item><title>One</title></item>"});
    Frame();
    EXPECT_EQ(Texts(node, "news title"), NewsfeedTexts{"mark"});

    SetBytes(node, "Input Text", {"<item><title>New</title></item>"});
    Frame();
    EXPECT_EQ(Texts(node, "news title"), NewsfeedTexts{"New"});
    EXPECT_EQ(LoggedTitles(), logged + 1);
}

TEST_F(NewsfeedTest, DotAllIsTheFeedReadersOptionOnly) {
    // The RegExpr node's expressions keep "." within a line; the feed reader
    // switches it to span lines.
    const std::string text = "<a>x\ny</a>";
    TKRegExpr plain;
    plain.BeginFrame();
    plain.SetExpression("<a>(.*?)</a>");
    EXPECT_FALSE(plain.Exec(text));
    plain.SetDotAll(true);
    ASSERT_TRUE(plain.Exec(text));
    EXPECT_EQ(plain.Match(1), "x\ny");
    EXPECT_EQ(plain.ErrorText, "ok");
}

// A feed comes from any server: 20,000 opening tags without their closing
// ones (120 KB) took a minute, each tag searched the rest of the text again.
// Half a million of them (3 MB) must take no longer than reading them once.
TEST_F(NewsfeedTest, UnclosedItemsAreReadOnce) {
    std::string feed = "<item><title>A</title></item><item><title>B</title></item>";
    for (int i = 0; i < 500000; ++i) feed += "<item>";
    TKNode* node = MakeFeed(feed + "<title>C</title>");
    EXPECT_EQ(Texts(node, "news title"), (NewsfeedTexts{"A", "B"}));
    EXPECT_FALSE(LoggedAny(cmlWarning));
    // An unclosed title inside an item: the item stays, with no title.
    node = MakeFeed("<item><title>A" + std::string(300000, 'x') + "</item>");
    EXPECT_EQ(Texts(node, "news title"), (NewsfeedTexts{""}));
}

// Story: a feed of 57 MB and 600,000 items (fetched by HTTP Get) held one
// frame about 5 s: the frame read it. A long text is read beside the frame
// now: while its reading is held, frames go on and the outputs keep what they
// showed; the first frame after it shows every item, and the log names only
// the first titles.
TEST_F(NewsfeedTest, ALongFeedIsReadBesideTheFrame) {
    TKNode* node = MakeFeed("<item><title>old</title></item>");
    auto* feed = dynamic_cast<TKNewsfeedNode*>(node);
    std::promise<void> release;
    const std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> held{0};
    feed->Reader.BeforeJob = [&] {
        ++held;
        gate.wait();
    };
    constexpr int KItems = 20000;
    std::string text = "<rss>";
    for (int i = 0; i < KItems; ++i)
        text += "<item><title>t" + std::to_string(i) + "</title><link>l</link><description>d</description></item>";
    ASSERT_GT(text.size(), TKNewsfeedNode::KInFrameBytes);
    FLog->Entries.clear();
    SetBytes(node, "Input Text", {text});
    int frames = 0;
    const bool started = nettest::WaitUntil([&] { return held == 1; }, [&] {
        Frame();
        ++frames;
    });
    for (int i = 0; i < 5; ++i) Frame();
    const NewsfeedTexts during = Texts(node, "news title");
    release.set_value();
    ASSERT_TRUE(started);
    EXPECT_EQ(during, NewsfeedTexts{"old"});
    ASSERT_TRUE(nettest::WaitUntil([&] { return Texts(node, "news title").size() == KItems; }, [&] { Frame(); }));
    const NewsfeedTexts titles = Texts(node, "news title");
    EXPECT_EQ(titles.front(), "t0");
    EXPECT_EQ(titles.back(), "t" + std::to_string(KItems - 1));
    EXPECT_EQ(Texts(node, "description").back(), "d");
    EXPECT_EQ(LoggedTitles(), TKNewsfeedNode::KLoggedTitles + 1);
    EXPECT_TRUE(Logged(cmlDebug, "Newsfeed: 19900 more titles"));
    // A short text while a long one is read: the short one shows, and stays.
    feed->Reader.BeforeJob = nullptr;
    SetBytes(node, "Input Text", {text + "<item><title>late</title></item>"});
    Frame();
    SetBytes(node, "Input Text", {"<item><title>short</title></item>"});
    Frame();
    EXPECT_TRUE(nettest::WaitUntil([&] { return !feed->Reader.Busy(); }, [&] { Frame(); }));
    Frame();
    EXPECT_EQ(Texts(node, "news title"), NewsfeedTexts{"short"});
}

TEST_F(NewsfeedTest, AnItemLongerThanTheMatchLimitKeepsTheFeed) {
    // One item of 300,000 bytes ran the expression into its ordinary limit of
    // backtracking steps, and the feed showed no item at all.
    const std::string description(300000, 'x');
    TKNode* node = MakeFeed("<item><title>A</title><description>" + description +
                            "</description></item><item><title>B</title></item><item><title>C");
    EXPECT_EQ(Texts(node, "news title"), (NewsfeedTexts{"A", "B"}));
    const NewsfeedTexts descriptions = Texts(node, "description");
    ASSERT_EQ(descriptions.size(), 2u);
    EXPECT_EQ(descriptions[0].size(), description.size());
    EXPECT_FALSE(LoggedAny(cmlWarning));
}

}  // namespace
}  // namespace zarn::test
