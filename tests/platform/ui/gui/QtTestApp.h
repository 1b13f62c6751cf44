// One QApplication per test process, on Qt's offscreen platform (no display
// needed; 96 dots per inch, so 15 twips per pixel).
#pragma once

#include <QApplication>
#include <cstdlib>

namespace zarn::test {

inline QApplication& QtTestApp() {
    static int argc = 1;
    static char name[] = "zarn_gui_tests";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace zarn::test
