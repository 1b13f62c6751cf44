// empty-window: a Qt program that shows one empty window and, once it is up,
// prints "first window: clock S s" (the monotonic clock) and ends. Its time is
// what the toolkit alone costs before a first window (StartupBench.cpp).
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(600, 400);
    window.show();
    QTimer::singleShot(0, [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("first window: clock %lld.%09ld s\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return application.exec();
}
