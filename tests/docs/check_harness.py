#!/usr/bin/python3
"""Proves that the documentation test catches what it must: every example of
fixtures/passing.md passes, and every fault of fixtures/failing.md is reported at its line.

    check_harness.py BUILD
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = None


def run(page, done={}):
    if page not in done:
        done[page] = run_once(page)
    return done[page]


def run_once(page):
    with tempfile.TemporaryDirectory() as work:
        done = subprocess.run(
            ["/usr/bin/python3", os.path.join(HERE, "run_docs.py"), "--build", BUILD,
             "--work", work, os.path.join(HERE, "fixtures", page)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
    return done.returncode, done.stdout


class Harness(unittest.TestCase):
    def test_examples_of_every_kind_pass(self):
        status, out = run("passing.md")
        self.assertEqual(status, 0, out)
        self.assertIn("passing.md: 8 examples passed, 1 illustration not run", out)

    def test_each_fault_is_reported_at_its_line(self):
        status, out = run("failing.md")
        self.assertEqual(status, 1, out)
        reported = dict(re.findall(r"^FAILED \S*failing\.md:(\d+): (.*)$", out, re.M))
        expected = {
            5: "`build/kestavor --no-module -e '(+ 1 2)'` differs from the page",
            13: "`build/kestavor --no-module` at a terminal differs from the page",
            20: "the session of `build/kestavor --no-module` differs from the page",
            29: "ended with status 1",
            30: "`(car 5)` fails",
            31: "`(strcat \"a\" \"b\")` gives '\"ab\"', the page says '\"ba\"'",
            36: "ended before the input `(+ 2 2)` was typed",
            50: "made.txt does not hold this excerpt",
            56: "never-made.dxf is missing",
            59: "the file of an example lies in the page's folder: ../outside.scr",
            64: "code block without a mark",
            68: "mark without a code block below it",
            73: "indented code block",
            75: "an illustration gives its reason",
        }
        for line, what in expected.items():
            self.assertIn(what, reported.get(str(line), ""), f"line {line}:\n{out}")
        self.assertEqual(len(reported), len(expected), out)

    def test_a_difference_shows_where_the_page_and_the_output_part(self):
        _, out = run("failing.md")
        # The `...` of the session matched nothing; the diff starts at the wrong value.
        session = out[out.index("failing.md:20:"):]
        session = session[:session.index("\n\n")]
        self.assertIn("-10\n+9", session)
        self.assertNotIn("-...", session)


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main()
