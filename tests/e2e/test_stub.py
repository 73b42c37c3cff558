"""End-to-end scenarios of the stub under Wine: a user's way through the main
dialog, the File Exists and Save-As dialogs, damaged and signed packages, and
the resume after a restart."""

import calendar
import os
import random
import shutil
import time

import packages
from stub_case import (Config, StubCase, Window, FE_MESSAGE, FE_RENAME, FE_REPLACE, FE_SKIP,
                       FE_STOP_ASKING, FILE_ATTRIBUTE_HIDDEN, IDC_DIRECTORY, IDC_DIRECTORY_LABEL,
                       IDC_MAIN_BUTTON, IDC_STATUS, RESUME_KEY, RUNONCE_KEY, SAVE_AS_CANCEL, SAVE_AS_FOLDER,
                       SAVE_AS_NAME, SAVE_AS_OK, WM_CLOSE, WM_ENDSESSION)
from wine_session import DriverError, windows_path

CORRUPTED = "This file is corrupted."
CANCELLED = "Cancelled by user."
INCORRECT_PASSWORD = "Incorrect password."
NO_DIRECTORY = "Directory does not exist."
PATH_TOO_LONG = "This path is too long for Windows."
PASSWORD_PROMPT = "This zip file requires a password.\n\nEnter the file password, then click 'OK'."
RESUME_PROMPT = "Click 'Continue' to resume installation."
SETUP_NOT_STARTED = "The setup command could not be started."
FILE_EXISTS = "File already exists:\n\t"
PROMPT = "Files for the end-to-end test."


def utc(year, month, day, hour, minute, second):
    return calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0))


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def deep_folder(case, length):
    """An existing folder of the case whose Windows path has at least `length` characters."""
    folder = case.path("deep")
    while len(windows_path(folder)) < length:
        folder = os.path.join(folder, "%02d-" % len(folder) + "d" * 60)
    os.makedirs(folder)
    return folder


class InstallTest(StubCase):
    """A package without password, installed with one press."""

    FILES = {
        "readme.txt": (b"Read me first.\r\n", utc(1999, 1, 18, 12, 0, 0), 0o644),
        # Three chunks; a time near midnight, so a zone shift would change the day.
        "data/three-chunks.bin": (random_bytes(25000, 1), utc(2021, 6, 30, 23, 59, 58), 0o644),
        "data/empty.dat": (b"", utc(2010, 3, 14, 2, 30, 0), 0o644),
        "locked.txt": (b"read only\r\n", utc(1985, 2, 3, 4, 5, 6), 0o444),
        "hidden.txt": (b"hidden\r\n", utc(2005, 5, 5, 5, 5, 5), 0o644),
    }

    def test_install_without_password(self):
        payload = self.make_tree(self.path("payload"), self.FILES)
        os.makedirs(os.path.join(payload, "empty folder"))
        self.add_setup_helper(payload)
        target = self.path("target")
        os.makedirs(target)
        built = self.pack("built.exe", [payload], setup_command=self.setup_command(), prompt=PROMPT,
                          target_dir=windows_path(target))
        # The packer has no hidden files to take; the byte is set afterwards.
        setup = packages.set_attributes(built, self.path("setup.exe"), "hidden.txt", 0x22)
        info = packages.read(setup)

        stub = self.start_from_shell(setup)
        stub.main.wait_text(IDC_STATUS, PROMPT)
        self.assertEqual(stub.main.text(IDC_DIRECTORY), windows_path(target))
        self.assertEqual(stub.main.state(IDC_DIRECTORY)[:2], (True, True))
        self.assertEqual(stub.main.state(IDC_DIRECTORY_LABEL)[0], True)
        self.assertEqual(stub.button(), "&OK")
        self.shot("ready")

        stub.press()
        self.wait_for_file(os.path.join(target, "marker.txt"), stub)
        # The setup command runs: the dialog is out of the way and the stub waits for it.
        stub.main.wait_hidden()
        self.assertTrue(stub.alive())
        self.shot("setup-command-running")
        self.assertEqual(self.read_marker(os.path.join(target, "marker.txt"))["cwd"], windows_path(target))
        self.assertIsNone(stub.host_process.poll(), "wine64 waits as well")
        open(self.gate(target), "w").close()
        self.assertEqual(stub.wait_exit(), 0)
        self.assertEqual(stub.host_process.wait(30), 0)

        for name, (data, mtime, _mode) in self.FILES.items():
            with self.subTest(file=name):
                path = os.path.join(target, name)
                self.assert_file(path, data)
                # Stored as UTC and applied without a shift, in a zone nine hours off.
                self.assertEqual(os.stat(path).st_mtime, info.entry(name).last_write_utc)
                self.assertEqual(os.stat(path).st_mtime, mtime - mtime % 2)
                self.assert_read_only(path, name == "locked.txt")
        self.assertEqual(os.listdir(os.path.join(target, "empty folder")), [])
        if Config.hidden_attribute_kept:
            hidden = int(self.session.call("attributes", windows_path(os.path.join(target, "hidden.txt"))))
            self.assertTrue(hidden & FILE_ATTRIBUTE_HIDDEN)
            shown = int(self.session.call("attributes", windows_path(os.path.join(target, "readme.txt"))))
            self.assertFalse(shown & FILE_ATTRIBUTE_HIDDEN)

    def test_proposed_directory(self):
        payload = self.make_tree(self.path("payload"), {"a.txt": b"a"})
        start_dir = self.path("start here")
        temp = self.path("temp dir")
        tmp = self.path("tmp dir")
        for folder in (start_dir, temp, tmp):
            os.makedirs(folder)
        fixed = r"C:\Program Files\Morla Test"
        by_default = {
            fixed: self.pack("fixed.exe", [payload], target_dir=fixed),
            ".": self.pack("dot.exe", [payload], target_dir="."),
            "": self.pack("empty.exe", [payload]),
        }
        rows = [
            # (what, package default, TEMP, TMP, expected field text)
            ("package default", fixed, windows_path(temp), windows_path(tmp), fixed),
            ("start-up folder", ".", windows_path(temp), windows_path(tmp), windows_path(start_dir)),
            ("TEMP first", "", windows_path(temp), windows_path(tmp), windows_path(temp)),
            ("TMP without TEMP", "", None, windows_path(tmp), windows_path(tmp)),
            ("neither", "", None, None, ""),
        ]
        for what, default, temp_value, tmp_value, expected in rows:
            with self.subTest(what):
                stub = self.start(by_default[default], cwd=start_dir, temp=temp_value, tmp=tmp_value)
                stub.main.wait_text(IDC_STATUS, "")
                self.assertEqual(stub.main.text(IDC_DIRECTORY), expected)
                self.shot("proposed-" + what)
                stub.main.close_box()
                self.assertEqual(stub.wait_exit(), 0)


class PasswordTest(StubCase):
    PASSWORD = "Open Sesame 42"

    def make_package(self):
        payload = self.make_tree(self.path("payload"), {"secret.txt": b"the secret\r\n"})
        self.add_setup_helper(payload)
        self.target = self.path("target")
        os.makedirs(self.target)
        return self.pack("setup.exe", [payload], setup_command=self.setup_command(gate=None), prompt=PROMPT,
                         target_dir=windows_path(self.target), password=self.PASSWORD)

    def enter_password(self, stub, password, directory=None):
        """Types the directory (when given) and then the password, as a person would."""
        stub.main.wait_text(IDC_STATUS, PROMPT)
        if directory is not None:
            stub.main.set_text(IDC_DIRECTORY, directory)
        stub.press()
        stub.main.wait_text(IDC_STATUS, PASSWORD_PROMPT)
        self.assertFalse(stub.main.state(IDC_DIRECTORY)[0], "directory row hidden")
        field = Window(self, self.session.call("findchild", stub.main.hwnd, "Edit", 0), "password")
        self.assertEqual(field.state(0)[:2], (True, True))
        field.set_text(0, password)
        self.shot("password-entered")
        stub.press()

    def test_right_password_installs(self):
        stub = self.start(self.make_package())
        # The folder typed before the password row came up is the one used.
        chosen = self.path("chosen")
        os.makedirs(chosen)
        self.enter_password(stub, self.PASSWORD, windows_path(chosen))
        self.wait_for_file(os.path.join(chosen, "marker.txt"), stub)
        self.assertEqual(stub.wait_exit(), 0)
        self.assert_file(os.path.join(chosen, "secret.txt"), b"the secret\r\n")
        self.assertEqual(os.listdir(self.target), [])

    def test_right_password_then_missing_directory(self):
        stub = self.start(self.make_package())
        self.enter_password(stub, self.PASSWORD, windows_path(self.path("missing")))
        stub.main.wait_text(IDC_STATUS, NO_DIRECTORY)
        # The directory row is back and can be corrected; the password stays accepted.
        self.assertEqual(stub.main.state(IDC_DIRECTORY)[:2], (True, True))
        self.shot("password-then-missing-directory")
        stub.main.set_text(IDC_DIRECTORY, windows_path(self.target))
        stub.press()
        self.wait_for_file(os.path.join(self.target, "marker.txt"), stub)
        self.assertEqual(stub.wait_exit(), 0)
        self.assert_file(os.path.join(self.target, "secret.txt"), b"the secret\r\n")
        self.assertFalse(os.path.exists(self.path("missing")))

    def test_wrong_password_refuses(self):
        stub = self.start(self.make_package())
        self.enter_password(stub, self.PASSWORD.lower())
        stub.main.wait_text(IDC_STATUS, INCORRECT_PASSWORD)
        self.assertEqual(stub.button(), "&OK")
        self.assertEqual(stub.main.state(IDC_DIRECTORY)[:2], (True, False), "directory row shown, disabled")
        self.shot("incorrect-password")
        stub.press()
        self.assertEqual(stub.wait_exit(), 0)
        self.assertEqual(os.listdir(self.target), [])


class DirectoryTest(StubCase):
    def test_missing_directory_can_be_corrected(self):
        payload = self.make_tree(self.path("payload"), {"a.txt": b"a", "sub/b.txt": b"b"})
        self.add_setup_helper(payload)
        setup = self.pack("setup.exe", [payload], setup_command=self.setup_command(gate=None), prompt=PROMPT)
        missing = self.path("missing")
        target = self.path("target")
        os.makedirs(target)

        stub = self.start_extraction(setup, PROMPT, missing)
        stub.main.wait_text(IDC_STATUS, NO_DIRECTORY)
        self.assertEqual(stub.button(), "&OK")
        self.assertEqual(stub.main.state(IDC_DIRECTORY)[:2], (True, True))
        self.shot("directory-missing")

        stub.main.set_text(IDC_DIRECTORY, windows_path(target))
        stub.press()
        self.wait_for_file(os.path.join(target, "marker.txt"), stub)
        self.assertEqual(stub.wait_exit(), 0)
        self.assert_file(os.path.join(target, "sub", "b.txt"), b"b")
        self.assertFalse(os.path.exists(missing), "nothing creates the missing folder")

    def test_folder_field_is_read_whole(self):
        # The field is never cut: a folder that the installer cannot hold is
        # refused by name, whatever its characters, one that fits is tried as
        # typed, and a folder beyond MAX_PATH takes the files.
        payload = self.make_tree(self.path("payload"), {"a.txt": b"a\r\n", "sub/b.txt": b"b" * 3000})
        setup = self.pack("setup.exe", [payload], prompt=PROMPT)
        base = windows_path(self.path("missing")) + "\\"
        limit = 32768  # the installer's paths in UTF-8 bytes, with the terminator
        rows = [
            ("one byte too long", base + "x" * (limit - len(base)), PATH_TOO_LONG),
            ("the longest that fits", base + "x" * (limit - 1 - len(base)), NO_DIRECTORY),
            # Fewer UTF-16 units than the limit, more UTF-8 bytes.
            ("too long in UTF-8 only", base + "\u00e9" * 17000, PATH_TOO_LONG),
        ]
        stub = self.start(setup)
        stub.main.wait_text(IDC_STATUS, PROMPT)
        for what, typed, status in rows:
            with self.subTest(what):
                stub.main.set_text(IDC_DIRECTORY, typed)
                stub.press()
                stub.main.wait_text(IDC_STATUS, status)
                self.assertEqual(stub.main.state(IDC_DIRECTORY)[:2], (True, True))
                self.assertEqual(stub.button(), "&OK")
        self.shot("directory-too-long")
        self.assertFalse(os.path.exists(self.path("missing")))

        target = deep_folder(self, 300)
        stub.main.set_text(IDC_DIRECTORY, windows_path(target))
        self.assertEqual(stub.main.text(IDC_DIRECTORY), windows_path(target))
        stub.press()
        self.assertEqual(stub.wait_exit(), 0)
        self.assert_file(os.path.join(target, "a.txt"), b"a\r\n")
        self.assert_file(os.path.join(target, "sub", "b.txt"), b"b" * 3000)

    def test_setup_command_in_a_folder_beyond_max_path(self):
        # Windows starts no process in a folder of MAX_PATH characters or more:
        # the files are there, the command is not run and the user is told why.
        payload = self.make_tree(self.path("payload"), {"a.txt": b"a\r\n"})
        self.add_setup_helper(payload)
        setup = self.pack("setup.exe", [payload], setup_command=self.setup_command(gate=None), prompt=PROMPT)
        target = deep_folder(self, 300)
        stub = self.start_extraction(setup, PROMPT, target)
        stub.main.wait_text(IDC_MAIN_BUTTON, "OK")
        stub.main.wait_text(IDC_STATUS, PATH_TOO_LONG)
        self.shot("setup-folder-too-long")
        self.assert_file(os.path.join(target, "a.txt"), b"a\r\n")
        self.assertFalse(os.path.exists(os.path.join(target, "marker.txt")), "no setup command")
        stub.press()
        self.assertEqual(stub.wait_exit(), 0)


class ScalingTest(StubCase):
    """The dialog at 96, 144 and 192 DPI (the prefix's LogPixels): what the
    stub paints itself grows with the scale, and no text is cut."""

    def set_dpi(self, dpi):
        self.session.wine_command(["reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                                   "REG_DWORD", "/d", str(dpi), "/f"], "reg-dpi-%d" % dpi)

    def rect(self, hwnd, control=0):
        left, top, right, bottom = map(int, self.session.call("rect", hwnd, control).split())
        return left, top, right - left, bottom - top

    def test_painted_parts_grow_with_the_dpi(self):
        self.addCleanup(self.set_dpi, 96)
        measured = {}
        for dpi in (96, 144, 192):
            with self.subTest(dpi=dpi):
                self.set_dpi(dpi)
                payload = self.make_tree(self.path("payload-%d" % dpi), {"a.txt": b"new a"})
                target = self.path("target-%d" % dpi)
                # An existing file holds the extraction at File Exists, with the bar showing.
                self.make_tree(target, {"a.txt": b"old a"})
                setup = self.pack("setup-%d.exe" % dpi, [payload], prompt=PROMPT, target_dir=windows_path(target))
                stub = self.start(setup)
                stub.main.wait_text(IDC_STATUS, PROMPT)
                needed, has = map(int, self.session.call("fits", stub.main.hwnd, IDC_STATUS).split())
                self.assertLessEqual(needed, has, "the prompt is cut at %d DPI" % dpi)
                self.shot("dpi-%d-prompt" % dpi)
                stub.press()
                dialog = stub.dialog("File Exists")
                bar = self.session.call("findchild", stub.main.hwnd, "EDIT", 0)
                measured[dpi] = (self.rect(bar), self.rect(stub.main.hwnd, IDC_MAIN_BUTTON),
                                 self.rect(stub.main.hwnd))
                self.shot("dpi-%d-file-exists" % dpi)
                dialog.click(FE_SKIP)
                self.assertEqual(stub.wait_exit(60), 0)
        bar_96, button_96, _ = measured[96]
        for dpi in (144, 192):
            bar, button, window = measured[dpi]
            scale = dpi / 96
            with self.subTest(dpi=dpi):
                # The bar keeps its place beside the controls, which Windows scales.
                for got, base, what in ((bar[3], bar_96[3], "height"), (bar[2], bar_96[2], "width")):
                    self.assertAlmostEqual(got / base, scale, delta=0.2 * scale, msg="the bar's %s" % what)
                self.assertAlmostEqual(button[3] / button_96[3], scale, delta=0.2 * scale)
                self.assertLess(bar[1] + bar[3], button[1], "the bar stays above the main button")
                self.assertLessEqual(bar[0] + bar[2], window[0] + window[2], "the bar stays inside the dialog")


class FileExistsTest(StubCase):
    """Existing files: the File Exists dialog and the Save-As dialog behind Rename."""

    NEW = {"a.txt": b"new a", "b.txt": b"new b", "c.txt": b"new c"}

    def prepare(self, existing, read_only=()):
        payload = self.make_tree(self.path("payload"), self.NEW)
        self.add_setup_helper(payload)
        self.target = self.path("target")
        old = {name: (b"old " + name[0].encode(), None, 0o444 if name in read_only else 0o644)
               for name in existing}
        self.make_tree(self.target, old)
        self.marker = os.path.join(self.target, "marker.txt")
        setup = self.pack("setup.exe", [payload], setup_command=self.setup_command(gate=None), prompt=PROMPT,
                          target_dir=windows_path(self.target))
        stub = self.start_extraction(setup, PROMPT)
        return stub

    def file_exists(self, stub, shown_path):
        dialog = stub.dialog("File Exists")
        dialog.wait_text(FE_MESSAGE, FILE_EXISTS + shown_path)
        return dialog

    def finish(self, stub, wait=60):
        """Waits for the stub to end; fails at once when a File Exists dialog comes up."""
        deadline = time.monotonic() + wait
        while True:
            try:
                return int(self.session.call("wait", stub.pid, 200))
            except DriverError:
                pass
            try:
                self.session.call("find", stub.pid, "File Exists", 0)
                self.shot("unexpected-file-exists")
                self.fail("an unexpected File Exists dialog came up")
            except DriverError:
                pass
            if time.monotonic() > deadline:
                self.shot("not-finished")
                self.fail("the stub did not end")

    def contents(self):
        result = {}
        for name in sorted(os.listdir(self.target)):
            if name.endswith(".txt") and name != "marker.txt":
                with open(os.path.join(self.target, name), "rb") as f:
                    result[name] = f.read()
        return result

    def test_replace_and_skip(self):
        rows = [
            # (existing files, the read-only ones, answers per asked file, expected contents)
            (["a.txt"], [], [("a.txt", FE_REPLACE)], self.NEW),
            (["a.txt"], [], [("a.txt", FE_SKIP)], {"a.txt": b"old a", "b.txt": b"new b", "c.txt": b"new c"}),
            (["a.txt", "c.txt"], [], [("a.txt", FE_SKIP), ("c.txt", FE_REPLACE)],
             {"a.txt": b"old a", "b.txt": b"new b", "c.txt": b"new c"}),
            (["b.txt"], ["b.txt"], [("b.txt", FE_REPLACE)], self.NEW),
        ]
        for existing, read_only, answers, expected in rows:
            with self.subTest(existing=existing, read_only=read_only, answers=answers):
                shutil.rmtree(self.path("target"), ignore_errors=True)
                stub = self.prepare(existing, read_only)
                for name, button in answers:
                    dialog = self.file_exists(stub, name)
                    self.assertEqual(dialog.text(FE_REPLACE), "&Replace")
                    self.assertEqual(dialog.text(FE_SKIP), "&Skip")
                    self.assertEqual(dialog.state(FE_RENAME)[:2], (True, True))
                    self.shot("file-exists-" + name)
                    dialog.click(button)
                    dialog.wait_gone()
                self.assertEqual(self.finish(stub), 0)
                self.assertEqual(self.contents(), expected)
                self.assertTrue(os.path.exists(self.marker), "the setup command ran")
                for name in read_only:
                    # Replaced by the package's file, which is not read-only.
                    self.assert_read_only(os.path.join(self.target, name), False)

    def test_stop_asking(self):
        rows = [
            (FE_REPLACE, {"a.txt": b"new a", "b.txt": b"new b", "c.txt": b"new c"}),
            (FE_SKIP, {"a.txt": b"old a", "b.txt": b"old b", "c.txt": b"old c"}),
        ]
        for button, expected in rows:
            with self.subTest(button=button):
                shutil.rmtree(self.path("target"), ignore_errors=True)
                stub = self.prepare(["a.txt", "b.txt", "c.txt"])
                dialog = self.file_exists(stub, "a.txt")
                # Ticking and unticking relabels the buttons and turns Rename off and on.
                dialog.tick(FE_STOP_ASKING)
                dialog.wait_text(FE_REPLACE, "&Replace all")
                self.assertEqual(dialog.text(FE_SKIP), "&Skip all")
                self.assertEqual(dialog.state(FE_RENAME)[1], False)
                dialog.tick(FE_STOP_ASKING)
                dialog.wait_text(FE_REPLACE, "&Replace")
                self.assertEqual(dialog.text(FE_SKIP), "&Skip")
                self.assertEqual(dialog.state(FE_RENAME)[1], True)
                dialog.tick(FE_STOP_ASKING)
                dialog.wait_text(FE_REPLACE, "&Replace all")
                self.shot("stop-asking")
                dialog.click(button)
                self.assertEqual(self.finish(stub), 0)
                self.assertEqual(self.contents(), expected)

    def save_as(self, stub, expected_name):
        dialog = stub.dialog("New Name")
        name_field = Window(self, self.session.call("findchild", dialog.hwnd, "Edit", SAVE_AS_NAME), "name")
        name_field.wait_text(0, expected_name)
        return dialog, name_field

    def test_rename(self):
        stub = self.prepare(["a.txt", "b.txt"])
        dialog = self.file_exists(stub, "a.txt")
        dialog.click(FE_RENAME)
        save_as, name_field = self.save_as(stub, "a.txt")
        self.shot("new-name")
        name_field.set_text(0, windows_path(os.path.join(self.target, "renamed.txt")))
        save_as.click(SAVE_AS_OK)
        save_as.wait_gone()
        # b.txt exists as well, and is asked about as usual.
        self.file_exists(stub, "b.txt").click(FE_SKIP)
        self.assertEqual(self.finish(stub), 0)
        self.assertEqual(self.contents(), {"a.txt": b"old a", "b.txt": b"old b", "c.txt": b"new c",
                                           "renamed.txt": b"new a"})

    def test_rename_to_an_existing_name_asks_again(self):
        stub = self.prepare(["a.txt", "x.txt"])
        self.file_exists(stub, "a.txt").click(FE_RENAME)
        save_as, name_field = self.save_as(stub, "a.txt")
        other = windows_path(os.path.join(self.target, "x.txt"))
        name_field.set_text(0, other)
        save_as.click(SAVE_AS_OK)
        save_as.wait_gone()
        dialog = self.file_exists(stub, other)
        self.shot("file-exists-again")
        dialog.click(FE_REPLACE)
        self.assertEqual(self.finish(stub), 0)
        self.assertEqual(self.contents(), {"a.txt": b"old a", "b.txt": b"new b", "c.txt": b"new c",
                                           "x.txt": b"new a"})

    def test_cancelled_new_name_asks_again(self):
        stub = self.prepare(["a.txt"])
        first = self.file_exists(stub, "a.txt")
        first.click(FE_RENAME)
        save_as, _ = self.save_as(stub, "a.txt")
        save_as.click(SAVE_AS_CANCEL)
        save_as.wait_gone()
        again = self.file_exists(stub, "a.txt")
        self.shot("file-exists-after-cancelled-name")
        again.click(FE_SKIP)
        self.assertEqual(self.finish(stub), 0)
        self.assertEqual(self.contents(), {"a.txt": b"old a", "b.txt": b"new b", "c.txt": b"new c"})

    def test_rename_in_a_subfolder(self):
        """The Save-As dialog opens in the existing file's folder, even after
        an earlier rename went elsewhere, so a bare name lands beside the file;
        a cancel there asks about the same file again."""
        payload = self.make_tree(self.path("payload"), {"a.txt": b"new a", "sub/b.txt": b"new b",
                                                        "sub/c.txt": b"new c"})
        self.add_setup_helper(payload)
        self.target = self.path("target")
        self.make_tree(self.target, {"a.txt": b"old a", "sub/b.txt": b"old b", "sub/c.txt": b"old c"})
        elsewhere = self.path("elsewhere")
        os.makedirs(elsewhere)
        setup = self.pack("setup.exe", [payload], setup_command=self.setup_command(gate=None), prompt=PROMPT,
                          target_dir=windows_path(self.target))
        stub = self.start_extraction(setup, PROMPT)

        # A rename into another folder, which the Save-As dialog then remembers.
        self.file_exists(stub, "a.txt").click(FE_RENAME)
        save_as, name_field = self.save_as(stub, "a.txt")
        name_field.set_text(0, windows_path(os.path.join(elsewhere, "a-renamed.txt")))
        save_as.click(SAVE_AS_OK)
        save_as.wait_gone()

        self.file_exists(stub, "sub/b.txt").click(FE_RENAME)
        save_as, name_field = self.save_as(stub, "sub/b.txt")
        folder = self.session.call("findchild", save_as.hwnd, "ComboBox", SAVE_AS_FOLDER)
        self.shot("new-name-in-subfolder")
        self.assertEqual(self.session.call("text", folder), "sub")
        name_field.set_text(0, "renamed.txt")
        save_as.click(SAVE_AS_OK)
        save_as.wait_gone()

        self.file_exists(stub, "sub/c.txt").click(FE_RENAME)
        save_as, _ = self.save_as(stub, "sub/c.txt")
        save_as.click(SAVE_AS_CANCEL)
        save_as.wait_gone()
        self.file_exists(stub, "sub/c.txt").click(FE_SKIP)

        self.assertEqual(self.finish(stub), 0)
        self.assert_file(os.path.join(elsewhere, "a-renamed.txt"), b"new a")
        sub = os.path.join(self.target, "sub")
        self.assertEqual(sorted(os.listdir(sub)), ["b.txt", "c.txt", "renamed.txt"])
        self.assert_file(os.path.join(sub, "renamed.txt"), b"new b")
        self.assertEqual(self.contents(), {"a.txt": b"old a"})
        self.assert_file(os.path.join(sub, "b.txt"), b"old b")
        self.assert_file(os.path.join(sub, "c.txt"), b"old c")

    def test_escape_leaves_the_dialog_open(self):
        stub = self.prepare(["a.txt"])
        dialog = self.file_exists(stub, "a.txt")
        # Both go to the dialog's queue in this order: had Escape ended the
        # dialog, the Skip would never be seen and the run would be cancelled.
        dialog.escape()
        try:
            dialog.click(FE_SKIP)
        except DriverError:
            self.fail("Escape closed the File Exists dialog")
        self.assertEqual(self.finish(stub), 0)
        self.assertEqual(self.contents(), {"a.txt": b"old a", "b.txt": b"new b", "c.txt": b"new c"})

    def test_close_box_cancels(self):
        stub = self.prepare(["b.txt"])
        dialog = self.file_exists(stub, "b.txt")
        dialog.close_box()
        dialog.wait_gone()
        stub.main.wait_text(IDC_STATUS, CANCELLED)
        stub.main.wait_text(IDC_MAIN_BUTTON, "OK")
        self.shot("cancelled")
        # a.txt came before the cancel; c.txt and the setup command never came.
        self.assertEqual(self.contents(), {"a.txt": b"new a", "b.txt": b"old b"})
        self.assertFalse(os.path.exists(self.marker))
        stub.press()
        self.assertEqual(stub.wait_exit(), 0)


class CancelTest(StubCase):
    """Ending the dialog while the files are being written."""

    def test_cancel_during_extraction(self):
        # Thousands of small files: writing them takes seconds under Wine,
        # while the click comes a moment after the button reads "Cancel".
        files = {"d%02d/f%04d.txt" % (i % 30, i): b"%d\r\n" % i for i in range(9000)}
        payload = self.make_tree(self.path("payload"), files)
        self.add_setup_helper(payload)
        setup = self.pack("setup.exe", [payload], setup_command=self.setup_command(gate=None), prompt=PROMPT)
        last = packages.read(setup).entries[-1].name
        rows = [
            ("main button", lambda stub: stub.press()),
            ("close box", lambda stub: stub.main.close_box()),
            ("escape", lambda stub: stub.main.escape()),
        ]
        for what, end in rows:
            with self.subTest(what):
                target = self.path("target-" + what.replace(" ", "-"))
                os.makedirs(target)
                stub = self.start_extraction(setup, PROMPT, target)
                stub.main.wait_text(IDC_MAIN_BUTTON, "Cancel")
                end(stub)
                self.assertEqual(stub.wait_exit(), 0)
                written = {os.path.relpath(os.path.join(root, name), target).replace(os.sep, "/")
                           for root, _, names in os.walk(target) for name in names}
                self.assertLess(len(written), len(files), "extraction was cut short")
                # What was written before stays, and no file is left half-written.
                for name in written:
                    self.assert_file(os.path.join(target, name), files[name])
                self.assertFalse(os.path.exists(os.path.join(target, last)), "the last entry never came")
                self.assertFalse(os.path.exists(os.path.join(target, "marker.txt")), "no setup command")

    def test_closing_while_a_multi_chunk_file_is_written(self):
        # Hundreds of megabytes, because under Wine the stub writes faster than
        # its status line repaints: the close must still find the file open.
        # Zeros cost neither disk (a sparse input) nor package size, and are
        # still inflated and written chunk by chunk.
        big_size = 512 * 1024 * 1024
        files = {"a-first.txt": b"first\r\n", "b-three-chunks.bin": random_bytes(25000, 6),
                 "d-after.txt": b"after\r\n"}
        payload = self.make_tree(self.path("payload"), files)
        with open(os.path.join(payload, "c-big.bin"), "wb") as f:
            f.truncate(big_size)
        setup = self.pack("setup.exe", [payload], prompt=PROMPT)
        self.assertEqual([e.name for e in packages.read(setup).entries], sorted(list(files) + ["c-big.bin"]))
        rows = [
            # Both reach the dialog procedure on the dialog's own thread.
            ("WM_CLOSE", lambda stub: stub.main.session.call("post", stub.main.hwnd, WM_CLOSE, 0, 0)),
            ("close box", lambda stub: stub.main.close_box()),
        ]
        for what, close in rows:
            with self.subTest(what):
                target = self.path("target-" + what.replace(" ", "-"))
                os.makedirs(target)
                stub = self.start_extraction(setup, PROMPT, target)
                # Closed only once the status line names the big file, so a
                # slow machine cannot close before it or an early look miss it.
                stub.main.wait_text(IDC_STATUS, "  inflating: c-big.bin", wait=120)
                written = os.path.getsize(os.path.join(target, "c-big.bin"))
                self.assertLess(written, big_size, "the big file was still being written")
                close(stub)
                self.assertEqual(stub.wait_exit(), 0)
                self.assertFalse(os.path.exists(os.path.join(target, "c-big.bin")), "no half-written file is left")
                self.assert_file(os.path.join(target, "a-first.txt"), files["a-first.txt"])
                self.assert_file(os.path.join(target, "b-three-chunks.bin"), files["b-three-chunks.bin"])
                self.assertEqual(sorted(os.listdir(target)), ["a-first.txt", "b-three-chunks.bin"])

    def test_extraction_shows_progress(self):
        files = {"d%02d/f%04d.txt" % (i % 30, i): b"%d\r\n" % i for i in range(9000)}
        payload = self.make_tree(self.path("payload"), files)
        setup = self.pack("setup.exe", [payload], prompt=PROMPT)
        target = self.path("target")
        os.makedirs(target)
        stub = self.start_extraction(setup, PROMPT, target)
        stub.main.wait_text(IDC_MAIN_BUTTON, "Cancel")
        self.assertFalse(stub.main.state(IDC_DIRECTORY)[0], "directory row hidden")
        self.shot("extracting")
        self.assertEqual(stub.wait_exit(60), 0)
        self.assertEqual(sum(len(names) for _, _, names in os.walk(target)), len(files))


class DamageTest(StubCase):
    def build(self, gate=None):
        payload = self.make_tree(self.path("payload"), {"a-first.txt": b"first\r\n",
                                                        "b-broken.bin": random_bytes(25000, 7),
                                                        "c-last.txt": b"last\r\n"})
        self.add_setup_helper(payload)
        self.target = self.path("target")
        os.makedirs(self.target)
        return self.pack("built.exe", [payload], setup_command=self.setup_command(gate=gate), prompt=PROMPT,
                         target_dir=windows_path(self.target))

    def test_damaged_package_is_refused(self):
        built = self.build()
        info = packages.read(built)
        bare = shutil.copy(Config.stub, self.path("bare.exe"))
        truncated = packages.truncate(built, self.path("truncated.exe"), 100)
        rows = [
            ("chunk byte", packages.flip_byte(built, self.path("chunk.exe"), info.package_start + 10), ""),
            ("directory byte",
             packages.flip_byte(built, self.path("dir.exe"), info.entries[0].entry_at + 1), ""),
            ("entry count", packages.flip_byte(built, self.path("count.exe"), info.file_size - 8), ""),
            ("truncated", truncated, ""),
            ("no package", bare, ""),
            ("resumed start", self.path("chunk.exe"), "-REBOOT"),
        ]
        for what, exe, arguments in rows:
            with self.subTest(what):
                stub = self.start(exe, arguments)
                stub.main.wait_text(IDC_STATUS, CORRUPTED)
                self.assertEqual(stub.button(), "&OK")
                self.assertFalse(stub.main.state(IDC_DIRECTORY)[0], "no directory row")
                self.shot("corrupted-" + what)
                stub.press()
                self.assertEqual(stub.wait_exit(), 0)
        self.assertEqual(os.listdir(self.target), [])

    def test_signed_package_installs(self):
        built = self.build()
        signed = packages.sign(built, self.path("signed.exe"), self.dir, self.logs)
        offset, size = packages.certificate_table(signed)
        self.assertEqual(offset + size, os.path.getsize(signed), "the signature ends the file")
        self.assertGreaterEqual(offset, os.path.getsize(built))
        stub = self.start(signed)
        stub.main.wait_text(IDC_STATUS, PROMPT)
        self.shot("signed")
        stub.press()
        self.wait_for_file(os.path.join(self.target, "marker.txt"), stub)
        self.assertEqual(stub.wait_exit(), 0)
        self.assert_file(os.path.join(self.target, "b-broken.bin"), random_bytes(25000, 7))

    def test_chunk_that_fails_to_inflate(self):
        built = self.build()
        broken = packages.break_chunk(built, self.path("setup.exe"), "b-broken.bin", 1)
        stub = self.start_extraction(broken, PROMPT)
        stub.main.wait_text(IDC_MAIN_BUTTON, "OK")
        stub.main.wait_text(IDC_STATUS, CORRUPTED)
        self.shot("inflate-failed")
        self.assertTrue(os.path.exists(os.path.join(self.target, "a-first.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.target, "b-broken.bin")), "partial file removed")
        self.assertFalse(os.path.exists(os.path.join(self.target, "c-last.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.target, "marker.txt")), "no setup command")
        stub.press()
        self.assertEqual(stub.wait_exit(), 0)


    def test_setup_command_that_cannot_start(self):
        payload = self.make_tree(self.path("payload"), {"a.txt": b"a\r\n"})
        target = self.path("target")
        os.makedirs(target)
        setup = self.pack("setup.exe", [payload], setup_command="no-such-program.exe", prompt=PROMPT,
                          target_dir=windows_path(target))
        stub = self.start_extraction(setup, PROMPT)
        stub.main.wait_text(IDC_STATUS, SETUP_NOT_STARTED)
        stub.main.wait_text(IDC_MAIN_BUTTON, "OK")
        self.shot("setup-not-started")
        self.assert_file(os.path.join(target, "a.txt"), b"a\r\n")
        stub.press()
        self.assertEqual(stub.wait_exit(), 0)


class ResumeTest(StubCase):
    """The RunOnce registration at a session end, and the resumed start."""

    def prepare(self):
        payload = self.make_tree(self.path("payload"), {"a.txt": b"a"})
        self.add_setup_helper(payload)
        self.target = self.path("target")
        os.makedirs(self.target)
        # A blank in the stub's path, which the RunOnce command line must quote.
        os.makedirs(self.path("my installers"))
        self.setup = self.pack(os.path.join("my installers", "setup.exe"), [payload],
                               setup_command=self.setup_command(), prompt=PROMPT,
                               target_dir=windows_path(self.target))
        self.marker = os.path.join(self.target, "marker.txt")

    def install_until_setup_command(self):
        stub = self.start_extraction(self.setup, PROMPT)
        self.wait_for_file(self.marker, stub)
        return stub

    def end_session(self, stub, ending):
        self.session.call("send", stub.main.hwnd, WM_ENDSESSION, 1 if ending else 0, 0, 10000)

    def test_session_end_then_resume(self):
        self.prepare()
        stub = self.install_until_setup_command()
        self.end_session(stub, True)
        self.assertEqual(self.run_once_value(), '"%s" -REBOOT' % windows_path(self.setup))
        self.assertEqual(self.session.call("regget", "HKCU", RESUME_KEY, windows_path(self.setup)),
                         windows_path(self.target))
        open(self.gate(self.target), "w").close()
        self.assertEqual(stub.wait_exit(), 0)
        os.remove(self.marker)

        # The next logon, which consumes the RunOnce value: started elsewhere,
        # the setup command still runs where the files are.
        self.session.call("regdel", "HKCU", RUNONCE_KEY, "Morla")
        resumed = self.start(self.setup, "-REBOOT", cwd=self.dir)
        resumed.main.wait_text(IDC_STATUS, RESUME_PROMPT)
        self.assertEqual(resumed.button(), "Continue")
        self.assertFalse(resumed.main.state(IDC_DIRECTORY)[0], "no directory row")
        self.shot("resume")
        # A session that ends again before Continue brings the stub back once more.
        self.end_session(resumed, True)
        self.assertEqual(self.run_once_value(), '"%s" -REBOOT' % windows_path(self.setup))
        resumed.press()
        self.wait_for_file(self.marker, resumed)
        self.assertEqual(resumed.wait_exit(), 0)
        self.assertEqual(self.read_marker(self.marker)["cwd"], windows_path(self.target))

    def test_resumed_setup_command_that_cannot_start(self):
        # The resumed installation ends as the first one would: the reason,
        # and an "OK" that closes; the kept folder goes with it.
        payload = self.make_tree(self.path("payload"), {"a.txt": b"a"})
        self.target = self.path("target")
        os.makedirs(self.target)
        self.setup = self.pack("setup.exe", [payload], setup_command="no-such-program.exe", prompt=PROMPT,
                               target_dir=windows_path(self.target))
        self.session.call("regset", "HKCU", RESUME_KEY, windows_path(self.setup), windows_path(self.target))
        resumed = self.start(self.setup, "-REBOOT", cwd=self.dir)
        resumed.main.wait_text(IDC_STATUS, RESUME_PROMPT)
        resumed.press()
        resumed.main.wait_text(IDC_STATUS, SETUP_NOT_STARTED)
        resumed.main.wait_text(IDC_MAIN_BUTTON, "OK")
        self.shot("resumed-setup-not-started")
        self.assertIsNone(self.resume_folder())
        self.assertFalse(os.path.exists(os.path.join(self.target, "a.txt")), "nothing extracted again")
        resumed.press()
        self.assertEqual(resumed.wait_exit(), 0)

    def test_kept_folder_beyond_max_path_comes_back_whole(self):
        # The resumed setup command is refused for its folder's length; a kept
        # folder cut short would name none, and the command would run in the
        # start-up folder, where a helper waits to show it.
        payload = self.make_tree(self.path("payload"), {"a.txt": b"a"})
        self.setup = self.pack("setup.exe", [payload], setup_command=self.setup_command(gate=None),
                               prompt=PROMPT)
        target = deep_folder(self, 300)
        self.add_setup_helper(target)
        self.add_setup_helper(self.dir)
        self.session.call("regset", "HKCU", RESUME_KEY, windows_path(self.setup), windows_path(target))
        resumed = self.start(self.setup, "-REBOOT", cwd=self.dir)
        resumed.main.wait_text(IDC_STATUS, RESUME_PROMPT)
        resumed.press()
        resumed.main.wait_text(IDC_MAIN_BUTTON, "OK")
        resumed.main.wait_text(IDC_STATUS, PATH_TOO_LONG)
        self.shot("resumed-folder-too-long")
        self.assertFalse(os.path.exists(self.path("marker.txt")), "run in the start-up folder")
        self.assertFalse(os.path.exists(os.path.join(target, "marker.txt")))
        self.assertIsNone(self.resume_folder())
        resumed.press()
        self.assertEqual(resumed.wait_exit(), 0)

    def test_a_second_continue_starts_no_second_setup(self):
        # Continue clicked again while the resumed setup command runs: it runs once.
        self.prepare()
        self.add_setup_helper(self.target)
        self.session.call("regset", "HKCU", RESUME_KEY, windows_path(self.setup), windows_path(self.target))
        resumed = self.start(self.setup, "-REBOOT", cwd=self.dir)
        resumed.main.wait_text(IDC_STATUS, RESUME_PROMPT)
        resumed.press()
        self.wait_for_file(self.marker, resumed)
        os.remove(self.marker)
        resumed.press()
        time.sleep(3)
        self.assertFalse(os.path.exists(self.marker), "the setup command ran twice")
        open(self.gate(self.target), "w").close()
        self.assertEqual(resumed.wait_exit(), 0)
        self.assertIsNone(self.resume_folder())

    def test_no_resume_without_a_real_session_end(self):
        self.prepare()
        with self.subTest("cancelled session end during the installation"):
            stub = self.install_until_setup_command()
            self.end_session(stub, False)
            self.assertIsNone(self.run_once_value())
            open(self.gate(self.target), "w").close()
            self.assertEqual(stub.wait_exit(), 0)
            self.assertIsNone(self.resume_folder(), "the kept folder goes with the finished installation")
        with self.subTest("session end before the user confirmed"):
            self.forget_resume()
            stub = self.start(self.setup)
            stub.main.wait_text(IDC_STATUS, PROMPT)
            self.end_session(stub, True)
            self.assertIsNone(self.run_once_value())
            stub.main.close_box()
            self.assertEqual(stub.wait_exit(), 0)
            self.assertIsNone(self.resume_folder())

    def resume_folder(self):
        try:
            return self.session.call("regget", "HKCU", RESUME_KEY, windows_path(self.setup))
        except DriverError as error:
            if "absent" in str(error):
                return None
            raise

    def test_command_line(self):
        self.prepare()
        exe = '"%s"' % windows_path(self.setup)
        rows = [
            (exe + " -REBOOT", True),
            (exe + " -reboot", True),
            (exe + " -X -REBOOT", True),
            (exe + " SETUP-REBOOT", True),
            (exe + "   -REBOOT", True),
            # An option among others, as the silent resume passes it.
            (exe + " -REBOOT ", True),
            (exe + " -REBOOT -X", True),
            (exe + " -REBOOTS", False),
            (exe, False),
        ]
        for command_line, resumes in rows:
            with self.subTest(command_line=command_line):
                stub = self.start(self.setup, command_line=command_line)
                stub.main.wait_text(IDC_STATUS, RESUME_PROMPT if resumes else PROMPT)
                self.assertEqual(stub.button(), "Continue" if resumes else "&OK")
                stub.main.close_box()
                self.assertEqual(stub.wait_exit(), 0)
        self.assertFalse(os.path.exists(self.marker))
