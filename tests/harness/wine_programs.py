"""What the command-line tests need to run the program's Windows programs under Wine: the prefix's
environment as scripts/wine-env.sh sets it up, Wine's loader for an architecture, and Windows paths."""
import os
import subprocess
import sys


def windows(path):
    """A Linux path as Wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_environment(arch, source):
    """The environment scripts/wine-env.sh sets up, with the prefix made if it is missing. Exits 77
    (skipped) when this machine cannot run 32-bit programs and `arch` is win32."""
    wine_env = os.path.join(source, "scripts", "wine-env.sh")
    script = 'source "%s" && tarvik_wine_prefix && env -0' % wine_env
    if arch == "win32":
        script = 'source "%s" && tarvik_can_run_win32 || exit 77; tarvik_wine_prefix && env -0' % wine_env
    result = subprocess.run(["bash", "-c", script], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if result.returncode == 77:
        print("skipped: this machine cannot run 32-bit programs")
        sys.exit(77)
    result.check_returncode()
    return dict(item.split("=", 1) for item in result.stdout.decode().split("\0") if "=" in item)


def wine_loader(arch):
    return "/usr/lib/wine/wine" if arch == "win32" else "/usr/lib/wine/wine64"
