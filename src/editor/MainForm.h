// TKMainForm: the program's main window, which the user never sees. It is
// made once every unit has started and turns the command line into a
// running editor:
//   - it owns the editor's shared pop-ups (the info tip and dot, the floating
//     list box, the node browser, the in-place editors) and the main menu
//     frame (GMainMenuFrame), which runs its commands;
//   - it is the editor the core and the dock forms talk to (IKEditorHooks,
//     IKDockFormHost);
//   - it opens the root patch ("/r") and the "/o" files, sets the network
//     mode ("/server", "/client") and debug mode ("/debug"), then shows the
//     root patch's window;
//   - hand-overs from a second start arrive through the per-user instance
//     channel (see core/startup/HandOver.h) and are taken here on the GUI
//     thread; power and device notices come from their platform sources.
// Its event OnInspect tells inspectors about selections: a patch view fires
// it with itself as sender and "nil" (nodes are selected) or "disconnect"
// (none is); a view node fires it with itself and "delete" when it goes; a
// patch asked whether it may close fires it with itself and "take" (an
// inspector typing for one of its nodes writes what it holds).
#pragma once

#include <QPoint>
#include <QWidget>
#include <string>
#include <string_view>

#include "core/node/Globals.h"
#include "core/runtime/Events.h"
#include "platform/ui/DockForm.h"

namespace zarn {

class TKMainMenuFrame;
class TKViewPatch;

class TKMainForm : public QWidget, public IKDockFormHost, public IKEditorHooks {
public:
    // The creation sequence: start-up log lines, the shared pop-ups, hooks and
    // device listening, externals rescanned, menu frame, the command line,
    // the menus built, the main loop enabled. Registers itself as the editor.
    TKMainForm();
    // Unregisters; the pop-ups and the menu frame are freed.
    ~TKMainForm() override;

    // The start's command line (see the top of this file).
    void ProcessCommandLine();

    // --- IKDockFormHost ----------------------------------------------------------------
    void AttachMainMenu(TKDockForm* Form) override;
    void FormActivated(TKDockForm* Form) override;
    void FormDestroying(TKDockForm* Form) override;
    void OpenFile(const std::string& File, TKDockForm* Target, QPoint Point) override;
    void PopupMainMenu(QPoint ScreenPoint) override;
    bool IsSpaceDown() override { return SpaceDown; }
    // Runs the Close command's way for Form once the close event is over.
    bool CloseRequested(TKDockForm* Form) override;

    // --- IKEditorHooks ----------------------------------------------------------------
    bool IsPatchWindow(TKDockForm* Form) override;
    bool IsRendererWindow(TKDockForm* Form) override;
    bool ShowsPatchClass(TKDockForm* Form, TKPatchClass* PatchClass) override;
    void AttachTempComponents(TKDockForm* PatchWindow) override;
    void HideInfo() override;
    void BringApplicationToFront() override;
    void RestoreDefaultCursor() override;
    void RunMainMenuAction(std::string_view Name) override;
    void QuitExecute() override;
    void ShowForm(TKDockForm* Form) override;
    void RefreshNodeBrowser() override;

    TKEvent OnInspect;
    // GMainMenuFrame, made and freed by the main window.
    TKMainMenuFrame* MainMenuFrame = nullptr;
    bool SpaceDown = false;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
};

extern TKMainForm* GMainForm;

// After a second start's hand-over: the root patch's window when no window
// is on screen, so a program left without windows comes back.
void ShowEditorAfterHandOver();

// Alt+F4 with Alt as the only modifier: the main window swallows it.
bool IsSwallowedCloseKey(int Key, Qt::KeyboardModifiers Modifiers);

// The editor's units (the program's unit table, after every node unit):
// component modes, the monitor locator, the patch view and the inspector as
// node windows; and the main window itself, made last. Both do nothing
// without widgets (headless runs).
void InitEditorUnit();
void FinalizeEditorUnit();
void InitMainFormUnit();
void FinalizeMainFormUnit();
// The rest of the main window's creation, once the program registered every
// node window: the command line, the menus, the main loop enabled.
void StartMainForm();

}  // namespace zarn
