"""How the package finds and loads its libraries on Windows (qdxlink.dll,
qdxcontrol.dll and the FTD2XX.dll that qdxlink.dll imports), checked here
with Windows faked: sys.platform says win32, ctypes.WinDLL and
os.add_dll_directory are recorders, and the DLLs are empty files in a
temporary tree laid out as a package, its installation, a checkout with a
build folder and the folders of PATH. The same table runs with Linux's
names and loader, so that both keep the same order of places."""

from __future__ import annotations

import ctypes
import os
import subprocess
import sys
from pathlib import Path
from typing import Dict, List, NamedTuple, Optional, Tuple

import pytest

from qdxlink import _library
from conftest import child_env


class System(NamedTuple):
    platform: str
    loader: str  # the ctypes class that must load the libraries
    other_loader: str  # the one that must not
    link: str
    control: str
    ftd2xx: str
    separator: str
    places: Tuple[str, ...]  # in the order they are searched


WINDOWS = System("win32", "WinDLL", "CDLL", "qdxlink.dll", "qdxcontrol.dll", "FTD2XX.dll", ";",
                 ("package", "installed", "checkout", "PATH", "system"))
LINUX = System("linux", "CDLL", "WinDLL", "libqdxlink.so.1", "libqdxcontrol.so.1",
               "libftd2xx.so.1", ":", ("package", "installed", "checkout", "system"))


class Fake:
    """A machine with the package in a checkout, and the recorders of what the
    loader and os.add_dll_directory were asked."""

    def __init__(self, tmp: Path, system: System, monkeypatch: pytest.MonkeyPatch) -> None:
        self.system = system
        self.events: List[Tuple[str, str]] = []
        # Names the fake system loader finds without a folder.
        self.on_system: set = set()
        # Files the fake loader refuses (a DLL whose import is missing).
        self.broken: Dict[str, str] = {}
        self.root = tmp / "checkout"
        self.package = self.root / "python" / "qdxlink"
        self.package.mkdir(parents=True)
        (self.root / "link" / "include").mkdir(parents=True)
        (self.root / "link" / "include" / "qdxlink_handle.h").touch()
        self.installed = tmp / "installed" / "bin"
        self.installed.mkdir(parents=True)
        self.build = self.root / "build-w64"
        self.path_dirs = [tmp / "path 0", tmp / "path 1"]
        for d in self.path_dirs:
            d.mkdir()
        self.nowhere = tmp / "empty"
        self.nowhere.mkdir()

        fake = self

        class Library:
            def __init__(self, name: str) -> None:
                fake.events.append((system.loader, name))
                if os.path.isabs(name):
                    if not os.path.isfile(name):
                        raise OSError(f"Could not find module '{name}'")
                    if name in fake.broken:
                        raise OSError(fake.broken[name])
                elif name not in fake.on_system:
                    raise OSError(f"Could not find module '{name}' (or one of its "
                                  "dependencies). Try using the full path with constructor "
                                  "syntax.")

        class Refused:
            def __init__(self, name: str) -> None:
                fake.events.append((system.other_loader, name))
                raise AssertionError(f"{system.other_loader} used for {name}")

        class Added:
            def __init__(self, path: str) -> None:
                self.path = path
                fake.events.append(("add_dll_directory", path))

            def close(self) -> None:
                fake.events.append(("close", self.path))

        monkeypatch.delenv(_library.ENV_PATH, raising=False)
        monkeypatch.setenv("PATH", system.separator.join(map(str, self.path_dirs)))
        monkeypatch.setattr(_library, "_HERE", self.package)
        monkeypatch.setattr(_library, "_installed_dirs", lambda: [self.installed])
        monkeypatch.setattr(ctypes, system.loader, Library, raising=False)
        monkeypatch.setattr(ctypes, system.other_loader, Refused, raising=False)
        if system is WINDOWS:
            monkeypatch.setattr(os, "add_dll_directory", Added, raising=False)
        else:
            monkeypatch.delattr(os, "add_dll_directory", raising=False)
        monkeypatch.setattr(sys, "platform", system.platform)

    def folder(self, place: str) -> Path:
        return {"package": self.package, "installed": self.installed,
                "checkout": self.build / "bin", "PATH": self.path_dirs[1]}[place]

    def put(self, place: str, with_ftd2xx: bool = True) -> None:
        """The libraries in place: all three in one folder, except in the
        build folder of a Linux checkout, which keeps each in its part's
        folder."""
        if place == "system":
            self.on_system |= {self.system.link, self.system.control}
            return
        if place == "checkout" and self.system is LINUX:
            names = {"link": self.system.link, "control": self.system.control}
            for part, name in names.items():
                (self.build / part).mkdir(parents=True, exist_ok=True)
                (self.build / part / name).touch()
            return
        self.folder(place).mkdir(parents=True, exist_ok=True)
        for name in (self.system.link, self.system.control) + (
                (self.system.ftd2xx,) if with_ftd2xx else ()):
            (self.folder(place) / name).touch()

    def expected(self, place: str) -> Tuple[Dict[str, str], List[Tuple[str, str]]]:
        """The paths the package reports and the events of loading from
        place."""
        s = self.system
        if place == "system":
            return ({"qdxlink": s.link, "qdxcontrol": s.control},
                    [(s.loader, s.link), (s.loader, s.control)])
        ftd2xx: Optional[Path]
        if place == "checkout" and s is LINUX:
            # The build's link library has a run path to its D2XX layer.
            link = self.build / "link" / s.link
            control = self.build / "control" / s.control
            ftd2xx = None
        else:
            link = self.folder(place) / s.link
            control = self.folder(place) / s.control
            ftd2xx = self.folder(place) / s.ftd2xx
        events: List[Tuple[str, str]] = []
        if s is WINDOWS:
            events.append(("add_dll_directory", str(link.parent)))
            if ftd2xx is not None and ftd2xx.parent != link.parent:
                events.append(("add_dll_directory", str(ftd2xx.parent)))
        if ftd2xx is not None:
            events.append((s.loader, str(ftd2xx)))
        events += [(s.loader, str(link)), (s.loader, str(control))]
        return {"qdxlink": str(link), "qdxcontrol": str(control)}, events


SYSTEMS = [WINDOWS, LINUX]
ORDER_CASES = [(system, place) for system in SYSTEMS for place in system.places]


@pytest.mark.parametrize("system, first", ORDER_CASES,
                         ids=[f"{s.platform}-{p}" for s, p in ORDER_CASES])
def test_the_first_place_that_has_them_wins(tmp_path, monkeypatch, system, first):
    # The libraries in first and in every place searched after it: the copy
    # in first is loaded, by the platform's loader, the D2XX library before
    # the link library, and on Windows the link library's folder joins the
    # DLL search before anything loads.
    fake = Fake(tmp_path, system, monkeypatch)
    for place in system.places[system.places.index(first):]:
        fake.put(place)
    loaded = _library._load()
    paths, events = fake.expected(first)
    assert loaded.paths == paths
    assert fake.events == events
    if system is WINDOWS and first != "system":
        assert [h.path for h in loaded.dll_dirs] == [e[1] for e in events
                                                     if e[0] == "add_dll_directory"]


@pytest.mark.parametrize("system", SYSTEMS, ids=[s.platform for s in SYSTEMS])
def test_the_environment_variable_alone_is_searched(tmp_path, monkeypatch, system):
    fake = Fake(tmp_path, system, monkeypatch)
    fake.put("package")
    # Windows separates its folders with ';' (a drive letter has a ':').
    first, second = tmp_path / "env 1", tmp_path / "env 2"
    first.mkdir()
    second.mkdir()
    (first / system.link).touch()
    (second / system.control).touch()
    (second / system.ftd2xx).touch()
    monkeypatch.setenv(_library.ENV_PATH, f"{first}{system.separator}{second}")
    loaded = _library._load()
    assert loaded.paths == {"qdxlink": str(first / system.link),
                            "qdxcontrol": str(second / system.control)}
    # The D2XX library found in the second folder is loaded first, and on
    # Windows its folder joins the search too.
    loads = [e for e in fake.events if e[0] == system.loader]
    assert loads[0] == (system.loader, str(second / system.ftd2xx))
    if system is WINDOWS:
        assert [e for e in fake.events if e[0] == "add_dll_directory"] == [
            ("add_dll_directory", str(first)), ("add_dll_directory", str(second))]

    # Naming a folder without them is an error, though the package's folder
    # has a copy.
    monkeypatch.setenv(_library.ENV_PATH, str(fake.nowhere))
    fake.events.clear()
    with pytest.raises(ImportError) as raised:
        _library._load()
    assert f"{_library.ENV_PATH}={fake.nowhere}" in str(raised.value)
    assert fake.events == []


@pytest.mark.parametrize("system", SYSTEMS, ids=[s.platform for s in SYSTEMS])
def test_none_found_says_which_files_and_where(tmp_path, monkeypatch, system):
    fake = Fake(tmp_path, system, monkeypatch)
    with pytest.raises(ImportError) as raised:
        _library._load()
    text = str(raised.value)
    assert text.startswith(f"qdxlink needs the Quodrix libraries {system.link} and "
                           f"{system.control}")
    # Every place, in the order searched.
    places = [str(fake.package), str(fake.installed), f"{fake.root}{os.sep}build*",
              "the folders of PATH", "the system's loader"]
    if system is LINUX:
        places.remove("the folders of PATH")
    at = [text.find(place) for place in places]
    assert -1 not in at and at == sorted(at), (places, text)
    other = LINUX if system is WINDOWS else WINDOWS
    for name in (other.link, other.control):
        assert name not in text
    if system is WINDOWS:
        for words in (system.ftd2xx, "PATH", "separated by ';'", "cmake --build"):
            assert words in text, words
        assert "ldconfig" not in text
    else:
        assert "ldconfig" in text
    # The loader was asked by name last, and only by the platform's loader.
    assert fake.events[-1] == (system.loader, system.link)
    assert {e[0] for e in fake.events} <= {system.loader}


def test_a_link_library_without_its_d2xx_library_says_so(tmp_path, monkeypatch):
    # qdxlink.dll and qdxcontrol.dll beside the package, no FTD2XX.dll: Windows
    # refuses qdxlink.dll (its import is missing). The error names the missing
    # DLL and where it was expected, and the folder added to the DLL search
    # is taken out again.
    fake = Fake(tmp_path, WINDOWS, monkeypatch)
    fake.put("package", with_ftd2xx=False)
    fake.put("PATH")
    link = fake.package / WINDOWS.link
    fake.broken[str(link)] = (f"Could not find module '{link}' (or one of its dependencies). "
                              "Try using the full path with constructor syntax.")
    with pytest.raises(ImportError) as raised:
        _library._load()
    text = str(raised.value)
    assert f"no FTD2XX.dll beside {link}" in text and str(link) in text
    assert fake.events == [("add_dll_directory", str(fake.package)),
                           ("WinDLL", str(link)),
                           ("close", str(fake.package))]


def test_without_add_dll_directory_the_d2xx_library_is_loaded_first(tmp_path, monkeypatch):
    # Python before 3.8 has no os.add_dll_directory: the DLLs still load, the
    # D2XX library by its path before the link library that imports it.
    fake = Fake(tmp_path, WINDOWS, monkeypatch)
    monkeypatch.delattr(os, "add_dll_directory")
    fake.put("installed")
    loaded = _library._load()
    assert loaded.dll_dirs == []
    assert fake.events == [("WinDLL", str(fake.installed / name))
                           for name in (WINDOWS.ftd2xx, WINDOWS.link, WINDOWS.control)]


def test_imports_and_documents_on_a_system_without_fork():
    # Windows has no os.register_at_fork: importing the package there must
    # not need it. A child that looks like Windows to the package.
    code = """
import os, sys
del os.register_at_fork
sys.platform = "win32"
import qdxlink
help(qdxlink.Controller)
print("imported", qdxlink.Result.OK.name)
"""
    env = child_env()
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                            text=True, timeout=60, cwd="/")
    assert result.returncode == 0, result.stderr
    assert "class Controller" in result.stdout and "imported OK" in result.stdout
