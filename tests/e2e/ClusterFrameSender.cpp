// Scripted cluster peers for the end-to-end test.
//
//   cluster-frame-sender HOST PORT NODENAME
// Sends one cluster data frame holding a create node packet, then a flush
// frame, as UDP datagrams to HOST:PORT: what a stranger on the segment could
// try against a cluster client.
//
//   cluster-frame-sender --flood-dumps LOCAL HOST PORT COUNT
// Connects from LOCAL to the server at HOST:PORT as a listed client, sends
// COUNT graph requests at once and reads what comes back until 20 flushes or
// pings in a row bring no clear graph after the last request went out. Prints
// "clear graphs C, flushes F, most clear graphs between two flushes M": a
// server that answers each client at most once a frame has M at most 1.
//
//   cluster-frame-sender --unfinished NET HOST PORT COUNT BYTES SECONDS
// For SECONDS: a watcher connects from NET.2 and counts the server's pings
// (one every tenth frame); COUNT peers connect from NET.3 on and each sends
// all but the last byte of one frame of BYTES payload bytes, or with BYTES 0
// a ping every 100 ms (the control). Prints "pings P, closed C of N": the
// frames the server made meanwhile (in tens) and the peers it dropped, and
// "longest L": the most milliseconds of the server's clock between two of
// them. The pings are counted by the server's clock (the timestamp it sends
// after each one), from the first for SECONDS of it, read until one past them
// came: a ping that the machine's network held up (its kernel short of TCP
// memory while other programs' sockets held much) still counts for the frame
// that made it.
//
//   cluster-frame-sender --ticks PORT LOG PIN BYTES MODE SECONDS PIDFILE
// Plays a cluster server on 127.0.0.1:PORT for one client, as a server in UDP
// broadcast mode does: it makes two IOBox (String) nodes (handles 1 and 2) by
// TCP, then sends for SECONDS a tick ("tick N" on pin PIN of node 1) and a
// flush as datagrams every 100 ms of its own clock, and a ping every tenth.
// MODE "none" sends nothing else (the control), "stream" sends a value of
// BYTES of one-character slices to node 2 by TCP without a pause, "once" one
// such value a second in (the run then lasts until a tick built after it
// was taken; under the stream, until two values were set). It counts the client's pings (one every tenth
// frame) and reads the client's LOG for the ticks its patch took ("received
// set pin value ... = tick N"). Prints "sent S, seen D, timely E, pings P,
// after W, large V": D distinct ticks of S, E of them taken within three of
// the client's pings (30 frames) of being sent, W the pings between the
// client's log setting the last large value sent and the first tick built
// after it taken (-1: never, or no large value), V the large values the
// client's log says it finished setting, and "early Y": the ticks taken
// before a large value built before them was set (the server's order
// broken), and the client's frame thread's own time per ten frames
// (TKFrameWatch; the client's process id in PIDFILE). A tick a frame takes
// together with later ones counts as seen, but seldom as timely.
//
//   cluster-frame-sender --states PORT LOG OUT SHAPE BYTES SECONDS PIDFILE
// Plays a cluster server on 127.0.0.1:PORT for one client, all by TCP, at 50
// frames a second of its own clock (a flush each frame, a ping every tenth):
// it makes a Writer (File) (handle 1; Filename OUT, Append 1, Content "c0;",
// doWrite 0) and three Add (Value) (handles 2 to 4), waits until the client's
// LOG shows the Writer's Content, and then plays SHAPE, each large value
// BYTES of slices:
//   pulses  twelve pulses of doWrite one frame long, 100 ms apart, each with
//           Content "pK;"; a large value for Add's Input 1 two frames after
//           pulses 0, 4 and 8;
//   torn    a large value for Content (slices of 100,000 characters), then
//           Content "c1;" and doWrite 1 held for ten frames, then doWrite 0;
//   bang    a large value of zeros for doWrite, then doWrite 1 held for ten
//           frames, then 0;
//   ticks   for SECONDS a pulse each 100 ms with Content "tK;" (tick K),
//           beside large values back to back for eight Add inputs, then
//           frames alone until every tick was written (two minutes at most);
//   kinds   the ticks, beside large values back to back for a pin of each
//           kind: a string pin (IOBox (String), handle 5, one-character
//           texts by turns), a configuration pin (Add's Input Count, ones),
//           a colour pin (IOBox (Color), handle 6, two colours by turns), an
//           enumeration (IOBox (Enumerations), handle 7, two names by turns),
//           a node pin (IOBox (Node), handle 8) and a pin of a node the
//           client does not know (handle 99);
//   frees   the ticks, beside one large value for each of eight IOBox
//           (String) nodes (handles 10 to 17, their Input String), one after
//           the other, and once the client's log shows all eight set, one
//           frame that sets each of them to one slice (what they held, a
//           string a slice, is freed);
//   control the ticks alone.
// The first three end once the client's log shows their last doWrite and
// three of the client's pings (thirty frames) came after it (or after two
// minutes); they print "pings P", the client's pings since the shape began.
// The ticks print "sent S, seen D, ordered O, slowest L, pings P, large V,
// waited W, freed F": D of the S ticks the Writer wrote into OUT, O whether
// they came in the order sent, L the most of the client's pings between a tick sent
// and its first write (counted to the end for one never written), P the
// client's pings while the ticks were sent, V the large values the client's
// log says it set, W the most of them it set between a tick sent and its
// first write, F the frees' inputs its log shows set to one slice, and the
// client's frame thread's own time per ten frames from
// the shape's start on (TKFrameWatch; the client's process id in PIDFILE).
//
//   cluster-frame-sender --watch LOCAL HOST PORT OUT
// Connects from LOCAL to the server at HOST:PORT as a listed client that
// reads at once all it is sent, until the server ends the connection, and
// keeps in OUT (replaced whole after each read) "pings P": the server's
// pings, one every tenth frame it made, by the server's own count.
//
//   cluster-frame-sender --cut PORT OUT
// Plays a cluster server on 127.0.0.1:PORT, all by TCP, at 50 frames a
// second of its own clock: it makes a Writer (File) (handle 1; Filename OUT,
// Append 1, doWrite 1) whose Content is linked from an Add (String) (handle
// 2; Input 1 "a1-", Input 2 "b1;"), and once OUT shows "a1-b1;" it sends
// the first payload of a server frame (Input 1 "a2-"), never its second
// (Input 2 "b2;") nor its flush, and ends the connection. When the client
// connects again and asks for the graph, it sends it whole with "a3-" and
// "b3;" and plays frames until OUT shows "a3-b3;". Prints "states S": the
// texts the Writer wrote, each once, in the order first written.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cluster/Commander.h"
#include "cluster/Frames.h"
#include "FrameWatch.h"

namespace {

bool Address(const char* Host, const char* Port, sockaddr_in& To) {
    To = sockaddr_in{};
    To.sin_family = AF_INET;
    To.sin_port = htons(static_cast<std::uint16_t>(std::atoi(Port)));
    return inet_pton(AF_INET, Host, &To.sin_addr) == 1;
}

std::int32_t IntAt(const std::string& Bytes, std::size_t Offset) {
    return zarn::ReadInt32LE(Bytes.data() + Offset);
}

// Takes the whole frames off the front of Stream: the pings among them.
long TakePings(std::string& Stream) {
    long pings = 0;
    std::size_t at = 0;
    while (Stream.size() - at >= 24) {
        const std::size_t length = static_cast<std::size_t>(IntAt(Stream, at + 16));
        if (Stream.size() - at < length + 24) break;
        if (IntAt(Stream, at + 12) == zarn::KFramePing) ++pings;
        at += length + 24;
    }
    Stream.erase(0, at);
    return pings;
}

int FloodDumps(const char* Local, const char* Host, const char* Port, long Count) {
    sockaddr_in from{};
    sockaddr_in to{};
    if (!Address(Local, "0", from) || !Address(Host, Port, to) || Count <= 0) return 2;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return 1;
    const auto request = zarn::EncodeFourInts(zarn::cmgncRequestDump, 0, 0, 0, 0);
    std::string flood;
    for (long i = 0; i < Count; ++i)
        zarn::AppendFrame(flood, 1, static_cast<std::int32_t>(i), zarn::KFrameData, request.data(), 4);
    // Written while reading: the server's answers must not fill up unread.
    std::size_t sent = 0;
    std::string stream;
    long clears = 0;
    long flushes = 0;
    long between = 0;
    long most = 0;
    long quiet = 0;
    char buffer[65536];
    while (sent < flood.size() || quiet < 20) {
        if (sent < flood.size()) {
            const ssize_t n = send(fd, flood.data() + sent, flood.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, sent < flood.size() ? MSG_DONTWAIT : 0);
        if (n == 0) break;
        if (n < 0) continue;
        stream.append(buffer, static_cast<std::size_t>(n));
        std::size_t at = 0;
        while (stream.size() - at >= 24) {
            if (IntAt(stream, at) != zarn::KFrameMagic) {
                std::printf("corrupt stream\n");
                return 1;
            }
            const std::size_t length = static_cast<std::size_t>(IntAt(stream, at + 16));
            if (stream.size() - at < length + 24) break;
            const std::int32_t kind = IntAt(stream, at + 12);
            if (kind == zarn::KFrameData && length >= 4 && IntAt(stream, at + 20) == zarn::cmgncClearGraph) {
                ++clears;
                most = std::max(most, ++between);
                quiet = 0;
            } else if (kind == zarn::KFrameFlush) {
                ++flushes;
                between = 0;
                if (sent == flood.size()) ++quiet;
            } else if (kind == zarn::KFramePing && sent == flood.size()) {
                // In UDP mode a quiet frame's flush goes by broadcast; every
                // tenth frame's ping comes by TCP.
                ++quiet;
            }
            at += length + 24;
        }
        stream.erase(0, at);
    }
    close(fd);
    std::printf("clear graphs %ld, flushes %ld, most clear graphs between two flushes %ld\n", clears, flushes,
                most);
    return 0;
}

int ConnectFrom(const std::string& Local, const char* Host, const char* Port) {
    sockaddr_in from{};
    sockaddr_in to{};
    if (!Address(Local.c_str(), "0", from) || !Address(Host, Port, to)) return -1;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A client's frame thread judged by its own time, read when its pings (one
// every tenth frame) came: over each stretch from one such read to the next,
// per ten frames, the processor time it used and the time it was neither
// running nor waiting for a processor. At its own pace the program sleeps a
// millisecond at a time until the next frame is due, so ten frames sleep
// about ten frame periods; what a frame waits on a lock or another thread
// comes on top. A ping is read late by as long as this program went without
// looking (the machine's load decides that): the stretch it ends is taken as
// shorter by that much. The client's process id is read from PidPath
// (written once it started).
class TKFrameWatch {
public:
    explicit TKFrameWatch(std::string PidPath) : FStretches(std::move(PidPath)) {}
    // Looked at the client's stream: Pings of its pings came since the last look.
    void Looked(long Pings) { Take(Pings, true); }
    // The run ends: the frames since the last ping (fewer than ten, or the
    // tenth's ping on its way) count as ten more in the most, not in the
    // mean. A frame held until the end shows there.
    void Finish() { Take(1, false); }
    std::string Line() const { return FStretches.Line(); }

private:
    // A ping is late by as long as this program went without looking.
    void Take(long Pings, bool Whole) {
        const double at = Now() * 1000;
        const double late = at - FLookedAt;
        FLookedAt = at;
        FStretches.Take(at, Pings, Whole, late);
    }

    zarn::e2e::TKFrameStretches FStretches;
    double FLookedAt = 0;
};

int Unfinished(const char* Net, const char* Host, const char* Port, long Count, long Bytes, double Seconds,
               long Pid) {
    if (Count <= 0 || Count > 200 || Bytes < 0 || Bytes > zarn::KFrameMaxPayload) return 2;
    const int watcher = ConnectFrom(std::string(Net) + ".2", Host, Port);
    if (watcher < 0) return 1;
    struct TKPeer {
        int Fd = -1;
        std::size_t Sent = 0;
        bool Closed = false;
    };
    std::vector<TKPeer> peers(static_cast<std::size_t>(Count));
    for (long i = 0; i < Count; ++i) {
        peers[static_cast<std::size_t>(i)].Fd =
            ConnectFrom(std::string(Net) + "." + std::to_string(3 + i), Host, Port);
        if (peers[static_cast<std::size_t>(i)].Fd < 0) return 1;
    }
    // The frame's header and all of its payload but the last byte.
    std::string header = zarn::BuildFrame(0, 0, zarn::KFrameData, nullptr, 0).substr(0, 24);
    for (int b = 0; b < 4; ++b) header[16 + b] = static_cast<char>((Bytes >> (8 * b)) & 0xFF);
    const std::size_t whole = Bytes > 0 ? 24 + static_cast<std::size_t>(Bytes) - 1 : 0;
    const std::string zeros(1 << 16, 'z');
    const std::string ping = zarn::BuildFrame(0, 0, zarn::KFramePing, nullptr, 0);
    std::string stream;
    // The server's clock at each ping (its timestamp packet after it), and
    // its frame thread's processor time when it came.
    std::vector<double> stamps;
    std::vector<double> spent;
    bool watching = true;
    char buffer[65536];
    // Reads what came from the server; false once it closed the watcher.
    auto watch = [&] {
        const ssize_t n = recv(watcher, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n > 0) stream.append(buffer, static_cast<std::size_t>(n));
        std::size_t at = 0;
        while (stream.size() - at >= 24) {
            const std::size_t length = static_cast<std::size_t>(IntAt(stream, at + 16));
            if (stream.size() - at < length + 24) break;
            // The payload follows the five integers of the header.
            if (IntAt(stream, at + 12) == zarn::KFrameData && length >= 16 &&
                IntAt(stream, at + 20) == zarn::cmgncTimestamp) {
                std::uint64_t bits = 0;
                for (int b = 0; b < 8; ++b)
                    bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(stream[at + 28 + b])) << (8 * b);
                double time = 0;
                std::memcpy(&time, &bits, sizeof time);
                stamps.push_back(time);
                spent.push_back(zarn::e2e::FrameThreadTimes(Pid).Running);
            }
            at += length + 24;
        }
        stream.erase(0, at);
        return true;
    };
    const double start = Now();
    double nextPing = start;
    // The flood goes on past SECONDS (two minutes at most) until the server
    // dropped a peer: how fast the peers fill its room is the machine's.
    const auto dropped = [&] {
        return Bytes == 0 || std::any_of(peers.begin(), peers.end(), [](const TKPeer& P) { return P.Closed; });
    };
    while (watching && (Now() - start < Seconds || (!dropped() && Now() - start < 120))) {
        std::vector<pollfd> fds;
        fds.push_back(pollfd{watcher, POLLIN, 0});
        for (const TKPeer& peer : peers)
            fds.push_back(pollfd{peer.Closed ? -1 : peer.Fd,
                                 static_cast<short>(POLLIN | (peer.Sent < whole ? POLLOUT : 0)), 0});
        poll(fds.data(), fds.size(), 20);
        if ((fds[0].revents & (POLLIN | POLLHUP)) && !watch()) watching = false;
        const bool pingNow = Bytes == 0 && Now() >= nextPing;
        if (pingNow) nextPing += 0.1;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            TKPeer& peer = peers[i];
            if (peer.Closed) continue;
            const short events = fds[i + 1].revents;
            if (events & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(peer.Fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    peer.Closed = true;
                    continue;
                }
            }
            if (pingNow) send(peer.Fd, ping.data(), ping.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if ((events & POLLOUT) && peer.Sent < whole) {
                const char* data = peer.Sent < 24 ? header.data() + peer.Sent : zeros.data();
                const std::size_t left =
                    peer.Sent < 24 ? 24 - peer.Sent : std::min(zeros.size(), whole - peer.Sent);
                const ssize_t n = send(peer.Fd, data, left, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) peer.Sent += static_cast<std::size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) peer.Closed = true;
            }
        }
    }
    long closed = 0;
    for (const TKPeer& peer : peers) {
        closed += peer.Closed ? 1 : 0;
        close(peer.Fd);
    }
    // The pings of the server's SECONDS still on their way come (a minute at
    // most: a server that made no more frames is told by the count).
    const auto past = [&] { return !stamps.empty() && stamps.back() >= stamps.front() + Seconds; };
    for (const double end = Now() + 60; watching && !past() && Now() < end;) {
        pollfd fd{watcher, POLLIN, 0};
        if (poll(&fd, 1, 100) > 0 && !watch()) watching = false;
    }
    close(watcher);
    // The pings within SECONDS of the server's clock from the first, and the
    // longest stretch of it from one of them to the next (to the end of the
    // SECONDS when no later one came).
    long pings = 0;
    double longest = 0;
    double most = 0;
    for (std::size_t i = 0; i < stamps.size() && stamps[i] < stamps.front() + Seconds; ++i) {
        ++pings;
        const double next = i + 1 < stamps.size() ? stamps[i + 1] : stamps.front() + Seconds;
        longest = std::max(longest, next - stamps[i]);
        if (i + 1 < stamps.size()) most = std::max(most, spent[i + 1] - spent[i]);
    }
    const double cpu = pings > 1 ? spent[static_cast<std::size_t>(pings) - 1] - spent.front() : 0;
    std::printf("pings %ld, closed %ld of %ld, longest %ld, cpu %ld, most %ld\n", pings, closed, Count,
                static_cast<long>(longest * 1000), static_cast<long>(cpu), static_cast<long>(most));
    return 0;
}

// The first connection to At, a minute at most; -1 without one.
int AcceptOne(const sockaddr_in& At) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return -1;
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    pollfd wait{listener, POLLIN, 0};
    const int fd = bind(listener, reinterpret_cast<const sockaddr*>(&At), sizeof At) == 0 && listen(listener, 4) == 0 &&
                           poll(&wait, 1, 60000) == 1
                       ? accept(listener, nullptr, nullptr)
                       : -1;
    close(listener);
    return fd;
}

int Ticks(const char* Port, const char* LogPath, std::int32_t Pin, long Bytes, const std::string& Mode,
          double Seconds, const char* PidPath) {
    if (Bytes < 4 || Bytes > zarn::KFrameMaxPayload - 64 ||
        (Mode != "none" && Mode != "stream" && Mode != "once"))
        return 2;
    sockaddr_in at{};
    if (!Address("127.0.0.1", Port, at)) return 2;
    const int fd = AcceptOne(at);
    if (fd < 0) return 1;
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    if (udp < 0 || !Address("127.0.0.1", "0", from) ||
        bind(udp, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
        return 1;
    // Datagrams and the stream share one sequence, as the server's do.
    std::int32_t sequence = 0;
    std::string out;
    auto data = [&](const std::vector<std::uint8_t>& Packet) {
        zarn::AppendFrame(out, 1, sequence++, zarn::KFrameData, Packet.data(),
                          static_cast<std::int32_t>(Packet.size()));
    };
    data(zarn::EncodeFourInts(zarn::cmgncClearGraph, 0, 0, 0, 0));
    data(zarn::EncodeCreateNode("IOBox (String)", 1));
    data(zarn::EncodeCreateNode("IOBox (String)", 2));
    zarn::AppendFrame(out, 1, sequence++, zarn::KFrameFlush, nullptr, 0);
    auto datagram = [&](std::int32_t Kind, const std::vector<std::uint8_t>& Packet) {
        const std::string frame = zarn::BuildFrame(zarn::KFrameAllMachines, sequence++, Kind, Packet.data(),
                                                   static_cast<std::int32_t>(Packet.size()));
        sendto(udp, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    };
    // The large value, built once; each send gives it the next sequence.
    std::string text;
    text.reserve(static_cast<std::size_t>(Bytes));
    while (text.size() + 2 <= static_cast<std::size_t>(Bytes)) text += text.empty() ? "a" : ",a";
    const auto packet = zarn::EncodeSetValue(2, Pin, text);
    text = std::string();
    std::string large = Mode == "none" ? std::string()
                                       : zarn::BuildFrame(1, 0, zarn::KFrameData, packet.data(),
                                                          static_cast<std::int32_t>(packet.size()));
    std::size_t largeSent = large.size();
    bool largeDue = false;
    std::int32_t largeSequence = -1;
    std::vector<std::int32_t> largeSequences;  // of each large value sent, in order
    std::vector<long> largeSetAt;              // the pings counted when the client set value K
    long largeApplied = 0;

    FILE* log = nullptr;
    std::string logTail;
    std::vector<long> seenAt;  // the pings counted when tick N was first taken; -1 not yet
    std::vector<std::int32_t> tickSequence;
    std::vector<long> sentAt;  // the pings counted when tick N was sent
    std::vector<long> setBefore;  // the large values the client's log set before tick N
    std::string stream;
    long pings = 0;
    long ticks = 0;
    TKFrameWatch watch(PidPath);
    char buffer[65536];
    const double start = Now();
    double nextTick = start + 0.5;
    // The run goes on (two minutes at most), however long the machine takes
    // to build the values, until a tick built after the single value was
    // taken, or the client set two values of the stream.
    bool tickAfter = false;
    const auto done = [&] { return Mode == "once" ? tickAfter : Mode != "stream" || largeApplied >= 2; };
    while (Now() - start < Seconds || (!done() && Now() - start < 120)) {
        if (largeSent == large.size() && largeDue) {
            for (int b = 0; b < 4; ++b) large[8 + b] = static_cast<char>((sequence >> (8 * b)) & 0xFF);
            largeSequence = sequence++;
            largeSequences.push_back(largeSequence);
            largeSent = 0;
            largeDue = Mode == "stream";
        }
        // The stream starts with the ticks, a single value a second in.
        if (Mode == "stream" && ticks > 0 && largeSequence < 0) largeDue = true;
        if (Mode == "once" && largeSequence < 0 && Now() - start >= 1.0) largeDue = true;
        pollfd fds{fd, static_cast<short>(POLLIN | (!out.empty() || largeSent < large.size() ? POLLOUT : 0)),
                   0};
        poll(&fds, 1, 5);
        long came = 0;
        if (fds.revents & (POLLIN | POLLHUP)) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) break;
            if (n > 0) stream.append(buffer, static_cast<std::size_t>(n));
            came = TakePings(stream);
            pings += came;
        }
        watch.Looked(came);
        if (fds.revents & POLLOUT) {
            // The graph first, then the large value's next part.
            const bool graph = !out.empty();
            const char* bytes = graph ? out.data() : large.data() + largeSent;
            const std::size_t left =
                graph ? out.size() : std::min<std::size_t>(large.size() - largeSent, 1 << 20);
            const ssize_t n = send(fd, bytes, left, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0 && graph) out.erase(0, static_cast<std::size_t>(n));
            if (n > 0 && !graph) largeSent += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        }
        if (Now() >= nextTick) {
            nextTick += 0.1;
            tickSequence.push_back(sequence);
            sentAt.push_back(pings);
            seenAt.push_back(-1);
            setBefore.push_back(0);
            datagram(zarn::KFrameData, zarn::EncodeSetValue(1, Pin, "tick " + std::to_string(ticks++)));
            datagram(zarn::KFrameFlush, {});
            if (ticks % 10 == 0) datagram(zarn::KFramePing, {});
        }
        if (!log) log = std::fopen(LogPath, "rb");
        if (log) {
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, log)) > 0) logTail.append(buffer, n);
            std::clearerr(log);
            std::size_t line = 0;
            for (std::size_t end; (end = logTail.find('\n', line)) != std::string::npos; line = end + 1) {
                const std::size_t applied = logTail.find(" slices for IOBox.", line);
                if (applied < end && logTail.find("received a value of ", line) < applied) {
                    ++largeApplied;
                    largeSetAt.push_back(pings);
                }
                const std::size_t mark = logTail.find("= tick ", line);
                if (mark == std::string::npos || mark > end ||
                    logTail.find("received set pin value ", line) > mark)
                    continue;
                const long tick = std::atol(logTail.c_str() + mark + 7);
                if (tick < 0 || tick >= static_cast<long>(seenAt.size()) ||
                    seenAt[static_cast<std::size_t>(tick)] >= 0)
                    continue;
                seenAt[static_cast<std::size_t>(tick)] = pings;
                setBefore[static_cast<std::size_t>(tick)] = largeApplied;
                if (largeSequence >= 0 && tickSequence[static_cast<std::size_t>(tick)] > largeSequence)
                    tickAfter = true;
            }
            logTail.erase(0, line);
        }
    }
    watch.Finish();
    if (log) std::fclose(log);
    close(fd);
    close(udp);
    long seen = 0;
    long timely = 0;
    long early = 0;
    long after = -1;
    for (std::size_t i = 0; i < seenAt.size(); ++i) {
        seen += seenAt[i] >= 0 ? 1 : 0;
        timely += seenAt[i] >= 0 && seenAt[i] - sentAt[i] <= 3 ? 1 : 0;
        if (seenAt[i] < 0) continue;
        // The large values sent before the tick, which the client sets first.
        const long before = std::lower_bound(largeSequences.begin(), largeSequences.end(), tickSequence[i]) -
                            largeSequences.begin();
        early += setBefore[i] < before ? 1 : 0;
        if (after < 0 && before > 0 && before == static_cast<long>(largeSequences.size()) &&
            static_cast<std::size_t>(before) <= largeSetAt.size())
            after = seenAt[i] - largeSetAt[static_cast<std::size_t>(before) - 1];
    }
    std::printf("sent %ld, seen %ld, timely %ld, pings %ld, after %ld, large %ld, early %ld, %s\n", ticks,
                seen, timely, pings, after, largeApplied, early, watch.Line().c_str());
    return 0;
}

// One line of the client's log at a time, as it grows.
struct TKLogLines {
    FILE* File = nullptr;
    std::string Tail;
    ~TKLogLines() {
        if (File) std::fclose(File);
    }
    template <typename F>
    void Read(const char* Path, F&& Line) {
        if (!File) File = std::fopen(Path, "rb");
        if (!File) return;
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, File)) > 0) Tail.append(buffer, n);
        std::clearerr(File);
        std::size_t start = 0;
        for (std::size_t end; (end = Tail.find('\n', start)) != std::string::npos; start = end + 1) {
            std::size_t stop = end;
            if (stop > start && Tail[stop - 1] == '\r') --stop;
            Line(std::string_view(Tail).substr(start, stop - start));
        }
        Tail.erase(0, start);
    }
};

bool EndsWith(std::string_view Text, std::string_view End) {
    return Text.size() >= End.size() && Text.substr(Text.size() - End.size()) == End;
}

int States(const char* Port, const char* LogPath, const char* OutPath, const std::string& Shape, long Bytes,
           double Seconds, const char* PidPath) {
    if (Bytes < 4 || Bytes > zarn::KFrameMaxPayload - 64 ||
        (Shape != "pulses" && Shape != "torn" && Shape != "bang" && Shape != "ticks" && Shape != "kinds" &&
         Shape != "frees" && Shape != "control"))
        return 2;
    // The kinds are ticks whose large values go to pins of every kind; the
    // frees ticks whose large values are set and then freed.
    const bool kinds = Shape == "kinds";
    const bool frees = Shape == "frees";
    const std::string shape = kinds || frees ? "ticks" : Shape;
    sockaddr_in at{};
    if (!Address("127.0.0.1", Port, at)) return 2;
    const int fd = AcceptOne(at);
    if (fd < 0) return 1;
    constexpr std::int32_t KWriter = 1, KFilename = 1, KDoWrite = 2, KAppend = 3, KContent = 4;
    std::int32_t sequence = 0;
    std::string out;
    auto data = [&](const std::vector<std::uint8_t>& Packet) {
        zarn::AppendFrame(out, 1, sequence++, zarn::KFrameData, Packet.data(),
                          static_cast<std::int32_t>(Packet.size()));
    };
    auto set = [&](std::int32_t Node, std::int32_t Pin, const std::string& Text) {
        data(zarn::EncodeSetValue(Node, Pin, Text));
    };
    data(zarn::EncodeFourInts(zarn::cmgncClearGraph, 0, 0, 0, 0));
    data(zarn::EncodeCreateNode("Writer (File)", KWriter));
    for (std::int32_t node = 2; node <= 4; ++node) data(zarn::EncodeCreateNode("Add (Value)", node));
    const char* const boxes[] = {"IOBox (String)", "IOBox (Color)", "IOBox (Enumerations)", "IOBox (Node)"};
    for (std::int32_t k = 0; kinds && k < 4; ++k) data(zarn::EncodeCreateNode(boxes[k], 5 + k));
    // The frees' nodes, and the pin that takes the large values.
    // Eight, or ZARN_STATES_FREED of them.
    const char* const freedCount = std::getenv("ZARN_STATES_FREED");
    const std::int32_t KFreed = freedCount ? std::clamp(std::atoi(freedCount), 1, 64) : 8;
    constexpr std::int32_t KFreedFirst = 10, KFreedInput = 12;
    for (std::int32_t k = 0; frees && k < KFreed; ++k) data(zarn::EncodeCreateNode("IOBox (String)", KFreedFirst + k));
    set(KWriter, KFilename, OutPath);
    set(KWriter, KAppend, "1");
    set(KWriter, KDoWrite, "0");
    set(KWriter, KContent, "c0;");
    // The large value's text: slices of 100,000 characters for Content, else
    // of one.
    auto large = [&](char Item, std::size_t Length) {
        std::string text;
        text.reserve(static_cast<std::size_t>(Bytes));
        const std::string item(Length, Item);
        while (text.size() + Length + 1 <= static_cast<std::size_t>(Bytes)) {
            if (!text.empty()) text += ',';
            text += item;
        }
        return text;
    };
    std::string largeText;
    if (shape == "pulses" || shape == "ticks") largeText = large('1', 1);
    // Two items by turns, BYTES in all.
    auto byTurns = [&](const std::string& A, const std::string& B) {
        std::string text;
        text.reserve(static_cast<std::size_t>(Bytes));
        for (std::size_t i = 0; text.size() + std::max(A.size(), B.size()) + 1 <= static_cast<std::size_t>(Bytes); ++i) {
            if (i > 0) text += ',';
            text += i % 2 == 0 ? A : B;
        }
        return text;
    };
    std::vector<std::string> kindTexts;
    if (kinds)
        kindTexts = {byTurns("a", "b"),         largeText, byTurns("|1,0,0,1|", "|0,1,0,1|"),
                     byTurns("Red", "Green"),   byTurns("a", "b"), largeText};
    if (shape == "torn") largeText = large('x', 100000);
    // The frees' slices: of one character, or of ZARN_STATES_SLICE.
    if (const char* slice = std::getenv("ZARN_STATES_SLICE"); frees && slice)
        largeText = large('1', static_cast<std::size_t>(std::clamp(std::atoi(slice), 1, 1 << 26)));
    if (shape == "bang") largeText = large('0', 1);

    TKLogLines log;
    bool graph = false;      // the client's log shows the Writer's Content
    long doWriteZero = 0;    // the client's log lines that set doWrite to 0
    long largeSet = 0;       // the large values the client says it set
    long freedSet = 0;       // the frees' inputs the client's log shows set to one slice
    long freedPings = -1;    // the pings counted when it showed the last of them
    long pings = 0;
    // The client's frames from the shape's start on.
    TKFrameWatch watch(PidPath);
    long endPings = -1;      // the pings counted when the shape's last doWrite was seen
    std::string stream;
    char buffer[65536];
    long frame = 0;
    long start = -1;         // the frame the shape began
    std::size_t largeNext = 0;
    // The ticks: the pings when sent and when first written.
    std::vector<long> sentAt, seenAt;
    std::vector<long> largeAt;  // the large values set when each tick was sent
    long waited = 0;            // the most set between a tick sent and its first write
    std::string written;     // what OUT holds, read as it grows, from the first tick not parsed
    long writtenBytes = 0;
    bool ordered = true;
    long lastSeen = -1;
    const double begin = Now();
    double nextFrame = begin;
    double shapeBegan = 0;
    long pingsBefore = 0;  // the pings counted when the shape began
    long pingsTicking = 0;  // and when the ticks stopped
    for (;;) {
        const double now = Now();
        if (now - begin > Seconds + 180) break;
        if (start >= 0 && shape != "ticks" && shape != "control" && now - shapeBegan > 120) break;
        // The ticks stop after SECONDS; the frames go on until every tick was
        // written, for two minutes at most (a busy machine builds the values
        // slowly).
        const bool ticking = start < 0 || now - shapeBegan <= Seconds;
        if (ticking) pingsTicking = pings;
        // The frees go on until thirty frames after the one that freed.
        const bool freesDone = !frees || (freedPings >= 0 && pings >= freedPings + 3);
        if ((shape == "ticks" || shape == "control") && !ticking &&
            (now - shapeBegan > Seconds + 120 ||
             (freesDone && std::find(seenAt.begin(), seenAt.end(), -1) == seenAt.end())))
            break;
        if (endPings >= 0 && pings >= endPings + 3) break;
        if (now >= nextFrame) {
            nextFrame += 0.02;
            if (graph && start < 0) {
                start = frame;
                shapeBegan = now;
                pingsBefore = pings;
            }
            const long f = start >= 0 ? frame - start : -1;
            if (shape == "pulses" && f >= 0) {
                if (f % 5 == 0 && f / 5 < 12) {
                    set(KWriter, KContent, "p" + std::to_string(f / 5) + ";");
                    set(KWriter, KDoWrite, "1");
                }
                if (f % 5 == 1 && f / 5 < 12) set(KWriter, KDoWrite, "0");
                if (f % 5 == 2 && (f / 5) % 4 == 0 && f / 5 < 12) set(2, 3, largeText);
            }
            if ((shape == "torn" || shape == "bang") && f >= 0) {
                const std::int32_t pin = shape == "torn" ? KContent : KDoWrite;
                if (f == 0) set(KWriter, pin, largeText);
                if (f == 1) {
                    if (shape == "torn") set(KWriter, KContent, "c1;");
                    set(KWriter, KDoWrite, "1");
                }
                if (f == 11) set(KWriter, KDoWrite, "0");
            }
            if ((shape == "ticks" || shape == "control") && f >= 0 && (ticking || f % 5 == 1 || !freesDone)) {
                if (f % 5 == 0) {
                    set(KWriter, KContent, "t" + std::to_string(sentAt.size()) + ";");
                    set(KWriter, KDoWrite, "1");
                    sentAt.push_back(pings);
                    seenAt.push_back(-1);
                    largeAt.push_back(largeSet);
                }
                if (f % 5 == 1) set(KWriter, KDoWrite, "0");
                // The next large value once the last one went out whole.
                if (frees) {
                    if (largeNext < static_cast<std::size_t>(KFreed) && out.size() < (1u << 20))
                        set(KFreedFirst + static_cast<std::int32_t>(largeNext++), KFreedInput, largeText);
                    // All set: one frame frees them all.
                    if (largeSet >= KFreed && largeNext == static_cast<std::size_t>(KFreed)) {
                        for (std::int32_t k = 0; k < KFreed; ++k) set(KFreedFirst + k, KFreedInput, "0");
                        ++largeNext;
                    }
                } else if (shape == "ticks" && ticking && out.size() < (1u << 20)) {
                    if (kinds) {
                        // Node, pin and text of each kind.
                        const std::size_t k = largeNext++ % kindTexts.size();
                        const std::int32_t at[][2] = {{5, 12}, {2, 1}, {6, 12}, {7, 11}, {8, 1}, {99, 1}};
                        set(at[k][0], at[k][1], kindTexts[k]);
                    } else {
                        // Add (Value) 2 to 4: Input, Input 1, Input 2 (pins 2 to 4).
                        const std::size_t k = largeNext++ % 8;
                        set(static_cast<std::int32_t>(2 + k / 3), static_cast<std::int32_t>(2 + k % 3), largeText);
                    }
                }
            }
            zarn::AppendFrame(out, 1, sequence++, zarn::KFrameFlush, nullptr, 0);
            if (++frame % 10 == 0) zarn::AppendFrame(out, 1, sequence++, zarn::KFramePing, nullptr, 0);
        }
        pollfd fds{fd, static_cast<short>(POLLIN | (!out.empty() ? POLLOUT : 0)), 0};
        poll(&fds, 1, 2);
        long came = 0;
        if (fds.revents & (POLLIN | POLLHUP)) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) break;
            if (n > 0) stream.append(buffer, static_cast<std::size_t>(n));
            came = TakePings(stream);
            pings += came;
        }
        watch.Looked(start >= 0 ? came : 0);
        if (fds.revents & POLLOUT) {
            const ssize_t n = send(fd, out.data(), std::min<std::size_t>(out.size(), 1 << 20),
                                   MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) out.erase(0, static_cast<std::size_t>(n));
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        }
        log.Read(LogPath, [&](std::string_view Line) {
            if (EndsWith(Line, "received set pin value Writer.Content = c0;")) graph = true;
            if (EndsWith(Line, "received set pin value Writer.doWrite = 0")) ++doWriteZero;
            if (Line.find("received a value of ") != std::string_view::npos &&
                (kinds || Line.find(frees ? " slices for IOBox.Input String" : " slices for Add.") != std::string_view::npos))
                ++largeSet;
            if (frees && EndsWith(Line, "received set pin value IOBox.Input String = 0") && ++freedSet == KFreed)
                freedPings = pings;
        });
        const long last = shape == "pulses" ? 13 : 2;
        if (shape != "ticks" && shape != "control" && endPings < 0 && doWriteZero >= last) endPings = pings;
        if (shape == "ticks" || shape == "control") {
            // Each tick's first write, as OUT grows.
            if (FILE* file = std::fopen(OutPath, "rb")) {
                std::fseek(file, writtenBytes, SEEK_SET);
                std::size_t n;
                while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
                    written.append(buffer, n);
                    writtenBytes += static_cast<long>(n);
                }
                std::fclose(file);
            }
            std::size_t at;
            while ((at = written.find(';')) != std::string::npos) {
                const std::string token = written.substr(0, at);
                written.erase(0, at + 1);
                if (token.size() < 2 || token[0] != 't') continue;
                const long tick = std::atol(token.c_str() + 1);
                if (tick < 0 || tick >= static_cast<long>(seenAt.size())) continue;
                if (tick < lastSeen) ordered = false;
                lastSeen = std::max(lastSeen, tick);
                if (seenAt[static_cast<std::size_t>(tick)] < 0) {
                    seenAt[static_cast<std::size_t>(tick)] = pings;
                    waited = std::max(waited, largeSet - largeAt[static_cast<std::size_t>(tick)]);
                }
            }
        }
    }
    watch.Finish();
    close(fd);
    if (shape != "ticks" && shape != "control") {
        std::printf("pings %ld\n", pings - pingsBefore);
        return start >= 0 ? 0 : 1;
    }
    long seen = 0;
    long slowest = 0;
    for (std::size_t i = 0; i < sentAt.size(); ++i) {
        seen += seenAt[i] >= 0 ? 1 : 0;
        slowest = std::max(slowest, (seenAt[i] >= 0 ? seenAt[i] : pings) - sentAt[i]);
    }
    std::printf("sent %ld, seen %ld, ordered %d, slowest %ld, pings %ld, large %ld, waited %ld, freed %ld, %s\n",
                static_cast<long>(sentAt.size()), seen, ordered ? 1 : 0, slowest, pingsTicking - pingsBefore,
                largeSet, waited, freedSet, watch.Line().c_str());
    return start >= 0 ? 0 : 1;
}

// A listener on At; -1 without one.
int ListenAt(const sockaddr_in& At) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return -1;
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&At), sizeof At) != 0 || listen(listener, 4) != 0) {
        close(listener);
        return -1;
    }
    return listener;
}

// The next connection to Listener within Seconds; -1 without one.
int AcceptWithin(int Listener, double Seconds) {
    pollfd wait{Listener, POLLIN, 0};
    return poll(&wait, 1, static_cast<int>(Seconds * 1000)) == 1 ? accept(Listener, nullptr, nullptr) : -1;
}

bool SendWhole(int Fd, const std::string& Bytes) {
    for (std::size_t at = 0; at < Bytes.size();) {
        const ssize_t n = send(Fd, Bytes.data() + at, Bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

std::string FileText(const char* Path) {
    std::string text;
    if (FILE* file = std::fopen(Path, "rb")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

int Cut(const char* Port, const char* OutPath) {
    sockaddr_in at{};
    if (!Address("127.0.0.1", Port, at)) return 2;
    const int listener = ListenAt(at);
    if (listener < 0) return 1;
    std::int32_t sequence = 0;
    auto frame = [&](std::int32_t Kind, const std::vector<std::uint8_t>& Packet) {
        return zarn::BuildFrame(1, sequence++, Kind, Packet.data(), static_cast<std::int32_t>(Packet.size()));
    };
    auto set = [&](std::int32_t Node, std::int32_t Pin, const std::string& Text) {
        return frame(zarn::KFrameData, zarn::EncodeSetValue(Node, Pin, Text));
    };
    // Writer (File): Filename 1, doWrite 2, Append 3, Content 4; Add (String):
    // Input 1 3, Input 2 4, Output 6.
    auto graph = [&](const std::string& A, const std::string& B) {
        return frame(zarn::KFrameData, zarn::EncodeFourInts(zarn::cmgncClearGraph, 0, 0, 0, 0)) +
               frame(zarn::KFrameData, zarn::EncodeCreateNode("Writer (File)", 1)) +
               frame(zarn::KFrameData, zarn::EncodeCreateNode("Add (String)", 2)) + set(2, 3, A) +
               set(2, 4, B) + set(1, 1, OutPath) + set(1, 3, "1") +
               frame(zarn::KFrameData, zarn::EncodeFourInts(zarn::cmgncConnect, 2, 1, 6, 4)) +
               set(1, 2, "1") + frame(zarn::KFrameFlush, {});
    };
    char buffer[65536];
    std::string heard;  // what the client sent, unparsed
    // Plays frames (a flush, a ping every tenth) at 50 a second until Done
    // holds or Seconds passed; false when the client left or time ran out.
    long frames = 0;
    auto play = [&](int Fd, double Seconds, auto&& Done) {
        const double end = Now() + Seconds;
        double next = Now();
        while (Now() < end) {
            if (Done()) return true;
            if (Now() >= next) {
                next += 0.02;
                std::string out = frame(zarn::KFrameFlush, {});
                if (++frames % 10 == 0) out += frame(zarn::KFramePing, {});
                if (!SendWhole(Fd, out)) return false;
            }
            pollfd wait{Fd, POLLIN, 0};
            if (poll(&wait, 1, 5) == 1) {
                const ssize_t n = recv(Fd, buffer, sizeof buffer, 0);
                if (n <= 0) return false;
                heard.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return false;
    };
    auto written = [&](const char* Text) {
        return [Text, OutPath] { return FileText(OutPath).find(Text) != std::string::npos; };
    };
    const int first = AcceptWithin(listener, 60);
    if (first < 0 || !SendWhole(first, graph("a1-", "b1;")) || !play(first, 60, written("a1-b1;"))) return 1;
    // Half a server frame, and the connection ends: its end comes behind it.
    if (!SendWhole(first, set(2, 3, "a2-"))) return 1;
    shutdown(first, SHUT_WR);
    for (const double end = Now() + 20; Now() < end;) {
        pollfd wait{first, POLLIN, 0};
        if (poll(&wait, 1, 100) == 1 && recv(first, buffer, sizeof buffer, 0) <= 0) break;
    }
    close(first);
    // The client connects again (after its delay) and asks for the graph.
    const int second = AcceptWithin(listener, 60);
    close(listener);
    if (second < 0) return 1;
    heard.clear();
    bool asked = false;
    auto asks = [&] {
        std::size_t at = 0;
        while (heard.size() - at >= 24) {
            const std::size_t length = static_cast<std::size_t>(IntAt(heard, at + 16));
            if (heard.size() - at < length + 24) break;
            if (IntAt(heard, at + 12) == zarn::KFrameData && length >= 4 &&
                IntAt(heard, at + 20) == zarn::cmgncRequestDump)
                asked = true;
            at += length + 24;
        }
        heard.erase(0, at);
        return asked;
    };
    if (!play(second, 30, asks) || !SendWhole(second, graph("a3-", "b3;")) ||
        !play(second, 30, written("a3-b3;")))
        return 1;
    close(second);
    // Each text once, in the order first written.
    const std::string text = FileText(OutPath);
    std::vector<std::string> states;
    for (std::size_t start = 0, end; (end = text.find(';', start)) != std::string::npos; start = end + 1) {
        const std::string state = text.substr(start, end + 1 - start);
        if (std::find(states.begin(), states.end(), state) == states.end()) states.push_back(state);
    }
    std::string line = "states";
    for (const std::string& state : states) line += " " + state;
    std::printf("%s\n", line.c_str());
    return 0;
}

}  // namespace

int Watch(const char* Local, const char* Host, const char* Port, const char* OutPath) {
    const int fd = ConnectFrom(Local, Host, Port);
    if (fd < 0) return 1;
    const std::string next = std::string(OutPath) + ".new";
    std::string stream;
    long pings = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
        if (n < 0) continue;
        stream.append(buffer, static_cast<std::size_t>(n));
        const long came = TakePings(stream);
        if (came == 0) continue;
        pings += came;
        if (FILE* file = std::fopen(next.c_str(), "w")) {
            std::fprintf(file, "pings %ld\n", pings);
            std::fclose(file);
            std::rename(next.c_str(), OutPath);
        }
    }
    close(fd);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--flood-dumps") == 0)
        return FloodDumps(argv[2], argv[3], argv[4], std::atol(argv[5]));
    if ((argc == 8 || argc == 9) && std::strcmp(argv[1], "--unfinished") == 0)
        return Unfinished(argv[2], argv[3], argv[4], std::atol(argv[5]), std::atol(argv[6]),
                          std::atof(argv[7]), argc == 9 ? std::atol(argv[8]) : 0);
    if (argc == 9 && std::strcmp(argv[1], "--states") == 0)
        return States(argv[2], argv[3], argv[4], argv[5], std::atol(argv[6]), std::atof(argv[7]), argv[8]);
    if (argc == 4 && std::strcmp(argv[1], "--cut") == 0) return Cut(argv[2], argv[3]);
    if (argc == 6 && std::strcmp(argv[1], "--watch") == 0) return Watch(argv[2], argv[3], argv[4], argv[5]);
    if (argc == 9 && std::strcmp(argv[1], "--ticks") == 0)
        return Ticks(argv[2], argv[3], std::atoi(argv[4]), std::atol(argv[5]), argv[6], std::atof(argv[7]),
                     argv[8]);
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: cluster-frame-sender HOST PORT NODENAME\n"
                     "       cluster-frame-sender --flood-dumps LOCAL HOST PORT COUNT\n"
                     "       cluster-frame-sender --unfinished NET HOST PORT COUNT BYTES SECONDS [PID]\n"
                     "       cluster-frame-sender --ticks PORT LOG PIN BYTES MODE SECONDS PIDFILE\n"
                     "       cluster-frame-sender --states PORT LOG OUT SHAPE BYTES SECONDS PIDFILE\n"
                     "       cluster-frame-sender --watch LOCAL HOST PORT OUT\n"
                     "       cluster-frame-sender --cut PORT OUT\n");
        return 2;
    }
    sockaddr_in to{};
    if (!Address(argv[1], argv[2], to)) return 2;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 1;
    const auto packet = zarn::EncodeCreateNode(argv[3], 4242);
    const std::string frames[] = {
        zarn::BuildFrame(1, 0, zarn::KFrameData, packet.data(), static_cast<std::int32_t>(packet.size())),
        zarn::BuildFrame(1, 1, zarn::KFrameFlush, nullptr, 0)};
    for (const std::string& frame : frames)
        if (sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) <
            0) {
            close(fd);
            return 1;
        }
    close(fd);
    return 0;
}
