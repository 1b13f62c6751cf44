// The embedded HTTP server: the request parser on bytes, and the server on
// loopback (URL table lookups, error pages, caps, holding and releasing).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include <future>
#include <memory>
#include <vector>

#include "../../../core/LogCapture.h"
#include "../../../support/ThreadAllocations.h"
#include "../HttpTestClient.h"
#include "core/runtime/CoreSingletons.h"
#include "platform/net/HttpServer.h"

namespace zarn {
namespace {

using namespace nettest;

struct HttpParseCase {
    const char* Name;
    std::string Bytes;
    TKHttpParse Expected;
};

TEST(HttpRequestParser, ResultsForWellFormedAndBadHeads) {
    const std::string big(KHttpMaxHeadBytes + 10, 'a');
    const auto lines = [](std::size_t Count) {
        std::string text;
        for (std::size_t i = 0; i < Count; ++i) text += "a:\r\n";
        return text;
    };
    const std::vector<HttpParseCase> cases = {
        {"simple get", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", TKHttpParse::hpComplete},
        {"unfinished head", "GET / HTTP/1.1\r\nHost: x\r\n", TKHttpParse::hpIncomplete},
        {"missing version", "GET /\r\n\r\n", TKHttpParse::hpBadRequest},
        {"absolute path required", "GET x HTTP/1.1\r\n\r\n", TKHttpParse::hpBadRequest},
        {"lower-case method", "get / HTTP/1.1\r\n\r\n", TKHttpParse::hpBadRequest},
        {"unknown method", "DELETE / HTTP/1.1\r\n\r\n", TKHttpParse::hpNotImplemented},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", TKHttpParse::hpNotImplemented},
        {"bad length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", TKHttpParse::hpBadRequest},
        {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         TKHttpParse::hpBadRequest},
        {"body above the cap", "POST / HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n", TKHttpParse::hpBodyTooLarge},
        {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         TKHttpParse::hpBodyTooLarge},
        {"request line above the cap", "GET /" + big, TKHttpParse::hpUriTooLong},
        {"request line above the cap, head whole", "GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n",
         TKHttpParse::hpUriTooLong},
        {"request line at the cap, head above it",
         "GET /" + std::string(KHttpMaxHeadBytes - 14, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", TKHttpParse::hpTooLarge},
        {"headers above the cap", "GET / HTTP/1.1\r\nX: " + big, TKHttpParse::hpTooLarge},
        {"header lines at the entry cap", "GET / HTTP/1.1\r\n" + lines(KHttpMaxEntries) + "\r\n",
         TKHttpParse::hpComplete},
        {"header lines above the entry cap", "GET / HTTP/1.1\r\n" + lines(KHttpMaxEntries + 1) + "\r\n",
         TKHttpParse::hpTooManyFields},
        {"zero byte in a header", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), TKHttpParse::hpBadRequest},
    };
    for (const HttpParseCase& c : cases) {
        TKHttpRequest request;
        std::size_t head = 0, length = 0;
        EXPECT_EQ(ParseHttpRequestHead(c.Bytes, request, head, length), c.Expected) << c.Name;
    }
}

TEST(HttpRequestParser, KeepsRawHeadersAndDecodesPathAndParams) {
    const std::string bytes =
        "POST /a%20b/%C3%A4?x=1&y=%41+B HTTP/1.1\r\nHost: h\r\nX-Odd:  spaced \r\nno colon line\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\nf=a+b&g=%26";
    TKHttpRequest request;
    std::size_t head = 0, length = 0;
    ASSERT_EQ(ParseHttpRequestHead(bytes, request, head, length), TKHttpParse::hpComplete);
    EXPECT_EQ(request.Command, "POST");
    EXPECT_EQ(request.Document, "/a b/\xC3\xA4");
    EXPECT_EQ(request.QueryParams, "x=1&y=%41+B");
    EXPECT_EQ(request.RawHeaders,
              (std::vector<std::string>{"Host: h", "X-Odd:  spaced ", "no colon line",
                                        "Content-Type: application/x-www-form-urlencoded", "Content-Length: 11"}));
    EXPECT_EQ(length, 11u);
    request.FormParams = bytes.substr(head, length);
    FillHttpParams(request);
    // A URL-encoded POST takes its parameters from the body.
    EXPECT_EQ(request.Params, (std::vector<std::string>{"f=a b", "g=&"}));
    request.Command = "GET";
    FillHttpParams(request);
    EXPECT_EQ(request.Params, (std::vector<std::string>{"x=1", "y=A B"}));
    EXPECT_EQ(PercentDecode("%zz%4", false), "%zz%4");
}

// Story: a megabyte of "a=&a=&..." (349,525 parameters, within the body's
// cap) was decoded whole before anything looked at the count, and cost about
// 35 MB a connection between the server and the receiver. The header lines
// and the parameters (or multipart parts) of a request now stop counting at
// KHttpMaxEntries, and such a request is refused with nothing decoded.
TEST(HttpRequestParser, EntriesStopAtTheirCap) {
    const auto repeat = [](const std::string& Piece, std::size_t Count) {
        std::string text;
        for (std::size_t i = 0; i < Count; ++i) text += Piece;
        return text;
    };
    const std::string form = "Content-Type: application/x-www-form-urlencoded";
    const std::string multipart = "Content-Type: multipart/form-data; boundary=B";
    const struct {
        const char* Name;
        const char* Command;
        std::vector<std::string> Headers;
        std::string Query, Body;
        TKHttpParse Expected;
        std::size_t Params;
    } cases[] = {
        {"query at the cap", "GET", {}, repeat("a&", KHttpMaxEntries), "", TKHttpParse::hpComplete, KHttpMaxEntries},
        {"query above the cap", "GET", {}, repeat("a&", KHttpMaxEntries + 1), "", TKHttpParse::hpTooManyEntries, 0},
        {"header lines count too", "GET", {"Host: h"}, repeat("a&", KHttpMaxEntries), "",
         TKHttpParse::hpTooManyEntries, 0},
        {"empty pieces do not count", "GET", {}, repeat("&", 4 * KHttpMaxEntries) + "a=1", "", TKHttpParse::hpComplete, 1},
        {"a megabyte of empty parameters", "POST", {form}, "", repeat("a=&", (1 << 20) / 3),
         TKHttpParse::hpTooManyEntries, 0},
        {"a form at the cap", "POST", {form}, "", repeat("a=1&", KHttpMaxEntries - 1), TKHttpParse::hpComplete,
         KHttpMaxEntries - 1},
        {"multipart parts above the cap", "POST", {multipart}, "", repeat("--Bx", KHttpMaxEntries),
         TKHttpParse::hpTooManyEntries, 0},
        {"multipart parts at the cap", "POST", {multipart}, "", repeat("--Bx", KHttpMaxEntries - 1),
         TKHttpParse::hpComplete, 0},
        {"multipart, empty parts do not count", "POST", {multipart}, "", repeat("--B", 4 * KHttpMaxEntries),
         TKHttpParse::hpComplete, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKHttpRequest request;
        request.Command = c.Command;
        request.RawHeaders = c.Headers;
        request.QueryParams = c.Query;
        request.FormParams = c.Body;
        EXPECT_EQ(FillHttpParams(request), c.Expected);
        EXPECT_EQ(request.Params.size(), c.Params);
    }
}

// A server of its own on a port the system picked, with a table to fill.
class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureCoreSingletons(); }
    void TearDown() override { FreeHttpServerFactory(); }
    // Port 0 cannot be looked up again; tests use fixed ports inside the
    // test's own namespace instead.
    TKHTTPServer* Acquire(std::int32_t Port) { return EnsureHttpServerFactory()->AcquireServer(Port); }
    static void Publish(TKHTTPServer* Server, const std::string& Url, const std::string& Content,
                        const std::string& Type = "text/html") {
        std::lock_guard<std::mutex> lock(Server->ContentLock);
        Server->Publish(Url, Content, Type);
    }
    static void Unpublish(TKHTTPServer* Server, const std::string& Url) {
        std::lock_guard<std::mutex> lock(Server->ContentLock);
        Server->Unpublish(Url);
    }
};

TEST_F(HttpServerTest, AnswersFromTheTableExactly) {
    TKHTTPServer* server = Acquire(8080);
    ASSERT_TRUE(server->Active());
    EXPECT_EQ(HttpStatusLine(HttpGetRaw(8080, "/")), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(HttpBodyOf(HttpGetRaw(8080, "/x")),
              "<html><head><title>Error</title></head><body><h1>Service Unavailable</h1></body></html>");
    Publish(server, "", "root");
    Publish(server, "page", "lower");
    Publish(server, "a b", "blank", "none");
    Publish(server, "x", "the x");
    struct {
        const char* Target;
        const char* Status;
        const char* Body;
    } const cases[] = {
        {"/", "HTTP/1.1 200 OK", "root"},
        {"/page", "HTTP/1.1 200 OK", "lower"},
        {"/Page", "HTTP/1.1 404 Not Found", nullptr},
        {"/page?q=1", "HTTP/1.1 200 OK", "lower"},
        {"/a%20b", "HTTP/1.1 200 OK", "blank"},
        {"/../x", "HTTP/1.1 404 Not Found", nullptr},
        {"/./x", "HTTP/1.1 404 Not Found", nullptr},
        {"//x", "HTTP/1.1 404 Not Found", nullptr},
        {"/x", "HTTP/1.1 200 OK", "the x"},
    };
    for (const auto& c : cases) {
        const std::string answer = HttpGetRaw(8080, c.Target);
        EXPECT_EQ(HttpStatusLine(answer), c.Status) << c.Target;
        if (c.Body) {
            EXPECT_EQ(HttpBodyOf(answer), c.Body) << c.Target;
        }
    }
    const std::string none = HttpGetRaw(8080, "/a%20b");
    EXPECT_NE(none.find("\r\nContent-Type: none\r\n"), std::string::npos) << none;
    EXPECT_NE(none.find("\r\nContent-Length: 5\r\n"), std::string::npos) << none;
    // HEAD gets the head only.
    const std::string head = HttpExchange(8080, "HEAD /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(HttpStatusLine(head), "HTTP/1.1 200 OK");
    EXPECT_EQ(HttpBodyOf(head), "");
    // Two publications need two withdrawals.
    Publish(server, "x", "again");
    Unpublish(server, "x");
    EXPECT_EQ(HttpBodyOf(HttpGetRaw(8080, "/x")), "again");
    Unpublish(server, "x");
    EXPECT_EQ(HttpStatusLine(HttpGetRaw(8080, "/x")), "HTTP/1.1 404 Not Found");
}

TEST_F(HttpServerTest, RefusesBadAndOversizedRequests) {
    TKHTTPServer* server = Acquire(8081);
    Publish(server, "x", "x");
    EXPECT_EQ(HttpStatusLine(HttpExchange(8081, "BREW /x HTTP/1.1\r\n\r\n")), "HTTP/1.1 501 Not Implemented");
    EXPECT_EQ(HttpStatusLine(HttpExchange(8081, "GET x\r\n\r\n")), "HTTP/1.1 400 Bad Request");
    const std::string body(2 << 20, 'b');
    EXPECT_EQ(HttpStatusLine(HttpExchange(8081, "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                                                    "\r\n\r\n" + body)),
              "HTTP/1.1 413 Request Entity Too Large");
    EXPECT_EQ(HttpStatusLine(HttpExchange(8081, "GET /" + std::string(KHttpMaxHeadBytes + 1, 'a'))),
              "HTTP/1.1 414 Request-URI Too Long");
    // A body at the cap is read whole.
    const std::string fits(KHttpMaxBodyBytes, 'f');
    EXPECT_EQ(HttpStatusLine(HttpExchange(8081, "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(fits.size()) +
                                                    "\r\n\r\n" + fits)),
              "HTTP/1.1 200 OK");
}

// A request above the entry cap is refused before any subscriber sees it,
// and the refusal is counted for the limit it met.
TEST_F(HttpServerTest, RefusesRequestsOfTooManyEntriesUnseen) {
    TKHTTPServer* server = Acquire(8087);
    Publish(server, "x", "x");
    std::atomic<int> seen{0};
    const std::int32_t id = server->Subscribe([&](const TKHttpRequest&) { ++seen; }, 1.0);
    std::string empties;
    while (empties.size() + 3 <= KHttpMaxBodyBytes) empties += "a=&";
    std::string query;
    for (std::size_t i = 0; i <= KHttpMaxEntries; ++i) query += "q&";
    std::string headers;
    for (std::size_t i = 0; i <= KHttpMaxEntries; ++i) headers += "X: y\r\n";
    const struct {
        const char* Name;
        std::string Request;
        const char* Status;
    } cases[] = {
        {"a megabyte of empty parameters",
         "POST /x HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(empties.size()) + "\r\n\r\n" + empties,
         "HTTP/1.1 413 Request Entity Too Large"},
        {"a query of too many parameters", "GET /x?" + query + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 413 Request Entity Too Large"},
        {"too many header lines", "GET /x HTTP/1.1\r\n" + headers + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    const int idleBefore = IdleThreadCount();
    for (const auto& c : cases) EXPECT_EQ(HttpStatusLine(HttpExchange(8087, c.Request)), c.Status) << c.Name;
    // Reading, parsing and refusing ran on a connection thread below the
    // frame's: 64 connections posting such megabytes took frames from 110/s
    // to 67-85/s and held one for a second when they ran beside it as equals.
    // (The thread stays for the next connection.)
    EXPECT_GT(IdleThreadCount(), idleBefore);
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(server->Refused(hlEntries), 3u);
    EXPECT_EQ(server->Refused(hlBody), 0u);
    EXPECT_NE(server->LimitText(hlEntries).find(std::to_string(KHttpMaxEntries)), std::string::npos);
    // Within the cap, the same kinds of request are served.
    EXPECT_EQ(HttpStatusLine(HttpExchange(8087, "GET /x?a=1&b=2 HTTP/1.1\r\nX: y\r\n\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(seen, 1);
    server->Unsubscribe(id);
}

// Story: a connection's room for its request was set aside from the
// Content-Length its head declared, before a byte of the body came: heads
// alone made the server hold a megabyte for each connection. The room grows
// as the body comes now. (The 100 Continue tells that the head was read.)
TEST_F(HttpServerTest, ADeclaredBodyTakesNoRoomBeforeItComes) {
    if (!test::TKPeakMemory::Available()) GTEST_SKIP() << "the heap is measured in the sanitizer build";
    TKHTTPServer* server = Acquire(8088);
    Publish(server, "x", "x");
    constexpr int KConnections = 16;
    const std::string head =
        "POST /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(KHttpMaxBodyBytes) +
        "\r\n\r\n";
    test::TKPeakMemory heap;
    std::vector<TKSocket> peers;
    for (int i = 0; i < KConnections; ++i) {
        peers.push_back(ConnectFrom("", "127.0.0.1", 8088));
        ASSERT_TRUE(SendAll(peers.back().Fd(), head.data(), head.size()));
        std::string answer;
        char buffer[256];
        while (answer.find("\r\n\r\n") == std::string::npos) {
            ASSERT_EQ(WaitSocket(peers.back().Fd(), -1, test::KTestPatienceMs), TKWaitResult::wrReady);
            const ssize_t got = ::recv(peers.back().Fd(), buffer, sizeof buffer, 0);
            ASSERT_GT(got, 0);
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        ASSERT_EQ(HttpStatusLine(answer), "HTTP/1.1 100 Continue");
    }
    EXPECT_LT(heap.Now(), std::int64_t{KConnections} * (64 << 10));
    // A body that comes is read whole.
    const std::string body(KHttpMaxBodyBytes, 'b');
    ASSERT_TRUE(SendAll(peers[0].Fd(), body.data(), body.size()));
    std::string answer;
    char buffer[4096];
    for (;;) {
        ASSERT_EQ(WaitSocket(peers[0].Fd(), -1, test::KTestPatienceMs), TKWaitResult::wrReady);
        const ssize_t got = ::recv(peers[0].Fd(), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(HttpStatusLine(answer), "HTTP/1.1 200 OK");
}

// Story: a request line of 10 MB was answered with a connection reset: the
// server refused it after the first megabyte and closed with the rest unread,
// and the reset took the refusal with it. The peer now reads the 414 and then
// an orderly end of the stream, however much it had still to send.
TEST_F(HttpServerTest, AnOversizedRequestIsRefusedWithoutAReset) {
    TKHTTPServer server(8089);
    server.Clock = [] { return std::int64_t{0}; };  // no deadline passes
    ASSERT_TRUE(server.Activate());
    // A request line of Length bytes, then a whole head.
    const auto line = [](std::size_t Length) {
        return "GET /" + std::string(Length - 14, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n";
    };
    const struct {
        const char* Name;
        std::string Request;
        const char* Status;
    } cases[] = {
        {"10 MB request line", "GET /" + std::string(10 << 20, 'a') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 414 Request-URI Too Long"},
        // Story: a request line a few bytes to about 16 KB above the cap got
        // 413: its end came in the read that passed the cap, and the head was
        // judged as a whole.
        {"request line a byte above the cap", line(KHttpMaxHeadBytes + 1), "HTTP/1.1 414 Request-URI Too Long"},
        {"request line 100 bytes above the cap", line(KHttpMaxHeadBytes + 100), "HTTP/1.1 414 Request-URI Too Long"},
        {"request line 16 KB above the cap", line(KHttpMaxHeadBytes + (16 << 10)), "HTTP/1.1 414 Request-URI Too Long"},
        {"request line 40 KB above the cap", line(KHttpMaxHeadBytes + (40 << 10)), "HTTP/1.1 414 Request-URI Too Long"},
        {"request line at the cap, head above it", line(KHttpMaxHeadBytes), "HTTP/1.1 413 Request Entity Too Large"},
        {"10 MB of headers", "GET / HTTP/1.1\r\nX: " + std::string(10 << 20, 'h') + "\r\n\r\n",
         "HTTP/1.1 413 Request Entity Too Large"},
        {"10 MB body above the cap", "POST / HTTP/1.1\r\nContent-Length: 10485760\r\n\r\n" + std::string(10 << 20, 'b'),
         "HTTP/1.1 413 Request Entity Too Large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKSocket peer = ConnectFrom("", "127.0.0.1", 8089);
        ASSERT_TRUE(peer.Valid());
        EXPECT_TRUE(SendAll(peer.Fd(), c.Request.data(), c.Request.size()));
        ::shutdown(peer.Fd(), SHUT_WR);
        std::string answer;
        char buffer[16384];
        ssize_t got = 0;
        while ((got = ::recv(peer.Fd(), buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(got));
        EXPECT_EQ(got, 0) << std::strerror(errno);
        EXPECT_EQ(HttpStatusLine(answer), c.Status);
    }
    EXPECT_EQ(server.Refused(hlRequestLine), 5u);
    EXPECT_EQ(server.Refused(hlHead), 2u);
    EXPECT_EQ(server.Refused(hlBody), 1u);
}

// Seventy clients that sent a byte of their request now and then held all
// sixty-four connection slots and every normal GET got 503 for as long as
// they went on. Now a new connection takes the slot of the one that has been
// reading the longest; 503 is left for a server whose every slot holds a
// whole request.
TEST_F(HttpServerTest, SlowClientsGiveWayAndOnlyFullSlotsGet503) {
    TKHTTPServer* server = Acquire(8082);
    Publish(server, "x", "x");
    std::vector<TKSocket> slow;
    for (int i = 0; i < TKHTTPServer::KMaxConnections + 6; ++i) {
        slow.push_back(ConnectFrom("", "127.0.0.1", 8082));
        ASSERT_TRUE(slow.back().Valid());
        ASSERT_TRUE(SendAll(slow.back().Fd(), "G", 1));
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(HttpStatusLine(HttpGetRaw(8082, "/x")), "HTTP/1.1 200 OK") << i;
    slow.clear();

    // Every slot holds a request waiting for its release: the next gets 503.
    server->HoldTimeoutMs = 600000;
    EnsureHttpServerFactory()->AddPublisher(server);
    // Each request is held before the next connects: a connection whose
    // request the server has not read yet is still reading, and on a loaded
    // machine the next connection took its slot.
    std::vector<TKSocket> held;
    for (int i = 0; i < TKHTTPServer::KMaxConnections; ++i) {
        held.push_back(ConnectFrom("", "127.0.0.1", 8082));
        ASSERT_TRUE(held.back().Valid());
        const std::string request = "GET /x HTTP/1.1\r\n\r\n";
        ASSERT_TRUE(SendAll(held.back().Fd(), request.data(), request.size()));
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lock(server->ThreadLock);
            return server->PendingThreads.size() == static_cast<std::size_t>(i + 1);
        })) << i;
    }
    EXPECT_EQ(HttpStatusLine(HttpGetRaw(8082, "/x")), "HTTP/1.1 503 Service Unavailable");
    EnsureHttpServerFactory()->RemovePublisher(server);  // releases them
    for (const TKSocket& socket : held) {
        std::string answer;
        char buffer[1024];
        for (ssize_t got; (got = ::recv(socket.Fd(), buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(got));
        EXPECT_EQ(HttpStatusLine(answer), "HTTP/1.1 200 OK");
    }
    EXPECT_EQ(HttpStatusLine(HttpGetRaw(8082, "/x")), "HTTP/1.1 200 OK");
}

// The idle time-out started again with every byte, so a request could take
// for ever. Now the whole request must arrive within RequestTimeoutMs of the
// connect; the clock is the test's own, and the server looks at it when a
// byte comes.
TEST_F(HttpServerTest, ARequestMustArriveWholeWithinItsDeadline) {
    std::atomic<std::int64_t> now{1000};
    std::atomic<int> clockReads{0};
    TKHTTPServer server(8083);
    server.Clock = [&] {
        ++clockReads;
        return now.load();
    };
    ASSERT_TRUE(server.Activate());
    {
        std::lock_guard<std::mutex> lock(server.ContentLock);
        server.Publish("x", "the x", "text/plain");
    }
    const std::int64_t deadline = server.RequestTimeoutMs;
    struct {
        const char* Name;
        std::string First, Then;
        std::int64_t Later;  // how much the clock moves between the two parts
        const char* Status;
    } const cases[] = {
        {"head in time", "GET /x HTTP/1.1\r\n", "Host: h\r\n\r\n", deadline - 1, "HTTP/1.1 200 OK"},
        {"head too late", "GET /x HTTP/1.1\r\n", "Host: h\r\n", deadline, "HTTP/1.1 408 Request Timeout"},
        {"body too late", "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", "c", deadline,
         "HTTP/1.1 408 Request Timeout"},
        {"body in time", "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", "cd", deadline - 1, "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        clockReads = 0;
        TKSocket peer = ConnectFrom("", "127.0.0.1", 8083);
        ASSERT_TRUE(peer.Valid());
        ASSERT_TRUE(SendAll(peer.Fd(), c.First.data(), c.First.size()));
        // Accepted (one reading) and the first part looked at (another).
        ASSERT_TRUE(WaitUntil([&] { return clockReads >= 2; }));
        now += c.Later;
        ASSERT_TRUE(SendAll(peer.Fd(), c.Then.data(), c.Then.size()));
        std::string answer;
        char buffer[1024];
        for (ssize_t got; (got = ::recv(peer.Fd(), buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(got));
        EXPECT_EQ(HttpStatusLine(answer), c.Status);
    }
}

TEST_F(HttpServerTest, SharesOnePortAndLogsATakenPort) {
    TKHttpServerFactory* factory = EnsureHttpServerFactory();
    TKHTTPServer* a = factory->AcquireServer(8083);
    TKHTTPServer* b = factory->AcquireServer(8083);
    EXPECT_EQ(a, b);
    Publish(a, "x", "shared");
    factory->ReleaseServer(a);
    EXPECT_EQ(HttpBodyOf(HttpGetRaw(8083, "/x")), "shared");
    factory->ReleaseServer(b);
    EXPECT_EQ(factory->ServerCount(), 0);
    EXPECT_EQ(HttpGetRaw(8083, "/x"), "");

    TKSocket taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = Address("0.0.0.0", 8084);
    ASSERT_EQ(::bind(taken.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken.Fd(), 1), 0);
    TKLogCapture capture;
    TKHTTPServer* inactive = factory->AcquireServer(8084);
    EXPECT_FALSE(inactive->Active());
    EXPECT_TRUE(capture.Has(cmlMessage, "Could not bind Socket on Port: 8084"));
    // A later acquisition gets the same inactive server, without a new try.
    EXPECT_EQ(factory->AcquireServer(8084), inactive);
}

TEST_F(HttpServerTest, HoldsRequestsOnlyWhileItHasPublishers) {
    TKHTTPServer* held = Acquire(8085);
    TKHTTPServer* free = Acquire(8086);
    Publish(held, "x", "before");
    Publish(free, "x", "free");
    std::atomic<int> seen{0};
    const std::int32_t id = held->Subscribe([&](const TKHttpRequest&) { ++seen; }, 0.0);
    EnsureHttpServerFactory()->AddPublisher(held);

    // A server without publishers answers at once, whatever other servers do.
    EXPECT_EQ(HttpBodyOf(HttpGetRaw(8086, "/x")), "free");

    auto answer = std::async(std::launch::async, [] { return HttpGetRaw(8085, "/x"); });
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(held->ThreadLock);
        return held->PendingThreads.size() == 1;
    }));
    EXPECT_EQ(seen, 1);
    Publish(held, "x", "after");
    held->ReleaseAllThreads();
    EXPECT_EQ(HttpBodyOf(answer.get()), "after");
    {
        std::lock_guard<std::mutex> lock(held->ThreadLock);
        EXPECT_TRUE(held->PendingThreads.empty());
    }

    // Nobody releases: the hold ends after its time-out.
    held->HoldTimeoutMs = 50;
    EXPECT_EQ(HttpBodyOf(HttpGetRaw(8085, "/x")), "after");

    // Losing its last publisher, or being freed, lets waiting requests go.
    held->HoldTimeoutMs = 600000;
    const auto waitForOne = [&] {
        return WaitUntil([&] {
            std::lock_guard<std::mutex> lock(held->ThreadLock);
            return held->PendingThreads.size() == 1;
        });
    };
    auto unpublished = std::async(std::launch::async, [] { return HttpGetRaw(8085, "/x"); });
    ASSERT_TRUE(waitForOne());
    EnsureHttpServerFactory()->RemovePublisher(held);
    EXPECT_EQ(HttpStatusLine(unpublished.get()), "HTTP/1.1 200 OK");
    EnsureHttpServerFactory()->AddPublisher(held);
    auto freed = std::async(std::launch::async, [] { return HttpGetRaw(8085, "/x"); });
    ASSERT_TRUE(waitForOne());
    held->Unsubscribe(id);
    EnsureHttpServerFactory()->ReleaseServer(held);
    EXPECT_EQ(HttpStatusLine(freed.get()), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace zarn
