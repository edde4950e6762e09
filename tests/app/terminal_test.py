#!/usr/bin/env python3
"""The program at a terminal and as a tool, run the way a user runs it.

The terminal cases drive kestavor through a pseudo-terminal: Ctrl-C, the questions before work
is lost, the history kept between sessions, an empty line that repeats the last command. The
others run it with standard output or input that a terminal never gives: a full disk, a signal
in a script.

  terminal_test.py PROGRAM [unittest arguments]
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
TIMEOUT = 20  # seconds; the sanitizer build is slow to start


def environment(home, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
    env.update(LANG="C.UTF-8", HOME=home, TERM="dumb", INPUTRC="/dev/null")
    env.pop("XDG_STATE_HOME", None)
    env.update(extra)
    return env


class Terminal:
    """kestavor on a pseudo-terminal of its own, as its controlling terminal. With stdout, its
    standard output goes to that file descriptor instead."""

    def __init__(self, args, cwd, env, stdout=None, program=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                if stdout is not None:
                    os.dup2(stdout, 1)
                os.execve(program or PROGRAM, [program or PROGRAM] + args, env)
            finally:
                os._exit(127)
        self.seen = ""  # everything shown so far
        self.read_to = 0  # what expect has matched up to

    def send(self, keys):
        os.write(self.fd, keys.encode())

    def _read(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([self.fd], [], [], left)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            return False
        if not data:
            return False
        self.seen += data.decode("utf-8", "replace")
        return True

    def expect(self, pattern):
        """Waits until pattern (a regular expression) shows after what was matched before."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + TIMEOUT
        while True:
            m = regex.search(self.seen, self.read_to)
            if m:
                self.read_to = m.end()
                return m
            if not self._read(deadline):
                raise AssertionError("no %r on the terminal; it shows:\n%s" % (pattern, self.seen[self.read_to:]))

    def wait(self):
        """The exit status, once the program has ended; what it showed is read to the end."""
        deadline = time.monotonic() + TIMEOUT
        while self._read(deadline):
            pass
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.02)
        os.kill(self.pid, signal.SIGKILL)
        raise AssertionError("the program did not end; it shows:\n" + self.seen)


PROMPT = r"Command: "


def contents(path):
    with open(path, "rb") as f:
        return f.read()


class TerminalCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestavor-terminal-")
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, *args, stdout=None, **env):
        t = Terminal(list(args), self.dir, environment(self.home, **env), stdout)
        self.addCleanup(lambda: t.pid and _reap(t.pid))
        return t

    def drawing(self, name="plan.dxf"):
        """A drawing of one line, made by the program itself."""
        path = os.path.join(self.dir, name)
        subprocess.run([PROGRAM, "--no-module", "-o", path, "-e",
                        "(entmake '((0 . \"LINE\") (8 . \"0\") (10 0.0 0.0 0.0) (11 1.0 0.0 0.0)))"],
                       check=True, capture_output=True, cwd=self.dir)
        return path


def _reap(pid):
    try:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass


LINE = "(entmake '((0 . \"LINE\") (8 . \"0\") (10 0.0 0.0 0.0) (11 2.0 0.0 0.0)))"


class CtrlC(TerminalCase):
    def test_cancels_the_running_expression_and_the_session_goes_on(self):
        t = self.start("--no-module")
        t.expect(PROMPT)
        t.send("(setq n 0) (while t (setq n (1+ n)))\r")
        t.expect(r"\r\n0\r\n")  # the first expression's value: the loop runs
        time.sleep(0.3)
        t.send("\x03")
        t.expect(r"; error: Function cancelled\r\n")
        t.expect(PROMPT)
        t.send("(> n 0)\r")
        t.expect(r"\r\nT\r\n")
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 1, "a cancelled input counts as a failed one")

    def test_drops_the_line_being_typed(self):
        t = self.start("--no-module")
        t.expect(PROMPT)
        t.send("(setq a 1")
        t.expect(r"\(setq a 1")
        t.send("\x03")
        t.expect(r"\*Cancel\*\r\n")
        t.expect(PROMPT)
        t.send("!a\r")
        t.expect(r"\r\nnil\r\n")
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)

    def test_drops_an_expression_left_open(self):
        t = self.start("--no-module")
        t.expect(PROMPT)
        t.send("(setq b\r")
        t.expect(r"\(_> ")
        t.send("\x03")
        t.expect(r"\*Cancel\*\r\n")
        t.expect(PROMPT)
        t.send("!b\r")
        t.expect(r"\r\nnil\r\n")
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)

    def test_cancels_a_commands_prompt(self):
        t = self.start(self.drawing())
        t.expect(PROMPT)
        t.send("KESTAVOR\r")
        t.expect(r"Select entity: ")
        t.send("\x03")
        t.expect(r"\*Cancel\*\r\n")
        t.expect(PROMPT)
        t.send("(+ 1 1)\r")
        t.expect(r"\r\n2\r\n")
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)


class HostCommands(TerminalCase):
    def test_a_typed_command_asks_again_and_u_takes_it_back(self):
        t = self.start("--no-module")
        t.expect(PROMPT)
        t.send("LINE\r")
        t.expect(r"Specify first point: ")
        t.send("here\r")
        t.expect(r"Invalid point\.\r\nSpecify first point: ")
        t.send("0,0\r")
        t.expect(r"Specify next point or \[Undo\]: ")
        t.send("3,4\r")
        t.expect(r"Specify next point or \[Undo\]: ")
        t.send("\r")
        t.expect(PROMPT)
        t.send("(cdr (assoc 11 (entget (entlast))))\r")
        t.expect(r"\(3\.0 4\.0 0\.0\)\r\n")
        t.expect(PROMPT)
        t.send("U\r")
        t.expect(r"\r\nLINE\r\n")
        t.expect(PROMPT)
        t.send("(entlast)\r")
        t.expect(r"\r\nnil\r\n")
        t.expect(PROMPT)
        t.send("QUIT\r")
        t.expect(r"Save changes to the new drawing\?")
        t.send("N\r")
        self.assertEqual(t.wait(), 1, "the refused answer counts as a failed input")

    def test_ctrl_c_cancels_a_commands_prompt(self):
        t = self.start("--no-module")
        t.expect(PROMPT)
        t.send("CIRCLE 0,0\r")
        t.expect(r"Specify radius of circle or \[Diameter\] <1\.0000>: ")
        t.send("\x03")
        t.expect(r"\*Cancel\*\r\n")
        t.expect(PROMPT)
        t.send("(entlast)\r")
        t.expect(r"\r\nnil\r\n")
        t.expect(PROMPT)
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)


class Signals(unittest.TestCase):
    """Outside a terminal Ctrl-C ends the program, and saves nothing."""

    def run_until_interrupted(self, args, stdin):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "out.dxf")
            p = subprocess.Popen([PROGRAM, "--no-module", "-o", out] + args, cwd=d, stdin=stdin,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if stdin == subprocess.PIPE:
                p.stdin.write(b"(entmake '((0 . \"LINE\") (8 . \"0\") (10 0.0 0.0 0.0) (11 1.0 0.0 0.0)))\n")
                p.stdin.write(b"(while t (setq n 1))\n")
                p.stdin.flush()
            time.sleep(1)
            p.send_signal(signal.SIGINT)
            try:
                shown, _ = p.communicate(timeout=TIMEOUT)
            finally:
                p.kill()
            self.assertEqual(p.returncode, -signal.SIGINT, shown)
            self.assertFalse(os.path.exists(out), "nothing is saved")

    def test_in_a_script(self):
        with tempfile.NamedTemporaryFile("w", suffix=".scr", delete=False) as f:
            f.write(LINE + "\n(while t (setq n 1))\n")
        self.addCleanup(os.unlink, f.name)
        self.run_until_interrupted(["-s", f.name], subprocess.DEVNULL)

    def test_in_a_pipe(self):
        self.run_until_interrupted([], subprocess.PIPE)


class LostWork(TerminalCase):
    def test_quit_with_changes_asks_and_cancel_goes_on(self):
        plan = self.drawing()
        before = contents(plan)
        t = self.start(plan)
        t.expect(PROMPT)
        t.send(LINE + "\r")
        t.expect(PROMPT)
        t.send("QUIT\r")
        t.expect(r"Save changes to .*plan\.dxf\? \[Yes/No/Cancel\] <Yes>: ")
        t.send("c\r")
        t.expect(PROMPT)
        t.send("QUIT\r")
        t.expect(r"Save changes to .*plan\.dxf\? ")
        t.send("no\r")
        self.assertEqual(t.wait(), 0)
        self.assertEqual(contents(plan), before, "No leaves the drawing's file as it was")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "plan.bak")))

    def test_end_of_input_with_changes_asks_and_yes_saves_keeping_a_backup(self):
        plan = self.drawing()
        before = contents(plan)
        t = self.start(plan)
        t.expect(PROMPT)
        t.send(LINE + "\r")
        t.expect(PROMPT)
        t.send("\x04")
        t.expect(r"Save changes to .*plan\.dxf\? \[Yes/No/Cancel\] <Yes>: ")
        t.send("\r")
        t.expect(r"Saved .*plan\.dxf \(the previous version is .*plan\.bak\)")
        self.assertEqual(t.wait(), 0)
        self.assertEqual(contents(os.path.join(self.dir, "plan.bak")), before)
        self.assertEqual(contents(plan).count(b"\nLINE\n"), 2)

    def test_after_ctrl_d_is_cancelled_the_prompts_stand_as_before(self):
        # A terminal that knows bracketed paste: Readline's end of it must not add blank lines
        # to every prompt once it has seen the end of input.
        t = self.start("--no-module", TERM="xterm")
        t.expect(PROMPT)
        t.send(LINE + "\r")
        t.expect(PROMPT)
        t.send("\x04")
        t.expect(r"<Yes>: ")
        t.send("c\r")
        t.expect(r"c\r\nCommand: ")
        t.send("QUIT\r")
        t.expect(r"QUIT\r\n\r\nSave changes to the new drawing\? ")
        t.send("n\r")
        self.assertEqual(t.wait(), 0)

    def test_a_new_drawing_is_named_before_it_is_saved(self):
        t = self.start("--no-module")
        t.expect(PROMPT)
        t.send(LINE + "\r")
        t.expect(PROMPT)
        t.send("QUIT\r")
        t.expect(r"Save changes to the new drawing\? \[Yes/No/Cancel\] <Yes>: ")
        t.send("y\r")
        t.expect(r"Enter file name: ")
        t.send("fresh\r")
        t.expect(r"Saved fresh\.dxf")
        self.assertEqual(t.wait(), 0)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "fresh.dxf")))

    def test_nothing_is_asked_without_changes_or_with_o(self):
        plan = self.drawing()
        t = self.start(plan)
        t.expect(PROMPT)
        t.send("(+ 1 1)\r")
        t.expect(PROMPT)
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)
        self.assertNotIn("Save changes", t.seen)

        out = os.path.join(self.dir, "out.dxf")
        t = self.start(plan, "-o", out)
        t.expect(PROMPT)
        t.send(LINE + "\r")
        t.expect(PROMPT)
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)
        self.assertNotIn("Save changes", t.seen)
        self.assertTrue(os.path.exists(out))

    def test_saveas_onto_an_existing_file_asks(self):
        plan = self.drawing()
        before = contents(plan)
        t = self.start(plan)
        t.expect(PROMPT)
        t.send(LINE + "\r")
        t.expect(PROMPT)
        t.send("SAVEAS plan\r")
        t.expect(r"plan\.dxf already exists\. Replace it\? \[Yes/No\] <No>: ")
        t.send("\r")
        t.expect(r"\*Cancel\*")
        t.expect(PROMPT)
        self.assertEqual(contents(plan), before)
        t.send("SAVEAS plan\r")
        t.expect(r"Replace it\? ")
        t.send("yes\r")
        t.expect(r"Saved plan\.dxf")
        t.expect(PROMPT)
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0, "saved: quitting asks nothing")
        self.assertEqual(contents(plan).count(b"\nLINE\n"), 2)

    def test_saveas_from_lisp_onto_an_existing_file_takes_its_answer_from_command(self):
        plan = self.drawing()
        before = contents(plan)
        t = self.start(plan)
        t.expect(PROMPT)
        t.send(LINE + "\r")
        t.expect(PROMPT)
        t.send('(command "SAVEAS" "plan")\r')  # the question finds no answer: cancelled
        t.expect(r"Function cancelled")
        t.expect(PROMPT)
        self.assertEqual(contents(plan), before)
        t.send('(command "SAVEAS" "plan" "Y")\r')
        t.expect(r"Saved plan\.dxf")
        t.expect(PROMPT)
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 1, "saved, quitting asks nothing; the cancelled input counts as failed")
        self.assertEqual(contents(plan).count(b"\nLINE\n"), 2)

    def test_propout_onto_an_existing_file_asks(self):
        sheet = os.path.join(self.dir, "walls.csv")
        with open(sheet, "w") as f:
            f.write("a sheet of the user's\n")
        t = self.start(self.drawing())
        t.expect(PROMPT)
        t.send("(prop-setvar (entlast) \"Width\" \"2.5\")\r")
        t.expect(PROMPT)
        t.send("PROPOUT walls\r")
        t.expect(r"walls\.csv already exists\. Replace it\? \[Yes/No\] <No>: ")
        t.send("n\r")
        t.expect(r"\*Cancel\*")
        t.expect(PROMPT)
        self.assertEqual(contents(sheet), b"a sheet of the user's\n")
        t.send("PROPOUT Rows walls.csv\r")
        t.expect(r"Replace it\? ")
        t.send("y\r")
        t.expect(r"Wrote 1 entity to walls\.csv, one row per property\.")
        t.expect(PROMPT)
        t.send("PROPOUT /dev/stdout\r")  # a device is written, not replaced: nothing to ask
        t.expect(r"handle,type,layer,Width\r+\n20,LINE,0,2\.5\r+\n")
        t.expect(PROMPT)
        t.send("QUIT\r")
        t.expect(r"Save changes to ")
        t.send("n\r")
        self.assertEqual(t.wait(), 0)
        self.assertIn(b"Width=2.5", contents(sheet))


class DrawingFromStandardInput(TerminalCase):
    def test_a_terminal_is_no_drawing_and_says_so_at_once(self):
        t = self.start("-")
        t.expect(r"'-' reads the drawing from standard input, which is a terminal here; "
                 r"give it from a file or a pipe: kestavor - < plan\.dxf")
        self.assertEqual(t.wait(), 2)


class FileNames(TerminalCase):
    """Names typed at the prompt name the files the system spells so, as names of the command
    line do, whatever the drawing's code page."""

    def test_a_korean_name_typed_at_the_prompt(self):
        plan = self.drawing("도면.dxf")
        t = self.start(plan)
        t.expect(PROMPT)
        t.send("(prop-setvar (entlast) \"재질\" \"강철\")\r")
        t.expect(r"\(\(\"재질\" \"강철\"\)\)")
        t.send("SAVE\r")
        t.expect(r"Saved .*도면\.dxf \(the previous version is .*도면\.bak\)")
        t.send("PROPOUT 속성\r")
        t.expect(r"Wrote 1 entity to 속성\.csv")
        t.send("PROPOUT 속성\r")
        t.expect(r"속성\.csv already exists\. Replace it\? ")
        t.send("y\r")
        t.expect(r"Wrote 1 entity to 속성\.csv")
        t.send("SAVEAS 사본\r")
        t.expect(r"Saved 사본\.dxf")
        t.expect(PROMPT)
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)
        for name in ("도면.dxf", "도면.bak", "속성.csv", "사본.dxf"):
            self.assertTrue(os.path.exists(os.path.join(self.dir, name)), name)
        self.assertIn("layer,재질\r\n20,LINE,0,강철\r\n".encode(), contents(os.path.join(self.dir, "속성.csv")))


class Languages(TerminalCase):
    """Text of any language typed at the terminal, in a drawing whose code page lacks it."""

    def test_a_character_the_code_page_lacks_is_typed_stored_and_shown(self):
        t = self.start("--no-module", "--codepage", "ANSI_1252")
        t.expect(PROMPT)
        t.send("(setq s \"한글 café\")\r")
        t.expect(r"\"한글 café\"")
        t.expect(PROMPT)
        t.send("(strlen s)\r")
        t.expect(r"\r\n19\r\n")  # two escapes of seven, a blank and four characters
        t.expect(PROMPT)
        t.send("(princ (substr s 1 7))\r")
        t.expect(r"\r\n한\"한\"\r\n")
        t.expect(PROMPT)
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)


class JobControl(TerminalCase):
    def test_ctrl_z_stops_and_fg_shows_the_line_being_typed_again(self):
        # Under a shell with job control, as a user runs it.
        env = environment(self.home, PS1="$ ", TERM="xterm")
        t = Terminal(["--norc", "--noprofile", "-i"], self.dir, env, program="/bin/bash")
        self.addCleanup(lambda: _reap(t.pid))
        t.expect(r"\$ ")
        t.send("'%s' --no-module\r" % PROGRAM)
        t.expect(PROMPT)
        t.send("(+ 1")
        t.expect(r"\(\+ 1")
        t.send("\x1a")
        t.expect(r"Stopped")
        t.expect(r"\$ ")
        t.send("fg\r")
        t.expect(PROMPT + r"\(\+ 1")  # the prompt and the line, shown again
        t.send(" 2)\r")
        m = t.expect(r"\r\n3\r\n")
        self.assertEqual(t.seen.count(" 2)"), 1, "typed once, shown once:\n" + t.seen)
        t.send("QUIT\r")
        t.expect(r"\$ ")
        t.send("exit\r")
        self.assertEqual(t.wait(), 0)


class Editing(TerminalCase):
    def test_an_empty_line_runs_the_last_command_again(self):
        t = self.start(self.drawing())
        t.expect(PROMPT)
        t.send("KESTAVOR L\r")
        t.expect(r"Instruction: ")
        t.send("C\r")
        t.expect(PROMPT)
        t.send("\r")
        t.expect(r"Select entity: ")
        t.send("\r")
        t.expect(PROMPT)
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)

    def test_history_is_kept_between_sessions(self):
        state = os.path.join(self.dir, "state")
        t = self.start("--no-module", XDG_STATE_HOME=state)
        t.expect(PROMPT)
        t.send("(setq h (* 6 7))\r")
        t.expect(r"\r\n42\r\n")
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)
        history = os.path.join(state, "kestavor", "history")
        with open(history) as f:
            self.assertIn("(setq h (* 6 7))", f.read().splitlines())
        self.assertEqual(os.stat(history).st_mode & 0o777, 0o600, "the history is the user's alone")

        t = self.start("--no-module", XDG_STATE_HOME=state)
        t.expect(PROMPT)
        t.send("\x10\x10\r")  # Ctrl-P twice: the line before QUIT, from the last session
        t.expect(r"\r\n42\r\n")
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)

    def test_without_xdg_state_home_the_history_is_in_the_home(self):
        t = self.start("--no-module")
        t.expect(PROMPT)
        t.send("(+ 2 2)\r")
        t.expect(r"\r\n4\r\n")
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)
        self.assertTrue(os.path.exists(os.path.join(self.home, ".local", "state", "kestavor", "history")))


    def test_history_keeps_whole_inputs_and_no_answers(self):
        state = os.path.join(self.dir, "state")
        t = self.start(self.drawing(), XDG_STATE_HOME=state)
        t.expect(PROMPT)
        t.send("(defun six-sevens ()\r")
        t.expect(r"\(_> ")
        t.send("(* 6 7))\r")
        t.expect(r"SIX-SEVENS\r\n")
        t.send("KESTAVOR\r")
        t.expect(r"Select entity: ")
        t.send("L\r")
        t.expect(r"Instruction: ")
        t.send("C\r")
        t.expect(PROMPT)
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)
        with open(os.path.join(state, "kestavor", "history")) as f:
            kept = [l for l in f.read().splitlines() if not re.fullmatch(r"#\d+", l)]
        self.assertEqual(kept, ["(defun six-sevens ()", "(* 6 7))", "KESTAVOR", "QUIT"],
                         "one entry an input; the answers L and C are not kept")

        t = self.start("--no-module", XDG_STATE_HOME=state)
        t.expect(PROMPT)
        t.send("\x10\x10\x10\r")  # Ctrl-P three times: the defun, both of its lines at once
        t.expect(r"SIX-SEVENS\r\n")
        t.send("(six-sevens)\r")
        t.expect(r"\r\n42\r\n")
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)

    def test_a_history_file_that_is_a_link_is_left_alone(self):
        state = os.path.join(self.dir, "state")
        os.makedirs(os.path.join(state, "kestavor"))
        target = os.path.join(self.dir, "precious.txt")
        with open(target, "w") as f:
            f.write("".join("line %d\n" % i for i in range(1500)))
        os.symlink(target, os.path.join(state, "kestavor", "history"))
        t = self.start("--no-module", XDG_STATE_HOME=state)
        t.expect(r"kestavor: the history file \S+ is a symbolic link; the history is not kept")
        t.expect(PROMPT)
        t.send("(+ 1 2)\r")
        t.expect(r"\r\n3\r\n")
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)
        with open(target) as f:
            self.assertEqual(len(f.read().splitlines()), 1500, "the link's target is neither cut nor added to")

    def test_an_existing_history_becomes_the_users_alone(self):
        state = os.path.join(self.dir, "state")
        os.makedirs(os.path.join(state, "kestavor"))
        history = os.path.join(state, "kestavor", "history")
        with open(history, "w") as f:
            f.write("(setq old 1)\n")
        os.chmod(history, 0o644)
        t = self.start("--no-module", XDG_STATE_HOME=state)
        t.expect(PROMPT)
        t.send("\x10\r")  # the line of the old, unstamped file
        t.expect(r"\r\n1\r\n")
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)
        self.assertEqual(os.stat(history).st_mode & 0o777, 0o600)


class Keys(TerminalCase):
    """Escape as the CAD program's command line takes it, and Tab."""

    def test_escape_drops_the_line_being_typed(self):
        t = self.start(self.drawing())
        t.expect(PROMPT)
        t.send("SAVEAS junk")
        t.expect(r"SAVEAS junk")
        t.send("\x1b")
        t.expect(r"\r\n\*Cancel\*\r\n")
        t.expect(PROMPT)
        t.send("\r")  # nothing ran before it: an empty line runs nothing
        t.expect(PROMPT)
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "junk.dxf")))

    def test_escape_cancels_a_prompt(self):
        t = self.start(self.drawing())
        t.expect(PROMPT)
        t.send("KESTAVOR\r")
        t.expect(r"Select entity: ")
        t.send("\x1b")
        t.expect(r"\*Cancel\*\r\n")
        t.expect(PROMPT)
        t.send("(+ 1 1)\r")
        t.expect(r"\r\n2\r\n")
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)

    def test_keys_that_begin_with_escape_still_edit(self):
        t = self.start("--no-module")
        t.expect(PROMPT)
        t.send("(+ 1 2)\x1b[D0\r")  # left arrow: (+ 1 20)
        t.expect(r"\r\n21\r\n")
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)

    def test_tab_completes_commands_functions_symbols_and_file_names(self):
        plan = self.drawing()
        t = self.start(plan)
        t.expect(PROMPT)
        t.send("(setq wall-width 7)\r")
        t.expect(r"\r\n7\r\n")
        for typed, shown, value in (("!wall-w\t", r"!wall-width", r"7"),
                                    ("(prop-getli\t(entlast))", r"\(prop-getlist \(entlast\)\)", r"nil"),
                                    ("(strcas\t\"ab\")", r"\(strcase \"ab\"\)", r'"AB"')):
            t.send(typed)
            t.expect(shown)
            t.send("\r")
            t.expect(r"\r\n(?:[^\r\n]*\r\n)*?%s\r\n" % value)
            t.expect(PROMPT)
        t.send("SAVEA\tcopy")
        t.expect(r"SAVEAS copy")
        t.send("\r")
        t.expect(r"Saved copy\.dxf")
        t.expect(PROMPT)
        t.send("PROPIN cop\t")
        t.expect(r"PROPIN copy\.dxf")
        t.send("\x03")
        t.expect(PROMPT)
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)


class Quiet(TerminalCase):
    def test_values_go_to_standard_output_and_the_session_to_the_terminal(self):
        values = os.path.join(self.dir, "values.txt")
        fd = os.open(values, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            t = self.start("-q", self.drawing(), stdout=fd)
        finally:
            os.close(fd)
        t.expect(r"Kestavor 1\.0 -- ")  # the banner, on standard error
        t.expect(PROMPT)
        t.send("(princ \"a\")\r")
        t.expect(PROMPT)
        t.send("KESTAVOR\r")
        t.expect(r"Select entity: ")
        t.send("L\r")
        t.expect(r"Instruction: ")
        t.send("C\r")
        t.expect(PROMPT)
        t.send("QUIT\r")
        self.assertEqual(t.wait(), 0)
        self.assertEqual(contents(values), b'a"a"\n')
        self.assertNotIn('"a"', t.seen.replace('(princ "a")', ""), "values stay off the terminal")


class Output(unittest.TestCase):
    """Output that cannot be written fails the run, with one line that says so."""

    def run_to_full_disk(self, args, stdout, stderr):
        with open("/dev/full", "wb") as full:
            return subprocess.run([PROGRAM, "--no-module"] + args,
                                  stdout=full if stdout else subprocess.PIPE,
                                  stderr=full if stderr else subprocess.PIPE, stdin=subprocess.DEVNULL)

    def test_standard_output(self):
        for args in (["-e", "(+ 1 2)"], ["-e", "(repeat 20000 (princ \"many lines\\n\"))"]):
            r = self.run_to_full_disk(args, stdout=True, stderr=False)
            self.assertEqual(r.returncode, 1, args)
            self.assertEqual(r.stderr.decode(),
                             "kestavor: cannot write standard output: No space left on device\n", args)

    def test_standard_error(self):
        r = self.run_to_full_disk(["-q", "-e", "(car 1)"], stdout=False, stderr=True)
        self.assertEqual(r.returncode, 1)
        r = self.run_to_full_disk(["-q", "-k", "-e", "(+ 1 2)"], stdout=False, stderr=True)
        self.assertEqual((r.returncode, r.stdout), (0, b"3\n"), "nothing went to standard error")

    def test_a_reader_that_goes_away_ends_nothing(self):
        # kestavor ... | head: the pipe closes early; the run goes on and -o saves.
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "out.dxf")
            p = subprocess.Popen([PROGRAM, "--no-module", "-e", "(repeat 100000 (print 1))", "-e", LINE, "-o", out],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            p.stdout.readline()
            p.stdout.close()
            try:
                _, err = p.communicate(timeout=TIMEOUT)
            finally:
                p.kill()
            self.assertEqual(p.returncode, 1)
            self.assertEqual(err.decode(), "kestavor: cannot write standard output: Broken pipe\n")
            self.assertTrue(os.path.exists(out), "the drawing's work is not lost over its transcript")

    def test_a_save_with_o_still_happens(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "out.dxf")
            r = self.run_to_full_disk(["-e", LINE, "-o", out], stdout=True, stderr=False)
            self.assertEqual(r.returncode, 1)
            self.assertTrue(os.path.exists(out), "the drawing's work is not lost over its transcript")


class Dash(unittest.TestCase):
    """'-' names standard output after --export and standard input after --import."""

    def run_program(self, args, stdin=b""):
        with tempfile.TemporaryDirectory() as d:
            r = subprocess.run([PROGRAM, "-q"] + args, input=stdin, capture_output=True, cwd=d)
            return r, sorted(os.listdir(d))

    def test_a_sheet_to_standard_output_and_back(self):
        with tempfile.TemporaryDirectory() as d:
            plan = os.path.join(d, "plan.dxf")
            subprocess.run([PROGRAM, "-q", "-o", plan, "-e", LINE, "-e", '(prop-setvar (entlast) "Width" "2.5")'],
                           check=True, capture_output=True)
            r, made = self.run_program([plan, "--export", "-"])
            self.assertEqual((r.returncode, made), (0, []), r.stderr)
            # For pipes: LF and no byte-order mark.
            self.assertEqual(r.stdout, b"handle,type,layer,Width\n20,LINE,0,2.5\n")
            r, made = self.run_program([plan, "--import", "-", "-e", '(prop-getstr (entlast) "Width")'],
                                       stdin=r.stdout.replace(b"2.5", b"3"))
            self.assertEqual((r.returncode, made), (0, []), r.stderr)
            self.assertEqual(r.stdout, b'"3"\n')

    def test_standard_input_is_read_once_and_standard_output_written_once(self):
        for args in (["-s", "-", "--import", "-"], ["--import", "-", "-s", "-"], ["-", "-s", "-"],
                     ["--import", "-", "-"], ["-o", "-", "--export", "-"], ["--export", "-", "-o", "-"]):
            r, made = self.run_program(["--no-module"] + args)
            self.assertEqual((r.returncode, made, r.stdout), (2, [], b""), args)
            self.assertIn(b"Try 'kestavor --help'.", r.stderr, args)


class Pipes(unittest.TestCase):
    """The program between other tools: a drawing through a pipe both ways, values for the shell,
    and standard error that keeps the errors in sight."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestavor-pipes-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.plan = os.path.join(self.dir, "plan.dxf")
        subprocess.run([PROGRAM, "-q", "-o", self.plan, "-e", LINE, "-e", LINE], check=True, capture_output=True)
        self.job = os.path.join(self.dir, "job.scr")
        with open(self.job, "w") as f:
            f.write('(setq e (entnext))\n(prop-setvar e "Width" 2.5)\n(prop-setvar (entnext e) "Width" "oak")\n')

    def shell(self, command):
        return subprocess.run(["sh", "-c", command], capture_output=True, cwd=self.dir,
                              env=dict(os.environ, K=PROGRAM, LANG="C.UTF-8"))

    def test_a_drawing_through_a_pipe_both_ways(self):
        r = self.shell('cat plan.dxf | "$K" - -s job.scr -o - > piped.dxf')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Kestavor 1.0 -- ", r.stderr, "the banner goes to standard error")
        self.assertIn(b'(("Width" "2.5"))', r.stderr, "so do the values")
        r = self.shell('"$K" plan.dxf -s job.scr -o saved.dxf > /dev/null')
        self.assertEqual(r.returncode, 0, r.stderr)
        piped, saved = (contents(os.path.join(self.dir, n)) for n in ("piped.dxf", "saved.dxf"))
        self.assertEqual(piped, saved, "standard output holds the drawing alone, as -o FILE writes it")
        r = self.shell('"$K" -qq -r - -e \'(prop-getstr (entnext) "Width")\' < piped.dxf')
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"2.5\n", b""))

    def test_a_drawing_from_standard_input_that_does_not_read(self):
        r = self.shell('head -c 300 plan.dxf | "$K" --no-module - -e 1 -o - > out.dxf')
        self.assertEqual(r.returncode, 2)
        self.assertRegex(r.stderr.decode(), r"^kestavor: standard input:\d+: [^\n]+\n$")
        self.assertEqual(contents(os.path.join(self.dir, "out.dxf")), b"", "nothing is written")

    def test_a_stopped_run_writes_no_drawing_to_standard_output(self):
        r = self.shell('"$K" - -e "(car 1)" -o - < plan.dxf > out.dxf')
        self.assertEqual(r.returncode, 1)
        self.assertEqual(contents(os.path.join(self.dir, "out.dxf")), b"")
        self.assertIn(b"the drawing for standard output is not saved", r.stderr)

    def test_values_for_the_shell(self):
        r = self.shell('"$K" plan.dxf -s job.scr -o plan.dxf >/dev/null && '
                       'W=$("$K" -q -r plan.dxf -e \'(prop-getstr (entnext) "Width")\' 2>/dev/null) && echo "[$W]"')
        self.assertEqual((r.returncode, r.stdout), (0, b"[2.5]\n"), r.stderr)
        # Each entity's properties, one line each, through sed and cut.
        script = os.path.join(self.dir, "list.scr")
        with open(script, "w") as f:
            f.write('(setq e (entnext))\n'
                    '(while e (princ (strcat (cdr (assoc 5 (entget e))) "," (prop-getstr e "Width") "\\n"))'
                    ' (setq e (entnext e)))\n')
        r = self.shell('"$K" -qq --last-value -r plan.dxf -s list.scr | sed "s/,oak$/,pine/" | cut -d, -f2')
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"2.5\npine\nnil\n", b""))

    def test_errors_stay_in_sight_without_the_notices(self):
        loop = '(setq i 32760) (repeat 20 (prop-setvar (entnext) "id" (setq i (1+ i))))'
        r = self.shell('"$K" -qq plan.dxf -e \'%s\' -o out.dxf' % loop)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stderr.decode().splitlines()
        self.assertEqual([l for l in lines if l], ["error: invalid argument"] * 13 + [
            "kestavor: 13 module calls printed an error; the first, PROP-SETVAR at -e expression 1: "
            "error: invalid argument"])
        # With the notices, the same line ends the run.
        r = self.shell('"$K" -q plan.dxf -e \'%s\'' % loop)
        self.assertIn(b"Kestavor: named entity properties for LISP", r.stderr)
        self.assertTrue(r.stderr.endswith(b"the first, PROP-SETVAR at -e expression 1: error: invalid argument\n"))


class Each(unittest.TestCase):
    """Several drawings in one run: the same inputs on each, in processes of their own."""

    JOB = '(setq e (entnext))\n(prop-setvar e "Width" 2.5)\n(prop-getstr e "Width")\n'

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestavor-each-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.names = ["a.dxf", "b.dxf", "c.dxf", "d.dxf"]
        for n in self.names:
            subprocess.run([PROGRAM, "--no-module", "-o", os.path.join(self.dir, n), "-e", LINE],
                           check=True, capture_output=True)
        with open(os.path.join(self.dir, "job.scr"), "w") as f:
            f.write(self.JOB)

    def run_program(self, args):
        return subprocess.run([PROGRAM] + args, capture_output=True, cwd=self.dir, stdin=subprocess.DEVNULL)

    def width(self, path):
        r = self.run_program(["-q", "-r", path, "-e", '(prop-getstr (entnext) "Width")'])
        return r.stdout.decode().strip()

    def test_every_drawing_saved_into_a_folder(self):
        r = self.run_program(["-qq", "-j", "3", "--each"] + self.names + ["-s", "job.scr", "--out-dir", "tagged/"])
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stderr.decode().splitlines()
        self.assertEqual(sorted(re.sub(r"^kestavor: \[\d/4\] ", "", l) for l in lines[:-1]),
                         ["%s: done, saved as tagged/%s" % (n, n) for n in self.names])
        self.assertEqual(lines[-1], "kestavor: 4 drawings: 4 done")
        # Each drawing's values in one piece.
        self.assertEqual(r.stdout.decode(), '<Entity name: 100000001>\n(("Width" "2.5"))\n"2.5"\n' * 4)
        for n in self.names:
            self.assertEqual(self.width(os.path.join("tagged", n)), "2.5", n)
            self.assertEqual(self.width(n), "nil", "the drawing itself is left as it was")

    def test_a_failing_drawing_stops_nothing_else_and_is_named(self):
        with open(os.path.join(self.dir, "bad.dxf"), "w") as f:
            f.write("0\nSECTION\n2\nENTITIES\n0\nLINE\n10\nx\n")
        names = ["a.dxf", "bad.dxf", "b.dxf", "missing.dxf", "c.dxf"]
        r = self.run_program(["-qq", "-j", "2", "--each"] + names + ["-s", "job.scr", "--out-dir", "out"])
        self.assertEqual(r.returncode, 1)
        err = r.stderr.decode()
        self.assertIn("bad.dxf: failed (status 2): bad.dxf:8: ", err)
        self.assertIn("missing.dxf: failed (status 2): ", err)
        self.assertEqual(err.splitlines()[-1], "kestavor: 5 drawings: 3 done, 2 failed: bad.dxf, missing.dxf")
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "out"))), ["a.dxf", "b.dxf", "c.dxf"])

    def test_in_place_keeps_each_previous_version(self):
        r = self.run_program(["-q", "--each", "a.dxf", "b.dxf", "-s", "job.scr", "--in-place"])
        self.assertEqual(r.returncode, 0, r.stderr)
        for n in ("a", "b"):
            self.assertEqual(self.width(n + ".dxf"), "2.5")
            self.assertEqual(self.width(n + ".bak"), "nil")
        self.assertEqual(self.width("c.dxf"), "nil")

    def test_one_sheet_of_every_drawing_and_back_each_drawing_all_or_nothing(self):
        r = self.run_program(["-qq", "--each", "a.dxf", "b.dxf", "c.dxf", "-s", "job.scr", "--in-place",
                              "--export", "all.csv", "--sheet-lf"])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.dir, "all.csv")) as f:
            sheet = f.read()
        self.assertEqual(sheet, "drawing,handle,type,layer,Width\n"
                                "a.dxf,20,LINE,0,2.5\nb.dxf,20,LINE,0,2.5\nc.dxf,20,LINE,0,2.5\n")
        # b's row names an entity b lacks: b's import fails whole, a's and c's go on.
        with open(os.path.join(self.dir, "back.csv"), "w") as f:
            f.write(sheet.replace("a.dxf,20,LINE,0,2.5", "a.dxf,20,LINE,0,3")
                         .replace("b.dxf,20,LINE,0,2.5", "b.dxf,20,LINE,0,4\nb.dxf,7F,LINE,0,4")
                         .replace("c.dxf,20,LINE,0,2.5", "c.dxf,20,LINE,0,5"))
        r = self.run_program(["-qq", "--each", "a.dxf", "b.dxf", "c.dxf", "--import", "back.csv", "--in-place"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("failed: b.dxf", r.stderr.decode().splitlines()[-1])
        self.assertEqual([self.width(n) for n in ("a.dxf", "b.dxf", "c.dxf")], ["3", "2.5", "5"])
        # A row of a drawing the run does not name refuses the whole run before it starts.
        r = self.run_program(["-qq", "--each", "a.dxf", "c.dxf", "--import", "back.csv", "--in-place"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(),
                         'kestavor: back.csv:3: the drawing "b.dxf" is not one of this run\'s; nothing was run\n')
        self.assertEqual(self.width("a.dxf"), "3")

    def test_an_interrupt_starts_no_more_drawings_and_writes_no_sheet(self):
        names = ["m%02d.dxf" % i for i in range(12)]
        for n in names:
            shutil.copy(os.path.join(self.dir, "a.dxf"), os.path.join(self.dir, n))
        with open(os.path.join(self.dir, "slow.scr"), "w") as f:
            f.write("(setq n 0)\n(while (< n 100000000) (setq n (1+ n)))\n")
        tmp = os.path.join(self.dir, "tmp")
        os.mkdir(tmp)
        p = subprocess.Popen([PROGRAM, "-qq", "-j", "2", "--each"] + names + ["-s", "slow.scr", "--export", "all.csv"],
                             cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=dict(os.environ, TMPDIR=tmp))
        try:
            time.sleep(1)  # the first two runs are under way
            p.send_signal(signal.SIGINT)
            _, err = p.communicate(timeout=TIMEOUT)
        finally:
            p.kill()
        self.assertEqual(p.returncode, 130)
        self.assertRegex(err.decode().splitlines()[-1], r"^kestavor: 12 drawings: 0 done, 2 failed: .*, 10 not run")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "all.csv")))
        self.assertEqual(os.listdir(tmp), [], "the drawings' parts are removed")

    def test_one_drawing_saved_into_a_folder_or_in_place(self):
        r = self.run_program(["-q", "a.dxf", "-s", "job.scr", "--out-dir", "new/folder"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.width("new/folder/a.dxf"), "2.5")
        r = self.run_program(["-q", "b.dxf", "-s", "job.scr", "--in-place"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((self.width("b.dxf"), self.width("b.bak")), ("2.5", "nil"))
        # A failed input saves nothing in place either.
        r = self.run_program(["-q", "c.dxf", "-e", "(car 1)", "--in-place"])
        self.assertEqual(r.returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "c.bak")))

    def test_runs_that_cannot_be_set_up_are_refused_before_any_starts(self):
        os.mkdir(os.path.join(self.dir, "sub"))
        shutil.copy(os.path.join(self.dir, "a.dxf"), os.path.join(self.dir, "sub"))
        for args, why in ((["--each", "a.dxf", "sub/a.dxf", "--out-dir", "out"], "would both be saved as out/a.dxf"),
                          (["--each", "a.dxf", "--out-dir", "."], "is the drawing a.dxf itself"),
                          (["--each", "a.dxf", "./a.dxf", "--in-place"], "kestavor: a.dxf and ./a.dxf would both be saved as ./a.dxf"),
                          (["--each", "a.dxf", "-o", "x.dxf"], "not -o"),
                          (["--each", "a.dxf", "-s", "-"], "standard input"),
                          (["--each"], "needs the drawings"),
                          (["--each", "a.dxf", "b.dxf", "--plot", "p.png"], "into the one file p.png"),
                          (["-j", "0", "--each", "a.dxf"], "from 1 to 1024"),
                          (["-j", "2", "a.dxf"], "--each"),
                          (["a.dxf", "--in-place", "-o", "x.dxf"], "one way"),
                          (["--in-place"], "name the drawing")):
            r = self.run_program(["-e", LINE] + args)
            self.assertIn(r.returncode, (2,), args)
            self.assertIn(why, r.stderr.decode(), args)
            self.assertFalse(os.path.exists(os.path.join(self.dir, "out")), args)
        self.assertEqual(self.width("a.dxf"), "nil")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
