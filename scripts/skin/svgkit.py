"""Small SVG drawing kit for the skin: shapes, text that is measured and made to fit, and a set of line icons.

Every picture of the skin is one `Canvas`; the generator turns its SVG text into a PNG with rsvg-convert."""

from xml.sax.saxutils import escape

import fontmetrics

FONT = fontmetrics.FAMILY

# Palette. The program's own colour values are Windows colour values (0x00BBGGRR); here they are RGB.
CAPTION = "#282F37"        # caption bar 0x372F28
CAPTION_HOVER = "#38424D"
CAPTION_DOWN = "#1D2228"
ACCENT = "#607586"         # 0x867560, also the progress bar 0xFF607585
ACCENT_DARK = "#4C6579"    # 0x79654C
ACCENT_LIGHT = "#72889A"
TRACK = "#EFF2F5"          # progress track 0xFFEFF2F5
TINT = "#E7ECF1"
STRIP = "#F5F5F5"          # left strip of the flow pages
WHITE = "#FFFFFF"
TEXT = "#212121"
TEXT2 = "#333333"
MUTED = "#7A838C"
FAINT = "#A7AFB7"
LINE = "#D9DEE3"
ON_DARK = "#C5CCD3"        # text on the caption colour
DISABLED_BG = "#D3D9DF"
SUCCESS = "#3BA266"
ERROR = "#DE5048"
ERROR_DARK = "#B83C35"
WARNING = "#E5A13A"
INFO = "#4A88C7"
RECOMMEND = "#E8793A"


def fmt(v):
    """Short, stable number text for SVG attributes."""
    if isinstance(v, float):
        text = ("%.3f" % v).rstrip("0").rstrip(".")
        return "0" if text in ("-0", "") else text
    return str(v)


class TextDoesNotFit(Exception):
    pass


class Canvas:
    def __init__(self, width, height, background=None):
        self.width = width
        self.height = height
        self.parts = []
        if background:
            self.rect(0, 0, width, height, background)

    def add(self, element):
        self.parts.append(element)
        return self

    def svg(self):
        head = ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
                % (self.width, self.height, self.width, self.height))
        return head + "".join(self.parts) + "</svg>\n"

    # Shapes -----------------------------------------------------------------------------------------------

    def rect(self, x, y, w, h, fill, rx=0, stroke=None, stroke_width=1, opacity=None):
        attrs = 'x="%s" y="%s" width="%s" height="%s"' % (fmt(x), fmt(y), fmt(w), fmt(h))
        if rx:
            attrs += ' rx="%s"' % fmt(rx)
        attrs += ' fill="%s"' % (fill or "none")
        if stroke:
            attrs += ' stroke="%s" stroke-width="%s"' % (stroke, fmt(stroke_width))
        if opacity is not None:
            attrs += ' opacity="%s"' % fmt(opacity)
        return self.add("<rect %s/>" % attrs)

    def frame(self, x, y, w, h, stroke, rx=0, fill=None, width=1):
        """A rectangle outline whose stroke lands on whole pixels of (x, y, w, h)."""
        half = width / 2
        return self.rect(x + half, y + half, w - width, h - width, fill, rx=rx, stroke=stroke, stroke_width=width)

    def circle(self, cx, cy, r, fill=None, stroke=None, stroke_width=1, opacity=None):
        attrs = 'cx="%s" cy="%s" r="%s" fill="%s"' % (fmt(cx), fmt(cy), fmt(r), fill or "none")
        if stroke:
            attrs += ' stroke="%s" stroke-width="%s"' % (stroke, fmt(stroke_width))
        if opacity is not None:
            attrs += ' opacity="%s"' % fmt(opacity)
        return self.add("<circle %s/>" % attrs)

    def path(self, d, fill=None, stroke=None, stroke_width=1, opacity=None, transform=None):
        attrs = 'd="%s" fill="%s"' % (d, fill or "none")
        if stroke:
            attrs += (' stroke="%s" stroke-width="%s" stroke-linecap="round" stroke-linejoin="round"'
                      % (stroke, fmt(stroke_width)))
        if opacity is not None:
            attrs += ' opacity="%s"' % fmt(opacity)
        if transform:
            attrs += ' transform="%s"' % transform
        return self.add("<path %s/>" % attrs)

    def hline(self, x1, x2, y, color, width=1, dash=None):
        """A horizontal line covering whole pixels from row y."""
        extra = ' stroke-dasharray="%s"' % dash if dash else ""
        return self.add('<path d="M%s %sH%s" stroke="%s" stroke-width="%s"%s/>'
                        % (fmt(x1), fmt(y + width / 2), fmt(x2), color, fmt(width), extra))

    def vline(self, x, y1, y2, color, width=1, dash=None):
        extra = ' stroke-dasharray="%s"' % dash if dash else ""
        return self.add('<path d="M%s %sV%s" stroke="%s" stroke-width="%s"%s/>'
                        % (fmt(x + width / 2), fmt(y1), fmt(y2), color, fmt(width), extra))

    def group(self, canvas_parts, transform=None, opacity=None):
        attrs = ""
        if transform:
            attrs += ' transform="%s"' % transform
        if opacity is not None:
            attrs += ' opacity="%s"' % fmt(opacity)
        return self.add("<g%s>%s</g>" % (attrs, "".join(canvas_parts)))

    # Text -------------------------------------------------------------------------------------------------

    def text(self, x, cy, text, size, color, bold=False, anchor="start", max_width=None, min_size=None):
        """One line of text whose CJK em box is centred on cy; shrinks to fit max_width, else fails."""
        size = fit_size(text, size, bold, max_width, min_size)
        baseline = cy + size * 0.36
        weight = ' font-weight="bold"' if bold else ""
        self.add('<text x="%s" y="%s" font-family="%s" font-size="%s"%s fill="%s" text-anchor="%s">%s</text>'
                 % (fmt(x), fmt(round(baseline, 2)), FONT, fmt(size), weight, color, anchor, escape(text)))
        return fontmetrics.text_width(text, size, bold)

    def icon(self, name, x, y, size, color, stroke_width=2.0, fill=None):
        """One of the line icons below, drawn on a 24-unit grid scaled to size pixels at (x, y)."""
        scale = size / 24.0
        body = ICONS[name](color, stroke_width, fill)
        return self.add('<g transform="translate(%s %s) scale(%s)">%s</g>' % (fmt(x), fmt(y), fmt(scale), body))


def fit_size(text, size, bold=False, max_width=None, min_size=None):
    if max_width is None:
        return size
    floor = min_size if min_size is not None else size - 3
    while fontmetrics.text_width(text, size, bold) > max_width:
        size -= 0.5
        if size < floor:
            raise TextDoesNotFit("%r does not fit in %s px" % (text, max_width))
    return size


def text_width(text, size, bold=False):
    return fontmetrics.text_width(text, size, bold)


# Icons ------------------------------------------------------------------------------------------------------
# Each draws on a 24 x 24 grid with round line ends; `fill` is the colour of inner details where an icon has them.

def _stroke(d, color, sw):
    return ('<path d="%s" fill="none" stroke="%s" stroke-width="%s" stroke-linecap="round" '
            'stroke-linejoin="round"/>' % (d, color, fmt(sw)))


def _fill(d, color):
    return '<path d="%s" fill="%s"/>' % (d, color)


def _dot(cx, cy, r, color):
    return '<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (fmt(cx), fmt(cy), fmt(r), color)


ICONS = {
    "check": lambda c, w, f: _stroke("M5 12.5L10 17.5L19 7", c, w),
    "cross": lambda c, w, f: _stroke("M6.5 6.5L17.5 17.5M17.5 6.5L6.5 17.5", c, w),
    "minus": lambda c, w, f: _stroke("M6 12H18", c, w),
    "chevron-down": lambda c, w, f: _stroke("M6 9.5L12 15.5L18 9.5", c, w),
    "chevron-up": lambda c, w, f: _stroke("M6 14.5L12 8.5L18 14.5", c, w),
    "chevron-right": lambda c, w, f: _stroke("M9.5 6L15.5 12L9.5 18", c, w),
    "chevron-left": lambda c, w, f: _stroke("M14.5 6L8.5 12L14.5 18", c, w),
    "monitor": lambda c, w, f: _stroke("M4 4.5H20A1.5 1.5 0 0 1 21.5 6V15.5A1.5 1.5 0 0 1 20 17H4"
                                       "A1.5 1.5 0 0 1 2.5 15.5V6A1.5 1.5 0 0 1 4 4.5ZM8 21H16M12 17V21", c, w),
    "reinstall": lambda c, w, f: _stroke("M4 4H20A1.5 1.5 0 0 1 21.5 5.5V15.5A1.5 1.5 0 0 1 20 17H4"
                                         "A1.5 1.5 0 0 1 2.5 15.5V5.5A1.5 1.5 0 0 1 4 4ZM8 21H16M12 17V21"
                                         "M15.3 8.2A3.9 3.9 0 1 0 15.9 11.5M15.6 5.9V8.5H13", c, w),
    "usb": lambda c, w, f: _stroke("M8 10.5H16V19A2.5 2.5 0 0 1 13.5 21.5H10.5A2.5 2.5 0 0 1 8 19Z"
                                   "M9.8 10.5V3H14.2V10.5M11.3 6V7M12.7 6V7", c, w),
    "history": lambda c, w, f: _stroke("M3.5 12A8.5 8.5 0 1 0 6 6L3.5 8.5M3.5 3.5V8.5H8.5M12 7.5V12L15 14", c, w),
    "globe": lambda c, w, f: _stroke("M12 3A9 9 0 1 0 12 21A9 9 0 1 0 12 3ZM3 12H21"
                                     "M12 3C9.3 5.6 8.2 8.8 8.2 12S9.3 18.4 12 21C14.7 18.4 15.8 15.2 15.8 12"
                                     "S14.7 5.6 12 3Z", c, w),
    "book": lambda c, w, f: _stroke("M3 5H9A3 3 0 0 1 12 8V20A2.3 2.3 0 0 0 9.7 17.7H3Z"
                                    "M21 5H15A3 3 0 0 0 12 8V20A2.3 2.3 0 0 1 14.3 17.7H21Z", c, w),
    "help": lambda c, w, f: _stroke("M12 3A9 9 0 1 0 12 21A9 9 0 1 0 12 3Z"
                                    "M9.4 9.3A2.7 2.7 0 1 1 13.2 11.8C12.4 12.2 12 12.8 12 13.7V14", c, w)
    + _dot(12, 17.2, w * 0.6, c),
    "lock": lambda c, w, f: _stroke("M6 11H18A1 1 0 0 1 19 12V20A1 1 0 0 1 18 21H6A1 1 0 0 1 5 20V12"
                                    "A1 1 0 0 1 6 11ZM8 11V7.5A4 4 0 0 1 16 7.5V11M12 15V17", c, w),
    "unlock": lambda c, w, f: _stroke("M6 11H18A1 1 0 0 1 19 12V20A1 1 0 0 1 18 21H6A1 1 0 0 1 5 20V12"
                                      "A1 1 0 0 1 6 11ZM8 11V7.5A4 4 0 0 1 15.6 5.8M12 15V17", c, w),
    "folder": lambda c, w, f: _stroke("M3 6.5A1.5 1.5 0 0 1 4.5 5H9.5L11.5 7.5H19.5A1.5 1.5 0 0 1 21 9V18"
                                      "A1.5 1.5 0 0 1 19.5 19.5H4.5A1.5 1.5 0 0 1 3 18Z", c, w),
    "folder-open": lambda c, w, f: _stroke("M3 18V6.5A1.5 1.5 0 0 1 4.5 5H9.5L11.5 7.5H18A1.5 1.5 0 0 1 19.5 9V10.5"
                                           "M3 18L5.8 11.5A1.5 1.5 0 0 1 7.2 10.5H20.2A1 1 0 0 1 21.1 11.9L18.6 18.6"
                                           "A1.5 1.5 0 0 1 17.2 19.5H4.5A1.5 1.5 0 0 1 3 18Z", c, w),
    "document": lambda c, w, f: _stroke("M6 3H14L19 8V21H6ZM14 3V8H19M9 12.5H16M9 16.5H16", c, w),
    "star": lambda c, w, f: _stroke("M12 3.5L14.6 8.8L20.5 9.7L16.2 13.8L17.2 19.6L12 16.9L6.8 19.6L7.8 13.8"
                                    "L3.5 9.7L9.4 8.8Z", c, w),
    "pause": lambda c, w, f: _stroke("M9 6.5V17.5M15 6.5V17.5", c, w),
    "play": lambda c, w, f: _stroke("M8 5.5V18.5L18.5 12Z", c, w),
    "download": lambda c, w, f: _stroke("M12 3.5V15M7 10L12 15L17 10M4.5 20H19.5", c, w),
    "keyboard": lambda c, w, f: _stroke("M4 6H20A1.5 1.5 0 0 1 21.5 7.5V16.5A1.5 1.5 0 0 1 20 18H4"
                                        "A1.5 1.5 0 0 1 2.5 16.5V7.5A1.5 1.5 0 0 1 4 6ZM8 14.5H16", c, w)
    + "".join(_dot(x, y, w * 0.55, c) for x in (6.5, 10, 13.5, 17.5) for y in (10,)),
    "wrench": lambda c, w, f: _stroke("M14.5 5.5A4.5 4.5 0 0 0 9.3 11.2L3.8 16.7A1.8 1.8 0 0 0 6.3 19.2"
                                      "L11.8 13.7A4.5 4.5 0 0 0 17.5 8.5L15.2 10.8L12.9 10.1L12.2 7.8Z", c, w),
    "convert": lambda c, w, f: _stroke("M4 8H18M15 4.8L18.2 8L15 11.2M20 16H6M9 12.8L5.8 16L9 19.2", c, w),
    "info": lambda c, w, f: _stroke("M12 3A9 9 0 1 0 12 21A9 9 0 1 0 12 3ZM12 11V16.5", c, w)
    + _dot(12, 7.8, w * 0.65, c),
    "warning": lambda c, w, f: _stroke("M10.3 4.4L2.7 17.6A2 2 0 0 0 4.4 20.5H19.6A2 2 0 0 0 21.3 17.6"
                                       "L13.7 4.4A2 2 0 0 0 10.3 4.4ZM12 9.5V14", c, w)
    + _dot(12, 17.2, w * 0.6, c),
    "search": lambda c, w, f: _stroke("M10.5 4A6.5 6.5 0 1 0 10.5 17A6.5 6.5 0 1 0 10.5 4ZM15.3 15.3L20.5 20.5", c, w),
    "box": lambda c, w, f: _stroke("M3.5 4.5H20.5V9H3.5ZM5 9V19.5H19V9M10 13H14", c, w),
    "shield": lambda c, w, f: _stroke("M12 3L19.5 6V11.5C19.5 16 16.3 19.6 12 21C7.7 19.6 4.5 16 4.5 11.5V6Z"
                                      "M8.8 12L11 14.2L15.4 9.8", c, w),
    "disc": lambda c, w, f: _stroke("M12 3A9 9 0 1 0 12 21A9 9 0 1 0 12 3ZM12 9.5A2.5 2.5 0 1 0 12 14.5"
                                    "A2.5 2.5 0 1 0 12 9.5Z", c, w),
    "plug": lambda c, w, f: _stroke("M9 3V7M15 3V7M6.5 7H17.5V11A5.5 5.5 0 0 1 6.5 11ZM12 16.5V21", c, w),
    "power": lambda c, w, f: _stroke("M12 3V11M7 5.8A8 8 0 1 0 17 5.8", c, w),
}
