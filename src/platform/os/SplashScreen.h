// The splash window shown while the program starts: borderless, on top,
// centred, grey, 256 x 256 pixels, or the size of the picture
// "bin/splash.bmp" (else "bin/splash.jpg") from the working folder, at least
// 160 pixels wide. At the bottom a strip shows the version, a tagline and the
// executable's date. Its timer hides it after 3 seconds; a click on the
// picture hides it at once. Needs a QApplication.
#pragma once

#include <QWidget>

class QLabel;
class QTimer;

namespace zarn {

class TKSplashScreen final : public QWidget {
public:
    // Logs "creating SplashScreen" to the start-up log and loads the picture.
    TKSplashScreen();

    // The timer ran out, or the picture was clicked: timer off, hidden.
    void TimerFired();

    bool ImageLoaded = false;
    QLabel* Image = nullptr;
    QLabel* Version = nullptr;
    QLabel* Multipurpose = nullptr;
    QLabel* BuiltOn = nullptr;
    QTimer* Timer = nullptr;

protected:
    // Showing it once the timer is off hides it at once.
    void showEvent(QShowEvent* Event) override;
    // Closing only hides it.
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};

// "built on  " + the date and time of File in the locale's short date and
// long time format (without time zone), every "." replaced by a blank.
QString BuiltOnText(const QString& File);

}  // namespace zarn
