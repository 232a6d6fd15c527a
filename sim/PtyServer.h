// Serves one simulated controller on a new pseudo-terminal.
//
// The slave path stays valid while the server lives, so a client may close
// and reopen it. The server does not hold the slave open itself: a client's
// exclusive mode (TIOCEXCL) would then outlive the client and lock out the
// next one. While no client has the slave open the master reports a hang-up;
// the server then naps between polls instead of spinning.
//
// Reply bytes go through a Bridge: paced like a 115200-baud line when asked,
// late by a reply delay (a fault), and held by an FTDI latency timer when a
// bridge latency is set. A hang-up (a fault) closes the pseudo-terminal, as
// an unplugged bridge vanishes; after the given time a new one opens, and a
// link path, when there is one, is pointed at it again.
//
// serve() runs one server on its own; a program serving several drives each
// through pollFd(), onPoll(), onTime() and nextEvent() from one loop.
#ifndef QDX_SIM_PTYSERVER_H
#define QDX_SIM_PTYSERVER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Bridge.h"
#include "Controller.h"
#include "Trace.h"

namespace qdxsim {

struct LineOptions {
    // Reply bytes no faster than a 115200-baud 8N1 line: reply byte i leaves
    // no earlier than (request bytes + i + 1) character times after the
    // request's first byte arrived, as if the request had crossed the same
    // line first.
    bool pace = false;
    std::chrono::nanoseconds bridgeLatency{0};  // 0: no FTDI latency timer
    std::string name;                           // the device in messages and the trace (its serial)
    std::string linkPath;  // a symbolic link kept pointing at the pty ("" none)
    Trace *trace = nullptr;
};

class PtyServer {
public:
    using Time = std::chrono::nanoseconds;  // on the steady clock
    static Time now();

    PtyServer(Controller &controller, bool pace);
    PtyServer(Controller &controller, LineOptions options);
    ~PtyServer();
    PtyServer(const PtyServer &) = delete;
    PtyServer &operator=(const PtyServer &) = delete;

    // Creates the pseudo-terminal (and the link). False with a reason in error.
    bool open(std::string &error);
    // The pseudo-terminal's slave; the path clients use (the link if any).
    const std::string &slavePath() const { return slavePath_; }
    const std::string &path() const
    {
        return options_.linkPath.empty() ? slavePath_ : options_.linkPath;
    }
    const std::string &name() const { return options_.name; }
    Controller &controller() { return controller_; }

    // Serves requests until stopFd becomes readable (the byte is left there).
    void serve(int stopFd);

    // For a loop over several servers: the descriptor to poll for input now
    // (-1: none), what poll reported on it, the timed work, and when that is
    // next due (Bridge::kNever: nothing pending).
    int pollFd(Time now) const;
    void onPoll(short revents, Time now);
    void onTime(Time now);
    Time nextEvent(Time now) const;

    // Faults on the line.
    void setReplyDelay(Time delay) { replyDelay_ = delay; }
    Time replyDelay() const { return replyDelay_; }
    void hangUp(Time duration, Time now);
    bool lineUp() const { return master_ >= 0; }
    // Called with a line for stderr when the line comes back or cannot.
    std::function<void(const std::string &)> onMessage;

    // One 8N1 character time at 115200 baud: 10 bits.
    static constexpr std::chrono::nanoseconds kByteTime{86806};
    // A partial request older than this is dropped.
    static constexpr std::chrono::milliseconds kSilence{100};
    // Nap while no client has the slave open.
    static constexpr std::chrono::milliseconds kIdleNap{10};

private:
    bool openPty(std::string &error);
    void onBytes(const std::uint8_t *bytes, std::size_t n, Time now);
    void schedule(const std::vector<std::uint8_t> &reply, Time now);
    void deliver(Time now);
    void message(const std::string &text);

    Controller &controller_;
    LineOptions options_;
    Bridge bridge_;
    int master_ = -1;
    std::string slavePath_;
    Time lastByte_{};
    Time requestStart_{};
    std::size_t requestBytes_ = 0;
    Time replyDelay_{};
    Time napUntil_{};
    bool down_ = false;
    Time upAt_{};
};

}  // namespace qdxsim

#endif
