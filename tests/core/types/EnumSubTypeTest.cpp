#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "../TypesFixture.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/SystemFonts.h"

namespace zarn::test {
namespace {

using EnumTest = TypesTest;

std::vector<std::string> Names(const TKEnumSubType& Enum) { return Enum.Entries.Strings(); }

// Counts OnChange and keeps what Snapshot and Entries held at that moment.
struct TKEnumWatcher {
    explicit TKEnumWatcher(TKEnumSubType* AEnum) : Enum(AEnum) {
        Enum->OnChange.Subscribe(KMethod::Of<&TKEnumWatcher::Handle>(this));
    }
    ~TKEnumWatcher() { Enum->OnChange.Unsubscribe(KMethod::Of<&TKEnumWatcher::Handle>(this)); }
    void Handle(void*, const TKVariant&) {
        ++Changes;
        SnapshotSeen = Enum->Snapshot.Strings();
        EntriesSeen = Enum->Entries.Strings();
        LockLevelSeen = Enum->LockLevel;
    }
    TKEnumSubType* Enum;
    int Changes = 0;
    std::vector<std::string> SnapshotSeen, EntriesSeen;
    int LockLevelSeen = -1;
};

TEST_F(EnumTest, DuplicateNamesBecomeUniqueWithNumberSuffixes) {
    TKEnumSubType e("Test");
    struct Step {
        std::string Add;
        std::string Stored;
    } steps[] = {
        {"N", "N"},       {"N", "N#2"},   {"n", "n#3"},  // names compare without regard to case
        {"N#2", "N#4"},                                  // a numbered name starts over from its base
        {"N#x", "N#x"},                                  // no integer after "#": the name as it is
        {"N#x", "N#x#2"}, {"M#7", "M#7"},                // a free numbered name stays
    };
    for (const Step& s : steps) {
        std::string name = s.Add;
        const std::int32_t index = e.AddEntryLocked(name, nullptr);
        EXPECT_EQ(name, s.Stored) << "adding " << s.Add;
        EXPECT_EQ(e.Entries.Get(index), s.Stored);
    }
    EXPECT_EQ(e.Count(), 7);
}

// The suffix search starts where the last one ended (a catalogue of thousands of one
// name was scanned once per suffix, so effect parameters loaded in cubic time); what
// is deleted is free again, and a numbered name added as it is gets skipped.
TEST_F(EnumTest, UniqueNumbersStayLowestFreeAcrossDeletesAndDirectNames) {
    TKEnumSubType e("Test");
    struct Step {
        const char* Add;     // nullptr: delete Delete
        const char* Delete;
        const char* Stored;
    } steps[] = {
        {"N", nullptr, "N"},        {"N", nullptr, "N#2"},     {"N", nullptr, "N#3"},
        {"N#5", nullptr, "N#5"},    {"n", nullptr, "n#4"},     {nullptr, "N#2", nullptr},
        {"N", nullptr, "N#2"},      {"N", nullptr, "N#6"},     {"O", nullptr, "O"},
    };
    for (const Step& s : steps) {
        if (!s.Add) {
            e.DeleteName(s.Delete);
            continue;
        }
        std::string name = s.Add;
        e.AddEntryLocked(name, nullptr);
        EXPECT_EQ(name, s.Stored) << "adding " << s.Add;
    }
    // A name taken without the search (renamed to it) is skipped, not doubled.
    int object = 0;
    std::string direct = "P#2", added = "P";
    e.AddEntryLocked(added, nullptr);
    e.AddEntryLocked(direct, &object);
    for (const char* expected : {"P#3", "P#4"}) {
        std::string name = "P";
        e.AddEntryLocked(name, nullptr);
        EXPECT_EQ(name, expected);
    }
    // The snapshot, extended by what was appended or taken anew after a delete, is
    // the entries again, objects included.
    EXPECT_EQ(e.Snapshot.Strings(), e.Entries.Strings());
    for (std::int32_t i = 0; i < e.Count(); ++i) EXPECT_EQ(e.Snapshot.GetObject(i), e.Entries.GetObject(i));
}

TEST_F(EnumTest, DuplicatesPolicies) {
    int a = 0, b = 0;
    struct Case {
        TKAllowDuplicates Policy;
        void* FirstObject;
        std::int32_t Answer;
        std::vector<std::string> Entries;
        void* ObjectAfter;
    } cases[] = {
        {adNo, &a, -1, {"x"}, &a},
        {adChangeExistingObject, &a, 0, {"x"}, &b},
        {adChangeExistingObjectIfNIL, &a, -1, {"x"}, &a},
        {adChangeExistingObjectIfNIL, nullptr, 0, {"x"}, &b},
        {adGenerateUniqueName, &a, 1, {"x", "X#2"}, &a},
        {adYes, &a, 1, {"x", "X"}, &a},
    };
    for (const Case& c : cases) {
        TKEnumSubType e("Dup");
        e.DuplicatesPolicy = c.Policy;
        e.AddName("x", c.FirstObject);
        EXPECT_EQ(e.AddName("X", &b), c.Answer) << int(c.Policy);
        EXPECT_EQ(Names(e), c.Entries) << int(c.Policy);
        EXPECT_EQ(e.GetEntryObject(0), c.ObjectAfter) << int(c.Policy);
    }
    EXPECT_TRUE(Logged(cmlWarning, "X already exists in enum Dup."));
}

TEST_F(EnumTest, UnknownNamesFollowThePolicy) {
    struct Case {
        TKUnknownNamePolicy Policy;
        bool Locked;
        std::int32_t Answer;
        std::int32_t CountAfter;
    } cases[] = {
        {unpInvalid, false, -1, 3}, {unpDefault, false, 1, 3},
        {unpLast, false, 2, 3},     {unpAdd, false, 3, 4},  // added as the last entry
        {unpAdd, true, -1, 3},                              // a locked enumeration refuses the addition
    };
    for (const Case& c : cases) {
        TKEnumSubType e("Policy");
        e.AddStrings({"a", "b", "c"});
        e.SetDefaultIndex(1);
        if (c.Locked) e.LockLevel = 2;
        e.UnknownNamePolicy = c.Policy;
        bool missing = false;
        EXPECT_EQ(e.IndexOfNameEx("zz", missing), c.Answer) << int(c.Policy);
        EXPECT_TRUE(missing);
        EXPECT_EQ(e.Count(), c.CountAfter) << int(c.Policy);
        EXPECT_EQ(e.IndexOfNameEx("B", missing), 1);
        EXPECT_FALSE(missing);
    }
}

TEST_F(EnumTest, LockedEnumerationAnswersItsDefaultAndRefusesChanges) {
    EXPECT_EQ(GEnumBoolean->IndexOfName("true"), 1);
    EXPECT_EQ(GEnumTrueBoolean->IndexOfName("maybe"), 1);  // the default, nothing added
    EXPECT_EQ(GEnumTrueBoolean->Count(), 2);
    EXPECT_EQ(GEnumHorizontalAlign->AddName("Justify"), -1);
    GEnumHorizontalAlign->Clear();
    GEnumHorizontalAlign->DeleteEntry(0);
    EXPECT_EQ(Names(*GEnumHorizontalAlign), (std::vector<std::string>{"Left", "Center", "Right"}));
    EXPECT_TRUE(Logged(cmlWarning, "Enum HorizontalAlign is Locked."));

    // Unlocking keeps the policy the lock set.
    TKEnumSubType e("Open");
    e.SetLocked(true);
    e.SetLocked(false);
    EXPECT_EQ(e.LockLevel, 0);
    EXPECT_EQ(e.UnknownNamePolicy, unpDefault);
    EXPECT_EQ(e.AddName("a"), 0);
}

TEST_F(EnumTest, InvalidIndexesFollowTheOutOfRangePolicy) {
    struct Case {
        TKOutOfRangePolicy Policy;
        std::int32_t Index;
        std::int32_t Normalized;
        std::int32_t ForInvalid;
    } cases[] = {
        {orpWrap, 5, 2, 0},     {orpWrap, -1, 2, 0},     {orpDefault, 5, 1, 1},
        {orpDefault, -1, 1, 1}, {orpInvalid, 5, -1, -1}, {orpInvalid, 3, -1, -1},
    };
    for (const Case& c : cases) {
        TKEnumSubType e("Range");
        e.AddStrings({"a", "b", "c"});
        e.SetDefaultIndex(1);
        e.OutOfRangePolicy = c.Policy;
        std::int32_t index = c.Index;
        EXPECT_TRUE(e.NormalizeIndex(index));
        EXPECT_EQ(index, c.Normalized) << int(c.Policy) << " " << c.Index;
        EXPECT_EQ(e.IndexForInvalid(), c.ForInvalid);
        EXPECT_EQ(e.GetEntryName(c.Index), "(nil)");  // whatever the policy
        EXPECT_EQ(e.GetEntryObject(c.Index), nullptr);
    }
    TKEnumSubType empty("Empty");
    std::int32_t index = 0;
    EXPECT_TRUE(empty.NormalizeIndex(index));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(empty.IndexForInvalid(), -1);
}

TEST_F(EnumTest, ChangesNotifyOncePerBracketWithTheOldEntriesInTheSnapshot) {
    TKEnumSubType e("Bracket");
    e.AddStrings({"a", "b"});
    TKEnumWatcher watcher(&e);

    ASSERT_TRUE(e.BeginUpdate(2));
    e.AddName("c");
    e.DeleteName("a");
    EXPECT_EQ(watcher.Changes, 0);
    e.EndUpdate();
    EXPECT_EQ(watcher.Changes, 1);
    EXPECT_EQ(watcher.SnapshotSeen, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(watcher.EntriesSeen, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(watcher.LockLevelSeen, 1);
    EXPECT_EQ(e.LockLevel, 0);
    EXPECT_EQ(Names(e), e.Snapshot.Strings());

    // A bracket that stores nothing does not notify; neither does purging alone.
    e.AddName("d", &e);
    watcher.Changes = 0;
    ASSERT_TRUE(e.BeginUpdate(2));
    e.EndUpdate();
    EXPECT_TRUE(e.PurgeUnassigned());
    EXPECT_EQ(Names(e), (std::vector<std::string>{"d"}));
    EXPECT_EQ(watcher.Changes, 0);
    EXPECT_FALSE(e.PurgeUnassigned());
}

TEST_F(EnumTest, EndUpdateMovesTheDefaultToItsNameOrToZero) {
    TKEnumSubType e("Default");
    e.AddStrings({"a", "b", "c"});
    e.SetDefaultName("c");
    EXPECT_EQ(e.DefaultIndex, 2);
    EXPECT_EQ(e.DefaultText, "c");
    e.DeleteName("a");
    EXPECT_EQ(e.DefaultIndex, 1);
    e.DeleteName("c");
    EXPECT_EQ(e.DefaultIndex, 0);
    EXPECT_EQ(e.DefaultName, "c");
    // With unpAdd a default name that is no entry is added.
    e.SetDefaultName("z");
    EXPECT_EQ(Names(e), (std::vector<std::string>{"b", "z"}));
    EXPECT_EQ(e.DefaultIndex, 1);
    EXPECT_EQ(e.GetDescription(), "Default Default z");
}

TEST_F(EnumTest, NumberedAndTypeEntries) {
    TKEnumSubType e("Numbered");
    e.AddNumbered("LPT", 1, 3, ":");
    EXPECT_EQ(Names(e), (std::vector<std::string>{"LPT1:", "LPT2:", "LPT3:"}));
    std::unique_ptr<TKEnumSubType> align(TKEnumSubType::CreateFromTypeInfo<TKVerticalAlign>("VAlign", 2));
    EXPECT_EQ(Names(*align), (std::vector<std::string>{"Top", "Center", "Bottom"}));
    EXPECT_EQ(align->DefaultName, "Bottom");
    EXPECT_EQ(align->LockLevel, 2);
    EXPECT_EQ(AllEnums()->FindEnum("valign"), align.get());
    AllEnums()->UnregisterEnum(align.get());
}

TEST_F(EnumTest, MappingFromAnotherEnumerationGoesByNameAndObject) {
    int x = 0, y = 0;
    TKEnumSubType old("Old");
    old.AddName("a", &x);
    old.AddName("b", &y);
    old.AddName("c", nullptr);
    TKEnumSubType e("New");
    e.AddName("b", &y);
    e.AddName("c", &x);
    e.UnknownNamePolicy = unpInvalid;
    struct Case {
        std::int32_t Old;
        std::int32_t New;
        bool Changed;
    } cases[] = {
        {0, -1, true},  // the name is gone
        {1, 0, false},  // only moved
        {2, 1, true},   // the entry holds another object now
        {3, 0, true},   // outside the source: IndexForInvalid
        {-1, 0, true},
    };
    for (const Case& c : cases) {
        bool changed = false;
        EXPECT_EQ(e.MapIndexFrom(&old, c.Old, changed), c.New) << c.Old;
        EXPECT_EQ(changed, c.Changed) << c.Old;
    }
}

TEST_F(EnumTest, DeletingByIndexSurvivesThePurgeOfEntriesWithoutObject) {
    int a = 0, b = 0;
    TKEnumSubType e("Purging");
    e.AddName("a", &a);
    e.AddName("gone", nullptr);
    e.AddName("b", &b);
    e.PurgeNilEntries = 1;
    e.DeleteEntry(2);  // "b": the purge of "gone" moves it to 1 first
    EXPECT_EQ(Names(e), (std::vector<std::string>{"a"}));
}

// A long list finds its names through a map, which follows every change:
// appends, deletes, renames, purges and a change of case rule.
TEST_F(EnumTest, ALongListFindsItsNamesAcrossEveryChange) {
    std::vector<int> objects(40);
    TKEnumSubType e("Long");
    for (int i = 0; i < 40; ++i) e.AddName("name" + std::to_string(i), &objects[static_cast<std::size_t>(i)]);
    EXPECT_EQ(e.IndexOf("name0"), 0);
    EXPECT_EQ(e.IndexOf("NAME39"), 39);
    EXPECT_EQ(e.IndexOf("name40"), -1);
    e.DeleteEntry(5);
    EXPECT_EQ(e.IndexOf("name5"), -1);
    EXPECT_EQ(e.IndexOf("name6"), 5);
    std::string name = "renamed";
    EXPECT_EQ(e.RenameObject(&objects[0], name), 38);
    EXPECT_EQ(e.IndexOf("name0"), -1);
    EXPECT_EQ(e.IndexOf("Renamed"), 38);
    EXPECT_EQ(e.IndexOf("name1"), 0);
    e.AddName("gone", nullptr);
    EXPECT_EQ(e.IndexOf("gone"), 39);
    EXPECT_TRUE(e.PurgeUnassigned());
    EXPECT_EQ(e.IndexOf("gone"), -1);
    EXPECT_EQ(e.IndexOf("renamed"), 38);
    e.Entries.SetCaseSensitive(true);
    EXPECT_EQ(e.IndexOf("RENAMED"), -1);
    EXPECT_EQ(e.IndexOf("renamed"), 38);
}

TEST_F(EnumTest, RenamingMovesTheObjectToTheEnd) {
    int a = 0, b = 0;
    TKEnumSubType e("Rename");
    e.AddName("a", &a);
    e.AddName("b", &b);
    std::string name = "A2";
    EXPECT_EQ(e.RenameObject(&a, name), 1);
    EXPECT_EQ(Names(e), (std::vector<std::string>{"b", "A2"}));
    name = "A2";
    EXPECT_EQ(e.RenameObject(&a, name), 1);  // the same name: warning, nothing changes
    EXPECT_TRUE(Logged(cmlWarning, "enum Rename: couldn't rename object ? -> A2."));
    name = "B";  // exists: the duplicates policy makes it unique
    EXPECT_EQ(e.RenameObject(&a, name), 1);
    EXPECT_EQ(name, "B#2");
    int other = 0;
    name = "z";
    EXPECT_EQ(e.RenameObject(&other, name), -1);
    EXPECT_EQ(Names(e), (std::vector<std::string>{"b", "B#2"}));
}

TEST_F(EnumTest, AllEnumsRegistersByNameAndRefusesASecondOfTheSameName) {
    TKEnumTypeList* all = AllEnums();
    EXPECT_EQ(all->FindEnum("All Enums"), all);
    EXPECT_EQ(all->FindEnum("empty"), GEmptyEnum);
    EXPECT_EQ(GEmptyEnum->Count(), 0);

    TKEnumSubType first("Colors"), second("colors");
    all->RegisterEnum(&first, false);
    all->RegisterEnum(&second, true);  // refused, but locked all the same
    EXPECT_EQ(all->FindEnum("COLORS"), &first);
    EXPECT_EQ(second.LockLevel, 2);
    const std::int32_t count = all->Count();

    // A failed lookup leaves an entry without object behind until the next change.
    EXPECT_EQ(all->FindEnum("Nothing"), nullptr);
    EXPECT_EQ(all->Count(), count + 1);
    all->UnregisterEnum(&first);
    EXPECT_FALSE(all->Contains("Nothing"));
    EXPECT_EQ(all->Count(), count - 1);

    all->RegisterEnum(&second, false);
    std::string name = "Paints";
    all->RenameEnum(&second, name);
    EXPECT_EQ(second.Name, "Paints");
    EXPECT_EQ(all->FindEnum("paints"), &second);
    all->UnregisterEnum(&second);
}

TEST_F(EnumTest, PredefinedEnumerations) {
    InitSystemEnums();
    struct Case {
        TKEnumSubType* Enum;
        std::string Name;
        std::vector<std::string> Entries;
        std::int32_t DefaultIndex;
        std::string DefaultName;
    } cases[] = {
        {GEnumBoolean, "Boolean", {"False", "True"}, 0, "(nil)"},
        {GEnumTrueBoolean, "TrueBoolean", {"False", "True"}, 1, "True"},
        {GEnumHorizontalAlign, "HorizontalAlign", {"Left", "Center", "Right"}, 1, "Center"},
        {GEnumVerticalAlign, "VerticalAlign", {"Top", "Center", "Bottom"}, 1, "Center"},
        {GEnumDepthAlign, "DepthAlign", {"Front", "Center", "Back"}, 1, "Center"},
        {GEnumHemisphere, "Hemisphere", {"Forward", "Rear", "Upper", "Lower", "Left", "Right"}, 0, "Forward"},
        {GEnumCharEncoding, "CharEncoding", {"ANSI", "UTF8"}, 0, "ANSI"},
        {GEnumLptPorts, "LptPorts", {"LPT1", "LPT2"}, 0, "LPT1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.Enum->Name, c.Name);
        EXPECT_EQ(Names(*c.Enum), c.Entries) << c.Name;
        EXPECT_EQ(c.Enum->DefaultIndex, c.DefaultIndex) << c.Name;
        EXPECT_EQ(c.Enum->DefaultName, c.DefaultName) << c.Name;
        EXPECT_EQ(c.Enum->LockLevel, 2) << c.Name;
        EXPECT_EQ(c.Enum->UnknownNamePolicy, unpDefault) << c.Name;
        EXPECT_EQ(AllEnums()->FindEnum(c.Name), c.Enum);
    }
    ASSERT_EQ(GEnumComPorts->Count(), 32);
    EXPECT_EQ(GEnumComPorts->Entries.Get(0), "COM1");
    EXPECT_EQ(GEnumComPorts->Entries.Get(31), "COM32");
    EXPECT_EQ(GEnumBoolean->GetDescription(), "Boolean Default (nil)");
}

// The installed fonts come from a test configuration that names one folder
// (the DejaVu fonts every test machine has), so the list is exact.
TEST_F(EnumTest, SystemFontsHoldTheInstalledFamiliesSortedThenTheDefault) {
    ::setenv("FONTCONFIG_FILE", ZARN_TEST_DATA "/fonts.conf", 1);
    const std::vector<std::string> families = {
        "DejaVu Math TeX Gyre", "DejaVu Sans",  "DejaVu Sans Condensed",  "DejaVu Sans Light",
        "DejaVu Sans Mono",     "DejaVu Serif", "DejaVu Serif Condensed",
    };
    TKStringList list;
    list.Add("stale");
    GetSystemFontNames(&list);
    EXPECT_EQ(list.Strings(), families);
    EXPECT_TRUE(list.GetSorted());

    InitSystemEnums();
    std::vector<std::string> expected = families;
    expected.push_back("Arial");  // not installed: appended as the default
    EXPECT_EQ(Names(*GEnumSystemFonts), expected);
    EXPECT_EQ(GEnumSystemFonts->DefaultIndex, 7);
    EXPECT_EQ(GEnumSystemFonts->DefaultText, "Arial");
    // A font a patch names that this machine lacks keeps its name (it read
    // as the default, and a save wrote "Arial" for it); an installed one is
    // found whatever its case.
    for (const std::string name : {"Comic Sans MS", "", "A|B \"C\" & <D>"}) {
        const std::int32_t index = GEnumSystemFonts->IndexOfName(name);
        EXPECT_EQ(GEnumSystemFonts->GetEntryName(index), name);
        EXPECT_EQ(GEnumSystemFonts->IndexOfName(name), index) << "added twice: " << name;
    }
    EXPECT_EQ(GEnumSystemFonts->IndexOfName("dejavu sans"), 1);

    try {
        GetSystemFontNames(nullptr);
        ADD_FAILURE() << "no assertion";
    } catch (const EKAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "unassigned string list given");
    }
}

TEST_F(EnumTest, CreationCountOnlyGrows) {
    const std::int32_t before = TKEnumSubType::EnumCreationCount;
    { TKEnumSubType e("Counted"); }
    TKEnumTypeList list("List");
    EXPECT_EQ(TKEnumSubType::EnumCreationCount, before + 2);
}

}  // namespace
}  // namespace zarn::test
