// Patch documents: the file text, backups, loading and version checks, the history.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../../support/ThreadAllocations.h"
#include "../LogCapture.h"
#include "core/runtime/Clock.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchUIService.h"
#include "utils/FileUtils.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

const std::string KGolden = std::string(ZARN_TEST_DATA) + "/golden.znp";

std::string ReadAll(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& Path, const std::string& Text) {
    std::ofstream out(Path, std::ios::binary);
    out << Text;
}

class TempFolder {
public:
    TempFolder() {
        static int counter = 0;
        Path = fs::temp_directory_path() /
               ("zarn-patchdoc-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(Path);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::permissions(Path, fs::perms::owner_all, ec);
        fs::remove_all(Path, ec);
    }
    std::string File(const std::string& Name) const { return (Path / Name).string(); }
    fs::path Path;
};

// Loads a file into a new document's description the way opening a patch does
// (the loaded action merged while GPatchLoading is set).
void LoadInto(TKPatchDocument& Doc, const std::string& FileName) {
    bool modified = false;
    TKPatchAction* action = Doc.LoadFromFile(FileName, modified);
    EXPECT_FALSE(modified);
    GPatchLoading = 1;
    Doc.Merge(action);
    GPatchLoading = 0;
    delete action;
}

TEST(PatchDocumentFile, GoldenFileSavesBackByteForByteAndKeepsTheBackup) {
    TempFolder dir;
    TKPatchDocument doc;
    LoadInto(doc, KGolden);
    const std::string golden = ReadAll(KGolden);

    // What the file means, in memory (Windows-1252 text, resolved escapes).
    TKNodeAction* box = doc.GetPatchAction()->FindNode(0);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->FindPin("Input String")->Values,
              (std::vector<std::string>{"first line\r\nsecond\tline", "say \"a|b\" & <c>"}));
    EXPECT_EQ(box->FindPin("Description")->Values, (std::vector<std::string>{"Gr\xF6\xDF"
                                                                             "e \x80"}));
    EXPECT_EQ(box->GetComponentMode(), cmInABox);
    EXPECT_EQ(doc.GetPatchAction()->GetNodeName(), "C:\\patches\\golden.znp");

    const std::string file = dir.File("out.znp");
    const std::string backup = dir.File("out~.xml");
    doc.Modified = 1;
    ASSERT_TRUE(doc.SaveToFile(file));
    EXPECT_EQ(doc.Modified, 0);
    EXPECT_EQ(ReadAll(file), golden);
    EXPECT_FALSE(fs::exists(backup)) << "a new file has no backup";

    // The second save turns the first file into the backup, replacing an older one.
    WriteAll(backup, "an older backup");
    doc.GetPatchAction()->FindNode(1)->SetDebug(true);
    ASSERT_TRUE(doc.SaveToFile(file));
    EXPECT_EQ(ReadAll(backup), golden);
    const std::string second = ReadAll(file);
    EXPECT_NE(second, golden);
    EXPECT_NE(second.find("<NODE id=\"1\" nodename=\"Add (Value)\" debug=\"1\">"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 2)
        << "no temporary file is left behind";
}

TEST(PatchDocumentFile, SavedFilesCarryNoTransientAttributesNorHistory) {
    TempFolder dir;
    TKPatchDocument doc;
    TKPatchAction* edit = doc.NewPatchAction();
    edit->SetNodeName("x.znp");
    edit->SetSaveMe();
    TKNodeAction* n = edit->AddNode(0);
    n->SetCreateMe();
    n->SetNodeName("Add (Value)");
    TKPinAction* pin = n->AddPin("Input 1");
    pin->SetSliceCount(1);
    pin->Values = {"4"};
    pin->SetValuesLost();
    edit->AddNode(5)->SetDeleteMeDontAsk();
    doc.Merge(edit);
    doc.AddToHistory(edit, true);
    ASSERT_TRUE(doc.SaveToFile(dir.File("x.znp")));
    const std::string text = ReadAll(dir.File("x.znp"));
    for (const char* word : {"createme", "deleteme", "saveme", "time", "valueslost", "HISTORY", "ROOT"})
        EXPECT_EQ(text.find(word), std::string::npos) << word;
    EXPECT_EQ(text.find("\"Input 1\" slicecount"), std::string::npos)
        << "a PIN without values loses its slice count at export";
    EXPECT_EQ(text.substr(text.size() - 13), "\r\n   </PATCH>") << "no final line break";
    EXPECT_NE(
        text.find("   <PATCH nodename=\"x.znp\">\r\n      <NODE id=\"0\" nodename=\"Add (Value)\">\r\n"),
        std::string::npos);
}

TEST(PatchDocumentFile, SaveToStringNamesTheLocalDTD) {
    TKPatchDocument doc;
    doc.GetPatchAction()->SetNodeName("s");
    const std::string text = doc.SaveToString();
    EXPECT_EQ(text, "<!DOCTYPE PATCH  SYSTEM \"" + GetPatchFileIds().LocalVersionDTD +
                        "\" >\r\n   <PATCH nodename=\"s\"/>");
}

TEST(PatchDocumentFile, RootWithPatchLoadsLikePatch) {
    TKPatchDocument doc;
    const std::string patch = "<PATCH nodename=\"n\"><NODE id=\"3\" nodename=\"A\"/></PATCH>";
    TKPatchAction* direct = doc.LoadFromString(patch);
    TKPatchAction* wrapped = doc.LoadFromString("<ROOT><HISTORY/>" + patch + "</ROOT>");
    ASSERT_NE(wrapped->FindNode(3), nullptr);
    EXPECT_EQ(wrapped->FindNode(3)->GetNodeName(), "A");
    EXPECT_EQ(wrapped->GetNodeName(), direct->GetNodeName());
    delete direct;
    delete wrapped;
}

TEST(PatchDocumentFile, LoadErrors) {
    TempFolder dir;
    TKLogCapture log;
    TKPatchDocument doc;
    bool modified = false;

    WriteAll(dir.File("other.znp"), "<OTHER/>");
    try {
        doc.LoadFromFile(dir.File("other.znp"), modified);
        FAIL() << "no error";
    } catch (const EKActionError_NoPatch& e) {
        EXPECT_EQ(std::string(e.what()), "can't read patch:" + dir.File("other.znp") + ".");
    }
    EXPECT_THROW(doc.LoadFromString("<ROOT><HISTORY/></ROOT>"), EKActionError_NoPatch);

    WriteAll(dir.File("broken.znp"), "<PATCH><NODE></PATCH>");
    EXPECT_THROW(doc.LoadFromFile(dir.File("broken.znp"), modified), EKXmlError);
    EXPECT_TRUE(log.HasPrefix(cmlError, "xml parse error")) << "parser errors go through DomError";

    EXPECT_THROW(doc.LoadFromFile(dir.File("missing.znp"), modified), EKFileError);
    EXPECT_EQ(doc.GetDomDocument()->OrphanCount(), 0u) << "nothing of a failed load stays behind";
}

// A patch file that says it holds nothing but reads on without end (a link to
// /proc/self/pagemap) was read to 256 MB, the most any whole-file read takes,
// before it was refused, and then to the 64 MB a patch file may hold: a
// subpatch of that name handed to the running program held its frame for
// 1.5 s. A file of the kernel's that tells no size is no patch file: it is
// refused unread, with the reason; any other file whose size reads 0 is read
// to 16 MB at most.
TEST(PatchDocumentFile, AFileOfTheKernelsThatTellsNoSizeIsRefusedUnread) {
    TempFolder dir;
    const std::string file = dir.File("endless.znp");
    ASSERT_EQ(::symlink("/proc/self/pagemap", file.c_str()), 0);
    TKPatchDocument doc;
    bool modified = false;
    test::TKThreadAllocations count;
    std::string error;
    try {
        doc.LoadFromFile(file, modified);
    } catch (const EKFileError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Cannot open file \"" + file +
                         "\". It is a file of the kernel's that tells no size, not a patch file.");
    if (test::TKThreadAllocations::Available()) EXPECT_LT(count.Largest(), std::size_t{1} << 20);
    EXPECT_THROW(LoadFileToString(file), EKFileTooLarge) << "a whole-file read stops at 16 MB";
    if (test::TKThreadAllocations::Available()) EXPECT_LT(count.Largest(), KMaxWholeFileBytes / 4);
}

// ---------------------------------------------------------------------------
// Versions and the converter

struct FakeConverter : IKPatchConverter {
    static inline int Created = 0, Checks = 0, Conversions = 0;
    static inline bool Needs = true;
    static inline std::string LastSystemId;
    static std::unique_ptr<IKPatchConverter> Create() {
        ++Created;
        return std::make_unique<FakeConverter>();
    }
    bool NeedsConversion(TKPatchAction*, const std::string& SystemId, const std::string&) override {
        ++Checks;
        LastSystemId = SystemId;
        return Needs;
    }
    bool Convert(TKPatchAction* Action, const std::string&, bool CheckOnly, const std::string&) override {
        EXPECT_FALSE(CheckOnly);
        ++Conversions;
        Action->SetNodeName("converted");
        return true;
    }
    static void Reset(bool NeedsConversion) {
        Created = Checks = Conversions = 0;
        Needs = NeedsConversion;
    }
};

class PatchDocumentVersions : public ::testing::Test {
protected:
    void SetUp() override { SetPatchConverterFactory(&FakeConverter::Create); }
    void TearDown() override {
        SetPatchConverterFactory(nullptr);
        SetPatchUIService(nullptr);
    }
    TKPatchAction* Load(const std::string& Text, bool& Modified) {
        const std::string file = Dir.File("v.znp");
        WriteAll(file, Text);
        Modified = false;
        return Doc.LoadFromFile(file, Modified);
    }
    TempFolder Dir;
    TKPatchDocument Doc;
};

TEST_F(PatchDocumentVersions, OwnVersionNeverTouchesTheConverter) {
    FakeConverter::Reset(true);
    bool modified = true;
    delete Load("<!DOCTYPE PATCH  SYSTEM \"" + GetPatchFileIds().VersionDTD + "\" >\r\n   <PATCH/>",
                modified);
    EXPECT_FALSE(modified);
    EXPECT_EQ(FakeConverter::Created, 0);
}

TEST_F(PatchDocumentVersions, OtherVersionIsCheckedAndConverted) {
    const std::string other =
        "<!DOCTYPE PATCH  SYSTEM \"http://lab.zarn.example.net/versions/zarn33beta7.dtd\" >"
        "<PATCH nodename=\"old\"/>";
    FakeConverter::Reset(false);
    bool modified = true;
    TKPatchAction* a = Load(other, modified);
    EXPECT_FALSE(modified);
    EXPECT_EQ(FakeConverter::Checks, 1);
    EXPECT_EQ(FakeConverter::LastSystemId, "http://lab.zarn.example.net/versions/zarn33beta7.dtd");
    EXPECT_EQ(a->GetNodeName(), "old");
    delete a;

    FakeConverter::Reset(true);
    TKScriptedPatchUIService ui;
    SetPatchUIService(&ui);
    a = Load(other, modified);
    EXPECT_TRUE(modified);
    EXPECT_EQ(FakeConverter::Conversions, 1);
    EXPECT_EQ(a->GetNodeName(), "converted");
    EXPECT_TRUE(ui.Questions.empty()) << "the converter asks its own questions";
    delete a;
}

TEST_F(PatchDocumentVersions, FileWithoutVersionAsksFirst) {
    TKScriptedPatchUIService ui;
    SetPatchUIService(&ui);
    for (bool answer : {false, true}) {
        FakeConverter::Reset(true);
        ui.Answers = {answer};
        ui.Questions.clear();
        bool modified = false;
        TKPatchAction* a = Load("<PATCH nodename=\"old\"/>", modified);
        EXPECT_EQ(FakeConverter::LastSystemId, GetPatchFileIds().NoVersionDTD);
        ASSERT_EQ(ui.Questions.size(), 1u);
        EXPECT_EQ(ui.Questions[0].Caption, "no version info. convert?");
        EXPECT_EQ(ui.Questions[0].Text,
                  "the patch " + Dir.File("v.znp") +
                      " doesn't have a version info included. maybe it was saved with an old "
                      "version of zarn (before zarn33beta5).\r\ndo you want to perform all "
                      "conversion steps?");
        EXPECT_EQ(modified, answer);
        EXPECT_EQ(FakeConverter::Conversions, answer ? 1 : 0);
        delete a;
    }
}

TEST_F(PatchDocumentVersions, WithoutRulesNoFileNeedsConversion) {
    SetPatchConverterFactory(nullptr);
    bool modified = true;
    delete Load("<PATCH/>", modified);
    EXPECT_FALSE(modified);
}

// ---------------------------------------------------------------------------
// History

class PatchDocumentHistory : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyGClock();
        CreateGClock(&Counter);
    }
    void TearDown() override { DestroyGClock(); }
    TKSteppedCounter Counter;
};

TEST_F(PatchDocumentHistory, RecordingAfterUndoDropsTheUndoneSteps) {
    TKPatchDocument doc;
    // The loading entry, then three steps.
    for (int i = 0; i < 4; ++i) {
        TKPatchAction* step = doc.NewPatchAction();
        step->AddNode(i);
        doc.AddToHistory(step, true);
        EXPECT_NE(step, nullptr);
        Counter.Advance(0.5);
    }
    EXPECT_EQ(doc.GetHistoryEntry(3)->GetTime(), 1.5);
    doc.StepBack();
    doc.StepBack();
    EXPECT_EQ(doc.GetHistoryPosition(), 2);
    EXPECT_EQ(doc.GetRedoAction(), doc.GetHistoryEntry(2));

    TKPatchAction* fresh = doc.NewPatchAction();
    doc.AddToHistory(fresh, true);
    EXPECT_EQ(doc.GetHistoryPosition(), 3);
    EXPECT_EQ(doc.HistoryCount(), 3);
    EXPECT_EQ(doc.GetHistoryEntry(2), fresh);
    EXPECT_EQ(doc.GetRedoAction(), nullptr);
    doc.StepForward();
    EXPECT_EQ(doc.GetHistoryPosition(), 3);
    for (int i = 0; i < 5; ++i) doc.StepBack();
    EXPECT_EQ(doc.GetHistoryPosition(), 1) << "the first entry is never undone";

    TKPatchAction* dropped = doc.NewPatchAction();
    doc.AddToHistory(dropped, false);
    EXPECT_EQ(dropped, nullptr);
    EXPECT_EQ(doc.HistoryCount(), 3);
}

TEST_F(PatchDocumentHistory, FirstEntryIsNeverUndone) {
    TKPatchDocument doc;
    EXPECT_EQ(doc.GetUndoAction(), nullptr);
    TKPatchAction* load = doc.LoadFromString("<PATCH nodename=\"p\"/>");
    doc.AddToHistory(load, true);
    EXPECT_EQ(doc.GetUndoAction(), nullptr);
    TKPatchAction* edit = doc.NewPatchAction();
    Counter.Advance(2);
    doc.AddToHistory(edit, true);
    TKPatchAction* reverse = doc.GetUndoAction();
    ASSERT_NE(reverse, nullptr);
    EXPECT_EQ(reverse->GetTime(), 2);
    EXPECT_EQ(reverse->ParentNode(), nullptr);
    delete reverse;
}

TEST(PatchDocumentDescription, ReplacePatchActionFreesTheOldDescription) {
    TKPatchDocument doc;
    TKPatchAction* clip = doc.NewPatchAction();
    clip->AddNode(1);
    doc.ReplacePatchAction(clip);
    EXPECT_EQ(doc.GetPatchAction(), clip);
    EXPECT_EQ(clip->ParentNode(), doc.GetDomDocument()->DocumentElement());
    EXPECT_EQ(doc.GetDomDocument()->OrphanCount(), 0u);
}

// ---------------------------------------------------------------------------
// Failed saves (a save that failed used to count as saved, so closing
// discarded the edits)

TEST(PatchDocumentSave, FolderThatCannotBeWrittenKeepsTheOldFile) {
    TempFolder dir;
    const std::string file = dir.File("keep.znp");
    WriteAll(file, "old text");
    fs::permissions(dir.Path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EXIT(
        {
            // Root may write anywhere: the save runs as an ordinary user.
            if (::geteuid() == 0 &&
                (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
                ::_exit(3);
            TKLogCapture log;
            TKPatchDocument doc;
            doc.Modified = 1;
            const bool saved = doc.SaveToFile(file);
            const bool logged = log.HasPrefix(cmlError, "error writing file: " + file + ": ");
            ::_exit(!saved && logged && doc.Modified == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadAll(file), "old text");
    EXPECT_FALSE(fs::exists(dir.File("keep~.xml")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 1);
}

// A pin's many slices that repeat a few values are saved as those values with
// the count, which loads the same slices. Before, 16,777,216 slices of one
// enumeration were written one by one: 184 MB, which the program then refused
// to open as more than a patch file may have.
TEST(PatchDocumentSave, RepeatingSlicesAreSavedAsTheirValuesWithTheCount) {
    struct Case {
        const char* Name;
        std::vector<std::string> Period;
        std::int32_t Count;
        std::string Written;
    };
    const std::vector<Case> cases = {
        {"one value", {"OnShape_UV"}, 4096, "OnShape_UV"},
        {"three values", {"1", "2", "3"}, 3000, "1,2,3"},
        {"a period that does not divide the count", {"a", "b"}, 2049, "a,b"},
        {"texts with commas keep their quotes", {"x,y", "z"}, 4000, "|x,y|,z"},
        {"no repetition is written whole", {}, 2000, ""},
        {"a small spread is written as it is", {"7"}, 4, "7,7,7,7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> values;
        for (std::int32_t i = 0; i < c.Count; ++i)
            values.push_back(c.Period.empty() ? std::to_string(i)
                                              : c.Period[static_cast<std::size_t>(i) % c.Period.size()]);
        TempFolder dir;
        TKPatchDocument doc;
        TKPatchAction* edit = doc.NewPatchAction();
        edit->SetNodeName("x.znp");
        TKNodeAction* n = edit->AddNode(0);
        n->SetCreateMe();
        n->SetNodeName("Add (Value)");
        TKPinAction* pin = n->AddPin("Input 1");
        pin->SetSliceCount(c.Count);
        pin->Values = values;
        GPatchLoading = 1;  // the values as a file's
        doc.Merge(edit);
        GPatchLoading = 0;
        delete edit;
        ASSERT_TRUE(doc.SaveToFile(dir.File("x.znp")));
        const std::string text = ReadAll(dir.File("x.znp"));
        if (!c.Period.empty()) {
            EXPECT_NE(
                text.find("slicecount=\"" + std::to_string(c.Count) + "\" values=\"" + c.Written + "\""),
                std::string::npos)
                << text.substr(0, 400);
        }

        TKPatchDocument again;
        LoadInto(again, dir.File("x.znp"));
        const TKPinAction* loaded = again.GetPatchAction()->FindNode(0)->FindPin("Input 1");
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->GetSliceCount(), c.Count);
        ASSERT_FALSE(loaded->Values.empty());
        for (std::int32_t i = 0; i < c.Count; ++i)
            ASSERT_EQ(loaded->Values[static_cast<std::size_t>(i) % loaded->Values.size()],
                      values[static_cast<std::size_t>(i)])
                << "slice " << i;
    }
}

// A patch whose text would pass the size a patch file may have is not written:
// the program would refuse to open it. The old file stays and so does the
// patch's modified mark.
TEST(PatchDocumentSave, APatchLargerThanAPatchFileMayBeIsRefusedAndTheOldFileKept) {
    TempFolder dir;
    TKLogCapture log;
    const std::string file = dir.File("big.znp");
    WriteAll(file, "old text");
    TKPatchDocument doc;
    TKPatchAction* edit = doc.NewPatchAction();
    edit->SetNodeName("big.znp");
    TKNodeAction* n = edit->AddNode(0);
    n->SetCreateMe();
    n->SetNodeName("IOBox (String)");
    TKPinAction* pin = n->AddPin("Input String");
    pin->SetSliceCount(1);
    pin->Values = {std::string(KMaxPatchFileBytes, 'y')};
    GPatchLoading = 1;  // the values as a file's
    doc.Merge(edit);
    GPatchLoading = 0;
    delete edit;
    doc.Modified = 1;
    EXPECT_FALSE(doc.SaveToFile(file));
    EXPECT_TRUE(log.HasPrefix(cmlError, "error writing file: " + file +
                                            ": the patch has 65 MB, more than the 64 MB a "
                                            "patch file may have"));
    EXPECT_EQ(doc.Modified, 1);
    EXPECT_EQ(ReadAll(file), "old text");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 1);
}

TEST(PatchDocumentSave, SavingOntoAFolderFails) {
    TempFolder dir;
    TKLogCapture log;
    fs::create_directory(dir.Path / "sub.znp");
    TKPatchDocument doc;
    doc.Modified = 1;
    EXPECT_FALSE(doc.SaveToFile(dir.File("sub.znp")));
    EXPECT_EQ(doc.Modified, 1);
    EXPECT_TRUE(fs::is_directory(dir.Path / "sub.znp"));
    EXPECT_FALSE(fs::exists(dir.Path / "sub~.xml"));
    EXPECT_TRUE(log.HasPrefix(cmlError, "error writing file: "));
}

}  // namespace
}  // namespace zarn
