/*
 * Runs a program in a forked child with its standard output and error captured through pipes,
 * unless standard output is sent to a file. The parent polls both read ends in 20 ms rounds,
 * appending what arrives, calling whileRunning after each round and killing the child once the
 * time limit passes. When both streams reach end of file or the child is killed, it reaps the
 * child and turns its wait status into an exit code.
 */
#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// The stdout text runs straight into the stderr header, so output without a trailing newline
// shares that header's line.
std::string RunResult::describe() const
{
    return "exit " + std::to_string(exitCode) + (timedOut ? " (killed after the time limit)" : "") +
           "\n--- stdout ---\n" + out + "--- stderr ---\n" + err;
}

RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const RunOptions &options)
{
    RunResult result;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // O_CLOEXEC closes the read ends in the child at execv; the descriptors dup2 makes as 1 and 2
    // do not carry the flag, so they stay open in the program.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    // argv[0] is the program path itself, followed by args and a terminating null pointer; the
    // char pointers point into argvText, which stays alive until execv.
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto &[name, value] : options.env)
            setenv(name.c_str(), value.c_str(), 1);
        if (!options.stdoutPath.empty()) {
            const int fd = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                _exit(126);
            dup2(fd, 1);
        } else {
            dup2(outPipe[1], 1);
        }
        dup2(errPipe[1], 2);
        // An ignored disposition survives execv, so both signals are reset to their defaults to
        // let them stop the program.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent drops its write ends so that reads report end of file once the child exits; this
    // happens before the fork-failure check, so both paths close them.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        fds[0].fd = outOpen ? outPipe[0] : -1;
        fds[1].fd = errOpen ? errPipe[0] : -1;
        // The 20 ms timeout keeps whileRunning and the deadline check running even while the child
        // writes nothing.
        poll(fds, 2, 20);
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, so the end of a stream shows up as n == 0
            // and closes it; an EINTR keeps the stream open.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                (i == 0 ? outOpen : errOpen) = false;
        }
        if (options.whileRunning)
            options.whileRunning(pid, result.out, result.err);
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            // Any output left unread is dropped, and the exit code becomes 128 + SIGKILL, which is
            // 137 on Linux.
            kill(pid, SIGKILL);
            break;
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // For example, exit(3) gives 3, and death by SIGTERM (15) gives 143.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
