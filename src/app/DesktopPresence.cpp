#include "app/DesktopPresence.h"

#ifdef ZARN_HAS_WINDOWS_NODES

#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>

#include "core/runtime/Log.h"
#include "editor/MainForm.h"
#include "editor/QtText.h"
#include "platform/os/X11WindowSource.h"

namespace zarn {

TKDesktopPresence::TKDesktopPresence(TKX11WindowSource& Windows) : FWindows(Windows) {}

TKDesktopPresence::~TKDesktopPresence() = default;

void TKDesktopPresence::SetShowInTaskbar(bool Show) {
    if (!GMainForm) return;
    FWindows.SetSkipTaskbar(static_cast<TKWindowHandle>(GMainForm->winId()), !Show);
}

void TKDesktopPresence::SetTrayIcon(bool Show, const std::string& Tip) {
    if (!Show) {
        FTray.reset();
        return;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!FNoTrayReported && GLog) GLog->Add("ZARN: this desktop has no tray; no tray icon shown", cmlWarning);
        FNoTrayReported = true;
        return;
    }
    if (!FTray) {
        QIcon icon = QApplication::windowIcon();
        if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
        FTray = std::make_unique<QSystemTrayIcon>(icon);
    }
    FTray->setToolTip(AnsiToQString(Tip));
    FTray->show();
}

void TKDesktopPresence::SetTitle(const std::string& Title) {
    QGuiApplication::setApplicationDisplayName(AnsiToQString(Title));
    FWindows.SetApplicationTitle(Title);
}

std::string TKDesktopPresence::Title() {
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? FWindows.ApplicationTitle() : QStringToAnsi(name);
}

}  // namespace zarn

#endif
