#!/usr/bin/python3
"""Writes drawings crafted to load the reader's tables: many APPID records, one entity naming
many applications, many LAYER records.

    make_crafted.py appids N OUT      an APPID table of N records, and one LINE
    make_crafted.py xdata N OUT       one LINE whose extended data names N applications
    make_crafted.py layers N OUT      a LAYER table of N records, and one LINE
"""
import sys


def main():
    kind, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(out, 'w', newline='\n') as f:
        w = f.write
        w('  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1015\n  9\n$HANDSEED\n  5\n20\n'
          '  0\nENDSEC\n  0\nSECTION\n  2\nTABLES\n')
        if kind == 'appids':
            w(f'  0\nTABLE\n  2\nAPPID\n 70\n{n}\n')
            for i in range(n):
                w(f'  0\nAPPID\n  2\nAPP{i}\n 70\n0\n')
            w('  0\nENDTAB\n')
        if kind == 'layers':
            w(f'  0\nTABLE\n  2\nLAYER\n 70\n{n}\n')
            for i in range(n):
                w(f'  0\nLAYER\n  2\nL{i}\n 70\n0\n')
            w('  0\nENDTAB\n')
        w('  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n  0\nLINE\n  8\n0\n 10\n0\n 20\n0\n 11\n1\n 21\n1\n')
        if kind == 'xdata':
            for i in range(n):
                w(f'1001\nAPP{i}\n')
        w('  0\nENDSEC\n  0\nEOF\n')


if __name__ == '__main__':
    main()
