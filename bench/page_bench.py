#!/usr/bin/python3
"""The page at 10k and 100k entities in headless Chromium: how long the program takes to write
it, how long the browser takes to open it, and how long each interaction takes until the frame
after it (two animation frames), timed inside the page.

    bench/page_bench.py [--program build/kestavor] [--sizes 10000 100000]

Drawings of make_drawing.py N --tagged --plan. Chromium runs headless with --disable-gpu, so
every frame is drawn in software: a browser with its GPU draws faster. Prints a Markdown table.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "host", "plot"))
import page_test  # noqa: E402  (the Browser of the page's tests)

STEPS = [
    ("wheel (moves the picture)", "document.getElementById('drawing').dispatchEvent(new WheelEvent('wheel', "
                                  "{deltaY: -300, clientX: 300, clientY: 300, cancelable: true}))"),
    ("drawn anew after the wheel", "document.getElementById('drawing').dispatchEvent(new MouseEvent('dblclick'))"),
    ("colour by another property", "const s = document.getElementById('by'); s.value = 'Phase'; "
                                   "s.dispatchEvent(new Event('change'))"),
    ("filter the table", "const f = document.getElementById('filter'); f.value = 'S355'; "
                         "f.dispatchEvent(new Event('input'))"),
    ("sort the table", "document.querySelector('#thead span[data-c=\"0\"]').click()"),
    ("choose a row", "document.querySelector('.row').click()"),
]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--program", default=os.path.join(HERE, "..", "build", "kestavor"))
    p.add_argument("--sizes", type=int, nargs="+", default=[10000, 100000])
    a = p.parse_args()
    print("| entities | page MB | write s | open s | " + " | ".join(name + " ms" for name, _ in STEPS) + " |")
    print("|---:|---:|---:|---:|" + "---:|" * len(STEPS))
    with tempfile.TemporaryDirectory() as tmp:
        for n in a.sizes:
            dxf, page = os.path.join(tmp, f"{n}.dxf"), os.path.join(tmp, f"{n}.html")
            subprocess.run([sys.executable, os.path.join(HERE, "make_drawing.py"), str(n), dxf, "--tagged", "--plan"],
                           check=True)
            t = time.perf_counter()
            subprocess.run([a.program, "--no-module", dxf, "--html", page, "--by", "Material"], check=True,
                           stdout=subprocess.DEVNULL)
            written = time.perf_counter() - t
            b = page_test.Browser(os.path.join(tmp, f"profile{n}"))
            t = time.perf_counter()
            b.open(page)
            opened = time.perf_counter() - t
            times = []
            for _, js in STEPS:
                times.append(b.eval("new Promise(r => { const t = performance.now(); " + js +
                                    "; requestAnimationFrame(() => requestAnimationFrame(() => "
                                    "r(performance.now() - t))); })"))
            b.close()
            print(f"| {n:,} | {os.path.getsize(page) / 1e6:.1f} | {written:.2f} | {opened:.1f} | " +
                  " | ".join(f"{v:.0f}" for v in times) + " |", flush=True)


if __name__ == "__main__":
    main()
