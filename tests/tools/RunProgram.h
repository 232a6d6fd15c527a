// Runs a program as a script would: arguments, environment additions,
// standard output and error captured, exit code (128 + signal when killed),
// a signal sent while it runs, and a time limit that kills it.
#ifndef QDX_TESTS_TOOLS_RUNPROGRAM_H
#define QDX_TESTS_TOOLS_RUNPROGRAM_H

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct RunResult {
    int exitCode = -1;  // 128 + signal when killed by one; -1 when it never ran
    std::string out;
    std::string err;
    bool timedOut = false;
    std::string describe() const;
};

struct RunOptions {
    std::map<std::string, std::string> env;  // added to (or replacing in) this environment
    std::string stdoutPath;                  // not empty: standard output goes there
    // Called with the process id and what it wrote so far, about every 20 ms
    // while it runs; may send it a signal.
    std::function<void(int pid, const std::string &out, const std::string &err)> whileRunning;
    std::chrono::milliseconds limit{30000};
};

RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const RunOptions &options = {});

#endif
