"""Exceptions of the qdxlink package.

Every failure the libraries report becomes an exception whose message is the
library's own text (the same words qdxctl and the panel show). The kind of
failure is the exception's class:

    Error               any failure of the library (base class)
    NotFound            no controller, or none with the serial number asked
    SeveralFound        no serial number given and several controllers found
    Busy                the device is held by another program
    PermissionDenied    the user may not open the device (also a PermissionError)
    NotResponding       the controller sent no valid reply in time
    Refused             the controller answered with a non-zero status (.status)
    Timeout             a wait ran out; the motor was NOT stopped (also a TimeoutError)
    StoppedShort        a goto with wait ended elsewhere than its target (.channel,
                        .position, .at_switch)
    Fault               a goto with wait was ended by a driver fault: stall,
                        overcurrent, undervoltage or thermal shutdown (a
                        StoppedShort with .faults and .status)
    Forked              the controller was opened by the parent of this process
                        (before fork()); the child must open its own

A value outside its documented range raises the built-in ValueError instead,
and nothing is sent to the controller.

Every Error has .result, the library's result code as a Result (an IntEnum
with the names of qdx_result in qdxlink_handle.h without their QDX_ prefix:
Result.TIMEOUT is QDX_TIMEOUT, -10).
"""

from __future__ import annotations

import enum
from typing import TYPE_CHECKING, Optional, Tuple

if TYPE_CHECKING:
    from .controller import Status

__all__ = [
    "Result",
    "Error",
    "NotFound",
    "SeveralFound",
    "Busy",
    "PermissionDenied",
    "NotResponding",
    "Refused",
    "Timeout",
    "StoppedShort",
    "Fault",
    "Forked",
]


class Result(enum.IntEnum):
    """The result codes of both libraries (qdx_result, qdxlink_handle.h),
    named as there without the QDX_ prefix; a test compares the two.

    An IntEnum: a Result equals its number (Result.TIMEOUT == -10). A code
    this package does not know (from newer libraries) still becomes a
    Result, named UNKNOWN_ and its number.
    """

    OK = 0
    REFUSED = -1
    NOT_RESPONDING = -2
    BUSY = -3
    PERMISSION = -4
    NOT_FOUND = -5
    SEVERAL = -6
    BAD_ARGUMENT = -7
    CLOSED = -8
    IO = -9
    TIMEOUT = -10
    CANCELLED = -11
    STOPPED_SHORT = -12
    FAULT = -13
    FORKED = -14

    @classmethod
    def _missing_(cls, value: object) -> Optional["Result"]:
        if isinstance(value, bool) or not isinstance(value, int):
            return None
        unknown = int.__new__(cls, value)
        unknown._name_ = f"UNKNOWN_{value}"
        unknown._value_ = value
        return unknown


class Error(Exception):
    """A failure reported by the Quodrix libraries.

    Attributes:
        text: the library's text for the failure, unchanged.
        result: the library's result code as a Result, or None.
        serial: the serial number of the controller concerned, or None when
            the failure concerns no open controller (an open, a listing).
    """

    def __init__(self, text: str, *, result: Optional[int] = None,
                 serial: Optional[str] = None) -> None:
        super().__init__(f"{serial}: {text}" if serial else text)
        self.text = text
        self.result: Optional[Result] = None if result is None else Result(result)
        self.serial = serial


class NotFound(Error):
    """No controller is attached, or none with the serial number asked."""


class SeveralFound(Error):
    """No serial number was given and several controllers are attached.

    The message names their serial numbers; open one with
    ``Controller(serial)``.
    """


class Busy(Error):
    """The device is held by another program (or by this one)."""


class PermissionDenied(Error, PermissionError):
    """The user may not open the device (see ``qdxctl doctor``)."""


class NotResponding(Error):
    """The controller sent no valid reply in time."""


class Refused(Error):
    """The controller answered with a non-zero status.

    Attributes:
        status: the controller's status number (for example 2, "device
            busy": the driver does not take that command in its present
            state).
    """

    def __init__(self, text: str, *, status: int, result: Optional[int] = None,
                 serial: Optional[str] = None) -> None:
        super().__init__(text, result=result, serial=serial)
        self.status = status


class Timeout(Error, TimeoutError):
    """A wait ran out before the move ended.

    The motor is not stopped: it goes on with its command. Call
    ``soft_stop()`` or ``hard_stop()`` when it must not.
    """


class StoppedShort(Error):
    """A goto with wait=True ended elsewhere than its target: the channel was
    stopped on its way, by its home switch closing (which hard-stops the
    driver, .at_switch True) or by another command; or a home with
    wait=True ended with a channel's switch open, or still closed after its
    release. .channel (1..3) and .position (microsteps) tell where it
    stands."""

    def __init__(self, text: str, *, channel: int, position: int, at_switch: bool,
                 result: Optional[int] = None, serial: Optional[str] = None) -> None:
        super().__init__(text, result=result, serial=serial)
        self.channel = channel
        self.position = position
        self.at_switch = at_switch


class Fault(StoppedShort):
    """A goto with wait=True was ended by a driver fault, or a fault was
    latched during the move: a stall (step loss on bridge A or B),
    overcurrent, undervoltage or thermal shutdown. Overcurrent, undervoltage
    and thermal shutdown put the bridges in high impedance and stop the
    motor; a stall does not stop it, so the channel may stand at its target.

    Attributes (besides StoppedShort's .channel, .position, .at_switch):
        faults: the names of the fault flags that hold, as Status names them
            (e.g. ("stall_a", "stall_b"), ("overcurrent",)).
        status: the channel's Status as read after the move; its latched
            flags stay set until Channel.clear_status() or initialise().
    """

    def __init__(self, text: str, *, channel: int, position: int, at_switch: bool,
                 faults: Tuple[str, ...], status: Optional["Status"],
                 result: Optional[int] = None, serial: Optional[str] = None) -> None:
        super().__init__(text, channel=channel, position=position, at_switch=at_switch,
                         result=result, serial=serial)
        self.faults = faults
        self.status = status


class Forked(Error):
    """The controller was opened by the parent of this process, which then
    called fork(): the child may not use it (the parent goes on using it
    undisturbed). Closing it in the child, or the child's end, does not
    touch the parent's device. A child that needs a controller opens its
    own Controller."""
