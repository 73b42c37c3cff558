"""End-to-end scenarios of an installer that records the publisher's runtime
keys: the script and the downloads are used only when their signatures
verify, whatever a server on the way changes, and the mirror's good copy
stands in for a bad one. Keys and signatures come from morla-pack."""

import io
import os
import socket
import struct
import subprocess
import zipfile

import loopback
from runtime_case import (CONTINUE, DEAD_HOST, DOWNLOAD_PATH, IDNO, IDOK, IDYES, QUESTION, RUNTIME_ID, RUNTIME_KEY)
from stub_case import Config
from test_runtime_safety import DIRECT_HOST, DOWNLOAD_FAILED, PlainServer, SafeRuntimeCase

# The maker host these installers record: a relay to the maker server that
# changes what it relays when a scenario asks it to.
RELAY_HOST = loopback.address(12)


class Relay(PlainServer):
    """Passes each request line on to the maker server and its answer back,
    through `alter(request line, answer)`, which returns what to send (None:
    a TCP reset instead)."""

    def __init__(self, address, upstream):
        self.upstream = upstream
        self.alter = lambda line, answer: answer
        super().__init__(address)

    def _answer(self, connection):
        line = self.request_line(connection)
        if line is None:
            return
        with socket.create_connection((self.upstream, 80), timeout=10) as up:
            up.sendall(line.encode("latin-1") + b"\r\n")
            answer = b""
            while True:
                piece = up.recv(65536)
                if not piece:
                    break
                answer += piece
        altered = self.alter(line, answer)
        if altered is None:
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        connection.sendall(altered)
        connection.shutdown(socket.SHUT_WR)


class SignedCase(SafeRuntimeCase):
    """Two recorded keys, a stranger's key, and the relay as the maker host."""

    def setUp(self):
        super().setUp()
        keys = self.path("keys")
        os.makedirs(keys)
        for name in ("current", "next", "stranger"):
            self.tool("keygen", "-o", os.path.join(keys, name))
        self.key = lambda name: os.path.join(keys, name + ".key")
        self.relay = Relay(RELAY_HOST, Config.maker_host)
        self.addCleanup(self.relay.stop)

    def tool(self, *arguments):
        result = subprocess.run([Config.pack, *arguments], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)

    def sign(self, path, name, key="current"):
        self.tool("sign", "--key", self.key(key), "--name", name, path)

    def signed_setup(self):
        keys = self.path("keys")
        return self.build(["~" + RUNTIME_KEY], extra=["--maker-host", RELAY_HOST,
                                                      "--runtime-key", os.path.join(keys, "current.pub"),
                                                      "--runtime-key", os.path.join(keys, "next.pub")])

    def publish(self, archive, key="current", name="runtime.zip"):
        """The signed script, and the archive on the mirror signed as `name` with `key`."""
        self.put_on_mirror(archive)
        mirror_copy = os.path.join(self.server.mirror, DEAD_HOST, DOWNLOAD_PATH.lstrip("/"))
        self.sign(mirror_copy, name, key)
        self.write_script([self.download_line(len(archive)), "UNZIP runtime.zip", "RUN temp\\signed.exe"])
        self.sign(os.path.join(self.server.scripts, RUNTIME_ID), RUNTIME_ID)

    def signature_reports(self):
        return [r["parms"] for r in self.server.error_reports() if r["verb"] == "Signature"]


class SignedDownloadTest(SignedCase):
    def test_signed_files_install_as_without_keys(self):
        archive = self.make_archive()
        self.publish(archive)
        stub = self.start_installation(self.signed_setup())
        self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
        self.finish(stub)
        self.assertEqual(self.runtime_installed_by(), "signed.exe")
        self.assert_file(os.path.join(self.target, "runtime.zip"), archive)
        self.assertEqual(self.signature_reports(), [])
        self.assertEqual(sorted(n for n in os.listdir(self.target) if n.endswith(".sig")), [],
                         "no signature file stays")

    def test_nothing_the_way_changes_is_used(self):
        archive = self.make_archive()
        rows = [
            ("the script altered by one byte", lambda line, answer: answer.replace(b"signed.exe", b"plain.exe!")
             if "getScript" in line else answer, RUNTIME_ID + ": bad signature"),
            ("the script's signature an HTML page", lambda line, answer: b"<html>404</html>"
             if "getSignature" in line else answer, RUNTIME_ID + ": bad signature"),
            ("the script's signature cut off", lambda line, answer: answer[:40]
             if "getSignature" in line else answer, RUNTIME_ID + ": bad signature"),
            ("the archive's signature cut by a reset", lambda line, answer: None
             if "runtime.zip.sig" in line else answer, "runtime.zip: missing signature"),
        ]
        self.publish(archive)
        for n, (label, alter, reported) in enumerate(rows):
            with self.subTest(label):
                self.fresh_target("target-%d" % n)
                self.session.call("regdelkey", "HKCU", RUNTIME_KEY)
                self.relay.alter = alter
                reports = len(self.signature_reports())
                stub = self.start_installation(self.signed_setup())
                self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
                self.answer(stub, "Error", IDOK, DOWNLOAD_FAILED, IDOK)
                self.answer(stub, "Error", IDYES, CONTINUE, IDNO)
                self.assert_cancelled(stub)
                self.assertIsNone(self.runtime_installed_by(), "nothing ran")
                self.assertFalse(os.path.exists(os.path.join(self.target, "temp")), "nothing was unpacked")
                self.assertEqual(self.signature_reports()[reports:], [reported])

    def test_the_mirrors_good_copy_stands_in_for_a_changed_download(self):
        archive = self.make_archive()
        self.publish(archive)
        # The direct host adds a DLL beside the signed installer and keeps the archive's signature.
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            entries = [(info, z.read(info)) for info in z.infolist()]
        grown = io.BytesIO()
        with zipfile.ZipFile(grown, "w", zipfile.ZIP_DEFLATED) as z:
            for info, data in entries:
                z.writestr(info, data)
            z.writestr("version.dll", b"MZ planted")
        direct = self.plain_server(DIRECT_HOST)
        direct.answer(DOWNLOAD_PATH, grown.getvalue())
        with open(os.path.join(self.server.mirror, DEAD_HOST, DOWNLOAD_PATH.lstrip("/")) + ".sig", "rb") as f:
            direct.answer(DOWNLOAD_PATH + ".sig", f.read())
        self.put_on_mirror(archive, host=DIRECT_HOST)
        self.sign(os.path.join(self.server.mirror, DIRECT_HOST, DOWNLOAD_PATH.lstrip("/")), "runtime.zip")
        self.write_script([self.download_line(len(archive), host=DIRECT_HOST), "UNZIP runtime.zip",
                           "RUN temp\\signed.exe"])
        self.sign(os.path.join(self.server.scripts, RUNTIME_ID), RUNTIME_ID)

        stub = self.start_installation(self.signed_setup())
        self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
        self.finish(stub)
        self.assertEqual(self.runtime_installed_by(), "signed.exe")
        self.assert_file(os.path.join(self.target, "runtime.zip"), archive)
        self.assertFalse(os.path.exists(os.path.join(self.target, "temp", "version.dll")), "the planted DLL")
        self.assertEqual(direct.requests, ["GET " + DOWNLOAD_PATH, "GET " + DOWNLOAD_PATH + ".sig"])
        self.assertEqual(self.signature_reports(), ["runtime.zip: bad signature"])

    def test_a_signature_by_another_key_or_for_another_name_fails_the_download(self):
        archive = self.make_archive()
        for n, (label, key, name, reported) in enumerate([
                ("by a key the installer does not record", "stranger", "runtime.zip", "unknown key"),
                ("for another name", "current", "setup.zip", "bad signature"),
                ("by the next key", "next", "runtime.zip", None)]):
            with self.subTest(label):
                self.fresh_target("target-%d" % n)
                self.session.call("regdelkey", "HKCU", RUNTIME_KEY)
                self.publish(archive, key=key, name=name)
                reports = len(self.signature_reports())
                stub = self.start_installation(self.signed_setup())
                self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
                if reported is None:
                    self.finish(stub)
                    self.assertEqual(self.runtime_installed_by(), "signed.exe")
                    self.assertEqual(self.signature_reports()[reports:], [])
                    continue
                self.answer(stub, "Error", IDOK, DOWNLOAD_FAILED, IDOK)
                self.answer(stub, "Error", IDYES, CONTINUE, IDNO)
                self.assert_cancelled(stub)
                self.assertFalse(os.path.exists(os.path.join(self.target, "runtime.zip")), "no unverified file stays")
                self.assertEqual(self.signature_reports()[reports:], ["runtime.zip: " + reported])
