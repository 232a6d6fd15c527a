/*
 * Runs qdxsim as a child process (the QDXSIM environment path, or the built-in one) with stdout
 * and stderr piped to a reader thread. The thread appends each chunk to buffers under mutex_ and
 * signals changed_. start waits on those buffers for the device line and, when qdxsim picks its
 * own socket, for the control-socket announcement. It then splits the device line into path and
 * serial pairs. control opens one socket connection per command and reads a single reply line.
 * stop, kill and wait reap the child and join the reader, and the destructor also removes the work
 * directory.
 */
#include "SimProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How qdxsim --run announces its device line on stderr.
constexpr const char *kRunDevicesPrefix = "qdxsim: FTD2XX_DEVICES=";

std::string program()
{
    if (const char *p = std::getenv("QDXSIM"); p && *p)
        return p;
    return QDXSIM_PATH;
}

// Only options before --run count. For {"--links", "x"} the answer for --links is true; for
// {"--run", "prog", "--links"} it is false.
bool contains(const std::vector<std::string> &args, const std::string &option)
{
    // Options after --run belong to the program it starts.
    for (const auto &a : args) {
        if (a == "--run")
            return false;
        if (a == option)
            return true;
    }
    return false;
}

// Clamped at 0 because poll treats a negative timeout as waiting forever.
int remainingMs(SteadyClock::time_point end)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

std::string describeStatus(int status)
{
    if (WIFEXITED(status))
        return "exited with code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by signal ") + strsignal(WTERMSIG(status));
    return "ended with status " + std::to_string(status);
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> args)
{
    start(std::move(args));
}

SimProcess::~SimProcess()
{
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

// Made lazily once per object and reused on restart. mkdtemp fills in the XXXXXX in place. If it
// fails the directory stays empty, and start then adds no automatic options.
std::filesystem::path SimProcess::workDir()
{
    if (dir_.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qdxsim-test-XXXXXX").string();
        if (mkdtemp(tmpl.data()))
            dir_ = tmpl;
    }
    return dir_;
}

// Follows the shell convention for signals: death by SIGKILL (9) gives 137.
int SimProcess::exitCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

bool SimProcess::start(std::vector<std::string> args, std::chrono::milliseconds startTimeout,
                       bool autoFiles)
{
    // Any earlier child is ended and reaped first, so its reader thread and pipes are gone before
    // new ones are made.
    stop();
    args_ = std::move(args);
    startTimeout_ = startTimeout;
    autoFiles_ = autoFiles;
    status_.reset();
    entry_.clear();
    devices_.clear();
    controlPath_.clear();
    qdxsimFolder_.clear();
    failure_.clear();
    {
        std::lock_guard lock(mutex_);
        stdout_.clear();
        stderr_.clear();
        output_.clear();
    }

    std::vector<std::string> argv = {program()};
    // Automatic options go before the caller's arguments and are added only when the caller did
    // not give them. Any earlier socket file at that path is removed first.
    if (autoFiles_ && !workDir().empty()) {
        if (!contains(args_, "--control")) {
            controlPath_ = (dir_ / "control.sock").string();
            std::filesystem::remove(controlPath_);
            argv.insert(argv.end(), {"--control", controlPath_});
        }
        if (!contains(args_, "--links")) {
            const auto links = dir_ / "dev";
            std::error_code ec;
            std::filesystem::create_directories(links, ec);
            argv.insert(argv.end(), {"--links", links.string()});
        }
    }
    // Also picks up a --control path the caller gave, so control() can reach it.
    for (std::size_t i = 0; i < args_.size(); ++i) {
        if (args_[i] == "--run")
            break;
        if (args_[i] == "--control" && i + 1 < args_.size())
            controlPath_ = args_[i + 1];
    }
    argv.insert(argv.end(), args_.begin(), args_.end());
    std::vector<char *> cargv;
    // cargv points into argv's strings, so argv must outlive posix_spawn.
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    // All ends are close-on-exec. The child keeps only the copies dup2 puts on fds 1 and 2. The
    // parent's write ends are closed after spawning, so the reader sees end of file once the child
    // and anything it started close theirs.
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        pipe2(readerStop_, O_CLOEXEC) != 0) {
        failure_ = std::string("cannot create pipes: ") + std::strerror(errno);
        for (int fd : {out[0], out[1], err[0], err[1], readerStop_[0], readerStop_[1]})
            if (fd >= 0)
                close(fd);
        readerStop_[0] = readerStop_[1] = -1;
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    const int rc = posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        pid_ = -1;
        failure_ = "cannot start " + argv[0] + ": " + std::strerror(rc);
        close(out[0]);
        close(err[0]);
        close(readerStop_[0]);
        close(readerStop_[1]);
        readerStop_[0] = readerStop_[1] = -1;
        return false;
    }
    readerDone_ = false;
    reader_ = std::thread(&SimProcess::readerLoop, this, out[0], err[0], readerStop_[0]);

    // The device line: the first line on stdout, or with --run (where stdout
    // is the program's) the announcement on stderr.
    const bool runs = std::find(args_.begin(), args_.end(), "--run") != args_.end();
    // Called only with mutex_ held. Given stdout "a=1:b=2\n...", it yields "a=1:b=2". With --run
    // and stderr holding "qdxsim: FTD2XX_DEVICES=x=1\n", it yields "x=1".
    const auto deviceLine = [&]() -> std::optional<std::string> {
        if (!runs) {
            const auto nl = stdout_.find('\n');
            if (nl == std::string::npos)
                return std::nullopt;
            return stdout_.substr(0, nl);
        }
        const auto at = stderr_.find(kRunDevicesPrefix);
        const auto nl = at == std::string::npos ? at : stderr_.find('\n', at);
        if (nl == std::string::npos)
            return std::nullopt;
        const auto from = at + std::strlen(kRunDevicesPrefix);
        return stderr_.substr(from, nl - from);
    };
    // One deadline covers both this wait and the socket-announcement wait below, so start waits at
    // most startTimeout in total.
    const auto end = SteadyClock::now() + startTimeout_;
    std::string line;
    {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, end, [&] { return deviceLine() || readerDone_; });
        if (const auto found = deviceLine())
            line = *found;
        else if (!readerDone_)
            failure_ = "no device line within " + std::to_string(startTimeout_.count()) + " ms";
        else
            failure_ = "qdxsim closed its output without a device line";
    }
    if (line.empty()) {
        if (failure_.empty())
            failure_ = "qdxsim printed an empty device line";
        // Hanging: kill it. Ended by itself (bad options): reap it, and
        // kill it if it closed its output but lingers.
        bool ended = false;
        {
            std::lock_guard lock(mutex_);
            ended = readerDone_;
        }
        // If the child already closed its output, it gets 1 s to exit before being killed; a child
        // still running is killed at once.
        if (!ended || !wait(1000ms))
            kill();
        return false;
    }
    if (controlPath_.empty() && !contains(args_, "--no-control")) {
        // qdxsim chose its control socket itself (in a private folder of
        // its own): it announces it on stderr right after the device line.
        const std::string announce = "qdxsim: control socket ";
        std::unique_lock lock(mutex_);
        const auto announced = [&] {
            const auto at = stderr_.find(announce);
            return at != std::string::npos && stderr_.find('\n', at) != std::string::npos;
        };
        changed_.wait_until(lock, end, [&] { return announced() || readerDone_; });
        if (announced()) {
            const auto from = stderr_.find(announce) + announce.size();
            controlPath_ = stderr_.substr(from, stderr_.find('\n', from) - from);
            // ".../qdxsim-XXXXXX/control.sock": the folder is qdxsim's own.
            const std::filesystem::path socket = controlPath_;
            const std::string folder = socket.parent_path().filename().string();
            // Remembered only when the name looks like "qdxsim-" plus six characters (13 in all).
            // Only such a folder is removed by removePrivateFolder after a kill.
            if (socket.filename() == "control.sock" && folder.size() == 13 &&
                folder.rfind("qdxsim-", 0) == 0)
                qdxsimFolder_ = socket.parent_path();
        }
    }
    entry_ = line;
    std::string_view rest = entry_;
    // Entries are split on ':' and each one on its first '='. "/dev/a=S1:/dev/b" gives {/dev/a,
    // S1} and {/dev/b, ""}.
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view item = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        const auto eq = item.find('=');
        SimDevice d;
        d.path = std::string(item.substr(0, eq));
        if (eq != std::string_view::npos)
            d.serial = std::string(item.substr(eq + 1));
        devices_.push_back(std::move(d));
    }
    return true;
}

// Repeats the last start with its arguments, timeout and autoFiles setting.
bool SimProcess::restart()
{
    auto args = args_;
    return start(std::move(args), startTimeout_, autoFiles_);
}

void SimProcess::readerLoop(int out, int err, int stopFd)
{
    bool outOpen = true, errOpen = true;
    char buf[4096];
    while (outOpen || errOpen) {
        // A closed stream is given fd -1, which poll skips. The stop pipe is always watched.
        pollfd fds[3] = {
            {outOpen ? out : -1, POLLIN, 0}, {errOpen ? err : -1, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // POLLHUP and POLLERR are read as well, so a closed pipe shows up as a read of 0 and
            // is marked finished.
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n <= 0) {
                (k == 0 ? outOpen : errOpen) = false;
                continue;
            }
            std::lock_guard lock(mutex_);
            (k == 0 ? stdout_ : stderr_).append(buf, static_cast<std::size_t>(n));
            output_.append(buf, static_cast<std::size_t>(n));
            changed_.notify_all();
        }
        // Draining runs in non-blocking mode, so a pipe still held open by a child of a --run
        // program cannot block the reader.
        if (fds[2].revents & POLLIN) {
            // Told to finish: take what is already in the pipes, then stop.
            for (int fd : {outOpen ? out : -1, errOpen ? err : -1}) {
                if (fd < 0)
                    continue;
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                ssize_t n = 0;
                while ((n = read(fd, buf, sizeof buf)) > 0) {
                    std::lock_guard lock(mutex_);
                    (fd == out ? stdout_ : stderr_).append(buf, static_cast<std::size_t>(n));
                    output_.append(buf, static_cast<std::size_t>(n));
                }
            }
            break;
        }
    }
    close(out);
    close(err);
    // Waiters in start and finishReader wake on readerDone_ even when no device line ever came.
    std::lock_guard lock(mutex_);
    readerDone_ = true;
    changed_.notify_all();
}

// The reader must have ended before its pipe is closed. If it already ended on its own, the stop
// byte just stays unread in the pipe being closed.
void SimProcess::finishReader()
{
    if (!reader_.joinable())
        return;
    // A program started with --run may still hold the pipes: give the
    // reader a moment to see their end, then tell it to stop.
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 200ms, [&] { return readerDone_; });
    }
    const char c = 'x';
    [[maybe_unused]] const ssize_t n = write(readerStop_[1], &c, 1);
    reader_.join();
    close(readerStop_[0]);
    close(readerStop_[1]);
    readerStop_[0] = readerStop_[1] = -1;
}

// pid_ is cleared before the reader is joined, so other methods see the child as gone.
void SimProcess::reap(int status)
{
    status_ = status;
    pid_ = -1;
    finishReader();
}

// Without a running child it returns the stored status, which is empty if the child never ran.
// Otherwise it polls every 2 ms. ECHILD counts as reaped with status -1.
std::optional<int> SimProcess::wait(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return status_;
    const auto end = SteadyClock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            reap(r == pid_ ? status : -1);
            return status_;
        }
        if (SteadyClock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
}

// Sends SIGTERM and waits kStopTimeout, then falls back to SIGKILL. Returns the raw wait status,
// or -1 when nothing was running.
int SimProcess::stop()
{
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    if (const auto s = wait(kStopTimeout))
        return *s;
    failure_ = "qdxsim did not end on SIGTERM within " + std::to_string(kStopTimeout.count()) +
               " ms; killed";
    kill();
    return status_.value_or(-1);
}

void SimProcess::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // The blocking wait is retried only when a signal interrupts it.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reap(status);
    removePrivateFolder();
}

void SimProcess::removePrivateFolder()
{
    // A killed qdxsim cannot remove the folder it made for itself.
    if (qdxsimFolder_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(qdxsimFolder_, ec);
    qdxsimFolder_.clear();
}

// False when no child is running or the signal could not be sent.
bool SimProcess::signal(int sig) const
{
    return pid_ > 0 && ::kill(pid_, sig) == 0;
}

std::string SimProcess::path(std::size_t i) const
{
    return i < devices_.size() ? devices_[i].path : std::string{};
}

std::string SimProcess::serial(std::size_t i) const
{
    return i < devices_.size() ? devices_[i].serial : std::string{};
}

// Rebuilds the entry even for a device with no serial: {"/dev/a", ""} gives "/dev/a=".
std::string SimProcess::deviceEntry(std::size_t i) const
{
    if (i >= devices_.size())
        return {};
    return devices_[i].path + "=" + devices_[i].serial;
}

std::string SimProcess::control(const std::string &command) const
{
    if (controlPath_.empty())
        return "error: no control socket";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit with its terminating NUL, which the memcpy below copies.
    if (controlPath_.size() >= sizeof addr.sun_path)
        return "error: control socket path too long";
    std::memcpy(addr.sun_path, controlPath_.c_str(), controlPath_.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("error: socket: ") + std::strerror(errno);
    const auto end = SteadyClock::now() + kControlTimeout;
    std::string reply;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        reply = "error: cannot reach " + controlPath_ + ": " + std::strerror(errno);
        close(fd);
        return reply;
    }
    const std::string line = command + "\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        close(fd);
        return "error: cannot send the command";
    }
    char c = 0;
    // The reply is read one byte at a time up to the newline, which is left out. A single deadline
    // of kControlTimeout covers every read. A close after part of a reply returns that part.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, remainingMs(end)) <= 0) {
            reply = "error: no reply within " + std::to_string(kControlTimeout.count()) + " ms";
            break;
        }
        if (read(fd, &c, 1) != 1) {
            if (reply.empty())
                reply = "error: the control socket closed without a reply";
            break;
        }
        if (c == '\n')
            break;
        reply += c;
    }
    close(fd);
    return reply;
}

// A command counts as accepted only when the reply starts with "ok".
bool SimProcess::command(const std::string &command) const
{
    return control(command).rfind("ok", 0) == 0;
}

std::string SimProcess::stdoutText() const
{
    std::lock_guard lock(mutex_);
    return stdout_;
}

std::string SimProcess::output() const
{
    std::lock_guard lock(mutex_);
    return output_;
}

// Counts every newline on stdout, the device line included.
bool SimProcess::waitForStdoutLines(std::size_t lines, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count(stdout_.begin(), stdout_.end(), '\n')) >= lines;
    });
}

bool SimProcess::waitForOutput(const std::string &text, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return output_.find(text) != std::string::npos; });
}

// Returns several lines: the arguments, then the running pid or the exit description, any failure
// text, and all output captured so far.
std::string SimProcess::describe() const
{
    std::ostringstream s;
    s << "qdxsim";
    for (const auto &a : args_)
        s << ' ' << a;
    s << "\n  ";
    if (pid_ > 0)
        s << "running as pid " << pid_ << ", device line \"" << entry_ << '"';
    else if (status_)
        s << describeStatus(*status_);
    else
        s << "not started";
    if (!failure_.empty())
        s << "\n  " << failure_;
    s << "\n  output:\n" << output();
    return s.str();
}
