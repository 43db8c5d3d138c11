#!/usr/bin/env python3
"""Writes the whole-job fixtures: small XPS packages with one
FixedDocumentSequence, one FixedDocument and pages that each hold one Path
with a distinct Name (so a printed side can be matched to its page), with
job, document and page tickets and relationships as each case needs.

Usage: make_job_fixtures.py OUTPUT_DIR [PAGES_OF_THE_BENCH_PACKAGE]
"""

import os
import random
import sys
import zipfile

XPS = "http://schemas.microsoft.com/xps/2005/06"
PSF = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"
PSK = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
XSD = "http://www.w3.org/2001/XMLSchema"
REL = "http://schemas.openxmlformats.org/package/2006/relationships"
R_FIXEDREP = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"
R_TICKET = "http://schemas.microsoft.com/xps/2005/06/printticket"
R_DISCARD = "http://schemas.microsoft.com/xps/2005/06/discard-control"
R_REQUIRED = "http://schemas.microsoft.com/xps/2005/06/required-resource"
CT_TYPES = {
    "rels": "application/vnd.openxmlformats-package.relationships+xml",
    "fdseq": "application/vnd.ms-package.xps-fixeddocumentsequence+xml",
    "fdoc": "application/vnd.ms-package.xps-fixeddocument+xml",
    "fpage": "application/vnd.ms-package.xps-fixedpage+xml",
    "xml": "application/vnd.ms-printing.printticket+xml",
    "dsc": "application/vnd.ms-package.xps-discard-control+xml",
}


def content_types(extra=None):
    types = dict(CT_TYPES, **(extra or {}))
    defaults = "".join(f'<Default Extension="{e}" ContentType="{t}"/>' for e, t in types.items())
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            f'<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">{defaults}</Types>')


def rels(entries):
    body = "".join(f'<Relationship Id="R{i}" Type="{t}" Target="{target}"/>'
                   for i, (t, target) in enumerate(entries))
    return f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{REL}">{body}</Relationships>'


def ticket(content):
    return (f'<?xml version="1.0" encoding="UTF-8"?><psf:PrintTicket version="1" xmlns:psf="{PSF}" '
            f'xmlns:psk="{PSK}" xmlns:xsi="{XSI}" xmlns:xsd="{XSD}">{content}</psf:PrintTicket>')


def feature(name, option=None):
    inner = f'<psf:Option name="psk:{option}"/>' if option else ""
    return f'<psf:Feature name="psk:{name}">{inner}</psf:Feature>'


def param(name, value, kind="xsd:integer"):
    return (f'<psf:ParameterInit name="psk:{name}"><psf:Value xsi:type="{kind}">{value}</psf:Value>'
            '</psf:ParameterInit>')


def page(name, attrs='Width="816" Height="1056"', extra=""):
    return (f'<FixedPage {attrs} xmlns="{XPS}" xml:lang="en-US">'
            f'<Path Name="{name}" Data="M 10,10 L 100,10 100,100 Z" Fill="#FF000000"/>{extra}</FixedPage>')


def package(path, pages, job_ticket=None, doc_ticket=None, page_tickets=None, page_attrs=None, discard=None,
            split_types=None, duplicate=None, fixedrep=True, blobs=0, page_xml=None, resources=None,
            extra_types=None):
    """pages: the page names; page_attrs: name -> FixedPage attributes;
    resources: name -> [(part name, bytes)], the page's required resources
    (an image part, say); extra_types: extension -> content type."""
    page_tickets = page_tickets or {}
    page_attrs = page_attrs or {}
    # Well ordered: a part's ticket and relationships come before the part.
    files = []
    files.append(("[Content_Types].xml", content_types(extra_types)))
    root = [(R_FIXEDREP, "/FixedDocumentSequence.fdseq")] if fixedrep else []
    if discard is not None:
        root.append((R_DISCARD, "/Discard.dsc"))
    files.append(("_rels/.rels", rels(root)))
    if discard is not None:
        files.append(("Discard.dsc", discard))
    if job_ticket is not None:
        files.append(("JobTicket.xml", ticket(job_ticket)))
        files.append(("_rels/FixedDocumentSequence.fdseq.rels", rels([(R_TICKET, "/JobTicket.xml")])))
    files.append(("FixedDocumentSequence.fdseq",
                  f'<FixedDocumentSequence xmlns="{XPS}"><DocumentReference Source="/Documents/1/FixedDocument.fdoc"/>'
                  '</FixedDocumentSequence>'))
    if doc_ticket is not None:
        files.append(("Documents/1/DocTicket.xml", ticket(doc_ticket)))
        files.append(("Documents/1/_rels/FixedDocument.fdoc.rels", rels([(R_TICKET, "/Documents/1/DocTicket.xml")])))
    contents = "".join(f'<PageContent Source="Pages/{n}.fpage"/>' for n in pages)
    files.append(("Documents/1/FixedDocument.fdoc", f'<FixedDocument xmlns="{XPS}">{contents}</FixedDocument>'))
    for n in pages:
        if blobs:
            # The page's own resource (as an image or a font would be), named
            # by the page's relationships, which come first: the page's ticket
            # look-up then ends there instead of reading the package to its end.
            files.append((f"Resources/{n}.bin", random.Random(n).randbytes(blobs)))
            files.append((f"Documents/1/Pages/_rels/{n}.fpage.rels", rels([(R_REQUIRED, f"/Resources/{n}.bin")])))
        for part, data in (resources or {}).get(n, []):
            files.append((part, data))
        if (resources or {}).get(n):
            files.append((f"Documents/1/Pages/_rels/{n}.fpage.rels",
                          rels([(R_REQUIRED, "/" + part) for part, _ in resources[n]])))
        if n in page_tickets:
            files.append((f"Documents/1/Pages/{n}.xml", ticket(page_tickets[n])))
            files.append((f"Documents/1/Pages/_rels/{n}.fpage.rels",
                          rels([(R_TICKET, f"/Documents/1/Pages/{n}.xml")])))
        xml = (page_xml or {}).get(n) or page(n, page_attrs.get(n, 'Width="816" Height="1056"'))
        files.append((f"Documents/1/Pages/{n}.fpage", xml))
    if duplicate:
        # Filed twice before the root relationships are read.
        files.insert(1, duplicate)
        files.insert(1, duplicate)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            if split_types and name == "[Content_Types].xml":
                # In pieces, the last of which (the end tag) never comes.
                z.writestr(f"{name}/[0].piece", data[:data.index("</Types>")])
                continue
            z.writestr(name, data)


def main():
    out = sys.argv[1]
    bench_pages = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)
    duplex = feature("DocumentDuplex", "TwoSidedLongEdge")
    uncollated2 = feature("DocumentCollate", "Uncollated") + param("DocumentCopiesAllPages", 2)

    package(p("simplex3.xps"), ["p1", "p2", "p3"])
    package(p("jobcollated.xps"), ["p1", "p2"], job_ticket=feature("JobCollateAllDocuments", "Collated"))
    package(p("uncollated_simplex.xps"), ["p1", "p2"], doc_ticket=uncollated2 + param("PageCopies", 3))
    package(p("uncollated_duplex.xps"), ["p1", "p2"], doc_ticket=uncollated2 + param("PageCopies", 3) + duplex)
    package(p("duplex_n2_1page.xps"), ["p1"], doc_ticket=uncollated2 + duplex)
    package(p("duplex_n2_2pages.xps"), ["p1", "p2"], doc_ticket=uncollated2 + duplex)
    package(p("duplex3.xps"), ["p1", "p2", "p3"], doc_ticket=duplex)
    package(p("nup4.xps"), [f"p{i}" for i in range(1, 7)], doc_ticket='<psf:Feature name="psk:DocumentNUp"/>')
    package(p("ranges.xps"), ["p1", "p2", "p3", "p4"],
            doc_ticket=param("DocumentPageRanges", "2-3", "xsd:string"))
    package(p("copies0.xps"), ["p1", "p2"],
            doc_ticket=feature("DocumentCollate", "Collated") + param("DocumentCopiesAllPages", 0))
    # Failures.
    package(p("nosize.xps"), ["p1"], page_attrs={"p1": ""})
    package(p("nofixedrep.xps"), ["p1"], fixedrep=False)
    package(p("typespieces.xps"), ["p1", "p2"], split_types=True)
    package(p("duplex_n2_fail2.xps"), ["p1", "p2"], doc_ticket=uncollated2 + duplex, page_attrs={"p2": ""})
    package(p("duplex_n2_fail1.xps"), ["p1", "p2"], doc_ticket=uncollated2 + duplex,
            job_ticket=feature("JobCollateAllDocuments", "Collated"), page_attrs={"p1": ""})
    package(p("duplicate.xps"), ["p1"], duplicate=("Extra/Twice.xml", "<x/>"))
    # Boxes.
    package(p("contentbox3.xps"), ["p1"], page_attrs={"p1": 'Width="816" Height="1056" ContentBox="10,10,50"'})
    package(p("bleedbox.xps"), ["p1", "p2"],
            page_attrs={"p1": 'Width="816" Height="1056" BleedBox="-5,-5,826,1066"',
                        "p2": 'Width="816" Height="1056" BleedBox="1,0,826,1066"'})
    # A Canvas's B shadows the page's B inside the Canvas only.
    key = "http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key"
    brush = lambda colour: f'<ResourceDictionary><SolidColorBrush x:Key="B" Color="{colour}"/></ResourceDictionary>'
    shadow = (f'<FixedPage Width="816" Height="1056" xmlns="{XPS}" xmlns:x="{key}" xml:lang="en-US">'
              f'<FixedPage.Resources>{brush("#FF0000FF")}</FixedPage.Resources>'
              f'<Canvas><Canvas.Resources>{brush("#FFFF0000")}</Canvas.Resources>'
              '<Path Name="inside" Fill="{StaticResource B}" Data="M 0,0 L 10,10"/></Canvas>'
              '<Path Name="outside" Fill="{StaticResource B}" Data="M 0,0 L 10,10"/></FixedPage>')
    package(p("shadow.xps"), ["p1"], page_xml={"p1": shadow})
    # An odd page height: the last band holds the remaining rows only.
    package(p("oddheight.xps"), ["p1"], page_attrs={"p1": 'Width="100" Height="130"'})
    # Each page's resource part is discarded once the next page is reached.
    small = ["p1", "p2", "p3"]
    dc = lambda ns: ('<DiscardControl xmlns="http://schemas.microsoft.com/xps/2005/06/discard-control">' +
                     "".join(f'<Discard SentinelPage="/Documents/1/Pages/{ns[i + 1]}.fpage" '
                             f'Target="/Resources/{ns[i]}.bin"/>' for i in range(len(ns) - 1)) + "</DiscardControl>")
    package(p("discard3.xps"), small, blobs=64, job_ticket="", doc_ticket="", discard=dc(small))
    package(p("blobs3.xps"), small, blobs=64, job_ticket="", doc_ticket="")
    # The benchmark's package, with and without discard control.
    names = [f"p{i}" for i in range(1, bench_pages + 1)]
    # Job and document tickets end the scopes' relationship look-ups early, so
    # the package is read page by page rather than to its end at the start.
    package(p("bench.xps"), names, blobs=65536, job_ticket="", doc_ticket="")
    targets = "".join(f'<Discard SentinelPage="/Documents/1/Pages/{names[i + 1]}.fpage" '
                      f'Target="/Resources/{names[i]}.bin"/>' for i in range(len(names) - 1))
    package(p("bench_discard.xps"), names, blobs=65536, job_ticket="", doc_ticket="",
            discard=f'<DiscardControl xmlns="http://schemas.microsoft.com/xps/2005/06/discard-control">{targets}'
                    '</DiscardControl>')
    with open(p("stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
