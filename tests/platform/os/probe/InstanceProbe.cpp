// A running instance for the hand-over tests: claims this user's instance
// channel (XDG_RUNTIME_DIR decides where), prints "listening", then prints
// the first hand-over it receives ("folder: ..." and one "argument: ..." per
// argument, then "end") and exits. Exits with 2 when another instance holds
// the channel, 3 when nothing arrives within 20 s.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "platform/os/InstanceChannel.h"

namespace {

void PrintAndQuit(const zarn::TKHandOver& HandOver) {
    std::printf("folder: %s\n", HandOver.WorkingDirectory.c_str());
    for (const std::string& argument : HandOver.Arguments) std::printf("argument: %s\n", argument.c_str());
    std::printf("end\n");
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    zarn::TKInstanceChannel channel;
    if (!channel.Claim() || !channel.IsListening()) return 2;
    channel.SetReceiver(&PrintAndQuit);
    std::printf("listening\n");
    std::fflush(stdout);
    QTimer::singleShot(20000, &application, [] { QCoreApplication::exit(3); });
    return application.exec();
}
