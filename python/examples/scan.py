#!/usr/bin/env python3
"""Scan: move one axis through a row of positions and log each stop as CSV.

    scan.py [--serial S] [--channel N] [--csv FILE] [--settle S]
            [--init [--step-mode M] [--max-speed V]] START STOP STEP

Positions are microsteps of the step mode (the panel's finest unless --init
--step-mode chose another); --init runs the panel's initialisation first. At
each position the script waits for the move to end, waits --settle seconds
more (where a measurement would be taken), and writes one CSV row: seconds
since the start, target, position read back, supply volts (as the
axis's driver measures them) and whether the home switch is closed. Ctrl-C stops the motor and ends the scan with exit
status 130; a controller failure ends it with status 1.
"""

from __future__ import annotations

import argparse
import csv
import sys
import time

import qdxlink


def positions(start: int, stop: int, step: int) -> list:
    direction = 1 if stop >= start else -1
    row = list(range(start, stop + direction, direction * abs(step)))
    return row if row[-1] == stop else row + [stop]


def main(argv: list) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("start", type=int, help="first position (microsteps)")
    parser.add_argument("stop", type=int, help="last position (microsteps)")
    parser.add_argument("step", type=int, help="distance between positions (microsteps, > 0)")
    parser.add_argument("--serial", help="the controller's serial number (default: the only one)")
    parser.add_argument("--channel", type=int, default=1, choices=(1, 2, 3))
    parser.add_argument("--csv", metavar="FILE", help="write the log here (default: stdout)")
    parser.add_argument("--settle", type=float, default=0.0, help="seconds to wait at each stop")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds allowed per move")
    parser.add_argument("--init", action="store_true",
                        help="initialise the drivers first (the panel's Open Device); the "
                        "motors are released for a moment")
    parser.add_argument("--step-mode", type=int, help="with --init: 0 full step, 1 half "
                        "step, ... (default: the panel's)")
    parser.add_argument("--max-speed", type=float, help="with --init: full steps/s (default: "
                        "the panel's)")
    args = parser.parse_args(argv)
    if args.step == 0 or args.settle < 0:
        parser.error("step must not be 0 and settle must not be negative")

    out = open(args.csv, "w", newline="") if args.csv else sys.stdout
    try:
        with qdxlink.Controller(args.serial) as ctl:
            axis = ctl.channel(args.channel)
            if args.init:
                # Released first: STEP_MODE is taken only with the bridges in
                # high impedance.
                ctl.initialise(release=True, step_mode=args.step_mode,
                               max_speed=args.max_speed)
            log = csv.writer(out)
            log.writerow(["time_s", "target", "position", "vcc_v", "switch_closed"])
            began = time.monotonic()
            try:
                for target in positions(args.start, args.stop, args.step):
                    axis.goto(target, wait=True, timeout=args.timeout)
                    time.sleep(args.settle)
                    elapsed = time.monotonic() - began
                    log.writerow([f"{elapsed:.3f}", target, axis.position, f"{axis.vcc:.2f}",
                                  int(axis.status.switch_closed)])
                    out.flush()
            except KeyboardInterrupt:
                # goto(wait=True) has stopped the axis already (soft, or hard
                # on a second Ctrl-C); the stop here covers a Ctrl-C between
                # two moves.
                axis.soft_stop()
                print("scan: interrupted; the motor was stopped", file=sys.stderr)
                return 130
    except qdxlink.Error as e:
        print(f"scan: {e}", file=sys.stderr)
        return 1
    except ValueError as e:
        print(f"scan: {e}", file=sys.stderr)
        return 2
    finally:
        if out is not sys.stdout:
            out.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
