#include "app/Application.h"

#include <cstdio>
#include <exception>

#include "core/Globals.h"
#include "core/Log.h"

namespace zarn {

bool TKQtApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QCoreApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        const char* sender = Receiver ? Receiver->metaObject()->className() : "";
        if (GApplication && GGlobals) GApplication->AppException(Receiver, sender, e);
        else if (GLog) GLog->ErrorFmt("Error caught in the act: %s : %s", sender, e.what());
        else std::fprintf(stderr, "Error caught in the act: %s : %s\n", sender, e.what());
    }
    return false;
}

}  // namespace zarn
