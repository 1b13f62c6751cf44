// HTTP (Network Server) and HTTP (Network Receiver): a patch on the web.
//
// The web-server node publishes one resource per slice on the shared server
// of its port and republishes after every request, so that a request is
// answered with content the patch computed in the frame that saw it: the
// server holds the request until the node's next frame has published and
// released it. The receiver node turns the requests of a port into spreads
// (requested URLs; per request its header lines, parameters and form fields),
// one batch per frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "platform/net/HttpServer.h"

namespace zarn {

class TKEnumSubType;
extern TKEnumSubType* GEnumMimeTypeMode;    // "MimeType Mode"
extern TKEnumSubType* GEnumHTTPMethodMode;  // "HTTP Method Mode"
void CreateHttpEnums();
void FreeHttpEnums();

// Tells the log, against a node, of the requests its server refused for a
// limit: a warning when refusals for a limit begin, and one with their count
// when they end, if more came after the first. GUI thread.
class TKHttpRefusalLog {
public:
    // What Server refused before now is not the node's to tell.
    void Start(const TKHTTPServer& Server);
    // Once a frame.
    void Check(TKNode& Node, const TKHTTPServer& Server);

private:
    std::uint64_t FSeen[hlLimitCount] = {};
    std::uint64_t FBurst[hlLimitCount] = {};  // refused since the burst began
    std::uint64_t FTold[hlLimitCount] = {};   // of those, in the burst's first line
};

class TKHTTPWebServerNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "HTTP"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHTTPWebServerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    void PrepareGraph(void* Sender, const TKVariant& Value);
    // End of a frame: releases the requests the frame has answered; those
    // every subscriber has seen by now are answered by the next frame.
    void FrameEnd(void* Sender, const TKVariant& Value);
    void PortChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void Detach();

    TKValuePin* PortPin;
    TKStringPin* URLPin;
    TKStringPin* ContentPin;
    TKEnumPin* MimeTypePin;

    TKHTTPServer* Server = nullptr;
    std::atomic<bool> Republish{true};
    std::vector<std::string> PublishedUrls;

private:
    void Withdraw();
    std::int32_t FSubscription = 0;
    TKHttpRefusalLog FRefusals;
    std::vector<std::shared_ptr<TRequestThreadInstance>> FReleasable;
};

// One entry of a receiver's batch.
struct TKOutputInstance {
    std::string Name, Value;
    std::int32_t ValueType = 0;  // 0 header line, 1 parameter, 2 field of a POST
    std::int32_t Ancestor = 0;   // the request's index in the batch
};

// Splits a multipart body at Delimiter ("--" + boundary) into entries: per
// non-empty piece the quoted name and the value (a file part's raw data after
// its blank line, otherwise the trimmed rest).
void ParseMultipart(std::string_view Delimiter, std::string_view Body, std::int32_t Ancestor,
                    std::vector<TKOutputInstance>& Entries);
// The entries of one request: header lines (0), then parameters (1) or, for a
// POST, its form fields (2).
void ParseRequest(const TKHttpRequest& Request, std::int32_t Ancestor, std::vector<TKOutputInstance>& Entries);

class TKHTTPReceiverNode : public TKNode {
public:
    static constexpr std::size_t KMaxBatchBytes = 16u << 20;
    static constexpr std::size_t KMaxBatchEntries = 65536;
    static std::string GetNodeName(const TKNodeClass&) { return "HTTP"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHTTPReceiverNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    void Attach(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void Detach();
    void RequestArrived(const TKHttpRequest& Request);
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void PrepareGraph(void* Sender, const TKVariant& Value);

    TKStringPin* ReceiveURLPin;
    TKEnumPin* MethodPin;
    TKValuePin* PortPin;
    TKStringPin* RequestedUrlPin;
    TKStringPin* NamePin;
    TKStringPin* ValuePin;
    TKValuePin* ValueTypePin;
    TKValuePin* AncestorPin;
    TKValuePin* OnDataPin;

    TKHTTPServer* Server = nullptr;

private:
    std::mutex FLock;
    // Under FLock: what the GUI thread takes over in CalcSliceCount, parsed
    // on the connection threads as the requests arrive. A batch holds at most
    // KMaxBatchBytes of texts and KMaxBatchEntries entries; the requests that
    // would pass either are left out and counted in FLeftOut.
    std::vector<std::string> FUrls;
    std::vector<TKOutputInstance> FEntries;
    std::size_t FBatchBytes = 0;
    std::int64_t FLeftOut = 0;
    bool FBatchOpen = false;
    // GUI thread: requests were left out in the frame before (one warning a burst).
    bool FLeavingOut = false;
    // Copies of the matching rules for the connection threads.
    std::vector<std::string> FReceiveUrls;
    std::string FMethod = "All";
    std::int32_t FSubscription = 0;
    TKHttpRefusalLog FRefusals;
    // GUI thread: the batch taken over for the outputs, not yet written.
    std::vector<std::string> FOutUrls;
    std::vector<TKOutputInstance> FOutEntries;
    bool FBatchReady = false;
};

}  // namespace zarn
