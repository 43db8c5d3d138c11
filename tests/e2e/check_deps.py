#!/usr/bin/python3
"""Every program and Python module that the print, comparison and benchmark
scripts call comes from a Debian package that scripts/deps/ lists (or that
one of those pulls in, or an essential package), so that
scripts/install-deps.sh gives a fresh machine all of them.

The scripts are found from a few roots (tools/print, tools/sample, tools/kmws,
tests/e2e, bench/e2e) and followed: a Python file they import from the
repository, or whose name ("xps_derive.py") they hold, is read too. In each,
`import` statements name the modules, and lists whose first item is a
program (a literal, or a module-level constant holding one) name the programs;
a program given to subprocess that is not installed fails the check. Each is
looked up with `dpkg -S` (through symbolic links, which alternatives use).

Usage: check_deps.py
Exit status 0 when everything is covered, 1 otherwise.
"""

import ast
import glob
import os
import shutil
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
ROOTS = ("tools/print/*.py", "tools/sample/*.py", "tools/kmws/*.py", "tests/e2e/*.py", "bench/e2e/*.py")
PYTHON = "/usr/bin/python3"
SUBPROCESS_CALLS = {"run", "Popen", "call", "check_call", "check_output"}


def repo_python_files():
    """basename -> paths of the repository's Python files (build trees left out)."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(ROOT):
        dirnames[:] = [d for d in dirnames if d not in ("build", ".git") and not d.startswith("build")]
        for f in filenames:
            if f.endswith(".py"):
                found.setdefault(f, []).append(os.path.join(dirpath, f))
    return found


def string_constants(tree):
    """Module-level NAME = "text" assignments."""
    names = {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and isinstance(node.value, ast.Constant) and isinstance(node.value.value, str):
            for t in node.targets:
                if isinstance(t, ast.Name):
                    names[t.id] = node.value.value
    return names


def scan(path):
    """(modules, programs, required programs, names of .py files) of one script."""
    tree = ast.parse(open(path, encoding="utf-8").read(), path)
    constants = string_constants(tree)
    modules, programs, required, pyfiles = set(), set(), set(), set()

    def text(node):
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            return node.value
        if isinstance(node, ast.Name):
            return constants.get(node.id)
        return None

    def head(node):
        """The first item of a list or tuple literal (through `[...] + rest`)."""
        while isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
            node = node.left
        if isinstance(node, (ast.List, ast.Tuple)) and node.elts:
            return text(node.elts[0])
        return None

    first = open(path, encoding="utf-8").readline()
    if first.startswith("#!"):
        programs.add(first[2:].split()[0])
    # Names given to subprocess as the command, and the lists assigned to them.
    command_names = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Call):
            f = node.func
            name = f.attr if isinstance(f, ast.Attribute) else f.id if isinstance(f, ast.Name) else None
            if name in SUBPROCESS_CALLS and node.args and isinstance(node.args[0], ast.Name):
                command_names.add(node.args[0].id)
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            modules.update(a.name.split(".")[0] for a in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            modules.add(node.module.split(".")[0])
        elif isinstance(node, ast.Assign) and any(isinstance(t, ast.Name) and t.id in command_names
                                                  for t in node.targets):
            h = head(node.value)
            if h:
                required.add(h)
        elif isinstance(node, (ast.List, ast.Tuple)):
            # A command built elsewhere ("wrap=[GNU_TIME, ...]") names its program by its path.
            h = head(node)
            if h and os.path.isabs(h):
                programs.add(h)
        elif isinstance(node, ast.Call):
            f = node.func
            name = f.attr if isinstance(f, ast.Attribute) else f.id if isinstance(f, ast.Name) else None
            if name in SUBPROCESS_CALLS and node.args:
                h = head(node.args[0])
                if h:
                    required.add(h)
            if name == "which" and node.args and text(node.args[0]):
                required.add(text(node.args[0]))
        if isinstance(node, ast.Constant) and isinstance(node.value, str) and node.value.endswith(".py"):
            pyfiles.add(os.path.basename(node.value))
    return modules, programs, required, pyfiles


def resolve_program(name, owners):
    """The program's path: the first one on PATH that a package installs (a
    local /usr/local one is no fresh machine's), else the first one found."""
    if os.path.isabs(name):
        return name if os.access(name, os.X_OK) and os.path.isfile(name) else None
    if "/" in name or not name or name.startswith("-"):
        return None
    candidates = [os.path.join(d, name) for d in os.environ.get("PATH", "").split(":") if d]
    candidates = [c for c in candidates if os.path.isfile(c) and os.access(c, os.X_OK)]
    owned = owners(candidates)
    return next((c for c in candidates if owned.get(c)), candidates[0] if candidates else None)


def module_origins(names):
    """module -> file it loads from (the interpreter for built-in ones), under Debian's python3."""
    code = ("import importlib.util, sys, os\n"
            "for n in sys.argv[1:]:\n"
            "    try:\n"
            "        s = importlib.util.find_spec(n)\n"
            "    except Exception:\n"
            "        s = None\n"
            "    o = None if s is None else s.origin\n"
            "    if o in ('built-in', 'frozen') or (s is not None and o is None and n in sys.builtin_module_names):\n"
            "        o = os.path.realpath(sys.executable)\n"
            "    print(n, o or '-')\n")
    r = subprocess.run([PYTHON, "-c", code] + sorted(names), stdout=subprocess.PIPE, check=True, cwd="/")
    out = {}
    for line in r.stdout.decode().splitlines():
        n, o = line.split(" ", 1)
        out[n] = None if o == "-" else o
    return out


def owners(paths):
    """path -> the package that installs it (or the file its links lead to), or None; one dpkg-query run."""
    asked = sorted({q for p in paths for q in (p, os.path.realpath(p))})
    r = subprocess.run(["dpkg-query", "-S"] + asked, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) if asked else None
    found = {}
    for line in (r.stdout.decode().splitlines() if r else []):
        pkgs, _, p = line.partition(": ")
        found.setdefault(p.strip(), pkgs.split(",")[0].split(":")[0].strip())
    return {p: found.get(p) or found.get(os.path.realpath(p)) for p in paths}


def listed_packages():
    wanted = set()
    for f in glob.glob(os.path.join(ROOT, "scripts", "deps", "*.txt")):
        for line in open(f):
            line = line.split("#")[0].strip()
            if line:
                wanted.add(line)
    return wanted


def installed_graph():
    """Installed packages: name -> (dependencies, essential), and virtual name -> providers."""
    r = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${Status}\t${Essential}\t${Depends}, ${Pre-Depends}\t"
                        "${Provides}\n"], stdout=subprocess.PIPE, check=True)
    graph, provides = {}, {}
    for line in r.stdout.decode().splitlines():
        name, status, essential, depends, provided = (line.split("\t") + [""] * 5)[:5]
        if not status.endswith(" installed"):
            continue
        deps = set()
        for clause in depends.split(","):
            for alt in clause.split("|"):
                alt = alt.strip().split(" ")[0].split(":")[0]
                if alt:
                    deps.add(alt)
        graph[name] = (deps, essential == "yes")
        for p in provided.split(","):
            p = p.strip().split(" ")[0]
            if p:
                provides.setdefault(p, set()).add(name)
    return graph, provides


def closure(roots, graph, provides):
    seen, todo = set(), list(roots)
    while todo:
        p = todo.pop()
        for q in [p] + sorted(provides.get(p, ())):
            if q in seen or q not in graph:
                continue
            seen.add(q)
            todo.extend(graph[q][0])
    return seen


def main():
    found = repo_python_files()
    todo = sorted({p for pattern in ROOTS for p in glob.glob(os.path.join(ROOT, pattern))})
    if not todo:
        print("no script found under %s" % ", ".join(ROOTS))
        return 1
    done, modules, programs, required = set(), {}, {}, {}
    while todo:
        path = todo.pop()
        if path in done:
            continue
        done.add(path)
        mods, progs, req, pyfiles = scan(path)
        rel = os.path.relpath(path, ROOT)
        for m in mods:
            if m + ".py" in found:
                todo.extend(found[m + ".py"])  # the repository's own module: read it too
            else:
                modules.setdefault(m, set()).add(rel)
        for p in progs:
            programs.setdefault(p, set()).add(rel)
        for p in req:
            required.setdefault(p, set()).add(rel)
        for f in pyfiles:
            todo.extend(found.get(f, []))
    listed = listed_packages()
    graph, provides = installed_graph()
    pulled = closure(listed, graph, provides)
    problems, rows = [], []

    wanted = []  # (kind, name, path, users)
    for name in sorted(set(programs) | set(required)):
        path = resolve_program(name, owners)
        if path is None:
            if name in required:
                problems.append("program %s (%s) is not installed" % (name, ", ".join(sorted(required[name]))))
            continue  # a list of words, not a command
        wanted.append(("program", name, path, programs.get(name, set()) | required.get(name, set())))
    origins = module_origins(modules)
    for name in sorted(modules):
        if origins.get(name) is None:
            problems.append("module %s (%s) is not found by %s" % (name, ", ".join(sorted(modules[name])), PYTHON))
            continue
        wanted.append(("module", name, origins[name], modules[name]))
    owned = owners([w[2] for w in wanted])
    for kind, name, path, users in wanted:
        pkg = owned.get(path)
        if pkg is None:
            problems.append("%s %s (%s): no Debian package installs %s" % (kind, name, ", ".join(sorted(users)), path))
            continue
        how = ("listed" if pkg in listed else "pulled in" if pkg in pulled else
               "essential" if graph.get(pkg, (None, False))[1] else None)
        rows.append("%-7s %-22s %-28s %s" % (kind, name, pkg, how or "NOT COVERED"))
        if how is None:
            problems.append("%s %s (%s): package %s is in no list of scripts/deps/ and no listed package pulls it in"
                            % (kind, name, ", ".join(sorted(users)), pkg))
    print("%d scripts read: %s" % (len(done), " ".join(sorted(os.path.relpath(p, ROOT) for p in done))))
    print("\n".join(rows))
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
