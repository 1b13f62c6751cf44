// Resume from standby: the system's sleep signal (logind's PrepareForSleep on
// the system D-Bus) turned into GApplication's OnResume. Where there is no
// system bus or no logind (containers, some CI machines), nothing is watched
// and OnResume never fires; the start-up log says which.
#pragma once

#include <QObject>

namespace zarn {

class TKSleepWatcher final : public QObject {
    Q_OBJECT

public:
    // Subscribes to the signal; "watching for resume from standby" or
    // "no system sleep signal - OnResume will not fire" in the start-up log.
    TKSleepWatcher();
    bool IsWatching() const { return FWatching; }

private slots:
    // Sleeping true: the system goes to sleep; false: it has woken up.
    void PrepareForSleep(bool Sleeping);

private:
    bool FWatching = false;
};

}  // namespace zarn
