"""Fixtures of the qdxlink tests: simulated controllers (qdxsim on
pseudo-terminals) reached through the real libraries.

The package is imported from the checkout's python/ folder unless
QDXLINK_TEST_INSTALLED=1 (then from wherever python3 finds it). qdxsim is
the program named by QDXSIM, else the one built beside the libraries the
package loaded.
"""

from __future__ import annotations

import os
import sys
from pathlib import Path
from typing import Callable, Dict, Iterator, List

import pytest

ROOT = Path(__file__).resolve().parents[2]
if os.environ.get("QDXLINK_TEST_INSTALLED") != "1":
    sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import qdxlink  # noqa: E402
from simulator import Simulator  # noqa: E402

# The values the tests initialise with: full steps, so that positions count
# full steps, and a slow top speed, so that moves last long enough to watch.
TEST_SETTINGS: Dict[str, float] = {"step_mode": 0, "max_speed": 200.0, "acc": 400.0,
                                   "dec": 400.0}


def _qdxsim() -> str:
    named = os.environ.get("QDXSIM")
    if named:
        return named
    link = Path(qdxlink.library_paths()["qdxlink"])
    if link.is_absolute():
        candidate = link.parent.parent / "sim" / "qdxsim"
        if candidate.is_file():
            return str(candidate)
    pytest.fail("qdxsim not found: set QDXSIM to the simulator program (CTest does), "
                "or build it beside the libraries")


@pytest.fixture(scope="session")
def qdxsim() -> str:
    return _qdxsim()


@pytest.fixture(autouse=True)
def no_real_devices(tmp_path_factory: pytest.TempPathFactory,
                    monkeypatch: pytest.MonkeyPatch) -> None:
    """Only the simulated devices of a test are listed: no FTDI device of
    this machine, no device of an earlier test."""
    empty = tmp_path_factory.mktemp("no-sysfs")
    monkeypatch.setenv("FTD2XX_SYSFS_ROOT", str(empty))
    monkeypatch.setenv("FTD2XX_DEV_ROOT", str(empty))
    monkeypatch.setenv("FTD2XX_DEVICES", "")
    monkeypatch.delenv("QDX_TRACE", raising=False)


@pytest.fixture
def start_sim(qdxsim: str, monkeypatch: pytest.MonkeyPatch) -> Iterator[Callable[..., Simulator]]:
    """start_sim(*options) starts a qdxsim and adds its devices to
    FTD2XX_DEVICES; every one is stopped when the test ends."""
    started: List[Simulator] = []

    def start(*args: str) -> Simulator:
        sim = Simulator(qdxsim, args)
        started.append(sim)
        monkeypatch.setenv("FTD2XX_DEVICES", ":".join(s.entry for s in started))
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def sim(start_sim: Callable[..., Simulator]) -> Simulator:
    """One simulated controller, serial QDX00001, home switches 300 full
    steps ahead of the power-up position."""
    return start_sim("--switch", "300")


@pytest.fixture
def ctl(sim: Simulator) -> Iterator[qdxlink.Controller]:
    """The simulated controller, open and initialised with TEST_SETTINGS."""
    with qdxlink.Controller(sim.serial()) as controller:
        controller.initialise(**TEST_SETTINGS)  # type: ignore[arg-type]
        yield controller


def loaded_library_files() -> Dict[str, Path]:
    """soname -> file of the libraries this process loaded: libqdxlink,
    libqdxcontrol and the D2XX layer they need."""
    found: Dict[str, Path] = {}
    with open("/proc/self/maps") as maps:
        for line in maps:
            lib = Path(line.split()[-1])
            for soname in ("libqdxlink.so.1", "libqdxcontrol.so.1", "libftd2xx.so.1"):
                if lib.name.startswith(soname):
                    found[soname] = lib
    return found


def child_env() -> Dict[str, str]:
    """The environment for a Python child that must import this same package
    and load these same libraries."""
    env = dict(os.environ)
    package_dir = str(Path(qdxlink.__file__).resolve().parent.parent)
    env["PYTHONPATH"] = os.pathsep.join(
        p for p in (package_dir, str(Path(__file__).resolve().parent),
                    env.get("PYTHONPATH", "")) if p)
    libs = [str(Path(p).parent) for p in qdxlink.library_paths().values() if os.sep in p]
    if libs:
        env["QDXLINK_LIBRARY_PATH"] = os.pathsep.join(dict.fromkeys(libs))
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env
