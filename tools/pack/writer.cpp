// The package writer: files are cut into 10000-byte pieces, compressed in
// batches on all threads (each piece its own zlib stream, so the output does
// not depend on the thread count), written in order with a running CRC-32;
// then the directory, settings strings, password word and trailer.
#include "pack/writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "pack/output_file.h"
#include "pack/piece_compressor.h"
#include "pack/progress.h"
#include "pack/stub_languages.h"
#include "platform/platform.h"
#include "platform/tool_platform.h"

namespace morla::pack {

namespace {
// Pieces per batch: bounds memory (about 5 MB) whatever the input size.
constexpr int kBatchPieces = 256;
constexpr uint32_t kCopyBlock = 1u << 20;
// Room for the worst case of one compressed piece, so every slot of a batch has a fixed place and
// no thread waits for another's length.
const size_t kStreamCapacity = PieceCompressor::bound(kPieceSize);

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Low byte first, as in putU32: 0x1234 is stored as 34 12, whatever the byte order of the machine.
void putU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A single length byte and then the text without a terminator, so the text must not exceed 255
// bytes; a longer one would get a length that does not match it.
void putString(std::vector<uint8_t>& out, const std::string& text) {
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// 13 becomes 16, while 16 stays 16.
uint64_t roundUp8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// Fixed slots for one round of work: slot i holds the raw bytes, the stream and both lengths of
// piece i. The buffers are allocated once and reused for every batch.
struct Batch {
  int count = 0;
  std::vector<uint8_t> input = std::vector<uint8_t>(size_t{kBatchPieces} * kPieceSize);
  std::vector<uint8_t> output = std::vector<uint8_t>(size_t{kBatchPieces} * kStreamCapacity);
  uint32_t inputLength[kBatchPieces];
  size_t outputLength[kBatchPieces];
  // Index of the entry that each piece belongs to. One batch can hold pieces of several files, and
  // next_ has moved on by the time they are written.
  size_t entry[kBatchPieces];
  PieceCompressor* compressor = nullptr;

  uint8_t* inputOf(int i) { return input.data() + size_t(i) * kPieceSize; }
  uint8_t* outputOf(int i) { return output.data() + size_t(i) * kStreamCapacity; }
};

// Called through runParallel with a piece index. It writes only the output slot and length of that
// index, so calls for different pieces do not touch each other's results.
void compressPiece(int index, void* context) {
  auto* batch = static_cast<Batch*>(context);
  batch->outputLength[index] =
      batch->compressor->compress(batch->inputOf(index), batch->inputLength[index], batch->outputOf(index),
                                  kStreamCapacity);
}

class Builder {
 public:
  Builder(const BuildOptions& options, const std::vector<SourceEntry>& entries)
      : options_(options),
        entries_(entries),
        stored_(entries.size(), 0),
        progress_(options.showProgress),
        compressor_(options.level, options.threads) {}

  // Cleans up after any early return: a temporary file that finish() has not moved into place is
  // closed first and then deleted. After success tempPath_ is empty and nothing is removed.
  ~Builder() {
    if (scratch_.isOpen() || !tempPath_.empty()) {
      std::string ignored;
      if (scratch_.isOpen()) scratch_.close(ignored);
      platform::removeFile(tempPath_);
    }
    platform::armInterrupt(false);
  }

  // The order matters: prepare() creates the temporary file, copyStub() leaves it positioned at
  // the stub's end, the batches append there, and finish() needs the final stored sizes. The first
  // failure stops the rest.
  Status run(BuildResult* result) {
    Status status = prepare();
    if (!status.ok()) return status;
    status = copyStub();
    for (size_t i = 0; status.ok() && i < entries_.size(); ++i) totalInput_ += entries_[i].size;
    while (status.ok() && next_ < entries_.size()) status = writeBatch();
    if (status.ok()) status = finish(result);
    progress_.finish(status.ok());
    return status;
  }

 private:
  Status ioError(const std::string& what, const std::string& error) {
    return Status::failure(ExitCode::Io, what + ": " + error);
  }

  Status tooLarge(const std::string& item) {
    return Status::failure(ExitCode::Refused,
                           "the file would reach " + std::to_string(options_.fileSizeLimit) + " bytes with " + item +
                               "; a package file must stay below 2 GiB (2147483648 bytes)");
  }

  // The whole file if the chunk area ended now.
  uint64_t fileSizeSoFar() const { return roundUp8(stubSize_ + chunkBytes_ + directorySize_ + kTrailerSize); }

  Status prepare() {
    Status status = checkSettings(options_.settings);
    if (!status.ok()) return status;
    if (!compressor_.ready()) return Status::failure(ExitCode::Io, "out of memory for the compressors");
    if (entries_.size() > static_cast<size_t>(kMaxEntries)) {
      return Status::failure(ExitCode::Refused, "more than 10000 entries; a package holds at most 10000");
    }
    directorySize_ = encodeDirectory(entries_, stored_, options_.settings).size();

    platform::FileInfo info;
    std::string error;
    if (!platform::describeFile(options_.stubPath, info, error)) {
      return ioError("cannot read the stub " + quoted(options_.stubPath), error);
    }
    if (info.kind != platform::FileKind::Regular) {
      return Status::failure(ExitCode::Usage, "the stub " + quoted(options_.stubPath) + " is not a regular file");
    }
    stub_ = platform::File::openRead(options_.stubPath.c_str());
    int64_t size = stub_.isOpen() ? stub_.size() : -1;
    if (size < 0) return ioError("cannot open the stub " + quoted(options_.stubPath), "open failed");
    stubSize_ = static_cast<uint64_t>(size);
    if (!options_.translations.empty()) {
      // The copy gets new resources, which the stub's file is read whole for.
      if (stubSize_ >= static_cast<uint64_t>(options_.fileSizeLimit)) {
        return tooLarge("the stub " + quoted(options_.stubPath) + " (" + std::to_string(stubSize_) + " bytes)");
      }
      translatedStub_.resize(static_cast<size_t>(stubSize_));
      if (!stub_.readExact(translatedStub_.data(), static_cast<uint32_t>(stubSize_))) {
        return ioError("cannot read the stub " + quoted(options_.stubPath), "it ended early or is unreadable");
      }
      stub_.close();
      Status status = addLanguages(translatedStub_, options_.stubPath, options_.translations);
      if (!status.ok()) return status;
      stubSize_ = translatedStub_.size();
    }
    if (fileSizeSoFar() >= static_cast<uint64_t>(options_.fileSizeLimit)) {
      return tooLarge("the stub " + quoted(options_.stubPath) + " (" + std::to_string(stubSize_) + " bytes)");
    }

    platform::armInterrupt(true);
    if (!createBeside(options_.outputPath, scratch_, tempPath_, error)) {
      return ioError("cannot create a temporary file beside " + quoted(options_.outputPath), error);
    }
    return Status::success();
  }

  Status interrupted() { return Status::failure(ExitCode::Interrupted, "interrupted; nothing was written"); }

  Status copyStub() {
    std::vector<uint8_t> block(kCopyBlock);
    uint64_t left = stubSize_;
    std::string error;
    RecordScanner record;
    ExecutionLevelScanner level;
    while (left > 0) {
      if (platform::interruptRequested()) return interrupted();
      uint32_t want = left < kCopyBlock ? static_cast<uint32_t>(left) : kCopyBlock;
      if (!translatedStub_.empty()) {
        std::copy_n(translatedStub_.data() + (stubSize_ - left), want, block.data());
      } else if (!stub_.readExact(block.data(), want)) {
        return ioError("cannot read the stub " + quoted(options_.stubPath), "it ended early or is unreadable");
      }
      record.feed(block.data(), want);
      level.feed(block.data(), want);
      if (!scratch_.write(block.data(), want, error)) return ioError("cannot write " + quoted(tempPath_), error);
      left -= want;
    }
    // Closed now, so that the output may replace the stub itself.
    stub_.close();
    if (record.state() == RecordState::Twice) {
      return Status::failure(ExitCode::Usage, "the stub " + quoted(options_.stubPath) +
                                                  " holds the installer record's marker more than once, so "
                                                  "nobody can tell which record its installer reads");
    }
    if (!options_.makerHost.empty()) {
      if (!record.holdsMakerHost()) return noRoom(record, "a maker host", "--maker-host");
      char host[sizeof(InstallerRecord::makerHost)] = {};
      options_.makerHost.copy(host, sizeof host - 1);
      Status status = writeIntoStub(record.offset() + kInstallerRecordMakerHostOffset, host, sizeof host);
      if (!status.ok()) return status;
    }
    if (!options_.runtimeKeys.empty()) {
      if (!record.holdsRuntimeKeys()) return noRoom(record, "runtime keys", "--runtime-key");
      std::vector<uint8_t> keys;
      putU32(keys, static_cast<uint32_t>(options_.runtimeKeys.size()));
      for (const RuntimeKey& key : options_.runtimeKeys) keys.insert(keys.end(), key.point, key.point + kRuntimeKeySize);
      // Slots left over are zeroed, whatever the stub had in them.
      keys.resize(kInstallerRecordSizeWithRuntimeKeys - kInstallerRecordRuntimeKeyCountOffset, 0);
      Status status = writeIntoStub(record.offset() + kInstallerRecordRuntimeKeyCountOffset, keys.data(), keys.size());
      if (!status.ok()) return status;
    }
    if (!options_.executionLevel.empty()) {
      if (level.state() != RecordState::Found || !level.holdsAnyLevel()) {
        return Status::failure(ExitCode::Usage, "the stub " + quoted(options_.stubPath) +
                                                    " has no room for every execution level in its manifest (an older stub); "
                                                    "build without --execution-level or with a newer stub");
      }
      std::string value = level.valueFor(options_.executionLevel);
      Status status = writeIntoStub(level.valueOffset(), value.data(), value.size());
      if (!status.ok()) return status;
    }
    if (!record.holdsCodePage()) return Status::success();
    uint8_t codePage[4];
    for (int i = 0; i < 4; ++i) codePage[i] = static_cast<uint8_t>(static_cast<uint32_t>(options_.codePage) >> (8 * i));
    Status status = writeIntoStub(record.offset() + kInstallerRecordCodePageOffset, codePage, sizeof codePage);
    codePageRecorded_ = status.ok();
    return status;
  }

  Status noRoom(const RecordScanner& record, const char* what, const char* option) {
    std::string which = record.state() == RecordState::Missing
                            ? "the stub " + quoted(options_.stubPath) + " has no installer record"
                            : "the installer record of the stub " + quoted(options_.stubPath) + " is too short";
    return Status::failure(ExitCode::Usage, which + " to hold " + what + " (an older stub); build without " + option +
                                                " or with a newer stub");
  }

  // Overwrites bytes of the stub's copy, then goes back to its end.
  Status writeIntoStub(uint64_t offset, const void* data, size_t size) {
    std::string error;
    // The last seek is essential: the chunks are appended at the current position and would
    // otherwise overwrite the stub.
    if (!scratch_.seek(offset, error) || !scratch_.write(data, size, error) || !scratch_.seek(stubSize_, error)) {
      return ioError("cannot write " + quoted(tempPath_), error);
    }
    return Status::success();
  }

  // Reads the next pieces, in directory order, into the batch.
  Status fillBatch() {
    // next_, offset_ and input_ survive between calls, so a file larger than a batch goes on where
    // the last one stopped. A file of 25000 bytes gives pieces of 10000, 10000 and 5000 bytes.
    batch_.count = 0;
    while (batch_.count < kBatchPieces && next_ < entries_.size()) {
      const SourceEntry& e = entries_[next_];
      // Folders and empty files have no pieces. Their stored size stays 0 and they appear in the
      // directory only.
      if (e.directory || e.size == 0) {
        ++next_;
        continue;
      }
      if (!input_.isOpen()) {
        input_ = platform::File::openRead(e.sourcePath.c_str());
        if (!input_.isOpen()) return ioError("cannot open " + quoted(e.sourcePath), "open failed");
        offset_ = 0;
      }
      uint64_t left = e.size - offset_;
      uint32_t length = left < kPieceSize ? static_cast<uint32_t>(left) : kPieceSize;
      int i = batch_.count;
      if (!input_.readExact(batch_.inputOf(i), length)) {
        return ioError("cannot read " + quoted(e.sourcePath), "it is unreadable or shrank while being packed");
      }
      batch_.inputLength[i] = length;
      batch_.entry[i] = next_;
      ++batch_.count;
      offset_ += length;
      if (offset_ == e.size) {
        uint8_t probe;
        // The listed size has been read, so the file must end here. Anything but 0 from this read
        // means that it grew, or can no longer be read, since it was listed.
        if (input_.read(&probe, 1) != 0) {
          return ioError("cannot pack " + quoted(e.sourcePath), "it changed while being packed");
        }
        input_.close();
        ++next_;
      }
    }
    return Status::success();
  }

  Status writeBatch() {
    if (platform::interruptRequested()) return interrupted();
    Status status = fillBatch();
    // The batch is empty without an error when only folders and empty files were left; next_ is
    // then at the end and run() leaves its loop.
    if (!status.ok() || batch_.count == 0) return status;
    batch_.compressor = &compressor_;
    platform::runParallel(options_.threads, batch_.count, compressPiece, &batch_);

    std::vector<uint8_t>& out = written_;
    out.clear();
    uint64_t input = 0;
    // In piece order, not in the order in which the threads finished, which keeps the output the
    // same for any thread count.
    for (int i = 0; i < batch_.count; ++i) {
      const SourceEntry& e = entries_[batch_.entry[i]];
      size_t c = batch_.outputLength[i];
      // Zero is taken as a failed compression. The upper bound is checked before the length is
      // narrowed to its two-byte prefix.
      if (c == 0 || c > kChunkInputCapacity) {
        return Status::failure(ExitCode::Io, "compressing " + quoted(e.sourcePath) + " failed");
      }
      // Each stream is preceded by its two-byte length, which counts as stored: a stream of 6000
      // bytes adds 6002 to the entry and to the chunk area.
      chunkBytes_ += 2 + c;
      stored_[batch_.entry[i]] += static_cast<uint32_t>(2 + c);
      // Tested for each piece before the batch is written, so the message can name the entry that
      // crosses the limit.
      if (fileSizeSoFar() >= static_cast<uint64_t>(options_.fileSizeLimit)) return tooLarge(quoted(e.name));
      putU16(out, static_cast<uint16_t>(c));
      out.insert(out.end(), batch_.outputOf(i), batch_.outputOf(i) + c);
      input += batch_.inputLength[i];
    }
    // Covers the length prefixes and streams exactly as written. The stub and the padding never
    // enter the checksum, so moving the chunks later does not change it.
    crc_ = crc32(crc_, out.data(), static_cast<uInt>(out.size()));
    std::string error;
    if (!scratch_.write(out.data(), out.size(), error)) return ioError("cannot write " + quoted(tempPath_), error);
    doneInput_ += input;
    progress_.update(doneInput_, totalInput_, shownText(options_.codePage, entries_[batch_.entry[batch_.count - 1]].name));
    return Status::success();
  }

  // Moves the chunk area forward by `padding` bytes, from its end backwards,
  // and zeroes the gap that it leaves behind the stub.
  Status insertPadding(uint32_t padding) {
    std::vector<uint8_t> block(kCopyBlock);
    std::string error;
    uint64_t end = stubSize_ + chunkBytes_;
    // Source and target overlap, so the last block must move first. With a padding of 5, a block
    // lands 5 bytes further on and overwrites only the start of the block after it, which has
    // already moved; going forward would destroy bytes not yet read.
    while (end > stubSize_) {
      if (platform::interruptRequested()) return interrupted();
      uint64_t length = end - stubSize_ < kCopyBlock ? end - stubSize_ : kCopyBlock;
      uint64_t start = end - length;
      if (!scratch_.readAt(start, block.data(), length, error) || !scratch_.seek(start + padding, error) ||
          !scratch_.write(block.data(), length, error)) {
        return ioError("cannot write " + quoted(tempPath_), error);
      }
      end = start;
    }
    // The padding is at most 7, so 8 zeros are enough. The gap still holds the old first bytes of
    // the chunk area until this write.
    uint8_t zeros[8] = {};
    if (!scratch_.seek(stubSize_, error) || !scratch_.write(zeros, padding, error)) {
      return ioError("cannot write " + quoted(tempPath_), error);
    }
    return Status::success();
  }

  Status finish(BuildResult* result) {
    std::vector<uint8_t> tail = encodeDirectory(entries_, stored_, options_.settings);
    // Taken before the trailer is appended to the same buffer, so it counts the directory alone.
    uint32_t directorySize = static_cast<uint32_t>(tail.size());
    putU32(tail, directorySize);
    putU32(tail, static_cast<uint32_t>(entries_.size()));
    // The checksum runs over the directory, its size and the entry count, but not over itself, so
    // it has to be appended last.
    crc_ = crc32(crc_, tail.data(), static_cast<uInt>(tail.size()));
    putU32(tail, static_cast<uint32_t>(crc_));

    uint64_t packageSize = chunkBytes_ + tail.size();
    // Known only now, since it depends on the compressed size; that is why the chunks were first
    // written directly behind the stub.
    uint32_t padding = alignmentPadding(stubSize_, packageSize);
    std::string error;
    if (padding > 0) {
      Status status = insertPadding(padding);
      if (!status.ok()) return status;
    }
    // insertPadding() leaves the position just behind the zeros, so the end of the moved chunks
    // must be sought. The close is checked too, and comes before the file replaces the output.
    if (!scratch_.seek(stubSize_ + padding + chunkBytes_, error) || !scratch_.write(tail.data(), tail.size(), error) ||
        !scratch_.close(error)) {
      return ioError("cannot write " + quoted(tempPath_), error);
    }
    // Last chance to stop: until the replacement below, an existing output file is untouched.
    if (platform::interruptRequested()) return interrupted();
    if (!platform::replaceFile(tempPath_, options_.outputPath, error)) {
      return ioError("cannot create " + quoted(options_.outputPath), error);
    }
    // The file now has its final name; an empty path tells the destructor that there is nothing to
    // delete.
    tempPath_.clear();
    if (result != nullptr) {
      result->fileSize = stubSize_ + padding + packageSize;
      result->packageSize = packageSize;
      result->codePageRecorded = codePageRecorded_;
    }
    return Status::success();
  }

  const BuildOptions& options_;
  const std::vector<SourceEntry>& entries_;
  std::vector<uint32_t> stored_;
  TerminalProgress progress_;
  PieceCompressor compressor_;
  platform::File stub_;
  // The stub with its translations, when there are any; else it is copied
  // from its file.
  std::vector<uint8_t> translatedStub_;
  platform::File input_;
  platform::ScratchFile scratch_;
  std::string tempPath_;
  Batch batch_;
  std::vector<uint8_t> written_;
  // Read position: the entry being read and, in offset_, the bytes of it already taken.
  size_t next_ = 0;
  uint64_t offset_ = 0;
  uint64_t stubSize_ = 0;
  uint64_t directorySize_ = 0;
  uint64_t chunkBytes_ = 0;
  uint64_t totalInput_ = 0;
  uint64_t doneInput_ = 0;
  bool codePageRecorded_ = false;
  // zlib's starting value for a running CRC-32.
  uLong crc_ = crc32(0L, Z_NULL, 0);
};
}  // namespace

std::vector<uint8_t> encodeDirectory(const std::vector<SourceEntry>& entries,
                                     const std::vector<uint32_t>& storedSizes, const PackageSettings& settings) {
  std::vector<uint8_t> out;
  // Each entry takes its name's length plus 14 bytes: one for the length, four for the stored
  // size, one for attributes and eight for the two timestamps. A 5-byte name gives 19. storedSizes
  // must have an element for every entry.
  for (size_t i = 0; i < entries.size(); ++i) {
    const SourceEntry& e = entries[i];
    putString(out, e.name);
    putU32(out, storedSizes[i]);
    out.push_back(e.attributes);
    putU16(out, e.lastWrite.date);
    putU16(out, e.lastWrite.time);
    putU16(out, e.creation.date);
    putU16(out, e.creation.time);
  }
  // The strings carry no tags, so only their order tells them apart; an empty one still takes its
  // length byte.
  putString(out, settings.publisher);
  putString(out, settings.setupCommand);
  putString(out, settings.promptText);
  putString(out, settings.targetDirectory);
  putString(out, settings.runtimeId);
  putString(out, settings.runtimeDescription);
  putString(out, requirementList(settings.requirements));
  putU32(out, passwordWord(settings));
  return out;
}

uint32_t alignmentPadding(uint64_t stubSize, uint64_t packageSize) {
  // A stub of 1001 and a package of 500 bytes make 1501, which is 5 past a multiple of 8, so 3
  // bytes are added. The outer remainder turns 8 into 0 when the sum already fits.
  return static_cast<uint32_t>((8 - (stubSize + packageSize) % 8) % 8);
}

Status buildPackage(const BuildOptions& options, const std::vector<SourceEntry>& entries, BuildResult* result) {
  Builder builder(options, entries);
  return builder.run(result);
}

}  // namespace morla::pack
