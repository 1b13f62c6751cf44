#include "core/patch/PatchDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/runtime/Clock.h"
#include "core/runtime/Log.h"
#include "core/patch/PatchUIService.h"
#include "core/patch/PrettyXml.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Paths.h"

namespace zarn {

namespace {

TKPatchFileIds DefaultIds() {
    const std::string version(KDefaultPatchFileVersion);
    TKPatchFileIds ids;
    ids.VersionDTD = std::string(KPatchDTDPrefix) + version + ".dtd";
    ids.LocalVersionDTD = ExtractFilePath(ExecutablePath()) + "bin/" + version + ".dtd";
    ids.NoVersionDTD = std::string(KOlderPatchDTDPrefix) + "33beta4.dtd";
    return ids;
}

TKPatchFileIds& Ids() {
    static TKPatchFileIds ids = DefaultIds();
    return ids;
}

TKPatchConverterFactory GConverterFactory = nullptr;

double ClockFrameTime() {
    EnsureGClock();
    return GClock->GetTime();
}

double ClockNow() {
    EnsureGClock();
    return GClock->CurrentTime();
}

}  // namespace

void SetPatchFileIds(const TKPatchFileIds& NewIds) { Ids() = NewIds; }

const TKPatchFileIds& GetPatchFileIds() { return Ids(); }

void SetPatchConverterFactory(TKPatchConverterFactory Factory) { GConverterFactory = Factory; }

// ---------------------------------------------------------------------------

TKPatchDocument::TKPatchDocument() : FDom(std::make_unique<TKXmlDocument>()) {
    FRoot = new TKAction(FDom.get(), "ROOT");
    FDom->AppendChild(FRoot);
    FPatchAction = new TKPatchAction(FDom.get());
    FRoot->AddChild(FPatchAction);
    FHistory = new TKAction(FDom.get(), "HISTORY");
    FRoot->AddChild(FHistory);
    CreationTime = ClockFrameTime();
}

// Before a step: the description's attributes, and every child the step
// touches: a copy as it was and its index, or (Copy nullptr) an element with
// only its key, for a child the step creates. Elements unattached, of the
// document.
struct TKDescriptionBefore {
    struct TKTouched {
        std::size_t Index = 0;
        TKAction* Copy = nullptr;
        TKAction* Key = nullptr;
    };
    std::vector<std::pair<std::string, std::string>> Attributes;
    std::vector<TKTouched> Touched;

    ~TKDescriptionBefore() {
        for (TKTouched& t : Touched) {
            delete t.Copy;
            delete t.Key;
        }
    }
};

namespace {

// What an element and its subtree hold, roughly: its texts, a PIN's values
// and a fixed share for each element's own bookkeeping.
std::size_t ElementBytes(const TKXmlNode* Node) {
    constexpr std::size_t KPerElement = 128;
    constexpr std::size_t KPerText = sizeof(std::string);
    std::size_t bytes = 0;
    std::vector<const TKXmlNode*> pending{Node};
    while (!pending.empty()) {
        const TKXmlNode* n = pending.back();
        pending.pop_back();
        if (n == nullptr) continue;
        bytes += KPerElement;
        if (const auto* e = dynamic_cast<const TKXmlElement*>(n))
            for (std::size_t i = 0; i < e->AttributeCount(); ++i)
                bytes += KPerText + e->AttributeValue(i).size();
        if (const auto* pin = dynamic_cast<const TKPinAction*>(n)) {
            for (const std::string& v : pin->Values) bytes += KPerText + v.size();
            bytes += static_cast<std::size_t>(pin->SliceIndices.Count()) * sizeof(std::int32_t);
        }
        pending.insert(pending.end(), n->ChildNodes().begin(), n->ChildNodes().end());
    }
    return bytes;
}

// The values of Later's PIN over those Into knows: all of them, or the
// slices Later names (Values[i] is slice SliceIndices[i]).
void FoldPinValues(TKPinAction* Into, const TKPinAction* Later) {
    if (Later->Values.empty()) return;
    const bool laterWhole = Later->SliceIndices.Count() == 0;
    if (laterWhole || Into->Values.empty()) {
        Into->Values = Later->Values;
        Into->SliceIndices.Clear();
        for (std::int32_t i = 0; i < Later->SliceIndices.Count(); ++i)
            Into->SliceIndices.Add(Later->SliceIndices.Get(i));
        return;
    }
    for (std::int32_t i = 0;
         i < Later->SliceIndices.Count() && static_cast<std::size_t>(i) < Later->Values.size(); ++i) {
        const std::int32_t slice = Later->SliceIndices.Get(i);
        const std::string& value = Later->Values[static_cast<std::size_t>(i)];
        if (Into->SliceIndices.Count() == 0) {
            const auto count = static_cast<std::int64_t>(Into->Values.size());
            std::int64_t t = slice % count;
            if (t < 0) t += count;
            Into->Values[static_cast<std::size_t>(t)] = value;
            continue;
        }
        bool found = false;
        for (std::int32_t k = 0; k < Into->SliceIndices.Count() && !found; ++k)
            if (Into->SliceIndices.Get(k) == slice && static_cast<std::size_t>(k) < Into->Values.size()) {
                Into->Values[static_cast<std::size_t>(k)] = value;
                found = true;
            }
        if (!found) {
            Into->Values.push_back(value);
            Into->SliceIndices.Add(slice);
        }
    }
}

// Later, a recorded step, merged into Into, an entry that tells what the
// elements looked like before the steps after Later: a merge as the
// description's, and the values of Later's PINs, which the description takes
// from the nodes rather than from the merge.
void FoldStep(TKAction* Into, TKAction* Later) {
    Into->Merge(Later);
    std::vector<std::pair<TKAction*, TKAction*>> pending{{Into, Later}};
    while (!pending.empty()) {
        auto [into, later] = pending.back();
        pending.pop_back();
        for (std::int32_t i = 0; i < later->ChildCount(); ++i) {
            TKAction* c = later->GetChild(i);
            if (c == nullptr || c->IsDeleteMe()) continue;
            TKAction* m = into->QuietKeyChild(c);
            if (m == nullptr) continue;
            auto* pin = dynamic_cast<TKPinAction*>(c);
            auto* intoPin = dynamic_cast<TKPinAction*>(m);
            if (pin != nullptr && intoPin != nullptr) {
                FoldPinValues(intoPin, pin);
                continue;
            }
            if (c->ChildCount() > 0) pending.emplace_back(m, c);
        }
    }
}

std::size_t BeforeBytes(const TKDescriptionBefore* Before) {
    if (Before == nullptr) return 0;
    std::size_t bytes = sizeof(TKDescriptionBefore);
    for (const auto& [name, value] : Before->Attributes)
        bytes += 2 * sizeof(std::string) + name.size() + value.size();
    for (const TKDescriptionBefore::TKTouched& t : Before->Touched)
        bytes += sizeof(t) + (t.Copy != nullptr ? ElementBytes(t.Copy) : 0) +
                 (t.Key != nullptr ? ElementBytes(t.Key) : 0);
    return bytes;
}

}  // namespace

TKPatchDocument::~TKPatchDocument() {
    // The remembered elements go while their document is still there.
    FPendingBefore.reset();
    FBefore.clear();
}

TKPatchAction* TKPatchDocument::GetHistoryEntry(std::int32_t Index) const {
    return dynamic_cast<TKPatchAction*>(FHistory->GetChild(Index));
}

TKPatchAction* TKPatchDocument::NewPatchAction() { return new TKPatchAction(FDom.get()); }

void TKPatchDocument::DomError(const std::string& Text) { ProgramLog().Error(Text); }

// ---------------------------------------------------------------------------
// Loading

TKPatchAction* TKPatchDocument::ImportPatch(TKXmlDocument& Parsed, const std::string& Name) {
    TKXmlElement* element = Parsed.DocumentElement();
    if (element != nullptr && element->TagName() == "ROOT") element = element->FirstElementChild("PATCH");
    if (element == nullptr || element->TagName() != "PATCH") throw EKActionError_NoPatch(Name);
    TKPatchAction* action = NewPatchAction();
    try {
        action->Import(element);
    } catch (...) {
        delete action;
        throw;
    }
    return action;
}

namespace {

void ParseReporting(TKPatchDocument& Document, std::string_view Text, TKXmlDocument& Into) {
    try {
        ParseXml(Text, Into);
    } catch (const EKXmlError& e) {
        Document.DomError(e.what());
        throw;
    }
}

}  // namespace

bool CheckPatchFileToLoad(const std::string& FileName) {
    struct stat info {};
    if (::stat(FileSystemPath(FileName).c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return false;
        const char* what = error == ELOOP ? "a symbolic link loop" : nullptr;
        throw EKFileError("Cannot open file \"" + FileName + "\". " +
                          (what ? std::string("It is ") + what + "." : std::string(std::strerror(error))));
    }
    const char* kind = S_ISREG(info.st_mode)    ? nullptr
                       : S_ISDIR(info.st_mode)  ? "a folder"
                       : S_ISFIFO(info.st_mode) ? "a FIFO"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                                                                         : "no regular file";
    // What such a file holds is made as it is read, and may not end (a link
    // to /proc/self/pagemap read to the patch file's bound held the frame
    // that opened it for a second and more): no patch file is one.
    if (!kind && info.st_size == 0 && IsKernelFileWithoutSize(FileName))
        kind = "a file of the kernel's that tells no size";
    if (kind) throw EKFileError("Cannot open file \"" + FileName + "\". It is " + kind + ", not a patch file.");
    if (static_cast<std::uint64_t>(info.st_size) > KMaxPatchFileBytes)
        throw EKFileError(Format("Cannot open file \"%s\". It has %d MB, more than the %d MB a patch file may have.",
                                 FileName, static_cast<std::int64_t>((info.st_size + (1 << 20) - 1) >> 20),
                                 static_cast<std::int64_t>(KMaxPatchFileBytes >> 20)));
    return true;
}

std::string LoadPatchFileText(const std::string& FileName) {
    try {
        return LoadFileToString(FileName, KMaxPatchFileBytes);
    } catch (const EKFileTooLarge&) {
        throw EKFileError(
            Format("Cannot open file \"%s\". It holds more than the %d MB a patch file may have.", FileName,
                   static_cast<std::int64_t>(KMaxPatchFileBytes >> 20)));
    }
}

TKPatchAction* TKPatchDocument::LoadFromFile(const std::string& FileName, bool& WasModified) {
    CheckPatchFileToLoad(FileName);  // a missing file is reported by the read
    const std::string text = LoadPatchFileText(FileName);
    // The parsed document is freed on every way out of here.
    TKXmlDocument parsed;
    ParseReporting(*this, text, parsed);
    TKPatchAction* action = ImportPatch(parsed, FileName);
    try {
        const TKXmlDocumentType* docType = parsed.DocType();
        const TKPatchFileIds& ids = GetPatchFileIds();
        if (docType != nullptr && docType->SystemId() == ids.VersionDTD) return action;
        std::unique_ptr<IKPatchConverter> converter =
            GConverterFactory != nullptr ? GConverterFactory() : nullptr;
        if (converter == nullptr) return action;  // no rules: no conversion needed
        if (docType != nullptr) {
            if (converter->NeedsConversion(action, docType->SystemId(), FileName)) {
                converter->Convert(action, docType->SystemId(), false, FileName);
                WasModified = true;
            }
        } else if (converter->NeedsConversion(action, ids.NoVersionDTD, FileName)) {
            const std::string question = "the patch " + FileName +
                                         " doesn't have a version info included. maybe it was saved with an "
                                         "old version of zarn (before "
                                         "zarn33beta5).\r\ndo you want to perform all conversion steps?";
            if (AskPatchUIYesNo("no version info. convert?", question)) {
                converter->Convert(action, ids.NoVersionDTD, false, FileName);
                WasModified = true;
            }
        }
        return action;
    } catch (...) {
        delete action;
        throw;
    }
}

TKPatchAction* TKPatchDocument::LoadFromString(std::string_view Text) {
    TKXmlDocument parsed;
    ParseReporting(*this, Text, parsed);
    return ImportPatch(parsed, "");
}

TKPatchAction* TKPatchDocument::LoadNodesFromString(std::string_view Text) {
    TKXmlDocument parsed;
    ParseReporting(*this, Text, parsed);
    TKXmlElement* patch = parsed.DocumentElement();
    if (patch != nullptr && patch->TagName() == "ROOT") patch = patch->FirstElementChild("PATCH");
    if (patch != nullptr && patch->TagName() == "PATCH")
        for (TKXmlNode* child : patch->ChildNodes())
            if (child->NodeType() == xntElement)
                for (TKXmlNode* part : child->ChildNodes())
                    if (auto* pin = static_cast<TKXmlElement*>(part);
                        part->NodeType() == xntElement && pin->TagName() == "PIN") {
                        pin->RemoveAttribute("values");
                        pin->RemoveAttribute("slices");
                    }
    return ImportPatch(parsed, "");
}

// ---------------------------------------------------------------------------
// Saving

namespace {

std::string ErrorText(int ErrorNumber) { return std::strerror(ErrorNumber); }

}  // namespace

// The new text is written whole beside the file before anything of the old
// is touched (SaveFileWhole): a save that fails anywhere leaves the file, its
// other names (hard links) and its backup as they were. The step needs only
// the folder's permission: a file the user may not write is refused first.
bool TKPatchDocument::SaveToFile(const std::string& FileName) {
    namespace fs = std::filesystem;
    auto failed = [&](const std::string& Reason) {
        FSaveFailure = Reason;
        ProgramLog().Error("error writing file: " + FileName + ": " + Reason);
        return false;
    };
    FSaveFailure.clear();

    // Saving through a symbolic link replaces the file it points at.
    std::string target = AnsiToUtf8(FileName);
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved.native();
    }
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return failed(ErrorText(EISDIR));
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return failed(ErrorText(errno));

    FPatchAction->PrepareExport();
    std::string text;
    {
        TKXmlStringOutput output;
        TPrettyDomToXmlParser writer(output);
        TKXmlDocumentType docType(FDom.get(), "PATCH", GetPatchFileIds().VersionDTD);
        if (!writer.WriteNode(docType) || !writer.WriteNode(*FPatchAction)) return failed(writer.ErrorText());
        text = std::move(output.Text());
    }
    // A file the program would refuse to open is not written: the old file
    // stays, and the patch stays modified.
    if (text.size() > KMaxPatchFileBytes)
        return failed(Format("the patch has %d MB, more than the %d MB a patch file may have",
                             static_cast<std::int64_t>((text.size() + (1 << 20) - 1) >> 20),
                             static_cast<std::int64_t>(KMaxPatchFileBytes >> 20)));

    // The previous file becomes the backup once the new text is in its place.
    const std::string file = FileSystemName(target);
    const std::string backup = exists ? PathWithoutExtension(file) + "~.xml" : std::string();
    const TKSaveResult saved = SaveFileWhole(text, file, exists ? existing.st_mode & 07777 : NewFileMode(), backup);
    if (!saved.Refused.empty()) return failed(saved.Refused);
    if (saved.Error != 0)
        return failed(ErrorText(saved.Error) +
                      (saved.KeptBeside.empty() ? std::string() : "; " + KeptBesideText(saved.KeptBeside)));
    if (!saved.BackupFailure.empty()) ProgramLog().Message(Format("Could not save backup-file: %s", backup));
    FSavedPosition = FHistoryPosition;
    // A step that saves (a "saveme" step) is performed after the file was
    // written from the description before it: it changes nothing the file
    // lacks.
    FPendingChange = false;
    RefreshModified();
    return true;
}

std::string TKPatchDocument::SaveToString() {
    FPatchAction->PrepareExport();
    TKXmlStringOutput declaration, patch;
    TPrettyDomToXmlParser declarationWriter(declaration), patchWriter(patch);
    TKXmlDocumentType docType(FDom.get(), "PATCH", GetPatchFileIds().LocalVersionDTD);
    if (!declarationWriter.WriteNode(docType) || !patchWriter.WriteNode(*FPatchAction)) {
        ProgramLog().Debug("error writing patch to string");
        return {};
    }
    return declaration.Text() + patch.Text();
}

// ---------------------------------------------------------------------------
// Description and history

void TKPatchDocument::Merge(TKAction* Action) {
    if (FShared > 0 && Action != nullptr)
        for (std::size_t i = 0; i < Action->ChildNodeCount(); ++i)
            if (auto* c = dynamic_cast<TKAction*>(Action->ChildNode(i)))
                if (TKAction* m = FPatchAction->QuietKeyChild(c)) KeepForFirstEntry(m);
    FPatchAction->Merge(Action);
}

void TKPatchDocument::MergeStep(TKAction* Action) {
    FPendingBefore.reset();
    if (Action != nullptr && FHistoryPosition > 0) {
        auto before = std::make_unique<TKDescriptionBefore>();
        for (std::size_t i = 0; i < FPatchAction->AttributeCount(); ++i)
            before->Attributes.emplace_back(FPatchAction->AttributeName(i), FPatchAction->AttributeValue(i));
        std::unordered_set<TKAction*> seen;
        for (std::size_t i = 0; i < Action->ChildNodeCount(); ++i) {
            auto* c = dynamic_cast<TKAction*>(Action->ChildNode(i));
            if (c == nullptr) continue;
            if (TKAction* m = FPatchAction->QuietKeyChild(c)) {
                if (seen.insert(m).second)
                    before->Touched.push_back({FPatchAction->IndexOfChild(m), m->Duplicate(), nullptr});
            } else if (!c->IsDeleteMe()) {
                TKAction* key = TKAction::CreateForTag(FDom.get(), c->TagName());
                if (key == nullptr) continue;
                try {
                    key->CopyKey(c);
                } catch (const EKActionError&) {
                    delete key;
                    continue;
                }
                before->Touched.push_back({0, nullptr, key});
            }
        }
        FPendingBefore = std::move(before);
    }
    Merge(Action);
}

void TKPatchDocument::UndoMerge(TKAction* Reverse) {
    const auto position = static_cast<std::size_t>(FHistoryPosition);
    TKDescriptionBefore* before = position < FBefore.size() ? FBefore[position].get() : nullptr;
    if (before == nullptr) {
        Merge(Reverse);
        return;
    }
    // Out with every element the step touched; the others keep their order,
    // so the copies go back to the places they had.
    for (const TKDescriptionBefore::TKTouched& t : before->Touched)
        if (TKAction* current = FPatchAction->QuietKeyChild(t.Copy != nullptr ? t.Copy : t.Key)) {
            KeepForFirstEntry(current);
            FPatchAction->DeleteChild(current);
        }
    std::vector<const TKDescriptionBefore::TKTouched*> back;
    for (const TKDescriptionBefore::TKTouched& t : before->Touched)
        if (t.Copy != nullptr) back.push_back(&t);
    std::sort(back.begin(), back.end(), [](auto* A, auto* B) { return A->Index < B->Index; });
    for (const TKDescriptionBefore::TKTouched* t : back)
        FPatchAction->InsertChild(std::min(t->Index, FPatchAction->ChildNodeCount()), t->Copy->Duplicate());
    while (FPatchAction->AttributeCount() > 0)
        FPatchAction->RemoveAttribute(FPatchAction->AttributeName(FPatchAction->AttributeCount() - 1));
    for (const auto& [name, value] : before->Attributes) FPatchAction->SetRawAttribute(name, value);
}

void TKPatchDocument::RenameThroughHistory(std::int32_t NodeId, const std::string& Name) {
    const auto rename = [&](TKAction* Action) {
        if (Action == nullptr) return;
        const auto named = [&](TKAction* Element) {
            if (Element->HasAttribute("nodename")) Element->SetAttribute("nodename", Name);
        };
        if (NodeId < 0) return named(Action);
        // A NODE kept by itself, or the NODEs of an entry.
        if (auto* node = dynamic_cast<TKNodeAction*>(Action)) {
            if (node->HasId() && node->GetId() == NodeId) named(node);
            return;
        }
        for (TKXmlNode* child : Action->ChildNodes())
            if (auto* node = dynamic_cast<TKNodeAction*>(child);
                node && node->HasId() && node->GetId() == NodeId)
                named(node);
    };
    for (std::int32_t i = 0; i < HistoryCount(); ++i) rename(GetHistoryEntry(i));
    for (TKPatchAction* performed : FPerformed) rename(performed);
    const std::string* stored = FPatchAction->FindRawAttribute("nodename");
    for (const std::unique_ptr<TKDescriptionBefore>& before : FBefore) {
        if (before == nullptr) continue;
        if (NodeId < 0) {
            if (stored != nullptr)
                for (auto& [name, value] : before->Attributes)
                    if (name == "nodename") value = *stored;
            continue;
        }
        for (const TKDescriptionBefore::TKTouched& t : before->Touched) rename(t.Copy);
    }
}

void TKPatchDocument::ShareFirstEntry() {
    if (!FirstEntrySharing || FHistory->ChildCount() != 1 || FShared > 0) return;
    TKPatchAction* entry = GetHistoryEntry(0);
    if (entry == nullptr) return;
    // How many entry elements each description element matches: only a
    // single match is the same element on both sides.
    std::vector<TKAction*> matches(entry->ChildNodeCount(), nullptr);
    for (std::size_t i = 0; i < entry->ChildNodeCount(); ++i) {
        auto* c = dynamic_cast<TKAction*>(entry->ChildNode(i));
        TKAction* m = c != nullptr ? FPatchAction->QuietKeyChild(c) : nullptr;
        if (m == nullptr || m->SharedWithFirstEntry != 0) {
            if (m != nullptr) m->SharedWithFirstEntry = 2;
            continue;
        }
        m->SharedWithFirstEntry = c->IsDeleteMe() ? 2 : 1;
        matches[i] = m;
    }
    // The entry is rebuilt with its attributes and the elements it keeps
    // (removing most children one by one from a long list would be slow).
    auto* shared = NewPatchAction();
    for (std::size_t i = 0; i < entry->AttributeCount(); ++i)
        shared->SetRawAttribute(entry->AttributeName(i), entry->AttributeValue(i));
    std::vector<TKXmlNode*> kept;
    for (std::size_t i = 0; i < entry->ChildNodeCount(); ++i) {
        TKAction* m = matches[i];
        if (m != nullptr && m->SharedWithFirstEntry == 1) {
            ++FShared;
            continue;
        }
        kept.push_back(entry->ChildNode(i));
    }
    for (TKXmlNode* node : kept) shared->AppendChild(entry->RemoveChild(node));
    for (TKXmlNode* node : FPatchAction->ChildNodes())
        if (auto* m = dynamic_cast<TKAction*>(node); m && m->SharedWithFirstEntry == 2) m->SharedWithFirstEntry = 0;
    FHistory->DeleteChild(entry);
    FHistory->AddChild(shared);
}

void TKPatchDocument::KeepForFirstEntry(TKAction* Element, TKAction* Copy) {
    if (Element == nullptr || Element->SharedWithFirstEntry == 0) {
        delete Copy;
        return;
    }
    Element->SharedWithFirstEntry = 0;
    --FShared;
    TKAction* kept = Copy != nullptr ? Copy : Element->Duplicate();
    kept->SharedWithFirstEntry = 0;
    GetHistoryEntry(0)->AddChildIndexed(kept);
}

void TKPatchDocument::ReplacePatchAction(TKPatchAction* Action) {
    ZK_ASSERT(Action != nullptr, "no patch action to take the description's place");
    if (FShared > 0 && Action != FPatchAction) {
        const std::vector<TKXmlNode*> children = FPatchAction->ChildNodes();
        for (TKXmlNode* node : children)
            if (auto* m = dynamic_cast<TKAction*>(node)) KeepForFirstEntry(m);
    }
    FRoot->DeleteChild(FPatchAction);
    FPatchAction = Action;
    if (Action->ParentNode() != nullptr) Action->ParentNode()->RemoveChild(Action);
    FRoot->AddChild(Action);
}

void TKPatchDocument::AddToHistory(TKPatchAction*& Action, bool Record, TKPatchAction* Performed) {
    if (Performed != nullptr && Performed->ParentNode() != nullptr)
        Performed->ParentNode()->RemoveChild(Performed);
    std::unique_ptr<TKDescriptionBefore> before = std::move(FPendingBefore);
    const bool change = std::exchange(FPendingChange, false);
    const bool fileState = std::exchange(FPendingFileState, false);
    if (Action == nullptr || !Record) {
        delete Performed;
        delete Action;
        Action = nullptr;
        // A change the history does not keep: undo cannot reach the file's state.
        if (change) FSavedPosition = -1;
        RefreshModified();
        return;
    }
    // The saved state among the dropped steps can never come back, unless
    // none of the dropped steps before it changed anything: then the state
    // here is the saved one.
    if (FSavedPosition > FHistoryPosition) {
        const bool changed = std::any_of(FChanges.begin() + FHistoryPosition, FChanges.begin() + FSavedPosition,
                                         [](std::uint8_t C) { return C != 0; });
        FSavedPosition = changed ? -1 : FHistoryPosition;
    }
    while (FHistory->ChildCount() > FHistoryPosition) {
        FHistory->DeleteChild(FHistory->GetChild(FHistory->ChildCount() - 1));
        delete FPerformed.back();
        FPerformed.pop_back();
        FBefore.pop_back();
        FChanges.pop_back();
        FHistoryBytes -= FBytes.back();
        FBytes.pop_back();
    }
    Action->SetTime(ClockNow() - CreationTime);
    if (Action->ParentNode() != nullptr) Action->ParentNode()->RemoveChild(Action);
    FHistory->AddChild(Action);
    // The first entry is the base the others are undone against; only the
    // later ones count against the bound.
    const std::size_t bytes = FHistory->ChildCount() == 1
                                  ? 0
                                  : ElementBytes(Action) +
                                        (Performed != nullptr ? ElementBytes(Performed) : 0) +
                                        BeforeBytes(before.get());
    FPerformed.push_back(Performed);
    FBefore.push_back(std::move(before));
    FChanges.push_back(change ? 1 : 0);
    FBytes.push_back(bytes);
    FHistoryBytes += bytes;
    FHistoryPosition = FHistory->ChildCount();
    if (fileState) FSavedPosition = FHistoryPosition;
    BoundHistory();
    RefreshModified();
}

void TKPatchDocument::BoundHistory() {
    // Entry 1 is the oldest that can be undone; it goes into the first entry
    // only while it is in effect (after a recording every entry is), and the
    // newest entry stays.
    while ((HistoryCount() > std::max(MaxHistoryEntries, 2) || FHistoryBytes > MaxHistoryBytes) &&
           HistoryCount() > 2 && FHistoryPosition > 2) {
        TKPatchAction* first = GetHistoryEntry(0);
        TKPatchAction* oldest = GetHistoryEntry(1);
        // The first entry answers what an element looked like before the
        // later steps: with the oldest step merged into it, it answers for
        // the state after that step. (Every description element the step
        // touched was copied into the first entry before the step changed it.)
        FoldStep(first, oldest);
        FHistory->DeleteChild(oldest);
        delete FPerformed[1];
        FPerformed.erase(FPerformed.begin() + 1);
        FBefore.erase(FBefore.begin() + 1);
        FHistoryBytes -= FBytes[1];
        FBytes.erase(FBytes.begin() + 1);
        const bool changed = FChanges[1] != 0;
        FChanges.erase(FChanges.begin() + 1);
        --FHistoryPosition;
        // The saved state before the folded step can no longer be reached
        // when the step changed the patch; one after it moves down with it.
        if (FSavedPosition >= 2)
            --FSavedPosition;
        else if (FSavedPosition >= 0 && changed)
            FSavedPosition = -1;
    }
}

void TKPatchDocument::MarkChange() {
    FPendingChange = true;
    Modified = 1;
}

void TKPatchDocument::ExpectFileState() {
    FPendingFileState = true;
    // It changes the description (an undo of it leaves the file's state).
    FPendingChange = true;
    Modified = 0;
}

bool TKPatchDocument::DiffersFromFile() const {
    if (FSavedPosition < 0) return true;
    const auto from = static_cast<std::size_t>(std::min(FSavedPosition, FHistoryPosition));
    const auto to = std::min(static_cast<std::size_t>(std::max(FSavedPosition, FHistoryPosition)), FChanges.size());
    for (std::size_t i = from; i < to; ++i)
        if (FChanges[i] != 0) return true;
    return false;
}

TKPatchAction* TKPatchDocument::GetUndoAction() {
    if (FHistoryPosition < 2) return nullptr;
    TKPatchAction* later = GetHistoryEntry(FHistoryPosition - 1);
    TKPatchAction* reverse = NewPatchAction();
    reverse->CopyReverseSkeleton(later);
    for (std::int32_t i = FHistoryPosition - 2; i >= 0; --i)
        if (reverse->BuildReverse(GetHistoryEntry(i), later, 3)) break;
    if (const std::string* time = later->FindRawAttribute("time")) reverse->SetRawAttribute("time", *time);
    return reverse;
}

TKPatchAction* TKPatchDocument::GetRedoAction() {
    if (FHistoryPosition < FHistory->ChildCount()) return GetHistoryEntry(FHistoryPosition);
    return nullptr;
}

TKPatchAction* TKPatchDocument::GetRedoPerformedAction() {
    TKPatchAction* entry = GetRedoAction();
    if (entry == nullptr) return nullptr;
    TKPatchAction* performed = FPerformed[static_cast<std::size_t>(FHistoryPosition)];
    return performed != nullptr ? performed : entry;
}

void TKPatchDocument::StepBack() {
    if (FHistoryPosition > 1) --FHistoryPosition;
    RefreshModified();
}

void TKPatchDocument::StepForward() {
    if (FHistoryPosition < FHistory->ChildCount()) ++FHistoryPosition;
    RefreshModified();
}

}  // namespace zarn
