#include "nodes/network/HttpClientNodes.h"
#include "nodes/network/SliceText.h"

#include <algorithm>

#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/network/HttpServerNodes.h"
#include "nodes/values/UnitEnums.h"

namespace zarn {

TKEnumSubType* GEnumEncTypeMode = nullptr;

void CreateHttpClientEnums() {
    if (!GEnumEncTypeMode)
        GEnumEncTypeMode =
            PublishNamedEnum("EncType Mode", {"application/x-www-form-urlencoded", "multipart/form-data"}, 0);
}

void FreeHttpClientEnums() { FreeUnitEnum(GEnumEncTypeMode); }

namespace {


std::string EntryText(const TKEnumPin* Pin, std::int32_t Slice) {
    const TKEnumSubType* type = Pin->GetEnumSubType();
    return type->GetEntryName(Pin->SliceCount > 0 ? Pin->GetValidOrd(Slice) : type->DefaultIndex);
}

// At most this many requests of one slice run at once: the live one and one
// cancelled one winding down.
constexpr std::size_t KMaxJobsPerSlice = 2;

}  // namespace

// ---------------------------------------------------------------------------

TKHTTPClientState::~TKHTTPClientState() {
    for (auto& job : Jobs) RetireHttpJob(std::move(job));
}

void TKHTTPClientState::Abort() {
    for (auto& job : Jobs) job->Cancel();
    Pending.reset();
}

bool TKHTTPClientState::Pump() {
    bool arrived = false;
    TKHttpClientResult result;
    if (!Jobs.empty() && Jobs.back()->TakeResult(result)) {
        // The texts the request's thread made become the slice's: a body of
        // 64 MiB is handed over, never copied in the frame.
        Status = TKSharedString::Adopt(std::move(result.Status));
        Header = TKSharedString::Adopt(std::move(result.Header));
        // The body's room is BodyHold's, taken as it arrived: not counted twice.
        Body = TKSharedString::Adopt(std::move(result.Body), true);
        BodyHold = std::move(result.BodyHold);
        NoMemory = result.NoMemory;
        Succeeded = result.Succeeded;
        Failed = !result.Succeeded;
        arrived = true;
    }
    // Every job but the last is cancelled; the last one goes once its result
    // was taken (it may have finished since TakeResult looked).
    std::erase_if(Jobs, [](const std::unique_ptr<TKHttpClientJob>& job) { return job->Done(); });
    if (Pending && Jobs.size() < KMaxJobsPerSlice) {
        // The room first: a push that raised after the job took the request
        // left Pending a moved-from request for the next frame to launch.
        Jobs.reserve(Jobs.size() + 1);
        Jobs.push_back(std::make_unique<TKHttpClientJob>(std::move(*Pending)));
        Pending.reset();
    }
    return arrived;
}

// ---------------------------------------------------------------------------

TKHTTPClientNode::TKHTTPClientNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId),
      FCookies(std::make_shared<TKHttpCookieShare>()),
      FBodyRoom(std::make_shared<TKHttpBodyRoom>()) {
    TKStringTypeLib* types = StringTypeLib();
    URLPin = TKStringPin::New(this, "URL", TKPinMethod(), cmpdInput, types->URL, cmpsmNode);
    NamePin = TKStringPin::New(this, "Name", TKPinMethod(), cmpdInput, types->SingleLine, cmpsmOwn, 1);
    ValuePin = TKStringPin::New(this, "Value", TKPinMethod(), cmpdInput, types->SingleLine, cmpsmOwn, 1);
    ProxyPin = TKStringPin::New(this, "Proxy", TKPinMethod(), cmpdInput, types->Proxy, cmpsmSingle, 4);
    ProxyPortPin = TKDiffValuePin::New(this, "Proxy Port", TKPinMethod(), cmpdInput, GValueIPPort8080, cmpsmSingle, 4);
    RefreshPin = TKDiffValuePin::New(this, "Refresh", TKPinMethod(), cmpdInput, GValueBang, cmpsmNode, 10);
}

void TKHTTPClientNode::CreateOutputs() {
    TKStringTypeLib* types = StringTypeLib();
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKHTTPClientNode, Evaluate);
    StatusPin = TKStringPin::New(this, "Status", evaluate, cmpdOutput, types->Multiline, cmpsmNode);
    HeaderPin = TKStringPin::New(this, "Header", evaluate, cmpdOutput, types->Multiline, cmpsmNode);
    BodyPin = TKStringPin::New(this, "Body", evaluate, cmpdOutput, types->Multiline, cmpsmNode);
    FailPin = TKValuePin::New(this, "Fail", evaluate, cmpdOutput, GValueBang, cmpsmNode);
    SuccessPin = TKValuePin::New(this, "Success", evaluate, cmpdOutput, GValueBang, cmpsmNode);
    SetPrepareGraphHandler(ZK_METHOD(this, TKHTTPClientNode, PrepareGraph));
}

void TKHTTPClientNode::PrepareGraph(void*, const TKVariant&) { UpdateAllOutputs(); }

std::string TKHTTPClientNode::BuildQuery() const {
    std::string query;
    const std::int32_t count = NamePin->SliceCount;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string& name = NamePin->GetString(i);
        if (name.empty()) continue;
        query += EncodeHttpParamText(name) + "=" + EncodeHttpParamText(TextAt(ValuePin, i));
        if (i != count - 1) query += "&";
    }
    return query;
}

bool TKHTTPClientNode::StartRequest(std::int32_t Slice) {
    if (TextAt(URLPin, Slice).empty()) return false;
    TKHTTPClientState* state = ClientState(Slice);
    state->Abort();
    state->Succeeded = false;
    state->Failed = false;
    // The query or form as the pins stand when the request starts.
    BuildForm();
    TKHttpClientRequest request;
    std::string error;
    if (!MakeRequest(Slice, request, error)) {
        state->Status = TKSharedString(error);
        state->Header = TKSharedString();
        state->Body = TKSharedString();
        state->BodyHold = TKHttpBodyHold();
        state->Failed = true;
        return true;
    }
    request.ProxyHost = TextAt(ProxyPin, 0);
    request.ProxyPort = ProxyPortPin->SliceCount > 0 ? std::clamp(ProxyPortPin->GetInteger(0), 0, 65535) : 8080;
    request.Cookies = FCookies;
    request.BodyRoom = FBodyRoom;
    state->Pending = std::move(request);
    return false;
}

void TKHTTPClientNode::Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    UpdateAllInputs();
    const std::int32_t count = SliceCount;
    // A URL counts as changed when it differs from the one of the last
    // evaluation, whenever that was.
    FLastUrls.resize(static_cast<std::size_t>(count), std::string());
    FBodyRoom->SetBase(static_cast<std::size_t>(std::max(count, 0)) * SliceBytes());
    bool arrived = false;
    for (std::int32_t i = 0; i < count; ++i) {
        const bool refresh = RefreshPin->SliceCount > 0 && RefreshPin->GetValue(i) >= 0.5;
        const std::string& url = TextAt(URLPin, i);
        const bool changed = url != FLastUrls[static_cast<std::size_t>(i)];
        if (changed) FLastUrls[static_cast<std::size_t>(i)] = url;
        // A request that could not even be made has its result at once.
        if ((changed || refresh) && StartRequest(i)) arrived = true;
        if (TKHTTPClientState* state = ClientState(i); state->Pump()) {
            arrived = true;
            // A refusal for memory is a warning; every other end of a request
            // (a body, a server's error, a connection that failed) only shows on
            // the Status pin, and on the debug log.
            if (state->NoMemory)
                LogWarningFmt("%s: slice %d: %s", GetClassFullName(), i, state->Status.Str());
            else
                LogDebugFmt("%s: slice %d: %s", GetClassFullName(), i, state->Status.Str());
        }
    }
    if (FClearOutputs) {
        FClearOutputs = false;
        for (std::int32_t i = 0; i < count; ++i) {
            StatusPin->SetString(i, std::string());
            HeaderPin->SetString(i, std::string());
            BodyPin->SetString(i, std::string());
        }
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const TKHTTPClientState* state = ClientState(i);
        if (arrived) {
            StatusPin->SetString(i, state->Status);
            HeaderPin->SetString(i, state->Header);
            BodyPin->SetString(i, state->Body);
        }
        SuccessPin->SetValue(i, arrived && state->Succeeded ? 1 : 0);
        FailPin->SetValue(i, arrived && state->Failed ? 1 : 0);
    }
    TKPin* const outputs[] = {StatusPin, HeaderPin, BodyPin, FailPin, SuccessPin};
    for (TKPin* pin : outputs) pin->CallRangeUpdated(0, pin->SliceCount - 1, true);
}

// ---------------------------------------------------------------------------
// HTTP (Network Get)

void TKHTTPGetNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "gets data from given urls on the web", "Get");
    Info.Warnings = "get data from the internet";
}

TKHTTPGetNode::TKHTTPGetNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKHTTPClientNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    UsernamePin = TKStringPin::New(this, "Username", TKPinMethod(), cmpdInput, types->Secret, cmpsmNode, 3);
    PasswordPin = TKStringPin::New(this, "Password", TKPinMethod(), cmpdInput, types->Secret, cmpsmNode, 3);
    CreateOutputs();
}

void TKHTTPGetNode::BuildForm() {
    FQuery = BuildQuery();
    if (!FQuery.empty()) FQuery.insert(0, "?");
}

bool TKHTTPGetNode::MakeRequest(std::int32_t Slice, TKHttpClientRequest& Request, std::string& Error) {
    Request.Url = TextAt(URLPin, Slice) + FQuery;
    return ResolveSecretText(TextAt(UsernamePin, Slice), Request.UserName, Error) &&
           ResolveSecretText(TextAt(PasswordPin, Slice), Request.Password, Error);
}

// ---------------------------------------------------------------------------
// HTTP (Network Post)

void TKHTTPPostNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "posts data to given urls on the web", "Post");
    Info.Warnings = "send data to the internet";
}

TKHTTPPostNode::TKHTTPPostNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKHTTPClientNode(Class, ParentPatch, NodeId) {
    MimeTypePin = TKEnumPin::New(this, "MimeType", TKPinMethod(), cmpdInput, GEnumMimeTypeMode, cmpsmOwn, 2);
    EncTypePin = TKEnumPin::New(this, "EncType", TKPinMethod(), cmpdInput, GEnumEncTypeMode, cmpsmOwn, 2);
    CreateOutputs();
}

bool TKHTTPPostNode::Multipart() const { return EntryText(EncTypePin, 0) != "application/x-www-form-urlencoded"; }

void TKHTTPPostNode::BuildForm() {
    FParts.clear();
    FBody.clear();
    if (Multipart()) {
        for (std::int32_t i = 0; i < NamePin->SliceCount; ++i)
            FParts.push_back({NamePin->GetString(i), TextAt(ValuePin, i), EntryText(MimeTypePin, i)});
    } else {
        FBody = BuildQuery();
    }
}

bool TKHTTPPostNode::MakeRequest(std::int32_t Slice, TKHttpClientRequest& Request, std::string&) {
    Request.Url = TextAt(URLPin, Slice);
    Request.Post = true;
    Request.Multipart = Multipart();
    Request.Body = FBody;
    Request.Parts = FParts;
    return true;
}

}  // namespace zarn
