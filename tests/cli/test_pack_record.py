#!/usr/bin/env python3
"""Command-line tests of the installer record: `build` fills in the code page
and the maker host in the copy of the stub, `list` shows them, `verify` and
`extract` read the package in the code page unless --codepage says otherwise;
and of the execution level that `build` writes into the copy's manifest.

MORLA_PACK names the tool, MORLA_HASH_SEED the password hash's starting value.
"""
import json
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_pack import (EXIT_DAMAGED, EXIT_OK, EXIT_PASSWORD, EXIT_USAGE, MAKER_HOST_RECORD_SIZE,  # noqa: E402
                       RECORD_MARKER, RECORD_SIZE, Package, Scratch, installer_record, noise, pe_stub,
                       recorded_code_page, recorded_maker_host, run, write)

BLOCK = 1 << 20  # how much of the stub the build copies at once
CYRILLIC = "\u0444\u0430\u0439\u043b.txt"  # файл.txt: f4 e0 e9 eb in code page 1251


def stub_with(size, *records):
    """A stand-in stub of `size` bytes with the given (offset, bytes) written in."""
    data = bytearray(pe_stub(size, record=False))
    for offset, record in records:
        data[offset:offset + len(record)] = record
    return bytes(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class RecordCase(Scratch):
    def build_with(self, stub_bytes, *options, expect=EXIT_OK):
        self.stub = write(self.path("stub.exe"), stub_bytes)
        write(self.path("in", "a.txt"), b"a")
        out = self.path("setup.exe")
        if os.path.exists(out):
            os.remove(out)
        result = run("build", "--stub", self.stub, "-o", out, *options, self.path("in"))
        self.assertEqual(result.returncode, expect, result.stderr)
        self.assertEqual(read(self.stub), stub_bytes, "the stub itself is never changed")
        return result


class Record(RecordCase):
    def test_the_copy_records_the_code_page_wherever_the_record_lies(self):
        older = installer_record(size=MAKER_HOST_RECORD_SIZE)
        rows = [
            ("early", 1003, 0x100, "1251", installer_record()),
            ("across a copy block", BLOCK + 4000, BLOCK - 10, "932", installer_record()),
            ("ending the stub", BLOCK + RECORD_SIZE, BLOCK, "1252", installer_record()),
            ("an older record ending the stub", BLOCK + MAKER_HOST_RECORD_SIZE, BLOCK, "1251", older),
            ("an older record across a copy block", BLOCK + 4000, BLOCK - 30, "932", older),
        ]
        for what, size, offset, code_page, record in rows:
            with self.subTest(what):
                stub = stub_with(size, (offset, record))
                self.assertEqual(len(stub), size)
                result = self.build_with(stub, "--codepage", code_page)
                self.assertNotIn(b"warning", result.stderr)
                built = read(self.path("setup.exe"))
                self.assertEqual(len(built) % 8, 0)
                self.assertEqual(recorded_code_page(built), int(code_page))
                expected = bytearray(stub)
                expected[offset + 20:offset + 24] = struct.pack("<I", int(code_page))
                self.assertEqual(built[:size], bytes(expected), "nothing but the code page differs")
                self.assertEqual(Package(self.path("setup.exe")).names(), ["a.txt"])

    def test_a_stub_without_a_record_builds_as_before_with_a_warning(self):
        rows = [
            ("no marker", stub_with(1003)),
            ("a marker cut off by the stub's end", stub_with(1003, (1003 - 20, RECORD_MARKER))),
            ("a record too short for a code page", stub_with(1003, (0x100, installer_record(size=20)))),
        ]
        for what, stub in rows:
            with self.subTest(what):
                result = self.build_with(stub, "--codepage", "1251")
                self.assertIn(b"warning: the stub has no installer record to hold code page 1251", result.stderr)
                self.assertIn(b"the user's system code page", result.stderr)
                built = read(self.path("setup.exe"))
                self.assertEqual(built[:len(stub)], stub, "the stub is copied as it is")
                self.assertEqual(len(built) % 8, 0)
                listing = json.loads(run("list", "--json", self.path("setup.exe")).stdout)
                self.assertIsNone(listing["codePage"])
                self.assertIn(b"none recorded: the user's system code page", run("list", self.path("setup.exe")).stdout)

    def test_a_stub_with_the_marker_twice_is_a_usage_error(self):
        rows = [
            ("side by side", stub_with(1003, (0x100, installer_record()), (0x200, installer_record()))),
            ("in two copy blocks", stub_with(BLOCK + 4000, (0x100, installer_record()),
                                             (BLOCK - 8, installer_record()))),
        ]
        for what, stub in rows:
            with self.subTest(what):
                result = self.build_with(stub, expect=EXIT_USAGE)
                self.assertIn(b"holds the installer record's marker more than once", result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), ["in", "stub.exe"], "nothing is left behind")


class RecordedCodePage(Scratch):
    def test_list_shows_the_recorded_code_page_and_reads_in_it(self):
        write(self.path("in", CYRILLIC), b"data")
        setup = self.build(self.path("in"), options=["--codepage", "1251", "--publisher", "\u041e\u041e\u041e"])
        text = run("list", setup)
        self.assertEqual(text.returncode, EXIT_OK, text.stderr)
        self.assertIn(b"Code page:           1251 (recorded)\n", text.stdout)
        self.assertIn(CYRILLIC.encode(), text.stdout)
        listing = json.loads(run("list", "--json", setup).stdout)
        self.assertEqual(listing["codePage"], 1251)
        self.assertEqual(listing["publisher"], "\u041e\u041e\u041e")
        self.assertEqual([e["name"] for e in listing["entries"]], [CYRILLIC])
        # --codepage still decides how the text is read; the record is shown as it is.
        text = run("list", "--codepage", "1252", setup)
        self.assertIn(b"1251 (recorded); shown here in 1252", text.stdout)
        self.assertIn("\u00f4\u00e0\u00e9\u00eb.txt".encode(), text.stdout)
        self.assertEqual(json.loads(run("list", "--json", "--codepage", "1252", setup).stdout)["codePage"], 1251)

    def test_verify_and_extract_read_names_and_password_in_the_recorded_code_page(self):
        names = {"\u8868/\u30bd.txt": b"table", "\u4e88\u5b9a.txt": b"plan"}  # 表/ソ.txt, 予定.txt
        for name, data in names.items():
            write(self.path("in", name), data)
        setup = self.build(self.path("in"), options=["--codepage", "932", "--password", "\u79d8\u5bc6"])
        self.assertIn(b"\x95\x5c/\x83\x5c.txt", [e["name"] for e in Package(setup).entries])
        verify = run("verify", setup)
        self.assertEqual(verify.returncode, EXIT_OK, verify.stderr)
        self.extract(setup, "-C", self.path("wrong"), "--password", "\u79d8", expect=EXIT_PASSWORD)
        self.extract(setup, "-C", self.path("out"), "--password", "\u79d8\u5bc6")
        self.assertEqual(self.tree(self.path("out")), {"\u8868": None, **names})

    def test_codepage_overrides_the_record(self):
        write(self.path("in", CYRILLIC), b"data")
        setup = self.build(self.path("in"), options=["--codepage", "1251"])
        self.extract(setup, "-C", self.path("latin"), "--codepage", "1252")
        self.assertEqual(self.tree(self.path("latin")), {"\u00f4\u00e0\u00e9\u00eb.txt": b"data"})
        self.assertEqual(run("verify", "--codepage", "1252", setup).returncode, EXIT_OK)

    def test_without_a_record_the_default_stays_1252(self):
        self.stub = write(self.path("bare.exe"), stub_with(1003))
        write(self.path("in", CYRILLIC), b"data")
        setup = self.build(self.path("in"), options=["--codepage", "1251"])
        self.assertIsNone(recorded_code_page(read(setup)))
        self.extract(setup, "-C", self.path("default"))
        self.assertEqual(self.tree(self.path("default")), {"\u00f4\u00e0\u00e9\u00eb.txt": b"data"})
        self.extract(setup, "-C", self.path("given"), "--codepage", "1251")
        self.assertEqual(self.tree(self.path("given")), {CYRILLIC: b"data"})

    def test_a_record_naming_no_ansi_code_page_needs_codepage(self):
        write(self.path("in", "a.txt"), b"a")
        setup = bytearray(read(self.build(self.path("in"))))
        at = setup.find(RECORD_MARKER)
        setup[at + 20:at + 24] = struct.pack("<I", 437)
        odd = write(self.path("odd.exe"), bytes(setup))
        self.assertEqual(json.loads(run("list", "--json", "--codepage", "1252", odd).stdout)["codePage"], 437)
        for command in (["verify", odd], ["extract", odd, "-C", self.path("out")], ["list", odd]):
            with self.subTest(command=command[0]):
                result = run(*command)
                self.assertEqual(result.returncode, EXIT_DAMAGED, result.stderr)
                self.assertIn(b"records code page 437, which is no Windows ANSI code page", result.stderr)
        self.assertFalse(os.path.exists(self.path("out")))
        self.assertEqual(run("verify", "--codepage", "1252", odd).returncode, EXIT_OK)

    def test_the_package_data_is_never_taken_for_a_record(self):
        write(self.path("in", "looks-like-a-record.bin"), installer_record(1251) + noise(100))
        recorded = self.build(self.path("in"), out="recorded.exe", options=["--level", "0"])
        self.stub = write(self.path("bare.exe"), stub_with(1003))
        bare = self.build(self.path("in"), out="from-bare.exe", options=["--level", "0"])
        for setup, code_page in ((recorded, 1252), (bare, None)):
            with self.subTest(setup=os.path.basename(setup)):
                self.assertIn(installer_record(1251), read(setup))
                self.assertEqual(json.loads(run("list", "--json", setup).stdout)["codePage"], code_page)


class MakerHost(RecordCase):
    def listed_host(self, setup):
        """The maker host line of `list` and the lines around it, and --json's value."""
        lines = run("list", setup).stdout.decode().splitlines()
        at = next(i for i, line in enumerate(lines) if line.startswith("Maker host:"))
        return lines[at - 1:at + 2], json.loads(run("list", "--json", setup).stdout)["makerHost"]

    def test_the_host_is_recorded_zero_filled_and_listed(self):
        stub = stub_with(1003, (0x100, installer_record()))
        for host in ["maker.example.com", "127.77.0.9", "a-b.C1", "h" * 29, "localhost", "0.0.0.0"]:
            with self.subTest(host=host):
                self.build_with(stub, "--maker-host", host)
                built = read(self.path("setup.exe"))
                self.assertEqual(recorded_maker_host(built), host.encode().ljust(32, b"\0"))
                expected = bytearray(stub)
                expected[0x100:0x100 + RECORD_SIZE] = installer_record(1252, host=host.encode())
                self.assertEqual(built[:len(stub)], bytes(expected), "nothing but the record's fields differs")
                lines, listed = self.listed_host(self.path("setup.exe"))
                self.assertEqual(lines[:2], ["Code page:           1252 (recorded)",
                                             "Maker host:          %s (recorded)" % host])
                self.assertTrue(lines[2].startswith("Execution level:"), lines)
                self.assertEqual(listed, host)
                self.assertEqual(run("verify", self.path("setup.exe")).returncode, EXIT_OK)

    def test_without_the_option_the_stubs_own_field_stays(self):
        rows = [
            ("left as built", installer_record(), None, "built into the stub"),
            ("filled in the stub", installer_record(host=b"pre.example"), "pre.example", "pre.example (recorded)"),
        ]
        for what, record, host, shown in rows:
            with self.subTest(what):
                stub = stub_with(1003, (0x100, record))
                self.build_with(stub)
                self.assertEqual(recorded_maker_host(read(self.path("setup.exe"))), record[24:MAKER_HOST_RECORD_SIZE])
                lines, listed = self.listed_host(self.path("setup.exe"))
                self.assertEqual(lines[1], "Maker host:          " + shown)
                self.assertEqual(listed, host)

    def test_a_host_that_breaks_the_rule_is_a_usage_error(self):
        stub = stub_with(1003, (0x100, installer_record()))
        cases = [
            ("", "is empty"),
            ("h" * 30, "is 30 characters long"),
            ("maker_host.example", "contains '_'"),
            ("maker.example:80", "contains ':'"),
            ("http://maker.example", "contains ':'"),
            ("maker example", "contains ' '"),
            ("m\u00e4ker.example", "contains '\u00e4'"),
            ("tab\there", "contains '\\x09'"),
            (".maker.example", "has an empty label"),
            ("maker.example.", "has an empty label"),
            ("maker..example", "has an empty label"),
            ("1.2.3", "is made of numbers but is no dotted IPv4 address"),
            ("1.2.3.4.5", "is made of numbers but is no dotted IPv4 address"),
            ("256.1.1.1", "is made of numbers but is no dotted IPv4 address"),
            ("127.0.0.01", "is made of numbers but is no dotted IPv4 address"),
            ("2130706433", "is made of numbers but is no dotted IPv4 address"),
        ]
        for host, phrase in cases:
            with self.subTest(host=host):
                result = self.build_with(stub, "--maker-host", host, expect=EXIT_USAGE)
                message = result.stderr.decode()
                self.assertIn("--maker-host '%s' %s" % (host.replace("\t", "\\x09"), phrase), message)
                self.assertIn("a maker host is a host name (letters, digits, '-' and '.' between labels) or a "
                              "dotted IPv4 address, at most 29 characters", message)
                self.assertEqual(sorted(os.listdir(self.dir)), ["in", "stub.exe"], "nothing is written")

    def test_a_stub_without_room_for_a_host_is_refused_only_when_one_is_given(self):
        rows = [
            ("no record", stub_with(1003), "the stub '%s' has no installer record to hold a maker host"),
            ("a record of the code page's time", stub_with(1003, (0x100, installer_record(size=24))),
             "the installer record of the stub '%s' is too short to hold a maker host"),
            ("one byte short", stub_with(1003, (0x100, installer_record(size=MAKER_HOST_RECORD_SIZE - 1))),
             "the installer record of the stub '%s' is too short to hold a maker host"),
        ]
        for what, stub, phrase in rows:
            with self.subTest(what):
                result = self.build_with(stub, "--maker-host", "maker.example", expect=EXIT_USAGE)
                self.assertIn(phrase % self.stub, result.stderr.decode())
                self.assertIn("build without --maker-host or with a newer stub", result.stderr.decode())
                self.assertEqual(sorted(os.listdir(self.dir)), ["in", "stub.exe"], "nothing is left behind")
                self.build_with(stub)
                self.assertEqual(read(self.path("setup.exe"))[:len(stub)][0x100 + 24:0x100 + MAKER_HOST_RECORD_SIZE],
                                 stub[0x100 + 24:0x100 + MAKER_HOST_RECORD_SIZE], "the field's bytes are the stub's")
                lines, listed = self.listed_host(self.path("setup.exe"))
                self.assertEqual((lines[1], listed), ("Maker host:          built into the stub", None))


# The stub's manifest line: the blanks after the value leave room for the longest level.
LEVEL_LINE = b'<requestedExecutionLevel level="asInvoker"            uiAccess="false"/>'
LEVEL_AT = 0x300  # after the record at 0x100


def manifest_level(data):
    """The value of the first requestedExecutionLevel in a file's bytes, and the blanks after it."""
    at = data.find(b'<requestedExecutionLevel level="')
    value = data[at + 32:data.index(b"uiAccess", at)]
    return value.decode()


class ExecutionLevel(RecordCase):
    def listed_level(self, setup):
        lines = run("list", setup).stdout.decode().splitlines()
        line = next(line for line in lines if line.startswith("Execution level:"))
        return line, json.loads(run("list", "--json", setup).stdout)["executionLevel"]

    def test_the_level_is_written_in_place_and_listed(self):
        stub = stub_with(1003, (0x100, installer_record()), (LEVEL_AT, LEVEL_LINE))
        rows = [
            ([], 'asInvoker"            ', "asInvoker"),
            (["--execution-level", "asInvoker"], 'asInvoker"            ', "asInvoker"),
            (["--execution-level", "highestAvailable"], 'highestAvailable"     ', "highestAvailable"),
            (["--execution-level", "requireAdministrator"], 'requireAdministrator" ', "requireAdministrator"),
        ]
        for options, written, level in rows:
            with self.subTest(options=options):
                self.build_with(stub, *options)
                built = read(self.path("setup.exe"))
                self.assertEqual(manifest_level(built), written)
                self.assertEqual(len(built[:len(stub)]), len(stub))
                self.assertEqual(built[:LEVEL_AT], stub[:LEVEL_AT].replace(installer_record(),
                                                                            installer_record(1252)))
                after = LEVEL_AT + len(LEVEL_LINE)
                self.assertEqual(built[after:len(stub)], stub[after:], "nothing else of the stub changes")
                self.assertEqual(self.listed_level(self.path("setup.exe")),
                                 ("Execution level:     " + level, level))
                self.assertEqual(run("verify", self.path("setup.exe")).returncode, EXIT_OK)

    def test_a_level_that_is_none_of_the_three_is_a_usage_error(self):
        stub = stub_with(1003, (LEVEL_AT, LEVEL_LINE))
        for level in ["", "admin", "requireadministrator", "asInvoker ", "highestAvailable\""]:
            with self.subTest(level=level):
                result = self.build_with(stub, "--execution-level", level, expect=EXIT_USAGE)
                self.assertIn("is none of asInvoker, highestAvailable and requireAdministrator", result.stderr.decode())
                self.assertEqual(sorted(os.listdir(self.dir)), ["in", "stub.exe"], "nothing is written")

    def test_a_stub_without_room_is_refused_only_when_a_level_is_given(self):
        rows = [
            ("no manifest", stub_with(1003), "none in the manifest", None),
            ("no blanks to spare", stub_with(1003, (LEVEL_AT, b'<requestedExecutionLevel level="asInvoker" '
                                                              b'uiAccess="false"/>')), "asInvoker", "asInvoker"),
            ("named twice", stub_with(1003, (LEVEL_AT, LEVEL_LINE), (LEVEL_AT + 0x80, LEVEL_LINE)), "asInvoker",
             "asInvoker"),
        ]
        for what, stub, shown, listed in rows:
            with self.subTest(what):
                result = self.build_with(stub, "--execution-level", "requireAdministrator", expect=EXIT_USAGE)
                message = result.stderr.decode()
                self.assertIn("the stub '%s' has no room for every execution level in its manifest" % self.stub,
                              message)
                self.assertIn("build without --execution-level or with a newer stub", message)
                self.assertEqual(sorted(os.listdir(self.dir)), ["in", "stub.exe"], "nothing is left behind")
                self.build_with(stub)
                self.assertEqual(read(self.path("setup.exe"))[:len(stub)], stub, "the copy is the stub's")
                self.assertEqual(self.listed_level(self.path("setup.exe")),
                                 ("Execution level:     " + shown, listed))

    def test_the_shipped_stub_takes_every_level(self):
        built = os.environ.get("MORLA_STUB_I686", "")
        if not os.path.isfile(built):
            self.skipTest("the win32 preset's stub is not built")
        stub = read(built)
        self.assertIn(LEVEL_LINE, stub, "the manifest keeps room for the longest level")
        for level in ["highestAvailable", "requireAdministrator"]:
            with self.subTest(level):
                self.build_with(stub, "--execution-level", level)
                built_bytes = read(self.path("setup.exe"))
                self.assertEqual(manifest_level(built_bytes).rstrip(), level + '"')
                self.assertEqual(self.listed_level(self.path("setup.exe"))[1], level)


if __name__ == "__main__":
    unittest.main()
