#!/usr/bin/env python3
"""Table tests of the maker server's functions: the request line and queries,
the names it accepts, which file answers a request, the report record and the
answers, the script check, the places of one client address and the batched
report file. The package is imported from beside the server program that
MORLA_MAKER_SERVER names.
"""
import asyncio
import errno
import json
import os
import re
import shutil
import sys
import tempfile
import time
import types
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.environ.get("MORLA_MAKER_SERVER",
                        os.path.join(HERE, "..", "..", "tools", "maker-server", "morla-maker-server"))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(SERVER)))
from maker_server import answers, containment, reports, request, script_check, signature  # noqa: E402
from maker_server.admission import HANDLE, REFUSE, WAIT, AddressGate  # noqa: E402
from maker_server.answers import Refusal  # noqa: E402
from maker_server import server  # noqa: E402
from maker_server.server import access_log_line  # noqa: E402

sys.path.insert(0, HERE)
from publisher_key import PublisherKey  # noqa: E402

RUNTIME_IDS = os.path.join(HERE, "..", "data", "runtime_ids.tsv")
REPORT_TARGET = "/cgi-sys/cgiwrap/zip/scriptError.pl?"
REFUSAL_PAGE = (b"<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>"
                b"<body><h1>404 Not Found</h1><p>The request was refused.</p></body></html>\n")


class RefusalCase(unittest.TestCase):
    def assertRefused(self, call, status, reason_part, body=True):
        with self.assertRaises(Refusal) as caught:
            call()
        self.assertEqual(caught.exception.status, status)
        self.assertIn(reason_part, caught.exception.reason)
        self.assertEqual(caught.exception.body, body)


class RequestLine(RefusalCase):
    def test_method_target_and_version(self):
        cases = [
            ("GET /x", ("GET", "/x", None)),
            ("GET /x HTTP/1.1", ("GET", "/x", "HTTP/1.1")),
            ("HEAD / HTTP/1.0", ("HEAD", "/", "HTTP/1.0")),
            # A bare line keeps its blanks in the target: the installer sends names as they are.
            ("GET /a b", ("GET", "/a b", None)),
            ("GET /a b HTTP/1.0", ("GET", "/a b", "HTTP/1.0")),
            # Only an exact " HTTP/d.d" at the end is a version.
            ("GET /x HTTP/2", ("GET", "/x HTTP/2", None)),
            ("GET /x http/1.1", ("GET", "/x http/1.1", None)),
            ("GET /x HTTP/1.1 ", ("GET", "/x HTTP/1.1 ", None)),
            ("GET /get?f=a&id=b HTTP/1.1", ("GET", "/get?f=a&id=b", "HTTP/1.1")),
            ("POST /", ("POST", "/", None)),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(request.parse_request_line(line), expected)

    def test_lines_that_are_no_request(self):
        cases = [
            ("", "not a request line"),
            ("GET", "not a request line"),
            ("GET ", "not a request line"),
            ("GET x", "must begin with '/'"),
            ("GET  /x", "must begin with '/'"),
            ("GET HTTP/1.1", "must begin with '/'"),
            ("GET %2Fx", "must begin with '/'"),
            ("GET /\0", "NUL in request line"),
            ("GET /a\0b HTTP/1.1", "NUL in request line"),
        ]
        for line, reason in cases:
            with self.subTest(line=line):
                self.assertRefused(lambda: request.parse_request_line(line), 400, reason)

    def test_received_bytes_become_one_character_each(self):
        cases = [
            (b"GET /", "GET /"),
            (b"GET /\r", "GET /"),
            (b"GET /\r\r", "GET /\r"),
            (b"GET /caf\xe9", "GET /caf\xe9"),
            (b"\x00\x7f\x80\xff", "\x00\x7f\x80\xff"),
            (b"", ""),
        ]
        for line, text in cases:
            with self.subTest(line=line):
                self.assertEqual(request.request_line_text(line), text)

    def test_methods(self):
        for method, version in [("GET", None), ("GET", "HTTP/1.1"), ("HEAD", "HTTP/1.0")]:
            with self.subTest(method=method, version=version):
                request.check_method(method, version)
        for method, version in [("HEAD", None), ("POST", "HTTP/1.1"), ("get", None), ("PUT", None)]:
            with self.subTest(method=method, version=version):
                self.assertRefused(lambda: request.check_method(method, version), 405,
                                   f"method {method!r} not supported")


class Queries(RefusalCase):
    def test_target_splits_at_the_first_question_mark_and_unescapes_the_path(self):
        cases = [
            ("/cgi-sys/cgiwrap/zip/getScript.pl?id=rt", ("/cgi-sys/cgiwrap/zip/getScript.pl", "id=rt")),
            ("/cgi-sys/cgiwrap/zip/getScript%2Epl?id=r%74", ("/cgi-sys/cgiwrap/zip/getScript.pl", "id=r%74")),
            ("/", ("/", "")),
            ("/?", ("/", "")),
            ("/a?b?c", ("/a", "b?c")),
            ("/a%3Fb", ("/a?b", "")),
        ]
        for target, expected in cases:
            with self.subTest(target=target):
                self.assertEqual(request.split_target(target), expected)

    def test_values_as_the_installer_sends_them(self):
        script, mirror, report = request.script_request, request.mirror_request, request.report_request
        cases = [
            (script, "id=rt", "rt"),
            (script, "id=r%74", "rt"),
            (script, "id=rt%2d%31", "rt-1"),
            (script, "x=1&id=rt", "rt"),
            (mirror, "server=dl.example.com&fileURL=/rt/a.zip&id=rt", ("dl.example.com", "/rt/a.zip", "rt")),
            # The download path may hold '?', '&' and '=', even "&id=" and "&server=".
            (mirror, "server=cdn&fileURL=/get?f=a&id=b&id=rt", ("cdn", "/get?f=a&id=b", "rt")),
            (mirror, "server=cdn&fileURL=/a=b&server=c&id=rt", ("cdn", "/a=b&server=c", "rt")),
            (mirror, "server=dl%2Eexample.com&fileURL=/rt/a%2ezip&id=r%74", ("dl.example.com", "/rt/a.zip", "rt")),
            (mirror, "server=h&fileURL=/a%26b&id=x", ("h", "/a&b", "x")),
            (mirror, "server=h&fileURL=/a+b.zip&id=x", ("h", "/a+b.zip", "x")),
            (mirror, "server=h&fileURL=/caf%E9.zip&id=x", ("h", "/caf\xe9.zip", "x")),
            (mirror, "server=h&fileURL=&id=x", ("h", "", "x")),
            (mirror, "fileURL=/a.zip&server=h&id=x", ("h", "/a.zip", "x")),
            (report, "id=vcrt6&verb=Run&parms=setup.exe", ("vcrt6", "Run", "setup.exe")),
            (report, "id=rt&verb=Run&parms=a&b=c.exe", ("rt", "Run", "a&b=c.exe")),
            (report, "id=rt&verb=Run&parms=x&verb=Unzip", ("rt", "Run", "x&verb=Unzip")),
            # A script written with CR LF leaves the CR on the last word.
            (report, "id=rt&verb=Run&parms=a.exe\r", ("rt", "Run", "a.exe\r")),
            (report, "id=rt&verb=Run&parms=", ("rt", "Run", "")),
            (report, "id=r%74&verb=Unzip&parms=%22q%22.zip", ("rt", "Unzip", "\"q\".zip")),
            (report, "id=rt&verb=Run&parms=caf\xe9.exe", ("rt", "Run", "caf\xe9.exe")),
            (report, "id=rt&verb=Run&parms=caf%E9.exe", ("rt", "Run", "caf\xe9.exe")),
            (report, "verb=Run&id=swapped&parms=p", ("swapped", "Run", "p")),
        ]
        for parse, query, expected in cases:
            with self.subTest(parse=parse.__name__, query=query):
                values = parse(query)
                self.assertEqual(values if isinstance(values, str) else tuple(values), expected)

    def test_queries_that_are_refused(self):
        script, mirror, report = request.script_request, request.mirror_request, request.report_request
        cases = [
            (script, "", 400, "query lacks id"),
            (script, "id", 400, "query lacks id"),
            (script, "x=rt", 400, "query lacks id"),
            (script, "id=rt&x=1", 404, "runtime id refused: 'rt&x=1'"),
            (script, "id=%2e%2e", 404, "runtime id refused: '..'"),
            (mirror, "server=h&fileURL=/a.zip", 400, "query lacks id"),
            (mirror, "server=h&id=x", 400, "query lacks fileURL"),
            (mirror, "", 400, "query lacks server, fileURL, id"),
            (report, "", 400, "query lacks id, verb, parms"),
            (report, "id=rt", 400, "query lacks verb, parms"),
            (report, "id=rt&verb=Run", 400, "query lacks parms"),
            (report, "parms=x&verb=Run", 400, "query lacks id"),
        ]
        for parse, query, status, reason in cases:
            with self.subTest(parse=parse.__name__, query=query):
                self.assertRefused(lambda: parse(query), status, reason)


def runtime_id_table():
    """(id, verdict) rows of the table that morla-pack's tests share."""
    with open(RUNTIME_IDS, encoding="utf-8") as f:
        return [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip() and not line.startswith("#")]


class Names(RefusalCase):
    GOOD = ["vcrt6", "rt-1", "a_b.c", "1.0", "-x", "_", "x" * 64]
    BAD = ["", ".", "..", ".hidden", "a/b", "a\\b", "a b", "rt\0", "rt\n", "caf\xe9", "a:b"]

    def test_runtime_ids(self):
        # The shared table, and what only a request can carry.
        rows = runtime_id_table() + [
            ("", "is empty"),
            ("rt\0", "contains '\\x00'"),
            ("rt\n", "contains '\\x0a'"),
            ("a%2e", "contains '%'"),
            ("x" * 64, "is 64 characters long"),
        ]
        self.assertIn(("abcdefghijklmnopqrs", "ok"), rows)
        for runtime_id, verdict in rows:
            with self.subTest(runtime_id=runtime_id):
                if verdict == "ok":
                    self.assertEqual(request.check_id(runtime_id), runtime_id)
                else:
                    self.assertRefused(lambda: request.check_id(runtime_id), 404,
                                       f"runtime id refused: {runtime_id!r} {verdict}")

    def test_mirror_hosts(self):
        for host in self.GOOD + ["dl.example.com", "x" * 65, "h" * 253, "a%2e"]:
            with self.subTest(host=host):
                self.assertEqual(request.mirror_request(f"server={host}&fileURL=/a&id=x").host,
                                 request.unescape(host))
        for host in self.BAD + ["h" * 254, "127.0.0.1:80", "%2e%2e", "a%2fb"]:
            with self.subTest(host=host):
                # Refused without a body: a bare client sees a failed download.
                self.assertRefused(lambda: request.mirror_request(f"server={host}&fileURL=/a&id=x"),
                                   404, "host refused", body=False)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class Containment(RefusalCase):
    """A scratch tree: scripts/ and mirror/ with files, folders, a FIFO and
    links that stay inside or end outside, and a secret beside them."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="maker-server-functions-")
        self.addCleanup(shutil.rmtree, self.scratch)
        root = os.path.realpath(self.scratch)
        scripts, mirror = os.path.join(root, "scripts"), os.path.join(root, "mirror")
        write(os.path.join(root, "secret"), b"SECRET")
        write(os.path.join(scripts, "rt"), b"RUN rt.exe\n")
        os.symlink("rt", os.path.join(scripts, "alias"))
        os.symlink("../secret", os.path.join(scripts, "out"))
        os.symlink(os.path.join(root, "secret"), os.path.join(scripts, "abs"))
        os.symlink("..", os.path.join(scripts, "up"))
        os.symlink("loop", os.path.join(scripts, "loop"))
        os.symlink("nothing", os.path.join(scripts, "dangling"))
        os.mkdir(os.path.join(scripts, "folder"))
        os.mkfifo(os.path.join(scripts, "fifo"))
        write(os.path.join(mirror, "host", "rt", "a.zip"), b"by host")
        write(os.path.join(mirror, "a.zip"), b"by name")
        write(os.path.join(mirror, "cdn", "get?f=a&id=b"), b"with a query")
        write(os.path.join(os.fsencode(mirror), b"caf\xe9.zip"), b"latin-1")
        os.mkfifo(os.path.join(mirror, "host", "fifo"))
        os.symlink(os.path.join(root, "secret"), os.path.join(mirror, "leak.zip"))
        os.makedirs(os.path.join(mirror, "evil"))
        os.symlink(root, os.path.join(mirror, "evil", "up"))
        self.scripts, self.mirror = os.fsencode(scripts), os.fsencode(mirror)

    def read(self, file):
        with file:
            return file.read()

    def test_download_paths(self):
        cases = [
            ("/a/b", [b"a", b"b"]),
            ("a", [b"a"]),
            ("//a//b/", [b"a", b"b"]),
            ("/...", [b"..."]),
            ("/a?b=c&d", [b"a?b=c&d"]),
            ("/caf\xe9", [b"caf\xe9"]),
        ]
        for path, parts in cases:
            with self.subTest(path=path):
                self.assertEqual(containment.download_parts(path), parts)
        for path in ["", "/", "//", "..", "/..", "/a/..", "/../b", "/./a", "/a\\b", "\\..\\x", "/a\0b"]:
            with self.subTest(path=path):
                self.assertRefused(lambda: containment.download_parts(path), 404, "path refused",
                                   body=False)

    def test_scripts_by_id(self):
        cases = [
            ("rt", b"RUN rt.exe\n"),
            ("alias", b"RUN rt.exe\n"),
            ("missing", None),
            ("folder", None),
            ("fifo", None),
            ("loop", None),
            ("dangling", None),
        ]
        for runtime_id, expected in cases:
            with self.subTest(runtime_id=runtime_id):
                file = containment.script_file(self.scripts, runtime_id)
                self.assertEqual(file if file is None else self.read(file), expected)
        for runtime_id in ["out", "abs"]:
            with self.subTest(runtime_id=runtime_id):
                self.assertRefused(lambda: containment.script_file(self.scripts, runtime_id), 404,
                                   "leads outside its folder")

    def test_nothing_outside_the_folder_or_the_folder_itself(self):
        for parts in [[b"."], [b"up"], [b"up", b"secret"], [b"folder", b"..", b"..", b"secret"]]:
            with self.subTest(parts=parts):
                self.assertRefused(lambda: containment.open_inside(self.scripts, parts, body=False),
                                   404, "leads outside its folder", body=False)
        # A name that climbs and comes back in still lands inside.
        self.assertEqual(self.read(containment.open_inside(self.scripts, [b"folder", b"..", b"rt"],
                                                           body=True)), b"RUN rt.exe\n")

    def test_mirror_by_host_and_path_else_by_last_name(self):
        cases = [
            ("host", "/rt/a.zip", b"by host", "host/rt/a.zip"),
            ("host", "//rt//a.zip", b"by host", "host/rt/a.zip"),
            ("host", "/elsewhere/a.zip", b"by name", "a.zip"),
            ("other", "/x/y/a.zip", b"by name", "a.zip"),
            ("cdn", "/get?f=a&id=b", b"with a query", "cdn/get?f=a&id=b"),
            ("host", "/caf\xe9.zip", b"latin-1", None),
            ("host", "/none.zip", None, None),
            ("host", "/rt", None, None),
            ("host", "/rt/a.zip/x", None, None),
            ("host", "/fifo", None, None),
            # Longer than a file system's name: no file has it.
            ("host", "/" + "n" * 300 + ".zip", None, None),
            ("host", "/" + "d" * 300 + "/a.zip", b"by name", "a.zip"),
        ]
        for host, path, expected, name in cases:
            with self.subTest(host=host, path=path):
                file, served = containment.mirror_file(self.mirror, host, path)
                self.assertEqual(file if file is None else self.read(file), expected)
                if name is not None:
                    self.assertEqual(served, name)
        for host, path in [("host", "/leak.zip"), ("evil", "/up/secret")]:
            with self.subTest(host=host, path=path):
                self.assertRefused(lambda: containment.mirror_file(self.mirror, host, path), 404,
                                   "leads outside its folder", body=False)


class Reports(unittest.TestCase):
    def line(self, query):
        entry = reports.report_entry(request.report_request(query), REPORT_TARGET + query,
                                     "203.0.113.7", "2025-03-01T12:00:00.123Z")
        return reports.report_line(entry)

    def test_one_ascii_line_per_report_with_bytes_read_as_latin1(self):
        template = ('{"time": "2025-03-01T12:00:00.123Z", "peer": "203.0.113.7", "id": %s, '
                    '"verb": %s, "parms": %s, "path": "/cgi-sys/cgiwrap/zip/scriptError.pl?%s"}\n')
        cases = [
            ("id=vcrt6&verb=Run&parms=setup.exe", '"vcrt6"', '"Run"', '"setup.exe"',
             "id=vcrt6&verb=Run&parms=setup.exe"),
            ("id=rt&verb=Run&parms=a.exe\r", '"rt"', '"Run"', '"a.exe\\r"', "id=rt&verb=Run&parms=a.exe\\r"),
            ("id=rt&verb=Run&parms=caf\xe9\xff", '"rt"', '"Run"', '"caf\\u00e9\\u00ff"',
             "id=rt&verb=Run&parms=caf\\u00e9\\u00ff"),
            ("id=rt&verb=Run&parms=caf%E9%0A", '"rt"', '"Run"', '"caf\\u00e9\\n"',
             "id=rt&verb=Run&parms=caf%E9%0A"),
            ("id=rt&verb=Run&parms=\x01\x7f%00", '"rt"', '"Run"', '"\\u0001\\u007f\\u0000"',
             "id=rt&verb=Run&parms=\\u0001\\u007f%00"),
            ('id=rt&verb=Run&parms=a"b\\c', '"rt"', '"Run"', '"a\\"b\\\\c"', 'id=rt&verb=Run&parms=a\\"b\\\\c'),
        ]
        for query, runtime_id, verb, parms, path in cases:
            with self.subTest(query=query):
                line = self.line(query)
                self.assertEqual(line, template % (runtime_id, verb, parms, path))
                line.encode("ascii")
                self.assertEqual(line.count("\n"), 1)

    def test_the_file_is_opened_anew_for_each_report(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "reports.jsonl")
            reports.append_report(path, "one\n")
            reports.append_report(path, "two\n")
            os.rename(path, path + ".1")  # rotated by moving it
            reports.append_report(path, "three\n")
            with open(path + ".1") as f:
                self.assertEqual(f.read(), "one\ntwo\n")
            with open(path) as f:
                self.assertEqual(f.read(), "three\n")
            # A report that cannot be written is an error, never a silent loss.
            for bad in [folder, os.path.join(folder, "no", "r.jsonl")]:
                with self.subTest(bad=bad), self.assertRaises(OSError):
                    reports.append_report(bad, "lost\n")

    def test_records_read_back_as_the_values_sent(self):
        query = "id=rt&verb=Unzip&parms=caf\xe9 \"x\"&y=z\r"
        entry = json.loads(self.line(query))
        self.assertEqual(list(entry), ["time", "peer", "id", "verb", "parms", "path"])
        self.assertEqual(entry["parms"], "caf\xe9 \"x\"&y=z\r")
        self.assertEqual(entry["path"].encode("latin-1"), (REPORT_TARGET + query).encode("latin-1"))


class Answers(unittest.TestCase):
    def test_refusals_by_request_form(self):
        cases = [
            (Refusal(404, "gone"), None, REFUSAL_PAGE),
            (Refusal(404, "gone"), "HTTP/1.1", REFUSAL_PAGE),
            # A bare request refused without a body gets nothing: the installer's fetch fails.
            (Refusal(404, "gone", body=False), None, b""),
            (Refusal(404, "gone", body=False), "HTTP/1.0", REFUSAL_PAGE),
        ]
        for refusal, version, body in cases:
            with self.subTest(body=refusal.body, version=version):
                response = answers.refusal_response(refusal, version)
                self.assertEqual((response.status, response.content_type, response.body, response.note),
                                 (404, "text/html; charset=us-ascii", body, "gone"))
        for status, title in [(400, b"400 Bad Request"), (405, b"405 Method Not Allowed"),
                              (500, b"500 Internal Server Error")]:
            with self.subTest(status=status):
                body = answers.refusal_response(Refusal(status, "x"), None).body
                self.assertIn(b"<title>" + title + b"</title>", body)

    def test_head_for_a_request_with_a_version(self):
        cases = [
            (200, "text/plain", 12, b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
                                    b"Content-Length: 12\r\nConnection: close\r\n\r\n"),
            (405, "text/html; charset=us-ascii", 155,
             b"HTTP/1.0 405 Method Not Allowed\r\nContent-Type: text/html; charset=us-ascii\r\n"
             b"Content-Length: 155\r\nConnection: close\r\n\r\n"),
        ]
        for status, content_type, length, head in cases:
            with self.subTest(status=status):
                self.assertEqual(answers.response_head(status, content_type, length), head)

    def test_access_log_line(self):
        cases = [
            (("GET /x", None, 200, 12, "script rt"), 'T 192.0.2.1 "GET /x" bare 200 12 script rt'),
            (("GET /x HTTP/1.1", "HTTP/1.1", 404, 137, "unknown path"),
             'T 192.0.2.1 "GET /x HTTP/1.1" HTTP/1.1 404 137 unknown path'),
            (('GET /"\x01\xe9', None, 400, 141, "x"), 'T 192.0.2.1 "GET /\\"\\u0001\\u00e9" bare 400 141 x'),
            (("", None, 408, 0, "no request; timed out"), 'T 192.0.2.1 "" bare 408 0 no request; timed out'),
        ]
        for (raw_line, version, status, sent, note), line in cases:
            with self.subTest(raw_line=raw_line):
                self.assertEqual(access_log_line("T", "192.0.2.1", raw_line, version, status, sent, note),
                                 line)


CLEAN = b"DOWNLOAD files.example.com /rt/vcrt6.zip vcrt6.zip 812345\nUNZIP vcrt6.zip\nRUN temp\\setup.exe\n"


class ScriptCheck(unittest.TestCase):
    def test_rules(self):
        long_host = "h" * 101
        long_path = "/" + "p" * 250
        cases = [
            ("clean", CLEAN, []),
            ("every command, any case, no final line feed",
             b"download 127.77.0.9 /p f.zip 0\nunzip f.zip\nrun x.exe\nDelete\nREBOOT", []),
            ("blank lines at the end", b"RUN a.exe\n\n\n", []),
            ("1000 bytes", b"RUN a.exe\n" * 100, []),
            ("1001 bytes", b"RUN a.exe\n" * 99 + b"RUN ab.exe\n", [(100, "length")]),
            # The installer never reads what follows its 1000 bytes.
            ("faults past 1000 bytes", b"RUN a.exe\n" * 100 + b"RUN\tb.exe\r\n\0", [(101, "length")]),
            ("a line cut at 1000 bytes", b"RUN a.exe\n" * 99 + b"DOWNLOAD h /p f.zip 1\n",
             [(100, "length"), (100, "words")]),
            ("CR LF", b"RUN a.exe\r\nREBOOT\r\n", [(1, "cr"), (2, "cr")]),
            ("CR LF blank line", b"RUN a.exe\n\r\nREBOOT\n", [(2, "cr")]),
            ("NUL", b"RUN a\0.exe\n", [(1, "nul")]),
            ("empty", b"", [(1, "empty")]),
            ("only line feeds", b"\n\n", [(1, "empty")]),
            ("leading blank", b" RUN a.exe\n", [(1, "leading-blank")]),
            ("only blanks", b"RUN a.exe\n  \nREBOOT\n", [(2, "leading-blank")]),
            ("two blanks", b"RUN  a.exe\n", [(1, "blanks")]),
            ("blank at the end", b"RUN a.exe \n", [(1, "blanks")]),
            ("comment", b"# the C runtime\nRUN a.exe\n", [(1, "comment")]),
            ("comment after a blank", b" #x\n", [(1, "leading-blank"), (1, "comment")]),
            ("blank line", b"RUN a.exe\n\nREBOOT\n", [(2, "blank-line")]),
            ("two blank lines", b"RUN a.exe\n\n\nREBOOT\n", [(2, "blank-line"), (3, "blank-line")]),
            ("leading blank line", b"\nRUN a.exe\n", [(1, "blank-line")]),
            ("tab", b"RUN\ta.exe\n", [(1, "byte"), (1, "verb")]),
            ("code page byte", b"RUN caf\xe9.exe\n", [(1, "byte")]),
            ("unknown verb", b"RUN a.exe\nINSTALL a.exe\n", [(2, "verb")]),
            ("web page", b"<!DOCTYPE html>\n", [(1, "verb")]),
            ("long line", b"DOWNLOAD " + b"h" * 60 + b" /p f.zip 1\n", [(1, "line-length")]),
            ("RUN without a word", b"RUN\n", [(1, "words")]),
            # Words past the command's are passed over: noted, and the script is served.
            ("RUN with two", b"RUN a.exe b.exe\n", [(1, "note words")]),
            ("DOWNLOAD with three", b"DOWNLOAD h /p f.zip\n", [(1, "words")]),
            ("REBOOT with one", b"REBOOT now\n", [(1, "note words")]),
            ("DELETE with one", b"DELETE x\n", [(1, "note words")]),
            ("DOWNLOAD with five", b"DOWNLOAD h /p f.zip 1 more\n", [(1, "note words")]),
            ("RUN name of 19", b"RUN " + b"a" * 15 + b".exe\n", []),
            ("RUN name of 20", b"RUN " + b"a" * 16 + b".exe\n", [(1, "run-name")]),
            ("RUN name that climbs", b"RUN ../a.exe\n", [(1, "name")]),
            ("UNZIP from a drive", b"UNZIP C:\\a.zip\n", [(1, "name")]),
            ("DOWNLOAD to an absolute path", b"DOWNLOAD h /p /etc/a 1\n", [(1, "name")]),
            ("a name Windows refuses", b"RUN a?.exe\n", [(1, "name")]),
            ("size with a unit", b"DOWNLOAD h /p f.zip 12k\n", [(1, "size")]),
            ("negative size", b"DOWNLOAD h /p f.zip -1\n", [(1, "size")]),
            ("size past 32 bits", b"DOWNLOAD h /p f.zip 2147483648\n", [(1, "size")]),
            ("largest size", b"DOWNLOAD h /p f.zip 2147483647\n", []),
            ("host with a port", b"DOWNLOAD h:80 /p f.zip 1\n", [(1, "host")]),
            ("host of 101", b"DOWNLOAD %s /p f.zip 1\n" % long_host.encode(),
             [(1, "line-length"), (1, "host")]),
            ("path that climbs", b"DOWNLOAD h /a/%2e%2e/b f.zip 1\n", [(1, "path")]),
            ("path of 251", b"DOWNLOAD h %s f.zip 1\n" % long_path.encode(),
             [(1, "line-length"), (1, "path"), (1, "mirror")]),
            ("mirror request over 250", b"DOWNLOAD %s /%s f.zip 1\n" % (b"h" * 100, b"p" * 110),
             [(1, "line-length"), (1, "mirror")]),
            ("report over 250", b"UNZIP %s.zip\n" % (b"a" * 200),
             [(1, "line-length"), (1, "report")]),
        ]
        for label, data, expected in cases:
            with self.subTest(label):
                problems = script_check.check_script("rt", data)
                self.assertEqual([(p.line, "note " + p.rule if p.note else p.rule) for p in problems], expected,
                                 problems)
                for problem in problems:
                    self.assertNotIn(' "', problem.explanation)

    def test_file_names_that_are_no_runtime_id(self):
        for runtime_id, verdict in runtime_id_table():
            with self.subTest(name=runtime_id):
                problems = script_check.check_script(runtime_id, CLEAN)
                if verdict == "ok":
                    self.assertEqual(problems, [])
                    continue
                self.assertEqual([(p.line, p.rule) for p in problems], [(1, "id")])
                self.assertIn(f"is not a runtime id: it {verdict}", problems[0].explanation)
                self.assertTrue(problems[0].explanation.endswith("; never served"))

    def test_problem_lines(self):
        cases = [
            (b"RUN " + b"a" * 16 + b".exe\n",
             "rt:1: run-name: 'aaaaaaaaaaaaaaaa.exe' has 20 characters; the installer starts a "
             "name of at most 19"),
            (b"DOWNLOAD h /p f.zip 1x\"\n",
             "rt:1: size: '1x\\\"' is not a decimal number of bytes up to 2147483647"),
            (b"RUN a.exe\nRUN b.exe\r\n",
             "rt:2: cr: a carriage return: lines end with LF alone; the installer keeps the CR in "
             "the last word"),
        ]
        for data, line in cases:
            with self.subTest(line=line):
                self.assertEqual([p.format("rt") for p in script_check.check_script("rt", data)],
                                 [line])

    def test_a_script_too_large_to_read_is_refused_by_its_size(self):
        data = b"RUN a.exe\n" * 200
        self.assertEqual(script_check.check_script("rt", data[:1500], size=1 << 30),
                         [script_check.Problem(101, "length", "the script is 1073741824 bytes; the "
                                               "installer reads 1000 and drops the rest from "
                                               "this line on")])

    def test_folder(self):
        with tempfile.TemporaryDirectory() as scratch:
            root = os.path.realpath(scratch)
            scripts = os.path.join(root, "scripts")
            write(os.path.join(root, "secret"), CLEAN)
            write(os.path.join(scripts, "good"), CLEAN)
            write(os.path.join(scripts, "crlf"), b"RUN a.exe\r\n")
            write(os.path.join(scripts, ".hidden"), b"junk")  # hidden, never an id: passed over
            write(os.path.join(scripts, "folder", "x"), b"junk")
            write(os.path.join(scripts, "vc rt"), CLEAN)
            os.symlink("../secret", os.path.join(scripts, "out"))
            os.mkfifo(os.path.join(scripts, "fifo"))
            found = script_check.check_folder(os.fsencode(scripts))
            self.assertEqual([(name, [(p.line, p.rule) for p in problems]) for name, problems in found],
                             [(b"crlf", [(1, "cr")]), (b"fifo", [(1, "file")]),
                              (b"good", []),
                              (b"out", [(1, "outside")]), (b"vc rt", [(1, "id")])])


class ScriptVersions(unittest.TestCase):
    """A script is read and checked once for each version of its file."""

    def test_a_version_is_read_once_and_any_change_is_read_again(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "rt")
            write(path, b"RUN a.exe\n")
            settings = types.SimpleNamespace(scripts=scratch, mirror=scratch, timeout=1,
                                             request_timeout=1, max_per_address=1)
            maker = server.MakerServer(None, settings, 1)

            def ask():
                file = containment.script_file(maker.scripts, "rt")
                return asyncio.run(maker.checked_script("rt", file))

            later = time.time_ns() + 10 * 10**9
            with mock.patch.object(server, "read_and_check", wraps=server.read_and_check) as read:
                # Just written: the next write may fall in the same tick of the file's times.
                self.assertEqual([ask(), ask()], [(b"RUN a.exe\n", [])] * 2)
                self.assertEqual(read.call_count, 2)
                with mock.patch.object(server.time, "time_ns", return_value=later):
                    self.assertEqual([ask(), ask()], [(b"RUN a.exe\n", [])] * 2)
                    self.assertEqual(read.call_count, 3)
                    # Rewritten in place to the same size and its time put back.
                    status = os.stat(path)
                    time.sleep(0.05)
                    write(path, b"RUN a.exe\r")
                    os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns))
                    data, problems = ask()
                    self.assertEqual(read.call_count, 4)
                    self.assertEqual((data, [p.rule for p in problems]), (b"RUN a.exe\r", ["cr"]))


class Signatures(unittest.TestCase):
    """The check of a script's signature against the publisher's keys, with
    keys and signatures that the openssl command made."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="maker-keys-")
        cls.publisher = PublisherKey(cls.folder)
        cls.stranger = PublisherKey(cls.folder, "stranger")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_only_a_recorded_keys_signature_of_these_bytes_under_this_name_passes(self):
        data = b"DOWNLOAD h /rt/a.zip a.zip 10\nUNZIP a.zip\n"
        good = self.publisher.signature(b"vcrt6", data)
        flipped = good[:50] + bytes([good[50] ^ 1]) + good[51:]
        keys = {self.publisher.id: self.publisher.point}
        cases = [
            ("signed", data, b"vcrt6", good, None),
            ("one byte of the script changed", data.replace(b"10", b"11"), b"vcrt6", good, "bad signature"),
            ("signed for another id", data, b"vcrt7", good, "bad signature"),
            ("by a key not given", data, b"vcrt6", self.stranger.signature(b"vcrt6", data), "unknown key"),
            ("one bit of s changed", data, b"vcrt6", flipped, "bad signature"),
            ("cut off", data, b"vcrt6", good[:79], "bad signature"),
            ("another magic", data, b"vcrt6", b"MorlaSg2" + good[8:], "bad signature"),
            ("a web page", data, b"vcrt6", b"<html>404</html>", "bad signature"),
            ("none", data, b"vcrt6", None, "missing signature"),
        ]
        for what, script, name, sig, expected in cases:
            with self.subTest(what):
                self.assertEqual(signature.signature_problem(script, name, sig, keys), expected)

    def test_values_outside_the_curve_and_the_group_never_verify(self):
        digest = bytes(32)
        point = self.publisher.point
        n = signature._N
        for what, key, r, s in [("r is 0", point, 0, 1), ("s is n", point, 1, n), ("r is n", point, n, 1),
                                ("a point off the curve", point[:63] + bytes([point[63] ^ 1]), 1, 1)]:
            with self.subTest(what):
                self.assertFalse(signature.verifies(key, digest, r, s))

    def test_public_key_files(self):
        good = "morla-runtime-key-1 " + self.publisher.point.hex()
        off_curve = self.publisher.point[:63] + bytes([self.publisher.point[63] ^ 1])
        cases = [
            ("as keygen writes it", good + "\n", None),
            ("without the line end", good, None),
            ("another kind of key", "morla-runtime-private-key-1 " + "00" * 32 + " " + self.publisher.point.hex(),
             "not a runtime public key"),
            ("a digit short", good[:-1], "not 128 hex digits"),
            ("not hex", good[:-1] + "g", "not 128 hex digits"),
            ("off the curve", "morla-runtime-key-1 " + off_curve.hex(), "no point of P-256"),
        ]
        for what, text, problem in cases:
            with self.subTest(what):
                path = os.path.join(self.folder, "key.pub")
                with open(path, "w", encoding="ascii") as f:
                    f.write(text)
                if problem is None:
                    self.assertEqual(signature.read_public_key(path), self.publisher.point)
                else:
                    with self.assertRaisesRegex(ValueError, problem):
                        signature.read_public_key(path)


class ReaderLimits(unittest.TestCase):
    """The check's limits are the installer's reader's, read from its sources."""
    SOURCES = os.path.join(HERE, "..", "..", "src")

    def source(self, path):
        with open(os.path.join(self.SOURCES, path), encoding="utf-8") as f:
            return f.read()

    def constant(self, text, name):
        return int(re.search(r"\b%s = (\d+);" % name, text).group(1))

    def test_limits_and_command_words(self):
        reader = self.source("runtime/runtime_script.cpp")
        fetcher = self.source("runtime/http_fetcher.h")
        self.assertEqual(self.constant(reader, "kScriptCapacity"), script_check.SCRIPT_CAPACITY)
        self.assertEqual(self.constant(reader, "kProgramCapacity"), script_check.PROGRAM_CAPACITY)
        self.assertEqual(self.constant(fetcher, "kMaxFetchHost"), script_check.MAX_FETCH_HOST)
        self.assertEqual(self.constant(fetcher, "kMaxFetchPath"), script_check.MAX_FETCH_PATH)
        verbs = re.findall(r'strcmp\(word_, "([A-Z]+)"\) == 0', reader)
        self.assertEqual(sorted(verbs), sorted(script_check.VERBS))
        self.assertEqual(sorted(set(re.findall(r'report\("(\w+)"', reader))),
                         sorted([verb for verb, _ in script_check.REPORTED.values()]
                                + [script_check.SIGNATURE_REPORT]))
        problems = re.findall(r'return "([a-z ]+)";', self.source("runtime/signed_file.cpp"))
        self.assertEqual(max(problems, key=len), script_check.LONGEST_SIGNATURE_PROBLEM)


class Turn:
    """A stand-in for the future a waiting connection holds."""

    def __init__(self):
        self.given = False

    def done(self):
        return self.given

    def set_result(self, value):
        self.given = True


class Gate(unittest.TestCase):
    def test_places_of_one_address(self):
        gate = AddressGate(handled=2, waiting=2)
        turns = [Turn() for _ in range(6)]
        self.assertEqual([gate.arrive("a", turn) for turn in turns[:5]],
                         [HANDLE, HANDLE, WAIT, WAIT, REFUSE])
        # Another address has places of its own.
        self.assertEqual(gate.arrive("b", turns[5]), HANDLE)
        # A place that comes free goes to the first that waits, and no one else.
        gate.leave("a")
        self.assertEqual([turn.given for turn in turns[2:4]], [True, False])
        self.assertEqual(gate.arrive("a", Turn()), WAIT)
        # One that gave up waiting is passed over.
        gate.withdraw("a", turns[3])
        gate.leave("a")
        self.assertFalse(turns[3].given)
        gate.leave("a")
        gate.leave("a")
        self.assertEqual(gate.arrive("a", Turn()), HANDLE)
        self.assertEqual(gate.arrive("a", Turn()), HANDLE)
        self.assertEqual(gate.arrive("a", Turn()), WAIT)
        gate.leave("b")
        self.assertEqual((dict(gate.handled), len(gate.queues["a"])), ({"a": 2}, 1))


class ReportBatches(unittest.TestCase):
    def test_every_line_is_on_disk_when_its_append_returns(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "reports.jsonl")
            lines = [f"{{\"n\": {n}}}\n" for n in range(200)]

            async def append_all():
                log = reports.ReportLog(path, asyncio.get_running_loop())
                await asyncio.gather(*(log.append(line) for line in lines))
                with open(path) as f:
                    return f.read()

            written = asyncio.run(append_all())
            self.assertEqual(sorted(written.splitlines(keepends=True)), sorted(lines))

    def test_a_failed_write_reaches_every_waiter(self):
        with tempfile.TemporaryDirectory() as folder:
            async def append_all():
                log = reports.ReportLog(os.path.join(folder, "no", "r.jsonl"),
                                        asyncio.get_running_loop())
                return await asyncio.gather(*(log.append("x\n") for _ in range(5)),
                                            return_exceptions=True)

            self.assertTrue(all(isinstance(result, OSError) for result in asyncio.run(append_all())))

    def test_a_failed_write_or_sync_leaves_the_file_as_it_was(self):
        real_write = os.write

        def half_then(code):
            """Writes that take half the batch, then fail: a disk that fills."""
            taken = []

            def write_part(fd, data):
                if taken:
                    raise OSError(code, os.strerror(code))
                taken.append(real_write(fd, data[:len(data) // 2]))
                return taken[0]
            return mock.patch.object(os, "write", side_effect=write_part)

        cases = [
            ("full disk", half_then(errno.ENOSPC), errno.ENOSPC),
            ("file too large", half_then(errno.EFBIG), errno.EFBIG),
            ("quota", half_then(errno.EDQUOT), errno.EDQUOT),
            ("failed sync", mock.patch.object(os, "fsync", side_effect=OSError(errno.EIO, "EIO")),
             errno.EIO),
        ]
        for label, failure, code in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "reports.jsonl")
                write(path, b'{"n": 1}\n')
                with failure, self.assertRaises(OSError) as caught:
                    reports.append_report(path, '{"n": 2}\n{"n": 3}\n')
                self.assertEqual(caught.exception.errno, code)
                reports.append_report(path, '{"n": 4}\n')
                with open(path) as f:
                    self.assertEqual(f.read(), '{"n": 1}\n{"n": 4}\n')

    def test_a_stalled_write_is_given_up_in_time(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "reports.jsonl")
            # Nobody reads it: opening it to write waits, as a disk that hangs.
            os.mkfifo(path)

            async def append_two():
                log = reports.ReportLog(path, asyncio.get_running_loop(), 0.5)
                first = asyncio.create_task(log.append("first\n"))
                await asyncio.sleep(0)  # the task hands its line over
                while log.pending:
                    await asyncio.sleep(0.01)
                # The first is being written; this one waits behind it.
                second = asyncio.create_task(log.append("second\n"))
                results = await asyncio.gather(first, second, return_exceptions=True)
                return results, log.pending

            try:
                (first, second), pending = asyncio.run(append_two())
            finally:
                os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))  # lets the writer go
            self.assertIsInstance(first, reports.LateReport)
            self.assertEqual(str(first), "not on disk within 0.5 s; it may still reach the file")
            self.assertIsInstance(second, reports.LateReport)
            self.assertEqual(str(second), "not on disk within 0.5 s")
            self.assertEqual(pending, [])

    def test_only_a_regular_file_takes_reports(self):
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "fifo")
            os.mkfifo(fifo)
            for path, reason in [(fifo, "not a regular file"), ("/dev/null", "not a regular file"),
                                 (folder, os.strerror(errno.EISDIR))]:
                with self.subTest(path=path), self.assertRaises(OSError) as caught:
                    reports.open_reports(path, wait=False)
                self.assertEqual(caught.exception.strerror, reason)
            path = os.path.join(folder, "reports.jsonl")
            for created in (True, False):
                with self.subTest(created=created):
                    fd, made = reports.open_reports(path, wait=False)
                    os.close(fd)
                    self.assertEqual(made, created)

    def test_a_cut_line_stays_apart(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "reports.jsonl")
            write(path, b'{"cut": ')
            reports.append_report(path, "{}\n")
            with open(path) as f:
                self.assertEqual(f.read(), '{"cut": \n{}\n')


if __name__ == "__main__":
    unittest.main()
