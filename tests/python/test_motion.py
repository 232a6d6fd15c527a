"""Moves, homing and the decoded status of a simulated controller."""

from __future__ import annotations

import ctypes

import pytest

import qdxlink
from conftest import TEST_SETTINGS
from simulator import wait_until


def test_goto_with_wait_reaches_its_target(ctl):
    axis = ctl.channel(1)
    for target in (150, -220, 0):
        axis.goto(target, wait=True, timeout=30)
        assert axis.position == target
        status = axis.status
        assert not status.busy
        assert status.motion == "stopped"


def test_goto_with_wait_that_stops_at_the_switch_raises_stopped_short(ctl):
    # The switch 300 full steps ahead hard-stops a goto beyond it: the wait
    # ends, but the axis is not where it was sent.
    axis = ctl.channel(1)
    with pytest.raises(qdxlink.StoppedShort) as stopped:
        axis.goto(1000, wait=True, timeout=30)
    assert stopped.value.channel == 1
    assert stopped.value.at_switch is True
    assert 290 <= stopped.value.position <= 300
    assert axis.position == stopped.value.position
    assert "not at 1000" in str(stopped.value)


def test_goto_without_wait_returns_while_moving(ctl):
    axis = ctl.channel(2)
    axis.goto(-400)
    assert axis.status.busy
    axis.wait(timeout=30)
    assert axis.position == -400


def test_position_is_set_without_moving(ctl):
    axis = ctl.channel(3)
    axis.position = 1234
    assert axis.position == 1234
    assert not axis.status.busy
    axis.goto(1200, wait=True, timeout=30)
    assert axis.position == 1200


def test_home_with_the_switch_open_goes_to_the_switch(ctl):
    axis = ctl.channel(1)
    assert not ctl.limits[1]
    released = axis.home(speed=150, wait=True, timeout=30)
    assert released is False  # GoUntil towards the switch
    status = axis.status
    assert status.switch_closed and not status.busy
    assert ctl.limits[1]
    assert axis.position == 0  # reset at the switch
    assert not ctl.limits[2]  # the other channels did not move


def test_home_with_the_switch_closed_moves_off_it(ctl):
    axis = ctl.channel(1)
    axis.home(speed=150, wait=True, timeout=30)
    assert axis.status.switch_closed
    released = axis.home(wait=True, timeout=60)
    assert released is True  # ReleaseSW: the switch was closed
    status = axis.status
    assert not status.switch_closed and not status.busy
    assert axis.position == 0
    assert not ctl.limits[1]


@pytest.mark.parametrize("on_switch", [False, True], ids=["switch open", "switch closed"])
def test_find_home_ends_at_the_switch_however_it_begins(ctl, on_switch):
    axis = ctl.channel(1)
    if on_switch:
        axis.home(speed=150, wait=True, timeout=30)
        assert ctl.limits[1]
    axis.position = 777
    assert axis.find_home(speed=150, timeout=60) is on_switch  # released first?
    status = axis.status
    assert status.switch_closed and not status.busy
    assert axis.position == 0
    assert ctl.limits == {1: True, 2: False, 3: False}


def test_find_home_that_runs_out_of_time_leaves_the_motor_moving(ctl):
    axis = ctl.channel(1)
    with pytest.raises(qdxlink.Timeout) as caught:
        axis.find_home(speed=20, timeout=0.3)
    assert caught.value.result is qdxlink.Result.TIMEOUT
    assert axis.status.busy
    axis.hard_stop()


def test_run_and_stops(ctl):
    axis = ctl.channel(1)
    assert axis.run(-100) is False
    assert wait_until(lambda: axis.status.motion == "constant speed", 10)
    status = axis.status
    assert status.busy is False  # Run is no longer busy once at speed
    assert status.forward is False
    start = axis.position
    assert wait_until(lambda: axis.position < start - 5, 5)
    axis.soft_stop()
    axis.wait(timeout=10)
    assert axis.status.motion == "stopped"
    axis.run(50)
    assert wait_until(lambda: axis.status.forward, 5)
    axis.hard_stop()
    assert axis.status.motion == "stopped"
    axis.hiz()
    assert axis.status.hiz


def test_run_above_max_speed_says_it_is_limited(ctl):
    axis = ctl.channel(1)
    assert axis.run(500) is True  # MAX_SPEED is 200 full steps/s here
    axis.hard_stop()


def test_status_fields_and_mapping(sim):
    with qdxlink.Controller(sim.serial()) as c:
        axis = c.channel(1)
        # Power-up: bridges in high impedance, undervoltage latched.
        status = axis.status
        assert status.hiz and status.uvlo
        assert status["hiz"] is True
        assert status["motion"] == "stopped"
        assert dict(status)["uvlo"] is True
        assert set(status) >= {"hiz", "busy", "switch_closed", "switch_event", "forward",
                               "uvlo", "motion"}
        assert all(isinstance(v, bool) for k, v in status.items() if k != "motion")
        assert isinstance(status.raw, int)
        with pytest.raises(AttributeError):
            status.no_such_flag
        # Reading STATUS keeps latched flags; GetStatus returns and clears them.
        assert axis.status.uvlo
        assert axis.clear_status().uvlo
        assert not axis.status.uvlo
        c.initialise()
        status = axis.status
        assert not status.hiz and not status.busy
        assert "motion='stopped'" in repr(status)


def test_switch_event_is_latched_until_cleared(ctl):
    axis = ctl.channel(1)
    axis.home(speed=150, wait=True, timeout=30)
    assert axis.status.switch_event
    axis.clear_status()
    assert not axis.status.switch_event


def test_channels_move_together(ctl):
    both = ctl.channels(1, 3)
    assert len(both) == 2 and [c.number for c in both] == [1, 3]
    both.goto(250, wait=True, timeout=30)
    assert both.positions == {1: 250, 3: 250}
    assert ctl.channel(2).position == 0
    assert all(not s.busy for s in both.statuses.values())


def test_registers_by_name(ctl):
    axis = ctl.channel(1)
    axis.position = -5
    registers = {r.name: r for r in axis.registers()}
    assert "ABS_POS" in registers and "MAX_SPEED" in registers
    assert "-5" in registers["ABS_POS"].text
    assert not registers["STATUS"].writable
    raw = axis.get_register("max_speed")  # names are case-insensitive
    assert raw == registers["MAX_SPEED"].raw
    axis.set_register("MAX_SPEED", raw - 1)
    assert axis.get_register("MAX_SPEED") == raw - 1


def test_raw_set_and_get(ctl):
    axis = ctl.channel(2)
    address = {r.name: r for r in axis.registers()}["ABS_POS"].address
    # SetParam(ABS_POS) is the register's address.
    axis.set(bits=22, command=address, value=777)
    assert axis.get(bits=22, command=0x20 | address) == 777  # GetParam
    assert axis.position == 777
    # The ends of a field are taken: a negative value in two's complement,
    # the largest unsigned one whole.
    axis.set(bits=22, command=address, value=-2 ** 21)
    assert axis.position == -2 ** 21
    registers = {r.name: r for r in axis.registers()}
    axis.set(bits=8, command=registers["KVAL_RUN"].address, value=255)
    assert axis.get_register("KVAL_RUN") == 255


def test_settings_are_taken(ctl):
    axis = ctl.channel(1)
    axis.set_power(hold=10, run=50.5, acc=60, dec=60)
    axis.set_speed_limits(max_speed=100, full_step_speed=500, acc=300, dec=300)
    registers = {r.name: r for r in axis.registers()}
    # Each register holds the value asked, to within one step of its field.
    for name, asked, unit, step in (("KVAL_HOLD", 10, "%", 0.4), ("KVAL_RUN", 50.5, "%", 0.4),
                                    ("KVAL_ACC", 60, "%", 0.4), ("KVAL_DEC", 60, "%", 0.4),
                                    ("MAX_SPEED", 100, "steps/s", 15.26),
                                    ("FS_SPD", 500, "steps/s", 15.26),
                                    ("ACC", 300, "steps/s^2", 14.56),
                                    ("DEC", 300, "steps/s^2", 14.56)):
        assert registers[name].unit == unit, name
        assert abs(registers[name].value - asked) <= step, (name, registers[name])
    assert registers["CONFIG"].value is None and registers["CONFIG"].unit == ""
    # The other channels kept theirs.
    assert ctl.channel(2).get_register("KVAL_RUN") != registers["KVAL_RUN"].raw
    axis.goto(40, wait=True, timeout=30)
    assert axis.position == 40


def test_initialise_again_with_the_same_values_keeps_working(ctl):
    axis = ctl.channel(1)
    axis.goto(-20, wait=True, timeout=30)
    # The second run of the same initialisation finds every value in place:
    # nothing the energised driver would refuse is written.
    ctl.initialise(**TEST_SETTINGS)
    status = axis.status
    assert not status.hiz and not status.cmd_not_performed
    assert axis.position == -20
    axis.goto(-40, wait=True, timeout=30)
    assert axis.position == -40


@pytest.mark.parametrize("change", [{"step_mode": 2}, {"config": 0x1E80}],
                         ids=["step mode", "config"])
def test_initialise_refuses_a_change_the_energised_driver_would_refuse(ctl, change):
    (name, value), = change.items()
    register = name.upper() if name == "config" else "STEP_MODE"
    before = ctl.channel(1).get_register(register)
    with pytest.raises(qdxlink.Refused) as e:
        ctl.initialise(**{**TEST_SETTINGS, **change})
    # The library's one line, reason and remedy, passed on as it is.
    text = e.value.text
    assert "\n" not in text and register in text and "release=True" in text
    assert str(e.value) == f"{ctl.serial}: {text}"
    assert ctl.channel(1).get_register(register) == before  # nothing written
    assert not ctl.channel(1).status.hiz
    # Released first, the change is taken, and the motor is energised again.
    ctl.initialise(release=True, **{**TEST_SETTINGS, **change})
    assert ctl.channel(1).get_register(register) == value
    assert not ctl.channel(1).status.hiz


def test_initialise_defaults_are_the_panel_values():
    defaults = qdxlink.initialise_defaults()
    assert set(defaults) == {"step_mode", "full_step_speed", "max_speed", "acc", "dec",
                             "config", "hold_power", "run_power", "acc_power", "dec_power"}
    # The package reads them through the settings struct: member for member
    # the values the older call gives one by one (a struct laid out
    # otherwise than the C one would shift them).
    from qdxlink import _library
    older = _library.control().qdxc_initialise_defaults
    older.restype = None
    outs = [ctypes.c_int()] + [ctypes.c_double() for _ in range(4)] + [ctypes.c_int32()] + [
        ctypes.c_double() for _ in range(4)]
    older(*(ctypes.byref(o) for o in outs))
    # qdxc_initialise_defaults's parameters, in their order.
    names = ("step_mode", "full_step_speed", "max_speed", "acc", "dec", "config", "hold_power",
             "run_power", "acc_power", "dec_power")
    assert defaults == {name: o.value for name, o in zip(names, outs)}
    assert isinstance(defaults["step_mode"], int) and isinstance(defaults["config"], int)
    # Each within the range the command layer takes.
    ranges = qdxlink.ranges()
    for name, quantity in (("step_mode", "step_mode"), ("full_step_speed", "full_step_speed"),
                           ("max_speed", "max_speed"), ("acc", "acceleration"),
                           ("dec", "acceleration"), ("config", "config"),
                           ("hold_power", "power"), ("run_power", "power"),
                           ("acc_power", "power"), ("dec_power", "power")):
        assert ranges[quantity].min <= defaults[name] <= ranges[quantity].max, name


def test_home_without_a_speed_takes_the_layers_default(ctl, tmp_path):
    # The same requests as home at the default speed given by hand.
    axis = ctl.channel(1)
    frames = []
    for speed in (None, qdxlink.home_speed_default()):
        trace = tmp_path / f"home-{speed}.txt"
        qdxlink.trace(str(trace))
        try:
            axis.home(speed=speed)
        finally:
            qdxlink.trace(None)
        axis.hard_stop()
        axis.position = 0
        frames.append([line.split(" ", 1)[1] for line in trace.read_text().splitlines()
                       if " > " in line])
    assert frames[0] == frames[1] and frames[0]


@pytest.mark.parametrize("number", [1, 2, 3])
def test_each_channel_reads_its_own_supply(start_sim, number, tmp_path):
    sim = start_sim("--vcc", "12")
    with qdxlink.Controller(sim.serial()) as c:
        trace = tmp_path / "trace.txt"
        qdxlink.trace(str(trace))
        try:
            volts = c.channel(number).vcc
        finally:
            qdxlink.trace(None)
    assert volts == pytest.approx(12, abs=1)
    request = trace.read_text().splitlines()[0]
    assert f" channel 0x{1 << (number - 1):x} " in request, request


def test_home_of_several_channels_each_by_its_own_switch(ctl):
    ctl.channel(1).home(speed=150, wait=True, timeout=30)
    assert ctl.limits == {1: True, 2: False, 3: False}
    both = ctl.channels(1, 2)
    assert both.home(speed=150, wait=True, timeout=60) is True  # channel 1 moved off
    assert ctl.limits == {1: False, 2: True, 3: False}
    assert both.positions == {1: 0, 2: 0}
