#!/usr/bin/python3
"""Public drawings: every DXF file of the public corpus, opened, saved and tagged by kestavor.

For each file of public-dxf.tar.xz (unpacked into --work on first use):
  - a drawing that ezdxf reads strictly opens; a file kestavor refuses is refused in one line
    naming the file and its line (a binary file: its byte), or by name (DWG, a binary file whose
    first line is damaged, a version outside R2.2..R2018);
  - open and save gives the same groups back (reals, integers and handles by value);
  - saving the saved file again gives the same bytes;
  - the tagging job sets a property on every entity that is not on a locked layer, and ezdxf
    reads the tagged drawing with the property on each of those and on no other.

    run_corpus.py --build BUILD --corpus DIR --work DIR [--jobs N] [FILE ...]

Without the corpus the run is skipped (status 77) with a line saying so; under CI (CI=true) it
fails. FILE limits the run to the files whose path holds one of the texts given.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import time

# Files that fail only for faults another change mends, with the reason. Each entry names the
# check it is excused from; every other check still runs on the file.
PENDING = {
}

# How each group code's value compares: reals, integers and handles by value, the rest as bytes.
def kind(code):
    if 10 <= code <= 59 or 110 <= code <= 149 or 210 <= code <= 239 or 460 <= code <= 469 \
            or 1010 <= code <= 1059:
        return 'real'
    if 60 <= code <= 99 or 160 <= code <= 179 or 270 <= code <= 299 or 370 <= code <= 389 \
            or 400 <= code <= 409 or 420 <= code <= 429 or 440 <= code <= 459 \
            or 1060 <= code <= 1071:
        return 'int'
    if code in (5, 105, 1005) or 320 <= code <= 369 or 390 <= code <= 399 or 480 <= code <= 481:
        return 'handle'
    return 'text'


# The warnings of a drawing read otherwise than its file says, one line each.
READ_OTHERWISE = ('is no code page this host knows', 'is older than R12',
                  "header variables follow the HEADER section's end")

BINARY_SENTINELS = (b'AutoCAD Binary DXF\r\n\x1a\x00', b'AutoCAD Binary DXF\n\x1a\x00')


def binary_form(code):
    """How a binary DXF file holds a value of the code."""
    def within(*ranges):
        return any(lo <= code <= hi for lo, hi in ranges)
    if within((310, 319), (1004, 1004)):
        return 'chunk'
    if within((10, 59), (110, 149), (210, 239), (460, 469), (1010, 1059)):
        return '<d'
    if within((60, 79), (170, 179), (270, 289), (370, 389), (400, 409), (1060, 1070)):
        return '<h'
    if within((90, 99), (420, 429), (440, 459), (1071, 1071)):
        return '<i'
    if within((160, 169)):
        return '<q'
    if within((290, 299)):
        return '<B'
    return 'text'


def binary_groups(data):
    """The (byte, code, value) groups of a binary DXF file up to its 0 EOF, each value in its ASCII
    form (reals and integers as numbers, chunks in hex, texts as bytes)."""
    start = next(len(s) for s in BINARY_SENTINELS if data.startswith(s))
    two = data.find(b'$ACADVER\x00', start, 1024)
    two = data[two + 11:two + 12] == b'A' if two >= 0 else data[start:start + 3] == b'\x00\x00S'
    at, out = start, []
    try:
        while at < len(data):
            where = at
            if two:
                code = struct.unpack_from('<H', data, at)[0]
                at += 2
            elif data[at] == 255:
                code = struct.unpack_from('<H', data, at + 1)[0]
                at += 3
            else:
                code = data[at]
                at += 1
            form = binary_form(code)
            if form == 'text':
                end = data.index(b'\x00', at)
                value = data[at:end]
                at = end + 1
            elif form == 'chunk':
                n = data[at]
                value = data[at + 1:at + 1 + n].hex().upper().encode()
                at += 1 + n
            else:
                number = struct.unpack_from(form, data, at)[0]
                at += struct.calcsize(form)
                value = repr(number).encode()
            out.append((where, code, value))
            if code == 0 and value == b'EOF':
                break
    except (ValueError, struct.error, IndexError):
        pass
    return out


def groups(data):
    """The (line, code, value) groups of an ASCII DXF file up to its 0 EOF; value in bytes. Of a
    binary file, the groups with the byte each starts at."""
    if data.startswith(BINARY_SENTINELS):
        return binary_groups(data)
    if data.startswith(b'\xef\xbb\xbf'):
        data = data[3:]
    lines = data.split(b'\n')
    out = []
    for i in range(0, len(lines) - 1, 2):
        code_line = lines[i].rstrip(b'\r')
        value = lines[i + 1]
        if value.endswith(b'\r'):
            value = value[:-1]
        try:
            code = int(code_line)
        except ValueError:
            return out
        out.append((i + 1, code, value))
        if code == 0 and value.strip() == b'EOF':
            break
    return out


def same_value(code, a, b):
    if a == b:
        return True
    k = kind(code)
    try:
        if k == 'real':
            return float(a) == float(b)
        if k == 'int':
            return int(float(a)) == int(float(b))
        if k == 'handle':
            return int(a, 16) == int(b, 16)
    except ValueError:
        return False
    return code == 0 and a.strip() == b.strip()


def compare(original, saved, allowed):
    """None when the saved groups are the original's, else the first difference. allowed(groups
    of the saved file, index) tells a documented addition, which is skipped."""
    a, b = groups(original), groups(saved)
    i = j = 0
    while i < len(a) and j < len(b):
        la, ca, va = a[i]
        lb, cb, vb = b[j]
        if ca == cb and same_value(ca, va, vb):
            i += 1
            j += 1
            continue
        skip = allowed(a, i, b, j)
        if skip:
            i += skip[0]
            j += skip[1]
            continue
        return f'line {la} ({ca} {va[:40]!r}) comes back at line {lb} as ({cb} {vb[:40]!r})'
    if i < len(a):
        return f'line {a[i][0]} ({a[i][1]} {a[i][2][:40]!r}) and after it are missing'
    if j < len(b):
        return f'the saved file adds line {b[j][0]} ({b[j][1]} {b[j][2][:40]!r}) at its end'
    return None


def additions(original):
    """What a save may add or change, as documented: tells, at a difference between the groups
    a of the file and b of the saved one, how many groups of each to pass over (None: none)."""
    a = groups(original)
    # The handles that two objects or entities have as their own (each its first 5 or 105: the
    # later 5 groups of a SORTENTSTABLE are sort handles, which take no entity's handle).
    seen, twice, own = set(), set(), False
    for _, code, value in a:
        if code == 0:
            own = False
        elif code in (5, 105) and not own:
            own = True
            (twice if value.strip() in seen else seen).add(value.strip())

    def span(g, k, end):
        """The groups from g[k] up to the group 0 with the value end, included."""
        n = k + 1
        while n < len(g) and not (g[n][1] == 0 and g[n][2].strip() == end):
            n += 1
        return n + 1 - k

    def allowed(a, i, b, j):
        ca, va = a[i][1], a[i][2]
        cb, vb = b[j][1], b[j][2]
        # An entity whose handle another entity or object of the file has gets a new one, and
        # $HANDSEED goes above it.
        if ca == 5 and cb == 5 and va.strip() in twice:
            return (1, 1)
        if ca == 5 and cb == 5 and i > 0 and a[i - 1][2].strip() == b'$HANDSEED' and \
                int(vb, 16) > int(va, 16):
            return (1, 1)
        # The record of an application that extended data names and the APPID table lacks, with
        # the table's count, the table and the TABLES section where the file has none.
        if cb == 2 and vb.strip() == b'TABLES' and b[j - 1][2].strip() == b'SECTION':
            return (0, span(b, j, b'ENDSEC') + 1)
        if cb == 2 and vb.strip() == b'APPID' and b[j - 1][2].strip() == b'TABLE':
            return (0, span(b, j, b'ENDTAB') + 1)
        # The code page of a file that named none, read as ANSI_949 and holding text beyond
        # ASCII: $DWGCODEPAGE in its header, or in a HEADER section made for it.
        if cb == 9 and vb.strip() == b'$DWGCODEPAGE' and not (ca == 9 and va.strip() == b'$DWGCODEPAGE'):
            return (0, 2)
        if cb == 2 and vb.strip() == b'HEADER' and b[j - 1][2].strip() == b'SECTION':
            return (0, span(b, j, b'ENDSEC') + 1)
        # A handle for an entity that had none, in a file whose entities have them.
        if cb == 5 and ca != 5:
            return (0, 1)
        if cb == 0 and vb.strip() == b'APPID':
            n = 1
            while j + n < len(b) and b[j + n][1] != 0:
                n += 1
            return (0, n)
        if ca == 70 and cb == 70 and in_appid_head(b, j):
            return (1, 1)
        # A version older than R12, saved as R12.
        if ca == 1 and cb == 1 and i > 0 and a[i - 1][2].strip() == b'$ACADVER' and \
                vb.strip() == b'AC1009' and va.strip() < b'AC1009':
            return (1, 1)
        return None
    return allowed


def in_appid_head(g, k):
    """g[k] is a group of the head of the APPID table."""
    while k > 0 and g[k][1] != 0:
        k -= 1
    return g[k][2].strip() == b'TABLE' and k + 1 < len(g) and g[k + 1][2].strip() == b'APPID'


# Seconds one run of the program may take: a sanitizer build runs many times slower (--timeout).
TIMEOUT = 120


def kestavor(build, args, cwd):
    env = dict(os.environ, LANG='C.UTF-8')
    return subprocess.run([os.path.join(build, 'kestavor')] + args, cwd=cwd, capture_output=True,
                          timeout=TIMEOUT, env=env)


REFUSED_BY_NAME = re.compile(
    r'(: |:\d+: | byte \d+: )(a binary DXF file whose first line is damaged|DWG files are not supported|'
    r'not an ASCII DXF file|expected a version from AC1001 \(R2\.2\) to AC1032 \(R2018\))')
# Where a refusal names the place: an ASCII file's line, a binary file's byte.
AT_PLACE = r'(:\d+:| byte \d+:) '


def ezdxf_reads(path):
    import ezdxf
    try:
        return ezdxf.readfile(path), None
    except Exception as e:  # the strict reader's verdict, whatever it raises
        return None, f'{type(e).__name__}: {e}'


def entities(doc):
    """Every entity of the drawing's layouts, with the vertices, attributes and ends they own."""
    for layout in doc.layouts:
        for e in layout:
            yield e
            if e.dxftype() in ('POLYLINE', 'INSERT'):
                yield from e.vertices if e.dxftype() == 'POLYLINE' else e.attribs
                if e.seqend is not None:
                    yield e.seqend


def raw_ids(data):
    """The id property of each entity of the ENTITIES section, by handle, from the file's groups."""
    out, section, handle, app = {}, None, None, None
    g = groups(data)
    for k, (_, code, value) in enumerate(g):
        value = value.decode('utf-8', 'replace').strip()
        if code == 2 and k > 0 and g[k - 1][1] == 0 and g[k - 1][2].strip() == b'SECTION':
            section = value
        elif section != 'ENTITIES':
            continue
        elif code == 0:
            handle, app = None, None
        elif code == 5 and app is None:
            handle = value.upper()
        elif code == 1001:
            app = value
        elif code == 1000 and app == 'Kestavor' and value.startswith('id=') and handle:
            out[handle] = value[3:]
    return out


def alive(e):
    return e is not None and e.is_alive


def tagged_ids(doc):
    """The id property of every entity of doc with the module's data: id -> how many hold it."""
    ids = {}
    # ezdxf takes some entities into others (the columns of an MTEXT): those are found by handle.
    shown = list(entities(doc))
    seen = {id(e) for e in shown}
    shown += [e for e in doc.entitydb.values() if alive(e) and id(e) not in seen]
    for e in shown:
        if not e.has_xdata('Kestavor'):
            continue
        for code, value in e.get_xdata('Kestavor'):
            if code == 1000 and value.startswith('id='):
                ids[value[3:]] = ids.get(value[3:], 0) + 1
    return ids


def check(build, root, work, rel, job):
    """The faults found in one file, as lines."""
    path = os.path.join(root, rel)
    name = rel
    pending = PENDING.get(rel, {})
    faults = []
    tmp = os.path.join(work, 'run', str(abs(hash(rel))))
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    doc, why = ezdxf_reads(path)
    valid = doc is not None

    saved = os.path.join(tmp, 'saved.dxf')
    r = kestavor(build, ['--no-module', path, '-e', '(princ)', '-o', saved], tmp)
    err = r.stderr.decode('utf-8', 'replace').strip()
    if r.returncode != 0:
        lines = err.splitlines()
        if len(lines) != 1:
            faults.append(f'{name}: refused in {len(lines)} lines: {err[:300]}')
        elif not re.match(r'kestavor: ' + re.escape(path) + r'(:\d+| byte \d+)?: ', lines[0]):
            faults.append(f'{name}: the refusal does not name the file and line: {lines[0]}')
        elif valid and not REFUSED_BY_NAME.search(lines[0]) and 'opens' not in pending:
            faults.append(f'{name}: ezdxf reads it, kestavor refuses it: {lines[0]}')
        elif not valid and not re.match(r'kestavor: ' + re.escape(path) + AT_PLACE, lines[0]) \
                and not REFUSED_BY_NAME.search(lines[0]):
            faults.append(f'{name}: refused without the line: {lines[0]}')
        shutil.rmtree(tmp, ignore_errors=True)
        return faults, 'refused'
    # What a reading that differs from the file says prints, a line each.
    said = [line for line in err.splitlines() if not any(w in line for w in READ_OTHERWISE)]
    if said:
        faults.append(f'{name}: open and save printed {err[:300]}')

    original = open(path, 'rb').read()
    first = open(saved, 'rb').read()
    diff = compare(original, first, additions(original))
    if diff and 'groups' not in pending:
        faults.append(f'{name}: open and save: {diff}')
    elif not diff and 'groups' in pending:
        faults.append(f'{name}: open and save gives the groups back now: remove its entry from PENDING')
    again = os.path.join(tmp, 'again.dxf')
    r = kestavor(build, ['--no-module', saved, '-e', '(princ)', '-o', again], tmp)
    if r.returncode != 0:
        faults.append(f'{name}: the saved file does not open: {r.stderr.decode("utf-8", "replace")[:300]}')
    elif open(again, 'rb').read() != first and 'bytes' not in pending:
        faults.append(f'{name}: saving the saved file again changes its bytes')

    if valid:
        tagged = os.path.join(tmp, 'tagged.dxf')
        r = kestavor(build, ['-q', path, '-s', job, '-o', tagged], tmp)
        out = r.stdout.decode('utf-8', 'replace')
        if r.returncode != 0:
            faults.append(f'{name}: the tagging job failed: {r.stderr.decode("utf-8", "replace")[-300:]}')
        else:
            ok, missed, handle_of = set(), [], {}
            for m in re.finditer(r'^KVJOB (\d+) (\S+) (\d) (ok|fail)$', out, re.M):
                index, handle, locked, result = m.groups()
                handle_of[index] = handle
                if result == 'ok':
                    ok.add(index)
                elif locked == '0':
                    missed.append(handle)
            if missed:
                faults.append(f'{name}: the job set no property on {len(missed)} entities not on a '
                              f'locked layer, such as {missed[0]}')
            tdoc, twhy = ezdxf_reads(tagged)
            if tdoc is None:
                faults.append(f'{name}: ezdxf does not read the tagged drawing: {twhy[:200]}')
            elif 'tagged' not in pending:
                ids = tagged_ids(tdoc)
                # Entities that ezdxf takes into others (an MTEXT's columns and frame) are not
                # its entities any more: their property is looked for in the file itself.
                absorbed = {i for i in ok - set(ids) if handle_of[i] != '-' and
                            not alive(tdoc.entitydb.get(handle_of[i]))}
                if absorbed:
                    raw = raw_ids(open(tagged, 'rb').read())
                    for i in absorbed:
                        if raw.get(handle_of[i]) == i:
                            ids[i] = 1
                lost = sorted(ok - set(ids), key=int)
                extra = sorted(set(ids) - ok, key=int)
                twice = [i for i, n in ids.items() if n > 1]
                if lost or extra or twice:
                    faults.append(f'{name}: ezdxf finds the property on the wrong entities: '
                                  f'{len(lost)} missing (such as id={lost[:1]}), {len(extra)} extra, '
                                  f'{len(twice)} on two')
    shutil.rmtree(tmp, ignore_errors=True)
    return faults, 'tagged' if valid else 'opened'


def unpack(corpus, work):
    """The unpacked corpus folder, unpacked again when the archive changed."""
    archive = os.path.join(corpus, 'public-dxf.tar.xz')
    stamp_path = os.path.join(work, 'unpacked.stamp')
    st = os.stat(archive)
    stamp = f'{st.st_size} {st.st_mtime_ns}\n'
    root = os.path.join(work, 'corpus')
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
        return root
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    with tarfile.open(archive) as t:
        t.extractall(root)
    with open(stamp_path, 'w') as f:
        f.write(stamp)
    return root


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', required=True)
    ap.add_argument('--corpus', required=True)
    ap.add_argument('--work', required=True)
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    ap.add_argument('--timeout', type=int, default=120,
                    help='seconds one run of the program may take')
    ap.add_argument('only', nargs='*')
    a = ap.parse_args()
    global TIMEOUT
    TIMEOUT = a.timeout
    build = os.path.abspath(a.build)
    work = os.path.abspath(a.work)
    if not os.path.exists(os.path.join(a.corpus, 'public-dxf.tar.xz')):
        where = os.path.abspath(os.path.join(a.corpus, 'public-dxf.tar.xz'))
        if os.environ.get('CI') == 'true':
            print(f'corpus: {where} is missing, and CI needs it', file=sys.stderr)
            return 1
        print(f'corpus: skipped: {where} is missing')
        return 77
    os.makedirs(work, exist_ok=True)
    started = time.monotonic()
    root = unpack(a.corpus, work)
    rows = open(os.path.join(root, 'SOURCES.tsv'), encoding='utf-8').read().splitlines()[1:]
    files = [r.split('\t')[0] for r in rows]
    if a.only:
        files = [f for f in files if any(o in f for o in a.only)]
    job = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'job.scr')
    for rel in PENDING:
        if not os.path.exists(os.path.join(root, rel)):
            print(f'corpus: the pending entry {rel} names no file of the corpus', file=sys.stderr)
            return 1
    faults = []
    outcomes = {'refused': 0, 'opened': 0, 'tagged': 0}
    # Largest first, so that no large file starts last and keeps the run waiting.
    files.sort(key=lambda f: -os.path.getsize(os.path.join(root, f)))
    with concurrent.futures.ProcessPoolExecutor(a.jobs) as pool:
        futures = {pool.submit(check, build, root, work, f, job): f for f in files}
        for fut in concurrent.futures.as_completed(futures):
            try:
                found, outcome = fut.result()
                faults.extend(found)
                outcomes[outcome] += 1
            except Exception as e:
                faults.append(f'{futures[fut]}: the check failed: {type(e).__name__}: {e}')
    faults.sort()
    for f in faults:
        print(f)
    print(f'corpus: {len(files)} files: {outcomes["tagged"]} opened, saved and tagged, '
          f'{outcomes["opened"]} that ezdxf refuses opened and saved, {outcomes["refused"]} refused; '
          f'{len(faults)} faults, {time.monotonic() - started:.0f} s')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
