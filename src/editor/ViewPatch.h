// TKViewPatch: the editor window of one patch instance. It draws the patch on
// a flow-chart canvas (one box per node, one small box per visible pin, one
// line per link) and keeps the picture in step with the patch by applying
// every performed PATCH action to the canvas; once per frame (the main loop's
// view-update phase) it refreshes hover state, panning, deferred repaints and
// the link being drawn.
//
// The view never changes the patch itself. Every mouse or keyboard gesture
// is written into one pending PATCH action that is handed to the patch
// factory at the end of the same event handler; the picture changes when the
// performed action comes back. Every gesture is therefore one undoable edit.
//
// Mouse: a left press selects (the canvas drags selected boxes and draws the
// rubber band); links are drawn by clicks: a click on a pin starts a rubber
// band, clicks on empty space add bend points (Shift keeps segments straight),
// a click on a highlighted pin completes it; a right click on an output pin
// chains links from it; a right click on a selected link deletes it; the
// right button on empty space pans; the wheel scrolls (Alt: sideways, Ctrl:
// further); arrow keys move the selection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/patch/PatchClass.h"
#include "core/patch/Saveable.h"
#include "editor/Component.h"
#include "editor/ViewLists.h"
#include "editor/ViewNode.h"
#include "platform/ui/FlowCanvas.h"

namespace zarn {

class TKLinkAction;
class TKPatch;
class TKPatchAction;

enum TKViewMode : std::uint8_t { vmIdle, vmPanning, vmResizing, vmLinking, vmOverNode, vmEditingValue };

class TKViewPatch : public TKComponent, public IKSaveable, public IKNodeViewHost, public IKFlowCanvasEvents {
public:
    TKViewPatch(QWidget* Owner, TKPatch* APatch, QWidget* Parent);
    ~TKViewPatch() override;

    // --- the window -----------------------------------------------------------------------
    void PerformAction(TKNodeAction* Action) override;
    TKControlParent GetBoxContainer() override { return static_cast<QWidget*>(AddFlow); }
    QWidget* GetFocusControl() override { return AddFlow; }
    void DoCanResize(bool& Resize) override;
    void GetTabCaption(std::string& Text) override;
    void BoxResize(QWidget* Sender) override;
    void Activated() override;
    void Save() override;
    void SaveAs() override;
    bool IsLocked() const override { return Locked; }

    // --- queries ----------------------------------------------------------------------------
    TKPatch* GetPatch() const { return Patch; }
    std::string GetFileName() const;
    TKViewNode* GetViewNode(std::int32_t I) const { return ViewNodes.Get(I); }
    std::int32_t GetViewNodeLastIndex() const { return ViewNodes.Count() - 1; }
    std::int32_t IndexOfNodeId(std::int32_t Id) const;
    std::int32_t GetSelectedLastIndex() const;
    TKViewNode* GetSelectedViewNode(std::int32_t I) const;
    static bool IsNodeBox(const KFlowBox* Box);
    // The view node a node box or pin box belongs to.
    TKViewNode* ViewNodeOfBox(const KFlowBox* Box) const;

    // --- deferred work and edits ------------------------------------------------------------
    void RepaintNodes();
    void RelayoutPins();
    void UpdateLinkStyles();
    void SetDebugMode(bool On);
    TKPatchAction* EnsurePendingAction();
    void FlushPendingAction();
    TKLinkAction* LinkActionOf(const KFlowLink* Link);
    void AddSelectedNodePositions();
    void AddSelectedLinkPoints(bool Replace);
    void LearnPasteStep(std::int32_t Dx, std::int32_t Dy);
    // Zoom by 10 percent points; both axes equal.
    void Zoom(bool In);
    void SetMode(TKViewMode AMode);
    // Deletes the selected links (the right click on a selected link).
    void DeleteSelectedLinks();
    // Saves the canvas's drawing; "svg" is the vector form.
    bool SaveVectorImage(const std::string& FileName);

    // The per-frame update (main loop, view-update phase).
    void UpdateView(void* Sender = nullptr, const TKVariant& Value = TKVariant());
    void HitTestPins(std::int32_t X, std::int32_t Y);

    // --- canvas events ---------------------------------------------------------------------
    void FlowMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, std::int32_t X, std::int32_t Y) override;
    void FlowMouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, std::int32_t X, std::int32_t Y) override;
    void FlowMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, std::int32_t X, std::int32_t Y) override;
    void FlowKeyDown(int Key, Qt::KeyboardModifiers Shift, bool& Handled) override;
    void FlowWheel(int Delta, Qt::KeyboardModifiers Shift) override;
    void FlowScroll() override;
    void FlowGotFocus() override;
    void FlowViewChanged() override;

    // --- fields -------------------------------------------------------------------------------
    KFlowCanvas* AddFlow = nullptr;
    TKPatch* const Patch;
    bool NotifyInspector = false;
    Qt::MouseButton LastButton = Qt::NoButton;
    TKPoint PressPoint;
    std::int32_t PressedNodeLeft = 0;
    std::int32_t PressedNodeTop = 0;
    TKViewNode* PressedNode = nullptr;
    TKViewPin* LinkStartPin = nullptr;
    KFlowBox* LinkDummy = nullptr;
    float MouseFlowX = 0;
    float MouseFlowY = 0;
    bool Locked = false;
    bool MouseMoved = false;
    TKViewMode Mode = vmIdle;
    bool ChainLinking = false;
    TKViewPin* HoverInputPin = nullptr;
    TKViewPin* HoverOutputPin = nullptr;
    TKViewPin* HoverPin = nullptr;
    bool LinkStylesPending = false;
    bool RepaintPending = false;
    bool RelayoutPending = false;
    bool ResizedThisFrame = false;
    std::int32_t PressKind = 0;
    float RestScrollX = 0;
    float RestScrollY = 0;
    TKViewNode* HoverNode = nullptr;
    TKPatchAction* PendingAction = nullptr;
    bool PressedOutsideNode = false;
    std::vector<KFlowLink*> SelectedLinks;
    KFlowLink* RememberedLink = nullptr;
    std::vector<KFlowBox*> SelectedNodes;
    std::int32_t PanPressX = 0;
    std::int32_t PanPressY = 0;
    TKViewNodeList ViewNodes;
    bool EndLinkOnRelease = false;
    bool DebugMode = false;

private:
    void AddViewNode(TKNodeAction* NodeElement);
    void RemoveViewNode(std::int32_t Id);
    void ApplyLinkAction(TKLinkAction* Link);
    void UpdateWindowCaption();
    void PinPress(Qt::MouseButton Button, bool PinHit);
    bool CompleteLink();
    void HighlightLinkTargets(bool On);
    void ResizeSelection(Qt::KeyboardModifiers Shift);
    void Deselect();
    void ToggleNodeWindow(TKViewNode* ViewNode);
    void ClearHover();
    QPoint FMousePx;
};

// Registers the patch view as the window of patches (and node windows'
// helpers); UnregisterEditorComponents undoes it.
void RegisterEditorComponents();
void UnregisterEditorComponents();

}  // namespace zarn
