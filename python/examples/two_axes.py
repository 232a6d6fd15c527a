#!/usr/bin/env python3
"""Two axes moved together: channels 1 and 2 of one controller go to each
X,Y point in turn, both starting at once; the script waits for both.

    two_axes.py [--serial S] [--timeout S] [--init [--step-mode M] [--max-speed V]]
                [--] X,Y [X,Y ...]

Put -- before the points when one begins with a minus sign. Positions are
microsteps of the step mode (the panel's finest unless --init --step-mode
chose another); --init runs the panel's initialisation first. Prints the
point reached after each move. Ctrl-C stops both motors (exit status 130); a
controller failure ends the script with status 1.
"""

from __future__ import annotations

import argparse
import sys

import qdxlink


def point(text: str) -> tuple:
    try:
        x, y = (int(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an X,Y point of integers: {text!r}")
    return x, y


def main(argv: list) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("points", type=point, nargs="+", metavar="X,Y",
                        help="target positions of channels 1 and 2 (microsteps)")
    parser.add_argument("--serial", help="the controller's serial number (default: the only one)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds allowed per move")
    parser.add_argument("--init", action="store_true",
                        help="initialise the drivers first (the panel's Open Device); the "
                        "motors are released for a moment")
    parser.add_argument("--step-mode", type=int, help="with --init: 0 full step, 1 half "
                        "step, ... (default: the panel's)")
    parser.add_argument("--max-speed", type=float, help="with --init: full steps/s (default: "
                        "the panel's)")
    args = parser.parse_args(argv)

    try:
        with qdxlink.Controller(args.serial) as ctl:
            x, y = ctl.channel(1), ctl.channel(2)
            both = ctl.channels(1, 2)
            if args.init:
                # Released first: STEP_MODE is taken only with the bridges in
                # high impedance.
                ctl.initialise((1, 2), release=True, step_mode=args.step_mode,
                               max_speed=args.max_speed)
            try:
                for tx, ty in args.points:
                    x.goto(tx)
                    y.goto(ty)
                    both.wait(timeout=args.timeout)
                    print(f"x={x.position} y={y.position}", flush=True)
            except KeyboardInterrupt:
                # wait() has stopped them already when it was waiting (soft,
                # or hard on a second Ctrl-C); this covers a Ctrl-C elsewhere.
                both.soft_stop()
                print("two_axes: interrupted; the motors were stopped", file=sys.stderr)
                return 130
    except qdxlink.Error as e:
        print(f"two_axes: {e}", file=sys.stderr)
        return 1
    except ValueError as e:
        print(f"two_axes: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
