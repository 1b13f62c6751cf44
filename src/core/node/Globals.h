// Application-wide state shared by the editor and the nodes.
//
// GApplication (TKApplication): the application's life events. The toolkit
// layer (src/app, the editor) reports activation, deactivation, restore,
// minimize and unhandled exceptions through AppActivate ... AppException; the
// main menu fires OnQuit before it asks the main loop to quit; the main window
// (or whatever watches the system's sleep signal) fires OnResume.
//
// GGlobals (TKGlobals): the open editor windows and the active one, the frame
// periods for foreground and background, the program version, the pending
// Finally counter and the quitting flag. It is the main loop's quit globals:
// a quit goes ahead only while no Finally node waits, and a quit that a patch
// refused leaves Quitting cleared again.
//
// The core has no windows: what the globals need of the editor goes through
// IKEditorHooks, of the patch layer through IKRootPatchService. Headless,
// neither is registered and those steps do nothing.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/runtime/Events.h"
#include "core/runtime/Lists.h"
#include "core/runtime/MainLoop.h"

namespace zarn {

// The editor's windows, opaque to the core.
class TKBigNode;
class TKDockForm;
class TKPatchClass;
class IKNodeComponent;
// Input objects of the input units, opaque here.
class TKRenderWindowKeyBoard;
class TKRenderWindowMouse;
class TKGlobalMouse;
class TKGlobalKeyboard;
class TKDeviceListener;
class TKHidDeviceController;

// What OnException fires with as its sender (the value is the message).
struct TKExceptionReport {
    void* Sender = nullptr;       // the object the toolkit names, or null
    std::string SenderClassName;  // its class name
    std::string Message;
};

class TKApplication {
public:
    TKApplication() = default;
    TKApplication(const TKApplication&) = delete;
    TKApplication& operator=(const TKApplication&) = delete;

    // Each fires its event with the sender and an empty value.
    void AppActivate(void* Sender);
    void AppDeactivate(void* Sender);
    void AppRestore(void* Sender);
    void AppMinimize(void* Sender);
    // Fires OnException (sender: a TKExceptionReport*, value: the message).
    // Unhandled exceptions of the message loop end here, never in a message box.
    void AppException(void* Sender, const std::string& SenderClassName, const std::exception& E);

    TKEvent OnActivate;
    TKEvent OnDeactivate;
    TKEvent OnRestore;
    TKEvent OnMinimize;
    // Fired by the Quit command just before it asks the main loop to quit.
    TKEvent OnQuit;
    TKEvent OnException;
    // The computer resumed from standby or suspension (value: the system's
    // notification parameter, an integer).
    TKEvent OnResume;
};

// A program version: "33beta13" is Major 33, Beta, Minor 13.
struct TKVersion {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Build = 0;
    std::uint8_t Debug = 0;
    std::uint8_t Beta = 0;
    std::uint8_t Alpha = 0;
    std::uint8_t Special = 0;
};

// The running program's version text.
extern const char* const GVersionString;

// What the globals ask of the editor. Every call has a do-nothing meaning
// when no editor is registered.
class IKEditorHooks {
public:
    virtual ~IKEditorHooks() = default;
    virtual bool IsPatchWindow(TKDockForm* Form) = 0;
    virtual bool IsRendererWindow(TKDockForm* Form) = 0;
    // Form is a patch window showing a patch of PatchClass.
    virtual bool ShowsPatchClass(TKDockForm* Form, TKPatchClass* PatchClass) = 0;
    // Attaches the shared in-place editors to a patch window's canvas and
    // patch, or detaches them (null).
    virtual void AttachTempComponents(TKDockForm* PatchWindow) = 0;
    // Hides the info tip and the info dot.
    virtual void HideInfo() = 0;
    virtual void BringApplicationToFront() = 0;
    virtual void RestoreDefaultCursor() = 0;
    // Runs a main menu action by name ("Patch", "ShowRoot1").
    virtual void RunMainMenuAction(std::string_view Name) = 0;
    // The main menu's Quit: closes the menu windows, fires GApplication's
    // OnQuit, then asks the main loop to quit.
    virtual void QuitExecute() = 0;
    // Brings a window to the user.
    virtual void ShowForm(TKDockForm* Form) = 0;
    // Refreshes the node browser after a rescan.
    virtual void RefreshNodeBrowser() = 0;
};
void SetEditorHooks(IKEditorHooks* Hooks);
IKEditorHooks* GetEditorHooks();

// What the globals ask of the patch layer.
class IKRootPatchService {
public:
    virtual ~IKRootPatchService() = default;
    virtual bool HasRootPatch() = 0;
    // Opens the default root patch (no file name).
    virtual void OpenRootPatch() = 0;
};
void SetRootPatchService(IKRootPatchService* Service);

// Priorities of the rendering core's resource-loading thread, as the
// main-loop settings node asks for them.
enum TKThreadPriority : std::int8_t {
    tpLowest = -2,
    tpLower = -1,
    tpNormal = 0,
    tpHigher = 1,
    tpHighest = 2,
};
// The resource-loading thread as the nodes reach it; the rendering core
// registers it (not owned). None registered: there is no such thread and
// nothing happens.
class IKAsyncThreadControl {
public:
    virtual ~IKAsyncThreadControl() = default;
    virtual void SetThreadPriority(TKThreadPriority Priority) = 0;
};
void SetAsyncThreadControl(IKAsyncThreadControl* Control);
IKAsyncThreadControl* GetAsyncThreadControl();

// The main menu's Quit: the editor's when one is registered; headless,
// RequestProgramQuit. Used by the DoQuit node and by an orderly quit on a
// signal.
void ExecuteQuit(void* Sender);
// What every quit request does, whoever makes it: GApplication's OnQuit
// fires (Finally nodes can hold the quit), then the main loop's countdown
// starts; the close two frames later asks about each modified patch, every
// time, and a refusal (Cancel) keeps the program running. The editor's Quit
// command adds its own steps around it.
void RequestProgramQuit(void* Sender);

class TKGlobals {
public:
    // Creates the lists and events; periods 1/120 s and 1/30 s; subscribes to
    // GApplication's OnActivate, OnDeactivate and OnException; installs itself
    // as GCommandLine's change method; Version from GVersionString; registers
    // as the main loop's quit globals and gives the patch documents their
    // version ids.
    TKGlobals();
    ~TKGlobals();
    TKGlobals(const TKGlobals&) = delete;
    TKGlobals& operator=(const TKGlobals&) = delete;

    // AppActive := 1, the main loop's period := ForegroundFramePeriod, the
    // application comes to the front.
    void AppActivated(void* Sender, const TKVariant& Value);
    // AppActive := 0, the main loop's period := BackgroundFramePeriod, tips
    // hidden, default cursor.
    void AppDeactivated(void* Sender, const TKVariant& Value);
    // Logs the error "Error caught in the act: %s : %s".
    void ExceptionCaught(void* Sender, const TKVariant& Value);
    // Fires OnCommandLineChanged (sender: this TKGlobals*).
    void CommandLineChanged(void* Sender, const TKVariant& Value);

    // Dock forms: every open editor window, in creation order.
    void AddDockForm(TKDockForm* Form);
    // When Form was active, the first remaining window becomes active.
    void RemoveDockForm(TKDockForm* Form);
    void SetActiveDockForm(TKDockForm* Form);
    // Start-up without "/r": opens the default root patch when there is none
    // and runs the "Patch" action, when no window is open.
    void ShowDefaultWindows();
    // After closing windows: shows the root patch when no window is open, the
    // program is not quitting and the root patch is not being loaded.
    void ShowRootWhenEmpty();
    // Brings the first patch window of PatchClass to the user, unless the
    // active window shows that class already.
    void ShowPatchClassWindow(TKPatchClass* PatchClass);
    std::int32_t GetWindowOffset() const { return 0; }
    void GetVersion(std::string& Text) const;
    void GetVersionDTD(std::string& Text) const;
    void GetLocalVersionDTD(std::string& Text) const;
    // "scanning for Externals" (start-up log), the node factory's Rescan, its
    // OnRescan, the node browser refreshed.
    void RescanExternals();

    TKEvent OnStartup;
    TFastListOf<TKDockForm> PatchWindows;
    TKDockForm* ActiveRenderer = nullptr;
    TKDockForm* ActiveDockForm = nullptr;
    TKRenderWindowKeyBoard* RenderWindowKeyboard = nullptr;
    TKRenderWindowMouse* RenderWindowMouse = nullptr;
    TKGlobalMouse* GlobalMouse = nullptr;
    TKGlobalKeyboard* GlobalKeyboard = nullptr;
    TKDockForm* ActivePatchWindow = nullptr;
    // Finally nodes that have not fired: each adds one when created and takes
    // it back when it fires or is deleted. A quit goes ahead only at 0.
    std::int32_t PendingFinallyCount = 0;
    // The main loop is closing all patches.
    std::uint8_t Quitting = 0;
    TKEvent OnCommandLineChanged;
    TFastListOf<TKDockForm> DockForms;
    double BackgroundFramePeriod = 1.0 / 30.0;
    double ForegroundFramePeriod = 1.0 / 120.0;
    std::uint8_t LoadingRoot = 0;
    std::uint8_t AppActive = 0;
    TKVersion Version;
    TKDeviceListener* DeviceListener = nullptr;
    TKHidDeviceController* HidDeviceController = nullptr;

private:
    // The main loop's view of the globals.
    class TKQuitGlobals final : public IKQuitGlobals {
    public:
        explicit TKQuitGlobals(TKGlobals& AGlobals) : FGlobals(AGlobals) {}
        int PendingFinallyCount() override { return FGlobals.PendingFinallyCount; }
        void SetQuitting() override { FGlobals.Quitting = 1; }
        void ClearQuitting() override { FGlobals.Quitting = 0; }

    private:
        TKGlobals& FGlobals;
    };
    TKQuitGlobals FQuitGlobals{*this};
};

// Created on first use: EnsureApplication ("creating GApplication"),
// EnsureGlobals (ensures GApplication first; "creating GGlobals"). Destroy
// frees GGlobals, then GApplication (unit finalization, tests).
extern TKApplication* GApplication;
extern TKGlobals* GGlobals;
void EnsureApplication();
void EnsureGlobals();
void DestroyGlobals();

// Version texts. The document type id of a version: the versions folder of
// the product site, "zarn", the version text, ".dtd".
void VersionToDTD(const std::string& Version, std::string& Id);
// The executable's folder, "bin/", the version text, ".dtd".
void VersionToLocalDTD(const std::string& Version, std::string& Path);
// The version text out of a document type id (current or older site).
void DTDToVersion(const std::string& Id, std::string& Version);
// Debug, Alpha, Special cleared; Major from the first two characters; the
// first of "beta", "debug", "alpha", "special" in Text sets its flag and the
// rest after it gives "Minor.Build" (without a marker: the text after the
// first "."). A part that is no number logs the error "couldn't parse
// version." and stops; the fields set until then stay.
void ParseVersion(const std::string& Text, TKVersion& Version);

}  // namespace zarn
