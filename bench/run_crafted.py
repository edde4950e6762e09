#!/usr/bin/python3
"""Opens and saves the crafted drawings of make_crafted.py and prints, for each, the file's size,
the time of open and save and the peak resident memory beside the file's size.

    run_crafted.py [--program build/kestavor] [--work DIR]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

CASES = [('appids', 80000), ('appids', 2000000), ('xdata', 80000), ('xdata', 1000000),
         ('layers', 1000000), ('layers', 5000000)]


def run(program, path, out):
    """Seconds and peak resident bytes of one open and save."""
    start = time.monotonic()
    p = subprocess.Popen([program, '--no-module', path, '-e', '(princ)', '-o', out],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.monotonic() - start
    err = p.stderr.read().decode('utf-8', 'replace').strip()
    p.stderr.close()
    return seconds, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status), err


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--program', default='build/kestavor')
    ap.add_argument('--work', default=None)
    a = ap.parse_args()
    work = a.work or tempfile.mkdtemp(prefix='crafted-')
    os.makedirs(work, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    print('| drawing | records | file MB | open+save s | peak MB | peak / file |')
    print('|---|---:|---:|---:|---:|---:|')
    for kind, n in CASES:
        path = os.path.join(work, f'{kind}-{n}.dxf')
        if not os.path.exists(path):
            subprocess.run([sys.executable, os.path.join(here, 'make_crafted.py'), kind, str(n), path], check=True)
        size = os.path.getsize(path)
        best = None
        for _ in range(3):
            r = run(a.program, path, os.path.join(work, 'out.dxf'))
            best = r if best is None or r[0] < best[0] else best
        seconds, peak, code, err = best
        note = '' if code == 0 else f' (status {code}: {err})'
        print(f'| {kind} | {n:,} | {size / 1e6:.1f} | {seconds:.2f} | {peak / 1e6:.0f} | '
              f'{peak / size:.1f}{note} |')


if __name__ == '__main__':
    main()
