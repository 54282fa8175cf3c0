"""Reusable pieces of the skin: buttons in their states, check boxes, radio marks, cards and tiles.

State names follow the skinned button's image order: normal, down (also checked), over, disabled."""

from svgkit import (Canvas, ACCENT, ACCENT_DARK, ACCENT_LIGHT, CAPTION_DOWN, CAPTION_HOVER, DISABLED_BG, FAINT,
                    LINE, ON_DARK, TEXT2, TINT, TRACK, WHITE, text_width, fit_size)

STATES_2 = ("normal", "down")
STATES_3 = ("normal", "down", "over")
STATES_4 = ("normal", "down", "over", "disabled")

ICON_GAP = 6


def centred_label(c, x, y, w, h, label, size, color, icon=None, icon_size=None, bold=False, icon_after=False,
                  stroke_width=2.0, padding=8):
    """Icon and label as one centred group inside (x, y, w, h); the label shrinks a little when tight."""
    icon_size = icon_size or round(size * 1.1)
    room = w - 2 * padding - ((icon_size + ICON_GAP) if icon else 0)
    size = fit_size(label, size, bold, room)
    label_w = text_width(label, size, bold)
    total = label_w + ((icon_size + ICON_GAP) if icon else 0)
    left = x + (w - total) / 2
    cy = y + h / 2
    if icon and not icon_after:
        c.icon(icon, left, cy - icon_size / 2, icon_size, color, stroke_width)
        left += icon_size + ICON_GAP
    c.text(left, cy, label, size, color, bold=bold)
    if icon and icon_after:
        c.icon(icon, left + label_w + ICON_GAP, cy - icon_size / 2, icon_size, color, stroke_width)


PRIMARY = {
    "normal": (ACCENT, None, WHITE),
    "down": (ACCENT_DARK, None, WHITE),
    "over": (ACCENT_LIGHT, None, WHITE),
    "disabled": (DISABLED_BG, None, WHITE),
}
SECONDARY = {
    "normal": (WHITE, "#BAC4CE", ACCENT_DARK),
    "down": (TINT, ACCENT_DARK, ACCENT_DARK),
    "over": (TRACK, ACCENT, ACCENT_DARK),
    "disabled": ("#F3F5F7", LINE, FAINT),
}


def button(w, h, label, state, style="primary", icon=None, size=15, bold=False, background=WHITE, radius=4,
           icon_after=False, icon_size=None):
    """A flat push button drawn on the page colour it sits on."""
    fill, border, ink = (PRIMARY if style == "primary" else SECONDARY)[state]
    c = Canvas(w, h, background)
    if border:
        c.frame(0, 0, w, h, border, rx=radius, fill=fill)
    else:
        c.rect(0, 0, w, h, fill, rx=radius)
    centred_label(c, 0, 0, w, h, label, size, ink, icon=icon, bold=bold, icon_after=icon_after,
                  icon_size=icon_size, stroke_width=2.2 if size >= 16 else 2.0)
    return c


def check_mark(c, x, y, size, checked, hover=False):
    """A square check box of the given size with its top-left corner at (x, y)."""
    if checked:
        c.rect(x, y, size, size, ACCENT, rx=2)
        c.icon("check", x + size * 0.08, y + size * 0.08, size * 0.84, WHITE, stroke_width=3.2)
    else:
        c.frame(x, y, size, size, ACCENT if hover else "#AEB7C0", rx=2, fill=WHITE)


def radio_mark(c, cx, cy, r, checked):
    if checked:
        c.circle(cx, cy, r - 0.75, WHITE, stroke=ACCENT, stroke_width=1.5)
        c.circle(cx, cy, r * 0.5, ACCENT)
    else:
        c.circle(cx, cy, r - 0.75, WHITE, stroke="#AEB7C0", stroke_width=1.5)


def check_box(w, h, label, checked, size=13, box=14, background=WHITE, color=TEXT2):
    """Check box with its caption; the down image is the ticked box."""
    c = Canvas(w, h, background)
    top = (h - box) / 2
    check_mark(c, 1, top, box, checked)
    left = 1 + box + 6
    c.text(left, h / 2, label, fit_size(label, size, False, w - left - 1), color)
    return c


def radio_box(w, h, label, checked, size=14, background=WHITE, color=TEXT2):
    c = Canvas(w, h, background)
    r = 7
    radio_mark(c, 1 + r, h / 2, r, checked)
    left = 1 + 2 * r + 6
    c.text(left, h / 2, label, fit_size(label, size, False, w - left - 1), color)
    return c


def tile(w, h, label, icon, state, background=WHITE, icon_size=30, size=13):
    """A square tool button: icon above its caption."""
    c = Canvas(w, h, background)
    if state == "normal":
        c.frame(0, 0, w, h, LINE, rx=6, fill=WHITE)
        ink, icon_ink = TEXT2, ACCENT
    elif state == "down":
        c.frame(0, 0, w, h, ACCENT, rx=6, fill=TINT)
        ink, icon_ink = ACCENT_DARK, ACCENT_DARK
    elif state == "over":
        c.frame(0, 0, w, h, ACCENT, rx=6, fill=TRACK)
        ink, icon_ink = ACCENT_DARK, ACCENT
    else:
        c.frame(0, 0, w, h, LINE, rx=6, fill="#F3F5F7")
        ink, icon_ink = FAINT, FAINT
    gap = 8
    block = icon_size + gap + size
    top = (h - block) / 2
    c.icon(icon, (w - icon_size) / 2, top, icon_size, icon_ink, stroke_width=1.8)
    c.text(w / 2, top + icon_size + gap + size / 2, label, size, ink, anchor="middle", max_width=w - 8)
    return c


def option_card(w, h, label, icon, checked, background=WHITE):
    """A large check box drawn as a card: icon, caption and a tick in the corner when checked."""
    c = Canvas(w, h, background)
    if checked:
        c.frame(0, 0, w, h, ACCENT, rx=6, fill=TINT, width=2)
        ink, icon_ink = ACCENT_DARK, ACCENT_DARK
    else:
        c.frame(0, 0, w, h, LINE, rx=6, fill=WHITE)
        ink, icon_ink = TEXT2, "#8593A1"
    check_mark(c, w - 20, 6, 14, checked)
    icon_size = 30
    c.icon(icon, (w - icon_size) / 2, 12, icon_size, icon_ink, stroke_width=1.8)
    c.text(w / 2, 60, label, 14, ink, anchor="middle", max_width=w - 10)
    return c


def dark_bar_button(w, h, glyph, state, danger=False, background_parts=None, offset=(0, 0), glyph_size=14):
    """Window buttons on the caption colour: minimise, close."""
    c = Canvas(w, h)
    if background_parts:
        c.group(background_parts, transform="translate(%d %d)" % (-offset[0], -offset[1]))
    ink = ON_DARK
    if state == "over":
        c.rect(0, 0, w, h, "#D9534B" if danger else CAPTION_HOVER)
        ink = WHITE
    elif state == "down":
        c.rect(0, 0, w, h, "#B23F38" if danger else CAPTION_DOWN)
        ink = WHITE
    c.icon(glyph, (w - glyph_size) / 2, (h - glyph_size) / 2, glyph_size, ink, stroke_width=2.0)
    return c

