// Output files under the overwrite policy, answered by scripted prompts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "package_fixture.h"

namespace morla {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Asks a real Package to create output files and checks three things afterwards: what is on disk,
// which questions were put, and which flags the package holds. Conflict ties the package to
// prompts that answer from queues a test fills before calling create. An unopened file stands for
// both a skip and a failure, so the tests read outputFailed to tell them apart. Each test makes
// its own Conflict, because the overwrite mode lasts as long as the package does. The last two
// tests cover the guard that removes unfinished files and the check for names that stay inside the
// target folder.
struct Conflict {
  // Declared first, so it is set up before the package and the prompts and destroyed after both.
  test::ScratchDirectory scratch;
  std::unique_ptr<Package> package = std::make_unique<Package>();
  test::ScriptedPrompts prompts;
  // The package gets the address of the member beside it, so answers queued later in a test still
  // reach it.
  Conflict() { package->setPrompts(&prompts); }

  // Creates `path` as the engine would and writes `text` into it when opened.
  bool create(const char* path, const char* text, uint8_t attributes = 0x20) {
    platform::File f = package->createOutputFile(path, attributes);
    if (!f.isOpen()) return false;
    f.write(text, static_cast<uint32_t>(std::strlen(text)));
    return true;
  }
};

TEST(OutputFiles, PathsThatNameNoFile) {
  Conflict c;
  EXPECT_FALSE(c.create("", "x"));
  // A trailing separator means a folder: the folders are made, no file is opened, and outputFailed
  // stays clear.
  EXPECT_FALSE(c.create("d1/d2/", "x"));
  EXPECT_TRUE(fs::is_directory("d1/d2"));
  EXPECT_FALSE(c.create("d3\\d4\\", "x"));
  EXPECT_FALSE(c.package->outputFailed);
  EXPECT_TRUE(fs::is_directory("d3/d4"));
  EXPECT_TRUE(c.prompts.askedExists.empty());
  // Both separators may be mixed in one path, and the missing folders n1, n2 and n3 are made on
  // the way.
  EXPECT_TRUE(c.create("n1/n2\\n3/f.txt", "deep"));
  EXPECT_EQ(test::readText("n1/n2/n3/f.txt"), "deep");
}

TEST(OutputFiles, EachChoiceOfTheFileExistsQuestion) {
  struct Case {
    const char* what;
    std::vector<ConflictChoice> choices;
    std::vector<std::string> newNames;
    const char* expectedOld;     // content of "dir/f.txt" afterwards
    const char* renamedPath;     // where the new content went on a rename
    bool opened;
    // Closing the question is the one answer that sets cancelRequested. The mode leaves Ask only
    // for the two "all" answers.
    int cancel;
    OverwriteMode mode;
  } cases[] = {
      {"replace", {ConflictChoice::Replace}, {}, "new", nullptr, true, 0, OverwriteMode::Ask},
      {"skip", {ConflictChoice::Skip}, {}, "old", nullptr, false, 0, OverwriteMode::Ask},
      {"replace all", {ConflictChoice::ReplaceAll}, {}, "new", nullptr, true, 0, OverwriteMode::ReplaceAll},
      {"skip all", {ConflictChoice::SkipAll}, {}, "old", nullptr, false, 0, OverwriteMode::SkipAll},
      {"close box", {ConflictChoice::Cancelled}, {}, "old", nullptr, false, 1, OverwriteMode::Ask},
      {"rename", {ConflictChoice::Rename}, {"renamed.txt"}, "old", "dir/renamed.txt", true, 0, OverwriteMode::Ask},
      {"rename into an existing name asks again",
       {ConflictChoice::Rename, ConflictChoice::Replace}, {"g.txt"}, "old", "dir/g.txt", true, 0, OverwriteMode::Ask},
      // A cancelled Save-As asks again about the same file, and nothing is
      // created anywhere else.
      {"rename cancelled", {ConflictChoice::Rename, ConflictChoice::Skip}, {""}, "old", nullptr, false, 0,
       OverwriteMode::Ask},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Conflict c;
    fs::create_directories("dir");
    test::writeFile("dir/f.txt", test::bytesOf("old"));
    test::writeFile("dir/g.txt", test::bytesOf("g-old"));
    c.prompts.choices.assign(k.choices.begin(), k.choices.end());
    c.prompts.newNames.assign(k.newNames.begin(), k.newNames.end());
    // The question for a new name is expected to show currentPath, so it is set to the file being
    // created.
    std::strcpy(c.package->currentPath, "dir/f.txt");
    fs::path start = fs::current_path();
    EXPECT_EQ(c.create("dir/f.txt", "new"), k.opened);
    EXPECT_EQ(fs::current_path(), start);
    EXPECT_EQ(test::readText("dir/f.txt"), k.expectedOld);
    if (k.renamedPath != nullptr) {
      EXPECT_EQ(test::readText(k.renamedPath), "new");
    }
    EXPECT_EQ(c.package->cancelRequested, k.cancel);
    EXPECT_EQ(c.package->overwriteMode, k.mode);
    // An empty queue shows that the question came as often as the case expects: renaming to g.txt,
    // which exists, uses up Rename and then Replace.
    EXPECT_TRUE(c.prompts.choices.empty());
    // The new name is given without a folder and lands beside the old file; a folder applied twice
    // would show up as dir/dir.
    EXPECT_FALSE(fs::exists("dir/dir"));
    // Each request for a new name must have shown dir/f.txt, even after a first new name was
    // taken. With no requests both sides are 0.
    EXPECT_EQ(std::count(c.prompts.askedNewName.begin(), c.prompts.askedNewName.end(), "dir/f.txt"),
              static_cast<long>(c.prompts.askedNewName.size()));
  }
}

TEST(OutputFiles, RenameAskedAgainShowsTheNewNameAndStartsFromCurrentPath) {
  Conflict c;
  test::writeFile("f.txt", test::bytesOf("old"));
  test::writeFile("g.txt", test::bytesOf("g-old"));
  std::strcpy(c.package->currentPath, "f.txt");
  // f.txt exists, so Rename leads to g.txt; that exists too, so the second Rename leads to h.txt,
  // which is free. The Skip is never used.
  c.prompts.choices = {ConflictChoice::Rename, ConflictChoice::Rename, ConflictChoice::Skip};
  c.prompts.newNames = {"g.txt", "h.txt"};
  EXPECT_TRUE(c.create("f.txt", "new"));
  EXPECT_EQ(c.prompts.askedExists, (std::vector<std::string>{"f.txt", "g.txt"}));
  EXPECT_EQ(c.prompts.askedNewName, (std::vector<std::string>{"f.txt", "f.txt"}));
  EXPECT_EQ(test::readText("h.txt"), "new");
  EXPECT_EQ(test::readText("g.txt"), "g-old");
}

TEST(OutputFiles, StopAskingHoldsForLaterFilesOfTheSameObject) {
  Conflict c;
  for (const char* n : {"a", "b", "c"}) test::writeFile(n, test::bytesOf("old"));
  // One answer is queued for two files: "b" must be replaced through the stored mode, without a
  // second question.
  c.prompts.choices = {ConflictChoice::ReplaceAll};
  EXPECT_TRUE(c.create("a", "new"));
  EXPECT_TRUE(c.create("b", "new"));
  EXPECT_EQ(c.prompts.askedExists.size(), 1u);
  EXPECT_EQ(test::readText("b"), "new");

  Conflict other;  // a second object starts asking again
  test::writeFile("a", test::bytesOf("old"));
  other.prompts.choices = {ConflictChoice::SkipAll};
  EXPECT_FALSE(other.create("a", "x"));
  EXPECT_FALSE(other.create("a", "x"));
  EXPECT_EQ(other.prompts.askedExists.size(), 1u);
}

TEST(OutputFiles, ReplacingAReadOnlyFileGivesTheNewAttributes) {
  Conflict c;
  // 0x21 is the read-only bit 0x01 plus the archive bit 0x20. The text can still be written
  // through the file that create opened.
  ASSERT_TRUE(c.create("ro.txt", "old", 0x21));
  EXPECT_EQ(fs::status("ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  c.prompts.choices = {ConflictChoice::Replace};
  EXPECT_TRUE(c.create("ro.txt", "new", 0x20));
  EXPECT_EQ(test::readText("ro.txt"), "new");
  EXPECT_NE(fs::status("ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

// Only what the user or the package chose is passed over; a file that should
// exist and cannot be created is a failure the caller sees.
TEST(OutputFiles, UncreatableFileFailsWhereAChosenSkipDoesNot) {
  Conflict c;
  test::writeFile("blocker", test::bytesOf("a file where a folder should be"));
  // "blocker" is a file, so no folder of that name can be made. No question is asked, since the
  // target itself does not exist.
  EXPECT_FALSE(c.create("blocker/inside.txt", "x"));
  EXPECT_TRUE(c.package->outputFailed);
  EXPECT_TRUE(c.prompts.askedExists.empty());

  // The same package had outputFailed set by the call before, so this also shows that each call
  // starts with the flag cleared.
  EXPECT_FALSE(c.create("folder/", "x"));
  EXPECT_FALSE(c.package->outputFailed);

  test::writeFile("kept.txt", test::bytesOf("old"));
  c.prompts.choices = {ConflictChoice::Skip};
  EXPECT_FALSE(c.create("kept.txt", "new"));
  EXPECT_FALSE(c.package->outputFailed);

  // Replace chosen, but what is there cannot go: a folder with files in it.
  fs::create_directory("busy.txt");
  test::writeFile("busy.txt/inside", test::bytesOf("old"));
  c.prompts.choices = {ConflictChoice::Replace};
  EXPECT_FALSE(c.create("busy.txt", "new"));
  EXPECT_TRUE(c.package->outputFailed);
  // Replace does not empty a folder to make room: its content survives the failed call.
  EXPECT_EQ(test::readText("busy.txt/inside"), "old");
}

// A file the guard was not told is whole goes, read-only or not, and is
// closed first; a committed one stays as written.
TEST(OutputFiles, PartialFileGuardKeepsOnlyACommittedFile) {
  struct Case {
    const char* name;
    uint8_t attributes;
    bool commit;
  };
  for (const Case& c : {Case{"cut.bin", 0x20, false}, Case{"sub/read-only.bin", 0x21, false},
                        Case{"whole.bin", 0x21, true}}) {
    SCOPED_TRACE(c.name);
    Conflict o;
    platform::File file = o.package->createOutputFile(c.name, c.attributes);
    ASSERT_TRUE(file.isOpen());
    {
      // The inner block ends the guard while `file` is still alive, so the effect of its
      // destructor on the handle and on disk can be checked.
      PartialFileGuard partial(file, o.package->outputPath);
      ASSERT_TRUE(file.write("part", 4));
      if (c.commit) partial.commit();
    }
    EXPECT_EQ(file.isOpen(), c.commit);
    EXPECT_EQ(fs::exists(c.name), c.commit);
    // A committed file is still open here and is closed before its text is read back.
    file.close();
    if (c.commit) {
      EXPECT_EQ(test::readText(c.name), "part");
    }
  }
}

TEST(OutputFiles, ContainedNames) {
  struct Case {
    const char* name;
    bool contained;
  } cases[] = {{"a.txt", true},      {"a/b/c.txt", true},   {"dir/", true},     {"", true},
               {"..a/b..", true},    {"a/./b", true},       {"../a", false},    {"a/..", false},
               {"a\\..\\b", false},  {"/abs", false},       {"\\abs", false},   {"C:\\x", false},
               {"c:rel", false},     {"..", false}};
  // Only a whole ".." component is refused, so "..a/b.." passes while "a/.." does not. A drive
  // prefix is refused even without a separator, as in "c:rel".
  for (const Case& c : cases) EXPECT_EQ(isContainedName(c.name), c.contained) << c.name;
}

}  // namespace
}  // namespace morla
