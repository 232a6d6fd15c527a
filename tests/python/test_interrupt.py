"""Ctrl-C while channels move: the command layer's interrupt policy, the same
as qdxctl's. The first Ctrl-C soft-stops the channels waited for; a second
one while they decelerate stops them hard; then the KeyboardInterrupt
propagates. A stop that fails is said in a RuntimeWarning."""

from __future__ import annotations

import _thread
import os
import signal
import threading
import time
from typing import Iterator

import pytest

import qdxlink
from simulator import wait_until

INTERRUPTS = {
    "interrupt_main": _thread.interrupt_main,
    "SIGINT": lambda: os.kill(os.getpid(), signal.SIGINT),
}

# Each: a move with wait=True and where its channels stand after a soft stop
# a moment (0.5 s, at 200 full steps/s) after it began. The goto would go on
# for 25 s without the stop; homing reaches the switch 300 full steps ahead
# after 15 s.
MOVES = {
    "goto": (lambda axes: axes.goto(-5000, wait=True, timeout=60), (-1000, 0)),
    "home": (lambda axes: axes.home(speed=20, wait=True, timeout=60), (0, 290)),
    "find_home": (lambda axes: axes.find_home(speed=20, timeout=60), (0, 290)),
}


@pytest.fixture
def main_thread() -> None:
    if threading.current_thread() is not threading.main_thread():
        pytest.fail("signals reach only the main thread: run pytest without threads")


def _all_stopped(axes: qdxlink.Channels) -> bool:
    return not any(s.busy or s.motion != "stopped" for s in axes.statuses.values())


@pytest.mark.parametrize("move, between", MOVES.values(), ids=MOVES.keys())
@pytest.mark.parametrize("interrupt", INTERRUPTS.values(), ids=INTERRUPTS.keys())
@pytest.mark.parametrize("channels", [(1,), (1, 3)], ids=["one channel", "two channels"])
def test_keyboard_interrupt_during_a_waited_move_soft_stops(ctl, main_thread, interrupt,
                                                             channels, move, between):
    axes = ctl.channels(*channels)
    timer = threading.Timer(0.5, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            move(axes)
    finally:
        timer.cancel()
    # Stopped when the interrupt propagates: each decelerated and stands far
    # short of where it was going.
    assert _all_stopped(axes)
    low, high = between
    for number, position in axes.positions.items():
        assert low < position < high, (number, position)
    assert ctl.channel(2).position == 0


@pytest.fixture
def slow_deceleration(ctl) -> Iterator[float]:
    """Channel 1 decelerates as slowly as the driver can, so that a soft stop
    from 200 full steps/s takes over 10 s; yields the distance that soft
    stop covers, in full steps."""
    slowest = qdxlink.ranges()["acceleration"].min
    ctl.channel(1).set_speed_limits(dec=slowest)
    yield 200 ** 2 / (2 * slowest)


def test_second_interrupt_stops_hard(ctl, main_thread, slow_deceleration, monkeypatch):
    axis = ctl.channel(1)
    seen = {}
    # The package's wait for its stop thread, watched: the second Ctrl-C
    # must come while the main thread waits there.
    waiting = threading.Event()

    def pause(seconds: float) -> None:
        waiting.set()
        time.sleep(seconds)

    monkeypatch.setattr(qdxlink.controller, "_pause", pause)

    def interrupt_twice() -> None:
        if not wait_until(lambda: axis.status.motion == "constant speed", 10):
            return
        os.kill(os.getpid(), signal.SIGINT)
        # The soft stop has begun when the motor decelerates.
        if wait_until(lambda: axis.status.motion == "decelerating", 10):
            seen["decelerating at"] = axis.position
            if waiting.wait(10):
                os.kill(os.getpid(), signal.SIGINT)

    helper = threading.Thread(target=interrupt_twice)
    helper.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            axis.goto(-5000, wait=True, timeout=60)
    finally:
        helper.join(30)
    assert "decelerating at" in seen, "the soft stop never began"
    assert _all_stopped(ctl.channels(1))
    # Stopped hard soon after the second Ctrl-C: far less than the soft
    # stop's way (a quarter of it would take over 2 s of deceleration).
    travelled = seen["decelerating at"] - axis.position
    assert 0 <= travelled < slow_deceleration / 4, (travelled, slow_deceleration)


def test_failed_stop_after_interrupt_warns(ctl, sim, main_thread):
    axis = ctl.channel(1)

    def silence_then_interrupt(signum: int, frame: object) -> None:
        # Runs on the main thread between two slices of the wait: the
        # controller goes silent, so the stop that follows cannot be sent.
        sim.command(f"{sim.serial()} silent on")
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGINT, silence_then_interrupt)
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.warns(RuntimeWarning, match="may still be moving") as warned:
            with pytest.raises(KeyboardInterrupt):
                axis.goto(-5000, wait=True, timeout=60)
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)
        sim.command(f"{sim.serial()} silent off")
    assert "channel 1" in str(warned[0].message) and ctl.serial in str(warned[0].message)
    assert axis.status.busy  # the stop did not reach it
    axis.hard_stop()

