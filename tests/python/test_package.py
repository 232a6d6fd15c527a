"""The package itself: its manual, its typing, how it finds the libraries
(installed, in a checkout, missing)."""

from __future__ import annotations

import enum
import os
import pydoc
import re
import shlex
import shutil
import subprocess
import sys
import typing
from typing import List, Optional
from pathlib import Path

import pytest

import qdxlink
from qdxlink import _library
from conftest import ROOT, child_env, loaded_library_files

PACKAGE = Path(qdxlink.__file__).resolve().parent


def test_help_reads_like_a_manual():
    text = pydoc.render_doc(qdxlink.Controller, renderer=pydoc.plaintext)
    for words in ("Controller(serial)", "SeveralFound", "microsteps", "full steps per second",
                  "percent", "volts", "initialise", "channel", "Threads", "fork()",
                  "release=True", "hold nothing"):
        assert words in text, words
    channel = pydoc.render_doc(qdxlink.Channel, renderer=pydoc.plaintext)
    for words in ("goto", "home", "wait", "Timeout", "KeyboardInterrupt", "set_power",
                  "ranges()", "steps/s"):
        assert words in channel, words
    # Every public callable has a docstring.
    for name in qdxlink.__all__:
        assert getattr(qdxlink, name).__doc__, name
    for cls in (qdxlink.Controller, qdxlink.Channel, qdxlink.Channels):
        for name, member in vars(cls).items():
            if not name.startswith("_") and callable(member):
                assert member.__doc__, f"{cls.__name__}.{name}"


def test_typed_package():
    assert (PACKAGE / "py.typed").is_file()
    hints = typing.get_type_hints(qdxlink.Channel.goto)
    assert hints["position"] is int and hints["return"] is type(None)


def test_status_names_are_the_command_layers():
    # The names Status declares for type checkers are the ones the C side
    # gives (it gives "" past its last flag).
    names = {_library.control().qdxc_flag_name(i).decode() for i in range(64)} - {""}
    assert set(qdxlink.Status.__annotations__) == names | {"motion"}


def _c_enum(header: str, name: str) -> dict:
    """NAME -> value of the C enum typedef'd as name in header."""
    text = re.sub(r"/\*.*?\*/", "", (ROOT / header).read_text(), flags=re.S)
    block = re.search(r"typedef enum " + name + r"\s*\{(.*?)\}\s*" + name + ";", text, re.S)
    assert block, f"{header} has no typedef enum {name}"
    members = re.findall(r"(\w+)\s*=\s*(-?\d+)", block.group(1))
    return {member: int(value) for member, value in members}


# Each: the header, the C enum, the prefix its names carry, its names that
# are no value (a count), and the package's enum of the same values.
C_ENUMS = [
    ("link/include/qdxlink_handle.h", "qdx_result", "QDX_", (), qdxlink.Result),
    ("control/include/qdxcontrol.h", "qdxc_quantity", "QDXC_Q_", ("QDXC_Q_COUNT",),
     qdxlink.Quantity),
    ("control/include/qdxcontrol.h", "qdxc_stop_how", "QDXC_STOP_", (), _library.StopHow),
]


@pytest.mark.parametrize("header, name, prefix, counts, ours", C_ENUMS,
                         ids=[case[1] for case in C_ENUMS])
def test_enums_are_the_headers(header, name, prefix, counts, ours):
    members = _c_enum(header, name)
    assert members and all(member.startswith(prefix) for member in members), members
    c = {member[len(prefix):]: value for member, value in members.items()
         if member not in counts}
    assert {m.name: m.value for m in ours} == c


def test_flag_values_are_the_headers():
    text = (ROOT / "control/include/qdxcontrol.h").read_text()
    value = re.search(r"#define QDXC_INIT_RELEASE (\d+)u", text)
    assert value, "qdxcontrol.h has no QDXC_INIT_RELEASE"
    assert _library.QDXC_INIT_RELEASE == int(value.group(1))


def test_result_codes_are_an_enum_on_every_error():
    assert issubclass(qdxlink.Result, enum.IntEnum)
    assert qdxlink.Result.TIMEOUT == -10 and qdxlink.Result(-10) is qdxlink.Result.TIMEOUT
    error = qdxlink.Error("busy", result=-3)
    assert error.result is qdxlink.Result.BUSY
    assert qdxlink.Error("no code").result is None
    # A code of newer libraries is still a Result, and still its number.
    newer = qdxlink.Error("newer", result=-99).result
    assert isinstance(newer, qdxlink.Result) and newer == -99 and "99" in newer.name


def test_imports_and_documents_without_the_libraries(tmp_path):
    # A copy of the package alone (no checkout around it to find a build
    # in), with QDXLINK_LIBRARY_PATH naming an empty folder: importing it,
    # its manual and its type hints need no library; the first call that
    # does says what is missing.
    shutil.copytree(PACKAGE, tmp_path / "qdxlink",
                    ignore=shutil.ignore_patterns("__pycache__", "_install_paths.py"))
    empty = tmp_path / "no libraries"
    empty.mkdir()
    env = child_env()
    env["QDXLINK_LIBRARY_PATH"] = str(empty)
    env["PYTHONPATH"] = str(tmp_path)
    env.pop("LD_LIBRARY_PATH", None)
    code = """
import sys, typing, qdxlink
help(qdxlink.Controller)
help(qdxlink.Channel)
print(typing.get_type_hints(qdxlink.Channel.goto)["position"].__name__)
print(qdxlink.Result.TIMEOUT.name, qdxlink.Quantity.POSITION.value)
print("loaded:", [line.split()[-1] for line in open("/proc/self/maps")
                  if "libqdxlink" in line or "libqdxcontrol" in line])
qdxlink.list_controllers()
"""
    result = _import_in_child(env, code)
    assert "class Controller" in result.stdout and "class Channel" in result.stdout
    assert "\nint\nTIMEOUT 0\nloaded: []\n" in result.stdout
    assert result.returncode == 1
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: qdxlink needs") and str(empty) in last


def _mypy() -> Optional[List[str]]:
    """The command that runs mypy: this python3's module, else the mypy on the
    PATH (Debian's runs with the system python3)."""
    if subprocess.run([sys.executable, "-c", "import mypy"], capture_output=True).returncode == 0:
        return [sys.executable, "-m", "mypy"]
    found = shutil.which("mypy")
    return [found] if found else None


# The package checked as on this platform and as on Windows, where os and
# ctypes differ.
@pytest.mark.parametrize("platform", [[], ["--platform", "win32"]], ids=["here", "win32"])
def test_mypy_strict_passes_on_the_package(tmp_path, platform):
    mypy = _mypy()
    if mypy is None:
        # scripts/test (and so CI) installs mypy and sets this: there a
        # missing mypy fails rather than passes unchecked.
        if os.environ.get("QDX_REQUIRE_MYPY"):
            pytest.fail("mypy is not installed (Debian: mypy; scripts/install-deps installs it)")
        pytest.skip("mypy is not installed (Debian: mypy)")
    result = subprocess.run(mypy + ["--strict", *platform, "--cache-dir", str(tmp_path / "cache"),
                                    str(PACKAGE)], capture_output=True,
                            text=True, timeout=300, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_exception_hierarchy():
    for cls in (qdxlink.NotFound, qdxlink.SeveralFound, qdxlink.Busy, qdxlink.PermissionDenied,
                qdxlink.NotResponding, qdxlink.Refused, qdxlink.Timeout):
        assert issubclass(cls, qdxlink.Error)
    assert issubclass(qdxlink.Timeout, TimeoutError)
    assert issubclass(qdxlink.PermissionDenied, PermissionError)


def _import_in_child(env: dict, code: str = "import qdxlink; print(qdxlink.library_paths())",
                     cwd: str = "/") -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=30, cwd=cwd)


def test_missing_libraries_raise_one_clear_import_error(tmp_path):
    env = child_env()
    env["QDXLINK_LIBRARY_PATH"] = str(tmp_path / "nothing here")
    result = _import_in_child(env)
    assert result.returncode == 1
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: qdxlink needs")
    for words in ("libqdxlink.so.1", "libqdxcontrol.so.1", "cmake --install", "cmake --build",
                  "QDXLINK_LIBRARY_PATH"):
        assert words in last, words
    assert "During handling" not in result.stderr  # one error, not a chain


def _libraries() -> dict:
    paths = qdxlink.library_paths()
    assert all(os.sep in p for p in paths.values()), paths
    return {name: Path(p) for name, p in paths.items()}


def test_found_in_the_build_tree_of_a_checkout(tmp_path):
    # A checkout laid out as ours: python/qdxlink beside build-x/link and
    # build-x/control; the package finds them without any setting.
    root = tmp_path / "checkout"
    shutil.copytree(PACKAGE, root / "python" / "qdxlink",
                    ignore=shutil.ignore_patterns("__pycache__", "_install_paths.py"))
    (root / "link" / "include").mkdir(parents=True)
    (root / "link" / "include" / "qdxlink_handle.h").touch()
    libs = _libraries()
    for name, part in (("qdxlink", "link"), ("qdxcontrol", "control")):
        (root / "build-x" / part).mkdir(parents=True)
        for lib in libs[name].parent.glob("lib*.so*"):
            (root / "build-x" / part / lib.name).symlink_to(lib.resolve())
    env = child_env()
    env.pop("QDXLINK_LIBRARY_PATH")
    env["PYTHONPATH"] = str(root / "python")
    env.pop("LD_LIBRARY_PATH", None)
    result = _import_in_child(env)
    assert result.returncode == 0, result.stderr
    assert str(root / "build-x" / "link" / "libqdxlink.so.1") in result.stdout
    assert str(root / "build-x" / "control" / "libqdxcontrol.so.1") in result.stdout


def test_found_beside_the_package(tmp_path):
    # A self-contained folder: the package with the libraries in it.
    package = tmp_path / "qdxlink"
    shutil.copytree(PACKAGE, package,
                    ignore=shutil.ignore_patterns("__pycache__", "_install_paths.py"))
    for soname, lib in loaded_library_files().items():
        shutil.copy(lib, package / soname)
    env = child_env()
    env.pop("QDXLINK_LIBRARY_PATH")
    env.pop("LD_LIBRARY_PATH", None)
    env["PYTHONPATH"] = str(tmp_path)
    result = _import_in_child(env, "import qdxlink; print(qdxlink.library_paths()); "
                                   "print(qdxlink.list_controllers())")
    assert result.returncode == 0, result.stderr
    assert str(package / "libqdxlink.so.1") in result.stdout
    assert str(package / "libqdxcontrol.so.1") in result.stdout


def test_installed_package_finds_the_installed_libraries(tmp_path):
    build = os.environ.get("QDX_BUILD_DIR")
    cmake = os.environ.get("CMAKE_COMMAND", "cmake")
    if not build:
        pytest.skip("QDX_BUILD_DIR is not set (CTest sets it): no build to install")
    stage = tmp_path / "stage"
    env = dict(os.environ, DESTDIR=str(stage))
    done = subprocess.run([cmake, "--install", build], env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    installed = [p.parent for p in stage.rglob("qdxlink/__init__.py")]
    assert len(installed) == 1, installed
    package = installed[0]
    assert (package / "py.typed").is_file()
    # Readable by every user.
    for path in [package, *package.iterdir()]:
        assert path.stat().st_mode & 0o004, path
    # Installed where this python3 imports from for that prefix.
    prefix = os.environ.get("QDX_INSTALL_PREFIX", "/usr/local")
    site = "/" + str(package.parent.relative_to(stage))
    expected = subprocess.run([sys.executable, "-c",
                               "import sys; print('\\n'.join(sys.path))"],
                              capture_output=True, text=True).stdout.split()
    if prefix in ("/usr", "/usr/local"):
        assert site in expected, (site, expected)
    child = child_env()
    child.pop("QDXLINK_LIBRARY_PATH")
    child.pop("LD_LIBRARY_PATH", None)
    child["PYTHONPATH"] = str(package.parent)
    result = _import_in_child(child, "import qdxlink; print(qdxlink.__file__); "
                                     "print(qdxlink.library_paths())")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(str(package))
    assert f"{stage}{prefix}/" in result.stdout.splitlines()[1]
    # And it works there: lists the simulated controller.
    result = _import_in_child(child, "import qdxlink; print(qdxlink.list_controllers())")
    assert result.returncode == 0, result.stderr


def test_version_is_the_projects():
    version = os.environ.get("QDX_PROJECT_VERSION")
    if version:
        assert qdxlink.__version__ == version
    # pyproject.toml takes it from the package: the version is written once.
    pyproject = (ROOT / "python" / "pyproject.toml").read_text()
    assert 'version = {attr = "qdxlink.__version__"}' in pyproject
    assert 'dynamic = ["version"]' in pyproject


def _readme_venv_commands() -> list:
    """The README's commands that install the package into a virtual
    environment: the indented block that begins with python3 -m venv."""
    lines = (ROOT / "python" / "README.md").read_text().splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith("    python3 -m venv")]
    assert len(starts) == 1, "python/README.md shows one venv block"
    block = []
    for line in lines[starts[0]:]:
        if not line.startswith("    "):
            break
        block.append(line.strip())
    return block


def _offline() -> list:
    """A prefix that runs a command without any network (a network namespace
    of its own), or [] where this machine cannot make one."""
    unshare = shutil.which("unshare")
    if unshare and subprocess.run([unshare, "--net", "true"], capture_output=True).returncode == 0:
        return [unshare, "--net"]
    return []


def test_pip_installs_the_package_into_a_virtual_environment(tmp_path):
    # Exactly the README's commands, without the network where the machine
    # can cut it off, from a copy of python/ (pip builds in the folder it is
    # given).
    source = tmp_path / "source"
    shutil.copytree(ROOT / "python", source,
                    ignore=shutil.ignore_patterns("__pycache__", "_install_paths.py", "build",
                                                  "*.egg-info"))
    venv = tmp_path / "bench"
    if subprocess.run([sys.executable, "-c", "import ensurepip, venv"],
                      capture_output=True).returncode != 0:
        pytest.skip("python3 -m venv is not available (Debian: python3-venv)")
    env = dict(child_env())
    env.pop("PYTHONPATH")
    commands = _readme_venv_commands()
    assert commands[0].startswith("python3 -m venv ") and "~/bench" in commands[0]
    for command in commands:
        words = [str(venv) + w[len("~/bench"):] if w.startswith("~/bench") else w
                 for w in shlex.split(command)]
        words = [str(source) if w == "./python" else w for w in words]
        if words[0] == "python3":
            words[0] = sys.executable
        done = subprocess.run(_offline() + words, env=env, capture_output=True, text=True,
                              timeout=300, cwd=tmp_path)
        assert done.returncode == 0, (
            f"{command}\n{done.stdout}{done.stderr}\n(Debian 12 needs python3-venv, "
            "python3-setuptools and python3-wheel for it)")
    python = venv / "bin" / "python"
    # The venv's package, with the libraries from QDXLINK_LIBRARY_PATH.
    result = subprocess.run([str(python), "-c", "import qdxlink, pathlib, importlib.metadata; "
                             "p = pathlib.Path(qdxlink.__file__).parent; print(p); "
                             "print((p / 'py.typed').is_file()); "
                             "print(qdxlink.list_controllers()); "
                             "print(importlib.metadata.version('qdxlink'), "
                             "qdxlink.__version__)"],
                            env=env, capture_output=True, text=True, timeout=30, cwd="/")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith(str(venv)) and lines[1] == "True" and lines[2] == "[]"
    installed, imported = lines[3].split()
    assert installed == imported
