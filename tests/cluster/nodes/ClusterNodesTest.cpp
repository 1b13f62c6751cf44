// The Boygroup nodes setting the cluster layer up from a patch, and the two
// debug layers drawing it (pictures in the test's folder for a look).
#include <gtest/gtest.h>

#include <QImage>

#include "../graph/ClusterGraphSupport.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedEnums.h"
#include "nodes/cluster/ClusterDebugNodes.h"
#include "nodes/cluster/ClusterNodes.h"
#include "nodes/cluster/Register.h"
#include "nodes/gdi/Register.h"

namespace zarn::test {
namespace {

class ClusterNodes : public ClusterGraphTest {
protected:
    void SetUp() override {
        ClusterGraphTest::SetUp();
        InitColorTypes();
        InitSystemEnums();
        InitGDINodes();
        InitClusterNodes();
    }
    void TearDown() override {
        // The nodes go before their enumerations and layer types.
        for (TKNode* node : FMade) Delete(node);
        FMade.clear();
        FinalizeClusterNodes();
        FinalizeGDINodes();
        FinalizeColorTypes();
        ClusterGraphTest::TearDown();
    }
    template <typename T>
    T* Make(const std::string& Name) {
        TKNode* node = Add(Name);
        if (node) FMade.push_back(node);
        return dynamic_cast<T*>(node);
    }
    // Draws Layer on a W x H canvas; the picture goes to File in the test's folder.
    gdi::Canvas& DrawLayer(TKGDIRenderNode* Layer, const std::string& File) {
        FCanvas = std::make_unique<gdi::Canvas>(320, 260);
        TKGDIDevice device;
        device.SetSize(320, 260);
        device.Canvas = FCanvas.get();
        Layer->LayerEnabled = true;
        Layer->Draw(&device);
        FCanvas->Image().save(QString::fromStdString(PathOf(File)));
        if (const char* keep = std::getenv("ZARN_KEEP_PICTURES"))
            FCanvas->Image().save(QString::fromStdString(std::string(keep) + "/" + File));
        return *FCanvas;
    }
    static bool AnyInk(const gdi::Canvas& Canvas) {
        for (int y = 0; y < Canvas.Height(); ++y)
            for (int x = 0; x < Canvas.Width(); ++x)
                if (Canvas.GetPixel(x, y) != 0) return true;
        return false;
    }
    std::vector<TKNode*> FMade;
    std::unique_ptr<gdi::Canvas> FCanvas;
};

TEST_F(ClusterNodes, TheServerNodeSetsLogLevelAndClientList) {
    StartMode(4);
    GNetworkSystem->LogLevel = cmnllFull;
    auto* server = Make<TKBoygroupServerNode>("Boygroup (ZARN Server)");
    ASSERT_NE(server, nullptr);
    Frame();
    // The default "None" switches the cluster log off while the node exists.
    EXPECT_EQ(GNetworkSystem->LogLevel, cmnllNone);
    SetPin(server, "Clients", " 198.51.100.2 ");
    TKPatchAction* action = Root->NewPatchAction();
    TKPinAction* pin = action->AddNode(server->NodeId)->AddPin("Clients");
    pin->SetSliceCount(2);
    pin->AddValue(" 198.51.100.2 ");
    pin->AddValue("198.51.100.3\t");
    Perform(action);
    Frame();
    ASSERT_EQ(Net->GetMachineCount(), 2);
    EXPECT_EQ(Net->GetMachine(0)->HostName, "198.51.100.2");
    EXPECT_EQ(Net->GetMachine(1)->MachineID, 2);
    Net->GetMachine(1)->Connected = true;
    EXPECT_EQ(server->ConnectedPin->GetValuesText(), "0,1");
    SetPin(server, "Clients", "198.51.100.2");
    Frame();
    EXPECT_EQ(Net->GetMachineCount(), 1);
    EXPECT_EQ(server->ConnectedPin->GetSliceCount(), 1);
    SetPin(server, "Broadcast Mode", "TCP");
    Frame();
    EXPECT_EQ(GNetworkSystem->BroadcastMode, cmnllTCP);
}

TEST_F(ClusterNodes, ClientIDIsTheMachineIdLessOneOnAClientAndServerIDElsewhere) {
    auto* id = Make<TKBoygroupIDNode>("Boygroup (ZARN Client)");
    ASSERT_NE(id, nullptr);
    SetPin(id, "ServerID", "5");
    Frame();
    EXPECT_EQ(id->ClientIDPin->GetValue(0), 5);
    StartMode(4);
    Frame();
    EXPECT_EQ(id->ClientIDPin->GetValue(0), 5);
    GNetworkSystem->SetMode(0);
    StartMode(3);
    Net->LocalMachine->MachineID = 3;
    SetPin(id, "Graph Request", "OnFirstConnectOnly");
    Frame();
    EXPECT_EQ(id->ClientIDPin->GetValue(0), 2);
    EXPECT_EQ(GNetworkSystem->GraphRequestMode, cmnllOnFirstConnectOnly);
}

TEST_F(ClusterNodes, GraphShowsTheRegisterOrThatThereIsNone) {
    auto* graph = Make<TKGraphStatsNode>("Graph (Debug)");
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(TKGraphStatsNode::RegisterLines(),
              std::vector<std::string>{"you are not a part of a boygroup, are you?"});
    EXPECT_TRUE(AnyInk(DrawLayer(graph, "graph-off.png")));
    StartMode(4);
    EXPECT_EQ(TKGraphStatsNode::RegisterLines(), std::vector<std::string>{"current object register is empty"});
    Add("Counter (PatchTest)", "BoyGroup");
    Add("Sink (PatchTest)", "BoyGroup");
    Add("Setting (PatchTest)", "BoyGroup");
    const auto lines = TKGraphStatsNode::RegisterLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "current object register contains 3 nodes");
    EXPECT_EQ(lines[1], "00000001 - Counter (PatchTest)");
    EXPECT_EQ(lines[3], "00000003 - Setting (PatchTest)");
    SetPin(graph, "Log Data", "1");
    graph->LogDataPin->Update(true);
    DrawLayer(graph, "graph-server.png");
    EXPECT_TRUE(Logged(cmlMessage, "00000002 - Sink (PatchTest)"));
}

TEST_F(ClusterNodes, NetworkStatusListsTheClientsOrLogsThatItCannot) {
    auto* status = Make<TKNetworkStatsNode>("NetworkStatus (Debug)");
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(AnyInk(DrawLayer(status, "netstats-off.png")));
    EXPECT_TRUE(Logged(cmlError, "error rendering netstats"));
    StartMode(4);
    const std::vector<std::string> clients{"198.51.100.2", "198.51.100.3"};
    Net->SetMachineList(&clients);
    Net->GetMachine(0)->Connected = true;
    Net->BytesSent = 480;
    Net->FramesSent = 20;
    EXPECT_TRUE(AnyInk(DrawLayer(status, "netstats-server.png")));
}

}  // namespace
}  // namespace zarn::test
