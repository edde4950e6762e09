#!/usr/bin/python3
"""The README's picture of the sample (docs/sample-plot.png) is what the program draws now.

Runs the command the README shows and compares the pixels with the picture kept in docs/: at
most one pixel in a thousand may differ by more than a little (font smoothing of another
freetype). KESTAVOR_UPDATE_PICTURE=1 writes the new picture into docs/ instead; review it before
committing.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from picture_test import read_png  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--program", required=True)
parser.add_argument("--source", required=True)
args = parser.parse_args()
kept = os.path.join(args.source, "docs", "sample-plot.png")
with tempfile.TemporaryDirectory() as tmp:
    made = os.path.join(tmp, "plan.png")
    subprocess.run([args.program, "-q", os.path.join(args.source, "examples", "sample.dxf"), "--import",
                    os.path.join(args.source, "examples", "materials.csv"), "--plot", made, "--by", "Material",
                    "--size", "800x600"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if os.environ.get("KESTAVOR_UPDATE_PICTURE") == "1":
        shutil.copyfile(made, kept)
        print(f"wrote {kept}")
        sys.exit(0)
    w1, h1, a = read_png(made)
    w2, h2, b = read_png(kept)
    if (w1, h1) != (w2, h2):
        sys.exit(f"docs/sample-plot.png is {w2}x{h2}, the program draws {w1}x{h1}")
    differ = sum(1 for y in range(h1) for x in range(w1)
                 if max(abs(p - q) for p, q in zip(a[y][x], b[y][x])) > 48)
    print(f"{differ} of {w1 * h1} pixels differ")
    if differ > w1 * h1 // 1000:
        sys.exit("docs/sample-plot.png is not what the program draws: KESTAVOR_UPDATE_PICTURE=1 "
                 "ctest -R plot_docs_picture makes it again")
