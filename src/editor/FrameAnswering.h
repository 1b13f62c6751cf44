// The editor's part in keeping its windows answering while a long frame runs
// (see core/runtime/KeepAnswering.h): the hook that handles the waiting window
// events, and the way editor code that edits patches from Qt's queue waits
// for the frame to end.
#pragma once

#include <QObject>
#include <functional>

#include "core/runtime/KeepAnswering.h"

namespace zarn {

// Handles what waits in Qt's queue except user input and socket notifiers:
// repaints, window-manager messages (pings, exposures, moves), timers and
// posted calls. Keys, mouse and close requests stay queued for after the
// frame, so the user's edits and the save question never run inside it;
// socket notifiers (hand-overs, signals, devices) likewise.
class TKEditorAnswerHook final : public IKAnswerHook {
public:
    void AnswerEvents() override;
};

// Runs Fn from Qt's queue (while Context lives), once no frame is answering
// events: a timer or posted call that fires among the events a long frame lets
// through and would edit a patch waits until that frame is over.
void PostOutsideFrame(QObject* Context, std::function<void()> Fn);

}  // namespace zarn
