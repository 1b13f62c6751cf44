// TKRendererNode: what every renderer (Direct3D 9, GDI, text console, HTML) shares. A
// renderer is a big node that owns a window and draws the layers linked to its
// "Layers" input into it once per frame. The base evaluates the common pins every
// frame (in "prepare graph"), keeps the layer interfaces of the linked layers, asks
// for full screen, writes the mouse into its outputs and takes part in the main
// loop's render and present phases. Concrete renderers derive from it, make their
// window in CreateComponent (then AttachWindow), create their own pins after the
// common ones and fill EvaluateRenderer, Render and Present.
//
// The window is reached through IKRendererWindow (the Qt window of
// nodes/rendering/window implements it beside IKNodeComponent); without one (hidden,
// or headless) the node evaluates its pins every frame but never renders.
//
// Signatures settled once where the designs differ in argument order:
//   EvaluateRenderer(Pin, From, To, Count), like every evaluate callback here;
//   "Enabled" of renderers and layers is an input pin, never a configuration pin.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/BasicNode.h"
#include "core/node/Node.h"
#include "core/pins/ColorPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKRendererNode;

// The slice-0 value of a numeric renderer pin as an integer inside the range of the
// pin's sub-type: NaN gives the minimum, infinities and huge values the nearest end
// (a linked value is not held to the sub-type's range, so 1/0 may arrive).
std::int32_t IntegerInRange(const TKBasicValuePin& Pin);

// What a renderer node needs of its window.
class IKRendererWindow {
public:
    // The client area in pixels.
    virtual void GetClientSize(std::int32_t& Width, std::int32_t& Height) const = 0;
    // The renderer kind in the caption ("DirectX" for the Direct3D 9 window).
    virtual std::string GetKindCaption() const = 0;
    // Stores Caption as the window's base caption and shows it.
    virtual void SetCaption(const std::string& Caption) = 0;
    // Called after every resize of the window (Sender: the window).
    virtual void SetResizeHandler(const KMethod& Handler) = 0;

protected:
    ~IKRendererWindow() = default;
};

class TKRendererNode : public TKBigNode {
public:
    // The render and present entries, the common pins (CreatePins), the prepare-graph
    // handler. LayersSubType: the sub-type of "Layers" ("-> Layer" when null; the
    // Direct3D 9 renderer gives "-> ex9 Layer").
    TKRendererNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                   TKNodeSubType* LayersSubType = nullptr);
    // The big node's steps; on a cluster client the window opens by itself.
    void AfterConstruction() override;
    // The render and present entries go first, so neither phase reaches a node being
    // destroyed.
    void Destroy() override;

    // --- the pins' work, once per frame -----------------------------------------------
    void PrepareFrame(void* Sender, const TKVariant& Value);
    // Evaluate callback of "Is Fullscreen" and the two actual back-buffer sizes.
    void EvaluateOutputs(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    void OnRenderEvent(void* Sender, const TKVariant& Value);
    void OnPresentEvent(void* Sender, const TKVariant& Value);

    // --- what concrete renderers fill -------------------------------------------------
    virtual void EvaluateRenderer(TKPin*, std::int32_t, std::int32_t, std::int32_t) {}
    virtual void Render() {}
    virtual void Present() {}
    // The fifteen common pins, in creation order (subclasses add theirs after).
    void CreatePins() override;
    // Color: a COLORREF 0x00BBGGRR.
    virtual void SetBackgroundColor(std::uint32_t Color) { BackgroundColor = Color; }
    virtual void SetBackbufferSize(std::int32_t, std::int32_t) {}
    // A window exists and is shown full screen.
    virtual bool IsFullscreen();
    virtual void SetMousePosition(double X, double Y);
    // "Backbuffer Width" in its range (IntegerInRange) when that is not 0, else the
    // window's client width, else 256: the width the back buffer is made with.
    virtual std::int32_t GetBackbufferWidth();
    virtual std::int32_t GetBackbufferHeight();
    // The id of the layer interface the renderer draws (IKLayer here).
    virtual TKInterfaceId LayerInterface() const;
    // Handlers of the "Layers" connect and disconnect events: the interface the
    // upstream pin answers joins or leaves Layers.
    virtual void ConnectLayer(TKPin* Pin, TKPin* Other);
    virtual void DisconnectLayer(TKPin* Pin, TKPin* Other);

    // --- overrides ------------------------------------------------------------------
    std::int32_t CalcSliceCount() override { return 1; }
    void SetDebug(bool Value) override;
    void SetDescriptiveName(const std::string& Text) override;
    TKBounds GetDefaultBoxBounds() override { return MakeBounds(0, 0, 2400, 1800); }
    // A 400 x 300 pixel client area: the window's bounds are its client area (the
    // window system adds its frame outside).
    TKBounds GetDefaultWindowBounds() override { return MakeBounds(0, 0, 15 * 400, 15 * 300); }

    // --- the window -----------------------------------------------------------------
    // The window from the component factory registered for the class, then AttachWindow.
    void CreateComponent(TKControlParent Parent) override;
    IKRendererWindow* GetWindow() const;
    // Called by a subclass's CreateComponent once its window exists.
    void AttachWindow();
    void WindowResized(void* Sender, const TKVariant& Value);
    // "<name>   <kind> Renderer" (" Renderer - DISABLED" while not enabled).
    void UpdateWindowCaption();
    // Button: 0 left, 1 right, 2 middle; X, Y: -1..1 across the client area, Y up.
    void MouseDown(std::uint8_t Button, double X, double Y);
    void MouseMove(double X, double Y);
    void MouseUp(std::uint8_t Button, double X, double Y);
    std::int32_t LayerCount() const { return static_cast<std::int32_t>(Layers.size()); }

    // --- fields ---------------------------------------------------------------------
    // The layer interfaces (as LayerInterface answers them) of the linked layers; not owned.
    std::vector<void*> Layers;
    bool RenderEnabled = true;
    bool ClearEnabled = true;
    std::uint32_t BackgroundColor = 0;
    bool ReapplyPending = false;
    TKNodeEventEntry* RenderEntry = nullptr;
    TKNodeEventEntry* PresentEntry = nullptr;

    TKNodePin* LayersPin = nullptr;
    TKValuePin* ClearPin = nullptr;
    TKColorPin* BackgroundColorPin = nullptr;
    TKDiffValuePin* BackbufferWidthPin = nullptr;
    TKDiffValuePin* BackbufferHeightPin = nullptr;
    TKDiffValuePin* FullscreenPin = nullptr;
    TKDiffValuePin* EnabledPin = nullptr;
    TKValuePin* XPin = nullptr;
    TKValuePin* YPin = nullptr;
    TKValuePin* LeftButtonPin = nullptr;
    TKValuePin* MiddleButtonPin = nullptr;
    TKValuePin* RightButtonPin = nullptr;
    TKValuePin* IsFullscreenPin = nullptr;
    TKValuePin* ActualBackbufferWidthPin = nullptr;
    TKValuePin* ActualBackbufferHeightPin = nullptr;

private:
    void LayerConnected(void* Sender, const TKVariant& Value);
    void LayerDisconnected(void* Sender, const TKVariant& Value);
    void SetButton(std::uint8_t Button, bool Down, double X, double Y);
    void RequestFullscreen(bool On);

    TKNodeSubType* FLayersSubType;
    // The mode to go back to when full screen is switched off.
    TKComponentMode FModeBeforeFullscreen = cmInAWindow;
};

}  // namespace zarn
