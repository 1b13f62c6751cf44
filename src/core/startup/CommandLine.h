// The command line: GCommandLine holds the program's arguments, parsed once at
// start-up (with Args.txt appended) and again whenever a second instance hands
// its arguments over (without Args.txt).
//
// Switches in use (read where their effect lives): "/allowmultiple",
// "/logstartup", "/o" files to open, "/r" file to open as the root patch,
// "/server", "/client" host [folder], "/debug", "/deinterlace". The Args node
// reads the arguments too.
//
// A switch is "/" followed by letters only ("/o", "/logstartup"). Absolute
// file names start with "/" as well here, so "begins with /" alone cannot tell
// a switch from a file; wherever the rules below speak of a switch, it is
// IsSwitchArgument that decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/Events.h"
#include "utils/StringLists.h"

namespace zarn {

// "/" followed by one or more ASCII letters and nothing else.
bool IsSwitchArgument(std::string_view Argument);

// What a file name to open may not hold, although the file system can: patch
// files store the names they use and read a backslash in them as a folder separator,
// and the folder macros (":MODULES:", ":EFFECTS:", ":FREEFRAME:") as their
// folders. Every other name is opened, "|", "\"", "*", ":", "<", ">" and "?"
// included.
inline constexpr std::string_view KRefusedNameChars = "\\";
inline constexpr std::string_view KFolderMacros[] = {":MODULES:", ":EFFECTS:", ":FREEFRAME:"};
// The most of a refused name its log line shows (the rest is counted).
inline constexpr std::size_t KRefusedNameExcerptBytes = 1024;
// Why FileName cannot be opened from the command line or a hand-over; empty
// when it can.
std::string RefusedFileNameReason(std::string_view FileName);

// Args.txt holds a few switches and file names; anything larger is not one.
constexpr std::size_t KArgsFileMaxBytes = 1 << 20;

class TKCommandLine {
public:
    TKCommandLine() = default;
    TKCommandLine(const TKCommandLine&) = delete;
    TKCommandLine& operator=(const TKCommandLine&) = delete;

    // 1. Arguments := CommandLine read as standard comma text: arguments are
    //    separated by commas or runs of blanks and control characters; one that
    //    starts with a double quote runs to the closing double quote, a doubled
    //    double quote inside standing for one.
    // 2. The first argument (the program's own path) is removed.
    // 3. When no argument is a switch, "/o" is put before every argument that
    //    names a patch file (ends in ".znp" or ".xml", in any case), scanning
    //    from the last to the first; a name that cannot be opened is so
    //    reported, not passed over.
    // 4. With WithArgsFile, the text of "Args.txt" in the working directory is
    //    appended: the comma text of the arguments, a ",", and the file's text
    //    are read again by the rules of step 1, so the file's arguments may be
    //    separated by commas, blanks or line breaks, and a missing or empty file
    //    leaves one empty argument at the end. Every argument taken from the
    //    file is written to the start-up log ("argument from Args.txt: ..."):
    //    a folder someone else controls can add switches this way.
    // 5. OnChange is called (sender: this TKCommandLine*).
    void Parse(std::string_view CommandLine, bool WithArgsFile);

    // True when some argument equals Name exactly (case-sensitive: "/O" is not
    // "/o"). With Params, for every such argument the arguments after it are
    // appended to Params up to, not including, the next switch or commented-out
    // switch ("#" and a switch, as "#/r") (or the end); all occurrences in
    // order. Any other argument beginning with "#" is a name like any other:
    // "#1.znp" is a file. Empty
    // arguments are skipped: a missing Args.txt leaves one at the end, and the
    // callers would otherwise try to open a file without a name. Without
    // Params the search stops at the first match.
    bool HasSwitch(std::string_view Name, TKStringList* Params = nullptr) const;

    // The files of every "/o" switch, in order, less those that cannot be
    // opened (RefusedFileNameReason): each of those is logged as an error
    // with its reason. Returns how many were refused.
    std::int32_t FilesToOpen(TKStringList& Files) const;

    // The whole file when it exists, else "". The file sits in a folder that
    // may be shared, so only a file the user could have written alone is read
    // (LoadOwnFile: a regular file of at most KArgsFileMaxBytes, owned by the
    // user or root, writable by nobody else, opened without blocking); any
    // other gives "" and the start-up log line "couldn't load "<FileName>"
    // which should hold the startup paramteres: <reason>, ignored".
    // In memory's code page (ArgsFileText).
    std::string LoadArgsFile(const std::string& FileName);

    // The process's arguments (the program path first) as a command line that
    // Parse reads back into exactly these arguments.
    static std::string MakeCommandLine(std::span<const std::string> Argv);
    // The same for arguments as main() received them, in the system's UTF-8:
    // each is read into memory's form first, as every file name from the file
    // system is (FileSystemName; a name that is no valid UTF-8 comes through
    // byte for byte).
    static std::string MakeCommandLineFromSystem(std::span<const std::string> Argv);
    static std::string MakeCommandLine(int Argc, const char* const* Argv);  // from the system, as above

    // The first Parse runs before the start-up log exists; what it has to say
    // waits here. Writes the waiting lines to the start-up log once it exists
    // (call it right after CreateStartupLog); later lines go there at once.
    void FlushStartupMessages();
    const std::vector<std::string>& PendingStartupMessages() const { return FPendingMessages; }

    // Called after every Parse; GGlobals installs its command-line-changed handler here.
    KMethod OnChange;
    // The arguments, without the program path.
    TKStringList Arguments;

private:
    void StartupMessage(std::string Text);

    std::vector<std::string> FPendingMessages;
};

// --- Args.txt -------------------------------------------------------------------------
// The Args.txt that start-up reads: "Args.txt" in the working directory.
std::string ArgsFilePath();
// Text with "#" put before every argument that is exactly "/r" (read by the
// rules of TKCommandLine::Parse, step 1), so earlier root switches no longer
// count; everything else stays byte for byte ("/root/x.znp" is no switch).
std::string CommentOutRootSwitches(std::string_view Text);
// The Args.txt text that makes RootFile the root patch: "/r ", RootFile as
// one argument (between double quotes, inner ones doubled, when it holds a
// blank, a control character, a "," or a double quote, so no part of a name
// can become a switch of its own), a line break, then OldText with its root
// switches commented out.
std::string ArgsTextWithRoot(std::string_view OldText, const std::string& RootFile);
// The contents of an Args.txt in memory's code page: a file that is valid
// UTF-8 (as a text editor saves it today; a leading byte-order mark is
// dropped) is read as UTF-8, any other as Windows-1252.
std::string ArgsFileText(std::string_view Raw);
// Rewrites ArgsFile with ArgsTextWithRoot of its contents (none when it is
// missing), written as UTF-8, in one step (ReplaceFileWithString), writable by the user only,
// as start-up wants it. An Args.txt that start-up would not read (another
// owner, writable by others, too large, no regular file) is left alone.
// False with Error on failure.
bool SetRootInArgsFile(const std::string& ArgsFile, const std::string& RootFile, std::string& Error);

// The one command line. EnsureCommandLine creates it ("creating GCommandLine"
// in the start-up log when that exists); DestroyCommandLine frees it at the
// start-up unit's finalization (and between tests).
extern TKCommandLine* GCommandLine;
TKCommandLine* EnsureCommandLine();
void DestroyCommandLine();

}  // namespace zarn
