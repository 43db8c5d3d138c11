#!/usr/bin/env python3
"""Checks a library's string text files against its English one.

Usage: check_translations.py FOLDER [--script SCRIPT.rc] [--english-and-japanese-only ID ...]
       check_translations.py --self-test

FOLDER holds strings.txt and strings-<LANGID>.txt. For every language other
than English:
- the ids are those of English (the ids named by --english-and-japanese-only
  are held by English and Japanese alone);
- no text keeps its English form where a translation is expected (ALLOWED
  lists the texts that are the same in a language);
- a text keeps the printf conversions of its English text;
- a text carries an '&' accelerator exactly when its English text does, one,
  Japanese in the form "(&X)" with a Latin letter;
- with --script, in every dialog template of the script, no two controls
  share an accelerator letter (two forms of one label, which the templates
  show one at a time, may).
Prints every finding and exits 1 when there is one.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "keshrc"))
import stringtext  # noqa: E402

# Words that no language translates: units, keywords the printer reads,
# product and format names.
KEEP = {"dpi", "mb", "hdd", "jis", "lct", "cmy", "cmyk", "icm", "ps3", "rgb", "snmp", "mm", "g", "m2",
        "truetype", "windows", "k", "ok"}

# English texts that are also the word a language uses.
ALLOWED = {
    1030: {"Program", "Orange", "Film", "Raster", "Standard", "Magenta", "Cyan", "Status OK", "Diagonal",
           "Type", "Log", "Job/log"},
    1031: {"Orange", "Raster", "Standard", "Magenta", "Cyan", "Status OK", "Diagonal", "Finisher", "Maximum",
           "Mailbox", "Details", "Horizontal", "Position"},
    1036: {"Orange", "Film", "Raster", "Standard", "Magenta", "Cyan", "Final", "Portrait", "Orientation",
           "Copies", "Gradation", "Type", "Style", "Position", "Angle"},
    1040: {"Raster", "Standard", "Magenta", "Finisher", "Mailbox", "Interposer", "Copyright"},
    1041: set(),
    1043: {"Raster", "Magenta", "Status OK", "Mailbox", "Details", "Help", "Dithering", "inch", "Type"},
    1044: {"Program", "Film", "Raster", "Standard", "Magenta", "Cyan", "Status OK", "Diagonal", "Full", "Type"},
    1053: {"Program", "Orange", "Film", "Raster", "Standard", "Magenta", "Cyan", "Status OK",
           "Diagonal", "Full"},
    3082: {"Color", "Magenta", "Diagonal", "Horizontal", "Vertical", "Error"},
}

# Accelerator letters that the English texts share within a dialog as the
# product's texts give them: (dialog, letter).
ENGLISH_SHARED = {(4000, "O")}


def words(text):
    text = re.sub(r"\d+(\.\d+)?x\d+", "", stringtext.label(text))  # paper sizes in inches
    return [w for w in re.findall(r"[A-Za-z][A-Za-z0-9]*", text) if w.lower() not in KEEP]


def expects_translation(text):
    return any(len(w) >= 3 and not re.fullmatch(r"[A-Z]\d", w) for w in words(text))


def allowed(language, english, text):
    if stringtext.label(text) != stringtext.label(english):
        return True
    if not expects_translation(english):
        return True
    base = re.sub(r"[\s:]*$", "", re.sub(r"\s*\d+$", "", stringtext.label(english)))
    return any(base == a.casefold() for a in ALLOWED.get(language, ()))


def check_texts(folder, only_full, findings):
    english = stringtext.read_table(os.path.join(folder, "strings.txt"))
    for language in stringtext.LANGUAGES:
        if language == stringtext.ENGLISH:
            continue
        path = os.path.join(folder, stringtext.file_name(language))
        if not os.path.exists(path):
            findings.append(f"{path}: missing")
            continue
        table = stringtext.read_table(path)
        want = set(english) if language == stringtext.JAPANESE else set(english) - set(only_full)
        for key in sorted(want - set(table)):
            findings.append(f"{path}: id {key} missing")
        for key in sorted(set(table) - want):
            findings.append(f"{path}: id {key} is not expected")
        for key in sorted(set(table) & want):
            text, source = table[key], english[key]
            where = f"{path}: id {key} {text!r}"
            if not allowed(language, source, text):
                findings.append(f"{where}: untranslated")
            if stringtext.format_specifiers(text) != stringtext.format_specifiers(source):
                findings.append(f"{where}: conversions differ from {source!r}")
            marks, want_marks = stringtext.accelerators(text), stringtext.accelerators(source)
            if len(want_marks) != len(marks) or len(marks) > 1:
                findings.append(f"{where}: {len(marks)} accelerators, English has {len(want_marks)}")
            elif marks:
                letter = marks[0]
                if not ("A" <= letter <= "Z" or letter.isalpha()):
                    findings.append(f"{where}: accelerator {letter!r} is not a letter")
                if language == stringtext.JAPANESE and not re.search(r"\(&[A-Z]\)", text):
                    findings.append(f"{where}: a Japanese accelerator is a Latin letter in parentheses")
    return english


def check_dialogs(folder, script, findings):
    tables = stringtext.read_tables(folder)
    english = tables[stringtext.ENGLISH]
    for dialog in stringtext.dialogs(script):
        for language, table in sorted(tables.items()):
            seen = {}
            for control in dialog.controls:
                text = table.get(control.id, english.get(control.id, control.text))
                if control.text is None or text is None:
                    continue
                for letter in stringtext.accelerators(text):
                    other = seen.get(letter)
                    if other and stringtext.label(other[1]) != stringtext.label(text):
                        if not (language == stringtext.ENGLISH and (dialog.id, letter) in ENGLISH_SHARED):
                            findings.append(f"dialog {dialog.id} in {language}: controls {other[0]} {other[1]!r} and "
                                            f"{control.id} {text!r} share the accelerator {letter}")
                    seen.setdefault(letter, (control.id, text))


SELF_TEST_SCRIPT = """1 DIALOGEX 0, 0, 100, 50
STYLE DS_SETFONT | WS_POPUP
FONT 8, "Tahoma"
BEGIN
  LTEXT "Paper Size(&P):", 5, 4, 4, 60, 8
  DEFPUSHBUTTON "OK(&O)", 1, 4, 30, 40, 12
  PUSHBUTTON "Cancel(&N)", 2, 50, 30, 40, 12
END
"""
SELF_TEST_ENGLISH = {1: "OK(&O)", 2: "Cancel(&N)", 5: "Paper Size(&P):", 6: "Tray 1", 7: "Approx. %ld %% left"}
# One flaw per language, each found once: (language, changes, what the finding says).
SELF_TEST_FLAWS = [
    (1030, {2: "&Overspring"}, "share the accelerator O"),
    (1031, {6: None}, "id 6 missing"),
    (1036, {6: "Tray 1"}, "untranslated"),
    (1040, {5: "&Formato &carta:"}, "2 accelerators"),
    (1041, {5: "用紙サイズ&P:"}, "Latin letter in parentheses"),
    (1043, {7: "Ca. %d %% over"}, "conversions differ"),
    (1044, {8: "Ekstra"}, "id 8 is not expected"),
    (1053, {1: "OK"}, "0 accelerators"),
]
SELF_TEST_GOOD = {1: "&OK", 2: "&Annulla", 5: "&Formato carta:", 6: "Vassoio 1", 7: "Circa %ld %% rimanente"}


def self_test():
    """The checks find each planted flaw, and nothing in flawless tables."""
    import tempfile

    def write(path, table):
        with open(path, "w", encoding="utf-8") as f:
            for key, text in table.items():
                if text is not None:
                    f.write(f"{key}\t{text}\n")

    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "test.rc")
        with open(script, "w", encoding="utf-8") as f:
            f.write(SELF_TEST_SCRIPT)
        write(os.path.join(folder, "strings.txt"), SELF_TEST_ENGLISH)
        for language in stringtext.LANGUAGES:
            if language != stringtext.ENGLISH:
                good = dict(SELF_TEST_GOOD)
                if language == stringtext.JAPANESE:
                    good.update({1: "OK(&O)", 2: "キャンセル(&N)", 5: "用紙サイズ(&P):", 6: "トレイ1",
                                 7: "残り約 %ld %%"})
                write(os.path.join(folder, stringtext.file_name(language)), good)
        findings = []
        check_texts(folder, [], findings)
        check_dialogs(folder, script, findings)
        if findings:
            print("flawless tables give findings:", findings)
            return 1
        failed = 0
        for language, changes, expected in SELF_TEST_FLAWS:
            path = os.path.join(folder, stringtext.file_name(language))
            table = stringtext.read_table(path)
            saved = dict(table)
            table.update(changes)
            write(path, table)
            findings = []
            check_texts(folder, [], findings)
            check_dialogs(folder, script, findings)
            write(path, saved)
            hits = [f for f in findings if expected in f]
            if len(hits) != 1 or len(findings) != 1:
                print(f"{language} {changes}: expected one finding '{expected}', got {findings}")
                failed = 1
        print("self-test", "failed" if failed else "passed")
        return failed


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--script")
    parser.add_argument("--english-and-japanese-only", type=int, nargs="*", default=[])
    args = parser.parse_args()
    findings = []
    check_texts(args.folder, args.english_and_japanese_only, findings)
    if args.script:
        check_dialogs(args.folder, args.script, findings)
    for f in findings:
        print(f)
    print(f"{len(findings)} finding(s) in {args.folder}")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
