// The main menu frame GMainMenuFrame: every editor command with its caption
// and keyboard shortcut, and the four small menu windows ("Patch", "Edit",
// "Main", "Window") that appear together around the mouse point on a middle
// click (or Space + right click) in an editor window.
//
// The commands are QActions. The frame is invisible; AttachTo moves the
// actions onto whichever editor window is active, so the shortcuts work in
// every patch view, renderer window, inspector and code editor. A text
// editor or a pin being linked suspends them (SuspendShortcuts), so typed
// keys reach the text and nothing fires halfway through a gesture.
//
// Most commands act on the active patch view (GGlobals' ActivePatchWindow)
// or the active editor window (ActiveDockForm). The file, patch and window
// commands (opening files as nodes, new patches and inspectors, saving,
// closing, the root patch and Args.txt, help patches, node settings of the
// selection) live in FileCommands.cpp, the window pictures in Snapshots.cpp.
//
// The frame is also the editor's patch-UI service: the close question of a
// modified patch asks through it and saves through SavePatch and SavePatchAs.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/node/Node.h"
#include "core/patch/PatchUIService.h"
#include "core/patch/Saveable.h"
#include "editor/ScrollingMenu.h"

class QAction;
class QDateTime;
class QFrame;
class QLabel;

namespace zarn {

class TKDockForm;
class TKPatchClass;
class TKViewNode;
class TKViewPatch;
class TKWindowListForm;
class TKMainMenuFrame;

// One of the four menu windows: a title and one row per item.
class TKMenuWindow : public TKMenuForm {
public:
    TKMenuWindow(const QString& Title, bool TitleAtTop);
    // A row with caption, check mark and shortcut text that runs Run on a
    // click; a separator without caption.
    void AddRow(const QString& Caption, const QString& Shortcut, bool Checked, bool Enabled,
                std::function<void()> Run);
    void AddSeparator();
    // Height: the rows' heights + 17; width: the widest row + 50.
    void Finish();

    QLabel* TitlePanel;
    std::vector<QWidget*> Rows;

private:
    QFrame* FPanel;
    bool FTitleAtTop;
    int FWidest = 0;
};

// The editor's way for the patch documents to ask the user: the save
// question, Yes/No questions, saving through the main menu. Registered by
// the main menu frame while it lives.
class TKEditorPatchUI final : public IKPatchUIService {
public:
    explicit TKEditorPatchUI(TKMainMenuFrame* AFrame);
    ~TKEditorPatchUI() override;
    bool AskYesNo(const std::string& Caption, const std::string& Text) override;
    TKSaveAnswer AskSave(const std::string& FileName, bool OfferSaveAll) override;
    bool AskSaveFileName(const std::string& Folder, std::string& FileName) override;
    void ShowPatchClassWindow(TKPatchClass* Class) override;
    void TakeOpenFields(TKPatchClass* Class) override;
    bool SavePatchClass(TKPatchClass* Class, bool SaveAs) override;
    void ShowError(const std::string& Caption, const std::string& Text) override;

private:
    TKMainMenuFrame* Frame;
};

class TKMainMenuFrame : public QWidget, public IKShortcutControl {
public:
    // The commands; registers as the shortcut control and the patch-UI service.
    explicit TKMainMenuFrame(QWidget* Owner = nullptr);
    ~TKMainMenuFrame() override;

    // --- menus and shortcuts -------------------------------------------------------------
    // The menu windows, the window list; Boygroup's row disabled unless the
    // cluster layer runs as server.
    void BuildMenus();
    // The four windows around a screen point, kept on its monitor.
    void PopupAt(QPoint ScreenPoint);
    void ClosePopup();
    void SuspendShortcuts() override;
    void ResumeShortcuts() override;
    // The actions move onto Form (null: onto the frame itself).
    void AttachTo(TKDockForm* Form);
    TKDockForm* AttachedForm() const { return FAttached; }
    // The action of that name (null when none) and running it by name (as
    // the shortcut does); false when there is no such action.
    QAction* Action(std::string_view Name) const;
    bool RunAction(std::string_view Name);
    // Every action in table order.
    const std::vector<QAction*>& Actions() const { return FActions; }

    // --- copy and paste, component modes -----------------------------------------------
    void Copy();
    void Paste();
    void Duplicate();
    // Copy and paste in View (the view's Alt-drag copies this way).
    void DuplicateIn(TKViewPatch* View);
    void SelectAll();
    void Deselect();
    void SetSelectionComponentMode(TKComponentMode Mode);
    void SetComponentHiddenExecute() { ClosePopup(); SetSelectionComponentMode(cmHidden); }
    void SetComponentInABoxExecute() { ClosePopup(); SetSelectionComponentMode(cmInABox); }
    void SetComponentWindowedExecute() { ClosePopup(); SetSelectionComponentMode(cmInAWindow); }
    void SetComponentFullScreenExecute() { ClosePopup(); SetSelectionComponentMode(cmFullScreen); }
    void QuitExecute();
    // Until the requested quit is carried out or refused; after a refusal
    // the root is shown when no window is.
    void WatchRefusedQuit();

    // --- files, patches, windows (FileCommands.cpp) --------------------------------------
    // A file as a node: of Target's patch (a patch view) at its canvas pixel
    // X, Y; without a patch view target in the root patch, each one placed
    // below the previous.
    void OpenFile(const std::string& File, TKDockForm* Target, std::int32_t X, std::int32_t Y);
    // A file dropped on Form at Point (Form's pixels).
    void OpenDroppedFile(const std::string& File, TKDockForm* Form, QPoint Point);
    // False for a file that is no patch file, or when the patches refused to close.
    bool OpenRootPatch(const std::string& File);
    // X, Y in twips (used unless InRoot).
    void NewPatchNode(std::int32_t X, std::int32_t Y, bool InRoot);
    void NewInspector();
    void ShowRoot();
    void CloseComponent(TKDockForm* Window);
    // The Close command: the active window closes.
    void Close();
    // Window closes as the Close command closes it (every way a user closes
    // a node window ends here: Ctrl+W, the window manager's close button).
    void CloseWindow(TKDockForm* Window);
    // A renderer window closed by the user: its node stays, hidden (an
    // undoable "componentmode" change); then as after CloseWindow.
    void CloseRendererWindow(TKBigNode* Node);
    // After a window closed: with no node window left on screen, the
    // question "You closed the last window. Now what?".
    void AskAfterLastWindow();
    void CloseAll();
    // The root patch's window, when no node window is on screen (and the
    // program is not quitting): a running program always has a window.
    void ShowRootWhenNoWindow();
    // True when the patch was written; a failed write is reported to the user
    // and the patch stays modified.
    bool SavePatch(TKPatchClass* Class);
    bool SavePatchAs(TKPatchClass* Class);
    void SaveActiveWindow(bool As);
    void SaveAll();
    void RevertToSaved();
    void SetAsRoot();
    void DeleteArgs();
    // The program folder's help folder with its separator; empty (and the
    // message logged) when it does not exist.
    std::string GetHelpFolder();
    // The help patch of the active view's selected node (or of the view).
    std::string HelpFileOfSelection();
    void Help();
    void OnlineHelp();
    // The online help page of a node class (full class name): the address
    // setting + "tiki-index.php?page=" + the name percent-encoded. Empty when
    // the address is no http(s) address.
    static QString OnlineHelpAddress(const std::string& ClassFullName);
    void OpenHelpPatch(const std::string& Name);
    void MakeRelative();
    void DebugSelection();
    void Boygroup();
    void OpenFiles(bool InPatch);
    void NewPatchCommand(bool InRoot);

    // --- window pictures (Snapshots.cpp) ---------------------------------------------------
    // A picture of the active window (Client: below its tab strip) with the
    // cursor drawn in, on the clipboard and saved as JPEG or bitmap; Auto
    // takes the generated name, else a save dialog. File: what was chosen
    // (empty when nothing). False when nothing was saved.
    bool TakeSnapshot(bool Client, bool Auto, std::string& File);
    // The active patch view as a vector picture (SVG).
    void SaveVectorSnapshot(bool Auto);
    void SnapshotToWiki();
    // The generated name of a snapshot: the base name without its extension,
    // "_", the date and time, then Extension.
    static std::string SnapshotFileName(const std::string& BaseName, const std::string& Extension,
                                        const QDateTime& Now);
    // The base name of a snapshot of Form ("x.jpg" beside the patch).
    static std::string SnapshotBaseName(TKDockForm* Form, const std::string& Extension);

    // --- state -------------------------------------------------------------------------------
    std::uint8_t PopupShown = 0;
    std::uint8_t ShowingRoot = 0;
    std::uint8_t Duplicating = 0;
    std::int32_t ShortcutSuspendCount = 0;
    // Counts the new empty patches ("0.znp ////", "1.znp ////", ...).
    std::int32_t NewPatchCounter = 0;
    TKMenuWindow* MenuWindows[4] = {};
    TKWindowListForm* WindowList = nullptr;
    // A save that wrote nothing: the file and why.
    struct TKFailedSave {
        std::string File;
        std::string Reason;
    };
    // Saves that failed while a Save All ran, reported once at its end.
    std::vector<TKFailedSave> FailedSaves;
    bool CollectingFailedSaves = false;
    // The patch classes Save All has saved or asked for a file so far.
    std::vector<const TKPatchClass*> SaveAllVisited;

    // Shows an error to the user (a message box); tests replace it.
    static std::function<void(const QString& Title, const QString& Text)> ShowError;
    // The editor's settings ("OnlineHelp/Address", "SnapshotGallery/Address",
    // "SnapshotGallery/User"): QSettings of "zarn"; tests replace it.
    static std::function<QString(const QString& Key)> SettingValue;

private:
    void AddActions();
    void CopyFrom(TKViewPatch* View);
    void PasteInto(TKViewPatch* View);
    void Execute(std::size_t Index);
    void ReportFailedSaves(const std::vector<TKFailedSave>& Saves);
    bool IsTextEditing() const;
    QWidget* TextEditor() const;
    bool FrameOnPatchView() const;

    std::vector<QAction*> FActions;
    std::vector<bool> FEnabledBeforeSuspension;
    TKDockForm* FAttached = nullptr;
    std::unique_ptr<TKEditorPatchUI> FPatchUI;
};

// The active patch view (null when none).
TKViewPatch* ActivePatchView();
// The selected node views of View in selection order (none while it is locked).
std::vector<TKViewNode*> SelectedViewNodes(TKViewPatch* View);

// Created by the main window (with it as owner), freed with it; null before.
extern TKMainMenuFrame* GMainMenuFrame;

}  // namespace zarn
