// One patch file in memory.
//
// The document element ROOT holds the current description of the patch (a
// PATCH action) and HISTORY, the performed edit actions (in memory only). The
// document reads and writes files and strings, checks a file's version and
// hands older files to the converter, merges performed actions into the
// description and keeps the history from which undo and redo are built.
//
// The file: UTF-8, no byte-order mark, no XML declaration; the line
//   <!DOCTYPE PATCH  SYSTEM "<id>" >
// then CR LF and the PATCH element, indented three blanks per level, one
// element per line, lines separated by CR LF, nothing after the PATCH end tag.
// The id names the DTD of the program version that wrote the file; it is an
// identifier only and is never fetched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/patch/Actions.h"
#include "core/patch/XmlTree.h"

namespace zarn {

// The versions-folder addresses of the document type ids: the current one,
// written into every saved file, and the older one, assumed (with version
// 33beta4) for files without a declaration. A system id containing the current
// prefix's host belongs to the current prefix, any other to the older one.
inline constexpr std::string_view KPatchDTDPrefix = "http://zarn.example.org/versions/zarn";
inline constexpr std::string_view KOlderPatchDTDPrefix = "http://lab.zarn.example.net/versions/zarn";
// The version the library names until the program sets its own (SetPatchFileIds).
inline constexpr std::string_view KDefaultPatchFileVersion = "33beta13";

// The document type ids the documents write and compare.
struct TKPatchFileIds {
    // The running version's id: written by SaveToFile; a file with exactly
    // this id is loaded without the converter.
    std::string VersionDTD;
    // The running version's local DTD path: written by SaveToString.
    std::string LocalVersionDTD;
    // Assumed for a file without a document type declaration.
    std::string NoVersionDTD;
};
// Set by the application globals at start-up from the running version. Until
// then the ids of KDefaultPatchFileVersion are used.
void SetPatchFileIds(const TKPatchFileIds& Ids);
const TKPatchFileIds& GetPatchFileIds();

// The file-version converter as the document uses it.
class IKPatchConverter {
public:
    virtual ~IKPatchConverter() = default;
    // True when rules apply between the version named by SystemId and the
    // running one (a check that changes nothing).
    virtual bool NeedsConversion(TKPatchAction* Action, const std::string& SystemId,
                                 const std::string& FileName) = 0;
    // Converts Action in place; asks its own questions. In check-only mode the
    // result says whether some rule applies.
    virtual bool Convert(TKPatchAction* Action, const std::string& SystemId, bool CheckOnly,
                         const std::string& FileName) = 0;
};
// Creates the converter from the rules file beside the program; a factory may
// raise (a missing or broken rules file fails the load). Without a registered
// factory no file needs conversion.
using TKPatchConverterFactory = std::unique_ptr<IKPatchConverter> (*)();
void SetPatchConverterFactory(TKPatchConverterFactory Factory);

// The largest patch file read: a patch of 10,000 nodes takes a few MB; a
// larger file is refused before it is read (reading a 2 GB file took 85 s and
// 4.9 GB of memory before the parser refused it).
constexpr std::uint64_t KMaxPatchFileBytes = 64ull << 20;

// Whether FileName is a patch file to read: false when nothing is there (a
// new patch), true for a regular file of at most KMaxPatchFileBytes. Raises
// EKFileError saying what the name points to otherwise (a folder, a FIFO, a
// device, a socket, a symbolic link loop, a file too large).
bool CheckPatchFileToLoad(const std::string& FileName);
// The text of the patch file FileName, read up to KMaxPatchFileBytes whatever
// size the file says it has: one that says 0 and reads on (a link to a file
// of /proc) is refused there, not read on to the most any whole-file read
// takes. EKFileError when it cannot be read or holds more.
std::string LoadPatchFileText(const std::string& FileName);

// What the description held before a step (PatchDocument.cpp).
struct TKDescriptionBefore;

class TKPatchDocument {
public:
    // ROOT with an empty PATCH action and an empty HISTORY; CreationTime is
    // GClock's frame time.
    TKPatchDocument();
    // Frees every element of the document, history included.
    ~TKPatchDocument();
    TKPatchDocument(const TKPatchDocument&) = delete;
    TKPatchDocument& operator=(const TKPatchDocument&) = delete;

    // The document in which this document's actions live.
    TKXmlDocument* GetDomDocument() const { return FDom.get(); }
    // The current description.
    TKPatchAction* GetPatchAction() const { return FPatchAction; }
    // HISTORY; its children are the recorded PATCH actions, oldest first.
    TKAction* GetHistory() const { return FHistory; }
    std::int32_t HistoryCount() const { return FHistory->ChildCount(); }
    TKPatchAction* GetHistoryEntry(std::int32_t Index) const;
    std::int32_t GetHistoryPosition() const { return FHistoryPosition; }

    // A new empty PATCH action of this document, not attached.
    TKPatchAction* NewPatchAction();

    // A new PATCH action (not attached) holding the file's description,
    // converted when needed; WasModified becomes true when a conversion ran.
    // Raises EKActionError_NoPatch ("can't read patch:<name>.") when the
    // document element is neither ROOT (with a PATCH child) nor PATCH,
    // EKXmlError for malformed text (also logged through DomError), EKFileError
    // when the file cannot be read.
    TKPatchAction* LoadFromFile(const std::string& FileName, bool& WasModified);
    // The same from XML text, without version check.
    TKPatchAction* LoadFromString(std::string_view Text);
    // LoadFromString, but without any pin's values: the nodes a patch holds
    // as a count of them needs, without splitting every pin's values into
    // texts (a pin of six million slices took longer to split than the
    // whole file to parse, and the file is loaded whole after the count).
    TKPatchAction* LoadNodesFromString(std::string_view Text);

    // Writes the description into FileName. The text goes to a temporary file
    // in the same folder first and replaces FileName only when it was written
    // completely; the previous file becomes the backup (its extension replaced
    // by "~.xml"). True on success, which alone clears Modified. A failure is
    // logged as an error ("error writing file: <name>: <reason>"), leaves the
    // previous file as it was and Modified set; SaveFailure holds its reason
    // until the next save.
    bool SaveToFile(const std::string& FileName);
    const std::string& SaveFailure() const { return FSaveFailure; }
    // The file text with the local DTD path as system id.
    std::string SaveToString();

    // Merges Action into the description (the first history entry keeps its
    // copy of each shared element the merge is about to change).
    void Merge(TKAction* Action);
    // Merges Action, a step that is about to be recorded, and remembers what
    // the description held before it: its attributes, and each child the
    // step touches as it was and where it stood (or that it was missing).
    // The next recorded entry keeps that (AddToHistory), and undoing the
    // entry puts it back (UndoMerge): merging the step's reverse cannot take
    // away an attribute or element that the step added, nor put a deleted
    // element back in its place. The first entry remembers nothing (it is
    // never undone).
    void MergeStep(TKAction* Action);
    // The description's half of an undo, right after StepBack: the state
    // before the entry at HistoryPosition when it was remembered, else
    // Reverse merged.
    void UndoMerge(TKAction* Reverse);

    // The first history entry is never undone: it only answers, for undo,
    // what an element looked like before the later steps. When it was merged
    // into an empty description as it stands (a file loaded into a new
    // class), the description holds the same elements. ShareFirstEntry,
    // called right after recording that entry, drops them from the entry:
    // the description's elements are shared with it, and each is copied
    // into the entry the first time anything is about to change it. Entry
    // elements the description does not hold alike (deletions, repeated
    // keys, keys that cannot be read) stay in the entry.
    void ShareFirstEntry();
    // Off: ShareFirstEntry does nothing (every entry keeps its elements).
    static inline bool FirstEntrySharing = true;
    // Element, a child of the description, is about to change or go: the
    // first entry gets its own copy (Copy when given: the element as it was,
    // an unattached element of this document, which the entry takes over).
    // Nothing happens for an element that is not shared.
    void KeepForFirstEntry(TKAction* Element, TKAction* Copy = nullptr);
    // Description elements still shared with the first entry.
    std::size_t SharedWithFirstEntry() const { return FShared; }
    // The description is freed and Action (of this document) takes its place
    // (the first entry gets its copies of the shared elements first).
    void ReplacePatchAction(TKPatchAction* Action);

    // Record false frees Action (and Performed) and sets it to nullptr. Record
    // true drops the undone entries (from HistoryPosition on), stamps Action's
    // "time" (seconds since CreationTime), appends it and moves
    // HistoryPosition behind it; the document owns it from then on.
    // Performed, when given, is a copy of the action as the description
    // merged it, before it was completed with the resulting node state (an
    // unattached action of this document, owned by the document from then
    // on): redo merges it, so that redoing gives back the very description
    // the step gave. Without it the entry itself was what the description
    // merged. The entry also takes what MergeStep remembered last (dropped
    // when Record is false).
    void AddToHistory(TKPatchAction*& Action, bool Record, TKPatchAction* Performed = nullptr);
    // A new reverse action of the step before HistoryPosition (the caller
    // frees it); nullptr when HistoryPosition < 2: the first entry is never
    // undone.
    TKPatchAction* GetUndoAction();
    // The entry at HistoryPosition (it stays in the history); nullptr when
    // there is no undone entry.
    TKPatchAction* GetRedoAction();
    // What redo performs for the entry at HistoryPosition: the action as it
    // was performed and merged when the entry was recorded (the entry itself
    // when it was recorded as merged); nullptr when there is no undone entry.
    TKPatchAction* GetRedoPerformedAction();
    // A rename that no step records (Save As): every entry, its performed
    // form and what the description held before it name the file by Name
    // too, so that no undo or redo brings the old name back into the
    // description (an undo of a parent's earlier step put a subpatch's old
    // name back, and the parent, saved, named the old file). NodeId: the NODE
    // renamed; -1 the PATCH itself.
    void RenameThroughHistory(std::int32_t NodeId, const std::string& Name);
    void StepBack();
    void StepForward();

    // The history's bound: it keeps at most MaxHistoryEntries entries and
    // MaxHistoryBytes of entries after the first (what they hold, their
    // performed copies and what the description held before them, as
    // HistoryBytes counts it). Recording past either folds the oldest
    // undoable entry into the first one, which then tells what the patch
    // looked like after it: that step can no longer be undone, the others
    // undo as before. The newest entry is always kept, however large. A patch
    // that edits itself every frame (CreateNode, SetPatch) thus keeps its
    // memory bounded.
    std::int32_t MaxHistoryEntries = KDefaultMaxHistoryEntries;
    std::size_t MaxHistoryBytes = KDefaultMaxHistoryBytes;
    static constexpr std::int32_t KDefaultMaxHistoryEntries = 4096;
    static constexpr std::size_t KDefaultMaxHistoryBytes = 16u << 20;
    // What the entries after the first hold, in bytes (an estimate of their
    // texts and elements).
    std::size_t HistoryBytes() const { return FHistoryBytes; }

    // Reports an error of the XML layer: logged with severity error.
    void DomError(const std::string& Text);

    // The history position whose state the file holds: set by a successful
    // SaveToFile and by a step that loads the file (ExpectFileState); 0 for a
    // new document; -1 once that state can no longer be reached (changing
    // steps after it were undone and dropped by a new recording, or a change
    // was made that the history does not keep).
    std::int32_t GetSavedPosition() const { return FSavedPosition; }
    // The step about to be recorded changes the patch (an edit; not the
    // loading of a file as found, nor a window the window manager placed).
    // Modified is raised at once, for whatever shows it while the step is
    // performed.
    void MarkChange();
    // The step about to be recorded makes the description what the file
    // holds (the file reloaded): a change, whose position, once it is
    // recorded, is the saved one. Modified is cleared at once.
    void ExpectFileState();
    // Whether the document differs from its file, derived from the history
    // alone: true when the saved state cannot be reached, or when a step
    // that changes the patch lies between the saved position and the
    // current one (on either side: done since the save, or undone).
    bool DiffersFromFile() const;
    // The saved position GetSavedPosition gave, put back once what changed
    // since without a step was taken back without one (a rename undone).
    void RestoreSavedPosition(std::int32_t Position) {
        FSavedPosition = Position;
        RefreshModified();
    }

    double CreationTime = 0;
    // There are changes that are not saved: DiffersFromFile as of the last
    // recording, undo, redo or save (and MarkChange, ExpectFileState).
    std::uint8_t Modified = 0;

private:
    TKPatchAction* ImportPatch(TKXmlDocument& Parsed, const std::string& Name);

    std::unique_ptr<TKXmlDocument> FDom;
    TKAction* FRoot = nullptr;
    TKPatchAction* FPatchAction = nullptr;
    TKAction* FHistory = nullptr;
    std::int32_t FHistoryPosition = 0;
    std::int32_t FSavedPosition = 0;
    std::string FSaveFailure;
    // Parallel to the history entries: whether each changed the patch.
    std::vector<std::uint8_t> FChanges;
    // What MarkChange and ExpectFileState said of the step about to be recorded.
    bool FPendingChange = false;
    bool FPendingFileState = false;
    void RefreshModified() { Modified = DiffersFromFile() ? 1 : 0; }
    // Folds the oldest undoable entries into the first while the history is
    // past its bound.
    void BoundHistory();
    // Parallel to the history entries: what each counts in HistoryBytes.
    std::vector<std::size_t> FBytes;
    std::size_t FHistoryBytes = 0;
    std::size_t FShared = 0;
    // Parallel to the history entries: the performed form of each (nullptr
    // when the entry is its own performed form). Unattached actions of FDom.
    std::vector<TKPatchAction*> FPerformed;
    // Parallel to the history entries: what the description held before
    // each (nullptr when nothing was remembered); and what MergeStep
    // remembered for the entry about to be recorded.
    std::vector<std::unique_ptr<TKDescriptionBefore>> FBefore;
    std::unique_ptr<TKDescriptionBefore> FPendingBefore;
};

}  // namespace zarn
