#!/usr/bin/env python3
"""The program's files and input under conditions a user's machine gives: a full disk or a file
size limit, a memory limit, pipes without a writer, a run killed halfway, signals while it writes.
Limits are small ones set on the process, so that no case needs gigabytes of memory or disk.

  io_test.py PROGRAM [unittest arguments]
"""
import os
import pty
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
TIMEOUT = 30  # seconds; the sanitizer build is slow


def environment(home):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
    env.update(LANG="C.UTF-8", HOME=home, TERM="dumb", INPUTRC="/dev/null")
    env.pop("XDG_STATE_HOME", None)
    return env


def limited(memory=None, file_size=None):
    """A preexec function that sets the limits; a write past the file size limit fails with EFBIG
    instead of ending the program."""

    def apply():
        if memory is not None:
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        if file_size is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))

    return apply


def sanitized():
    """The sanitizers reserve terabytes of address space: a memory limit cannot be set there."""
    r = subprocess.run(["ldd", PROGRAM], capture_output=True, text=True)
    return "libasan" in r.stdout or "libubsan" in r.stdout


LINE = "(entmake '((0 . \"LINE\") (8 . \"0\") (10 0.0 0.0 0.0) (11 1.0 0.0 0.0)))"


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestavor-io-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_program(self, args, stdin=subprocess.DEVNULL, preexec=None, timeout=TIMEOUT):
        return subprocess.run([PROGRAM] + args, cwd=self.dir, stdin=stdin, capture_output=True,
                              preexec_fn=preexec, timeout=timeout, env=environment(self.dir))

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def drawing(self, name):
        r = self.run_program(["--no-module", "-o", self.path(name), "-e", LINE])
        self.assertEqual(r.returncode, 0, r.stderr)
        return self.path(name)


class Saves(Case):
    def test_a_failed_save_keeps_the_older_backup(self):
        # The drawing grows past the file size limit: the save fails as on a full disk.
        plan = self.drawing("p.dxf")
        current = self.read("p.dxf")
        self.write("p.bak", b"the older backup")
        grow = "(repeat 3000 " + LINE + ")"
        r = self.run_program(["--no-module", plan, "-e", grow, "-s", self.write("save.scr", b"QSAVE\n")],
                             preexec=limited(file_size=64 * 1024))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"kestavor: cannot save " + plan.encode() + b": File too large\n", r.stderr)
        self.assertEqual(self.read("p.dxf"), current)
        self.assertEqual(self.read("p.bak"), b"the older backup")
        self.assertEqual(sorted(os.listdir(self.dir)), ["p.bak", "p.dxf", "save.scr"])

    def test_a_save_keeps_the_version_it_replaced(self):
        plan = self.drawing("p.dxf")
        current = self.read("p.dxf")
        self.write("p.bak", b"the older backup")
        r = self.run_program(["--no-module", plan, "-e", LINE, "-s", self.write("save.scr", b"QSAVE\n")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"(the previous version is " + self.path("p.bak").encode() + b")", r.stdout)
        self.assertEqual(self.read("p.bak"), current)
        self.assertNotEqual(self.read("p.dxf"), current)


    def test_a_replaced_file_keeps_its_owner_group_and_mode(self):
        # A save is a new file: saved by root, it would no longer be its owner's to write.
        if os.geteuid() != 0:
            self.skipTest("giving a file to another user needs root")
        plan = self.drawing("p.dxf")
        sheet = self.write("s.csv", b"old sheet")
        for name in ("p.dxf", "s.csv"):
            os.chown(self.path(name), 65534, 65534)
            os.chmod(self.path(name), 0o640)
        job = self.write("save.scr", b"QSAVE\nPROPOUT " + sheet.encode() + b"\n")
        r = self.run_program(["--no-module", plan, "-e", LINE, "-s", job])
        self.assertEqual(r.returncode, 0, r.stderr)
        for name in ("p.dxf", "s.csv"):
            st = os.stat(self.path(name))
            self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (65534, 65534, 0o640), name)
        self.assertNotEqual(self.read("s.csv"), b"old sheet")
        # The backup is the file that was there, its owner's still.
        self.assertEqual(os.stat(self.path("p.bak")).st_uid, 65534)


class LispFiles(Case):
    def test_a_file_left_open_is_written_out_and_checked_at_exit(self):
        cases = {
            "left open": ['(setq f (open "/dev/full" "w"))', '(write-line "text" f)'],
            "dropped unclosed": ['(setq f (open "/dev/full" "w"))', '(write-line "text" f)', "(setq f nil)"],
        }
        for what, expressions in cases.items():
            args = ["--no-module"]
            for e in expressions:
                args += ["-e", e]
            r = self.run_program(args)
            self.assertEqual(r.returncode, 1, what)
            self.assertEqual(r.stderr, b'kestavor: cannot write to "/dev/full": No space left on device\n', what)

    def test_a_file_left_open_keeps_its_text(self):
        r = self.run_program(["--no-module", "-e", '(setq f (open "out.txt" "w"))', "-e", '(write-line "kept" f)'])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("out.txt"), b"kept\n")

    def test_a_pipe_without_a_writer_or_reader_does_not_block(self):
        os.mkfifo(self.path("fifo"))
        expressions = [
            '(findfile "fifo")',
            '(setq f (open "fifo" "r"))',
            "(read-line f)",
            '(load "fifo" "failed")',
            '(open "fifo" "w")',
        ]
        args = ["--no-module", "-q"]
        for e in expressions:
            args += ["-e", e]
        r = self.run_program(args, timeout=10)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode().split("\n"), ['"fifo"', '#<file "fifo">', "nil", "nil", "nil", ""])

    def test_a_pipe_with_a_writer_is_read(self):
        # As the shell's <(...) gives a script or a LISP file.
        r = subprocess.run(["bash", "-c", PROGRAM + ' --no-module -q -e "(load \\"$1\\")" -s <(echo "(+ 2 3)")',
                            "-", "/dev/stdin"], input=b"(* 6 7)\n", capture_output=True, timeout=TIMEOUT,
                           cwd=self.dir)
        self.assertEqual((r.returncode, r.stdout), (0, b"42\n5\n"), r.stderr)


class Bounds(Case):
    def test_strlen_past_an_integer_is_refused(self):
        # One text of 1 MiB, counted 2,100 times: longer than an integer holds, in 1 MiB of memory.
        e = ('(progn (setq s "x") (repeat 20 (setq s (strcat s s))) (setq l nil) '
             "(repeat 2100 (setq l (cons s l))) (apply 'strlen l))")
        r = self.run_program(["--no-module", "-e", e])
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"strlen: the length 2202009600 is larger than an integer holds", r.stdout + r.stderr)

    def test_what_does_not_fit_in_memory_is_said_and_not_cut(self):
        if sanitized():
            self.skipTest("the sanitizers' address space cannot be limited")
        # A sparse file: 600 MB long, no disk, more than the memory the run may have.
        with open(self.path("big.lsp"), "wb") as f:
            f.truncate(600 * 1024 * 1024)
        memory = limited(memory=400 * 1024 * 1024)
        cases = [
            (["-s", self.path("big.lsp")], 2,
             "kestavor: cannot read script '%s': not enough memory to read it\n" % self.path("big.lsp")),
            (["-s", "/dev/zero"], 2, "kestavor: cannot read script '/dev/zero': not enough memory to read it\n"),
            (["-e", '(open "big.lsp" "r")'], 1, '; error: cannot read "big.lsp": not enough memory to read it'),
        ]
        for args, status, said in cases:
            r = self.run_program(["--no-module"] + args, preexec=memory)
            self.assertEqual(r.returncode, status, (args, r.stderr))
            self.assertIn(said, (r.stdout + r.stderr).decode(), args)


class Export(Case):
    def tagged(self, entities):
        """A drawing of many entities that carry a property, so that an export takes a while."""
        e = "(repeat %d %s (prop-setvar (entlast) \"Width\" \"2.5\"))" % (entities, LINE)
        r = self.run_program(["-q", "-o", self.path("tagged.dxf"), "-e", e])
        self.assertEqual(r.returncode, 0, r.stderr)
        return self.path("tagged.dxf")

    def test_an_export_killed_halfway_leaves_no_file(self):
        # Ctrl-C and kill end the program in the midst of replacing a sheet: the temporary file
        # goes with it. kill -9 cannot be caught: a new sheet is never under another name, so
        # that nothing is left either (the new sheets of one run each take a name of their own).
        plan = self.tagged(20000)
        cases = [(signal.SIGINT, 0.3, False), (signal.SIGTERM, 0.5, False), (signal.SIGINT, 0.7, False),
                 (signal.SIGKILL, 0.4, True), (signal.SIGKILL, 0.6, True), (signal.SIGKILL, 0.8, True)]
        for n, (sig, delay, new_names) in enumerate(cases):
            out = self.path("out%d" % n)
            os.mkdir(out)
            names = ["sheet%d.csv" % i if new_names else "sheet.csv" for i in range(200)]
            loop = self.write("loop%d.scr" % n, "".join("PROPOUT %s/%s\n" % (out, name) for name in names).encode())
            p = subprocess.Popen([PROGRAM, "-q", plan, "-s", loop], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, cwd=self.dir)
            time.sleep(delay)
            p.send_signal(sig)
            p.wait(timeout=TIMEOUT)
            left = [name for name in os.listdir(out) if name not in names]
            self.assertEqual(left, [], "signal %d after %g s" % (sig, delay))

    def test_an_output_over_a_file_the_run_reads_is_refused_and_nothing_written(self):
        # A sheet or a drawing saved over the drawing, a script or a sheet still to be read
        # would destroy it: refused before the run, every file as it was.
        plan = self.tagged(1)
        os.symlink("tagged.dxf", self.path("link.dxf"))
        job = self.write("job.scr", b"(princ)\n")
        sheet = self.write("s.csv", b"handle,type,layer,Width\n20,LINE,0,3\n")
        cases = [
            ([plan, "--export", plan], b"--export %s would write over the drawing %s" % (plan.encode(), plan.encode())),
            ([plan, "--export", "link.dxf"], b"--export link.dxf would write over the drawing"),
            ([plan, "--export", "./tagged.dxf"], b"--export ./tagged.dxf would write over the drawing"),
            (["-j", "1", "--each", plan, "--export", plan], b"would write over the drawing"),
            ([plan, "-s", job, "--export", job], b"would write over the script"),
            ([plan, "-s", job, "-o", job], b"-o %s would save the drawing over the script" % job.encode()),
            ([plan, "--export", sheet, "--import", sheet], b"would write over the sheet --import reads"),
            ([plan, "--import", sheet, "-o", sheet], b"would save the drawing over the sheet --import reads"),
            ([plan, "--export", "new.csv", "-o", "new.csv"], b"-o new.csv and --export new.csv name one file"),
            ([plan, "--html", "new.html", "-o", "new.html"], b"-o new.html and --html new.html name one file"),
        ]
        before = {name: self.read(name) for name in ("tagged.dxf", "job.scr", "s.csv")}
        for args, said in cases:
            r = self.run_program(["-q"] + args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn(said, r.stderr, args)
            self.assertEqual({name: self.read(name) for name in before}, before, args)
            self.assertFalse(os.path.exists(self.path("new.csv")) or os.path.exists(self.path("new.html")), args)
        # What is no clash runs: the drawing saved over itself, a sheet written anew after its
        # import has read it.
        for args in ([plan, "-o", plan], [plan, "--import", sheet, "--export", sheet]):
            r = self.run_program(["-q"] + args)
            self.assertEqual(r.returncode, 0, (args, r.stderr))
        self.assertIn(b",3", self.read("s.csv"))

    def test_propout_onto_the_open_drawing_is_refused_and_the_drawing_kept(self):
        # A script's PROPOUT replaces a sheet without asking; never the drawing it runs on.
        plan = self.tagged(1)
        before = self.read("tagged.dxf")
        for name in ("tagged.dxf", "./tagged.dxf"):
            job = self.write("out.scr", b"PROPOUT %s\n" % name.encode())
            r = self.run_program(["-q", plan, "-s", job])
            self.assertEqual(r.returncode, 1, name)
            self.assertIn(b"PROPOUT writes a sheet, not over the drawing", r.stderr, name)
            self.assertEqual(self.read("tagged.dxf"), before, name)

    def test_onto_a_dangling_link_is_refused_and_the_link_kept(self):
        plan = self.tagged(1)
        os.symlink("gone/sheet.csv", self.path("link.csv"))
        r = self.run_program([plan, "--export", self.path("link.csv")])
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"cannot write " + self.path("link.csv").encode()
                      + b": it is a symbolic link to a file that does not exist (gone/sheet.csv)", r.stderr)
        self.assertEqual(os.readlink(self.path("link.csv")), "gone/sheet.csv")

    def test_into_a_pipe_is_written_in_place(self):
        plan = self.tagged(1)
        os.mkfifo(self.path("pipe"))
        p = subprocess.Popen(["cat", self.path("pipe")], stdout=subprocess.PIPE)
        r = self.run_program(["-q", plan, "--export", self.path("pipe")])
        shown, _ = p.communicate(timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        # A pipe takes the sheet as the text tools read it: LF and no byte-order mark.
        self.assertEqual(shown, b"handle,type,layer,Width\n20,LINE,0,2.5\n")


class Interrupts(Case):
    def test_ctrl_c_while_output_waits_for_its_reader(self):
        # Values go to a pipe that is not read until the program waits in write; Ctrl-C then
        # cancels the loop, and what was written is whole and said to be no failure.
        out_read, out_write = os.pipe()
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.dup2(out_write, 1)
                os.execve(PROGRAM, [PROGRAM, "--no-module", "-q"], environment(self.dir))
            finally:
                os._exit(127)
        os.close(out_write)
        shown = b""

        def expect(pattern):
            nonlocal shown
            deadline = time.monotonic() + TIMEOUT
            while not re.search(pattern, shown):
                ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
                if not ready:
                    raise AssertionError("no %r on the terminal; it shows:\n%s" % (pattern, shown))
                try:
                    shown += os.read(fd, 4096)
                except OSError:
                    raise AssertionError("the terminal closed; it shows:\n%s" % shown)

        expect(rb"Command: ")
        os.write(fd, b'(progn (setq s "") (repeat 100 (setq s (strcat s "0123456789"))) '
                     b'(while t (write-line s)))\r')
        time.sleep(0.5)  # the pipe is full: the program waits in write
        for _ in range(3):
            os.write(fd, b"\x03")
            time.sleep(0.05)
        received = b""
        deadline = time.monotonic() + TIMEOUT
        while b"Function cancelled" not in shown and time.monotonic() < deadline:
            ready, _, _ = select.select([out_read, fd], [], [], 0.5)
            if out_read in ready:
                received += os.read(out_read, 1 << 16)
            if fd in ready:
                shown += os.read(fd, 4096)
        expect(rb"Command: ")
        os.write(fd, b"QUIT\r")
        while True:
            data = os.read(out_read, 1 << 16)
            if not data:
                break
            received += data
        _, status = os.waitpid(pid, 0)
        try:
            while True:
                data = os.read(fd, 4096)
                if not data:
                    break
                shown += data
        except OSError:
            pass
        os.close(fd)
        os.close(out_read)
        self.assertNotIn(b"Interrupted system call", shown)
        self.assertIn(b"Function cancelled", shown)
        self.assertEqual(os.waitstatus_to_exitcode(status), 1, "a cancelled input counts as a failed one")
        line = b"0123456789" * 100 + b"\n"
        self.assertGreater(len(received), 1 << 16)
        whole = received[: len(received) - len(received) % len(line)]
        self.assertEqual(whole, line * (len(whole) // len(line)), "a line came out cut or lost")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
