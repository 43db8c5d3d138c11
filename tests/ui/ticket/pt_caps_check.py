#!/usr/bin/env python3
"""Checks the print capabilities the provider completes, with xml.etree.

Runs the conversion tool's capabilities command (tests/ui/ticket/ptconv_tool.cpp) over
skeleton capabilities documents and lists what was appended under the root:
one entry per element, (depth, element, resolved name, resolved value), every
QName resolved through the namespace declarations in scope at its element
(collected with iterparse's start-ns events), so no prefix is trusted. The list
is compared with one written here from the driver's documented tables (blocks,
display names, parameter definitions, media lists), for the fixture printer
whose spooler capabilities file is read here too.

  pt_caps_check.py --tool ptconv_tool --tool-double ptconv_tool_double \
                   --fixtures tests/ui/ticket/fixtures/capabilities --printers DIR --work DIR
"""
import argparse
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pt_ticket_check import Ticket  # noqa: E402  (the scoped QName reading)

PSF = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"
PSK = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"
XSD = "http://www.w3.org/2001/XMLSchema"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
PRIV = "http://schemas.kesh-driver.org/printing/2026/keywords"
TAGS = {PSF: "psf", PSK: "psk", XSD: "xsd", PRIV: "priv"}

# ---- reading a document ----


def parse(text):
    """(root, scope) where scope[id(element)] maps prefixes to URIs in scope."""
    t = Ticket(text)
    return t.root, t.scope


def resolve(scope, elem, qname):
    """'tag:local' of a QName at elem; '?prefix:local' when the prefix is undeclared."""
    if qname is None:
        return None
    prefix, _, local = qname.rpartition(":")
    uri = scope[id(elem)].get(prefix)
    return "%s:%s" % (TAGS.get(uri, "{%s}" % uri), local) if uri is not None else "?%s:%s" % (prefix, local)


def outline(scope, children, depth, out):
    for child in children:
        if not child.tag.startswith("{%s}" % PSF):
            out.append((depth, child.tag, None, None))
            continue
        kind = child.tag[len(PSF) + 2:]
        if kind == "Value":
            continue
        value = None
        for v in child:
            if v.tag == "{%s}Value" % PSF:
                vtype = resolve(scope, v, v.get("{%s}type" % XSI))
                value = resolve(scope, v, v.text) if vtype == "xsd:QName" else (v.text or "")
                break
        out.append((depth, kind, resolve(scope, child, child.get("name")), value))
        outline(scope, list(child), depth + 1, out)


def appended(text, skeleton_children):
    """The outline of the root's children after the skeleton's own ones."""
    root, scope = parse(text)
    out = []
    outline(scope, list(root)[skeleton_children:], 0, out)
    return out


# ---- the expected additions, from the documented tables ----

def display(text, depth):
    return (depth, "Property", "psk:DisplayName", text)


def pick_one(depth):
    return (depth, "Property", "psf:SelectionType", "psk:PickOne")


def option(name, text, depth, refs=()):
    lines = [(depth, "Option", name, None)]
    if text is not None:
        lines.append(display(text, depth + 1))
    for prop, param in refs:
        lines += [(depth + 1, "ScoredProperty", prop, None), (depth + 2, "ParameterRef", param, None)]
    return lines


def on_off(depth):
    return option("psk:Off", "Disabled", depth) + option("psk:On", "Enabled", depth)


def feature(name, text, options, depth=0, subs=(), selection=True):
    lines = [(depth, "Feature", name, None)]
    if selection:
        lines.append(pick_one(depth + 1))
    lines.append(display(text, depth + 1))
    for o in options:
        lines += o(depth + 1) if callable(o) else o
    for s in subs:
        lines += s(depth + 1)
    return lines


def opts(*pairs):
    return lambda depth: sum((option(n, t, depth) for n, t in pairs), [])


# P1 to P10: name, data type, bound kind, upper, lower, default.
PARAMETERS = [
    ("psk:PageScalingOffsetWidth", "integer", "Value", 2147483647, -2147483648, 0),
    ("psk:PageScalingOffsetHeight", "integer", "Value", 2147483647, -2147483648, 0),
    ("psk:PageScalingScale", "integer", "Value", 1000, 1, 100),
    ("psk:PageWatermarkTextText", "string", "Length", 31, 1, 0),
    ("psk:PageWatermarkTextFontSize", "integer", "Value", 200, 1, 90),
    ("priv:JobDerUserIDDef", "string", "Length", 8, 1, 0),
    ("priv:JobDerPasswordDef", "string", "Length", 8, 1, 0),
    ("priv:JobDerUserNameDef", "string", "Length", 16, 1, 0),
    ("priv:JobDerFileNameDef", "string", "Length", 16, 1, 0),
    ("priv:JobDerUserCodeDef", "integer", "Value", 99999999, 1, 1),
]


def parameter(n):
    name, dtype, bound, upper, lower, default = PARAMETERS[n - 1]
    return [(0, "ParameterDef", name, None), (1, "Property", "psf:DataType", "xsd:" + dtype),
            (1, "Property", "psf:Mandatory", "psk:Conditional"), (1, "Property", "psf:Max" + bound, str(upper)),
            (1, "Property", "psf:Min" + bound, str(lower)), (1, "Property", "psf:DefaultValue", str(default))]


SIZES = {  # paper name: keyword, width, height
    "Letter": ("psk:NorthAmericaLetter", 215900, 279400), "Legal": ("psk:NorthAmericaLegal", 215900, 355600),
    "Statement": ("psk:NorthAmericaStatement", 139700, 215900),
    "Executive": ("psk:NorthAmericaExecutive", 184100, 266700), "A4": ("psk:ISOA4", 210000, 297000),
    "A3": ("psk:ISOA3", 297000, 420000), "A5": ("psk:ISOA5", 148000, 210000), "B4 (JIS)": ("psk:JISB4", 257000, 364000),
    "B5 (JIS)": ("psk:JISB5", 182000, 257000), "Folio": ("psk:OtherMetricFolio", 215900, 330200),
    "11x17": ("psk:NorthAmerica11x17", 279400, 431800),
    "Envelope #10": ("psk:NorthAmericaNumber10Envelope", 104700, 241300),
    "Envelope DL": ("psk:ISODLEnvelope", 110000, 220000), "Envelope C5": ("psk:ISOC5Envelope", 162000, 229000),
    "Envelope C6": ("psk:ISOC6Envelope", 114000, 162000),
    "Envelope Monarch": ("psk:NorthAmericaMonarchEnvelope", 98400, 190500), "A6": ("psk:ISOA6", 105000, 148000),
    "12x18": ("priv:_12x18", 304800, 457200), "5.5x8.5": ("priv:STATEMENT", 139700, 215900),
    "8.5x13": ("priv:FOLIO", 215900, 330200), "8.25x13": ("priv:_8_25x13", 209500, 330200),
    "8x13": ("priv:_8x13", 203200, 330200), "8K": ("priv:_8kai", 266900, 389900), "16K": ("priv:_16kai", 194900, 266900),
}
TYPES = {
    "Auto Select": "psk:AutoSelect", "Plain Paper": "psk:Plain", "Plain": "psk:Plain", "Labels": "psk:Label",
    "Bond": "psk:Bond", "Cardstock": "psk:CardStock", "Tabstock": "psk:TabStockFull",
    "Transparency": "psk:Transparency", "Thin": "priv:Thin", "Translucent": "priv:Translucent",
    "Thick Paper": "priv:ThickPaper", "Thick": "priv:Thick", "Thick 1": "priv:Thick1", "Thick 2": "priv:Thick2",
    "Recycled": "priv:Recycled", "Special": "priv:Special", "Letterhead": "priv:Letterhead",
    "Preprinted": "priv:Preprinted", "Prepunched": "priv:Prepunched", "Color": "priv:Color",
    "Color 1": "priv:Color1", "Color 2": "priv:Color2", "Usercolor1": "priv:Usercolor1",
    "Usercolor2": "priv:Usercolor2", "Plain (Duplex Backside)": "priv:Plain_Duplex_Backside",
    "Thick (Duplex Backside)": "priv:Thick_Duplex_Backside", "Glossy Paper": "priv:GLOSSY",
}
BINS = {
    "Auto Select by Printer": "psk:Autoselect", "Bypass Tray": "psk:Manual",
    "Automatically Select": "priv:FORMSOURCE", "Tray 1": "priv:Tray1", "Tray 2": "priv:Tray2",
    "Tray 3": "priv:Tray3", "Tray 4": "priv:Tray4", "Tray 5": "priv:Tray5", "Tray 6": "priv:Tray6",
    "Tray 7": "priv:Tray7", "1-Sheet Bypass": "priv:Tray7", "Large Capacity Tray": "priv:LARGECAPACITY",
}


class Printer:
    """The names of a spooler capabilities file, in its order."""

    def __init__(self, path):
        self.papers, self.types, self.bins = [], [], []
        with open(path, encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\r\n").split("\t")
                if fields[0] == "paper":
                    self.papers.append(fields[2])
                elif fields[0] == "media":
                    self.types.append(fields[2])
                elif fields[0] == "bin":
                    self.bins.append(fields[2])

    @staticmethod
    def walk(names, table):
        known = []
        for n in names:
            if n not in table:
                break
            known.append(n)
        return known

    def sizes(self, depth):
        lines = []
        for n in self.walk(self.papers, SIZES):
            keyword, w, h = SIZES[n]
            lines += option(keyword, n, depth)
            lines += [(depth + 1, "ScoredProperty", "psk:MediaSizeWidth", str(w)),
                      (depth + 1, "ScoredProperty", "psk:MediaSizeHeight", str(h))]
        return lines

    def media_types(self, depth):
        return sum((option(TYPES[n], n, depth) for n in self.walk(self.types, TYPES)), [])

    def input_bins(self, depth):
        return sum((option(BINS[n], n, depth) for n in self.walk(self.bins, BINS)), [])


def block1(printer, document_on=True):
    lines = feature("priv:JobDerResizing", "Resizing", [opts(("priv:DerActualSize", "Actual Size"))])
    if document_on:
        lines += [(1, "Feature", "priv:DerPrintDocumentOn", None), display("Print Document On (PDO)", 2)]
        lines += feature("priv:JobDerPDOPageSize", "Paper Size", [printer.sizes], depth=2)
        lines += feature("priv:JobDerPDOScaleToFit", "Scale To Fit", [on_off], depth=2)
    return lines + option("priv:DerScallingPercent", "Percent Of Normal Size", 1)


def block2():
    lines = feature("psk:PageScaling", "Resizing", [])
    lines += [(1, "Option", "psk:None", None)]
    lines += option("psk:CustomSquare", None, 1, [("psk:OffsetWidth", "psk:PageScalingOffsetWidth"),
                                                  ("psk:OffsetHeight", "psk:PageScalingOffsetHeight"),
                                                  ("psk:Scale", "psk:PageScalingScale")])
    return lines + parameter(1) + parameter(2) + parameter(3)


def block3(printer):
    def page(which, text, source_text, type_text):
        return lambda depth: feature("priv:PageUseDifferentMedia" + which, text, [on_off], depth, subs=[
            lambda d: feature("priv:PageUseDifferent%sMediaPaperSource" % which, source_text, [printer.input_bins], d),
            lambda d: feature("priv:PageUseDifferent%sMediaMediaType" % which, type_text, [printer.media_types], d)])
    return feature("priv:JobUseDifferentMedia", "Use Different Media", [on_off], subs=[
        page("FirstPage", "First Page", "First Page Paper Source", "First Page Media Type"),
        page("OtherPages", "Other Pages", "Other Pages Paper Source", "Other Pages Media Type"),
        page("LastPage", "Last Page", "Last Pages Paper Source", "Last Page Media Type")])


def blocks4to8(page_order=True, borderless=True):
    lines = []
    if page_order:
        lines += feature("priv:JobDerPageOrder", "Nup Page Order", [opts(
            ("priv:DerRightThenDown", "Right, then Down"), ("priv:DerDownThenRight", "Down, then Right"),
            ("priv:DerLeftThenDown", "Left, then Down"), ("priv:DerDownThenLeft", "Down, then Left"))])
    lines += feature("priv:JobDerBookletLayout", "Booklet Layout", [opts(
        ("priv:DerLeftEdgeBinding", "Left Edge Binding"), ("priv:DerRightEdgeBinding", "Right Edge Binding"))])
    lines += feature("priv:JobDerIPP", "Intelligent Page Processing (IPP)", [on_off])
    lines += feature("priv:JobDerRotate180", "Rotate By 180 Degrees", [on_off])
    if borderless:
        lines += feature("priv:PageDerBorderless", "Draw Frame Border", [on_off])
    return lines


def block9():
    def w(name):
        return "priv:Watermark" + name
    texts = [option("priv:WaterMarkTextNone", "None", 1),
             option("priv:WaterMarkTextCustom", "Custom", 1, [("psk:Text", "psk:PageWatermarkTextText")])]
    texts += [option("priv:WaterMarkText" + n, n, 1)
              for n in ("Confidential", "Copy", "Copyright", "Final", "Proof", "TopSecret")]
    subs = [
        lambda d: feature(w("Position"), "Position", [opts(
            (w("PositionCenter"), "Center"), (w("PositionTopLeft"), "Top Left"), (w("PositionTopRight"), "Top Right"),
            (w("PositionBottomLeft"), "Bottom Left"), (w("PositionBottomRight"), "Bottom Right"))], d),
        lambda d: feature(w("Angle"), "Angle", [opts(
            (w("AngleDiagonal"), "Diagonal"), (w("AngleHorizontal"), "Horizontal"),
            (w("AngleVertical"), "Vertical"))], d),
        lambda d: feature(w("FontType"), "Font Type", [], d),
        lambda d: feature(w("StyleItalic"), "Italic", [on_off], d),
        lambda d: feature(w("StyleBold"), "Bold", [on_off], d),
        lambda d: feature(w("TextColor"), "Color", [opts(*[
            (w("TextColor" + n.replace(" b", "B")), n) for n in
            ("Black", "Gray", "Red", "Yellow", "Green", "Cyan", "Blue", "Magenta", "Light blue", "Purple")])], d),
        lambda d: feature(w("TextDensity"), "Density", [opts(*[
            (w("TextDensity%d" % n), "%d%%" % n) for n in (10, 20, 35, 50, 70, 90, 100)])], d),
        lambda d: feature(w("FirstPage"), "First Page Only", [on_off], d),
    ]
    return parameter(4) + parameter(5) + feature("priv:PageWatermark", "Watermarks", texts, subs=subs)


JOB_OPTIONS = [  # option, gate item's keyword, display name, references
    ("priv:DerPrintNormal", None, "Normal Print", []),
    ("priv:DerPrintSample", "SupportSamplePrint", "Sample Print", [("priv:DerUserID", "priv:JobDerUserIDDef")]),
    ("priv:DerPrintLocked", "SupportSecurePrint", "Locked Print",
     [("priv:DerUserID", "priv:JobDerUserIDDef"), ("priv:DerPassword", "priv:JobDerPasswordDef")]),
    ("priv:DerPrintHold", "SupportHoldPrint", "Hold Print", [("priv:DerJobID", "priv:JobDerFileNameDef")]),
    ("priv:DerPrintStored", "SupportStoredPrint", "Stored Print",
     [("priv:DerJobID", "priv:JobDerFileNameDef"), ("priv:DerPassword", "priv:JobDerPasswordDef")]),
    ("priv:DerPrintStoreAndPrint", "SupportStoreandPrint", "Store And Print",
     [("priv:DerJobID", "priv:JobDerFileNameDef"), ("priv:DerPassword", "priv:JobDerPasswordDef")]),
    ("priv:DerDocumentServer", "SupportDocumentBox", "Send to Document Server",
     [("priv:DerUserID", "priv:JobDerUserIDDef"), ("priv:DerUserName", "priv:JobDerUserNameDef"),
      ("priv:DerJobID", "priv:JobDerFileNameDef"), ("priv:DerPassword", "priv:JobDerPasswordDef")]),
]


def block10(listed):
    lines = sum((parameter(n) for n in (6, 7, 8, 9)), [])
    chosen = [option(n, t, 1, refs) for n, gate, t, refs in JOB_OPTIONS if gate is None or gate in listed]
    return lines + feature("priv:JobDerPrintJob", "Print Job", chosen)


def block11():
    return parameter(10) + feature("priv:JobDerLogJob", "Log Job", [
        option("priv:LogDisabled", "Disabled", 1),
        option("priv:LogEnabled", "Enabled", 1, [("priv:DerUserID", "priv:JobDerUserIDDef"),
                                                 ("priv:DerUserCode", "priv:JobDerUserCodeDef")])])


def everything(printer, listed=None, document_on=True, page_order=True, borderless=True):
    listed = [g for _, g, _, _ in JOB_OPTIONS if g] if listed is None else listed
    return (block1(printer, document_on) + block2() + block3(printer) + blocks4to8(page_order, borderless) +
            block9() + block10(listed) + block11())


def shipped(listed=()):
    return block2() + block10(listed) + block11()


# ---- running ----

def run(tool, args):
    proc = subprocess.run([tool] + args, capture_output=True)
    out = proc.stdout.decode("utf-8", "replace") + proc.stderr.decode("utf-8", "replace")
    if proc.returncode not in (0, 3):
        raise AssertionError("%s %s: exit %d\n%s" % (tool, " ".join(args), proc.returncode, out))
    return proc.returncode


def diff(got, want):
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            return "entry %d: got %r, want %r" % (i, g, w)
    return "got %d entries, want %d%s" % (len(got), len(want),
                                         (": next %r" % (got[len(want)],)) if len(got) > len(want) else "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--tool-double", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--printers", required=True)
    ap.add_argument("--work", required=True)
    opts = ap.parse_args()
    os.makedirs(opts.work, exist_ok=True)
    printer = Printer(os.path.join(opts.printers, "kesh-xps", "capabilities.txt"))
    failures, count = [], 0

    def case(name, want, want_rc, skeleton="skeleton-ns0000.xml", double=False, args=()):
        nonlocal count
        count += 1
        path = os.path.join(opts.fixtures, skeleton)
        out = os.path.join(opts.work, name + ".xml")
        rc = run(opts.tool_double if double else opts.tool, ["caps", "--ticket", path, "--out", out] + list(args))
        skeleton_children = len(list(parse(open(path, "rb").read())[0]))
        got = appended(open(out, "rb").read(), skeleton_children)
        if got != want:
            failures.append("%s: %s" % (name, diff(got, want)))
        if rc != want_rc:
            failures.append("%s: exit %d, want %d" % (name, rc, want_rc))

    # The shipped item table with a printer-only context: page scaling, the
    # job type (the model-dependency XML's options) and the job log.
    case("shipped", shipped(), 0)
    case("shipped-149-154", shipped(["SupportSamplePrint", "SupportDocumentBox"]), 0,
         args=["--depflags", "SupportSamplePrint,SupportDocumentBox"])
    case("shipped-all-job-types", shipped([g for _, g, _, _ in JOB_OPTIONS if g]), 0,
         args=["--depflags", ",".join(g for _, g, _, _ in JOB_OPTIONS if g)])
    case("shipped-other-prefixes", shipped(), 0, skeleton="skeleton-kd.xml")
    # No private namespace: the first private addition stays nameless.
    case("shipped-no-private", block2() + [(0, "ParameterDef", None, None)], 3, skeleton="skeleton-no-private.xml")
    # Twice on one document: everything twice.
    case("shipped-twice", shipped() + shipped(), 0, args=["--twice"])
    # The settings double answers every item: all eleven blocks.
    case("double-all", everything(printer), 0, double=True)
    case("double-other-prefixes", everything(printer), 0, skeleton="skeleton-kd.xml", double=True)
    case("double-no-87", everything(printer, document_on=False), 0, double=True, args=["--unsupported", "87"])
    case("double-97-only", everything(printer), 0, double=True, args=["--unsupported", "93"])
    case("double-93-only", everything(printer), 0, double=True, args=["--unsupported", "97"])
    case("double-no-border", everything(printer, borderless=False), 0, double=True, args=["--unsupported", "93,97"])
    case("double-no-71", everything(printer, page_order=False), 0, double=True, args=["--unsupported", "71"])

    if failures:
        print("\n".join(failures))
        print("%d of %d cases failed" % (len(failures), count))
        return 1
    print("%d cases passed" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
