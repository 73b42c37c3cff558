// morla-pack's refusal of names that land on one file or folder on Windows,
// which ignores case and trailing dots and blanks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/entries.h"
#include "pack/windows_names.h"

namespace morla::pack {
namespace {

// Checks that names are compared as Windows would see them, through two entry points.
// checkNameClashes takes source entries and answers with a status; findNameClash takes bare names
// and also gives the positions of the two that meet. They differ on repeated folders: the first
// accepts "c/" twice, the second reports it.
TEST(NameClashes, RefusesNamesThatLandOnTheSameWindowsFile) {
  auto file = [](const char* name) {
    SourceEntry e;
    e.name = name;
    e.sourcePath = std::string("src/") + name;
    return e;
  };
  // Folders get no sourcePath; the directory flag and the trailing slash mark them.
  auto folder = [](const char* name) {
    SourceEntry e;
    e.name = name;
    e.directory = true;
    return e;
  };
  struct Case {
    std::vector<SourceEntry> entries;
    const char* complaint;  // part of the message, or "" when nothing clashes
  } cases[] = {
      {{file("a"), file("b"), folder("c/"), file("d/e")}, ""},
      {{folder("c/"), folder("c/")}, ""},  // one folder: the package keeps the first
      {{folder("c/"), folder("C./")}, ""},
      {{folder("c/"), file("c/x")}, ""},
      {{file("a"), file("a")}, "comes twice"},
      {{file("Read.me"), file("read.ME")}, "clashes with 'Read.me' on Windows"},
      {{file("trail"), file("trail.")}, "'trail.' clashes with 'trail' on Windows"},
      {{file("trail"), file("trail ")}, "'trail ' clashes with 'trail' on Windows"},
      {{file("caf\xC3\xA9.txt"), file("CAF\xC3\x89.TXT")}, "clashes with 'caf\xC3\xA9.txt'"},
      {{file("\xD0\xB4/a"), file("\xD0\x94/A")}, "clashes with"},
      {{file("a"), file("a/b")}, "needs a folder of that name"},
      {{file("x/y"), file("X")}, "needs a folder of that name"},
      {{folder("d/"), file("d")}, "needs a folder of that name"},
      {{file("dir./a"), file("dir")}, "needs a folder of that name"},
  };
  for (const Case& c : cases) {
    Status status = checkNameClashes(c.entries);
    if (c.complaint[0] == '\0') {
      EXPECT_TRUE(status.ok()) << status.message;
    } else {
      EXPECT_EQ(status.code, ExitCode::Refused) << c.complaint;
      EXPECT_NE(status.message.find(c.complaint), std::string::npos) << status.message;
    }
  }
}

TEST(NameClashes, FindsTheFirstClashInEntryOrder) {
  struct Case {
    std::vector<std::string> names;
    const char* message;  // "" for no clash
    // Positions in the list of names, counted from 0, of the two that clash. They matter only
    // where a message is expected.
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
    // For "q", "a/b", "A" the clash is found at position 2: "A" is a file, but "a/b" at position 1
    // already needs a folder of that name. "b/" followed by "B/d" is no clash, because a folder
    // may be spelled differently when it is only part of a path.
    NameClash clash = findNameClash(c.names);
    EXPECT_EQ(clash.message, c.message) << c.names.back();
    // Without a clash the positions are left unchecked.
    if (c.message[0] == '\0') continue;
    EXPECT_EQ(clash.earlier, c.earlier) << c.message;
    EXPECT_EQ(clash.later, c.later) << c.message;
  }
}

}  // namespace
}  // namespace morla::pack
