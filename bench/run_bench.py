#!/usr/bin/python3
"""Drawing benchmarks, each pair in one run:

  job     open, set one property on every entity with a LISP loop of PROP-SETVAR, save
          beside the same job written with ezdxf (set_xdata per entity)
  plain   open and save beside cp of the same file and beside a copy synced to disk as the save
          is (dd bs=1M conv=fsync), the fastest of three runs each

for drawings of 10k, 100k and 1M entities; also peak memory per entity of the plain round trip
against the entity's size in the file. Writes results.csv, results.md and time.svg here.

    bench/run_bench.py [--program build/kestavor] [--sizes 10000 100000 1000000] [--no-jobs]

--no-jobs measures the plain round trip and the copies only (no ezdxf, whose 1M job takes
minutes), prints the rows and writes no files.

Build the program without sanitizers first (cmake --preset default && cmake --build --preset
default). Installs gnuplot-nox for the plot when it is missing.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
JOB = '(setq e (entnext))\n(while e (PROP-SETVAR e "Width" 2.5) (setq e (entnext e)))\n'
EZDXF_JOB = """
import sys, ezdxf
doc = ezdxf.readfile(sys.argv[1])
doc.appids.new("Kestavor")
for e in doc.modelspace():
    e.set_xdata("Kestavor", [(1000, "Width=2.5")])
doc.saveas(sys.argv[2])
"""


def measure(cmd, **kw):
    """Wall time in seconds and peak resident memory in bytes of one command."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=null, **kw)
        _, status, usage = os.wait4(p.pid, 0)
        elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    measure.cpu = usage.ru_utime + usage.ru_stime
    return elapsed, usage.ru_maxrss * 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(HERE, "..", "build", "kestavor"))
    ap.add_argument("--sizes", type=int, nargs="+", default=[10000, 100000, 1000000])
    ap.add_argument("--no-jobs", action="store_true", help="only open and save, cp and dd; no files written")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    work = tempfile.mkdtemp(prefix="kestavor-bench-")
    try:
        script = os.path.join(work, "job.scr")
        with open(script, "w") as f:
            f.write(JOB)
        out = os.path.join(work, "out.dxf")

        def drawing(n):
            path = os.path.join(work, f"{n}.dxf")
            subprocess.run([sys.executable, os.path.join(HERE, "make_drawing.py"), str(n), path],
                           check=True)
            return path

        empty = drawing(0)
        _, base_rss = measure([program, empty, "-o", out])
        base_size = os.path.getsize(empty)
        rows = []
        for n in args.sizes:
            src = drawing(n)
            size = os.path.getsize(src)
            # The jobs run in turn, five times each up to 100k entities; at 1M, where ezdxf takes
            # minutes, kestavor's three times around ezdxf's one. Each keeps its fastest run: on
            # a shared machine single runs vary by a third.
            job = ez = float("nan") if args.no_jobs else float("inf")
            ez_rss = 0
            for i in range(0 if args.no_jobs else 5 if n <= 100000 else 3):
                job = min(job, measure([program, src, "-s", script, "-o", out])[0])
                if n <= 100000 or i == 1:
                    t, r = measure(["/usr/bin/python3", "-c", EZDXF_JOB, src, out])
                    ez, ez_rss = min(ez, t), max(ez_rss, r)
            # The short pair runs three times in turn; each keeps its fastest run, and the
            # memory is the largest peak of the three.
            plain = cp = dd = float("inf")
            rss = 0
            for _ in range(3):
                t, r = measure([program, src, "-o", out])
                rss = max(rss, r)
                if t < plain:
                    plain, plain_cpu = t, measure.cpu
                t, _ = measure(["cp", src, out])
                if t < cp:
                    cp, cp_cpu = t, measure.cpu
                # The save syncs the new file before it takes the old one's place: a copy that
                # does the same is the floor for it.
                t, _ = measure(["dd", f"if={src}", f"of={out}", "bs=1M", "conv=fsync", "status=none"])
                dd = min(dd, t)
            row = dict(entities=n, file_mb=size / 1e6, job_s=job, ezdxf_s=ez, plain_s=plain, cp_s=cp,
                       dd_s=dd, job_speedup=ez / job, plain_vs_cp=plain / cp, plain_vs_dd=plain / dd,
                       plain_cpu_s=plain_cpu, cp_cpu_s=cp_cpu,
                       bytes_per_entity_file=(size - base_size) / n,
                       bytes_per_entity_memory=(rss - base_rss) / n,
                       ezdxf_mb=ez_rss / 1e6)
            row["memory_vs_file"] = row["bytes_per_entity_memory"] / row["bytes_per_entity_file"]
            rows.append(row)
            print(", ".join(f"{k}={v:.3g}" for k, v in row.items()), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if args.no_jobs:
        return

    keys = list(rows[0])
    with open(os.path.join(HERE, "results.csv"), "w") as f:
        f.write(",".join(keys) + "\n")
        for r in rows:
            f.write(",".join(f"{r[k]:.6g}" for k in keys) + "\n")
    with open(os.path.join(HERE, "results.md"), "w") as f:
        f.write("| entities | file MB | job s | ezdxf job s | job speed-up | open+save s | cp s | dd s |"
                " open+save / cp | open+save / dd | file B/entity | memory B/entity | memory / file |\n")
        f.write("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n")
        for r in rows:
            f.write(f"| {r['entities']:,} | {r['file_mb']:.1f} | {r['job_s']:.2f} | {r['ezdxf_s']:.2f} |"
                    f" {r['job_speedup']:.0f}x | {r['plain_s']:.3f} | {r['cp_s']:.3f} | {r['dd_s']:.3f} |"
                    f" {r['plain_vs_cp']:.1f}x | {r['plain_vs_dd']:.1f}x | {r['bytes_per_entity_file']:.0f} |"
                    f" {r['bytes_per_entity_memory']:.0f} | {r['memory_vs_file']:.2f} |\n")
    plot(rows)


def plot(rows):
    if shutil.which("gnuplot") is None:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends", "gnuplot-nox"],
                       check=False, stdout=subprocess.DEVNULL)
    if shutil.which("gnuplot") is None:
        print("gnuplot is not available; no plot")
        return
    data = os.path.join(HERE, "results.csv")
    commands = f"""
set terminal svg size 720,440 font 'sans,12'
set output '{os.path.join(HERE, 'time.svg')}'
set datafile separator ','
set key autotitle columnhead left top
set logscale xy
set xlabel 'entities'
set ylabel 'seconds'
set grid
plot '{data}' using 1:3 with linespoints title 'kestavor job (PROP-SETVAR loop)', \\
     '' using 1:4 with linespoints title 'ezdxf job (set_xdata)', \\
     '' using 1:5 with linespoints title 'kestavor open and save', \\
     '' using 1:6 with linespoints title 'cp', \\
     '' using 1:7 with linespoints title 'dd conv=fsync'
"""
    subprocess.run(["gnuplot"], input=commands, text=True, check=True)


if __name__ == "__main__":
    main()
