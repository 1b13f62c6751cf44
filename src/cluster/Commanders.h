// The two concrete commanders. The client builds the server's graph inside
// its own patch "////CLIENT" and asks for the whole graph whenever it
// connects; the server answers such a request with a dump of the announced
// graph and only logs every other command a client sends.
#pragma once

#include <string>

#include "cluster/Commander.h"

namespace zarn {

class TKPatchClass;

class TKClientCommander : public TKNetworkCommander {
public:
    // Asks for the server's graph on every OnConnected of the network.
    explicit TKClientCommander(TKNetwork* ANetwork);
    ~TKClientCommander() override;

    // "requesting scene graph for machine %d" (whatever the log level), then
    // a request dump to the server.
    void RequestSceneGraph();
    // Releases every node built for the server and empties the register.
    void ClearGraph();

    void ReceiveRequestDump(std::int32_t Machine) override;
    void ReceiveClearGraph(std::int32_t Machine) override;
    // Builds Name in the client patch. A file name ("*.fx", "*.dll" or any
    // absolute path) is built only when it lies inside the program's effects,
    // freeframe or modules folder or the client folder: the server names
    // registered files by macro or bare name, and nothing else is a file a
    // peer may make this machine load.
    void CreateReceivedNode(const std::string& Name, TKNode*& Node) override;
    void DestroyReceivedNode(TKNode* Node) override;
    void DisconnectReceivedPins(TKPin* Output, TKPin* Input) override;
    void SetReceivedPinValues(TKNode* Node, TKPin* Pin, const std::string& Text) override;
    void SubscribeReceivedPin(TKPin* Pin) override;
    void UnsubscribeReceivedPin(TKPin* Pin) override;
    void ConnectReceivedPins(TKPin* Output, TKPin* Input) override;

    // Where the received nodes go: the client patch and its class (whose file
    // name's folder is the client folder). Set by the network system.
    TKNode* ClientPatch = nullptr;
    TKPatchClass* ClientPatchClass = nullptr;
    std::int32_t NextNodeID = 0;

private:
    void HandleRequest(void* Sender, const TKVariant& Value);
    // The folder relative file names resolve against.
    std::string ClientFolder() const;
    // Name as the factory creates it, "" when it may not be built here.
    std::string ResolveReceivedName(const std::string& Name) const;
};

class TKServerCommander : public TKNetworkCommander {
public:
    using TKNetworkCommander::TKNetworkCommander;

    // The dump: a clear graph, every announced node, their configuration
    // values, then each input's link (when made in a patch between announced
    // nodes) or its values; all addressed to Machine only.
    void ReceiveRequestDump(std::int32_t Machine) override;
    void ReceiveClearGraph(std::int32_t Machine) override;
    // A client never removes what the server announced: only logged.
    void ReceiveDestroyNode(std::int32_t Handle) override;
    void CreateReceivedNode(const std::string& Name, TKNode*& Node) override;
    void DestroyReceivedNode(TKNode* Node) override;
    void DisconnectReceivedPins(TKPin* Output, TKPin* Input) override;
    void SetReceivedPinValues(TKNode* Node, TKPin* Pin, const std::string& Text) override;
    void SubscribeReceivedPin(TKPin* Pin) override;
    void UnsubscribeReceivedPin(TKPin* Pin) override;
    void ConnectReceivedPins(TKPin* Output, TKPin* Input) override;
};

}  // namespace zarn
