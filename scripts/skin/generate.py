#!/usr/bin/env python3
"""Renders every picture of the skin archive into res/skin/ from the drawing code in this folder.

Each picture is drawn as SVG (catalogue.py), rendered with rsvg-convert and written by ImageMagick without
time stamps or other metadata, so that running the generator again gives the same bytes. Opaque pictures
are stored with a 256-colour palette when that looks the same as the full-colour rendering; animations
are GIFs with one shared palette and no comments.

usage: generate.py [--out DIR] [--review DIR] [--only PATTERN]
  --out     folder for the pictures (default: res/skin of the repository)
  --review  also write a contact sheet and window mock-ups for reviewing into DIR
"""

import argparse
import concurrent.futures
import fnmatch
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import catalogue  # noqa: E402
import review  # noqa: E402

# The entry names of the skin archive (without the "res/" folder), minus the configuration entry, which is
# not a picture. The generator checks that it makes exactly these.
ENTRY_NAMES = """
1_Mode1_1.png 1_Mode1_2.png 1_Mode1_3.png 1_Mode2_1.png 1_Mode2_2.png 1_Mode2_3.png 1_Mode3_1.png 1_Mode3_2.png
1_Mode3_3.png 1_Mode5_1.png 1_Mode5_2.png 1_Mode5_3.png 2_backup_1.png 2_backup_2.png 2_restore_1.png
2_restore_2.png 2_View1_1.png 2_View1_2.png 3_bg.png 3_btn1_1.png 3_btn1_2.png 3_btn1_3.png 3_btn2_1.png
3_btn2_2.png 3_btn2_3.png 3_btn3_1.png 3_btn3_2.png 3_btn3_3.png 3_list1.png 3_list2.png 3_list3.png
4_Close_1.png 4_Close_2.png 4_Close_3.png autoreboot1.png autoreboot2.png back1.png back2.png back3.png baned.png
btnDown1.png btnDown2.png btnDown3.png btnFormat1.png btnFormat2.png btnInit1.png btnInit2.png btnPause1.png
btnPause2.png btnPause3.png btnReSelect1.png btnReSelect2.png btnReSelect3.png btnSearch1.png btnSearch2.png
btn_opendir_1.png btn_opendir_2.png btn_setdir_1.png btn_setdir_2.png cat1_1.png cat1_2.png cat1_3.png cat2_1.png
cat2_2.png cat2_3.png cat3_1.png cat3_2.png cat3_3.png cat4_1.png cat4_2.png cat4_3.png cat5_1.png cat5_2.png
cat5_3.png checkbtn1.png checkbtn2.png Checking.gif Checking2.gif choosed.png Close_1.png Close_2.png Close_3.png
downmenu.png drivers1.png drivers2.png error.png errortick.png exclamation.png filebackuptips.png filebackuptitle.png ghosttips.png
gho_1.png gho_2.png header.png help1.png help2.png help3.png home1.png home2.png home3.png imagerestoretips.png
imgbackupimgtype.png imgbackuppathtips.png imgbackuptips.png imgbackuptitle.png imgrestoreimgtype.png
imgrestorepathtips.png imgrestoretitle.png information.png install1.png install2.png install3.png install4.png
Loading.gif logo.png Min_1.png Min_2.png Min_3.png next1.png next2.png next3.png next4.png NoneUsb-bg.png
osdowntitle.png osselectetips.png osselectetitle.png p1_1.png p1_2.png p2_1.png p2_2.png p3_1.png p3_2.png
Point-gray.png Point-green.png Pointm-gray.png Pointm-green.png pselected.png pUnselected.png question.png
rebootloading.gif selectall1.png selectall2.png showusbhdd1.png showusbhdd2.png sub1_2.png sub2_1.png sub2_2.png
sub3_1.png sub3_2.png sub4_1.png sub4_2.png sub5_1.png sub5_2.png suggest.png tick.png tips.png unlock1.png
unlock2.png unlock3.png unlock4.png upmenu.png usbbtnMake1.png usbbtnMake2.png usbbtnMake3.png usbbtnMake4.png
usbonly_1.png usbonly_2.png usbonly_3.png usbos_selected.png usbos_unselected.png usbPrompt.png usbwithos_1.png
usbwithos_2.png usbwithos_3.png wim_1.png wim_2.png win10.png WIN11.png WIN111.png wifi1.png wifi2.png wifikeys1.png wifikeys2.png win7.png win8.png xp.png
""".split()

# Largest acceptable difference between the palette picture and the full-colour one (RMSE, 0..1, the
# largest single-pixel difference, and the share of pixels that changed by more than 1 %), both flattened on
# grey so that transparency counts too.
PALETTE_RMSE = 0.004
PALETTE_PEAK = 0.12
PALETTE_CHANGED = 0.02

NO_METADATA = ["-strip", "-define", "png:exclude-chunks=date,time", "-define", "png:compression-level=9"]


def tool(name):
    """Debian's own binary, so that a local wrapper of the same name does not change the output."""
    for folder in ("/usr/bin", "/bin"):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return path
    found = shutil.which(name)
    if not found:
        sys.exit("generate.py: %s is missing (run scripts/skin/generate.sh)" % name)
    return found


CONVERT = tool("convert")
COMPARE = tool("compare")
RSVG = tool("rsvg-convert")


def run(args):
    return subprocess.run(args, check=True, capture_output=True)


def rasterise(svg_text, width, height, svg_path, png_path):
    with open(svg_path, "w", encoding="utf-8") as f:
        f.write(svg_text)
    run([RSVG, "--width", str(width), "--height", str(height), "--format", "png", "--output", png_path, svg_path])


def difference(a, b, work):
    """RMSE, largest difference and share of visibly changed pixels between two pictures, each flattened on
    mid grey."""
    flat_a, flat_b = a + ".flat.ppm", b + ".flat.ppm"
    for src, dst in ((a, flat_a), (b, flat_b)):
        run([CONVERT, src, "-background", "#808080", "-flatten", dst])
    values = []
    for metric in ("RMSE", "PAE"):
        result = subprocess.run([COMPARE, "-metric", metric, flat_a, flat_b, "null:"], capture_output=True,
                                text=True)
        text = result.stderr.strip()
        values.append(float(text.split("(")[1].rstrip(")")) if "(" in text else 0.0)
    result = subprocess.run([COMPARE, "-metric", "AE", "-fuzz", "1%", flat_a, flat_b, "null:"], capture_output=True,
                            text=True)
    pixels = int(subprocess.run([CONVERT, flat_a, "-format", "%[fx:w*h]", "info:"], capture_output=True,
                                text=True).stdout.strip())
    values.append(float(result.stderr.split()[0]) / pixels)
    return values


def write_picture(picture, work, out_dir):
    base = os.path.join(work, picture.name)
    full = base + ".full.png"
    rasterise(picture.canvas.svg(), picture.canvas.width, picture.canvas.height, base + ".svg", full)
    target = os.path.join(out_dir, picture.name)
    alpha = ["-alpha", "on"] if picture.alpha else ["-alpha", "off"]
    palette = base + ".palette.png"
    run([CONVERT, full] + alpha + ["-dither", "None", "-treedepth", "8", "-colors", "256"] + NO_METADATA + [palette])
    rmse, peak, changed = difference(full, palette, work)
    if os.environ.get("SKIN_DEBUG"):
        print("quality %-24s rmse %.5f peak %.4f changed %.5f" % (picture.name, rmse, peak, changed))
    if rmse <= PALETTE_RMSE and peak <= PALETTE_PEAK and changed <= PALETTE_CHANGED:
        shutil.copyfile(palette, target)
        kind = "palette"
    else:
        run([CONVERT, full] + alpha + NO_METADATA + ["PNG32:" + target if picture.alpha else "PNG24:" + target])
        kind = "full colour"
    return picture.name, kind, os.path.getsize(target)


def write_animation(animation, work, out_dir):
    frames = []
    for i, canvas in enumerate(animation.frames):
        path = os.path.join(work, "%s.%03d.png" % (animation.name, i))
        rasterise(canvas.svg(), canvas.width, canvas.height, path + ".svg", path)
        frames.append(path)
    target = os.path.join(out_dir, animation.name)
    run([CONVERT, "-delay", str(animation.delay), "-loop", "0"] + frames
        + ["-alpha", "off", "-dither", "None", "+remap", "-strip", "GIF:" + target])
    return animation.name, "%d frames, %d0 ms" % (len(frames), animation.delay), os.path.getsize(target)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default=os.path.join(REPO, "res", "skin"))
    parser.add_argument("--review", default=None)
    parser.add_argument("--only", default=None, help="render only the entries matching this pattern (for trying)")
    args = parser.parse_args()

    pictures = catalogue.all_pictures()
    animations = catalogue.animations()
    names = [p.name for p in pictures] + [a.name for a in animations]
    duplicates = sorted({n for n in names if names.count(n) > 1})
    missing = sorted(set(ENTRY_NAMES) - set(names))
    extra = sorted(set(names) - set(ENTRY_NAMES))
    if duplicates or missing or extra:
        sys.exit("generate.py: entry list mismatch: duplicates %s, missing %s, unexpected %s"
                 % (duplicates, missing, extra))

    os.makedirs(args.out, exist_ok=True)
    if args.only:
        pictures = [p for p in pictures if fnmatch.fnmatch(p.name, args.only)]
        animations = [a for a in animations if fnmatch.fnmatch(a.name, args.only)]
    for old in os.listdir(args.out) if not args.only else []:
        if old.lower().endswith((".png", ".gif")) and old not in names:
            os.remove(os.path.join(args.out, old))

    with tempfile.TemporaryDirectory(prefix="skin-") as work:
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            jobs = [pool.submit(write_picture, p, work, args.out) for p in pictures]
            jobs += [pool.submit(write_animation, a, work, args.out) for a in animations]
            results = sorted(j.result() for j in jobs)

    total = 0
    for name, kind, size in results:
        total += size
        print("%-24s %-18s %7d" % (name, kind, size))
    print("%d files, %d bytes" % (len(results), total))

    if args.review:
        review.write_review(CONVERT, tool("montage"), args.out, args.review, sorted(names, key=str.lower))
        print("review sheets: %s" % args.review)


if __name__ == "__main__":
    main()
