// HTTP (Network Get) and HTTP (Network Post): fetch from and post to web
// servers without stalling the frame loop. Every request runs on a thread of
// its own, one per slice; its result reaches the outputs in a later frame.
// A new request of a slice cancels the one before, which then reports
// nothing; at most one cancelled request per slice is still winding down (a
// request asked for meanwhile starts once it has ended).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "platform/net/HttpClient.h"

namespace zarn {

class TKEnumSubType;
extern TKEnumSubType* GEnumEncTypeMode;  // "EncType Mode"

// The requests and the last result of one slice.
// A slice counts as the threads of its requests (a live one and one winding
// down) and their headers. Bodies are held to the storage rule as they come,
// all the node's together (its slices' bodies and those arriving): counting
// each at its limit would refuse ordinary counts of addresses.
class TKHTTPClientState : public TKNodeState {
public:
    static constexpr std::size_t KSliceBytes = 2 * KStateThreadBytes + TKHttpClientConfig::KMaxHeaderBytes;
    ~TKHTTPClientState() override;
    // Cancels every request of the slice; the next one waits in Pending.
    void Abort();
    // Drops ended cancelled requests and starts Pending when at most one is
    // still running. True when a result arrived (copied into the fields).
    bool Pump();

    std::vector<std::unique_ptr<TKHttpClientJob>> Jobs;  // the last one may be live
    std::optional<TKHttpClientRequest> Pending;
    // The request's own texts, taken over when the answer arrives; the pins
    // of every frame after share them.
    TKSharedString Status, Header, Body;
    TKHttpBodyHold BodyHold;  // the room Body takes in its node's
    bool Failed = false, Succeeded = false;
    bool NoMemory = false;  // the last result lacked memory (HttpClient.h)
};

// Pins and evaluation shared by both nodes (not registered).
class TKHTTPClientNode : public TKNode {
public:
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKHTTPClientState>(); }
    TKHTTPClientNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void PrepareGraph(void* Sender, const TKVariant& Value);
    // Name=Value pairs of the non-empty Name slices joined by "&" (a trailing
    // "&" when the last Name is empty); texts pass EncodeHttpParamText.
    std::string BuildQuery() const;
    // Requests of the slice still running (a cancelled one winding down included).
    std::int32_t RunningRequests(std::int32_t Slice) const {
        return static_cast<std::int32_t>(ClientState(Slice)->Jobs.size());
    }

    TKStringPin* URLPin;
    TKStringPin* NamePin;
    TKStringPin* ValuePin;
    TKStringPin* ProxyPin;
    TKDiffValuePin* ProxyPortPin;
    TKDiffValuePin* RefreshPin;
    TKStringPin* StatusPin;
    TKStringPin* HeaderPin;
    TKStringPin* BodyPin;
    TKValuePin* FailPin;
    TKValuePin* SuccessPin;

protected:
    TKHTTPClientState* ClientState(std::int32_t Slice) const {
        return static_cast<TKHTTPClientState*>(GetState(Slice));
    }
    // The query (Get) or the form (Post) from Name, Value and the Post's pins.
    virtual void BuildForm() = 0;
    // The request of slice Slice, or false (and Error) when it cannot be made.
    virtual bool MakeRequest(std::int32_t Slice, TKHttpClientRequest& Request, std::string& Error) = 0;
    // Aborts the slice's request and queues a new one; true when it failed
    // at once (its result is in the state).
    bool StartRequest(std::int32_t Slice);
    void CreateOutputs();
    std::shared_ptr<TKHttpCookieShare> FCookies;
    std::shared_ptr<TKHttpBodyRoom> FBodyRoom;

private:
    bool FClearOutputs = true;
    std::vector<std::string> FLastUrls;
};

class TKHTTPGetNode : public TKHTTPClientNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "HTTP"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHTTPGetNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    TKStringPin* UsernamePin;
    TKStringPin* PasswordPin;

protected:
    void BuildForm() override;
    bool MakeRequest(std::int32_t Slice, TKHttpClientRequest& Request, std::string& Error) override;

private:
    std::string FQuery;
};

class TKHTTPPostNode : public TKHTTPClientNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "HTTP"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHTTPPostNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    TKEnumPin* MimeTypePin;
    TKEnumPin* EncTypePin;

protected:
    void BuildForm() override;
    bool MakeRequest(std::int32_t Slice, TKHttpClientRequest& Request, std::string& Error) override;

private:
    bool Multipart() const;
    std::string FBody;
    std::vector<TKHttpFormPart> FParts;
};

void CreateHttpClientEnums();
void FreeHttpClientEnums();

}  // namespace zarn
