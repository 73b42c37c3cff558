// morla-pack's view of Windows names: the ones Windows cannot create, and
// the folding that makes two names one file.
#include <gtest/gtest.h>

#include <string>

#include "pack/entries.h"
#include "pack/windows_names.h"

namespace morla::pack {
namespace {

TEST(WindowsNames, RefusesWhatWindowsCannotCreateNamingTheRule) {
  struct Case {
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
      EXPECT_NE(problem.find(c.complaint), std::string::npos) << c.name << ": " << problem;
      // Every refusal of a name also stops checkEntryName.
      EXPECT_NE(checkEntryName(c.name), "") << c.name;
    }
  }
}

TEST(WindowsNames, FoldsCaseAndTrailingDotsAndBlanksAsWindowsDoes) {
  struct Case {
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
    EXPECT_EQ(windowsFoldedName(c.a) == windowsFoldedName(c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(windowsFoldedName("dir/"), "DIR/");
  EXPECT_EQ(windowsFoldedName("caf\xE9"), "CAF\xE9");  // not UTF-8: left as it is
}

}  // namespace
}  // namespace morla::pack
