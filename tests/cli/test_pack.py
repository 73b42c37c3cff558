#!/usr/bin/env python3
"""Command-line tests of morla-pack: builds real packages, reads them back with
an independent parser, lists, verifies and extracts them.

MORLA_PACK names the tool, MORLA_HASH_SEED the password hash's starting value.
"""
import calendar
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

PACK = os.environ.get("MORLA_PACK", "morla-pack")
SEED = int(os.environ.get("MORLA_HASH_SEED", "0x4D6F726C"), 0)
MASK = 0xFFFFFFFF

EXIT_OK, EXIT_DAMAGED, EXIT_USAGE, EXIT_PASSWORD, EXIT_IO, EXIT_REFUSED, EXIT_EXISTS = 0, 1, 2, 3, 4, 5, 6


def run(*args, cwd=None):
    return subprocess.run([PACK, *args], cwd=cwd, capture_output=True, timeout=300)


def utc(*fields):
    return calendar.timegm(tuple(fields) + (0, 0, 0))


def dos_rounded(seconds):
    """What a round trip through MS-DOS time keeps of a time in seconds."""
    low, high = utc(1980, 1, 1, 0, 0, 0), utc(2107, 12, 31, 23, 59, 58)
    return min(max(seconds, low), high) // 2 * 2


def write(path, data, mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    return path


def noise(size, seed=1):
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        out += (x >> 32).to_bytes(4, "little")
    return bytes(out[:size])


RECORD_MARKER = b"Morla\x1frecord\x1f\x9e\x5a\x01"
RECORD_AT = 0x100  # where the stand-in stubs carry their installer record


RECORD_SIZE = 316  # with the runtime keys
MAKER_HOST_RECORD_SIZE = 56  # the record of the stubs before runtime keys
KEY_COUNT_AT = 56  # where the record's runtime key count lies; four 64-byte slots follow


def installer_record(code_page=0, size=RECORD_SIZE, host=b"", keys=()):
    """The installer record's bytes: marker, size, code page (0 as built),
    maker host (empty as built) and the count and points of runtime keys (none
    as built), zero-filled to the record's length: `size`, and never less than
    the 56 bytes that every stub of ours has."""
    head = (RECORD_MARKER + struct.pack("<II", size, code_page) + host).ljust(KEY_COUNT_AT, b"\0")
    keys_part = struct.pack("<I", len(keys)) + b"".join(keys) if keys else b""
    return (head + keys_part).ljust(max(size, MAKER_HOST_RECORD_SIZE), b"\0")


def recorded_code_page(data):
    """The code page in the installer record of a file's bytes, None without one."""
    at = data.find(RECORD_MARKER)
    return None if at < 0 else struct.unpack_from("<I", data, at + 20)[0]


def recorded_maker_host(data):
    """The maker host field (32 bytes) of the installer record in a file's bytes."""
    at = data.find(RECORD_MARKER)
    return data[at + 24:at + MAKER_HOST_RECORD_SIZE]


def recorded_runtime_keys(data):
    """The runtime key count and the four 64-byte slots of the installer record in a file's bytes."""
    at = data.find(RECORD_MARKER) + KEY_COUNT_AT
    return struct.unpack_from("<I", data, at)[0], [data[at + 4 + 64 * i:at + 4 + 64 * (i + 1)] for i in range(4)]


def pe_stub(size, record=True):
    """A stand-in stub of `size` bytes that passes for a Windows executable:
    an MZ header whose e_lfanew leads to a PE signature, noise around them,
    and, as the real stub does, an installer record left as built."""
    data = bytearray(noise(size))
    data[0:2] = b"MZ"
    data[0x3C:0x40] = struct.pack("<I", 0x40)
    data[0x40:0x44] = b"PE\0\0"
    if record:
        data[RECORD_AT:RECORD_AT + RECORD_SIZE] = installer_record()
    return bytes(data)


def hash_password(data, seed=SEED):
    h = seed
    for b in data:
        h = (h + b) & MASK
        h = (h + (h << 10)) & MASK
        h ^= h >> 6
    h = (h + (h << 3)) & MASK
    h ^= h >> 11
    h = (h + (h << 15)) & MASK
    return h


def password_hashing_to_zero(seed=SEED):
    """A 6-character password whose hash is 0, met in the middle: the final
    mix maps only 0 to 0, so three bytes forward from the seed must meet three
    bytes backward from 0."""
    alphabet = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    inverse_1025 = pow(1025, -1, 1 << 32)

    def step(h, b):
        h = (h + b) & MASK
        h = (h + (h << 10)) & MASK
        return h ^ (h >> 6)

    def unstep(h, b):
        x = h
        for shift in (6, 12, 18, 24, 30):
            x ^= h >> shift
        return ((x * inverse_1025) & MASK) - b & MASK

    forward = {seed: b""}
    for _ in range(3):
        forward = {step(h, b): prefix + bytes([b]) for h, prefix in forward.items() for b in alphabet}
    backward = {0: b""}
    for _ in range(3):
        backward = {unstep(h, b): bytes([b]) + suffix for h, suffix in backward.items() for b in alphabet}
    for h, suffix in backward.items():
        if h in forward:
            password = forward[h] + suffix
            assert hash_password(password, seed) == 0
            return password
    raise AssertionError("no password hashing to 0 found")


class Package:
    """An independent reading of the package at the end of a file."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        self.directory_size, self.entry_count, self.crc = struct.unpack_from("<III", data, len(data) - 12)
        pos = self.directory_start = len(data) - 12 - self.directory_size
        self.entries = []
        for _ in range(self.entry_count):
            n = data[pos]
            name = data[pos + 1:pos + 1 + n]
            pos += 1 + n
            stored, attributes, lw_date, lw_time, cr_date, cr_time = struct.unpack_from("<IBHHHH", data, pos)
            pos += 13
            self.entries.append(dict(name=name, stored=stored, attributes=attributes,
                                     last_write=(lw_date, lw_time), creation=(cr_date, cr_time)))
        self.strings = []
        for _ in range(7):
            n = data[pos]
            self.strings.append(data[pos + 1:pos + 1 + n])
            pos += 1 + n
        (self.password_hash,) = struct.unpack_from("<I", data, pos)
        assert pos + 4 == len(data) - 12, "the directory size does not match its contents"
        self.start = self.directory_start - sum(e["stored"] for e in self.entries)
        p = self.start
        for e in self.entries:
            e["chunk_offsets"], e["inflated"] = [], []
            end = p + e["stored"]
            while p < end:
                (c,) = struct.unpack_from("<H", data, p)
                e["chunk_offsets"].append(p)
                e["inflated"].append(len(zlib.decompress(data[p + 2:p + 2 + c])))
                p += 2 + c
            assert p == end, "chunks do not add up to the stored size"

    def crc_ok(self):
        return zlib.crc32(self.data[self.start:len(self.data) - 4]) == self.crc

    def names(self):
        return [e["name"].decode("latin-1") for e in self.entries]


def dos_to_utc(date, time):
    return utc(1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="morla-pack-test-")
        self.stub = write(self.path("stub.exe"), pe_stub(1003))  # odd length: padding is needed

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.dir)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def build(self, *paths, out="setup.exe", options=(), expect=EXIT_OK):
        result = run("build", "--stub", self.stub, "-o", self.path(out), *options, *paths)
        self.assertEqual(result.returncode, expect, result.stderr.decode(errors="replace"))
        return self.path(out)

    def extract(self, package, *options, expect=EXIT_OK):
        result = run("extract", package, *options)
        self.assertEqual(result.returncode, expect, result.stderr.decode(errors="replace"))
        return result

    def tree(self, root):
        """Relative path -> file bytes, or None for a folder."""
        found = {}
        for base, dirs, files in os.walk(root):
            for d in dirs:
                found[os.path.relpath(os.path.join(base, d), root)] = None
            for f in files:
                with open(os.path.join(base, f), "rb") as h:
                    found[os.path.relpath(os.path.join(base, f), root)] = h.read()
        return found


class RoundTrip(Scratch):
    def make_inputs(self):
        t = utc(1999, 1, 18, 12, 0, 1)
        self.times = {
            "empty.txt": t,
            "three.bin": utc(2004, 7, 9, 23, 59, 59),
            "nested/deeper/leaf.txt": utc(1975, 3, 3, 3, 3, 3),  # before 1980
            "readonly.txt": utc(2020, 2, 29, 6, 7, 8),
        }
        self.contents = {
            "empty.txt": b"",
            "three.bin": noise(25000),
            "nested/deeper/leaf.txt": b"leaf\n",
            "readonly.txt": b"do not touch\n",
        }
        for name, data in self.contents.items():
            write(self.path("in", name), data, self.times[name])
        os.makedirs(self.path("in", "void"))
        os.chmod(self.path("in", "readonly.txt"), 0o444)

    def test_extracted_files_equal_the_inputs_with_times_and_attributes(self):
        self.make_inputs()
        setup = self.build(self.path("in"))
        package = Package(setup)
        with open(self.stub, "rb") as f:
            stub = f.read()
        recorded = bytearray(stub)
        recorded[RECORD_AT + 20:RECORD_AT + 24] = struct.pack("<I", 1252)
        self.assertEqual(package.data[:len(stub)], bytes(recorded), "the stub is copied, its record filled in")
        self.assertEqual(package.data[len(stub):package.start], bytes(package.start - len(stub)))
        self.assertLess(package.start - len(stub), 8)
        self.assertEqual(len(package.data) % 8, 0)
        self.assertTrue(package.crc_ok())
        self.assertEqual(package.names(), ["empty.txt", "nested/deeper/leaf.txt", "readonly.txt",
                                           "three.bin", "void/"])
        by_name = {e["name"].decode(): e for e in package.entries}
        self.assertEqual(by_name["three.bin"]["inflated"], [10000, 10000, 5000])
        self.assertEqual(by_name["empty.txt"]["stored"], 0)
        self.assertEqual(by_name["void/"]["stored"], 0)
        self.assertEqual(by_name["readonly.txt"]["attributes"], 0x21)
        self.assertEqual(by_name["three.bin"]["attributes"], 0x20)
        self.assertEqual(by_name["void/"]["attributes"], 0x30)
        for name, seconds in self.times.items():
            self.assertEqual(dos_to_utc(*by_name[name]["last_write"]), dos_rounded(seconds), name)

        self.extract(setup, "-C", self.path("out"))
        tree = self.tree(self.path("out"))
        expected = dict(self.contents)
        expected.update({"nested": None, "nested/deeper": None, "void": None})
        self.assertEqual(tree, expected)
        for name, seconds in self.times.items():
            self.assertEqual(os.stat(self.path("out", name)).st_mtime, dos_rounded(seconds), name)
        mode = os.stat(self.path("out", "readonly.txt")).st_mode
        self.assertEqual(mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH), 0)
        self.assertTrue(os.stat(self.path("out", "three.bin")).st_mode & stat.S_IWUSR)

    def test_file_paths_contribute_their_base_names(self):
        write(self.path("a", "one.txt"), b"1")
        write(self.path("b", "c", "two.txt"), b"2")
        write(self.path("d", "three.txt"), b"3")
        setup = self.build(self.path("a", "one.txt"), self.path("b"), self.path("d") + "/")
        self.assertEqual(Package(setup).names(), ["one.txt", "c/two.txt", "three.txt"])
        self.extract(setup, "-C", self.path("out"))
        self.assertEqual(self.tree(self.path("out")),
                         {"one.txt": b"1", "c": None, "c/two.txt": b"2", "three.txt": b"3"})

    def test_a_package_without_entries_verifies_and_extracts_nothing(self):
        os.makedirs(self.path("empty"))
        setup = self.build(self.path("empty"), options=["--publisher", "Nobody"])
        package = Package(setup)
        self.assertEqual(package.entry_count, 0)
        self.assertEqual(package.directory_size, 7 + len("Nobody") + 4)
        self.assertEqual(run("verify", setup).returncode, EXIT_OK)
        self.extract(setup, "-C", self.path("out"))
        self.assertEqual(os.listdir(self.path("out")), [])


class Determinism(Scratch):
    def test_the_thread_count_does_not_change_a_byte(self):
        for i in range(40):
            write(self.path("in", "f%02d.bin" % i), noise(i * 3777 + 1, seed=i) + b"text " * i * 50)
        write(self.path("in", "big.bin"), noise(300000) + b"\0" * 200000)
        one = self.build(self.path("in"), out="one.exe", options=["-j", "1"])
        four = self.build(self.path("in"), out="four.exe", options=["-j", "4"])
        default = self.build(self.path("in"), out="default.exe")
        with open(one, "rb") as a, open(four, "rb") as b, open(default, "rb") as c:
            first = a.read()
            self.assertEqual(first, b.read())
            self.assertEqual(first, c.read())


class Refusals(Scratch):
    def refuse(self, paths, options, *phrases):
        os.makedirs(self.path("outdir"), exist_ok=True)
        result = run("build", "--stub", self.stub, "-o", self.path("outdir", "setup.exe"), *options, *paths)
        message = result.stderr.decode(errors="replace")
        self.assertEqual(result.returncode, EXIT_REFUSED, message)
        for phrase in phrases:
            self.assertIn(phrase, message)
        self.assertEqual(os.listdir(self.path("outdir")), [], "nothing is left behind")

    def test_each_limit_is_refused_naming_the_limit_and_the_item(self):
        write(self.path("ok", "a.txt"), b"a")
        ok = [self.path("ok")]
        cases = [
            (["--publisher", "p" * 256], "--publisher is 256 bytes long", "at most 255"),
            (["--setup-command", "s" * 256], "--setup-command is 256 bytes long", "at most 255"),
            (["--prompt", "t" * 256], "--prompt is 256 bytes long", "at most 255"),
            (["--target-dir", "d" * 256], "--target-dir is 256 bytes long", "at most 255"),
            (["--runtime-id", "i" * 20], "--runtime-id '" + "i" * 20 + "' is 20 characters long", "at most 19"),
            (["--runtime-description", "r" * 80], "--runtime-description is 80 bytes long", "at most 79"),
            ([x for k in "abcdef" for x in ("--require", k)], "more than 5 requirements", "'f'"),
            (["--require", "k" * 60 + "=" + "v" * 19], "'" + "k" * 60, "is 80 bytes long", "at most 79"),
            (["--require", "KEY=" + "9" * 20], "version in requirement 1 'KEY=", "at most 19"),
            (["--require", "a;b=1"], "'a;b=1'", "contains ';'"),
            (["--require", "a=1;2"], "'a=1;2'", "contains ';'"),
            (["--require", "=1.0"], "'=1.0'", "empty key"),
            ([x for k in "abcd" for x in ("--require", k * 70)], "the requirement list is 284 bytes long",
             "at most 255"),
            (["--password", "x" * 80], "the password is 80 bytes long", "at most 79"),
            (["--password", ""], "the password is empty"),
            ([b"--password", password_hashing_to_zero()], "hashes to 0"),
        ]
        for case in cases:
            options, phrases = case[0], case[1:]
            with self.subTest(options=str(options)[:60]):
                self.refuse(ok, options, *phrases)

    def test_names_and_files_that_a_package_cannot_hold_are_refused(self):
        def long_name():
            write(self.path("long", "d" * 200, "f" * 60), b"x")
            return [self.path("long")]

        def backslash():
            write(self.path("bs", "a\\b.txt"), b"x")
            return [self.path("bs")]

        def colon():
            write(self.path("colon", "c:x"), b"x")
            return [self.path("colon")]

        def fifo():
            os.makedirs(self.path("fifo"))
            os.mkfifo(self.path("fifo", "pipe"))
            return [self.path("fifo")]

        def loop():
            os.makedirs(self.path("loop", "sub"))
            os.symlink("..", self.path("loop", "sub", "up"))
            return [self.path("loop")]

        def twice():
            write(self.path("one", "same.txt"), b"1")
            write(self.path("two", "same.txt"), b"2")
            return [self.path("one"), self.path("two")]

        def case_only():
            write(self.path("lower", "readme.txt"), b"1")
            write(self.path("upper", "README.TXT"), b"2")
            return [self.path("lower"), self.path("upper")]

        def too_many():
            os.makedirs(self.path("many"))
            for i in range(10001):
                open(self.path("many", "%05d" % i), "wb").close()
            return [self.path("many")]

        cases = [
            (long_name, "is 261 bytes long", "at most 255 bytes"),
            (backslash, "'a\\b.txt'", "backslash"),
            (colon, "'c:x'", "':'"),
            (fifo, "pipe' is a FIFO", "only regular files and folders"),
            (loop, "up' leads back to a folder that contains it"),
            (twice, "'same.txt' comes twice"),
            (case_only, "'README.TXT' clashes with 'readme.txt' on Windows"),
            (too_many, "more than 10000 entries", "'10000'"),
        ]
        for make, *phrases in cases:
            with self.subTest(case=make.__name__):
                self.refuse(make(), [], *phrases)

    def test_a_file_that_would_reach_2_gib_is_refused(self):
        with open(self.stub, "r+b") as f:
            f.truncate((1 << 31) - 16)  # sparse: nothing is copied before the refusal
        write(self.path("in", "a"), b"a")
        self.refuse([self.path("in")], [], "the stub", "below 2 GiB")

    def test_the_limits_themselves_are_accepted(self):
        write(self.path("in", "d" * 200, "f" * 54), b"x")  # a name of 255 bytes
        requirements = [x for k in "abcd" for x in ("--require", k * 40 + "=" + "1" * 19)]
        setup = self.build(self.path("in"), options=[
            "--publisher", "p" * 255, "--setup-command", "s" * 255, "--prompt", "t" * 255,
            "--target-dir", "d" * 255, "--runtime-id", "i" * 19, "--runtime-description", "r" * 79,
            "--password", "w" * 79, *requirements, "--require", "e"])
        package = Package(setup)
        self.assertEqual(len(package.entries[0]["name"]), 255)
        self.assertEqual([len(s) for s in package.strings], [255, 255, 255, 255, 19, 79, 4 * 61 + 2])
        self.assertEqual(package.password_hash, hash_password(b"w" * 79))
        self.assertEqual(run("verify", setup).returncode, EXIT_OK)


class Usage(Scratch):
    def test_bad_command_lines_exit_2(self):
        write(self.path("in", "a"), b"a")
        cases = [
            [],
            ["frobnicate"],
            ["build", "-o", self.path("x.exe"), self.path("in")],
            ["build", "--stub", self.stub, self.path("in")],
            ["build", "--stub", self.stub, "-o", self.path("x.exe"), "--level", "13", self.path("in")],
            ["build", "--stub", self.stub, "-o", self.path("x.exe"), "-j", "0", self.path("in")],
            ["build", "--stub", self.stub, "-o", self.path("x.exe"), "--bogus", self.path("in")],
            ["build", "--stub", self.stub, "-o", self.path("x.exe"), "--password", "a", "--password-file",
             self.stub, self.path("in")],
            ["list"],
            ["verify", "a", "b"],
            ["extract", self.stub, "--overwrite", "--skip-existing"],
        ]
        for args in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, EXIT_USAGE, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertNotEqual(result.stderr, b"")
        self.assertFalse(os.path.exists(self.path("x.exe")))

    def test_every_command_has_help(self):
        for args, phrase in [(["--help"], b"Exit codes"), (["build", "--help"], b"--stub STUB"),
                             (["list", "--help"], b"--json"), (["verify", "--help"], b"nothing is written"),
                             (["extract", "--help"], b"--skip-existing"), (["help", "extract"], b"-C DIR"),
                             (["build", "--help"], b"--runtime-key PUBLIC"), (["keygen", "--help"], b"NAME.key"),
                             (["sign", "--help"], b"--name NAME"), (["help", "verify-signature"], b"FILE.sig"),
                             (["--help"], b"verify-signature")]:
            result = run(*args)
            self.assertEqual(result.returncode, EXIT_OK, args)
            self.assertIn(phrase, result.stdout)

    def test_io_failures_exit_4_and_leave_nothing(self):
        write(self.path("in", "a"), b"a")
        result = run("build", "--stub", self.stub, "-o", self.path("missing", "setup.exe"), self.path("in"))
        self.assertEqual(result.returncode, EXIT_IO, result.stderr)
        self.assertIn(b"missing/setup.exe", result.stderr)
        result = run("build", "--stub", self.stub, "-o", self.path("setup.exe"), self.path("nothing-here"))
        self.assertEqual(result.returncode, EXIT_IO, result.stderr)
        self.assertIn(b"nothing-here", result.stderr)
        result = run("build", "--stub", self.path("no-stub"), "-o", self.path("setup.exe"), self.path("in"))
        self.assertEqual(result.returncode, EXIT_IO, result.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in", "stub.exe"])
        self.assertEqual(run("list", self.path("no-such.exe")).returncode, EXIT_IO)

    def test_a_failed_build_keeps_the_previous_output(self):
        write(self.path("in", "a"), b"first")
        setup = self.build(self.path("in"))
        with open(setup, "rb") as f:
            before = f.read()
        os.makedirs(self.path("in", "sub"))
        os.mkfifo(self.path("in", "sub", "pipe"))
        self.build(self.path("in"), expect=EXIT_REFUSED)
        with open(setup, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in", "setup.exe", "stub.exe"])


class Listing(Scratch):
    def test_json_carries_every_setting_and_entry(self):
        # A name with a character from the ANSI code page's upper half.
        write(self.path("in", "caf\u00e9.txt"), b"x" * 20000, utc(1999, 1, 18, 12, 0, 0))
        write(self.path("in", "dir", "ro.txt"), b"r", utc(2001, 2, 3, 4, 5, 6))
        os.chmod(self.path("in", "dir", "ro.txt"), 0o400)
        os.makedirs(self.path("in", "empty"))
        setup = self.build(self.path("in"), options=[
            "--publisher", 'Caf\u00e9 "Quoted" \\ Ltd', "--setup-command", "setup.exe /quiet",
            "--prompt", "Line one\nline two", "--target-dir", ".", "--runtime-id", "RT42",
            "--runtime-description", "Runtime 4.2", "--require", "KERNEL32.DLL=5.1",
            "--require", "#HKLM\\Software\\Runtime", "--password", "open sesame"])
        result = run("list", "--json", setup)
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        listing = json.loads(result.stdout)
        self.assertEqual(listing["publisher"], 'Caf\u00e9 "Quoted" \\ Ltd')
        self.assertEqual(listing["setupCommand"], "setup.exe /quiet")
        self.assertEqual(listing["promptText"], "Line one\nline two")
        self.assertEqual(listing["targetDirectory"], ".")
        self.assertEqual(listing["runtimeId"], "RT42")
        self.assertEqual(listing["runtimeDescription"], "Runtime 4.2")
        self.assertEqual(listing["requirements"], [{"key": "KERNEL32.DLL", "version": "5.1"},
                                                   {"key": "#HKLM\\Software\\Runtime", "version": ""}])
        self.assertIs(listing["passwordProtected"], True)
        package = Package(setup)
        entries = listing["entries"]
        self.assertEqual([e["name"] for e in entries], package.names())
        self.assertEqual([e["storedSize"] for e in entries], [e["stored"] for e in package.entries])
        by_name = {e["name"]: e for e in entries}
        self.assertEqual(by_name["caf\u00e9.txt"]["lastWrite"], "1999-01-18T12:00:00")
        self.assertEqual(by_name["dir/ro.txt"]["lastWrite"], "2001-02-03T04:05:06")
        self.assertEqual(by_name["dir/ro.txt"]["attributes"], 0x21)
        self.assertEqual(by_name["empty/"]["storedSize"], 0)
        for e in entries:
            self.assertEqual(set(e), {"name", "storedSize", "attributes", "lastWrite", "creation"})
            self.assertRegex(e["creation"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")

        text = run("list", setup)
        self.assertEqual(text.returncode, EXIT_OK)
        self.assertIn(b"Password:            yes", text.stdout)
        self.assertIn(b"KERNEL32.DLL = 5.1", text.stdout)
        self.assertIn(b"R---A", text.stdout)
        self.assertIn(b"dir/ro.txt", text.stdout)

    def test_a_package_without_password_says_so(self):
        write(self.path("in", "a"), b"a")
        listing = json.loads(run("list", "--json", self.build(self.path("in"))).stdout)
        self.assertIs(listing["passwordProtected"], False)
        self.assertEqual(listing["requirements"], [])


class Verify(Scratch):
    def make_package(self):
        write(self.path("in", "a.txt"), b"alpha " * 1000)
        write(self.path("in", "b.bin"), noise(30000))
        return self.build(self.path("in"))

    def test_a_sound_package_verifies_and_leaves_no_scratch_folder(self):
        setup = self.make_package()
        scratch = self.path("tmp")
        os.makedirs(scratch)
        result = subprocess.run([PACK, "verify", setup], capture_output=True, env=dict(os.environ, TMPDIR=scratch))
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        self.assertEqual(os.listdir(scratch), [])

    def test_damage_is_found_and_explained(self):
        setup = self.make_package()
        with open(setup, "rb") as f:
            good = f.read()
        package = Package(setup)

        def flipped(offset):
            data = bytearray(good)
            data[offset] ^= 0x40
            return bytes(data)

        def chunk_damaged_crc_fixed():
            # A stream that does not inflate, in a package whose CRC-32 still matches.
            data = bytearray(good)
            offset = package.entries[1]["chunk_offsets"][1]
            data[offset + 2 + 20] ^= 0xFF
            data[-4:] = struct.pack("<I", zlib.crc32(bytes(data[package.start:-4])))
            return bytes(data)

        cases = [
            ("chunk byte", flipped(package.start + 5), "CRC-32 does not match"),
            ("directory byte", flipped(package.directory_start + 3), ""),
            ("entry count", flipped(len(good) - 8), ""),
            ("CRC word", flipped(len(good) - 1), "CRC-32 does not match"),
            ("truncated", good[:-5], ""),
            ("not a package", noise(5000), ""),
            ("bad stream", chunk_damaged_crc_fixed(), "'b.bin' does not decompress"),
        ]
        for name, data, phrase in cases:
            with self.subTest(case=name):
                damaged = write(self.path("damaged.exe"), data)
                result = run("verify", damaged)
                self.assertEqual(result.returncode, EXIT_DAMAGED, result.stdout)
                self.assertIn(phrase.encode(), result.stderr)
                self.assertNotEqual(result.stderr, b"")

    def test_the_stub_is_not_covered(self):
        setup = self.make_package()
        with open(setup, "r+b") as f:
            f.seek(100)
            f.write(b"changed stub")
        self.assertEqual(run("verify", setup).returncode, EXIT_OK)


class Extract(Scratch):
    def make_package(self, *options):
        write(self.path("in", "a.txt"), b"new a")
        write(self.path("in", "sub", "b.txt"), b"new b")
        write(self.path("in", "c.txt"), b"new c")
        return self.build(self.path("in"), options=options)

    def test_password_wrong_or_missing_writes_nothing(self):
        setup = self.make_package("--password", "Right one")
        for options in ([], ["--password", "wrong"], ["--password", "right one"]):
            with self.subTest(options=options):
                result = self.extract(setup, "-C", self.path("out"), *options, expect=EXIT_PASSWORD)
                self.assertIn(b"password", result.stderr)
                self.assertFalse(os.path.exists(self.path("out")))
        self.extract(setup, "-C", self.path("out"), "--password", "Right one")
        self.assertEqual(self.tree(self.path("out"))["sub/b.txt"], b"new b")

    def test_password_file_first_line_without_line_end(self):
        setup = self.make_package("--password-file", write(self.path("pw1"), b"from file\r\nsecond line\n"))
        self.assertEqual(Package(setup).password_hash, hash_password(b"from file"))
        self.extract(setup, "-C", self.path("out"), "--password-file", write(self.path("pw2"), b"from file"))
        self.assertEqual(len(self.tree(self.path("out"))), 4)

    def test_a_damaged_package_writes_nothing(self):
        setup = self.make_package()
        with open(setup, "r+b") as f:
            f.seek(Package(setup).start + 3)
            f.write(b"\xff")
        result = self.extract(setup, "-C", self.path("out"), expect=EXIT_DAMAGED)
        self.assertIn(b"CRC-32", result.stderr)
        self.assertFalse(os.path.exists(self.path("out")))

    def test_existing_files_follow_the_flags(self):
        setup = self.make_package()
        cases = [
            ([], EXIT_EXISTS, {"sub/b.txt": b"old b"}),
            (["--overwrite"], EXIT_OK, {"a.txt": b"new a", "sub/b.txt": b"new b", "c.txt": b"new c"}),
            (["--skip-existing"], EXIT_OK, {"a.txt": b"new a", "sub/b.txt": b"old b", "c.txt": b"new c"}),
        ]
        for options, code, expected in cases:
            with self.subTest(options=options):
                out = self.path("out-" + "-".join(options))
                write(os.path.join(out, "sub", "b.txt"), b"old b")
                os.chmod(os.path.join(out, "sub", "b.txt"), 0o444)
                result = self.extract(setup, "-C", out, *options, expect=code)
                files = {k: v for k, v in self.tree(out).items() if v is not None}
                self.assertEqual(files, expected)
                if code == EXIT_EXISTS:
                    self.assertIn(b"'sub/b.txt' exists", result.stderr)

    def test_without_directory_extracts_into_the_current_folder(self):
        setup = self.make_package()
        os.makedirs(self.path("here"))
        result = subprocess.run([PACK, "extract", setup], cwd=self.path("here"), capture_output=True)
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        self.assertEqual(self.tree(self.path("here"))["c.txt"], b"new c")

    def test_an_entry_that_cannot_be_created_is_an_io_error(self):
        setup = self.make_package()
        os.makedirs(self.path("out", "sub", "b.txt"))  # a folder where a file must go
        result = self.extract(setup, "-C", self.path("out"), "--skip-existing", expect=EXIT_OK)
        self.assertIn(b"left 1 existing file alone", result.stdout)
        result = self.extract(setup, "-C", self.path("out"), "--overwrite", expect=EXIT_IO)
        self.assertIn(b"'sub/b.txt'", result.stderr)


def pe32_image(record=False):
    """A minimal valid PE32 (i686) executable: one code section holding `ret`,
    and an installer record after it when asked. Stands in for the shipped
    i686 stub when that is not built."""
    section_at, section_size = 0x200, 0x200
    coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, 0x0102)
    optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII",
                           0x10B, 2, 30, section_size, 0, 0, 0x1000, 0x1000, 0x2000,
                           0x400000, 0x1000, section_at, 4, 0, 0, 0, 4, 0, 0,
                           0x2000, section_at, 0, 2, 0, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += bytes(8 * 16)
    section = struct.pack("<8sIIIIIIHHI", b".text", 1, 0x1000, section_size, section_at, 0, 0, 0, 0, 0x60000020)
    header = bytearray(section_at)
    header[0:2] = b"MZ"
    header[0x3C:0x40] = struct.pack("<I", 0x40)
    headers = b"PE\0\0" + coff + optional + section
    header[0x40:0x40 + len(headers)] = headers
    section = bytearray(section_size)
    section[0] = 0xC3
    if record:
        section[0x10:0x10 + RECORD_SIZE] = installer_record()
    return bytes(header) + bytes(section)


class Signing(Scratch):
    def x86_64_image(self):
        write(self.path("tiny.c"), b"int main(void) { return 0; }\n")
        subprocess.run(["x86_64-w64-mingw32-gcc", "-s", "-o", self.path("tiny64.exe"), self.path("tiny.c")], check=True)
        return self.path("tiny64.exe")

    def i686_image(self):
        """The shipped i686 stub when it is built (MORLA_STUB_I686), else a PE32 image made here."""
        built = os.environ.get("MORLA_STUB_I686", "")
        if built and os.path.isfile(built):
            return built
        return write(self.path("tiny32.exe"), pe32_image())

    def test_a_signed_installer_still_verifies_and_extracts(self):
        for tool in ("x86_64-w64-mingw32-gcc", "osslsigncode", "openssl"):
            if shutil.which(tool) is None:
                self.skipTest(tool + " is missing; scripts/setup installs it")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=Morla test", "-keyout", self.path("key.pem"), "-out", self.path("cert.pem")],
                       check=True, capture_output=True)
        write(self.path("in", "doc.txt"), b"signed payload\n" * 100)
        write(self.path("in", "bin", "data.bin"), noise(23456))
        rows = [("PE32+ image", self.x86_64_image(), 0x20B, ()),
                ("PE32 image", write(self.path("made32.exe"), pe32_image()), 0x10B, ()),
                ("PE32 image with a record", write(self.path("record32.exe"), pe32_image(record=True)), 0x10B, ()),
                ("i686 stub", self.i686_image(), 0x10B, ())]
        if self.i686_image() == os.environ.get("MORLA_STUB_I686"):
            rows.append(("i686 stub asking for administrator rights", self.i686_image(), 0x10B,
                         ("--execution-level", "requireAdministrator")))
        for what, stub, magic, options in rows:
            with self.subTest(what):
                self.stub = stub
                for old in ("plain", "from-signed"):
                    shutil.rmtree(self.path(old), ignore_errors=True)
                if os.path.exists(self.path("signed.exe")):
                    os.remove(self.path("signed.exe"))
                setup = self.build(self.path("in"), options=options)
                subprocess.run(["osslsigncode", "sign", "-certs", self.path("cert.pem"), "-key", self.path("key.pem"),
                                "-in", setup, "-out", self.path("signed.exe")], check=True, capture_output=True)
                unsigned_size = os.path.getsize(setup)
                with open(self.path("signed.exe"), "rb") as f:
                    signed = f.read()
                pe = struct.unpack_from("<I", signed, 0x3C)[0]
                self.assertEqual(struct.unpack_from("<H", signed, pe + 24)[0], magic)
                directories = pe + 24 + (112 if magic == 0x20B else 96)
                table_offset, table_size = struct.unpack_from("<II", signed, directories + 8 * 4)
                # The build aligned the package's end, so the table starts right there and ends the file.
                self.assertEqual(table_offset, unsigned_size)
                self.assertEqual(table_offset + table_size, len(signed))

                with open(stub, "rb") as f:
                    code_page = 1252 if RECORD_MARKER in f.read() else None
                listing = json.loads(run("list", "--json", self.path("signed.exe")).stdout)
                self.assertEqual(listing["codePage"], code_page)
                verify = run("verify", self.path("signed.exe"))
                self.assertEqual(verify.returncode, EXIT_OK, verify.stderr)
                self.extract(setup, "-C", self.path("plain"))
                self.extract(self.path("signed.exe"), "-C", self.path("from-signed"))
                self.assertEqual(self.tree(self.path("from-signed")), self.tree(self.path("plain")))
                self.assertEqual(self.tree(self.path("plain"))["bin/data.bin"], noise(23456))


if __name__ == "__main__":
    unittest.main()
