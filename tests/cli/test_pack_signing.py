#!/usr/bin/env python3
"""Command-line tests of runtime signing: `keygen` writes key files in their
formats, `sign` writes signatures that openssl's own command line verifies
(and `verify-signature` takes openssl's), bound to the file's bytes and name;
`build --runtime-key` records 2 to 4 keys in the copy's installer record and
`list` shows their ids.

MORLA_PACK names the tool; MORLA_STUB_I686 the shipped stub, when built.
"""
import hashlib
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_pack import (EXIT_DAMAGED, EXIT_EXISTS, EXIT_IO, EXIT_OK, EXIT_USAGE,  # noqa: E402
                       MAKER_HOST_RECORD_SIZE, RECORD_MARKER, RECORD_SIZE, Scratch, installer_record, pe_stub,
                       recorded_runtime_keys, run, write)

PUBLIC_LINE = re.compile(rb"morla-runtime-key-1 ([0-9a-f]{128})\n\Z")
PRIVATE_LINE = re.compile(rb"morla-runtime-private-key-1 ([0-9a-f]{64}) ([0-9a-f]{128})\n\Z")
PREAMBLE = b"Morla runtime file 1\n"
# DER of what comes before the point in a P-256 SubjectPublicKeyInfo and in a
# SEC1 ECPrivateKey: fixed for this curve.
SPKI_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d03010703420004")
SEC1_BEFORE_SCALAR = bytes.fromhex("30770201010420")
SEC1_BETWEEN = bytes.fromhex("a00a06082a8648ce3d030107a144034200")
P256_GENERATOR = ("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
                  "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def key_id(point):
    return hashlib.sha256(point).hexdigest()[:16]


def der_integer(value):
    body = value.lstrip(b"\0") or b"\0"
    if body[0] & 0x80:
        body = b"\0" + body
    return b"\x02" + bytes([len(body)]) + body


def der_signature(rs):
    body = der_integer(rs[:32]) + der_integer(rs[32:])
    return b"\x30" + bytes([len(body)]) + body


def raw_signature(der):
    """r||s of a DER ECDSA signature (short lengths only, as P-256's are)."""
    assert der[0] == 0x30
    at, values = 2, []
    for _ in range(2):
        assert der[at] == 0x02
        length = der[at + 1]
        values.append(der[at + 2:at + 2 + length].lstrip(b"\0").rjust(32, b"\0"))
        at += 2 + length
    return b"".join(values)


class SigningCase(Scratch):
    def setUp(self):
        super().setUp()
        if shutil.which("openssl") is None:
            self.skipTest("openssl is missing; scripts/setup installs it")

    def keygen(self, name):
        result = run("keygen", "-o", self.path(name))
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        return self.path(name + ".key"), self.path(name + ".pub")

    def point(self, public_path):
        return bytes.fromhex(PUBLIC_LINE.match(read(public_path)).group(1).decode())

    def openssl_verifies(self, public_path, signature_path, message):
        """True when openssl's command line takes the signature file's r||s for `message`."""
        write(self.path("openssl", "pub.der"), SPKI_PREFIX + self.point(public_path))
        subprocess.run(["openssl", "pkey", "-pubin", "-inform", "DER", "-in", self.path("openssl", "pub.der"),
                        "-out", self.path("openssl", "pub.pem")], check=True, capture_output=True)
        write(self.path("openssl", "sig.der"), der_signature(read(signature_path)[16:]))
        write(self.path("openssl", "message"), message)
        result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", self.path("openssl", "pub.pem"),
                                 "-signature", self.path("openssl", "sig.der"), self.path("openssl", "message")],
                                capture_output=True)
        return result.returncode == 0 and b"Verified OK" in result.stdout

    def leftovers(self):
        return [name for name in os.listdir(self.dir) if ".morla-tmp-" in name]


class KeyFiles(SigningCase):
    def test_keygen_writes_both_files_in_their_formats_and_prints_the_id(self):
        result = run("keygen", "-o", self.path("publisher"))
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        private, public = read(self.path("publisher.key")), read(self.path("publisher.pub"))
        private_match, public_match = PRIVATE_LINE.match(private), PUBLIC_LINE.match(public)
        self.assertIsNotNone(private_match, private[:28])
        self.assertIsNotNone(public_match, public)
        self.assertEqual(private_match.group(2), public_match.group(1), "the private file holds the same point")
        point = bytes.fromhex(public_match.group(1).decode())
        self.assertIn(("key id " + key_id(point)).encode(), result.stdout)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("publisher.key")).st_mode), 0o600)
        self.assertFalse(os.stat(self.path("publisher.pub")).st_mode & 0o111, "a public key is no program")
        for stream in (result.stdout, result.stderr):
            self.assertNotIn(private_match.group(1), stream, "the private scalar is never shown")
        # openssl takes the pair as one P-256 key: its public half is the file's point.
        write(self.path("k.der"), SEC1_BEFORE_SCALAR + bytes.fromhex(private_match.group(1).decode()) +
              SEC1_BETWEEN + b"\x04" + point)
        derived = subprocess.run(["openssl", "pkey", "-inform", "DER", "-in", self.path("k.der"), "-pubout",
                                  "-outform", "DER"], capture_output=True, check=True).stdout
        self.assertEqual(derived, SPKI_PREFIX + point)
        self.assertNotEqual(self.point(self.keygen("second")[1]), point, "each key pair is new")

    def test_without_o_the_files_are_named_runtime_in_the_current_folder(self):
        result = run("keygen", cwd=self.dir)
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith("runtime")),
                         ["runtime.key", "runtime.pub"])

    def test_an_existing_key_file_is_never_overwritten(self):
        for existing in ("old.key", "old.pub"):
            with self.subTest(existing):
                for name in ("old.key", "old.pub"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                write(self.path(existing), b"keep me\n")
                result = run("keygen", "-o", self.path("old"))
                self.assertEqual(result.returncode, EXIT_EXISTS, result.stderr)
                self.assertIn(("'%s' exists; a key file is never overwritten" % self.path(existing)).encode(),
                              result.stderr)
                self.assertEqual(read(self.path(existing)), b"keep me\n")
                self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith("old")), [existing],
                                 "nothing else is written")

    def test_bad_command_lines_are_usage_errors(self):
        for args in (["keygen", "extra"], ["keygen", "-o", ""], ["keygen", "--name", "x"]):
            with self.subTest(args=args):
                self.assertEqual(run(*args, cwd=self.dir).returncode, EXIT_USAGE)
        self.assertFalse([n for n in os.listdir(self.dir) if n.endswith((".key", ".pub"))])


class Signatures(SigningCase):
    def setUp(self):
        super().setUp()
        self.private, self.public = self.keygen("publisher")
        self.file = write(self.path("files", "runtime.zip"), b"PK\x03\x04 a runtime's archive" * 50)

    def sign(self, *args, expect=EXIT_OK):
        result = run("sign", "--key", self.private, *args)
        self.assertEqual(result.returncode, expect, result.stderr)
        return result

    def verify(self, *args, key=None):
        return run("verify-signature", "--key", key or self.public, *args)

    def test_the_signature_file_verifies_with_openssl_under_its_name(self):
        result = self.sign(self.file)
        self.assertIn(b"as 'runtime.zip'", result.stdout)
        signature = read(self.file + ".sig")
        self.assertEqual(len(signature), 80)
        self.assertEqual(signature[:8], b"MorlaSg1")
        self.assertEqual(signature[8:16].hex(), key_id(self.point(self.public)))
        data = read(self.file)
        self.assertTrue(self.openssl_verifies(self.public, self.file + ".sig", PREAMBLE + b"runtime.zip\n" + data))
        self.assertFalse(self.openssl_verifies(self.public, self.file + ".sig", PREAMBLE + b"other.zip\n" + data))
        self.assertFalse(self.openssl_verifies(self.public, self.file + ".sig", data), "the preamble is signed")
        verified = self.verify(self.file)
        self.assertEqual(verified.returncode, EXIT_OK, verified.stderr)
        self.assertIn(b"signature ok", verified.stdout)
        self.assertEqual(self.leftovers(), [])

    def test_a_signature_that_openssl_makes_verifies(self):
        match = PRIVATE_LINE.match(read(self.private))
        write(self.path("k.der"), SEC1_BEFORE_SCALAR + bytes.fromhex(match.group(1).decode()) + SEC1_BETWEEN +
              b"\x04" + bytes.fromhex(match.group(2).decode()))
        write(self.path("message"), PREAMBLE + b"vcrt6\n" + read(self.file))
        der = subprocess.run(["openssl", "dgst", "-sha256", "-keyform", "DER", "-sign", self.path("k.der"),
                              self.path("message")], capture_output=True, check=True).stdout
        write(self.file + ".sig", b"MorlaSg1" + bytes.fromhex(key_id(self.point(self.public))) + raw_signature(der))
        result = self.verify("--name", "vcrt6", self.file)
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        self.assertEqual(self.verify(self.file).returncode, EXIT_DAMAGED, "signed as vcrt6, not runtime.zip")

    def test_a_signature_holds_for_its_name_bytes_and_key_only(self):
        self.sign("--name", "vcrt6", self.file)
        self.assertEqual(self.verify("--name", "vcrt6", self.file).returncode, EXIT_OK)
        _, other_public = self.keygen("other")
        changed = bytearray(read(self.file))
        changed[100] ^= 0x01
        cases = [
            ("another name", ["--name", "vcrt7"], None, None,
             "does not verify for '%s' under the name 'vcrt7'"),
            ("its base name", [], None, None, "under the name 'runtime.zip'"),
            ("a case of the name", ["--name", "VCRT6"], None, None, "under the name 'VCRT6'"),
            ("one byte changed", ["--name", "vcrt6"], bytes(changed), None, "the file was changed"),
            ("a byte appended", ["--name", "vcrt6"], read(self.file) + b"\0", None, "the file was changed"),
            ("another key", ["--name", "vcrt6"], None, other_public, "was made by another key"),
        ]
        original = read(self.file)
        for what, options, contents, key, phrase in cases:
            with self.subTest(what):
                write(self.file, contents if contents is not None else original)
                result = self.verify(*options, self.file, key=key)
                self.assertEqual(result.returncode, EXIT_DAMAGED, result.stderr)
                self.assertIn(phrase.replace("%s", self.file).encode(), result.stderr)

    def test_a_malformed_or_missing_signature_fails_saying_why(self):
        self.sign(self.file)
        good = read(self.file + ".sig")
        cases = [
            ("cut off", good[:79], "is 79 bytes long; a signature file is exactly 80"),
            ("longer", good + b"\n", "is longer than 80 bytes"),
            ("empty", b"", "is 0 bytes long"),
            ("an HTML page", b"<html><head><title>404 Not Found</title></head></html>\n", "is 55 bytes long"),
            ("another magic", b"MorlaSg0" + good[8:], "does not start with 'MorlaSg1'"),
            ("r changed", good[:20] + bytes([good[20] ^ 0x80]) + good[21:], "does not verify"),
            ("the key id changed", good[:8] + bytes(8) + good[16:], "was made by another key"),
        ]
        for what, signature, phrase in cases:
            with self.subTest(what):
                write(self.file + ".sig", signature)
                result = self.verify(self.file)
                self.assertEqual(result.returncode, EXIT_DAMAGED, result.stderr)
                self.assertIn(phrase.encode(), result.stderr)
        os.remove(self.file + ".sig")
        result = self.verify(self.file)
        self.assertEqual(result.returncode, EXIT_DAMAGED, result.stderr)
        self.assertIn(b"has no signature: '%s.sig' is missing" % self.file.encode(), result.stderr)

    def test_each_file_gets_its_own_signature_and_a_second_signing_replaces_it(self):
        second = write(self.path("files", "setup.exe"), b"MZ a runtime's installer")
        self.sign(self.file, second)
        for path, name in ((self.file, b"runtime.zip"), (second, b"setup.exe")):
            self.assertTrue(self.openssl_verifies(self.public, path + ".sig", PREAMBLE + name + b"\n" + read(path)))
        first = read(second + ".sig")
        write(second, b"MZ a new build")
        self.sign(second)
        self.assertNotEqual(read(second + ".sig"), first)
        self.assertEqual(self.verify(second).returncode, EXIT_OK)
        self.assertEqual(sorted(os.listdir(self.path("files"))),
                         ["runtime.zip", "runtime.zip.sig", "setup.exe", "setup.exe.sig"], "no temporary file stays")

    def test_bad_command_lines_and_names_are_usage_errors_that_write_nothing(self):
        second = write(self.path("files", "b.zip"), b"b")
        cases = [
            (["sign", self.file], "give --key once"),
            (["sign", "--key", self.private], "give at least one FILE to sign"),
            (["sign", "--key", self.private, "--key", self.private, self.file], "give --key once"),
            (["sign", "--key", self.private, "--name", "a.zip", self.file, second],
             "--name names one FILE; give it with one FILE only"),
            (["sign", "--key", self.private, "--name", "two words", self.file],
             "the signed name 'two words' contains ' '"),
            (["sign", "--key", self.private, "--name", "", self.file], "the signed name '' is empty"),
            (["sign", "--key", self.private, "--name", "a\tb", self.file], "contains '\\x09'"),
            (["verify-signature", "--key", self.public, self.file, second], "give exactly one FILE"),
            (["verify-signature", self.file], "give --key once"),
        ]
        for args, phrase in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, EXIT_USAGE, result.stderr)
                self.assertIn(phrase.encode(), result.stderr)
                self.assertEqual(sorted(os.listdir(self.path("files"))), ["b.zip", "runtime.zip"])

    def test_a_malformed_private_key_file_is_refused_clearly(self):
        line = read(self.private)
        other_private, _ = self.keygen("other")
        other_point = PRIVATE_LINE.match(read(other_private)).group(2)
        cases = [
            ("the public key", read(self.public), "is a public key file, not a private one"),
            ("uppercase", line[:28] + line[28:92].upper() + line[92:], "has an uppercase hex digit"),
            ("cut off", line[:150], "has 57 hex digits for the point X||Y where 128 belong"),
            ("CR LF", line[:-1] + b"\r\n", "ends its line with CR LF"),
            ("empty", b"", "does not start with 'morla-runtime-private-key-1 '"),
            ("another key's point", line[:93] + other_point + b"\n", "scalar and point do not belong together"),
            ("much too long", line * 10, "is too long for a key file"),
        ]
        for what, contents, phrase in cases:
            with self.subTest(what):
                bad = write(self.path("bad.key"), contents)
                result = run("sign", "--key", bad, self.file)
                self.assertEqual(result.returncode, EXIT_USAGE, result.stderr)
                self.assertIn(phrase.encode(), result.stderr)
                self.assertNotIn(line[28:92], result.stderr, "the scalar is never shown")
                self.assertEqual(os.listdir(self.path("files")), ["runtime.zip"], "nothing is written")
        result = run("sign", "--key", self.path("missing.key"), self.file)
        self.assertEqual(result.returncode, EXIT_IO, result.stderr)
        self.assertIn(b"cannot open the private key file", result.stderr)

    def test_a_file_that_cannot_be_read_leaves_no_signature(self):
        result = self.sign(self.path("files", "missing.zip"), expect=EXIT_IO)
        self.assertIn(b"cannot open", result.stderr)
        self.assertEqual(os.listdir(self.path("files")), ["runtime.zip"])


class RuntimeKeys(SigningCase):
    def setUp(self):
        super().setUp()
        self.keys = [self.keygen("key%d" % i)[1] for i in range(5)]
        write(self.path("in", "a.txt"), b"a")

    def build_with(self, *options, stub=None, expect=EXIT_OK):
        out = self.path("setup.exe")
        if os.path.exists(out):
            os.remove(out)
        result = run("build", "--stub", stub or self.stub, "-o", out, *options, self.path("in"))
        self.assertEqual(result.returncode, expect, result.stderr)
        return result

    def listed(self):
        lines = run("list", self.path("setup.exe")).stdout.decode().splitlines()
        line = next(line for line in lines if line.startswith("Runtime keys:"))
        return line, json.loads(run("list", "--json", self.path("setup.exe")).stdout)["runtimeKeys"]

    def test_two_to_four_keys_are_recorded_in_order_and_listed_by_id(self):
        for count in (2, 3, 4):
            with self.subTest(count=count):
                options = [arg for key in self.keys[:count] for arg in ("--runtime-key", key)]
                self.build_with(*options)
                built = read(self.path("setup.exe"))
                recorded, slots = recorded_runtime_keys(built)
                points = [self.point(key) for key in self.keys[:count]]
                self.assertEqual(recorded, count)
                self.assertEqual(slots, points + [bytes(64)] * (4 - count))
                ids = [key_id(point) for point in points]
                self.assertEqual(self.listed(), ("Runtime keys:        " + ", ".join(ids), ids))
                stub = read(self.stub)
                expected = bytearray(stub)
                at = stub.find(RECORD_MARKER)
                expected[at:at + RECORD_SIZE] = installer_record(1252, keys=points)
                self.assertEqual(built[:len(stub)], bytes(expected), "nothing but the record's fields differs")
                self.assertEqual(run("verify", self.path("setup.exe")).returncode, EXIT_OK)

    def test_without_keys_the_record_holds_none(self):
        self.build_with()
        self.assertEqual(recorded_runtime_keys(read(self.path("setup.exe"))), (0, [bytes(64)] * 4))
        self.assertEqual(self.listed(), ("Runtime keys:        none: downloads are used as they come", []))

    def test_wrong_key_lists_are_usage_errors_that_say_why(self):
        write(self.path("private.key"), read(self.path("key0.key")))
        write(self.path("crlf.pub"), read(self.keys[1])[:-1] + b"\r\n")
        write(self.path("off-curve.pub"), b"morla-runtime-key-1 " + P256_GENERATOR[:-1].encode() + b"6\n")
        write(self.path("short.pub"), read(self.keys[1])[:100] + b"\n")
        write(self.path("copy.pub"), read(self.keys[0]))
        k = self.keys
        rule = "give 2 to 4 keys, so that a key can be rolled over"
        cases = [
            ("one key", [k[0]], "--runtime-key given 1 time; " + rule),
            ("five keys", k, "--runtime-key given 5 times; " + rule),
            ("a key twice", [k[0], k[1], k[0]], "--runtime-key '%s' gives key %s a second time"
             % (k[0], key_id(self.point(k[0])))),
            ("a key twice from two files", [k[0], self.path("copy.pub")], "gives key %s a second time"
             % key_id(self.point(k[0]))),
            ("a private key", [k[0], self.path("private.key")], "is a private key file, not a public one"),
            ("CR LF", [k[0], self.path("crlf.pub")], "ends its line with CR LF"),
            ("a point off the curve", [k[0], self.path("off-curve.pub")], "not on the curve P-256"),
            ("cut off", [k[0], self.path("short.pub")], "has 80 hex digits for the point X||Y where 128 belong"),
        ]
        for what, keys, phrase in cases:
            with self.subTest(what):
                result = self.build_with(*[arg for key in keys for arg in ("--runtime-key", key)], expect=EXIT_USAGE)
                self.assertIn(phrase.encode(), result.stderr)
                self.assertFalse(os.path.exists(self.path("setup.exe")))
                self.assertEqual(self.leftovers(), [])
        result = self.build_with("--runtime-key", k[0], "--runtime-key", self.path("missing.pub"), expect=EXIT_IO)
        self.assertIn(b"cannot open the public key file", result.stderr)

    def test_a_stub_without_room_is_refused_only_when_keys_are_given(self):
        rows = [
            ("no record", pe_stub(1003, record=False), "the stub '%s' has no installer record to hold runtime keys"),
            ("an older record", self.stub_with_record(installer_record(size=MAKER_HOST_RECORD_SIZE)),
             "the installer record of the stub '%s' is too short to hold runtime keys"),
            ("one byte short", self.stub_with_record(installer_record(size=RECORD_SIZE - 1)),
             "the installer record of the stub '%s' is too short to hold runtime keys"),
        ]
        for what, stub_bytes, phrase in rows:
            with self.subTest(what):
                stub = write(self.path("old.exe"), stub_bytes)
                result = self.build_with("--runtime-key", self.keys[0], "--runtime-key", self.keys[1], stub=stub,
                                         expect=EXIT_USAGE)
                self.assertIn((phrase % stub).encode(), result.stderr)
                self.assertIn(b"build without --runtime-key or with a newer stub", result.stderr)
                self.assertFalse(os.path.exists(self.path("setup.exe")))
                self.build_with(stub=stub)
                self.assertEqual(read(self.path("setup.exe"))[0x300:len(stub_bytes)], stub_bytes[0x300:],
                                 "the stub's bytes after the older record are copied as they are")
                self.assertEqual(self.listed(), ("Runtime keys:        none: downloads are used as they come", []))
        # An older record that ends the stub is still found, and holds a maker host.
        short = bytearray(pe_stub(1003, record=False))[:0x200] + installer_record(size=MAKER_HOST_RECORD_SIZE)
        stub = write(self.path("short.exe"), bytes(short))
        self.build_with("--maker-host", "maker.example", stub=stub)
        self.assertIn(b"maker.example (recorded)", run("list", self.path("setup.exe")).stdout)
        self.build_with("--runtime-key", self.keys[0], "--runtime-key", self.keys[1], stub=stub, expect=EXIT_USAGE)

    def stub_with_record(self, record):
        data = bytearray(pe_stub(1003, record=False))
        data[0x100:0x100 + len(record)] = record
        return bytes(data)

    def test_the_shipped_stub_takes_four_keys(self):
        built = os.environ.get("MORLA_STUB_I686", "")
        if not os.path.isfile(built):
            self.skipTest("the win32 preset's stub is not built")
        options = [arg for key in self.keys[:4] for arg in ("--runtime-key", key)]
        self.build_with(*options, stub=built)
        recorded, slots = recorded_runtime_keys(read(self.path("setup.exe")))
        self.assertEqual((recorded, slots), (4, [self.point(key) for key in self.keys[:4]]))
        self.assertEqual(self.listed()[1], [key_id(self.point(key)) for key in self.keys[:4]])


if __name__ == "__main__":
    unittest.main()
