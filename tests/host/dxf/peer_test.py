#!/usr/bin/python3
"""Drawing files against an independent reader and writer, ezdxf.

ezdxf makes drawings of every version with mixed entity types, blocks, paper space and other
applications' extended data; the host's file layer (through dxf_tool, and the kestavor program
when it is built) reads them, changes them as a job does, and saves them; ezdxf reads the result
back. Checks: its audit finds no error, the Kestavor data is exactly what was stored, and every
other group of the file equals the input. Texts holding every control character and a caret (in
the CAD program's caret notation), and non-ASCII text in each code page the host converts, come
back byte for byte.
"""
import argparse
import io
import os
import re
import subprocess
import sys
import tempfile
import unittest

try:
    import ezdxf
    from ezdxf.lldxf.tagger import ascii_tags_loader, tag_compiler
    from ezdxf.lldxf.encoding import decode_dxf_unicode
except ImportError:
    print("SKIP: ezdxf is not installed for /usr/bin/python3 (Debian package python3-ezdxf)")
    sys.exit(77)

TOOL = None
PROGRAM = None
VERSIONS = ["R12", "R2000", "R2004", "R2007", "R2010", "R2013", "R2018"]
APP = "Kestavor"


def make_drawing(path, version, codepage="ANSI_1252"):
    doc = ezdxf.new(version)
    doc.header["$DWGCODEPAGE"] = codepage
    doc.layers.add("WALLS", color=1)
    doc.layers.add("FROZEN_OUT", color=3)
    doc.layers.add("LOCKED", color=5).lock()
    doc.appids.new("SURVEY")
    door = doc.blocks.new("DOOR")
    door.add_line((0, 0), (0.9, 0))
    door.add_arc((0, 0), 0.9, 0, 90)
    door.add_attdef("NUMBER", (0.1, 0.1), dxfattribs={"height": 0.2})
    msp = doc.modelspace()
    line = msp.add_line((0.1, 0.2, 0.3), (1 / 3, 2 / 3, 1e-9), dxfattribs={"layer": "WALLS"})
    line.set_xdata("SURVEY", [(1000, "north wall"), (1040, 0.1), (1070, 7), (1071, 123456),
                              (1010, (1.5, 2.5, 3.5)), (1002, "{"), (1000, "nested"), (1002, "}")])
    msp.add_circle((5, 5), 2.5, dxfattribs={"layer": "LOCKED"})
    msp.add_arc((1, 1), 3, 10, 200)
    msp.add_point((7, 8, 9))
    text = "caf\u00e9 \ud55c\uae00" if codepage == "ANSI_949" else "caf\u00e9 \u00fc"
    msp.add_text(text, dxfattribs={"height": 0.5, "insert": (2, 3)})
    if version == "R12":
        msp.add_polyline2d([(0, 0), (1, 0), (1, 1)], dxfattribs={"layer": "WALLS"})
    else:
        msp.add_lwpolyline([(0, 0, 0.5), (1, 0), (1, 1)], dxfattribs={"layer": "WALLS"})
        msp.add_mtext("first\\Psecond line", dxfattribs={"char_height": 0.3})
        msp.add_spline([(0, 0), (1, 2), (3, 1), (4, 4)])
        hatch = msp.add_hatch(color=2)
        hatch.paths.add_polyline_path([(0, 0), (1, 0), (1, 1)], is_closed=True)
    msp.add_polyline3d([(0, 0, 0), (1, 1, 1), (2, 0, 2)])
    ref = msp.add_blockref("DOOR", (10, 10), dxfattribs={"rotation": 30})
    ref.add_auto_attribs({"NUMBER": "D-101"})
    paper = doc.layout("Layout1")
    paper.add_line((0, 0), (10, 10), dxfattribs={"layer": "WALLS"})
    doc.saveas(path)


# Each code page the host converts, with Python's codec for it and a text it holds.
CODE_PAGES = {
    "ASCII": ("ascii", "plain text"),
    "ANSI_874": ("cp874", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"),
    "ANSI_932": ("cp932", "\u65e5\u672c\u8a9e\uff83\uff77\uff7d\uff84"),
    "ANSI_936": ("cp936", "\u4e2d\u6587\u6587\u672c"),
    "ANSI_949": ("cp949", "\ud55c\uae00 \ud14d\uc2a4\ud2b8"),
    "ANSI_950": ("cp950", "\u4e2d\u6587\u5b57"),
    "ANSI_1250": ("cp1250", "\u0141\u00f3d\u017a \u017elu\u0165ou\u010dk\u00fd"),
    "ANSI_1251": ("cp1251", "\u041f\u0440\u0438\u0432\u0435\u0442"),
    "ANSI_1252": ("cp1252", "Stra\u00dfe caf\u00e9 \u20ac"),
    "ANSI_1253": ("cp1253", "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"),
    "ANSI_1254": ("cp1254", "\u0130stanbul \u011f\u00fc\u015f"),
    "ANSI_1255": ("cp1255", "\u05e9\u05dc\u05d5\u05dd"),
    "ANSI_1256": ("cp1256", "\u0645\u0631\u062d\u0628\u0627"),
    "ANSI_1257": ("cp1257", "\u0104\u017euolas"),
    "ANSI_1258": ("cp1258", "\u0110\u00f4ng \u01a1\u01b0"),
    "ANSI_1361": ("johab", "\ud55c\uae00"),
    "DOS437": ("cp437", "Stra\u00dfe \u00c7\u00c9"),
    "DOS850": ("cp850", "Z\u00fcrich \u00c0\u00ff\u00de"),
    "DOS852": ("cp852", "\u0141\u00f3d\u017a"),
    "DOS855": ("cp855", "\u041f\u0440\u0438\u0432\u0435\u0442"),
    "DOS857": ("cp857", "\u0130stanbul \u011f\u015f"),
    "DOS860": ("cp860", "S\u00e3o Jo\u00e3o"),
    "DOS861": ("cp861", "\u00de\u00f3r \u00d0\u00f0"),
    "DOS863": ("cp863", "Fran\u00e7ais \u00e9t\u00e9"),
    "DOS864": ("cp864", "\ufe82\u00a3\u00a4\ufe84"),
    "DOS865": ("cp865", "\u00d8re \u00c5se"),
    "DOS866": ("cp866", "\u041f\u0440\u0438\u0432\u0435\u0442"),
    "DOS869": ("cp869", "\u039a\u03b1\u03bb\u03b7"),
    "DOS932": ("cp932", "\u65e5\u672c\u8a9e"),
    "KSC5601": ("cp949", "\ud55c\uae00"),
    "JOHAB": ("johab", "\ud55c\uae00"),
    "BIG5": ("cp950", "\u4e2d\u6587\u5b57"),
    "GB2312": ("cp936", "\u4e2d\u6587\u6587\u672c"),
    "MAC-ROMAN": ("mac_roman", "Stra\u00dfe caf\u00e9"),
    "ISO8859-1": ("iso8859_1", "Stra\u00dfe"),
    "ISO8859-2": ("iso8859_2", "\u0141\u00f3d\u017a"),
    "ISO8859-3": ("iso8859_3", "\u0126\u0121"),
    "ISO8859-4": ("iso8859_4", "\u0104\u0113"),
    "ISO8859-5": ("iso8859_5", "\u041f\u0440\u0438\u0432\u0435\u0442"),
    "ISO8859-6": ("iso8859_6", "\u0645\u0631\u062d\u0628\u0627"),
    "ISO8859-7": ("iso8859_7", "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1"),
    "ISO8859-8": ("iso8859_8", "\u05e9\u05dc\u05d5\u05dd"),
    "ISO8859-9": ("iso8859_9", "\u0130stanbul"),
    "ISO8859-10": ("iso8859_10", "\u014a\u0167"),
    "ISO8859-11": ("iso8859_11", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"),
    "ISO8859-13": ("iso8859_13", "\u0104\u017e"),
    "ISO8859-14": ("iso8859_14", "\u0174\u0177"),
    "ISO8859-15": ("iso8859_15", "\u20ac\u0153"),
    "ISO8859-16": ("iso8859_16", "\u0218\u021b"),
    "UTF8": ("utf-8", "Stra\u00dfe \ud55c\uae00"),
    # Not a code page: read as ANSI_1252.
    "UNDEFINED": ("cp1252", "Stra\u00dfe caf\u00e9"),
}


def encoding_of(data):
    m = re.search(rb"\$ACADVER\s*\r?\n\s*1\s*\r?\n\s*(AC\d{4})", data)
    version = m.group(1).decode() if m else "AC1009"
    if version >= "AC1021":
        return "utf-8"
    m = re.search(rb"\$DWGCODEPAGE\s*\r?\n\s*3\s*\r?\n\s*(\S+)", data)
    cp = m.group(1).decode().upper() if m else "ANSI_1252"
    return CODE_PAGES[cp][0]


# Every control character and a caret, as a text may hold them.
CONTROLS = "".join(chr(c) for c in range(32)) + "^ x^2"


def caret_encode(text):
    """A text in the CAD program's caret notation for DXF."""
    return "".join("^ " if c == "^" else "^" + chr(ord(c) + 64) if ord(c) < 32 else c for c in text)


def caret_decode(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "^" and i + 1 < len(text) and (text[i + 1] == " " or "@" <= text[i + 1] <= "_"):
            out.append("^" if text[i + 1] == " " else chr(ord(text[i + 1]) - 64))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def text_drawing(path, version, codepage):
    """A drawing that ezdxf writes with the code page's text and every control character in a
    text, an MTEXT, a layer name and extended data; encoded as the version stores texts."""
    codec, sample = CODE_PAGES[codepage]
    doc = ezdxf.new(version)
    doc.layers.add(sample, color=2)
    doc.appids.new("SURVEY")
    msp = doc.modelspace()
    text = msp.add_text(caret_encode(sample + CONTROLS), dxfattribs={"layer": sample, "height": 0.5})
    text.set_xdata("SURVEY", [(1000, caret_encode(CONTROLS + sample))])
    if version != "R12":
        msp.add_mtext(caret_encode("first\\P" + sample + "\n^ \t"), dxfattribs={"char_height": 0.3})
    stream = io.StringIO()
    doc.write(stream)
    content = stream.getvalue().replace("$DWGCODEPAGE\n  3\nANSI_1252\n", f"$DWGCODEPAGE\n  3\n{codepage}\n")
    assert f"$DWGCODEPAGE\n  3\n{codepage}\n" in content
    with open(path, "wb") as f:
        f.write(content.encode("utf-8" if version >= "R2007" else codec))


def records(path):
    """The file's groups, typed and with points as one group, cut into records at group 0."""
    with open(path, "rb") as f:
        data = f.read()
    stream = io.StringIO(data.decode(encoding_of(data)))
    out = []
    for tag in tag_compiler(ascii_tags_loader(stream, skip_comments=False)):
        if tag.code == 0 or not out:
            out.append([])
        out[-1].append((tag.code, tag.value))
    return out


def split_app(record, app):
    """The record without the extended data of app, and that data."""
    for i, (code, value) in enumerate(record):
        if code == 1001 and value.upper() == app.upper():
            j = i + 1
            while j < len(record) and record[j][0] != 1001:
                j += 1
            return record[:i] + record[j:], record[i + 1:j]
    return record, None


def without_job_changes(recs, locked=None):
    """The records with what a job that registers Kestavor may change taken out: the handle
    seed, the APPID table's count and Kestavor's APPID record; a layer locked by the job as the
    job leaves it."""
    out = []
    table = None
    for rec in recs:
        if locked and rec[0] == (0, "LAYER") and (2, locked) in rec:
            rec = [(c, v | 4) if c == 70 else (c, v) for c, v in rec]
        if rec[0] == (0, "TABLE"):
            table = dict(rec).get(2)
        if rec[0] == (0, "APPID") and (2, APP) in rec:
            continue
        rec = list(rec)
        if rec[:2] == [(0, "SECTION"), (2, "HEADER")]:
            i = rec.index((9, "$HANDSEED"))
            del rec[i + 1]
        if rec[0] == (0, "TABLE") and table == "APPID":
            rec = [t for t in rec if t[0] != 70]
        out.append(rec)
    return out


def entity_records(recs):
    """The records of the ENTITIES section."""
    out, inside = [], False
    for i, rec in enumerate(recs):
        if rec[:2] == [(0, "SECTION"), (2, "ENTITIES")]:
            inside = True
        elif inside and rec[0] == (0, "ENDSEC"):
            break
        elif inside:
            out.append(rec)
    return out


def max_handle(recs):
    top = 0
    for rec in recs:
        for code, value in rec:
            if (code == 105 or (code == 5 and rec[0] != (0, "DIMSTYLE"))) and rec[0] != (0, "SECTION"):
                top = max(top, int(value, 16))
    return top


def handseed(recs):
    header = recs[0]
    return int(header[header.index((9, "$HANDSEED")) + 1][1], 16)


class PeerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_tool(self, *args):
        r = subprocess.run([TOOL, *args], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)

    def assert_audit_clean(self, path):
        doc = ezdxf.readfile(path)
        auditor = doc.audit()
        self.assertFalse(auditor.has_errors, [str(e.message) for e in auditor.errors])
        return doc

    def drawings(self):
        for version in VERSIONS:
            for codepage in ("ANSI_1252", "ANSI_949"):
                if codepage == "ANSI_949" and version not in ("R2000", "R2018"):
                    continue
                name = f"{version}-{codepage}.dxf"
                make_drawing(self.path(name), version, codepage)
                yield version, codepage, self.path(name)

    def test_unchanged_drawing_comes_back_group_for_group(self):
        for version, codepage, src in self.drawings():
            with self.subTest(version=version, codepage=codepage):
                out = self.path("out.dxf")
                self.run_tool(src, out)
                self.assertEqual(records(out), records(src))
                self.assert_audit_clean(out)

    def test_stored_data_is_exactly_what_was_set_and_the_rest_is_equal(self):
        value = "Width=2.5"
        for version, codepage, src in self.drawings():
            with self.subTest(version=version, codepage=codepage):
                out = self.path("out.dxf")
                self.run_tool(src, out, "--set", value, "--lock", "WALLS")
                before, after = records(src), records(out)
                for rec in entity_records(after):
                    stripped, data = split_app(rec, APP)
                    self.assertEqual(data, [(1000, value)], rec[:2])
                rest = [split_app(r, APP)[0] for r in after]
                self.assertEqual(without_job_changes(rest), without_job_changes(before, "WALLS"))
                self.assertGreater(handseed(after), max_handle(after))

                doc = self.assert_audit_clean(out)
                self.assertIn(APP, doc.appids)
                self.assertTrue(doc.layers.get("WALLS").is_locked())
                for e in doc.modelspace():
                    self.assertEqual(list(e.get_xdata(APP)), [(1000, value)], str(e))
                    if e.dxftype() == "LINE":
                        self.assertEqual(e.get_xdata("SURVEY")[0], (1000, "north wall"))

    def need_program(self):
        if not (PROGRAM and os.access(PROGRAM, os.X_OK)):
            self.skipTest(f"the kestavor program is not built ({PROGRAM})")

    def write_script(self, name, text):
        self.need_program()
        script = self.path(name)
        with open(script, "w") as f:
            f.write(text)
        return script

    def run_job(self, src, script, env=None):
        """Runs the program on src with the script and saves to out.dxf; gives (out, result)."""
        out = self.path("out.dxf")
        r = subprocess.run([PROGRAM, src, "-s", script, "-o", out],
                           capture_output=True, text=True, cwd=self.dir.name, env=env)
        return out, r

    def test_program_job_sets_a_property_on_every_entity_it_may_modify(self):
        script = self.write_script("job.scr",
                                   '(setq e (entnext))\n'
                                   '(while e (PROP-SETVAR e "Width" 2.5) (setq e (entnext e)))\n')
        for version, codepage, src in self.drawings():
            with self.subTest(version=version, codepage=codepage):
                out, r = self.run_job(src, script)
                self.assertTrue(os.path.exists(out), r.stdout + r.stderr)
                before, after = records(src), records(out)
                for rec in entity_records(after):
                    stripped, data = split_app(rec, APP)
                    if (8, "LOCKED") in rec:
                        self.assertIsNone(data, "an entity on a locked layer is not modified")
                    else:
                        self.assertEqual(data, [(1000, "Width=2.5")], rec[:2])
                rest = [split_app(r, APP)[0] for r in after]
                self.assertEqual(without_job_changes(rest), without_job_changes(before))
                self.assert_audit_clean(out)

    def test_program_layers_made_by_the_job_are_defined_in_the_layer_table(self):
        script = self.write_script(
            "layers.scr",
            '(entmake (list (cons 0 "LINE") (cons 8 "Pipes") (list 10 0.0 0.0 0.0) (list 11 1.0 1.0 0.0)))\n'
            '(entmake (list (cons 0 "CIRCLE") (cons 8 "walls") (list 10 2.0 2.0 0.0) (cons 40 1.0)))\n')
        for version, codepage, src in self.drawings():
            with self.subTest(version=version, codepage=codepage):
                out, r = self.run_job(src, script)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                recs = records(out)
                layer_table = next(rec for rec in recs if rec[:2] == [(0, "TABLE"), (2, "LAYER")])
                layers = [dict(rec) for rec in recs if rec[0] == (0, "LAYER")]
                self.assertEqual([l[2] for l in layers if l[2].upper() in ("PIPES", "WALLS")],
                                 ["WALLS", "Pipes"], "one new record, none for a layer the file has")
                self.assertEqual(dict(layer_table)[70], len(layers), "the table counts it")
                if version != "R12":
                    self.assertEqual(layers[-1][330], dict(layer_table)[5], "the table owns it")
                self.assertGreater(handseed(recs), max_handle(recs))
                doc = self.assert_audit_clean(out)
                self.assertIn("Pipes", doc.layers)

    def test_texts_of_every_code_page_with_control_characters_and_carets_come_back_byte_for_byte(self):
        for version in ("R12", "R2000", "R2018"):
            for codepage, (codec, sample) in CODE_PAGES.items():
                with self.subTest(version=version, codepage=codepage):
                    src, out, again = self.path("src.dxf"), self.path("out.dxf"), self.path("again.dxf")
                    text_drawing(src, version, codepage)
                    self.run_tool(src, out)
                    self.run_tool(out, again)
                    with open(src, "rb") as a, open(out, "rb") as b, open(again, "rb") as c:
                        first, second, third = a.read(), b.read(), c.read()
                    self.assertEqual(second, first, "open and save change nothing")
                    self.assertEqual(third, first, "nor open and save again")
                    text = next(dict(r) for r in entity_records(records(out)) if r[0] == (0, "TEXT"))
                    self.assertEqual(caret_decode(text[1]), sample + CONTROLS)
                    self.assertEqual(text[8], sample)
                    self.assert_audit_clean(out)

    def test_program_stores_typed_text_in_every_code_page_as_ezdxf_reads_it_back(self):
        script = self.write_script("text.scr", "")
        for version in ("R2000", "R2018"):
            for codepage, (codec, sample) in CODE_PAGES.items():
                with self.subTest(version=version, codepage=codepage):
                    src = self.path("src.dxf")
                    text_drawing(src, version, codepage)
                    value = sample + "\\nline two\\r^\\t"  # LISP escapes of LF, CR, tab
                    with open(script, "w", encoding="utf-8") as f:
                        f.write(f'(prop-setvar (entnext) "note" "{value}")\n')
                    out, r = self.run_job(src, script, env={**os.environ, "LC_ALL": "C.UTF-8"})
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    text = next(r for r in entity_records(records(out)) if r[0] == (0, "TEXT"))
                    stripped, data = split_app(text, APP)
                    self.assertEqual([(c, caret_decode(v)) for c, v in data],
                                     [(1000, "note=" + sample + "\nline two\r^\t")])
                    before = next(r for r in entity_records(records(src)) if r[0] == (0, "TEXT"))
                    self.assertEqual(stripped, before)
                    self.assert_audit_clean(out)

    def test_program_names_the_code_page_of_a_drawing_that_named_none_once_it_holds_hangul(self):
        # A drawing without $DWGCODEPAGE is read in the host's ANSI_949; saved holding Hangul,
        # it says so, and ezdxf reads the Hangul. Saved holding ASCII only, it stays as it was.
        for version in ("R12", "R2000"):
            with self.subTest(version=version):
                src = self.path("nocp.dxf")
                doc = ezdxf.new(version)
                doc.modelspace().add_text("plain", dxfattribs={"insert": (0, 0)})
                doc.saveas(src)
                with open(src, encoding="ascii") as f:
                    lines = f.read().split("\n")
                at = lines.index("$DWGCODEPAGE")
                del lines[at - 1:at + 3]  # 9 $DWGCODEPAGE 3 ANSI_1252
                with open(src, "w", encoding="ascii", newline="") as f:
                    f.write("\n".join(lines))
                script = self.write_script("ascii.scr", '(prop-setvar (entnext) "note" "plain")\n')
                out, r = self.run_job(src, script, env={**os.environ, "LC_ALL": "C.UTF-8"})
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                with open(out, encoding="ascii") as f:
                    self.assertNotIn("$DWGCODEPAGE", f.read())
                with open(script, "w", encoding="utf-8") as f:
                    f.write('(prop-setvar (entnext) "note" "\ud55c\uae00")\n')
                out, r = self.run_job(src, script, env={**os.environ, "LC_ALL": "C.UTF-8"})
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                doc = self.assert_audit_clean(out)
                self.assertEqual(doc.header["$DWGCODEPAGE"], "ANSI_949")
                text = doc.modelspace().query("TEXT")[0]
                self.assertEqual(text.get_xdata(APP), [(1000, "note=\ud55c\uae00")])

    def test_program_stores_text_of_any_language_in_any_drawing(self):
        # Hangul in an ANSI_1252 drawing, and e-acute in an ANSI_949 one: an R2018 file holds the
        # characters in its UTF-8, an R2000 one their escapes, and ezdxf reads the characters.
        value = "\ud55c\uae00 caf\u00e9 \U0001F600"
        for version, codepage in (("R2018", "ANSI_1252"), ("R2018", "ANSI_949"),
                                  ("R2000", "ANSI_1252"), ("R2000", "ANSI_949")):
            with self.subTest(version=version, codepage=codepage):
                src = self.path("src.dxf")
                text_drawing(src, version, codepage)
                script = self.write_script("any.scr", "")
                with open(script, "w", encoding="utf-8") as f:
                    f.write(f'(prop-setvar (entnext) "note" "{value}")\n')
                out, r = self.run_job(src, script, env={**os.environ, "LC_ALL": "C.UTF-8"})
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                with open(out, "rb") as f:
                    raw = f.read()
                if version == "R2018":
                    self.assertIn(("note=" + value).encode("utf-8"), raw)
                else:
                    self.assertIn(b"\\U+D83D\\U+DE00", raw)
                doc = self.assert_audit_clean(out)
                text = doc.modelspace().query("TEXT")[0]
                stored = dict(text.get_xdata(APP))[1000]
                # ezdxf gives each escape of a UTF-16 pair as one half: joined here.
                decoded = decode_dxf_unicode(stored).encode("utf-16-le", "surrogatepass").decode("utf-16-le")
                self.assertEqual(decoded, "note=" + value)

    def test_program_keeps_binary_drawings_binary_and_ezdxf_reads_the_job_back(self):
        script = self.write_script("job.scr",
                                   '(setq e (entnext))\n'
                                   '(while e (PROP-SETVAR e "Width" 2.5) (setq e (entnext e)))\n')
        for version in VERSIONS:
            with self.subTest(version=version):
                src = self.path(f"{version}.dxf")
                make_drawing(self.path("ascii.dxf"), version)
                doc = ezdxf.readfile(self.path("ascii.dxf"))
                doc.saveas(src, fmt="bin")
                with open(src, "rb") as f:
                    original = f.read()
                # Open and save alone: the same bytes.
                same = self.path("same.dxf")
                r = subprocess.run([PROGRAM, "--no-module", src, "-e", "(princ)", "-o", same],
                                   capture_output=True, text=True, cwd=self.dir.name)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(same, "rb") as f:
                    self.assertEqual(f.read(), original)
                # The job: every entity takes the property, and the file stays binary.
                out, r = self.run_job(src, script)
                self.assertTrue(os.path.exists(out), r.stdout + r.stderr)
                with open(out, "rb") as f:
                    self.assertTrue(f.read(22) == b"AutoCAD Binary DXF\r\n\x1a\x00")
                back = self.assert_audit_clean(out)
                before = ezdxf.readfile(src)
                for e, was in zip(back.modelspace(), before.modelspace()):
                    self.assertEqual(e.dxf.handle, was.dxf.handle)
                    if e.dxf.layer == "LOCKED":
                        self.assertFalse(e.has_xdata(APP), str(e))
                    else:
                        self.assertEqual(list(e.get_xdata(APP)), [(1000, "Width=2.5")], str(e))

    def test_program_refuses_a_truncated_drawing_naming_the_place_and_writes_nothing(self):
        self.need_program()
        make_drawing(self.path("ascii.dxf"), "R2000")
        ezdxf.readfile(self.path("ascii.dxf")).saveas(self.path("binary.dxf"), fmt="bin")
        # An ASCII file names the line, a binary one the byte.
        for form, place in (("ascii", r"\d+"), ("binary", r" byte \d+")):
            with self.subTest(form=form):
                with open(self.path(f"{form}.dxf"), "rb") as f:
                    data = f.read()
                with open(self.path("cut.dxf"), "wb") as f:
                    f.write(data[: len(data) // 2])
                r = subprocess.run([PROGRAM, self.path("cut.dxf"), "-o", self.path("out.dxf")],
                                   capture_output=True, text=True, input="")
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertRegex(r.stderr, r"cut\.dxf:" + place + r": expected")
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertFalse(os.path.exists(self.path("out.dxf")))

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--program")
    args, rest = parser.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    PROGRAM = os.path.abspath(args.program) if args.program else None
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
