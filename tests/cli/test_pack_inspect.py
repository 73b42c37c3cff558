#!/usr/bin/env python3
"""Command-line tests of what morla-pack does with packages it did not build:
interrupted and hostile extractions, verify that writes nothing, names as the
installer reads them, safe listings, messages.

Hostile packages are written byte by byte here; the builder refuses them.
MORLA_PACK names the tool.
"""
import json
import os
import pty
import re
import resource
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

from test_pack import (EXIT_DAMAGED, EXIT_EXISTS, EXIT_IO, EXIT_OK, PACK, Package, Scratch, noise, run,
                       write)

EXIT_INTERRUPTED = 130
DOS_DATE, DOS_TIME = (2020 - 1980) << 9 | 6 << 5 | 15, 12 << 11 | 30 << 5  # 2020-06-15 12:30:00


class Stored(bytes):
    """An entry's stored bytes as they are to stand in the package, chunks and all."""


def craft(stub, entries, strings=(b"",) * 7, password_hash=0):
    """A stub followed by a package of `entries`: (name bytes, data bytes,
    Stored bytes, or None for a folder entry). The directory is written as the
    format has it, whatever the names are."""
    area = bytearray()
    directory = bytearray()
    for name, data in entries:
        stored = bytearray()
        if isinstance(data, Stored):
            stored += data
        elif data is not None:
            for at in range(0, len(data), 10000):
                chunk = zlib.compress(data[at:at + 10000], 6)
                stored += struct.pack("<H", len(chunk)) + chunk
        area += stored
        directory += bytes([len(name)]) + name
        directory += struct.pack("<IBHHHH", len(stored), 0x20, DOS_DATE, DOS_TIME, DOS_DATE, DOS_TIME)
    for text in strings:
        directory += bytes([len(text)]) + text
    directory += struct.pack("<I", password_hash)
    body = bytes(area + directory) + struct.pack("<II", len(directory), len(entries))
    return stub + body + struct.pack("<I", zlib.crc32(body))


def message(result):
    """stderr without the 'morla-pack COMMAND: ' that names the command."""
    return re.sub(rb"^morla-pack \w+: ", b"", result.stderr)


class Crafted(Scratch):
    def craft(self, entries, name="crafted.exe", **fields):
        with open(self.stub, "rb") as f:
            stub = f.read()
        return write(self.path(name), craft(stub, entries, **fields))


class Interrupt(Scratch):
    """A signal during extraction removes the file being written."""

    def test_each_signal_leaves_no_partial_file(self):
        os.makedirs(self.path("in"))
        write(self.path("in", "a.txt"), b"first, whole\n")
        with open(self.path("in", "big.bin"), "wb") as f:
            f.truncate(300 << 20)  # sparse: cheap to read, long to write out
        write(self.path("in", "z.txt"), b"after the big one\n")
        setup = self.build(self.path("in"))
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                out = self.path("out-" + sig.name)
                big = os.path.join(out, "big.bin")
                process = subprocess.Popen([PACK, "extract", setup, "-C", out], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                deadline = time.monotonic() + 120
                while not (os.path.exists(big) and os.path.getsize(big) > 0):
                    self.assertIsNone(process.poll(), "the extraction ended before it was interrupted")
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.001)
                # Stopped, so the signal surely lands while the big file is open.
                process.send_signal(signal.SIGSTOP)
                self.assertLess(os.path.getsize(big), 300 << 20)
                process.send_signal(sig)
                process.send_signal(signal.SIGCONT)
                _, stderr = process.communicate(timeout=120)
                self.assertEqual(process.returncode, EXIT_INTERRUPTED, stderr)
                self.assertIn(b"interrupted; removed the partly written 'big.bin'", stderr)
                self.assertEqual(sorted(os.listdir(out)), ["a.txt"])

                # Nothing partial is left for --skip-existing to keep.
                result = self.extract(setup, "-C", out, "--skip-existing")
                self.assertIn(b"left 1 existing file alone", result.stdout)
                self.assertEqual(os.path.getsize(big), 300 << 20)
                self.assertEqual(self.tree(out)["z.txt"], b"after the big one\n")
                os.remove(big)


class Links(Scratch):
    """Links inside -C are the user's: nothing is written through them."""

    def setUp(self):
        super().setUp()
        write(self.path("in", "a.txt"), b"packaged a")
        write(self.path("in", "sub", "b.txt"), b"packaged b")
        self.setup = self.build(self.path("in"))
        write(self.path("outside", "victim.txt"), b"must stay")
        os.chmod(self.path("outside", "victim.txt"), 0o444)

    def outside_untouched(self):
        self.assertEqual(sorted(os.listdir(self.path("outside"))), ["victim.txt"])
        self.assertEqual(self.tree(self.path("outside"))["victim.txt"], b"must stay")
        self.assertEqual(os.stat(self.path("outside", "victim.txt")).st_mode & 0o777, 0o444)

    def test_links_on_the_way_or_in_place_are_not_followed(self):
        # (link made inside -C, its target, options, exit code, phrase)
        cases = [
            ("sub", "../outside", [], EXIT_IO, b"'sub' is a symbolic link"),
            ("sub", "../outside", ["--overwrite"], EXIT_IO, b"'sub' is a symbolic link"),
            ("sub", "../outside", ["--skip-existing"], EXIT_IO, b"'sub' is a symbolic link"),
            ("a.txt", "../outside/victim.txt", ["--overwrite"], EXIT_IO, b"'a.txt' is a symbolic link"),
            ("a.txt", "../outside/missing.txt", ["--overwrite"], EXIT_IO, b"'a.txt' is a symbolic link"),
            ("a.txt", "../outside/victim.txt", [], EXIT_EXISTS, b"'a.txt' exists"),
            ("sub/b.txt", "../../outside/victim.txt", ["--overwrite"], EXIT_IO, b"'sub/b.txt' is a symbolic link"),
        ]
        for i, (link, target, options, code, phrase) in enumerate(cases):
            with self.subTest(link=link, target=target, options=options):
                out = self.path("out%d" % i)
                os.makedirs(os.path.dirname(os.path.join(out, link)), exist_ok=True)
                os.symlink(target, os.path.join(out, link))
                before = sorted(os.listdir(out))
                result = self.extract(self.setup, "-C", out, *options, expect=code)
                self.assertIn(phrase, result.stderr)
                self.assertEqual(sorted(os.listdir(out)), before, "something was extracted")
                self.assertTrue(os.path.islink(os.path.join(out, link)))
                self.outside_untouched()

    def test_skip_existing_leaves_a_file_link_alone(self):
        out = self.path("out")
        os.makedirs(out)
        os.symlink("../outside/victim.txt", os.path.join(out, "a.txt"))
        result = self.extract(self.setup, "-C", out, "--skip-existing")
        self.assertIn(b"left 1 existing file alone", result.stdout)
        self.assertEqual(os.readlink(os.path.join(out, "a.txt")), "../outside/victim.txt")
        self.assertEqual(self.tree(os.path.join(out, "sub"))["b.txt"], b"packaged b")
        self.outside_untouched()

    def test_a_linked_target_folder_itself_is_the_users_choice(self):
        os.makedirs(self.path("real"))
        os.symlink("real", self.path("via-link"))
        self.extract(self.setup, "-C", self.path("via-link"))
        self.assertEqual(self.tree(self.path("real"))["sub/b.txt"], b"packaged b")


class VerifyWritesNothing(Crafted):
    def run_as_guest(self, args, cwd, env):
        """Runs the tool where it cannot write: as nobody when we are root
        (root writes anywhere), in a folder without write permission."""
        os.chmod(self.dir, 0o755)
        os.chmod(cwd, 0o555)
        guest = os.geteuid() == 0
        return subprocess.run([PACK, *args], cwd=cwd, env=env, capture_output=True, timeout=300,
                              preexec_fn=(lambda: os.setuid(65534)) if guest else None)

    def test_verify_needs_no_temporary_folder_and_no_writable_folder(self):
        write(self.path("in", "a.txt"), b"alpha " * 1000)
        write(self.path("in", "deep", "b.bin"), noise(30000))
        setup = self.build(self.path("in"))
        os.chmod(setup, 0o644)
        damaged = bytearray(open(setup, "rb").read())
        offset = Package(setup).entries[1]["chunk_offsets"][1]
        damaged[offset + 2 + 20] ^= 0xFF
        damaged[-4:] = struct.pack("<I", zlib.crc32(bytes(damaged[Package(setup).start:-4])))
        bad = write(self.path("bad.exe"), bytes(damaged))
        os.chmod(bad, 0o644)
        not_a_folder = write(self.path("tmp-is-a-file"), b"")
        os.makedirs(self.path("ro"))
        for tmpdir in (not_a_folder, self.path("missing", "tmp")):
            env = dict(os.environ, TMPDIR=tmpdir, TMP=tmpdir, TEMP=tmpdir)
            with self.subTest(tmpdir=tmpdir):
                good = self.run_as_guest(["verify", setup], self.path("ro"), env)
                self.assertEqual(good.returncode, EXIT_OK, good.stderr)
                result = self.run_as_guest(["verify", bad], self.path("ro"), env)
                self.assertEqual(result.returncode, EXIT_DAMAGED, result.stderr)
                self.assertIn(b"'deep/b.bin' does not decompress", result.stderr)
                self.assertEqual(os.listdir(self.path("ro")), [])

    def test_chunks_that_break_the_readers_bounds_fail_verify_like_extract(self):
        whole = zlib.compress(b"x" * 10000)
        too_big = zlib.compress(noise(10300), 0)  # inflates past the reader's buffer
        cases = [
            ("a lone length byte", b"\x05"),
            ("a length past the entry", struct.pack("<H", len(whole) + 1) + whole),
            ("two streams in one chunk", struct.pack("<H", 2 * len(whole)) + whole + whole),
            ("a stream cut short", struct.pack("<H", len(whole) - 3) + whole[:-3]),
            ("inflates past the buffer", struct.pack("<H", len(too_big)) + too_big),
        ]
        for name, area in cases:
            with self.subTest(case=name):
                package = self.craft([(b"f.bin", Stored(area))], name="bad.exe")
                verify = run("verify", package)
                self.assertEqual(verify.returncode, EXIT_DAMAGED, verify.stderr)
                self.assertIn(b"'f.bin' does not decompress", verify.stderr)
                extract = self.extract(package, "-C", self.path("out"), expect=EXIT_DAMAGED)
                self.assertEqual(message(extract), message(verify))
                self.assertFalse(os.path.exists(self.path("out", "f.bin")))


class Names(Crafted):
    """verify and extract read names as the installer does and agree on every one."""

    def test_backslash_separators_verify_and_extract(self):
        package = self.craft([(b"a/b\\c.txt", b"one"), (b"d\\e\\", None), (b"x\\y.txt", b"two" * 5000),
                              (b"a\\b\\f.txt", b"three")])
        verify = run("verify", package)
        self.assertEqual(verify.returncode, EXIT_OK, verify.stderr)
        self.extract(package, "-C", self.path("out"))
        self.assertEqual(self.tree(self.path("out")), {
            "a": None, "a/b": None, "a/b/c.txt": b"one", "a/b/f.txt": b"three",
            "d": None, "d/e": None, "x": None, "x/y.txt": b"two" * 5000})

    def test_verify_and_extract_give_one_verdict(self):
        # (case, entries, phrase of the verdict; None for a sound package)
        cases = [
            ("sound", [(b"a/", None), (b"a/b.txt", b"b"), (b"A/c.txt", b"c")], None),
            ("the same name twice", [(b"a.txt", b"1"), (b"a.txt", b"2")], b"the name 'a.txt' comes twice"),
            ("the same folder twice", [(b"d/", None), (b"d/", None)], b"the name 'd/' comes twice"),
            ("names that differ in case", [(b"Read.me", b"1"), (b"READ.ME", b"2")],
             b"the name 'READ.ME' clashes with 'Read.me' on Windows"),
            ("one name with either separator", [(b"a/b", b"1"), (b"a\\b", b"2")], b"the name 'a/b' comes twice"),
            ("a file, then a folder entry", [(b"a", b"1"), (b"a/", None)], b"'a' is a file, but 'a/' needs a folder of that name"),
            ("a file, then a file below it", [(b"a", b"1"), (b"a/b", b"2")], b"'a' is a file, but 'a/b' needs a folder of that name"),
            ("a file below, then the file", [(b"a/b", b"2"), (b"A", b"1")], b"'A' is a file, but 'a/b' needs a folder of that name"),
            ("an entry named '.'", [(b".", b"x")], b"the name '.' has a '.' component"),
            ("a '.' component", [(b"./a", b"x")], b"the name './a' has a '.' component"),
            ("an empty component", [(b"a//b", b"x")], b"the name 'a//b' has an empty component"),
            ("an empty name", [(b"", b"x")], None),
            ("two empty names", [(b"", b"1"), (b"", b"2"), (b"\0a", b"3")], None),
            ("a zero byte", [(b"a\0b", b"x")], None),
            ("a zero byte before a Windows character", [(b"a\0*", b"x")], None),
            ("a zero byte before a clash", [(b"a.txt\0one", b"1"), (b"A.TXT", b"2")],
             b"the name 'A.TXT' clashes with 'a.txt' on Windows"),
            ("a device before a zero byte", [(b"con\0.txt", b"x")], b"device name"),
            ("a zero byte after a folder's separator", [(b"d/\0x", None), (b"d", b"file")],
             b"'d' is a file, but 'd/' needs a folder of that name"),
            ("a Windows character", [(b"a*b", b"x")], b"'a*b' contains '*', which Windows does not allow"),
            ("a stream name", [(b"file.txt:stream", b"x")], b"contains ':', which Windows reads as a drive or a stream"),
            ("a control character", [(b"a\x1b[2Jb", b"x")], b"the name 'a\\x1b[2Jb' contains a control character"),
            ("a trailing dot", [(b"dir./a.txt", b"x")], b"ends in a dot or a blank"),
            ("a trailing blank", [(b"a.txt ", b"x")], b"ends in a dot or a blank"),
            ("a device", [(b"docs/con.txt", b"x")], b"device name"),
            ("a numbered device", [(b"LPT9", b"x")], b"device name"),
            ("a superscript device", [(b"COM\xb9.txt", b"x")], b"device name"),
            ("a console device", [(b"d/CONIN$", b"x")], b"device name"),
            ("a DEL, which Windows takes", [(b"a\x7fb", b"x")], None),
            ("accented names that differ in case", [(b"caf\xe9", b"1"), (b"CAF\xc9", b"2")],
             "the name 'CAF\u00c9' clashes with 'caf\u00e9' on Windows".encode()),
            ("folders that differ in case", [(b"d/", None), (b"D/", None)], b"the name 'D/' clashes with 'd/' on Windows"),
        ]
        for i, (case, entries, phrase) in enumerate(cases):
            with self.subTest(case=case):
                package = self.craft(entries)
                out = self.path("out%d" % i)
                verify = run("verify", package)
                extract = run("extract", package, "-C", out)
                if phrase is None:
                    self.assertEqual(verify.returncode, EXIT_OK, verify.stderr)
                    self.assertEqual(extract.returncode, EXIT_OK, extract.stderr)
                    continue
                self.assertEqual(verify.returncode, EXIT_DAMAGED, verify.stderr)
                self.assertEqual(extract.returncode, EXIT_DAMAGED, extract.stderr)
                self.assertIn(phrase, verify.stderr)
                self.assertEqual(message(extract), message(verify))
                self.assertFalse(os.path.exists(out), "extract wrote before refusing")


    def test_an_entry_without_a_name_is_passed_over_as_the_installer_does(self):
        # The nameless entries' data is no zlib at all: the installer skips it unread.
        package = self.craft([(b"a.txt", b"first"), (b"", noise(30000)), (b"\0hidden.txt", b"hidden"),
                              (b"", Stored(b"\x05\x00junk!")), (b"z/b.txt", b"last")])
        plain = run("list", package)
        self.assertEqual(plain.returncode, EXIT_OK, plain.stderr)
        rows = [line.split(b"  ")[-1] for line in plain.stdout.split(b"\n")[-6:-1]]
        self.assertEqual(rows, [b"a.txt", b"<no name: passed over>", b"<no name: passed over>",
                                b"<no name: passed over>", b"z/b.txt"])
        listing = run("list", "--json", package)
        self.assertEqual(listing.returncode, EXIT_OK, listing.stderr)
        entries = json.loads(listing.stdout)["entries"]
        self.assertEqual([(e["name"], e.get("passedOver")) for e in entries],
                         [("a.txt", None), ("", True), ("", True), ("", True), ("z/b.txt", None)])

        verify = run("verify", package)
        self.assertEqual(verify.returncode, EXIT_OK, verify.stderr)
        self.assertIn(b": ok", verify.stdout)
        self.assertEqual(re.findall(rb"note: entry (\d) of 5 has no name; the installer passes over it",
                                    verify.stderr), [b"2", b"3", b"4"])

        extract = self.extract(package, "-C", self.path("out"))
        self.assertIn(b"extracted 2 entries into", extract.stdout)
        self.assertIn(b"passed over 3 entries without a name", extract.stdout)
        self.assertEqual(self.tree(self.path("out")), {"a.txt": b"first", "z": None, "z/b.txt": b"last"})

    def test_a_name_is_read_up_to_a_zero_byte_by_every_command(self):
        package = self.craft([(b"cut\0away.txt", b"C" * 20000), (b"d\\\0tail", None), (b"caf\xe9\0\xff", b"E")])
        self.assertIn(b"  cut\n", run("list", package).stdout)
        entries = json.loads(run("list", "--json", package).stdout)["entries"]
        self.assertEqual([e["name"] for e in entries], ["cut", "d\\", "caf\u00e9"])
        verify = run("verify", package)
        self.assertEqual(verify.returncode, EXIT_OK, verify.stderr)
        self.assertEqual(verify.stderr, b"")
        self.extract(package, "-C", self.path("out"))
        self.assertEqual(self.tree(self.path("out")), {"cut": b"C" * 20000, "d": None, "caf\u00e9": b"E"})


class SafeListing(Crafted):
    HOSTILE = b"Evil\x1b[2J\x1b]0;title\x07\rforged line\nPassword:            no\x7f"

    def test_control_characters_are_shown_escaped_and_json_stays_valid(self):
        strings = [self.HOSTILE, b"run\tme.exe", b"prompt\x00hidden", b"C:\\Target\x08", b"id\x01",
                   b"desc \"quoted\" \\ \xff\x80", b"KEY\x1b=1"]
        package = self.craft([(b"a\x1bb\r.txt", b"x"), (b"q\"\\\xe9\x81.txt", b"y")], strings=strings)
        plain = run("list", package)
        self.assertEqual(plain.returncode, EXIT_OK, plain.stderr)
        for line in plain.stdout.split(b"\n"):
            self.assertIsNone(re.search(rb"[\x00-\x1f\x7f]", line), line)
        self.assertIn(b"Evil\\x1b[2J\\x1b]0;title\\x07\\x0dforged line\\x0aPassword:            no\\x7f",
                      plain.stdout)
        self.assertIn(b"a\\x1bb\\x0d.txt", plain.stdout)
        self.assertEqual(plain.stdout.count(b"Password:"), 2)  # the real field and the escaped forgery
        self.assertEqual(len(re.findall(rb"^Password:", plain.stdout, re.M)), 1)

        listing = run("list", "--json", package)
        self.assertEqual(listing.returncode, EXIT_OK, listing.stderr)
        document = json.loads(listing.stdout.decode("utf-8"))
        self.assertEqual(document["publisher"], self.HOSTILE.decode("ascii"))
        self.assertEqual(document["setupCommand"], "run\tme.exe")
        self.assertEqual(document["promptText"], "prompt")  # a string ends at its zero byte
        self.assertEqual(document["entries"][0]["name"], "a\x1bb\r.txt")
        self.assertTrue(document["entries"][1]["name"].startswith("q\"\\"))
        self.assertTrue(document["runtimeDescription"].startswith("desc \"quoted\" \\ "))

    def test_messages_escape_names_too(self):
        package = self.craft([(b"ok.txt", b"x"), (b"bad\x1b]2;x\x07.txt", b"y")])
        for command in ("verify", "extract"):
            with self.subTest(command=command):
                result = run(command, package, "-C", self.path("out")) if command == "extract" else run(command,
                                                                                                        package)
                self.assertEqual(result.returncode, EXIT_DAMAGED)
                self.assertIn(b"'bad\\x1b]2;x\\x07.txt'", result.stderr)
                self.assertIsNone(re.search(rb"[\x00-\x09\x0b-\x1f]", result.stderr))


class Messages(Crafted):
    def test_files_without_a_package_say_so(self):
        cases = [
            ("empty", b""),
            ("shorter than a trailer", b"MZ1234"),
            ("a bare stub", b"MZ" + noise(4000)),
            ("text", b"just some text\n" * 100),
            ("a huge directory size", b"MZ" + noise(100) + struct.pack("<III", 0x7FFFFFF0, 1, 0)),
        ]
        for name, data in cases:
            path = write(self.path("plain.exe"), data)
            for command in (["list"], ["list", "--json"], ["verify"], ["extract", "-C", self.path("out")]):
                with self.subTest(case=name, command=command[0]):
                    result = run(*command, path) if command[0] != "extract" else run("extract", path, *command[1:])
                    self.assertEqual(result.returncode, EXIT_DAMAGED, result.stderr)
                    self.assertIn(b"no package found in '", result.stderr)
                    self.assertFalse(os.path.exists(self.path("out")))

    def test_system_reasons_are_named(self):
        write(self.path("in", "a.txt"), b"a")
        setup = self.build(self.path("in"))
        missing = run("verify", self.path("nothing.exe"))
        self.assertEqual(missing.returncode, EXIT_IO)
        self.assertIn(b"cannot read '" + self.path("nothing.exe").encode() + b"': No such file or directory",
                      missing.stderr)

        # A folder the tool may not write to; as root, run the tool as nobody.
        os.chmod(self.dir, 0o755)
        os.chmod(setup, 0o644)
        os.makedirs(self.path("locked"))
        os.chmod(self.path("locked"), 0o555)
        guest = os.geteuid() == 0
        result = subprocess.run([PACK, "extract", setup, "-C", self.path("locked")], capture_output=True,
                                preexec_fn=(lambda: os.setuid(65534)) if guest else None)
        self.assertEqual(result.returncode, EXIT_IO, result.stderr)
        self.assertIn(b"cannot create 'a.txt': Permission denied", result.stderr)
        result = subprocess.run([PACK, "extract", setup, "-C", self.path("locked", "new")], capture_output=True,
                                preexec_fn=(lambda: os.setuid(65534)) if guest else None)
        self.assertEqual(result.returncode, EXIT_IO, result.stderr)
        self.assertIn(b"cannot create the folder '" + self.path("locked", "new").encode() + b"': Permission denied",
                      result.stderr)

    def test_counts_agree_in_number(self):
        for count, word in ((1, b"1 entry"), (2, b"2 entries")):
            with self.subTest(count=count):
                source = self.path("in%d" % count)
                for i in range(count):
                    write(os.path.join(source, "f%d.txt" % i), b"x")
                result = run("build", "--stub", self.stub, "-o", self.path("s%d.exe" % count), source)
                self.assertEqual(result.returncode, EXIT_OK, result.stderr)
                self.assertIn(word + b",", result.stdout)
                extracted = self.extract(self.path("s%d.exe" % count), "-C", self.path("out%d" % count))
                self.assertIn(b"extracted " + word + b" into", extracted.stdout)
        listing = run("list", self.craft([(b"one", b"")]))
        self.assertIn(b"Entries:             1, 0 bytes stored", listing.stdout)

    def test_version(self):
        result = run("--version")
        self.assertEqual(result.returncode, EXIT_OK)
        self.assertRegex(result.stdout.decode(), r"^morla-pack \d+\.\d+\.\d+\n$")

    def test_running_out_of_memory_ends_with_a_message(self):
        with open(PACK, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("the sanitizers reserve more address space than any limit leaves")
        package = self.craft([(b"a.txt", b"a")])

        def limited(megabytes, *args):
            limit = megabytes << 20
            return subprocess.run([PACK, *args], capture_output=True,
                                  preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))

        # The least address space in which the tool starts at all; opening a
        # package needs more than that.
        least = next(mb for mb in range(1, 512) if limited(mb, "--version").returncode == 0)
        result = limited(least, "list", package)
        self.assertEqual(result.returncode, EXIT_IO, result.stderr)
        self.assertEqual(result.stderr, b"morla-pack: out of memory\n")


class Progress(Scratch):
    def run_on_terminal(self, *args):
        """Runs the tool with stderr on a terminal; returns the result and what the terminal got."""
        master, slave = os.openpty()
        try:
            result = subprocess.run([PACK, *args], stdout=subprocess.PIPE, stderr=slave, timeout=300)
        finally:
            os.close(slave)
        shown = b""
        while True:
            try:
                piece = os.read(master, 65536)
            except OSError:  # the other side is closed
                break
            if not piece:
                break
            shown += piece
        os.close(master)
        return result, shown

    def test_verify_and_extract_draw_a_bar_on_a_terminal_only(self):
        os.makedirs(self.path("in"))
        for name in ("a.bin", "b.bin", "c.bin", "d.bin"):
            with open(self.path("in", name), "wb") as f:
                f.truncate(400 << 20)  # the bar shows only after half a second
        write(self.path("in", "e.txt"), b"last")
        setup = self.build(self.path("in"), options=["--level", "1"])  # quick to build
        # Two threads keep each run past the bar's half second on a fast machine.
        for args in (["verify", setup, "-j2"], ["extract", setup, "-C", self.path("out"), "-j2"]):
            with self.subTest(command=args[0]):
                result, shown = self.run_on_terminal(*args)
                self.assertEqual(result.returncode, EXIT_OK)
                self.assertIn(b"[##############################] 100% done", shown)
                piped = run(*args[:1], *args[1:], "--overwrite") if args[0] == "extract" else run(*args)
                self.assertEqual(piped.returncode, EXIT_OK, piped.stderr)
                self.assertEqual(piped.stderr, b"")


if __name__ == "__main__":
    unittest.main()
