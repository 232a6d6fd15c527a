// qdxsim: simulated controllers on pseudo-terminals. See README.md.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Simulator.h"

namespace {

// Self-pipe that carries signals into the main loop: onSignal writes one byte to the write end,
// and the read end is both handed to sim.run and drained after it returns. Both ends start at -1
// until pipe2 fills them, and the handlers are installed only after that.
int gSignalPipe[2] = {-1, -1};

// Writes 'c' for SIGCHLD and 's' for every other signal routed here (INT, TERM, HUP). errno is
// saved and restored because write may change it under code that the signal interrupted. The
// write's result is ignored: the pipe is non-blocking, so a full pipe drops the byte rather than
// blocking the handler, and a byte already waiting still wakes the loop.
void onSignal(int sig)
{
    const int saved = errno;
    const char c = sig == SIGCHLD ? 'c' : 's';
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
    errno = saved;
}

// Printed to stdout by --help, and to stderr after every usage error.
const char kUsage[] =
    "usage: qdxsim [options] [--run PROGRAM [ARGS...]]\n"
    "Serves simulated Quodrix controllers, each on a new pseudo-terminal, and\n"
    "prints their FTD2XX_DEVICES value (PATH=SERIAL:PATH=SERIAL...) on one line.\n"
    "  --count N            number of controllers (default: 1, or one per --serial)\n"
    "  --serial S           serial number of the next controller (repeatable;\n"
    "                       default QDX00001, QDX00002, ...)\n"
    "  --vcc VOLTS          supply voltage behind ADC_OUT (default 24.0)\n"
    "  --switch POS         home switch of every channel, in full steps ahead of\n"
    "                       the power-up position (default 2000)\n"
    "  --switch CH:POS      the same for channel CH (1..3)\n"
    "  --identity TEXT      identity text (default \"Quodrix QX-3 sim 1.0\")\n"
    "  --pace               reply bytes no faster than a 115200-baud 8N1 line\n"
    "  --bridge-latency MS  hold reply bytes like an FTDI bridge with this latency\n"
    "                       timer (1..255 ms; 0: off)\n"
    "  --links DIR          list DIR/SERIAL, a link kept pointing at the device's\n"
    "                       pseudo-terminal (it survives a hangup fault); default:\n"
    "                       such links in a private folder (see below)\n"
    "  --no-links           list the pseudo-terminals themselves (their paths\n"
    "                       change when a hung-up line comes back)\n"
    "  --control PATH       control socket, created 0600 (default: control.sock in\n"
    "                       the private folder)\n"
    "  --no-control         no control socket\n"
    "  --fault COMMAND      a control command carried out at start (repeatable)\n"
    "  --trace FILE         write every byte in and out and each decoded frame\n"
    "  --run PROGRAM...     start PROGRAM with FTD2XX_DEVICES set to the devices and\n"
    "                       QDXSIM_CONTROL to the control socket; end when it ends,\n"
    "                       with its exit code\n"
    "  --version            the version\n"
    "  --help               this text\n"
    "The private folder, made when the links or the control socket need it, is\n"
    "$XDG_RUNTIME_DIR/qdxsim-XXXXXX (or /tmp/qdxsim-XXXXXX), mode 0700; it is\n"
    "removed when qdxsim ends. With --run the device line and the other\n"
    "announcements go to stderr only.\n";

// Accepts only a string that strtod consumes entirely, with no range error and a finite result.
// For example, "24" passes, while "24V" stops at 'V' and "" leaves end at s. "1e999" sets ERANGE,
// and "inf" or "nan" fail isfinite.
bool parseDouble(const char *s, double &out)
{
    char *end = nullptr;
    errno = 0;
    out = std::strtod(s, &end);
    return end != s && *end == '\0' && errno == 0 && std::isfinite(out);
}

// Returns 2, the exit code main uses for every bad argument.
int usageError(const std::string &what)
{
    std::fprintf(stderr, "qdxsim: %s\n%s", what.c_str(), kUsage);
    return 2;
}

// Follows the shell convention: a child that exits with 3 gives 3, a child killed by SIGTERM (15)
// gives 143, and anything else gives 1.
int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

// Whether dir is a folder of ours that nobody else may enter: only then
// may a control socket lie in it without further protection.
bool privateFolderUsable(const char *dir)
{
    // All of these must hold: an absolute path, a directory owned by the effective user, no group
    // or other permission bits, and write plus search access. A null or relative path fails, so
    // create falls back to /tmp.
    struct stat st {};
    return dir && *dir == '/' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 && ::access(dir, W_OK | X_OK) == 0;
}

// The folder of this qdxsim's own files (the control socket, the device
// links) when the options name no place for them. mkdtemp makes it 0700, so
// no other user can reach the socket whatever its mode or the umask. The
// destructor removes it once the simulator has removed what it put there;
// anything else found in it is left alone (rmdir fails then).
class PrivateFolder {
public:
    PrivateFolder() = default;
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;
    // An empty path means create never succeeded, so there is nothing to remove. The links
    // subfolder goes first because rmdir removes only empty folders; its errors are ignored.
    ~PrivateFolder()
    {
        if (path_.empty())
            return;
        ::rmdir(linksDir().c_str());
        ::rmdir(path_.c_str());
    }

    // mkdtemp replaces the six X's in place, which is why it is given the string's own mutable
    // buffer. On failure path_ stays empty, so the destructor does nothing.
    bool create(std::string &error)
    {
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string tmpl =
            std::string(privateFolderUsable(runtime) ? runtime : "/tmp") + "/qdxsim-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            error = "cannot create a private folder " + tmpl + ": " + std::strerror(errno);
            return false;
        }
        path_ = tmpl;
        return true;
    }
    // These only build names from path_; nothing here creates the dev subfolder, and the
    // destructor's rmdir of it simply fails when it is absent.
    std::string controlPath() const { return path_ + "/control.sock"; }
    std::string linksDir() const { return path_ + "/dev"; }

private:
    std::string path_;
};

// With keepIgnored, a signal whose current disposition is SIG_IGN (inherited, as under nohup) is
// left alone. SA_RESTART makes interrupted slow system calls resume instead of failing with EINTR.
void installHandler(int sig, bool keepIgnored)
{
    struct sigaction old {};
    if (keepIgnored && ::sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
        old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

// Parses the options into SimulatorOptions and makes the private folder only if a default place is
// needed. It then opens the simulator, applies each --fault, and announces the device line. With
// --run it forks the program, then loops on sim.run until a signal byte says to stop.
int main(int argc, char **argv)
{
    qdxsim::SimulatorOptions options;
    // Emptied so that the list holds only --serial values and the names generated below.
    options.serials.clear();
    // 0 means --count was not given.
    long count = 0;
    bool control = true;
    bool links = true;
    std::string tracePath;
    std::vector<std::string> faults;
    std::vector<char *> run;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the following argument as this option's value, so it is not parsed as an option
        // itself; returns nullptr at the end of argv.
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("qdxsim %s\n", QDXSIM_VERSION);
            return 0;
        } else if (a == "--pace") {
            options.pace = true;
        } else if (a == "--count") {
            const char *v = next();
            char *end = nullptr;
            // When v is null, end stays null, but the !v test below short-circuits before end is
            // read.
            count = v ? std::strtol(v, &end, 10) : 0;
            if (!v || *end != '\0' || count < 1 || count > 64)
                return usageError("--count needs a number from 1 to 64");
        } else if (a == "--serial") {
            const char *v = next();
            // These characters are excluded because the device line is PATH=SERIAL:PATH=SERIAL and
            // links are named DIR/SERIAL.
            if (!v || !*v || std::strpbrk(v, ":=/ \t\n") || std::strlen(v) > 16)
                return usageError(
                    "--serial needs 1 to 16 characters without ':', '=', '/' or spaces");
            for (const auto &s : options.serials)
                if (s == v)
                    return usageError(std::string("--serial ") + v + " given twice");
            options.serials.emplace_back(v);
        } else if (a == "--vcc") {
            const char *v = next();
            if (!v || !parseDouble(v, options.controller.vcc))
                return usageError("--vcc needs a number of volts");
        } else if (a == "--identity") {
            const char *v = next();
            if (!v || std::strlen(v) > 255)
                return usageError("--identity needs a text of at most 255 characters");
            options.controller.identity = v;
        } else if (a == "--switch") {
            const char *v = next();
            if (!v)
                return usageError("--switch needs POS or CH:POS");
            const std::string s = v;
            const auto colon = s.find(':');
            double pos = 0;
            if (colon == std::string::npos) {
                if (!parseDouble(v, pos))
                    return usageError("bad --switch position: " + s);
                // This sets all three channels. A later CH:POS overrides one of them, but a later
                // plain POS overwrites all three, so the order of options matters.
                options.controller.switchPositions.fill(pos);
            } else {
                const std::string ch = s.substr(0, colon);
                if ((ch != "1" && ch != "2" && ch != "3") ||
                    !parseDouble(s.c_str() + colon + 1, pos))
                    return usageError("bad --switch CH:POS: " + s);
                // ch[0] - '1' maps "1".."3" to indexes 0..2.
                options.controller.switchPositions[static_cast<std::size_t>(ch[0] - '1')] = pos;
            }
        } else if (a == "--bridge-latency") {
            const char *v = next();
            double ms = 0;
            if (!v || !parseDouble(v, ms) || ms < 0 || ms > 255)
                return usageError("--bridge-latency needs milliseconds from 0 to 255");
            // Fractional milliseconds are kept; for example, 16 becomes 16000000 ns and 0.5
            // becomes 500000 ns.
            options.bridgeLatency = std::chrono::nanoseconds(std::llround(ms * 1e6));
        } else if (a == "--links") {
            const char *v = next();
            if (!v || !*v || std::strpbrk(v, ":="))
                return usageError("--links needs a folder whose path has no ':' or '='");
            options.linksDir = v;
            // A later --links (or --control below) turns the feature back on after a --no-links.
            links = true;
        } else if (a == "--no-links") {
            links = false;
        } else if (a == "--control") {
            const char *v = next();
            if (!v || !*v)
                return usageError("--control needs a path");
            options.controlPath = v;
            control = true;
        } else if (a == "--no-control") {
            control = false;
        } else if (a == "--fault") {
            const char *v = next();
            if (!v)
                return usageError("--fault needs a control command");
            faults.emplace_back(v);
        } else if (a == "--trace") {
            const char *v = next();
            if (!v || !*v)
                return usageError("--trace needs a file");
            tracePath = v;
        } else if (a == "--run") {
            if (i + 1 >= argc)
                return usageError("--run needs a program");
            // Everything after --run belongs to the program and is not parsed. The trailing
            // nullptr terminates the argv that execvp needs.
            run.assign(argv + i + 1, argv + argc);
            run.push_back(nullptr);
            break;
        } else {
            return usageError("unknown option: " + a);
        }
    }

    // For example, --count 2 with three --serial options is rejected.
    if (count != 0 && static_cast<long>(options.serials.size()) > count)
        return usageError("more --serial than --count controllers");
    // The count if given, otherwise one controller per --serial, and at least one.
    const std::size_t n = count != 0 ? static_cast<std::size_t>(count)
                                     : std::max<std::size_t>(1, options.serials.size());
    // Fills the gaps with QDX%05u names, skipping any already given. For example, --count 3
    // --serial QDX00002 yields QDX00002, QDX00001, QDX00003.
    for (unsigned k = 1; options.serials.size() < n; ++k) {
        char s[17];
        std::snprintf(s, sizeof s, "QDX%05u", k);
        bool taken = false;
        for (const auto &x : options.serials)
            taken = taken || x == s;
        if (!taken)
            options.serials.emplace_back(s);
    }
    // A --no-control or --no-links here discards any path given with it.
    if (!control)
        options.controlPath.clear();
    if (!links)
        options.linksDir.clear();

    std::FILE *trace = nullptr;
    if (!tracePath.empty()) {
        // "-" means stderr, which is why only a file opened here is closed at the end.
        trace = tracePath == "-" ? stderr : std::fopen(tracePath.c_str(), "w");
        if (!trace) {
            std::fprintf(stderr, "qdxsim: cannot write %s: %s\n", tracePath.c_str(),
                         std::strerror(errno));
            return 1;
        }
        options.trace = trace;
    }

    // O_NONBLOCK keeps the handler's write from blocking and lets the drain loop's read fail once
    // the pipe is empty. O_CLOEXEC keeps both ends out of the --run program.
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("qdxsim: pipe");
        return 1;
    }
    // Before anything is created: an ending by signal goes through the
    // destructors, which remove the control socket, the links and the
    // private folder. A hang-up ignored at start (nohup) stays ignored.
    installHandler(SIGINT, false);
    installHandler(SIGTERM, false);
    installHandler(SIGHUP, true);
    installHandler(SIGCHLD, false);
    // With SIGPIPE ignored, writing to a peer that has gone returns an EPIPE error instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared before the simulator, so that it goes after the socket and
    // the links in it are gone.
    PrivateFolder folder;
    // The folder is made only when an enabled feature has no path of its own.
    if ((control && options.controlPath.empty()) || (links && options.linksDir.empty())) {
        std::string error;
        if (!folder.create(error)) {
            std::fprintf(stderr, "qdxsim: %s\n", error.c_str());
            return 1;
        }
        if (control && options.controlPath.empty())
            options.controlPath = folder.controlPath();
        if (links && options.linksDir.empty())
            options.linksDir = folder.linksDir();
    }

    qdxsim::Simulator sim(options);
    sim.onMessage = [](const std::string &text) {
        std::fprintf(stderr, "qdxsim: %s\n", text.c_str());
    };
    std::string error;
    if (!sim.open(error)) {
        std::fprintf(stderr, "qdxsim: %s\n", error.c_str());
        return 1;
    }
    // Each fault runs through the same command handler as the control socket. A reply not starting
    // with "ok" (rfind at 0 is a prefix test) ends the program with code 2.
    for (const auto &f : faults) {
        const std::string reply = sim.command(f);
        if (reply.rfind("ok", 0) != 0)
            return usageError("--fault \"" + f + "\": " + reply);
    }
    // With --run, stdout belongs to the program: everything qdxsim says goes
    // to stderr, so that a script's output is the program's alone.
    const std::string devices = sim.devicesLine();
    // Flushed at once so that a process reading the pipe sees the line while qdxsim keeps running.
    if (run.empty()) {
        std::printf("%s\n", devices.c_str());
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "qdxsim: FTD2XX_DEVICES=%s\n", devices.c_str());
    }
    if (!sim.controlPath().empty())
        std::fprintf(stderr, "qdxsim: control socket %s\n", sim.controlPath().c_str());

    pid_t child = -1;
    if (!run.empty()) {
        child = fork();
        if (child < 0) {
            std::perror("qdxsim: fork");
            return 1;
        }
        // In the child, INT, TERM and CHLD go back to default so that, before exec, they no longer
        // write into the pipe shared with the parent. SIGPIPE needs the explicit reset because an
        // ignored disposition survives exec.
        if (child == 0) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigaction(SIGINT, &dfl, nullptr);
            sigaction(SIGTERM, &dfl, nullptr);
            sigaction(SIGCHLD, &dfl, nullptr);
            std::signal(SIGPIPE, SIG_DFL);
            setenv("FTD2XX_DEVICES", devices.c_str(), 1);
            if (!sim.controlPath().empty())
                setenv("QDXSIM_CONTROL", sim.controlPath().c_str(), 1);
            execvp(run[0], run.data());
            std::fprintf(stderr, "qdxsim: cannot run %s: %s\n", run[0], std::strerror(errno));
            // 127 is the shell's code for a program that cannot be run. _exit skips the stdio
            // buffers and atexit handlers copied from the parent.
            _exit(127);
        }
    }

    int code = 0;
    // A 's' byte sends SIGTERM to any child, reaps it, and ends with code 0. A 'c' byte ends only
    // when WNOHANG finds the child has ended, taking its exit code. Without --run, child is -1 and
    // 'c' bytes are ignored. Bytes left in the pipe are handled on the next pass.
    for (bool done = false; !done;) {
        sim.run(gSignalPipe[0]);
        char c = 0;
        while (!done && ::read(gSignalPipe[0], &c, 1) == 1) {
            if (c == 's') {
                if (child > 0) {
                    kill(child, SIGTERM);
                    int status = 0;
                    // Retried on EINTR because the child's own exit raises SIGCHLD during this
                    // wait.
                    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
                    }
                }
                done = true;
            } else if (c == 'c' && child > 0) {
                int status = 0;
                if (waitpid(child, &status, WNOHANG) == child) {
                    code = exitCodeOf(status);
                    done = true;
                }
            }
        }
    }
    if (trace && trace != stderr)
        std::fclose(trace);
    return code;
}
