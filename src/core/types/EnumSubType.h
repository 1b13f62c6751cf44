// Enumeration sub-types: named, ordered lists of entries (a name and an
// optional object each). They are the sub-types of enumeration pins, whose
// slices hold entry indexes while patch files and the editor see the names,
// and they serve as registries by name (all enumerations, the catalogues of
// value and string sub-types, send/receive channels).
//
// An enumeration may change while pins use it (fonts, channels, devices):
// every change runs inside an update bracket and ends with one OnChange; while
// OnChange fires, Snapshot still holds the entries from before the change, so
// pins move their indexes to the entries of the same name. Policies decide what
// duplicate names, unknown names and invalid indexes give; a lock freezes it.
//
// Entry names are compared without regard to case (Windows-1252 rules).
// Entry objects are untyped (void*) and never owned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/types/SubType.h"
#include "utils/StringLists.h"
#include "utils/TypeUtils.h"

namespace zarn {

// What a lookup answers for a name that is not an entry.
enum TKUnknownNamePolicy : std::uint8_t {
    unpInvalid = 0,  // -1
    unpDefault = 1,  // DefaultIndex
    unpLast = 2,     // the last index (-1 when empty)
    unpAdd = 3,      // the name is added (without object) and its index answered
};

// What adding a name that exists already does.
enum TKAllowDuplicates : std::uint8_t {
    adNo = 0,                         // warning, -1, nothing changes
    adChangeExistingObject = 1,       // the existing entry takes the object
    adChangeExistingObjectIfNIL = 2,  // the same, only when its object is nil; else -1
    adGenerateUniqueName = 3,         // the name gets "#2", "#3" ... and is appended
    adYes = 4,                        // a second entry of that name is appended
};

// What an index outside 0..Count-1 becomes.
enum TKOutOfRangePolicy : std::uint8_t {
    orpInvalid = 0,  // -1
    orpDefault = 1,  // DefaultIndex
    orpWrap = 2,     // wrapped into 0..Count-1 (-1 when empty)
};

class TKEnumSubType : public TKSubType {
public:
    // Not registered anywhere; policies unpAdd, adGenerateUniqueName, orpWrap;
    // DefaultName and NilName "(nil)". Counts EnumCreationCount up.
    explicit TKEnumSubType(const std::string& AName);
    // Fires OnDestroy while the entries still exist (pins drop the
    // enumeration). It stays in "All Enums": its owner unregisters it first.
    ~TKEnumSubType() override;

    // How node units publish an enumerated type of theirs: a new enumeration of
    // E's member names (short form, "cmhaCenter" gives "Center"), the default
    // index set, registered in "All Enums" and locked. E needs a name table
    // (ZK_ENUM_NAMES / ZK_ENUM_NAME_TABLE); those run from 0, so the ordinal
    // range of E always starts at 0.
    template <typename E>
    static TKEnumSubType* CreateFromTypeInfo(const std::string& Name, std::int32_t ADefaultIndex);

    // --- change bracket ---------------------------------------------------------
    // True when LockLevel < Level: the bracket is open (the outermost one clears
    // Modified and purges nil entries when PurgeNilEntries is set). Otherwise the
    // warning "Enum %s is Locked." and false; the caller then changes nothing and
    // does not call EndUpdate.
    bool BeginUpdate(std::uint8_t Level);
    // Closes a bracket; the outermost one calls BeforeNotify and, when something
    // was stored or removed, fixes DefaultIndex, fires OnChange with the old
    // entries still in Snapshot, then takes the new Snapshot.
    void EndUpdate();
    // Called before the change test of the outermost EndUpdate; subclasses fill
    // or prune their entries here.
    virtual void BeforeNotify();

    // --- queries ----------------------------------------------------------------
    std::int32_t Count() const { return Entries.Count(); }
    // Case-insensitive; -1 when absent. No policy. A list of more than a few
    // entries is searched through its name map: a pin of millions of slices
    // maps each of them by name when its enumeration is replaced, and each
    // was compared along a list of thousands of names.
    std::int32_t IndexOf(std::string_view Name) const {
        return Entries.Count() > 16 ? IndexOfForAdding(Name) : Entries.IndexOf(Name);
    }
    bool Contains(std::string_view Name) const { return IndexOf(Name) >= 0; }
    // IndexOf; for a missing name (Missing := true) UnknownNamePolicy answers
    // (unpAdd adds the name, which a locked enumeration refuses with -1).
    std::int32_t IndexOfNameEx(const std::string& Name, bool& Missing);
    std::int32_t IndexOfName(const std::string& Name);
    // False for an index in 0..Count-1. Otherwise Index becomes what
    // OutOfRangePolicy gives and the answer is true (even when that is valid).
    bool NormalizeIndex(std::int32_t& Index) const;
    // What the policy gives an invalid index, without wrapping: -1,
    // DefaultIndex, or 0 (-1 when empty) for orpWrap.
    std::int32_t IndexForInvalid() const;
    // NilName for an index NormalizeIndex reports invalid, whatever the policy.
    std::string GetEntryName(std::int32_t Index) const;
    // Null for an invalid index.
    void* GetEntryObject(std::int32_t Index) const;
    // GetEntryObject(IndexOfName(Name)): the unknown-name policy applies.
    void* GetObjectByName(const std::string& Name);
    // A copy of the entries (names and objects).
    TKStringList CopyEntries() const { return Entries; }
    // "%s Default %s" of Name and DefaultName.
    std::string GetDescription() const override;
    // An index valid in Snapshot mapped to the current entries by its name.
    // Changed: the index was outside the snapshot (answer IndexForInvalid), the
    // name is missing now (the unknown-name policy answers), or the entry of
    // that name holds another object.
    std::int32_t MapSnapshotIndex(std::int32_t Index, bool& Changed);
    // The same with entry Index of Source in place of the snapshot.
    std::int32_t MapIndexFrom(const TKEnumSubType* Source, std::int32_t Index, bool& Changed);
    // Name without a "#<integer>" suffix when it is taken, then with "#2",
    // "#3" ... until no entry has it. Each name remembers the lowest suffix that may
    // still be free, so a catalogue of thousands of one name (a value type per effect
    // parameter) is not scanned once per suffix; deleting entries forgets it.
    std::string MakeUniqueName(const std::string& Name) const;

    // --- changes ----------------------------------------------------------------
    // Inside a bracket the caller holds: AddOrReplaceEntry(IndexOf(Name), ...).
    std::int32_t AddEntry(std::string& Name, void* Obj);
    // Index < 0 appends. Index >= 0 names the existing entry of that name, and
    // DuplicatesPolicy decides (adGenerateUniqueName changes Name).
    std::int32_t AddOrReplaceEntry(std::int32_t Index, std::string& Name, void* Obj);
    // AddEntry in its own bracket; -1 when the bracket is refused.
    std::int32_t AddEntryLocked(std::string& Name, void* Obj);
    // AddEntryLocked of a copy of Name.
    std::int32_t AddName(const std::string& Name, void* Obj = nullptr);
    // One bracket: Prefix + n + Suffix for n = From..To.
    void AddNumbered(const std::string& Prefix, std::int32_t From, std::int32_t To,
                     const std::string& Suffix);
    // One bracket: every string, without objects.
    void AddStrings(const std::vector<std::string>& Strings);
    // One bracket: all entries removed, then every string added.
    void SetStrings(const std::vector<std::string>& Strings);
    // One bracket: the short member names of E (see CreateFromTypeInfo).
    template <typename E>
    void AddTypeInfo();
    // One bracket: all entries removed.
    void Clear();
    // Ignored for an index outside the entries or a refused bracket.
    void DeleteEntry(std::int32_t Index);
    void DeleteName(const std::string& Name) { DeleteEntry(IndexOf(Name)); }
    // One bracket: every entry without object removed, last first. This removal
    // alone is not notified. True when any was removed.
    bool PurgeUnassigned();
    // Moves the first entry holding Obj to the end under NewName (duplicates
    // policy applies); the new index, or the old one when refused. When Obj is
    // no entry or already has exactly that name: the warning "enum %s: couldn't
    // rename object ? -> %s." and the index found (-1 when absent).
    std::int32_t RenameObject(void* Obj, std::string& NewName);
    // No bracket: DefaultIndex, DefaultName := its entry name, DefaultText.
    void SetDefaultIndex(std::int32_t Index);
    // No bracket: DefaultName, DefaultIndex := IndexOfName(Name) (with unpAdd a
    // missing name is added), DefaultText.
    void SetDefaultName(const std::string& Name);
    // True: LockLevel 2 and UnknownNamePolicy unpDefault; false: LockLevel 0
    // (the policy stays).
    void SetLocked(bool Locked);
    // The sub-type update inside a level-2 bracket.
    void Update() override;

    // Enumerations created since the process started; never decreases.
    static std::int32_t EnumCreationCount;

    // --- fields -----------------------------------------------------------------
    // A bracket at level L opens only while LockLevel < L; every change uses
    // level 2: 0 open, 2 locked; at least 1 while a change is notified.
    std::uint8_t LockLevel = 0;
    // Set by every change that stores or removes an entry inside a bracket.
    std::uint8_t Modified = 0;
    std::uint8_t UnknownNamePolicy = unpAdd;  // a TKUnknownNamePolicy
    std::string DefaultName;
    std::int32_t DefaultIndex = 0;
    // The name answered for an invalid index.
    std::string NilName;
    TKStringList Entries;
    // The entries as they were after the last notified change.
    TKStringList Snapshot;
    std::uint8_t DuplicatesPolicy = adGenerateUniqueName;  // a TKAllowDuplicates
    // While set, the entries DuplicatesPolicy adNo refuses are counted, not
    // each logged: SayRefusedDuplicates logs the first with the count of the
    // others (a spread of millions of one name logged a line for each).
    bool CountRefusedDuplicates = false;
    void SayRefusedDuplicates();
    std::int32_t UpdateCount = 0;
    // When set, every outermost bracket starts by purging entries without object.
    std::uint8_t PurgeNilEntries = 0;
    std::uint8_t OutOfRangePolicy = orpWrap;  // a TKOutOfRangePolicy

    // Called by every change that deletes entries or changes the list's rules (see
    // MakeUniqueName and AddEntry).
    void ForgetNameLookups() {
        UniqueNameHints.clear();
        NameIndexCount = -1;
        SnapshotPrefix = -1;
    }
    // IndexOf through the map (built when stale); sorted lists search as they are.
    // GUI thread only: the map is built and kept by the lookups themselves.
    std::int32_t IndexOfForAdding(std::string_view Name) const;

private:
    std::int32_t FRefusedDuplicates = 0;
    std::string FFirstRefusedDuplicate;
    // Lower-case name -> the lowest suffix that may be free.
    mutable std::unordered_map<std::string, std::int64_t> UniqueNameHints;
    // The adding paths look names up through a map (a catalogue of thousands of value
    // types was scanned, comparing case-insensitively, twice per added entry): the
    // name as the list compares it -> its first index. Valid while the list has
    // NameIndexCount entries; appends keep it, every other change drops it.
    mutable std::unordered_map<std::string, std::int32_t> NameIndex;
    mutable std::int32_t NameIndexCount = -1;
    // Snapshot equals the first SnapshotPrefix entries and the entries after them were
    // appended since: the next snapshot appends them rather than copying the list (a
    // catalogue taking one entry per bracket was copied whole each time). -1: copy.
    std::int32_t SnapshotPrefix = -1;
    mutable bool NameIndexCaseSensitive = false;
    std::string NameKey(std::string_view Name) const;
    // An entry was appended at Index.
    void NoteAppended(std::int32_t Index);
    void AddShortNames(std::int32_t Count, std::string (*NameOf)(int));
    // Entry Index of List mapped by name and object onto the current entries.
    std::int32_t MapEntry(const TKStringList& List, std::int32_t Index, bool& Changed);
};

// An enumeration whose entries are enumerations.
class TKEnumTypeList : public TKEnumSubType {
public:
    using TKEnumSubType::TKEnumSubType;

    // AddName(Enum's name, Enum); when Lock, Enum is locked (also when its
    // name was refused).
    void RegisterEnum(TKEnumSubType* Enum, bool Lock);
    void UnregisterEnum(TKEnumSubType* Enum) { DeleteName(Enum->Name); }
    // RenameObject; when it answers 0 or more, the enumeration takes NewName.
    void RenameEnum(TKEnumSubType* Enum, std::string& NewName);
    // The object of entry Index, without normalising the index.
    virtual TKEnumSubType* GetEnum(std::int32_t Index) const;
    // GetObjectByName; null when absent (on "All Enums" the lookup leaves an
    // entry without object, which the next bracket purges).
    virtual TKEnumSubType* FindEnum(const std::string& Name);
};

// "All Enums": the registry through which enumerations are found by name.
// Created by AllEnums on first use (registered in itself, with GEmptyEnum, an
// empty list named "Empty"); FreeAllEnums frees both (unit finalization, tests).
extern TKEnumTypeList* GAllEnums;
extern TKEnumTypeList* GEmptyEnum;
TKEnumTypeList* AllEnums();
void FreeAllEnums();
// Takes a registered enumeration out of "All Enums", frees it and clears the
// variable; nothing for a null one. How units free the enumerations they made.
void FreeRegisteredEnum(TKEnumSubType*& Enum);

// ---------------------------------------------------------------------------

template <typename E>
void TKEnumSubType::AddTypeInfo() {
    AddShortNames(EnumMemberCount<E>(), [](int Value) { return GetEnumShortName<E>(Value); });
}

template <typename E>
TKEnumSubType* TKEnumSubType::CreateFromTypeInfo(const std::string& Name, std::int32_t ADefaultIndex) {
    auto* result = new TKEnumSubType(Name);
    result->AddTypeInfo<E>();
    result->SetDefaultIndex(ADefaultIndex);
    AllEnums()->RegisterEnum(result, true);
    return result;
}

}  // namespace zarn

// Member names of the shared enumerations the predefined enumerations are built from.
ZK_ENUM_NAME_TABLE(zarn::TKHorizontalAlign, zarn::HorizontalAlignNames);
ZK_ENUM_NAME_TABLE(zarn::TKVerticalAlign, zarn::VerticalAlignNames);
ZK_ENUM_NAME_TABLE(zarn::TKDepthAlign, zarn::DepthAlignNames);
ZK_ENUM_NAME_TABLE(zarn::TKHemisphere, zarn::HemisphereNames);
ZK_ENUM_NAME_TABLE(zarn::TKCharEncoding, zarn::CharEncodingNames);
