"""Controllers, their channels and their status, over the C interfaces.

Every conversion, range check, status decoding, homing and waiting happens in
libqdxcontrol; this module passes arguments in and turns results into Python
values and exceptions.
"""

from __future__ import annotations

import math
import numbers
import os
import time
import warnings
import weakref
from collections.abc import Mapping
from ctypes import (byref, c_char_p, c_double, c_int, c_int8, c_int32, c_uint8, c_uint16,
                    c_void_p, create_string_buffer)
from typing import (Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Tuple, Union)

from . import _library as L
from .errors import (Busy, Error, Fault, Forked, NotFound, NotResponding, PermissionDenied,
                     Refused, SeveralFound, StoppedShort, Timeout)

__all__ = [
    "Controller",
    "Channel",
    "Channels",
    "Status",
    "ControllerInfo",
    "Register",
    "list_controllers",
    "initialise_defaults",
    "home_speed_min",
    "trace",
    "library_paths",
]

_TEXT_SIZE = 256
# A wait runs in slices of this many seconds, so that Ctrl-C (KeyboardInterrupt)
# is seen between them: Python runs its signal handlers only between calls.
_WAIT_SLICE_S = 0.1

_EXCEPTIONS: Dict[int, type] = {
    L.QDX_NOT_RESPONDING: NotResponding,
    L.QDX_BUSY: Busy,
    L.QDX_PERMISSION: PermissionDenied,
    L.QDX_NOT_FOUND: NotFound,
    L.QDX_SEVERAL: SeveralFound,
    L.QDX_FORKED: Forked,
}


def _text(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", "replace") if raw else ""


def _result_text(result: int) -> str:
    return _text(L.link.qdx_result_text(result))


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
        raise ValueError(f"{name} {_shown(v)} is out of range")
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
        raise ValueError(f"{name} {_shown(value)} is out of range (nothing was sent)") from None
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
    result = L.link.qdx_list_devices(byref(snapshot))
    if result != L.QDX_OK:
        raise _EXCEPTIONS.get(result, Error)(_result_text(result), result=result)
    try:
        entries = []
        for i in range(L.link.qdx_list_count(snapshot)):
            entries.append(ControllerInfo(
                serial=_text(L.link.qdx_list_serial(snapshot, i)),
                state=_text(L.link.qdx_state_text(L.link.qdx_list_state(snapshot, i))),
                identity=_text(L.link.qdx_list_identity(snapshot, i)),
                description=_text(L.link.qdx_list_description(snapshot, i)),
                location=_text(L.link.qdx_list_location(snapshot, i))))
        return entries
    finally:
        L.link.qdx_list_free(snapshot)


def initialise_defaults() -> Dict[str, Union[int, float]]:
    """The panel's initialisation values, which Controller.initialise() uses
    for every value not given: keyword -> value (units as in initialise())."""
    step_mode, config = c_int(), c_int32()
    fs, ms, acc, dec, hold, run, accp, decp = (c_double() for _ in range(8))
    L.control.qdxc_initialise_defaults(byref(step_mode), byref(fs), byref(ms), byref(acc),
                                       byref(dec), byref(config), byref(hold), byref(run),
                                       byref(accp), byref(decp))
    return {"step_mode": step_mode.value, "full_step_speed": fs.value, "max_speed": ms.value,
            "acc": acc.value, "dec": dec.value, "config": config.value,
            "hold_power": hold.value, "run_power": run.value, "acc_power": accp.value,
            "dec_power": decp.value}


def home_speed_min() -> float:
    """The slowest homing speed Channel.home() takes, in full steps/s."""
    return float(L.control.qdxc_home_speed_min())


def trace(path: Optional[str]) -> None:
    """Writes every frame in and out of this process to path (one line each,
    with a monotonic timestamp and the decoded request or reply); "-" writes
    to standard error, None turns the trace off. The environment variable
    QDX_TRACE=FILE turns it on when the library loads."""
    if path is not None and not isinstance(path, str):
        raise TypeError("path must be a str or None")
    if path is not None and "\0" in path:
        raise ValueError("path must not contain a NUL character")
    result = L.link.qdx_trace(path.encode() if path else None)
    if result != L.QDX_OK:
        why = create_string_buffer(_TEXT_SIZE)
        L.link.qdx_trace_error(why, _TEXT_SIZE)
        raise Error(_text(why.value) or f"cannot write the trace to {path}: "
                    f"{_result_text(result)}", result=result)


def library_paths() -> Dict[str, str]:
    """The files of libqdxlink and libqdxcontrol this package loaded (a soname
    when the system's loader found them)."""
    return dict(L.paths)


# ---- status -----------------------------------------------------------------

_flag_names: Optional[Tuple[str, ...]] = None


def _flags() -> Tuple[str, ...]:
    global _flag_names
    if _flag_names is None:
        _flag_names = tuple(_text(L.control.qdxc_flag_name(i)) for i in range(L.QDXC_FLAG_COUNT))
    return _flag_names


_fault_indices: Optional[Tuple[int, ...]] = None


def _fault_flags() -> Tuple[int, ...]:
    """The flags the command layer counts as driver faults (those
    qdxc_describe_faults names), asked of it flag by flag: the word in which
    no flag holds, with one flag's bit turned, is a fault or not."""
    global _fault_indices
    if _fault_indices is None:
        flag = L.control.qdxc_status_flag
        bits: Dict[int, int] = {}
        for i in range(L.QDXC_FLAG_COUNT):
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
    L.control.qdxc_describe_faults(raw, text, _TEXT_SIZE)
    return _text(text.value)


def _fault_names(raw: int) -> Tuple[str, ...]:
    return tuple(_flags()[i] for i in _fault_flags() if L.control.qdxc_status_flag(raw, i) == 1)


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
            name: L.control.qdxc_status_flag(raw, i) == 1 for i, name in enumerate(_flags())}
        fields["motion"] = _text(L.control.qdxc_motion_name(L.control.qdxc_status_motion(raw)))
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
    index = L.control.qdxc_register_find(name.encode())
    if index < 0:
        raise ValueError(f"unknown register {name!r}")
    return index


# ---- controller -------------------------------------------------------------

def _close_handle(device: int) -> None:
    L.link.qdx_close(device)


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
        position      microsteps of the current step mode, -2097152 .. 2097151
        speed         full steps per second
        acceleration  full steps per second squared
        power         percent of the supply, 0 .. 99.6
        supply        volts
        time          seconds

    Channels are numbered 1, 2, 3: channel(n) gives one, channels(1, 3)
    several that move together. A value outside its range raises ValueError
    and nothing is sent; nothing is clamped silently. Failures raise the
    exceptions of qdxlink.errors with the library's text.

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
        result = L.link.qdx_open(serial.encode() if serial is not None else None, byref(device))
        if result != L.QDX_OK or not device.value:
            # The reason is kept per thread: read it on this one, right away.
            reason = _text(L.link.qdx_open_error()) or _result_text(result)
            raise _EXCEPTIONS.get(result, Error)(reason, result=result)
        self._device: int = device.value
        self._forked = False
        self._finalizer = weakref.finalize(self, _close_handle, device.value)
        _open_controllers.add(self)
        buffer = create_string_buffer(_TEXT_SIZE)
        self._serial = ""
        if L.link.qdx_serial(self._device, buffer, _TEXT_SIZE) == L.QDX_OK:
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
                      "the child", result=L.QDX_FORKED, serial=self._serial)

    def _handle(self) -> int:
        """The library's handle, for a call made now by this process."""
        if self._forked:
            raise self._forked_error()
        return self._device

    def _error(self, result: int, what: str) -> Exception:
        if result == L.QDX_BAD_ARGUMENT:
            return _bad_argument(what)
        if result == L.QDX_CLOSED:
            return Error("the controller is closed", result=result, serial=self._serial)
        if result == L.QDX_FORKED:
            return self._forked_error()
        text, status = self._error_text(result)
        if result == L.QDX_REFUSED:
            return Refused(text, status=status, result=result, serial=self._serial)
        return _EXCEPTIONS.get(result, Error)(text, result=result, serial=self._serial)

    def _error_text(self, result: int) -> Tuple[str, int]:
        """The handle's text for the failure just reported (the result's
        words when it has none) and the controller's status of a refusal."""
        buffer = create_string_buffer(_TEXT_SIZE)
        status = c_int()
        L.link.qdx_error(self._handle(), buffer, _TEXT_SIZE, byref(status))
        return _text(buffer.value) or _result_text(result), status.value

    def _call(self, what: str, function: Callable[..., int], *args: Any) -> None:
        result = function(self._handle(), *args)
        if result != L.QDX_OK:
            raise self._error(result, what)

    # -- the controller --

    @property
    def serial(self) -> str:
        """The serial number of the controller's USB bridge (no exchange)."""
        return self._serial

    @property
    def identity(self) -> str:
        """The controller's identity text, asked from the controller."""
        buffer = create_string_buffer(_TEXT_SIZE)
        self._call("identity", L.link.qdx_identity, buffer, _TEXT_SIZE)
        return _text(buffer.value)

    @property
    def vcc(self) -> float:
        """The supply voltage in volts (from channel 1's ADC)."""
        volts = c_double()
        self._call("vcc", L.control.qdxc_get_vcc, 1, byref(volts))
        return volts.value

    @property
    def limits(self) -> Dict[int, bool]:
        """The switch inputs: {channel: True when its switch is closed}."""
        byte = c_uint8()
        self._call("limits", L.link.qdx_limits, byref(byte))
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
        (see qdxlink.initialise_defaults()).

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
            step_mode: 0 full step .. 7 1/128 microstep.
            full_step_speed: FS_SPD in full steps/s (7.63 .. 15625).
            max_speed: MAX_SPEED in full steps/s (15.25 .. 15610).
            acc, dec: full steps/s^2 (14.55 .. 59590).
            config: the CONFIG register word.
            hold_power, run_power, acc_power, dec_power: percent (0 .. 99.6).

        Stops at the first failure.
        """
        group = Channels(self, channels)

        def real(name: str, v: Optional[float]) -> float:
            return math.nan if v is None else _real(name, v)

        def integer(name: str, v: Optional[int]) -> int:
            if v is None:
                return -1
            v = _integer(name, v)
            if v < 0:
                raise ValueError(f"{name} {v} is out of range")
            return v

        if not isinstance(release, bool):
            raise TypeError(f"release must be True or False, not {type(release).__name__}")
        self._call("initialise", L.control.qdxc_initialise_flags, group.mask,
                   L.QDXC_INIT_RELEASE if release else 0,
                   integer("step_mode", step_mode), real("full_step_speed", full_step_speed),
                   real("max_speed", max_speed), real("acc", acc), real("dec", dec),
                   integer("config", config), real("hold_power", hold_power),
                   real("run_power", run_power), real("acc_power", acc_power),
                   real("dec_power", dec_power))


class _Axes:
    """What one channel and several channels together have in common: every
    write goes to all of them in one request."""

    def __init__(self, controller: Controller, channel_numbers: Tuple[int, ...]) -> None:
        if not channel_numbers:
            raise ValueError("no channel given (channels are 1, 2, 3)")
        mask = 0
        for n in channel_numbers:
            if isinstance(n, bool) or not isinstance(n, numbers.Integral) or not 1 <= n <= 3:
                raise ValueError(f"channel {_shown(n)} does not exist (channels are 1, 2, 3)")
            mask |= 1 << (int(n) - 1)
        self.controller = controller
        self.numbers: Tuple[int, ...] = tuple(sorted(set(int(n) for n in channel_numbers)))
        self.mask: int = mask

    def _call(self, what: str, function: Callable[..., int], *args: Any) -> None:
        self.controller._call(what, function, self.mask, *args)

    # -- motion --

    def run(self, speed: float) -> bool:
        """Runs at speed (full steps/s, -15625 .. 15625; negative runs in
        reverse) until stopped.

        Returns True when the driver limits the speed to a lower MAX_SPEED
        (see set_speed_limits()), False when it runs at the speed asked.
        """
        limited = c_int()
        speed = _real("speed", speed)
        self._call(f"run speed {speed:g} steps/s", L.control.qdxc_run, speed, byref(limited))
        return bool(limited.value)

    def goto(self, position: int, wait: bool = False, timeout: Optional[float] = None) -> None:
        """Moves to the absolute position (microsteps, -2097152 .. 2097151),
        the shortest way. With wait=True returns when the move has ended
        (see wait() for timeout) and raises StoppedShort when it ended
        elsewhere (the home switch closed on the way), Fault when a driver
        fault showed (a stall, overcurrent, undervoltage, thermal shutdown;
        fault flags latched before the move are cleared first, and one that
        lasts raises Fault before anything moves). The controller refuses a
        goto while the channel is busy (Refused)."""
        position = _integer("position", position)
        timeout = _timeout(timeout)
        if wait:
            # The latched flags tell what happened since they were cleared:
            # a fault left from before (an earlier stall, the undervoltage of
            # power-up) must not be blamed on this move.
            channel = c_int()
            result = L.control.qdxc_clear_faults(self.controller._handle(), self.mask,
                                                 byref(channel))
            if result == L.QDX_FAULT:
                raise self._fault(result, channel.value, None, None)
            if result != L.QDX_OK:
                raise self.controller._error(result, "status before goto")
        self._call(f"position {position}", L.control.qdxc_goto, position)
        if wait:
            self.wait(timeout)
            self._check_arrival(position)

    def _check_arrival(self, target: int) -> None:
        channel, where, at_switch = c_int(), c_int32(), c_int()
        result = L.control.qdxc_check_arrival(self.controller._handle(), self.mask, target,
                                              byref(channel), byref(where), byref(at_switch))
        if result == L.QDX_FAULT:
            raise self._fault(result, channel.value, where.value, bool(at_switch.value))
        if result == L.QDX_STOPPED_SHORT:
            why = ("its home switch closed on the way" if at_switch.value
                   else "another command stopped it")
            raise StoppedShort(f"channel {channel.value} stopped at {where.value}, "
                               f"not at {target} ({why})", channel=channel.value,
                               position=where.value, at_switch=bool(at_switch.value),
                               result=result, serial=self.controller.serial)
        if result != L.QDX_OK:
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
                self.controller._call("status", L.control.qdxc_get_status, 1 << (n - 1),
                                      byref(word))
                if status is None or _fault_names(word.value):
                    channel, status = n, Status(word.value)
                if status.faults:
                    break
            where = c_int32()
            self.controller._call("position", L.control.qdxc_get_position,
                                  1 << (channel - 1), byref(where))
            position, at_switch = where.value, bool(status.switch_closed)
        except Error:
            # The fault is what the caller must hear; what could not be read
            # is left as the command layer told it.
            pass
        return Fault(text, channel=channel, position=position if position is not None else 0,
                     at_switch=bool(at_switch),
                     faults=status.faults if status is not None else (), status=status,
                     result=result, serial=self.controller.serial)

    def home(self, speed: float = 50, wait: bool = False,
             timeout: Optional[float] = None) -> bool:
        """Homes as the panel does: when the home switch is closed, moves off
        it in reverse at the minimum speed (ReleaseSW); otherwise moves
        forward at speed (full steps/s, qdxlink.home_speed_min() .. 15625)
        until it closes (GoUntil). The position is reset to 0 at the switch.

        Returns True when it moved off a closed switch, False when it moved
        towards the switch (for several channels each one's own switch
        decides; True when any moved off its switch). With wait=True returns
        when homing has ended.
        """
        timeout = _timeout(timeout)
        speed = _real("speed", speed)
        released = c_int()
        result = L.control.qdxc_home(self.controller._handle(), self.mask, speed,
                                     byref(released))
        if result == L.QDX_BAD_ARGUMENT:
            slowest = L.control.qdxc_home_speed_min()
            if speed < slowest:
                raise ValueError(f"home speed {speed:g} steps/s is below the slowest homing "
                                 f"speed, {slowest:g} full steps/s (nothing was sent)")
        if result != L.QDX_OK:
            raise self.controller._error(result, f"home speed {speed:g} steps/s")
        if wait:
            self.wait(timeout)
        return bool(released.value)

    def soft_stop(self) -> None:
        """Decelerates to a stop, then holds the position."""
        self._call("soft_stop", L.control.qdxc_soft_stop)

    def hard_stop(self) -> None:
        """Stops at once, then holds the position."""
        self._call("hard_stop", L.control.qdxc_hard_stop)

    def hiz(self) -> None:
        """Stops at once and puts the bridges in high impedance (the motor is
        free)."""
        self._call("hiz", L.control.qdxc_hiz)

    def wait(self, timeout: Optional[float] = None) -> None:
        """Waits until no channel here is busy (their STATUS BUSY flag).

        Args:
            timeout: seconds to wait at most, None for no limit.

        Raises Timeout when the time runs out; the motor is NOT stopped then.
        Latched status flags are not cleared. Ctrl-C (KeyboardInterrupt)
        during the wait soft-stops these channels before it propagates.
        """
        timeout = _timeout(timeout)
        deadline = None if timeout is None else time.monotonic() + timeout
        try:
            while True:
                left = _WAIT_SLICE_S if deadline is None else deadline - time.monotonic()
                piece = max(0.0, min(_WAIT_SLICE_S, left))
                result = L.control.qdxc_wait(self.controller._handle(), self.mask, piece, 0.0,
                                             None)
                if result == L.QDX_OK:
                    return
                if result != L.QDXC_TIMEOUT:
                    raise self.controller._error(result, "wait")
                if deadline is not None and time.monotonic() >= deadline:
                    raise Timeout(
                        f"{self._names()} still busy after {timeout:g} s; the motor was not "
                        "stopped", result=result, serial=self.controller.serial)
        except KeyboardInterrupt:
            try:
                self.soft_stop()
            except Error as e:
                # Ctrl-C still ends the script; the failed stop is said aloud.
                warnings.warn(f"{self._names()} of {self.controller.serial}: the soft stop "
                              f"after Ctrl-C failed ({e}); the motor may still be moving",
                              RuntimeWarning, stacklevel=2)
            raise

    # -- settings --

    def set_power(self, hold: Optional[float] = None, run: Optional[float] = None,
                  acc: Optional[float] = None, dec: Optional[float] = None) -> None:
        """Sets the motor power in percent of the supply (0 .. 99.6): hold
        (KVAL_HOLD, standing), run (KVAL_RUN, constant speed), acc (KVAL_ACC,
        accelerating), dec (KVAL_DEC, decelerating). Values not given are
        left as they are. Every value is checked before anything is sent: one
        out of range raises ValueError and sets none."""
        self._set_several("power", L.control.qdxc_set_power,
                          (("hold", hold), ("run", run), ("acc", acc), ("dec", dec)), "%")

    def set_speed_limits(self, max_speed: Optional[float] = None,
                         full_step_speed: Optional[float] = None,
                         acc: Optional[float] = None, dec: Optional[float] = None) -> None:
        """Sets the speed profile: max_speed (MAX_SPEED, full steps/s,
        15.25 .. 15610), full_step_speed (FS_SPD, full steps/s, 7.63 .. 15625:
        above it the driver leaves microstepping), acc and dec (full steps/s^2,
        14.55 .. 59590). Values not given are left as they are. Every value is
        checked before anything is sent: one out of range raises ValueError
        and sets none. The controller refuses acc and dec while the motor
        moves (Refused)."""
        self._set_several("speed profile", L.control.qdxc_set_speed_profile,
                          (("max_speed", max_speed), ("full_step_speed", full_step_speed),
                           ("acc", acc), ("dec", dec)), "")

    def _set_several(self, what: str, function: Callable[..., int],
                     values: Tuple[Tuple[str, Optional[float]], ...], unit: str) -> None:
        # None becomes NaN: the command layer leaves that register as it is.
        given = [math.nan if v is None else _real(name, v) for name, v in values]
        shown = ", ".join(f"{name} {v:g}{unit}" for (name, _), v in zip(values, given)
                          if not math.isnan(v))
        self._call(f"{what}: {shown}", function, *given)

    def set_step_mode(self, mode: int) -> None:
        """Sets STEP_MODE: 0 full step, 1 half step, ... 7 1/128 microstep.
        Positions count in microsteps of this mode. The controller takes it
        only with the bridges in high impedance (hiz())."""
        mode = _integer("mode", mode)
        self._call(f"step mode {mode}", L.control.qdxc_set_step_mode, mode)

    def set(self, command: int, bits: int, value: int) -> None:
        """Sends one raw driver command byte with value in a field of bits
        bits (0 .. 24), as the controller passes it to the L6470. The value
        must fit its field: -2**(bits-1) .. 2**bits - 1 (a negative value is
        sent in two's complement), else ValueError and nothing is sent."""
        command = _integer("command", command, 8, False)
        bits = _integer("bits", bits, 8)
        value = _integer("value", value)
        # The bits above the field would be cut off on the way without a
        # word (300 in 8 bits arrives as 44). A width outside 0 .. 24 is the
        # library's to refuse.
        if 0 <= bits <= 24:
            top = (1 << bits) - 1
            bottom = -(1 << (bits - 1)) if bits > 0 else 0
            if not bottom <= value <= top:
                raise ValueError(f"value {_shown(value)} does not fit in {bits} bits "
                                 f"({bottom} .. {top}); nothing was sent")
        self._call(f"set command 0x{command:02x} bits {bits}", L.link.qdx_set, bits, command,
                   value)

    def set_register(self, name: str, raw: int) -> None:
        """Writes a driver register by name ("MAX_SPEED", ...) with its raw
        value."""
        index = _register_index(name)
        raw = _integer("raw", raw)
        self._call(f"{name} value {raw}", L.control.qdxc_set_register, index, raw)

    def _names(self) -> str:
        listed = ", ".join(str(n) for n in self.numbers)
        return f"channel{'s' if len(self.numbers) > 1 else ''} {listed}"


class Channel(_Axes):
    """One channel (1, 2 or 3) of a controller: one L6470 driver and its motor.

    Reads:  position, status, clear_status(), get(), get_register(), registers()
    Moves:  run(), goto(), home(), soft_stop(), hard_stop(), hiz(), wait()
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
        """The position (ABS_POS) in microsteps, -2097152 .. 2097151.
        Assigning sets it without moving the motor (only while stopped)."""
        value = c_int32()
        self._call("position", L.control.qdxc_get_position, byref(value))
        return value.value

    @position.setter
    def position(self, position: int) -> None:
        position = _integer("position", position)
        self._call(f"position {position}", L.control.qdxc_set_position, position)

    @property
    def status(self) -> Status:
        """The decoded STATUS register; latched flags are not cleared."""
        word = c_uint16()
        self._call("status", L.control.qdxc_get_status, byref(word))
        return Status(word.value)

    def clear_status(self) -> Status:
        """The status word as the driver's GetStatus returns it, which clears
        the latched flags (after this read)."""
        word = c_uint16()
        self._call("clear_status", L.control.qdxc_clear_status, byref(word))
        return Status(word.value)

    def get(self, command: int, bits: int) -> int:
        """Sends one raw read command byte (GetParam of a register, or
        GetStatus) and returns the reply's 24-bit unsigned number."""
        command = _integer("command", command, 8, False)
        bits = _integer("bits", bits, 8)
        value = c_int32()
        self._call(f"get command 0x{command:02x} bits {bits}", L.link.qdx_get, bits, command,
                   byref(value))
        return value.value

    def get_register(self, name: str) -> int:
        """Reads a driver register by name ("ABS_POS", "MAX_SPEED", ...) and
        returns its raw value."""
        index = _register_index(name)
        value = c_int32()
        self._call(name, L.control.qdxc_get_register, index, byref(value))
        return value.value

    def registers(self) -> List[Register]:
        """Reads every driver register, in address order, with its value in
        its unit."""
        registers = []
        for index in range(L.control.qdxc_register_count()):
            address, bits, writable = c_uint8(), c_int8(), c_int()
            L.control.qdxc_register_info(index, byref(address), byref(bits), byref(writable))
            name = _text(L.control.qdxc_register_name(index))
            value = c_int32()
            self._call(name, L.control.qdxc_get_register, index, byref(value))
            text = create_string_buffer(64)
            L.control.qdxc_register_format(index, value.value, text, 64)
            number, unit = c_double(), c_char_p()
            has_unit = L.control.qdxc_register_value(index, value.value, byref(number),
                                                     byref(unit)) == L.QDX_OK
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
