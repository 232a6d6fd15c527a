"""Finds and loads the two shared libraries and declares their C prototypes,
at the first call that needs them: importing the package loads nothing, so
that help() and type checkers work on a machine without the libraries.

libqdxlink.so.1 (qdxlink_handle.h) lists and opens controllers and exchanges
with them; libqdxcontrol.so.1 (qdxcontrol.h) has every conversion, range
check and device behaviour. This package only calls them.

Where the libraries are looked for, in this order:

1. QDXLINK_LIBRARY_PATH, when set: a list of folders separated by ':'. Only
   these folders are searched then, so that a wrong setting is an error and
   never silently another copy of the libraries.
2. Beside the package (the package folder itself), then the installation
   this package belongs to: ``cmake --install`` writes the library folder,
   relative to the package, into ``_install_paths.py``.
3. A build tree beside the package when it is run from a checkout
   (``build*/link`` and ``build*/control`` next to ``python/``; the most
   recently built one).
4. The system's loader (ldconfig, LD_LIBRARY_PATH), by soname.

When none has them, the call that needed them raises an ImportError that
says what to install or build; a later call looks again.
"""

from __future__ import annotations

import ctypes
import enum
import importlib
import os
import threading
from ctypes import (POINTER, c_char_p, c_double, c_int, c_int8, c_int32, c_size_t, c_uint,
                    c_uint8, c_uint16, c_void_p)
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Tuple

LINK_SONAME = "libqdxlink.so.1"
CONTROL_SONAME = "libqdxcontrol.so.1"
FTD2XX_SONAME = "libftd2xx.so.1"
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


class _Loaded:
    def __init__(self, link: ctypes.CDLL, control: ctypes.CDLL, paths: Dict[str, str]) -> None:
        self.link = link
        self.control = control
        self.paths = paths


def _split_path(value: str) -> List[Path]:
    return [Path(p) for p in value.split(os.pathsep) if p]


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


def _checkout_dirs() -> List[Path]:
    """The newest build tree of the checkout this package sits in, if any."""
    root = _checkout_root()
    if root is None:
        return []
    builds = []
    for build in root.glob("build*"):
        control = build / "control" / CONTROL_SONAME
        if control.is_file() and (build / "link" / LINK_SONAME).is_file():
            builds.append((control.stat().st_mtime, build))
    if not builds:
        return []
    newest = max(builds)[1]
    return [newest / "link", newest / "control"]


def _find(name: str, dirs: Sequence[Path]) -> Optional[Path]:
    for d in dirs:
        if (d / name).is_file():
            return (d / name).absolute()
    return None


def _not_found(tried: List[str], detail: str = "") -> ImportError:
    return ImportError(
        "qdxlink needs the Quodrix libraries libqdxlink.so.1 and libqdxcontrol.so.1"
        + (f" ({detail})" if detail else "")
        + ". Install them with 'cmake --install <build folder>' (then 'sudo ldconfig'), or,"
        " in a checkout, build them with 'cmake --build <build folder>'; or set "
        f"{ENV_PATH} to the folders that hold them. Looked in: " + "; ".join(tried))


def _load_from(dirs: Sequence[Path]) -> Optional[_Loaded]:
    link = _find(LINK_SONAME, dirs)
    control = _find(CONTROL_SONAME, dirs)
    if link is None or control is None:
        return None
    # The D2XX layer beside the link library first, so that the loader takes
    # that copy whatever the link library's run path says.
    ftd2xx = _find(FTD2XX_SONAME, [link.parent, *dirs])
    if ftd2xx is not None:
        ctypes.CDLL(str(ftd2xx))
    # The link library before the command layer: the loader then resolves the
    # command layer's dependency on its soname to this copy.
    link_lib = ctypes.CDLL(str(link))
    control_lib = ctypes.CDLL(str(control))
    return _Loaded(link_lib, control_lib, {"qdxlink": str(link), "qdxcontrol": str(control)})


def _load() -> _Loaded:
    tried: List[str] = []
    try:
        env = os.environ.get(ENV_PATH, "")
        if env:
            dirs = _split_path(env)
            loaded = _load_from(dirs)
            if loaded is None:
                raise _not_found([f"{ENV_PATH}={env}"], f"not in {ENV_PATH}")
            return loaded
        # Copies beside the package (a self-contained folder) come first, then
        # the installation's library folder.
        installed = [_HERE, *_installed_dirs()]
        loaded = _load_from(installed)
        if loaded is not None:
            return loaded
        tried.append(f"beside the package and in its installation "
                     f"({', '.join(map(str, installed))})")
        checkout = _checkout_dirs()
        if checkout:
            loaded = _load_from(checkout)
            if loaded is not None:
                return loaded
        root = _checkout_root()
        if root is not None:
            tried.append(f"the build folders of the checkout ({root}/build*)")
        tried.append("the system's loader")
        link_lib = ctypes.CDLL(LINK_SONAME)
        control_lib = ctypes.CDLL(CONTROL_SONAME)
        return _Loaded(link_lib, control_lib, {"qdxlink": LINK_SONAME,
                                               "qdxcontrol": CONTROL_SONAME})
    except OSError as e:
        raise _not_found(tried, str(e)) from None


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
    for lib, table, what in ((link, handle_functions, LINK_SONAME),
                             (control, control_functions, CONTROL_SONAME)):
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
