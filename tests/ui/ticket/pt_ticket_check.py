#!/usr/bin/env python3
"""Checks the tickets the DEVMODE-to-ticket conversion writes, with xml.etree.

Runs the conversion tool (tests/ui/ticket/ptconv_tool.cpp) over skeleton tickets and
checks each result independently of the driver's code: every QName in a `name`
attribute is resolved through the namespace declarations in scope at its
element (collected with iterparse's start-ns events), so no prefix is trusted.

  pt_ticket_check.py --tool ptconv_tool --tool-double ptconv_tool_double \
                     --fixtures tests/ui/ticket/fixtures/tickets --work DIR [d2t] [round]

d2t: one table of DEVMODE settings and what the ticket must then hold.
round: ticket -> DEVMODE -> ticket over every option the reader takes; the
second ticket equals the first in canonical form but for the differences the
conversions leave (listed in DIFFERENCES).
"""
import argparse
import io
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

PSF = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"
PSK = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"
XSD = "http://www.w3.org/2001/XMLSchema"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
PRIV = "http://schemas.kesh-driver.org/printing/2026/keywords"
SECRET = "Pw9!xq"  # the password the cases use; it must never reach the output


class Ticket:
    """A parsed ticket whose QName values resolve through the declarations in scope."""

    def __init__(self, text):
        self.text = text
        self.scope = {}
        stack, pending = [{}], {}
        root = None
        for event, item in ET.iterparse(io.BytesIO(text), events=("start-ns", "start", "end")):
            if event == "start-ns":
                pending[item[0]] = item[1]
            elif event == "start":
                scope = dict(stack[-1])
                scope.update(pending)
                pending = {}
                self.scope[id(item)] = scope
                stack.append(scope)
                if root is None:
                    root = item
            else:
                stack.pop()
        self.root = root

    def resolve(self, elem, qname):
        """(uri, local) of a QName value at elem; uri None when the prefix is undeclared."""
        if qname is None:
            return None
        prefix, _, local = qname.rpartition(":")
        return self.scope[id(elem)].get(prefix), local

    def children(self, elem, kind, uri=None, local=None):
        out = []
        for child in elem:
            if child.tag != "{%s}%s" % (PSF, kind):
                continue
            name = self.resolve(child, child.get("name"))
            if uri is None or name == (uri, local):
                out.append(child)
        return out

    def one(self, elem, kind, uri, local):
        found = self.children(elem, kind, uri, local)
        return found[0] if len(found) == 1 else None

    def names(self, elem, kind):
        return [self.resolve(c, c.get("name")) for c in self.children(elem, kind)]

    def value(self, elem):
        """(xsi:type resolved, text) of elem's Value child; None when none."""
        values = self.children(elem, "Value")
        if not values:
            return None
        v = values[0]
        return self.resolve(v, v.get("{%s}type" % XSI)), v.text or ""

    def feature(self, uri, local, parent=None):
        return self.one(self.root if parent is None else parent, "Feature", uri, local)


def run(tool, args):
    proc = subprocess.run([tool] + args, capture_output=True)
    out = proc.stdout.decode("utf-8", "replace") + proc.stderr.decode("utf-8", "replace")
    if SECRET in out:
        raise AssertionError("the tool's output carries the password")
    if proc.returncode not in (0, 3):
        raise AssertionError("%s %s: exit %d\n%s" % (tool, " ".join(args), proc.returncode, out))
    return proc.returncode, out


class Checker:
    def __init__(self, opts):
        self.opts = opts
        self.failures = []
        self.count = 0

    def expect(self, case, cond, what):
        self.count += 1
        if not cond:
            self.failures.append("%s: %s" % (case, what))

    def convert(self, case, settings, double=False, skeleton="skeleton-ns0000.xml"):
        out = os.path.join(self.opts.work, case + ".xml")
        tool = self.opts.tool_double if double else self.opts.tool
        rc, text = run(tool, ["d2t", "--ticket", os.path.join(self.opts.fixtures, skeleton), "--out", out] + settings)
        with open(out, "rb") as f:
            return rc, Ticket(f.read())


def option_of(t, feature):
    return t.names(feature, "Option") if feature is not None else None


def scored_values(t, option):
    return {t.resolve(s, s.get("name")): t.value(s) for s in t.children(option, "ScoredProperty")}


def check_d2t(c):
    # The PageScaling the ticket holds stays byte for byte; no ParameterInit is added.
    rc, t = c.convert("keep-scaling", ["--set", "48=150"], skeleton="skeleton-with-scaling.xml")
    src = Ticket(open(os.path.join(c.opts.fixtures, "skeleton-with-scaling.xml"), "rb").read())
    before = ET.canonicalize(ET.tostring(src.feature(PSK, "PageScaling")))
    after = t.feature(PSK, "PageScaling")
    c.expect("keep-scaling", after is not None and ET.canonicalize(ET.tostring(after)) == before, "PageScaling changed")
    inits = t.children(t.root, "ParameterInit")
    c.expect("keep-scaling", len(inits) == 1 and t.value(inits[0])[1] == "42", "a ParameterInit was added")
    c.expect("keep-scaling", rc == 0, "result not S_OK")

    # Scale 100: psk:None alone; 150: CustomSquare by reference with three ParameterInits.
    rc, t = c.convert("scale-100", ["--set", "48=100"])
    f = t.feature(PSK, "PageScaling")
    c.expect("scale-100", f is not None and option_of(t, f) == [(PSK, "None")], "not psk:None")
    c.expect("scale-100", f is not None and len(list(f.iter())) == 2, "psk:None is not alone")
    c.expect("scale-100", not t.children(t.root, "ParameterInit"), "ParameterInit written")
    rc, t = c.convert("scale-150", ["--set", "48=150"])
    f = t.feature(PSK, "PageScaling")
    opt = t.one(f, "Option", PSK, "CustomSquare") if f is not None else None
    c.expect("scale-150", opt is not None, "no psk:CustomSquare")
    if opt is not None:
        refs = []
        for s in t.children(opt, "ScoredProperty"):
            pr = t.children(s, "ParameterRef")
            refs.append((t.resolve(s, s.get("name")), t.resolve(pr[0], pr[0].get("name")) if pr else None))
        c.expect("scale-150", refs == [((PSK, "OffsetWidth"), (PSK, "PageScalingOffsetWidth")),
                                       ((PSK, "OffsetHeight"), (PSK, "PageScalingOffsetHeight")),
                                       ((PSK, "Scale"), (PSK, "PageScalingScale"))], "references %r" % refs)
    inits = [(t.resolve(i, i.get("name")), t.value(i)) for i in t.children(t.root, "ParameterInit")]
    integer = (XSD, "integer")
    c.expect("scale-150", inits == [((PSK, "PageScalingOffsetWidth"), (integer, "0")),
                                    ((PSK, "PageScalingOffsetHeight"), (integer, "0")),
                                    ((PSK, "PageScalingScale"), (integer, "150"))], "inits %r" % inits)

    # N-up through the core driver's "XPSPagePerSheet".
    for case, args, pages, booklet, direction in [
            ("nup-6", ["--nup", "6"], "6", "None", "RightBottom"),
            ("nup-booklet", ["--nup", "Booklet"], "1", "DerLeftEdgeBinding", "RightBottom"),
            ("nup-2", ["--nup", "2"], "2", "None", "RightBottom"),
            ("nup-16", ["--nup", "16"], "16", "None", "RightBottom"),
            ("nup-unanswered", ["--nup", "4", "--fail", "GetOption"], "1", "None", "RightBottom")]:
        rc, t = c.convert(case, args)
        f = t.feature(PSK, "JobNUpAllDocumentsContiguously")
        opts = t.children(f, "Option") if f is not None else []
        c.expect(case, len(opts) == 1 and opts[0].get("name") is None, "not one unnamed Option")
        if opts:
            sv = scored_values(t, opts[0])
            c.expect(case, sv.get((PSK, "PagesPerSheet")) == ((XSD, "integer"), pages), "PagesPerSheet %r" % sv)
        d = t.feature(PSK, "PresentationDirection", f) if f is not None else None
        c.expect(case, d is not None and option_of(t, d) == [(PSK, direction)], "direction")
        b = t.feature(PRIV, "JobDerBookletLayout")
        c.expect(case, b is not None and option_of(t, b) == [(PRIV, booklet)], "booklet %r" % (option_of(t, b),))

    # Job types and job log with their user fields (scored, xsd:string).
    string = (XSD, "string")
    for case, args, option, fields in [
            ("locked-no-password", ["--set", "38=13", "--text", "40=alice"], "DerPrintLocked",
             {(PRIV, "DerUserID"): (string, "alice")}),
            ("locked", ["--set", "38=13", "--text", "40=alice", "--text", "44=" + SECRET], "DerPrintLocked",
             {(PRIV, "DerUserID"): (string, "alice"), (PRIV, "DerPassword"): (string, SECRET)}),
            ("sample-empty-user", ["--set", "38=12"], "DerPrintSample", {(PRIV, "DerUserID"): (string, "")}),
            ("type-99", ["--set", "38=99", "--text", "40=alice"], "DerPrintNormal", {}),
            ("user-8", ["--set", "38=12", "--text", "40=ABCDEFGH"], "DerPrintSample",
             {(PRIV, "DerUserID"): (string, "ABCDEFGH")}),
            ("user-non-ascii", ["--set", "38=12", "--text", "40=\u00e9t\u00e9"], "DerPrintSample",
             {(PRIV, "DerUserID"): (string, "\u00e9t\u00e9")}),
            ("hold", ["--set", "38=14", "--text", "40=bob", "--text", "43=report"], "DerPrintHold",
             {(PRIV, "DerUserID"): (string, "bob"), (PRIV, "DerJobID"): (string, "report")}),
            ("server", ["--set", "38=17", "--text", "40=u", "--text", "44=" + SECRET, "--text", "42=Jane Doe",
                        "--text", "43=j1"], "DerDocumentServer",
             {(PRIV, "DerUserID"): (string, "u"), (PRIV, "DerPassword"): (string, SECRET),
              (PRIV, "DerUserName"): (string, "Jane Doe"), (PRIV, "DerJobID"): (string, "j1")}),
            # Mend: a user ID of 9 bytes without a terminator is read no further than its field.
            ("user-9-bytes", ["--set", "38=12", "--text", "40=ABCDEFGHI", "--text", "42=ZZZZ"], "DerPrintSample",
             {(PRIV, "DerUserID"): (string, "ABCDEFGHI")})]:
        rc, t = c.convert(case, args)
        f = t.feature(PRIV, "JobDerPrintJob")
        c.expect(case, f is not None and option_of(t, f) == [(PRIV, option)], "job type %r" % (option_of(t, f),))
        if f is not None and len(t.children(f, "Option")) == 1:
            opt = t.children(f, "Option")[0]
            sv = scored_values(t, opt)
            # Names only in the message: a value may be the password.
            c.expect(case, sv == fields, "fields %r differ" % sorted(k[1] for k in sv))
            order = [n[1] for n in t.names(opt, "ScoredProperty")]
            c.expect(case, order == [k[1] for k in fields], "field order %r" % order)
    for case, args, option, fields in [
            ("log-on-no-code", ["--set", "39=20", "--text", "40=alice"], "LogEnabled",
             {(PRIV, "DerUserID"): (string, "alice")}),
            ("log-on", ["--set", "39=20", "--text", "40=alice", "--text", "41=1234"], "LogEnabled",
             {(PRIV, "DerUserID"): (string, "alice"), (PRIV, "DerUserCode"): (string, "1234")}),
            ("log-off", ["--set", "39=19", "--text", "40=alice"], "LogDisabled", {})]:
        rc, t = c.convert(case, args)
        f = t.feature(PRIV, "JobDerLogJob")
        c.expect(case, f is not None and option_of(t, f) == [(PRIV, option)], "log option")
        if f is not None and t.children(f, "Option"):
            c.expect(case, scored_values(t, t.children(f, "Option")[0]) == fields, "log fields")
        c.expect(case, rc == 0, "result not S_OK")

    # The shipped item table: no IPP, rotation or watermark; borderless always Off.
    rc, t = c.convert("shipped-dormant", ["--set", "94=1", "--set", "70=1", "--set", "93=1", "--set", "51=2"])
    c.expect("shipped-dormant", t.feature(PRIV, "JobDerIPP") is None, "IPP written")
    c.expect("shipped-dormant", t.feature(PRIV, "JobDerRotate180") is None, "rotation written")
    c.expect("shipped-dormant", t.feature(PRIV, "PageWatermark") is None, "watermark written")
    b = t.feature(PRIV, "PageDerBorderless")
    c.expect("shipped-dormant", b is not None and option_of(t, b) == [(PSK, "Off")], "borderless not Off")

    # Another prefix for every namespace: the same features by URI.
    rc, t = c.convert("prefix-kd", ["--set", "38=13", "--text", "40=alice", "--set", "48=150"],
                      skeleton="skeleton-kd.xml")
    f = t.feature(PRIV, "JobDerPrintJob")
    c.expect("prefix-kd", f is not None and f.get("name") == "kd:JobDerPrintJob", "private prefix not kd")
    c.expect("prefix-kd", t.feature(PSK, "PageScaling") is not None and
             t.feature(PSK, "PageScaling").get("name") == "k:PageScaling", "keywords prefix not k")
    c.expect("prefix-kd", rc == 0, "result not S_OK")

    # No private namespace: the public features are written, each private one
    # leaves a nameless Feature and the result is a failure.
    rc, t = c.convert("no-private", ["--set", "48=150"], skeleton="skeleton-no-private.xml")
    c.expect("no-private", rc == 3, "result is S_OK")
    c.expect("no-private", t.feature(PSK, "PageScaling") is not None, "no PageScaling")
    nameless = [x for x in t.children(t.root, "Feature") if x.get("name") is None]
    c.expect("no-private", len(nameless) == 4, "%d nameless features" % len(nameless))  # booklet, borderless, job, log
    c.expect("no-private", all(len(x) == 0 for x in nameless), "a nameless feature has children")

    # With the settings double: the items the shipped table lacks.
    for v, name in enumerate(["RightBottom", "BottomRight", "LeftBottom", "BottomLeft"]):
        case = "double-direction-%d" % v
        rc, t = c.convert(case, ["--nup", "4", "--set", "71=%d" % v], double=True)
        f = t.feature(PSK, "JobNUpAllDocumentsContiguously")
        d = t.feature(PSK, "PresentationDirection", f) if f is not None else None
        c.expect(case, d is not None and option_of(t, d) == [(PSK, name)], "direction %r" % (option_of(t, d),))
    for item, feature in [(93, "PageDerBorderless"), (94, "JobDerIPP"), (70, "JobDerRotate180")]:
        for v, name in [(0, "Off"), (1, "On"), (2, "Off")]:
            case = "double-%s-%d" % (feature, v)
            rc, t = c.convert(case, ["--set", "%d=%d" % (item, v)], double=True)
            f = t.feature(PRIV, feature)
            c.expect(case, f is not None and option_of(t, f) == [(PSK, name)], "option %r" % (option_of(t, f),))
    for v, name in [(0, "DerLeftEdgeBinding"), (1, "DerRightEdgeBinding")]:
        case = "double-binding-%d" % v
        rc, t = c.convert(case, ["--nup", "Booklet", "--set", "90=%d" % v], double=True)
        b = t.feature(PRIV, "JobDerBookletLayout")
        c.expect(case, b is not None and option_of(t, b) == [(PRIV, name)], "binding")
    check_watermark(c)


# The watermark with the settings double: every row of each table.
BASE = {51: 2, 65: 0, 59: 0, 57: 0, 56: 0, 58: 0, 68: 0, 69: 0, 55: 90}
SUBS = ["WatermarkPosition", "WatermarkAngle", "WatermarkFontType", "WatermarkStyleItalic", "WatermarkStyleBold",
        "WatermarkTextColor", "WatermarkTextDensity", "WatermarkFirstPage"]


def watermark(c, case, items, texts=()):
    args = []
    merged = dict(BASE)
    merged.update(items)
    for k, v in merged.items():
        args += ["--set", "%d=%d" % (k, v)]
    for k, v in dict([(54, "Times New Roman")] + list(texts)).items():
        args += ["--text", "%d=%s" % (k, v)]
    rc, t = c.convert(case, args, double=True)
    return t, t.feature(PRIV, "PageWatermark")


def sub_option(t, wm, name):
    f = t.feature(PRIV, name, wm) if wm is not None else None
    return option_of(t, f) if f is not None else None


def check_watermark(c):
    texts = ["WaterMarkTextCustom", "WaterMarkTextConfidential", "WaterMarkTextCopy", "WaterMarkTextCopyright",
             "WaterMarkTextFinal", "WaterMarkTextProof", "WaterMarkTextTopSecret"]
    for sel, name in enumerate(texts, start=1):
        case = "wm-text-%d" % sel
        t, wm = watermark(c, case, {51: sel}, [(53, "Draft copy")])
        c.expect(case, wm is not None and option_of(t, wm) == [(PRIV, name)], "text option")
        if wm is not None and sel == 1:
            opt = t.children(wm, "Option")[0]
            c.expect(case, scored_values(t, opt) == {(PSK, "Text"): ((XSD, "string"), "Draft copy")}, "psk:Text")
        if wm is not None:
            subs = [n[1] for n in t.names(wm, "Feature")]
            c.expect(case, subs == SUBS, "sub-features %r" % subs)
    t, wm = watermark(c, "wm-none", {51: 0})
    c.expect("wm-none", wm is None, "selection 0 writes a watermark")
    t, wm = watermark(c, "wm-8", {51: 8})
    c.expect("wm-8", wm is None, "selection 8 writes a watermark")
    for (mode, x, y), name in [((0, 1, 1), "WatermarkPositionCenter"), ((1, 20, 20), "WatermarkPositionTopLeft"),
                               ((1, 80, 20), "WatermarkPositionTopRight"), ((1, 20, 80), "WatermarkPositionBottomLeft"),
                               ((1, 80, 80), "WatermarkPositionBottomRight")]:
        case = "wm-pos-%s" % name
        t, wm = watermark(c, case, {65: mode, 66: x, 67: y})
        c.expect(case, sub_option(t, wm, "WatermarkPosition") == [(PRIV, name)], "position")
    for v, name in enumerate(["WatermarkAngleDiagonal", "WatermarkAngleHorizontal", "WatermarkAngleVertical"]):
        t, wm = watermark(c, "wm-angle-%d" % v, {59: v})
        c.expect("wm-angle-%d" % v, sub_option(t, wm, "WatermarkAngle") == [(PRIV, name)], "angle")
    t, wm = watermark(c, "wm-font", {55: 72})
    f = t.feature(PRIV, "WatermarkFontType", wm) if wm is not None else None
    c.expect("wm-font", f is not None and option_of(t, f) == [(PRIV, "TimesNewRoman")], "font keyword")
    if f is not None and t.children(f, "Option"):
        c.expect("wm-font", scored_values(t, t.children(f, "Option")[0]) == {(PSK, "FontSize"): ((XSD, "integer"), "72")},
                 "font size")
    for item, name in [(57, "WatermarkStyleItalic"), (56, "WatermarkStyleBold"), (69, "WatermarkFirstPage")]:
        for v, opt in [(0, "Off"), (1, "On"), (2, "On")]:
            case = "wm-%s-%d" % (name, v)
            t, wm = watermark(c, case, {item: v})
            c.expect(case, sub_option(t, wm, name) == [(PSK, opt)], "%r" % (sub_option(t, wm, name),))
    colours = [(0x000000, "Black"), (0x808080, "Gray"), (0x0000FF, "Red"), (0x00FFFF, "Yellow"), (0x008000, "Green"),
               (0xFFFF00, "Cyan"), (0xFF0000, "Blue"), (0xFF00FF, "Magenta"), (0xE6D8AD, "LightBlue"),
               (0x800080, "Purple")]
    for v, name in colours:
        case = "wm-colour-%s" % name
        t, wm = watermark(c, case, {58: v})
        c.expect(case, sub_option(t, wm, "WatermarkTextColor") == [(PRIV, "WatermarkTextColor" + name)], "colour")
    for v, pct in enumerate([10, 20, 35, 50, 70, 90, 100]):
        case = "wm-density-%d" % v
        t, wm = watermark(c, case, {68: v})
        c.expect(case, sub_option(t, wm, "WatermarkTextDensity") == [(PRIV, "WatermarkTextDensity%d" % pct)], "density")
    # A value without an option of its own ends the watermark before its sub-feature.
    for case, items, last in [("wm-odd-corner", {65: 1, 66: 30, 67: 30}, None),
                              ("wm-free-angle", {59: 3}, "WatermarkPosition"),
                              ("wm-odd-colour", {58: 0x123456}, "WatermarkStyleBold"),
                              ("wm-density-7", {68: 7}, "WatermarkTextColor")]:
        t, wm = watermark(c, case, items)
        subs = [n[1] for n in t.names(wm, "Feature")] if wm is not None else None
        want = SUBS[:SUBS.index(last) + 1] if last else []
        c.expect(case, subs == want, "sub-features %r" % subs)


# Ticket -> DEVMODE -> ticket. The first ticket is written by the driver from
# these settings; the differences the conversions leave are listed here.
ROUND = [
    ("scale-100", ["--set", "48=100"], False), ("scale-20", ["--set", "48=20"], False),
    ("scale-300", ["--set", "48=300"], False),
    ("nup-1", ["--nup", "1"], False), ("nup-2", ["--nup", "2"], False), ("nup-4", ["--nup", "4"], False),
    ("nup-6", ["--nup", "6"], False), ("nup-9", ["--nup", "9"], False), ("nup-16", ["--nup", "16"], False),
    ("nup-booklet", ["--nup", "Booklet"], False),
    ("log-off", ["--set", "39=19"], False), ("log-on", ["--set", "39=20", "--text", "40=alice", "--text", "41=77"], False),
] + [("type-%d" % t, ["--set", "38=%d" % t, "--text", "40=u%d" % t, "--text", "44=" + SECRET, "--text", "42=Ann",
                      "--text", "43=job%d" % t], False) for t in range(11, 18)] + [
    ("double-dir-%d" % d, ["--nup", "4", "--set", "71=%d" % d], True) for d in range(4)] + [
    ("double-%d-%d" % (i, v), ["--set", "%d=%d" % (i, v)], True) for i in (70, 93, 94) for v in (0, 1)] + [
    ("double-binding-%d" % v, ["--nup", "Booklet", "--set", "90=%d" % v], True) for v in (0, 1)] + [
    ("double-watermark", ["--set", "51=1", "--text", "53=Hi", "--text", "54=Arial"], True)]


def normalise(t):
    """Applies the differences the conversions leave, then gives the canonical form."""
    root = t.root
    # The reader takes no user ID under job types 14-16: the second ticket has the fresh DEVMODE's empty one.
    f = t.feature(PRIV, "JobDerPrintJob")
    for opt in (t.children(f, "Option") if f is not None else []):
        if t.resolve(opt, opt.get("name")) in [(PRIV, "DerPrintHold"), (PRIV, "DerPrintStored"),
                                               (PRIV, "DerPrintStoreAndPrint")]:
            for s in t.children(opt, "ScoredProperty", PRIV, "DerUserID"):
                for v in t.children(s, "Value"):
                    v.text = None
    # Booklet comes back as one page per sheet: its binding option as None.
    b = t.feature(PRIV, "JobDerBookletLayout")
    for opt in (t.children(b, "Option") if b is not None else []):
        opt.set("name", opt.get("name").split(":")[0] + ":None")
    # The watermark has no reader.
    for wm in t.children(root, "Feature", PRIV, "PageWatermark"):
        root.remove(wm)
    return ET.canonicalize(ET.tostring(root), strip_text=True)


def check_round(c):
    skeleton = os.path.join(c.opts.fixtures, "skeleton-ns0000.xml")
    for case, args, double in ROUND:
        tool = c.opts.tool_double if double else c.opts.tool
        first = os.path.join(c.opts.work, "round-%s-1.xml" % case)
        second = os.path.join(c.opts.work, "round-%s-2.xml" % case)
        rc1, _ = run(tool, ["d2t", "--ticket", skeleton, "--out", first] + args)
        rc2, _ = run(tool, ["round", "--ticket", first, "--skeleton", skeleton, "--out", second])
        c.expect(case, rc1 == 0 and rc2 == 0, "results %d %d" % (rc1, rc2))
        a = Ticket(open(first, "rb").read())
        b = Ticket(open(second, "rb").read())
        raw_equal = ET.canonicalize(ET.tostring(a.root), strip_text=True) == \
            ET.canonicalize(ET.tostring(b.root), strip_text=True)
        c.expect(case, normalise(a) == normalise(b), "tickets differ beyond the listed differences")
        # The listed differences are real where they apply and nowhere else.
        expect_diff = case in ("type-14", "type-15", "type-16", "nup-booklet", "double-watermark",
                               "double-binding-0", "double-binding-1")
        c.expect(case, raw_equal != expect_diff, "raw equality %s" % raw_equal)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--tool-double", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("parts", nargs="*", default=["d2t", "round"])
    opts = ap.parse_args()
    os.makedirs(opts.work, exist_ok=True)
    c = Checker(opts)
    if "d2t" in opts.parts:
        check_d2t(c)
    if "round" in opts.parts:
        check_round(c)
    for f in c.failures:
        print("FAIL " + f)
    print("%d checks, %d failed" % (c.count, len(c.failures)))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
