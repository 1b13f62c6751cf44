// The application the editor's windows need in a benchmark, on Qt's
// offscreen platform; made once for the run.
#pragma once

#include <QApplication>
#include <cstdlib>

namespace zarn::bench {

inline void EnsureGuiApp() {
    static int argc = 1;
    static char name[] = "zarn_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        new QApplication(argc, argv);
    }
}

}  // namespace zarn::bench
