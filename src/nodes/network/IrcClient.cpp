#include "nodes/network/IrcClient.h"

#include <cctype>
#include <cstdlib>

namespace zarn {

namespace {

// The TCP client reconnects on its own after a loss; the IRC node decides
// itself when to connect again, so that delay never runs out in practice.
constexpr std::int32_t KIrcNoReconnectMs = 24 * 3600 * 1000;
// The longest line kept: a server that sends no line end is not buffered
// without end.
constexpr std::size_t KIrcMaxPending = 65536;

// A name used as one parameter: no blanks, commas or line ends.
std::string IrcName(const std::string& Name) {
    std::string clean;
    for (const char c : Name)
        if (c != ' ' && c != ',' && c != '\r' && c != '\n' && c != '\0') clean += c;
    return clean;
}

bool IrcNumericCommand(const std::string& Command) {
    return Command.size() == 3 && std::isdigit(static_cast<unsigned char>(Command[0])) &&
           std::isdigit(static_cast<unsigned char>(Command[1])) && std::isdigit(static_cast<unsigned char>(Command[2]));
}

bool IrcChannelName(const std::string& Target) {
    return !Target.empty() && (Target[0] == '#' || Target[0] == '&' || Target[0] == '+' || Target[0] == '!');
}

}  // namespace

std::string IrcCaseFold(std::string_view Nick, TKIrcCaseMapping Mapping) {
    std::string folded(Nick);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (Mapping != TKIrcCaseMapping::cmAscii) {
            if (c == '[') c = '{';
            else if (c == ']') c = '}';
            else if (c == '\\') c = '|';
            else if (c == '~' && Mapping == TKIrcCaseMapping::cmRfc1459) c = '^';
        }
    }
    return folded;
}

bool TKIrcClient::SameNick(std::string_view A, std::string_view B) const {
    return A.size() == B.size() && IrcCaseFold(A, FCaseMapping) == IrcCaseFold(B, FCaseMapping);
}

// "005 me CASEMAPPING=ascii PREFIX=(ohv)@%+ ... :are supported by this server"
void TKIrcClient::ReadSupport(const std::vector<std::string>& Params) {
    for (std::size_t i = 1; i + 1 < Params.size(); ++i) {
        const std::string& token = Params[i];
        if (token.rfind("CASEMAPPING=", 0) == 0) {
            const std::string value = token.substr(12);
            if (value == "ascii") FCaseMapping = TKIrcCaseMapping::cmAscii;
            else if (value == "strict-rfc1459") FCaseMapping = TKIrcCaseMapping::cmStrictRfc1459;
            else FCaseMapping = TKIrcCaseMapping::cmRfc1459;
        } else if (token.rfind("PREFIX=", 0) == 0) {
            // "(modes)symbols"; an empty value names no prefixes.
            const std::size_t close = token.find(')');
            const std::string symbols = close == std::string::npos ? token.substr(7) : token.substr(close + 1);
            // The usual ones stay: a server that names fewer never sends them.
            FNamePrefixes = std::string(KIrcDefaultNamePrefixes) + symbols;
        }
    }
}

bool ParseIrcLine(const std::string& Line, TKIrcLine& Result) {
    Result = TKIrcLine();
    std::size_t pos = 0;
    if (!Line.empty() && Line[0] == ':') {
        const std::size_t end = Line.find(' ');
        if (end == std::string::npos) return false;
        Result.Prefix = Line.substr(1, end - 1);
        Result.Nick = Result.Prefix.substr(0, Result.Prefix.find('!'));
        pos = end + 1;
    }
    while (pos < Line.size() && Line[pos] == ' ') ++pos;
    std::size_t end = Line.find(' ', pos);
    Result.Command = Line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (Result.Command.empty()) return false;
    for (char& c : Result.Command) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (end != std::string::npos) {
        pos = end;
        while (pos < Line.size() && Line[pos] == ' ') ++pos;
        if (pos >= Line.size()) break;
        if (Line[pos] == ':') {
            Result.Params.push_back(Line.substr(pos + 1));
            break;
        }
        end = Line.find(' ', pos);
        Result.Params.push_back(Line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    }
    return true;
}

TKIrcClient::~TKIrcClient() = default;

void TKIrcClient::Connect(double Now) {
    // A new client per attempt: reports of the old one are dropped with it.
    FTcp = std::make_unique<TKTCPClient>();
    FTcp->SetReconnectDelay(KIrcNoReconnectMs);
    FTcp->OnConnected = [this] {
        if (FState != TKState::Connecting) return;
        FState = TKState::Registering;
        Send("NICK " + IrcName(NickName));
        Send("USER " + IrcName(UserName) + " 0 * :" + RealName);
    };
    FTcp->OnDisconnected = [this] { Lost(FState != TKState::Registered); };
    FState = TKState::Connecting;
    FConnectStart = Now;
    FPending.clear();
    ++FGeneration;
    FCaseMapping = TKIrcCaseMapping::cmRfc1459;
    FNamePrefixes = KIrcDefaultNamePrefixes;
    FTcp->SetHostAndPort(IrcAddr, IrcPort);
    FTcp->SetWantConnected(true);
}

void TKIrcClient::Quit() {
    if (FState == TKState::Idle) return;
    if (FState != TKState::Connecting) Send(std::string("QUIT :") + KQuitText);
    FTcp->SetWantConnected(false);
    FState = TKState::Idle;
    FEvents->IrcDisconnected();
}

void TKIrcClient::Lost(bool ConnectFailed) {
    if (FState == TKState::Idle) return;
    FTcp->SetWantConnected(false);
    FState = TKState::Idle;
    if (ConnectFailed) FEvents->IrcError(3);
    FEvents->IrcDisconnected();
}

void TKIrcClient::Join(const std::string& Channel) { Send("JOIN " + IrcName(Channel)); }

void TKIrcClient::Part(const std::string& Channel) { Send("PART " + IrcName(Channel)); }

void TKIrcClient::ChangeNick(const std::string& Nick) {
    NickName = IrcName(Nick);
    Send("NICK " + NickName);
}

void TKIrcClient::SayChannel(const std::string& Channel, const std::string& Text) {
    SayPrivate(Channel, Text);
}

void TKIrcClient::SayPrivate(const std::string& Receiver, const std::string& Text) {
    // One message per line of the text.
    std::size_t start = 0;
    while (start <= Text.size()) {
        const std::size_t end = Text.find_first_of("\r\n", start);
        const std::string line = Text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty()) Send("PRIVMSG " + IrcName(Receiver) + " :" + line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void TKIrcClient::Send(const std::string& Line) {
    if (!FTcp || FState == TKState::Idle || FState == TKState::Connecting) return;
    std::string clean;
    for (const char c : Line)
        if (c != '\r' && c != '\n' && c != '\0') clean += c;
    FTcp->SendText(clean + "\r\n");
}

std::int64_t TKIrcClient::WaitingBytes() const {
    return static_cast<std::int64_t>(FPending.size()) + (FTcp ? FTcp->Queue.GetBytes() : 0);
}

void TKIrcClient::Poll(double Now) {
    FLinesLastPoll = 0;
    if (FTcp && FState != TKState::Idle) {
        // More from the socket only when what earlier frames left is less
        // than a frame's worth.
        if (FPending.size() < KFrameBytes) {
            DrainQueueText(FTcp->Queue, false, "", FChunk, KFrameBytes);
            FPending += FChunk;
        }
        // A handler may connect anew: the rest belongs to the old connection.
        const std::uint64_t generation = FGeneration;
        std::size_t start = 0;
        for (std::size_t end; FLinesLastPoll < KFrameLines && start < KFrameBytes &&
                              (end = FPending.find('\n', start)) != std::string::npos;) {
            std::string line = FPending.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            ++FLinesLastPoll;
            HandleLine(line);
            if (FGeneration != generation || FState == TKState::Idle) break;
        }
        if (FGeneration == generation) {
            FPending.erase(0, start);
            // A server that sends no line end is not buffered without end.
            if (FPending.size() >= KIrcMaxPending && FPending.find('\n') == std::string::npos) FPending.clear();
        }
    }
    if (IsConnecting() && Now - FConnectStart > KRegistrationTimeout) {
        FTcp->SetWantConnected(false);
        FState = TKState::Idle;
        FEvents->IrcError(3);
        FEvents->IrcDisconnected();
    }
}

void TKIrcClient::HandleLine(const std::string& Line) {
    TKIrcLine line;
    if (!ParseIrcLine(Line, line)) return;
    const std::string& command = line.Command;
    const std::vector<std::string>& params = line.Params;
    const std::string first = params.empty() ? std::string() : params.front();
    const std::string last = params.empty() ? std::string() : params.back();
    if (command == "PING") {
        Send("PONG :" + last);
        FEvents->IrcPing();
    } else if (IrcNumericCommand(command)) {
        const std::int32_t number = std::atoi(command.c_str());
        if (number == 1) {
            if (FState != TKState::Registering) return;
            FState = TKState::Registered;
            if (!first.empty()) NickName = first;
            FEvents->IrcConnected();
        } else if (number == 353) {
            FEvents->IrcNames(last);
        } else if (number == 332) {
            FEvents->IrcTopic(last);
        } else {
            if (number == 5) ReadSupport(params);
            // The text after the target (our own nickname).
            std::string text;
            for (std::size_t i = 1; i < params.size(); ++i) text += (i > 1 ? " " : "") + params[i];
            FEvents->IrcNumeric(number, text);
        }
    } else if (command == "JOIN") {
        FEvents->IrcJoined(first, line.Nick);
    } else if (command == "PART") {
        FEvents->IrcParted(first, line.Nick);
    } else if (command == "KICK" && params.size() >= 2) {
        // The kicked user leaves the channel as by a part.
        FEvents->IrcParted(first, params[1]);
    } else if (command == "QUIT") {
        FEvents->IrcQuitted(line.Nick, last);
    } else if (command == "NICK") {
        if (SameNick(line.Nick, NickName)) NickName = first;
        FEvents->IrcNickChanged(Line, first, line.Nick);
    } else if (command == "TOPIC") {
        FEvents->IrcTopic(last);
    } else if (command == "PRIVMSG" && params.size() >= 2) {
        if (IrcChannelName(first))
            FEvents->IrcChannelMessage(first, line.Nick, last);
        else
            FEvents->IrcPrivateMessage(line.Nick, last);
    } else {
        FEvents->IrcRaw(Line);
    }
}

}  // namespace zarn
