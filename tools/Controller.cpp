#include "Controller.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <csignal>
#include <cstdio>
#include <type_traits>

#include "Args.h"
#include "Doctor.h"
#include "Help.h"
#include "Output.h"

int exitCodeOf(int result)
{
    switch (result) {
    case QDX_OK: return kExitOk;
    case QDX_NOT_FOUND: return kExitNoDevice;
    case QDX_SEVERAL: return kExitSeveral;
    case QDX_BUSY:
    case QDX_PERMISSION: return kExitBusy;
    case QDX_BAD_ARGUMENT: return kExitUsage;
    default: return kExitFailed;
    }
}

Controller::~Controller()
{
    // The process ends after this: a handle that fails to close has nothing
    // left that could be done about it.
    if (device_)
        (void)qdx_close(device_);
}

int Controller::open(const std::string &serial)
{
    const int r = qdx_open(serial.empty() ? nullptr : serial.c_str(), &device_);
    if (r == QDX_OK)
        return kExitOk;
    // The reason is the library's text; a busy device's text already says
    // who may hold it.
    const char *why = qdx_open_error();
    std::string message = why && *why ? why : qdx_result_text(static_cast<qdx_result>(r));
    std::string hint;
    int code = exitCodeOf(r);
    // A device that gave no answer at all may be the controller: found but
    // not answering is exit 1, as it is when chosen by serial number.
    const std::string silent =
        r == QDX_NOT_FOUND && serial.empty() ? devicesNotAnswering() : std::string();
    if (!silent.empty()) {
        hint = silent + " did not answer: check the controller's supply and cable";
        code = kExitFailed;
    } else if (r == QDX_NOT_FOUND && serial.empty()) {
        hint = "is it plugged in? 'qdxctl doctor' tells what is in the way";
    } else if (r == QDX_NOT_FOUND) {
        hint = "'qdxctl list' shows the serial numbers attached";
    } else if (r == QDX_SEVERAL && message.find("serial") == std::string::npos) {
        hint = "choose one with -d SERIAL";
    } else if (r == QDX_PERMISSION) {
        hint = "you may not open it: 'qdxctl doctor' tells how to fix it";
    }
    std::fprintf(stderr, "qdxctl: %s%s%s\n", message.c_str(), hint.empty() ? "" : " (",
                 hint.empty() ? "" : (hint + ")").c_str());
    return code;
}

int Controller::fail(int result, const std::string &what) const
{
    char text[256] = "";
    // A result decided before any exchange has no text of its own on the
    // handle (what is there belongs to an earlier exchange).
    if (result != QDX_BAD_ARGUMENT && result != QDXC_TIMEOUT && result != QDXC_CANCELLED &&
        qdx_error(device_, text, sizeof text, nullptr) != QDX_OK)
        text[0] = '\0';
    const std::string message = *text ? text : qdx_result_text(static_cast<qdx_result>(result));
    std::fprintf(stderr, "qdxctl: %s%s%s\n", what.c_str(), what.empty() ? "" : ": ",
                 message.c_str());
    return exitCodeOf(result);
}

// ---- signals ----

namespace {

// The first signal ends the wait (gInterrupted); any later one asks for the
// stop at once (gAgain). Two flags rather than one flag cleared between the
// wait and the stop, so that a second Ctrl-C in that moment is not lost.
volatile std::sig_atomic_t gInterrupted = 0;
volatile std::sig_atomic_t gAgain = 0;
static_assert(std::is_same_v<std::sig_atomic_t, int>, "the layer's cancel flag is an int");

extern "C" void onSignal(int)
{
    if (gInterrupted)
        gAgain = 1;
    gInterrupted = 1;
}

#ifdef _WIN32
// How long the handler of a closing console keeps the process alive for the
// stop: Windows ends the process when the handler returns, or 5 s after the
// event at the latest.
constexpr DWORD kCloseGraceMs = 4500;

// Windows calls this on a thread of its own: it sets the flags the signal
// handler sets and nothing more; the main thread sees them within one poll.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: onSignal(0); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process is ended when this returns: wait here while the main
        // thread stops the motor. It ends the process itself when done.
        onSignal(0);
        Sleep(kCloseGraceMs);
        return TRUE;
    default: return FALSE;
    }
}
#endif

// After a wait ended by a signal: the command layer's interrupt policy, then
// where each channel stands; exit 130.
int stopAfterInterrupt(Controller &c, std::uint8_t mask)
{
    std::fprintf(stderr, "qdxctl: interrupted, stopping the motor\n");
    qdxc_stop_how how = QDXC_STOP_SOFT;
    const int r = qdxc_stop(c.device(), mask, QDXC_STOP_SOFT, -1, &gAgain, &how);
    if (r != QDX_OK) {
        c.fail(r, "stopping");
        return kExitFailed;
    }
    if (how != QDXC_STOP_SOFT)
        std::fprintf(stderr, "qdxctl: stopped at once (%s)\n",
                     gAgain ? "interrupted again" : "the soft stop took too long");
    for (int channel : channelsOf(mask)) {
        std::int32_t position = 0;
        if (qdxc_get_position(c.device(), maskOf(channel), &position) == QDX_OK)
            std::fprintf(stderr, "qdxctl: channel %d stopped at %d\n", channel, position);
    }
    return kExitInterrupted;
}

}  // namespace

void catchSignals()
{
#ifdef _WIN32
    // Ctrl+C, Ctrl+Break and the console's close are the console's signals.
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a sleeping read returns early
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
#endif
}

const volatile int *interruptFlag()
{
    return &gInterrupted;
}

bool interrupted()
{
    return gInterrupted != 0;
}

int waitOutcome(Controller &c, std::uint8_t mask, int r, double timeout, const char *what)
{
    if (r == QDX_OK)
        return kExitOk;
    // A signal that interrupted an exchange may surface as that exchange's
    // failure: it is still a request to stop.
    if (r == QDXC_CANCELLED || gInterrupted)
        return stopAfterInterrupt(c, mask);
    if (r == QDXC_TIMEOUT) {
        std::fprintf(stderr,
                     "qdxctl: still moving after %s s; the motor was not stopped ('qdxctl stop')\n",
                     formatReal(timeout, 1).c_str());
        return kExitFailed;
    }
    return c.fail(r, what);
}
