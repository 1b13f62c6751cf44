#include "nodes/files/FileNodes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/network/NetworkSystem.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchFactory.h"
#include "core/patch/PatchFolder.h"
#include "core/pins/SliceIndex.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/files/FileBudget.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"
#include "utils/WritePath.h"

namespace zarn {

namespace fs = std::filesystem;

namespace {

bool IsSet(const TKBasicValuePin* Pin, std::int32_t Slice) {
    return Pin->SliceCount > 0 && Pin->GetBoolean(Slice);
}

std::int64_t Nanoseconds(const timespec& Time) {
    return std::int64_t{Time.tv_sec} * 1000000000 + Time.tv_nsec;
}

// The version of the file (or folder) Path whose status is Info.
TKFileVersion VersionOf(const std::string& Path, const struct stat& Info) {
    TKFileVersion version;
    version.Path = Path;
    version.Device = Info.st_dev;
    version.Inode = Info.st_ino;
    version.Size = Info.st_size;
    version.ModifiedNs = Nanoseconds(Info.st_mtim);
    version.ChangedNs = Nanoseconds(Info.st_ctim);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    version.Settled = Nanoseconds(now) - std::max(version.ModifiedNs, version.ChangedNs) > 1000000000;
    return version;
}

// The list options of a Dir slice.
std::uint8_t ListOptions(bool Subdirectories, bool Hidden) {
    return static_cast<std::uint8_t>((Subdirectories ? lfoRecurse : 0) |
                                     (Hidden ? lfoHidden | lfoSystem : 0));
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared

std::string TKFileNodeBase::ResolvedPath(const TKBasicStringPin* Pin, std::int32_t Slice) const {
    if (auto* patch = dynamic_cast<TKPatch*>(FirstParentPatch())) return Pin->GetPath(Slice, patch);
    const std::string text = ResolveShortcut(Pin->GetString(Slice));
    const std::string base = GPatchFactory ? GPatchFactory->ProgramFolder : ExtractFilePath(ExecutablePath());
    return IsAbsolutePath(text) ? ToNativePath(text) : ResolveRelativePath(base, text);
}

std::string TKFileNodeBase::PatchFolder() const { return PatchFileFolder(this); }

// A failure met frame after frame (a writer into a folder that does not
// exist, one its confinement refuses, a FIFO, a descriptor limit) is said
// once and then counted, as every repeated refusal of a node: a Writer
// (File) into a missing folder wrote its line at every frame.
void TKFileNodeBase::LogFileError(const std::string& Message) {
    const TKRepeatedLines repeated(this, &NodeHolderName);
    LogErrorFmt("%s: %s", GetClassFullName(), Message);
}

void TKFileNodeBase::LogTooLarge(const TKPin* Pin, const std::string& File, std::uint64_t Limit) {
    const TKRepeatedLines repeated(this, &NodeHolderName);
    LogErrorFmt("%s: \"%s\" (pin \"%s\") holds more than %d MB, the most the node reads; not read.",
                GetClassFullName(), File, Pin->GetName(), static_cast<std::int64_t>(Limit >> 20));
}

// ---------------------------------------------------------------------------
// Folder listings

namespace {

// Counts the entries the listing of Folder looks into (its subfolders' too
// with Recurse), taking them from Budget; false once Budget is spent.
bool FewEntries(const std::string& Folder, bool Recurse, std::size_t& Budget) {
    DIR* dir = ::opendir(FileSystemPath(Folder).c_str());
    if (!dir) return true;
    bool few = true;
    std::vector<std::string> subfolders;
    while (const dirent* entry = ::readdir(dir)) {
        if (Budget == 0) {
            few = false;
            break;
        }
        --Budget;
        const std::string name = entry->d_name;
        if (Recurse && entry->d_type == DT_DIR && !name.empty() && name[0] != '.') subfolders.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : subfolders)
        if (few) few = FewEntries(Folder + "/" + name, true, Budget);
    return few;
}

std::mutex GListHookLock;
std::function<void()> GListHook;

// The folder a listing of Folder reads (without subfolders): the folder of its mask.
std::string MaskFolder(const TKFolderScan::TKFolder& Folder) {
    return AddTrailingBackslash(Folder.Path) + ExtractFilePath(Folder.Mask);
}

// The version of what Path leads to now when it is of Kind (S_IFREG,
// S_IFDIR); Size -1 when it is not there or of another kind.
TKFileVersion VersionOfKind(const std::string& Path, mode_t Kind) {
    struct stat info {};
    if (::stat(FileSystemPath(Path).c_str(), &info) != 0 || (info.st_mode & S_IFMT) != Kind) {
        TKFileVersion none;
        none.Path = Path;
        return none;
    }
    return VersionOf(Path, info);
}

// The folder Path as it is now (Size -1: it is not there, or no folder).
TKFileVersion FolderVersion(const std::string& Path) { return VersionOfKind(Path, S_IFDIR); }

// Whether the entries of Folder tell the kind of what each name leads to for
// as long as the folder stays as it is: no link (whose target may change
// kind, or come and go, while the folder stays the same), no entry of no
// told kind.
bool KindsStayWithFolder(const std::string& Folder) {
    DIR* dir = ::opendir(FileSystemPath(Folder).c_str());
    if (!dir) return false;
    bool stay = true;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            stay = false;
            break;
        }
    ::closedir(dir);
    return stay;
}

// Whether every folder of Read is as it was when it was read, and was settled
// then: a listing of them now comes out as that one did.
bool StillAsRead(const std::vector<TKFileVersion>& Read) {
    if (Read.empty()) return false;
    for (const TKFileVersion& folder : Read)
        if (!folder.SameAs(FolderVersion(folder.Path))) return false;
    return true;
}

TKFolderScan::TKListing ListFolders(const std::vector<TKFolderScan::TKFolder>& Folders, bool ShortNames) {
    {
        std::lock_guard lock(GListHookLock);
        if (GListHook) GListHook();
    }
    // The names come from the file system, not from a count: a folder of
    // millions of files, or thousands of slices of one large folder, list
    // as many. The listing stops past the most names the storage rule
    // allows, and keeps none then (the node logs the refusal in the frame).
    const std::uint64_t most = StorageLimit() / TKFolderScan::KNameBytes;
    std::vector<std::string> names;
    TKFolderScan::TKListing listing;
    // Each folder as it was before it was read: a change made while it is
    // read changes its times after these.
    bool told = true;
    for (const TKFolderScan::TKFolder& folder : Folders) {
        if (told && (folder.Options & lfoRecurse) == 0) {
            const std::string read = MaskFolder(folder);
            TKFileVersion version = FolderVersion(read);
            told = version.Size >= 0 && version.Settled && KindsStayWithFolder(read);
            if (told) listing.Read.push_back(std::move(version));
        } else {
            told = false;
        }
        CollectFiles(names, folder.Path, folder.Mask, folder.Options, most + 1, &listing.Gaps);
        if (names.size() > most) {
            listing.Refused = static_cast<std::int64_t>(names.size());
            listing.Read.clear();
            return listing;
        }
    }
    if (!told || !listing.Gaps.Empty()) listing.Read.clear();
    listing.Names.reserve(names.size());
    if (ShortNames) listing.ShortNames.reserve(names.size());
    for (std::string& name : names) {
        if (ShortNames) listing.ShortNames.push_back(TKSharedString(ExtractFileName(name)));
        listing.Names.push_back(TKSharedString::Adopt(std::move(name)));
    }
    return listing;
}

}  // namespace

void TKFolderScan::TakeRefusal(TKObject* Node, TKListing& Listing) {
    if (!Listing.Gaps.Empty()) {
        const auto* node = dynamic_cast<const TKBasicNode*>(Node);
        Node->LogWarningFmt("%s: %s", node ? node->GetClassFullName() : std::string("Dir"),
                            Listing.Gaps.Text());
        Listing.Gaps = {};
    }
    if (Listing.Refused == 0) return;
    NodeStorageFits(Node, Listing.Refused, KNameBytes);
    Listing = {};
}

void TKFolderScan::SetListHook(std::function<void()> Hook) {
    std::lock_guard lock(GListHookLock);
    GListHook = std::move(Hook);
}

void TKFolderScan::Request(std::vector<TKFolder> Folders, bool ShortNames) {
    TKAsk ask{std::move(Folders), ShortNames};
    if (FTask.Pending()) {
        FQueued = std::move(ask);
        return;
    }
    Begin(std::move(ask));
}

void TKFolderScan::Listed(const TKAsk& Ask, TKListing& Listing) {
    FListed = TKListed{Ask, std::move(Listing.Read)};
    Listing.Read.clear();
}

void TKFolderScan::Begin(TKAsk Ask) {
    // The folders of the newest listing as it read them: a look at each (in
    // the frame while its budget has room, else beside it) and nothing more.
    std::vector<TKFileVersion> before;
    if (FListed && FListed->Ask == Ask && !FListed->Read.empty()) {
        if (TKFileFrameBudget::Take(FListed->Read.size() * TKFileFrameBudget::KEntryBytes)) {
            if (StillAsRead(FListed->Read)) return;
        } else {
            before = FListed->Read;
        }
    }
    // The entries counted and then listed come out of the frame's file
    // budget: both within it, or the listing goes beside the frame.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
        KScanInFrameEntries, TKFileFrameBudget::Left() / TKFileFrameBudget::KEntryBytes / 2));
    std::size_t budget = room;
    // The frame's budget spent: not even a folder is opened to count it.
    bool few = room > 0;
    for (const TKFolder& folder : Ask.Folders) {
        if (few) few = FewEntries(folder.Path, (folder.Options & lfoRecurse) != 0, budget);
        if (few && ExtractFilePath(folder.Mask) != "") few = FewEntries(MaskFolder(folder), false, budget);
    }
    const std::uint64_t counted = room - budget;
    TKFileFrameBudget::Spend((few ? 2 : 1) * counted * TKFileFrameBudget::KEntryBytes);
    if (few) {
        FReady = ListFolders(Ask.Folders, Ask.ShortNames);
        Listed(Ask, *FReady);
        return;
    }
    FRunning = Ask;
    FTask.Start([Folders = std::move(Ask.Folders), ShortNames = Ask.ShortNames, Before = std::move(before)] {
        if (StillAsRead(Before)) {
            TKListing same;
            same.Same = true;
            return same;
        }
        return ListFolders(Folders, ShortNames);
    });
}

std::optional<TKFolderScan::TKListing> TKFolderScan::Take() {
    if (std::optional<TKListing> ended = FTask.Take()) {
        // The folders were as the newest listing read them: it stands.
        if (!ended->Same) {
            Listed(FRunning, *ended);
            FReady = std::move(ended);
        }
        // What was asked meanwhile starts now; listed in the frame, it is the
        // newer listing and shows in place of the one that just ended.
        if (FQueued) {
            TKAsk next = std::move(*FQueued);
            FQueued.reset();
            Begin(std::move(next));
        }
    }
    std::optional<TKListing> ready = std::move(FReady);
    FReady.reset();
    return ready;
}

// ---------------------------------------------------------------------------
// Dir

void TKDirectoryNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "displays the contents of given directories and returns a spread with as many slices as "
        "files in the folder(s).");
}

TKDirectoryNode::TKDirectoryNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKFileNodeBase(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    MaskPin = TKStringPin::New(this, "Mask", TKPinMethod(), cmpdInput, types->FileMask, cmpsmOwn);
    DirectoryPin = TKStringPin::New(this, "Directory", TKPinMethod(), cmpdInput, types->Directory, cmpsmOwn);
    SubdirectoriesPin =
        TKValuePin::New(this, "Include Subdirectories", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmOwn);
    HiddenPin = TKValuePin::New(this, "Include Hidden", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmOwn);
    RescanPin = TKDiffValuePin::New(this, "doRescan", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKDirectoryNode, Evaluate);
    FilenamesPin = TKStringPin::New(this, "Filenames", evaluate, cmpdOutput, types->Filename, cmpsmNode);
    ShortFilenamesPin =
        TKStringPin::New(this, "Short Filenames", evaluate, cmpdOutput, types->Filename, cmpsmNode);
    SetPrepareGraphHandler(ZK_METHOD(this, TKDirectoryNode, PrepareGraph));
}

void TKDirectoryNode::PrepareGraph(void*, const TKVariant&) {
    if (Scan.Pending()) UpdateAllOutputs();
}

std::int32_t TKDirectoryNode::CalcSliceCount() {
    // The folders to list and how; an empty "doRescan" only asks for no new
    // listing: the files are counted by the folders, not by the patch.
    TKPin* const inputs[] = {MaskPin, DirectoryPin, SubdirectoriesPin, HiddenPin};
    std::int32_t n = 0;
    for (TKPin* pin : inputs) {
        pin->Update(true);
        if (pin->SliceCount == 0) return 0;
        n = std::max(n, pin->SliceCount);
    }
    RescanPin->Update(true);
    const bool changed = DirectoryPin->Changed || MaskPin->Changed || SubdirectoriesPin->Changed ||
                         HiddenPin->Changed || (RescanPin->SliceCount > 0 && RescanPin->GetBoolean(0));
    if (changed || !FScanned) {
        FScanned = true;
        // A folder listed for each slice.
        if (!NodeStorageFits(this, n, KSliceFileBytes)) {
            List = {};
            NewList = true;
            return 0;
        }
        std::vector<TKFolderScan::TKFolder> folders;
        for (std::int32_t i = 0; i < n; ++i)
            folders.push_back({ResolvedPath(DirectoryPin, i), MaskPin->GetString(i),
                               ListOptions(SubdirectoriesPin->GetBoolean(i), HiddenPin->GetBoolean(i))});
        Scan.Request(std::move(folders), true);
    }
    if (std::optional<TKFolderScan::TKListing> listing = Scan.Take()) {
        List = std::move(*listing);
        NewList = true;
    }
    TKFolderScan::TakeRefusal(this, List);
    return ClampedSliceCount(this, static_cast<std::int64_t>(List.Names.size()));
}

void TKDirectoryNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    if (NewList) {
        const std::int32_t count =
            std::min<std::int32_t>(FilenamesPin->SliceCount, static_cast<std::int32_t>(List.Names.size()));
        for (std::int32_t k = 0; k < count; ++k) {
            FilenamesPin->SetString(k, List.Names[static_cast<std::size_t>(k)]);
            ShortFilenamesPin->SetString(k, List.ShortNames[static_cast<std::size_t>(k)]);
        }
        NewList = false;
    }
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// SubDir

void TKSubDirectoryNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Lists the subdirectories of a given directory");
}

TKSubDirectoryNode::TKSubDirectoryNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKFileNodeBase(Class, ParentPatch, NodeId) {
    DirectoryPin =
        TKStringPin::New(this, "Directory", TKPinMethod(), cmpdInput, StringTypeLib()->Directory, cmpsmOwn);
    RescanPin = TKDiffValuePin::New(this, "doRescan", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    SubDirectoriesPin =
        TKStringPin::New(this, "SubDirectories", ZK_PIN_METHOD(this, TKSubDirectoryNode, Evaluate),
                         cmpdOutput, StringTypeLib()->Directory, cmpsmNode);
    SetPrepareGraphHandler(ZK_METHOD(this, TKSubDirectoryNode, PrepareGraph));
}

void TKSubDirectoryNode::PrepareGraph(void*, const TKVariant&) {
    if (Scan.Pending()) UpdateAllOutputs();
}

std::int32_t TKSubDirectoryNode::CalcSliceCount() {
    DirectoryPin->Update(true);
    RescanPin->Update(true);
    // An empty "doRescan" only asks for no new listing (as for Dir).
    if (DirectoryPin->SliceCount == 0) return 0;
    if (DirectoryPin->Changed || (RescanPin->SliceCount > 0 && RescanPin->GetBoolean(0)) || !FScanned) {
        FScanned = true;
        if (!NodeStorageFits(this, DirectoryPin->SliceCount, KSliceFileBytes)) {
            List = {};
            return 0;
        }
        std::vector<TKFolderScan::TKFolder> folders;
        for (std::int32_t i = 0; i < DirectoryPin->SliceCount; ++i)
            folders.push_back({ResolvedPath(DirectoryPin, i), "*", lfoFoldersOnly});
        Scan.Request(std::move(folders), false);
    }
    if (std::optional<TKFolderScan::TKListing> listing = Scan.Take()) List = std::move(*listing);
    TKFolderScan::TakeRefusal(this, List);
    return ClampedSliceCount(this, static_cast<std::int64_t>(List.Names.size()));
}

void TKSubDirectoryNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    const std::int32_t count =
        std::min<std::int32_t>(SubDirectoriesPin->SliceCount, static_cast<std::int32_t>(List.Names.size()));
    for (std::int32_t k = 0; k < count; ++k)
        SubDirectoriesPin->SetString(k, List.Names[static_cast<std::size_t>(k)]);
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// Reader

void TKFileReaderNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "returns the contents of a file or a spread of files as a spread of strings");
    Info.Warnings = "read files";
}

TKFileReaderNode::TKFileReaderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKFileNodeBase(Class, ParentPatch, NodeId) {
    FilenamePin = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, StringTypeLib()->TextFile);
    ReadPin = TKDiffValuePin::New(this, "Do Read", TKPinMethod(), cmpdInput, GValueBang);
    ContentPin = TKStringPin::New(this, "Content", TKPinMethod(), cmpdOutput, StringTypeLib()->Multiline);
    SetPrepareGraphHandler(ZK_METHOD(this, TKFileReaderNode, Frame));
}

namespace {

// The version of a file that tells whether a read under way still reads what
// the name leads to (settled or not).
bool SameFile(const TKFileVersion& A, const TKFileVersion& B) {
    return A.Size >= 0 && A.Device == B.Device && A.Inode == B.Inode && A.Size == B.Size &&
           A.ModifiedNs == B.ModifiedNs && A.ChangedNs == B.ChangedNs;
}

std::mutex GReadHookLock;
std::function<void(bool)> GReadHook;

void CallReadHook(bool Begins) {
    std::function<void(bool)> hook;
    {
        std::lock_guard lock(GReadHookLock);
        hook = GReadHook;
    }
    if (hook) hook(Begins);
}

// The regular file Path as it was when opened: its bytes up to the size it
// had then (a file that grows meanwhile is read again once it is seen to
// have grown), or to its end for a file that tells no size (/proc's), at
// most MaxBytes. A read called off (its node gone) stops at its next chunk.
// Known, the content a slice shows of this file, is what a file of its size
// is compared with as it is read: while they match, nothing is allocated,
// and the same bytes come back in Known's buffer (a file another program
// touches without changing it is read again, not held twice).
//
// Changed tells whether the file was no longer the version the read began
// with once the read ended (a file saved over or cut while it was read).
TKFileReaderNode::TKReadResult ReadOnceAsOpened(const std::string& Path, std::uint64_t MaxBytes,
                                                const TKSharedString& Known, bool& Changed) {
    Changed = false;
    // A second look at the descriptor after the read.
    const auto changedSince = [&](int Fd, const TKFileVersion& Before) {
        struct stat after {};
        return ::fstat(Fd, &after) != 0 || !SameFile(Before, VersionOf(Path, after));
    };
    TKFileReaderNode::TKReadResult result;
    result.Version.Path = Path;
    if (MaxBytes >= KMaxWholeFileBytes) MaxBytes = KMaxWholeFileBytes;
    std::string reason;
    const int fd = OpenRegularFileToRead(Path, reason);
    if (fd < 0) {
        result.Error = "Cannot open file \"" + Path + "\". " + reason;
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.Error = "Cannot read file \"" + Path + "\". " + std::strerror(errno);
        ::close(fd);
        return result;
    }
    TKFileVersion version = VersionOf(Path, info);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // A refusal names the version refused: it is not read again until it changes.
    result.Version = version;
    if (size > MaxBytes) {
        ::close(fd);
        result.TooLarge = MaxBytes;
        return result;
    }
    constexpr std::size_t KChunk = std::size_t{1} << 20;
    std::string content;
    std::size_t got = 0;
    if (const std::string& known = Known.Str(); size > 0 && known.size() == size) {
        const std::size_t compare =
            std::min<std::size_t>(std::size_t{16} << 10, static_cast<std::size_t>(size));
        const auto buffer = std::make_unique<char[]>(compare);
        for (;;) {
            if (media::MediaWorkCalledOff()) {
                ::close(fd);
                return TKFileReaderNode::TKReadResult();
            }
            const ssize_t n =
                got == size ? 0 : ::read(fd, buffer.get(), std::min<std::size_t>(size - got, compare));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result.Error = "Cannot read file \"" + Path + "\". " + std::strerror(errno);
                ::close(fd);
                return result;
            }
            const auto count = static_cast<std::size_t>(n);
            if (n > 0 && std::memcmp(buffer.get(), known.data() + got, count) == 0) {
                got += count;
                continue;
            }
            if (got == size) {
                Changed = changedSince(fd, version);
                ::close(fd);
                result.Content = Known;
                return result;
            }
            // Other bytes from here on (or fewer: the file shrank): what
            // matched is taken from Known, the rest read as usual.
            content.resize(static_cast<std::size_t>(size));
            std::memcpy(content.data(), known.data(), got);
            std::memcpy(content.data() + got, buffer.get(), count);
            got += count;
            break;
        }
    } else {
        content.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    }
    for (;;) {
        if (media::MediaWorkCalledOff()) {
            ::close(fd);
            return TKFileReaderNode::TKReadResult();
        }
        if (size == 0) {
            // A file that tells no size is read past the bound by at most a
            // page, in whole pages (some of /proc's files take reads of
            // whole records only): an empty file read in the frame takes no
            // megabyte, an endless one stops at the bound.
            if (content.size() == got) {
                constexpr std::uint64_t KPage = 4096;
                const std::uint64_t past = (MaxBytes + 1 - got + KPage - 1) / KPage * KPage;
                content.resize(got + static_cast<std::size_t>(std::min<std::uint64_t>(KChunk, past)));
            }
        } else if (got == content.size()) {
            break;
        }
        const ssize_t n = ::read(fd, content.data() + got, std::min(content.size() - got, KChunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.Error = "Cannot read file \"" + Path + "\". " + std::strerror(errno);
            ::close(fd);
            return result;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (const detail::TKWholeReadStep step = detail::GWholeReadStep.load()) step(fd, got);
        if (got > MaxBytes) {
            ::close(fd);
            result.TooLarge = MaxBytes;
            return result;
        }
    }
    Changed = changedSince(fd, version);
    ::close(fd);
    content.resize(got);
    result.Version = version;
    result.Content = TKSharedString::Adopt(std::move(content));
    return result;
}

// ReadOnceAsOpened, and once more when the file changed while it was read; a
// file that changed again is refused with "the file changed while it was
// read". What was read of a file saved over meanwhile (the old file's start
// and the new one's end) was shown for a frame.
TKFileReaderNode::TKReadResult ReadAsOpened(const std::string& Path, std::uint64_t MaxBytes,
                                            const TKSharedString& Known = {}) {
    TKFileReaderNode::TKReadResult result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool changed = false;
        result = ReadOnceAsOpened(Path, MaxBytes, Known, changed);
        if (!changed || !result.Error.empty() || result.TooLarge != 0) return result;
    }
    TKFileReaderNode::TKReadResult refused;
    refused.Version = result.Version;
    refused.Version.Settled = false;
    refused.Error = "Cannot read file \"" + Path + "\". " + KFileChangedText;
    return refused;
}

}  // namespace

TKFileVersion TKFileVersion::Of(const std::string& Path) { return VersionOfKind(Path, S_IFREG); }

void TKFileReaderNode::SetReadHook(std::function<void(bool Begins)> Hook) {
    std::lock_guard lock(GReadHookLock);
    GReadHook = std::move(Hook);
}

void TKFileReaderNode::Show(std::int32_t Slice, const TKReadResult& Result) {
    TKSliceRead& slice = Slices[static_cast<std::size_t>(Slice)];
    slice.Waiting.reset();
    slice.Shown = Result.Version;
    slice.TooLarge = TKFileVersion();
    // The same bytes read again (a file touched, not changed) keep the
    // buffer the slice holds: the new one is dropped at once.
    if (const TKSharedString& shown = ContentPin->GetSharedString(Slice);
        !shown.SharesBufferWith(Result.Content) && shown.Str() != Result.Content.Str())
        ContentPin->SetString(Slice, Result.Content);
}

void TKFileReaderNode::Refuse(std::int32_t Slice, const TKFileVersion& Version) {
    TKSliceRead& slice = Slices[static_cast<std::size_t>(Slice)];
    slice = TKSliceRead();
    slice.TooLarge = Version;
    ContentPin->SetString(Slice, std::string());
}

std::uint64_t TKFileReaderNode::HeldBytes() const {
    // Slices that share a content share its buffer: it counts once.
    std::unordered_set<const std::string*> seen;
    std::uint64_t bytes = 0;
    for (std::int32_t i = 0; i < ContentPin->SliceCount; ++i) {
        const std::string& text = ContentPin->GetString(i);
        if (!text.empty() && seen.insert(&text).second) bytes += text.size();
    }
    for (const auto& [key, size] : FReadSizes) bytes += size;
    return bytes;
}

namespace {

// Whether Shown, a version a slice holds, still stands for the file as it is
// Now. A version read within a second of its last change may hide a change
// made in the same tick of the file system's clock: it is read once more when
// it has settled, not in every frame while the file keeps being touched.
bool Current(const TKFileVersion& Shown, const TKFileVersion& Now) {
    return SameFile(Shown, Now) && (Shown.Settled || !Now.Settled);
}

}  // namespace

void TKFileReaderNode::Frame(void*, const TKVariant&) {
    ReadPin->Update(true);
    const std::int32_t count = GetSliceCount();
    Slices.resize(static_cast<std::size_t>(std::max(count, 0)));
    // A read that ended shows in every slice that waits for it; its failure
    // is logged once.
    for (auto it = FReads.begin(); it != FReads.end();) {
        const std::optional<TKReadResult> result = it->second->Take();
        if (!result) {
            ++it;
            continue;
        }
        if (result->TooLarge > 0) LogTooLarge(FilenamePin, result->Version.Path, result->TooLarge);
        if (!result->Error.empty()) LogFileError(result->Error);
        for (std::int32_t i = 0; i < count; ++i) {
            if (Slices[static_cast<std::size_t>(i)].Waiting != it->first) continue;
            // Refused for its size: not read again until it changes.
            if (result->TooLarge > 0)
                Refuse(i, result->Version);
            else
                Show(i, *result);
        }
        FReadSizes.erase(it->first);
        it = FReads.erase(it);
    }
    bool updated = false;
    std::optional<std::uint64_t> held;  // HeldBytes, once a file is to be read
    // The files read in this frame: the slice that shows each.
    std::unordered_map<TKFileKey, std::int32_t, TKKeyHash> readHere;
    // The slices that showed a version of each file before this frame (once needed).
    std::optional<std::unordered_map<TKFileKey, std::int32_t, TKKeyHash>> shownBy;
    for (std::int32_t i = 0; i < count; ++i) {
        TKSliceRead& slice = Slices[static_cast<std::size_t>(i)];
        if (!ReadPin->GetBoolean(i)) continue;
        if (!updated) {
            UpdateAllInputs();
            updated = true;
        }
        const std::string path = ResolvedPath(FilenamePin, i);
        if (const std::string refusal = ClusterClientFileRefusal(this, path); !refusal.empty()) {
            const TKRepeatedLines repeated(this, &NodeHolderName);  // met at every read
            LogWarning("Reader: not read: " + refusal);
            slice = TKSliceRead();
            ContentPin->SetString(i, std::string());
            continue;
        }
        // Content already holds this version of the file: a file of hundreds
        // of megabytes is not read again in every frame; nor is a file refused
        // for its size, until it changes.
        const TKFileVersion now = TKFileVersion::Of(path);
        if (Current(slice.Shown, now) || SameFile(slice.TooLarge, now)) continue;
        if (now.Size < 0) {
            slice = TKSliceRead();
            std::string reason;
            std::error_code ec;
            // A FIFO would hold the frame until a writer comes, a device may never end.
            if (!IsRegularFile(path, &reason) && fs::exists(FileSystemPath(path), ec))
                LogFileError("not reading \"" + path + "\". " + reason);
            ContentPin->SetString(i, std::string());
            continue;
        }
        const TKFileKey key{now.Device, now.Inode};
        // The file is read beside the frame already: the slice waits for
        // that read, even when the file changed since it began.
        if (FReads.contains(key)) {
            slice.Waiting = key;
            continue;
        }
        slice.Waiting.reset();
        // Another slice read it in this frame, or holds this version of it
        // (under this name or another): the content is shared.
        std::optional<std::int32_t> holder;
        if (const auto here = readHere.find(key);
            here != readHere.end() && Current(Slices[static_cast<std::size_t>(here->second)].Shown, now))
            holder = here->second;
        if (!holder) {
            if (!shownBy) {
                shownBy.emplace();
                for (std::int32_t j = 0; j < count; ++j)
                    if (const TKFileVersion& shown = Slices[static_cast<std::size_t>(j)].Shown;
                        shown.Size >= 0)
                        shownBy->try_emplace(TKFileKey{shown.Device, shown.Inode}, j);
            }
            if (const auto other = shownBy->find(key);
                other != shownBy->end() &&
                Current(Slices[static_cast<std::size_t>(other->second)].Shown, now))
                holder = other->second;
        }
        if (holder) {
            slice.Shown = Slices[static_cast<std::size_t>(*holder)].Shown;
            slice.Shown.Path = path;
            slice.TooLarge = TKFileVersion();
            ContentPin->SetString(i, ContentPin->GetSharedString(*holder));
            continue;
        }
        const auto size = static_cast<std::uint64_t>(now.Size);
        if (size > KMaxWholeFileBytes) {
            LogTooLarge(FilenamePin, path, KMaxWholeFileBytes);
            Refuse(i, now);
            continue;
        }
        // Held to the storage rule with all the node holds before it is read.
        if (!held) held = HeldBytes();
        if (!StorageFits(1, static_cast<std::size_t>(*held + size))) {
            if (!SameFile(slice.Refused, now))
                LogWarningFmt(
                    "%s: \"%s\" is not read: with the %d MB of files the node holds it would need %d MB, "
                    "more memory than this machine can give it now",
                    GetClassFullName(), path, static_cast<std::int64_t>(*held >> 20),
                    static_cast<std::int64_t>((*held + size) >> 20));
            slice = TKSliceRead();
            slice.Refused = now;
            ContentPin->SetString(i, std::string());
            continue;
        }
        slice.Refused = TKFileVersion();
        // What the slice shows of this file already: a read compares with it.
        const TKSharedString known =
            slice.Shown.Size >= 0 && slice.Shown.Device == now.Device && slice.Shown.Inode == now.Inode
                ? ContentPin->GetSharedString(i)
                : TKSharedString();
        // A small file is read in the frame while the frame's file budget
        // lasts (a file that tells no size, up to what is left of it).
        const std::uint64_t left = TKFileFrameBudget::Left();
        const std::uint64_t inFrame = left > TKFileFrameBudget::KOpenBytes
                                          ? std::min(KReadInFrameBytes, left - TKFileFrameBudget::KOpenBytes)
                                          : 0;
        if (left > TKFileFrameBudget::KOpenBytes && size <= inFrame) {
            const TKReadResult result = ReadAsOpened(path, inFrame, known);
            TKFileFrameBudget::Spend(TKFileFrameBudget::KOpenBytes +
                                     (result.TooLarge > 0 ? inFrame : result.Content.Str().size()));
            // Grown past what the frame reads since it was looked at: read beside the frame.
            if (result.TooLarge == 0) {
                if (!result.Error.empty()) LogFileError(result.Error);
                *held += result.Content.Str().size();
                Show(i, result);
                readHere[key] = i;
                continue;
            }
        }
        // Beside the frame, up to the size it has, or, for a file that tells
        // no size (/proc's), up to the most such a read takes and what the
        // storage rule leaves the node: an endless one is refused there,
        // once, instead of read to the most a whole-file read takes (500 MB
        // held for /proc/self/pagemap) and read again.
        std::uint64_t most = KMaxWholeFileBytes;
        if (size == 0) {
            const std::uint64_t limit = StorageLimit();
            most = std::min({KMaxUnsizedFileBytes, limit > *held ? limit - *held : 0});
        }
        const std::uint64_t takes = size > 0 ? size : most;
        *held += takes;
        auto& task = FReads[key];
        task = std::make_unique<media::TKMediaTask<TKReadResult>>();
        FReadSizes[key] = takes;
        slice.Waiting = key;
        task->Start([path, most, known] {
            CallReadHook(true);
            TKReadResult result = ReadAsOpened(path, most, known);
            CallReadHook(false);
            return result;
        });
    }
    OutputsRangeUpdated(0, count - 1);
}

// ---------------------------------------------------------------------------
// Writer

void TKFileWriterNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "writes a string into a file");
    Info.Warnings = "create and overwrite files";
}

TKFileWriterNode::TKFileWriterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKFileNodeBase(Class, ParentPatch, NodeId) {
    FilenamePin = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, StringTypeLib()->TextFile);
    WritePin = TKDiffValuePin::New(this, "doWrite", TKPinMethod(), cmpdInput, GValueBang);
    AppendPin = TKValuePin::New(this, "Append", TKPinMethod(), cmpdInput, GValueBoolean);
    ContentPin = TKStringPin::New(this, "Content", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline);
    SetPrepareGraphHandler(ZK_METHOD(this, TKFileWriterNode, Frame));
}

// A link is written through (its target gets the text, the link stays); a
// FIFO, a device or a folder is refused with a log line, never replaced by a
// regular file nor opened to wait on.
void TKFileWriterNode::Frame(void*, const TKVariant&) {
    WritePin->Update(true);
    const std::int32_t count = GetSliceCount();
    bool updated = false;
    Guarded([&] {
        for (std::int32_t i = 0; i < count; ++i) {
            if (!WritePin->GetBoolean(i)) continue;
            if (!updated) {
                UpdateAllInputs();
                updated = true;
            }
            const std::string path = ResolvedPath(FilenamePin, i);
            if (AppendPin->GetBoolean(i))
                AppendToFile(ContentPin->GetString(i), path, PatchFolder());
            else
                WriteFileReplacing(ContentPin->GetString(i), path, PatchFolder());
        }
    });
}

// ---------------------------------------------------------------------------
// FileName

void TKExtractFileNameNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "splits a filename or a spread of filenames into directory, filename and extension");
}

TKExtractFileNameNode::TKExtractFileNameNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                             std::int32_t NodeId)
    : TKFileNodeBase(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    FilenamePin = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, types->Filename);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKExtractFileNameNode, Evaluate);
    PathPin = TKStringPin::New(this, "Path", evaluate, cmpdOutput, types->Multiline);
    ShortnamePin = TKStringPin::New(this, "Shortname", evaluate, cmpdOutput, types->Multiline);
    ExtensionPin = TKStringPin::New(this, "Extension", evaluate, cmpdOutput, types->Multiline);
}

void TKExtractFileNameNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    const bool all = FAll || FilenamePin->SliceCountChanged;
    // Each distinct name is resolved once (its folder may be listed for the
    // name in any case) and held to the storage rule as a file looked at; the
    // slices that repeat it share its parts. Sixteen million slices of one
    // name listed its folder sixteen million times.
    std::unordered_map<std::string_view, std::int32_t> first;  // name: the slice that resolved it
    std::int32_t previous = -1;
    std::vector<std::int32_t> work;
    for (std::int32_t i = From; i <= To; ++i) {
        if (!all && !FilenamePin->IsSliceChanged(i)) continue;
        work.push_back(i);
    }
    std::int64_t distinct = 0;
    for (const std::int32_t i : work) {
        const std::string& name = FilenamePin->GetString(i);
        if (previous >= 0 && name == FilenamePin->GetString(previous)) continue;
        if (first.try_emplace(std::string_view(name), i).second) ++distinct;
        previous = i;
    }
    if (!NodeStorageFits(this, distinct, KSliceFileBytes)) {
        for (const std::int32_t i : work)
            for (TKStringPin* pin : {PathPin, ShortnamePin, ExtensionPin}) pin->SetString(i, std::string());
        FAll = true;
        OutputsRangeUpdated(From, To);
        return;
    }
    for (const std::int32_t i : work) {
        const std::int32_t source = first.at(std::string_view(FilenamePin->GetString(i)));
        if (source != i) {
            for (TKStringPin* pin : {PathPin, ShortnamePin, ExtensionPin})
                pin->SetString(i, pin->GetSharedString(source));
            continue;
        }
        const std::string path = ResolvedPath(FilenamePin, i);
        PathPin->SetString(i, ExtractFilePath(path));
        ShortnamePin->SetString(i, FileNameWithoutExtension(path));
        ExtensionPin->SetString(i, ExtractExtension(path));
    }
    FAll = false;
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// Mover

void TKFileMoverNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "moves a spread of files from one location to another");
    Info.Warnings = "move files";
}

TKFileMoverNode::TKFileMoverNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKFileNodeBase(Class, ParentPatch, NodeId) {
    FromPin = TKStringPin::New(this, "FromFilename", TKPinMethod(), cmpdInput, StringTypeLib()->Filename);
    ToPin = TKStringPin::New(this, "ToFilename", TKPinMethod(), cmpdInput, StringTypeLib()->Filename);
    MovePin = TKDiffValuePin::New(this, "doMove", TKPinMethod(), cmpdInput, GValueBang);
    SetPrepareGraphHandler(ZK_METHOD(this, TKFileMoverNode, Frame));
}

void TKFileMoverNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const std::int32_t count = GetSliceCount();
    Guarded([&] {
        for (std::int32_t i = 0; i < count; ++i) {
            if (!MovePin->GetBoolean(i)) continue;
            const std::string from = ResolvedPath(FromPin, i);
            const std::string to = ResolvedPath(ToPin, i);
            // Moving writes both folders: the source leaves its own.
            CheckWritePath(from, PatchFolder());
            CheckWritePath(to, PatchFolder());
            MoveFileReplacing(from, to);
        }
    });
}

// ---------------------------------------------------------------------------
// Copier

void TKFileCopyNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "copies a file or a spread of files to another location");
    Info.Warnings = "override files";
}

TKFileCopyNode::TKFileCopyNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKFileNodeBase(Class, ParentPatch, NodeId) {
    FromPin = TKStringPin::New(this, "FromFilename", TKPinMethod(), cmpdInput, StringTypeLib()->Filename);
    ToPin = TKStringPin::New(this, "ToFilename", TKPinMethod(), cmpdInput, StringTypeLib()->Filename);
    CopyPin = TKDiffValuePin::New(this, "doCopy", TKPinMethod(), cmpdInput, GValueBang);
    SetPrepareGraphHandler(ZK_METHOD(this, TKFileCopyNode, Frame));
}

// A file copied onto itself was emptied: opening the destination truncated
// the source before it was read. Such a slice is refused with an error and
// the file stays as it was.
void TKFileCopyNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const std::int32_t count = GetSliceCount();
    Guarded([&] {
        TKWarningBurst refusals(this);
        for (std::int32_t i = 0; i < count; ++i) {
            if (!CopyPin->GetBoolean(i)) continue;
            const std::string from = ResolvedPath(FromPin, i);
            const std::string to = ResolvedPath(ToPin, i);
            if (const std::string refusal = ClusterClientFileRefusal(this, from); !refusal.empty()) {
                refusals.Add("Copier: not copied: " + refusal);
                continue;
            }
            if (IsSameFile(from, to)) {
                const TKFormatArg args[] = {from};
                Log("Cannot copy \"%s\" onto itself.", args, cmlError);
                continue;
            }
            CheckWritePath(to, PatchFolder());
            CopyFileContents(from, to);
        }
    });
}

// ---------------------------------------------------------------------------
// Copier (Async)

void TKThreadedFileCopyNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "copies a spread of files to a location without causing zarn to halt during the copy "
                      "process. Outputs the progress of the copy process");
    Info.Warnings = "override files";
}

TKThreadedFileCopyNode::TKThreadedFileCopyNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                               std::int32_t NodeId)
    : TKFileNodeBase(Class, ParentPatch, NodeId) {
    FromPin =
        TKStringPin::New(this, "FromFilename", TKPinMethod(), cmpdInput, StringTypeLib()->Filename, cmpsmOwn);
    ToPin =
        TKStringPin::New(this, "ToFilename", TKPinMethod(), cmpdInput, StringTypeLib()->Filename, cmpsmOwn);
    CopyPin = TKDiffValuePin::New(this, "doCopy", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    ProgressPin =
        TKValuePin::New(this, "Progress", ZK_PIN_METHOD(this, TKThreadedFileCopyNode, EvaluateProgress),
                        cmpdOutput, GValueNormalized, cmpsmSingle);
    SetPrepareGraphHandler(ZK_METHOD(this, TKThreadedFileCopyNode, Frame));
}

void TKThreadedFileCopyNode::Destroy() {
    Thread.reset();
    TKFileNodeBase::Destroy();
}

void TKThreadedFileCopyNode::Frame(void*, const TKVariant&) {
    CopyPin->Update(true);
    if (Thread && Thread->Finished.load()) {
        // What it could not copy, and why (a destination the user may not write, a full disk).
        for (const std::string& error : Thread->GetErrors()) LogFileError(error);
        Thread.reset();
    }
    if (Thread || !IsSet(CopyPin, 0)) return;
    FromPin->Update(true);
    ToPin->Update(true);
    // A file copied for each slice of either, the thread's work as the frame's.
    if (!NodeStorageFits(this, std::max(FromPin->SliceCount, ToPin->SliceCount), KSliceFileBytes)) return;
    std::vector<std::string> sources;
    std::vector<std::string> destinations;
    for (std::int32_t i = 0; i < FromPin->SliceCount; ++i) {
        sources.push_back(ResolvedPath(FromPin, i));
        if (const std::string refusal = ClusterClientFileRefusal(this, sources.back()); !refusal.empty()) {
            const TKRepeatedLines repeated(this, &NodeHolderName);  // met at every copy
            return LogWarning("Copier: not copied: " + refusal);
        }
    }
    const std::string folder = PatchFolder();
    Guarded([&] {
        for (std::int32_t i = 0; i < ToPin->SliceCount; ++i) {
            std::string to = ResolvedPath(ToPin, i);
            CheckWritePath(to, folder);
            destinations.push_back(std::move(to));
        }
    });
    // One refused destination (logged) stops the whole copy.
    if (destinations.size() != static_cast<std::size_t>(ToPin->SliceCount)) return;
    if (sources.empty() || destinations.empty()) return;
    Thread = std::make_unique<TKFileCopyThread>(sources, 4096, destinations);
}

void TKThreadedFileCopyNode::EvaluateProgress(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    ProgressPin->SetValue(0, Thread ? Thread->GetProgress() : 0.0);
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// Exists

void TKFileExistsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "checks if a certain file is present in a specified location.");
}

TKFileExistsNode::TKFileExistsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKFileNodeBase(Class, ParentPatch, NodeId) {
    FilenamePin = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, StringTypeLib()->Filename);
    ReadPin = TKDiffValuePin::New(this, "doRead", TKPinMethod(), cmpdInput, GValueBang);
    ExistsPin = TKValuePin::New(this, "Exists", ZK_PIN_METHOD(this, TKFileExistsNode, Evaluate), cmpdOutput,
                                GValueBoolean);
}

void TKFileExistsNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    const bool all = FAll || FilenamePin->SliceCountChanged;
    for (std::int32_t i = From; i <= To; ++i) {
        if (!all && !ReadPin->GetBoolean(i) && !FilenamePin->IsSliceChanged(i)) continue;
        // A file, not a folder (links followed).
        std::error_code ec;
        const fs::file_status status = fs::status(FileSystemPath(ResolvedPath(FilenamePin, i)), ec);
        ExistsPin->SetBoolean(i, !ec && fs::exists(status) && !fs::is_directory(status));
    }
    FAll = false;
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// ModificationDate

void TKFileAgeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Get \"Created\", \"Modified\" and \"Accessed\" Date of a File.");
}

TKFileAgeNode::TKFileAgeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKFileNodeBase(Class, ParentPatch, NodeId) {
    FilenamePin = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, StringTypeLib()->Filename);
    ReadPin = TKDiffValuePin::New(this, "doRead", TKPinMethod(), cmpdInput, GValueBang);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKFileAgeNode, Evaluate);
    AccessedPin = TKValuePin::New(this, "Date Accessed", evaluate, cmpdOutput, GValueAbsoluteTime);
    CreatedPin = TKValuePin::New(this, "Date Created", evaluate, cmpdOutput, GValueAbsoluteTime);
    ModifiedPin = TKValuePin::New(this, "Modification Date", evaluate, cmpdOutput, GValueAbsoluteTime);
}

void TKFileAgeNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    // Updated, so that their change flags are the frame's own: never
    // updated, they kept the flags they were created with, and every slice
    // was read again in every frame.
    UpdateInputs(From, To);
    const bool all = FAll || FilenamePin->SliceCountChanged;
    for (std::int32_t i = From; i <= To; ++i) {
        if (!all && !ReadPin->GetBoolean(i) && !FilenamePin->IsSliceChanged(i)) continue;
        double created = 0;
        double modified = 0;
        double accessed = 0;
        GetFileTimes(ResolvedPath(FilenamePin, i), created, modified, accessed);
        CreatedPin->SetValue(i, created);
        ModifiedPin->SetValue(i, modified);
        AccessedPin->SetValue(i, accessed);
    }
    FAll = false;
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
