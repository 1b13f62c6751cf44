// Renderer (HTML String) and Renderer (HTML URL) against a browser window of the
// tests' own that records what the nodes ask of it: pins, page texts and bases,
// navigation on Enabled and Input URL, snapshots published one evaluation later,
// setting and submitting only after the first snapshot, "GDI Out".
#include <gtest/gtest.h>

#include "../../gdi/unit/GdiNodeFixture.h"
#include "nodes/html/HTMLRenderers.h"

namespace zarn::test {
namespace {

class TKHtmlTestWindow : public IKNodeComponent, public IKRendererWindow, public IKHTMLRendererWindow {
public:
    bool IsForm() const override { return true; }
    void SetParentControl(TKControlParent) override {}
    void SetComponentMode(TKComponentMode Mode) override { FMode = Mode; }
    TKComponentMode GetComponentMode() const override { return FMode; }
    void SetNodeBounds(const TKBounds&) override {}
    void GetClientSize(std::int32_t& W, std::int32_t& H) const override { W = 320, H = 240; }
    std::string GetKindCaption() const override { return "HTML"; }
    void SetCaption(const std::string&) override {}
    void SetResizeHandler(const KMethod&) override {}

    void ShowHTML(const std::string& Text, const std::string& Base) override {
        Calls.push_back("show:" + Text + "|" + Base);
    }
    std::string GetClickedLink() const override { return ClickedLink; }
    void SetBrowserSize(std::int32_t Width, std::int32_t Height) override {
        Calls.push_back("size:" + std::to_string(Width) + "x" + std::to_string(Height));
    }
    void NavigateTo(const std::string& Url) override { Calls.push_back("go:" + Url); }
    void SetSnapshotHandler(TKSnapshotHandler AHandler) override { Handler = std::move(AHandler); }
    void ReadDocument() override { Calls.push_back("read"); }
    void SetFormField(const TKHTMLFieldWrite& Write) override {
        std::string values;
        for (const std::string& v : Write.Values) values += "[" + v + "]";
        Calls.push_back("set:" + std::to_string(Write.Form) + "/" + std::to_string(Write.FieldIndex) + "=" +
                        Write.Text + values);
    }
    void SubmitForm(std::int32_t Form) override { Calls.push_back("submit:" + std::to_string(Form)); }
    QImage GrabPicture() override { return Picture; }
    bool IsIdle() const override { return true; }

    // The calls of the kind Prefix ("go:", "set:" ...), taken out of Calls.
    std::vector<std::string> Take(const std::string& Prefix) {
        std::vector<std::string> out;
        std::erase_if(Calls, [&](const std::string& c) {
            if (c.rfind(Prefix, 0) != 0) return false;
            out.push_back(c);
            return true;
        });
        return out;
    }

    std::vector<std::string> Calls;
    std::string ClickedLink;
    TKSnapshotHandler Handler;
    QImage Picture;

private:
    TKComponentMode FMode = cmHidden;
};

// Two forms: a text field and a radio group (the second checked); a selection
// list, a check box and a password field.
constexpr char KHtmlNodeSnapshot[] = R"({"forms":[
  {"name":"one","elements":[
    {"tag":"INPUT","type":"text","name":"who","value":"ann"},
    {"tag":"INPUT","type":"radio","name":"pick","valueAttr":"r1","checked":false},
    {"tag":"INPUT","type":"radio","name":"pick","valueAttr":"r2","checked":true}]},
  {"name":"two","elements":[
    {"tag":"SELECT","name":"s","options":[{"valueAttr":"a","selected":false},{"valueAttr":"b","selected":true}]},
    {"tag":"INPUT","type":"checkbox","name":"c","valueAttr":"on","checked":false},
    {"tag":"INPUT","type":"password","name":"pw","value":""}]}]})";

class HtmlRendererNodeTest : public GdiNodesTest {
protected:
    static IKNodeComponent* MakeHtmlWindow(TKBigNode*, TKControlParent) { return new TKHtmlTestWindow(); }
    void SetUp() override {
        GdiNodesTest::SetUp();
        InitTTYNodes();
        InitHTMLNodes();
        RegisterComponentFactory(NodeClassOf<TKHTMLStringRendererNode>(), &MakeHtmlWindow);
        RegisterComponentFactory(NodeClassOf<TKHTMLURLRendererNode>(), &MakeHtmlWindow);
    }
    void TearDown() override {
        RegisterComponentFactory(NodeClassOf<TKHTMLStringRendererNode>(), nullptr);
        RegisterComponentFactory(NodeClassOf<TKHTMLURLRendererNode>(), nullptr);
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FinalizeHTMLNodes();
        FinalizeTTYNodes();
        GdiNodesTest::TearDown();
    }
    template <typename T>
    T* OpenHtml() {
        auto* r = Add<T>();
        r->RequestComponentMode(cmInAWindow);
        return r;
    }
    static TKHtmlTestWindow* HtmlWindowOf(TKRendererNode* R) { return dynamic_cast<TKHtmlTestWindow*>(R->Component); }
    static std::vector<std::string> PinNames(TKBasicNode* Node) {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < Node->Pins.Count(); ++i) names.push_back(Node->Pins.Get(i)->GetName());
        return names;
    }
    // An open URL renderer that has published KHtmlNodeSnapshot.
    TKHTMLURLRendererNode* UrlWithForms() {
        auto* r = OpenHtml<TKHTMLURLRendererNode>();
        Frame();
        HtmlWindowOf(r)->Handler(KHtmlNodeSnapshot, false);
        Frame();
        HtmlWindowOf(r)->Calls.clear();
        return r;
    }
};

TEST_F(HtmlRendererNodeTest, ThePinsLeaveOutTheMouseClearAndBackground) {
    const std::vector<std::string> common = {"Layers", "Backbuffer Width", "Backbuffer Height", "Fullscreen", "Enabled",
                                             "Is Fullscreen", "Actual Backbuffer Width", "Actual Backbuffer Height"};
    auto* s = Add<TKHTMLStringRendererNode>();
    auto* u = Add<TKHTMLURLRendererNode>();
    for (TKBasicNode* node : {static_cast<TKBasicNode*>(s), static_cast<TKBasicNode*>(u)}) {
        const std::vector<std::string> names = PinNames(node);
        for (const char* gone : {"Left Button", "Middle Button", "Right Button", "X", "Y", "Clear", "Background Color"})
            EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
        for (const std::string& kept : common) EXPECT_EQ(std::count(names.begin(), names.end(), kept), 1) << kept;
        EXPECT_EQ(std::count(names.begin(), names.end(), "GDI Out"), 1);
    }
    for (const char* pin : {"Input", "Base", "Clicked Link"}) EXPECT_NE(s->GetPinByName(pin), nullptr) << pin;
    for (const char* pin : {"Input URL", "Refresh at Runtime", "Submit Form", "Set Form Element Value",
                            "Nr of Form Elements", "Name of Form Element", "Value of Form Element",
                            "Type of Form Element"})
        EXPECT_NE(u->GetPinByName(pin), nullptr) << pin;
    EXPECT_EQ(s->BasePin->GetString(0), "");
    EXPECT_EQ(u->InputURLPin->GetString(0), "about:blank");
    // No page read yet: no forms.
    EXPECT_EQ(u->SetValuePin->SliceCount, 0);
    EXPECT_EQ(u->SubmitFormPin->SliceCount, 0);
    EXPECT_EQ(u->ElementCountPin->SliceCount, 0);
    EXPECT_EQ(u->NamePin->SliceCount, 0);
    EXPECT_EQ(NodeClassOf<TKHTMLStringRendererNode>().GetClassFullName(), "Renderer (HTML String)");
    EXPECT_EQ(NodeClassOf<TKHTMLURLRendererNode>().GetClassFullName(), "Renderer (HTML URL)");
}

TEST_F(HtmlRendererNodeTest, TheStringRendererShowsItsTextAgainstAUsableBase) {
    auto* r = OpenHtml<TKHTMLStringRendererNode>();
    TKHtmlTestWindow* w = HtmlWindowOf(r);
    ASSERT_NE(w, nullptr);
    Frame();
    EXPECT_EQ(w->Take("show:").size(), 1u);  // the new window shows the page
    r->InputPin->SetStringNotify(0, "<a href='x.html'>x</a>");
    r->BasePin->SetStringNotify(0, "http://127.0.0.1:1/dir/");
    Frame();
    EXPECT_EQ(w->Take("show:"), std::vector<std::string>{"show:<a href='x.html'>x</a>|http://127.0.0.1:1/dir/"});
    Frame();
    EXPECT_TRUE(w->Take("show:").empty());  // unchanged pins show nothing again
    r->BasePin->SetStringNotify(0, "\"><script>alert(1)</script>");
    Frame();
    // Markup in Base reaches the page neither as text nor as base.
    EXPECT_EQ(w->Take("show:"), std::vector<std::string>{"show:<a href='x.html'>x</a>|"});
    EXPECT_TRUE(LoggedAny(cmlError));
    w->ClickedLink = "http://127.0.0.1:1/dir/x.html";
    Frame();
    EXPECT_EQ(r->ClickedLinkPin->GetString(0), "http://127.0.0.1:1/dir/x.html");
    r->RequestComponentMode(cmHidden);
    Frame();
    EXPECT_EQ(r->ClickedLinkPin->GetString(0), "");
}

TEST_F(HtmlRendererNodeTest, TheBrowserFollowsTheWindowUnlessABackbufferSizeIsSet) {
    auto* r = OpenHtml<TKHTMLStringRendererNode>();
    TKHtmlTestWindow* w = HtmlWindowOf(r);
    Frame();
    EXPECT_EQ(w->Take("size:"), std::vector<std::string>{"size:0x0"});
    r->BackbufferWidthPin->SetValueNotify(0, 200);
    Frame();
    EXPECT_EQ(w->Take("size:"), std::vector<std::string>{"size:200x240"});
}

TEST_F(HtmlRendererNodeTest, TheURLRendererNavigatesOnOpenChangeAndEnabledAgain) {
    auto* r = OpenHtml<TKHTMLURLRendererNode>();
    TKHtmlTestWindow* w = HtmlWindowOf(r);
    Frame();
    EXPECT_EQ(w->Take("go:"), std::vector<std::string>{"go:about:blank"});
    r->InputURLPin->SetStringNotify(0, " http://127.0.0.1:1/a.html");
    Frame();
    EXPECT_EQ(w->Take("go:"), std::vector<std::string>{"go:http://127.0.0.1:1/a.html"});
    Frame();
    EXPECT_TRUE(w->Take("go:").empty());
    r->EnabledPin->SetValueNotify(0, 0);
    Frame();
    EXPECT_TRUE(w->Take("go:").empty());
    r->EnabledPin->SetValueNotify(0, 1);
    Frame();
    EXPECT_EQ(w->Take("go:"), std::vector<std::string>{"go:http://127.0.0.1:1/a.html"});
    for (const char* refused : {"javascript:alert(1)", "JavaScript:alert(1)", "file:///etc/passwd"}) {
        r->InputURLPin->SetStringNotify(0, refused);
        Frame();
        EXPECT_TRUE(w->Take("go:").empty()) << refused;
    }
    EXPECT_TRUE(LoggedAny(cmlError));
}

TEST_F(HtmlRendererNodeTest, SnapshotsArePublishedInTheNextEvaluation) {
    auto* r = OpenHtml<TKHTMLURLRendererNode>();
    Frame();
    HtmlWindowOf(r)->Handler(KHtmlNodeSnapshot, false);
    EXPECT_EQ(r->ElementCountPin->SliceCount, 0);
    Frame();
    EXPECT_EQ(r->ElementCountPin->GetValuesText(), "2,3");
    EXPECT_EQ(r->NamePin->GetValuesText(), "who,pick,s,c,pw");
    EXPECT_EQ(r->TypePin->GetValuesText(), "text,radio,select,checkbox,password");
    EXPECT_EQ(r->ValuePin->GetString(0), "ann");
    EXPECT_EQ(r->ValuePin->GetString(1), "r2");
    EXPECT_EQ(r->ValuePin->GetString(2), "b");
    EXPECT_EQ(r->ValuePin->GetString(3), "");
    EXPECT_EQ(r->ValuePin->GetString(4), "");
    EXPECT_EQ(r->SubmitFormPin->SliceCount, 2);
    EXPECT_EQ(r->SetValuePin->SliceCount, 5);
    // A change of the page counts only while "Refresh at Runtime" is on.
    HtmlWindowOf(r)->Handler(R"({"forms":[]})", true);
    Frame();
    EXPECT_EQ(r->ElementCountPin->SliceCount, 2);
    r->RefreshPin->SetValueNotify(0, 1);
    Frame();
    EXPECT_EQ(HtmlWindowOf(r)->Take("read").size(), 1u);  // switched on: read now
    HtmlWindowOf(r)->Handler(R"({"forms":[]})", true);
    Frame();
    EXPECT_EQ(r->ElementCountPin->SliceCount, 0);
    HtmlWindowOf(r)->Handler("not json", false);
    Frame();
    EXPECT_TRUE(LoggedAny(cmlError));
}

TEST_F(HtmlRendererNodeTest, NothingIsSetOrSubmittedBeforeTheFirstSnapshot) {
    auto* r = OpenHtml<TKHTMLURLRendererNode>();
    Frame();
    r->SetValuePin->SetManualSliceCount(2);
    r->SetValuePin->SetStringNotify(0, "zarn");
    r->SubmitFormPin->SetManualSliceCount(1);
    r->SubmitFormPin->SetValueNotify(0, 1);
    Frame();
    EXPECT_TRUE(HtmlWindowOf(r)->Take("set:").empty());
    EXPECT_TRUE(HtmlWindowOf(r)->Take("submit:").empty());
}

TEST_F(HtmlRendererNodeTest, ChangedSlicesSetTheirFieldsAndTheFormsAreReadAgain) {
    auto* r = UrlWithForms();
    TKHtmlTestWindow* w = HtmlWindowOf(r);
    Frame();
    // Publishing gave the slices their defaults: nothing set by that.
    EXPECT_TRUE(w->Take("set:").empty());
    r->SetValuePin->SetStringNotify(0, "zarn");
    r->SetValuePin->SetStringNotify(1, "r1");
    r->SetValuePin->SetStringNotify(2, "(empty)");
    r->SetValuePin->SetStringNotify(3, "on");
    r->SetValuePin->SetStringNotify(4, "secret");
    Frame();
    EXPECT_EQ(w->Take("set:"), (std::vector<std::string>{"set:0/0=zarn", "set:0/1=r1[r1]", "set:1/1=on[on]",
                                                          "set:1/2=secret"}));
    EXPECT_EQ(w->Take("read").size(), 1u);
    Frame();
    EXPECT_TRUE(w->Take("set:").empty());  // set once per change
    r->SubmitFormPin->SetValueNotify(1, 1);
    Frame();
    EXPECT_EQ(w->Take("submit:"), std::vector<std::string>{"submit:1"});
    // A change in the evaluation that publishes a new snapshot still counts.
    w->Handler(KHtmlNodeSnapshot, false);
    r->SetValuePin->SetStringNotify(0, "again");
    Frame();
    EXPECT_EQ(w->Take("set:"), std::vector<std::string>{"set:0/0=again"});
}

TEST_F(HtmlRendererNodeTest, GdiOutHandsOverTheBrowserPictureWithoutAlpha) {
    using namespace ex9;
    for (auto* r : {static_cast<TKHTMLRendererNodeBase*>(Add<TKHTMLStringRendererNode>()),
                    static_cast<TKHTMLRendererNodeBase*>(Add<TKHTMLURLRendererNode>())}) {
        D3DFORMAT format = D3DFMT_A8R8G8B8;
        r->CheckTextureFormat(format);
        EXPECT_EQ(format, D3DFMT_R8G8B8);
        format = D3DFMT_X8R8G8B8;
        r->CheckTextureFormat(format);
        EXPECT_EQ(format, D3DFMT_X8R8G8B8);
    }
    auto* r = OpenHtml<TKHTMLStringRendererNode>();
    Frame();
    QImage picture(4, 2, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 255));
    picture.setPixel(1, 1, qRgb(255, 0, 0));
    HtmlWindowOf(r)->Picture = picture;
    TKex9Device* device = Gex9Base->AddManualDevice();
    ASSERT_TRUE(device && device->Device);
    auto texture = GdiManagedTexture(device, 4, 2, D3DFMT_X8R8G8B8);
    void* obj = nullptr;
    ASSERT_TRUE(r->Supports(&IID_IKNGDITextureNode, obj));
    static_cast<IKNGDITextureNode*>(obj)->RenderToTexture(texture->GetDeviceTexture(device));
    const std::vector<D3DCOLOR> texels = GdiTexels(texture->GetDeviceTexture(device));
    EXPECT_EQ(texels[0] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(texels[5] & 0xFFFFFF, 0xFF0000u);
}

}  // namespace
}  // namespace zarn::test
