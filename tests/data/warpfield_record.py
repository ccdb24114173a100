#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The vesk-panel authors
# SPDX-License-Identifier: MIT
"""Writes warpfield-record.txt: the star field's first steps after the C
library's random() in its default state, worked out here from the rules of
the star field alone, with none of the project's code.

    python3 tests/data/warpfield_record.py > tests/data/warpfield-record.txt

The random values are glibc's own (through ctypes), as warpfield draws them
on the box; everything else is the rules written out once more: seeding,
projection, the frame update, respawning and the frame layout. It is run by
hand when the record is made, never by the tests.

Checked by hand against the rules when it was made: star 0 is seeded from
the values 1804289383, 846930886 and 1681692777 at x 13607 (33607 - 20000),
y -2113 (7887 - 10000) and depth 783; at depth 783 and 782 it lands on
column 60 + 17 and row 32 + 2, the pixel 77,34 of frame 0, and is left at
depth 773. Star 4 (-5409, 268, 952) lands on 55,32 (-5409 / 952 is -5,
268 / 952 is 0). Star 1 (11937, 8232, 197) lands on column 60 + 60, off the
panel, and is the first star respawned in frame 0: from values 121 to 123,
221558440, 270744729 and 1063958031, at -15874, -7479 and 396.
"""
import ctypes

STARS = 40
WIDTH, HEIGHT = 120, 64
DIGEST_BLOCK = 1000
DIGEST_FRAMES = 20000
PIXEL_FRAMES = 12
STATE_FRAMES = 3

libc = ctypes.CDLL("libc.so.6")
libc.random.restype = ctypes.c_long


def truncated(a, b):
    """a / b rounded toward zero, as C divides ints."""
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


class Field:
    def __init__(self):
        self.x, self.y, self.z = [0] * STARS, [0] * STARS, [0] * STARS
        for i in range(STARS):
            self.x[i] = libc.random() // 53687 - 20000
            self.y[i] = libc.random() // 107374 - 10000
            self.z[i] = libc.random() // 2147483

    def respawn(self, i):
        self.x[i] = libc.random() // 53687 - 20000
        self.y[i] = libc.random() // 107374 - 10000
        self.z[i] = libc.random() // 2684354

    def point(self, i, z):
        column = 60 + truncated(self.x[i], z)
        row = 32 - truncated(self.y[i], z)
        return (column, row) if 0 <= column < WIDTH and 0 <= row < HEIGHT else None

    def frame(self):
        """One update: the frame's pixels, as a set of (column, row)."""
        pixels = set()
        for i in range(STARS):
            z = self.z[i]
            first = self.point(i, z) if z > 0 else None
            if first is None:
                self.respawn(i)
                continue
            pixels.add(first)
            second = self.point(i, z - 1) if z - 1 > 0 else None
            if second is None:
                self.respawn(i)
                continue
            self.z[i] = z - 10
            pixels.add(second)
        return pixels

    def stars(self):
        return [(self.x[i], self.y[i], self.z[i]) for i in range(STARS)]


def frame_bytes(pixels):
    """The 960 bytes of a frame: page row // 8, byte page * 120 + column,
    bit row % 8 from the least significant."""
    data = bytearray(WIDTH * HEIGHT // 8)
    for column, row in pixels:
        data[row // 8 * WIDTH + column] |= 1 << (row % 8)
    return bytes(data)


def fnv1a64(digest, data):
    for byte in data:
        digest = ((digest ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return digest


def main():
    field = Field()
    states = [("seeded", field.stars())]
    pictures = []
    digests = []
    digest = 0xCBF29CE484222325
    for n in range(DIGEST_FRAMES):
        pixels = field.frame()
        if n < STATE_FRAMES:
            states.append((f"after frame {n}", field.stars()))
        if n < PIXEL_FRAMES:
            pictures.append(sorted(pixels, key=lambda p: (p[1], p[0])))
        digest = fnv1a64(digest, frame_bytes(pixels))
        if (n + 1) % DIGEST_BLOCK == 0:
            digests.append((n + 1 - DIGEST_BLOCK, n, digest))
            digest = 0xCBF29CE484222325

    print("# SPDX-FileCopyrightText: 2026 The vesk-panel authors")
    print("# SPDX-License-Identifier: MIT")
    print("# warpfield's star field after random() in its default state, as on the")
    print("# box: written by warpfield_record.py beside this file from the star")
    print("# field's rules, with none of the project's code.")
    print("#")
    print("# stars WHEN: then one line a star: its number, x, y and depth.")
    print("# frame N: the pixels drawn in frame N (counted from 0), column,row,")
    print("# row by row from the top.")
    print("# frames A-B fnv1a64 H: FNV-1a (64 bits) of the 960 bytes of each of")
    print("# frames A to B in turn.")
    for when, stars in states:
        print(f"stars {when}")
        for i, (x, y, z) in enumerate(stars):
            print(f"{i} {x} {y} {z}")
    for n, pixels in enumerate(pictures):
        print(f"frame {n}: " + " ".join(f"{c},{r}" for c, r in pixels))
    for first, last, value in digests:
        print(f"frames {first}-{last} fnv1a64 {value:016x}")


if __name__ == "__main__":
    main()
