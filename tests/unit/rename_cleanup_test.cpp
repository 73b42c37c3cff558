// A renamed output file that fails half-way is the one removed, even when the
// new name was given relative to the existing file's folder.
#include <gtest/gtest.h>

#include <memory>

#include "package_fixture.h"

namespace morla {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::FixtureEntry;
using test::FixturePackage;

TEST(RenameCleanup, DamagedChunkRemovesTheRenamedFileNotANamesakeElsewhere) {
  FixturePackage p;
  p.entries.push_back(FixtureEntry::file("b.txt", test::bytesOf("keep me")));
  p.entries.push_back(FixtureEntry::file("sub/a.txt", test::bytesOf("first")));
  FixtureEntry damaged = FixtureEntry::file("sub/a.txt", test::bytesOf("second"));
  damaged.chunks = {test::bytesOf("not a zlib stream")};
  p.entries.push_back(damaged);

  test::ScratchDirectory scratch;
  fs::path packagePath = scratch.path().string() + ".exe";
  test::writeFile(packagePath, p.build());
  auto package = std::make_unique<Package>();
  ASSERT_EQ(package->open(packagePath.c_str()), 0) << package->failureReason;
  test::ScriptedPrompts prompts;
  prompts.choices = {ConflictChoice::Rename};
  prompts.newNames = {"b.txt"};  // relative to sub/, where the existing file is
  package->setPrompts(&prompts);

  EXPECT_EQ(package->extractAll(), ExtractResult::Failed);
  fs::remove(packagePath);
  EXPECT_EQ(test::readFile("b.txt"), test::bytesOf("keep me"));
  EXPECT_FALSE(fs::exists("sub/b.txt"));
  EXPECT_EQ(test::readFile("sub/a.txt"), test::bytesOf("first"));
}

}  // namespace
}  // namespace morla
