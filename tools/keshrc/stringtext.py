"""String text files: the one source of a library's string tables.

A file holds one language: lines "id<TAB>text" in UTF-8, '#' starts a comment
line. A text may carry the escapes \\n, \\r, \\t and \\\\. The English file is
strings.txt, each other language strings-<LANGID>.txt beside it.

Used by the generators of keshstrings' and keshpanel's resource scripts and by
the tests that check the translations.
"""
import os
import re
import sys

# Danish, German, English (United States), French, Italian, Japanese, Dutch,
# Norwegian (Bokmal), Swedish, Spanish (modern sort).
LANGUAGES = [1030, 1031, 1033, 1036, 1040, 1041, 1043, 1044, 1053, 3082]
ENGLISH = 1033
JAPANESE = 1041
NAMES = {
    1030: "Danish", 1031: "German", 1033: "English", 1036: "French", 1040: "Italian",
    1041: "Japanese", 1043: "Dutch", 1044: "Norwegian", 1053: "Swedish", 3082: "Spanish",
}

_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}


def unescape(text):
    out = []
    k = 0
    while k < len(text):
        c = text[k]
        if c == "\\" and k + 1 < len(text) and text[k + 1] in _ESCAPES:
            out.append(_ESCAPES[text[k + 1]])
            k += 2
            continue
        out.append(c)
        k += 1
    return "".join(out)


def file_name(language):
    return "strings.txt" if language == ENGLISH else f"strings-{language}.txt"


def read_table(path):
    """The file's texts by id, in file order; exits naming the line on a bad one."""
    table = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            key, sep, text = line.partition("\t")
            if not sep or not key.isdigit() or not text:
                sys.exit(f"{path}:{number}: error: expected 'id<TAB>text'")
            if int(key) in table:
                sys.exit(f"{path}:{number}: error: id {key} given twice")
            table[int(key)] = unescape(text)
    return table


def read_tables(folder):
    """Every language's table found in the folder, by LANGID."""
    tables = {}
    for language in LANGUAGES:
        path = os.path.join(folder, file_name(language))
        if os.path.exists(path):
            tables[language] = read_table(path)
    return tables


def quote(text):
    """The text as a resource-script string."""
    out = text.replace("\\", "\\\\").replace('"', '""')
    return '"' + out.replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t") + '"'


def string_table(language, table):
    lines = [f"STRINGTABLE LANGUAGE {language}", "BEGIN"]
    lines += [f"  {key}, {quote(table[key])}" for key in sorted(table)]
    lines += ["END", ""]
    return lines


# ---- accelerators ----

def accelerators(text):
    """The letters that '&' marks in the text ("&&" is a plain '&'), upper-cased."""
    found = []
    k = 0
    while k < len(text):
        if text[k] == "&":
            if k + 1 < len(text) and text[k + 1] == "&":
                k += 2
                continue
            if k + 1 < len(text):
                found.append(text[k + 1].upper())
        k += 1
    return found


def label(text):
    """The words of a control text without its accelerator mark, for telling
    two forms of one label apart from two different labels."""
    text = re.sub(r"\(&.\)", "", text).replace("&&", "\0").replace("&", "").replace("\0", "&")
    text = text.split("\n")[0].strip()
    text = re.sub(r"(\.\.\.|:|：)$", "", text).strip()
    return text.casefold()


def format_specifiers(text):
    """The printf conversions of a text, in order."""
    return re.findall(r"%(?:%|[-+ #0]*\d*(?:\.\d+)?l?[dfsux])", text)


# ---- dialog templates of a resource script ----

_CONTROL = re.compile(r'^\s*([A-Z0-9_]+)\s+(?:"((?:[^"]|"")*)"\s*,\s*)?(-?\d+)\s*,\s*(.*)$')
_TEXT_KINDS = {"CONTROL", "LTEXT", "RTEXT", "CTEXT", "PUSHBUTTON", "DEFPUSHBUTTON", "CHECKBOX",
               "AUTOCHECKBOX", "RADIOBUTTON", "AUTORADIOBUTTON", "STATE3", "AUTO3STATE", "GROUPBOX"}


class Control:
    def __init__(self, kind, text, ident, rest, line):
        self.kind, self.text, self.id, self.rest, self.line = kind, text, ident, rest, line


class Dialog:
    def __init__(self, ident, path):
        self.id, self.path = ident, path
        self.lines = []       # the template's lines, header to END
        self.caption = None
        self.controls = []


def script_files(script):
    """The script and every script it includes, in include order."""
    files = []

    def walk(path):
        files.append(path)
        with open(path, encoding="utf-8") as f:
            for line in f:
                m = re.match(r'\s*#include\s+"([^"]+)"', line)
                if m:
                    walk(os.path.normpath(os.path.join(os.path.dirname(path), m.group(1))))

    walk(script)
    return files


def dialogs(script):
    """The DIALOG/DIALOGEX templates of the script and its includes."""
    found = []
    for path in script_files(script):
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        k = 0
        while k < len(lines):
            m = re.match(r"^(\d+)\s+DIALOG(EX)?\b", lines[k])
            if not m:
                k += 1
                continue
            d = Dialog(int(m.group(1)), path)
            inside = False
            while k < len(lines):
                line = lines[k]
                d.lines.append(line)
                word = line.strip()
                if word.startswith("CAPTION"):
                    c = re.match(r'CAPTION\s+"((?:[^"]|"")*)"', word)
                    d.caption = c.group(1).replace('""', '"') if c else None
                elif word in ("BEGIN", "{"):
                    inside = True
                elif word in ("END", "}"):
                    break
                elif inside:
                    c = _CONTROL.match(line)
                    if c and c.group(1) in _TEXT_KINDS | {"EDITTEXT", "COMBOBOX", "LISTBOX", "SCROLLBAR"}:
                        text = c.group(2).replace('""', '"') if c.group(2) is not None else None
                        d.controls.append(Control(c.group(1), text, int(c.group(3)), c.group(4), len(d.lines) - 1))
                k += 1
            found.append(d)
            k += 1
    return found


def control_origin(control):
    """x, y of a control (from the numbers after its id, class and style for CONTROL)."""
    parts = [p.strip() for p in control.rest.split(",")]
    if control.kind == "CONTROL":
        parts = parts[2:]  # class, style
    try:
        return int(parts[0]), int(parts[1])
    except (ValueError, IndexError):
        return None


def control_size(control):
    parts = [p.strip() for p in control.rest.split(",")]
    if control.kind == "CONTROL":
        parts = parts[2:]
    try:
        return int(parts[2]), int(parts[3])
    except (ValueError, IndexError):
        return None
