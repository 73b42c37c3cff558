#!/usr/bin/env python3
"""The fetcher's Windows socket layer under wine64: morla-fetch-probe.exe
fetches from servers that each case starts on port 80 of its own loopback
address, and the case checks the result code, the file, the progress calls
and the request line that the server recorded.
"""

import argparse
import os
import random
import select
import shutil
import socket
import sys
import threading
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import loopback  # noqa: E402
from wine_session import ARCHITECTURES, WineSession, arch_result, windows_path  # noqa: E402

PIECE = 4096
IDLE_SECONDS = 45


class Config:
    arch = None
    session = None
    probe = None
    work = None


def send(data):
    return ("send", data)


def pause(seconds):
    return ("pause", seconds)


class LoopbackServer:
    """Accepts on port 80 of one address; reads the request line, plays the
    script (a pause ends early when the client goes) and closes."""

    def __init__(self, address, script):
        self.script = script
        self.requests = []
        self.stopping = False
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, 80))
        self.listener.listen(8)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def close(self):
        self.stopping = True
        self.thread.join(10)
        self.listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _serve(self):
        while not self.stopping:
            if not select.select([self.listener], [], [], 0.05)[0]:
                continue
            client, _ = self.listener.accept()
            with client:
                self.requests.append(self._read_request(client))
                for kind, value in self.script:
                    if kind == "send":
                        try:
                            client.sendall(value)
                        except OSError:
                            break
                    elif select.select([client], [], [], value)[0]:
                        break

    @staticmethod
    def _read_request(client):
        got = b""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            line_ended = b"\n" in got
            if not select.select([client], [], [], 0.2 if line_ended else 0.05)[0]:
                if line_ended:
                    break
                continue
            data = client.recv(1024)
            if not data:
                break
            got += data
        return got


class Report:
    def __init__(self, path):
        self.version = None
        self.progress = []
        self.ticks = None
        self.result = None
        with open(path, encoding="latin-1") as f:
            for line in f.read().splitlines():
                word, _, rest = line.partition(" ")
                if word == "version":
                    self.version = int(rest, 16)
                elif word == "progress":
                    value, total, text = rest.split(" ", 2)
                    self.progress.append((int(value), int(total), text))
                elif word == "ticks":
                    self.ticks = int(rest)
                elif word == "result":
                    self.result = int(rest)


class FetcherUnderWine(unittest.TestCase):
    serial = 0

    def setUp(self):
        self.dir = os.path.join(Config.work, "cases", self.id().split(".")[-1])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)

    def address(self):
        FetcherUnderWine.serial += 1
        return loopback.address(FetcherUnderWine.serial)

    def fetch(self, host, path, local, total=0):
        """Runs the probe; returns its report and the seconds it took."""
        report = os.path.join(self.dir, "report-%d.txt" % time.monotonic_ns())
        started = time.monotonic()
        rc = Config.session.wine_command(
            [windows_path(Config.probe), host, path, windows_path(local), str(total), windows_path(report)],
            "probe", timeout=IDLE_SECONDS + 60)
        took = time.monotonic() - started
        self.assertEqual(rc, 0)
        return Report(report), took

    def local(self, name, old=b"left over from an earlier fetch"):
        path = os.path.join(self.dir, name)
        if old is not None:
            with open(path, "wb") as f:
                f.write(old)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_many_pieces_with_progress(self):
        body = random.Random(7).randbytes(150000)
        script, at, size = [], 0, 1
        while at < len(body):
            script.append(send(body[at:at + size]))
            if len(script) % 5 == 0:
                script.append(pause(0.005))
            at += size
            size = size * 7 % 9001 + 1
        address = self.address()
        with LoopbackServer(address, script):
            local = self.local("big.bin")
            report, _ = self.fetch(address, "big.bin", local, total=4242)
        self.assertEqual(report.result, 0)
        self.assertEqual(report.version, 0x0101)
        self.assertTrue(self.read(local) == body)
        self.assertGreater(len(report.progress), len(body) // PIECE + 1)
        self.assertEqual(report.progress[0][0], 0)
        for i, (value, total, text) in enumerate(report.progress):
            self.assertEqual((total, text), (4242, "Downloading..."))
            if i > 0:
                self.assertTrue(0 < value - report.progress[i - 1][0] <= PIECE, "call %d" % i)
        self.assertEqual(report.progress[-1][0], len(body))

    def test_request_line(self):
        long_path = "p" * 250
        for path, line in (("", b"GET /\r\n"), ("x", b"GET /x\r\n"), ("/x", b"GET /x\r\n"),
                           (long_path, b"GET /" + long_path.encode() + b"\r\n")):
            with self.subTest(path=path):
                address = self.address()
                with LoopbackServer(address, [send(b"ok")]) as server:
                    local = self.local("r.txt")
                    report, _ = self.fetch(address, path, local)
                self.assertEqual(report.result, 0)
                self.assertEqual(server.requests, [line])
                self.assertEqual(self.read(local), b"ok")

    def test_result_by_answer(self):
        headers = (b"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n"
                   b"Content-Length: 9\r\n\r\n<p>no</p>")
        for what, script, result, content in (
                ("closed before any byte", [], 4, b""),
                ("one byte then closed", [send(b"z")], 0, b"z"),
                ("status line and headers kept", [send(headers)], 0, headers)):
            with self.subTest(what):
                address = self.address()
                with LoopbackServer(address, script):
                    local = self.local("answer.txt")
                    report, _ = self.fetch(address, "/f", local)
                self.assertEqual(report.result, result)
                self.assertEqual(self.read(local), content)

    def test_no_server_or_no_host(self):
        local = self.local("a.txt")
        report, _ = self.fetch(self.address(), "/f", local)
        self.assertEqual(report.result, 4)
        self.assertEqual(self.read(local), b"")
        local = self.local("b.txt")
        report, _ = self.fetch("nosuch.invalid", "/f", local)
        self.assertEqual(report.result, 3)
        self.assertEqual(self.read(local), b"")
        self.assertEqual([p[0] for p in report.progress], [0])

    def test_refused_before_the_network(self):
        address = self.address()
        with LoopbackServer(address, [send(b"never")]) as server:
            for what, host, path, local, result in (
                    ("host of 101", "h" * 101, "/f", os.path.join(self.dir, "h.txt"), 7),
                    ("path of 251", address, "p" * 251, os.path.join(self.dir, "p.txt"), 7),
                    ("folder missing", address, "/f", os.path.join(self.dir, "missing", "f.txt"), -1)):
                with self.subTest(what):
                    report, _ = self.fetch(host, path, local)
                    self.assertEqual(report.result, result)
                    self.assertEqual(report.progress, [])
                    self.assertFalse(os.path.exists(local))
            time.sleep(0.2)
            self.assertEqual(server.requests, [])

    def test_messages_flow_while_waiting(self):
        address = self.address()
        with LoopbackServer(address, [pause(2), send(b"late")]):
            local = self.local("late.txt")
            report, took = self.fetch(address, "/f", local)
        self.assertEqual(report.result, 0)
        self.assertEqual(self.read(local), b"late")
        # A 50 ms timer during a two-second wait.
        self.assertGreaterEqual(report.ticks, 15)

    def test_stall_mid_response(self):
        address = self.address()
        with LoopbackServer(address, [send(b"before the stall"), pause(IDLE_SECONDS + 15), send(b"after")]):
            local = self.local("stall.txt")
            report, took = self.fetch(address, "/f", local)
        print("\n  stall: probe ran %.1f s, %d timer ticks" % (took, report.ticks), flush=True)
        self.assertEqual(report.result, 4)
        self.assertEqual(self.read(local), b"before the stall")
        self.assertGreaterEqual(took, IDLE_SECONDS)
        self.assertLess(took, IDLE_SECONDS + 10)
        self.assertGreater(report.ticks, IDLE_SECONDS * 10)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--arch", required=True, choices=ARCHITECTURES, help="the probe's architecture")
    parser.add_argument("--probe", required=True, help="morla-fetch-probe.exe of that architecture")
    parser.add_argument("--driver", required=True, help="morla-ui-driver.exe")
    parser.add_argument("--work", required=True, help="folder for the prefix, cases and logs")
    parser.add_argument("-k", dest="patterns", action="append", help="only cases matching this")
    args = parser.parse_args()
    for path in (args.probe, args.driver):
        if not os.path.isfile(path):
            print("e2e: missing %s" % path, file=sys.stderr)
            return 2
    os.makedirs(args.work, exist_ok=True)
    Config.arch = args.arch
    Config.probe = os.path.abspath(args.probe)
    Config.work = os.path.abspath(args.work)
    session = WineSession(args.work, os.path.abspath(args.driver))
    result = None
    try:
        session.start()
        Config.session = session
        loader = unittest.TestLoader()
        if args.patterns:
            loader.testNamePatterns = ["*%s*" % p for p in args.patterns]
        suite = loader.loadTestsFromTestCase(FetcherUnderWine)
        runner = unittest.TextTestRunner(verbosity=2, stream=sys.stdout, resultclass=arch_result(args.arch))
        result = runner.run(suite)
    finally:
        session.stop()
    return 0 if result is not None and result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
