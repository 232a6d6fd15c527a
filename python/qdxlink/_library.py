"""Finds and loads the two shared libraries and declares their C prototypes.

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
"""

from __future__ import annotations

import ctypes
import os
from ctypes import (POINTER, c_char_p, c_double, c_int, c_int8, c_int32, c_size_t, c_uint,
                    c_uint8, c_uint16, c_void_p)
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

LINK_SONAME = "libqdxlink.so.1"
CONTROL_SONAME = "libqdxcontrol.so.1"
FTD2XX_SONAME = "libftd2xx.so.1"
ENV_PATH = "QDXLINK_LIBRARY_PATH"

# qdx_result (qdxlink_handle.h), whose QDX_TIMEOUT and QDX_CANCELLED are the
# command layer's QDXC_TIMEOUT and QDXC_CANCELLED: the values are part of the
# C interface.
QDX_OK = 0
QDX_REFUSED = -1
QDX_NOT_RESPONDING = -2
QDX_BUSY = -3
QDX_PERMISSION = -4
QDX_NOT_FOUND = -5
QDX_SEVERAL = -6
QDX_BAD_ARGUMENT = -7
QDX_CLOSED = -8
QDX_IO = -9
QDXC_TIMEOUT = -10
QDXC_CANCELLED = -11
QDX_STOPPED_SHORT = -12
QDX_FAULT = -13
QDX_FORKED = -14
QDXC_FLAG_COUNT = 14
# qdxc_initialise_flags: the bridges go to high impedance first, then every
# value is written.
QDXC_INIT_RELEASE = 1

_HERE = Path(__file__).resolve().parent


class _Loaded:
    def __init__(self, link: ctypes.CDLL, control: ctypes.CDLL, paths: Dict[str, str]) -> None:
        self.link = link
        self.control = control
        self.paths = paths


def _split_path(value: str) -> List[Path]:
    return [Path(p) for p in value.split(os.pathsep) if p]


def _installed_dirs() -> List[Path]:
    try:
        from . import _install_paths  # written by cmake --install
    except ImportError:
        return []
    return [(_HERE / d).resolve() for d in _install_paths.LIBRARY_DIRS]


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
        if _checkout_root() is not None:
            tried.append(f"the build folders of the checkout ({_checkout_root()}/build*)")
        tried.append("the system's loader")
        link_lib = ctypes.CDLL(LINK_SONAME)
        control_lib = ctypes.CDLL(CONTROL_SONAME)
        return _Loaded(link_lib, control_lib, {"qdxlink": LINK_SONAME,
                                               "qdxcontrol": CONTROL_SONAME})
    except OSError as e:
        raise _not_found(tried, str(e)) from None


def _declare(loaded: _Loaded) -> None:
    link, control = loaded.link, loaded.control
    dev = c_void_p
    handle_functions: Sequence[Tuple[str, object, list]] = (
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
    control_functions: Sequence[Tuple[str, object, list]] = (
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
        ("qdxc_run", c_int, [dev, c_uint8, c_double, POINTER(c_int)]),
        ("qdxc_goto", c_int, [dev, c_uint8, c_int32]),
        ("qdxc_home", c_int, [dev, c_uint8, c_double, POINTER(c_int)]),
        ("qdxc_soft_stop", c_int, [dev, c_uint8]),
        ("qdxc_hard_stop", c_int, [dev, c_uint8]),
        ("qdxc_hiz", c_int, [dev, c_uint8]),
        ("qdxc_wait", c_int, [dev, c_uint8, c_double, c_double, POINTER(c_int)]),
        ("qdxc_set_hold_power", c_int, [dev, c_uint8, c_double]),
        ("qdxc_set_run_power", c_int, [dev, c_uint8, c_double]),
        ("qdxc_set_acc_power", c_int, [dev, c_uint8, c_double]),
        ("qdxc_set_dec_power", c_int, [dev, c_uint8, c_double]),
        ("qdxc_set_max_speed", c_int, [dev, c_uint8, c_double]),
        ("qdxc_set_full_step_speed", c_int, [dev, c_uint8, c_double]),
        ("qdxc_set_acc", c_int, [dev, c_uint8, c_double]),
        ("qdxc_set_dec", c_int, [dev, c_uint8, c_double]),
        ("qdxc_check_arrival", c_int, [dev, c_uint8, c_int32, POINTER(c_int),
                                       POINTER(c_int32), POINTER(c_int)]),
        ("qdxc_clear_faults", c_int, [dev, c_uint8, POINTER(c_int)]),
        ("qdxc_describe_faults", c_size_t, [c_uint16, c_char_p, c_size_t]),
        ("qdxc_home_speed_min", c_double, []),
        ("qdxc_set_power", c_int, [dev, c_uint8, c_double, c_double, c_double, c_double]),
        ("qdxc_set_speed_profile", c_int, [dev, c_uint8, c_double, c_double, c_double,
                                           c_double]),
        ("qdxc_set_step_mode", c_int, [dev, c_uint8, c_int]),
        ("qdxc_initialise", c_int, [dev, c_uint8, c_int, c_double, c_double, c_double,
                                    c_double, c_int32, c_double, c_double, c_double,
                                    c_double]),
        ("qdxc_initialise_flags", c_int, [dev, c_uint8, c_uint, c_int, c_double, c_double,
                                          c_double, c_double, c_int32, c_double, c_double,
                                          c_double, c_double]),
        ("qdxc_initialise_defaults", None, [POINTER(c_int), POINTER(c_double),
                                            POINTER(c_double), POINTER(c_double),
                                            POINTER(c_double), POINTER(c_int32),
                                            POINTER(c_double), POINTER(c_double),
                                            POINTER(c_double), POINTER(c_double)]),
    )
    for lib, table, what in ((link, handle_functions, LINK_SONAME),
                             (control, control_functions, CONTROL_SONAME)):
        for name, restype, argtypes in table:
            try:
                fn = getattr(lib, name)
            except AttributeError:
                raise ImportError(
                    f"{loaded.paths['qdxlink' if lib is link else 'qdxcontrol']} lacks {name}: "
                    f"it is older than this package (it needs {what} with the handle "
                    "interface, library version 1.2 or later); install or build the "
                    "current libraries") from None
            fn.restype = restype
            fn.argtypes = argtypes


_loaded = _load()
_declare(_loaded)

link = _loaded.link
control = _loaded.control
paths = dict(_loaded.paths)
