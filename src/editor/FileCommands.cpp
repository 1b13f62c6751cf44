// The main menu's file, patch and window commands. Each builds an edit action
// and hands it to the patch factory (so it is undoable, saved with the patch
// and mirrored to every view), or calls an operation of the patch factory or
// a patch class.
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "core/network/NetworkSystem.h"
#include "core/network/NodeObservers.h"
#include "core/node/Globals.h"
#include "core/patch/Actions.h"
#include "core/patch/Clipboard.h"
#include "core/patch/CloseQuestion.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchCommands.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchFactory.h"
#include "core/runtime/Log.h"
#include "core/startup/CommandLine.h"
#include "core/startup/Startup.h"
#include "editor/Component.h"
#include "editor/MainMenu.h"
#include "editor/NodeEnds.h"
#include "editor/QtText.h"
#include "editor/ViewPatch.h"
#include "editor/dialogs/QuestionDialogs.h"
#include "editor/inplace/FileChooser.h"
#include "platform/ui/FlowCoords.h"
#include "platform/ui/PopupOwner.h"
#include "utils/FileUtils.h"
#include "utils/MathUtils.h"
#include "utils/Paths.h"
#include "utils/ScreenInfo.h"

namespace zarn {

namespace fs = std::filesystem;

namespace {

constexpr const char* KPatchFilter = "ZARN Patch (*.znp)|*.znp|Patch Backup (*.xml)|*.xml|All Files (*.*)|*.*";
constexpr const char* KOpenInPatchFilter =
    "Valid Files (*.dll, *.fx, *.znp)|*.dll;*.fx;*.znp|ZARN Patch (*.znp)|*.znp|FreeFrame (*.dll)|*.dll|"
    "Effects (*.fx)|*.fx|All Files (*.*)|*.*";
constexpr const char* KUnsavedRootWarning = "Can't set an unsaved patch as root. \"Args.txt\" hasn't been changed.";

// Name is a patch file's path: a ".znp" or ".xml" file of any name the file
// system holds ("a?b.znp", opened from the command line, saves in place too).
bool IsPatchFileName(std::string_view Name) { return IsPatchFilePath(Name) && HasPatchExtension(Name); }

// The mouse point moved by (-15, -10) pixels, in twips: where new windows open.
TKBounds WindowAtMouse(std::int32_t Width, std::int32_t Height) {
    const QPoint mouse = QCursor::pos();
    return MakeBounds((mouse.x() - 15) * TwipsPerPixelInt, (mouse.y() - 10) * TwipsPerPixelInt, Width, Height);
}

// The next place below the previous one in the root patch.
TKBounds NextCascadeBounds() {
    return MakeBounds(60, 60 + GRootCascadeCounter++ * 25 * TwipsPerPixelInt, 100, 100);
}

// File as Base's patch stores it: relative to the folder of Base's file
// ("sub\x.znp"), or the full path when Base has no file.
std::string NodeNameFor(const std::string& File, const std::string& BaseFile) {
    if (!IsPatchFilePath(BaseFile) || ExtractFilePath(BaseFile).empty()) return File;
    const std::string relative = fs::path(File).lexically_relative(ExtractFilePath(BaseFile)).string();
    return relative.empty() ? File : ToStoredPath(relative);
}

// A setting of the editor (QSettings "zarn"/"zarn"); tests replace the source.
QString Setting(const QString& Key) { return QSettings(QStringLiteral("zarn"), QStringLiteral("zarn")).value(Key).toString(); }

// The save dialog for Class; empty when cancelled. Without an extension the
// name gets ".znp".
std::string ChooseSaveName(const std::string& Title, const std::string& Proposed, std::string& Folder) {
    Folder = ExtractFilePath(Proposed);
    if (Folder.empty()) Folder = AddTrailingBackslash(fs::current_path().string());
    QString chosen;
    if (!GetFileChooser()->ChooseSaveFile(nullptr, AnsiToQString(Title), AnsiToQString(Folder),
                                          AnsiToQString(ExtractFileName(Proposed)), QString::fromLatin1(KPatchFilter),
                                          QStringLiteral("znp"), chosen) ||
        chosen.isEmpty())
        return std::string();
    std::string file = MakeAbsolutePath(QStringToAnsi(chosen), Folder);
    if (ExtractExtension(file).empty()) file += ".znp";
    return file;
}

bool SameFolder(const std::string& A, const std::string& B) {
    return fs::path(AddTrailingBackslash(A)).lexically_normal() == fs::path(AddTrailingBackslash(B)).lexically_normal();
}

}  // namespace

// --- the patch-UI service ----------------------------------------------------------------------

TKEditorPatchUI::TKEditorPatchUI(TKMainMenuFrame* AFrame) : Frame(AFrame) { SetPatchUIService(this); }

TKEditorPatchUI::~TKEditorPatchUI() {
    if (GPatchUIService == this) SetPatchUIService(nullptr);
}

bool TKEditorPatchUI::AskYesNo(const std::string& Caption, const std::string& Text) {
    return QMessageBox::question(nullptr, AnsiToQString(Caption), AnsiToQString(Text),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

TKSaveAnswer TKEditorPatchUI::AskSave(const std::string& FileName, bool OfferSaveAll) {
    TKSaveOptionsDialog dialog;
    dialog.SetSaveAllDisabled(!OfferSaveAll);
    dialog.Execute(AnsiToQString(ShownPatchName(FileName)), true);
    if (!dialog.Answered) return taDismissed;
    switch (dialog.Choice) {
        case TKSaveOptionsDialog::Save: return taSave;
        case TKSaveOptionsDialog::SaveAs: return taSaveAs;
        case TKSaveOptionsDialog::SaveAll: return taSaveAll;
        case TKSaveOptionsDialog::DontSave: return taDontSave;
        default: return taCancel;
    }
}

bool TKEditorPatchUI::AskSaveFileName(const std::string& Folder, std::string& FileName) {
    QString chosen;
    const QString suffix = AnsiToQString(ExtractExtension(FileName));
    if (!GetFileChooser()->ChooseSaveFile(nullptr, AnsiToQString("Save As.. " + FileName), AnsiToQString(Folder),
                                          AnsiToQString(ExtractFileName(FileName)), QString(), suffix, chosen) ||
        chosen.isEmpty())
        return false;
    FileName = MakeAbsolutePath(QStringToAnsi(chosen), Folder);
    return true;
}

void TKEditorPatchUI::ShowPatchClassWindow(TKPatchClass* Class) {
    if (GGlobals) GGlobals->ShowPatchClassWindow(Class);
}

void TKEditorPatchUI::TakeOpenFields(TKPatchClass* Class) { TakeOpenFieldsOf(Class); }

bool TKEditorPatchUI::SavePatchClass(TKPatchClass* Class, bool SaveAs) {
    return SaveAs ? Frame->SavePatchAs(Class) : Frame->SavePatch(Class);
}

void TKEditorPatchUI::ShowError(const std::string& Caption, const std::string& Text) {
    if (TKMainMenuFrame::ShowError) TKMainMenuFrame::ShowError(AnsiToQString(Caption), AnsiToQString(Text));
}

// --- opening files ---------------------------------------------------------------------------

void TKMainMenuFrame::OpenFile(const std::string& File, TKDockForm* Target, std::int32_t X, std::int32_t Y) {
    if (!GPatchFactory || File.empty()) return;
    const std::string file = ResolveShortcut(MakeAbsolutePath(File, ""));
    if (!GPatchFactory->RootPatch) OpenRootPatch("");
    auto* view = dynamic_cast<TKViewPatch*>(Target);
    if (!view) {
        if (!OpenFileInRootPatch(file)) ReportUnopenedFile(file);
        return;
    }
    TKPatchAction* action = view->Patch->NewPatchAction();
    TKNodeAction* node = action->AddNode();
    node->SetNodeName(NodeNameFor(file, view->GetFileName()));
    // The drop point through the canvas's scroll and zoom.
    const TKFlowViewport* canvas = view->AddFlow->View();
    node->AddBounds(btNode)->SetRect(
        MakeBounds(RoundHalfUp(PixelToFlowX(X, canvas)), RoundHalfUp(PixelToFlowY(Y, canvas)), 100, 100));
    node->SetComponentMode(cmInAWindow);
    GLastCreatedNode = nullptr;
    GPatchFactory->PerformAction(action);
    if (!GLastCreatedNode) ReportUnopenedFile(file);
}

void TKMainMenuFrame::OpenDroppedFile(const std::string& File, TKDockForm* Form, QPoint Point) {
    if (auto* view = dynamic_cast<TKViewPatch*>(Form)) {
        const QPoint onCanvas = view->AddFlow->viewport()->mapFrom(view, Point);
        OpenFile(File, view, onCanvas.x(), onCanvas.y());
    } else {
        OpenFile(File, nullptr, 0, 0);
    }
}

bool TKMainMenuFrame::OpenRootPatch(const std::string& File) {
    if (!GPatchFactory) return false;
    if (!File.empty() && !IsPatchFileName(File)) return false;
    return GPatchFactory->OpenRootPatch(File);
}

void TKMainMenuFrame::OpenFiles(bool InPatch) {
    TKViewPatch* view = ActivePatchView();
    if (InPatch && !view) return;
    QStringList files;
    if (!GetFileChooser()->ChooseFiles(nullptr, QString(), QString(),
                                       QString::fromLatin1(InPatch ? KOpenInPatchFilter : KPatchFilter), files))
        return;
    for (const QString& file : files) OpenFile(QStringToAnsi(file), InPatch ? view : nullptr, 0, 0);
}

// --- new windows ---------------------------------------------------------------------------

void TKMainMenuFrame::NewPatchNode(std::int32_t X, std::int32_t Y, bool InRoot) {
    if (!GPatchFactory) return;
    TKPatchAction* action = nullptr;
    if (InRoot) {
        if (!GPatchFactory->RootPatch) OpenRootPatch("");
        action = GPatchFactory->NewPatchAction("");
    } else if (TKViewPatch* view = ActivePatchView()) {
        action = view->Patch->NewPatchAction();
    }
    if (!action) return;
    TKNodeAction* node = action->AddNode();
    node->SetNodeName(std::to_string(NewPatchCounter++) + ".znp ////");
    const TKBounds bounds = InRoot ? NextCascadeBounds() : MakeBounds(X, Y, 100, 100);
    node->AddBounds(btNode)->SetRect(bounds);
    node->AddBounds(btBox)->SetRect(MakeBounds(bounds.Left, bounds.Top, 4800, 3600));
    node->AddBounds(btWindow)->SetRect(MakeBounds(X, Y, 9000, 6000));
    node->SetComponentMode(cmInAWindow);
    GPatchFactory->PerformAction(action);
}

void TKMainMenuFrame::NewPatchCommand(bool InRoot) {
    if (!InRoot) {
        TKViewPatch* view = ActivePatchView();
        if (view) NewPatchNode(view->PressPoint.X, view->PressPoint.Y, false);
        return;
    }
    QPoint at = QCursor::pos();
    if (!GGlobals || !GGlobals->AppActive) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        at = (screen ? screen->geometry().center() : QPoint()) + QPoint(-300, -200);
    }
    NewPatchNode((at.x() - 15) * TwipsPerPixelInt, (at.y() - 10) * TwipsPerPixelInt, true);
}

void TKMainMenuFrame::NewInspector() {
    if (!GPatchFactory) return;
    if (!GPatchFactory->RootPatch) OpenRootPatch("");
    TKPatchAction* action = GPatchFactory->NewPatchAction("");
    if (!action) return;
    TKNodeAction* node = action->AddNode();
    node->SetNodeName("Inspektor (ZARN)");
    const TKBounds bounds = NextCascadeBounds();
    node->AddBounds(btNode)->SetRect(bounds);
    node->AddBounds(btBox)->SetRect(MakeBounds(bounds.Left, bounds.Top, 4800, 3600));
    node->AddBounds(btWindow)->SetRect(WindowAtMouse(5200, 6900));
    node->SetComponentMode(cmInAWindow);
    GPatchFactory->PerformAction(action);
}

void TKMainMenuFrame::ShowRoot() {
    if (ShowingRoot || !GPatchFactory || !GPatchFactory->RootPatch) return;
    ShowingRoot = 1;
    struct Guard {
        std::uint8_t& Flag;
        ~Guard() { Flag = 0; }
    } guard{ShowingRoot};
    TKPatch* root = GPatchFactory->RootPatch;
    TKPatchAction* action = root->NewPatchAction();
    if (!IsPatchFileName(root->PatchClass->FileName))
        action->AddBounds(btWindow)->SetRect(WindowAtMouse(600 * TwipsPerPixelInt, 400 * TwipsPerPixelInt));
    action->SetComponentMode(cmInAWindow);
    // Showing the root's window is no change of the patch: a root opened
    // with "/r" showed as modified at once, and quitting asked to save it.
    // The step is still recorded (undoable, and saved with a later save).
    root->PatchClass->PerformAction(action, false, true);
    if (GPatchFactory->RootPatch)
        if (auto* form = dynamic_cast<TKDockForm*>(GPatchFactory->RootPatch->Component)) form->ShowForm();
}

// --- closing ---------------------------------------------------------------------------------

void TKMainMenuFrame::CloseComponent(TKDockForm* Window) {
    auto* component = dynamic_cast<TKComponent*>(Window);
    if (!component || !GPatchFactory) return;
    TKBigNode* node = component->Node;
    if (node == GPatchFactory->RootPatch) {
        OpenRootPatch("");
        return;
    }
    // The node may go with the first action: its parents and id are taken first.
    const std::int32_t id = node->NodeId;
    std::vector<TKPatch*> parents;
    for (std::int32_t i = 0; i < node->ParentPatchCount(); ++i)
        if (auto* parent = dynamic_cast<TKPatch*>(node->GetParentPatch(i))) parents.push_back(parent);
    for (TKPatch* parent : parents) {
        TKPatchAction* action = parent->NewPatchAction();
        action->AddNode(id)->SetDeleteMe();
        GPatchFactory->PerformAction(action);
    }
}

void TKMainMenuFrame::Close() {
    if (!GGlobals) return;
    CloseWindow(GGlobals->ActiveDockForm);
}

void TKMainMenuFrame::CloseWindow(TKDockForm* Window) {
    if (!Window) return;
    // What the user typed or holds open in the window is written first, as a
    // switch to another window writes it: the save question sees it.
    const QPointer<TKDockForm> window(Window);
    ClosePopupsOf(Window);
    if (!window) return;
    auto* component = dynamic_cast<TKComponent*>(Window);
    // A renderer window hides; its node stays in the patch.
    if (component && component->IsRendererWindow()) return CloseRendererWindow(component->Node);
    if (component)
        CloseComponent(Window);
    else
        Window->hide();
    AskAfterLastWindow();
}

void TKMainMenuFrame::CloseRendererWindow(TKBigNode* Node) {
    if (Node && GComponentMode) GComponentMode->SetModeByUser(Node, cmHidden);
    AskAfterLastWindow();
}

void TKMainMenuFrame::AskAfterLastWindow() {
    // Windows that exist count only when shown: the root patch keeps a hidden
    // window of its own, so counting forms never asked and left the program
    // running with nothing on screen.
    if (!GGlobals || NodeWindowShown()) return;
    const std::string rootName =
        GPatchFactory && GPatchFactory->RootPatchClass ? GPatchFactory->RootPatchClass->FileName : std::string();
    TKQuitOptionsDialog dialog;
    dialog.Execute(AnsiToQString(rootName), rootName != KNewRootPatchName);
    // Closed without a button: nothing is decided, the root comes back so
    // the program stays in reach.
    const int choice = dialog.Answered ? dialog.Choice : TKQuitOptionsDialog::ShowRoot;
    switch (choice) {
        case TKQuitOptionsDialog::Quit: QuitExecute(); break;
        case TKQuitOptionsDialog::ShowRoot: ShowRoot(); break;
        case TKQuitOptionsDialog::NewRoot:
            OpenRootPatch("");
            ShowRootWhenNoWindow();
            break;
        default: break;
    }
}

void TKMainMenuFrame::CloseAll() {
    OpenRootPatch("");
    ShowRootWhenNoWindow();
}

void TKMainMenuFrame::ShowRootWhenNoWindow() {
    if (!GGlobals || GGlobals->Quitting != 0 || NodeWindowShown()) return;
    // The new root's own window is made hidden: it counts as a window of the
    // patch layer, so the root is shown here when nothing is on screen.
    GGlobals->ShowRootWhenEmpty();
    if (!NodeWindowShown()) ShowRoot();
}

// --- saving ----------------------------------------------------------------------------------

void TKMainMenuFrame::ReportFailedSaves(const std::vector<TKFailedSave>& Saves) {
    if (Saves.empty()) return;
    // Each file with its reason: the log (a window the user may not have
    // open) was the only place that told it.
    QString text = QStringLiteral("These patches could not be saved and still hold unsaved changes:\n");
    for (const TKFailedSave& save : Saves)
        text += QStringLiteral("\n") + AnsiToQString(save.File) + QStringLiteral(": ") + AnsiToQString(save.Reason);
    if (ShowError) ShowError(QStringLiteral("Saving failed"), text);
}

bool TKMainMenuFrame::SavePatch(TKPatchClass* Class) {
    if (!Class || !GPatchFactory) return false;
    if (CollectingFailedSaves) SaveAllVisited.push_back(Class);
    if (!IsPatchFileName(Class->FileName)) return SavePatchAs(Class);
    const std::string file = Class->FileName;
    TKPatchAction* action = Class->NewPatchAction();
    action->SetSaveMe();
    GPatchFactory->PerformAction(action);
    if (!Class->SaveFailed) return true;
    const TKFailedSave failed{file, Class->SaveFailure};
    if (CollectingFailedSaves)
        FailedSaves.push_back(failed);
    else
        ReportFailedSaves({failed});
    return false;
}

bool TKMainMenuFrame::SavePatchAs(TKPatchClass* Class) {
    if (!Class || !GPatchFactory) return false;
    std::string proposed = Class->FileName;
    if (!IsPatchFileName(proposed)) proposed = Class == GPatchFactory->RootPatchClass ? "_root.znp" : "callmenames.znp";
    std::string folder;
    const std::string file = ChooseSaveName("SaveAs.. " + ShownPatchName(Class->FileName), proposed, folder);
    if (file.empty()) return false;
    // A file that could not be written leaves the patch with its name and
    // place (and its parents as they were): the next save goes where the
    // last one went.
    if (!Class->RenameForWrite(file, [&] { return SavePatch(Class); })) return false;
    if (SameFolder(ExtractFilePath(file), folder)) return true;
    // Written to another folder: the relative paths of its nodes may no
    // longer lead where they led.
    TKSaveAsReloadOptionsDialog dialog;
    dialog.Execute();
    // Relative paths of the patch's nodes are resolved from the new folder.
    if (dialog.Answered && dialog.Choice == TKSaveAsReloadOptionsDialog::Reload)
        Class->LoadFromFile(Class->FileName, 1, false, false);
    return true;
}

void TKMainMenuFrame::SaveActiveWindow(bool As) {
    if (!GGlobals) return;
    if (auto* saveable = dynamic_cast<IKSaveable*>(GGlobals->ActiveDockForm)) {
        if (As)
            saveable->SaveAs();
        else
            saveable->Save();
        return;
    }
    // A renderer window saves the patch its renderer lies in (Ctrl+S in it
    // did nothing, and a user watching the renderer expects the patch saved).
    auto* component = dynamic_cast<TKComponent*>(GGlobals->ActiveDockForm);
    if (!component || !component->IsRendererWindow() || component->Node->ParentPatchCount() == 0) return;
    auto* patch = dynamic_cast<TKPatch*>(component->Node->GetParentPatch(0));
    if (!patch || !patch->PatchClass) return;
    if (As)
        SavePatchAs(patch->PatchClass);
    else
        SavePatch(patch->PatchClass);
}

namespace {

// Whether an instance of Class is the root patch or lies in it, however deep.
// The patches above the root (the program's own, which hold it) are no
// user's patches: Save All leaves them alone.
bool LiesInRootPatch(TKPatchClass* Class) {
    TKPatch* root = GPatchFactory ? GPatchFactory->RootPatch : nullptr;
    if (!root) return false;
    std::vector<TKNode*> pending;
    for (std::int32_t i = 0; i < Class->InstanceCount(); ++i) pending.push_back(Class->GetInstance(i));
    std::vector<TKNode*> seen;
    while (!pending.empty()) {
        TKNode* node = pending.back();
        pending.pop_back();
        if (node == root) return true;
        if (!node || std::find(seen.begin(), seen.end(), node) != seen.end()) continue;
        seen.push_back(node);
        for (std::int32_t i = 0; i < node->ParentPatchCount(); ++i) pending.push_back(node->GetParentPatch(i));
    }
    return false;
}

}  // namespace

void TKMainMenuFrame::SaveAll() {
    if (!GPatchFactory || !GPatchFactory->RootPatchClass) return;
    FailedSaves.clear();
    SaveAllVisited.clear();
    CollectingFailedSaves = true;
    GClosePassMode = 2;
    GPatchFactory->RootPatchClass->CloseQuery();
    // The pass stops at the first patch that refuses (a failed save), which
    // left the patches after it modified without a word: the rest are saved
    // here, and every failure is reported.
    for (std::int32_t i = 0; i < GPatchFactory->PatchClassCount(); ++i) {
        TKPatchClass* c = GPatchFactory->GetPatchClass(i);
        if (!c || !c->IsModified() || !LiesInRootPatch(c)) continue;
        if (std::find(SaveAllVisited.begin(), SaveAllVisited.end(), c) != SaveAllVisited.end()) continue;
        SavePatch(c);
    }
    CollectingFailedSaves = false;
    SaveAllVisited.clear();
    std::vector<TKFailedSave> failed;
    failed.swap(FailedSaves);
    ReportFailedSaves(failed);
}

void TKMainMenuFrame::RevertToSaved() {
    TKViewPatch* view = ActivePatchView();
    if (!view) {
        ProgramLog().Error("No active patch to revert!");
        return;
    }
    TKPatchClass* c = view->Patch->PatchClass;
    if (c && IsPatchFileName(c->FileName) && GGlobals->ActiveDockForm == view) c->LoadFromFile(c->FileName, 1, false, false);
}

// --- the root patch and Args.txt ---------------------------------------------------------------

void TKMainMenuFrame::SetAsRoot() {
    TKViewPatch* view = ActivePatchView();
    if (!view || !view->Patch->PatchClass) return;
    TKPatchClass* c = view->Patch->PatchClass;
    if (!IsPatchFileName(c->FileName)) {
        GClosePassMode = 0;
        c->CloseQuery();
    }
    if (!IsPatchFileName(c->FileName)) {
        ProgramLog().Warning(KUnsavedRootWarning);
        return;
    }
    // Opening the root closes every patch, this one's class included.
    const std::string name = c->FileName;
    if (OpenRootPatch(name)) {
        std::string error;
        if (!SetRootInArgsFile(ArgsFilePath(), name, error))
            ProgramLog().Error("couldn't write \"" + ArgsFilePath() + "\": " + error +
                               ". \"Args.txt\" hasn't been changed.");
    } else {
        ProgramLog().Warning("\"Args.txt\" hasn't been changed.");
    }
    ShowRootWhenNoWindow();
}

void TKMainMenuFrame::DeleteArgs() {
    const std::string file = ArgsFilePath();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) {
        ProgramLog().Message("Args.txt not found in application path");
        return;
    }
    if (!fs::remove(file, ec) || ec) ProgramLog().ErrorFmt("Could not delete \"%s\"", file);
}

// --- help --------------------------------------------------------------------------------------

std::string TKMainMenuFrame::GetHelpFolder() {
    if (!GPatchFactory) return std::string();
    const std::string folder = AddTrailingBackslash(GPatchFactory->ProgramFolder) + "help/";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        ProgramLog().MessageFmt("Directory \"%s\" not found", folder);
        return std::string();
    }
    return folder;
}

std::string TKMainMenuFrame::HelpFileOfSelection() {
    TKViewPatch* view = ActivePatchView();
    if (!view) return std::string();
    const std::vector<TKViewNode*> selected = SelectedViewNodes(view);
    if (selected.empty()) {
        const std::string folder = GetHelpFolder();
        return folder.empty() ? std::string() : folder + "help.znp";
    }
    TKViewNode* first = selected.front();
    if (auto* fileNode = QueryAs<IKFileNode>(first->Node)) {
        std::string file = first->NodeName;
        const std::string program = AddTrailingBackslash(GPatchFactory->ProgramFolder);
        bool macro = false;
        for (const auto& [name, folder] : {std::pair{":EFFECTS:", "effects"}, std::pair{":FREEFRAME:", "freeframe"},
                                           std::pair{":MODULES:", "modules"}}) {
            const std::size_t at = file.find(name);
            if (at == std::string::npos) continue;
            file.replace(at, std::string_view(name).size(), program + folder);
            macro = true;
        }
        if (!macro) fileNode->GetFileName(file);
        file = ToNativePath(file);
        return ExtractFilePath(file) + FileNameWithoutExtension(file) + " help.znp";
    }
    const std::string folder = GetHelpFolder();
    return folder.empty() ? std::string() : folder + first->Node->GetClassFullName() + " help.znp";
}

void TKMainMenuFrame::Help() {
    if (!ActivePatchView()) return;
    const std::string file = HelpFileOfSelection();
    if (file.empty()) return;
    std::error_code ec;
    if (fs::is_regular_file(file, ec))
        OpenFile(file, nullptr, 0, 0);
    else
        ProgramLog().MessageFmt("File: \"%s\" not found", file);
}

void TKMainMenuFrame::OpenHelpPatch(const std::string& Name) {
    const std::string folder = GetHelpFolder();
    if (folder.empty()) return;
    const std::string file = folder + Name;
    std::error_code ec;
    if (fs::is_regular_file(file, ec))
        OpenFile(file, nullptr, 0, 0);
    else
        ProgramLog().MessageFmt("File: \"%s\" not found", file);
}

std::function<QString(const QString&)> TKMainMenuFrame::SettingValue = Setting;

QString TKMainMenuFrame::OnlineHelpAddress(const std::string& ClassFullName) {
    const QUrl site(SettingValue ? SettingValue(QStringLiteral("OnlineHelp/Address")) : QString(), QUrl::StrictMode);
    const QString scheme = site.scheme().toLower();
    if (!site.isValid() || site.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    QUrl page = site.resolved(QUrl(QStringLiteral("tiki-index.php")));
    // The class name is data: "&", "#" or "?" in it must not change the address.
    page.setQuery(QStringLiteral("page=") + QString::fromLatin1(QUrl::toPercentEncoding(AnsiToQString(ClassFullName))),
                  QUrl::StrictMode);
    return page.toString(QUrl::FullyEncoded);
}

void TKMainMenuFrame::OnlineHelp() {
    const std::vector<TKViewNode*> selected = SelectedViewNodes(ActivePatchView());
    if (selected.empty()) return;
    const QString address = OnlineHelpAddress(selected.front()->Node->GetClassFullName());
    if (address.isEmpty()) {
        ProgramLog().Warning(
            "Online Help: no http(s) address of the help site is set (setting \"OnlineHelp/Address\").");
        return;
    }
    QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
}

// --- node settings of the selection ---------------------------------------------------------

void TKMainMenuFrame::MakeRelative() {
    TKViewPatch* view = ActivePatchView();
    if (!view || !IsPatchFileName(view->GetFileName())) return;
    const std::string folder = ExtractFilePath(view->GetFileName());
    std::vector<std::int32_t> ids;
    for (TKViewNode* node : SelectedViewNodes(view)) ids.push_back(node->Node->NodeId);
    for (std::int32_t id : ids) {
        TKNode* node = view->Patch->NodeById(id);
        auto* fileNode = node ? QueryAs<IKFileNode>(node) : nullptr;
        if (!fileNode) continue;
        std::string file;
        fileNode->GetFileName(file);
        if (file.empty()) continue;
        const std::string relative = fs::path(ToNativePath(file)).lexically_relative(folder).string();
        if (relative.empty()) continue;
        TKPatchAction* action = view->Patch->NewPatchAction();
        action->AddNode(id)->SetNodeName(ToStoredPath(relative));
        GPatchFactory->PerformAction(action);
    }
}

void TKMainMenuFrame::DebugSelection() {
    TKViewPatch* view = ActivePatchView();
    if (!view) return;
    const std::vector<TKViewNode*> selected = SelectedViewNodes(view);
    if (selected.empty()) {
        auto* parent = dynamic_cast<TKPatch*>(view->Patch->GetParentPatch(0));
        if (!parent) return;
        TKPatchAction* action = parent->NewPatchAction();
        action->AddNode(view->Patch->NodeId)->SetDebug(!view->Patch->Debug);
        GPatchFactory->PerformAction(action);
        return;
    }
    const bool debug = !selected.front()->DebugMode;
    TKPatchAction* action = view->Patch->NewPatchAction();
    for (TKViewNode* node : selected) action->AddNode(node->Node->NodeId)->SetDebug(debug);
    GPatchFactory->PerformAction(action);
}

void TKMainMenuFrame::Boygroup() {
    TKViewPatch* view = ActivePatchView();
    if (!view || GGlobals->ActiveDockForm != view) return;
    const std::vector<TKViewNode*> selected = SelectedViewNodes(view);
    if (selected.empty()) return;
    if (!GNetworkSystem || !GNetworkSystem->IsServer()) {
        ProgramLog().Warning("you only can boygroup if zarn is started in /server mode.");
        return;
    }
    if (IsBoygroupedPatch(view->Patch)) {
        ProgramLog().Warning(
            "boygrouping/opposite of nodes in boygrouped patch is not defined. if you want to unboygroup "
            "some nodes you "
            "have to unboygroup the patch first and then boygroup the other nodes.");
        return;
    }
    const std::string managers = IsBoygroupedPatch(selected.front()->Node) ? "local" : "boygroup";
    TKPatchClass* c = view->Patch->PatchClass;
    std::vector<TKNode*> nodes;
    std::unordered_set<TKNode*> visited;
    for (TKViewNode* node : selected)
        if (!CollectDependentNodes(c, node->Node, nodes, visited)) {
            ProgramLog().Error(
                "couldn't change mangers. the nodes you selected are dependent from nodes outside this patch "
                "which "
                "can't be chnaged from in here. go out to the patch using this subpatch and boygroup the "
                "whole "
                "subpatch.");
            return;
        }
    std::vector<std::int32_t> ids;
    for (TKNode* node : nodes) ids.push_back(node->NodeId);
    ChangeManagers(c, ids, managers);
}

}  // namespace zarn
