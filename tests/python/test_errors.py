"""Failures of a controller in use: refused commands, time-outs, a silent
controller, a closed handle, and arguments out of range (nothing sent)."""

from __future__ import annotations

import math
import threading
from fractions import Fraction
import time

import pytest

import qdxlink
from simulator import wait_until


def test_refused_command_carries_the_controller_status(ctl):
    axis = ctl.channel(1)
    axis.run(150)
    assert wait_until(lambda: axis.status.motion != "stopped", 5)
    # ACC is writable only while the motor is stopped: the driver refuses it.
    with pytest.raises(qdxlink.Refused) as e:
        axis.set_speed_limits(acc=500)
    assert e.value.status == 2
    assert e.value.result is qdxlink.Result.REFUSED
    assert "busy" in e.value.text.lower()
    assert e.value.serial == ctl.serial and str(e.value).startswith(ctl.serial)
    assert axis.status.cmd_not_performed  # latched by the refusal
    axis.hard_stop()


def test_goto_while_busy_is_refused(ctl):
    axis = ctl.channel(1)
    axis.goto(-3000)
    with pytest.raises(qdxlink.Refused):
        axis.goto(-2000)
    axis.hard_stop()


def test_wait_timeout_leaves_the_motor_running(ctl):
    axis = ctl.channel(1)
    axis.goto(-5000)  # 25 s at 200 full steps/s, away from the home switch
    started = time.monotonic()
    with pytest.raises(qdxlink.Timeout) as e:
        axis.wait(timeout=0.3)
    assert time.monotonic() - started >= 0.3
    assert isinstance(e.value, TimeoutError)
    assert e.value.result is qdxlink.Result.TIMEOUT
    assert "not stopped" in str(e.value)
    assert axis.status.busy  # the library did not stop it
    with pytest.raises(qdxlink.Timeout):
        axis.wait(timeout=0)
    axis.hard_stop()


def test_silent_controller_is_not_responding(start_sim):
    sim = start_sim("--serial", "A1")
    with qdxlink.Controller("A1") as c:
        axis = c.channel(1)
        assert axis.position == 0
        sim.command("A1 silent on")
        for read in (lambda: axis.position, lambda: c.identity, lambda: axis.status,
                     lambda: c.limits):
            with pytest.raises(qdxlink.NotResponding) as e:
                read()
            assert "not responding" in str(e.value)
            assert e.value.result is qdxlink.Result.NOT_RESPONDING
        with pytest.raises(qdxlink.NotResponding):
            axis.wait(timeout=5)
        sim.command("A1 silent off")
        assert axis.position == 0  # answers again on the same handle


def test_closed_controller_raises_error(sim):
    c = qdxlink.Controller(sim.serial())
    axis = c.channel(1)
    c.close()
    c.close()  # twice is fine
    with pytest.raises(qdxlink.Error, match="closed"):
        axis.position
    with pytest.raises(qdxlink.Error, match="closed"):
        c.identity
    # Closed means released: it opens again.
    with qdxlink.Controller(sim.serial()) as again:
        assert again.channel(1).position == 0


# Each: the qdxsim fault raised on channel 1 during a move, the names Fault
# gives it, a word of the library's text for it, and whether the driver
# stops the motor for it (a stall only shows in STATUS; overcurrent shuts
# the bridges down only with CONFIG's OC_SD bit, which the panel's CONFIG
# leaves off).
FAULTS = [
    ("stall", ("stall_a", "stall_b"), "stall", False),
    ("stall-b", ("stall_b",), "bridge B", False),
    ("ocd", ("overcurrent",), "overcurrent", False),
    ("uvlo", ("uvlo",), "undervoltage", True),
    ("thsd", ("thermal_shutdown",), "thermal shutdown", True),
]


@pytest.mark.parametrize("flag, names, says, stops", FAULTS,
                         ids=[case[0] for case in FAULTS])
def test_fault_during_a_waited_goto_raises_fault(ctl, sim, flag, names, says, stops):
    axis = ctl.channel(1)
    target = -600  # 3 s at 200 full steps/s, away from the home switch

    def raise_fault() -> None:
        # Once the move is under way (the exchanges of the two threads are
        # serialised by the library).
        if wait_until(lambda: axis.status.busy, 10):
            sim.command(f"{sim.serial()} flag 1 {flag} on")

    helper = threading.Thread(target=raise_fault)
    helper.start()
    try:
        with pytest.raises(qdxlink.Fault) as e:
            axis.goto(target, wait=True, timeout=30)
    finally:
        helper.join(15)
    fault = e.value
    assert isinstance(fault, qdxlink.StoppedShort)
    assert fault.faults == names
    assert fault.status.faults == names and fault.status.raw == axis.status.raw
    assert fault.channel == 1 and fault.serial == ctl.serial
    assert says in fault.text and fault.text.startswith("channel 1")
    assert fault.position == axis.position
    if stops:
        assert target < fault.position < 0
        assert axis.status.hiz
    else:
        assert fault.position == target


def test_fault_flags_left_from_before_do_not_fail_a_move(ctl, sim):
    axis = ctl.channel(1)
    sim.command(f"{sim.serial()} flag 1 stall on")
    sim.command(f"{sim.serial()} flag 1 stall off")
    assert axis.status.faults == ("stall_a", "stall_b")  # latched
    axis.goto(-50, wait=True, timeout=30)
    assert axis.position == -50 and axis.status.faults == ()


def test_thermal_warning_is_no_fault(ctl, sim):
    axis = ctl.channel(1)
    sim.command(f"{sim.serial()} flag 1 thwrn on")
    axis.goto(-50, wait=True, timeout=30)
    status = axis.status
    assert axis.position == -50 and status.thermal_warning and status.faults == ()


def test_lasting_fault_raises_fault_before_anything_moves(ctl, sim):
    axis = ctl.channel(1)
    sim.command(f"{sim.serial()} flag 1 uvlo on")
    with pytest.raises(qdxlink.Fault) as e:
        axis.goto(-50, wait=True, timeout=30)
    assert e.value.faults == ("uvlo",) and "undervoltage" in e.value.text
    assert e.value.position == 0 and axis.position == 0
    sim.command(f"{sim.serial()} flag 1 uvlo off")
    axis.goto(-50, wait=True, timeout=30)  # the fault is over: it moves again
    assert axis.position == -50


# Each: what is called on an open, initialised controller, and what it raises.
BAD_ARGUMENTS = [
    ("goto above the 22-bit range", lambda c: c.channel(1).goto(2097152), ValueError),
    ("goto below the 22-bit range", lambda c: c.channel(1).goto(-2097153), ValueError),
    ("goto beyond 32 bits", lambda c: c.channel(1).goto(2 ** 40 + 5), ValueError),
    ("goto with a float", lambda c: c.channel(1).goto(1.5), TypeError),
    ("goto with a negative timeout", lambda c: c.channel(1).goto(10, True, -1), ValueError),
    ("position out of range", lambda c: setattr(c.channel(1), "position", 2 ** 21),
     ValueError),
    ("run too fast", lambda c: c.channel(1).run(15626), ValueError),
    ("run too fast in reverse", lambda c: c.channel(1).run(-15626), ValueError),
    ("run at NaN", lambda c: c.channel(1).run(math.nan), ValueError),
    ("run with a text", lambda c: c.channel(1).run("fast"), TypeError),
    ("run faster than any float", lambda c: c.channel(1).run(10 ** 400), ValueError),
    ("run in reverse faster than any float", lambda c: c.channel(1).run(-10 ** 400),
     ValueError),
    ("run at a fraction beyond any float", lambda c: c.channel(1).run(Fraction(10 ** 400, 3)),
     ValueError),
    ("home at speed 0", lambda c: c.channel(1).home(0), ValueError),
    ("home below the slowest homing speed", lambda c: c.channel(1).home(1e-9), ValueError),
    ("home faster than any float", lambda c: c.channel(1).home(10 ** 400), ValueError),
    ("hold power beyond any float", lambda c: c.channel(1).set_power(hold=10 ** 400),
     ValueError),
    ("wait beyond any float", lambda c: c.channel(1).wait(10 ** 400), ValueError),
    ("home in reverse", lambda c: c.channel(1).home(-50), ValueError),
    ("hold power above 99.6 %", lambda c: c.channel(1).set_power(hold=100), ValueError),
    ("run power below 0 %", lambda c: c.channel(1).set_power(run=-1), ValueError),
    ("max speed too high", lambda c: c.channel(1).set_speed_limits(max_speed=15611),
     ValueError),
    ("acceleration too low", lambda c: c.channel(1).set_speed_limits(acc=14), ValueError),
    ("power with a good and a bad value",
     lambda c: c.channel(1).set_power(hold=50, run=100), ValueError),
    ("speed profile with a good and a bad value",
     lambda c: c.channel(1).set_speed_limits(max_speed=500, dec=1e6), ValueError),
    ("step mode 8", lambda c: c.channel(1).set_step_mode(8), ValueError),
    ("raw set with 25 bits", lambda c: c.channel(1).set(bits=25, command=0x09, value=0),
     ValueError),
    ("raw get with -1 bits", lambda c: c.channel(1).get(bits=-1, command=0x29), ValueError),
    ("raw set of command 256", lambda c: c.channel(1).set(bits=8, command=256, value=0),
     ValueError),
    ("raw set of 300 in an 8-bit field",
     lambda c: c.channel(1).set(bits=8, command=0x0A, value=300), ValueError),
    ("raw set of -129 in an 8-bit field",
     lambda c: c.channel(1).set(bits=8, command=0x0A, value=-129), ValueError),
    ("raw set of 2**22 in a 22-bit field",
     lambda c: c.channel(1).set(bits=22, command=0x01, value=2 ** 22), ValueError),
    ("raw set of 1 in a field of no bits",
     lambda c: c.channel(1).set(bits=0, command=0xB8, value=1), ValueError),
    # The order of the earlier (command, bits) signature would be read as
    # (bits, command) by C and qdxctl: it is refused, never swapped.
    ("raw set in positional order", lambda c: c.channel(1).set(0x01, 22, 777), TypeError),
    ("raw get in positional order", lambda c: c.channel(1).get(0x21, 22), TypeError),
    ("register value beyond its width", lambda c: c.channel(1).set_register("KVAL_RUN", 256),
     ValueError),
    ("unknown register", lambda c: c.channel(1).get_register("NOPE"), ValueError),
    ("wait with a negative timeout", lambda c: c.channel(1).wait(-1), ValueError),
    ("channel 0", lambda c: c.channel(0), ValueError),
    ("channel 4", lambda c: c.channel(4), ValueError),
    ("channels 1 and 5", lambda c: c.channels(1, 5), ValueError),
    ("initialise with max speed too high",
     lambda c: c.initialise(max_speed=1e9), ValueError),
    ("initialise with a negative step mode",
     lambda c: c.initialise(step_mode=-1), ValueError),
    ("initialise with a good and a bad value",
     lambda c: c.initialise(acc=500, dec=0), ValueError),
    ("initialise with NaN", lambda c: c.initialise(acc=math.nan), ValueError),
]


@pytest.mark.parametrize("call, raises", [case[1:] for case in BAD_ARGUMENTS],
                         ids=[case[0] for case in BAD_ARGUMENTS])
def test_bad_argument_raises_before_anything_is_sent(ctl, tmp_path, call, raises):
    trace = tmp_path / "trace.txt"
    qdxlink.trace(str(trace))
    try:
        with pytest.raises(raises):
            call(ctl)
    finally:
        qdxlink.trace(None)
    sent = trace.read_text() if trace.exists() else ""
    assert sent == "", f"frames were sent:\n{sent}"
    # The controller is unchanged and still answers.
    assert ctl.channel(1).position == 0


# Each: what is called with a value out of range, and the quantity whose range
# (the command layer's, as ranges() gives it) the ValueError must name.
RANGE_MESSAGES = [
    ("goto", lambda c: c.channel(1).goto(2 ** 21), "position"),
    ("run", lambda c: c.channel(1).run(-1e6), "run_speed"),
    ("max speed", lambda c: c.channel(1).set_speed_limits(full_step_speed=500,
                                                          max_speed=1e6), "max_speed"),
    ("deceleration", lambda c: c.channel(1).set_speed_limits(dec=1), "acceleration"),
    ("power", lambda c: c.channel(1).set_power(run=120), "power"),
    ("step mode", lambda c: c.channel(1).set_step_mode(9), "step_mode"),
    ("initialise", lambda c: c.initialise(max_speed=50, run_power=-3), "power"),
]


@pytest.mark.parametrize("call, quantity", [case[1:] for case in RANGE_MESSAGES],
                         ids=[case[0] for case in RANGE_MESSAGES])
def test_value_out_of_range_names_the_layers_range(ctl, call, quantity):
    with pytest.raises(ValueError) as e:
        call(ctl)
    allowed = qdxlink.ranges()[quantity]
    assert allowed.text in str(e.value) and allowed.unit in str(e.value)
    assert "nothing was sent" in str(e.value)


def test_home_below_the_slowest_speed_names_it(ctl):
    slowest = qdxlink.home_speed_min()
    assert 0 < slowest < 1
    with pytest.raises(ValueError) as e:
        ctl.channel(1).home(slowest / 2)
    assert f"{slowest:g} full steps/s" in str(e.value)
    # The slowest itself is taken, and homing at it moves the motor.
    ctl.channel(1).home(slowest)
    assert wait_until(lambda: ctl.channel(1).status.motion != "stopped", 5)
    ctl.channel(1).hard_stop()


def test_huge_numbers_say_so_briefly(ctl):
    with pytest.raises(ValueError) as e:
        ctl.channel(1).run(10 ** 5000)
    assert len(str(e.value)) < 120 and "speed" in str(e.value)


def test_trace_records_frames(ctl, tmp_path):
    trace = tmp_path / "trace.txt"
    qdxlink.trace(str(trace))
    try:
        ctl.channel(1).position
    finally:
        qdxlink.trace(None)
    assert trace.read_text().count("\n") >= 2  # the request and its reply
    missing = tmp_path / "no" / "such" / "folder" / "trace.txt"
    with pytest.raises(qdxlink.Error) as e:
        qdxlink.trace(str(missing))
    # The library's reason: which file, and why it cannot be written.
    assert str(missing) in str(e.value) and "No such file or directory" in str(e.value)
