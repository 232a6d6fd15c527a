"""qdxlink: the Quodrix USB stepper-motor controller from Python.

A thin layer over the C libraries libqdxlink (listing, opening by serial
number, exchanges) and libqdxcontrol (the driver's operations in engineering
units, initialisation, homing, waiting, decoded status): every conversion,
range check and device behaviour is theirs, the same as the panel's and
qdxctl's.

    import qdxlink

    print(qdxlink.list_controllers())
    with qdxlink.Controller("QDX00001") as ctl:
        ctl.initialise()
        x = ctl.channel(1)
        x.goto(3200, wait=True, timeout=30)
        print(x.position, x.status.busy)

Units: positions in microsteps of the current step mode, speeds in full
steps per second, accelerations in full steps per second squared, powers in
percent of the supply, the supply in volts, times in seconds. The ranges are
the command layer's: qdxlink.ranges() lists them, initialise_defaults() and
home_speed_default() give its defaults.

Errors: qdxlink.Error and its subclasses NotFound, SeveralFound, Busy,
PermissionDenied, NotResponding, Refused (with the controller's status),
Timeout, StoppedShort (a goto with wait ended elsewhere), Fault (a goto with
wait ended by a driver fault) and Forked (a controller of the parent process
used in a child made by fork()) carry the library's text and its result code
(.result, a qdxlink.Result); a value out of range raises ValueError and
nothing is sent.

Ctrl-C during a wait (and during goto() or home() with wait=True) stops the
channels waited for, as qdxctl does: a soft stop, turned hard when they
still move after the command layer's interrupt time-out or when a second
Ctrl-C comes; then the KeyboardInterrupt propagates.

The shared libraries are found beside the installation this package belongs
to, in a build tree when run from a checkout, in the folders of the
environment variable QDXLINK_LIBRARY_PATH (':'-separated, ';' on Windows; it
then takes precedence), or by the system's loader (on Windows after the
folders of PATH). On Windows they are qdxlink.dll and qdxcontrol.dll, with
FTD2XX.dll beside qdxlink.dll. They are loaded by the first call that needs
them, not by the import: help() and type checkers work without them. Without
them that call raises an ImportError that says what to install or build.
"""

# Importing loads no library: the first call that needs one does.
from .controller import (Channel, Channels, Controller, ControllerInfo, Quantity, Range,
                         Register, Status, home_speed_default, home_speed_min,
                         initialise_defaults, library_paths, list_controllers, ranges, trace)
from .errors import (Busy, Error, Fault, Forked, NotFound, NotResponding, PermissionDenied,
                     Refused, Result, SeveralFound, StoppedShort, Timeout)
from . import controller as _controller
from . import errors as _errors

# The package's version, the project's; pyproject.toml reads it from here.
__version__ = "1.3.0"

# Everything the two modules offer: the controller's classes and functions,
# then the exceptions.
__all__ = [*_controller.__all__, *_errors.__all__]
