#!/usr/bin/env python3
"""Writes the render filter's test packages: FixedDocumentSequences of one or
more FixedDocuments whose pages each hold one named Path, with optional
document tickets.

Usage: make_render_fixtures.py OUTPUT_DIR
"""

import os
import sys
import zipfile

# The namespaces and part writers of the job fixtures.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "core", "xps"))
from make_job_fixtures import XPS, R_FIXEDREP, R_TICKET, content_types, rels, ticket  # noqa: E402


# The driver's ignorable namespace, which carries the FixedPage's Opaque flag.
OPAQUE_NS = "http://schemas.kesh-driver.org/printing/2026/keywordsignorable"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"


def page(name, width=816, height=1056, body=None, opaque=False):
    body = body or f'<Path Name="{name}" Data="M 10,10 L 100,10 100,100 Z" Fill="#FF000000"/>'
    flag = f' xmlns:mc="{MC}" xmlns:k="{OPAQUE_NS}" mc:Ignorable="k" k:Opaque="true"' if opaque else ""
    return f'<FixedPage Width="{width}" Height="{height}" xmlns="{XPS}"{flag} xml:lang="en-US">{body}</FixedPage>'


def media(name, width, height):
    value = lambda v: f'<psf:Value xsi:type="xsd:integer">{v}</psf:Value>'
    return (f'<psf:Feature name="psk:PageMediaSize"><psf:Option name="psk:{name}">'
            f'<psf:ScoredProperty name="psk:MediaSizeWidth">{value(width)}</psf:ScoredProperty>'
            f'<psf:ScoredProperty name="psk:MediaSizeHeight">{value(height)}</psf:ScoredProperty>'
            '</psf:Option></psf:Feature>')


A4 = media("ISOA4", 210000, 297000)


def package(path, documents, doc_tickets=None, job_ticket=A4, bodies=None, opaque=False, parts=None, types=None):
    """documents: a list of page-name lists, one per FixedDocument. The job
    ticket names A4 unless told otherwise; bodies gives some pages their own
    content; parts are further (name, bytes) parts, types further content
    types by extension."""
    doc_tickets = doc_tickets or {}
    bodies = bodies or {}
    files = [("[Content_Types].xml", content_types(types)),
             ("_rels/.rels", rels([(R_FIXEDREP, "/FixedDocumentSequence.fdseq")]))]
    files += parts or []
    if job_ticket is not None:
        files.append(("JobTicket.xml", ticket(job_ticket)))
        files.append(("_rels/FixedDocumentSequence.fdseq.rels", rels([(R_TICKET, "/JobTicket.xml")])))
    refs = "".join(f'<DocumentReference Source="/Documents/{d}/FixedDocument.fdoc"/>'
                   for d in range(1, len(documents) + 1))
    files.append(("FixedDocumentSequence.fdseq", f'<FixedDocumentSequence xmlns="{XPS}">{refs}</FixedDocumentSequence>'))
    for d, pages in enumerate(documents, start=1):
        if d in doc_tickets:
            files.append((f"Documents/{d}/DocTicket.xml", ticket(doc_tickets[d])))
            files.append((f"Documents/{d}/_rels/FixedDocument.fdoc.rels",
                          rels([(R_TICKET, f"/Documents/{d}/DocTicket.xml")])))
        contents = "".join(f'<PageContent Source="Pages/{n}.fpage"/>' for n in pages)
        files.append((f"Documents/{d}/FixedDocument.fdoc", f'<FixedDocument xmlns="{XPS}">{contents}</FixedDocument>'))
        for n in pages:
            files.append((f"Documents/{d}/Pages/{n}.fpage", page(n, body=bodies.get(n), opaque=opaque)))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            z.writestr(name, data)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)
    package(p("twodocs.xps"), [["a1", "a2", "a3"], ["b1", "b2"]])
    package(p("onepage.xps"), [["p1"]])
    package(p("threepages.xps"), [["p1", "p2", "p3"]])
    uncollated3 = ('<psf:Feature name="psk:DocumentCollate"><psf:Option name="psk:Uncollated"/></psf:Feature>'
                   '<psf:ParameterInit name="psk:DocumentCopiesAllPages"><psf:Value xsi:type="xsd:integer">3'
                   '</psf:Value></psf:ParameterInit>')
    package(p("uncollated3.xps"), [["p1", "p2"]], doc_tickets={1: uncollated3})
    # The job driver's copy and duplex cases, each page told apart by where
    # its square stands (page n at x = 100 n).
    square = lambda n: f'<Path Data="M {100 * n},100 L {100 * n + 50},100 {100 * n + 50},150 {100 * n},150 Z" Fill="#FF000000"/>'
    named = lambda count: {f"p{n}": square(n) for n in range(1, count + 1)}
    duplex = '<psf:Feature name="psk:DocumentDuplex"><psf:Option name="psk:TwoSidedLongEdge"/></psf:Feature>'
    uncollated2 = ('<psf:Feature name="psk:DocumentCollate"><psf:Option name="psk:Uncollated"/></psf:Feature>'
                   '<psf:ParameterInit name="psk:DocumentCopiesAllPages"><psf:Value xsi:type="xsd:integer">2'
                   '</psf:Value></psf:ParameterInit>')
    page_copies3 = ('<psf:ParameterInit name="psk:PageCopies"><psf:Value xsi:type="xsd:integer">3</psf:Value>'
                    '</psf:ParameterInit>')
    package(p("sides_simplex3.xps"), [["p1", "p2", "p3"]], bodies=named(3))
    package(p("sides_uncollated.xps"), [["p1", "p2"]], doc_tickets={1: uncollated2 + page_copies3}, bodies=named(2))
    package(p("sides_duplex3.xps"), [["p1", "p2", "p3"]], doc_tickets={1: duplex}, bodies=named(3))
    # Uncollated job copies of uncollated document copies: the render filter
    # repeats each page document copies x job copies times.
    job_uncollated = '<psf:Feature name="psk:JobCollateAllDocuments"><psf:Option name="psk:Uncollated"/></psf:Feature>'
    package(p("jobs_uncollated.xps"), [["p1", "p2"]], job_ticket=A4 + job_uncollated,
            doc_tickets={1: uncollated3}, bodies=named(2))
    # A flat mid-grey square on a page without transparency (for the screens).
    grey = '<Path Data="M 96,96 L 288,96 288,288 96,288 Z" Fill="#FF808080"/>'
    package(p("greysquare.xps"), [["g1"]], bodies={"g1": grey}, opaque=True)
    # Colour-profile parts named by the tickets: the job's optimal destination
    # profile, a source profile per document, and the pages' blend and device
    # profiles (from the job ticket). The job's is larger than one chunk.
    string = lambda v: f'<psf:Value xsi:type="xsd:string">{v}</psf:Value>'
    uri = lambda name, v: f'<psf:ParameterInit name="psk:{name}">{string(v)}</psf:ParameterInit>'
    option = lambda name, o: f'<psf:Feature name="psk:{name}"><psf:Option name="psk:{o}"/></psf:Feature>'
    source = lambda v: option("PageSourceColorProfile", "RGB") + uri("PageSourceColorProfileURI", v)
    job_profiles = (A4 + '<psf:Property name="psk:JobOptimalDestinationProfile">'
                    f'<psf:Property name="psk:Profile">{string("ICC")}</psf:Property>'
                    f'<psf:Property name="psk:Path">{string("Resources/job.icc")}</psf:Property></psf:Property>'
                    + source("Resources/doc1.icc")
                    + option("PageBlendColorSpace", "ICCProfile") + uri("PageBlendColorSpaceICCProfileURI", "Resources/blend.icc")
                    + option("PageDeviceColorSpaceUsage", "OverrideDeviceDefault")
                    + uri("PageDeviceColorSpaceProfileURI", "Resources/device.icc"))
    profile_parts = [("Resources/job.icc", bytes((7 * i) % 251 for i in range(70000))),
                     ("Resources/doc1.icc", b"document one's source profile"),
                     ("Resources/doc2.icc", b"document two's source profile"),
                     ("Resources/blend.icc", b"the pages' blend profile"),
                     ("Resources/device.icc", b"the pages' device profile")]
    package(p("profiles.xps"), [["p1", "p2"], ["q1", "q2"]], job_ticket=job_profiles,
            doc_tickets={2: source("Resources/doc2.icc")}, parts=profile_parts,
            types={"icc": "application/vnd.ms-color.iccprofile"})
    # Names that give no stream: options that use no profile part, a part not
    # declared a profile, a part that is not there.
    unused = (A4 + '<psf:Property name="psk:JobOptimalDestinationProfile">'
              f'<psf:Property name="psk:Path">{string("Resources/missing.icc")}</psf:Property></psf:Property>'
              + option("PageSourceColorProfile", "None") + uri("PageSourceColorProfileURI", "Resources/doc1.icc")
              + option("PageBlendColorSpace", "sRGB") + uri("PageBlendColorSpaceICCProfileURI", "Resources/blend.icc")
              + option("PageDeviceColorSpaceUsage", "OverrideDeviceDefault")
              + uri("PageDeviceColorSpaceProfileURI", "Resources/device.bin"))
    package(p("profiles_unused.xps"), [["p1"]], job_ticket=unused,
            parts=profile_parts + [("Resources/device.bin", b"not declared a profile")],
            types={"icc": "application/vnd.ms-color.iccprofile"})


if __name__ == "__main__":
    main()
