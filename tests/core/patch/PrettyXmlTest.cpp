// The element tree, its parser and the pretty writer of patch files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/patch/PrettyXml.h"
#include "core/patch/XmlTree.h"

namespace zarn {
namespace {

std::string WriteToString(const TKXmlNode& Node, void (*Setup)(TPrettyDomToXmlParser&) = nullptr) {
    TKXmlStringOutput out;
    TPrettyDomToXmlParser writer(out);
    if (Setup != nullptr) Setup(writer);
    EXPECT_TRUE(writer.WriteNode(Node));
    return out.Text();
}

// document / ROOT / PATCH (a="1") / NODE (id="2") / PIN, plus an empty LINK.
struct SmallTree {
    TKXmlDocument doc;
    TKXmlElement* root;
    TKXmlElement* patch;
    SmallTree() {
        root = doc.CreateElement("ROOT");
        doc.AppendChild(root);
        patch = doc.CreateElement("PATCH");
        patch->SetRawAttribute("a", "1");
        root->AppendChild(patch);
        TKXmlElement* node = doc.CreateElement("NODE");
        node->SetRawAttribute("id", "2");
        patch->AppendChild(node);
        TKXmlElement* pin = doc.CreateElement("PIN");
        pin->SetRawAttribute("pinname", "x&lf;y");
        node->AppendChild(pin);
        patch->AppendChild(doc.CreateElement("LINK"));
    }
};

TEST(PrettyXmlWriter, PatchBelowRootIsIndentedOneLevelAndEndsWithItsEndTag) {
    SmallTree t;
    EXPECT_EQ(WriteToString(*t.patch),
              "\r\n   <PATCH a=\"1\">"
              "\r\n      <NODE id=\"2\">"
              "\r\n         <PIN pinname=\"x&lf;y\"/>"
              "\r\n      </NODE>"
              "\r\n      <LINK/>"
              "\r\n   </PATCH>");
}

TEST(PrettyXmlWriter, NewLineKindIndentAndUnformatted) {
    SmallTree t;
    EXPECT_EQ(WriteToString(*t.patch,
                            [](TPrettyDomToXmlParser& w) {
                                w.SetNewLine(ntlLF);
                                w.SetIndent(2);
                            }),
              "\n  <PATCH a=\"1\">\n    <NODE id=\"2\">\n      <PIN pinname=\"x&lf;y\"/>\n    </NODE>\n    "
              "<LINK/>\n  </PATCH>");
    EXPECT_EQ(WriteToString(*t.patch, [](TPrettyDomToXmlParser& w) { w.SetFormatted(false); }),
              "<PATCH a=\"1\"><NODE id=\"2\"><PIN pinname=\"x&lf;y\"/></NODE><LINK/></PATCH>");
    EXPECT_EQ(WriteToString(*t.patch, [](TPrettyDomToXmlParser& w) { w.SetNewLine(ntlCR); }).substr(0, 4),
              "\r   ");
}

TEST(PrettyXmlWriter, DocumentElementStartsWithoutLineBreak) {
    SmallTree t;
    std::string text = WriteToString(t.doc);
    EXPECT_EQ(text.substr(0, 7), "<ROOT>\r");
    EXPECT_EQ(text.substr(text.size() - 9), "\r\n</ROOT>");
}

TEST(PrettyXmlWriter, TextChildren) {
    TKXmlDocument doc;
    TKXmlElement* root = doc.CreateElement("R");
    doc.AppendChild(root);
    TKXmlElement* one = doc.CreateElement("ONE");
    root->AppendChild(one);
    one->AppendChild(doc.CreateTextNode("a<b>&c\rd"));
    TKXmlElement* mixed = doc.CreateElement("MIX");
    root->AppendChild(mixed);
    mixed->AppendChild(doc.CreateTextNode("t"));
    mixed->AppendChild(doc.CreateElement("E"));
    EXPECT_EQ(WriteToString(doc),
              "<R>\r\n   <ONE>a&lt;b&gt;&amp;c&#xD;d</ONE>"
              "\r\n   <MIX>\r\n      t\r\n      <E/>\r\n   </MIX>\r\n</R>");
}

TEST(PrettyXmlWriter, AttributesInNewLine) {
    SmallTree t;
    std::string text =
        WriteToString(*t.patch, [](TPrettyDomToXmlParser& w) { w.SetAttributesInNewLine(true); });
    EXPECT_EQ(text.substr(0, 26), "\r\n   <PATCH\r\n       a=\"1\">");
}

TEST(PrettyXmlWriter, DocumentTypeLine) {
    TKXmlDocument doc;
    TKXmlDocumentType* dt = doc.CreateDocumentType("PATCH", "http://h/v/zarn1.dtd");
    EXPECT_EQ(WriteToString(*dt), "<!DOCTYPE PATCH  SYSTEM \"http://h/v/zarn1.dtd\" >");
}

// Bytes 0x01 0x02 pasted into a comment were written raw into values="...",
// which no XML tool reads. Every control character XML forbids is written as
// a reference the reader turns back into the same byte; tab, line feed and
// carriage return keep their own forms.
TEST(PrettyXmlWriter, ControlCharactersAreWrittenAsReferencesAndReadBack) {
    std::string all;
    for (int c = 0; c < 0x20; ++c) all += static_cast<char>(c);
    const std::string texts[] = {"a\x01\x02"
                                 "b",
                                 all, "plain & <text>"};
    for (const std::string& text : texts) {
        TKXmlDocument doc;
        TKXmlElement* pin = doc.CreateElement("PIN");
        doc.AppendChild(pin);
        pin->SetRawAttribute("values", EscapeAttributeText(text));
        pin->AppendChild(doc.CreateTextNode(text));
        const std::string written = WriteToString(doc);
        if (text == texts[0]) {
            EXPECT_NE(written.find("values=\"a&x01;&x02;b\""), std::string::npos) << written;
        }
        EXPECT_TRUE(std::none_of(written.begin(), written.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
        })) << written;
        TKXmlDocument read;
        ParseXml(written, read);
        ASSERT_NE(read.DocumentElement(), nullptr);
        EXPECT_EQ(ResolveAttributeText(read.DocumentElement()->AttributeValue(0)), text);
        ASSERT_EQ(read.DocumentElement()->ChildNodeCount(), 1u);
        EXPECT_EQ(static_cast<const TKXmlText*>(read.DocumentElement()->ChildNode(0))->Data(), text);
    }
}

TEST(XmlTree, UnattachedNodesBelongToTheirDocument) {
    TKXmlDocument doc;
    TKXmlElement* a = doc.CreateElement("A");
    TKXmlElement* b = doc.CreateElement("B");
    EXPECT_EQ(doc.OrphanCount(), 2u);
    a->AppendChild(b);
    EXPECT_EQ(doc.OrphanCount(), 1u);
    a->RemoveChild(b);
    EXPECT_EQ(doc.OrphanCount(), 2u);
    a->AppendChild(b);
    delete b;  // detaches itself
    EXPECT_EQ(a->ChildNodeCount(), 0u);
    EXPECT_EQ(doc.OrphanCount(), 1u);
    // a is freed with the document (the leak checker would report it otherwise).
}

TEST(XmlTree, AttributesKeepTheirPlace) {
    TKXmlDocument doc;
    TKXmlElement* e = doc.CreateElement("E");
    e->SetRawAttribute("b", "1");
    e->SetRawAttribute("a", "2");
    e->SetRawAttribute("b", "3");
    ASSERT_EQ(e->AttributeCount(), 2u);
    EXPECT_EQ(e->AttributeName(0), "b");
    EXPECT_EQ(e->AttributeValue(0), "3");
    EXPECT_TRUE(e->RemoveAttribute("b"));
    EXPECT_FALSE(e->RemoveAttribute("b"));
    EXPECT_EQ(e->IndexOfAttribute("a"), 0);
}

TEST(XmlTree, ManyAttributesGrowAndShrinkInOrder) {
    TKXmlDocument doc;
    TKXmlElement* e = doc.CreateElement("E");
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("n" + std::to_string(i));
        // Long values live on the heap: they must survive the block growing.
        e->SetRawAttribute(names.back(), std::string(20 + i, static_cast<char>('a' + i % 26)));
    }
    for (int i = 0; i < 40; i += 3) {
        EXPECT_TRUE(e->RemoveAttribute("n" + std::to_string(i)));
        names.erase(std::find(names.begin(), names.end(), "n" + std::to_string(i)));
    }
    ASSERT_EQ(e->AttributeCount(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(e->AttributeName(i), names[i]);
        const int n = std::stoi(names[i].substr(1));
        EXPECT_EQ(e->AttributeValue(i), std::string(20 + n, static_cast<char>('a' + n % 26)));
        EXPECT_EQ(e->IndexOfAttribute(names[i]), static_cast<int>(i));
    }
    EXPECT_EQ(e->FindRawAttribute("n0"), nullptr);
}

TEST(XmlTree, EqualValuesAreHeldOnceAndChangeApart) {
    auto doc = std::make_unique<TKXmlDocument>();
    TKXmlDocument other;
    TKXmlElement* a = doc->CreateElement("A");
    TKXmlElement* b = other.CreateElement("B");
    a->SetRawAttribute("v", "shared");
    b->SetRawAttribute("v", "shared");
    b->SetRawAttribute("w", "x");
    EXPECT_EQ(&a->AttributeValue(0), &b->AttributeValue(0));
    a->SetRawAttribute("v", "other");
    EXPECT_EQ(a->AttributeValue(0), "other");
    EXPECT_EQ(b->AttributeValue(0), "shared");
    a->SetRawAttribute("v", "shared");
    EXPECT_EQ(&a->AttributeValue(0), &b->AttributeValue(0));
    // Writing a value an element holds already, its own or another attribute's.
    b->SetRawAttribute("v", b->AttributeValue(0));
    EXPECT_EQ(b->AttributeValue(0), "shared");
    b->SetRawAttribute("v", *b->FindRawAttribute("w"));
    EXPECT_EQ(b->AttributeValue(0), "x");
    a->SetRawAttribute("w", a->AttributeValue(0));
    EXPECT_EQ(*a->FindRawAttribute("w"), "shared");
    // The value lives on with its last holder.
    b->SetRawAttribute("v", "shared");
    doc.reset();
    EXPECT_EQ(b->AttributeValue(0), "shared");
}

TEST(XmlTree, ValuesComeAndGoInAnyOrder) {
    // Elements take, rewrite and drop values from a large set in random
    // order; each always reads what it was last given.
    TKXmlDocument doc;
    std::mt19937 random(7);
    constexpr int KElements = 500;
    std::vector<TKXmlElement*> elements;
    std::vector<std::string> model(KElements);
    for (int i = 0; i < KElements; ++i) elements.push_back(doc.CreateElement("E"));
    for (int step = 0; step < 20000; ++step) {
        const auto i = static_cast<std::size_t>(random() % KElements);
        if (random() % 4 == 0) {
            elements[i]->RemoveAttribute("v");
            model[i].clear();
        } else {
            model[i] = "value-" + std::to_string(random() % 3000);
            elements[i]->SetRawAttribute("v", model[i]);
        }
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const std::string* value = elements[i]->FindRawAttribute("v");
        if (model[i].empty())
            EXPECT_EQ(value, nullptr) << i;
        else
            EXPECT_EQ(value ? *value : "(none)", model[i]) << i;
    }
    // Threads holding the same values in documents of their own.
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong, t] {
            for (int round = 0; round < 20; ++round) {
                TKXmlDocument mine;
                std::vector<TKXmlElement*> made;
                for (int k = 0; k < 200; ++k) {
                    made.push_back(mine.CreateElement("T"));
                    made.back()->SetRawAttribute("v", "value-" + std::to_string((k * 7 + t) % 300));
                }
                for (int k = 0; k < 200; ++k)
                    if (made[static_cast<std::size_t>(k)]->AttributeValue(0) != "value-" + std::to_string((k * 7 + t) % 300))
                        ++wrong[static_cast<std::size_t>(t)];
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(XmlTree, NamesAreOneCopyAcrossThreads) {
    // Threads interning the same new names at once get the same entries.
    constexpr int KNames = 300;
    std::vector<std::vector<TKXmlName>> got(4);
    std::vector<std::thread> threads;
    for (auto& mine : got)
        threads.emplace_back([&mine] {
            for (int i = 0; i < KNames; ++i) mine.push_back(InternXmlName("threaded-" + std::to_string(i)));
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < KNames; ++i) {
        EXPECT_EQ(got[0][i]->Text, "threaded-" + std::to_string(i));
        EXPECT_EQ(XmlNameOfAtom(got[0][i]->Atom), got[0][i]);
        for (const auto& other : got) EXPECT_EQ(other[i], got[0][i]);
    }
}

TEST(XmlTree, NodeExtraGoesWithItsNode) {
    struct TCounted : TKXmlNodeExtra {
        int* Alive;
        explicit TCounted(int* A) : Alive(A) { ++*Alive; }
        ~TCounted() override { --*Alive; }
    };
    int alive = 0;
    {
        TKXmlDocument doc;
        TKXmlElement* root = doc.CreateElement("R");
        doc.AppendChild(root);
        TKXmlElement* kept = doc.CreateElement("K");
        root->AppendChild(kept);
        TKXmlElement* loose = doc.CreateElement("L");
        TKXmlElement* gone = doc.CreateElement("G");
        for (TKXmlElement* e : {kept, loose, gone}) doc.SetNodeExtra(e, std::make_unique<TCounted>(&alive));
        EXPECT_EQ(alive, 3);
        EXPECT_NE(doc.NodeExtra(kept), nullptr);
        EXPECT_EQ(doc.NodeExtra(root), nullptr);
        delete gone;
        EXPECT_EQ(alive, 2);
        doc.SetNodeExtra(loose, nullptr);
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(doc.NodeExtra(loose), nullptr);
    }
    EXPECT_EQ(alive, 0) << "the tree's extras go with the document";
}

TEST(XmlParse, KeepsDocTypeAndStoredAttributeText) {
    TKXmlDocument doc;
    ParseXml(
        "<!DOCTYPE PATCH  SYSTEM \"http://x/zarn9.dtd\" >\r\n   <PATCH v=\"a&lf;b&amp;&quot;\" w='say \"hi\" "
        "&lt;'>"
        "\r\n      <NODE/>\r\n   </PATCH>",
        doc);
    ASSERT_NE(doc.DocType(), nullptr);
    EXPECT_EQ(doc.DocType()->Name(), "PATCH");
    EXPECT_EQ(doc.DocType()->SystemId(), "http://x/zarn9.dtd");
    TKXmlElement* patch = doc.DocumentElement();
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->TagName(), "PATCH");
    EXPECT_EQ(*patch->FindRawAttribute("v"), "a&lf;b&amp;&quot;");
    // A quote inside apostrophes is stored escaped, so it can be written between double quotes.
    EXPECT_EQ(*patch->FindRawAttribute("w"), "say &quot;hi&quot; &lt;");
    // White space between elements is dropped.
    EXPECT_EQ(patch->ChildNodeCount(), 1u);
}

TEST(XmlParse, RejectsMalformedInput) {
    const char* cases[] = {
        "", "<A>", "<A b=\"&\"/>", "<A b=\"x & y\"/>", "<A b=\"&amp\"/>", "just text", "<A/><B/>",
    };
    for (const char* text : cases) {
        TKXmlDocument doc;
        EXPECT_THROW(ParseXml(text, doc), EKXmlError) << text;
    }
}

TEST(XmlParse, NestingDepthIsLimited) {
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    for (int i = 0; i < 5000; ++i) deep += "</a>";
    TKXmlDocument doc;
    EXPECT_THROW(ParseXml(deep, doc), EKXmlError);
}

TEST(XmlParse, NeverExpandsEntitiesOfTheInternalSubset) {
    TKXmlDocument doc;
    ParseXml("<!DOCTYPE P [ <!ENTITY e SYSTEM \"file:///etc/passwd\"> ]><P v=\"&e;\">&amp;</P>", doc);
    TKXmlElement* p = doc.DocumentElement();
    EXPECT_EQ(*p->FindRawAttribute("v"), "&e;");
    EXPECT_THROW(ResolveAttributeText(*p->FindRawAttribute("v")), EKXmlError);
}

TEST(XmlEscape, RoundTripAndResolution) {
    const std::string all = "a\tb\nc\rd\"e&f'g<h>i";
    const std::string stored = EscapeAttributeText(all);
    EXPECT_EQ(stored, "a&tab;b&lf;c&cr;d&quot;e&amp;f&apos;g&lt;h&gt;i");
    EXPECT_EQ(ResolveAttributeText(stored), all);
    // Text in memory is Windows-1252; a character it lacks stays a reference,
    // which is stored as it is.
    EXPECT_EQ(ResolveAttributeText("&#65;&#x42;&#233;&#8364;&#x4E2D;"), "AB\xE9\x80&#20013;");
    EXPECT_EQ(EscapeAttributeText("&#20013;&#233;"), "&#20013;&amp;#233;");
    try {
        ResolveAttributeText("x&nbsp;y");
        FAIL();
    } catch (const EKXmlError& e) {
        EXPECT_STREQ(e.what(), "&nbsp; cannot be resolved.");
    }
    EXPECT_THROW(ResolveAttributeText("&#0;"), EKXmlError);
    EXPECT_THROW(ResolveAttributeText("&#xZZ;"), EKXmlError);
    EXPECT_THROW(ResolveAttributeText("tail &amp"), EKXmlError);
}

TEST(XmlEncoding, Windows1252InMemoryUtf8InFiles) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    const std::string utf8 = AnsiToUtf8(all);
    EXPECT_EQ(Utf8ToAnsi(utf8), all);
    EXPECT_EQ(AnsiToUtf8("\x80\xE9"), "\xE2\x82\xAC\xC3\xA9");
    // Characters the code page lacks become their references (and go out as
    // the characters again); bytes that are no UTF-8 stay.
    EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD|\xFF|\xC3"), "&#20013;|\xFF|\xC3");
    EXPECT_EQ(AnsiToUtf8("&#20013;|&#x4E2D;|&#233;"), "\xE4\xB8\xAD|\xE4\xB8\xAD|&#233;");
    EXPECT_EQ(Utf8ToAnsi("\xC0\x80"), "\xC0\x80") << "an overlong form is no character";

    TKXmlDocument doc;
    ParseXml("<P v=\"Gr\xC3\xB6\xC3\x9F\xE2\x82\xAC\">\xC3\xA9</P>", doc);
    TKXmlElement* p = doc.DocumentElement();
    EXPECT_EQ(*p->FindRawAttribute("v"), "Gr\xF6\xDF\x80");
    TKXmlStringOutput out;
    TPrettyDomToXmlParser writer(out);
    ASSERT_TRUE(writer.WriteNode(*p));
    EXPECT_EQ(out.Text(), "<P v=\"Gr\xC3\xB6\xC3\x9F\xE2\x82\xAC\">\xC3\xA9</P>");
}

}  // namespace
}  // namespace zarn
