// A qdxsim child process for tests and benchmarks.
//
//     SimProcess sim({"--count", "2", "--serial", "A1", "--serial", "B2"});
//     ASSERT_TRUE(sim.running()) << sim.describe();
//     setenv("FTD2XX_DEVICES", sim.entry().c_str(), 1);   // "PATH=A1:PATH=B2"
//     sim.control("A1 silent on");                          // a fault, at run time
//
// Guarantees:
// - Every wait is bounded: start() gives up after startTimeout (default 10 s)
//   when qdxsim prints no device line, stop() sends SIGKILL when SIGTERM has
//   not ended it within 5 s, control() gives up after 5 s.
// - The process is always reaped: by stop(), kill(), a failed start(),
//   restart() and the destructor. No zombie and no stray qdxsim outlive the
//   object, and nothing of a qdxsim that had to be killed is left behind.
// - Everything qdxsim writes on stdout and stderr is kept (output()), and
//   describe() puts it, with the arguments and the exit status, into one
//   text for a failure message. A reader thread drains both pipes, so a
//   talkative qdxsim never blocks on a full pipe.
//
// Unless the arguments name them, SimProcess gives qdxsim a control socket
// (--control) and a folder of stable device links (--links) in a private
// temporary folder, removed again by the destructor (qdxsim would otherwise
// make a private folder of its own; naming the places keeps them known even
// when qdxsim is killed). The device paths are
// then those links: they stay valid across a "hangup" fault, when qdxsim
// comes back on a new pseudo-terminal. The qdxsim program is the one this
// build made (QDXSIM_PATH), or the one named by the environment variable
// QDXSIM when that is set.
//
// Not thread-safe: one thread uses one SimProcess (the reader thread is
// internal).
#ifndef QDX_TESTS_SUPPORT_SIMPROCESS_H
#define QDX_TESTS_SUPPORT_SIMPROCESS_H

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

struct SimDevice {
    std::string path;  // as listed in the device line (a link, see above)
    std::string serial;
};

class SimProcess {
public:
    static constexpr std::chrono::milliseconds kStartTimeout{10000};
    static constexpr std::chrono::milliseconds kStopTimeout{5000};
    static constexpr std::chrono::milliseconds kControlTimeout{5000};

    SimProcess() = default;
    // Starts at once; running() and describe() tell how it went.
    explicit SimProcess(std::vector<std::string> args);
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts qdxsim with these options (a running one is stopped first) and
    // waits for its device line. False when qdxsim ended or printed nothing
    // within the timeout; the process is then reaped (or killed and reaped)
    // and describe() says what happened. With autoFiles false, no --control
    // or --links is added.
    bool start(std::vector<std::string> args,
               std::chrono::milliseconds startTimeout = kStartTimeout, bool autoFiles = true);
    // Stops (SIGTERM) and starts again with the same arguments.
    bool restart();
    // SIGTERM, then SIGKILL after kStopTimeout; returns the wait status, or
    // -1 when no process was running.
    int stop();
    // SIGKILL; reaped.
    void kill();
    // Sends a signal without waiting (e.g. SIGINT; then wait()).
    bool signal(int sig) const;
    // Waits up to timeout for qdxsim to end by itself; its wait status, or
    // nothing (it is still running then).
    std::optional<int> wait(std::chrono::milliseconds timeout = kStopTimeout);
    // The status of the last process once reaped; nothing before.
    std::optional<int> exitStatus() const { return status_; }
    // Exit code of a wait status: the code, or 128 + the signal.
    static int exitCode(int status);

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The FTD2XX_DEVICES line qdxsim printed ("PATH=SERIAL:PATH=SERIAL...");
    // with --run, the one it announced on stderr.
    const std::string &entry() const { return entry_; }
    const std::vector<SimDevice> &devices() const { return devices_; }
    // Path and serial number of device i (empty when there is none).
    std::string path(std::size_t i = 0) const;
    std::string serial(std::size_t i = 0) const;
    // PATH=SERIAL of device i alone.
    std::string deviceEntry(std::size_t i = 0) const;
    // The control socket: the one the arguments name or SimProcess chose, or
    // the one qdxsim announced when it chose one itself (empty with
    // --no-control).
    const std::string &controlPath() const { return controlPath_; }
    const std::vector<std::string> &args() const { return args_; }

    // Sends one control command and returns qdxsim's reply line ("ok ..."
    // or "error: ..."); "error: ..." of our own when the socket cannot be
    // reached or gives no reply within kControlTimeout.
    std::string control(const std::string &command) const;
    // control() that reports success: the reply starts with "ok".
    bool command(const std::string &command) const;

    // Everything on stdout (with --run: the program's output alone), and
    // stdout and stderr interleaved as read.
    std::string stdoutText() const;
    std::string output() const;
    // Waits up to timeout until stdout holds `lines` complete lines.
    bool waitForStdoutLines(std::size_t lines, std::chrono::milliseconds timeout) const;
    // Waits up to timeout until the output contains text.
    bool waitForOutput(const std::string &text, std::chrono::milliseconds timeout) const;
    // Arguments, state, exit status and output: for a failure message.
    std::string describe() const;

private:
    void reap(int status);
    void removePrivateFolder();
    void finishReader();
    void readerLoop(int out, int err, int stopFd);
    std::filesystem::path workDir();

    std::vector<std::string> args_;
    std::chrono::milliseconds startTimeout_ = kStartTimeout;
    bool autoFiles_ = true;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string entry_;
    std::vector<SimDevice> devices_;
    std::string controlPath_;
    std::string failure_;
    std::filesystem::path dir_;
    std::filesystem::path qdxsimFolder_;  // the private folder qdxsim made itself, if any

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string stdout_;
    std::string stderr_;
    std::string output_;
    bool readerDone_ = true;
    std::thread reader_;
    int readerStop_[2] = {-1, -1};
};

#endif
