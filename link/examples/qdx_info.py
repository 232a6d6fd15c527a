#!/usr/bin/env python3
"""Opens the Quodrix controller through libqdxlink and prints its identity
text and its bridge's serial number, or lists the attached controllers.

Usage: qdx_info.py [--list | --serial SERIAL] [path/to/libqdxlink.so]

  (no option)     open the first controller (the classic interface) and print
                  its identity and serial number; exit status 0 when found
  --list          list every attached bridge device with its serial number,
                  state and identity; exit status 0 when one is a controller
  --serial S      open the controller whose bridge has serial number S
"""
import ctypes
import sys

USAGE = "usage: qdx_info.py [--list | --serial SERIAL] [path/to/libqdxlink.so]"


class UsageError(Exception):
    pass


def load(path):
    lib = ctypes.CDLL(path)
    text_out = ctypes.POINTER(ctypes.c_char_p)
    for name in ("QDX_OpenDevice", "QDX_CloseDevice"):
        getattr(lib, name).argtypes = []
        getattr(lib, name).restype = ctypes.c_bool
    for name in ("QDX_GetInfo", "QDX_GetSN"):
        getattr(lib, name).argtypes = [text_out]
        getattr(lib, name).restype = ctypes.c_bool
    for name in ("QDX_GetLastError", "QDX_GetOpenError"):
        getattr(lib, name).argtypes = [text_out]
        getattr(lib, name).restype = None
    return lib


def load_handles(lib):
    """Declares the handle interface (qdxlink_handle.h) on lib."""
    vp = ctypes.c_void_p
    lib.qdx_list_devices.argtypes = [ctypes.POINTER(vp)]
    lib.qdx_list_devices.restype = ctypes.c_int
    lib.qdx_list_count.argtypes = [vp]
    lib.qdx_list_count.restype = ctypes.c_size_t
    for name in ("qdx_list_serial", "qdx_list_description", "qdx_list_identity",
                 "qdx_list_location"):
        getattr(lib, name).argtypes = [vp, ctypes.c_size_t]
        getattr(lib, name).restype = ctypes.c_char_p
    lib.qdx_list_state.argtypes = [vp, ctypes.c_size_t]
    lib.qdx_list_state.restype = ctypes.c_int
    lib.qdx_list_free.argtypes = [vp]
    lib.qdx_list_free.restype = None
    lib.qdx_state_text.argtypes = [ctypes.c_int]
    lib.qdx_state_text.restype = ctypes.c_char_p
    lib.qdx_result_text.argtypes = [ctypes.c_int]
    lib.qdx_result_text.restype = ctypes.c_char_p
    lib.qdx_open.argtypes = [ctypes.c_char_p, ctypes.POINTER(vp)]
    lib.qdx_open.restype = ctypes.c_int
    lib.qdx_open_error.argtypes = []
    lib.qdx_open_error.restype = ctypes.c_char_p
    lib.qdx_close.argtypes = [vp]
    lib.qdx_close.restype = ctypes.c_int
    for name in ("qdx_identity", "qdx_serial"):
        getattr(lib, name).argtypes = [vp, ctypes.c_char_p, ctypes.c_size_t]
        getattr(lib, name).restype = ctypes.c_int


def text(value):
    return value.decode("latin-1") if value else ""


def list_devices(lib):
    load_handles(lib)
    listing = ctypes.c_void_p()
    result = lib.qdx_list_devices(ctypes.byref(listing))
    if result != 0:
        print("Cannot list the devices: " + text(lib.qdx_result_text(result)))
        return 1
    controllers = 0
    try:
        count = lib.qdx_list_count(listing)
        if count == 0:
            print("No device attached.")
        for i in range(count):
            state = lib.qdx_list_state(listing, i)
            controllers += state == 0
            line = "%-16s %-13s %s" % (text(lib.qdx_list_serial(listing, i)) or "-",
                                       text(lib.qdx_state_text(state)),
                                       text(lib.qdx_list_location(listing, i)))
            identity = text(lib.qdx_list_identity(listing, i))
            print(line + ("  " + identity if identity else ""))
    finally:
        lib.qdx_list_free(listing)
    return 0 if controllers else 1


def open_serial(lib, serial):
    load_handles(lib)
    device = ctypes.c_void_p()
    result = lib.qdx_open(serial.encode("latin-1"), ctypes.byref(device))
    if result != 0:
        print("No controller opened: " + text(lib.qdx_open_error()))
        return 1
    buffer = ctypes.create_string_buffer(256)
    try:
        if lib.qdx_identity(device, buffer, len(buffer)) == 0:
            print("Identity: " + text(buffer.value))
        if lib.qdx_serial(device, buffer, len(buffer)) == 0:
            print("Serial number: " + text(buffer.value))
    finally:
        lib.qdx_close(device)
    return 0


def classic(lib):
    # The library owns the texts; c_char_p.value copies them into Python.
    value = ctypes.c_char_p()

    if not lib.QDX_OpenDevice():
        lib.QDX_GetLastError(ctypes.byref(value))
        reason = text(value.value)
        print("No controller found." + (" " + reason if reason else ""))
        lib.QDX_GetOpenError(ctypes.byref(value))
        if value.value:
            print("Reason: " + text(value.value))
        return 1

    if not lib.QDX_GetInfo(ctypes.byref(value)):
        lib.QDX_GetLastError(ctypes.byref(value))
    print("Identity: " + text(value.value))

    if lib.QDX_GetSN(ctypes.byref(value)):
        print("Serial number: " + text(value.value))
    else:
        print("Serial number: not available")

    lib.QDX_CloseDevice()
    return 0


def parse(argv):
    mode, serial, library = "classic", None, "libqdxlink.so.1"
    args = list(argv)
    positional = []
    while args:
        arg = args.pop(0)
        if arg == "--list" and mode == "classic":
            mode = "list"
        elif arg == "--serial" and mode == "classic":
            if not args or not args[0]:
                raise UsageError("--serial needs a serial number")
            mode, serial = "serial", args.pop(0)
        elif arg in ("-h", "--help"):
            raise UsageError(None)
        elif arg.startswith("-") or positional:
            raise UsageError("unexpected argument: " + arg)
        else:
            positional.append(arg)
    if positional:
        library = positional[0]
    return mode, serial, library


def main(argv):
    try:
        mode, serial, library = parse(argv)
    except UsageError as error:
        if not error.args[0]:
            print(USAGE)
            return 0
        print("qdx_info.py: " + error.args[0], file=sys.stderr)
        print(USAGE, file=sys.stderr)
        return 2
    try:
        lib = load(library)
    except OSError as error:
        print("qdx_info.py: cannot load %s: %s" % (library, error), file=sys.stderr)
        print(USAGE, file=sys.stderr)
        return 2
    if mode == "list":
        return list_devices(lib)
    if mode == "serial":
        return open_serial(lib, serial)
    return classic(lib)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
