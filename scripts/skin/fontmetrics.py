"""Advance widths of the Noto Sans CJK SC faces, read straight from the font collection.

The skin generator lays text out itself (centring, fitting a caption into a button), so it needs the
same advance widths the SVG renderer will use. Only the tables needed for that are read: the face
names (to pick the SC face out of the collection), head (units per em), hhea/hmtx (advances) and
cmap (character to glyph)."""

import struct

FONT_FILES = {
    False: "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    True: "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
}
FAMILY = "Noto Sans CJK SC"


class Face:
    def __init__(self, data, offset):
        self.data = data
        num_tables = struct.unpack_from(">H", data, offset + 4)[0]
        self.tables = {}
        for i in range(num_tables):
            tag, _, table_offset, length = struct.unpack_from(">4sIII", data, offset + 12 + 16 * i)
            self.tables[tag.decode("latin-1")] = (table_offset, length)

    def table(self, tag):
        return self.tables[tag][0]

    def family_names(self):
        base = self.table("name")
        count, string_offset = struct.unpack_from(">HH", self.data, base + 2)
        names = set()
        for i in range(count):
            platform, _, _, name_id, length, offset = struct.unpack_from(">HHHHHH", self.data, base + 6 + 12 * i)
            if name_id in (1, 16) and platform == 3:
                raw = self.data[base + string_offset + offset: base + string_offset + offset + length]
                names.add(raw.decode("utf-16-be", "replace"))
        return names

    def load_metrics(self):
        self.units_per_em = struct.unpack_from(">H", self.data, self.table("head") + 18)[0]
        metric_count = struct.unpack_from(">H", self.data, self.table("hhea") + 34)[0]
        hmtx = self.table("hmtx")
        self.advances = [struct.unpack_from(">H", self.data, hmtx + 4 * i)[0] for i in range(metric_count)]
        self.cmap = self._read_cmap()

    def _read_cmap(self):
        base = self.table("cmap")
        count = struct.unpack_from(">H", self.data, base + 2)[0]
        best = None
        for i in range(count):
            platform, encoding, offset = struct.unpack_from(">HHI", self.data, base + 4 + 8 * i)
            fmt = struct.unpack_from(">H", self.data, base + offset)[0]
            if platform == 3 and encoding == 10 and fmt == 12:
                best = base + offset
                break
            if platform == 3 and encoding == 1 and fmt == 4 and best is None:
                best = base + offset
        fmt = struct.unpack_from(">H", self.data, best)[0]
        mapping = {}
        if fmt == 12:
            groups = struct.unpack_from(">I", self.data, best + 12)[0]
            for g in range(groups):
                start, end, glyph = struct.unpack_from(">III", self.data, best + 16 + 12 * g)
                if start > 0x10FFFF:
                    continue
                for code in range(start, min(end, 0x10FFFF) + 1):
                    mapping[code] = glyph + code - start
        else:
            seg_count = struct.unpack_from(">H", self.data, best + 6)[0] // 2
            ends = best + 14
            starts = ends + 2 * seg_count + 2
            deltas = starts + 2 * seg_count
            ranges = deltas + 2 * seg_count
            for s in range(seg_count):
                end = struct.unpack_from(">H", self.data, ends + 2 * s)[0]
                start = struct.unpack_from(">H", self.data, starts + 2 * s)[0]
                delta = struct.unpack_from(">h", self.data, deltas + 2 * s)[0]
                range_offset = struct.unpack_from(">H", self.data, ranges + 2 * s)[0]
                for code in range(start, end + 1):
                    if code == 0xFFFF:
                        continue
                    if range_offset == 0:
                        glyph = (code + delta) & 0xFFFF
                    else:
                        at = ranges + 2 * s + range_offset + 2 * (code - start)
                        glyph = struct.unpack_from(">H", self.data, at)[0]
                        glyph = (glyph + delta) & 0xFFFF if glyph else 0
                    mapping[code] = glyph
        return mapping

    def advance(self, char):
        glyph = self.cmap.get(ord(char), 0)
        index = min(glyph, len(self.advances) - 1)
        return self.advances[index] / self.units_per_em


_faces = {}


def face(bold):
    if bold not in _faces:
        with open(FONT_FILES[bold], "rb") as f:
            data = f.read()
        count = struct.unpack_from(">I", data, 8)[0]
        offsets = struct.unpack_from(">%dI" % count, data, 12)
        chosen = None
        for offset in offsets:
            candidate = Face(data, offset)
            if any(name.startswith(FAMILY) for name in candidate.family_names()):
                chosen = candidate
                break
        if chosen is None:
            raise RuntimeError("no %s face in %s" % (FAMILY, FONT_FILES[bold]))
        chosen.load_metrics()
        _faces[bold] = chosen
    return _faces[bold]


def text_width(text, size, bold=False):
    """Width in pixels of one line of text at the given font size in pixels."""
    f = face(bold)
    return sum(f.advance(c) for c in text) * size
