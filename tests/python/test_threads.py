"""Several controllers in one process, each driven from its own thread."""

from __future__ import annotations

import threading

import qdxlink
from conftest import TEST_SETTINGS


def test_two_controllers_in_two_threads(start_sim):
    start_sim("--count", "2", "--serial", "A1", "--serial", "B2")
    targets = {"A1": 700, "B2": -900}
    results: dict = {}
    errors: list = []
    barrier = threading.Barrier(2)

    def drive(serial: str) -> None:
        try:
            # Opened on its own thread: an open failure's reason is per thread.
            with qdxlink.Controller(serial) as c:
                c.initialise(**TEST_SETTINGS)
                axis = c.channel(1)
                barrier.wait(timeout=10)
                axis.goto(targets[serial])
                reads = [axis.position for _ in range(50)]  # exchanges while it moves
                axis.wait(timeout=30)
                results[serial] = (c.serial, axis.position, reads)
        except BaseException as e:  # reported by the main thread
            errors.append((serial, e))

    threads = [threading.Thread(target=drive, args=(s,)) for s in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not errors, errors
    for serial, target in targets.items():
        opened, position, reads = results[serial]
        assert opened == serial
        assert position == target
        # Each thread saw only its own axis: moving towards its own target.
        direction = 1 if target > 0 else -1
        assert all(direction * r >= 0 for r in reads)
        assert reads == sorted(reads, reverse=direction < 0)


def test_one_controller_shared_by_threads(ctl):
    # Exchanges on one handle are serialised by the library: readers on
    # several threads all get sound values while another moves the axis.
    axis = ctl.channel(1)
    errors: list = []
    seen: list = []

    def read() -> None:
        try:
            for _ in range(40):
                seen.append(axis.position)
                ctl.channel(2).status
        except BaseException as e:
            errors.append(e)

    axis.goto(250)
    threads = [threading.Thread(target=read) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    axis.wait(timeout=30)
    assert not errors, errors
    assert all(0 <= p <= 250 for p in seen)
    assert axis.position == 250
