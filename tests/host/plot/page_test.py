#!/usr/bin/python3
"""The page, in a real browser: headless Chromium driven through its DevTools protocol.

ezdxf writes a drawing of tagged hatches (and one untagged), the program writes its page, and
Chromium loads it from the file. The test hovers and clicks entities and reads what the tip and
the side panel show, filters and sorts the table, chooses rows, switches the property that
colours the drawing, and compares the colours of a screenshot at each entity's centre with the
palette's. The protocol goes over a pipe (--remote-debugging-pipe): no port, no network.
"""
import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    import ezdxf
except ImportError:
    print("SKIP: ezdxf is not installed for /usr/bin/python3 (Debian package python3-ezdxf)")
    sys.exit(77)
from picture_test import APP, GREY, PALETTE, RAMP_HIGH, RAMP_LOW, near, read_png  # noqa: E402

PROGRAM = None
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
WIDTH, HEIGHT = 1200, 800


class Browser:
    """One headless Chromium and its one page, spoken to as the DevTools protocol says."""

    def __init__(self, profile):
        to_child, self.out = os.pipe()
        self.inp, from_child = os.pipe()
        # The protocol's pipe is the child's descriptors 3 (commands) and 4 (answers).
        high_in, high_out = os.dup(to_child), os.dup(from_child)
        args = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--remote-debugging-pipe",
                f"--user-data-dir={profile}", f"--window-size={WIDTH},{HEIGHT}", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        def wire():
            os.dup2(high_in, 3)
            os.dup2(high_out, 4)
        self.proc = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=wire,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for fd in (to_child, from_child, high_in, high_out):
            os.close(fd)
        self.next_id, self.buffer, self.session = 0, b"", None
        target = next(t for t in self.call("Target.getTargets")["targetInfos"] if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=target["targetId"], flatten=True)["sessionId"]
        self.call("Page.enable")
        self.call("Emulation.setDeviceMetricsOverride", width=WIDTH, height=HEIGHT, deviceScaleFactor=1, mobile=False)

    def call(self, method, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if self.session:
            message["sessionId"] = self.session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.inp, 1 << 16)
                if not chunk:
                    raise RuntimeError("chromium closed the protocol's pipe")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            answer = json.loads(raw)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})

    def eval(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError(f"{expression}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def open(self, path):
        self.call("Page.navigate", url="file://" + os.path.abspath(path))
        for _ in range(600):
            if self.eval("document.body && document.body.dataset.ready") == "1":
                return
            time.sleep(0.05)
        raise RuntimeError("the page did not get ready")

    def mouse(self, kind, x, y, button="none", modifiers=0):
        self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button=button, clickCount=1 if button != "none" else 0,
                  modifiers=modifiers)

    def click(self, x, y, modifiers=0):
        self.mouse("mouseMoved", x, y)
        self.mouse("mousePressed", x, y, "left", modifiers)
        self.mouse("mouseReleased", x, y, "left", modifiers)

    def centre(self, selector):
        r = self.eval(f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                      " e.scrollIntoView({block: 'nearest', inline: 'nearest'}); const r = e.getBoundingClientRect();"
                      " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        return r[0], r[1]

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
        return read_png(path)

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        os.close(self.out)
        os.close(self.inp)


VALUES = [("S235", "1", "WALLS"), ("C30", "3", "WALLS"), ("Oak", "2", "DOORS"), ("S235", "2", "WALLS")]


def drawing(path):
    """Hatches side by side, each tagged with a Material and a Phase, and one untagged; gives the
    handles in order."""
    doc = ezdxf.new("R2000")
    doc.appids.new(APP)
    doc.layers.add("WALLS")
    doc.layers.add("DOORS")
    msp = doc.modelspace()
    handles = []
    for i, (material, phase, layer) in enumerate(VALUES + [(None, None, "0")]):
        h = msp.add_hatch(color=1, dxfattribs={"layer": layer})
        h.paths.add_polyline_path([(i * 10 + 1, 1), (i * 10 + 9, 1), (i * 10 + 9, 9), (i * 10 + 1, 9)])
        if material:
            h.set_xdata(APP, [(1000, f"Material={material}"), (1000, f"Phase={phase}")])
        handles.append(h.dxf.handle)
    doc.saveas(path)
    return handles


@unittest.skipIf(CHROMIUM is None, "no chromium on PATH (Debian package chromium)")
class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        dxf = os.path.join(cls.tmp.name, "hatches.dxf")
        cls.handles = drawing(dxf)
        cls.page = os.path.join(cls.tmp.name, "hatches.html")
        p = subprocess.run([PROGRAM, "--no-module", dxf, "--html", cls.page, "--by", "Material"],
                           capture_output=True, text=True)
        assert p.returncode == 0, p.stdout + p.stderr
        cls.browser = Browser(os.path.join(cls.tmp.name, "profile"))

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.tmp.cleanup()

    def setUp(self):
        self.browser.open(self.page)  # a fresh page for every case

    def at(self, handle):
        return self.browser.centre(f'g[data-h="{handle}"]')

    def pixels_at_entities(self):
        width, height, rows = self.browser.screenshot(os.path.join(self.tmp.name, "shot.png"))
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        return [rows[int(y)][int(x)] for x, y in (self.at(h) for h in self.handles)]

    def test_the_page_stands_alone(self):
        text = open(self.page, encoding="utf-8").read()
        for remote in ["http://", "https://", "src=", "<link"]:
            self.assertNotIn(remote, text.replace('xmlns="http://www.w3.org/2000/svg"', ""))

    def test_every_entity_carries_its_handle(self):
        shown = self.browser.eval("Array.from(document.querySelectorAll('g.e')).map(g => g.dataset.h)")
        self.assertEqual(shown, self.handles)

    def test_hover_shows_type_layer_and_properties(self):
        x, y = self.at(self.handles[2])
        self.browser.mouse("mouseMoved", x, y)
        tip = self.browser.eval("document.getElementById('tip').hidden ? '' : document.getElementById('tip').innerText")
        for want in ["HATCH", self.handles[2], "layer DOORS", "Material", "Oak", "Phase", "2"]:
            self.assertIn(want, tip)
        x, y = self.at(self.handles[4])
        self.browser.mouse("mouseMoved", x, y)
        self.assertIn("no properties", self.browser.eval("document.getElementById('tip').innerText"))

    def test_click_pins_the_entity_in_the_side_panel(self):
        x, y = self.at(self.handles[1])
        self.browser.click(x, y)
        self.browser.mouse("mouseMoved", 5, 5)  # away: the tip goes, the panel stays
        pinned = self.browser.eval("document.getElementById('pinned').innerText")
        for want in ["HATCH", self.handles[1], "layer WALLS", "C30", "3"]:
            self.assertIn(want, pinned)

    def test_the_table_filters_and_sorts(self):
        b = self.browser
        self.assertEqual(b.eval("document.getElementById('count').textContent"), "4 of 4 tagged entities")
        b.eval("(() => { const f = document.getElementById('filter'); f.value = 's235'; "
               "f.dispatchEvent(new Event('input')); })()")
        self.assertEqual(b.eval("document.getElementById('count').textContent"), "2 of 4 tagged entities")
        self.assertEqual(b.eval("Array.from(document.querySelectorAll('.row')).map(r => r.firstChild.textContent)"),
                         [self.handles[0], self.handles[3]])
        b.eval("(() => { const f = document.getElementById('filter'); f.value = ''; "
               "f.dispatchEvent(new Event('input')); })()")
        x, y = b.centre('#thead span[data-c="4"]')  # Phase, numbers: sorted as numbers
        b.click(x, y)
        phases = b.eval("Array.from(document.querySelectorAll('.row')).map(r => r.children[4].textContent)")
        self.assertEqual(phases, ["1", "2", "2", "3"])

    def test_chosen_rows_highlight_their_entities(self):
        b = self.browser
        x, y = b.centre(f'.row[data-i="1"]')
        b.click(x, y)
        x, y = b.centre(f'.row[data-i="2"]')
        b.click(x, y, modifiers=2)  # Ctrl adds a row
        chosen = b.eval("Array.from(document.querySelectorAll('g.e.sel')).map(g => g.dataset.h)")
        self.assertEqual(chosen, self.handles[1:3])
        pixels = self.pixels_at_entities()
        # The chosen stand out in their colours; the rest fade towards the white page.
        self.assertTrue(near(pixels[1], PALETTE[0], 3), pixels[1])
        self.assertTrue(all(min(p) > 200 for p in (pixels[0], pixels[3], pixels[4])), pixels)

    def test_the_screenshot_has_the_legends_colours(self):
        # Materials in order: C30, Oak, S235.
        want = [PALETTE[2], PALETTE[0], PALETTE[1], PALETTE[2], GREY]
        for i, (got, rgb) in enumerate(zip(self.pixels_at_entities(), want)):
            self.assertTrue(near(got, rgb, 3), f"entity {i}: {got} != {rgb}")
        legend = self.browser.eval("Array.from(document.querySelectorAll('#legend .v')).map(v => v.textContent)")
        self.assertEqual(legend, ["C30", "Oak", "S235", "(no value)"])

    def test_the_control_chooses_the_property_that_colours(self):
        b = self.browser
        b.eval("(() => { const s = document.getElementById('by'); s.value = 'Phase'; "
               "s.dispatchEvent(new Event('change')); })()")
        pixels = self.pixels_at_entities()
        self.assertTrue(near(pixels[0], RAMP_LOW, 3), pixels[0])
        self.assertTrue(near(pixels[1], RAMP_HIGH, 3), pixels[1])
        b.eval("(() => { const s = document.getElementById('by'); s.value = ''; "
               "s.dispatchEvent(new Event('change')); })()")
        self.assertTrue(all(near(p, (255, 0, 0), 3) for p in self.pixels_at_entities()))

    def test_wheel_zooms_and_a_drag_pans(self):
        b = self.browser
        before = b.eval("document.getElementById('drawing').getAttribute('viewBox')")
        x, y = self.at(self.handles[2])
        b.call("Input.dispatchMouseEvent", type="mouseWheel", x=x, y=y, deltaX=0, deltaY=-400)
        # The point under the pointer stays under it while the zoom shows, and once it is drawn.
        self.assertEqual(b.eval(f"document.elementFromPoint({x}, {y}).closest('g.e').dataset.h"), self.handles[2])
        time.sleep(0.5)
        zoomed = b.eval("document.getElementById('drawing').getAttribute('viewBox')")
        self.assertLess(float(zoomed.split()[2]), float(before.split()[2]))
        self.assertEqual(b.eval(f"document.elementFromPoint({x}, {y}).closest('g.e').dataset.h"), self.handles[2])
        b.mouse("mousePressed", x, y, "left")
        b.mouse("mouseMoved", x + 200, y, "left")
        b.mouse("mouseReleased", x + 200, y, "left")
        self.assertEqual(b.eval("document.getElementById('pinned').querySelector('.hint') !== null"), True)
        nx, _ = self.at(self.handles[2])
        self.assertAlmostEqual(nx, x + 200, delta=2)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args, rest = parser.parse_known_args()
    PROGRAM = args.program
    unittest.main(argv=[sys.argv[0]] + rest)
