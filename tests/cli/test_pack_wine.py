#!/usr/bin/env python3
"""morla-pack's Windows builds (x86_64, and i686 in i386 Wine) under wine64:
it packs, lists, verifies and extracts a folder of Cyrillic and CJK names, in
paths past MAX_PATH, whatever the ANSI code page of the system it runs on; and
its keys and signatures (bcrypt's) agree with the native build's.

MORLA_PACK_WINDOWS names the morla-pack.exe to run (skipped when it is not
built), MORLA_WINE_PREFIX the Wine prefix to use (made on first use),
MORLA_PACK the native build to compare with.
Wine's output goes to files: its helper processes would hold a pipe open.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_pack import (EXIT_DAMAGED, EXIT_EXISTS, EXIT_OK, Package, Scratch, recorded_code_page, run,  # noqa: E402
                       write)

PACK_EXE = os.environ.get("MORLA_PACK_WINDOWS", "")
PREFIX = os.environ.get("MORLA_WINE_PREFIX", "")
WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

# Every name holds characters whose second byte in code page 932 is 0x5C
# ('\') or 0x7C ('|'): ソ, 表, 予, л.
NAMES = {
    "\u0444\u0430\u0439\u043b/\u0434\u0430\u043d\u043d\u044b\u0435.txt": b"cyrillic",  # файл/данные.txt
    "\u8868/\u30bd\u30d5\u30c8.txt": b"kanji and kana",                               # 表/ソフト.txt
    "\u4e88\u5b9a \u8868.txt": b"plan",                                                # 予定 表.txt
    # Deep enough that the extracted path passes MAX_PATH (260 characters),
    # yet within 255 bytes both in code page 932 and in UTF-8.
    "/".join(["d" * 55 + "\u0433\u043b\u0443"] * 4) + "/\u8868.bin": b"deep",
}


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def key_id(public_line):
    """The key id of a public key file's line."""
    return hashlib.sha256(bytes.fromhex(public_line.split(b" ")[1].decode())).hexdigest()[:16]


def installed_locales():
    result = subprocess.run(["locale", "-a"], capture_output=True, text=True)
    return {line.strip().lower().replace("-", "") for line in result.stdout.splitlines()}


@unittest.skipUnless(PACK_EXE and os.path.isfile(PACK_EXE) and os.path.exists(WINE64) and PREFIX,
                     "the Windows morla-pack.exe, wine64 or a prefix is missing")
class WindowsBuild(Scratch):
    def setUp(self):
        super().setUp()
        self.env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("DISPLAY", None)

    def tearDown(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        super().tearDown()

    def wine(self, lang, *args):
        """Runs morla-pack.exe; returns its exit status, standard output and error."""
        out, err = self.path("wine.out"), self.path("wine.err")
        with open(out, "wb") as o, open(err, "wb") as e:
            code = subprocess.run([WINE64, PACK_EXE, *args], env=dict(self.env, LANG=lang), stdout=o, stderr=e,
                                  stdin=subprocess.DEVNULL, timeout=300).returncode
        with open(out, "rb") as o, open(err, "rb") as e:
            return code, o.read(), e.read()

    def test_unicode_names_and_long_paths_whatever_the_ansi_code_page(self):
        locales = [("C.UTF-8", "1252")]
        if "ru_ru.utf8" in installed_locales():
            locales.append(("ru_RU.UTF-8", "1251"))
        root = self.path("\u0432\u0445\u043e\u0434")  # вход
        for name, data in NAMES.items():
            write(os.path.join(root, name), data)
        for lang, ansi in locales:
            with self.subTest(lang=lang, ansi=ansi):
                setup = self.path("\u0443\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430-%s.exe" % ansi)
                code, _, err = self.wine(lang, "build", "--stub", windows_path(self.stub), "-o", windows_path(setup),
                                         "--codepage", "932", "--publisher", "\u8868\u30bd\u30d5\u30c8",
                                         windows_path(root))
                self.assertEqual(code, EXIT_OK, err.decode(errors="replace"))
                with open(setup, "rb") as f:
                    self.assertEqual(recorded_code_page(f.read()), 932)
                self.assertEqual(sorted(e["name"].decode("cp932") for e in Package(setup).entries), sorted(NAMES))

                code, out, err = self.wine(lang, "list", "--json", windows_path(setup))
                self.assertEqual(code, EXIT_OK, err.decode(errors="replace"))
                listing = json.loads(out)
                self.assertEqual(listing["codePage"], 932)
                self.assertEqual(listing["publisher"], "\u8868\u30bd\u30d5\u30c8")
                self.assertEqual(sorted(e["name"] for e in listing["entries"]), sorted(NAMES))
                code, out, err = self.wine(lang, "list", windows_path(setup))
                self.assertEqual(code, EXIT_OK, err.decode(errors="replace"))
                for name in NAMES:
                    self.assertIn(name.encode(), out, "the listing is UTF-8 whatever the ANSI code page")

                code, _, err = self.wine(lang, "verify", windows_path(setup))
                self.assertEqual(code, EXIT_OK, err.decode(errors="replace"))
                target = self.path("\u0432\u044b\u0445\u043e\u0434-" + ansi)  # выход
                code, _, err = self.wine(lang, "extract", windows_path(setup), "-C", windows_path(target))
                self.assertEqual(code, EXIT_OK, err.decode(errors="replace"))
                self.assertGreater(max(len(windows_path(os.path.join(target, n))) for n in NAMES), 260)
                files = {k: v for k, v in self.tree(target).items() if v is not None}
                self.assertEqual(files, NAMES)
                shutil.rmtree(target)

    def test_keys_and_signatures_agree_with_the_native_build(self):
        """bcrypt's keys and signatures in the README's formats: what one build signs the other verifies."""
        native = os.environ.get("MORLA_PACK", "")
        if not os.path.isfile(native):
            self.skipTest("the native morla-pack is not built")
        lang = "C.UTF-8"
        code, out, err = self.wine(lang, "keygen", "-o", windows_path(self.path("win")))
        self.assertEqual(code, EXIT_OK, err.decode(errors="replace"))
        with open(self.path("win.pub"), "rb") as f:
            self.assertIn(b"key id " + key_id(f.read()).encode(), out)
        with open(self.path("win.key"), "rb") as f:
            self.assertRegex(f.read(), rb"\Amorla-runtime-private-key-1 [0-9a-f]{64} [0-9a-f]{128}\n\Z")
        self.assertEqual(self.wine(lang, "keygen", "-o", windows_path(self.path("win")))[0], EXIT_EXISTS)
        self.assertEqual(run("keygen", "-o", self.path("native")).returncode, EXIT_OK)
        script = write(self.path("files", "vcrt6"), b"DOWNLOAD 127.0.0.1 /r.zip r.zip 1000\nUNZIP r.zip\n")
        code, _, err = self.wine(lang, "sign", "--key", windows_path(self.path("win.key")), windows_path(script))
        self.assertEqual(code, EXIT_OK, err.decode(errors="replace"))
        result = run("verify-signature", "--key", self.path("win.pub"), script)
        self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        self.assertEqual(run("verify-signature", "--key", self.path("win.pub"), "--name", "vcrt7", script).returncode,
                         EXIT_DAMAGED)
        self.assertEqual(run("sign", "--key", self.path("native.key"), "--name", "vcrt7", script).returncode, EXIT_OK)
        for name, expected in (("vcrt7", EXIT_OK), ("vcrt6", EXIT_DAMAGED)):
            with self.subTest(name=name):
                code, _, err = self.wine(lang, "verify-signature", "--key", windows_path(self.path("native.pub")),
                                         "--name", name, windows_path(script))
                self.assertEqual(code, expected, err.decode(errors="replace"))
        setup = self.path("keyed.exe")
        code, _, err = self.wine(lang, "build", "--stub", windows_path(self.stub), "-o", windows_path(setup),
                                 "--runtime-key", windows_path(self.path("win.pub")),
                                 "--runtime-key", windows_path(self.path("native.pub")), windows_path(self.path("files")))
        self.assertEqual(code, EXIT_OK, err.decode(errors="replace"))
        ids = [key_id(open(self.path(n + ".pub"), "rb").read()) for n in ("win", "native")]
        self.assertEqual(json.loads(run("list", "--json", setup).stdout)["runtimeKeys"], ids)


if __name__ == "__main__":
    unittest.main()
