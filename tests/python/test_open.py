"""Listing controllers and opening them by serial number, and every way an
open fails, through the real library against simulated controllers."""

from __future__ import annotations

import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

import pytest

import qdxlink
from conftest import child_env, loaded_library_files


def test_list_shows_every_device_with_serial_state_and_identity(start_sim):
    start_sim("--count", "2", "--serial", "A1", "--serial", "B2")
    start_sim("--serial", "X9", "--identity", "Acme widget 2.0")
    entries = qdxlink.list_controllers()
    by_serial = {e.serial: e for e in entries}
    assert sorted(by_serial) == ["A1", "B2", "X9"]
    for serial in ("A1", "B2"):
        assert by_serial[serial].state == "controller"
        assert by_serial[serial].identity.startswith("Quodrix")
    assert by_serial["X9"].state == "other"
    assert all(isinstance(e, qdxlink.ControllerInfo) for e in entries)


def test_list_with_no_device_is_empty():
    assert qdxlink.list_controllers() == []


def test_open_by_serial_reaches_that_controller(start_sim):
    # Two controllers told apart by their supply voltage: the handle opened
    # for a serial number must talk to that one's pseudo-terminal.
    start_sim("--serial", "A1", "--vcc", "24")
    start_sim("--serial", "B2", "--vcc", "12")
    with qdxlink.Controller("B2") as b, qdxlink.Controller("A1") as a:
        assert (a.serial, b.serial) == ("A1", "B2")
        assert a.vcc == pytest.approx(24, abs=1.0)
        assert b.vcc == pytest.approx(12, abs=1.0)
        assert a.identity.startswith("Quodrix")
        # Each listed as held by this process, with the identity read at open.
        states = {e.serial: e.state for e in qdxlink.list_controllers()}
        assert states == {"A1": "controller", "B2": "controller"}


def test_open_the_only_controller_without_serial(start_sim):
    sim = start_sim("--serial", "ONLY1")
    with qdxlink.Controller() as c:
        assert c.serial == sim.serial()
        assert not c.closed
    assert c.closed


def test_open_without_serial_with_several_names_them(start_sim):
    start_sim("--count", "2", "--serial", "A1", "--serial", "B2")
    with pytest.raises(qdxlink.SeveralFound) as e:
        qdxlink.Controller()
    assert "A1" in str(e.value) and "B2" in str(e.value)
    assert e.value.result == -6


@pytest.mark.parametrize("serial, sims", [
    ("NOPE", [("--serial", "A1")]),   # another serial number attached
    (None, []),                       # nothing attached at all
    ("X9", [("--serial", "X9", "--identity", "Acme widget 2.0")]),  # not a controller
], ids=["absent serial", "no device", "not a controller"])
def test_open_not_found(start_sim, serial, sims):
    for args in sims:
        start_sim(*args)
    with pytest.raises(qdxlink.NotFound) as e:
        qdxlink.Controller(serial)
    assert str(e.value)  # the library's reason, never an empty message
    assert isinstance(e.value, qdxlink.Error)


HOLDER = textwrap.dedent("""
    import sys, qdxlink
    c = qdxlink.Controller(sys.argv[1])
    print("open", flush=True)
    sys.stdin.read()
    c.close()
""")


def test_controller_held_by_another_process_is_busy(start_sim):
    sim = start_sim("--serial", "A1")
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, "A1"], env=child_env(),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "open", holder.stderr.read()
        entry = {e.serial: e for e in qdxlink.list_controllers()}[sim.serial()]
        assert entry.state == "busy"
        with pytest.raises(qdxlink.Busy) as e:
            qdxlink.Controller("A1")
        assert "busy" in str(e.value)
        # The library's text, whole and alone.
        assert str(e.value) == e.value.text == (
            f"controller A1 ({entry.location}) is busy: another program holds it "
            "(the panel, another qdxctl or a script)")
    finally:
        holder.stdin.close()
        assert holder.wait(10) == 0, holder.stderr.read()
    # Released by the other process: it opens now, and only once.
    with qdxlink.Controller("A1") as c:
        assert c.serial == "A1"
        with pytest.raises(qdxlink.Busy):
            qdxlink.Controller("A1")


OPENER = textwrap.dedent("""
    import os, sys
    os.setgid(int(sys.argv[2])); os.setuid(int(sys.argv[1]))
    import qdxlink
    try:
        qdxlink.Controller("A1")
    except qdxlink.PermissionDenied as e:
        print("PermissionDenied", e, flush=True)
        sys.exit(0)
    except qdxlink.Error as e:
        print(type(e).__name__, e, flush=True)
    sys.exit(1)
""")


def test_device_the_user_may_not_open_is_permission_denied(start_sim):
    sim = start_sim("--serial", "A1")
    tty = os.path.realpath(sim.path())
    if os.geteuid() != 0:
        # Our own pseudo-terminal: take our own permission away.
        os.chmod(tty, 0)
        with pytest.raises(qdxlink.PermissionDenied) as e:
            qdxlink.Controller("A1")
        assert isinstance(e.value, PermissionError)
        return
    # As root, the permission check is made by a child that runs as nobody;
    # the device stays root's with mode 600.
    # The child names the device by its real path (the link folder is
    # private), and gets the package and the libraries from a folder every
    # user may read (the build tree may not be).
    os.chmod(tty, 0o600)
    nobody = pwd.getpwnam("nobody")
    stage = Path(tempfile.mkdtemp(prefix="qdxlink-py-"))
    try:
        os.chmod(stage, 0o755)
        shutil.copytree(Path(qdxlink.__file__).parent, stage / "qdxlink",
                        ignore=shutil.ignore_patterns("__pycache__", "_install_paths.py"))
        # The libraries as loaded here, the D2XX layer they need included.
        for soname, lib in loaded_library_files().items():
            shutil.copy(lib, stage / soname)
        env = child_env()
        env.update(PYTHONPATH=str(stage), QDXLINK_LIBRARY_PATH=str(stage),
                   FTD2XX_DEVICES=f"{tty}=A1")
        result = subprocess.run([sys.executable, "-c", OPENER, str(nobody.pw_uid),
                                 str(nobody.pw_gid)], env=env, capture_output=True,
                                text=True, timeout=30)
    finally:
        shutil.rmtree(stage)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("PermissionDenied")


def test_bad_serial_arguments():
    with pytest.raises(TypeError):
        qdxlink.Controller(12345)  # type: ignore[arg-type]
    with pytest.raises(ValueError):
        qdxlink.Controller("A1\0B2")
