"""A process that forks while it holds a controller: whatever the child does
with the parent's controller (nothing, exit in any way, read, close), the
parent's controller goes on answering correctly, and the child is told it
may not use it.

The forking runs in a script of its own (not in pytest's process, whose
child would go on running tests after an exception)."""

from __future__ import annotations

import json
import subprocess
import sys
import textwrap

import pytest

from conftest import child_env

# argv: serial, what the child does. Prints one JSON object: the child's exit
# status, what the child reported, and what the parent read afterwards (and,
# for the "parent reads while the child reads" case, during the child's life).
SCRIPT = textwrap.dedent(r"""
    import gc, json, os, sys, time
    import qdxlink

    serial, action = sys.argv[1], sys.argv[2]
    ctl = qdxlink.Controller(serial)
    ctl.initialise(step_mode=0, max_speed=200, acc=400, dec=400)
    x, y = ctl.channel(1), ctl.channel(2)
    # Two reads with different answers: replies that went to the wrong
    # reader would show as one value in the other's place.
    x.position, y.position = 1234, -777
    identity = ctl.identity
    expected = {"x": 1234, "y": -777, "identity": identity}

    def parent_reads():
        return {"x": x.position, "y": y.position, "identity": ctl.identity}

    def report(fd, **what):
        os.write(fd, (json.dumps(what) + "\n").encode())

    def child(fd):
        # Every way a child can use, drop or end with the parent's controller.
        global ctl, x, y
        if action == "sys.exit":
            sys.exit(0)
        if action == "os._exit":
            os._exit(0)
        if action == "exception":
            with ctl:
                raise RuntimeError("the child fails")
        if action == "close":
            ctl.close()
            report(fd, closed=ctl.closed, repr=repr(ctl))
            sys.exit(0)
        if action == "garbage":
            del ctl, x, y
            gc.collect()
            sys.exit(0)
        if action in ("read", "reads while the parent reads"):
            calls = {"position": lambda: x.position, "status": lambda: x.status,
                     "identity": lambda: ctl.identity, "vcc": lambda: ctl.vcc,
                     "goto": lambda: x.goto(0, wait=True, timeout=5),
                     "wait": lambda: x.wait(1), "home": lambda: x.home(50),
                     "initialise": lambda: ctl.initialise(),
                     "channels": lambda: ctl.channels(1, 2).positions}
            rounds = 200 if action != "read" else 1
            seen = {}
            for _ in range(rounds):
                for name, call in calls.items():
                    try:
                        call()
                        seen[name] = "no error"
                    except qdxlink.Error as e:
                        seen[name] = [type(e).__name__, str(e)]
            report(fd, seen=seen)
            sys.exit(0)
        if action == "bypasses the package":
            # The package's own guard taken away: the library itself must
            # refuse the parent's handle in the child.
            ctl._forked = False
            seen = []
            for _ in range(50):
                try:
                    seen.append(x.position)
                except qdxlink.Error as e:
                    seen.append([type(e).__name__, e.result])
            report(fd, seen=seen)
            sys.exit(0)
        raise SystemExit(f"unknown action {action}")

    read_fd, write_fd = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_fd)
        try:
            child(write_fd)
        finally:
            os.close(write_fd)
    os.close(write_fd)
    during = []
    if action in ("reads while the parent reads", "bypasses the package"):
        # Reads of the parent while the child lives.
        while os.waitpid(pid, os.WNOHANG) == (0, 0):
            during.append(parent_reads())
        status = None
    else:
        status = os.waitpid(pid, 0)[1]
    child_said = os.read(read_fd, 65536).decode()
    after = [parent_reads() for _ in range(5)]
    x.goto(1300, wait=True, timeout=10)
    moved = x.position
    ctl.close()
    print(json.dumps({"child": child_said, "status": status, "expected": expected,
                      "during": during, "after": after, "moved": moved}))
""")

FORKED_TEXT = "opened by the parent process"


def run(sim, action: str) -> dict:
    done = subprocess.run([sys.executable, "-c", SCRIPT, sim.serial(), action],
                          env=child_env(), capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    return json.loads(done.stdout.splitlines()[-1])


def assert_parent_undisturbed(result: dict) -> None:
    expected = result["expected"]
    for reads in result["during"] + result["after"]:
        assert reads == expected
    assert result["moved"] == 1300


@pytest.mark.parametrize("action", ["sys.exit", "os._exit", "exception", "garbage", "close"])
def test_child_that_ends_leaves_the_parent_controller_working(sim, action):
    result = run(sim, action)
    assert_parent_undisturbed(result)
    if action == "exception":
        assert result["status"] != 0  # the child's exception ended it with status 1
    if action == "close":
        # Closing in the child closes nothing of the parent's.
        said = json.loads(result["child"])
        assert said["closed"] is True and FORKED_TEXT in said["repr"]


def test_child_that_uses_the_parent_controller_gets_forked(sim):
    result = run(sim, "read")
    seen = json.loads(result["child"])["seen"]
    for name, outcome in seen.items():
        assert outcome != "no error", name
        kind, text = outcome
        assert kind == "Forked", (name, outcome)
        assert text.startswith(f"{sim.serial()}: ")
        assert FORKED_TEXT in text and "open a Controller of its own" in text
    assert_parent_undisturbed(result)


def test_parent_reads_correct_values_while_the_child_tries_to_read(sim):
    result = run(sim, "reads while the parent reads")
    assert all(outcome[0] == "Forked" for outcome in json.loads(result["child"])["seen"].values())
    assert result["during"]  # the parent did read while the child was at it
    assert_parent_undisturbed(result)


def test_library_refuses_the_parent_handle_in_the_child(sim):
    # Without the package's guard, the library's result for the parent's
    # handle in a child is QDX_FORKED, raised as Forked.
    import qdxlink

    result = run(sim, "bypasses the package")
    seen = json.loads(result["child"])["seen"]
    assert seen == [["Forked", -14]] * len(seen)
    assert issubclass(qdxlink.Forked, qdxlink.Error)
    assert_parent_undisturbed(result)
