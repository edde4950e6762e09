#!/usr/bin/python3
"""The picture of a drawing, checked against what ezdxf (an independent writer) put in it.

ezdxf writes drawings with every entity type the picture draws, each in a cell of its own and in
a true colour of its own, inside a black frame. The program plots them; the PNG's pixels are
read back (a small decoder below: the system Python has no imaging library) and each cell must
show its entity's colour, the frozen and off layers' cells nothing, and the extents the program
reports must be ezdxf's bounding box of the model space. Coloured by a property, the pixels take
the palette's colours, the ramp's for numbers, and grey for entities without the property or
outside --where.
"""
import argparse
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

try:
    import ezdxf
    from ezdxf import bbox
except ImportError:
    print("SKIP: ezdxf is not installed for /usr/bin/python3 (Debian package python3-ezdxf)")
    sys.exit(77)

PROGRAM = None
APP = "Kestavor"
CELL = 10.0
COLUMNS = 6


def read_png(path):
    """The pixels of an 8-bit RGB or RGBA PNG as (width, height, rows of (r, g, b))."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), f"PNG of depth {depth}, colour type {colour}"
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if f == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif f == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif f == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + (left + prev[i]) // 2) & 0xFF
        elif f == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, bpp)])
        prev = line
    return width, height, rows


def tag(entity, **props):
    entity.set_xdata(APP, [(1000, f"{k}={v}") for k, v in props.items()])
    return entity


def cell_origin(index):
    return (index % COLUMNS) * CELL, (index // COLUMNS) * CELL


def every_type(path):
    """A drawing with one entity of each type the picture draws, each in its own cell and true
    colour; gives the cells as (name, index, rgb) and the colour of each."""
    doc = ezdxf.new("R2018")
    doc.appids.new(APP)
    doc.layers.add("FROZEN").freeze()
    doc.layers.add("OFF").off()
    inner = doc.blocks.new("INNER")
    # What blocks hold takes the colour of the insert that shows it (BYBLOCK).
    byblock = {"color": 0}
    inner.add_line((-1, 0), (1, 0), dxfattribs=byblock)
    part = doc.blocks.new("PART", base_point=(1, 1))
    part.add_circle((1, 1), 1, dxfattribs=byblock)
    part.add_blockref("INNER", (1, 1), dxfattribs={"rotation": 90, "color": 0})
    tagged = doc.blocks.new("TAGGED")
    tagged.add_circle((0, 0), 1, dxfattribs=byblock)
    tagged.add_attdef("NO", (0, -1), dxfattribs={"height": 1})
    msp = doc.modelspace()
    cells = []

    def cell(name, make):
        index = len(cells)
        ox, oy = cell_origin(index)
        rgb = ((index * 37 + 50) % 200, (index * 91 + 20) % 180, 200 - (index * 23) % 150)
        made = make(ox, oy)
        for e in made if isinstance(made, list) else [made]:
            e.rgb = rgb
        cells.append((name, index, rgb))

    cell("LINE", lambda x, y: msp.add_line((x + 2, y + 2), (x + 8, y + 8)))
    cell("CIRCLE", lambda x, y: msp.add_circle((x + 5, y + 5), 3))
    cell("ARC", lambda x, y: msp.add_arc((x + 5, y + 5), 3, 0, 180))
    cell("ELLIPSE", lambda x, y: msp.add_ellipse((x + 5, y + 5), (3, 0), 0.5))
    cell("LWPOLYLINE", lambda x, y: msp.add_lwpolyline(
        [(x + 2, y + 2, 0, 0, -1), (x + 8, y + 2), (x + 8, y + 8)], format="xyseb", dxfattribs={"const_width": 0.4}))
    cell("POLYLINE", lambda x, y: msp.add_polyline2d(
        [(x + 2, y + 2, 0.3, 0.3, 0.5), (x + 8, y + 2, 0.3, 0.3, 0), (x + 8, y + 8, 0.3, 0.3, 0)], format="xyseb"))
    cell("SPLINE", lambda x, y: msp.add_spline([(x + 2, y + 2), (x + 4, y + 8), (x + 6, y + 2), (x + 8, y + 8)]))
    cell("POINT", lambda x, y: msp.add_point((x + 5, y + 5)))
    cell("SOLID", lambda x, y: msp.add_solid([(x + 2, y + 2), (x + 8, y + 2), (x + 2, y + 8), (x + 8, y + 8)]))
    cell("TRACE", lambda x, y: msp.add_trace([(x + 2, y + 2), (x + 8, y + 2), (x + 2, y + 8), (x + 8, y + 8)]))
    cell("3DFACE", lambda x, y: msp.add_3dface([(x + 2, y + 2), (x + 8, y + 2), (x + 8, y + 8), (x + 2, y + 8)]))
    cell("TEXT", lambda x, y: msp.add_text("Wx", dxfattribs={"height": 4, "insert": (x + 2, y + 3)}))
    cell("MTEXT", lambda x, y: msp.add_mtext("{\\fArial|b1;W}\\PW", dxfattribs={
        "char_height": 2.5, "insert": (x + 2, y + 8)}))
    cell("INSERT", lambda x, y: msp.add_blockref("PART", (x + 5, y + 5), dxfattribs={
        "xscale": 2, "yscale": 2, "rotation": 30}))

    def array(x, y):
        ref = msp.add_blockref("PART", (x + 2, y + 2))
        ref.dxf.column_count, ref.dxf.row_count = 2, 2
        ref.dxf.column_spacing, ref.dxf.row_spacing = 3, 3
        return ref
    cell("MINSERT", array)

    def attributes(x, y):
        ref = msp.add_blockref("TAGGED", (x + 5, y + 6))
        att = ref.add_attrib("NO", "W", (x + 3, y + 1), dxfattribs={"height": 2.5})
        return [ref, att]
    cell("ATTRIB", attributes)

    def dimension(x, y):
        dim = msp.add_linear_dim(base=(x + 2, y + 6), p1=(x + 2, y + 3), p2=(x + 8, y + 3),
                                 override={"dimtxt": 1.5, "dimasz": 1, "dimclrd": 0, "dimclre": 0, "dimclrt": 0})
        dim.render()
        return dim.dimension
    cell("DIMENSION", dimension)

    def solid_hatch(x, y):
        h = msp.add_hatch()
        h.paths.add_polyline_path([(x + 2, y + 2), (x + 8, y + 2), (x + 8, y + 8), (x + 2, y + 8)])
        return h
    cell("HATCH", solid_hatch)

    def edge_hatch(x, y):
        h = msp.add_hatch()
        path = h.paths.add_edge_path()
        path.add_line((x + 2, y + 5), (x + 8, y + 5))
        path.add_arc((x + 5, y + 5), 3, 0, 180)
        return h
    cell("HATCH2", edge_hatch)
    cell("LEADER", lambda x, y: msp.add_leader([(x + 2, y + 2), (x + 6, y + 8), (x + 8, y + 8)]))

    def wipeout(x, y):
        w = msp.add_wipeout([(x + 2, y + 2), (x + 8, y + 8)])
        return w
    cell("WIPEOUT", wipeout)
    nothing_x, nothing_y = cell_origin(len(cells))
    frozen = msp.add_line((nothing_x + 2, nothing_y + 2), (nothing_x + 8, nothing_y + 8), dxfattribs={"layer": "FROZEN"})
    frozen.rgb = (255, 0, 0)
    cells.append(("FROZEN", len(cells), None))
    ox, oy = cell_origin(len(cells))
    off = msp.add_circle((ox + 5, oy + 5), 3, dxfattribs={"layer": "OFF"})
    off.rgb = (255, 0, 0)
    cells.append(("OFF", len(cells), None))
    msp.add_ray((1000, 1000), (1, 0))
    rows = (len(cells) + COLUMNS - 1) // COLUMNS
    w, h = COLUMNS * CELL, rows * CELL
    for a, b in [((0, 0), (w, 0)), ((w, 0), (w, h)), ((w, h), (0, h)), ((0, h), (0, 0))]:
        msp.add_line(a, b, dxfattribs={"color": 7})
    doc.saveas(path)
    return cells, (w, h)


def run(*args, expect=0):
    p = subprocess.run([PROGRAM, "--no-module", *args], capture_output=True, text=True)
    if p.returncode != expect:
        raise AssertionError(f"kestavor {' '.join(args)}: status {p.returncode}\n{p.stdout}{p.stderr}")
    return p.stdout + p.stderr


def extents_of(output):
    m = re.search(r"extents (\S+),(\S+) to (\S+),(\S+?)[,.]\s", output)
    assert m, f"no extents in: {output}"
    return [float(v) for v in m.groups()]


def near(a, b, tolerance=24):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def shade_of(pixel, rgb, tolerance=6):
    """Whether the pixel is the colour laid over white at half its strength or more, as the
    edges of a thin line smoothed by the renderer show it."""
    k = max(range(3), key=lambda i: 255 - rgb[i])
    if 255 - rgb[k] < 40:
        return near(pixel, rgb, tolerance)
    a = (255 - pixel[k]) / (255 - rgb[k])
    if a < 0.5:
        return False
    return all(abs(pixel[i] - (a * rgb[i] + (1 - a) * 255)) <= tolerance for i in range(3))


class Frame:
    """Where the drawing's frame landed in the image: drawing units to pixels."""

    def __init__(self, width, height, rows, size):
        # The frame holds everything drawn: the outermost pixels that are not white (left of
        # width, where a legend begins).
        xs, ys = [], []
        for y in range(0, height):
            row = rows[y]
            for x in range(0, width):
                if row[x] != (255, 255, 255):
                    xs.append(x), ys.append(y)
        self.x0, self.x1, self.y0, self.y1 = min(xs), max(xs), min(ys), max(ys)
        self.w, self.h = size

    def box(self, index, inset=1.0):
        ox, oy = cell_origin(index)
        sx = (self.x1 - self.x0) / self.w
        sy = (self.y1 - self.y0) / self.h
        return (int(self.x0 + (ox + inset) * sx), int(self.y1 - (oy + CELL - inset) * sy),
                int(self.x0 + (ox + CELL - inset) * sx), int(self.y1 - (oy + inset) * sy))


def colours_in(rows, box):
    x0, y0, x1, y1 = box
    return {rows[y][x] for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)}


class EveryType(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dxf = os.path.join(cls.tmp.name, "types.dxf")
        cls.cells, cls.size = every_type(cls.dxf)
        cls.png = os.path.join(cls.tmp.name, "types.png")
        cls.output = run(cls.dxf, "--plot", cls.png, "--size", "1200x900")
        cls.width, cls.height, cls.rows = read_png(cls.png)
        cls.frame = Frame(cls.width, cls.height, cls.rows, cls.size)

    def test_each_type_shows_in_its_own_colour(self):
        for name, index, rgb in self.cells:
            if rgb is None:
                continue
            with self.subTest(entity=name):
                found = colours_in(self.rows, self.frame.box(index))
                self.assertTrue(any(shade_of(c, rgb) for c in found),
                                f"{name}: no pixel of {rgb} in its cell; saw {sorted(found)[:8]}...")

    def test_frozen_and_off_layers_are_not_drawn(self):
        for name, index, rgb in self.cells:
            if rgb is not None:
                continue
            with self.subTest(layer=name):
                self.assertEqual(colours_in(self.rows, self.frame.box(index)), {(255, 255, 255)})

    def test_a_solid_fill_covers_its_inside(self):
        index = next(i for n, i, _ in self.cells if n == "HATCH")
        x0, y0, x1, y1 = self.frame.box(index, inset=3)
        rgb = self.cells[index][2]
        self.assertTrue(near(self.rows[(y0 + y1) // 2][(x0 + x1) // 2], rgb, 2))

    def test_extents_are_ezdxfs_bounding_box(self):
        doc = ezdxf.readfile(self.dxf)
        # The ray runs to infinity and is not drawn; the frame holds everything else.
        box = bbox.extents(e for e in doc.modelspace() if e.dxftype() != "RAY")
        got = extents_of(self.output)
        want = [box.extmin.x, box.extmin.y, box.extmax.x, box.extmax.y]
        for g, w in zip(got, want):
            self.assertAlmostEqual(g, w, delta=1e-3 * self.size[0], msg=f"extents {got}, ezdxf {want}")

    def test_other_types_are_counted_by_name(self):
        self.assertIn("Not drawn: 1 entity of types this picture does not draw (RAY 1).", self.output)
        self.assertIn("2 entities on frozen or off layers or in paper space left out.", self.output)


def tagged_drawing(path, values, untagged=1):
    doc = ezdxf.new("R2000")
    doc.appids.new(APP)
    msp = doc.modelspace()
    for i, v in enumerate(values):
        ox, oy = cell_origin(i)
        h = msp.add_hatch(color=1)
        h.paths.add_polyline_path([(ox + 1, oy + 1), (ox + 9, oy + 1), (ox + 9, oy + 9), (ox + 1, oy + 9)])
        tag(h, Material=v[0], Phase=v[1])
    for j in range(untagged):
        ox, oy = cell_origin(len(values) + j)
        h = msp.add_hatch(color=1)
        h.paths.add_polyline_path([(ox + 1, oy + 1), (ox + 9, oy + 1), (ox + 9, oy + 9), (ox + 1, oy + 9)])
    n = len(values) + untagged
    rows = (n + COLUMNS - 1) // COLUMNS
    w, h = COLUMNS * CELL, rows * CELL
    for a, b in [((0, 0), (w, 0)), ((w, 0), (w, h)), ((w, h), (0, h)), ((0, h), (0, 0))]:
        msp.add_line(a, b, dxfattribs={"color": 7})
    doc.saveas(path)
    return (w, h)


def centre_colour(rows, frame, index):
    x0, y0, x1, y1 = frame.box(index, inset=3)
    return rows[(y0 + y1) // 2][(x0 + x1) // 2]


# The palette's first colours and the ramp's ends, as docs/program.md shows them.
PALETTE = [(0x1F, 0x77, 0xB4), (0xFF, 0x7F, 0x0E), (0x2C, 0xA0, 0x2C)]
RAMP_LOW, RAMP_HIGH = (0x44, 0x01, 0x54), (0xFD, 0xE7, 0x25)
GREY = (0xC8, 0xC8, 0xC8)


class ByProperty(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dxf = os.path.join(self.tmp.name, "tagged.dxf")
        self.png = os.path.join(self.tmp.name, "tagged.png")

    def plot(self, values, *args):
        size = tagged_drawing(self.dxf, values)
        out = run(self.dxf, "--plot", self.png, "--size", "800x600", *args)
        width, height, rows = read_png(self.png)
        return out, rows, Frame(width - 200, height, rows, size)

    def test_categories_take_the_palette_in_order_of_their_values(self):
        out, rows, frame = self.plot([("S235", "1"), ("C30", "2"), ("S235", "2"), ("Oak", "1")], "--by", "Material")
        # Values in order: C30, Oak, S235.
        want = [PALETTE[2], PALETTE[0], PALETTE[2], PALETTE[1], GREY]
        for i, rgb in enumerate(want):
            with self.subTest(cell=i):
                self.assertTrue(near(centre_colour(rows, frame, i), rgb, 2), f"{centre_colour(rows, frame, i)} != {rgb}")
        self.assertIn("coloured by Material (3 values)", out)

    def test_numbers_take_the_ramp(self):
        out, rows, frame = self.plot([("a", "1"), ("b", "3"), ("c", "2")], "--by", "Phase")
        self.assertTrue(near(centre_colour(rows, frame, 0), RAMP_LOW, 2))
        self.assertTrue(near(centre_colour(rows, frame, 1), RAMP_HIGH, 2))
        self.assertIn("coloured by Phase (3 values, a ramp)", out)

    def test_where_draws_the_rest_in_grey(self):
        out, rows, frame = self.plot([("S235", "1"), ("C30", "2"), ("S275", "2")], "--by", "Phase",
                                     "--where", "Material=S*")
        self.assertTrue(near(centre_colour(rows, frame, 0), RAMP_LOW, 2))
        self.assertTrue(near(centre_colour(rows, frame, 1), GREY, 2))
        self.assertTrue(near(centre_colour(rows, frame, 2), RAMP_HIGH, 2))

    def test_where_without_by_keeps_the_entities_own_colours(self):
        out, rows, frame = self.plot([("S235", "1"), ("C30", "2")], "--where", "Material=C*")
        self.assertTrue(near(centre_colour(rows, frame, 0), GREY, 2))
        self.assertTrue(near(centre_colour(rows, frame, 1), (255, 0, 0), 2))

    def test_where_compares_case_as_wcmatch_does(self):
        out, rows, frame = self.plot([("S235", "1")], "--where", "Material=s*")
        self.assertTrue(near(centre_colour(rows, frame, 0), GREY, 2))


class Formats(unittest.TestCase):
    def test_each_extension_writes_its_format(self):
        with tempfile.TemporaryDirectory() as tmp:
            dxf = os.path.join(tmp, "t.dxf")
            tagged_drawing(dxf, [("S235", "1")])
            for ext, head in [("svg", b"<?xml"), ("png", b"\x89PNG"), ("pdf", b"%PDF"), ("PNG", b"\x89PNG")]:
                with self.subTest(ext=ext):
                    out = os.path.join(tmp, "t." + ext)
                    run(dxf, "--plot", out)
                    self.assertEqual(open(out, "rb").read(len(head)), head)

    def test_bad_requests_are_refused_in_one_line_and_write_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            dxf = os.path.join(tmp, "t.dxf")
            tagged_drawing(dxf, [("S235", "1")])
            cases = [
                (["--plot", os.path.join(tmp, "t.jpg")], 2, "--plot writes a .svg, .png or .pdf file"),
                (["--plot", os.path.join(tmp, "t.png"), "--size", "10x10"], 2, "--size takes WIDTHxHEIGHT"),
                (["--plot", os.path.join(tmp, "t.png"), "--size", "800"], 2, "--size takes WIDTHxHEIGHT"),
                (["--plot", os.path.join(tmp, "t.png"), "--where", "Material"], 2, "--where takes NAME=PATTERN"),
                (["--plot", os.path.join(tmp, "no", "t.png")], 1, "cannot write"),
            ]
            for args, status, message in cases:
                with self.subTest(args=args):
                    out = run(dxf, *args, expect=status)
                    self.assertIn(message, out)
                    self.assertFalse(os.path.exists(os.path.join(tmp, "t.png")))


class Large(unittest.TestCase):
    def test_a_large_drawing_drawn_in_bands_shows_every_value(self):
        # Beyond 20,000 entities a PNG is drawn in bands of rows on several threads.
        with tempfile.TemporaryDirectory() as tmp:
            dxf, png = os.path.join(tmp, "plan.dxf"), os.path.join(tmp, "plan.png")
            maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "bench", "make_drawing.py")
            subprocess.run([sys.executable, maker, "30000", dxf, "--tagged", "--plan"], check=True)
            out = run(dxf, "--plot", png, "--by", "Material", "--size", "800x600")
            self.assertIn("Plotted 30000 entities", out)
            self.assertIn("coloured by Material (7 values)", out)
            _, _, rows = read_png(png)
            # The seven materials in the order of their names take the palette's first seven, and
            # every band of rows shows them all.
            palette = PALETTE + [(0xD6, 0x27, 0x28), (0x94, 0x67, 0xBD), (0x8C, 0x56, 0x4B), (0xE3, 0x77, 0xC2)]
            for top in range(40, 560, 40):
                seen = {p for row in rows[top:top + 40] for p in row[40:560]}
                for rgb in palette:
                    self.assertTrue(any(shade_of(p, rgb) for p in seen), f"no pixel of {rgb} in rows {top} on")


class Limits(unittest.TestCase):
    def test_blocks_that_multiply_beyond_any_picture_are_cut(self):
        # Ten levels of blocks, each inserting the next ten times: 10^9 lines from a file of
        # a few hundred lines.
        with tempfile.TemporaryDirectory() as tmp:
            doc = ezdxf.new("R2000")
            for level in range(9, -1, -1):
                b = doc.blocks.new(f"B{level}")
                if level == 9:
                    b.add_line((0, 0), (1, 0))
                for i in range(10 if level < 9 else 0):
                    b.add_blockref(f"B{level + 1}", (i * 2, 0))
            doc.modelspace().add_blockref("B0", (0, 0))
            dxf = os.path.join(tmp, "nested.dxf")
            doc.saveas(dxf)
            out = run(dxf, "--plot", os.path.join(tmp, "nested.png"))
            self.assertIn("Plotted 1 entity", out)
            self.assertIn("Some blocks were left out", out)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args, rest = parser.parse_known_args()
    PROGRAM = args.program
    unittest.main(argv=[sys.argv[0]] + rest)
