// The package's texts in its code page: settings and names become UTF-8 when
// used, folders are split after that, and a name that is no text in the page
// or a file that cannot be created stops the run where the user sees it.
#include <gtest/gtest.h>

#include <string>

#include "package_fixture.h"
#include "string_ids.h"

namespace morla {
namespace {

namespace fs = std::filesystem;
using test::FixtureEntry;
using test::FixturePackage;

struct CodePageRun : test::OpenedPackage {
  CodePageRun(const FixturePackage& p, uint32_t codePage) : OpenedPackage(p.build(), codePage) {}
};

TEST(PackageCodePage, SettingsAndNamesBecomeUtf8) {
  FixturePackage p;
  // "привет.txt" and "Издатель" in 1251; in 932 "表" is 0x95 0x5C, whose
  // second byte is a backslash.
  p.entries = {FixtureEntry::file("\xEF\xF0\xE8\xE2\xE5\xF2.txt", test::bytesOf("ru"))};
  p.strings[0] = "\xC8\xE7\xE4\xE0\xF2\xE5\xEB\xFC";
  p.strings[6] = "\xCA\xEB\xFE\xF7=1.0";  // requirement key "Ключ"
  CodePageRun run(p, 1251);
  ASSERT_EQ(run.result, 0) << run.package->failureReason();
  EXPECT_STREQ(run.package->publisher, "Издатель");
  EXPECT_STREQ(run.package->requirements[0].key, "Ключ");
  EXPECT_EQ(run.package->extractAll(), ExtractResult::Completed);
  EXPECT_EQ(test::readText("привет.txt"), "ru");
  EXPECT_EQ(run.prompts.status, "привет.txt");  // the progress names it in UTF-8 too

  FixturePackage japanese;
  japanese.entries = {FixtureEntry::file("\x95\x5C.txt", test::bytesOf("one name")),
                      FixtureEntry::file("\x95\x5C/\x95\x5C\\x.txt", test::bytesOf("in folders"))};
  CodePageRun jp(japanese, 932);
  ASSERT_EQ(jp.result, 0) << jp.package->failureReason();
  EXPECT_EQ(jp.package->extractAll(), ExtractResult::Completed);
  EXPECT_EQ(test::readText("表.txt"), "one name");
  EXPECT_EQ(test::readText("表/表/x.txt"), "in folders");
}

TEST(PackageCodePage, ASettingThatIsNoTextInThePageRefusesThePackage) {
  FixturePackage p;
  p.strings[1] = "caf\xE9 setup.exe";  // 0xE9 leads a pair in 932; a blank cannot follow
  CodePageRun run(p, 932);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.package->failure, ReadFailure::SettingsString);
}

// A file that should exist and is missing is lost data: the run stops with
// the name in the status line, and nothing after it is written.
TEST(PackageCodePage, ANameThatCannotBeCreatedStopsTheRun) {
  struct Case {
    const char* what;
    std::string blockedName;
    uint32_t codePage;
    const char* shown;
  } cases[] = {
      {"no text in the page", "caf\xE9.txt", 932, "Could not create file: caf?.txt"},
      {"a file where its folder should be", "first.txt/inside.txt", 1252,
       "Could not create file: first.txt/inside.txt"},
  };
  for (const Case& c : cases) {
    FixturePackage p;
    p.entries = {FixtureEntry::file("first.txt", test::bytesOf("1")),
                 FixtureEntry::file(c.blockedName, test::bytesOf("2")),
                 FixtureEntry::file("third.txt", test::bytesOf("3"))};
    CodePageRun run(p, c.codePage);
    ASSERT_EQ(run.result, 0) << c.what;
    EXPECT_EQ(run.package->extractAll(), ExtractResult::Failed) << c.what;
    EXPECT_EQ(run.package->failureMessage, IDS_CREATE_FAILED) << c.what;
    EXPECT_EQ(run.prompts.status, c.shown) << c.what;
    EXPECT_EQ(test::readText("first.txt"), "1") << c.what;
    EXPECT_FALSE(fs::exists("third.txt")) << c.what;
  }
}

TEST(PackageCodePage, ThePasswordIsHashedOverItsBytesInThePage) {
  const std::string stored = "\xEF\xE0\xF0\xEE\xEB\xFC";  // "пароль" in 1251
  Package package;
  package.codePage = 1251;
  package.passwordHash = hashPassword(reinterpret_cast<const uint8_t*>(stored.data()),
                                      static_cast<uint32_t>(stored.size()));
  EXPECT_TRUE(package.passwordMatches("пароль"));
  EXPECT_FALSE(package.passwordMatches("Пароль"));
  EXPECT_FALSE(package.passwordMatches("пароль日"));  // 1251 has no 日: never a look-alike
  EXPECT_FALSE(package.passwordMatches(std::string(200, 'a').c_str()));
}

}  // namespace
}  // namespace morla
