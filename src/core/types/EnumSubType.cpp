#include "core/types/EnumSubType.h"

#include <cctype>
#include <charconv>

#include "core/runtime/Clock.h"
#include "core/runtime/Log.h"
#include "utils/MathUtils.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {
void LogEnumWarning(const std::string& Text) {
    EnsureLog();
    GLog->Warning(Text);
}

// "12", "-3": the whole text is one 32-bit integer.
bool IsCompleteInteger(std::string_view Text) {
    std::int32_t value = 0;
    const char* end = Text.data() + Text.size();
    const auto [ptr, ec] = std::from_chars(Text.data(), end, value);
    return !Text.empty() && ec == std::errc() && ptr == end;
}
}  // namespace

std::int32_t TKEnumSubType::EnumCreationCount = 0;

// ---------------------------------------------------------------------------
// Construction

TKEnumSubType::TKEnumSubType(const std::string& AName) {
    Name = AName;
    NilName = std::string(NilText);
    DefaultName = NilName;
    ++EnumCreationCount;
}

TKEnumSubType::~TKEnumSubType() {
    // OnDestroy fires here, while the entries still exist, so handlers may read
    // them; the base destructor then finds nobody left to call.
    OnDestroy.Call(static_cast<TKSubType*>(this));
    OnDestroy.Clear();
}

// ---------------------------------------------------------------------------
// Change bracket

bool TKEnumSubType::BeginUpdate(std::uint8_t Level) {
    if (LockLevel >= Level) {
        LogEnumWarning(Format("Enum %s is Locked.", Name));
        return false;
    }
    ++UpdateCount;
    if (UpdateCount == 1) {
        Modified = 0;
        if (PurgeNilEntries != 0) PurgeUnassigned();
    }
    return true;
}

void TKEnumSubType::EndUpdate() {
    --UpdateCount;
    if (UpdateCount > 0) return;
    // Held at 1 while notifying, so changes made by handlers neither notify
    // again nor purge.
    ++UpdateCount;
    const std::uint8_t lockLevel = LockLevel;
    try {
        BeforeNotify();
        if (Modified != 0) {
            const std::int32_t index = IndexOfForAdding(DefaultName);
            DefaultIndex = index > 0 ? index : 0;
            if (LockLevel < 1) LockLevel = 1;
            OnChange.Call(static_cast<TKSubType*>(this));
            if (SnapshotPrefix >= 0 && SnapshotPrefix == Snapshot.Count() && SnapshotPrefix <= Entries.Count() &&
                !Entries.GetSorted() && !Snapshot.GetSorted() &&
                Snapshot.GetCaseSensitive() == Entries.GetCaseSensitive()) {
                for (std::int32_t i = SnapshotPrefix; i < Entries.Count(); ++i)
                    Snapshot.AddObject(Entries.Get(i), Entries.GetObject(i));
            } else {
                Snapshot = Entries;
            }
            SnapshotPrefix = Entries.Count();
        }
    } catch (...) {
        --UpdateCount;
        LockLevel = lockLevel;
        throw;
    }
    --UpdateCount;
    LockLevel = lockLevel;
}

void TKEnumSubType::BeforeNotify() {}

void TKEnumSubType::Update() {
    if (!BeginUpdate(2)) return;
    try {
        TKSubType::Update();
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// ---------------------------------------------------------------------------
// Queries

std::int32_t TKEnumSubType::IndexOfNameEx(const std::string& AName, bool& Missing) {
    const std::int32_t index = IndexOf(AName);
    Missing = index < 0;
    if (!Missing) return index;
    switch (UnknownNamePolicy) {
        case unpDefault:
            return DefaultIndex;
        case unpLast:
            return Count() - 1;
        case unpAdd:
            return AddName(AName, nullptr);
        default:
            return -1;
    }
}

std::int32_t TKEnumSubType::IndexOfName(const std::string& AName) {
    bool missing = false;
    return IndexOfNameEx(AName, missing);
}

bool TKEnumSubType::NormalizeIndex(std::int32_t& Index) const {
    const std::int32_t count = Count();
    if (Index >= 0 && Index < count) return false;
    switch (OutOfRangePolicy) {
        case orpDefault:
            Index = DefaultIndex;
            break;
        case orpWrap:
            Index = count == 0 ? -1 : PositiveMod(Index, count);
            break;
        default:
            Index = -1;
            break;
    }
    return true;
}

std::int32_t TKEnumSubType::IndexForInvalid() const {
    switch (OutOfRangePolicy) {
        case orpDefault:
            return DefaultIndex;
        case orpWrap:
            return Count() == 0 ? -1 : 0;
        default:
            return -1;
    }
}

std::string TKEnumSubType::GetEntryName(std::int32_t Index) const {
    if (NormalizeIndex(Index)) return NilName;
    return Entries.Get(Index);
}

void* TKEnumSubType::GetEntryObject(std::int32_t Index) const {
    if (NormalizeIndex(Index)) return nullptr;
    return Entries.GetObject(Index);
}

void* TKEnumSubType::GetObjectByName(const std::string& AName) { return GetEntryObject(IndexOfName(AName)); }

std::string TKEnumSubType::GetDescription() const { return Format("%s Default %s", Name, DefaultName); }

std::int32_t TKEnumSubType::MapEntry(const TKStringList& List, std::int32_t Index, bool& Changed) {
    if (Index < 0 || Index >= List.Count()) {
        Changed = true;
        return IndexForInvalid();
    }
    // Copies: the lookup may add an entry, and List may be Entries itself.
    const std::string name = List.Get(Index);
    void* const object = List.GetObject(Index);
    bool missing = false;
    const std::int32_t result = IndexOfNameEx(name, missing);
    Changed = missing || result < 0 || result >= Count() || Entries.GetObject(result) != object;
    return result;
}

std::int32_t TKEnumSubType::MapSnapshotIndex(std::int32_t Index, bool& Changed) {
    return MapEntry(Snapshot, Index, Changed);
}

std::int32_t TKEnumSubType::MapIndexFrom(const TKEnumSubType* Source, std::int32_t Index, bool& Changed) {
    return MapEntry(Source->Entries, Index, Changed);
}

std::string TKEnumSubType::MakeUniqueName(const std::string& AName) const {
    std::string base = AName;
    const std::size_t hash = base.find('#');
    if (hash != std::string::npos && IsCompleteInteger(std::string_view(base).substr(hash + 1)))
        base.resize(hash);
    if (IndexOfForAdding(base) < 0) return base;
    std::string key = base;
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::int64_t& hint = UniqueNameHints.try_emplace(key, 2).first->second;
    for (std::int64_t n = hint;; ++n) {
        std::string candidate = base + "#" + std::to_string(n);
        if (IndexOfForAdding(candidate) >= 0) continue;
        hint = n + 1;  // the caller takes this one
        return candidate;
    }
}

// ---------------------------------------------------------------------------
// Changes

std::string TKEnumSubType::NameKey(std::string_view Name) const {
    return Entries.GetCaseSensitive() ? std::string(Name) : AnsiUpperCase(Name);
}

std::int32_t TKEnumSubType::IndexOfForAdding(std::string_view Name) const {
    if (Entries.GetSorted()) return Entries.IndexOf(Name);
    if (NameIndexCount != Entries.Count() || NameIndexCaseSensitive != Entries.GetCaseSensitive()) {
        NameIndexCaseSensitive = Entries.GetCaseSensitive();
        NameIndex.clear();
        for (std::int32_t i = 0; i < Entries.Count(); ++i) NameIndex.try_emplace(NameKey(Entries.Get(i)), i);
        NameIndexCount = Entries.Count();
    }
    const auto it = NameIndex.find(NameKey(Name));
    return it == NameIndex.end() ? -1 : it->second;
}

void TKEnumSubType::NoteAppended(std::int32_t Index) {
    if (Index != Entries.Count() - 1 || Entries.GetSorted()) SnapshotPrefix = -1;  // not at the end
    if (Index < 0 || Entries.GetSorted() || NameIndexCount != Entries.Count() - 1 || Index != NameIndexCount ||
        NameIndexCaseSensitive != Entries.GetCaseSensitive()) {
        NameIndexCount = -1;
        return;
    }
    NameIndex.try_emplace(NameKey(Entries.Get(Index)), Index);
    NameIndexCount = Entries.Count();
}

std::int32_t TKEnumSubType::AddEntry(std::string& AName, void* Obj) {
    return AddOrReplaceEntry(IndexOfForAdding(AName), AName, Obj);
}

std::int32_t TKEnumSubType::AddOrReplaceEntry(std::int32_t Index, std::string& AName, void* Obj) {
    if (Index < 0) {
        Modified = 1;
        const std::int32_t appended = Entries.AddObject(AName, Obj);
        NoteAppended(appended);
        return appended;
    }
    std::int32_t added = -1;
    switch (DuplicatesPolicy) {
        case adNo:
            if (!CountRefusedDuplicates)
                LogEnumWarning(Format("%s already exists in enum %s.", AName, Name));
            else if (FRefusedDuplicates++ == 0)
                FFirstRefusedDuplicate = AName;
            return -1;
        case adChangeExistingObject:
            Entries.PutObject(Index, Obj);
            SnapshotPrefix = -1;
            Modified = 1;
            return Index;
        case adChangeExistingObjectIfNIL:
            if (Entries.GetObject(Index) != nullptr) return -1;
            Entries.PutObject(Index, Obj);
            SnapshotPrefix = -1;
            Modified = 1;
            return Index;
        case adGenerateUniqueName:
            AName = MakeUniqueName(AName);
            Modified = 1;
            added = Entries.AddObject(AName, Obj);
            NoteAppended(added);
            return added;
        default:
            Modified = 1;
            added = Entries.AddObject(AName, Obj);
            NoteAppended(added);
            return added;
    }
}

void TKEnumSubType::SayRefusedDuplicates() {
    if (FRefusedDuplicates == 1)
        LogEnumWarning(Format("%s already exists in enum %s.", FFirstRefusedDuplicate, Name));
    else if (FRefusedDuplicates > 1)
        LogEnumWarning(Format("%s already exists in enum %s (and %d more entries that exist were left out).",
                              FFirstRefusedDuplicate, Name, FRefusedDuplicates - 1));
    FRefusedDuplicates = 0;
    FFirstRefusedDuplicate.clear();
}

std::int32_t TKEnumSubType::AddEntryLocked(std::string& AName, void* Obj) {
    if (!BeginUpdate(2)) return -1;
    std::int32_t result;
    try {
        result = AddEntry(AName, Obj);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    return result;
}

std::int32_t TKEnumSubType::AddName(const std::string& AName, void* Obj) {
    std::string name = AName;
    return AddEntryLocked(name, Obj);
}

namespace {
// Runs Body inside a level-2 bracket of Enum; nothing when the bracket is refused.
template <typename F>
void InBracket(TKEnumSubType* Enum, F&& Body) {
    if (!Enum->BeginUpdate(2)) return;
    try {
        Body();
    } catch (...) {
        Enum->EndUpdate();
        throw;
    }
    Enum->EndUpdate();
}
}  // namespace

void TKEnumSubType::AddNumbered(const std::string& Prefix, std::int32_t From, std::int32_t To,
                                const std::string& Suffix) {
    InBracket(this, [&] {
        for (std::int32_t n = From; n <= To; ++n) {
            std::string name = Prefix + std::to_string(n) + Suffix;
            AddEntry(name, nullptr);
        }
    });
}

void TKEnumSubType::AddStrings(const std::vector<std::string>& Strings) {
    InBracket(this, [&] {
        for (const std::string& s : Strings) {
            std::string name = s;
            AddEntry(name, nullptr);
        }
    });
}

void TKEnumSubType::SetStrings(const std::vector<std::string>& Strings) {
    InBracket(this, [&] {
        if (Count() > 0) {
            Entries.Clear();
            ForgetNameLookups();
            Modified = 1;
        }
        for (const std::string& s : Strings) {
            std::string name = s;
            AddEntry(name, nullptr);
        }
    });
}

void TKEnumSubType::AddShortNames(std::int32_t MemberCount, std::string (*NameOf)(int)) {
    InBracket(this, [&] {
        for (std::int32_t i = 0; i < MemberCount; ++i) {
            std::string name = NameOf(i);
            AddEntry(name, nullptr);
        }
    });
}

void TKEnumSubType::Clear() {
    InBracket(this, [&] {
        if (Count() > 0) {
            Entries.Clear();
            ForgetNameLookups();
            Modified = 1;
        }
    });
}

void TKEnumSubType::DeleteEntry(std::int32_t Index) {
    if (Index < 0 || Index >= Count()) return;
    // Opening the bracket may purge the entries without object, which moves
    // the index: remember how many of them precede it, and whether it is one.
    const std::int32_t countBefore = Count();
    const bool withoutObject = Entries.GetObject(Index) == nullptr;
    std::int32_t purgedBefore = 0;
    if (PurgeNilEntries != 0)
        for (std::int32_t i = 0; i < Index; ++i)
            if (Entries.GetObject(i) == nullptr) ++purgedBefore;
    InBracket(this, [&] {
        if (Count() != countBefore) {
            if (withoutObject) return;  // purged already
            Index -= purgedBefore;
        }
        Entries.Delete(Index);
        ForgetNameLookups();
        Modified = 1;
    });
}

bool TKEnumSubType::PurgeUnassigned() {
    bool removed = false;
    InBracket(this, [&] {
        for (std::int32_t i = Count() - 1; i >= 0; --i) {
            if (Entries.GetObject(i) == nullptr) {
                Entries.Delete(i);
                ForgetNameLookups();
                removed = true;
            }
        }
    });
    return removed;
}

std::int32_t TKEnumSubType::RenameObject(void* Obj, std::string& NewName) {
    const std::int32_t index = Entries.IndexOfObject(Obj);
    if (index < 0 || Entries.Get(index) == NewName) {
        LogEnumWarning(Format("enum %s: couldn't rename object ? -> %s.", Name, NewName));
        return index;
    }
    std::int32_t result = index;
    InBracket(this, [&] {
        // Found again: opening the bracket may have purged entries without object.
        const std::int32_t current = Entries.IndexOfObject(Obj);
        if (current >= 0) Entries.Delete(current), ForgetNameLookups();
        Modified = 1;
        result = AddEntry(NewName, Obj);
    });
    return result;
}

void TKEnumSubType::SetDefaultIndex(std::int32_t Index) {
    DefaultIndex = Index;
    DefaultName = GetEntryName(Index);
    SetDefaultText(DefaultName);
}

void TKEnumSubType::SetDefaultName(const std::string& AName) {
    DefaultName = AName;
    DefaultIndex = IndexOfName(AName);
    SetDefaultText(AName);
}

void TKEnumSubType::SetLocked(bool Locked) {
    if (Locked) {
        LockLevel = 2;
        UnknownNamePolicy = unpDefault;
    } else {
        LockLevel = 0;
    }
}

// ---------------------------------------------------------------------------
// TKEnumTypeList

void TKEnumTypeList::RegisterEnum(TKEnumSubType* Enum, bool Lock) {
    AddName(Enum->Name, Enum);
    if (Lock) Enum->SetLocked(true);
}

void TKEnumTypeList::RenameEnum(TKEnumSubType* Enum, std::string& NewName) {
    if (RenameObject(Enum, NewName) >= 0) Enum->Name = NewName;
}

TKEnumSubType* TKEnumTypeList::GetEnum(std::int32_t Index) const {
    return static_cast<TKEnumSubType*>(Entries.GetObject(Index));
}

TKEnumSubType* TKEnumTypeList::FindEnum(const std::string& AName) {
    return static_cast<TKEnumSubType*>(GetObjectByName(AName));
}

// ---------------------------------------------------------------------------
// "All Enums"

TKEnumTypeList* GAllEnums = nullptr;
TKEnumTypeList* GEmptyEnum = nullptr;

TKEnumTypeList* AllEnums() {
    if (GAllEnums) return GAllEnums;
    EnsureGClock();
    GAllEnums = new TKEnumTypeList("All Enums");
    GAllEnums->PurgeNilEntries = 1;
    GAllEnums->DuplicatesPolicy = adChangeExistingObjectIfNIL;
    GAllEnums->RegisterEnum(GAllEnums, false);
    GEmptyEnum = new TKEnumTypeList("Empty");
    GAllEnums->RegisterEnum(GEmptyEnum, false);
    return GAllEnums;
}

void FreeAllEnums() {
    if (GEmptyEnum) {
        if (GAllEnums) GAllEnums->UnregisterEnum(GEmptyEnum);
        delete GEmptyEnum;
        GEmptyEnum = nullptr;
    }
    delete GAllEnums;
    GAllEnums = nullptr;
}

}  // namespace zarn

namespace zarn {

void FreeRegisteredEnum(TKEnumSubType*& Enum) {
    if (!Enum) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(Enum);
    delete Enum;
    Enum = nullptr;
}

}  // namespace zarn
