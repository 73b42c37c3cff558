#!/usr/bin/env python3
"""morla-pack build --languages and --language-file with the shipped i686
stub (MORLA_STUB_I686): what the copy gets, what stays as it was, and the
translations it refuses, each with the file and line named."""
import json
import os
import random
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_pack import EXIT_OK, EXIT_USAGE, RECORD_MARKER, RECORD_SIZE, Scratch, run, write  # noqa: E402

LANGUAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "languages")
BUILT_IN = ["de", "fr", "es", "it", "pt-BR", "pl", "ru", "ja", "zh-CN", "ko"]
RT_STRING, RT_DIALOG = 6, 5


def stub_path():
    path = os.environ.get("MORLA_STUB_I686", "")
    if not os.path.isfile(path):
        raise AssertionError("the i686 stub (MORLA_STUB_I686=%r) is not built; scripts/test builds it first" % path)
    return path


def resources(image):
    """{(type, name, language): bytes} of a PE image, read by hand."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    magic = struct.unpack_from("<H", image, pe + 24)[0]
    rva, size = struct.unpack_from("<II", image, pe + 24 + (96 if magic == 0x10B else 112) + 16)
    table = []
    for i in range(sections):
        at = pe + 24 + optional_size + 40 * i
        virtual_size, address, raw_size, raw = struct.unpack_from("<IIII", image, at + 8)
        table.append((address, max(virtual_size, raw_size), raw))

    def offset(target):
        for address, length, raw in table:
            if address <= target < address + length:
                return target - address + raw
        raise AssertionError("RVA %#x lies in no section" % target)

    base = offset(rva)
    found = {}

    def walk(at, path):
        named, ids = struct.unpack_from("<HH", image, base + at + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", image, base + at + 16 + 8 * i)
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, path + [name])
            else:
                data, length = struct.unpack_from("<II", image, base + target)
                found[tuple(path + [name])] = image[offset(data):offset(data) + length]

    walk(0, [])
    return found


def strings(block):
    """The 16 texts of a string table block."""
    out, at = [], 0
    for _ in range(16):
        length = struct.unpack_from("<H", block, at)[0]
        out.append(block[at + 2:at + 2 + 2 * length].decode("utf-16-le"))
        at += 2 + 2 * length
    return out


class Languages(Scratch):
    def setUp(self):
        super().setUp()
        self.stub = stub_path()
        write(self.path("in", "a.txt"), b"a\n")
        with open(os.path.join(LANGUAGE_DIR, "de.txt"), encoding="utf-8") as f:
            self.german = f.read()

    def built(self, *options, expect=EXIT_OK):
        return self.build(self.path("in"), options=options, expect=expect)

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def test_an_english_only_copy_changes_nothing_but_the_record(self):
        with open(self.stub, "rb") as f:
            stub = f.read()
        copy = self.read(self.built())[:len(stub)]
        record = stub.index(RECORD_MARKER)
        self.assertEqual(copy[:record], stub[:record])
        self.assertEqual(copy[record + RECORD_SIZE:], stub[record + RECORD_SIZE:])
        listing = json.loads(run("list", "--json", self.path("setup.exe")).stdout)
        self.assertEqual(listing["languages"], ["en-US"])

    def test_every_language_adds_its_strings_and_dialogs_beside_the_english(self):
        setup = self.built("--languages", "all")
        data = self.read(setup)
        self.assertEqual(len(data) % 8, 0)
        self.assertEqual(run("verify", setup).returncode, EXIT_OK)
        listing = json.loads(run("list", "--json", setup).stdout)
        self.assertEqual(sorted(listing["languages"]), sorted(BUILT_IN + ["en-US"]))
        with open(self.stub, "rb") as f:
            original = resources(f.read())
        found = resources(data)
        for key, value in original.items():
            self.assertEqual(found[key], value, "the stub's own resource %r stays as it was" % (key,))
        german = [key for key in found if key[2] == 0x0407]
        self.assertEqual(sorted(k[0] for k in german).count(RT_DIALOG), 2)
        english_blocks = {k[1]: strings(v) for k, v in original.items() if k[0] == RT_STRING}
        for (kind, block, language), value in found.items():
            if kind != RT_STRING or language != 0x0407:
                continue
            texts, english = strings(value), english_blocks[block]
            for slot, (text, source) in enumerate(zip(texts, english)):
                number = (block - 1) * 16 + slot
                self.assertEqual(text == "", source == "", "string %d is there in both or neither" % number)
                if source.startswith("/cgi-sys/") or number in (9, 12, 13, 25, 26):  # names, addresses
                    self.assertEqual(text, source, "string %d is the same in every language" % number)
        self.assertIn("Entpacken", found[(RT_DIALOG, 105, 0x0407)].decode("utf-16-le", "replace"))

    def test_a_publishers_file_is_added_and_checked(self):
        dutch = self.german.replace("LANGUAGE = 0x0407", "LANGUAGE = 0x0413").replace("CODE = de", "CODE = nl")
        write(self.path("nl.txt"), dutch.encode("utf-8"))
        setup = self.built("--languages", "de", "--language-file", self.path("nl.txt"))
        self.assertEqual(json.loads(run("list", "--json", setup).stdout)["languages"], ["de", "en-US", "0x0413"])

        def line_of(key):
            return next(i for i, line in enumerate(dutch.splitlines(), 1) if line.startswith(key + " ="))

        def replaced(key, text):
            lines = dutch.splitlines()
            lines[line_of(key) - 1] = '%s = "%s"' % (key, text)
            return "\n".join(lines) + "\n"

        rows = [
            ("a missing id", "\n".join(l for l in dutch.splitlines() if not l.startswith("IDS_ERROR =")),
             "no text for IDS_ERROR"),
            ("a placeholder dropped", replaced("IDS_RUNTIME_UNSUPPORTED", "Runtime %s fehlt."),
             "line %d: IDS_RUNTIME_UNSUPPORTED: it must keep the placeholders" % line_of("IDS_RUNTIME_UNSUPPORTED")),
            ("a placeholder added", replaced("IDS_ERROR", "Fehler %d"),
             "line %d: IDS_ERROR: it must keep the placeholders" % line_of("IDS_ERROR")),
            ("the trailing blank lost", replaced("IDS_CREATE_FAILED", "Fehler:"),
             "line %d: IDS_CREATE_FAILED: it must end with a blank" % line_of("IDS_CREATE_FAILED")),
            ("no accelerator", replaced("IDS_SKIP", "Weiter"),
             "line %d: IDS_SKIP: it must have one & accelerator" % line_of("IDS_SKIP")),
            ("one accelerator for two buttons", replaced("IDD_FILE_EXISTS.IDC_RENAME", "&Ersetzen"),
             "is IDD_FILE_EXISTS.IDC_REPLACE's as well"),
            ("too long for the stub", replaced("IDS_CANCEL", "A" * 20),
             "line %d: IDS_CANCEL: it is 20 UTF-16 units long; the installer holds at most 19" % line_of("IDS_CANCEL")),
            ("too long in UTF-8", replaced("IDS_ERROR", "Ж" * 20),
             "line %d: IDS_ERROR: it is 40 UTF-8 bytes long" % line_of("IDS_ERROR")),
            ("a key twice", dutch + 'IDS_OK = "OK"\n', "IDS_OK is given a second time"),
            ("an unknown key", dutch + 'IDS_NOTHING = "x"\n', "'IDS_NOTHING' is no text of the installer"),
            ("a bad escape", replaced("IDS_OK", "O\\qK"), "line %d: IDS_OK: \\q is no escape" % line_of("IDS_OK")),
            ("no quotes", dutch.replace('IDS_OK = "OK"', "IDS_OK = OK"), "IDS_OK: the text must be in double quotes"),
            ("the stub's own English", dutch.replace("LANGUAGE = 0x0413", "LANGUAGE = 0x0409"),
             "0x0409 is the installer's own English"),
            ("a language twice", dutch.replace("LANGUAGE = 0x0413", "LANGUAGE = 0x0407"),
             "language de is given twice"),
            ("not UTF-8", dutch.replace("Entpacken", "Entp\udcfccken"), "is not UTF-8"),
        ]
        for what, text, message in rows:
            with self.subTest(what):
                write(self.path("bad.txt"), text.encode("utf-8", "surrogateescape"))
                if os.path.exists(self.path("refused.exe")):
                    os.remove(self.path("refused.exe"))
                result = run("build", "--stub", self.stub, "-o", self.path("refused.exe"), "--languages", "de",
                             "--language-file", self.path("bad.txt"), self.path("in"))
                self.assertEqual(result.returncode, EXIT_USAGE, result.stderr)
                self.assertIn(message, result.stderr.decode("utf-8", "replace"))
                self.assertIn("bad.txt", result.stderr.decode("utf-8", "replace"))
                self.assertFalse(os.path.exists(self.path("refused.exe")), "nothing is written")

    def test_a_damaged_resource_tree_is_read_safely(self):
        # list reads the resources of whatever file it is given.
        data = bytearray(self.read(self.built("--languages", "de,ja")))
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        rva = struct.unpack_from("<I", data, pe + 24 + 96 + 16)[0]
        table = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
        start = next(raw for address, raw in ((struct.unpack_from("<I", data, table + 40 * i + 12)[0],
                                               struct.unpack_from("<I", data, table + 40 * i + 20)[0])
                                              for i in range(struct.unpack_from("<H", data, pe + 6)[0]))
                     if address == rva)
        chance = random.Random(7)
        for round in range(150):
            damaged = bytearray(data)
            for _ in range(chance.choice((1, 4, 16))):
                # The tree's first kilobyte holds its directories and entries.
                damaged[start + chance.randrange(1024)] = chance.randrange(256)
            write(self.path("damaged.exe"), bytes(damaged))
            result = run("list", "--json", self.path("damaged.exe"))
            self.assertEqual(result.returncode, EXIT_OK, "round %d: %s" % (round, result.stderr))
            # Whatever the tree now says, each language is named, and the package still lists.
            languages = json.loads(result.stdout)["languages"]
            self.assertTrue(all(isinstance(name, str) and name for name in languages), languages)
            self.assertEqual(len(json.loads(result.stdout)["entries"]), 1)

    def test_unknown_languages_are_refused_with_the_list(self):
        result = run("build", "--stub", self.stub, "-o", self.path("x.exe"), "--languages", "de,xx", self.path("in"))
        self.assertEqual(result.returncode, EXIT_USAGE)
        self.assertIn(b"'xx' is no built-in language; they are de, fr, es, it, pt-BR, pl, ru, ja, zh-CN, ko",
                      result.stderr)


if __name__ == "__main__":
    unittest.main()
