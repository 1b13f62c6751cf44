// A machine that answers as the cluster server can make a client build any
// node it names. It once made a client start /bin/touch on a file outside the
// client folder and copy a file from outside into it. Here a scripted server
// (a bare listener on the cluster port, inside the test's own network
// namespace) sends such graphs to a real client; the client's own settings
// file decides what it builds and runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../platform/net/NetTestSupport.h"
#include "../graph/ClusterGraphSupport.h"
#include "cluster/Frames.h"
#include "cluster/TCPIPNetwork.h"
#include "core/runtime/IdleTimer.h"
#include "core/startup/CommandLine.h"
#include "nodes/files/Register.h"
#include "nodes/system/Register.h"
#include "nodes/system/SystemServices.h"
#include "platform/net/TcpServer.h"
#include "utils/FileUtils.h"

namespace zarn::test {
namespace {

using nettest::WaitUntil;

struct TKCountingPower : IKSystemPower {
    std::vector<TKPowerAction> Calls;
    bool Perform(TKPowerAction Action, std::string&) override {
        Calls.push_back(Action);
        return true;
    }
};

class HostileServerTest : public ClusterGraphTest {
protected:
    void SetUp() override {
        ClusterGraphTest::SetUp();
        ClusterSystem()->MakeNetwork = nullptr;  // the real sockets
        EnsureCommandLine();
        InitSystemNodes();
        InitFileNodes();
        SetSystemPower(&Power);
        SetIdleDriver(&Driver);
        GMainloop->SetEnabled(true);
        std::filesystem::create_directories(PathOf("client"));
        std::filesystem::create_directories(PathOf("outside"));
        std::filesystem::create_directories(PathOf("config/zarn"));
        SaveStringToFile("secret", PathOf("outside/secret.txt"));
        ::setenv("XDG_CONFIG_HOME", PathOf("config").c_str(), 1);
    }
    void TearDown() override {
        Server.reset();
        if (GNetworkSystem) GNetworkSystem->SetMode(0);
        DrainPosted();
        ::unsetenv("XDG_CONFIG_HOME");
        SetSystemPower(nullptr);
        // The nodes go before the types of their pins.
        FinalizeClusterUnit();
        FinalizePatchFactory();
        DestroyNodeFactory();
        FinalizeFileNodes();
        FinalizeSystemNodes();
        ClusterGraphTest::TearDown();
        SetIdleDriver(nullptr);
        DestroyCommandLine();
    }

    // The [Cluster] group of this machine's settings file.
    void Settings(const std::string& Lines) {
        SaveStringToFile("[Cluster]\n" + Lines, PathOf("config/zarn/zarn.conf"));
    }

    // Client mode against 127.0.0.1, building into PathOf("client"), and the
    // scripted server it connects to.
    void Connect() {
        Server = std::make_unique<TKTCPServer>();
        Server->TrimLineEnd = false;
        Server->SetPort(3333, true);
        ASSERT_TRUE(Server->GetActive());
        GNetworkSystem->SetServerHost("127.0.0.1");
        GNetworkSystem->SetMode(3);
        if (!ClusterSystem()->ClientPatch) ClusterSystem()->CreateClientPatch(PathOf("client") + "\\");
        Net = dynamic_cast<TKTCPIPNetwork*>(ClusterSystem()->GetNetwork());
        ASSERT_NE(Net, nullptr);
        ASSERT_TRUE(
            WaitUntil([&] { return Net->LocalMachine->Connected && Server->GetConnectionCount() == 1; },
                      [&] { Net->Poll(); }));
    }
    // The packets as one server frame (each addressed to machine 1, then the
    // flush), applied by the client; then two frames of the main loop.
    void Send(const std::vector<std::vector<std::uint8_t>>& Packets) {
        std::string stream;
        for (const auto& packet : Packets)
            stream += BuildFrame(1, Sequence++, KFrameData, packet.data(),
                                 static_cast<std::int32_t>(packet.size()));
        stream += BuildFrame(KFrameAllMachines, Sequence++, KFrameFlush, nullptr, 0);
        const std::int32_t expected = Net->FramesReceived + static_cast<std::int32_t>(Packets.size()) + 1;
        Server->SendBufferToAll(stream.data(), static_cast<std::int32_t>(stream.size()));
        ASSERT_TRUE(WaitUntil([&] { return Net->FramesReceived == expected; }, [&] { Net->Poll(); }));
        Frame();
        Frame();
    }
    // The position of Pin in a node of class Name, as the packets name pins.
    std::int32_t PinOf(const std::string& Name, const std::string& Pin) {
        TKNode* node = GNodeFactory->CreateNode(Name, Root, 1000, "");
        const std::int32_t index = node->IndexOfPin(node->GetPinByName(Pin));
        GNodeFactory->ReleaseNode(node);
        return index;
    }
    TKClientCommander* Client() const { return dynamic_cast<TKClientCommander*>(Commander()); }
    std::string Script(const std::string& Name, const std::string& Body) {
        const std::string path = PathOf(Name);
        SaveStringToFile("#!/bin/sh\n" + Body, path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    TKCountingPower Power;
    TKSteppedIdleDriver Driver{&FCounter};
    std::unique_ptr<TKTCPServer> Server;
    TKTCPIPNetwork* Net = nullptr;
    std::int32_t Sequence = 0;
};

const char* const KShell = "ShellExecute (Windows)";
const char* const KShutdown = "Shutdown (Windows)";
const char* const KCopier = "Copier (File)";
const char* const KGamma = "SetGammaRamp (Windows)";

// Shell, power, the display and a copy from outside the client folder:
// refused with a log line by default, done when this machine's settings allow
// each group.
TEST_F(HostileServerTest, ActsBeyondThePatchNeedTheClientsOwnSetting) {
    const std::string touched = PathOf("outside/touched");
    const std::string touch = Script("outside/touch.sh", "touch '" + touched + "'\n");
    const std::string copied = PathOf("client/copied.txt");
    struct {
        const char* Name;
        const char* Settings;
        bool Allowed;
    } cases[] = {
        {"nothing allowed (no settings)", "", false},
        {"switched off explicitly", "AllowShell = 0\nAllowPower = off\nAllowDesktop = 0\nAllowOutsideFiles = no\n",
         false},
        {"every group allowed", "AllowShell = 1\nAllowPower = yes\nAllowDesktop = on\nAllowOutsideFiles = true\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Settings(c.Settings);
        std::filesystem::remove(touched);
        std::filesystem::remove(copied);
        Power.Calls.clear();
        FLog->Entries.clear();
        Connect();
        const std::int32_t block = PinOf(KShell, "Block until finished");
        Send({EncodeCreateNode(KShell, 1), EncodeSetValue(1, PinOf(KShell, "File"), touch),
              EncodeSetValue(1, block, "1"), EncodeSetValue(1, PinOf(KShell, "Do Execute"), "1"),
              EncodeCreateNode(KShutdown, 2), EncodeSetValue(2, PinOf(KShutdown, "Action"), "PowerOff"),
              EncodeSetValue(2, PinOf(KShutdown, "Do it"), "1"), EncodeCreateNode(KCopier, 3),
              EncodeSetValue(3, PinOf(KCopier, "FromFilename"), PathOf("outside/secret.txt")),
              EncodeSetValue(3, PinOf(KCopier, "ToFilename"), copied),
              EncodeSetValue(3, PinOf(KCopier, "doCopy"), "1"),
              EncodeCreateNode(KGamma, 4)});
        EXPECT_EQ(std::filesystem::exists(touched), c.Allowed);
        EXPECT_EQ(Power.Calls.empty(), !c.Allowed);
        EXPECT_EQ(std::filesystem::exists(copied), c.Allowed);
        EXPECT_EQ(Client()->Register.HasHandle(1), c.Allowed);
        EXPECT_EQ(Client()->Register.HasHandle(2), c.Allowed);
        EXPECT_TRUE(Client()->Register.HasHandle(3)) << "a copier is built; only its outside copy is refused";
        EXPECT_EQ(Client()->Register.HasHandle(4), c.Allowed);
        const std::string refusals[] = {
            std::string("refused to create node ") + KShell +
                ": it starts programs or makes any node; [Cluster] AllowShell = 1 allows it",
            std::string("refused to create node ") + KShutdown +
                ": it switches this machine's power; [Cluster] AllowPower = 1 allows it",
            std::string("refused to create node ") + KGamma +
                ": it acts on this machine's desktop, input or other programs; [Cluster] AllowDesktop = 1 allows it",
            "Copier: not copied: \"" + PathOf("outside/secret.txt") +
                "\" lies outside the cluster client's folder \"" + PathOf("client") +
                "/\"; [Cluster] AllowOutsideFiles = 1 allows it",
        };
        for (const std::string& refusal : refusals) EXPECT_EQ(LoggedWarning(refusal), !c.Allowed) << refusal;
        if (c.Allowed) {
            EXPECT_TRUE(LoggedWarning("ShellExecute starts \"" + touch + "\""));
            EXPECT_TRUE(LoggedWarning("asking the system for PowerOff"));
        }
        Client()->ClearGraph();
        GNetworkSystem->SetMode(0);
        Server.reset();
        DrainPosted();
    }
}

// Inside the client folder the copier works without any setting; a copier in
// a patch of this machine's own is not the server's and copies from anywhere.
TEST_F(HostileServerTest, CopiesInsideTheClientFolderAndLocalNodesStayUntouched) {
    Settings("");
    SaveStringToFile("inside", PathOf("client/in.txt"));
    Connect();
    Send({EncodeCreateNode(KCopier, 1),
          EncodeSetValue(1, PinOf(KCopier, "FromFilename"), PathOf("client/in.txt")),
          EncodeSetValue(1, PinOf(KCopier, "ToFilename"), PathOf("client/out.txt")),
          EncodeSetValue(1, PinOf(KCopier, "doCopy"), "1")});
    EXPECT_EQ(LoadFileToString(PathOf("client/out.txt")), "inside");

    // This machine's own patch, saved in a folder of its own (a client's
    // nodes write only inside their patch's folder).
    std::filesystem::create_directories(PathOf("home"));
    Root->PatchClass->SetFileName(PathOf("home/root.znp"));
    TKNode* local = Add(KCopier);
    ASSERT_NE(local, nullptr);
    SetPin(local, "FromFilename", PathOf("outside/secret.txt"));
    SetPin(local, "ToFilename", PathOf("home/local.txt"));
    SetPin(local, "doCopy", "1");
    Frame();
    EXPECT_EQ(LoadFileToString(PathOf("home/local.txt")), "secret");
}

// With a key in this machine's settings, a server that cannot prove it gets
// nothing built, even what the settings allow.
TEST_F(HostileServerTest, AKeyInTheSettingsRefusesAServerWithoutIt) {
    Settings("AllowShell = 1\nKey = only we know\n");
    const std::string touched = PathOf("outside/touched");
    const std::string touch = Script("outside/touch.sh", "touch '" + touched + "'\n");
    Connect();
    std::string stream;
    for (const auto& packet : {EncodeCreateNode(KShell, 1), EncodeSetValue(1, PinOf(KShell, "File"), touch),
                               EncodeSetValue(1, PinOf(KShell, "Do Execute"), "1")})
        stream +=
            BuildFrame(1, Sequence++, KFrameData, packet.data(), static_cast<std::int32_t>(packet.size()));
    stream += BuildFrame(KFrameAllMachines, Sequence++, KFrameFlush, nullptr, 0);
    Server->SendBufferToAll(stream.data(), static_cast<std::int32_t>(stream.size()));
    ASSERT_TRUE(WaitUntil([&] { return !Net->LocalMachine->Connected; }, [&] { Net->Poll(); }));
    Frame();
    EXPECT_TRUE(LoggedWarning("Network refuses server 127.0.0.1: it did not prove the shared key"));
    EXPECT_EQ(Client()->Register.GetCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(touched));
}

}  // namespace
}  // namespace zarn::test
