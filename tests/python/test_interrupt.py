"""Ctrl-C during a wait soft-stops the channels waited for, then propagates."""

from __future__ import annotations

import _thread
import os
import signal
import threading

import pytest

from simulator import wait_until

INTERRUPTS = {
    "interrupt_main": _thread.interrupt_main,
    "SIGINT": lambda: os.kill(os.getpid(), signal.SIGINT),
}


@pytest.mark.parametrize("interrupt", INTERRUPTS.values(), ids=INTERRUPTS.keys())
@pytest.mark.parametrize("channels", [(1,), (1, 3)], ids=["one channel", "two channels"])
def test_keyboard_interrupt_during_wait_soft_stops(ctl, interrupt, channels):
    if threading.current_thread() is not threading.main_thread():
        pytest.fail("signals reach only the main thread: run pytest without threads")
    axes = ctl.channels(*channels)
    target = -5000  # 25 s at 200 full steps/s, away from the home switch
    timer = threading.Timer(0.5, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            axes.goto(target, wait=True, timeout=60)
    finally:
        timer.cancel()
    # Soft-stopped: each decelerates and stops far short of the target
    # (without the stop it would go on for 25 s).
    assert wait_until(lambda: not any(s.busy for s in axes.statuses.values()), 10)
    for number, position in axes.positions.items():
        assert -1000 < position < 0, (number, position)
    assert ctl.channel(2).position == 0
