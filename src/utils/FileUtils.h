// File functions: listing folders, reading and writing whole files, deleting
// inside a folder, links, drives, file times, and the background file copier.
// Path spelling (separators, absolute paths) is decided in utils/Paths.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "utils/Errors.h"

namespace zarn {

// A file that cannot be opened, created or written.
class EKFileError : public EKError {
public:
    explicit EKFileError(const std::string& message) : EKError(message) {}
};

// Option bits of ListFiles and CollectFiles.
enum : std::uint8_t {
    lfoFoldersOnly = 0x02,  // list folders (names not starting with "."), each with "/" appended
    lfoHidden = 0x04,       // include hidden entries (names starting with ".")
    lfoSystem = 0x08,       // include special files (devices, pipes, sockets, dangling links)
    lfoRecurse = 0x10,      // then search every subfolder not starting with ".", depth first
};

// Whether Name matches the wildcard Mask: "*" any run, "?" any one character,
// ASCII letters without regard to case; "*.*" matches every name.
bool MatchesMask(std::string_view Name, std::string_view Mask);

// What a listing left out: the folders it could not list, by reason. A
// folder that does not exist is none of them.
struct TKListingGaps {
    std::int64_t TooLong = 0;     // folders whose path passes PATH_MAX: no call opens them by name
    std::int64_t Unreadable = 0;  // folders that could not be read (no permission, an error)
    std::string FirstTooLong, FirstUnreadable, UnreadableReason;
    void Add(const std::string& Folder, int Error);
    bool Empty() const { return TooLong == 0 && Unreadable == 0; }
    // One sentence with the counts, the first folder of each kind and the reason; empty when none.
    std::string Text() const;
};

// A new list filled by CollectFiles.
std::vector<std::string> ListFiles(std::string_view Folder, std::string_view Mask, std::uint8_t Options);
// Appends to List the full paths of the entries of Folder matching Mask that
// Options allow; files only unless lfoFoldersOnly. Entries come sorted by name
// (ASCII letters without regard to case), so listings do not depend on the order
// the file system keeps. With lfoRecurse every subfolder (name not starting
// with ".") is then searched the same way, after the folder's own matches; links
// to folders are listed but not followed, so a link loop cannot recurse forever.
// A folder that does not exist or cannot be read adds nothing; one that
// cannot be read, or whose path is too long to be opened, is counted in Gaps
// when given. The listing stops once List holds Most entries.
void CollectFiles(std::vector<std::string>& List, std::string_view Folder, std::string_view Mask,
                  std::uint8_t Options, std::size_t Most = SIZE_MAX, TKListingGaps* Gaps = nullptr);
// Without FoldersOnly adds Path (the folder with a trailing separator plus the
// found name); with it adds Path + "/" only when the entry is a folder (IsFolder,
// links followed) whose Name does not start with ".".
void AddFoundEntry(std::vector<std::string>& List, bool IsFolder, std::string_view Name, const std::string& Path,
                   bool FoldersOnly);

// Deletes the file FileName inside Folder (the current directory when empty);
// true when it was deleted. FileName must be a plain name: empty, ".", "..",
// and names holding a separator are refused without trying, and the joined
// path must still lie in Folder. Folders are not deleted.
bool DeleteFileInFolder(std::string_view Folder, std::string_view FileName);

// A file larger than the reader's limit, refused before it is read.
class EKFileTooLarge : public EKFileError {
public:
    EKFileTooLarge(const std::string& message, std::uint64_t ALimit) : EKFileError(message), Limit(ALimit) {}
    const std::uint64_t Limit;
};

// The most a whole-file read takes into memory by default (256 MB): a text, a
// playlist, a mesh or an effect is far smaller; a sparse or endless file
// named by a patch is refused instead of filling memory.
inline constexpr std::uint64_t KMaxWholeFileBytes = std::uint64_t(256) << 20;
// The most a whole-file read takes of a file whose size reads 0 (16 MB): the
// kernel's files in /proc and /sys tell no size, and some read on without end
// (/proc/self/pagemap gives gigabytes); those a patch reads on purpose
// (/proc/meminfo, /proc/self/maps, even /proc/kallsyms) are far smaller. Read
// to the whole-file bound, such a file held 500 MB before it was refused and
// held the frame that read it for a second and more.
inline constexpr std::uint64_t KMaxUnsizedFileBytes = std::uint64_t(16) << 20;
// The largest file the copiers copy (64 GB); a copy takes the source as large
// as it was when the copy began, so a file that grows meanwhile cannot fill
// the disk.
inline constexpr std::uint64_t KMaxCopyBytes = std::uint64_t(64) << 30;

// Whether FileName (links followed) names a regular file. Every reader of a
// named file asks this before it opens the file or hands the name to a
// library: a FIFO blocks the open until a writer comes, a device may never
// end (/dev/zero) or act on being opened. Reason, when given, receives why
// not, as a sentence for a log line: "It is a FIFO, not a regular file." (a
// folder, a device, a socket), or the error of the look-up ("No such file or
// directory").
bool IsRegularFile(const std::string& FileName, std::string* Reason = nullptr);
// Opens FileName (links followed) for reading, only when it is a regular
// file, and without ever blocking: a device is not opened at all, and a FIFO
// swapped in after the look-up is caught on the opened file. The descriptor
// (blocking again, close-on-exec), or -1 with Reason set as IsRegularFile does.
int OpenRegularFileToRead(const std::string& FileName, std::string& Reason);
// Opens FileName (links followed) for writing with Flags added (O_TRUNC,
// O_APPEND), created with mode 0666 (less the umask) when missing, without
// ever blocking; a name that stands for anything but a regular file (a FIFO,
// a device, a folder) is refused and left as it is. The descriptor or -1 with
// Reason set.
int OpenRegularFileToWrite(const std::string& FileName, int Flags, std::string& Reason);

// What a file's contents were at one look: device, inode, size, modification
// and change times. Two looks at one descriptor that give the same stamp saw
// the same bytes: a write changes the size or the times (a rewrite in place of
// the same length too), a file swapped under the name is another inode.
struct TKFileStamp {
    std::uint64_t Device = 0, Inode = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedSeconds = 0, ModifiedNanoseconds = 0;
    std::int64_t ChangedSeconds = 0, ChangedNanoseconds = 0;
    // The file still changed at the last of StampFile's looks: no second
    // look matches this stamp.
    bool Unsettled = false;
    bool operator==(const TKFileStamp&) const = default;
};
// The stamp of the file open on Fd (an fstat of the descriptor, never of a
// name); false with errno set when the look fails. A file last changed in
// the current tick of the clock the kernel stamps files with is looked at
// again once that tick is over (a few milliseconds): a write within the same
// tick would leave the times as they were, and a file rewritten in place
// keeps its size. One that goes on changing for eight ticks is stamped
// Unsettled.
bool StampFile(int Fd, TKFileStamp& Out);
// A second look at the descriptor: whether the file open on Fd is no longer
// what Before saw (or cannot be looked at).
bool FileChangedSince(int Fd, const TKFileStamp& Before);
// The reason every reader gives for a file that changed while it was read.
inline constexpr const char* KFileChangedText = "the file changed while it was read";

// How a whole-file read ended.
enum class TKFileReadOutcome : std::uint8_t {
    froRead,      // Content holds the whole file, as one stamp saw it
    froFailed,    // it could not be opened or read; Reason says why
    froTooLarge,  // it holds more than the bound
    froChanged,   // it changed while it was read, twice: Reason is KFileChangedText
};
// The one way to read a whole file: every byte of the regular file open on Fd
// (from its start), read through that descriptor only, at most MaxBytes (a
// file whose size reads 0: KMaxUnsizedFileBytes, when less). The file is
// stamped before the read and looked at again after it; a file that changed
// meanwhile is read anew once, and refused with KFileChangedText when it
// changed again, so Content is never a mixture of two files. Reason, on
// anything but froRead, is a sentence for a log line; Stamp, when given,
// receives the stamp of what Content holds.
TKFileReadOutcome ReadWholeDescriptor(int Fd, std::string& Content, std::string& Reason,
                                      std::uint64_t MaxBytes = KMaxWholeFileBytes, TKFileStamp* Stamp = nullptr);
// OpenRegularFileToRead, then ReadWholeDescriptor: a file by name, opened
// once without blocking (a FIFO or a device is refused at once).
TKFileReadOutcome ReadWholeFile(const std::string& FileName, std::string& Content, std::string& Reason,
                                std::uint64_t MaxBytes = KMaxWholeFileBytes, TKFileStamp* Stamp = nullptr);
// Parts of one file read through its descriptor as one look at it, for a
// reader that takes a file in several reads (a header, then what it names;
// the two ends of a file): Begin stamps the file, Read takes pieces of it
// with pread (the descriptor's offset untouched), Changed looks again. A
// reader that finds the file changed after its reads begins anew once, and
// refuses the file with KFileChangedText when it changed again; what it read
// before Changed said no is never an answer.
class TKFileParts {
public:
    explicit TKFileParts(int Fd) : FFd(Fd) {}
    // Stamps the file (StampFile); false with errno set when it cannot.
    bool Begin() { return StampFile(FFd, FStamp); }
    const TKFileStamp& Stamp() const { return FStamp; }
    // The size the file had at Begin.
    std::uint64_t Size() const { return FStamp.Size > 0 ? std::uint64_t(FStamp.Size) : 0; }
    // Up to Count bytes at From into Out: the bytes read, fewer only where
    // the file ends; -1 with errno set when a read fails.
    std::int64_t Read(std::uint64_t From, void* Out, std::uint64_t Count) const;
    // Whether the file is no longer what Begin saw (or cannot be looked at).
    bool Changed() const { return FileChangedSince(FFd, FStamp); }

private:
    int FFd;
    TKFileStamp FStamp;
};

namespace detail {
// Tests only: called in the whole-file read and in TKFileParts::Read after
// every piece read (Offset: where the piece ended; in the whole-file read,
// the bytes read so far in this attempt), so a test can change the file
// between the steps. Null outside tests.
using TKWholeReadStep = void (*)(int Fd, std::uint64_t Offset);
inline std::atomic<TKWholeReadStep> GWholeReadStep{nullptr};
}  // namespace detail

// Whether FileName (links followed) is a file of the kernel's (in /proc or
// /sys) whose size reads 0: what it holds is made as it is read, and may
// never end.
bool IsKernelFileWithoutSize(const std::string& FileName);
// The whole file, byte for byte. EKFileError when it cannot be opened or read
// or is no regular file; EKFileTooLarge when it holds more than MaxBytes (a
// file whose size reads 0: more than KMaxUnsizedFileBytes, when less).
std::string LoadFileToString(const std::string& FileName, std::uint64_t MaxBytes = KMaxWholeFileBytes);
// A file that may steer the program from the working folder (the start-up
// arguments, the splash picture), read only when it is safe to: opened without
// blocking (a FIFO or a device cannot stall it), and taken only when it is a
// regular file of at most MaxBytes, owned by this user or by root, and
// writable by no other user (group write only for the user's own group).
enum class TKOwnFileRead {
    ofrLoaded,   // Content holds the whole file
    ofrMissing,  // there is no such file
    ofrRefused,  // Reason says why it was not read
};
TKOwnFileRead LoadOwnFile(const std::string& FileName, std::size_t MaxBytes, std::string& Content,
                          std::string& Reason);
// Creates or truncates the file and writes S. EKFileError on failure.
void SaveStringToFile(std::string_view S, const std::string& FileName);
// Appends S (no line break added), creating the file when missing: all of
// it or nothing (AppendWhole). EKFileError on failure, saying what became of
// the file.
void AppendStringToFile(std::string_view S, const std::string& FileName);
// What AppendWhole did.
struct TKAppendResult {
    int Error = 0;              // the errno of the write that failed; 0 when all of it went in
    std::uint64_t Written = 0;  // the bytes that had gone in (before the failure)
    std::uint64_t Length = 0;   // the file's length afterwards
    int TakeBackError = 0;      // why what had gone in could not be cut off again; 0 when it was
};
// Appends all of S to the regular file open on Fd with O_APPEND, or nothing:
// when a write fails (a full disk, a quota), the part of S that went in is
// cut off again (ftruncate to where it began), so a failed append leaves no
// torn record at the file's end.
TKAppendResult AppendWhole(int Fd, std::string_view S);
// "Cannot write file "<name>". <reason>. " and what became of the file, for a failed AppendWhole of Size
// bytes.
std::string AppendFailureText(const std::string& FileName, std::size_t Size, const TKAppendResult& Result);
// The file a write to FileName lands on: absolute, its folders canonical as
// far as they exist, and a link at the name itself followed (a relative
// target taken from the link's folder), also when its target does not exist
// yet, up to 40 links deep.
std::string FileToWrite(const std::string& FileName);
// The permission bits a new file gets: 0666 less the process's umask, as
// the kernel gives a file that open() creates.
unsigned NewFileMode();
// A new, empty file beside Target (in its folder) that a write replacing
// Target fills and then renames to Target's name: made exclusively (never an
// existing file, O_EXCL), readable and writable by its owner only while it
// is written, under a short hidden name of bounded length (".~zarn-" and six
// characters), so that it fits the folder whatever the length of Target's own
// name (a name of 255 bytes has no room for anything added). Target is
// spelled as the file system spells it (FileSystemPath); the new file's
// absolute path goes to Temp; -1 with errno set when none can be made.
//
// The rename needs only the folder's permission: an existing Target that
// this user could not open for writing (a read-only file) is refused with
// EACCES, as a write into it would be, so replacing never widens what the
// user may change.
//
// The file is registered (utils/Temporaries.h) until RenameFileBeside or
// RemoveFileBeside: a quit at once removes it, and a start after a run that
// was killed finds it. A quit at once that began refuses it (ECANCELED).
int CreateFileBeside(const std::string& Target, std::string& Temp);
// Gives the file CreateFileBeside made the name Target (both as the file
// system spells them, as CreateFileBeside takes Target); 0 or the errno of
// the rename (the file then stays, still registered, for RemoveFileBeside).
int RenameFileBeside(const std::string& Temp, const std::string& Target);
// Removes the file CreateFileBeside made (a write that failed or was called off).
void RemoveFileBeside(const std::string& Temp);
// What SaveFileWhole did.
struct TKSaveResult {
    std::string Refused;        // why the name was refused before anything was written (a FIFO, a file
                                // this user may not write): a sentence naming the file; empty when not
    int Error = 0;              // the errno of the step that failed; 0 when the file was saved
    bool NotCreated = false;    // Error came from making the new file beside it (a missing folder)
    std::string BackupFailure;  // why the backup could not be made (the save went on); empty when made
    // Set when the device failed while the new bytes were copied into a file
    // of more names (after their room was sure): the file is torn, its
    // backup holds the old bytes, and this file beside it the new ones.
    std::string KeptBeside;
    bool Saved() const { return Refused.empty() && Error == 0; }
};
// Saves S as the file FileToWrite(FileName) names so that a save that fails
// anywhere (a full disk, a quota, a removed folder) leaves the file, every
// name it has and its backup as they were: S is first written whole and
// made durable in a new file beside it (CreateFileBeside), and only then
// takes the file's place. A new file, or one of a single name, is replaced
// by a rename (it gets Mode, and the old file's owner and group); a file of
// more names (hard links), or whose owner or group a new file cannot get,
// keeps its inode, so that every name shows the new text: the room for S is
// made sure of in it (allocated, or grown into) before a byte of it is
// overwritten from the finished copy. A name that leads to anything but a
// regular file (a FIFO, a device, a folder) is refused and left as it is.
//
// With a Backup name, the file as it was before takes that name once the
// save is done, whole or not at all (a hard link where the file is
// replaced, a durable copy where it is written into); a backup that cannot
// be made leaves the previous backup as it was and does not stop the save.
TKSaveResult SaveFileWhole(std::string_view S, const std::string& FileName, unsigned Mode,
                           const std::string& Backup = {});
// The sentence that names a KeptBeside file, for a message.
std::string KeptBesideText(const std::string& KeptBeside);
// SaveFileWhole without a backup; EKFileError on failure (the file as it was).
void ReplaceFileWithString(std::string_view S, const std::string& FileName, unsigned Mode);
// The permission bits a file replacing FileName keeps: those of the file
// there (links followed), NewFileMode() for a new one.
unsigned ReplacedFileMode(const std::string& FileName);

// A file written as a stream that replaces its target only when complete: the
// bytes go to a new file beside FileToWrite(target), which takes that name on
// Commit, as SaveFileWhole puts its copy in place (a link stays a link, a
// file of more names keeps them; a FIFO, a device or a folder is refused at
// Open). Until then the previous file stays as it was; a file that is
// never committed (Abort, or destruction) is removed again.
class TKReplacingFile {
public:
    TKReplacingFile() = default;
    TKReplacingFile(const TKReplacingFile&) = delete;
    TKReplacingFile& operator=(const TKReplacingFile&) = delete;
    ~TKReplacingFile();

    // Creates the new file for Target (false and Error() when it cannot).
    // Aborts a file still open. The file gets Mode when committed; without
    // one, ReplacedFileMode(Target).
    bool Open(const std::string& Target);
    bool Open(const std::string& Target, unsigned Mode);
    bool IsOpen() const { return FFd >= 0; }
    int Fd() const { return FFd; }
    const std::string& Target() const { return FTarget; }
    // The new file's name, for writers that hand the path to a library.
    const std::string& TempPath() const { return FTemp; }
    bool Write(const void* Data, std::size_t Size);
    bool WriteAt(std::uint64_t Offset, const void* Data, std::size_t Size);
    // Makes the bytes durable and gives the new file the target's name.
    bool Commit();
    void Abort();
    const std::string& Error() const { return FError; }
    // The errno of the write or commit that failed (0 when Open refused the target).
    int ErrorNumber() const { return FErrno; }

private:
    bool Fail(const std::string& What, int Errno);

    int FFd = -1;
    int FErrno = 0;
    unsigned FMode = 0600;
    std::string FTarget, FFile, FTemp, FError;  // FFile: the file the target's name leads to
};

// Whether both names reach one existing file (through links too).
bool IsSameFile(const std::string& A, const std::string& B);
// Copies the whole of Source, as large as it was when it was opened, into a
// new file beside Destination (TKReplacingFile) that takes Destination's name
// only when it is whole and durable. It gets the source's read, write and run
// bits, never more than the file it replaces had (less the umask, for a new
// one, as cp makes it): a copy of a private file stays private. Both must be
// regular files (neither end can block, /dev/zero cannot fill the disk; a
// link at Destination is written through); a source above MaxBytes is
// refused, and so is a destination that is the source itself (directly or
// through a link), before anything is opened. EKFileError on every failure, Destination then as it was (a
// full disk leaves the previous file whole, never a partial copy).
void CopyFileContents(const std::string& Source, const std::string& Destination,
                      std::uint64_t MaxBytes = KMaxCopyBytes);
// Moves From to To with a rename of the file system, onto the file a link at
// To leads to (a FIFO, a device or a folder there is refused and left as it
// is, and so is a file this user may not write, and one that is From itself
// under another name, a hard link of it, which a rename would leave as it is
// without a word). Across file systems From is copied as CopyFileContents does, keeping
// all its permission bits as a rename would, and removed once the copy has
// replaced To whole: a move that fails halfway (a full disk) leaves both files as they were.
// EKFileError on failure.
void MoveFileReplacing(const std::string& From, const std::string& To);

// The entry of Folder whose name equals Name without regard to case (the first by
// name when there are several); empty when there is none. Count receives the number
// of such entries. Entries whose names are no UTF-8 cannot be opened by their names
// and are left out; their full paths go to Unreadable when it is given.
std::string FindEntryIgnoringCase(const std::string& Folder, const std::string& Name, int& Count,
                                  std::vector<std::string>* Unreadable = nullptr);
// The existing file Path names ("\" read as "/"); when no file has exactly its name,
// the one whose path matches it without regard to case, folder by folder (files named
// on systems that ignore case, such as the names stored in patches). Empty when there
// is none.
std::string FindFileIgnoringCase(const std::string& Path, std::vector<std::string>* Unreadable = nullptr);

// FindFileIgnoringCase, or Path itself (native) when no file matches: how names of files
// to read are taken from stored texts.
std::string ResolveFileCase(const std::string& Path);

// Symbolic links stand in for shell links: the target of the link FileName
// (a relative target taken from the link's folder) when it exists, else
// FileName itself.
std::string ResolveShortcut(const std::string& FileName);
void ResolveShortcutInPlace(std::string& FileName);

// Drive types, numbered as on the systems patches come from.
enum : int {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6,
};
// The mount point (with a trailing "/") of the first mounted file system of
// that type, in mount order; empty when there is none. Mounts stand in for
// drives: a block device is fixed or (when the kernel marks it) removable,
// optical formats and sr devices are CD-ROMs, network file systems are remote,
// tmpfs and ramfs are RAM disks; pseudo file systems are not drives.
std::string FindFirstDriveOfType(int DriveType);
namespace detail {
// The same over a mount table in /proc/mounts form and a sysfs class/block folder.
std::string FindFirstDriveOfTypeIn(int DriveType, std::string_view MountTable,
                                   const std::string& SysClassBlock);
}  // namespace detail

// Opens the file for reading (a FIFO without waiting for a writer; a device
// is only looked at, never opened); false with all three 0 when that fails.
// Otherwise the creation, last-write and last-access times in local time as
// days since 1899-12-30, and true. Where the file system keeps no creation
// time, the time of the last status change stands in.
bool GetFileTimes(const std::string& FileName, double& Created, double& Modified, double& Accessed);

// The outcome of one destination of a TKFileCopyThread.
enum TKFileCopyResult : std::uint8_t {
    fcrPending = 0,  // not reached (yet, or the copy was stopped before it)
    fcrCopied = 1,   // the whole source was written
    fcrFailed = 2,   // source unreadable, destination not writable, or stopped halfway
};

// Copies files in the background: destination i receives source
// i mod (number of sources), opened and bounded as CopyFileContents does
// (regular files only, at most KMaxCopyBytes), so no open or read can hold the
// thread and a stop request is heard between chunks. Starts at once; the object is not freed when the
// thread ends; destroying it asks the thread to stop and waits for it.
//
// Progress: 0 at the start, 0.1 once the total size is known, then
// 0.1 + 0.9 x copied / total, and 1 at the end. Finished becomes 1 at the end,
// in every case; the results and the error count are complete from then on.
//
// Earlier sizes were summed in whole kilobytes, and a total of 0 ended the copy
// without copying: sources under 1 KB were never copied while Finished said
// done. Sizes are bytes now, every file is copied whatever its size, and each
// destination reports whether it was written. Each destination is written
// as CopyFileContents writes it: it is replaced only by a whole copy, so an
// unreadable source, a full disk or a stopped copy leaves it as it was. A destination that is the source
// itself (directly or through a link) used to be truncated before it was read, which emptied it: it is now
// refused and marked failed.
class TKFileCopyThread {
public:
    TKFileCopyThread(const std::vector<std::string>& ASources, std::int32_t AChunkSize,
                     const std::vector<std::string>& ADestinations);
    ~TKFileCopyThread();
    TKFileCopyThread(const TKFileCopyThread&) = delete;
    TKFileCopyThread& operator=(const TKFileCopyThread&) = delete;

    double GetProgress() const;
    // One result per destination, in order.
    std::vector<TKFileCopyResult> GetResults() const;
    // Destinations that failed or were not reached.
    std::int32_t GetErrorCount() const;
    // Why each destination that failed did, in order ("Cannot write file ...").
    std::vector<std::string> GetErrors() const;

    // 0 while copying, 1 once the thread is done (then the results are final).
    std::atomic<std::uint8_t> Finished{0};

    const std::vector<std::string> Sources;
    const std::vector<std::string> Destinations;
    const std::int32_t ChunkSize;  // bytes per copy step (at least 1 is used)

private:
    void SetProgress(double Value);
    void SetResult(std::size_t Index, TKFileCopyResult Value);
    void Execute(std::stop_token Stop);
    TKFileCopyResult CopyOne(const std::string& Source, const std::string& Destination, std::uint64_t Total,
                             std::uint64_t& Copied, std::stop_token& Stop, std::string& Error);

    mutable std::mutex Lock;  // guards Progress and the results
    double Progress = 0;
    std::vector<TKFileCopyResult> FResults;
    std::vector<std::string> FErrors;
    std::jthread FThread;  // last: starts once everything above exists
};

}  // namespace zarn
