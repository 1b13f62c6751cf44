// TKSocketLoop: the one thread that reads and writes the sockets of every
// listener and connection of the socket layer (the UDP listeners, the TCP
// server's listeners and connections, the TCP clients' connections), waiting
// on all of them at once with epoll.
//
// Each turn serves every socket that is ready once, and a socket's handler
// does a bounded piece of work per turn (a read of one block, a few
// datagrams, one write): sockets that stay ready take their turns one after
// the other, so a peer that floods one socket never holds the others, and
// however many sockets and peers there are, the socket work of the whole
// program takes one thread beside the frame's. A thread per listener let a
// hundred flooded listeners outweigh the frame's thread a hundred to one: no
// frame ran for as long as the flood lasted.
//
// The thread runs beside the frame (RunBesideTheFrame) and starts with the
// first socket added; it never ends (the program's exit ends it).
#pragma once

#include <cstdint>
#include <memory>

namespace zarn {

// What the loop calls for one socket, always on the loop's thread and never
// for two sockets at once.
class IKSocketHandler {
public:
    virtual ~IKSocketHandler() = default;
    // The events (EPOLLIN, EPOLLOUT) to wait for now; 0 for none: the socket
    // is then not watched at all, hang-ups and errors included, until an
    // Update finds it wanting something again. Asked after Add, after each
    // OnReady and after each Update.
    virtual std::uint32_t WantedEvents() = 0;
    // The socket is ready (Events as epoll reports them), or Events is 0: a
    // timer asked for with After ran out. One bounded piece of work.
    virtual void OnReady(std::uint32_t Events) = 0;
};

class TKSocketLoop {
public:
    // The program's loop (made on first use).
    static TKSocketLoop& Shared();

    // Serves Fd through Handler from now on (any thread); the loop keeps
    // Handler until Remove. Answers the id for Update, After and Remove, 0
    // when the loop could not take the socket.
    std::uint64_t Add(int Fd, std::shared_ptr<IKSocketHandler> Handler);
    // Any thread: what the handler wants to wait for may have changed (bytes
    // wait to be sent, a full queue has room again); the loop asks it again
    // before its next wait. Takes no lock and never waits (the frame calls it).
    void Update(std::uint64_t Id);
    // Any thread: Update for every socket of the loop; no lock either.
    void UpdateAll();
    // Any thread: calls the handler's OnReady(0) once after Milliseconds
    // (a back-off, a deadline), unless it was removed before.
    void After(std::uint64_t Id, int Milliseconds);
    // Any thread: stops serving Id. When it returns the handler is not
    // running and is never called again (called by the handler itself, on
    // the loop's thread, its current call is the last). The socket stays
    // open: its owner closes it after this.
    void Remove(std::uint64_t Id);
    // Any thread but the loop's: waits until the handler running now, if
    // any, has returned. An owner whose handlers remove themselves (a
    // connection that ended) calls it after removing the rest, so that none
    // of them still runs when it goes.
    void Settle();
    // Whether the calling thread is the loop's.
    bool OnLoopThread() const;
    // The turns the loop has made (tests and benchmarks).
    std::uint64_t Turns() const;
    // The sockets epoll watches now (tests).
    std::uint64_t Watched() const;

    // The most datagrams, and bytes, one turn takes from one socket.
    static constexpr int KDatagramsPerTurn = 8;
    static constexpr std::int64_t KBytesPerTurn = 256 << 10;

    TKSocketLoop(const TKSocketLoop&) = delete;
    TKSocketLoop& operator=(const TKSocketLoop&) = delete;

private:
    TKSocketLoop();
    ~TKSocketLoop() = delete;  // lives as long as the process
    struct TKState;
    TKState* const F;
};

}  // namespace zarn
