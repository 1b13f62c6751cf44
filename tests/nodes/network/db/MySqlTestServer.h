// MariaDB servers of a test's (or a benchmark's) own: a data folder made by
// mariadb-install-db in a temporary folder, mariadbd on 127.0.0.1 at a port of
// the caller's choice with a private socket and no binary log, a user with a
// password and a database for the nodes, and an administrator connection for
// the caller's own statements. The server stops and its folder goes with the
// object, or with the process that started it. mariadb-install-db runs once a
// process (seconds of CPU time): every server starts on a copy of the data
// folder it made, as fresh as its own install.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../support/TestChildren.h"
#include "platform/net/MariaDbClient.h"
#include "../../../support/Patience.h"

namespace zarn::test {

inline constexpr char KMySqlUser[] = "zarn_user";
inline constexpr char KMySqlPassword[] = "zarn-secret";
inline constexpr char KMySqlDatabase[] = "zarn_test";
inline constexpr std::uint16_t KMySqlPort = 33306;

// A server program: in the usual places, else on PATH; empty when missing.
inline std::string MySqlServerTool(const std::string& Name) {
    std::vector<std::string> folders = {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"};
    if (const char* path = std::getenv("PATH")) {
        std::stringstream list(path);
        for (std::string folder; std::getline(list, folder, ':');) folders.push_back(folder);
    }
    for (const std::string& folder : folders) {
        const std::string file = folder + "/" + Name;
        if (::access(file.c_str(), X_OK) == 0) return file;
    }
    return "";
}

class TKMySqlTestServer {
public:
    TKMySqlTestServer() = default;
    TKMySqlTestServer(const TKMySqlTestServer&) = delete;
    TKMySqlTestServer& operator=(const TKMySqlTestServer&) = delete;
    ~TKMySqlTestServer() { Stop(); }

    // Empty when the server runs; else why not. Missing is set when the
    // server programs are not installed (a reason to skip, not to fail).
    std::string Start(std::uint16_t APort, bool& Missing) {
        Port = APort;
        const std::string server = MySqlServerTool("mariadbd");
        const std::string install = MySqlServerTool("mariadb-install-db");
        Missing = server.empty() || install.empty();
        if (Missing) return "the MariaDB server programs (mariadbd, mariadb-install-db) are not installed";
        Folder = NewTemporaryFolder("zarn-mysql-");
        if (Folder.empty()) return "no temporary folder";
        const std::string data = "--datadir=" + Folder + "/data";
        // Small buffers and a temporary folder of its own: several servers
        // may run at once, one per test process.
        std::filesystem::create_directory(Folder + "/tmp");
        const std::vector<std::string> small = {"--innodb-buffer-pool-size=8M", "--innodb-log-file-size=4M"};
        std::vector<std::string> installArgs = {install, "--no-defaults", "--auth-root-authentication-method=normal",
                                                "--skip-test-db"};
        std::vector<std::string> serverArgs = {server,
                                               "--no-defaults",
                                               data,
                                               "--socket=" + Folder + "/socket",
                                               "--port=" + std::to_string(Port),
                                               "--bind-address=127.0.0.1",
                                               "--skip-log-bin",
                                               "--skip-name-resolve",
                                               "--pid-file=" + Folder + "/pid",
                                               "--log-error=" + Folder + "/error.log",
                                               "--tmpdir=" + Folder + "/tmp"};
        if (::geteuid() == 0) {
            installArgs.push_back("--user=root");
            serverArgs.push_back("--user=root");
        }
        installArgs.insert(installArgs.end(), small.begin(), small.end());
        serverArgs.insert(serverArgs.end(), small.begin(), small.end());
        const std::string installed = Installed(installArgs);
        if (!installed.empty()) return installed;
        std::error_code copied;
        std::filesystem::copy(Template().Folder + "/data", Folder + "/data", std::filesystem::copy_options::recursive,
                              copied);
        if (copied) return "the installed data folder could not be copied: " + copied.message();
        int status = 0;
        FPid = Spawn(serverArgs, Folder + "/server.log");
        if (FPid < 0) return "mariadbd could not be started";
        // Up once it takes connections; a generous bound for a loaded machine.
        TKDBSettings root;
        root.Host = "127.0.0.1";
        root.Port = Port;
        root.UserName = "root";
        const auto deadline = std::chrono::steady_clock::now() + test::KTestPatience;
        for (;;) {
            try {
                Admin.Connect(root);
                break;
            } catch (const EKDBError&) {
            }
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                return "mariadbd ended: " + Tail(Folder + "/error.log");
            }
            if (std::chrono::steady_clock::now() > deadline)
                return "mariadbd did not start: " + Tail(Folder + "/error.log");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::string user = std::string("'") + KMySqlUser + "'@'%'";
        Run(std::string("CREATE DATABASE ") + KMySqlDatabase + " CHARACTER SET utf8mb4");
        Run("CREATE USER " + user + " IDENTIFIED BY '" + KMySqlPassword + "'");
        Run(std::string("GRANT ALL ON ") + KMySqlDatabase + ".* TO " + user);
        return "";
    }

    void Stop() {
        Admin.Disconnect();
        EndTestChild(FPid, SIGTERM);
        if (!Folder.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(Folder, ec);
            Folder.clear();
        }
    }

    // The administrator's statements: one without rows, or the rows as the
    // texts of their first column.
    void Run(const std::string& Sql) { Admin.Execute(Sql); }
    std::vector<std::string> Column(const std::string& Sql) {
        TKDBResult result;
        Admin.Query(Sql, result);
        std::vector<std::string> texts;
        for (std::int32_t r = 0; r < result.RecordCount(); ++r) texts.emplace_back(result.Value(r, 0));
        return texts;
    }
    std::string Value(const std::string& Sql) {
        const std::vector<std::string> texts = Column(Sql);
        return texts.empty() ? std::string() : texts.front();
    }

    std::uint16_t Port = 0;
    std::string Folder;
    TKDBConnection Admin;

private:
    // A new folder of the temporary folder whose name starts with Prefix; "" when none could be made.
    static std::string NewTemporaryFolder(const std::string& Prefix) {
        const std::string base = (std::filesystem::temp_directory_path() / (Prefix + "XXXXXX")).string();
        std::vector<char> name(base.begin(), base.end());
        name.push_back('\0');
        return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
    }

    // The process's installed data folder: made by the first server, removed
    // when the process ends.
    struct TKTemplate {
        std::string Folder;  // empty until made
        std::string Failure;
        ~TKTemplate() {
            std::error_code ec;
            if (!Folder.empty()) std::filesystem::remove_all(Folder, ec);
        }
    };
    static TKTemplate& Template() {
        static TKTemplate made;
        return made;
    }
    // Empty once the template's data folder is installed; else why not.
    // InstallArgs: mariadb-install-db and its options but the folders.
    static std::string Installed(std::vector<std::string> InstallArgs) {
        TKTemplate& made = Template();
        if (!made.Folder.empty() || !made.Failure.empty()) return made.Failure;
        made.Folder = NewTemporaryFolder("zarn-mysql-install-");
        if (made.Folder.empty()) return made.Failure = "no temporary folder";
        std::filesystem::create_directory(made.Folder + "/tmp");
        InstallArgs.insert(InstallArgs.end(), {"--datadir=" + made.Folder + "/data", "--tmpdir=" + made.Folder + "/tmp"});
        const pid_t installer = Spawn(InstallArgs, made.Folder + "/install.log");
        int status = 0;
        if (installer < 0 || ::waitpid(installer, &status, 0) != installer || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            made.Failure = "mariadb-install-db failed: " + Tail(made.Folder + "/install.log");
        return made.Failure;
    }

    // The child ends with the test process, also when that dies mid-test,
    // and writes into its log, never into the test's output.
    static pid_t Spawn(const std::vector<std::string>& Args, const std::string& Log) {
        const int output = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (output < 0) return -1;
        const pid_t pid = StartTestChild(Args, TKChildOutput{output, output});
        ::close(output);
        return pid;
    }
    static std::string Tail(const std::string& File) {
        std::ifstream in(File);
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
    }

    pid_t FPid = -1;
};

}  // namespace zarn::test
