#include "PtyServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include "Wire.h"

namespace qdxsim {

namespace {

using namespace std::chrono_literals;

timespec toTimespec(std::chrono::nanoseconds d)
{
    if (d < 0ns)
        d = 0ns;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(d.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(d.count() % 1000000000);
    return ts;
}

// Points link at target, replacing what was there in one step.
bool relink(const std::string &link, const std::string &target)
{
    const std::string tmp = link + ".new";
    ::unlink(tmp.c_str());
    return ::symlink(target.c_str(), tmp.c_str()) == 0 && ::rename(tmp.c_str(), link.c_str()) == 0;
}

}  // namespace

PtyServer::Time PtyServer::now()
{
    return std::chrono::duration_cast<Time>(std::chrono::steady_clock::now().time_since_epoch());
}

PtyServer::PtyServer(Controller &controller, bool pace)
    : PtyServer(controller, LineOptions{pace, {}, {}, {}, nullptr})
{
}

PtyServer::PtyServer(Controller &controller, LineOptions options)
    : controller_(controller), options_(std::move(options)), bridge_(options_.bridgeLatency, now())
{
}

PtyServer::~PtyServer()
{
    if (master_ >= 0)
        ::close(master_);
    if (!options_.linkPath.empty())
        ::unlink(options_.linkPath.c_str());
}

void PtyServer::message(const std::string &text)
{
    if (options_.trace)
        options_.trace->note(now(), options_.name, text);
    if (onMessage)
        onMessage(text);
}

bool PtyServer::openPty(std::string &error)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0)
            ::close(master);
        return false;
    }
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("ptsname: ") + std::strerror(errno);
        ::close(master);
        return false;
    }
    // Raw from the start: with the default line discipline the slave would
    // echo the host's request back to us before a client sets it up. The
    // settings stay with the pseudo-terminal while the master is open.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        ::close(master);
        return false;
    }
    termios t{};
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    ::close(slave);
    // Replies to a host that has gone must never block the server.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    if (!options_.linkPath.empty() && !relink(options_.linkPath, name)) {
        error = "cannot link " + options_.linkPath + " to " + name + ": " + std::strerror(errno);
        ::close(master);
        return false;
    }
    master_ = master;
    slavePath_ = name;
    return true;
}

bool PtyServer::open(std::string &error)
{
    if (!openPty(error))
        return false;
    // Paced bytes and latency timers need wake-ups to the microsecond.
    if (options_.pace || options_.bridgeLatency > 0ns)
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    return true;
}

int PtyServer::pollFd(Time t) const
{
    return master_ >= 0 && t >= napUntil_ ? master_ : -1;
}

void PtyServer::onPoll(short revents, Time t)
{
    if (master_ < 0)
        return;
    if (revents & POLLIN) {
        std::uint8_t buf[512];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            onBytes(buf, static_cast<std::size_t>(n), t);
            return;
        }
    }
    if (revents & (POLLHUP | POLLERR)) {
        // No client has the slave open (reads give EIO): poll would return
        // at once, so nap instead.
        napUntil_ = t + kIdleNap;
    }
}

void PtyServer::onBytes(const std::uint8_t *bytes, std::size_t n, Time t)
{
    if (controller_.midFrame() && t - lastByte_ > kSilence)
        controller_.resetParser();
    lastByte_ = t;
    Trace *trace = options_.trace;
    if (trace)
        trace->bytes(t, options_.name, "in", std::span<const std::uint8_t>(bytes, n));
    std::vector<Exchange> exchanges;
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == kFend) {
            requestStart_ = t;
            requestBytes_ = 0;
        }
        ++requestBytes_;
        const auto dropped = controller_.droppedFrames();
        exchanges.clear();
        const auto reply = controller_.receive(std::span<const std::uint8_t>(bytes + i, 1),
                                               trace ? &exchanges : nullptr);
        if (trace) {
            if (controller_.droppedFrames() != dropped)
                trace->droppedFrame(t, options_.name);
            for (const auto &x : exchanges)
                trace->exchange(t, options_.name, x);
        }
        if (!reply.empty())
            schedule(reply, t);
    }
    deliver(t);
}

void PtyServer::schedule(const std::vector<std::uint8_t> &reply, Time t)
{
    // Byte i of the reply reaches the bridge when the request and the reply
    // up to it would have crossed the line (paced), or now; a reply delay
    // moves it all later. Bytes never overtake the ones before them.
    const Time first =
        options_.pace ? requestStart_ + kByteTime * static_cast<long>(requestBytes_) : t;
    for (std::size_t i = 0; i < reply.size(); ++i) {
        Time due = options_.pace ? first + kByteTime * static_cast<long>(i + 1) : first;
        due += replyDelay_;
        if (!bridge_.empty() && options_.pace)
            due = std::max(due, bridge_.lastArrival() + kByteTime);
        bridge_.put(reply[i], due);
    }
}

void PtyServer::deliver(Time t)
{
    if (master_ < 0)
        return;
    const auto out = bridge_.take(t);
    if (out.empty())
        return;
    if (options_.trace)
        options_.trace->bytes(t, options_.name, "out", out);
    std::size_t off = 0;
    while (off < out.size()) {
        const ssize_t w = ::write(master_, out.data() + off, out.size() - off);
        if (w <= 0)
            return;  // nobody reads the slave: the reply is lost, as on a dead line
        off += static_cast<std::size_t>(w);
    }
}

void PtyServer::onTime(Time t)
{
    if (down_ && t >= upAt_) {
        std::string error;
        if (openPty(error)) {
            down_ = false;
            message("line back on " + slavePath_);
        } else {
            upAt_ = t + 100ms;
            message("cannot bring the line back yet: " + error);
        }
    }
    if (controller_.midFrame() && t - lastByte_ > kSilence)
        controller_.resetParser();
    deliver(t);
}

PtyServer::Time PtyServer::nextEvent(Time t) const
{
    Time next = bridge_.nextDelivery();
    if (down_)
        next = std::min(next, upAt_);
    if (controller_.midFrame())
        next = std::min(next, lastByte_ + kSilence + 1ms);
    if (napUntil_ > t)
        next = std::min(next, napUntil_);
    return next;
}

void PtyServer::hangUp(Time duration, Time t)
{
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    if (!options_.linkPath.empty())
        ::unlink(options_.linkPath.c_str());
    bridge_.clear();
    controller_.resetParser();
    down_ = true;
    upAt_ = t + std::max(duration, Time::zero());
    message("line hung up for " + std::to_string(duration.count() / 1000000) + " ms");
}

void PtyServer::serve(int stopFd)
{
    for (;;) {
        Time t = now();
        onTime(t);
        pollfd fds[2] = {{pollFd(t), POLLIN, 0}, {stopFd, POLLIN, 0}};
        const Time next = nextEvent(t);
        // Wake at the next due event, and at least every 50 ms.
        const timespec ts = toTimespec(std::min<Time>(next - t, 50ms));
        const int r = ::ppoll(fds, 2, &ts, nullptr);
        if (r < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN)
            return;
        if (r > 0 && fds[0].fd >= 0 && fds[0].revents)
            onPoll(fds[0].revents, now());
    }
}

}  // namespace qdxsim
