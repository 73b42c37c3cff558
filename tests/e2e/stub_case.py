"""The pieces every end-to-end scenario uses: a started stub and its windows,
test folders, packages, and screenshots of each checked state."""

import os
import re
import shutil
import stat
import subprocess
import time
import unittest

import packages
from wine_session import WINE_LOADERS, DriverError, windows_path

IDCANCEL = 2
IDC_STATUS = 1009
IDC_DIRECTORY_LABEL = 1011
IDC_DIRECTORY = 1012
IDC_MAIN_BUTTON = 1013

# The File Exists dialog.
FE_REPLACE = 1001
FE_SKIP = 1002
FE_RENAME = 1003
FE_STOP_ASKING = 1004
FE_MESSAGE = 1006

# The Save-As dialog's folder box, file name field and buttons.
SAVE_AS_FOLDER = 1137
SAVE_AS_NAME = 1148
SAVE_AS_OK = 1
SAVE_AS_CANCEL = 2

WM_CLOSE = 0x0010
WM_ENDSESSION = 0x0016
WM_COMMAND = 0x0111
WM_SYSCOMMAND = 0x0112
SC_CLOSE = 0xF060

FILE_ATTRIBUTE_READONLY = 0x01
FILE_ATTRIBUTE_HIDDEN = 0x02
FILE_ATTRIBUTE_SYSTEM = 0x04

RUNONCE_KEY = r"Software\Microsoft\Windows\CurrentVersion\RunOnce"
PRODUCT_KEY = r"Software\Morla"
RESUME_KEY = r"Software\Morla\Resume"

SETUP_HELPER = "morla-e2e-setup.exe"

# The first window of a stub in a fresh prefix can take a while.
WINDOW_WAIT = 60
# Extraction of the small packages plus the setup command's start.
INSTALL_WAIT = 90


class Config:
    """Set once by run_e2e before the scenarios run."""
    arch = None  # the stub's: i686 or x86_64
    session = None
    stub = None
    setup_helper = None
    admin_setup_helper = None  # its manifest asks for administrator rights
    pack = None
    work = None
    maker_server = None
    maker_host = None  # this run's own loopback address, recorded in every package
    root_store_helper = None
    hidden_attribute_kept = False


class Window:
    """A top-level window of the stub: the main dialog, File Exists, Save-As."""

    def __init__(self, case, hwnd, label):
        self.case = case
        self.session = case.session
        self.hwnd = hwnd
        self.label = label

    def text(self, control=0):
        return self.session.call("text", self.hwnd, control)

    def wait_text(self, control, expected, wait=20):
        """Waits until the control shows `expected`; fails with what it shows."""
        try:
            return self.session.call_ms("waittext", self.hwnd, control, expected, wait=wait)
        except DriverError as error:
            self.case.shot(self.label + "-unexpected-text")
            self.case.fail("control %d of %s: expected %r; %s" % (control, self.label, expected, error))

    def state(self, control):
        """(visible, enabled, checked) of a control."""
        return tuple(v == "1" for v in self.session.call("state", self.hwnd, control).split())

    def set_text(self, control, text):
        self.session.call("settext", self.hwnd, control, text)

    def click(self, control):
        self.session.call("click", self.hwnd, control)

    def tick(self, control):
        """A click through the check box itself, so that it keeps its own state."""
        self.session.call("bmclick", self.hwnd, control)

    def close_box(self):
        self.session.call("post", self.hwnd, WM_SYSCOMMAND, SC_CLOSE, 0)

    def escape(self):
        self.session.call("post", self.hwnd, WM_COMMAND, IDCANCEL, 0)

    def wait_gone(self, wait=20):
        self.session.call_ms("gone", self.hwnd, wait=wait)

    def wait_hidden(self, wait=20):
        self.session.call_ms("waithidden", self.hwnd, wait=wait)

    def exists(self):
        try:
            self.session.call("state", self.hwnd, 0)
            return True
        except DriverError:
            return False


class Stub:
    """A running stub process and its main dialog (None for a stub started
    without waiting for one)."""

    def __init__(self, case, pid, main):
        self.case = case
        self.session = case.session
        self.pid = pid
        self.main = main
        self.run_ms = None  # from start to end, once exit_code has seen the end
        self.left_windows = None  # what it showed when it overstayed its limit

    def alive(self):
        return self.session.call("alive", self.pid) == "1"

    def wait_exit(self, wait=30):
        return self.exit_code(wait)

    def wait_for_exit(self, wait=INSTALL_WAIT):
        """The exit code in full, all 32 bits, as a Windows parent reads it
        (Wine hands only the low eight bits to Unix); None when the process
        still ran after `wait` s, in which case it and everything it started
        are ended, after a screenshot."""
        try:
            self.session.call_ms("wait", self.pid, wait=wait)
        except DriverError:
            self.left_windows = self.session.call("windows", self.pid)
            self.case.shot("still-running")
            self.session.call("exitcode", self.pid, 0)
            return None
        answer = self.session.call("exitcode", self.pid, 0).split()
        if answer[0] != "exit":
            raise DriverError("exitcode answered %r" % " ".join(answer))
        self.run_ms = int(answer[2])
        return int(answer[1])

    def exit_code(self, wait=INSTALL_WAIT):
        """As wait_for_exit, failing the scenario when the process overstays."""
        code = self.wait_for_exit(wait)
        if code is None:
            self.case.fail("%s did not end within %s s and was ended; its windows: %s"
                           % (self.label, wait, self.left_windows or "none"))
        return code

    def windows(self, visible_only=False):
        """The process's top-level windows as the driver describes them, one line each."""
        lines = self.session.call("windows", self.pid).splitlines()
        return [line for line in lines if not visible_only or " visible=1 " in line]

    def hidden_window(self, caption, wait=WINDOW_WAIT):
        """A top-level window of the process by caption, shown or not."""
        try:
            hwnd = self.session.call_ms("findany", self.pid, caption, wait=wait)
        except DriverError:
            self.case.fail("no %r window, hidden or not; windows: %s" % (caption, self.windows()))
        return Window(self.case, hwnd, caption.replace(" ", "-") + "-hidden")

    @property
    def label(self):
        return "process %s" % self.pid

    def dialog(self, caption, wait=WINDOW_WAIT):
        try:
            hwnd = self.session.call_ms("find", self.pid, caption, wait=wait)
        except DriverError:
            self.case.shot("no-" + caption.replace(" ", "-"))
            self.case.fail("no %r window; windows: %s" % (caption, self.session.call("windows", self.pid)))
        return Window(self.case, hwnd, caption.replace(" ", "-"))

    def press(self):
        self.main.click(IDC_MAIN_BUTTON)

    def status(self):
        return self.main.text(IDC_STATUS)

    def button(self):
        return self.main.text(IDC_MAIN_BUTTON)


class StubCase(unittest.TestCase):
    """One scenario: its own folder, packages, stubs and screenshots."""

    maxDiff = None

    def setUp(self):
        self.session = Config.session
        name = self.id().split(".")[-1]
        self.dir = os.path.join(Config.work, "cases", name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.logs = os.path.join(self.dir, "logs")
        os.makedirs(self.logs)
        self.shots_dir = os.path.join(Config.work, "screenshots")
        os.makedirs(self.shots_dir, exist_ok=True)
        self.shot_count = 0
        self.stubs = []
        self.host_processes = []
        self.gates = []
        self.forget_resume()

    def tearDown(self):
        # Lets every setup helper go, then ends what is still running.
        for gate in self.gates:
            open(gate, "w").close()
        for stub in self.stubs:
            try:
                if stub.alive():
                    self.shot("left-running")
                    # The driver that started it, which may run under another locale.
                    stub.session.call("kill", stub.pid)
            except DriverError:
                pass
        for process in self.host_processes:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(10)
        self.forget_resume()

    # -- registry ------------------------------------------------------------

    def forget_resume(self):
        self.session.call("regdel", "HKCU", RUNONCE_KEY, "Morla")
        self.session.call("regdelkey", "HKCU", RESUME_KEY)
        self.session.call("regdelkey", "HKCU", PRODUCT_KEY)

    def registry_value(self, key, name):
        """A text value under HKCU, or None when it or its key is absent."""
        try:
            return self.session.call("regget", "HKCU", key, name)
        except DriverError as error:
            if "absent" in str(error):
                return None
            raise

    def run_once_value(self):
        """The RunOnce value "Morla", or None."""
        return self.registry_value(RUNONCE_KEY, "Morla")

    # -- files ---------------------------------------------------------------

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def make_tree(self, root, files):
        """files: {relative path: bytes | (bytes, mtime, mode)}; returns the root."""
        for relative, item in files.items():
            data, mtime, mode = (item, None, None) if isinstance(item, bytes) else item
            full = os.path.join(root, relative)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
            if mtime is not None:
                os.utime(full, (mtime, mtime))
            if mode is not None:
                os.chmod(full, mode)
        return root

    def add_setup_helper(self, root):
        shutil.copy(Config.setup_helper, os.path.join(root, SETUP_HELPER))

    def setup_command(self, marker="marker.txt", gate="gate.txt"):
        """The helper's command line, relative to the extraction folder, where
        the package puts the helper as well."""
        return "%s %s %s" % (SETUP_HELPER, marker, gate) if gate else "%s %s" % (SETUP_HELPER, marker)

    def pack(self, name, inputs, **options):
        output = self.path(name)
        extra = list(options.pop("extra", ()))
        if "--maker-host" not in extra:
            extra += ["--maker-host", Config.maker_host]
        options["extra"] = extra
        return packages.build(Config.pack, Config.stub, output, inputs, self.logs,
                              env=self.session.env, **options)

    def read_marker(self, path):
        with open(path, encoding="utf-8") as f:
            return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)

    def wait_for_file(self, path, stub, wait=INSTALL_WAIT, unseen=False):
        """Waits for a file the setup helper writes; fails early when the stub
        ended, or, with `unseen`, when it shows any window at all."""
        deadline = time.monotonic() + wait
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                self.shot("no-marker")
                self.fail("%s did not appear; windows: %s" % (path, self.session.call("windows", stub.pid)))
            if unseen:
                self.assert_no_visible_window(stub)
            # The helper may write the file and the stub end between two looks.
            if not stub.alive() and not os.path.exists(path):
                self.fail("the stub ended before %s appeared" % path)
            time.sleep(0.05)

    def read_only_folder(self, path):
        """A folder where nothing can be created; root ignores the mode bits,
        so for root the folder is made immutable as well."""
        os.makedirs(path)
        os.chmod(path, 0o555)
        # Cleanups run last first: the flag goes before the mode is restored.
        self.addCleanup(os.chmod, path, 0o755)
        if os.geteuid() == 0:
            subprocess.run(["chattr", "+i", path], check=True, stdin=subprocess.DEVNULL, timeout=30)
            self.addCleanup(subprocess.run, ["chattr", "-i", path], stdin=subprocess.DEVNULL, timeout=30)
        return path

    def gate(self, folder, name="gate.txt"):
        path = os.path.join(folder, name)
        self.gates.append(path)
        return path

    # -- stubs ---------------------------------------------------------------

    def set_temp(self, temp, tmp):
        """TEMP and TMP for what the driver starts next (None: unset)."""
        for name, value in (("TEMP", temp), ("TMP", tmp)):
            if value is None:
                self.session.call("unsetenv", name)
            else:
                self.session.call("setenv", name, value)

    @staticmethod
    def command_line(exe, arguments=""):
        return '"%s"' % windows_path(exe) + (" " + arguments if arguments else "")

    def _begin(self, verb, exe, arguments, cwd, temp, tmp, command_line):
        """Starts a program through the driver's `verb` with a controlled TEMP
        and TMP (None: unset) and the command line given, or else the quoted
        `exe` and `arguments`."""
        self.set_temp(temp, tmp)
        if command_line is None:
            command_line = self.command_line(exe, arguments)
        try:
            pid = self.session.call(verb, windows_path(cwd or self.dir), command_line)
        except DriverError as error:
            # Wine now and then fails a process start with ERROR_INTERNAL_ERROR
            # (1359), most often just after a driver under another locale
            # started; nothing was started, so it is tried once more.
            if "CreateProcess failed: 1359" not in str(error):
                raise
            time.sleep(1)
            pid = self.session.call(verb, windows_path(cwd or self.dir), command_line)
        stub = Stub(self, pid, None)
        self.stubs.append(stub)
        return stub

    def start(self, exe, arguments="", cwd=None, temp=None, tmp=None, command_line=None):
        """Starts a stub with a controlled TEMP and TMP (None: unset) and waits
        for its main dialog."""
        stub = self._begin("spawn", exe, arguments, cwd, temp, tmp, command_line)
        stub.main = stub.dialog("Morla")
        return stub

    def launch(self, exe, arguments="", cwd=None, temp=None, tmp=None, command_line=None):
        """Starts a program with exactly this command line (by default the
        quoted `exe` and `arguments`) in a job of its own, without waiting for
        any window: its windows can be driven through the Stub it returns, and
        its exit code read in full with exit_code or wait_for_exit."""
        return self._begin("launch", exe, arguments, cwd, temp, tmp, command_line)

    def run_to_exit(self, exe, arguments="", wait=INSTALL_WAIT, **options):
        """Launches `exe` and answers its exit code in full; fails when it
        does not end by itself within `wait` s. `options` as for launch."""
        return self.launch(exe, arguments, **options).exit_code(wait)

    def start_extraction(self, exe, prompt, target=None):
        """Starts a stub, waits for its prompt, types `target` (when given) as
        the directory and presses the main button."""
        stub = self.start(exe)
        stub.main.wait_text(IDC_STATUS, prompt)
        if target is not None:
            stub.main.set_text(IDC_DIRECTORY, windows_path(target))
        stub.press()
        return stub

    def start_from_shell(self, exe, cwd=None):
        """Starts a stub the way a person does, `wine setup.exe` from a shell
        with the Wine loader of the stub's architecture, and adopts its process
        once its dialog is up."""
        loader = WINE_LOADERS[Config.arch]
        name = os.path.join(self.logs, os.path.basename(loader) + "-" + os.path.basename(exe))
        with open(name + ".out", "wb") as out, open(name + ".err", "wb") as err:
            process = subprocess.Popen([loader, exe], stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                       cwd=cwd or self.dir, env=self.session.env)
        self.host_processes.append(process)
        stub = Stub(self, "0", None)
        stub.main = stub.dialog("Morla")
        stub.pid = self.session.call("attach", stub.main.hwnd)
        self.stubs.append(stub)
        stub.host_process = process
        return stub

    def shot(self, label):
        """Saves the screen as it is now, for a person to look at."""
        self.shot_count += 1
        name = "%s-%02d-%s.png" % (self.id().split(".")[-1], self.shot_count, re.sub(r"[^\w.-]", "_", label))
        return self.session.screenshot(os.path.join(self.shots_dir, name))

    # -- checks --------------------------------------------------------------

    def assert_exit(self, stub, expected, wait=INSTALL_WAIT):
        """The process ends by itself within `wait` s with exactly `expected`."""
        code = stub.exit_code(wait)
        if code != expected:
            self.fail("exit code %d (0x%X), expected %d" % (code, code, expected))

    def assert_no_visible_window(self, stub):
        visible = stub.windows(visible_only=True)
        if visible:
            self.shot("visible-window")
            self.fail("%s shows windows: %s" % (stub.label, visible))

    def assert_file(self, path, data):
        self.assertTrue(os.path.isfile(path), "%s is missing" % path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data, "contents of %s" % path)

    def assert_read_only(self, path, read_only):
        writable = bool(os.stat(path).st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH))
        self.assertEqual(not writable, read_only, "write permission of %s" % path)
        attributes = int(self.session.call("attributes", windows_path(path)))
        self.assertEqual(bool(attributes & FILE_ATTRIBUTE_READONLY), read_only, "attributes of %s" % path)
