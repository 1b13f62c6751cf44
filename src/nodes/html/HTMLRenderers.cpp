#include "nodes/html/HTMLRenderers.h"

#include <QString>
#include <QUrl>

#include "core/node/NodeFactory.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/AnsiText.h"

namespace zarn {

namespace {

// "Input URL" opens about:blank until told otherwise; "Base" is empty.
TKStringSubType* GHTMLInputURL = nullptr;
TKStringSubType* GHTMLBase = nullptr;

// A value set from the patch with this text leaves its field alone.
constexpr char KEmptyMarker[] = "(empty)";

QUrl ParsedAddress(const std::string& Text) {
    return QUrl(QString::fromUtf8(AnsiToUtf8(Text)).trimmed(), QUrl::TolerantMode);
}

std::string AddressText(const QUrl& Url) { return Utf8ToAnsi(Url.toString(QUrl::FullyEncoded).toStdString()); }

bool HasScheme(const QUrl& Url, std::initializer_list<const char*> Schemes) {
    if (!Url.isValid()) return false;
    // QUrl keeps schemes in lower case.
    const QString scheme = Url.scheme();
    for (const char* allowed : Schemes)
        if (scheme == QLatin1String(allowed)) return true;
    return false;
}

bool IsWebAddress(const QUrl& Url) { return HasScheme(Url, {"http", "https"}) && !Url.host().isEmpty(); }

}  // namespace

std::string CleanClickedLink(const std::string& Url) {
    const QUrl url = ParsedAddress(Url);
    if (IsWebAddress(url) || (HasScheme(url, {"mailto"}) && !url.path().isEmpty())) return AddressText(url);
    return std::string();
}

bool OpenableInputURL(const std::string& Text, std::string& Url) {
    const QUrl url = ParsedAddress(Text);
    if (IsWebAddress(url)) {
        Url = AddressText(url);
        return true;
    }
    if (HasScheme(url, {"about"}) && url.path().compare(QLatin1String("blank"), Qt::CaseInsensitive) == 0 &&
        !url.hasQuery()) {
        Url = "about:blank";
        return true;
    }
    return false;
}

bool UsableBase(const std::string& Text, std::string& Base) {
    if (QString::fromUtf8(AnsiToUtf8(Text)).trimmed().isEmpty()) {
        Base.clear();
        return true;
    }
    const QUrl url = ParsedAddress(Text);
    if (!IsWebAddress(url) && !(HasScheme(url, {"file"}) && !url.path().isEmpty())) return false;
    Base = AddressText(url);
    return true;
}

// ---------------------------------------------------------------------------- shared

TKHTMLRendererNodeBase::TKHTMLRendererNodeBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKRendererNode(Class, ParentPatch, NodeId) {}

void TKHTMLRendererNodeBase::FinishPins() {
    CreateGDIOutPin(this);
    for (TKPin* pin : {static_cast<TKPin*>(LeftButtonPin), static_cast<TKPin*>(MiddleButtonPin),
                       static_cast<TKPin*>(RightButtonPin), static_cast<TKPin*>(XPin), static_cast<TKPin*>(YPin),
                       static_cast<TKPin*>(ClearPin), static_cast<TKPin*>(BackgroundColorPin)}) {
        RemovePin(pin);
        FRemovedPins.push_back(pin);
    }
    // The browser reports no mouse.
    LeftButtonPin = MiddleButtonPin = RightButtonPin = XPin = YPin = nullptr;
}

void TKHTMLRendererNodeBase::Destroy() {
    for (TKPin* pin : FRemovedPins) pin->Free();
    FRemovedPins.clear();
    ClearPin = nullptr;
    BackgroundColorPin = nullptr;
    TKRendererNode::Destroy();
}

bool TKHTMLRendererNodeBase::Supports(TKInterfaceId Id, void*& Obj) {
    return SupportsGDIOut(Id, Obj) || TKRendererNode::Supports(Id, Obj);
}

IKHTMLRendererWindow* TKHTMLRendererNodeBase::GetHTMLWindow() const {
    return dynamic_cast<IKHTMLRendererWindow*>(Component);
}

void TKHTMLRendererNodeBase::SetBackbufferSize(std::int32_t Width, std::int32_t Height) {
    IKHTMLRendererWindow* window = GetHTMLWindow();
    if (!window) return;
    // With both sizes 0 the browser follows the window.
    if (IntegerInRange(*BackbufferWidthPin) == 0 && IntegerInRange(*BackbufferHeightPin) == 0)
        window->SetBrowserSize(0, 0);
    else
        window->SetBrowserSize(Width, Height);
}

void TKHTMLRendererNodeBase::RenderToTexture(TKex9DeviceTexture* Texture) {
    if (IKHTMLRendererWindow* window = GetHTMLWindow()) DrawPictureIntoTexture(window->GrabPicture(), Texture);
}

// ---------------------------------------------------------------------------- HTML String

void TKHTMLStringRendererNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKRendererNode>(Self, Info, "Renders a HTML string", "String");
}

TKHTMLStringRendererNode::TKHTMLStringRendererNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                   std::int32_t NodeId)
    : TKHTMLRendererNodeBase(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, types->HTML, cmpsmSingle);
    BasePin = TKStringPin::New(this, "Base", TKPinMethod(), cmpdInput, GHTMLBase, cmpsmSingle);
    ClickedLinkPin = TKStringPin::New(this, "Clicked Link", TKPinMethod(), cmpdOutput, GHTMLBase, cmpsmSingle);
    FinishPins();
}

void TKHTMLStringRendererNode::CreateComponent(TKControlParent Parent) {
    TKRendererNode::CreateComponent(Parent);
    // A new window shows the page again.
    if (GetHTMLWindow()) ReapplyPending = true;
}

void TKHTMLStringRendererNode::EvaluateRenderer(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    IKHTMLRendererWindow* window = GetHTMLWindow();
    if (!window) {
        ClickedLinkPin->SetStringNotify(0, "");
        return;
    }
    if (InputPin->SliceCount > 0 && BasePin->SliceCount > 0 &&
        (InputPin->IsSliceChanged(0) || BasePin->IsSliceChanged(0) || ReapplyPending)) {
        std::string base;
        if (!UsableBase(BasePin->GetString(0), base)) {
            // Once per rejected text, not every frame.
            if (FRejectedBase != BasePin->GetString(0))
                LogErrorFmt("Base \"%s\" is ignored: only http, https and file addresses are", BasePin->GetString(0));
            FRejectedBase = BasePin->GetString(0);
            base.clear();
        }
        window->ShowHTML(InputPin->GetString(0), base);
    }
    ClickedLinkPin->SetStringNotify(0, window->GetClickedLink());
}

// ---------------------------------------------------------------------------- HTML URL

void TKHTMLURLRendererNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKRendererNode>(Self, Info, "Renders URLs as HTML", "URL");
}

TKHTMLURLRendererNode::TKHTMLURLRendererNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKHTMLRendererNodeBase(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    InputURLPin = TKStringPin::New(this, "Input URL", TKPinMethod(), cmpdInput, GHTMLInputURL, cmpsmSingle);
    RefreshPin =
        TKDiffValuePin::New(this, "Refresh at Runtime", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    SubmitFormPin = TKDiffValuePin::New(this, "Submit Form", TKPinMethod(), cmpdInput, GValueBang, cmpsmManual);
    SetValuePin =
        TKStringPin::New(this, "Set Form Element Value", TKPinMethod(), cmpdInput, types->DefaultText, cmpsmManual);
    ElementCountPin =
        TKValuePin::New(this, "Nr of Form Elements", TKPinMethod(), cmpdOutput, GValueIntegerMin0, cmpsmManual);
    NamePin = TKStringPin::New(this, "Name of Form Element", TKPinMethod(), cmpdOutput, types->DefaultText,
                               cmpsmManual);
    ValuePin = TKStringPin::New(this, "Value of Form Element", TKPinMethod(), cmpdOutput, types->DefaultText,
                                cmpsmManual);
    TypePin = TKStringPin::New(this, "Type of Form Element", TKPinMethod(), cmpdOutput, types->DefaultText,
                               cmpsmManual);
    FinishPins();
    // No page read yet: no forms.
    Publish();
}

void TKHTMLURLRendererNode::Destroy() {
    if (IKHTMLRendererWindow* window = GetHTMLWindow()) window->SetSnapshotHandler(nullptr);
    TKHTMLRendererNodeBase::Destroy();
    FForms.reset();
    FPendingForms.reset();
}

void TKHTMLURLRendererNode::CreateComponent(TKControlParent Parent) {
    TKRendererNode::CreateComponent(Parent);
    IKHTMLRendererWindow* window = GetHTMLWindow();
    if (!window) return;
    window->SetSnapshotHandler(
        [this](const std::string& Snapshot, bool Changed) { DocumentSnapshot(Snapshot, Changed); });
    // A new window opens the address.
    FNavigatePending = true;
    ReapplyPending = true;
}

void TKHTMLURLRendererNode::DocumentSnapshot(const std::string& Snapshot, bool Changed) {
    if (Changed && !RefreshPin->GetBoolean(0)) return;
    std::string error;
    auto forms = TKHTMLFormController::FromSnapshot(Snapshot, &error);
    if (!forms) {
        LogErrorFmt("the page's forms cannot be read: %s", error);
        return;
    }
    FPendingForms = std::move(forms);
}

void TKHTMLURLRendererNode::Navigate() {
    if (InputURLPin->SliceCount < 1) return;
    IKHTMLRendererWindow* window = GetHTMLWindow();
    const std::string& text = InputURLPin->GetString(0);
    std::string url;
    if (!OpenableInputURL(text, url)) {
        if (FRejectedURL != text)
            LogErrorFmt("Input URL \"%s\" is not opened: only http, https and about:blank are", text);
        FRejectedURL = text;
        return;
    }
    FRejectedURL.clear();
    if (window) window->NavigateTo(url);
}

void TKHTMLURLRendererNode::EvaluateRenderer(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    if (FPendingForms) {
        FForms = std::move(FPendingForms);
        Publish();
    }
    IKHTMLRendererWindow* window = GetHTMLWindow();
    if (window) {
        if ((!FWasEnabled || FNavigatePending) && RenderEnabled) {
            FNavigatePending = false;
            Navigate();
        } else {
            if (RenderEnabled && InputURLPin->SliceCount > 0 && InputURLPin->IsSliceChanged(0)) Navigate();
            ExchangeForms(window);
        }
    }
    FWasEnabled = RenderEnabled;
}

void TKHTMLURLRendererNode::ExchangeForms(IKHTMLRendererWindow* Window) {
    if (RefreshPin->IsSliceChanged(0) && RefreshPin->GetBoolean(0)) Window->ReadDocument();
    if (!FForms) return;
    bool set = false;
    const std::int32_t count = std::min(SetValuePin->SliceCount, FForms->ElementCount());
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string& text = SetValuePin->GetString(i);
        if (std::size_t(i) < FSetTexts.size() && FSetTexts[std::size_t(i)] == text) continue;
        if (std::size_t(i) >= FSetTexts.size()) FSetTexts.resize(std::size_t(i) + 1);
        FSetTexts[std::size_t(i)] = text;
        if (text == KEmptyMarker) continue;
        std::int32_t form = 0;
        if (const TKHTMLFormElement* element = FForms->ElementAt(i, &form)) {
            Window->SetFormField(MakeFieldWrite(form, *element, text));
            set = true;
        }
    }
    const std::int32_t forms = std::min(SubmitFormPin->SliceCount, FForms->FormCount());
    for (std::int32_t f = 0; f < forms; ++f)
        if (SubmitFormPin->GetBoolean(f)) Window->SubmitForm(f);
    // The page answers with its new state, published in a later evaluation.
    if (set) Window->ReadDocument();
}

void TKHTMLURLRendererNode::Publish() {
    const std::int32_t forms = FForms ? FForms->FormCount() : 0;
    const std::int32_t elements = FForms ? FForms->ElementCount() : 0;
    ElementCountPin->SetSliceCount(forms);
    SubmitFormPin->SetManualSliceCount(forms);
    for (std::int32_t f = 0; f < forms; ++f)
        ElementCountPin->SetValueNotify(f, FForms->Forms[std::size_t(f)]->ElementCount());
    for (TKStringPin* pin : {NamePin, ValuePin, TypePin}) pin->SetSliceCount(elements);
    SetValuePin->SetManualSliceCount(elements);
    for (std::int32_t i = 0; i < elements; ++i) {
        const TKHTMLFormElement* element = FForms->ElementAt(i);
        NamePin->SetStringNotify(i, element->Name);
        ValuePin->SetStringNotify(i, element->ValueText);
        TypePin->SetStringNotify(i, element->TypeName);
    }
    for (TKPin* pin : {static_cast<TKPin*>(ElementCountPin), static_cast<TKPin*>(NamePin),
                       static_cast<TKPin*>(ValuePin), static_cast<TKPin*>(TypePin)})
        pin->CallRangeUpdated(0, std::max(pin->SliceCount - 1, 0), true);
    // New slices start with what they hold now (nobody set that); the others keep
    // the text last handled, so a change that came with this evaluation still counts.
    const std::size_t handled = FSetTexts.size();
    FSetTexts.resize(std::size_t(SetValuePin->SliceCount));
    for (std::size_t i = handled; i < FSetTexts.size(); ++i) FSetTexts[i] = SetValuePin->GetString(std::int32_t(i));
}

void InitHTMLNodes() {
    InitGDIRenderer();
    if (!GHTMLInputURL) GHTMLInputURL = new TKStringSubType("about:blank", -1, sfURL, "");
    if (!GHTMLBase) GHTMLBase = new TKStringSubType("", -1, sfURL, "");
    GNodeFactory->Register<TKHTMLStringRendererNode>();
    GNodeFactory->Register<TKHTMLURLRendererNode>();
}

void FinalizeHTMLNodes() {
    delete GHTMLInputURL;
    GHTMLInputURL = nullptr;
    delete GHTMLBase;
    GHTMLBase = nullptr;
}

}  // namespace zarn
