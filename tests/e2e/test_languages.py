"""End-to-end scenarios of a translated installer: under a user's locale the
dialog, File Exists, the /? box and the runtime questions come in its
language, a language the copy lacks gives English, and every translation's
words fit the dialogs."""

import os
import re

from runtime_case import (IDNO, IDOK, IDYES, MESSAGE_TEXT, PROMPT, RUNTIME_DESCRIPTION, RUNTIME_KEY, CANCELLED,
                          RuntimeCase)
from stub_case import (Config, StubCase, Window, FE_MESSAGE, FE_RENAME, FE_REPLACE, FE_SKIP, FE_STOP_ASKING,
                       IDC_DIRECTORY, IDC_DIRECTORY_LABEL, IDC_MAIN_BUTTON, IDC_STATUS)
from wine_session import windows_path

LANGUAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "languages")

# The Unix locale that gives each built-in language; scripts/setup makes them.
LOCALES = {
    "de": "de_DE.UTF-8", "fr": "fr_FR.UTF-8", "es": "es_ES.UTF-8", "it": "it_IT.UTF-8", "pt-BR": "pt_BR.UTF-8",
    "pl": "pl_PL.UTF-8", "ru": "ru_RU.UTF-8", "ja": "ja_JP.UTF-8", "zh-CN": "zh_CN.UTF-8", "ko": "ko_KR.UTF-8",
}


def translation(code):
    """The texts of resources/languages/CODE.txt by key."""
    texts = {}
    with open(os.path.join(LANGUAGE_DIR, code + ".txt"), encoding="utf-8") as f:
        for line in f:
            key, equals, value = line.strip().partition("=")
            value = value.strip()
            if equals and value.startswith('"'):
                texts[key.strip()] = re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)),
                                            value[1:-1])
    return texts


class LanguageCase:
    def use_locale(self, code):
        """What the scenario starts from now on runs under the locale of `code`."""
        self.session = Config.session.locale_session(LOCALES[code])

    def fits(self, window, control, what):
        needed, has = map(int, self.session.call("fitsline", window.hwnd, control).split())
        self.assertLessEqual(needed, has, "%s is cut: %r" % (what, window.text(control)))


class TranslatedInstallerTest(LanguageCase, RuntimeCase):
    def build_translated(self, languages="all"):
        return self.build(["~" + RUNTIME_KEY], files={"readme.txt": b"new readme"},
                          extra=["--languages", languages])

    def test_dialog_file_exists_help_and_runtime_questions_come_in_the_users_language(self):
        for code in ("de", "ja", "ru"):
            with self.subTest(code):
                t = translation(code)
                self.fresh_target("target-" + code)
                with open(os.path.join(self.target, "readme.txt"), "wb") as f:
                    f.write(b"old readme")
                setup = self.build_translated()
                self.use_locale(code)

                help_box = self.launch(setup, "/?")
                self.answer(help_box, "Morla", IDOK, t["IDS_HELP"], IDOK)
                self.assertEqual(help_box.exit_code(30), 0)

                stub = self.start(setup)
                stub.main.wait_text(IDC_STATUS, PROMPT)  # the publisher's own text
                self.assertEqual(stub.main.text(IDC_DIRECTORY_LABEL), t["IDD_MAIN.IDC_DIRECTORY_LABEL"])
                self.shot("main-" + code)
                stub.main.set_text(IDC_DIRECTORY, windows_path(self.target))
                stub.press()

                dialog = stub.dialog(t["IDD_FILE_EXISTS"])
                dialog.wait_text(FE_MESSAGE, t["IDS_FILE_EXISTS"] + "readme.txt")
                for control, key in ((FE_REPLACE, "IDC_REPLACE"), (FE_SKIP, "IDC_SKIP"), (FE_RENAME, "IDC_RENAME"),
                                     (FE_STOP_ASKING, "IDC_STOP_ASKING")):
                    self.assertEqual(dialog.text(control), t["IDD_FILE_EXISTS." + key])
                dialog.tick(FE_STOP_ASKING)
                dialog.wait_text(FE_REPLACE, t["IDS_REPLACE_ALL"])
                self.assertEqual(dialog.text(FE_SKIP), t["IDS_SKIP_ALL"])
                self.shot("file-exists-" + code)
                dialog.click(FE_SKIP)
                dialog.wait_gone()

                question = t["IDS_RUNTIME_QUESTION"] + RUNTIME_DESCRIPTION + t["IDS_RUNTIME_QUESTION_END"]
                self.answer(stub, "Morla", IDYES, question, IDNO)
                self.answer(stub, t["IDS_ERROR"], IDYES, t["IDS_RUNTIME_CONTINUE"], IDNO)
                stub.main.wait_text(IDC_STATUS, t["IDS_CANCELLED"], wait=30)
                stub.main.wait_text(IDC_MAIN_BUTTON, t["IDS_OK"])
                stub.press()
                self.assertEqual(stub.wait_exit(30), 0)
                with open(os.path.join(self.target, "readme.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"old readme", "skipped")

    def test_a_language_not_in_the_copy_gives_english(self):
        setup = self.build_translated("de,ja")
        for locale_code in ("ru", None):
            with self.subTest(locale_code or "C.UTF-8"):
                self.fresh_target("target-" + (locale_code or "C"))
                if locale_code:
                    self.use_locale(locale_code)
                else:
                    self.session = Config.session
                stub = self.start(setup)
                stub.main.wait_text(IDC_STATUS, PROMPT)
                self.assertEqual(stub.main.text(IDC_DIRECTORY_LABEL), "Expand to:")
                stub.main.set_text(IDC_DIRECTORY, windows_path(self.target))
                stub.press()
                self.answer(stub, "Morla", IDYES, "This installation requires " + RUNTIME_DESCRIPTION +
                            ".  Would you like to download and install the required runtime now?", IDNO)
                self.answer(stub, "Error", IDYES, "Runtime download failed.  Continue installation?", IDNO)
                stub.main.wait_text(IDC_STATUS, CANCELLED, wait=30)
                stub.press()
                self.assertEqual(stub.wait_exit(30), 0)


class TranslatedLayoutTest(LanguageCase, StubCase):
    """Every built-in language's two dialogs, each text measured in its font
    against its control, and a screenshot of each for a person to look at."""

    def test_every_translated_text_fits_its_control(self):
        payload = self.make_tree(self.path("payload"), {"a.txt": b"new a"})
        for code in sorted(LOCALES):
            with self.subTest(code):
                t = translation(code)
                target = self.path("target-" + code)
                self.make_tree(target, {"a.txt": b"old a"})
                setup = self.pack("setup-%s.exe" % code, [payload], prompt="Layout", target_dir=windows_path(target),
                                  password="pw", extra=["--languages", code])
                self.use_locale(code)
                stub = self.start(setup)
                stub.main.wait_text(IDC_STATUS, "Layout")
                self.assertEqual(stub.main.text(IDC_DIRECTORY_LABEL), t["IDD_MAIN.IDC_DIRECTORY_LABEL"],
                                 "Wine gives %s the translation's language" % LOCALES[code])
                self.fits(stub.main, IDC_DIRECTORY_LABEL, "the folder's label")
                self.fits(stub.main, IDC_MAIN_BUTTON, "the main button")
                self.shot("main-" + code)
                stub.press()

                stub.main.wait_text(IDC_STATUS, t["IDS_PASSWORD_PROMPT"])
                needed, has = map(int, self.session.call("fits", stub.main.hwnd, IDC_STATUS).split())
                self.assertLessEqual(needed, has, "the password prompt is cut")
                label = Window(self, self.session.call("findchild", stub.main.hwnd, "Static", 0), "password-label")
                self.assertEqual(label.text(), t["IDS_PASSWORD_LABEL"])
                self.fits(label, 0, "the password's label")
                field = Window(self, self.session.call("findchild", stub.main.hwnd, "Edit", 0), "password")
                field.set_text(0, "pw")
                self.shot("password-" + code)
                stub.press()
                dialog = stub.dialog(t["IDD_FILE_EXISTS"])
                dialog.wait_text(FE_MESSAGE, t["IDS_FILE_EXISTS"] + "a.txt")
                for control in (FE_REPLACE, FE_SKIP, FE_RENAME, FE_STOP_ASKING):
                    self.fits(dialog, control, "a File Exists control")
                self.shot("file-exists-" + code)
                dialog.tick(FE_STOP_ASKING)
                dialog.wait_text(FE_REPLACE, t["IDS_REPLACE_ALL"])
                for control in (FE_REPLACE, FE_SKIP):
                    self.fits(dialog, control, "a File Exists button after Stop asking")
                self.shot("file-exists-stop-asking-" + code)
                dialog.click(FE_SKIP)
                self.assertEqual(stub.wait_exit(60), 0)
