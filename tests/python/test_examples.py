"""The examples in python/examples/, run as a user runs them, against the
simulator."""

from __future__ import annotations

import csv
import signal
import subprocess
import sys
import time

import pytest

import qdxlink
from conftest import ROOT, child_env

EXAMPLES = ROOT / "python" / "examples"
FAST = ["--init", "--step-mode", "0", "--max-speed", "200"]


def run(script: str, *args: str, timeout: float = 60) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(EXAMPLES / script), *args], env=child_env(),
                          capture_output=True, text=True, timeout=timeout)


def test_scan_logs_every_position_as_csv(start_sim, tmp_path):
    start_sim("--vcc", "12")
    log = tmp_path / "scan.csv"
    result = run("scan.py", "0", "100", "30", "--csv", str(log), *FAST)
    assert result.returncode == 0, result.stderr
    rows = list(csv.DictReader(log.open()))
    assert [int(r["target"]) for r in rows] == [0, 30, 60, 90, 100]
    assert all(r["position"] == r["target"] for r in rows)
    assert all(float(r["vcc_v"]) == pytest.approx(12, abs=1) for r in rows)
    times = [float(r["time_s"]) for r in rows]
    assert times == sorted(times)


def test_scan_to_stdout_in_reverse_and_again(start_sim):
    start_sim()
    for _ in range(2):  # a second run initialises an initialised controller
        result = run("scan.py", "40", "0", "20", *FAST)
        assert result.returncode == 0, result.stderr
        rows = list(csv.DictReader(result.stdout.splitlines()))
        assert [int(r["position"]) for r in rows] == [40, 20, 0]
    # Without --init it uses the controller as it is.
    result = run("scan.py", "0", "10", "10")
    assert result.returncode == 0, result.stderr
    assert [r["position"] for r in csv.DictReader(result.stdout.splitlines())] == ["0", "10"]


def test_scan_interrupted_stops_the_motor(start_sim):
    sim = start_sim()
    # One long move away from the home switch: 25 s at 200 full steps/s.
    child = subprocess.Popen([sys.executable, str(EXAMPLES / "scan.py"), "0", "-5000", "5000",
                              *FAST], env=child_env(), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        # The header row and the first position come at once; then the long move.
        assert child.stdout.readline().startswith("time_s")
        assert child.stdout.readline().split(",")[1] == "0"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=20)
    finally:
        if child.poll() is None:
            child.kill()
    assert child.returncode == 130, err
    assert "stopped" in err and "Traceback" not in err
    with qdxlink.Controller(sim.serial()) as c:
        axis = c.channel(1)
        axis.wait(timeout=5)
        assert -1000 < axis.position < 0


@pytest.mark.parametrize("args, code, says", [
    (["0", "100"], 2, "usage"),
    (["0", "100", "0"], 2, "step"),
    (["0", "3000000", "3000000"], 2, "out of range"),
    (["0", "100", "10", "--channel", "4"], 2, "usage"),
], ids=["no step", "step 0", "beyond the position range", "channel 4"])
def test_scan_bad_arguments(start_sim, args, code, says):
    start_sim()
    result = run("scan.py", *args, *FAST)
    assert result.returncode == code
    assert says in result.stderr
    assert "Traceback" not in result.stderr


def test_scan_without_a_controller_says_so():
    result = run("scan.py", "0", "100", "10")
    assert result.returncode == 1
    assert result.stderr.startswith("scan: ")
    assert "Traceback" not in result.stderr


def test_two_axes_move_together(start_sim):
    start_sim()
    # "--": a point may begin with a minus sign.
    result = run("two_axes.py", *FAST, "--", "120,-80", "-40,200", "0,0")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["x=120 y=-80", "x=-40 y=200", "x=0 y=0"]


def test_two_axes_bad_point():
    result = run("two_axes.py", "1;2")
    assert result.returncode == 2
    assert "X,Y" in result.stderr and "Traceback" not in result.stderr


QUICKSTART = EXAMPLES / "quickstart.py"
# What the README shows the quickstart print after its listing: homed, then
# moved off the switch.
QUICKSTART_SAYS = ["0 True", "-400 stopped 23.9 V"]


def run_quickstart() -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(QUICKSTART)], env=child_env(),
                          capture_output=True, text=True, timeout=120)


def test_quickstart_prints_what_the_readme_shows(start_sim):
    start_sim()
    result = run_quickstart()
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith("[ControllerInfo(serial='QDX00001', state='controller', "
                               "identity='Quodrix QX-3 sim 1.0'")
    assert lines[1:] == QUICKSTART_SAYS


def test_quickstart_run_again_ends_where_it_ended(start_sim):
    # The second run starts where the first ended (initialised, off the
    # switch) and must do and print the same.
    sim = start_sim("--switch", "20")
    first = run_quickstart()
    assert first.returncode == 0, first.stderr
    second = run_quickstart()
    assert second.returncode == 0, second.stderr
    assert second.stdout == first.stdout
    assert first.stdout.splitlines()[1:] == QUICKSTART_SAYS
    with qdxlink.Controller(sim.serial()) as c:
        assert c.channel(1).position == -400


def test_quickstart_started_by_qdxsim(qdxsim):
    # The README's way to try it: qdxsim starts the script with
    # FTD2XX_DEVICES naming its controller, and ends with its exit code.
    result = subprocess.run([qdxsim, "--serial", "QDX00001", "--switch", "20", "--run",
                             sys.executable, str(QUICKSTART)], env=child_env(),
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert lines[-2:] == QUICKSTART_SAYS, result.stdout
    assert any(line.startswith("[ControllerInfo(serial='QDX00001'") for line in lines)
