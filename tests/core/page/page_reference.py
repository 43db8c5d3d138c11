#!/usr/bin/env python3
"""Independent reference for the page tests.

Draws the shapes of a shape list (inclusive rectangles, spans and trapezoid
runs with carry bits) into a 1-bit page, writes it as PBM, and prints the
checksum of a PBM page: for every nonzero 32-bit word of every row (4 PBM
bytes read big-endian, rows padded with zero bytes to whole words, the last
word masked to the row's pixels), (byte offset in the row) XOR word XOR row.

usage: page_reference.py shapes.txt reference.pbm page.pbm  -> prints checksum
"""
import sys


def carry(bits, y0, row):
    if bits is None:
        return 0
    return (bits[(row >> 3) - (y0 >> 3)] >> (row & 7)) & 1


def draw(path):
    with open(path) as f:
        w, h = map(int, f.readline().split())
        page = [[0] * w for _ in range(h)]

        def span(y, a, b, ink):
            if y < 0 or y >= h:
                return
            for x in range(max(a, 0), min(b, w - 1) + 1):
                page[y][x] = ink

        for line in f:
            t = line.split()
            kind, ink = t[0], 1 if int(t[1]) else 0
            v = t[2:]
            if not ink:
                continue  # a colour without ink paints nothing
            if kind == 'R':
                x0, y0, x1, y1 = map(int, v)
                for y in range(y0, y1 + 1):
                    span(y, x0, x1, ink)
            elif kind == 'S':
                y, x0, x1 = map(int, v)
                span(y, x0, x1, ink)
            elif kind == 'T':
                y, x0, x1, rows, dx0, dx1 = map(int, v[:6])
                left = None if v[6] == '-' else bytes.fromhex(v[6])
                right = None if v[7] == '-' else bytes.fromhex(v[7])
                a, b = x0, x1
                for row in range(y, y + rows):
                    if a <= b:
                        span(row, a, b, ink)
                    if row + 1 < y + rows:
                        a += dx0 + carry(left, y, row)
                        b += dx1 + carry(right, y, row)
    return w, h, page


def write_pbm(path, w, h, page):
    out = bytearray(b'P4\n%d %d\n' % (w, h))
    for row in page:
        for i in range(0, w, 8):
            byte = 0
            for k in range(8):
                if i + k < w and row[i + k]:
                    byte |= 0x80 >> k
            out.append(byte)
    with open(path, 'wb') as f:
        f.write(out)


def pbm_checksum(path):
    data = open(path, 'rb').read()
    # header: P4, width, height, each ended by whitespace
    parts, pos = [], 0
    while len(parts) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        parts.append(data[start:pos])
    pos += 1
    w, h = int(parts[1]), int(parts[2])
    row_bytes = (w + 7) // 8
    words = (w + 31) // 32
    tail = w - 32 * (words - 1)
    last_mask = 0xFFFFFFFF if tail >= 32 else (0xFFFFFFFF << (32 - tail)) & 0xFFFFFFFF
    total = 0
    for y in range(h):
        row = data[pos + y * row_bytes: pos + (y + 1) * row_bytes]
        row = row + bytes(words * 4 - len(row))
        for k in range(words):
            word = int.from_bytes(row[4 * k: 4 * k + 4], 'big')
            if k == words - 1:
                word &= last_mask
            if word:
                total = (total + ((4 * k) ^ word ^ y)) & 0xFFFFFFFF
    return total


def main():
    w, h, page = draw(sys.argv[1])
    write_pbm(sys.argv[2], w, h, page)
    print(pbm_checksum(sys.argv[3]))


if __name__ == '__main__':
    main()
