#!/usr/bin/env python3
"""Tests of morla-maker-server: the real server runs as a subprocess on port 80
of its own loopback address and is spoken to over raw sockets, as the
installer speaks: a bare "GET path" line, then everything until the close;
hundreds of such connections at once for its limits and its stop. --check runs
without a server.

MORLA_MAKER_SERVER names the server program.
"""
import concurrent.futures
import datetime
import json
import os
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
from publisher_key import PublisherKey  # noqa: E402

SERVER = os.environ.get("MORLA_MAKER_SERVER",
                        os.path.join(HERE, "..", "..", "tools", "maker-server", "morla-maker-server"))

SCRIPT = "/cgi-sys/cgiwrap/zip/getScript.pl?id="
MIRROR = "/cgi-sys/cgiwrap/zip/ftp_error.pl?"
REPORT = "/cgi-sys/cgiwrap/zip/scriptError.pl?"
SIGNATURE = "/cgi-sys/cgiwrap/zip/getSignature.pl?id="
SECRET = b"secret outside the server's folders\n"
START_SECONDS = 30
# The server as root without the right to pass over file permissions: the owner's
# bits then hold for it as for any service user.
OWNER_RIGHTS_ONLY = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search"]

_addresses = {}


def next_address(net):
    """A loopback address of its own for every server a test starts; each test
    class has its own net so that groups run in parallel do not meet."""
    host = _addresses.get(net, 0) + 1
    _addresses[net] = host
    return f"127.61.{net}.{host}"


def exchange(address, data, port=80, source=None, timeout=15):
    """Send data, then read until the server closes the connection."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        if source:
            s.bind((source, 0))
        s.connect((address, port))
        s.sendall(data)
        received = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                return received
            received += piece


def get(address, path, **kwargs):
    return exchange(address, b"GET " + path.encode("latin-1") + b"\r\n", **kwargs)


def noise(size, seed=7):
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        out += (x >> 32).to_bytes(4, "little")
    return bytes(out[:size])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class ServerCase(unittest.TestCase):
    """A scratch tree (scripts/, mirror/, reports.jsonl, a secret beside them)
    and the server started on it."""
    NET = 0

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="maker-server-")
        self.root = self.scratch.name
        self.scripts = os.path.join(self.root, "scripts")
        self.mirror = os.path.join(self.root, "mirror")
        self.reports = os.path.join(self.root, "reports.jsonl")
        self.secret = os.path.join(self.root, "secret")
        os.mkdir(self.scripts)
        os.mkdir(self.mirror)
        write(self.secret, SECRET)
        self.process = None

    def tearDown(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.scratch.cleanup()

    def launch(self, *extra, address=None, wrapper=()):
        """Start the server, under the command `wrapper` when given; returns the
        process without waiting for it."""
        self.address = address or next_address(self.NET)
        self.stdout = os.path.join(self.root, "server.out")
        self.stderr = os.path.join(self.root, "server.err")
        args = [*wrapper, sys.executable, SERVER, "--scripts", self.scripts, "--mirror", self.mirror,
                "--reports", self.reports, "--address", self.address, *extra]
        with open(self.stdout, "wb") as out, open(self.stderr, "wb") as err:
            self.process = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        return self.process

    def start(self, *extra, wrapper=()):
        self.launch(*extra, wrapper=wrapper)
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            if f"listening on {self.address}:80" in self.output():
                return
            if self.process.poll() is not None:
                self.fail(f"server ended with {self.process.returncode}: {self.errors()}")
            time.sleep(0.05)
        self.fail("server did not say where it listens")

    def output(self):
        with open(self.stdout, encoding="utf-8", errors="replace") as f:
            return f.read()

    def errors(self):
        with open(self.stderr, encoding="utf-8", errors="replace") as f:
            return f.read()

    def access_log_mentions(self, text):
        # The log line is written after the connection is closed: give it a moment.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if text in self.errors():
                return True
            time.sleep(0.05)
        return False

    def stop(self, signum=signal.SIGTERM):
        self.process.send_signal(signum)
        return self.process.wait(timeout=30)


class Scripts(ServerCase):
    NET = 1

    def test_script_is_served_byte_exact(self):
        cases = {
            "vcrt6": b"DOWNLOAD dl.example /rt/vcrt6.zip vcrt6.zip 1234\nUNZIP vcrt6.zip\nRUN setup.exe\n",
            "no-final-lf_1.0": b"run a.exe\nreboot",
            "full": b"RUN a.exe\n" * 100,
        }
        for name, data in cases.items():
            write(os.path.join(self.scripts, name), data)
        self.start()
        for name, data in cases.items():
            with self.subTest(name=name):
                self.assertEqual(get(self.address, SCRIPT + name), data)

    def test_a_script_that_fails_the_check_is_answered_as_an_unknown_id(self):
        cases = {
            "crlf": (b"RUN a.exe\r\nREBOOT\r\n", "crlf:1: cr:"),
            "binary-blob": (bytes(range(256)) + noise(300000), "binary-blob:1: nul:"),
            "empty": (b"", "empty:1: empty:"),
            "over-1000": (b"RUN a.exe\n" * 100 + b"REBOOT\n", "over-1000:101: length:"),
            "leading-blank": (b"RUN a.exe\n REBOOT\n", "leading-blank:2: leading-blank:"),
            "comment": (b"# runtime\nRUN a.exe\n", "comment:1: comment:"),
            "long-run-name": (b"RUN abcdefghijklmnop.exe\n", "long-run-name:1: run-name:"),
            "bad-size": (b"DOWNLOAD h /a.zip a.zip 1,5\n", "bad-size:1: size:"),
            "unknown-verb": (b"INSTALL a.exe\n", "unknown-verb:1: verb:"),
        }
        for name, (data, _) in cases.items():
            write(os.path.join(self.scripts, name), data)
        self.start()
        unknown = get(self.address, SCRIPT + "missing")
        for name, (data, problem) in cases.items():
            with self.subTest(name=name):
                self.assertEqual(get(self.address, SCRIPT + name), unknown)
                self.assertTrue(self.access_log_mentions(f"script {name!r} not served: {problem}"),
                                self.errors())
                # Said once at the start, before any request.
                self.assertIn(f" - will not serve {problem}", self.errors())
        self.assertTrue(unknown.startswith(b"<!DOCTYPE html>"), unknown)

    def test_a_large_script_that_fails_does_not_hold_up_other_clients(self):
        # A megabyte of lines, each with a fault, asked for five times ahead of a clean script.
        write(os.path.join(self.scripts, "huge"), b"RUN a.exe\r\n" * ((1 << 20) // 11))
        write(os.path.join(self.scripts, "rt"), b"RUN rt.exe\n")
        self.start()
        unknown = get(self.address, SCRIPT + "missing")
        waiting = [socket.create_connection((self.address, 80)) for _ in range(5)]
        try:
            for s in waiting:
                s.sendall(f"GET {SCRIPT}huge\r\n".encode())
            started = time.monotonic()
            self.assertEqual(get(self.address, SCRIPT + "rt"), b"RUN rt.exe\n")
            # Checking the whole file on the event loop took seconds for each request.
            self.assertLess(time.monotonic() - started, 1)
            for s in waiting:
                s.settimeout(15)
                received = b""
                while piece := s.recv(65536):
                    received += piece
                self.assertEqual(received, unknown)
        finally:
            for s in waiting:
                s.close()
        self.assertTrue(self.access_log_mentions("script 'huge' not served: huge:1: cr:"),
                        self.errors())

    def test_the_check_sees_the_script_as_it_is_when_asked_for(self):
        path = os.path.join(self.scripts, "rt")
        write(path, b"RUN rt.exe\n")
        self.start()
        self.assertEqual(get(self.address, SCRIPT + "rt"), b"RUN rt.exe\n")
        write(path, b"RUN rt.exe\r\n")
        self.assertTrue(get(self.address, SCRIPT + "rt").startswith(b"<!DOCTYPE html>"))
        write(path, b"RUN rt2.exe\n")
        self.assertEqual(get(self.address, SCRIPT + "rt"), b"RUN rt2.exe\n")

    def test_percent_escapes_in_the_id_are_accepted(self):
        write(os.path.join(self.scripts, "rt-1"), b"REBOOT\n")
        self.start()
        self.assertEqual(get(self.address, SCRIPT + "rt%2d%31"), b"REBOOT\n")

    def test_every_runtime_id_is_served_19_characters_too(self):
        for name in ["A.b-9_z", "x" * 19]:
            write(os.path.join(self.scripts, name), b"RUN %s.exe\n" % name[:8].encode())
        self.start()
        for name in ["A.b-9_z", "x" * 19]:
            with self.subTest(runtime_id=name):
                self.assertEqual(get(self.address, SCRIPT + name), b"RUN %s.exe\n" % name[:8].encode())

    def test_unknown_or_refused_ids_get_an_html_page(self):
        os.symlink(self.secret, os.path.join(self.scripts, "abs-link"))
        os.symlink("../secret", os.path.join(self.scripts, "rel-link"))
        os.mkdir(os.path.join(self.scripts, "folder"))
        # Files whose names break the runtime id rule are never asked for.
        for name in [".hidden~", "con", "Nul.txt", "...", "x" * 20]:
            write(os.path.join(self.scripts, name), b"RUN hidden.exe\n")
        self.start()
        ids = ["missing", "", "../secret", "..%2fsecret", "%2e%2e/secret", "%2E%2E%2Fsecret",
               self.secret, "%2f" + self.secret.lstrip("/"), "abs-link", "rel-link", "folder",
               ".hidden~", "con", "Nul.txt", "%2e%2e%2e", "x" * 20, ".", "..", "a\\b", "rt%00",
               "x" * 65, "id with blank"]
        for runtime_id in ids:
            with self.subTest(runtime_id=runtime_id):
                body = get(self.address, SCRIPT + runtime_id)
                self.assertTrue(body.startswith(b"<!DOCTYPE html>"), body[:80])
                self.assertNotIn(SECRET.strip(), body)
                self.assertNotIn(b"hidden.exe", body)

    def test_symlink_inside_the_scripts_folder_is_followed(self):
        write(os.path.join(self.scripts, "rt2"), b"RUN rt2.exe\n")
        os.symlink("rt2", os.path.join(self.scripts, "rt2-alias"))
        self.start()
        self.assertEqual(get(self.address, SCRIPT + "rt2-alias"), b"RUN rt2.exe\n")

    def test_http_form_gets_status_line_and_headers(self):
        write(os.path.join(self.scripts, "rt3"), b"RUN rt3.exe\n")
        self.start()
        cases = [
            ("GET", "rt3", "HTTP/1.1", b"HTTP/1.0 200 OK\r\n", b"RUN rt3.exe\n"),
            ("GET", "nothing", "HTTP/1.0", b"HTTP/1.0 404 Not Found\r\n", b"<!DOCTYPE html>"),
            ("HEAD", "rt3", "HTTP/1.1", b"HTTP/1.0 200 OK\r\n", b""),
        ]
        for method, runtime_id, version, status, body_start in cases:
            with self.subTest(method=method, runtime_id=runtime_id):
                request = f"{method} {SCRIPT}{runtime_id} {version}\r\nHost: maker\r\nUser-Agent: t\r\n\r\n"
                response = exchange(self.address, request.encode())
                head, _, body = response.partition(b"\r\n\r\n")
                self.assertTrue(response.startswith(status), response[:80])
                self.assertIn(b"Connection: close", head)
                self.assertTrue(body.startswith(body_start), body[:80])
                if method == "GET":
                    self.assertIn(f"Content-Length: {len(body)}".encode(), head)
                else:
                    self.assertEqual(body, b"")
                    self.assertIn(b"Content-Length: 12", head)


class Signatures(ServerCase):
    """The publisher's signatures beside the scripts and the mirror copies."""
    NET = 8

    def test_signatures_are_served_and_never_taken_for_scripts(self):
        key = PublisherKey(os.path.join(self.root, "keys"))
        script = b"DOWNLOAD dl.example /rt/a.zip a.zip 3\nREBOOT now\n"
        write(os.path.join(self.scripts, "vcrt6"), script)
        script_signature = key.signature(b"vcrt6", script)
        download_signature = key.signature(b"a.zip", b"abc")
        write(os.path.join(self.scripts, "vcrt6.sig"), script_signature)
        write(os.path.join(self.mirror, "dl.example", "rt", "a.zip.sig"), download_signature)
        self.start()
        self.assertEqual(get(self.address, SCRIPT + "vcrt6"), script, "a script with a note is served")
        self.assertEqual(get(self.address, SIGNATURE + "vcrt6"), script_signature)
        self.assertEqual(get(self.address, MIRROR + "server=dl.example&fileURL=/rt/a.zip.sig&id=vcrt6"),
                         download_signature)
        self.assertTrue(get(self.address, SIGNATURE + "other").startswith(b"<!DOCTYPE html>"))
        self.assertTrue(get(self.address, SCRIPT + "vcrt6.sig").startswith(b"<!DOCTYPE html>"),
                        "a signature is no script")
        self.assertNotIn("will not serve", self.errors(), "nor checked as one at start")


class Mirror(ServerCase):
    NET = 2

    def request(self, host, path, runtime_id="rt1"):
        return get(self.address, f"{MIRROR}server={host}&fileURL={path}&id={runtime_id}")

    def test_mirror_layout(self):
        by_host = noise(70000, seed=1)
        by_name = noise(5000, seed=2)
        shadowed = b"only when the host has no copy"
        query_file = b"a path with its own query"
        write(os.path.join(self.mirror, "dl.example.com", "runtimes", "v1", "rt.zip"), by_host)
        write(os.path.join(self.mirror, "rt.zip"), shadowed)
        write(os.path.join(self.mirror, "other.zip"), by_name)
        write(os.path.join(self.mirror, "cdn.example", "get?f=a&id=b"), query_file)
        self.start()
        cases = [
            ("host and path", "dl.example.com", "/runtimes/v1/rt.zip", by_host),
            ("path without leading slash", "dl.example.com", "runtimes/v1/rt.zip", by_host),
            ("doubled slashes", "dl.example.com", "//runtimes//v1/rt.zip", by_host),
            ("escaped", "dl%2Eexample.com", "/runtimes/v1/rt%2ezip", by_host),
            ("base name when the host has none", "unknown.example", "/x/y/other.zip", by_name),
            ("base name when the path differs", "dl.example.com", "/elsewhere/rt.zip", shadowed),
            ("path holding '?', '&' and 'id='", "cdn.example", "/get?f=a&id=b", query_file),
        ]
        for label, host, path, expected in cases:
            with self.subTest(label):
                self.assertEqual(self.request(host, path), expected)

    def test_missing_file_closes_without_a_byte_and_is_logged(self):
        # An empty answer makes the installer's fetch fail, so it says the
        # download failed instead of taking an error page for the runtime.
        os.mkdir(os.path.join(self.mirror, "dl.example.com"))
        self.start()
        cases = [
            ("/runtimes/none.zip", "none.zip"),
            # Names longer than the file system's 255 bytes name no file either.
            ("/runtimes/" + "n" * 300 + ".zip", "n" * 300 + ".zip"),
            ("/" + "d" * 300 + "/none.zip", "d" * 300 + "/none.zip"),
        ]
        for path, name in cases:
            with self.subTest(name=name[:20]):
                self.assertEqual(self.request("dl.example.com", path), b"")
                self.assertTrue(self.access_log_mentions(f"{name}' id='rt1': MISSING"),
                                self.errors())
        self.assertNotIn(" 500 ", self.errors())

    def test_a_file_that_changes_while_sent_is_cut_at_its_first_length(self):
        size = 64 << 20
        path = os.path.join(self.mirror, "big.zip")
        self.start()
        cases = [
            # Shorter: a close would make the installer take the cut file for the whole.
            ("shrinks", lambda f: f.truncate(1 << 20), "reset"),
            # Longer: the length the answer began with still holds, and ends it.
            ("grows", lambda f: (f.seek(0, os.SEEK_END), f.write(noise(1 << 20))), "close"),
        ]
        for label, change, end in cases:
            with self.subTest(label):
                with open(path, "wb") as f:
                    f.truncate(size)
                with socket.create_connection((self.address, 80)) as s:
                    s.sendall(f"GET {MIRROR}server=h&fileURL=/big.zip&id=rt\r\n".encode())
                    s.recv(1)
                    with open(path, "r+b") as f:
                        change(f)
                    received, how = read_to_end(s)
                self.assertEqual(how, end)
                if end == "close":
                    self.assertEqual(1 + received, size)
        self.assertTrue(self.access_log_mentions(
            f"the file became shorter while it was sent ({size} bytes at the start)"), self.errors())

    def test_paths_leaving_the_mirror_are_refused(self):
        os.symlink(self.secret, os.path.join(self.mirror, "leak.zip"))
        os.makedirs(os.path.join(self.mirror, "evil.example"))
        os.symlink(self.root, os.path.join(self.mirror, "evil.example", "up"))
        self.start()
        cases = [
            ("dotdot", "dl.example.com", "/../../secret"),
            ("dotdot at end", "dl.example.com", "/a/.."),
            ("escaped dotdot", "dl.example.com", "/%2e%2e/%2E%2E/secret"),
            ("escaped slash", "dl.example.com", "/..%2f..%2fsecret"),
            ("backslash", "dl.example.com", "/..\\..\\secret"),
            ("absolute path", "dl.example.com", self.secret),
            ("NUL", "dl.example.com", "/a%00/secret"),
            ("host dotdot", "..", "/secret"),
            ("host escaped dotdot", "%2e%2e", "/secret"),
            ("host absolute", self.root, "/secret"),
            ("host with slash", "a/../..", "/secret"),
            ("symlinked file", "dl.example.com", "/leak.zip"),
            ("symlinked folder", "evil.example", "/up/secret"),
            ("empty path", "dl.example.com", ""),
        ]
        for label, host, path in cases:
            with self.subTest(label):
                self.assertEqual(self.request(host, path), b"")
        # The server is still there and still serves.
        write(os.path.join(self.mirror, "ok.zip"), b"ok")
        self.assertEqual(self.request("dl.example.com", "/ok.zip"), b"ok")


class Reports(ServerCase):
    NET = 3

    def read_reports(self):
        with open(self.reports, encoding="ascii") as f:
            return [json.loads(line) for line in f]

    def test_each_report_is_one_line_with_exact_fields(self):
        self.start()
        source = "127.61.3.250"
        cases = [
            # (query as sent, id, verb, parms)
            ("id=vcrt6&verb=Run&parms=setup.exe", "vcrt6", "Run", "setup.exe"),
            ("id=vcrt6&verb=Unzip&parms=rt.zip", "vcrt6", "Unzip", "rt.zip"),
            # A script written with CR LF leaves the CR on the last word.
            ("id=rt&verb=Run&parms=a.exe\r", "rt", "Run", "a.exe\r"),
            ("id=rt&verb=Run&parms=a&b=c.exe", "rt", "Run", "a&b=c.exe"),
            ("id=rt&verb=Run&parms=", "rt", "Run", ""),
            ("id=r%74&verb=Unzip&parms=%22q%22.zip", "rt", "Unzip", "\"q\".zip"),
            ("id=rt&verb=Run&parms=caf\xe9.exe", "rt", "Run", "caf\xe9.exe"),
            ("verb=Run&id=swapped&parms=p", "swapped", "Run", "p"),
        ]
        before = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=1)
        for query, *_ in cases:
            with self.subTest(query=query):
                self.assertEqual(get(self.address, REPORT + query, source=source), b"OK")
        after = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=1)
        with open(self.reports, "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual(lines[-1], b"")
        self.assertEqual(len(lines) - 1, len(cases))
        for (query, runtime_id, verb, parms), entry in zip(cases, self.read_reports()):
            with self.subTest(query=query):
                when = datetime.datetime.fromisoformat(entry.pop("time").replace("Z", "+00:00"))
                self.assertTrue(before <= when <= after, when)
                self.assertEqual(entry, {"peer": source, "id": runtime_id, "verb": verb,
                                         "parms": parms, "path": REPORT + query})

    def test_malformed_reports_are_refused_and_not_recorded(self):
        self.start()
        for query in ["", "id=rt", "id=rt&verb=Run", "parms=x&verb=Run"]:
            with self.subTest(query=query):
                body = get(self.address, REPORT + query)
                self.assertTrue(body.startswith(b"<!DOCTYPE html>"), body[:80])
        self.assertEqual(os.path.getsize(self.reports), 0)

    def test_a_full_disk_leaves_only_whole_lines(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to mount a small tmpfs")
        disk = os.path.join(self.root, "disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", disk],
                                 capture_output=True, text=True)
        if mounted.returncode:
            self.skipTest(f"cannot mount a tmpfs: {mounted.stderr.strip()}")
        try:
            self.reports = os.path.join(disk, "reports.jsonl")
            self.start()
            # Each line holds parms twice, over 6 KB: two fit in 16 KB, the third is cut.
            queries = [f"id=rt{n}&verb=Run&parms={'p' * 3000}" for n in range(6)]
            answers = [get(self.address, REPORT + query) for query in queries]
            self.assertEqual([answer == b"OK" for answer in answers], [True] * 2 + [False] * 4)
            for answer in answers[2:]:
                self.assertIn(b"<title>500 Internal Server Error</title>", answer)
            self.assertTrue(self.access_log_mentions("report NOT recorded: [Errno 28]"), self.errors())
            # Space comes back: the next report follows the last whole line.
            subprocess.run(["mount", "-o", "remount,size=1m", disk], check=True)
            queries.append("id=after&verb=Unzip&parms=a.zip")
            self.assertEqual(get(self.address, REPORT + queries[-1]), b"OK")
            self.assertEqual([entry["path"] for entry in self.read_reports()],
                             [REPORT + query for query in queries[:2] + queries[-1:]])
            self.assertEqual(self.stop(), 0)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            subprocess.run(["umount", disk], check=True)

    def test_the_rights_of_the_reports_file_and_its_folder(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to run the server bound by file permissions")
        cases = [
            # (label, file mode, folder mode, moved away once started, starts)
            ("write-only file", 0o200, 0o700, False, True),
            # The new file's name cannot be synced through the folder: its own sync has to do.
            ("rotated in a folder it cannot read", 0o200, 0o300, True, True),
            ("read-only file", 0o400, 0o700, False, False),
        ]
        for n, (label, file_mode, folder_mode, rotate, starts) in enumerate(cases):
            with self.subTest(label):
                self.tearDown()
                self.setUp()
                folder = os.path.join(self.root, "log")
                self.reports = os.path.join(folder, "reports.jsonl")
                write(self.reports, b"")
                os.chmod(self.reports, file_mode)
                os.chmod(folder, folder_mode)
                if not starts:
                    # Refused at the start, not at every report.
                    self.assertEqual(self.launch(wrapper=OWNER_RIGHTS_ONLY).wait(timeout=30), 1)
                    self.assertIn("cannot append to the reports file", self.errors())
                    continue
                self.start(wrapper=OWNER_RIGHTS_ONLY)
                if rotate:
                    os.rename(self.reports, self.reports + ".1")
                self.assertEqual(get(self.address, f"{REPORT}id=rt&verb=Run&parms=case{n}.exe"), b"OK")
                self.assertEqual([entry["parms"] for entry in self.read_reports()], [f"case{n}.exe"])
                self.assertEqual(self.stop(), 0)

    def test_a_stalled_disk_gets_an_answer_within_the_timeout(self):
        self.start("--timeout", "1")
        # A FIFO that nobody reads takes no line, as a disk that hangs.
        os.unlink(self.reports)
        os.mkfifo(self.reports)
        queries = [f"id=rt{n}&verb=Run&parms={'p' * 1800}" for n in range(24)]
        with concurrent.futures.ThreadPoolExecutor(len(queries)) as pool:
            answers = list(pool.map(lambda query: get(self.address, REPORT + query), queries))
        for answer in answers:
            self.assertIn(b"<title>500 Internal Server Error</title>", answer)
        self.assertTrue(self.access_log_mentions("report NOT recorded: not on disk within 1 s"),
                        self.errors())
        # The disk comes back: the stalled write ends, and the next report is kept.
        reader = os.open(self.reports, os.O_RDONLY | os.O_NONBLOCK)
        try:
            os.unlink(self.reports)
            self.assertEqual(get(self.address, REPORT + "id=rt&verb=Run&parms=back.exe"), b"OK")
        finally:
            os.close(reader)
        self.assertEqual([entry["parms"] for entry in self.read_reports()], ["back.exe"])

    def test_head_records_no_report(self):
        self.start()
        for query in ["id=rt&verb=Run&parms=a.exe", ""]:
            with self.subTest(query=query):
                response = exchange(self.address, f"HEAD {REPORT}{query} HTTP/1.0\r\n\r\n".encode())
                self.assertTrue(response.startswith(b"HTTP/1.0 405 Method Not Allowed\r\n"), response)
                self.assertTrue(response.endswith(b"\r\n\r\n"), response)
        self.assertEqual(os.path.getsize(self.reports), 0)
        self.assertEqual(get(self.address, REPORT + "id=rt&verb=Run&parms=a.exe"), b"OK")
        self.assertEqual(len(self.read_reports()), 1)

    def test_reports_from_many_clients_at_once_stay_whole_lines(self):
        import concurrent.futures
        self.start()
        queries = [f"id=rt{n}&verb=Run&parms={'p' * (n * 37 % 200)}.exe" for n in range(40)]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            answers = list(pool.map(lambda q: get(self.address, REPORT + q), queries))
        self.assertEqual(answers, [b"OK"] * len(queries))
        self.assertEqual(sorted(entry["path"] for entry in self.read_reports()),
                         sorted(REPORT + q for q in queries))


class Robustness(ServerCase):
    NET = 4

    def test_malformed_requests_get_a_refusal_and_the_server_goes_on(self):
        write(os.path.join(self.scripts, "rt"), b"RUN rt.exe\n")
        self.start()
        cases = [
            ("empty line", b"\r\n"),
            ("method only", b"GET\r\n"),
            ("no slash", b"GET cgi-sys\r\n"),
            ("other method", b"POST /cgi-sys/cgiwrap/zip/getScript.pl?id=rt\r\n"),
            ("HEAD without version", b"HEAD /cgi-sys/cgiwrap/zip/getScript.pl?id=rt\r\n"),
            ("NUL", b"GET /\x00\r\n"),
            ("binary", bytes(range(1, 256)).replace(b"\n", b"") + b"\n"),
            ("unknown path", b"GET /index.html\r\n"),
            ("over-long line", b"GET /" + b"a" * 10000 + b"\r\n"),
            ("line without end", b"GET /" + b"a" * 5000),
        ]
        for label, data in cases:
            with self.subTest(label):
                body = exchange(self.address, data)
                self.assertTrue(body.startswith(b"<!DOCTYPE html>"), body[:80])
                self.assertNotIn(b"RUN rt.exe", body)
        self.assertEqual(get(self.address, SCRIPT + "rt"), b"RUN rt.exe\n")
        self.assertEqual(self.process.poll(), None)

    def test_stalled_clients_do_not_block_others_and_are_dropped(self):
        write(os.path.join(self.scripts, "rt"), b"RUN rt.exe\n")
        self.start("--timeout", "4")
        stalled = []
        for data in [b"", b"GET /cgi-sys/cgiwrap/zip/get", b"GET / HTTP/1.1\r\nHost: x\r\n"]:
            s = socket.create_connection((self.address, 80))
            s.sendall(data)
            stalled.append(s)
        try:
            started = time.monotonic()
            self.assertEqual(get(self.address, SCRIPT + "rt"), b"RUN rt.exe\n")
            # One thread serving in turn would first wait out a stalled client's 4 s.
            self.assertLess(time.monotonic() - started, 3)
            for s in stalled:
                s.settimeout(15)
                self.assertEqual(s.recv(4096), b"")
            self.assertLess(time.monotonic() - started, 20)
        finally:
            for s in stalled:
                s.close()

    def test_a_client_that_leaves_early_does_no_harm(self):
        write(os.path.join(self.mirror, "big.zip"), noise(4 << 20))
        self.start()
        request = f"GET {MIRROR}server=h&fileURL=/big.zip&id=rt\r\n".encode()
        for _ in range(3):
            s = socket.create_connection((self.address, 80))
            s.sendall(request)
            s.recv(10)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            s.close()
        self.assertEqual(len(exchange(self.address, request)), 4 << 20)

    def test_a_client_that_stops_reading_gets_a_reset_not_a_close(self):
        # A close would make the cut body look whole to the installer.
        size = 256 << 20
        with open(os.path.join(self.mirror, "big.zip"), "wb") as f:
            f.truncate(size)
        self.start("--timeout", "1")
        with socket.create_connection((self.address, 80)) as s:
            s.sendall(f"GET {MIRROR}server=h&fileURL=/big.zip&id=rt\r\n".encode())
            s.recv(1)
            self.assertTrue(self.access_log_mentions("big.zip; timed out"), self.errors())
            received, end = read_to_end(s)
            self.assertLess(received, size)
            self.assertEqual(end, "reset")

    def test_every_request_is_logged(self):
        write(os.path.join(self.scripts, "rt"), b"RUN rt.exe\n")
        self.start()
        get(self.address, SCRIPT + "rt")
        get(self.address, SCRIPT + "missing")
        exchange(self.address, b"junk\r\n")
        for text in ['"GET /cgi-sys/cgiwrap/zip/getScript.pl?id=rt" bare 200',
                     '"GET /cgi-sys/cgiwrap/zip/getScript.pl?id=missing" bare 404',
                     '"junk" bare 400']:
            self.assertTrue(self.access_log_mentions(text), self.errors())


class Check(ServerCase):
    """--check on a scripts folder: no server is started."""

    def check(self, folder):
        return subprocess.run([sys.executable, SERVER, "--check", folder], capture_output=True,
                              text=True, timeout=30)

    def test_each_problem_on_a_line_and_the_exit_code(self):
        write(os.path.join(self.scripts, "good"), b"DOWNLOAD h /rt/a.zip a.zip 10\nUNZIP a.zip\n")
        write(os.path.join(self.scripts, ".hidden~"), b"not a script\n")
        write(os.path.join(self.scripts, "sub", "x"), b"not a script\n")
        result = self.check(self.scripts)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

        write(os.path.join(self.scripts, "crlf"), b"RUN a.exe\r\n")
        # Past the 1000 bytes the installer reads only the length counts: the CR goes unsaid.
        write(os.path.join(self.scripts, "long"),
              b"RUN abcdefghijklmnop.exe\n" + b"RUN a.exe\n" * 100 + b"RUN b.exe\r\n")
        write(os.path.join(self.scripts, "vc rt"), b"REBOOT\n")
        result = self.check(self.scripts)
        folder = self.scripts
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines(), [
            f"{folder}/crlf:1: cr: a carriage return: lines end with LF alone; the installer "
            "keeps the CR in the last word",
            f"{folder}/long:1: run-name: 'abcdefghijklmnop.exe' has 20 characters; the "
            "installer starts a name of at most 19",
            f"{folder}/long:99: length: the script is 1036 bytes; the installer reads 1000 and "
            "drops the rest from this line on",
            f"{folder}/vc rt:1: id: 'vc rt' is not a runtime id: it contains ' ', but a runtime id "
            "holds only A-Z, a-z, 0-9, '.', '_' and '-'; never served",
        ])
        self.assertEqual(result.stderr, "")

    def test_signatures_with_the_publishers_keys(self):
        publisher = PublisherKey(os.path.join(self.root, "keys"))
        next_key = PublisherKey(os.path.join(self.root, "keys"), "next")
        stranger = PublisherKey(os.path.join(self.root, "keys"), "stranger")
        script = b"DOWNLOAD h /rt/a.zip a.zip 10\nDELETE x\n"
        scripts = {"signed": publisher, "by-next": next_key, "by-stranger": stranger, "altered": publisher,
                   "unsigned": None}
        for name, key in scripts.items():
            write(os.path.join(self.scripts, name), script)
            if key is not None:
                write(os.path.join(self.scripts, name + ".sig"), key.signature(name.encode(), script))
        write(os.path.join(self.scripts, "altered"), script.replace(b"10", b"11"))
        result = subprocess.run([sys.executable, SERVER, "--check", self.scripts, "--keys", publisher.public_file,
                                 next_key.public_file], capture_output=True, text=True, timeout=60)
        folder = self.scripts
        note = "2: note: words: DELETE takes 0 (no word), not 1; the installer passes over the rest"
        refusal = "the installers that hold these keys refuse the script"
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            f"{folder}/altered:1: signature: bad signature (altered.sig): {refusal}",
            f"{folder}/altered:{note}",
            f"{folder}/by-next:{note}",
            f"{folder}/by-stranger:1: signature: unknown key (by-stranger.sig): {refusal}",
            f"{folder}/by-stranger:{note}",
            f"{folder}/signed:{note}",
            f"{folder}/unsigned:1: signature: missing signature (unsigned.sig): {refusal}",
            f"{folder}/unsigned:{note}",
        ])
        for name in ("altered", "by-stranger", "unsigned"):
            os.remove(os.path.join(self.scripts, name))
        result = subprocess.run([sys.executable, SERVER, "--check", self.scripts, "--keys", publisher.public_file,
                                 next_key.public_file], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, "notes alone leave a folder clean")
        write(os.path.join(self.root, "bad.pub"), b"morla-runtime-key-1 00\n")
        result = subprocess.run([sys.executable, SERVER, "--check", self.scripts, "--keys",
                                 os.path.join(self.root, "bad.pub")], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn("not 128 hex digits", result.stderr)

    def test_a_folder_that_is_not_there(self):
        result = self.check(os.path.join(self.root, "none"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("does not exist", result.stderr)

    def test_serving_needs_its_folders_and_checking_does_not(self):
        result = subprocess.run([sys.executable, SERVER, "--mirror", self.mirror], capture_output=True,
                                text=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn("--scripts, --reports", result.stderr)


def idle_connections(address, sources, count):
    """`count` connections from the given source addresses in turn, each having
    sent one byte of a request."""
    opened = []
    for n in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((sources[n % len(sources)], 0))
        s.connect((address, 80))
        s.sendall(b"G")
        opened.append(s)
    return opened


def still_open(s):
    """True when the server has neither closed nor answered the connection."""
    s.setblocking(False)
    try:
        s.recv(1)
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        s.setblocking(True)
    return False


def read_to_end(s):
    """(bytes received, how it ended: "close" or "reset")."""
    received = 0
    s.settimeout(20)
    while True:
        try:
            piece = s.recv(1 << 20)
        except ConnectionResetError:
            return received, "reset"
        if not piece:
            return received, "close"
        received += len(piece)


class Load(ServerCase):
    """Many connections at once on loopback; client addresses are sources in the class's net."""
    NET = 6

    def sources(self, first, count):
        return [f"127.61.{self.NET}.{first + n}" for n in range(count)]

    def read_reports(self):
        with open(self.reports, encoding="ascii") as f:
            return [json.loads(line) for line in f]

    def assert_served_once_freed(self, client, holder):
        """`client` asks for the script rt and gets no answer until `holder`, a
        connection that holds a place, is closed; then it gets the whole script."""
        client.sendall(f"GET {SCRIPT}rt\r\n".encode())
        client.settimeout(1)
        with self.assertRaises(socket.timeout):
            client.recv(10)
        holder.close()
        self.assertEqual(read_to_end(client), (len(b"RUN rt.exe\n"), "close"))

    def test_idle_connections_shut_no_one_out_and_every_report_is_kept(self):
        self.start("--request-timeout", "60")
        idle = idle_connections(self.address, self.sources(100, 10), 500)
        try:
            def report(n):
                source = self.sources(200, 5)[n % 5]
                return [get(self.address, f"{REPORT}id=rt{n}&verb=Run&parms=p{k}.exe", source=source)
                        for k in range(3)]

            with concurrent.futures.ThreadPoolExecutor(100) as pool:
                answers = list(pool.map(report, range(100)))
            self.assertEqual(answers, [[b"OK"] * 3] * 100)
            self.assertEqual(sorted((e["id"], e["parms"]) for e in self.read_reports()),
                             sorted((f"rt{n}", f"p{k}.exe") for n in range(100) for k in range(3)))
            self.assertNotIn("refused", self.errors())
            # Served while every idle connection was still held: no one waited for them.
            self.assertTrue(all(still_open(s) for s in idle))
        finally:
            for s in idle:
                s.close()

    def test_one_address_cannot_take_every_place(self):
        write(os.path.join(self.scripts, "rt"), b"RUN rt.exe\n")
        self.start("--max-per-address", "8", "--request-timeout", "60")
        flood = idle_connections(self.address, self.sources(10, 1), 40)
        mine = idle_connections(self.address, self.sources(20, 1), 8)
        try:
            # 8 are handled and 8 wait; the rest are closed without a byte (a
            # close or, when the byte they sent was there unread, a reset).
            closed = set()
            deadline = time.monotonic() + 15
            while len(closed) < 24 and time.monotonic() < deadline:
                readable, _, _ = select.select([s for s in flood if s not in closed], [], [], 1)
                for s in readable:
                    self.assertEqual(read_to_end(s)[0], 0)
                    closed.add(s)
            self.assertEqual(len(closed), 24)
            self.assertTrue(all(still_open(s) for s in flood if s not in closed))
            self.assertTrue(self.access_log_mentions("refused: too many connections from this address"))
            # Others are served at once.
            self.assertEqual(get(self.address, SCRIPT + "rt", source=self.sources(30, 1)[0]),
                             b"RUN rt.exe\n")
            # A connection past its address's places waits for one to come free.
            with socket.socket() as waiting:
                waiting.bind((self.sources(20, 1)[0], 0))
                waiting.connect((self.address, 80))
                self.assert_served_once_freed(waiting, mine.pop())
        finally:
            for s in flood + mine:
                s.close()

    def test_past_the_connection_limit_clients_wait_in_the_listen_queue(self):
        write(os.path.join(self.scripts, "rt"), b"RUN rt.exe\n")
        self.start("--max-connections", "20", "--request-timeout", "60")
        idle = idle_connections(self.address, self.sources(100, 20), 20)
        try:
            with socket.create_connection((self.address, 80)) as late:
                self.assert_served_once_freed(late, idle.pop())
        finally:
            for s in idle:
                s.close()

    def test_each_connection_keeps_a_descriptor_for_its_file(self):
        # 150 descriptors: 64 kept aside, two for each of 43 connections. The
        # rest wait in the listen queue rather than find no descriptor left.
        size = 1 << 20
        write(os.path.join(self.mirror, "rt.zip"), noise(size))
        self.start(wrapper=["prlimit", "--nofile=150:150"])
        self.assertIn("the descriptor limit allows 43 connections at once", self.errors())
        request = f"GET {MIRROR}server=h&fileURL=/rt.zip&id=rt\r\n".encode()
        downloads = []
        try:
            for source in self.sources(40, 80):
                s = socket.socket()
                s.bind((source, 0))
                s.connect((self.address, 80))
                s.sendall(request)
                downloads.append(s)
            self.assertEqual([read_to_end(s) for s in downloads], [(size, "close")] * 80)
        finally:
            for s in downloads:
                s.close()

    def test_a_stop_under_load_is_quick_and_keeps_every_acknowledged_report(self):
        size = 256 << 20
        with open(os.path.join(self.mirror, "big.zip"), "wb") as f:
            f.truncate(size)
        self.start("--request-timeout", "60")
        idle = idle_connections(self.address, self.sources(100, 10), 300)
        downloads = []
        for n in range(10):
            s = socket.socket()
            s.bind((self.sources(150, 10)[n], 0))
            s.connect((self.address, 80))
            s.sendall(f"GET {MIRROR}server=h&fileURL=/big.zip&id=rt\r\n".encode())
            s.recv(1)
            downloads.append(s)
        acknowledged = []
        stopping = time.monotonic() + 60

        def report(n):
            k = 0
            while time.monotonic() < stopping:
                query = f"id=rt{n}&verb=Run&parms=p{k}.exe"
                try:
                    if get(self.address, REPORT + query, source=self.sources(200, 5)[n % 5]) == b"OK":
                        acknowledged.append(REPORT + query)
                except OSError:
                    return
                k += 1

        try:
            with concurrent.futures.ThreadPoolExecutor(40) as pool:
                for n in range(40):
                    pool.submit(report, n)
                while len(acknowledged) < 200 and time.monotonic() < stopping:
                    time.sleep(0.05)
                self.process.send_signal(signal.SIGTERM)
                self.assertEqual(self.process.wait(timeout=10), 0)
                stopping = 0
            self.assertEqual(sorted(set(acknowledged) - {e["path"] for e in self.read_reports()}), [])
            for s in downloads:
                received, end = read_to_end(s)
                self.assertLess(received, size)
                self.assertEqual(end, "reset")
        finally:
            for s in idle + downloads:
                s.close()


class Lifecycle(ServerCase):
    NET = 5

    def test_signals_stop_it_cleanly(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                self.start()
                self.assertEqual(get(self.address, "/"), b"morla maker server\n")
                self.assertEqual(self.stop(signum), 0)
                self.assertIn("stopped", self.output())
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection((self.address, 80), timeout=5)

    def test_a_stop_cuts_a_download_under_way_with_a_reset(self):
        # A hang-up too: a plain close would pass the cut download off as whole.
        size = 256 << 20
        with open(os.path.join(self.mirror, "big.zip"), "wb") as f:
            f.truncate(size)
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                self.start()
                with socket.create_connection((self.address, 80)) as s:
                    s.sendall(f"GET {MIRROR}server=h&fileURL=/big.zip&id=rt\r\n".encode())
                    s.recv(1)
                    self.assertEqual(self.stop(signum), 0)
                    received, end = read_to_end(s)
                self.assertLess(received, size)
                self.assertEqual(end, "reset")
                self.assertIn("big.zip; cut short by the stop", self.errors())

    def test_port_in_use_is_refused(self):
        address = next_address(self.NET)
        with socket.socket() as holder:
            holder.bind((address, 80))
            holder.listen()
            code = self.launch(address=address).wait(timeout=30)
        self.assertEqual(code, 1)
        self.assertIn(f"{address} port 80 is already in use", self.errors())

    def test_missing_folders_are_refused(self):
        cases = [
            ("scripts", lambda: os.rmdir(self.scripts), "scripts folder"),
            ("mirror", lambda: os.rmdir(self.mirror), "mirror folder"),
            ("scripts is a file", lambda: (os.rmdir(self.scripts), write(self.scripts, b"")),
             "scripts folder"),
            ("reports folder", lambda: setattr(self, "reports", os.path.join(self.root, "no", "r.jsonl")),
             "reports file"),
        ]
        for label, spoil, message in cases:
            with self.subTest(label):
                self.scratch.cleanup()
                self.setUp()
                spoil()
                code = self.launch().wait(timeout=30)
                self.assertEqual(code, 1)
                self.assertIn(message, self.errors())
                self.assertNotIn("Traceback", self.errors())

    def test_help(self):
        result = subprocess.run([sys.executable, SERVER, "--help"], capture_output=True, text=True,
                                timeout=30)
        self.assertEqual(result.returncode, 0)
        self.assertIn("--scripts", result.stdout)
        self.assertIn("--address", result.stdout)


def setUpModule():
    # Hundreds of connections at once need more descriptors than some shells allow.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < 4096:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(4096, hard), hard))


if __name__ == "__main__":
    unittest.main()
