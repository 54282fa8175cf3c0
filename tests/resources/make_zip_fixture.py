"""Writes the ZIP fixture of the resource tests (Python's own zipfile: an independent writer).

Entries, in order: the folder "res/", "res/Logo.png", "res/sub/x_icon.png", "res/y_icon.png",
"res/broken.png" (its deflate data overwritten with an invalid block) and "res/after.png".
"""
import sys
import zipfile

out = sys.argv[1]
members = [
    ("res/Logo.png", b"LOGO" * 300),
    ("res/sub/x_icon.png", b"first icon " * 50),
    ("res/y_icon.png", b"second icon " * 50),
    ("res/broken.png", b"broken entry " * 100),
    ("res/after.png", b"after the broken entry " * 20),
]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
    folder = zipfile.ZipInfo("res/", date_time=(2026, 1, 1, 0, 0, 0))
    folder.external_attr = 0x10
    archive.writestr(folder, b"")
    for name, data in members:
        info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, data)

with zipfile.ZipFile(out) as archive:
    broken = archive.getinfo("res/broken.png")
with open(out, "r+b") as f:
    f.seek(broken.header_offset + 26)
    name_length = int.from_bytes(f.read(2), "little")
    extra_length = int.from_bytes(f.read(2), "little")
    f.seek(broken.header_offset + 30 + name_length + extra_length)
    # Final block of the reserved type 3: no inflater accepts it.
    f.write(b"\xff" * 8)
