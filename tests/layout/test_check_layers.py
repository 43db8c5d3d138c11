#!/usr/bin/env python3
"""The layer checker against small trees that break one rule each, and against
a copy of the real core with one include that runs back up."""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
import check_layers  # noqa: E402


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(text)


# A tree that keeps the rule: every layer includes only what lies below it.
CLEAN = {
    "platform/wintypes.h": "#pragma once\n",
    "core/pm/pm.h": '#include "platform/wintypes.h"\n',
    "core/dl/dl.h": '#include "core/pm/pm.h"\n',
    "core/state/pdistate.h": '#include "core/dl/dl.h"\n',
    "core/pdi/pdiops.h": '#include "core/state/pdistate.h"\n',
    "core/xps/markup/xps_namespaces.h": "#pragma once\n",
    "ui/ticket/ptvocab.h": '#include "core/xps/markup/xps_namespaces.h"\n',
    "tests/helper.h": "#pragma once\n",
    "core/dl/CMakeLists.txt": "add_library(kesh_dl STATIC dl.cpp)\ntarget_link_libraries(kesh_dl PUBLIC kesh_pm)\n",
    "core/pm/CMakeLists.txt": "add_library(kesh_pm STATIC pm.cpp)\n",
    "tests/CMakeLists.txt": "add_library(kesh_doubles STATIC d.cpp)\ntarget_link_libraries(kesh_doubles PUBLIC kesh_dl)\n",
    "docs/ARCHITECTURE.md": "The device model is `core/dl/dl.h`; `VariantInit/Clear` is no path.\n",
}

# Each case: files added to or replacing CLEAN, and the faults expected
# (the start of each line the checker prints).
CASES = [
    ("clean", {}, []),
    ("upward include",
     {"core/dl/dl.h": '#include "core/pm/pm.h"\n#include "core/pdi/pdiops.h"\n'},
     ["core/dl/dl.h:2: layer dl may not include layer pdi (core/pdi/pdiops.h)"]),
    ("product includes test code",
     {"core/pdi/pdiops.cpp": '#include "core/pdi/pdiops.h"\n\n#include "tests/helper.h"\n'},
     ["core/pdi/pdiops.cpp:3: product code includes test code (tests/helper.h)"]),
    ("missing header",
     {"core/pdi/pdiops.cpp": '#include "core/pdi/pdigone.h"\n'},
     ["core/pdi/pdiops.cpp:1: includes core/pdi/pdigone.h, which does not exist"]),
    ("unlisted crossing",
     {"ui/oemsheet.cpp": '#include "core/pdi/pdiops.h"\n'},
     ["ui/oemsheet.cpp:1: layer ui may not include layer pdi (core/pdi/pdiops.h)"]),
    ("product links a test library",
     {"core/pm/CMakeLists.txt": "add_library(kesh_pm STATIC pm.cpp)\ntarget_link_libraries(kesh_pm PUBLIC kesh_doubles)\n"},
     ["core/pm/CMakeLists.txt:2: product target kesh_pm links kesh_doubles"]),
    ("test code links into a product target",
     {"tests/CMakeLists.txt": "add_library(kesh_doubles STATIC d.cpp)\ntarget_link_libraries(kesh_dl INTERFACE kesh_doubles)\n"},
     ["tests/CMakeLists.txt:2: test code adds links to product target kesh_dl"]),
    ("library cycle",
     {"core/pm/CMakeLists.txt": "add_library(kesh_pm STATIC pm.cpp)\ntarget_link_libraries(kesh_pm PUBLIC kesh_dl)\n"},
     ["static-library cycle kesh_dl -> kesh_pm -> kesh_dl"]),
    ("map names a missing file",
     {"docs/ARCHITECTURE.md": "See `core/dl/dlgone.cpp` and `core/dl/dl.h`.\n"},
     ["docs/ARCHITECTURE.md:1: names core/dl/dlgone.cpp, which does not exist"]),
]


def faults_of(root):
    return check_layers.check_includes(root) + check_layers.check_links(root) + check_layers.check_doc(root)


class CheckerCases(unittest.TestCase):
    def test_cases(self):
        for name, changes, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for rel, text in {**CLEAN, **changes}.items():
                    write(root, rel, text)
                got = faults_of(root)
                self.assertEqual(len(got), len(expected), got)
                for want in expected:
                    self.assertTrue(any(g.startswith(want) for g in got), (want, got))


class RealTree(unittest.TestCase):
    def test_real_tree_keeps_the_rule(self):
        self.assertEqual(faults_of(ROOT), [])

    def test_an_include_back_up_in_the_real_core_is_found(self):
        with tempfile.TemporaryDirectory() as root:
            for entry in os.listdir(ROOT):
                if entry in ("core", "build", ".git"):
                    continue
                os.symlink(os.path.join(ROOT, entry), os.path.join(root, entry))
            shutil.copytree(os.path.join(ROOT, "core"), os.path.join(root, "core"))
            path = os.path.join(root, "core", "render", "dlrop.h")
            with open(path, encoding="utf-8") as fh:
                lines = fh.read().split("\n")
            at = next(i for i, l in enumerate(lines) if l.startswith("#include"))
            lines.insert(at, '#include "core/page/dlpage.h"')
            with open(path, "w", encoding="utf-8") as fh:
                fh.write("\n".join(lines))
            before = set(faults_of(ROOT))
            got = [f for f in faults_of(root) if f not in before]
            self.assertEqual(len(got), 1, got)
            self.assertTrue(got[0].startswith(
                f"core/render/dlrop.h:{at + 1}: layer render may not include layer page (core/page/dlpage.h)"), got)


if __name__ == "__main__":
    unittest.main()
