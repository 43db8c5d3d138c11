#!/usr/bin/env python3
"""Independent tree dump of an XML file, for comparison with the SAX tree.

Usage: sax_tree.py FILE MODE. One line per node, indented two spaces per
level: "E name" for an element, "L name=value" for a leaf. Attributes come
first (local names; empty or blank values give no leaf), then child elements
and text in document order; backslash, CR, LF and tab in values are
escaped as in C. Text between two pieces of markup is one run;
mode 1 drops runs of nothing but blanks, mode 0 runs of nothing but CR and LF.
"""
import sys
import xml.sax
from xml.sax.handler import feature_namespaces


def esc(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")


class Tree(xml.sax.ContentHandler):
    def __init__(self, mode):
        super().__init__()
        self.mode = mode
        self.lines = []
        self.depth = 0
        self.text = ""

    def flush(self):
        text, self.text = self.text, ""
        drop = " \t\r\n" if self.mode == 1 else "\r\n"
        if text and text.strip(drop):
            self.lines.append("  " * self.depth + "L characters=" + esc(text))

    def startElementNS(self, name, qname, attrs):
        self.flush()
        self.lines.append("  " * self.depth + "E " + name[1])
        for key in attrs.getNames():
            value = attrs.getValue(key)
            if value.strip(" \t\r\n"):
                self.lines.append("  " * (self.depth + 1) + "L " + key[1] + "=" + esc(value))
        self.depth += 1

    def endElementNS(self, name, qname):
        self.flush()
        self.depth -= 1

    def characters(self, content):
        self.text += content


def main():
    path, mode = sys.argv[1], int(sys.argv[2])
    parser = xml.sax.make_parser()
    parser.setFeature(feature_namespaces, True)
    tree = Tree(mode)
    parser.setContentHandler(tree)
    parser.parse(path)
    sys.stdout.write("\n".join(tree.lines) + "\n")


if __name__ == "__main__":
    main()
