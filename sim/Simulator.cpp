/*
 * Builds one Controller and PtyServer for each serial, all sharing one trace, and runs them with
 * the control socket from a single ppoll loop. Each pass of run() first gives every server its
 * timed work, then polls the stop descriptor, the listening socket, each control client and each
 * device descriptor, and hands readiness back to the matching server or client. Control clients
 * send newline-ended commands: command() picks the target devices, apply() changes one device's
 * faults or line, and the joined reply goes back on the same socket. open() creates the links
 * directory, the pseudo-terminals and the socket.
 */
#include "Simulator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qdxsim {

namespace {

using namespace std::chrono_literals;

// Longest unterminated command a client's buffer may hold; a remainder past this closes the
// client.
constexpr std::size_t kMaxLine = 1024;

const char kHelp[] = "ok commands (DEVICE: a serial number or 1..N; none: every device): "
                     "[DEVICE] silent on|off; [DEVICE] badcheck on|off; [DEVICE] delay MS; "
                     "[DEVICE] drop N; [DEVICE] hangup MS; "
                     "[DEVICE] flag CH|all uvlo|thwrn|thsd|ocd|stall|stall-a|stall-b on|off; "
                     "[DEVICE] clear; [DEVICE] status; list; help";

// A flag name from the control command and the driver faults it switches; count says how many
// entries of faults are used, so "stall" sets both stall faults and every other name sets one.
struct FlagName {
    const char *name;
    Driver::Fault faults[2];
    int count;
};

constexpr FlagName kFlags[] = {
    {"uvlo", {Driver::Fault::Uvlo}, 1},
    {"thwrn", {Driver::Fault::ThWrn}, 1},
    {"thsd", {Driver::Fault::ThSd}, 1},
    {"ocd", {Driver::Fault::Ocd}, 1},
    {"stall", {Driver::Fault::StallA, Driver::Fault::StallB}, 2},
    {"stall-a", {Driver::Fault::StallA}, 1},
    {"stall-b", {Driver::Fault::StallB}, 1},
};

// Splits on any whitespace, so runs of spaces or tabs give no empty words and an all-blank line
// gives none.
std::vector<std::string> split(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Accepts on/off and 1/0; on is left unchanged when false is returned.
bool parseOnOff(const std::string &s, bool &on)
{
    if (s == "on" || s == "1") {
        on = true;
        return true;
    }
    if (s == "off" || s == "0") {
        on = false;
        return true;
    }
    return false;
}

// A number in [lo, hi]; false for anything else.
bool parseNumber(const std::string &s, double lo, double hi, double &out)
{
    // errno is cleared first so a leftover value cannot fail a good number, while ERANGE from
    // strtod rejects one. "12ms" fails because end stops at 'm', "nan" and "inf" fail the
    // finiteness test, and "1e3" passes as 1000.
    char *end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0' && errno == 0 && std::isfinite(out) && out >= lo &&
           out <= hi;
}

// Rounds to whole nanoseconds: 1.5 ms gives 1500000 ns.
std::chrono::nanoseconds fromMs(double ms)
{
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(ms * 1e6)));
}

// Milliseconds with the stream's default precision: 1500000 ns prints "1.5", zero prints "0".
std::string msText(std::chrono::nanoseconds d)
{
    std::ostringstream s;
    s << std::chrono::duration<double, std::milli>(d).count();
    return s.str();
}

}  // namespace

// Each serial gets its own Controller, with the same options and clock, and a PtyServer on it; the
// link, when linksDir is set, is linksDir/serial. Servers get the shared trace only when tracing
// is on, so a null pointer means off. Nothing is opened here.
Simulator::Simulator(SimulatorOptions options, Clock clock)
    : options_(std::move(options)), trace_(options_.trace, PtyServer::now())
{
    for (const auto &serial : options_.serials) {
        Device d;
        d.serial = serial;
        d.controller = std::make_unique<Controller>(options_.controller, clock);
        LineOptions line;
        line.pace = options_.pace;
        line.bridgeLatency = options_.bridgeLatency;
        line.name = serial;
        if (!options_.linksDir.empty())
            line.linkPath = options_.linksDir + "/" + serial;
        line.trace = trace_.on() ? &trace_ : nullptr;
        d.server = std::make_unique<PtyServer>(*d.controller, line);
        devices_.push_back(std::move(d));
    }
}

// The socket file outlives close(), so it is unlinked, but only when listen_ is valid; openControl
// leaves it -1 on failure.
Simulator::~Simulator()
{
    for (auto &c : clients_)
        ::close(c.fd);
    if (listen_ >= 0) {
        ::close(listen_);
        ::unlink(options_.controlPath.c_str());
    }
}

bool Simulator::open(std::string &error)
{
    // An existing directory is accepted; any other mkdir error stops before any pseudo-terminal
    // opens.
    if (!options_.linksDir.empty() && ::mkdir(options_.linksDir.c_str(), 0755) != 0 &&
        errno != EEXIST) {
        error = "cannot create " + options_.linksDir + ": " + std::strerror(errno);
        return false;
    }
    for (auto &d : devices_) {
        // Server messages reach onMessage prefixed with the device serial, as "QDX00001: text";
        // onMessage is tested at each call, so it may be set after open().
        d.server->onMessage = [this, &d](const std::string &text) {
            if (onMessage)
                onMessage(d.serial + ": " + text);
        };
        // Stops at the first server that fails; the ones before it stay open.
        if (!d.server->open(error))
            return false;
    }
    // The control socket opens last and only when a path is set.
    return options_.controlPath.empty() || openControl(error);
}

// For two devices: "/dev/pts/3=QDX00001:/dev/pts/4=QDX00002"; path() is the link when linksDir is
// set.
std::string Simulator::devicesLine() const
{
    std::string line;
    for (const auto &d : devices_) {
        if (!line.empty())
            line += ':';
        line += d.server->path() + "=" + d.serial;
    }
    return line;
}

bool Simulator::openControl(std::string &error)
{
    const std::string &path = options_.controlPath;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, hence >=.
    if (path.size() >= sizeof addr.sun_path) {
        error = "control socket path too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // A socket left behind by a qdxsim that was killed is replaced; a
        // live one, or any other file, is not touched.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // connect succeeds only while some process still listens on the socket; a refused connect
        // marks a leftover file.
        const bool live =
            S_ISSOCK(st.st_mode) &&
            ::connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
        ::close(probe);
        if (!S_ISSOCK(st.st_mode) || live) {
            error = path + (live ? " is in use by another qdxsim" : " exists and is not a socket");
            return false;
        }
        ::unlink(path.c_str());
    }
    // Non-blocking so acceptClients can drain the queue until EAGAIN without stalling the loop.
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // bind() gives the socket file the mode the umask leaves; under umask
    // 000 anyone could connect and drive the devices. The program is not
    // threaded here, so the umask can be narrowed for this one call.
    const mode_t oldMask = ::umask(0177);
    const bool bound = listen_ >= 0 &&
                       ::bind(listen_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    // Saved before umask runs, so the message reports the error from socket() or bind().
    const int bindErrno = errno;
    ::umask(oldMask);
    // listen's backlog is 8 pending connections.
    if (!bound || ::listen(listen_, 8) != 0) {
        error = "cannot open the control socket " + path + ": " +
                std::strerror(bound ? errno : bindErrno);
        // Only a successful bind created a file to remove.
        if (bound)
            ::unlink(path.c_str());
        if (listen_ >= 0)
            ::close(listen_);
        listen_ = -1;
        return false;
    }
    return true;
}

void Simulator::acceptClients(PtyServer::Time t)
{
    // Accepts until the queue is empty (EAGAIN), so one readiness report serves every waiting
    // connection.
    for (;;) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            clients_.push_back({fd, {}});
            // A success ends a run of failures, so the next failure is reported on stderr again.
            acceptFailing_ = false;
            continue;
        }
        const int e = errno;
        // Interrupted, or aborted by the peer before it was taken: move on to the next one.
        if (e == EINTR || e == ECONNABORTED)
            continue;
        if (e == EAGAIN || e == EWOULDBLOCK)
            return;
        // Out of descriptors (EMFILE, ENFILE) or memory: the connection stays
        // queued, and trying again at once would fail the same way.
        acceptPausedUntil_ = t + kAcceptPause;
        const std::string text = std::string("control socket: cannot accept a connection: ") +
                                 std::strerror(e) + "; trying again in " +
                                 std::to_string(kAcceptPause.count()) + " ms";
        if (trace_.on())
            trace_.note(t, "control", text);
        // Only the first failure of a run goes to onMessage; the trace notes every one.
        if (!acceptFailing_ && onMessage)
            onMessage(text);
        acceptFailing_ = true;
        return;
    }
}

bool Simulator::serveClient(Client &c)
{
    char buf[512];
    // n == 0 is the peer closing; EAGAIN and EINTR leave the client open with nothing read.
    const ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        return false;
    if (n < 0)
        return true;
    c.in.append(buf, static_cast<std::size_t>(n));
    // Handles every complete line in the buffer; a trailing partial line waits for more bytes.
    for (auto nl = c.in.find('\n'); nl != std::string::npos; nl = c.in.find('\n')) {
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        // Lets clients end lines with CRLF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string reply = command(line) + "\n";
        // Replies are short; a client that does not read them loses them.
        if (::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
            return false;
    }
    // Checked after complete lines are taken, so only an unterminated remainder counts: 1500 bytes
    // with no newline close the client, while many short lines in one read do not.
    if (c.in.size() > kMaxLine) {
        const std::string reply = "error: command longer than 1024 characters\n";
        ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return false;
    }
    return true;
}

// Gives e.g. "QDX00001 line=up silent=off badcheck=off delay=0 drop=0 replies=12 flags=ch2:ocd".
// Flags loops over single-fault names only, so a stall shows as stall-a and stall-b, never also as
// "stall".
std::string Simulator::describe(Device &d) const
{
    const auto &f = d.controller->faults();
    std::ostringstream s;
    s << d.serial << " line=" << (d.server->lineUp() ? "up" : "down")
      << " silent=" << (f.silent ? "on" : "off") << " badcheck=" << (f.badCheck ? "on" : "off")
      << " delay=" << msText(d.server->replyDelay()) << " drop=" << f.dropEvery
      << " replies=" << d.controller->replies() << " flags=";
    std::string flags;
    for (int ch = 0; ch < Controller::kChannels; ++ch)
        for (const auto &fl : kFlags)
            if (fl.count == 1 && d.controller->channel(ch).fault(fl.faults[0]))
                flags += (flags.empty() ? "" : ",") + std::string("ch") + std::to_string(ch + 1) +
                         ":" + fl.name;
    s << (flags.empty() ? "none" : flags);
    return s.str();
}

std::string Simulator::apply(Device &d, const std::vector<std::string> &w)
{
    // w is never empty here: command() rejects empty lines and a device word with nothing after
    // it. The result is "ok", "ok <details>" or an error line.
    const std::string &cmd = w[0];
    auto &faults = d.controller->faults();
    const auto t = PtyServer::now();
    bool on = false;
    double number = 0;
    if (cmd == "silent" || cmd == "badcheck") {
        if (w.size() != 2 || !parseOnOff(w[1], on))
            return "error: usage: " + cmd + " on|off";
        (cmd == "silent" ? faults.silent : faults.badCheck) = on;
    } else if (cmd == "delay") {
        // Milliseconds may be fractional: 2.5 gives 2500000 ns.
        if (w.size() != 2 || !parseNumber(w[1], 0, 60000, number))
            return "error: usage: delay MS (0 to 60000)";
        d.server->setReplyDelay(fromMs(number));
    } else if (cmd == "drop") {
        // N must be whole: "2.5" is rejected, "1e3" passes as 1000.
        if (w.size() != 2 || !parseNumber(w[1], 0, 1000000, number) || number != std::floor(number))
            return "error: usage: drop N (a whole number, 0 to 1000000; 0: none)";
        faults.dropEvery = static_cast<unsigned>(number);
    } else if (cmd == "hangup") {
        // The hang-up starts at the current steady-clock time.
        if (w.size() != 2 || !parseNumber(w[1], 0, 600000, number))
            return "error: usage: hangup MS (0 to 600000)";
        d.server->hangUp(fromMs(number), t);
    } else if (cmd == "flag") {
        if (w.size() != 4 || !parseOnOff(w[3], on))
            return "error: usage: flag CH|all NAME on|off";
        int first = 0, last = Controller::kChannels - 1;
        if (w[1] != "all") {
            // The channel is one digit; "01" and "4" are rejected.
            if (w[1].size() != 1 || w[1][0] < '1' || w[1][0] > '3')
                return "error: channel must be 1, 2, 3 or all: " + w[1];
            // '2' gives index 1, so first and last select that one channel.
            first = last = w[1][0] - '1';
        }
        const auto it = std::find_if(std::begin(kFlags), std::end(kFlags),
                                     [&](const FlagName &f) { return w[2] == f.name; });
        if (it == std::end(kFlags))
            return "error: unknown flag " + w[2] +
                   " (uvlo, thwrn, thsd, ocd, stall, stall-a, stall-b)";
        d.controller->update();
        for (int ch = first; ch <= last; ++ch)
            for (int k = 0; k < it->count; ++k)
                d.controller->channel(ch).setFault(it->faults[k], on);
    } else if (cmd == "clear") {
        if (w.size() != 1)
            return "error: usage: clear";
        // Resets the answer faults, the reply delay and every driver fault on every channel; a
        // hang-up in progress is not ended here.
        faults = AnswerFaults{};
        d.server->setReplyDelay({});
        for (int ch = 0; ch < Controller::kChannels; ++ch)
            for (int k = 0; k < static_cast<int>(Driver::Fault::Count); ++k)
                d.controller->channel(ch).setFault(static_cast<Driver::Fault>(k), false);
    } else if (cmd == "status") {
        return "ok " + describe(d);
    } else {
        return "error: unknown command " + cmd + " (try help)";
    }
    return "ok";
}

// help and list ignore every word after the first; other commands may start with a device word.
std::string Simulator::command(const std::string &line)
{
    auto words = split(line);
    if (words.empty())
        return "error: empty command";
    if (words[0] == "help")
        return kHelp;
    if (words[0] == "list") {
        std::string s = "ok";
        // Gives e.g. "ok 1 QDX00001 /dev/pts/3 up; 2 QDX00002 /dev/pts/4 down".
        for (std::size_t i = 0; i < devices_.size(); ++i)
            s += (i ? "; " : " ") + std::to_string(i + 1) + " " + devices_[i].serial + " " +
                 devices_[i].server->path() + " " + (devices_[i].server->lineUp() ? "up" : "down");
        return s;
    }
    // An optional device first: a serial number, or its place 1..N.
    std::vector<Device *> targets;
    // A serial match wins over a place number, so a serial made only of digits is taken as a
    // serial.
    for (auto &d : devices_)
        if (d.serial == words[0])
            targets.push_back(&d);
    if (targets.empty() && !words[0].empty() &&
        words[0].find_first_not_of("0123456789") == std::string::npos) {
        // A digit string too big for unsigned long saturates and then fails the range test.
        const unsigned long n = std::strtoul(words[0].c_str(), nullptr, 10);
        if (n < 1 || n > devices_.size())
            return "error: no device " + words[0] + " (1 to " + std::to_string(devices_.size()) +
                   ")";
        targets.push_back(&devices_[n - 1]);
    }
    if (!targets.empty()) {
        words.erase(words.begin());
        if (words.empty())
            return "error: a command must follow the device";
    } else {
        // With no device word every device is a target and the whole line is the command.
        for (auto &d : devices_)
            targets.push_back(&d);
    }
    std::string replies;
    for (Device *d : targets) {
        const std::string r = apply(*d, words);
        // The first error is returned at once; devices already handled keep their changes.
        if (r.rfind("error", 0) == 0)
            return r;
        // Strips "ok " from detailed replies, so status on two devices gives "ok A ...; B ...".
        if (r.size() > 2)
            replies += (replies.empty() ? " " : "; ") + r.substr(3);
    }
    return "ok" + replies;
}

void Simulator::run(int stopFd)
{
    // Layout of fds: [0] the stop descriptor, [1] the listening socket, then one entry per client,
    // then one per device; the indices below rely on this order.
    std::vector<pollfd> fds;
    for (;;) {
        auto t = PtyServer::now();
        PtyServer::Time next = Bridge::kNever;
        for (auto &d : devices_) {
            // Timed work runs before nextEvent so the deadline reflects what was just done.
            d.server->onTime(t);
            next = std::min(next, d.server->nextEvent(t));
        }
        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        const bool acceptPaused = t < acceptPausedUntil_;
        if (acceptPaused)
            next = std::min(next, acceptPausedUntil_);
        // ppoll ignores a negative descriptor, which pauses accepting without moving the indices.
        fds.push_back({acceptPaused ? -1 : listen_, POLLIN, 0});
        for (auto &c : clients_)
            fds.push_back({c.fd, POLLIN, 0});
        const std::size_t firstDevice = fds.size();
        for (auto &d : devices_)
            fds.push_back({d.server->pollFd(t), POLLIN, 0});
        // Waits at most 50 ms; a deadline already past gives zero, so ppoll returns at once.
        auto wait = std::min<PtyServer::Time>(next - t, 50ms);
        if (wait < 0ns)
            wait = 0ns;
        timespec ts{static_cast<time_t>(wait.count() / 1000000000),
                    static_cast<long>(wait.count() % 1000000000)};
        const int r = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        if (r < 0 && errno != EINTR)
            return;
        // The stop byte is left unread.
        if (fds[0].revents & POLLIN)
            return;
        // Timeout or interruption: back to the top for timed work.
        if (r <= 0)
            continue;
        t = PtyServer::now();
        for (std::size_t i = 0; i < devices_.size(); ++i)
            if (fds[firstDevice + i].fd >= 0 && fds[firstDevice + i].revents)
                devices_[i].server->onPoll(fds[firstDevice + i].revents, t);
        // Backwards, so erasing a client does not shift the fds entries of clients not yet served.
        for (std::size_t i = clients_.size(); i-- > 0;) {
            if (fds[2 + i].revents && !serveClient(clients_[i])) {
                ::close(clients_[i].fd);
                clients_.erase(clients_.begin() + static_cast<long>(i));
            }
        }
        // Accepted last, so new clients join clients_ only after this pass has used the index
        // mapping.
        if (fds[1].fd >= 0 && (fds[1].revents & POLLIN))
            acceptClients(t);
    }
}

}  // namespace qdxsim
