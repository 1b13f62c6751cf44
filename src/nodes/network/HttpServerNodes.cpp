#include "nodes/network/HttpServerNodes.h"

#include <algorithm>
#include <utility>

#include "core/runtime/MainLoop.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/values/UnitEnums.h"
#include "utils/Format.h"

namespace zarn {

TKEnumSubType* GEnumMimeTypeMode = nullptr;
TKEnumSubType* GEnumHTTPMethodMode = nullptr;

void CreateHttpEnums() {
    if (!GEnumMimeTypeMode)
        GEnumMimeTypeMode = PublishNamedEnum(
            "MimeType Mode",
            {"none",           "audio/x-aiff",     "midi/mid",
             "audio/x-mpg",    "audio/x-mpegurl",  "audio/x-pn-realaudio",
             "audio/x-wav",    "audio/x-ms-wma",   "video/x-msvideo",
             "video/x-mpeg2a", "video/quicktime",  "video/vnd.rn-realvideo",
             "video/x-ms-wmv", "image/bmp",        "image/gif",
             "image/x-icon",   "image/jpeg",       "image/x-pict",
             "image/x-png",    "image/svg-xml",    "image/x-tif",
             "text/css",       "text/html",        "text/sgml",
             "text/plain",     "text/xml",         "application/pdf",
             "application/postscript", "application/smil", "application/x-shockwave-flash"},
            22);
    if (!GEnumHTTPMethodMode) GEnumHTTPMethodMode = PublishNamedEnum("HTTP Method Mode", {"All", "GET", "POST"}, 0);
}

void FreeHttpEnums() {
    FreeUnitEnum(GEnumHTTPMethodMode);
    FreeUnitEnum(GEnumMimeTypeMode);
}

namespace {

std::string EnumText(const TKEnumPin* Pin, std::int32_t Slice) {
    if (Pin->SliceCount == 0) return Pin->GetEnumSubType()->GetEntryName(Pin->GetEnumSubType()->DefaultIndex);
    return Pin->GetEnumSubType()->GetEntryName(Pin->GetValidOrd(Slice));
}

// Port slice 0 as an integer, at least 1.
std::int32_t PortOf(const TKValuePin* Pin) {
    return Pin->SliceCount > 0 ? std::clamp(Pin->GetInteger(0), 1, 65535) : 80;
}

std::string TrimControls(std::string_view Text) {
    std::size_t from = 0, to = Text.size();
    while (from < to && static_cast<unsigned char>(Text[from]) <= ' ') ++from;
    while (to > from && static_cast<unsigned char>(Text[to - 1]) <= ' ') --to;
    return std::string(Text.substr(from, to - from));
}

void AddSplitLines(const std::vector<std::string>& Lines, char Separator, std::int32_t ValueType,
                   std::int32_t Ancestor, std::vector<TKOutputInstance>& Entries) {
    for (const std::string& line : Lines) {
        const std::size_t at = line.find(Separator);
        if (at == std::string::npos) continue;
        Entries.push_back({line.substr(0, at), line.substr(at + 1), ValueType, Ancestor});
    }
}

}  // namespace

void TKHttpRefusalLog::Start(const TKHTTPServer& Server) {
    for (std::int32_t k = 0; k < hlLimitCount; ++k) {
        FSeen[k] = Server.Refused(static_cast<TKHttpLimit>(k));
        FBurst[k] = FTold[k] = 0;
    }
}

void TKHttpRefusalLog::Check(TKNode& Node, const TKHTTPServer& Server) {
    for (std::int32_t k = 0; k < hlLimitCount; ++k) {
        const auto limit = static_cast<TKHttpLimit>(k);
        const std::uint64_t now = Server.Refused(limit);
        const std::uint64_t added = now - std::exchange(FSeen[k], now);
        if (added > 0) {
            if (FBurst[k] == 0) {
                Node.LogWarning(Format("%s: %d requests refused: %s", Node.GetClassFullName(),
                                       static_cast<std::int64_t>(added), Server.LimitText(limit)));
                FTold[k] = added;
            }
            FBurst[k] += added;
        } else if (FBurst[k] > 0) {
            if (FBurst[k] > FTold[k])
                Node.LogWarning(Format("%s: %d requests refused in all: %s", Node.GetClassFullName(),
                                       static_cast<std::int64_t>(FBurst[k]), Server.LimitText(limit)));
            FBurst[k] = 0;
        }
    }
}

// ---------------------------------------------------------------------------
// HTTP (Network Server)

void TKHTTPWebServerNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Serves Ressources via HTTP", "Server");
    Info.Warnings = "open a network connection";
}

TKHTTPWebServerNode::TKHTTPWebServerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    PortPin = TKValuePin::New(this, "Port", ZK_PIN_METHOD(this, TKHTTPWebServerNode, PortChanged), cmpdConfiguration,
                              GValueIPPort80, cmpsmSingle);
    URLPin = TKStringPin::New(this, "URL", TKPinMethod(), cmpdInput, types->SingleLine, cmpsmNode);
    ContentPin = TKStringPin::New(this, "Content", TKPinMethod(), cmpdInput, types->SingleLine, cmpsmNode);
    MimeTypePin = TKEnumPin::New(this, "MimeType", TKPinMethod(), cmpdInput, GEnumMimeTypeMode, cmpsmOwn);
    SetPrepareGraphHandler(ZK_METHOD(this, TKHTTPWebServerNode, PrepareGraph));
    GMainloop->OnNetworkSync.Subscribe(ZK_METHOD(this, TKHTTPWebServerNode, FrameEnd));
}

void TKHTTPWebServerNode::Destroy() {
    if (GMainloop) GMainloop->OnNetworkSync.Unsubscribe(ZK_METHOD(this, TKHTTPWebServerNode, FrameEnd));
    FReleasable.clear();
    if (Server) {
        Withdraw();
        Detach();
    }
    TKNode::Destroy();
}

// What this node published goes, not what its pins hold now: another node's
// resource of the same URL keeps its reference.
void TKHTTPWebServerNode::Withdraw() {
    std::lock_guard<std::mutex> lock(Server->ContentLock);
    for (const std::string& url : PublishedUrls) Server->Unpublish(url);
    PublishedUrls.clear();
}

void TKHTTPWebServerNode::PrepareGraph(void*, const TKVariant&) {
    if (!Server) {
        PortPin->Update(true);
        Server = EnsureHttpServerFactory()->AcquireServer(PortOf(PortPin));
        GHttpServerFactory->AddPublisher(Server);
        FSubscription = Server->Subscribe([this](const TKHttpRequest&) { Republish = true; }, 0.0);
        FRefusals.Start(*Server);
        return;
    }
    FRefusals.Check(*this, *Server);
    // A request arriving while this pass publishes sets the flag again. The
    // requests this frame's end releases were all seen before the frame
    // began, so a pass now is from pins that saw them: the flag alone may
    // have been taken by a pass of the frame before that ran after the
    // request came but before the receiver's pins showed it.
    const bool releasing = !FReleasable.empty();
    if (Republish.exchange(false) || releasing) {
        // The pins are pulled before the lock: what they compute may take a
        // while, and requests on other connections go on being looked up.
        UpdateAllInputs();
        std::lock_guard<std::mutex> lock(Server->ContentLock);
        for (const std::string& url : PublishedUrls) Server->Unpublish(url);
        const std::int32_t count = URLPin->SliceCount;
        PublishedUrls.assign(static_cast<std::size_t>(count), std::string());
        for (std::int32_t i = 0; i < count; ++i) {
            Server->Publish(URLPin->GetString(i), ContentPin->SliceCount > 0 ? ContentPin->GetString(i) : std::string(),
                            EnumText(MimeTypePin, i));
            PublishedUrls[static_cast<std::size_t>(i)] = URLPin->GetString(i);
        }
    }
}

// Requests that every subscriber had seen before this frame began go now:
// every web-server node of their server has republished in this frame, from
// pins that saw them. Those seen since wait for the next frame.
void TKHTTPWebServerNode::FrameEnd(void*, const TKVariant&) {
    if (!Server) return;
    Server->ReleaseThreads(FReleasable);
    FReleasable = Server->NotifiedThreads();
}

void TKHTTPWebServerNode::PortChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    if (!Server) return;
    Withdraw();
    Detach();
    Republish = true;
}

void TKHTTPWebServerNode::Detach() {
    if (!Server) return;
    FReleasable.clear();
    Server->Unsubscribe(FSubscription);
    GHttpServerFactory->RemovePublisher(Server);
    GHttpServerFactory->ReleaseServer(Server);
    Server = nullptr;
}

// ---------------------------------------------------------------------------
// Request parsing

void ParseMultipart(std::string_view Delimiter, std::string_view Body, std::int32_t Ancestor,
                    std::vector<TKOutputInstance>& Entries) {
    ForEachHttpPiece(Body, Delimiter, [&](std::string_view Piece) {
        if (Piece.empty()) return true;
        // A piece without a quoted name (the "--" after the closing
        // delimiter among them) gives an empty Name and the piece as its rest.
        const std::size_t quote = Piece.find('"');
        const std::string_view text = quote == std::string_view::npos ? Piece : Piece.substr(quote + 1);
        const std::size_t close = quote == std::string_view::npos ? 0 : text.find('"');
        TKOutputInstance entry;
        entry.Name = std::string(text.substr(0, close));
        const std::string_view rest = close == std::string_view::npos
                                          ? std::string_view()
                                          : text.substr(close + (quote != std::string_view::npos));
        if (rest.find("filename=") != std::string_view::npos) {
            const std::size_t blank = text.find("\r\n\r\n");
            if (blank != std::string_view::npos) entry.Value = std::string(text.substr(blank + 4));
        } else {
            // A field with header lines of its own (a Content-Type) has its
            // value after them, not the headers.
            const std::size_t blank = rest.find("\r\n\r\n");
            entry.Value = TrimControls(blank == std::string_view::npos ? rest : rest.substr(blank + 4));
        }
        entry.ValueType = 2;
        entry.Ancestor = Ancestor;
        Entries.push_back(std::move(entry));
        return true;
    });
}

void ParseRequest(const TKHttpRequest& Request, std::int32_t Ancestor, std::vector<TKOutputInstance>& Entries) {
    AddSplitLines(Request.RawHeaders, ':', 0, Ancestor, Entries);
    if (Request.Command != "POST") {
        AddSplitLines(Request.Params, '=', 1, Ancestor, Entries);
        return;
    }
    if (std::string delimiter; HttpMultipartDelimiter(Request, delimiter))
        ParseMultipart(delimiter, Request.FormParams, Ancestor, Entries);
    else
        AddSplitLines(Request.Params, '=', 2, Ancestor, Entries);
}

// ---------------------------------------------------------------------------
// HTTP (Network Receiver)

void TKHTTPReceiverNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Receives HTTP Requests", "Receiver");
    Info.Warnings = "open a network connection";
}

TKHTTPReceiverNode::TKHTTPReceiverNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKHTTPReceiverNode, Evaluate);
    ReceiveURLPin = TKStringPin::New(this, "ReceiveURL", TKPinMethod(), cmpdInput, types->SingleLine, cmpsmOwn);
    MethodPin = TKEnumPin::New(this, "Method", TKPinMethod(), cmpdInput, GEnumHTTPMethodMode, cmpsmOwn);
    PortPin = TKValuePin::New(this, "Port", ZK_PIN_METHOD(this, TKHTTPReceiverNode, Attach), cmpdConfiguration,
                              GValueIPPort80, cmpsmSingle);
    RequestedUrlPin = TKStringPin::New(this, "RequestedUrl", evaluate, cmpdOutput, types->LongText, cmpsmManual);
    NamePin = TKStringPin::New(this, "Name", evaluate, cmpdOutput, types->LongText, cmpsmManual);
    ValuePin = TKStringPin::New(this, "Value", evaluate, cmpdOutput, types->LongText, cmpsmManual);
    ValueTypePin = TKValuePin::New(this, "ValueType", evaluate, cmpdOutput, GValueInteger, cmpsmManual);
    AncestorPin = TKValuePin::New(this, "Ancestor", evaluate, cmpdOutput, GValueInteger, cmpsmManual);
    OnDataPin = TKValuePin::New(this, "On Data", evaluate, cmpdOutput, GValueBang, cmpsmManual);
    FReceiveUrls.assign(1, std::string());
    SetPrepareGraphHandler(ZK_METHOD(this, TKHTTPReceiverNode, PrepareGraph));
}

void TKHTTPReceiverNode::Destroy() {
    Detach();
    TKNode::Destroy();
}

void TKHTTPReceiverNode::Attach(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    Detach();
    Server = EnsureHttpServerFactory()->AcquireServer(PortOf(PortPin));
    FSubscription = Server->Subscribe([this](const TKHttpRequest& Request) { RequestArrived(Request); }, 1.0);
    FRefusals.Start(*Server);
}

void TKHTTPReceiverNode::Detach() {
    if (!Server) return;
    Server->Unsubscribe(FSubscription);
    GHttpServerFactory->ReleaseServer(Server);
    Server = nullptr;
}

// On a connection thread: the request is parsed here, beside the frame.
void TKHTTPReceiverNode::RequestArrived(const TKHttpRequest& Request) {
    const std::string path = Request.Document.empty() ? std::string() : Request.Document.substr(1);
    std::int32_t matches = 0;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FMethod != "All" && FMethod != Request.Command) return;
        for (const std::string& url : FReceiveUrls) matches += url.empty() || url == path ? 1 : 0;
    }
    if (matches == 0) return;
    std::string url = path;
    if (!Request.QueryParams.empty()) url += "?" + Request.QueryParams;
    std::vector<TKOutputInstance> entries;
    ParseRequest(Request, 0, entries);
    std::size_t bytes = url.size();
    for (const TKOutputInstance& entry : entries) bytes += entry.Name.size() + entry.Value.size();
    std::lock_guard<std::mutex> lock(FLock);
    if (!FBatchOpen) {
        FUrls.clear();
        FEntries.clear();
        FBatchBytes = 0;
        FBatchOpen = true;
    }
    for (std::int32_t m = 0; m < matches; ++m) {
        if (FBatchBytes + bytes > KMaxBatchBytes || FEntries.size() + entries.size() > KMaxBatchEntries) {
            FLeftOut += matches - m;
            return;
        }
        FBatchBytes += bytes;
        const auto ancestor = static_cast<std::int32_t>(FUrls.size());
        FUrls.push_back(m + 1 < matches ? url : std::move(url));
        for (TKOutputInstance& entry : entries) {
            entry.Ancestor = ancestor;
            if (m + 1 < matches)
                FEntries.push_back(entry);
            else
                FEntries.push_back(std::move(entry));
        }
    }
}

// The batch of requests parsed since the last frame is taken over by the GUI
// thread here, before any output is evaluated: a request arriving later
// opens the next batch.
std::int32_t TKHTTPReceiverNode::CalcSliceCount() {
    std::int64_t leftOut = 0;
    {
        std::lock_guard<std::mutex> lock(FLock);
        leftOut = std::exchange(FLeftOut, 0);
        if (FBatchOpen) {
            FBatchOpen = false;
            if (!FBatchReady) {
                FOutUrls.clear();
                FOutEntries.clear();
            }
            // Taken twice before the outputs were written: the second part follows the first.
            const auto offset = static_cast<std::int32_t>(FOutUrls.size());
            for (std::string& url : FUrls) FOutUrls.push_back(std::move(url));
            for (TKOutputInstance& entry : FEntries) {
                entry.Ancestor += offset;
                FOutEntries.push_back(std::move(entry));
            }
            FUrls.clear();
            FEntries.clear();
            FBatchBytes = 0;
            FBatchReady = true;
        }
    }
    if (leftOut > 0 && !FLeavingOut)
        LogWarning(Format("%s: %d requests left out: more than %d MB or %d entries arrived within a frame",
                          GetClassFullName(), leftOut, static_cast<std::int64_t>(KMaxBatchBytes >> 20),
                          static_cast<std::int64_t>(KMaxBatchEntries)));
    FLeavingOut = leftOut > 0;
    if (FBatchReady) {
        const auto entries = static_cast<std::int32_t>(FOutEntries.size());
        RequestedUrlPin->SetManualSliceCount(static_cast<std::int32_t>(FOutUrls.size()));
        NamePin->SetManualSliceCount(entries);
        ValuePin->SetManualSliceCount(entries);
        ValueTypePin->SetManualSliceCount(entries);
        AncestorPin->SetManualSliceCount(entries);
    }
    OnDataPin->SetManualSliceCount(1);
    return 1;
}

void TKHTTPReceiverNode::Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    UpdateAllInputs();
    {
        std::lock_guard<std::mutex> lock(FLock);
        FReceiveUrls.clear();
        for (std::int32_t i = 0; i < ReceiveURLPin->SliceCount; ++i) FReceiveUrls.push_back(ReceiveURLPin->GetString(i));
        FMethod = MethodPin->SliceCount > 0 ? EnumText(MethodPin, 0) : "All";
    }
    if (FBatchReady) {
        FBatchReady = false;
        for (std::size_t i = 0; i < FOutUrls.size(); ++i) RequestedUrlPin->SetString(static_cast<std::int32_t>(i), FOutUrls[i]);
        for (std::size_t i = 0; i < FOutEntries.size(); ++i) {
            const auto slice = static_cast<std::int32_t>(i);
            // Taken over, not copied: the batch is written once.
            NamePin->SetString(slice, TKSharedString::Adopt(std::move(FOutEntries[i].Name)));
            ValuePin->SetString(slice, TKSharedString::Adopt(std::move(FOutEntries[i].Value)));
            ValueTypePin->SetValue(slice, FOutEntries[i].ValueType);
            AncestorPin->SetValue(slice, FOutEntries[i].Ancestor);
        }
        OnDataPin->SetValue(0, 1);
    } else {
        OnDataPin->SetValue(0, 0);
    }
    TKPin* const outputs[] = {RequestedUrlPin, NamePin, ValuePin, ValueTypePin, AncestorPin, OnDataPin};
    for (TKPin* pin : outputs) pin->CallRangeUpdated(0, pin->SliceCount - 1, true);
}

// The node attaches when its port is set or in its first frame, not while it
// is being built: a patch being loaded sets the stored port right after, and
// the default port 80 is one an ordinary user cannot bind.
void TKHTTPReceiverNode::PrepareGraph(void*, const TKVariant&) {
    if (!Server)
        Attach(nullptr, 0, 0, 0);
    else
        FRefusals.Check(*this, *Server);
    UpdateAllOutputs();
}

}  // namespace zarn
