#include "utils/WinUtils.h"

#include <spawn.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "utils/Paths.h"
#include "utils/ThreadGuard.h"

extern char** environ;

namespace zarn {

namespace fs = std::filesystem;

namespace {

// What a window title or class name is cut to when read from a window.
constexpr std::size_t KMaxWindowText = 255;

class TKNullWindowSource final : public IKWindowSource {
public:
    std::vector<TKWindowInfo> TopLevelWindows() override { return {}; }
    TKCursorHandle CursorUnderMouse() override { return 0; }
    std::string ApplicationTitle() override { return std::string(); }
};

TKNullWindowSource GNullWindowSource;
IKWindowSource* GWindowSource = nullptr;

std::string Cut(std::string_view Text) { return std::string(Text.substr(0, KMaxWindowText)); }

// argv for posix_spawn: Exe, then Args; the pointers live as long as the strings.
std::vector<char*> MakeArgv(const std::string& Exe, const std::vector<std::string>& Args) {
    std::vector<char*> argv;
    argv.reserve(Args.size() + 2);
    argv.push_back(const_cast<char*>(Exe.c_str()));
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Spawns File (searched in PATH when it holds no "/") in Folder (unchanged when
// empty); the child's id, or -1 with the system's error in Error.
pid_t Spawn(const std::string& File, const std::vector<std::string>& Args, const std::string& Folder,
            int& Error) {
    std::vector<char*> argv = MakeArgv(File, Args);
    posix_spawn_file_actions_t actions;
    Error = posix_spawn_file_actions_init(&actions);
    if (Error != 0) return -1;
    if (!Folder.empty()) Error = posix_spawn_file_actions_addchdir_np(&actions, Folder.c_str());
    pid_t pid = -1;
    if (Error == 0) Error = posix_spawnp(&pid, File.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return Error == 0 ? pid : -1;
}

pid_t Spawn(const std::string& File, const std::vector<std::string>& Args, const std::string& Folder) {
    int error = 0;
    return Spawn(File, Args, Folder, error);
}


// waitpid without giving up on interruptions; false when the wait fails.
bool WaitFor(pid_t Pid, int& Status) {
    for (;;) {
        if (::waitpid(Pid, &Status, 0) == Pid) return true;
        if (errno != EINTR) return false;
    }
}

// Reaps Pid on the side, so a program nobody waits for leaves no zombie.
void ReapLater(pid_t Pid) {
    std::thread([Pid] {
        RunGuarded("process reaper", [Pid] {
            int status = 0;
            WaitFor(Pid, status);
        });
    }).detach();
}

int ExitCodeOf(int Status) {
    if (WIFEXITED(Status)) return WEXITSTATUS(Status);
    if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
    return 0;
}

std::string GDocumentHandler = "xdg-open";

}  // namespace

IKWindowSource& GetWindowSource() { return GWindowSource ? *GWindowSource : GNullWindowSource; }

void RegisterWindowSource(IKWindowSource* Source) { GWindowSource = Source; }

TKWindowHandle FindWindowByTitle(std::string_view Title) {
    TKWindowHandle found = 0;
    for (const TKWindowInfo& w : GetWindowSource().TopLevelWindows())
        if (Cut(w.Title) == Title) found = w.Handle;
    return found;
}

TKCursorHandle GetCursorUnderMouse() { return GetWindowSource().CursorUnderMouse(); }

void TKWindowList::Refresh(const std::vector<std::string>& ExcludeTitles, bool VisibleOnly) {
    Clear();
    IKWindowSource& source = GetWindowSource();
    const std::vector<TKWindowInfo> windows = source.TopLevelWindows();
    for (const TKWindowInfo& w : windows) AddWindow(w.Handle, w.ClassName, w.Title);
    if (!VisibleOnly) return;
    const std::string appTitle = source.ApplicationTitle();
    for (std::int32_t i = Count() - 1; i >= 0; --i) {
        const TKWindowInfo& w = windows[static_cast<std::size_t>(i)];
        const std::string& title = GetTitle(i);
        if (!w.Visible || w.Minimized || title == appTitle ||
            std::find(ExcludeTitles.begin(), ExcludeTitles.end(), title) != ExcludeTitles.end())
            Delete(i);
    }
}

void TKWindowList::AddWindow(TKWindowHandle Handle, std::string_view ClassName, std::string_view Title) {
    auto entry = std::make_unique<TKWindowListEntry>();
    entry->Handle = Handle;
    entry->ClassName = Cut(ClassName);
    entry->Title = Cut(Title);
    FItems.push_back(std::move(entry));
}

void TKWindowList::Delete(std::int32_t Index) { FItems.erase(FItems.begin() + Index); }

std::vector<std::string> GetRunningProcessNames() { return detail::RunningProcessNamesIn("/proc"); }

namespace detail {

std::vector<std::string> RunningProcessNamesIn(const std::string& ProcFolder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(ProcFolder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::error_code linkError;
        std::string exe = fs::read_symlink(it->path() / "exe", linkError).string();
        if (!linkError && !exe.empty()) {
            // A replaced executable reads "<path> (deleted)".
            static constexpr std::string_view deleted = " (deleted)";
            if (exe.size() > deleted.size() && exe.ends_with(deleted))
                exe.resize(exe.size() - deleted.size());
            names.push_back(ExtractFileName(exe));
            continue;
        }
        std::ifstream comm(it->path() / "comm");
        std::string name;
        if (std::getline(comm, name) && !name.empty()) names.push_back(name);
    }
    return names;
}

void SetDocumentHandler(std::string Program) { GDocumentHandler = std::move(Program); }

}  // namespace detail

int RunAndWait(const std::string& Exe, const std::vector<std::string>& Args, bool /*Show*/) {
    const TKRunResult result = RunAndWaitResult(Exe, Args, std::string());
    return result.Started ? result.ExitCode : 0;
}

TKRunResult RunAndWaitResult(const std::string& Exe, const std::vector<std::string>& Args,
                             const std::string& Folder, const TKWaitWatch& Watch) {
    TKRunResult result;
    const pid_t pid = Spawn(Exe, Args, Folder, result.StartError);
    if (pid < 0) return result;
    result.Started = true;
    int status = 0;
    if (!Watch.OnLongWait) {
        if (WaitFor(pid, status)) result.ExitCode = ExitCodeOf(status);
        return result;
    }
    const auto now = [&Watch] {
        if (Watch.Now) return Watch.Now();
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const double start = now();
    bool warned = false;
    // Polled, so the wait can be watched; the poll step is short against the
    // warning's time.
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return result;
        if (!warned && now() - start >= Watch.WarnAfter) {
            warned = true;
            Watch.OnLongWait();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.ExitCode = ExitCodeOf(status);
    return result;
}

bool WaitChildUntil(pid_t Pid, int& Status, std::chrono::steady_clock::time_point Deadline) {
    // A descriptor that turns readable when the child ends; without one
    // (older kernels) the wait is polled.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
    bool ended = false;
    for (;;) {
        const pid_t done = ::waitpid(Pid, &Status, WNOHANG);
        if (done == Pid) {
            ended = true;
            break;
        }
        if (done < 0 && errno != EINTR) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ::kill(Pid, SIGKILL);
            ReapLater(Pid);
            break;
        }
        if (handle >= 0) {
            pollfd wait{handle, POLLIN, 0};
            ::poll(&wait, 1, static_cast<int>(std::min<long long>(left, 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
        }
    }
    if (handle >= 0) ::close(handle);
    return ended;
}

int ShellCodeOfErrno(int Errno) {
    switch (Errno) {
        case ENOENT:
            return 2;
        case ENOTDIR:
            return 3;
        case EACCES:
        case EPERM:
            return 5;
        case ENOMEM:
            return 8;
        case ENOEXEC:
        case ELIBBAD:
            return 11;
        case ETXTBSY:
            return 26;
        default:
            return 1;
    }
}

int ShellExecuteProgram(const std::string& FileName, const std::vector<std::string>& Args, bool Show) {
    std::error_code ec;
    const bool bare = FileName.find('/') == std::string::npos;
    if (bare && !fs::exists(FileName, ec)) {
        // A bare name is a program in PATH, as the shell would find it.
        int error = 0;
        const pid_t pid = Spawn(FileName, Args, std::string(), error);
        if (pid < 0) return ShellCodeOfErrno(error);
        ReapLater(pid);
        return 42;
    }
    const std::string folder = ExtractFilePath(FileName);
    if (!folder.empty() && !fs::is_directory(folder, ec)) return 3;
    if (!fs::exists(FileName, ec)) return 2;
    if (!fs::is_regular_file(FileName, ec) || ::access(FileName.c_str(), X_OK) != 0)
        return ShellExecuteFile(FileName, Show);
    int error = 0;
    const pid_t pid = Spawn(MakeAbsolutePath(FileName, ""), Args, folder, error);
    if (pid < 0) return ShellCodeOfErrno(error);
    ReapLater(pid);
    return 42;
}

std::vector<std::string> SplitWindowsCommandLine(std::string_view Text) {
    std::vector<std::string> result;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    std::size_t i = 0;
    while (i < Text.size()) {
        const char c = Text[i];
        if (c == '\\') {
            std::size_t slashes = 0;
            while (i < Text.size() && Text[i] == '\\') ++slashes, ++i;
            inArgument = true;
            if (i < Text.size() && Text[i] == '"') {
                current.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    current += '"';
                    ++i;
                }
            } else {
                current.append(slashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            inArgument = true;
            if (quoted && i + 1 < Text.size() && Text[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        if ((c == ' ' || c == '\t' || c == '\n' || c == '\r') && !quoted) {
            if (inArgument) result.push_back(std::move(current));
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        current += c;
        inArgument = true;
        ++i;
    }
    if (inArgument) result.push_back(std::move(current));
    return result;
}

int ShellExecuteFile(const std::string& FileName, bool /*Show*/) {
    const std::string folder = ExtractFilePath(FileName);
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec)) return 3;
    if (!fs::exists(FileName, ec)) return 2;
    // The handler works in the document's folder; it gets the full name, which
    // still holds there.
    const pid_t pid = Spawn(GDocumentHandler, {MakeAbsolutePath(FileName, "")}, folder);
    if (pid < 0) return 31;
    // The handler may run as long as the document is open.
    ReapLater(pid);
    return 42;
}

}  // namespace zarn
