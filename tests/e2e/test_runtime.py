"""End-to-end scenarios of the runtime stage: requirement checks against the
prefix's registry and system folder, and a missing runtime fetched from the
maker server on loopback, downloaded through the alternate request, unpacked
and run, before the setup command."""

import json
import os
import shutil
import subprocess
import sys
import time
import zipfile

import certificates
from stub_case import IDC_DIRECTORY, IDC_MAIN_BUTTON, IDC_STATUS, Config, StubCase, Window
from wine_session import DriverError, windows_path

IDOK, IDYES, IDNO = 1, 6, 7
MESSAGE_TEXT = 0xFFFF  # the static text of a message box

RUNTIME_ID = "morla-rt-e2e"
RUNTIME_DESCRIPTION = "the Morla Test Runtime 1.0"
RUNTIME_KEY = r"Software\MorlaTest\Runtime"
PUBLISHER = "Example Publisher Ltd"
# Nothing listens here: the direct download fails and the alternate request follows.
DEAD_HOST = "127.77.0.9"
DOWNLOAD_PATH = "/files/runtime.zip"

QUESTION = ("This installation requires " + RUNTIME_DESCRIPTION
            + ".  Would you like to download and install the required runtime now?")
CONTINUE = "Runtime download failed.  Continue installation?"
CANCELLED = "Cancelled by user."
PROMPT = "Runtime test"


class MakerServer:
    """The maker server on port 80 of the stub's web host, with its folders."""

    def __init__(self, folder, address):
        self.folder = folder
        self.address = address
        self.scripts = os.path.join(folder, "scripts")
        self.mirror = os.path.join(folder, "mirror")
        self.reports = os.path.join(folder, "reports.jsonl")
        self.log = os.path.join(folder, "server.log")
        os.makedirs(self.scripts)
        os.makedirs(self.mirror)
        self.process = None

    def start(self):
        out = open(os.path.join(self.folder, "server.out"), "wb")
        err = open(self.log, "wb")
        self.process = subprocess.Popen(
            [sys.executable, Config.maker_server, "--address", self.address, "--scripts", self.scripts,
             "--mirror", self.mirror, "--reports", self.reports],
            stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        out.close()
        err.close()
        deadline = time.monotonic() + 20
        while "listening" not in self.read(os.path.join(self.folder, "server.out")):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the maker server did not start: " + self.read(self.log))
            time.sleep(0.05)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(20)

    @staticmethod
    def read(path):
        try:
            with open(path, encoding="latin-1") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def requests(self):
        """The request lines the server saw, in order."""
        lines = []
        for line in self.read(self.log).splitlines():
            start = line.find(' "')
            if start < 0:
                continue
            try:
                lines.append(json.JSONDecoder().raw_decode(line[start + 1:])[0])
            except ValueError:
                continue
        return lines

    def error_reports(self):
        return [json.loads(line) for line in self.read(self.reports).splitlines() if line.strip()]


class RuntimeCase(StubCase):
    """A package that needs the test runtime, and the maker server."""

    def setUp(self):
        super().setUp()
        self.session.call("regdelkey", "HKCU", RUNTIME_KEY)
        self.server = MakerServer(self.path("maker"), Config.maker_host)
        self.server.start()
        self.fresh_target("target")

    def fresh_target(self, name):
        """A new, empty target folder for the next installation."""
        self.target = self.path(name)
        os.makedirs(self.target)

    def tearDown(self):
        super().tearDown()
        self.server.stop()
        self.session.call("regdelkey", "HKCU", RUNTIME_KEY)

    def build(self, requirements, runtime_id=RUNTIME_ID, publisher=PUBLISHER):
        payload = self.make_tree(self.path("payload"), {"readme.txt": b"the product\r\n"})
        self.add_setup_helper(payload)
        extra = ["--runtime-id", runtime_id, "--runtime-description", RUNTIME_DESCRIPTION]
        for requirement in requirements:
            extra += ["--require", requirement]
        self.packages_built = getattr(self, "packages_built", 0) + 1
        return self.pack("setup-%d.exe" % self.packages_built, [payload], setup_command=self.setup_command(gate=None),
                         publisher=publisher, prompt=PROMPT, extra=extra)

    def start_installation(self, setup):
        return self.start_extraction(setup, PROMPT, self.target)

    def box(self, stub, caption, button, wait=60):
        """A message box of the stub with this caption and button, once it shows."""
        try:
            hwnd = self.session.call_ms("findwith", stub.pid, caption, button, wait=wait)
        except DriverError:
            self.shot("no-box-" + caption)
            self.fail("no %r box with button %d; windows: %s"
                      % (caption, button, self.session.call("windows", stub.pid)))
        return Window(self, hwnd, "box-" + caption.replace(" ", "-"))

    def answer(self, stub, caption, button, expected_text, press):
        box = self.box(stub, caption, button)
        self.assertEqual(box.text(MESSAGE_TEXT), expected_text)
        self.shot(caption + "-box")
        box.click(press)
        box.wait_gone()

    def marker(self):
        return os.path.join(self.target, "marker.txt")

    def assert_cancelled(self, stub):
        stub.main.wait_text(IDC_STATUS, CANCELLED, wait=30)
        stub.main.wait_text(IDC_MAIN_BUTTON, "OK")
        self.assertFalse(os.path.exists(self.marker()), "the setup command ran")
        stub.press()
        self.assertEqual(stub.wait_exit(30), 0)


class RequirementTest(RuntimeCase):
    def test_requirement_that_holds_asks_nothing(self):
        rows = [
            ("registry key under HKCU", ["~" + RUNTIME_KEY], True),
            ("file in the system folder, any version", ["morla-missing.dll", "kernel32.dll"], False),
        ]
        for n, (label, requirements, make_key) in enumerate(rows):
            with self.subTest(label):
                self.fresh_target("target-%d" % n)
                if make_key:
                    self.session.call("regset", "HKCU", RUNTIME_KEY, "Installed", "1")
                setup = self.build(requirements)
                stub = self.start_installation(setup)
                self.wait_for_file(self.marker(), stub)
                self.assertEqual(stub.wait_exit(60), 0)
                self.assertEqual(self.server.requests(), [], "nothing is fetched")
                self.session.call("regdelkey", "HKCU", RUNTIME_KEY)


class StoredName(zipfile.ZipInfo):
    """An entry name stored as these bytes, marked as UTF-8 (bit 11) or not."""
    __slots__ = ("raw", "utf8")

    def _encodeFilenameFlags(self):
        return self.raw, (self.flag_bits | 0x800) if self.utf8 else (self.flag_bits & ~0x800)


class MissingRuntimeTest(RuntimeCase):
    def make_runtime(self, named=()):
        """runtime.zip with a signed and an unsigned copy of the helper, and the
        `named` entries ((stored name bytes, UTF-8 mark, data)), on the mirror
        for the dead direct host; the script that installs it."""
        folder = self.path("runtime")
        os.makedirs(folder)
        plain = os.path.join(folder, "plain.exe")
        shutil.copyfile(Config.setup_helper, plain)
        signed = os.path.join(folder, "signed.exe")
        self.signing.sign(plain, signed)
        archive = os.path.join(self.server.mirror, DEAD_HOST, DOWNLOAD_PATH.lstrip("/"))
        os.makedirs(os.path.dirname(archive))
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.write(signed, "signed.exe")
            z.write(plain, "plain.exe")
            z.writestr("docs/", b"")
            z.writestr("docs/licence.txt", b"runtime licence\r\n")
            for raw, utf8, data in named:
                info = StoredName(raw.decode("latin-1"), (2001, 2, 3, 4, 5, 6))
                info.raw, info.utf8 = raw, utf8
                z.writestr(info, data)
        with open(archive, "rb") as f:
            self.archive_bytes = f.read()
        script = ("DOWNLOAD %s %s runtime.zip %d\n"
                  "UNZIP runtime.zip\n"
                  "RUN temp\\signed.exe\n"
                  "RUN temp\\plain.exe\n") % (DEAD_HOST, DOWNLOAD_PATH, len(self.archive_bytes))
        with open(os.path.join(self.server.scripts, RUNTIME_ID), "w", newline="\n") as f:
            f.write(script)

    def setUp(self):
        super().setUp()
        self.signing = certificates.TestSigning(self.path("signing"), self.logs, Config.root_store_helper)
        self.signing.trust(self.session)

    def tearDown(self):
        self.signing.distrust(self.session)
        super().tearDown()

    def test_missing_runtime_is_fetched_unzipped_and_run(self):
        self.make_runtime()
        stub = self.start_installation(self.build(["~" + RUNTIME_KEY]))
        self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
        self.wait_for_file(self.marker(), stub, wait=120)
        self.assertEqual(stub.wait_exit(60), 0)

        with open(os.path.join(self.target, "runtime.zip"), "rb") as f:
            self.assertEqual(f.read(), self.archive_bytes, "the download is the mirror's archive")
        self.assert_file(os.path.join(self.target, "temp", "docs", "licence.txt"), b"runtime licence\r\n")
        self.assertTrue(os.path.exists(os.path.join(self.target, "signed.exe.ran")), "the signed program ran")
        self.assertFalse(os.path.exists(os.path.join(self.target, "plain.exe.ran")), "the unsigned one ran")
        self.assertFalse(os.path.exists(os.path.join(self.target, RUNTIME_ID)), "the local script file stays")

        requests = self.server.requests()
        self.assertEqual(requests, [
            "GET /cgi-sys/cgiwrap/zip/getScript.pl?id=" + RUNTIME_ID,
            "GET /cgi-sys/cgiwrap/zip/ftp_error.pl?server=%s&fileURL=%s&id=%s"
            % (DEAD_HOST, DOWNLOAD_PATH, RUNTIME_ID),
            "GET /cgi-sys/cgiwrap/zip/scriptError.pl?id=%s&verb=Run&parms=temp\\plain.exe" % RUNTIME_ID,
        ])
        reports = self.server.error_reports()
        self.assertEqual([(r["id"], r["verb"], r["parms"]) for r in reports],
                         [(RUNTIME_ID, "Run", "temp\\plain.exe")])

    def test_runtime_stage_in_a_temp_folder_outside_the_code_page(self):
        # Under C.UTF-8 the system's code page is 1252, which holds none of
        # these letters: TEMP, and so the proposed target, is reached through
        # UTF-16 alone, and the script, the download, the unpacked entries and
        # the signature check all work in it.
        self.target = self.path("Временная 日本語")
        os.makedirs(self.target)
        self.make_runtime(named=[("docs/лицензия.txt".encode("utf-8"), True, b"UTF-8 name\r\n"),
                                 ("docs/café.txt".encode("cp1252"), False, b"code page name\r\n"),
                                 # Marked as UTF-8 but not: passed over, never guessed at.
                                 (b"docs/caf\xe9-marked.txt", True, b"not UTF-8\r\n"),
                                 (b"docs/a\xc0\xaf..\xc0\xafup.txt", True, b"overlong\r\n"),
                                 (b"docs/\xed\xa0\x80.txt", True, b"surrogate\r\n")])
        stub = self.start(self.build(["~" + RUNTIME_KEY]), temp=windows_path(self.target), tmp=None)
        stub.main.wait_text(IDC_STATUS, PROMPT)
        self.assertEqual(stub.main.text(IDC_DIRECTORY), windows_path(self.target))
        stub.press()
        self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
        self.wait_for_file(self.marker(), stub, wait=120)
        self.assertEqual(stub.wait_exit(60), 0)

        with open(os.path.join(self.target, "runtime.zip"), "rb") as f:
            self.assertEqual(f.read(), self.archive_bytes, "the download is the mirror's archive")
        temp = os.path.join(self.target, "temp")
        self.assert_file(os.path.join(temp, "docs", "licence.txt"), b"runtime licence\r\n")
        self.assert_file(os.path.join(temp, "docs", "лицензия.txt"), b"UTF-8 name\r\n")
        self.assert_file(os.path.join(temp, "docs", "café.txt"), b"code page name\r\n")
        self.assertEqual(sorted(os.listdir(os.path.join(temp, "docs"))),
                         sorted(["licence.txt", "лицензия.txt", "café.txt"]))
        self.assertTrue(os.path.exists(os.path.join(self.target, "signed.exe.ran")), "the signed program ran")
        self.assertFalse(os.path.exists(os.path.join(self.target, "plain.exe.ran")), "the unsigned one ran")
        self.assertFalse(os.path.exists(os.path.join(self.target, RUNTIME_ID)), "the local script file stays")
        self.assertEqual([(r["id"], r["verb"], r["parms"]) for r in self.server.error_reports()],
                         [(RUNTIME_ID, "Run", "temp\\plain.exe")])


class DeclinedRuntimeTest(RuntimeCase):
    def test_declined_runtime_asks_whether_to_continue(self):
        for label, go_on in (("continue", True), ("stop", False)):
            with self.subTest(label):
                self.fresh_target("target-" + label)
                stub = self.start_installation(self.build(["~" + RUNTIME_KEY]))
                self.answer(stub, "Morla", IDYES, QUESTION, IDNO)
                self.answer(stub, "Error", IDYES, CONTINUE, IDYES if go_on else IDNO)
                if go_on:
                    self.wait_for_file(self.marker(), stub)
                    self.assertEqual(stub.wait_exit(60), 0)
                else:
                    self.assert_cancelled(stub)
                self.assertEqual(self.server.requests(), [], "nothing is fetched after a No")

    def test_web_page_instead_of_a_script_is_not_supported(self):
        for label, publisher, contact in (("publisher named", PUBLISHER, PUBLISHER),
                                          ("no publisher", None, "the developer of this package")):
            with self.subTest(label):
                self.fresh_target("target-" + label.replace(" ", "-"))
                stub = self.start_installation(self.build(["~" + RUNTIME_KEY], runtime_id="morla-rt-unknown",
                                                          publisher=publisher))
                self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
                text = ("The installation package is requesting a runtime file which is not supported "
                        "(id=morla-rt-unknown).  Please contact %s." % contact)
                self.answer(stub, "Error", IDOK, text, IDOK)
                self.answer(stub, "Error", IDYES, CONTINUE, IDNO)
                self.assert_cancelled(stub)
