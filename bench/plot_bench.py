#!/usr/bin/python3
"""The picture's time: kestavor plotting drawings of 10k, 100k and 1M tagged entities, coloured
by a property, to PNG, SVG and PDF, beside opening the same drawing alone.

    bench/plot_bench.py [--program build/kestavor] [--sizes 10000 100000 1000000] [--runs 3]

Two layouts of make_drawing.py --tagged: "plan", every entity in a cell of its own as in a plan,
and "spread", coordinates over the whole drawing, so that every line crosses much of the
picture (the worst case for drawing pixels). Each time is the fastest of --runs runs; the
picture's own time is the plot's minus the open's. Writes plot_results.csv and plot_results.md
beside this script.
"""
import argparse
import csv
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def fastest(cmd, runs):
    best = None
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    return best


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--program", default=os.path.join(HERE, "..", "build", "kestavor"))
    p.add_argument("--sizes", type=int, nargs="+", default=[10000, 100000, 1000000])
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for layout in ["plan", "spread"]:
            for n in a.sizes:
                dxf = os.path.join(tmp, f"{layout}{n}.dxf")
                args = [sys.executable, os.path.join(HERE, "make_drawing.py"), str(n), dxf, "--tagged"]
                subprocess.run(args + (["--plan"] if layout == "plan" else []), check=True)
                base = [a.program, "--no-module", dxf]
                opened = fastest(base + ["-e", "nil"], a.runs)
                for fmt in ["png", "svg", "pdf"]:
                    out = os.path.join(tmp, f"out.{fmt}")
                    total = fastest(base + ["--plot", out, "--by", "Material"], a.runs)
                    rows.append({"layout": layout, "entities": n, "format": fmt, "open_s": round(opened, 3),
                                 "plot_s": round(total, 3), "picture_s": round(total - opened, 3),
                                 "us_per_entity": round((total - opened) / n * 1e6, 2),
                                 "file_mb": round(os.path.getsize(out) / 1e6, 1)})
                    print(rows[-1], flush=True)
    with open(os.path.join(HERE, "plot_results.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)
    with open(os.path.join(HERE, "plot_results.md"), "w") as f:
        f.write("| layout | entities | format | open s | plot s | picture s | µs/entity | file MB |\n")
        f.write("|---|---:|---|---:|---:|---:|---:|---:|\n")
        for r in rows:
            f.write(f"| {r['layout']} | {r['entities']:,} | {r['format']} | {r['open_s']:.3f} | {r['plot_s']:.3f} | "
                    f"{r['picture_s']:.3f} | {r['us_per_entity']:.2f} | {r['file_mb']} |\n")


if __name__ == "__main__":
    main()
