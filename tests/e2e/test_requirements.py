#!/usr/bin/env python3
"""Requirement and signature checks with the real Win32 bodies under wine64.

A probe program runs the checks inside a Wine prefix of its own, against real
registry keys (`reg add`), DLLs with version resources built here with windres,
a file compared by its last-access date, and programs signed with test
certificates made at test time.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wine_session import ARCHITECTURES, WineSession, arch_result, windows_path  # noqa: E402
import certificates  # noqa: E402

TRUST_E_NOSIGNATURE = 0x800B0100
CERT_E_UNTRUSTEDROOT = 0x800B0109
TRUST_E_BAD_DIGEST = 0x80096010

VERSION_RC = r"""
1 VERSIONINFO
FILEVERSION 2,10,15,0
PRODUCTVERSION 2,10,15,0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
%(blocks)s
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", %(translations)s
  END
END
"""

STRING_BLOCK = r"""    BLOCK "%(id)s"
    BEGIN
      VALUE "CompanyName", "Morla tests"
%(values)s
    END"""


class Config:
    arch = None
    session = None
    probe = None
    root_store_helper = None
    work = None


def run(argv, log_name, cwd=None):
    """A host tool, its output in the log folder; raises on failure."""
    log = os.path.join(Config.session.logs, log_name)
    with open(log + ".out", "wb") as out, open(log + ".err", "wb") as err:
        subprocess.run(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL, cwd=cwd,
                       timeout=120, check=True)


def probe(requests):
    """Runs the probe on (verb, field, ...) tuples; returns one result tuple each."""
    folder = os.path.join(Config.work, "probe")
    os.makedirs(folder, exist_ok=True)
    request_file = os.path.join(folder, "requests.txt")
    result_file = os.path.join(folder, "results.txt")
    # Keys and paths cross the platform layer in UTF-8.
    with open(request_file, "w", encoding="utf-8", newline="") as f:
        for fields in requests:
            f.write("\t".join(fields) + "\n")
    if os.path.exists(result_file):
        os.remove(result_file)
    Config.session.wine_command([Config.probe, windows_path(request_file), windows_path(result_file)],
                                "probe", timeout=120)
    with open(result_file, encoding="latin-1") as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    if len(lines) != len(requests):
        raise AssertionError("the probe answered %d of %d requests: %r" % (len(lines), len(requests), lines))
    return lines


def check_requirements(cases):
    """Checks (key, version) pairs in one probe run; returns their 0/1 results."""
    answers = probe([("req", key, version) for key, version in cases])
    return [int(answer[1]) for answer in answers]


def reg(*argv):
    """Wine's reg.exe in the registry view of the probe's architecture."""
    view = "/reg:32" if Config.arch == "i686" else "/reg:64"
    try:
        Config.session.wine_command(["reg"] + list(argv) + [view], "reg", timeout=60)
    except RuntimeError as error:
        with open(os.path.join(Config.session.logs, "reg.err"), errors="replace") as f:
            raise RuntimeError("%s: %s" % (error, f.read().strip())) from None


def build_dll(path, translations=None, blocks=None):
    """A DLL whose version resource lists `translations` ((language, code page)
    pairs) and string tables `blocks` ({"040904B0": {"FileVersion": ...}})."""
    build = os.path.join(Config.work, "dll-build")
    os.makedirs(build, exist_ok=True)
    source = os.path.join(build, "empty.c")
    with open(source, "w") as f:
        f.write("int morla_test_marker;\n")
    objects = [source]
    if translations is not None:
        text = VERSION_RC % {
            "translations": ", ".join("0x%04X, %d" % pair for pair in translations),
            "blocks": "\n".join(STRING_BLOCK % {
                "id": block_id,
                "values": "\n".join('      VALUE "%s", "%s"' % item for item in values.items()),
            } for block_id, values in blocks.items()),
        }
        rc = os.path.join(build, "version.rc")
        with open(rc, "w") as f:
            f.write(text)
        res = os.path.join(build, "version.o")
        run(["x86_64-w64-mingw32-windres", rc, "-O", "coff", "-o", res], "windres")
        objects.append(res)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run(["x86_64-w64-mingw32-gcc", "-shared", "-o", path] + objects, "gcc-dll")
    return path


class RegistryRequirements(unittest.TestCase):
    KEYS = [r"HKLM\Software\MorlaTest\MachineRuntime", r"HKCU\Software\MorlaTest\UserRuntime",
            r"HKCU\Software\MorlaTest\Среда выполнения"]

    def setUp(self):
        for key in self.KEYS:
            reg("add", key, "/f")

    def tearDown(self):
        for key in (r"HKLM\Software\MorlaTest", r"HKCU\Software\MorlaTest"):
            reg("delete", key, "/f")

    def test_hash_looks_under_local_machine_and_tilde_under_current_user(self):
        cases = [
            (r"#Software\MorlaTest\MachineRuntime", "", 1),
            (r"#Software\MorlaTest\MachineRuntime", "9.9.9", 1),  # the version is not used
            (r"#Software\MorlaTest", "", 1),
            (r"#Software\MorlaTest\UserRuntime", "", 0),
            (r"#Software\MorlaTest\Missing", "", 0),
            (r"~Software\MorlaTest\UserRuntime", "1.0", 1),
            (r"~Software\MorlaTest\MachineRuntime", "", 0),
            (r"~Software\MorlaTest\Missing", "", 0),
            # Names outside the system's code page, never matched by a look-alike.
            (r"~Software\MorlaTest\Среда выполнения", "", 1),
            (r"~Software\MorlaTest\Cреда выполнения", "", 0),  # a Latin C
            (r"~Software\MorlaTest\日本語", "", 0),
        ]
        results = check_requirements([(key, version) for key, version, _ in cases])
        for (key, version, expected), got in zip(cases, results):
            self.assertEqual(got, expected, "%s = %r" % (key, version))


class FileRequirements(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        windows = os.path.join(Config.session.prefix, "drive_c", "windows")
        # Where a program of the probe's architecture finds its system folder.
        cls.system = os.path.join(windows, "syswow64" if Config.arch == "i686" else "system32")
        cls.created = []
        english = {"040904B0": {"FileVersion": "2.10.0015", "ProductVersion": "7.0"}}
        cls.created.append(build_dll(os.path.join(cls.system, "morlart.dll"), [(0x0409, 1200)], english))
        cls.created.append(build_dll(os.path.join(cls.system, "morlatest", "nested.dll"),
                                     [(0x0409, 1200)], english))
        # Names that the system's code page cannot hold.
        cls.created.append(build_dll(os.path.join(cls.system, "morlatest", "日本語", "ランタイム.dll"),
                                     [(0x0409, 1200)], english))
        cls.created.append(build_dll(os.path.join(cls.system, "морла.dll"), [(0x0409, 1200)], english))
        cls.created.append(build_dll(os.path.join(windows, "morlawin.dll"), [(0x0409, 1200)], english))
        # The first listed translation decides, even when another table comes first.
        cls.created.append(build_dll(os.path.join(cls.system, "morlade.dll"), [(0x0407, 1252), (0x0409, 1200)],
                                     {"040904B0": {"FileVersion": "3.0 en"},
                                      "040704E4": {"FileVersion": "3.0 de"}}))
        # A version resource without FileVersion falls back to the date too.
        cls.created.append(build_dll(os.path.join(cls.system, "morlanofv.dll"), [(0x0409, 1200)],
                                     {"040904B0": {"ProductVersion": "2.10.0015"}}))
        cls.created.append(build_dll(os.path.join(cls.system, "morlaplain.dll")))
        cls.created.append(os.path.join(cls.system, "morlaplain.dat"))
        with open(cls.created[-1], "w") as f:
            f.write("no version resource here\n")

    @classmethod
    def tearDownClass(cls):
        for path in cls.created:
            subprocess.run(["chattr", "-A", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=False)
            os.remove(path)
        shutil.rmtree(os.path.join(cls.system, "morlatest"), ignore_errors=True)

    def test_file_version_string_compared_as_whole_text(self):
        cases = [
            ("morlart.dll", "2.10.0015", 1),
            ("morlart.dll", "", 1),
            ("morlart.dll", "2.1.15", 0),
            ("morlart.dll", "2.10.0016", 0),
            ("morlart.dll", "2.10.0015 ", 0),
            ("morlart.dll", "2.10.001", 0),
            ("MORLART.DLL", "2.10.0015", 1),  # the file system folds case, the version does not
            ("morlatest\\nested.dll", "2.10.0015", 1),
            ("nested.dll", "", 0),
            ("morlawin.dll", "", 0),  # in the Windows folder, not the system folder
            ("morlawin.dll", "2.10.0015", 0),
            ("morlamissing.dll", "", 0),
            ("morlade.dll", "3.0 de", 1),
            ("morlade.dll", "3.0 en", 0),
            ("morlatest\\日本語\\ランタイム.dll", "2.10.0015", 1),
            ("morlatest\\日本語\\ランタイム.dll", "2.10.0016", 0),
            ("морла.dll", "2.10.0015", 1),
            ("мoрла.dll", "", 0),  # a Latin o
        ]
        results = check_requirements([(key, version) for key, version, _ in cases])
        for (key, version, expected), got in zip(cases, results):
            self.assertEqual(got, expected, "%s = %r" % (key, version))

    def set_access_time(self, path, when):
        """Sets the access time and keeps reads from moving it; False when this
        file system cannot keep it (then the date must lie ahead of any reset)."""
        subprocess.run(["chattr", "-A", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        subprocess.run(["touch", "-a", "-d", when, path], check=True)
        protected = subprocess.run(["chattr", "+A", path], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, check=False).returncode == 0
        return protected

    def test_file_without_file_version_compared_by_last_access_date_in_utc(self):
        # 23:30 UTC on the last day of 1998 is already 1999 in the session's
        # zone, nine hours east: the date must not pass through local time.
        names = ["morlaplain.dat", "morlaplain.dll", "morlanofv.dll"]
        protected = all([self.set_access_time(os.path.join(self.system, name), "1998-12-31 23:30:00 UTC")
                         for name in names])
        if protected:
            expected_date = "12/31/1998"
        else:
            # Without chattr +A (not ext2/3/4) relatime would move an access
            # time that lies in the past; one in the future stays.
            print("chattr +A failed on this file system; access times are set in the future instead",
                  file=sys.stderr)
            ahead = time.time() + 3 * 86400
            for name in names:
                os.utime(os.path.join(self.system, name), (ahead, os.stat(os.path.join(self.system, name)).st_mtime))
            t = time.gmtime(ahead)
            expected_date = "%d/%d/%d" % (t.tm_mon, t.tm_mday, t.tm_year)
        cases = []
        for name in names:
            cases += [(name, expected_date, 1), (name, expected_date + " ", 0), (name, "1/1/1999", 0),
                      (name, "2.10.0015", 0)]
        results = check_requirements([(key, version) for key, version, _ in cases])
        for (key, version, expected), got in zip(cases, results):
            self.assertEqual(got, expected, "%s = %r" % (key, version))
        if protected:
            # The reads of the checks left the date in place.
            for name in names:
                self.assertEqual(time.gmtime(os.stat(os.path.join(self.system, name)).st_atime)[:3],
                                 (1998, 12, 31), name)


class SignatureCheck(unittest.TestCase):
    """Authenticode checks of programs signed by a test CA, before and while
    the CA is a trusted root."""

    @classmethod
    def setUpClass(cls):
        folder = cls.folder = os.path.join(Config.work, "signing")
        cls.signing = certificates.TestSigning(folder, Config.session.logs, Config.root_store_helper)
        path = cls.signing.path

        cls.unsigned = path("unsigned.exe")
        shutil.copyfile(Config.probe, cls.unsigned)
        cls.signed = path("signed.exe")
        cls.signing.sign(cls.unsigned, cls.signed)
        # The same signed program in a folder and under a name outside the code page.
        os.makedirs(path("署名"), exist_ok=True)
        cls.signed_named = os.path.join(path("署名"), "подписано.exe")
        shutil.copyfile(cls.signed, cls.signed_named)
        cls.flipped = path("flipped.exe")
        with open(cls.signed, "rb") as f:
            data = bytearray(f.read())
        data[0x400 + 0x40] ^= 0x01  # inside the code, far from the signature
        with open(cls.flipped, "wb") as f:
            f.write(data)

    def tearDown(self):
        self.signing.distrust(Config.session)

    def root_listed(self, hive):
        return self.signing.root_listed(Config.session, hive)

    def verify(self, paths):
        return {p: (int(a[1]), int(a[2], 16)) for p, a in zip(paths, probe([("sig", windows_path(p)) for p in paths]))}

    def test_only_a_signature_to_a_trusted_root_verifies(self):
        files = [self.signed, self.unsigned, self.flipped, self.signed_named]
        before = self.verify(files)
        self.assertEqual(before[self.signed], (0, CERT_E_UNTRUSTEDROOT))
        self.assertEqual(before[self.signed_named], (0, CERT_E_UNTRUSTEDROOT))
        self.assertEqual(before[self.unsigned], (0, TRUST_E_NOSIGNATURE))
        self.assertEqual(before[self.flipped], (0, TRUST_E_BAD_DIGEST))

        self.signing.trust(Config.session)
        self.assertTrue(self.root_listed("HKCU"))  # the current user's Root store
        trusted = self.verify(files)
        self.assertEqual(trusted[self.signed], (1, 0))
        self.assertEqual(trusted[self.signed_named], (1, 0))
        self.assertEqual(trusted[self.unsigned], (0, TRUST_E_NOSIGNATURE))
        self.assertEqual(trusted[self.flipped], (0, TRUST_E_BAD_DIGEST))

        self.signing.distrust(Config.session)
        self.assertFalse(self.root_listed("HKCU") or self.root_listed("HKLM"))
        self.assertEqual(self.verify([self.signed])[self.signed], (0, CERT_E_UNTRUSTEDROOT))

    def test_missing_and_non_program_files_are_refused(self):
        text = os.path.join(self.folder, "ca.pem")
        missing = os.path.join(self.folder, "missing.exe")
        results = self.verify([text, missing])
        for path in (text, missing):
            self.assertEqual(results[path][0], 0, path)
            self.assertNotEqual(results[path][1], 0, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--arch", required=True, choices=ARCHITECTURES, help="the probe's architecture")
    parser.add_argument("--probe", required=True, help="morla-requirement-probe.exe of that architecture")
    parser.add_argument("--root-store-helper", required=True, help="morla-root-store-helper.exe")
    parser.add_argument("--driver", required=True, help="morla-ui-driver.exe")
    parser.add_argument("--work", required=True, help="folder for the prefix, logs and test files")
    parser.add_argument("--fresh-prefix", action="store_true", help="make a new Wine prefix first")
    parser.add_argument("-k", dest="patterns", action="append", help="only tests matching this")
    args = parser.parse_args()
    for tool in ("x86_64-w64-mingw32-windres", "x86_64-w64-mingw32-gcc", "openssl", "osslsigncode",
                 "chattr", "touch"):
        if shutil.which(tool) is None:
            print("requirements: %s is missing (run scripts/setup)" % tool, file=sys.stderr)
            return 2

    os.makedirs(args.work, exist_ok=True)
    started = time.monotonic()
    session = WineSession(args.work, os.path.abspath(args.driver), fresh_prefix=args.fresh_prefix)
    try:
        session.start()
        print("requirements (%s): prefix %s ready after %.1f s"
              % (args.arch, session.prefix, time.monotonic() - started), flush=True)
        Config.session = session
        Config.arch = args.arch
        Config.probe = os.path.abspath(args.probe)
        Config.root_store_helper = os.path.abspath(args.root_store_helper)
        Config.work = os.path.abspath(args.work)
        loader = unittest.TestLoader()
        if args.patterns:
            loader.testNamePatterns = ["*%s*" % p for p in args.patterns]
        suite = loader.loadTestsFromModule(sys.modules[__name__])
        runner = unittest.TextTestRunner(verbosity=2, stream=sys.stdout, resultclass=arch_result(args.arch))
        result = runner.run(suite)
    finally:
        session.stop()
    print("requirements (%s): %.1f s in all" % (args.arch, time.monotonic() - started))
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
