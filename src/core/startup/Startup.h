// Start-up checks and system set-up, run by the start-up unit right after the
// command line and the start-up log exist (RunStartup), and the receiving end
// of a second start's hand-over.
//
// What the checks need of the system (the instance channel, OpenGL, message
// boxes, the splash) comes through IKStartupPlatform; the program registers
// its implementation before the units initialize. Without one (tools, tests
// that start the units) the null platform answers: this process is the only
// instance, OpenGL is there, no boxes, no splash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/startup/HandOver.h"

namespace zarn {

// The main block shall run the application. Cleared by RunStartup when a
// second start handed its arguments to the running instance: no further
// unit initializes, and the process ends without a window.
extern bool GRunApplication;
// The process's exit status when GRunApplication is false: 0 after a
// successful hand-over, 1 when the running instance did not take it (or did
// not confirm it in time).
extern int GStartupExitCode;

// What the start-up checks ask of the system.
class IKStartupPlatform {
public:
    virtual ~IKStartupPlatform() = default;
    // Claims this user's instance channel: true when this process is now the
    // running instance (it then receives hand-overs), false when another
    // instance holds it.
    virtual bool ClaimInstance() = 0;
    // Hands the arguments to the running instance and waits for its
    // acknowledgement, retrying briefly while it cannot be reached; a message
    // sent in full is never sent twice.
    virtual TKHandOverResult HandOver(const TKHandOver& HandOver) = 0;
    // An OpenGL 3.3 core context can be had.
    virtual bool HasOpenGL33() = 0;
    // Message boxes (one OK button; the information box one Yes button).
    // Without a display the text goes to standard error.
    virtual void ShowError(const std::string& Text) = 0;
    virtual void ShowWarning(const std::string& Text) = 0;
    virtual void ShowInformation(const std::string& Text) = 0;
    // Creates the splash window; it shows itself at once only when it found a picture.
    virtual void CreateSplash() = 0;
    // The desktop's caches of MIME types and desktop entries below
    // DataFolder are brought up to date.
    virtual void NotifyFileAssociationsChanged(const std::string& DataFolder) = 0;
};

// The registered platform (not owned), or the null platform.
IKStartupPlatform& GetStartupPlatform();
void SetStartupPlatform(IKStartupPlatform* Platform);

// The checks in order: single instance and hand-over (unless "/allowmultiple"),
// the built-in flow-chart canvas, the splash, the OpenGL check, the media
// plug-ins, the file association, the library search path. Argv: the
// process's arguments as main() received them (handed over unchanged).
void RunStartup(IKStartupPlatform& Platform, const std::vector<std::string>& Argv);

// The program file's version numbers and flags.
struct TKFileVersionInfo {
    std::uint16_t Major = 0;
    std::uint16_t Minor = 0;
    std::uint16_t Release = 0;
    std::uint16_t Build = 0;
    std::uint32_t Flags = 0;
};
// Flags that name a kind of build.
enum : std::uint32_t {
    vffDebug = 1,
    vffBeta = 2,
    vffAlpha = 8,
    vffSpecial = 32,
};
// This program's version: 3.3.13.0, a beta.
const TKFileVersionInfo& ProgramFileVersion();
// Major and minor as decimal text without separator; then, when the flags
// are exactly one of 1, 8, 2 or 32, "debug", "alpha", "beta" or "special"
// followed by the release number, and "." with the build number when that is
// not 0. 3.3.13.0 with flags 2 gives "33beta13"; with other flags only "33".
std::string BuildVersionString(const TKFileVersionInfo& Info);

// A second start handed its arguments over: GCommandLine parses them without
// Args.txt (OnCommandLineChanged fires), GApplication's OnActivate fires, and
// every "/o" argument is opened as a node of the root patch, in order
// (OpenFileInRootPatch). Relative names are taken from the second start's
// working folder: the running instance may work elsewhere. Its other switches
// ("/r", "/server" and so on) have no effect.
// A file that does not become a node is reported (ReportUnopenedFile).
void HandleHandedOverCommandLine(const TKHandOver& HandOver);

// Why File did not open, as "<file> was not opened: <reason>", the reason
// found by looking at the file: it is missing, no regular file, unreadable,
// empty, no XML, holds no patch, or no node is made of its kind.
std::string UnopenedFileText(const std::string& File);
// A file the user named did not become a node: the reason is logged as an
// error and shown (the start-up platform's warning box, standard error
// without a display). Random bytes, a text file or an empty patch file used to
// give an empty window or nothing, with no word.
void ReportUnopenedFile(const std::string& File);
// The "/o" files of the command line as nodes of the root patch, each that
// does not become one reported; the number of those.
std::int32_t OpenCommandLineFilesReporting();

}  // namespace zarn
