// HTTP (Network Server) and HTTP (Network Receiver) on loopback: answers
// computed in the frame that sees the request, the receiver's entries, and
// the holding rules of the shared server.
#include <algorithm>
#include <functional>
#include <future>
#include <utility>

#include "../../platform/net/HttpTestClient.h"
#include "../../support/ThreadAllocations.h"
#include "NetworkNodeFixture.h"
#include "nodes/network/HttpServerNodes.h"

namespace zarn::test {
namespace {

using namespace nettest;

constexpr const char* KWebServerName = "HTTP (Network Server)";
constexpr const char* KReceiverName = "HTTP (Network Receiver)";

class HttpServerNodesTest : public NetworkNodeTest {
protected:
    // Steps frames until the answer of Exchange is there.
    std::string Answer(std::future<std::string>& Exchange) {
        EXPECT_TRUE(WaitUntil([&] { return Exchange.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              [&] { Frame(); }));
        return Exchange.get();
    }
    std::future<std::string> Send(std::uint16_t Port, const std::string& Request) {
        return std::async(std::launch::async, [Port, Request] { return HttpExchange(Port, Request); });
    }
    std::future<std::string> Get(std::uint16_t Port, const std::string& Target) {
        return Send(Port, "GET " + Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    TKNode* Receiver(std::int32_t Port) {
        TKNode* node = Create(KReceiverName);
        Set(node, "Port", std::to_string(Port));
        return node;
    }
    TKNode* WebServer(std::int32_t Port, const std::string& Urls, const std::string& Contents) {
        TKNode* node = Create(KWebServerName);
        Set(node, "Port", std::to_string(Port));
        Set(node, "URL", Urls);
        Set(node, "Content", Contents);
        return node;
    }

public:
    // Called in the frame's preparation between the nodes made before and
    // after it was subscribed (a request arriving there).
    void BetweenNodes(void*, const TKVariant&) {
        if (FBetweenNodes) std::exchange(FBetweenNodes, nullptr)();
    }
    std::function<void()> FBetweenNodes;

protected:
    static void SetHoldTime(std::int32_t Port, std::int32_t Milliseconds) {
        TKHTTPServer* server = GHttpServerFactory->AcquireServer(Port);
        server->HoldTimeoutMs = Milliseconds;
        GHttpServerFactory->ReleaseServer(server);
    }
};

TEST_F(HttpServerNodesTest, AnswersWithContentComputedFromTheRequest) {
    // Another web-server node of the port, made first, must not let the
    // request go before the second one has published.
    WebServer(8080, "other", "other");
    TKNode* receiver = Receiver(8080);
    TKNode* web = WebServer(8080, "page", "");
    Set(web, "MimeType", "text/plain");
    ASSERT_TRUE(Pin(receiver, "RequestedUrl")->SetLink(Pin(web, "Content"), nullptr, true));
    Frame();
    Frame();
    // Each request is answered with its own URL, as the receiver saw it.
    for (const std::string target : {"/page?a=1&b=2", "/page?second"}) {
        auto exchange = Get(8080, target);
        const std::string answer = Answer(exchange);
        EXPECT_EQ(HttpStatusLine(answer), "HTTP/1.1 200 OK");
        EXPECT_EQ(HttpBodyOf(answer), target.substr(1));
        EXPECT_NE(answer.find("Content-Type: text/plain\r\n"), std::string::npos);
    }
}

// A request that arrives after the receiver showed the frame's requests, but
// before the web server published for them, is answered from pins that saw
// it: the server's pass of that frame ran from pins that had not, and the next
// frame released the request with the content of no request.
TEST_F(HttpServerNodesTest, ARequestArrivingBetweenTheReceiverAndTheServerGetsItsOwnAnswer) {
    TKNode* receiver = Receiver(8080);
    const KMethod between = KMethod::Of<&HttpServerNodesTest::BetweenNodes>(this);
    GMainloop->OnPrepareGraph.Subscribe(between);
    TKNode* web = WebServer(8080, "page", "");
    ASSERT_TRUE(Pin(receiver, "RequestedUrl")->SetLink(Pin(web, "Content"), nullptr, true));
    Frame();
    Frame();
    std::future<std::string> exchange;
    FBetweenNodes = [&] {
        exchange = Get(8080, "/page?between");
        // Every subscriber of the server has seen it (the receiver too).
        TKHTTPServer* server = GHttpServerFactory->AcquireServer(8080);
        EXPECT_TRUE(WaitUntil([&] { return !server->NotifiedThreads().empty(); }, [] {}));
        GHttpServerFactory->ReleaseServer(server);
    };
    Frame();
    ASSERT_FALSE(FBetweenNodes) << "the hook did not run";
    EXPECT_EQ(HttpBodyOf(Answer(exchange)), "page?between");
    GMainloop->OnPrepareGraph.Unsubscribe(between);
}

TEST_F(HttpServerNodesTest, SlicesPublishTheirOwnResourcesAndPortsHoldApart) {
    TKNode* web = WebServer(8080, "a,b", "first,second");
    TKNode* other = Receiver(8081);
    Frame();
    Frame();
    auto a = Get(8080, "/a");
    auto b = Get(8080, "/b");
    EXPECT_EQ(HttpBodyOf(Answer(a)), "first");
    EXPECT_EQ(HttpBodyOf(Answer(b)), "second");
    // A port without a web-server node answers at once (no frame runs here).
    TKHTTPServer* server = GHttpServerFactory->AcquireServer(8081);
    {
        std::lock_guard<std::mutex> lock(server->ContentLock);
        server->Publish("x", "direct", "text/html");
    }
    EXPECT_EQ(HttpBodyOf(HttpGetRaw(8081, "/x")), "direct");
    {
        std::lock_guard<std::mutex> lock(server->ContentLock);
        server->Unpublish("x");
    }
    GHttpServerFactory->ReleaseServer(server);
    (void)other;

    // Without frames a held request is answered from the table after the hold time.
    SetHoldTime(8080, 50);
    EXPECT_EQ(HttpBodyOf(HttpGetRaw(8080, "/a")), "first");
    SetHoldTime(8080, 5000);

    // A port change withdraws the resources and publishes them on the new port.
    Set(web, "Port", "8082");
    Frame();
    EXPECT_EQ(HttpStatusLine(HttpGetRaw(8080, "/a")), "") << "the old server is gone with its last node";
    auto moved = Get(8082, "/b");
    EXPECT_EQ(HttpBodyOf(Answer(moved)), "second");
}

TEST_F(HttpServerNodesTest, TwoNodesShareAUrlUntilBothWithdrew) {
    TKNode* one = WebServer(8080, "same", "one");
    TKNode* two = WebServer(8080, "same", "two");
    Frame();
    Frame();
    auto first = Get(8080, "/same");
    const std::string body = HttpBodyOf(Answer(first));
    EXPECT_TRUE(body == "one" || body == "two") << body;
    // The first node's URL changes, then it goes: the second keeps its resource.
    Set(one, "URL", "elsewhere");
    Remove(one);
    auto second = Get(8080, "/same");
    EXPECT_EQ(HttpBodyOf(Answer(second)), "two");
    Remove(two);
    EXPECT_EQ(GHttpServerFactory->ServerCount(), 0);
}

TEST_F(HttpServerNodesTest, ReceiverListsHeadersParametersAndFormFields) {
    TKNode* receiver = Receiver(8080);
    Frame();
    EXPECT_EQ(Value(receiver, "On Data"), 0);
    // Two requests before a frame form one batch.
    EXPECT_EQ(HttpStatusLine(HttpExchange(8080, "GET /page?a=1&b=2 HTTP/1.1\r\nHost: h\r\nX-Two:  v\r\n\r\n")),
              "HTTP/1.1 503 Service Unavailable");
    const std::string form = "f=x+y&g=%26";
    HttpExchange(8080, "POST /form HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(form.size()) + "\r\n\r\n" + form);
    Frame();
    EXPECT_EQ(Value(receiver, "On Data"), 1);
    EXPECT_EQ(Texts(receiver, "RequestedUrl"), (std::vector<std::string>{"page?a=1&b=2", "form"}));
    EXPECT_EQ(Texts(receiver, "Name"), (std::vector<std::string>{"Host", "X-Two", "a", "b", "Content-Type",
                                                                 "Content-Length", "f", "g"}));
    EXPECT_EQ(Texts(receiver, "Value"), (std::vector<std::string>{" h", "  v", "1", "2",
                                                                  " application/x-www-form-urlencoded", " 11", "x y",
                                                                  "&"}));
    EXPECT_EQ(Texts(receiver, "ValueType"), (std::vector<std::string>{"0", "0", "1", "1", "0", "0", "2", "2"}));
    EXPECT_EQ(Texts(receiver, "Ancestor"), (std::vector<std::string>{"0", "0", "0", "0", "1", "1", "1", "1"}));
    // A frame without requests keeps the outputs and clears the bang.
    Frame();
    EXPECT_EQ(Value(receiver, "On Data"), 0);
    EXPECT_EQ(Texts(receiver, "RequestedUrl").size(), 2u);
}

// Every request of a frame was kept whole and parsed in the frame, however
// many came: posts of a megabyte each made the frame copy and split them all.
// They are parsed on their connections now, a frame takes at most
// KMaxBatchBytes of them over without a copy, and the rest are left out with
// one warning for the burst.
TEST_F(HttpServerNodesTest, ReceiverTakesABoundedBatchParsedBesideTheFrame) {
    if (!TKThreadAllocations::Available()) GTEST_SKIP() << "allocations are counted in the sanitizer build";
    TKNode* receiver = Receiver(8080);
    Frame();
    const std::string form = "v=" + std::string(900 << 10, 'a');
    const std::size_t posts = 2 * TKHTTPReceiverNode::KMaxBatchBytes / form.size() + 1;
    for (std::size_t i = 0; i < posts; ++i)
        HttpExchange(8080, "POST /form HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                               std::to_string(form.size()) + "\r\n\r\n" + form);
    TKThreadAllocations frame;
    Frame();
    const std::uint64_t largest = frame.Largest();
    EXPECT_LT(largest, 64u << 10);
    // As the frame left it.
    EXPECT_EQ(dynamic_cast<TKValuePin*>(Pin(receiver, "On Data"))->GetValue(0), 1);
    const std::vector<std::string> values = Texts(receiver, "Value");
    std::size_t bytes = 0, taken = 0;
    for (const std::string& value : values) {
        bytes += value.size();
        taken += value.size() == form.size() - 2 ? 1 : 0;
    }
    EXPECT_LE(bytes, TKHTTPReceiverNode::KMaxBatchBytes);
    EXPECT_EQ(taken, TKHTTPReceiverNode::KMaxBatchBytes / form.size());
    EXPECT_EQ(Texts(receiver, "RequestedUrl").size(), taken);
    EXPECT_TRUE(LoggedPrefix(cmlWarning, "HTTP (Network Receiver): " + std::to_string(posts - taken) + " requests left out"));
    // A well-behaved request in a later frame is taken as before.
    HttpExchange(8080, "POST /small HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: 3\r\n\r\nv=1");
    Frame();
    EXPECT_EQ(Texts(receiver, "RequestedUrl"), std::vector<std::string>{"small"});
}

// Story: posts of a megabyte of "a=&a=&..." (349,525 parameters, within the
// body's cap) were decoded whole by the server and then by the receiver
// before any cap looked at them: about 35 MB a connection, so that 64
// connections took more than 2 GB. Now the count stops at the entry cap and
// the request is refused (413, logged once for the burst by the nodes of the
// port), so a flood of them costs no more than well-behaved posts of the
// same size held for their frame.
TEST_F(HttpServerNodesTest, PostsOfTooManyEntriesCostNoMoreThanWellBehavedOnes) {
    if (!TKPeakMemory::Available()) GTEST_SKIP() << "the heap is counted in the sanitizer build";
    Receiver(8080);
    // Its requests wait for a frame: the well-behaved ones are all held at once.
    WebServer(8080, "form", "taken");
    Frame();
    Frame();
    constexpr std::size_t KConnections = 8;
    std::string empties;
    while (empties.size() + 3 <= KHttpMaxBodyBytes) empties += "a=&";
    const auto posts = [](const std::string& Body) {
        return std::vector<std::string>(KConnections,
                                        "POST /form HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                        "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body);
    };
    // All requests are sent at once, from texts made before the count starts.
    const auto sendAll = [](const std::vector<std::string>& Requests) {
        std::vector<std::future<std::string>> answers;
        for (const std::string& request : Requests)
            answers.push_back(std::async(std::launch::async, [&request] { return HttpExchange(8080, request); }));
        return answers;
    };
    TKHTTPServer* server = GHttpServerFactory->AcquireServer(8080);

    const std::vector<std::string> flood = posts(empties);
    std::int64_t floodPeak = 0;
    {
        TKPeakMemory peak;
        std::vector<std::future<std::string>> answers = sendAll(flood);
        for (auto& answer : answers) EXPECT_EQ(HttpStatusLine(Answer(answer)), "HTTP/1.1 413 Request Entity Too Large");
        floodPeak = peak.Bytes();
    }
    Frame();
    EXPECT_EQ(server->Refused(hlEntries), KConnections);
    // Each node of the port says so, naming the limit.
    for (const std::string node : {KReceiverName, KWebServerName})
        EXPECT_TRUE(std::any_of(FLog->Entries.begin(), FLog->Entries.end(), [&](const auto& Entry) {
            return Entry.first == cmlWarning && Entry.second.rfind(node + ": ", 0) == 0 &&
                   Entry.second.find(" requests refused: " + server->LimitText(hlEntries)) != std::string::npos;
        })) << node;

    const std::vector<std::string> control = posts("v=" + std::string(empties.size() - 2, 'a'));
    std::int64_t controlPeak = 0;
    {
        TKPeakMemory peak;
        std::vector<std::future<std::string>> answers = sendAll(control);
        ASSERT_TRUE(WaitUntil([&] { return server->NotifiedThreads().size() == KConnections; }));
        controlPeak = peak.Bytes();
        for (auto& answer : answers) EXPECT_EQ(HttpBodyOf(Answer(answer)), "taken");
    }
    GHttpServerFactory->ReleaseServer(server);
    EXPECT_LT(floodPeak, controlPeak) << "flood " << (floodPeak >> 10) << " KB, well-behaved " << (controlPeak >> 10)
                                      << " KB";
}

TEST_F(HttpServerNodesTest, ReceiverFiltersByUrlAndMethod) {
    TKNode* receiver = Receiver(8080);
    Set(receiver, "ReceiveURL", "only,");
    Set(receiver, "Method", "GET");
    Frame();
    HttpGetRaw(8080, "/only");
    HttpGetRaw(8080, "/other");
    HttpExchange(8080, "POST /only HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    Frame();
    // "/only" matches both slices and is listed twice; the POST is ignored.
    EXPECT_EQ(Texts(receiver, "RequestedUrl"), (std::vector<std::string>{"only", "only", "other"}));
}

TEST_F(HttpServerNodesTest, MultipartPostGivesOneEntryPerPart) {
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\n  text value \r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"typed\"\r\nContent-Type: text/plain\r\n\r\ntyped value\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n\x01\x02 raw\r\n"
        "--XyZ--\r\n";
    TKHttpRequest request;
    request.Command = "POST";
    request.RawHeaders = {"Content-Type: multipart/form-data; boundary=XyZ"};
    request.FormParams = body;
    std::vector<TKOutputInstance> entries;
    ParseRequest(request, 3, entries);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].ValueType, 0);
    struct {
        const char* Name;
        std::string Value;
    } const expected[] = {
        {"field", "text value"}, {"typed", "typed value"}, {"file", "\x01\x02 raw\r\n"}, {"", "--"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i + 1].Name, expected[i].Name) << i;
        EXPECT_EQ(entries[i + 1].Value, expected[i].Value) << i;
        EXPECT_EQ(entries[i + 1].ValueType, 2);
        EXPECT_EQ(entries[i + 1].Ancestor, 3);
    }
    // Parts without a quoted name give an empty Name; no delimiter at all: one entry.
    entries.clear();
    ParseMultipart("--B", "--Bplain\r\n", 0, entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, "");
    EXPECT_EQ(entries[0].Value, "plain");
}

}  // namespace
}  // namespace zarn::test
