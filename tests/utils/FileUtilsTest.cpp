#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/TestChildren.h"
#include "../support/ThreadAllocations.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"
#include "utils/WritePath.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Runs Body in a child process (bound to the test) and answers its exit
// status; -1 when it did not exit.
int InChildProcess(const std::function<int()>& Body) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!test::BindChildToTest(parent)) ::_exit(127);
        ::_exit(Body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh folder per test, removed afterwards. Folder() ends with "/".
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zarn-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FRoot = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(FRoot, ec);
    }
    std::string Folder() const { return FRoot.string() + "/"; }
    std::string Make(const std::string& Relative, const std::string& Content = "x") {
        const fs::path p = FRoot / Relative;
        fs::create_directories(p.parent_path());
        SaveStringToFile(Content, p.string());
        return p.string();
    }
    void MakeFolder(const std::string& Relative) { fs::create_directories(FRoot / Relative); }

    fs::path FRoot;
};

TEST(FileMasks, Wildcards) {
    struct Case {
        const char* Name;
        const char* Mask;
        bool Match;
    };
    const Case cases[] = {
        {"a.ax", "*.ax", true},   {"A.AX", "*.ax", true},
        {"a.axe", "*.ax", false}, {"ax", "*.ax", false},
        {"abc", "a?c", true},     {"ac", "a?c", false},
        {"abc", "*", true},       {"", "*", true},
        {"noext", "*.*", true},   {"a.b", "*.*", true},
        {"x.fx", "*x*", true},    {"abcbc", "a*bc", true},
        {"abcbd", "a*bc", false}, {"readme", "README", true},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Match) << c.Name << " ~ " << c.Mask;
}

using ListFilesTest = TempFolder;

TEST_F(ListFilesTest, MasksRecursionHiddenAndFolders) {
    const std::string a = Make("b.ax");
    const std::string b = Make("A.ax");
    Make("notes.txt");
    const std::string hidden = Make(".h.ax");
    const std::string deep = Make("sub/deeper/c.ax");
    const std::string sub = Make("sub/d.AX");
    Make(".hiddensub/e.ax");
    MakeFolder("empty");

    // The folder's own matches only, sorted by name.
    EXPECT_EQ(ListFiles(Folder(), "*.ax", 0), (std::vector<std::string>{b, a}));
    // A folder without the trailing separator lists the same.
    EXPECT_EQ(ListFiles(FRoot.string(), "*.ax", 0), ListFiles(Folder(), "*.ax", 0));
    EXPECT_EQ(ListFiles(Folder(), "*.ax", lfoHidden), (std::vector<std::string>{hidden, b, a}));
    // Recursion: own matches first, then each subfolder depth first; folders
    // starting with "." are not entered.
    EXPECT_EQ(ListFiles(Folder(), "*.ax", lfoRecurse), (std::vector<std::string>{b, a, sub, deep}));
    // Folders only: names not starting with ".", with "/" appended.
    EXPECT_EQ(ListFiles(Folder(), "*", lfoFoldersOnly | lfoHidden),
              (std::vector<std::string>{Folder() + "empty/", Folder() + "sub/"}));
    EXPECT_EQ(ListFiles(Folder(), "*", lfoFoldersOnly | lfoRecurse),
              (std::vector<std::string>{Folder() + "empty/", Folder() + "sub/", Folder() + "sub/deeper/"}));
    // Stored masks may name a subfolder with "\".
    EXPECT_EQ(ListFiles(Folder(), "sub\\*.ax", 0), (std::vector<std::string>{sub}));
    EXPECT_TRUE(ListFiles(Folder() + "missing", "*", lfoRecurse).empty());

    // CollectFiles appends.
    std::vector<std::string> list{"first"};
    CollectFiles(list, Folder(), "*.txt", 0);
    EXPECT_EQ(list, (std::vector<std::string>{"first", Folder() + "notes.txt"}));
}

TEST_F(ListFilesTest, FilesAreFoundIgnoringCaseFolderByFolder) {
    const std::string file = Make("Effects/Sub/phong.fx");
    Make("Effects/Sub/PHONG.fx.bak");
    MakeFolder("Effects/Sub/Folder.fx");
    struct Row {
        std::string Asked, Found;
    };
    const Row rows[] = {
        {file, file},
        {Folder() + "effects/sub/Phong.fx", file},
        {ToStoredPath(Folder()) + "EFFECTS\\SUB\\PHONG.FX", file},
        {Folder() + "effects/./sub/../Sub/phong.fx", Folder() + "Effects/./Sub/../Sub/phong.fx"},
        {Folder() + "effects/sub/missing.fx", ""},
        {Folder() + "effects/sub/folder.fx", ""},  // a folder is no file
        {Folder() + "effects/sub/", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(FindFileIgnoringCase(row.Asked), row.Found) << row.Asked;
    // Several entries that differ only in case: counted, the first by name taken.
    Make("Effects/Sub/Phong.fx");
    int count = 0;
    EXPECT_EQ(FindEntryIgnoringCase(Folder() + "Effects/Sub/", "PHONG.FX", count), "Phong.fx");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ResolveFileCase(Folder() + "effects\\none.fx"), Folder() + "effects/none.fx");
}

TEST_F(ListFilesTest, LinksToFoldersAreNotFollowed) {
    const std::string a = Make("sub/a.ax");
    fs::create_directory_symlink(FRoot, FRoot / "sub" / "loop");
    EXPECT_EQ(ListFiles(Folder(), "*.ax", lfoRecurse), (std::vector<std::string>{a}));
}

TEST_F(ListFilesTest, SpecialFilesOnlyWhenAsked) {
    ASSERT_EQ(::mkfifo((FRoot / "pipe").c_str(), 0600), 0);
    fs::create_symlink(FRoot / "nowhere", FRoot / "dangling");
    const std::string plain = Make("plain");
    EXPECT_EQ(ListFiles(Folder(), "*", 0), (std::vector<std::string>{plain}));
    EXPECT_EQ(ListFiles(Folder(), "*", lfoSystem),
              (std::vector<std::string>{Folder() + "dangling", Folder() + "pipe", plain}));
}

// Story: the listing read folders through std::filesystem, which makes each
// entry's whole path and splits it into its parts: the allocations per entry
// grew with the depth of the folder, and a chain of folders 2,200 deep took
// 1.2 GB and seconds of a core to list in the sanitizer build (on a busy
// machine, longer than a test waits). A chain of 1,000 folders now costs the
// listing about what 1,000 folders side by side cost it (the control).
TEST_F(ListFilesTest, ADeepTreeIsListedAtTheCostOfAFlatOne) {
    if (!test::TKThreadAllocations::Available()) GTEST_SKIP() << "allocations are counted in the sanitizer build";
    constexpr int KFolders = 1000;
    // A file in every 100th folder of each tree.
    std::vector<std::string> deepFiles, flatFiles;
    int fd = ::open(FRoot.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    ::mkdirat(fd, "deep", 0755);
    std::string path = Folder() + "deep";
    int at = ::openat(fd, "deep", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    for (int level = 1; level <= KFolders && at >= 0; ++level) {
        ::mkdirat(at, "d", 0755);
        const int next = ::openat(at, "d", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        ::close(at);
        at = next;
        path += "/d";
        if (level % 100 == 0) {
            ::close(::openat(at, "f.ax", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            deepFiles.push_back(path + "/f.ax");
        }
    }
    ASSERT_GE(at, 0);
    ::close(at);
    ::close(fd);
    for (int i = 1; i <= KFolders; ++i) {
        const std::string name = "flat/" + std::to_string(10000 + i);
        MakeFolder(name);
        if (i % 100 == 0) flatFiles.push_back(Make(name + "/f.ax"));
    }
    struct {
        const char* Tree;
        const std::vector<std::string>& Files;
        std::uint64_t Bytes = 0;
    } trees[] = {{"flat", flatFiles}, {"deep", deepFiles}};
    for (auto& tree : trees) {
        std::vector<std::string> listed;
        {
            test::TKThreadAllocations listing;
            listed = ListFiles(Folder() + tree.Tree, "*.ax", lfoRecurse);
            tree.Bytes = listing.Bytes();
        }
        EXPECT_EQ(listed, tree.Files) << tree.Tree;
    }
    // Through std::filesystem the deep tree took 7 times the flat one.
    EXPECT_LT(trees[1].Bytes, 2 * trees[0].Bytes)
        << "deep " << trees[1].Bytes << " bytes, flat " << trees[0].Bytes << " bytes";
}

using DeleteInFolderTest = TempFolder;

TEST_F(DeleteInFolderTest, DeletesPlainNamesAndRefusesTheRest) {
    Make("victim.txt");
    Make("inner/keep.txt");
    const std::string outside = Make("outside.txt");
    MakeFolder("folder");

    EXPECT_TRUE(DeleteFileInFolder(Folder(), "victim.txt"));
    EXPECT_FALSE(fs::exists(FRoot / "victim.txt"));
    EXPECT_FALSE(DeleteFileInFolder(Folder(), "victim.txt"));  // gone already

    // Each of these names reaches outside the folder or is no file name at all.
    const std::string inner = Folder() + "inner";
    for (const char* name : {"", ".", "..", "../outside.txt", "..\\outside.txt", "keep.txt/../../outside.txt",
                             "/etc/passwd", "\\outside.txt", "sub/keep.txt"}) {
        EXPECT_FALSE(DeleteFileInFolder(inner, name)) << name;
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(FRoot / "inner" / "keep.txt"));
    // A folder is not a file.
    EXPECT_FALSE(DeleteFileInFolder(Folder(), "folder"));
    EXPECT_TRUE(fs::is_directory(FRoot / "folder"));
    // A link is removed itself; its target stays.
    fs::create_symlink(outside, FRoot / "inner" / "link");
    EXPECT_TRUE(DeleteFileInFolder(inner, "link"));
    EXPECT_TRUE(fs::exists(outside));
}

using WholeFileTest = TempFolder;

TEST_F(WholeFileTest, LoadSaveAppendKeepEveryByte) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    const std::string file = Folder() + "bytes.bin";
    SaveStringToFile(bytes, file);
    EXPECT_EQ(LoadFileToString(file), bytes);
    SaveStringToFile("short", file);  // truncates
    EXPECT_EQ(LoadFileToString(file), "short");
    AppendStringToFile("\r\nmore", file);
    EXPECT_EQ(LoadFileToString(file), "short\r\nmore");
    const std::string fresh = Folder() + "fresh.txt";
    AppendStringToFile("new", fresh);
    EXPECT_EQ(LoadFileToString(fresh), "new");

    EXPECT_THROW(LoadFileToString(Folder() + "missing"), EKFileError);
    EXPECT_THROW(SaveStringToFile("x", Folder() + "missing/x"), EKFileError);
    EXPECT_THROW(AppendStringToFile("x", Folder() + "missing/x"), EKFileError);
}

// The one check every reader of a named file asks, and the opens built on
// it: nothing but a regular file is taken, and nothing waits on a FIFO.
TEST_F(WholeFileTest, OnlyRegularFilesAreReadAndNothingWaitsOnAFifo) {
    const std::string plain = Make("plain.txt", "plain");
    MakeFolder("folder");
    const std::string fifo = Folder() + "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(plain, FRoot / "link");
    struct Case {
        std::string Name;
        std::string Reason;  // empty: a regular file
    };
    const Case cases[] = {
        {plain, ""},
        {Folder() + "link", ""},
        {Folder() + "folder", "It is a folder, not a regular file."},
        {fifo, "It is a FIFO, not a regular file."},
        {"/dev/null", "It is a device, not a regular file."},
        {Folder() + "missing", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string reason;
        EXPECT_EQ(IsRegularFile(c.Name, &reason), c.Reason.empty());
        EXPECT_EQ(reason, c.Reason);
        const int fd = OpenRegularFileToRead(c.Name, reason);
        EXPECT_EQ(fd >= 0, c.Reason.empty());
        EXPECT_EQ(reason, c.Reason);
        if (fd >= 0) {
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again once opened";
            ::close(fd);
            EXPECT_EQ(LoadFileToString(c.Name), "plain");
        } else {
            EXPECT_THROW(LoadFileToString(c.Name), EKFileError);
            // Appending creates a missing file; anything else that is there is refused.
            if (fs::exists(c.Name)) {
                EXPECT_THROW(AppendStringToFile("x", c.Name), EKFileError);
            }
        }
    }
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Past the limit: refused before the read, the limit told.
    try {
        LoadFileToString(plain, 4);
        ADD_FAILURE() << "five bytes read with a limit of four";
    } catch (const EKFileTooLarge& e) {
        EXPECT_EQ(e.Limit, 4u);
    }
    EXPECT_EQ(LoadFileToString(plain, 5), "plain");
}

// What the whole-file read's step hook does to the file after the first
// piece of an attempt; how many attempts it acts in.
struct TKReadChange {
    std::function<void()> Change;
    int Attempts = 0;
};
TKReadChange* GReadChange = nullptr;

// Runs the change after the first piece of the read (a file of three pieces).
class ChangedWhileReadTest : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        detail::GWholeReadStep.store([](int, std::uint64_t Offset) {
            if (GReadChange && Offset == 65536 && GReadChange->Attempts > 0) {
                --GReadChange->Attempts;
                GReadChange->Change();
            }
        });
    }
    void TearDown() override {
        detail::GWholeReadStep.store(nullptr);
        GReadChange = nullptr;
        TempFolder::TearDown();
    }
    // A file of 150,000 bytes of Letter, written in place (same inode).
    static void WriteInPlace(const std::string& File, char Letter, std::size_t Size = 150000) {
        const int fd = ::open(File.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        const std::string bytes(Size, Letter);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    static void OverwriteInPlace(const std::string& File, char Letter) {
        const int fd = ::open(File.c_str(), O_WRONLY);  // no truncation: the size stays
        ASSERT_GE(fd, 0);
        const std::string bytes(150000, Letter);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
};

// A file written over while it was read gave the old file's first piece and
// the new file's rest, as one answer. Every change is answered with the old
// file whole, the new one whole, or the refusal, never a mixture.
TEST_F(ChangedWhileReadTest, AnsweredWithOneFileOrRefused) {
    const std::string file = Make("file.bin", std::string(150000, 'a'));
    const std::string other = Make("other.bin", std::string(150000, 'z'));
    struct Case {
        const char* Name;
        std::function<void()> Change;
        int Attempts;          // in how many attempts the change comes
        std::string Expected;  // empty with Changed: refused
        bool Changed;
    };
    const Case cases[] = {
        {"overwritten in place once", [&] { OverwriteInPlace(file, 'b'); }, 1, std::string(150000, 'b'), false},
        {"rewritten shorter once", [&] { WriteInPlace(file, 'c', 1000); }, 1, std::string(1000, 'c'), false},
        {"truncated to nothing once", [&] { WriteInPlace(file, 'd', 0); }, 1, std::string(), false},
        {"grown once", [&] { WriteInPlace(file, 'e', 200000); }, 1, std::string(200000, 'e'), false},
        {"overwritten in place on every read", [&] { OverwriteInPlace(file, 'f'); }, 9, std::string(), true},
        // The descriptor keeps the file it opened: the name's new file is another.
        {"another file renamed over the name", [&] { fs::rename(other, file); }, 1, std::string(150000, 'g'),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteInPlace(file, 'g');
        SaveStringToFile(std::string(150000, 'z'), other);
        TKReadChange change{c.Change, c.Attempts};
        GReadChange = &change;
        std::string content, reason;
        const TKFileReadOutcome outcome = ReadWholeFile(file, content, reason);
        GReadChange = nullptr;
        EXPECT_EQ(change.Attempts, c.Changed ? 7 : 0);
        if (c.Changed) {
            EXPECT_EQ(outcome, TKFileReadOutcome::froChanged);
            EXPECT_EQ(reason, KFileChangedText);
            EXPECT_TRUE(content.empty());
        } else {
            EXPECT_EQ(outcome, TKFileReadOutcome::froRead) << reason;
            EXPECT_TRUE(content == c.Expected) << content.size() << " bytes, starting " << content.substr(0, 1)
                                               << ", ending " << content.substr(content.empty() ? 0 : content.size() - 1);
        }
    }
    // The thrown form says the same.
    TKReadChange always{[&] { OverwriteInPlace(file, 'h'); }, 9};
    GReadChange = &always;
    try {
        LoadFileToString(file);
        ADD_FAILURE() << "a file changing on every read was answered";
    } catch (const EKFileError& e) {
        EXPECT_NE(std::string(e.what()).find(KFileChangedText), std::string::npos) << e.what();
    }
}

// The stamp sees a rewrite in place of the same length that follows the look
// at once: within the clock tick of the file's last change its times would
// stay as they were.
TEST_F(ChangedWhileReadTest, StampSeesARewriteRightAfterIt) {
    const std::string file = Make("file.bin", std::string(4096, 'a'));
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 40; ++i) {
        OverwriteInPlace(file, static_cast<char>('a' + i % 2));
        TKFileStamp stamp, again;
        ASSERT_TRUE(StampFile(fd, stamp));
        ASSERT_TRUE(StampFile(fd, again));
        EXPECT_EQ(stamp, again);
        EXPECT_FALSE(FileChangedSince(fd, stamp));
        const int w = ::open(file.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(w, "x", 1, 7), 1);
        ::close(w);
        EXPECT_TRUE(FileChangedSince(fd, stamp)) << "attempt " << i;
    }
    ::close(fd);
    // The kernel's files without size read as before.
    std::string content, reason;
    EXPECT_EQ(ReadWholeFile("/proc/self/status", content, reason), TKFileReadOutcome::froRead) << reason;
    EXPECT_NE(content.find("Name:"), std::string::npos);
}

TEST_F(WholeFileTest, ShortcutsAreSymbolicLinks) {
    const std::string target = Make("target.txt");
    fs::create_symlink("target.txt", FRoot / "relative.lnk");
    fs::create_symlink(target, FRoot / "absolute.lnk");
    fs::create_symlink(FRoot / "nowhere", FRoot / "dangling.lnk");
    EXPECT_EQ(ResolveShortcut(Folder() + "relative.lnk"), target);
    EXPECT_EQ(ResolveShortcut(Folder() + "absolute.lnk"), target);
    EXPECT_EQ(ResolveShortcut(Folder() + "dangling.lnk"), Folder() + "dangling.lnk");
    EXPECT_EQ(ResolveShortcut(target), target);
    std::string name = Folder() + "relative.lnk";
    ResolveShortcutInPlace(name);
    EXPECT_EQ(name, target);
}

TEST_F(WholeFileTest, FileTimesInLocalDays) {
    const std::string file = Make("dated.txt");
    // 2001-02-03 04:05:06 local time.
    std::tm tm{};
    tm.tm_year = 101;
    tm.tm_mon = 1;
    tm.tm_mday = 3;
    tm.tm_hour = 4;
    tm.tm_min = 5;
    tm.tm_sec = 6;
    tm.tm_isdst = -1;
    const std::time_t when = std::mktime(&tm);
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    double created = -1, modified = -1, accessed = -1;
    ASSERT_TRUE(GetFileTimes(file, created, modified, accessed));
    const double expected = 36925 + (4 * 3600 + 5 * 60 + 6) / 86400.0;  // days since 1899-12-30
    EXPECT_NEAR(modified, expected, 1e-9);
    EXPECT_NEAR(accessed, expected, 1e-9);
    EXPECT_GT(created, 36925);

    EXPECT_FALSE(GetFileTimes(Folder() + "missing", created, modified, accessed));
    EXPECT_EQ(created, 0);
    EXPECT_EQ(modified, 0);
    EXPECT_EQ(accessed, 0);
}

TEST_F(WholeFileTest, DrivesFromTheMountTable) {
    // A sysfs class/block stand-in: sda fixed with a partition, sdb removable.
    MakeFolder("block/sda");
    Make("block/sda/removable", "0\n");
    MakeFolder("block/sda/sda1");
    Make("block/sda/sda1/partition", "1\n");
    MakeFolder("block/sdb");
    Make("block/sdb/removable", "1\n");
    const std::string sys = Folder() + "block";
    // The partition folder sits inside its disk's, as sysfs links it.
    fs::create_directory_symlink(FRoot / "block" / "sda" / "sda1", FRoot / "block" / "sda1");

    const std::string table =
        "proc /proc proc rw 0 0\n"
        "/dev/sda1 / ext4 rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/sdb /media/usb\\040stick vfat rw 0 0\n"
        "/dev/sr0 /media/cd iso9660 ro 0 0\n"
        "server:/export /mnt/nfs nfs4 rw 0 0\n";
    EXPECT_EQ(detail::FindFirstDriveOfTypeIn(DRIVE_FIXED, table, sys), "/");
    EXPECT_EQ(detail::FindFirstDriveOfTypeIn(DRIVE_REMOVABLE, table, sys), "/media/usb stick/");
    EXPECT_EQ(detail::FindFirstDriveOfTypeIn(DRIVE_CDROM, table, sys), "/media/cd/");
    EXPECT_EQ(detail::FindFirstDriveOfTypeIn(DRIVE_REMOTE, table, sys), "/mnt/nfs/");
    EXPECT_EQ(detail::FindFirstDriveOfTypeIn(DRIVE_RAMDISK, table, sys), "/run/");
    EXPECT_EQ(detail::FindFirstDriveOfTypeIn(DRIVE_UNKNOWN, table, sys), "");
    EXPECT_EQ(detail::FindFirstDriveOfTypeIn(DRIVE_NO_ROOT_DIR, table, sys), "");
}

// Waits for the copier with a generous bound; the copy itself takes microseconds.
void WaitFinished(const TKFileCopyThread& Copier) {
    for (int i = 0; i < 20000 && !Copier.Finished.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Copier.Finished.load(), 1);
}

using FileCopyThreadTest = TempFolder;

TEST_F(FileCopyThreadTest, OneSourceToTwoDestinationsEvenWhenSmall) {
    // A source under 1 KB used to be summed as 0 KB and never copied.
    const std::string source = Make("small.txt", "tiny content");
    const std::string d1 = Folder() + "d1.txt", d2 = Folder() + "d2.txt";
    TKFileCopyThread copier({source}, 4096, {d1, d2});
    WaitFinished(copier);
    EXPECT_EQ(copier.GetProgress(), 1.0);
    EXPECT_EQ(LoadFileToString(d1), "tiny content");
    EXPECT_EQ(LoadFileToString(d2), "tiny content");
    EXPECT_EQ(copier.GetResults(), (std::vector<TKFileCopyResult>{fcrCopied, fcrCopied}));
    EXPECT_EQ(copier.GetErrorCount(), 0);
}

TEST_F(FileCopyThreadTest, DestinationsCycleThroughSourcesInChunks) {
    std::string big(100000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    const std::string s1 = Make("s1.bin", big), s2 = Make("s2.bin", "second"), empty = Make("e.bin", "");
    const std::string d[4] = {Folder() + "d0", Folder() + "d1", Folder() + "d2", Folder() + "d3"};
    TKFileCopyThread copier({s1, s2, empty}, 333, {d[0], d[1], d[2], d[3]});
    WaitFinished(copier);
    EXPECT_EQ(LoadFileToString(d[0]), big);
    EXPECT_EQ(LoadFileToString(d[1]), "second");
    EXPECT_EQ(LoadFileToString(d[2]), "");
    EXPECT_EQ(LoadFileToString(d[3]), big);
    EXPECT_EQ(copier.GetErrorCount(), 0);
}

TEST_F(FileCopyThreadTest, FailuresAreReportedPerDestination) {
    const std::string good = Make("good.txt", "good");
    const std::string kept = Make("kept.txt", "do not truncate me");
    const std::string missing = Folder() + "missing.txt";
    // Destination 0 from the missing source, 1 into a missing folder, 2 from
    // the missing source onto an existing file, 3 fine.
    TKFileCopyThread copier({missing, good}, 4096,
                            {Folder() + "a.txt", Folder() + "no/such/b.txt", kept, Folder() + "c.txt"});
    WaitFinished(copier);
    EXPECT_EQ(copier.GetResults(),
              (std::vector<TKFileCopyResult>{fcrFailed, fcrFailed, fcrFailed, fcrCopied}));
    EXPECT_EQ(copier.GetErrorCount(), 3);
    EXPECT_EQ(copier.GetProgress(), 1.0);
    EXPECT_FALSE(fs::exists(Folder() + "a.txt"));
    EXPECT_EQ(LoadFileToString(Folder() + "c.txt"), "good");
    EXPECT_EQ(LoadFileToString(kept), "do not truncate me");
}

TEST_F(FileCopyThreadTest, NothingToCopyStillFinishes) {
    TKFileCopyThread noSources({}, 4096, {Folder() + "a"});
    TKFileCopyThread noDestinations({Make("s")}, 4096, {});
    WaitFinished(noSources);
    WaitFinished(noDestinations);
    EXPECT_EQ(noSources.GetErrorCount(), 1);
    EXPECT_EQ(noSources.GetResults(), (std::vector<TKFileCopyResult>{fcrPending}));
    EXPECT_EQ(noDestinations.GetErrorCount(), 0);
    EXPECT_EQ(noDestinations.GetProgress(), 1.0);
    EXPECT_FALSE(fs::exists(Folder() + "a"));
}

TEST_F(FileCopyThreadTest, DestroyingWhileCopyingStopsAndWaits) {
    const std::string source = Make("big.bin", std::string(1 << 20, 'z'));
    auto copier = std::make_unique<TKFileCopyThread>(std::vector<std::string>{source}, 1,
                                                     std::vector<std::string>{Folder() + "d"});
    copier.reset();  // must return, and leave no thread behind touching freed memory
    SUCCEED();
}

using WritePathTest = TempFolder;

// Restores the settings-file state of the write confinement after a test.
struct WritePathConfinementReset {
    ~WritePathConfinementReset() {
        SetWriteConfinement({});
        ForceWriteConfinement(false);
    }
};

// The two replacing writers, by name: each writes S as Name and says
// whether it did.
using TKReplacingWriter = std::function<bool(const std::string&, const std::string&)>;
std::vector<std::pair<const char*, TKReplacingWriter>> ReplacingWriters() {
    return {
        {"ReplaceFileWithString",
         [](const std::string& S, const std::string& Name) {
             try {
                 ReplaceFileWithString(S, Name, 0644);
                 return true;
             } catch (const EKFileError&) {
                 return false;
             }
         }},
        {"TKReplacingFile",
         [](const std::string& S, const std::string& Name) {
             TKReplacingFile file;
             return file.Open(Name) && file.Write(S.data(), S.size()) && file.Commit();
         }},
    };
}

TEST_F(WritePathTest, ConfinementKeepsWritersInsideThePatchOrOutputFolder) {
    WritePathConfinementReset reset;
    MakeFolder("patch/sub");
    MakeFolder("out");
    MakeFolder("elsewhere");
    fs::create_symlink(FRoot / "elsewhere", FRoot / "patch" / "escape");
    const std::string patch = Folder() + "patch";
    const std::string out = Folder() + "out";
    struct Case {
        std::string Path;
        bool Confined, Allowed;
    } cases[] = {
        {Folder() + "elsewhere/a.x", false, true},  // not confined: anything goes
        {patch + "/a.x", true, true},
        {patch + "/sub/new/b.png", true, true},  // folders that do not exist yet
        {patch + "/Ärger ünd.x", true, true},
        {patch + "/../elsewhere/a.x", true, false},
        {patch + "/sub/../../elsewhere/a.x", true, false},
        {patch + "/escape/a.x", true, false},  // a link that leads out
        {patch, true, false},                  // the folder itself is no file
        {patch + "2/a.x", true, false},        // a sibling sharing the name's start
        {out + "/c.avi", true, true},
        {"/etc/passwd", true, false},
        {"relative.x", true, false},
    };
    for (const Case& c : cases) {
        SetWriteConfinement({c.Confined, out});
        std::string reason;
        EXPECT_EQ(IsWritePathAllowed(c.Path, patch, &reason), c.Allowed) << c.Path;
        EXPECT_EQ(reason.empty(), c.Allowed) << c.Path;
    }
    // An unsaved patch has no folder: only the output folder is open.
    SetWriteConfinement({true, ""});
    EXPECT_FALSE(IsWritePathAllowed(patch + "/a.x", ""));
    SetWriteConfinement({true, out});
    EXPECT_TRUE(IsWritePathAllowed(out + "/a.x", ""));
    // A cluster client is confined whatever the settings say.
    SetWriteConfinement({false, ""});
    ForceWriteConfinement(true);
    EXPECT_TRUE(GetWriteConfinement().Confine);
    EXPECT_FALSE(IsWritePathAllowed(Folder() + "elsewhere/a.x", patch));
    ForceWriteConfinement(false);
    EXPECT_TRUE(IsWritePathAllowed(Folder() + "elsewhere/a.x", patch));
}

// A replacing write used to rename its new file over whatever the name
// was: a link became a regular file and its target stayed old, a FIFO was
// swapped for a file. Every replacing writer (the texture, mesh, video and
// file writers share these two) now writes the file a link leads to and
// refuses a FIFO or a folder, leaving it as it was.
TEST_F(WritePathTest, ReplacingWritesFollowLinksAndLeaveSpecialFilesAlone) {
    const std::string target = Make("target.txt", "old");
    fs::create_symlink("target.txt", FRoot / "link");
    MakeFolder("sub");
    fs::create_symlink("../link", FRoot / "sub" / "chain");
    fs::create_symlink("loop", FRoot / "loop");
    const std::string fifo = Folder() + "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    MakeFolder("folder");
    const auto writers = ReplacingWriters();
    for (const auto& [writerName, write] : writers) {
        SCOPED_TRACE(writerName);
        struct Case {
            std::string Name;
            bool Written;
        };
        const Case cases[] = {
            {Folder() + "link", true},    {Folder() + "sub/chain", true}, {fifo, false},
            {Folder() + "folder", false}, {Folder() + "loop", false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            SaveStringToFile("old", target);
            EXPECT_EQ(write("new", c.Name), c.Written);
            EXPECT_EQ(LoadFileToString(target), c.Written ? "new" : "old");
        }
        EXPECT_TRUE(fs::is_symlink(FRoot / "link"));
        EXPECT_TRUE(fs::is_symlink(FRoot / "sub" / "chain"));
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_TRUE(fs::is_directory(FRoot / "folder"));
    }
    for (const auto& e : fs::recursive_directory_iterator(FRoot))
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << "a new file left behind";
}

// A replacing write renamed its new file over the name it was given: a file
// of two names (a hard link) then held the new bytes under one name and the
// old under the other, and an effect saved under one of its names was old
// under the other. Every replacing writer now keeps the file's inode when it
// has more names: the new bytes are whole in a copy beside it first, their
// room is made sure of in the file, and only then are they copied in; on a
// full disk both names keep the old bytes whole.
TEST_F(WritePathTest, ReplacingWritesKeepEveryNameOfAFile) {
    const auto writers = ReplacingWriters();
    const std::string older(40000, 'o'), newer(60000, 'n'), shorter = "short";
    const std::string mount = Folder() + "disk";
    MakeFolder("disk");
    for (const auto& [writerName, write] : writers) {
        SCOPED_TRACE(writerName);
        // Room enough: both names hold the new bytes, longer or shorter.
        for (const std::string* text : {&newer, &shorter}) {
            const std::string a = Make("a.fx", older), b = Folder() + "b.fx";
            fs::remove(b);
            ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
            struct stat before {};
            ASSERT_EQ(::stat(a.c_str(), &before), 0);
            EXPECT_TRUE(write(*text, a));
            EXPECT_TRUE(LoadFileToString(a) == *text) << "the name written";
            EXPECT_TRUE(LoadFileToString(b) == *text) << "the other name";
            struct stat after {};
            ASSERT_EQ(::stat(a.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_nlink, 2u);
        }
        // A disk with room for the copy beside but not for the file to grow
        // (64 KB: 40 KB old, the 60 KB copy does not fit; 112 KB: the copy
        // fits, the growth does not).
        for (const char* size : {"64k", "112k"}) {
            SCOPED_TRACE(size);
            const int status = InChildProcess([&] {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("zarn-test", mount.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
                    return 77;
                const std::string a = mount + "/a.fx", b = mount + "/b.fx";
                SaveStringToFile(older, a);
                if (::link(a.c_str(), b.c_str()) != 0) return 10;
                if (write(newer, a)) return 1;  // there was no room
                if (LoadFileToString(a) != older || LoadFileToString(b) != older) return 2;
                for (const auto& e : fs::directory_iterator(mount))
                    if (e.path().filename().string().rfind(".~", 0) == 0) return 3;
                return 0;
            });
            if (status == 77) GTEST_SKIP() << "no privilege to mount a tmpfs in a mount namespace";
            EXPECT_EQ(status, 0) << "1: written without room, 2: a name lost its bytes, 3: a new file left behind";
        }
    }
}

TEST_F(WritePathTest, AStreamReplacesItsTargetOnlyWhenCommitted) {
    const std::string target = Make("video.avi", "previous");
    {
        TKReplacingFile file;
        ASSERT_TRUE(file.Open(target));
        ASSERT_TRUE(file.Write("0123456789", 10));
        ASSERT_TRUE(file.WriteAt(2, "ab", 2));  // a header patched afterwards
        EXPECT_EQ(LoadFileToString(target), "previous");
        EXPECT_TRUE(fs::exists(file.TempPath()));
        EXPECT_EQ(fs::path(file.TempPath()).parent_path(), fs::path(target).parent_path());
        ASSERT_TRUE(file.Commit());
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(LoadFileToString(target), "01ab456789");
    EXPECT_EQ(
        fs::status(target).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // Aborted or abandoned streams leave the previous file and no stray files.
    std::string temp;
    {
        TKReplacingFile file;
        ASSERT_TRUE(file.Open(target));
        file.Write("broken", 6);
        temp = file.TempPath();
        file.Abort();
        EXPECT_FALSE(fs::exists(temp));
        ASSERT_TRUE(file.Open(target));
        temp = file.TempPath();
    }
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(LoadFileToString(target), "01ab456789");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(FRoot)) ++entries;
    EXPECT_EQ(entries, 1);

    // A folder that does not exist: a reason naming the file, nothing written.
    TKReplacingFile missing;
    EXPECT_FALSE(missing.Open(Folder() + "missing/x.avi"));
    EXPECT_NE(missing.Error().find("missing/x.avi"), std::string::npos);
    EXPECT_FALSE(missing.Write("x", 1));
    EXPECT_FALSE(missing.Commit());
}

// The new file of a replacing write was named after its target with
// ".~PID-N" added: a legal name of 246 bytes or more passed the folder's
// limit of 255 and could not be written at all ("File name too long"). The
// new file has a short hidden name of its own in the same folder now, so any
// name the folder takes is written, over an old file or as a new one, and
// nothing is left behind.
TEST_F(WritePathTest, NamesUpToTheFolderLimitAreReplacedWhole) {
    const std::string source = Make("source", "new");
    using Writer = std::function<void(const std::string&)>;
    const std::pair<const char*, Writer> writers[] = {
        {"ReplaceFileWithString", [](const std::string& Name) { ReplaceFileKeepingMode("new", Name); }},
        {"TKReplacingFile",
         [](const std::string& Name) {
             TKReplacingFile file;
             if (!(file.Open(Name) && file.Write("new", 3) && file.Commit())) throw EKFileError(file.Error());
         }},
        {"CopyFileContents", [&](const std::string& Name) { CopyFileContents(source, Name); }},
    };
    for (const auto& [writerName, write] : writers) {
        for (const std::size_t length : {200u, 246u, 250u, 255u}) {
            for (const bool existing : {false, true}) {
                SCOPED_TRACE(std::string(writerName) + ", " + std::to_string(length) + " bytes" +
                             (existing ? ", over an old file" : ", a new file"));
                const std::string name = Folder() + std::string(length, 'n');
                if (existing) SaveStringToFile("old", name);
                EXPECT_NO_THROW(write(name));
                EXPECT_EQ(LoadFileToString(name), "new");
                std::vector<std::string> entries;
                for (const auto& e : fs::directory_iterator(FRoot)) entries.push_back(e.path().filename());
                EXPECT_EQ(entries.size(), 2u) << "a new file was left behind";
                fs::remove(name);
            }
        }
    }
}

// Every new file was 0644 whatever the umask, and a copy of a private file
// was readable by everybody. A new file takes 0666 less the umask now (as
// open() makes one), a replaced file keeps its bits, and a copy takes its
// source's read, write and run bits, never more than the file it replaces
// had, nor than the umask lets a new file have.
TEST_F(WritePathTest, NewFilesTakeTheUmaskAndCopiesNeverWidenTheirSource) {
    enum Kind { Write, Stream, Append, Copy };
    struct Case {
        const char* What;
        Kind How;
        mode_t Umask;
        mode_t Source;    // of the copy's source
        mode_t Existing;  // of the file there before, 0: none
        mode_t Expected;
    };
    const Case cases[] = {
        {"a new file, umask 022", Write, 022, 0, 0, 0644},
        {"a new file, umask 077", Write, 077, 0, 0, 0600},
        {"a new file, umask 002", Write, 002, 0, 0, 0664},
        {"a new stream, umask 077", Stream, 077, 0, 0, 0600},
        {"appended to a new file, umask 077", Append, 077, 0, 0, 0600},
        {"a file replaced keeps its bits", Write, 077, 0, 0644, 0644},
        {"a stream replacing a file keeps its bits", Stream, 022, 0, 0600, 0600},
        {"a copy of a private file, umask 022", Copy, 022, 0600, 0, 0600},
        {"a copy of a program, umask 077", Copy, 077, 0755, 0, 0700},
        {"a copy of a program, umask 022", Copy, 022, 0755, 0, 0755},
        {"a copy of a private file over a public one", Copy, 022, 0600, 0644, 0600},
        {"a copy of a public file over a private one", Copy, 022, 0644, 0600, 0600},
        {"a copy leaves set-user-ID out", Copy, 022, 04755, 0, 0755},
    };
    const mode_t outer = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string source = Folder() + "source", target = Folder() + "target";
        fs::remove(target);
        if (c.Existing != 0) {
            SaveStringToFile("old", target);
            ::chmod(target.c_str(), c.Existing);
        }
        SaveStringToFile("new", source);
        ::chmod(source.c_str(), c.Source != 0 ? c.Source : 0644);
        ::umask(c.Umask);
        switch (c.How) {
            case Write:
                ReplaceFileKeepingMode("new", target);
                break;
            case Stream: {
                TKReplacingFile file;
                EXPECT_TRUE(file.Open(target) && file.Write("new", 3) && file.Commit());
                break;
            }
            case Append:
                AppendStringToFile("new", target);
                break;
            case Copy:
                CopyFileContents(source, target);
                break;
        }
        ::umask(022);
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.Expected) << std::oct << (info.st_mode & 07777);
        EXPECT_EQ(LoadFileToString(target), "new");
    }
    ::umask(outer);
}

}  // namespace
}  // namespace zarn
