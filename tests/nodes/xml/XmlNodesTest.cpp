#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../core/NodeFixture.h"
#include "../../support/FifoSwap.h"
#include "core/node/NodeFactory.h"
#include "core/pins/SliceIndex.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/xml/Register.h"
#include "nodes/xml/Tidy.h"
#include "nodes/xml/XmlNodes.h"

namespace zarn::test {
namespace {

class XmlNodesTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        InitXmlNodes();
        FDir = std::filesystem::temp_directory_path() / ("zarn-xml-" + std::to_string(getpid()));
        std::filesystem::create_directories(FDir);
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FinalizeXmlNodes();
        std::filesystem::remove_all(FDir);
        NodeTest::TearDown();
    }

    TKNode* Create(const std::string& FullName) {
        TKNode* node = GNodeFactory->CreateNode(FullName, nullptr, ++FNextId, "");
        EXPECT_NE(node, nullptr) << FullName;
        FNodes.push_back(node);
        return node;
    }
    static void SetStrings(TKNode* Node, const std::string& Pin, const std::vector<std::string>& Texts) {
        auto* pin = static_cast<TKStringPin*>(Node->GetPinByName(Pin));
        pin->ForceSliceCount(static_cast<std::int32_t>(Texts.size()));
        for (std::size_t i = 0; i < Texts.size(); ++i) pin->SetStringNotify(static_cast<std::int32_t>(i), Texts[i]);
    }
    static std::vector<std::string> Strings(TKNode* Node, const std::string& Pin) {
        auto* pin = static_cast<TKStringPin*>(Node->GetPinByName(Pin));
        pin->Update(true);
        std::vector<std::string> texts;
        for (std::int32_t i = 0; i < pin->SliceCount; ++i) texts.push_back(pin->GetString(i));
        return texts;
    }
    static std::vector<double> Values(TKNode* Node, const std::string& Pin) {
        auto* pin = static_cast<TKBasicValuePin*>(Node->GetPinByName(Pin));
        pin->Update(true);
        std::vector<double> values;
        for (std::int32_t i = 0; i < pin->SliceCount; ++i) values.push_back(pin->GetValue(i));
        return values;
    }
    std::string WriteFile(const std::string& Name, const std::string& Text) {
        const std::filesystem::path path = FDir / Name;
        std::ofstream(path) << Text;
        return path.string();
    }

    std::filesystem::path FDir;
    std::int32_t FNextId = 0;
};

TEST_F(XmlNodesTest, XPathReturnsTheTextsOfEveryQueryWithTheirIndex) {
    TKNode* node = Create("XPath (XML)");
    SetStrings(node, "XML Input", {"<a xmlns=\"urn:x\"><b>1</b><b>2</b><c>3</c></a>"});
    SetStrings(node, "XPath Query", {"//b", "//c"});
    EXPECT_EQ(Strings(node, "Output"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Values(node, "Former Index"), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(Strings(node, "Message").at(0), "Ok");
    Frame();

    // A broken document is reported, no stale results stay.
    SetStrings(node, "XML Input", {"<a><b>1</b>"});
    EXPECT_EQ(Strings(node, "Output"), std::vector<std::string>{""});
    EXPECT_EQ(Values(node, "Former Index"), std::vector<double>{-1});
    const std::vector<std::string> message = Strings(node, "Message");
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message[0].rfind("Error: ", 0), 0u) << message[0];
    Frame();

    SetStrings(node, "XML Input", {"<a><b>1</b></a>"});
    SetStrings(node, "XPath Query", {"//b["});
    EXPECT_NE(Strings(node, "Message").at(0), "Ok");
}

TEST_F(XmlNodesTest, IsWellFormedAndIsValidInBothModes) {
    TKNode* wellFormed = Create("IsWellFormed (XML)");
    SetStrings(wellFormed, "XML Input", {"<a><b/></a>", "<a>"});
    EXPECT_EQ(Values(wellFormed, "Is well formed"), (std::vector<double>{1, 0}));
    const std::vector<std::string> messages = Strings(wellFormed, "Message");
    EXPECT_EQ(messages.at(0), "Well formed");
    EXPECT_EQ(messages.at(1).rfind("Error ", 0), 0u);

    const std::string dtd = WriteFile("a.dtd", "<!ELEMENT a (b+)>\n<!ELEMENT b (#PCDATA)>\n");
    TKNode* valid = Create("IsValid (XML)");
    valid->GetPinByName("Choose DTD")->SetValuesText("Pin");
    SetStrings(valid, "DTD", {dtd});
    // The second document's own internal subset must not override the chosen DTD.
    SetStrings(valid, "XML Input", {"<?xml version=\"1.0\"?><a><b>x</b></a>",
                                    "<!DOCTYPE a [<!ELEMENT a (c)><!ELEMENT c EMPTY>]><a><c/></a>"});
    EXPECT_EQ(Values(valid, "Is valid"), (std::vector<double>{1, 0}));
    EXPECT_EQ(Strings(valid, "Message").at(0), "valid");
    Frame();

    // Addresses and device trees are never read as DTDs.
    SetStrings(valid, "DTD", {"http://127.0.0.1:1/a.dtd", "/proc/self/status"});
    EXPECT_EQ(Values(valid, "Is valid"), (std::vector<double>{0, 0}));
}

// IsValid's DTD was looked at by name, then the XML library opened the name
// itself: a FIFO that took the name in between held that open, and the frame
// with it, for good. The library is given the bytes read through the one
// descriptor of the look; a FIFO is refused as what it is, never waited for
// and never read.
TEST_F(XmlNodesTest, ADtdSwappedWithAFifoIsReadOnceOrRefusedNeverWaitedFor) {
    const std::string dtd = WriteFile("swapped.dtd", "<!ELEMENT a (b+)>\n<!ELEMENT b (#PCDATA)>\n");
    TKNode* valid = Create("IsValid (XML)");
    valid->GetPinByName("Choose DTD")->SetValuesText("Pin");
    SetStrings(valid, "DTD", {dtd});
    TKFifoSwap swap(dtd, (FDir / "spare.dtd").string(), "<!ELEMENT a (bait)>\n");
    ASSERT_TRUE(swap.Made());
    int validated = 0, refused = 0;
    std::vector<std::string> wrong;
    for (int i = 0; i < 400; ++i) {
        // Another document each frame: the node validates again.
        SetStrings(valid, "XML Input", {i % 2 ? "<a><b>x</b></a>" : "<a><b>y</b></a>"});
        const std::string message = Strings(valid, "Message").at(0);
        if (message == "valid")
            ++validated;
        else if (message.rfind("Error 1549 ", 0) == 0)  // the DTD could not be read: a FIFO, not waited for
            ++refused;
        else
            wrong.push_back(message);  // validated against what the FIFO gave
        Frame();
    }
    swap.Stop();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of 400 validated against the FIFO's bytes, the first: "
                               << wrong.front();
    SetStrings(valid, "XML Input", {"<a><b>z</b></a>"});
    EXPECT_EQ(Strings(valid, "Message").at(0), "valid");
    RecordProperty("validated", validated);
    RecordProperty("refused", refused);
}

TEST_F(XmlNodesTest, OutsideEntitiesAndAddressesAreNeverRead) {
    // A listener on loopback that must see no connection.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.dtd";

    const std::string secret = WriteFile("secret.txt", "TOPSECRET");
    const std::string xml = "<!DOCTYPE a SYSTEM \"" + url + "\" [<!ENTITY x SYSTEM \"file://" + secret +
                            "\">]><a><b>&x;</b></a>";
    TKNode* xpath = Create("XPath (XML)");
    SetStrings(xpath, "XML Input", {xml});
    SetStrings(xpath, "XPath Query", {"//b", "string(/)"});
    xpath->GetPinByName("Resolve Externals")->SetValuesText("1");
    xpath->GetPinByName("Validate on Parse")->SetValuesText("1");
    for (const std::string& text : Strings(xpath, "Output")) EXPECT_EQ(text.find("TOPSECRET"), std::string::npos);
    for (const std::string& text : Strings(xpath, "Message")) EXPECT_EQ(text.find("TOPSECRET"), std::string::npos);

    TKNode* xslt = Create("XSLT (XML)");
    SetStrings(xslt, "XML Input", {"<a/>"});
    SetStrings(xslt, "XSLT Stylesheet",
               {"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                "<xsl:output method=\"text\"/><xsl:template match=\"/\">[<xsl:value-of select=\"document('" +
                secret + "')\"/><xsl:value-of select=\"document('" + url + "')\"/>]</xsl:template></xsl:stylesheet>"});
    for (const std::string& text : Strings(xslt, "Output")) EXPECT_EQ(text.find("TOPSECRET"), std::string::npos);

    TKNode* valid = Create("IsValid (XML)");
    SetStrings(valid, "XML Input", {xml});
    EXPECT_EQ(Values(valid, "Is valid"), std::vector<double>{0});

    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "no connection reached the listener";
    close(listener);
}

TEST_F(XmlNodesTest, XsltTransformsAndReportsBadStylesheets) {
    TKNode* node = Create("XSLT (XML)");
    SetStrings(node, "XML Input", {"<a xmlns=\"urn:x\"><b>1</b><b>2</b></a>", "<a>"});
    SetStrings(node, "XSLT Stylesheet",
               {"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                "<xsl:output method=\"text\"/><xsl:template match=\"/\">[<xsl:for-each select=\"//b\">"
                "<xsl:value-of select=\".\"/></xsl:for-each>]</xsl:template></xsl:stylesheet>"});
    const std::vector<std::string> output = Strings(node, "Output");
    const std::vector<std::string> message = Strings(node, "Message");
    ASSERT_EQ(output.size(), 2u);
    EXPECT_EQ(output[0], "[12]");
    EXPECT_EQ(message[0], "Ok");
    EXPECT_EQ(output[1], "");
    EXPECT_EQ(message[1].rfind("XML Error: ", 0), 0u);
    EXPECT_NE(message[1].find("XSL Error: 0"), std::string::npos);
}

std::string ReadFixture(const std::string& Name) {
    std::ifstream file(std::string(ZARN_TEST_DATA) + "/outside/" + Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A stylesheet whose every level called the next one twice ran past 30 s and
// grew to 1.5 GB in one frame; one that recursed without end, or kept
// variables without end, ran to the library's own far larger limits. Each is
// now cut off and the Message says where.
TEST_F(XmlNodesTest, XsltWorkIsBoundedAndTheMessageSaysWhereItStopped) {
    const std::string head =
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:output method=\"text\"/>";
    const struct {
        std::string Stylesheet;
        const char* Stop;
    } cases[] = {
        {ReadFixture("xslt-exponential.xsl"), "stopped: the transformation took more than"},
        {head + "<xsl:template match=\"/\"><xsl:call-template name=\"f\"/></xsl:template>"
                "<xsl:template name=\"f\"><xsl:call-template name=\"f\"/></xsl:template></xsl:stylesheet>",
         "stopped: templates nested more than 1000 deep"},
        {head + "<xsl:template match=\"/\"><xsl:value-of select=\"count(//*[count(//*[count(//*) &gt; 0]) &gt; 0])\"/>"
                "</xsl:template></xsl:stylesheet>",
         "stopped: the expressions of the transformation took more than"},
    };
    std::string wide = "<a>";
    for (int i = 0; i < 200; ++i) wide += "<b><c/><c/><c/></b>";
    wide += "</a>";
    for (const auto& c : cases) {
        TKNode* node = Create("XSLT (XML)");
        SetStrings(node, "XML Input", {wide});
        SetStrings(node, "XSLT Stylesheet", {c.Stylesheet});
        EXPECT_EQ(Strings(node, "Output").at(0), "");
        const std::string message = Strings(node, "Message").at(0);
        EXPECT_EQ(message.rfind(c.Stop, 0), 0u) << message;
        Frame();
    }
}

// Entities nested a few levels, each repeating the last ten times, made the
// XPath node build 270 MB of text for one answer. Such a document is now
// refused by every node that reads it.
TEST_F(XmlNodesTest, DocumentsWhoseEntitiesExpandTooFarAreRefused) {
    const std::string nested = ReadFixture("xml-entities-nested.xml");
    ASSERT_FALSE(nested.empty());
    TKNode* xpath = Create("XPath (XML)");
    SetStrings(xpath, "XML Input", {nested});
    SetStrings(xpath, "XPath Query", {"//b"});
    EXPECT_EQ(Strings(xpath, "Output"), std::vector<std::string>{""});
    const std::string message = Strings(xpath, "Message").at(0);
    EXPECT_NE(message.find("stopped: the document's entities expand to more than 8 MB"), std::string::npos)
        << message;

    TKNode* xslt = Create("XSLT (XML)");
    SetStrings(xslt, "XML Input", {nested});
    SetStrings(xslt, "XSLT Stylesheet", {ReadFixture("xslt-exponential.xsl")});
    EXPECT_NE(Strings(xslt, "Message").at(0).find("stopped: the document's entities"), std::string::npos);
    Frame();

    // A few small entities are read as before.
    SetStrings(xpath, "XML Input", {"<!DOCTYPE a [<!ENTITY w \"world\"><!ENTITY h \"hello &w;\">]><a><b>&h;!</b></a>"});
    EXPECT_EQ(Strings(xpath, "Output"), std::vector<std::string>{"hello world!"});
    EXPECT_EQ(Strings(xpath, "Message").at(0), "Ok");
    Frame();

    // A query's own work is bounded as well.
    std::string wide = "<a>";
    for (int i = 0; i < 200; ++i) wide += "<b><c/><c/><c/></b>";
    SetStrings(xpath, "XML Input", {wide + "</a>"});
    SetStrings(xpath, "XPath Query", {"count(//*[count(//*[count(//*) > 0]) > 0])"});
    EXPECT_NE(Strings(xpath, "Message").at(0).find("stopped: the query took more than"), std::string::npos);
}

// The answers of a query come from the document: a node set of millions of
// nodes made as many texts before the count of the outputs was held to the
// storage rule. They are held to it as they are made, with their texts: here
// 70,000 answers fit a limit of 32 MB by their outputs alone, not with the
// texts made for them, and the query is refused before the last is made.
TEST_F(XmlNodesTest, XPathHoldsItsAnswersToTheStorageRuleAsItMakesThem) {
    SetStorageLimit(32 << 20);
    const std::unique_ptr<void, void (*)(void*)> restore(this, [](void*) { SetStorageLimit(0); });
    TKNode* xpath = Create("XPath (XML)");
    std::string many = "<a>";
    for (int i = 0; i < 70000; ++i) many += "<b/>";
    SetStrings(xpath, "XML Input", {many + "</a>"});
    SetStrings(xpath, "XPath Query", {"//b"});
    FLog->Entries.clear();
    const std::vector<std::string> messages = Strings(xpath, "Message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("131074 slices need ", 0), 0u) << messages[0];
    EXPECT_TRUE(LoggedAny(cmlWarning));
    EXPECT_EQ(Strings(xpath, "Output"), std::vector<std::string>{""});
    Frame();
    SetStrings(xpath, "XML Input", {"<a><b>1</b><b>2</b></a>"});
    EXPECT_EQ(Strings(xpath, "Output"), (std::vector<std::string>{"1", "2"}));
}

// Every slice parsed (and transformed, validated, tidied) its document anew:
// sixteen million slices of one document held a frame for minutes. Slices
// that ask for the same work now share one result, and only distinct work is
// held against the storage limit: here 1 MB, sixteen documents' worth (four
// transformations, one request to the Tidy helper).
TEST_F(XmlNodesTest, RepeatedSlicesShareOneResultAndDistinctWorkIsHeldAgainstTheLimit) {
    SetStorageLimit(1 << 20);
    const std::unique_ptr<void, void (*)(void*)> restore(this, [](void*) { SetStorageLimit(0); });
    const std::string style =
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:output method=\"text\"/><xsl:template match=\"/\">[<xsl:value-of select=\"a\"/>]</xsl:template>"
        "</xsl:stylesheet>";
    const struct {
        const char* Node;
        const char* Input;
        const char* Output;  // a text output whose slices share the result
        const char* Expected;
    } cases[] = {
        {"XSLT (XML)", "XML Input", "Output", "[7]"},
        {"IsWellFormed (XML)", "XML Input", "Message", "Well formed"},
        {"IsValid (XML)", "XML Input", "Message", ""},
        {"Tidy (XML)", "HTML Input", "Output", ""},
        {"XPath (XML)", "XPath Query", "Output", "7"},
    };
    constexpr int KSlices = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Node);
        TKNode* node = Create(c.Node);
        const bool xpath = std::string(c.Node) == "XPath (XML)";
        if (std::string(c.Node) == "XSLT (XML)") SetStrings(node, "XSLT Stylesheet", {style});
        if (xpath) SetStrings(node, "XML Input", {"<a>7</a>"});
        const std::string same = xpath ? "string(/a)" : "<a>7</a>";
        SetStrings(node, c.Input, std::vector<std::string>(KSlices, same));
        FLog->Entries.clear();
        auto* output = static_cast<TKStringPin*>(node->GetPinByName(c.Output));
        const std::vector<std::string> texts = Strings(node, c.Output);
        ASSERT_EQ(texts.size(), std::size_t{KSlices});
        if (*c.Expected) {
            EXPECT_EQ(texts.front(), c.Expected);
        }
        EXPECT_EQ(texts.back(), texts.front());
        EXPECT_TRUE(output->GetSharedString(0).SharesBufferWith(output->GetSharedString(KSlices - 1)));
        EXPECT_FALSE(LoggedAny(cmlWarning));
        Frame();

        // A hundred distinct documents (queries) are refused, and every
        // message says why.
        std::vector<std::string> distinct;
        for (int i = 0; i < KSlices; ++i)
            distinct.push_back(xpath ? "string(" + std::to_string(i) + ")" : "<b>" + std::to_string(i) + "</b>");
        SetStrings(node, c.Input, distinct);
        const std::vector<std::string> messages = Strings(node, "Message");
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().rfind("100 slices need ", 0), 0u) << messages.back();
        EXPECT_TRUE(LoggedAny(cmlWarning));
        for (const std::string& text : Strings(node, xpath ? "Output" : c.Output)) {
            if (std::string(c.Output) != "Message") {
                EXPECT_EQ(text, "");
            }
        }
        Frame();
    }
}

}  // namespace
}  // namespace zarn::test

namespace zarn::test {
namespace {

TEST_F(XmlNodesTest, TidyCleansHtmlIntoTheChosenOutput) {
    TKNode* node = Create("Tidy (XML)");
    SetStrings(node, "HTML Input", {"<title>t</title><p>hi<b>x"});
    node->GetPinByName("Output Type")->SetValuesText("XMLNoHeader");
    const std::string bare = Strings(node, "Output").at(0);
    EXPECT_EQ(bare.find("<?xml"), std::string::npos) << bare;
    EXPECT_EQ(bare.find("<!DOCTYPE"), std::string::npos) << bare;
    EXPECT_NE(bare.find("<b>x</b>"), std::string::npos) << bare;
    Frame();

    // XHTML names the encoding really written, also for ISO-2022.
    node->GetPinByName("Output Type")->SetValuesText("XHTML");
    node->GetPinByName("Output Encoding Type")->SetValuesText("ISO2022");
    const std::string xhtml = Strings(node, "Output").at(0);
    EXPECT_EQ(xhtml.rfind("<?xml version=\"1.0\" encoding=\"iso-2022-jp\"?>", 0), 0u) << xhtml;
    const std::string report = Strings(node, "Message").at(0);
    EXPECT_NE(report.find("Warning"), std::string::npos) << report;
}

// libtidy ended the whole program on plain text with Output Type XML (its
// panic exit), read address 0 on "<?xml style=;>" with Clean up, and took
// seconds (and its stack) on deep nesting. It now runs in the helper process:
// each such slice gets a Message saying what happened, the others their
// output as before.
TEST_F(XmlNodesTest, TidyInputsThatEndLibtidyBecomeMessages) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<div>";
    TKNode* node = Create("Tidy (XML)");
    SetStrings(node, "HTML Input", {"text", "<?xml style=;>", "<title>t</title><p>ok", deep});
    node->GetPinByName("Output Type")->SetValuesText("XML,XHTML,XHTML,XHTML");
    node->GetPinByName("Clean up")->SetValuesText("0,1,0,0");
    const std::vector<std::string> output = Strings(node, "Output");
    const std::vector<std::string> message = Strings(node, "Message");
    ASSERT_EQ(output.size(), 4u);
    EXPECT_EQ(message[0].rfind("Tidy stopped: ", 0), 0u) << message[0];
    EXPECT_NE(message[0].find("Panic"), std::string::npos) << message[0];
    EXPECT_EQ(message[1].rfind("Tidy stopped: ", 0), 0u) << message[1];
    EXPECT_EQ(output[0] + output[1], "");
    EXPECT_NE(output[2].find("<p>ok</p>"), std::string::npos) << output[2];
    EXPECT_EQ(message[3].rfind("Tidy refused: the input is nested 5000 deep", 0), 0u) << message[3];
    EXPECT_EQ(output[3], "");
}

// An input and an output longer than one message of the helper mechanism
// (64 KiB) travel in memfds; the slices around it are served by the same run.
TEST_F(XmlNodesTest, TidyTakesInputsLongerThanAMessage) {
    std::string paragraphs;
    for (int i = 0; paragraphs.size() < 300000; ++i) paragraphs += "<p>paragraph " + std::to_string(i);
    const std::vector<TKTidyResult> results =
        RunTidy({TKTidyRequest{"<p>before"}, TKTidyRequest{paragraphs}, TKTidyRequest{"<p>after"}});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_NE(results[0].Output.find("<p>before</p>"), std::string::npos) << results[0].Report;
    EXPECT_GT(results[1].Output.size(), paragraphs.size()) << results[1].Report;
    EXPECT_NE(results[1].Output.find("<p>paragraph 0</p>"), std::string::npos);
    EXPECT_NE(results[1].Output.find("<p>paragraph 10000</p>"), std::string::npos);
    EXPECT_EQ(results[1].Report.find("Tidy stopped"), std::string::npos) << results[1].Report;
    EXPECT_NE(results[2].Output.find("<p>after</p>"), std::string::npos) << results[2].Report;
}

TEST_F(XmlNodesTest, TidyWithoutItsHelperSaysSo) {
    const std::vector<TKTidyResult> results = RunTidy({TKTidyRequest{"<p>a"}, TKTidyRequest{"<p>b"}},
                                                      (FDir / "no-such-helper").string());
    ASSERT_EQ(results.size(), 2u);
    for (const TKTidyResult& r : results)
        EXPECT_EQ(r.Report.rfind("Tidy stopped: TidyLib is not available", 0), 0u) << r.Report;
}

TEST(HtmlNestingDepthTest, CountsTheLevelsTidyWouldNest) {
    const struct {
        const char* Html;
        std::int32_t Depth;
    } cases[] = {
        {"<div><div>x</div></div><div></div>", 2},
        {"<DIV><Span>x</span>", 2},
        {"<p>a<p>b<p>c<ul><li>a<li>b</ul>", 1},  // end tags that may be left out
        {"<br><img src=a><div/><hr/>", 0},
        {"a < b, </div></div><b>", 1},  // stray end tags close nothing below 0
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(HtmlNestingDepth(c.Html), c.Depth) << c.Html;
}

}  // namespace
}  // namespace zarn::test
