"""Review sheets for the skin: a contact sheet of every picture and mock-ups of the windows, with each
picture placed at the rectangle where the program draws it. Only for looking at; nothing here is shipped."""

import os
import subprocess

STEP_TOP = 100      # first step of the step indicator, page coordinates
STEP_PITCH = 70
STEP_LEFT = 25


def _run(args):
    subprocess.run(args, check=True, capture_output=True)


class Mockup:
    def __init__(self, width, height, background="white"):
        self.args = ["-size", "%dx%d" % (width, height), "xc:%s" % background]

    def fill(self, x1, y1, x2, y2, colour):
        self.args += ["-fill", colour, "-stroke", "none", "-draw", "rectangle %d,%d %d,%d" % (x1, y1, x2 - 1, y2 - 1)]
        return self

    def box(self, x1, y1, x2, y2, colour):
        self.args += ["-fill", "none", "-stroke", colour, "-strokewidth", "1",
                      "-draw", "rectangle %d,%d %d,%d" % (x1, y1, x2 - 1, y2 - 1)]
        return self

    def put(self, skin_dir, name, x1, y1, x2=None, y2=None):
        """Place a picture stretched over (x1, y1)-(x2, y2), as the controls draw it."""
        path = os.path.join(skin_dir, name) + ("[0]" if name.endswith(".gif") else "")
        self.args += ["("] + [path]
        if x2 is not None:
            self.args += ["-resize", "%dx%d!" % (x2 - x1, y2 - y1)]
        self.args += [")", "-geometry", "+%d+%d" % (x1, y1), "-composite"]
        return self

    def save(self, convert, path):
        _run([convert] + self.args + ["-strip", path])


def flow_page(m, skin, step, top=0):
    """Background and step indicator of a flow page whose step number is `step`."""
    m.fill(0, top, 200, top + 460, "#F5F5F5")
    for k in range(1, 6):
        y = top + STEP_TOP + STEP_PITCH * (k - 1)
        m.put(skin, "sub%d_%d.png" % (k, 2 if k <= step else 1), STEP_LEFT, y)
        if k < 5:
            m.put(skin, "Point-%s.png" % ("green" if k < step else "gray"), STEP_LEFT, y + 30)
    m.box(0, top, 920, top + 460, "#282F35")


def write_mockups(convert, skin, out):
    main = Mockup(920, 580)
    main.put(skin, "header.png", 0, 0, 920, 120).put(skin, "logo.png", 5, 5, 112, 22)
    main.put(skin, "help1.png", 782, 0, 860, 26).put(skin, "Min_1.png", 860, 0, 890, 26)
    main.put(skin, "Close_3.png", 890, 0, 920, 26)
    main.put(skin, "1_Mode1_2.png", 10, 39, 210, 119).put(skin, "1_Mode2_3.png", 210, 39, 410, 119)
    main.put(skin, "baned.png", 410, 39, 610, 119).put(skin, "home1.png", 610, 39, 760, 119)
    flow_page(main, skin, 1, top=120)
    main.put(skin, "Checking2.gif", 230, 150, 290, 210)
    main.fill(320, 155, 880, 170, "#EFF2F5").fill(320, 155, 560, 170, "#607585")
    main.put(skin, "checkbtn1.png", 800, 200, 880, 226).put(skin, "next4.png", 760, 500, 880, 540)
    for i in range(9):
        icon = "tick.png" if i < 6 else ("errortick.png" if i == 6 else "Checking.gif")
        main.put(skin, icon, 330, 120 + 173 + 25 * i, 346, 120 + 189 + 25 * i)
    main.save(convert, os.path.join(out, "mock-main.png"))

    os_page = Mockup(920, 460)
    flow_page(os_page, skin, 2)
    os_page.put(skin, "osselectetitle.png", 240, 5, 380, 35)
    os_page.put(skin, "cat2_1.png", 380, 7, 480, 35).put(skin, "cat1_2.png", 480, 7, 580, 35)
    os_page.put(skin, "cat3_3.png", 580, 7, 680, 35)
    os_page.box(239, 39, 871, 391, "#D9DEE3")
    os_page.put(skin, "suggest.png", 240, 40).put(skin, "win10.png", 270, 50).put(skin, "downmenu.png", 830, 70)
    os_page.fill(240, 110, 870, 203, "#F5F5F5").put(skin, "choosed.png", 660, 120)
    os_page.put(skin, "upmenu.png", 830, 233).put(skin, "WIN11.png", 270, 213).put(skin, "xp.png", 270, 283)
    os_page.put(skin, "osselectetips.png", 235, 395, 825, 425)
    os_page.put(skin, "back1.png", 600, 405, 720, 445).put(skin, "next3.png", 760, 405, 880, 445)
    os_page.save(convert, os.path.join(out, "mock-osselect.png"))

    backup = Mockup(920, 460)
    flow_page(backup, skin, 3)
    backup.put(skin, "filebackuptitle.png", 240, 5, 380, 35).put(skin, "selectall1.png", 250, 55, 300, 85)
    backup.box(240, 90, 880, 352, "#808080")
    backup.put(skin, "p1_2.png", 330, 160, 430, 240).put(skin, "p2_1.png", 510, 160, 610, 240)
    backup.put(skin, "p3_2.png", 690, 160, 790, 240).put(skin, "filebackuptips.png", 260, 270, 740, 306)
    backup.put(skin, "drivers2.png", 260, 310, 350, 330).put(skin, "wifi2.png", 360, 310, 450, 330)
    backup.put(skin, "wifikeys1.png", 460, 310, 570, 330)
    backup.put(skin, "back1.png", 600, 380, 720, 420).put(skin, "next1.png", 760, 380, 880, 420)
    backup.save(convert, os.path.join(out, "mock-backup.png"))

    download = Mockup(920, 460)
    flow_page(download, skin, 4)
    download.put(skin, "osdowntitle.png", 240, 5, 380, 35).box(240, 185, 880, 305, "#D9DEE3")
    download.fill(260, 240, 860, 255, "#EFF2F5").fill(260, 240, 600, 255, "#607585")
    download.put(skin, "autoreboot2.png", 260, 330, 460, 350).put(skin, "btn_opendir_1.png", 760, 80, 850, 108)
    download.put(skin, "btnReSelect1.png", 460, 380, 580, 420).put(skin, "btnPause1.png", 600, 380, 720, 420)
    download.put(skin, "install4.png", 760, 380, 880, 420)
    download.save(convert, os.path.join(out, "mock-download.png"))

    reboot = Mockup(920, 460)
    flow_page(reboot, skin, 5)
    reboot.put(skin, "rebootloading.gif", 500, 180, 580, 260)
    reboot.save(convert, os.path.join(out, "mock-reboot.png"))

    ghost = Mockup(920, 460)
    ghost.put(skin, "imgbackuptitle.png", 70, 30, 245, 79).put(skin, "imgbackuptips.png", 70, 94, 570, 109)
    ghost.put(skin, "imgbackuppathtips.png", 70, 125, 170, 150).box(176, 127, 446, 152, "#999999")
    ghost.put(skin, "2_View1_1.png", 450, 127, 500, 152).put(skin, "imgbackupimgtype.png", 70, 171, 140, 196)
    ghost.put(skin, "gho_2.png", 146, 171, 221, 196).put(skin, "wim_1.png", 281, 171, 356, 196)
    ghost.put(skin, "2_backup_1.png", 760, 129, 850, 159).fill(70, 230, 850, 231, "#F5F5F5")
    ghost.put(skin, "imgrestoretitle.png", 70, 260, 245, 309).put(skin, "imagerestoretips.png", 70, 324, 570, 339)
    ghost.put(skin, "imgrestorepathtips.png", 70, 357, 170, 382).box(176, 357, 446, 382, "#999999")
    ghost.put(skin, "2_View1_2.png", 450, 357, 500, 382).put(skin, "ghosttips.png", 70, 401, 341, 426)
    ghost.put(skin, "2_restore_2.png", 760, 355, 850, 385).box(0, 0, 920, 460, "#282F35")
    ghost.save(convert, os.path.join(out, "mock-ghost.png"))

    usb = Mockup(920, 460)
    usb.put(skin, "NoneUsb-bg.png", 30, 44, 478, 244).put(skin, "usbPrompt.png", 480, 23, 900, 243)
    usb.put(skin, "showusbhdd1.png", 380, 24, 470, 44).put(skin, "usbbtnMake1.png", 145, 320, 325, 370)
    usb.put(skin, "btnInit1.png", 520, 310, 610, 390).put(skin, "btnFormat2.png", 630, 310, 720, 390)
    usb.put(skin, "btnSearch1.png", 740, 310, 830, 390).box(29, 23, 479, 245, "#282F35")
    usb.box(0, 0, 920, 460, "#282F35")
    usb.save(convert, os.path.join(out, "mock-usb.png"))

    usb2 = Mockup(920, 460)
    usb2.box(19, 34, 478, 435, "#282F35").fill(20, 370, 478, 371, "#CCCCCC").fill(250, 370, 251, 435, "#CCCCCC")
    for i in range(4):
        y = 35 + 75 * i
        if i == 1:
            usb2.fill(20, y, 477, y + 75, "#F5F5F5")
        usb2.put(skin, "usbos_selected.png" if i == 1 else "usbos_unselected.png", 45, y + 24)
    usb2.put(skin, "usbonly_1.png", 35, 375, 215, 425).put(skin, "usbwithos_3.png", 260, 375, 440, 425)
    usb2.put(skin, "usbPrompt.png", 480, 23, 900, 243)
    for i in range(3):
        usb2.put(skin, "pselected.png" if i == 0 else "pUnselected.png", 520, 270 + 30 * i)
    usb2.put(skin, "Loading.gif", 600, 300, 746, 446)
    usb2.save(convert, os.path.join(out, "mock-usb2.png"))

    hotkey = Mockup(720, 400)
    hotkey.put(skin, "3_bg.png", 0, 0, 720, 400).put(skin, "4_Close_1.png", 687, 0, 720, 30)
    hotkey.put(skin, "3_btn1_2.png", 0, 60, 134, 100).put(skin, "3_btn2_1.png", 134, 60, 268, 100)
    hotkey.put(skin, "3_btn3_3.png", 268, 60, 402, 100).put(skin, "3_list2.png", 14, 113, 706, 386)
    hotkey.save(convert, os.path.join(out, "mock-hotkey.png"))

    box = Mockup(420, 205)
    box.fill(0, 0, 420, 40, "#282F37").put(skin, "exclamation.png", 20, 60, 66, 105)
    box.fill(100, 150, 200, 185, "#607586").fill(220, 150, 320, 185, "#607586")
    box.put(skin, "error.png", 90, 60, 136, 105).put(skin, "question.png", 160, 60, 206, 105)
    box.put(skin, "information.png", 230, 60, 276, 105).put(skin, "unlock1.png", 290, 60, 414, 98)
    box.save(convert, os.path.join(out, "mock-msgbox.png"))


def write_contact_sheet(montage, skin, out, names):
    files = [os.path.join(skin, n) + ("[0]" if n.endswith(".gif") else "") for n in names]
    _run([montage, "-font", "DejaVu-Sans", "-pointsize", "9", "-label", "%f\\n%wx%h"] + files
         + ["-tile", "10x", "-geometry", "150x110>+6+6", "-background", "#B0B4B8", os.path.join(out, "contact.png")])


def write_review(convert, montage, skin, out, names):
    os.makedirs(out, exist_ok=True)
    write_contact_sheet(montage, skin, out, names)
    write_mockups(convert, skin, out)
