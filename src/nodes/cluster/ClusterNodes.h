// The cluster's nodes. Boygroup (ZARN Server) and Boygroup (ZARN Client)
// configure the cluster layer from inside a patch: the server's client list,
// log and broadcast settings, the client's log and graph request settings,
// and which screen a patch renders. Graph (Debug) and NetworkStatus (Debug)
// draw the object register and the traffic into a GDI renderer.
#pragma once

#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

extern TKEnumSubType* GEnumBoygroupLogLevel;
extern TKEnumSubType* GEnumBoygroupBroadcastMode;
extern TKEnumSubType* GEnumGraphRequestMode;

class TKBoygroupServerNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Boygroup"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN Server"; }
    static bool IsSingleton(const TKNodeClass&) { return true; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKBoygroupServerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    // Per frame, on a server only: log level, broadcast mode, client list.
    void Frame(void* Sender, const TKVariant& Value);
    // Slice i: whether machine i is connected.
    void EvaluateConnected(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* ClientsPin;
    TKEnumPin* LogLevelPin;
    TKEnumPin* BroadcastModePin;
    TKValuePin* ConnectedPin;
};

class TKBoygroupIDNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Boygroup"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN Client"; }
    static bool IsSingleton(const TKNodeClass&) { return true; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKBoygroupIDNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    // Per frame: on a client the settings; everywhere "ClientID".
    void Frame(void* Sender, const TKVariant& Value);

    TKValuePin* ServerIDPin;
    TKEnumPin* LogLevelPin;
    TKEnumPin* GraphRequestPin;
    TKValuePin* ClientIDPin;
};

// Makes the three enumerations and registers the two Boygroup nodes.
void InitBoygroupNodes();
void FinalizeBoygroupNodes();

}  // namespace zarn
