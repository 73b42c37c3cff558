// morla-pack's threaded extraction against the engine's own run: on sound
// and damaged packages both must end the same way and leave the same files;
// and every compression level the writer offers reads back through the
// engine.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <csignal>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "pack/codepage.h"
#include "pack/parallel_extract.h"
#include "pack/piece_compressor.h"
#include "pack/writer.h"
#include "string_ids.h"

namespace morla {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::FixtureEntry;
using test::FixturePackage;

// What a run leaves behind: its result and the files under the current folder.
struct Outcome {
  ExtractResult result = ExtractResult::Completed;
  int failureMessage = 0;
  // Filled in only when the run failed; after any other ending it stays empty and takes no part in
  // the comparison.
  std::string failedPath;
  std::string status;
  int32_t progress = 0;
  std::map<std::string, std::string> files;  // folders map to "<dir>"

  bool operator==(const Outcome&) const = default;
};

// Keyed by relative path, so the order in which the file system lists a folder does not affect the
// comparison. It reads the current folder and has to run while the extracted files are still
// there.
std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(".")) {
    std::string name = item.path().lexically_relative(".").string();
    if (item.is_directory()) {
      out[name] = "<dir>";
    } else {
      out[name] = test::readText(item.path());
    }
  }
  return out;
}

// The state a run starts from, and the scripted answers to its questions. The cases fill it by
// position, so a new field goes at the end or every initialiser has to follow.
struct Before {
  // A file at the top is written as "./first.txt", which gives it the parent path "." where a bare
  // name would have an empty one for create_directories.
  std::map<std::string, std::string> existing;  // files present before the run
  OverwriteMode mode = OverwriteMode::Ask;
  std::vector<ConflictChoice> choices;
  std::vector<std::string> newNames{};
  // Above it no file grows during the run, as on a full disk; 0 for none.
  rlim_t fileSizeLimit = 0;
};

// Holds the size that files may grow to, and restores it when it goes.
class FileSizeLimit {
 public:
  // The limit holds for the whole process, so it also binds the threads of the extraction. A limit
  // of 0 changes nothing, and the destructor then restores nothing.
  explicit FileSizeLimit(rlim_t limit) : limited_(limit != 0) {
    if (!limited_) return;
    getrlimit(RLIMIT_FSIZE, &saved_);
    // Past the limit a write fails rather than ending the process.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    // Only the soft limit goes down. A process without privileges may raise that again up to the
    // hard limit, but could not undo a lowered hard limit.
    lower.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
  }
  ~FileSizeLimit() {
    if (!limited_) return;
    // The limit goes back up before the signal handler is restored. In the other order a write
    // past the limit could, for a moment, end the process.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  bool limited_;
  rlimit saved_{};
  void (*previousHandler_)(int) = SIG_DFL;
};

// The names of a package's entries as morla-pack hands them to the run.
std::vector<std::string> namesOf(const Package& package) {
  std::vector<std::string> names;
  // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot stand in a
  // function that returns one.
  EXPECT_TRUE(pack::decodeEntryNames(package, 1252, names).ok());
  return names;
}

// A stream of `data` flushed but never finished: its last block is not
// marked final and no Adler-32 follows.
Bytes unfinishedStream(const Bytes& data) {
  // The zeroed structure leaves zlib's allocator fields null, which makes deflateInit use its own
  // defaults.
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 6), Z_OK);
  // compressBound covers the compressed data; the 16 bytes on top leave room for the empty block
  // that a sync flush appends.
  Bytes out(compressBound(static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Z_SYNC_FLUSH pushes out all the input in whole bytes, so a reader gets every byte of the data
  // and yet never sees the end of the stream. Z_FINISH would add the final mark and the checksum.
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  out.resize(out.size() - z.avail_out);
  // zlib reports a data error when a stream is released before it was finished, so the result says
  // nothing about the bytes already produced.
  deflateEnd(&z);
  return out;
}

// threads 0 runs the engine's Package::extractAll.
Outcome extractWith(const Bytes& file, const Before& before, int threads) {
  // Opens the package anew for each run, so that no failure message, answer or overwrite mode
  // carries over from the one before.
  test::OpenedPackage opened(file);
  EXPECT_EQ(opened.result, 0) << opened.package->failureReason();
  for (const auto& [name, contents] : before.existing) {
    fs::create_directories(fs::path(name).parent_path());
    test::writeFile(name, Bytes(contents.begin(), contents.end()));
  }
  opened.package->overwriteMode = before.mode;
  opened.prompts.choices.assign(before.choices.begin(), before.choices.end());
  opened.prompts.newNames.assign(before.newNames.begin(), before.newNames.end());
  std::vector<std::string> names = namesOf(*opened.package);
  Outcome o;
  {
    // The block ends the limit as soon as the run returns. The existing files are written before
    // it, and the snapshot is taken after it.
    FileSizeLimit limit(before.fileSizeLimit);
    o.result = threads == 0 ? opened.package->extractAll() : pack::extractEntries(*opened.package, names, threads);
  }
  o.failureMessage = opened.package->failureMessage;
  if (o.result == ExtractResult::Failed) o.failedPath = opened.package->currentPath;
  o.status = opened.prompts.status;
  o.progress = opened.prompts.progressValue;
  o.files = snapshot();
  return o;
}

// A package whose big entry spans several of the pipeline's windows.
FixturePackage mixedPackage() {
  FixturePackage p;
  Bytes big = test::noise(700000, 11);
  Bytes text = test::bytesOf(std::string(800000, 'a'));
  big.insert(big.end(), text.begin(), text.end());
  // The order matters to the cases below: withBrokenBig damages entries[3], and the existing files
  // they set up are named after entries of this list. The big entry has 1500000 bytes, 700000 of
  // noise and then 800000 of one letter.
  p.entries = {FixtureEntry::file("first.txt", test::bytesOf("first")),
               FixtureEntry::directory("folder/inner/"),
               FixtureEntry::file("empty.bin", {}),
               FixtureEntry::file("folder/big.bin", big, 1),
               FixtureEntry::file("x/y\\z.txt", test::bytesOf("nested")),
               FixtureEntry::file("edge.bin", test::noise(10000, 12))};
  // Sizes run from 0 bytes for f0 to 38883 for f39, each with its own seed, so contents that ended
  // up under the wrong name would show.
  for (int i = 0; i < 40; ++i) {
    p.entries.push_back(FixtureEntry::file("many/f" + std::to_string(i), test::noise(size_t(i) * 997, 20 + i)));
  }
  return p;
}

// The engine's run is the reference. It is first held to the expected result, since two runs that
// agree on a wrong ending would otherwise pass.
TEST(ParallelExtraction, EndsLikeTheEngineOnSoundAndDamagedPackages) {
  // The damage is done before build(), so the package still opens and the fault is met only during
  // extraction.
  auto withBrokenBig = [](auto breakIt) {
    FixturePackage p = mixedPackage();
    breakIt(p.entries[3]);
    return p.build();
  };
  // Passed over by both, whatever their data: the installer never reads it.
  FixtureEntry nameless = FixtureEntry::file("", test::noise(25000, 31));
  // The explicit length keeps the zero byte and what follows it; from the bare literal the string
  // would be empty. A name that begins with a zero byte counts as no name, so the damaged chunk
  // must not stop the run.
  FixtureEntry damagedNameless = FixtureEntry::file(std::string("\0hidden", 7), test::noise(25000, 32));
  damagedNameless.chunks[1][30] ^= 0xFF;
  FixturePackage withNameless = mixedPackage();
  // This comes before the insertions, which move the big entry from index 3 to 4. The damaged
  // nameless entry then goes in at 5, right behind it. The name has 14 bytes, a zero byte and 4
  // more, 19 in all, and must extract as folder/big.bin.
  withNameless.entries[3].name = std::string("folder/big.bin\0tail", 19);
  withNameless.entries.insert(withNameless.entries.begin() + 1, nameless);
  withNameless.entries.insert(withNameless.entries.begin() + 5, damagedNameless);
  Bytes tooBig(kChunkCapacity + 1, 'z');
  Bytes justFits(kChunkCapacity, 'z');
  struct Case {
    const char* what;
    Bytes file;
    Before before;
    // Most cases are damaged, so failure is the default and a case that ends otherwise says so.
    ExtractResult expected = ExtractResult::Failed;
  };
  // A zlib stream ends in a four-byte Adler-32. Cutting 4 bytes leaves the compressed data whole
  // but unchecked, cutting 6 also takes 2 bytes of the data, and flipping a bit in the last byte
  // leaves good data with a wrong sum; each must fail. The size limit of 1000000 lies below the
  // big file's 1500000 bytes and above every other file, so only that one can hit it.
  std::vector<Case> cases = {
      {"sound", mixedPackage().build(), {}, ExtractResult::Completed},
      {"chunk length above the input part",
       withBrokenBig([](FixtureEntry& e) {
         e.lengthOverride.assign(100, -1);
         // Index 99 is the hundredth chunk, so the false length comes after 99 sound ones, when
         // part of the file may already be written.
         e.lengthOverride[99] = 10102;
       }),
       {}},
      {"stream that does not inflate, deep in the big file",
       withBrokenBig([](FixtureEntry& e) { e.chunks[120][e.chunks[120].size() / 2] ^= 0xFF; }),
       {}},
      {"stream that inflates past the chunk capacity",
       withBrokenBig([&](FixtureEntry& e) { e.chunks[70] = test::zlibStream(tooBig); }),
       {}},
      {"stream that fills the chunk capacity exactly",
       withBrokenBig([&](FixtureEntry& e) { e.chunks[70] = test::zlibStream(justFits); }),
       {},
       ExtractResult::Completed},
      {"stream followed by a stray byte",
       withBrokenBig([](FixtureEntry& e) { e.chunks[65].push_back(0); }),
       {}},
      {"truncated stream", withBrokenBig([](FixtureEntry& e) { e.chunks[2].resize(e.chunks[2].size() - 6); }), {}},
      {"stream cut just before its Adler-32",
       withBrokenBig([](FixtureEntry& e) { e.chunks[90].resize(e.chunks[90].size() - 4); }),
       {}},
      {"stream whose Adler-32 does not match", withBrokenBig([](FixtureEntry& e) { e.chunks[90].back() ^= 0x01; }), {}},
      {"stream whose last block is not marked final",
       withBrokenBig([](FixtureEntry& e) { e.chunks[90] = unfinishedStream(test::noise(10000, 90)); }),
       {}},
      {"damage in a file that is skipped",
       withBrokenBig([](FixtureEntry& e) { e.chunks[80][40] ^= 0xFF; }),
       {{{"folder/big.bin", "mine"}}, OverwriteMode::SkipAll, {}},
       ExtractResult::Completed},
      {"damage in a file that replaces an existing one",
       withBrokenBig([](FixtureEntry& e) { e.chunks[80][40] ^= 0xFF; }),
       {{{"folder/big.bin", "mine"}}, OverwriteMode::ReplaceAll, {}}},
      {"entries without a name, one damaged, and a name cut at a zero byte", withNameless.build(), {},
       ExtractResult::Completed},
      {"a file where a folder must go", mixedPackage().build(), {{{"./folder", "in the way"}}, OverwriteMode::Ask, {}}},
      {"a cancelled question",
       mixedPackage().build(),
       {{{"many/f3", "old"}}, OverwriteMode::Ask, {ConflictChoice::Cancelled}},
       ExtractResult::Cancelled},
      {"existing files replaced among new ones",
       mixedPackage().build(),
       {{{"./first.txt", "old"}, {"many/f3", "old"}, {"many/f39", "old"}}, OverwriteMode::ReplaceAll, {}},
       ExtractResult::Completed},
      {"a question answered with a new name",
       mixedPackage().build(),
       {{{"many/f3", "old"}}, OverwriteMode::Ask, {ConflictChoice::Rename}, {"renamed"}},
       ExtractResult::Completed},
      {"a disk that fills up in the big file", mixedPackage().build(), {{}, OverwriteMode::Ask, {}, {}, 1000000}},
      {"a disk that fills up in the big file, later files existing",
       mixedPackage().build(),
       {{{"./edge.bin", "old"}, {"many/f2", "old"}}, OverwriteMode::ReplaceAll, {}, {}, 1000000}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome engine = extractWith(c.file, c.before, 0);
    EXPECT_EQ(engine.result, c.expected);
    // The thread count must not show in the outcome. Where the engine stops early, files after
    // that point must be untouched even if other threads were working ahead: with the full disk,
    // edge.bin and many/f2 still have to read "old".
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(threads);
      Outcome threaded = extractWith(c.file, c.before, threads);
      EXPECT_EQ(threaded.result, engine.result);
      EXPECT_EQ(threaded.failureMessage, engine.failureMessage);
      EXPECT_EQ(threaded.failedPath, engine.failedPath);
      EXPECT_EQ(threaded.status, engine.status);
      EXPECT_EQ(threaded.progress, engine.progress);
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print file contents on a mismatch, and
      // the big file alone has 1500000 bytes. The message gives the number of files instead.
      EXPECT_TRUE(threaded.files == engine.files) << threaded.files.size() << " against " << engine.files.size();
    }
  }
}

TEST(ParallelExtraction, ShortReadAtTheEndOfTheFileFailsLikeTheEngine) {
  FixturePackage p;
  p.entries = {FixtureEntry::file("a.bin", test::noise(9000, 5))};
  for (int threads : {0, 4}) {
    test::OpenedPackage opened(p.build());
    // Changed after opening, so the checks made on opening saw the true size and only the
    // extraction runs past the end of the chunks.
    opened.package->entries[0].storedSize += 40;
    ExtractResult result =
        threads == 0 ? opened.package->extractAll()
                     : pack::extractEntries(*opened.package, namesOf(*opened.package), threads);
    EXPECT_EQ(result, ExtractResult::Failed);
    EXPECT_EQ(opened.package->failureMessage, IDS_CORRUPTED);
    EXPECT_FALSE(fs::exists("a.bin"));
  }
}

// The writer's streams at every level, read back by the engine's extraction.
TEST(PieceLevels, EveryLevelReadsBackThroughTheEngine) {
  // The inputs are written by relative name and later read through inputs.path(), so this folder
  // has to be the current one until they are all written.
  test::ScratchDirectory inputs;
  Bytes text;
  // Stops at the first line that reaches 65432 bytes, which makes 65454, so the last piece is a
  // partial one.
  for (int i = 0; text.size() < 65432; ++i) {
    Bytes line = test::bytesOf("line " + std::to_string(i) + " of a text that compresses\n");
    text.insert(text.end(), line.begin(), line.end());
  }
  std::vector<std::pair<std::string, Bytes>> files = {
      {"text.log", text}, {"noise.bin", test::noise(23456, 3)}, {"zeros.bin", Bytes(30001, 0)}, {"one", {1}}};
  std::vector<pack::SourceEntry> entries;
  for (const auto& [name, contents] : files) {
    test::writeFile(name, contents);
    pack::SourceEntry e;
    e.name = name;
    e.sourcePath = (inputs.path() / name).string();
    // The entries are made by hand and not collected from the folder, so the size has to be set to
    // match the file.
    e.size = contents.size();
    e.attributes = 0x20;
    entries.push_back(e);
  }
  test::writeFile("stub.exe", test::bytesOf("MZ stub"));
  // Both ends count: level 0 and kMaxLevel are built too, each into an output file of its own.
  for (int level = 0; level <= pack::PieceCompressor::kMaxLevel; ++level) {
    SCOPED_TRACE(level);
    pack::BuildOptions options;
    options.stubPath = (inputs.path() / "stub.exe").string();
    options.outputPath = (inputs.path() / ("level" + std::to_string(level) + ".exe")).string();
    options.level = level;
    // With several threads the pieces can be finished out of order, and the comparison at the end
    // shows whether they were still written in file order.
    options.threads = 3;
    pack::Status status = pack::buildPackage(options, entries, nullptr);
    ASSERT_TRUE(status.ok()) << status.message;
    test::OpenedPackage opened(test::readFile(options.outputPath));
    // A package that does not open or extract ends the test here, since comparing its files would
    // only add noise.
    ASSERT_EQ(opened.result, 0) << opened.package->failureReason();
    ASSERT_EQ(opened.package->extractAll(), ExtractResult::Completed);
    for (const auto& [name, contents] : files) EXPECT_EQ(test::readFile(name), contents) << name;
  }
}

}  // namespace
}  // namespace morla
