// The association of patch files with this program, the desktop's way: an XDG
// MIME package that gives "*.znp" the type "application/x-zarn-patch", and a
// desktop entry for that type whose command opens the files as nodes ("/o").
// Both live in the user's data folder, so no administrator is needed;
// start-up writes them when they are missing or name another executable.
// Opening a file as the root patch ("/r") joins the entry's actions with the
// main window, which reads that switch.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

// The MIME type of patch files.
constexpr const char* KPatchMimeType = "application/x-zarn-patch";

// The user's data folder with a trailing "/": $XDG_DATA_HOME when it is an
// absolute path, else $HOME/.local/share; "" when neither is set.
std::string UserDataFolder();

struct TKFileAssociation {
    std::string MimePackagePath;  // <data>/mime/packages/zarn.xml
    std::string MimePackage;
    std::string DesktopEntryPath;  // <data>/applications/zarn.desktop
    std::string DesktopEntry;
};

// What the two files hold for Executable, below DataFolder (with a trailing
// "/"). EKError, saying why, when Executable cannot be named in a desktop
// entry that desktops load: a control character, bytes that are not UTF-8,
// or a "%".
TKFileAssociation MakeFileAssociation(const std::string& Executable, const std::string& DataFolder);

// True when both files exist and hold exactly what Association says: the
// association is there and names this executable.
bool FileAssociationIsCurrent(const TKFileAssociation& Association);

// Writes the MIME package, then the desktop entry; folders are created as
// needed and each file is replaced in one step (written beside it, then
// renamed), so a reader never sees half a file. EKFileError on the first
// failure; what follows it is not written.
void WriteFileAssociation(const TKFileAssociation& Association);

// One argument of a desktop entry's command: in double quotes, with '"', '`',
// '$' and '\' escaped for the command and the result escaped again as a
// desktop-entry string ('\' doubled), '%' doubled.
std::string DesktopExecArgument(std::string_view Argument);

}  // namespace zarn
