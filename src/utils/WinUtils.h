// Window and process functions: the desktop's top-level windows, the running
// processes, starting a program and waiting for it, opening a document.
//
// Windows are reached through an IKWindowSource that the program registers at
// start-up (the X11 one lives in the platform layer). Until one is registered,
// and in headless runs and tests, the null source answers: no windows, no cursor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// A top-level window's handle (an X11 window id); 0 is no window.
using TKWindowHandle = std::uintptr_t;
// A cursor's handle (the platform's cursor serial); 0 is no cursor.
using TKCursorHandle = std::uintptr_t;

// One top-level window as a window source reports it.
struct TKWindowInfo {
    TKWindowHandle Handle = 0;
    std::string Title;
    std::string ClassName;
    bool Visible = false;
    bool Minimized = false;
    // The window belongs to this program (its editor and renderer windows).
    bool OwnProcess = false;
};

// A rectangle in screen pixels.
struct TKWindowRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};

// A picture taken of the screen or of a window: Width x Height pixels 0xAARRGGBB, row
// by row from the top, alpha 255.
struct TKScreenPicture {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::uint32_t> Pixels;
};

// The mouse cursor as it is shown: its picture (0xAARRGGBB, alpha premultiplied), its
// hot spot within the picture and the pointer's position on the screen.
struct TKCursorPicture {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t HotX = 0;
    std::int32_t HotY = 0;
    TKScreenPicture Picture;
};

// How CaptureWindow takes a window's picture.
enum class TKCaptureKind {
    // What the screen shows of the window with its frame, or of its client area.
    WindowArea,
    ClientArea,
    // The window draws itself (frame and client, or the client alone) as if it were
    // not covered; windows that cannot be asked are taken as the screen shows them.
    PrintWindow,
    PrintClient
};

// What ShowWindow does with a window.
enum class TKShowCommand { Show, Hide, Maximize, Minimize, Normalize, BringToTop };

// Where the window functions get the desktop from.
class IKWindowSource {
public:
    virtual ~IKWindowSource() = default;
    // Every top-level window, in the desktop's enumeration order.
    virtual std::vector<TKWindowInfo> TopLevelWindows() = 0;
    // The cursor shown by the window under the mouse pointer; 0 when unknown.
    virtual TKCursorHandle CursorUnderMouse() = 0;
    // The application's own title (windows titled exactly so are left out of
    // visible-only lists).
    virtual std::string ApplicationTitle() = 0;

    // Acting on windows by handle. The defaults do nothing and answer false:
    // a source without a window system has no windows to act on.
    // The primary screen in pixels (the default: none, 0 x 0).
    virtual TKWindowRect PrimaryScreen() { return {}; }
    // The window's outer rectangle on the screen.
    virtual bool GetWindowRect(TKWindowHandle /*Handle*/, TKWindowRect& /*Rect*/) { return false; }
    // Moves and sizes the window; Repaint asks it to redraw afterwards.
    virtual bool MoveWindow(TKWindowHandle /*Handle*/, const TKWindowRect& /*Rect*/, bool /*Repaint*/) { return false; }
    // 0 transparent .. 1 opaque (shown only where a compositor runs).
    virtual bool SetWindowOpacity(TKWindowHandle /*Handle*/, double /*Alpha*/) { return false; }
    // Makes the window and its children draw themselves anew.
    virtual bool RepaintWindow(TKWindowHandle /*Handle*/) { return false; }
    virtual bool ShowWindow(TKWindowHandle /*Handle*/, TKShowCommand /*Command*/) { return false; }
    // Asks the window to close, as its close button does.
    virtual bool CloseWindow(TKWindowHandle /*Handle*/) { return false; }
    // The window that has the keyboard focus; 0 when none.
    virtual TKWindowHandle ForegroundWindow() { return 0; }

    // Taking pictures. The defaults take none.
    // Whether this source can take pictures of the screen at all.
    virtual bool CanCapture() { return false; }
    // The window's client area on the screen, as the window system keeps it.
    virtual bool GetClientRect(TKWindowHandle /*Handle*/, TKWindowRect& /*Rect*/) { return false; }
    // The window with the frame a window manager draws around it.
    virtual bool GetFrameRect(TKWindowHandle Handle, TKWindowRect& Rect) { return GetWindowRect(Handle, Rect); }
    // Area of the screen into Picture (Area's size; what lies off the screen is black).
    virtual bool CaptureScreen(const TKWindowRect& /*Area*/, TKScreenPicture& /*Picture*/) { return false; }
    // The window's picture by Kind, the size of its window or client rectangle.
    virtual bool CaptureWindow(TKWindowHandle /*Handle*/, TKCaptureKind /*Kind*/, TKScreenPicture& /*Picture*/) {
        return false;
    }
    // The cursor as shown now; false when it cannot be had.
    virtual bool GetCursorPicture(TKCursorPicture& /*Cursor*/) { return false; }
};

// The source the window functions use: the registered one, else a null source
// with no windows. Register with nullptr to go back to the null source. The
// registered source is not owned and must outlive its registration.
IKWindowSource& GetWindowSource();
void RegisterWindowSource(IKWindowSource* Source);

// Compares each top-level window's title (up to 255 characters) exactly with
// Title; the last match wins; 0 when none.
TKWindowHandle FindWindowByTitle(std::string_view Title);

// The cursor of the window under the mouse pointer; 0 when it cannot be had.
TKCursorHandle GetCursorUnderMouse();

// One entry of a TKWindowList.
class TKWindowListEntry {
public:
    std::string Title;
    std::string ClassName;
    TKWindowHandle Handle = 0;
};

// The desktop's top-level windows. Owns its entries: Delete frees one.
// (A plain owning list: the core's pointer lists sit one library above this one.)
class TKWindowList {
public:
    // Empties the list and adds every top-level window (title and class name up
    // to 255 characters each). With VisibleOnly it then removes, from the last
    // entry down, every entry that is invisible, minimized, titled exactly like
    // the application, or whose title is in ExcludeTitles.
    void Refresh(const std::vector<std::string>& ExcludeTitles, bool VisibleOnly);
    void AddWindow(TKWindowHandle Handle, std::string_view ClassName, std::string_view Title);
    const std::string& GetTitle(std::int32_t Index) const { return FItems[Index]->Title; }
    TKWindowHandle GetHandle(std::int32_t Index) const { return FItems[Index]->Handle; }
    TKWindowListEntry* Get(std::int32_t Index) const { return FItems[Index].get(); }
    std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
    void Delete(std::int32_t Index);
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TKWindowListEntry>> FItems;
};

// The executable file names of all running processes (from /proc: the name of
// each process's executable, or its command name where the executable cannot
// be read); empty when /proc cannot be read.
std::vector<std::string> GetRunningProcessNames();
namespace detail {
// The same over another proc folder.
std::vector<std::string> RunningProcessNamesIn(const std::string& ProcFolder);
}  // namespace detail

// Starts Exe with the arguments Args (an argument vector: no shell, no
// re-splitting of a command text) and waits without time-out. Exe without a
// "/" is looked up in PATH. Returns the exit code; 128 + the signal number for
// a process ended by a signal; 0 when it cannot be started or the wait fails.
// Show has no meaning without a window system and is kept for callers that pass it.
int RunAndWait(const std::string& Exe, const std::vector<std::string>& Args, bool Show);

// How a program run by RunAndWaitResult ended: Started false with the
// system's error (errno) when it could not be started, else its exit code
// (128 + the signal number for a process ended by a signal).
struct TKRunResult {
    bool Started = false;
    int StartError = 0;
    int ExitCode = 0;
};
// What a long wait is measured with: Now gives seconds on any steady scale;
// OnLongWait is called once when the program still runs WarnAfter seconds
// after it started. An empty Now is the steady clock.
struct TKWaitWatch {
    std::function<double()> Now;
    double WarnAfter = 5;
    std::function<void()> OnLongWait;
};
// RunAndWait in Folder (unchanged when empty), telling a start failure from an
// exit code, and watching the wait.
TKRunResult RunAndWaitResult(const std::string& Exe, const std::vector<std::string>& Args,
                             const std::string& Folder, const TKWaitWatch& Watch = {});

// Waits until the child Pid has ended or Deadline has passed. True, with its
// wait status, when it ended; false when the time ran out (or the wait
// failed): the child is then killed and reaped on the side, so the caller
// never waits past Deadline. For helper processes whose output has ended
// but which may not.
bool WaitChildUntil(pid_t Pid, int& Status, std::chrono::steady_clock::time_point Deadline);

// Starts FileName with the arguments Args when it is an executable file (or a
// name without a folder found in PATH), in FileName's folder, without waiting;
// any other existing file is opened as a document (ShellExecuteFile, without
// the arguments). Result codes as the shell gives them: above 32 on success,
// else 2 (not found), 3 (folder not found), 5 (access denied), 8 (out of
// memory), 11 (not a valid executable), 26 (busy), 31 (no handler) or 1 for
// any other failure.
int ShellExecuteProgram(const std::string& FileName, const std::vector<std::string>& Args, bool Show);
// The shell's result code for a start failure with the system error Errno.
int ShellCodeOfErrno(int Errno);

// Splits a command-line text into arguments the way Windows programs do:
// blanks and tabs separate; double quotes group (a doubled quote inside
// quotes is one quote); 2n backslashes before a quote give n backslashes and
// the quote groups, 2n+1 give n backslashes and a literal quote; other
// backslashes are kept as they are.
std::vector<std::string> SplitWindowsCommandLine(std::string_view Text);

// Opens the document FileName with the desktop's default handler (xdg-open),
// working in FileName's folder; does not wait for the handler. Arguments are
// not passed on: a document handler takes the document only. Result codes as
// the shell gives them: above 32 on success, 2 when the file does not exist,
// 3 when its folder does not exist, 31 when no handler could be started.
int ShellExecuteFile(const std::string& FileName, bool Show);
namespace detail {
// The program ShellExecuteFile hands documents to ("xdg-open"); tests set another.
void SetDocumentHandler(std::string Program);
}  // namespace detail

}  // namespace zarn
