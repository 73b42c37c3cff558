"""End-to-end scenarios of what the runtime stage holds to whatever the maker's
script says: the package's own files keep their bytes, downloads arrive whole
or fail in sight, refused ZIP entries are reported, the requirements are
checked again once the script has run, and the maker's host comes from the
installer record."""

import os
import socket
import struct
import threading
import time

import loopback
import packages
from runtime_case import (CONTINUE, DEAD_HOST, DOWNLOAD_PATH, IDNO, IDOK, IDYES, PUBLISHER, QUESTION, RUNTIME_ID,
                          RUNTIME_KEY, MakerServer, SignedRuntimeCase)
from stub_case import SETUP_HELPER, Config
from wine_session import windows_path

# A direct download host that answers, unlike DEAD_HOST.
DIRECT_HOST = loopback.address(10)
# Another maker host recorded in the installer, not the run's own.
RECORDED_MAKER_HOST = loopback.address(11)

DOWNLOAD_FAILED = "Download failed.  Try again later."
SCRIPT_REQUEST = "GET /cgi-sys/cgiwrap/zip/getScript.pl?id="
REPORT_REQUEST = "GET /cgi-sys/cgiwrap/zip/scriptError.pl?id="
MIRROR_REQUEST = "GET /cgi-sys/cgiwrap/zip/ftp_error.pl?server="

# The package of the protected-file scenarios, beside the setup helper.
PACKAGE_FILES = {
    "readme.txt": b"the product\r\n",
    "temp/keep.txt": b"kept by the package\r\n",
    "temp/notes.txt": b"the package's notes\r\n",
    "temp/read me&more.txt": b"more of the package\r\n",
}


def unsupported(runtime_id):
    return ("The installation package is requesting a runtime file which is not supported "
            "(id=%s).  Please contact %s." % (runtime_id, PUBLISHER))


class PlainServer:
    """A bare server on port 80 of one loopback address, for what the maker
    server never does: each request path gets its answer whole, cut off by a
    normal close, or cut off by a reset."""

    def __init__(self, address):
        self.answers = {}
        self.requests = []
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, 80))
        self.listener.listen(8)
        self.listener.settimeout(0.1)
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def answer(self, path, body, cut=None, reset=False):
        """`path` is answered with `body`, or its first `cut` bytes and then a
        close, or with `reset` a TCP reset."""
        self.answers[path] = (body, cut, reset)

    def stop(self):
        self.stopping = True
        self.thread.join(10)
        self.listener.close()

    def _serve(self):
        while not self.stopping:
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            with connection:
                self._answer(connection)

    @staticmethod
    def request_line(connection):
        """The first line the client sends, without its line end; None when it sends none."""
        connection.settimeout(10)
        request = b""
        while b"\n" not in request:
            piece = connection.recv(4096)
            if not piece:
                return None
            request += piece
        return request.split(b"\n", 1)[0].rstrip(b"\r").decode("latin-1")

    def _answer(self, connection):
        line = self.request_line(connection)
        if line is None:
            return
        self.requests.append(line)
        body, cut, reset = self.answers.get(line[len("GET "):], (b"", 0, False))
        connection.sendall(body if cut is None else body[:cut])
        if reset:
            # Long enough for the installer to take in what was sent first.
            time.sleep(0.5)
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        else:
            connection.shutdown(socket.SHUT_WR)


class SafeRuntimeCase(SignedRuntimeCase):
    """Plain servers of the scenario's own, and what the maker server heard."""

    def plain_server(self, address):
        server = PlainServer(address)
        self.addCleanup(server.stop)
        return server

    @staticmethod
    def new_requests(server, since):
        """The request lines a maker server saw after the first `since`."""
        return server.requests()[since:]

    def reports_since(self, since):
        return [(r["id"], r["verb"], r["parms"]) for r in self.server.error_reports()[since:]]

    def assert_package_files_kept(self, files):
        for name, data in files.items():
            self.assert_file(os.path.join(self.target, name), data)
        with open(Config.setup_helper, "rb") as f:
            self.assert_file(os.path.join(self.target, SETUP_HELPER), f.read())

    def finish(self, stub):
        """The setup command runs and the installer ends well."""
        self.wait_for_file(self.marker(), stub, wait=120)
        self.assertEqual(stub.wait_exit(60), 0)


class ProtectedPackageFilesTest(SafeRuntimeCase):
    def short_name(self, name):
        """The 8.3 name Wine gives a file of this name (it depends on the name alone)."""
        folder = self.path("short-name")
        os.makedirs(folder, exist_ok=True)
        open(os.path.join(folder, name), "wb").close()
        return self.session.call("shortname", windows_path(os.path.join(folder, name))).rsplit("\\", 1)[-1]

    def test_download_never_replaces_a_package_file(self):
        setup = self.build(["~" + RUNTIME_KEY], files=PACKAGE_FILES)
        # What the download would write over the package's file, were it let.
        intruder = b"not the product\r\n"
        self.put_on_mirror(intruder)
        helper_short = self.short_name(SETUP_HELPER)
        rows = [
            ("the setup program", SETUP_HELPER),
            ("a file of the package", "readme.txt"),
            ("in other letter case", "README.TXT"),
            ("with a trailing dot", "readme.txt."),
            ("in a folder", "temp\\keep.txt"),
            ("in a folder, forward slash", "temp/KEEP.txt"),
            ("by its short name", helper_short),
        ]
        for n, (label, name) in enumerate(rows):
            with self.subTest(label, name=name):
                if label == "by its short name" and helper_short.upper() == SETUP_HELPER.upper():
                    self.skipTest("Wine gives %s no short name" % SETUP_HELPER)
                self.fresh_target("target-%d" % n)
                self.write_script([self.download_line(len(intruder), file=name)])
                requests = len(self.server.requests())
                reports = len(self.server.error_reports())
                stub = self.start_installation(setup)
                self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
                self.answer(stub, "Error", IDOK, DOWNLOAD_FAILED, IDOK)
                self.answer(stub, "Error", IDYES, CONTINUE, IDYES)
                self.finish(stub)

                self.assert_package_files_kept(PACKAGE_FILES)
                if label == "by its short name":
                    self.assertEqual(self.session.call("shortname", windows_path(os.path.join(
                        self.target, SETUP_HELPER))).rsplit("\\", 1)[-1], name, "the installed helper's short name")
                self.assertEqual(self.reports_since(reports), [(RUNTIME_ID, "Download", name)])
                # Refused before anything is fetched: no direct and no mirror request.
                self.assertEqual(self.new_requests(self.server, requests), [
                    SCRIPT_REQUEST + RUNTIME_ID,
                    REPORT_REQUEST + "%s&verb=Download&parms=%s" % (RUNTIME_ID, name),
                ])

    def test_runtime_id_that_names_a_package_file(self):
        # morla-pack refuses such an id; the stored settings are changed after it.
        built = self.build(["~" + RUNTIME_KEY], runtime_id="README-TXT", files=PACKAGE_FILES)
        setup = packages.set_runtime_id(built, self.path("setup-readme-id.exe"), "README.TXT")
        # A script the server would send for that id: fetched, it would replace the readme.
        self.make_runtime()
        self.write_script(["UNZIP runtime.zip"], runtime_id="README.TXT")

        stub = self.start_installation(setup)
        self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
        self.answer(stub, "Error", IDOK, unsupported("README.TXT"), IDOK)
        self.answer(stub, "Error", IDYES, CONTINUE, IDYES)
        self.finish(stub)

        self.assert_package_files_kept(PACKAGE_FILES)
        self.assertEqual(self.reports_since(0), [("README.TXT", "Download", "README.TXT")])
        self.assertEqual(self.server.requests(), [
            REPORT_REQUEST + "README.TXT&verb=Download&parms=README.TXT",
        ])

    def test_refused_zip_entries_are_passed_over_and_reported(self):
        setup = self.build(["~" + RUNTIME_KEY], files=PACKAGE_FILES)
        refused = [
            b"keep.txt",            # the package's temp/keep.txt, as it is unpacked into temp
            b"NOTES.TXT.",          # its temp/notes.txt, as Windows compares names
            b"read me&more.txt",    # a package file whose report goes as it is
            b"esc-ads.txt:stream",  # a stream of another file
            b"docs/a:b.txt",
        ]
        archive = self.make_archive([(name, False, b"from the runtime\r\n") for name in refused])
        self.put_on_mirror(archive)
        self.write_script([self.download_line(len(archive)), "UNZIP runtime.zip", "RUN temp\\signed.exe"])

        stub = self.start_installation(setup)
        self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
        self.finish(stub)

        self.assert_package_files_kept(PACKAGE_FILES)
        temp = os.path.join(self.target, "temp")
        self.assertEqual(sorted(os.listdir(temp)), sorted(["docs", "keep.txt", "notes.txt", "read me&more.txt",
                                                           "plain.exe", "plain.exe.key", "signed.exe",
                                                           "signed.exe.key"]),
                         "nothing of the streams' files")
        self.assertEqual(os.listdir(os.path.join(temp, "docs")), ["licence.txt"])
        self.assertEqual(self.runtime_installed_by(), "signed.exe", "the entries after the refused ones")
        self.assertEqual(self.reports_since(0),
                         [(RUNTIME_ID, "Unzip", name.decode("ascii")) for name in refused])
        # The server splits the report's query from both ends: '&' and blanks arrive as they are.
        self.assertIn(REPORT_REQUEST + RUNTIME_ID + "&verb=Unzip&parms=read me&more.txt", self.server.requests())


class WholeDownloadTest(SafeRuntimeCase):
    def test_cut_off_download_is_fetched_again_from_the_mirror(self):
        setup = self.build(["~" + RUNTIME_KEY])
        archive = self.make_archive()
        self.put_on_mirror(archive, host=DIRECT_HOST)
        self.write_script([self.download_line(len(archive), host=DIRECT_HOST), "UNZIP runtime.zip",
                           "RUN temp\\signed.exe"])
        direct = self.plain_server(DIRECT_HOST)
        # Wine 8.0 shows a reset on an event-selected socket as a plain close
        # (FD_CLOSE without an error, then recv 0), so here the size alone
        # tells that the reset download is cut off.
        for n, (label, cut, reset) in enumerate([("closed after half", len(archive) // 2, False),
                                                 ("reset after 1000 bytes", 1000, True)]):
            with self.subTest(label):
                self.fresh_target("target-%d" % n)
                self.session.call("regdelkey", "HKCU", RUNTIME_KEY)
                direct.answer(DOWNLOAD_PATH, archive, cut=cut, reset=reset)
                requests = len(self.server.requests())
                direct_requests = len(direct.requests)
                stub = self.start_installation(setup)
                self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
                self.finish(stub)

                self.assert_file(os.path.join(self.target, "runtime.zip"), archive)
                self.assertEqual(self.runtime_installed_by(), "signed.exe")
                self.assertEqual(direct.requests[direct_requests:], ["GET " + DOWNLOAD_PATH])
                self.assertEqual(self.new_requests(self.server, requests), [
                    SCRIPT_REQUEST + RUNTIME_ID,
                    MIRROR_REQUEST + "%s&fileURL=%s&id=%s" % (DIRECT_HOST, DOWNLOAD_PATH, RUNTIME_ID),
                ])

    def test_short_answer_from_the_mirror_fails_the_download(self):
        setup = self.build(["~" + RUNTIME_KEY])
        archive = self.make_archive()
        self.put_on_mirror(archive[:len(archive) * 2 // 3], host=DIRECT_HOST)
        self.write_script([self.download_line(len(archive), host=DIRECT_HOST), "UNZIP runtime.zip",
                           "RUN temp\\signed.exe"])
        direct = self.plain_server(DIRECT_HOST)
        direct.answer(DOWNLOAD_PATH, archive, cut=len(archive) // 2)

        stub = self.start_installation(setup)
        self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
        self.answer(stub, "Error", IDOK, DOWNLOAD_FAILED, IDOK)
        self.answer(stub, "Error", IDYES, CONTINUE, IDNO)
        self.assert_cancelled(stub)

        self.assertEqual(sorted(os.listdir(self.target)), sorted([SETUP_HELPER, "readme.txt"]),
                         "no cut-off file stays, and nothing after the DOWNLOAD ran")
        self.assertEqual(direct.requests, ["GET " + DOWNLOAD_PATH])
        self.assertIn(MIRROR_REQUEST + "%s&fileURL=%s&id=%s" % (DIRECT_HOST, DOWNLOAD_PATH, RUNTIME_ID),
                      self.server.requests())
        self.assertIsNone(self.runtime_installed_by())

    def test_size_that_is_no_number_leaves_the_length_unchecked(self):
        # The maker server serves no script with such a size, so a plain
        # server stands in for it on the stub's host and is the download's
        # host as well.
        self.server.stop()
        setup = self.build(["~" + RUNTIME_KEY])
        maker = self.plain_server(Config.maker_host)
        data = bytes(range(256)) * 40
        maker.answer("/cgi-sys/cgiwrap/zip/getScript.pl?id=" + RUNTIME_ID,
                     ("DOWNLOAD %s /files/data.bin data.bin unknown\n" % Config.maker_host).encode("ascii"))
        maker.answer("/files/data.bin", data, cut=len(data) // 2)

        stub = self.start_installation(setup)
        self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
        # The script ran to its end; the runtime is still missing.
        self.answer(stub, "Error", IDYES, CONTINUE, IDYES)
        self.finish(stub)

        # Taken as it came, as before: nothing tells that it is short.
        self.assert_file(os.path.join(self.target, "data.bin"), data[:len(data) // 2])
        self.assertEqual(maker.requests, [SCRIPT_REQUEST + RUNTIME_ID, "GET /files/data.bin"])


class RequirementAfterScriptTest(SafeRuntimeCase):
    def test_runtime_still_missing_after_the_script_asks_whether_to_continue(self):
        setup = self.build(["~" + RUNTIME_KEY])
        archive = self.make_archive()
        self.put_on_mirror(archive)
        # The unsigned program would create the runtime's key, were it started.
        self.write_script([self.download_line(len(archive)), "UNZIP runtime.zip", "RUN temp\\plain.exe"])
        for label, go_on in (("continue", True), ("stop", False)):
            with self.subTest(label):
                self.fresh_target("target-" + label)
                reports = len(self.server.error_reports())
                stub = self.start_installation(setup)
                self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
                self.answer(stub, "Error", IDYES, CONTINUE, IDYES if go_on else IDNO)
                if go_on:
                    self.finish(stub)
                else:
                    self.assert_cancelled(stub)
                self.assert_file(os.path.join(self.target, "runtime.zip"), archive)
                self.assertFalse(os.path.exists(os.path.join(self.target, "plain.exe.ran")), "the unsigned one ran")
                self.assertIsNone(self.runtime_installed_by())
                self.assertEqual(self.reports_since(reports), [(RUNTIME_ID, "Run", "temp\\plain.exe")])


class RecordedMakerHostTest(SafeRuntimeCase):
    def test_installer_asks_the_maker_host_it_records(self):
        recorded = MakerServer(self.path("maker-recorded"), RECORDED_MAKER_HOST)
        recorded.start()
        self.addCleanup(recorded.stop)
        self.make_runtime(server=recorded)
        # The run's own host has the same script: only the request log tells them apart.
        self.make_runtime()
        setup = self.build(["~" + RUNTIME_KEY], extra=["--maker-host", RECORDED_MAKER_HOST])

        stub = self.start_installation(setup)
        self.answer(stub, "Morla", IDYES, QUESTION, IDYES)
        self.finish(stub)

        self.assertEqual(self.runtime_installed_by(), "signed.exe")
        self.assertEqual(recorded.requests(), [
            SCRIPT_REQUEST + RUNTIME_ID,
            MIRROR_REQUEST + "%s&fileURL=%s&id=%s" % (DEAD_HOST, DOWNLOAD_PATH, RUNTIME_ID),
            REPORT_REQUEST + RUNTIME_ID + "&verb=Run&parms=temp\\plain.exe",
        ])
        self.assertEqual(self.server.requests(), [], "only the recorded host is asked")
