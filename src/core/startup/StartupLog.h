// The start-up log: what happened before the main window existed, one line
// per step, each line starting with the time of day ("[hh:mm:ss.mmm] ").
// Enabled by "/logstartup": then the whole log is saved to a file named after
// the start time ("yyyy.mm.dd-hh.mm.ss.log") beside the executable, replaced
// after every line so it is complete if the program dies during start-up.
//
// Every Ensure... of the core singletons writes "creating G..." here through
// StartupLogAdd, which does nothing while GStartupLog does not exist (tests,
// tools that skip the start-up unit).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn {

class TKStartupLog {
public:
    // FileName := MakeFileName(); then "everything you know is wrong".
    explicit TKStartupLog(bool Enabled);
    // The same, with the file in Folder instead of the executable's folder.
    TKStartupLog(bool Enabled, const std::string& Folder);

    // Appends TimePrefix() + Message; when enabled, saves all lines to FileName.
    void Add(std::string_view Message);

    // Folder followed by "%4.4d.%2.2d.%2.2d-%2.2d.%2.2d.%2.2d.log" of the local
    // date and time now. Folder ends with "/" (or is empty).
    static std::string MakeFileName(const std::string& Folder);
    // "[%2.2d:%2.2d:%2.2d.%2.3d] " of the local time now.
    static std::string TimePrefix();

    const std::string& GetFileName() const { return FFileName; }
    const std::vector<std::string>& GetLines() const { return FLines; }
    bool IsEnabled() const { return FEnabled; }

private:
    void Save() const;

    std::string FFileName;
    std::vector<std::string> FLines;
    bool FEnabled;
};

// The one start-up log; created by the start-up unit, freed at its finalization.
extern TKStartupLog* GStartupLog;
void CreateStartupLog(bool Enabled);
void DestroyStartupLog();
// GStartupLog->Add(Message) when the start-up log exists; nothing otherwise.
void StartupLogAdd(std::string_view Message);

}  // namespace zarn
