#include "nodes/html/window/HTMLRendererWindow.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <unistd.h>

#include <map>

#include "utils/AnsiText.h"

namespace zarn {

namespace {

// Page texts the engine takes no data address for (it holds 2 MB at most) are
// served under this scheme.
constexpr char KPageScheme[] = "zarn-page";
constexpr qsizetype KMostInlineBytes = 2 * 1000 * 1000 - 4096;

// Registered before the application object exists (the engine reads the list once).
const bool GPageSchemeRegistered = [] {
    QWebEngineUrlScheme scheme(KPageScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
    return true;
}();

// The world our own scripts run in: the page's scripts cannot reach their objects.
constexpr quint32 KOwnWorld = QWebEngineScript::ApplicationWorld;

// The scripts below are function expressions: the caller appends the call.
//
// Every form of the page as a JSON text (see HTMLForms.h); null while the page
// still loads. Password fields never give their value.
constexpr char KSnapshotScript[] = R"JS((function () {
  if (document.readyState === 'loading') return null;
  var out = {forms: []};
  for (var f = 0; f < document.forms.length; f++) {
    var form = document.forms[f];
    var fields = form.querySelectorAll('input,textarea,select');
    var list = [];
    for (var i = 0; i < fields.length; i++) {
      var e = fields[i], tag = e.tagName;
      var secret = tag === 'INPUT' && e.type === 'password';
      var item = {tag: tag, parent: e.parentElement ? e.parentElement.tagName : '',
                  name: e.getAttribute('name') || '', type: tag === 'INPUT' ? e.type : '',
                  checked: !!e.checked, valueAttr: secret ? null : e.getAttribute('value'),
                  text: e.innerText || '', value: (secret || tag === 'SELECT') ? '' : String(e.value)};
      if (tag === 'SELECT')
        item.options = Array.prototype.map.call(e.options, function (o) {
          return {valueAttr: o.getAttribute('value'), text: o.text, selected: o.selected};
        });
      list.push(item);
    }
    out.forms.push({name: form.getAttribute('name') || '', elements: list});
  }
  return JSON.stringify(out);
}))JS";

// Sets one field (w: see SetFormField); true when the page has the field.
constexpr char KSetFieldScript[] = R"JS((function (w) {
  var form = document.forms[w.form];
  if (!form) return false;
  var fields = form.querySelectorAll('input,textarea,select');
  var e = fields[w.field];
  if (!e) return false;
  var valueOf = function (x, text) { var v = x.getAttribute('value'); return v ? v : text; };
  var touched = [e];
  if (w.kind === 2) {
    var single = !e.multiple, options = Array.prototype.slice.call(e.options);
    var hits = options.filter(function (o) { return w.values.indexOf(valueOf(o, o.text)) >= 0; });
    if (single && hits.length === 0) return false;
    options.forEach(function (o) { o.selected = single ? o === hits[0] : hits.indexOf(o) >= 0; });
  } else if (w.type === 'radio' || w.type === 'checkbox') {
    var done = false;
    touched = Array.prototype.filter.call(fields, function (x) {
      return x.tagName === 'INPUT' && x.type === w.type && (x.getAttribute('name') || '') === w.name;
    });
    touched.forEach(function (x) {
      var on = w.values.indexOf(valueOf(x, x.innerText || '')) >= 0 && !(w.type === 'radio' && done);
      x.checked = on;
      if (on) done = true;
    });
  } else {
    e.value = w.text;
  }
  touched.forEach(function (x) {
    x.dispatchEvent(new Event('input', {bubbles: true}));
    x.dispatchEvent(new Event('change', {bubbles: true}));
  });
  return true;
}))JS";

constexpr char KSubmitScript[] = R"JS((function (f) {
  var form = document.forms[f];
  if (!form) return false;
  HTMLFormElement.prototype.submit.call(form);
  return true;
}))JS";

// Tells the window through the channel whenever the page changes.
constexpr char KChangeWatchScript[] = R"JS(
new QWebChannel(qt.webChannelTransport, function (channel) {
  var bridge = channel.objects.zarnPage;
  var tell = function () { bridge.documentChanged(); };
  new MutationObserver(tell).observe(document, {subtree: true, childList: true, attributes: true,
                                                 characterData: true});
  document.addEventListener('input', tell, true);
  document.addEventListener('change', tell, true);
});
)JS";

QString FromAnsi(const std::string& Text) { return QString::fromUtf8(AnsiToUtf8(Text)); }

bool IsUserNavigation(QWebEnginePage::NavigationType Type) {
    return Type == QWebEnginePage::NavigationTypeLinkClicked || Type == QWebEnginePage::NavigationTypeFormSubmitted;
}

// Serves the page texts too long for a data address.
class TKPageSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* Job) override {
        const auto it = Pages.find(Job->requestUrl().path());
        if (it == Pages.end()) {
            Job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(Job);
        buffer->setData(it->second);
        Job->reply("text/html;charset=utf-8", buffer);
    }
    std::map<QString, QByteArray> Pages;
};

}  // namespace

// The page's change notices, reached by the page through the web channel.
class TKHTMLChangeBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void documentChanged() {
        if (OnChanged) OnChanged();
    }
    std::function<void()> OnChanged;
};

class TKHTMLRendererWindow;

class TKHTMLPage : public QWebEnginePage {
public:
    TKHTMLPage(QWebEngineProfile* Profile, TKHTMLRendererWindow* Owner) : QWebEnginePage(Profile), FOwner(Owner) {}

protected:
    bool acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool IsMainFrame) override;
    // Scripts open no windows.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    // No dialogs in front of a show: alerts vanish, questions are answered no.
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    // The page's console stays out of the program's log.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    TKHTMLRendererWindow* FOwner;
};

class TKHTMLRendererWindow : public TKRenderer, public IKHTMLRendererWindow {
public:
    // Intercepting: the String window (reports links instead of following them).
    TKHTMLRendererWindow(TKHTMLRendererNodeBase* ANode, QWidget* Parent, bool Intercepting)
        : TKRenderer(ANode, Parent, Intercepting ? "HTML" : "HTML Renderer 2"), FIntercepting(Intercepting) {
        setCursor(Qt::BlankCursor);
        // No storage name: cookies, cache and history stay in memory.
        FProfile = new QWebEngineProfile(this);
        FProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        FProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        FProfile->installUrlSchemeHandler(KPageScheme, &FPages);
        QWebEngineSettings* settings = FProfile->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        FPage = new TKHTMLPage(FProfile, this);
        FView = new QWebEngineView(this);
        FView->setPage(FPage);
        FView->setGeometry(rect());
        setFocusProxy(FView);
        QObject::connect(FPage, &QWebEnginePage::loadStarted, FPage, [this] { FLoading = true; });
        QObject::connect(FPage, &QWebEnginePage::loadFinished, FPage, [this](bool) {
            FLoading = false;
            FOwnLoadPending = false;
            if (!FIntercepting) ReadSnapshot(false);
        });
        if (!FIntercepting) {
            QObject::connect(FPage, &QWebEnginePage::loadProgress, FPage, [this](int) {
                if (!FProgressQueued) ReadSnapshot(false, &FProgressQueued);
            });
            WatchChanges();
        }
    }

    ~TKHTMLRendererWindow() override {
        FHandler = nullptr;
        // The page goes before its profile.
        FView->setPage(nullptr);
        delete FPage;
        FPage = nullptr;
    }

    // --- IKNodeComponent: a rebuilt window shows its page text again
    void SetParentControl(TKControlParent Parent) override {
        TKRenderer::SetParentControl(Parent);
        ShowAgain();
    }
    void SetComponentMode(TKComponentMode Mode) override {
        const TKComponentMode old = GetComponentMode();
        TKRenderer::SetComponentMode(Mode);
        if (Mode != old && Mode != cmHidden) ShowAgain();
    }

    // --- IKHTMLRendererWindow
    void ShowHTML(const std::string& Text, const std::string& Base) override {
        FPage->triggerAction(QWebEnginePage::Stop);
        FClickedLink.clear();
        FText = Text;
        FBase = Base;
        FShown = true;
        const QString html = FromAnsi(Text);
        const QUrl base = Base.empty() ? QUrl() : QUrl(FromAnsi(Base));
        FOwnLoadPending = true;
        const QByteArray bytes = html.toUtf8();
        if (bytes.size() <= KMostInlineBytes) {
            FPage->setHtml(html, base);
            return;
        }
        // The base as an escaped attribute value: a parsed address holds no quote.
        QByteArray page;
        if (!base.isEmpty())
            page = "<base href=\"" + base.toString(QUrl::FullyEncoded).toHtmlEscaped().toUtf8() + "\">";
        page += bytes;
        const QString path = QStringLiteral("page%1").arg(++FLargePages);
        FPages.Pages.clear();
        FPages.Pages[path] = page;
        FPage->load(QUrl(QString::fromLatin1(KPageScheme) + ':' + path));
    }
    std::string GetClickedLink() const override { return FClickedLink; }
    void SetBrowserSize(std::int32_t Width, std::int32_t Height) override {
        FBrowserWidth = Width;
        FBrowserHeight = Height;
        PlaceBrowser();
    }
    void NavigateTo(const std::string& Url) override { FPage->load(QUrl(FromAnsi(Url))); }
    void SetSnapshotHandler(TKSnapshotHandler Handler) override { FHandler = std::move(Handler); }
    void ReadDocument() override { ReadSnapshot(false); }
    void SetFormField(const TKHTMLFieldWrite& Write) override {
        QJsonObject args;
        args["form"] = Write.Form;
        args["field"] = Write.FieldIndex;
        args["kind"] = int(Write.Kind);
        args["type"] = QString::fromUtf8(Write.TypeName);
        args["name"] = QString::fromUtf8(AnsiToUtf8(Write.Name));
        args["text"] = QString::fromUtf8(Write.Text);
        QJsonArray values;
        for (const std::string& value : Write.Values) values.append(QString::fromUtf8(value));
        args["values"] = values;
        RunOwnScript(QString::fromLatin1(KSetFieldScript) + '(' +
                     QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)) + ");");
    }
    void SubmitForm(std::int32_t Form) override {
        RunOwnScript(QString::fromLatin1(KSubmitScript) + QStringLiteral("(%1);").arg(Form));
    }
    QImage GrabPicture() override { return FView->grab().toImage(); }
    bool IsIdle() const override { return !FLoading && !FOwnLoadPending && FOutstanding == 0 && !FChangeQueued; }

    // Navigation requests of the page (see TKHTMLPage).
    bool AcceptNavigation(const QUrl& Url, QWebEnginePage::NavigationType Type, bool IsMainFrame) {
        const QString scheme = Url.scheme().toLower();
        if (!FIntercepting) {
            if (scheme == QLatin1String("file")) return false;
            return !IsMainFrame || scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                   scheme == QLatin1String("about");
        }
        // Frames of the page load; the page texts load (as data or under the page
        // scheme: the page itself cannot go there but by a link, which is reported).
        if (!IsMainFrame && !IsUserNavigation(Type)) return scheme != QLatin1String("file");
        if (!IsUserNavigation(Type) &&
            (scheme == QLatin1String("data") || scheme == QLatin1String(KPageScheme)))
            return true;
        FClickedLink = CleanClickedLink(Utf8ToAnsi(Url.toString(QUrl::FullyEncoded).toStdString()));
        return false;
    }

protected:
    void resizeEvent(QResizeEvent* Event) override {
        TKRenderer::resizeEvent(Event);
        PlaceBrowser();
    }

private:
    void PlaceBrowser() {
        if (FBrowserWidth == 0 && FBrowserHeight == 0)
            FView->setGeometry(rect());
        else
            FView->setGeometry(0, 0, std::max(FBrowserWidth, 1), std::max(FBrowserHeight, 1));
    }

    void ShowAgain() {
        if (FIntercepting && FShown) ShowHTML(FText, FBase);
    }

    void RunOwnScript(const QString& Script, std::function<void(const QVariant&)> Done = nullptr) {
        ++FOutstanding;
        QPointer<QWebEnginePage> page(FPage);
        FPage->runJavaScript(Script, KOwnWorld, [this, page, Done = std::move(Done)](const QVariant& Result) {
            if (!page) return;
            --FOutstanding;
            if (Done) Done(Result);
        });
    }

    // Queued: the flag that stays set while this read is outstanding.
    void ReadSnapshot(bool Changed, bool* Queued = nullptr) {
        if (Queued) *Queued = true;
        const QString script = QString::fromLatin1(KSnapshotScript) + QStringLiteral("();");
        RunOwnScript(script, [this, Changed, Queued](const QVariant& Result) {
            if (Queued) *Queued = false;
            if (Result.typeId() != QMetaType::QString || !FHandler) return;
            FHandler(Result.toString().toStdString(), Changed);
        });
    }

    void WatchChanges() {
        QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!library.open(QIODevice::ReadOnly)) return;
        FBridge = new TKHTMLChangeBridge(this);
        // Many changes in a row give one read.
        FBridge->OnChanged = [this] {
            if (FChangeQueued) return;
            FChangeQueued = true;
            QTimer::singleShot(0, FPage, [this] {
                ReadSnapshot(true);
                FChangeQueued = false;
            });
        };
        FChannel = new QWebChannel(this);
        FChannel->registerObject(QStringLiteral("zarnPage"), FBridge);
        FPage->setWebChannel(FChannel, KOwnWorld);
        QWebEngineScript watch;
        watch.setName(QStringLiteral("zarn-change-watch"));
        watch.setInjectionPoint(QWebEngineScript::DocumentReady);
        watch.setWorldId(KOwnWorld);
        watch.setRunsOnSubFrames(false);
        watch.setSourceCode(QString::fromUtf8(library.readAll()) + QString::fromLatin1(KChangeWatchScript));
        FPage->scripts().insert(watch);
    }

    const bool FIntercepting;
    QWebEngineProfile* FProfile = nullptr;
    TKHTMLPage* FPage = nullptr;
    QWebEngineView* FView = nullptr;
    QWebChannel* FChannel = nullptr;
    TKHTMLChangeBridge* FBridge = nullptr;
    TKPageSchemeHandler FPages;
    TKSnapshotHandler FHandler;
    std::string FClickedLink;
    std::string FText;
    std::string FBase;
    bool FShown = false;
    bool FOwnLoadPending = false;
    bool FLoading = false;
    bool FProgressQueued = false;
    bool FChangeQueued = false;
    std::int32_t FOutstanding = 0;
    std::int32_t FLargePages = 0;
    std::int32_t FBrowserWidth = 0;
    std::int32_t FBrowserHeight = 0;
};

bool TKHTMLPage::acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool IsMainFrame) {
    return FOwner->AcceptNavigation(Url, Type, IsMainFrame);
}

namespace {

// The web engine does not start as root with its sandbox on: it ends the whole
// process instead, taking unsaved patches with it. As root (unless the sandbox
// was switched off on purpose) the node gets no browser window and says why.
bool WebEngineMayStart(TKBigNode* Node) {
    if (::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
        qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox"))
        return true;
    Node->LogError("the browser window cannot open: the web engine does not run as root");
    return false;
}

IKNodeComponent* NewHTMLStringWindow(TKBigNode* Node, TKControlParent Parent) {
    auto* node = dynamic_cast<TKHTMLStringRendererNode*>(Node);
    if (!node || !WebEngineMayStart(Node)) return nullptr;
    return new TKHTMLRendererWindow(node, static_cast<QWidget*>(Parent), true);
}

IKNodeComponent* NewHTMLURLWindow(TKBigNode* Node, TKControlParent Parent) {
    auto* node = dynamic_cast<TKHTMLURLRendererNode*>(Node);
    if (!node || !WebEngineMayStart(Node)) return nullptr;
    return new TKHTMLRendererWindow(node, static_cast<QWidget*>(Parent), false);
}

}  // namespace

void RegisterHTMLRendererWindows() {
    (void)GPageSchemeRegistered;
    RegisterComponentFactory(NodeClassOf<TKHTMLStringRendererNode>(), &NewHTMLStringWindow);
    RegisterComponentFactory(NodeClassOf<TKHTMLURLRendererNode>(), &NewHTMLURLWindow);
}

void UnregisterHTMLRendererWindows() {
    RegisterComponentFactory(NodeClassOf<TKHTMLStringRendererNode>(), nullptr);
    RegisterComponentFactory(NodeClassOf<TKHTMLURLRendererNode>(), nullptr);
}

}  // namespace zarn

#include "HTMLRendererWindow.moc"

#if defined(__SANITIZE_ADDRESS__)
// The browser engine frees some of its own objects through a base of another size:
// a sanitized program that shows a page would stop at the first one.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
#endif
