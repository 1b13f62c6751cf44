// What the writing file nodes leave: a failed append taken back whole, a
// replace that refuses a file the user may not write, a move onto another
// name of its own source told as such; and M3UParser refusing names that
// stand for no regular file.
#include <grp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../../support/Patience.h"
#include "FileNodesFixture.h"
#include "core/runtime/Log.h"
#include "nodes/files/MP3Nodes.h"
#include "platform/media/MediaProbe.h"
#include "utils/FileUtils.h"
#include "utils/WritePath.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

class FileWritersTest : public FileNodesTest {
protected:
    // Whether an error was logged that holds every one of Parts.
    bool LoggedError(const std::vector<std::string>& Parts) const {
        return std::any_of(FLog->Entries.begin(), FLog->Entries.end(), [&](const auto& e) {
            return e.first == cmlError &&
                   std::all_of(Parts.begin(), Parts.end(), [&](const std::string& Part) {
                       return e.second.find(Part) != std::string::npos;
                   });
        });
    }
    // The entries of Folder whose names start with ".~" (temporary files).
    static int Temporaries(const std::string& Folder) {
        int count = 0;
        for (const auto& e : fs::directory_iterator(Folder))
            if (e.path().filename().string().rfind(".~", 0) == 0) ++count;
        return count;
    }
    // Body in a child with a 1 MB tmpfs at Mount (its own mount namespace); 77 when that is not allowed.
    static int OnAFullDisk(const std::string& Mount, const std::function<int()>& Body) {
        return InChild([&] {
            if (::unshare(CLONE_NEWNS) != 0) return 77;
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
            if (::mount("zarn-test", Mount.c_str(), "tmpfs", 0, "size=1m") != 0) return 77;
            return Body();
        });
    }
};

// 2 MB appended to a file of 12 bytes on a 1 MB file system: the first
// megabyte went in before the disk was full, and stayed at the end of the
// file (a torn record) while the log said only that the write failed. What
// went in is now cut off again, and the log says so; the log file sink, an
// appender too, leaves no torn line either.
TEST_F(FileWritersTest, AFailedAppendIsTakenBackAndTheLogSaysSo) {
    const std::string mount = PathOf("ram");
    fs::create_directories(mount);
    const std::string older = "line 1\nline\n";
    const std::string big(2 << 20, 'a');
    struct Case {
        const char* Name;
        std::function<bool()> Append;  // false when it did not report the failure
    };
    auto* writer = AddNode<TKFileWriterNode>("Writer (File)");
    SetTexts(writer->FilenamePin, {mount + "/log.txt"});
    writer->AppendPin->SetValuesText("1");
    writer->ContentPin->SetString(0, big);
    writer->WritePin->SetValuesText("1");
    const Case cases[] = {
        {"Writer (File)",
         [&] {
             Frame();
             return LoggedError({"\"" + mount + "/log.txt\"", "No space left on device", "taken back",
                                 "as it was (12 bytes)"});
         }},
        {"log file",
         [&] {
             TKFileLogSink sink(&ProgramLog());
             sink.SetFileName(mount + "/log.txt");
             sink.Write(TKLogEntry(big, cmlError, 0, 0));
             return sink.IsDisabled();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int status = OnAFullDisk(mount, [&] {
            std::ofstream(mount + "/log.txt", std::ios::binary) << older;
            if (!c.Append()) return 1;
            return Read(mount + "/log.txt") == older ? 0 : 2;
        });
        if (status == 77) GTEST_SKIP() << "no privilege to mount a tmpfs in a mount namespace";
        EXPECT_EQ(status, 0) << "1: the failure was not reported as taken back, 2: the file changed";
    }
}

// An append that fits is whole, and a second one goes after it.
TEST_F(FileWritersTest, AnAppendThatFitsGoesInWhole) {
    const std::string file = Put("a.txt", "one");
    AppendStringToFile("two", file);
    AppendStringToFile("", file);
    AppendStringToFile("three", file);
    EXPECT_EQ(Read(file), "onetwothree");
}

// The replace through a new file and a rename needs only the folder's
// permission: as an unprivileged user, Writer replaced a 0444 file in a
// writable folder (it kept mode 0444), where `echo >` and `cp` are refused.
// Every writer that replaces a file now refuses one the user could not open
// for writing, with the reason, and leaves it (and no temporary) as it was.
TEST_F(FileWritersTest, AFileTheUserMayNotWriteIsNotReplaced) {
    const std::string folder = PathOf("user");
    fs::create_directories(folder);
    const std::string kept = folder + "/ro.txt";
    const std::string source = folder + "/src.txt";
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
    struct Case {
        const char* Name;
        std::function<bool()> Write;  // false when it did not report the refusal
    };
    const auto node = [&](const char* Name, std::vector<std::pair<const char*, std::string>> Pins,
                          const char* Bang) {
        return [this, Name, Pins, Bang, kept] {
            auto* n = AddNode<TKNode>(Name);
            for (const auto& [pin, text] : Pins) n->GetPinByName(pin)->SetValuesText(text);
            n->GetPinByName(Bang)->SetValuesText("1");
            Frame();
            if (auto* copier = dynamic_cast<TKThreadedFileCopyNode*>(n)) {
                if (!copier->Thread) return false;
                while (!copier->Thread->Finished.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (copier->Thread->GetErrorCount() != 1) return false;
                Frame();  // the node takes the ended copy in, and tells what failed
            }
            return LoggedError({"\"" + kept + "\"", "Permission denied"});
        };
    };
    const std::vector<std::pair<const char*, std::string>> copy = {{"FromFilename", source},
                                                                   {"ToFilename", kept}};
    const Case cases[] = {
        {"Writer (File)", node("Writer (File)", {{"Filename", kept}, {"Content", "new"}}, "doWrite")},
        {"Copier (File)", node("Copier (File)", copy, "doCopy")},
        {"Copier (File Async)", node("Copier (File Async)", copy, "doCopy")},
        {"Mover (File)", node("Mover (File)", copy, "doMove")},
        {"ReplaceFileKeepingMode",
         [&] {
             try {
                 ReplaceFileKeepingMode("new", kept);
             } catch (const EKFileError& e) {
                 return std::string(e.what()).find("Permission denied") != std::string::npos;
             }
             return false;
         }},
        {"TKReplacingFile",
         [&] {
             TKReplacingFile file;
             return !file.Open(kept) && file.Error().find("Permission denied") != std::string::npos;
         }},
        {"CreateFileBeside",
         [&] {
             std::string temp;
             return CreateFileBeside(kept, temp) < 0 && errno == EACCES && temp.empty();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(kept) << "old";
        std::ofstream(source) << "source";
        ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        if (::geteuid() == 0) {
            for (const std::string& p : {folder, kept, source}) ASSERT_EQ(::chown(p.c_str(), user, group), 0);
        }
        const int status = InChild([&] {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
                                     ::setresuid(user, user, user) != 0))
                return 77;
            // The folder is the user's and writable: only the file's own mode refuses.
            if (::access(folder.c_str(), W_OK) != 0 || ::access(kept.c_str(), W_OK) == 0) return 78;
            if (!c.Write()) return 1;
            struct stat info {};
            if (::stat(kept.c_str(), &info) != 0 || (info.st_mode & 07777) != 0444) return 2;
            if (Read(kept) != "old" || Read(source) != "source") return 3;
            return Temporaries(folder) == 0 ? 0 : 4;
        });
        if (status == 77) GTEST_SKIP() << "cannot become an unprivileged user here";
        EXPECT_EQ(status, 0) << "1: not refused with the reason, 2: the mode changed, 3: a file changed, "
                                "4: a temporary file was left, 78: the setup is wrong";
    }
}

// Moving a.bin onto h.bin, a hard link of it: the rename does nothing and
// reported nothing. It is now refused with the reason, both names kept.
TEST_F(FileWritersTest, AMoveOntoAHardLinkOfItsSourceSaysTheyAreTheSameFile) {
    const std::string a = Put("a.bin", "bytes");
    const std::string h = Tree + "/h.bin";
    ASSERT_EQ(::link(a.c_str(), h.c_str()), 0);
    auto* mover = AddNode<TKFileMoverNode>("Mover (File)");
    SetTexts(mover->FromPin, {a});
    SetTexts(mover->ToPin, {h});
    mover->MovePin->SetValuesText("1");
    Frame();
    EXPECT_TRUE(LoggedError({"Cannot move \"" + a + "\" to \"" + h + "\". They are the same file."}));
    EXPECT_EQ(Read(a), "bytes");
    EXPECT_EQ(Read(h), "bytes");
}

// M3UParser gave empty outputs and said nothing for names that are no
// regular file; Reader logs why for the same names. Now so does M3UParser,
// whatever the extension, without opening them.
TEST_F(FileWritersTest, M3UParserRefusesNamesThatAreNoRegularFileWithAReason) {
    const std::string fifo = Tree + "/fifo.m3u";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket = Tree + "/socket.m3u";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string folder = Tree + "/folder.m3u";
    fs::create_directories(folder);
    const struct {
        std::string Name, Reason;
    } cases[] = {
        {fifo, "It is a FIFO, not a regular file."},          {socket, "It is a socket, not a regular file."},
        {"/dev/zero", "It is a device, not a regular file."}, {folder, "It is a folder, not a regular file."},
        {"/proc/self/pagemap", "not a regular file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FLog->Entries.clear();
        auto* node = AddNode<TKM3UParserNode>("M3UParser (File)");
        SetTexts(node->FilenamePin, {c.Name});
        node->MP3FilePin->Update(true);
        for (int round = 0; round < 5 && node->Reading(); ++round) {
            ASSERT_TRUE(media::WaitForMediaWork(double(KTestPatience.count())));
            Frame();
        }
        EXPECT_EQ(Texts(node->MP3FilePin), std::vector<std::string>{});
        EXPECT_TRUE(LoggedError({"M3UParser", "not reading \"" + c.Name + "\".", c.Reason}));
    }
    ::close(fd);
    // A regular file that is no playlist by its name is passed over without a word.
    FLog->Entries.clear();
    auto* node = AddNode<TKM3UParserNode>("M3UParser (File)");
    SetTexts(node->FilenamePin, {Put("list.txt", "a.mp3\n")});
    node->MP3FilePin->Update(true);
    for (int round = 0; round < 5 && node->Reading(); ++round) {
        ASSERT_TRUE(media::WaitForMediaWork(double(KTestPatience.count())));
        Frame();
    }
    EXPECT_EQ(Texts(node->MP3FilePin), std::vector<std::string>{});
    EXPECT_FALSE(LoggedAny(cmlError));
}

}  // namespace
}  // namespace zarn::test
