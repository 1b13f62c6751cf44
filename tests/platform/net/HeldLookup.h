// A name service the test holds: while one lives, every host-name lookup of
// TKHostLookup asks it instead, records the name and waits until the test
// lets the answers go (Release), then answers Answer (or "not found"). It
// stands for a name server that does not answer; letting go at the end
// frees the lookup threads still waiting.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/HostLookup.h"
#include "../../support/Patience.h"

namespace zarn::test {

class TKHeldLookup {
public:
    explicit TKHeldLookup(const std::string& AAnswer = "127.0.0.1") {
        std::unique_lock lock(State().Lock);
        // The lookups an earlier service let go leave it first: one that had
        // not yet woken when this service began found itself held again, kept
        // a lookup thread of this test's and was counted in no test's names
        // (a test waiting for its sixteenth name waited for good on a loaded
        // machine).
        State().Changed.wait_for(lock, KTestPatience, [] { return State().Inside == 0; });
        State().Released = false;
        State().Asked.clear();
        State().Found = ::inet_pton(AF_INET, AAnswer.c_str(), &State().Answer) == 1;
        TKHostLookup::SetResolver(&Resolve);
    }
    ~TKHeldLookup() {
        Release();
        TKHostLookup::SetResolver(nullptr);
    }
    TKHeldLookup(const TKHeldLookup&) = delete;
    TKHeldLookup& operator=(const TKHeldLookup&) = delete;

    // Every lookup waiting or to come answers.
    void Release() {
        std::lock_guard lock(State().Lock);
        State().Released = true;
        State().Changed.notify_all();
    }
    // The names asked for so far, in order.
    std::vector<std::string> Asked() {
        std::lock_guard lock(State().Lock);
        return State().Asked;
    }
    // Waits until Count lookups have asked (false when the test's patience is up).
    bool WaitAsked(std::size_t Count) {
        std::unique_lock lock(State().Lock);
        return State().Changed.wait_for(lock, KTestPatience, [&] { return State().Asked.size() >= Count; });
    }
    bool Released() {
        std::lock_guard lock(State().Lock);
        return State().Released;
    }

private:
    // Static: a lookup thread may still leave it after the object is gone.
    struct TKState {
        std::mutex Lock;
        std::condition_variable Changed;
        bool Released = true;
        bool Found = true;
        int Inside = 0;  // lookups in Resolve
        in_addr Answer{};
        std::vector<std::string> Asked;
    };
    static TKState& State() {
        static TKState state;
        return state;
    }
    static bool Resolve(const std::string& Host, in_addr& Address) {
        std::unique_lock lock(State().Lock);
        ++State().Inside;
        State().Asked.push_back(Host);
        State().Changed.notify_all();
        State().Changed.wait(lock, [] { return State().Released; });
        Address = State().Answer;
        --State().Inside;
        State().Changed.notify_all();
        return State().Found;
    }
};

}  // namespace zarn::test
