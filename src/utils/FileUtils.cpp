#include "utils/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "utils/AnsiText.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"
#include "utils/Temporaries.h"
#include "utils/ThreadGuard.h"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// File names on disk are UTF-8: only ASCII letters fold, so that bytes of
// multi-byte characters never compare equal to other bytes.
char AsciiUpper(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }

bool MatchFrom(std::string_view Name, std::string_view Mask) {
    // Iterative wildcard match with one backtrack point for the last "*".
    std::size_t n = 0, m = 0, starMask = std::string_view::npos, starName = 0;
    while (n < Name.size()) {
        if (m < Mask.size() && (Mask[m] == '?' || AsciiUpper(Mask[m]) == AsciiUpper(Name[n]))) {
            ++n;
            ++m;
        } else if (m < Mask.size() && Mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < Mask.size() && Mask[m] == '*') ++m;
    return m == Mask.size();
}

// An entry of a folder as the listing read it: its name on disk and the
// type the file system told (DT_UNKNOWN when it tells none).
struct TKFolderEntry {
    std::string Name;
    unsigned char Type = DT_UNKNOWN;
};

// The entries of a folder (a name in memory's form), sorted by name with ASCII
// letters compared without regard to case (then byte for byte). Each name is
// read and folded once: sorting large folders would otherwise copy both names
// on every comparison. Read with readdir, not std::filesystem, which makes
// every entry's whole path and splits it into its parts: the allocations per
// entry grew with the folder's depth, and a chain of folders 2,200 deep took
// 1.2 GB and seconds of a core to list in the sanitizer build.
std::vector<TKFolderEntry> SortedEntries(const std::string& Folder, TKListingGaps* Gaps = nullptr) {
    struct TKKeyed {
        std::string Folded;
        TKFolderEntry Entry;
    };
    std::vector<TKKeyed> keyed;
    DIR* dir = ::opendir(AnsiToUtf8(Folder).c_str());
    int error = dir ? 0 : errno;
    while (dir) {
        errno = 0;
        const dirent* found = ::readdir(dir);
        if (!found) {
            error = errno;
            break;
        }
        const std::string_view name(found->d_name);
        if (name == "." || name == "..") continue;
        std::string folded(name);
        for (char& c : folded) c = AsciiUpper(c);
        keyed.push_back({std::move(folded), {std::string(name), found->d_type}});
    }
    if (dir) ::closedir(dir);
    if (error != 0 && Gaps) Gaps->Add(Folder, error);
    std::sort(keyed.begin(), keyed.end(), [](const TKKeyed& A, const TKKeyed& B) {
        const int c = A.Folded.compare(B.Folded);
        return c != 0 ? c < 0 : A.Entry.Name < B.Entry.Name;
    });
    std::vector<TKFolderEntry> entries;
    entries.reserve(keyed.size());
    for (TKKeyed& k : keyed) entries.push_back(std::move(k.Entry));
    return entries;
}

// The type of Entry of the folder (its path on disk, with a trailing
// separator), following a link with Follow; DT_UNKNOWN when it cannot be
// told (a dangling link). The listing read each entry's type already; only
// links (and file systems that report no type) cost a call.
unsigned char EntryType(const std::string& FolderOnDisk, const TKFolderEntry& Entry, bool Follow) {
    if (Entry.Type != DT_UNKNOWN && (Entry.Type != DT_LNK || !Follow)) return Entry.Type;
    struct stat info {};
    const std::string path = FolderOnDisk + Entry.Name;
    if ((Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return DT_UNKNOWN;
    return S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : S_ISLNK(info.st_mode) ? DT_LNK : DT_FIFO;
}

std::string ErrnoText(int Error) { return std::strerror(Error); }

// Writes all of S to Fd; false (errno set) on failure.
bool WriteAll(int Fd, std::string_view S) {
    const char* p = S.data();
    std::size_t left = S.size();
    while (left > 0) {
        ssize_t n = ::write(Fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

TKAppendResult AppendWhole(int Fd, std::string_view S) {
    TKAppendResult result;
    struct stat before {};
    const off_t known = ::fstat(Fd, &before) == 0 ? before.st_size : -1;
    off_t start = -1;  // where the appended bytes begin
    const char* p = S.data();
    std::size_t left = S.size();
    while (left > 0) {
        const ssize_t n = ::write(Fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result.Error = n < 0 ? errno : EIO;
            break;
        }
        if (start < 0) {
            // Appended at the end as it was then: another writer may have appended meanwhile.
            const off_t end = ::lseek(Fd, 0, SEEK_CUR);
            start = end >= n ? end - n : known;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        result.Written += static_cast<std::uint64_t>(n);
    }
    struct stat after {};
    if (result.Error != 0 && result.Written > 0) {
        if (start >= 0 && ::ftruncate(Fd, start) == 0)
            result.Length = static_cast<std::uint64_t>(start);
        else
            result.TakeBackError = start >= 0 ? errno : EIO;
    }
    if ((result.Error == 0 || result.Written == 0 || result.TakeBackError != 0) && ::fstat(Fd, &after) == 0)
        result.Length = static_cast<std::uint64_t>(after.st_size);
    return result;
}

std::string AppendFailureText(const std::string& FileName, std::size_t Size, const TKAppendResult& Result) {
    std::string text = "Cannot write file \"" + FileName + "\". " + ErrnoText(Result.Error) + ". ";
    const std::string of = std::to_string(Result.Written) + " of the " + std::to_string(Size) + " bytes";
    if (Result.Written == 0)
        text += "Nothing was appended; the file is as it was (" + std::to_string(Result.Length) + " bytes).";
    else if (Result.TakeBackError == 0)
        text += "The " + of + " that went in were taken back; the file is as it was (" +
                std::to_string(Result.Length) + " bytes).";
    else
        text += "The " + of + " that went in could not be taken back (" + ErrnoText(Result.TakeBackError) +
                "); the file ends in them.";
    return text;
}

namespace {

void WriteFile(std::string_view S, const std::string& FileName, int Flags) {
    std::string reason;
    const int fd = OpenRegularFileToWrite(FileName, Flags, reason);
    if (fd < 0) throw EKFileError("Cannot create file \"" + FileName + "\". " + reason);
    if (Flags & O_APPEND) {
        const TKAppendResult appended = AppendWhole(fd, S);
        const bool closed = ::close(fd) == 0;
        if (appended.Error != 0) throw EKFileError(AppendFailureText(FileName, S.size(), appended));
        if (!closed) throw EKFileError("Cannot write file \"" + FileName + "\". " + ErrnoText(errno));
        return;
    }
    const bool ok = WriteAll(fd, S);
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed) {
        throw EKFileError("Cannot write file \"" + FileName + "\". " + ErrnoText(ok ? errno : writeError));
    }
}

// Seconds since 1970 (UTC) to days since 1899-12-30 in local time.
double UnixToLocalDays(std::int64_t Seconds, std::uint32_t Nanoseconds) {
    std::time_t t = static_cast<std::time_t>(Seconds);
    std::tm local{};
    if (!::localtime_r(&t, &local)) return 0;
    // Days of the civil date (proleptic Gregorian) counted from 1970-01-01.
    const int y = local.tm_year + 1900 - (local.tm_mon < 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mon = local.tm_mon + 1;
    const int doy = (153 * (mon + (mon > 2 ? -3 : 9)) + 2) / 5 + local.tm_mday - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days1970 = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    const double secondsOfDay =
        local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + Nanoseconds / 1e9;
    return static_cast<double>(days1970 + 25569) + secondsOfDay / 86400.0;
}

std::string DecodeMountField(std::string_view Field) {
    // /proc/mounts escapes blanks, tabs, line breaks and "\" as three octal digits.
    std::string out;
    for (std::size_t i = 0; i < Field.size(); ++i) {
        if (Field[i] == '\\' && i + 3 < Field.size() && Field[i + 1] >= '0' && Field[i + 1] <= '7' &&
            Field[i + 2] >= '0' && Field[i + 2] <= '7' && Field[i + 3] >= '0' && Field[i + 3] <= '7') {
            out += static_cast<char>((Field[i + 1] - '0') * 64 + (Field[i + 2] - '0') * 8 +
                                     (Field[i + 3] - '0'));
            i += 3;
        } else {
            out += Field[i];
        }
    }
    return out;
}

std::string ReadFirstLine(const fs::path& File) {
    std::ifstream in(File);
    std::string line;
    std::getline(in, line);
    return line;
}

bool IsRemovableBlockDevice(const std::string& Device, const std::string& SysClassBlock) {
    std::error_code ec;
    fs::path dev = fs::canonical(Device, ec);
    const std::string name = (ec ? fs::path(Device) : dev).filename().string();
    fs::path node = fs::path(SysClassBlock) / name;
    if (fs::exists(node / "removable", ec)) return ReadFirstLine(node / "removable") == "1";
    // A partition: the disk's folder holds the flag.
    fs::path disk = fs::canonical(node, ec);
    if (ec) return false;
    return ReadFirstLine(disk.parent_path() / "removable") == "1";
}

int ClassifyMount(const std::string& Device, const std::string& FsType, const std::string& SysClassBlock) {
    static const char* const remote[] = {"nfs",       "nfs4",           "cifs",  "smb3",       "smbfs",
                                         "sshfs",     "fuse.sshfs",     "9p",    "afs",        "ceph",
                                         "glusterfs", "fuse.glusterfs", "davfs", "fuse.davfs2"};
    for (const char* r : remote)
        if (FsType == r) return DRIVE_REMOTE;
    if (FsType == "tmpfs" || FsType == "ramfs") return DRIVE_RAMDISK;
    if (Device.rfind("/dev/", 0) != 0) return DRIVE_UNKNOWN;  // pseudo file systems are no drives
    const std::string name = fs::path(Device).filename().string();
    if (FsType == "iso9660" || FsType == "udf" || name.rfind("sr", 0) == 0) return DRIVE_CDROM;
    return IsRemovableBlockDevice(Device, SysClassBlock) ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

}  // namespace

bool MatchesMask(std::string_view Name, std::string_view Mask) {
    if (Mask == "*.*") return true;
    return MatchFrom(Name, Mask);
}

std::vector<std::string> ListFiles(std::string_view Folder, std::string_view Mask, std::uint8_t Options) {
    std::vector<std::string> list;
    CollectFiles(list, Folder, Mask, Options);
    return list;
}

void TKListingGaps::Add(const std::string& Folder, int Error) {
    // A folder that is not there (any more) is no gap: nothing was in it.
    if (Error == ENOENT || Error == ENOTDIR) return;
    if (Error == ENAMETOOLONG) {
        if (TooLong++ == 0) FirstTooLong = Folder;
    } else if (Unreadable++ == 0) {
        FirstUnreadable = Folder;
        UnreadableReason = ErrnoText(Error);
    }
}

std::string TKListingGaps::Text() const {
    std::string text;
    const auto first = [](std::int64_t Count, const std::string& Folder) {
        return (Count == 1 ? " (\"" : " (the first: \"") + Folder + "\")";
    };
    if (TooLong > 0)
        text = std::to_string(TooLong) +
               (TooLong == 1 ? " folder was left out: its path passes "
                             : " folders were left out: their paths pass ") +
               std::to_string(PATH_MAX) + " bytes, the longest the system opens" +
               first(TooLong, FirstTooLong);
    if (Unreadable > 0)
        text += std::string(text.empty() ? "" : "; ") + std::to_string(Unreadable) +
                (Unreadable == 1 ? " folder" : " folders") + " could not be read: " + UnreadableReason +
                first(Unreadable, FirstUnreadable);
    return text;
}

void CollectFiles(std::vector<std::string>& List, std::string_view Folder, std::string_view Mask,
                  std::uint8_t Options, std::size_t Most, TKListingGaps* Gaps) {
    const std::string folder = AddTrailingBackslash(Folder);
    // A mask with a folder part searches that folder.
    const std::string maskFolder = folder + ExtractFilePath(Mask);
    const std::string mask = ExtractFileName(Mask);
    const bool foldersOnly = (Options & lfoFoldersOnly) != 0;

    const std::string maskFolderOnDisk = AnsiToUtf8(maskFolder);
    for (const TKFolderEntry& entry : SortedEntries(maskFolder, Gaps)) {
        if (List.size() >= Most) return;
        const std::string name = Utf8ToAnsi(entry.Name);
        if (!MatchesMask(name, mask)) continue;
        const unsigned char type = EntryType(maskFolderOnDisk, entry, true);
        const bool isFolder = type == DT_DIR;
        const bool isSystem = !(isFolder || type == DT_REG);
        if (isFolder && !foldersOnly) continue;
        if (!name.empty() && name[0] == '.' && !(Options & lfoHidden)) continue;
        if (isSystem && !(Options & lfoSystem)) continue;
        AddFoundEntry(List, isFolder, name, maskFolder + name, foldersOnly);
    }

    if (Options & lfoRecurse) {
        const std::string folderOnDisk = AnsiToUtf8(folder);
        for (const TKFolderEntry& entry : SortedEntries(folder)) {
            const std::string name = Utf8ToAnsi(entry.Name);
            if (name.empty() || name[0] == '.') continue;
            if (EntryType(folderOnDisk, entry, false) != DT_DIR) continue;
            if (List.size() >= Most) return;
            CollectFiles(List, folder + name, Mask, Options, Most, Gaps);
        }
    }
}

void AddFoundEntry(std::vector<std::string>& List, bool IsFolder, std::string_view Name, const std::string& Path,
                   bool FoldersOnly) {
    if (!FoldersOnly) {
        List.push_back(Path);
        return;
    }
    if (IsFolder && !Name.empty() && Name[0] != '.') List.push_back(Path + "/");
}

bool DeleteFileInFolder(std::string_view Folder, std::string_view FileName) {
    if (FileName.empty() || FileName == "." || FileName == "..") return false;
    for (char c : FileName)
        if (IsPathSeparator(c)) return false;
    const std::string folder = MakeAbsoluteFolder(Folder, "");
    const fs::path target = FileSystemPath(folder + std::string(FileName));
    std::error_code ec1, ec2;
    const fs::path parent = fs::weakly_canonical(target.parent_path(), ec1);
    const fs::path home = fs::weakly_canonical(FileSystemPath(folder).parent_path(), ec2);
    if (ec1 || ec2 || parent != home) return false;
    return ::unlink(target.c_str()) == 0;
}

namespace {

// Why a file of that mode is no regular file, as a sentence; empty for a regular file.
std::string NotRegularReason(mode_t Mode) {
    const char* kind = S_ISREG(Mode)                    ? nullptr
                       : S_ISDIR(Mode)                  ? "a folder"
                       : S_ISFIFO(Mode)                 ? "a FIFO"
                       : S_ISSOCK(Mode)                 ? "a socket"
                       : S_ISCHR(Mode) || S_ISBLK(Mode) ? "a device"
                                                        : "a special file";
    return kind ? std::string("It is ") + kind + ", not a regular file." : std::string();
}

// Opens with O_NONBLOCK (a FIFO's open would wait for its other end) and
// O_NOCTTY, then takes only a regular file and makes the descriptor blocking
// again. Devices are refused before the open: opening one may act on it.
int OpenRegular(const std::string& FileName, int Flags, std::string& Reason) {
    const std::string path = FileSystemPath(FileName);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        Reason = NotRegularReason(info.st_mode);
        if (!Reason.empty()) return -1;
    } else if ((Flags & O_CREAT) == 0 || errno != ENOENT) {
        Reason = ErrnoText(errno);
        return -1;
    }
    const int fd = ::open(path.c_str(), Flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        Reason = ErrnoText(errno);
        return -1;
    }
    if (::fstat(fd, &info) != 0) {
        Reason = ErrnoText(errno);
    } else {
        Reason = NotRegularReason(info.st_mode);
    }
    if (!Reason.empty()) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

bool IsRegularFile(const std::string& FileName, std::string* Reason) {
    struct stat info {};
    std::string why = ::stat(FileSystemPath(FileName).c_str(), &info) == 0 ? NotRegularReason(info.st_mode)
                                                                           : ErrnoText(errno);
    if (Reason) *Reason = why;
    return why.empty();
}

int OpenRegularFileToRead(const std::string& FileName, std::string& Reason) {
    return OpenRegular(FileName, O_RDONLY, Reason);
}

int OpenRegularFileToWrite(const std::string& FileName, int Flags, std::string& Reason) {
    return OpenRegular(FileName, O_WRONLY | O_CREAT | Flags, Reason);
}

bool IsKernelFileWithoutSize(const std::string& FileName) {
    const std::string path = FileSystemPath(FileName);
    struct stat info {};
    struct statfs system {};
    return ::stat(path.c_str(), &info) == 0 && info.st_size == 0 && ::statfs(path.c_str(), &system) == 0 &&
           (system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC);
}

TKFileReadOutcome ReadWholeFile(const std::string& FileName, std::string& Content, std::string& Reason,
                                std::uint64_t MaxBytes, TKFileStamp* Stamp) {
    Content.clear();
    const int fd = OpenRegularFileToRead(FileName, Reason);
    if (fd < 0) return TKFileReadOutcome::froFailed;
    const TKFileReadOutcome outcome = ReadWholeDescriptor(fd, Content, Reason, MaxBytes, Stamp);
    ::close(fd);
    return outcome;
}

std::string LoadFileToString(const std::string& FileName, std::uint64_t MaxBytes) {
    std::string content, reason;
    const int fd = OpenRegularFileToRead(FileName, reason);
    if (fd < 0) throw EKFileError("Cannot open file \"" + FileName + "\". " + reason);
    struct stat info {};
    const bool sized = ::fstat(fd, &info) == 0 && info.st_size > 0;
    const TKFileReadOutcome outcome = ReadWholeDescriptor(fd, content, reason, MaxBytes);
    ::close(fd);
    if (outcome == TKFileReadOutcome::froTooLarge)
        throw EKFileTooLarge("Cannot read file \"" + FileName + "\". " + reason,
                             sized ? MaxBytes : std::min(MaxBytes, KMaxUnsizedFileBytes));
    if (outcome != TKFileReadOutcome::froRead)
        throw EKFileError("Cannot read file \"" + FileName + "\". " + reason);
    return content;
}

TKOwnFileRead LoadOwnFile(const std::string& FileName, std::size_t MaxBytes, std::string& Content,
                          std::string& Reason) {
    Content.clear();
    Reason.clear();
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return TKOwnFileRead::ofrMissing;
        Reason = "cannot open it: " + ErrnoText(errno);
        return TKOwnFileRead::ofrRefused;
    }
    // Everything below is decided on the opened file, so a rename in between
    // cannot swap in another one.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Reason = "cannot examine it: " + ErrnoText(errno);
    } else if (!S_ISREG(info.st_mode)) {
        Reason = "it is not a regular file";
    } else if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        Reason = "it belongs to another user";
    } else if ((info.st_mode & S_IWOTH) != 0 ||
               ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid())) {
        Reason = "other users may write to it";
    } else if (static_cast<std::uint64_t>(info.st_size) > MaxBytes) {
        Reason = "it is larger than " + std::to_string(MaxBytes) + " bytes";
    }
    if (Reason.empty()) {
        // The one way a file is read: a regular file never blocks, the bound
        // holds even if it grows meanwhile, and a file saved over while it
        // is read is read anew or refused, never taken half old, half new.
        std::string why;
        switch (ReadWholeDescriptor(fd, Content, why, MaxBytes)) {
            case TKFileReadOutcome::froRead:
                break;
            case TKFileReadOutcome::froTooLarge:
                Reason = "it is larger than " + std::to_string(MaxBytes) + " bytes";
                break;
            case TKFileReadOutcome::froChanged:
                Reason = KFileChangedText;
                break;
            case TKFileReadOutcome::froFailed:
                Reason = "cannot read it: " + why;
                break;
        }
    }
    ::close(fd);
    if (Reason.empty()) return TKOwnFileRead::ofrLoaded;
    Content.clear();
    return TKOwnFileRead::ofrRefused;
}

void SaveStringToFile(std::string_view S, const std::string& FileName) { WriteFile(S, FileName, O_TRUNC); }

void AppendStringToFile(std::string_view S, const std::string& FileName) { WriteFile(S, FileName, O_APPEND); }

std::string FindEntryIgnoringCase(const std::string& Folder, const std::string& Name, int& Count,
                                  std::vector<std::string>* Unreadable) {
    std::string best;
    Count = 0;
    std::error_code error;
    for (fs::directory_iterator it(FileSystemPath(Folder.empty() ? "." : Folder), error), end;
         !error && it != end; it.increment(error)) {
        const std::string found = FileSystemName(it->path().filename());
        if (!AnsiSameText(found, Name)) continue;
        if (!IsValidUtf8(it->path().filename().native())) {
            if (Unreadable) Unreadable->push_back(Folder + found);
            continue;
        }
        ++Count;
        if (best.empty() || found < best) best = found;
    }
    return best;
}

std::string FindFileIgnoringCase(const std::string& APath, std::vector<std::string>* Unreadable) {
    const std::string Path = ToNativePath(APath);
    std::error_code error;
    auto isFile = [&](const std::string& Name) {
        return !Name.empty() && fs::is_regular_file(FileSystemPath(Name), error);
    };
    if (isFile(Path)) return Path;
    if (ExtractFileName(Path).empty()) return {};
    std::string found = IsAbsolutePath(Path) ? "/" : "";
    std::size_t start = found.size();
    while (start <= Path.size()) {
        std::size_t end = Path.find('/', start);
        if (end == std::string::npos) end = Path.size();
        const std::string part = Path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        if (part == "." || part == ".." || fs::exists(FileSystemPath(found + part), error)) {
            found += part;
        } else {
            int count = 0;
            const std::string entry = FindEntryIgnoringCase(found, part, count, Unreadable);
            if (entry.empty()) return {};
            found += entry;
        }
        if (end < Path.size()) found += '/';
    }
    return isFile(found) ? found : std::string();
}

std::string ResolveFileCase(const std::string& Path) {
    std::string found = FindFileIgnoringCase(Path);
    return found.empty() ? ToNativePath(Path) : found;
}

std::string ResolveShortcut(const std::string& FileName) {
    std::error_code ec;
    const fs::path link = FileSystemPath(FileName);
    if (!fs::is_symlink(link, ec)) return FileName;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return FileName;
    if (target.is_relative()) target = link.parent_path() / target;
    target = target.lexically_normal();
    if (!fs::exists(target, ec)) return FileName;
    return FileSystemName(target);
}

namespace {

// The mode of a new file beside a target while it is written: its owner's only.
constexpr unsigned KBesideMode = 0600;

// The umask of the process, read where no other thread can see it change:
// the kernel's own report of it, or (before Linux 4.7) set and set back.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    static std::mutex lock;
    std::lock_guard guard(lock);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace

unsigned NewFileMode() { return 0666u & ~static_cast<unsigned>(CurrentUmask()); }

namespace {

// Whether this user may write the existing file Path (as the file system
// spells it, links followed), as an open for writing would decide; true when
// there is no such file. Reason receives why not.
bool MayWritePath(const std::string& Path, std::string* Reason) {
    // The effective ids decide, as they do for an open (root passes).
    if (::faccessat(AT_FDCWD, Path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return true;
    if (errno != EACCES && errno != EPERM && errno != EROFS && errno != ETXTBSY) return true;
    if (Reason) *Reason = ErrnoText(errno);
    return false;
}

}  // namespace

int CreateFileBeside(const std::string& Target, std::string& Temp) {
    Temp.clear();
    if (!MayWritePath(Target, nullptr)) return -1;  // errno set
    std::string folder;
    if (const std::size_t slash = Target.find_last_of('/'); slash != std::string::npos)
        folder = Target.substr(0, slash + 1);
    if (folder.empty() || folder[0] != '/') {
        // Registered by an absolute name: the working folder may change meanwhile.
        std::error_code ec;
        const std::string current = fs::current_path(ec).native();
        if (ec) {
            errno = ec.value();
            return -1;
        }
        folder = AddTrailingBackslash(current) + folder;
    }
    std::string name = folder + ".~zarn-XXXXXX";
    const TKTemporaryCreation creation;
    if (creation.Refused()) {
        errno = ECANCELED;
        return -1;
    }
    // mkostemp: O_EXCL with a name of six random characters, tried again on a clash, mode 0600.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    RegisterTemporary(name, fd);
    Temp = std::move(name);
    return fd;
}

int RenameFileBeside(const std::string& Temp, const std::string& Target) {
    if (::rename(Temp.c_str(), Target.c_str()) != 0) return errno;
    ForgetTemporary(Temp);
    return 0;
}

void RemoveFileBeside(const std::string& Temp) {
    if (Temp.empty()) return;
    const int saved = errno;
    ::unlink(Temp.c_str());
    ForgetTemporary(Temp);
    errno = saved;
}

std::string FileToWrite(const std::string& FileName) {
    std::error_code ec;
    fs::path path = fs::absolute(FileSystemPath(FileName), ec);
    if (ec) return FileName;
    for (int depth = 0; depth <= 40; ++depth) {
        fs::path folder = fs::weakly_canonical(path.parent_path(), ec);
        if (ec) folder = path.parent_path().lexically_normal();
        path = path.has_filename() ? folder / path.filename() : folder;
        if (!fs::is_symlink(path, ec)) break;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) break;
        path = target.is_absolute() ? target : folder / target;
    }
    return FileSystemName(path);
}

namespace {

// The file a replacing write of Target lands on; empty with Error set when
// that is not a regular file (missing is fine).
std::string ReplacedFile(const std::string& Target, std::string& Error) {
    const std::string file = FileSystemPath(FileToWrite(Target));
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        Error = "Cannot write file \"" + Target + "\". " +
                (S_ISLNK(info.st_mode) ? std::string("It is a link loop.") : NotRegularReason(info.st_mode));
        return {};
    }
    // Replaced through a rename, which only the folder's permission governs:
    // a file the user may not write stays as it is, as under an open.
    if (std::string reason; !MayWritePath(file, &reason)) {
        Error = "Cannot write file \"" + Target + "\". " + reason + ": this user may not write it.";
        return {};
    }
    return file;
}

// Copies the first Size bytes of the file open on In into the file open on
// Out, both from their starts; 0 or the errno of the read or write that failed.
int CopyFromStart(int In, int Out, std::uint64_t Size) {
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(Size, 1 << 20)) + 1);
    std::uint64_t done = 0;
    while (done < Size) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(Size - done, buffer.size()));
        const ssize_t n = ::pread(In, buffer.data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;  // the file shrank under the copy
        for (ssize_t put = 0; put < n;) {
            const ssize_t w = ::pwrite(Out, buffer.data() + put, static_cast<std::size_t>(n - put),
                                       static_cast<off_t>(done + static_cast<std::uint64_t>(put)));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            put += w;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return 0;
}

// Makes sure the file open on Fd (OldSize bytes long) has room for Size
// bytes before a byte of it is overwritten: its blocks up to Size are
// allocated without changing its length; where the file system allocates
// nothing ahead, the file is grown to Size with zeros after its old end.
// On failure (a full disk, a quota) whatever was added is given back and
// the old bytes are as they were; 0 or the errno.
int ReserveRoom(int Fd, std::uint64_t OldSize, std::uint64_t Size) {
    if (Size == 0) return 0;
    if (::fallocate(Fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(Size)) == 0) return 0;
    const int error = errno;
    if (error != EOPNOTSUPP && error != ENOSYS) {
        // Blocks allocated past the end before the failure go back.
        if (Size > OldSize) (void)::ftruncate(Fd, static_cast<off_t>(OldSize));
        return error;
    }
    if (Size <= OldSize) return 0;
    static const char zeros[65536] = {};
    for (std::uint64_t at = OldSize; at < Size;) {
        const auto n = ::pwrite(Fd, zeros, static_cast<std::size_t>(std::min<std::uint64_t>(Size - at, sizeof zeros)),
                                static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int failed = errno;
            (void)::ftruncate(Fd, static_cast<off_t>(OldSize));
            return failed;
        }
        at += static_cast<std::uint64_t>(n);
    }
    return 0;
}

// Puts the Size bytes of the finished file open on NewFd into the file
// Target itself, which keeps its inode and with it every name it has: the
// room is made sure of first (ReserveRoom), so a full disk leaves the old
// bytes as they were; 0 or the errno of the step that failed. Touched tells
// whether the old bytes were written over (an error of the device during
// the copy, after the room was sure).
int WriteIntoPlace(int NewFd, std::uint64_t Size, const std::string& Target, bool& Touched) {
    Touched = false;
    const int fd = ::open(Target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return errno;
    struct stat info {};
    int error = ::fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EINVAL : 0;
    if (error == 0) error = ReserveRoom(fd, static_cast<std::uint64_t>(info.st_size), Size);
    Touched = error == 0;
    if (error == 0) error = CopyFromStart(NewFd, fd, Size);
    if (error == 0 && ::ftruncate(fd, static_cast<off_t>(Size)) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// A new file beside Backup that holds the whole of the file Old (open on
// OldFd, Info its status) until it takes Backup's name: a second hard link
// of Old when Link (costs no room), otherwise or where the file system has
// no hard links a copy, made durable. Empty with Reason set when none could
// be made; nothing is left then.
std::string BackupBeside(const std::string& Old, int OldFd, const struct stat& Info, const std::string& Backup,
                         bool Link, std::string& Reason) {
    std::string temp;
    int fd = CreateFileBeside(Backup, temp);
    if (fd >= 0 && Link) {
        // The name stays registered: a link made under it goes with a quit as the file would.
        ::close(fd);
        fd = -1;
        ::unlink(temp.c_str());
        if (::link(Old.c_str(), temp.c_str()) == 0) return temp;
        ForgetTemporary(temp);
        fd = CreateFileBeside(Backup, temp);
    }
    if (fd < 0) {
        Reason = ErrnoText(errno);
        return {};
    }
    int error = CopyFromStart(OldFd, fd, static_cast<std::uint64_t>(Info.st_size));
    if (error == 0 && ::fchmod(fd, Info.st_mode & 07777) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0) return temp;
    RemoveFileBeside(temp);
    Reason = ErrnoText(error);
    return {};
}

// Gives the finished file beside Target (open on Fd, written by
// CreateFileBeside's caller) its mode and makes it durable, then puts it in
// Target's place, so that every name of the file stays with it: a new file
// or one of a single name is replaced by a rename; one with more names (hard
// links), or whose owner or group a new file cannot be given, is written
// into in place (WriteIntoPlace) from the finished file. With a Backup name,
// the previous file then takes that name, whole or not at all: a hard link
// where it is replaced, a copy where it is written into. The new file is
// closed; 0 or the errno of the step that failed, and then Target, its
// names and Backup are as they were and the new file is removed (unless the
// device failed while the new bytes were copied into the file in place:
// then the backup takes the old bytes, and the new ones stay beside, their
// file's name in KeptBeside). What kept the backup from being made goes to
// BackupFailure (the save went on).
int FinishBeside(int Fd, unsigned Mode, const std::string& Temp, const std::string& Target,
                 const std::string& Backup = {}, std::string* BackupFailure = nullptr,
                 std::string* KeptBeside = nullptr) {
    struct stat old {};
    const int oldFd = ::open(Target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    const bool exists = oldFd >= 0 && ::fstat(oldFd, &old) == 0 && S_ISREG(old.st_mode);
    bool inPlace = exists && old.st_nlink > 1;
    int error = 0;
    struct stat made {};
    if (::fstat(Fd, &made) != 0) error = errno;
    if (error == 0 && exists && !inPlace && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(Fd, old.st_uid, old.st_gid) != 0)
        inPlace = true;
    if (error == 0 && (Mode & 07777) != KBesideMode && ::fchmod(Fd, static_cast<mode_t>(Mode & 07777)) != 0)
        error = errno;
    if (error == 0 && ::fsync(Fd) != 0) error = errno;
    std::string backupTemp;
    if (error == 0 && exists && !Backup.empty()) {
        std::string reason;
        backupTemp = BackupBeside(Target, oldFd, old, Backup, !inPlace, reason);
        if (backupTemp.empty() && BackupFailure) *BackupFailure = reason;
    }
    bool touched = false;
    if (error == 0)
        error = inPlace ? WriteIntoPlace(Fd, static_cast<std::uint64_t>(made.st_size), Target, touched)
                        : RenameFileBeside(Temp, Target);
    if (oldFd >= 0) ::close(oldFd);
    if (::close(Fd) != 0 && error == 0 && !inPlace) error = errno;
    // Written over and then failed: neither the old bytes nor the new ones
    // are whole in the file; the backup keeps the one, the file beside the other.
    const bool torn = touched && error != 0;
    if (torn)
        ForgetTemporary(Temp);
    else if (inPlace || error != 0)
        RemoveFileBeside(Temp);
    if (torn && KeptBeside) *KeptBeside = Temp;
    if (!backupTemp.empty()) {
        if (error == 0 || torn) {
            if (const int failed = RenameFileBeside(backupTemp, Backup); failed != 0 && BackupFailure)
                *BackupFailure = ErrnoText(failed);
        }
        RemoveFileBeside(backupTemp);  // nothing once renamed
    }
    return error;
}

}  // namespace

std::string KeptBesideText(const std::string& KeptBeside) {
    return "The file was written over only in part; the new text is whole in \"" + FileSystemName(KeptBeside) +
           "\"";
}

TKSaveResult SaveFileWhole(std::string_view S, const std::string& FileName, unsigned Mode,
                           const std::string& Backup) {
    TKSaveResult result;
    const std::string target = ReplacedFile(FileName, result.Refused);
    if (target.empty()) return result;
    std::string temp;
    const int fd = CreateFileBeside(target, temp);
    if (fd < 0) {
        result.Error = errno;
        result.NotCreated = true;
        return result;
    }
    if (!WriteAll(fd, S)) {
        result.Error = errno;
        ::close(fd);
        RemoveFileBeside(temp);
        return result;
    }
    result.Error = FinishBeside(fd, Mode, temp, target, Backup.empty() ? Backup : FileSystemPath(Backup).native(),
                                &result.BackupFailure, &result.KeptBeside);
    return result;
}

void ReplaceFileWithString(std::string_view S, const std::string& FileName, unsigned Mode) {
    const TKSaveResult result = SaveFileWhole(S, FileName, Mode);
    if (!result.Refused.empty()) throw EKFileError(result.Refused);
    if (result.Error != 0)
        throw EKFileError((result.NotCreated ? "Cannot create file \"" : "Cannot write file \"") + FileName + "\". " +
                          ErrnoText(result.Error) +
                          (result.KeptBeside.empty() ? std::string() : ". " + KeptBesideText(result.KeptBeside)));
}

unsigned ReplacedFileMode(const std::string& FileName) {
    struct stat old {};
    return ::stat(FileSystemPath(FileName).c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode();
}

TKReplacingFile::~TKReplacingFile() { Abort(); }

bool TKReplacingFile::Fail(const std::string& What, int Errno) {
    FErrno = Errno;
    FError = What + " \"" + FTarget + "\". " + ErrnoText(Errno);
    Abort();
    return false;
}

bool TKReplacingFile::Open(const std::string& Target) { return Open(Target, ReplacedFileMode(Target)); }

bool TKReplacingFile::Open(const std::string& Target, unsigned Mode) {
    Abort();
    FTarget = Target;
    FMode = Mode;
    FError.clear();
    FErrno = 0;
    FFile = ReplacedFile(Target, FError);
    if (FFile.empty()) return false;
    FFd = CreateFileBeside(FFile, FTemp);
    if (FFd < 0) {
        FTemp.clear();
        return Fail("Cannot create file", errno);
    }
    return true;
}

bool TKReplacingFile::Write(const void* Data, std::size_t Size) {
    if (FFd < 0) return false;
    if (!WriteAll(FFd, std::string_view(static_cast<const char*>(Data), Size)))
        return Fail("Cannot write file", errno);
    return true;
}

bool TKReplacingFile::WriteAt(std::uint64_t Offset, const void* Data, std::size_t Size) {
    if (FFd < 0) return false;
    const char* p = static_cast<const char*>(Data);
    while (Size > 0) {
        const ssize_t n = ::pwrite(FFd, p, Size, static_cast<off_t>(Offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail("Cannot write file", errno);
        }
        p += n;
        Offset += static_cast<std::uint64_t>(n);
        Size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TKReplacingFile::Commit() {
    if (FFd < 0) return false;
    const int fd = FFd;
    FFd = -1;
    std::string kept;
    if (const int error = FinishBeside(fd, FMode, FTemp, FFile, {}, nullptr, &kept); error != 0) {
        FTemp.clear();
        FErrno = error;
        FError = "Cannot write file \"" + FTarget + "\". " + ErrnoText(error) +
                 (kept.empty() ? std::string() : ". " + KeptBesideText(kept));
        return false;
    }
    FTemp.clear();
    return true;
}

void TKReplacingFile::Abort() {
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (!FTemp.empty()) {
        RemoveFileBeside(FTemp);
        FTemp.clear();
    }
}

bool IsSameFile(const std::string& A, const std::string& B) {
    std::error_code ec;
    return fs::equivalent(FileSystemPath(A), FileSystemPath(B), ec) && !ec;
}

namespace {

// Both ends of a copy: the source, and the new file beside the destination
// that takes the destination's name only when the whole source is in it.
struct TKCopyEnds {
    int In = -1;
    TKReplacingFile Out;     // removed again unless committed
    std::uint64_t Size = 0;  // of the source when it was opened: the most the copy takes
    std::string Error;
    TKCopyEnds() = default;
    TKCopyEnds(const TKCopyEnds&) = delete;
    TKCopyEnds& operator=(const TKCopyEnds&) = delete;
    ~TKCopyEnds() {
        if (In >= 0) ::close(In);
    }
};

// Which permission bits a copy's destination gets.
enum class TKCopyMode {
    // The source's read, write and run bits, never more than the file it
    // replaces had (than the umask lets a new one have):
    // a copy never lets anybody read or write what the source or the file
    // it replaces did not let them.
    cmCopy,
    cmMove,  // all the source's bits, as a rename keeps them
};

// Opens the source, only a regular file of at most MaxBytes, and then a new
// file beside the destination (only a regular file or none may stand at its
// name), so neither end can block, and the destination stays as it was until
// the copy is whole. A destination that is the source itself (directly or
// through a link) is refused before anything is opened.
bool OpenCopyEnds(const std::string& Source, const std::string& Destination, std::uint64_t MaxBytes,
                  TKCopyMode Mode, TKCopyEnds& Ends) {
    if (IsSameFile(Source, Destination)) {
        Ends.Error = "Cannot copy \"" + Source + "\" onto itself (\"" + Destination + "\").";
        return false;
    }
    std::string reason;
    Ends.In = OpenRegularFileToRead(Source, reason);
    if (Ends.In < 0) {
        Ends.Error = "Cannot open file \"" + Source + "\". " + reason;
        return false;
    }
    struct stat info {};
    if (::fstat(Ends.In, &info) != 0) {
        Ends.Error = "Cannot open file \"" + Source + "\". " + ErrnoText(errno);
        return false;
    }
    Ends.Size = static_cast<std::uint64_t>(info.st_size);
    if (Ends.Size > MaxBytes) {
        Ends.Error = "Cannot copy \"" + Source + "\". It holds " + std::to_string(Ends.Size) +
                     " bytes, more than the " + std::to_string(MaxBytes) + " a copy takes.";
        return false;
    }
    // A new copy: the source's bits less the umask, as cp makes it.
    struct stat replaced {};
    const unsigned bound = ::stat(FileSystemPath(Destination).c_str(), &replaced) == 0
                               ? (replaced.st_mode & 0777)
                               : (0777u & ~static_cast<unsigned>(CurrentUmask()));
    const unsigned mode = Mode == TKCopyMode::cmMove ? (info.st_mode & 07777) : (info.st_mode & 0777 & bound);
    if (!Ends.Out.Open(Destination, mode)) {
        Ends.Error = Ends.Out.Error();
        return false;
    }
    return true;
}

// Copies the source's bytes as far as Ends.Size in steps of Chunk bytes and
// gives the new file the destination's name; Step hears of each step and
// stops the copy by answering false. False with Ends.Error set on failure,
// the new file removed and the destination as it was.
template <typename F>
bool CopyEnds(const std::string& Source, const std::string& Destination, TKCopyEnds& Ends, std::size_t Chunk,
              F&& Step) {
    const auto failed = [&](int Error) {
        Ends.Out.Abort();
        Ends.Error = "Cannot copy \"" + Source + "\" to \"" + Destination + "\". " + ErrnoText(Error);
        return false;
    };
    std::vector<char> buffer(std::max<std::size_t>(Chunk, 1));
    std::uint64_t left = Ends.Size;
    while (left > 0) {
        const ssize_t n = ::read(Ends.In, buffer.data(),
                                 static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        if (n == 0) break;  // the file shrank meanwhile
        if (!Ends.Out.Write(buffer.data(), static_cast<std::size_t>(n)))
            return failed(Ends.Out.ErrorNumber());
        left -= static_cast<std::uint64_t>(n);
        if (!Step(static_cast<std::uint64_t>(n))) return failed(ECANCELED);
    }
    return Ends.Out.Commit() || failed(Ends.Out.ErrorNumber());
}

}  // namespace

void CopyFileContents(const std::string& Source, const std::string& Destination, std::uint64_t MaxBytes) {
    TKCopyEnds ends;
    if (!OpenCopyEnds(Source, Destination, MaxBytes, TKCopyMode::cmCopy, ends) ||
        !CopyEnds(Source, Destination, ends, 65536, [](std::uint64_t) { return true; }))
        throw EKFileError(ends.Error);
}

void MoveFileReplacing(const std::string& From, const std::string& To) {
    std::string refused;
    const std::string target = ReplacedFile(To, refused);
    if (target.empty()) throw EKFileError(refused);
    // Another name of the same file (a hard link): a rename would do nothing.
    if (IsSameFile(From, target))
        throw EKFileError("Cannot move \"" + From + "\" to \"" + To + "\". They are the same file.");
    if (::rename(FileSystemPath(From).c_str(), target.c_str()) == 0) return;
    if (errno != EXDEV)
        throw EKFileError("Cannot move \"" + From + "\" to \"" + To + "\". " + ErrnoText(errno));
    TKCopyEnds ends;
    if (!OpenCopyEnds(From, To, KMaxCopyBytes, TKCopyMode::cmMove, ends) ||
        !CopyEnds(From, To, ends, 65536, [](std::uint64_t) { return true; }))
        throw EKFileError(ends.Error);
    if (::unlink(FileSystemPath(From).c_str()) != 0)
        throw EKFileError("Cannot remove \"" + From + "\" after copying it to \"" + To + "\". " +
                          ErrnoText(errno));
}

void ResolveShortcutInPlace(std::string& FileName) { FileName = ResolveShortcut(FileName); }

std::string FindFirstDriveOfType(int DriveType) {
    std::ifstream in("/proc/mounts");
    std::stringstream text;
    text << in.rdbuf();
    return detail::FindFirstDriveOfTypeIn(DriveType, text.str(), "/sys/class/block");
}

namespace detail {

std::string FindFirstDriveOfTypeIn(int DriveType, std::string_view MountTable,
                                   const std::string& SysClassBlock) {
    std::size_t start = 0;
    while (start < MountTable.size()) {
        std::size_t end = MountTable.find('\n', start);
        if (end == std::string_view::npos) end = MountTable.size();
        std::istringstream line{std::string(MountTable.substr(start, end - start))};
        start = end + 1;
        std::string device, mountPoint, fsType;
        if (!(line >> device >> mountPoint >> fsType)) continue;
        device = DecodeMountField(device);
        if (ClassifyMount(device, fsType, SysClassBlock) == DriveType && DriveType != DRIVE_UNKNOWN)
            return AddTrailingBackslash(DecodeMountField(mountPoint));
    }
    return std::string();
}

}  // namespace detail

bool GetFileTimes(const std::string& FileName, double& Created, double& Modified, double& Accessed) {
    Created = Modified = Accessed = 0;
    // Opening a device may act on it; O_PATH reads its times without the driver.
    const std::string path = FileSystemPath(FileName);
    struct stat info {};
    const bool device = ::stat(path.c_str(), &info) == 0 && (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode));
    const int fd = ::open(path.c_str(), (device ? O_PATH : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct statx sx {};
    const int rc = ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx);
    ::close(fd);
    if (rc != 0) return false;
    const struct statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    Created = UnixToLocalDays(born.tv_sec, born.tv_nsec);
    Modified = UnixToLocalDays(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    Accessed = UnixToLocalDays(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    return true;
}

// ---------------------------------------------------------------------------
// TKFileCopyThread

TKFileCopyThread::TKFileCopyThread(const std::vector<std::string>& ASources, std::int32_t AChunkSize,
                                   const std::vector<std::string>& ADestinations)
    : Sources(ASources),
      Destinations(ADestinations),
      ChunkSize(AChunkSize),
      FResults(ADestinations.size(), fcrPending),
      FThread([this](std::stop_token Stop) {
          RunGuarded(
              "file copy", [&] { Execute(std::move(Stop)); },
              [this](const char* What) {
                  // The copy ends with the reason among its errors.
                  {
                      std::lock_guard<std::mutex> guard(Lock);
                      FErrors.push_back(std::string("copy stopped: ") + What);
                  }
                  Finished.store(1);
              });
      }) {}

TKFileCopyThread::~TKFileCopyThread() {
    FThread.request_stop();
    if (FThread.joinable()) FThread.join();
}

double TKFileCopyThread::GetProgress() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Progress;
}

void TKFileCopyThread::SetProgress(double Value) {
    std::lock_guard<std::mutex> guard(Lock);
    Progress = Value;
}

std::vector<TKFileCopyResult> TKFileCopyThread::GetResults() const {
    std::lock_guard<std::mutex> guard(Lock);
    return FResults;
}

std::vector<std::string> TKFileCopyThread::GetErrors() const {
    std::lock_guard<std::mutex> guard(Lock);
    return FErrors;
}

std::int32_t TKFileCopyThread::GetErrorCount() const {
    std::lock_guard<std::mutex> guard(Lock);
    return static_cast<std::int32_t>(
        std::count_if(FResults.begin(), FResults.end(), [](TKFileCopyResult r) { return r != fcrCopied; }));
}

void TKFileCopyThread::SetResult(std::size_t Index, TKFileCopyResult Value) {
    std::lock_guard<std::mutex> guard(Lock);
    FResults[Index] = Value;
}

void TKFileCopyThread::Execute(std::stop_token Stop) {
    SetProgress(0);
    if (!Destinations.empty() && !Sources.empty()) {
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < Destinations.size(); ++i) {
            struct stat st {};
            if (::stat(FileSystemPath(Sources[i % Sources.size()]).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                total += static_cast<std::uint64_t>(st.st_size);
        }
        SetProgress(0.1);
        std::uint64_t copied = 0;
        for (std::size_t i = 0; i < Destinations.size() && !Stop.stop_requested(); ++i) {
            std::string error;
            SetResult(i, CopyOne(Sources[i % Sources.size()], Destinations[i], total, copied, Stop, error));
            if (!error.empty()) {
                std::lock_guard<std::mutex> guard(Lock);
                FErrors.push_back(std::move(error));
            }
        }
    }
    SetProgress(1);
    Finished.store(1);
}

TKFileCopyResult TKFileCopyThread::CopyOne(const std::string& Source, const std::string& Destination,
                                           std::uint64_t Total, std::uint64_t& Copied, std::stop_token& Stop,
                                           std::string& Error) {
    TKCopyEnds ends;
    if (!OpenCopyEnds(Source, Destination, KMaxCopyBytes, TKCopyMode::cmCopy, ends)) {
        Error = ends.Error;
        return fcrFailed;
    }
    const bool copied = CopyEnds(
        Source, Destination, ends, static_cast<std::size_t>(std::max<std::int32_t>(ChunkSize, 1)),
        [&](std::uint64_t Step) {
            Copied += Step;
            if (Total > 0)
                SetProgress(std::min(1.0, static_cast<double>(Copied) / static_cast<double>(Total)) * 0.9 +
                            0.1);
            return !Stop.stop_requested();
        });
    // A copy called off (the node or the program going) is no failure to tell.
    if (!copied && !Stop.stop_requested()) Error = ends.Error;
    return copied ? fcrCopied : fcrFailed;
}

}  // namespace zarn
