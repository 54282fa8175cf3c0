#!/usr/bin/env python3
"""tarvik-cli reinstall, stick and list in the sandbox console build, end to end under Wine on the demo
machines: the demo catalogue (its links rewritten to a local server started here, signed again with the
build folder's demo key), the simulated machine's record read back after each run.

Usage: reinstall_cli_test.py <win32|win64> <tarvik-cli-sandbox.exe> <demo catalogue build folder>
       <source folder> <engine library> <demo private key>
Exit 77 when this machine cannot run the architecture's programs."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARCH, CLI, DEMO_BUILD, SOURCE, ENGINE, PRIVATE_KEY = sys.argv[1:7]
del sys.argv[1:7]
sys.path.insert(0, os.path.join(SOURCE, "tests", "harness"))
from wine_programs import windows, wine_environment, wine_loader  # noqa: E402
DEMO_SERVER = "http://127.0.0.1:18480"
MACHINES = os.path.join(SOURCE, "demo", "machines")
BAD_ARGUMENTS, REFUSED = 2, 3


ENVIRONMENT = wine_environment(ARCH, SOURCE)
LOADER = wine_loader(ARCH)
PREFIX_C = os.path.join(ENVIRONMENT["WINEPREFIX"], "drive_c")


def md5(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


class Server:
    """The demo catalogue served from a folder of this run: the stand-in files as built, the plain
    catalogue with its links on this server, signed with the demo key."""

    def __init__(self, folder):
        shutil.copytree(os.path.join(DEMO_BUILD, "files"), os.path.join(folder, "files"))
        self.process = subprocess.Popen([sys.executable, os.path.join(SOURCE, "tests", "server", "test_server.py"), folder],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        assert line.startswith("PORT "), line
        self.address = "http://127.0.0.1:%s" % line.split()[1]
        with open(os.path.join(DEMO_BUILD, "catalog.ini"), encoding="utf-8") as f:
            text = f.read().replace(DEMO_SERVER, self.address)
        self.catalogue = os.path.join(folder, "catalog.ini")
        with open(self.catalogue, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        der = self.catalogue + ".der"
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", PRIVATE_KEY, "-out", der, self.catalogue], check=True)
        signature = subprocess.run(["openssl", "base64", "-A", "-in", der], check=True, stdout=subprocess.PIPE).stdout
        with open(self.catalogue + ".sig", "wb") as f:
            f.write(signature + b"\n")
        self.url = self.address + "/catalog.ini"

    def stop(self):
        self.process.kill()
        self.process.wait()


class Run:
    """One command on a demo machine: its exit code, output and the machine's record."""

    def __init__(self, code, out, err, record):
        self.code, self.out, self.err, self.record = code, out, err, record

    def find(self, *parts, start=0):
        for i in range(start, len(self.record)):
            if all(part in self.record[i] for part in parts):
                return i
        return -1

    def __str__(self):
        return "exit %d\n--- out\n%s\n--- err\n%s\n--- record\n%s" % (self.code, self.out, self.err, "\n".join(self.record))


class DemoMachineCommand(unittest.TestCase):
    """A command run on a demo machine against the demo catalogue of this run's server."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        served = os.path.join(cls.folder.name, "served")
        os.mkdir(served)
        cls.server = Server(served)
        cls.tools = os.path.join(cls.folder.name, "tools")
        os.mkdir(cls.tools)
        shutil.copy(ENGINE, cls.tools)
        for name, text in (("boot.sdi", "sdi"), ("tkldr", "chain loader")):
            with open(os.path.join(cls.tools, name), "w") as f:
                f.write(text)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.folder.cleanup()

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=self.folder.name)
        # The BIOS PC's system store and the reinstall's marker lie on the prefix's own C:, which
        # outlives a run: each run starts without them.
        for leftover in (os.path.join(PREFIX_C, "Boot", "BCD"),):
            if os.path.exists(leftover):
                os.remove(leftover)
        for name in os.listdir(PREFIX_C):
            if name.lower().endswith(".tag") or name.lower().startswith("tvk"):
                path = os.path.join(PREFIX_C, name)
                if os.path.isfile(path):
                    os.remove(path)

    def machine(self, name, encrypted=False, edit=None):
        """The demo machine with its data drive on K: and a stick on L: (the tests' letters), described in
        this run's folder; `edit` changes the description's text further."""
        with open(os.path.join(MACHINES, name), encoding="utf-8") as f:
            text = f.read().replace('"D:"', '"K:"').replace('"E:"', '"L:"')
        if edit:
            text = edit(text)
        if encrypted:
            text = text.replace('"letter": "C:",', '"letter": "C:", "encryption": "on",')
        path = os.path.join(self.work, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def run_cli(self, machine, *arguments, catalogue=True, tools=None, environment_extra=None):
        record = os.path.join(self.work, "record.txt")
        if os.path.exists(record):
            os.remove(record)
        environment = dict(ENVIRONMENT)
        environment.update(environment_extra or {})
        environment["TARVIK_SANDBOX_RECORD"] = windows(record)
        environment["TARVIK_MACHINE_ROOTS"] = windows(os.path.join(self.work, "roots"))
        command = [LOADER, CLI] + list(arguments) + ["--machine", windows(machine), "--tools", windows(tools or self.tools)]
        if catalogue:
            command += ["--catalogue", self.server.url]
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=environment,
                                  timeout=600).returncode
            out.seek(0)
            err.seek(0)
            output, errors = out.read().decode("utf-8"), err.read().decode("utf-8", "replace")
        lines = []
        if os.path.exists(record):
            with open(record, encoding="utf-8", errors="replace") as f:
                lines = [line.rstrip("\r\n") for line in f if line.strip()]
        # The drive letters the program lends itself are given back as it ends: each one, and after
        # everything else.
        for line in lines:
            if line.startswith("define-letter "):
                self.assertIn("remove-letter " + line[len("define-letter "):], lines)
        while lines and lines[-1].startswith("remove-letter "):
            lines.pop()
        return Run(code, output, errors, lines)

    def data_root(self, machine_name):
        return os.path.join(self.work, "roots", machine_name.replace(".json", ""), "d")

    def signed_catalogue(self, name, edit):
        """The served catalogue changed by `edit`, signed with the demo key, served as `name`; its address."""
        with open(self.server.catalogue, encoding="utf-8") as f:
            text = edit(f.read())
        changed = os.path.join(os.path.dirname(self.server.catalogue), name)
        with open(changed, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        der = changed + ".der"
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", PRIVATE_KEY, "-out", der, changed], check=True)
        signature = subprocess.run(["openssl", "base64", "-A", "-in", der], check=True, stdout=subprocess.PIPE).stdout
        with open(changed + ".sig", "wb") as f:
            f.write(signature + b"\n")
        return self.server.address + "/" + name

    def broken_catalogue(self):
        """The served catalogue with every file's link leading nowhere."""
        return self.signed_catalogue(
            "broken.ini", lambda text: text.replace(self.server.address + "/files/", self.server.address + "/gone/"))

    def expect_only_reads(self, run):
        """Nothing that changes the machine: no boot-store change, no encryption change, no restart."""
        for line in run.record:
            for change in ("/create", "/set", "/bootsequence", "/import", "/export", "-protectors", "-off", "restart"):
                self.assertNotIn(change, line, run)


class ReinstallCommand(DemoMachineCommand):

    def expect_handoff(self, run, image_file):
        """The system store exported before any change, the one-time entry, the restart last (unless
        left out), every tool run ending well."""
        exported = run.find("bcdedit.exe", "/export")
        self.assertGreaterEqual(exported, 0, run)
        for line in run.record[:exported]:
            self.assertNotIn("/create", line, run)
            self.assertNotIn("/set", line, run)
        self.assertGreater(run.find("bcdedit.exe", "/create", start=exported), exported, run)
        self.assertGreater(run.find("bcdedit.exe", "/bootsequence", start=exported), exported, run)
        self.assertGreater(run.find("bcdedit.exe", "ramdisk", start=exported), exported, run)
        for line in run.record:
            if line.startswith("run "):
                self.assertTrue(line.endswith(" -> 0"), line)
        return exported

    # --- the whole reinstall ---

    def test_reinstall_on_each_demo_machine(self):
        cases = [("bios-pc.json", "win10x64", False), ("uefi-pc.json", "win11x64", False),
                 ("bios-pc.json", "win10x64", True)]
        for machine_name, image, encrypted in cases:
            with self.subTest(machine=machine_name, encrypted=encrypted):
                self.setUp()
                machine = self.machine(machine_name, encrypted)
                arguments = ["reinstall", "--image", image, "--yes"]
                if encrypted:
                    arguments += ["--protected", "suspend"]
                run = self.run_cli(machine, *arguments)
                self.assertEqual(run.code, 0, run)
                exported = self.expect_handoff(run, image)
                self.assertEqual(run.record[-1], "restart", run)
                self.assertEqual(run.find("restart"), len(run.record) - 1, run)
                suspended = run.find("manage-bde.exe", "-protectors -disable C:")
                if encrypted:
                    self.assertGreaterEqual(suspended, 0, run)
                    self.assertLess(suspended, exported, run)
                else:
                    self.assertEqual(suspended, -1, run)
                # The image is in the work folder whole: its digest is the served file's.
                found = [os.path.join(d, f) for d, _, files in os.walk(self.data_root(machine_name)) for f in files
                         if f.startswith(image)]
                self.assertTrue(found, run)
                self.assertEqual(md5(found[0]), md5(os.path.join(DEMO_BUILD, "files", os.path.basename(found[0]))))
                self.assertIn("%", run.out)  # a progress line

    def test_no_restart_leaves_the_restart_out_and_says_how_to_undo(self):
        run = self.run_cli(self.machine("uefi-pc.json"), "reinstall", "--image", "win11x64", "--no-restart", "--yes")
        self.assertEqual(run.code, 0, run)
        self.expect_handoff(run, "win11x64")
        self.assertEqual(run.find("restart"), -1, run)
        self.assertIn("bcdedit /deletevalue {bootmgr} bootsequence", run.out)

    def test_without_yes_only_reads_and_says_what_it_would_do(self):
        run = self.run_cli(self.machine("bios-pc.json"), "reinstall", "--image", "win10x64")
        self.assertEqual(run.code, 0, run)
        self.expect_only_reads(run)
        self.assertEqual(run.find("bcdedit.exe", "/export"), -1, run)
        for part in ("win10x64", "C:\\Boot\\BCD", "restarts"):
            self.assertIn(part, run.out, run)
        # Nothing fetched, no folder made for the backup.
        made = [os.path.join(d, f) for d, folders, files in os.walk(self.data_root("bios-pc.json")) for f in files + folders]
        self.assertFalse([path for path in made if "win10x64" in path or "UserBackup" in path], made)

    # --- refusals and failures ---

    def test_protected_volume_without_its_option_is_refused_and_named(self):
        run = self.run_cli(self.machine("bios-pc.json", encrypted=True), "reinstall", "--image", "win10x64", "--yes")
        self.assertEqual(run.code, REFUSED, run)
        self.assertIn("--protected", run.err)
        self.expect_only_reads(run)

    def test_a_refused_check_exits_3_with_the_checks_text(self):
        # No catalogue can be had: the check's own line says so.
        run = self.run_cli(self.machine("bios-pc.json"), "reinstall", "--image", "win10x64", "--yes",
                           "--catalogue", self.server.address + "/missing.ini", catalogue=False)
        self.assertEqual(run.code, REFUSED, run)
        self.assertIn("refused:", run.err)
        self.expect_only_reads(run)

    def test_an_unknown_image_is_refused(self):
        run = self.run_cli(self.machine("bios-pc.json"), "reinstall", "--image", "no-such-image", "--yes")
        self.assertEqual(run.code, REFUSED, run)
        self.assertIn("no-such-image", run.err)
        self.expect_only_reads(run)

    def test_a_failed_download_exits_1_and_changes_nothing(self):
        # The catalogue's links lead nowhere: the image cannot be had.
        run = self.run_cli(self.machine("bios-pc.json"), "reinstall", "--image", "win10x64", "--yes",
                           "--catalogue", self.broken_catalogue(), catalogue=False)
        self.assertEqual(run.code, 1, run)
        self.expect_only_reads(run)

    def test_bad_arguments_exit_2(self):
        for arguments in (["reinstall"], ["reinstall", "--image", "x", "--protected", "maybe"],
                          ["reinstall", "--image", "x", "--backup", "music"], ["reinstall", "--image", "x", "--pe", "one"],
                          ["list"], ["list", "disks-and-more"], ["list", "disks", "extra"], ["stick"],
                          ["stick", "--disk", "1"], ["stick", "--image", "2"], ["stick", "--disk", "x", "--image", "2"],
                          ["stick", "--disk", "1", "--image", "2", "--erase"]):
            with self.subTest(arguments=arguments):
                run = self.run_cli(self.machine("bios-pc.json"), *arguments)
                self.assertEqual(run.code, BAD_ARGUMENTS, run)
                self.assertEqual(run.record, [], run)

    # --- list ---

    def test_list_images_and_pes(self):
        machine = self.machine("bios-pc.json")
        run = self.run_cli(machine, "list", "images", "--json")
        self.assertEqual(run.code, 0, run)
        ids = [entry["id"] for entry in json.loads(run.out)]
        self.assertIn("win10x64", ids)
        self.expect_only_reads(run)
        run = self.run_cli(machine, "list", "pes", catalogue=False)
        self.assertEqual(run.code, 0, run)
        self.assertEqual(len(run.out.strip().splitlines()), 3, run)


# The stick of usb-pc, as the tools are given it: its MBR signature, its size in hex, and FNV-1a of
# "Kingston\x1FDataTraveler 3.0\x1F" (no serial number), worked out by hand.
DEMO_STICK_ID = "M00C3B2A1-3A3B00000-BBAECD408661B536"
WORK_FOLDER = "TVOS"  # the work folder's name in the built-in configuration


class StickCommand(DemoMachineCommand):
    def stick_root(self):
        return os.path.join(self.work, "roots", "usb-pc", "e")

    def place_files(self, machine_name="usb-pc.json"):
        """The installer environment and the add-on the stick gets, fetched already into the work folder
        (the served files)."""
        folder = os.path.join(self.data_root(machine_name), WORK_FOLDER)
        os.makedirs(folder, exist_ok=True)
        for name in ("tvk10pe.wim", "tvghost.7z"):
            shutil.copy(os.path.join(DEMO_BUILD, "files", name), os.path.join(folder, name))

    def expect_stick_untouched(self, run):
        self.assertEqual(run.record, [], run)
        self.assertEqual(os.listdir(self.stick_root()) if os.path.isdir(self.stick_root()) else [], [], run)

    def test_list_disks_offers_the_stick_with_its_identity(self):
        run = self.run_cli(self.machine("usb-pc.json"), "list", "disks", "--json", catalogue=False)
        self.assertEqual(run.code, 0, run)
        self.assertEqual([(d["disk"], d["letters"], d["model"], d["removable"], d["identity"]) for d in json.loads(run.out)],
                         [(1, "L:", "Kingston DataTraveler 3.0", True, DEMO_STICK_ID)], run)
        self.assertEqual(run.record, [], run)
        # A USB hard disk is offered only as the page's switch offers it.
        fixed = self.machine("usb-pc.json", edit=lambda text: text.replace('"removable": true', '"removable": false'))
        run = self.run_cli(fixed, "list", "disks", catalogue=False)
        self.assertEqual((run.code, run.out), (0, ""), run)
        run = self.run_cli(fixed, "list", "disks", "--fixed", catalogue=False)
        self.assertEqual(run.code, 0, run)
        self.assertEqual(run.out.split("\t")[0], "1", run)
        self.assertIn(DEMO_STICK_ID, run.out, run)

    def test_without_yes_it_says_what_it_would_erase_and_changes_nothing(self):
        self.place_files()
        run = self.run_cli(self.machine("usb-pc.json"), "stick", "--disk", "1", "--image", "2")
        self.assertEqual(run.code, 0, run)
        for part in ("disk 1", "L:", "Kingston DataTraveler 3.0", "16 GB", DEMO_STICK_ID, "erased", "tvk10pe.wim",
                     "tvghost.7z"):
            self.assertIn(part, run.out, run)
        self.expect_stick_untouched(run)

    def test_refusals_exit_3_with_their_reason_and_change_nothing(self):
        not_removable = lambda text: text.replace('"removable": true', '"removable": false')

        def small_stick(text):  # 16 MiB, empty
            described = json.loads(text)
            described["disks"][1]["sizeBytes"] = 16 << 20
            del described["disks"][1]["partitions"]
            described["volumes"] = [v for v in described["volumes"] if v["letter"] != "L:"]
            return json.dumps(described)
        cases = [
            ("the system disk", ["--disk", "0", "--image", "2"], None, "不是USB"),
            ("no such disk", ["--disk", "7", "--image", "2"], None, "7"),
            ("a USB hard disk without --fixed", ["--disk", "1", "--image", "2"], not_removable, "没有编号为 1"),
            ("no such installer environment", ["--disk", "1", "--image", "9"], None, "9"),
            ("a stick smaller than the installer environment", ["--disk", "1", "--image", "2"], small_stick, "容量不够"),
        ]
        for name, arguments, edit, reason in cases:
            with self.subTest(name):
                self.setUp()
                self.place_files()
                run = self.run_cli(self.machine("usb-pc.json", edit=edit), "stick", *arguments, "--yes")
                self.assertEqual(run.code, REFUSED, run)
                self.assertIn("refused:", run.err, run)
                self.assertIn(reason, run.err, run)
                self.expect_stick_untouched(run)

    def test_files_not_there_are_named_by_the_plan_and_a_failed_fetch_leaves_the_stick(self):
        machine = self.machine("usb-pc.json")
        image = os.path.join(self.data_root("usb-pc.json"), WORK_FOLDER, "tvk10pe.wim")
        # Nothing in the work folder yet: the plan says what it would fetch and fetches nothing.
        run = self.run_cli(machine, "stick", "--disk", "1", "--image", "2")
        self.assertEqual(run.code, 0, run)
        self.assertIn("fetched first", run.out, run)
        self.assertIn("tvk10pe.wim", run.out.split("fetched first")[1], run)
        self.expect_stick_untouched(run)
        self.assertFalse(os.path.exists(image))
        # Links that lead nowhere: the run fails naming the file before the stick is touched.
        run = self.run_cli(machine, "stick", "--disk", "1", "--image", "2", "--yes",
                           "--catalogue", self.broken_catalogue(), catalogue=False)
        self.assertEqual(run.code, 1, run)
        self.assertIn("tvk10pe.wim", run.err, run)
        self.expect_stick_untouched(run)

    def test_a_usb_hard_disk_is_made_with_fixed(self):
        self.place_files()
        fixed = self.machine("usb-pc.json", edit=lambda text: text.replace('"removable": true', '"removable": false'))
        run = self.run_cli(fixed, "stick", "--disk", "1", "--image", "2", "--fixed")
        self.assertEqual(run.code, 0, run)
        self.assertIn(DEMO_STICK_ID, run.out, run)
        self.expect_stick_untouched(run)

    def test_yes_makes_a_stick_image_a_boot_drive(self):
        """The whole job on a 1 GiB stick image: the sandbox's disk tools write it, the boot files come
        out of the installer environment's image (a WIM holding the demo machine's stand-in boot
        folder), and Linux's own tools read the result."""
        for tool in ("sfdisk", "fsck.fat", "mdir", "mtype", "mkntfs", "wimcapture"):
            if not shutil.which(tool):
                self.skipTest("%s is not installed (scripts/setup-deps.sh)" % tool)
        build = os.path.dirname(CLI)
        boot = os.path.join(build, "windows-boot", "Boot")
        grub_boot, grub_core = "/usr/lib/grub/i386-pc/boot.img", os.path.join(build, "grub", "release", "core.img")
        library = os.path.join(build, "third_party", "7zxa.dll")
        for needed in (boot, grub_boot, grub_core, library):
            if not os.path.exists(needed):
                self.skipTest("%s is not there (scripts/setup-deps.sh, the full build)" % needed)
        # The tools folder as the program unpacks it, with the sandbox's disk tools in place of the real ones.
        tools = os.path.join(self.work, "tools")
        os.makedirs(os.path.join(tools, "tools", "grub"))
        for name in ("tkpart", "tkboot"):
            shutil.copy(os.path.join(build, name + "-sandbox.exe"), os.path.join(tools, name + ".exe"))
        shutil.copy(grub_boot, os.path.join(tools, "tools", "grub", "boot.img"))
        shutil.copy(grub_core, os.path.join(tools, "tools", "grub", "core.img"))
        shutil.copy(os.path.join(SOURCE, "tools", "grub", "waldr"), os.path.join(tools, "tools", "waldr"))
        shutil.copy(library, os.path.join(tools, "tvk7zxa.dll"))
        # The installer environment: a system image whose Windows folder holds the boot folder.
        pe_root = os.path.join(self.work, "pe-root")
        shutil.copytree(boot, os.path.join(pe_root, "Windows", "Boot"))
        self.place_files()
        pe = os.path.join(self.data_root("usb-pc.json"), WORK_FOLDER, "tvk10pe.wim")
        os.remove(pe)
        # The add-on is not there yet: the job fetches it from the catalogue's link before the stick.
        add_on = os.path.join(self.data_root("usb-pc.json"), WORK_FOLDER, "tvghost.7z")
        os.remove(add_on)
        subprocess.run(["wimcapture", pe_root, pe, "--compress=none"], check=True, stdout=subprocess.DEVNULL)
        # The catalogue of this run names that image (its digests, a link to it), so the job takes the
        # work folder's copy as whole; the engine comes from the tools folder.
        served_wim = os.path.join(os.path.dirname(self.server.catalogue), "wim")
        os.makedirs(served_wim, exist_ok=True)
        shutil.copy(pe, served_wim)
        stand_in = os.path.join(DEMO_BUILD, "files", "tvk10pe.wim")
        digests = [(hashlib.md5, "md5="), (hashlib.sha256, "sha256=")]

        def name_the_image(text):
            for digest, key in digests:
                with open(stand_in, "rb") as f, open(pe, "rb") as g:
                    text = text.replace(key + digest(f.read()).hexdigest(), key + digest(g.read()).hexdigest())
            return text.replace("/files/tvk10pe.wim", "/wim/tvk10pe.wim")
        catalogue = self.signed_catalogue("wim.ini", name_the_image)
        shutil.copy(ENGINE, tools)
        # usb-pc with its stick as an image whose volumes Windows mounts on L: and M:.
        stick = os.path.join(self.work, "stick.img")
        with open(stick, "wb") as f:
            f.truncate(1 << 30)
        image_stick = lambda text: text.replace('"sizeBytes": 15631122432, "style": "mbr", "signature": "0x00C3B2A1"',
                                                '"image": "stick.img", "mounts": [ { "letter": "L:", "root": "stick-1" }, '
                                                '{ "letter": "M:", "root": "stick-2" } ]')
        machine = self.machine("usb-pc.json", edit=image_stick)
        with open(machine, encoding="utf-8") as f:
            described = json.load(f)
        del described["disks"][1]["partitions"]
        described["volumes"] = [v for v in described["volumes"] if v["letter"] != "L:"]
        with open(machine, "w", encoding="utf-8") as f:
            json.dump(described, f)
        extra = {"TARVIK_MACHINE": windows(machine),
                 "TARVIK_SANDBOX_DISK_HELPER": windows(os.path.join(SOURCE, "scripts", "sandbox-disk-helper.sh"))}
        run = self.run_cli(machine, "stick", "--disk", "1", "--image", "2", "--yes", "--catalogue", catalogue,
                           catalogue=False, tools=tools, environment_extra=extra)
        self.assertEqual(run.code, 0, run)
        self.assertIn("%", run.out, run)  # a progress line
        # Record order: awake first and let go last; the volumes off line, the data partition formatted
        # and labelled, the boot stores made in between.
        self.assertEqual(run.record[0], "execution-state 0x80000001", run)
        self.assertEqual(run.record[-1], "execution-state 0x80000000", run)
        dismount, stores = run.find("dismount disk 1"), run.find("bcdedit.exe")
        ntfs, label = run.find("format-ntfs disk 1 partition 2"), run.find("volume-label M:")
        self.assertTrue(0 < dismount < stores < ntfs < label, run)
        # The stick: an active FAT32 first partition that fsck.fat finds clean, holding the installer
        # image and the UEFI loader of the image's boot folder; NTFS behind it.
        layout = json.loads(subprocess.run(["sfdisk", "--json", stick], check=True, stdout=subprocess.PIPE).stdout)
        first, second = layout["partitiontable"]["partitions"]
        self.assertEqual((first["start"], first["type"], first.get("bootable")), (2048, "c", True), layout)
        self.assertEqual(second["type"], "7", layout)
        part = os.path.join(self.work, "part1.img")
        with open(stick, "rb") as f, open(part, "wb") as out:
            f.seek(first["start"] * 512)
            out.write(f.read(first["size"] * 512))
        fsck = subprocess.run(["fsck.fat", "-n", part], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(fsck.returncode, 0, fsck.stdout)
        listing = subprocess.run(["mdir", "-/", "-b", "-i", part, "::/"], check=True, stdout=subprocess.PIPE,
                                 env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout.decode().lower().split()
        self.assertIn("::/efi/boot/bootx64.efi", listing, listing)
        self.assertTrue([name for name in listing if name.startswith("::/boot/") and name.endswith("pe.wim")], listing)
        loader = subprocess.run(["mtype", "-i", part, "::/EFI/Boot/bootx64.efi"], check=True, stdout=subprocess.PIPE,
                                env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout
        with open(os.path.join(boot, "EFI", "bootmgfw.efi"), "rb") as f:
            self.assertEqual(loader, f.read())
        self.assertEqual(md5(add_on), md5(os.path.join(DEMO_BUILD, "files", "tvghost.7z")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
