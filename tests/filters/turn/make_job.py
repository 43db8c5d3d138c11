#!/usr/bin/env python3
"""Writes an XPS job for the filter runs: documents of given page counts, with
job, document and page print tickets taken from files, optionally a
discard-control part. Every page carries a large shape of its own (position,
size and colour follow the page number) so that rendered pages can be told
apart.

    make_job.py out.xps --pages 3,2 [--job t.xml] [--doc N=t.xml] [--page N=t.xml] [--discard]

Document and page numbers count from 1; page numbers run across documents.
"""
import argparse
import zipfile

RELS = ('<?xml version="1.0" encoding="UTF-8"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{}</Relationships>')
TICKET_REL = 'http://schemas.microsoft.com/xps/2005/06/printticket'
XPS_NS = 'http://schemas.microsoft.com/xps/2005/06'
COLOURS = ['#FFC03040', '#FF3040C0', '#FF20A050', '#FFE0A010', '#FF8030C0', '#FF10A0C0', '#FF606060', '#FFC07020']


def rel(kind, target, n):
    return '<Relationship Type="{}" Target="{}" Id="R{}"/>'.format(kind, target, n)


def page_xml(number):
    # A wide bar whose height and place change with the page, and a block whose
    # side does: no two pages look alike.
    top = 96 + 40 * (number % 12)
    side = 120 + 30 * number
    return ('<FixedPage xmlns="{ns}" Width="816" Height="1056" xml:lang="en-US">'
            '<Path Data="M 48,{t} L 768,{t} 768,{b} 48,{b} Z" Fill="{c}"/>'
            '<Path Data="M 96,600 L {r},600 {r},{bb} 96,{bb} Z" Fill="{c2}"/>'
            '</FixedPage>').format(ns=XPS_NS, t=top, b=top + 200 + 10 * number, c=COLOURS[number % len(COLOURS)],
                                   r=96 + side, bb=600 + min(side, 400), c2=COLOURS[(number + 3) % len(COLOURS)])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('out')
    ap.add_argument('--pages', default='3')
    ap.add_argument('--job')
    ap.add_argument('--doc', action='append', default=[])
    ap.add_argument('--page', action='append', default=[])
    ap.add_argument('--discard', action='store_true')
    a = ap.parse_args()
    counts = [int(n) for n in a.pages.split(',')]
    docs = {int(k): v for k, v in (d.split('=', 1) for d in a.doc)}
    pages = {int(k): v for k, v in (p.split('=', 1) for p in a.page)}

    def read(path):
        with open(path, 'rb') as f:
            return f.read()

    with zipfile.ZipFile(a.out, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml',
                   '<?xml version="1.0" encoding="UTF-8"?>\n'
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
                   '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
                   '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
                   '<Default Extension="xml" ContentType="application/vnd.ms-printing.printticket+xml"/>'
                   '<Default Extension="dcxml" ContentType="application/vnd.ms-package.xps-discard-control+xml"/>'
                   '</Types>')
        root = rel('http://schemas.microsoft.com/xps/2005/06/fixedrepresentation', '/FixedDocumentSequence.fdseq', 0)
        if a.discard:
            root += rel('http://schemas.microsoft.com/xps/2005/06/discard-control', '/Discard.dcxml', 1)
            z.writestr('Discard.dcxml',
                       '<?xml version="1.0" encoding="UTF-8"?>\n'
                       '<DiscardControl xmlns="http://schemas.microsoft.com/xps/2005/06/discard-control">'
                       '<Discard SentinelPage="/Documents/1/Pages/1.fpage" Target="/Documents/1/Metadata/Doc_PT.xml"/>'
                       '</DiscardControl>')
        z.writestr('_rels/.rels', RELS.format(root))
        seq = ''.join('<DocumentReference Source="Documents/{}/FixedDocument.fdoc"/>'.format(d + 1)
                      for d in range(len(counts)))
        z.writestr('FixedDocumentSequence.fdseq', '<FixedDocumentSequence xmlns="{}">{}</FixedDocumentSequence>'.format(XPS_NS, seq))
        if a.job:
            z.writestr('_rels/FixedDocumentSequence.fdseq.rels', RELS.format(rel(TICKET_REL, '/Metadata/Job_PT.xml', 1)))
            z.writestr('Metadata/Job_PT.xml', read(a.job))
        number = 0
        for d, count in enumerate(counts, 1):
            base = 'Documents/{}/'.format(d)
            content = ''
            for p in range(1, count + 1):
                number += 1
                content += '<PageContent Source="Pages/{}.fpage" Width="816" Height="1056"/>'.format(p)
                z.writestr(base + 'Pages/{}.fpage'.format(p), page_xml(number))
                if number in pages:
                    z.writestr(base + 'Pages/_rels/{}.fpage.rels'.format(p),
                               RELS.format(rel(TICKET_REL, '../Metadata/Page{}_PT.xml'.format(p), 1)))
                    z.writestr(base + 'Metadata/Page{}_PT.xml'.format(p), read(pages[number]))
            z.writestr(base + 'FixedDocument.fdoc', '<FixedDocument xmlns="{}">{}</FixedDocument>'.format(XPS_NS, content))
            if d in docs:
                z.writestr(base + '_rels/FixedDocument.fdoc.rels', RELS.format(rel(TICKET_REL, 'Metadata/Doc_PT.xml', 1)))
                z.writestr(base + 'Metadata/Doc_PT.xml', read(docs[d]))


if __name__ == '__main__':
    main()
