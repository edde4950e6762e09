#!/usr/bin/env python3
"""A script whose one expression runs over many lines, run with -s beside load of the same text:
the command line gathers the lines of an open expression, and each line should cost its own
length alone, so that the two take about the same time.

  bench/script_lines.py [--program build/kestavor] [--lines 10000 160000 640000]
"""
import argparse
import os
import subprocess
import tempfile
import time


def fastest(command, runs=3):
    best = None
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        took = time.monotonic() - start
        best = took if best is None else min(best, took)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default="build/kestavor")
    ap.add_argument("--lines", type=int, nargs="+", default=[10000, 160000, 640000])
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    print("| lines | -s s | load s |")
    print("|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as d:
        for n in args.lines:
            text = "(progn\n" + "(setq a 1)\n" * n + ")\n"
            script = os.path.join(d, "multi.scr")
            with open(script, "w") as f:
                f.write(text)
            lisp = os.path.join(d, "multi.lsp")
            with open(lisp, "w") as f:
                f.write(text)
            s = fastest([program, "--no-module", "-q", "-s", script])
            l = fastest([program, "--no-module", "-q", "-e", '(load "%s")' % lisp])
            print("| {:,} | {:.2f} | {:.2f} |".format(n, s, l))


if __name__ == "__main__":
    main()
