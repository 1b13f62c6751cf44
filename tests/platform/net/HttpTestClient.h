// A raw HTTP peer for the tests of the HTTP server: sends bytes as they
// stand and reads the whole answer (the server closes after each response).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "NetTestSupport.h"

namespace zarn::nettest {

// Sends Request to 127.0.0.1:Port and answers everything read until the
// server closes; empty when no connection could be made.
inline std::string HttpExchange(std::uint16_t Port, const std::string& Request) {
    TKSocket socket = ConnectFrom("", "127.0.0.1", Port);
    if (!socket.Valid()) return {};
    SendAll(socket.Fd(), Request.data(), Request.size());
    std::string answer;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::recv(socket.Fd(), buffer, sizeof buffer, 0);
        if (got <= 0) return answer;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
}

inline std::string HttpGetRaw(std::uint16_t Port, const std::string& Target) {
    return HttpExchange(Port, "GET " + Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// The status line of an answer.
inline std::string HttpStatusLine(const std::string& Answer) { return Answer.substr(0, Answer.find("\r\n")); }

// The body of an answer.
inline std::string HttpBodyOf(const std::string& Answer) {
    const std::size_t at = Answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : Answer.substr(at + 4);
}

}  // namespace zarn::nettest
