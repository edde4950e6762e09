#!/usr/bin/python3
"""Writes an R2018 drawing of N entities for the benchmarks: header, tables, blocks and objects
as ezdxf makes them, and N model-space entities (lines, circles, texts and polylines in turn,
on two layers) with coordinates of full precision.

    make_drawing.py N OUT.dxf [--tagged]

--tagged gives every entity two properties of the application Kestavor: Material, one of seven
names, and Phase, a number from 1 to 4. --plan places each entity in a cell of its own, 10 units
square, the cells in a square grid, as the entities of a plan lie near one another; without it
coordinates spread over the whole drawing, so that every line crosses much of it.
"""
import io
import random
import sys

import ezdxf


MATERIALS = ["S235", "S275", "S355", "C25/30", "C30/37", "Oak", "Glass"]


def main(n, path, tagged=False, plan=False):
    doc = ezdxf.new("R2018")
    doc.layers.add("WALLS", color=1)
    owner = doc.modelspace().block_record_handle
    text = io.StringIO()
    doc.write(text)
    template = text.getvalue()
    start = template.index("ENTITIES\n") + len("ENTITIES\n")
    end = template.index("  0\nENDSEC", start)
    first = int(doc.header["$HANDSEED"], 16) + 0x100
    seed = first + n

    rnd = random.Random(1)
    side = max(1, int(n ** 0.5))
    cell = [0, 0]

    def coord():
        # x and y in turn; in a plan, within the current entity's cell.
        if not plan:
            return repr(rnd.uniform(-10000, 10000))
        axis = cell[1]
        cell[1] ^= 1
        return repr(cell[0] // side * 10.0 + rnd.uniform(1, 9) if axis else cell[0] % side * 10.0 + rnd.uniform(1, 9))
    with open(path, "w", newline="\n") as out:
        head = template[:start]
        head = head.replace(f"$HANDSEED\n  5\n{doc.header['$HANDSEED']}\n", f"$HANDSEED\n  5\n{seed:X}\n")
        out.write(head)
        chunk = []
        for i in range(n):
            h = f"{first + i:X}"
            cell[0], cell[1] = i, 0
            layer = "WALLS" if i % 2 else "0"
            common = f"  5\n{h}\n330\n{owner}\n100\nAcDbEntity\n  8\n{layer}\n"
            kind = i % 4
            if kind == 0:
                chunk.append(f"  0\nLINE\n{common}100\nAcDbLine\n 10\n{coord()}\n 20\n{coord()}\n 30\n0.0\n"
                             f" 11\n{coord()}\n 21\n{coord()}\n 31\n0.0\n")
            elif kind == 1:
                chunk.append(f"  0\nCIRCLE\n{common}100\nAcDbCircle\n 10\n{coord()}\n 20\n{coord()}\n"
                             f" 30\n0.0\n 40\n{rnd.uniform(1, 4) if plan else rnd.uniform(1, 100)!r}\n")
            elif kind == 2:
                chunk.append(f"  0\nTEXT\n{common}100\nAcDbText\n 10\n{coord()}\n 20\n{coord()}\n 30\n0.0\n"
                             f" 40\n2.5\n  1\nRoom {i}\n100\nAcDbText\n")
            else:
                pts = "".join(f" 10\n{coord()}\n 20\n{coord()}\n" for _ in range(3))
                chunk.append(f"  0\nLWPOLYLINE\n{common}100\nAcDbPolyline\n 90\n3\n 70\n0\n 43\n0.0\n{pts}")
            if tagged:
                chunk.append(f"1001\nKestavor\n1000\nMaterial={MATERIALS[i % 7]}\n1000\nPhase={i % 4 + 1}\n")
            if len(chunk) >= 10000:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))
        out.write(template[end:])


if __name__ == "__main__":
    main(int(sys.argv[1]), sys.argv[2], "--tagged" in sys.argv[3:], "--plan" in sys.argv[3:])
