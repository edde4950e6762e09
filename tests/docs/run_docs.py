#!/usr/bin/python3
"""Runs the examples of Markdown pages and compares what they print with what the page shows.

    run_docs.py --build DIR [--work DIR] PAGE.md...      the examples for the native build
    run_docs.py --windows DIR [--work DIR] PAGE.md...    those marked windows, under wine

Every fenced block of a page carries a mark in an HTML comment on the line above it: an example
(run and compared) or an illustration (not run, with the reason). README.md in this folder
describes the marks. Each page runs in a fresh folder holding a copy of examples/, with `build`
linked to the build folder given (and `build-windows` to the Windows one). A failure names the
page and the line its block starts at and shows the difference. Exit status: 0 when every
example passed, 1 when one failed or a block is unmarked, 2 for bad usage.
"""
import argparse
import dataclasses
import difflib
import fcntl
import os
import pty
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The prompts after which a terminal example types its input: the command line's, the prompts of
# the KESTAVOR command and of SAVEAS, and the continuation prompt of an open LISP expression.
PROMPT = re.compile(r"(Command: |Select entity: |Instruction: |Enter file name: |\(+_> )")

# The module's build stamp differs from build to build; both sides read the same once masked.
STAMP = re.compile(r"OXA portions created on [A-Z][a-z]{2} [ 0-9]\d \d{4}, \d\d:\d\d:\d\d")
STAMP_MASK = "OXA portions created on <date>, <time>"

MARK = re.compile(r"^\s*<!--\s*(example|illustration)\b:?(.*?)-->\s*$")
FENCE = re.compile(r"^( {0,3})(`{3,}|~{3,})\s*([^\s`]*)")
LIST_ITEM = re.compile(r"^\s*([-*+]|\d+[.)])\s")

KINDS = ("shell", "terminal", "session", "lisp", "file", "excerpt")
TIMEOUT = 300  # seconds one example may take, sanitizer builds and wine included


@dataclasses.dataclass
class Block:
    page: str          # the page's path as given
    line: int          # the line of the opening fence, from 1
    lines: list        # the block's content
    kind: str = ""     # one of KINDS, or "illustration"
    words: list = dataclasses.field(default_factory=list)  # what follows the kind in the mark
    windows: bool = False

    def where(self, offset=0):
        return f"{self.page}:{self.line + 1 + offset}"


class Failure(Exception):
    """An example that did not do what its page shows: one message for each place."""


# ---------------------------------------------------------------------------------------------
# Reading a page

def read_page(path):
    """The page's code blocks with their marks, and the problems of its marks (as texts)."""
    with open(path, encoding="utf-8") as f:
        text = f.read().split("\n")
    blocks, problems = [], []
    mark, mark_line = None, 0
    i = 0
    prev_blank, in_list = True, False
    while i < len(text):
        line = text[i]
        fence = FENCE.match(line)
        if fence:
            indent, ticks = len(fence.group(1)), fence.group(2)
            body, j = [], i + 1
            while j < len(text) and not re.match(r"^ {0,3}" + re.escape(ticks[0]) + "{" +
                                                  str(len(ticks)) + r",}\s*$", text[j]):
                body.append(text[j][indent:] if text[j][:indent].isspace() else text[j])
                j += 1
            block = Block(path, i + 1, body)
            if mark is None:
                problems.append(f"{path}:{i + 1}: code block without a mark: put "
                                "<!-- example: ... --> or <!-- illustration: REASON --> above it")
            else:
                problem = apply_mark(block, *mark)
                if problem:
                    problems.append(f"{path}:{mark_line}: {problem}")
                else:
                    blocks.append(block)
            mark = None
            i, prev_blank = j + 1, False
            continue
        m = MARK.match(line)
        if m:
            if mark is not None:
                problems.append(f"{path}:{mark_line}: mark without a code block below it")
            mark, mark_line = (m.group(1), m.group(2).strip()), i + 1
        elif line.strip():
            if mark is not None:
                problems.append(f"{path}:{mark_line}: mark without a code block below it")
                mark = None
            # An indented block after a blank line, outside a list, is a code block too.
            if prev_blank and not in_list and re.match(r"^( {4}|\t)", line):
                problems.append(f"{path}:{i + 1}: indented code block: write it as a fenced "
                                "block with a mark above it")
            if not line[0].isspace():
                in_list = bool(LIST_ITEM.match(line))
        prev_blank = not line.strip()
        i += 1
    if mark is not None:
        problems.append(f"{path}:{mark_line}: mark without a code block below it")
    return blocks, problems


def apply_mark(block, what, rest):
    """Fills the block's kind from its mark; returns a problem or None."""
    if what == "illustration":
        block.kind = "illustration"
        return None if rest else "an illustration gives its reason: <!-- illustration: REASON -->"
    try:
        words = shlex.split(rest)
    except ValueError as e:
        return f"cannot read the mark: {e}"
    kind = words.pop(0) if words and words[0] in KINDS else "shell"
    block.kind = kind
    if kind == "shell":
        block.windows = "windows" in words
        words = [w for w in words if w != "windows"]
        if words:
            return f"unknown word in the mark: {words[0]}"
    elif kind in ("file", "excerpt"):
        if len(words) != 1:
            return f"<!-- example: {kind} NAME --> names one file"
        name = os.path.normpath(words[0])
        if os.path.isabs(name) or name.split(os.sep)[0] == "..":
            return f"the file of an example lies in the page's folder: {words[0]}"
    elif kind == "lisp" and not words:
        return "<!-- example: lisp ARGUMENTS --> gives the program's arguments, or 'continued'"
    block.words = words
    return None


# ---------------------------------------------------------------------------------------------
# Comparing

def normalize(text, work):
    """What is compared: LF line ends, the build stamp masked, the page's folder as `.`,
    no trailing spaces, no trailing blank lines."""
    text = text.replace("\r\n", "\n")
    text = STAMP.sub(STAMP_MASK, text)
    for folder in {work, os.path.realpath(work)}:
        text = text.replace(folder + "/", "").replace(folder, ".")
    lines = [l.rstrip() for l in text.split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def pattern(expected):
    """A regular expression for documented lines, one group a line: a line `...` stands for
    any lines (none included), `...` within a line for any text of that line."""
    parts = []
    for line in expected:
        if line == "...":
            parts.append(r"((?:[^\n]*\n)*?)")
        else:
            parts.append("(" + "[^\n]*?".join(re.escape(p) for p in line.split("...")) + r")\n")
    return "".join(parts)


def joined(lines):
    return "".join(l + "\n" for l in lines)


def matches(expected, actual):
    return re.fullmatch(pattern(expected), joined(actual)) is not None


def difference(expected, actual, where):
    """A unified diff of the documented lines against the actual ones. The longest start of the
    page that matches is shown as what it matched, so the diff begins where the two part."""
    text = joined(actual)
    for k in range(len(expected), 0, -1):
        m = re.match(pattern(expected[:k]), text)
        if m:
            resolved = []
            for line, got in zip(expected, m.groups()):
                resolved += got.split("\n")[:-1] if line == "..." else [got]
            expected = resolved + expected[k:]
            break
    diff = difflib.unified_diff(expected, actual, f"{where} (documented)", "actual output",
                                lineterm="")
    return "\n".join(diff)


def compare(block, offset, expected, actual, what):
    expected = [STAMP.sub(STAMP_MASK, l.rstrip()) for l in expected]
    while expected and not expected[-1]:
        expected.pop()
    if not matches(expected, actual):
        raise Failure(f"{block.where(offset)}: {what} differs from the page:\n"
                      + difference(expected, actual, block.where(offset)))


# ---------------------------------------------------------------------------------------------
# Running

class Page:
    def __init__(self, path, args):
        self.path, self.args = path, args
        name = os.path.relpath(os.path.abspath(path), SOURCE)
        name = os.path.splitext(os.path.basename(path) if name.startswith("..") else name)[0]
        self.work = os.path.join(args.work, re.sub(r"[^A-Za-z0-9_.-]", "_", name))
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        shutil.copytree(os.path.join(SOURCE, "examples"), os.path.join(self.work, "examples"))
        if args.build:
            os.symlink(os.path.abspath(args.build), os.path.join(self.work, "build"))
        if args.windows:
            os.symlink(os.path.abspath(args.windows), os.path.join(self.work, "build-windows"))
        self.env = dict(os.environ)
        self.env.pop("KESTAVOR_UPDATE_GOLDEN", None)
        self.env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="dumb", INPUTRC="/dev/null",
                        HOME=self.work, XDG_CONFIG_HOME=os.path.join(self.work, ".config"),
                        XDG_STATE_HOME=os.path.join(self.work, ".local/state"),
                        XDG_DATA_HOME=os.path.join(self.work, ".local/share"))
        if args.windows:
            prefix = os.path.join(os.path.abspath(args.windows), "wine")
            self.env.update(WINEPREFIX=prefix, WINEDLLOVERRIDES="mscoree,mshtml=")
            if not os.path.exists(os.path.join(prefix, "system.reg")):
                # Wine makes its prefix at the first start and says so; not part of an example.
                subprocess.run(["wine", "wineboot", "--init"], env=self.env, timeout=TIMEOUT,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)

    def normalize(self, text):
        return normalize(text, self.work)


def commands(block):
    """The `$ ` lines of a block and the lines each is documented to print: (offset, command,
    output)."""
    if not block.lines or not block.lines[0].startswith("$"):
        raise Failure(f"{block.where()}: a {block.kind} example starts with a `$ command` line")
    runs = []
    for n, line in enumerate(block.lines):
        if line == "$" or line.startswith("$ "):
            runs.append((n, line[2:], []))
        else:
            runs[-1][2].append(line)
    return runs


def run_shell(page, block):
    """Runs the commands one after the other in one shell, as typed, and compares the output
    of each (standard output and error together)."""
    runs = commands(block)
    script = "exec 2>&1 </dev/null\n"
    for _, command, _ in runs:
        # A separator after each command, keeping its status for the next one's `$?`.
        script += command + "\n_kv_status=$?; printf '\\036'; (exit $_kv_status)\n"
    try:
        done = subprocess.run(["/bin/sh", "-c", script], cwd=page.work, env=page.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"{block.where()}: did not end within {TIMEOUT} s")
    outputs = done.stdout.decode("utf-8", "replace").split("\x1e")
    for k, (offset, command, expected) in enumerate(runs):
        if k >= len(outputs) - 1:
            raise Failure(f"{block.where(offset)}: the shell ended before `{command}`")
        compare(block, offset, expected, page.normalize(outputs[k]), f"`{command}`")


def run_terminal(page, block):
    """Runs each command on a pseudo-terminal, typing the input that the page shows after
    each prompt."""
    for offset, command, expected in commands(block):
        shown = on_terminal(page, block, offset, command, inputs_of(expected))
        compare(block, offset, expected, shown, f"`{command}` at a terminal")


def run_session(page, block):
    """A terminal session of the program on the mark's arguments, shown from its first
    `Command: ` line on."""
    command = "build/kestavor " + shlex.join(block.words)
    shown = on_terminal(page, block, -1, command, inputs_of(block.lines))
    first = next((n for n, l in enumerate(shown) if l.startswith("Command:")), len(shown))
    compare(block, 0, block.lines, shown[first:], f"the session of `{command}`")


def inputs_of(lines):
    """What the user types: the rest of every line that starts with a prompt."""
    typed = []
    for line in lines:
        m = PROMPT.match(line + " ")
        if m:
            typed.append(line[m.end():] if len(line) >= m.end() else "")
    return typed


def on_terminal(page, block, offset, command, inputs):
    """Runs a command on a pseudo-terminal of 250 columns. At each prompt, once the program
    reads the terminal as a line editor does (echo off), it types the next input; when none is
    left, the transcript ends at that prompt and the program gets the end of input. Returns the
    transcript as lines."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 250, 0, 0))
            os.chdir(page.work)
            os.execve("/bin/sh", ["/bin/sh", "-c", command], page.env)
        finally:
            os._exit(127)
    out, inputs = b"", list(inputs)
    deadline = time.monotonic() + TIMEOUT
    ended, typed = False, False
    try:
        while True:
            ready, _, _ = select.select([fd], [], [], 0.02)
            if ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:  # EIO: the terminal's other side is closed
                    data = b""
                if not data:
                    ended = True
                    break
                out, typed = out + data, False
                continue
            if time.monotonic() > deadline:
                raise Failure(f"{block.where(offset)}: `{command}` at a terminal gave no prompt "
                              f"within {TIMEOUT} s; it printed:\n"
                              + "\n".join(page.normalize(out.decode("utf-8", "replace"))))
            # After typing, the prompt on the screen is the old one until the echo comes.
            if typed:
                continue
            partial = out.decode("utf-8", "replace").rpartition("\n")[2].replace("\r", "")
            # A prompt printed before the line editor has taken the terminal (echo still on)
            # is waited out: typing then would show twice.
            if not PROMPT.fullmatch(partial) or termios.tcgetattr(fd)[3] & termios.ECHO:
                continue
            if not inputs:
                out = out[:len(out) - len(partial.encode("utf-8"))]
                break
            os.write(fd, inputs.pop(0).encode("utf-8") + b"\r")
            typed = True
    finally:
        if not ended:
            end_session(pid, fd)
        else:
            os.waitpid(pid, 0)
        os.close(fd)
    if inputs:
        raise Failure(f"{block.where(offset)}: `{command}` ended before the input "
                      f"`{inputs[0]}` was typed; it printed:\n"
                      + "\n".join(page.normalize(out.decode("utf-8", "replace"))))
    return page.normalize(out.decode("utf-8", "replace"))


def end_session(pid, fd):
    """Ends a session that waits at a prompt: the end of input (Ctrl-D), again after each
    further output (a prompt that asks one more thing), and a kill if the program still runs
    after 10 s."""
    deadline, send = time.monotonic() + 10, True
    while time.monotonic() < deadline:
        if send:
            try:
                os.write(fd, b"\x04")
            except OSError:
                pass
            send = False
        if os.waitpid(pid, os.WNOHANG)[0]:
            return
        if select.select([fd], [], [], 0.05)[0]:
            try:
                send = bool(os.read(fd, 65536))
            except OSError:  # closed: the program is ending
                time.sleep(0.01)
    os.killpg(pid, signal.SIGKILL)  # the session pty.fork made: the shell and its program
    os.waitpid(pid, 0)


# LISP examples -------------------------------------------------------------------------------

@dataclasses.dataclass
class Expr:
    block: Block
    offset: int        # the line of the block it starts on, from 0
    text: str
    value: str = None  # the value its `; =>` comment gives
    value_offset: int = 0


def expressions(block):
    """The top-level expressions of a LISP block, each with the value that a comment
    `; => VALUE` after it gives."""
    src = "\n".join(block.lines)
    line_at = lambda pos: src.count("\n", 0, pos)
    exprs, i = [], 0
    while i < len(src):
        if src[i].isspace():
            i += 1
        elif src[i] == ";":
            end = skip_comment(src, i)
            m = re.match(r";+\s*=>\s*(.*)", src[i:end])
            if m:
                if not exprs or exprs[-1].value is not None:
                    raise Failure(f"{block.where(line_at(i))}: a `; =>` value follows no "
                                  "expression")
                exprs[-1].value, exprs[-1].value_offset = m.group(1).rstrip(), line_at(i)
            i = end
        else:
            end = skip_datum(src, i)
            if end is None:
                raise Failure(f"{block.where(line_at(i))}: unclosed expression")
            exprs.append(Expr(block, line_at(i), src[i:end]))
            i = end
    return exprs


def skip_comment(src, i):
    """The end of the comment at i: `;| ... |;` or to the end of the line."""
    if src.startswith(";|", i):
        end = src.find("|;", i + 2)
        return len(src) if end < 0 else end + 2
    end = src.find("\n", i)
    return len(src) if end < 0 else end


def skip_string(src, i):
    i += 1
    while i < len(src) and src[i] != '"':
        i += 2 if src[i] == "\\" else 1
    return i + 1


def skip_datum(src, i):
    """The end of the datum at i (quotes, a list with its strings and comments, or an atom);
    None when a list is not closed."""
    while i < len(src) and src[i] == "'":
        i += 1
    if i < len(src) and src[i] == "(":
        depth = 0
        while i < len(src):
            c = src[i]
            if c == '"':
                i = skip_string(src, i)
                continue
            if c == ";":
                i = skip_comment(src, i)
                continue
            depth += {"(": 1, ")": -1}.get(c, 0)
            i += 1
            if depth == 0:
                return i
        return None
    if i < len(src) and src[i] == '"':
        return skip_string(src, i)
    while i < len(src) and not src[i].isspace() and src[i] not in "();":
        i += 1
    return i


def run_lisp(page, blocks):
    """Runs the expressions of a LISP block (and of the blocks that continue it) as a script of
    the program, one input each, and compares each documented value with the last line its
    input printed. An input that prints `; error:` fails unless its value shows the error."""
    first = blocks[0]
    exprs = [e for b in blocks for e in expressions(b)]
    script = os.path.join(page.work, f".example-{first.line}.scr")
    with open(script, "w", encoding="utf-8") as f:
        f.write("".join(e.text + "\n" for e in exprs))
    # -k: every input runs, so that each one's fault is reported, not only the first one's.
    command = ["build/kestavor", *first.words, "-k", "-s", os.path.basename(script)]
    try:
        done = subprocess.run(command, cwd=page.work, env=page.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"{first.where()}: did not end within {TIMEOUT} s")
    finally:
        os.remove(script)
    shown = page.normalize(done.stdout.decode("utf-8", "replace"))
    # Each input shows as `Command: ` and its lines; what follows up to the next input is its
    # output.
    starts, at = [], 0
    for e in exprs:
        echo = ["Command: " + e.text.split("\n")[0].rstrip()] + \
               [l.rstrip() for l in e.text.split("\n")[1:]]
        while at < len(shown) and shown[at:at + len(echo)] != echo:
            at += 1
        if at == len(shown):
            raise Failure(f"{e.block.where(e.offset)}: `{e.text.splitlines()[0]}` never ran; "
                          f"`{shlex.join(command)}` printed:\n" + "\n".join(shown))
        starts.append((at, at + len(echo)))
        at += len(echo)
    failures = []
    for k, e in enumerate(exprs):
        end = starts[k + 1][0] if k + 1 < len(exprs) else len(shown)
        output = shown[starts[k][1]:end]
        last = output[-1] if output else ""
        if e.value is not None:
            if not matches([e.value], [last]):
                failures.append(f"{e.block.where(e.value_offset)}: `{e.text.splitlines()[0]}` "
                                f"gives {last!r}, the page says {e.value!r}; its output:\n"
                                + "\n".join(output))
        elif any(l.startswith("; error:") for l in output):
            failures.append(f"{e.block.where(e.offset)}: `{e.text.splitlines()[0]}` fails:\n"
                            + "\n".join(output))
    if done.returncode != 0:
        failures.append(f"{first.where()}: `{shlex.join(command)}` ended with status "
                        f"{done.returncode}:\n" + "\n".join(shown))
    if failures:
        raise Failure(*failures)


def write_file(page, block):
    path = os.path.join(page.work, block.words[0])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(block.lines) + "\n")


def check_excerpt(page, block):
    """The file holds the block's lines in a row (a line `...` for any lines between)."""
    path = os.path.join(page.work, block.words[0])
    if not os.path.exists(path):
        raise Failure(f"{block.where()}: {block.words[0]} is missing: an earlier example of the "
                      "page makes it")
    with open(path, "rb") as f:
        held = page.normalize(f.read().decode("utf-8", "replace"))
    expected = [l.rstrip() for l in block.lines]
    if re.search(r"(?m)^" + pattern(expected), joined(held)):
        return
    # Show the file from the first line of the excerpt on, where there is one.
    at = next((n for n, l in enumerate(held) if l == expected[0]), 0) if expected else 0
    raise Failure(f"{block.where()}: {block.words[0]} does not hold this excerpt:\n"
                  + difference(expected, held[at:at + len(expected) + 10], block.where()))


# ---------------------------------------------------------------------------------------------

def run_page(path, args):
    """Runs the examples of one page in order; returns (failures, counts)."""
    blocks, problems = read_page(path)
    failures = list(problems)
    counts = dict(passed=0, illustrations=0, skipped=0)
    page = Page(path, args)
    chain = []  # a LISP block and the blocks that continue it, run together
    todo = []
    for b in blocks:
        if b.kind == "lisp" and b.words == ["continued"]:
            if not chain:
                failures.append(f"{b.where(-1)}: `lisp continued` follows no LISP example")
                continue
            chain.append(b)
            continue
        if chain:
            todo.append(("lisp", chain))
        chain = [b] if b.kind == "lisp" else []
        if b.kind != "lisp":
            todo.append((b.kind, [b]))
    if chain:
        todo.append(("lisp", chain))
    for kind, bs in todo:
        if kind == "illustration":
            counts["illustrations"] += len(bs)
            continue
        if bs[0].windows != bool(args.windows):
            counts["skipped"] += len(bs)
            continue
        try:
            if kind == "lisp":
                run_lisp(page, bs)
            else:
                {"shell": run_shell, "terminal": run_terminal, "session": run_session,
                 "file": write_file, "excerpt": check_excerpt}[kind](page, bs[0])
            counts["passed"] += len(bs)
        except Failure as f:
            failures.extend(f.args)
    failures.sort(key=lambda f: int(re.match(r".*?:(\d+):", f).group(1)))
    return failures, counts


def count(n, thing):
    return f"{n} {thing}" + ("" if n == 1 else "s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", help="the build folder holding kestavor")
    parser.add_argument("--windows", help="the Windows build folder: run only the examples "
                        "marked windows, under wine")
    parser.add_argument("--work", help="where the pages' folders go (default: BUILD/docs-work)")
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    if not (args.build or args.windows):
        parser.error("give --build or --windows")
    args.work = os.path.abspath(args.work or os.path.join(args.windows or args.build,
                                                          "docs-work"))
    program = os.path.join(args.windows, "kestavor.exe") if args.windows else \
        os.path.join(args.build, "kestavor")
    if not os.path.exists(program):
        print(f"run_docs.py: {program} is missing: build it first", file=sys.stderr)
        return 2
    failed = 0
    for path in args.pages:
        failures, counts = run_page(path, args)
        for f in failures:
            print(f"FAILED {f}\n")
        failed += len(failures)
        summary = [count(counts["passed"], "example") + " passed"]
        if failures:
            summary.append(f"{len(failures)} failed")
        if counts["illustrations"]:
            summary.append(count(counts["illustrations"], "illustration") + " not run")
        if counts["skipped"]:
            summary.append(count(counts["skipped"], "example") + " for the " +
                           ("native" if args.windows else "Windows") + " build skipped")
        summary = f"{path}: " + ", ".join(summary)
        print(summary)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
