// TKServerLag: how far behind its server a cluster client is, told in its
// log. A client is behind by how long the server frame it applies waited in
// it, from the moment that frame's flush arrived to the frame that applies
// it: a backlog in the client. The server's own pace is no part of it: a
// client that holds its server's latest finished frame is not behind,
// however long that frame took the server (a server whose frames lasted
// seconds made every client "seconds behind" when its stamps were measured).
//
// Past KBehind the client logs once that it is behind, with how far; back
// within KCaughtUp, once that it caught up, with the most it was behind. A
// connection that ends while the client is behind says so, with how far;
// the next connection starts a measure of its own (it never "caught up": it
// lost the frames in between).
#pragma once

#include <functional>

namespace zarn {

class TKServerLag {
public:
    static constexpr double KBehind = 1.0;
    static constexpr double KCaughtUp = 0.25;
    // The client's clock in seconds; unset: the machine's monotonic clock.
    std::function<double()> Now;
    double Clock() const;
    // A server frame whose flush arrived at Arrived (Clock) reaches the patch now.
    void Applied(double Arrived);
    // The connection ended, the oldest server frame still held having
    // arrived at Oldest (NaN: none held): said when the client was behind;
    // the next connection starts afresh.
    void Lost(double Oldest);
    bool Behind() const { return FBehind; }
    // The last server frame applied waited this long (seconds).
    double Last() const { return FLast; }

private:
    bool FBehind = false;
    double FMost = 0;  // the most it was behind since it fell behind
    double FLast = 0;
};

}  // namespace zarn
