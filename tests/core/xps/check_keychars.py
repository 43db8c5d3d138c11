#!/usr/bin/env python3
"""Checks the committed key-character tables (core/xps/page/xps_keychars.h) against
an independent character database: Python's built-in Unicode 3.2 data.

Every code point assigned by 3.2 must be in the start and continuation sets
exactly as its 3.2 general category says, once the few category changes that
4.0 and 4.1 made are applied. (Code points added by 4.0 and 4.1 are left to
the generator's own check of the table sizes.)

Usage: check_keychars.py core/xps/page/xps_keychars.h
"""
import re
import sys
import unicodedata

START = {"Lu", "Ll", "Lt", "Lo", "Nl"}
CONTINUE = START | {"Lm", "Mn", "Mc", "Nd"}

# General categories that 4.0 and 4.1 changed for code points of 3.2.
CHANGED_BY_4_1 = {
    **{c: "Lm" for c in (0x02B9, 0x02BA)},
    **{c: "Lm" for c in range(0x02C6, 0x02D0)},
    **{c: "No" for c in range(0x1369, 0x1372)},
    0x17B4: "Cf", 0x17B5: "Cf",
    0xA015: "Lm",
}


def load(path):
    text = open(path, encoding="utf-8").read()
    sets = {}
    for name in ("XPSKeyStartRanges", "XPSKeyContinueRanges"):
        body = re.search(name + r"\[\] = \{(.*?)\};", text, re.S).group(1)
        ranges = [(int(a, 16), int(b, 16)) for a, b in re.findall(r"\{0x([0-9A-F]+), 0x([0-9A-F]+)\}", body)]
        points = set()
        for a, b in ranges:
            points.update(range(a, b + 1))
        sets[name] = points
    return sets["XPSKeyStartRanges"], sets["XPSKeyContinueRanges"]


def main():
    start, cont = load(sys.argv[1])
    db = unicodedata.ucd_3_2_0
    bad = []
    checked = 0
    for c in range(0x110000):
        if 0xD800 <= c <= 0xDFFF:
            continue
        gc = db.category(chr(c))
        if gc == "Cn":
            continue
        gc = CHANGED_BY_4_1.get(c, gc)
        checked += 1
        want_start = gc in START or c == 0x5F
        want_cont = want_start or gc in CONTINUE
        if (c in start) != want_start or (c in cont) != want_cont:
            bad.append(f"U+{c:04X} {gc}: start {c in start}, continuation {c in cont}")
    if bad:
        print("\n".join(bad[:50]))
        sys.exit(f"{len(bad)} of {checked} code points differ")
    print(f"{checked} code points of Unicode 3.2 agree")


if __name__ == "__main__":
    main()
