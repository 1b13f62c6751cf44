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
//
// A right press on an unconnected input pin opens one of the shared in-place
// editors at the pin (a value is dragged at once; a short click types it);
// what the editor reports becomes a PIN element of the pending action. A
// double click on empty space types a node name into a placeholder, a right
// double click makes a value IO box there, and a double click on a node
// types a name that replaces it.
#pragma once

#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/patch/PatchClass.h"
#include "core/patch/Saveable.h"
#include "editor/Component.h"
#include "editor/ViewLists.h"
#include "editor/ViewNode.h"
#include "platform/ui/FlowCanvas.h"

namespace zarn {

class TKIOComponent;
class TKLinkAction;
class TKNameMemo;
class TKPatch;
class TKPatchAction;
class TKPinAction;
struct TKColor;

class TKViewPatch;

// The main menu's commands that the view runs itself: Duplicate (an Alt-drag
// copies the selection before it moves) and the end of a series of
// duplications (a press on empty space). The main menu fills them; unset,
// nothing runs.
struct TKViewMenuCommands {
    std::function<void(TKViewPatch* View)> Duplicate;
    std::function<void()> ClearDuplicating;
};
TKViewMenuCommands& ViewMenuCommands();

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
    // Writes into the pending action (the main menu flushes it, unless said).
    // The selected links and, unless LinksOnly, the selected nodes go.
    void DeleteSelection(bool LinksOnly);
    // Polyline -> Bezier -> VHV -> polyline, decided by the first selected link.
    void CycleLinkStyle();
    void ToggleHideOnLock();
    void ToggleLock();
    // Lines the selection up along a row or a column; flushes.
    void AlignSelection();
    // Background grey one step darker (Down) or lighter.
    void StepBackgroundGrey(bool Down);
    void ScrollSelectionIntoView();
    // Resets the node of the view node to its class defaults (Alt with a
    // right press): deleted and created again with links and bounds, without
    // pin values. Performs at once.
    void ResetNode(TKViewNode* ViewNode);

    // --- in-place pin editors ---------------------------------------------------------------
    // Opens the shared editor of the pin's kind at the pin (unconnected
    // inputs only) and starts its right-press handling.
    void OpenPinEditor(TKViewPin* Pin, Qt::KeyboardModifiers Shift);
    void ValueEdited(std::int32_t SliceIndex, double Value);
    void TextEdited(const std::vector<std::string>* Strings, std::int32_t SliceIndex);
    void ColorEdited(const TKColor& Color);
    void ResetEditedPin(std::int32_t SliceIndex = -1);
    void CloseValueEditor();

    // --- typing node names ---------------------------------------------------------------------
    // A placeholder box at the mouse: Kind 2 (value IO box) 50 px left and
    // 18 px up, Kind 5 (typing) 10 px left and 12 px up.
    KFlowBox* CreatePlaceholder(std::int32_t Kind);
    void BeginNameEdit(KFlowBox* Target);
    // The memo's, the list box's or the node browser's choice.
    void NodeNameChosen(const std::string& Text);
    // Creates a node at the placeholder, replaces the edited node, or, when
    // Name names no node, makes a string IO box holding Comment (the text as
    // typed; empty: Name).
    void CreateNodeFromName(const std::string& Name, const std::string& Comment = std::string());
    // The names the list box offers for the memo's text.
    QStringList FillNameList() const;
    bool NameMemoVisible() const;
    QWidget* NameMemoControl() const;
    // The typing the memo holds ends as if it was left.
    void CommitNameMemo();
    // The typing ends without a choice (Escape): nothing is made, a
    // placeholder goes, an edited node keeps its name and size.
    void CancelNameEdit();
    // Saves the canvas's drawing; "svg" is the vector form.
    bool SaveVectorImage(const std::string& FileName);

    // The per-frame update (main loop, view-update phase).
    void UpdateView(void* Sender = nullptr, const TKVariant& Value = TKVariant());
    void HitTestPins(std::int32_t X, std::int32_t Y);

    // --- canvas events ---------------------------------------------------------------------
    void FlowMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, std::int32_t X, std::int32_t Y) override;
    void FlowMouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, std::int32_t X, std::int32_t Y) override;
    void FlowMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, std::int32_t X, std::int32_t Y) override;
    void FlowDblClick() override;
    void FlowMouseLeave() override;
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
    // In-place pin editing.
    TKIOComponent* OpenEditor = nullptr;
    TKViewPin* EditedPin = nullptr;
    double EditorOpenTime = 0;
    bool EditorTyping = false;
    bool CloseEditorNextFrame = false;
    bool ValuesWrittenThisFrame = false;
    // Typing node names.
    KFlowBox* EditTarget = nullptr;
    TKNameMemo* NameMemo = nullptr;
    std::string NameAtEditStart;
    // Whether the list's selection is the user's pick: the entry the typed
    // text names or begins, or one the user moved to. Return makes the
    // selection only then; a text the list merely sorts near is taken as
    // typed (a comment, unless it names a file or node itself).
    bool NamePicked = false;

protected:
    void changeEvent(QEvent* Event) override;
    std::int32_t WindowPixels(std::int32_t Twips) const override;

private:
    void AddViewNode(TKNodeAction* NodeElement);
    void RemoveViewNode(std::int32_t Id);
    void ApplyLinkAction(TKLinkAction* Link);
    // The canvas link goes, and with it the view's hold on it.
    void RemoveCanvasLink(KFlowLink* Link);
    // The input's drawn links become those the patch holds, one line each.
    void KeepDescribedLinksInto(std::int32_t NodeId, const std::string& PinName);
    void UpdateWindowCaption();
    void PinPress(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, bool PinHit);
    bool CompleteLink();
    // Ends the link being drawn, if any, as a right click does: the view goes
    // idle and the shortcuts come back.
    void EndLinking();
    void HighlightLinkTargets(bool On);
    void ResizeSelection(Qt::KeyboardModifiers Shift);
    void Deselect();
    void ToggleNodeWindow(TKViewNode* ViewNode);
    void ClearHover();
    void EditedPinGone(void* Sender, const TKVariant& Value);
    void SetEditedPin(TKViewPin* Pin);
    // The edited pin's PIN element gets the values (at most once per frame).
    void AddEditedValues(const std::vector<std::string>& Values);
    TKPinAction* EditedPinAction();
    void NodeMemoChange();
    void NodeMemoKeyDown(QKeyEvent* Event, bool& Handled);
    void NodeMemoWheel(int Delta);
    void NodeMemoContextPopup(const QPoint& ScreenPos);
    void NodeMemoExit();
    // Hides the memo and the lists; the canvas takes the keys again.
    void EndNameEdit();
    void PlaceNameList();
    friend class TKNameMemo;
    // Tip and info dot follow the hovered pin and node (after the hit test).
    void FollowHover();
    QPoint FMousePx;
    // The input of the link completed on the canvas that the pending action
    // is to make (node id, pin name).
    std::optional<std::pair<std::int32_t, std::string>> MadeLinkInput;
    // Whether the caption shows the patch modified (" *").
    bool FCaptionModified = false;
    // View node index by node id.
    std::unordered_map<std::int32_t, std::int32_t> FIndexOfId;
};

// Registers the patch view as the window of patches (and node windows'
// helpers); UnregisterEditorComponents undoes it.
void RegisterEditorComponents();
void UnregisterEditorComponents();

}  // namespace zarn
