#include "nodes/network/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/network/Artnet.h"
#include "nodes/network/IpMac.h"
#include "nodes/network/HttpClientNodes.h"
#include "nodes/network/HttpServerNodes.h"
#include "nodes/network/IrcNodes.h"
#include "nodes/network/MySqlNodes.h"
#include "nodes/network/Newsfeed.h"
#include "nodes/network/OscNodes.h"
#include "nodes/network/Ping.h"
#include "nodes/network/Rsh.h"
#include "nodes/network/SocketNodes.h"
#include "nodes/network/SysLog.h"
#include "nodes/values/UnitEnums.h"
#include "platform/net/ThreadPriority.h"
#include "utils/FreeBeside.h"

namespace zarn {

void InitNetworkNodes() {
    EnsureCoreSingletons();
    // Before the threads of the nodes' requests, servers and connections.
    SetUpAllocatorForThreads();
    // The thread that frees long texts the frame let go of runs below it.
    TKFreeBeside::SetThreadSetUp(&RunBesideTheFrame);
    GNodeFactory->Register<TKOSCEncoderNode>();
    GNodeFactory->Register<TKOSCDecoderNode>();
    if (!GEnumUDPNodeQueueMode)
        GEnumUDPNodeQueueMode = PublishNamedEnum("UDP Node Queue Mode", {"Discard", "Concatenate"}, cmsqmDiscard);
    GNodeFactory->Register<TKTCPServerNode>();
    GNodeFactory->Register<TKTCPClientNode>();
    GNodeFactory->Register<TKUDPServerNode>();
    GNodeFactory->Register<TKUDPClientNode>();
    GNodeFactory->Register<TKDMXArtnetSenderNode>();
    GNodeFactory->Register<TKDMXArtnetReceiverNode>();
    InitPingTypes();
    GNodeFactory->Register<TKPingNode>();
    GNodeFactory->Register<TKIPNode>();
    GNodeFactory->Register<TKMACNode>();
    InitSysLogTypes();
    GNodeFactory->Register<TKSysLogNode>();
    GNodeFactory->Register<TKRSHClientNode>();
    EnsureHttpServerFactory();
    CreateHttpEnums();
    GNodeFactory->Register<TKHTTPWebServerNode>();
    GNodeFactory->Register<TKHTTPReceiverNode>();
    CreateHttpClientEnums();
    GNodeFactory->Register<TKHTTPPostNode>();
    GNodeFactory->Register<TKHTTPGetNode>();
    GNodeFactory->Register<TKircNode>();
    GNodeFactory->Register<TKprivateIrcNode>();
    InitMySQLNodes();
    InitNewsfeedEnums();
    GNodeFactory->Register<TKNewsfeedNode>();
}

void FinalizeNetworkNodes() {
    JoinRetiredHttpJobs();
    FreeHttpClientEnums();
    FreeHttpEnums();
    FreeHttpServerFactory();
    FreeArtnetDecoder();
    FreeUnitEnum(GEnumUDPNodeQueueMode);
    FreePingTypes();
    FreeSysLogTypes();
    FinalizeNewsfeedEnums();
    FinalizeMySQLNodes();
}

}  // namespace zarn
