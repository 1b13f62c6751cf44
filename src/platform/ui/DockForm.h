// Dockable forms: every editor window (patch views, inspectors, renderer
// windows, the code editor) is a TKDockForm, usually through TKComponent
// (editor/Component.h). A dock form is a top-level window, or a child of
// a patch view's canvas while its node is shown in a box. On top of a plain
// window it gives:
//   - docking: forms stack on one another as tabs (a TKDockFormList); a tab
//     strip at the top of each member switches between them; Alt-drag docks
//     a form onto another (Alt+Shift moves the whole stack);
//   - full screen, stay on top with a caption mark, a border toggle;
//   - dropped files open as nodes at the drop point;
//   - while the user moves or sizes the window its caption shows the
//     position, the client size and the nearest simple aspect ratio;
//   - activating a form makes it the active editor window.
//
// The window manager's size/move session is not visible to a Qt program: a
// session starts with the first move or resize that the program did not
// place itself and ends at the next mouse release or after a short quiet
// time (EndSizeMove ends it at once).
//
// What a dock form needs of the editor around it (the main menu frame, the
// floating list box, opening dropped files) goes through IKDockFormHost;
// without a host those steps do nothing.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <string>

#include "core/runtime/Events.h"
#include "core/runtime/Lists.h"

class QRubberBand;
class QTabBar;
class QTimer;

namespace zarn {

class TKDockForm;

class IKDockFormHost {
public:
    virtual ~IKDockFormHost() = default;
    // Re-parents the main menu frame onto Form, so its shortcuts work there.
    virtual void AttachMainMenu(TKDockForm* Form) = 0;
    // After Form's activation: the floating list box goes onto Form, the main
    // menu's pop-up and the right-click browsers close.
    virtual void FormActivated(TKDockForm* Form) = 0;
    // Form is being destroyed: whatever the host parented on it goes back to
    // the main window.
    virtual void FormDestroying(TKDockForm* Form) = 0;
    // A dropped file: Target null (Ctrl held) opens it without a target
    // window; else at Point, in Target's client pixels.
    virtual void OpenFile(const std::string& File, TKDockForm* Target, QPoint Point) = 0;
    // The main menu at a screen point (middle click, Space + right click).
    virtual void PopupMainMenu(QPoint ScreenPoint) = 0;
    // Whether the Space key is held (the main window tracks it).
    virtual bool IsSpaceDown() = 0;
    // The user closes Form's window (the window manager's close button, Alt+F4
    // under a window manager): true when the host takes it over, so the window
    // closes the way the editor's Close command closes it, with its questions.
    // Without a host (or when it answers false) the window hides.
    virtual bool CloseRequested(TKDockForm*) { return false; }
};
// While the toolkit closes every window because the application quits: its
// close events are no user's, and go through as they are.
void SetClosingAllWindows(bool Value);
bool ClosingAllWindows();

// Not owned; null: no host.
void SetDockFormHost(IKDockFormHost* Host);
IKDockFormHost* GetDockFormHost();

// Forms stacked together, in tab order.
class TKDockFormList : public TFastListOf<TKDockForm> {
public:
    TKDockFormList();
    // Frees every form still in it, last first.
    ~TKDockFormList() override;

    // Frees the form at Index (after taking it out of the stack).
    void Delete(std::int32_t Index) override;
    // Inserted right after the active entry; takes entry 0's bounds when the
    // stack has others; becomes the shown one.
    void AddForm(TKDockForm* Form);
    // Form leaves the stack. With one form left the stack dissolves: the last
    // one is detached and shown, and the list frees itself.
    void RemoveForm(TKDockForm* Form);
    // Shows the form at I in the active form's place and hides the active one.
    void SetActiveIndex(std::int32_t I);
    // Form joins List (null: leaves its stack): tab strip, listener, OnDockChange.
    static void SetDockFormList(TKDockForm* Form, TKDockFormList* List);

    // Fired with no sender and "list" (membership) or "index" (selection).
    TKEvent OnChange;
    std::int32_t ActiveIndex = -1;
    // A member is being dock-dragged with Shift: the whole stack moves.
    std::uint8_t GroupMove = 0;
};

class TKDockForm : public QWidget {
public:
    // A top-level window, undocked, that accepts dropped files; joins
    // GGlobals' dock forms.
    explicit TKDockForm(QWidget* Owner = nullptr);
    ~TKDockForm() override;
    // Shows or hides; a window shown asks the window manager where it put it.
    void setVisible(bool Visible) override;

    // --- operations subclasses refine ------------------------------------------------
    // Whether a user resize may go on; the default lets every resize through.
    virtual void DoCanResize(bool& Resize);
    virtual void SetFullScreen(bool Value);
    // A user move or size has ended.
    virtual void BoundsChanged() {}
    // Runs on activation.
    virtual void Activated();
    // The control that gets the focus on activation; null: the form.
    virtual QWidget* GetFocusControl() { return nullptr; }
    // Whether Source may be dropped here (X, Y: client pixels).
    virtual void DoDockOver(TKDockForm* Source, std::int32_t X, std::int32_t Y, bool& Accept);
    virtual void AttachMainMenu();
    // A form placed exactly on another visible one joins it as a tab.
    virtual void DockToTwin();
    virtual void EnterSizeMove();
    virtual void ExitSizeMove();
    // This form's tab text: its caption.
    virtual void GetTabCaption(std::string& Text);
    // Dropped is dropped on this form at the end of a dock drag.
    virtual void DockClient(TKDockForm* Dropped);
    // Every placement of the form, in pixels (client area; parent coordinates
    // for a child).
    virtual void SetBounds(std::int32_t Left, std::int32_t Top, std::int32_t Width, std::int32_t Height);

    // --- dock stacks ---------------------------------------------------------------------
    void DockForm(TKDockForm* Other);
    void Undock();
    bool IsDocked() const { return DockList != nullptr; }
    // Brings the form to the user (its tab, its window, or the patch view its box lies on).
    void ShowForm();
    std::int32_t GetTabHeight() const;
    QTabBar* GetTabStrip() const { return TabStrip; }
    // The client area below the tab strip.
    QRect ClientRect() const;

    // --- caption, border, stay on top -------------------------------------------------------
    // Windows-1252 texts.
    void SetCaption(const std::string& Text);
    std::string GetCaption() const;
    // The caption := BaseCaption, with "\260 " before it while StayOnTop >= 1.
    void UpdateCaption();
    void NotifyDockListChanged();
    virtual void SetStayOnTop(std::int32_t Value);
    void ToggleBorder() { SetBorder(!FBorder); }
    // The sizeable tool-window border, or none.
    void SetBorder(bool Value);
    bool HasBorder() const { return FBorder; }

    // --- activation and input ---------------------------------------------------------------
    // Makes the form the active one (a form in a box runs Activated directly).
    void Activate();
    // The form's own mouse-down handling: a left press with Alt starts a dock
    // drag (Shift: the whole stack moves). Global: the press in screen pixels.
    void DoMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Modifiers, QPoint Global);
    bool IsDockDragging() const { return FDockDragging; }
    // The dock drag's steps, also driven by tests: the mouse at Global, the drop there.
    void DockDragMove(QPoint Global);
    void DockDragEnd(QPoint Global);
    // The drop rectangle that DockDragMove shows, in screen pixels (empty when none).
    QRect DockOverRect() const;
    // Ends a size/move session now.
    void EndSizeMove();
    // The dock form a box form lies on (its patch view), or null.
    TKDockForm* HostForm() const;

    // The caption readout for a client area of W x H (H without the tab strip).
    static std::string SizeCaptionText(std::int32_t W, std::int32_t H);
    void ShowSizeInCaption();

    // --- fields -------------------------------------------------------------------------------
    TKDockFormList* DockList = nullptr;
    std::string SavedCaption;
    std::int32_t StayOnTop = 0;
    // Fired with the form as sender and "" whenever it joins or leaves a stack.
    TKEvent OnDockChange;
    std::uint8_t FullScreen = 0;
    std::uint8_t SizeMoving = 0;
    std::string BaseCaption;

protected:
    // Lays the client controls out in ClientRect(); called on every resize
    // and whenever the tab strip's height changes.
    virtual void LayoutClient() {}
    // The window flags of a top-level form in its current state.
    Qt::WindowFlags TopLevelFlags() const;
    // Applies window flags and keeps the form shown when it was.
    void ApplyWindowFlags(Qt::WindowFlags Flags);

    void changeEvent(QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    friend class TKDockFormList;
    void DockListChanged(void* Sender, const TKVariant& Value);
    void TabChange(int Index);
    // Full screen now when the window is on the screen, else once it is.
    void ShowFullScreenWhenMapped();
    // Asks the window manager again when its state of the window is not the
    // form's (full screen or not): on every change of that state, of the
    // toolkit's idea of it, and after every request of the form's own.
    void KeepFullScreenState();
    // The window manager tells where the window is (native pixels).
    void WindowManagerPlaced(const QRect& Native);
    static TKDockForm* FormOfNativeWindow(WId Id);
    void SetTabHeight(std::int32_t Height);
    void DoEndDock(TKDockForm* Target);
    void UserGeometryChanged(bool Resized);
    void ShowMovingCaption();
    TKDockForm* DockTargetAt(QPoint Global) const;

    QTabBar* TabStrip = nullptr;
    std::int32_t FTabHeight = 0;
    bool FBorder = true;
    bool FDockDragging = false;
    QPoint FDragOffset;
    TKDockForm* FDockTarget = nullptr;
    QRubberBand* FDockOverlay = nullptr;
    QRect FPlaced;
    bool FPlacing = false;
    // Shown, and the window manager's answer to where it placed the window is
    // still to come: what it reports until then is its placement.
    bool FAwaitingPlace = false;
    bool FInGeometryEvent = false;
    QTimer* FQuietTimer = nullptr;
    // Full screen waits for the window to be exposed.
    bool FFullScreenPending = false;
    // The form has asked for full screen once: from then on its state is kept.
    bool FFullScreenAsked = false;
    // Requests since the window manager's state was last the form's.
    int FStateAsks = 0;
};

}  // namespace zarn
