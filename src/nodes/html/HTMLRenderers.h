// Renderer (HTML String) and Renderer (HTML URL): renderer nodes whose windows show
// web content. The String renderer shows an HTML text against a base address and
// reports the link the user clicks on "Clicked Link" instead of following it; the
// URL renderer opens an address and publishes the page's forms on its pins, so the
// patch reads and fills fields and submits forms. Both hand the browser's picture
// to texture nodes through "GDI Out". They draw no layers.
//
// The nodes are headless: the browser lives in their windows (IKHTMLRendererWindow,
// made by the window library the program registers). The page answers
// asynchronously: form snapshots arrive on the GUI thread between frames and are
// published in the next evaluation; nothing is set or submitted before the first
// snapshot.
//
// Addresses are parsed and trimmed, schemes compared without case: "Clicked Link"
// reports http, https and mailto links (others give an empty text), "Input URL"
// opens http, https and about:blank, "Base" takes http, https and file.
//
// GUI thread only.
#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/pins/StringPin.h"
#include "nodes/html/HTMLForms.h"
#include "nodes/rendering/RendererNode.h"
#include "nodes/tty/TTYNodes.h"

namespace zarn {

// The link a click reported, as "Clicked Link" shows it: empty unless an http,
// https or mailto address.
std::string CleanClickedLink(const std::string& Url);
// The address "Input URL" opens (normalised), or false when it opens none.
bool OpenableInputURL(const std::string& Text, std::string& Url);
// The base a page text is shown against ("" for none), or false when Text names
// neither an http, https nor file address.
bool UsableBase(const std::string& Text, std::string& Base);

// What the nodes need of their window's browser. Texts in the program's code page.
class IKHTMLRendererWindow {
public:
    // Called with every form snapshot of the page (JSON, UTF-8). Changed: the page
    // changed itself (typing, scripts); otherwise it loaded or was asked to.
    using TKSnapshotHandler = std::function<void(const std::string& Snapshot, bool Changed)>;

    // The page text against Base (a usable base, see UsableBase); the clicked
    // link clears, later navigations are cancelled and reported.
    virtual void ShowHTML(const std::string& Text, const std::string& Base) = 0;
    virtual std::string GetClickedLink() const = 0;
    // Both 0: the browser fills the window.
    virtual void SetBrowserSize(std::int32_t Width, std::int32_t Height) = 0;
    // An openable address (see OpenableInputURL).
    virtual void NavigateTo(const std::string& Url) = 0;
    virtual void SetSnapshotHandler(TKSnapshotHandler Handler) = 0;
    // A snapshot of the page as it is now, through the handler (not Changed).
    virtual void ReadDocument() = 0;
    virtual void SetFormField(const TKHTMLFieldWrite& Write) = 0;
    virtual void SubmitForm(std::int32_t Form) = 0;
    // What the browser shows now (null when nothing).
    virtual QImage GrabPicture() = 0;
    // Nothing is loading and no answer of the page is outstanding.
    virtual bool IsIdle() const = 0;

protected:
    ~IKHTMLRendererWindow() = default;
};

// What both HTML renderers share: the seven common pins they take off, "GDI Out"
// and the browser size.
class TKHTMLRendererNodeBase : public TKRendererNode, public TKGDIOutSource {
public:
    TKHTMLRendererNodeBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool Supports(TKInterfaceId Id, void*& Obj) override;
    bool DependsOn(TKPin*, TKPin*) override { return false; }
    void SetBackbufferSize(std::int32_t Width, std::int32_t Height) override;
    IKHTMLRendererWindow* GetHTMLWindow() const;

    // IKNGDITextureNode
    void RenderToTexture(TKex9DeviceTexture* Texture) override;

protected:
    // After the node's own outputs: "GDI Out", then the common pins come off.
    void FinishPins();

private:
    // Off the node, alive with their defaults (the base still reads them).
    std::vector<TKPin*> FRemovedPins;
};

class TKHTMLStringRendererNode : public TKHTMLRendererNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Renderer"; }
    static std::string GetCategory(const TKNodeClass&) { return "HTML"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);

    TKHTMLStringRendererNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateComponent(TKControlParent Parent) override;
    void EvaluateRenderer(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;

    TKStringPin* InputPin;
    TKStringPin* BasePin;
    TKStringPin* ClickedLinkPin;

private:
    std::string FRejectedBase;
};

class TKHTMLURLRendererNode : public TKHTMLRendererNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Renderer"; }
    static std::string GetCategory(const TKNodeClass&) { return "HTML"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);

    TKHTMLURLRendererNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void CreateComponent(TKControlParent Parent) override;
    void EvaluateRenderer(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;

    // A snapshot from the window: a page load or read is always taken, a change
    // of the page only while "Refresh at Runtime" is on.
    void DocumentSnapshot(const std::string& Snapshot, bool Changed);
    const TKHTMLFormController* Forms() const { return FForms.get(); }

    TKStringPin* InputURLPin;
    TKDiffValuePin* RefreshPin;
    TKDiffValuePin* SubmitFormPin;
    TKStringPin* SetValuePin;
    TKValuePin* ElementCountPin;
    TKStringPin* NamePin;
    TKStringPin* ValuePin;
    TKStringPin* TypePin;

private:
    void Navigate();
    void ExchangeForms(IKHTMLRendererWindow* Window);
    void Publish();

    bool FWasEnabled = true;
    bool FNavigatePending = false;
    std::string FRejectedURL;
    // The forms published; the snapshot that came in since, to publish next.
    std::unique_ptr<TKHTMLFormController> FForms;
    std::unique_ptr<TKHTMLFormController> FPendingForms;
    // The texts of "Set Form Element Value" already handled, per slice.
    std::vector<std::string> FSetTexts;
};

// Renderer (HTML String), Renderer (HTML URL) and their pins' sub-types.
void InitHTMLNodes();
void FinalizeHTMLNodes();

}  // namespace zarn
