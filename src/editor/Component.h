// The node window base. Every node that owns a window (patches, renderers,
// the inspector, the code editor: a TKBigNode) shows it through a
// TKComponent, a dock form that knows its node and is shown in one of four
// modes: hidden, in a box (a borderless child lying on the flow-chart canvas
// of the parent patch's view, at the node's box), in a window, or full
// screen. The node decides mode and bounds and pushes them in; the component
// places itself, forwards the mouse and keys of box mode to the canvas, and
// writes what the user changes (window bounds, stay on top) back into the
// patch as edit actions, so that the change is undoable and saved.
//
// GComponentMode, the one TKComponentModeManager, lets at most one node be
// full screen on each monitor, remembers the mode to return to, and turns a
// user's choice of mode into a "componentmode" edit action.
//
// The node owns its component and frees it; when the component goes some
// other way (Qt frees children with their parent) the node's pointer is
// cleared, so it never points at a freed window.
#pragma once

#include <QPoint>
#include <cstdint>
#include <vector>

#include "core/input/RenderWindowInput.h"
#include "core/node/Node.h"
#include "core/patch/Saveable.h"
#include "platform/ui/DockForm.h"

namespace zarn {

class KFlowCanvas;

class TKComponent : public TKDockForm, public IKNodeComponent {
public:
    // Stores Node, builds the dock form, then SetParent(Parent) (a box
    // container, or null for a window).
    TKComponent(QWidget* Owner, TKBigNode* ANode, QWidget* Parent);
    ~TKComponent() override;

    // --- box-mode input: subclasses attach these to the controls that cover
    // their client area. X, Y: in Sender's pixels.
    virtual void BoxMouseDown(QWidget* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, std::int32_t X,
                              std::int32_t Y);
    virtual void BoxMouseMove(QWidget* Sender, Qt::KeyboardModifiers Shift, std::int32_t X, std::int32_t Y);
    virtual void BoxMouseUp(QWidget* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, std::int32_t X,
                            std::int32_t Y);
    virtual void BoxKeyDown(QWidget* Sender, std::uint16_t& Key, TKShiftState Shift);
    virtual void BoxKeyUp(QWidget* Sender, std::uint16_t& Key, TKShiftState Shift);
    // The form was resized; the patch view lays itself out again.
    virtual void BoxResize(QWidget*) {}

    // --- IKNodeComponent --------------------------------------------------------------
    bool IsForm() const override { return true; }
    // Parent: a QWidget (a box container), or null.
    void SetParentControl(TKControlParent Parent) override;
    void SetComponentMode(TKComponentMode Mode) override;
    TKComponentMode GetComponentMode() const override { return ComponentMode; }
    // Stores the rectangle and places the form.
    void SetNodeBounds(const TKBounds& Rect) override;
    // The NODE or PATCH action the node carried out; nothing here.
    void PerformAction(TKNodeAction*) override {}
    void SetStayOnTop(std::int32_t Value) override;
    TKMonitorHandle GetMonitor() const override;
    // The control the boxes of this node's children go onto: the form itself
    // here; the patch view answers its canvas.
    TKControlParent GetBoxContainer() override { return static_cast<QWidget*>(this); }

    // A parent of null makes the form a window; any other parent places it.
    void SetParent(QWidget* Parent);
    void ApplyNodeBounds();
    // In a window: a window wholly beyond an edge of the desktop comes back
    // to 100 pixels inside it.
    void SetBounds(std::int32_t Left, std::int32_t Top, std::int32_t Width, std::int32_t Height) override;
    // "stayontop" := 1 - StayOnTop, for the node in every parent patch.
    void ToggleStayOnTop();
    // The canvas the box lies on, or null.
    KFlowCanvas* ParentCanvas() const;
    // A renderer's window (it keeps Space + right click for the renderer).
    virtual bool IsRendererWindow() const { return false; }

    void BoundsChanged() override { StoreWindowBounds(); }
    void DoDockOver(TKDockForm* Source, std::int32_t X, std::int32_t Y, bool& Accept) override;
    void DockClient(TKDockForm* Dropped) override;
    void DockToTwin() override;

    TKBigNode* const Node;
    TKComponentMode ComponentMode = cmHidden;
    TKBounds NodeBounds;

protected:
    // Window-mode pixels of stored twips (/ 15): node windows round ties to
    // even; the patch view rounds them up.
    virtual std::int32_t WindowPixels(std::int32_t Twips) const;
    // Writes the window bounds (pixels x 15) into the patch.
    void StoreWindowBounds();
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    // The windows of this patch's nodes (its renderers) come over it once
    // it has first shown.
    void RaiseNodeWindows();

    QWidget* FBoxContainer = nullptr;
    bool FShownOnce = false;
};

// The base of text editors that are node windows (the effect code editor):
// Save and Save As through the main menu; the menu's shortcuts are suspended
// while the text has the focus, so typed keys reach the text.
class TKEditor : public TKComponent, public IKSaveable {
public:
    using TKComponent::TKComponent;
    ~TKEditor() override;

protected:
    // Call when the text gets and loses the focus; each suspension is
    // resumed once, also when the editor goes while it has the focus.
    void TextFocusIn();
    void TextFocusOut();

private:
    bool FShortcutsSuspended = false;
};

// Whether a node window (a patch, the inspector, a renderer...) is on screen
// as a window of its own.
bool NodeWindowShown();

// A monitor's full-screen claim.
struct TKMonitorClaim {
    TKComponentMode ReturnMode = cmInAWindow;
    TKMonitorHandle Monitor = -1;
    TKBigNode* Node = nullptr;
};

class TKComponentModeManager final : public IKComponentModeManager {
public:
    // Re-reads the monitors whenever the application is activated.
    TKComponentModeManager();
    ~TKComponentModeManager() override;

    void RefreshMonitors(void* Sender = nullptr, const TKVariant& Value = TKVariant());
    // New entries take their monitor handles from the monitor list; existing
    // ones keep theirs.
    void SetMonitorCount(std::int32_t ACount);
    std::int32_t IndexOfMonitor(TKMonitorHandle Handle) const;
    // Whether Node may take Mode (Toggle: full screen when full already goes
    // back). Commit records the claim; Apply asks the node to switch.
    bool RequestMode(TKBigNode* Node, bool Toggle, TKComponentMode& Mode, bool Commit, bool Apply);
    // The user chose Mode for Node: a "componentmode" action in every parent patch.
    void SetModeByUser(TKBigNode* Node, TKComponentMode Mode);

    // The core's question: RequestMode without toggle, committed.
    bool GrantComponentMode(TKBigNode* Node, TKComponentMode& Mode) override;

    std::vector<TKMonitorClaim> Claims;
    std::int32_t Count() const { return static_cast<std::int32_t>(Claims.size()); }
};

// Created by the unit's initialization (registered with the core as its
// component mode manager), freed by its finalization.
extern TKComponentModeManager* GComponentMode;
void InitComponentModes();
void FinalizeComponentModes();

}  // namespace zarn
