"""A qdxsim child process for the Python tests.

    sim = Simulator(qdxsim, ["--count", "2", "--serial", "A1", "--serial", "B2"])
    os.environ["FTD2XX_DEVICES"] = sim.entry        # "PATH=A1:PATH=B2"
    sim.control("A1 silent on")                     # a fault, at run time
    sim.stop()

Every wait is bounded: the device line within 10 s, the end within 5 s of
SIGTERM (then SIGKILL), a control reply within 5 s. A reader thread drains
qdxsim's output so that it never blocks on a full pipe; describe() gives the
arguments, state and output for a failure message.

qdxsim gets a control socket (--control) and a folder of stable device links
(--links) in a private temporary folder unless the arguments name them.
"""

from __future__ import annotations

import os
import signal
import socket
import subprocess
import tempfile
import threading
import time
from typing import List, Optional, Sequence, Tuple

START_TIMEOUT_S = 10.0
STOP_TIMEOUT_S = 5.0
CONTROL_TIMEOUT_S = 5.0


class Simulator:
    def __init__(self, program: str, args: Sequence[str] = (), auto_files: bool = True) -> None:
        self.program = program
        self.args = list(args)
        self._dir = tempfile.TemporaryDirectory(prefix="qdxsim-py-")
        self.control_path: Optional[str] = None
        argv = [program]
        before_run = self.args[: self.args.index("--run")] if "--run" in self.args else self.args
        if auto_files:
            if "--control" not in before_run:
                self.control_path = os.path.join(self._dir.name, "control.sock")
                argv += ["--control", self.control_path]
            if "--links" not in before_run:
                links = os.path.join(self._dir.name, "dev")
                os.mkdir(links)
                argv += ["--links", links]
        if "--control" in before_run:
            self.control_path = before_run[before_run.index("--control") + 1]
        argv += self.args
        self.argv = argv
        self._output: List[str] = []
        self._lines: List[str] = []
        self._changed = threading.Condition()
        self._eof = False
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, bufsize=1)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        with self._changed:
            self._changed.wait_for(lambda: self._lines or self._eof, START_TIMEOUT_S)
            line = self._lines[0] if self._lines else ""
        if not line:
            self.stop()
            raise RuntimeError("qdxsim printed no device line\n" + self.describe())
        self.entry = line
        self.devices: List[Tuple[str, str]] = []
        for item in line.split(":"):
            path, _, serial = item.partition("=")
            self.devices.append((path, serial))

    def _read(self) -> None:
        assert self.process.stdout is not None
        for line in self.process.stdout:
            with self._changed:
                self._output.append(line)
                self._lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._eof = True
            self._changed.notify_all()

    def path(self, i: int = 0) -> str:
        return self.devices[i][0]

    def serial(self, i: int = 0) -> str:
        return self.devices[i][1]

    def device_entry(self, i: int = 0) -> str:
        return "=".join(self.devices[i])

    @property
    def serials(self) -> List[str]:
        return [s for _, s in self.devices]

    def control(self, command: str) -> str:
        """Sends one control command; returns qdxsim's reply line ("ok ..."
        or "error: ...")."""
        if not self.control_path:
            return "error: no control socket"
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(CONTROL_TIMEOUT_S)
            try:
                s.connect(self.control_path)
                s.sendall(command.encode() + b"\n")
                reply = b""
                while not reply.endswith(b"\n"):
                    chunk = s.recv(256)
                    if not chunk:
                        break
                    reply += chunk
            except OSError as e:
                return f"error: {e}"
        return reply.decode(errors="replace").rstrip("\n")

    def command(self, command: str) -> None:
        """control() that must succeed."""
        reply = self.control(command)
        if not reply.startswith("ok"):
            raise RuntimeError(f"qdxsim control {command!r}: {reply}\n" + self.describe())

    def stop(self) -> Optional[int]:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._reader.join(STOP_TIMEOUT_S)
        if self.process.stdout:
            self.process.stdout.close()
        self._dir.cleanup()
        return self.process.returncode

    def output(self) -> str:
        with self._changed:
            return "".join(self._output)

    def describe(self) -> str:
        state = "running" if self.process.poll() is None else f"exit {self.process.returncode}"
        return f"qdxsim {' '.join(self.argv[1:])} ({state}); output:\n{self.output()}"

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()


def wait_until(predicate, timeout: float, interval: float = 0.02) -> bool:
    """Polls predicate until it is true or timeout seconds have passed."""
    end = time.monotonic() + timeout
    while True:
        if predicate():
            return True
        if time.monotonic() >= end:
            return False
        time.sleep(interval)
