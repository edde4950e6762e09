#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small drawings of each kind the reader meets,
LISP texts and settings files. Run it again after changing it: python3 tests/fuzz/make_seeds.py"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def tags(pairs, eol="\n"):
    return "".join(f"{code:>3}{eol}{value}{eol}" for code, value in pairs)


def header(version, code_page, seed="40", extra=()):
    return [(0, "SECTION"), (2, "HEADER"), (9, "$ACADVER"), (1, version),
            (9, "$DWGCODEPAGE"), (3, code_page), (9, "$HANDSEED"), (5, seed), *extra,
            (0, "ENDSEC")]


def tables(modern, layers=(("0", 0), ("WALLS", 0), ("LOCKED", 4)), apps=("ACAD", "SURVEY")):
    t = [(0, "SECTION"), (2, "TABLES")]
    handle = 0x10

    def table(name, owner_handle, count):
        t.extend([(0, "TABLE"), (2, name)])
        if modern:
            t.extend([(5, owner_handle), (330, "0"), (100, "AcDbSymbolTable")])
        t.append((70, str(count)))

    def record(kind, sub, owner):
        nonlocal handle
        t.append((0, kind))
        if modern:
            t.extend([(5, f"{handle:X}"), (330, owner), (100, "AcDbSymbolTableRecord"), (100, sub)])
        handle += 1

    table("LAYER", "2", len(layers))
    for name, flags in layers:
        record("LAYER", "AcDbLayerTableRecord", "2")
        t.extend([(2, name), (70, str(flags)), (62, "7"), (6, "CONTINUOUS")])
    t.append((0, "ENDTAB"))
    table("APPID", "9", len(apps))
    for name in apps:
        record("APPID", "AcDbRegAppTableRecord", "9")
        t.extend([(2, name), (70, "0")])
    t.extend([(0, "ENDTAB"), (0, "ENDSEC")])
    return t


def entity(kind, handle, modern, layer, *groups, sub=None):
    e = [(0, kind)]
    if handle:
        e.append((5, handle))
    if modern:
        e.extend([(330, "1F"), (100, "AcDbEntity")])
    e.append((8, layer))
    if modern and sub:
        e.append((100, sub))
    e.extend(groups)
    return e


def section(name, body):
    return [(0, "SECTION"), (2, name), *body, (0, "ENDSEC")]


def objects():
    return section("OBJECTS", [(0, "DICTIONARY"), (5, "C"), (330, "0"), (100, "AcDbDictionary"),
                               (281, "1")])


def binary(pairs, two_byte_codes):
    """The groups as a binary DXF file: codes in one byte (255 and two more above 254) or two,
    values in the form their code takes."""
    import struct

    def within(code, *ranges):
        return any(lo <= code <= hi for lo, hi in ranges)
    out = bytearray(b"AutoCAD Binary DXF\r\n\x1a\x00")
    for code, value in pairs:
        if two_byte_codes:
            out += struct.pack("<H", code)
        elif code >= 255:
            out += b"\xff" + struct.pack("<H", code)
        else:
            out.append(code)
        if within(code, (310, 319), (1004, 1004)):
            raw = bytes.fromhex(value)
            out += bytes([len(raw)]) + raw
        elif within(code, (10, 59), (110, 149), (210, 239), (460, 469), (1010, 1059)):
            out += struct.pack("<d", float(value))
        elif within(code, (60, 79), (170, 179), (270, 289), (370, 389), (400, 409), (1060, 1070)):
            out += struct.pack("<h", int(value))
        elif within(code, (90, 99), (420, 429), (440, 459), (1071, 1071)):
            out += struct.pack("<i", int(value))
        elif within(code, (160, 169)):
            out += struct.pack("<q", int(value))
        elif within(code, (290, 299)):
            out += struct.pack("<B", int(value))
        else:
            out += value.encode("latin-1") + b"\x00"
    return bytes(out)


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def drawings():
    line = lambda h, modern, *extra: entity(
        "LINE", h, modern, "WALLS", (10, "0.0"), (20, "0.0"), (30, "0.0"), (11, "10.5"),
        (21, "2.25"), (31, "0.0"), *extra, sub="AcDbLine")
    xdata = [(1001, "SURVEY"), (1000, "Width=2.5"), (1002, "{"), (1040, "0.1"), (1070, "7"),
             (1071, "100000"), (1010, "1.0"), (1020, "2.0"), (1030, "3.0"), (1005, "30"),
             (1004, "0A1B"), (1002, "}")]

    # R12 without a header: entities only, on layer 0, which every drawing has.
    bare = entity("LINE", None, False, "0", (10, "0.0"), (20, "0.0"), (30, "0.0"), (11, "1.0"),
                  (21, "1.0"), (31, "0.0"))
    write("dxf", "r12_bare.dxf", tags(section("ENTITIES", bare) + [(0, "EOF")]))
    # R12 with tables, extended data, a polyline with vertices, an insert with an attribute, and
    # a text in code page 1252.
    body = (line("30", False, *xdata)
            + entity("TEXT", "31", False, "0", (10, "1.0"), (20, "1.0"), (30, "0.0"), (40, "0.2"),
                     (1, "Stra\xdfe caf\xe9 50%"), (7, "STANDARD"))
            + entity("POLYLINE", "32", False, "0", (66, "1"), (10, "0.0"), (20, "0.0"), (30, "0.0"))
            + entity("VERTEX", "33", False, "0", (10, "1.0"), (20, "1.0"), (30, "0.0"))
            + entity("VERTEX", "34", False, "0", (10, "2.0"), (20, "0.0"), (30, "0.0"), (42, "-0.5"))
            + entity("SEQEND", "35", False, "0")
            + entity("INSERT", "36", False, "0", (66, "1"), (2, "DOOR"), (10, "5.0"), (20, "5.0"),
                     (30, "0.0"))
            + entity("ATTRIB", "37", False, "0", (10, "5.0"), (20, "5.0"), (30, "0.0"), (40, "0.2"),
                     (1, "D-101"), (2, "NUMBER"), (70, "0"))
            + entity("SEQEND", "38", False, "0")
            + entity("POINT", "39", False, "LOCKED", (10, "1e-7"), (20, "-0.0")))
    r12 = (header("AC1009", "ANSI_1252", extra=[(9, "$HANDLING"), (70, "1")]) + tables(False)
           + section("BLOCKS", [(0, "BLOCK"), (8, "0"), (2, "DOOR"), (70, "0"), (10, "0.0"),
                                (20, "0.0"), (30, "0.0"), (3, "DOOR"), *line(None, False),
                                (0, "ENDBLK"), (8, "0")])
           + section("ENTITIES", body) + [(0, "EOF")])
    write("dxf", "r12_tables.dxf", tags(r12))
    write("dxf", "r12_binary.dxf", binary(r12, False))
    write("dxf", "r12_crlf.dxf", tags(r12, "\r\n"))

    # R2000 with handles, owners, subclass markers, object references and an entity type the host
    # does not know.
    body = (line("30", True, (999, "a comment"), *xdata)
            + entity("LWPOLYLINE", "31", True, "0", (90, "2"), (70, "1"), (10, "0.0"), (20, "0.0"),
                     (10, "3.0"), (20, "4.0"), sub="AcDbPolyline")
            + entity("3DSOLID", "32", True, "0", (70, "1"), (1, "ACIS data ^J^I^ "), (350, "C"),
                     sub="AcDbModelerGeometry")
            + entity("ACME_WIDGET", "33", True, "WALLS", (90, "-2147483648"), (160, "123456789012"),
                     (290, "1"), (340, "22")))
    r2000 = (header("AC1015", "ANSI_1252") + tables(True)
             + section("BLOCKS", []) + section("ENTITIES", body) + objects() + [(0, "EOF")])
    write("dxf", "r2000.dxf", tags(r2000))
    write("dxf", "r2000_binary.dxf", binary(r2000, True))

    # Code page 949 (double-byte) in an R2000 file: texts as cp949 bytes.
    korean = "\uce58\uc218 \ubcbd".encode("cp949").decode("latin-1")
    body = (entity("TEXT", "30", True, korean, (10, "0.0"), (20, "0.0"), (30, "0.0"), (40, "1.0"),
                   (1, korean), sub="AcDbText")
            + line("31", True, (1001, "ACAD"), (1000, korean)))
    write("dxf", "r2000_cp949.dxf",
          tags(header("AC1015", "ANSI_949") + tables(True, layers=(("0", 0), ("WALLS", 0), (korean, 0)))
               + section("ENTITIES", body) + [(0, "EOF")]))

    # R2018: UTF-8 texts, a character the code page cannot hold (kept as \U+ inside), an escape
    # already in the file, and a byte-order mark.
    def utf8(s):
        return s.encode("utf-8").decode("latin-1")
    body = (entity("MTEXT", "30", True, "0", (10, "0.0"), (20, "0.0"), (30, "0.0"), (40, "1.0"),
                   (1, utf8("Stra\u00dfe \u20ac \u4e2d \\U+00E9 ^J next")), sub="AcDbMText")
            + line("31", True, (1001, "SURVEY"), (1000, utf8("\u00e9\u00e8 \U0001F600"))))
    r2018 = (header("AC1032", "ANSI_1252") + tables(True) + section("ENTITIES", body) + objects()
             + [(0, "EOF")])
    write("dxf", "r2018_utf8.dxf", tags(r2018))
    write("dxf", "r2007_bom.dxf",
          "\xef\xbb\xbf" + tags(header("AC1021", "ANSI_1251") + tables(True) + section("ENTITIES", body)
                               + [(0, "EOF")]))


def lisp():
    texts = {
        "atoms.lsp": "nil T 1 -2 +3 2147483647 2147483648 1.5 -.5 1e3 1.0e-7 foo Foo |a| ? 1+ 1e",
        "strings.lsp": '"plain" "a\\"b" "\\\\" "\\n\\r\\t\\e" "\\101\\1012" "\xb3\xca" ""',
        "lists.lsp": "(a b (c . d) (1 2 3) ((nested)) () (a . (b c)))",
        "quotes.lsp": "'a '(1 2) ''x (quote y)",
        "comments.lsp": "; a comment\n(+ 1 ;| inline |; 2)\n;| open",
        "program.lsp": '(defun c:tag (/ e)\n  (setq e (entlast))\n  (prop-setvar e "Width" 2.5)\n  (princ))\n',
        "errors.lsp": "(a . ) ( . b) (a . b c) ) (\"open",
    }
    for name, text in texts.items():
        write("lisp_reader", name, text)


def settings():
    texts = {
        "plain.cfg": "Width = 10,20\nHeight = -5,+7\n",
        "comments.cfg": "; dialog settings\n# Width = 1,2\n\nWidth = 10, 20 trailing\n",
        "skipped.cfg": "Width=10,20\nWidth = 10 ,20\nBig = 1,3000000000\nZero = 1\x00,2\nAfter = 3,4",
        "long.cfg": "x" * 300 + " tail = 1,2\n" + "y" * 245 + " = 111,222\n",
        "crlf.cfg": "Width = 10,20\r\nHeight = 1,2\r\n",
        "many.cfg": "".join(f"N{i} = {i},{-i}\n" for i in range(105)) + "N7 = 70,71\n",
    }
    for name, text in texts.items():
        write("settings_file", name, text)


if __name__ == "__main__":
    drawings()
    lisp()
    settings()
