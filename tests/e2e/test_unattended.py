"""End-to-end scenarios of the installer's command line: /S installs without a
window or a question and tells its outcome by its exit code, read in full;
/D= names the folder, /PASSWORD= the password, /LOG= a UTF-8 log; /? shows
the options. A silent installation resumes silently after a session end."""

import datetime
import os
import re
import shutil
import time

import packages
from runtime_case import IDOK, MESSAGE_TEXT, PUBLISHER, RUNTIME_ID, RUNTIME_KEY, SignedRuntimeCase
from stub_case import (INSTALL_WAIT, RUNONCE_KEY, SETUP_HELPER, Config, StubCase, IDC_DIRECTORY, IDC_STATUS,
                       WM_CLOSE, WM_ENDSESSION)
from wine_session import DriverError, windows_path

PROMPT = "Files for the unattended test."
CORRUPTED = "This file is corrupted."

EXIT_INSTALLED = 0
EXIT_DAMAGED = 1
EXIT_USAGE = 2
EXIT_PASSWORD = 3
EXIT_WRITE = 4
EXIT_RUNTIME = 5
EXIT_SETUP_NOT_STARTED = 6
EXIT_CANCELLED = 1602
EXIT_RESTART = 3010

# Every silent run must end by itself within this; none waits for an answer.
SILENT_WAIT = INSTALL_WAIT

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
LOG_LINE = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) ([^\r\n]*)\Z")

FILES = {
    "readme.txt": b"Read me.\r\n",
    "data/chunks.bin": bytes(range(256)) * 100,
    "caf\u00e9.txt": b"a name beyond ASCII\r\n",
}
PASSWORD = "Open Sesame 42"


def help_text():
    """The first ```text block under "## Unattended installation" in README.md."""
    with open(README, encoding="utf-8") as f:
        readme = f.read()
    heading = "\n## Unattended installation\n"
    if heading not in readme:
        raise AssertionError("README.md has no section 'Unattended installation'")
    section = readme.split(heading, 1)[1].split("\n## ", 1)[0]
    block = re.search(r"^```text\n(.*?)^```", section, re.S | re.M)
    if block is None:
        raise AssertionError("the section 'Unattended installation' of README.md has no text block")
    return block.group(1)


def normalized(text):
    """Line ends as LF, blank lines at either end left out."""
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    while lines and not lines[0].strip():
        lines.pop(0)
    while lines and not lines[-1].strip():
        lines.pop()
    return "\n".join(lines)


class UnattendedCase(StubCase):
    """Packages of FILES beside the setup helper, silent runs watched for
    windows, and logs read line by line."""

    def package(self, name, files=FILES, exit_code=None, gate=None, setup_command=True, **options):
        """A package of `files` and the setup helper, which ends with
        `exit_code` when given and waits for `gate` when given; a text as
        `setup_command` is the package's command instead of the helper's."""
        self.payloads = getattr(self, "payloads", 0) + 1
        payload = self.make_tree(self.path("payload-%d" % self.payloads), files)
        self.add_setup_helper(payload)
        if exit_code is not None:
            with open(os.path.join(payload, SETUP_HELPER + ".exit"), "w") as f:
                f.write(str(exit_code))
        if setup_command is True:
            setup_command = self.setup_command(gate=gate)
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        return self.pack(name, [payload], setup_command=setup_command, prompt=PROMPT, **options)

    def package_names(self, exe):
        """The files of a package, as it names them."""
        return sorted(e.name for e in packages.read(exe).entries if not e.name.endswith("/"))

    def silent(self, exe, arguments="", **options):
        """Starts `exe` with /S and `arguments` (options as for launch)."""
        return self.launch(exe, "/S" + (" " + arguments if arguments else ""), **options)

    def unseen_exit(self, stub, wait=SILENT_WAIT):
        """The exit code of a silent run; fails when any window of it shows on
        the way or it does not end by itself within `wait` s."""
        deadline = time.monotonic() + wait
        while True:
            visible = stub.windows(visible_only=True)
            if visible:
                self.shot("window-of-a-silent-run")
                stub.wait_for_exit(0)
                self.fail("the silent installer showed a window: %s" % visible)
            try:
                self.session.call("wait", stub.pid, 200)
                break
            except DriverError:
                if time.monotonic() > deadline:
                    break
        return stub.exit_code(max(0.0, deadline - time.monotonic()))

    def run_silent(self, exe, arguments="", wait=SILENT_WAIT, **options):
        return self.unseen_exit(self.silent(exe, arguments, **options), wait)

    def wait_marker(self, folder, stub):
        """The setup command's marker in `folder`, once a silent run's setup
        command has written it; fails early when the run shows a window."""
        marker = os.path.join(folder, "marker.txt")
        self.wait_for_file(marker, stub, unseen=True)
        return marker

    def assert_installed(self, target, files=FILES, setup_ran=True):
        for name, data in files.items():
            self.assert_file(os.path.join(target, *name.split("/")), data)
        marker = os.path.join(target, "marker.txt")
        if setup_ran:
            self.assertTrue(os.path.isfile(marker), "the setup command did not run in %s" % target)
            self.assertEqual(self.read_marker(marker)["cwd"], windows_path(target))
        else:
            self.assertFalse(os.path.exists(marker), "the setup command ran")

    def read_log(self, path):
        """The texts of a log's lines, after checking that it is UTF-8 and that
        every line is a date, a time and a text, ended by CRLF."""
        if not os.path.isfile(path):
            self.fail("no log at %s" % path)
        with open(path, "rb") as f:
            data = f.read()
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as error:
            self.fail("the log is not UTF-8: %s" % error)
        self.assertTrue(text.endswith("\r\n"), "the log's last line is not ended by CRLF: %r" % text[-80:])
        texts = []
        for line in text[:-2].split("\r\n"):
            match = LOG_LINE.match(line)
            self.assertIsNotNone(match, "a log line out of form: %r" % line)
            datetime.datetime.strptime(match.group(1), "%Y-%m-%d %H:%M:%S")
            texts.append(match.group(2))
        return texts

    @staticmethod
    def runs(texts):
        """The log's lines in runs, each ended by its "Exit code:" line."""
        runs = [[]]
        for text in texts:
            runs[-1].append(text)
            if text.startswith("Exit code: "):
                runs.append([])
        return runs[:-1] if not runs[-1] else runs

    def assert_run_ends(self, run, code):
        self.assertEqual(run[-1], "Exit code: %d" % code, "the run's last line")
        self.assertEqual(sum(1 for t in run if t.startswith("Exit code: ")), 1)

    def assert_nothing_created(self, path):
        self.assertFalse(os.path.exists(path), "%s was created" % path)


class SilentFolderTest(UnattendedCase):
    """Where a silent installation goes, and what it does there."""

    def test_target_folders(self):
        package_default = self.path("package default")
        os.makedirs(package_default)
        temp = self.path("temp dir")
        os.makedirs(temp)
        proposing = self.package("proposing.exe", target_dir=windows_path(package_default))
        missing_default = self.path("new default", "one", "two")
        proposing_missing = self.package("proposing-missing.exe", target_dir=windows_path(missing_default))
        plain = self.package("plain.exe")
        blanks = self.path("with  some blanks")
        foreign = self.path("Папка 日本語 フォルダ")
        missing = self.path("missing", "parent", "child")
        given = self.path("given")
        spelled = self.path("spelled")
        # What follows /D= is the folder, option-like words and all.
        swallowed = self.path("odd -X -LOG=x.log name")
        quoted_option = self.path("whole option quoted")
        quoted_folder = self.path("folder quoted")
        rows = [
            # (what, package, arguments, where the files go)
            ("folder with blanks", plain, "/S /D=" + windows_path(blanks), blanks),
            ("Cyrillic and CJK", plain, "/S /D=" + windows_path(foreign), foreign),
            ("missing with its parents", plain, "/S /D=" + windows_path(missing), missing),
            ("/D= over the package's folder", proposing, "/S /D=" + windows_path(given), given),
            ("other spellings", plain, "-s -d=" + windows_path(spelled), spelled),
            ("the rest of the line", plain, "/S /D=" + windows_path(swallowed), swallowed),
            ("the whole option quoted", plain, '/S "/D=%s"' % windows_path(quoted_option), quoted_option),
            ("the folder quoted", plain, '/S /D="%s"' % windows_path(quoted_folder), quoted_folder),
            ("package's folder", proposing, "/S", package_default),
            ("package's missing folder", proposing_missing, "/S", missing_default),
            ("TEMP without a package folder", plain, "/s", temp),
        ]
        for what, exe, arguments, target in rows:
            with self.subTest(what):
                stub = self.launch(exe, arguments, temp=windows_path(temp))
                self.assertEqual(self.unseen_exit(stub), EXIT_INSTALLED)
                self.assert_installed(target)
                self.assertEqual(sorted(os.listdir(target)),
                                 sorted(["readme.txt", "data", "caf\u00e9.txt", "marker.txt", SETUP_HELPER]))
                if target != temp:
                    self.assertEqual(os.listdir(temp), [], "files went to TEMP")

    def test_existing_files_are_replaced(self):
        target = self.path("target")
        self.make_tree(target, {"readme.txt": (b"old", None, 0o444), "caf\u00e9.txt": b"old",
                                "keep.txt": b"not in the package"})
        exe = self.package("setup.exe")
        self.assertEqual(self.run_silent(exe, "/D=" + windows_path(target)), EXIT_INSTALLED)
        self.assert_installed(target)
        self.assert_read_only(os.path.join(target, "readme.txt"), False)
        self.assert_file(os.path.join(target, "keep.txt"), b"not in the package")

    def test_folders_that_cannot_take_the_files(self):
        taken_by_file = self.path("a file")
        with open(taken_by_file, "wb") as f:
            f.write(b"a file, not a folder\r\n")
        sub_taken = self.path("sub taken")
        self.make_tree(sub_taken, {"data": b"a file where the package has a folder\r\n"})
        read_only = self.read_only_folder(self.path("read only"))
        exe = self.package("setup.exe")
        rows = [
            # (what, /D= folder, files there before, in the host's names)
            ("a file where the folder should be", taken_by_file, {}),
            ("a file where a parent folder should be", os.path.join(taken_by_file, "below"), {}),
            ("a file where the package's folder should be", sub_taken,
             {"data": b"a file where the package has a folder\r\n"}),
            ("a read-only folder", read_only, {}),
            ("a name Windows refuses", self.path("bad<name>"), None),
        ]
        for what, target, before in rows:
            with self.subTest(what):
                log = self.path("%s.log" % what.replace(" ", "-"))
                code = self.run_silent(exe, '/LOG="%s" /D=%s' % (windows_path(log), windows_path(target)))
                self.assertEqual(code, EXIT_WRITE)
                if before is None:
                    self.assert_nothing_created(target)
                elif os.path.isdir(target):
                    self.assertFalse(os.path.exists(os.path.join(target, "marker.txt")), "the setup command ran")
                    for name, data in before.items():
                        self.assert_file(os.path.join(target, name), data)
                self.assert_file(taken_by_file, b"a file, not a folder\r\n")
                texts = self.read_log(log)
                self.assertTrue(any(t.startswith("Error: ") for t in texts), "no Error line: %s" % texts)
                self.assert_run_ends(texts, EXIT_WRITE)

    def test_setup_command_exit_code_is_passed_on(self):
        rows = [0, 7, 260, 1641, 3010, 70000, 4294967295]
        for code in rows:
            with self.subTest(code=code):
                exe = self.package("setup-%d.exe" % code, exit_code=code)
                target = self.path("target-%d" % code)
                log = self.path("install-%d.log" % code)
                self.assertEqual(self.run_silent(exe, '/LOG=%s /D=%s' % (windows_path(log), windows_path(target))),
                                 code)
                self.assert_installed(target)
                texts = self.read_log(log)
                self.assertIn("Setup command exit code: %d" % code, texts)
                self.assert_run_ends(texts, code)

    def test_setup_command_that_asks_for_administrator_rights(self):
        # Windows starts such a program only through the shell's consent
        # prompt; Wine starts it either way. Whichever way, it runs where the
        # files went and its code comes back, also from an installer that
        # itself asks for the rights.
        payload = self.make_tree(self.path("payload"), FILES)
        shutil.copy(Config.admin_setup_helper, os.path.join(payload, "admin setup.exe"))
        with open(os.path.join(payload, "admin setup.exe.exit"), "w") as f:
            f.write("3010")
        for level in ("asInvoker", "requireAdministrator"):
            with self.subTest(level):
                exe = self.pack("setup-%s.exe" % level, [payload], setup_command='"admin setup.exe" marker.txt',
                                prompt=PROMPT, extra=["--execution-level", level])
                target = self.path("target-" + level)
                log = self.path("install-%s.log" % level)
                self.assertEqual(self.run_silent(exe, "/LOG=%s /D=%s" % (windows_path(log), windows_path(target))),
                                 3010)
                self.assert_installed(target)
                self.assertIn("Setup command exit code: 3010", self.read_log(log))

    def test_setup_command_that_cannot_start(self):
        exe = self.package("setup.exe", setup_command="no-such-program.exe")
        target = self.path("target")
        self.assertEqual(self.run_silent(exe, "/D=" + windows_path(target)), EXIT_SETUP_NOT_STARTED)
        self.assert_installed(target, setup_ran=False)

    def test_no_window_while_the_setup_command_runs(self):
        target = self.path("target")
        exe = self.package("setup.exe", gate="gate.txt")
        stub = self.silent(exe, "/D=" + windows_path(target))
        self.wait_marker(target, stub)
        self.assertEqual(self.session.call("alive", stub.pid), "1", "the installer waits for its setup command")
        self.assert_no_visible_window(stub)
        hidden = stub.hidden_window("Morla")
        self.assertEqual(hidden.state(0)[0], False, "the installer's window is hidden")
        self.shot("silent-setup-command-running")
        open(self.gate(target), "w").close()
        self.assertEqual(self.unseen_exit(stub), EXIT_INSTALLED)

    def test_closing_the_hidden_window_cancels(self):
        # Zeros enough that writing them outlasts the close; a sparse input
        # costs no disk.
        target = self.path("target")
        payload = self.make_tree(self.path("payload"), {"a-first.txt": b"first\r\n"})
        with open(os.path.join(payload, "b-big.bin"), "wb") as f:
            f.truncate(512 * 1024 * 1024)
        self.add_setup_helper(payload)
        exe = self.pack("setup.exe", [payload], setup_command=self.setup_command(gate=None), prompt=PROMPT)
        log = self.path("install.log")
        stub = self.silent(exe, '/LOG="%s" /D=%s' % (windows_path(log), windows_path(target)))
        hidden = stub.hidden_window("Morla")
        self.session.call("post", hidden.hwnd, WM_CLOSE, 0, 0)
        self.assertEqual(self.unseen_exit(stub), EXIT_CANCELLED)
        self.assertFalse(os.path.exists(os.path.join(target, "marker.txt")), "the setup command ran")
        big = os.path.join(target, "b-big.bin")
        self.assertFalse(os.path.exists(big), "a half-written file was left")
        self.assert_run_ends(self.read_log(log), EXIT_CANCELLED)


class DamagedPackageTest(UnattendedCase):
    def test_damaged_package_ends_with_1(self):
        built = self.package("built.exe", files={"a-first.txt": b"first\r\n",
                                                 "b-broken.bin": bytes(range(256)) * 100,
                                                 "c-last.txt": b"last\r\n"})
        info = packages.read(built)
        bare = shutil.copy(Config.stub, self.path("bare.exe"))
        truncated = packages.truncate(built, self.path("truncated.exe"), 100)
        rows = [
            ("chunk byte", packages.flip_byte(built, self.path("chunk.exe"), info.package_start + 10)),
            ("truncated", truncated),
            ("no package", bare),
            ("chunk that does not inflate",
             packages.break_chunk(built, self.path("inflate.exe"), "b-broken.bin", 1)),
        ]
        for what, exe in rows:
            with self.subTest(what):
                target = self.path("target-" + what.replace(" ", "-"))
                log = self.path(what.replace(" ", "-") + ".log")
                code = self.run_silent(exe, '/LOG="%s" /D=%s' % (windows_path(log), windows_path(target)))
                self.assertEqual(code, EXIT_DAMAGED)
                self.assertFalse(os.path.exists(os.path.join(target, "marker.txt")), "the setup command ran")
                self.assertFalse(os.path.exists(os.path.join(target, "b-broken.bin")), "a damaged file was left")
                texts = self.read_log(log)
                self.assertIn("Error: " + CORRUPTED, texts)
                self.assert_run_ends(texts, EXIT_DAMAGED)


class PasswordTest(UnattendedCase):
    def test_password_under_silent(self):
        exe = self.package("setup.exe", password=PASSWORD)
        rows = [
            # (what, password option, exit code)
            ("none", "", EXIT_PASSWORD),
            ("wrong", '/PASSWORD="%s"' % PASSWORD.lower(), EXIT_PASSWORD),
            ("wrong, unquoted", "/PASSWORD=open", EXIT_PASSWORD),
            ("right", '/PASSWORD="%s"' % PASSWORD, EXIT_INSTALLED),
            ("right, spelled otherwise", '-password="%s"' % PASSWORD, EXIT_INSTALLED),
        ]
        for index, (what, option, expected) in enumerate(rows):
            with self.subTest(what):
                target = self.path("target-%d" % index, "inner")
                log = self.path("install-%d.log" % index)
                code = self.run_silent(exe, '/LOG="%s" %s /D=%s' % (windows_path(log), option, windows_path(target)))
                self.assertEqual(code, expected)
                if code == EXIT_INSTALLED:
                    self.assert_installed(target)
                else:
                    self.assert_nothing_created(self.path("target-%d" % index))
                with open(log, "rb") as f:
                    data = f.read()
                for secret in (PASSWORD, PASSWORD.lower(), "Open Sesame"):
                    self.assertNotIn(secret.encode(), data, "the password is in the log")
                texts = self.read_log(log)
                command = [t for t in texts if t.startswith("Command line: ")]
                self.assertEqual(len(command), 1, texts)
                if option:
                    # The value, quoted or not, stands masked by asterisks.
                    self.assertRegex(command[0], r'(?i) [/-]password="?\*+"? ')
                self.assert_run_ends(texts, code)


class UsageTest(UnattendedCase):
    def test_unknown_option_under_silent(self):
        exe = self.package("setup.exe")
        rows = ["/X", "-FROB", "/SILENT", "/S2", "/LOGS=x.log"]
        for index, option in enumerate(rows):
            with self.subTest(option=option):
                target = self.path("target-%d" % index)
                self.assertEqual(self.run_silent(exe, "%s /D=%s" % (option, windows_path(target))), EXIT_USAGE)
                self.assert_nothing_created(target)
        with self.subTest("unknown option before /S"):
            target = self.path("target-before")
            stub = self.launch(exe, "/X /S /D=" + windows_path(target))
            self.assertEqual(self.unseen_exit(stub), EXIT_USAGE)
            self.assert_nothing_created(target)

    def test_unknown_option_is_ignored_interactively(self):
        proposed = self.path("proposed")
        os.makedirs(proposed)
        exe = self.package("setup.exe", target_dir=windows_path(proposed))
        for option in ("/X", "-FROB /Y"):
            with self.subTest(option=option):
                stub = self.start(exe, option)
                stub.main.wait_text(IDC_STATUS, PROMPT)
                self.assertEqual(stub.main.text(IDC_DIRECTORY), windows_path(proposed))
                self.shot("unknown-option-" + option)
                stub.main.close_box()
                self.assertEqual(stub.exit_code(30), 0)
        self.assertEqual(os.listdir(proposed), [])

    def test_help_box(self):
        expected = normalized(help_text())
        exe = self.package("setup.exe")
        for option in ("/?", "-?", "/HELP", "-help", "/Help"):
            with self.subTest(option=option):
                stub = self.launch(exe, option)
                try:
                    hwnd = self.session.call_ms("findwith", stub.pid, "Morla", IDOK, wait=60)
                except DriverError:
                    self.fail("no help box; windows: %s" % stub.windows())
                self.assertEqual(normalized(self.session.call("text", hwnd, MESSAGE_TEXT)), expected)
                self.shot("help-" + option)
                self.session.call("click", hwnd, IDOK)
                self.assertEqual(stub.exit_code(30), 0)

    def test_folder_option_fills_the_field(self):
        exe = self.package("setup.exe", target_dir=windows_path(self.path("proposed")))
        rows = [
            ("blanks", self.path("with  blanks")),
            ("Cyrillic and CJK", self.path("Папка 日本語")),
        ]
        for what, folder in rows:
            with self.subTest(what):
                os.makedirs(folder)
                stub = self.start(exe, "/D=" + windows_path(folder))
                stub.main.wait_text(IDC_STATUS, PROMPT)
                self.assertEqual(stub.main.text(IDC_DIRECTORY), windows_path(folder))
                self.shot("folder-field-" + what)
                stub.press()
                self.wait_for_file(os.path.join(folder, "marker.txt"), stub)
                self.assertEqual(stub.exit_code(), 0)
                self.assert_installed(folder)

    def test_interactive_runs_exit_0(self):
        rows = [
            # (what, setup command's exit code, damaged)
            ("setup command ends 70000", 70000, False),
            ("setup command asks for a restart", 3010, False),
            ("damaged package", None, True),
        ]
        for index, (what, setup_code, damaged) in enumerate(rows):
            with self.subTest(what):
                target = self.path("target-%d" % index)
                os.makedirs(target)
                exe = self.package("setup-%d.exe" % index, exit_code=setup_code, target_dir=windows_path(target))
                if damaged:
                    exe = packages.flip_byte(exe, self.path("damaged-%d.exe" % index),
                                             packages.read(exe).package_start + 10)
                log = self.path("install-%d.log" % index)
                stub = self.start(exe, '/LOG="%s"' % windows_path(log))
                stub.main.wait_text(IDC_STATUS, CORRUPTED if damaged else PROMPT)
                stub.press()
                if not damaged:
                    self.wait_for_file(os.path.join(target, "marker.txt"), stub)
                self.assertEqual(stub.exit_code(), 0)
                texts = self.read_log(log)
                if damaged:
                    self.assertIn("Error: " + CORRUPTED, texts)
                else:
                    self.assertIn("Setup command exit code: %d" % setup_code, texts)
                self.assert_run_ends(texts, 0)


class LogTest(UnattendedCase):
    def test_log_of_a_silent_installation(self):
        target = self.path("Цель 目標")
        exe = self.package("setup.exe", exit_code=7)
        log = self.path("log folder", "install log.txt")
        os.makedirs(os.path.dirname(log))
        arguments = '/LOG="%s" /D=%s' % (windows_path(log), windows_path(target))
        self.assertEqual(self.run_silent(exe, arguments), 7)
        texts = self.read_log(log)
        self.assertTrue(texts[0].startswith("Command line: "), texts[0])
        self.assertIn("/D=" + windows_path(target), texts[0])
        self.assertIn("Target: " + windows_path(target), texts)
        files = sorted(t[len("File: "):] for t in texts if t.startswith("File: "))
        self.assertEqual(files, self.package_names(exe))
        self.assertIn("Setup command: " + self.setup_command(gate=None), texts)
        self.assertIn("Setup command exit code: 7", texts)
        self.assertLess(texts.index("Setup command: " + self.setup_command(gate=None)),
                        texts.index("Setup command exit code: 7"))
        self.assert_run_ends(texts, 7)

    def test_log_is_appended_to(self):
        exe = self.package("setup.exe")
        damaged = packages.flip_byte(exe, self.path("damaged.exe"), packages.read(exe).package_start + 10)
        rows = [
            # (what, the log before, what the first new line follows)
            ("no log yet", None, b""),
            ("a whole line", b"2001-02-03 04:05:06 an earlier run\r\n", b"2001-02-03 04:05:06 an earlier run\r\n"),
            ("a line cut off", b"2001-02-03 04:05:06 cut o", b"2001-02-03 04:05:06 cut o\r\n"),
        ]
        for index, (what, before, kept) in enumerate(rows):
            with self.subTest(what):
                log = self.path("install-%d.log" % index)
                if before is not None:
                    with open(log, "wb") as f:
                        f.write(before)
                target = self.path("target-%d" % index)
                self.assertEqual(self.run_silent(exe, '/LOG=%s /D=%s' % (windows_path(log), windows_path(target))),
                                 EXIT_INSTALLED)
                self.assertEqual(self.run_silent(damaged, '/LOG="%s" /D=%s' % (windows_path(log),
                                                                                windows_path(target))),
                                 EXIT_DAMAGED)
                with open(log, "rb") as f:
                    data = f.read()
                self.assertTrue(data.startswith(kept), "the earlier contents: %r" % data[:100])
                self.assertTrue(LOG_LINE.match(data[len(kept):].split(b"\r\n")[0].decode("utf-8")),
                                "the first new line: %r" % data[len(kept):len(kept) + 80])
                runs = self.runs(self.read_log(log)[(1 if before else 0):])
                self.assertEqual(len(runs), 2, runs)
                self.assertIn("File: readme.txt", runs[0])
                self.assert_run_ends(runs[0], EXIT_INSTALLED)
                self.assertIn("Error: " + CORRUPTED, runs[1])
                self.assert_run_ends(runs[1], EXIT_DAMAGED)

    def test_interactive_run_is_logged(self):
        target = self.path("target")
        os.makedirs(target)
        exe = self.package("setup.exe", target_dir=windows_path(target))
        log = self.path("install.log")
        stub = self.start(exe, "/LOG=" + windows_path(log))
        stub.main.wait_text(IDC_STATUS, PROMPT)
        stub.press()
        self.wait_for_file(os.path.join(target, "marker.txt"), stub)
        self.assertEqual(stub.exit_code(), 0)
        texts = self.read_log(log)
        self.assertTrue(texts[0].startswith("Command line: "))
        self.assertIn("Target: " + windows_path(target), texts)
        self.assertEqual(sorted(t[len("File: "):] for t in texts if t.startswith("File: ")),
                         self.package_names(exe))
        self.assertIn("Setup command exit code: 0", texts)
        self.assert_run_ends(texts, 0)


class SilentResumeTest(UnattendedCase):
    """A session end during a silent installation, and the silent resume."""

    def test_session_end_then_silent_resume(self):
        os.makedirs(self.path("my installers"))
        os.makedirs(self.path("logs here"))
        plain = self.package(os.path.join("my installers", "setup.exe"), exit_code=260, gate="gate.txt")
        locked = self.package(os.path.join("my installers", "locked.exe"), exit_code=260, gate="gate.txt",
                              password=PASSWORD)
        elsewhere = self.path("elsewhere")
        os.makedirs(elsewhere)
        absolute_log = self.path("logs here", "a b.log")
        rows = [
            # (what, package, arguments before /D=, the log or None)
            ("absolute log", plain, '/LOG="%s"' % windows_path(absolute_log), absolute_log),
            ("log relative to the start folder", plain, "/LOG=relative.log", self.path("relative.log")),
            ("no log", plain, "", None),
            ("password", locked, '/PASSWORD="%s" /LOG=locked.log' % PASSWORD, self.path("locked.log")),
        ]
        for index, (what, exe, arguments, log) in enumerate(rows):
            with self.subTest(what):
                self.forget_resume()
                target = self.path("target-%d" % index)
                stub = self.silent(exe, "%s /D=%s" % (arguments, windows_path(target)), cwd=self.dir)
                marker = self.wait_marker(target, stub)
                hidden = stub.hidden_window("Morla")
                self.session.call("send", hidden.hwnd, WM_ENDSESSION, 1, 0, 10000)
                expected = '"%s" /S' % windows_path(exe)
                if log is not None:
                    expected += ' /LOG="%s"' % windows_path(log)
                self.assertEqual(self.run_once_value(), expected + " -REBOOT")
                gate = self.gate(target)
                open(gate, "w").close()
                self.assertIsNotNone(stub.wait_for_exit(SILENT_WAIT), "the first run did not end")

                # The next logon runs the value, from elsewhere, and removes it.
                command_line = self.run_once_value()
                self.session.call("regdel", "HKCU", RUNONCE_KEY, "Morla")
                os.remove(marker)
                os.remove(gate)
                os.remove(os.path.join(target, "readme.txt"))
                resumed = self.launch(exe, command_line=command_line, cwd=elsewhere)
                self.wait_marker(target, resumed)
                self.assert_no_visible_window(resumed)
                open(gate, "w").close()
                self.assertEqual(self.unseen_exit(resumed), 260)
                self.assertEqual(self.read_marker(marker)["cwd"], windows_path(target))
                self.assertFalse(os.path.exists(os.path.join(target, "readme.txt")), "extracted again")
                self.assertEqual(os.listdir(elsewhere), [])
                self.assertIsNone(self.run_once_value(), "the resumed run asked to be resumed again")
                if log is not None:
                    runs = self.runs(self.read_log(log))
                    self.assertEqual(len(runs), 2, runs)
                    self.assertTrue(runs[1][0].startswith("Command line: "), runs[1][0])
                    self.assertIn("-REBOOT", runs[1][0])
                    self.assertIn("Setup command exit code: 260", runs[1])
                    self.assert_run_ends(runs[1], 260)
                    with open(log, "rb") as f:
                        self.assertNotIn(PASSWORD.encode(), f.read())


class SilentRuntimeTest(SignedRuntimeCase, UnattendedCase):
    """The runtime stage answered without a question, against the maker server."""

    def test_runtime_stage_under_silent(self):
        unsupported = ("The installation package is requesting a runtime file which is not supported "
                       "(id=morla-rt-unknown).  Please contact %s." % PUBLISHER)
        signed, plain = "RUN temp\\signed.exe", "RUN temp\\plain.exe"
        rows = [
            # (what, script lines after the download and unzip, archive extras, runtime id, exit code,
            #  program that installed the runtime, lines the log must hold)
            ("signed program", [signed, plain], [], RUNTIME_ID, EXIT_INSTALLED, "signed.exe", []),
            ("unsigned program only", [plain], [], RUNTIME_ID, EXIT_RUNTIME, None, []),
            ("REBOOT line", [signed, "REBOOT"], [], RUNTIME_ID, EXIT_RESTART, "signed.exe", ["Message: reboot"]),
            ("program ends 3010", [signed], [(b"signed.exe.exit", False, b"3010")], RUNTIME_ID, EXIT_RESTART,
             "signed.exe", []),
            ("program ends 1641", [signed], [(b"signed.exe.exit", False, b"1641")], RUNTIME_ID, EXIT_RESTART,
             "signed.exe", []),
            ("a box of the script", ["DELETE", signed], [], RUNTIME_ID, EXIT_INSTALLED, "signed.exe",
             ["Message: delete"]),
            ("unsupported runtime", [], [], "morla-rt-unknown", EXIT_RUNTIME, None, ["Message: " + unsupported]),
        ]
        for index, (what, lines, named, runtime_id, code, installed_by, logged) in enumerate(rows):
            with self.subTest(what):
                self.session.call("regdelkey", "HKCU", RUNTIME_KEY)
                self.fresh_target("target-%d" % index)
                archive = self.make_archive(named)
                self.put_on_mirror(archive)
                self.write_script([self.download_line(len(archive)), "UNZIP runtime.zip"] + lines)
                exe = self.build(["~" + RUNTIME_KEY], runtime_id=runtime_id)
                log = self.path("install-%d.log" % index)
                arguments = "/LOG=%s /D=%s" % (windows_path(log), windows_path(self.target))
                self.assertEqual(self.run_silent(exe, arguments, wait=150), code)
                self.assertEqual(os.path.exists(self.marker()), code in (EXIT_INSTALLED, EXIT_RESTART),
                                 "whether the setup command ran")
                self.assertFalse(os.path.exists(os.path.join(self.target, "plain.exe.ran")), "the unsigned one ran")
                self.assertEqual(self.runtime_installed_by(), installed_by)
                texts = self.read_log(log)
                for line in logged:
                    self.assertIn(line, texts)
                self.assert_run_ends(texts, code)
