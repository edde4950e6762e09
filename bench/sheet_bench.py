#!/usr/bin/python3
"""Properties to and from a CSV sheet, kestavor beside the same work written with ezdxf:

  export  open a drawing whose every entity carries three properties and write its sheet
          (kestavor D --export S.csv; ezdxf: readfile, the same sheet with the csv module)
  import  open the drawing without properties, set every entity's from the sheet, save
          (kestavor D --import S.csv -o OUT; ezdxf: readfile, csv, set_xdata, saveas)

beside kestavor's open alone and open and save, for drawings of 10k, 100k and 1M entities. The
two exports must give the same bytes, and both imports drawings whose sheet is the one read.
Writes sheet_results.csv and sheet_results.md here.

    bench/sheet_bench.py [--program build/kestavor] [--sizes 10000 100000 1000000]

Build the program without sanitizers first (cmake --preset default && cmake --build --preset
default).
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# Three properties an entity: a number, a text with a comma (quoted in the sheet), a value of its
# own.
TAG = """(setq e (entnext) i 0)
(while e
  (prop-setlist e (list (list "Room" (itoa i)) (list "Width" "2.5") (list "Note" "north, outer")))
  (setq i (1+ i) e (entnext e)))
"""

# The same sheet as kestavor writes it: columns when they carry every entity's properties in
# order (a column order found as kestavor finds it), else one row per property; UTF-8 behind a
# byte-order mark, CR LF, RFC 4180 quoting, formula cells behind an apostrophe.
EZDXF_EXPORT = r'''
import csv, heapq, re, sys, ezdxf
NEGATIVE = re.compile(r"-(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\Z")
EXPONENT = re.compile(r"[0-9]+E[0-9]+\Z")
def guard(s):
    if s and ((s[0] in "=+-@\t\r" and not NEGATIVE.match(s)) or s[0] == "'"):
        return "'" + s
    return s
def stored(e):
    if not e.has_xdata("Kestavor"):
        return []
    return [v for code, v in e.get_xdata("Kestavor") if code == 1000]
doc = ezdxf.readfile(sys.argv[1])
entities = [(e, stored(e)) for e in doc.modelspace()]
entities = [(e, t) for e, t in entities if t]
ids, names, edges, columns = {}, [], set(), None
for e, texts in entities:
    order = []
    for t in texts:
        name, eq, value = t.partition("=")
        if not eq or not name or not value or name in order:
            break
        order.append(name)
        if name not in ids:
            ids[name] = len(names)
            names.append(name)
    else:
        edges.update(zip((ids[n] for n in order), (ids[n] for n in order[1:])))
        continue
    break
else:
    after, before = [[] for _ in names], [0] * len(names)
    for a, b in edges:
        after[a].append(b)
        before[b] += 1
    ready = [i for i in range(len(names)) if before[i] == 0]
    heapq.heapify(ready)
    columns = []
    while ready:
        i = heapq.heappop(ready)
        columns.append(names[i])
        for j in after[i]:
            before[j] -= 1
            if before[j] == 0:
                heapq.heappush(ready, j)
    if len(columns) < len(names):
        columns = None
with open(sys.argv[2], "w", encoding="utf-8-sig", newline="") as f:
    w = csv.writer(f, lineterminator="\r\n")
    w.writerow(["handle", "type", "layer"] + ([guard(n) for n in columns] if columns is not None else ["name=value"]))
    for e, texts in entities:
        h = e.dxf.handle
        head = ["'" + h if EXPONENT.match(h) else h, e.dxftype(), guard(e.dxf.layer)]
        if columns is None:
            for t in texts:
                w.writerow(head + [guard(t)])
        else:
            values = dict(t.split("=", 1) for t in texts)
            w.writerow(head + [guard(values.get(n, "")) for n in columns])
'''

# The sheet read back: each listed entity gets the sheet's properties in place of its own.
EZDXF_IMPORT = r'''
import csv, re, sys, ezdxf
NEGATIVE = re.compile(r"-(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\Z")
def formula(s):
    return bool(s) and s[0] in "=+-@\t\r" and not NEGATIVE.match(s)
def unguard(s):
    return s[1:] if len(s) >= 2 and s[0] == "'" and (s[1] == "'" or formula(s[1:])) else s
doc = ezdxf.readfile(sys.argv[1])
if "Kestavor" not in doc.appids:
    doc.appids.new("Kestavor")
db = doc.entitydb
props = {}
with open(sys.argv[2], encoding="utf-8-sig", newline="") as f:
    r = csv.reader(f)
    header = next(r)
    rows = len(header) == 4 and header[3].lower() == "name=value"
    names = [unguard(h) for h in header[3:]]
    for line, rec in enumerate(r, 2):
        h = rec[0][1:] if rec[0].startswith("'") else rec[0]
        e = db.get(h.upper())
        if e is None or e.dxftype() != rec[1].upper() or len(rec) != len(header):
            sys.exit(f"{sys.argv[2]}:{line}: bad record")
        texts = props.setdefault(e, [])
        if rows:
            texts.append(unguard(rec[3]))
        else:
            texts.extend(n + "=" + unguard(v) for n, v in zip(names, rec[3:]) if v)
for e, texts in props.items():
    if any(len(t.encode("cp949")) > 255 for t in texts):
        sys.exit("a property over 255 bytes")
    if texts:
        e.set_xdata("Kestavor", [(1000, t) for t in texts])
    else:
        e.discard_xdata("Kestavor")
doc.saveas(sys.argv[3])
'''


def measure(cmd):
    """Wall time in seconds and peak resident memory in bytes of one command."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=null)
        _, status, usage = os.wait4(p.pid, 0)
        elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    return elapsed, usage.ru_maxrss * 1024


def fastest(cmd, runs):
    times, peak = [], 0
    for _ in range(runs):
        t, rss = measure(cmd)
        times.append(t)
        peak = max(peak, rss)
    return min(times), peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(HERE, "..", "build", "kestavor"))
    ap.add_argument("--sizes", type=int, nargs="+", default=[10000, 100000, 1000000])
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    py = "/usr/bin/python3"
    work = tempfile.mkdtemp(prefix="kestavor-sheet-bench-")
    rows = []
    try:
        tag = os.path.join(work, "tag.scr")
        with open(tag, "w") as f:
            f.write(TAG)
        for n in args.sizes:
            plain = os.path.join(work, f"{n}.dxf")
            tagged = os.path.join(work, f"{n}-tagged.dxf")
            subprocess.run([py, os.path.join(HERE, "make_drawing.py"), str(n), plain], check=True)
            subprocess.run([program, plain, "-s", tag, "-o", tagged], check=True, stdout=subprocess.DEVNULL)
            sheet = os.path.join(work, "k.csv")
            ez_sheet = os.path.join(work, "e.csv")
            out = os.path.join(work, "out.dxf")
            ez_out = os.path.join(work, "ez-out.dxf")
            # kestavor's runs are short: the fastest of five (three at 1M); ezdxf's take minutes
            # at 1M: the fastest of three (one at 1M). On a shared machine runs vary by a third.
            k_runs, e_runs = (5, 3) if n <= 100000 else (3, 1)
            open_s, _ = fastest([program, tagged, "-e", "(princ)"], k_runs)
            save_s, _ = fastest([program, plain, "-o", out], k_runs)
            export_s, export_rss = fastest([program, tagged, "--export", sheet], k_runs)
            import_s, import_rss = fastest([program, plain, "--import", sheet, "-o", out], k_runs)
            ez_export_s, ez_export_rss = fastest([py, "-c", EZDXF_EXPORT, tagged, ez_sheet], e_runs)
            if not filecmp.cmp(sheet, ez_sheet, shallow=False):
                sys.exit(f"the two sheets of {n} entities differ: {sheet} {ez_sheet}")
            ez_import_s, ez_import_rss = fastest([py, "-c", EZDXF_IMPORT, plain, sheet, ez_out], e_runs)
            # Both imported drawings give back the sheet they read.
            for d in (out, ez_out):
                check = os.path.join(work, "check.csv")
                subprocess.run([program, d, "--export", check], check=True, stdout=subprocess.DEVNULL)
                if not filecmp.cmp(sheet, check, shallow=False):
                    sys.exit(f"{d} does not hold the sheet it was given")
            row = dict(entities=n, sheet_mb=os.path.getsize(sheet) / 1e6,
                       open_s=open_s, export_s=export_s, ezdxf_export_s=ez_export_s,
                       export_speedup=ez_export_s / export_s,
                       open_save_s=save_s, import_s=import_s, ezdxf_import_s=ez_import_s,
                       import_speedup=ez_import_s / import_s,
                       export_mb=export_rss / 1e6, import_mb=import_rss / 1e6,
                       ezdxf_export_mb=ez_export_rss / 1e6, ezdxf_import_mb=ez_import_rss / 1e6)
            rows.append(row)
            print(", ".join(f"{k}={v:.3g}" for k, v in row.items()), flush=True)
            for f in (plain, tagged):
                os.remove(f)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    keys = list(rows[0])
    with open(os.path.join(HERE, "sheet_results.csv"), "w") as f:
        f.write(",".join(keys) + "\n")
        for r in rows:
            f.write(",".join(f"{r[k]:.6g}" for k in keys) + "\n")
    with open(os.path.join(HERE, "sheet_results.md"), "w") as f:
        f.write("| entities | sheet MB | open s | export s | ezdxf export s | speed-up |"
                " open+save s | import s | ezdxf import s | speed-up | export MB | import MB |"
                " ezdxf export MB | ezdxf import MB |\n")
        f.write("|---:" * 14 + "|\n")
        for r in rows:
            f.write(f"| {r['entities']:,} | {r['sheet_mb']:.1f} | {r['open_s']:.2f} | {r['export_s']:.2f} |"
                    f" {r['ezdxf_export_s']:.1f} | {r['export_speedup']:.0f}x | {r['open_save_s']:.2f} |"
                    f" {r['import_s']:.2f} | {r['ezdxf_import_s']:.1f} | {r['import_speedup']:.0f}x |"
                    f" {r['export_mb']:.0f} | {r['import_mb']:.0f} | {r['ezdxf_export_mb']:.0f} |"
                    f" {r['ezdxf_import_mb']:.0f} |\n")


if __name__ == "__main__":
    main()
