// morla-pack's view of Windows: the names it cannot create, the names it
// takes for one file, and text in the installer's code page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pack/codepage.h"
#include "pack/entries.h"
#include "pack/windows_names.h"

namespace morla::pack {
namespace {

// Holds the packer's handling of Windows names and code pages to tables of literal cases. Names
// are checked for what Windows cannot create, then folded to one form, and clashes are looked for
// among the folded names. The code page tests follow text from UTF-8 into the installer's page and
// back, first as plain strings, then as entry names, settings and the names of an opened package.
// Refusals are judged by their wording, and where a status is returned also by its exit code.
TEST(WindowsNames, RefusesWhatWindowsCannotCreateNamingTheRule) {
  struct Case {
    // The table marks out the device rule. The part before the first dot counts, without trailing
    // blanks and in either case, so "aux.tar.gz" and "nul .txt" are refused; COM and LPT need
    // exactly one digit from 1 to 9 or a superscript one, so "COM0", "LPT10" and "com1x.txt" pass.
    std::string name;
    const char* complaint;  // part of the message, or "" for a good name
  } cases[] = {
      {"plain.txt", ""},
      {"dir/sub/file", ""},
      {"dir/", ""},
      {".hidden", ""},
      {"a.b.c", ""},
      {"console.txt", ""},
      {"COM0", ""},
      {"LPT10", ""},
      {"com1x.txt", ""},
      {"nul-not", ""},
      {"caf\xC3\xA9", ""},
      {"a*b", "contains '*'"},
      {"a?b", "contains '?'"},
      {"a\"b", "contains '\"'"},
      {"a<b", "contains '<'"},
      {"a>b", "contains '>'"},
      {"d/a|b", "contains '|'"},
      {"a\tb", "'a\\x09b' contains a control character"},
      {"a\nb", "'a\\x0ab' contains a control character"},
      {"a\x7f" "b", ""},  // DEL is no control character to Windows
      {"c:x", "contains ':', which Windows reads as a drive or a stream"},
      {"a\x1b[2Jb", "'a\\x1b[2Jb' contains a control character"},
      {"trail.", "'trail.' ends in a dot or a blank"},
      {"trail ", "'trail ' ends in a dot or a blank"},
      {"dir./x", "has 'dir.', which ends in a dot or a blank"},
      {"dir /", "'dir /' ends in a dot or a blank"},
      {".", "the name '.' has a '.' component"},
      {"./a", "has a '.' component"},
      {"a//b", "has an empty component"},
      {"a//", "has an empty component"},
      {"CON", "'CON' is a device name"},
      {"con", "is a device name"},
      {"Prn.txt", "is a device name"},
      {"aux.tar.gz", "is a device name"},
      {"NUL", "is a device name"},
      {"nul .txt", "is a device name"},
      {"sub/com1", "has 'com1', which is a device name"},
      {"COM9.log", "is a device name"},
      {"lpt1", "is a device name"},
      {"LPT9/", "is a device name"},
      {"COM\xC2\xB9", "is a device name"},
      {"lpt\xC2\xB3.txt", "is a device name"},
      {"CONIN$", "is a device name"},
      {"dir/conout$.log", "is a device name"},
  };
  for (const Case& c : cases) {
    std::string problem = windowsNameProblem(c.name);
    if (c.complaint[0] == '\0') {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      // A one-component name is quoted whole, a longer path names the component at fault, as in
      // "has 'dir.'". Control bytes appear as text such as \x1b, so the message cannot carry a
      // terminal sequence.
      EXPECT_NE(problem.find(c.complaint), std::string::npos) << c.name << ": " << problem;
      // Every refusal of a name also stops checkEntryName.
      EXPECT_NE(checkEntryName(c.name), "") << c.name;
    }
  }
}

TEST(WindowsNames, FoldsCaseAndTrailingDotsAndBlanksAsWindowsDoes) {
  struct Case {
    // Some literals are split before a letter like d or b, because a hex escape takes in each hex
    // digit that follows: "\xB3d" would be read as one escape.
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"readme.txt", "README.TXT", true},
      {"trail", "trail.", true},
      {"trail", "trail ", true},
      {"trail", "TRAIL. .", true},
      {"dir/x", "DIR./X", true},
      {"caf\xC3\xA9", "CAF\xC3\x89", true},             // é É
      {"\xC3\xBF", "\xC5\xB8", true},                    // ÿ Ÿ
      {"\xC5\x82\xC3\xB3" "d\xC5\xBA", "\xC5\x81\xC3\x93" "D\xC5\xB9", true},  // łódź ŁÓDŹ
      {"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", "\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B", true},  // файл ФАЙЛ
      {"\xD1\x91", "\xD0\x81", true},                    // ё Ё
      {"\xCE\xB1\xCF\x82", "\xCE\x91\xCE\xA3", true},    // ας ΑΣ
      {"\xEF\xBD\x81", "\xEF\xBC\xA1", true},            // full-width a A
      {"a", "b", false},
      {"caf\xC3\xA9", "cafe", false},
      {"\xC3\xB7", "\xC3\x97", false},                   // ÷ and × are not a pair
      {"a.b", "ab", false},
  };
  for (const Case& c : cases) {
    // Folding goes to upper case and strips dots and blanks from the end of each component, mixed
    // ones too, so "TRAIL. ." equals "trail". Case pairs need a real table: é and É lie 0x20
    // apart, but so do ÷ and ×, which must stay different, while ÿ pairs with a character far away
    // from it.
    EXPECT_EQ(windowsFoldedName(c.a) == windowsFoldedName(c.b), c.same) << c.a << " / " << c.b;
  }
  // The slash that marks a folder survives the folding.
  EXPECT_EQ(windowsFoldedName("dir/"), "DIR/");
  EXPECT_EQ(windowsFoldedName("caf\xE9"), "CAF\xE9");  // not UTF-8: left as it is
}

// Only files are used, since checkNameClashes lets folders share a folded name. In the fourth case
// "dir./a" needs a folder that folds to DIR, the name the file "dir" already takes.
TEST(WindowsNames, ClashesAfterFoldingAreRefused) {
  auto file = [](const char* name) {
    SourceEntry e;
    e.name = name;
    e.sourcePath = std::string("src/") + name;
    return e;
  };
  struct Case {
    std::vector<SourceEntry> entries;
    const char* complaint;
  } cases[] = {
      {{file("trail"), file("trail.")}, "'trail.' clashes with 'trail' on Windows"},
      {{file("trail"), file("trail ")}, "'trail ' clashes with 'trail' on Windows"},
      {{file("caf\xC3\xA9.txt"), file("CAF\xC3\x89.TXT")}, "clashes with 'caf\xC3\xA9.txt'"},
      {{file("dir./a"), file("dir")}, "needs a folder of that name"},
      {{file("\xD0\xB4/a"), file("\xD0\x94/A")}, "clashes with"},
  };
  for (const Case& c : cases) {
    Status status = checkNameClashes(c.entries);
    EXPECT_EQ(status.code, ExitCode::Refused) << c.complaint;
    // Messages quote the names as they were given, not their folded form.
    EXPECT_NE(status.message.find(c.complaint), std::string::npos) << status.message;
  }
}

// Unlike checkNameClashes, this search reports repeated folders as well: "d/" given twice comes
// twice, and "A/" clashes with "a/". Folders that are only implied do not clash, so "b/c" and
// "B/d" may stand together.
TEST(WindowsNames, FindsTheFirstClashInEntryOrder) {
  struct Case {
    std::vector<std::string> names;
    const char* message;  // "" for no clash
    // Positions in the list, whichever of the two is the file: in "q", "a/b", "A" the path at 1
    // needs the folder, and the file at 2 collides with it.
    size_t earlier;
    size_t later;
  } cases[] = {
      {{"a", "b/", "b/c", "B/d", "e/f/"}, "", 0, 0},
      {{"a/", "a/b", "A/"}, "the name 'A/' clashes with 'a/' on Windows", 0, 2},
      {{"d/", "x", "d/"}, "the name 'd/' comes twice", 0, 2},
      {{"x", "y", "X."}, "the name 'X.' clashes with 'x' on Windows", 0, 2},
      {{"caf\xC3\xA9", "CAF\xC3\x89"}, "the name 'CAF\xC3\x89' clashes with 'caf\xC3\xA9' on Windows", 0, 1},
      {{"a", "a/"}, "'a' is a file, but 'a/' needs a folder of that name", 0, 1},
      {{"q", "a/b", "A"}, "'A' is a file, but 'a/b' needs a folder of that name", 1, 2},
      {{"a\x1b", "A\x1b"}, "the name 'A\\x1b' clashes with 'a\\x1b' on Windows", 0, 1},
  };
  for (const Case& c : cases) {
    NameClash clash = findNameClash(c.names);
    EXPECT_EQ(clash.message, c.message) << c.names.back();
    // Without a clash the two positions carry no meaning and are not checked.
    if (c.message[0] == '\0') continue;
    EXPECT_EQ(clash.earlier, c.earlier) << c.message;
    EXPECT_EQ(clash.later, c.later) << c.message;
  }
}

TEST(CodePage, ConvertsUtf8IntoTheAnsiPagesAndBack) {
  struct Case {
    int codePage;
    std::string utf8;
    std::string stored;
  } cases[] = {
      {1252, "plain", "plain"},
      {1252, "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80"},                        // café €
      {1250, "\xC5\x81\xC3\xB3\xC4\x91", "\xA3\xF3\xF0"},                         // Łóđ
      {1251, "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", "\xF4\xE0\xE9\xEB"},             // файл
      {1253, "\xCE\xB1\xCE\xA9", "\xE1\xD9"},                                     // αΩ
      {874, "\xE0\xB8\x81", "\xA1"},                                              // ก
      {932, "\xE3\x81\x82", "\x82\xA0"},                                          // あ
      {936, "\xE4\xB8\xAD", "\xD6\xD0"},                                          // 中
      {949, "\xED\x95\x9C", "\xC7\xD1"},                                          // 한
      {950, "\xE4\xB8\xAD", "\xA4\xA4"},                                          // 中
  };
  for (const Case& c : cases) {
    std::string stored;
    // The checks below read `stored`, so a failed conversion ends the test here.
    ASSERT_TRUE(toCodePage(c.codePage, c.utf8, stored)) << c.codePage << " " << c.utf8;
    EXPECT_EQ(stored, c.stored) << c.codePage << " " << c.utf8;
    std::string back;
    ASSERT_TRUE(fromCodePage(c.codePage, stored, back)) << c.codePage;
    EXPECT_EQ(back, c.utf8);
    // For text the page defines completely, the display form must equal the strict conversion.
    EXPECT_EQ(shownText(c.codePage, stored), c.utf8);
  }
}

// A character missing from the page and text that is not UTF-8 both make toCodePage fail;
// firstUnheldCharacter tells them apart by returning the character's own UTF-8 bytes or an empty
// string.
TEST(CodePage, RefusesWhatThePageCannotHoldAndNamesTheCharacter) {
  struct Case {
    int codePage;
    std::string utf8;
    const char* unheld;  // "" when the text is not valid UTF-8
  } cases[] = {
      {1252, "\xD0\xB6uk", "\xD0\xB6"},                 // ж
      {1251, "caf\xC3\xA9", "\xC3\xA9"},                // é
      {1252, "a\xE2\x89\xA0" "b", "\xE2\x89\xA0"},      // ≠: no look-alike is taken
      {1252, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},   // an emoji
      {932, "caf\xC3\xA9", "\xC3\xA9"},
      {1252, "caf\xE9", ""},                            // Latin-1 bytes, not UTF-8
      {1252, "\xC3", ""},
  };
  for (const Case& c : cases) {
    std::string stored;
    EXPECT_FALSE(toCodePage(c.codePage, c.utf8, stored)) << c.codePage << " " << c.utf8;
    EXPECT_EQ(firstUnheldCharacter(c.codePage, c.utf8), c.unheld) << c.utf8;
  }
}

// The same undefined byte is handled in two ways: shownText puts U+FFFD in its place so that there
// is something to print, while fromCodePage refuses the whole text.
TEST(CodePage, ShowsUndefinedBytesAsReplacementCharacters) {
  EXPECT_EQ(shownText(1252, "a\x81" "b\xE9"), "a\xEF\xBF\xBD" "b\xC3\xA9");
  EXPECT_EQ(shownText(932, "\x82\xA0\x82"), "\xE3\x81\x82\xEF\xBF\xBD");  // a lead byte cut off
  std::string text;
  EXPECT_FALSE(fromCodePage(1252, "a\x81", text));
}

// The bad values include the neighbours 1249 and 1259, real code pages that are not ANSI ones, and
// spellings a lenient number parser would take: "0x4e4" is 1252 in hex, and "1252x" begins with a
// valid page.
TEST(CodePage, ParsesOnlyTheAnsiPages) {
  for (const char* good : {"1252", "874", "1250", "1258", "932", "936", "949", "950"}) {
    int codePage = 0;
    EXPECT_TRUE(parseCodePage(good, codePage).ok()) << good;
    EXPECT_EQ(codePage, std::stoi(good));
  }
  for (const char* bad : {"", "65001", "437", "1249", "1259", "12520", "1252x", "-1252", "0x4e4"}) {
    int codePage = 0;
    Status status = parseCodePage(bad, codePage);
    EXPECT_EQ(status.code, ExitCode::Usage) << bad;
    EXPECT_NE(status.message.find("874, 1250 to 1258"), std::string::npos);
  }
}

std::string repeated(const char* text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The limit of 255 applies to the stored bytes. An é takes two bytes in UTF-8 and one in 1252, so
// 120 letters and 135 of them shrink from 390 bytes to exactly 255, while "d/" with 254 of them
// makes 256 and is refused.
TEST(CodePage, StoredEntryNamesKeepThePackageLimitsInThePage) {
  struct Case {
    int codePage;
    std::string name;
    const char* complaint;
  } cases[] = {
      {1252, std::string(120, 'a') + repeated("\xC3\xA9", 135), ""},  // 390 bytes here, 255 stored
      {1252, "d/" + repeated("\xC3\xA9", 253), ""},
      {1252, "d/" + repeated("\xC3\xA9", 254), "is 256 bytes long in code page 1252; a name holds at most 255 bytes"},
      {1252, std::string(256, 'a'), "is 256 bytes long; a name holds at most 255 bytes"},
      {1251, "x/\xC3\xA9", "holds '\xC3\xA9', which code page 1251 cannot hold"},
      {932, "\xE8\xA1\xA8.txt", "a byte that the installer reads as a folder separator"},  // 表: 0x95 0x5C
      {932, "\xE3\x82\xBD", "a byte that the installer reads as a folder separator"},      // ソ: 0x83 0x5C
      {932, "\xE3\x81\x82.txt", ""},
  };
  for (const Case& c : cases) {
    std::string stored;
    // In page 932 the second byte of a character can be 0x5C, the backslash, as in 表. Such a name
    // looks harmless in UTF-8, so the check has to see the converted bytes.
    std::string problem = storedEntryName(c.name, c.codePage, stored);
    if (c.complaint[0] == '\0') {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_NE(problem.find(c.complaint), std::string::npos) << problem;
    }
  }
}

// encodeSettings converts the settings in place, so after success the fields hold bytes of the
// page and no longer UTF-8.
TEST(CodePage, SettingsAndPasswordAreStoredInThePage) {
  PackageSettings settings;
  settings.publisher = "Caf\xC3\xA9 Ltd";
  settings.requirements = {"R\xC3\xA9G=1"};
  settings.hasPassword = true;
  settings.password = "p\xC3\xA4ss";
  ASSERT_TRUE(encodeSettings(settings, 1252).ok());
  EXPECT_EQ(settings.publisher, "Caf\xE9 Ltd");
  EXPECT_EQ(settings.requirements[0], "R\xE9G=1");
  EXPECT_EQ(settings.password, "p\xE4ss");

  struct Case {
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*set)(PackageSettings&);
    const char* complaint;
  } cases[] = {
      {[](PackageSettings& s) { s.publisher = "\xD0\x96uk"; },
       "--publisher '\xD0\x96uk' holds '\xD0\x96', which code page 1252 cannot hold"},
      {[](PackageSettings& s) { s.targetDirectory = "C:\\\xD0\x96"; }, "--target-dir"},
      {[](PackageSettings& s) { s.requirements = {"a", "\xD0\x96"}; }, "requirement 2"},
      {[](PackageSettings& s) { s.hasPassword = true, s.password = "\xD0\x96secret"; },
       "the password holds a character"},
  };
  for (const Case& c : cases) {
    PackageSettings bad;
    // One field is spoiled in otherwise default settings, so the message must name that one.
    // Requirements are counted from 1: the second of two is "requirement 2".
    c.set(bad);
    Status status = encodeSettings(bad, 1252);
    EXPECT_EQ(status.code, ExitCode::Refused) << c.complaint;
    EXPECT_NE(status.message.find(c.complaint), std::string::npos) << status.message;
    // Other settings are quoted in their message, but for a password neither the text nor the
    // character at fault may appear.
    EXPECT_EQ(status.message.find("secret"), std::string::npos) << "the password is never shown";
  }
}

TEST(CodePage, DecodesAnOpenedPackagesNamesForThisSystem) {
  auto package = std::make_unique<Package>();
  const char* names[] = {"plain.txt", "caf\xE9/", "caf\xE9/\xE0 la carte", "bad\x81"};
  package->entryCount = 3;
  // Four entries are filled although the count says three: the last holds a byte undefined in 1252
  // and must not be looked at until the count includes it.
  for (int i = 0; i < 4; ++i) {
    std::snprintf(package->entries[i].name, sizeof package->entries[i].name, "%s", names[i]);
    package->entries[i].nameLength = static_cast<uint8_t>(std::strlen(names[i]));
  }
  ASSERT_TRUE(decodeEntryNames(*package, 1252).ok());
  EXPECT_STREQ(package->entries[0].name, "plain.txt");
  EXPECT_STREQ(package->entries[1].name, "caf\xC3\xA9/");
  EXPECT_STREQ(package->entries[2].name, "caf\xC3\xA9/\xC3\xA0 la carte");
  // The length is brought up to date with the name: 15 bytes stored become 17, as é and à each
  // grow by one.
  EXPECT_EQ(package->entries[2].nameLength, std::strlen("caf\xC3\xA9/\xC3\xA0 la carte"));

  package->entryCount = 4;
  // The first three names are UTF-8 by now and are decoded once more; their bytes are all defined
  // in 1252, so only the fourth can make this fail.
  Status status = decodeEntryNames(*package, 1252);
  EXPECT_EQ(status.code, ExitCode::Damaged);
  EXPECT_NE(status.message.find("not valid text in code page 1252"), std::string::npos) << status.message;

  // 255 bytes stored may not fit once decoded.
  package->entryCount = 1;
  std::memset(package->entries[0].name, 0xE9, 200);
  package->entries[0].name[200] = '\0';
  package->entries[0].nameLength = 200;
  status = decodeEntryNames(*package, 1252);
  // 200 stored é become 400 bytes. The stored name is valid and just does not fit here, so the
  // code is Io and not Damaged.
  EXPECT_EQ(status.code, ExitCode::Io);
  EXPECT_NE(status.message.find("400 bytes long here"), std::string::npos) << status.message;
}

}  // namespace
}  // namespace morla::pack
