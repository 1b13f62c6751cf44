#include "nodes/files/MP3Nodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/pins/SliceIndex.h"
#include "core/runtime/Log.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/files/MP3Tags.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/HelperProcess.h"
#include "utils/MathUtils.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {

// ---------------------------------------------------------------------------
// MP3Parser

namespace {

std::mutex GReaderLock;
std::function<bool(const std::string&, TKMP3Info&, std::string*)> GReader;

bool ReadForNode(const std::string& Path, TKMP3Info& Info, std::string* Why) {
    std::function<bool(const std::string&, TKMP3Info&, std::string*)> reader;
    {
        std::lock_guard<std::mutex> lock(GReaderLock);
        reader = GReader;
    }
    return reader ? reader(Path, Info, Why) : ReadMP3Info(Path, Info, Why);
}

}  // namespace

void SetMP3InfoReader(
    std::function<bool(const std::string& Path, TKMP3Info& Info, std::string* Why)> Reader) {
    std::lock_guard<std::mutex> lock(GReaderLock);
    GReader = std::move(Reader);
}

bool ReadMP3Info(const std::string& Path, TKMP3Info& Info, std::string* Why) {
    Info = TKMP3Info();
    // Only plain files, opened once without waiting: a folder or a pipe under
    // an .mp3 name is no file to read (a pipe would hold the reader until
    // someone writes into it).
    std::string why;
    TKHelperFd file(OpenRegularFileToRead(Path, why));
    if (!file.Valid()) return false;
    static TKHelperService service(KTagReaderName, "the tag reader");
    TKHelperLimits limits;
    limits.MemoryBytes = KTagReaderMemoryBytes;
    limits.CpuSeconds = KTagReaderCpuSeconds;
    limits.CallSeconds = KTagReaderCallSeconds;
    std::unique_ptr<TKHelperSession> session = service.Open(limits, why);
    TKHelperMessage request, reply;
    request.Fd = std::move(file);
    bool ok = false;
    TKMP3Tags tags;
    if (session && session->Call(request, reply, why) && !DecodeMP3Tags(reply.Text, ok, tags, &why))
        why = "the tag reader answered nothing readable";
    if (!ok) {
        if (Why) *Why = why;
        return false;
    }
    // Tag texts arrive as Unicode; the pins carry Windows-1252.
    Info.Artist = Utf8ToAnsi(tags.Artist);
    Info.Title = Utf8ToAnsi(tags.Title);
    Info.Album = Utf8ToAnsi(tags.Album);
    Info.Comment = Utf8ToAnsi(tags.Comment);
    Info.Genre = Utf8ToAnsi(tags.Genre);
    constexpr std::uint32_t KMaxNumber = 0x7FFFFFFF;
    Info.Track = static_cast<std::int32_t>(std::min(tags.Track, KMaxNumber));
    Info.Year = static_cast<std::int32_t>(std::min(tags.Year, KMaxNumber));
    Info.Duration = static_cast<double>(tags.DurationMs) / 1000.0;
    Info.Bitrate = tags.Bitrate;
    return true;
}

void TKMP3ParserNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "reads out the ID3-tags from an mp3 file. Uses the v2 tags by default, but falling back to v1 "
        "tags");
    Info.Warnings = "read files";
    Info.Credits = "TagLib, audio meta-data library";
}

TKMP3ParserNode::TKMP3ParserNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKFileNodeBase(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    FilenamePin = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, types->MP3File);
    ReadPin = TKDiffValuePin::New(this, "doRead", TKPinMethod(), cmpdInput, GValueBang);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKMP3ParserNode, Evaluate);
    ArtistPin = TKStringPin::New(this, "Artist", evaluate, cmpdOutput, types->Multiline);
    TitlePin = TKStringPin::New(this, "Title", evaluate, cmpdOutput, types->Multiline);
    AlbumPin = TKStringPin::New(this, "Album", evaluate, cmpdOutput, types->Multiline);
    CommentPin = TKStringPin::New(this, "Comment", evaluate, cmpdOutput, types->Multiline);
    GenrePin = TKStringPin::New(this, "Genre", evaluate, cmpdOutput, types->Multiline);
    TrackPin = TKValuePin::New(this, "Track", evaluate, cmpdOutput, GValueIntegerMin1);
    YearPin = TKValuePin::New(this, "Year", evaluate, cmpdOutput, GValueInteger);
    DurationPin = TKValuePin::New(this, "Duration", evaluate, cmpdOutput, GValueTime);
    BitratePin = TKValuePin::New(this, "Bitrate", evaluate, cmpdOutput, GValueBaudRateKbits);
    SetPrepareGraphHandler(ZK_METHOD(this, TKMP3ParserNode, PrepareGraph));
}

void TKMP3ParserNode::Destroy() {
    FReads.clear();  // reads still running are called off, their answers dropped
    TKFileNodeBase::Destroy();
}

bool TKMP3ParserNode::Reading() const {
    for (const auto& read : FReads)
        if (read->Pending()) return true;
    return false;
}

void TKMP3ParserNode::PrepareGraph(void*, const TKVariant&) {
    if (Reading()) UpdateAllOutputs();
}

void TKMP3ParserNode::Show(std::int32_t Slice, const TKMP3Info& Info) {
    ArtistPin->SetString(Slice, Info.Artist);
    TitlePin->SetString(Slice, Info.Title);
    AlbumPin->SetString(Slice, Info.Album);
    CommentPin->SetString(Slice, Info.Comment);
    GenrePin->SetString(Slice, Info.Genre);
    TrackPin->SetValue(Slice, Info.Track);
    YearPin->SetValue(Slice, Info.Year);
    DurationPin->SetValue(Slice, Info.Duration);
    BitratePin->SetValue(Slice, Info.Bitrate);
}

void TKMP3ParserNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    MaskFPUExceptions();
    UpdateInputs(From, To);
    const bool all = FAll || FilenamePin->SliceCountChanged;
    FAll = false;
    if (To >= 0 && FReads.size() < static_cast<std::size_t>(To) + 1)
        FReads.resize(static_cast<std::size_t>(To) + 1);
    for (auto& read : FReads)
        if (!read) read = std::make_unique<media::TKMediaTask<TAnswer>>();
    for (std::int32_t q = From; q <= To; ++q) {
        media::TKMediaTask<TAnswer>& task = *FReads[static_cast<std::size_t>(q)];
        if (std::optional<TAnswer> answer = task.Take()) {
            Show(q, answer->Info);
            if (!answer->Why.empty()) {
                // Read again at every bang held on: said once, then counted.
                const TKRepeatedLines repeated(this, &NodeHolderName);
                LogWarning("MP3Parser: " + answer->Why);
            }
        }
        // A new name supersedes a read that runs; a bang starts one when none runs.
        const bool read = ReadPin->SliceCount > 0 && ReadPin->GetBoolean(q) && !task.Pending();
        if (all || read || FilenamePin->IsSliceChanged(q)) {
            // Beside the frame: a large or hostile file never holds it.
            task.Start([path = ResolvedPath(FilenamePin, q)] {
                TAnswer answer;
                ReadForNode(path, answer.Info, &answer.Why);
                return answer;
            });
        }
    }
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// M3UParser

namespace {

// Calls Line for every line of Text (CR, LF or CR LF ends one; a last line
// without an end counts) until it answers false.
template <typename F>
void ForEachLine(std::string_view Text, F&& Line) {
    std::size_t i = 0;
    while (i < Text.size()) {
        const std::size_t start = i;
        while (i < Text.size() && Text[i] != '\r' && Text[i] != '\n') ++i;
        if (!Line(Text.substr(start, i - start))) return;
        if (i < Text.size() && Text[i] == '\r') ++i;
        if (i < Text.size() && Text[i] == '\n') ++i;
    }
}

// A line of at least two characters starting with "#" is a comment (perhaps
// an #EXTINF); every other line, blank ones included, is an entry.
bool IsPlaylistComment(std::string_view Line) { return Line.size() >= 2 && Line[0] == '#'; }

}  // namespace

namespace {

// The folder the relative entries of the playlist File are made against
// (MakeAbsolutePath's), with its separator.
std::string PlaylistBase(const std::string& File) {
    const std::string folder = ExtractFilePath(File);
    return folder.empty() ? MakeAbsolutePath("", "") : AddTrailingBackslash(folder);
}

// Why the name File is no file to read a playlist from; empty for a regular
// file, and for a name that does not exist (nothing to read, nothing said).
std::string PlaylistRefusal(const std::string& File) {
    const std::string path = FileSystemPath(File);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    std::string reason;
    if (!IsRegularFile(File, &reason)) return reason;
    // /proc and /sys report no size for their files, and some never end (/proc/self/pagemap).
    if (IsKernelFileWithoutSize(File))
        return "It is a file of the kernel's that tells no size, not a regular file.";
    return {};
}

// The text of the playlist File, at most MaxBytes, without a UTF-8 byte-order
// mark; nothing when it is no playlist or cannot be read (one too large is
// listed in Read).
std::optional<std::string> LoadPlaylist(const std::string& File, std::uint64_t MaxBytes, TKM3URead& Read) {
    // A FIFO would hold the read until a writer comes, a device or a file of
    // the kernel's may never end: refused with a reason, whatever the name.
    if (const std::string reason = PlaylistRefusal(File); !reason.empty()) {
        Read.Refused.push_back("not reading \"" + File + "\". " + reason);
        return std::nullopt;
    }
    if (AnsiUpperCase(ExtractExtension(File)) != "M3U" || !IsRegularFile(File)) return std::nullopt;
    std::string text;
    try {
        text = LoadFileToString(File, MaxBytes);
    } catch (const EKFileTooLarge&) {
        Read.TooLarge.emplace_back(File, MaxBytes);
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (std::string_view(text).substr(0, 3) == "\xEF\xBB\xBF") text.erase(0, 3);
    return text;
}

// How many entries the playlist Body holds, and what their texts take once
// made against the folder Base.
struct TKEntryCount {
    std::int64_t Entries = 0;
    std::uint64_t TextBytes = 0;
};
TKEntryCount CountEntries(std::string_view Body, std::size_t BaseBytes) {
    TKEntryCount count;
    ForEachLine(Body, [&](std::string_view Line) {
        if (IsPlaylistComment(Line)) {
            if (Line.size() > 7) count.TextBytes += Line.size() - 7;
        } else {
            ++count.Entries;
            count.TextBytes += Line.size() + (IsAbsolutePath(Line) ? 0 : BaseBytes);
        }
        return true;
    });
    return count;
}

// Line made absolute against Base (MakeAbsolutePath), converted from UTF-8
// when Utf8, in one buffer: a line of hundreds of megabytes is not copied
// three times on the way.
std::string EntryPath(std::string_view Line, const std::string& Base, bool Utf8) {
    std::string path = IsAbsolutePath(Line) ? std::string() : Base;
    if (Utf8 &&
        std::any_of(Line.begin(), Line.end(), [](char C) { return static_cast<unsigned char>(C) >= 0x80; })) {
        path += Utf8ToAnsi(Line);
    } else {
        path.reserve(path.size() + Line.size());
        path.append(Line);
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The first Count entries of the playlist File whose text is Body.
std::vector<TKM3UEntry> MakeEntries(const std::string& File, std::string_view Body, std::int64_t Count) {
    std::vector<TKM3UEntry> entries;
    entries.reserve(static_cast<std::size_t>(std::max<std::int64_t>(Count, 0)));
    // Playlists written here are UTF-8 (perhaps with a byte-order mark),
    // older ones are in the code page already: only a text that is UTF-8
    // throughout is converted (line by line: the line ends are ASCII).
    const bool utf8 = IsValidUtf8(Body);
    const auto ansi = [&](std::string_view Part) { return utf8 ? Utf8ToAnsi(Part) : std::string(Part); };
    const std::string base = PlaylistBase(File);
    const TKSharedString playlist(File);
    TKSharedString pending;
    ForEachLine(Body, [&](std::string_view Line) {
        if (static_cast<std::int64_t>(entries.size()) >= Count) return false;
        if (IsPlaylistComment(Line)) {
            pending = TKSharedString();
            if (AnsiUpperCase(std::string(Line.substr(0, 7))) == "#EXTINF")
                pending = TKSharedString::Adopt(ansi(Line.substr(7)));
            return true;
        }
        entries.push_back({playlist, TKSharedString::Adopt(EntryPath(Line, base, utf8)), std::move(pending)});
        pending = TKSharedString();
        return true;
    });
    return entries;
}

}  // namespace

TKM3UFiles GroupPlaylistNames(std::int32_t Count, const std::function<const std::string&(std::int32_t)>& Text,
                              std::vector<std::int32_t>& First) {
    TKM3UFiles files;
    First.clear();
    std::unordered_map<std::string_view, std::int32_t> seen;  // text: its name
    const std::string* previous = nullptr;
    for (std::int32_t i = 0; i < Count; ++i) {
        const std::string& text = Text(i);
        // A text like the one before it (the usual run of repeats) lengthens its run.
        if (previous && text == *previous) {
            ++files.Runs.back().Slices;
            continue;
        }
        previous = &text;
        const auto [it, added] =
            seen.try_emplace(std::string_view(text), static_cast<std::int32_t>(First.size()));
        if (added) First.push_back(i);
        files.Runs.push_back({it->second, 1});
    }
    return files;
}

TKM3URead ReadPlaylists(const std::vector<std::string>& Files, std::int64_t MaxEntries) {
    std::vector<std::int32_t> first;
    TKM3UFiles files = GroupPlaylistNames(
        static_cast<std::int32_t>(Files.size()),
        [&](std::int32_t i) -> const std::string& { return Files[static_cast<std::size_t>(i)]; }, first);
    for (const std::int32_t i : first) files.Names.push_back(Files[static_cast<std::size_t>(i)]);
    return ReadPlaylists(files, MaxEntries);
}

TKM3URead ReadPlaylists(const TKM3UFiles& Files, std::int64_t MaxEntries) {
    TKM3URead result;
    // Each playlist is read once, however many slices name it and however
    // its name is spelled: its entries are counted the first time, made the
    // first time a slice keeps them, and the slices after copy those (sharing
    // their texts). Another name of the same file in the same folder (its
    // device and inode, and its folder's) takes the same entries with its own
    // name as the playlist's. A playlist's text is held to the storage rule,
    // with all that was kept before it, before it is read; the texts of its
    // entries before they are made.
    struct TKPlaylist {
        bool Counted = false;
        std::int64_t Count = 0;       // its entries
        std::uint64_t TextBytes = 0;  // what their texts take
        std::size_t First = 0;        // where its entries were first kept
        std::size_t Made = 0;         // how many were
        std::int32_t Same = -1;       // the first name of the same playlist in the same folder
    };
    std::vector<TKPlaylist> lists(Files.Names.size());
    std::map<std::array<std::uint64_t, 4>, std::int32_t> byFile;  // file and folder: the first name
    std::uint64_t textBytes = 0;                                  // of the entries made
    const auto kept = [&] {
        return static_cast<std::uint64_t>(result.Entries.size()) * KM3UEntryBytes + textBytes;
    };
    const auto refuse = [&](const std::string& File, std::uint64_t Bytes) {
        result.LeftOut = Format(
            "\"%s\" is not read: with what the node keeps it needs %d MB, more memory than this "
            "machine can give it now",
            File, static_cast<std::int64_t>(Bytes >> 20));
    };
    for (const TKM3UFiles::TKRun& run : Files.Runs) {
        const std::string& file = Files.Names[static_cast<std::size_t>(run.Name)];
        TKPlaylist& list = lists[static_cast<std::size_t>(run.Name)];
        std::optional<std::string> text;
        // The text, held to the storage rule first; nothing when refused or unreadable.
        const auto load = [&]() -> bool {
            struct stat info {};
            const std::uint64_t size = ::stat(FileSystemPath(file).c_str(), &info) == 0
                                           ? static_cast<std::uint64_t>(info.st_size)
                                           : 0;
            if (!StorageFits(1, static_cast<std::size_t>(kept() + size))) {
                refuse(file, kept() + size);
                return false;
            }
            // A file whose size reads 0 (one of /proc) is read only up to
            // what the storage rule leaves, not to the most a whole-file read takes.
            const std::uint64_t limit = StorageLimit();
            const std::uint64_t most =
                size > 0 ? KMaxWholeFileBytes
                         : std::min(KMaxWholeFileBytes, limit > kept() ? limit - kept() : std::uint64_t{0});
            text = LoadPlaylist(file, most, result);
            return text.has_value();
        };
        if (!list.Counted) {
            list.Counted = true;
            struct stat info {
            }, folder{};
            if (::stat(FileSystemPath(file).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::stat(FileSystemPath(PlaylistBase(file)).c_str(), &folder) == 0) {
                const auto [it, added] = byFile.try_emplace(
                    std::array<std::uint64_t, 4>{info.st_dev, info.st_ino, folder.st_dev, folder.st_ino},
                    run.Name);
                if (!added) list.Same = it->second;
            }
            if (list.Same >= 0) {
                const TKPlaylist& same = lists[static_cast<std::size_t>(list.Same)];
                list.Count = same.Count;
                list.TextBytes = same.TextBytes;
            } else if (load()) {
                const TKEntryCount counted = CountEntries(*text, PlaylistBase(file).size());
                list.Count = counted.Entries;
                list.TextBytes = counted.TextBytes;
            }
        }
        if (list.Count == 0) continue;
        // Each slice of the run adds the playlist's entries, counted before
        // any is made: only what may be kept is built. Once a slice is
        // refused or the limit is met, the rest of the run adds nothing.
        for (std::int32_t slice = 0; slice < run.Slices; ++slice) {
            std::int64_t count = list.Count;
            const std::int64_t before = static_cast<std::int64_t>(result.Entries.size());
            const std::int64_t room = MaxEntries - before;
            if (count > room) {
                result.LeftOut = Format(
                    "the playlists hold more than %d entries, the most the node takes; the rest is left out",
                    MaxEntries);
                count = std::max<std::int64_t>(room, 0);
            }
            const std::int64_t total = before + count;
            if (!StorageFits(total, KM3UEntryBytes)) {
                result.LeftOut =
                    "\"" + file + "\" is not read: " + StorageTooLargeText(total, KM3UEntryBytes);
                break;
            }
            // Room for the rest of the run at once when it may be kept.
            std::int64_t want = std::min<std::int64_t>(MaxEntries, before + count * (run.Slices - slice));
            if (want < total || !StorageFits(want, KM3UEntryBytes)) want = total;
            if (result.Entries.capacity() < static_cast<std::size_t>(want))
                result.Entries.reserve(static_cast<std::size_t>(want));
            const TKPlaylist* same = list.Same >= 0 ? &lists[static_cast<std::size_t>(list.Same)] : nullptr;
            if (static_cast<std::int64_t>(list.Made) >= count) {
                // Within the capacity reserved: the entries copied stay where they are.
                for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k)
                    result.Entries.push_back(result.Entries[list.First + k]);
            } else if (same && static_cast<std::int64_t>(same->Made) >= count) {
                const TKSharedString playlist(file);
                for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
                    TKM3UEntry entry = result.Entries[same->First + k];
                    entry.Playlist = playlist;
                    result.Entries.push_back(std::move(entry));
                }
                list.First = static_cast<std::size_t>(before);
                list.Made = static_cast<std::size_t>(count);
            } else {
                if (!text && !load()) break;
                const std::uint64_t need = kept() + text->size() + list.TextBytes +
                                           static_cast<std::uint64_t>(count) * KM3UEntryBytes;
                if (!StorageFits(1, static_cast<std::size_t>(need))) {
                    refuse(file, need);
                    break;
                }
                std::vector<TKM3UEntry> made = MakeEntries(file, *text, count);
                text.reset();
                list.First = result.Entries.size();
                list.Made = made.size();
                textBytes += list.TextBytes;
                std::move(made.begin(), made.end(), std::back_inserter(result.Entries));
            }
            if (count < list.Count) break;  // the limit is met
        }
    }
    return result;
}

void TKM3UParserNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "parses a m3u playlist files and returns the individual playlist items");
    Info.Warnings = "read files";
}

TKM3UParserNode::TKM3UParserNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKFileNodeBase(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    FilenamePin = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, types->PlaylistFile, cmpsmOwn);
    ReadPin = TKValuePin::New(this, "doRead", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKM3UParserNode, Evaluate);
    M3UFilePin = TKStringPin::New(this, "M3UFile", evaluate, cmpdOutput, types->PlaylistFile);
    MP3FilePin = TKStringPin::New(this, "MP3File", evaluate, cmpdOutput, types->MP3File);
    ExtInfPin = TKStringPin::New(this, "ExtInf", evaluate, cmpdOutput, types->Multiline);
    SetPrepareGraphHandler(ZK_METHOD(this, TKM3UParserNode, PrepareGraph));
}

void TKM3UParserNode::Destroy() {
    FRead.Abandon();  // a read still running is called off, its entries dropped
    TKFileNodeBase::Destroy();
}

void TKM3UParserNode::PrepareGraph(void*, const TKVariant&) {
    if (Reading()) UpdateAllOutputs();
}

std::int32_t TKM3UParserNode::CalcSliceCount() {
    FilenamePin->Update(true);
    if (FilenamePin->SliceCount == 0) return 0;
    ReadPin->Update(true);
    // A new name supersedes a read that runs; a bang starts one when none runs.
    const bool read = ReadPin->SliceCount > 0 && ReadPin->GetBoolean(0) && !FRead.Pending();
    if (read || FilenamePin->Changed || !FScanned) {
        FScanned = true;
        // Each distinct name is resolved and its playlist read once, held to
        // the storage rule as a file read (and each run of slices naming it
        // as a small item) before any is: the slices that repeat a name share
        // its entries. Sixteen million slices of one name were looked up and
        // read sixteen million times.
        std::vector<std::int32_t> first;
        TKM3UFiles files = GroupPlaylistNames(
            FilenamePin->SliceCount,
            [&](std::int32_t i) -> const std::string& { return FilenamePin->GetString(i); }, first);
        if (!NodeStorageFits(this, static_cast<std::int64_t>(first.size()), KSliceFileBytes) ||
            !NodeStorageFits(this, static_cast<std::int64_t>(files.Runs.size()), sizeof(TKM3UFiles::TKRun))) {
            // Refused: no read, and no entries.
            FRead.Abandon();
            Entries.clear();
            FNewEntries = true;
        } else {
            files.Names.reserve(first.size());
            for (const std::int32_t i : first) files.Names.push_back(ResolvedPath(FilenamePin, i));
            FRead.Start([files = std::move(files)] { return ReadPlaylists(files); });
        }
    }
    if (std::optional<TKM3URead> answer = FRead.Take()) {
        Entries = std::move(answer->Entries);
        FNewEntries = true;
        for (const auto& [file, bound] : answer->TooLarge) LogTooLarge(FilenamePin, file, bound);
        for (const std::string& refusal : answer->Refused) LogFileError(refusal);
        if (!answer->LeftOut.empty()) {
            // At its bound at every read: said once, then counted.
            const TKRepeatedLines repeated(this, &NodeHolderName);
            LogWarningFmt("%s: %s", GetClassFullName(), answer->LeftOut);
        }
    }
    return ClampedSliceCount(this, static_cast<std::int64_t>(Entries.size()));
}

void TKM3UParserNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    // The outputs share the entries' texts; they change only with new entries.
    if (!FNewEntries) return OutputsRangeUpdated(From, To);
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(Entries.size(), 0x7FFFFFFF));
    for (std::int32_t k = From; k <= To && k < count; ++k) {
        const TKM3UEntry& entry = Entries[static_cast<std::size_t>(k)];
        M3UFilePin->SetString(k, entry.Playlist);
        MP3FilePin->SetString(k, entry.File);
        ExtInfPin->SetString(k, entry.ExtInf);
    }
    if (From <= 0 && To >= count - 1) FNewEntries = false;
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
