// TKIrcClient: the client side of IRC (RFC 1459) on a TCP client of the
// socket layer. Everything runs on the GUI thread: the socket layer posts its
// connect and disconnect reports there, and Poll, called once per frame,
// takes the lines that arrived and raises the events. "Connected" means the
// server's welcome (001) arrived. A connection that is not welcomed within
// KRegistrationTimeout seconds of Connect (refused or silent servers alike)
// ends as a connect error followed by a disconnect.
//
// Outgoing texts never reach the server as commands of their own: line ends
// split a message into several, and blanks, line ends and commas are removed
// from channel and receiver names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/TcpClient.h"

namespace zarn {

// What the client reports; every call is on the GUI thread.
class IKIrcEvents {
public:
    virtual ~IKIrcEvents() = default;
    virtual void IrcConnected() = 0;
    virtual void IrcDisconnected() = 0;
    // 0 general, 1 send, 2 receive, 3 connect, 4 disconnect, 5 accept.
    virtual void IrcError(std::int32_t Kind) = 0;
    virtual void IrcPing() = 0;
    virtual void IrcJoined(const std::string& Channel, const std::string& Nick) = 0;
    virtual void IrcParted(const std::string& Channel, const std::string& Nick) = 0;
    virtual void IrcQuitted(const std::string& Nick, const std::string& Reason) = 0;
    virtual void IrcNickChanged(const std::string& Raw, const std::string& NewNick, const std::string& OldNick) = 0;
    virtual void IrcNames(const std::string& Names) = 0;
    virtual void IrcTopic(const std::string& Topic) = 0;
    virtual void IrcNumeric(std::int32_t Number, const std::string& Text) = 0;
    virtual void IrcRaw(const std::string& Line) = 0;
    virtual void IrcChannelMessage(const std::string& Channel, const std::string& Nick, const std::string& Text) = 0;
    virtual void IrcPrivateMessage(const std::string& Nick, const std::string& Text) = 0;
};

// How the server compares nicknames (ISUPPORT CASEMAPPING): ascii folds only
// A-Z; rfc1459, the default, also folds []\~ to {}|^; strict-rfc1459 folds
// []\ but not ~.
enum class TKIrcCaseMapping : std::uint8_t { cmAscii, cmRfc1459, cmStrictRfc1459 };
// Nick folded to lower case as Mapping says: two nicknames are the same
// nickname when their folds are equal.
std::string IrcCaseFold(std::string_view Nick, TKIrcCaseMapping Mapping);
// The mode prefixes a names reply may put before a nickname (any number of
// them with multi-prefix) when the server does not name its own.
inline constexpr const char* KIrcDefaultNamePrefixes = "~&@%+";

// One parsed line: ":prefix COMMAND params :trailing".
struct TKIrcLine {
    std::string Prefix;  // without the colon
    std::string Nick;    // the prefix up to "!"
    std::string Command;
    std::vector<std::string> Params;  // the trailing one last, without its colon
};
bool ParseIrcLine(const std::string& Line, TKIrcLine& Result);

class TKIrcClient {
public:
    static constexpr double KRegistrationTimeout = 30;
    static constexpr const char* KQuitText = "zarn";

    explicit TKIrcClient(IKIrcEvents* AEvents) : FEvents(AEvents) {}
    ~TKIrcClient();
    TKIrcClient(const TKIrcClient&) = delete;
    TKIrcClient& operator=(const TKIrcClient&) = delete;

    // Connects to IrcAddr:IrcPort with the identity below (an open
    // connection is closed first). Now: the clock time, for the time-out.
    void Connect(double Now);
    // QUIT with the quit text, then the connection is closed (a disconnect).
    void Quit();
    void Join(const std::string& Channel);
    void Part(const std::string& Channel);
    void ChangeNick(const std::string& Nick);
    void SayChannel(const std::string& Channel, const std::string& Text);
    void SayPrivate(const std::string& Receiver, const std::string& Text);
    // Takes the lines that arrived and raises their events, at most
    // KFrameLines lines and KFrameBytes bytes of them a call (one frame):
    // the rest waits for the next call, and while it does the socket is not
    // read further, so a server that floods waits in TCP's flow control
    // rather than in the frame. Ends a registration that took too long.
    void Poll(double Now);
    static constexpr std::size_t KFrameLines = 256;
    static constexpr std::size_t KFrameBytes = 64 * 1024;
    // Bytes received and not yet handled (in the socket's queue or taken
    // from it), and the lines the last Poll handled.
    std::int64_t WaitingBytes() const;
    std::size_t LinesLastPoll() const { return FLinesLastPoll; }
    bool IsConnecting() const { return FState == TKState::Connecting || FState == TKState::Registering; }
    bool IsRegistered() const { return FState == TKState::Registered; }
    // What the server announced (ISUPPORT, numeric 005) on this connection:
    // its case mapping and the symbols of its names-reply prefixes.
    TKIrcCaseMapping CaseMapping() const { return FCaseMapping; }
    const std::string& NamePrefixes() const { return FNamePrefixes; }
    // Whether A and B are the same nickname under the server's case mapping.
    bool SameNick(std::string_view A, std::string_view B) const;

    std::string RealName, UserName, EmailAddr, IrcAddr, NickName, AltNickName;
    std::int32_t IrcPort = 6667;

private:
    enum class TKState { Idle, Connecting, Registering, Registered };
    void Send(const std::string& Line);
    void HandleLine(const std::string& Line);
    void Lost(bool ConnectFailed);
    void ReadSupport(const std::vector<std::string>& Params);

    IKIrcEvents* FEvents;
    std::unique_ptr<TKTCPClient> FTcp;
    TKState FState = TKState::Idle;
    double FConnectStart = 0;
    std::string FPending;  // received, not yet handled (the last line may be incomplete)
    std::string FChunk;
    std::size_t FLinesLastPoll = 0;
    std::uint64_t FGeneration = 0;  // counts Connect calls
    TKIrcCaseMapping FCaseMapping = TKIrcCaseMapping::cmRfc1459;
    std::string FNamePrefixes = KIrcDefaultNamePrefixes;
};

}  // namespace zarn
