#include "platform/os/SplashScreen.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include "core/node/Globals.h"
#include "core/startup/StartupLog.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

constexpr int KClientSize = 256;
constexpr int KMinimumWidth = 160;
constexpr int KLabelHeight = 24;
constexpr int KPanelHeight = 54;
constexpr std::size_t KSplashMaxBytes = 32u << 20;

QLabel* SmallLabel(QWidget* Parent, const char* Colour) {
    auto* label = new QLabel(Parent);
    label->setStyleSheet(QString("color: %1; font-size: 8pt;").arg(Colour));
    return label;
}

}  // namespace

QString BuiltOnText(const QString& File) {
    const QDateTime stamp = QFileInfo(File).lastModified();
    const QLocale locale;
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove('t');
    QString text = locale.toString(stamp.date(), QLocale::ShortFormat) + ' ' +
                   locale.toString(stamp.time(), timeFormat.trimmed());
    return "built on  " + text.replace('.', ' ');
}

TKSplashScreen::TKSplashScreen() {
    StartupLogAdd("creating SplashScreen");
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    setPalette(grey);

    Image = new QLabel(this);
    Image->move(0, 0);
    Image->installEventFilter(this);
    QPixmap picture;
    for (const char* name : {"bin/splash.bmp", "bin/splash.jpg"}) {
        // The working folder is anybody's: a FIFO, a device or another
        // user's file there is passed over (it would stall the start while
        // the instance lock is held, or show what someone else put there).
        const std::string file = MakeAbsolutePath(name, "");
        std::string bytes;
        std::string reason;
        const TKOwnFileRead read = LoadOwnFile(file, KSplashMaxBytes, bytes, reason);
        if (read == TKOwnFileRead::ofrMissing) continue;
        if (read == TKOwnFileRead::ofrRefused) {
            StartupLogAdd("splash picture " + EscapeLineBreaks(file) + " ignored: " + reason);
        } else {
            ImageLoaded = picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                               static_cast<uint>(bytes.size()));
        }
        break;
    }
    int width = KClientSize;
    int height = KClientSize;
    if (ImageLoaded) {
        Image->setPixmap(picture);
        Image->resize(picture.size());
        width = std::max(picture.width(), KMinimumWidth);
        height = picture.height();
    }
    setFixedSize(width, height);

    auto* strip = new QLabel(this);
    strip->setGeometry(0, height - KPanelHeight - KLabelHeight, width, KLabelHeight);
    auto* panel = new QWidget(this);
    panel->setGeometry(0, height - KPanelHeight, width, KPanelHeight);
    Version = SmallLabel(panel, "white");
    Version->setGeometry(4, 2, width - 8, 16);
    Version->setText(QString("ZARN ") + GVersionString);
    Multipurpose = SmallLabel(panel, "white");
    Multipurpose->setGeometry(4, 19, width - 8, 16);
    Multipurpose->setText("real-time visual programming");
    BuiltOn = SmallLabel(panel, "black");
    BuiltOn->setGeometry(4, 36, width - 8, 16);
    BuiltOn->setText(BuiltOnText(QString::fromStdString(AnsiToUtf8(ExecutablePath()))));

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(width / 2, height / 2));

    Timer = new QTimer(this);
    Timer->setInterval(3000);
    Timer->setSingleShot(true);
    QObject::connect(Timer, &QTimer::timeout, this, [this] { TimerFired(); });
    Timer->start();
}

void TKSplashScreen::TimerFired() {
    Timer->stop();
    hide();
}

void TKSplashScreen::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    if (!Timer->isActive()) hide();
}

void TKSplashScreen::closeEvent(QCloseEvent* Event) {
    Event->ignore();
    hide();
}

bool TKSplashScreen::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == Image && Event->type() == QEvent::MouseButtonPress) {
        TimerFired();
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}

}  // namespace zarn
