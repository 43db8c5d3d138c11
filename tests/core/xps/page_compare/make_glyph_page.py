#!/usr/bin/env python3
"""Writes a one-page XPS package of DejaVu Sans text for the page comparison:
several em sizes, a rotated run, a right-to-left run, and runs whose Indices
give explicit advances and u/v offsets, and a sideways run. The page is US Letter (1/96 inch units), the comparison's default media.

Usage: make_glyph_page.py FONT OUTPUT.xps
"""
import sys
import zipfile

NS = 'xmlns="http://schemas.microsoft.com/xps/2005/06"'
FONT = "/Resources/DejaVuSans.ttf"


def glyphs(x, y, em, text, extra=""):
    return ('<Glyphs Fill="#FF000000" FontUri="%s" FontRenderingEmSize="%g" OriginX="%g" OriginY="%g" '
            'UnicodeString="%s" %s/>' % (FONT, em, x, y, text, extra))


def page():
    runs = []
    y = 60
    for em in (8, 10, 12, 16, 24, 36, 56, 96):
        runs.append(glyphs(40, y + em, em, "Hamburgefonstiv 0123"))
        y += em * 1.5
    # Rotated by 30 degrees about the run's origin.
    runs.append('<Canvas RenderTransform="0.866,0.5,-0.5,0.866,120,760">%s</Canvas>' %
                glyphs(0, 0, 28, "Rotated thirty degrees"))
    # Right to left: the origin is the run's right end.
    runs.append(glyphs(740, 860, 30, "ABCDEF", 'BidiLevel="1"'))
    # Explicit advances (hundredths of the em) and u/v offsets.
    runs.append(glyphs(40, 930, 32, "WAVE", 'Indices=",120;,80,0,20;,100,10,-15;,60"'))
    runs.append(glyphs(40, 1000, 24, "Spaced out", 'Indices=",90;,90;,90;,90;,90;,90;,90;,90;,90;,90"'))
    # Sideways: each glyph turned a quarter turn and stacked down the page.
    runs.append(glyphs(760, 420, 24, "Sideways", 'IsSideways="true"'))
    return ('<FixedPage Width="816" Height="1056" xml:lang="en-US" %s>%s</FixedPage>' % (NS, "".join(runs)))


def main():
    font, out = sys.argv[1], sys.argv[2]
    parts = {
        "[Content_Types].xml":
            '<?xml version="1.0" encoding="utf-8"?><Types '
            'xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
            '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
            '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
            '<Default Extension="ttf" ContentType="application/vnd.ms-opentype"/>'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '</Types>',
        "_rels/.rels":
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation" '
            'Target="/FixedDocumentSequence.fdseq" Id="R0"/></Relationships>',
        "FixedDocumentSequence.fdseq":
            '<FixedDocumentSequence %s><DocumentReference Source="/Documents/1/FixedDocument.fdoc"/>'
            '</FixedDocumentSequence>' % NS,
        "Documents/1/FixedDocument.fdoc":
            '<FixedDocument %s><PageContent Source="/Documents/1/Pages/1.fpage"/></FixedDocument>' % NS,
        "Documents/1/Pages/1.fpage": page(),
        "Documents/1/Pages/_rels/1.fpage.rels":
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Type="http://schemas.microsoft.com/xps/2005/06/required-resource" '
            'Target="%s" Id="R1"/></Relationships>' % FONT,
    }
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)
        z.write(font, "Resources/DejaVuSans.ttf")


if __name__ == "__main__":
    main()
