"""Finds and loads the two shared libraries and declares their C prototypes,
at the first call that needs them: importing the package loads nothing, so
that help() and type checkers work on a machine without the libraries.

The link library (qdxlink_handle.h) lists and opens controllers and
exchanges with them; the command layer (qdxcontrol.h) has every conversion,
range check and device behaviour. This package only calls them. On Linux
they are libqdxlink.so.1 and libqdxcontrol.so.1; on Windows qdxlink.dll and
qdxcontrol.dll, with the D2XX library FTD2XX.dll that qdxlink.dll imports.

Where the libraries are looked for, in this order:

1. QDXLINK_LIBRARY_PATH, when set: a list of folders separated by ':' (';' on
   Windows). Only these folders are searched then, so that a wrong setting
   is an error and never silently another copy of the libraries.
2. Beside the package (the package folder itself), then the installation
   this package belongs to: ``cmake --install`` writes the library folder,
   relative to the package, into ``_install_paths.py``.
3. A build tree beside the package when it is run from a checkout
   (``build*/link`` and ``build*/control`` next to ``python/``, on Windows
   ``build*/bin``; the most recently built one).
4. The system: on Linux the loader (ldconfig, LD_LIBRARY_PATH), by soname;
   on Windows the folders of PATH, then the loader by file name (the
   Python's own folder and the system folders: since Python 3.8 it no
   longer reads PATH).

On Windows the exports are __stdcall on 32-bit systems, so the DLLs are
loaded with ctypes.WinDLL (the same as CDLL on 64-bit), and the folder of
qdxlink.dll is added to the process's DLL search (os.add_dll_directory,
Python 3.8 and later) so that it finds FTD2XX.dll beside it.

When none has them, the call that needed them raises an ImportError that
says what to install or build; a later call looks again.
"""

from __future__ import annotations

import ctypes
import enum
import importlib
import os
import sys
import threading
from ctypes import (POINTER, c_char_p, c_double, c_int, c_int8, c_int32, c_size_t, c_uint,
                    c_uint8, c_uint16, c_void_p)
from pathlib import Path
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple

LINK_SONAME = "libqdxlink.so.1"
CONTROL_SONAME = "libqdxcontrol.so.1"
FTD2XX_SONAME = "libftd2xx.so.1"
LINK_DLL = "qdxlink.dll"
CONTROL_DLL = "qdxcontrol.dll"
FTD2XX_DLL = "FTD2XX.dll"
ENV_PATH = "QDXLINK_LIBRARY_PATH"
# The interface this package calls first appeared in this version of the
# libraries (the settings struct, the ranges, the stop policy).
LIBRARY_VERSION_NEEDED = "1.3"

# Flag of qdxc_initialise_settings: the bridges go to high impedance first,
# then every value is written.
QDXC_INIT_RELEASE = 1


class StopHow(enum.IntEnum):
    """qdxc_stop_how of qdxcontrol.h (a test compares the two)."""

    SOFT = 0
    HARD = 1
    HIZ = 2


class RangeInfo(ctypes.Structure):
    """qdxc_range_info of qdxcontrol.h."""

    _fields_ = [
        ("min", c_double),
        ("max", c_double),
        ("whole", c_int),
        ("unit", c_char_p),
        ("text", c_char_p),
    ]


class Settings(ctypes.Structure):
    """qdxc_settings of qdxcontrol.h, in its member order."""

    _fields_ = [
        ("step_mode", c_int),
        ("full_step_speed", c_double),
        ("max_speed", c_double),
        ("acc", c_double),
        ("dec", c_double),
        ("config", c_int32),
        ("hold_power", c_double),
        ("run_power", c_double),
        ("acc_power", c_double),
        ("dec_power", c_double),
    ]


SETTINGS_NAMES: Tuple[str, ...] = tuple(field[0] for field in Settings._fields_)

_HERE = Path(__file__).resolve().parent

_Loader = Callable[[str], ctypes.CDLL]


class _Platform(NamedTuple):
    """The file names of the libraries and how they are loaded."""

    link: str
    control: str
    ftd2xx: str
    separator: str  # of the folders in QDXLINK_LIBRARY_PATH (and PATH)
    windows: bool


_LINUX = _Platform(LINK_SONAME, CONTROL_SONAME, FTD2XX_SONAME, ":", False)
_WINDOWS = _Platform(LINK_DLL, CONTROL_DLL, FTD2XX_DLL, ";", True)


def _platform() -> _Platform:
    # Asked at each load, not at import, so that a test can stand in for
    # the other system.
    return _WINDOWS if sys.platform == "win32" else _LINUX


def _loader(platform: _Platform) -> _Loader:
    if platform.windows:
        # __stdcall on 32-bit Windows; on 64-bit WinDLL is CDLL. Looked up by
        # name: ctypes has no WinDLL elsewhere.
        windll: _Loader = getattr(ctypes, "WinDLL")
        return windll
    return ctypes.CDLL


class _Loaded:
    def __init__(self, link: ctypes.CDLL, control: ctypes.CDLL, paths: Dict[str, str],
                 dll_dirs: Sequence[Any] = ()) -> None:
        self.link = link
        self.control = control
        self.paths = paths
        # The handles of os.add_dll_directory: kept for as long as the
        # libraries are, which is the life of the process.
        self.dll_dirs = list(dll_dirs)


def _split_path(value: str, separator: str) -> List[Path]:
    return [Path(p) for p in value.split(separator) if p]


def _installed_dirs() -> List[Path]:
    # Written by cmake --install beside the installed package only.
    try:
        written = importlib.import_module(f"{__package__}._install_paths")
    except ImportError:
        return []
    dirs: List[str] = getattr(written, "LIBRARY_DIRS", [])
    return [(_HERE / d).resolve() for d in dirs]


def _checkout_root() -> Optional[Path]:
    root = _HERE.parent.parent
    return root if (root / "link" / "include" / "qdxlink_handle.h").is_file() else None


def _checkout_dirs(platform: _Platform) -> List[Path]:
    """The newest build tree of the checkout this package sits in, if any:
    on Linux its link/ and control/ folders, on Windows its bin/ folder,
    where a Windows build puts its DLLs and programs side by side."""
    root = _checkout_root()
    if root is None:
        return []
    parts = ["bin", "bin"] if platform.windows else ["link", "control"]
    builds = []
    for build in root.glob("build*"):
        control = build / parts[1] / platform.control
        if control.is_file() and (build / parts[0] / platform.link).is_file():
            builds.append((control.stat().st_mtime, build))
    if not builds:
        return []
    newest = max(builds)[1]
    return list(dict.fromkeys(newest / part for part in parts))


def _find(name: str, dirs: Sequence[Path]) -> Optional[Path]:
    for d in dirs:
        if (d / name).is_file():
            return (d / name).absolute()
    return None


def _not_found(platform: _Platform, tried: List[str], detail: str = "") -> ImportError:
    if platform.windows:
        return ImportError(
            f"qdxlink needs the Quodrix libraries {platform.link} and {platform.control}, "
            f"and {platform.ftd2xx} beside {platform.link}"
            + (f" ({detail})" if detail else "")
            + ". Put the three DLLs beside the package or in a folder on PATH, or, in a "
            "checkout, build them with 'cmake --build <build folder>'; or set "
            f"{ENV_PATH} to the folders that hold them (separated by ';'). Looked in: "
            + "; ".join(tried))
    return ImportError(
        f"qdxlink needs the Quodrix libraries {platform.link} and {platform.control}"
        + (f" ({detail})" if detail else "")
        + ". Install them with 'cmake --install <build folder>' (then 'sudo ldconfig'), or,"
        " in a checkout, build them with 'cmake --build <build folder>'; or set "
        f"{ENV_PATH} to the folders that hold them. Looked in: " + "; ".join(tried))


def _add_dll_directories(dirs: Sequence[Path], handles: List[Any]) -> None:
    """Adds each folder to the DLL search of this process (Windows, Python
    3.8 and later; elsewhere nothing), appending the handles to handles."""
    add: Optional[Callable[[str], Any]] = getattr(os, "add_dll_directory", None)
    if add is None:
        return
    for d in dict.fromkeys(dirs):
        handles.append(add(str(d)))


def _load_from(platform: _Platform, dirs: Sequence[Path]) -> Optional[_Loaded]:
    link = _find(platform.link, dirs)
    control = _find(platform.control, dirs)
    if link is None or control is None:
        return None
    load = _loader(platform)
    # The D2XX layer beside the link library first, so that the loader takes
    # that copy whatever the link library's run path (or Windows's search
    # order) says.
    ftd2xx = _find(platform.ftd2xx, [link.parent, *dirs])
    added: List[Any] = []
    try:
        if platform.windows:
            # qdxlink.dll imports FTD2XX.dll: its folder, and the one the
            # D2XX library was found in, join the search before it loads.
            _add_dll_directories(
                [link.parent] + ([ftd2xx.parent] if ftd2xx is not None else []), added)
        if ftd2xx is not None:
            load(str(ftd2xx))
        # The link library before the command layer: the loader then
        # resolves the command layer's dependency on its name to this copy.
        link_lib = load(str(link))
        control_lib = load(str(control))
    except OSError as e:
        for handle in added:
            handle.close()
        if platform.windows and ftd2xx is None:
            raise OSError(f"{e}; no {platform.ftd2xx} beside {link}") from None
        raise
    return _Loaded(link_lib, control_lib, {"qdxlink": str(link), "qdxcontrol": str(control)},
                   added)


def _load() -> _Loaded:
    platform = _platform()
    tried: List[str] = []
    try:
        env = os.environ.get(ENV_PATH, "")
        if env:
            dirs = _split_path(env, platform.separator)
            loaded = _load_from(platform, dirs)
            if loaded is None:
                raise _not_found(platform, [f"{ENV_PATH}={env}"], f"not in {ENV_PATH}")
            return loaded
        # Copies beside the package (a self-contained folder) come first, then
        # the installation's library folder.
        installed = [_HERE, *_installed_dirs()]
        loaded = _load_from(platform, installed)
        if loaded is not None:
            return loaded
        tried.append(f"beside the package and in its installation "
                     f"({', '.join(map(str, installed))})")
        checkout = _checkout_dirs(platform)
        if checkout:
            loaded = _load_from(platform, checkout)
            if loaded is not None:
                return loaded
        root = _checkout_root()
        if root is not None:
            tried.append(f"the build folders of the checkout ({root / 'build*'})")
        if platform.windows:
            # The folders of PATH, as Windows programs find their DLLs (and
            # as Python did before 3.8).
            path = os.environ.get("PATH", "")
            loaded = _load_from(platform, _split_path(path, platform.separator))
            if loaded is not None:
                return loaded
            tried.append("the folders of PATH")
        tried.append("the system's loader")
        load = _loader(platform)
        link_lib = load(platform.link)
        control_lib = load(platform.control)
        return _Loaded(link_lib, control_lib, {"qdxlink": platform.link,
                                               "qdxcontrol": platform.control})
    except OSError as e:
        raise _not_found(platform, tried, str(e)) from None


_Prototype = Tuple[str, Any, List[Any]]


def _declare(loaded: _Loaded) -> None:
    link, control = loaded.link, loaded.control
    dev = c_void_p
    handle_functions: Sequence[_Prototype] = (
        ("qdx_result_text", c_char_p, [c_int]),
        ("qdx_state_text", c_char_p, [c_int]),
        ("qdx_list_devices", c_int, [POINTER(c_void_p)]),
        ("qdx_list_count", c_size_t, [c_void_p]),
        ("qdx_list_serial", c_char_p, [c_void_p, c_size_t]),
        ("qdx_list_description", c_char_p, [c_void_p, c_size_t]),
        ("qdx_list_identity", c_char_p, [c_void_p, c_size_t]),
        ("qdx_list_location", c_char_p, [c_void_p, c_size_t]),
        ("qdx_list_state", c_int, [c_void_p, c_size_t]),
        ("qdx_list_free", None, [c_void_p]),
        ("qdx_open", c_int, [c_char_p, POINTER(c_void_p)]),
        ("qdx_open_error", c_char_p, []),
        ("qdx_close", c_int, [dev]),
        ("qdx_set", c_int, [dev, c_uint8, c_int8, c_uint8, c_int32]),
        ("qdx_get", c_int, [dev, c_uint8, c_int8, c_uint8, POINTER(c_int32)]),
        ("qdx_limits", c_int, [dev, POINTER(c_uint8)]),
        ("qdx_identity", c_int, [dev, c_char_p, c_size_t]),
        ("qdx_serial", c_int, [dev, c_char_p, c_size_t]),
        ("qdx_error", c_int, [dev, c_char_p, c_size_t, POINTER(c_int)]),
        ("qdx_trace", c_int, [c_char_p]),
        ("qdx_trace_error", c_int, [c_char_p, c_size_t]),
    )
    control_functions: Sequence[_Prototype] = (
        ("qdxc_range", c_int, [c_int, POINTER(RangeInfo)]),
        ("qdxc_home_speed_default", c_double, []),
        ("qdxc_home_speed_min", c_double, []),
        ("qdxc_register_raw_range", c_int, [c_size_t, POINTER(c_int32), POINTER(c_int32),
                                            POINTER(c_int)]),
        ("qdxc_status_flag", c_int, [c_uint16, c_int]),
        ("qdxc_flag_name", c_char_p, [c_int]),
        ("qdxc_status_motion", c_int, [c_uint16]),
        ("qdxc_motion_name", c_char_p, [c_int]),
        ("qdxc_get_status", c_int, [dev, c_uint8, POINTER(c_uint16)]),
        ("qdxc_clear_status", c_int, [dev, c_uint8, POINTER(c_uint16)]),
        ("qdxc_register_count", c_size_t, []),
        ("qdxc_register_name", c_char_p, [c_size_t]),
        ("qdxc_register_info", c_int, [c_size_t, POINTER(c_uint8), POINTER(c_int8),
                                       POINTER(c_int)]),
        ("qdxc_register_find", c_int, [c_char_p]),
        ("qdxc_register_format", c_int, [c_size_t, c_int32, c_char_p, c_size_t]),
        ("qdxc_register_value", c_int, [c_size_t, c_int32, POINTER(c_double),
                                        POINTER(c_char_p)]),
        ("qdxc_get_register", c_int, [dev, c_uint8, c_size_t, POINTER(c_int32)]),
        ("qdxc_set_register", c_int, [dev, c_uint8, c_size_t, c_int32]),
        ("qdxc_get_position", c_int, [dev, c_uint8, POINTER(c_int32)]),
        ("qdxc_set_position", c_int, [dev, c_uint8, c_int32]),
        ("qdxc_get_vcc", c_int, [dev, c_uint8, POINTER(c_double)]),
        ("qdxc_run_limits", c_int, [dev, c_uint8, c_double, POINTER(c_double)]),
        ("qdxc_goto", c_int, [dev, c_uint8, c_int32]),
        ("qdxc_home", c_int, [dev, c_uint8, c_double, POINTER(c_int)]),
        ("qdxc_home_wait", c_int, [dev, c_uint8, c_double, c_double, c_double, POINTER(c_int),
                                   POINTER(c_int), POINTER(c_int), POINTER(c_int32)]),
        ("qdxc_soft_stop", c_int, [dev, c_uint8]),
        ("qdxc_hard_stop", c_int, [dev, c_uint8]),
        ("qdxc_hiz", c_int, [dev, c_uint8]),
        ("qdxc_stop", c_int, [dev, c_uint8, c_int, c_double, POINTER(c_int), POINTER(c_int)]),
        ("qdxc_interrupt_stop_timeout", c_double, []),
        ("qdxc_wait", c_int, [dev, c_uint8, c_double, c_double, POINTER(c_int)]),
        ("qdxc_check_arrival", c_int, [dev, c_uint8, c_int32, POINTER(c_int),
                                       POINTER(c_int32), POINTER(c_int)]),
        ("qdxc_clear_faults", c_int, [dev, c_uint8, POINTER(c_int)]),
        ("qdxc_describe_faults", c_size_t, [c_uint16, c_char_p, c_size_t]),
        ("qdxc_set_power", c_int, [dev, c_uint8, c_double, c_double, c_double, c_double]),
        ("qdxc_set_speed_profile", c_int, [dev, c_uint8, c_double, c_double, c_double,
                                           c_double]),
        ("qdxc_set_step_mode", c_int, [dev, c_uint8, c_int]),
        ("qdxc_settings_default", None, [POINTER(Settings)]),
        ("qdxc_settings_check", c_int, [POINTER(Settings), POINTER(c_int), POINTER(c_char_p)]),
        ("qdxc_initialise_settings", c_int, [dev, c_uint8, POINTER(Settings), c_uint]),
    )
    platform = _platform()
    for lib, table, what in ((link, handle_functions, platform.link),
                             (control, control_functions, platform.control)):
        for name, restype, argtypes in table:
            try:
                fn = getattr(lib, name)
            except AttributeError:
                raise ImportError(
                    f"{loaded.paths['qdxlink' if lib is link else 'qdxcontrol']} lacks {name}: "
                    f"it is older than this package (it needs {what} of library version "
                    f"{LIBRARY_VERSION_NEEDED} or later); install or build the current "
                    "libraries") from None
            fn.restype = restype
            fn.argtypes = argtypes


_lock = threading.Lock()
_loaded: Optional[_Loaded] = None


def loaded() -> _Loaded:
    """The libraries, loaded and declared by the first call (which raises
    ImportError when they cannot be found)."""
    global _loaded
    done = _loaded
    if done is not None:
        return done
    with _lock:
        if _loaded is None:
            candidate = _load()
            _declare(candidate)
            _loaded = candidate
        return _loaded


def link() -> ctypes.CDLL:
    """libqdxlink, loaded on first use."""
    return loaded().link


def control() -> ctypes.CDLL:
    """libqdxcontrol, loaded on first use."""
    return loaded().control


def paths() -> Dict[str, str]:
    """The files of the two libraries, loaded on first use."""
    return dict(loaded().paths)
