#include "nodes/files/MP3Nodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "core/types/PredefinedValueTypes.h"
#include "core/runtime/Log.h"
#include "core/types/StringSubType.h"
#include "nodes/files/MP3Tags.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/HelperProcess.h"
#include "utils/MathUtils.h"
#include "utils/Paths.h"
#include "utils/StringLists.h"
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

void SetMP3InfoReader(std::function<bool(const std::string& Path, TKMP3Info& Info, std::string* Why)> Reader) {
    std::lock_guard<std::mutex> lock(GReaderLock);
    GReader = std::move(Reader);
}

bool ReadMP3Info(const std::string& Path, TKMP3Info& Info, std::string* Why) {
    Info = TKMP3Info();
    // Only plain files: a folder or a pipe under an .mp3 name is no file to
    // read (a pipe would hold the reader until someone writes into it).
    if (!IsRegularFile(Path)) return false;
    TKHelperFd file(::open(FileSystemPath(Path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    static TKHelperService service(KTagReaderName, "the tag reader");
    TKHelperLimits limits;
    limits.MemoryBytes = KTagReaderMemoryBytes;
    limits.CpuSeconds = KTagReaderCpuSeconds;
    limits.CallSeconds = KTagReaderCallSeconds;
    std::string why;
    std::unique_ptr<TKHelperSession> session = service.Open(limits, why);
    TKHelperMessage request, reply;
    request.Fd = std::move(file);
    bool ok = false;
    TKMP3Tags tags;
    if (session && session->Call(request, reply, why) && !DecodeMP3Tags(reply.Text, ok, tags))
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
    if (To >= 0 && FReads.size() < static_cast<std::size_t>(To) + 1) FReads.resize(static_cast<std::size_t>(To) + 1);
    for (auto& read : FReads)
        if (!read) read = std::make_unique<media::TKMediaTask<TAnswer>>();
    for (std::int32_t q = From; q <= To; ++q) {
        media::TKMediaTask<TAnswer>& task = *FReads[static_cast<std::size_t>(q)];
        if (std::optional<TAnswer> answer = task.Take()) {
            Show(q, answer->Info);
            if (!answer->Why.empty()) LogWarning("MP3Parser: " + answer->Why);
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

void ParsePlaylist(const std::string& File, std::vector<TKM3UEntry>& Entries, std::uint64_t* TooLarge) {
    if (AnsiUpperCase(ExtractExtension(File)) != "M3U") return;
    if (!IsRegularFile(File)) return;
    std::string text;
    try {
        text = LoadFileToString(File);
    } catch (const EKFileTooLarge& e) {
        if (TooLarge) *TooLarge = e.Limit;
        return;
    } catch (const std::exception&) {
        return;
    }
    // Playlists written here are UTF-8 (perhaps with a byte-order mark), older
    // ones are in the code page already: only a text that is UTF-8 throughout
    // is converted.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (IsValidUtf8(text)) text = Utf8ToAnsi(text);
    const std::string base = ExtractFilePath(File);
    std::string pending;
    TKStringList lines;
    lines.SetText(text);
    for (const std::string& line : lines.Strings()) {
        if (line.size() >= 2 && line[0] == '#') {
            pending.clear();
            if (AnsiUpperCase(line.substr(0, 7)) == "#EXTINF") pending = line.substr(7);
            continue;
        }
        Entries.push_back({File, MakeAbsolutePath(line, base), pending});
        pending.clear();
    }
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
}

std::int32_t TKM3UParserNode::CalcSliceCount() {
    FilenamePin->Update(true);
    if (FilenamePin->SliceCount == 0) return 0;
    ReadPin->Update(true);
    const bool read = ReadPin->SliceCount > 0 && ReadPin->GetBoolean(0);
    if (read || FilenamePin->Changed || !FScanned) {
        FScanned = true;
        Entries.clear();
        for (std::int32_t i = 0; i < FilenamePin->SliceCount; ++i) {
            std::uint64_t limit = 0;
            const std::string file = ResolvedPath(FilenamePin, i);
            ParsePlaylist(file, Entries, &limit);
            if (limit > 0) LogTooLarge(FilenamePin, file, limit);
        }
    }
    return ClampedSliceCount(this, static_cast<std::int64_t>(Entries.size()));
}

void TKM3UParserNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(Entries.size(), 0x7FFFFFFF));
    for (std::int32_t k = From; k <= To && k < count; ++k) {
        const TKM3UEntry& entry = Entries[static_cast<std::size_t>(k)];
        M3UFilePin->SetString(k, entry.Playlist);
        MP3FilePin->SetString(k, entry.File);
        ExtInfPin->SetString(k, entry.ExtInf);
    }
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
