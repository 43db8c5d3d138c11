#!/usr/bin/python3
"""Reads an INI file with Python's configparser, independently of the
platform's INI module, and prints every value as section<TAB>key<TAB>value,
one line each, in file order (keys as written, not folded)."""
import configparser
import sys

parser = configparser.ConfigParser(interpolation=None, strict=False)
parser.optionxform = str
with open(sys.argv[1], encoding="utf-8-sig") as f:
    parser.read_file(f)
for section in parser.sections():
    for key, value in parser.items(section):
        print(f"{section}\t{key}\t{value}")
