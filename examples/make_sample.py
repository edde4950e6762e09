#!/usr/bin/python3
"""Makes sample.dxf, the drawing a new user opens first: an R2018 drawing in code page 949 with
lines, circles, an arc, a polyline, texts, a block with an attribute and a paper-space line, on
layers WALLS, DOORS, NOTES and the locked layer TITLE, and extended data of the application
SURVEY. Needs ezdxf (Debian package python3-ezdxf)."""
import os
import sys

import ezdxf


def main(path):
    doc = ezdxf.new("R2018", setup=True)
    doc.header["$DWGCODEPAGE"] = "ANSI_949"
    doc.layers.add("WALLS", color=7)
    doc.layers.add("DOORS", color=3)
    doc.layers.add("NOTES", color=2)
    doc.layers.add("TITLE", color=1).lock()
    doc.appids.new("SURVEY")

    door = doc.blocks.new("DOOR")
    door.add_line((0, 0), (0.9, 0), dxfattribs={"layer": "0"})
    door.add_arc((0, 0), 0.9, 0, 90, dxfattribs={"layer": "0"})
    door.add_attdef("NUMBER", (0.1, 0.1), dxfattribs={"height": 0.15})

    msp = doc.modelspace()
    walls = [((0, 0), (8, 0)), ((8, 0), (8, 6)), ((8, 6), (0, 6)), ((0, 6), (0, 0))]
    for i, (a, b) in enumerate(walls):
        w = msp.add_line(a, b, dxfattribs={"layer": "WALLS"})
        w.set_xdata("SURVEY", [(1000, f"wall {i + 1}"), (1040, 0.2)])
    msp.add_lwpolyline([(3, 0), (3, 4), (8, 4)], dxfattribs={"layer": "WALLS"})
    for number, (x, y, rot) in {"D-101": (1, 0, 0), "D-102": (3, 2, 90)}.items():
        ref = msp.add_blockref("DOOR", (x, y), dxfattribs={"layer": "DOORS", "rotation": rot})
        ref.add_auto_attribs({"NUMBER": number})
    msp.add_circle((6, 2), 0.4, dxfattribs={"layer": "0"})
    msp.add_arc((1.5, 5), 0.5, 180, 360, dxfattribs={"layer": "0"})
    msp.add_point((4, 3))
    msp.add_text("\ud68c\uc758\uc2e4 Meeting room", dxfattribs={"layer": "NOTES", "height": 0.3,
                                                               "insert": (4.5, 5)})
    msp.add_mtext("Kitchen\\Pfloor tiles", dxfattribs={"layer": "NOTES", "char_height": 0.25,
                                                         "insert": (0.5, 3)})
    msp.add_text("Plan 1:50", dxfattribs={"layer": "TITLE", "height": 0.4, "insert": (0, -1)})
    doc.layout("Layout1").add_line((0, 0), (297, 0), dxfattribs={"layer": "TITLE"})
    doc.saveas(path)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "sample.dxf"))
