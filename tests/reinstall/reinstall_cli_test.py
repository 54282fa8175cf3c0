#!/usr/bin/env python3
"""tarvik-cli reinstall and list in the sandbox console build, end to end under Wine on the demo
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


class ReinstallCommand(unittest.TestCase):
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

    def machine(self, name, encrypted=False):
        """The demo machine with its data drive on K: (the tests' letters), described in this run's folder."""
        with open(os.path.join(MACHINES, name), encoding="utf-8") as f:
            text = f.read().replace('"D:"', '"K:"')
        if encrypted:
            text = text.replace('"letter": "C:",', '"letter": "C:", "encryption": "on",')
        path = os.path.join(self.work, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def run_cli(self, machine, *arguments, catalogue=True):
        record = os.path.join(self.work, "record.txt")
        if os.path.exists(record):
            os.remove(record)
        environment = dict(ENVIRONMENT)
        environment["TARVIK_SANDBOX_RECORD"] = windows(record)
        environment["TARVIK_MACHINE_ROOTS"] = windows(os.path.join(self.work, "roots"))
        command = [LOADER, CLI] + list(arguments) + ["--machine", windows(machine), "--tools", windows(self.tools)]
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

    def expect_only_reads(self, run):
        """Nothing that changes the machine: no boot-store change, no encryption change, no restart."""
        for line in run.record:
            for change in ("/create", "/set", "/bootsequence", "/import", "/export", "-protectors", "-off", "restart"):
                self.assertNotIn(change, line, run)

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
        with open(self.server.catalogue, encoding="utf-8") as f:
            text = f.read()
        broken = os.path.join(os.path.dirname(self.server.catalogue), "broken.ini")
        with open(broken, "w", encoding="utf-8", newline="") as f:
            f.write(text.replace(self.server.address + "/files/", self.server.address + "/gone/"))
        der = broken + ".der"
        subprocess.run(["openssl", "dgst", "-sha256", "-sign", PRIVATE_KEY, "-out", der, broken], check=True)
        signature = subprocess.run(["openssl", "base64", "-A", "-in", der], check=True, stdout=subprocess.PIPE).stdout
        with open(broken + ".sig", "wb") as f:
            f.write(signature + b"\n")
        run = self.run_cli(self.machine("bios-pc.json"), "reinstall", "--image", "win10x64", "--yes",
                           "--catalogue", self.server.address + "/broken.ini", catalogue=False)
        self.assertEqual(run.code, 1, run)
        self.expect_only_reads(run)

    def test_bad_arguments_exit_2(self):
        for arguments in (["reinstall"], ["reinstall", "--image", "x", "--protected", "maybe"],
                          ["reinstall", "--image", "x", "--backup", "music"], ["reinstall", "--image", "x", "--pe", "one"],
                          ["list"], ["list", "disks-and-more"]):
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
