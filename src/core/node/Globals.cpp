#include "core/node/Globals.h"

#include <charconv>

#include "core/startup/CommandLine.h"
#include "core/runtime/Log.h"
#include "core/node/NodeFactory.h"
#include "core/patch/PatchDocument.h"
#include "core/startup/StartupLog.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {

// The version the program writes into the patch files it saves.
const char* const GVersionString = "33beta13";

// ---------------------------------------------------------------------------
// TKApplication

void TKApplication::AppActivate(void* Sender) { OnActivate.Call(Sender); }
void TKApplication::AppDeactivate(void* Sender) { OnDeactivate.Call(Sender); }
void TKApplication::AppRestore(void* Sender) { OnRestore.Call(Sender); }
void TKApplication::AppMinimize(void* Sender) { OnMinimize.Call(Sender); }

void TKApplication::AppException(void* Sender, const std::string& SenderClassName, const std::exception& E) {
    TKExceptionReport report{Sender, SenderClassName, E.what()};
    OnException.Call(&report, TKVariant(report.Message));
}

// ---------------------------------------------------------------------------
// Seams

namespace {
IKEditorHooks* GEditorHooks = nullptr;
IKRootPatchService* GRootPatchService = nullptr;
IKAsyncThreadControl* GAsyncThreadControl = nullptr;
}  // namespace

void SetAsyncThreadControl(IKAsyncThreadControl* Control) { GAsyncThreadControl = Control; }
IKAsyncThreadControl* GetAsyncThreadControl() { return GAsyncThreadControl; }

void SetEditorHooks(IKEditorHooks* Hooks) { GEditorHooks = Hooks; }
IKEditorHooks* GetEditorHooks() { return GEditorHooks; }
void SetRootPatchService(IKRootPatchService* Service) { GRootPatchService = Service; }

void ExecuteQuit(void* Sender) {
    if (GEditorHooks) {
        GEditorHooks->QuitExecute();
        return;
    }
    RequestProgramQuit(Sender);
}

void RequestProgramQuit(void* Sender) {
    if (GApplication) GApplication->OnQuit.Call(Sender);
    if (GMainloop) GMainloop->RequestQuit();
}

// ---------------------------------------------------------------------------
// TKGlobals

TKGlobals::TKGlobals() {
    EnsureApplication();
    EnsureMainLoop();
    GApplication->OnActivate.Subscribe(ZK_METHOD(this, TKGlobals, AppActivated));
    GApplication->OnDeactivate.Subscribe(ZK_METHOD(this, TKGlobals, AppDeactivated));
    GApplication->OnException.Subscribe(ZK_METHOD(this, TKGlobals, ExceptionCaught));
    EnsureCommandLine()->OnChange = ZK_METHOD(this, TKGlobals, CommandLineChanged);
    ParseVersion(GVersionString, Version);
    GMainloop->SetQuitGlobals(&FQuitGlobals);

    TKPatchFileIds ids;
    GetVersionDTD(ids.VersionDTD);
    GetLocalVersionDTD(ids.LocalVersionDTD);
    ids.NoVersionDTD = GetPatchFileIds().NoVersionDTD;
    SetPatchFileIds(ids);
}

TKGlobals::~TKGlobals() {
    if (GMainloop) GMainloop->SetQuitGlobals(nullptr);
    if (GCommandLine && GCommandLine->OnChange == ZK_METHOD(this, TKGlobals, CommandLineChanged))
        GCommandLine->OnChange = KMethod();
    if (GApplication) {
        GApplication->OnActivate.Unsubscribe(ZK_METHOD(this, TKGlobals, AppActivated));
        GApplication->OnDeactivate.Unsubscribe(ZK_METHOD(this, TKGlobals, AppDeactivated));
        GApplication->OnException.Unsubscribe(ZK_METHOD(this, TKGlobals, ExceptionCaught));
    }
}

void TKGlobals::AppActivated(void*, const TKVariant&) {
    AppActive = 1;
    if (GMainloop) GMainloop->SetPeriod(ForegroundFramePeriod);
    if (GEditorHooks) GEditorHooks->BringApplicationToFront();
}

void TKGlobals::AppDeactivated(void*, const TKVariant&) {
    AppActive = 0;
    if (GMainloop) GMainloop->SetPeriod(BackgroundFramePeriod);
    if (GEditorHooks) {
        GEditorHooks->HideInfo();
        GEditorHooks->RestoreDefaultCursor();
    }
}

void TKGlobals::ExceptionCaught(void* Sender, const TKVariant& Value) {
    const auto* report = static_cast<const TKExceptionReport*>(Sender);
    EnsureLog();
    GLog->ErrorFmt("Error caught in the act: %s : %s", report ? report->SenderClassName : std::string(),
                   Value.AsString());
}

void TKGlobals::CommandLineChanged(void*, const TKVariant&) { OnCommandLineChanged.Call(this); }

void TKGlobals::AddDockForm(TKDockForm* Form) {
    DockForms.Add(Form);
    if (GEditorHooks && GEditorHooks->IsPatchWindow(Form)) PatchWindows.Add(Form);
}

void TKGlobals::RemoveDockForm(TKDockForm* Form) {
    DockForms.Remove(Form);
    PatchWindows.Remove(Form);
    // The window is going: nothing may point at it afterwards.
    if (Form == ActivePatchWindow) ActivePatchWindow = nullptr;
    if (Form == ActiveRenderer) ActiveRenderer = nullptr;
    if (Form == ActiveDockForm) SetActiveDockForm(nullptr);
}

void TKGlobals::SetActiveDockForm(TKDockForm* Form) {
    if (Form == ActiveDockForm) return;
    if (!Form && DockForms.Count() > 0) Form = DockForms.First();
    if (!Form) {
        if (GEditorHooks) GEditorHooks->AttachTempComponents(nullptr);
        ActivePatchWindow = nullptr;
        ActiveRenderer = nullptr;
        ActiveDockForm = nullptr;
        return;
    }
    if (GEditorHooks && GEditorHooks->IsPatchWindow(Form)) {
        ActivePatchWindow = Form;
        GEditorHooks->AttachTempComponents(Form);
    } else {
        if (GEditorHooks) {
            GEditorHooks->HideInfo();
            GEditorHooks->AttachTempComponents(nullptr);
            if (GEditorHooks->IsRendererWindow(Form)) ActiveRenderer = Form;
        }
    }
    ActiveDockForm = Form;
}

void TKGlobals::ShowDefaultWindows() {
    if (DockForms.Count() != 0) return;
    if (GRootPatchService && !GRootPatchService->HasRootPatch()) GRootPatchService->OpenRootPatch();
    if (GEditorHooks) GEditorHooks->RunMainMenuAction("Patch");
}

void TKGlobals::ShowRootWhenEmpty() {
    if (DockForms.Count() == 0 && Quitting == 0 && LoadingRoot == 0 && GEditorHooks)
        GEditorHooks->RunMainMenuAction("ShowRoot1");
}

void TKGlobals::ShowPatchClassWindow(TKPatchClass* PatchClass) {
    if (!GEditorHooks) return;
    if (ActiveDockForm && GEditorHooks->ShowsPatchClass(ActiveDockForm, PatchClass)) return;
    for (std::int32_t i = 0; i < DockForms.Count(); ++i) {
        if (GEditorHooks->ShowsPatchClass(DockForms.Get(i), PatchClass)) {
            GEditorHooks->ShowForm(DockForms.Get(i));
            return;
        }
    }
}

void TKGlobals::GetVersion(std::string& Text) const { Text = GVersionString; }

void TKGlobals::GetVersionDTD(std::string& Text) const {
    std::string version;
    GetVersion(version);
    VersionToDTD(version, Text);
}

void TKGlobals::GetLocalVersionDTD(std::string& Text) const {
    std::string version;
    GetVersion(version);
    VersionToLocalDTD(version, Text);
}

void TKGlobals::RescanExternals() {
    StartupLogAdd("scanning for Externals");
    EnsureNodeFactory();
    GNodeFactory->Rescan();
    GNodeFactory->OnRescan.Call(nullptr);
    if (GEditorHooks) GEditorHooks->RefreshNodeBrowser();
}

// ---------------------------------------------------------------------------

TKApplication* GApplication = nullptr;
TKGlobals* GGlobals = nullptr;

void EnsureApplication() {
    if (GApplication) return;
    StartupLogAdd("creating GApplication");
    GApplication = new TKApplication();
}

void EnsureGlobals() {
    if (GGlobals) return;
    EnsureApplication();
    StartupLogAdd("creating GGlobals");
    GGlobals = new TKGlobals();
}

void DestroyGlobals() {
    delete GGlobals;
    GGlobals = nullptr;
    delete GApplication;
    GApplication = nullptr;
}

// ---------------------------------------------------------------------------
// Version texts

namespace {

// The host part of the product site's versions folder.
std::string ProductSiteDomain() {
    std::string rest = CopyAfter(KPatchDTDPrefix, "://");
    return CopyBefore(rest, "/");
}

bool ReadInteger(std::string_view Text, std::int32_t& Value) {
    std::int32_t result = 0;
    const char* end = Text.data() + Text.size();
    auto [ptr, error] = std::from_chars(Text.data(), end, result);
    if (Text.empty() || error != std::errc() || ptr != end) return false;
    Value = result;
    return true;
}

}  // namespace

void VersionToDTD(const std::string& Version, std::string& Id) {
    Id = std::string(KPatchDTDPrefix) + Version + ".dtd";
}

void VersionToLocalDTD(const std::string& Version, std::string& Path) {
    Path = AddTrailingBackslash(ExtractFilePath(ExecutablePath())) + "bin/" + Version + ".dtd";
}

void DTDToVersion(const std::string& Id, std::string& Version) {
    const std::string rest = Id.find(ProductSiteDomain()) != std::string::npos
                                 ? CopyAfter(Id, KPatchDTDPrefix)
                                 : CopyAfter(Id, KOlderPatchDTDPrefix);
    Version = CopyBefore(rest, ".dtd");
}

void ParseVersion(const std::string& Text, TKVersion& Version) {
    Version.Debug = 0;
    Version.Alpha = 0;
    Version.Special = 0;
    auto fail = [] {
        EnsureLog();
        GLog->Error("couldn't parse version.");
    };
    if (!ReadInteger(std::string_view(Text).substr(0, 2), Version.Major)) return fail();

    struct TKMarker {
        std::string_view Word;
        std::uint8_t TKVersion::*Flag;
    };
    static constexpr TKMarker markers[] = {{"beta", &TKVersion::Beta},
                                           {"debug", &TKVersion::Debug},
                                           {"alpha", &TKVersion::Alpha},
                                           {"special", &TKVersion::Special}};
    std::string rest;
    bool marked = false;
    Version.Beta = Text.find("beta") != std::string::npos ? 1 : 0;
    for (const TKMarker& marker : markers) {
        const std::size_t at = Text.find(marker.Word);
        if (at == std::string::npos) continue;
        Version.*marker.Flag = 1;
        rest = Text.substr(at + marker.Word.size());
        marked = true;
        break;
    }
    if (!marked) {
        const std::size_t dot = Text.find('.');
        if (dot != std::string::npos) rest = Text.substr(dot + 1);
    }

    if (rest.empty()) {
        Version.Minor = 0;
        Version.Build = 0;
        return;
    }
    const std::size_t dot = rest.find('.');
    if (!ReadInteger(std::string_view(rest).substr(0, dot), Version.Minor)) return fail();
    if (dot == std::string::npos) {
        Version.Build = 0;
        return;
    }
    if (!ReadInteger(std::string_view(rest).substr(dot + 1), Version.Build)) return fail();
}

}  // namespace zarn
