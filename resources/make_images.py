#!/usr/bin/env python3
"""Draws the stub's icons 102 and 113 (32x32, 16 colours) and cursor 103
(32x32 monochrome pointing hand, hot spot 12,9) and writes them as ICO/CUR."""
import struct
import sys
from pathlib import Path

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, OLIVE, NAVY, TEAL, YELLOW, BLUE, WHITE = 0, 3, 4, 6, 11, 12, 15
SIZE = 32


def blank():
    return [[None] * SIZE for _ in range(SIZE)]


def fill(image, x0, y0, x1, y1, colour):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            image[y][x] = colour


def package_icon():
    """A cardboard box with a blue arrow going down into it."""
    image = blank()
    # Lid seen from above, as a slanted band.
    for y in range(10, 15):
        shift = 14 - y
        fill(image, 5 + shift, y, 26 + shift, y, YELLOW)
        image[y][4 + shift] = BLACK
        image[y][27 + shift] = BLACK
    fill(image, 8, 9, 30, 9, BLACK)
    # Front face.
    fill(image, 3, 15, 26, 29, OLIVE)
    fill(image, 3, 15, 26, 15, BLACK)
    fill(image, 3, 29, 26, 29, BLACK)
    fill(image, 3, 15, 3, 29, BLACK)
    fill(image, 26, 15, 26, 29, BLACK)
    # A strip of tape across the front.
    fill(image, 13, 16, 16, 28, YELLOW)
    # The arrow: shaft, then a head whose tip reaches into the box.
    fill(image, 13, 0, 18, 9, BLUE)
    for row, y in enumerate(range(10, 18)):
        fill(image, 9 + row, y, 22 - row, y, BLUE)
    fill(image, 12, 0, 12, 9, NAVY)
    fill(image, 19, 0, 19, 9, NAVY)
    return image


def logo_icon():
    """A blue disc with a white letter M."""
    image = blank()
    centre = 15.5
    for y in range(SIZE):
        for x in range(SIZE):
            d = ((x - centre) ** 2 + (y - centre) ** 2) ** 0.5
            if d <= 15.5:
                image[y][x] = NAVY if d > 14 else (BLUE if d > 12 else TEAL if (x + y) < 20 else BLUE)
    # The M: two posts and a V between them.
    fill(image, 8, 9, 10, 23, WHITE)
    fill(image, 21, 9, 23, 23, WHITE)
    for i in range(8):
        fill(image, 10 + i, 9 + i, 11 + i, 10 + i, WHITE)
        fill(image, 20 - i, 9 + i, 21 - i, 10 + i, WHITE)
    return image


def hand_cursor():
    """A pointing hand: black outline, white inside, the fingertip at 12,9."""
    shape = set()

    def add(x0, y0, x1, y1):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                shape.add((x, y))

    add(10, 10, 14, 22)   # index finger
    add(11, 9, 13, 9)     # its rounded tip
    add(14, 16, 18, 22)   # middle finger
    add(15, 15, 17, 15)
    add(18, 17, 22, 22)
    add(19, 16, 21, 16)
    add(22, 19, 25, 23)
    add(23, 18, 24, 18)
    add(8, 22, 25, 29)    # palm
    add(9, 30, 24, 30)
    for i in range(6):    # thumb, slanting down to the palm
        add(4 + i, 18 + i, 8 + i, 19 + i)
    pixels = blank()
    for (x, y) in shape:
        edge = any((x + dx, y + dy) not in shape for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
        pixels[y][x] = BLACK if edge else WHITE
    # The gaps between the fingers.
    for x, top in ((14, 16), (18, 17), (22, 19)):
        for y in range(top, 22):
            pixels[y][x] = BLACK
    return pixels


def and_mask(image):
    rows = b""
    for y in reversed(range(SIZE)):
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if image[y][x] is None else 0)
        rows += struct.pack(">I", bits)
    return rows


def bitmap_header(bit_count, image_size):
    return struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, bit_count, 0, image_size, 0, 0, 0, 0)


def ico(image):
    xor = b""
    for y in reversed(range(SIZE)):
        row = [0 if c is None else c for c in image[y]]
        xor += bytes(row[i] << 4 | row[i + 1] for i in range(0, SIZE, 2))
    mask = and_mask(image)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    data = bitmap_header(4, len(xor) + len(mask)) + palette + xor + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(data), 22) + data


def cur(image, hot_x, hot_y):
    xor = b""
    for y in reversed(range(SIZE)):
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if image[y][x] == WHITE else 0)
        xor += struct.pack(">I", bits)
    mask = and_mask(image)
    palette = struct.pack("<BBBBBBBB", 0, 0, 0, 0, 255, 255, 255, 0)
    data = bitmap_header(1, len(xor) + len(mask)) + palette + xor + mask
    return struct.pack("<HHH", 0, 2, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 2, 0, hot_x, hot_y, len(data), 22) + data


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    (out / "morla.ico").write_bytes(ico(package_icon()))
    (out / "logo.ico").write_bytes(ico(logo_icon()))
    hand = hand_cursor()
    assert hand[9][12] is not None, "the hot spot must lie on the fingertip"
    (out / "hand.cur").write_bytes(cur(hand, 12, 9))


if __name__ == "__main__":
    main()
