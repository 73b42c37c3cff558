// The buffered sequential reader of a package file: reads, skips and seeks give
// the same bytes and results whatever the block, and the file is read a block at a time.
#include "package/sequential_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "package_fixture.h"

namespace morla {
namespace {

using test::Bytes;

constexpr uint32_t kFileSize = 40;

// Byte i of the test file; neighbours differ, so reading from a wrong place shows.
uint8_t byteAt(uint64_t i) { return static_cast<uint8_t>(i * 7 + 3); }

// The test file in a fresh scratch folder, opened for reading.
struct PatternFile {
  test::ScratchDirectory scratch;
  platform::File file;

  PatternFile() {
    Bytes bytes;
    for (uint32_t i = 0; i < kFileSize; ++i) bytes.push_back(byteAt(i));
    test::writeFile(scratch.path() / "pattern.bin", bytes);
    file = platform::File::openRead((scratch.path() / "pattern.bin").string().c_str());
  }

  // Where the file itself stands, whatever the reader holds.
  int64_t fileOffset() const { return ::lseek(static_cast<int>(file.nativeHandle()), 0, SEEK_CUR); }
};

enum class Op { Read, Skip, Seek };

struct Step {
  Op op;
  uint64_t n;  // bytes to read or skip, or the offset to seek to
  bool ok;     // a step that fails ends its case
};

// No block, a block of one byte, a block that reads end inside, one larger than the file.
constexpr uint32_t kBlockSizes[] = {0, 1, 8, 64};

TEST(SequentialReader, ReadsSkipsAndSeeksGiveTheFileBytesWhateverTheBlock) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"reads inside a block, across its end and over whole blocks, to the end",
       {{Op::Read, 3, true}, {Op::Read, 5, true}, {Op::Read, 10, true}, {Op::Read, 22, true}, {Op::Read, 1, false}}},
      {"reads of nothing, also at the end",
       {{Op::Read, 0, true}, {Op::Read, 4, true}, {Op::Read, 0, true}, {Op::Read, 36, true}, {Op::Read, 0, true}}},
      {"a read longer than what is left of the file", {{Op::Read, 30, true}, {Op::Read, 11, false}}},
      {"a read longer than the file", {{Op::Read, kFileSize + 1, false}}},
      {"skips inside the buffer and up to its end",
       {{Op::Read, 2, true}, {Op::Skip, 3, true}, {Op::Read, 2, true}, {Op::Skip, 1, true}, {Op::Read, 4, true}}},
      {"a skip beyond the buffer counts what was buffered",
       {{Op::Read, 2, true}, {Op::Skip, 20, true}, {Op::Read, 5, true}, {Op::Skip, 0, true}, {Op::Read, 3, true}}},
      {"a skip to the end, then a read", {{Op::Read, 1, true}, {Op::Skip, 39, true}, {Op::Read, 1, false}}},
      {"a skip past the end", {{Op::Read, 1, true}, {Op::Skip, kFileSize, false}}},
      {"a skip past the end with nothing read", {{Op::Skip, kFileSize + 1, false}}},
      {"seeks forget what was buffered",
       {{Op::Read, 6, true},
        {Op::Seek, 2, true},
        {Op::Read, 4, true},
        {Op::Seek, 30, true},
        {Op::Read, 10, true},
        {Op::Seek, 0, true},
        {Op::Read, 9, true}}},
      {"a seek forgets what was buffered before a skip",
       {{Op::Read, 3, true}, {Op::Seek, 20, true}, {Op::Skip, 2, true}, {Op::Read, 2, true}}},
      {"a seek to the end, then a read", {{Op::Read, 5, true}, {Op::Seek, kFileSize, true}, {Op::Read, 1, false}}},
  };
  for (uint32_t blockSize : kBlockSizes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", block " << blockSize);
      PatternFile f;
      ASSERT_TRUE(f.file.isOpen());
      SequentialReader reader(f.file, blockSize);
      EXPECT_EQ(reader.block() == nullptr, blockSize == 0);
      uint64_t position = 0;
      for (size_t s = 0; s < c.steps.size(); ++s) {
        const Step& step = c.steps[s];
        SCOPED_TRACE(testing::Message() << "step " << s);
        Bytes got(step.op == Op::Read ? step.n : 0, 0xEE);
        bool ok = step.op == Op::Read   ? reader.read(got.data(), static_cast<uint32_t>(step.n))
                  : step.op == Op::Skip ? reader.skip(step.n)
                                        : reader.seekFromStart(step.n);
        ASSERT_EQ(ok, step.ok);
        if (!ok) break;
        if (step.op == Op::Read) {
          Bytes expected;
          for (uint64_t i = 0; i < step.n; ++i) expected.push_back(byteAt(position + i));
          EXPECT_EQ(got, expected);
        }
        position = step.op == Op::Seek ? step.n : position + step.n;
        // Without a block nothing is read ahead of the caller.
        if (blockSize == 0) {
          EXPECT_EQ(f.fileOffset(), static_cast<int64_t>(position));
        }
      }
    }
  }
}

TEST(SequentialReader, TakesTheFileABlockAtATimeAndSkipsInsideTheBlockWithoutIt) {
  struct Case {
    const char* what;
    Step step;
    int64_t fileOffset;  // where the file stands afterwards
  };
  // One run over a 40-byte file with an 8-byte block; each row follows the one before.
  const std::vector<Case> cases = {
      {"the first byte fills the block", {Op::Read, 1, true}, 8},
      {"the rest of the block comes from it", {Op::Read, 7, true}, 8},
      {"a read at the block's end fills it anew", {Op::Read, 1, true}, 16},
      {"a skip inside the block", {Op::Skip, 7, true}, 16},
      {"a skip with the block used up moves the file", {Op::Skip, 10, true}, 26},
      {"a read straddling two blocks", {Op::Read, 12, true}, 40},
      {"the last, short block comes from memory", {Op::Read, 2, true}, 40},
      {"a seek moves the file and empties the block", {Op::Seek, 36, true}, 36},
      {"the file's last bytes fill the block in part", {Op::Read, 1, true}, 40},
      {"a skip beyond what is left fails", {Op::Skip, 4, false}, 40},
  };
  PatternFile f;
  ASSERT_TRUE(f.file.isOpen());
  SequentialReader reader(f.file, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t bytes[16];
    bool ok = c.step.op == Op::Read   ? reader.read(bytes, static_cast<uint32_t>(c.step.n))
              : c.step.op == Op::Skip ? reader.skip(c.step.n)
                                      : reader.seekFromStart(c.step.n);
    EXPECT_EQ(ok, c.step.ok);
    EXPECT_EQ(f.fileOffset(), c.fileOffset);
  }
}

TEST(SequentialReader, AFileThatCannotBeReadFailsEveryRead) {
  for (uint32_t blockSize : kBlockSizes) {
    for (bool writeOnly : {false, true}) {
      SCOPED_TRACE(testing::Message() << (writeOnly ? "a handle open for writing" : "no handle") << ", block "
                                      << blockSize);
      test::ScratchDirectory scratch;
      platform::File file;
      if (writeOnly) {
        ASSERT_TRUE(platform::createAlwaysFile((scratch.path() / "written.bin").string().c_str(), file));
        ASSERT_TRUE(file.write("0123456789", 10));
        ASSERT_TRUE(file.seekFromStart(0));
      }
      SequentialReader reader(file, blockSize);
      uint8_t bytes[4];
      EXPECT_FALSE(reader.read(bytes, sizeof bytes));
      EXPECT_FALSE(reader.read(bytes, 1));
    }
  }
}

}  // namespace
}  // namespace morla
