"""Every picture of the skin archive: its entry name, its size and how it is drawn.

Sizes follow the rectangles in which the program draws each picture (buttons are stretched over their
button, pictures over their control), so every picture is made at exactly that size. State images of one
button share a name and end in 1, 2, 3, 4 for normal, down (checked), over and disabled."""

import math

from svgkit import (Canvas, ACCENT, ACCENT_DARK, CAPTION, ERROR, FAINT, INFO, LINE, MUTED, ON_DARK,
                    RECOMMEND, STRIP, SUCCESS, TEXT, TEXT2, TINT, TRACK, WARNING, WHITE, fit_size, text_width)
from widgets import (STATES_2, STATES_3, STATES_4, button, centred_label, check_box, check_mark, dark_bar_button,
                     option_card, radio_box, radio_mark, tile)


class Picture:
    """One PNG entry. `alpha` keeps transparency for pictures the lists draw over their own row colours."""

    def __init__(self, name, canvas, alpha=False):
        self.name = name
        self.canvas = canvas
        self.alpha = alpha


class Animation:
    """One GIF entry: frames drawn on white, shown for `delay` hundredths of a second each."""

    def __init__(self, name, frames, delay):
        self.name = name
        self.frames = frames
        self.delay = delay


# Main window header ------------------------------------------------------------------------------------------

BANNER_W, BANNER_H = 920, 120


def banner_parts():
    c = Canvas(BANNER_W, BANNER_H, CAPTION)
    # Quiet geometric shapes at the right end, away from the tabs and the logo.
    c.circle(905, -30, 150, WHITE, opacity=0.035)
    c.circle(800, 150, 105, WHITE, opacity=0.03)
    c.path("M640 120L760 26L920 26L920 120Z", fill=WHITE, opacity=0.02)
    c.text(840, 64, "一键重装系统", 20, WHITE, bold=True, anchor="middle", max_width=150)
    c.text(840, 91, "安全 · 快速 · 省心", 12, ON_DARK, anchor="middle", max_width=150)
    return c.parts


def on_banner(w, h, x, y):
    """A canvas showing the banner under a control placed at (x, y) of the header."""
    c = Canvas(w, h)
    c.group(banner_parts(), transform="translate(%d %d)" % (-x, -y))
    return c


def header_pictures():
    out = [Picture("header.png", Canvas(BANNER_W, BANNER_H).group(banner_parts()))]

    logo = on_banner(107, 17, 5, 5)
    logo.rect(0, 1, 15, 15, ACCENT, rx=3)
    logo.text(7.5, 8.5, "T", 12, WHITE, bold=True, anchor="middle")
    name_w = logo.text(19, 8.5, "Tarvik", 12, WHITE, bold=True)
    logo.text(19 + name_w + 4, 8.5, "系统重装", 11, ON_DARK, max_width=107 - (19 + name_w + 4))
    out.append(Picture("logo.png", logo))

    bg = banner_parts()
    for n, state in enumerate(STATES_3, 1):
        out.append(Picture("Min_%d.png" % n, dark_bar_button(30, 26, "minus", state, background_parts=bg,
                                                             offset=(860, 0))))
        out.append(Picture("Close_%d.png" % n, dark_bar_button(30, 26, "cross", state, danger=True,
                                                               background_parts=bg, offset=(890, 0), glyph_size=13)))
        help_button = on_banner(78, 26, 782, 0)
        ink = ON_DARK
        if state == "over":
            help_button.rect(0, 0, 78, 26, "#38424D")
            ink = WHITE
        elif state == "down":
            help_button.rect(0, 0, 78, 26, "#1D2228")
            ink = WHITE
        centred_label(help_button, 0, 0, 78, 26, "常见问题", 12, ink, icon="help", icon_size=14, padding=4)
        out.append(Picture("help%d.png" % n, help_button))

    tabs = [
        ("1_Mode1_%d.png", 10, 39, 200, 80, "系统重装", "reinstall"),
        ("1_Mode2_%d.png", 210, 39, 200, 80, "U盘启动", "usb"),
        ("1_Mode3_%d.png", 410, 39, 200, 80, "备份还原", "history"),
        ("1_Mode5_%d.png", None, 39, 126, 76, "使用手册", "book"),
        ("home%d.png", 610, 39, 150, 80, "官方网站", "globe"),
    ]
    for pattern, x, y, w, h, label, icon in tabs:
        for n, state in enumerate(STATES_3, 1):
            out.append(Picture(pattern % n, header_tab(x, y, w, h, label, icon, state)))

    banned = on_banner(200, 80, 210, 39)
    banned.icon("lock", 87, 14, 26, "#5E6873", stroke_width=1.8)
    banned.text(100, 58, "暂不可用", 15, "#6C7682", anchor="middle")
    out.append(Picture("baned.png", banned))
    return out


def header_tab(x, y, w, h, label, icon, state):
    # The manual tab is never shown; where it would sit the banner has its slogan, so it gets a plain ground.
    c = on_banner(w, h, x, y) if x is not None else Canvas(w, h, CAPTION)
    ink = ON_DARK
    if state == "down":
        c.path("M0 %dV6A6 6 0 0 1 6 0H%dA6 6 0 0 1 %d 6V%dZ" % (h, w - 6, w, h), fill=ACCENT)
        ink = WHITE
    elif state == "over":
        c.path("M0 %dV6A6 6 0 0 1 6 0H%dA6 6 0 0 1 %d 6V%dZ" % (h, w - 6, w, h), fill="#38424D")
        ink = WHITE
    icon_size = 30
    top = 13 if h >= 80 else 11
    c.icon(icon, (w - icon_size) / 2, top, icon_size, ink, stroke_width=1.7)
    c.text(w / 2, top + icon_size + 16, label, 15, ink, anchor="middle", max_width=w - 16)
    return c


# Flow pages: step indicator on the left strip -------------------------------------------------------------------

STEP_NAMES = ["环境检测", "选择系统", "备份资料", "下载系统", "重启安装"]


def step_pictures():
    out = []
    for k, caption in enumerate(STEP_NAMES, 1):
        for n, reached in ((1, False), (2, True)):
            if k == 1 and not reached:
                continue  # the first step is always reached: the program never asks for sub1_1
            c = Canvas(150, 30, STRIP)
            if reached:
                c.circle(12, 15, 11, ACCENT)
                c.text(12, 15, str(k), 13, WHITE, bold=True, anchor="middle")
                c.text(32, 15, caption, 15, TEXT, bold=True, max_width=116)
            else:
                c.circle(12, 15, 10.25, WHITE, stroke="#BCC4CC", stroke_width=1.5)
                c.text(12, 15, str(k), 13, FAINT, bold=True, anchor="middle")
                c.text(32, 15, caption, 15, "#8D959D", max_width=116)
            out.append(Picture("sub%d_%d.png" % (k, n), c))

    for name, colour in (("green", ACCENT), ("gray", "#C6CDD4")):
        dots = Canvas(24, 40, STRIP)
        for cy in (8, 16, 24, 32):
            dots.circle(12, cy, 1.8, colour)
        out.append(Picture("Point-%s.png" % name, dots))
        marker = Canvas(24, 24, STRIP)
        if name == "green":
            marker.circle(12, 12, 11, ACCENT)
            marker.circle(12, 12, 4, WHITE)
        else:
            marker.circle(12, 12, 10.25, WHITE, stroke="#BCC4CC", stroke_width=1.5)
        out.append(Picture("Pointm-%s.png" % name, marker))
    return out


def page_title(text):
    c = Canvas(140, 30, WHITE)
    c.rect(0, 7, 4, 16, ACCENT, rx=2)
    c.text(12, 15, text, 18, TEXT, bold=True, max_width=126)
    return c


def flow_buttons():
    out = []
    for n, state in enumerate(STATES_4, 1):
        out.append(Picture("next%d.png" % n, button(120, 40, "下一步", state, icon="chevron-right", icon_after=True,
                                                    icon_size=16)))
        out.append(Picture("install%d.png" % n, button(120, 40, "开始安装", state, icon="reinstall",
                                                       icon_size=18)))
    for n, state in enumerate(STATES_3, 1):
        out.append(Picture("back%d.png" % n, button(120, 40, "上一步", state, style="secondary",
                                                    icon="chevron-left", icon_size=16)))
        out.append(Picture("btnReSelect%d.png" % n, button(120, 40, "重新选择", state, style="secondary",
                                                           icon="chevron-left", icon_size=16)))
        out.append(Picture("btnPause%d.png" % n, button(120, 40, "暂停下载", state, style="secondary",
                                                        icon="pause", icon_size=16)))
        out.append(Picture("btnDown%d.png" % n, button(120, 40, "继续下载", state, style="secondary",
                                                       icon="download", icon_size=16)))
    return out


# Environment check page ------------------------------------------------------------------------------------

def status_icons():
    tick = Canvas(16, 16)
    tick.circle(8, 8, 8, SUCCESS)
    tick.icon("check", 2.5, 2.5, 11, WHITE, stroke_width=3.4)
    failed = Canvas(16, 16)
    failed.circle(8, 8, 8, ERROR)
    failed.icon("cross", 3, 3, 10, WHITE, stroke_width=3.4)
    out = [Picture("tick.png", tick, alpha=True), Picture("errortick.png", failed, alpha=True)]
    for n, state in enumerate(STATES_2, 1):
        out.append(Picture("checkbtn%d.png" % n, button(80, 26, "重新检测", state, style="secondary", size=13,
                                                        radius=3)))
    return out


def spinner_frames(size, frames, ring, width, centre=None, centre_size=0, arc_degrees=100):
    out = []
    cx = cy = size / 2
    circumference = 2 * math.pi * ring
    arc = circumference * arc_degrees / 360
    for i in range(frames):
        c = Canvas(size, size, WHITE)
        c.circle(cx, cy, ring, None, stroke=TRACK, stroke_width=width)
        angle = 360.0 * i / frames - 90
        c.add('<circle cx="%s" cy="%s" r="%s" fill="none" stroke="%s" stroke-width="%s" stroke-linecap="round" '
              'stroke-dasharray="%.3f %.3f" transform="rotate(%.3f %s %s)"/>'
              % (cx, cy, ring, ACCENT, width, arc, circumference - arc, angle, cx, cy))
        if centre:
            c.icon(centre, cx - centre_size / 2, cy - centre_size / 2, centre_size, ACCENT,
                   stroke_width=1.8 if centre_size >= 24 else 2.2)
        out.append(c)
    return out


def animations():
    return [
        Animation("Checking.gif", spinner_frames(16, 12, 6, 2.2, arc_degrees=110), 8),
        Animation("Checking2.gif", spinner_frames(60, 18, 26, 4, centre="search", centre_size=24), 6),
        Animation("rebootloading.gif", spinner_frames(80, 18, 35, 5, centre="power", centre_size=30), 6),
        Animation("Loading.gif", spinner_frames(146, 24, 64, 7, centre="usb", centre_size=56, arc_degrees=90), 5),
    ]


# OS selection page -----------------------------------------------------------------------------------------

OS_TABS = ["全部系统", "原版系统", "精简系统", "常用系统", "其他系统"]


def os_select_pictures():
    out = [Picture("osselectetitle.png", page_title("选择系统"))]
    tips = Canvas(590, 30, WHITE)
    tips.icon("info", 4, 7, 16, ACCENT, stroke_width=2)
    # The Back and Next buttons cover this picture from x = 365 on, so the hint ends before them.
    tips.text(26, 15, "点击分类可展开或收起，选好系统后点“下一步”", 13, MUTED, max_width=330)
    out.append(Picture("osselectetips.png", tips))

    for k, label in enumerate(OS_TABS, 1):
        for n, state in enumerate(STATES_3, 1):
            c = Canvas(100, 28, WHITE)
            if state == "down":
                c.rect(0, 0, 100, 28, ACCENT, rx=3)
                ink = WHITE
            elif state == "over":
                c.frame(0, 0, 100, 28, ACCENT, rx=3, fill=TRACK)
                ink = ACCENT_DARK
            else:
                c.frame(0, 0, 100, 28, LINE, rx=3, fill=WHITE)
                ink = TEXT2
            c.text(50, 14, label, 14, ink, anchor="middle", max_width=90)
            out.append(Picture("cat%d_%d.png" % (k, n), c))

    chosen = Canvas(130, 70)
    chosen.frame(2, 11, 126, 48, ACCENT, rx=24, fill=WHITE, width=2)
    chosen.circle(29, 35, 14, ACCENT)
    chosen.icon("check", 20, 26, 18, WHITE, stroke_width=3)
    chosen.text(50, 35, "已选择", 18, ACCENT_DARK, bold=True, max_width=72)
    out.append(Picture("choosed.png", chosen, alpha=True))

    # The ribbon stays clear of the 45 x 45 icon that the lists draw at (30, 10) of the same row.
    corner = Canvas(49, 43)
    corner.path("M0 0H41L0 36Z", fill=RECOMMEND)
    angle = -math.degrees(math.atan2(36, 41))
    corner.add('<g transform="translate(12.8 11.4) rotate(%.2f)">' % angle)
    corner.text(0, 0, "推荐", 11, WHITE, bold=True, anchor="middle")
    corner.add("</g>")
    out.append(Picture("suggest.png", corner, alpha=True))

    for name, glyph in (("downmenu.png", "chevron-down"), ("upmenu.png", "chevron-up")):
        c = Canvas(20, 20)
        c.icon(glyph, 1, 1, 18, "#87919B", stroke_width=2.2)
        out.append(Picture(name, c, alpha=True))

    tiles = [
        ("xp.png", "#4F8B3B", "XP", 17),
        ("win7.png", "#2F6A9F", "7", 26),
        ("win8.png", "#26879A", "8", 26),
        ("win10.png", "#3A6CC0", "10", 22),
        ("WIN11.png", "#5063CF", "11", 22),
    ]
    for name, colour, label, size in tiles:
        c = Canvas(45, 45)
        c.rect(0, 0, 45, 45, colour, rx=9)
        c.path("M0 30L45 16V36A9 9 0 0 1 36 45H9A9 9 0 0 1 0 36Z", fill=WHITE, opacity=0.08)
        c.text(22.5, 22.5, label, size, WHITE, bold=True, anchor="middle", max_width=40)
        out.append(Picture(name, c, alpha=True))
    generic = Canvas(45, 45)
    generic.rect(0, 0, 45, 45, ACCENT, rx=9)
    generic.icon("monitor", 9.5, 9.5, 26, WHITE, stroke_width=1.9)
    out.append(Picture("WIN111.png", generic, alpha=True))
    return out


# Backup options page -----------------------------------------------------------------------------------------

def backup_pictures():
    out = [Picture("filebackuptitle.png", page_title("备份资料"))]
    for n, checked in ((1, False), (2, True)):
        out.append(Picture("selectall%d.png" % n, check_box(50, 30, "全选", checked, size=14)))
    for k, (label, icon) in enumerate((("桌面", "monitor"), ("我的文档", "document"), ("收藏夹", "star")), 1):
        for n, checked in ((1, False), (2, True)):
            out.append(Picture("p%d_%d.png" % (k, n), option_card(100, 80, label, icon, checked)))
    # The driver and Wi-Fi export's choices, in one row under the tips.
    for name, width, label in (("drivers", 90, "驱动程序"), ("wifi", 90, "无线网络"), ("wifikeys", 110, "包含无线密码")):
        for n, checked in ((1, False), (2, True)):
            out.append(Picture("%s%d.png" % (name, n), check_box(width, 20, label, checked, size=13)))
    tips = Canvas(480, 36, WHITE)
    tips.text(240, 9, "勾选的文件夹会在重启前复制到上方的备份目录，", 13, MUTED, anchor="middle", max_width=476)
    tips.text(240, 27, "系统装好后可以在这个目录里找回它们。", 13, MUTED, anchor="middle", max_width=476)
    out.append(Picture("filebackuptips.png", tips))
    return out


# Download page ---------------------------------------------------------------------------------------------

def download_pictures():
    out = [Picture("osdowntitle.png", page_title("下载系统"))]
    for n, checked in ((1, False), (2, True)):
        out.append(Picture("autoreboot%d.png" % n, check_box(200, 20, "下载完成后自动重启安装", checked, size=13)))
    for n, state in enumerate(STATES_2, 1):
        out.append(Picture("btn_opendir_%d.png" % n, button(90, 28, "打开目录", state, style="secondary", size=13,
                                                            icon="folder-open", icon_size=15, radius=3)))
        out.append(Picture("btn_setdir_%d.png" % n, button(90, 28, "更改目录", state, style="secondary", size=13,
                                                           icon="folder", icon_size=15, radius=3)))
    return out


# Ghost page --------------------------------------------------------------------------------------------------

def ghost_title(text, icon):
    c = Canvas(175, 49, WHITE)
    c.rect(0, 4, 41, 41, ACCENT, rx=8)
    c.icon(icon, 8.5, 12.5, 24, WHITE, stroke_width=1.9)
    c.text(53, 24.5, text, 20, TEXT, bold=True, max_width=120)
    return c


def one_line(w, h, text, size, colour, anchor="start"):
    c = Canvas(w, h, WHITE)
    x = {"start": 0, "middle": w / 2, "end": w}[anchor]
    c.text(x, h / 2, text, size, colour, anchor=anchor, max_width=w)
    return c


def ghost_pictures():
    out = [
        Picture("imgbackuptitle.png", ghost_title("系统备份", "box")),
        Picture("imgrestoretitle.png", ghost_title("系统还原", "history")),
        Picture("imgbackuptips.png", one_line(500, 15, "把系统分区完整备份成一个镜像文件，重启后在安装环境中自动完成。", 12, MUTED)),
        Picture("imagerestoretips.png", one_line(500, 15, "用以前备份的镜像文件还原系统分区，重启后在安装环境中自动完成。", 12, MUTED)),
        Picture("imgbackuppathtips.png", one_line(100, 25, "备份位置：", 14, TEXT2)),
        Picture("imgrestorepathtips.png", one_line(100, 25, "镜像文件：", 14, TEXT2)),
        Picture("imgbackupimgtype.png", one_line(70, 25, "镜像格式：", 14, TEXT2)),
        Picture("imgrestoreimgtype.png", one_line(70, 25, "镜像格式：", 14, TEXT2)),
    ]
    note = Canvas(271, 25, WHITE)
    note.icon("warning", 0, 5, 15, WARNING, stroke_width=2.2)
    note.text(20, 12.5, "还原会覆盖系统盘，请先备份重要资料", 12.5, "#C4463F", max_width=250)
    out.append(Picture("ghosttips.png", note))
    for n, checked in ((1, False), (2, True)):
        out.append(Picture("gho_%d.png" % n, radio_box(75, 25, "GHO", checked)))
        out.append(Picture("wim_%d.png" % n, radio_box(75, 25, "WIM", checked)))
    for n, state in enumerate(STATES_2, 1):
        out.append(Picture("2_View1_%d.png" % n, button(50, 25, "浏览", state, style="secondary", size=13, radius=3)))
        out.append(Picture("2_backup_%d.png" % n, button(90, 30, "开始备份", state, size=14)))
        out.append(Picture("2_restore_%d.png" % n, button(90, 30, "开始还原", state, size=14)))
    return out


# Protected-volume dialog -------------------------------------------------------------------------------------

def unlock_pictures():
    return [Picture("unlock%d.png" % n, button(124, 38, "解除加密", state, icon="unlock", icon_size=17))
            for n, state in enumerate(STATES_4, 1)]


# USB maker page ----------------------------------------------------------------------------------------------

def usb_pictures():
    out = []
    empty = Canvas(448, 200, WHITE)
    empty.circle(224, 74, 46, TRACK)
    empty.icon("usb", 194, 44, 60, FAINT, stroke_width=1.6)
    empty.text(224, 145, "未检测到U盘", 16, TEXT2, anchor="middle")
    empty.text(224, 171, "请插入U盘，插入后会自动识别", 13, MUTED, anchor="middle")
    out.append(Picture("NoneUsb-bg.png", empty))

    prompt = Canvas(420, 220, WHITE)
    prompt.frame(0, 0, 420, 220, LINE, rx=6, fill="#F8F9FB")
    prompt.icon("usb", 20, 16, 20, ACCENT, stroke_width=2)
    prompt.text(46, 26, "制作须知", 15, TEXT, bold=True)
    lines = [
        "1. 制作会清空U盘上的全部数据，请先备份。",
        "2. 建议使用 8 GB 以上、读写稳定的U盘。",
        "3. 可以顺便把系统镜像写进U盘，装机更方便。",
        "4. 做好后开机按启动热键，选择从U盘启动。",
        "5. 做好的U盘仍能像平常一样存放文件。",
    ]
    for i, line in enumerate(lines):
        prompt.text(22, 62 + 32 * i, line, 13, TEXT2, max_width=380)
    out.append(Picture("usbPrompt.png", prompt))

    for n, checked in ((1, False), (2, True)):
        out.append(Picture("showusbhdd%d.png" % n, check_box(90, 20, "显示移动硬盘", checked, size=12, box=13)))
    for n, state in enumerate(STATES_4, 1):
        out.append(Picture("usbbtnMake%d.png" % n, button(180, 50, "开始制作", state, icon="usb", size=18,
                                                          bold=True, icon_size=22, radius=5)))
    for name, label, icon in (("btnInit", "初始化U盘", "wrench"), ("btnFormat", "转换格式", "convert"),
                              ("btnSearch", "启动热键", "keyboard")):
        for n, state in enumerate(STATES_2, 1):
            out.append(Picture("%s%d.png" % (name, n), tile(90, 80, label, icon, state)))
    for n, state in enumerate(STATES_3, 1):
        out.append(Picture("usbonly_%d.png" % n, button(180, 50, "仅制作启动盘", state, style="secondary", size=16,
                                                        icon="usb", icon_size=18, radius=5)))
        out.append(Picture("usbwithos_%d.png" % n, button(180, 50, "制作并写入系统", state, size=16,
                                                          icon="download", icon_size=18, radius=5)))
    for name, checked in (("usbos_selected.png", True), ("usbos_unselected.png", False)):
        c = Canvas(18, 18)
        radio_mark(c, 9, 9, 9, checked)
        out.append(Picture(name, c, alpha=True))
    for name, checked in (("pselected.png", True), ("pUnselected.png", False)):
        c = Canvas(13, 13)
        check_mark(c, 0, 0, 13, checked)
        out.append(Picture(name, c, alpha=True))
    return out


# Boot hot-key dialog -----------------------------------------------------------------------------------------

HOTKEY_TABS = ["组装机主板", "品牌笔记本", "品牌台式机"]
# Per maker: the key that opens the boot menu, and the key that opens the firmware set-up (BIOS/UEFI).
HOTKEYS = [
    [("华硕", "F8", "DEL"), ("技嘉", "F12", "DEL"), ("微星", "F11", "DEL"), ("华擎", "F11", "F2/DEL"),
     ("映泰", "F9", "DEL"), ("七彩虹", "ESC/F11", "DEL"), ("昂达", "F11", "DEL"), ("梅捷", "ESC/F12", "DEL"),
     ("铭瑄", "ESC/F11", "DEL"), ("精英", "F11", "DEL/F2"), ("盈通", "F8", "DEL"), ("捷波", "ESC", "DEL"),
     ("翔升", "F10", "DEL"), ("富士康", "ESC/F12", "DEL"), ("顶星", "F11/F12", "DEL"), ("冠盟", "F11/F12", "DEL"),
     ("斯巴达克", "ESC", "DEL"), ("磐正", "ESC", "DEL"), ("英特尔", "F10", "F2"), ("杰微", "ESC/F8", "DEL"),
     ("致铭", "F12", "DEL"), ("磐英", "ESC", "DEL"), ("双敏", "ESC", "DEL"), ("其他主板", "F12/F11", "DEL")],
    [("联想", "F12", "F2"), ("ThinkPad", "F12", "F1"), ("惠普", "F9", "F10"), ("戴尔", "F12", "F2"),
     ("华硕", "ESC", "F2"), ("宏碁", "F12", "F2"), ("神舟", "F7/F12", "F2"), ("东芝", "F12", "F2"),
     ("三星", "F10/F12", "F2"), ("微星", "F11", "DEL"), ("雷神", "F7/F12", "F2"), ("机械革命", "F7", "F2"),
     ("小米", "F12", "F2"), ("华为", "F12", "F2"), ("荣耀", "F12", "F2"), ("外星人", "F12", "F2"),
     ("索尼", "F11", "F2"), ("清华同方", "F12", "F2"), ("方正", "F12", "F2"), ("海尔", "F12", "F2"),
     ("技嘉", "F12", "F2"), ("明基", "F9", "F2"), ("富士通", "F12", "F2"), ("其他笔记本", "F12/ESC", "F2/DEL")],
    [("联想", "F12", "F1"), ("ThinkCentre", "F12", "F1"), ("惠普", "F9", "F10"), ("戴尔", "F12", "F2"),
     ("宏碁", "F12", "DEL"), ("华硕", "F8", "DEL"), ("神舟", "F12", "DEL"), ("方正", "F12", "DEL"),
     ("清华同方", "F12", "DEL"), ("海尔", "F12", "DEL"), ("明基", "F8", "DEL"), ("长城", "F12", "DEL"),
     ("苹果", "Option", "无"), ("其他台式机", "F12/ESC", "DEL")],
]


def hotkey_pictures():
    out = []
    bg = Canvas(720, 400, WHITE)
    bg.rect(0, 0, 720, 60, CAPTION)
    bg.icon("keyboard", 20, 12, 24, WHITE, stroke_width=1.8)
    bg.text(54, 23, "启动热键查询", 17, WHITE, bold=True)
    bg.text(54, 45, "开机出现品牌标志时连续按下热键，在弹出的启动菜单里选择U盘。", 12, ON_DARK, max_width=620)
    bg.rect(0, 60, 720, 40, STRIP)
    bg.hline(0, 720, 99, LINE)
    bg.frame(13, 112, 694, 275, LINE)
    bg.text(360, 393.5, "按键以电脑实际提示为准；不同型号可能不同。", 10.5, FAINT, anchor="middle")
    out.append(Picture("3_bg.png", bg))

    for n, state in enumerate(STATES_3, 1):
        close = Canvas(33, 30)
        close.group(bg.parts, transform="translate(-687 0)")
        ink = ON_DARK
        if state == "over":
            close.rect(0, 0, 33, 30, "#D9534B")
            ink = WHITE
        elif state == "down":
            close.rect(0, 0, 33, 30, "#B23F38")
            ink = WHITE
        close.icon("cross", 10, 8.5, 13, ink, stroke_width=2)
        out.append(Picture("4_Close_%d.png" % n, close))

    for k, label in enumerate(HOTKEY_TABS, 1):
        for n, state in enumerate(STATES_3, 1):
            c = Canvas(134, 40, STRIP)
            ink, bold = TEXT2, False
            if state == "down":
                c.rect(0, 0, 134, 40, WHITE)
                c.rect(0, 0, 134, 3, ACCENT)
                c.vline(0, 0, 40, LINE)
                c.vline(133, 0, 40, LINE)
                ink, bold = ACCENT_DARK, True
            elif state == "over":
                c.rect(0, 0, 134, 39, "#ECEFF2")
                c.hline(0, 134, 39, LINE)
                ink = ACCENT_DARK
            else:
                c.hline(0, 134, 39, LINE)
            c.text(67, 20.5, label, 14, ink, bold=bold, anchor="middle", max_width=120)
            out.append(Picture("3_btn%d_%d.png" % (k, n), c))

    for k, rows in enumerate(HOTKEYS, 1):
        out.append(Picture("3_list%d.png" % k, hotkey_table(rows)))
    return out


def hotkey_table(entries):
    w, h = 692, 273
    c = Canvas(w, h, WHITE)
    head, row_h, per_column = 33, 30, 8
    group_edges = [0, 231, 462, 692]
    c.rect(0, 0, w, head, TRACK)
    for g in range(3):
        left, right = group_edges[g], group_edges[g + 1]
        boot = left + 92
        setup = left + 162
        c.text(left + 12, head / 2, "品牌", 12, MUTED, bold=True)
        c.text(boot + 4, head / 2, "启动菜单", 12, MUTED, bold=True)
        c.text(setup + 4, head / 2, "BIOS设置", 12, MUTED, bold=True, max_width=right - setup - 6)
        for r in range(per_column):
            index = g * per_column + r
            top = head + r * row_h
            if r % 2 == 1:
                c.rect(left, top, right - left, row_h, "#FAFBFC")
            if index < len(entries):
                brand, key, setup_key = entries[index]
                c.text(left + 12, top + row_h / 2, brand, 13, TEXT2, max_width=boot - left - 14)
                c.text(boot + 4, top + row_h / 2, key, 13, ACCENT_DARK, bold=True, max_width=setup - boot - 6)
                c.text(setup + 4, top + row_h / 2, setup_key, 13, TEXT2, max_width=right - setup - 6)
        if g > 0:
            c.vline(left, 0, h, LINE)
    for r in range(per_column + 1):
        c.hline(0, w, head + r * row_h - (1 if r == per_column else 0), LINE)
    return c


# Message box icons and the start-up notice -----------------------------------------------------------------------

def message_icons():
    out = []
    for name, colour, glyph in (("error.png", ERROR, "cross"), ("question.png", ACCENT, None),
                                ("information.png", INFO, None)):
        c = Canvas(46, 45)
        c.circle(23, 22.5, 21, colour)
        if name == "error.png":
            c.icon("cross", 12, 11.5, 22, WHITE, stroke_width=3.2)
        elif name == "question.png":
            c.path("M17.5 17.5A5.6 5.6 0 1 1 25.4 22.6C24 23.3 23 24.4 23 26V27.2", stroke=WHITE, stroke_width=3.6)
            c.circle(23, 32.8, 2.3, WHITE)
        else:
            c.circle(23, 13.6, 2.4, WHITE)
            c.path("M23 20.5V32.5", stroke=WHITE, stroke_width=3.8)
        out.append(Picture(name, c, alpha=True))
    warn = Canvas(46, 45)
    warn.path("M19.5 5.5A4 4 0 0 1 26.5 5.5L43.2 35.5A4 4 0 0 1 39.7 41.5H6.3A4 4 0 0 1 2.8 35.5Z", fill=WARNING)
    warn.path("M23 16V28", stroke=WHITE, stroke_width=3.8)
    warn.circle(23, 34.2, 2.4, WHITE)
    out.append(Picture("exclamation.png", warn, alpha=True))
    return out


def notice_picture():
    c = Canvas(580, 435, WHITE)
    c.rect(0, 0, 580, 54, CAPTION)
    c.rect(24, 17, 20, 20, ACCENT, rx=4)
    c.text(34, 27, "T", 15, WHITE, bold=True, anchor="middle")
    c.text(54, 27, "温馨提示", 18, WHITE, bold=True)
    c.icon("info", 32, 78, 22, ACCENT, stroke_width=2)
    c.text(62, 89, "重装系统前，请先花一分钟看完下面几点：", 16, TEXT, bold=True, max_width=500)
    lines = [
        ("1.", "重装会清空系统盘（通常是C盘）上的全部数据，"),
        ("", "桌面、文档等重要资料请先备份到其他盘或U盘。"),
        ("2.", "请暂时关闭杀毒软件和安全卫士，以免误拦截启动文件。"),
        ("3.", "笔记本电脑请接好电源，重装过程中不要断电或强制关机。"),
        ("4.", "磁盘开启了加密保护时，程序会提示先解除加密。"),
        ("5.", "遇到问题可以点主界面右上角的“常见问题”。"),
    ]
    y = 132
    for i, (number, line) in enumerate(lines):
        if number:
            c.text(62, y, number, 14, ACCENT_DARK, bold=True)
        c.text(84, y, line, 14, TEXT2, max_width=470)
        continued = i + 1 < len(lines) and not lines[i + 1][0]
        y += 24 if continued else 34
    c.hline(0, 580, 364, "#E6EAEE")
    c.rect(0, 365, 580, 70, "#F8F9FB")
    c.text(32, 398, "倒计时结束后，本窗口会自动关闭。", 12, MUTED)
    c.rect(445, 381, 96, 34, "#5F7485", rx=4)
    return Picture("tips.png", c)


def all_pictures():
    groups = [header_pictures(), step_pictures(), flow_buttons(), status_icons(), os_select_pictures(),
              backup_pictures(), download_pictures(), ghost_pictures(), unlock_pictures(), usb_pictures(),
              hotkey_pictures(), message_icons(), [notice_picture()]]
    return [p for g in groups for p in g]
