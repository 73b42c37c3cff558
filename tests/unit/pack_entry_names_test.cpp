// morla-pack's check of one entry name against what the package and the
// installer can hold.
#include <gtest/gtest.h>

#include <string>

#include "pack/entries.h"

namespace morla::pack {
namespace {

TEST(EntryName, RefusesWhatThePackageOrWindowsCannotHold) {
  struct Case {
    std::string name;
    const char* complaint;  // part of the message, or "" for a good name
  } cases[] = {
      {"a.txt", ""},
      {"dir/sub/file.bin", ""},
      {"empty/", ""},
      {"...", "ends in a dot or a blank"},
      {"..x/y", ""},
      {std::string(255, 'n'), ""},
      {std::string(256, 'n'), "is 256 bytes long; a name holds at most 255 bytes"},
      {"a\\b", "backslash"},
      {"..", "'..' component"},
      {"a/../b", "'..' component"},
      {"a/..", "'..' component"},
      {"c:x", "':'"},
      {"a/b:stream", "':'"},
      {"/abs", "leave the target folder"},
      {"", "empty name"},
  };
  for (const Case& c : cases) {
    std::string problem = checkEntryName(c.name);
    if (c.complaint[0] == '\0') {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_NE(problem.find(c.complaint), std::string::npos) << c.name << ": " << problem;
    }
  }
}

}  // namespace
}  // namespace morla::pack
