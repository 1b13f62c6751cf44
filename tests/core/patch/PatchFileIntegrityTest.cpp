// What a patch file holds survives opening, running and saving: names outside
// ASCII, files of names that differ only in case, write-protected and
// hard-linked files, deep chains of subpatches, links an instance refuses.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "../../support/TestChildren.h"
#include "../PatchFixture.h"
#include "core/patch/EditOperation.h"
#include "utils/AnsiText.h"
#include "utils/Paths.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

class PatchFiles : public PatchTest {
protected:
    // Saves every class with a file into Folder under its own file name, as
    // patch-run --save-to does.
    void SaveAllInto(const std::string& Folder) {
        fs::create_directories(FileSystemPath(Folder));
        for (std::int32_t i = 0; i < GPatchFactory->PatchClassCount(); ++i) {
            TKPatchClass* patchClass = GPatchFactory->GetPatchClass(i);
            if (patchClass == GPatchFactory->SuperRootClass || !IsPatchFilePath(patchClass->FileName))
                continue;
            patchClass->CurrentPatchAction();
            EXPECT_TRUE(
                patchClass->Document->SaveToFile(Folder + "/" + ExtractFileName(patchClass->FileName)))
                << patchClass->FileName;
        }
    }
    // The bytes of the file whose name on disk is Utf8Name in the test's folder.
    std::string DiskFile(const std::string& Utf8Name) const {
        return LoadFileToString(Utf8ToAnsi(AnsiToUtf8(FFolder) + "/" + Utf8Name));
    }
    bool OnDisk(const std::string& Utf8Name) const {
        std::error_code error;
        return fs::is_regular_file(AnsiToUtf8(FFolder) + "/" + Utf8Name, error);
    }
};

// Before, names were handed to the file system in Windows-1252: the subpatch
// "Größe sub.znp" opened empty without a word, was saved under a name that was
// no UTF-8, and "日本.znp" came back as "??.znp".
TEST_F(PatchFiles, NamesOutsideTheCodePageOpenRunAndSaveUnderTheirOwnNames) {
    const std::string sizeUtf8 =
        "Gr\xC3\xB6\xC3\x9F"
        "e sub.znp";
    const std::string japanUtf8 = "\xE6\x97\xA5\xE6\x9C\xAC.znp";
    WritePatch(Utf8ToAnsi(sizeUtf8), "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>");
    ASSERT_TRUE(OnDisk(sizeUtf8));
    const std::string main =
        WritePatch("main.znp", "<NODE id=\"0\" nodename=\"" + sizeUtf8 + "\"/><NODE id=\"1\" nodename=\"" +
                                   japanUtf8 + "\"/>");

    TKPatch* root = OpenRoot(main);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->ChildCount(), 2);
    TKPatchClass* subClass =
        GPatchFactory->FindPatchClass(PathOf("Gr\xF6\xDF"
                                             "e sub.znp"));
    ASSERT_NE(subClass, nullptr);
    TKPatch* sub = subClass->GetInstance(0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->GetParentPatch(0), root);
    ASSERT_EQ(sub->ChildCount(), 1) << "the subpatch's content is found";
    EXPECT_NE(dynamic_cast<TKPTCounterNode*>(sub->GetChild(0)), nullptr);
    Frame();

    SaveAllInto(PathOf("out"));
    const std::string saved = DiskFile("out/main.znp");
    EXPECT_NE(saved.find("nodename=\"" + sizeUtf8 + "\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("nodename=\"" + japanUtf8 + "\""), std::string::npos) << saved;
    ASSERT_TRUE(OnDisk("out/" + sizeUtf8));
    EXPECT_NE(DiskFile("out/" + sizeUtf8).find("Counter (PatchTest)"), std::string::npos);
    EXPECT_TRUE(OnDisk("out/" + japanUtf8));
}

// Before, the second file opened as another instance of the first.
TEST_F(PatchFiles, AnExactNameWinsOverANameThatDiffersInCase) {
    const std::string upper = WritePatch("A.znp", "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>");
    const std::string lower = WritePatch("a.znp", "<NODE id=\"0\" nodename=\"AddOne (PatchTest)\"/>");
    ASSERT_NE(OpenFileInRootPatch(upper), nullptr);
    auto* second = dynamic_cast<TKPatch*>(OpenFileInRootPatch(lower));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->PatchClass->FileName, lower);
    EXPECT_NE(GPatchFactory->FindPatchClass(upper), GPatchFactory->FindPatchClass(lower));
    ASSERT_EQ(second->ChildCount(), 1);
    EXPECT_NE(dynamic_cast<TKPTAddOneNode*>(second->GetChild(0)), nullptr);
}

// Patches written where case does not count still find their subpatches.
TEST_F(PatchFiles, ANameInAnotherCaseFindsTheOnlyFileOfThatName) {
    WritePatch("Lib/Sub.znp", "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>");
    const std::string main = WritePatch("main.znp", "<NODE id=\"0\" nodename=\"lib\\SUB.znp\"/>");
    TKPatch* root = OpenRoot(main);
    ASSERT_NE(root, nullptr);
    auto* sub = ChildOf<TKPatch>(root);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->PatchClass->FileName, PathOf("Lib/Sub.znp"));
    EXPECT_EQ(sub->ChildCount(), 1);
    EXPECT_EQ(GPatchFactory->FindPatchClass(PathOf("LIB/sub.ZNP")), sub->PatchClass);
}

class SavingFiles : public PatchFiles {
protected:
    void SetUp() override {
        PatchFiles::SetUp();
        File = WritePatch("kept.znp", "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>");
        Root = OpenRoot(File);
        ASSERT_NE(Root, nullptr);
        Class = Root->PatchClass;
        Before = LoadFileToString(File);
        // An edit, so that the saved text differs.
        TKPatchAction* action = Root->NewPatchAction();
        action->AddNode()->SetNodeName("AddOne (PatchTest)");
        Perform(action);
        ASSERT_TRUE(Class->IsModified());
    }
    static mode_t Mode(const std::string& Name) {
        struct stat st {};
        EXPECT_EQ(::stat(Name.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    std::string File, Before;
    TKPatch* Root = nullptr;
    TKPatchClass* Class = nullptr;
};

// Before, the save renamed a new file over the protected one: it needs only
// the folder's permission.
TEST_F(SavingFiles, AWriteProtectedFileIsRefusedAndThePatchStaysModified) {
    ASSERT_EQ(::chmod(File.c_str(), 0444), 0);
    // Root may write every file: the save then runs as an ordinary user, in a
    // child process, in a folder that user may write.
    auto save = [&] {
        return !Class->Save() && Logged(cmlError, "error writing file: " + File + ": Permission denied") &&
               Class->IsModified();
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(save());
    } else {
        ASSERT_EQ(::chmod(FFolder.c_str(), 0777), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool refused = ::setgid(65534) == 0 && ::setuid(65534) == 0 && save();
            ::_exit(refused ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(LoadFileToString(File), Before);
    EXPECT_EQ(Mode(File), 0444u);
    EXPECT_FALSE(fs::exists(PathOf("kept~.xml")));
}

TEST_F(SavingFiles, TheNewFileKeepsTheOldOnesPermissions) {
    ASSERT_EQ(::chmod(File.c_str(), 0640), 0);
    ASSERT_TRUE(Class->Save());
    EXPECT_EQ(Mode(File), 0640u);
    EXPECT_NE(LoadFileToString(File), Before);
    EXPECT_EQ(LoadFileToString(PathOf("kept~.xml")), Before);
}

// Before, the rename gave the name a new file and left the other links with
// the old text.
TEST_F(SavingFiles, AHardLinkedFileIsWrittenInPlaceAfterItsBackup) {
    const std::string other = PathOf("elsewhere.znp");
    ASSERT_EQ(::link(File.c_str(), other.c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(File.c_str(), &before), 0);
    ASSERT_TRUE(Class->Save());
    const std::string saved = LoadFileToString(File);
    EXPECT_NE(saved, Before);
    EXPECT_NE(saved.find("AddOne (PatchTest)"), std::string::npos);
    EXPECT_EQ(LoadFileToString(other), saved);
    struct stat after {};
    ASSERT_EQ(::stat(File.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(LoadFileToString(PathOf("kept~.xml")), Before);
    EXPECT_FALSE(Class->IsModified());
}

// Runs Body in a child process whose Mount is a tmpfs of Bytes (its own mount
// namespace), and answers its exit status; 77 when no tmpfs can be mounted.
int OnASmallDisk(const std::string& Mount, const char* Bytes, const std::function<int()>& Body) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!BindChildToTest(parent)) ::_exit(127);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("zarn-test", Mount.c_str(), "tmpfs", 0, (std::string("size=") + Bytes).c_str()) != 0)
            ::_exit(77);
        ::_exit(Body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes all but Room bytes of the free space of the file system of Folder.
bool LeaveFree(const std::string& Folder, std::uint64_t Room) {
    struct statvfs disk {};
    if (::statvfs(Folder.c_str(), &disk) != 0) return false;
    const std::uint64_t free = std::uint64_t(disk.f_bavail) * disk.f_frsize;
    if (free <= Room) return true;
    const int fd = ::open((Folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool filled = fd >= 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(free - Room)) == 0;
    if (fd >= 0) ::close(fd);
    return filled;
}

// A patch file with a second name (a hard link) saved with a larger text on
// a disk with less and less room. Before, such a file was written in place:
// its backup was deleted and copied anew even where the copy found no room,
// and then the file was cut to nothing and written, so a full disk left both
// names and the backup holding the first part of a text (the old patch
// whole nowhere). Now the new text is whole beside the file before anything
// of the old is touched, the room for it is made sure of in the file, and
// the backup is whole or as it was: at every level of room the names hold
// the old text or the new one whole, and the backup is the old backup or
// the old file.
TEST_F(SavingFiles, AFailedSaveLeavesEveryNameOfTheFileAndItsBackupAsTheyWere) {
    for (int i = 0; i < 300; ++i) {
        TKPatchAction* action = Root->NewPatchAction();
        action->AddNode()->SetNodeName("AddOne (PatchTest)");
        Perform(action);
    }
    const std::string mount = PathOf("disk");
    fs::create_directories(mount);
    const std::string file = mount + "/a.znp", other = mount + "/keep.znp", backup = mount + "/a~.xml";
    const std::string oldBackup = "the backup of an earlier save\n";
    const std::uint64_t page = 4096, newSize = 40 * page;  // the new text has about 35 pages
    struct Case {
        std::uint64_t Room;  // left free after the old file, its second name and its backup
        bool Saves;          // whether the save has room at all; otherwise either is fine
    };
    const Case cases[] = {{0, false},          {4 * page, false},   {newSize, false},
                          {newSize + 4 * page, false}, {2 * newSize, false}, {3 * newSize, true},
                          {64 * page * 4, true}};
    bool mounted = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Room);
        const int status = OnASmallDisk(mount, "1m", [&] {
            std::ofstream(file, std::ios::binary) << Before;
            std::ofstream(backup, std::ios::binary) << oldBackup;
            if (::link(file.c_str(), other.c_str()) != 0 || !LeaveFree(mount, c.Room)) return 10;
            const bool saved = Class->Document->SaveToFile(file);
            const std::string now = LoadFileToString(file);
            if (LoadFileToString(other) != now) return 1;  // the names went apart
            struct stat info {};
            if (::stat(file.c_str(), &info) != 0 || info.st_nlink != 2) return 2;
            for (const auto& e : fs::directory_iterator(mount))
                if (e.path().filename().string().rfind(".~", 0) == 0) return 3;  // a temporary file stayed
            if (saved) {
                if (now.size() > newSize || now.find("AddOne (PatchTest)") == std::string::npos) return 4;
                const std::string kept = LoadFileToString(backup);
                if (kept != Before && kept != oldBackup) return 5;
                return 0;
            }
            if (now != Before) return 6;                                   // the old text is gone
            if (LoadFileToString(backup) != oldBackup) return 7;           // the backup changed
            if (Class->Document->SaveFailure() != "No space left on device") return 8;
            return c.Saves ? 9 : 0;
        });
        if (status == 77) {
            mounted = false;
            break;
        }
        EXPECT_EQ(status, 0) << "1: the names differ, 2: a name was lost, 3: a temporary file stayed, 4: the "
                                "saved text is not the new one, 5: the backup is neither, 6: the file was "
                                "torn, 7: the backup was touched, 8: the reason, 9: not saved with room";
    }
    if (!mounted) GTEST_SKIP() << "no privilege to mount a tmpfs in a mount namespace";
}

// Before, a chain of a few thousand files overflowed the stack, and each
// level walked all of its ancestors.
TEST_F(PatchFiles, NestingDeeperThanTheLimitIsRefusedWithAWarningNamingTheFile) {
    const int levels = KMaxPatchDepth + 3;
    for (int i = 0; i < levels; ++i)
        WritePatch("s" + std::to_string(i) + ".znp",
                   "<NODE id=\"0\" nodename=\"s" + std::to_string(i + 1) + ".znp\"/>");
    WritePatch("s" + std::to_string(levels) + ".znp", "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>");
    TKPatch* patch = OpenRoot(PathOf("s0.znp"));
    ASSERT_NE(patch, nullptr);
    int depth = 0;
    while (auto* child = ChildOf<TKPatch>(patch)) {
        patch = child;
        ++depth;
    }
    EXPECT_EQ(depth, KMaxPatchDepth);
    EXPECT_EQ(patch->Depth, KMaxPatchDepth);
    EXPECT_EQ(patch->ChildCount(), 0);
    const std::string refused = "s" + std::to_string(KMaxPatchDepth + 1) + ".znp";
    bool warned = false;
    for (const auto& [severity, text] : FLog->Entries)
        if (severity == cmlWarning && text.find(refused) != std::string::npos &&
            text.find("nested deeper than") != std::string::npos)
            warned = true;
    EXPECT_TRUE(warned);
    // The deepest patch still names the file it could not open.
    EXPECT_NE(patch->PatchClass->Document->GetPatchAction()->FindNode(0), nullptr);
    Frame();
}

// Before, links the instance refused while the file opened stayed in the
// description, were saved and counted by later link checks.
TEST_F(PatchFiles, LinksTheInstanceRefusesLeaveTheDescription) {
    const std::string file = WritePatch(
        "refused.znp",
        "<NODE id=\"0\" nodename=\"AddOne (PatchTest)\"/><NODE id=\"1\" nodename=\"AddOne (PatchTest)\"/>"
        "<NODE id=\"2\" nodename=\"Missing (Nowhere)\"/>"
        "<LINK srcnodeid=\"0\" srcpinname=\"Output\" dstnodeid=\"1\" dstpinname=\"Input\"/>"
        "<LINK srcnodeid=\"1\" srcpinname=\"Output\" dstnodeid=\"0\" dstpinname=\"Input\"/>"
        "<LINK srcnodeid=\"0\" srcpinname=\"Nope\" dstnodeid=\"1\" dstpinname=\"Input\"/>"
        "<LINK srcnodeid=\"2\" srcpinname=\"Output\" dstnodeid=\"1\" dstpinname=\"Input\"/>");
    TKPatch* root = OpenRoot(file);
    ASSERT_NE(root, nullptr);
    TKPatchAction* description = root->PatchClass->Document->GetPatchAction();
    std::int32_t links = 0;
    for (std::int32_t i = 0; i < description->ChildCount(); ++i)
        if (dynamic_cast<TKLinkAction*>(description->GetChild(i))) ++links;
    // The circle's second link and the missing pin's go; the link of a node
    // whose class is missing here stays with that node, so saving keeps both.
    EXPECT_EQ(links, 2);
    auto* a = dynamic_cast<TKPTAddOneNode*>(root->GetChild(0));
    auto* b = dynamic_cast<TKPTAddOneNode*>(root->GetChild(1));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Input->GetLinkCount() + b->Input->GetLinkCount(), 1);
    ASSERT_TRUE(root->PatchClass->Save());
    const std::string saved = LoadFileToString(file);
    EXPECT_EQ(saved.find("Nope"), std::string::npos);
    EXPECT_NE(saved.find("Missing (Nowhere)"), std::string::npos);
}

// A pin of 16,777,216 slices that repeat two values is saved as those values
// and its count. Before, every slice's text was made and written: a file of
// 67 MB, more than a patch file may have, which the program then refused to
// open.
TEST_F(PatchFiles, ManySlicesRepeatingAFewValuesSaveAsThoseValues) {
    const std::string file =
        WritePatch("many.znp",
                   "<NODE id=\"0\" nodename=\"AddOne (PatchTest)\">"
                   "<PIN pinname=\"Input\" slicecount=\"16777216\" values=\"0.5,1.5\"/></NODE>");
    TKPatch* root = OpenRoot(file);
    ASSERT_NE(root, nullptr);
    auto* node = dynamic_cast<TKPTAddOneNode*>(root->GetChild(0));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->Input->GetSliceCount(), 16777216);
    root->PatchClass->CurrentPatchAction();
    ASSERT_TRUE(root->PatchClass->Save());
    const std::string saved = LoadFileToString(file);
    EXPECT_LT(saved.size(), 4096u);
    EXPECT_NE(saved.find("<PIN pinname=\"Input\" slicecount=\"16777216\" values=\"0.5,1.5\"/>"),
              std::string::npos)
        << saved;
}

}  // namespace
}  // namespace zarn::test
