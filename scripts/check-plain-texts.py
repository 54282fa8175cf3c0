#!/usr/bin/env python3
"""Fails when a program file holds one of the program's texts in plain form.

Every text of res/texts/*.txt of six characters or more is searched in each given program, as UTF-16LE
and as UTF-8 bytes. The texts must reach the program only in their protected (encoded) form."""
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
                if len(value) >= 6:
                    texts.append((os.path.basename(path), name, value))
    return texts


def main(folder, programs):
    texts = read_texts(folder)
    found = 0
    for program in programs:
        data = open(program, "rb").read()
        for source, name, value in texts:
            for form in (value.encode("utf-16-le"), value.encode("utf-8")):
                if form in data:
                    print(f"{program}: text {source}:{name} stands in plain form")
                    found += 1
                    break
    if not found:
        print(f"{len(texts)} texts checked in {len(programs)} programs: none in plain form")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
