#!/usr/bin/python3
"""Many drawings in one run: drawings a second of `kestavor --each` at several -j, beside the
program run once a drawing, one after the other and as xargs -P runs it.

    each_bench.py [--program build/kestavor] [--drawings 200] [--entities 1000] [--jobs 1 4 8]

Every drawing is a copy of one made by make_drawing.py; the job tags every entity, as the other
benchmarks' job does, and each drawing is saved into a folder of its own. Each row is the
fastest of three runs. The results go to each_results.md.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
JOB = '(setq e (entnext)) (while e (PROP-SETVAR e "Width" 2.5) (setq e (entnext e)))\n'


def fastest(runs, command, cwd, out):
    best = None
    for _ in range(runs):
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        start = time.monotonic()
        r = subprocess.run(command, cwd=cwd, shell=isinstance(command, str), stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        took = time.monotonic() - start
        if r.returncode != 0:
            sys.exit("failed: %s\n%s" % (command, r.stderr.decode()[-2000:]))
        best = took if best is None else min(best, took)
    return best


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--program", default=os.path.join(HERE, "..", "build", "kestavor"))
    p.add_argument("--drawings", type=int, default=200)
    p.add_argument("--entities", type=int, default=1000)
    p.add_argument("--jobs", type=int, nargs="+", default=[1, 4, 8])
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    program = os.path.abspath(a.program)
    work = tempfile.mkdtemp(prefix="kestavor-each-bench-")
    try:
        first = os.path.join(work, "d0000.dxf")
        subprocess.run([sys.executable, os.path.join(HERE, "make_drawing.py"), str(a.entities), first], check=True)
        names = ["d%04d.dxf" % i for i in range(a.drawings)]
        for n in names[1:]:
            shutil.copy(first, os.path.join(work, n))
        with open(os.path.join(work, "job.scr"), "w") as f:
            f.write(JOB)
        with open(os.path.join(work, "list.txt"), "w") as f:
            f.write("\n".join(names) + "\n")
        out = os.path.join(work, "out")
        rows = []
        one = fastest(a.runs, 'for d in $(cat list.txt); do "%s" -qq "$d" -s job.scr -o "out/$d" || exit 1; done'
                      % program, work, out)
        rows.append(("a program run a drawing, one after the other", one))
        for j in a.jobs:
            t = fastest(a.runs, 'xargs -P %d -I{} "%s" -qq {} -s job.scr -o out/{} < list.txt' % (j, program),
                        work, out)
            rows.append(("a program run a drawing, xargs -P %d" % j, t))
        for j in a.jobs:
            t = fastest(a.runs, [program, "-qq", "-j", str(j), "--each"] + names + ["-s", "job.scr", "--out-dir", "out"],
                        work, out)
            rows.append(("kestavor --each -j %d" % j, t))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    lines = ["| run | s | drawings/s | against one run a drawing |", "|---|---:|---:|---:|"]
    for name, t in rows:
        lines.append("| %s | %.2f | %.0f | %.1fx |" % (name, t, a.drawings / t, one / t))
    table = "\n".join(lines)
    print(table)
    with open(os.path.join(HERE, "each_results.md"), "w") as f:
        f.write("# Many drawings in one run\n\n%d drawings of %d entities each (%s), every entity tagged, each "
                "drawing saved into a folder; the fastest of %d runs, on %d cores.\n\n%s\n"
                % (a.drawings, a.entities, "made by make_drawing.py", a.runs, os.cpu_count(), table))


if __name__ == "__main__":
    main()
