"""Controllers, their channels and their status, over the C interfaces.

Every conversion, range check, status decoding, homing and waiting happens in
libqdxcontrol; this module passes arguments in and turns results into Python
values and exceptions. Every range, default and policy is the command
layer's, asked of it at run time (ranges(), initialise_defaults(),
home_speed_default()). The libraries are loaded by the first call that
needs them.
"""

from __future__ import annotations

import contextlib
import enum
import functools
import math
import numbers
import os
import sys
import threading
import time
import warnings
import weakref
from collections.abc import Mapping
from ctypes import (byref, c_char_p, c_double, c_int, c_int8, c_int32, c_uint8, c_uint16,
                    c_void_p, create_string_buffer)
from typing import (Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple,
                    Union)

from . import _library as L
from .errors import (Busy, Error, Fault, Forked, NotFound, NotResponding, PermissionDenied,
                     Refused, Result, SeveralFound, StoppedShort, Timeout)

__all__ = [
    "Controller",
    "Channel",
    "Channels",
    "Status",
    "ControllerInfo",
    "Register",
    "Quantity",
    "Range",
    "list_controllers",
    "ranges",
    "initialise_defaults",
    "home_speed_default",
    "home_speed_min",
    "trace",
    "library_paths",
]

_TEXT_SIZE = 256
# A wait runs in slices of this many seconds, so that Ctrl-C (KeyboardInterrupt)
# is seen between them: Python runs its signal handlers only between calls.
_WAIT_SLICE_S = 0.1
# While the stop after a Ctrl-C runs on its own thread, the main thread waits
# for it in sleeps this long, so that a second Ctrl-C is seen between them.
_STOP_POLL_S = 0.05
# The sleep of that wait (the tests watch it).
_pause = time.sleep


def _blocking(call: Callable[[], int], cancel: c_int, name: str) -> Tuple[int, bool]:
    """Runs call, a command-layer function that blocks and watches cancel, on
    a thread of its own and waits for it in short sleeps; returns its result
    and whether a KeyboardInterrupt came meanwhile.

    Python sees no Ctrl-C while a foreign call blocks its thread, so the call
    runs elsewhere (ctypes releases the GIL). A KeyboardInterrupt during the
    wait, also one at the thread's start, sets cancel (the layer then ends the
    call within one poll) and the wait goes on until the call has returned,
    so that it never runs on unseen. Not in Thread.join: an interrupt there
    can mark a running thread as ended (Python 3.11's join releases the
    thread's own lock when interrupted). The thread is not a daemon: should
    the interpreter end meanwhile, it waits for the call rather than cut it
    off."""
    outcome: List[int] = []
    failure: List[BaseException] = []
    done = threading.Event()

    def work() -> None:
        try:
            outcome.append(call())
        except BaseException as e:  # raised on the waiting thread
            failure.append(e)
        finally:
            done.set()

    worker = threading.Thread(target=work, name=name)
    interrupted = False
    while True:
        try:
            if worker.ident is None:
                worker.start()
            while not done.is_set():
                _pause(_STOP_POLL_S)
            break
        except KeyboardInterrupt:
            interrupted = True
            cancel.value = 1
    if failure:
        raise failure[0]
    return outcome[0], interrupted
# The widest field of a raw command the link carries (qdx_set, qdx_get).
_RAW_FIELD_BITS = 24

_EXCEPTIONS: Dict[int, type[Error]] = {
    Result.NOT_RESPONDING: NotResponding,
    Result.BUSY: Busy,
    Result.PERMISSION: PermissionDenied,
    Result.NOT_FOUND: NotFound,
    Result.SEVERAL: SeveralFound,
    Result.FORKED: Forked,
}


def _text(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", "replace") if raw else ""


def _result_text(result: int) -> str:
    return _text(L.link().qdx_result_text(result))


# ---- the command layer's facts ----------------------------------------------

class Quantity(enum.IntEnum):
    """The quantities the command layer takes in engineering units
    (qdxc_quantity of qdxcontrol.h, without the QDXC_Q_ prefix; a test
    compares the two). ranges() gives each one's range and unit."""

    POSITION = 0          #: ABS_POS, a goto target: microsteps
    RUN_SPEED = 1         #: run(): full steps/s, magnitude (the sign is the direction)
    MAX_SPEED = 2         #: MAX_SPEED: full steps/s
    FULL_STEP_SPEED = 3   #: FS_SPD: full steps/s
    ACCELERATION = 4      #: ACC and DEC: full steps/s^2
    POWER = 5             #: KVAL_HOLD, KVAL_RUN, KVAL_ACC, KVAL_DEC: percent of the supply
    HOME_SPEED = 6        #: home(): full steps/s
    STEP_MODE = 7         #: STEP_MODE: 0 full step, 1 half step, ... the finest microstep
    CONFIG = 8            #: the CONFIG word


class Range(NamedTuple):
    """What the command layer takes for one quantity.

    Fields: min and max (for the run speed the largest magnitude, either
    direction), whole (True when only whole numbers are taken), unit
    ("microsteps", "full steps/s", "full steps/s^2", "%", "") and text (the
    range as the library's messages show it, "MIN .. MAX").
    """

    min: float
    max: float
    whole: bool
    unit: str
    text: str


@functools.lru_cache(maxsize=None)
def _range(quantity: Quantity) -> Range:
    info = L.RangeInfo()
    result = L.control().qdxc_range(int(quantity), byref(info))
    if result != Result.OK:
        words = _result_text(result)
        raise Error(f"the command layer has no range for {quantity.name.lower()}: {words}",
                    result=result)
    return Range(float(info.min), float(info.max), bool(info.whole), _text(info.unit),
                 _text(info.text))


def ranges() -> Dict[str, Range]:
    """The range and unit of every value the package passes to the command
    layer, as the layer itself checks them: {"position": Range(...),
    "run_speed": ..., "max_speed": ..., "full_step_speed": ...,
    "acceleration": ..., "power": ..., "home_speed": ..., "step_mode": ...,
    "config": ...}. A value outside its range raises ValueError and nothing
    is sent."""
    return {q.name.lower(): _range(q) for q in Quantity}


def _outside(what: str, quantity: Quantity) -> ValueError:
    """The ValueError for a value the command layer refused as out of range."""
    r = _range(quantity)
    unit = f" {r.unit}" if r.unit else ""
    return ValueError(f"{what} is out of range ({r.text}{unit}; nothing was sent)")


# ---- arguments --------------------------------------------------------------
# Only what ctypes cannot be trusted with is checked here: the type, a number
# that would not survive the conversion to the C type (ctypes cuts integers
# silently), and NaN. Every range is checked by the C side.

def _integer(name: str, value: Any, bits: int = 32, signed: bool = True) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    v = int(value)
    low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    if not low <= v <= high:
        shown = _shown(v)
        raise ValueError(f"{name} {shown} is out of range")
    return v


def _shown(value: Any) -> str:
    """A number for a message, cut short: an integer of thousands of digits
    would bury the message (and str() refuses beyond 4300 digits)."""
    if isinstance(value, numbers.Integral) and abs(int(value)).bit_length() > 64:
        return f"of {len(hex(int(value))) - 2} hex digits"
    text = repr(value)
    return text if len(text) <= 40 else text[:37] + "..."


def _real(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    try:
        v = float(value)
    except OverflowError:
        # An integer (or fraction) beyond the largest double: out of every range.
        shown = _shown(value)
        raise ValueError(f"{name} {shown} is out of range (nothing was sent)") from None
    if not math.isfinite(v):
        raise ValueError(f"{name} must be a finite number, not {v}")
    return v


def _timeout(value: Optional[float]) -> Optional[float]:
    if value is None:
        return None
    v = _real("timeout", value)
    if v < 0:
        raise ValueError(f"timeout must be None (no limit) or at least 0 seconds, not {v}")
    return v


def _bad_argument(what: str) -> ValueError:
    return ValueError(f"{what} is out of range (nothing was sent)")


# ---- listing ----------------------------------------------------------------

class ControllerInfo(NamedTuple):
    """One attached USB bridge device, as list_controllers() found it.

    Fields:
        serial: the bridge's serial number (what Controller(serial) takes).
        state: "controller", "other" (another identity or no answer), "busy"
            (held by another program, or by this one), "no permission" or
            "absent" (gone when opened).
        identity: the controller's identity text ("" unless a controller).
        description: the bridge's description.
        location: the device path or location, or "".
    """

    serial: str
    state: str
    identity: str
    description: str
    location: str


def list_controllers() -> List[ControllerInfo]:
    """Lists every attached USB bridge device, controllers or not.

    Devices no one holds are opened briefly and asked for their identity;
    one this process holds open is listed as a controller with the identity
    read when it was opened.
    """
    snapshot = c_void_p()
    result = L.link().qdx_list_devices(byref(snapshot))
    if result != Result.OK:
        raise _EXCEPTIONS.get(result, Error)(_result_text(result), result=result)
    try:
        entries = []
        for i in range(L.link().qdx_list_count(snapshot)):
            entries.append(ControllerInfo(
                serial=_text(L.link().qdx_list_serial(snapshot, i)),
                state=_text(L.link().qdx_state_text(L.link().qdx_list_state(snapshot, i))),
                identity=_text(L.link().qdx_list_identity(snapshot, i)),
                description=_text(L.link().qdx_list_description(snapshot, i)),
                location=_text(L.link().qdx_list_location(snapshot, i))))
        return entries
    finally:
        L.link().qdx_list_free(snapshot)


def _default_settings() -> L.Settings:
    settings = L.Settings()
    L.control().qdxc_settings_default(byref(settings))
    return settings


def initialise_defaults() -> Dict[str, Union[int, float]]:
    """The panel's initialisation values, which Controller.initialise() uses
    for every value not given: keyword -> value (units as in initialise())."""
    settings = _default_settings()
    values: Dict[str, Union[int, float]] = {}
    for name in L.SETTINGS_NAMES:
        value = getattr(settings, name)
        values[name] = int(value) if isinstance(value, int) else float(value)
    return values


def home_speed_default() -> float:
    """The homing speed Channel.home() uses when none is given, in full
    steps/s (the panel's Home button and qdxctl home use the same)."""
    return float(L.control().qdxc_home_speed_default())


def home_speed_min() -> float:
    """The slowest homing speed Channel.home() takes, in full steps/s."""
    return float(L.control().qdxc_home_speed_min())


def trace(path: Optional[str]) -> None:
    """Writes every frame in and out of this process to path (one line each,
    with a monotonic timestamp and the decoded request or reply); "-" writes
    to standard error, None turns the trace off. The environment variable
    QDX_TRACE=FILE turns it on when the library loads."""
    if path is not None and not isinstance(path, str):
        raise TypeError("path must be a str or None")
    if path is not None and "\0" in path:
        raise ValueError("path must not contain a NUL character")
    result = L.link().qdx_trace(path.encode() if path else None)
    if result != Result.OK:
        why = create_string_buffer(_TEXT_SIZE)
        L.link().qdx_trace_error(why, _TEXT_SIZE)
        words = _result_text(result)
        raise Error(_text(why.value) or f"cannot write the trace to {path}: {words}",
                    result=result)


def library_paths() -> Dict[str, str]:
    """The files of libqdxlink and libqdxcontrol this package loaded (a soname,
    or on Windows a DLL's name, when the system's loader found them); loads
    them when no call has yet."""
    return L.paths()


# ---- status -----------------------------------------------------------------

_flag_names: Optional[Tuple[str, ...]] = None


# More flags than a STATUS word could ever name: the end of the search for
# the last one.
_FLAG_SEARCH_LIMIT = 64


def _flags() -> Tuple[str, ...]:
    """The command layer's flag names, in its order: it names every flag it
    knows and gives "" past the last."""
    global _flag_names
    if _flag_names is None:
        names: List[str] = []
        while len(names) < _FLAG_SEARCH_LIMIT:
            name = _text(L.control().qdxc_flag_name(len(names)))
            if not name:
                break
            names.append(name)
        _flag_names = tuple(names)
    return _flag_names


_fault_indices: Optional[Tuple[int, ...]] = None


def _fault_flags() -> Tuple[int, ...]:
    """The flags the command layer counts as driver faults (those
    qdxc_describe_faults names), asked of it flag by flag: the word in which
    no flag holds, with one flag's bit turned, is a fault or not."""
    global _fault_indices
    if _fault_indices is None:
        flag = L.control().qdxc_status_flag
        bits: Dict[int, int] = {}
        for i in range(len(_flags())):
            for b in range(16):
                if flag(1 << b, i) != flag(0, i):
                    bits[i] = 1 << b
                    break
        quiet = 0
        for i, bit in bits.items():
            if flag(quiet, i) == 1:
                quiet ^= bit
        calm = _describe_faults(quiet)
        _fault_indices = tuple(i for i, bit in bits.items()
                               if _describe_faults(quiet ^ bit) != calm)
    return _fault_indices


def _describe_faults(raw: int) -> str:
    text = create_string_buffer(_TEXT_SIZE)
    L.control().qdxc_describe_faults(raw, text, _TEXT_SIZE)
    return _text(text.value)


def _fault_names(raw: int) -> Tuple[str, ...]:
    return tuple(_flags()[i] for i in _fault_flags() if L.control().qdxc_status_flag(raw, i) == 1)


class Status(Mapping[str, Union[bool, str]]):
    """A channel's STATUS word, decoded by the command layer.

    Each condition is a boolean attribute that is True when the condition
    holds (the driver's active-low bits are already undone), and ``motion``
    is one of "stopped", "accelerating", "decelerating", "constant speed".
    A Status is also a read-only mapping of the same names, so
    ``dict(status)`` or ``status["busy"]`` work; ``raw`` is the 16-bit word.

    Latched conditions (switch_event, cmd_not_performed, wrong_cmd, uvlo,
    overcurrent, stall_a, stall_b) stay set until Channel.clear_status().
    ``faults`` names the driver faults among them that hold (the ones that
    end a goto with wait=True in Fault).
    """

    # The names the command layer gives (qdxc_flag_name); a test checks them.
    hiz: bool                #: the bridges are in high impedance
    busy: bool               #: a command is under way
    switch_closed: bool      #: the home switch input is closed
    switch_event: bool       #: the switch closed since the last clear (latched)
    forward: bool            #: the direction is forward
    cmd_not_performed: bool  #: a command was refused (latched)
    wrong_cmd: bool          #: a command did not exist or was not allowed (latched)
    uvlo: bool               #: undervoltage lockout (latched)
    thermal_warning: bool    #: thermal warning
    thermal_shutdown: bool   #: thermal shutdown
    overcurrent: bool        #: overcurrent (latched)
    stall_a: bool            #: step loss on bridge A (latched)
    stall_b: bool            #: step loss on bridge B (latched)
    step_clock: bool         #: step-clock mode
    motion: str              #: "stopped", "accelerating", "decelerating", "constant speed"

    __slots__ = ("raw", "_fields")

    def __init__(self, raw: int) -> None:
        self.raw: int = raw
        fields: Dict[str, Union[bool, str]] = {
            name: L.control().qdxc_status_flag(raw, i) == 1 for i, name in enumerate(_flags())}
        fields["motion"] = _text(L.control().qdxc_motion_name(L.control().qdxc_status_motion(raw)))
        self._fields = fields

    @property
    def faults(self) -> Tuple[str, ...]:
        """The names of the driver faults that hold (stall_a, stall_b,
        overcurrent, uvlo, thermal_shutdown), () when none does."""
        return _fault_names(self.raw)

    def __getitem__(self, key: str) -> Union[bool, str]:
        return self._fields[key]

    def __iter__(self) -> Iterator[str]:
        return iter(self._fields)

    def __len__(self) -> int:
        return len(self._fields)

    def __getattr__(self, name: str) -> Union[bool, str]:
        if name.startswith("_"):
            raise AttributeError(name)
        try:
            return self._fields[name]
        except KeyError:
            raise AttributeError(f"Status has no field {name!r}") from None

    def __repr__(self) -> str:
        held = [name for name, v in self._fields.items() if v is True]
        return (f"Status(0x{self.raw:04x}, motion={self._fields['motion']!r}, "
                f"set=[{', '.join(held)}])")


class Register(NamedTuple):
    """One driver register as Channel.registers() read it.

    Fields: name ("ABS_POS", ...), address, bits (its width), writable, raw
    (the register's value), text (the value in its unit, e.g.
    "1000.06 steps/s"), value and unit (the same as a number and its unit,
    e.g. 1000.06 and "steps/s"; None and "" for bit fields such as CONFIG).
    """

    name: str
    address: int
    bits: int
    writable: bool
    raw: int
    text: str
    value: Optional[float]
    unit: str


def _register_index(name: str) -> int:
    if not isinstance(name, str):
        raise TypeError(f"register name must be a str, not {type(name).__name__}")
    index = int(L.control().qdxc_register_find(name.encode()))
    if index < 0:
        raise ValueError(f"unknown register {name!r}")
    return index


# ---- controller -------------------------------------------------------------

def _close_handle(device: int) -> None:
    L.link().qdx_close(device)


# Every open Controller of this process. A child made by fork() gets copies
# of them that share the parent's device: the child must never exchange on
# them nor close them (its requests would mix with the parent's on the line,
# and its close would release the parent's device). In the child they are
# marked as the parent's before any Python code runs there, and their
# finalizers are dropped, so that neither close(), garbage collection nor the
# child's exit calls the library for them.
_open_controllers: "weakref.WeakSet[Controller]" = weakref.WeakSet()


def _disown_after_fork() -> None:
    for controller in list(_open_controllers):
        controller._forked = True
        controller._finalizer.detach()
    _open_controllers.clear()


# Windows has no fork(): there a child process starts afresh and inherits no
# controller.
if sys.platform != "win32":
    os.register_at_fork(after_in_child=_disown_after_fork)


class Controller:
    """A Quodrix controller, opened by the serial number of its USB bridge.

    Opening::

        with qdxlink.Controller("QDX00001") as ctl:   # or Controller() for the only one
            ctl.initialise()                          # the panel's "Open Device"
            axis = ctl.channel(1)
            axis.goto(12800, wait=True, timeout=30)
            print(axis.position, axis.status.switch_closed)

    Controller(serial) opens the controller whose bridge has exactly that
    serial number; Controller() opens the only controller attached and
    raises SeveralFound (naming them) when there are several, NotFound when
    there is none. Busy and PermissionDenied tell why a device could not be
    opened. The controller stays open until close() or the end of a with
    block; it is closed when the object is garbage collected.

    Units (the same in every method):
        position      microsteps of the current step mode (the driver's
                      22-bit signed range)
        speed         full steps per second
        acceleration  full steps per second squared
        power         percent of the supply
        supply        volts
        time          seconds

    Every range is the command layer's: qdxlink.ranges() lists them with
    their units, as the library checks them.

    Channels are numbered 1, 2, 3: channel(n) gives one, channels(1, 3)
    several that move together. A value outside its range raises ValueError
    and nothing is sent; nothing is clamped silently. Failures raise the
    exceptions of qdxlink.errors with the library's text, and their .result
    is a qdxlink.Result.

    Ctrl-C (KeyboardInterrupt) during a wait, and during goto() or home()
    with wait=True, stops the channels waited for before it propagates,
    as qdxctl does: a soft stop (they decelerate), turned into a hard stop
    when they still move after the command layer's interrupt time-out or
    when a second Ctrl-C comes.

    Threads: several controllers may be used at once, each from its own
    thread; exchanges release the GIL and never wait for another
    controller's. Exchanges on one controller from several threads are
    serialised by the library.

    Processes: a controller belongs to the process that opened it. In a
    child made by fork() (os.fork, multiprocessing's "fork" start method)
    every use of the parent's controllers and their channels raises Forked,
    and closing them there (close(), the end of a with block, garbage
    collection, the child's exit) leaves the parent's device alone: the
    parent carries on undisturbed. A child that needs a controller opens
    its own.
    """

    def __init__(self, serial: Optional[str] = None) -> None:
        """Opens the controller with this serial number (None: the only one)."""
        if serial is not None and not isinstance(serial, str):
            raise TypeError(f"serial must be a str or None, not {type(serial).__name__}")
        if serial is not None and "\0" in serial:
            raise ValueError("serial must not contain a NUL character")
        device = c_void_p()
        result = L.link().qdx_open(serial.encode() if serial is not None else None, byref(device))
        if result != Result.OK or not device.value:
            # The reason is kept per thread: read it on this one, right away.
            reason = _text(L.link().qdx_open_error()) or _result_text(result)
            raise _EXCEPTIONS.get(result, Error)(reason, result=result)
        self._device: int = device.value
        self._forked = False
        self._finalizer = weakref.finalize(self, _close_handle, device.value)
        _open_controllers.add(self)
        buffer = create_string_buffer(_TEXT_SIZE)
        self._serial = ""
        if L.link().qdx_serial(self._device, buffer, _TEXT_SIZE) == Result.OK:
            self._serial = _text(buffer.value)

    # -- lifetime --

    def close(self) -> None:
        """Closes the controller; later calls raise Error. Closing twice is
        allowed. In a child made by fork() it does nothing: the device is the
        parent's."""
        self._finalizer()
        _open_controllers.discard(self)

    @property
    def closed(self) -> bool:
        """True once close() was called, and in a child made by fork() (the
        controller is the parent's there)."""
        return not self._finalizer.alive

    def __enter__(self) -> "Controller":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = (" opened by the parent process" if self._forked
                 else " closed" if self.closed else "")
        return f"<qdxlink.Controller {self._serial!r}{state}>"

    # -- results --

    def _forked_error(self) -> Forked:
        return Forked("this controller was opened by the parent process (before fork()); "
                      "the child process may not use it: open a Controller of its own in "
                      "the child", result=Result.FORKED, serial=self._serial)

    def _handle(self) -> int:
        """The library's handle, for a call made now by this process."""
        if self._forked:
            raise self._forked_error()
        return self._device

    def _error(self, result: int, what: str,
               quantity: Optional[Quantity] = None) -> Exception:
        if result == Result.BAD_ARGUMENT:
            return _bad_argument(what) if quantity is None else _outside(what, quantity)
        if result == Result.CLOSED:
            return Error("the controller is closed", result=result, serial=self._serial)
        if result == Result.FORKED:
            return self._forked_error()
        text, status = self._error_text(result)
        if result == Result.REFUSED:
            return Refused(text, status=status, result=result, serial=self._serial)
        return _EXCEPTIONS.get(result, Error)(text, result=result, serial=self._serial)

    def _error_text(self, result: int) -> Tuple[str, int]:
        """The handle's text for the failure just reported (the result's
        words when it has none) and the controller's status of a refusal."""
        buffer = create_string_buffer(_TEXT_SIZE)
        status = c_int()
        L.link().qdx_error(self._handle(), buffer, _TEXT_SIZE, byref(status))
        return _text(buffer.value) or _result_text(result), status.value

    def _call(self, what: str, function: Callable[..., int], *args: Any,
              quantity: Optional[Quantity] = None) -> None:
        """Calls function(handle, *args); a failure raises its exception,
        QDX_BAD_ARGUMENT a ValueError that names quantity's range."""
        result = function(self._handle(), *args)
        if result != Result.OK:
            raise self._error(result, what, quantity)

    # -- the controller --

    @property
    def serial(self) -> str:
        """The serial number of the controller's USB bridge (no exchange)."""
        return self._serial

    @property
    def identity(self) -> str:
        """The controller's identity text, asked from the controller."""
        buffer = create_string_buffer(_TEXT_SIZE)
        self._call("identity", L.link().qdx_identity, buffer, _TEXT_SIZE)
        return _text(buffer.value)

    @property
    def vcc(self) -> float:
        """The supply voltage in volts, as channel 1's driver measures it
        (its ADC); channel(n).vcc reads another channel's."""
        return self.channel(1).vcc

    @property
    def limits(self) -> Dict[int, bool]:
        """The switch inputs: {channel: True when its switch is closed}."""
        byte = c_uint8()
        self._call("limits", L.link().qdx_limits, byref(byte))
        return {n: bool(byte.value & (1 << (n - 1))) for n in (1, 2, 3)}

    def channel(self, number: int) -> "Channel":
        """Channel 1, 2 or 3."""
        return Channel(self, number)

    def channels(self, *numbers: int) -> "Channels":
        """Several channels that move together, e.g. channels(1, 2); all three
        when none are named."""
        return Channels(self, numbers or (1, 2, 3))

    def initialise(self, channels: Tuple[int, ...] = (1, 2, 3), *,
                   release: bool = False,
                   step_mode: Optional[int] = None,
                   full_step_speed: Optional[float] = None,
                   max_speed: Optional[float] = None,
                   acc: Optional[float] = None,
                   dec: Optional[float] = None,
                   config: Optional[int] = None,
                   hold_power: Optional[float] = None,
                   run_power: Optional[float] = None,
                   acc_power: Optional[float] = None,
                   dec_power: Optional[float] = None) -> None:
        """The panel's "Open Device" initialisation of the channels.

        Sets step mode, full-step speed, maximum speed, acceleration,
        deceleration, CONFIG and the four powers, clears the latched status
        flags and hard-stops. Every value not given takes the panel's default
        (see qdxlink.initialise_defaults()); the ranges are the command
        layer's (see qdxlink.ranges()).

        It may be run again on an initialised controller: a register that
        already holds its value is not written again, so the same
        initialisation a second time succeeds with the motors energised.
        The driver takes STEP_MODE and CONFIG only with its bridges in high
        impedance: changing either while a motor is energised raises Refused
        (its text says why and what to do) unless release=True.

        Args:
            channels: the channel numbers, all three by default.
            release: put the bridges in high impedance first, then write
                every value. The motors then hold nothing (a load on the
                axis may move) until the final hard stop energises them.
            step_mode: 0 full step, 1 half step, ... up to the finest
                microstep (ranges()["step_mode"]).
            full_step_speed: FS_SPD in full steps/s.
            max_speed: MAX_SPEED in full steps/s.
            acc, dec: full steps/s^2.
            config: the CONFIG register word.
            hold_power, run_power, acc_power, dec_power: percent of the
                supply.

        Every value is checked before anything is sent: one out of range
        raises ValueError and nothing is written. Stops at the first
        failure.
        """
        group = Channels(self, channels)
        if not isinstance(release, bool):
            raise TypeError(f"release must be True or False, not {type(release).__name__}")
        given: Dict[str, Union[int, float, None]] = {
            "step_mode": step_mode, "full_step_speed": full_step_speed, "max_speed": max_speed,
            "acc": acc, "dec": dec, "config": config, "hold_power": hold_power,
            "run_power": run_power, "acc_power": acc_power, "dec_power": dec_power}
        settings = _default_settings()
        for name, value in given.items():
            if value is None:
                continue
            whole = isinstance(getattr(settings, name), int)
            setattr(settings, name, _integer(name, value) if whole else _real(name, value))
        quantity, member = c_int(), c_char_p()
        if L.control().qdxc_settings_check(byref(settings), byref(quantity),
                                           byref(member)) != Result.OK:
            name = _text(member.value)
            shown = _shown(getattr(settings, name, None))
            if quantity.value in Quantity.__members__.values():
                raise _outside(f"{name} {shown}", Quantity(quantity.value))
            raise _bad_argument(f"{name} {shown}")
        flags = L.QDXC_INIT_RELEASE if release else 0
        self._call("initialise", L.control().qdxc_initialise_settings, group.mask,
                   byref(settings), flags)


class _Axes:
    """What one channel and several channels together have in common: every
    write goes to all of them in one request."""

    def __init__(self, controller: Controller, channel_numbers: Tuple[int, ...]) -> None:
        if not channel_numbers:
            raise ValueError("no channel given (channels are 1, 2, 3)")
        mask = 0
        for n in channel_numbers:
            if isinstance(n, bool) or not isinstance(n, numbers.Integral) or not 1 <= n <= 3:
                shown = _shown(n)
                raise ValueError(f"channel {shown} does not exist (channels are 1, 2, 3)")
            mask |= 1 << (int(n) - 1)
        self.controller = controller
        self.numbers: Tuple[int, ...] = tuple(sorted(set(int(n) for n in channel_numbers)))
        self.mask: int = mask

    def _call(self, what: str, function: Callable[..., int], *args: Any,
              quantity: Optional[Quantity] = None) -> None:
        self.controller._call(what, function, self.mask, *args, quantity=quantity)

    # -- Ctrl-C --

    @contextlib.contextmanager
    def _stopped_on_interrupt(self) -> Iterator[None]:
        """Runs the block; a KeyboardInterrupt in it stops these channels
        (the interrupt policy) and then propagates."""
        try:
            yield
        except KeyboardInterrupt:
            self._stop_after_interrupt()
            raise

    def _stop_after_interrupt(self) -> None:
        """The command layer's interrupt policy, the same as qdxctl's: a soft
        stop, turned hard when the channels still move after the layer's
        interrupt time-out or when a second Ctrl-C comes (it sets the stop's
        cancel flag, see _blocking)."""
        try:
            device = self.controller._handle()
            control = L.control()
        except Error as e:
            self._warn_stop_failed(str(e))
            return
        cancel = c_int(0)
        stopped_by = c_int(-1)
        try:
            result, _ = _blocking(
                lambda: int(control.qdxc_stop(device, self.mask, int(L.StopHow.SOFT), -1.0,
                                              byref(cancel), byref(stopped_by))),
                cancel, "qdxlink stop after Ctrl-C")
        except Exception as e:  # reported, as the Ctrl-C goes on
            self._warn_stop_failed(repr(e))
            return
        if result != Result.OK:
            text, _ = self.controller._error_text(result)
            self._warn_stop_failed(text)

    def _warn_stop_failed(self, why: str) -> None:
        # Ctrl-C still ends the script; the failed stop is said aloud.
        warnings.warn(f"{self._names()} of {self.controller.serial}: the stop after Ctrl-C "
                      f"failed ({why}); the motor may still be moving", RuntimeWarning,
                      stacklevel=4)

    # -- motion --

    def run(self, speed: float) -> bool:
        """Runs at speed (full steps/s; negative runs in reverse) until
        stopped. The largest magnitude is ranges()["run_speed"].max.

        Returns True when the driver limits the speed to a lower MAX_SPEED
        of a channel (see set_speed_limits()), False when each runs at the
        speed asked.
        """
        speed = _real("speed", speed)
        limits = (c_double * 3)()
        self._call(f"run speed {speed:g} full steps/s", L.control().qdxc_run_limits, speed,
                   limits, quantity=Quantity.RUN_SPEED)
        return any(limit > 0 for limit in limits)

    def goto(self, position: int, wait: bool = False, timeout: Optional[float] = None) -> None:
        """Moves to the absolute position (microsteps, ranges()["position"]),
        the shortest way. With wait=True returns when the move has ended
        (see wait() for timeout and Ctrl-C) and raises StoppedShort when it
        ended elsewhere (the home switch closed on the way), Fault when a
        driver fault showed (a stall, overcurrent, undervoltage, thermal
        shutdown; fault flags latched before the move are cleared first, and
        one that lasts raises Fault before anything moves). The controller
        refuses a goto while the channel is busy (Refused)."""
        position = _integer("position", position)
        timeout = _timeout(timeout)
        if not wait:
            self._call(f"position {position}", L.control().qdxc_goto, position,
                       quantity=Quantity.POSITION)
            return
        # The latched flags tell what happened since they were cleared: a
        # fault left from before (an earlier stall, the undervoltage of
        # power-up) must not be blamed on this move.
        channel = c_int()
        result = L.control().qdxc_clear_faults(self.controller._handle(), self.mask,
                                               byref(channel))
        if result == Result.FAULT:
            raise self._fault(result, channel.value, None, None)
        if result != Result.OK:
            raise self.controller._error(result, "status before goto")
        with self._stopped_on_interrupt():
            self._call(f"position {position}", L.control().qdxc_goto, position,
                       quantity=Quantity.POSITION)
            self._wait(timeout)
        self._check_arrival(position)

    def _check_arrival(self, target: int) -> None:
        channel, where, at_switch = c_int(), c_int32(), c_int()
        result = L.control().qdxc_check_arrival(self.controller._handle(), self.mask, target,
                                                byref(channel), byref(where), byref(at_switch))
        if result == Result.FAULT:
            raise self._fault(result, channel.value, where.value, bool(at_switch.value))
        if result == Result.STOPPED_SHORT:
            why = ("its home switch closed on the way" if at_switch.value
                   else "another command stopped it")
            raise StoppedShort(f"channel {channel.value} stopped at {where.value}, "
                               f"not at {target} ({why})", channel=channel.value,
                               position=where.value, at_switch=bool(at_switch.value),
                               result=result, serial=self.controller.serial)
        if result != Result.OK:
            raise self.controller._error(result, f"position after goto {target}")

    def _fault(self, result: int, channel: int, position: Optional[int],
               at_switch: Optional[bool]) -> Fault:
        """The Fault for a QDX_FAULT of the command layer: the library's text,
        and the status and position of the channel that shows the fault."""
        text, _ = self.controller._error_text(result)
        # The channel the command layer named first, then the others waited for.
        status: Optional[Status] = None
        try:
            for n in sorted(self.numbers, key=lambda n: n != channel):
                word = c_uint16()
                self.controller._call("status", L.control().qdxc_get_status, 1 << (n - 1),
                                      byref(word))
                if status is None or _fault_names(word.value):
                    channel, status = n, Status(word.value)
                if status.faults:
                    break
            where = c_int32()
            self.controller._call("position", L.control().qdxc_get_position,
                                  1 << (channel - 1), byref(where))
            position = where.value
            at_switch = bool(status.switch_closed) if status is not None else at_switch
        except Error:
            # The fault is what the caller must hear; what could not be read
            # is left as the command layer told it.
            pass
        return Fault(text, channel=channel, position=position if position is not None else 0,
                     at_switch=bool(at_switch),
                     faults=status.faults if status is not None else (), status=status,
                     result=result, serial=self.controller.serial)

    def home(self, speed: Optional[float] = None, wait: bool = False,
             timeout: Optional[float] = None) -> bool:
        """One homing step, each channel by its own switch (the panel's Home
        button instead decides for all selected channels by the lowest one's
        switch): where the switch is closed the channel moves off it in
        reverse at the minimum speed (ReleaseSW), elsewhere it moves forward
        at speed until the switch closes (GoUntil); the position is reset to
        0 at the switch. speed is in full steps/s, from
        qdxlink.home_speed_min() (see ranges()["home_speed"]); None is the
        command layer's homing speed, qdxlink.home_speed_default().

        Returns True when a channel moved off a closed switch, False when
        all moved towards the switch. With wait=True returns when the step
        has ended (see wait() for timeout and Ctrl-C): a channel that began
        on its switch then stands just off it. find_home() instead always
        ends at the switch, as qdxctl's home --wait does.
        """
        timeout = _timeout(timeout)
        speed = self._home_speed(speed)
        released = c_int()
        with contextlib.ExitStack() as guard:
            if wait:
                guard.enter_context(self._stopped_on_interrupt())
            result = L.control().qdxc_home(self.controller._handle(), self.mask, speed,
                                           byref(released))
            self._check_home_result(result, speed)
            if wait:
                self._wait(timeout)
        return bool(released.value)

    def find_home(self, speed: Optional[float] = None, timeout: Optional[float] = None) -> bool:
        """Homes and waits, ending at the same place however it begins, as
        qdxctl's home --wait does: each channel at the point where its switch
        closes, position 0 there. A channel on its switch is released first
        (ReleaseSW), then approaches it again (GoUntil at speed, as home()).
        Latched fault flags are cleared first.

        timeout counts for the whole homing, None for no limit: Timeout when
        it runs out (the motor is not stopped then). StoppedShort when a
        channel ended with its switch open, or still closed after its
        release (a stop command on the way); Fault when a driver fault
        showed. Ctrl-C stops the channels as wait() does.

        Returns True when a channel began on its switch and was released.
        """
        timeout = _timeout(timeout)
        speed = self._home_speed(speed)
        device = self.controller._handle()
        control = L.control()
        cancel = c_int(0)
        released, channel, where = c_int(), c_int(), c_int32()
        limit = -1.0 if timeout is None else timeout
        result, interrupted = _blocking(
            lambda: int(control.qdxc_home_wait(device, self.mask, speed, limit, 0.0,
                                               byref(cancel), byref(released), byref(channel),
                                               byref(where))),
            cancel, "qdxlink find_home")
        if interrupted:
            self._stop_after_interrupt()
            raise KeyboardInterrupt
        if result == Result.TIMEOUT:
            raise Timeout(f"{self._names()} still homing after {timeout:g} s; the motor was not "
                          "stopped", result=result, serial=self.controller.serial)
        if result == Result.FAULT:
            raise self._fault(result, channel.value, where.value, None)
        if result == Result.STOPPED_SHORT:
            text, _ = self.controller._error_text(result)
            # The layer's text tells whether the switch stayed closed; the
            # flag is read from the channel itself.
            word = c_uint16()
            at_switch = (control.qdxc_get_status(device, 1 << (channel.value - 1),
                                                 byref(word)) == Result.OK
                         and bool(Status(word.value).switch_closed))
            raise StoppedShort(text, channel=channel.value, position=where.value,
                               at_switch=at_switch, result=result,
                               serial=self.controller.serial)
        self._check_home_result(result, speed)
        return bool(released.value)

    @staticmethod
    def _home_speed(speed: Optional[float]) -> float:
        return home_speed_default() if speed is None else _real("speed", speed)

    def _check_home_result(self, result: int, speed: float) -> None:
        if result == Result.BAD_ARGUMENT:
            # The command layer's text says which end of the range the speed
            # missed.
            text, _ = self.controller._error_text(result)
            raise ValueError(f"{text} (nothing was sent)")
        if result != Result.OK:
            raise self.controller._error(result, f"home speed {speed:g} full steps/s")

    def soft_stop(self) -> None:
        """Decelerates to a stop, then holds the position."""
        self._call("soft_stop", L.control().qdxc_soft_stop)

    def hard_stop(self) -> None:
        """Stops at once, then holds the position."""
        self._call("hard_stop", L.control().qdxc_hard_stop)

    def hiz(self) -> None:
        """Stops at once and puts the bridges in high impedance (the motor is
        free)."""
        self._call("hiz", L.control().qdxc_hiz)

    def wait(self, timeout: Optional[float] = None) -> None:
        """Waits until no channel here is busy (their STATUS BUSY flag).

        Args:
            timeout: seconds to wait at most, None for no limit.

        Raises Timeout when the time runs out; the motor is NOT stopped then.
        Latched status flags are not cleared.

        Ctrl-C (KeyboardInterrupt) during the wait stops these channels
        before it propagates, with the same policy as qdxctl: a soft stop
        (they decelerate), turned into a hard stop when they still move
        after the command layer's interrupt time-out or when a second Ctrl-C
        comes meanwhile. When the stop fails, a RuntimeWarning says so.
        """
        timeout = _timeout(timeout)
        with self._stopped_on_interrupt():
            self._wait(timeout)

    def _wait(self, timeout: Optional[float]) -> None:
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            left = _WAIT_SLICE_S if deadline is None else deadline - time.monotonic()
            piece = max(0.0, min(_WAIT_SLICE_S, left))
            result = L.control().qdxc_wait(self.controller._handle(), self.mask, piece, 0.0,
                                           None)
            if result == Result.OK:
                return
            if result != Result.TIMEOUT:
                raise self.controller._error(result, "wait")
            if deadline is not None and time.monotonic() >= deadline:
                names = self._names()
                raise Timeout(f"{names} still busy after {timeout:g} s; the motor was not "
                              "stopped", result=result, serial=self.controller.serial)

    # -- settings --

    def set_power(self, hold: Optional[float] = None, run: Optional[float] = None,
                  acc: Optional[float] = None, dec: Optional[float] = None) -> None:
        """Sets the motor power in percent of the supply (ranges()["power"]):
        hold (KVAL_HOLD, standing), run (KVAL_RUN, constant speed), acc
        (KVAL_ACC, accelerating), dec (KVAL_DEC, decelerating). Values not
        given are left as they are. Every value is checked before anything
        is sent: one out of range raises ValueError and sets none."""
        self._set_several("power", L.control().qdxc_set_power,
                          (("hold", hold, Quantity.POWER), ("run", run, Quantity.POWER),
                           ("acc", acc, Quantity.POWER), ("dec", dec, Quantity.POWER)))

    def set_speed_limits(self, max_speed: Optional[float] = None,
                         full_step_speed: Optional[float] = None,
                         acc: Optional[float] = None, dec: Optional[float] = None) -> None:
        """Sets the speed profile: max_speed (MAX_SPEED, full steps/s),
        full_step_speed (FS_SPD, full steps/s: above it the driver leaves
        microstepping), acc and dec (full steps/s^2); their ranges are
        ranges()["max_speed"], ["full_step_speed"] and ["acceleration"].
        Values not given are left as they are. Every value is checked before
        anything is sent: one out of range raises ValueError and sets none.
        The controller refuses acc and dec while the motor moves
        (Refused)."""
        self._set_several("speed profile", L.control().qdxc_set_speed_profile,
                          (("max_speed", max_speed, Quantity.MAX_SPEED),
                           ("full_step_speed", full_step_speed, Quantity.FULL_STEP_SPEED),
                           ("acc", acc, Quantity.ACCELERATION),
                           ("dec", dec, Quantity.ACCELERATION)))

    def _set_several(self, what: str, function: Callable[..., int],
                     values: Sequence[Tuple[str, Optional[float], Quantity]]) -> None:
        # None becomes NaN: the command layer leaves that register as it is.
        given = [math.nan if v is None else _real(name, v) for name, v, _ in values]
        result = function(self.controller._handle(), self.mask, *given)
        if result == Result.BAD_ARGUMENT:
            # The layer refused the set and sent nothing; name the value it
            # could not take, by its own ranges.
            for (name, _, quantity), v in zip(values, given):
                r = _range(quantity)
                if not math.isnan(v) and not r.min <= v <= r.max:
                    raise _outside(f"{what}: {name} {v:g}", quantity)
        if result != Result.OK:
            shown = ", ".join(f"{name} {v:g}" for (name, _, _), v in zip(values, given)
                              if not math.isnan(v))
            raise self.controller._error(result, f"{what}: {shown}")

    def set_step_mode(self, mode: int) -> None:
        """Sets STEP_MODE: 0 full step, 1 half step, ... up to the finest
        microstep (ranges()["step_mode"]). Positions count in microsteps of
        this mode. The controller takes it only with the bridges in high
        impedance (hiz())."""
        mode = _integer("mode", mode)
        self._call(f"step mode {mode}", L.control().qdxc_set_step_mode, mode,
                   quantity=Quantity.STEP_MODE)

    def set(self, *, bits: int, command: int, value: int) -> None:
        """Sends one raw driver command byte with value in a field of bits
        bits, as the controller passes it to the L6470: the arguments of
        qdxctl's "set BITS CMD VALUE" and of qdx_set, by name only (so that
        no order can be mistaken), e.g. set(bits=22, command=0x01,
        value=777). The link takes fields of 0 .. 24 bits; the value must fit
        its field, -2**(bits-1) .. 2**bits - 1 (a negative value is sent in
        two's complement), else ValueError and nothing is sent."""
        bits = _integer("bits", bits, 8)
        command = _integer("command", command, 8, False)
        value = _integer("value", value)
        # The bits above the field would be cut off on the way without a
        # word (300 in 8 bits arrives as 44). A width outside the link's
        # fields is the library's to refuse.
        if 0 <= bits <= _RAW_FIELD_BITS:
            top = (1 << bits) - 1
            bottom = -(1 << (bits - 1)) if bits > 0 else 0
            if not bottom <= value <= top:
                shown = _shown(value)
                raise ValueError(f"value {shown} does not fit in {bits} bits "
                                 f"({bottom} .. {top}); nothing was sent")
        self._call(f"set bits {bits} command 0x{command:02x}", L.link().qdx_set, bits, command,
                   value)

    def set_register(self, name: str, raw: int) -> None:
        """Writes a driver register by name ("MAX_SPEED", ...) with its raw
        value; a value the register cannot hold raises ValueError and nothing
        is sent."""
        index = _register_index(name)
        raw = _integer("raw", raw)
        result = L.control().qdxc_set_register(self.controller._handle(), self.mask, index, raw)
        if result == Result.BAD_ARGUMENT:
            low, high = c_int32(), c_int32()
            if L.control().qdxc_register_raw_range(index, byref(low), byref(high),
                                                   None) == Result.OK:
                raise ValueError(f"{name} value {raw} is out of range ({low.value} .. "
                                 f"{high.value}; nothing was sent)")
        if result != Result.OK:
            raise self.controller._error(result, f"{name} value {raw}")

    def _names(self) -> str:
        listed = ", ".join(str(n) for n in self.numbers)
        return f"channel{'s' if len(self.numbers) > 1 else ''} {listed}"


class Channel(_Axes):
    """One channel (1, 2 or 3) of a controller: one L6470 driver and its motor.

    Reads:  position, status, vcc, clear_status(), get(), get_register(), registers()
    Moves:  run(), goto(), home(), find_home(), soft_stop(), hard_stop(), hiz(), wait()
    Writes: position = N, set_power(), set_speed_limits(), set_step_mode(),
            set(), set_register()

    Units: positions in microsteps of the current step mode, speeds in full
    steps/s, accelerations in full steps/s^2, powers in percent.
    """

    def __init__(self, controller: Controller, number: int) -> None:
        super().__init__(controller, (number,))
        self.number: int = self.numbers[0]

    def __repr__(self) -> str:
        return f"<qdxlink.Channel {self.number} of {self.controller.serial!r}>"

    @property
    def position(self) -> int:
        """The position (ABS_POS) in microsteps, in the driver's 22-bit
        signed range (ranges()["position"]). Assigning sets it without
        moving the motor (only while stopped)."""
        value = c_int32()
        self._call("position", L.control().qdxc_get_position, byref(value))
        return value.value

    @position.setter
    def position(self, position: int) -> None:
        position = _integer("position", position)
        self._call(f"position {position}", L.control().qdxc_set_position, position,
                   quantity=Quantity.POSITION)

    @property
    def vcc(self) -> float:
        """The supply voltage in volts, as this channel's driver measures it
        (its ADC)."""
        volts = c_double()
        self._call("vcc", L.control().qdxc_get_vcc, byref(volts))
        return volts.value

    @property
    def status(self) -> Status:
        """The decoded STATUS register; latched flags are not cleared."""
        word = c_uint16()
        self._call("status", L.control().qdxc_get_status, byref(word))
        return Status(word.value)

    def clear_status(self) -> Status:
        """The status word as the driver's GetStatus returns it, which clears
        the latched flags (after this read)."""
        word = c_uint16()
        self._call("clear_status", L.control().qdxc_clear_status, byref(word))
        return Status(word.value)

    def get(self, *, bits: int, command: int) -> int:
        """Sends one raw read command byte (GetParam of a register, or
        GetStatus) for a reply of bits bits and returns the reply's unsigned
        number: the arguments of qdxctl's "get BITS CMD" and of qdx_get, by
        name only (so that no order can be mistaken), e.g. get(bits=22,
        command=0x21)."""
        bits = _integer("bits", bits, 8)
        command = _integer("command", command, 8, False)
        value = c_int32()
        self._call(f"get bits {bits} command 0x{command:02x}", L.link().qdx_get, bits, command,
                   byref(value))
        return value.value

    def get_register(self, name: str) -> int:
        """Reads a driver register by name ("ABS_POS", "MAX_SPEED", ...) and
        returns its raw value."""
        index = _register_index(name)
        value = c_int32()
        self._call(name, L.control().qdxc_get_register, index, byref(value))
        return value.value

    def registers(self) -> List[Register]:
        """Reads every driver register, in address order, with its value in
        its unit."""
        registers = []
        for index in range(L.control().qdxc_register_count()):
            address, bits, writable = c_uint8(), c_int8(), c_int()
            L.control().qdxc_register_info(index, byref(address), byref(bits), byref(writable))
            name = _text(L.control().qdxc_register_name(index))
            value = c_int32()
            self._call(name, L.control().qdxc_get_register, index, byref(value))
            text = create_string_buffer(64)
            L.control().qdxc_register_format(index, value.value, text, 64)
            number, unit = c_double(), c_char_p()
            has_unit = L.control().qdxc_register_value(index, value.value, byref(number),
                                                     byref(unit)) == Result.OK
            registers.append(Register(name, address.value, bits.value, bool(writable.value),
                                      value.value, _text(text.value),
                                      number.value if has_unit else None,
                                      _text(unit.value) if has_unit else ""))
        return registers


class Channels(_Axes):
    """Several channels of one controller that move together: every command
    goes to all of them in one request, and wait() waits for all of them.

    Iterating gives the Channel objects; positions and statuses read each.
    """

    def __init__(self, controller: Controller, channel_numbers: Tuple[int, ...]) -> None:
        super().__init__(controller, tuple(channel_numbers))

    def __repr__(self) -> str:
        return f"<qdxlink.Channels {self.numbers} of {self.controller.serial!r}>"

    def __iter__(self) -> Iterator[Channel]:
        return (Channel(self.controller, n) for n in self.numbers)

    def __len__(self) -> int:
        return len(self.numbers)

    @property
    def positions(self) -> Dict[int, int]:
        """{channel: position in microsteps}."""
        return {c.number: c.position for c in self}

    @property
    def statuses(self) -> Dict[int, Status]:
        """{channel: Status}."""
        return {c.number: c.status for c in self}
