"""The pieces of every runtime-stage scenario: the maker server on loopback,
a package that needs the test runtime, and the runtime archive and script."""

import json
import os
import shutil
import subprocess
import sys
import time
import zipfile

import certificates
import loopback
from stub_case import IDC_MAIN_BUTTON, IDC_STATUS, Config, StubCase, Window
from wine_session import DriverError

IDOK, IDYES, IDNO = 1, 6, 7
MESSAGE_TEXT = 0xFFFF  # the static text of a message box

RUNTIME_ID = "morla-rt-e2e"
RUNTIME_DESCRIPTION = "the Morla Test Runtime 1.0"
RUNTIME_KEY = r"Software\MorlaTest\Runtime"
PUBLISHER = "Example Publisher Ltd"
# Nothing listens here: the direct download fails and the alternate request follows.
DEAD_HOST = loopback.address(9)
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
                raise RuntimeError("the maker server did not start: %s\nport 80 listeners:\n%s"
                                   % (self.read(self.log), loopback.listeners()))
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

    def build(self, requirements, runtime_id=RUNTIME_ID, publisher=PUBLISHER, files=None, extra=()):
        """An installer of `files` ({name: bytes}, by default the one readme)
        and the setup helper that needs the test runtime."""
        self.packages_built = getattr(self, "packages_built", 0) + 1
        payload = self.make_tree(self.path("payload-%d" % self.packages_built),
                                 files or {"readme.txt": b"the product\r\n"})
        self.add_setup_helper(payload)
        extra = ["--runtime-id", runtime_id, "--runtime-description", RUNTIME_DESCRIPTION] + list(extra)
        for requirement in requirements:
            extra += ["--require", requirement]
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

    def runtime_installed_by(self):
        """The program that created the runtime's key, or None."""
        return self.registry_value(RUNTIME_KEY, "InstalledBy")

    def marker(self):
        return os.path.join(self.target, "marker.txt")

    def assert_cancelled(self, stub):
        stub.main.wait_text(IDC_STATUS, CANCELLED, wait=30)
        stub.main.wait_text(IDC_MAIN_BUTTON, "OK")
        self.assertFalse(os.path.exists(self.marker()), "the setup command ran")
        stub.press()
        self.assertEqual(stub.wait_exit(30), 0)


class StoredName(zipfile.ZipInfo):
    """An entry name stored as these bytes, marked as UTF-8 (bit 11) or not."""
    __slots__ = ("raw", "utf8")

    def _encodeFilenameFlags(self):
        return self.raw, (self.flag_bits | 0x800) if self.utf8 else (self.flag_bits & ~0x800)


class SignedRuntimeCase(RuntimeCase):
    """Scenarios whose runtime archive holds a signed and an unsigned program,
    with the test CA trusted in the prefix while they run."""

    def setUp(self):
        super().setUp()
        self.signing = certificates.TestSigning(self.path("signing"), self.logs, Config.root_store_helper)
        self.signing.trust(self.session)
        self.archives_made = 0

    def tearDown(self):
        self.signing.distrust(self.session)
        super().tearDown()

    def make_archive(self, named=()):
        """A runtime archive's bytes: a signed and an unsigned copy of the
        helper, each beside the file that has it create the runtime's key when
        it runs, the docs, and the `named` entries ((stored name bytes, UTF-8
        mark, data))."""
        folder = self.path("runtime")
        plain = os.path.join(folder, "plain.exe")
        signed = os.path.join(folder, "signed.exe")
        if not os.path.exists(signed):
            os.makedirs(folder)
            shutil.copyfile(Config.setup_helper, plain)
            self.signing.sign(plain, signed)
        self.archives_made += 1
        archive = os.path.join(folder, "runtime-%d.zip" % self.archives_made)
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for program in (signed, plain):
                name = os.path.basename(program)
                z.write(program, name)
                z.writestr(name + ".key", RUNTIME_KEY.encode("ascii"))
            z.writestr("docs/", b"")
            z.writestr("docs/licence.txt", b"runtime licence\r\n")
            for raw, utf8, data in named:
                info = StoredName(raw.decode("latin-1"), (2001, 2, 3, 4, 5, 6))
                info.raw, info.utf8 = raw, utf8
                z.writestr(info, data)
        with open(archive, "rb") as f:
            return f.read()

    def put_on_mirror(self, data, host=DEAD_HOST, path=DOWNLOAD_PATH, server=None):
        """The maker server's mirror copy of http://host/path."""
        copy = os.path.join((server or self.server).mirror, host, path.lstrip("/"))
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        with open(copy, "wb") as f:
            f.write(data)

    def write_script(self, lines, runtime_id=RUNTIME_ID, server=None):
        """The maker's script for `runtime_id`; the server reads it anew at each request."""
        with open(os.path.join((server or self.server).scripts, runtime_id), "w", newline="\n") as f:
            f.write("".join(line + "\n" for line in lines))

    @staticmethod
    def download_line(size, host=DEAD_HOST, path=DOWNLOAD_PATH, file="runtime.zip"):
        return "DOWNLOAD %s %s %s %s" % (host, path, file, size)

    def make_runtime(self, named=(), server=None):
        """The runtime archive on the mirror for the dead direct host, and the
        script that downloads and unpacks it and runs both programs, the
        signed one first."""
        self.archive_bytes = self.make_archive(named)
        self.put_on_mirror(self.archive_bytes, server=server)
        self.write_script([self.download_line(len(self.archive_bytes)), "UNZIP runtime.zip",
                           "RUN temp\\signed.exe", "RUN temp\\plain.exe"], server=server)
