// The command line's cluster switches and the modes they leave.
#include <gtest/gtest.h>

#include "ClusterGraphSupport.h"
#include "core/startup/CommandLine.h"

namespace zarn::test {
namespace {

class ClusterCommandLine : public ClusterGraphTest {
protected:
    void TearDown() override {
        DestroyCommandLine();
        ClusterGraphTest::TearDown();
    }
    TKClusterCommandLine Apply(const std::vector<std::string>& Arguments) {
        std::vector<std::string> argv{"zarn"};
        argv.insert(argv.end(), Arguments.begin(), Arguments.end());
        EnsureCommandLine()->Parse(TKCommandLine::MakeCommandLine(argv), false);
        return ApplyClusterCommandLine();
    }
};

TEST_F(ClusterCommandLine, SwitchesSetTheModeAndTitle) {
    const struct {
        std::vector<std::string> Arguments;
        bool Client;
        bool Server;
        const char* Title;
    } rows[] = {
        {{}, false, false, ""},
        {{"/client"}, false, false, ""},
        {{"/server"}, false, true, " SERVER!"},
        {{"/client", "10.1.2.3", "/tmp/c"}, true, false, " CLIENT! 10.1.2.3"},
    };
    for (const auto& row : rows) {
        GNetworkSystem->SetMode(0);
        const TKClusterCommandLine line = Apply(row.Arguments);
        EXPECT_EQ(GNetworkSystem->IsClient(), row.Client) << row.Title;
        EXPECT_EQ(GNetworkSystem->IsServer(), row.Server) << row.Title;
        EXPECT_EQ(line.Title, row.Title);
        EXPECT_EQ(Commander() != nullptr, row.Client || row.Server) << row.Title;
    }
}

TEST_F(ClusterCommandLine, AClientMakesItsHiddenPatchInTheRoot) {
    const TKClusterCommandLine line = Apply({"/client", "127.0.0.1", PathOf("c1")});
    ASSERT_TRUE(line.Client);
    FinishClusterCommandLine(line);
    TKNode* patch = ClusterSystem()->ClientPatch;
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->GetParentPatch(0), Root);
    EXPECT_EQ(ClusterSystem()->ClientPatchClass->Name, "////CLIENT");
    EXPECT_EQ(ExtractFilePath(ClusterSystem()->ClientPatchClass->FileName), PathOf("c1") + "/");
    EXPECT_EQ(patch->GetBounds(btWindow), (TKBounds{9000, 375, 3750, 3750}));
    EXPECT_EQ(dynamic_cast<TKClientCommander*>(Commander())->ClientPatch, patch);
}

TEST_F(ClusterCommandLine, AnEmptyServerHostMeansThisMachineAndTheNetworkIsRebuilt) {
    StartMode(3);
    TKNetwork* first = Net;
    GNetworkSystem->SetServerHost("");
    EXPECT_EQ(GNetworkSystem->GetServerHost(), "127.0.0.1");
    EXPECT_TRUE(GNetworkSystem->IsClient());
    EXPECT_NE(Net, first);
    GNetworkSystem->SetMode(0);
    EXPECT_EQ(Commander(), nullptr);
    EXPECT_EQ(ClusterCommander(), nullptr);
}

}  // namespace
}  // namespace zarn::test
