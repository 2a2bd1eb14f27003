#!/usr/bin/env python3
"""Writes the control panel's logo, resources/logo.png: 509 x 180 RGBA, block letters
"TALVEX" over a gold bar and "ENSEMBLE" below the bar's left half, on a transparent
ground. The panel draws the logo into 258 x 89 pixels at (413, 32) and its version
label lies at (575, 104, 71, 10), over the logo's lower right: that corner (from x 300
and y 118 of the picture) stays empty, so the label's text is read on the plain panel.
Standard library only; run it again after changing the drawing and commit the PNG.

usage: scripts/make_logo.py [OUT.png] | --help   (OUT.png: another file to write)"""
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 509, 180
WHITE = (0xE8, 0xE8, 0xE8, 0xFF)
GOLD = (0xD2, 0xA6, 0x00, 0xFF)

# 5 x 7 block glyphs, one string per row, '#' set.
GLYPHS = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
    "N": ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
}


def fill(pixels, x0, y0, w, h, colour):
    for y in range(max(0, y0), min(HEIGHT, y0 + h)):
        for x in range(max(0, x0), min(WIDTH, x0 + w)):
            pixels[y][x] = colour


def text(pixels, word, scale, gap, top, colour, left=None):
    """Block letters from x = left, or centred when left is None."""
    advance = 5 * scale + gap
    width = len(word) * advance - gap
    if left is None:
        left = (WIDTH - width) // 2
    for i, letter in enumerate(word):
        for row, bits in enumerate(GLYPHS[letter]):
            for col, bit in enumerate(bits):
                if bit == "#":
                    fill(pixels, left + i * advance + col * scale, top + row * scale, scale, scale, colour)


def png(pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    args = sys.argv[1:]
    if args and args[0] in ("--help", "-h"):
        print(__doc__)
        return 0
    if len(args) > 1 or (args and args[0].startswith("-")):
        sys.stderr.write("make_logo: takes one file name at most (usage: make_logo.py [OUT.png] | --help)\n")
        return 2
    if args and not args[0]:
        sys.stderr.write("make_logo: the file name is empty\n")
        return 2
    out = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "logo.png")
    folder = os.path.dirname(os.path.abspath(out))
    if os.path.isdir(out) or not os.path.isdir(folder) or not os.access(folder, os.W_OK):
        sys.stderr.write("make_logo: cannot write %s\n" % out)
        return 1
    # Written beside the picture under another name, which takes its name when whole.
    partial = os.path.join(folder, ".%s.partial" % os.path.basename(out))
    pixels = [[(0, 0, 0, 0)] * WIDTH for _ in range(HEIGHT)]
    text(pixels, "TALVEX", 12, 14, 6, WHITE)
    fill(pixels, 24, 96, WIDTH - 48, 20, GOLD)
    text(pixels, "ENSEMBLE", 5, 8, 126, GOLD, left=24)
    with open(partial, "wb") as f:
        f.write(png(pixels))
    os.replace(partial, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
