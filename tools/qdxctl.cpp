// qdxctl: the controller from the command line, for a bench without the panel
// and for scripts. Each run opens one controller (chosen by serial number, or
// the only one attached), carries out one command on the chosen channels and
// exits. Everything the driver knows (units, ranges, registers, homing,
// waiting, stopping) comes from the command layer's C interface
// (qdxcontrol.h); the handle API (qdxlink_handle.h) lists, opens and traces.
// The commands are one table (Commands.h).
#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "Args.h"
#include "Commands.h"
#include "Controller.h"
#include "Help.h"
#include "Output.h"
#include "qdxlink_handle.h"

// The project's version, given by the build.
#ifndef QDXCTL_VERSION
#error "QDXCTL_VERSION must be defined by the build (the project's version)"
#endif

namespace {

// Starts the trace asked for with --trace; the exit code.
int startTrace(const std::string &path)
{
    const int traced = qdx_trace(path.c_str());
    if (traced == QDX_OK)
        return kExitOk;
    char why[256] = "";
    if (qdx_trace_error(why, sizeof why) != QDX_OK)
        why[0] = '\0';
    std::fprintf(stderr, "qdxctl: --trace %s: %s (%s)\n", path.c_str(),
                 *why ? why : "cannot write the trace",
                 qdx_result_text(static_cast<qdx_result>(traced)));
    return kExitUsage;
}

// The command's row checks and parses the arguments before anything is
// opened or sent; then the trace, the controller (for a command that needs
// one) and the command.
int run(const Command &command, Request &request)
{
    validate(command, request);
    const Options &o = request.options;
    if (!o.trace.empty()) {
        const int code = startTrace(o.trace);
        if (code != kExitOk)
            return code;
    }
    int code = kExitOk;
    if (command.opens) {
        Controller controller;
        code = controller.open(o.serial);
        if (code == kExitOk)
            code = command.run(&controller, request);
    } else {
        code = command.run(nullptr, request);
    }
    // The trace takes what its target takes at once; lines it could not
    // write make the trace asked for incomplete, and the run a failure.
    char dropped[256] = "";
    if (!o.trace.empty() && qdx_trace_error(dropped, sizeof dropped) == QDX_OK && *dropped) {
        std::fprintf(stderr, "qdxctl: the trace is incomplete: %s\n", dropped);
        if (code == kExitOk)
            code = kExitFailed;
    }
    return code;
}

#ifdef _WIN32
// The arguments in UTF-8 (Windows gives main() those of the ANSI code page,
// which cannot hold every file name); empty when they cannot be had.
std::vector<std::string> utf8Arguments()
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return args;
    for (int i = 0; i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
        if (n > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
        arg.resize(arg.size() - 1);  // the terminating zero
        args.push_back(arg);
    }
    LocalFree(wide);
    return args;
}

// Output is UTF-8 as on Linux: a console is told so, and a file or pipe gets
// the bytes as they are (binary mode: "\n", not "\r\n").
void prepareOutput()
{
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
        GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode))
        SetConsoleOutputCP(CP_UTF8);
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
}
#endif

}  // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    prepareOutput();
    std::vector<std::string> utf8 = utf8Arguments();
    std::vector<char *> utf8Argv;
    if (static_cast<int>(utf8.size()) == argc) {
        for (std::string &arg : utf8)
            utf8Argv.push_back(arg.data());
        utf8Argv.push_back(nullptr);
        argv = utf8Argv.data();
    }
#endif
    int code = kExitOk;
    try {
        Request request;
        request.options = parseCommandLine(argc, argv);
        const Options &o = request.options;
        const Command *command = o.command.empty() ? nullptr : findCommand(o.command);
        if (!o.command.empty() && !command)
            usage("unknown command '" + o.command + "'");
        if (o.help) {
            // "qdxctl --help", or "qdxctl CMD --help" for that command alone.
            if (!(command ? printCommandHelp(stdout, *command) : printHelp(stdout)))
                outputFailed();
        } else if (o.version) {
            out("qdxctl " QDXCTL_VERSION "\n");
        } else if (!command) {
            usage("no command given");
        } else {
            code = run(*command, request);
        }
    } catch (const UsageError &e) {
        std::fprintf(stderr, "qdxctl: %s\nTry 'qdxctl --help' for the commands and options.\n",
                     e.message.c_str());
        return kExitUsage;
    }
    if (!flushOutput() && code == kExitOk)
        code = kExitFailed;
    return code;
}
