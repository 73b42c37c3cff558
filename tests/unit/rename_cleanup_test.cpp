// A renamed output file that fails half-way is the one removed, even when the
// new name was given relative to the existing file's folder.
#include <gtest/gtest.h>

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

  test::OpenedPackage opened(p.build());
  ASSERT_EQ(opened.result, 0) << opened.package->failureReason();
  opened.prompts.choices = {ConflictChoice::Rename};
  opened.prompts.newNames = {"b.txt"};  // relative to sub/, where the existing file is

  EXPECT_EQ(opened.package->extractAll(), ExtractResult::Failed);
  EXPECT_EQ(test::readFile("b.txt"), test::bytesOf("keep me"));
  EXPECT_FALSE(fs::exists("sub/b.txt"));
  EXPECT_EQ(test::readFile("sub/a.txt"), test::bytesOf("first"));
}

}  // namespace
}  // namespace morla
