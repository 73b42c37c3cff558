"""A Wine prefix on a private Xvfb display, and the UI driver running in it.

Every wait has a time limit. Wine's output goes to files, never to pipes:
Wine's helper processes inherit the handles and would keep a pipe open.

Code pages: a Wine process takes its ANSI code page from its Unix locale when
it starts, not from the prefix (made once, under any LANG) and not from LANG
in the Windows environment (set there, it reaches no child). A program that
the driver starts gets the driver's Unix locale, so each locale needs a
driver started under it; `locale_session` gives one, in the same prefix and
display. Measured with wine64 8.0: C.UTF-8 gives 1252, ru_RU.UTF-8 1251,
ja_JP.UTF-8 932; a locale that is not installed gives 1252 and no file name
outside ASCII can be created.
"""

import copy
import os
import select
import shutil
import subprocess
import time
import unittest

WINE64 = "/usr/lib/wine/wine64"
# Started from a shell, a loader runs a program of its own architecture
# directly; wine64 hands a 32-bit one to CreateProcess, which takes no path
# beyond MAX_PATH.
WINE_LOADERS = {"x86_64": WINE64, "i686": "/usr/lib/wine/wine"}
WINESERVER = "/usr/lib/wine/wineserver"

# No Mono or Gecko installer dialogs; they would wait for a user forever.
DLL_OVERRIDES = "mscoree,mshtml="
# A zone without daylight saving and far from UTC, so that a file time that
# went through a local-time conversion shows up as a nine-hour shift.
TIME_ZONE = "JST-9"
SCREEN = (1024, 768)


ARCHITECTURES = tuple(WINE_LOADERS)


def arch_result(arch):
    """A test result class whose every line names the stub's architecture."""

    class ArchResult(unittest.TextTestResult):
        def getDescription(self, test):
            return "[%s] %s" % (arch, super().getDescription(test))

    return ArchResult


class DriverError(Exception):
    """A driver command answered with an error or not at all."""


def windows_path(path):
    """The path under which Wine's Z: drive shows a host path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def _escape(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t")
            .replace("\r", "\\r").replace("\n", "\\n"))


def _unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            i += 1
            c = {"t": "\t", "r": "\r", "n": "\n"}.get(text[i], text[i])
        out.append(c)
        i += 1
    return "".join(out)


def _wait_for(predicate, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while True:
        if predicate():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


class Xvfb:
    """An X server on the first free display; Xvfb picks it and tells us."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.process = None
        self.display = None

    def start(self, timeout=30):
        read_end, write_end = os.pipe()
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN,
                 "-nolisten", "tcp", "-noreset"],
                stdout=log, stderr=log, stdin=subprocess.DEVNULL, pass_fds=(write_end,))
        os.close(write_end)
        try:
            data = b""
            deadline = time.monotonic() + timeout
            while not data.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not report its display")
                chunk = os.read(read_end, 64)
                if not chunk:
                    raise RuntimeError("Xvfb ended before it reported its display")
                data += chunk
        finally:
            os.close(read_end)
        self.display = ":" + data.decode().strip()
        return self.display

    def stop(self):
        if self.process is None:
            return
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(10)
        self.process = None


class WineSession:
    """Xvfb, a prefix under `work_dir`, and a running UI driver."""

    def __init__(self, work_dir, driver_exe, fresh_prefix=False, display=None, locale=None):
        """With `display` the windows go to that X display (a person's screen)
        as ordinary windows; without, to a private Xvfb in a virtual desktop.
        With `locale` (a Unix locale) Wine runs under it, else under the caller's."""
        self.work_dir = os.path.abspath(work_dir)
        self.driver_exe = driver_exe
        self.fresh_prefix = fresh_prefix
        self.display = display
        self.prefix = os.path.join(self.work_dir, "prefix")
        self.logs = os.path.join(self.work_dir, "logs")
        self.channel = os.path.join(self.work_dir, "channel")
        self.xvfb = Xvfb(os.path.join(self.logs, "xvfb.log"))
        self.env = None
        self.driver = None
        self.sequence = 0
        self.locale = locale
        self.driver_log = "driver"
        self.others = {}  # further drivers by locale

    # -- life cycle ---------------------------------------------------------

    def start(self):
        os.makedirs(self.logs, exist_ok=True)
        display = self.display or self.xvfb.start()
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=self.prefix, DISPLAY=display, WINEDEBUG="-all",
                        WINEDLLOVERRIDES=DLL_OVERRIDES, TZ=TIME_ZONE)
        for name in ("WINELOADER", "WINESERVER", "WINEARCH"):
            self.env.pop(name, None)
        if self.locale:
            self._set_locale(self.env, self.locale)
        self._prepare_prefix()
        self._start_driver()

    def locale_session(self, locale):
        """This session as seen by a driver started under `locale` (a Unix
        locale such as ja_JP.UTF-8): what it starts gets that code page. Made
        once and kept until the session stops."""
        if locale == self.locale:
            return self
        if locale not in self.others:
            other = copy.copy(self)
            other.locale = locale
            other.others = {}
            other.env = dict(self.env)
            self._set_locale(other.env, locale)
            other.channel = os.path.join(self.work_dir, "channel-" + locale)
            other.driver_log = "driver-" + locale
            other._launch_driver()
            self.others[locale] = other
        return self.others[locale]

    @staticmethod
    def _set_locale(env, locale):
        env["LANG"] = locale
        for name in ("LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"):
            env.pop(name, None)

    def stop(self):
        for other in self.others.values():
            other._quit_driver()
        try:
            self._quit_driver()
        finally:
            if self.env is not None:
                # Ends every process of this prefix and nothing else.
                self._run_logged([WINESERVER, "-k"], "wineserver-kill", timeout=30, check=False)
            for driver in [self.driver] + [other.driver for other in self.others.values()]:
                if driver is not None:
                    try:
                        driver.wait(10)
                    except subprocess.TimeoutExpired:
                        driver.kill()
                        driver.wait(10)
            self.xvfb.stop()

    def _quit_driver(self):
        if self.driver is not None and self.driver.poll() is None:
            try:
                self.call("quit", timeout=5)
            except DriverError:
                pass

    def _run_logged(self, argv, name, timeout, check=True):
        out = os.path.join(self.logs, name + ".out")
        err = os.path.join(self.logs, name + ".err")
        with open(out, "wb") as o, open(err, "wb") as e:
            try:
                result = subprocess.run(argv, stdout=o, stderr=e, stdin=subprocess.DEVNULL,
                                        env=self.env, cwd=self.work_dir, timeout=timeout)
            except subprocess.TimeoutExpired:
                if check:
                    raise
                return None
        if check and result.returncode != 0:
            raise RuntimeError("%s failed with %d; see %s" % (name, result.returncode, err))
        return result.returncode

    def _prepare_prefix(self):
        ready = os.path.join(self.prefix, ".morla-ready")
        # A prefix left running by an earlier run that was killed.
        self._run_logged([WINESERVER, "-k"], "wineserver-stale", timeout=30, check=False)
        if self.fresh_prefix or not os.path.exists(ready):
            shutil.rmtree(self.prefix, ignore_errors=True)
            self._run_logged([WINE64, "wineboot", "-i"], "wineboot", timeout=300)
            # wineboot returns while the 32-bit half of a WoW64 prefix may still
            # be writing its registry; the prefix is ready once all has ended.
            self._run_logged([WINESERVER, "-w"], "wineserver-settle", timeout=300, check=False)
            with open(ready, "w") as f:
                f.write("created by the end-to-end tests\n")

    def _start_driver(self):
        self._launch_driver()
        # Under Xvfb one virtual desktop holds every window: Wine draws the
        # captions and frames itself, and hiding a window does not wait two
        # seconds for a window manager that Xvfb does not have. On a person's
        # screen the windows are ordinary ones. Wine reads this when its
        # desktop starts, so a prefix set the other way is restarted once.
        desktop = None if self.display else "Default"
        explorer = r"Software\Wine\Explorer"
        if self._registry_value(explorer, "Desktop") == desktop:
            return
        if desktop is None:
            self.call("regdel", "HKCU", explorer, "Desktop")
        else:
            self.call("regset", "HKCU", explorer, "Desktop", desktop)
            self.call("regset", "HKCU", explorer + r"\Desktops", desktop, "%dx%d" % SCREEN)
        self.call("quit", timeout=10)
        self.driver.wait(30)
        self._run_logged([WINESERVER, "-k"], "wineserver-restart", timeout=30, check=False)
        self._launch_driver()

    def _registry_value(self, key, name):
        try:
            return self.call("regget", "HKCU", key, name)
        except DriverError:
            return None

    def _launch_driver(self):
        shutil.rmtree(self.channel, ignore_errors=True)
        os.makedirs(self.channel)
        self.sequence = 0
        out = open(os.path.join(self.logs, self.driver_log + ".out"), "wb")
        err = open(os.path.join(self.logs, self.driver_log + ".err"), "wb")
        with out, err:
            self.driver = subprocess.Popen(
                [WINE64, self.driver_exe, "--serve", windows_path(self.channel)],
                stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=self.env, cwd=self.work_dir)
        # The first program of a prefix takes the longest; this is the warm-up.
        if self.call("ping", timeout=120) != "pong":
            raise DriverError("the driver did not answer its ping")

    # -- the driver ---------------------------------------------------------

    def call(self, *fields, timeout=20):
        """Runs one driver command and returns its value; raises DriverError on 'err'."""
        self.sequence += 1
        request = os.path.join(self.channel, "req-%d.txt" % self.sequence)
        response = os.path.join(self.channel, "resp-%d.txt" % self.sequence)
        with open(request + ".part", "w", encoding="utf-8") as f:
            f.write("\t".join(_escape(str(x)) for x in fields) + "\n")
        os.rename(request + ".part", request)
        if not _wait_for(lambda: os.path.exists(response) or self.driver.poll() is not None, timeout):
            raise DriverError("no answer to %r within %s s" % (fields, timeout))
        if not os.path.exists(response):
            raise DriverError("the driver ended (%s) during %r" % (self.driver.returncode, fields))
        with open(response, encoding="utf-8") as f:
            line = f.read().rstrip("\n")
        os.remove(response)
        status, _, value = line.partition("\t")
        value = _unescape(value)
        if status != "ok":
            raise DriverError("%s: %s" % (" ".join(str(x) for x in fields[:3]), value))
        return value

    def call_ms(self, verb, *fields, wait):
        """A command whose last field is a wait in seconds; the answer may take that long."""
        return self.call(verb, *fields, int(wait * 1000), timeout=wait + 20)

    # -- conveniences -------------------------------------------------------

    def screenshot(self, path, window="root"):
        """The whole screen, or the X window of that id or name."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", window, path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=60, check=False)
        return path

    def wine_command(self, argv, name, timeout=60):
        """Runs a Wine program to its end, its output in the log folder."""
        return self._run_logged([WINE64] + list(argv), name, timeout=timeout)
