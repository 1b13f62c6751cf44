// Renderer (HTML String) and Renderer (HTML URL) in real browser windows, with pages
// served on 127.0.0.1: links reported instead of followed, navigation on Enabled,
// the forms of a page published, filled and submitted, change notices of the page,
// long page texts, and the picture "GDI Out" hands to a texture. Skipped, with the
// reason, where the browser engine does not start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <map>
#include <memory>

#include "../../gdi/unit/GdiNodeFixture.h"
#include "nodes/html/window/HTMLRendererWindow.h"
#include "../../../support/Patience.h"

namespace zarn::test {
namespace {

// Runs the event loop in short rounds, Frame after each, until Done or the patience
// ends; false then.
bool HtmlWaitFor(const std::function<bool()>& Done, const std::function<void()>& Frame) {
    QElapsedTimer clock;
    clock.start();
    while (!Done()) {
        if (clock.elapsed() > KTestPatienceMs) return false;
        QEventLoop round;
        QTimer::singleShot(10, &round, &QEventLoop::quit);
        round.exec();
        if (Frame) Frame();
    }
    return true;
}

// Pages on 127.0.0.1 by path; records every path asked for (with its query).
class TKHtmlPageServer : public QTcpServer {
public:
    TKHtmlPageServer() {
        listen(QHostAddress(QHostAddress::LocalHost), 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    if (buffer->indexOf("\r\n\r\n") < 0) return;
                    const QList<QByteArray> first = buffer->left(buffer->indexOf("\r\n")).split(' ');
                    const QByteArray target = first.size() > 1 ? first[1] : QByteArray();
                    Requests.push_back(target.toStdString());
                    const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
                    const auto page = Pages.find(path.toStdString());
                    const QByteArray body = page == Pages.end() ? QByteArray("missing") : QByteArray(page->second.c_str());
                    socket->write(QByteArray(page == Pages.end() ? "HTTP/1.1 404 Missing" : "HTTP/1.1 200 OK") +
                                  "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    std::string Address(const std::string& Path) const {
        return "http://127.0.0.1:" + std::to_string(serverPort()) + Path;
    }
    int Asked(const std::string& Target) const { return int(std::count(Requests.begin(), Requests.end(), Target)); }

    std::map<std::string, std::string> Pages;
    std::vector<std::string> Requests;
};

// The application of the whole binary: the browser engine starts once per process.
QApplication* HtmlApplication() {
    static QApplication* app = [] {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "zarn_nodes_html_webengine_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
}

// Empty when a page loads; else why the browser engine cannot be used here.
const std::string& HtmlBrowserTrouble() {
    static const std::string trouble = []() -> std::string {
        // As root the engine stops the whole process unless its sandbox is off.
        if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") &&
            !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox")))
            return "the browser engine does not start as root with its sandbox on: run the cases through "
                   "run-in-browser-sandbox.sh (as ctest does), which switches it off";
        HtmlApplication();
        QWebEngineView view;
        view.resize(64, 64);
        view.show();
        int loaded = -1;
        QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool Ok) { loaded = Ok ? 1 : 0; });
        view.setHtml(QStringLiteral("<p>x</p>"));
        if (!HtmlWaitFor([&] { return loaded >= 0; }, nullptr))
            return std::string("the browser engine loaded no page (as root it needs QTWEBENGINE_DISABLE_SANDBOX=1)");
        return loaded == 1 ? std::string() : std::string("the browser engine failed to load a page");
    }();
    return trouble;
}

class HtmlBrowserTest : public GdiNodesTest {
protected:
    void SetUp() override {
        if (const std::string& trouble = HtmlBrowserTrouble(); !trouble.empty()) GTEST_SKIP() << trouble;
        GdiNodesTest::SetUp();
        InitTTYNodes();
        InitHTMLNodes();
        RegisterHTMLRendererWindows();
        // Made once the application exists: it listens through the application's event loop.
        FServer = std::make_unique<TKHtmlPageServer>();
        FReady = true;
    }
    void TearDown() override {
        if (!FReady) return;
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        UnregisterHTMLRendererWindows();
        FServer.reset();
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
    bool Wait(const std::function<bool()>& Done) {
        return HtmlWaitFor(Done, [this] { Frame(); });
    }
    static QWebEnginePage* PageOf(TKRendererNode* R) {
        auto* widget = dynamic_cast<QWidget*>(R->Component);
        auto* view = widget ? widget->findChild<QWebEngineView*>() : nullptr;
        return view ? view->page() : nullptr;
    }
    // Script's answer in the page's own world, as text.
    std::string Ask(TKRendererNode* R, const QString& Script) {
        QWebEnginePage* page = PageOf(R);
        if (!page) return "(no page)";
        std::string answer;
        bool done = false;
        page->runJavaScript(Script, [&](const QVariant& Result) {
            answer = Result.toString().toStdString();
            done = true;
        });
        EXPECT_TRUE(Wait([&] { return done; })) << Script.toStdString();
        return answer;
    }
    // The page's text has been shown when its element Id exists.
    bool Shows(TKRendererNode* R, const char* Id) {
        return Wait([&] { return Ask(R, QStringLiteral("String(!!document.getElementById('%1'))").arg(Id)) == "true"; });
    }
    // Level 0 of a W x H texture after "GDI Out" copied the renderer into it.
    std::vector<ex9::D3DCOLOR> GdiOutTexels(TKRendererNode* R, std::int32_t W, std::int32_t H) {
        if (!FDevice) FDevice = Gex9Base->AddManualDevice();
        TKex9Device* device = FDevice;
        if (!device || !device->Device) return {};
        auto texture = GdiManagedTexture(device, W, H, ex9::D3DFMT_X8R8G8B8);
        void* obj = nullptr;
        if (!R->Supports(&IID_IKNGDITextureNode, obj)) return {};
        static_cast<IKNGDITextureNode*>(obj)->RenderToTexture(texture->GetDeviceTexture(device));
        return GdiTexels(texture->GetDeviceTexture(device));
    }

    static bool HtmlIdle(TKHTMLRendererNodeBase* R) { return R->GetHTMLWindow() && R->GetHTMLWindow()->IsIdle(); }

    std::unique_ptr<TKHtmlPageServer> FServer;
    TKHtmlPageServer& Server() { return *FServer; }
    bool FReady = false;
    TKex9Device* FDevice = nullptr;
};

TEST_F(HtmlBrowserTest, ClickedLinksAreReportedAgainstTheBaseAndNotFollowed) {
    auto* r = OpenHtml<TKHTMLStringRendererNode>();
    r->InputPin->SetStringNotify(0, "<title>start</title><a id='rel' href='x.html'>x</a>"
                                    "<a id='js1' href='JavaScript:alert(1)'>a</a><a id='js2' href=' javascript:x'>b</a>");
    r->BasePin->SetStringNotify(0, Server().Address("/dir/"));
    Frame();
    ASSERT_TRUE(Shows(r, "rel"));
    for (const char* link : {"js1", "js2"}) {
        Ask(r, QStringLiteral("document.getElementById('%1').click()").arg(link));
        Frame();
        EXPECT_EQ(r->ClickedLinkPin->GetString(0), "") << link;
    }
    Ask(r, "document.getElementById('rel').click()");
    ASSERT_TRUE(Wait([&] { return !r->ClickedLinkPin->GetString(0).empty(); }));
    EXPECT_EQ(r->ClickedLinkPin->GetString(0), Server().Address("/dir/x.html"));
    EXPECT_EQ(Server().Asked("/dir/x.html"), 0);
    EXPECT_EQ(Ask(r, "document.title"), "start");
}

TEST_F(HtmlBrowserTest, MarkupInTheBaseRunsNoScript) {
    auto* r = OpenHtml<TKHTMLStringRendererNode>();
    r->InputPin->SetStringNotify(0, "<title>kept</title><p id='p'>page</p>");
    r->BasePin->SetStringNotify(0, "\"><script>document.title='ran'</script>");
    Frame();
    ASSERT_TRUE(Shows(r, "p"));
    EXPECT_EQ(Ask(r, "document.title"), "kept");
    EXPECT_EQ(Ask(r, "String(document.querySelectorAll('base').length)"), "0");
}

TEST_F(HtmlBrowserTest, TheSamePageShowsAfterTheWindowModeChanges) {
    auto* r = OpenHtml<TKHTMLStringRendererNode>();
    r->InputPin->SetStringNotify(0, "<body style='margin:0;background:#00ff00'><p id='again'>x</p></body>");
    Frame();
    ASSERT_TRUE(Shows(r, "again"));
    Ask(r, "document.getElementById('again').remove()");
    r->RequestComponentMode(cmFullScreen);
    Frame();
    r->RequestComponentMode(cmInAWindow);
    Frame();
    // The element is back: the page text was shown anew.
    EXPECT_TRUE(Shows(r, "again"));
}

TEST_F(HtmlBrowserTest, LongPageTextsShowWithTheirBase) {
    auto* r = OpenHtml<TKHTMLStringRendererNode>();
    // Just over what the engine takes as a data address.
    const std::string filler(2 * 1000 * 1000 + 100, 'a');
    r->InputPin->SetStringNotify(0, "<a id='rel' href='y.html'>y</a><p>" + filler + "</p><p id='end'>end</p>");
    r->BasePin->SetStringNotify(0, Server().Address("/long/"));
    Frame();
    ASSERT_TRUE(Shows(r, "end"));
    Ask(r, "document.getElementById('rel').click()");
    ASSERT_TRUE(Wait([&] { return !r->ClickedLinkPin->GetString(0).empty(); }));
    EXPECT_EQ(r->ClickedLinkPin->GetString(0), Server().Address("/long/y.html"));
    EXPECT_EQ(Server().Asked("/long/y.html"), 0);
}

TEST_F(HtmlBrowserTest, EnabledOffAndOnOpensInputURLAgain) {
    Server().Pages["/a.html"] = "<p id='a'>a</p>";
    auto* r = OpenHtml<TKHTMLURLRendererNode>();
    r->InputURLPin->SetStringNotify(0, Server().Address("/a.html"));
    ASSERT_TRUE(Wait([&] { return Server().Asked("/a.html") == 1; }));
    r->EnabledPin->SetValueNotify(0, 0);
    Frame();
    Frame();
    r->EnabledPin->SetValueNotify(0, 1);
    ASSERT_TRUE(Wait([&] { return Server().Asked("/a.html") == 2; }));
}

// Two forms of two and three fields: a text field and a selection list; a check
// box, a password field and a text area.
constexpr char KHtmlFormsPage[] = R"(<form name='one' action='/sent'>
  <input type='text' name='who' value='ann'>
  <select name='pick'><option>a</option><option value='b' selected>bee</option><option>c</option></select>
  <input type='submit' value='Send'></form>
<form name='two'><input type='checkbox' name='ok' value='yes'><input type='password' name='pw' value='secret'>
  <textarea name='note'>hello</textarea></form>)";

TEST_F(HtmlBrowserTest, FormsArePublishedSetAndSubmitted) {
    Server().Pages["/forms.html"] = KHtmlFormsPage;
    auto* r = OpenHtml<TKHTMLURLRendererNode>();
    r->InputURLPin->SetStringNotify(0, Server().Address("/forms.html"));
    ASSERT_TRUE(Wait([&] { return r->ElementCountPin->SliceCount == 2; }));
    EXPECT_EQ(r->ElementCountPin->GetValuesText(), "2,3");
    EXPECT_EQ(r->NamePin->GetValuesText(), "who,pick,ok,pw,note");
    EXPECT_EQ(r->TypePin->GetValuesText(), "text,select,checkbox,password,textarea");
    EXPECT_EQ(r->ValuePin->GetValuesText(), "ann,b,,,hello");

    r->SetValuePin->SetStringNotify(0, "zarn");
    r->SetValuePin->SetStringNotify(1, "c");
    r->SetValuePin->SetStringNotify(2, "yes");
    r->SetValuePin->SetStringNotify(3, "typed");
    ASSERT_TRUE(Wait([&] { return r->ValuePin->GetString(2) == "yes"; }));
    EXPECT_EQ(r->ValuePin->GetValuesText(), "zarn,c,yes,,hello");
    EXPECT_EQ(Ask(r, "document.forms[0].who.value"), "zarn");
    EXPECT_EQ(Ask(r, "document.forms[0].pick.value"), "c");
    EXPECT_EQ(Ask(r, "String(document.forms[1].ok.checked)"), "true");
    // Set from the patch, never published.
    EXPECT_EQ(Ask(r, "document.forms[1].pw.value"), "typed");

    // A value no option has leaves the list as it is.
    r->SetValuePin->SetStringNotify(1, "none");
    Frame();
    ASSERT_TRUE(Wait([&] { return HtmlIdle(r); }));
    Frame();
    EXPECT_EQ(r->ValuePin->GetString(1), "c");

    // A bang, as the editor's button gives it: on for one frame. (Held on, it
    // submits in every frame until the page has gone, a count the browser sets.)
    r->SubmitFormPin->SetValueNotify(0, 1);
    Frame();
    r->SubmitFormPin->SetValueNotify(0, 0);
    ASSERT_TRUE(Wait([&] { return Server().Asked("/sent?who=zarn&pick=c") >= 1; }));
    ASSERT_TRUE(Wait([&] { return HtmlIdle(r); }));
    Frame();
    EXPECT_EQ(Server().Asked("/sent?who=zarn&pick=c"), 1);
}

TEST_F(HtmlBrowserTest, PageChangesArePublishedWhileRefreshAtRuntimeIsOn) {
    Server().Pages["/forms.html"] = KHtmlFormsPage;
    auto* r = OpenHtml<TKHTMLURLRendererNode>();
    r->InputURLPin->SetStringNotify(0, Server().Address("/forms.html"));
    ASSERT_TRUE(Wait([&] { return r->ElementCountPin->SliceCount == 2; }));
    const char* type = "var f = document.forms[0].who; f.value = '%1'; f.dispatchEvent(new Event('input'));";
    Ask(r, QString::fromLatin1(type).arg("off"));
    ASSERT_TRUE(Wait([&] { return HtmlIdle(r); }));
    Frame();
    EXPECT_EQ(r->ValuePin->GetString(0), "ann");
    r->RefreshPin->SetValueNotify(0, 1);
    // Switched on: read at once.
    ASSERT_TRUE(Wait([&] { return r->ValuePin->GetString(0) == "off"; }));
    Ask(r, QString::fromLatin1(type).arg("on"));
    ASSERT_TRUE(Wait([&] { return r->ValuePin->GetString(0) == "on"; }));
}

TEST_F(HtmlBrowserTest, GdiOutTakesThePageIntoATexture) {
    auto* r = OpenHtml<TKHTMLStringRendererNode>();
    r->BackbufferWidthPin->SetValueNotify(0, 200);
    r->BackbufferHeightPin->SetValueNotify(0, 100);
    r->InputPin->SetStringNotify(
        0, "<body style='margin:0'><div id='blocks' style='display:flex;flex-wrap:wrap;width:200px'>"
           "<div style='width:100px;height:50px;background:#ff0000'></div>"
           "<div style='width:100px;height:50px;background:#00ff00'></div>"
           "<div style='width:100px;height:50px;background:#0000ff'></div>"
           "<div style='width:100px;height:50px;background:#ffff00'></div></div></body>");
    Frame();
    ASSERT_TRUE(Shows(r, "blocks"));
    const std::pair<int, int> probes[] = {{50, 25}, {150, 25}, {50, 75}, {150, 75}};
    const ex9::D3DCOLOR colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
    std::vector<ex9::D3DCOLOR> texels;
    // The engine paints a moment after the page is there.
    const bool painted = Wait([&] {
        texels = GdiOutTexels(r, 200, 100);
        return texels.size() == 200u * 100u && (texels[25 * 200 + 50] & 0xFFFFFF) == 0xFF0000;
    });
    ASSERT_TRUE(painted);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(texels[std::size_t(probes[i].second) * 200 + std::size_t(probes[i].first)] & 0xFFFFFF, colours[i])
            << i;
}

// As root the engine would end the whole process with its sandbox on, so the
// node gets no browser window and keeps running headless.
TEST_F(HtmlBrowserTest, AsRootWithTheSandboxOnNoBrowserWindowOpens) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root meets the engine's refusal";
    const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    auto* r = OpenHtml<TKHTMLStringRendererNode>();
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", saved);
    EXPECT_EQ(r->Component, nullptr);
    EXPECT_EQ(r->GetHTMLWindow(), nullptr);
    r->InputPin->SetStringNotify(0, "<p>x</p>");
    Frame();
    EXPECT_EQ(r->ClickedLinkPin->GetString(0), "");
}

}  // namespace
}  // namespace zarn::test
