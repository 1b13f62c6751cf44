// Host names to IPv4 addresses without waiting for a name server on the
// calling thread. Dotted addresses and "localhost" are known at once; any
// other name is looked up with getaddrinfo on one of a few threads that every
// lookup shares (16 at most; the others wait their turn), so that a dead name
// server costs the frame thread nothing and thousands of names start no
// thousands of threads. Whoever starts a lookup never waits for it to end: a
// TKHostLookup freed while its lookup runs leaves the thread to finish alone,
// and the answer is dropped; one freed before its turn is never looked up.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zarn {

// Dotted addresses (any form getaddrinfo reads without a lookup) and
// "localhost" (127.0.0.1): the address at once. False for anything else.
bool ResolveNumericIPv4(const std::string& Host, in_addr& Address);

class TKHostLookup {
public:
    enum class TKState : std::uint8_t { lsNone, lsPending, lsResolved, lsFailed };

    TKHostLookup();
    ~TKHostLookup();
    TKHostLookup(const TKHostLookup&) = delete;
    TKHostLookup& operator=(const TKHostLookup&) = delete;

    // Resolves Host from now on, forgetting the last answer: at once for a
    // numeric host or "localhost" (an empty one fails at once), otherwise on
    // a lookup thread. One thread at most per lookup: a host given while
    // a lookup runs is looked up when that one ends, and only the answer for
    // the last host given counts (the host being looked up, given again,
    // waits for that lookup). Any thread, one at a time.
    void Start(const std::string& Host);
    TKState State() const;
    // The address found; valid in state lsResolved.
    in_addr Address() const;
    // Readable from the moment the lookup for the last host given has ended
    // (for poll, with a stop event beside it).
    int ReadyFd() const;

    // Tests: what the lookup thread asks instead of the name service (null:
    // the name service again). It runs on the lookup thread.
    using TKResolver = bool (*)(const std::string& Host, in_addr& Address);
    static void SetResolver(TKResolver Resolver);

private:
    struct TKShared;
    struct TKPool;
    static void Run(const std::shared_ptr<TKShared>& Shared);
    std::shared_ptr<TKShared> F;
};

}  // namespace zarn
