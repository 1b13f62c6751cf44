// The file nodes over a temporary tree: listings, reading and writing, name
// splitting, existence and times, moving and copying (in the frame and in the
// background), the write confinement, and every class through a sweep.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "../../support/Patience.h"
#include "../../support/ThreadAllocations.h"
#include "FileNodesFixture.h"
#include "core/network/NetworkSystem.h"
#include "core/pins/SliceIndex.h"
#include "nodes/files/MP3Nodes.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"
#include "utils/WritePath.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Counts the opens of one file since the last call (inotify).
class TKOpenCounter {
public:
    explicit TKOpenCounter(const std::string& File) : FWatch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (FWatch >= 0 && ::inotify_add_watch(FWatch, File.c_str(), IN_OPEN) < 0) {
            ::close(FWatch);
            FWatch = -1;
        }
    }
    ~TKOpenCounter() {
        if (FWatch >= 0) ::close(FWatch);
    }
    TKOpenCounter(const TKOpenCounter&) = delete;
    TKOpenCounter& operator=(const TKOpenCounter&) = delete;
    bool Watching() const { return FWatch >= 0; }
    int operator()() const {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(FWatch, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;
                 at += static_cast<ssize_t>(sizeof(inotify_event) +
                                            reinterpret_cast<inotify_event*>(buffer + at)->len))
                ++count;
        return count;
    }

private:
    int FWatch;
};

// ---------------------------------------------------------------------------
// Dir and SubDir

TEST_F(FileNodesTest, DirListsMatchingFilesOfEveryFolderSortedWithoutHiddenOrFolders) {
    Put("a/one.txt", "1");
    Put("a/Two.TXT", "2");
    Put("a/.hidden.txt", "h");
    Put("a/.hid/inner.txt", "i");
    Put("a/sub/three.txt", "3");
    Put("a/folder.txt/x", "a folder named like a file");
    Put("b/README", "r");
    Put("b/four.txt", "4");
    auto* dir = AddNode<TKDirectoryNode>("Dir (File)");
    const std::string a = Tree + "/a/";
    const std::string b = Tree + "/b/";
    struct Case {
        const char* Name;
        std::vector<std::string> Directory;
        std::vector<std::string> Mask;
        const char* Subdirectories;
        const char* Hidden;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {"two folders, one mask",
         {"tree/a", "tree/b"},
         {"*.txt"},
         "0",
         "0",
         {a + "one.txt", a + "Two.TXT", b + "four.txt"}},
        {"*.* matches names without a dot", {"tree/b"}, {"*.*"}, "0", "0", {b + "four.txt", b + "README"}},
        {"hidden files on request",
         {"tree/a"},
         {"*.txt"},
         "0",
         "1",
         {a + ".hidden.txt", a + "one.txt", a + "Two.TXT"}},
        {"subfolders after the folder's own files, hidden ones skipped",
         {"tree/a"},
         {"*.txt"},
         "1",
         "0",
         {a + "one.txt", a + "Two.TXT", a + "sub/three.txt"}},
        {"a stored backslash name", {"tree\\b"}, {"READ*"}, "0", "0", {b + "README"}},
        {"an empty Directory spread", {}, {"*.*"}, "0", "0", {}},
        {"a missing folder", {"tree/none"}, {"*.*"}, "0", "0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SetTexts(dir->DirectoryPin, c.Directory);
        if (c.Directory.empty()) dir->DirectoryPin->ForceSliceCount(0);
        SetTexts(dir->MaskPin, c.Mask);
        dir->SubdirectoriesPin->SetValuesText(c.Subdirectories);
        dir->HiddenPin->SetValuesText(c.Hidden);
        // Pulled in the frame of the change, as a consumer downstream would.
        EXPECT_EQ(dir->GetSliceCount(), static_cast<std::int32_t>(c.Expected.size()));
        if (!c.Expected.empty()) {
            EXPECT_THAT(Texts(dir->FilenamesPin), ElementsAreArray(c.Expected));
            std::vector<std::string> shortNames;
            for (const auto& e : c.Expected) shortNames.push_back(ExtractFileName(e));
            EXPECT_THAT(Texts(dir->ShortFilenamesPin), ElementsAreArray(shortNames));
        }
        Frame();
    }
}

TEST_F(FileNodesTest, DirKeepsItsListUntilAnInputChangesOrARescan) {
    Put("c/1.txt", "");
    auto* dir = AddNode<TKDirectoryNode>("Dir (File)");
    SetTexts(dir->DirectoryPin, {"tree/c"});
    EXPECT_EQ(Texts(dir->FilenamesPin).size(), 1u);
    Frame();
    Put("c/2.txt", "");
    EXPECT_EQ(Texts(dir->FilenamesPin).size(), 1u) << "no rescan without a reason";
    Frame();
    dir->RescanPin->SetValuesText("1");
    EXPECT_EQ(Texts(dir->FilenamesPin).size(), 2u);
}

// The names of a listing come from the file system, not from a count: a
// folder of millions of files, or thousands of slices of a large folder,
// listed them all before any output was held to the storage rule. The
// listing stops past the most names the rule allows and keeps none; the node
// logs the refusal and lists again once the names fit.
TEST_F(FileNodesTest, DirHoldsTheNamesOfItsListingToTheStorageRule) {
    for (int i = 0; i < 300; ++i) Put("big/" + std::to_string(1000 + i) + ".txt", "");
    SetStorageLimit(std::uint64_t{200} * TKFolderScan::KNameBytes);
    auto* dir = AddNode<TKDirectoryNode>("Dir (File)");
    SetTexts(dir->DirectoryPin, {"tree/big"});
    FLog->Entries.clear();
    EXPECT_EQ(dir->GetSliceCount(), 0);
    bool refused = false;
    for (const auto& [severity, text] : FLog->Entries)
        refused = refused || (severity == cmlWarning && text.find("201 slices need") != std::string::npos);
    EXPECT_TRUE(refused);
    Frame();
    SetStorageLimit(std::uint64_t{400} * TKFolderScan::KNameBytes);
    dir->RescanPin->SetValuesText("1");
    EXPECT_EQ(dir->GetSliceCount(), 300);
    SetStorageLimit(0);
}

// A folder of tens of thousands of files was listed, every name looked up
// and made, in the frame its name changed. Past a few thousand entries the
// listing runs on a media worker and comes in a later frame, its texts made
// there; the frame of the change allocates next to nothing for it.
TEST_F(FileNodesTest, DirAndSubDirListLargeFoldersBesideTheFrame) {
    if (!TKThreadAllocations::Available()) GTEST_SKIP() << "allocations are counted in the sanitizer build";
    const std::size_t count = 3 * TKFolderScan::KScanInFrameEntries;
    std::filesystem::create_directories(Tree + "/many/files");
    std::filesystem::create_directories(Tree + "/many/folders");
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = std::to_string(100000 + i);
        std::ofstream(Tree + "/many/files/" + name + ".txt").put('x');
        std::filesystem::create_directory(Tree + "/many/folders/" + name);
    }
    auto* dir = AddNode<TKDirectoryNode>("Dir (File)");
    auto* sub = AddNode<TKSubDirectoryNode>("SubDir (File)");
    const struct {
        const char* Name;
        TKNode* Node;
        TKStringPin* Directory;
        TKStringPin* Output;
        std::string First;
    } cases[] = {
        {"Dir", dir, dir->DirectoryPin, dir->FilenamesPin, Tree + "/many/files/100000.txt"},
        {"SubDir", sub, sub->DirectoryPin, sub->SubDirectoriesPin, Tree + "/many/folders/100000/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SetTexts(c.Directory, {std::string("tree/many/") + (c.Node == dir ? "files" : "folders")});
        std::uint64_t bytes = 0;
        {
            // Pulled in the frame of the change, as a consumer downstream would.
            TKThreadAllocations frame;
            Frame();
            c.Node->GetSliceCount();
            bytes = frame.Bytes();
        }
        EXPECT_LT(bytes, 256u << 10);
        for (int round = 0; round < 50 && c.Node->GetSliceCount() != static_cast<std::int32_t>(count);
             ++round) {
            ASSERT_TRUE(media::WaitForMediaWork(double(zarn::test::KTestPatience.count())));
            Frame();
        }
        const std::vector<std::string> names = Texts(c.Output);
        ASSERT_EQ(names.size(), count);
        EXPECT_EQ(names.front(), c.First);
    }
    EXPECT_EQ(Texts(dir->ShortFilenamesPin).back(), std::to_string(100000 + count - 1) + ".txt");
}

// A chain of Depth folders "d" below Folder, with a file "f.txt" in every
// Every-th of them and in the deepest, made folder by folder (the deep paths
// are too long for a call to take whole); the files' paths.
std::vector<std::string> MakeDeepChain(const std::string& Folder, int Depth, int Every) {
    std::vector<std::string> files;
    int fd = ::open(Folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    std::string path = Folder;
    for (int level = 1; level <= Depth && fd >= 0; ++level) {
        ::mkdirat(fd, "d", 0755);
        const int next = ::openat(fd, "d", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += "/d";
        if (level % Every == 0 || level == Depth) {
            ::close(::openat(fd, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            files.push_back(path + "/f.txt");
        }
    }
    ::close(fd);
    return files;
}

// Removes what MakeDeepChain made, from the deepest folder up.
void RemoveDeepChain(const std::string& Folder) {
    int fd = ::open(Folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    int depth = 0;
    for (int next; fd >= 0 && (next = ::openat(fd, "d", O_DIRECTORY | O_RDONLY | O_CLOEXEC)) >= 0; ++depth) {
        ::close(fd);
        fd = next;
    }
    for (; fd >= 0; --depth) {
        ::unlinkat(fd, "f.txt", 0);
        if (depth == 0) break;
        const int up = ::openat(fd, "..", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        ::close(fd);
        fd = up;
        ::unlinkat(fd, "d", AT_REMOVEDIR);
    }
    ::close(fd);
}

// Dir with subfolders left out, without a word, the files of folders whose
// paths pass PATH_MAX (a tree 3,000 folders deep gave 2,035 of its 3,000
// files) and of folders it could not read. Both are logged now, once for the
// listing, counted, with the reason and the first such folder.
TEST_F(FileNodesTest, DirSaysWhichFoldersItCouldNotList) {
    const std::string deep = Tree + "/deep";
    std::filesystem::create_directories(deep);
    const std::vector<std::string> files = MakeDeepChain(deep, 2200, 10);
    std::vector<std::string> listable;
    for (const std::string& file : files)
        if (file.size() - 6 + 1 < PATH_MAX) listable.push_back(file);  // the folder and its "/" can be opened
    ASSERT_LT(listable.size(), files.size());
    auto* dir = AddNode<TKDirectoryNode>("Dir (File)");
    SetTexts(dir->DirectoryPin, {"tree/deep"});
    SetTexts(dir->MaskPin, {"*.txt"});
    dir->SubdirectoriesPin->SetValuesText("1");
    for (int round = 0; round < 50 && dir->GetSliceCount() != static_cast<std::int32_t>(listable.size());
         ++round) {
        ASSERT_TRUE(media::WaitForMediaWork(double(zarn::test::KTestPatience.count())));
        Frame();
    }
    EXPECT_EQ(Texts(dir->FilenamesPin), listable);
    const std::string told =
        "Dir (File): 1 folder was left out: its path passes " + std::to_string(PATH_MAX) + " bytes";
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, told));
    for (int frame = 0; frame < 3; ++frame) Frame();
    EXPECT_EQ(std::count_if(FLog->Entries.begin(), FLog->Entries.end(),
                            [&](const auto& e) { return e.second.rfind(told, 0) == 0; }),
              1)
        << "logged once for the listing";
    RemoveDeepChain(deep);

    // Folders that cannot be read: felt by a user other than root.
    Put("mixed/open/f.txt", "1");
    Put("mixed/shut/a/f.txt", "2");
    Put("mixed/shut2/f.txt", "3");
    ::chmod((Tree + "/mixed/shut").c_str(), 0700);
    ::chmod((Tree + "/mixed/shut2").c_str(), 0700);
    ::chmod(FFolder.c_str(), 0755);
    SetTexts(dir->DirectoryPin, {"tree/mixed"});
    const int status = InChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
        if (Texts(dir->FilenamesPin) != std::vector<std::string>{Tree + "/mixed/open/f.txt"}) return 1;
        return FLog->HasPrefix(cmlWarning,
                               "Dir (File): 2 folders could not be read: Permission denied (the first: \"" +
                                   Tree + "/mixed/shut")
                   ? 0
                   : 2;
    });
    EXPECT_EQ(status, 0) << "1: the listing differs, 2: not logged with the reason, 3: no other user";
}

TEST_F(FileNodesTest, SubDirListsFoldersWithTheirSeparatorButNoHiddenOnes) {
    Put("d/Beta/x", "");
    Put("d/alpha/x", "");
    Put("d/.git/x", "");
    Put("d/file.txt", "");
    auto* sub = AddNode<TKSubDirectoryNode>("SubDir (File)");
    SetTexts(sub->DirectoryPin, {"tree/d"});
    Frame();
    EXPECT_THAT(Texts(sub->SubDirectoriesPin), ElementsAre(Tree + "/d/alpha/", Tree + "/d/Beta/"));
}

// ---------------------------------------------------------------------------
// Reader and Writer

TEST_F(FileNodesTest, ReaderGivesBytesUnchangedAndEmptyForAMissingFile) {
    const std::string binary("a\0b\r\n\xff\x80", 7);
    Put("bin.dat", binary);
    auto* reader = AddNode<TKFileReaderNode>("Reader (File)");
    SetTexts(reader->FilenamePin, {"tree/bin.dat", "tree/missing.txt"});
    reader->ReadPin->SetValuesText("1,1");
    Frame();
    ASSERT_EQ(reader->ContentPin->SliceCount, 2);
    EXPECT_EQ(reader->ContentPin->GetString(0), binary);
    EXPECT_EQ(reader->ContentPin->GetString(1), "");
    EXPECT_FALSE(LoggedAny(cmlWarning));
}

// While Do Read stays on, a file is read again only when it changed: a
// file of hundreds of megabytes was read in every frame. The opens of the
// file are counted by inotify; a file written less than a second before
// it was looked at may still change within the file system's clock tick
// and is read again until it is older.
TEST_F(FileNodesTest, ReaderReadsAFileAgainOnlyWhenItChanged) {
    const std::string file = Put("big.txt", "first");
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    // The change time cannot be set: it has to age past the tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    TKOpenCounter opens(file);
    ASSERT_TRUE(opens.Watching());
    auto* reader = AddNode<TKFileReaderNode>("Reader (File)");
    SetTexts(reader->FilenamePin, {"tree/big.txt", "tree/big.txt"});
    reader->ReadPin->SetValuesText("1,0");
    Frame();
    EXPECT_EQ(reader->ContentPin->GetString(0), "first");
    EXPECT_EQ(opens(), 1);
    for (int frame = 0; frame < 5; ++frame) Frame();
    EXPECT_EQ(opens(), 0) << "an unchanged file was read again";
    EXPECT_EQ(reader->ContentPin->GetString(0), "first");

    // Another slice asks for the same file: it shares what slice 0 holds.
    reader->ReadPin->SetValuesText("1,1");
    Frame();
    EXPECT_EQ(reader->ContentPin->GetString(1), "first");
    EXPECT_TRUE(
        reader->ContentPin->GetSharedString(1).SharesBufferWith(reader->ContentPin->GetSharedString(0)));
    EXPECT_EQ(opens(), 0);

    // New content of the same length, at once: the change time moved.
    Put("big.txt", "again");
    Frame();
    EXPECT_EQ(reader->ContentPin->GetString(0), "again");
    EXPECT_EQ(reader->ContentPin->GetString(1), "again");
}

// A file of hundreds of megabytes was read, and copied into the pin, in the
// frame its name or its content changed. A file above the small size read in
// the frame is read on a media worker now, and the frame takes its content
// over without a copy; no frame allocates more than the small size, against
// a small file as the control. A read under way keeps the slice's content.
TEST_F(FileNodesTest, ReaderReadsALargeFileBesideTheFrame) {
    if (!TKThreadAllocations::Available()) GTEST_SKIP() << "allocations are counted in the sanitizer build";
    const std::size_t small = 100, large = std::size_t{24} << 20;
    Put("small.txt", std::string(small, 's'));
    Put("large.txt", std::string(large, 'l'));
    // A file written less than a second before it is read is read once more
    // when it is older (ReaderReadsAFileAgainOnlyWhenItChanged): on a busy
    // machine that second passed during the frames below, and the check that
    // an unchanged file is not read again saw the second read. The change
    // time cannot be set back: both files age past the tick first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto* reader = AddNode<TKFileReaderNode>("Reader (File)");
    SetTexts(reader->FilenamePin, {"tree/small.txt", "tree/large.txt"});
    reader->ReadPin->SetValuesText("1,1");
    std::uint64_t largest = 0;
    const auto frame = [&] {
        TKThreadAllocations count;
        Frame();
        largest = std::max(largest, count.Largest());
    };
    frame();
    EXPECT_EQ(reader->ContentPin->GetString(0), std::string(small, 's'))
        << "a small file is read in the frame";
    EXPECT_EQ(reader->ContentPin->GetString(1), "");
    for (int round = 0; round < 50 && reader->Reading(); ++round) {
        ASSERT_TRUE(media::WaitForMediaWork(double(zarn::test::KTestPatience.count())));
        frame();
    }
    EXPECT_EQ(reader->ContentPin->GetString(1).size(), large);
    EXPECT_EQ(reader->ContentPin->GetString(1).find_first_not_of('l'), std::string::npos);
    EXPECT_LE(largest, TKFileReaderNode::KReadInFrameBytes + 4096);
    // Unchanged, it is not read again.
    frame();
    EXPECT_FALSE(reader->Reading());
    EXPECT_FALSE(LoggedAny(cmlWarning));
}

// A file saved over in place while the Reader read it (the old file's first
// megabyte, the new file's rest) was shown as one file for a frame. The read
// looks at the file again after it: read anew once, or refused.
TEST_F(FileNodesTest, ReaderShowsOneFileWholeOrRefusesOneSavedOverWhileItIsRead) {
    const std::size_t size = std::size_t{3} << 20;  // three pieces of the read
    static std::function<void(int)> change;
    ::zarn::detail::GWholeReadStep.store([](int Fd, std::uint64_t Offset) {
        if (change && Offset == (std::uint64_t{1} << 20)) change(Fd);
    });
    struct Case {
        const char* Name;
        int Changes;  // reads that see the file change after their first piece
        char Shown;   // the letter shown throughout; 0: refused
    } cases[] = {{"saved over once", 1, 'b'}, {"saved over in every read", 1 << 30, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = std::string("saved-over-") + (c.Shown ? "once" : "always") + ".txt";
        const std::string path = Put(name, std::string(size, 'a'));
        struct stat file {};
        ASSERT_EQ(::stat(path.c_str(), &file), 0);
        int left = c.Changes;
        char next = 'b';
        change = [&](int Fd) {
            struct stat read {};
            if (::fstat(Fd, &read) != 0 || read.st_ino != file.st_ino || left-- <= 0) return;
            const int fd = ::open(path.c_str(), O_WRONLY);  // in place: the same file
            const std::string bytes(size, next);
            EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(size));
            ::close(fd);
            next = next == 'b' ? 'c' : 'b';
        };
        auto* reader = AddNode<TKFileReaderNode>("Reader (File)");
        SetTexts(reader->FilenamePin, {"tree/" + name});
        reader->ReadPin->SetValuesText("1");
        // Until the read is shown, or (a file that changes in every read)
        // refused; no frame shows a mixture on the way.
        int mixed = 0;
        const auto frame = [&] {
            Frame();
            const std::string& now = reader->ContentPin->GetString(0);
            if (!now.empty() && now.find_first_not_of(now[0]) != std::string::npos) ++mixed;
        };
        frame();
        for (int round = 0; round < 50 && reader->Reading() && !LoggedAny(cmlError); ++round) {
            ASSERT_TRUE(media::WaitForMediaWork(double(zarn::test::KTestPatience.count())));
            frame();
        }
        EXPECT_EQ(mixed, 0) << "frames that showed the old start and the new end";
        const std::string shown = reader->ContentPin->GetString(0);
        if (c.Shown == 0) {
            EXPECT_TRUE(shown.empty()) << shown.size() << " bytes shown of a file that changed in every read";
            EXPECT_TRUE(LoggedAny(cmlError));
        } else {
            EXPECT_EQ(shown.size(), size);
            EXPECT_EQ(shown.find_first_not_of(c.Shown), std::string::npos)
                << "a mixture: " << shown.substr(0, 1) << " then " << shown.substr(shown.size() - 1);
        }
        change = nullptr;
    }
    ::zarn::detail::GWholeReadStep.store(nullptr);
}

// Reads beside the frame held until released, one by one: counts them and
// the most that ran at once.
class TKHeldReads {
public:
    explicit TKHeldReads() {
        TKFileReaderNode::SetReadHook([this](bool Begins) { Hook(Begins); });
    }
    ~TKHeldReads() {
        ReleaseAll();
        media::WaitForMediaWork(std::chrono::duration<double>(KTestPatience).count());
        TKFileReaderNode::SetReadHook(nullptr);
    }
    // Lets the first Count reads run.
    void Release(int Count) {
        std::lock_guard lock(FLock);
        FReleased = Count;
        FChanged.notify_all();
    }
    void ReleaseAll() { Release(1 << 30); }
    // Waits until Count reads began.
    void WaitStarted(int Count) {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [&] { return FStarted >= Count; });
    }
    int Started() {
        std::lock_guard lock(FLock);
        return FStarted;
    }
    int Most() {
        std::lock_guard lock(FLock);
        return FMost;
    }

private:
    void Hook(bool Begins) {
        std::unique_lock lock(FLock);
        if (!Begins) {
            --FRunning;
            return;
        }
        const int me = ++FStarted;
        FMost = std::max(FMost, ++FRunning);
        FChanged.notify_all();
        FChanged.wait(lock, [&] { return FReleased >= me; });
    }
    std::mutex FLock;
    std::condition_variable FChanged;
    int FStarted = 0, FRunning = 0, FMost = 0, FReleased = 0;
};

void AppendTo(const std::string& File, const std::string& Text) {
    std::ofstream(File, std::ios::binary | std::ios::app) << Text;
}

// A file that kept growing was never shown: each frame found it changed and
// dropped the read in flight for a new one, which the next frame dropped in
// turn, while the dropped reads went on filling memory. A read in flight now
// ends and shows what the file held when it was opened, the next read starts
// only then, and no two reads of the file ever run at once.
TEST_F(FileNodesTest, ReaderShowsAFileThatKeepsGrowingOneReadBehind) {
    const std::string file = Put("grow.log", std::string(TKFileReaderNode::KReadInFrameBytes + 1000, 'a'));
    auto* reader = AddNode<TKFileReaderNode>("Reader (File)");
    SetTexts(reader->FilenamePin, {"tree/grow.log"});
    reader->ReadPin->SetValuesText("1");
    TKHeldReads held;
    Frame();
    held.WaitStarted(1);
    std::size_t shown = 0;
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        // The file grows in every frame while the read runs.
        for (int frame = 0; frame < 3; ++frame) {
            AppendTo(file, "line " + std::to_string(round) + "." + std::to_string(frame) + "\n");
            Frame();
        }
        held.Release(round);
        ASSERT_TRUE(media::WaitForMediaWork(std::chrono::duration<double>(KTestPatience).count()))
            << "another read of the file was started meanwhile";
        AppendTo(file, "after " + std::to_string(round) + "\n");
        Frame();
        // What the read found shows: more than before, as the file was.
        const std::string content = reader->ContentPin->GetString(0);
        EXPECT_GT(content.size(), shown);
        EXPECT_EQ(Read(file).compare(0, content.size(), content), 0);
        shown = content.size();
        // The file changed meanwhile: the next read began.
        held.WaitStarted(round + 1);
        EXPECT_EQ(held.Started(), round + 1);
    }
    EXPECT_EQ(held.Most(), 1);
    EXPECT_FALSE(LoggedAny(cmlWarning));
}

// One sparse file under twelve names was read twelve times, and held twelve
// times, beyond any storage rule. The names of one file (its device and
// inode) share one read and one content now, counted once; twelve different
// files are held to the storage rule together, before each is read, and
// those that do not fit are refused with a warning and show nothing.
TEST_F(FileNodesTest, ReaderHoldsOneFileOnceUnderManyNamesAndFilesToTheStorageRule) {
    const std::size_t size = std::size_t{3} << 20;
    const auto sparse = [&](const std::string& Name) {
        const std::string path = Put(Name, "");
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
        return path;
    };
    sparse("sparse.bin");
    std::filesystem::create_directories(Tree + "/x");
    std::filesystem::create_symlink("sparse.bin", Tree + "/link.bin");
    ASSERT_EQ(::link((Tree + "/sparse.bin").c_str(), (Tree + "/hard.bin").c_str()), 0);
    const std::vector<std::string> names = {
        "tree/sparse.bin",     "tree/./sparse.bin",    "tree/x/../sparse.bin",    Tree + "/sparse.bin",
        Tree + "//sparse.bin", Tree + "/./sparse.bin", Tree + "/x/../sparse.bin", "tree/link.bin",
        Tree + "/link.bin",    "tree/hard.bin",        Tree + "/hard.bin",        "tree/x/../link.bin"};
    // Room for the file twice (the slices' output and the read), not twelve times.
    SetStorageLimit(2 * size + (std::size_t{1} << 20));
    auto* reader = AddNode<TKFileReaderNode>("Reader (File)");
    SetTexts(reader->FilenamePin, names);
    reader->ReadPin->SetValuesText("1");
    {
        TKHeldReads held;
        Frame();
        held.ReleaseAll();
        ASSERT_TRUE(media::WaitForMediaWork(std::chrono::duration<double>(KTestPatience).count()));
        EXPECT_EQ(held.Started(), 1) << "the file was read more than once";
        Frame();
    }
    ASSERT_EQ(reader->ContentPin->SliceCount, 12);
    EXPECT_EQ(reader->ContentPin->GetString(0), std::string(size, '\0'));
    for (std::int32_t i = 1; i < 12; ++i)
        EXPECT_TRUE(
            reader->ContentPin->GetSharedString(i).SharesBufferWith(reader->ContentPin->GetSharedString(0)))
            << names[static_cast<std::size_t>(i)];
    EXPECT_FALSE(LoggedAny(cmlWarning));

    // Twelve files of that size: two fit the limit, the rest are refused.
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) files.push_back(sparse("s" + std::to_string(i) + ".bin"));
    SetTexts(reader->FilenamePin, files);
    for (int round = 0; round < 6; ++round) {
        Frame();
        ASSERT_TRUE(media::WaitForMediaWork(std::chrono::duration<double>(KTestPatience).count()));
    }
    Frame();
    std::int32_t read = 0;
    for (std::int32_t i = 0; i < 12; ++i) read += reader->ContentPin->GetString(i).size() == size ? 1 : 0;
    EXPECT_GE(read, 1);
    EXPECT_LE(read, 2);
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "Reader (File): \"" + files.back() + "\" is not read"));
    SetStorageLimit(0);
}

TEST_F(FileNodesTest, WriterAppendsWithoutALineBreakAndOtherwiseReplaces) {
    const std::string file = Put("w.txt", "old text that is longer");
    ::chmod(file.c_str(), 0640);
    auto* writer = AddNode<TKFileWriterNode>("Writer (File)");
    SetTexts(writer->FilenamePin, {"tree/w.txt"});
    SetTexts(writer->ContentPin, {"new"});
    writer->WritePin->SetValuesText("1");
    Frame();
    EXPECT_EQ(Read(file), "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";

    writer->AppendPin->SetValuesText("1");
    SetTexts(writer->ContentPin, {"er\r\nline"});
    Frame();
    EXPECT_EQ(Read(file), "newer\r\nline");
    writer->WritePin->SetValuesText("0");
    Frame();
    EXPECT_EQ(Read(file), "newer\r\nline") << "nothing without the bang";
    for (const auto& e : std::filesystem::directory_iterator(Tree))
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << "no temporary file left";
}

// A write that could not finish used to leave the file truncated: the new
// text goes to a file beside it first, so a folder that refuses new files
// leaves the old file whole and the failure is logged.
TEST_F(FileNodesTest, WriterInAReadOnlyFolderLogsAndKeepsTheOldFile) {
    const std::string file = Put("ro/keep.txt", "precious");
    auto* writer = AddNode<TKFileWriterNode>("Writer (File)");
    SetTexts(writer->FilenamePin, {"tree/ro/keep.txt"});
    SetTexts(writer->ContentPin, {"lost?"});
    writer->WritePin->SetValuesText("1");
    ::chmod((Tree + "/ro").c_str(), 0555);
    ::chmod(FFolder.c_str(), 0755);
    const int status = InChild([&] {
        // Root writes anywhere: the child becomes nobody to feel the folder's mode.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
        Frame();
        if (!LoggedAny(cmlWarning)) return 1;
        return Read(file) == "precious" ? 0 : 2;
    });
    ::chmod((Tree + "/ro").c_str(), 0755);
    EXPECT_EQ(status, 0) << "1: nothing logged, 2: the old file changed";
    EXPECT_EQ(Read(file), "precious");
}

// Writer without Append used to swap a link for a regular file and leave
// the link's target as it was. It writes through the link now, replacing or
// appending, and the link stays a link.
TEST_F(FileNodesTest, WriterWritesThroughALinkAndKeepsIt) {
    struct Case {
        const char* Name;
        bool Append;
        std::string Link;  // below the tree
        std::string LinkTarget;
        std::string Expected;  // the target's text after the write
    };
    const Case cases[] = {
        {"replacing through a link", false, "link.txt", "target.txt", "new"},
        {"appending through a link", true, "link.txt", "target.txt", "oldnew"},
        {"through a relative link in a subfolder", false, "sub/rel.txt", "../target.txt", "new"},
        {"through a chain of links", false, "chain.txt", "link.txt", "new"},
        {"through a dangling link", false, "dangling.txt", "made.txt", "new"},
    };
    std::filesystem::create_directories(Tree + "/sub");
    std::filesystem::create_symlink("target.txt", Tree + "/link.txt");
    std::filesystem::create_symlink("../target.txt", Tree + "/sub/rel.txt");
    std::filesystem::create_symlink("link.txt", Tree + "/chain.txt");
    std::filesystem::create_symlink("made.txt", Tree + "/dangling.txt");
    auto* writer = AddNode<TKFileWriterNode>("Writer (File)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string target = std::filesystem::path(Tree + "/" + c.Link).parent_path() / c.LinkTarget;
        std::error_code ec;
        std::filesystem::remove(Tree + "/made.txt", ec);
        Put("target.txt", "old");
        ::chmod((Tree + "/target.txt").c_str(), 0640);
        SetTexts(writer->FilenamePin, {"tree/" + c.Link});
        SetTexts(writer->ContentPin, {"new"});
        writer->AppendPin->SetValuesText(c.Append ? "1" : "0");
        writer->WritePin->SetValuesText("1");
        Frame();
        writer->WritePin->SetValuesText("0");
        Frame();
        EXPECT_FALSE(LoggedAny(cmlWarning));
        EXPECT_TRUE(std::filesystem::is_symlink(Tree + "/" + c.Link)) << "the link was replaced";
        EXPECT_EQ(Read(Tree + "/" + c.Link), c.Expected);
        EXPECT_EQ(Read(target), c.Expected);
    }
    struct stat st {};
    ASSERT_EQ(::stat((Tree + "/target.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the target keeps its permissions";
}

// A FIFO named by a patch held the frame for ever: ModificationDate opened
// it to read its times, Writer appended to it, Copier copied from or to it;
// Copier (Async) held its thread, so deleting the node hung in the join; and
// Writer without Append swapped it for a regular file. Nothing waits now:
// the times are read, everything else is refused with a log line naming the
// node, and the FIFO stays a FIFO. The same holds for a device: a copy of
// /dev/zero never ended and filled the disk.
TEST_F(FileNodesTest, NoFileNodeWaitsOnAFifoOrADeviceNorReplacesIt) {
    const std::string fifo = Tree + "/fifo";
    struct Case {
        const char* Name;
        const char* Node;
        std::vector<std::pair<const char*, std::string>> Pins;
        bool Refused;
        std::string NotMade;  // a file that must not appear
    };
    const Case cases[] = {
        {"the times of a FIFO", "ModificationDate (File)", {{"Filename", "tree/fifo"}}, false, ""},
        {"reading a FIFO", "Reader (File)", {{"Filename", "tree/fifo"}, {"Do Read", "1"}}, true, ""},
        {"appending to a FIFO",
         "Writer (File)",
         {{"Filename", "tree/fifo"}, {"Content", "x"}, {"Append", "1"}, {"doWrite", "1"}},
         true,
         ""},
        {"replacing a FIFO",
         "Writer (File)",
         {{"Filename", "tree/fifo"}, {"Content", "x"}, {"Append", "0"}, {"doWrite", "1"}},
         true,
         ""},
        {"copying from a FIFO",
         "Copier (File)",
         {{"FromFilename", "tree/fifo"}, {"ToFilename", "tree/copy"}, {"doCopy", "1"}},
         true,
         Tree + "/copy"},
        {"copying to a FIFO",
         "Copier (File)",
         {{"FromFilename", "tree/plain"}, {"ToFilename", "tree/fifo"}, {"doCopy", "1"}},
         true,
         ""},
        {"copying from /dev/zero",
         "Copier (File)",
         {{"FromFilename", "/dev/zero"}, {"ToFilename", "tree/zero"}, {"doCopy", "1"}},
         true,
         Tree + "/zero"},
        {"copying from a FIFO on the copy thread",
         "Copier (File Async)",
         {{"FromFilename", "tree/fifo"}, {"ToFilename", "tree/copy"}, {"doCopy", "1"}},
         false,
         Tree + "/copy"},
        {"copying from /dev/zero on the copy thread",
         "Copier (File Async)",
         {{"FromFilename", "/dev/zero"}, {"ToFilename", "tree/zero"}, {"doCopy", "1"}},
         false,
         Tree + "/zero"},
    };
    Put("plain", "plain");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::error_code ec;
        std::filesystem::remove(fifo, ec);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int status = InChild([&] {
            // Old code waited for ever, or copied /dev/zero without end: the
            // watchdog and the size limit turn that into a failure.
            ::alarm(60);
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{1 << 20, 1 << 20};
            ::setrlimit(RLIMIT_FSIZE, &size);
            FLog->Entries.clear();
            auto* node = AddNode<TKNode>(c.Node);
            for (const auto& [pin, text] : c.Pins) node->GetPinByName(pin)->SetValuesText(text);
            Frame();
            for (std::int32_t i = 0; i < node->Outputs.Count(); ++i) node->Outputs.Get(i)->Update(true);
            if (auto* copier = dynamic_cast<TKThreadedFileCopyNode*>(node)) {
                if (!copier->Thread) return 5;
                while (!copier->Thread->Finished.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (copier->Thread->GetErrorCount() != 1) return 6;
            }
            if (LoggedAny(cmlError) != c.Refused) return 1;
            struct stat st {};
            if (::lstat(fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return 2;
            if (!c.NotMade.empty() && std::filesystem::exists(c.NotMade)) return 3;
            if (Read(Tree + "/plain") != "plain") return 4;
            return 0;
        });
        EXPECT_EQ(status, 0)
            << "-1: blocked or killed, 1: refusal not as expected, 2: the FIFO was replaced, "
               "3: a file was made, 4: the source changed, 5/6: the copy thread";
    }
}

// Whole-file reads and copies used to take whatever size a file claimed: a
// sparse 4 GB file passed 2 GB of memory in seconds. They stop at a limit
// and say so, naming the node, the pin and the limit.
TEST_F(FileNodesTest, ReadsAndCopiesStopAtTheirLimits) {
    const auto sparse = [&](const std::string& Relative, std::uint64_t Size) {
        const std::string path = Put(Relative, "");
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(Size)), 0);
    };
    sparse("big.txt", KMaxWholeFileBytes + 1);
    sparse("big.m3u", KMaxWholeFileBytes + 1);
    Put("small.m3u", "song.mp3\n");
    struct Case {
        const char* Name;
        const char* Node;
        std::vector<std::pair<const char*, std::string>> Pins;
        std::string Logged;
    };
    const Case cases[] = {
        {"Reader",
         "Reader (File)",
         {{"Filename", "tree/big.txt"}, {"Do Read", "1"}},
         "Reader (File): \"" + Tree + "/big.txt\" (pin \"Filename\") holds more than 256 MB"},
        {"M3UParser",
         "M3UParser (File)",
         {{"Filename", "tree/big.m3u,tree/small.m3u"}, {"doRead", "1"}},
         "M3UParser (File): \"" + Tree + "/big.m3u\" (pin \"Filename\") holds more than 256 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FLog->Entries.clear();
        auto* node = AddNode<TKNode>(c.Node);
        for (const auto& [pin, text] : c.Pins) node->GetPinByName(pin)->SetValuesText(text);
        Frame();
        TKPin* out = node->Outputs.Get(0);
        out->Update(true);
        if (auto* parser = dynamic_cast<TKM3UParserNode*>(node))  // reads beside the frame
            for (int round = 0; round < 5 && parser->Reading(); ++round) {
                ASSERT_TRUE(media::WaitForMediaWork(double(zarn::test::KTestPatience.count())));
                Frame();
            }
        EXPECT_TRUE(FLog->HasPrefix(cmlError, c.Logged)) << c.Logged;
        if (auto* reader = dynamic_cast<TKFileReaderNode*>(node)) {
            EXPECT_EQ(reader->ContentPin->GetString(0), "");
        }
        if (auto* parser = dynamic_cast<TKM3UParserNode*>(node)) {
            EXPECT_THAT(Texts(parser->MP3FilePin), ElementsAre(Tree + "/song.mp3"))
                << "the other playlist is read";
        }
    }

    // A copy larger than the limit is refused before anything is written.
    sparse("huge.bin", KMaxCopyBytes + 1);
    const int status = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &size);
        FLog->Entries.clear();
        auto* copier = AddNode<TKFileCopyNode>("Copier (File)");
        SetTexts(copier->FromPin, {"tree/huge.bin"});
        SetTexts(copier->ToPin, {"tree/huge-copy.bin"});
        copier->CopyPin->SetValuesText("1");
        Frame();
        if (!LoggedAny(cmlError)) return 1;
        return std::filesystem::exists(Tree + "/huge-copy.bin") ? 2 : 0;
    });
    EXPECT_EQ(status, 0) << "1: nothing logged, 2: a copy was begun";
}

// With [Writers] Confine on, the file nodes used to check a flag only tests
// set, and a patch wrote through absolute names, ".." and a linked folder.
// Every node that writes, copies or moves now asks the one write-path check.
TEST_F(FileNodesTest, ConfinementHoldsEveryWritingNodeInsideThePatchFolder) {
    const std::string outside = FFolder + "-outside";
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(outside);
    std::filesystem::create_symlink(outside, PathOf("link-out"));
    // A link at the written name itself, to a file not there yet.
    std::filesystem::create_symlink(outside + "/dangling.txt", PathOf("to-outside.txt"));
    SetWriteConfinement({true, ""});
    const std::string dotdot = "../" + ExtractFileName(outside) + "/dotdot.txt";
    struct Target {
        std::string Name;     // as typed into the node
        std::string Written;  // where the file would appear
        bool Allowed;
    };
    const Target targets[] = {
        {outside + "/abs.txt", outside + "/abs.txt", false},
        {dotdot, outside + "/dotdot.txt", false},
        {"link-out/vialink.txt", outside + "/vialink.txt", false},
        {"to-outside.txt", outside + "/dangling.txt", false},
        {"inside.txt", PathOf("inside.txt"), true},
        {"tree/deeper.txt", Tree + "/deeper.txt", true},
    };
    enum Kind { kReplace, kAppend, kCopy, kCopyAsync, kMoveTo };
    const std::pair<Kind, const char*> kinds[] = {{kReplace, "Writer (File)"},
                                                  {kAppend, "Writer (File)"},
                                                  {kCopy, "Copier (File)"},
                                                  {kCopyAsync, "Copier (File Async)"},
                                                  {kMoveTo, "Mover (File)"}};
    for (const auto& [kind, name] : kinds) {
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(name) + " (" + std::to_string(kind) + ") to " + t.Name);
            FLog->Entries.clear();
            const std::string source = Put("source.txt", "content");
            auto* node = AddNode<TKNode>(name);
            ASSERT_NE(node, nullptr);
            if (kind == kReplace || kind == kAppend) {
                SetTexts(node->GetPinByName("Filename"), {t.Name});
                SetTexts(node->GetPinByName("Content"), {"content"});
                node->GetPinByName("Append")->SetValuesText(kind == kAppend ? "1" : "0");
                node->GetPinByName("doWrite")->SetValuesText("1");
            } else {
                SetTexts(node->GetPinByName("FromFilename"), {"tree/source.txt"});
                SetTexts(node->GetPinByName("ToFilename"), {t.Name});
                node->GetPinByName(kind == kMoveTo ? "doMove" : "doCopy")->SetValuesText("1");
            }
            Frame();
            if (auto* copier = dynamic_cast<TKThreadedFileCopyNode*>(node)) {
                while (copier->Thread && !copier->Thread->Finished.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(std::filesystem::exists(t.Written), t.Allowed);
            EXPECT_EQ(LoggedAny(cmlError), !t.Allowed);
            if (kind == kMoveTo) {
                EXPECT_EQ(std::filesystem::exists(source), !t.Allowed);
            }
            for (const char* bang : {"doWrite", "doCopy", "doMove"})
                if (TKPin* pin = node->GetPinByName(bang)) pin->SetValuesText("0");
            Frame();
            std::error_code ec;
            if (t.Allowed) std::filesystem::remove(t.Written, ec);
        }
    }
    // Moving away from outside writes there too (the source leaves its folder).
    const std::string far = outside + "/far.txt";
    std::ofstream(far) << "far";
    auto* mover = AddNode<TKFileMoverNode>("Mover (File)");
    FLog->Entries.clear();
    SetTexts(mover->FromPin, {far});
    SetTexts(mover->ToPin, {"tree/near.txt"});
    mover->MovePin->SetValuesText("1");
    Frame();
    EXPECT_TRUE(std::filesystem::exists(far));
    EXPECT_FALSE(std::filesystem::exists(Tree + "/near.txt"));
    EXPECT_TRUE(LoggedAny(cmlError));

    SetWriteConfinement({});
    std::filesystem::remove_all(outside);
}

// Story: a Writer (File) into a folder that does not exist logged "Cannot
// create file ..." at every frame, 100 lines in 100 frames; a confined
// writer's "Not writing ... writers may write only inside the patch's
// folder" 2,100-3,600 lines in 20-30 s, a writer refused a FIFO the same. A
// failure met frame after frame goes through the log's one repeat mechanism:
// said once, naming its node, counted while it comes again, and said with
// its count once it stopped.
TEST_F(FileNodesTest, AWritersFailureMetEveryFrameIsSaidOnceThenCounted) {
    const std::string fifo = Tree + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string outside = FFolder + "-outside";
    std::filesystem::create_directories(outside);
    struct Case {
        const char* Name;
        std::string File;
        bool Append;
        bool Confine;
        std::string Says;  // what the line holds
    };
    const Case cases[] = {
        {"a folder that does not exist", "tree/no-such-folder/w.txt", false, false, "Cannot create file"},
        {"appending in a folder that does not exist", "tree/no-such-folder/w.txt", true, false, "Cannot create file"},
        {"a FIFO", "tree/fifo", false, false, "fifo"},
        {"appending to a FIFO", "tree/fifo", true, false, "fifo"},
        {"outside the confinement", outside + "/w.txt", false, true, "writers may write only inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SetWriteConfinement({c.Confine, ""});
        FLog->Entries.clear();
        auto* writer = AddNode<TKFileWriterNode>("Writer (File)");
        SetTexts(writer->FilenamePin, {c.File});
        SetTexts(writer->ContentPin, {"x"});
        writer->AppendPin->SetValuesText(c.Append ? "1" : "0");
        writer->WritePin->SetValuesText("1");
        const auto lines = [&](const char* Part) {
            return std::count_if(FLog->Entries.begin(), FLog->Entries.end(), [&](const auto& Entry) {
                return Entry.second.find(c.Says) != std::string::npos &&
                       Entry.second.find(Part) != std::string::npos;
            });
        };
        for (int frame = 0; frame < 40; ++frame) Frame();
        EXPECT_EQ(lines("Writer (File)"), 1) << "said once, naming its node";
        // Stopped: its count follows once it has not come for a while.
        writer->WritePin->SetValuesText("0");
        for (int frame = 0; frame < 40; ++frame) Frame();
        EXPECT_EQ(lines("(said 40 times; no more since)"), 1);
        EXPECT_EQ(lines(""), 2);
    }
    SetWriteConfinement({});
    std::filesystem::remove_all(outside);
}

// ---------------------------------------------------------------------------
// FileName, Exists, ModificationDate

TEST_F(FileNodesTest, FileNameSplitsFolderNameAndExtension) {
    auto* split = AddNode<TKExtractFileNameNode>("FileName (File Split)");
    SetTexts(split->FilenamePin, {"a", "a.b.c", "x\\y.txt", "/abs/olute.", "\xe4\xf6.znp"});
    Frame();
    const std::string here = FFolder + "/";
    EXPECT_THAT(Texts(split->PathPin), ElementsAre(here, here, here + "x/", "/abs/", here));
    EXPECT_THAT(Texts(split->ShortnamePin), ElementsAre("a", "a.b", "y", "olute", "\xe4\xf6"));
    EXPECT_THAT(Texts(split->ExtensionPin), ElementsAre("", "c", "txt", "", "znp"));
}

// Each distinct name is resolved once, its folder looked at for it, and held
// to the storage rule as a file looked at (64 KB); the slices that repeat it
// share its parts. Sixteen million slices of one name listed its folder for
// each slice, and took a minute and a half.
TEST_F(FileNodesTest, FileNameResolvesEachDistinctNameOnceWithinTheStorageLimit) {
    auto* split = AddNode<TKExtractFileNameNode>("FileName (File Split)");
    const std::string here = FFolder + "/";
    SetStorageLimit(std::uint64_t{1} << 20);
    // 1,000 slices of two names: two look-ups.
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) names.push_back(i < 500 ? "Repeated.Name.txt" : "other");
    SetTexts(split->FilenamePin, names);
    FLog->Entries.clear();
    Frame();
    std::vector<std::string> shortNames = Texts(split->ShortnamePin);
    ASSERT_EQ(shortNames.size(), 1000u);
    EXPECT_EQ(shortNames[499], "Repeated.Name");
    EXPECT_EQ(shortNames[999], "other");
    EXPECT_EQ(Texts(split->PathPin)[700], here);
    EXPECT_TRUE(FLog->Entries.empty());
    // 20 distinct names are 1.25 MB of look-ups: refused, said, and no parts.
    names.clear();
    for (int i = 0; i < 20; ++i) names.push_back("name" + std::to_string(i) + ".txt");
    SetTexts(split->FilenamePin, names);
    Frame();
    shortNames = Texts(split->ShortnamePin);
    SetStorageLimit(0);
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "20 slices need "));
    EXPECT_EQ(shortNames, std::vector<std::string>(20, ""));
}

TEST_F(FileNodesTest, ExistsAndModificationDateReadTheFile) {
    const std::string file = Put("dated.txt", "x");
    // 2001-02-03 04:05:06 UTC as seconds since 1970.
    const std::time_t when = 981173106;
    const timespec times[2] = {{when, 0}, {when + 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    std::tm local{};
    ::localtime_r(&when, &local);
    const double expectedAccessed = (static_cast<double>(when) + local.tm_gmtoff) / 86400.0 + 25569.0;

    auto* exists = AddNode<TKFileExistsNode>("Exists (File)");
    auto* age = AddNode<TKFileAgeNode>("ModificationDate (File)");
    // A folder is no file: Exists gave 1 for one.
    for (TKNode* node : {static_cast<TKNode*>(exists), static_cast<TKNode*>(age)})
        SetTexts(node->GetPinByName("Filename"), {"tree/dated.txt", "tree/none.txt", "tree"});
    Frame();
    EXPECT_THAT(Texts(exists->ExistsPin), ElementsAre("1", "0", "0"));
    age->AccessedPin->Update(true);
    EXPECT_NEAR(age->AccessedPin->GetValue(0), expectedAccessed, 1e-6);
    EXPECT_NEAR(age->ModifiedPin->GetValue(0), expectedAccessed + 60.0 / 86400.0, 1e-6);
    EXPECT_GT(age->CreatedPin->GetValue(0), 0);
    for (TKValuePin* pin : {age->AccessedPin, age->CreatedPin, age->ModifiedPin})
        EXPECT_EQ(pin->GetValue(1), 0);

    // A file that appears is seen on the next read bang.
    Put("none.txt", "");
    exists->ReadPin->SetValuesText("1");
    Frame();
    EXPECT_THAT(Texts(exists->ExistsPin), ElementsAre("1", "1", "0"));
}

// A slice is read only when its doRead is set or its Filename changed: every
// slice of thousands of unchanging names was read again in every frame. A
// file whose times change is seen only on the next bang.
TEST_F(FileNodesTest, ModificationDateReadsOnlyOnABangOrANewName) {
    const std::string first = Put("first.txt", "x");
    const std::string second = Put("second.txt", "y");
    const auto date = [](const std::string& File, std::time_t When) {
        const timespec times[2] = {{When, 0}, {When, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, File.c_str(), times, 0), 0);
    };
    date(first, 981173106);
    date(second, 981173106 + 86400);
    auto* age = AddNode<TKFileAgeNode>("ModificationDate (File)");
    SetTexts(age->FilenamePin, {"tree/first.txt", "tree/second.txt"});
    Frame();
    age->ModifiedPin->Update(true);
    const double firstDate = age->ModifiedPin->GetValue(0);
    const double secondDate = age->ModifiedPin->GetValue(1);
    EXPECT_NEAR(secondDate - firstDate, 1.0, 1e-9);

    // The files change on disk; no bang, no new name: nothing is read.
    date(first, 981173106 + 10 * 86400);
    date(second, 981173106 + 10 * 86400);
    for (int frame = 0; frame < 3; ++frame) Frame();
    age->ModifiedPin->Update(true);
    EXPECT_EQ(age->ModifiedPin->GetValue(0), firstDate);
    EXPECT_EQ(age->ModifiedPin->GetValue(1), secondDate);

    // A bang on slice 0 reads slice 0; a new name of slice 1 reads slice 1.
    age->ReadPin->SetValuesText("1,0");
    Frame();
    age->ModifiedPin->Update(true);
    EXPECT_NEAR(age->ModifiedPin->GetValue(0), firstDate + 10, 1e-9);
    EXPECT_EQ(age->ModifiedPin->GetValue(1), secondDate);
    age->ReadPin->SetValuesText("0,0");
    // The frame's end resets what the pull above marked; the new name is
    // pulled as the next frame pulls it, before that frame's end resets the
    // change flags.
    Frame();
    SetTexts(age->FilenamePin, {"tree/first.txt", "tree/./second.txt"});
    age->ModifiedPin->Update(true);
    EXPECT_NEAR(age->ModifiedPin->GetValue(1), firstDate + 10, 1e-9);
    EXPECT_NEAR(age->ModifiedPin->GetValue(0), firstDate + 10, 1e-9);
}

// ---------------------------------------------------------------------------
// Copier and Mover

// Copying a file onto itself emptied it: the destination was truncated
// before the source was read. Both copiers now refuse, also through a link.
TEST_F(FileNodesTest, CopierRefusesToCopyAFileOntoItself) {
    const std::string file = Put("self.txt", "keep me");
    std::filesystem::create_symlink(file, Tree + "/link.txt");
    for (const char* target : {"tree/self.txt", "tree/link.txt"}) {
        SCOPED_TRACE(target);
        FLog->Entries.clear();
        auto* copier = AddNode<TKFileCopyNode>("Copier (File)");
        SetTexts(copier->FromPin, {"tree/self.txt"});
        SetTexts(copier->ToPin, {target});
        copier->CopyPin->SetValuesText("1");
        Frame();
        EXPECT_TRUE(LoggedAny(cmlError));
        EXPECT_EQ(Read(file), "keep me");

        const std::vector<std::string> sources{file};
        const std::vector<std::string> destinations{Tree + "/" + ExtractFileName(target)};
        TKFileCopyThread thread(sources, 4096, destinations);
        while (!thread.Finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_THAT(thread.GetResults(), ElementsAre(fcrFailed));
        EXPECT_EQ(Read(file), "keep me");
    }
    // An ordinary copy still works.
    auto* copier = AddNode<TKFileCopyNode>("Copier (File)");
    SetTexts(copier->FromPin, {"tree/self.txt"});
    SetTexts(copier->ToPin, {"tree/copy.txt"});
    copier->CopyPin->SetValuesText("1");
    Frame();
    EXPECT_EQ(Read(Tree + "/copy.txt"), "keep me");
}

TEST_F(FileNodesTest, AsyncCopierReachesFullProgressWithIdenticalFiles) {
    std::string big;
    for (int i = 0; i < 20000; ++i) big += static_cast<char>(i * 7);
    struct Case {
        const char* Name;
        std::vector<std::string> Sources;
        std::vector<std::string> Destinations;
        std::vector<std::string> ExpectedFrom;  // per destination
    };
    Put("s1", big);
    Put("s2", "second");
    Put("s3", "");
    const Case cases[] = {
        {"three sources, one destination", {"tree/s1", "tree/s2", "tree/s3"}, {"tree/d1"}, {"s1"}},
        {"one source, three destinations",
         {"tree/s2"},
         {"tree/e1", "tree/e2", "tree/e3"},
         {"s2", "s2", "s2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* copier = AddNode<TKThreadedFileCopyNode>("Copier (File Async)");
        SetTexts(copier->FromPin, c.Sources);
        SetTexts(copier->ToPin, c.Destinations);
        copier->CopyPin->SetValuesText("1");
        Frame();
        ASSERT_NE(copier->Thread, nullptr);
        while (!copier->Thread->Finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        copier->ProgressPin->Update(true);
        EXPECT_EQ(copier->ProgressPin->GetValue(0), 1.0);
        for (std::size_t i = 0; i < c.Destinations.size(); ++i)
            EXPECT_EQ(Read(PathOf(c.Destinations[i])), Read(Tree + "/" + c.ExpectedFrom[i]));
        copier->CopyPin->SetValuesText("0");
        Frame();
        EXPECT_EQ(copier->Thread, nullptr) << "a finished copy is freed in the next frame";
        copier->ProgressPin->Update(true);
        EXPECT_EQ(copier->ProgressPin->GetValue(0), 0.0);
    }
}

// Writer, both Copiers and Mover could not write a legal name of 246 to 255
// bytes ("File name too long": the new file beside it took the name with
// more added), and every new file was 0644 whatever the umask, a copy of a
// private file readable by everybody. Under umask 077 each writes a name of
// 255 bytes now: a new file private, a copy no wider than its source, a
// moved file as it was.
TEST_F(FileNodesTest, WritingNodesTakeLongNamesAndTheUmask) {
    const std::string name = std::string(255, 'w');
    const std::string target = Tree + "/" + name;
    struct Case {
        const char* Node;
        std::vector<std::pair<const char*, std::string>> Pins;
        const char* Bang;
        std::string Content;
        mode_t Expected;
    };
    const Case cases[] = {
        {"Writer (File)", {{"Filename", "tree/" + name}, {"Content", "written"}}, "doWrite", "written", 0600},
        {"Copier (File)",
         {{"FromFilename", "tree/public.txt"}, {"ToFilename", "tree/" + name}},
         "doCopy",
         "public",
         0600},
        {"Copier (File Async)",
         {{"FromFilename", "tree/private.txt"}, {"ToFilename", "tree/" + name}},
         "doCopy",
         "private",
         0600},
        {"Mover (File)",
         {{"FromFilename", "tree/moved.txt"}, {"ToFilename", "tree/" + name}},
         "doMove",
         "moved",
         0640},
    };
    const mode_t outer = ::umask(077);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node);
        std::filesystem::remove(target);
        ::chmod(Put("public.txt", "public").c_str(), 0644);
        ::chmod(Put("private.txt", "private").c_str(), 0600);
        ::chmod(Put("moved.txt", "moved").c_str(), 0640);
        auto* node = AddNode<TKNode>(c.Node);
        ASSERT_NE(node, nullptr);
        for (const auto& [pin, text] : c.Pins) node->GetPinByName(pin)->SetValuesText(text);
        node->GetPinByName(c.Bang)->SetValuesText("1");
        Frame();
        if (auto* copier = dynamic_cast<TKThreadedFileCopyNode*>(node)) {
            ASSERT_TRUE(copier->Thread);
            while (!copier->Thread->Finished.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(copier->Thread->GetErrorCount(), 0);
        }
        node->GetPinByName(c.Bang)->SetValuesText("0");
        Frame();
        EXPECT_FALSE(LoggedAny(cmlWarning));
        EXPECT_EQ(Read(target), c.Content);
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.Expected) << std::oct << (info.st_mode & 07777);
        for (const auto& e : std::filesystem::directory_iterator(Tree))
            EXPECT_EQ(e.path().filename().string().rfind(".~", 0), std::string::npos)
                << "left behind: " << e.path();
    }
    ::umask(outer);
}

TEST_F(FileNodesTest, MoverRenamesWithinAFileSystem) {
    Put("m.txt", "moving");
    auto* mover = AddNode<TKFileMoverNode>("Mover (File)");
    SetTexts(mover->FromPin, {"tree/m.txt"});
    SetTexts(mover->ToPin, {"tree/moved.txt"});
    mover->MovePin->SetValuesText("1");
    Frame();
    EXPECT_FALSE(std::filesystem::exists(Tree + "/m.txt"));
    EXPECT_EQ(Read(Tree + "/moved.txt"), "moving");
}

// Across file systems a rename fails; the move copies and removes instead.
TEST_F(FileNodesTest, MoverCrossesIntoATmpfs) {
    Put("far.txt", "travels");
    const std::string mountPoint = PathOf("ram");
    std::filesystem::create_directories(mountPoint);
    auto* mover = AddNode<TKFileMoverNode>("Mover (File)");
    SetTexts(mover->FromPin, {"tree/far.txt"});
    SetTexts(mover->ToPin, {"ram/far.txt"});
    mover->MovePin->SetValuesText("1");
    const int status = InChild([&] {
        if (::unshare(CLONE_NEWNS) != 0) return 77;
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        if (::mount("zarn-test", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) return 77;
        Frame();
        if (LoggedAny(cmlWarning)) return 1;
        if (std::filesystem::exists(Tree + "/far.txt")) return 2;
        return Read(mountPoint + "/far.txt") == "travels" ? 0 : 3;
    });
    if (status == 77) GTEST_SKIP() << "no privilege to mount a tmpfs in a mount namespace";
    EXPECT_EQ(status, 0) << "1: an error, 2: the source stayed, 3: the copy differs";
}

// A 2 MB file written onto a 1 MB file system whose destination holds an
// older file: every writer of a named file fails with the reason and leaves
// the older file whole, the source where it was and no partial file behind.
// (The move and the copies used to leave a 1 MB partial destination.)
TEST_F(FileNodesTest, WritersOntoAFullDiskKeepTheOlderFile) {
    const std::string big(2 << 20, 'n');
    const std::string older = "older file, to be kept";
    const std::string mountPoint = PathOf("ram");
    std::filesystem::create_directories(mountPoint);
    const std::vector<std::pair<const char*, std::string>> copy = {{"FromFilename", "tree/big.bin"},
                                                                   {"ToFilename", "ram/old.bin"}};
    struct Case {
        const char* Node;
        std::vector<std::pair<const char*, std::string>> Pins;  // then the bang
        const char* Bang;
    } cases[] = {
        {"Mover (File)", copy, "doMove"},
        {"Copier (File)", copy, "doCopy"},
        {"Copier (File Async)", copy, "doCopy"},
        {"Writer (File)", {{"Filename", "ram/old.bin"}, {"Content", big}}, "doWrite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node);
        Put("big.bin", big);
        auto* node = AddNode<TKNode>(c.Node);
        ASSERT_NE(node, nullptr);
        for (const auto& [pin, text] : c.Pins) node->GetPinByName(pin)->SetValuesText(text);
        node->GetPinByName(c.Bang)->SetValuesText("1");
        const int status = InChild([&] {
            if (::unshare(CLONE_NEWNS) != 0) return 77;
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
            if (::mount("zarn-test", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) return 77;
            std::ofstream(mountPoint + "/old.bin", std::ios::binary) << older;
            Frame();
            if (auto* copier = dynamic_cast<TKThreadedFileCopyNode*>(node)) {
                if (!copier->Thread) return 10;
                while (!copier->Thread->Finished.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (copier->Thread->GetErrorCount() != 1) return 11;
            } else if (std::none_of(FLog->Entries.begin(), FLog->Entries.end(), [](const auto& e) {
                           return e.first == cmlError &&
                                  e.second.find("No space left on device") != std::string::npos;
                       })) {
                return 1;
            }
            if (Read(mountPoint + "/old.bin") != older) return 2;
            if (Read(Tree + "/big.bin") != big) return 3;
            int entries = 0;
            for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(mountPoint)) ++entries;
            return entries == 1 ? 0 : 4;
        });
        if (status == 77) GTEST_SKIP() << "no privilege to mount a tmpfs in a mount namespace";
        EXPECT_EQ(status, 0) << "1: no reason logged, 2: the older file was lost, 3: the source changed, "
                                "4: a partial file was left, 10/11: the copy did not run or did not fail";
        Frame();
    }
}

// ---------------------------------------------------------------------------
// SystemFolder

TEST_F(FileNodesTest, SystemFoldersEndInASeparatorOrAreEmpty) {
    auto* folder = AddNode<TKSystemFolderNode>("SystemFolder (File)");
    std::vector<std::string> all;
    for (std::int32_t i = 0; i < GEnumSystemFolderType->Count(); ++i)
        all.push_back(GEnumSystemFolderType->GetEntryName(i));
    SetTexts(folder->FolderPin, all);
    Frame();
    const std::vector<std::string> out = Texts(folder->OutputPin);
    ASSERT_EQ(out.size(), all.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_TRUE(out[i].empty() || out[i].back() == '/') << all[i] << ": " << out[i];
    EXPECT_EQ(out[sftApplication], ExtractFilePath(ExecutablePath()));
    EXPECT_FALSE(out[sftApplication].empty());
    EXPECT_EQ(out[sftCurrentPatch], FFolder + "/");
    EXPECT_EQ(out[sftPrimaryDisk], "/");
    EXPECT_EQ(out[sftFavorites], "");

    // RAMDisk names a tmpfs or ramfs mount point; CDROM is empty without a mounted optical drive.
    std::ifstream mounts("/proc/mounts");
    std::string device, point, type, rest;
    bool ramFound = out[sftRAMDisk].empty();
    bool optical = false;
    while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
        if ((type == "tmpfs" || type == "ramfs") && AddTrailingBackslash(point) == out[sftRAMDisk])
            ramFound = true;
        if (device.rfind("/dev/sr", 0) == 0) optical = true;
    }
    EXPECT_TRUE(ramFound) << out[sftRAMDisk];
    if (!optical) {
        EXPECT_EQ(out[sftCDROM], "");
    }
}

// Slices asking for one kind get one text, looked up once and shared: a lookup
// and a text for each of sixteen million slices held the frame for minutes.
TEST_F(FileNodesTest, SystemFolderSlicesOfOneKindShareOneText) {
    auto* folder = AddNode<TKSystemFolderNode>("SystemFolder (File)");
    SetTexts(folder->FolderPin, {"Application", "WindowsTemp", "Application", "WindowsTemp", "Application"});
    Frame();
    ASSERT_EQ(Texts(folder->OutputPin).size(), 5u);
    const auto& out = *folder->OutputPin;
    EXPECT_EQ(out.GetString(0), ExtractFilePath(ExecutablePath()));
    EXPECT_TRUE(out.GetSharedString(2).SharesBufferWith(out.GetSharedString(0)));
    EXPECT_TRUE(out.GetSharedString(4).SharesBufferWith(out.GetSharedString(0)));
    EXPECT_TRUE(out.GetSharedString(3).SharesBufferWith(out.GetSharedString(1)));
    EXPECT_FALSE(out.GetSharedString(1).SharesBufferWith(out.GetSharedString(0)));
}

// ---------------------------------------------------------------------------
// Every class of the family

// A file operation for each slice (a file looked at, read, written, copied
// or moved, a folder listed) counts against the storage limit as the slice's
// memory does: sixteen million slices of one name held a frame for minutes.
// With 8 MB, 100 slices are worked through; 1000 are refused with the
// warning before the first of them is touched.
TEST_F(FileNodesTest, TheFileWorkOfAFrameIsHeldToTheStorageLimit) {
    Put("src.txt", "s");
    std::filesystem::create_directories(Tree + "/sub");
    const auto many = [](std::int32_t N, const std::string& Text) {
        return std::vector<std::string>(N, Text);
    };
    struct Case {
        const char* Node;
        // Gives the node N slices (Tag names files of this count), then
        // answers, after the frames, whether the work was done.
        std::function<void(TKNode*, std::int32_t, const std::string&)> Set;
        std::function<bool(TKNode*, const std::string&)> Done;
    };
    const Case cases[] = {
        {"Writer (File)",
         [&](TKNode* Node, std::int32_t N, const std::string& Tag) {
             auto* writer = static_cast<TKFileWriterNode*>(Node);
             SetTexts(writer->FilenamePin, many(N, "tree/w" + Tag + ".txt"));
             writer->WritePin->SetValuesText("1");
         },
         [&](TKNode*, const std::string& Tag) {
             return std::filesystem::exists(Tree + "/w" + Tag + ".txt");
         }},
        {"Copier (File)",
         [&](TKNode* Node, std::int32_t N, const std::string& Tag) {
             auto* copier = static_cast<TKFileCopyNode*>(Node);
             SetTexts(copier->FromPin, many(N, "tree/src.txt"));
             SetTexts(copier->ToPin, {"tree/c" + Tag + ".txt"});
             copier->CopyPin->SetValuesText("1");
         },
         [&](TKNode*, const std::string& Tag) {
             return std::filesystem::exists(Tree + "/c" + Tag + ".txt");
         }},
        {"Copier (File Async)",
         [&](TKNode* Node, std::int32_t N, const std::string& Tag) {
             auto* copier = static_cast<TKThreadedFileCopyNode*>(Node);
             SetTexts(copier->FromPin, many(N, "tree/src.txt"));
             SetTexts(copier->ToPin, many(N, "tree/a" + Tag + ".txt"));
             copier->CopyPin->SetValuesText("1");
         },
         [&](TKNode* Node, const std::string& Tag) {
             auto* copier = static_cast<TKThreadedFileCopyNode*>(Node);
             while (copier->Thread && !copier->Thread->Finished.load())
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             return std::filesystem::exists(Tree + "/a" + Tag + ".txt");
         }},
        {"Mover (File)",
         [&](TKNode* Node, std::int32_t N, const std::string& Tag) {
             auto* mover = static_cast<TKFileMoverNode*>(Node);
             Put("m" + Tag + ".txt", "m");
             SetTexts(mover->FromPin, many(N, "tree/m" + Tag + ".txt"));
             SetTexts(mover->ToPin, {"tree/moved" + Tag + ".txt"});
             mover->MovePin->SetValuesText("1");
         },
         [&](TKNode*, const std::string& Tag) {
             return std::filesystem::exists(Tree + "/moved" + Tag + ".txt");
         }},
        {"Reader (File)",
         [&](TKNode* Node, std::int32_t N, const std::string&) {
             auto* reader = static_cast<TKFileReaderNode*>(Node);
             SetTexts(reader->FilenamePin, many(N, "tree/src.txt"));
             reader->ReadPin->SetValuesText("1");
         },
         [&](TKNode* Node, const std::string&) {
             const std::vector<std::string> content = Texts(static_cast<TKFileReaderNode*>(Node)->ContentPin);
             return !content.empty() && content[0] == "s";
         }},
        {"Exists (File)",
         [&](TKNode* Node, std::int32_t N, const std::string&) {
             SetTexts(static_cast<TKFileExistsNode*>(Node)->FilenamePin, many(N, "tree/src.txt"));
         },
         [&](TKNode* Node, const std::string&) {
             TKValuePin* exists = static_cast<TKFileExistsNode*>(Node)->ExistsPin;
             exists->Update(true);
             return exists->SliceCount > 0 && exists->GetValue(0) == 1;
         }},
        {"ModificationDate (File)",
         [&](TKNode* Node, std::int32_t N, const std::string&) {
             SetTexts(static_cast<TKFileAgeNode*>(Node)->FilenamePin, many(N, "tree/src.txt"));
         },
         [&](TKNode* Node, const std::string&) {
             TKValuePin* modified = static_cast<TKFileAgeNode*>(Node)->ModifiedPin;
             modified->Update(true);
             return modified->SliceCount > 0 && modified->GetValue(0) > 0;
         }},
        {"Dir (File)",
         [&](TKNode* Node, std::int32_t N, const std::string&) {
             SetTexts(static_cast<TKDirectoryNode*>(Node)->DirectoryPin, many(N, "tree"));
         },
         [&](TKNode* Node, const std::string&) {
             return !Texts(static_cast<TKDirectoryNode*>(Node)->FilenamesPin).empty();
         }},
        {"SubDir (File)",
         [&](TKNode* Node, std::int32_t N, const std::string&) {
             SetTexts(static_cast<TKSubDirectoryNode*>(Node)->DirectoryPin, many(N, "tree"));
         },
         [&](TKNode* Node, const std::string&) {
             return !Texts(static_cast<TKSubDirectoryNode*>(Node)->SubDirectoriesPin).empty();
         }},
    };
    SetStorageLimit(std::uint64_t{8} << 20);
    for (const Case& c : cases) {
        for (const std::int32_t n : {100, 1000}) {
            SCOPED_TRACE(::testing::Message() << c.Node << ", " << n << " slices");
            const std::string tag = std::to_string(n);
            auto* node = AddNode<TKNode>(c.Node);
            ASSERT_NE(node, nullptr);
            c.Set(node, n, tag);
            FLog->Entries.clear();
            Frame();
            for (std::int32_t i = 0; i < node->Outputs.Count(); ++i) node->Outputs.Get(i)->Update(true);
            Frame();
            const bool fits = n == 100;
            bool warned = false;
            for (const auto& [severity, text] : FLog->Entries)
                warned = warned || (severity == cmlWarning && text.rfind(tag + " slices need ", 0) == 0);
            EXPECT_EQ(warned, !fits);
            EXPECT_EQ(c.Done(node, tag), fits);
            // Gone before the next case: left in the patch, every node went
            // on with its work (a hundred files written, copied, listed) in
            // every frame of the cases after it.
            TKPatchAction* remove = GPatchFactory->RootPatchClass->NewPatchAction();
            remove->AddNode(node->NodeId)->SetDeleteMe();
            Perform(remove);
        }
    }
    SetStorageLimit(0);
}

TEST_F(FileNodesTest, EveryFileNodeSurvivesDefaultsAndEmptySpreads) {
    const char* const names[] = {"Dir (File)",          "SubDir (File)",           "Reader (File)",
                                 "Writer (File)",       "FileName (File Split)",   "Mover (File)",
                                 "Copier (File)",       "ModificationDate (File)", "Exists (File)",
                                 "Copier (File Async)", "SystemFolder (File)",     "MP3Parser (File)",
                                 "M3UParser (File)"};
    ASSERT_EQ(GNodeFactory->Count() > 0, true);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        auto* node = AddNode<TKNode>(name);
        ASSERT_NE(node, nullptr);
        const auto pull = [&] {
            for (std::int32_t i = 0; i < node->Outputs.Count(); ++i) {
                TKPin* pin = node->Outputs.Get(i);
                pin->Update(true);
                for (std::int32_t s = 0; s < pin->SliceCount; ++s) (void)pin->GetSliceText(s);
            }
        };
        Frame();
        pull();
        std::vector<TKPin*> inputs;
        for (std::int32_t i = 0; i < node->Inputs.Count(); ++i)
            if (node->Inputs.Get(i) != node->DescriptiveNamePin) inputs.push_back(node->Inputs.Get(i));
        for (TKPin* pin : inputs) pin->ForceSliceCount(0);
        Frame();
        pull();
        // Names inside the tree, mismatched lengths, bangs on.
        for (std::size_t k = 0; k < inputs.size(); ++k)
            inputs[k]->SetValuesText(k % 2 ? "1,0,1" : "tree/sweep-a,tree/sweep-b");
        Frame();
        pull();
        if (auto* copier = dynamic_cast<TKThreadedFileCopyNode*>(node))
            while (copier->Thread && !copier->Thread->Finished.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Frame();
        pull();
    }
}

// Each file node held its own work in the frame to a bound (64 KB a file, 4,096
// entries a listing), but the bounds added up: 2,000 slices of 60 KB files, or
// 100 Dir nodes on folders of 4,000 entries, were all read and listed in the
// frame, which they held for seconds. The frame's file work has one budget for
// all nodes and slices now; what does not fit goes beside the frame and shows
// a frame or more later, as a large file or folder does.
TEST_F(FileNodesTest, OneFileBudgetHoldsTheFileWorkOfAFrameForAllNodes) {
    const std::size_t size = 60 << 10;
    const int files = 24, folders = 3;
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) {
        Put("small/" + std::to_string(i) + ".txt", std::string(size, static_cast<char>('a' + i)));
        names.push_back("tree/small/" + std::to_string(i) + ".txt");
    }
    for (int f = 0; f < folders; ++f)
        for (int i = 0; i < 3000; ++i) Put("folder" + std::to_string(f) + "/" + std::to_string(i), "");
    const std::uint64_t inFrameFiles =
        TKFileFrameBudget::KFrameBytes / (size + TKFileFrameBudget::KOpenBytes);
    const auto shown = [](TKFileReaderNode* Reader) {
        int count = 0;
        for (std::int32_t i = 0; i < Reader->ContentPin->SliceCount; ++i)
            count += Reader->ContentPin->GetString(i).empty() ? 0 : 1;
        return count;
    };
    const auto settle = [&](const std::function<bool()>& Done) {
        for (int round = 0; round < 50 && !Done(); ++round) {
            ASSERT_TRUE(media::WaitForMediaWork(double(zarn::test::KTestPatience.count())));
            Frame();
        }
    };

    // Many small files in one node: a few in the frame, the rest beside it.
    auto* reader = AddNode<TKFileReaderNode>("Reader (File)");
    SetTexts(reader->FilenamePin, names);
    reader->ReadPin->SetValuesText("1");
    Frame();
    EXPECT_GE(shown(reader), 1);
    EXPECT_LE(shown(reader), static_cast<int>(inFrameFiles));
    settle([&] { return shown(reader) == files; });
    ASSERT_EQ(shown(reader), files);
    for (int i = 0; i < files; ++i)
        EXPECT_EQ(reader->ContentPin->GetString(i), std::string(size, static_cast<char>('a' + i))) << i;

    // Folders each under the in-frame count, in nodes of their own: one listed
    // in the frame, the others beside it.
    std::vector<TKDirectoryNode*> dirs;
    for (int f = 0; f < folders; ++f) {
        dirs.push_back(AddNode<TKDirectoryNode>("Dir (File)"));
        SetTexts(dirs.back()->DirectoryPin, {"tree/folder" + std::to_string(f)});
    }
    Frame();
    int listed = 0;
    for (TKDirectoryNode* dir : dirs) listed += dir->GetSliceCount() == 3000 ? 1 : 0;
    EXPECT_EQ(listed, 1);
    settle([&] {
        return std::all_of(dirs.begin(), dirs.end(),
                           [](TKDirectoryNode* Dir) { return Dir->GetSliceCount() == 3000; });
    });
    for (TKDirectoryNode* dir : dirs) EXPECT_EQ(dir->GetSliceCount(), 3000);

    // Reads spend the budget a listing would take: the Reader's work comes
    // before the evaluation, and the folder is listed beside the frame.
    // The folder gains an entry, so that the rescan lists it whenever it
    // comes: a folder as the last listing found it (a second old, as it is
    // on a busy machine by now) is not listed again.
    for (int i = 0; i < files; ++i) Put("small/" + std::to_string(i) + ".txt", std::string(size, 'z'));
    Put("folder0/added.txt", "a");
    dirs[0]->RescanPin->SetValuesText("1");
    Frame();
    dirs[0]->GetSliceCount();
    EXPECT_TRUE(dirs[0]->Scan.Pending()) << "listed in a frame whose file budget the reads had spent";
    dirs[0]->RescanPin->SetValuesText("0");
    settle([&] { return dirs[0]->GetSliceCount() == 3001 && !reader->Reading(); });
    EXPECT_EQ(dirs[0]->GetSliceCount(), 3001);
    EXPECT_EQ(reader->ContentPin->GetString(files - 1), std::string(size, 'z'));
}

// A file written within the last second may change again unseen in the same
// tick of the file system's clock, so it was read again in every frame: a
// Reader on 2,000 files another program touched every 0.3 s read all of them
// in every frame. It is read again when its size, times or identity change,
// and once more when it has settled; the same bytes read again keep the
// buffer the slice holds.
TEST_F(FileNodesTest, ReaderReadsAFileWrittenJustNowOnlyWhenItChangesAgain) {
    const std::string file = Put("fresh.txt", "fresh");
    TKOpenCounter opens(file);
    ASSERT_TRUE(opens.Watching());
    auto* reader = AddNode<TKFileReaderNode>("Reader (File)");
    SetTexts(reader->FilenamePin, {"tree/fresh.txt"});
    reader->ReadPin->SetValuesText("1");
    Frame();
    EXPECT_EQ(reader->ContentPin->GetString(0), "fresh");
    EXPECT_EQ(opens(), 1);
    for (int frame = 0; frame < 6; ++frame) Frame();
    // Once more at most: the file settles a second after it was written.
    EXPECT_LE(opens(), 1) << "a file written just now was read again in every frame";

    // Touched, not changed: read again, and the slice keeps its buffer.
    const TKSharedString before = reader->ContentPin->GetSharedString(0);
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0);
    Frame();
    EXPECT_EQ(opens(), 1);
    EXPECT_TRUE(reader->ContentPin->GetSharedString(0).SharesBufferWith(before));
}

// A file another program touches without changing it was read into a new
// buffer every time, as large as the file: 2,000 files touched every 0.3 s
// held 320 MB. A read compares what it reads with what the slice shows and
// keeps that while they match; what differs, from the first byte that does,
// comes as usual, in the frame and beside it.
TEST_F(FileNodesTest, ReaderComparesATouchedFileWithWhatItShowsInsteadOfHoldingItTwice) {
    if (!TKPeakMemory::Available()) GTEST_SKIP() << "memory is counted in the sanitizer build";
    const std::size_t small = 60 << 10, large = std::size_t{8} << 20;
    const struct {
        const char* Name;
        std::size_t Size;
    } cases[] = {{"in the frame", small}, {"beside the frame", large}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = "touched-" + std::to_string(c.Size) + ".txt";
        std::string text(c.Size, 'a');
        const std::string file = Put(name, text);
        auto* reader = AddNode<TKFileReaderNode>("Reader (File)");
        SetTexts(reader->FilenamePin, {"tree/" + name});
        reader->ReadPin->SetValuesText("1");
        const auto settle = [&] {
            Frame();
            for (int round = 0; round < 50 && reader->Reading(); ++round) {
                ASSERT_TRUE(media::WaitForMediaWork(double(zarn::test::KTestPatience.count())));
                Frame();
            }
        };
        settle();
        ASSERT_EQ(reader->ContentPin->GetString(0), text);
        const TKSharedString before = reader->ContentPin->GetSharedString(0);
        {
            TKPeakMemory peak;
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0);
            settle();
            EXPECT_LT(peak.Bytes(), static_cast<std::int64_t>(c.Size / 2))
                << "the same bytes were held twice";
        }
        EXPECT_TRUE(reader->ContentPin->GetSharedString(0).SharesBufferWith(before));

        // Changed in place past its middle, then cut short: the new bytes show.
        text[c.Size / 2 + 1] = 'b';
        {
            std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(static_cast<std::streamoff>(c.Size / 2 + 1));
            out.put('b');
        }
        settle();
        EXPECT_EQ(reader->ContentPin->GetString(0), text);
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(c.Size / 4)), 0);
        settle();
        EXPECT_EQ(reader->ContentPin->GetString(0), text.substr(0, c.Size / 4));
    }
}

// A listing beside the frame was started again by every rescan: with doRescan
// held on, a folder of 5,000 files stayed empty for as long as the patch ran.
// A rescan during a listing waits for it to end and show, and all the
// rescans made meanwhile make one listing after it, which sees what changed.
TEST_F(FileNodesTest, AListingBesideTheFrameEndsAndShowsWhileARescanIsHeldOn) {
    const std::size_t count = 2 * TKFolderScan::KScanInFrameEntries;
    std::filesystem::create_directories(Tree + "/held/files");
    std::filesystem::create_directories(Tree + "/held/folders");
    for (std::size_t i = 0; i < count; ++i) {
        std::ofstream(Tree + "/held/files/" + std::to_string(i)).put('x');
        std::filesystem::create_directory(Tree + "/held/folders/" + std::to_string(i));
    }
    auto* dir = AddNode<TKDirectoryNode>("Dir (File)");
    auto* sub = AddNode<TKSubDirectoryNode>("SubDir (File)");
    const struct {
        const char* Name;
        TKNode* Node;
        TKStringPin* Directory;
        TKDiffValuePin* Rescan;
        std::function<void()> AddOne;
    } cases[] = {
        {"Dir", dir, dir->DirectoryPin, dir->RescanPin,
         [&] { std::ofstream(Tree + "/held/files/new").put('x'); }},
        {"SubDir", sub, sub->DirectoryPin, sub->RescanPin,
         [&] { std::filesystem::create_directory(Tree + "/held/folders/new"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SetTexts(c.Directory, {std::string("tree/held/") + (c.Node == dir ? "files" : "folders")});
        c.Rescan->SetValuesText("1");
        std::int32_t slices = 0;
        int frames = 0;
        for (; frames < 20 && slices == 0; ++frames) {
            Frame();
            slices = c.Node->GetSliceCount();
            ASSERT_TRUE(media::WaitForMediaWork(double(zarn::test::KTestPatience.count())));
        }
        EXPECT_EQ(slices, static_cast<std::int32_t>(count)) << "no listing ended in " << frames << " frames";
        c.AddOne();
        for (frames = 0; frames < 20 && slices != static_cast<std::int32_t>(count + 1); ++frames) {
            Frame();
            slices = c.Node->GetSliceCount();
            ASSERT_TRUE(media::WaitForMediaWork(double(zarn::test::KTestPatience.count())));
        }
        EXPECT_EQ(slices, static_cast<std::int32_t>(count + 1))
            << "the change made during a listing never showed";
        c.Rescan->SetValuesText("0");
    }
}

// 100 Dir nodes on folders of 4,000 entries each with doRescan held listed
// them all over and over (beside the frame, a listing each as soon as the
// last one came) and showed each listing as it came: 7 frames a second. A
// rescan of folders that are as the last listing read them lists nothing
// now; a change shows in the next listing. Where the folder's times cannot
// tell (a link among its entries, the subfolders searched), every rescan
// lists as before.
TEST_F(FileNodesTest, AHeldRescanListsAFolderAgainOnlyWhenItChanged) {
    const std::size_t large = 2 * TKFolderScan::KScanInFrameEntries;
    const auto fill = [&](const std::string& Folder, std::size_t Count, bool Folders) {
        std::filesystem::create_directories(Tree + "/" + Folder);
        for (std::size_t i = 0; i < Count; ++i) {
            const std::string path = Tree + "/" + Folder + "/" + std::to_string(i);
            if (Folders)
                std::filesystem::create_directory(path);
            else
                std::ofstream(path).put('x');
        }
    };
    fill("small", 10, false);
    fill("large", large, false);
    fill("folders", 10, true);
    fill("linked", 10, false);
    fill("deep/sub", 10, false);
    std::filesystem::create_symlink(Tree + "/small/0", Tree + "/linked/link");
    // A folder whose times are not a second old yet may change again within
    // the same tick of the file system's clock: it is listed on every rescan
    // until then.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::atomic<int> listings{0};
    TKFolderScan::SetListHook([&] { ++listings; });
    struct Restore {
        ~Restore() { TKFolderScan::SetListHook(nullptr); }
    } restore;
    const struct {
        const char* Folder;
        bool Sub;               // SubDir, else Dir
        bool Subdirectories;    // Dir's Include Subdirectories
        std::size_t Count;      // what the listing holds
        bool ListsEveryRescan;  // the folder's times cannot tell
    } cases[] = {
        {"small", false, false, 10, false},  {"large", false, false, large, false},
        {"folders", true, false, 10, false}, {"linked", false, false, 11, true},
        {"deep", false, true, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Folder);
        TKNode* node = nullptr;
        TKDiffValuePin* rescan = nullptr;
        if (c.Sub) {
            auto* sub = AddNode<TKSubDirectoryNode>("SubDir (File)");
            SetTexts(sub->DirectoryPin, {std::string("tree/") + c.Folder});
            node = sub, rescan = sub->RescanPin;
        } else {
            auto* dir = AddNode<TKDirectoryNode>("Dir (File)");
            SetTexts(dir->DirectoryPin, {std::string("tree/") + c.Folder});
            dir->SubdirectoriesPin->SetValuesText(c.Subdirectories ? "1" : "0");
            node = dir, rescan = dir->RescanPin;
        }
        rescan->SetValuesText("1");
        const auto frame = [&] {
            Frame();
            const std::int32_t slices = node->GetSliceCount();
            EXPECT_TRUE(media::WaitForMediaWork(double(zarn::test::KTestPatience.count())));
            return slices;
        };
        std::int32_t slices = 0;
        for (int frames = 0; frames < 20 && slices != static_cast<std::int32_t>(c.Count); ++frames)
            slices = frame();
        ASSERT_EQ(slices, static_cast<std::int32_t>(c.Count));
        const int before = listings.load();
        for (int frames = 0; frames < 10; ++frames) EXPECT_EQ(frame(), static_cast<std::int32_t>(c.Count));
        if (c.ListsEveryRescan)
            EXPECT_GE(listings.load() - before, 5);
        else
            EXPECT_EQ(listings.load() - before, 0) << "a folder that stayed as it was was listed again";
        // A name more shows in the next listing.
        const std::string added = Tree + "/" + c.Folder + (c.Subdirectories ? "/sub" : "") + "/added";
        if (c.Sub)
            std::filesystem::create_directory(added);
        else
            std::ofstream(added).put('x');
        for (int frames = 0; frames < 20 && slices != static_cast<std::int32_t>(c.Count + 1); ++frames)
            slices = frame();
        EXPECT_EQ(slices, static_cast<std::int32_t>(c.Count + 1)) << "the name added never showed";
        rescan->SetValuesText("0");
    }
}

// A file whose size says 0 but that reads on without end (/proc/self/pagemap)
// was read to 256 MB beside the frame, refused, and by Reader read again
// from the start in the next frame, for as long as the patch ran. Reader and
// M3UParser read it up to what the storage rule leaves them and refuse it
// there; Reader does not read it again until it changes. M3UParser refuses a
// file of the kernel's that tells no size unread, with the reason.
TEST_F(FileNodesTest, AFileThatTellsNoSizeIsReadOnlyToTheStorageRuleAndOnce) {
    if (!TKPeakMemory::Available()) GTEST_SKIP() << "memory is counted in the sanitizer build";
    for (const char* name : {"endless.txt", "endless.m3u"})
        ASSERT_EQ(::symlink("/proc/self/pagemap", (Tree + "/" + name).c_str()), 0);
    const std::uint64_t limit = std::uint64_t{8} << 20;
    SetStorageLimit(limit);
    struct Restore {
        ~Restore() {
            SetStorageLimit(0);
            TKFileReaderNode::SetReadHook(nullptr);
        }
    } restore;
    std::atomic<int> begun{0};
    TKFileReaderNode::SetReadHook([&](bool Begins) { begun += Begins ? 1 : 0; });
    const struct {
        const char* Node;
        const char* File;
        const char* Read;
    } cases[] = {{"Reader (File)", "endless.txt", "Do Read"}, {"M3UParser (File)", "endless.m3u", "doRead"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Node);
        FLog->Entries.clear();
        auto* node = AddNode<TKNode>(c.Node);
        node->GetPinByName("Filename")->SetValuesText(std::string("tree/") + c.File);
        node->GetPinByName(c.Read)->SetValuesText("1");
        TKPin* out = node->Outputs.Get(0);
        TKPeakMemory peak;
        for (int frame = 0; frame < 8; ++frame) {
            Frame();
            out->Update(true);
            ASSERT_TRUE(media::WaitForMediaWork(double(zarn::test::KTestPatience.count())));
        }
        Frame();
        out->Update(true);
        EXPECT_LT(peak.Bytes(), static_cast<std::int64_t>(4 * limit));
        if (auto* reader = dynamic_cast<TKFileReaderNode*>(node)) {
            EXPECT_TRUE(FLog->HasPrefix(cmlError, std::string(c.Node) + ": \"" + Tree + "/" + c.File +
                                                      "\" (pin \"Filename\") holds more than 8 MB"));
            EXPECT_EQ(begun.load(), 1) << "a refused file was read again while it stayed the same";
            EXPECT_EQ(reader->ContentPin->GetString(0), "");
            EXPECT_FALSE(reader->Reading());
        } else {
            bool refused = false;
            for (const auto& [severity, text] : FLog->Entries)
                refused = refused || (severity == cmlError &&
                                      text.find("not reading \"" + Tree + "/" + c.File + "\".") != std::string::npos);
            EXPECT_TRUE(refused) << "M3UParser did not say why it refused the file";
            EXPECT_EQ(out->SliceCount, 0);
        }
    }
}

}  // namespace
}  // namespace zarn::test
