// morla-pack's text in the installer's code page: conversion both ways,
// refusals naming the character, entry names and settings stored in the page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pack/codepage.h"

namespace morla::pack {
namespace {

// Checks the conversions between UTF-8, which the tool works in, and the bytes of a Windows code
// page, which the package stores. The strict conversions fail on text they cannot carry over
// whole, while shownText substitutes a replacement character so that there is something to print.
// On top of these, the later tests cover entry names, settings and the names of an opened package.
// They check that limits are counted in stored bytes and that messages name what was refused.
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
    ASSERT_TRUE(toCodePage(c.codePage, c.utf8, stored)) << c.codePage << " " << c.utf8;
    EXPECT_EQ(stored, c.stored) << c.codePage << " " << c.utf8;
    std::string back;
    ASSERT_TRUE(fromCodePage(c.codePage, stored, back)) << c.codePage;
    EXPECT_EQ(back, c.utf8);
    // For bytes that are all defined in the page, the lenient conversion must agree with the
    // strict one.
    EXPECT_EQ(shownText(c.codePage, stored), c.utf8);
  }
}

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
    // The character comes back whole, as all of its UTF-8 bytes. An empty answer means the text
    // itself is malformed, as with "\xC3", a lead byte with nothing after it.
    EXPECT_EQ(firstUnheldCharacter(c.codePage, c.utf8), c.unheld) << c.utf8;
  }
}

TEST(CodePage, ShowsUndefinedBytesAsReplacementCharacters) {
  // 0x81 has no character in page 1252 and becomes U+FFFD, while the 0xE9 after it is still read
  // as é.
  EXPECT_EQ(shownText(1252, "a\x81" "b\xE9"), "a\xEF\xBF\xBD" "b\xC3\xA9");
  EXPECT_EQ(shownText(932, "\x82\xA0\x82"), "\xE3\x81\x82\xEF\xBF\xBD");  // a lead byte cut off
  std::string text;
  // The strict conversion refuses the same undefined byte that shownText replaces.
  EXPECT_FALSE(fromCodePage(1252, "a\x81", text));
}

TEST(CodePage, ParsesOnlyTheAnsiPages) {
  for (const char* good : {"1252", "874", "1250", "1258", "932", "936", "949", "950"}) {
    int codePage = 0;
    EXPECT_TRUE(parseCodePage(good, codePage).ok()) << good;
    EXPECT_EQ(codePage, std::stoi(good));
  }
  // The whole text must be one of the accepted numbers: 1249 and 1259 lie just outside the range,
  // 12520 and "1252x" merely begin with a good one, and 65001 and 437 are code pages but not ANSI
  // ones.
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
      // A second byte 0x5C is part of a character: the installer splits names in UTF-16.
      {932, "\xE8\xA1\xA8.txt", ""},                 // 表: 0x95 0x5C
      {932, "\xE3\x82\xBD/\xE4\xBA\x88", ""},         // ソ/予: 0x83 0x5C, 0x97 0x5C
      {936, "\xE4\xB9\x97", ""},                     // 乗: 0x81 0x5C
      {950, "\xE5\x8A\x9F", ""},                     // 功: 0xA5 0x5C
      {932, "\xE3\x81\x82.txt", ""},
      {932, repeated("\xE8\xA1\xA8", 128), "is 256 bytes long in code page 932"},
  };
  // The limit of 255 applies to stored bytes. "d/" with 253 é makes 2 + 253 = 255 and passes, one
  // more é makes 256 and fails; in page 932, 128 characters of two bytes also make 256. The
  // message mentions the page only where the stored length differs from the length given.
  for (const Case& c : cases) {
    std::string stored;
    std::string problem = storedEntryName(c.name, c.codePage, stored);
    if (c.complaint[0] == '\0') {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_NE(problem.find(c.complaint), std::string::npos) << problem;
    }
  }
}

TEST(CodePage, SettingsAndPasswordAreStoredInThePage) {
  PackageSettings settings;
  settings.publisher = "Caf\xC3\xA9 Ltd";
  settings.requirements = {"R\xC3\xA9G=1"};
  settings.hasPassword = true;
  settings.password = "p\xC3\xA4ss";
  // encodeSettings converts in place: the same fields hold UTF-8 before the call and page bytes
  // after it.
  ASSERT_TRUE(encodeSettings(settings, 1252).ok());
  EXPECT_EQ(settings.publisher, "Caf\xE9 Ltd");
  EXPECT_EQ(settings.requirements[0], "R\xE9G=1");
  EXPECT_EQ(settings.password, "p\xE4ss");

  struct Case {
    // A plain function pointer is enough, because the lambdas below capture nothing. Each one
    // spoils a single setting, so the complaint can only be about that one.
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
    c.set(bad);
    Status status = encodeSettings(bad, 1252);
    EXPECT_EQ(status.code, ExitCode::Refused) << c.complaint;
    EXPECT_NE(status.message.find(c.complaint), std::string::npos) << status.message;
    // The other settings are quoted in their message, but the password must not be. Only the last
    // case holds the word "secret".
    EXPECT_EQ(status.message.find("secret"), std::string::npos) << "the password is never shown";
  }
}

TEST(CodePage, DecodesAnOpenedPackagesNamesAndLeavesItsTableAlone) {
  auto package = std::make_unique<Package>();
  const char* names[] = {"plain.txt", "caf\xE9/", "caf\xE9/\xE0 la carte", "bad\x81"};
  package->entryCount = 3;
  // All four names are filled in while entryCount is 3, so the first decode must stop before the
  // bad fourth one. Raising the count to 4 below brings it into play.
  for (int i = 0; i < 4; ++i) {
    std::snprintf(package->entries[i].name, sizeof package->entries[i].name, "%s", names[i]);
    package->entries[i].nameLength = static_cast<uint8_t>(std::strlen(names[i]));
  }
  std::vector<std::string> decoded;
  ASSERT_TRUE(decodeEntryNames(*package, 1252, decoded).ok());
  EXPECT_EQ(decoded, (std::vector<std::string>{"plain.txt", "caf\xC3\xA9/", "caf\xC3\xA9/\xC3\xA0 la carte"}));
  // Decoding writes to the separate vector; the package's own table must keep the bytes as they
  // were read.
  EXPECT_STREQ(package->entries[1].name, "caf\xE9/") << "the stored bytes stay";

  package->entryCount = 4;
  Status status = decodeEntryNames(*package, 1252, decoded);
  EXPECT_EQ(status.code, ExitCode::Damaged);
  EXPECT_NE(status.message.find("not valid text in code page 1252"), std::string::npos) << status.message;

  // 255 bytes stored may take more once decoded: the name is whole all the same.
  package->entryCount = 1;
  // 200 bytes of 0xE9 decode to 200 é of two bytes each, 400 bytes in all. That is more than the
  // 255 a stored name may have, so the result must not be cut to that size.
  std::memset(package->entries[0].name, 0xE9, 200);
  package->entries[0].name[200] = '\0';
  package->entries[0].nameLength = 200;
  ASSERT_TRUE(decodeEntryNames(*package, 1252, decoded).ok());
  EXPECT_EQ(decoded[0], repeated("\xC3\xA9", 200));
}

}  // namespace
}  // namespace morla::pack
