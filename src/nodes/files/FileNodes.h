// File-system nodes: patches list folders, read and write text files, split
// file names, test for files and read their times, and move and copy files,
// also on a background thread with a progress output. Relative names resolve
// against the folder of the patch that holds the node; links are followed.
//
// Everything but the background copier works on the GUI thread inside the
// frame. A file that cannot be read, written, moved or copied raises from the
// per-frame handler: the main loop's guard logs it and the node's later
// slices wait for the next frame.
//
// Writes go through utils/WritePath.h: a whole-file write, a copy and a move
// across file systems replace the file its name leads to in one rename (a
// full disk leaves the previous file whole), and when writes are confined
// (the setting, or always in a cluster client) every path written, moved or
// copied to (and every path moved away from) must lie inside the patch's
// folder or the setting's output folder. Only regular files are read, written or copied:
// a FIFO or a device is refused with a log line, never opened to wait on.
// Whole-file reads stop at KMaxWholeFileBytes (a file whose size reads 0, one
// of /proc's, at KMaxUnsizedFileBytes), copies at KMaxCopyBytes.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "platform/media/MediaProbe.h"
#include "utils/FileUtils.h"

namespace zarn {

class TKFileCopyThread;

// What the file nodes share: names resolved against their patch, and the
// folder writes are confined to.
class TKFileNodeBase : public TKNode {
public:
    using TKNode::TKNode;
    // Slice of Pin as a file name: through the parent patch when the node
    // sits in one, else against the program folder.
    std::string ResolvedPath(const TKBasicStringPin* Pin, std::int32_t Slice) const;
    // The folder of the patch's file, which confined writes may write in
    // (empty for a patch never saved).
    std::string PatchFolder() const;
    // What one slice's file operation counts for against the storage limit.
    static constexpr std::size_t KSliceFileBytes = zarn::KSliceFileBytes;

protected:
    // Runs the frame's work; a file that cannot be read, written, moved or
    // copied ends it with a log line naming the node (and, in the message,
    // the file), and the later slices wait for the next frame.
    template <typename F>
    void Guarded(F&& Work) {
        try {
            Work();
        } catch (const std::exception& e) {
            LogFileError(e.what());
        }
    }
    void LogFileError(const std::string& Message);
    // A file refused for its size: names the node, the pin, the file and the limit.
    void LogTooLarge(const TKPin* Pin, const std::string& File, std::uint64_t Limit);
};

// What tells one version of a file from the next without reading it: its
// identity, size and times, and when it was looked at (and the path it was
// looked at under, which names it in messages: two names of one file see one
// version). A file written
// within a second before it was looked at may change again within the same
// tick of the file system's clock and counts as unknown (Settled false).
struct TKFileVersion {
    std::string Path;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = -1;  // -1: no version known
    std::int64_t ModifiedNs = 0;
    std::int64_t ChangedNs = 0;
    bool Settled = false;
    // The version of the regular file at Path now (Size -1 when it has none).
    static TKFileVersion Of(const std::string& Path);
    bool SameAs(const TKFileVersion& Other) const {
        return Size >= 0 && Settled && Device == Other.Device && Inode == Other.Inode && Size == Other.Size &&
               ModifiedNs == Other.ModifiedNs && ChangedNs == Other.ChangedNs;
    }
};

// The listing of folders for Dir and SubDir. Folders of at most
// KScanInFrameEntries entries (all the listing looks into together) are
// listed in the frame while the frame's file budget (FileBudget.h) has room
// for them; larger ones, and those past the budget, on a media worker, the
// listing coming in the first frame after it ended, with the texts made there.
//
// A rescan of folders that are as the last listing of the same ask found them
// (each folder's identity and times, looked at before it was read, settled a
// second before that) lists nothing: the last listing stands, and no new one
// comes. A folder's times change with every name added, removed or renamed
// in it; what they do not tell (a link whose target changes kind, the
// subfolders searched with Include Subdirectories, a folder that could not be
// read) is listed again on every rescan. 100 Dir nodes on folders of 4,000
// entries with doRescan held listed them all over and over beside the frame
// and showed each listing as it came: 7 frames a second.
class TKFolderScan {
public:
    static constexpr std::size_t KScanInFrameEntries = 4096;
    struct TKFolder {
        std::string Path, Mask;
        std::uint8_t Options = 0;
        bool operator==(const TKFolder&) const = default;
    };
    struct TKListing {
        std::vector<TKSharedString> Names, ShortNames;  // ShortNames only when asked for
        // More names than the storage rule allows (then none are kept): how
        // many were found before the listing stopped.
        std::int64_t Refused = 0;
        // The folders the listing could not list.
        TKListingGaps Gaps;
        // The folders it read, each as it was before it was read; empty when
        // their times cannot tell a listing that would come out the same.
        std::vector<TKFileVersion> Read;
        // Made beside the frame for a rescan that found the folders as they
        // were: no listing (the last one stands).
        bool Same = false;
    };
    // What one listed name takes: its path while listed, its two texts and a
    // slice of each of a node's outputs.
    static constexpr std::size_t KNameBytes = sizeof(std::string) + 64 + 4 * TKSharedString::KHeldBytes;
    // A listing refused by the storage rule is logged against Node ("N slices
    // need M MB ...") and emptied, and the folders it left out are logged
    // (counted, with the reason), so that each is logged once.
    static void TakeRefusal(TKObject* Node, TKListing& Listing);
    // Lists Folders in order: in the frame when they hold few entries and the
    // frame's file budget has room for them (the listing is there for the
    // next Take), else beside the frame. Asked again while a listing runs
    // beside the frame, it lets that one end and show and lists anew only
    // then, the last ask standing for all made meanwhile: a rescan held on
    // in every frame never restarts a listing it would starve.
    void Request(std::vector<TKFolder> Folders, bool ShortNames);
    // The newest listing that ended since the last Take, once.
    std::optional<TKListing> Take();
    // A listing runs beside the frame or waits for one to end.
    bool Pending() const { return FTask.Pending() || FQueued.has_value(); }
    void Abandon() {
        FTask.Abandon();
        FQueued.reset();
        FReady.reset();
        FListed.reset();
    }
    // Called as each listing is made (in the frame or beside it); tests count
    // listings with it. Set it while no listing runs.
    static void SetListHook(std::function<void()> Hook);

private:
    struct TKAsk {
        std::vector<TKFolder> Folders;
        bool ShortNames = false;
        bool operator==(const TKAsk&) const = default;
    };
    // The ask of the newest listing made and the folders it read.
    struct TKListed {
        TKAsk Ask;
        std::vector<TKFileVersion> Read;
    };
    void Begin(TKAsk Ask);
    // A listing made for Ask: the newest one.
    void Listed(const TKAsk& Ask, TKListing& Listing);
    std::optional<TKAsk> FQueued;
    std::optional<TKListing> FReady;
    std::optional<TKListed> FListed;
    TKAsk FRunning;  // the ask of the listing beside the frame
    media::TKMediaTask<TKListing> FTask;
};

// Dir: the files of the given folders, one slice per file.
class TKDirectoryNode : public TKFileNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Dir"; }
    static std::string GetCategory(const TKNodeClass&) { return "File"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDirectoryNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* MaskPin;
    TKStringPin* DirectoryPin;
    TKValuePin* SubdirectoriesPin;
    TKValuePin* HiddenPin;
    TKDiffValuePin* RescanPin;
    TKStringPin* FilenamesPin;
    TKStringPin* ShortFilenamesPin;
    TKFolderScan::TKListing List;
    bool NewList = false;
    bool FScanned = false;  // the first count scans whatever changed
    TKFolderScan Scan;

private:
    // Each frame while a listing runs beside it: the outputs are updated, so
    // it shows in the first frame after it ended.
    void PrepareGraph(void* Sender, const TKVariant& Value);
};

// SubDir: the subfolders of the given folders, each with its separator.
class TKSubDirectoryNode : public TKFileNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SubDir"; }
    static std::string GetCategory(const TKNodeClass&) { return "File"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSubDirectoryNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* DirectoryPin;
    TKDiffValuePin* RescanPin;
    TKStringPin* SubDirectoriesPin;
    TKFolderScan::TKListing List;
    bool FScanned = false;
    TKFolderScan Scan;

private:
    void PrepareGraph(void* Sender, const TKVariant& Value);
};

// Reader: whole files, byte for byte, on a bang. A file of at most
// KReadInFrameBytes is read in the frame while the frame's file budget
// (FileBudget.h) lasts; a larger one, or one past the budget, on a media
// worker, and
// its content shows in the first frame after the read ended (the slice keeps
// what it showed meanwhile), taken over as it was read, without a copy.
//
// A file is read as it was when opened: its bytes up to the size it had then.
// One file (its device and inode, whatever the names that lead to it) is read
// once at a time: the slices that name it share the read and its content, and
// a read in flight is never dropped for a newer version of the file: it ends
// and shows, and the next read starts then, so a file that keeps growing is
// shown one read behind instead of never. What the node holds (the distinct
// contents of its slices and the reads in flight) is held to the storage
// rule together with a file's size before the file is read; a file that does
// not fit is not read, with a warning, and its slice shows nothing.
class TKFileReaderNode : public TKFileNodeBase {
public:
    static constexpr std::uint64_t KReadInFrameBytes = 64u << 10;
    static std::string GetNodeName(const TKNodeClass&) { return "Reader"; }
    static std::string GetCategory(const TKNodeClass&) { return "File"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFileReaderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);
    std::size_t OwnBytesPerSlice() const override { return sizeof(TKSliceRead) + KSliceFileBytes; }
    // Whether a read runs beside the frame.
    bool Reading() const { return !FReads.empty(); }
    // Called on the worker as each read beside the frame begins (true) and
    // ends (false); tests hold reads with it. Set it while no read runs.
    static void SetReadHook(std::function<void(bool Begins)> Hook);

    TKStringPin* FilenamePin;
    TKDiffValuePin* ReadPin;
    TKStringPin* ContentPin;

    // What a read gives.
    struct TKReadResult {
        TKFileVersion Version;  // of the file as opened; Size -1 when nothing was read
        TKSharedString Content;
        std::uint64_t TooLarge = 0;  // the limit the file passed, 0: none
        std::string Error;
    };
    // A file: its device and inode.
    struct TKFileKey {
        std::uint64_t Device = 0, Inode = 0;
        bool operator==(const TKFileKey&) const = default;
    };
    struct TKSliceRead {
        // The version of the file Content holds: a file read once is read
        // again only when it changed, however long Do Read stays on.
        TKFileVersion Shown;
        // The file whose read beside the frame the slice waits for.
        std::optional<TKFileKey> Waiting;
        // The version refused for the storage rule (logged once).
        TKFileVersion Refused;
        // The version refused for its size (logged once, not read again).
        TKFileVersion TooLarge;
    };
    std::vector<TKSliceRead> Slices;

private:
    struct TKKeyHash {
        std::size_t operator()(const TKFileKey& Key) const {
            return std::hash<std::uint64_t>()(Key.Inode * 31 + Key.Device);
        }
    };
    void Show(std::int32_t Slice, const TKReadResult& Result);
    // The slice shows nothing for Version, refused for its size, until the file changes.
    void Refuse(std::int32_t Slice, const TKFileVersion& Version);
    // What the node holds now: the distinct contents of its slices and the
    // files read beside the frame, in bytes.
    std::uint64_t HeldBytes() const;
    // The reads beside the frame, one per file.
    std::unordered_map<TKFileKey, std::unique_ptr<media::TKMediaTask<TKReadResult>>, TKKeyHash> FReads;
    std::unordered_map<TKFileKey, std::uint64_t, TKKeyHash> FReadSizes;  // what each takes
};

// Writer: replaces or appends to files on a bang.
class TKFileWriterNode : public TKFileNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Writer"; }
    static std::string GetCategory(const TKNodeClass&) { return "File"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFileWriterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);
    std::size_t OwnBytesPerSlice() const override { return KSliceFileBytes; }

    TKStringPin* FilenamePin;
    TKDiffValuePin* WritePin;
    TKValuePin* AppendPin;
    TKStringPin* ContentPin;
};

// FileName: folder, name and extension of a file name.
class TKExtractFileNameNode : public TKFileNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FileName"; }
    static std::string GetCategory(const TKNodeClass&) { return "File Split"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKExtractFileNameNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* FilenamePin;
    TKStringPin* PathPin;
    TKStringPin* ShortnamePin;
    TKStringPin* ExtensionPin;
    bool FAll = true;  // every slice again (the first evaluation)
};

// Mover: moves files on a bang: a rename, or across file systems a copy that
// replaces the destination only when whole, then the source removed.
class TKFileMoverNode : public TKFileNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Mover"; }
    static std::string GetCategory(const TKNodeClass&) { return "File"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFileMoverNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);
    std::size_t OwnBytesPerSlice() const override { return KSliceFileBytes; }

    TKStringPin* FromPin;
    TKStringPin* ToPin;
    TKDiffValuePin* MovePin;
};

// Copier: copies files on a bang, in the frame.
class TKFileCopyNode : public TKFileNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Copier"; }
    static std::string GetCategory(const TKNodeClass&) { return "File"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFileCopyNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);
    std::size_t OwnBytesPerSlice() const override { return KSliceFileBytes; }

    TKStringPin* FromPin;
    TKStringPin* ToPin;
    TKDiffValuePin* CopyPin;
};

// Copier (Async): copies on a thread of its own; "Progress" follows it.
class TKThreadedFileCopyNode : public TKFileNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Copier"; }
    static std::string GetCategory(const TKNodeClass&) { return "File Async"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKThreadedFileCopyNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Stops a running copy and waits for it.
    void Destroy() override;
    void Frame(void* Sender, const TKVariant& Value);
    void EvaluateProgress(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* FromPin;
    TKStringPin* ToPin;
    TKDiffValuePin* CopyPin;
    TKValuePin* ProgressPin;
    std::unique_ptr<TKFileCopyThread> Thread;
};

// Exists: whether files exist.
class TKFileExistsNode : public TKFileNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Exists"; }
    static std::string GetCategory(const TKNodeClass&) { return "File"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFileExistsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    std::size_t OwnBytesPerSlice() const override { return KSliceFileBytes; }

    TKStringPin* FilenamePin;
    TKDiffValuePin* ReadPin;
    TKValuePin* ExistsPin;
    bool FAll = true;
};

// ModificationDate: the created, modified and accessed times of files.
class TKFileAgeNode : public TKFileNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ModificationDate"; }
    static std::string GetCategory(const TKNodeClass&) { return "File"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFileAgeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    std::size_t OwnBytesPerSlice() const override { return KSliceFileBytes; }

    TKStringPin* FilenamePin;
    TKDiffValuePin* ReadPin;
    TKValuePin* AccessedPin;
    TKValuePin* CreatedPin;
    TKValuePin* ModifiedPin;
    bool FAll = true;
};

}  // namespace zarn
