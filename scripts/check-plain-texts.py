#!/usr/bin/env python3
"""Fails when a program file holds one of the program's texts in plain form.

Every text of res/texts/*.txt of eight characters or more is searched in each given program, as UTF-16LE
and as UTF-8 bytes, as a whole word (a text that is only part of a longer word, such as "Setting" inside
the manifest's "windowsSettings", is a coincidence). The texts must reach the program only in their
protected (encoded) form. Shorter texts ("Tarvik", "(null)") coincide with strings of the
runtime library and the resources too often to tell anything.

Usage: check-plain-texts.py <texts folder> <program>... [--library <static library>]...
A text that a linked third-party library holds in plain form itself (libcurl's "Content-Type", "filename",
"description") is the library's string, not ours: it is listed as such and not counted."""
import glob
import os
import sys

ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "s": " ", "\\": "\\"}


def read_texts(folder):
    texts = []
    for path in sorted(glob.glob(os.path.join(folder, "*.txt"))):
        with open(path, encoding="utf-8-sig") as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#") or line in ("[wide]", "[narrow]") or "=" not in line:
                    continue
                name, raw = (part.strip() for part in line.split("=", 1))
                value, i = "", 0
                while i < len(raw):
                    if raw[i] == "\\" and i + 1 < len(raw):
                        value += ESCAPES.get(raw[i + 1], "")
                        i += 2
                    else:
                        value += raw[i]
                        i += 1
                if len(value) >= 8:
                    texts.append((os.path.basename(path), name, value))
    return texts


def is_word_char(unit):
    return unit < 128 and (chr(unit).isalnum() or chr(unit) == "_")


def stands_alone(data, form, width):
    """Whether `form` occurs in `data` with no letter or digit right before or after it."""
    start = data.find(form)
    while start >= 0:
        end = start + len(form)
        before = int.from_bytes(data[start - width:start], "little") if start >= width else 0
        after = int.from_bytes(data[end:end + width], "little") if end + width <= len(data) else 0
        first = int.from_bytes(form[:width], "little")
        last = int.from_bytes(form[-width:], "little")
        if not (is_word_char(first) and is_word_char(before)) and not (is_word_char(last) and is_word_char(after)):
            return True
        start = data.find(form, start + 1)
    return False


def main(folder, arguments):
    texts = read_texts(folder)
    programs, libraries = [], []
    while arguments:
        argument = arguments.pop(0)
        if argument == "--library" and arguments:
            libraries.append(open(arguments.pop(0), "rb").read())
        else:
            programs.append(argument)
    found = 0
    for program in programs:
        data = open(program, "rb").read()
        for source, name, value in texts:
            for form, width in ((value.encode("utf-16-le"), 2), (value.encode("utf-8"), 1)):
                if stands_alone(data, form, width):
                    if any(stands_alone(library, form, width) for library in libraries):
                        print(f"{program}: text {source}:{name} stands in plain form in a linked library (not ours)")
                        break
                    print(f"{program}: text {source}:{name} stands in plain form")
                    found += 1
                    break
    if not found:
        print(f"{len(texts)} texts checked in {len(programs)} programs: none in plain form")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
