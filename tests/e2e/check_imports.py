#!/usr/bin/env python3
"""Checks that programs import only DLLs that Windows always takes from its own
folder. Anything else (version, wintrust, crypt32) must be loaded at run time
from the system folder: an installer runs from a downloads folder, where a DLL
of the same name could be waiting.

Usage: check_imports.py --objdump TOOL FILE...
"""

import argparse
import os
import re
import subprocess
import sys

ALLOWED = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "comdlg32.dll",
           "msvcrt.dll", "ws2_32.dll"}


def imports(objdump, path):
    result = subprocess.run([objdump, "-p", path], capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError("%s -p %s failed: %s" % (objdump, path, result.stderr.strip()))
    return [name.lower() for name in re.findall(r"^\s*DLL Name:\s*(\S+)\s*$", result.stdout, re.MULTILINE)]


def check(objdump, path):
    names = imports(objdump, path)
    if not names:
        print("%s: no import table found" % path)
        return False
    unexpected = sorted(set(names) - ALLOWED)
    print("%s imports %s" % (path, ", ".join(names)))
    if unexpected:
        print("%s: imports outside the system's known DLLs: %s" % (path, ", ".join(unexpected)))
        return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    ok = True
    for path in args.files:
        if not os.path.isfile(path):
            print("%s is missing" % path)
            ok = False
        else:
            ok = check(args.objdump, path) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
