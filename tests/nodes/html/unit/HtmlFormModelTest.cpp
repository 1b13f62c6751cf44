// The form model built from page snapshots, without a browser: field kinds and value
// texts, buttons dropped, groups merged, password values kept out, owned objects
// freed; and the address rules of the HTML renderers.
#include <gtest/gtest.h>

#include <malloc.h>

#include <string>
#include <vector>

#include "nodes/html/HTMLForms.h"
#include "nodes/html/HTMLRenderers.h"

// The address sanitizer's own count of live heap bytes where its runtime is
// linked (its allocator is not malloc's; this file may be compiled without
// the checks while the libraries under test have them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace zarn::test {
namespace {

// One published element: name, type, value text.
struct HtmlModelRow {
    std::string Name, Type, Value;
    bool operator==(const HtmlModelRow&) const = default;
};

std::vector<HtmlModelRow> HtmlModelRows(const TKHTMLFormController& C) {
    std::vector<HtmlModelRow> rows;
    for (std::int32_t i = 0; i < C.ElementCount(); ++i) {
        const TKHTMLFormElement* e = C.ElementAt(i);
        rows.push_back({e->Name, e->TypeName, e->ValueText});
    }
    return rows;
}

// Snapshot pieces, as the page's snapshot script writes them.
std::string HtmlInput(const std::string& Type, const std::string& Name, const std::string& Value,
                      bool Checked = false) {
    return R"({"tag":"INPUT","parent":"FORM","type":")" + Type + R"(","name":")" + Name + R"(","value":")" + Value +
           R"(","valueAttr":")" + Value + R"(","text":"","checked":)" + (Checked ? "true" : "false") + "}";
}

std::string HtmlSelect(const std::string& Name, const std::vector<std::pair<std::string, bool>>& Options) {
    std::string out = R"({"tag":"SELECT","parent":"P","name":")" + Name + R"(","value":"","options":[)";
    for (std::size_t i = 0; i < Options.size(); ++i)
        out += std::string(i ? "," : "") + R"({"valueAttr":")" + Options[i].first + R"(","text":"t)" +
               Options[i].first + R"(","selected":)" + (Options[i].second ? "true" : "false") + "}";
    return out + "]}";
}

std::string HtmlPage(const std::vector<std::vector<std::string>>& Forms) {
    std::string out = R"({"forms":[)";
    for (std::size_t f = 0; f < Forms.size(); ++f) {
        out += std::string(f ? "," : "") + R"({"name":"form)" + std::to_string(f) + R"(","elements":[)";
        for (std::size_t i = 0; i < Forms[f].size(); ++i) out += std::string(i ? "," : "") + Forms[f][i];
        out += "]}";
    }
    return out + "]}";
}

TEST(HtmlFormModelTest, SnapshotsGiveTheElementsAndValueTexts) {
    const struct {
        const char* Name;
        std::string Snapshot;
        std::vector<std::int32_t> PerForm;
        std::vector<HtmlModelRow> Rows;
    } cases[] = {
        {"text field, submit button and a radio group with the second checked",
         HtmlPage({{HtmlInput("text", "who", "ann"), HtmlInput("submit", "go", "Go"),
                    HtmlInput("radio", "pick", "r1"), HtmlInput("radio", "pick", "r2", true),
                    HtmlInput("radio", "pick", "r3")}}),
         {2},
         {{"who", "text", "ann"}, {"pick", "radio", "r2"}}},
        {"a selection list a, b (selected), c", HtmlPage({{HtmlSelect("s", {{"a", false}, {"b", true}, {"c", false}})}}),
         {1},
         {{"s", "select", "b"}}},
        {"a multiple selection of a and c", HtmlPage({{HtmlSelect("m", {{"a", true}, {"b", false}, {"c", true}})}}),
         {1},
         {{"m", "select", "a,c"}}},
        {"a page without forms", R"({"forms":[]})", {}, {}},
        {"a password field keeps its value out", HtmlPage({{HtmlInput("password", "pw", "hunter2")}}),
         {1},
         {{"pw", "password", ""}}},
        {"unchecked boxes and unselected options count as not selected",
         HtmlPage({{HtmlInput("checkbox", "c", "x"), HtmlInput("checkbox", "c", "y"),
                    HtmlSelect("s", {{"a", false}, {"b", false}})}}),
         {2},
         {{"c", "checkbox", ""}, {"s", "select", ""}}},
        {"checked boxes of one name list their values", HtmlPage({{HtmlInput("checkbox", "c", "x", true),
                                                                   HtmlInput("checkbox", "c", "y", true)}}),
         {1},
         {{"c", "checkbox", "x,y"}}},
        {"image and button inputs are dropped, no type is a text field",
         HtmlPage({{HtmlInput("image", "i", ""), HtmlInput("button", "b", "B"), HtmlInput("", "plain", "p")}}),
         {1},
         {{"plain", "text", "p"}}},
        {"values with commas and blanks are quoted", HtmlPage({{HtmlInput("text", "t", "a b,c")}}),
         {1},
         {{"t", "text", "\"a b,c\""}}},
        {"two forms of two and three fields",
         HtmlPage({{HtmlInput("text", "a", "1"), HtmlInput("text", "b", "2")},
                   {HtmlInput("text", "c", "3"), HtmlInput("text", "d", "4"), HtmlInput("text", "e", "5")}}),
         {2, 3},
         {{"a", "text", "1"}, {"b", "text", "2"}, {"c", "text", "3"}, {"d", "text", "4"}, {"e", "text", "5"}}},
        {"text is held in the program's code page",
         HtmlPage({{HtmlInput("text", "caf\xC3\xA9", "\xE6\x97\xA5")}}),
         {1},
         {{"caf\xE9", "text", "&#26085;"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto controller = TKHTMLFormController::FromSnapshot(c.Snapshot);
        ASSERT_NE(controller, nullptr);
        std::vector<std::int32_t> perForm;
        for (const auto& form : controller->Forms) perForm.push_back(form->ElementCount());
        EXPECT_EQ(perForm, c.PerForm);
        EXPECT_EQ(HtmlModelRows(*controller), c.Rows);
    }
}

TEST(HtmlFormModelTest, TextAreasAndSelectionListsAreClassified) {
    auto controller = TKHTMLFormController::FromSnapshot(HtmlPage(
        {{R"({"tag":"textarea","parent":"div","name":"t","value":"typed","text":"default"})",
          HtmlSelect("s", {{"", true}}), R"({"tag":"BUTTON","name":"b"})"}}));
    ASSERT_NE(controller, nullptr);
    ASSERT_EQ(controller->ElementCount(), 2);
    const TKHTMLFormElement* area = controller->ElementAt(0);
    EXPECT_EQ(area->TagName, "TEXTAREA");
    EXPECT_EQ(area->ParentTagName, "DIV");
    EXPECT_EQ(area->Kind, hekTextArea);
    EXPECT_FALSE(area->Multiple);
    EXPECT_EQ(area->ValueText, "typed");
    const TKHTMLFormElement* list = controller->ElementAt(1);
    EXPECT_EQ(list->Kind, hekSelectionList);
    EXPECT_EQ(list->OptionTag, "OPTION");
    EXPECT_TRUE(list->Multiple);
    // An option without a value attribute stands for its text.
    EXPECT_EQ(list->ValueText, "t");
    EXPECT_EQ(list->FieldIndex, 1);
    EXPECT_EQ(controller->ElementAt(2), nullptr);
    EXPECT_EQ(controller->ElementAt(-1), nullptr);
}

TEST(HtmlFormModelTest, TextsThatAreNoSnapshotAreRefused) {
    for (const char* text : {"", "null", "[]", "{\"forms\":3}", "{\"forms\":[", "<html>"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_EQ(TKHTMLFormController::FromSnapshot(text, &error), nullptr);
        EXPECT_EQ(error, "not a form snapshot");
    }
}

std::size_t HtmlHeapBytes() {
    if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

// Every read of a page makes a new controller; the old one goes with its forms,
// elements and values.
TEST(HtmlFormModelTest, ThousandsOfReadsLeaveMemoryFlat) {
    std::vector<std::string> fields;
    for (int i = 0; i < 20; ++i) fields.push_back(HtmlInput("radio", "r" + std::to_string(i % 7), "v", i % 3 == 0));
    const std::string page = HtmlPage({fields, fields, {HtmlSelect("s", {{"a", true}, {"b", true}})}});
    std::unique_ptr<TKHTMLFormController> forms;
    for (int i = 0; i < 20; ++i) forms = TKHTMLFormController::FromSnapshot(page);
    const std::size_t before = HtmlHeapBytes();
    for (int i = 0; i < 1000; ++i) forms = TKHTMLFormController::FromSnapshot(page);
    const std::size_t after = HtmlHeapBytes();
    ASSERT_NE(forms, nullptr);
    EXPECT_EQ(forms->ElementCount(), 7 + 7 + 1);
    EXPECT_LT(after, before + 64 * 1024) << "grew by " << after - before << " bytes";
}

TEST(HtmlFormModelTest, WritesCarryTheFieldAndTheListOfValues) {
    auto controller = TKHTMLFormController::FromSnapshot(
        HtmlPage({{HtmlInput("text", "a", "")}, {HtmlInput("text", "x", ""), HtmlInput("checkbox", "c", "p"),
                                                 HtmlInput("checkbox", "c", "q")}}));
    ASSERT_NE(controller, nullptr);
    std::int32_t form = -1;
    const TKHTMLFormElement* boxes = controller->ElementAt(2, &form);
    ASSERT_NE(boxes, nullptr);
    EXPECT_EQ(form, 1);
    const TKHTMLFieldWrite write = MakeFieldWrite(form, *boxes, "p,\"q r\",caf\xE9");
    EXPECT_EQ(write.Form, 1);
    EXPECT_EQ(write.FieldIndex, 1);
    EXPECT_EQ(write.TypeName, "checkbox");
    EXPECT_EQ(write.Name, "c");
    EXPECT_EQ(write.Values, (std::vector<std::string>{"p", "q r", "caf\xC3\xA9"}));
    const TKHTMLFieldWrite text = MakeFieldWrite(0, *controller->ElementAt(0), "a,b");
    EXPECT_EQ(text.Text, "a,b");
    EXPECT_TRUE(text.Values.empty());
}

TEST(HtmlAddressTest, ClickedLinksReportOnlyWebAndMailAddresses) {
    const struct {
        const char* Link;
        const char* Reported;
    } cases[] = {
        {"http://127.0.0.1:8080/dir/x.html", "http://127.0.0.1:8080/dir/x.html"},
        {"  HTTPS://Example.org/a b", "https://example.org/a%20b"},
        {"mailto:ann@example.org", "mailto:ann@example.org"},
        {"javascript:alert(1)", ""},
        {"JavaScript:alert(1)", ""},
        {" javascript:x", ""},
        {"file:///etc/passwd", ""},
        {"data:text/html,<script>x</script>", ""},
        {"about:blank", ""},
        {"http://", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Link);
        EXPECT_EQ(CleanClickedLink(c.Link), c.Reported);
    }
}

TEST(HtmlAddressTest, InputURLOpensWebAddressesAndTheBlankPage) {
    const struct {
        const char* Text;
        bool Opens;
        const char* Url;
    } cases[] = {
        {"http://127.0.0.1:1/x", true, "http://127.0.0.1:1/x"},
        {" https://example.org/ ", true, "https://example.org/"},
        {"about:blank", true, "about:blank"},
        {"ABOUT:Blank", true, "about:blank"},
        {"about:config", false, ""},
        {"javascript:alert(1)", false, ""},
        {"file:///etc/passwd", false, ""},
        {"ftp://example.org/", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string url;
        EXPECT_EQ(OpenableInputURL(c.Text, url), c.Opens);
        EXPECT_EQ(url, c.Url);
    }
}

TEST(HtmlAddressTest, BasesAreWebOrFileAddresses) {
    const struct {
        const char* Text;
        bool Usable;
        const char* Base;
    } cases[] = {
        {"", true, ""},
        {"   ", true, ""},
        {"http://127.0.0.1:9/dir/", true, "http://127.0.0.1:9/dir/"},
        {"file:///home/ann/pages/", true, "file:///home/ann/pages/"},
        {"\"><script>alert(1)</script>", false, ""},
        {"javascript:alert(1)", false, ""},
        {"dir/", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string base = "unchanged";
        EXPECT_EQ(UsableBase(c.Text, base), c.Usable);
        EXPECT_EQ(base, c.Usable ? c.Base : "unchanged");
    }
}

}  // namespace
}  // namespace zarn::test
