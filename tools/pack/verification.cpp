// verify reads the chunk area once, front to back, and inflates each chunk
// into a buffer that is thrown away, under the same bounds as the engine's
// extraction run, so a package verifies exactly when it extracts.
#include "pack/verification.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "package/package.h"
#include "pack/extraction.h"
#include "pack/package_names.h"
#include "pack/progress.h"
#include "pack/visible_text.h"

namespace morla::pack {

namespace {
// Buffered sequential reads of the package file.
class ChunkReader {
 public:
  explicit ChunkReader(platform::File& file) : file_(file), buffer_(kReadAheadSize) {}

  bool read(uint8_t* out, uint32_t size) {
    while (size > 0) {
      if (position_ == filled_) {
        int32_t got = file_.read(buffer_.data(), static_cast<uint32_t>(buffer_.size()));
        if (got <= 0) return false;
        position_ = 0;
        filled_ = static_cast<uint32_t>(got);
      }
      uint32_t n = filled_ - position_ < size ? filled_ - position_ : size;
      std::copy_n(buffer_.data() + position_, n, out);
      position_ += n;
      out += n;
      size -= n;
    }
    return true;
  }

 private:
  platform::File& file_;
  std::vector<uint8_t> buffer_;
  uint32_t position_ = 0;
  uint32_t filled_ = 0;
};

class Inflater {
 public:
  Inflater() { ready_ = inflateInit(&stream_) == Z_OK; }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // True when `input` is one whole zlib stream that fits `capacity` bytes.
  bool inflateWhole(uint8_t* input, uint32_t length, uint8_t* output, uint32_t capacity) {
    if (!ready_ || inflateReset(&stream_) != Z_OK) return false;
    stream_.next_in = input;
    stream_.avail_in = length;
    stream_.next_out = output;
    stream_.avail_out = capacity;
    return inflate(&stream_, Z_FINISH) == Z_STREAM_END && stream_.avail_in == 0;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};
}  // namespace

Status verifyPackage(const std::string& path, bool showProgress, int codePage) {
  auto package = std::make_unique<Package>();
  Status status = openPackage(*package, path);
  if (status.ok()) status = decodeEntryNames(*package, codePage);
  if (!status.ok()) return status;
  status = checkPackageNames(*package);
  if (!status.ok()) return status;

  uint64_t fromEnd = uint64_t{package->directorySize} + package->totalStoredSize +
                     static_cast<uint32_t>(package->trailerSize);
  if (!package->packageFile.seekFromStart(static_cast<uint64_t>(package->packageEnd) - fromEnd)) {
    return Status::failure(ExitCode::Io, "cannot read " + quotedName(path));
  }
  ChunkReader reader(package->packageFile);
  Inflater inflater;
  std::vector<uint8_t> input(kChunkInputCapacity);
  std::vector<uint8_t> output(kChunkCapacity);
  TerminalProgress progress(showProgress);
  uint64_t done = 0;
  for (int32_t i = 0; i < package->entryCount; ++i) {
    const PackageEntry& e = package->entries[i];
    std::string name = hostName(e.name);
    progress.update(done, package->totalStoredSize, visibleText(name));
    uint32_t remaining = e.storedSize;
    while (remaining > 0) {
      uint8_t lengthBytes[2];
      bool sound = remaining >= 2 && reader.read(lengthBytes, 2);
      uint32_t c = sound ? uint32_t{lengthBytes[0]} | uint32_t{lengthBytes[1]} << 8 : 0;
      sound = sound && c <= kChunkInputCapacity && c <= remaining - 2 && reader.read(input.data(), c) &&
              inflater.inflateWhole(input.data(), c, output.data(), kChunkCapacity);
      if (!sound) {
        progress.finish(false);
        return Status::failure(ExitCode::Damaged,
                               "the package is damaged: the data of " + quotedName(name) + " does not decompress");
      }
      remaining -= 2 + c;
      done += 2 + c;
      progress.update(done, package->totalStoredSize, visibleText(name));
    }
  }
  progress.finish(true);
  return Status::success();
}

}  // namespace morla::pack
