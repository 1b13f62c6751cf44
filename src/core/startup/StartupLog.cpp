#include "core/startup/StartupLog.h"

#include <time.h>

#include <ctime>
#include <fstream>

#include "core/runtime/Log.h"
#include "utils/Format.h"
#include "utils/Paths.h"

namespace zarn {

TKStartupLog* GStartupLog = nullptr;

namespace {

struct TKLocalNow {
    std::tm Tm{};
    int Millisecond = 0;
};

TKLocalNow LocalNow() {
    TKLocalNow now;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t seconds = ts.tv_sec;
    localtime_r(&seconds, &now.Tm);
    now.Millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return now;
}

}  // namespace

TKStartupLog::TKStartupLog(bool Enabled) : TKStartupLog(Enabled, ExtractFilePath(ExecutablePath())) {}

TKStartupLog::TKStartupLog(bool Enabled, const std::string& Folder)
    : FFileName(MakeFileName(Folder)), FEnabled(Enabled) {
    Add("everything you know is wrong");
}

std::string TKStartupLog::MakeFileName(const std::string& Folder) {
    const TKLocalNow now = LocalNow();
    std::string folder = Folder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + Format("%4.4d.%2.2d.%2.2d-%2.2d.%2.2d.%2.2d.log", now.Tm.tm_year + 1900,
                           now.Tm.tm_mon + 1, now.Tm.tm_mday, now.Tm.tm_hour, now.Tm.tm_min, now.Tm.tm_sec);
}

std::string TKStartupLog::TimePrefix() {
    const TKLocalNow now = LocalNow();
    return Format("[%2.2d:%2.2d:%2.2d.%2.3d] ", now.Tm.tm_hour, now.Tm.tm_min, now.Tm.tm_sec,
                  now.Millisecond);
}

void TKStartupLog::Add(std::string_view Message) {
    // Cut as the program's log lines are (a step that names a whole input).
    FLines.push_back(TimePrefix() + CutLogLine(Message));
    if (FEnabled) Save();
}

void TKStartupLog::Save() const {
    // The whole log, replacing the file: it is complete whenever start-up stops.
    // A file that cannot be written costs the log, never the start.
    std::ofstream file(FFileName, std::ios::binary | std::ios::trunc);
    if (!file) return;
    for (const std::string& line : FLines) file << line << "\r\n";
}

void CreateStartupLog(bool Enabled) {
    delete GStartupLog;
    GStartupLog = new TKStartupLog(Enabled);
}

void DestroyStartupLog() {
    delete GStartupLog;
    GStartupLog = nullptr;
}

void StartupLogAdd(std::string_view Message) {
    if (GStartupLog) GStartupLog->Add(Message);
}

}  // namespace zarn
