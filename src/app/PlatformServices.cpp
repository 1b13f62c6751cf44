#include "app/PlatformServices.h"

#include "app/Application.h"

#include <QApplication>
#include <QMessageBox>
#include <QStandardPaths>
#include <cstdio>

#include "core/input/DeviceListener.h"
#include "core/input/GlobalInput.h"
#include "core/input/HidDeviceController.h"
#include "core/runtime/Log.h"
#include "platform/gfx/ex9/D3D9.h"
#include "editor/FrameAnswering.h"
#include "editor/MainForm.h"
#include "editor/QtText.h"
#include "nodes/devices/PortNode.h"
#include "platform/os/HidApiController.h"
#include "utils/WinUtils.h"

namespace zarn {

namespace {

bool HasWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// Texts in memory are Windows-1252 (with references for what the code page
// lacks): read as UTF-8, a file name's "ö" showed as U+FFFD.
// Cut as the log cuts its lines: a file of a 20,000-byte name that was not
// opened made a line of 20,067 characters on standard error.
QString BoxText(const std::string& Text) { return AnsiToQString(CutLogLine(Text)).replace("\r\n", "\n"); }

void ToStandardError(const char* Kind, const std::string& Text) {
    std::fprintf(stderr, "zarn: %s: %s\n", Kind, BoxText(Text).toLocal8Bit().constData());
}

}  // namespace

TKPlatformServices::TKPlatformServices() {
    SetStartupPlatform(this);
    RegisterWindowSource(&FWindows);
    SetGlobalInputSource(&FGlobalInput);
#ifdef ZARN_HAS_WINDOWS_NODES
    SetProgramPresence(&FPresence);
#endif
    SetDeviceEventSource(&FDevices);
    SetHidControllerFactory(&CreateHidApiController);
    SetPortIo(&FPortIo);
    media::SetPropertyPageService(&FPropertyDialogs);
    media::SetVideoWindowService(&FVideoWindows);
}

TKPlatformServices::~TKPlatformServices() {
    media::SetVideoWindowService(nullptr);
    media::SetPropertyPageService(nullptr);
    SetPortIo(nullptr);
    SetHidControllerFactory(nullptr);
    SetDeviceEventSource(nullptr);
#ifdef ZARN_HAS_WINDOWS_NODES
    SetProgramPresence(nullptr);
#endif
    SetGlobalInputSource(nullptr);
    RegisterWindowSource(nullptr);
    SetStartupPlatform(nullptr);
}

bool TKPlatformServices::ClaimInstance() { return FChannel.Claim(); }

TKHandOverResult TKPlatformServices::HandOver(const TKHandOver& HandOver) { return FChannel.HandOver(HandOver); }

void TKPlatformServices::AcceptHandOvers() {
    FChannel.SetReceiver([](const TKHandOver& HandOver) {
        // Opening the files edits patches: never inside a running frame.
        PostOutsideFrame(QCoreApplication::instance(), [HandOver] {
            HandleHandedOverCommandLine(HandOver);
            ShowEditorAfterHandOver();
        });
    });
}

bool TKPlatformServices::HasOpenGL33() {
    ex9::IDirect3D9* direct3D = ex9::Direct3DCreate9(ex9::D3D_SDK_VERSION);
    if (!direct3D) return false;
    direct3D->Release();
    return true;
}

void TKPlatformServices::ShowError(const std::string& Text) {
    if (!HasWidgets()) {
        if (DisplayAvailable()) FDeferredErrors.push_back(Text);
        return ToStandardError("error", Text);
    }
    QMessageBox::critical(nullptr, "zarn", BoxText(Text));
}

void TKPlatformServices::ShowWarning(const std::string& Text) {
    if (!HasWidgets()) return ToStandardError("warning", Text);
    QMessageBox::warning(nullptr, "zarn", BoxText(Text));
}

void TKPlatformServices::ShowInformation(const std::string& Text) {
    if (!HasWidgets()) return ToStandardError("information", Text);
    QMessageBox::information(nullptr, "zarn", BoxText(Text), QMessageBox::Yes);
}

void TKPlatformServices::CreateSplash() {
    if (!HasWidgets()) return;
    FSplash = std::make_unique<TKSplashScreen>();
    if (FSplash->ImageLoaded) {
        FSplash->show();
        FSplash->repaint();
    }
}

void TKPlatformServices::NotifyFileAssociationsChanged(const std::string& DataFolder) {
    const std::pair<const char*, std::string> tools[] = {
        {"update-mime-database", DataFolder + "mime"},
        {"update-desktop-database", DataFolder + "applications"},
    };
    for (const auto& [tool, folder] : tools) {
        const QString program = QStandardPaths::findExecutable(tool);
        if (!program.isEmpty()) RunAndWait(program.toStdString(), {folder}, false);
    }
}

}  // namespace zarn
