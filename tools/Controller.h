// The controller qdxctl works on, its failures as messages and exit codes,
// and what a signal does while a move is waited for.
#ifndef QDX_TOOLS_CONTROLLER_H
#define QDX_TOOLS_CONTROLLER_H

#include <cstdint>
#include <string>

#include "qdxcontrol.h"
#include "qdxlink_handle.h"

// The exit code of a library result.
int exitCodeOf(int result);

class Controller {
public:
    Controller() = default;
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;
    ~Controller();

    // Opens the controller with that serial number, or the only one
    // attached; on failure says why on standard error and returns the exit
    // code, else kExitOk.
    int open(const std::string &serial);
    qdx_device *device() const { return device_; }

    // Says on standard error why an operation failed (what names it) and
    // returns the exit code.
    int fail(int result, const std::string &what = "") const;

private:
    qdx_device *device_ = nullptr;
};

// ---- signals ----

// From here on SIGINT, SIGTERM and SIGHUP (a closed terminal is as much a
// request to stop as Ctrl-C) end a wait within one poll instead of the
// process; on Windows Ctrl+C, Ctrl+Break and the console's close (whose
// handler holds the process up to 4.5 s for the stop). Called before a move
// starts, so that none is missed.
void catchSignals();
// Set by the first of those signals: the cancel flag of a wait.
const volatile int *interruptFlag();
bool interrupted();

// ---- waiting ----

// The exit code of a wait on the channels of mask that ended with r after at
// most timeout s (what names the operation in a failure). A wait ended by a
// signal stops the motor by the interrupt policy of the command layer
// (qdxc_stop: a soft stop, a hard one when that takes too long or a second
// signal comes) and is exit 130.
int waitOutcome(Controller &c, std::uint8_t mask, int r, double timeout, const char *what);

#endif
