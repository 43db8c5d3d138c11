#!/usr/bin/env python3
"""Compares the package a filter received with the input package, independently
of the host: every page, resource and ticket part must carry the input's bytes,
and the sequence and documents must list the same documents and pages in order.
Interleaved pieces of the input are joined. Prints 'ok' or the differences."""
import posixpath
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

XPS = '{http://schemas.microsoft.com/xps/2005/06}'
RELS = '{http://schemas.openxmlformats.org/package/2006/relationships}'
PIECE = re.compile(r'^(.*)/\[(\d+)\](\.last)?\.piece$', re.I)


def parts(path):
    z = zipfile.ZipFile(path)
    out, pieces = {}, {}
    for info in z.infolist():
        m = PIECE.match(info.filename)
        if m:
            pieces.setdefault(m.group(1), []).append((int(m.group(2)), z.read(info)))
        elif not info.filename.endswith('/'):
            out['/' + info.filename] = z.read(info)
    for name, ps in pieces.items():
        out['/' + name] = b''.join(data for _, data in sorted(ps))
    return {k.lower(): (k, v) for k, v in out.items()}


def resolve(base, ref):
    ref = ref.split('#')[0]
    if not ref.startswith('/'):
        ref = posixpath.join(posixpath.dirname(base), ref)
    return posixpath.normpath(ref)


def rels(p, name):
    d, f = posixpath.split(name)
    key = (d.rstrip('/') + '/_rels/' + f + '.rels').lower()
    if key not in p:
        return []
    root = ET.fromstring(p[key][1])
    return [(r.get('Type'), resolve(name, r.get('Target'))) for r in root.iter(RELS + 'Relationship')
            if r.get('TargetMode') != 'External']


def structure(p):
    seq = [t for ty, t in rels(p, '/') if ty.endswith('/fixedrepresentation')][0]
    docs = []
    for ref in ET.fromstring(p[seq.lower()][1]).iter(XPS + 'DocumentReference'):
        doc = resolve(seq, ref.get('Source'))
        pages = [resolve(doc, pc.get('Source')) for pc in ET.fromstring(p[doc.lower()][1]).iter(XPS + 'PageContent')]
        docs.append((doc.lower(), [x.lower() for x in pages]))
    return seq, docs


def main():
    a, b = parts(sys.argv[1]), parts(sys.argv[2])
    problems = []
    seq_a, docs_a = structure(a)
    seq_b, docs_b = structure(b)
    if docs_a != docs_b:
        problems.append('documents and pages differ: %r != %r' % (docs_a, docs_b))
    checked = 0
    for doc, pages in docs_a:
        names = [doc] + pages
        for page in pages:
            names += [t for _, t in rels(a, page)]
        names += [t for _, t in rels(a, doc)] + [t for _, t in rels(a, seq_a)]
        for n in names:
            key = n.lower()
            if key.endswith('.fdoc'):
                continue
            if key not in b:
                problems.append('missing ' + n)
            elif a[key][1] != b[key][1]:
                problems.append('bytes differ: ' + n)
            checked += 1
    print('\n'.join(problems) if problems else 'ok %d parts' % checked)
    return 1 if problems else 0


sys.exit(main())
