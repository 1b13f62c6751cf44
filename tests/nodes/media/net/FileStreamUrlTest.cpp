// FileStream on http addresses: a small server of the test's own on the
// loopback interface of the binary's network namespace serves a red video;
// user-info in the address never reaches a log line or a filter name.
#include <arpa/inet.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../unit/MediaNodeFixture.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/media/FileStream.h"

namespace zarn::test {
namespace {

// Serves one file on 127.0.0.1 (GET and HEAD, byte ranges), a thread per
// connection; keeps the request lines it saw.
class UrlTestServer {
public:
    explicit UrlTestServer(std::string ABody) : FBody(std::move(ABody)) {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(FListener, 16) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        Port = ntohs(address.sin_port);
        FAcceptor = std::thread([this] { Accept(); });
    }
    ~UrlTestServer() {
        FStopping = true;
        ::shutdown(FListener, SHUT_RDWR);
        if (FAcceptor.joinable()) FAcceptor.join();
        {
            std::lock_guard<std::mutex> lock(FLock);
            for (int fd : FClients) ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : FConnections) t.join();
        ::close(FListener);
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(FLock);
        return FRequests;
    }
    int Port = 0;

private:
    void Accept() {
        while (!FStopping) {
            const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard<std::mutex> lock(FLock);
            FClients.push_back(fd);
            FConnections.emplace_back([this, fd] { Serve(fd); });
        }
    }
    void Serve(int Fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard<std::mutex> lock(FLock);
            FRequests.push_back(request);
        }
        std::size_t from = 0, to = FBody.size();
        bool partial = false;
        if (const std::size_t r = request.find("Range: bytes="); r != std::string::npos) {
            from = std::min<std::size_t>(std::stoull(request.substr(r + 13)), FBody.size());
            const std::size_t dash = request.find('-', r + 13);
            if (dash != std::string::npos && std::isdigit(static_cast<unsigned char>(request[dash + 1])))
                to = std::min<std::size_t>(std::stoull(request.substr(dash + 1)) + 1, FBody.size());
            partial = true;
        }
        std::string head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        head += "Content-Type: video/x-msvideo\r\nAccept-Ranges: bytes\r\nConnection: close\r\n";
        head += "Content-Length: " + std::to_string(to - from) + "\r\n";
        if (partial)
            head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to == 0 ? 0 : to - 1) +
                    "/" + std::to_string(FBody.size()) + "\r\n";
        head += "\r\n";
        std::string out = head;
        if (request.rfind("HEAD ", 0) != 0) out += FBody.substr(from, to - from);
        for (std::size_t sent = 0; sent < out.size();) {
            const ssize_t n = ::send(Fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(Fd, SHUT_WR);
        while (::recv(Fd, buffer, sizeof buffer, 0) > 0) {
        }
        std::lock_guard<std::mutex> lock(FLock);
        std::erase(FClients, Fd);
        ::close(Fd);
    }

    std::string FBody;
    int FListener = -1;
    std::atomic<bool> FStopping{false};
    std::thread FAcceptor;
    std::mutex FLock;
    std::vector<std::thread> FConnections;
    std::vector<int> FClients;
    std::vector<std::string> FRequests;
};

class FileStreamUrlTest : public MediaNodeTest {
protected:
    void SetUp() override {
        MediaNodeTest::SetUp();
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() / ("zarn-fileurl-" + std::to_string(::getpid()) + ".avi");
        ASSERT_TRUE(media::testing::RunPipelineToEnd(
            "videotestsrc num-buffers=50 pattern=red ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! "
            "avimux ! filesink location=\"" + file.string() + "\""));
        std::ifstream in(file, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(file);
        Server = std::make_unique<UrlTestServer>(std::move(body));
        ASSERT_GT(Server->Port, 0);
        Stream = Add<TKFileSourceNode9>();
        Sink = Add<TKFileStreamTestSink>();
        ASSERT_TRUE(Stream->VideoPin->SetLink(Sink->Input, nullptr, true));
        Stream->ReferenceClockPin->SetSliceFromText(0, "None");
    }
    void TearDown() override {
        MediaNodeTest::TearDown();
        Server.reset();
    }
    bool FramesUntil(std::size_t Count) { return MediaNodeTest::FramesUntil(Sink, Count); }

    std::unique_ptr<UrlTestServer> Server;
    TKFileSourceNode9* Stream = nullptr;
    TKFileStreamTestSink* Sink = nullptr;
};

TEST_F(FileStreamUrlTest, AnAddressWithUserInfoPlaysAndItsSecretIsNeverShown) {
    const std::string address = "http://user:secret@127.0.0.1:" + std::to_string(Server->Port) + "/red.avi";
    Stream->FilenamePin->SetSliceFromText(0, address);
    FrameAfterMediaWork();  // the frame that takes the probe's answer
    EXPECT_NEAR(Stream->DurationPin->GetValue(0), 2.0, 0.01);
    Stream->PlayPin->SetSliceFromText(0, "1");
    ASSERT_TRUE(FramesUntil(50));
    EXPECT_FALSE(Server->Requests().empty());
    EXPECT_EQ(Stream->GetFilterName(), "http://127.0.0.1:" + std::to_string(Server->Port) + "/red.avi");
    for (IBaseFilter* f : Stream->Graph->Filters()) {
        std::string name;
        f->QueryFilterInfo(name, nullptr);
        EXPECT_EQ(name.find("secret"), std::string::npos) << name;
    }
    for (const auto& e : FLog->Entries) EXPECT_EQ(e.second.find("secret"), std::string::npos) << e.second;
}

TEST_F(FileStreamUrlTest, AnAddressPlaysToItsEndAndLoopsBelowEndTime) {
    Stream->FilenamePin->SetSliceFromText(0, "http://127.0.0.1:" + std::to_string(Server->Port) + "/red.avi");
    Stream->EndTimePin->SetSliceFromText(0, "1");
    Stream->LoopPin->SetSliceFromText(0, "1");
    Stream->PlayPin->SetSliceFromText(0, "1");
    ASSERT_TRUE(FramesUntil(60));  // more than two passes of one second
    for (double t : Sink->Times->Snapshot()) EXPECT_LE(t, 1.05);
}

}  // namespace
}  // namespace zarn::test
