#!/usr/bin/python3
"""Every public drawing of ../shared/corpus that the program opens plots without an error, as a
picture and as a page.

The drawings come from many programs (see the corpus's README); they stay outside the repository
and are unpacked once into the build folder. A drawing the program refuses to open must be
refused in one line that names it; one it opens must plot: status 0, a picture written, and the
one line that counts what it drew. Under CI (CI set) a missing corpus fails the test; elsewhere
it skips.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tarfile

parser = argparse.ArgumentParser()
parser.add_argument("--program", required=True)
parser.add_argument("--corpus", required=True, help="the folder of public-dxf.tar.xz")
parser.add_argument("--work", required=True)
args = parser.parse_args()

archive = os.path.join(args.corpus, "public-dxf.tar.xz")
if not os.path.exists(archive):
    print(f"{'FAIL' if os.environ.get('CI') else 'SKIP'}: no corpus at {archive}")
    sys.exit(1 if os.environ.get("CI") else 77)
files_dir = os.path.join(args.work, "files")
stamp = os.path.join(args.work, ".unpacked")
if not os.path.exists(stamp) or os.path.getmtime(stamp) < os.path.getmtime(archive):
    os.makedirs(args.work, exist_ok=True)
    with tarfile.open(archive) as t:
        t.extractall(args.work)
    open(stamp, "w").close()

drawings = sorted(os.path.join(root, f) for root, _, names in os.walk(args.work)
                  for f in names if f.lower().endswith(".dxf"))
out_dir = os.path.join(args.work, "pictures")
os.makedirs(out_dir, exist_ok=True)


def plot(index_path):
    index, path = index_path
    picture = os.path.join(out_dir, f"{index}.png")
    try:
        p = subprocess.run([args.program, "--no-module", path, "--plot", picture, "--size", "400x300"],
                           capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return f"{path}: no picture after 120 s"
    text = (p.stdout + p.stderr).decode("utf-8", "replace")
    if p.returncode == 2:
        lines = [l for l in text.splitlines() if l.startswith("kestavor: ")]
        if len(lines) >= 1 and os.path.basename(path) in lines[0]:
            return "refused"  # refused to open, in a line that names it
        return f"{path}: refused without naming it:\n{text}"
    if p.returncode != 0 or "Plotted " not in text or not os.path.exists(picture):
        return f"{path}: status {p.returncode}\n{text}"
    os.remove(picture)
    # The page from the same walk, its texts escaped for HTML and JSON whatever the drawing holds.
    page = os.path.join(out_dir, f"{index}.html")
    p = subprocess.run([args.program, "--no-module", path, "--html", page], capture_output=True, timeout=120)
    if p.returncode != 0 or not os.path.exists(page):
        return f"{path}: the page: status {p.returncode}\n{(p.stdout + p.stderr).decode('utf-8', 'replace')}"
    os.remove(page)
    return "plotted"


with concurrent.futures.ThreadPoolExecutor(max_workers=min(6, os.cpu_count() or 1)) as pool:
    results = list(pool.map(plot, enumerate(drawings)))
failures = [r for r in results if r not in ("plotted", "refused")]
print(f"{len(drawings)} drawings: {results.count('plotted')} plotted, {results.count('refused')} refused"
      f" at opening, {len(failures)} failed")
for f in failures:
    print(f)
sys.exit(1 if failures or not drawings else 0)
