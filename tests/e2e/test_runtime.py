"""End-to-end scenarios of the runtime stage: requirement checks against the
prefix's registry and system folder, and a missing runtime fetched from the
maker server on loopback, downloaded through the alternate request, unpacked
and run, before the setup command."""

import os

from runtime_case import (IDNO, IDOK, IDYES, QUESTION, CONTINUE, DEAD_HOST, DOWNLOAD_PATH, PROMPT, PUBLISHER,
                          RUNTIME_ID, RUNTIME_KEY, RuntimeCase, SignedRuntimeCase)
from stub_case import IDC_DIRECTORY, IDC_STATUS
from wine_session import windows_path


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


class MissingRuntimeTest(SignedRuntimeCase):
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
        self.assertEqual(self.runtime_installed_by(), "signed.exe", "the runtime's key")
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
        # Marked as UTF-8 but not: passed over, never guessed at, and reported.
        not_utf8 = [b"docs/caf\xe9-marked.txt", b"docs/a\xc0\xaf..\xc0\xafup.txt", b"docs/\xed\xa0\x80.txt"]
        self.make_runtime(named=[("docs/лицензия.txt".encode("utf-8"), True, b"UTF-8 name\r\n"),
                                 ("docs/café.txt".encode("cp1252"), False, b"code page name\r\n")]
                          + [(name, True, b"not UTF-8\r\n") for name in not_utf8])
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
        self.assertEqual(self.runtime_installed_by(), "signed.exe", "the runtime's key")
        self.assertFalse(os.path.exists(os.path.join(self.target, RUNTIME_ID)), "the local script file stays")
        # The server reads each byte the installer sent as one Latin-1 character.
        self.assertEqual([(r["id"], r["verb"], r["parms"]) for r in self.server.error_reports()],
                         [(RUNTIME_ID, "Unzip", name.decode("latin-1")) for name in not_utf8]
                         + [(RUNTIME_ID, "Run", "temp\\plain.exe")])
        # A report carries the name's bytes as they are ('%' alone goes escaped).
        for name in not_utf8:
            self.assertIn("GET /cgi-sys/cgiwrap/zip/scriptError.pl?id=%s&verb=Unzip&parms=%s"
                          % (RUNTIME_ID, name.decode("latin-1")), self.server.requests())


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
