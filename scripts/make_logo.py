#!/usr/bin/env python3
"""Writes the control panel's logo, resources/logo.png: 509 x 180 RGBA, block letters
"TALVEX" over a gold bar and "ENSEMBLE" below the bar's left half, on a transparent
ground. The panel draws the logo into 258 x 89 pixels at (413, 32) and its version
label lies at (575, 104, 71, 10), over the logo's lower right: that corner (from x 300
and y 118 of the picture) stays empty, so the label's text is read on the plain panel.
Standard library only; run it again after changing the drawing and commit the PNG."""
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
    pixels = [[(0, 0, 0, 0)] * WIDTH for _ in range(HEIGHT)]
    text(pixels, "TALVEX", 12, 14, 6, WHITE)
    fill(pixels, 24, 96, WIDTH - 48, 20, GOLD)
    text(pixels, "ENSEMBLE", 5, 8, 126, GOLD, left=24)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "logo.png")
    with open(sys.argv[1] if len(sys.argv) > 1 else out, "wb") as f:
        f.write(png(pixels))


if __name__ == "__main__":
    main()
