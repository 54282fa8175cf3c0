#!/usr/bin/env python3
"""tarvik-cli ghost backup and restore in the sandbox console build, end to end under Wine on the demo
machines, with the served demo catalogue and the machine's record of the command-line reinstall test
(its fixture is shared, not copied): the record's order, the hand-off file decrypted, the files'
digests, the exit codes and the refusals.

Usage: ghost_cli_test.py <win32|win64> <tarvik-cli-sandbox.exe> <demo catalogue build folder>
       <source folder> <engine library> <demo private key>
Exit 77 when this machine cannot run the architecture's programs."""
import configparser
import hashlib
import os
import sys
import unittest

sys.path.insert(0, os.path.join(sys.argv[4], "tests", "reinstall"))
import reinstall_cli_test as cli  # noqa: E402  (reads and removes this script's arguments)

REFUSED, BAD_ARGUMENTS = cli.REFUSED, cli.BAD_ARGUMENTS
HANDOFF_SECTION = "TarvikPE"


def rc4(key, data):
    state = list(range(256))
    j = 0
    for i in range(256):
        j = (j + state[i] + key[i % len(key)]) % 256
        state[i], state[j] = state[j], state[i]
    out, i, j = bytearray(), 0, 0
    for byte in data:
        i = (i + 1) % 256
        j = (j + state[i]) % 256
        state[i], state[j] = state[j], state[i]
        out.append(byte ^ state[(state[i] + state[j]) % 256])
    return bytes(out)


def personal_key():
    """The built-in configuration's key (the skin's settings file), which the hand-off values are under."""
    parser = configparser.ConfigParser()
    with open(os.path.join(cli.SOURCE, "res", "skin", "oeminfo"), encoding="utf-8", errors="replace") as f:
        parser.read_string(f.read())
    return parser["info"]["PersonalKey"]


def decrypt(value, key):
    """A stored value: hex of RC4 under the MD5 of the key (CryptoAPI's 128-bit key), ANSI code page 936."""
    plain = rc4(hashlib.md5(key.encode("gbk")).digest(), bytes.fromhex(value))
    return plain.split(b"\0")[0].decode("gbk")


def handoff_values(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    with open(path, encoding="gbk") as f:
        parser.read_string(f.read())
    key = personal_key()
    return {name: decrypt(value, key) for name, value in parser[HANDOFF_SECTION].items()}


class GhostCommand(unittest.TestCase):
    setUpClass = classmethod(cli.ReinstallCommand.setUpClass.__func__)
    tearDownClass = classmethod(cli.ReinstallCommand.tearDownClass.__func__)
    setUp = cli.ReinstallCommand.setUp
    machine = cli.ReinstallCommand.machine
    run_cli = cli.ReinstallCommand.run_cli
    data_root = cli.ReinstallCommand.data_root
    expect_only_reads = cli.ReinstallCommand.expect_only_reads
    expect_handoff = cli.ReinstallCommand.expect_handoff

    def image(self, machine_name, name, content=b"image"):
        """A file on the machine's data drive (K:): its Linux path and its Windows path."""
        folder = os.path.join(self.data_root(machine_name), "Images")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)
        return path, "K:\\Images\\" + name

    def handoff(self, machine_name):
        """The hand-off file the run left in the work folder on the data drive, decrypted."""
        for folder, _, files in os.walk(self.data_root(machine_name)):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    if ("[%s]" % HANDOFF_SECTION).encode() in f.read(4096):
                        return handoff_values(path)
        self.fail("no hand-off file")

    def expect_files_whole(self, machine_name):
        """The installer environment and the imaging support file fetched whole: the served files' digests."""
        served = os.path.join(cli.DEMO_BUILD, "files")
        found = {f: os.path.join(d, f) for d, _, files in os.walk(self.data_root(machine_name)) for f in files}
        fetched = [name for name in os.listdir(served) if name in found]
        self.assertGreaterEqual(len(fetched), 2, sorted(found))
        for name in fetched:
            self.assertEqual(cli.md5(found[name]), cli.md5(os.path.join(served, name)), name)

    # --- the jobs ---

    def test_backup_and_restore_on_each_demo_machine(self):
        cases = [("bios-pc.json", "backup", False), ("uefi-pc.json", "backup", False),
                 ("uefi-pc.json", "restore", False), ("bios-pc.json", "restore", True)]
        for machine_name, job, encrypted in cases:
            with self.subTest(machine=machine_name, job=job, encrypted=encrypted):
                self.setUp()
                machine = self.machine(machine_name, encrypted)
                if job == "backup":
                    _, image = self.image(machine_name, "系统 备份.gho", content=None)
                    run = self.run_cli(machine, "ghost", "backup", "--target", image, "--yes")
                else:
                    _, image = self.image(machine_name, "系统 备份.wim")
                    run = self.run_cli(machine, "ghost", "restore", "--image", image, "--yes")
                self.assertEqual(run.code, 0, run)
                self.expect_handoff(run, None)
                self.assertEqual(run.find("restart"), len(run.record) - 1, run)
                # The Ghost job leaves the drive encryption as it is.
                self.assertEqual(run.find("manage-bde.exe", "-protectors"), -1, run)
                values = self.handoff(machine_name)
                self.assertEqual(values["Job"], "GhostBackup" if job == "backup" else "GhostRestore", values)
                self.assertEqual(values["Image"], image[2:], values)
                if job == "restore":
                    self.assertEqual(values["Target"], "SystemPartition", values)
                companion = os.path.join(self.data_root(machine_name), "Images", "系统 备份.new")
                self.assertEqual(os.path.exists(companion), job == "backup")
                self.expect_files_whole(machine_name)
                self.assertIn("正在下载", run.out, run)  # the download's steps

    def test_no_restart_leaves_the_restart_out_and_says_how_to_undo(self):
        _, image = self.image("uefi-pc.json", "mine", content=None)
        run = self.run_cli(self.machine("uefi-pc.json"), "ghost", "backup", "--target", image, "--no-restart", "--yes")
        self.assertEqual(run.code, 0, run)
        self.expect_handoff(run, None)
        self.assertEqual(run.find("restart"), -1, run)
        self.assertIn("bcdedit /deletevalue {bootmgr} bootsequence", run.out)
        # Without an image extension the first format's is added; the undo names the companion file.
        self.assertEqual(self.handoff("uefi-pc.json")["Image"], "\\Images\\mine.GHO")
        self.assertIn("mine.new", run.out, run)

    def test_without_yes_only_reads_and_says_what_it_would_do(self):
        for job, option, name, content in (("backup", "--target", "new.wim", None), ("restore", "--image", "old.gho", b"x")):
            with self.subTest(job=job):
                self.setUp()
                _, image = self.image("bios-pc.json", name, content)
                run = self.run_cli(self.machine("bios-pc.json"), "ghost", job, option, image)
                self.assertEqual(run.code, 0, run)
                self.expect_only_reads(run)
                self.assertEqual(run.find("bcdedit.exe", "/export"), -1, run)
                for part in (image, "C:", "restarts", "--yes"):
                    self.assertIn(part, run.out, run)
                made = [f for d, _, files in os.walk(self.data_root("bios-pc.json")) for f in files]
                self.assertNotIn("new.new", made)
                self.assertFalse([f for f in made if f.endswith(".wim") and f != name], made)

    # --- refusals and failures ---

    def test_refusals_exit_3_with_the_checks_text_and_change_nothing(self):
        machine_name = "bios-pc.json"
        empty, existing = "K:\\Images\\empty.gho", "K:\\Images\\old.gho"
        cases = [
            (["backup", "--target", "C:\\backup.gho"], "系统分区（C:）"),
            (["restore", "--image", "C:\\image.gho"], "系统分区（C:）"),
            (["restore", "--image", "K:\\Images\\missing.gho"], "找不到镜像文件：K:\\Images\\missing.gho"),
            (["restore", "--image", empty], "无法读取镜像文件：" + empty),
            (["restore", "--image", "K:\\Images"], "找不到镜像文件：K:\\Images"),  # a folder is no image
            (["backup", "--target", "K:\\no such folder\\a.gho"], "K:\\no such folder"),
            (["backup", "--target", existing], "--overwrite"),
        ]
        for arguments, text in cases:
            with self.subTest(arguments=arguments):
                self.setUp()
                self.image(machine_name, "empty.gho", b"")
                old, _ = self.image(machine_name, "old.gho", b"old image")
                run = self.run_cli(self.machine(machine_name), "ghost", *arguments, "--yes")
                self.assertEqual(run.code, REFUSED, run)
                self.assertIn(text, run.err, run)
                self.expect_only_reads(run)
                with open(old, "rb") as f:
                    self.assertEqual(f.read(), b"old image")

    def test_a_refused_check_of_the_pc_exits_3(self):
        # No catalogue can be had: the environment check's own line says so.
        _, image = self.image("bios-pc.json", "a.gho", content=None)
        run = self.run_cli(self.machine("bios-pc.json"), "ghost", "backup", "--target", image, "--yes",
                           "--catalogue", self.server.address + "/missing.ini", catalogue=False)
        self.assertEqual(run.code, REFUSED, run)
        self.assertIn("refused:", run.err)
        self.expect_only_reads(run)

    def test_a_file_no_link_delivers_exits_1_and_changes_nothing(self):
        with open(self.server.catalogue, encoding="utf-8") as f:
            text = f.read()
        broken = os.path.join(os.path.dirname(self.server.catalogue), "ghost-broken.ini")
        with open(broken, "w", encoding="utf-8", newline="") as f:
            f.write(text.replace(self.server.address + "/files/", self.server.address + "/gone/"))
        der = broken + ".der"
        cli.subprocess.run(["openssl", "dgst", "-sha256", "-sign", cli.PRIVATE_KEY, "-out", der, broken], check=True)
        signature = cli.subprocess.run(["openssl", "base64", "-A", "-in", der], check=True,
                                       stdout=cli.subprocess.PIPE).stdout
        with open(broken + ".sig", "wb") as f:
            f.write(signature + b"\n")
        _, image = self.image("uefi-pc.json", "a.gho", content=None)
        run = self.run_cli(self.machine("uefi-pc.json"), "ghost", "backup", "--target", image, "--yes",
                           "--catalogue", self.server.address + "/ghost-broken.ini", catalogue=False)
        self.assertEqual(run.code, 1, run)
        self.assertIn("没有下载成功", run.err, run)
        self.expect_only_reads(run)

    def test_bad_arguments_exit_2(self):
        for arguments in (["ghost"], ["ghost", "copy", "--target", "K:\\a.gho"], ["ghost", "backup"],
                          ["ghost", "backup", "--image", "K:\\a.gho"], ["ghost", "restore", "--target", "K:\\a.gho"],
                          ["ghost", "restore", "--image", "K:\\a.gho", "--target", "K:\\b.gho"],
                          ["ghost", "backup", "restore", "--target", "K:\\a.gho"]):
            with self.subTest(arguments=arguments):
                run = self.run_cli(self.machine("bios-pc.json"), *arguments)
                self.assertEqual(run.code, BAD_ARGUMENTS, run)
                self.assertEqual(run.record, [], run)


if __name__ == "__main__":
    unittest.main(verbosity=2)
