// HTTP (Network Get) and HTTP (Network Post) against our own server and
// scripted peers on loopback: what goes out, what comes back, and what never
// may (other schemes, credentials to other hosts, results of aborted requests).
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "../../support/MemoryBudget.h"
#include "../../support/TestChildren.h"
#include "../../support/ThreadAllocations.h"
#include "HttpScriptedPeer.h"
#include "NetworkNodeFixture.h"
#include "core/pins/SliceIndex.h"
#include "nodes/network/HttpClientNodes.h"
#include "platform/net/HttpServer.h"
#include "platform/net/ThreadPriority.h"
#include "utils/MemoryAccount.h"
#include "utils/ProgramModules.h"

namespace zarn::test {
namespace {

using namespace nettest;

constexpr const char* KGetName = "HTTP (Network Get)";
constexpr const char* KPostName = "HTTP (Network Post)";

class HttpClientNodesTest : public NetworkNodeTest {
protected:
    void SetUp() override {
        NetworkNodeTest::SetUp();
        FServer = EnsureHttpServerFactory()->AcquireServer(8080);
        FSubscription = FServer->Subscribe(
            [this](const TKHttpRequest& Request) {
                std::lock_guard<std::mutex> lock(FSeenLock);
                FSeen.push_back(Request);
            },
            1.0);
        std::lock_guard<std::mutex> lock(FServer->ContentLock);
        FServer->Publish("page", "the page", "text/plain");
    }
    void TearDown() override {
        FServer->Unsubscribe(FSubscription);
        GHttpServerFactory->ReleaseServer(FServer);
        NetworkNodeTest::TearDown();
    }
    // The nodes evaluate in their frames: the outputs are read as the last
    // frame left them, without evaluating again.
    static double Shown(TKNode* Node, const std::string& PinName) {
        return dynamic_cast<TKBasicValuePin*>(Pin(Node, PinName))->GetValue(0);
    }
    static std::string ShownText(TKNode* Node, const std::string& PinName) {
        return dynamic_cast<TKStringPin*>(Pin(Node, PinName))->GetString(0);
    }
    // Steps frames until Pin of Node shows 1 in slice 0.
    bool FrameUntil(TKNode* Node, const std::string& PinName) {
        return WaitUntil([&] { return Shown(Node, PinName) == 1; }, [&] { Frame(); });
    }
    TKHttpRequest LastSeen() {
        std::lock_guard<std::mutex> lock(FSeenLock);
        return FSeen.empty() ? TKHttpRequest() : FSeen.back();
    }

    TKHTTPServer* FServer = nullptr;
    std::int32_t FSubscription = 0;
    std::mutex FSeenLock;
    std::vector<TKHttpRequest> FSeen;
};

TEST_F(HttpClientNodesTest, GetBuildsTheQueryAndEncodesOnlyWhatCannotStand) {
    struct {
        const char* Names;
        const char* Values;
        const char* Query;
        std::vector<std::string> Params;
    } const cases[] = {
        {"a,b", "1,2", "a=1&b=2", {"a=1", "b=2"}},
        {"a,,b", "1,x,2", "a=1&b=2", {"a=1", "b=2"}},
        {"a,", "1,2", "a=1&", {"a=1"}},
        {"x", "|x y|", "x=x%20y", {"x=x y"}},
        {"v", "&admin=1", "v=%26admin=1", {"v=&admin=1"}},
        {"pre", "%41", "pre=%41", {"pre=A"}},
        {"h", "a#b", "h=a%23b", {"h=a#b"}},
    };
    TKNode* get = Create(KGetName);
    for (const auto& c : cases) {
        Set(get, "Name", c.Names);
        Set(get, "Value", c.Values);
        // No scheme: fetched over http. A changed URL starts the request.
        Set(get, "URL", "127.0.0.1:8080/page");
        ASSERT_TRUE(FrameUntil(get, "Success")) << c.Query << ": " << ShownText(get, "Status");
        EXPECT_EQ(LastSeen().QueryParams, c.Query);
        EXPECT_EQ(LastSeen().Params, c.Params) << c.Query;
        EXPECT_EQ(ShownText(get, "Body"), "the page");
        EXPECT_EQ(ShownText(get, "Status"), "HTTP/1.1 200 OK");
        Set(get, "URL", "||");
        Frame();
    }
    const TKHttpRequest seen = LastSeen();
    EXPECT_EQ(HttpHeaderValue(seen, "User-Agent"), "Mozilla/5.0 (compatible; ZARN)");
    EXPECT_EQ(HttpHeaderValue(seen, "Accept"), "text/html, */*");
}

TEST_F(HttpClientNodesTest, FailureAndSuccessOfASliceDoNotShowTogether) {
    TKNode* get = Create(KGetName);
    Set(get, "URL", "http://127.0.0.1:8080/missing");
    ASSERT_TRUE(FrameUntil(get, "Fail"));
    EXPECT_EQ(ShownText(get, "Status"), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(ShownText(get, "Header"), "");
    EXPECT_EQ(ShownText(get, "Body"), "");
    // Both bangs are 0 in the frames without results.
    Frame();
    EXPECT_EQ(Shown(get, "Fail"), 0);
    Set(get, "URL", "http://127.0.0.1:8080/page");
    ASSERT_TRUE(FrameUntil(get, "Success"));
    EXPECT_EQ(Shown(get, "Fail"), 0);
    EXPECT_NE(ShownText(get, "Header").find("Content-Type: text/plain\r\n"), std::string::npos);
}

// A request that ends while the frame looks at its slice still reports. The
// slice is looked at without pause, so that some of the requests end between
// the look for a result and the drop of the requests that ended.
TEST_F(HttpClientNodesTest, ARequestEndingWhileItsSliceIsLookedAtStillReports) {
    int lost = 0;
    for (int i = 0; i < 400; ++i) {
        TKHTTPClientState state;
        TKHttpClientRequest request;
        request.Url = "http://127.0.0.1:8080/page";
        request.Cookies = std::make_shared<TKHttpCookieShare>();
        state.Pending = std::move(request);
        while (!state.Pump()) {
            if (state.Jobs.empty() && !state.Pending) {
                ++lost;
                break;
            }
        }
    }
    EXPECT_EQ(lost, 0) << "requests whose result never reached the slice";
}

TEST_F(HttpClientNodesTest, OnlyHttpAndHttpsAreFetched) {
    HttpScriptedPeer redirect("127.0.0.1", 8090, [](const std::string&, int, int) {
        return HttpScriptedPeer::Response("302 Found", "Location: file:///etc/passwd\r\n", "");
    });
    TKNode* get = Create(KGetName);
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1:8080/",
                            "http://127.0.0.1:8090/moved"}) {
        Set(get, "URL", url);
        ASSERT_TRUE(FrameUntil(get, "Fail")) << url;
        EXPECT_EQ(ShownText(get, "Body"), "") << url;
        Set(get, "URL", "||");
        Frame();
    }
    EXPECT_EQ(redirect.Requests().size(), 1u);
}

TEST_F(HttpClientNodesTest, CredentialsStayWithTheirHostAndOffPlainBasic) {
    HttpScriptedPeer other("127.0.0.2", 8091, [](const std::string&, int, int) {
        return HttpScriptedPeer::Response("200 OK", "", "other host");
    });
    HttpScriptedPeer first("127.0.0.1", 8090, [](const std::string& Request, int, int) {
        if (Request.find("GET /basic") == 0)
            return HttpScriptedPeer::Response("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "");
        return HttpScriptedPeer::Response("302 Found", "Location: http://127.0.0.2:8091/landing\r\n", "");
    });
    ::setenv("ZARN_HTTP_TEST_PASSWORD", "s3cret", 1);
    TKNode* get = Create(KGetName);
    Set(get, "Username", "user");
    Set(get, "Password", "env:ZARN_HTTP_TEST_PASSWORD");
    Set(get, "URL", "http://127.0.0.1:8090/jump");
    ASSERT_TRUE(FrameUntil(get, "Success"));
    EXPECT_EQ(ShownText(get, "Body"), "other host");
    Set(get, "URL", "http://127.0.0.1:8090/basic");
    ASSERT_TRUE(FrameUntil(get, "Fail"));
    EXPECT_EQ(ShownText(get, "Status"), "HTTP/1.1 401 Unauthorized");
    for (const std::string& request : first.Requests()) EXPECT_EQ(request.find("Authorization"), std::string::npos);
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_EQ(other.Requests()[0].find("Authorization"), std::string::npos) << other.Requests()[0];
    // An unset variable fails the request before anything is sent.
    Set(get, "Password", "env:ZARN_HTTP_TEST_UNSET_VARIABLE");
    Set(get, "URL", "http://127.0.0.1:8090/jump");
    ASSERT_TRUE(FrameUntil(get, "Fail"));
    EXPECT_EQ(first.Requests().size(), 2u);
    ::unsetenv("ZARN_HTTP_TEST_PASSWORD");
}

TEST_F(HttpClientNodesTest, CookiesStayWithTheirNode) {
    HttpScriptedPeer peer("127.0.0.1", 8090, [](const std::string& Request, int, int) {
        if (Request.find("GET /set") == 0)
            return HttpScriptedPeer::Response("200 OK", "Set-Cookie: session=abc; Path=/\r\n", "set");
        return HttpScriptedPeer::Response("200 OK", "", "ok");
    });
    TKNode* one = Create(KGetName);
    TKNode* two = Create(KGetName);
    Set(one, "URL", "http://127.0.0.1:8090/set");
    ASSERT_TRUE(FrameUntil(one, "Success"));
    Set(one, "URL", "http://127.0.0.1:8090/check");
    ASSERT_TRUE(FrameUntil(one, "Success"));
    Set(two, "URL", "http://127.0.0.1:8090/check");
    ASSERT_TRUE(FrameUntil(two, "Success"));
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].find("Cookie:"), std::string::npos);
    EXPECT_NE(requests[1].find("Cookie: session=abc"), std::string::npos) << requests[1];
    EXPECT_EQ(requests[2].find("Cookie:"), std::string::npos) << requests[2];
}

TEST_F(HttpClientNodesTest, PostSendsFormsUrlEncodedOrAsParts) {
    HttpScriptedPeer peer("127.0.0.1", 8090, [](const std::string&, int, int) {
        return HttpScriptedPeer::Response("200 OK", "", "posted");
    });
    TKNode* post = Create(KPostName);
    Set(post, "Name", "f,g");
    Set(post, "Value", "1,|a b|");
    Set(post, "URL", "http://127.0.0.1:8090/form");
    ASSERT_TRUE(FrameUntil(post, "Success"));
    Set(post, "EncType", "multipart/form-data");
    Set(post, "MimeType", "none,text/plain");
    Set(post, "URL", "127.0.0.1:8090/parts");
    ASSERT_TRUE(FrameUntil(post, "Success"));
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("POST /form HTTP/1.1\r\n"), 0u);
    EXPECT_NE(requests[0].find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
    EXPECT_EQ(requests[0].substr(requests[0].find("\r\n\r\n") + 4), "f=1&g=a%20b");
    const std::string& parts = requests[1];
    EXPECT_NE(parts.find("Content-Type: multipart/form-data; boundary="), std::string::npos);
    EXPECT_NE(parts.find("Content-Disposition: form-data; name=\"f\"\r\n\r\n1\r\n"), std::string::npos) << parts;
    EXPECT_NE(parts.find("Content-Disposition: form-data; name=\"g\"\r\nContent-Type: text/plain\r\n\r\na b\r\n"),
              std::string::npos)
        << parts;
}

// A multipart post from our own client, as our own receiver lists it.
TEST_F(HttpClientNodesTest, ReceiverListsTheFieldsOfAPostedMultipartForm) {
    TKNode* receiver = Create("HTTP (Network Receiver)");
    Set(receiver, "Port", "8080");
    TKNode* post = Create(KPostName);
    Set(post, "EncType", "multipart/form-data");
    Set(post, "Name", "field,blob");
    SetBytes(post, "Value", {" spaced ", std::string("GIF\x00\x01 bytes", 11)});
    Set(post, "MimeType", "none,image/gif");
    Set(post, "URL", "http://127.0.0.1:8080/up");
    // Nothing is published there: 404. The receiver stored the request before
    // it was answered, so its outputs hold it by the frame that shows the answer.
    ASSERT_TRUE(FrameUntil(post, "Fail"));
    EXPECT_EQ(ShownText(receiver, "RequestedUrl"), "up");
    const auto* names = dynamic_cast<TKStringPin*>(Pin(receiver, "Name"));
    const auto* values = dynamic_cast<TKStringPin*>(Pin(receiver, "Value"));
    const auto* types = dynamic_cast<TKBasicValuePin*>(Pin(receiver, "ValueType"));
    std::vector<std::pair<std::string, std::string>> fields;
    for (std::int32_t i = 0; i < names->SliceCount; ++i)
        if (types->GetValue(i) == 2) fields.emplace_back(names->GetString(i), values->GetString(i));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"field", "spaced"}, {"blob", std::string("GIF\x00\x01 bytes", 11)}, {"", "--"}};
    EXPECT_EQ(fields, expected);
}

TEST_F(HttpClientNodesTest, ProxyGetsTheWholeUrl) {
    HttpScriptedPeer proxy("127.0.0.1", 8090, [](const std::string&, int, int) {
        return HttpScriptedPeer::Response("200 OK", "", "via proxy");
    });
    TKNode* get = Create(KGetName);
    Set(get, "Proxy", "127.0.0.1");
    Set(get, "Proxy Port", "8090");
    Set(get, "URL", "http://127.0.0.2:9/far");
    ASSERT_TRUE(FrameUntil(get, "Success"));
    EXPECT_EQ(ShownText(get, "Body"), "via proxy");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].find("GET http://127.0.0.2:9/far HTTP/1.1\r\n"), 0u) << proxy.Requests()[0];
}

TEST_F(HttpClientNodesTest, RefreshEveryFrameKeepsTwoRequestsAndShowsOnlyTheLast) {
    std::atomic<bool> answer{false};
    std::atomic<int> served{0};
    // The numbers of the answers sent on a connection its client still held:
    // the requests given up were all closed by their client before the test
    // answers, so only the last one asked for is among them. (The order in
    // which the peer's threads number the requests is the scheduler's, and a
    // request given up may be numbered after the last one.)
    std::mutex lock;
    std::vector<int> delivered;
    HttpScriptedPeer slow("127.0.0.1", 8090, [&](const std::string&, int Fd, int Wake) {
        const int number = ++served;
        // Waits for the test (or for the client to give up and close).
        while (!answer)
            if (WaitSocket(Fd, Wake, 5) != TKWaitResult::wrTimeout) return std::string();
        char byte;
        if (WaitSocket(Fd, -1, 0) == TKWaitResult::wrReady && ::recv(Fd, &byte, 1, MSG_PEEK) <= 0)
            return std::string();  // given up by its client
        {
            std::lock_guard<std::mutex> hold(lock);
            delivered.push_back(number);
        }
        return HttpScriptedPeer::Response("200 OK", "", "answer " + std::to_string(number));
    });
    TKNode* get = Create(KGetName);
    auto* client = dynamic_cast<TKHTTPClientNode*>(get);
    Set(get, "URL", "http://127.0.0.1:8090/slow");
    Set(get, "Refresh", "1");
    for (int frame = 0; frame < 100; ++frame) {
        Frame();
        EXPECT_LE(client->RunningRequests(0), 2);
        EXPECT_EQ(Shown(get, "Success"), 0);
        EXPECT_EQ(Shown(get, "Fail"), 0);
    }
    Set(get, "Refresh", "0");
    // The last request asked for starts once the one before has wound down.
    ASSERT_TRUE(WaitUntil([&] { return slow.Open() == 1 && client->RunningRequests(0) == 1; }, [&] { Frame(); }));
    answer = true;
    ASSERT_TRUE(FrameUntil(get, "Success"));
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(ShownText(get, "Body"), "answer " + std::to_string(delivered[0]));
}

// A server that sent a chunked body without end grew the process by a
// gigabyte for each gigabyte, and one that never answered left the slice
// waiting for ever. Now both requests fail, Get and Post alike, with a status
// that names the limit; the limits are made small here. Only the silent
// server's case is held to the short time limit: the others check a size
// limit, and on a busy machine a megabyte of body took longer than 300 ms to
// arrive, so they end at their size limit within a test's patience.
TEST_F(HttpClientNodesTest, EndlessBodiesAndSilentServersEndWithTheLimitNamed) {
    HttpScriptedPeer endless("127.0.0.1", 8090, [](const std::string&, int Fd, int) {
        const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        const std::string chunk = "1000\r\n" + std::string(4096, 'e') + "\r\n";
        bool open = SendAll(Fd, head.data(), head.size());
        while (open) open = SendAll(Fd, chunk.data(), chunk.size());  // until the client hangs up
        return std::string();
    });
    HttpScriptedPeer silent("127.0.0.1", 8091, [](const std::string&, int Fd, int Wake) {
        WaitSocket(Fd, Wake, -1);  // until the client hangs up or the test ends
        return std::string();
    });
    // A header line of 50 MB was reported as "Out of memory" (libcurl's
    // word for a line longer than its buffer).
    HttpScriptedPeer longLine("127.0.0.1", 8092, [](const std::string&, int Fd, int) {
        std::string head = "HTTP/1.1 200 OK\r\nX-Long: ";
        head.append(50u << 20, 'h');
        head += "\r\n\r\nbody";
        SendAll(Fd, head.data(), head.size());
        return std::string();
    });
    HttpScriptedPeer endlessHeaders("127.0.0.1", 8093, [](const std::string&, int Fd, int) {
        const std::string head = "HTTP/1.1 200 OK\r\n";
        const std::string line = "X-More: " + std::string(1000, 'm') + "\r\n";
        bool open = SendAll(Fd, head.data(), head.size());
        while (open) open = SendAll(Fd, line.data(), line.size());
        return std::string();
    });
    TKHttpClientConfig& config = HttpClientConfig();
    const TKHttpClientConfig saved = config;
    config.MaxBodyBytes = 1 << 20;
    struct {
        const char* Node;
        const char* Url;
        std::string Status;
        std::int32_t TimeoutMs = KTestPatienceMs;
    } const cases[] = {
        {KGetName, "http://127.0.0.1:8090/endless",
         "response body larger than 1048576 bytes, the most a request receives: stopped"},
        {KPostName, "http://127.0.0.1:8090/endless",
         "response body larger than 1048576 bytes, the most a request receives: stopped"},
        {KGetName, "http://127.0.0.1:8091/silent",
         "no whole answer within 300 ms, the longest a request may take: stopped", 300},
        {KPostName, "http://127.0.0.1:8091/silent",
         "no whole answer within 300 ms, the longest a request may take: stopped", 300},
        {KGetName, "http://127.0.0.1:8092/line",
         "response header line larger than 102400 bytes, the most a request receives: stopped"},
        {KGetName, "http://127.0.0.1:8093/headers",
         "response headers larger than 262144 bytes, the most a request receives: stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Node) + " " + c.Url);
        config.TimeoutMs = c.TimeoutMs;
        TKNode* node = Create(c.Node);
        Set(node, "URL", c.Url);
        EXPECT_TRUE(FrameUntil(node, "Fail"));
        EXPECT_EQ(ShownText(node, "Status"), c.Status);
        EXPECT_EQ(ShownText(node, "Body"), "");
        Remove(node);
    }
    config = saved;
}

// A body of tens of megabytes was copied in the frame it arrived, for each
// slice: the frame's work grew with what the server sent. The request's own
// text is handed over now, so no frame allocates more than a small block
// while the answer arrives, against a small answer as the control.
TEST_F(HttpClientNodesTest, ALargeBodyReachesThePinWithoutACopyInTheFrame) {
    if (!TKThreadAllocations::Available()) GTEST_SKIP() << "allocations are counted in the sanitizer build";
    const std::size_t large = 40u << 20;
    HttpScriptedPeer peer("127.0.0.1", 8090, [&](const std::string& Request, int, int) {
        const bool big = Request.find("/large") != std::string::npos;
        return HttpScriptedPeer::Response("200 OK", "", big ? std::string(large, 'b') : std::string("small"));
    });
    const struct {
        const char* Url;
        std::size_t Size;
    } cases[] = {{"http://127.0.0.1:8090/small", 5}, {"http://127.0.0.1:8090/large", large}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        TKNode* get = Create(KGetName);
        Set(get, "URL", c.Url);
        std::uint64_t largest = 0;
        ASSERT_TRUE(WaitUntil(
            [&] { return Shown(get, "Success") == 1; },
            [&] {
                TKThreadAllocations frame;
                Frame();
                largest = std::max(largest, frame.Largest());
            }));
        const std::string& body = ShownText(get, "Body");
        EXPECT_EQ(body.size(), c.Size);
        EXPECT_EQ(body.find_first_not_of(c.Size == large ? 'b' : 's'), c.Size == large ? std::string::npos : 1u);
        EXPECT_LT(largest, 64u << 10);
        Remove(get);
    }
}

// Story: 100 slices whose answers carried 64,000 header lines each held the
// frame that took them in for seconds on a busy machine. The frame dropped
// each finished request by joining its thread, and a thread that had
// reported still had to be scheduled among a hundred others parsing their
// headers at the frame's own priority. Request threads now run at idle
// priority and nothing waits for one: a thread held after it reported holds
// no frame.
namespace held_end {
std::mutex GLock;
std::condition_variable GWake;
bool GReleased = false, GReturned = false;
bool GBelowTheFrame = false;
void Hook() {
    std::unique_lock<std::mutex> lock(GLock);
    GBelowTheFrame = RunsBesideTheFrame();
    // Bounded only so that a frame waiting for this thread ends the test.
    GWake.wait_for(lock, std::chrono::seconds(20), [] { return GReleased; });
    GReturned = true;
}
}  // namespace held_end

TEST_F(HttpClientNodesTest, ARequestThreadRunsBelowTheFrameAndNoFrameWaitsForItsEnd) {
    SetHttpJobEndHook(&held_end::Hook);
    TKNode* get = Create(KGetName);
    Set(get, "URL", "http://127.0.0.1:8080/page");
    ASSERT_TRUE(FrameUntil(get, "Success"));
    // Two more frames drop the finished request.
    Frame();
    Frame();
    {
        std::lock_guard<std::mutex> lock(held_end::GLock);
        EXPECT_FALSE(held_end::GReturned) << "a frame waited for the request's thread to end";
        EXPECT_TRUE(held_end::GBelowTheFrame);
        held_end::GReleased = true;
    }
    held_end::GWake.notify_all();
    SetHttpJobEndHook(nullptr);
    Remove(get);
    JoinRetiredHttpJobs();
    EXPECT_EQ(RetiredHttpJobCount(), 0);
}

// Story: 100 slices each fetching a 64 MiB body grew the process past 1.6 GB
// and on: a body was held to its own limit only. The bodies of a node now
// take their room from one budget held to the storage rule as they grow, and
// a body that finds none ends its request with the reason, logged.
TEST_F(HttpClientNodesTest, BodiesOfANodeTogetherKeepToTheStorageRule) {
    const std::size_t size = 3u << 20;
    HttpScriptedPeer peer("127.0.0.1", 8090, [&](const std::string&, int, int) {
        return HttpScriptedPeer::Response("200 OK", "", std::string(size, 'b'));
    });
    // Room for four slices, and some 8 MB of bodies: two of them at most.
    TKNode* get = Create(KGetName);
    const std::uint64_t limit = 4 * get->SliceBytes() + (8u << 20);
    SetStorageLimit(limit);
    struct TKLimitBack {
        ~TKLimitBack() { SetStorageLimit(0); }
    } limitBack;
    Set(get, "URL",
        "http://127.0.0.1:8090/1,http://127.0.0.1:8090/2,http://127.0.0.1:8090/3,http://127.0.0.1:8090/4");
    auto* pin = dynamic_cast<TKStringPin*>(Pin(get, "Status"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (pin->SliceCount < 4) return false;
            for (std::int32_t i = 0; i < 4; ++i)
                if (pin->GetString(i).empty()) return false;
            return true;
        },
        [&] { Frame(); }));
    auto* body = dynamic_cast<TKStringPin*>(Pin(get, "Body"));
    std::size_t held = 0;
    int refused = 0;
    for (std::int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::string& status = pin->GetString(i);
        if (status.find("HTTP/1.1 200") == 0) {
            EXPECT_EQ(body->GetString(i).size(), size);
            held += body->GetString(i).capacity();
        } else {
            EXPECT_NE(status.find("more memory than this machine can give one node"), std::string::npos)
                << status;
            EXPECT_EQ(body->GetString(i), "");
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_LE(held, limit);
    EXPECT_TRUE(std::any_of(FLog->Entries.begin(), FLog->Entries.end(), [](const auto& Entry) {
        return Entry.first == cmlWarning && Entry.second.find("can give one node") != std::string::npos;
    }));
    Remove(get);
}

// Story: 100 Get nodes of one slice each, fetching bodies just under the
// body limit, took 5.4 GB, and under an address-space limit the program ended
// with std::bad_alloc: each node kept to its own bound, nothing to all of
// them. Every body takes its bytes from the program's account as it grows:
// the nodes together stop at the account, a body that finds no room fails its
// request with the reason (logged by its node), and the room comes back when
// the nodes go.
TEST_F(HttpClientNodesTest, BodiesOfManyNodesTogetherKeepToTheProgramsAccount) {
    const std::size_t size = 3u << 20;
    HttpScriptedPeer peer("127.0.0.1", 8090, [&](const std::string&, int, int) {
        return HttpScriptedPeer::Response("200 OK", "", std::string(size, 'b'));
    });
    TKMemoryAccount& account = TKMemoryAccount::Program();
    std::vector<TKNode*> gets;
    // Their slices first (the count is held to the account too): the default
    // URL's request fails at once.
    for (int i = 0; i < 8; ++i) gets.push_back(Create(KGetName));
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (TKNode* get : gets)
                if (dynamic_cast<TKStringPin*>(Pin(get, "Status"))->GetString(0).empty()) return false;
            return true;
        },
        [&] { Frame(); }));
    // Room for three bodies: each keeps the 4 MB its doublings reached, and
    // the third one's last doubling (2 MB held, 4 MB more) just fits.
    const TKMemoryBudget room(std::uint64_t{15} << 20);
    const std::uint64_t base = room.Base(), budget = room.Limit();
    // One after the other, so that which ones find room does not depend on
    // how the threads interleave.
    std::uint64_t most = 0;
    for (std::size_t i = 0; i < gets.size(); ++i) {
        Set(gets[i], "URL", "http://127.0.0.1:8090/" + std::to_string(i));
        auto* status = dynamic_cast<TKStringPin*>(Pin(gets[i], "Status"));
        ASSERT_TRUE(WaitUntil(
            [&] {
                most = std::max(most, account.Held());
                if (status->SliceCount == 0) return false;
                const std::string& text = status->GetString(0);
                return text.find("HTTP/1.1 200") == 0 || text.find("response body stopped") == 0;
            },
            [&] { Frame(); }))
            << i << ": " << (status->SliceCount > 0 ? status->GetString(0) : std::string("no slices"));
    }
    EXPECT_LE(most, budget);
    int received = 0, refused = 0;
    for (TKNode* get : gets) {
        const std::string& status = dynamic_cast<TKStringPin*>(Pin(get, "Status"))->GetString(0);
        if (status.find("HTTP/1.1 200") == 0) {
            EXPECT_EQ(dynamic_cast<TKStringPin*>(Pin(get, "Body"))->GetString(0).size(), size);
            ++received;
        } else {
            EXPECT_NE(status.find("the program's memory account has left"), std::string::npos) << status;
            ++refused;
        }
    }
    EXPECT_EQ(received, 3);
    EXPECT_EQ(refused, 5);
    for (TKNode* get : gets) Remove(get);
    JoinRetiredHttpJobs();
    EXPECT_LE(account.Held(), base);
}

TEST_F(HttpClientNodesTest, DeletingANodeMidRequestLeavesNothingBehind) {
    HttpScriptedPeer slow("127.0.0.1", 8090, [](const std::string&, int Fd, int Wake) {
        WaitSocket(Fd, Wake, -1);
        return std::string();
    });
    TKNode* get = Create(KGetName);
    Set(get, "URL", "http://127.0.0.1:8090/slow,http://127.0.0.1:8090/slow2");
    Frame();
    ASSERT_TRUE(WaitUntil([&] { return slow.Requests().size() == 2; }));
    Remove(get);
    JoinRetiredHttpJobs();
    EXPECT_EQ(RetiredHttpJobCount(), 0);
}

TEST_F(HttpClientNodesTest, HttpsToAPlainServerFailsWithoutPlainText) {
    HttpScriptedPeer plain("127.0.0.1", 8090, [](const std::string&, int, int) {
        return HttpScriptedPeer::Response("200 OK", "", "plain");
    });
    TKNode* get = Create(KGetName);
    Set(get, "Username", "user");
    Set(get, "Password", "secret");
    Set(get, "URL", "https://127.0.0.1:8090/private");
    ASSERT_TRUE(FrameUntil(get, "Fail"));
    ASSERT_EQ(plain.Requests().size(), 1u);
    const std::string sent = plain.Requests()[0];
    EXPECT_EQ(sent[0], '\x16') << "a TLS handshake first";
    for (const char* text : {"GET", "private", "user", "secret"}) EXPECT_EQ(sent.find(text), std::string::npos) << text;
}

// HTTPS against openssl's own test server with a certificate made here.
TEST_F(HttpClientNodesTest, HttpsVerifiesTheCertificate) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("zarn-https-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string cert = (folder / "cert.pem").string(), key = (folder / "key.pem").string();
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                             "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " 2>/dev/null";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl could not make a certificate";
    pid_t server = StartTestChild(
        {"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:8443", "-cert", cert, "-key", key});
    ASSERT_GT(server, 0) << "openssl s_server could not be started";
    ASSERT_TRUE(WaitUntil([] { return ConnectFrom("", "127.0.0.1", 8443).Valid(); }));
    TKNode* get = Create(KGetName);
    Set(get, "URL", "https://127.0.0.1:8443/");
    ASSERT_TRUE(FrameUntil(get, "Fail"));
    EXPECT_NE(ShownText(get, "Status").find("certificate"), std::string::npos) << ShownText(get, "Status");
    HttpClientConfig().CAFile = cert;
    Set(get, "URL", "||");
    Frame();
    Set(get, "URL", "https://127.0.0.1:8443/");
    const bool fetched = FrameUntil(get, "Success");
    HttpClientConfig().CAFile.clear();
    EndTestChild(server, SIGTERM);
    fs::remove_all(folder);
    ASSERT_TRUE(fetched) << ShownText(get, "Status");
    EXPECT_FALSE(ShownText(get, "Body").empty());
}

// libcurl and the two dozen libraries it needs were loaded by every run before
// its first frame; they now come with the first request. In a fresh process (the
// thread-safe death-test style runs this test alone in a new one) the node units
// have started without them, and a Get node created then fetches its page.
using HttpClientFirstRequestTest = NetworkNodeTest;

TEST_F(HttpClientFirstRequestTest, LibcurlLoadsWithTheFirstRequest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool before = SharedLibraryLoaded("libcurl");
            TKHTTPServer* server = EnsureHttpServerFactory()->AcquireServer(8093);
            {
                std::lock_guard<std::mutex> lock(server->ContentLock);
                server->Publish("first", "the first page", "text/plain");
            }
            TKNode* get = Create(KGetName);
            Set(get, "URL", "http://127.0.0.1:8093/first");
            auto shown = [&](const char* Name) { return dynamic_cast<TKBasicValuePin*>(Pin(get, Name))->GetValue(0); };
            const bool done = WaitUntil([&] { return shown("Success") == 1 || shown("Fail") == 1; }, [&] { Frame(); });
            const std::string body = dynamic_cast<TKStringPin*>(Pin(get, "Body"))->GetString(0);
            const bool after = SharedLibraryLoaded("libcurl");
            std::fprintf(stderr, "before the request %d, done %d, body '%s', after it %d\n", before, done,
                         body.c_str(), after);
            GHttpServerFactory->ReleaseServer(server);
            ::_exit(!before && done && body == "the first page" && after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "before the request 0, done 1, body 'the first page', after it 1");
}

}  // namespace
}  // namespace zarn::test
