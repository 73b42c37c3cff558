"""End-to-end scenarios of names outside the system's code page, paths beyond
260 characters and packages stored in another code page: where the installer
starts, where its files go, and what it says when a name cannot be created."""

import os
import time

import packages
from stub_case import (Config, StubCase, Window, FE_MESSAGE, FE_RENAME, IDC_DIRECTORY, IDC_MAIN_BUTTON,
                       IDC_STATUS, RESUME_KEY, RUNONCE_KEY, SAVE_AS_NAME, SAVE_AS_OK, WM_ENDSESSION)
from wine_session import DriverError, windows_path

PROMPT = "Files for the names test."
RESUME_PROMPT = "Click 'Continue' to resume installation."
CREATE_FAILED = "Could not create file: "
FILE_EXISTS = "File already exists:\n\t"

# Unix locales and the ANSI code page Wine gives the programs started under them.
WESTERN = ("C.UTF-8", "1252")
JAPANESE = ("ja_JP.UTF-8", "932")

# A package's files, one chunk and more, some in a folder: the bytes to find on disk.
FILES = {
    "readme.txt": b"Read me.\r\n",
    "data/three-chunks.bin": bytes(range(256)) * 100,
    "data/empty.dat": b"",
}


def long_folder(base, length):
    """A folder below `base` whose Windows path is exactly `length` characters,
    made of components of at most 100 (a Unix name holds 255 bytes)."""
    path = base
    index = 0
    while len(windows_path(path)) < length:
        room = length - len(windows_path(path)) - 1
        size = min(100, room)
        if room - size == 1:  # a separator alone could not follow
            size -= 1
        path = os.path.join(path, (str(index) * size)[:size])
        index += 1
    os.makedirs(path)
    return path


class NamesCase(StubCase):
    """A scenario that may run under another code page, with a package of FILES
    whose setup command writes a marker where it runs."""

    def use_locale(self, locale):
        """Runs what the scenario starts from now on under `locale`; the prefix
        must give it the code page named beside it."""
        name, code_page = locale
        self.session = Config.session.locale_session(name)
        self.assertEqual(self.session.call("codepage"), code_page,
                         "code page under %s (is the locale generated? scripts/setup does it)" % name)

    def payload(self, files=FILES, with_setup=True):
        """A new folder of `files` to pack, so that no earlier package's files mix in."""
        self.payloads = getattr(self, "payloads", 0) + 1
        payload = self.make_tree(self.path("payload-%d" % self.payloads), files)
        if with_setup:
            self.add_setup_helper(payload)
        return payload

    def pack_files(self, output, target=None, files=FILES, with_setup=True, code_page=None, prompt=PROMPT):
        """A package of `files` in `output` (made with its folders), proposing `target`."""
        os.makedirs(os.path.dirname(self.path(output)), exist_ok=True)
        extra = ["--codepage", str(code_page)] if code_page else []
        return self.pack(output, [self.payload(files, with_setup)], prompt=prompt,
                         setup_command=self.setup_command(gate=None) if with_setup else None,
                         target_dir=windows_path(target) if target else None, extra=extra)

    def assert_installed(self, target, files=FILES):
        for name, data in files.items():
            with self.subTest(file=name):
                self.assert_file(os.path.join(target, *name.split("/")), data)

    def assert_setup_ran_in(self, target):
        marker = os.path.join(target, "marker.txt")
        self.assertTrue(os.path.isfile(marker), "the setup command did not run in %s" % target)
        self.assertEqual(self.read_marker(marker)["cwd"], windows_path(target))

    def install(self, exe, target, typed=False, cwd=None, temp=None, tmp=None):
        """Starts `exe` (with that TEMP and TMP), presses OK (typing `target`
        first when `typed`, else checking that the field proposes it), waits
        for the setup command's marker in `target` and the stub's end."""
        stub = self.start(exe, cwd=cwd, temp=temp, tmp=tmp)
        stub.main.wait_text(IDC_STATUS, PROMPT)
        if typed:
            stub.main.set_text(IDC_DIRECTORY, windows_path(target))
        else:
            self.assertEqual(stub.main.text(IDC_DIRECTORY), windows_path(target))
        stub.press()
        self.wait_for_file(os.path.join(target, "marker.txt"), stub)
        self.assertEqual(stub.wait_exit(), 0)

    def wait_status_starting(self, stub, start, wait=60):
        """The status text once it starts with `start`; fails with what it shows."""
        deadline = time.monotonic() + wait
        while True:
            try:
                text = stub.status()
            except DriverError:
                self.fail("the stub's window went away before its status read %r..." % start)
            if text.startswith(start):
                return text
            if time.monotonic() > deadline:
                self.shot("unexpected-status")
                self.fail("the status reads %r, not %r..." % (text, start))
            time.sleep(0.1)


class StartFolderTest(NamesCase):
    """The installer finds itself, and its package, wherever it lies."""

    def test_started_from_folders_outside_the_code_page(self):
        rows = [
            # (what, folder of setup.exe below the scenario's folder, locale)
            ("Cyrillic", "Русский", WESTERN),
            ("CJK", "日本語", WESTERN),
            ("beyond the BMP", "emoji😀", WESTERN),
            ("Latin on a Japanese system", "café", JAPANESE),
        ]
        for index, (what, folder, locale) in enumerate(rows):
            with self.subTest(what):
                self.use_locale(locale)
                target = self.path("target-%d" % index)
                os.makedirs(target)
                exe = self.pack_files(os.path.join(folder, "setup.exe"), target)
                self.install(exe, target, cwd=self.path(folder))
                self.assert_installed(target)
                self.assert_setup_ran_in(target)

    def test_started_from_a_path_of_300_characters(self):
        folder = long_folder(self.path("long"), 300 - len("\\setup.exe"))
        target = self.path("target")
        os.makedirs(target)
        exe = self.pack_files(os.path.join(folder, "setup.exe"), target)
        self.assertEqual(len(windows_path(exe)), 300)
        # Wine's CreateProcess takes no program path beyond MAX_PATH; its
        # loader, started from a shell, does.
        stub = self.start_from_shell(exe, cwd=folder)
        stub.main.wait_text(IDC_STATUS, PROMPT)
        stub.press()
        self.wait_for_file(os.path.join(target, "marker.txt"), stub)
        self.assertEqual(stub.wait_exit(), 0)
        self.assertEqual(stub.host_process.wait(30), 0)
        self.assert_installed(target)
        self.assert_setup_ran_in(target)

    def test_look_alike_sibling_opens_its_own_package(self):
        # A best-fit mapping of the module path would turn "ā" into "a" and
        # open the neighbour's package.
        rows = [("ā_Latvija", "macron", b"macron\r\n"), ("a_Latvija", "plain", b"plain\r\n")]
        exes = {}
        for folder, kind, which in rows:
            exes[folder] = self.pack_files(os.path.join(folder, "setup.exe"), self.path("target-" + kind),
                                           files={"which.txt": which}, prompt="Package: " + kind)
        for folder, kind, which in rows:
            with self.subTest(folder):
                target = self.path("target-" + kind)
                os.makedirs(target)
                stub = self.start(exes[folder], cwd=self.path(folder))
                stub.main.wait_text(IDC_STATUS, "Package: " + kind)
                stub.press()
                self.wait_for_file(os.path.join(target, "marker.txt"), stub)
                self.assertEqual(stub.wait_exit(), 0)
                self.assert_file(os.path.join(target, "which.txt"), which)
        for _, kind, _ in rows:
            self.assertEqual(sorted(os.listdir(self.path("target-" + kind))),
                             ["marker.txt", "morla-e2e-setup.exe", "which.txt"])


class TargetTest(NamesCase):
    """Targets typed into the folder field, and the folder it proposes."""

    # Names that make every file of the package lie beyond 260 characters.
    DEEP = {"deep-" + "d" * 120 + "/" + "f" * 120 + ".bin": bytes(range(256)) * 50, "top.txt": b"top\r\n"}

    def test_typed_cjk_target(self):
        target = self.path("目标")
        os.makedirs(target)
        exe = self.pack_files("setup.exe")
        self.install(exe, target, typed=True)
        self.assert_installed(target)
        self.assert_setup_ran_in(target)

    def test_typed_target_beyond_260_characters(self):
        target = long_folder(self.path("long"), 280)
        exe = self.pack_files("setup.exe", files=self.DEEP, with_setup=False)
        stub = self.start(exe)
        stub.main.wait_text(IDC_STATUS, PROMPT)
        stub.main.set_text(IDC_DIRECTORY, windows_path(target))
        stub.press()
        self.assertEqual(stub.wait_exit(60), 0)
        self.assert_installed(target, self.DEEP)
        self.assertGreater(len(windows_path(os.path.join(target, *list(self.DEEP)[0].split("/")))), 500)

    def test_proposed_folder_outside_the_code_page(self):
        temp = self.path("Временные")
        tmp = self.path("временная-tmp")
        missing = self.path("no-such-temp")
        rows = [
            # (what, TEMP, TMP, the folder proposed)
            ("TEMP", temp, None, temp),
            ("TMP when TEMP does not exist", missing, tmp, tmp),
        ]
        for index, (what, temp_value, tmp_value, proposed) in enumerate(rows):
            with self.subTest(what):
                os.makedirs(proposed)
                exe = self.pack_files("setup-%d.exe" % index)
                self.install(exe, proposed, temp=windows_path(temp_value),
                             tmp=windows_path(tmp_value) if tmp_value else None)
                self.assert_installed(proposed)
                self.assert_setup_ran_in(proposed)
        self.assertFalse(os.path.exists(missing))


class CreateFailureTest(NamesCase):
    """A file that cannot be created stops the installation where a user sees it."""

    def assert_names(self, status, target, failing):
        """The status names the file that failed, or the folder on its way, as
        in the package or as a full path; a text too long for the status line
        ends in "..." after a whole character."""
        shown = status[len(CREATE_FAILED):].replace("\\", "/")
        parts = failing.split("/")
        names = set()
        for count in range(1, len(parts) + 1):
            names.add("/".join(parts[:count]))
            names.add(windows_path(os.path.join(target, *parts[:count])).replace("\\", "/"))
        if shown in names:
            return
        cut = shown[:-3] if shown.endswith("...") else None
        self.assertTrue(cut and any(name.startswith(cut) and len(name) > len(cut) for name in names),
                        "the status %r names none of %s" % (status, sorted(names)))

    def test_uncreatable_files_stop_the_installation(self):
        # Linux refuses a name of more than 255 bytes: 200 "é" are 200 bytes in
        # code page 1252, which the package allows, and 400 in UTF-8 on disk.
        # No such file can be packed here: the package gets a placeholder of
        # the same length, and the name is put in its place.
        long_name = "b-" + "é" * 200 + ".txt"
        placeholder = "b-" + "e" * 200 + ".txt"
        files = {"a-first.txt": b"first\r\n", "c-last.txt": b"last\r\n"}
        rows = [
            # (what, extra package files, failing name, files already in the target, read-only target)
            ("read-only folder", {}, "a-first.txt", {}, True),
            ("folder taken by a file", {"b-sub/inner.txt": b"inner\r\n"}, "b-sub/inner.txt",
             {"b-sub": b"a file, not a folder\r\n"}, False),
            ("name the file system refuses", {placeholder: b"long\r\n"}, long_name, {}, False),
        ]
        for index, (what, extra, failing, existing, read_only) in enumerate(rows):
            with self.subTest(what):
                target = self.path("target-%d" % index)
                if read_only:
                    self.read_only_folder(target)
                else:
                    os.makedirs(target)
                    self.make_tree(target, existing)
                exe = self.pack_files("setup-%d.exe" % index, target, files=dict(files, **extra))
                if placeholder in extra:
                    entry = packages.read(exe).entry(placeholder)
                    exe = packages.patch(exe, self.path("setup-%d-long-name.exe" % index),
                                         {entry.entry_at + 1: long_name.encode("cp1252")}, fix_crc=True)
                stub = self.start(exe)
                stub.main.wait_text(IDC_STATUS, PROMPT)
                stub.press()
                status = self.wait_status_starting(stub, CREATE_FAILED)
                self.assert_names(status, target, failing)
                stub.main.wait_text(IDC_MAIN_BUTTON, "OK")
                self.shot("create-failed-" + what)
                stub.press()
                self.assertEqual(stub.wait_exit(), 0)
                # Nothing after the failing file, no setup command, no cut-off name.
                on_disk = sorted(os.listdir(target))
                expected = sorted(set(existing) | ({"a-first.txt"} if failing > "a-first.txt" else set()))
                self.assertEqual(on_disk, expected)
                if "a-first.txt" in expected:
                    self.assert_file(os.path.join(target, "a-first.txt"), b"first\r\n")
                for name, data in existing.items():
                    self.assert_file(os.path.join(target, name), data)


class ResumeFromNamesTest(NamesCase):
    def test_resume_from_a_folder_outside_the_code_page(self):
        # The folder is typed: code page 1252 cannot hold it as the package's default.
        target = self.path("цель")
        os.makedirs(target)
        payload = self.payload()
        os.makedirs(self.path("установщик"))
        exe = self.pack(os.path.join("установщик", "setup.exe"), [payload], prompt=PROMPT,
                        setup_command=self.setup_command())
        marker = os.path.join(target, "marker.txt")
        stub = self.start(exe)
        stub.main.wait_text(IDC_STATUS, PROMPT)
        stub.main.set_text(IDC_DIRECTORY, windows_path(target))
        stub.press()
        self.wait_for_file(marker, stub)
        self.session.call("send", stub.main.hwnd, WM_ENDSESSION, 1, 0, 10000)
        command_line = self.run_once_value()
        self.assertEqual(command_line, '"%s" -REBOOT' % windows_path(exe))
        self.assertEqual(self.session.call("regget", "HKCU", RESUME_KEY, windows_path(exe)), windows_path(target))
        open(self.gate(target), "w").close()
        self.assertEqual(stub.wait_exit(), 0)
        os.remove(marker)

        # The next logon runs the RunOnce command line as it stands.
        self.session.call("regdel", "HKCU", RUNONCE_KEY, "Morla")
        resumed = self.start(exe, command_line=command_line)
        resumed.main.wait_text(IDC_STATUS, RESUME_PROMPT)
        resumed.press()
        self.wait_for_file(marker, resumed)
        self.assertEqual(resumed.wait_exit(), 0)
        self.assert_setup_ran_in(target)
        self.assert_installed(target)


class CodePageTest(NamesCase):
    """Names stored in the code page morla-pack was told, whatever the system's."""

    def test_package_code_page_differs_from_the_system(self):
        rows = [
            # (what, the package's code page, locale, files)
            ("Cyrillic names on a Western system", 1251, WESTERN,
             {"отчёт.txt": b"report\r\n", "Папка/файл.bin": bytes(range(256)) * 50}),
            # Shift-JIS puts 0x5C, the separator, as the second byte of each of these.
            ("Japanese names with a trail byte 0x5C", 932, JAPANESE,
             {"表.txt": b"table\r\n", "予定/ソース.bin": bytes(range(256)) * 50, "ソ/表/予.txt": b"deep\r\n"}),
        ]
        for index, (what, code_page, locale, files) in enumerate(rows):
            with self.subTest(what):
                self.use_locale(locale)
                target = self.path("target-%d" % index)
                os.makedirs(target)
                exe = self.pack_files("setup-%d.exe" % index, target, files=files, code_page=code_page)
                self.install(exe, target)
                self.assert_installed(target, files)
                self.assert_setup_ran_in(target)
                tops = {name.split("/")[0] for name in files}
                self.assertEqual(sorted(os.listdir(target)), sorted(tops | {"marker.txt", "morla-e2e-setup.exe"}))


class RenameToNamesTest(NamesCase):
    def test_rename_to_a_name_outside_the_code_page(self):
        target = self.path("target")
        self.make_tree(target, {"a.txt": b"old a"})
        exe = self.pack_files("setup.exe", target, files={"a.txt": b"new a", "b.txt": b"new b"})
        stub = self.start(exe)
        stub.main.wait_text(IDC_STATUS, PROMPT)
        stub.press()
        dialog = stub.dialog("File Exists")
        dialog.wait_text(FE_MESSAGE, FILE_EXISTS + "a.txt")
        dialog.click(FE_RENAME)
        save_as = stub.dialog("New Name")
        name_field = Window(self, self.session.call("findchild", save_as.hwnd, "Edit", SAVE_AS_NAME), "name")
        name_field.wait_text(0, "a.txt")
        name_field.set_text(0, windows_path(os.path.join(target, "отчёт.txt")))
        self.shot("new-name-cyrillic")
        save_as.click(SAVE_AS_OK)
        save_as.wait_gone()
        self.wait_for_file(os.path.join(target, "marker.txt"), stub)
        self.assertEqual(stub.wait_exit(), 0)
        self.assert_file(os.path.join(target, "отчёт.txt"), b"new a")
        self.assert_file(os.path.join(target, "a.txt"), b"old a")
        self.assert_file(os.path.join(target, "b.txt"), b"new b")
        self.assertEqual(sorted(os.listdir(target)), ["a.txt", "b.txt", "marker.txt", "morla-e2e-setup.exe",
                                                      "отчёт.txt"])
