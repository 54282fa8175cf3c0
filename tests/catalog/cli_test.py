#!/usr/bin/env python3
"""tarvik-cli under Wine against the test server (run-with-server.sh): catalog, digest, version,
profile, and every command's refusal of bad arguments.

Usage: cli_test.py <win32|win64> <tarvik-cli.exe> <demo catalogue build folder> <source folder>
Exit 77 when this machine cannot run the architecture's programs."""
import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

ARCH, CLI, DEMO_BUILD, SOURCE = sys.argv[1:5]
sys.path.insert(0, os.path.join(SOURCE, "tests", "harness"))
from wine_programs import windows, wine_environment, wine_loader  # noqa: E402
DEMO_PLAIN = os.path.join(SOURCE, "demo", "catalogue", "catalog.ini")
DEMO_ENCRYPTED = os.path.join(DEMO_BUILD, "catalog.dat")
DEMO_FILES = os.path.join(DEMO_BUILD, "files")
DEMO_SERVER = "http://127.0.0.1:18480"


ENVIRONMENT = wine_environment(ARCH, SOURCE)
LOADER = wine_loader(ARCH)


def cli(*arguments):
    """Runs tarvik-cli; (exit code, standard output, standard error). The output goes through files:
    Wine's background services must not inherit pipes."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run([LOADER, CLI] + list(arguments), stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                              env=ENVIRONMENT, timeout=300).returncode
        out.seek(0)
        err.seek(0)
        return code, out.read().decode("utf-8"), err.read().decode("utf-8", "replace")


def tables(result):
    """A check result without what names the file."""
    return {key: value for key, value in result.items() if key not in ("file", "form")}


class CatalogCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = os.environ["TARVIK_TEST_SERVER"]
        cls.folder = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def local_demo(self, name, replace=()):
        """The demo catalogue with its server address pointing at the test server."""
        with open(DEMO_PLAIN, encoding="utf-8") as f:
            text = f.read().replace(DEMO_SERVER, self.server)
        for old, new in replace:
            text = text.replace(old, new)
        with open(self.path(name), "w", encoding="utf-8", newline="\r\n") as f:
            f.write(text)
        return self.path(name)

    def test_both_forms_of_the_demo_catalogue_print_the_same_tables(self):
        code, out, err = cli("catalog", "check", windows(DEMO_PLAIN), windows(DEMO_ENCRYPTED))
        self.assertEqual(0, code, err)
        plain, encrypted = json.loads(out)
        self.assertEqual(("plain", "encrypted"), (plain["form"], encrypted["form"]))
        self.assertEqual(tables(plain), tables(encrypted))
        self.assertEqual(8, len(plain["categories"]))
        self.assertGreaterEqual(plain["osEntryCount"], 2)
        self.assertEqual(3, len(plain["peEntries"]))
        self.assertEqual({0, 1, 2}, {link["linkKind"] for link in plain["linkTable"]})

    def test_files_that_are_no_catalogue_are_rejected(self):
        code, out, err = cli("catalog", "check", windows(DEMO_PLAIN), windows(self.path("missing.ini")))
        self.assertEqual(1, code)
        self.assertEqual(1, len(json.loads(out)))
        self.assertIn("missing.ini", err)
        self.assertEqual(1, len(err.strip().splitlines()))
        code, out, err = cli("catalog", "check", windows(DEMO_ENCRYPTED), "--key", "not-the-key")
        self.assertEqual(1, code)
        self.assertIn("marker", err)

    def test_entries_whose_file_names_are_paths_are_refused_with_the_reason(self):
        catalogue = self.local_demo("paths.ini", replace=[
            ("[win10x64]\n", "[win10x64]\nfilename=..\\canary.txt\n"),
            ("filename=tvkdrivers.7z", "filename=NUL.7z"),
        ])
        code, out, err = cli("catalog", "check", windows(catalogue))
        self.assertEqual(1, code, err)
        result = json.loads(out)
        self.assertNotIn("win10x64", [entry["id"] for entry in result["osEntries"]])
        self.assertEqual("", result["installExtraEntry"]["fileName"])
        refused = {item["section"]: item for item in result["refused"]}
        self.assertEqual("..\\canary.txt", refused["win10x64"]["fileName"])
        self.assertIn("separator", refused["win10x64"]["reason"])
        self.assertIn("device", refused["installextra"]["reason"])
        self.assertIn("[win10x64] refused", err)
        self.assertIn("[installextra] refused", err)
        # The demo catalogue itself names plain files only.
        code, out, err = cli("catalog", "check", windows(DEMO_PLAIN))
        self.assertEqual(0, code, err)
        self.assertEqual([], json.loads(out)["refused"])

    def test_the_machine_profile_chooses_the_categories(self):
        def check(*options):
            code, out, err = cli("catalog", "check", windows(DEMO_PLAIN), *options)
            self.assertEqual(0, code, err)
            return json.loads(out)

        small = check("--memory-mib", "2048")
        self.assertEqual(2048, small["profile"]["memoryMiB"])
        self.assertEqual(0, small["general"]["reinstallPeIndex"])
        gpt = check("--memory-mib", "2048", "--gpt", "--os-name", "Windows 11", "--machine-text", "LENOVO 3132")
        self.assertEqual(2, gpt["general"]["reinstallPeIndex"])
        self.assertEqual(0, gpt["general"]["featureEnabled"])  # the board is on the disable list
        self.assertEqual(1, check("--gpt", "--machine-text", "BOARD-X")["general"]["featureEnabled"])
        self.assertNotEqual(small["categories"], gpt["categories"])
        self.assertEqual(2, cli("catalog", "check", windows(DEMO_PLAIN), "--memory-mib", "lots")[0])

    def test_encrypt_and_decrypt(self):
        decrypted, again = self.path("decrypted.ini"), self.path("again.dat")
        code, _, err = cli("catalog", "decrypt", windows(DEMO_ENCRYPTED), windows(decrypted))
        self.assertEqual((0, ""), (code, err))
        code, _, err = cli("catalog", "encrypt", windows(decrypted), windows(again))
        self.assertEqual((0, ""), (code, err))
        code, out, err = cli("catalog", "check", windows(DEMO_PLAIN), windows(decrypted), windows(again))
        self.assertEqual(0, code, err)
        first, second, third = json.loads(out)
        self.assertEqual(tables(first), tables(second))
        self.assertEqual(tables(first), tables(third))
        # Encrypting an encrypted catalogue is refused.
        code, _, err = cli("catalog", "encrypt", windows(DEMO_ENCRYPTED), windows(self.path("twice.dat")))
        self.assertEqual(1, code)
        self.assertFalse(os.path.exists(self.path("twice.dat")))

    def test_digests_match_md5sum_and_the_catalogue(self):
        names = sorted(os.listdir(DEMO_FILES))
        names = [name for name in names if not name.startswith(".")]
        code, out, err = cli("digest", *[windows(os.path.join(DEMO_FILES, name)) for name in names])
        self.assertEqual(0, code, err)
        lines = out.splitlines()
        self.assertEqual(len(names), len(lines))
        with open(DEMO_PLAIN, encoding="utf-8") as f:
            catalogue = f.read()
        for name, line in zip(names, lines):
            with open(os.path.join(DEMO_FILES, name), "rb") as f:
                expected = hashlib.md5(f.read()).hexdigest()
            self.assertEqual("%s  %s" % (expected, windows(os.path.join(DEMO_FILES, name))), line)
            self.assertIn("md5=" + expected, catalogue, name)  # the demo catalogue's digests are real
        code, out, err = cli("digest", windows(self.path("missing.bin")))
        self.assertEqual((1, ""), (code, out))
        self.assertIn("missing.bin", err)

    def test_links_are_probed(self):
        code, out, err = cli("catalog", "links", windows(self.local_demo("local.ini")))
        self.assertEqual(0, code, err)
        links = json.loads(out)
        # Every link the catalogue names, whichever machine would be offered it.
        with open(self.path("local.ini"), encoding="utf-8") as f:
            named = set(re.findall(r"^url_\w+=(.*)$", f.read(), re.MULTILINE))
        self.assertEqual(named, {link["url"] for link in links})
        for link in links:
            self.assertTrue(link["alive"], link)
            self.assertEqual(200, link["status"], link)
            self.assertTrue(link["usedBy"], link)
            name = link["finalUrl"].split("/files/")[1].split("?")[0]
            self.assertEqual(os.path.getsize(os.path.join(DEMO_FILES, name)), link["size"], link)
            if link["linkKind"] == 2:
                self.assertEqual(self.server + "/files/" + name, link["finalUrl"])
            if link["linkKind"] == 1:
                self.assertTrue(link["finalUrl"].endswith("chain=0"), link)

        dead = self.local_demo("dead.ini", [("/files/tvk8pe.wim", "/files/gone.wim"),
                                            ("/pan/lk/win11x64.wim", "/pan/lk/win11x64.wim?nonid=1")])
        code, out, err = cli("catalog", "links", windows(dead))
        self.assertEqual(1, code)
        self.assertIn("dead", err)
        by_url = {link["url"]: link for link in json.loads(out)}
        gone = by_url[self.server + "/files/gone.wim"]
        self.assertEqual((False, 404, ["tvk8pe"]), (gone["alive"], gone["status"], gone["usedBy"]))
        unresolved = by_url[self.server + "/pan/lk/win11x64.wim?nonid=1"]
        self.assertEqual((False, False), (unresolved["alive"], unresolved["resolved"]))
        self.assertEqual(2, sum(1 for link in by_url.values() if not link["alive"]))

    def test_bad_arguments(self):
        for arguments in (["catalog"], ["catalog", "check"], ["catalog", "frobnicate", "x"], ["digest"],
                          ["catalog", "encrypt", "only-one"], ["catalog", "check", "x", "--unknown"]):
            code, _, err = cli(*arguments)
            self.assertEqual(2, code, arguments)
            self.assertIn("usage", err)



def version_in_source():
    """The version the build writes into the program's version resource."""
    with open(os.path.join(SOURCE, "app", "version.rc"), encoding="utf-8") as f:
        return re.search(r'#define TARVIK_VERSION_TEXT "([0-9.]+)"', f.read()).group(1)


class VersionCommand(unittest.TestCase):
    def test_prints_the_version_and_the_architecture(self):
        code, out, err = cli("version")
        self.assertEqual((0, ""), (code, err))
        self.assertEqual("%s %s\n" % (version_in_source(), ARCH), out)


# A machine written for the profile: 6 GiB of memory, Windows on C:, two data volumes, one of them
# encrypted and one whose encryption status cannot be read. No volume maps a folder, so no drive of
# the prefix changes.
PROFILE_MACHINE = {
    "memoryMiB": 6144,
    "disks": [{"number": 0, "busType": 11, "product": "Test SSD", "sizeBytes": 256060514304,
               "partitions": [{"start": 1048576, "length": 100000000000, "active": True},
                              {"start": 100001048576, "length": 100000000000},
                              {"start": 200001048576, "length": 50000000000}]}],
    "volumes": [{"letter": "C:", "disk": 0, "partition": 1},
                {"letter": "K:", "disk": 0, "partition": 2, "encryption": "on"},
                {"letter": "L:", "disk": 0, "partition": 3, "encryption": "unavailable"}],
}


class ProfileCommand(unittest.TestCase):
    def test_the_profile_of_a_simulated_machine(self):
        with tempfile.TemporaryDirectory() as folder:
            machine = os.path.join(folder, "machine.json")
            with open(machine, "w", encoding="utf-8") as f:
                json.dump(PROFILE_MACHINE, f)
            code, out, err = cli("profile", "--machine", windows(machine))
        self.assertEqual(0, code, err)
        profile = json.loads(out)
        self.assertEqual(["system", "platform", "board", "processor", "memoryBytes", "memoryText", "systemDrive",
                          "installedOs", "protection"], list(profile))
        self.assertEqual(6144 * 1024 * 1024, profile["memoryBytes"])
        self.assertEqual("6.0 GB", profile["memoryText"])
        self.assertEqual("C:", profile["systemDrive"])
        # What Wine's management service answers: texts, the system's never empty.
        self.assertTrue(profile["system"])
        for key in ("platform", "board", "processor", "installedOs"):
            self.assertIsInstance(profile[key], str, key)
        # Results: 0 not protected, 1 protected (with the status read), 2 cannot be read.
        self.assertEqual([{"drive": "C:", "result": 0, "status": 0},
                          {"drive": "K:", "result": 1, "status": 1},
                          {"drive": "L:", "result": 2, "status": 0}], profile["protection"])

    def test_a_machine_file_that_cannot_be_read_fails_with_its_reason(self):
        code, out, err = cli("profile", "--machine", windows("/nonexistent/machine.json"))
        self.assertEqual((1, ""), (code, out))
        self.assertEqual(1, len(err.strip().splitlines()), err)
        self.assertNotIn("usage", err)


def openssl(*arguments, data=None):
    """Runs openssl; (exit code, output)."""
    result = subprocess.run(["openssl"] + list(arguments), input=data, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    return result.returncode, result.stdout


class CatalogSigning(unittest.TestCase):
    """Signatures made by openssl verify in the program, the program's in openssl."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def openssl_key(self, name):
        key = self.path(name + ".pem")
        self.assertEqual(0, openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                    "-out", key)[0])
        self.assertEqual(0, openssl("pkey", "-in", key, "-pubout", "-out", self.path(name + ".pub.pem"))[0])
        return key, self.path(name + ".pub.pem")

    def openssl_sign(self, key, name):
        code, der = openssl("dgst", "-sha256", "-sign", key, self.path(name))
        self.assertEqual(0, code)
        self.write(name + ".sig", base64.b64encode(der) + b"\n")

    def verify(self, name, public):
        return cli("catalog", "verify", windows(self.path(name)), "--key", windows(public))

    def test_an_openssl_signature_verifies_and_every_fault_is_refused(self):
        key, public = self.openssl_key("publisher")
        _, other_public = self.openssl_key("stranger")
        with open(DEMO_PLAIN, "rb") as f:
            catalogue = f.read()
        self.write("catalog.ini", catalogue)
        self.openssl_sign(key, "catalog.ini")
        code, out, err = self.verify("catalog.ini", public)
        self.assertEqual(0, code, err)
        self.assertIn("signature good", out)
        with open(self.path("catalog.ini.sig"), "rb") as f:
            good = f.read()
        der = bytearray(base64.b64decode(good))
        der[-1] ^= 0x01
        self.write("other.bin", b"another file")
        self.openssl_sign(key, "other.bin")
        with open(self.path("other.bin.sig"), "rb") as f:
            of_other = f.read()
        changed = bytearray(catalogue)
        changed[len(changed) // 2] ^= 0x20
        junk_key = self.write("junk.pem", b"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")
        cases = [  # (what, catalogue, signature, key, what is said)
            ("a byte of the catalogue changed", bytes(changed), good, public, "does not verify"),
            ("a byte of the signature changed", catalogue, base64.b64encode(bytes(der)) + b"\n", public,
             "does not verify"),
            ("the signature of another file", catalogue, of_other, public, "does not verify"),
            ("a key that did not sign it", catalogue, good, other_public, "does not verify"),
            ("an empty signature", catalogue, b"", public, "no signature"),
            ("broken base64", catalogue, good[:20] + b"*" + good[21:], public, "no signature"),
            ("a web page", catalogue, b"<!DOCTYPE html><html><body>portal</body></html>\n", public, "no signature"),
            ("a public key that is no key", catalogue, good, junk_key, "no P-256 key"),
        ]
        for what, data, signature, public_key, said in cases:
            with self.subTest(what):
                self.write("case.ini", data)
                self.write("case.ini.sig", signature)
                code, out, err = self.verify("case.ini", public_key)
                self.assertEqual(1, code, out)
                self.assertIn(said, err)
        os.remove(self.path("case.ini.sig"))
        code, _, err = self.verify("case.ini", public)
        self.assertEqual(1, code, err)
        self.assertIn("case.ini.sig", err)

    def test_the_programs_keys_and_signatures_verify_in_openssl(self):
        code, out, err = cli("catalog", "keygen", windows(self.folder.name))
        self.assertEqual(0, code, err)
        private, public = self.path("catalog-key.pem"), self.path("catalog-key.pub.pem")
        with open(private, "rb") as f:
            private_pem = f.read()
        self.assertTrue(private_pem.startswith(b"-----BEGIN PRIVATE KEY-----"))
        # openssl reads the private key as PKCS#8 and finds the same public key in it.
        code, derived = openssl("pkey", "-in", private, "-pubout")
        self.assertEqual(0, code, derived)
        with open(public, "rb") as f:
            self.assertEqual(derived, f.read())
        # A second keygen never replaces the private key.
        code, _, err = cli("catalog", "keygen", windows(self.folder.name))
        self.assertEqual(1, code)
        with open(private, "rb") as f:
            self.assertEqual(private_pem, f.read())

        with open(DEMO_PLAIN, "rb") as f:
            plain = f.read()
        with open(DEMO_ENCRYPTED, "rb") as f:
            encrypted = f.read()
        for name, data in (("catalog.ini", plain), ("catalog.dat", encrypted), ("empty.ini", b"")):
            with self.subTest(name):
                self.write(name, data)
                code, out, err = cli("catalog", "sign", windows(self.path(name)), "--key", windows(private))
                self.assertEqual(0, code, err)
                with open(self.path(name + ".sig"), "rb") as f:
                    line = f.read()
                self.assertTrue(line.endswith(b"\n") and line.count(b"\n") == 1, line)
                self.write(name + ".der", base64.b64decode(line))
                code, said = openssl("dgst", "-sha256", "-verify", public, "-signature", self.path(name + ".der"),
                                     self.path(name))
                self.assertEqual((0, b"Verified OK\n"), (code, said))
                # The same signature does not pass for other bytes.
                self.write(name + ".changed", data + b"x")
                code, _ = openssl("dgst", "-sha256", "-verify", public, "-signature", self.path(name + ".der"),
                                  self.path(name + ".changed"))
                self.assertEqual(1, code)
        # A public key cannot sign.
        code, _, err = cli("catalog", "sign", windows(self.path("catalog.ini")), "--key", windows(public))
        self.assertEqual(1, code)
        self.assertIn("no P-256 key", err)

    def test_sha256_digests_match_sha256sum(self):
        names = [name for name in sorted(os.listdir(DEMO_FILES)) if not name.startswith(".")]
        code, out, err = cli("digest", "--sha256", *[windows(os.path.join(DEMO_FILES, name)) for name in names])
        self.assertEqual(0, code, err)
        lines = out.splitlines()
        self.assertEqual(len(names), len(lines))
        for name, line in zip(names, lines):
            with open(os.path.join(DEMO_FILES, name), "rb") as f:
                expected = subprocess.run(["sha256sum"], stdin=f, stdout=subprocess.PIPE).stdout.split()[0].decode()
            self.assertEqual("%s  %s" % (expected, windows(os.path.join(DEMO_FILES, name))), line)


def backup_machine(version, networks):
    return {"windowsVersion": version,
            "networkAdapters": [{"name": "Intel(R) Ethernet Connection I219-V", "inf": "oem3.inf"}],
            "wifiProfiles": [{"name": "HomeNet", "key": "s3cret-passphrase"}] if networks else []}


class BackupCommand(unittest.TestCase):
    """The same export the reboot page runs, from a prompt, on simulated machines (the tools are the
    machine's stand-ins)."""

    def run_backup(self, version, *arguments, networks=True):
        with tempfile.TemporaryDirectory() as folder:
            machine = os.path.join(folder, "machine.json")
            with open(machine, "w", encoding="utf-8") as f:
                json.dump(backup_machine(version, networks), f)
            target = os.path.join(folder, "backup")
            code, out, err = cli("backup", arguments[0], windows(target), *arguments[1:], "--machine", windows(machine))
            found = sorted(os.path.relpath(os.path.join(root, name), target)
                           for root, _, names in os.walk(target) for name in names) if os.path.isdir(target) else []
            profile = ""
            if os.path.isfile(os.path.join(target, "WiFi", "Wi-Fi-HomeNet.xml")):
                with open(os.path.join(target, "WiFi", "Wi-Fi-HomeNet.xml"), encoding="utf-8") as f:
                    profile = f.read()
            return code, out, err, found, profile

    def test_drivers_are_saved_with_their_manifest_and_the_restore_files(self):
        code, out, err, found, _ = self.run_backup("10.0.19045", "drivers")
        self.assertEqual(0, code, err)
        self.assertEqual(["Drivers.manifest.txt", "Drivers/oem3.inf_1/netdrv.sys", "Drivers/oem3.inf_1/oem3.inf",
                          "恢复说明.txt", "恢复驱动和网络.cmd"], found)
        self.assertIn("saved 2 files in", out)

    def test_wifi_keys_only_with_keys(self):
        for keys in (False, True):
            with self.subTest(keys=keys):
                code, _, err, found, profile = self.run_backup("10.0.19045", "wifi", *(["--keys"] if keys else []))
                self.assertEqual(0, code, err)
                self.assertIn("WiFi/Wi-Fi-HomeNet.xml", found)
                self.assertEqual(keys, "s3cret-passphrase" in profile)

    def test_windows_7_cannot_export_drivers_and_says_why(self):
        code, out, err, found, _ = self.run_backup("6.1.7601", "drivers")
        self.assertEqual(1, code, err)
        self.assertIn("Windows 8.1", err)
        self.assertEqual([], found)

    def test_no_saved_network_is_nothing_to_export(self):
        code, out, err, found, _ = self.run_backup("10.0.19045", "wifi", networks=False)
        self.assertEqual(0, code, err)
        self.assertIn("nothing to export", out)
        self.assertEqual([], found)


class QueuedDownload(unittest.TestCase):
    """tarvik-cli download with several links of one file: through the download queue, a line for each
    link tried and given up, the verification, then where the file is and its MD5."""

    PROGRESS = re.compile(r"^\d+%  ")

    def test_each_link_is_told_until_one_delivers_the_file_with_its_md5(self):
        server = os.environ["TARVIK_TEST_SERVER"]
        with open(os.path.join(DEMO_FILES, "tvk10pe.wim"), "rb") as f:
            digest = hashlib.md5(f.read()).hexdigest()
        engine = windows(os.path.join(os.path.dirname(CLI), "tkdown.dll"))
        with tempfile.TemporaryDirectory() as folder:
            target = windows(folder)
            arguments = ["download", server + "/files/missing.bin", server + "/files/tvk10pe.wim", target,
                         "--md5", digest, "--engine", engine]
            code, out, err = cli(*arguments)
            self.assertEqual(0, code, err)
            saved = ["saved %s\\missing.bin" % target, "md5 " + digest]  # named after the first link
            self.assertEqual(["trying the next link", "link given up: the server answered with HTTP status 404",
                              "trying the next link", "verifying"] + saved,
                             [line for line in out.splitlines() if not self.PROGRESS.match(line)])
            with open(os.path.join(folder, "missing.bin"), "rb") as f:
                self.assertEqual(digest, hashlib.md5(f.read()).hexdigest())

            # Run again: the file there is checked and taken.
            code, out, err = cli(*arguments)
            self.assertEqual((0, saved), (code, out.splitlines()), err)

            # No link gives a file with this digest.
            code, out, err = cli("download", server + "/files/tvk8pe.wim", server + "/files/tvk7pe.wim",
                                 windows(os.path.join(folder, "other")), "--md5", digest, "--engine", engine)
            self.assertEqual(1, code, err)
            self.assertIn("download failed: no link delivered the file with the expected MD5", err.splitlines())
            self.assertEqual(["trying the next link", "verifying"] * 2 + ["trying the next link"],
                             [line for line in out.splitlines() if not self.PROGRESS.match(line)])


# Bad arguments: (arguments, the reason on the first line of standard error, the usage line that
# follows it). Every one exits with 2, prints nothing on standard output and starts nothing.
ADDRESS, FOLDER = "http://127.0.0.1:9/file.bin", "C:\\nowhere"
ENGINE = windows(os.path.join(os.path.dirname(CLI), "tkdown.dll"))
GENERAL_USAGE = "usage: tarvik-cli <command> [arguments]"
DOWNLOAD_USAGE = "usage: tarvik-cli download URL [URL...] DIR [--md5 HEX] [--connections N] [--engine PATH]"
CATALOG_USAGE = "usage: tarvik-cli catalog check FILE... [--key K]"
BAD_ARGUMENTS = [
    ([], None, GENERAL_USAGE),
    (["frobnicate"], "unknown command: frobnicate", GENERAL_USAGE),
    (["--version"], "unknown command: --version", GENERAL_USAGE),
    (["version", "extra"], "unexpected argument: extra", "usage: tarvik-cli version"),
    (["version", "--verbose"], "unexpected argument: --verbose", "usage: tarvik-cli version"),
    (["download"], "missing arguments", DOWNLOAD_USAGE),
    (["download", ADDRESS], "missing arguments", DOWNLOAD_USAGE),
    # At most ten links of one file, then the folder.
    (["download"] + [ADDRESS] * 10 + [FOLDER, "more"], "unexpected argument: more", DOWNLOAD_USAGE),
    (["download", ADDRESS, FOLDER, "--md5", "xyz"], "--md5 takes 32 hexadecimal digits", DOWNLOAD_USAGE),
    (["download", ADDRESS, FOLDER, "--md5", "0" * 31 + "g"], "--md5 takes 32 hexadecimal digits", DOWNLOAD_USAGE),
    (["download", ADDRESS, FOLDER, "--connections", "0"], "--connections takes a number from 1 to 16", DOWNLOAD_USAGE),
    (["download", ADDRESS, FOLDER, "--connections", "17"], "--connections takes a number from 1 to 16", DOWNLOAD_USAGE),
    (["download", ADDRESS, FOLDER, "--connections", "99999"], "--connections takes a number from 1 to 16",
     DOWNLOAD_USAGE),
    (["download", ADDRESS, FOLDER, "--connections", "4294967297"], "--connections takes a number from 1 to 16",
     DOWNLOAD_USAGE),
    (["download", ADDRESS, FOLDER, "--connections", "x"], "--connections takes a number from 1 to 16", DOWNLOAD_USAGE),
    (["download", ADDRESS, FOLDER, "--connections", "5x"], "--connections takes a number from 1 to 16", DOWNLOAD_USAGE),
    (["download", ADDRESS, FOLDER, "--connections", "-4"], "--connections takes a number from 1 to 16", DOWNLOAD_USAGE),
    (["download", ADDRESS, FOLDER, "--connections", ""], "--connections takes a number from 1 to 16", DOWNLOAD_USAGE),
    (["download", ADDRESS, FOLDER, "--connections"], "--connections needs a value", DOWNLOAD_USAGE),
    (["download", ADDRESS, FOLDER, "--engine"], "--engine needs a value", DOWNLOAD_USAGE),
    (["download", ADDRESS, FOLDER, "--speed", "5"], "unknown option --speed", DOWNLOAD_USAGE),
    # Refused by the engine itself (the engine beside the program is loaded for these).
    (["download", "ftp://127.0.0.1/file.bin", FOLDER, "--engine", ENGINE],
     "the engine refused the address or the folder (an http or https address and an absolute folder)",
     DOWNLOAD_USAGE),
    (["download", ADDRESS, "C:\\" + "f" * 300, "--engine", ENGINE], "the address or the folder is too long",
     DOWNLOAD_USAGE),
    (["catalog"], "missing arguments", CATALOG_USAGE),
    (["catalog", "frobnicate", "x"], "unknown catalog action: frobnicate", CATALOG_USAGE),
    (["catalog", "check"], "missing arguments", CATALOG_USAGE),
    (["catalog", "check", "x", "--unknown"], "unknown option --unknown", CATALOG_USAGE),
    (["catalog", "check", "x", "--key"], "--key needs a value", CATALOG_USAGE),
    (["catalog", "check", "x", "--memory-mib", "lots"], "--memory-mib takes a whole number", CATALOG_USAGE),
    (["catalog", "check", "x", "--memory-mib", "-5"], "--memory-mib takes a whole number", CATALOG_USAGE),
    (["catalog", "check", "x", "--memory-mib", "1234567890123"], "--memory-mib takes a whole number", CATALOG_USAGE),
    (["catalog", "check", "x", "--system-bus", "4294967296"], "--system-bus takes a whole number", CATALOG_USAGE),
    (["catalog", "check", "x", "--system-bus", "0x11"], "--system-bus takes a whole number", CATALOG_USAGE),
    (["catalog", "encrypt", "only-one"], "missing arguments", CATALOG_USAGE),
    (["catalog", "decrypt", "a", "b", "c"], "unexpected argument: c", CATALOG_USAGE),
    (["catalog", "links"], "missing arguments", CATALOG_USAGE),
    (["catalog", "links", "a", "b"], "unexpected argument: b", CATALOG_USAGE),
    (["digest"], "missing arguments", "usage: tarvik-cli digest [--sha256] FILE..."),
    (["digest", "--sha1", "x"], "unknown option --sha1", "usage: tarvik-cli digest [--sha256] FILE..."),
    (["catalog", "keygen"], "missing arguments", CATALOG_USAGE),
    (["catalog", "sign", "x"], "--key names the key file (PEM)", CATALOG_USAGE),
    (["catalog", "verify", "x", "--key"], "--key needs a value", CATALOG_USAGE),
    (["inventory", "extra"], "unexpected argument: extra", "usage: tarvik-cli inventory [--machine FILE]"),
    (["inventory", "--machine"], "--machine needs a value", "usage: tarvik-cli inventory [--machine FILE]"),
    (["inventory", "--disks"], "unknown option --disks", "usage: tarvik-cli inventory [--machine FILE]"),
    (["profile", "extra"], "unexpected argument: extra", "usage: tarvik-cli profile [--machine FILE]"),
    (["profile", "--machine"], "--machine needs a value", "usage: tarvik-cli profile [--machine FILE]"),
    (["profile", "--cpu"], "unknown option --cpu", "usage: tarvik-cli profile [--machine FILE]"),
    (["backup", "drivers"], "missing arguments", "usage: tarvik-cli backup drivers|wifi DIR [--keys] [--machine FILE]"),
    (["backup", "printers", "C:\\x"], "what to back up: drivers or wifi, not printers",
     "usage: tarvik-cli backup drivers|wifi DIR [--keys] [--machine FILE]"),
    (["backup", "drivers", "C:\\x", "--keys"], "--keys goes with wifi only",
     "usage: tarvik-cli backup drivers|wifi DIR [--keys] [--machine FILE]"),
]


class BadArguments(unittest.TestCase):
    def test_every_command_refuses_bad_arguments_with_2_and_says_why(self):
        for arguments, reason, usage in BAD_ARGUMENTS:
            with self.subTest(arguments=arguments):
                code, out, err = cli(*arguments)
                self.assertEqual((2, ""), (code, out), err)
                lines = err.splitlines()
                if reason is not None:
                    self.assertEqual(reason, lines[0] if lines else "", err)
                self.assertTrue(any(line.startswith(usage) for line in lines), err)

    def test_the_general_usage_lists_every_command(self):
        _, _, err = cli()
        for command in ("version", "download", "catalog", "digest", "inventory", "profile", "backup"):
            self.assertRegex(err, r"(?m)^  %s\b" % command)

    def test_good_connection_counts_are_taken(self):
        # Past the arguments, the missing engine library stops the command: a failure (1), no refusal.
        for value in ("1", "16", "016"):
            with self.subTest(value=value):
                code, _, err = cli("download", ADDRESS, FOLDER, "--connections", value, "--engine", "C:\\missing.dll")
                self.assertEqual(1, code, err)
                self.assertIn("--engine", err)
                self.assertNotIn("usage", err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
