"""Failures of a controller in use: refused commands, time-outs, a silent
controller, a closed handle, and arguments out of range (nothing sent)."""

from __future__ import annotations

import math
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
    ("home at speed 0", lambda c: c.channel(1).home(0), ValueError),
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
    ("raw set with 25 bits", lambda c: c.channel(1).set(0x09, 25, 0), ValueError),
    ("raw get with -1 bits", lambda c: c.channel(1).get(0x29, -1), ValueError),
    ("raw set of command 256", lambda c: c.channel(1).set(256, 8, 0), ValueError),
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


def test_trace_records_frames(ctl, tmp_path):
    trace = tmp_path / "trace.txt"
    qdxlink.trace(str(trace))
    try:
        ctl.channel(1).position
    finally:
        qdxlink.trace(None)
    assert trace.read_text().count("\n") >= 2  # the request and its reply
    with pytest.raises(qdxlink.Error):
        qdxlink.trace(str(tmp_path / "no" / "such" / "folder" / "trace.txt"))
