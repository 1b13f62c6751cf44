// The register of the temporary files this process writes (the new files
// beside a target that a replacing write fills and renames: CreateFileBeside
// in utils/FileUtils.h).
//
// - In memory: every such file is registered from its creation until it is
//   renamed or removed, so that a quit at once (a second Ctrl+C) can remove
//   the files a write had under way: RemoveTemporariesNow is safe to call
//   from a signal handler.
// - On disk: a journal of this run (a file in the user's state folder,
//   $XDG_STATE_HOME/zarn/temporaries, locked by the run while it lives)
//   mirrors the register, so that a later start finds what a run that was
//   killed (or crashed) left behind: RemoveLeftoverTemporaries removes the
//   files that the journals of ended runs still list, and only those (the
//   same file, by device and inode, under its ".~zarn-" name). The journals
//   of runs still going are locked and left alone, with their files.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

// While one lives (on the stack of the thread that makes a temporary file),
// a quit at once waits for it: the file it makes is registered before the
// quit removes what is registered, or not made at all. SIGINT and SIGTERM
// are held off this thread meanwhile. Refused() once a quit at once began:
// no file may be made any more.
class TKTemporaryCreation {
public:
    TKTemporaryCreation();
    ~TKTemporaryCreation();
    TKTemporaryCreation(const TKTemporaryCreation&) = delete;
    TKTemporaryCreation& operator=(const TKTemporaryCreation&) = delete;
    bool Refused() const { return FRefused; }

private:
    bool FRefused = false;
    bool FMasked = false;
    sigset_t FOldMask;  // the thread's signal mask before
};

// Registers the temporary file Path (absolute, made by this process and
// open on Fd: known by its device, inode and birth time) and writes it into
// the run's journal. Called inside a TKTemporaryCreation.
void RegisterTemporary(const std::string& Path, int Fd);
// Path was renamed or removed: it leaves the register (nothing when it was
// not registered).
void ForgetTemporary(const std::string& Path);
// The number of registered temporary files.
std::size_t RegisteredTemporaryCount();

// Removes every registered temporary file that is still the file made
// (device and inode), and makes no more. Async-signal-safe: only atomics,
// lstat, unlink and nanosleep. It waits (at most about 0.2 s) for files
// being made on other threads to be registered.
void RemoveTemporariesNow() noexcept;

// A temporary file that an ended run left.
struct TKLeftoverTemporary {
    std::string Path;
    std::uint64_t Bytes = 0;
    std::string Error;  // why it could not be removed; empty when it was
};
// Goes through the journals of ended runs of this user: removes the
// temporary files they list that are still there, and the journals. What it
// found, for the log.
std::vector<TKLeftoverTemporary> RemoveLeftoverTemporaries();
// The log line for one leftover.
std::string LeftoverTemporaryText(const TKLeftoverTemporary& Leftover);

// The folder of the journals: $XDG_STATE_HOME/zarn/temporaries, else
// ~/.local/state/zarn/temporaries; empty without either. Tests set another
// (before the first temporary file of the process; empty: the default).
std::string TemporariesJournalFolder();
void SetTemporariesJournalFolder(const std::string& Folder);

}  // namespace zarn
