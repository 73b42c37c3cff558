// The extraction run: contents, times, attributes, progress, conflicts, and
// every way a damaged package or a full disk must stop it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <memory>

#include "package_fixture.h"
#include "platform/platform.h"
#include "string_ids.h"

namespace morla {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::FixtureEntry;
using test::FixturePackage;

// An opened package whose extraction reports to scripted prompts.
struct Extraction : test::OpenedPackage {
  explicit Extraction(const FixturePackage& p) : Extraction(p.build()) {}
  explicit Extraction(const Bytes& file) : OpenedPackage(file) {
    EXPECT_EQ(result, 0) << package->failureReason();
  }
  ExtractResult run() { return package->extractAll(); }
};

// After a run that stopped at `stopped`: the file before it stays whole, the
// one it stopped at is removed and the one after it was never started.
void expectStoppedAt(const char* before, const Bytes& beforeContent, const char* stopped, const char* after) {
  EXPECT_EQ(test::readFile(before), beforeContent);
  EXPECT_FALSE(fs::exists(stopped));
  EXPECT_FALSE(fs::exists(after));
}

TEST(Extraction, WritesEveryEntryWithContentTimesAndProgress) {
  Bytes big = test::noise(25000, 7);
  // Larger than the write buffer, and not a whole number of chunks.
  Bytes large = test::noise(kWriteBufferSize * 2 + 4321, 8);
  FixturePackage p;
  FixtureEntry timed = FixtureEntry::file("timed.txt", test::bytesOf("timed"));
  timed.lastWriteDate = test::dosDate(1999, 1, 18);
  timed.lastWriteTime = test::dosTime(12, 0, 0);
  timed.creationDate = test::dosDate(1999, 1, 19);
  timed.creationTime = test::dosTime(8, 30, 0);
  FixtureEntry empty = FixtureEntry::file("empty.bin", {});
  empty.lastWriteDate = test::dosDate(2020, 2, 29);
  empty.lastWriteTime = test::dosTime(23, 59, 58);
  p.entries = {FixtureEntry::file("big.bin", big), FixtureEntry::file("large.bin", large), timed, empty,
               FixtureEntry::directory("a/b/c/"), FixtureEntry::file("", test::bytesOf("nameless")),
               FixtureEntry::file("x/y\\z.txt", test::bytesOf("nested"))};
  ASSERT_EQ(p.entries[0].chunks.size(), 3u);
  Extraction e(p);
  EXPECT_EQ(e.run(), ExtractResult::Completed);

  EXPECT_EQ(test::readFile("big.bin"), big);
  EXPECT_EQ(test::readFile("large.bin"), large);
  EXPECT_EQ(test::readFile("timed.txt"), test::bytesOf("timed"));
  EXPECT_TRUE(fs::exists("empty.bin"));
  EXPECT_EQ(fs::file_size("empty.bin"), 0u);
  EXPECT_TRUE(fs::is_directory("a/b/c"));
  EXPECT_EQ(test::readFile("x/y/z.txt"), test::bytesOf("nested"));

  struct stat st;
  ASSERT_EQ(stat("timed.txt", &st), 0);
  EXPECT_EQ(st.st_mtime, 916660800);  // 1999-01-18 12:00:00 UTC, no zone shift
  ASSERT_EQ(stat("empty.bin", &st), 0);
  EXPECT_EQ(st.st_mtime, 1583020798);  // 2020-02-29 23:59:58 UTC

  EXPECT_EQ(e.prompts.progressValue, 7);
  EXPECT_EQ(e.prompts.progressMaximum, 7);
  EXPECT_EQ(e.prompts.status, "x/y\\z.txt");
  // Only the entries and their directories were created, nothing for the nameless one.
  int count = 0;
  for (auto it = fs::recursive_directory_iterator("."); it != fs::recursive_directory_iterator(); ++it) ++count;
  EXPECT_EQ(count, 10);
}

TEST(Extraction, EmptyPackageCompletesWithoutTouchingProgress) {
  Extraction e{FixturePackage{}};
  e.prompts.setProgress(5, 9, "before");
  EXPECT_EQ(e.run(), ExtractResult::Completed);
  EXPECT_EQ(e.prompts.progressValue, 5);
  EXPECT_EQ(e.prompts.status, "before");
}

TEST(Extraction, ReadOnlyEntryIsWrittenAndKeepsItsAttribute) {
  FixturePackage p;
  FixtureEntry ro = FixtureEntry::file("ro.txt", test::noise(15000, 3));
  ro.attributes = 0x21;
  p.entries = {ro};
  Extraction e(p);
  EXPECT_EQ(e.run(), ExtractResult::Completed);
  EXPECT_EQ(test::readFile("ro.txt"), test::noise(15000, 3));
  EXPECT_EQ(fs::status("ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(Extraction, SkippedEntryLeavesTheFileAndTheNextOneIsRight) {
  FixturePackage p;
  p.entries = {FixtureEntry::file("keep.txt", test::noise(22000, 1)),
               FixtureEntry::file("next.txt", test::noise(12000, 2))};
  Extraction e(p);
  test::writeFile("keep.txt", test::bytesOf("mine"));
  e.prompts.choices = {ConflictChoice::Skip};
  EXPECT_EQ(e.run(), ExtractResult::Completed);
  EXPECT_EQ(test::readFile("keep.txt"), test::bytesOf("mine"));
  EXPECT_EQ(test::readFile("next.txt"), test::noise(12000, 2));
  EXPECT_EQ(e.prompts.askedExists, std::vector<std::string>{"keep.txt"});
}

// The log names every entry: written, made as a folder, passed over because
// it exists; and the failure that ends a run, with the whole name.
TEST(Extraction, TheLogNamesEveryEntryAndTheFailure) {
  FixturePackage p;
  p.entries = {FixtureEntry::directory("docs\\"), FixtureEntry::file("docs\\a.txt", test::bytesOf("a")),
               FixtureEntry::file("keep.txt", test::bytesOf("new")),
               FixtureEntry::file("blocked/b.txt", test::bytesOf("b"))};
  Extraction e(p);
  test::writeFile("keep.txt", test::bytesOf("mine"));
  test::writeFile("blocked", test::bytesOf("a file where a folder must be"));
  e.prompts.choices = {ConflictChoice::Skip};
  EXPECT_EQ(e.run(), ExtractResult::Failed);
  EXPECT_EQ(e.prompts.logLines,
            (std::vector<std::string>{"Folder: docs\\", "File: docs\\a.txt", "Passed over, it exists: keep.txt",
                                      "Error: Could not create file: blocked/b.txt"}));
}

TEST(Extraction, CancelOnTheThirdOfFiveStopsAfterIt) {
  FixturePackage p;
  for (int i = 1; i <= 5; ++i) {
    p.entries.push_back(FixtureEntry::file("f" + std::to_string(i), test::bytesOf("new")));
  }
  Extraction e(p);
  test::writeFile("f3", test::bytesOf("old"));
  e.prompts.choices = {ConflictChoice::Cancelled};
  EXPECT_EQ(e.run(), ExtractResult::Cancelled);
  EXPECT_EQ(e.package->cancelRequested, 1);
  EXPECT_EQ(test::readFile("f3"), test::bytesOf("old"));
  EXPECT_TRUE(fs::exists("f2"));
  EXPECT_FALSE(fs::exists("f4"));
  EXPECT_FALSE(fs::exists("f5"));
  EXPECT_EQ(e.prompts.progressValue, 3);
  EXPECT_EQ(e.prompts.progressMaximum, 5);
}

// Damaged chunk areas whose checksum was made to match: the run must stop as
// a failure, remove the partial file and leave the earlier files alone.
TEST(Extraction, DamagedChunksStopTheRunAsAFailure) {
  auto withBrokenSecond = [](auto breakIt) {
    FixturePackage p;
    p.entries = {FixtureEntry::file("first.txt", test::bytesOf("first")),
                 FixtureEntry::file("broken.bin", test::noise(25000, 4)),
                 FixtureEntry::file("after.txt", test::bytesOf("after"))};
    breakIt(p.entries[1], p.entries[2]);
    return p.build();
  };
  auto storedSize = [](const FixtureEntry& e) {
    int64_t size = 0;
    for (const auto& c : e.chunks) size += 2 + static_cast<int64_t>(c.size());
    return size;
  };
  struct Case {
    const char* what;
    Bytes file;
  };
  Bytes tooBig(kChunkCapacity + 1, 'z');
  std::vector<Case> cases = {
      {"chunk length above the input part",
       withBrokenSecond([&](FixtureEntry& e, FixtureEntry&) { e.lengthOverride = {-1, 10102}; })},
      {"chunk length beyond the entry",
       withBrokenSecond([&](FixtureEntry& e, FixtureEntry&) { e.lengthOverride = {-1, -1, static_cast<int>(e.chunks[2].size()) + 5}; })},
      {"stream that does not inflate",
       withBrokenSecond([&](FixtureEntry& e, FixtureEntry&) { e.chunks[1][e.chunks[1].size() / 2] ^= 0xFF; })},
      {"stream that inflates past the chunk capacity",
       withBrokenSecond([&](FixtureEntry& e, FixtureEntry&) { e.chunks[1] = test::zlibStream(tooBig); })},
      // The total stays right, so the package's start is where it was.
      {"stored size larger than the chunks",
       withBrokenSecond([&](FixtureEntry& e, FixtureEntry& next) {
         e.storedSizeOverride = storedSize(e) + 1;
         next.storedSizeOverride = storedSize(next) - 1;
       })},
      {"stored size smaller than the chunks",
       withBrokenSecond([&](FixtureEntry& e, FixtureEntry& next) {
         e.storedSizeOverride = 2 + static_cast<int64_t>(e.chunks[0].size()) + 3;
         next.storedSizeOverride = storedSize(next) + storedSize(e) - e.storedSizeOverride;
       })},
      {"truncated stream", withBrokenSecond([&](FixtureEntry& e, FixtureEntry&) { e.chunks[2].resize(e.chunks[2].size() - 6); })},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Extraction e(c.file);
    e.prompts.setStatusText("before");
    EXPECT_EQ(e.run(), ExtractResult::Failed);
    EXPECT_EQ(e.package->failureMessage, IDS_CORRUPTED);
    EXPECT_EQ(e.prompts.status, "This file is corrupted.");
    expectStoppedAt("first.txt", test::bytesOf("first"), "broken.bin", "after.txt");
  }
}

TEST(Extraction, ShortReadAtTheEndOfTheFileIsAFailure) {
  // A stored size that reaches past the package into the trailer bytes.
  FixturePackage p;
  p.entries = {FixtureEntry::file("a.bin", test::noise(9000, 5))};
  Bytes file = p.build();
  Extraction e(file);
  e.package->entries[0].storedSize += 40;
  EXPECT_EQ(e.run(), ExtractResult::Failed);
  EXPECT_FALSE(fs::exists("a.bin"));
}

// Closing the installer abandons the run: the file being written goes, and
// nothing after it is started.
TEST(Extraction, AbandonRemovesTheFileBeingWritten) {
  FixturePackage p;
  p.entries = {FixtureEntry::file("done.txt", test::bytesOf("done")),
               FixtureEntry::file("midway.bin", test::noise(45000, 8)),
               FixtureEntry::file("later.txt", test::bytesOf("later"))};
  Extraction e(p);
  Package* target = e.package.get();
  // The status line of an entry is set once its file is open: abandon there.
  e.prompts.onStatus = [target](const std::string& text) {
    if (text.find("midway.bin") != std::string::npos) target->requestAbandon();
  };
  ExtractResult result = e.run();
  EXPECT_EQ(result, ExtractResult::Cancelled);
  EXPECT_TRUE(e.package->waitUntilNoFileOpen(0));
  expectStoppedAt("done.txt", test::bytesOf("done"), "midway.bin", "later.txt");
}

// A file system that is really full: a small tmpfs when we may mount one,
// otherwise a file-size limit, which makes the kernel refuse the write the same way.
class FullDisk {
 public:
  explicit FullDisk(const fs::path& where) : where_(where) {
    fs::create_directories(where_);
    mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted_) {
      getrlimit(RLIMIT_FSIZE, &saved_);
      struct rlimit limited = saved_;
      limited.rlim_cur = 64 * 1024;
      setrlimit(RLIMIT_FSIZE, &limited);
      previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
  }
  ~FullDisk() {
    if (mounted_) {
      umount(where_.c_str());
    } else {
      setrlimit(RLIMIT_FSIZE, &saved_);
      std::signal(SIGXFSZ, previousHandler_);
    }
  }

 private:
  fs::path where_;
  bool mounted_ = false;
  struct rlimit saved_ {};
  void (*previousHandler_)(int) = SIG_DFL;
};

// Whether the disk fills at the file's one write or at one of the writes
// before its end (it is larger than the write buffer).
TEST(Extraction, FullDiskStopsWithAWriteFailureAndRemovesThePartialFile) {
  for (size_t size : {size_t{200000}, size_t{kWriteBufferSize} * 2 + 12345}) {
    SCOPED_TRACE(size);
    FixturePackage p;
    p.entries = {FixtureEntry::file("small.txt", test::bytesOf("fits")),
                 FixtureEntry::file("huge.bin", test::noise(size, 9)),
                 FixtureEntry::file("later.txt", test::bytesOf("never"))};
    Extraction e(p);
    fs::path disk = e.scratch.path() / "disk";
    {
      FullDisk full(disk);
      fs::current_path(disk);
      EXPECT_EQ(e.run(), ExtractResult::Failed);
      EXPECT_EQ(e.package->failureMessage, IDS_WRITE_FAILED);
      EXPECT_EQ(e.prompts.status, "Could not write to hard disk.");
      expectStoppedAt("small.txt", test::bytesOf("fits"), "huge.bin", "later.txt");
      fs::current_path(e.scratch.path());
    }
  }
}

// The two stages: the inflater runs up to a ring ahead of the writer, and
// whatever stops the writer stops it too, with nothing cut off left behind.
// Each case runs with the inflate thread and, as when none can be made, on
// the writer's thread alone.
class TwoStages : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { platform::threadsRefused = GetParam(); }
  void TearDown() override { platform::threadsRefused = false; }
};

// A file of many chunks, far more than the ring holds.
constexpr size_t kLargeFile = 60 * kPieceSize + 123;

TEST_P(TwoStages, ALargePackageComesOutWhole) {
  FixturePackage p;
  p.entries = {FixtureEntry::file("large.bin", test::noise(kLargeFile, 11)), FixtureEntry::directory("folder/"),
               FixtureEntry::file("empty.txt", {}), FixtureEntry::file("folder/after.bin", test::noise(30000, 12))};
  Extraction e(p);
  EXPECT_EQ(e.run(), ExtractResult::Completed);
  EXPECT_EQ(test::readFile("large.bin"), test::noise(kLargeFile, 11));
  EXPECT_EQ(test::readFile("empty.txt"), Bytes());
  EXPECT_EQ(test::readFile("folder/after.bin"), test::noise(30000, 12));
}

TEST_P(TwoStages, ADamagedChunkMidwayThroughALargeFileStopsTheRun) {
  FixturePackage p;
  p.entries = {FixtureEntry::file("first.txt", test::bytesOf("first")),
               FixtureEntry::file("broken.bin", test::noise(kLargeFile, 13)),
               FixtureEntry::file("after.txt", test::bytesOf("after"))};
  p.entries[1].chunks[40][p.entries[1].chunks[40].size() / 2] ^= 0xFF;
  Extraction e(p);
  EXPECT_EQ(e.run(), ExtractResult::Failed);
  EXPECT_EQ(e.package->failureMessage, IDS_CORRUPTED);
  expectStoppedAt("first.txt", test::bytesOf("first"), "broken.bin", "after.txt");
}

TEST_P(TwoStages, APassedOverFileNeedsNoneOfItsChunks) {
  // A damaged chunk in a file that exists and is skipped is never written,
  // as it was never inflated before: the run goes on.
  FixturePackage p;
  p.entries = {FixtureEntry::file("kept.bin", test::noise(kLargeFile, 14)),
               FixtureEntry::file("next.txt", test::bytesOf("next"))};
  p.entries[0].chunks[30][10] ^= 0xFF;
  Extraction e(p);
  test::writeFile("kept.bin", test::bytesOf("mine"));
  e.package->overwriteMode = OverwriteMode::SkipAll;
  EXPECT_EQ(e.run(), ExtractResult::Completed);
  EXPECT_EQ(test::readFile("kept.bin"), test::bytesOf("mine"));
  EXPECT_EQ(test::readFile("next.txt"), test::bytesOf("next"));
}

TEST_P(TwoStages, AFileThatCannotBeCreatedStopsTheRunWithLaterChunksInflated) {
  FixturePackage p;
  p.entries = {FixtureEntry::file("first.bin", test::noise(kLargeFile, 15)),
               FixtureEntry::file("first.bin/inside.txt", test::bytesOf("blocked")),
               FixtureEntry::file("later.bin", test::noise(kLargeFile, 16))};
  Extraction e(p);
  EXPECT_EQ(e.run(), ExtractResult::Failed);
  EXPECT_EQ(e.package->failureMessage, IDS_CREATE_FAILED);
  EXPECT_EQ(test::readFile("first.bin"), test::noise(kLargeFile, 15));
  EXPECT_FALSE(fs::exists("later.bin"));
}

TEST_P(TwoStages, AFullDiskWhileTheInflaterRunsAheadRemovesThePartialFile) {
  FixturePackage p;
  p.entries = {FixtureEntry::file("huge.bin", test::noise(kLargeFile * 2, 17)),
               FixtureEntry::file("later.txt", test::bytesOf("never"))};
  Extraction e(p);
  fs::path disk = e.scratch.path() / "disk";
  {
    FullDisk full(disk);
    fs::current_path(disk);
    EXPECT_EQ(e.run(), ExtractResult::Failed);
    EXPECT_EQ(e.package->failureMessage, IDS_WRITE_FAILED);
    EXPECT_FALSE(fs::exists("huge.bin"));
    EXPECT_FALSE(fs::exists("later.txt"));
    fs::current_path(e.scratch.path());
  }
}

TEST_P(TwoStages, AbandonWhileBothStagesAreBusyStopsBoth) {
  FixturePackage p;
  p.entries = {FixtureEntry::file("done.txt", test::bytesOf("done")),
               FixtureEntry::file("midway.bin", test::noise(kLargeFile * 3, 18)),
               FixtureEntry::file("later.bin", test::noise(kLargeFile, 19))};
  Extraction e(p);
  Package* target = e.package.get();
  // Abandoned while the writer is in the middle of the file and the inflater
  // has the ring full ahead of it.
  int statuses = 0;
  e.prompts.onStatus = [&](const std::string& text) {
    if (text.find("midway.bin") != std::string::npos && ++statuses == 1) {
      platform::sleepMilliseconds(20);
      target->requestAbandon();
    }
  };
  EXPECT_EQ(e.run(), ExtractResult::Cancelled);
  EXPECT_TRUE(e.package->waitUntilNoFileOpen(0));
  expectStoppedAt("done.txt", test::bytesOf("done"), "midway.bin", "later.bin");
}

INSTANTIATE_TEST_SUITE_P(Extraction, TwoStages, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OneThread" : "InflateThread"; });

}  // namespace
}  // namespace morla
