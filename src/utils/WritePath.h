// Writing files at paths that patches (and through them, outside input) name.
//
// - A whole-file write never truncates the file it replaces: the text goes to
//   a new file in the target's folder, is made durable, and then takes the
//   target's name in one rename. A write that fails halfway (a full disk, a
//   folder without write permission) leaves the previous file whole.
// - Appending opens the file with O_APPEND (created when missing).
// - No folder is ever created on the way.
// - Confinement: when a confinement folder is given, a path that does not lie
//   inside it (after following links as far as the path exists) is refused
//   before anything is opened. Whether writes are confined is a setting
//   (GWriteSettings), off by default; callers that mirror a cluster server
//   confine always.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

// The write setting: off by default, so patches write where they name.
struct TKWriteSettings {
    // Writes of patch nodes stay inside Folder (or, when Folder is empty,
    // inside the folder of the patch that writes).
    bool ConfineWrites = false;
    std::string Folder;
};
extern TKWriteSettings GWriteSettings;

// Whether Path lies inside Folder (Folder itself excluded): both made
// absolute and normal, links followed as far as each exists.
bool IsPathInsideFolder(std::string_view Path, std::string_view Folder);

// Nothing when ConfineFolder is empty or FileName lies inside it; otherwise
// EKFileError "Writing outside the folder \"<folder>\" is not allowed: \"<file>\"".
void CheckWritePath(const std::string& FileName, const std::string& ConfineFolder);

// Replaces (or creates) FileName with S as described above. An existing
// file keeps its permission bits; a new one gets 0644. EKFileError on any
// failure, the target untouched.
void WriteFileReplacing(std::string_view S, const std::string& FileName, const std::string& ConfineFolder = {});
// Appends S to FileName (created when missing, no line break added).
// EKFileError on failure.
void AppendToFile(std::string_view S, const std::string& FileName, const std::string& ConfineFolder = {});

}  // namespace zarn
