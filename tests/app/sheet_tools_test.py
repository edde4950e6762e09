#!/usr/bin/env python3
"""Sheets as users pass them on: through pipes to sed and cut, at a terminal, and through
LibreOffice, which reformats values unless its columns are read as text.

  sheet_tools_test.py PROGRAM [unittest arguments]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import terminal_test  # noqa: E402  (the pseudo-terminal driver)

PROGRAM = None
TIMEOUT = 120

# Two entities with properties, as values a spreadsheet rewrites: leading and trailing zeros, a
# fraction, an exponent form.
TAG = [
    "-e", "(entmake '((0 . \"LINE\") (8 . \"0\") (10 0.0 0.0 0.0) (11 1.0 0.0 0.0)))",
    "-e", "(prop-setlist (entlast) '((\"Code\" \"007\") (\"Width\" \"2.50\") (\"Ratio\" \"1/2\") (\"Big\" \"1E5\") "
          "(\"Material\" \"oak\")))",
    "-e", "(entmake '((0 . \"CIRCLE\") (8 . \"0\") (10 0.0 0.0 0.0) (40 . 1.0)))",
    "-e", "(prop-setlist (entlast) '((\"Code\" \"12\") (\"Material\" \"pine\")))",
]


class SheetCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestavor-sheet-")
        self.plan = os.path.join(self.dir, "plan.dxf")
        subprocess.run([PROGRAM, "-q", "-o", self.plan] + TAG, check=True, capture_output=True, cwd=self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def shell(self, command):
        return subprocess.run(["bash", "-o", "pipefail", "-c", command], capture_output=True, cwd=self.dir,
                              env=dict(os.environ, K=PROGRAM), timeout=TIMEOUT)

    def getstr(self, name, which="(entlast)"):
        r = subprocess.run([PROGRAM, "-q", self.plan, "-e", '(prop-getstr %s "%s")' % (which, name)],
                           capture_output=True, cwd=self.dir, check=True)
        return r.stdout.decode().strip()


class Pipes(SheetCase):
    def test_sed_and_cut_take_the_sheet_as_it_comes(self):
        r = self.shell('"$K" -q plan.dxf --export - 2>/dev/null | cut -d, -f1')
        self.assertEqual((r.returncode, r.stdout), (0, b"handle\n20\n21\n"), r.stderr)
        r = self.shell('"$K" -q plan.dxf --export - 2>/dev/null | sed "s/,pine$/,larch/" | '
                       '"$K" -q plan.dxf --import - -o plan.dxf')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.getstr("Material"), '"larch"')
        self.assertEqual(self.getstr("Code", '(entnext)'), '"007"', "the other entity is as it was")

    def test_files_keep_what_spreadsheets_need_unless_asked(self):
        subprocess.run([PROGRAM, "-q", self.plan, "--export", "s.csv"], check=True, capture_output=True, cwd=self.dir)
        with open(os.path.join(self.dir, "s.csv"), "rb") as f:
            self.assertTrue(f.read().startswith(b"\xef\xbb\xbfhandle,type,layer,Code,"), "a mark and CR LF for Excel")
        subprocess.run([PROGRAM, "-q", self.plan, "--sheet-lf", "--export", "s.csv"], check=True,
                       capture_output=True, cwd=self.dir)
        with open(os.path.join(self.dir, "s.csv"), "rb") as f:
            text = f.read()
        self.assertTrue(text.startswith(b"handle,type,layer,Code,"), text)
        self.assertNotIn(b"\r", text)

    def test_a_quiet_dry_run_lists_the_changes_on_standard_output(self):
        r = self.shell('"$K" -q plan.dxf --export - 2>/dev/null | sed "s/,pine$/,larch/" > edited.csv && '
                       '"$K" -q plan.dxf --dry-run --import edited.csv -o plan.dxf')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b'21 Material: "pine" -> "larch"\n')
        self.assertIn(b"nothing was changed (dry run)", r.stderr)
        self.assertEqual(self.getstr("Material"), '"pine"')
        r = subprocess.run([PROGRAM, "-q", "plan.dxf", "--dry-run", "-e", "1"], capture_output=True, cwd=self.dir)
        self.assertEqual((r.returncode, r.stdout), (2, b""))
        self.assertIn(b"kestavor: --dry-run is for --import (in a script, PROPIN Dry-run FILE)", r.stderr)


class SeveralDrawings(SheetCase):
    def test_each_drawing_writes_its_part_and_takes_its_own_rows(self):
        shutil.copy(self.plan, os.path.join(self.dir, "b.dxf"))
        r = self.shell('"$K" -q plan.dxf --sheet-part plan.dxf --export - && '
                       '"$K" -q b.dxf --sheet-part b.dxf --export - | tail -n +2')
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode().splitlines()
        self.assertEqual(lines[0], "drawing,handle,type,layer,name=value")
        self.assertIn("plan.dxf,21,CIRCLE,0,Material=pine", lines)
        self.assertIn("b.dxf,21,CIRCLE,0,Material=pine", lines)
        edited = "\n".join(l.replace("b.dxf,21,CIRCLE,0,Material=pine", "b.dxf,21,CIRCLE,0,Material=larch")
                           for l in lines) + "\n"
        with open(os.path.join(self.dir, "all.csv"), "w") as f:
            f.write(edited)
        for drawing, expected in (("plan.dxf", '"pine"'), ("./b.dxf", '"larch"')):
            r = subprocess.run([PROGRAM, "-q", drawing, "--import", "all.csv", "-e", '(prop-getstr (entlast) "Material")'],
                               capture_output=True, cwd=self.dir)
            self.assertEqual((r.returncode, r.stdout.decode().strip()), (0, expected), r.stderr)


    def test_a_run_over_many_drawings_makes_one_sheet_and_sets_each_from_its_rows(self):
        for name in ("a.dxf", "b.dxf"):
            shutil.copy(self.plan, os.path.join(self.dir, name))
        subprocess.run([PROGRAM, "-q", "b.dxf", "-o", "b.dxf", "-e", '(prop-setvar (entlast) "Note" "b only")'],
                       check=True, capture_output=True, cwd=self.dir)
        r = subprocess.run([PROGRAM, "-q", "--each", "a.dxf", "b.dxf", "--export", "all.csv", "-j", "2"],
                           capture_output=True, cwd=self.dir, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"kestavor: wrote 4 entities of 2 drawings to all.csv, one row per entity", r.stderr)
        with open(os.path.join(self.dir, "all.csv"), "rb") as f:
            sheet = f.read().decode("utf-8-sig").splitlines()
        self.assertEqual(sheet, ["drawing,handle,type,layer,Code,Width,Ratio,Big,Material,Note",
                                 "a.dxf,20,LINE,0,007,2.50,1/2,1E5,oak,",
                                 "a.dxf,21,CIRCLE,0,12,,,,pine,",
                                 "b.dxf,20,LINE,0,007,2.50,1/2,1E5,oak,",
                                 "b.dxf,21,CIRCLE,0,12,,,,pine,b only"])
        self.assertEqual(os.listdir(self.dir).count("all.csv"), 1)
        # Back: each drawing takes its own rows, all or nothing for the drawing.
        with open(os.path.join(self.dir, "all.csv"), "w") as f:
            f.write("\n".join(sheet[:3] + [sheet[3].replace(",oak,", ",elm,"), sheet[4]]) + "\n")
        r = subprocess.run([PROGRAM, "-q", "--each", "a.dxf", "b.dxf", "--import", "all.csv", "--in-place"],
                           capture_output=True, cwd=self.dir, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        for drawing, material in (("a.dxf", '"oak"'), ("b.dxf", '"elm"')):
            r = subprocess.run([PROGRAM, "-q", drawing, "-e", '(prop-getstr (entnext) "Material")'],
                               capture_output=True, cwd=self.dir, check=True)
            self.assertEqual(r.stdout.decode().strip(), material, drawing)
        # A sheet naming a drawing the run has not runs nothing.
        r = subprocess.run([PROGRAM, "-q", "--each", "a.dxf", "--import", "all.csv", "--in-place"],
                           capture_output=True, cwd=self.dir, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b'kestavor: all.csv:4: the drawing "b.dxf" is not one of this run\'s; nothing was run', r.stderr)

    def test_a_drawing_whose_run_fails_is_left_out_of_the_sheet(self):
        shutil.copy(self.plan, os.path.join(self.dir, "a.dxf"))
        with open(os.path.join(self.dir, "bad.dxf"), "w") as f:
            f.write("0\nSECTION\n2\nENTITIES\n0\nLINE\n")
        r = subprocess.run([PROGRAM, "-q", "--each", "a.dxf", "bad.dxf", "--export", "all.csv"],
                           capture_output=True, cwd=self.dir, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"kestavor: wrote 2 entities of 1 drawing to all.csv, one row per entity; "
                      b"without the 1 whose run failed", r.stderr)
        with open(os.path.join(self.dir, "all.csv"), "rb") as f:
            self.assertNotIn(b"bad.dxf", f.read())
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.dxf", "all.csv", "bad.dxf", "plan.dxf"])


class AtTerminal(SheetCase):
    def test_an_import_shows_what_it_changed(self):
        with open(os.path.join(self.dir, "edited.csv"), "w") as f:
            f.write("handle,type,layer,Material\n20,LINE,0,elm\n21,CIRCLE,0,larch\n")
        home = os.path.join(self.dir, "home")
        os.mkdir(home)
        t = terminal_test.Terminal([self.plan, "--import", "edited.csv", "-o", self.plan], self.dir,
                                   terminal_test.environment(home), program=PROGRAM)
        t.expect(r"Read 2 entities from edited\.csv; 2 changed\.")
        t.expect(r"Properties: 2 replaced, 5 removed\.")
        t.expect(r'20 Material: "oak" -> "elm"')
        t.expect(r'20 Code: "007" -> \(none\)')
        t.expect(r'21 Material: "pine" -> "larch"')
        self.assertEqual(t.wait(), 0)


def soffice():
    return shutil.which("soffice") or shutil.which("libreoffice")


@unittest.skipUnless(soffice() or os.environ.get("CI"), "LibreOffice is not installed (scripts/ensure-packages.sh spreadsheet)")
class LibreOffice(SheetCase):
    """The sheet opened in LibreOffice Calc and saved back as CSV UTF-8, both ways headless."""

    def convert(self, source, to, outdir, infilter=None):
        self.assertTrue(soffice(), "LibreOffice is not installed")
        args = [soffice(), "-env:UserInstallation=file://" + os.path.join(self.dir, "profile"), "--headless"]
        if infilter:
            args.append("--infilter=" + infilter)
        args += ["--convert-to", to, "--outdir", os.path.join(self.dir, outdir), source]
        r = subprocess.run(args, capture_output=True, cwd=self.dir, timeout=TIMEOUT)
        out = os.path.join(self.dir, outdir, os.path.splitext(os.path.basename(source))[0] + "." + to.split(":")[0])
        self.assertTrue(os.path.exists(out), r.stdout + r.stderr)
        return out

    # Comma, quote, UTF-8 (76), from line 1; the sixth field gives every column the type Text (2).
    CSV_OUT = "csv:Text - txt - csv (StarCalc):44,34,76,1"
    AS_TEXT = "CSV:44,34,76,1," + "/".join("%d/2" % c for c in range(1, 11))

    def setUp(self):
        super().setUp()
        subprocess.run([PROGRAM, "-q", self.plan, "--export", "sheet.csv"], check=True, capture_output=True,
                       cwd=self.dir)

    def test_values_it_reformats_are_warned_of_and_a_workbook_is_refused(self):
        workbook = self.convert("sheet.csv", "ods", "ods", infilter="CSV:44,34,76,1")
        r = subprocess.run([PROGRAM, "-q", self.plan, "--import", workbook], capture_output=True, cwd=self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"this is a workbook (xlsx or ods), not a CSV sheet; save it as CSV UTF-8", r.stderr)
        back = self.convert(workbook, self.CSV_OUT, "csv")
        r = subprocess.run([PROGRAM, "-q", self.plan, "--dry-run", "--import", back], capture_output=True,
                           cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        err = r.stderr.decode()
        for line in ['20 Code: "007" -> "7" looks like a spreadsheet\'s reformatting (leading zeros lost)',
                     '20 Width: "2.50" -> "2.5" looks like a spreadsheet\'s reformatting (trailing zeros lost)',
                     '20 Ratio: "1/2" -> "01/02/', "(a fraction turned into a date)",
                     '20 Big: "1E5" -> "1.00E+05" looks like a spreadsheet\'s reformatting (an exponent form)']:
            self.assertIn(line, err)
        self.assertIn("open the sheet with its columns as text", err)

    def test_columns_read_as_text_come_back_as_they_were(self):
        workbook = self.convert("sheet.csv", "xlsx", "xlsx", infilter=self.AS_TEXT)
        back = self.convert(workbook, self.CSV_OUT, "csv")
        r = subprocess.run([PROGRAM, "-q", self.plan, "--import", back, "-o", self.plan], capture_output=True,
                           cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(b"warning", r.stderr)
        self.assertIn(b"0 changed.", r.stderr)
        for name, value in [("Code", "007"), ("Width", "2.50"), ("Ratio", "1/2"), ("Big", "1E5")]:
            self.assertEqual(self.getstr(name, "(entnext)"), '"%s"' % value)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
