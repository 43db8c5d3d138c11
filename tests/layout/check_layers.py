#!/usr/bin/env python3
"""Checks the layer rule of the product code and the architecture map.

Every `#include "..."` of the product folders must name a header of its own
layer or of a layer below it (LAYERS, from the ground up; a layer may include
what the layers it names may include), never a file under tests/, and never a
file that does not exist. The few includes that cross the rule on purpose are
listed in SEAMS with the reason. Every path that docs/ARCHITECTURE.md writes in
backticks must exist.

usage: check_layers.py [ROOT]     (ROOT: the repository, default: this file's ../..)
Prints one line per fault, "FILE:LINE: RULE", and exits 1 when there is any.
"""
import os
import re
import sys

# Layer name -> (folder prefixes it owns, layers it may include directly).
# The order is the ground up; a layer may include every layer below the ones
# it names, as far as they name.
LAYERS = [
    ("platform", ["platform/"], []),
    ("resources", ["resources/"], []),
    ("pm", ["core/pm/"], ["platform"]),
    ("dl", ["core/dl/"], ["pm"]),
    ("state", ["core/state/"], ["dl"]),
    ("ccm", ["core/ccm/"], ["state", "resources"]),
    ("render", ["core/render/"], ["ccm"]),
    ("xrender", ["core/xrender/"], ["ccm"]),
    ("page", ["core/page/"], ["render", "xrender"]),
    ("pdi", ["core/pdi/"], ["page"]),
    ("img", ["core/img/"], ["pdi"]),
    ("fonts", ["core/fonts/"], ["pdi"]),
    # The XPS layer from the ground up: the result codes and the job record,
    # then one folder per job; core/xps/xps_job.cpp files arriving parts.
    ("xps-result", ["core/xps/xps_result."], ["img", "fonts"]),
    ("xps-job", ["core/xps/xps_job.h"], ["xps-result"]),
    ("xps-package", ["core/xps/package/"], ["xps-job"]),
    ("xps-markup", ["core/xps/markup/"], ["xps-package"]),
    ("xps-parts", ["core/xps/parts/"], ["xps-markup"]),
    ("xps-arrival", ["core/xps/xps_job.cpp"], ["xps-parts"]),
    ("xps-ticket", ["core/xps/ticket/"], ["xps-parts"]),
    ("xps-image", ["core/xps/image/"], ["xps-ticket"]),
    ("xps-page", ["core/xps/page/"], ["xps-image"]),
    ("xps-run", ["core/xps/run/"], ["xps-page"]),
    ("xps", ["core/xps/"], ["xps-run", "xps-arrival"]),
    ("driver", ["driver/"], ["platform"]),
    ("filters", ["filters/"], ["xps", "driver"]),
    # The UI plug-in from the ground up; ui/ itself (the plug-in's objects,
    # sheets and exports) stands on all of its folders.
    ("ui-ctrltool", ["ui/ctrltool/"], ["driver"]),
    ("ui-snmp", ["ui/snmp/"], ["ui-ctrltool"]),
    ("ui-supplyview", ["ui/supplyview/"], ["ui-snmp"]),
    ("ui-pages", ["ui/pages/"], ["ui-ctrltool"]),
    ("ui-watermark", ["ui/watermark/"], ["ui-pages"]),
    ("ui-layoutview", ["ui/layoutview/"], ["ui-pages"]),
    ("ui-accessrole", ["ui/accessrole/"], ["ui-supplyview", "ui-watermark", "ui-layoutview"]),
    ("ui-devprop", ["ui/devprop/"], ["ui-supplyview", "ui-watermark", "ui-layoutview"]),
    ("ui-prnproc", ["ui/prnproc/"], ["ui-supplyview", "ui-watermark", "ui-layoutview"]),
    ("ui-ticket", ["ui/ticket/"], ["ui-supplyview", "ui-watermark", "ui-layoutview"]),
    ("ui-docprop", ["ui/docprop/"], ["ui-accessrole", "ui-devprop", "ui-prnproc", "ui-ticket"]),
    ("ui", ["ui/"], ["ui-docprop"]),
    ("tools", ["tools/"], ["filters", "ui"]),
]

# Includes that cross the rule on purpose: (including file, included file, why).
SEAMS = [
    ("ui/ticket/ptvocab.h", "core/xps/markup/xps_namespaces.h",
     "the print-ticket provider writes the same print-schema namespace URIs the XPS layer reads: one table"),
    ("ui/oemcom.cpp", "core/xps/markup/xps_namespaces.h",
     "the plug-in's ticket conversion names the print-schema namespaces of that one table"),
    # The workers that the plug-in's entry points hand their calls to are
    # declared once, in ui/workers.h; the folders that implement them include
    # those declarations.
    ("ui/devprop/", "ui/workers.h", "the device sheet's context implements workers declared there"),
    ("ui/docprop/", "ui/workers.h", "the document sheet's context implements workers declared there"),
    ("ui/prnproc/", "ui/workers.h", "the job attributes implement a worker declared there"),
    ("ui/ticket/", "ui/workers.h", "the ticket conversions and capabilities implement workers declared there"),
    # The layout preview draws the watermark record, and the watermark editor
    # draws its sample with the layout preview.
    ("ui/layoutview/", "ui/watermark/wmc.h", "the preview draws the watermark record"),
    ("ui/watermark/wmu_dlg.cpp", "ui/layoutview/lvu.h", "the watermark editor's sample is drawn by the preview"),
    # The XPS layer's calls that still run up, until they are handed over.
    ("core/xps/package/xps_partdir.cpp", "core/xps/parts/xps_rels.h",
     "a part the directory releases ends its relationships record"),
    ("core/xps/markup/xps_markup.cpp", "core/xps/page/xps_resdict.h",
     "the parser owns the resource-dictionary stack of its parse and frees it"),
    ("core/xps/page/xps_color.cpp", "core/xps/run/xps_traverse.h",
     "the page services the job starts and stops and the host query types are declared with the traversal"),
    ("core/xps/page/xps_font.cpp", "core/xps/run/xps_traverse.h",
     "the font services the job starts and stops are declared with the traversal"),
]

# Test CMake files that still add to a product target's links: (file, target, why).
LINK_SEAMS = []

PRODUCT = ("platform/", "core/", "driver/", "filters/", "ui/", "resources/", "tools/")
SOURCE = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    best = None
    for name, prefixes, _ in LAYERS:
        for p in prefixes:
            if path.startswith(p) and (best is None or len(p) > len(best[1])):
                best = (name, p)
    return best[0] if best else None


def reachable():
    direct = {name: set(deps) for name, _, deps in LAYERS}
    out = {}
    for name, _, _ in LAYERS:
        seen, todo = {name}, list(direct[name])
        while todo:
            d = todo.pop()
            if d not in seen:
                seen.add(d)
                todo.extend(direct[d])
        out[name] = seen
    return out


def product_files(root):
    for top in PRODUCT:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            for f in sorted(filenames):
                if f.endswith(SOURCE):
                    yield os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, "/")


def check_includes(root):
    faults = []
    allowed = reachable()
    def is_seam(rel, inc):
        return any(inc == b and (rel == a or (a.endswith("/") and rel.startswith(a))) for a, b, _ in SEAMS)

    for rel in product_files(root):
        src = layer_of(rel)
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as fh:
            for n, line in enumerate(fh, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                inc = m.group(1)
                if inc.startswith("tests/"):
                    faults.append(f"{rel}:{n}: product code includes test code ({inc})")
                    continue
                dst = layer_of(inc)
                if dst is None:
                    continue  # generated headers and third-party names
                if not os.path.exists(os.path.join(root, inc)):
                    faults.append(f"{rel}:{n}: includes {inc}, which does not exist")
                    continue
                if dst in allowed[src] or is_seam(rel, inc):
                    continue
                faults.append(f"{rel}:{n}: layer {src} may not include layer {dst} ({inc}); "
                              f"{src} may include {', '.join(sorted(allowed[src] - {src})) or 'nothing'}")
    return faults


BACKTICK = re.compile(r"`([^`\s]+)`")
PATHLIKE = re.compile(r"^[A-Za-z0-9_.\-]+(/[A-Za-z0-9_.\-]+)+/?$")
EXTENSION = re.compile(r"\.[A-Za-z0-9]{1,8}$")


def is_path(root, word):
    """A word in backticks is a path when it has a slash and starts at a
    top-level entry of the repository or names a file (has an extension)."""
    if not PATHLIKE.match(word) or word.startswith(".."):
        return False
    first = word.split("/", 1)[0]
    return os.path.exists(os.path.join(root, first)) or bool(EXTENSION.search(word))


def check_doc(root, doc="docs/ARCHITECTURE.md"):
    faults = []
    path = os.path.join(root, doc)
    if not os.path.exists(path):
        return [f"{doc}: missing"]
    with open(path, encoding="utf-8") as fh:
        for n, line in enumerate(fh, 1):
            for word in BACKTICK.findall(line):
                if not is_path(root, word):
                    continue
                if not os.path.exists(os.path.join(root, word)):
                    faults.append(f"{doc}:{n}: names {word}, which does not exist")
    return faults


LINK = re.compile(r"target_link_libraries\(\s*([A-Za-z0-9_]+)([^)]*)\)", re.S)
LIBRARY = re.compile(r"add_library\(\s*([A-Za-z0-9_]+)")


def cmake_files(root, top):
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
        dirnames.sort()
        for f in sorted(filenames):
            if f == "CMakeLists.txt" or f.endswith(".cmake"):
                yield os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, "/")


def read(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8") as fh:
        return fh.read()


def check_links(root):
    """No product target links a library made under tests/, no test CMake file
    adds to a product target's links, and the product's libraries form no cycle."""
    faults = []
    test_libs, product_libs = {}, {}
    for top in ("tests",):
        for rel in cmake_files(root, top):
            for m in LIBRARY.finditer(read(root, rel)):
                test_libs[m.group(1)] = rel
    graph = {}
    for top in PRODUCT:
        for rel in cmake_files(root, top):
            text = read(root, rel)
            for m in LIBRARY.finditer(text):
                product_libs[m.group(1)] = rel
            for m in LINK.finditer(text):
                target, deps = m.group(1), re.findall(r"[A-Za-z0-9_:]+", m.group(2))
                line = text.count("\n", 0, m.start()) + 1
                for d in deps:
                    if d in test_libs:
                        faults.append(f"{rel}:{line}: product target {target} links {d}, a library of {test_libs[d]}")
                graph.setdefault(target, set()).update(d for d in deps if d.startswith("kesh_"))
    for rel in cmake_files(root, "tests"):
        text = read(root, rel)
        for m in LINK.finditer(text):
            if m.group(1) in product_libs and (rel, m.group(1)) not in {(a, b) for a, b, _ in LINK_SEAMS}:
                line = text.count("\n", 0, m.start()) + 1
                faults.append(f"{rel}:{line}: test code adds links to product target {m.group(1)}")
    # A cycle among the product's static libraries.
    state = {}

    def visit(node, path):
        state[node] = 1
        for d in sorted(graph.get(node, ())):
            if d not in graph:
                continue
            if state.get(d) == 1:
                cycle = path[path.index(d):] + [d]
                faults.append(f"static-library cycle {' -> '.join(cycle)}")
            elif d not in state:
                visit(d, path + [d])
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    return faults


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    root = os.path.abspath(root)
    faults = check_includes(root) + check_links(root) + check_doc(root)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
