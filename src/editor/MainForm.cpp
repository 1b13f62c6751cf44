#include "editor/MainForm.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <clocale>
#include <exception>
#include <filesystem>

#include "core/input/DeviceListener.h"
#include "core/input/GlobalInput.h"
#include "core/network/NetworkSystem.h"
#include "core/patch/Actions.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchCommands.h"
#include "core/patch/PatchFactory.h"
#include "core/runtime/Lists.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/startup/CommandLine.h"
#include "core/startup/Startup.h"
#include "core/startup/StartupLog.h"
#include "editor/Component.h"
#include "editor/FrameAnswering.h"
#include "editor/InfoTip.h"
#include "editor/Inspektor.h"
#include "editor/MainMenu.h"
#include "editor/NodeBrowser.h"
#include "editor/QtText.h"
#include "editor/dialogs/WindowListForm.h"
#include "editor/ViewPatch.h"
#include "editor/inplace/FloatingListBox.h"
#include "editor/inplace/IOComponent.h"
#include "editor/inplace/TempComponents.h"
#include "platform/ui/FlowCoords.h"
#include "platform/ui/LongLines.h"
#include "utils/MathUtils.h"
#include "utils/ScreenInfo.h"
#include "utils/StringUtils.h"

namespace zarn {

TKMainForm* GMainForm = nullptr;

namespace {

TKMonitorLocator GMonitorLocator;
TKMainForm* GUnitMainForm = nullptr;

// A patch file named on the command line, as the patch layer names files:
// absolute (a relative name would name a new patch beside the program).
std::string CommandLineFile(const std::string& File) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(File, error);
    return error ? File : path.string();
}

TKViewPatch* AsPatchView(TKDockForm* Form) { return dynamic_cast<TKViewPatch*>(Form); }

void ShowRootPatch() {
    if (!GPatchFactory) return;
    if (!GPatchFactory->RootPatch) GPatchFactory->OpenRootPatch("");
    TKPatch* root = GPatchFactory->RootPatch;
    if (!root) return;
    root->RequestComponentMode(cmInAWindow);
    if (auto* form = dynamic_cast<TKDockForm*>(root->Component)) form->ShowForm();
}

}  // namespace

bool IsSwallowedCloseKey(int Key, Qt::KeyboardModifiers Modifiers) {
    const Qt::KeyboardModifiers held =
        Modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return Key == Qt::Key_F4 && held == Qt::AltModifier;
}

TKMainForm::TKMainForm() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint) {
    StartupLogAdd("creating MainForm");
    setWindowTitle("zarn");
    setGeometry(0, 0, 0, 0);
    // Numbers are read and written with "." whatever the user's locale.
    MaskFPUExceptions();
    std::setlocale(LC_NUMERIC, "C");
    GMainForm = this;
    if (GGlobals && GGlobals->GlobalMouse) GGlobals->GlobalMouse->StartHook();
    if (GGlobals && GGlobals->DeviceListener) GGlobals->DeviceListener->StartListening();
    // The node browser is made when it is first asked for: building its two
    // lists of every node class here (and again after the rescan below) was
    // most of the time before the first window showed.
    GFloatingListBox()->SetMaxRows(10);
    CreateTempComponents();
    SetDockFormHost(this);
    SetEditorHooks(this);
    if (GGlobals) {
        // Patch windows made so far (none in a normal start) are patch windows now.
        for (std::int32_t i = 0; i < GGlobals->DockForms.Count(); ++i)
            if (IsPatchWindow(GGlobals->DockForms.Get(i)) && GGlobals->PatchWindows.IndexOf(GGlobals->DockForms.Get(i)) < 0)
                GGlobals->PatchWindows.Add(GGlobals->DockForms.Get(i));
        GGlobals->RescanExternals();
    }
    GInfoTip = new TKInfoTip();
    GInfoDot = new TKInfoDot();
    // A failing menu frame (its reference files) leaves the editor without
    // menus, not without its main window.
    try {
        MainMenuFrame = new TKMainMenuFrame(this);
    } catch (const std::exception& e) {
        MainMenuFrame = nullptr;
        if (GLog) GLog->Warning(std::string("the main menu could not be made: ") + e.what());
    }
    qApp->installEventFilter(this);
    KeepEveryTextFieldLinear();
}

TKMainForm::~TKMainForm() {
    qApp->removeEventFilter(this);
    if (GGlobals && GGlobals->GlobalMouse) GGlobals->GlobalMouse->StopHook();
    delete MainMenuFrame;
    MainMenuFrame = nullptr;
    FreeRightClickNodeList();
    FreeFloatingListBox();
    delete GInfoDot;
    GInfoDot = nullptr;
    delete GInfoTip;
    GInfoTip = nullptr;
    if (GetEditorHooks() == this) SetEditorHooks(nullptr);
    if (GetDockFormHost() == this) SetDockFormHost(nullptr);
    FreeTempComponents();
    if (GMainForm == this) GMainForm = nullptr;
}

void TKMainForm::ProcessCommandLine() {
    TKCommandLine* commandLine = GCommandLine;
    TKStringList clientArguments;
    std::string clientPatch;
    if (commandLine && GNetworkSystem) {
        if (commandLine->HasSwitch("/server")) {
            GNetworkSystem->SetMode(4);
            QApplication::setApplicationDisplayName(" SERVER!");
        } else if (commandLine->HasSwitch("/client", &clientArguments) && clientArguments.Count() >= 1) {
            GNetworkSystem->SetServerHost(clientArguments.Get(0));
            if (clientArguments.Count() >= 2) clientPatch = clientArguments.Get(1);
            GNetworkSystem->SetMode(3);
            QApplication::setApplicationDisplayName(
                QString::fromStdString(" CLIENT! " + GNetworkSystem->GetServerHost()));
        }
    }
    if (GGlobals) GGlobals->OnStartup.Call(this);
    if (!commandLine) return;
    if (commandLine->HasSwitch("/debug") && GPatchFactory && GPatchFactory->SuperRoot)
        GPatchFactory->SuperRoot->SetDebug(true);

    bool rootOpened = false;
    TKStringList rootArguments;
    if (commandLine->HasSwitch("/r", &rootArguments) && rootArguments.Count() >= 1 && GPatchFactory) {
        const std::string root = CommandLineFile(rootArguments.Get(0));
        rootOpened = (MainMenuFrame ? MainMenuFrame->OpenRootPatch(root) : GPatchFactory->OpenRootPatch(root)) &&
                     GPatchFactory->RootPatch;
    }
    OpenCommandLineFilesReporting();
    if (GGlobals) {
        if (rootOpened)
            GGlobals->ShowRootWhenEmpty();
        else
            GGlobals->ShowDefaultWindows();
    }
    // The client's patch, in which the server's graph is built, once the root patch is open.
    if (GNetworkSystem && GNetworkSystem->IsClient()) GNetworkSystem->CreateClientPatch(clientPatch + "\\");
}

// --- IKDockFormHost ------------------------------------------------------------------------------

void TKMainForm::AttachMainMenu(TKDockForm* Form) {
    if (MainMenuFrame) MainMenuFrame->AttachTo(Form);
}

void TKMainForm::FormActivated(TKDockForm* Form) {
    if (TKRightClickNodeList* browser = PeekRightClickNodeList()) browser->ClosePopup();
    if (MainMenuFrame) {
        MainMenuFrame->ClosePopup();
        MainMenuFrame->AttachTo(Form);
    }
}

void TKMainForm::FormDestroying(TKDockForm* Form) {
    if (MainMenuFrame && MainMenuFrame->AttachedForm() == Form) MainMenuFrame->AttachTo(nullptr);
    if (GInfoTip && GInfoTip->Canvas && Form->isAncestorOf(GInfoTip->Canvas)) HideInfoWindows();
}

void TKMainForm::OpenFile(const std::string& File, TKDockForm* Target, QPoint Point) {
    if (MainMenuFrame)
        MainMenuFrame->OpenDroppedFile(File, Target, Point);
    else
        OpenFileInRootPatch(File);
}

bool TKMainForm::CloseRequested(TKDockForm* Form) {
    if (!MainMenuFrame) return false;
    // The close may free the window: not inside its own close event.
    PostOutsideFrame(this, [this, form = QPointer<TKDockForm>(Form)] {
        if (form && MainMenuFrame) MainMenuFrame->CloseWindow(form);
    });
    return true;
}

void TKMainForm::PopupMainMenu(QPoint ScreenPoint) {
    if (MainMenuFrame) MainMenuFrame->PopupAt(ScreenPoint);
}

// --- IKEditorHooks ----------------------------------------------------------------------------------

bool TKMainForm::IsPatchWindow(TKDockForm* Form) { return AsPatchView(Form) != nullptr; }

bool TKMainForm::IsRendererWindow(TKDockForm* Form) {
    auto* component = dynamic_cast<TKComponent*>(Form);
    return component && component->IsRendererWindow();
}

bool TKMainForm::ShowsPatchClass(TKDockForm* Form, TKPatchClass* PatchClass) {
    const TKViewPatch* view = AsPatchView(Form);
    return view && view->Patch && view->Patch->PatchClass == PatchClass;
}

void TKMainForm::AttachTempComponents(TKDockForm* PatchWindow) {
    TKViewPatch* view = AsPatchView(PatchWindow);
    // Only onto a canvas that places in-place editors (flow units to pixels);
    // on any other they would lie over the whole view.
    QWidget* flow = view ? view->AddFlow->viewport() : nullptr;
    if (flow && !FindInPlaceCanvas(flow)) flow = nullptr;
    ::zarn::AttachTempComponents(flow, flow ? view->Patch : nullptr);
}

void TKMainForm::HideInfo() { HideInfoWindows(); }

void TKMainForm::BringApplicationToFront() {
    TKDockForm* form = GGlobals ? GGlobals->ActiveDockForm : nullptr;
    // Qt's offscreen platform has no window order.
    if (!form || QGuiApplication::platformName() == "offscreen") return;
    // A window of the program's has the keyboard: the one the window manager
    // gave it to is the one the user chose (a click on it, a pager, a switch
    // from another program) and it is in front. The program becomes active
    // as that window gets the keyboard, before it is made the active form:
    // bringing the form active before took the chosen window from the user,
    // and what was typed into it went to the other one.
    if (QGuiApplication::focusWindow()) return;
    QWidget* window = form->window();
    window->raise();
    window->activateWindow();
}

void TKMainForm::RestoreDefaultCursor() {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

void TKMainForm::RunMainMenuAction(std::string_view Name) {
    if (MainMenuFrame && MainMenuFrame->RunAction(Name)) return;
    // Without a main menu: the actions start-up needs.
    if (Name == "Patch" || Name == "ShowRoot1") ShowRootPatch();
}

void TKMainForm::QuitExecute() {
    // As the Quit command: what an open field holds is taken first.
    if (MainMenuFrame && MainMenuFrame->RunAction("Quit")) return;
    RequestProgramQuit(this);
}

void TKMainForm::ShowForm(TKDockForm* Form) {
    if (Form) Form->ShowForm();
}

void TKMainForm::RefreshNodeBrowser() {
    if (TKRightClickNodeList* browser = PeekRightClickNodeList()) browser->Rebuild();
}

// --- keys --------------------------------------------------------------------------------------------

bool TKMainForm::eventFilter(QObject* Watched, QEvent* Event) {
    // The Space key is held: Space with a right click pops the main menu up.
    if (Event->type() == QEvent::KeyPress || Event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(Event);
        if (key->key() == Qt::Key_Space && !key->isAutoRepeat()) SpaceDown = Event->type() == QEvent::KeyPress;
    } else if (Event->type() == QEvent::ApplicationDeactivate) {
        SpaceDown = false;
    }
    return QWidget::eventFilter(Watched, Event);
}

void TKMainForm::keyPressEvent(QKeyEvent* Event) {
    if (IsSwallowedCloseKey(Event->key(), Event->modifiers())) {
        Event->accept();
        return;
    }
    QWidget::keyPressEvent(Event);
}

// --- the units ------------------------------------------------------------------------------------------

namespace {

bool GEditorUnitStarted = false;

// Headless runs (no display) have no widgets: the editor stays out.
bool HasWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

void InitEditorUnit() {
    if (!HasWidgets()) return;
    GEditorUnitStarted = true;
    // Every text field of the program lays out a long line in time that
    // grows with the line, not with its square.
    KeepEveryTextFieldLinear();
    InitTwipsPerPixel(nullptr);
    SetMonitorLocator(&GMonitorLocator);
    InitComponentModes();
    RegisterEditorComponents();
    RegisterInspektor();
    TKWindowListForm::CaptionOf = [](TKDockForm* Form) { return AnsiToQString(Form->GetCaption()); };
}

void FinalizeEditorUnit() {
    if (!GEditorUnitStarted) return;
    GEditorUnitStarted = false;
    TKWindowListForm::CaptionOf = nullptr;
    UnregisterInspektor();
    UnregisterEditorComponents();
    FinalizeComponentModes();
    SetMonitorLocator(nullptr);
}

void InitMainFormUnit() {
    if (!HasWidgets()) return;
    GUnitMainForm = new TKMainForm();
}

void StartMainForm() {
    if (!GUnitMainForm) return;
    GUnitMainForm->ProcessCommandLine();
    if (GUnitMainForm->MainMenuFrame) GUnitMainForm->MainMenuFrame->BuildMenus();
    if (GMainloop) {
        GMainloop->SetEnabled(true);
        GMainloop->SetRunInBackground(true);
    }
    StartupLogAdd("zarn is up and running");
}

void ShowEditorAfterHandOver() {
    if (GMainForm && GMainForm->MainMenuFrame) GMainForm->MainMenuFrame->ShowRootWhenNoWindow();
}

void FinalizeMainFormUnit() {
    // The patch windows go before the main window (they use its pop-ups).
    delete GUnitMainForm;
    GUnitMainForm = nullptr;
}

}  // namespace zarn
