#!/usr/bin/env python3
"""Generates the markup schema tables of the XPS layer.

Input: the element list below (vocabularies, attributes with their kinds,
content-model expressions and handler names). Output:
  xps_schema_records.h  one record struct per element, the descriptor names
  xps_schema_tables.cpp the descriptors, attribute sets, content automata,
                        the generated start/end handlers and the enumeration
                        converters.
Each content model becomes the minimal deterministic automaton of its
expression (position automaton, subset construction, state minimisation).

The handlers and converters written in the page and job libraries are not
named by the tables: each has a field in XPSSchemaHandlers, a table the parser
is handed when it is created, and the descriptors point at a forwarding
function here that calls through it. The page and job libraries each fill
their fields (xps_schema_fill_page.cpp, xps_schema_fill_run.cpp).

Usage: xps_schema_gen.py OUTDIR
"""
import os
import sys

# ---------------------------------------------------------------- namespaces
NS_PSF, NS_PSK, NS_XPS, NS_DC, NS_DS, NS_KEY, NS_MC, NS_CT, NS_CP, NS_REL = range(10)
NS_PRIV, NS_PRIV_IGN, NS_XSD, NS_XSI, NS_XML = range(10, 15)
# The C names of the namespace texts (core/xps/markup/xps_namespaces.h), by entry.
NS_C = ["XPSNS_PSF", "XPSNS_PSK", "XPSNS_XPS", "XPSNS_DC", "XPSNS_DS", "XPSNS_KEY", "XPSNS_MC",
        "XPSNS_CT", "XPSNS_CP", "XPSNS_REL", "XPSNS_PRIVATE", "XPSNS_PRIVATE_IGNORABLE",
        "XPSNS_XSD", "XPSNS_XSI", "XPSNS_XML"]

# ---------------------------------------------------------------- kinds
# kind -> (C field type, parse function, free function)
KINDS = {
    "text": ("char*", "XPSParseString", "XPSFreeString"),
    "number": ("double", "XPSParseDouble", None),
    "unit": ("double", "XPSParseUnitInterval", None),
    "nonneg": ("double", "XPSParseNonNegative", None),
    "atleast1": ("double", "XPSParseAtLeastOne", None),
    "bool": ("int32_t", "XPSParseBoolean", None),
    "int1": ("int32_t", "XPSParseInteger", None),
    "bidi": ("int32_t", "XPSParseBidiLevel", None),
    "part": ("char*", "XPSResolvePartName", "XPSFreePartName"),
    "name": ("char*", "XPSParseName", "XPSFreeName"),
    "id": ("char*", "XPSParseXmlId", "XPSFreeName"),
    "lang": ("char*", "XPSParseXmlLang", "XPSFreeXmlLang"),
    "qname": ("XPSQName", "XPSResolveQName", "XPSFreeQName"),
    "key": ("void*", "XPSParseResourceKey", "XPSFreeResourceKey"),
    "rref": ("void*", "XPSRMFindResource", "XPSRMFreeResourceRef"),
    "matrix": ("XPSMatrixValue", "XPSParseMatrixAttribute", None),
    "transform": ("void*", "XPSParseTransformAttribute", "XPSReleaseAttributeObject"),
    "brush": ("void*", "XPSParseBrushAttribute", "XPSReleaseAttributeObject"),
    "geometry": ("void*", "XPSST_RscRefAbbrGeomFParse", "XPSReleaseAttributeObject"),
    "rect": ("XPSRectValue", "XPSParseRect", None),
    "imgsrc": ("XPSImageSourceValue", "XPSParseImageSource", "XPSFreeImageSource"),
    "box": ("XPSRectValue", "XPSParseBox", None),
    "prefixlist": ("const char**", "XPSMCParseRequires", "XPSMCFreeRequires"),
}

ENUMS = [
    ("XPSST_SweepDirection", ["Clockwise", "Counterclockwise"]),
    ("XPSST_DashCap", ["Flat", "Round", "Square", "Triangle"]),
    ("XPSST_LineCap", ["Flat", "Round", "Square", "Triangle"]),
    ("XPSST_LineJoin", ["Miter", "Bevel", "Round"]),
    ("XPSST_TileMode", ["None", "Tile", "FlipX", "FlipY", "FlipXY"]),
    ("XPSST_ClrIntMode", ["ScRgbLinearInterpolation", "SRgbLinearInterpolation"]),
    ("XPSST_SpreadMethod", ["Pad", "Reflect", "Repeat"]),
    ("XPSST_FillRule", ["EvenOdd", "NonZero"]),
    ("XPSST_EdgeMode", ["Aliased"]),
    ("XPSST_StyleSimulations", ["None", "ItalicSimulation", "BoldSimulation", "BoldItalicSimulation"]),
    ("XPSST_ViewUnits", ["Absolute"]),
    ("XPSST_MappingMode", ["Absolute"]),
    ("XPSRelST_TargetMode", ["External", "Internal"]),
    ("XPSDSST_FragmentType", ["Content", "Header", "Footer"]),
]
for name, _ in ENUMS:
    KINDS["enum:" + name] = ("int32_t", name + "FParse", None)

# ---------------------------------------------------------------- vocabularies
# prefix: handler-name prefix; ns: namespace entry
VOCAB = {
    "xps": ("", NS_XPS),
    "rel": ("Rel", NS_REL),
    "ct": ("CT", NS_CT),
    "dc": ("DC", NS_DC),
    "pt": ("PT", NS_PSF),
    "mc": ("MC", NS_MC),
}

BRUSH = "(LinearGradientBrush or RadialGradientBrush or ImageBrush or VisualBrush or SolidColorBrush)"
VISUAL = "(Canvas or Path or Glyphs)"

# Element: (vocab, name, [(attribute, kind)], content expression, start, child, end, extras)
# Handler values: "gen" = generated here, None = none, other = external function name.
# extras: list of (C type, field name) appended behind the attribute fields.
E = []


def el(vocab, name, attrs, content, start, child, end, extras=()):
    E.append(dict(vocab=vocab, name=name, attrs=attrs, content=content, start=start,
                  child=child, end=end, extras=list(extras)))


RENDER = [("RenderTransform", "transform"), ("Clip", "geometry"), ("Opacity", "unit"),
          ("OpacityMask", "rref")]

el("xps", "ArcSegment", [("Point", "text"), ("Size", "text"), ("RotationAngle", "number"),
                         ("IsLargeArc", "bool"), ("SweepDirection", "enum:XPSST_SweepDirection"),
                         ("IsStroked", "bool")], "none",
   "XPSArcSegmentStart", None, "XPSArcSegmentEnd")
el("xps", "Canvas", RENDER + [("Name", "name"), ("RenderOptions.EdgeMode", "enum:XPSST_EdgeMode"),
                              ("FixedPage.NavigateUri", "part"), ("xml:lang", "lang"), ("x:Key", "key"),
                              ("AutomationProperties.Name", "text"),
                              ("AutomationProperties.HelpText", "text")],
   f"{VISUAL}* (Canvas.Resources {VISUAL}*)? (Canvas.RenderTransform {VISUAL}*)? "
   f"(Canvas.Clip {VISUAL}*)? (Canvas.OpacityMask {VISUAL}*)?",
   "XPSCanvasStart", "XPSCanvasAddChild", "XPSCanvasEnd", [("uintptr_t", "handlerWord")])
el("xps", "DocumentReference", [("Source", "part")], "none",
   "gen", None, "XPSDocumentReferenceEnd")
el("xps", "FixedDocument", [], "PageContent+", "gen", None, "gen")
el("xps", "FixedDocumentSequence", [], "DocumentReference+", "gen", None, "gen")
el("xps", "FixedPage", [("Width", "atleast1"), ("Height", "atleast1"), ("ContentBox", "box"),
                        ("BleedBox", "box"), ("xml:lang", "lang"), ("Name", "name"),
                        ("priv:Opaque", "text")],
   f"{VISUAL}* (FixedPage.Resources {VISUAL}*)?",
   "XPSFixedPageStart", "XPSFixedPageAddChild", "XPSFixedPageEnd", [("uint32_t", "handlerState")])
el("xps", "Glyphs", [("BidiLevel", "bidi"), ("CaretStops", "text"), ("DeviceFontName", "text"),
                     ("Fill", "brush"), ("FontRenderingEmSize", "nonneg"), ("FontUri", "part"),
                     ("OriginX", "number"), ("OriginY", "number"), ("IsSideways", "bool"),
                     ("Indices", "text"), ("UnicodeString", "text"),
                     ("StyleSimulations", "enum:XPSST_StyleSimulations")] + RENDER +
   [("Name", "name"), ("FixedPage.NavigateUri", "part"), ("xml:lang", "lang"), ("x:Key", "key")],
   "Glyphs.RenderTransform? Glyphs.Clip? Glyphs.OpacityMask? Glyphs.Fill?",
   "XPSGlyphsStart", None, "XPSGlyphsEnd")
el("xps", "GradientStop", [("Color", "text"), ("Offset", "number")], "none",
   "gen", None, "XPSGradientStopEnd")
el("xps", "ImageBrush", [("Opacity", "unit"), ("x:Key", "key"), ("Transform", "transform"),
                         ("Viewbox", "rect"), ("Viewport", "rect"), ("TileMode", "enum:XPSST_TileMode"),
                         ("ViewboxUnits", "enum:XPSST_ViewUnits"),
                         ("ViewportUnits", "enum:XPSST_ViewUnits"), ("ImageSource", "imgsrc")],
   "ImageBrush.Transform?", "gen", None, "XPSImageBrushEnd")
GRADIENT = [("Opacity", "unit"), ("x:Key", "key"), ("ColorInterpolationMode", "enum:XPSST_ClrIntMode"),
            ("SpreadMethod", "enum:XPSST_SpreadMethod"), ("MappingMode", "enum:XPSST_MappingMode"),
            ("Transform", "transform")]
el("xps", "LinearGradientBrush", GRADIENT + [("StartPoint", "text"), ("EndPoint", "text")],
   "LinearGradientBrush.Transform? LinearGradientBrush.GradientStops",
   "XPSLinearGradientBrushStart", None, "XPSLinearGradientBrushEnd")
el("xps", "LinkTarget", [("Name", "name")], "none", "gen", None, "gen")
el("xps", "MatrixTransform", [("Matrix", "matrix"), ("x:Key", "key")], "none",
   "gen", None, "XPSMatrixTransformEnd")
el("xps", "PageContent", [("Source", "part"), ("Width", "atleast1"), ("Height", "atleast1")],
   "PageContent.LinkTargets?", "gen", None, "XPSPageContentEnd")
el("xps", "Path", [("Data", "geometry"), ("Fill", "brush")] + RENDER +
   [("Stroke", "brush"), ("StrokeDashArray", "text"), ("StrokeDashCap", "enum:XPSST_DashCap"),
    ("StrokeDashOffset", "number"), ("StrokeEndLineCap", "enum:XPSST_LineCap"),
    ("StrokeStartLineCap", "enum:XPSST_LineCap"), ("StrokeLineJoin", "enum:XPSST_LineJoin"),
    ("StrokeMiterLimit", "atleast1"), ("StrokeThickness", "nonneg"), ("Name", "name"),
    ("FixedPage.NavigateUri", "part"), ("xml:lang", "lang"), ("x:Key", "key"),
    ("AutomationProperties.Name", "text"), ("AutomationProperties.HelpText", "text"),
    ("SnapsToDevicePixels", "bool")],
   "Path.RenderTransform? Path.Clip? Path.OpacityMask? Path.Fill? Path.Stroke? Path.Data?",
   "gen", None, "XPSPathEnd")
el("xps", "PathFigure", [("IsClosed", "bool"), ("StartPoint", "text"), ("IsFilled", "bool")],
   "(ArcSegment or PolyBezierSegment or PolyQuadraticBezierSegment or PolyLineSegment)+",
   "XPSPathFigureStart", None, "XPSPathFigureEnd")
el("xps", "PathGeometry", [("Figures", "text"), ("FillRule", "enum:XPSST_FillRule"),
                           ("Transform", "transform"), ("x:Key", "key")],
   "PathFigure* (PathGeometry.Transform PathFigure*)?",
   "gen", "XPSPathGeometryAddFigure", "XPSPathGeometryEnd")
for seg in ("PolyBezierSegment", "PolyLineSegment", "PolyQuadraticBezierSegment"):
    el("xps", seg, [("Points", "text"), ("IsStroked", "bool")], "none",
       f"XPS{seg}Start", None, f"XPS{seg}End")
el("xps", "RadialGradientBrush", GRADIENT + [("Center", "text"), ("GradientOrigin", "text"),
                                             ("RadiusX", "nonneg"), ("RadiusY", "nonneg")],
   "RadialGradientBrush.Transform? RadialGradientBrush.GradientStops",
   "XPSRadialGradientBrushStart", None, "XPSRadialGradientBrushEnd")
el("xps", "ResourceDictionary", [("Source", "part")],
   "(Canvas or LinearGradientBrush or RadialGradientBrush or Path or PathGeometry or Glyphs or "
   "MatrixTransform or ImageBrush or VisualBrush or SolidColorBrush)*",
   "XPSResourceDictionaryStart", "XPSResourceDictionaryAddChild", "XPSResourceDictionaryEnd",
   [("uint32_t", "mode")])
el("xps", "SolidColorBrush", [("Opacity", "unit"), ("x:Key", "key"), ("Color", "text")], "none",
   "gen", None, "XPSSolidColorBrushEnd")
el("xps", "VisualBrush", [("Opacity", "unit"), ("x:Key", "key"), ("Transform", "transform"),
                          ("Viewbox", "rect"), ("Viewport", "rect"), ("TileMode", "enum:XPSST_TileMode"),
                          ("ViewboxUnits", "enum:XPSST_ViewUnits"),
                          ("ViewportUnits", "enum:XPSST_ViewUnits"), ("Visual", "rref")],
   "VisualBrush.Transform? VisualBrush.Visual?", "gen", None, "XPSVisualBrushEnd")

# Property elements: (name, children, start, child, end); "gen"/"add" shorthands.
PROPS = [
    ("Canvas.Clip", "PathGeometry", "gen", "add", "gen"),
    ("Canvas.OpacityMask", BRUSH, "gen", "add", "gen"),
    ("Canvas.RenderTransform", "MatrixTransform", "gen", "add", "gen"),
    ("Canvas.Resources", "ResourceDictionary?", "ext", "add", "ext"),
    ("FixedPage.Resources", "ResourceDictionary?", "ext", "add", "ext"),
    ("Glyphs.Clip", "PathGeometry", "gen", "add", "gen"),
    ("Glyphs.Fill", BRUSH, "gen", "add", "gen"),
    ("Glyphs.OpacityMask", BRUSH, "gen", "add", "gen"),
    ("Glyphs.RenderTransform", "MatrixTransform", "gen", "add", "gen"),
    ("ImageBrush.Transform", "MatrixTransform", "gen", "add", "gen"),
    ("LinearGradientBrush.GradientStops", "GradientStop GradientStop GradientStop*", "ext", None, "ext"),
    ("LinearGradientBrush.Transform", "MatrixTransform", "gen", "add", "gen"),
    ("PageContent.LinkTargets", "LinkTarget+", "gen", None, "gen"),
    ("Path.Clip", "PathGeometry", "gen", "add", "gen"),
    ("Path.Data", "PathGeometry", "gen", "add", "gen"),
    ("Path.Fill", BRUSH, "gen", "add", "gen"),
    ("Path.OpacityMask", BRUSH, "gen", "add", "gen"),
    ("Path.RenderTransform", "MatrixTransform", "gen", "add", "gen"),
    ("Path.Stroke", BRUSH, "gen", "add", "gen"),
    ("PathGeometry.Transform", "MatrixTransform", "gen", "add", "gen"),
    ("RadialGradientBrush.GradientStops", "GradientStop GradientStop GradientStop*", "ext", None, "ext"),
    ("RadialGradientBrush.Transform", "MatrixTransform", "gen", "add", "gen"),
    ("VisualBrush.Transform", "MatrixTransform", "gen", "add", "gen"),
    ("VisualBrush.Visual", VISUAL, "gen", "add", "gen"),
]
for name, children, start, child, end in PROPS:
    base = "XPS" + name.replace(".", "_")
    el("xps", name, [], children,
       "gen" if start == "gen" else base + "Start",
       base + "AddChild" if child == "add" else None,
       "gen" if end == "gen" else base + "End")

el("rel", "Relationship", [("TargetMode", "enum:XPSRelST_TargetMode"), ("Target", "part"),
                           ("Type", "part"), ("Id", "id")], "none",
   "gen", None, "XPSRelRelationshipEnd")
el("rel", "Relationships", [], "Relationship*", "gen", None, "gen")
el("ct", "Default", [("Extension", "text"), ("ContentType", "text")], "none",
   "XPSCTDefaultStart", None, "gen")
el("ct", "Override", [("ContentType", "text"), ("PartName", "part")], "none",
   "XPSCTOverrideStart", None, "gen")
el("ct", "Types", [], "(Override or Default)*", "gen", None, "gen")
el("dc", "Discard", [("SentinelPage", "part"), ("Target", "part")], "none",
   "XPSDCDiscardStart", None, "gen")
el("dc", "DiscardControl", [], "Discard*", "gen", None, "gen")

el("pt", "Feature", [("name", "qname")], "(Feature or Option)+", "XPSPTFeatureStart", None, "XPSPTNodeEnd")
el("pt", "Option", [("name", "qname")], "(Property or Feature or ScoredProperty)*",
   "XPSPTOptionStart", None, "XPSPTNodeEnd")
el("pt", "ParameterInit", [("name", "qname")], "Value",
   "XPSPTParameterInitStart", None, "XPSPTParameterInitEnd")
el("pt", "ParameterRef", [("name", "qname")], "none", "XPSPTParameterRefStart", None, "XPSPTNodeEnd")
el("pt", "PrintTicket", [("version", "text")], "(Property or Feature or ParameterInit)*",
   "XPSPTPrintTicketStart", None, "XPSPTPrintTicketEnd")
el("pt", "Property", [("name", "qname")], "(Property or ScoredProperty or Value)+",
   "XPSPTPropertyStart", None, "XPSPTNodeEnd")
el("pt", "ScoredProperty", [("name", "qname")], "(ParameterRef or Value) (Property or ScoredProperty)*",
   "XPSPTScoredPropertyStart", None, "XPSPTNodeEnd")
el("pt", "Value", [("xsi:type", "qname")], "none", "XPSPTValueStart", None, "XPSPTValueEnd")

# Markup compatibility: their automata are replaced at start (Choice, Fallback,
# ProcessContent) or are the fixed two-state automaton (AlternateContent).
# A Choice after the Fallback is admitted by the automaton so that its start
# handler can report the misplaced Fallback (19) rather than an unknown element.
el("mc", "AlternateContent", [], "Choice* (Fallback Choice*)?", "XPSMCAlternateContentStart", "nothing",
   "XPSMCAlternateContentEnd", [("uint32_t", "selected"), ("uint32_t", "fallbackSeen"),
                                ("uint32_t", "choiceCount")])
el("mc", "Choice", [("Requires", "prefixlist")], "none*", "XPSMCChoiceStart", "nothing", "XPSMCChoiceEnd")
el("mc", "Fallback", [], "none*", "XPSMCFallbackStart", "nothing", "XPSMCFallbackEnd")
el("mc", "ProcessContent", [], "none*", "XPSMCProcessContentStart", "nothing", "XPSMCProcessContentEnd")


# ---------------------------------------------------------------- content models
def tokenize(expr):
    out, i = [], 0
    while i < len(expr):
        c = expr[i]
        if c.isspace():
            i += 1
        elif c in "()?*+":
            out.append(c)
            i += 1
        else:
            j = i
            while j < len(expr) and not expr[j].isspace() and expr[j] not in "()?*+":
                j += 1
            out.append(expr[i:j])
            i = j
    return out


def parse_expr(tokens):
    """Returns an AST: ('seq', [..]), ('alt', [..]), ('rep', node, op), ('sym', name), ('eps',)."""
    pos = [0]

    def peek():
        return tokens[pos[0]] if pos[0] < len(tokens) else None

    def seq():
        items = []
        while peek() not in (None, ")", "or"):
            items.append(postfix())
        return ("seq", items)

    def alt():
        first = seq()
        opts = [first]
        while peek() == "or":
            pos[0] += 1
            opts.append(seq())
        return opts[0] if len(opts) == 1 else ("alt", opts)

    def postfix():
        t = peek()
        pos[0] += 1
        if t == "(":
            node = alt()
            assert peek() == ")", tokens
            pos[0] += 1
        elif t == "none":
            node = ("eps",)
        else:
            node = ("sym", t)
        while peek() in ("?", "*", "+"):
            node = ("rep", node, peek())
            pos[0] += 1
        return node

    node = alt()
    assert pos[0] == len(tokens), tokens
    return node


def glushkov(node):
    """Position automaton: returns (positions list of names, first, last, follow, nullable)."""
    names = []
    follow = {}

    def walk(n):
        kind = n[0]
        if kind == "eps":
            return set(), set(), True
        if kind == "sym":
            p = len(names)
            names.append(n[1])
            follow[p] = set()
            return {p}, {p}, False
        if kind == "seq":
            first, last, nullable = set(), set(), True
            for item in n[1]:
                f, l, nl = walk(item)
                for p in last:
                    follow[p] |= f
                if nullable:
                    first |= f
                last = (last | l) if nl else l
                nullable = nullable and nl
            return first, last, nullable
        if kind == "alt":
            first, last, nullable = set(), set(), False
            for item in n[1]:
                f, l, nl = walk(item)
                first |= f
                last |= l
                nullable = nullable or nl
            return first, last, nullable
        if kind == "rep":
            f, l, nl = walk(n[1])
            if n[2] in "*+":
                for p in l:
                    follow[p] |= f
            return f, l, nl or n[2] in "?*"
        raise ValueError(n)

    first, last, nullable = walk(node)
    return names, first, last, follow, nullable


def build_dfa(expr):
    """Minimal DFA over child names: list of states (accepting, [(name, next)]), start 0."""
    if expr == "none*":  # accepting, no transitions (replaced at start)
        return [(True, [])]
    names, first, last, follow, nullable = glushkov(parse_expr(tokenize(expr)))
    start = ("start",)
    states = {start: 0}
    order = [start]
    trans = {}
    accepting = {}
    i = 0
    while i < len(order):
        s = order[i]
        i += 1
        reach = first if s == start else set().union(*[follow[p] for p in s]) if s else set()
        accepting[s] = nullable if s == start else bool(set(s) & last)
        by_name = {}
        for p in sorted(reach):
            by_name.setdefault(names[p], set()).add(p)
        trans[s] = []
        for nm in sorted(by_name, key=lambda n: min(by_name[n])):
            t = frozenset(by_name[nm])
            if t not in states:
                states[t] = len(order)
                order.append(t)
            trans[s].append((nm, t))
    # Moore minimisation
    alphabet = sorted({nm for s in order for nm, _ in trans[s]})
    part = {s: (1 if accepting[s] else 0) for s in order}
    while True:
        sig = {s: (part[s], tuple(part.get(dict(trans[s]).get(a), -1) if a in dict(trans[s]) else -1
                                  for a in alphabet)) for s in order}
        ids = {}
        new = {}
        for s in order:
            new[s] = ids.setdefault(sig[s], len(ids))
        if len(set(new.values())) == len(set(part.values())):
            part = new
            break
        part = new
    # renumber by first appearance in BFS order so the start state is 0
    remap = {}
    for s in order:
        remap.setdefault(part[s], len(remap))
    out = [None] * len(remap)
    for s in order:
        k = remap[part[s]]
        if out[k] is None:
            out[k] = (accepting[s], [(nm, remap[part[t]]) for nm, t in trans[s]])
    return out


# ---------------------------------------------------------------- emit
def cname(e):
    return VOCAB[e["vocab"]][0] + e["name"].replace(".", "_")


def desc_name(e):
    return "XPSDesc_" + cname(e)


def record_name(e):
    return "XPS" + cname(e) + "Record"


def field_name(attr):
    return attr.replace(".", "_").replace(":", "_")


def attr_ns(e, attr):
    if attr.startswith("x:"):
        return NS_KEY, attr[2:]
    if attr.startswith("xml:"):
        return NS_XML, attr[4:]
    if attr.startswith("xsi:"):
        return NS_XSI, attr[4:]
    if attr.startswith("priv:"):
        return NS_PRIV_IGN, attr[5:]
    if e["vocab"] == "mc" and attr == "Requires":
        return NS_MC, attr
    return VOCAB[e["vocab"]][1], attr


def handler_name(e, which):
    h = e[which]
    if h == "gen":
        return "XPS" + cname(e) + ("Start" if which == "start" else "End")
    if h == "nothing":
        return "XPSChildNothing"
    return h


# Handlers and converters of the xps vocabulary that the markup layer defines
# itself (the resource dictionaries); every other external one of that
# vocabulary, and the object-valued converters, are written by a later library.
MARKUP_OWN = {"XPSResourceDictionaryStart", "XPSResourceDictionaryAddChild", "XPSResourceDictionaryEnd",
              "XPSCanvas_ResourcesStart", "XPSCanvas_ResourcesAddChild", "XPSCanvas_ResourcesEnd",
              "XPSFixedPage_ResourcesStart", "XPSFixedPage_ResourcesAddChild", "XPSFixedPage_ResourcesEnd"}
OUTSIDE_KINDS = ("matrix", "transform", "brush", "geometry", "rect", "imgsrc", "box")
# The job library's share (document traversal); the rest belongs to the page library.
RUN_OWN = {"XPSFixedPageStart", "XPSFixedPageAddChild", "XPSFixedPageEnd", "XPSDocumentReferenceEnd",
           "XPSPageContentEnd", "XPSParseBox"}
SIGNATURES = {
    "START": ("XPSStartHandler", "XPSParser* parser, XPSElementRecord* record, const char** attributes",
              "parser, record, attributes"),
    "CHILD": ("XPSChildHandler", "XPSParser* parser, XPSElementRecord* record, CoreRefObject* resource",
              "parser, record, resource"),
    "END": ("XPSEndHandler", "XPSParser* parser, XPSElementRecord* record, int32_t status",
            "parser, record, status"),
    "PARSE": ("XPSAttributeParseFn", "XPSParser* parser, const char* value, void* field", "parser, value, field"),
    "FREE": ("XPSAttributeFreeFn", "XPSParser* parser, void* field", "parser, field"),
}


def outside_functions():
    """(kind, name, library) of every handler and converter the tables reach through the handler table."""
    out = {}
    for e in E:
        if e["vocab"] == "xps":
            for which, kind in (("start", "START"), ("child", "CHILD"), ("end", "END")):
                h = e[which]
                if h and h not in ("gen", "nothing") and h not in MARKUP_OWN:
                    out.setdefault(h, kind)
        for attr, k in e["attrs"]:
            if k in OUTSIDE_KINDS:
                out.setdefault(KINDS[k][1], "PARSE")
                if KINDS[k][2]:
                    out.setdefault(KINDS[k][2], "FREE")
    return [(kind, n, "run" if n in RUN_OWN else "page") for n, kind in sorted(out.items())]


def call_name(name, outside):
    return "XPSSchemaCall_" + name if name in outside else name


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    by_vocab_name = {}
    for e in E:
        by_vocab_name[(e["vocab"], e["name"])] = e

    h = []
    h.append("// Generated by core/xps/markup/xps_schema_gen.py: element records and descriptors.")
    h.append("#pragma once\n")
    h.append('#include "core/xps/markup/xps_markup.h"\n')
    for e in E:
        h.append(f"struct {record_name(e)} {{")
        h.append("  XPSElementRecord common;")
        for attr, kind in e["attrs"]:
            h.append(f"  {KINDS[kind][0]} {field_name(attr)};")
        for ctype, fname in e["extras"]:
            h.append(f"  {ctype} {fname};")
        h.append("};")
    h.append("")
    for e in E:
        h.append(f"extern const XPSElementDescriptor {desc_name(e)};")
    h.append("")
    h.append("// Number of element descriptors and a table of all of them, in schema order.")
    h.append(f"constexpr int XPS_SCHEMA_ELEMENT_COUNT = {len(E)};")
    h.append("extern const XPSElementDescriptor* const XPSSchemaElements[XPS_SCHEMA_ELEMENT_COUNT];")
    h.append("")
    h.append("// Handlers and converters the tables name (generated or written elsewhere).")
    decl_start, decl_child, decl_end, decl_parse, decl_free = set(), set(), set(), set(), set()
    for e in E:
        if e["start"]:
            decl_start.add(handler_name(e, "start"))
        if e["child"]:
            decl_child.add(handler_name(e, "child"))
        if e["end"]:
            decl_end.add(handler_name(e, "end"))
        for attr, kind in e["attrs"]:
            decl_parse.add(KINDS[kind][1])
            if KINDS[kind][2]:
                decl_free.add(KINDS[kind][2])
    for n in sorted(decl_start):
        h.append(f"int32_t {n}(XPSParser* parser, XPSElementRecord* record, const char** attributes);")
    for n in sorted(decl_child):
        h.append(f"int32_t {n}(XPSParser* parser, XPSElementRecord* record, CoreRefObject* resource);")
    for n in sorted(decl_end):
        h.append(f"int32_t {n}(XPSParser* parser, XPSElementRecord* record, int32_t status);")
    for n in sorted(decl_parse):
        h.append(f"int32_t {n}(XPSParser* parser, const char* value, void* field);")
    for n in sorted(decl_free):
        h.append(f"int32_t {n}(XPSParser* parser, void* field);")
    h.append("")
    outside = outside_functions()
    outside_names = {n for _, n, _ in outside}
    h.append("// The handlers and converters written by the page and job libraries, as")
    h.append("// X(kind, name) with kind START, CHILD, END, PARSE or FREE.")
    for lib in ("page", "run"):
        items = [f"X({k}, {n})" for k, n, l in outside if l == lib]
        h.append(f"#define XPS_SCHEMA_{lib.upper()}_HANDLERS(X) \\")
        h.append(" \\\n".join("  " + i for i in items))
    h.append("")
    h.append("// The table the parser is handed at creation (XPSJob::schemaHandlers): one")
    h.append("// field per function above, called by the forwarding functions the")
    h.append("// descriptors name.")
    h.append("struct XPSSchemaHandlers {")
    for k, n, _ in outside:
        h.append(f"  {SIGNATURES[k][0]} {n};")
    h.append("};")
    for k, n, _ in outside:
        h.append(f"int32_t XPSSchemaCall_{n}({SIGNATURES[k][1]});")
    h.append("// Each fills its library's fields (the page elements; the document traversal).")
    h.append("void XPSSchemaFillPageHandlers(XPSSchemaHandlers* handlers);")
    h.append("void XPSSchemaFillRunHandlers(XPSSchemaHandlers* handlers);")
    h.append("// The function a descriptor's pointer reaches with this table: the table's")
    h.append("// entry for a forwarding function, else the pointer itself.")
    h.append("const void* XPSSchemaHandlerTarget(const XPSSchemaHandlers* handlers, const void* function);")
    h.append("")
    h.append("// Enumeration keyword lists, for callers that print or compare keywords.")
    for name, words in ENUMS:
        h.append(f"constexpr int {name}_COUNT = {len(words)};")
        h.append(f"extern const char* const {name}_Keywords[{len(words)}];")

    c = []
    c.append("// Generated by core/xps/markup/xps_schema_gen.py: schema tables, generated handlers,")
    c.append("// enumeration converters.")
    c.append('#include "core/xps/markup/xps_schema.h"\n')
    c.append("#include <cstddef>\n")
    c.append("#pragma GCC diagnostic ignored \"-Winvalid-offsetof\"\n")

    # enumeration converters
    for name, words in ENUMS:
        lst = ", ".join(f'"{w}"' for w in words)
        c.append(f"const char* const {name}_Keywords[{len(words)}] = {{{lst}}};")
        msg = "Invalid value \\\"%s\\\" for enum \\\"" + name + "\\\". Possible values are " + \
            " ".join("\\\"" + w + "\\\"" for w in words)
        c.append(f"int32_t {name}FParse(XPSParser* parser, const char* value, void* field) {{")
        c.append(f'  return XPSEnumParse(parser, value, field, {name}_Keywords, {len(words)}, "{msg}");')
        c.append("}")
    c.append("")

    # generated start/end handlers
    for e in E:
        if e["start"] == "gen":
            n = handler_name(e, "start")
            c.append(f"int32_t {n}(XPSParser* parser, XPSElementRecord* record, const char** attributes) {{")
            c.append("  return XPSGeneratedStart(parser, record, attributes);")
            c.append("}")
        if e["end"] == "gen":
            n = handler_name(e, "end")
            c.append(f"int32_t {n}(XPSParser* parser, XPSElementRecord* record, int32_t status) {{")
            c.append(f'  return XPSGeneratedEnd(parser, record, status, '
                     f'"Warning: Generated {n} function received error, no cleanup possible");')
            c.append("}")
    c.append("")

    # forwarding functions of the functions written by later libraries; a
    # table without the entry is a program that never set it up
    for k, n, _ in outside:
        c.append(f"int32_t XPSSchemaCall_{n}({SIGNATURES[k][1]}) {{")
        c.append(f"  if (!parser || !parser->handlers || !parser->handlers->{n}) return XPS_E_PARAM;")
        c.append(f"  return parser->handlers->{n}({SIGNATURES[k][2]});")
        c.append("}")
    c.append("const void* XPSSchemaHandlerTarget(const XPSSchemaHandlers* handlers, const void* function) {")
    for k, n, _ in outside:
        c.append(f"  if (function == reinterpret_cast<const void*>(&XPSSchemaCall_{n}))")
        c.append(f"    return handlers ? reinterpret_cast<const void*>(handlers->{n}) : nullptr;")
    c.append("  return function;")
    c.append("}")
    c.append("")

    # attribute sets (shared when attributes, content and extras agree)
    sets = {}
    set_of = {}
    for e in E:
        key = (tuple(e["attrs"]), e["content"], tuple(e["extras"]), e["vocab"])
        if key not in sets:
            sets[key] = e
        set_of[desc_name(e)] = sets[key]

    # forward declarations of states
    for e in sets.values():
        dfa = build_dfa(e["content"])
        e["dfa"] = dfa
        c.append(f"extern const XPSContentState XPSState_{cname(e)}[{len(dfa)}];")
    c.append("")
    for e in sets.values():
        dfa = e["dfa"]
        for i, (acc, tr) in enumerate(dfa):
            if tr:
                items = []
                for nm, nxt in tr:
                    child = by_vocab_name.get((e["vocab"], nm))
                    assert child, (e["name"], nm)
                    items.append(f"{{&{desc_name(child)}, &XPSState_{cname(e)}[{nxt}]}}")
                c.append(f"static const XPSContentTransition XPSTrans_{cname(e)}_{i}[] = {{")
                c.append("  " + ", ".join(items) + "};")
        states = []
        for i, (acc, tr) in enumerate(dfa):
            t = f"XPSTrans_{cname(e)}_{i}" if tr else "nullptr"
            states.append(f"{{{1 if acc else 0}, {len(tr)}, {t}}}")
        c.append(f"const XPSContentState XPSState_{cname(e)}[{len(dfa)}] = {{")
        c.append("  " + ", ".join(states) + "};")
        rec = record_name(e)
        if e["attrs"]:
            c.append(f"static const XPSAttributeDescriptor XPSAttrs_{cname(e)}[] = {{")
            for attr, kind in e["attrs"]:
                ns, local = attr_ns(e, attr)
                ctype, parse, free = KINDS[kind]
                f = field_name(attr)
                c.append(f'  {{{NS_C[ns]}, "{local}", offsetof({rec}, {f}), '
                         f'sizeof((({rec}*)nullptr)->{f}), {call_name(parse, outside_names)}, '
                         f'{call_name(free, outside_names) if free else "XPSFreeNothing"}}},')
            c.append("};")
        attrs = f"XPSAttrs_{cname(e)}" if e["attrs"] else "nullptr"
        c.append(f"static const XPSAttributeSet XPSSet_{cname(e)} = {{&XPSState_{cname(e)}[0], "
                 f"sizeof({rec}), {len(e['attrs'])}, {attrs}}};")
        c.append("")
    for e in E:
        s = set_of[desc_name(e)]
        ns = VOCAB[e["vocab"]][1]
        st = call_name(handler_name(e, "start"), outside_names) if e["start"] else "nullptr"
        ch = call_name(handler_name(e, "child"), outside_names) if e["child"] else "nullptr"
        en = call_name(handler_name(e, "end"), outside_names) if e["end"] else "nullptr"
        c.append(f'extern const XPSElementDescriptor {desc_name(e)} = {{{NS_C[ns]}, '
                 f'"{e["name"]}", &XPSSet_{cname(s)}, {st}, {ch}, {en}}};')
    c.append("")
    c.append("const XPSElementDescriptor* const XPSSchemaElements[XPS_SCHEMA_ELEMENT_COUNT] = {")
    for e in E:
        c.append(f"  &{desc_name(e)},")
    c.append("};")

    def write(path, lines):
        text = "\n".join(lines) + "\n"
        try:
            with open(path) as f:
                if f.read() == text:
                    return
        except OSError:
            pass
        with open(path, "w") as f:
            f.write(text)

    for lib, fn in (("page", "XPSSchemaFillPageHandlers"), ("run", "XPSSchemaFillRunHandlers")):
        f = [f"// Generated by core/xps/markup/xps_schema_gen.py: the {lib} library's handler table entries.",
             '#include "core/xps/markup/xps_schema.h"\n',
             f"void {fn}(XPSSchemaHandlers* handlers) {{"]
        f += [f"  handlers->{n} = {n};" for _, n, l in outside if l == lib]
        f.append("}")
        write(os.path.join(outdir, f"xps_schema_fill_{lib}.cpp"), f)
    write(os.path.join(outdir, "xps_schema_records.h"), h)
    write(os.path.join(outdir, "xps_schema_tables.cpp"), c)


if __name__ == "__main__":
    main()
