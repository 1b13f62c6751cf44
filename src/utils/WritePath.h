// Writing files at paths that patches (and through them, outside input) name.
// Every node that creates, replaces, appends to, moves, copies or deletes a
// file asks IsWritePathAllowed (or CheckWritePath) first.
//
// - Confinement: off by default. With [Writers] Confine = 1 in the user's
//   settings (or always on a cluster client, whose patches come from its
//   server) a node may write only inside the folder tree of its patch's file
//   or inside [Writers] OutputFolder. Paths are compared canonical: "..",
//   links to folders and a link at the written name itself (followed as the
//   write would follow it, even when its target does not exist yet) cannot
//   lead out.
// - A whole-file write never truncates the file it replaces: the text goes to
//   a new file beside the file the name leads to (links followed, so a link
//   stays a link and its target is written), is made durable, and then takes
//   that file's name in one rename. A write that fails halfway leaves the
//   previous file whole. The new file has a short hidden name of its own
//   (CreateFileBeside), so any name the folder allows can be written. A name
//   that leads to a FIFO, a device or a folder is refused, never replaced.
//   Copies and moves across file systems replace their destinations the same
//   way (CopyFileContents, MoveFileReplacing and TKReplacingFile in
//   utils/FileUtils.h), and so does every writer that streams a file
//   (videos, images, meshes, snapshots). The rename needs only the folder's
//   permission: a file there that the user may not write (a read-only file)
//   is refused as an open would refuse it, never replaced. The new file is
//   registered while it is written (utils/Temporaries.h), so a quit at once
//   removes it, and a start after a run that was killed removes it too.
// - Appending opens the file with O_APPEND (created when missing), never
//   blocking, and only a regular file. An append that fails halfway (a full
//   disk) is cut off again: the file ends as it did before.
// - No folder is ever created on the way.
#pragma once

#include <string>
#include <string_view>

namespace zarn {

// Where writer nodes may write.
struct TKWriteConfinement {
    bool Confine = false;
    std::string OutputFolder;
};
// Replaces the setting (tests, and the settings file read on first use).
void SetWriteConfinement(const TKWriteConfinement& Value);
// The setting, read from [Writers] Confine and OutputFolder of the user's
// settings file on first use unless set before; Confine is on while forced.
TKWriteConfinement GetWriteConfinement();
// Confinement forced on whatever the settings say (a cluster client).
void ForceWriteConfinement(bool On);

// Whether Path lies inside Folder (Folder itself excluded): both made
// absolute and normal, links followed as far as each exists.
bool IsPathInsideFolder(std::string_view Path, std::string_view Folder);

// Whether a node may write the file Path (absolute, already resolved against
// the patch) for a patch whose file lies in PatchFolder (empty for a patch
// never saved). Both the name's own place and the file a write through it
// lands on must lie inside. Reason says why a path was refused.
bool IsWritePathAllowed(const std::string& Path, const std::string& PatchFolder,
                        std::string* Reason = nullptr);
// Nothing when IsWritePathAllowed; otherwise EKFileError
// "Not writing \"<file>\": <reason>".
void CheckWritePath(const std::string& FileName, const std::string& PatchFolder);

// Replaces (or creates) FileName with S as described above, after
// CheckWritePath. The file keeps its permission bits; a new one gets
// NewFileMode() (0666 less the umask).
// EKFileError on any failure, the file untouched.
void WriteFileReplacing(std::string_view S, const std::string& FileName, const std::string& PatchFolder);
// The same for a file the user named (a snapshot saved through a dialog, a
// tool's output): no confinement applies.
void ReplaceFileKeepingMode(std::string_view S, const std::string& FileName);
// Appends S to FileName (created when missing, no line break added), after
// CheckWritePath. EKFileError on failure.
void AppendToFile(std::string_view S, const std::string& FileName, const std::string& PatchFolder);

}  // namespace zarn
