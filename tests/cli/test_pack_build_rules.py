#!/usr/bin/env python3
"""Command-line tests of what `morla-pack build` refuses because the installer
could not honour it on Windows, of the runtime id rule, and of the code page
of names and texts.

MORLA_PACK names the tool, MORLA_HASH_SEED the password hash's starting value.
"""
import json
import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_pack import (EXIT_DAMAGED, EXIT_OK, EXIT_PASSWORD, EXIT_REFUSED, EXIT_USAGE, Package, Scratch,  # noqa: E402
                       dos_to_utc, hash_password, pe_stub, run, utc, write)

RUNTIME_IDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "runtime_ids.tsv")


def runtime_id_table():
    """(id, verdict) rows of the table that the maker server's tests share."""
    with open(RUNTIME_IDS, encoding="utf-8") as f:
        return [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip() and not line.startswith("#")]


class BuildRules(Scratch):
    def refuse(self, paths, *phrases, options=(), expect=EXIT_REFUSED, out=None):
        """Runs a build that must fail; the message names every phrase and the
        output's folder is left as it was."""
        out = out or self.path("outdir", "setup.exe")
        folder = os.path.dirname(out)
        os.makedirs(folder, exist_ok=True)
        before = sorted(os.listdir(folder))
        result = run("build", "--stub", self.stub, "-o", out, *options, *paths)
        message = result.stderr.decode(errors="replace")
        self.assertEqual(result.returncode, expect, message)
        for phrase in phrases:
            self.assertIn(phrase, message)
        self.assertEqual(sorted(os.listdir(folder)), before, "nothing is left behind")
        return message

    def snapshot(self, root):
        """Every file under root with its bytes and modification time."""
        found = {}
        for base, dirs, files in os.walk(root):
            for name in dirs + files:
                path = os.path.join(base, name)
                data = None
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        data = f.read()
                found[os.path.relpath(path, root)] = (data, os.stat(path).st_mtime_ns)
        return found


class WindowsNames(BuildRules):
    def test_names_that_windows_cannot_create_are_refused_naming_the_rule(self):
        cases = [
            ("a*b", "contains '*'"),
            ("a?b", "contains '?'"),
            ('a"b', "contains '\"'"),
            ("a<b", "contains '<'"),
            ("a>b", "contains '>'"),
            ("a|b", "contains '|'"),
            ("tab\there", "'tab\\x09here' contains a control character"),
            ("new\nline", "'new\\x0aline' contains a control character"),
            ("esc\x1b[2J", "'esc\\x1b[2J' contains a control character"),
            ("trail.", "'trail.' ends in a dot or a blank"),
            ("trail ", "'trail ' ends in a dot or a blank"),
            ("folder./inside.txt", "'folder./' ends in a dot or a blank"),
            ("folder /inside.txt", "'folder /' ends in a dot or a blank"),
            ("CON", "'CON' is a device name"),
            ("con.txt", "'con.txt' is a device name"),
            ("Prn.log", "is a device name"),
            ("aux", "is a device name"),
            ("NUL.tar.gz", "is a device name"),
            ("com1", "is a device name"),
            ("COM9.bin", "is a device name"),
            ("lpt1.txt", "is a device name"),
            ("LpT9", "is a device name"),
            ("sub/nul", "has 'nul', which is a device name"),
            ("nul/inside.txt", "'nul/' is a device name"),
        ]
        for name, phrase in cases:
            with self.subTest(name=name):
                root = self.path("in-%d" % cases.index((name, phrase)))
                write(os.path.join(root, name), b"x")
                self.refuse([root], phrase)

    def test_near_misses_are_accepted_and_extract_unchanged(self):
        names = ["console.txt", "COM0", "LPT10.txt", "com1x", "nul-device.txt", "a.b.c", ".hidden", "dots.in.middle",
                 "with space.txt", "x(1)+[2]{3}~!@#$%^&'=,;.txt"]
        for name in names:
            write(self.path("in", name), name.encode())
        setup = self.build(self.path("in"))
        self.extract(setup, "-C", self.path("out"))
        self.assertEqual(self.tree(self.path("out")), {name: name.encode() for name in names})

    def test_names_windows_takes_for_one_file_are_refused(self):
        cases = [
            (("readme.txt",), ("README.TXT",), "'README.TXT' clashes with 'readme.txt' on Windows"),
            (("caf\u00e9.txt",), ("CAF\u00c9.TXT",), "'CAF\u00c9.TXT' clashes with 'caf\u00e9.txt' on Windows"),
            (("\u0444\u0430\u0439\u043b",), ("\u0424\u0410\u0419\u041b",), "clashes with '\u0444\u0430\u0439\u043b'",
             "1251"),
            (("dir", "a.txt"), ("DIR", "b.txt"), None),  # one folder on Windows: no clash
            (("dir", "a.txt"), ("DIR", "A.txt"), "'DIR/A.txt' clashes with 'dir/a.txt' on Windows"),
            (("name",), ("NAME", "inside.txt"), "needs a folder of that name"),
        ]
        for index, (first, second, phrase, *page) in enumerate(cases):
            with self.subTest(case=phrase):
                one, two = self.path("one-%d" % index), self.path("two-%d" % index)
                write(os.path.join(one, *first), b"1")
                write(os.path.join(two, *second), b"2")
                options = ["--codepage", page[0]] if page else []
                if phrase is None:
                    self.build(one, two, out="ok-%d.exe" % index, options=options)
                else:
                    self.refuse([one, two], phrase, options=options)

    def test_what_build_writes_verify_and_extract_accept(self):
        # An empty folder in two inputs, in either case, is one folder on
        # Windows: the package keeps the first. DEL is a character Windows takes.
        os.makedirs(self.path("one", "logs"))
        os.makedirs(self.path("two", "logs"))
        os.makedirs(self.path("three", "LOGS"))
        write(self.path("three", "a\x7fb.txt"), b"del")
        setup = self.build(self.path("one"), self.path("two"), self.path("three"))
        self.assertEqual(sorted(e["name"] for e in Package(setup).entries), [b"a\x7fb.txt", b"logs/"])
        verify = run("verify", setup)
        self.assertEqual(verify.returncode, EXIT_OK, verify.stderr)
        self.extract(setup, "-C", self.path("out"))
        self.assertEqual(self.tree(self.path("out")), {"logs": None, "a\x7fb.txt": b"del"})


class RuntimeIds(BuildRules):
    def test_each_id_of_the_shared_table_is_taken_or_refused_naming_the_rule(self):
        write(self.path("in", "a.txt"), b"a")
        rows = runtime_id_table()
        self.assertIn(("abcdefghijklmnopqrs", "ok"), rows)
        for runtime_id, verdict in rows:
            with self.subTest(runtime_id=runtime_id):
                if verdict != "ok":
                    self.refuse([self.path("in")], "--runtime-id '%s' %s" % (runtime_id, verdict),
                                "(see README, Runtime ids)", options=["--runtime-id", runtime_id])
                    continue
                setup = self.build(self.path("in"), options=["--runtime-id", runtime_id])
                self.assertEqual(Package(setup).strings[4], runtime_id.encode())
                self.assertEqual(json.loads(run("list", "--json", setup).stdout)["runtimeId"], runtime_id)

    def test_no_id_is_no_runtime(self):
        write(self.path("in", "a.txt"), b"a")
        for options in ([], ["--runtime-id", ""]):
            with self.subTest(options=options):
                self.assertEqual(Package(self.build(self.path("in"), options=options)).strings[4], b"")

    def test_an_id_that_names_an_entry_or_its_folder_is_refused(self):
        write(self.path("in", "readme.txt"), b"read me")
        write(self.path("in", "Docs", "guide.txt"), b"guide")
        os.makedirs(self.path("in", "logs"))
        entry = "names the package's entry 'readme.txt' as Windows compares names"
        folder = "names the package's folder '%s' as Windows compares names"
        cases = [
            ("readme.txt", entry),
            ("README.TXT", entry),
            ("ReadMe.Txt.", entry),
            ("readme.txt..", entry),
            ("docs", folder % "Docs"),
            ("DOCS.", folder % "Docs"),
            ("logs", folder % "logs"),
            ("Logs..", folder % "logs"),
        ]
        for runtime_id, phrase in cases:
            with self.subTest(runtime_id=runtime_id):
                self.refuse([self.path("in")], "--runtime-id '%s' %s" % (runtime_id, phrase),
                            options=["--runtime-id", runtime_id])
        for runtime_id in ["readme", "readme.txt2", "guide.txt", "Docs.txt", "log"]:
            with self.subTest(runtime_id=runtime_id):
                self.build(self.path("in"), options=["--runtime-id", runtime_id])

    def test_an_entry_clash_is_found_among_names_stored_in_another_code_page(self):
        write(self.path("in", "\u0444\u0430\u0439\u043b", "a.txt"), b"a")  # файл/a.txt
        write(self.path("in", "setup.dat"), b"s")
        self.refuse([self.path("in")], "--runtime-id 'SETUP.DAT' names the package's entry 'setup.dat'",
                    options=["--codepage", "1251", "--runtime-id", "SETUP.DAT"])
        self.build(self.path("in"), options=["--codepage", "1251", "--runtime-id", "a.txt"])


class CodePages(BuildRules):
    def test_names_texts_and_password_round_trip_in_the_default_code_page(self):
        write(self.path("in", "caf\u00e9.txt"), b"coffee")
        write(self.path("in", "\u00e0 la carte", "men\u00fc \u20ac.txt"), b"menu")
        setup = self.build(self.path("in"), options=["--publisher", "Caf\u00e9 S\u00e0rl", "--password", "p\u00e4ss",
                                                     "--prompt", "Bienvenue \u00e0 bord", "--require", "Cl\u00e9=1"])
        package = Package(setup)
        self.assertEqual(sorted(e["name"] for e in package.entries),
                         [b"caf\xe9.txt", b"\xe0 la carte/men\xfc \x80.txt"])
        self.assertEqual(package.strings[0], b"Caf\xe9 S\xe0rl")
        self.assertEqual(package.strings[2], b"Bienvenue \xe0 bord")
        self.assertEqual(package.strings[6], b"Cl\xe9=1;")
        self.assertEqual(package.password_hash, hash_password(b"p\xe4ss"))

        text = run("list", setup)
        self.assertEqual(text.returncode, EXIT_OK, text.stderr)
        for shown in ("caf\u00e9.txt", "\u00e0 la carte/men\u00fc \u20ac.txt", "Caf\u00e9 S\u00e0rl", "Cl\u00e9 = 1"):
            self.assertIn(shown.encode(), text.stdout)
        listing = json.loads(run("list", "--json", setup).stdout)
        self.assertEqual(listing["publisher"], "Caf\u00e9 S\u00e0rl")
        self.assertEqual(listing["requirements"], [{"key": "Cl\u00e9", "version": "1"}])
        self.assertEqual(sorted(e["name"] for e in listing["entries"]),
                         ["caf\u00e9.txt", "\u00e0 la carte/men\u00fc \u20ac.txt"])
        self.assertEqual(run("verify", setup).returncode, EXIT_OK)
        self.extract(setup, "-C", self.path("wrong"), "--password", "pass", expect=EXIT_PASSWORD)
        self.extract(setup, "-C", self.path("out"), "--password", "p\u00e4ss")
        self.assertEqual(self.tree(self.path("out")), {"caf\u00e9.txt": b"coffee", "\u00e0 la carte": None,
                                                       "\u00e0 la carte/men\u00fc \u20ac.txt": b"menu"})

    def test_another_code_page_round_trips_with_the_same_option(self):
        cyrillic = "\u0444\u0430\u0439\u043b.txt"  # файл.txt
        write(self.path("in", cyrillic), b"data")
        self.refuse([self.path("in")], "'%s' holds '\u0444', which code page 1252 cannot hold" % cyrillic)
        setup = self.build(self.path("in"), options=["--codepage", "1251", "--publisher", "\u041e\u041e\u041e"])
        package = Package(setup)
        self.assertEqual(package.entries[0]["name"], b"\xf4\xe0\xe9\xeb.txt")
        self.assertEqual(package.strings[0], b"\xce\xce\xce")
        listing = json.loads(run("list", "--json", "--codepage", "1251", setup).stdout)
        self.assertEqual([e["name"] for e in listing["entries"]], [cyrillic])
        self.assertEqual(listing["publisher"], "\u041e\u041e\u041e")
        self.assertIn(cyrillic.encode(), run("list", "--codepage=1251", setup).stdout)
        # Read in the wrong page, the same bytes are other (still valid) characters.
        self.assertIn("\u00f4\u00e0\u00e9\u00eb.txt".encode(), run("list", "--codepage", "1252", setup).stdout)
        self.assertEqual(run("verify", "--codepage", "1251", setup).returncode, EXIT_OK)
        self.extract(setup, "-C", self.path("out"), "--codepage", "1251")
        self.assertEqual(self.tree(self.path("out")), {cyrillic: b"data"})

    def test_double_byte_pages_keep_separators_apart(self):
        write(self.path("jp", "\u3042\u3044.txt"), b"kana")  # あい: no byte reads as '\'
        setup = self.build(self.path("jp"), options=["--codepage", "932"])
        self.assertEqual(Package(setup).entries[0]["name"], b"\x82\xa0\x82\xa2.txt")
        self.extract(setup, "-C", self.path("out"), "--codepage", "932")
        self.assertEqual(self.tree(self.path("out")), {"\u3042\u3044.txt": b"kana"})

    def test_a_second_byte_0x5c_is_a_character_not_a_separator(self):
        # The installer splits a name into folders once it is UTF-16, so a
        # character whose second byte is 0x5C is one character to it.
        rows = [
            ("932", {"\u8868/\u30bd.txt": b"\x95\x5c/\x83\x5c.txt", "\u4e88.": None}, "\u8868"),  # 表/ソ.txt
            ("936", {"\u4e57/\u4fd3.txt": b"\x81\x5c/\x82\x5c.txt"}, "\u4e57"),                    # 乗/俓.txt
            ("950", {"\u529f/\u8a31.txt": b"\xa5\x5c/\xb3\x5c.txt"}, "\u529f"),                    # 功/許.txt
        ]
        for code_page, names, folder in rows:
            with self.subTest(code_page=code_page):
                root = self.path("in" + code_page)
                for name, stored in names.items():
                    if stored is not None:
                        write(os.path.join(root, name), name.encode())
                # A name that ends in a dot is refused as before: judged by its characters.
                bad = [name for name, stored in names.items() if stored is None]
                for name in bad:
                    write(self.path("bad" + code_page, name), b"x")
                    self.refuse([self.path("bad" + code_page)], "ends in a dot or a blank",
                                options=["--codepage", code_page])
                setup = self.build(root, out="setup%s.exe" % code_page, options=["--codepage", code_page])
                wanted = {name: stored for name, stored in names.items() if stored is not None}
                self.assertEqual([e["name"] for e in Package(setup).entries], list(wanted.values()))
                listing = json.loads(run("list", "--json", setup).stdout)
                self.assertEqual([e["name"] for e in listing["entries"]], list(wanted))
                self.assertIn(list(wanted)[0].encode(), run("list", setup).stdout)
                verify = run("verify", setup)
                self.assertEqual(verify.returncode, EXIT_OK, verify.stderr)
                out = self.path("out" + code_page)
                self.extract(setup, "-C", out)
                self.assertEqual(self.tree(out), {folder: None, **{n: n.encode() for n in wanted}})

    def test_what_the_installer_cannot_honour_is_still_refused_in_double_byte_pages(self):
        cases = [
            ("a\\\u8868.txt", "contains a backslash"),
            ("\u8868:x.txt", "contains ':'"),
            ("\u8868|.txt", "contains '|'"),
            ("\u8868 ", "ends in a dot or a blank"),
        ]
        for name, phrase in cases:
            with self.subTest(name=name):
                root = self.path("in", str(len(os.listdir(self.path("in"))) if os.path.isdir(self.path("in")) else 0))
                write(os.path.join(root, name), b"x")
                self.refuse([root], phrase, options=["--codepage", "932"])

    def test_names_that_fold_together_clash_in_double_byte_pages_too(self):
        write(self.path("in", "\uff21\u8868.txt"), b"3")  # Ａ表.txt
        write(self.path("in", "\uff41\u8868.TXT"), b"4")  # ａ表.TXT: the same file on Windows
        message = self.refuse([self.path("in")], "on Windows", options=["--codepage", "932"])
        self.assertIn("\u8868", message)

    def test_what_a_code_page_cannot_hold_is_refused_naming_the_item(self):
        write(self.path("in", "a.txt"), b"a")
        ok = [self.path("in")]
        cases = [
            (["--publisher", "\u0416uk"], "--publisher '\u0416uk' holds '\u0416'", "code page 1252"),
            (["--setup-command", "run \u2260.exe"], "--setup-command", "'\u2260'"),
            (["--target-dir", "C:\\\u65e5\u672c"], "--target-dir", "'\u65e5'"),
            (["--require", "\u0416=1"], "requirement 1", "'\u0416'"),
            (["--password", "\u0436\u0436secret"], "the password holds a character that code page 1252 cannot hold"),
            (["--codepage", "1251", "--prompt", "caf\u00e9"], "--prompt", "code page 1251"),
        ]
        for options, *phrases in cases:
            with self.subTest(options=options):
                message = self.refuse(ok, *phrases, options=options)
                self.assertNotIn("secret", message)

    def test_text_that_is_no_utf8_is_refused(self):
        write(os.path.join(os.fsencode(self.path("in")), b"caf\xe9.txt"), b"latin-1 name")
        self.refuse([self.path("in")], "is not valid text")

    def test_a_name_the_code_page_does_not_define_stops_extract_and_verify(self):
        write(self.path("in", "plain.txt"), b"x")
        setup = self.build(self.path("in"))
        package = Package(setup)
        data = bytearray(package.data)
        offset = data.index(b"plain.txt", package.directory_start)
        data[offset] = 0x81  # undefined in code page 1252; the CRC-32 is made to match again
        data[-4:] = zlib.crc32(bytes(data[package.start:-4])).to_bytes(4, "little")
        write(self.path("odd.exe"), bytes(data))
        for command in (["verify"], ["extract", "-C", self.path("out")]):
            with self.subTest(command=command[0]):
                result = run(*command, self.path("odd.exe"))
                self.assertEqual(result.returncode, EXIT_DAMAGED, result.stderr)
                self.assertIn(b"not valid text in code page 1252", result.stderr)
        self.assertFalse(os.path.exists(self.path("out")))
        listing = json.loads(run("list", "--json", self.path("odd.exe")).stdout)
        self.assertEqual(listing["entries"][0]["name"], "\ufffdlain.txt")

    def test_only_ansi_code_pages_are_taken(self):
        write(self.path("in", "a.txt"), b"a")
        setup = self.build(self.path("in"))
        for value in ("65001", "437", "1249", "abc", ""):
            for command in (["build", "--stub", self.stub, "-o", self.path("x.exe"), self.path("in")],
                            ["list", setup], ["list", "--json", setup], ["verify", setup],
                            ["extract", setup, "-C", self.path("out")]):
                with self.subTest(value=value, command=command[0]):
                    result = run(command[0], "--codepage", value, *command[1:])
                    self.assertEqual(result.returncode, EXIT_USAGE, result.stderr)
                    self.assertIn(b"874, 1250 to 1258, 932, 936, 949 or 950", result.stderr)
        self.assertFalse(os.path.exists(self.path("x.exe")))
        self.assertFalse(os.path.exists(self.path("out")))


class Outputs(BuildRules):
    def make_inputs(self):
        write(self.path("in", "a.txt"), b"precious a")
        write(self.path("in", "sub", "b.txt"), b"precious b")
        write(self.path("single.txt"), b"precious single")
        os.link(self.path("single.txt"), self.path("hardlink.txt"))
        os.symlink(self.path("in"), self.path("linked-in"))
        os.makedirs(self.path("elsewhere"))
        os.symlink(self.path("elsewhere"), self.path("in", "linked-out"))
        write(self.path("elsewhere", "c.txt"), b"precious c")

    def test_an_output_that_is_an_input_or_inside_one_or_the_stub_is_refused(self):
        self.make_inputs()
        inputs = [self.path("in"), self.path("single.txt")]
        cases = [
            (self.path("single.txt"), "is the input"),
            (self.path("in", "a.txt"), "is the input"),
            (self.path("in", "sub", "..", "a.txt"), "is the input"),
            (self.path("hardlink.txt"), "is the input"),
            (self.path("in", "new.exe"), "lies inside the input folder"),
            (self.path("in", "sub", "deeper-new.exe"), "lies inside the input folder"),
            (self.path("linked-in", "sub", "new.exe"), "lies inside the input folder"),
            (self.path("elsewhere", "new.exe"), "lies inside the input folder"),  # through a linked folder
            (self.path("elsewhere", "c.txt"), "is the input"),
            (self.stub, "is the stub"),
        ]
        before = self.snapshot(self.dir)
        for out, phrase in cases:
            with self.subTest(out=os.path.relpath(out, self.dir)):
                result = run("build", "--stub", self.stub, "-o", out, *inputs)
                self.assertEqual(result.returncode, EXIT_USAGE, result.stderr)
                self.assertIn(phrase.encode(), result.stderr)
                self.assertIn(os.path.basename(out).encode(), result.stderr)
                self.assertEqual(self.snapshot(self.dir), before, "inputs, stub and folders are untouched")

    def test_an_output_beside_a_single_input_file_is_fine(self):
        write(self.path("single.txt"), b"one")
        setup = self.build(self.path("single.txt"), out="setup.exe")
        self.assertEqual(Package(setup).names(), ["single.txt"])


class Stubs(BuildRules):
    def test_a_stub_that_is_no_bare_windows_executable_is_refused(self):
        write(self.path("in", "a.txt"), b"a")
        installer = self.build(self.path("in"), out="installer.exe")
        mz_only = bytearray(pe_stub(1003))
        mz_only[0x40:0x44] = b"NE\0\0"
        far = bytearray(pe_stub(1003))
        far[0x3C:0x40] = (10 ** 6).to_bytes(4, "little")
        cases = [
            ("text.exe", b"just some text, not a program\n" * 10, "is not a Windows executable"),
            ("empty.exe", b"", "is not a Windows executable"),
            ("mz-only.exe", bytes(mz_only), "is not a Windows executable"),
            ("lfanew-past-end.exe", bytes(far), "is not a Windows executable"),
            ("installer.exe", None, "already carries a package"),
        ]
        for name, data, phrase in cases:
            with self.subTest(stub=name):
                stub = installer if data is None else write(self.path(name), data)
                result = run("build", "--stub", stub, "-o", self.path("outdir", "setup.exe"), self.path("in"))
                self.assertEqual(result.returncode, EXIT_USAGE, result.stderr)
                self.assertIn(phrase.encode(), result.stderr)
                self.assertIn(name.encode(), result.stderr)
                self.assertFalse(os.path.exists(self.path("outdir")))

    def test_a_build_without_inputs_is_a_usage_error(self):
        for extra in ([], ["--publisher", "Nobody"], ["--"]):
            with self.subTest(extra=extra):
                result = run("build", "--stub", self.stub, "-o", self.path("setup.exe"), *extra)
                self.assertEqual(result.returncode, EXIT_USAGE, result.stderr)
                self.assertIn(b"give at least one file or folder", result.stderr)
                self.assertFalse(os.path.exists(self.path("setup.exe")))


class Sizes(BuildRules):
    def test_files_of_2_gib_or_more_are_refused_before_compression(self):
        for name, size in (("exactly-2g.bin", 1 << 31), ("three-g.bin", 3 << 30)):
            with self.subTest(name=name):
                folder = self.path("in-" + name)
                write(os.path.join(folder, "small.txt"), b"small")
                with open(os.path.join(folder, name), "wb") as f:
                    f.truncate(size)  # sparse: a refusal after reading it would take long
                self.refuse([folder], "'%s' is %d bytes" % (os.path.join(folder, name), size),
                            "below 2 GiB (2147483648 bytes)")


class Times(BuildRules):
    def test_times_outside_the_format_are_clamped_with_a_warning(self):
        cases = [
            ("old.txt", utc(1975, 3, 3, 3, 3, 3), "1975-03-03 03:03:03", (1980, 1, 1, 0, 0, 0)),
            ("future.txt", utc(2200, 1, 1, 0, 0, 0), "2200-01-01 00:00:00", (2107, 12, 31, 23, 59, 58)),
        ]
        for name, seconds, _, _ in cases:
            write(self.path("in", name), b"t", seconds)
        write(self.path("in", "fine.txt"), b"f", utc(2001, 2, 3, 4, 5, 6))
        result = run("build", "--stub", self.stub, "-o", self.path("setup.exe"), self.path("in"))
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        warnings = result.stderr.decode().splitlines()
        self.assertEqual(len(warnings), 2, warnings)
        by_name = {e["name"].decode(): e for e in Package(self.path("setup.exe")).entries}
        for name, seconds, shown, stored in cases:
            with self.subTest(name=name):
                line = next(w for w in warnings if name in w)
                self.assertIn("warning:", line)
                self.assertIn("'%s'" % self.path("in", name), line)
                self.assertIn("last write %s UTC is stored as" % shown, line)
                self.assertEqual(dos_to_utc(*by_name[name]["last_write"]), utc(*stored))
        self.assertEqual(dos_to_utc(*by_name["fine.txt"]["last_write"]), utc(2001, 2, 3, 4, 5, 6))


if __name__ == "__main__":
    unittest.main()
